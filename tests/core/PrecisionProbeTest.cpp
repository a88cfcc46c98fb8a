// The precision probes against the host's math.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "core/BasicCudaFunctions.h"
#include "support/CudaTest.h"

namespace {

int64_t ulpDistance(float a, float b)
{
    auto key = [](float f) {
        int32_t i;
        std::memcpy(&i, &f, sizeof i);
        return i < 0 ? int64_t(INT32_MIN) - i : int64_t(i);
    };
    int64_t d = key(a) - key(b);
    return d < 0 ? -d : d;
}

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

TEST_F(PrecisionProbe, SineAndCosineOf513ArgumentsMatchTheHost)
{
    int const n = 513;
    std::vector<float> const args = arguments(n, -40.0f, 40.0f);
    using Launcher = void (*)(float*, float*, int);
    for (Launcher launch : {&cuda_sincosf, &cuda_sincos}) {
        GuardedDeviceArray arg(n, &args);
        GuardedDeviceArray out(2 * n);
        launch(arg.data(), out.data(), n);
        std::vector<float> const r = out.read();
        for (int i = 0; i < n; ++i) {
            float const x = args[size_t(i)];
            EXPECT_LE(ulpDistance(std::sin(x), r[size_t(i)]), 4) << x;
            EXPECT_LE(ulpDistance(std::cos(x), r[size_t(n + i)]), 4) << x;
        }
        EXPECT_EQ(args, arg.read());
    }
}

TEST_F(PrecisionProbe, SquareRootsOf513ArgumentsMatchTheHost)
{
    int const n = 513;
    std::vector<float> const args = arguments(n, 0.0f, 1.0e6f);
    using Launcher = void (*)(float*, float*, int);
    for (Launcher launch : {&cuda_sqrtf, &cuda_fsqrt_rn}) {
        GuardedDeviceArray arg(n, &args);
        GuardedDeviceArray out(n);
        launch(arg.data(), out.data(), n);
        std::vector<float> const r = out.read();
        for (int i = 0; i < n; ++i)
            EXPECT_LE(ulpDistance(std::sqrt(args[size_t(i)]), r[size_t(i)]), 2) << args[size_t(i)];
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

TEST_F(PrecisionProbe, ALaunchBeyondTheGridLimitIsReported)
{
    int const n = 65535 * 512 + 1;  // 65536 blocks
    EXPECT_CHECK_FAILS(cuda_sqrtf(nullptr, nullptr, n), "invalid configuration argument");
}

}  // namespace
