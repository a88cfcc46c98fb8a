// The launcher kit's shapes against the current device's limits: the unit's
// own grid where it fits, the same thread indices on a grid that fits
// otherwise (every index once, within the limits), and the refusals before any
// work where no grid of the device holds the launch.
#include <gtest/gtest.h>

#include <cuda_runtime.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "core/Launch.h"
#include "core/LaunchDevice.cuh"
#include "qvcuda/host.h"
#include "qvcuda/portable.h"
#include "support/CudaTest.h"

namespace {

using qvtest::deviceWithGrid;

// Every thread below n marks its index (thread indices are distinct).
__global__ void markIndices(unsigned* marks, unsigned n)
{
    unsigned const i = qvThreadIndex();
    if (i < n) marks[i] = i + 1;
}

class LaunchKit : public CudaHandlerTest {};

// Block b of a launch striding over an axis of n logical blocks, at logical
// block first + b: whether it has another (x; one logical row in y), and the
// logical blocks it visits from there (counted up to 4).
__global__ void strideFrom(int* continues, int* visits, int first, int n)
{
    if (threadIdx.x != 0) return;
    int const b = first + int(blockIdx.x);
    continues[blockIdx.x] = qvStrideContinues(b, 0, n, 1);
    int count = 0;
    for (int i = b; i < n && count < 4; i = qvStrideNext(i, gridDim.x, n)) ++count;
    visits[blockIdx.x] = count;
}

const qvlaunch::GridLaunch<unsigned> kShape = {128, 16, 8, "points", "threads"};

TEST_F(LaunchKit, TheUnitsOwnGridIsKeptWhereTheDeviceTakesIt)
{
    struct Size {
        int sx, sy, sz;
    };
    for (Size s : {Size{17, 5, 3}, Size{1, 1024, 511}, Size{1, 8, 65535}}) {
        dim3 const own = kShape.grid(s.sx, s.sy, s.sz);
        dim3 const g = kShape.launchGrid(s.sx, s.sy, s.sz, 1, "unit");
        EXPECT_EQ(own.x, g.x);
        EXPECT_EQ(own.y, g.y);
        EXPECT_EQ(own.z, g.z);
    }
}

TEST_F(LaunchKit, BeyondTheDeviceTheSameIndicesRunOnAGridThatFits)
{
    struct Case {
        int gx, gy, gz;  // the device's grid
        int sx, sy, sz;  // the launch
    };
    // Too wide in x, too tall in y, over y and z, and the default device with
    // the heating grid of 2 x 1024 x 512 points (ceil(sy sz / 8) = 65536).
    for (Case c : {Case{4, 4, 1, 1000, 1, 1}, Case{8, 8, 1, 3, 40, 50}, Case{3, 2, 4, 1, 100, 30},
                   Case{65535, 65535, 1, 2, 1024, 512}}) {
        qvcuda::installDevices({deviceWithGrid(c.gx, c.gy, c.gz)});
        uint64_t const n = uint64_t(c.sx) * c.sy * c.sz;
        dim3 const g = kShape.launchGrid(c.sx, c.sy, c.sz, 1, "unit");
        EXPECT_LE(g.x, unsigned(c.gx));
        EXPECT_LE(g.y, unsigned(c.gy));
        EXPECT_LE(g.z, unsigned(c.gz));
        uint64_t const blocks = uint64_t(g.x) * g.y * g.z;
        EXPECT_GE(blocks * 128, n);
        EXPECT_LT((blocks - 1) * 128, n + uint64_t(g.x) * 128);  // less than one row of surplus blocks
        unsigned* marks = nullptr;
        ASSERT_EQ(cudaSuccess, cudaMalloc(&marks, n * sizeof(unsigned)));
        ASSERT_EQ(cudaSuccess, cudaMemset(marks, 0, n * sizeof(unsigned)));
        QV_LAUNCH(markIndices, g, kShape.block())(marks, unsigned(n));
        std::vector<unsigned> h(n);
        ASSERT_EQ(cudaSuccess, cudaMemcpy(h.data(), marks, n * sizeof(unsigned), cudaMemcpyDeviceToHost));
        ASSERT_EQ(cudaSuccess, cudaFree(marks));
        size_t marked = 0;
        for (size_t i = 0; i < n; ++i) marked += h[i] == i + 1;
        EXPECT_EQ(n, marked) << c.gx << " " << c.gy << " " << c.gz;
    }
}

TEST_F(LaunchKit, ALaunchNoGridOfTheDeviceHoldsIsRefusedWithTheLimit)
{
    // 4 blocks of 128 threads hold 512 points.
    qvcuda::installDevices({deviceWithGrid(2, 2, 1)});
    EXPECT_EQ(512, kShape.points(2, 16, 16, 1, "unit"));
    EXPECT_CHECK_FAILS(kShape.points(1, 513, 1, 1, "unit"), qvlaunch::kGridLimit);
    // Zero points are no work, and no refusal.
    EXPECT_EQ(0, kShape.points(0, 1000, 1000, 1, "unit"));
    // Blocks of 128 threads on a device of 64.
    qvcuda::installDevices({deviceWithGrid(65535, 65535, 1, 64)});
    EXPECT_CHECK_FAILS(kShape.points(1, 1, 1, 1, "unit"), qvlaunch::kBlockLimit);
    EXPECT_CHECK_FAILS(qvlaunch::fixedLaunch(dim3(1, 1, 1), dim3(16, 16, 1), 1, "unit"), qvlaunch::kBlockLimit);
    EXPECT_CHECK_FAILS(qvlaunch::strideLaunch(dim3(3, 3, 1), dim3(128, 1, 1), 1, "unit"), qvlaunch::kBlockLimit);
}

TEST_F(LaunchKit, AFixedGridIsRefusedBeyondTheDevicesExtents)
{
    qvcuda::installDevices({deviceWithGrid(5, 3, 1)});
    EXPECT_EQ(4u, qvlaunch::fixedLaunch(dim3(4, 3, 1), dim3(16, 16, 1), 1, "unit").x);
    EXPECT_CHECK_FAILS(qvlaunch::fixedLaunch(dim3(6, 1, 1), dim3(16, 16, 1), 1, "unit"), qvlaunch::kGridLimit);
    EXPECT_CHECK_FAILS(qvlaunch::fixedLaunch(dim3(1, 4, 1), dim3(16, 16, 1), 1, "unit"), qvlaunch::kGridLimit);
    EXPECT_FALSE(qvlaunch::hasBlocks(qvlaunch::fixedLaunch(dim3(0, 3, 1), dim3(16, 16, 1), 1, "unit")));
}

TEST_F(LaunchKit, AStridingKernelsGridIsClippedToTheDevice)
{
    qvcuda::installDevices({deviceWithGrid(5, 3, 1)});
    dim3 const g = qvlaunch::strideLaunch(dim3(70000, 2, 1), dim3(512, 1, 1), 1, "unit");
    EXPECT_EQ(5u, g.x);
    EXPECT_EQ(2u, g.y);
    EXPECT_EQ(1u, g.z);
    EXPECT_FALSE(qvlaunch::hasBlocks(qvlaunch::strideLaunch(dim3(0, 2, 1), dim3(512, 1, 1), 1, "unit")));
}

// Striding blocks near the end of an axis of 2^31 - 1 logical blocks: a step
// past the int range ends the walk, instead of wrapping to a negative block
// that would continue it.
TEST_F(LaunchKit, AStrideEndsAtTheLastLogicalBlockOfTheIntRange)
{
    int* d = nullptr;
    ASSERT_EQ(cudaSuccess, cudaMalloc(&d, 8 * sizeof(int)));
    QV_LAUNCH(strideFrom, dim3(4, 1, 1), dim3(32, 1, 1))(d, d + 4, INT_MAX - 6, INT_MAX);
    std::vector<int> h(8, -1);
    ASSERT_EQ(cudaSuccess, cudaMemcpy(h.data(), d, 8 * sizeof(int), cudaMemcpyDeviceToHost));
    ASSERT_EQ(cudaSuccess, cudaFree(d));
    // Blocks at 2^31 - 7 to 2^31 - 4 in steps of 4, the last logical block
    // 2^31 - 2: the first two have one more; the last two step to 2^31 - 1 and
    // past it.
    EXPECT_EQ((std::vector<int>{1, 1, 0, 0, 2, 2, 1, 1}), h);
}

}  // namespace
