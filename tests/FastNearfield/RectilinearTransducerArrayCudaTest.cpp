// The GPU merge launchers against naive sums written in the test, their
// printed lines, global_time, and the calls they refuse before allocating.
#include <gtest/gtest.h>

#include <cuda_runtime.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "FastNearfield/RectilinearTransducerArrayCuda.h"
#include "FastNearfield/config.h"
#include "MergeReference.h"
#include "qvcuda/host.h"
#include "support/Capture.h"
#include "support/CudaTest.h"

namespace {

using namespace mergeref;

// The file name every refusal and failure must report; each check below compares the caught
// AssertionFailure's file against it, so all the launchers' checks are expected to come from this
// one unit.
const char* const kUnit = "src/FastNearfield/RectilinearTransducerArrayCuda";

// Each test of this fixture ends by requiring that no device allocation is still live, so a
// launcher that computes right but leaves a buffer behind still fails.
class MergeLaunchers : public CudaHandlerTest {
protected:
    void TearDown() override
    {
        EXPECT_EQ(0u, qvcuda::liveAllocations());
        CudaHandlerTest::TearDown();
    }
};

// Output size, element counts and pitches of a tiled merge.
struct Tiled {
    // The field a case needs is derived from these: the interleaved merge needs nx >= sx + (ax -
    // 1) * aox and ny >= sy + (ay - 1) * aoy, while the split merge reads mirrored offsets and
    // needs the larger of the output and the farthest element.
    int sx, sy, sz, ax, ay, aox, aoy;
};

// Partial tiles, ax != ay, pitches above 1, several planes, the 20 x 20 and
// the 11 x 33 limits, and sizes that are whole tiles.
const Tiled kInterleavedCases[] = {{17, 13, 2, 3, 2, 1, 1},   {40, 35, 3, 4, 5, 2, 3}, {33, 20, 1, 5, 1, 3, 2},
                                   {18, 17, 1, 20, 20, 1, 1}, {32, 48, 2, 1, 1, 2, 3}, {5, 3, 4, 2, 3, 1, 2},
                                   {20, 21, 1, 2, 24, 1, 1}};

// For {17, 13, 2, 3, 2, 1, 1} the field is 17 + 2 * 1 + 1 = 20 by 13 + 1 * 1 = 14 by 3, one more
// than the checks require in x and z; the output starts at 99 so any point the kernel skips shows
// in expectSum.
TEST_F(MergeLaunchers, InterleavedMergeIsTheForwardSum)
{
    for (Tiled const& c : kInterleavedCases) {
        SCOPED_TRACE(testing::Message() << c.sx << "x" << c.sy << "x" << c.sz << " elements " << c.ax << "x" << c.ay
                                        << " pitch " << c.aox << "," << c.aoy);
        Field const F(c.sx + (c.ax - 1) * c.aox + 1, c.sy + (c.ay - 1) * c.aoy, c.sz + 1);
        std::vector<float> const p = phaseTerms(c.ax * c.ay);
        std::vector<float> out(2 * size_t(c.sx) * c.sy * c.sz, 99.0f);
        qvtest::Capture cap;
        // The shifts are not used.
        do_mergeDataInterleaved(out.data(), F.v.data(), c.sx, c.sy, c.sz, F.nx, F.ny, F.nz, p.data(), c.ax, c.ay, c.aox,
                                c.aoy, 5, -3);
        cap.stop();
        expectSum(forward(F, p, c.sx, c.sy, c.sz, c.ax, c.ay, c.aox, c.aoy), out, "mergeData5Interleaved");
        double factor = 0;
        // The launcher must print exactly the overhead line; sscanf returning 1 proves its prefix
        // matched and a number followed.
        EXPECT_EQ(1, std::sscanf(cap.out().c_str(), "overhead factor (1.0=optimal): %lf", &factor)) << cap.out();
        EXPECT_GE(factor, 1.0);
        // The first newline must be the last character, so the launcher printed one line and
        // nothing else.
        EXPECT_EQ(cap.out().find('\n'), cap.out().size() - 1) << "one line";
    }
}

// The field is exactly the minimum the check allows: 32 + (2 - 1) * 2 = 34 wide and 48 + (2 - 1) *
// 3 = 51 high, and 32 x 48 fills whole tiles, so the factor prints as 1.
TEST_F(MergeLaunchers, TheOverheadFactorIsOneForWholeTiles)
{
    Field const F(32 + 2, 48 + 3, 1);
    std::vector<float> const p = phaseTerms(4);
    std::vector<float> out(2 * 32 * 48);
    qvtest::Capture cap;
    do_mergeDataInterleaved(out.data(), F.v.data(), 32, 48, 1, F.nx, F.ny, 1, p.data(), 2, 2, 2, 3, 0, 0);
    cap.stop();
    EXPECT_EQ("overhead factor (1.0=optimal): 1\n", cap.out());
    qvtest::Capture cap2;
    // Same field, but pitch 1 in x needs only 25 columns of the 34; that is allowed because the
    // check is nx >= sx + (ax - 1) * aox, not equality. The factor 2 / 1.5 prints to six
    // significant digits as 1.33333.
    do_mergeDataInterleaved(out.data(), F.v.data(), 24, 48, 1, F.nx, F.ny, 1, p.data(), 2, 2, 1, 3, 0, 0);
    cap2.stop();
    // Two tiles launched for 1.5 tiles of data.
    EXPECT_EQ("overhead factor (1.0=optimal): 1.33333\n", cap2.out());
}

// These cases include 11 x 3 and 2 x 33, the edges of mergeData3's refusal ax <= 11 && ay <= 33,
// plus a 7 x 4 array whose span exceeds the output in x.
const Tiled kSplitCases[] = {{17, 13, 2, 3, 2, 1, 1},
                             {40, 35, 2, 4, 5, 2, 3},
                             {20, 18, 1, 11, 3, 1, 1},
                             {12, 40, 1, 2, 33, 1, 1},
                             {9, 30, 3, 7, 4, 3, 2}};

TEST_F(MergeLaunchers, SplitMergeIsTheMirroredSum)
{
    for (Tiled const& c : kSplitCases) {
        SCOPED_TRACE(testing::Message() << c.sx << "x" << c.sy << "x" << c.sz << " elements " << c.ax << "x" << c.ay
                                        << " pitch " << c.aox << "," << c.aoy);
        // The mirrored sum reads |x - i aox| and |y - j aoy|, so the field must cover both the
        // output and the farthest element; for {9, 30, 3, 7, 4, 3, 2} that gives nx = max(9, 6 * 3
        // + 1) = 19 and ny = max(30, 3 * 2 + 1) = 30.
        Field const F(std::max(c.sx, (c.ax - 1) * c.aox + 1), std::max(c.sy, (c.ay - 1) * c.aoy + 1), c.sz);
        std::vector<float> const p = phaseTerms(c.ax * c.ay);
        size_t const n = size_t(c.sx) * c.sy * c.sz;
        // Both output planes start at 7 so an unwritten point differs from any sum.
        std::vector<float> re(n, 7.0f), im(n, 7.0f);
        qvtest::Capture cap;
        // The shifts are not used.
        do_mergeData(re.data(), im.data(), F.real().data(), F.imag().data(), c.sx, c.sy, c.sz, F.nx, F.ny, F.nz,
                     p.data(), c.ax, c.ay, c.aox, c.aoy, 4, 2);
        cap.stop();
        // The split launcher writes real and imaginary parts to separate arrays; interleave pairs
        // them so the same expectSum check as the interleaved merge applies.
        expectSum(mirrored(F, p, c.sx, c.sy, c.sz, c.ax, c.ay, c.aox, c.aoy), interleave(re, im), "mergeData3");
        // The overhead line, then the throughput line.
        std::string const out = cap.out();
        // Offset just past the first newline, where the throughput line has to start.
        size_t const second = out.find('\n') + 1;
        ASSERT_EQ(0u, out.find("overhead factor (1.0=optimal): "));
        double gflops = 0, seconds = 0, size = 0;
        int devices = 0;
        unsigned workgroup = 0;
        // All five fields must parse, so the line's whole wording up to the workgroup size is
        // fixed.
        ASSERT_EQ(5, std::sscanf(out.c_str() + second,
                                 "matrixMul, Throughput = %lf GFlops/s, Time = %lf s, Size = %lf, NumDevsUsed = %d, "
                                 "Workgroup = %u",
                                 &gflops, &seconds, &size, &devices, &workgroup))
            << out;
        EXPECT_EQ(1, devices);
        EXPECT_EQ(512u, workgroup);
        EXPECT_EQ(out.size() - 1, out.find('\n', second)) << "two lines";
        char time[32];
        // Reformatting the parsed time with five decimals and finding it in the output checks its
        // precision: a time printed with another number of decimals would in general not reappear.
        std::snprintf(time, sizeof time, "Time = %.5f s,", seconds);
        EXPECT_NE(std::string::npos, out.find(time)) << "five decimals";
        // The reported size is 8 flops per output point and element; for the first case 8 * 17 *
        // 13 * 3 * 2 * 2 = 21216.
        EXPECT_EQ(8.0 * c.sx * c.sy * c.ax * c.ay * c.sz, size);
    }
}

// The 1-D merges: mode, output, element count, pitch, shift.
struct OneD {
    // mode picks the kernel (1 to 4); shx is read only by mode 1 and, in this test, only mode 4
    // merges along y.
    int mode, sx, sy, sz, ax, aox, shx;
};

TEST_F(MergeLaunchers, OneDimensionalMergesAreTheirSums)
{
    OneD const cases[] = {{1, 20, 3, 2, 4, 3, 2},  {1, 20, 3, 2, 4, 1, -3}, {2, 40, 3, 2, 5, 3, 9},
                          {2, 600, 2, 1, 3, 2, 0}, {3, 40, 3, 2, 5, 3, 9},  {4, 5, 30, 2, 7, 2, 1},
                          {4, 3, 7, 1, 7, 1, 0}};
    for (OneD const& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " " << c.sx << "x" << c.sy << "x" << c.sz);
        // Mode 1 reads |x - shx - i| (pitch 1); modes 2 and 3 |x - i aox|; mode 4 |y - j| along y.
        int const aox = c.mode == 1 ? 1 : c.aox;
        int const shx = c.mode == 1 ? c.shx : 0;
        // For {1, 20, 3, 2, 4, 3, 2} this is 20 + 2 + 3 * 3 + 1 = 32 columns, enough for mode 1's
        // shifted reads although mode 1 uses pitch 1; mode 4 only needs one spare column.
        Field const F(c.mode == 4 ? c.sx + 1 : c.sx + std::abs(c.shx) + (c.ax - 1) * c.aox + 1, c.sy + 1, c.sz);
        std::vector<float> const p = phaseTerms(c.ax);
        std::vector<float> out(2 * size_t(c.sx) * c.sy * c.sz);
        // global_time is set to a value the launcher would not leave, so reading -1 afterwards
        // proves the launcher wrote it.
        global_time = 5.0;
        qvtest::Capture cap;
        do_mergeDataInterleaved1D(out.data(), F.v.data(), c.sx, c.sy, c.sz, F.nx, F.ny, F.nz, p.data(), c.ax, c.aox,
                                  c.shx, c.mode);
        cap.stop();
        EXPECT_EQ(-1.0, global_time);
        EXPECT_NE(std::string::npos, cap.out().find("\nTiming merging  : -1s.\n")) << cap.out();
        // Mode 4 is a 1 x ax array along y with pitch 1; the other modes are ax x 1 arrays along x
        // with pitch aox and shift shx.
        Sum ref = c.mode == 4 ? mirrored(F, p, c.sx, c.sy, c.sz, 1, c.ax, 1, 1)
                              : mirrored(F, p, c.sx, c.sy, c.sz, c.ax, 1, aox, 0, shx, 0);
        if (c.mode == 3) {
            // Written y fastest within each z plane.
            Sum t = ref;
            for (int z = 0; z < c.sz; ++z)
                for (int y = 0; y < c.sy; ++y)
                    for (int x = 0; x < c.sx; ++x) {
                        size_t const from = size_t(x + c.sx * (y + c.sy * z));
                        // Mode 3's output index is z * sx * sy + x * sy + y; with sx = 40 and sy =
                        // 3 the point x = 1, y = 2, z = 0 moves from 81 to 5.
                        size_t const to = size_t(z) * c.sx * c.sy + size_t(x) * c.sy + size_t(y);
                        t.value[to] = ref.value[from];
                        t.scale[to] = ref.scale[from];
                    }
            ref = t;
        }
        expectSum(ref, out, "mergeDataInterleaved1D");
    }
}

// Filters 0, 1 and 2: each filter f owns ax + ay phase terms, the first ax for x and the next ay
// for y, and a point sums the product of one x term and one y term over every pair.
TEST_F(MergeLaunchers, SeparableMergeSumsItsTerms)
{
    int const sx = 20, sy = 24, sz = 2, ax = 3, aox = 2, ay = 4, aoy = 3;
    Field const F(sx + 1, sy + 2, sz);
    for (int nbFilters : {0, 1, 2}) {
        // At least one filter's worth of terms is made so that the buffer is never empty when
        // nbFilters is 0.
        std::vector<float> const p = phaseTerms((ax + ay) * std::max(nbFilters, 1));
        // The output starts at 5; with no filters the reference adds no terms, so the launcher
        // must still overwrite every point with the empty sum.
        std::vector<float> out(2 * size_t(sx) * sy * sz, 5.0f);
        global_time = 5.0;
        qvtest::Capture cap;
        do_mergeDataMultipleSeparable(out.data(), F.v.data(), sx, sy, sz, F.nx, F.ny, F.nz, p.data(), ax, aox, ay, aoy,
                                      nbFilters, 0, 0);
        cap.stop();
        EXPECT_EQ(-1.0, global_time);
        EXPECT_NE(std::string::npos, cap.out().find("\nTiming merging  : -1s.\n"));
        Sum const ref = reference(sx, sy, sz, [&](int x, int y, int z, auto add) {
            for (int f = 0; f < nbFilters; ++f)
                for (int j = 0; j < ay; ++j)
                    for (int i = 0; i < ax; ++i)
                        add(F.at(std::abs(x - i * aox), std::abs(y - j * aoy), z),
                            term(p, f * (ax + ay) + i) * term(p, f * (ax + ay) + ax + j));
        });
        expectSum(ref, out, "separable");
    }
}

// Only two blocks each way exist on the installed device, so each launch below needs more blocks
// than the grid holds, and only striding reaches every point.
TEST_F(MergeLaunchers, OnADeviceOfFewBlocksEveryMergeIsItsSum)
{
    // A grid of 2 x 2 blocks: every launch of more tiles, planes, rows or
    // columns strides over them (mode 1 runs its thread indices on it).
    qvcuda::installDevices({qvtest::deviceWithGrid(2, 2, 1)});
    // Only the launchers' own lines are held back, so that a failure shows.
    auto const quietly = [](auto const& launch) {
        // The capture lives only for this call, so it stops as soon as the launch returns, before
        // expectSum prints anything.
        qvtest::Capture quiet;
        launch();
    };
    // Tiled: 3 x 3 tiles of 2 x 3 sub-lattices in 3 planes.
    {
        Tiled const c = {40, 35, 3, 4, 5, 2, 3};
        Field const F(c.sx + (c.ax - 1) * c.aox + 1, c.sy + (c.ay - 1) * c.aoy, c.sz + 1);
        std::vector<float> const p = phaseTerms(c.ax * c.ay);
        std::vector<float> out(2 * size_t(c.sx) * c.sy * c.sz, 99.0f);
        quietly([&] {
            do_mergeDataInterleaved(out.data(), F.v.data(), c.sx, c.sy, c.sz, F.nx, F.ny, F.nz, p.data(), c.ax, c.ay,
                                    c.aox, c.aoy, 0, 0);
        });
        expectSum(forward(F, p, c.sx, c.sy, c.sz, c.ax, c.ay, c.aox, c.aoy), out, "mergeData5Interleaved");
    }
    {
        Tiled const c = {9, 30, 3, 7, 4, 3, 2};
        Field const F(std::max(c.sx, (c.ax - 1) * c.aox + 1), std::max(c.sy, (c.ay - 1) * c.aoy + 1), c.sz);
        std::vector<float> const p = phaseTerms(c.ax * c.ay);
        size_t const n = size_t(c.sx) * c.sy * c.sz;
        std::vector<float> re(n, 7.0f), im(n, 7.0f);
        quietly([&] {
            do_mergeData(re.data(), im.data(), F.real().data(), F.imag().data(), c.sx, c.sy, c.sz, F.nx, F.ny, F.nz,
                         p.data(), c.ax, c.ay, c.aox, c.aoy, 0, 0);
        });
        expectSum(mirrored(F, p, c.sx, c.sy, c.sz, c.ax, c.ay, c.aox, c.aoy), interleave(re, im), "mergeData3");
    }
    // 1-D: 1500 points (3 blocks along x) in mode 1, 3 x 5 rows and 5 x 3 columns.
    for (OneD const& c : {OneD{1, 500, 3, 1, 4, 1, 2}, OneD{2, 40, 3, 5, 5, 3, 0}, OneD{3, 40, 3, 5, 5, 3, 0},
                          OneD{4, 5, 30, 3, 7, 1, 0}}) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode);
        // Every shift in these cases is 0 or positive, so shx is added as it stands.
        Field const F(c.mode == 4 ? c.sx + 1 : c.sx + c.shx + (c.ax - 1) * c.aox + 1, c.sy + 1, c.sz);
        std::vector<float> const p = phaseTerms(c.ax);
        // Output prefilled with 3 so unwritten points show.
        std::vector<float> out(2 * size_t(c.sx) * c.sy * c.sz, 3.0f);
        quietly([&] {
            do_mergeDataInterleaved1D(out.data(), F.v.data(), c.sx, c.sy, c.sz, F.nx, F.ny, F.nz, p.data(), c.ax,
                                      c.aox, c.shx, c.mode);
        });
        Sum ref = c.mode == 4 ? mirrored(F, p, c.sx, c.sy, c.sz, 1, c.ax, 1, 1)
                              : mirrored(F, p, c.sx, c.sy, c.sz, c.ax, 1, c.aox, 0, c.shx, 0);
        // Here mode 3's output is moved back to x-fastest order to compare with the reference, the
        // inverse of the earlier test's reordering of the reference.
        if (c.mode == 3) {
            // Written y fastest within each z plane.
            std::vector<float> t(out.size());
            for (int z = 0; z < c.sz; ++z)
                for (int y = 0; y < c.sy; ++y)
                    for (int x = 0; x < c.sx; ++x)
                        for (int part = 0; part < 2; ++part)
                            t[2 * size_t(x + c.sx * (y + c.sy * z)) + size_t(part)] =
                                out[2 * (size_t(z) * c.sx * c.sy + size_t(x) * c.sy + size_t(y)) + size_t(part)];
            out = t;
        }
        expectSum(ref, out, "mergeDataInterleaved1D");
    }
    {
        // Three planes and one filter, so only terms 0 to ax + ay - 1 are read.
        int const sx = 20, sy = 24, sz = 3, ax = 3, aox = 2, ay = 4, aoy = 3;
        Field const F(sx + 1, sy + 2, sz);
        std::vector<float> const p = phaseTerms(ax + ay);
        std::vector<float> out(2 * size_t(sx) * sy * sz, 5.0f);
        quietly([&] {
            do_mergeDataMultipleSeparable(out.data(), F.v.data(), sx, sy, sz, F.nx, F.ny, F.nz, p.data(), ax, aox, ay,
                                          aoy, 1, 0, 0);
        });
        Sum const ref = reference(sx, sy, sz, [&](int x, int y, int z, auto add) {
            for (int j = 0; j < ay; ++j)
                for (int i = 0; i < ax; ++i)
                    add(F.at(std::abs(x - i * aox), std::abs(y - j * aoy), z), term(p, i) * term(p, ax + j));
        });
        expectSum(ref, out, "separable");
    }
}

// Each of the three extents is zero in turn; every launcher and every 1-D mode must return without
// touching the two-float output, setting no pending CUDA error and, through the fixture,
// allocating nothing.
TEST_F(MergeLaunchers, AnEmptyOutputLaunchesNothing)
{
    Field const F(8, 8, 2);
    std::vector<float> const p = phaseTerms(4);
    float none[2] = {4.0f, 4.0f};
    struct Extent {
        int x, y, z;
    };
    for (Extent const& ex : {Extent{0, 8, 2}, Extent{8, 0, 2}, Extent{8, 8, 0}}) {
        int const e[3] = {ex.x, ex.y, ex.z};
        qvtest::Capture quiet;
        do_mergeDataInterleaved(none, F.v.data(), e[0], e[1], e[2], 8, 8, 2, p.data(), 2, 2, 1, 1, 0, 0);
        do_mergeData(none, none, F.real().data(), F.imag().data(), e[0], e[1], e[2], 8, 8, 2, p.data(), 2, 2, 1, 1, 0,
                     0);
        for (int mode = 1; mode <= 4; ++mode)
            do_mergeDataInterleaved1D(none, F.v.data(), e[0], e[1], e[2], 8, 8, 2, p.data(), 2, 1, 0, mode);
        // The separable merge is given one filter, so only the zero extent can stop it.
        do_mergeDataMultipleSeparable(none, F.v.data(), e[0], e[1], e[2], 8, 8, 2, p.data(), 2, 1, 2, 1, 1, 0, 0);
        quiet.stop();
        EXPECT_EQ(cudaSuccess, cudaGetLastError());
        EXPECT_EQ(4.0f, none[0]);
    }
}

// A refused call: the launcher, and the condition it reports.
struct Refusal {
    // The name only labels the trace.
    const char* name;
    // The call is wrapped so the table can hold launches with different arguments.
    std::function<void()> run;
    // The location the report must carry; all checks of one launcher share it.
    int line;
    // The exact condition text the launcher's check reports.
    const char* condition;
};

// One buffer serves as output, field and phase terms for every call, since each call must be
// refused before anything is allocated or printed.
TEST_F(MergeLaunchers, RefuseCallsTheKernelsCannotServeBeforeAllocating)
{
    std::vector<float> buf(1 << 16);
    float* o = buf.data();
    float const* d = buf.data();
    // Each builder captures the pointers by value and returns a thunk, so a table entry stores a
    // complete call to run later.
    auto inter = [=](int sx, int sy, int sz, int nx, int ny, int nz, int ax, int ay, int aox, int aoy) {
        return [=] { do_mergeDataInterleaved(o, d, sx, sy, sz, nx, ny, nz, d, ax, ay, aox, aoy, 0, 0); };
    };
    auto split = [=](int sx, int sy, int sz, int nx, int ny, int nz, int ax, int ay, int aox, int aoy) {
        return [=] { do_mergeData(o, o, d, d, sx, sy, sz, nx, ny, nz, d, ax, ay, aox, aoy, 0, 0); };
    };
    auto oneD = [=](int sx, int sy, int sz, int nx, int ny, int nz, int ax, int aox, int shx, int mode) {
        return [=] { do_mergeDataInterleaved1D(o, d, sx, sy, sz, nx, ny, nz, d, ax, aox, shx, mode); };
    };
    auto sep = [=](int sx, int sy, int sz, int nx, int ny, int nz, int ax, int aox, int ay, int aoy, int nb) {
        return [=] { do_mergeDataMultipleSeparable(o, d, sx, sy, sz, nx, ny, nz, d, ax, aox, ay, aoy, nb, 0, 0); };
    };
    // Worked limits: ax = 21, ay = 20 gives 37 * 36 = 1332 > 1296 = 36 * 36; 2 x 66 gives 18 * 82
    // = 1476; a field 9 wide is short of 8 + 2 * 1 = 10; 65536 * 65536 = 2^32 exceeds 2147483647,
    // in the output, in the field and in sz * aox * aoy.
    std::vector<Refusal> const table = {
        {"tile beyond 20 x 20", inter(8, 8, 1, 40, 40, 1, 21, 20, 1, 1), 1361,
         "(ax + 16) * (ay + 16) <= 1296 (the shared tile holds arrays of at most 20 x 20 elements)"},
        {"tile of 2 x 66", inter(8, 8, 1, 40, 80, 1, 2, 66, 1, 1), 1361,
         "(ax + 16) * (ay + 16) <= 1296 (the shared tile holds arrays of at most 20 x 20 elements)"},
        {"field too narrow", inter(8, 8, 1, 9, 10, 1, 3, 3, 1, 1), 1361, "nx >= sx + (ax - 1) * aox"},
        {"field too short", inter(8, 8, 1, 12, 11, 1, 3, 3, 2, 2), 1361, "ny >= sy + (ay - 1) * aoy"},
        {"field too thin", inter(8, 8, 3, 10, 10, 2, 3, 3, 1, 1), 1361, "nz >= sz"},
        {"zero pitch", inter(8, 8, 1, 10, 10, 1, 3, 3, 0, 1), 1361, "aox > 0 && aoy > 0"},
        {"negative pitch", inter(8, 8, 1, 10, 10, 1, 3, 3, 1, -1), 1361, "aox > 0 && aoy > 0"},
        {"negative count", inter(8, 8, 1, 10, 10, 1, -1, 3, 1, 1), 1361, "ax >= 0 && ay >= 0"},
        {"negative size", inter(8, -8, 1, 10, 10, 1, 1, 1, 1, 1), 1361,
         "sx >= 0 && sy >= 0 && sz >= 0 && nx >= 0 && ny >= 0 && nz >= 0"},
        {"output beyond int", inter(65536, 65536, 1, 65536, 65536, 1, 1, 1, 1, 1), 1361, "sx*sy*sz <= 2147483647"},
        {"field beyond int", inter(1, 1, 1, 65536, 65536, 2, 1, 1, 1, 1), 1361, "nx*ny*nz <= 2147483647"},
        {"sub-lattices beyond int", inter(1, 1, 1, 1, 1, 1, 1, 1, 65536, 65536), 1361, "sz*aox*aoy <= 2147483647"},
        {"mergeData3 with 12 columns", split(8, 8, 1, 20, 20, 1, 12, 1, 1, 1), 1227,
         "ax <= 11 && ay <= 33 (the shared tile of mergeData3)"},
        {"mergeData3 with 34 rows", split(8, 8, 1, 40, 40, 1, 1, 34, 1, 1), 1227,
         "ax <= 11 && ay <= 33 (the shared tile of mergeData3)"},
        {"mergeData3 field narrower than the output", split(8, 8, 1, 7, 8, 1, 2, 2, 1, 1), 1227,
         "nx > max(sx - 1, (ax - 1) * aox)"},
        {"mergeData3 field shorter than the pitch", split(8, 8, 1, 8, 8, 1, 2, 3, 1, 4), 1227,
         "ny > max(sy - 1, (ay - 1) * aoy)"},
        {"mergeData3 zero pitch", split(8, 8, 1, 8, 8, 1, 2, 3, 0, 4), 1227, "aox > 0 && aoy > 0"},
        {"mode 0", oneD(8, 2, 1, 8, 2, 1, 1, 1, 0, 0), 1521, "mode >= 1 && mode <= 4"},
        {"mode 5", oneD(8, 2, 1, 8, 2, 1, 1, 1, 0, 5), 1521, "mode >= 1 && mode <= 4"},
        {"mode 1 shift beyond the field", oneD(8, 2, 1, 8, 2, 1, 2, 1, -1, 1), 1521, "|x - shx - i| < nx"},
        {"mode 1 rows beyond the field", oneD(8, 3, 1, 9, 2, 1, 2, 1, 0, 1), 1521, "sy <= ny && sz <= nz"},
        {"mode 2 row beyond 1024", oneD(8, 2, 1, 1025, 2, 1, 2, 1, 0, 2), 1521,
         "nx <= 1024 (the shared row of mergeDataInterleaved1D_2x)"},
        {"mode 2 pitch beyond the row", oneD(8, 2, 1, 8, 2, 1, 3, 4, 0, 2), 1521, "nx > max(sx - 1, (ax - 1) * aox)"},
        {"mode 3 row beyond 128", oneD(8, 2, 1, 129, 2, 1, 2, 1, 0, 3), 1521,
         "nx <= 128 (the shared row of mergeDataInterleaved1D_2xTransposed)"},
        {"mode 3 planes beyond the field", oneD(8, 2, 2, 9, 2, 1, 2, 1, 0, 3), 1521, "sy <= ny && sz <= nz"},
        {"mode 4 column beyond 128", oneD(2, 129, 1, 2, 129, 1, 2, 1, 0, 4), 1521,
         "sy <= 128 (the shared column of the column kernels)"},
        {"mode 4 more elements than rows", oneD(2, 5, 1, 2, 5, 1, 6, 1, 0, 4), 1521, "(ay - 1) * aoy < sy"},
        {"mode 4 columns beyond the field", oneD(3, 5, 1, 2, 5, 1, 2, 1, 0, 4), 1521,
         "sx <= nx && sy <= ny && sz <= nz"},
        {"1-D zero pitch", oneD(8, 2, 1, 8, 2, 1, 1, 0, 0, 2), 1521, "aox > 0"},
        {"1-D negative count", oneD(8, 2, 1, 8, 2, 1, -1, 1, 0, 2), 1521, "ax >= 0"},
        {"separable negative terms", sep(8, 8, 1, 9, 9, 1, 2, 1, 2, 1, -1), 1654, "nbFilters >= 0"},
        {"separable y pitch beyond the column", sep(8, 8, 1, 9, 9, 1, 2, 1, 3, 4, 1), 1654, "(ay - 1) * aoy < sy"},
        {"separable output taller than the field", sep(8, 9, 1, 9, 8, 1, 2, 1, 2, 1, 1), 1654,
         "sx <= nx && sy <= ny && sz <= nz"},
        {"separable zero y pitch", sep(8, 8, 1, 9, 9, 1, 2, 1, 2, 0, 1), 1654, "aox > 0 && aoy > 0"},
        {"separable x pitch beyond the row", sep(8, 8, 1, 9, 9, 1, 3, 5, 2, 1, 1), 1654,
         "nx > max(sx - 1, (ax - 1) * aox)"},
    };
    // Each entry must throw AssertionFailure with its condition, location and file; returning
    // normally is itself a failure.
    for (Refusal const& r : table) {
        SCOPED_TRACE(r.name);
        qvtest::Capture cap;
        try {
            r.run();
            ADD_FAILURE() << "not refused";
        } catch (qvtest::AssertionFailure const& e) {
            EXPECT_EQ(r.condition, e.condition);
            EXPECT_EQ(r.line, e.line);
            EXPECT_EQ(kUnit, e.file);
        }
        cap.stop();
        // Refused before anything is printed or allocated.
        EXPECT_EQ("", cap.out());
        EXPECT_EQ(0u, qvcuda::liveAllocations());
    }
}

}  // namespace

namespace {

// One failing step of a launcher: the operation whose nth call fails and what
// the handler receives there.
struct Step {
    // The CUDA operation on which a fault is injected.
    const char* op;
    // Which call of that operation fails, counted from 1 within one run of the launcher.
    int nth;
    // The location the report must carry.
    int line;
    // How the failure reaches the handler: a wrapped call reports the call text, a pending error
    // reports the error string alone after printing a labelled line to stderr, and a kit check
    // reports in the cutilCheckMsg format.
    enum Kind { Call, Pending, KitCheck } kind;
    const char* text;  // the call text (Call) or the label (Pending, KitCheck)
};

// One launcher with the same arguments for every step, and the ordered steps at which it can fail.
struct LauncherSteps {
    const char* name;
    std::function<void()> run;
    std::vector<Step> steps;
};

std::string expectedCondition(Step const& st, cudaError_t err)
{
    std::string const e = cudaGetErrorString(err);
    switch (st.kind) {
    case Step::Call: return std::string("Cuda error when calling ") + st.text + ": " + e;
    case Step::Pending: return e;
    case Step::KitCheck: break;
    }
    return std::string(kUnit) + "(" + std::to_string(st.line) + ") : cutilCheckMsg() CUTIL CUDA error : " + st.text +
           " : " + e + ".";
}

TEST_F(MergeLaunchers, EveryFailingStepIsReportedAndLeavesNoDeviceMemory)
{
    // In a plug-in the kit's checks report to the handler instead of ending the process.
    CudaInterface::setFailuresToHandler(true);
    Field const F(20, 20, 2);
    std::vector<float> const p = phaseTerms(16);
    std::vector<float> out(2 * 16 * 16 * 2), re(16 * 16 * 2), im(re.size());
    std::vector<float> const fr = F.real(), fi = F.imag();
    auto call = [](const char* op, int nth, int line, const char* text) {
        return Step{op, nth, line, Step::Call, text};
    };
    // Steps follow each launcher's order: allocations, copies to the device, the kernel launch,
    // copies back, then frees; the separable merge copies its inputs before its last two
    // allocations and fails on its third launch.
    std::vector<LauncherSteps> const table = {
        {"do_mergeData",
         [&] {
             do_mergeData(re.data(), im.data(), fr.data(), fi.data(), 16, 16, 2, 20, 20, 2, p.data(), 2, 2, 1, 2, 0, 0);
         },
         {call("cudaMalloc", 1, 1245, "cudaMalloc((void**)&d_arrayr, ndatasize)"),
          call("cudaMalloc", 2, 1246, "cudaMalloc((void**)&d_arrayi, ndatasize)"),
          call("cudaMalloc", 3, 1247, "cudaMalloc((void**)&d_farrayr, datasize)"),
          call("cudaMalloc", 4, 1248, "cudaMalloc((void**)&d_farrayi, datasize)"),
          call("cudaMalloc", 5, 1249, "cudaMalloc((void**)&d_phaseTerms, ax*ay*2*sizeof(float))"),
          call("cudaMemcpy", 1, 1251, "cudaMemcpy( d_arrayr, dataFR, ndatasize, cudaMemcpyHostToDevice )"),
          call("cudaMemcpy", 2, 1252, "cudaMemcpy( d_arrayi, dataFI, ndatasize, cudaMemcpyHostToDevice )"),
          call("cudaMemcpy", 3, 1253,
               "cudaMemcpy( d_phaseTerms, phaseTerms, sizeof(float)*ax*ay*2, cudaMemcpyHostToDevice )"),
          {"cudaLaunch", 1, 1278, Step::KitCheck, "Kernel execution failed"},
          call("cudaMemcpy", 4, 1319, "cudaMemcpy( rR, d_farrayr, datasize, cudaMemcpyDeviceToHost )"),
          call("cudaMemcpy", 5, 1320, "cudaMemcpy( rI, d_farrayi, datasize, cudaMemcpyDeviceToHost )"),
          call("cudaFree", 1, 1322, "cudaFree(d_arrayr)"),
          call("cudaFree", 2, 1323, "cudaFree(d_arrayi)"),
          call("cudaFree", 3, 1324, "cudaFree(d_farrayr)"),
          call("cudaFree", 4, 1325, "cudaFree(d_farrayi)"),
          call("cudaFree", 5, 1326, "cudaFree(d_phaseTerms)")}},
        {"do_mergeDataInterleaved",
         [&] { do_mergeDataInterleaved(out.data(), F.v.data(), 16, 16, 2, 20, 20, 2, p.data(), 4, 4, 1, 1, 0, 0); },
         {call("cudaMalloc", 1, 1368, "cudaMalloc((void**)&d_arrayr, ndatasize)"),
          call("cudaMalloc", 2, 1369, "cudaMalloc((void**)&d_farrayr, datasize)"),
          call("cudaMalloc", 3, 1370, "cudaMalloc((void**)&d_phaseTerms, phaseterms_size )"),
          call("cudaMemcpy", 1, 1372, "cudaMemcpy( d_arrayr, dataFR, ndatasize, cudaMemcpyHostToDevice )"),
          call("cudaMemcpy", 2, 1373,
               "cudaMemcpy( d_phaseTerms, phaseTerms, phaseterms_size, cudaMemcpyHostToDevice )"),
          {"cudaLaunch", 1, 1437, Step::KitCheck, "Kernel execution failed"},
          call("cudaMemcpy", 3, 1488, "cudaMemcpy( rR, d_farrayr, datasize, cudaMemcpyDeviceToHost )"),
          call("cudaFree", 1, 1490, "cudaFree(d_arrayr)"),
          call("cudaFree", 2, 1491, "cudaFree(d_farrayr)"),
          call("cudaFree", 3, 1492, "cudaFree(d_phaseTerms)")}},
        {"do_mergeDataInterleaved1D",
         [&] { do_mergeDataInterleaved1D(out.data(), F.v.data(), 16, 16, 2, 20, 20, 2, p.data(), 3, 2, 0, 2); },
         {call("cudaMalloc", 1, 1527, "cudaMalloc((void**)&d_arrayr, ndatasize)"),
          call("cudaMalloc", 2, 1528, "cudaMalloc((void**)&d_farrayr, datasize)"),
          call("cudaMalloc", 3, 1529, "cudaMalloc((void**)&d_phaseTerms, ax*2*sizeof(float))"),
          call("cudaMemcpy", 1, 1531, "cudaMemcpy( d_arrayr, dataFR, ndatasize, cudaMemcpyHostToDevice )"),
          call("cudaMemcpy", 2, 1532,
               "cudaMemcpy( d_phaseTerms, phaseTerms, sizeof(float)*ax*2, cudaMemcpyHostToDevice )"),
          {"cudaLaunch", 1, 1626, Step::Pending, "B"},
          call("cudaMemcpy", 3, 1621, "cudaMemcpy( rR, d_farrayr, datasize, cudaMemcpyDeviceToHost )"),
          call("cudaFree", 1, 1623, "cudaFree(d_arrayr)"),
          call("cudaFree", 2, 1624, "cudaFree(d_farrayr)"),
          call("cudaFree", 3, 1625, "cudaFree(d_phaseTerms)")}},
        {"do_mergeDataMultipleSeparable",
         [&] {
             do_mergeDataMultipleSeparable(out.data(), F.v.data(), 16, 16, 2, 20, 20, 2, p.data(), 2, 2, 3, 1, 2, 0, 0);
         },
         {call("cudaMalloc", 1, 1666, "cudaMalloc((void**)&d_arrayr, ndatasize)"),
          call("cudaMalloc", 2, 1667, "cudaMalloc((void**)&d_phaseTerms, phasesize)"),
          call("cudaMemcpy", 1, 1669, "cudaMemcpy( d_arrayr, dataFR, ndatasize, cudaMemcpyHostToDevice )"),
          call("cudaMemcpy", 2, 1670, "cudaMemcpy( d_phaseTerms, phaseTerms, phasesize, cudaMemcpyHostToDevice )"),
          call("cudaMalloc", 3, 1672, "cudaMalloc((void**)&d_farrayr, idatasize)"),
          call("cudaMalloc", 4, 1673, "cudaMalloc((void**)&d_result, datasize)"),
          call("cudaMemset", 1, 1687, "cudaMemset(d_result, 0, datasize)"),
          {"cudaLaunch", 3, 1742, Step::Pending, "B"},
          call("cudaMemcpy", 3, 1735, "cudaMemcpy( rR, d_result, datasize, cudaMemcpyDeviceToHost )"),
          call("cudaFree", 1, 1737, "cudaFree(d_arrayr)"),
          call("cudaFree", 2, 1738, "cudaFree(d_farrayr)"),
          call("cudaFree", 3, 1739, "cudaFree(d_phaseTerms)"),
          call("cudaFree", 4, 1740, "cudaFree(d_result)")}},
    };
    // One error code is injected at every step, so each expected condition differs only in its
    // wording.
    cudaError_t const err = cudaErrorLaunchFailure;
    for (LauncherSteps const& l : table)
        for (Step const& st : l.steps) {
            SCOPED_TRACE(std::string(l.name) + " " + st.op + " #" + std::to_string(st.nth));
            // Faults are cleared first so exactly one step fails per run.
            qvcuda::clearFaults();
            qvcuda::injectFault(st.op, st.nth, err);
            qvtest::Capture cap;
            try {
                l.run();
                ADD_FAILURE() << "no failure";
            } catch (qvtest::AssertionFailure const& e) {
                EXPECT_EQ(expectedCondition(st, err), e.condition);
                EXPECT_EQ(st.line, e.line);
                EXPECT_EQ(kUnit, e.file);
            }
            cap.stop();
            // Only a pending error also prints a labelled line; calls and kit checks are not
            // checked on stderr.
            if (st.kind == Step::Pending) {
                EXPECT_EQ(std::string("Cuda error: B in file '") + kUnit + "' in line " + std::to_string(st.line) +
                              " : " + cudaGetErrorString(err) + ".\n",
                          cap.err());
            }
            // Every failing step, including a failing free, must leave no live device allocation.
            EXPECT_EQ(0u, qvcuda::liveAllocations());
            // Faults and any pending error are cleared so the next step starts from a clean device
            // state.
            qvcuda::clearFaults();
            (void)cudaGetLastError();
        }
}

// A merge whose barrier finds no stack for a fiber (as under a cap on the
// process's address space) is refused with the launcher's own check of the
// launch, frees what it allocated, and the next call computes.
TEST_F(MergeLaunchers, AMergeWhoseFibersFindNoStackIsRefusedAndTheNextComputes)
{
    // Failures go to the handler, which throws, so the test can catch the refusal.
    CudaInterface::setFailuresToHandler(true);
    Field const F(18 + 3 * 2, 17 + 2 * 3, 2);
    std::vector<float> const p = phaseTerms(4 * 3);
    std::vector<float> out(2 * 18 * 17 * 2, 99.0f);
    auto merge = [&] {
        do_mergeDataInterleaved(out.data(), F.v.data(), 18, 17, 2, F.nx, F.ny, F.nz, p.data(), 4, 3, 2, 3, 0, 0);
    };
    // The first fiber stack request fails with cudaErrorLaunchOutOfResources, whose error string
    // ends the expected condition below.
    qvcuda::injectFault("fiberStack", 1, cudaErrorLaunchOutOfResources);
    qvtest::Capture cap;
    try {
        merge();
        ADD_FAILURE() << "not refused";
    } catch (qvtest::AssertionFailure const& e) {
        // The launch check of the interleaved merge reports it in the kit's format, the same as an
        // injected launch failure.
        EXPECT_EQ(std::string(kUnit) +
                      "(1437) : cutilCheckMsg() CUTIL CUDA error : Kernel execution failed : too many resources "
                      "requested for launch.",
                  e.condition);
    }
    cap.stop();
    EXPECT_EQ(0u, qvcuda::liveAllocations());
    // The refusal must leave no pending error, or the next call's entry check would report it.
    EXPECT_EQ(cudaSuccess, cudaGetLastError());
    qvtest::Capture again;
    // The fault fired only once, so this call must compute the full forward sum into out.
    merge();
    again.stop();
    expectSum(forward(F, p, 18, 17, 2, 4, 3, 2, 3), out, "mergeData5Interleaved");
}

TEST_F(MergeLaunchers, PendingErrorsAreReportedWithTheLaunchersLabels)
{
    Field const F(20, 20, 1);
    std::vector<float> const p = phaseTerms(4);
    std::vector<float> out(2 * 16 * 16), re(16 * 16), im(re.size());
    std::vector<float> const fr = F.real(), fi = F.imag();
    // The label printed for a pending error and the location where the launcher's entry check
    // finds it.
    struct Entry {
        const char* label;
        int line;
        std::function<void()> run;
    };
    // do_mergeData prints its own name; the other three launchers print the label A, each at its
    // entry check's location, the same one its refusals carry.
    Entry const entries[] = {
        {"do_mergeData", 1227,
         [&] {
             do_mergeData(re.data(), im.data(), fr.data(), fi.data(), 16, 16, 1, 20, 20, 1, p.data(), 2, 2, 1, 1, 0, 0);
         }},
        {"A", 1361,
         [&] { do_mergeDataInterleaved(out.data(), F.v.data(), 16, 16, 1, 20, 20, 1, p.data(), 2, 2, 1, 1, 0, 0); }},
        {"A", 1521,
         [&] { do_mergeDataInterleaved1D(out.data(), F.v.data(), 16, 16, 1, 20, 20, 1, p.data(), 2, 1, 0, 1); }},
        {"A", 1654,
         [&] {
             do_mergeDataMultipleSeparable(out.data(), F.v.data(), 16, 16, 1, 20, 20, 1, p.data(), 1, 1, 1, 1, 1, 0, 0);
         }},
    };
    for (Entry const& en : entries) {
        void* ptr = nullptr;
        // A direct cudaMalloc consumes the injected fault, leaving cudaErrorMemoryAllocation
        // pending before the launcher runs.
        qvcuda::injectFault("cudaMalloc", 1, cudaErrorMemoryAllocation);
        ASSERT_EQ(cudaErrorMemoryAllocation, cudaMalloc(&ptr, 4));
        qvtest::Capture cap;
        try {
            en.run();
            ADD_FAILURE() << en.line;
        } catch (qvtest::AssertionFailure const& e) {
            // The condition is the error string alone, as for a Pending step.
            EXPECT_EQ(cudaGetErrorString(cudaErrorMemoryAllocation), e.condition);
            EXPECT_EQ(en.line, e.line);
        }
        cap.stop();
        // stderr carries the label, this file, the location and the error string.
        EXPECT_EQ(std::string("Cuda error: ") + en.label + " in file '" + kUnit + "' in line " +
                      std::to_string(en.line) + " : " + cudaGetErrorString(cudaErrorMemoryAllocation) + ".\n",
                  cap.err());
        // The pending error is reported before any allocation, so nothing stays live.
        EXPECT_EQ(0u, qvcuda::liveAllocations());
    }
}

}  // namespace
