// The work of the timing program at small sizes: the table it writes and what
// it prints per size; and the program's table when it is stopped.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "FastNearfield/TruthClock.h"
#include "FastNearfield/config.h"
#include "support/Capture.h"
#include "support/CudaTest.h"
#include "support/FixedPath.h"
#include "support/Python.h"

namespace {

class TruthClockTest : public CudaHandlerTest {
protected:
    void TearDown() override
    {
        do_timing = savedTiming;
        global_time = savedTime;
        CudaHandlerTest::TearDown();
    }
    int savedTiming = do_timing;
    double savedTime = global_time;
};

TEST_F(TruthClockTest, WritesOneLineOfKernelTimesPerPass)
{
    int const maxCells = 3, passes = 2;
    qvtest::TempDir dir;
    std::string const path = dir.file("cuda.txt");
    std::ofstream(path) << "an older, longer table that is replaced entirely\n";
    qvtest::Capture capture;
    int const status = runTruthClock(path, 5, maxCells, passes, "qvTruthClock");
    capture.stop();
    EXPECT_EQ(0, status);
    EXPECT_EQ("", capture.err());
    EXPECT_EQ(1, do_timing);

    std::string const table = qvtest::readFile(path);
    ASSERT_EQ('\n', table.back());
    std::vector<std::string> const t = qvtest::lines(table);
    ASSERT_EQ(std::size_t(4 + passes), t.size()) << table;
    EXPECT_EQ("all times in milliseconds [ms]", t[0]);
    EXPECT_EQ("only cuda times, NO copying", t[1]);
    EXPECT_EQ("5^3 grid", t[2]);
    EXPECT_EQ("0 1 2 ", t[3]);
    std::vector<std::string> const printed = qvtest::lines(capture.out());
    ASSERT_EQ(std::size_t(2 * maxCells * passes), printed.size()) << capture.out();
    for (int pass = 0; pass < passes; ++pass) {
        std::string const& row = t[std::size_t(4 + pass)];
        EXPECT_EQ(' ', row.back()) << row;
        std::istringstream values(row);
        for (int n = 1; n <= maxCells; ++n) {
            double ms = -1;
            ASSERT_TRUE(values >> ms) << row;
            EXPECT_GE(ms, 0.0);
            // The launcher's line, then the size and the same time.
            std::size_t const at = std::size_t(2 * (pass * maxCells + n - 1));
            EXPECT_EQ("fastcalc - no split", printed[at]);
            std::ostringstream want;
            want << n << ": " << ms << "ms";
            EXPECT_EQ(want.str(), printed[at + 1]);
        }
        std::string rest;
        EXPECT_FALSE(values >> rest) << row;
    }
}

TEST_F(TruthClockTest, RefusesALinkAndTimesNothing)
{
    qvtest::TempDir dir;
    std::string const path = dir.file("cuda.txt");
    std::string const target = dir.file("target");
    std::ofstream(target) << "precious\n";
    ASSERT_EQ(0, ::symlink(target.c_str(), path.c_str()));
    qvtest::Capture capture;
    EXPECT_EQ(1, runTruthClock(path, 5, 2, 1, "qvTruthClock"));
    capture.stop();
    EXPECT_EQ("", capture.out());
    EXPECT_EQ(0u, capture.err().find("qvTruthClock: cannot open " + path + ": ")) << capture.err();
    EXPECT_EQ("precious\n", qvtest::readFile(target));
}

// The table of the program at path holds its header and no pass.
void expectTheHeaderAlone(std::string const& path)
{
    std::vector<std::string> const t = qvtest::lines(qvtest::readFile(path));
    ASSERT_EQ(4u, t.size());
    EXPECT_EQ("all times in milliseconds [ms]", t[0]);
    EXPECT_EQ("only cuda times, NO copying", t[1]);
    EXPECT_EQ("128^3 grid", t[2]);
    std::string numbers;
    for (int j = 0; j < 150; ++j) numbers += std::to_string(j) + " ";
    EXPECT_EQ(numbers, t[3]);
}

// Stopped by SIGTERM during its first pass (a pass at the largest sizes takes
// hours here), the program gives its table the name with the header and no
// unfinished pass, says so, leaves no fresh file behind and ends by the
// signal.
TEST(TruthClockProgram, StoppedBySigtermLeavesTheTableWithItsWholePasses)
{
    std::string const path = "/tmp/cuda.txt";
    qvtest::FixedPath fixed(path);
    ASSERT_TRUE(fixed.ok());
    qvtest::stopTableProgram(QV_TRUTHCLOCK, "qvTruthClock", path, "\n1: ");
    expectTheHeaderAlone(path);
}

// Killed by SIGKILL, which no program can catch, during its first pass, the
// program leaves its table with the header at the name and no fresh file.
TEST(TruthClockProgram, KilledInItsFirstPassLeavesTheHeaderAtTheName)
{
    std::string const path = "/tmp/cuda.txt";
    qvtest::FixedPath fixed(path);
    ASSERT_TRUE(fixed.ok());
    std::set<std::string> const fresh = qvtest::freshFilesOf(path);
    EXPECT_EQ(128 + SIGKILL, qvtest::runProgramAndStop(QV_TRUTHCLOCK, {}, "\n1: ", {SIGKILL}, nullptr));
    EXPECT_EQ(fresh, qvtest::freshFilesOf(path));
    expectTheHeaderAlone(path);
}

}  // namespace
