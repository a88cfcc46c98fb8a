// Output files under fixed names: the name holds the old file or the whole new
// one, never a fragment; a hard link to the old file keeps its content; links
// and anything but a regular file are left alone; no fresh file is left over,
// also when the process ends without unwinding, except a finished one that the
// name refuses; a table stopped by a signal keeps its rows.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <locale>
#include <new>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "core/CudaCheck.h"
#include "core/ErrorHandler.h"
#include "core/OutputFile.h"
#include "support/Capture.h"
#include "support/FileSizeLimit.h"
#include "support/FixedPath.h"

namespace {

char const* const program = "qvtest";

using qvtest::entryNames;
using qvtest::inChild;

void put(std::string const& path, std::string const& content) { std::ofstream(path, std::ios::binary) << content; }

mode_t permissions(std::string const& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
}

// The old file at "out" and a hard link "other" to it.
struct OldFileWithLink {
    qvtest::TempDir dir;
    std::string const path = dir.file("out");
    std::string const other = dir.file("other");
    std::string const old = "the old content, which must stay whole\n";
    OldFileWithLink()
    {
        put(path, old);
        ::chmod(path.c_str(), 0666);
        EXPECT_EQ(0, ::link(path.c_str(), other.c_str()));
    }
};

TEST(OutputFileTest, ReplacesTheFileAndLeavesAHardLinkAlone)
{
    OldFileWithLink f;
    std::string const content(100000, 'n');
    qvtest::Capture capture;
    mode_t const mask = ::umask(022);  // would make the fresh file 0644
    bool const written = OutputFile::writeWhole(f.path, content, program);
    ::umask(mask);
    capture.stop();
    EXPECT_TRUE(written);
    EXPECT_EQ("", capture.err());
    EXPECT_EQ(content, qvtest::readFile(f.path));
    EXPECT_EQ(f.old, qvtest::readFile(f.other));
    EXPECT_EQ(mode_t(0666), permissions(f.path));
    EXPECT_EQ((std::set<std::string>{"out", "other"}), entryNames(f.dir.path()));
}

TEST(OutputFileTest, ANewFileGetsTheUsualPermissions)
{
    qvtest::TempDir dir;
    mode_t const mask = ::umask(027);
    bool const written = OutputFile::writeWhole(dir.file("new"), "x\n", program);
    ::umask(mask);
    EXPECT_TRUE(written);
    EXPECT_EQ("x\n", qvtest::readFile(dir.file("new")));
    EXPECT_EQ(mode_t(0640), permissions(dir.file("new")));  // 0644 less the umask
    EXPECT_EQ(std::set<std::string>{"new"}, entryNames(dir.path()));
}

// A write the system cuts short (a file size limit, as a full disk would) is
// reported once and fails; the old file stays whole under both its names, and
// the fresh file is gone. Whole, piecewise and through the stream, and with
// nothing there before.
TEST(OutputFileTest, AFailedWriteKeepsTheOldFileWhole)
{
    std::string const big(300000, 'n');
    enum Way { Whole, Pieces, Stream };
    for (Way way : {Whole, Pieces, Stream})
        for (bool before : {true, false}) {
            SCOPED_TRACE(std::to_string(int(way)) + (before ? ", old file" : ", no file"));
            OldFileWithLink f;
            if (!before) {
                ASSERT_EQ(0, ::unlink(f.path.c_str()));
            }
            qvtest::Capture capture;
            bool written;
            {
                qvtest::FileSizeLimit limit(65536);
                ASSERT_TRUE(limit.ok());
                if (way == Pieces) {
                    OutputFile out(f.path, program);
                    written = out.open() && out.write("head\n") && out.write(big) && out.write("tail\n");
                    written = written && out.close();
                } else if (way == Stream) {
                    OutputFile out(f.path, program);
                    written = out.open();
                    // The stream goes bad at the failed write and takes nothing more.
                    for (int i = 0; written && i < 300000 && out.stream(); ++i) out.stream() << 'n' << 1.5;
                    EXPECT_TRUE(out.stream().bad());
                    written = out.close();
                } else {
                    written = OutputFile::writeWhole(f.path, big, program);
                }
            }
            capture.stop();
            EXPECT_FALSE(written);
            EXPECT_EQ(std::string(program) + ": cannot write " + f.path + ": " + std::strerror(EFBIG) + "\n",
                      capture.err());
            if (before) {
                EXPECT_EQ(f.old, qvtest::readFile(f.path));
                EXPECT_EQ(mode_t(0666), permissions(f.path));
            } else {
                EXPECT_FALSE(qvtest::entryExists(f.path));
            }
            EXPECT_EQ(f.old, qvtest::readFile(f.other));
            EXPECT_EQ(before ? (std::set<std::string>{"out", "other"}) : std::set<std::string>{"other"},
                      entryNames(f.dir.path()));
        }
}

// Pieces written go nowhere near the name until the file is closed; a file
// given up before (here: destroyed unclosed) leaves the old one and no trace.
TEST(OutputFileTest, PiecesAppearOnlyWhenClosed)
{
    for (bool finish : {true, false}) {
        SCOPED_TRACE(finish ? "closed" : "given up");
        OldFileWithLink f;
        {
            OutputFile out(f.path, program);
            ASSERT_TRUE(out.open());
            ASSERT_TRUE(out.write("first row\n"));
            ASSERT_TRUE(out.write("second row\n"));
            EXPECT_EQ(f.old, qvtest::readFile(f.path));
            EXPECT_EQ(3u, entryNames(f.dir.path()).size());  // the fresh file beside the name
            if (finish) {
                EXPECT_TRUE(out.close());
            }
        }
        EXPECT_EQ(finish ? "first row\nsecond row\n" : f.old, qvtest::readFile(f.path));
        EXPECT_EQ(f.old, qvtest::readFile(f.other));
        EXPECT_EQ((std::set<std::string>{"out", "other"}), entryNames(f.dir.path()));
    }
}

// What the stream takes goes to the fresh file as it comes, in pieces of a
// small fixed size, so the file's whole text is never held in memory; in
// order with write(), and with the formatting set on the stream.
TEST(OutputFileTest, TheStreamWritesStraightToTheFreshFile)
{
    OldFileWithLink f;
    OutputFile out(f.path, program);
    ASSERT_TRUE(out.open());
    std::string const line(99, 'v');
    for (int i = 0; i < 10000; ++i) out.stream() << line << '\n';
    std::set<std::string> const fresh = qvtest::freshFilesOf(f.path);
    ASSERT_EQ(1u, fresh.size());
    struct stat st;
    ASSERT_EQ(0, ::stat(f.dir.file(*fresh.begin()).c_str(), &st));
    EXPECT_GE(st.st_size, 1000000 - 65536);
    EXPECT_EQ(f.old, qvtest::readFile(f.path));
    EXPECT_TRUE(out.write("tail\n"));
    out.stream().precision(25);
    out.stream() << 0.1 << '\n';
    EXPECT_TRUE(out.close());
    std::string want;
    for (int i = 0; i < 10000; ++i) want += line + '\n';
    EXPECT_EQ(want + "tail\n0.1000000000000000055511151\n", qvtest::readFile(f.path));
    EXPECT_EQ(f.old, qvtest::readFile(f.other));
    EXPECT_EQ((std::set<std::string>{"out", "other"}), entryNames(f.dir.path()));
}

// Formats every double by running out of memory, as an allocation inside a
// stream operation can.
class OutOfMemoryNumPut : public std::num_put<char> {
protected:
    iter_type do_put(iter_type, std::ios_base&, char, double) const override { throw std::bad_alloc(); }
};

// An allocation that fails inside an operation of the file's stream or of a
// table's row stream comes out of the operation, so that the program ends by
// it and says what ran out, instead of only making the stream go bad. A
// stream that went bad all the same (its exceptions turned off) never gives
// the file the name. Either way the old file, or the table's earlier rows,
// stay at the name and no fresh file is left.
TEST(OutputFileTest, AStreamThatFailsNeverGivesTheName)
{
    std::locale const outOfMemory(std::locale::classic(), new OutOfMemoryNumPut);
    for (bool table : {false, true})
        for (bool quietly : {false, true}) {
            SCOPED_TRACE(std::string(table ? "row" : "file") + (quietly ? ", gone bad quietly" : ""));
            OldFileWithLink f;
            qvtest::Capture capture;
            bool closed = false;
            {
                OutputFile out(f.path, program);
                if (table) {
                    out.row() << "head " << 1 << "\n";
                    ASSERT_TRUE(out.publishRow());
                } else {
                    ASSERT_TRUE(out.open());
                }
                std::ostream& s = table ? out.row() : out.stream();
                s << "row " << 2 << " ";
                if (quietly) s.exceptions(std::ios::goodbit);
                s.imbue(outOfMemory);
                if (quietly) {
                    s << 2.5;
                    EXPECT_TRUE(s.bad());
                    closed = table ? out.publishRow() : out.close();
                } else {
                    EXPECT_THROW(s << 2.5, std::bad_alloc);
                }
            }
            capture.stop();
            EXPECT_FALSE(closed);
            EXPECT_EQ(quietly ? std::string(program) + ": incomplete file: " + f.path + "\n" : "", capture.err());
            EXPECT_EQ(table ? "head 1\n" : f.old, qvtest::readFile(f.path));
            EXPECT_EQ(f.old, qvtest::readFile(f.other));
            EXPECT_EQ((std::set<std::string>{"out", "other"}), entryNames(f.dir.path()));
        }
}

// A link, a directory or any other file that is not regular at the name is
// refused with the reason and left as it is: when the file is opened, when it
// appears at the name after the name was checked (or noted) and before the
// file is opened (while a program computes), and while the file is written.
// In the latter cases the finished file is kept, and the report says where.
TEST(OutputFileTest, RefusesAnythingButARegularFile)
{
    enum When { AtTheStart, AfterACheck, AfterANote, WhileWriting };
    enum Kind { Link, DanglingLink, Directory, Fifo };
    struct Case {
        Kind kind;
        std::string reason;
    } const cases[] = {
        {Link, std::string("cannot open %: ") + std::strerror(ELOOP)},
        {DanglingLink, std::string("cannot open %: ") + std::strerror(ELOOP)},
        {Directory, std::string("cannot open %: ") + std::strerror(EISDIR)},
        {Fifo, "not a regular file: %"},
    };
    for (Case const& c : cases)
        for (When when : {AtTheStart, AfterACheck, AfterANote, WhileWriting}) {
            SCOPED_TRACE(std::to_string(int(c.kind)) + " " + std::to_string(int(when)));
            bool const late = when != AtTheStart;
            qvtest::TempDir dir;
            std::string const path = dir.file("out");
            std::string const target = dir.file("target");
            if (c.kind == Link) put(target, "precious\n");
            OutputFile out(path, program);
            qvtest::Capture capture;
            if (when == AfterACheck) {
                ASSERT_TRUE(out.check());
            }
            if (when == AfterANote) out.noteName();
            if (when == WhileWriting) {
                ASSERT_TRUE(out.open());
                ASSERT_TRUE(out.write("new\n"));
            }
            int planted = -1;
            if (c.kind == Link || c.kind == DanglingLink) planted = ::symlink(target.c_str(), path.c_str());
            if (c.kind == Directory) planted = ::mkdir(path.c_str(), 0700);
            if (c.kind == Fifo) planted = ::mkfifo(path.c_str(), 0600);
            ASSERT_EQ(0, planted);
            bool const written = when == WhileWriting ? out.close() : out.writeAll("new\n");
            capture.stop();
            EXPECT_FALSE(written);
            std::set<std::string> names = entryNames(dir.path());
            std::string kept;  // the hidden fresh file, when it is kept
            for (std::string const& name : names)
                if (name.rfind(".out.", 0) == 0) kept = name;
            std::string want = std::string(program) + ": " + c.reason;
            want.replace(want.find('%'), 1, path);
            if (late) {
                ASSERT_EQ(13u, kept.size()) << capture.err();  // ".out." and a suffix of 8
                EXPECT_EQ("new\n", qvtest::readFile(dir.file(kept)));
                want += "; the result is kept in " + dir.file(kept);
                names.erase(kept);
            }
            EXPECT_EQ(want + "\n", capture.err());

            struct stat st;
            ASSERT_EQ(0, ::lstat(path.c_str(), &st));
            switch (c.kind) {
            case Link:
            case DanglingLink: {
                EXPECT_TRUE(S_ISLNK(st.st_mode));
                char buf[PATH_MAX];
                ssize_t const n = ::readlink(path.c_str(), buf, sizeof buf);
                EXPECT_EQ(target, std::string(buf, n > 0 ? std::size_t(n) : 0));
                break;
            }
            case Directory:
                EXPECT_TRUE(S_ISDIR(st.st_mode));
                EXPECT_TRUE(entryNames(path).empty());
                break;
            case Fifo:
                EXPECT_TRUE(S_ISFIFO(st.st_mode));
                break;
            }
            if (c.kind == Link) {
                EXPECT_EQ("precious\n", qvtest::readFile(target));
                EXPECT_EQ((std::set<std::string>{"out", "target"}), names);
            } else {
                EXPECT_EQ(std::set<std::string>{"out"}, names);
            }
        }
}

// A signal raised right after a fresh file is created, before open() returns.
void raiseSigterm() { ::raise(SIGTERM); }

// A process that ends without unwinding while it writes (exit, the default
// assertion handler's abort, std::terminate, a CUDA safe call's exit, any
// signal at its default action that ends a process, but a crash) leaves no
// fresh file: the old file stays whole, and the process ends as it would
// have. So does one whose file is being created when the signal comes.
TEST(OutputFileTest, AProcessEndingWithoutUnwindingLeavesNoFreshFile)
{
    struct Case {
        std::string name;
        std::function<void()> end;
        int signal;  // the signal that ends the process, or 0
        int status;  // else its exit status
        bool atCreation = false;  // the end comes as the fresh file is created
    };
    std::vector<Case> cases = {
        {"exit", [] { std::exit(3); }, 0, 3},
        {"assertion", [] { DefaultErrorHandler::theDefaultErrorHandler().fail("x > 0", 12, "src/core/Unit"); }, SIGABRT,
         0},
        {"std::terminate", [] { std::terminate(); }, SIGABRT, 0},
        {"CUDA safe call", [] { QV_CUDA_SAFE_CALL(cudaErrorInvalidValue, 41, "src/asa/Plane"); }, 0, 1},
        {"SIGTERM at the creation", [] {}, SIGTERM, 0, true},
    };
    for (int sig :
         {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGXCPU, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGXFSZ, SIGVTALRM, SIGPROF})
        cases.push_back({std::string("SIG") + sigabbrev_np(sig), [sig] { ::raise(sig); }, sig, 0});
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        OldFileWithLink f;
        std::string said;
        int const status = inChild(
            [&] {
                struct rlimit const noCore = {0, 0};
                ::setrlimit(RLIMIT_CORE, &noCore);
                CudaInterface::setFailuresToHandler(false);
                if (c.atCreation) OutputFile::onCreatedForTests(raiseSigterm);
                OutputFile out(f.path, program);
                if (!out.open() || !out.write("new\n")) ::_exit(90);
                c.end();
                ::_exit(91);
            },
            &said);
        if (c.signal != 0) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status << "\n" << said;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << status << "\n" << said;
        }
        EXPECT_EQ(f.old, qvtest::readFile(f.path));
        EXPECT_EQ((std::set<std::string>{"out", "other"}), entryNames(f.dir.path()));
    }
}

// A program that writes a table row by row lets the signals that end a run
// (SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXCPU) stop it between rows: the table
// takes the name with the rows written so far, the program says so and ends
// by the signal. A signal sent again at once (a group kill), and SIGPIPE, which
// each write to a closed pipe sends, change nothing; a stop signal a second
// after the first ends the process at once (the old file stays). An ignored
// signal stays ignored.
TEST(OutputFileTest, ATableStoppedBetweenRowsKeepsItsRowsAndEndsByTheSignal)
{
    struct Case {
        char const* name;
        int first;
        int second;         // sent after the first, or 0
        bool aSecondLater;  // a second after the first, not at once
        bool ignored;
        bool atOnce;        // the second signal ends the process without the table
    } const cases[] = {
        {"SIGTERM", SIGTERM, 0, false, false, false},
        {"SIGINT", SIGINT, 0, false, false, false},
        {"SIGHUP", SIGHUP, 0, false, false, false},
        {"SIGPIPE", SIGPIPE, 0, false, false, false},
        {"SIGXCPU", SIGXCPU, 0, false, false, false},
        {"SIGTERM", SIGTERM, SIGTERM, false, false, false},
        {"SIGINT", SIGINT, SIGTERM, false, false, false},
        {"SIGTERM", SIGTERM, SIGPIPE, true, false, false},
        {"SIGINT", SIGINT, SIGINT, true, false, true},
        {"SIGTERM", SIGTERM, 0, false, true, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " then " + std::to_string(c.second) + (c.aSecondLater ? " later" : "") +
                     (c.ignored ? ", ignored" : ""));
        OldFileWithLink f;
        std::string said;
        int const status = inChild(
            [&] {
                if (c.ignored) ::signal(c.first, SIG_IGN);
                OutputFile::stopBetweenRows();
                OutputFile table(f.path, program);
                if (!table.open() || !table.write("head\n") || !table.write("row 1\n")) ::_exit(90);
                ::raise(c.first);
                if (c.aSecondLater) ::usleep(1100000);
                if (c.second != 0) ::raise(c.second);
                bool const closed = OutputFile::stopRequested() != 0
                                        ? table.closeCutShort()
                                        : table.write("row 2\n") && table.close();
                OutputFile::endIfStopped();
                ::_exit(closed ? 0 : 1);
            },
            &said);
        std::string const cut = "head\nrow 1\n";
        if (c.ignored) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << said;
            EXPECT_EQ("", said);
            EXPECT_EQ(cut + "row 2\n", qvtest::readFile(f.path));
        } else if (c.atOnce) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.second) << status << "\n" << said;
            EXPECT_EQ("", said);
            EXPECT_EQ(f.old, qvtest::readFile(f.path));
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.first) << status << "\n" << said;
            EXPECT_EQ(std::string(program) + ": table cut short by " + c.name + ", the rows finished so far are in " +
                          f.path + "\n",
                      said);
            EXPECT_EQ(cut, qvtest::readFile(f.path));
        }
        EXPECT_EQ(f.old, qvtest::readFile(f.other));
        EXPECT_EQ((std::set<std::string>{"out", "other"}), entryNames(f.dir.path()));
    }
}

// A table written row by row takes the name with every row: after each one the
// name holds the whole table so far, with the permissions of the file it
// replaced, a hard link keeps the old content and no fresh file is left beside
// it. When something else appears at the name after a row (a link, a
// directory), it is left alone: the table goes on in one fresh file that holds
// the rows so far after every row, and closing says where it is kept.
TEST(OutputFileTest, ATableTakesTheNameAfterEveryRowUntilTheNameChanges)
{
    enum Planted { Nothing, Link, Directory };
    for (Planted planted : {Nothing, Link, Directory}) {
        SCOPED_TRACE(planted);
        OldFileWithLink f;
        std::string const target = f.dir.file("target");
        put(target, "precious\n");
        OutputFile table(f.path, program);
        std::string text;
        char const* const rows[] = {"head\n", "row 1\n", "row 2\n", "row 3\n"};
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            ASSERT_TRUE(table.publishRow(rows[i]));
            text += rows[i];
            std::set<std::string> const fresh = qvtest::freshFilesOf(f.path);
            if (planted == Nothing || i < 2) {
                EXPECT_EQ(text, qvtest::readFile(f.path));
                EXPECT_EQ(mode_t(0666), permissions(f.path));
                EXPECT_TRUE(fresh.empty());
            } else {
                ASSERT_EQ(1u, fresh.size());
                EXPECT_EQ(text, qvtest::readFile(f.dir.file(*fresh.begin())));
            }
            EXPECT_EQ(f.old, qvtest::readFile(f.other));
            if (planted != Nothing && i == 1) {
                ASSERT_EQ(0, ::unlink(f.path.c_str()));
                ASSERT_EQ(0, planted == Link ? ::symlink(target.c_str(), f.path.c_str())
                                             : ::mkdir(f.path.c_str(), 0700));
            }
        }
        std::set<std::string> const fresh = qvtest::freshFilesOf(f.path);
        qvtest::Capture capture;
        bool const closed = table.close();
        capture.stop();
        EXPECT_EQ(planted == Nothing, closed);
        EXPECT_EQ(fresh, qvtest::freshFilesOf(f.path));
        if (planted == Nothing) {
            EXPECT_EQ("", capture.err());
            EXPECT_EQ(text, qvtest::readFile(f.path));
            continue;
        }
        ASSERT_EQ(1u, fresh.size());
        std::string const reason = std::strerror(planted == Link ? ELOOP : EISDIR);
        EXPECT_EQ(std::string(program) + ": cannot open " + f.path + ": " + reason + "; the result is kept in " +
                      f.dir.file(*fresh.begin()) + "\n",
                  capture.err());
        struct stat st;
        ASSERT_EQ(0, ::lstat(f.path.c_str(), &st));
        EXPECT_TRUE(planted == Link ? S_ISLNK(st.st_mode) : S_ISDIR(st.st_mode));
        EXPECT_EQ("precious\n", qvtest::readFile(target));
    }
}

// Whatever ends a table program between rows, or while a row's file is being
// created, the name holds the table with every whole row done, and no fresh
// file is left: SIGKILL, which no program can catch, between rows; a signal
// that ends the process at once as the next row's file is created (the
// previous table stays); a stop signal then, which lets the row take the name
// before the program stops.
TEST(OutputFileTest, AnEndedTableLeavesItsWholeRowsAtTheName)
{
    struct Case {
        char const* name;
        int between;      // the signal raised between rows 1 and 2, or 0
        bool atCreation;  // SIGTERM raised as the file of row 2 is created
        bool stop;        // the table stops between rows
        int signal;       // the signal that ends the process
        std::string table;
    } const cases[] = {
        {"SIGKILL between rows", SIGKILL, false, false, SIGKILL, "head\nrow 1\n"},
        {"SIGTERM as row 2 is published", 0, true, false, SIGTERM, "head\nrow 1\n"},
        {"SIGTERM as row 2 is published, stopping between rows", 0, true, true, SIGTERM, "head\nrow 1\nrow 2\n"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        OldFileWithLink f;
        std::string said;
        int const status = inChild(
            [&] {
                if (c.stop) OutputFile::stopBetweenRows();
                OutputFile table(f.path, program);
                if (!table.publishRow("head\n") || !table.publishRow("row 1\n")) ::_exit(90);
                if (c.between != 0) ::raise(c.between);
                if (c.atCreation) OutputFile::onCreatedForTests(raiseSigterm);
                bool const published = table.publishRow("row 2\n");
                bool const closed = OutputFile::stopRequested() != 0 ? table.closeCutShort() : table.close();
                OutputFile::endIfStopped();
                ::_exit(published && closed ? 0 : 1);
            },
            &said);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status << "\n" << said;
        EXPECT_EQ(c.stop ? std::string(program) + ": table cut short by SIGTERM, the rows finished so far are in " +
                               f.path + "\n"
                         : "",
                  said);
        EXPECT_EQ(c.table, qvtest::readFile(f.path));
        EXPECT_EQ(mode_t(0666), permissions(f.path));
        EXPECT_EQ(f.old, qvtest::readFile(f.other));
        EXPECT_EQ((std::set<std::string>{"out", "other"}), entryNames(f.dir.path()));
    }
}

// A table kept under its fresh name because something else took the name
// while it ran holds the only copy of the rows: a signal that ends the
// process, or the program's own end, leaves it as it is.
TEST(OutputFileTest, ATableKeptAwayFromItsNameOutlivesTheProgramsEnd)
{
    for (int ending : {SIGUSR1, 0}) {
        SCOPED_TRACE(ending);
        OldFileWithLink f;
        std::string said;
        int const status = inChild(
            [&] {
                OutputFile table(f.path, program);
                if (!table.publishRow("head\n") || !table.publishRow("row 1\n")) ::_exit(90);
                if (::unlink(f.path.c_str()) != 0 || ::mkdir(f.path.c_str(), 0700) != 0) ::_exit(91);
                if (!table.publishRow("row 2\n")) ::_exit(92);
                if (ending != 0) ::raise(ending);
                std::exit(3);
            },
            &said);
        if (ending != 0)
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == ending) << status << "\n" << said;
        else
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status << "\n" << said;
        std::set<std::string> const kept = qvtest::freshFilesOf(f.path);
        ASSERT_EQ(1u, kept.size());
        EXPECT_EQ("head\nrow 1\nrow 2\n", qvtest::readFile(f.dir.file(*kept.begin())));
        EXPECT_EQ(f.old, qvtest::readFile(f.other));
    }
}

// In a sticky folder such as /tmp only the owner of a file (or of the folder)
// may replace it. A file there that another user may write in place is
// refused when the file is checked or opened, not after the work when the
// finished file is to take its name; a file of one's own is replaced as usual.
// Run as an unprivileged user in a child process, so only where the test may
// switch users.
TEST(OutputFileTest, AFileOfAnotherUserInAStickyFolderIsRefusedAtTheStart)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs to run as another user";
    uid_t const user = 65534;
    for (bool own : {false, true}) {
        SCOPED_TRACE(own ? "own file" : "another user's file");
        qvtest::TempDir dir;
        ASSERT_EQ(0, ::chmod(dir.path().c_str(), 01777));
        std::string const path = dir.file("out");
        put(path, "old\n");
        ASSERT_EQ(0, ::chmod(path.c_str(), 0666));
        if (own) {
            ASSERT_EQ(0, ::chown(path.c_str(), user, user));
        }
        std::string said;
        int const status = inChild(
            [&] {
                if (::setgid(user) != 0 || ::setuid(user) != 0) ::_exit(99);
                if (::access(dir.path().c_str(), W_OK | X_OK) != 0) ::_exit(98);  // a folder above is closed
                OutputFile out(path, program);
                bool const checked = out.check();
                bool const written = out.open() && out.write("new\n") && out.close();
                ::_exit(checked ? (written ? 0 : 1) : (written ? 2 : 3));
            },
            &said);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 98 || WEXITSTATUS(status) == 99) GTEST_SKIP() << "cannot work as another user here";
        if (own) {
            EXPECT_EQ(0, WEXITSTATUS(status)) << said;
            EXPECT_EQ("", said);
            EXPECT_EQ("new\n", qvtest::readFile(path));
        } else {
            EXPECT_EQ(3, WEXITSTATUS(status)) << said;
            std::string const refusal =
                std::string(program) + ": cannot open " + path + ": " + std::strerror(EPERM) + "\n";
            EXPECT_EQ(refusal + refusal, said);
            EXPECT_EQ("old\n", qvtest::readFile(path));
        }
        EXPECT_EQ(std::set<std::string>{"out"}, entryNames(dir.path()));
    }
}

}  // namespace
