// The transfer-function planes against the restricted transfer function
// -i e^(+i kz dz) / kz evaluated in double in the test.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "AsaTestSupport.h"
#include "asa/AngularSpectrumApproachKernel.h"
#include "core/Launch.h"
#include "qvcuda/host.h"
#include "support/Capture.h"

namespace {

const char* const unit = "src/asa/AngularSpectrumApproachKernel";

struct PlaneCase {
    int dimx, dimy;
    double dx, dy, dz, k;
    bool shifted;
};

using Launcher = void (*)(float*, int, int, double, double, double, double, bool);

std::vector<std::complex<float>> plane(Launcher launch, PlaneCase const& c)
{
    std::vector<float> H(size_t(2 * c.dimx * c.dimy), -7.0f);
    launch(H.data(), c.dimx, c.dimy, c.dx, c.dy, c.dz, c.k, c.shifted);
    std::vector<std::complex<float>> v(H.size() / 2);
    for (size_t i = 0; i < v.size(); ++i) v[i] = {H[2 * i], H[2 * i + 1]};
    return v;
}

class TransferPlaneTest : public AsaTest, public ::testing::WithParamInterface<PlaneCase> {};

// Every value: the zero wave number at (dimx/2 - 1, dimy/2 - 1), spacings
// 2 pi / (dx dimx) along x and 2 pi / (dy dimy) along y, restriction kc = k sqrt(L^2/2 / (L^2/2 + dz^2)) with L
// the larger extent; values within a relative 1e-5 of the restriction's edge
// are left out (single precision decides them).
TEST_P(TransferPlaneTest, MatchesTheRestrictedTransferFunction)
{
    PlaneCase const c = GetParam();
    double const L = std::max(c.dx * c.dimx, c.dy * c.dimy);
    double const kc2 = c.k * c.k * (0.5 * L * L / (0.5 * L * L + c.dz * c.dz));
    double const dkx = 2 * M_PI / (c.dx * c.dimx), dky = 2 * M_PI / (c.dy * c.dimy);
    auto const H = plane(do_initHp, c);
    int inside = 0;
    for (int y = 0; y < c.dimy; ++y)
        for (int x = 0; x < c.dimx; ++x) {
            double const kx = dkx * (x + 1 - c.dimx / 2), ky = dky * (y + 1 - c.dimy / 2);
            double const kr2 = kx * kx + ky * ky;
            size_t const at = c.shifted ? size_t((y + c.dimy / 2) % c.dimy) * c.dimx + (x + c.dimx / 2) % c.dimx
                                        : size_t(y) * c.dimx + x;
            if (std::abs(kr2 - kc2) < 1e-5 * kc2) continue;
            std::complex<double> expected;
            if (kr2 < kc2) {
                double const kz = std::sqrt(c.k * c.k - kr2);
                expected = std::complex<double>(0, -1) * std::polar(1.0, kz * c.dz) / kz;
                ++inside;
            }
            EXPECT_LT(std::abs(std::complex<double>(H[at]) - expected), 2e-4 / c.k) << x << " " << y;
        }
    EXPECT_GT(inside, 0);
    // The velocity-named launcher gives the same plane.
    EXPECT_EQ(H, plane(do_initHu, c));
}

INSTANTIATE_TEST_SUITE_P(
    Planes, TransferPlaneTest,
    ::testing::Values(PlaneCase{16, 16, 0.3e-3, 0.3e-3, 0.0, 6283.185307179586, false},
                      PlaneCase{16, 16, 0.3e-3, 0.3e-3, 0.0, 6283.185307179586, true},
                      PlaneCase{32, 32, 0.7874015748031497e-3, 0.7874015748031497e-3, 0.05, 6283.185307179586, true},
                      PlaneCase{32, 32, 0.7874015748031497e-3, 0.7874015748031497e-3, 0.4, 6283.185307179586, false},
                      PlaneCase{24, 20, 0.5e-3, 0.6e-3, 0.01, 6283.185307179586, true},
                      PlaneCase{20, 40, 0.3e-3, 0.3e-3, 0.002, 6283.185307179586, false},
                      PlaneCase{64, 96, 0.3e-3, 0.3e-3, 0.01, 6283.185307179586, false},
                      PlaneCase{96, 64, 0.3e-3, 0.3e-3, 0.01, 6283.185307179586, true}));

// The row and the column through the zero wave number of a 64 x 96 and a
// 96 x 64 plane (equal steps) cross the same disc of wave numbers: along each
// axis the samples inside number 2 floor(kc / dk) + 1 with dk = 2 pi / (that
// axis's extent). The transposed plane holds the transposed values.
TEST_F(AsaTest, NonSquarePlanesRestrictTheSameDisc)
{
    double const k = 6283.185307179586, d = 0.3e-3, dz = 0.01;
    auto const wide = plane(do_initHp, PlaneCase{96, 64, d, d, dz, k, false});
    auto const tall = plane(do_initHp, PlaneCase{64, 96, d, d, dz, k, false});
    double const L = 96 * d;
    double const kc = k * std::sqrt(0.5 * L * L / (0.5 * L * L + dz * dz));
    auto insideAlong = [&](std::vector<std::complex<float>> const& H, int dimx, int dimy, bool alongX) {
        int n = 0;
        int const x0 = dimx / 2 - 1, y0 = dimy / 2 - 1;
        for (int i = 0; i < (alongX ? dimx : dimy); ++i)
            if (H[alongX ? size_t(y0) * dimx + i : size_t(i) * dimx + x0] != std::complex<float>(0.0f, 0.0f)) ++n;
        return n;
    };
    int const across96 = 2 * int(std::floor(kc / (2 * M_PI / (96 * d)))) + 1;
    int const across64 = 2 * int(std::floor(kc / (2 * M_PI / (64 * d)))) + 1;
    EXPECT_EQ(across96, insideAlong(wide, 96, 64, true));
    EXPECT_EQ(across64, insideAlong(wide, 96, 64, false));
    EXPECT_EQ(across64, insideAlong(tall, 64, 96, true));
    EXPECT_EQ(across96, insideAlong(tall, 64, 96, false));
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 64; ++x) ASSERT_EQ(tall[size_t(y) * 64 + x], wide[size_t(x) * 96 + y]) << x << " " << y;
}

// dz = 0 on an even plane: (0, -1/k) at the zero wave number, which the
// shift moves to the last sample of the last row.
TEST_F(AsaTest, ZeroWaveNumberPeakAndItsShift)
{
    double const k = 6283.185307179586;
    auto natural = plane(do_initHp, PlaneCase{16, 16, 0.3e-3, 0.3e-3, 0.0, k, false});
    auto shifted = plane(do_initHp, PlaneCase{16, 16, 0.3e-3, 0.3e-3, 0.0, k, true});
    std::complex<float> const peak(0.0f, float(-1.0 / k));
    EXPECT_NEAR(peak.imag(), natural[7 * 16 + 7].imag(), 1e-9);
    EXPECT_NEAR(0.0, natural[7 * 16 + 7].real(), 1e-12);
    EXPECT_EQ(natural[7 * 16 + 7], shifted[15 * 16 + 15]);
}

// The device plane is cleared and a rejected launch is reported: a plane no
// kernel wrote is never returned.
TEST_F(AsaTest, RejectedLaunchIsReported)
{
    std::vector<float> H(2 * 16 * 16, -7.0f);
    qvcuda::injectFault("cudaLaunch", 1, cudaErrorLaunchOutOfResources);
    qvtest::Capture capture;
    EXPECT_FAILURE(do_initHu(H.data(), 16, 16, 1e-3, 1e-3, 0.0, 6283.0, false),
                   cudaGetErrorString(cudaErrorLaunchOutOfResources), 210, unit);
    capture.stop();
    EXPECT_EQ(std::string("Cuda error: do_initHu in file '") + unit +
                  "' in line 210 : " + cudaGetErrorString(cudaErrorLaunchOutOfResources) + ".\n",
              capture.err());
}

// A plane whose 16 x 16 tiles the device's grid cannot hold is refused before
// anything is allocated; a plane of no sample is no work.
TEST_F(AsaTest, PlanesBeyondTheDevicesGridAreRefusedEmptyPlanesAreNoWork)
{
    qvcuda::installDevices({qvtest::deviceWithGrid(4, 4, 1)});
    std::vector<float> H(2 * 80 * 16, -7.0f);
    qvtest::Capture capture;
    EXPECT_CHECK_FAILS(do_initHp(H.data(), 80, 16, 1e-3, 1e-3, 0.01, 6283.0, false), qvlaunch::kGridLimit);
    EXPECT_CHECK_FAILS(do_initHu(H.data(), 16, 80, 1e-3, 1e-3, 0.01, 6283.0, false), qvlaunch::kGridLimit);
    EXPECT_EQ(0u, qvcuda::liveAllocations());
    do_initHp(H.data(), 0, 16, 1e-3, 1e-3, 0.01, 6283.0, false);
    do_initHu(H.data(), 16, 0, 1e-3, 1e-3, 0.01, 6283.0, false);
    capture.stop();
    EXPECT_EQ(-7.0f, H[0]);
    EXPECT_EQ(cudaSuccess, cudaGetLastError());
}

// The calls that end a program with status 1: their messages and lines.
struct ExitCase {
    Launcher launch;
    const char* operation;
    int nth;
    int line;
};

class TransferPlaneExitTest : public ::testing::TestWithParam<ExitCase> {};

TEST_P(TransferPlaneExitTest, FailingCallEndsTheProgram)
{
    // The child starts afresh: no worker threads of earlier tests in it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ExitCase const c = GetParam();
    auto run = [&] {
        qvcuda::injectFault(c.operation, c.nth, cudaErrorInvalidValue);
        std::vector<float> H(2 * 4 * 4);
        c.launch(H.data(), 4, 4, 1e-3, 1e-3, 0.0, 6283.0, false);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(1),
                std::string("^Cuda error in file '") + unit + "' in line " + std::to_string(c.line) + " : " +
                    cudaGetErrorString(cudaErrorInvalidValue) + "\\.\n$");
}

INSTANTIATE_TEST_SUITE_P(
    Calls, TransferPlaneExitTest,
    ::testing::Values(ExitCase{do_initHp, "cudaMalloc", 1, 128}, ExitCase{do_initHp, "cudaMemcpy", 1, 136},
                      ExitCase{do_initHp, "cudaFree", 1, 137}, ExitCase{do_initHu, "cudaMalloc", 1, 203},
                      ExitCase{do_initHu, "cudaMemcpy", 1, 211}, ExitCase{do_initHu, "cudaFree", 1, 212}),
    [](auto const& info) { return std::to_string(info.param.line); });

// An error pending before the launcher ends the program with its label.
TEST(TransferPlanePendingTest, PendingErrorEndsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto pending = [] {
        void* p = nullptr;
        (void)cudaMalloc(&p, size_t(1) << 62);  // leaves cudaErrorMemoryAllocation pending
        std::vector<float> H(2 * 4 * 4);
        do_initHp(H.data(), 4, 4, 1e-3, 1e-3, 0.0, 6283.0, false);
    };
    EXPECT_EXIT(pending(), ::testing::ExitedWithCode(1),
                std::string("^Cuda error: do_initHp in file '") + unit +
                    "' in line 129 : " + cudaGetErrorString(cudaErrorMemoryAllocation) + "\\.\n$");
}

}  // namespace
