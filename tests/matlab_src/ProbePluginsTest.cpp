// The precision-probe plug-ins, called through the MATLAB host stand-in. Their
// values are held to the error bounds the GPU's functions are documented to
// meet (CUDA Programming Guide, mathematical functions), against the host's
// double-precision functions of the argument narrowed to float.
#include <gtest/gtest.h>

#include <cuda_runtime.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "MexHost.h"
#include "PluginTestSupport.h"
#include "support/FloatUlp.h"

namespace {

using mexhost::Array;
using namespace qvtest;
using ProbePlugins = qvtest::PluginTest;

const double pi = 3.14159265358979323846;
// Every probe with the number of results it delivers.
struct Probe {
    const char* name;
    int results;
};
const Probe probes[] = {{"QvProbeTrigF", 2}, {"QvProbeTrig", 2}, {"QvProbeRootNear", 1}, {"QvProbeRootF", 1}};
const char* const rootProbes[] = {"QvProbeRootNear", "QvProbeRootF"};

std::vector<double> evenlySpaced(int n, double from, double to)
{
    std::vector<double> v(size_t(n), 0.0);
    for (int i = 0; i < n; ++i) v[size_t(i)] = from + (to - from) * i / (n - 1);
    return v;
}

// Whether the kernel grants a reservation of that many bytes: it refuses
// every over-commit in strict mode and, in the others, more than the memory
// and swap of the machine.
bool canReserve(double bytes)
{
    std::ifstream mode("/proc/sys/vm/overcommit_memory");
    int overcommit = 2;
    mode >> overcommit;
    if (overcommit == 2) return false;
    std::ifstream info("/proc/meminfo");
    double total = 0.0;
    for (std::string key; info >> key;) {
        double kib = 0.0;
        info >> kib;
        if (key == "MemTotal:" || key == "SwapTotal:") total += kib * 1024.0;
        info.ignore(64, '\n');
    }
    return total >= bytes;
}

Array column(std::vector<double> const& values) { return mexhost::doubles(values); }

Outcome callProbe(const char* name, int nlhs, Array x)
{
    Arguments args;
    args.arrays.push_back(std::move(x));
    return qvtest::call(plugin(name), nlhs, args);
}

struct ProbeErrorRow {
    const char* plugin;
    ErrorRow row;
};

class ProbeErrorTest : public PluginTest, public ::testing::WithParamInterface<ProbeErrorRow> {};

// Each row is one call; the first failing check decides the message.
TEST_P(ProbeErrorTest, RefusesWithTheMessageOfTheFirstFailingCheck)
{
    const std::vector<Maker> defaults = {[] { return mexhost::doubles({0.5, 1.0, 2.0}); }};
    qvtest::expectRefusal(plugin(GetParam().plugin), defaults, GetParam().row);
}

const char* const oneInput = "Must have one input argument.";
const char* const twoOutputs = "Must have two output argument.";
const char* const oneOutput = "Must have one output argument.";
const char* const badKind = "Input must be real, full, and nonstring";
const char* const notDouble = "Argument 1 must be a full double array.";
const char* const notColumn = "N dimension of input vector must be 1, maybe transpose the vector?";

Array complexRow() { return mexhost::complexDoubles({1, 2, 3, 4, 5}, {0, 0, 0, 0, 1}, {1, 5}); }
Array complexScalar() { return mexhost::complexScalar(4, 0); }
Array sparseColumn() { return mexhost::sparse(3, 1, {{0, 0, 1.0}}); }
Array text() { return mexhost::string("4"); }
Array singleRow() { return mexhost::numeric(mxSINGLE_CLASS, {1, 2}, {1, 2}); }
Array int32Column() { return mexhost::numeric(mxINT32_CLASS, {4, 9}); }
Array logicalColumn() { return mexhost::numeric(mxLOGICAL_CLASS, {1, 0}); }
Array row5() { return mexhost::doubles({1, 2, 3, 4, 5}, {1, 5}); }
Array matrix() { return mexhost::doubles({1, 2, 3, 4}, {2, 2}); }
Array empty0x0() { return mexhost::empty(0, 0); }

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Arguments, ProbeErrorTest,
    ::testing::Values(
        ProbeErrorRow{"QvProbeTrigF", {"trigFNoInput", 2, 0, {}, oneInput}},
        ProbeErrorRow{"QvProbeTrig", {"trigTwoInputsOneOutput", 1, 2, {}, oneInput}},
        ProbeErrorRow{"QvProbeRootNear", {"rootNearNoInput", 1, 0, {}, oneInput}},
        ProbeErrorRow{"QvProbeRootF", {"rootFTwoInputsTwoOutputs", 2, 2, {}, oneInput}},
        ProbeErrorRow{"QvProbeTrigF", {"trigFOneOutput", 1, 1, {}, twoOutputs}},
        ProbeErrorRow{"QvProbeTrig", {"trigNoOutput", 0, 1, {}, twoOutputs}},
        ProbeErrorRow{"QvProbeTrig", {"trigThreeOutputsOfText", 3, 1, {{0, text}}, twoOutputs}},
        ProbeErrorRow{"QvProbeRootNear", {"rootNearTwoOutputs", 2, 1, {}, oneOutput}},
        ProbeErrorRow{"QvProbeRootF", {"rootFNoOutput", 0, 1, {}, oneOutput}},
        // The kind is tested before the shape.
        ProbeErrorRow{"QvProbeTrigF", {"trigFComplexRow", 2, 1, {{0, complexRow}}, badKind}},
        ProbeErrorRow{"QvProbeTrig", {"trigSparse", 2, 1, {{0, sparseColumn}}, badKind}},
        ProbeErrorRow{"QvProbeRootNear", {"rootNearText", 1, 1, {{0, text}}, badKind}},
        ProbeErrorRow{"QvProbeRootF", {"rootFComplexScalar", 1, 1, {{0, complexScalar}}, badKind}},
        ProbeErrorRow{"QvProbeRootF", {"rootFSparse", 1, 1, {{0, sparseColumn}}, badKind}},
        ProbeErrorRow{"QvProbeTrigF", {"trigFSingleRow", 2, 1, {{0, singleRow}}, notDouble}},
        ProbeErrorRow{"QvProbeRootNear", {"rootNearInt32", 1, 1, {{0, int32Column}}, notDouble}},
        ProbeErrorRow{"QvProbeRootF", {"rootFLogical", 1, 1, {{0, logicalColumn}}, notDouble}},
        ProbeErrorRow{"QvProbeTrigF", {"trigFRow", 2, 1, {{0, row5}}, notColumn}},
        ProbeErrorRow{"QvProbeTrig", {"trigRow", 2, 1, {{0, row5}}, notColumn}},
        ProbeErrorRow{"QvProbeTrig", {"trigMatrix", 2, 1, {{0, matrix}}, notColumn}},
        ProbeErrorRow{"QvProbeTrigF", {"trigFEmptyNoColumns", 2, 1, {{0, empty0x0}}, notColumn}}),
    [](auto const& info) { return std::string(info.param.row.name); });
// clang-format on

// One sine and cosine probe over 513 arguments (two blocks of the launch),
// each result within `bound(exact)` of the exact value.
template <typename Bound>
void expectSineCosineWithin(const char* name, std::vector<double> const& x, Bound bound)
{
    SCOPED_TRACE(name);
    Outcome o = callProbe(name, 2, column(x));
    ASSERT_FALSE(o.failed()) << o.error();
    ASSERT_EQ(2u, o.result.results.size());
    for (auto const& r : o.result.results) EXPECT_EQ((std::vector<mwSize>{x.size(), 1}), mexhost::dims(r.get()));
    const std::vector<double> s = mexhost::real(o.result.results[0].get());
    const std::vector<double> c = mexhost::real(o.result.results[1].get());
    for (size_t i = 0; i < x.size(); ++i) {
        const double xf = double(float(x[i]));
        EXPECT_LE(std::fabs(s[i] - std::sin(xf)), bound(std::sin(xf))) << "sin " << x[i];
        EXPECT_LE(std::fabs(c[i] - std::cos(xf)), bound(std::cos(xf))) << "cos " << x[i];
        // Results are floats widened exactly.
        EXPECT_EQ(s[i], double(float(s[i])));
    }
}

// __sinf and __cosf: absolute error at most 2^-21.41 for |x| <= pi.
TEST_F(ProbePlugins, FastSineAndCosineMeetTheIntrinsicBoundWithinPi)
{
    const double bound = std::pow(2.0, -21.41);
    std::vector<double> x = evenlySpaced(513, -pi, pi);
    x[256] = 0.0;
    expectSineCosineWithin("QvProbeTrigF", x, [bound](double) { return bound; });
}

// sinf and cosf: 2 ulp over the whole range, with full argument reduction.
TEST_F(ProbePlugins, AccurateSineAndCosineAreWithinTwoUlpOverTheRange)
{
    std::vector<double> x = evenlySpaced(513, -100.0, 100.0);
    x[0] = 0.0;
    x[1] = 1.5707964;  // the float nearest pi/2: cosine about -4.4e-8
    x[2] = 1.0e6;
    x[3] = -3.0e7;
    expectSineCosineWithin("QvProbeTrig", x, [](double exact) { return 2.0 * floatUlp(exact); });
}

// The square roots keep the argument's shape; both are correctly rounded
// (__fsqrt_rn always, sqrtf as nvcc compiles it by default).
TEST_F(ProbePlugins, SquareRootsKeepTheShapeAndAreCorrectlyRounded)
{
    const double inf = std::numeric_limits<double>::infinity();
    // A 2 x 3 matrix in column-major order, with 0, -0, infinity and a value
    // that float rounding changes (0.1).
    const std::vector<double> x = {2.0, 0.1, 0.0, -0.0, 1.0e30, inf};
    for (const char* name : rootProbes) {
        SCOPED_TRACE(name);
        Outcome o = callProbe(name, 1, mexhost::doubles(x, {2, 3}));
        ASSERT_FALSE(o.failed()) << o.error();
        ASSERT_EQ(1u, o.result.results.size());
        EXPECT_EQ((std::vector<mwSize>{2, 3}), mexhost::dims(o.result.results[0].get()));
        EXPECT_TRUE(mexhost::imag(o.result.results[0].get()).empty());
        const std::vector<double> r = mexhost::real(o.result.results[0].get());
        ASSERT_EQ(x.size(), r.size());
        for (size_t i = 0; i < x.size(); ++i) EXPECT_EQ(double(float(std::sqrt(double(float(x[i]))))), r[i]) << x[i];
        EXPECT_EQ(double(1.41421354f), r[0]);
        EXPECT_TRUE(std::signbit(r[3]));
    }
}

TEST_F(ProbePlugins, SquareRootsOfManyValuesAndOfNegativeOnes)
{
    // 27 x 19 = 513 values over a wide range, the last one negative.
    std::vector<double> x(513);
    for (size_t i = 0; i < x.size(); ++i) x[i] = std::ldexp(1.0 + 0.37 * double(i % 7), int(i % 61) - 30);
    x.back() = -4.0;
    for (const char* name : rootProbes) {
        SCOPED_TRACE(name);
        Outcome o = callProbe(name, 1, mexhost::doubles(x, {27, 19}));
        ASSERT_FALSE(o.failed()) << o.error();
        const std::vector<double> r = mexhost::real(o.result.results.at(0).get());
        for (size_t i = 0; i + 1 < x.size(); ++i)
            EXPECT_EQ(double(float(std::sqrt(double(float(x[i]))))), r[i]) << x[i];
        EXPECT_TRUE(std::isnan(r.back()));
    }
}

// An empty argument launches nothing and touches no device memory: the first
// allocation and the second launch (the first is the start-up kernel) would fail.
TEST_F(ProbePlugins, EmptyArgumentsGiveEmptyResultsOfTheSameShape)
{
    struct Case {
        const char* plugin;
        int nlhs;
        mwSize m, n;
    };
    const Case cases[] = {{"QvProbeTrigF", 2, 0, 1}, {"QvProbeTrig", 2, 0, 1},     {"QvProbeRootNear", 1, 0, 1},
                          {"QvProbeRootF", 1, 0, 1}, {"QvProbeRootNear", 1, 0, 0}, {"QvProbeRootF", 1, 0, 0}};
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.plugin) + " " + std::to_string(c.m) + " x " + std::to_string(c.n));
        qvcuda::injectFault("cudaMalloc", 1, cudaErrorMemoryAllocation);
        qvcuda::injectFault("cudaLaunch", 2, cudaErrorLaunchFailure);
        Outcome o = callProbe(c.plugin, c.nlhs, mexhost::empty(c.m, c.n));
        qvcuda::clearFaults();
        ASSERT_FALSE(o.failed()) << o.error();
        ASSERT_EQ(size_t(c.nlhs), o.result.results.size());
        for (auto const& r : o.result.results) {
            EXPECT_EQ((std::vector<mwSize>{c.m, c.n}), mexhost::dims(r.get()));
            EXPECT_FALSE(mxIsComplex(r.get()));
            EXPECT_TRUE(mxIsDouble(r.get()));
        }
    }
}

// The launchers count the elements in int: an argument of more elements is
// refused, also when each of its dimensions is within the int range (the
// count would wrap). The argument is a zero-filled 16 GiB array that the
// refusal never reads, so its pages are never touched; the kernel grants such
// a reservation only on a machine with that much memory (a failed one would
// end the sanitized build's process), so elsewhere the test is skipped.
TEST_F(ProbePlugins, ArgumentsBeyondTheIntRangeAreRefused)
{
    if (!canReserve(18.0 * (1 << 30))) GTEST_SKIP() << "this machine cannot reserve a 16 GiB argument";
    Array x = mexhost::empty(65536, 32768);
    Outcome o = callProbe("QvProbeRootNear", 1, std::move(x));
    EXPECT_TRUE(o.failed());
    EXPECT_EQ("Input (argument 1) must hold at most 2147483647 values.", o.error());
    EXPECT_TRUE(o.result.results.empty());
}

// A device failure ends the call with the check's text; the staging arrays,
// the device buffers and the outputs made so far are all released.
TEST_F(ProbePlugins, DeviceFailuresEndTheCallAndLeaveNothingBehind)
{
    struct Case {
        const char* operation;
        int nth;
        int line;
        const char* call;
        cudaError_t error;
    };
    const Case cases[] = {
        {"cudaMalloc", 2, 33, "cudaMalloc(d_arrayr, size)", cudaErrorMemoryAllocation},
        {"cudaMemcpy", 1, 12, "cudaMemcpy(d_data, data, size, cudaMemcpyHostToDevice)", cudaErrorUnknown},
        {"cudaMemcpy", 2, 19, "cudaMemcpy(data, d_data, size, cudaMemcpyDeviceToHost)", cudaErrorUnknown}};
    for (Probe const& p : probes) {
        for (Case const& c : cases) {
            SCOPED_TRACE(std::string(p.name) + " " + c.operation + " " + std::to_string(c.nth));
            qvcuda::injectFault(c.operation, c.nth, c.error);
            Outcome o = callProbe(p.name, p.results, column({0.25, 4.0, 9.0}));
            qvcuda::clearFaults();
            EXPECT_TRUE(o.failed());
            EXPECT_EQ(
                assertionText("src/core/CudaStorage", c.line,
                              std::string("Cuda error when calling ") + c.call + ": " + cudaGetErrorString(c.error)),
                o.error());
            EXPECT_TRUE(o.result.results.empty());
            EXPECT_EQ(0u, qvcuda::liveAllocations());
        }
    }
}

// The results are created after the device work: a device failure is
// reported as such even where the results would not fit in the host's
// memory (limited here to blocks of 4000 bytes, below 1000 values).
TEST_F(ProbePlugins, DeviceFailureComesBeforeTheResultsAreCreated)
{
    for (Probe const& p : probes) {
        Array x = column(std::vector<double>(1000, 4.0));
        qvtest::ArrayBlockLimit const limit(4000);
        qvcuda::injectFault("cudaMalloc", 1, cudaErrorMemoryAllocation);
        Outcome o = callProbe(p.name, p.results, std::move(x));
        qvcuda::clearFaults();
        EXPECT_TRUE(o.failed()) << p.name;
        EXPECT_EQ(0u, o.error().find(assertionStart("src/core/CudaStorage", 33))) << p.name << ": " << o.error();
    }
}

// Every probe opens the device scope first: without a usable device each call
// fails in the start-up check, before its arguments are looked at.
TEST_F(ProbePlugins, WithoutAUsableDeviceEveryProbeFailsAtStartUp)
{
    qvcuda::setNoUsableDevice(cudaErrorNoDevice);
    const std::string noDevice = "no CUDA-capable device is detected";
    for (Probe const& p : probes) {
        SCOPED_TRACE(p.name);
        for (int nlhs : {0, 1, 2}) {
            Outcome o = callProbe(p.name, nlhs, column({1.0}));
            EXPECT_TRUE(o.failed());
            EXPECT_EQ(assertionText("src/core/cuda_init", 16, noDevice), o.error());
            EXPECT_EQ("Cuda error: post cuda_init() in file 'src/core/cuda_init' in line 16 : " + noDevice + ".\n",
                      o.err);
            EXPECT_TRUE(o.result.results.empty());
        }
    }
    Outcome hello = qvtest::call(plugin("QvHello"), 1, Arguments{});
    EXPECT_FALSE(hello.failed()) << hello.error();
    EXPECT_EQ(1u, hello.result.results.size());
}

}  // namespace
