// The end of a plug-in call when an allocation of the calling thread fails:
// the frame gives the default handler back there, normally and while an error
// ends the call. This program replaces operator new with one that fails the
// n-th allocation of a thread on demand, so each case runs in a child process
// of its own.
#include <gtest/gtest.h>

#include <string>

#include "../PluginTestSupport.h"
#include "support/FailingNew.h"
#include "support/Python.h"

namespace {

// The failAt-th allocation of the thread that sets it fails, counted from then.
thread_local long failAt = 0;
thread_local long allocations = 0;

}  // namespace

bool newFails() { return failAt > 0 && ++allocations == failAt; }

namespace {

using mexhost::Array;
using mexhost::CallResult;

mexhost::Plugin const& probe() { return qvtest::plugin("TestFrame"); }

// A value of the probe's one-result command `command`, or -1.
double value(const char* command)
{
    Array c = mexhost::string(command);
    CallResult r = probe().call(1, {c.get()});
    if (r.failed || r.results.empty() || !r.results[0]) return -1;
    return mexhost::real(r.results[0].get()).at(0);
}

// A call of the probe that puts the default handler back at its end, with
// one result asked for (it computes) or none (its error ends it), in a child
// process whose n-th allocation of the calling thread in the call fails. The
// child says on standard error how the call ended ("computed", "error: ...",
// "escaped: ..." or "host: ..." for an exception out of the host), then
// ", not reached" when the call made fewer than n allocations, whether the
// plug-in's handler slot holds the MATLAB handler after it, and how a next
// call that keeps its handler ends.
std::string resetCallInChild(int nlhs, long n)
{
    (void)probe();  // loaded before the child starts
    std::string said;
    int const status = qvtest::inChild(
        [&] {
            Array command = mexhost::string("reset");
            std::string how;
            allocations = 0;
            failAt = n;
            try {
                CallResult const r = probe().call(nlhs, {command.get()});
                how = !r.failed ? "computed" : (r.escaped ? "escaped: " : "error: ") + r.error;
            } catch (std::exception const& e) {
                failAt = 0;
                how = std::string("host: ") + e.what();
            }
            failAt = 0;
            if (allocations < n) how += ", not reached";
            double const slot = value("slot");
            std::string const next = value("keep") == 0.0 ? "computed" : "failed";
            std::fprintf(stderr, "%s; MATLAB handler after it: %s; next: %s", how.c_str(),
                         slot == 1.0 ? "yes" : slot == 0.0 ? "no" : "unknown", next.c_str());
        },
        &said);
    if (status != 0) said += " (child wait status " + std::to_string(status) + ")";
    return said;
}

// Every allocation of the calling thread in the call, in turn, fails, the last
// ones being those of the handler given back and of the host taking the
// result: the process goes on, the handler slot holds no MATLAB handler, and
// the next call computes.
void everyAllocationOfTheCallFails(int nlhs)
{
    for (long n = 1;; ++n) {
        ASSERT_LT(n, 2000) << "the call makes more allocations than expected";
        std::string const said = resetCallInChild(nlhs, n);
        SCOPED_TRACE("allocation " + std::to_string(n) + ": " + said);
        EXPECT_EQ(std::string::npos, said.find("wait status"));
        EXPECT_NE(std::string::npos, said.find("; MATLAB handler after it: no; next: computed"));
        // An allocation that fails in the plug-in's own work is its
        // std::bad_alloc, which Octave and MATLAB report as an error of the call.
        std::string::size_type const escaped = said.find("escaped: ");
        if (escaped != std::string::npos) {
            EXPECT_NE(std::string::npos, said.find("bad_alloc", escaped));
        }
        if (said.find("not reached") != std::string::npos) break;
    }
}

TEST(FrameEnd, EachAllocationOfACallThatComputesFailsAndTheProcessGoesOn)
{
    everyAllocationOfTheCallFails(1);
}

TEST(FrameEnd, EachAllocationOfACallThatAnErrorEndsFailsAndTheProcessGoesOn)
{
    everyAllocationOfTheCallFails(0);
}

}  // namespace
