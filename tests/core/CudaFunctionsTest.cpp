// The device complex types: their layout, assignment and arithmetic.
#include <gtest/gtest.h>

#include <complex>

#include "core/CudaFunctions.h"

namespace {

TEST(DeviceComplex, LayoutIsInterleavedPairs)
{
    EXPECT_EQ(8u, sizeof(Complex));
    EXPECT_EQ(8u, alignof(Complex));
    EXPECT_EQ(16u, sizeof(Complexd));
    EXPECT_EQ(16u, sizeof(m_double2));
}

TEST(DeviceComplex, AssigningARealClearsTheImaginaryPart)
{
    // Set both parts first: the 7 in the imaginary part shows that assigning a double resets it to
    // 0 rather than leaving it.
    Complex c;
    c.value = make_float2(1.0f, 7.0f);
    c = 2.5;
    EXPECT_EQ(2.5f, c.real());
    EXPECT_EQ(0.0f, c.imag());
    const float pair[2] = {3.0f, -4.0f};
    // A two-element float array fills both parts, so the following float assignment must clear the
    // -4 again.
    c = pair;
    EXPECT_EQ(-4.0f, c.imag());
    c = 1.5f;
    EXPECT_EQ(0.0f, c.imag());

    Complexd d;
    d.value.x = 1.0;
    d.value.y = 7.0;
    d = 2.5;
    EXPECT_EQ(2.5, d.real());
    EXPECT_EQ(0.0, d.imag());
}

TEST(DeviceComplex, ArithmeticAgreesWithStdComplex)
{
    std::complex<double> const a(1.5, -2.0), b(-0.25, 3.0);
    Complexd x, y;
    x.value = {a.real(), a.imag()};
    y.value = {b.real(), b.imag()};
    Complexd p = x;
    // (1.5 - 2i)(-0.25 + 3i) = 5.625 + 5i. Every operand and result is exact in binary, so exact
    // equality holds.
    p *= y;
    EXPECT_EQ(a * b, std::complex<double>(p.real(), p.imag()));
    Complexd s = x;
    s += y;
    EXPECT_EQ(a + b, std::complex<double>(s.real(), s.imag()));
    // s holds a + b; subtracting y twice gives a - b, which checks that -= undoes +=.
    s -= y;
    s -= y;
    EXPECT_EQ(a - b, std::complex<double>(s.real(), s.imag()));
    s *= 2.0;
    EXPECT_EQ((a - b) * 2.0, std::complex<double>(s.real(), s.imag()));

    std::complex<float> const af(1.5f, -2.0f), bf(-0.25f, 3.0f);
    Complex u, v;
    u.value = make_float2(af.real(), af.imag());
    v.value = make_float2(bf.real(), bf.imag());
    // A multiply-accumulate from 0, as the kernels do it.
    Complex acc;
    // Zeroes both parts of the uninitialised accumulator; the result is (5.625 + 5i) * 0.5 =
    // 2.8125 + 2.5i, again exact.
    acc = 0.0f;
    Complex prod = u;
    prod *= v;
    acc += prod;
    acc *= 0.5f;
    EXPECT_EQ(af * bf * 0.5f, std::complex<float>(acc.real(), acc.imag()));
}

}  // namespace
