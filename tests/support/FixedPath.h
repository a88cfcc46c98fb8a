#ifndef QV_TESTS_FIXEDPATH_H
#define QV_TESTS_FIXEDPATH_H

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/Capture.h"  // TempDir
#include "support/Python.h"   // runProgramAndStop

namespace qvtest {

// True when something (a file, a link, even a dangling one) is at path.
inline bool entryExists(std::string const& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The names in a directory (without . and ..); none when it cannot be read.
inline std::set<std::string> entryNames(std::string const& dir)
{
    std::set<std::string> names;
    std::error_code ec;
    for (auto const& e : std::filesystem::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
    return names;
}

// The hidden fresh files beside path that an output file leaves while it is
// written (".<name>.<suffix>").
inline std::set<std::string> freshFilesOf(std::string const& path)
{
    std::size_t const slash = path.rfind('/');
    std::string const dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string const prefix = "." + path.substr(slash == std::string::npos ? 0 : slash + 1) + ".";
    std::set<std::string> fresh;
    for (std::string const& name : entryNames(dir))
        if (name.rfind(prefix, 0) == 0) fresh.insert(name);
    return fresh;
}

// Runs a table program that writes its table to path until its output holds
// `after`, then stops it with the signals (1 ms apart; SIGTERM alone by
// default), and checks what a table program does then: it ends by the first
// signal, leaves no fresh file beside path and says last that the table
// `name` writes was cut short by it. Returns the lines it printed.
inline std::vector<std::string> stopTableProgram(std::string const& program, std::string const& name,
                                                 std::string const& path, std::string const& after,
                                                 std::vector<int> const& signals = {SIGTERM})
{
    std::set<std::string> const fresh = freshFilesOf(path);
    std::string out;
    EXPECT_EQ(128 + signals.at(0), runProgramAndStop(program, {}, after, signals, &out));
    EXPECT_EQ(fresh, freshFilesOf(path));
    std::vector<std::string> const printed = lines(out);
    std::string const signal = sigabbrev_np(signals[0]);
    EXPECT_EQ(name + ": table cut short by SIG" + signal + ", the rows finished so far are in " + path,
              printed.empty() ? std::string() : printed.back());
    return printed;
}

// Checks how a program that was run under an address cap ended (its status
// and everything it printed): it computed (status 0), or it said what ran out
// and failed (status 1, its last line "<name>: ..."), never by std::terminate
// or a signal; and it left no fresh file beside path.
inline void expectEndedInWords(int status, std::string const& out, std::string const& name, std::string const& path)
{
    EXPECT_EQ(std::string::npos, out.find("terminate called")) << out;
    EXPECT_TRUE(status == 0 || status == 1) << status << "\n" << out;
    if (status == 1) {
        std::vector<std::string> const printed = lines(out);
        EXPECT_EQ(0u, printed.empty() ? 1u : printed.back().rfind(name + ": ", 0)) << out;
    }
    EXPECT_TRUE(freshFilesOf(path).empty());
}

// Gives a test a program's fixed output path to itself: serialises the tests
// that use it (also across test processes run in parallel), moves whatever is
// there aside and puts it back afterwards.
class FixedPath {
public:
    explicit FixedPath(std::string path) : path_(std::move(path))
    {
        std::string const lock = path_ + ".qvtest-lock";
        lock_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (lock_ >= 0) ::flock(lock_, LOCK_EX);
        if (entryExists(path_)) {
            saved_ = saveDir_.file("saved");
            if (::rename(path_.c_str(), saved_.c_str()) != 0) {
                // Another file system: keep the original where it is and
                // refuse to run rather than lose it.
                saved_.clear();
                ADD_FAILURE() << "cannot move " << path_ << " aside: " << std::strerror(errno);
                ok_ = false;
            }
        }
    }
    ~FixedPath()
    {
        if (ok_) {
            std::error_code ec;
            std::filesystem::remove_all(path_, ec);
            if (!saved_.empty() && ::rename(saved_.c_str(), path_.c_str()) != 0)
                ADD_FAILURE() << "cannot restore " << path_;
        }
        if (lock_ >= 0) ::close(lock_);
    }
    FixedPath(FixedPath const&) = delete;
    FixedPath& operator=(FixedPath const&) = delete;
    bool ok() const { return ok_; }

private:
    std::string path_;
    int lock_ = -1;
    bool ok_ = true;
    TempDir saveDir_;
    std::string saved_;
};

}  // namespace qvtest

#endif
