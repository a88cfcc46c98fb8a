// The precision probes against the error bounds that the GPU's math functions
// and intrinsics are documented to meet (CUDA Programming Guide, mathematical
// functions), so that what passes here holds on a card too.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/BasicCudaFunctions.h"
#include "core/Launch.h"
#include "qvcuda/host.h"
#include "support/CudaTest.h"
#include "support/FloatUlp.h"

namespace {

using qvtest::ulpError;

const double kPi = 3.14159265358979323846;

const float kSentinel = -12345.5f;
const int kGuard = 16;

// A device array of n floats between sentinel guards on both sides.
struct GuardedDeviceArray {
    int n;
    float* base = nullptr;
    explicit GuardedDeviceArray(int count, std::vector<float> const* values = nullptr) : n(count)
    {
        std::vector<float> host(size_t(n + 2 * kGuard), kSentinel);
        if (values) std::copy(values->begin(), values->end(), host.begin() + kGuard);
        EXPECT_EQ(cudaSuccess, cudaMalloc(&base, host.size() * sizeof(float)));
        EXPECT_EQ(cudaSuccess, cudaMemcpy(base, host.data(), host.size() * sizeof(float), cudaMemcpyHostToDevice));
    }
    ~GuardedDeviceArray() { cudaFree(base); }
    float* data() const { return base + kGuard; }
    // The n values; fails when a guard was written.
    std::vector<float> read() const
    {
        std::vector<float> host(size_t(n + 2 * kGuard));
        EXPECT_EQ(cudaSuccess, cudaMemcpy(host.data(), base, host.size() * sizeof(float), cudaMemcpyDeviceToHost));
        for (int i = 0; i < kGuard; ++i) {
            EXPECT_EQ(kSentinel, host[size_t(i)]) << "guard before, " << i;
            EXPECT_EQ(kSentinel, host[size_t(n + kGuard + i)]) << "guard after, " << i;
        }
        return std::vector<float>(host.begin() + kGuard, host.end() - kGuard);
    }
};

class PrecisionProbe : public CudaHandlerTest {};

std::vector<float> arguments(int n, float from, float to)
{
    std::vector<float> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[size_t(i)] = from + (to - from) * float(i) / float(n - 1);
    return v;
}

// __sincosf: absolute error at most 2^-21.41 for |x| <= pi. Beyond pi the
// guide only says "larger": the card reduces the argument by a product with
// 1/(2 pi) in single precision, which adds up to about |x| 2^-23; twice that is
// allowed. sincosf: 2 ulp over the whole range.
TEST_F(PrecisionProbe, SineAndCosineOf513ArgumentsMeetTheGpuBounds)
{
    int const n = 513;
    std::vector<float> const args = arguments(n, -40.0f, 40.0f);
    auto intrinsic = [](float x, double exact, float r) {
        double const bound = std::ldexp(1.0, -21) * std::pow(2.0, -0.41) +
                             (std::fabs(x) <= kPi ? 0.0 : std::fabs(x) * std::ldexp(1.0, -22));
        return std::fabs(double(r) - exact) <= bound;
    };
    auto accurate = [](float, double exact, float r) { return ulpError(r, exact) <= 2.0; };
    using Launcher = void (*)(float*, float*, int);
    using Bound = bool (*)(float, double, float);
    struct Case {
        Launcher launch;
        Bound within;
        const char* name;
    };
    for (Case c : {Case{&cuda_sincosf, intrinsic, "__sincosf"}, Case{&cuda_sincos, accurate, "sincosf"}}) {
        GuardedDeviceArray arg(n, &args);
        GuardedDeviceArray out(2 * n);
        c.launch(arg.data(), out.data(), n);
        std::vector<float> const r = out.read();
        int insidePi = 0;
        for (int i = 0; i < n; ++i) {
            float const x = args[size_t(i)];
            insidePi += std::fabs(x) <= kPi;
            EXPECT_TRUE(c.within(x, std::sin(double(x)), r[size_t(i)])) << c.name << " sin " << x;
            EXPECT_TRUE(c.within(x, std::cos(double(x)), r[size_t(n + i)])) << c.name << " cos " << x;
        }
        EXPECT_GT(insidePi, 30);
        EXPECT_EQ(args, arg.read());
    }
}

// sqrtf is correctly rounded as nvcc compiles it by default (-prec-sqrt=true),
// __fsqrt_rn always.
TEST_F(PrecisionProbe, SquareRootsOf513ArgumentsAreCorrectlyRounded)
{
    int const n = 513;
    std::vector<float> const args = arguments(n, 0.0f, 1.0e6f);
    using Launcher = void (*)(float*, float*, int);
    for (Launcher launch : {&cuda_sqrtf, &cuda_fsqrt_rn}) {
        GuardedDeviceArray arg(n, &args);
        GuardedDeviceArray out(n);
        launch(arg.data(), out.data(), n);
        std::vector<float> const r = out.read();
        // The double root of a float rounds once to the float nearest the exact root.
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(float(std::sqrt(double(args[size_t(i)]))), r[size_t(i)]) << args[size_t(i)];
    }
}

TEST_F(PrecisionProbe, SpecialValues)
{
    std::vector<float> const two{2.0f};
    GuardedDeviceArray arg(1, &two);
    GuardedDeviceArray out(1);
    cuda_fsqrt_rn(arg.data(), out.data(), 1);
    EXPECT_EQ(1.41421354f, out.read()[0]);

    std::vector<float> const special{0.0f, std::numeric_limits<float>::infinity()};
    GuardedDeviceArray sarg(2, &special);
    GuardedDeviceArray sc(4);
    cuda_sincos(sarg.data(), sc.data(), 2);
    std::vector<float> const r = sc.read();
    EXPECT_EQ(0.0f, r[0]);
    EXPECT_EQ(1.0f, r[2]);
    EXPECT_TRUE(std::isnan(r[1]));
    EXPECT_TRUE(std::isnan(r[3]));
}

TEST_F(PrecisionProbe, NothingToDoLaunchesNothing)
{
    GuardedDeviceArray arg(0);
    GuardedDeviceArray out(0);
    cuda_sincosf(arg.data(), out.data(), 0);
    cuda_sincos(arg.data(), out.data(), 0);
    cuda_sqrtf(arg.data(), out.data(), 0);
    cuda_fsqrt_rn(arg.data(), out.data(), 0);
    out.read();
    EXPECT_EQ(cudaSuccess, cudaGetLastError());
}

// Beyond 2^24 elements a grid sized in float arithmetic would miss the last one.
TEST_F(PrecisionProbe, TheLastElementBeyond2To24IsComputed)
{
    int const n = (1 << 24) + 1;
    std::vector<float> args(static_cast<size_t>(n), 4.0f);
    args.back() = 9.0f;
    GuardedDeviceArray arg(n, &args);
    GuardedDeviceArray out(n);
    cuda_sqrtf(arg.data(), out.data(), n);
    std::vector<float> const r = out.read();
    EXPECT_EQ(2.0f, r[0]);
    EXPECT_EQ(3.0f, r.back());
}

// A device whose grid holds 4 x 3 blocks of 512 threads: 6144 values.
cudaDeviceProp smallGridDevice() { return qvtest::deviceWithGrid(4, 3, 1); }

TEST_F(PrecisionProbe, BeyondTheGridsXLimitEveryElementIsComputed)
{
    qvcuda::installDevices({smallGridDevice()});
    // 5 blocks along x do not fit; the same threads over x and y do.
    int const n = 4 * 512 + 1;
    std::vector<float> args = arguments(n, 0.0f, 1000.0f);
    GuardedDeviceArray arg(n, &args);
    GuardedDeviceArray root(n), sincos(2 * n);
    cuda_fsqrt_rn(arg.data(), root.data(), n);
    cuda_sincosf(arg.data(), sincos.data(), n);
    std::vector<float> const r = root.read(), sc = sincos.read();
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(std::sqrt(args[size_t(i)]), r[size_t(i)]) << i;
        double const x = args[size_t(i)];
        // 2^-21.41 + |x| 2^-22 (see the __sincosf bound above), generously.
        EXPECT_NEAR(std::sin(x), sc[size_t(i)], 1e-3) << i;
        EXPECT_NEAR(std::cos(x), sc[size_t(n + i)], 1e-3) << i;
    }
}

TEST_F(PrecisionProbe, ALaunchNoGridOfTheDeviceHoldsIsRefusedBeforeTheKernel)
{
    qvcuda::installDevices({smallGridDevice()});
    int const n = 12 * 512 + 1;
    EXPECT_CHECK_FAILS(cuda_sqrtf(nullptr, nullptr, n), qvlaunch::kGridLimit);
    EXPECT_CHECK_FAILS(cuda_sincos(nullptr, nullptr, n), qvlaunch::kGridLimit);
}

}  // namespace
