// The reference programs run as a user runs them; their VTK files are read back
// with VTK's own reader.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/Capture.h"
#include "support/FileSizeLimit.h"
#include "support/FixedPath.h"
#include "support/Python.h"
#include "support/VtkFile.h"

namespace {

using qvtest::VtkFile;
using qvtest::readVtk;

// Runs qvPlateTruth in dir with the given arguments; a run that would go on
// for hours is cut off after the given seconds (exit status 124).
int runPlateTruth(std::string const& dir, std::vector<std::string> const& args, std::string* out,
                  bool withStderr = true, char const* seconds = "600")
{
    std::vector<std::string> all = {seconds, "/usr/bin/env", "-C", dir, QV_PLATETRUTH};
    all.insert(all.end(), args.begin(), args.end());
    return qvtest::runProgram("/usr/bin/timeout", all, out, withStderr);
}

using qvtest::entryNames;

// The grid of the program: 100 x 100 points of the plane y = 0, written as a
// 100 x 100 image with the spacings along x and z.
void expectProgramGrid(VtkFile const& f)
{
    EXPECT_EQ("100 100 1", f.dimensions);
    EXPECT_EQ("0.0 0.0 0.0", f.origin);
    EXPECT_EQ("5.8912859869099434e-05 0.0001472821436746473 1.0", f.spacing);
    EXPECT_EQ(10000, f.points);
    EXPECT_EQ("RayleighSommerfeld", f.scalars);
    EXPECT_EQ(10000u, f.positions.size());
    EXPECT_EQ(10000u, f.values.size());
}

// One cell: the magnitude k l s / (2 pi R), R the distance to the piston
// centre, which is the first grid point (unbounded there).
TEST(PlateTruthTest, OneCellIsThePointSourceMagnitude)
{
    qvtest::TempDir dir;
    std::string out;
    ASSERT_EQ(0, runPlateTruth(dir.path(), {"1"}, &out));
    EXPECT_NE(std::string::npos, out.find(" seconds for 1x1 samples. \n")) << out;
    EXPECT_NE(std::string::npos, out.find("qvPlateTruth: 1 point(s) on a cell centre")) << out;

    VtkFile const f = readVtk(dir.file("data-RS.vtk"));
    expectProgramGrid(f);
    ASSERT_EQ(10000u, f.values.size());
    EXPECT_EQ(double(FLT_MAX), f.values[0]);
    double const l = double(0.0048701299f), s = double(0.0073051948f), k = double(6450.7368f);
    for (std::size_t i = 1; i < f.values.size(); ++i) {
        double const R = std::hypot(f.positions[i][0], f.positions[i][1]);
        double const want = k * l * s / (2 * M_PI * R);
        ASSERT_NEAR(want, f.values[i], 1e-5 * want) << "point " << i;
    }
}

// The default run: 100 x 100 cells; every value finite and positive.
TEST(PlateTruthTest, DefaultRun)
{
    qvtest::TempDir dir;
    std::string out;
    ASSERT_EQ(0, runPlateTruth(dir.path(), {}, &out));
    EXPECT_NE(std::string::npos, out.find("Total: 1 devices.\n\n")) << out;
    EXPECT_NE(std::string::npos, out.find(" seconds for 100x100 samples. \n")) << out;
    EXPECT_EQ(std::string::npos, out.find("cell centre")) << out;

    VtkFile const f = readVtk(dir.file("data-RS.vtk"));
    expectProgramGrid(f);
    for (std::size_t i = 0; i < f.values.size(); ++i)
        ASSERT_TRUE(std::isfinite(f.values[i]) && f.values[i] > 0) << i << " " << f.values[i];
    // Values are written with up to 25 significant digits (a float needs at
    // most 24 for its exact decimal value), far beyond the default 6.
    std::ifstream in(dir.file("data-RS.vtk"));
    std::string line;
    for (int i = 0; i < 11; ++i) std::getline(in, line);
    EXPECT_GT(line.size(), 17u) << line;
}

// A cell count that is no whole number of at least 1 is refused before
// anything is computed or written.
TEST(PlateTruthTest, RefusesABadCellCount)
{
    for (std::string const arg : {"0", "-3", "abc", "", "12abc", "2.5", "99999999999"}) {
        SCOPED_TRACE(arg);
        qvtest::TempDir dir;
        std::string out, both;
        EXPECT_EQ(1, runPlateTruth(dir.path(), {arg}, &out, false));
        EXPECT_EQ("", out);
        runPlateTruth(dir.path(), {arg}, &both);
        EXPECT_NE(std::string::npos, both.find("usage: qvPlateTruth [cells per side")) << both;
        EXPECT_FALSE(qvtest::entryExists(dir.file("data-RS.vtk")));
    }
}

// A cell count beyond the grid of cells an int indexes (46340 x 46340) is
// refused before anything is computed or written.
TEST(PlateTruthTest, RefusesMoreCellsThanItsIndexHolds)
{
    for (std::string const arg : {"46341", "2147483647", "99999999999", "99999999999999999999999"}) {
        SCOPED_TRACE(arg);
        qvtest::TempDir dir;
        std::string out;
        EXPECT_EQ(1, runPlateTruth(dir.path(), {arg}, &out, true, "60"));
        EXPECT_EQ("qvPlateTruth: the number of cells per side must be at most 46340 (at most 2147483647 cells in "
                  "all), not \"" + arg + "\"\nusage: qvPlateTruth [cells per side (default 100)]\n",
                  out);
        EXPECT_TRUE(entryNames(dir.path()).empty());
    }
}

// A link or a directory in place of the output file is left alone; the program
// says so and fails before it sets up the device or sums (here a sum of the
// largest cell count, which would take hours).
TEST(PlateTruthTest, RefusesAnythingButARegularOutputFileFirst)
{
    for (bool link : {true, false}) {
        SCOPED_TRACE(link ? "link" : "directory");
        qvtest::TempDir dir;
        std::string const path = dir.file("data-RS.vtk");
        std::string const target = dir.file("target");
        std::ofstream(target) << "precious\n";
        ASSERT_EQ(0, link ? ::symlink(target.c_str(), path.c_str()) : ::mkdir(path.c_str(), 0700));
        std::string out;
        EXPECT_EQ(1, runPlateTruth(dir.path(), {"46340"}, &out, true, "60"));
        std::string const reason = std::strerror(link ? ELOOP : EISDIR);
        EXPECT_EQ("qvPlateTruth: cannot open data-RS.vtk: " + reason + "\n", out);
        struct stat st;
        ASSERT_EQ(0, ::lstat(path.c_str(), &st));
        EXPECT_TRUE(link ? S_ISLNK(st.st_mode) : S_ISDIR(st.st_mode));
        EXPECT_EQ("precious\n", qvtest::readFile(target));
        EXPECT_EQ((std::set<std::string>{"data-RS.vtk", "target"}), entryNames(dir.path()));
    }
}

// The old file and a hard link "other" to it in dir.
std::string const oldField = "an earlier field\n";
void plantOldField(std::string const& dir)
{
    std::ofstream(dir + "/data-RS.vtk") << oldField;
    ASSERT_EQ(0, ::link((dir + "/data-RS.vtk").c_str(), (dir + "/other").c_str()));
}

// A run replaces the old file; a hard link to it keeps the old content.
TEST(PlateTruthTest, ReplacesTheOldFileAndLeavesAHardLinkAlone)
{
    qvtest::TempDir dir;
    plantOldField(dir.path());
    std::string out;
    ASSERT_EQ(0, runPlateTruth(dir.path(), {"1"}, &out)) << out;
    EXPECT_EQ(10000u, readVtk(dir.file("data-RS.vtk")).values.size());
    EXPECT_EQ(oldField, qvtest::readFile(dir.file("other")));
    EXPECT_EQ((std::set<std::string>{"data-RS.vtk", "other"}), entryNames(dir.path()));
}

// A write that fails part way (a file size limit, inherited by the program)
// is reported and fails the run; the old file stays whole under both names.
TEST(PlateTruthTest, AFailedWriteKeepsTheOldFileWhole)
{
    qvtest::TempDir dir;
    plantOldField(dir.path());
    std::string out;
    int status;
    {
        qvtest::FileSizeLimit limit(65536);
        ASSERT_TRUE(limit.ok());
        status = runPlateTruth(dir.path(), {"1"}, &out);
    }
    EXPECT_EQ(1, status);
    EXPECT_NE(std::string::npos, out.find(" seconds for 1x1 samples. \n")) << out;
    EXPECT_NE(std::string::npos,
              out.find(std::string("qvPlateTruth: cannot write data-RS.vtk: ") + std::strerror(EFBIG) + "\n"))
        << out;
    EXPECT_EQ(oldField, qvtest::readFile(dir.file("data-RS.vtk")));
    EXPECT_EQ(oldField, qvtest::readFile(dir.file("other")));
    EXPECT_EQ((std::set<std::string>{"data-RS.vtk", "other"}), entryNames(dir.path()));
}

// The same on a full disk: a small file system of its own (a 64 KiB tmpfs in
// a private mount namespace, where the machine lets the test mount one).
TEST(PlateTruthTest, AFullDiskKeepsTheOldFileWhole)
{
    qvtest::TempDir dir;
    std::string const script =
        "mount -t tmpfs -o size=64k qvtest \"$1\" || exit 77\n"
        "cd \"$1\" && printf 'an earlier field\\n' > data-RS.vtk && ln data-RS.vtk other || exit 78\n"
        "said=$(\"$2\" 2 2>&1 >/dev/null)\n"
        "echo \"status $?\"\n"
        "echo \"$said\"\n"
        "cat data-RS.vtk other\n"
        "ls -A\n";
    std::string out;
    int const rc = qvtest::runProgram("/usr/bin/unshare",
                                      {"-m", "/bin/sh", "-c", script, "sh", dir.path(), QV_PLATETRUTH}, &out, false);
    if (rc != 0) GTEST_SKIP() << "no private tmpfs here (" << rc << ")";
    EXPECT_EQ("status 1\nqvPlateTruth: cannot write data-RS.vtk: " + std::string(std::strerror(ENOSPC)) + "\n" +
                  oldField + oldField + "data-RS.vtk\nother\n",
              out);
}

// A link or a folder that takes the name while the sum runs (after the check
// at the start) is refused and left alone, and the field is kept under the
// fresh name that the refusal gives.
TEST(PlateTruthTest, ANameTakenDuringTheSumKeepsTheField)
{
    for (bool link : {true, false}) {
        SCOPED_TRACE(link ? "link" : "folder");
        qvtest::TempDir dir;
        std::string const name = dir.file("data-RS.vtk");
        std::string const target = dir.file("target");
        std::ofstream(target) << "precious\n";
        std::string out;
        int const status = qvtest::runProgramAndDo(
            "/usr/bin/env", {"-C", dir.path(), QV_PLATETRUTH, "100"}, "Total: 1 devices.\n",
            [&](pid_t) { ASSERT_EQ(0, link ? ::symlink(target.c_str(), name.c_str()) : ::mkdir(name.c_str(), 0700)); },
            &out);
        EXPECT_EQ(1, status) << out;
        std::set<std::string> names = entryNames(dir.path());
        std::string kept;
        for (std::string const& n : names)
            if (n.rfind(".data-RS.vtk.", 0) == 0) kept = n;
        ASSERT_FALSE(kept.empty()) << out;
        EXPECT_NE(std::string::npos, out.find(" seconds for 100x100 samples. \n")) << out;
        EXPECT_NE(std::string::npos, out.find("qvPlateTruth: cannot open data-RS.vtk: " +
                                              std::string(std::strerror(link ? ELOOP : EISDIR)) +
                                              "; the result is kept in " + kept + "\n"))
            << out;
        VtkFile const f = readVtk(dir.file(kept));
        expectProgramGrid(f);
        EXPECT_EQ("precious\n", qvtest::readFile(target));
        EXPECT_EQ((std::set<std::string>{"data-RS.vtk", "target", kept}), names);
    }
}

// Under an address cap (as a cluster scheduler sets one) that leaves no room
// for all the threads of the sum, the program computes with those that start,
// or says what ran out; never std::terminate.
TEST(PlateTruthTest, UnderAnAddressCapComputesOrSaysWhatRanOut)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer needs more address space than any cap";
#endif
    qvtest::TempDir dir;
    std::string out;
    int const status = qvtest::runProgramCapped("/usr/bin/env", {"-C", dir.path(), QV_PLATETRUTH}, 250000, &out);
    qvtest::expectEndedInWords(status, out, "qvPlateTruth", dir.file("data-RS.vtk"));
    if (status == 0) {
        expectProgramGrid(readVtk(dir.file("data-RS.vtk")));
    }
}

// The timing program refuses a link at its fixed table path (before any
// timing, so a failure here cannot hang the test for hours: it is cut off).
TEST(TruthClockProgramTest, LeavesALinkAtItsTablePathAlone)
{
    char const* const table = "/tmp/cuda.txt";
    qvtest::FixedPath guard(table);
    ASSERT_TRUE(guard.ok());
    qvtest::TempDir dir;
    std::string const target = dir.file("target");
    std::ofstream(target) << "precious\n";
    ASSERT_EQ(0, ::symlink(target.c_str(), table));

    std::string out;
    int const status = qvtest::runProgram("/usr/bin/timeout", {"60", QV_TRUTHCLOCK}, &out);
    EXPECT_NE(0, status);
    EXPECT_NE(124, status) << "the program did not stop";
    EXPECT_NE(std::string::npos, out.find("Total: 1 devices.\n")) << out;
    EXPECT_NE(std::string::npos, out.find("qvTruthClock: cannot open /tmp/cuda.txt")) << out;
    char buf[PATH_MAX];
    ssize_t const n = ::readlink(table, buf, sizeof buf);
    EXPECT_EQ(target, std::string(buf, n > 0 ? std::size_t(n) : 0));
    EXPECT_EQ("precious\n", qvtest::readFile(target));
}

}  // namespace
