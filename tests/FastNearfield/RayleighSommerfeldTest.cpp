// The Rayleigh-Sommerfeld reference against closed forms and an integral that
// the test computes itself; its CPU and GPU paths and launchers against each
// other; the launchers' failure reports.
#include <gtest/gtest.h>

#include "support/FieldCompare.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "FastNearfield/RayleighSommerfeld.h"
#include "FastNearfield/RectangularPiston.h"
#include "FastNearfield/config.h"
#include "PointSource.h"
#include "support/Capture.h"
#include "support/CudaTest.h"

namespace {

using cd = std::complex<double>;
using pointsource::frontGrid;
double const pi = 3.14159265358979323846;

std::vector<cd> asComplex(std::vector<float> const& v)
{
    std::vector<cd> out(v.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = cd(v[2 * i], v[2 * i + 1]);
    return out;
}

// (k / 2 pi) times the integral of e^{-jkR}/R over the rectangle
// [-ax, ax] x [-ay, ay] of the plane z = 0, by the composite Simpson rule in
// double precision on 2m x 2m panels (m = 200 is far below single-precision
// rounding for the smooth integrands of points off the plane).
cd rectangleIntegral(double px, double py, double pz, double ax, double ay, double k, int m = 200)
{
    int const n = 2 * m;
    double const hx = 2 * ax / n, hy = 2 * ay / n;
    auto weight = [n](int i) { return (i == 0 || i == n) ? 1.0 : (i % 2 ? 4.0 : 2.0); };
    cd sum = 0;
    for (int i = 0; i <= n; ++i) {
        double const dx = px - (-ax + i * hx);
        cd row = 0;
        for (int j = 0; j <= n; ++j) {
            double const dy = py - (-ay + j * hy);
            double const R = std::sqrt(dx * dx + dy * dy + pz * pz);
            row += weight(j) * std::exp(cd(0, -k * R)) / R;
        }
        sum += weight(i) * row;
    }
    return k / (2 * pi) * sum * (hx * hy / 9.0);
}

std::vector<cd> referenceField(Grid3DR<double> const& grid, double ax, double ay, double k)
{
    std::vector<cd> out(grid.nbPositions());
    for (std::size_t i = 0; i < out.size(); ++i) {
        MVector<double, 3> const p = grid.getPosition(int(i));
        out[i] = rectangleIntegral(p[0], p[1], p[2], ax, ay, k);
    }
    return out;
}

enum class Path { Cpu, GpuPlain, GpuSplit };

char const* name(Path p)
{
    return p == Path::Cpu ? "CPU" : p == Path::GpuPlain ? "GPU plain" : "GPU split";
}

// The field of a piston of nx x ny cells along one path (the split launcher is
// chosen by a negative nx).
std::vector<cd> field(Path path, int nx, int ny, double l, double s, double k,
                      Grid3DR<double> const& grid)
{
    std::vector<float> out(2 * grid.nbPositions(), -7.0f);
    if (path == Path::Cpu) {
        RayleighSommerfeldRectangular(nx, ny, l, s, k).computeCPU<float>(out.data(), grid);
    } else {
        qvtest::Capture quiet;
        RayleighSommerfeldRectangular(path == Path::GpuSplit ? -nx : nx, ny, l, s, k)
            .compute(out.data(), grid);
    }
    return asComplex(out);
}

class RayleighSommerfeldTest : public CudaHandlerTest {};

// One cell is one point source at the piston centre: k l s / (2 pi R) e^{-jkR}.
TEST_F(RayleighSommerfeldTest, OneCellIsThePointSourceAtTheCentre)
{
    double const l = 3e-3, s = 2e-3, k = 4000.0;
    // The front grid, and a grid with a far point (kR about 120).
    MMatrix4<double> far;
    far.makeScale(1e-3, 1e-3, 25e-3);
    far.translate(-2e-3, 4e-3, 5e-3);
    for (Grid3DR<double> const& grid : {frontGrid(), Grid3DR<double>(far, false, 3, 2, 2)})
        for (Path path : {Path::Cpu, Path::GpuPlain, Path::GpuSplit}) {
            SCOPED_TRACE(name(path));
            std::vector<cd> const got = field(path, 1, 1, l, s, k, grid);
            for (std::size_t i = 0; i < got.size(); ++i) {
                cd const want = pointsource::field(grid.getPosition(int(i)), l, s, k);
                EXPECT_LT(std::abs(got[i] - want), 1e-5 * std::abs(want)) << "point " << i;
            }
        }
}

// Under an address cap that leaves no room for a thread's stack (as a
// scheduler's memory cap can), the CPU sum leaves the rows to the threads that
// started, here the calling one alone, and still computes every point: the
// point source of one cell. Run in a child process, which takes the cap.
TEST(RayleighSommerfeldCpu, ComputesWhenNoThreadCanStart)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer maps memory of its own under an address cap";
#endif
    double const l = 3e-3, s = 2e-3, k = 4000.0;
    Grid3DR<double> const grid = frontGrid();
    pid_t const child = ::fork();
    if (child == 0) {
        // The address space in use now and 4 MiB more: less than a thread stack.
        long pages = 0;
        std::FILE* statm = std::fopen("/proc/self/statm", "r");
        if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) ::_exit(10);
        std::fclose(statm);
        struct rlimit const cap = {rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + (4u << 20), RLIM_INFINITY};
        if (::setrlimit(RLIMIT_AS, &cap) != 0) ::_exit(11);
        try {
            std::thread([] {}).join();
            ::_exit(12);  // the cap left room for a thread
        } catch (std::system_error const&) {
        }
        std::vector<float> out(2 * grid.nbPositions(), -7.0f);
        try {
            RayleighSommerfeldRectangular(1, 1, l, s, k).computeCPU<float>(out.data(), grid);
        } catch (...) {
            ::_exit(14);
        }
        ::_exit(pointsource::firstPointOff(out, grid, l, s, k) < 0 ? 0 : 13);
    }
    ASSERT_GT(child, 0);
    int status = -1;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status)) << "10, 11: no cap; 12: a thread started; 13: a wrong value; 14: refused";
}

// The piston of the convergence tests and its two references: the field with
// the side l along x and the field with the side s along x.
double const convL = 3e-3, convS = 2e-3, convK = 4000.0;

// The midpoint sum converges to the reference with an error that falls as
// 1/n^2; the CPU lays the side l along x, the GPU the side s.
void expectQuadraticConvergence(std::vector<cd> const& lAlongX, std::vector<cd> const& sAlongX,
                                Grid3DR<double> const& grid)
{
    for (Path path : {Path::Cpu, Path::GpuPlain, Path::GpuSplit}) {
        SCOPED_TRACE(name(path));
        std::vector<cd> const& want = path == Path::Cpu ? lAlongX : sAlongX;
        double previous = 0;
        for (int n : {8, 16, 32, 64}) {
            double const error =
                qvtest::relativeDifference(field(path, n, n, convL, convS, convK, grid), want);
            if (n > 8) {
                EXPECT_GT(previous / error, 3.6) << n;
                EXPECT_LT(previous / error, 4.4) << n;
            }
            previous = error;
        }
        EXPECT_LT(previous, 1e-3);
    }
}

TEST_F(RayleighSommerfeldTest, ConvergesToTheIntegralAsOneOverNSquared)
{
    Grid3DR<double> const grid = frontGrid();
    expectQuadraticConvergence(referenceField(grid, convL / 2, convS / 2, convK),
                               referenceField(grid, convS / 2, convL / 2, convK), grid);
}

// The fast nearfield piston lays its side s along x: the piston with l along x
// is the fast nearfield piston of sides (s, l).
TEST_F(RayleighSommerfeldTest, ConvergesToTheFastNearfieldFieldAsOneOverNSquared)
{
    Grid3DR<double> const grid = frontGrid();
    auto fastNearfield = [&grid](double l, double s) {
        std::vector<float> out(2 * grid.nbPositions());
        qvtest::Capture quiet;
        RectangularPiston(l, s, convK).compute(out.data(), grid);
        return asComplex(out);
    };
    expectQuadraticConvergence(fastNearfield(convS, convL), fastNearfield(convL, convS), grid);
}

// With element (3,3) of the transform at 1, the GPU field of (nx, ny, l, s)
// is the CPU field of (ny, nx, s, l).
TEST_F(RayleighSommerfeldTest, GpuIsTheCpuWithTheSidesExchanged)
{
    double const l = 5e-3, s = 2e-3, k = 6000.0;
    Grid3DR<double> const grid = frontGrid();
    for (Path path : {Path::GpuPlain, Path::GpuSplit}) {
        SCOPED_TRACE(name(path));
        std::vector<cd> const gpu = field(path, 13, 7, l, s, k, grid);
        EXPECT_LT(qvtest::relativeDifference(gpu, field(Path::Cpu, 7, 13, s, l, k, grid)), 2e-5);
        // The same counts without the exchange give another field.
        EXPECT_GT(qvtest::relativeDifference(gpu, field(Path::Cpu, 13, 7, l, s, k, grid)), 1e-2);
    }
}

// Patches of 10 x 10 cells, the last ones smaller, add up to the full sum.
TEST_F(RayleighSommerfeldTest, SplitAndPlainLaunchersAgree)
{
    double const l = 4e-3, s = 3e-3, k = 5000.0;
    Grid3DR<double> const grid = frontGrid();
    struct Cells {
        int nx, ny;
    } const cases[] = {{1, 1}, {10, 10}, {25, 12}, {7, 31}, {20, 9}};
    for (Cells const& c : cases) {
        SCOPED_TRACE(std::to_string(c.nx) + " x " + std::to_string(c.ny));
        EXPECT_LT(qvtest::relativeDifference(field(Path::GpuSplit, c.nx, c.ny, l, s, k, grid),
                                field(Path::GpuPlain, c.nx, c.ny, l, s, k, grid)),
                  1e-5);
    }
}

// The dispatch names the launcher it takes; both write exactly one value per
// point and leave the rest of the buffer alone.
TEST_F(RayleighSommerfeldTest, DispatchPrintsItsLauncherAndWritesEveryPointOnce)
{
    Grid3DR<double> const grid = frontGrid();
    std::size_t const n = 2 * grid.nbPositions();
    for (int nx : {3, -3}) {
        std::vector<float> out(n + 8, -7.0f);
        qvtest::Capture capture;
        RayleighSommerfeldRectangular(nx, 2, 1e-3, 1e-3, 3000.0).compute(out.data(), grid);
        capture.stop();
        EXPECT_EQ(nx > 0 ? "fastcalc - no split\n" : "splitcalc\n", capture.out());
        EXPECT_EQ("", capture.err());
        for (std::size_t i = 0; i < n; ++i) ASSERT_TRUE(std::isfinite(out[i])) << i;
        for (std::size_t i = n; i < out.size(); ++i) EXPECT_EQ(-7.0f, out[i]) << i;
        EXPECT_EQ(0u, qvcuda::liveAllocations());
    }
}

// Grids whose point count does not fit the launchers' int counts (or with a
// negative extent) are refused before anything is allocated or printed, by
// both launchers alike.
TEST_F(RayleighSommerfeldTest, GridsBeyondTheIntPointCountAreRefused)
{
    struct Shape {
        int sx, sy, sz;
    };
    float transform[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float out[2] = {-7.0f, -7.0f};
    // 2^32 points; 2^31 points; no x extent, but y z beyond int; 2^90 points
    // (beyond 64 bits); a negative extent.
    for (Shape sh : {Shape{65536, 65536, 1}, Shape{2, 1 << 30, 1}, Shape{0, 65536, 65536},
                     Shape{1 << 30, 1 << 30, 1 << 30}, Shape{-1, 4, 4}})
        for (bool split : {false, true}) {
            SCOPED_TRACE(std::to_string(sh.sx) + " " + std::to_string(sh.sy) + " " +
                         std::to_string(sh.sz) + (split ? " split" : " plain"));
            qvtest::Capture capture;
            try {
                if (split)
                    RayleighSommerfeld_Rectangular_func_split(out, sh.sx, sh.sy, sh.sz, transform,
                                                              1e-3f, 1e-3f, 3000.0f, 2, 2);
                else
                    RayleighSommerfeld_Rectangular_func(out, sh.sx, sh.sy, sh.sz, transform, 1e-3f,
                                                        1e-3f, 3000.0f, 2, 2);
                ADD_FAILURE() << "no failure reported";
            } catch (qvtest::AssertionFailure const& e) {
                EXPECT_EQ("0 <= sx*sy*sz <= 2147483647", e.condition);
                EXPECT_EQ(split ? 282 : 224, e.line);
                EXPECT_EQ("src/FastNearfield/RayleighSommerfeld", e.file);
            }
            capture.stop();
            EXPECT_EQ("", capture.out());
            EXPECT_EQ(0u, qvcuda::liveAllocations());
            EXPECT_EQ(-7.0f, out[0]);
        }
}

// With the timing switch on both launchers store a kernel time; off, they
// leave the last one alone.
TEST_F(RayleighSommerfeldTest, TimingSwitch)
{
    Grid3DR<double> const grid = frontGrid();
    int const savedTiming = do_timing;
    double const savedTime = global_time;
    for (int nx : {2, -2})
        for (int timing : {0, 1}) {
            do_timing = timing;
            global_time = -5.0;
            std::vector<float> out(2 * grid.nbPositions());
            qvtest::Capture quiet;
            RayleighSommerfeldRectangular(nx, 2, 1e-3, 1e-3, 3000.0).compute(out.data(), grid);
            quiet.stop();
            if (timing)
                EXPECT_GE(global_time, 0.0) << nx;
            else
                EXPECT_EQ(-5.0, global_time) << nx;
        }
    do_timing = savedTiming;
    global_time = savedTime;
}

struct FaultCase {
    bool split;
    bool timing;
    const char* operation;
    int nth;
    const char* callText;  // null: a pending-error check
    const char* label;
    int line;
};

class RayleighSommerfeldFaultTest : public RayleighSommerfeldTest,
                                    public ::testing::WithParamInterface<FaultCase> {};

// Every runtime call of the launchers is checked with its own text and line;
// a failing launch is caught by the pending-error check after it. No device
// memory stays allocated after any of them.
TEST_P(RayleighSommerfeldFaultTest, ReportsTheFailingStep)
{
    FaultCase const& c = GetParam();
    Grid3DR<double> const grid = frontGrid();
    std::vector<float> out(2 * grid.nbPositions());
    int const savedTiming = do_timing;
    do_timing = c.timing ? 1 : 0;
    qvcuda::injectFault(c.operation, c.nth, cudaErrorLaunchFailure);
    std::string const error = cudaGetErrorString(cudaErrorLaunchFailure);
    qvtest::Capture capture;
    try {
        RayleighSommerfeldRectangular(c.split ? -4 : 4, 3, 1e-3, 2e-3, 3000.0).compute(out.data(), grid);
        ADD_FAILURE() << "no failure reported";
    } catch (qvtest::AssertionFailure const& e) {
        capture.stop();
        if (c.callText) {
            EXPECT_EQ(std::string("Cuda error when calling ") + c.callText + ": " + error, e.condition);
        } else {
            EXPECT_EQ(error, e.condition);
            EXPECT_NE(std::string::npos,
                      capture.err().find(std::string("Cuda error: ") + c.label +
                                         " in file 'src/FastNearfield/RayleighSommerfeld' in line " +
                                         std::to_string(c.line) + " : " + error + ".\n"))
                << capture.err();
        }
        EXPECT_EQ(c.line, e.line);
        EXPECT_EQ("src/FastNearfield/RayleighSommerfeld", e.file);
    }
    EXPECT_EQ(0u, qvcuda::liveAllocations());
    qvcuda::clearFaults();
    do_timing = savedTiming;
}

std::string caseName(::testing::TestParamInfo<FaultCase> const& info)
{
    FaultCase const& c = info.param;
    return std::string(c.operation) + std::to_string(c.nth) + (c.timing ? "Timed" : "") + "Line" +
           std::to_string(c.line);
}

char const* const mallocOut = "cudaMalloc((void**)&d_array, datasize)";
char const* const mallocT = "cudaMalloc((void**)&d_transform, 16*sizeof(float))";
char const* const upload =
    "cudaMemcpy( d_transform, transform, 16*sizeof(float), cudaMemcpyHostToDevice )";
char const* const sync = "cudaThreadSynchronize()";
char const* const download = "cudaMemcpy( &data[0], d_array, datasize, cudaMemcpyDeviceToHost )";
char const* const freeOut = "cudaFree(d_array)";
char const* const freeT = "cudaFree(d_transform)";

INSTANTIATE_TEST_SUITE_P(
    Plain, RayleighSommerfeldFaultTest,
    ::testing::Values(FaultCase{false, false, "cudaMalloc", 1, mallocOut, nullptr, 235},
                      FaultCase{false, false, "cudaMalloc", 2, mallocT, nullptr, 236},
                      FaultCase{false, false, "cudaMemcpy", 1, upload, nullptr, 237},
                      FaultCase{false, false, "cudaLaunch", 1, nullptr, "calculate_grid", 260},
                      FaultCase{false, true, "cudaThreadSynchronize", 1, sync, nullptr, 267},
                      FaultCase{false, false, "cudaMemcpy", 2, download, nullptr, 271},
                      FaultCase{false, false, "cudaFree", 1, freeOut, nullptr, 272},
                      FaultCase{false, false, "cudaFree", 2, freeT, nullptr, 273}),
    caseName);

// Four by three cells make one patch: synchronisations after the zeroing, the
// patch, the patch loop and (timing) the weighting.
INSTANTIATE_TEST_SUITE_P(
    Split, RayleighSommerfeldFaultTest,
    ::testing::Values(FaultCase{true, false, "cudaMalloc", 1, mallocOut, nullptr, 294},
                      FaultCase{true, false, "cudaMalloc", 2, mallocT, nullptr, 295},
                      FaultCase{true, false, "cudaMemcpy", 1, upload, nullptr, 296},
                      FaultCase{true, false, "cudaThreadSynchronize", 1, sync, nullptr, 317},
                      FaultCase{true, false, "cudaThreadSynchronize", 2, sync, nullptr, 332},
                      FaultCase{true, false, "cudaThreadSynchronize", 3, sync, nullptr, 336},
                      FaultCase{true, false, "cudaLaunch", 1, nullptr, "calculate_grid", 341},
                      FaultCase{true, false, "cudaLaunch", 3, nullptr, "calculate_grid", 341},
                      FaultCase{true, true, "cudaThreadSynchronize", 4, sync, nullptr, 347},
                      FaultCase{true, false, "cudaMemcpy", 2, download, nullptr, 351},
                      FaultCase{true, false, "cudaFree", 1, freeOut, nullptr, 352},
                      FaultCase{true, false, "cudaFree", 2, freeT, nullptr, 353}),
    caseName);

// An error left pending by earlier work is reported before anything is allocated.
TEST_F(RayleighSommerfeldTest, PendingErrorIsReportedFirst)
{
    Grid3DR<double> const grid = frontGrid();
    std::vector<float> out(2 * grid.nbPositions());
    for (int nx : {2, -2}) {
        qvcuda::injectFault("cudaMalloc", 1, cudaErrorMemoryAllocation);
        void* p = nullptr;
        ASSERT_EQ(cudaErrorMemoryAllocation, cudaMalloc(&p, 16));
        qvtest::Capture capture;
        try {
            RayleighSommerfeldRectangular(nx, 2, 1e-3, 1e-3, 3000.0).compute(out.data(), grid);
            ADD_FAILURE() << "no failure reported";
        } catch (qvtest::AssertionFailure const& e) {
            capture.stop();
            int const line = nx > 0 ? 224 : 282;
            EXPECT_EQ(cudaGetErrorString(cudaErrorMemoryAllocation), e.condition);
            EXPECT_EQ(line, e.line);
            EXPECT_EQ("", capture.out());
            EXPECT_EQ(std::string("Cuda error: pre do_calculate_grid in file "
                                  "'src/FastNearfield/RayleighSommerfeld' in line ") +
                          std::to_string(line) + " : " +
                          cudaGetErrorString(cudaErrorMemoryAllocation) + ".\n",
                      capture.err());
        }
        EXPECT_EQ(0u, qvcuda::liveAllocations());
    }
}

}  // namespace
