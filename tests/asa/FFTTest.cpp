// The 2-D FFT objects: transforms against a DFT summed in the test, the
// unnormalised round trip, and every check with its line.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <type_traits>
#include <vector>

#include "AsaTestSupport.h"
#include "asa/FFT.h"
#include "support/Capture.h"

namespace {

using Plane = std::vector<std::complex<float>>;
using FFT = FFT2DCuda<Plane>;

// The plane's transforms are reachable through a small derived class.
struct Transform : FFT {
    explicit Transform(int N) : FFT(N) {}
};

static_assert(!std::is_copy_constructible_v<FFT> && !std::is_copy_assignable_v<FFT>,
              "the FFT object owns its plan and device plane");

class FFTTest : public AsaTest {};

TEST_F(FFTTest, OnesGiveOneFrequencyAndBackTheSampleCount)
{
    int const N = 8;
    Transform t(N);
    t.spatial.assign(size_t(N * N), {1, 0});
    t.forward();
    EXPECT_EQ(std::complex<float>(N * N, 0), t.spectral[0]);
    for (size_t i = 1; i < t.spectral.size(); ++i) EXPECT_LT(std::abs(t.spectral[i]), 1e-5f) << i;
    t.spatial.assign(size_t(N * N), {0, 0});
    t.backward();
    for (auto const& v : t.spatial) EXPECT_NEAR(N * N, v.real(), 1e-4);
}

TEST_F(FFTTest, ForwardIsTheDftAndBackwardScalesBySize)
{
    int const N = 6;
    Transform t(N);
    for (int i = 0; i < N * N; ++i) t.spatial[size_t(i)] = {float(std::sin(1.3 * i)), float(std::cos(0.7 * i * i))};
    Plane const input = t.spatial;
    t.forward();
    for (int u = 0; u < N; ++u)
        for (int v = 0; v < N; ++v) {
            std::complex<double> sum;
            for (int x = 0; x < N; ++x)
                for (int y = 0; y < N; ++y)
                    sum += std::complex<double>(input[size_t(x * N + y)]) *
                           std::polar(1.0, -2 * M_PI * double(u * x + v * y) / N);
            EXPECT_LT(std::abs(sum - std::complex<double>(t.spectral[size_t(u * N + v)])), 1e-4);
        }
    // backward() leaves spectral, and spatial comes back times N x N.
    Plane const spectrum = t.spectral;
    t.backward();
    EXPECT_EQ(spectrum, t.spectral);
    for (size_t i = 0; i < input.size(); ++i) EXPECT_LT(std::abs(t.spatial[i] - float(N * N) * input[i]), 1e-4f);
}

// Each cuFFT call fails once, in a plug-in (the handler receives the text).
struct CufftCase {
    const char* operation;
    int nth;
    int line;
};

// One object through its whole life: construction, both transforms, release.
void transformsOnce()
{
    Transform t(4);
    t.forward();
    t.backward();
}

class FFTCheckTest : public FFTTest, public ::testing::WithParamInterface<CufftCase> {};

TEST_P(FFTCheckTest, FailingCallReportsItsLine)
{
    CudaInterface::setFailuresToHandler(true);
    CufftCase const c = GetParam();
    qvcufft::injectFault(c.operation, c.nth, CUFFT_EXEC_FAILED);
    EXPECT_FAILURE(transformsOnce(), cufftText("src/asa/FFT", c.line), c.line, "src/asa/FFT");
    if (c.line == 238) lostPlans = 1;
}

INSTANTIATE_TEST_SUITE_P(Calls, FFTCheckTest,
                         ::testing::Values(CufftCase{"cufftPlan2d", 1, 302}, CufftCase{"cufftExecC2C", 1, 314},
                                           CufftCase{"cufftExecC2C", 2, 323}, CufftCase{"cufftDestroy", 1, 238}),
                         [](auto const& info) { return std::to_string(info.param.line); });

// The allocation and both copies of a transform are checked.
TEST_F(FFTTest, FailingAllocationAndCopiesAreReported)
{
    struct Row {
        const char* operation;
        int nth;
        const char* call;
        int line;
    };
    for (Row const& r : {Row{"cudaMalloc", 1, "cudaMalloc((void**)&d_data, bytes)", 301},
                         Row{"cudaMemcpy", 1, "cudaMemcpy(d_data, in, bytes, cudaMemcpyHostToDevice)", 313},
                         Row{"cudaMemcpy", 2, "cudaMemcpy(out, d_data, bytes, cudaMemcpyDeviceToHost)", 315},
                         Row{"cudaMemcpy", 3, "cudaMemcpy(d_data, in, bytes, cudaMemcpyHostToDevice)", 322},
                         Row{"cudaMemcpy", 4, "cudaMemcpy(out, d_data, bytes, cudaMemcpyDeviceToHost)", 324}}) {
        SCOPED_TRACE(r.line);
        qvcuda::injectFault(r.operation, r.nth, cudaErrorInvalidValue);
        std::string const text =
            std::string("Cuda error when calling ") + r.call + ": " + cudaGetErrorString(cudaErrorInvalidValue);
        EXPECT_FAILURE(transformsOnce(), text, r.line, "src/asa/FFT");
        qvcuda::clearFaults();
    }
}

// In a program a rejected plane size ends the process with the check's line.
TEST(FFTExitTest, RejectedSizeEndsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(Transform t(0), ::testing::ExitedWithCode(255),
                "^src/asa/FFT\\(302\\) : cufftSafeCall\\(\\) CUFFT error\\.\n$");
}

}  // namespace
