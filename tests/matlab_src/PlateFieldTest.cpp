#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

#include "FastNearfield/PistonReference.h"
#include "FastNearfield/RectangularPiston2.h"
#include "MexHost.h"
#include "PluginTestSupport.h"
#include "support/FieldCompare.h"

namespace {

using mexhost::Array;
using namespace qvtest;
using C = std::complex<double>;
using PlateField = qvtest::PluginTest;

Outcome callField(int nlhs, Arguments const& args) { return qvtest::call(plugin("QvPlateField"), nlhs, args); }

const double pi = 3.14159265358979323846;

// Default arguments: a 2 x 3 x 4 grid, piston l = 1 (y), s = 2 (x), k = 3, CPU, order 4.
const std::vector<qvtest::Maker> defaults = {
    [] { return transform(0.5, 0.5, 0.5, -0.5, -0.5, 1.0); },
    [] {
        return mexhost::doubles({2, 3, 4}, {1, 3});
    },
    [] { return mexhost::scalar(1.0); },
    [] { return mexhost::scalar(2.0); },
    [] { return mexhost::scalar(3.0); },
    [] { return mexhost::string("cpu"); },
    [] { return mexhost::scalar(4.0); },
};

const char* const usage = "Must have five or six input arguments: ([4x4 transform], [sx, sy, sz], l, s, k, "
                          "['cuda'|'cudadp'|'cpu'|'cpusp'|'cpudp'], [nabscissas])";
const char* const orderRange = "The rule order (argument 7) must be a finite number within the int range.";
const char* const orderBelowOne = "The rule order (argument 7) must be at least 1.";
const char* const modeText = "Input 5 must either be 'cuda' or 'cpu[sp,dp]'";

Array text(const char* t) { return mexhost::string(t); }

class PlateFieldErrorTest : public qvtest::PluginTest, public ::testing::WithParamInterface<ErrorRow> {};

// Each row is one call; the first failing check decides the message.
TEST_P(PlateFieldErrorTest, RefusesWithTheMessageOfTheFirstFailingCheck)
{
    qvtest::expectRefusal(plugin("QvPlateField"), defaults, GetParam());
}

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Arguments, PlateFieldErrorTest,
    ::testing::Values(
        ErrorRow{"infoWithOutput", 1, 1, {{0, [] { return text("info"); }}}, usage},
        ErrorRow{"infoInCapitals", 0, 1, {{0, [] { return text("INFO"); }}}, usage},
        ErrorRow{"fourArguments", 1, 4, {}, usage},
        ErrorRow{"eightArguments", 1, 8, {{0, [] { return text("x"); }}}, usage},
        ErrorRow{"noOutput", 0, 5, {}, "Must have one output arguments"},
        ErrorRow{"twoOutputs", 2, 7, {{0, [] { return text("x"); }}}, "Must have one output arguments"},
        ErrorRow{"complexTransform", 1, 7,
                 {{0, [] { return mexhost::complexDoubles(std::vector<double>(16, 1.0),
                                                           std::vector<double>(16, 0.0), {4, 4}); }},
                  {6, [] { return text("bad rule"); }}},
                 badKind},
        ErrorRow{"sparseTransform", 1, 5, {{0, [] { return mexhost::sparse(4, 4, {{0, 0, 1.0}}); }}},
                 badKind},
        ErrorRow{"textTransform", 1, 5, {{0, [] { return text("identity"); }}}, badKind},
        ErrorRow{"ruleOneByThree", 1, 7,
                 {{6, [] { return mexhost::doubles({1, 2, 3}, {1, 3}); }},
                  {1, [] { return mexhost::doubles({1, 2}); }}},
                 abscissas},
        ErrorRow{"ruleEmpty", 1, 7, {{6, [] { return mexhost::empty(); }}}, abscissas},
        ErrorRow{"ruleNaN", 1, 7, {{6, [] { return mexhost::scalar(nan); }}}, orderRange},
        ErrorRow{"ruleBeyondInt", 1, 7, {{6, [] { return mexhost::scalar(3e9); }}}, orderRange},
        ErrorRow{"ruleTableOfSingles", 1, 7,
                 {{6, [] { return mexhost::numeric(mxSINGLE_CLASS, {-1, 1, 1, 1}, {2, 2}); }}},
                 "Argument 7 must be a full double array."},
        ErrorRow{"ruleTableSparse", 1, 7,
                 {{6, [] { return mexhost::sparse(2, 2, {{0, 0, -1.0}, {1, 0, 1.0}, {1, 1, 1.0}}); }}},
                 "Argument 7 must be a full double array."},
        ErrorRow{"lEmpty", 1, 5, {{2, [] { return mexhost::empty(); }}}, "l (argument 3) must not be empty."},
        ErrorRow{"sEmpty", 1, 7, {{3, [] { return mexhost::empty(1, 0); }}, {1, [] { return mexhost::empty(); }}},
                 "s (argument 4) must not be empty."},
        ErrorRow{"kEmpty", 1, 5, {{4, [] { return mexhost::empty(0, 1); }}}, "k (argument 5) must not be empty."},
        ErrorRow{"sizesTwoValues", 1, 5, {{1, [] { return mexhost::doubles({2, 3}, {1, 2}); }}},
                 "Size information (argument 2) must be three dimensional."},
        ErrorRow{"sizesFourValues", 1, 5, {{1, [] { return mexhost::doubles({2, 3, 4, 5}, {2, 2}); }}},
                 "Size information (argument 2) must be three dimensional."},
        ErrorRow{"sizesSparse", 1, 5, {{1, [] { return mexhost::sparse(1, 3, {{0, 0, 2.0}, {0, 2, 4.0}}); }}},
                 "Argument 2 must be a full double array."},
        ErrorRow{"sizesOfInt32", 1, 5,
                 {{1, [] { return mexhost::numeric(mxINT32_CLASS, {2, 3, 4}, {1, 3}); }}},
                 "Argument 2 must be a full double array."},
        ErrorRow{"transformFifteenValues", 1, 5,
                 {{0, [] { return mexhost::doubles(std::vector<double>(15, 1.0), {3, 5}); }},
                  {1, [] { return sizes3(0, 0, 0); }}},
                 "Size information (argument 1) must contain sixteen values."},
        ErrorRow{"transformOfSingles", 1, 5,
                 {{0, [] { return mexhost::numeric(mxSINGLE_CLASS, std::vector<double>(16, 1.0), {4, 4}); }}},
                 "Argument 1 must be a full double array."},
        ErrorRow{"sizeNaN", 1, 5, {{1, [] { return sizes3(2, nan, 4); }}}, sizeRange},
        ErrorRow{"sizeInfinite", 1, 5, {{1, [] { return sizes3(inf, 3, 4); }}}, sizeRange},
        ErrorRow{"sizeBeyondInt", 1, 5, {{1, [] { return sizes3(2, 3, 2147483648.0); }}}, sizeRange},
        ErrorRow{"sizeFarBelowInt", 1, 5, {{1, [] { return sizes3(2, -1e12, 4); }}}, sizeRange},
        ErrorRow{"tooManyPoints", 1, 5, {{1, [] { return sizes3(65536, 65536, 1); }}},
                 "The given grid must have at most 2147483647 data points"},
        // 2^64 points: the count must not wrap around to a small number.
        ErrorRow{"pointsBeyond64Bits", 1, 6, {{1, [] { return sizes3(2097152, 2097152, 4194304); }}},
                 "The given grid must have at most 2147483647 data points"},
        ErrorRow{"sizeHalf", 1, 7, {{1, [] { return sizes3(0.5, 3, 4); }}, {5, [] { return text("bad"); }}},
                 noPoint},
        ErrorRow{"sizeNegative", 1, 5, {{1, [] { return sizes3(2, 3, -4); }}}, noPoint},
        ErrorRow{"modeNotText", 1, 6, {{5, [] { return mexhost::scalar(1.0); }}}, modeKind},
        ErrorRow{"modeCapital", 1, 6, {{5, [] { return text("Cuda"); }}}, modeText},
        ErrorRow{"modeUnknown", 1, 7, {{5, [] { return text("gpu"); }}, {6, [] { return mexhost::scalar(0); }}},
                 modeText},
        ErrorRow{"orderZeroCpu", 1, 7, {{6, [] { return mexhost::scalar(0.9); }}}, orderBelowOne},
        ErrorRow{"orderNegativeCuda", 1, 7,
                 {{5, [] { return text("cuda"); }}, {6, [] { return mexhost::scalar(-3); }}},
                 orderBelowOne},
        ErrorRow{"emptyTableCudaDp", 1, 7,
                 {{5, [] { return text("cudadp"); }}, {6, [] { return mexhost::empty(0, 2); }}},
                 orderBelowOne},
        ErrorRow{"emptyTableCpuSp", 1, 7,
                 {{5, [] { return text("cpusp"); }}, {6, [] { return mexhost::empty(0, 2); }}},
                 orderBelowOne}),
    [](auto const& info) { return std::string(info.param.name); });
// clang-format on

// The closed far-axis value of the normalised pressure, k A exp(-jkz) / (2 pi z),
// with the first-order correction for the piston's extent (mean square
// distance of its points from the centre (s^2 + l^2) / 12).
C farAxis(double l, double s, double k, double z)
{
    const double meanSquare = (s * s + l * l) / 12.0;
    return k * l * s / (2.0 * pi * z) * std::exp(C(0.0, -k * z)) *
           (1.0 - (C(0.0, k / (2.0 * z)) + 1.0 / (2.0 * z * z)) * meanSquare);
}

// Arguments for a 6 x 5 x 4 grid across the piston's edges, from z = 0.3 on.
Arguments nearGrid(const char* mode, Array rule)
{
    Arguments a =
        arguments(defaults, 7,
                  {{0, [] { return transform(0.4, 0.3, 0.5, -1.2, -0.7, 0.3); }}, {1, [] { return sizes3(6, 5, 4); }}});
    a.arrays[5] = mexhost::string(mode);
    a.arrays[6] = std::move(rule);
    return a;
}

// Three points on the piston's axis at z = 100, 110, 120.
Arguments farAxisPoints(const char* mode)
{
    Arguments a = arguments(defaults, 7,
                            {{0, [] { return transform(0.0, 0.0, 10.0, 0.0, 0.0, 100.0); }},
                             {1, [] { return sizes3(1, 1, 3); }},
                             {6, [] { return mexhost::scalar(10.0); }}});
    a.arrays[5] = mexhost::string(mode);
    return a;
}

std::vector<C> field(Arguments const& args)
{
    Outcome o = callField(1, args);
    EXPECT_FALSE(o.failed()) << o.error();
    return o.failed() ? std::vector<C>{} : o.field();
}

// The closed-form 5-point Gauss-Legendre rule as a 5 x 2 table, ascending.
Array fivePointTable()
{
    const double a = std::sqrt(5.0 - 2.0 * std::sqrt(10.0 / 7.0)) / 3.0;
    const double b = std::sqrt(5.0 + 2.0 * std::sqrt(10.0 / 7.0)) / 3.0;
    const double wa = (322.0 + 13.0 * std::sqrt(70.0)) / 900.0;
    const double wb = (322.0 - 13.0 * std::sqrt(70.0)) / 900.0;
    return mexhost::doubles({-b, -a, 0.0, a, b, wb, wa, 128.0 / 225.0, wa, wb}, {5, 2});
}

// Every seventh point of nearGrid (x fastest), spread over the grid; the
// surface integral is slow enough that the whole grid would cost seconds.
const size_t kReferenceStep = 7;

std::vector<C> referencePoints(std::vector<C> const& v)
{
    std::vector<C> r;
    for (size_t i = 0; i < v.size(); i += kReferenceStep) r.push_back(v[i]);
    return r;
}

// The independent surface integral at those points.
std::vector<C> const& nearGridReference()
{
    static std::vector<C> const reference = [] {
        std::vector<C> r;
        for (size_t i = 0; i < 120; i += kReferenceStep) {
            const int ix = int(i % 6), iy = int(i / 6 % 5), iz = int(i / 30);
            r.push_back(pistonref::pressure(1.0, 2.0, 3.0, -1.2 + 0.4 * ix, -0.7 + 0.3 * iy, 0.3 + 0.5 * iz));
        }
        return r;
    }();
    return reference;
}

struct ModeCase {
    const char* mode;
    double farAxis;      // relative tolerance against the closed far-axis value
    double vsCpu;        // relative tolerance against the double CPU path on the near grid
    double vsReference;  // relative tolerance against the surface integral on the near grid
};

void PrintTo(ModeCase const& c, std::ostream* os) { *os << c.mode; }

class PlateFieldModeTest : public qvtest::PluginTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(PlateFieldModeTest, MatchesTheFarAxisValueTheSurfaceIntegralAndTheDoubleCpuPath)
{
    ModeCase const& c = GetParam();
    std::vector<C> axis = field(farAxisPoints(c.mode));
    ASSERT_EQ(3u, axis.size());
    for (int i = 0; i < 3; ++i) {
        const C expected = farAxis(1.0, 2.0, 3.0, 100.0 + 10.0 * i);
        EXPECT_LE(std::abs(axis[size_t(i)] - expected), c.farAxis * std::abs(expected))
            << c.mode << " at z = " << 100 + 10 * i << ": " << axis[size_t(i)] << " vs " << expected;
    }

    std::vector<C> v = field(nearGrid(c.mode, mexhost::scalar(10.0)));
    ASSERT_EQ(120u, v.size());
    EXPECT_LE(relativeDifference(referencePoints(v), nearGridReference()), c.vsReference) << c.mode;
    if (std::string(c.mode) != "cpu") {
        std::vector<C> cpu = field(nearGrid("cpu", mexhost::scalar(10.0)));
        EXPECT_LE(relativeDifference(v, cpu), c.vsCpu) << c.mode;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, PlateFieldModeTest,
                         ::testing::Values(ModeCase{"cuda", 2e-3, 1e-6, 1e-6}, ModeCase{"cudadp", 1e-4, 1e-13, 1e-7},
                                           ModeCase{"cpu", 1e-4, 0.0, 1e-7}, ModeCase{"cpudp", 1e-4, 0.0, 1e-7},
                                           ModeCase{"cpusp", 2e-3, 1e-6, 1e-6}),
                         [](auto const& info) { return std::string(info.param.mode); });

TEST_F(PlateField, DefaultModeIsCudaWithOrderTen)
{
    Arguments five = nearGrid("cuda", mexhost::scalar(10.0));
    five.arrays.resize(5);
    EXPECT_EQ(field(nearGrid("cuda", mexhost::scalar(10.0))), field(five));
}

struct TableCase {
    const char* mode;
    double vsOrderFive;  // relative tolerance against the computed rule of order 5
};

void PrintTo(TableCase const& c, std::ostream* os) { *os << c.mode; }

class PlateFieldRuleTableTest : public qvtest::PluginTest, public ::testing::WithParamInterface<TableCase> {};

// A 5 x 2 table of the 5-point rule computes what order 5 computes; order 2
// gives a visibly different field, so the rule does matter on this grid.
TEST_P(PlateFieldRuleTableTest, TableOfTheFivePointRuleEqualsOrderFive)
{
    TableCase const& c = GetParam();
    Outcome table = callField(1, nearGrid(c.mode, fivePointTable()));
    ASSERT_FALSE(table.failed()) << table.error();
    EXPECT_EQ(0u, table.out.find("using 5 abscissas.\n"));
    std::vector<C> order5 = field(nearGrid(c.mode, mexhost::scalar(5.0)));
    std::vector<C> order2 = field(nearGrid(c.mode, mexhost::scalar(2.0)));
    EXPECT_LE(relativeDifference(table.field(), order5), c.vsOrderFive) << c.mode;
    EXPECT_GT(relativeDifference(order2, order5), 1e-3) << c.mode;
}

INSTANTIATE_TEST_SUITE_P(Modes, PlateFieldRuleTableTest,
                         ::testing::Values(TableCase{"cuda", 1e-6}, TableCase{"cudadp", 1e-13}, TableCase{"cpu", 1e-13},
                                           TableCase{"cpusp", 1e-6}),
                         [](auto const& info) { return std::string(info.param.mode); });

// The single-precision CPU mode forms the piston's half sides in double,
// narrows them to float and subtracts them from the float coordinates of the
// point in float. On sides whose halves float does not hold exactly (here
// s/2 = 1.05 and l/2 = 0.35) narrowing a double difference instead changes
// some offsets by one unit in the last place; the field must be that of the
// offsets formed in float, bit for bit.
TEST_F(PlateField, SinglePrecisionCpuModeSubtractsTheHalfSidesInFloat)
{
    const double l = 0.7, s = 2.1, k = 3.0;
    Arguments args = nearGrid("cpusp", mexhost::scalar(10.0));
    args.arrays[2] = mexhost::scalar(l);
    args.arrays[3] = mexhost::scalar(s);
    std::vector<C> const got = field(args);
    ASSERT_EQ(120u, got.size());

    RectangularPistonCuda2 piston(l, s, k);
    {
        qvtest::Capture quiet;
        piston.setNbAbscissasCpu(10);
    }
    MMatrix4<double> t;
    t.makeScale(0.4, 0.3, 0.5);
    t.translate(-1.2, -0.7, 0.3);
    const Grid3DR<float> grid(MMatrix4<float>(t.toType<float>()), false, 6, 5, 4);
    const float halfS = float(s / 2), halfL = float(l / 2), kf = float(k);
    const std::complex<float> factor(0.0f, float(-1.0 / (2.0 * pi)));
    int offByRounding = 0;
    for (int i = 0; i < 120; ++i) {
        const MVector<float, 3> p = grid.getPosition(i);
        RectangularPistonCuda2::FirstIntegral<float> I(kf, p[2]);
        const std::complex<float> expected = piston.doFastNearfield_Private<float>(
            I, p[0] - halfS, p[0] + halfS, p[1] - halfL, p[1] + halfL, kf, p[2], factor);
        EXPECT_EQ(C(expected.real(), expected.imag()), got[size_t(i)]) << i;
        offByRounding += float(p[0] - s / 2) != p[0] - halfS || float(p[0] + s / 2) != p[0] + halfS ||
                         float(p[1] - l / 2) != p[1] - halfL || float(p[1] + l / 2) != p[1] + halfL;
    }
    // The grid does tell the two roundings apart.
    EXPECT_GT(offByRounding, 0);
}

TEST_F(PlateField, CpuModePrintsItsParametersAndPath)
{
    Outcome o = callField(1, nearGrid("cpudp", mexhost::scalar(10.9)));
    ASSERT_FALSE(o.failed()) << o.error();
    EXPECT_EQ("l=1.000000, s=2.000000, k=3.000000\ndouble precision\n", o.result.printed);
    EXPECT_EQ("5\n", o.out);
    EXPECT_EQ((std::vector<mwSize>{6, 5, 4}), mexhost::dims(o.result.results.at(0).get()));
    // 10.9 is order 10.
    EXPECT_EQ(o.field(), field(nearGrid("cpudp", mexhost::scalar(10.0))));
}

TEST_F(PlateField, InfoPrintsTheVersionLines)
{
    Outcome o = callField(0, arguments(defaults, 1, {{0, [] { return text("info"); }}}));
    EXPECT_FALSE(o.failed()) << o.error();
    EXPECT_TRUE(o.result.results.empty());
    EXPECT_EQ(qvtest::versionLines("09:39:59"), o.result.printed);
}

// Without a usable device every call fails in the device start-up: the info
// command, argument errors and the CPU modes alike.
TEST_F(PlateField, WithoutUsableDeviceFailsBeforeAnyArgumentMessage)
{
    qvcuda::setNoUsableDevice(cudaErrorNoDevice);
    const std::string startUp = assertionText("src/core/cuda_init", 16, "no CUDA-capable device is detected");
    EXPECT_EQ(startUp, callField(0, arguments(defaults, 1, {{0, [] { return text("info"); }}})).error());
    EXPECT_EQ(startUp, callField(0, arguments(defaults, 3, {})).error());
    EXPECT_EQ(startUp, callField(1, nearGrid("cpu", mexhost::scalar(4.0))).error());
}

// A table of 513 rows is more than the device holds: the upload's assertion
// ends the call, and the plug-in works again on the next call.
TEST_F(PlateField, LibraryAssertionComesBackAndTheNextCallWorks)
{
    std::vector<double> rows(2 * 513, 0.001);
    Outcome o = callField(1, nearGrid("cuda", mexhost::doubles(rows, {513, 2})));
    EXPECT_TRUE(o.failed());
    EXPECT_EQ(assertionText("src/FastNearfield/RectangularPiston2", 59, "order <= 512 && order > 0"), o.error());
    EXPECT_FALSE(callField(1, nearGrid("cuda", mexhost::scalar(20.0))).failed());
}

// A grid that the launchers refuse is refused before the output is created.
TEST_F(PlateField, GridTheLauncherRefusesIsRefusedBeforeTheOutputIsCreated)
{
    expectGridRefusedBeforeTheOutput(plugin("QvPlateField"), defaults, 6, 5, {{"cuda", "src/FastNearfield/RectangularPistonCuda", 1055}, {"cudadp", "src/FastNearfield/RectangularPistonCuda.dp", 973}});
}

}  // namespace
