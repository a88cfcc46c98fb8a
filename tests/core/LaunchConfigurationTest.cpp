// iDivUp and the 2-D launch configuration.
#include <gtest/gtest.h>

#include "core/CudaFunctions.h"
#include "core/cudahelper.h"

namespace {

TEST(LaunchConfiguration, IDivUpRoundsTheTruncatedQuotientUp)
{
    // 33 / 16 truncates to 2 and the remainder adds 1.
    EXPECT_EQ(3, iDivUp(33, 16));
    EXPECT_EQ(2, iDivUp(32, 16));
    EXPECT_EQ(0, iDivUp(0, 16));
    // -1 / 16 truncates to 0 with a non-zero remainder, so the result is 1.
    EXPECT_EQ(1, iDivUp(-1, 16));
    // (2^24 + 1) / 512 is 32768 with remainder 1, giving 32769.
    EXPECT_EQ(32769, iDivUp((1 << 24) + 1, 512));
    // Brute force: the smallest count of b-blocks that covers a > 0.
    for (int a = 1; a < 200; ++a)
        for (int b = 1; b < 40; ++b) {
            int blocks = 0;
            while (blocks * b < a) ++blocks;
            ASSERT_EQ(blocks, iDivUp(a, b)) << a << " " << b;
        }
}

TEST(LaunchConfiguration, WholeRegionFromTheOrigin)
{
    using S = CudaInterface::Size<2>;
    dim3 grid, block;
    bool aligned = true;
    size_t dofs = 99;
    S rmin, rmax;
    // With 16 x 16 blocks, 102 needs 7 blocks and 204 needs 13. The region starts at the origin,
    // so rmin is 0 and rmax equals the size; aligned ends false and dofs 0.
    CudaInterface::getExecutionConfiguration<2>(grid, block, aligned, dofs, rmin, rmax, S(0, 0), S(102, 204));
    EXPECT_EQ(7u, grid.x);
    EXPECT_EQ(13u, grid.y);
    EXPECT_EQ(1u, grid.z);
    EXPECT_EQ(16u, block.x);
    EXPECT_EQ(16u, block.y);
    EXPECT_EQ(1u, block.z);
    EXPECT_FALSE(aligned);
    EXPECT_EQ(0u, dofs);
    EXPECT_EQ(0u, rmin[0]);
    EXPECT_EQ(0u, rmin[1]);
    EXPECT_EQ(102u, rmax[0]);
    EXPECT_EQ(204u, rmax[1]);
}

TEST(LaunchConfiguration, RegionWithAnOffset)
{
    using S = CudaInterface::Size<2>;
    dim3 grid, block;
    bool aligned = true;
    size_t dofs = 0;
    S rmin, rmax;
    // The start 20 falls in the block beginning at 16, so in block coordinates the region is [4,
    // 44). The y range starts on a boundary and fits in one block.
    CudaInterface::getExecutionConfiguration<2>(grid, block, aligned, dofs, rmin, rmax, S(20, 0), S(40, 16));
    EXPECT_EQ(3u, grid.x);  // blocks [16, 32), [32, 48), [48, 64) cover [20, 60)
    EXPECT_EQ(1u, grid.y);
    EXPECT_EQ(4u, rmin[0]);
    EXPECT_EQ(44u, rmax[0]);
    EXPECT_EQ(0u, rmin[1]);
    EXPECT_EQ(16u, rmax[1]);
    EXPECT_FALSE(aligned);

    // The start and size are all multiples of 16, so the region falls exactly on block edges and
    // aligned is set.
    CudaInterface::getExecutionConfiguration<2>(grid, block, aligned, dofs, rmin, rmax, S(32, 16), S(64, 48));
    EXPECT_TRUE(aligned);
}

TEST(LaunchConfiguration, ShortFormAndZeroSize)
{
    dim3 grid, block;
    CudaInterface::getExecutionConfiguration<2>(grid, block, CudaInterface::Size<2>(33, 16));
    EXPECT_EQ(3u, grid.x);
    EXPECT_EQ(1u, grid.y);
    // A zero width gives no blocks in x, while the block shape stays 16.
    CudaInterface::getExecutionConfiguration<2>(grid, block, CudaInterface::Size<2>(0, 16));
    EXPECT_EQ(0u, grid.x);
    EXPECT_EQ(1u, grid.y);
    EXPECT_EQ(16u, block.x);
}

TEST(LaunchConfiguration, SizeArithmetic)
{
    CudaInterface::Size<2> a(3, 4), b(10, 20);
    CudaInterface::Size<2> c = a + b;
    EXPECT_EQ(13u, c[0]);
    EXPECT_EQ(24u, c[1]);
    EXPECT_EQ(0u, CudaInterface::Size<2>()[1]);
    EXPECT_EQ(2, CudaInterface::divup(3, 2));
    EXPECT_EQ(1, CudaInterface::divdown(3, 2));
    // Matches the offset case above: a start of 20 and size 40 with 16-wide blocks needs 3 blocks.
    EXPECT_EQ(3, CudaInterface::numblocks(20, 40, 16));
}

}  // namespace
