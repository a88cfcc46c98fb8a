// QvPanelField and QvPanelBasic: argument tables, the field against sums of
// QvPlateField fields on shifted grids, the focus forms and the modes.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

#include "MexHost.h"
#include "PluginTestSupport.h"
#include "support/FieldCompare.h"

namespace {

using mexhost::Array;
using namespace qvtest;
using C = std::complex<double>;
using PanelField = qvtest::PluginTest;
using PanelBasic = qvtest::PluginTest;

// A 8 x 4 x 2 grid of steps 0.25, 0.25, 0.5 from (-1, -0.5, 1); elements of
// 0.3 (x) by 0.4 (y) at a pitch of 0.5, wave number 6.
const double kStep = 0.25, kPitch = 0.5, kL = 0.4, kS = 0.3, kK = 6.0;
// plate shifts only the x and y origins; z keeps its origin.
const double kX0 = -1.0, kY0 = -0.5, kZ0 = 1.0;

Array text(const char* t) { return mexhost::string(t); }
// A 1 x n double row vector.
Array row(std::vector<double> const& v) { return mexhost::doubles(v, {1, mwSize(v.size())}); }

// The ten makers in QvPanelField's argument order: transform, sizes, focus (empty), elemx 2, elemy
// 2, dx, dy, l, s and k. Tables replace single entries by 0-based index, so index 3 is elemx,
// reported as argument 4.
const std::vector<Maker> fieldDefaults = {[] { return transform(kStep, kStep, 0.5, kX0, kY0, kZ0); },
                                          [] {
                                              return row({8, 4, 2});
                                          },
                                          [] { return mexhost::empty(); },
                                          [] { return mexhost::scalar(2); },
                                          [] { return mexhost::scalar(2); },
                                          [] { return mexhost::scalar(kPitch); },
                                          [] { return mexhost::scalar(kPitch); },
                                          [] { return mexhost::scalar(kL); },
                                          [] { return mexhost::scalar(kS); },
                                          [] { return mexhost::scalar(kK); }};

Outcome callPanel(Arguments const& args) { return qvtest::call(qvtest::plugin("QvPanelField"), 1, args); }

// A failure is recorded without stopping the test, and the empty vector then makes later
// comparisons fail instead of reading missing data.
std::vector<C> fieldOf(mexhost::Plugin const& plugin, Arguments const& args)
{
    Outcome o = qvtest::call(plugin, 1, args);
    EXPECT_FALSE(o.failed()) << o.error();
    return o.failed() ? std::vector<C>{} : o.field();
}

// QvPlateField on the default grid moved by (ox, oy), in the given mode.
std::vector<C> plate(double ox, double oy, const char* mode)
{
    // QvPlateField takes six arguments: transform, sizes, l, s, k and mode.
    Arguments a;
    a.arrays.push_back(transform(kStep, kStep, 0.5, kX0 + ox, kY0 + oy, kZ0));
    a.arrays.push_back(row({8, 4, 2}));
    a.arrays.push_back(mexhost::scalar(kL));
    a.arrays.push_back(mexhost::scalar(kS));
    a.arrays.push_back(mexhost::scalar(kK));
    a.arrays.push_back(text(mode));
    return fieldOf(qvtest::plugin("QvPlateField"), a);
}

// The field of an ex x ey array with phase terms p as the sum of QvPlateField
// fields on grids moved by minus each element's centre ((ex/2 - i) dx, (ey/2 - j) dy).
std::vector<C> shiftedPlates(int ex, int ey, std::vector<C> const& p, const char* mode)
{
    // sum starts empty and takes the size of the first field. Each field is weighted by the term
    // of element (i, j) at index j * ex + i, so i runs fastest.
    std::vector<C> sum;
    for (int j = 0; j < ey; ++j)
        for (int i = 0; i < ex; ++i) {
            // For ex = 3, the x shifts are -0.75, -0.25 and 0.25 at i = 0, 1, 2; for ey = 2, the y
            // shifts are -0.5 and -0.25.
            std::vector<C> const f = plate(-(0.5 * ex - i) * kPitch, -(0.5 * ey - j) * kPitch, mode);
            sum.resize(f.size());
            for (size_t k = 0; k < f.size(); ++k) sum[k] += p[size_t(j * ex + i)] * f[k];
        }
    return sum;
}

// Compared verbatim, line break included.
const char* const usage =
    "Must have ten or eleven input argument\n( ([4x4 transform], [sx, sy, sz], focus, elemx, elemy, dx, dy, l, s, k "
    "[, 'cuda' | 'cpu' [, 'cuda' | 'cpu']])";
// Shared by the elemx and elemy rows.
const char* const counts = "Element counts (arguments 4 and 5) must be finite and not negative.";
const char* const modeKind = "Input 10 must be a character string and either be 'cuda' or 'cpu'";
const char* const modeText = "11th argument must be either 'cuda' or 'cpu'";

class PanelFieldErrorTest : public qvtest::PluginTest, public ::testing::WithParamInterface<ErrorRow> {};

TEST_P(PanelFieldErrorTest, RefusesWithTheMessageOfTheFirstFailingCheck)
{
    // The defaults are applied with the row's replacements and argument count, and the call must
    // fail with the row's text.
    qvtest::expectRefusal(qvtest::plugin("QvPanelField"), fieldDefaults, GetParam());
}

const double nan = std::numeric_limits<double>::quiet_NaN();

// Rows with two replacements show the order of the checks. Two-value sizes win over a text
// transform, and a fifteen-value transform wins over all-zero sizes. pitchOffTheGrid gives dx =
// 0.3 on steps of 0.25, 1.2 steps and off by more than 1e-5. zeroPitch has dy 0 on a grid 4 points
// high. beyondTheGpuTile asks for 21 x 21 elements at one step each. The mode rows need 11 or 12
// arguments, and "CPU" shows that the mode text is case-sensitive.
INSTANTIATE_TEST_SUITE_P(
    Arguments, PanelFieldErrorTest,
    ::testing::Values(
        ErrorRow{"nineArguments", 1, 9, {}, usage}, ErrorRow{"thirteenArguments", 1, 13, {}, usage},
        ErrorRow{"noOutput", 0, 10, {}, "Must have one output arguments"},
        ErrorRow{"sizesTwoValues",
                 1,
                 10,
                 {{1,
                   [] {
                       return row({8, 4});
                   }},
                  {0, [] { return text("x"); }}},
                 "Size information (argument 2) must be three dimensional."},
        ErrorRow{"sizesOfInt32",
                 1,
                 10,
                 {{1,
                   [] {
                       return mexhost::numeric(mxINT32_CLASS, {8, 4, 2}, {1, 3});
                   }}},
                 "Argument 2 must be a full double array."},
        ErrorRow{"focusText", 1, 10, {{2, [] { return text("abc"); }}}, "Argument 3 must be a full double array."},
        ErrorRow{"focalPointComplex",
                 1,
                 10,
                 {{2,
                   [] {
                       return mexhost::complexDoubles({0.25, 0, 1.5}, {1, 1, 1}, {1, 3});
                   }}},
                 "Argument 3 must be real."},
        ErrorRow{"elemxNaN", 1, 10, {{3, [] { return mexhost::scalar(nan); }}}, counts},
        ErrorRow{"elemyNegative", 1, 10, {{4, [] { return mexhost::scalar(-1); }}}, counts},
        ErrorRow{"elemxEmpty", 1, 10, {{3, [] { return mexhost::empty(); }}}, "elemx (argument 4) must not be empty."},
        ErrorRow{"dxSparse",
                 1,
                 10,
                 {{5,
                   [] {
                       return mexhost::sparse(1, 1, {{0, 0, 0.5}});
                   }}},
                 "dx (argument 6) must be a real, full numeric value."},
        ErrorRow{
            "kText", 1, 10, {{9, [] { return text("k"); }}}, "k (argument 10) must be a real, full numeric value."},
        ErrorRow{"transformFifteenValues",
                 1,
                 10,
                 {{0,
                   [] {
                       return mexhost::doubles(std::vector<double>(15, 1.0), {3, 5});
                   }},
                  {1,
                   [] {
                       return row({0, 0, 0});
                   }}},
                 "Size information (argument 1) must contain sixteen values."},
        ErrorRow{"sizeHalf",
                 1,
                 10,
                 {{1,
                   [] {
                       return row({8, 0.5, 2});
                   }}},
                 "The given grid must have at least one data point"},
        ErrorRow{"sizeNaN",
                 1,
                 10,
                 {{1,
                   [] {
                       return row({8, nan, 2});
                   }}},
                 "Size information (argument 2) must hold finite values within the int range."},
        ErrorRow{"modeNumber", 1, 11, {{10, [] { return mexhost::scalar(1); }}}, modeKind},
        ErrorRow{"modeUnknown", 1, 11, {{10, [] { return text("gpu"); }}}, modeText},
        ErrorRow{"secondModeNumber",
                 1,
                 12,
                 {{10, [] { return text("cpu"); }}, {11, [] { return mexhost::scalar(1); }}},
                 modeKind},
        ErrorRow{"secondModeCapitals",
                 1,
                 12,
                 {{10, [] { return text("cpu"); }}, {11, [] { return text("CPU"); }}},
                 modeText},
        ErrorRow{"focusOfFive",
                 1,
                 10,
                 {{2,
                   [] {
                       return row({1, 2, 3, 4, 5});
                   }}},
                 "Invalid focus setting, wrong dimensions encountered."},
        ErrorRow{
            "pitchOffTheGrid",
            1,
            10,
            {{5, [] { return mexhost::scalar(0.3); }}},
            assertionText("src/FastNearfield/RectilinearTransducerArray", 153, "std::fabs(superx - isuperx) < 1e-5")},
        ErrorRow{"zeroPitch",
                 1,
                 10,
                 {{6, [] { return mexhost::scalar(0.0); }}},
                 assertionText("src/FastNearfield/RectilinearTransducerArray", 156, "grid.dimy() <= 1 || isupery > 0")},
        ErrorRow{"beyondTheGpuTile",
                 1,
                 10,
                 {{3, [] { return mexhost::scalar(21); }},
                  {4, [] { return mexhost::scalar(21); }},
                  {5, [] { return mexhost::scalar(kStep); }},
                  {6, [] { return mexhost::scalar(kStep); }}},
                 assertionText("src/FastNearfield/RectilinearTransducerArrayCuda", 1361,
                               "(ax + 16) * (ay + 16) <= 1296 (the shared tile holds arrays of at most 20 x 20 "
                               "elements)")}),
    [](auto const& info) { return std::string(info.param.name); });

// The element arguments of both plug-ins: counts (NaN and Inf refused as
// counts), pitches and the element.
const std::vector<ScalarArgument> elementScalars = {{"elemx", 3, counts}, {"elemy", 4, counts}, {"dx", 5},
                                                    {"dy", 6},           {"l", 7},             {"s", 8},
                                                    {"k", 9}};
// A second instantiation on the same fixture, with rows built by badScalarRows for the
// ten-argument call at the listed positions 3 to 9.
INSTANTIATE_TEST_SUITE_P(Scalars, PanelFieldErrorTest, ::testing::ValuesIn(badScalarRows(10, elementScalars)),
                         rowName);

TEST_F(PanelField, FocusOfAnUnknownShapePrintsItBeforeTheError)
{
    // An unknown five-value focus prints its dimensions last on standard output before the error.
    Outcome o = callPanel(arguments(fieldDefaults, 10, {{2, [] { return row({1, 2, 3, 4, 5}); }}}));
    ASSERT_TRUE(o.failed());
    EXPECT_EQ("\n1x5\n", o.out.substr(o.out.size() - 5));
}

TEST_F(PanelField, OneUnfocusedElementIsThePlateFieldHalfAPitchAway)
{
    // A 1 x 1 array at pitch 0.5 has its element centre half a pitch from the grid origin in x and
    // y, so the field equals the plate field shifted by -0.25, -0.25.
    std::vector<C> const one = fieldOf(
        qvtest::plugin("QvPanelField"),
        arguments(fieldDefaults, 10, {{3, [] { return mexhost::scalar(1); }}, {4, [] { return mexhost::scalar(1); }}}));
    EXPECT_LE(relativeDifference(one, plate(-kPitch / 2, -kPitch / 2, "cuda")), 1e-6);
}

// Complex phase terms of a 3 x 2 array.
const std::vector<C> kTerms = {{0.5, -0.2}, {-0.7, 0.1}, {0.3, 0.9}, {1.0, 0.0}, {-0.4, -0.6}, {0.2, 0.8}};

// Built column-major as 3 x 2, so kTerms[j * 3 + i] is element (i, j), the same index
// shiftedPlates uses.
Array complexTerms()
{
    std::vector<double> re, im;
    for (C const& p : kTerms) {
        re.push_back(p.real());
        im.push_back(p.imag());
    }
    return mexhost::complexDoubles(re, im, {3, 2});
}

TEST_F(PanelField, PhasedArrayIsTheSumOfShiftedPlateFieldsInEveryMode)
{
    // Each reference is computed once and shared by every run that uses it.
    std::vector<C> const gpu = shiftedPlates(3, 2, kTerms, "cuda");
    std::vector<C> const cpu = shiftedPlates(3, 2, kTerms, "cpu");
    struct ModeRun {
        std::vector<const char*> modes;
        std::vector<C> const* reference;
    };
    // The element field follows the last mode given, or "cuda" by default: {"cpu", "cuda"} matches
    // the GPU reference and {"cuda", "cpu"} the CPU one. The first mode picks where the merge
    // runs.
    ModeRun const runs[] = {
        {{}, &gpu}, {{"cuda"}, &gpu}, {{"cpu", "cuda"}, &gpu}, {{"cuda", "cpu"}, &cpu}, {{"cpu"}, &cpu}};
    for (ModeRun const& r : runs) {
        // elemx becomes 3 while elemy keeps 2, which matches the six terms.
        Arguments a = arguments(fieldDefaults, 10, {{2, complexTerms}, {3, [] { return mexhost::scalar(3); }}});
        for (const char* m : r.modes) a.arrays.push_back(text(m));
        Outcome o = callPanel(a);
        ASSERT_FALSE(o.failed()) << o.error();
        EXPECT_LE(relativeDifference(o.field(), *r.reference), 2e-6) << r.modes.size();
        // The CPU merge message appears only when the first mode is "cpu".
        bool const cpuMerge = !r.modes.empty() && std::string(r.modes[0]) == "cpu";
        EXPECT_EQ(cpuMerge, o.out.find("RectilinearTransducerArray::compute: using CPU!\n") != std::string::npos);
        EXPECT_NE(std::string::npos, o.out.find("Set focus from complex phase terms.\n"));
    }
}

TEST_F(PanelField, FocusFormsThatMeanTheSameGiveTheSameField)
{
    std::vector<C> const none = fieldOf(qvtest::plugin("QvPanelField"), arguments(fieldDefaults, 10, {}));
    // Exact equality: the eight-value real array of phase terms gives the same field as no focus
    // at all.
    Outcome ones = callPanel(arguments(fieldDefaults, 10, {{2, [] { return row({1, 0, 1, 0, 1, 0, 1, 0}); }}}));
    ASSERT_FALSE(ones.failed()) << ones.error();
    EXPECT_EQ(none, ones.field());
    EXPECT_NE(std::string::npos, ones.out.find("Set focus from real array of phase terms.\n"));

    // Four real terms and the same terms as a 2 x 2 complex matrix with zero imaginary parts give
    // identical fields, and that field differs from the unfocused one.
    std::vector<C> const real = fieldOf(qvtest::plugin("QvPanelField"), arguments(fieldDefaults, 10, {{2, [] {
                                                                                         return row({0.5, -1, 2, 0.25});
                                                                                     }}}));
    std::vector<C> const complex =
        fieldOf(qvtest::plugin("QvPanelField"), arguments(fieldDefaults, 10,
                                        {{2, [] {
                                              return mexhost::complexDoubles({0.5, -1, 2, 0.25}, {0, 0, 0, 0}, {2, 2});
                                          }}}));
    EXPECT_EQ(real, complex);
    EXPECT_NE(real, none);
}

TEST_F(PanelField, ThreeValuesAreAFocalPointEvenForThreeElements)
{
    // Focus on grid point (5, 2, 1): (0.25, 0, 1.5). Each element then adds
    // its magnitude there: the sum of |QvPlateField| at the focus seen from each.
    Outcome o = callPanel(arguments(fieldDefaults, 10,
                                    {{2,
                                      [] {
                                          return row({0.25, 0.0, 1.5});
                                      }},
                                     {3, [] { return mexhost::scalar(3); }},
                                     {4, [] { return mexhost::scalar(1); }}}));
    ASSERT_FALSE(o.failed()) << o.error();
    EXPECT_NE(std::string::npos, o.out.find("Set focus from point.\n"));
    EXPECT_NE(std::string::npos, o.result.printed.find("focus: 0.250000 0.000000 1.500000 elem: 3 1 elem distances: "
                                                       "0.500000 0.500000\n"));
    // x runs fastest: the point is 5 + 8 * (2 + 4 * 1) = 53, at (-1 + 5 * 0.25, -0.5 + 2 * 0.25, 1
    // + 0.5) = (0.25, 0, 1.5).
    size_t const focus = 5 + 8 * (2 + 4 * 1);
    double expected = 0;
    // The three elements sit at x shifts -0.75, -0.25 and 0.25 and a y shift of -0.25. Their
    // magnitudes add because the focused phases line up, which leaves the result nearly real.
    for (int i = 0; i < 3; ++i) expected += std::abs(plate(-(1.5 - i) * kPitch, -0.5 * kPitch, "cuda")[focus]);
    C const got = o.field()[focus];
    EXPECT_NEAR(expected, got.real(), 2e-6 * expected);
    EXPECT_NEAR(0.0, got.imag(), 2e-6 * expected);
}

TEST_F(PanelField, FocusLineShowsTheValuesGiven)
{
    // A two-value focus is printed as given, and the whole printed text is compared exactly.
    Outcome o = callPanel(arguments(fieldDefaults, 10,
                                    {{2,
                                      [] {
                                          return row({1, 0});
                                      }},
                                     {3, [] { return mexhost::scalar(1); }},
                                     {4, [] { return mexhost::scalar(1); }}}));
    ASSERT_FALSE(o.failed()) << o.error();
    EXPECT_EQ("sizes: 8.000000 4.000000 2.000000\n"
              "focus: 1.000000 0.000000 elem: 1 1 elem distances: 0.500000 0.500000\n"
              "l=0.400000, s=0.300000, k=6.000000\n",
              o.result.printed);
    EXPECT_EQ((std::vector<mwSize>{8, 4, 2}), mexhost::dims(o.result.results.at(0).get()));
}

// ---- QvPanelBasic ----------------------------------------------------------------

const std::vector<Maker> basicDefaults = {
    [] { return row({8, 4, 2}); },          [] { return row({kStep, kStep, 0.5}); },
    [] { return row({0.25, 0.25, 1.5}); },  [] { return mexhost::scalar(2); },
    [] { return mexhost::scalar(3); },      [] { return mexhost::scalar(kPitch); },
    [] { return mexhost::scalar(kPitch); }, [] { return mexhost::scalar(kL); },
    [] { return mexhost::scalar(kS); },     [] { return mexhost::scalar(kK); }};

class PanelBasicErrorTest : public qvtest::PluginTest, public ::testing::WithParamInterface<ErrorRow> {};

TEST_P(PanelBasicErrorTest, RefusesWithTheMessageOfTheFirstFailingCheck)
{
    qvtest::expectRefusal(qvtest::plugin("QvPanelBasic"), basicDefaults, GetParam());
}

// QvPanelBasic takes sizes, spacing and focus as three-value rows instead of a transform and a
// focus that may be empty, and it accepts only exactly ten arguments and one output.
INSTANTIATE_TEST_SUITE_P(
    Arguments, PanelBasicErrorTest,
    ::testing::Values(
        ErrorRow{"nineArguments",
                 1,
                 9,
                 {},
                 "Must have ten input argument\n( sizes, spacing, focus, elemx, elemy, dx, dy, l, s, k)"},
        ErrorRow{"elevenArguments",
                 1,
                 11,
                 {},
                 "Must have ten input argument\n( sizes, spacing, focus, elemx, elemy, dx, dy, l, s, k)"},
        ErrorRow{"twoOutputs", 2, 10, {}, "Must have one output arguments"},
        ErrorRow{"sizesTwoValues",
                 1,
                 10,
                 {{0,
                   [] {
                       return row({8, 4});
                   }}},
                 "Sizes (argument 1) must hold three values."},
        ErrorRow{"spacingFourValues",
                 1,
                 10,
                 {{1,
                   [] {
                       return row({1, 1, 1, 1});
                   }}},
                 "Spacing (argument 2) must hold three values."},
        ErrorRow{"spacingText", 1, 10, {{1, [] { return text("abc"); }}}, "Argument 2 must be a full double array."},
        ErrorRow{"elemyNaN", 1, 10, {{4, [] { return mexhost::scalar(nan); }}}, counts},
        ErrorRow{
            "focusEmpty", 1, 10, {{2, [] { return mexhost::empty(); }}}, "Focus (argument 3) must hold three values."},
        ErrorRow{"sizeZero",
                 1,
                 10,
                 {{0,
                   [] {
                       return row({8, 4, 0});
                   }}},
                 "The given grid must have at least one data point"},
        ErrorRow{"sizeBeyondInt",
                 1,
                 10,
                 {{0,
                   [] {
                       return row({8, 4, 3e9});
                   }}},
                 "Size information (argument 1) must hold finite values within the int range."}),
    [](auto const& info) { return std::string(info.param.name); });

// The element scalars sit at the same positions 3 to 9 in both plug-ins, so the same rows apply.
INSTANTIATE_TEST_SUITE_P(Scalars, PanelBasicErrorTest, ::testing::ValuesIn(badScalarRows(10, elementScalars)),
                         rowName);

// The QvPanelField call that QvPanelBasic stands for: grid from the origin,
// merge on the CPU, element on the GPU.
Arguments asPanelField(Array focus)
{
    // Elements 2 x 3 as in basicDefaults, a transform from the origin, and the modes "cpu" and
    // "cuda", for twelve arguments in all.
    Arguments a =
        arguments(fieldDefaults, 10, {{3, [] { return mexhost::scalar(2); }}, {4, [] { return mexhost::scalar(3); }}});
    a.arrays[0] = transform(kStep, kStep, 0.5, 0, 0, 0);
    a.arrays[2] = std::move(focus);
    a.arrays.push_back(text("cpu"));
    a.arrays.push_back(text("cuda"));
    return a;
}

TEST_F(PanelBasic, FocusedFieldIsThePanelFieldOnTheAxisAlignedGrid)
{
    Outcome o = qvtest::call(qvtest::plugin("QvPanelBasic"), 1, arguments(basicDefaults, 10, {}));
    ASSERT_FALSE(o.failed()) << o.error();
    // The field must equal the QvPanelField one exactly, and the printed text must begin with the
    // spacing line.
    EXPECT_EQ(fieldOf(qvtest::plugin("QvPanelField"), asPanelField(row({0.25, 0.25, 1.5}))), o.field());
    EXPECT_EQ(0u,
              o.result.printed.find("spacing: 0.250000 0.250000 0.500000 sizes: 8.000000 4.000000 2.000000\n"
                                    "focus: 0.250000 0.250000 1.500000 elem: 2 3 elem distances: 0.500000 0.500000\n"));
    EXPECT_NE(std::string::npos, o.out.find("RectilinearTransducerArray::compute: using CPU!\n"));

    // A focus of (0, 0, -1) gives exactly the field of an empty focus.
    std::vector<C> const below = fieldOf(qvtest::plugin("QvPanelBasic"), arguments(basicDefaults, 10, {{2, [] {
                                                                                          return row({0, 0, -1});
                                                                                      }}}));
    EXPECT_EQ(fieldOf(qvtest::plugin("QvPanelField"), asPanelField(mexhost::empty())), below);
}

// ---- Checks before the work --------------------------------------------------

const std::string enlargedRefusal =
    assertionText("src/FastNearfield/RectilinearTransducerArray", 160, "enlarged grid of 0 to 2147483647 points");

// What a call printed on standard output that only the work prints: the
// focus, the phase terms, the element field.
void expectNoWork(Outcome const& o)
{
    // Each marker is text that only the work after the checks prints, so its absence shows the
    // call stopped before that work.
    for (const char* work : {"Set focus", "No focal point", "computing focal point", "phase 0 =", "compute grid"})
        EXPECT_EQ(std::string::npos, o.out.find(work)) << work << " in:\n" << o.out;
}

// The array's checks on the counts and the grid come before its phase terms
// are allocated or printed: three elements at a pitch of 1.5e9 steps enlarge
// a grid one point wide beyond the int range; 30000 x 30000 elements (7.2 GB
// of phase terms) likewise.
TEST_F(PanelField, ArrayChecksComeBeforeThePhaseTerms)
{
    struct {
        double ex, ey, dx;
    } const rows[] = {{3, 1, 1.5e9 * kStep}, {30000, 30000, kPitch}};
    for (auto const& r : rows) {
        Arguments a = arguments(fieldDefaults, 10, {{1, [] { return row({1, 4, 2}); }}});
        a.arrays[3] = mexhost::scalar(r.ex);
        a.arrays[4] = mexhost::scalar(r.ey);
        a.arrays[5] = mexhost::scalar(r.dx);
        Outcome const o = callPanel(a);
        EXPECT_TRUE(o.failed()) << r.ex;
        EXPECT_EQ(enlargedRefusal, o.error()) << r.ex;
        expectNoWork(o);
    }
}

TEST_F(PanelBasic, ArrayChecksComeBeforeTheFocusAndThePhaseTerms)
{
    // The QvPanelBasic form of the first row: sizes {1, 4, 2}, elemx 3 with the default elemy of
    // 3, and a pitch of 1.5e9 steps.
    Arguments a = arguments(basicDefaults, 10,
                            {{0, [] { return row({1, 4, 2}); }}, {3, [] { return mexhost::scalar(3); }}});
    a.arrays[5] = mexhost::scalar(1.5e9 * kStep);
    Outcome const o = qvtest::call(qvtest::plugin("QvPanelBasic"), 1, a);
    EXPECT_TRUE(o.failed());
    EXPECT_EQ(enlargedRefusal, o.error());
    expectNoWork(o);
}

// A merge that the GPU refuses (21 x 21 elements, beyond its shared tile) is
// refused with the merge's text before the focus and the element field are
// computed.
TEST_F(PanelField, GpuMergeRefusalComesBeforeTheFocusAndTheElementField)
{
    // Eleven arguments, so index 10 can carry "cuda". The step equals the pitch of 0.5, so 21 x 21
    // elements lie on the grid and only the GPU tile limit refuses them.
    Arguments a = arguments(fieldDefaults, 11, {{2, [] { return row({0.0, 0.0, 2.0}); }}});
    a.arrays[0] = transform(kPitch, kPitch, 0.5, kX0, kY0, kZ0);
    a.arrays[3] = mexhost::scalar(21);
    a.arrays[4] = mexhost::scalar(21);
    a.arrays[10] = text("cuda");
    Outcome const o = callPanel(a);
    EXPECT_TRUE(o.failed());
    EXPECT_EQ(assertionText("src/FastNearfield/RectilinearTransducerArrayCuda", 1361,
                            "(ax + 16) * (ay + 16) <= 1296 (the shared tile holds arrays of at most 20 x 20 elements)"),
              o.error());
    expectNoWork(o);
}

}  // namespace
