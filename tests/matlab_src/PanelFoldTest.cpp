// QvPanelFold: the argument table, both modes against their own sums written
// here, the printed marks and the shape of the result.
#include <gtest/gtest.h>

#include <complex>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "MexHost.h"
#include "PluginTestSupport.h"

namespace {

using mexhost::Array;
using namespace qvtest;
using C = std::complex<double>;
using PanelFold = qvtest::PluginTest;

// Wraps a C string as a character argument; the mode argument at index 6 is built with it.
Array text(const char* t) { return mexhost::string(t); }

// Element field of 9 x 8 x 2 complex samples without symmetry.
const int d0 = 9, d1 = 8, d2 = 2;
// Gives the real part of the data sample at linear index i; for example, i = 0 gives cos 0 + 0 =
// 1.
double sampleRe(int i) { return std::cos(0.37 * i) + 0.01 * i; }
// Gives the imaginary part at linear index i, with a squared index so that no simple symmetry
// links samples; for example, i = 0 gives sin 0 - 0.5 = -0.5.
double sampleIm(int i) { return std::sin(0.23 * i * i) - 0.5; }

// Builds the 144 samples with the linear index running x fastest, the column-major order that
// sample() assumes when it reads them back.
Array data()
{
    std::vector<double> re, im;
    for (int i = 0; i < d0 * d1 * d2; ++i) {
        re.push_back(sampleRe(i));
        im.push_back(sampleIm(i));
    }
    return mexhost::complexDoubles(re, im, {d0, d1, d2});
}
C sample(int x, int y, int z)
{
    // Linear index of (x, y, z) in the 9 x 8 x 2 field; for example, (1, 2, 1) gives 1 + 9 * (2 +
    // 8 * 1) = 91.
    int const i = x + d0 * (y + d1 * z);
    return {sampleRe(i), sampleIm(i)};
}

// 3 x 2 phase terms.
const int sx = 3, sy = 2;
// Phase term of element (i, j); for example, term(2, 1) = (0.3 * 2 - 0.5, 0.2 + 0.4 - 0.2) = (0.1,
// 0.4).
C term(int i, int j) { return {0.3 * i - 0.5, 0.2 + 0.4 * j - 0.1 * i}; }
Array phases()
{
    std::vector<double> re, im;
    // j is the outer loop so that i runs fastest, matching the column-major layout of the sx x sy
    // array that term(i, j) is compared against.
    for (int j = 0; j < sy; ++j)
        for (int i = 0; i < sx; ++i) {
            re.push_back(term(i, j).real());
            im.push_back(term(i, j).imag());
        }
    return mexhost::complexDoubles(re, im, {sx, sy});
}

// Seven default arguments in call order: data, phase terms, sx = 3, sy = 2, offx = 2, offy = 3 and
// the mode "cpu". Error rows and tests replace single entries by index.
const std::vector<Maker> defaults = {data,
                                     phases,
                                     [] { return mexhost::scalar(sx); },
                                     [] { return mexhost::scalar(sy); },
                                     [] { return mexhost::scalar(2); },
                                     [] { return mexhost::scalar(3); },
                                     [] { return text("cpu"); }};

// The expected messages are compared verbatim, so their wording must match the plug-in's text
// exactly.
const char* const usage =
    "Must have ten or eleven input argument\n( data, phaseterms, sx, sy, offx, offy, 'cuda' | 'cpu'";
const char* const offsets = "Offsets (arguments 5 and 6) must be finite and not negative.";
const char* const tooSmall = "The data (argument 1) must be larger than the array: nx and ny must be at least 1.";

class PanelFoldErrorTest : public qvtest::PluginTest, public ::testing::WithParamInterface<ErrorRow> {};

TEST_P(PanelFoldErrorTest, RefusesWithTheMessageOfTheFirstFailingCheck)
{
    // Each row, as used below, gives a name, the number of outputs, the number of inputs taken
    // from defaults, replacements by argument index and the expected message.
    qvtest::expectRefusal(qvtest::plugin("QvPanelFold"), defaults, GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, PanelFoldErrorTest,
    ::testing::Values(
        ErrorRow{"sixArguments", 1, 6, {}, usage}, ErrorRow{"eightArguments", 1, 8, {}, usage},
        ErrorRow{"noOutput", 0, 7, {}, "Must have one output arguments"},
        ErrorRow{"dataSparse",
                 1,
                 7,
                 {{0,
                   [] {
                       return mexhost::sparse(3, 3, {{0, 0, 1.0}});
                   }}},
                 "Argument 1 must be a full double array."},
        ErrorRow{"phasesOfSingles",
                 1,
                 7,
                 {{1,
                   [] {
                       return mexhost::numeric(mxSINGLE_CLASS, {1, 2}, {1, 2});
                   }}},
                 "Argument 2 must be a full double array."},
        ErrorRow{"countText", 1, 7, {{2, [] { return text("x"); }}}, "Argument 3 must be a full double array."},
        ErrorRow{"countEmpty", 1, 7, {{3, [] { return mexhost::empty(); }}}, "Argument 4 must hold a value."},
        ErrorRow{"countBeyondInt",
                 1,
                 7,
                 {{2, [] { return mexhost::scalar(3e9); }}},
                 "Element counts (arguments 3 and 4) must be finite numbers within the int range."},
        ErrorRow{"offsetNegative", 1, 7, {{5, [] { return mexhost::scalar(-1); }}}, offsets},
        ErrorRow{"modeNumber",
                 1,
                 7,
                 {{6, [] { return mexhost::scalar(1); }}},
                 "Input 7 must be a character string and either be 'cuda' or 'cpu'"},
        ErrorRow{
            "modeUnknown", 1, 7, {{6, [] { return text("gpu"); }}}, "11th argument must be either 'cuda' or 'cpu'"},
        ErrorRow{
            "phaseRows", 1, 7, {{2, [] { return mexhost::scalar(2); }}}, "X size of array and phaseterms do not match"},
        ErrorRow{"phaseColumns",
                 1,
                 7,
                 {{3, [] { return mexhost::scalar(3); }}},
                 "Y size of array and phaseterms do not match"},
        ErrorRow{"offsetTooLargeX", 1, 7, {{4, [] { return mexhost::scalar(5); }}}, tooSmall},
        ErrorRow{"offsetTooLargeY", 1, 7, {{5, [] { return mexhost::scalar(8); }}}, tooSmall},
        ErrorRow{"gpuBeyondElevenColumns",
                 1,
                 7,
                 {{0,
                   [] {
                       // A 40 x 3 real field with 12 elements along x at pitch 1 and one along y
                       // passes every argument check (nx = 40 - 11 * 1 = 29, ny = 3). So in 'cuda'
                       // mode the call reaches the device merge, whose assertion limits x to 11
                       // elements.
                       return mexhost::doubles(std::vector<double>(40 * 3, 1.0), {40, 3});
                   }},
                  {1,
                   [] {
                       return mexhost::doubles(std::vector<double>(12, 1.0), {12, 1});
                   }},
                  {2, [] { return mexhost::scalar(12); }},
                  {3, [] { return mexhost::scalar(1); }},
                  {4, [] { return mexhost::scalar(1); }},
                  {6, [] { return text("cuda"); }}},
                 assertionText("src/FastNearfield/RectilinearTransducerArrayCuda", 1227,
                               "ax <= 11 && ay <= 33 (the shared tile of mergeData3)")}),
    [](auto const& info) { return std::string(info.param.name); });

// Runs the default arguments in the given mode. A failure is recorded as a non-fatal expectation
// and the outcome is still returned, so callers must ASSERT before reading the field.
Outcome fold(const char* mode)
{
    Arguments a = arguments(defaults, 7, {});
    a.arrays[6] = text(mode);
    Outcome o = qvtest::call(qvtest::plugin("QvPanelFold"), 1, a);
    EXPECT_FALSE(o.failed()) << o.error();
    return o;
}

// nx = 9 - 2 * 2 = 5, ny = 8 - 1 * 3 = 5.
const int nx = 5, ny = 5, offx = 2, offy = 3;

// Checks got against a direct sum over all sx x sy elements at each output point, with the output
// laid out x fastest. index picks the data sample that element (i, j) contributes, which is where
// the two modes differ.
template <class Index>
void expectSum(std::vector<C> const& got, Index index, const char* what)
{
    ASSERT_EQ(size_t(nx * ny * d2), got.size()) << what;
    for (int z = 0; z < d2; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) {
                C sum = 0;
                double scale = 0;
                for (int j = 0; j < sy; ++j)
                    for (int i = 0; i < sx; ++i) {
                        // Each element's contribution is its selected sample times its own phase
                        // term.
                        C const v = index(x, y, z, i, j) * term(i, j);
                        sum += v;
                        scale += std::abs(v);
                    }
                // The tolerance scales with the sum of the magnitudes, not with the magnitude of
                // the sum, so that cancelling terms do not shrink it below single-precision
                // rounding.
                EXPECT_LE(std::abs(got[size_t(x + nx * (y + ny * z))] - sum), 1e-6 * scale)
                    << what << " " << x << " " << y << " " << z;
            }
}

TEST_F(PanelFold, CpuModeSumsTheForwardOffsetSamples)
{
    Outcome o = fold("cpu");
    ASSERT_FALSE(o.failed());
    expectSum(
        o.field(), [](int x, int y, int z, int i, int j) { return sample(x + i * offx, y + j * offy, z); }, "cpu");
    // The printed marks are checked in full; 144 = 9 * 8 * 2 is the input size and 5 5 2 is the
    // result size.
    EXPECT_EQ("Set focus from complex phase terms.\nA\nA1\nA2\nA3\nA4: 9 8 2\nsize: 144\nB\nC\nD\n"
              "nsize: 5 5 2\nE\nF\n",
              o.out);
    EXPECT_EQ((std::vector<mwSize>{5, 5, 2}), mexhost::dims(o.result.results.at(0).get()));
}

TEST_F(PanelFold, CudaModeSumsTheMirroredSamples)
{
    Outcome o = fold("cuda");
    ASSERT_FALSE(o.failed());
    expectSum(
        o.field(),
        [](int x, int y, int z, int i, int j) { return sample(std::abs(x - i * offx), std::abs(y - j * offy), z); },
        "cuda");
}

TEST_F(PanelFold, OneElementReturnsTheDataInBothModes)
{
    for (const char* mode : {"cpu", "cuda"}) {
        // A real two-dimensional element field: a two-dimensional result.
        std::vector<double> values;
        for (int i = 0; i < 12; ++i) values.push_back(0.1 * i * i - 1.0 / 3.0);
        // With sx = sy = 1, a phase term of 1 and zero offsets, the result size equals the data
        // size. The empty array at index 0 is a placeholder that is overwritten just below.
        Arguments a = arguments(defaults, 7,
                                {{0, [] { return Array(); }},
                                 {1, [] { return mexhost::scalar(1); }},
                                 {2, [] { return mexhost::scalar(1); }},
                                 {3, [] { return mexhost::scalar(1); }},
                                 {4, [] { return mexhost::scalar(0); }},
                                 {5, [] { return mexhost::scalar(0); }}});
        a.arrays[0] = mexhost::doubles(values, {4, 3});
        a.arrays[6] = text(mode);
        Outcome o = qvtest::call(qvtest::plugin("QvPanelFold"), 1, a);
        ASSERT_FALSE(o.failed()) << mode << ": " << o.error();
        std::vector<C> const got = o.field();
        ASSERT_EQ(values.size(), got.size());
        // Exact equality with the value rounded through float: the result is single precision, so
        // values such as -1/3 come back only as their float approximation.
        for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(C(double(float(values[i])), 0.0), got[i]) << mode;
        EXPECT_EQ((std::vector<mwSize>{4, 3}), mexhost::dims(o.result.results.at(0).get()));
        // A two-dimensional input is reported with a third size of 1.
        EXPECT_NE(std::string::npos, o.out.find("A1\nA2\nA4: 4 3 1\n")) << mode;
    }
}

// Along an axis of one element the pitch does not enter the sum: whatever
// the pitch, 'cuda' computes what 'cpu' does.
TEST_F(PanelFold, OneElementIgnoresThePitchInBothModes)
{
    // Both pitches exceed the data sizes, yet nx = 9 - (1 - 1) * pitch = 9 passes the size check,
    // because with one element only i = j = 0 multiplies the pitch.
    for (double pitch : {300.0, 1e6}) {
        std::vector<C> fields[2];
        const char* const modes[2] = {"cpu", "cuda"};
        for (int m = 0; m < 2; ++m) {
            Arguments a = arguments(defaults, 7,
                                    {{1, [] { return mexhost::complexScalar(0.6, -0.8); }},
                                     {2, [] { return mexhost::scalar(1); }},
                                     {3, [] { return mexhost::scalar(1); }}});
            a.arrays[4] = mexhost::scalar(pitch);
            a.arrays[5] = mexhost::scalar(pitch);
            a.arrays[6] = text(modes[m]);
            Outcome o = qvtest::call(qvtest::plugin("QvPanelFold"), 1, a);
            ASSERT_FALSE(o.failed()) << modes[m] << " " << pitch << ": " << o.error();
            fields[m] = o.field();
        }
        ASSERT_EQ(size_t(d0 * d1 * d2), fields[0].size());
        ASSERT_EQ(fields[0].size(), fields[1].size());
        for (size_t i = 0; i < fields[0].size(); ++i) {
            // The data times the one phase term, in single precision.
            int const x = int(i) % d0, y = int(i) / d0 % d1, z = int(i) / (d0 * d1);
            // The phase term 0.6 - 0.8j has magnitude 1, so an absolute tolerance of 1e-6 stays
            // relative to the data.
            EXPECT_LE(std::abs(fields[0][i] - sample(x, y, z) * C(0.6, -0.8)), 1e-6) << pitch << " " << i;
            EXPECT_LE(std::abs(fields[1][i] - fields[0][i]), 1e-6) << pitch << " " << i;
        }
    }
}

// Without elements the result grows with the offsets (nx = d0 + offx,
// ny = d1 + offy): one beyond the int range of the merges, or beyond the
// host's memory, is refused before anything is allocated for it.
Outcome foldWithoutElements(double offset)
{
    Arguments a = arguments(defaults, 7,
                            {{1, [] { return mexhost::empty(); }},
                             {2, [] { return mexhost::scalar(0); }},
                             {3, [] { return mexhost::scalar(0); }}});
    a.arrays[4] = mexhost::scalar(offset);
    a.arrays[5] = mexhost::scalar(offset);
    return qvtest::call(qvtest::plugin("QvPanelFold"), 1, a);
}

TEST_F(PanelFold, ResultBeyondTheIntRangeIsRefusedBeforeItIsAllocated)
{
    // 40009 x 40008 x 2 values.
    Outcome const o = foldWithoutElements(40000);
    EXPECT_TRUE(o.failed());
    EXPECT_FALSE(o.result.escaped);
    EXPECT_EQ("The result (nx x ny x d2 values) must have at most 2147483647 values.", o.error());
    // The absence of the "nsize" mark, which the successful CPU call prints once the result size
    // is set, shows that the refusal came first.
    EXPECT_EQ(std::string::npos, o.out.find("nsize"));
}

TEST_F(PanelFold, ResultBeyondTheHostsMemoryIsRefusedBeforeItIsAllocated)
{
    // 32009 x 32008 x 2 values, within the int range: 49 GB of result.
    double const values = 32009.0 * 32008.0 * 2.0;
    // 32009 * 32008 * 2 = 2,049,088,144 values, just inside the int range. The test is skipped
    // when physical memory holds at least 24 bytes per value, about 49 GB.
    if (double(sysconf(_SC_PHYS_PAGES)) * double(sysconf(_SC_PAGESIZE)) >= 24.0 * values)
        GTEST_SKIP() << "this machine holds the result";
    Outcome const o = foldWithoutElements(32000);
    EXPECT_TRUE(o.failed());
    EXPECT_FALSE(o.result.escaped);
    EXPECT_EQ("The result (nx x ny x d2 values) does not fit in the host's memory.", o.error());
    EXPECT_EQ(std::string::npos, o.out.find("nsize"));
}

// Within both, the sum over no elements is zero.
TEST_F(PanelFold, WithoutElementsTheResultIsZero)
{
    // Offsets of 3 give nx = 9 + 3 = 12 and ny = 8 + 3 = 11, matching the dimensions checked next.
    Outcome const o = foldWithoutElements(3);
    ASSERT_FALSE(o.failed()) << o.error();
    EXPECT_EQ((std::vector<mwSize>{12, 11, 2}), mexhost::dims(o.result.results.at(0).get()));
    for (C const& v : o.field()) EXPECT_EQ(C(0.0, 0.0), v);
}

// The GPU merge's refusal (12 elements along x, beyond its shared tile) comes
// before the result is allocated.
TEST_F(PanelFold, GpuMergeRefusalComesBeforeTheResultIsAllocated)
{
    // The same arguments as the gpuBeyondElevenColumns error row, here also checked for the
    // missing "nsize" mark.
    Arguments a = arguments(defaults, 7,
                            {{0, [] { return mexhost::doubles(std::vector<double>(40 * 3, 1.0), {40, 3}); }},
                             {1, [] { return mexhost::doubles(std::vector<double>(12, 1.0), {12, 1}); }},
                             {2, [] { return mexhost::scalar(12); }},
                             {3, [] { return mexhost::scalar(1); }},
                             {4, [] { return mexhost::scalar(1); }},
                             {6, [] { return text("cuda"); }}});
    Outcome const o = qvtest::call(qvtest::plugin("QvPanelFold"), 1, a);
    EXPECT_TRUE(o.failed());
    EXPECT_EQ(assertionText("src/FastNearfield/RectilinearTransducerArrayCuda", 1227,
                            "ax <= 11 && ay <= 33 (the shared tile of mergeData3)"),
              o.error());
    EXPECT_EQ(std::string::npos, o.out.find("nsize")) << o.out;
}

}  // namespace
