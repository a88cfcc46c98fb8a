#include <gtest/gtest.h>

#include <complex>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "FastNearfield/RectangularPiston.h"
#include "PistonReference.h"

namespace {

using namespace pistonref;

static_assert(!std::is_copy_constructible<RectangularPiston>::value, "the rule binding must not be copied");
static_assert(!std::is_copy_assignable<RectangularPiston>::value, "the rule binding must not be copied");

class RectangularPistonPoints : public ::testing::TestWithParam<FieldPoint> {};

TEST_P(RectangularPistonPoints, MatchesSurfaceIntegral)
{
    FieldPoint const p = GetParam();
    RectangularPiston piston(kL, kS, kK);
    float out[2];
    quietly([&] { piston.compute(out, pointGrid(p.x, p.y, p.z)); });
    std::complex<double> const ref = pressure(kL, kS, kK, p.x, p.y, p.z);
    // The result is single precision; the computation double.
    EXPECT_LT(std::abs(std::complex<double>(out[0], out[1]) - ref), 2e-7 * std::abs(ref)) << ref;
}

// A rule with end nodes (Gauss-Lobatto): above an edge line an interval that
// ends at 0 puts a zero distance into the integrand, which takes its limit.
TEST_P(RectangularPistonPoints, RulesWithEndNodesMatchSurfaceIntegral)
{
    FieldPoint const p = GetParam();
    std::vector<double> pairs = pairsOf(gaussLobatto(30));
    RectangularPiston piston(kL, kS, kK);
    piston.gl.setData(30, pairs.data());
    float out[2];
    quietly([&] { piston.compute(out, pointGrid(p.x, p.y, p.z)); });
    std::complex<double> const ref = pressure(kL, kS, kK, p.x, p.y, p.z);
    EXPECT_LT(std::abs(std::complex<double>(out[0], out[1]) - ref), 2e-7 * std::abs(ref)) << ref;
}

// In the face plane z = 0 a rule with end nodes puts a node on the foot of
// a point above an edge's line, where that edge's integrand is infinite and
// its offset, its factor in the sum, 0: the table of corners and edges gives
// the polar surface integral, and a plate of zero width 0.
TEST(RectangularPistonTest, FacePlaneEdgesAndCornersWithEndNodes)
{
    std::vector<double> pairs = pairsOf(gaussLobatto(64));
    expectFacePlaneTable("RectangularPiston", 1e-6, [&](double s, Grid3DR<double> const& g) {
        RectangularPiston piston(kL, s, kK);
        piston.gl.setData(64, pairs.data());
        std::vector<float> out(2 * g.nbPositions());
        quietly([&] { piston.compute(out.data(), g); });
        return complexField(out);
    });
}

// The integrand at a zero distance alone: its limit -jk e^(-jkz) / (2z).
TEST(RectangularPistonTest, AtAZeroDistanceTheIntegrandIsItsLimit)
{
    for (double z : {0.3, 1.7}) {
        RectangularPiston::FirstIntegral I(kK, z);
        std::complex<double> const limit =
            std::complex<double>(0.0, -kK / (2.0 * z)) * std::exp(std::complex<double>(0.0, -kK * z));
        EXPECT_LT(std::abs(I.set(0.0)(0.0) - limit), 1e-14 * std::abs(limit)) << z;
    }
}

// Beside a zero distance, where the root of d + z^2 rounds to |z|, the
// integrand is its limit too: one node at a time and many at once.
TEST(RectangularPistonTest, BesideAZeroDistanceTheIntegrandIsItsLimit)
{
    expectLimitBesideZero<double>("FirstIntegral", [](double sl, double k, double z) {
        RectangularPiston::FirstIntegral I(k, z);
        return I.set(sl)(0.0);
    });
    expectLimitBesideZero<double>("FirstIntegral::values", [](double sl, double k, double z) {
        RectangularPiston::FirstIntegral I(k, z);
        double const t[3] = {0.5 * z, 0.0, z};
        double re[3], im[3];
        I.set(sl).values(t, 3, re, im);
        return std::complex<double>(re[1], im[1]);
    });
}

INSTANTIATE_TEST_SUITE_P(Points, RectangularPistonPoints, ::testing::ValuesIn(fieldPoints()),
                         [](::testing::TestParamInfo<FieldPoint> const& i) { return std::string(i.param.name); });

TEST(RectangularPistonTest, MirroredPointsGiveIdenticalValues)
{
    RectangularPiston piston(kL, kS, kK);
    // x in {-1.2, -0.4, 0.4, 1.2}, y in {-1.8, -0.6, 0.6, 1.8}, two planes.
    Grid3DR<double> const grid = boxGrid(4, 4, 2, -1.2, -1.8, 0.5, 0.8, 1.2, 0.75);
    std::vector<float> out(2 * grid.nbPositions());
    quietly([&] { piston.compute(out.data(), grid); });
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                size_t const i = grid.index(x, y, z);
                for (size_t m : {grid.index(3 - x, y, z), grid.index(x, 3 - y, z), grid.index(3 - x, 3 - y, z)}) {
                    EXPECT_EQ(out[2 * i], out[2 * m]);
                    EXPECT_EQ(out[2 * i + 1], out[2 * m + 1]);
                }
            }
}

TEST(RectangularPistonTest, FirstLineNamesTheComputationAndReturnTypes)
{
    RectangularPiston piston(kL, kS, kK);
    std::vector<float> out(2 * 6);
    std::string const printed = quietly([&] { piston.compute(out.data(), boxGrid(3, 2, 1, 0, 0, 1, 1, 1, 1)); });
    EXPECT_EQ(std::string("CPU: computation data type: ") + typeid(double).name() + " return data type: " +
                  typeid(float).name() + "\n",
              printed);
}

}  // namespace
