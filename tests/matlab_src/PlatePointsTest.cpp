/*
 * Tests the QvPlatePoints plug-in through the MATLAB host: a table of refused calls, printing of
 * the first point, agreement with QvPlateField at the same points, the info output, and which
 * failure is reported first. Every call builds its arguments from `defaults` with `arguments`,
 * replacing chosen indices, and `callPoints` captures standard output and error. The fixture's
 * teardown checks that no host arrays, blocks or device allocations outlive a test.
 */
#include <gtest/gtest.h>

#include <complex>
#include <string>
#include <vector>

#include "MexHost.h"
#include "PluginTestSupport.h"

namespace {

using mexhost::Array;
using namespace qvtest;
using C = std::complex<double>;
using PlatePoints = qvtest::PluginTest;

// The plug-in is loaded on first use and stays loaded; nlhs is the number of outputs asked for.
Outcome callPoints(int nlhs, Arguments const& args) { return qvtest::call(plugin("QvPlatePoints"), nlhs, args); }

// Five points around a piston with l = 1 (y) and s = 2 (x), k = 3: on the
// axis, over an edge, beyond a corner, off to the side, and far.
const std::vector<double> pointList = {0.0, 0.0, 0.5,  1.0, 0.2, 0.4,  -1.3, 0.8, 1.1,
                                       0.3, -2.0, 0.7, 0.5, 0.5, 20.0};

// Arguments in order: the 3 x 5 point list, an unread string, l, s, k, the mode and the rule
// order; a call takes the first n of them, and any argument beyond these seven is a scalar 0.
const std::vector<qvtest::Maker> defaults = {
    [] { return mexhost::doubles(pointList, {3, 5}); },
    [] { return mexhost::string("never read"); },
    [] { return mexhost::scalar(1.0); },
    [] { return mexhost::scalar(2.0); },
    [] { return mexhost::scalar(3.0); },
    [] { return mexhost::string("cuda"); },
    [] { return mexhost::scalar(10.0); }};

class PlatePointsErrorTest : public qvtest::PluginTest, public ::testing::WithParamInterface<ErrorRow> {};

TEST_P(PlatePointsErrorTest, RefusesWithTheMessageOfTheFirstFailingCheck)
{
    // Passes only if the call fails without an escaped exception, with exactly the row's message
    // and no results.
    qvtest::expectRefusal(plugin("QvPlatePoints"), defaults, GetParam());
}

Array text(const char* t) { return mexhost::string(t); }

const char* const usage =
    "Must have five or six input arguments: ([list of points], ignored, l, s, k, "
    "['cuda'|'cudadp'|'cpu'|'cpusp'|'cpudp'], [nabscissas])";
const char* const noPoint = "The given grid must have at least one data point";

// Rows with two bad arguments fix the order of the checks: in kEmpty the empty k is reported
// before the empty 2 x 2 points, in ruleOneByThree the rule before the 2 x 1 points, in noPoints
// the empty list before the mode "x", and in cpuspOrderZero the order check comes where "cpu" and
// "cpudp" are refused as not implemented.
INSTANTIATE_TEST_SUITE_P(
    Arguments, PlatePointsErrorTest,
    ::testing::Values(
        ErrorRow{"infoWithOutput", 1, 1, {{0, [] { return text("info"); }}}, usage},
        ErrorRow{"eightArguments", 1, 8, {}, usage}, ErrorRow{"noOutput", 0, 7, {}, "Must have one output arguments"},
        ErrorRow{"complexPoints",
                 1,
                 5,
                 {{0,
                   [] {
                       return mexhost::complexDoubles({1, 2, 3}, {0, 0, 1}, {3, 1});
                   }}},
                 "Input must be real, full, and nonstring"},
        ErrorRow{"sparsePoints",
                 1,
                 5,
                 {{0,
                   [] {
                       return mexhost::sparse(3, 2, {{0, 0, 1.0}, {2, 1, 3.0}});
                   }}},
                 "Input must be real, full, and nonstring"},
        ErrorRow{"kEmpty",
                 1,
                 7,
                 {{4, [] { return mexhost::empty(); }}, {0, [] { return mexhost::empty(2, 2); }}},
                 "k (argument 5) must not be empty."},
        ErrorRow{"ruleOneByThree",
                 1,
                 7,
                 {{6,
                   [] {
                       return mexhost::doubles({1, 2, 3}, {1, 3});
                   }},
                  {0,
                   [] {
                       return mexhost::doubles({1, 2}, {2, 1});
                   }}},
                 "abscissas must be a number or a 2D matrix containing abscissas and weights."},
        ErrorRow{"twoRows",
                 1,
                 5,
                 {{0,
                   [] {
                       return mexhost::doubles({1, 2, 3, 4}, {2, 2});
                   }}},
                 "Points (argument 1) must have dimension of three."},
        ErrorRow{"pointsOfSingles",
                 1,
                 5,
                 {{0,
                   [] {
                       return mexhost::numeric(mxSINGLE_CLASS, {1, 2, 3}, {3, 1});
                   }}},
                 "Argument 1 must be a full double array."},
        ErrorRow{"noPoints", 1, 7, {{0, [] { return mexhost::empty(3, 0); }}, {5, [] { return text("x"); }}}, noPoint},
        ErrorRow{
            "modeCapital", 1, 6, {{5, [] { return text("CUDA"); }}}, "Input 5 must either be 'cuda' or 'cpu[sp,dp]'"},
        ErrorRow{"orderZero",
                 1,
                 7,
                 {{6, [] { return mexhost::scalar(0.0); }}},
                 "The rule order (argument 7) must be at least 1."},
        ErrorRow{"cpu", 1, 6, {{5, [] { return text("cpu"); }}}, "CPU version not implemented, yet."},
        ErrorRow{"cpudp", 1, 7, {{5, [] { return text("cpudp"); }}}, "CPU version not implemented, yet."},
        ErrorRow{"cpuspOrderZero",
                 1,
                 7,
                 {{5, [] { return text("cpusp"); }}, {6, [] { return mexhost::scalar(0.0); }}},
                 "The rule order (argument 7) must be at least 1."}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(PlatePoints, PrintsTheFirstPointAndNothingForAnEmptyList)
{
    // Seven arguments succeed; the printed text begins with the first point (0, 0, 0.5).
    Outcome o = callPoints(1, arguments(defaults, 7, {}));
    ASSERT_FALSE(o.failed()) << o.error();
    EXPECT_EQ(0u, o.out.find("0 0 0.5\n"));
    // One value per point, as a 5 x 1 column.
    EXPECT_EQ((std::vector<mwSize>{5, 1}), mexhost::dims(o.result.results.at(0).get()));

    // An empty 3 x 0 list is refused with nothing printed.
    Outcome empty = callPoints(1, arguments(defaults, 5, {{0, [] { return mexhost::empty(3, 0); }}}));
    EXPECT_EQ(noPoint, empty.error());
    EXPECT_EQ("", empty.out);
}

// The point list gives what QvPlateField gives at the same points, each
// computed as a 1 x 1 x 1 grid whose translation is the point.
TEST_F(PlatePoints, EqualsThePlateFieldAtTheSamePoints)
{
    for (const char* mode : {"cuda", "cudadp"}) {
        Arguments list = arguments(defaults, 7, {});
        list.arrays[5] = text(mode);  // both GPU modes compute in single precision
        Outcome o = callPoints(1, list);
        ASSERT_FALSE(o.failed()) << o.error();
        std::vector<C> v = o.field();
        ASSERT_EQ(5u, v.size());
        for (size_t i = 0; i < 5; ++i) {
            // A column-major 4 x 4 transform with zero spacings and the point in the fourth row,
            // so the single grid point is the point itself; for point 1, t[3] = 1.0, t[7] = 0.2,
            // t[11] = 0.4.
            std::vector<double> t(16, 0.0);
            t[3] = pointList[3 * i];
            t[7] = pointList[3 * i + 1];
            t[11] = pointList[3 * i + 2];
            t[15] = 1.0;
            // Sizes 1 x 1 x 1 give one grid point, and the mode stays the default "cuda" for both
            // loop modes. The transform is set afterwards because a Maker is a plain function
            // pointer, which a lambda capturing t cannot become.
            Arguments grid = arguments(defaults, 7, {{1, [] { return mexhost::doubles({1, 1, 1}, {1, 3}); }}});
            grid.arrays[0] = mexhost::doubles(t, {4, 4});
            Outcome f = qvtest::call(plugin("QvPlateField"), 1, grid);
            ASSERT_FALSE(f.failed()) << f.error();
            const C expected = f.field().at(0);
            // Relative tolerance of 1e-5, suited to single-precision results.
            EXPECT_LE(std::abs(v[i] - expected), 1e-5 * std::abs(expected))
                << mode << " point " << i << ": " << v[i] << " vs " << expected;
        }
    }
}

TEST_F(PlatePoints, InfoPrintsTheVersionLines)
{
    // No outputs and the single argument "info" print the version lines.
    Outcome o = callPoints(0, arguments(defaults, 1, {{0, [] { return text("info"); }}}));
    EXPECT_FALSE(o.failed()) << o.error();
    EXPECT_EQ(qvtest::versionLines("09:40:04"), o.result.printed);
}

TEST_F(PlatePoints, WithoutUsableDeviceFailsBeforeAnyArgumentMessage)
{
    qvcuda::setNoUsableDevice(cudaErrorNoDevice);
    const std::string startUp =
        qvtest::assertionText("src/core/cuda_init", 16, "no CUDA-capable device is detected");
    // The info call, a call with nine arguments and the "cpu" mode all fail at start-up, so the
    // device check precedes the usage, argument-count and mode refusals.
    EXPECT_EQ(startUp, callPoints(0, arguments(defaults, 1, {{0, [] { return text("info"); }}})).error());
    EXPECT_EQ(startUp, callPoints(1, arguments(defaults, 9, {})).error());
    EXPECT_EQ(startUp, callPoints(1, arguments(defaults, 6, {{5, [] { return text("cpu"); }}})).error());
}

// The output is created after the launcher's work: a device failure is
// reported as such even where the output would not fit in the host's memory
// (limited here to blocks of 4000 bytes, below 1000 points).
TEST_F(PlatePoints, DeviceFailureComesBeforeTheOutputIsCreated)
{
    std::vector<double> points(3 * 1000);
    // Distinct non-zero coordinates: point 0 is (0.001, 0.002, 0.003), point 999 is (1.0, 2.0,
    // 3.0).
    for (size_t i = 0; i < points.size(); ++i) points[i] = 0.001 * double(i % 3 + 1) * double(i / 3 + 1);
    Arguments a = arguments(defaults, 7, {});
    a.arrays[0] = mexhost::doubles(points, {3, 1000});
    // Set after the 24000-byte point list exists, so only arrays made during the call are limited;
    // a 1000-value output needs 8000 bytes per part and would fail.
    qvtest::ArrayBlockLimit const limit(4000);
    // The first device allocation fails.
    qvcuda::injectFault("cudaMalloc", 1, cudaErrorMemoryAllocation);
    Outcome const o = callPoints(1, a);
    // Cleared at once, so later calls are unaffected.
    qvcuda::clearFaults();
    EXPECT_TRUE(o.failed());
    // The message is the launcher's assertion, not an out-of-memory error, so the output is
    // created only after the device work.
    EXPECT_EQ(0u, o.error().find(assertionStart("src/FastNearfield/RectangularPistonCuda", 1191))) << o.error();
}

}  // namespace
