// The FFT stand-in against a DFT summed directly, and its result codes.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <tuple>
#include <vector>

#include <cuda_runtime.h>
#include <cufft.h>

#include "qvcufft/host.h"

namespace {

template <typename R>
using Plane = std::vector<std::complex<R>>;

// The 2-D DFT of an nx x ny plane (y contiguous), summed in long double.
template <typename R>
Plane<R> naiveDft(Plane<R> const& in, int nx, int ny, int sign)
{
    // Pi held to long double precision so the reference sums below lose as little as they can to
    // rounding.
    long double const pi = 3.14159265358979323846264338327950288L;
    Plane<R> out(in.size());
    for (int u = 0; u < nx; ++u)
        for (int v = 0; v < ny; ++v) {
            long double re = 0, im = 0;
            for (int x = 0; x < nx; ++x)
                for (int y = 0; y < ny; ++y) {
                    // Each product is reduced modulo the size before dividing, so the fraction
                    // stays in [0, 1) and the angle stays small; e.g. nx = 8, u = 5, x = 6 gives
                    // 30 % 8 = 6, a fraction of 0.75. The sign is the transform's direction,
                    // CUFFT_FORWARD being -1 and CUFFT_INVERSE +1.
                    long double const phase =
                        sign * 2 * pi * ((long double)(u * x % nx) / nx + (long double)(v * y % ny) / ny);
                    long double const c = std::cos(phase), s = std::sin(phase);
                    std::complex<R> const a = in[size_t(x * ny + y)];
                    // The real and imaginary parts of a times (c + i s), accumulated separately in
                    // long double.
                    re += a.real() * c - a.imag() * s;
                    im += a.real() * s + a.imag() * c;
                }
            // No 1/(nx ny) factor is applied, matching cuFFT's unnormalised transforms in both
            // directions.
            out[size_t(u * ny + v)] = {R(re), R(im)};
        }
    return out;
}

template <typename R>
Plane<R> randomPlane(size_t n, unsigned seed)
{
    // A fixed seed, so each run of the tests sees the same planes.
    std::mt19937 gen(seed);
    std::uniform_real_distribution<R> d(-1, 1);
    Plane<R> p(n);
    for (auto& v : p) v = {d(gen), d(gen)};
    return p;
}

template <typename R>
double maxError(Plane<R> const& a, Plane<R> const& b)
{
    double e = 0;
    // The largest absolute difference of any pair of samples; b must be at least as long as a.
    for (size_t i = 0; i < a.size(); ++i) e = std::max(e, double(std::abs(a[i] - b[i])));
    return e;
}

// The precision-dependent parts of the interface.
template <typename R>
struct Api;
template <>
struct Api<float> {
    static constexpr cufftType type = CUFFT_C2C;
    static cufftResult exec(cufftHandle p, void* in, void* out, int dir)
    {
        return cufftExecC2C(p, static_cast<cufftComplex*>(in), static_cast<cufftComplex*>(out), dir);
    }
    // An error per sample: againstDft multiplies it by nx * ny because the error grows with the
    // number of terms summed, e.g. 2e-5 * 64 = 1.28e-3 for an 8 x 8 float plane.
    static constexpr double tolerance = 2e-5;
};
template <>
struct Api<double> {
    static constexpr cufftType type = CUFFT_Z2Z;
    static cufftResult exec(cufftHandle p, void* in, void* out, int dir)
    {
        return cufftExecZ2Z(p, static_cast<cufftDoubleComplex*>(in), static_cast<cufftDoubleComplex*>(out), dir);
    }
    static constexpr double tolerance = 1e-12;
};

class CufftTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Faults armed but never hit are cleared so they cannot reach the next test; then every
        // plan the test made must have been destroyed.
        qvcufft::clearFaults();
        EXPECT_EQ(0u, qvcufft::livePlans());
    }

    // Transforms `planes` consecutive planes of one device volume, each in
    // place (or out of place into a second volume) with one plan, and returns
    // the results. `offset` samples shift the volume's start off alignment.
    template <typename R>
    std::vector<Plane<R>> run(std::vector<Plane<R>> const& planes, int nx, int ny, int dir, bool inPlace,
                              size_t offset = 0)
    {
        size_t const n = size_t(nx) * ny, bytes = n * sizeof(std::complex<R>);
        // The offset samples come first, so the volume holds offset + planes * n samples.
        size_t const total = (offset + planes.size() * n) * sizeof(std::complex<R>);
        char *a = nullptr, *b = nullptr;
        EXPECT_EQ(cudaSuccess, cudaMalloc(&a, total));
        // The second volume is allocated even in place, where it goes unused, so both cases share
        // the same setup.
        EXPECT_EQ(cudaSuccess, cudaMalloc(&b, total));
        cufftHandle plan;
        EXPECT_EQ(CUFFT_SUCCESS, cufftPlan2d(&plan, nx, ny, Api<R>::type));
        // The offset moves the start by whole samples, e.g. 8 bytes for float and 16 for double
        // with offset 1.
        char* in = a + offset * sizeof(std::complex<R>);
        char* out = inPlace ? in : b + offset * sizeof(std::complex<R>);
        for (size_t p = 0; p < planes.size(); ++p)
            EXPECT_EQ(cudaSuccess, cudaMemcpy(in + p * bytes, planes[p].data(), bytes, cudaMemcpyHostToDevice));
        for (size_t p = 0; p < planes.size(); ++p)
            EXPECT_EQ(CUFFT_SUCCESS, Api<R>::exec(plan, in + p * bytes, out + p * bytes, dir));
        std::vector<Plane<R>> result(planes.size(), Plane<R>(n));
        for (size_t p = 0; p < planes.size(); ++p)
            EXPECT_EQ(cudaSuccess, cudaMemcpy(result[p].data(), out + p * bytes, bytes, cudaMemcpyDeviceToHost));
        EXPECT_EQ(CUFFT_SUCCESS, cufftDestroy(plan));
        cudaFree(a);
        cudaFree(b);
        return result;
    }

    template <typename R>
    void againstDft()
    {
        // (nx, ny): square, non-square both ways, odd, a single row.
        for (auto [nx, ny] : std::vector<std::pair<int, int>>{{8, 8}, {6, 10}, {10, 4}, {7, 5}, {1, 9}})
            for (int dir : {CUFFT_FORWARD, CUFFT_INVERSE})
                for (bool inPlace : {true, false}) {
                    SCOPED_TRACE(testing::Message() << nx << "x" << ny << " dir " << dir << " in place " << inPlace);
                    std::vector<Plane<R>> planes{randomPlane<R>(size_t(nx * ny), 1),
                                                 randomPlane<R>(size_t(nx * ny), 2)};
                    // One sample off: the second plan serves unaligned planes.
                    for (size_t offset : {size_t(0), size_t(1)}) {
                        auto result = run<R>(planes, nx, ny, dir, inPlace, offset);
                        // Each plane is compared with its own directly summed DFT.
                        for (size_t p = 0; p < planes.size(); ++p)
                            EXPECT_LT(maxError(naiveDft(planes[p], nx, ny, dir), result[p]),
                                      Api<R>::tolerance * nx * ny);
                    }
                }
    }

    template <typename R>
    void roundTrip()
    {
        int const nx = 16, ny = 12;
        Plane<R> const in = randomPlane<R>(size_t(nx * ny), 3);
        auto spectrum = run<R>({in}, nx, ny, CUFFT_FORWARD, true);
        // The inverse of the forward spectrum is the input times nx * ny (16 * 12 = 192 here), so
        // each sample is divided by that count.
        auto back = run<R>(spectrum, nx, ny, CUFFT_INVERSE, true)[0];
        for (auto& v : back) v /= R(nx * ny);
        // After the division the values are on the input's scale, so the unscaled per-sample
        // tolerance applies.
        EXPECT_LT(maxError(in, back), Api<R>::tolerance);
    }
};

TEST_F(CufftTest, SinglePrecisionMatchesTheDft) { againstDft<float>(); }
TEST_F(CufftTest, DoublePrecisionMatchesTheDft) { againstDft<double>(); }
TEST_F(CufftTest, ForwardThenInverseScalesBySampleCount)
{
    roundTrip<float>();
    roundTrip<double>();
}

TEST_F(CufftTest, ConstantPlaneGivesOneFrequency)
{
    int const nx = 4, ny = 6;
    auto r = run<float>({Plane<float>(size_t(nx * ny), {1, 0})}, nx, ny, CUFFT_FORWARD, true)[0];
    // Bin 0 sums the 24 ones, exactly representable in float; every other bin sums roots of unity
    // that cancel.
    EXPECT_EQ(std::complex<float>(nx * ny, 0), r[0]);
    for (size_t i = 1; i < r.size(); ++i) EXPECT_LT(std::abs(r[i]), 1e-5f);
}

TEST_F(CufftTest, PlanRefusals)
{
    // A value no successful plan is expected to write, so a refusal can be seen to leave the
    // handle untouched.
    cufftHandle p = -5;
    // (nx, ny, type, result)
    for (auto [nx, ny, type, result] : std::vector<std::tuple<int, int, cufftType, cufftResult>>{
             {0, 4, CUFFT_C2C, CUFFT_INVALID_SIZE},
             {4, 0, CUFFT_Z2Z, CUFFT_INVALID_SIZE},
             {-3, 4, CUFFT_C2C, CUFFT_INVALID_SIZE},
             {4, 4, CUFFT_R2C, CUFFT_INVALID_TYPE},
         }) {
        EXPECT_EQ(result, cufftPlan2d(&p, nx, ny, type));
        // Every refusal must leave p at -5.
        EXPECT_EQ(-5, p);
    }
    // A null handle pointer is INVALID_VALUE, not a size or type error.
    EXPECT_EQ(CUFFT_INVALID_VALUE, cufftPlan2d(nullptr, 4, 4, CUFFT_C2C));
}

TEST_F(CufftTest, HandleAndExecutionRefusals)
{
    cufftComplex* c = nullptr;
    cufftDoubleComplex* z = nullptr;
    ASSERT_EQ(cudaSuccess, cudaMalloc(&c, 16 * sizeof(cufftComplex)));
    ASSERT_EQ(cudaSuccess, cudaMalloc(&z, 16 * sizeof(cufftDoubleComplex)));
    cufftHandle single, twin;
    ASSERT_EQ(CUFFT_SUCCESS, cufftPlan2d(&single, 4, 4, CUFFT_C2C));
    ASSERT_EQ(CUFFT_SUCCESS, cufftPlan2d(&twin, 4, 4, CUFFT_Z2Z));
    // Two live plans must get distinct handles.
    EXPECT_NE(single, twin);
    // Exec of the other precision, bad direction, null data.
    EXPECT_EQ(CUFFT_INVALID_PLAN, cufftExecZ2Z(single, z, z, CUFFT_FORWARD));
    EXPECT_EQ(CUFFT_INVALID_PLAN, cufftExecC2C(twin, c, c, CUFFT_FORWARD));
    // Direction 0 is neither CUFFT_FORWARD nor CUFFT_INVERSE.
    EXPECT_EQ(CUFFT_INVALID_VALUE, cufftExecC2C(single, c, c, 0));
    EXPECT_EQ(CUFFT_INVALID_VALUE, cufftExecC2C(single, nullptr, nullptr, CUFFT_INVERSE));
    EXPECT_EQ(CUFFT_SUCCESS, cufftDestroy(single));
    EXPECT_EQ(CUFFT_SUCCESS, cufftDestroy(twin));
    // Destroyed and never created handles.
    EXPECT_EQ(CUFFT_INVALID_PLAN, cufftExecC2C(single, c, c, CUFFT_FORWARD));
    // A handle already destroyed is refused like one never made.
    EXPECT_EQ(CUFFT_INVALID_PLAN, cufftDestroy(single));
    EXPECT_EQ(CUFFT_INVALID_PLAN, cufftDestroy(12345));
    cudaFree(c);
    cudaFree(z);
}

TEST_F(CufftTest, InjectedFaultsHitTheNamedCall)
{
    cufftHandle p;
    // The count picks which call of that name fails: the first cufftPlan2d succeeds and the second
    // returns the injected code.
    qvcufft::injectFault("cufftPlan2d", 2, CUFFT_ALLOC_FAILED);
    ASSERT_EQ(CUFFT_SUCCESS, cufftPlan2d(&p, 2, 2, CUFFT_C2C));
    cufftHandle q;
    EXPECT_EQ(CUFFT_ALLOC_FAILED, cufftPlan2d(&q, 2, 2, CUFFT_C2C));
    // The refused plan is not counted, so only p is live.
    EXPECT_EQ(1u, qvcufft::livePlans());

    cufftComplex* c = nullptr;
    ASSERT_EQ(cudaSuccess, cudaMalloc(&c, 4 * sizeof(cufftComplex)));
    qvcufft::injectFault("cufftExecC2C", 1, CUFFT_EXEC_FAILED);
    // A count of 1 fails the next call only; the one after it runs normally.
    EXPECT_EQ(CUFFT_EXEC_FAILED, cufftExecC2C(p, c, c, CUFFT_FORWARD));
    EXPECT_EQ(CUFFT_SUCCESS, cufftExecC2C(p, c, c, CUFFT_FORWARD));
    qvcufft::injectFault("cufftDestroy", 1, CUFFT_INTERNAL_ERROR);
    // A destroy refused by an injected fault leaves the plan live, so the next destroy succeeds
    // and TearDown finds no plans left.
    EXPECT_EQ(CUFFT_INTERNAL_ERROR, cufftDestroy(p));
    EXPECT_EQ(CUFFT_SUCCESS, cufftDestroy(p));
    cudaFree(c);
}

}  // namespace
