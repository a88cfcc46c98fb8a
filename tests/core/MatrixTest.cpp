/*
 * Tests the 4x4 matrix and 3-vector classes. The matrix is checked for inversion against a product
 * computed here, known inverses, a singular case, the (3,3) minor, the homogeneous transform,
 * float conversion and printing. The vector is checked for index bounds, max norm and difference.
 * fromRows fills data in the order product reads it, with row i at 4*i, so the fixtures and the
 * independent product agree. The vector tests use the handler fixture so that a failed index check
 * can be caught and its condition text compared.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "core/MMatrix.h"
#include "core/MVector.h"
#include "support/ThrowingHandler.h"

namespace {

using M4 = MMatrix4<double>;
using V3 = MVector<double, 3>;

M4 fromRows(std::initializer_list<double> v)
{
    M4 m;
    int k = 0;
    // Fills data row by row and expects at most 16 values.
    for (double x : v) m.data[k++] = x;
    return m;
}

// Plain 4x4 product written here, independent of the matrix class.
void product(double const* a, double const* b, double* c)
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double s = 0;
            // Entry (i, j) of c sums row i of a times column j of b, with all three read
            // row-major.
            for (int k = 0; k < 4; ++k) s += a[4 * i + k] * b[4 * k + j];
            c[4 * i + j] = s;
        }
}

struct InverseCase {
    const char* name;
    M4 m;
};

class InverseTest : public ::testing::TestWithParam<InverseCase> {};

TEST_P(InverseTest, ProductWithInverseIsIdentity)
{
    M4 const m = GetParam().m;
    M4 inv = m;
    inv.invert();
    double c[16];
    product(m.data, inv.data, c);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(i == j ? 1.0 : 0.0, c[4 * i + j], 1e-12) << i << "," << j;
    product(inv.data, m.data, c);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(i == j ? 1.0 : 0.0, c[4 * i + j], 1e-12);
}

M4 identity()
{
    M4 m;
    m.makeIdentity();
    return m;
}

INSTANTIATE_TEST_SUITE_P(
    Matrices, InverseTest,
    ::testing::Values(
        InverseCase{"identity", identity()},
        InverseCase{"scale", M4().makeScale(2, 0.5, 4)},
        InverseCase{"translation", identity().translate(1, -2, 3)},
        InverseCase{"rotation_translation",
                    fromRows({std::cos(0.3), -std::sin(0.3), 0, 5, std::sin(0.3), std::cos(0.3), 0, -1,
                              0, 0, 1, 2, 0, 0, 0, 1})},
        InverseCase{"dense", fromRows({4, 1, 2, 0.5, 1, 5, 1, 2, 2, 1, 6, 1, 0.5, 0.2, 1, 3})},
        InverseCase{"homogeneous_scale", fromRows({1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 2})}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(MatrixTest, KnownInverses)
{
    M4 s = M4().makeScale(2, 4, 8);
    s.invert();
    // Scaling by 2, 4 and 8 inverts to 1/2, 1/4 and 1/8 on the diagonal, with 1 kept at (3,3).
    EXPECT_DOUBLE_EQ(0.5, s(0, 0));
    EXPECT_DOUBLE_EQ(0.25, s(1, 1));
    EXPECT_DOUBLE_EQ(0.125, s(2, 2));
    EXPECT_DOUBLE_EQ(1, s(3, 3));
    M4 t = identity().translate(1, 2, 3);
    t.invert();
    // A translation by (1, 2, 3) inverts to the translation by its negation in column 3.
    EXPECT_DOUBLE_EQ(-1, t(0, 3));
    EXPECT_DOUBLE_EQ(-2, t(1, 3));
    EXPECT_DOUBLE_EQ(-3, t(2, 3));
}

TEST(MatrixTest, SingularInvertsToNonFiniteWithoutReport)
{
    M4 m = M4().makeScale(1, 0, 1);  // a single-plane grid may have a zero scale
    // The zero on the diagonal makes the matrix singular; invert still returns, and the test only
    // asks that some entry is infinite or NaN.
    m.invert();
    bool anyNonFinite = false;
    for (double v : m.data) anyNonFinite |= !std::isfinite(v);
    EXPECT_TRUE(anyNonFinite);
}

TEST(MatrixTest, DeterminantOfAffineIsMinor33)
{
    M4 m = fromRows({4, 1, 2, 7, 1, 5, 1, 8, 2, 1, 6, 9, 0, 0, 0, 1});
    // 4(30-1) - 1(6-2) + 2(1-10) = 116 - 4 - 18 = 94
    EXPECT_DOUBLE_EQ(94, m.subDeterminant(3, 3));
    M4 inv = m;
    inv.invert();
    // (3,3) of the inverse of an affine matrix is 1 = minor(3,3)/det.
    EXPECT_DOUBLE_EQ(1, inv(3, 3));
}

TEST(MatrixTest, TransformHDividesByHomogeneousScale)
{
    M4 m = fromRows({1, 0, 0, 2, 0, 1, 0, 4, 0, 0, 1, 6, 0, 0, 0, 2});
    // Row-major times a column vector gives x = 2 + 2, y = 4 + 4, z = 8 + 6 and w = 2, so dividing
    // by w gives (2, 4, 7).
    MVector<double, 3> p = m.transformH(MVector<double, 3>(2, 4, 8));
    EXPECT_DOUBLE_EQ(2, p[0]);
    EXPECT_DOUBLE_EQ(4, p[1]);
    EXPECT_DOUBLE_EQ(7, p[2]);
}

TEST(MatrixTest, ToTypeAndPrinting)
{
    M4 m = identity();
    m(0, 3) = 0.1;
    MMatrix<float, 4, true> f = m.toType<float>();
    // The double 0.1 cast to float must equal the float literal 0.1f.
    EXPECT_EQ(0.1f, f(0, 3));
    std::ostringstream os;
    os << identity();
    // Each element is followed by a space and each row by a newline.
    EXPECT_EQ("1 0 0 0 \n0 1 0 0 \n0 0 1 0 \n0 0 0 1 \n", os.str());
}

class VectorTest : public qvtest::HandlerTest {};

TEST_F(VectorTest, IndexChecks)
{
    MVector<double, 3> v(1, 2, 3);
    EXPECT_EQ(3, v[2]);
    // Indexes through a volatile so the compiler cannot see the bad access ahead.
    volatile int three = 3, minusOne = -1;
    // The bound checks report their condition texts, "i<N" and "i>=0", which the fixture compares.
    EXPECT_CHECK_FAILS(v[three], "i<N");
    EXPECT_CHECK_FAILS(v[minusOne], "i>=0");
    MVector<double, 3> const& c = v;
    // The const call operator checks the index too.
    EXPECT_CHECK_FAILS(c(minusOne), "i>=0");
    EXPECT_EQ(2, c(1));
}

TEST_F(VectorTest, MaxnormAndDifference)
{
    EXPECT_EQ(3, V3(-3, 2, 1).maxnorm());
    EXPECT_EQ(0, V3(0, -0.0, 0).maxnorm());
    // maxnorm is the largest absolute value: -0.0 counts as 0 and the NaN is passed over.
    EXPECT_EQ(1, V3(1, NAN, 0).maxnorm());
    V3 d = V3(5, 5, 5) - V3(1, 2, 3);
    EXPECT_EQ(4, d[0]);
    EXPECT_EQ(3, d[1]);
    EXPECT_EQ(2, d[2]);
    MVector<float, 3> z;
    // A default-constructed float vector starts at zero.
    EXPECT_EQ(0.f, z[0]);
}

}  // namespace
