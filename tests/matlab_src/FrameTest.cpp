/*
 * Drives the TestFrame plug-in through the in-process mex host, with a command string as its first
 * argument, and checks how failures end a call. Library assertions, CUDA check endings, a device
 * that cannot start, a device that cannot be released and bad arguments each become a call error,
 * and the host keeps serving later calls. Every call goes through the fixture's run, which
 * captures standard error. After each test the fixture clears injected faults and workspaces, and
 * a default-devices guard is held for the test's lifetime. Two further tests check that
 * deinterlace widens exactly and that GPU plug-ins make full property queries only to choose the
 * device.
 */
#include <gtest/gtest.h>

#include <cuda_runtime.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "MatlabErrorHandler.h"
#include "MexHost.h"
#include "PluginTestSupport.h"
#include "core/cudahelper.h"

namespace {

using mexhost::Array;
using mexhost::CallResult;
using mexhost::Plugin;

// The plug-in is looked up by name on every use, and every fixture call reaches the probe through
// it.
Plugin const& probe() { return qvtest::plugin("TestFrame"); }

using qvtest::assertionText;

class FrameTest : public ::testing::Test {
protected:
    // Runs after every test, so an injected fault or a workspace left by one test cannot change
    // the next; the devices_ guard is destroyed after this, when the fixture itself goes away.
    void TearDown() override
    {
        qvcuda::clearFaults();
        mexhost::clearWorkspaces();
    }

    // The command string becomes argument 0, so the plug-in sees one more right-hand argument than
    // the caller passes. more is taken by value, so the insertion leaves the caller's vector
    // alone. c must outlive the call because only its raw pointer goes into more. The capture
    // brackets only the call, so stderr_ holds just this call's standard error.
    CallResult run(int nlhs, std::string const& command, std::vector<mxArray const*> more = {})
    {
        Array c = mexhost::string(command);
        more.insert(more.begin(), c.get());
        qvtest::Capture capture;
        CallResult r = probe().call(nlhs, more);
        capture.stop();
        stderr_ = capture.err();
        return r;
    }

    // Overwritten by every run, so a test must read it before its next call.
    std::string stderr_;
    qvcuda::DefaultDevicesGuard devices_;
};

TEST_F(FrameTest, LibraryAssertionBecomesTheThreeLineErrorAndTheHostGoesOn)
{
    Array condition = mexhost::string("order>0");
    // Both counts are taken after condition exists, so it appears in the before and after values
    // alike and only leaks from the call would show.
    size_t arrays = mexhost::liveArrays(), blocks = mexhost::liveBlocks();
    CallResult r = run(1, "assert", {condition.get()});
    EXPECT_TRUE(r.failed);
    // The assertion from the library is reported with its source file, line and condition text,
    // and no output array survives the failed call.
    EXPECT_EQ(assertionText("src/FastNearfield/IntegratorCuda", 16, "order>0"), r.error);
    EXPECT_TRUE(r.results.empty());
    EXPECT_EQ(arrays, mexhost::liveArrays());
    EXPECT_EQ(blocks, mexhost::liveBlocks());
    EXPECT_EQ(0u, qvcuda::liveAllocations());

    // A plain call with one output must still succeed and return 0, which shows the host survived
    // the assertion.
    CallResult next = run(1, "none");
    EXPECT_FALSE(next.failed) << next.error;
    ASSERT_EQ(1u, next.results.size());
    EXPECT_EQ(std::vector<double>{0.0}, mexhost::real(next.results[0].get()));
}

// One row per check-ending style; line is the source line that the expected assertion names.
struct EndingCase {
    const char* style;
    const char* condition;  // what reaches the handler
    const char* printed;    // what goes to standard error first
    int line;
};

class FrameEndingTest : public FrameTest, public ::testing::WithParamInterface<EndingCase> {};

// The check endings that leave a program end only the call inside a plug-in.
TEST_P(FrameEndingTest, EndsTheCallNotTheProcess)
{
    EndingCase const& c = GetParam();
    // Only B2 reports a real CUDA error, so a cudaMalloc fault with cudaErrorMemoryAllocation is
    // injected; the "out of memory" in its row is that error's text. The other styles need no
    // fault.
    if (std::string(c.style) == "B2") qvcuda::injectFault("cudaMalloc", 1, cudaErrorMemoryAllocation);
    Array style = mexhost::string(c.style);
    CallResult r = run(1, "ending", {style.get()});
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(assertionText("src/test/FrameProbe", c.line, c.condition), r.error);
    // Only B2 prints its message to standard error before failing; the other rows expect nothing
    // there.
    EXPECT_EQ(c.printed, stderr_);
    // The process still runs: the next call succeeds.
    EXPECT_FALSE(run(1, "none").failed);
}

// Each test is named after its style. The condition text differs per style, while line follows the
// probe's source for each style.
INSTANTIATE_TEST_SUITE_P(
    Styles, FrameEndingTest,
    ::testing::Values(
        EndingCase{"B2",
                   "Cuda error: probe launch in file 'src/test/FrameProbe' in line 31 : out of memory.",
                   "Cuda error: probe launch in file 'src/test/FrameProbe' in line 31 : out of memory.\n",
                   31},
        EndingCase{"C", "Cuda error in file 'src/test/FrameProbe' in line 32 : invalid argument.", "",
                   32},
        EndingCase{"D", "src/test/FrameProbe(33) : CUTIL CUDA error.", "", 33},
        EndingCase{"E", "src/test/FrameProbe(34) : cufftSafeCall() CUFFT error.", "", 34}),
    [](auto const& info) { return std::string(info.param.style); });

// Without a usable device every call fails in the device start-up, before any
// argument is looked at (here the result count is wrong as well).
TEST_F(FrameTest, NoUsableDeviceFailsBeforeAnyArgumentMessage)
{
    // With no usable device, calls with 0 and with 1 outputs give the same device error and the
    // same standard-error line. The 0-output call would also fail its output count, which shows
    // the device start-up is checked first.
    qvcuda::setNoUsableDevice(cudaErrorNoDevice);
    const std::string noDevice = "no CUDA-capable device is detected";
    for (int nlhs : {0, 1}) {
        CallResult r = run(nlhs, "args");
        EXPECT_TRUE(r.failed);
        EXPECT_EQ(assertionText("src/core/cuda_init", 16, noDevice), r.error);
        EXPECT_EQ("Cuda error: post cuda_init() in file 'src/core/cuda_init' in line 16 : " + noDevice +
                      ".\n",
                  stderr_);
    }
    // The default devices come back before the last call, so that call can succeed.
    qvcuda::restoreDefaultDevices();
    EXPECT_FALSE(run(1, "none").failed);
}

TEST_F(FrameTest, FailingReleaseOfTheDeviceIsTheErrorOfAnOtherwiseGoodCall)
{
    // The call itself succeeds, but the failing release becomes its error. The output it made is
    // dropped, so results stay empty and the live array count is unchanged.
    qvcuda::injectFault("cudaThreadExit", 1, cudaErrorUnknown);
    size_t arrays = mexhost::liveArrays();
    CallResult r = run(1, "none");
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(assertionText("src/core/cudahelper", 25,
                            std::string("Cuda error when calling cudaThreadExit(): ") +
                                cudaGetErrorString(cudaErrorUnknown)),
              r.error);
    EXPECT_TRUE(r.results.empty());
    EXPECT_EQ(arrays, mexhost::liveArrays());
}

TEST_F(FrameTest, FailingReleaseStaysQuietWhileAnErrorEndsTheCall)
{
    qvcuda::injectFault("cudaThreadExit", 1, cudaErrorUnknown);
    // With no outputs the call already fails on its output count, and that message must survive
    // the failing release; the next call then succeeds.
    CallResult r = run(0, "none");
    EXPECT_TRUE(r.failed);
    EXPECT_EQ("Must have one output arguments", r.error);
    EXPECT_FALSE(run(1, "none").failed);
}

TEST_F(FrameTest, HandlerStaysInstalledOrIsResetAtExit)
{
    // The slot command returns 1.0 while the handler slot holds the MATLAB handler.
    auto slotHoldsMatlabHandler = [this] {
        CallResult r = run(1, "slot");
        return mexhost::real(r.results.at(0).get()).at(0) == 1.0;
    };
    // keep leaves the handler installed after the call and reset clears it at exit. The second
    // pair makes reset fail, through zero outputs, to show that the clearing also happens on an
    // error path.
    EXPECT_FALSE(run(1, "keep").failed);
    EXPECT_TRUE(slotHoldsMatlabHandler());
    EXPECT_FALSE(run(1, "reset").failed);
    EXPECT_FALSE(slotHoldsMatlabHandler());
    // Also when an error ends the call.
    EXPECT_FALSE(run(1, "keep").failed);
    EXPECT_TRUE(run(0, "reset").failed);
    EXPECT_FALSE(slotHoldsMatlabHandler());
}

// Both factories run fresh for each test, so each call owns new arrays. count is passed as a
// scalar double.
struct ArgumentCase {
    const char* name;
    Array (*first)();
    Array (*values)();
    double count;
    const char* error;            // empty: the call succeeds
    std::vector<double> result;   // sum of the values, the count as int, as output dimension
};

// The first-argument factories cover the kinds that badKind refuses, and the value factories the
// non-double kinds that notDouble refuses. threeDoubles sums to 1.5 + 2.5 + 3.0 = 7, the first
// value in every successful row.
Array realMatrix() { return mexhost::doubles({1, 2, 3, 4}, {2, 2}); }
Array complexMatrix() { return mexhost::complexDoubles({1, 2}, {0, 0}, {1, 2}); }
Array sparseMatrix() { return mexhost::sparse(2, 2, {{0, 0, 1.0}, {1, 1, 2.0}}); }
Array text() { return mexhost::string("abc"); }
Array threeDoubles() { return mexhost::doubles({1.5, 2.5, 3.0}, {1, 3}); }
Array threeSingles() { return mexhost::numeric(mxSINGLE_CLASS, {1, 2, 3}, {1, 3}); }
Array threeInts() { return mexhost::numeric(mxINT32_CLASS, {1, 2, 3}, {1, 3}); }

// NaN also fills count in rows that fail before the count is read.
const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();
const char* const notInt = "The count must be an int.";
const char* const notDouble = "Argument 3 must be a full double array.";
const char* const badKind = "Input must be real, full, and nonstring";

class FrameArgumentTest : public FrameTest, public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(FrameArgumentTest, RefusesOrReads)
{
    ArgumentCase const& c = GetParam();
    Array first = c.first(), values = c.values(), count = mexhost::scalar(c.count);
    CallResult r = run(1, "args", {first.get(), values.get(), count.get()});
    // The error is compared as a whole string in every row, empty for a success. failed must be
    // true exactly when the row expects text.
    EXPECT_EQ(std::string(c.error), r.error);
    EXPECT_EQ(*c.error != '\0', r.failed);
    if (!r.failed) {
        EXPECT_EQ(c.result, mexhost::real(r.results.at(0).get()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FrameArgumentTest,
    ::testing::Values(
        ArgumentCase{"plain", realMatrix, threeDoubles, 10.9, "", {7.0, 10.0, 10.0}},
        ArgumentCase{"negative", realMatrix, threeDoubles, -3.7, "", {7.0, -3.0, 0.0}},
        ArgumentCase{"largestInt", realMatrix, threeDoubles, 2147483647.9, "",
                     {7.0, 2147483647.0, 2147483647.0}},
        ArgumentCase{"smallestInt", realMatrix, threeDoubles, -2147483648.9, "",
                     {7.0, -2147483648.0, 0.0}},
        ArgumentCase{"complexFirst", complexMatrix, threeSingles, nan, badKind, {}},
        ArgumentCase{"sparseFirst", sparseMatrix, threeSingles, nan, badKind, {}},
        ArgumentCase{"textFirst", text, threeSingles, nan, badKind, {}},
        ArgumentCase{"singleValues", realMatrix, threeSingles, nan, notDouble, {}},
        ArgumentCase{"intValues", realMatrix, threeInts, nan, notDouble, {}},
        ArgumentCase{"sparseValues", realMatrix, sparseMatrix, nan, notDouble, {}},
        ArgumentCase{"textValues", realMatrix, text, nan, notDouble, {}},
        ArgumentCase{"nanCount", realMatrix, threeDoubles, nan, notInt, {}},
        ArgumentCase{"infCount", realMatrix, threeDoubles, inf, notInt, {}},
        ArgumentCase{"minusInfCount", realMatrix, threeDoubles, -inf, notInt, {}},
        ArgumentCase{"aboveInt", realMatrix, threeDoubles, 2147483648.0, notInt, {}},
        ArgumentCase{"belowInt", realMatrix, threeDoubles, -2147483649.0, notInt, {}}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(FrameTest, InfoTextIsExactlyTheWordInfo)
{
    // Only exact lowercase "info" yields 1. Capitals, a trailing space, the prefix "inf" and a
    // non-string scalar all yield 0 without failing the call.
    struct {
        Array arg;
        double expected;
    } cases[] = {{mexhost::string("info"), 1.0},
                 {mexhost::string("INFO"), 0.0},
                 {mexhost::string("info "), 0.0},
                 {mexhost::string("inf"), 0.0},
                 {mexhost::scalar(1.0), 0.0}};
    for (auto& c : cases) {
        CallResult r = run(1, "text", {c.arg.get()});
        ASSERT_FALSE(r.failed) << r.error;
        EXPECT_EQ(c.expected, mexhost::real(r.results.at(0).get()).at(0));
    }
}

// deinterlace<double, float> reads 3 (real, imaginary) pairs from the six floats into re and im.
// Each expected value is the float widened to double. The last check shows that re[0] is
// double(0.1f), not the decimal 0.1.
TEST(DeinterlaceTest, SplitsPairsAndWidensExactly)
{
    // Floats that are not exact decimals: widening must keep the float value.
    const float src[6] = {0.1f, -0.2f, 3.0e-8f, 1.0e30f, -7.0f, 0.0f};
    double re[3], im[3];
    deinterlace<double, float>(re, im, src, 3);
    EXPECT_EQ(double(0.1f), re[0]);
    EXPECT_EQ(double(-0.2f), im[0]);
    EXPECT_EQ(double(3.0e-8f), re[1]);
    EXPECT_EQ(double(1.0e30f), im[1]);
    EXPECT_EQ(-7.0, re[2]);
    EXPECT_EQ(0.0, im[2]);
    EXPECT_NE(0.1, re[0]);
}

// A plug-in call on the device asks for the full device properties only to
// choose the device (cutGetMaxGflopsDeviceId); its launch checks and the
// device listing ask for single attributes, which a driver answers at once
// where a full property query reads every property of the device.
TEST_F(FrameTest, GpuCallsAskForTheFullPropertiesOnlyToChooseTheDevice)
{
    // choice is measured rather than fixed, so the expected count follows whatever one device
    // selection costs. It must be nonzero for the per-plug-in equality to mean anything.
    size_t const start = qvcuda::propertyQueries();
    (void)cutGetMaxGflopsDeviceId();
    size_t const choice = qvcuda::propertyQueries() - start;
    ASSERT_GT(choice, 0u);

    // Lambdas, so every row gets newly built transform and size arrays.
    auto const T = [] { return qvtest::transform(0.5, 0.5, 0.5, -1, -1, 1); };
    auto const sizes = [] { return qvtest::sizes3(4, 4, 2); };
    // arguments is a factory so each call builds its own arrays.
    struct Row {
        const char* plugin;
        std::function<std::vector<Array>()> arguments;
    };
    // Each row is a valid call to a different plug-in; those with a mode argument ask for "cuda"
    // or "cudadp".
    std::vector<Row> const rows = {
        {"QvPlateField",
         [&] {
             return qvtest::makeArrays(T(), sizes(), mexhost::scalar(1), mexhost::scalar(2), mexhost::scalar(3),
                                       mexhost::string("cuda"), mexhost::scalar(10));
         }},
        {"QvDiscField",
         [&] {
             return qvtest::makeArrays(T(), sizes(), mexhost::scalar(1), mexhost::scalar(3), mexhost::string("cudadp"),
                                       mexhost::scalar(16));
         }},
        {"QvPanelField",
         [&] {
             return qvtest::makeArrays(T(), sizes(), mexhost::empty(), mexhost::scalar(3), mexhost::scalar(2),
                                       mexhost::scalar(0.5), mexhost::scalar(0.5), mexhost::scalar(0.4),
                                       mexhost::scalar(0.3), mexhost::scalar(6), mexhost::string("cuda"));
         }},
        {"QvPanelFold",
         [] {
             return qvtest::makeArrays(mexhost::doubles(std::vector<double>(32, 1.0), {4, 4, 2}), mexhost::scalar(1),
                                       mexhost::scalar(1), mexhost::scalar(1), mexhost::scalar(1), mexhost::scalar(1),
                                       mexhost::string("cuda"));
         }},
        {"QvSlabProp",
         [] {
             return qvtest::makeArrays(
                 mexhost::complexDoubles(std::vector<double>(64, 1.0), std::vector<double>(64, 0.5), {8, 8}),
                 qvtest::sizes3(8, 8, 2), qvtest::sizes3(3e-4, 3e-4, 2e-3), mexhost::scalar(6283),
                 mexhost::scalar(1e-3), mexhost::scalar(0), mexhost::string("P"));
         }},
        {"QvProbeRootF",
         [] {
             return qvtest::makeArrays(mexhost::doubles({1, 4}));
         }},
    };
    for (Row const& row : rows) {
        qvtest::Arguments a;
        a.arrays = row.arguments();
        // Taken right before the call, so only that call's queries count; each must make exactly
        // choice full queries, as many as one device selection.
        size_t const before = qvcuda::propertyQueries();
        qvtest::Outcome const o = qvtest::call(qvtest::plugin(row.plugin), 1, a);
        EXPECT_FALSE(o.failed()) << row.plugin << ": " << o.error();
        EXPECT_EQ(choice, qvcuda::propertyQueries() - before) << row.plugin;
    }
}

}  // namespace
