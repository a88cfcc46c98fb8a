/*
 * Checks the CPU paths of RectangularPistonCuda2 in double and single precision against the
 * surface-integral reference `pressure`, and also calls the single-precision edge sum directly, as
 * the point-list plug-in does. Further tests cover rules with end nodes, the integrand's limit at
 * and beside a zero distance, mirror and swap symmetries, continuity above a corner, the rule
 * setters, the printed lines, CudaStorage on the CPU paths and the `resort` helper. The helpers
 * `cpuField` and `cpuGridField` switch the piston to the CPU before each compute and leave it
 * there, so a piston passed through them stays in CPU mode afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <type_traits>
#include <vector>

#include "FastNearfield/RectangularPiston2.h"
#include "PistonReference.h"
#include "core/CudaStorage.h"
#include "support/CudaTest.h"

namespace {

using namespace pistonref;

// Each integrator refers to the piston's own rule member (see IntegratorsAreBoundToTheirOwnRules),
// so copying is ruled out at compile time.
static_assert(!std::is_copy_constructible<RectangularPistonCuda2>::value, "the rule bindings must not be copied");
static_assert(!std::is_copy_assignable<RectangularPistonCuda2>::value, "the rule bindings must not be copied");

// The CPU field of one point in the chosen precision.
template <typename T>
std::complex<double> cpuField(RectangularPistonCuda2& piston, double x, double y, double z)
{
    // This is set on every call, so one piston can serve both precisions; the piston is left in
    // CPU mode afterwards.
    piston.setUseCuda(false);
    // A single-point grid yields one interleaved pair: the real part at index 0 and the imaginary
    // part at index 1.
    T out[2];
    quietly([&] { piston.compute(out, pointGrid(x, y, z)); });
    return std::complex<double>(out[0], out[1]);
}

// Returns the interleaved field of the whole grid, with 2 * nbPositions values: the real part at
// even indices and the imaginary part at odd ones.
template <typename T>
std::vector<T> cpuGridField(RectangularPistonCuda2& piston, Grid3DR<double> const& grid)
{
    piston.setUseCuda(false);
    std::vector<T> out(2 * grid.nbPositions());
    quietly([&] { piston.compute(out.data(), grid); });
    return out;
}

// The single-precision edge sum of one point called directly, as the
// point-list plug-in does, with the piston's single-precision CPU rule.
std::complex<double> singlePointSum(RectangularPistonCuda2& piston, FieldPoint const& p)
{
    // a is half of kS and spans x, and b is half of kL and spans y, so the four edge offsets
    // passed below are px - a, px + a, py - b and py + b (the corner test puts the corner at
    // (kS/2, kL/2)).
    float const a = float(kS / 2), b = float(kL / 2), k = float(kK);
    float const px = float(p.x), py = float(p.y), pz = float(p.z);
    // The first integral is built from k and the point's height, just as the edge sum expects.
    RectangularPistonCuda2::FirstIntegral<float> I(k, pz);
    // The float result is widened to double, so it can be compared with the double reference.
    return std::complex<double>(piston.doFastNearfield_Private<float>(I, px - a, px + a, py - b, py + b, k, pz,
                                                                      std::complex<float>(0.f, -0.15915494f)));
}

// ---- Values against the surface-integral reference ----

class RectangularPiston2Points : public ::testing::TestWithParam<FieldPoint> {};

// One piston serves both precisions because cpuField resets the mode each time; double must agree
// to 1e-9 and single to 1e-5, both relative to the reference.
TEST_P(RectangularPiston2Points, CpuPathsMatchSurfaceIntegral)
{
    FieldPoint const p = GetParam();
    RectangularPistonCuda2 piston(kL, kS, kK);
    std::complex<double> const ref = pressure(kL, kS, kK, p.x, p.y, p.z);
    std::complex<double> const d = cpuField<double>(piston, p.x, p.y, p.z);
    std::complex<double> const f = cpuField<float>(piston, p.x, p.y, p.z);
    EXPECT_LT(std::abs(d - ref), 1e-9 * std::abs(ref)) << "double " << d << " vs " << ref;
    EXPECT_LT(std::abs(f - ref), 1e-5 * std::abs(ref)) << "single " << f << " vs " << ref;
}

// The single-precision edge sum called directly, as the point-list plug-in does.
TEST_P(RectangularPiston2Points, SinglePointSumMatchesSurfaceIntegral)
{
    FieldPoint const p = GetParam();
    RectangularPistonCuda2 piston(kL, kS, kK);
    std::complex<double> const v = singlePointSum(piston, p);
    std::complex<double> const ref = pressure(kL, kS, kK, p.x, p.y, p.z);
    EXPECT_LT(std::abs(v - ref), 1e-5 * std::abs(ref)) << v << " vs " << ref;
}

// Each test instance is named after its field point, so point names must be unique valid gtest
// identifiers.
INSTANTIATE_TEST_SUITE_P(Points, RectangularPiston2Points, ::testing::ValuesIn(fieldPoints()),
                         [](::testing::TestParamInfo<FieldPoint> const& i) { return std::string(i.param.name); });

// A rule with end nodes (Gauss-Lobatto) puts its node at -1 onto the 0 that
// splits an edge interval; above an edge line the distance there is 0 and the
// integrand takes its limit. Both CPU precisions and the single-point sum
// match the surface integral (30 points resolve these edge integrals).
TEST_P(RectangularPiston2Points, RulesWithEndNodesMatchSurfaceIntegral)
{
    FieldPoint const p = GetParam();
    // pairsOf gives the interleaved (node, weight) layout that setAbscissasCpu reads, the same
    // layout as the hand-written two-point table below.
    std::vector<double> pairs = pairsOf(gaussLobatto(30));
    RectangularPistonCuda2 piston(kL, kS, kK);
    // The table replaces the CPU rule of both precisions, so both cpuField calls and
    // singlePointSum use the 30-point rule.
    piston.setAbscissasCpu(30, pairs.data());
    std::complex<double> const ref = pressure(kL, kS, kK, p.x, p.y, p.z);
    EXPECT_LT(std::abs(cpuField<double>(piston, p.x, p.y, p.z) - ref), 1e-9 * std::abs(ref));
    EXPECT_LT(std::abs(cpuField<float>(piston, p.x, p.y, p.z) - ref), 1e-5 * std::abs(ref));
    std::complex<double> const v = singlePointSum(piston, p);
    EXPECT_LT(std::abs(v - ref), 1e-5 * std::abs(ref)) << v << " vs " << ref;
}

// The integrand one node at a time, at a zero distance: its limit, the
// derivative of exp(-jk sqrt(z^2 + d)) at d = 0, -jk e^(-jkz) / (2z).
TEST(RectangularPiston2Test, AtAZeroDistanceTheIntegrandIsItsLimit)
{
    // The limit is checked at two heights; a float is allowed 1e-5 relative error, while a double
    // is allowed only 1e-14, since the limit is exact.
    for (double z : {0.3, 1.7}) {
        std::complex<double> const limit =
            std::complex<double>(0.0, -kK / (2.0 * z)) * std::exp(std::complex<double>(0.0, -kK * z));
        RectangularPistonCuda2::FirstIntegral<double> d(kK, z);
        RectangularPistonCuda2::FirstIntegral<float> f{float(kK), float(z)};
        EXPECT_LT(std::abs(d.set(0.0)(0.0) - limit), 1e-14 * std::abs(limit)) << z;
        EXPECT_LT(std::abs(std::complex<double>(f.set(0.0f)(0.0f)) - limit), 1e-5 * std::abs(limit)) << z;
    }
}

// Beside a zero distance, where the root of d + z^2 rounds to |z|, the
// integrand is its limit too: one node at a time and many at once.
TEST(RectangularPiston2Test, BesideAZeroDistanceTheIntegrandIsItsLimit)
{
    // `single` evaluates one node, t = 0; `many` goes through the vectorised `values` with t =
    // {z/2, 0, z} and keeps only the middle result, so both forms are checked at the same node.
    auto single = [](auto sl, auto k, auto z) {
        RectangularPistonCuda2::FirstIntegral<decltype(sl)> I(k, z);
        return std::complex<double>(I.set(sl)(0));
    };
    auto many = [](auto sl, auto k, auto z) {
        typedef decltype(sl) T;
        RectangularPistonCuda2::FirstIntegral<T> I(k, z);
        T const t[3] = {T(0.5) * z, T(0), z};
        T re[3], im[3];
        I.set(sl).values(t, 3, re, im);
        return std::complex<double>(re[1], im[1]);
    };
    // The generic lambdas take their precision from the type of `sl`, so each form is checked in
    // float and in double.
    expectLimitBesideZero<float>("FirstIntegral<float>", single);
    expectLimitBesideZero<double>("FirstIntegral<double>", single);
    expectLimitBesideZero<float>("FirstIntegral<float>::values", many);
    expectLimitBesideZero<double>("FirstIntegral<double>::values", many);
}

// ---- Symmetries and continuity ----

TEST(RectangularPiston2Test, MirroredPointsAgree)
{
    RectangularPistonCuda2 piston(kL, kS, kK);
    // x in {-1.5, -0.5, 0.5, 1.5}, y in {-2.0, -1.0, 0, 1.0, 2.0}, two planes.
    Grid3DR<double> const grid = boxGrid(4, 5, 2, -1.5, -2.0, 0.5, 1.0, 1.0, 0.75);
    // The x positions are -1.5 + i for i = 0..3 and the y positions are -2.0 + j for j = 0..4,
    // both symmetric about 0, so index 3 - x mirrors x and index 4 - y mirrors y.
    std::vector<double> const f = cpuGridField<double>(piston, grid);
    // Peak is the largest magnitude of any real or imaginary part; scaling the absolute tolerance
    // by it keeps near-zero parts from failing a relative test.
    double peak = 0;
    for (double v : f) peak = std::max(peak, std::fabs(v));
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 4; ++x) {
                size_t const i = grid.index(x, y, z);
                // Each point is compared with its mirror in x, in y and in both.
                for (size_t m : {grid.index(3 - x, y, z), grid.index(x, 4 - y, z), grid.index(3 - x, 4 - y, z)}) {
                    EXPECT_NEAR(f[2 * i], f[2 * m], 1e-13 * peak);
                    EXPECT_NEAR(f[2 * i + 1], f[2 * m + 1], 1e-13 * peak);
                }
            }
}

// Swapping the two side lengths while swapping the point's x and y turns the plate a quarter turn,
// so the field must match to 1e-13 relative.
TEST(RectangularPiston2Test, SwappingSidesAndCoordinatesGivesTheSameField)
{
    RectangularPistonCuda2 piston(kL, kS, kK);
    RectangularPistonCuda2 turned(kS, kL, kK);
    for (FieldPoint const& p : fieldPoints()) {
        std::complex<double> const v = cpuField<double>(piston, p.x, p.y, p.z);
        std::complex<double> const w = cpuField<double>(turned, p.y, p.x, p.z);
        EXPECT_LT(std::abs(v - w), 1e-13 * std::abs(v)) << p.name;
    }
}

TEST(RectangularPiston2Test, PointAboveACornerIsContinuousWithItsNeighbours)
{
    RectangularPistonCuda2 piston(kL, kS, kK);
    // Above (a, b) the point lies over two edge lines at once; neighbours 1e-7 away in x and y
    // must stay within 1e-5 of it.
    double const a = kS / 2, b = kL / 2, z = 0.4, h = 1e-7;
    std::complex<double> const corner = cpuField<double>(piston, a, b, z);
    // The corner value is asserted finite first, so the comparisons below do not run against a NaN
    // or an infinity.
    ASSERT_TRUE(std::isfinite(corner.real()) && std::isfinite(corner.imag()));
    for (double dx : {-h, 0.0, h})
        for (double dy : {-h, 0.0, h}) {
            std::complex<double> const v = cpuField<double>(piston, a + dx, b + dy, z);
            EXPECT_LT(std::abs(v - corner), 1e-5 * std::abs(corner)) << dx << " " << dy;
        }
    // The four corners are alike.
    for (double sx : {-1.0, 1.0})
        for (double sy : {-1.0, 1.0})
            EXPECT_LT(std::abs(cpuField<double>(piston, sx * a, sy * b, z) - corner), 1e-13 * std::abs(corner));
}

TEST(RectangularPiston2Test, SingleAndDoublePrecisionAgree)
{
    RectangularPistonCuda2 piston(kL, kS, kK);
    // x runs from -2.1 to 2.1 in steps of 0.7, y from -2.4 to 1.6 in steps of 0.8, and z takes
    // 0.3, 1.2 and 2.1, which covers points over and beside the plate.
    Grid3DR<double> const grid = boxGrid(7, 6, 3, -2.1, -2.4, 0.3, 0.7, 0.8, 0.9);
    std::vector<double> const d = cpuGridField<double>(piston, grid);
    std::vector<float> const f = cpuGridField<float>(piston, grid);
    for (size_t i = 0; i < grid.nbPositions(); ++i) {
        std::complex<double> const vd(d[2 * i], d[2 * i + 1]), vf(f[2 * i], f[2 * i + 1]);
        EXPECT_LT(std::abs(vd - vf), 1e-5 * std::abs(vd)) << i;
    }
}

TEST(RectangularPiston2Test, SplitOutputHoldsTheInterleavedValues)
{
    RectangularPistonCuda2 piston(kL, kS, kK);
    Grid3DR<double> const grid = boxGrid(3, 2, 2, -1.0, 0.5, 0.5, 1.0, 1.0, 1.0);
    std::vector<double> const inter = cpuGridField<double>(piston, grid);
    size_t const n = grid.nbPositions();
    std::vector<double> re(n), im(n);
    // The split-output CPU call prints nothing, unlike compute, which prints the grid line.
    std::string const printed = quietly([&] { piston.computeCPU<double, double>(re.data(), im.data(), grid); });
    EXPECT_EQ("", printed);
    // The comparison is exact, so the split and interleaved paths must compute identical values.
    for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(inter[2 * i], re[i]);
        EXPECT_EQ(inter[2 * i + 1], im[i]);
    }
}

// ---- Rules ----

TEST(RectangularPiston2Test, CpuRuleSettersChangeBothPrecisions)
{
    RectangularPistonCuda2 piston(kL, kS, kK);
    // One setter sets the order of both the double rule gld and the float rule glf.
    piston.setNbAbscissasCpu(2);
    EXPECT_EQ(2, piston.gld.order);
    EXPECT_EQ(2, piston.glf.order);
    std::complex<double> const d2 = cpuField<double>(piston, 0.3, -0.4, 0.5);
    std::complex<double> const f2 = cpuField<float>(piston, 0.3, -0.4, 0.5);

    // The same two-point rule given as a table gives the same field.
    double const g = 1.0 / std::sqrt(3.0);
    // The table is interleaved as {x0, w0, x1, w1}: nodes ±1/√3 with weight 1 form the two-point
    // Gauss-Legendre rule, so it must reproduce the generated order-2 field.
    std::vector<double> table{-g, 1.0, g, 1.0};
    RectangularPistonCuda2 tabled(kL, kS, kK);
    tabled.setAbscissasCpu(2, table.data());
    EXPECT_LT(std::abs(cpuField<double>(tabled, 0.3, -0.4, 0.5) - d2), 1e-14 * std::abs(d2));
    EXPECT_LT(std::abs(cpuField<float>(tabled, 0.3, -0.4, 0.5) - f2), 1e-6 * std::abs(f2));

    // A two-point rule is far from the order-100 value; going back restores it.
    std::complex<double> const ref = pressure(kL, kS, kK, 0.3, -0.4, 0.5);
    // This check ensures the point is sensitive to the rule, so the restore check below proves
    // something.
    EXPECT_GT(std::abs(d2 - ref), 1e-3 * std::abs(ref));
    piston.setNbAbscissasCpu(100);
    EXPECT_LT(std::abs(cpuField<double>(piston, 0.3, -0.4, 0.5) - ref), 1e-9 * std::abs(ref));
}

TEST(RectangularPiston2Test, IntegratorsAreBoundToTheirOwnRules)
{
    RectangularPistonCuda2 piston(kL, kS, kK);
    // The integrators hold the addresses of the piston's own members, and a new piston starts in
    // CUDA mode.
    EXPECT_EQ(&piston.glf, &piston.getIntegrator<float>().gl);
    EXPECT_EQ(&piston.gld, &piston.getIntegrator<double>().gl);
    EXPECT_TRUE(piston.useCuda);
}

// ---- Printed lines ----

TEST(RectangularPiston2Test, CpuPathsPrintTheGridAndThePath)
{
    RectangularPistonCuda2 piston(kL, kS, kK);
    piston.setUseCuda(false);
    Grid3DR<double> const grid = boxGrid(2, 3, 4, 0, 0, 1, 0.1, 0.1, 0.1);
    std::vector<float> f(2 * grid.nbPositions());
    std::vector<double> d(2 * grid.nbPositions());
    // The float path prints the grid dimensions and then "cpu"; the double path prints only the
    // grid line.
    EXPECT_EQ("grid: 2 3 4\ncpu\n", quietly([&] { piston.compute(f.data(), grid); }));
    EXPECT_EQ("grid: 2 3 4\n", quietly([&] { piston.compute(d.data(), grid); }));
}

// ---- CudaStorage on the CPU paths ----

class RectangularPiston2Storage : public CudaHandlerTest {};

TEST_F(RectangularPiston2Storage, CpuPathsWriteTheHostData)
{
    RectangularPistonCuda2 piston(kL, kS, kK);
    Grid3DR<double> const grid = boxGrid(3, 2, 1, -0.5, 0.2, 0.6, 0.5, 0.5, 1.0);
    // cpuGridField leaves useCuda false, so the storage computes below also take the CPU path.
    std::vector<double> const d = cpuGridField<double>(piston, grid);
    std::vector<float> const f = cpuGridField<float>(piston, grid);

    // The host arrays are filled with -1, so any entry left unwritten would fail the exact
    // comparison.
    std::vector<double> hd(d.size(), -1.0);
    CudaLinearStorageAdapter<double> sd(hd.size(), hd.data());
    std::vector<float> hf(f.size(), -1.f);
    CudaLinearStorageAdapter<float> sf(hf.size(), hf.data());
    quietly([&] {
        piston.compute(&sd, grid);
        piston.compute(&sf, grid);
    });
    EXPECT_EQ(d, hd);
    EXPECT_EQ(f, hf);
}

TEST_F(RectangularPiston2Storage, RefusedStorageIsLeftAlone)
{
    RectangularPistonCuda2 piston(kL, kS, kK);
    // A 2 x 2 x 1 grid needs 8 values; the double storage has 8, and the float storage has 6, so
    // it fails the size check.
    Grid3DR<double> const grid(2, 2, 1);
    std::vector<double> hd(8, -1.0);
    CudaLinearStorageAdapter<double> sd(hd.size(), hd.data());
    // Double storage has no GPU path.
    EXPECT_CHECK_FAILS(piston.compute(&sd, grid), "false");
    std::vector<float> short_(6, -1.f);
    CudaLinearStorageAdapter<float> ss(short_.size(), short_.data());
    for (bool gpu : {false, true}) {
        // The size check refuses the short storage in CPU and GPU mode alike.
        piston.setUseCuda(gpu);
        EXPECT_CHECK_FAILS(piston.compute(&ss, grid), "data->getSize() == grid.nbPositions()*2");
    }
    // Every refused call must leave the host data at its fill value.
    for (double v : hd) EXPECT_EQ(-1.0, v);
    for (float v : short_) EXPECT_EQ(-1.f, v);
}

// ---- The buffer helper ----

TEST(RectangularPiston2Test, ResortInterleavesSplitParts)
{
    std::vector<float> v{1, 2, 3, 10, 20, 30};
    // The count 3 is the number of complex values: three real parts followed by three imaginary
    // parts become alternating pairs, in place.
    resort(v.data(), 3);
    EXPECT_EQ((std::vector<float>{1, 10, 2, 20, 3, 30}), v);
}

}  // namespace
