// The work of the linear array benchmark at small tables: the table of wall
// times, the combinations beyond a variant's limits, the table file's
// refusals; and the program's refusal of a variant it does not have and its
// table when it is stopped.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "FastNearfield/BenchLine.h"
#include "FastNearfield/config.h"
#include "support/Capture.h"
#include "support/CudaTest.h"
#include "support/FixedPath.h"
#include "support/Python.h"

namespace {

class BenchLineTest : public CudaHandlerTest {
protected:
    void TearDown() override
    {
        global_time = savedTime;
        CudaHandlerTest::TearDown();
    }
    double savedTime = global_time;
};

// The entries of a table row after "A N ".
std::vector<double> entries(std::string const& row, unsigned A, unsigned N)
{
    std::istringstream in(row);
    unsigned a = 0, n = 0;
    in >> a >> n;
    EXPECT_EQ(A, a) << row;
    EXPECT_EQ(N, n) << row;
    std::vector<double> v;
    double ms;
    while (in >> ms) v.push_back(ms);
    EXPECT_TRUE(in.eof()) << row;
    return v;
}

TEST_F(BenchLineTest, TableHoldsTheWallTimeOfEveryRepetitionRisingWithTheGrid)
{
    std::vector<unsigned> const counts = {1, 2, 4}, sizes = {4, 24};
    int const repetitions = 2;
    qvtest::TempDir dir;
    std::string const path = dir.file("cuda-array-1D.txt");
    std::ofstream(path) << "an older, longer table that is replaced entirely\n\n\n\n\n\n\n\n\n";
    qvtest::Capture capture;
    int const status = runBenchLine(path, counts, sizes, repetitions, 2, "qvBenchLine");
    capture.stop();
    EXPECT_EQ(0, status);
    EXPECT_EQ("", capture.err());

    std::string const table = qvtest::readFile(path);
    ASSERT_EQ('\n', table.back());
    std::vector<std::string> const t = qvtest::lines(table);
    ASSERT_EQ(2 + counts.size() * sizes.size(), t.size()) << table;
    EXPECT_EQ("All times in milliseconds [ms]", t[0]);
    EXPECT_EQ("A N 0 1 ", t[1]);
    size_t row = 2;
    for (unsigned A : counts) {
        double smallest = 0;  // the fastest repetition at the smaller grid
        for (unsigned N : sizes) {
            EXPECT_EQ(' ', t[row].back()) << t[row];
            std::vector<double> const v = entries(t[row++], A, N);
            ASSERT_EQ(size_t(repetitions), v.size());
            double fastest = v[0];
            for (double ms : v) {
                EXPECT_GT(ms, 0.0);
                fastest = std::min(fastest, ms);
            }
            // 216 times the points: the time rises (the fastest repetition,
            // the least disturbed by the machine's other work).
            if (N == sizes[1]) {
                EXPECT_GT(fastest, smallest) << "A = " << A << "\n" << table;
            }
            smallest = fastest;
        }
    }
    // Per repetition the sizes, the wall time and the merge launcher's -1 us.
    std::string const& out = capture.out();
    EXPECT_NE(std::string::npos, out.find("size: 24^3 = 13824\narray: 4\n"));
    std::vector<std::string> const printed = qvtest::lines(out);
    int timed = 0;
    for (size_t i = 0; i + 1 < printed.size(); ++i)
        if (printed[i].find(" milliseconds") != std::string::npos &&
            printed[i + 1] == "-0.001 milliseconds")
            ++timed;
    EXPECT_EQ(int(counts.size() * sizes.size()) * repetitions, timed);
    // The rule is on the device: pistons of non-zero length have a field.
    bool field = false;
    for (std::string const& line : printed)
        if (line.rfind(">>>>>>>>>>>>>>>>>>>>>>>", 0) == 0 && line != ">>>>>>>>>>>>>>>>>>>>>>>0 0 0 0") field = true;
    EXPECT_TRUE(field);
}

TEST_F(BenchLineTest, CombinationsBeyondTheVariantAreMarkedAndSkipped)
{
    // Variant 3 takes the reference merge along y and variant 4 merges along
    // y: both need fewer elements than grid rows. 5 elements on 4 rows are
    // beyond them, 4 elements (the last one that fits) are timed.
    for (int mode : {3, 4}) {
        SCOPED_TRACE(mode);
        qvtest::TempDir dir;
        std::string const path = dir.file("table.txt");
        qvtest::Capture capture;
        EXPECT_EQ(0, runBenchLine(path, {5, 4}, {4}, 1, mode, "qvBenchLine"));
        capture.stop();
        std::vector<std::string> const t = qvtest::lines(qvtest::readFile(path));
        ASSERT_EQ(4u, t.size());
        std::string const note = "skipped: beyond the limits of merge variant " + std::to_string(mode);
        EXPECT_EQ("5 4 " + note, t[2]);
        EXPECT_EQ(1u, entries(t[3], 4, 4).size());
        EXPECT_NE(std::string::npos, capture.out().find("size: 4^3, array: 5 " + note + "\n"));
    }
}

TEST_F(BenchLineTest, LimitsOfEachVariant)
{
    struct Row {
        int mode;
        unsigned A, N;
        bool fits;
    };
    // Element field: N + A - 1 points along x, N along y.
    Row const rows[] = {
        {1, 512, 256, true},  {1, 0, 32, false},   {1, 1, 0, false},
        {2, 769, 256, true},  {2, 770, 256, false}, {2, 512, 256, true},
        {3, 32, 32, true},    {3, 33, 32, false},   {3, 64, 65, true},  {3, 65, 65, false},
        {4, 64, 128, true},   {4, 1, 129, false},   {4, 129, 128, false}, {4, 128, 128, true},
        {0, 1, 32, false},    {5, 1, 32, false},
    };
    for (Row const& r : rows)
        EXPECT_EQ(r.fits, benchLineFits(r.mode, r.A, r.N)) << r.mode << " " << r.A << " " << r.N;
}

TEST_F(BenchLineTest, RefusesALinkAndTimesNothing)
{
    qvtest::TempDir dir;
    std::string const path = dir.file("cuda-array-1D.txt");
    std::string const target = dir.file("target");
    std::ofstream(target) << "precious\n";
    ASSERT_EQ(0, ::symlink(target.c_str(), path.c_str()));
    qvtest::Capture capture;
    EXPECT_EQ(1, runBenchLine(path, {1}, {4}, 1, 2, "qvBenchLine"));
    capture.stop();
    EXPECT_EQ("", capture.out());
    EXPECT_EQ(0u, capture.err().find("qvBenchLine: cannot open " + path + ": ")) << capture.err();
    EXPECT_EQ("precious\n", qvtest::readFile(target));
}

TEST(BenchLineProgram, RefusesAVariantOutside1To4)
{
    for (std::string const arg : {"0", "5", "2x", "", "-1"}) {
        std::string out;
        EXPECT_EQ(1, qvtest::runProgram(QV_BENCHLINE, {arg}, &out)) << arg;
        EXPECT_EQ("qvBenchLine: the merge variant must be 1, 2, 3 or 4, not \"" + arg +
                      "\"\nusage: qvBenchLine [merge variant 1 to 4 (default 2)]\n",
                  out);
    }
}

// The table of a run cut short holds the header and exactly the whole rows the
// program printed: per combination "A N " and the wall time of each repetition
// (the line before the merge launcher's -0.001 ms).
void expectTheWholeRowsPrinted(std::vector<std::string> const& printed, std::string const& path)
{
    std::vector<std::string> rows;
    std::vector<int> repetitions;
    unsigned N = 0;
    for (std::size_t i = 0; i + 1 < printed.size(); ++i) {
        std::string const& line = printed[i];
        if (line.rfind("size: ", 0) == 0) N = unsigned(std::stoul(line.substr(6)));
        if (line.rfind("array: ", 0) == 0) {
            std::string const head = line.substr(7) + " " + std::to_string(N) + " ";
            if (rows.empty() || rows.back().rfind(head, 0) != 0) {
                rows.push_back(head);
                repetitions.push_back(0);
            }
        }
        std::string const unit = " milliseconds";
        if (printed[i + 1] == "-0.001 milliseconds" && line.size() > unit.size() &&
            line.compare(line.size() - unit.size(), unit.size(), unit) == 0) {
            ASSERT_FALSE(rows.empty());
            rows.back() += line.substr(0, line.size() - unit.size()) + " ";
            ++repetitions.back();
        }
    }
    while (!repetitions.empty() && repetitions.back() < 10) {
        rows.pop_back();
        repetitions.pop_back();
    }
    if (!rows.empty()) {
        EXPECT_EQ(0u, rows[0].rfind("1 32 ", 0));
    }

    std::string const table = qvtest::readFile(path);
    ASSERT_FALSE(table.empty());
    ASSERT_EQ('\n', table.back());
    std::vector<std::string> const t = qvtest::lines(table);
    ASSERT_EQ(2 + rows.size(), t.size()) << table;
    EXPECT_EQ("All times in milliseconds [ms]", t[0]);
    EXPECT_EQ("A N 0 1 2 3 4 5 6 7 8 9 ", t[1]);
    for (std::size_t r = 0; r < rows.size(); ++r) EXPECT_EQ(rows[r], t[2 + r]);
}

// Stopped while it times its second row, the program gives its table the name
// with the rows finished so far and not the unfinished one, says so, leaves
// no fresh file behind and ends by the signal: SIGTERM, the same sent again to
// the process group 1 ms later (timeout, a scheduler), SIGINT followed by a
// group's SIGTERM, and SIGHUP (the terminal or ssh session closes).
TEST(BenchLineProgram, StoppedByASignalLeavesTheTableWithItsWholeRows)
{
    std::string const path = "/tmp/cuda-array-1D.txt";
    std::vector<int> const stops[] = {{SIGTERM}, {SIGTERM, SIGTERM}, {SIGINT, SIGTERM}, {SIGHUP}, {SIGXCPU}};
    for (std::vector<int> const& signals : stops) {
        SCOPED_TRACE(std::to_string(signals[0]) + " and " + std::to_string(signals.size() - 1) + " more");
        qvtest::FixedPath fixed(path);
        ASSERT_TRUE(fixed.ok());
        std::vector<std::string> const printed =
            qvtest::stopTableProgram(QV_BENCHLINE, "qvBenchLine", path, "size: 64^3", signals);
        ASSERT_FALSE(printed.empty());
        expectTheWholeRowsPrinted(printed, path);
        EXPECT_GE(qvtest::lines(qvtest::readFile(path)).size(), 3u);
    }
}

// Killed by SIGKILL, which no program can catch (a CPU limit set by bash's
// ulimit -t, a scheduler's kill after the grace period, the out-of-memory
// killer), while it times its second row, the program leaves its table with
// the first row at the name and no fresh file.
TEST(BenchLineProgram, KilledInItsSecondRowLeavesTheFirstRowAtTheName)
{
    std::string const path = "/tmp/cuda-array-1D.txt";
    qvtest::FixedPath fixed(path);
    ASSERT_TRUE(fixed.ok());
    std::set<std::string> const fresh = qvtest::freshFilesOf(path);
    std::string out;
    EXPECT_EQ(128 + SIGKILL, qvtest::runProgramAndStop(QV_BENCHLINE, {}, "size: 64^3", {SIGKILL}, &out));
    EXPECT_EQ(fresh, qvtest::freshFilesOf(path));
    expectTheWholeRowsPrinted(qvtest::lines(out), path);
    EXPECT_EQ(3u, qvtest::lines(qvtest::readFile(path)).size());
}

// Run under GNU timeout, which sends SIGTERM to the program and then to its
// whole process group, and with its standard output into a pipe whose reader
// stops after the first line (SIGPIPE at the next line printed), the program
// still leaves its table with the whole rows at the name and no fresh file.
TEST(BenchLineProgram, UnderTimeoutAndIntoAClosedPipeLeavesTheTableAtItsName)
{
    std::string const path = "/tmp/cuda-array-1D.txt";
    struct Case {
        char const* name;
        std::string command;
        char const* signal;
    } const cases[] = {
        {"timeout", "timeout 2 \"$0\"; echo \"status $?\"", "SIGTERM"},
        {"pipe", "\"$0\" | head -1 >/dev/null; echo \"status ${PIPESTATUS[0]}\"", "SIGPIPE"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::FixedPath fixed(path);
        ASSERT_TRUE(fixed.ok());
        std::string out;
        EXPECT_EQ(0, qvtest::runProgram("/bin/bash", {"-c", c.command, QV_BENCHLINE}, &out));
        std::vector<std::string> const printed = qvtest::lines(out);
        ASSERT_GE(printed.size(), 2u) << out;
        EXPECT_EQ(std::string("qvBenchLine: table cut short by ") + c.signal + ", the rows finished so far are in " +
                      path,
                  printed[printed.size() - 2]);
        bool const timedOut = c.name == std::string("timeout");
        EXPECT_EQ(timedOut ? "status 124" : "status 141", printed.back());
        EXPECT_TRUE(qvtest::freshFilesOf(path).empty());
        if (timedOut) {
            expectTheWholeRowsPrinted(printed, path);
        } else {
            std::vector<std::string> const t = qvtest::lines(qvtest::readFile(path));
            ASSERT_GE(t.size(), 2u);
            EXPECT_EQ("A N 0 1 2 3 4 5 6 7 8 9 ", t[1]);
        }
    }
}

// Under an address cap (as a cluster scheduler sets one) the program times
// what fits and is stopped, or says what ran out (status 1): its launches run
// on the workers that have room for their fiber stacks, and a failed
// allocation never ends it by std::terminate. No fresh table is left behind.
TEST(BenchLineProgram, UnderAnAddressCapStopsInWords)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer needs more address space than any cap";
#endif
    std::string const path = "/tmp/cuda-array-1D.txt";
    qvtest::FixedPath fixed(path);
    ASSERT_TRUE(fixed.ok());
    std::string out;
    int const status = qvtest::runProgramAndStop("/bin/sh", qvtest::cappedShellArgs(QV_BENCHLINE, {}, 600000),
                                                 "size: 64^3", {SIGTERM}, &out);
    EXPECT_EQ(std::string::npos, out.find("terminate called")) << out;
    EXPECT_TRUE(qvtest::freshFilesOf(path).empty());
    std::vector<std::string> const printed = qvtest::lines(out);
    ASSERT_FALSE(printed.empty());
    if (status == 128 + SIGTERM) {
        expectTheWholeRowsPrinted(printed, path);
    } else {
        EXPECT_EQ(1, status) << out;
        EXPECT_EQ("qvBenchLine: out of memory", printed.back());
    }
}

}  // namespace
