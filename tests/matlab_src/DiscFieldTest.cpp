/*
 * Tests the MEX plugin QvDiscField, which returns a complex field on a grid of points for a disc
 * of given radius and k. It runs in mode "cpu", "cuda" or "cudadp", with an optional rule order or
 * a table of abscissas and weights. Error rows start from defaults, replace some arguments and
 * expect the message of the first failing check, whether from the plugin or from a library
 * assertion. Results are compared with discref's surface integral and on-axis closed form, and
 * with each other across counts, tables and modes. Further tests pin printed text, output shapes,
 * the transform's element (4,4), device start-up failure and recovery after an assertion.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

#include "FastNearfield/DiscReference.h"
#include "MexHost.h"
#include "PluginTestSupport.h"
#include "support/FieldCompare.h"

namespace {

using mexhost::Array;
using namespace qvtest;
using C = std::complex<double>;
using DiscField = qvtest::PluginTest;

// Calls the plugin with nlhs requested outputs and returns its result, printed text and any error.
Outcome callDisc(int nlhs, Arguments const& args) { return qvtest::call(qvtest::plugin("QvDiscField"), nlhs, args); }

Array text(const char* t) { return mexhost::string(t); }

// Default arguments: a 2 x 3 x 4 grid, radius 1, k = 3, CPU, 8 points.
const std::vector<qvtest::Maker> defaults = {[] { return transform(0.5, 0.5, 0.5, -0.5, -0.5, 1.0); },
                                             [] { return sizes3(2, 3, 4); },
                                             [] { return mexhost::scalar(1.0); },
                                             [] { return mexhost::scalar(3.0); },
                                             [] { return text("cpu"); },
                                             [] { return mexhost::scalar(8.0); }};

// These messages are compared verbatim with what the plugin reports, so each must match its
// wording character for character.
const char* const usage = "Must have four or five input argument: (transform4x4, [sizex, sizey, sizez], radius, k, "
                          "[, 'cuda' | 'gpu',[ abscissas]]";
const char* const orderRange = "The rule order (argument 6) must be a finite number within the int range.";
const char* const orderBelowOne = "The rule order (argument 6) must be at least 1.";
const char* const modeText = "Input 5 must either be 'cuda' or 'cpu'";
// Expected texts of library assertions, built from file, line and condition. The GPU rows expect
// them in place of a plugin message.
const std::string uploadOrder = assertionText("src/FastNearfield/IntegratorCuda", 16, "order>0");
const std::string uploadAbove = assertionText("src/FastNearfield/IntegratorCuda", 16, "order<=512");
const std::string tableFloat = assertionText("src/FastNearfield/RectangularPistonCuda", 103, "N <= 512 && N>0");
const std::string tableDouble = assertionText("src/FastNearfield/RectangularPistonCuda.dp", 112, "N <= 512 && N>0");

// Inputs for the range rows; NaN and infinity must be refused like out-of-range numbers.
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

class DiscFieldErrorTest : public qvtest::PluginTest, public ::testing::WithParamInterface<ErrorRow> {};

// Each row is one call; the first failing check decides the message.
TEST_P(DiscFieldErrorTest, RefusesWithTheMessageOfTheFirstFailingCheck)
{
    // Builds the call from defaults with the row's replacements and checks that it fails with the
    // row's message.
    qvtest::expectRefusal(qvtest::plugin("QvDiscField"), defaults, GetParam());
}

// Each row gives a name, the number of outputs, the number of arguments, replacements as
// (zero-based index, maker) and the expected message, so index 5 is argument 6. Several rows break
// two arguments at once to pin the order of checks. The argument count is checked before the
// transform, the transform before the rule, the radius before the mode, and the rule before the
// mode.
INSTANTIATE_TEST_SUITE_P(
    Arguments, DiscFieldErrorTest,
    ::testing::Values(
        ErrorRow{"threeArguments", 1, 3, {}, usage},
        ErrorRow{"sevenArguments", 1, 7, {{0, [] { return text("x"); }}}, usage},
        ErrorRow{"noOutput", 0, 4, {}, "Must have one output arguments"},
        ErrorRow{"twoOutputs", 2, 6, {{0, [] { return text("x"); }}}, "Must have one output arguments"},
        ErrorRow{
            "complexTransform",
            1,
            6,
            {{0,
              [] {
                  // A complex 4x4 transform together with a bad rule: the transform's kind is
                  // reported first.
                  return mexhost::complexDoubles(std::vector<double>(16, 1.0), std::vector<double>(16, 0.0), {4, 4});
              }},
             {5, [] { return text("bad rule"); }}},
            badKind},
        ErrorRow{"sparseTransform",
                 1,
                 4,
                 {{0,
                   [] {
                       // A sparse 4x4 transform is refused by kind even though it has sixteen
                       // entries.
                       return mexhost::sparse(4, 4, {{0, 0, 1.0}});
                   }}},
                 badKind},
        ErrorRow{"textTransform", 1, 4, {{0, [] { return text("identity"); }}}, badKind},
        ErrorRow{"radiusEmpty",
                 1,
                 6,
                 {{2, [] { return mexhost::empty(); }}, {4, [] { return text("gpu"); }}},
                 "radius (argument 3) must not be empty."},
        ErrorRow{"kEmpty", 1, 4, {{3, [] { return mexhost::empty(1, 0); }}}, "k (argument 4) must not be empty."},
        ErrorRow{"ruleThreeByOne",
                 1,
                 6,
                 {{5,
                   [] {
                       // A 3x1 column is refused as a rule table, as is the 1x3 row in the next
                       // case.
                       return mexhost::doubles({1, 2, 3}, {3, 1});
                   }}},
                 abscissas},
        // A faulty sixth argument is reported before a faulty mode.
        ErrorRow{"ruleOneByThreeBeforeMode",
                 1,
                 6,
                 {{5,
                   [] {
                       return mexhost::doubles({1, 2, 3}, {1, 3});
                   }},
                  {4, [] { return text("gpu"); }}},
                 abscissas},
        ErrorRow{"ruleEmpty", 1, 6, {{5, [] { return mexhost::empty(); }}}, abscissas},
        ErrorRow{"ruleNaN", 1, 6, {{5, [] { return mexhost::scalar(nan); }}}, orderRange},
        ErrorRow{"ruleBeyondInt", 1, 6, {{5, [] { return mexhost::scalar(3e9); }}}, orderRange},
        ErrorRow{"ruleTableOfSingles",
                 1,
                 6,
                 {{5,
                   [] {
                       // A 2x2 single-precision table is refused by class before its shape or
                       // values are looked at.
                       return mexhost::numeric(mxSINGLE_CLASS, {-1, 1, 1, 1}, {2, 2});
                   }}},
                 "Argument 6 must be a full double array."},
        ErrorRow{"modeNotText", 1, 5, {{4, [] { return mexhost::scalar(1.0); }}}, modeKind},
        ErrorRow{"modeGpu", 1, 5, {{4, [] { return text("gpu"); }}}, modeText},
        ErrorRow{"modeCapitals", 1, 6, {{4, [] { return text("CUDA"); }}}, modeText},
        ErrorRow{"sizesTwoValues",
                 1,
                 4,
                 {{1,
                   [] {
                       // Two sizes instead of three.
                       return mexhost::doubles({2, 3}, {1, 2});
                   }}},
                 "Size information (argument 2) must be three dimensional."},
        ErrorRow{"transformFifteenValues",
                 1,
                 4,
                 {{0,
                   [] {
                       // Fifteen values in a 3x5 transform are reported before the empty grid that
                       // the zero sizes would give.
                       return mexhost::doubles(std::vector<double>(15, 1.0), {3, 5});
                   }},
                  {1, [] { return sizes3(0, 0, 0); }}},
                 "Size information (argument 1) must contain sixteen values."},
        ErrorRow{"transformOfSingles",
                 1,
                 4,
                 {{0,
                   [] {
                       // Sixteen single-precision values in the right shape are still refused by
                       // class.
                       return mexhost::numeric(mxSINGLE_CLASS, std::vector<double>(16, 1.0), {4, 4});
                   }}},
                 "Argument 1 must be a full double array."},
        ErrorRow{"sizesOfInt32",
                 1,
                 4,
                 {{1,
                   [] {
                       // Integer sizes are refused by class, even with valid values.
                       return mexhost::numeric(mxINT32_CLASS, {2, 3, 4}, {1, 3});
                   }}},
                 "Argument 2 must be a full double array."},
        ErrorRow{"sizeZero", 1, 4, {{1, [] { return sizes3(2, 0, 4); }}}, noPoint},
        // Product 2, but a dimension of 0.
        ErrorRow{"sizeHalf", 1, 5, {{1, [] { return sizes3(0.5, 2, 2); }}}, noPoint},
        // Product 6, from two negative dimensions.
        ErrorRow{"sizesNegative", 1, 6, {{1, [] { return sizes3(-1, -2, 3); }}}, noPoint},
        ErrorRow{"sizeNaN", 1, 4, {{1, [] { return sizes3(2, nan, 4); }}}, sizeRange},
        ErrorRow{"sizeInfinite", 1, 4, {{1, [] { return sizes3(inf, 3, 4); }}}, sizeRange},
        ErrorRow{"sizeBeyondInt", 1, 4, {{1, [] { return sizes3(2, 3, 2147483648.0); }}}, sizeRange},
        ErrorRow{"sizeFarBelowInt", 1, 4, {{1, [] { return sizes3(2, -1e12, 4); }}}, sizeRange},
        // Sizes whose output array would overflow the heap or the kernels' index.
        ErrorRow{"tooManyPoints", 1, 4, {{1, [] { return sizes3(65536, 65536, 1); }}}, tooManyPoints},
        ErrorRow{"pointsBeyond64Bits", 1, 6, {{1, [] { return sizes3(2097152, 2097152, 4194304); }}}, tooManyPoints},
        ErrorRow{"orderZeroCpu", 1, 6, {{5, [] { return mexhost::scalar(0.9); }}}, orderBelowOne},
        ErrorRow{"orderNegativeCpu", 1, 6, {{5, [] { return mexhost::scalar(-4); }}}, orderBelowOne},
        ErrorRow{"emptyTableCpu", 1, 6, {{5, [] { return mexhost::empty(0, 2); }}}, orderBelowOne},
        ErrorRow{"orderZeroCuda",
                 1,
                 6,
                 {{4, [] { return text("cuda"); }}, {5, [] { return mexhost::scalar(0); }}},
                 uploadOrder},
        ErrorRow{"order513CudaDp",
                 1,
                 6,
                 {{4, [] { return text("cudadp"); }}, {5, [] { return mexhost::scalar(513); }}},
                 uploadAbove},
        ErrorRow{"hugeOrderCuda",
                 1,
                 6,
                 {{4, [] { return text("cuda"); }}, {5, [] { return mexhost::scalar(2147483647.0); }}},
                 uploadAbove},
        ErrorRow{"emptyTableCuda",
                 1,
                 6,
                 {{4, [] { return text("cuda"); }}, {5, [] { return mexhost::empty(0, 2); }}},
                 tableFloat},
        ErrorRow{"emptyTableCudaDp",
                 1,
                 6,
                 {{4, [] { return text("cudadp"); }}, {5, [] { return mexhost::empty(0, 2); }}},
                 tableDouble},
        ErrorRow{"table513Cuda",
                 1,
                 6,
                 {{4, [] { return text("cuda"); }},
                  {5, [] { return mexhost::doubles(std::vector<double>(2 * 513, 0.001), {513, 2}); }}},
                 tableFloat},
        // The CPU builds its rule in order^2 steps: the order has a bound there.
        ErrorRow{"orderBeyondTheCpuBound",
                 1,
                 6,
                 {{5, [] { return mexhost::scalar(10001); }}},
                 "The rule order (argument 6) must be at most 10000 on the CPU."},
        ErrorRow{"orderFarBeyondTheCpuBound",
                 1,
                 6,
                 {{5, [] { return mexhost::scalar(1e6); }}},
                 "The rule order (argument 6) must be at most 10000 on the CPU."}),
    [](auto const& info) { return std::string(info.param.name); });

// Generated rows of bad scalars for the radius (index 2), k (index 3) and the rule order (index
// 5). The order carries its own range message and the abscissa message for non-scalar input.
INSTANTIATE_TEST_SUITE_P(
    Scalars, DiscFieldErrorTest,
    ::testing::ValuesIn(badScalarRows(6, {{"radius", 2}, {"k", 3}, {"The rule order", 5, orderRange, abscissas}})),
    rowName);

// Arguments for a 4 x 3 x 2 grid across the rim of a piston of radius 1 with
// k = 3: x from 0 (the axis when y = 0) to 1.5, y from 0 to 0.8, z from 0.3.
Arguments grid(const char* mode, Array rule)
{
    // Points lie at x = 0.5 i, y = 0.4 j and z = 0.3 + 0.6 l. Arguments 5 and 6 are then replaced
    // by the mode and the rule.
    Arguments a =
        arguments(defaults, 6,
                  {{0, [] { return transform(0.5, 0.4, 0.6, 0.0, 0.0, 0.3); }}, {1, [] { return sizes3(4, 3, 2); }}});
    a.arrays[4] = text(mode);
    a.arrays[5] = std::move(rule);
    return a;
}

// On failure this returns an empty vector, so the callers' size checks fail as well.
std::vector<C> field(Arguments const& args)
{
    Outcome o = callDisc(1, args);
    EXPECT_FALSE(o.failed()) << o.error();
    return o.failed() ? std::vector<C>{} : o.field();
}

// The surface integral at the grid's points.
std::vector<C> reference()
{
    // The loops run x fastest, then y, then z, which is the order the plugin's output is compared
    // in. The point (3, 2, 0) has radial distance hypot(1.5, 0.8) = 1.7 and height 0.3.
    std::vector<C> v;
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) {
                const double px = 0.5 * x, py = 0.4 * y, pz = 0.3 + 0.6 * z;
                v.push_back(discref::surfaceIntegral(1.0, 3.0, std::hypot(px, py), pz));
            }
    return v;
}

struct ModeCase {
    const char* mode;
    double tolerance;  // relative to the largest value (the CPU path rounds r to float)
};

class DiscFieldModeTest : public qvtest::PluginTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(DiscFieldModeTest, MatchesTheSurfaceIntegralAndATableOfTheRuleEqualsItsCount)
{
    ModeCase const& c = GetParam();
    std::vector<C> const ref = reference();
    // 64 points reach the reference within the mode's tolerance.
    std::vector<C> const v = field(grid(c.mode, mexhost::scalar(64.0)));
    ASSERT_EQ(24u, v.size());
    EXPECT_LE(relativeDifference(v, ref), c.tolerance) << c.mode;

    // The closed-form 5-point rule as a 5 x 2 table computes what count 5
    // computes; count 2 gives a visibly different field.
    const double a = std::sqrt(5.0 - 2.0 * std::sqrt(10.0 / 7.0)) / 3.0;
    const double b = std::sqrt(5.0 + 2.0 * std::sqrt(10.0 / 7.0)) / 3.0;
    const double wa = (322.0 + 13.0 * std::sqrt(70.0)) / 900.0, wb = (322.0 - 13.0 * std::sqrt(70.0)) / 900.0;
    Outcome table =
        callDisc(1, grid(c.mode, mexhost::doubles({-b, -a, 0.0, a, b, wb, wa, 128.0 / 225.0, wa, wb}, {5, 2})));
    ASSERT_FALSE(table.failed()) << table.error();
    // The output must begin with the count read from the table.
    EXPECT_EQ(0u, table.out.find("using 5 abscissas.\nParameter: "));
    std::vector<C> const count5 = field(grid(c.mode, mexhost::scalar(5.0)));
    EXPECT_LE(relativeDifference(table.field(), count5), 1e-6) << c.mode;
    // Count 2 must differ from count 5 by more than 1e-3, which shows that the count actually
    // reaches the computation.
    EXPECT_GT(relativeDifference(field(grid(c.mode, mexhost::scalar(2.0))), count5), 1e-3) << c.mode;
}

// Single-precision CUDA gets the looser tolerance.
INSTANTIATE_TEST_SUITE_P(Modes, DiscFieldModeTest,
                         ::testing::Values(ModeCase{"cpu", 1e-7}, ModeCase{"cuda", 1e-5}, ModeCase{"cudadp", 1e-7}),
                         [](auto const& info) { return std::string(info.param.mode); });

TEST_F(DiscField, OnTheAxisTheCpuValueIsTheClosedFormForAnyCount)
{
    for (double count : {1.0, 3.0, 10.0}) {
        // A zero x and y scale puts all five points on the axis, at z = 0.2 + 0.7 k. There the CPU
        // result must equal onAxis within 1e-14 for counts 1, 3 and 10.
        Arguments a = arguments(
            defaults, 6,
            {{0, [] { return transform(0.0, 0.0, 0.7, 0.0, 0.0, 0.2); }}, {1, [] { return sizes3(1, 1, 5); }}});
        a.arrays[5] = mexhost::scalar(count);
        std::vector<C> const v = field(a);
        ASSERT_EQ(5u, v.size());
        for (int z = 0; z < 5; ++z) {
            const C expected = discref::onAxis(1.0, 3.0, 0.2 + 0.7 * z);
            EXPECT_LT(std::abs(v[size_t(z)] - expected), 1e-14) << count << " " << z;
        }
    }
}

TEST_F(DiscField, FourArgumentsAreTheSinglePrecisionGpuWithTenPoints)
{
    Arguments four = grid("cuda", mexhost::scalar(10.0));
    // Dropping mode and rule leaves four arguments. The field must equal that of explicit "cuda"
    // with 10, no "Parameter: " line may appear, and the output starts with the text printed by
    // the GPU upload.
    four.arrays.resize(4);
    Outcome o = callDisc(1, four);
    ASSERT_FALSE(o.failed()) << o.error();
    EXPECT_EQ("radius=1.000000, k=3.000000\n", o.result.printed);
    EXPECT_EQ(0u,
              o.out.find("WARNING: CUDA code is buggy and does not work right now!\nsetting order 10elements: 5\n"));
    EXPECT_EQ(std::string::npos, o.out.find("Parameter: "));
    EXPECT_NE(std::string::npos, o.out.find("symbol: \"global_CircularPiston_float_x\"\n"));
    EXPECT_EQ(o.field(), field(grid("cuda", mexhost::scalar(10.0))));
}

TEST_F(DiscField, WithoutASixthArgumentTheCpuPathUsesTenPoints)
{
    // Without argument 6, "cpu" prints only its parameter line and gives the field of count 10.
    // The difference from count 64 shows that the default really is 10.
    Arguments five = grid("cpu", mexhost::scalar(10.0));
    five.arrays.resize(5);
    Outcome o = callDisc(1, five);
    ASSERT_FALSE(o.failed()) << o.error();
    EXPECT_EQ("Parameter: cpu\n", o.out);
    EXPECT_EQ(o.field(), field(grid("cpu", mexhost::scalar(10.0))));
    EXPECT_GT(relativeDifference(o.field(), field(grid("cpu", mexhost::scalar(64.0)))), 1e-6);
}

TEST_F(DiscField, DoubleGpuModePrintsTheUploadAndTypeFour)
{
    // The double GPU mode prints its upload text first and "type 4" last.
    Outcome o = callDisc(1, grid("cudadp", mexhost::scalar(10.9)));
    ASSERT_FALSE(o.failed()) << o.error();
    EXPECT_EQ(0u, o.out.find("Parameter: cudadp\nWARNING: CUDA code is buggy and does not work right now!\n"
                             "setting order 10elements: 5\nset weights double\n"));
    const std::string end = "type 4\n";
    ASSERT_GE(o.out.size(), end.size());
    EXPECT_EQ(end, o.out.substr(o.out.size() - end.size()));
    // 10.9 is count 10.
    EXPECT_EQ(o.field(), field(grid("cudadp", mexhost::scalar(10.0))));
}

TEST_F(DiscField, ATableOfOneRowIsTheMiddleNodeAlone)
{
    // The single row holds node 0 and weight 2, giving the same field as count 1.
    Outcome one = callDisc(1, grid("cpu", mexhost::doubles({0.0, 2.0}, {1, 2})));
    ASSERT_FALSE(one.failed()) << one.error();
    EXPECT_EQ(0u, one.out.find("using 1 abscissas.\n"));
    EXPECT_EQ(one.field(), field(grid("cpu", mexhost::scalar(1.0))));
}

TEST_F(DiscField, OutputShapesFollowTheTruncatedSizes)
{
    // Sizes are truncated: 2.9, 3.1, 4.0 become 2, 3, 4. Sizes 4, 1, 1 give a 4x1 output, with the
    // trailing singleton dimension dropped.
    for (auto const& c : {std::make_pair(std::vector<double>{4, 1, 1}, std::vector<mwSize>{4, 1}),
                          std::make_pair(std::vector<double>{2.9, 3.1, 4.0}, std::vector<mwSize>{2, 3, 4})}) {
        Arguments a = grid("cpu", mexhost::scalar(4.0));
        a.arrays[1] = mexhost::doubles(c.first, {1, 3});
        Outcome o = callDisc(1, a);
        ASSERT_FALSE(o.failed()) << o.error();
        EXPECT_EQ(c.second, mexhost::dims(o.result.results.at(0).get()));
    }
}

// Element (4,4) of the MATLAB transform divides the CPU positions; the GPU
// kernels place their points without it.
TEST_F(DiscField, ElementFourFourDividesTheCpuPositionsOnly)
{
    // Replaces the transform in the 16-point grid call and returns the field.
    auto withTransform = [](const char* mode, Array t) {
        Arguments a = grid(mode, mexhost::scalar(16.0));
        a.arrays[0] = std::move(t);
        return field(a);
    };
    // With element (4,4) = 2, the CPU field equals that of a transform with half the scale and
    // half the shift. The GPU modes give the same field as without the element.
    EXPECT_EQ(withTransform("cpu", transform(0.5, 0.4, 0.6, 0.0, 0.0, 0.3, 2.0)),
              withTransform("cpu", transform(0.25, 0.2, 0.3, 0.0, 0.0, 0.15)));
    for (const char* mode : {"cuda", "cudadp"})
        EXPECT_EQ(withTransform(mode, transform(0.5, 0.4, 0.6, 0.0, 0.0, 0.3, 2.0)),
                  withTransform(mode, transform(0.5, 0.4, 0.6, 0.0, 0.0, 0.3)))
            << mode;
}

// Without a usable device every call fails in the device start-up: argument
// errors and the CPU mode alike.
TEST_F(DiscField, WithoutUsableDeviceFailsBeforeAnyArgumentMessage)
{
    // Simulates a missing device. A call with only three arguments and a valid CPU call both
    // report the start-up assertion.
    qvcuda::setNoUsableDevice(cudaErrorNoDevice);
    const std::string startUp = assertionText("src/core/cuda_init", 16, "no CUDA-capable device is detected");
    EXPECT_EQ(startUp, callDisc(1, arguments(defaults, 3, {})).error());
    EXPECT_EQ(startUp, callDisc(1, grid("cpu", mexhost::scalar(4.0))).error());
}

// A library assertion ends the call; the next call works.
TEST_F(DiscField, LibraryAssertionComesBackAndTheNextCallWorks)
{
    // 600 exceeds the GPU upload's limit of 512, so the call fails with that assertion; a
    // following call with 20 must succeed.
    Outcome o = callDisc(1, grid("cuda", mexhost::scalar(600.0)));
    EXPECT_TRUE(o.failed());
    EXPECT_EQ(uploadAbove, o.error());
    EXPECT_FALSE(callDisc(1, grid("cuda", mexhost::scalar(20.0))).failed());
}

// A grid that the launchers refuse is refused before the output is created.
TEST_F(DiscField, GridTheLauncherRefusesIsRefusedBeforeTheOutputIsCreated)
{
    // The GPU launchers' grid assertion, given here per mode with file and line, must come before
    // the output array is created.
    expectGridRefusedBeforeTheOutput(plugin("QvDiscField"), defaults, 6, 4, {{"cuda", "src/FastNearfield/CircularPistonCuda", 135}, {"cudadp", "src/FastNearfield/CircularPistonCuda.dp", 135}});
}

}  // namespace
