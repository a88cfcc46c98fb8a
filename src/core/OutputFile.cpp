#include "OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <utility>

namespace {

// The length of the folder part of path, its final slash included.
std::size_t folderLength(std::string const& path)
{
    std::size_t const slash = path.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

// The folder of path ("." for a bare name).
std::string folderOf(std::string const& path)
{
    std::size_t const base = folderLength(path);
    return base == 0 ? "." : path.substr(0, base);
}

// A name for the fresh file beside path: hidden, after the name, with a
// suffix that differs from call to call ("dir/.name.k3x9q0ab").
std::string freshName(std::string const& path)
{
    static unsigned calls = 0;
    std::uint64_t bits = std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    bits ^= (std::uint64_t(::getpid()) << 32) ^ (std::uint64_t(++calls) * 0x9E3779B97F4A7C15u);
    std::string suffix;
    for (int i = 0; i < 8; ++i, bits /= 36) suffix += "0123456789abcdefghijklmnopqrstuvwxyz"[bits % 36];
    std::size_t const base = folderLength(path);
    return path.substr(0, base) + "." + path.substr(base) + "." + suffix;
}

// The fresh files of the process, for their removal when it ends without
// unwinding (exit, abort, a signal). A fixed table that a signal handler may
// read on any thread: a slot is free, being filled, holds the path of a fresh
// file, or has been taken by the removal (and stays so: the process is ending).
enum SlotState : int { Free, Filling, Held, Removed };
struct FreshSlot {
    std::atomic<int> state{Free};
    char path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free flags");
constexpr int slotCount = 16;
FreshSlot freshSlots[slotCount];

extern "C" void removeFreshFilesAtExit() { OutputFile::removeFreshFiles(); }

// Enters a fresh file in the table; -1 when it is full (the file is then only
// removed by unwinding).
int holdFresh(std::string const& name)
{
    static bool const atExit = std::atexit(removeFreshFilesAtExit) == 0;
    (void)atExit;
    if (name.size() >= PATH_MAX) return -1;
    for (int i = 0; i < slotCount; ++i) {
        int free = Free;
        if (freshSlots[i].state.compare_exchange_strong(free, Filling)) {
            std::memcpy(freshSlots[i].path, name.c_str(), name.size() + 1);
            freshSlots[i].state.store(Held);
            return i;
        }
    }
    return -1;
}

// Takes a fresh file out of the table (it took its name, was removed or is kept).
void releaseFresh(int& slot)
{
    if (slot < 0) return;
    int held = Held;
    freshSlots[slot].state.compare_exchange_strong(held, Free);
    slot = -1;
}

// SIGINT and SIGTERM: in a table program (stopBetweenRows) the first one is
// noted; otherwise the fresh files are removed and the process ends by the
// signal, as it would have without the handler.
std::atomic<bool> stopBetweenRowsSet{false};
std::atomic<int> stopSignal{0};

extern "C" void onStopSignal(int sig)
{
    int none = 0;
    if (stopBetweenRowsSet.load() && stopSignal.compare_exchange_strong(none, sig)) return;
    OutputFile::removeFreshFiles();
    ::signal(sig, SIG_DFL);
    ::raise(sig);  // delivered when the handler returns
}

// Puts the handler on SIGINT and SIGTERM where they have their default action:
// an ignored signal stays ignored, and a program or host that handles them
// itself keeps its handling.
void catchStopSignals()
{
    for (int sig : {SIGINT, SIGTERM}) {
        struct sigaction old;
        if (::sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL)
            continue;
        struct sigaction sa = {};
        sa.sa_handler = onStopSignal;
        sigemptyset(&sa.sa_mask);
        sigaddset(&sa.sa_mask, SIGINT);
        sigaddset(&sa.sa_mask, SIGTERM);
        sa.sa_flags = SA_RESTART;
        ::sigaction(sig, &sa, nullptr);
    }
}

}  // namespace

OutputFile::OutputFile(std::string path, std::string program)
    : path_(std::move(path)), program_(std::move(program))
{
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!fresh_.empty()) ::unlink(fresh_.c_str());
    releaseFresh(slot_);
    fresh_.clear();
}

bool OutputFile::fail(char const* what, int err)
{
    std::cerr << program_ << ": " << what << " " << path_;
    if (err != 0) std::cerr << ": " << std::strerror(err);
    if (complete_ && !fresh_.empty()) {
        // The finished file is not thrown away because the name refuses it.
        std::cerr << "; the result is kept in " << fresh_;
        releaseFresh(slot_);
        fresh_.clear();
    }
    std::cerr << std::endl;
    discard();
    return false;
}

// What is at the name may be replaced: nothing (st_mode 0) or a writable
// regular file (its status in st). The refusals read as those of opening the
// name for writing without following a link.
bool OutputFile::checkName(struct stat& st)
{
    if (::lstat(path_.c_str(), &st) != 0) {
        st.st_mode = 0;
        return errno == ENOENT ? true : fail("cannot open", errno);
    }
    if (S_ISLNK(st.st_mode)) return fail("cannot open", ELOOP);
    if (S_ISDIR(st.st_mode)) return fail("cannot open", EISDIR);
    if (!S_ISREG(st.st_mode)) return fail("not a regular file:", 0);
    if (::access(path_.c_str(), W_OK) != 0) return fail("cannot open", errno);
    // In a sticky folder such as /tmp only the owner of the file or of the
    // folder may rename over it: refused now, not when the finished file is to
    // take the name.
    uid_t const me = ::geteuid();
    struct stat folder;
    if (me != 0 && st.st_uid != me && ::stat(folderOf(path_).c_str(), &folder) == 0 &&
        (folder.st_mode & S_ISVTX) != 0 && folder.st_uid != me)
        return fail("cannot open", EPERM);
    return true;
}

bool OutputFile::check()
{
    struct stat st;
    if (!checkName(st)) return false;
    if (::access(folderOf(path_).c_str(), W_OK | X_OK) != 0) return fail("cannot open", errno);
    return true;
}

bool OutputFile::open()
{
    discard();
    written_ = 0;
    complete_ = false;
    catchStopSignals();
    struct stat old;
    if (!checkName(old)) return false;
    mode_t const mode = old.st_mode != 0 ? (old.st_mode & 0777) : 0644;
    // Exclusive creation never follows a link nor reuses a file; a name that
    // is taken is tried again with another suffix.
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        std::string const name = freshName(path_);
        fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd_ >= 0) {
            fresh_ = name;
            slot_ = holdFresh(name);
        } else if (errno != EEXIST)
            break;
    }
    if (fd_ < 0) return fail("cannot open", errno);
    // The permissions of the file replaced, whatever the umask.
    if (old.st_mode != 0 && ::fchmod(fd_, mode) != 0) return fail("cannot open", errno);
    return true;
}

bool OutputFile::write(std::string const& bytes)
{
    if (fd_ < 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t const n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail("cannot write", n < 0 ? errno : EIO);
        done += std::size_t(n);
    }
    written_ += done;
    return true;
}

bool OutputFile::close()
{
    if (fd_ < 0) return false;
    struct stat st;
    if (::fstat(fd_, &st) != 0) return fail("cannot inspect", errno);
    if (std::uint64_t(st.st_size) != written_) return fail("incomplete file:", 0);
    if (::fsync(fd_) != 0) return fail("cannot write", errno);
    int const fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return fail("cannot write", errno);
    // From here on the fresh file is kept when the name cannot take it: the
    // name may have changed while the file was written.
    complete_ = true;
    struct stat now;
    if (!checkName(now)) return false;
    if (::rename(fresh_.c_str(), path_.c_str()) != 0) return fail("cannot write", errno);
    releaseFresh(slot_);
    fresh_.clear();
    // The new name on disk too. A folder that cannot be opened for reading, or
    // a file system that does not sync folders (EINVAL), leaves that to the
    // system.
    int const folder = ::open(folderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        int const synced = ::fsync(folder) == 0 ? 0 : errno;
        ::close(folder);
        if (synced != 0 && synced != EINVAL) return fail("cannot write", synced);
    }
    return true;
}

bool OutputFile::closeCutShort()
{
    if (!close()) return false;
    int const sig = stopRequested();
    std::cerr << program_ << ": table cut short by "
              << (sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "a signal")
              << ", the rows finished so far are in " << path_ << std::endl;
    return true;
}

bool OutputFile::writeWhole(std::string const& path, std::string const& bytes,
                            std::string const& program)
{
    OutputFile f(path, program);
    return f.open() && f.write(bytes) && f.close();
}

void OutputFile::stopBetweenRows()
{
    stopBetweenRowsSet.store(true);
    catchStopSignals();
}

int OutputFile::stopRequested() { return stopSignal.load(); }

void OutputFile::endIfStopped()
{
    int const sig = stopSignal.load();
    if (sig == 0) return;
    // What the program printed goes out before the process ends.
    std::cout.flush();
    std::fflush(nullptr);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    std::_Exit(128 + sig);  // the signal is blocked in this thread: the shell's status for it
}

void OutputFile::removeFreshFiles()
{
    for (FreshSlot& slot : freshSlots) {
        int held = Held;
        if (slot.state.compare_exchange_strong(held, Removed)) ::unlink(slot.path);
    }
}
