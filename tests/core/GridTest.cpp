/*
 * Checks the regular grid Grid3DR and the point list GridUnstructured. For Grid3DR it covers the
 * index order with x varying fastest, positions under an affine transform against values computed
 * by hand, the homogeneous divide by the transform's (3,3) entry, point counts past 32 bits, and
 * the printed form. For GridUnstructured it checks a position lookup made through the Grid base
 * reference.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "core/Grid3DR.h"
#include "core/GridUnstructured.h"

namespace {

TEST(GridTest, IdentityGridIndexOrder)
{
    Grid3DR<double> g(2, 3, 4);
    EXPECT_EQ(24u, g.nbPositions());
    // Index 23 = ix + 2*(iy + 3*iz) with (1, 2, 3): 1 + 2*(2 + 9) = 23, the last point of the 2 x
    // 3 x 4 grid.
    MVector<double, 3> p = g.getPosition(23);
    EXPECT_EQ(1, p[0]);
    EXPECT_EQ(2, p[1]);
    EXPECT_EQ(3, p[2]);
    EXPECT_EQ(1, g.getDx());
}

TEST(GridTest, PositionsMatchBruteForceAffine)
{
    MMatrix4<double> t;
    double const v[16] = {0.5, 0.1, -0.2, -1, 0.05, 0.25, 0.3, 0.5, -0.1, 0.2, 2, 3, 0, 0, 0, 1};
    t = v;
    Grid3DR<double> g(t, false, 3, 4, 5);
    // The grids built with true and false must give bitwise equal positions for this transform.
    Grid3DR<double> gi(t, true, 3, 4, 5);
    int i = 0;
    for (int iz = 0; iz < 5; ++iz)
        for (int iy = 0; iy < 4; ++iy)
            for (int ix = 0; ix < 3; ++ix, ++i) {
                MVector<double, 3> p = g.getPosition(i);
                MVector<double, 3> q = gi.getPosition(i);
                for (int r = 0; r < 3; ++r) {
                    // Row r of the row-major transform v applied to (ix, iy, iz, 1).
                    double const want = v[4 * r] * ix + v[4 * r + 1] * iy + v[4 * r + 2] * iz + v[4 * r + 3];
                    EXPECT_NEAR(want, p[r], 1e-14);
                    EXPECT_EQ(p[r], q[r]);
                }
            }
    EXPECT_EQ(60, i);
}

TEST(GridTest, ScaledTranslatedAndHomogeneous)
{
    MMatrix4<double> t;
    t.makeScale(0.5, 0.5, 1).translate(-1, 0, 2);
    Grid3DR<double> g(t, false, 4, 4, 1);
    // Index 1 is (1, 0, 0): x = 0.5*1 - 1 = -0.5, and z takes the translation 2.
    MVector<double, 3> p = g.getPosition(1);
    EXPECT_DOUBLE_EQ(-0.5, p[0]);
    EXPECT_DOUBLE_EQ(0, p[1]);
    EXPECT_DOUBLE_EQ(2, p[2]);

    // With w = 2, each coordinate is halved: -0.5 becomes -0.25 and 2 becomes 1, and the inverse
    // transform holds 0.5 at (3,3).
    t(3, 3) = 2;
    Grid3DR<double> h(t, false, 4, 4, 1);
    MVector<double, 3> q = h.getPosition(1);
    EXPECT_DOUBLE_EQ(-0.25, q[0]);
    EXPECT_DOUBLE_EQ(1, q[2]);
    EXPECT_DOUBLE_EQ(0.5, h.getInverseTransform()(3, 3));
}

TEST(GridTest, PointCountIs64Bit)
{
    Grid3DR<double> g(2048, 2048, 1024);
    // 2048 * 2048 * 1024 = 2^32, one more than a 32-bit count can hold; the copy must keep the
    // full count.
    EXPECT_EQ(size_t(1) << 32, g.nbPositions());
    Grid3DR<double> copy(g);
    EXPECT_EQ(size_t(1) << 32, copy.nbPositions());
    // Any zero extent gives zero points.
    EXPECT_EQ(0u, Grid3DR<double>(0, 5, 5).nbPositions());
}

TEST(GridTest, Printing)
{
    std::ostringstream os;
    os << Grid3DR<double>(2, 3, 4);
    EXPECT_EQ("Grid3DR: [2 3 4]1 0 0 0 \n0 1 0 0 \n0 0 1 0 \n0 0 0 1 \n\n", os.str());
}

TEST(GridTest, PointList)
{
    double const c[6] = {1, 2, 3, -4, 5.5, 6};
    // Two points stored as consecutive x, y, z triples, so point 1 is (-4, 5.5, 6).
    GridUnstructured<double> g(2, c);
    EXPECT_EQ(2u, g.nbPositions());
    Grid<double> const& base = g;
    MVector<double, 3> p = base.getPosition(1);
    EXPECT_EQ(-4, p[0]);
    EXPECT_EQ(5.5, p[1]);
    EXPECT_EQ(6, p[2]);
}

}  // namespace
