// The CPU Rayleigh-Sommerfeld sum when an allocation of the calling thread
// fails as it starts its helpers and gets its buffers (a memory cap), and the
// threads it takes: one per CPU the process may run on; and the timing table
// when any allocation of its run fails. This program replaces operator new
// with one that fails the n-th allocation of a thread on demand and counts the
// threads that allocate.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "../PointSource.h"
#include "FastNearfield/RayleighSommerfeld.h"
#include "FastNearfield/TruthClock.h"
#include "support/Capture.h"
#include "support/FailingNew.h"
#include "support/FixedPath.h"
#include "support/Python.h"

namespace {

// The allocations of a thread are counted while failAt is set; the failAt-th
// fails. While counting is on, every thread that allocates is counted once.
thread_local long failAt = 0;
thread_local long allocations = 0;
thread_local bool counted = false;
std::atomic<bool> counting{false};
std::atomic<int> threads{0};

}  // namespace

// The failAt-th allocation of the thread fails; the threads that allocate
// while counting is on are counted.
bool newFails()
{
    if (failAt > 0 && ++allocations == failAt) return true;
    if (counting.load() && !counted) {
        counted = true;
        threads.fetch_add(1);
    }
    return false;
}

namespace {

// The CPUs the test process may run on.
int allowedCpus()
{
    cpu_set_t set;
    return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

// The sum of a piston of one cell on the front grid in a child process that
// may run on `cpus` CPUs and whose n-th allocation in the sum fails (none for
// 0): "computed by <threads> threads" when every value is the point source's,
// "refused" for std::bad_alloc, else what went wrong and how the child ended.
std::string sumInChild(int cpus, long n)
{
    std::string said;
    int const status = qvtest::inChild(
        [&] {
            cpu_set_t allowed, set;
            CPU_ZERO(&set);
            if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) ::_exit(10);
            for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < cpus; ++c)
                if (CPU_ISSET(c, &allowed)) {
                    CPU_SET(c, &set);
                    ++taken;
                }
            if (::sched_setaffinity(0, sizeof set, &set) != 0) ::_exit(11);
            double const l = 3e-3, s = 2e-3, k = 4000.0;
            Grid3DR<double> const grid = pointsource::frontGrid();
            std::vector<float> out(2 * grid.nbPositions(), -7.0f);
            RayleighSommerfeldRectangular const piston(1, 1, l, s, k);
            counting = true;
            failAt = n;
            try {
                piston.computeCPU<float>(out.data(), grid);
            } catch (std::bad_alloc const&) {
                failAt = 0;
                std::fprintf(stderr, "refused");
                ::_exit(0);
            }
            failAt = 0;
            counting = false;
            long const off = pointsource::firstPointOff(out, grid, l, s, k);
            if (off >= 0)
                std::fprintf(stderr, "a wrong value at point %ld", off);
            else
                std::fprintf(stderr, "computed by %d threads", threads.load());
        },
        &said);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) said += " (wait status " + std::to_string(status) + ")";
    return said;
}

// With the n-th allocation of the calling thread failing, n = 1 to 6 (the
// pool's room, the helpers' starts, the calling thread's buffers on up to four
// CPUs), the sum leaves its rows to the threads that run and computes every
// point; only a calling thread that cannot get its buffers and no helper
// refuses it.
TEST(RayleighSommerfeldCpu, ComputesWhateverAllocationOfTheCallingThreadFails)
{
    int const cpus = std::min(4, allowedCpus());
    if (cpus < 2) GTEST_SKIP() << "on one CPU the calling thread has no helper to leave its rows to";
    for (long n = 1; n <= 6; ++n) {
        std::string const outcome = sumInChild(cpus, n);
        int took = 0;
        EXPECT_EQ(1, std::sscanf(outcome.c_str(), "computed by %d threads", &took)) << "n = " << n << ": " << outcome;
        EXPECT_TRUE(took >= 1 && took <= cpus) << "n = " << n << ": " << outcome;
    }
    EXPECT_EQ("refused", sumInChild(1, 1));
}

// The sum takes one thread for each CPU the process may run on (a scheduler's
// CPU set), the calling one included, not one for each of the machine.
TEST(RayleighSommerfeldCpu, TakesAThreadForEachCpuItMayRunOn)
{
    for (int cpus : {1, 2}) {
        if (cpus > allowedCpus()) continue;
        EXPECT_EQ("computed by " + std::to_string(cpus) + " threads", sumInChild(cpus, 0));
    }
}

// The timing table of three sizes, one pass, on a 2^3 grid at path, made in a
// child process whose n-th allocation on the calling thread fails (none for
// LONG_MAX). What the child says on standard error goes to *said: "out of
// memory" when the allocation that failed ended the run, else the number of
// allocations the run made. Returns the wait status.
int truthClockInChild(std::string const& path, long n, std::string* said)
{
    return qvtest::inChild(
        [&] {
            int const devNull = ::open("/dev/null", O_WRONLY);
            if (devNull < 0 || ::dup2(devNull, 1) < 0) ::_exit(10);
            allocations = 0;
            failAt = n;
            int status = 0;
            try {
                status = runTruthClock(path, 2, 3, 1, "qvTruthClock");
            } catch (std::bad_alloc const&) {
                failAt = 0;
                std::fprintf(stderr, "out of memory");
                ::_exit(3);
            }
            failAt = 0;
            std::fprintf(stderr, "%ld", allocations);
            ::_exit(status);
        },
        said);
}

// Three numbers, each followed by a blank, and a line feed.
bool isWholePass(std::string const& text)
{
    std::size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        std::size_t const blank = text.find(' ', at);
        char* end = nullptr;
        std::strtod(text.c_str() + at, &end);
        if (blank == std::string::npos || blank == at || end != text.c_str() + blank) return false;
        at = blank + 1;
    }
    return text.compare(at, std::string::npos, "\n") == 0;
}

// What a timing table holds: the old file, the header alone, the header and
// the whole pass, or anything else (a cut header or pass).
enum class Table { Old, Header, Whole, Cut };
Table tableOf(std::string const& text, std::string const& old)
{
    std::string const head = "all times in milliseconds [ms]\nonly cuda times, NO copying\n2^3 grid\n0 1 2 \n";
    if (text == old) return Table::Old;
    if (text == head) return Table::Header;
    if (text.compare(0, head.size(), head) == 0 && isWholePass(text.substr(head.size()))) return Table::Whole;
    return Table::Cut;
}

// Whichever allocation of the run fails (each in turn), the table at the name
// is the old file, or the header when the pass could not be formed whole,
// never a cut header or pass, and no fresh file is left; a run that ends with
// status 0 leaves the whole table.
TEST(TruthClockTable, AnAllocationThatFailsNeverLeavesACutPass)
{
    qvtest::TempDir dir;
    std::string const path = dir.file("cuda.txt");
    std::string const old = "an older table\n";
    std::string said;
    int status = truthClockInChild(path, LONG_MAX, &said);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << said;
    long const total = std::atol(said.c_str());
    ASSERT_GT(total, 0) << said;
    ASSERT_EQ(Table::Whole, tableOf(qvtest::readFile(path), old)) << qvtest::readFile(path);
    int ended = 0;
    for (long n = 1; n <= total; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(total));
        std::ofstream(path) << old;
        status = truthClockInChild(path, n, &said);
        std::string const table = qvtest::readFile(path);
        EXPECT_NE(Table::Cut, tableOf(table, old)) << said << "\n" << table;
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            EXPECT_EQ(Table::Whole, tableOf(table, old)) << said << "\n" << table;
        } else {
            ++ended;
        }
        EXPECT_TRUE(qvtest::freshFilesOf(path).empty()) << said;
    }
    EXPECT_GT(ended, 0);
}

}  // namespace

