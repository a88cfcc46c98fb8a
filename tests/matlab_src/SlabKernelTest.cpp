// QvSlabKernelP, QvSlabKernelU and QvSlabKernelUPos: one argument table per
// plug-in and values against the closed forms.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "MexHost.h"
#include "PluginTestSupport.h"

namespace {

using mexhost::Array;
using namespace qvtest;
using C = std::complex<double>;
using SlabKernel = PluginTest;

// Wave number 2π·1000, that of a 1 mm wave length; k0² ≈ 39.48e6 lies between the 25e6 and 64e6 of
// the transverse wave numbers used below, so one case propagates and the other decays.
const double k0 = 6283.185307179586;
// Shared by all three plug-ins for a complex, sparse or text first argument.
const char* const badKind = "Input must be real, full, and nonstring";

// Valid arguments of the two spectral kernels: [k_x, k_y] as a 1 x 2 row, then dz and k; each
// error row replaces some of them.
const std::vector<Maker> twoD = {[] {
                                     return mexhost::doubles({3000, 4000}, {1, 2});
                                 },
                                 [] { return mexhost::scalar(2.5e-3); }, [] { return mexhost::scalar(k0); }};
// Valid arguments of QvSlabKernelUPos: the point [x, y, z] as a 1 x 3 row, 5 mm from the origin,
// then k.
const std::vector<Maker> threeD = {[] {
                                       return mexhost::doubles({3e-3, 4e-3, 0}, {1, 3});
                                   },
                                   [] { return mexhost::scalar(k0); }};

// What differs between the plug-ins: the default arguments, how many of them a full call takes,
// the messages for a wrong input count, a wrong output count and a wrong length of the first
// argument, and the scalar arguments with their zero-based positions for badScalarRows.
struct Table {
    const char* plugin;
    std::vector<Maker> const* defaults;
    int nrhs;
    const char* count;
    const char* output;
    const char* values;
    std::vector<ScalarArgument> scalars;
};

// The two spectral plug-ins take the same arguments, and their output-count messages differ only
// by a colon.
std::vector<Table> const tables = {
    {"QvSlabKernelP",
     &twoD,
     3,
     "Must have three input argument: val = AngularSpectrumApproachHp([k_x, k_y], dz, k)",
     "Must have one output arguments: val = AngularSpectrumApproachHp([k_x, k_y], dz, k)",
     "First argument must hold two values: [k_x, k_y]",
     {{"dz", 1}, {"k", 2}}},
    {"QvSlabKernelU",
     &twoD,
     3,
     "Must have three input argument: val = AngularSpectrumApproachHp([k_x, k_y], dz, k)",
     "Must have one output arguments val = AngularSpectrumApproachHp([k_x, k_y], dz, k)",
     "First argument must hold two values: [k_x, k_y]",
     {{"dz", 1}, {"k", 2}}},
    {"QvSlabKernelUPos",
     &threeD,
     2,
     "Must have two input argument val = AngularSpectrumApproachHuSpatial([x, y, z], k)",
     "Must have one output arguments val = AngularSpectrumApproachHuSpatial([x, y, z], k)",
     "First argument must hold three values: [x, y, z]",
     {{"k", 1}}}};

// Maps each table name to its loaded plug-in; any name other than the first two falls to
// QvSlabKernelUPos.
mexhost::Plugin const& plugin(std::string const& name)
{
    if (name == "QvSlabKernelP") return qvtest::plugin("QvSlabKernelP");
    if (name == "QvSlabKernelU") return qvtest::plugin("QvSlabKernelU");
    return qvtest::plugin("QvSlabKernelUPos");
}

// One table per plug-in: every row its exact message.
TEST_F(SlabKernel, ArgumentTables)
{
    for (Table const& t : tables) {
        SCOPED_TRACE(t.plugin);
        // Rows shared by the three plug-ins: one input too few or too many, zero or two outputs,
        // and a wrong first argument; a single-precision array gets its own message rather than
        // badKind.
        std::vector<ErrorRow> const rows = {{"tooFew", 1, t.nrhs - 1, {}, t.count},
                                            {"tooMany", 1, t.nrhs + 1, {}, t.count},
                                            {"noOutput", 0, t.nrhs, {}, t.output},
                                            {"twoOutputs", 2, t.nrhs, {}, t.output},
                                            {"complex",
                                             1,
                                             t.nrhs,
                                             {{0,
                                               [] {
                                                   // Only the third element has a nonzero imaginary
                                                   // part.
                                                   return mexhost::complexDoubles({1, 2, 3}, {0, 0, 1});
                                               }}},
                                             badKind},
                                            {"sparse",
                                             1,
                                             t.nrhs,
                                             {{0,
                                               [] {
                                                   return mexhost::sparse(1, 3, {{0, 0, 1.0}});
                                               }}},
                                             badKind},
                                            {"text", 1, t.nrhs, {{0, [] { return mexhost::string("abc"); }}}, badKind},
                                            {"oneValue", 1, t.nrhs, {{0, [] { return mexhost::scalar(1); }}}, t.values},
                                            {"single",
                                             1,
                                             t.nrhs,
                                             {{0,
                                               [] {
                                                   return mexhost::numeric(mxSINGLE_CLASS, {1, 2, 3});
                                               }}},
                                             "Argument 1 must be a full double array."}};
        // expectRefusal builds the call from the defaults with the row's replacements and checks
        // the exact message.
        for (ErrorRow const& row : rows) {
            SCOPED_TRACE(row.name);
            expectRefusal(plugin(t.plugin), *t.defaults, row);
        }
        // The scalars: what is not a real, full, non-empty, finite number.
        for (ErrorRow const& row : badScalarRows(t.nrhs, t.scalars)) {
            SCOPED_TRACE(row.name);
            expectRefusal(plugin(t.plugin), *t.defaults, row);
        }
    }
}

// Calls the named plug-in with first and each scalar wrapped as a 1 x 1 double, asks for one
// output and returns its single complex value.
C value(std::string const& name, Array first, std::vector<double> scalars)
{
    Arguments args;
    args.arrays.push_back(std::move(first));
    for (double s : scalars) args.arrays.push_back(mexhost::scalar(s));
    Outcome o = call(plugin(name), 1, args);
    EXPECT_FALSE(o.failed()) << o.error();
    // -1 - 1i keeps the caller's comparison failing instead of reading a result that is not there.
    if (o.failed()) return C(-1, -1);
    // Each kernel value must come back as a 1 x 1 array.
    EXPECT_EQ((std::vector<mwSize>{1, 1}), mexhost::dims(o.result.results[0].get()));
    return o.field().at(0);
}

TEST_F(SlabKernel, ValuesOfTheClosedForms)
{
    C const i(0, 1);
    // With [3000, 4000], kx² + ky² = 25e6 < k0², so kz ≈ 3805 propagates; with [8000, 0], 64e6 >
    // k0², so kappa ≈ 4952 is the decay rate.
    double const dz = 2.5e-3, kz = std::sqrt(k0 * k0 - 25e6), kappa = std::sqrt(64e6 - k0 * k0);
    struct Row {
        C got, expected;
    };
    // P is 1 at dz = 0, e^(-i kz dz) when propagating (a third value in the first argument left
    // unused) and e^(-kappa dz) when evanescent; U is e^(-i kz dz) / (i kz), which gives -i / k0
    // at dz = 0 and k_x = k_y = 0, and is expected as 0 at kz = 0; UPos at r = 5 mm is e^(-i k r)
    // / (2 pi r). The tolerance, relative 1e-9 plus 1e-15, lets the zero row compare.
    for (Row const& r : {
             Row{value("QvSlabKernelP", mexhost::doubles({0, 0}), {0, k0}), 1.0},
             Row{value("QvSlabKernelP", mexhost::doubles({3000, 4000, 99}), {dz, k0}), std::exp(-i * kz * dz)},
             Row{value("QvSlabKernelP", mexhost::doubles({8000, 0}), {dz, k0}), std::exp(-kappa * dz)},
             Row{value("QvSlabKernelU", mexhost::doubles({0, 0}), {0, k0}), -i / k0},
             Row{value("QvSlabKernelU", mexhost::doubles({3000, 4000}), {dz, k0}), std::exp(-i * kz * dz) / (i * kz)},
             Row{value("QvSlabKernelU", mexhost::doubles({k0, 0}), {dz, k0}), 0.0},
             Row{value("QvSlabKernelUPos", mexhost::doubles({3e-3, 4e-3, 0}), {k0}),
                 std::exp(-i * k0 * 5e-3) / (2 * M_PI * 5e-3)},
         })
        EXPECT_LT(std::abs(r.got - r.expected), 1e-9 * std::abs(r.expected) + 1e-15) << r.got << " vs " << r.expected;
    // At the origin r = 0 the closed form divides by zero; the test requires only a non-finite
    // result.
    C const origin = value("QvSlabKernelUPos", mexhost::doubles({0, 0, 0}), {k0});
    EXPECT_FALSE(std::isfinite(origin.real()) && std::isfinite(origin.imag()));
}

}  // namespace
