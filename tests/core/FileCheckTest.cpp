/*
 * Runs the file-check program, which writes a matrix to a fixed path in /tmp, and checks both its
 * standard output and the file it leaves. A FixedPath guard holds that path for one test, and
 * TempDir provides other scratch names. read_mat.py reads a written file back so it can be
 * compared with matrixAsLoaded. The cases cover the argument count, replacing a longer regular
 * file, refusing links, directories and FIFOs planted at the path, and a write cut short by a file
 * size limit.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/Capture.h"  // readFile, TempDir
#include "support/FileSizeLimit.h"
#include "support/FixedPath.h"
#include "support/Python.h"

namespace {

char const* const fixedPath = "/tmp/matrix.mat";

bool exists(std::string const& path) { return qvtest::entryExists(path); }

// Holds the program's fixed output path for one test.
class FixedPath : public qvtest::FixedPath {
public:
    FixedPath() : qvtest::FixedPath(fixedPath) {}
};

std::string const matrixAsLoaded =
    "array my_array float64 3 4\n"
    "values 1.0 2.0 3.0 4.0 5.0 6.0 7.0 8.0 9.0 10.0 11.0 12.0\n";

TEST(FileCheckTest, ArgumentCountDecidesWhatIsDone)
{
    // With one argument, even an empty one, the program prints "false" and 0 data points and
    // writes nothing; with none, two or three it writes the file.
    struct Case {
        std::vector<std::string> args;
        const char* output;
        bool writes;
    } const cases[] = {
        {{}, "b\na\n", true},
        {{"data.txt"}, "b\na\nfalse\ngot 0 data points.\n", false},
        {{""}, "b\na\nfalse\ngot 0 data points.\n", false},
        {{"x", "y"}, "b\na\n", true},
        {{"x", "y", "z"}, "b\na\n", true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.args.size());
        FixedPath guard;
        ASSERT_TRUE(guard.ok());
        std::string out;
        EXPECT_EQ(0, qvtest::runProgram(QV_FILECHECK_PROGRAM, c.args, &out));
        EXPECT_EQ(c.output, out);
        // This must be an assertion, because readFile of a missing file follows.
        ASSERT_EQ(c.writes, exists(fixedPath));
        if (!c.writes) continue;
        EXPECT_EQ(288u, qvtest::readFile(fixedPath).size());
        int status = -1;
        EXPECT_EQ(matrixAsLoaded, qvtest::runPythonScript("read_mat.py", {fixedPath}, &status));
        EXPECT_EQ(0, status);
    }
}

TEST(FileCheckTest, ReplacesAnExistingRegularFile)
{
    FixedPath guard;
    ASSERT_TRUE(guard.ok());
    // The planted file is longer than a written one, so a result of 288 bytes shows that it was
    // replaced and not overwritten in place.
    std::ofstream(fixedPath, std::ios::binary) << std::string(1000, 'q');
    ::chmod(fixedPath, 0600);
    std::string out;
    EXPECT_EQ(0, qvtest::runProgram(QV_FILECHECK_PROGRAM, {}, &out));
    EXPECT_EQ("b\na\n", out);
    EXPECT_EQ(288u, qvtest::readFile(fixedPath).size());
    int status = -1;
    EXPECT_EQ(matrixAsLoaded, qvtest::runPythonScript("read_mat.py", {fixedPath}, &status));
}

// Whatever else is planted at the fixed path is left as it is, and the program
// says so and fails.
TEST(FileCheckTest, RefusesAnythingButARegularFile)
{
    enum Kind { Link, DanglingLink, Directory, Fifo };
    for (Kind kind : {Link, DanglingLink, Directory, Fifo}) {
        SCOPED_TRACE(int(kind));
        FixedPath guard;
        ASSERT_TRUE(guard.ok());
        qvtest::TempDir dir;
        std::string const target = dir.file("target");
        std::string const content = "precious content\n";
        // Only Link gets a real target; DanglingLink points to a name that stays absent.
        if (kind == Link) std::ofstream(target, std::ios::binary) << content;
        int planted = -1;
        if (kind == Link || kind == DanglingLink) planted = ::symlink(target.c_str(), fixedPath);
        if (kind == Directory) planted = ::mkdir(fixedPath, 0700);
        if (kind == Fifo) planted = ::mkfifo(fixedPath, 0600);
        // A failure to plant the entry would make the checks below meaningless, so it ends the
        // case.
        ASSERT_EQ(0, planted);

        std::string out;
        EXPECT_NE(0, qvtest::runProgram(QV_FILECHECK_PROGRAM, {}, &out));
        EXPECT_EQ(0u, out.find("b\na\nqvFileCheck: ")) << out;
        EXPECT_NE(std::string::npos, out.find(fixedPath)) << out;

        struct stat st;
        ASSERT_EQ(0, ::lstat(fixedPath, &st));
        switch (kind) {
        case Link:
        case DanglingLink: {
            EXPECT_TRUE(S_ISLNK(st.st_mode));
            char buf[PATH_MAX];
            ssize_t const n = ::readlink(fixedPath, buf, sizeof buf);
            // A failed readlink returns -1, which is clamped to an empty string instead of being
            // passed as a length.
            EXPECT_EQ(target, std::string(buf, n > 0 ? std::size_t(n) : 0));
            if (kind == Link)
                EXPECT_EQ(content, qvtest::readFile(target));
            else
                EXPECT_FALSE(exists(target));
            break;
        }
        case Directory:
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            break;
        case Fifo:
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
            break;
        }
    }
}

// A write that the system cuts short (here: a file size limit of 100 bytes,
// inherited by the program, as a full disk would) is reported on standard
// error and fails the program; it never looks like success. The file there
// before stays whole, and no fresh file is left beside it. Whether the write
// fails or not, a hard link to the old file keeps the old content.
TEST(FileCheckTest, AFailedWriteIsReportedAndFailsAndKeepsTheOldFile)
{
    // Each case runs once with the size limit, so the write fails, and once without it, so the
    // write succeeds; the hard-link check applies to both.
    for (bool full : {true, false}) {
        SCOPED_TRACE(full ? "failed write" : "written");
        FixedPath guard;
        ASSERT_TRUE(guard.ok());
        std::string const old = "an earlier matrix file\n";
        std::ofstream(fixedPath, std::ios::binary) << old;
        qvtest::TempDir dir;
        std::string const other = dir.file("other");
        // The hard link shares the old file's inode, so any write in place would show through
        // other.
        ASSERT_EQ(0, ::link(fixedPath, other.c_str())) << std::strerror(errno);
        std::string out;
        int status;
        {
            // The limit exists only for the program's run and is released before the files are
            // read back.
            std::unique_ptr<qvtest::FileSizeLimit> limit;
            if (full) {
                limit.reset(new qvtest::FileSizeLimit(100));
                ASSERT_TRUE(limit->ok());
            }
            status = qvtest::runProgram(QV_FILECHECK_PROGRAM, {}, &out);
        }
        EXPECT_EQ(old, qvtest::readFile(other));
        // No entry in /tmp may begin with ".matrix.mat.", so no partly written file is left
        // behind.
        for (std::string const& name : qvtest::entryNames("/tmp")) EXPECT_NE(0u, name.find(".matrix.mat.")) << name;
        if (!full) {
            EXPECT_EQ(0, status);
            EXPECT_EQ(288u, qvtest::readFile(fixedPath).size());
            continue;
        }
        EXPECT_NE(0, status);
        // The report names the program, the path and strerror(EFBIG), and follows the two lines
        // printed before the write.
        EXPECT_EQ(std::string("b\na\nqvFileCheck: cannot write ") + fixedPath + ": " + std::strerror(EFBIG) + "\n",
                  out);
        EXPECT_EQ(old, qvtest::readFile(fixedPath));
    }
}

}  // namespace
