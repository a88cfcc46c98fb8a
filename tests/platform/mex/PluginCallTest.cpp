/*
 * Runs the test plug-ins through the host and checks what a caller receives. run puts the command
 * string in front of the other arguments and calls the echo plug-in, which is loaded once and kept
 * for the whole test program, so its counter carries over from test to test. Each CallResult
 * reports whether the call failed, the error text and identifier, whether a C++ exception escaped,
 * the printed text and the result arrays. liveArrays and liveBlocks, read before and after a call,
 * show that the host reclaims what a plug-in left behind; mexhost workspaces are process-wide and
 * are cleared by the tests that use them.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "MexHost.h"

namespace {

using mexhost::Array;
using mexhost::CallResult;
using mexhost::Plugin;

Plugin const& echo()
{
    // Static, so the plug-in is loaded once and its call counter keeps rising across tests.
    static Plugin p(QV_TEST_ECHO_PLUGIN);
    return p;
}

CallResult run(int nlhs, std::string const& command, std::vector<mxArray const*> more = {})
{
    Array c = mexhost::string(command);
    // The command always becomes the first argument; c keeps it alive until the call has returned.
    more.insert(more.begin(), c.get());
    return echo().call(nlhs, more);
}

TEST(PluginCallTest, CollectsPrintedText)
{
    Array v = mexhost::scalar(2.5);
    CallResult r = run(0, "print", {v.get()});
    EXPECT_FALSE(r.failed);
    // nrhs counts the command as well: 2. The printed text is returned exactly as written, without
    // a final newline.
    EXPECT_EQ("nrhs=2 nlhs=0\nvalue=2.500000", r.printed);
    EXPECT_TRUE(r.results.empty());
}

// mxGetScalar of an empty array raises Octave's conversion error in the call;
// a sparse array without stored values answers 0, as in Octave.
TEST(PluginCallTest, ScalarOfAnEmptyArrayIsAnError)
{
    struct {
        Array value;
        char const* error;  // null: no error, the value 0
    } const cases[] = {
        {mexhost::empty(0, 3), "invalid conversion from real matrix to real scalar"},
        {mexhost::numeric(mxSINGLE_CLASS, {}, {1, 0}), "invalid conversion from real matrix to real scalar"},
        {Array(mxCreateDoubleMatrix(0, 0, mxCOMPLEX)), "invalid conversion from complex matrix to real scalar"},
        {mexhost::numeric(mxINT8_CLASS, {}, {0, 0}), "invalid conversion from int8 matrix to real scalar"},
        {mexhost::numeric(mxUINT64_CLASS, {}, {0, 1}), "invalid conversion from uint64 matrix to real scalar"},
        {mexhost::string(""), "invalid conversion from character matrix to real scalar"},
        {mexhost::numeric(mxLOGICAL_CLASS, {}, {0, 2}), "invalid conversion from bool matrix to real scalar"},
        {mexhost::sparse(0, 0, {}), nullptr},
        {mexhost::sparse(2, 2, {}), nullptr},
    };
    for (auto const& c : cases) {
        // The print command calls mxGetScalar on its second argument.
        CallResult r = run(0, "print", {c.value.get()});
        // The class name in the message tells which case failed.
        EXPECT_EQ(c.error != nullptr, r.failed) << mxGetClassName(c.value.get());
        // The conversion error is reported as a MATLAB error, not as an escaped exception.
        EXPECT_FALSE(r.escaped);
        if (c.error)
            EXPECT_EQ(c.error, r.error);
        else
            EXPECT_EQ("nrhs=2 nlhs=0\nvalue=0.000000", r.printed);
    }
}

struct ErrorCase {
    char const* command;
    char const* text;
    char const* id;
    // Whether the failure must be reported as an exception that left mexFunction.
    bool escaped;  // not a MATLAB error: an exception left mexFunction
};

class PluginErrorTest : public ::testing::TestWithParam<ErrorCase> {};

// An error ends the call: destructors run, the call's arrays and text are
// freed, no result is handed out, and the caller sees the text. A thrown
// string is no MATLAB error: it is reported as an exception that escaped.
TEST_P(PluginErrorTest, UnwindsAndFreesTheCall)
{
    ErrorCase const& c = GetParam();
    Array text = mexhost::string("Input must be real, full, and nonstring");
    // These commands leave arrays and blocks unreleased before failing; the counts are taken to
    // prove that the host frees them all.
    size_t arrays = mexhost::liveArrays(), blocks = mexhost::liveBlocks();
    CallResult r = run(1, c.command, {text.get()});
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(c.text, r.error);
    EXPECT_EQ(c.id, r.errorId);
    EXPECT_EQ(c.escaped, r.escaped);
    // Only the guard's destructor prints during these commands, so this line shows the stack was
    // unwound.
    EXPECT_EQ(std::string("released ") + c.command + "\n", r.printed);
    EXPECT_TRUE(r.results.empty());
    EXPECT_EQ(arrays, mexhost::liveArrays());
    EXPECT_EQ(blocks, mexhost::liveBlocks());
    // The host is ready for the next call.
    EXPECT_FALSE(run(1, "count").failed);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, PluginErrorTest,
    ::testing::Values(ErrorCase{"error", "Input must be real, full, and nonstring", "", false},
                      ErrorCase{"errorid", "bad value 7", "qv:echo", false},
                      ErrorCase{"throw", "exception escaped mexFunction: failed to send data", "", true}),
    [](auto const& info) { return std::string(info.param.command); });

TEST(PluginCallTest, ErrorBeforeAnythingWasCreated)
{
    Array notText = mexhost::scalar(1);
    // Without a command string the plug-in fails its first check, before anything is printed or
    // created.
    CallResult r = echo().call(1, {notText.get()});
    EXPECT_TRUE(r.failed);
    EXPECT_EQ("First input must be a command.", r.error);
    EXPECT_EQ("", r.printed);
}

TEST(PluginCallTest, ResultsOfSeveralClasses)
{
    CallResult r = run(6, "classes");
    ASSERT_FALSE(r.failed) << r.error;
    ASSERT_EQ(6u, r.results.size());

    mxArray const* d = r.results[0].get();
    EXPECT_TRUE(mxIsDouble(d));
    EXPECT_FALSE(mxIsComplex(d));
    EXPECT_EQ((std::vector<mwSize>{2, 3}), mexhost::dims(d));
    EXPECT_EQ((std::vector<double>{1, 2, 3, 4, 5, 6}), mexhost::real(d));

    mxArray const* z = r.results[1].get();
    EXPECT_TRUE(mxIsComplex(z));
    // A 2 x 1 x 3 array has 3 columns: the product of the dimensions after the first.
    EXPECT_EQ((std::vector<mwSize>{2, 1, 3}), mexhost::dims(z));
    EXPECT_EQ(3u, mxGetN(z));
    EXPECT_EQ((std::vector<double>{-1, -2, -3, -4, -5, -6}), mexhost::imag(z));

    EXPECT_TRUE(mxIsSingle(r.results[2].get()));
    EXPECT_EQ((std::vector<double>{0.5, -2.0}), mexhost::real(r.results[2].get()));
    EXPECT_TRUE(mxIsInt32(r.results[3].get()));
    EXPECT_EQ(-7.0, mxGetScalar(r.results[3].get()));
    EXPECT_TRUE(mxIsLogical(r.results[4].get()));
    EXPECT_EQ(1.0, mxGetScalar(r.results[4].get()));
    EXPECT_EQ("ok", mexhost::text(r.results[5].get()));
}

TEST(PluginCallTest, NoResultAskedForStillDeliversTheFirst)
{
    // With nlhs 0 the plug-in still sets one result, and the caller receives it.
    CallResult r = run(0, "classes");
    ASSERT_EQ(1u, r.results.size());
    EXPECT_EQ(6u, mxGetNumberOfElements(r.results[0].get()));
    // A result the plug-in did not set stays empty.
    CallResult p = run(2, "print", {r.results[0].get()});
    ASSERT_EQ(2u, p.results.size());
    // print sets no result, so each requested slot comes back null.
    EXPECT_EQ(nullptr, p.results[0]);
}

TEST(PluginCallTest, TemporariesAreFreedAtTheEnd)
{
    size_t arrays = mexhost::liveArrays(), blocks = mexhost::liveBlocks();
    CallResult r = run(1, "temp");
    ASSERT_FALSE(r.failed) << r.error;
    EXPECT_EQ(42.0, mxGetScalar(r.results[0].get()));
    // Of all the temporaries, only the one returned array is still alive after the call.
    EXPECT_EQ(arrays + 1, mexhost::liveArrays());
    EXPECT_EQ(blocks, mexhost::liveBlocks());
    r.results.clear();
    // Clearing the results destroys that last array.
    EXPECT_EQ(arrays, mexhost::liveArrays());
}

TEST(PluginCallTest, ArgumentsStayTheCallers)
{
    Array arg = mexhost::complexDoubles({1, 2}, {3, 4}, {1, 2});
    // Returned as results: each result is a copy of its own.
    CallResult r = run(2, "echo", {arg.get()});
    ASSERT_EQ(2u, r.results.size());
    for (Array const& a : r.results) {
        EXPECT_NE(arg.get(), a.get());
        EXPECT_EQ((std::vector<double>{3, 4}), mexhost::imag(a.get()));
    }
    EXPECT_NE(r.results[0].get(), r.results[1].get());
    // Freed by the plug-in: the host does not let it.
    EXPECT_FALSE(run(0, "destroy", {arg.get()}).failed);
    EXPECT_EQ((std::vector<double>{1, 2}), mexhost::real(arg.get()));
    // One created array stored as two results: two arrays for the caller.
    CallResult t = run(2, "twice");
    // twice stores one pointer in both slots; the caller still gets two separate arrays.
    EXPECT_NE(t.results[0].get(), t.results[1].get());
    EXPECT_EQ(3.0, mxGetScalar(t.results[1].get()));

    // A null argument is refused with invalid_argument before the plug-in runs.
    EXPECT_THROW(echo().call(1, {arg.get(), nullptr}), std::invalid_argument);
}

TEST(PluginCallTest, PutVariableCopiesIntoAWorkspace)
{
    // Workspaces outlive each test, so the test starts from empty ones.
    mexhost::clearWorkspaces();
    Array name = mexhost::string("field");
    Array value = mexhost::complexDoubles({1, 2, 3, 4}, {0, -1, -2, -3}, {2, 2});
    CallResult r = run(1, "put", {name.get(), value.get()});
    ASSERT_FALSE(r.failed) << r.error;
    // mexPutVariable reports 0 on success, passed back as the result.
    EXPECT_EQ(0.0, mxGetScalar(r.results[0].get()));
    mxArray const* v = mexhost::variable("field");
    ASSERT_NE(nullptr, v);
    // The stored variable is a copy: the plug-in destroys its own duplicate once the put returns.
    EXPECT_NE(value.get(), v);
    EXPECT_EQ((std::vector<mwSize>{2, 2}), mexhost::dims(v));
    EXPECT_EQ(mexhost::real(value.get()), mexhost::real(v));
    EXPECT_EQ(mexhost::imag(value.get()), mexhost::imag(v));
    // Without a workspace argument the variable goes to base only.
    EXPECT_EQ(nullptr, mexhost::variable("field", "global"));

    // Putting again replaces the variable.
    Array other = mexhost::scalar(7);
    run(1, "put", {name.get(), other.get()});
    EXPECT_EQ(7.0, mxGetScalar(mexhost::variable("field")));

    Array global = mexhost::string("global");
    EXPECT_EQ(0.0, mxGetScalar(run(1, "put", {name.get(), value.get(), global.get()}).results[0].get()));
    EXPECT_EQ(4u, mxGetNumberOfElements(mexhost::variable("field", "global")));
    // base still holds the scalar 7 from the replacement above.
    EXPECT_EQ(1u, mxGetNumberOfElements(mexhost::variable("field", "base")));
    mexhost::clearWorkspaces();
    EXPECT_EQ(nullptr, mexhost::variable("field"));
}

TEST(PluginCallTest, PutVariableRefusesBadNamesAndWorkspaces)
{
    Array value = mexhost::scalar(1);
    Array base = mexhost::string("base");
    Array nowhere = mexhost::string("nowhere");
    struct {
        char const* name;
        mxArray const* workspace;
    } const cases[] = {{"1abc", base.get()}, {"", base.get()}, {"a-b", base.get()},
                       {"ok", nowhere.get()}};
    for (auto const& c : cases) {
        Array name = mexhost::string(c.name);
        CallResult r = run(1, "put", {name.get(), value.get(), c.workspace});
        // A refused put is not a failed call: the plug-in gets status 1 and returns it.
        ASSERT_FALSE(r.failed) << r.error;
        EXPECT_EQ(1.0, mxGetScalar(r.results[0].get())) << c.name;
        EXPECT_EQ(nullptr, mexhost::variable(c.name)) << c.name;
    }
}

TEST(PluginLoadTest, EachPluginHasItsOwnLibraryCopies)
{
    // tally links its own copy of the counter library, separate from echo's.
    Plugin tally(QV_TEST_TALLY_PLUGIN);
    auto count = [](Plugin const& p) {
        Array c = mexhost::string("count");
        return mxGetScalar(p.call(1, {c.get()}).results.at(0).get());
    };
    // echo's count depends on the tests that already ran, so it is read first.
    double first = count(echo());
    EXPECT_EQ(first + 1, count(echo()));
    // tally's counter starts at 0 whatever echo's has reached.
    EXPECT_EQ(1.0, count(tally));
    EXPECT_EQ(2.0, count(tally));
    EXPECT_EQ(first + 2, count(echo()));
    // Loading the same module again reaches the same, still loaded, copy.
    EXPECT_EQ(first + 3, count(Plugin(QV_TEST_ECHO_PLUGIN)));

    // Only the entry is exported; the counter library stays inside.
    EXPECT_NE(nullptr, tally.symbol("mexFunction"));
    // The counter function is linked in but not exported by either plug-in.
    EXPECT_EQ(nullptr, tally.symbol("qvMexTestBump"));
    EXPECT_EQ(nullptr, echo().symbol("qvMexTestBump"));
}

TEST(PluginLoadTest, RefusesWhatIsNoPlugin)
{
    // A file that does not exist cannot be loaded.
    EXPECT_THROW(Plugin("/nonexistent/None.mexa64"), std::runtime_error);
    try {
        // The host library loads but exports no mexFunction, so it is refused with that reason.
        Plugin p(QV_TEST_HOST_LIBRARY);
        ADD_FAILURE() << "the host library was taken for a plug-in";
    } catch (std::runtime_error const& e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find("has no mexFunction"));
    }
}

}  // namespace
