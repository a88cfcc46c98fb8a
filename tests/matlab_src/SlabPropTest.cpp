// QvSlabProp: the argument table, the type texts, propagated planes against
// the closed form, the workspace spectrum against a DFT summed here, and
// library failures as MATLAB errors.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

#include "MexHost.h"
#include "PluginTestSupport.h"
#include "qvcufft/host.h"

namespace {

using mexhost::Array;
using namespace qvtest;
using C = std::complex<double>;

// Fixture that, after each test, drops injected CUFFT faults and the variables sent to the
// workspace before the base teardown, so one test leaves neither to the next.
class SlabProp : public PluginTest {
protected:
    void TearDown() override
    {
        qvcufft::clearFaults();
        mexhost::clearWorkspaces();
        PluginTest::TearDown();
    }
};

// Wave number of a 1 mm wave length, 2π·1000.
const double k0 = 6283.185307179586;
// Side of every square test plane; the sizes arguments hold N, N and the plane count.
const int N = 8;

// A plane wave along x of m periods over the plane: sample (x, y), x the
// MATLAB row index (fastest), is e^(2 pi i m x / N).
std::vector<C> planeWave(int m)
{
    // Stored x fastest at index y·N + x, the column-major order of a MATLAB plane whose row index
    // is x; for m = 1 and x = 2 the phase is pi/2, so the sample is i.
    std::vector<C> v(size_t(N * N));
    for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) v[size_t(y * N + x)] = std::polar(1.0, 2 * M_PI * m * x / N);
    return v;
}

// Splits the samples into real and imaginary blocks of a complex rows x cols double array; the
// non-square case passes N·N/2 samples as N x N/2.
Array complexPlane(std::vector<C> const& v, mwSize rows = N, mwSize cols = N)
{
    std::vector<double> re, im;
    for (auto const& c : v) {
        re.push_back(c.real());
        im.push_back(c.imag());
    }
    return mexhost::complexDoubles(re, im, {rows, cols});
}

// A 1 x 3 double row, the shape of the sizes and spacing arguments.
Array row3(double a, double b, double c) { return mexhost::doubles({a, b, c}, {1, 3}); }
Array text(const char* t) { return mexhost::string(t); }

// Default call: an 8 x 8 plane wave, 2 planes, 0.5 mm spacing, k of a 1 mm
// wave length, z0 = 1 mm, no attenuation.
const std::vector<Maker> defaults = {[] { return complexPlane(planeWave(1)); },
                                     [] { return row3(N, N, 2); },
                                     [] { return row3(0.5e-3, 0.5e-3, 2e-3); },
                                     [] { return mexhost::scalar(k0); },
                                     [] { return mexhost::scalar(1e-3); },
                                     [] { return mexhost::scalar(0.0); },
                                     [] { return text("P"); },
                                     [] { return text("spec"); }};

// Expected for five and for nine arguments, just outside the six to eight that the passing calls
// here use.
const char* const usage =
    "Must have four to six input argument: (complex) input field, 3d integer vector of sizes, 3d double "
    "vector of distances, z0, wavenumber k, attenuation alpha, type [P|Pa|V|Va]";
// One message for zero, NaN and empty sizes.
const char* const sizesText = "Sizes (argument 2) must be at least 1, and the base plane at most 2147483647 samples.";
// Put in place of spacing, size and scalar values to reach the finiteness checks.
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// Each ErrorRow gives the case name, the outputs asked for, how many default arguments to pass,
// replacements by zero-based argument index and the exact expected message.
class SlabPropErrorTest : public SlabProp, public ::testing::WithParamInterface<ErrorRow> {};

TEST_P(SlabPropErrorTest, RefusesWithTheMessageOfTheFirstFailingCheck)
{
    // Only the first failing check is reported, so each row breaks one thing and keeps the other
    // defaults valid.
    expectRefusal(qvtest::plugin("QvSlabProp"), defaults, GetParam());
}

// Row names become the test names, so each must be distinct and a valid test-name identifier.
INSTANTIATE_TEST_SUITE_P(
    Arguments, SlabPropErrorTest,
    ::testing::Values(
        ErrorRow{"fiveArguments", 1, 5, {}, usage}, ErrorRow{"nineArguments", 1, 9, {}, usage},
        ErrorRow{"noOutput", 0, 6, {}, "Must have one output arguments"},
        ErrorRow{"twoOutputs", 2, 6, {}, "Must have one output arguments"},
        ErrorRow{"sparsePlane",
                 1,
                 6,
                 {{0,
                   [] {
                       return mexhost::sparse(N, N, {{0, 0, 1.0}});
                   }}},
                 "Input must be full, and nonstring"},
        ErrorRow{"textPlane", 1, 6, {{0, [] { return text("plane"); }}}, "Input must be full, and nonstring"},
        ErrorRow{"singlePlane",
                 1,
                 6,
                 {{0,
                   [] {
                       return mexhost::numeric(mxSINGLE_CLASS, std::vector<double>(64, 1.0), {N, N});
                   }}},
                 "First argument must be double precision."},
        ErrorRow{"singleDeltas",
                 1,
                 6,
                 {{2,
                   [] {
                       return mexhost::numeric(mxSINGLE_CLASS, {1e-3, 1e-3, 1e-3});
                   }}},
                 "Third argument must be double precision."},
        ErrorRow{"textWaveNumber", 1, 6, {{3, [] { return text("k"); }}}, "Fourth argument must be double precision."},
        ErrorRow{
            "numericType", 1, 7, {{6, [] { return mexhost::scalar(1); }}}, "sixth argument must be a variable name"},
        ErrorRow{"emptyType", 1, 7, {{6, [] { return text(""); }}}, "Fourth argument must have at least one character"},
        ErrorRow{
            "numericName", 1, 8, {{7, [] { return mexhost::scalar(1); }}}, "Sixth argument must be a variable name"},
        ErrorRow{"twoDeltas",
                 1,
                 6,
                 {{2,
                   [] {
                       return mexhost::doubles({1e-3, 1e-3});
                   }}},
                 "Third argument must hold three values: [dx, dy, dz]."},
        ErrorRow{"sparseDeltas",
                 1,
                 6,
                 {{2,
                   [] {
                       // All three entries are set, so only the storage differs from a valid
                       // spacing.
                       return mexhost::sparse(1, 3, {{0, 0, 1e-3}, {0, 1, 1e-3}, {0, 2, 1e-3}});
                   }}},
                 "Argument 3 must be a full double array."},
        ErrorRow{"unequalDeltas",
                 1,
                 6,
                 {{2, [] { return row3(1e-4, 2e-4, 1e-3); }}},
                 "Delta in x and y direction must match."},
        ErrorRow{"twoSizes",
                 1,
                 6,
                 {{1,
                   [] {
                       // Two sizes instead of three.
                       return mexhost::doubles({N, N});
                   }}},
                 "Second argument must hold three values: [sx, sy, sz]."},
        ErrorRow{"textSizes", 1, 6, {{1, [] { return text("abc"); }}}, "Argument 2 must be a full double array."},
        ErrorRow{"otherShape",
                 1,
                 6,
                 {{1, [] { return row3(N, N / 2, 2); }}},
                 "Dimensions of first argument must match sizes given in second argument"},
        ErrorRow{"notSquare",
                 1,
                 6,
                 {{0, [] { return complexPlane(std::vector<C>(size_t(N * N / 2)), N, N / 2); }},
                  {1, [] { return row3(N, N / 2, 2); }}},
                 "input an output object must have a square base plane."},
        ErrorRow{"noPlanes", 1, 6, {{1, [] { return row3(N, N, 0); }}}, sizesText},
        ErrorRow{"nanPlanes", 1, 6, {{1, [] { return row3(N, N, nan); }}}, sizesText},
        ErrorRow{
            "emptyPlane", 1, 6, {{0, [] { return mexhost::empty(); }}, {1, [] { return row3(0, 0, 1); }}}, sizesText},
        ErrorRow{"emptyZ0", 1, 6, {{4, [] { return mexhost::empty(); }}}, "z0 (argument 5) must not be empty."},
        ErrorRow{"textZ0",
                 1,
                 6,
                 {{4, [] { return text("z"); }}},
                 "z0 (argument 5) must be a real, full numeric value."},
        ErrorRow{"emptyAlpha", 1, 6, {{5, [] { return mexhost::empty(); }}}, "alpha (argument 6) must not be empty."},
        // Distances below 0 or not finite give non-finite planes; so does a spacing that is not finite.
        ErrorRow{"negativeZ0",
                 1,
                 6,
                 {{4, [] { return mexhost::scalar(-1e-3); }}},
                 "z0 (argument 5) must not be negative."},
        ErrorRow{"negativeDz", 1, 7, {{2, [] { return row3(0.5e-3, 0.5e-3, -1e-9); }}, {6, [] { return text("Vad"); }}},
                 "dz (argument 3) must not be negative."},
        ErrorRow{"nanDz", 1, 7, {{2, [] { return row3(0.5e-3, 0.5e-3, nan); }}, {6, [] { return text("Vad"); }}},
                 "dz (argument 3) must be finite."},
        ErrorRow{"infiniteDz",
                 1,
                 6,
                 {{2, [] { return row3(0.5e-3, 0.5e-3, inf); }}},
                 "dz (argument 3) must be finite."},
        ErrorRow{"infiniteDx", 1, 6, {{2, [] { return row3(inf, inf, 2e-3); }}}, "dx (argument 3) must be finite."},
        ErrorRow{"zeroDx", 1, 6, {{2, [] { return row3(0, 0, 2e-3); }}}, "dx (argument 3) must be positive."},
        ErrorRow{"negativeDx", 1, 6, {{2, [] { return row3(-0.5e-3, -0.5e-3, 2e-3); }}},
                 "dx (argument 3) must be positive."},
        ErrorRow{"nanDx", 1, 6, {{2, [] { return row3(nan, nan, 2e-3); }}}, "Delta in x and y direction must match."},
        ErrorRow{"nanKVad", 1, 7, {{3, [] { return mexhost::scalar(nan); }}, {6, [] { return text("Vad"); }}},
                 "k (argument 4) must be finite."},
        // mxGetN of an 8 x 4 x 2 array is 8: the plane must have two dimensions.
        ErrorRow{"planeOfThreeDimensions", 1, 6,
                 {{0, [] { return mexhost::complexDoubles(std::vector<double>(64, 1.0), std::vector<double>(64, 0.0),
                                                          {N, N / 2, 2}); }}},
                 "Dimensions of first argument must match sizes given in second argument"},
        ErrorRow{
            "badName", 1, 8, {{7, [] { return text("1spec"); }}}, "failed to send data to Matlab variable by name"},
        ErrorRow{
            "blankInName", 1, 8, {{7, [] { return text("a b"); }}}, "failed to send data to Matlab variable by name"}),
    [](auto const& info) { return std::string(info.param.name); });

// k must be a double array before it is read as a scalar.
INSTANTIATE_TEST_SUITE_P(
    Scalars, SlabPropErrorTest,
    ::testing::ValuesIn(badScalarRows(
        6, {{"k", 3, nullptr, nullptr, "Fourth argument must be double precision."}, {"z0", 4}, {"alpha", 5}})),
    rowName);

// The type text selects mode and precision.
TEST_F(SlabProp, TypeTexts)
{
    // The computation mode and precision each type text is expected to select.
    struct Row {
        const char* type;
        int mode;
        bool dp;
    };
    // P and V select modes 0 and 2, a following lower-case a adds one, and a d anywhere selects
    // double precision; PA stays mode 0, and texts starting with neither letter, such as d and x,
    // give mode 1.
    for (Row const& r :
         {Row{"P", 0, false}, Row{"Pa", 1, false}, Row{"Pad", 1, true}, Row{"d", 1, true}, Row{"PA", 0, false},
          Row{"Vx", 2, false}, Row{"Vad", 3, true}, Row{"Vd", 2, true}, Row{"x", 1, false}}) {
        // Seven defaults, the seventh being the type, which the row's text then replaces.
        Arguments args = arguments(defaults, 7, {});
        args.arrays[6] = text(r.type);
        Outcome o = call(qvtest::plugin("QvSlabProp"), 1, args);
        ASSERT_FALSE(o.failed()) << r.type << ": " << o.error();
        // The mode line must open the printed output, found at position 0.
        EXPECT_EQ(0u, o.out.find("Computation type: " + std::to_string(r.mode) + "\n")) << r.type;
        // The chosen precision appears as two consecutive lines naming the float or the double
        // path.
        EXPECT_NE(std::string::npos, o.out.find(r.dp ? "ASA_DOUBLE\nCuda version using FastASA_d"
                                                     : "ASA_FLOAT\nCuda version using FastASA_f"))
            << r.type;
    }
    // Without a type: mode 1 in single precision.
    Outcome o = call(qvtest::plugin("QvSlabProp"), 1, arguments(defaults, 6, {}));
    EXPECT_EQ(0u, o.out.find("Computation type: 1\n"));
    EXPECT_NE(std::string::npos, o.out.find("ASA_FLOAT"));
    // The exact text the plug-in prints of the sizes, the spacings and k, with no separator before
    // k.
    EXPECT_EQ("sx=8.000000, sy=8.000000, sz=2.000000, dx=0.000500, dy=0.000500, dz=0.002000k=6283.185307",
              o.result.printed);
}

// A plane wave of one period over the plane propagates as N^2 e^(-i kz z)
// times itself (pressure, no attenuation; the restricted form passes it).
TEST_F(SlabProp, PlaneWavePropagates)
{
    // kx = 2 pi / (8 · 0.5e-3) ≈ 1570.8 for one period over the plane, so kz = sqrt(k0² - kx²) ≈
    // 6083.7.
    double const dx = 0.5e-3, kx = 2 * M_PI / (N * dx), kz = std::sqrt(k0 * k0 - kx * kx);
    // Pressure with and without attenuation, in single and double precision, must all give the
    // same planes.
    for (const char* type : {"P", "Pd", "Pa", "Pad"}) {
        Arguments args = arguments(defaults, 7, {});
        args.arrays[6] = text(type);
        Outcome o = call(qvtest::plugin("QvSlabProp"), 1, args);
        ASSERT_FALSE(o.failed()) << o.error();
        // The output is N x N by the two planes asked for in the sizes.
        EXPECT_EQ((std::vector<mwSize>{N, N, 2}), mexhost::dims(o.result.results[0].get()));
        std::vector<C> const field = o.field(), source = planeWave(1);
        for (int p = 0; p < 2; ++p) {
            // Plane p lies at z0 + p·dz = 1 mm + p·2 mm; the factor N² = 64 comes with the
            // unnormalised transforms, and the tolerance scales with it.
            C const H = double(N * N) * std::exp(C(0, -kz * (1e-3 + p * 2e-3)));
            for (size_t j = 0; j < source.size(); ++j)
                ASSERT_LT(std::abs(field[size_t(p * N * N) + j] - H * source[j]), 1e-4 * N * N) << type << " " << j;
        }
    }
}

// With a name, the base workspace receives the unnormalised forward
// transform of the source plane; without one, nothing.
TEST_F(SlabProp, SpectrumGoesToTheWorkspace)
{
    // A source with no symmetry, so a wrong sign, axis or index order in the spectrum shows.
    std::vector<C> source(size_t(N * N));
    for (size_t j = 0; j < source.size(); ++j) source[j] = {std::cos(0.7 * j), std::sin(0.2 * j * j)};
    Arguments args = arguments(defaults, 7, {});
    args.arrays[0] = complexPlane(source);
    // Seven arguments carry no name, so no variable may appear.
    EXPECT_FALSE(call(qvtest::plugin("QvSlabProp"), 1, args).failed());
    EXPECT_EQ(nullptr, mexhost::variable("spec"));

    // Eight arguments add the default name spec.
    args = arguments(defaults, 8, {});
    args.arrays[0] = complexPlane(source);
    ASSERT_FALSE(call(qvtest::plugin("QvSlabProp"), 1, args).failed());
    mxArray const* spec = mexhost::variable("spec");
    ASSERT_NE(nullptr, spec);
    EXPECT_EQ((std::vector<mwSize>{N, N}), mexhost::dims(spec));
    std::vector<double> re = mexhost::real(spec), im = mexhost::imag(spec);
    // Direct DFT with forward sign -2 pi i, u along x (the fastest index) and v along y, compared
    // at v·N + u in the same column-major order; the 1e-4 tolerance allows for the single
    // precision of the default type P.
    for (int v = 0; v < N; ++v)
        for (int u = 0; u < N; ++u) {
            C sum;
            for (int y = 0; y < N; ++y)
                for (int x = 0; x < N; ++x)
                    sum += source[size_t(y * N + x)] * std::polar(1.0, -2 * M_PI * (u * x + v * y) / N);
            size_t const j = size_t(v * N + u);
            EXPECT_LT(std::abs(C(re[j], im[j]) - sum), 1e-4) << u << " " << v;
        }
}

// A real source plane (no imaginary block) is read with imaginary parts 0.
TEST_F(SlabProp, RealSourcePlane)
{
    // Six defaults, with the plane replaced by a real array.
    Arguments args = arguments(defaults, 6, {});
    args.arrays[0] = mexhost::doubles(std::vector<double>(size_t(N * N), 1.0), {N, N});
    Outcome o = call(qvtest::plugin("QvSlabProp"), 1, args);
    ASSERT_FALSE(o.failed()) << o.error();
    // Constant plane, restricted pressure: N^2 e^(-i k z) everywhere.
    for (size_t j = 0; j < size_t(N * N); ++j)
        ASSERT_LT(std::abs(o.field()[j] - double(N * N) * std::exp(C(0, -k0 * 1e-3))), 1e-4 * N * N);
}

// Failures inside the libraries end the call with the assertion text and
// leave the host running; the handler is reset afterwards.
TEST_F(SlabProp, LibraryFailuresAreMatlabErrors)
{
    // The operation to fail, which of its calls fails, and the expected error text.
    struct Row {
        const char* operation;
        int nth;
        std::string error;
    };
    // Plan creation fails on its first call in one case, and the execution on its second call in
    // the other.
    for (Row const& r :
         {Row{"cufftPlan2d", 1, assertionText("src/asa/FFT", 302, "src/asa/FFT(302) : cufftSafeCall() CUFFT error.")},
          Row{"cufftExecC2C", 2,
              assertionText("src/asa/FastASA", 723, "src/asa/FastASA(723) : cufftSafeCall() CUFFT error.")}}) {
        // Makes the nth call of the named operation return CUFFT_EXEC_FAILED.
        qvcufft::injectFault(r.operation, r.nth, CUFFT_EXEC_FAILED);
        Outcome o = call(qvtest::plugin("QvSlabProp"), 1, arguments(defaults, 6, {}));
        EXPECT_TRUE(o.failed());
        // The failure must come back as an error of the call, not as an exception escaping it.
        EXPECT_FALSE(o.result.escaped);
        EXPECT_EQ(r.error, o.error());
        // Cleared per row, so the first fault cannot reach the second case.
        qvcufft::clearFaults();
    }
    // A call without faults afterwards must compute, showing the host still runs and the handler
    // was reset.
    EXPECT_FALSE(call(qvtest::plugin("QvSlabProp"), 1, arguments(defaults, 6, {})).failed());
}

}  // namespace
