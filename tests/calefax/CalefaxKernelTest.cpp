// The GPU steps of the heating solver: one operator application against the
// CPU operator, sine modes decaying (or the checkerboard growing past the
// stable step) by their closed-form factor, held boundaries, the per-voxel
// operator against the homogeneous one, the printed lines and the failure
// reports of every runtime call.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "HeatModes.h"
#include "calefax/Calefax.h"
#include "calefax/CalefaxKernel.h"
#include "core/Launch.h"
#include "qvcuda/host.h"
#include "support/Capture.h"
#include "support/CudaTest.h"

namespace {

using heattest::faceDistance;
using heattest::Mode;
using heattest::stableStep;

class CalefaxKernelTest : public CudaHandlerTest {};

// Values in [-1, 1) from a fixed linear congruential sequence.
std::vector<float> noise(std::size_t n, unsigned seed)
{
    std::vector<float> v(n);
    for (float& x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = float(seed >> 8) / float(1u << 23) - 1.0f;
    }
    return v;
}

// The operator of conductivity kappa, spacing h and perfusion b.
PDEMatrix homogeneous(double kappa, double h, double b, int sx, int sy, int sz)
{
    double const c = kappa / (h * h);
    return PDEMatrix(-6 * c - b, c, c, c, 1.0, sx, sy, sz);
}

// One application of the operator on the device to noise of the given seed,
// expected equal to the CPU operator to the bit (both add the neighbour pairs
// in float and the rest in double). Returns what the launcher printed.
std::string oneApplicationAgainstTheCpu(int sx, int sy, int sz, unsigned seed)
{
    PDEMatrix const A = homogeneous(0.6, 2e-3, 3339, sx, sy, sz);
    std::vector<float> const in = noise(size_t(sx) * sy * sz, seed);
    std::vector<float> gpu(in.size(), -9.0f);
    dense_vector cpu;
    qvtest::Capture capture;
    cudaSparseMult(gpu.data(), in.data(), A.d, A.x, A.y, A.z, A.b, sx, sy, sz);
    capture.stop();
    A.vmult(in, cpu);
    EXPECT_EQ(cpu, gpu);
    return capture.out();
}

// One application on the device equals the CPU operator to the bit; the
// launch covers a grid that is no multiple of the block shape.
TEST_F(CalefaxKernelTest, OneApplicationEqualsTheCpuOperator)
{
    EXPECT_EQ("cudaSparseMult()\ninput: 942\noutput: gridDim 1 6 1\nblockDim: 128 1 1\n",
              oneApplicationAgainstTheCpu(9, 7, 6, 7));
    EXPECT_EQ(0u, qvcuda::liveAllocations());
}

struct ModeCase {
    const char* name;
    Mode mode;
    double stepFactor;  // the step in units of the stable step
    int steps;
};

void PrintTo(ModeCase const& c, std::ostream* os) { *os << c.name; }

class CalefaxModeTest : public CalefaxKernelTest, public ::testing::WithParamInterface<ModeCase> {};

// A sine mode is an eigenvector of the step: each step multiplies it by
// g = 1 + s (kappa lambda - b), s = dt / (rho C). At the stable step every
// mode decays; at 1.1 times it the checkerboard (|g| > 1) grows. Both step
// launchers, the per-voxel one with a uniform conductivity.
TEST_P(CalefaxModeTest, ModeChangesByItsFactorPerStep)
{
    ModeCase const& c = GetParam();
    Mode const& m = c.mode;
    double const h = 1e-3, rhoC = 4e6, kappa = 0.5, b = 4000.0;
    double const s = c.stepFactor * stableStep(rhoC, kappa, b, h) / rhoC;
    double const g = 1 + s * (kappa * m.lambda(h) - b);
    double const gn = std::pow(g, c.steps);
    std::vector<float> const in = m.values();
    std::vector<float> const zeros(in.size(), 0.0f), conductivity(in.size(), float(kappa));
    PDEMatrix const A = homogeneous(kappa, h, b, m.sx, m.sy, m.sz);
    double const ci = 1 / (h * h);
    for (bool perVoxel : {false, true}) {
        SCOPED_TRACE(perVoxel ? "cudaSolveSparseScale" : "cudaSolveSparse");
        std::vector<float> out(in.size());
        qvtest::Capture quiet;
        if (perVoxel)
            cudaSolveSparseScale(out.data(), in.data(), conductivity.data(), zeros.data(), s, c.steps, -6 * ci, -b, ci,
                                 ci, ci, 1.0, m.sx, m.sy, m.sz);
        else
            cudaSolveSparse(out.data(), in.data(), zeros.data(), s, c.steps, A.d, A.x, A.y, A.z, A.b, m.sx, m.sy, m.sz);
        quiet.stop();
        for (std::size_t p = 0; p < in.size(); ++p)
            ASSERT_NEAR(gn * in[p], out[p], 1e-5 * c.steps * std::fmax(1.0, std::fabs(gn))) << p;
    }
    if (c.stepFactor > 1)
        EXPECT_GT(std::fabs(gn), 1.5);
    else
        EXPECT_LT(std::fabs(gn), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Modes, CalefaxModeTest,
                         ::testing::Values(ModeCase{"Lowest", {7, 8, 9, 1, 1, 1}, 1.0, 20},
                                           ModeCase{"Mixed", {9, 7, 10, 2, 4, 3}, 1.0, 20},
                                           ModeCase{"CheckerboardStable", Mode::checkerboard(7, 8, 7), 1.0, 20},
                                           ModeCase{"CheckerboardGrows", Mode::checkerboard(7, 8, 7), 1.1, 20}),
                         [](::testing::TestParamInfo<ModeCase> const& info) { return std::string(info.param.name); });

// Boundary voxels keep their value through every step; the per-voxel operator
// of a uniform conductivity c steps the interior as the homogeneous operator
// of conductivity c does (to float rounding: the diagonal is split there).
TEST_F(CalefaxKernelTest, PerVoxelOperatorOfOneConductivityMatchesTheHomogeneousOne)
{
    int const sx = 8, sy = 7, sz = 9, steps = 6;
    std::size_t const n = std::size_t(sx) * sy * sz;
    double const h = 1e-3, rhoC = 4e6, c = 0.6, b = 4000.0;
    double const s = stableStep(rhoC, c, b, h) / rhoC, ci = 1 / (h * h);
    std::vector<float> const in = noise(n, 3), heat = noise(n, 5), conductivity(n, float(c));
    PDEMatrix const A = homogeneous(c, h, b, sx, sy, sz);
    std::vector<float> plain(n), scaled(n);
    qvtest::Capture quiet;
    cudaSolveSparse(plain.data(), in.data(), heat.data(), s, steps, A.d, A.x, A.y, A.z, A.b, sx, sy, sz);
    cudaSolveSparseScale(scaled.data(), in.data(), conductivity.data(), heat.data(), s, steps, -6 * ci, -b, ci, ci, ci,
                         1.0, sx, sy, sz);
    quiet.stop();
    for (std::size_t p = 0; p < n; ++p) {
        if (faceDistance(p, sx, sy, sz) == 0) {
            ASSERT_EQ(in[p], plain[p]) << p;
            ASSERT_EQ(in[p], scaled[p]) << p;
        } else {
            ASSERT_NEAR(plain[p], scaled[p], 1e-5) << p;
        }
    }
    EXPECT_NE(in, plain);
}

// The printed lines: the launcher's name, the region and launch shape, the
// parameters, and a progress line whenever the whole percentage changes
// (the per-voxel launcher announces step 0 too). No step leaves the input.
TEST_F(CalefaxKernelTest, PrintsItsProgress)
{
    int const sx = 4, sy = 3, sz = 5;
    std::size_t const n = std::size_t(sx) * sy * sz;
    std::vector<float> const in = noise(n, 11), heat(n, 0.0f), kappa(n, 1.0f);
    std::string const shape = "input: 415\noutput: gridDim 1 2 1\nblockDim: 128 1 1\n";
    char params[200];
    std::snprintf(params, sizeof params, "%f %f %f %f %f %f  %d %d %d\n", 1e-7, -6.5, 1.0, 1.0, 1.0, 1.0, sx, sy, sz);
    struct Case {
        bool perVoxel;
        int steps;
        std::string progress;
    };
    Case const cases[] = {{false, 3, "iteration 1 33%\niteration 2 66%\n"},
                          {true, 3, "iteration 0 0%\niteration 1 33%\niteration 2 66%\n"},
                          {false, 0, ""},
                          {true, 0, ""},
                          {false, 1, ""},
                          {true, 1, "iteration 0 0%\n"}};
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.perVoxel << " " << c.steps);
        std::vector<float> out(n, -9.0f);
        qvtest::Capture capture;
        if (c.perVoxel)
            cudaSolveSparseScale(out.data(), in.data(), kappa.data(), heat.data(), 1e-7, c.steps, -6.5, -0.5, 1.0, 1.0,
                                 1.0, 1.0, sx, sy, sz);
        else
            cudaSolveSparse(out.data(), in.data(), heat.data(), 1e-7, c.steps, -6.5, 1.0, 1.0, 1.0, 1.0, sx, sy, sz);
        capture.stop();
        std::string const name = c.perVoxel ? "using cudaSolveSparseScale.\n" : "using cudaSolveSparse.\n";
        EXPECT_EQ(name + shape + params + c.progress, capture.out());
        EXPECT_EQ("", capture.err());
        if (c.steps == 0) {
            EXPECT_EQ(in, out);
        }
        EXPECT_EQ(0u, qvcuda::liveAllocations());
    }
}

// The launch reaches every voxel of the program's grid size (102^3), also the
// last one.
TEST_F(CalefaxKernelTest, EveryVoxelOfALargeGridIsStepped)
{
    int const n = 102;
    std::size_t const size = std::size_t(n) * n * n;
    std::vector<float> const in(size, 0.0f), heat(size, 1.0f);
    std::vector<float> out(size, -1.0f);
    qvtest::Capture capture;
    cudaSolveSparse(out.data(), in.data(), heat.data(), 0.5, 1, -6.0, 1.0, 1.0, 1.0, 1.0, n, n, n);
    capture.stop();
    EXPECT_NE(std::string::npos, capture.out().find("input: 10210404\noutput: gridDim 7 1301 1\nblockDim: 128 1 1\n"))
        << capture.out();
    for (std::size_t p = 0; p < size; ++p) ASSERT_EQ(faceDistance(p, n, n, n) == 0 ? 0.0f : 0.5f, out[p]) << p;
}

// A device whose grid holds 2 x 3 blocks: the unit's 1 x 6 blocks for 9 x 7 x
// 6 voxels do not fit, the 3 they need do.
cudaDeviceProp smallGridDevice(int x = 2, int y = 3) { return qvtest::deviceWithGrid(x, y, 1); }

TEST_F(CalefaxKernelTest, BeyondTheDevicesGridEveryVoxelIsComputed)
{
    qvcuda::installDevices({smallGridDevice()});
    int const sx = 9, sy = 7, sz = 6;
    size_t const size = size_t(sx) * sy * sz;
    EXPECT_EQ("cudaSparseMult()\ninput: 942\noutput: gridDim 2 2 1\nblockDim: 128 1 1\n",
              oneApplicationAgainstTheCpu(sx, sy, sz, 7));
    // One step from zero with unit heat: scale on every interior voxel, the
    // boundary held at b times zero.
    std::vector<float> const zero(size, 0.0f), heat(size, 1.0f), one(size, 1.0f);
    std::vector<float> plain(size, -1.0f), scaled(size, -1.0f);
    qvtest::Capture quiet;
    cudaSolveSparse(plain.data(), zero.data(), heat.data(), 0.5, 1, -6.0, 1.0, 1.0, 1.0, 1.0, sx, sy, sz);
    cudaSolveSparseScale(scaled.data(), zero.data(), one.data(), heat.data(), 0.5, 1, -6.0, 0.0, 1.0, 1.0, 1.0, 1.0, sx,
                         sy, sz);
    quiet.stop();
    for (size_t p = 0; p < size; ++p) {
        float const expected = faceDistance(p, sx, sy, sz) == 0 ? 0.0f : 0.5f;
        ASSERT_EQ(expected, plain[p]) << p;
        ASSERT_EQ(expected, scaled[p]) << p;
    }
}

// On the default device (grid y up to 65535) 2 x 1024 x 512 voxels need
// ceil(1024 * 512 / 8) = 65536 block rows of the unit's shape.
TEST_F(CalefaxKernelTest, AMillionVoxelsBeyondTheDefaultDevicesGridAreComputed)
{
    (void)oneApplicationAgainstTheCpu(2, 1024, 512, 3);
}

TEST_F(CalefaxKernelTest, RefusesAGridNoGridOfTheDeviceHolds)
{
    // 378 voxels need 3 blocks of 128; the device holds 2.
    qvcuda::installDevices({smallGridDevice(2, 1)});
    float v = 0.0f;
    qvtest::Capture capture;
    EXPECT_CHECK_FAILS(cudaSolveSparse(&v, &v, &v, 1.0, 1, 1, 1, 1, 1, 1, 9, 7, 6), qvlaunch::kGridLimit);
    EXPECT_CHECK_FAILS(cudaSolveSparseScale(&v, &v, &v, &v, 1.0, 1, 1, 1, 1, 1, 1, 1, 9, 7, 6), qvlaunch::kGridLimit);
    EXPECT_CHECK_FAILS(cudaSparseMult(&v, &v, 1, 1, 1, 1, 1, 9, 7, 6), qvlaunch::kGridLimit);
    capture.stop();
    EXPECT_EQ("", capture.out());
    EXPECT_EQ(0u, qvcuda::liveAllocations());
}

TEST_F(CalefaxKernelTest, AGridOfNoVoxelIsNoWork)
{
    float v = 5.0f;
    qvtest::Capture capture;
    cudaSolveSparse(&v, &v, &v, 1.0, 3, 1, 1, 1, 1, 1, 4, 0, 4);
    cudaSolveSparseScale(&v, &v, &v, &v, 1.0, 3, 1, 1, 1, 1, 1, 1, 0, 4, 4);
    cudaSparseMult(&v, &v, 1, 1, 1, 1, 1, 4, 4, 0);
    capture.stop();
    EXPECT_EQ(5.0f, v);
    EXPECT_EQ(0u, qvcuda::liveAllocations());
}

enum class Launcher { Plain, Scaled, Mult };

struct FaultCase {
    Launcher launcher;
    const char* operation;
    int nth;
    const char* label;  // null: a failing runtime call (safe-call check)
    int line;
};

class CalefaxFaultTest : public CalefaxKernelTest, public ::testing::WithParamInterface<FaultCase> {};

void PrintTo(FaultCase const& c, std::ostream* os) { *os << c.operation << " " << c.nth << " line " << c.line; }

void run(Launcher l, int steps)
{
    int const sx = 5, sy = 4, sz = 3;
    std::vector<float> in(60, 1.0f), heat(60, 1.0f), kappa(60, 1.0f), out(60);
    if (l == Launcher::Plain)
        cudaSolveSparse(out.data(), in.data(), heat.data(), 1e-3, steps, -6, 1, 1, 1, 1, sx, sy, sz);
    else if (l == Launcher::Scaled)
        cudaSolveSparseScale(out.data(), in.data(), kappa.data(), heat.data(), 1e-3, steps, -6, -1, 1, 1, 1, 1, sx, sy,
                             sz);
    else
        cudaSparseMult(out.data(), in.data(), -6, 1, 1, 1, 1, sx, sy, sz);
}

std::string safeCallMessage(int line, cudaError_t err)
{
    return "Cuda error in file 'src/calefax/CalefaxKernel' in line " + std::to_string(line) + " : " +
           cudaGetErrorString(err) + ".";
}

// Every runtime call is checked with its own line, and a failed launch by the
// check after the loop; in a program the message is printed and the process
// ends with status 1. Here the failures go to the handler (as inside a
// plug-in) so that each can be looked at; nothing stays allocated.
TEST_P(CalefaxFaultTest, ReportsTheFailingStep)
{
    FaultCase const& c = GetParam();
    CudaInterface::setFailuresToHandler(true);
    cudaError_t const err = cudaErrorLaunchFailure;
    qvcuda::injectFault(c.operation, c.nth, err);
    qvtest::Capture capture;
    try {
        run(c.launcher, 2);
        ADD_FAILURE() << "no failure reported";
    } catch (qvtest::AssertionFailure const& e) {
        capture.stop();
        std::string const labelled = std::string("Cuda error: ") + (c.label ? c.label : "") +
                                     " in file 'src/calefax/CalefaxKernel' in line " + std::to_string(c.line) + " : " +
                                     cudaGetErrorString(err) + ".";
        EXPECT_EQ(c.label ? labelled : safeCallMessage(c.line, err), e.condition);
        if (c.label) {
            EXPECT_EQ(labelled + "\n", capture.err());
        }
        EXPECT_EQ(c.line, e.line);
        EXPECT_EQ("src/calefax/CalefaxKernel", e.file);
    }
    qvcuda::clearFaults();
    EXPECT_EQ(0u, qvcuda::liveAllocations());
}

std::string faultName(::testing::TestParamInfo<FaultCase> const& info)
{
    FaultCase const& c = info.param;
    char const* const names[] = {"Plain", "Scaled", "Mult"};
    return std::string(names[int(c.launcher)]) + c.operation + std::to_string(c.nth) + "Line" + std::to_string(c.line);
}

char const* const mult = "calculate mult";

INSTANTIATE_TEST_SUITE_P(Plain, CalefaxFaultTest,
                         ::testing::Values(FaultCase{Launcher::Plain, "cudaMalloc", 1, nullptr, 136},
                                           FaultCase{Launcher::Plain, "cudaMemcpy", 1, nullptr, 137},
                                           FaultCase{Launcher::Plain, "cudaMalloc", 2, nullptr, 139},
                                           FaultCase{Launcher::Plain, "cudaMemcpy", 2, nullptr, 140},
                                           FaultCase{Launcher::Plain, "cudaMalloc", 3, nullptr, 144},
                                           FaultCase{Launcher::Plain, "cudaLaunch", 2, mult, 182},
                                           FaultCase{Launcher::Plain, "cudaMemcpy", 3, nullptr, 190},
                                           FaultCase{Launcher::Plain, "cudaFree", 1, nullptr, 191},
                                           FaultCase{Launcher::Plain, "cudaFree", 2, nullptr, 192},
                                           FaultCase{Launcher::Plain, "cudaFree", 3, nullptr, 193}),
                         faultName);

INSTANTIATE_TEST_SUITE_P(Scaled, CalefaxFaultTest,
                         ::testing::Values(FaultCase{Launcher::Scaled, "cudaMalloc", 1, nullptr, 207},
                                           FaultCase{Launcher::Scaled, "cudaMemcpy", 1, nullptr, 208},
                                           FaultCase{Launcher::Scaled, "cudaMalloc", 2, nullptr, 210},
                                           FaultCase{Launcher::Scaled, "cudaMemcpy", 2, nullptr, 211},
                                           FaultCase{Launcher::Scaled, "cudaMalloc", 3, nullptr, 214},
                                           FaultCase{Launcher::Scaled, "cudaMemcpy", 3, nullptr, 215},
                                           FaultCase{Launcher::Scaled, "cudaMalloc", 4, nullptr, 220},
                                           FaultCase{Launcher::Scaled, "cudaLaunch", 1, mult, 259},
                                           FaultCase{Launcher::Scaled, "cudaMemcpy", 4, nullptr, 267},
                                           FaultCase{Launcher::Scaled, "cudaFree", 1, nullptr, 268},
                                           FaultCase{Launcher::Scaled, "cudaFree", 2, nullptr, 269},
                                           FaultCase{Launcher::Scaled, "cudaFree", 3, nullptr, 270},
                                           FaultCase{Launcher::Scaled, "cudaFree", 4, nullptr, 271}),
                         faultName);

INSTANTIATE_TEST_SUITE_P(Mult, CalefaxFaultTest,
                         ::testing::Values(FaultCase{Launcher::Mult, "cudaMalloc", 1, nullptr, 87},
                                           FaultCase{Launcher::Mult, "cudaMemcpy", 1, nullptr, 88},
                                           FaultCase{Launcher::Mult, "cudaMalloc", 2, nullptr, 92},
                                           FaultCase{Launcher::Mult, "cudaLaunch", 1, mult, 111},
                                           FaultCase{Launcher::Mult, "cudaMemcpy", 2, nullptr, 117},
                                           FaultCase{Launcher::Mult, "cudaFree", 1, nullptr, 118},
                                           FaultCase{Launcher::Mult, "cudaFree", 2, nullptr, 119}),
                         faultName);

// An error left pending by earlier work is reported before anything is
// allocated or printed.
TEST_F(CalefaxKernelTest, PendingErrorIsReportedFirst)
{
    CudaInterface::setFailuresToHandler(true);
    struct Case {
        Launcher launcher;
        int line;
    };
    for (Case const c : {Case{Launcher::Plain, 128}, Case{Launcher::Scaled, 199}, Case{Launcher::Mult, 79}}) {
        qvcuda::injectFault("cudaMalloc", 1, cudaErrorMemoryAllocation);
        void* p = nullptr;
        ASSERT_EQ(cudaErrorMemoryAllocation, cudaMalloc(&p, 16));
        qvtest::Capture capture;
        try {
            run(c.launcher, 1);
            ADD_FAILURE() << "no failure reported";
        } catch (qvtest::AssertionFailure const& e) {
            capture.stop();
            std::string const message = "Cuda error: pre do_calculate in file 'src/calefax/CalefaxKernel' in line " +
                                        std::to_string(c.line) + " : " + cudaGetErrorString(cudaErrorMemoryAllocation) +
                                        ".";
            EXPECT_EQ(message, e.condition);
            EXPECT_EQ(c.line, e.line);
            EXPECT_EQ("", capture.out());
            EXPECT_EQ(message + "\n", capture.err());
        }
        EXPECT_EQ(0u, qvcuda::liveAllocations());
    }
}

// A grid with a negative extent or more voxels than the kernels' 32-bit index
// reaches is refused before anything is allocated or printed.
TEST_F(CalefaxKernelTest, RefusesAGridBeyondTheKernelIndex)
{
    float v = 0.0f;
    struct Size {
        int sx, sy, sz;
    };
    for (Size const s : {Size{-1, 2, 2}, Size{2, -3, 2}, Size{65536, 65536, 1}, Size{1, 46341, 46341}}) {
        SCOPED_TRACE(testing::Message() << s.sx << " " << s.sy << " " << s.sz);
        qvtest::Capture capture;
        EXPECT_CHECK_FAILS(cudaSolveSparse(&v, &v, &v, 1.0, 1, 1, 1, 1, 1, 1, s.sx, s.sy, s.sz),
                           "0 <= sx*sy*sz <= 2147483647 (the kernels' 32-bit voxel index)");
        EXPECT_CHECK_FAILS(cudaSolveSparseScale(&v, &v, &v, &v, 1.0, 1, 1, 1, 1, 1, 1, 1, s.sx, s.sy, s.sz),
                           "0 <= sx*sy*sz <= 2147483647 (the kernels' 32-bit voxel index)");
        EXPECT_CHECK_FAILS(cudaSparseMult(&v, &v, 1, 1, 1, 1, 1, s.sx, s.sy, s.sz),
                           "0 <= sx*sy*sz <= 2147483647 (the kernels' 32-bit voxel index)");
        capture.stop();
        EXPECT_EQ("", capture.out());
        EXPECT_EQ(0u, qvcuda::liveAllocations());
    }
}

// In a program a failure prints its message and ends the process with status 1.
// The sanitizer build leaves this out: its leak checker reports, in the forked
// child, the allocations that the ended process never frees (and those of the
// runtime's workers, which the fork does not copy).
TEST_F(CalefaxKernelTest, FailureEndsTheProgramWithStatusOne)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "leak checker in the forked child";
#endif
    EXPECT_EXIT(
        {
            qvcuda::injectFault("cudaMalloc", 2, cudaErrorMemoryAllocation);
            run(Launcher::Scaled, 1);
        },
        ::testing::ExitedWithCode(1),
        "^Cuda error in file 'src/calefax/CalefaxKernel' in line 210 : out of memory\\.\n$");
    EXPECT_EXIT(
        {
            qvcuda::injectFault("cudaLaunch", 1, cudaErrorLaunchFailure);
            run(Launcher::Plain, 1);
        },
        ::testing::ExitedWithCode(1), "Cuda error: calculate mult in file 'src/calefax/CalefaxKernel' in line 182 : ");
}

}  // namespace
