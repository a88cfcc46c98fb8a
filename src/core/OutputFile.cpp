#include "OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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
// read on any thread. A slot is free, being filled, names a file that its
// owner thread is creating, holds the path of a fresh file, or has been taken
// by the removal (and stays so: the process is ending). A name is entered
// before the file is created, so that no instant exists at which the file is
// on disk and unknown to the removal.
enum SlotState : int { Free, Filling, Creating, Held, Removed };
struct FreshSlot {
    std::atomic<int> state{Free};
    std::atomic<pid_t> owner{0};
    char path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free,
              "the signal handler needs lock-free flags");
constexpr int slotCount = 16;
FreshSlot freshSlots[slotCount];

// Called between the creation of a fresh file and its slot taking it (tests).
void (*createdHook)() = nullptr;

pid_t threadId() { return pid_t(::syscall(SYS_gettid)); }

// Nanoseconds on the monotonic clock (async-signal-safe).
std::int64_t monotonicNs()
{
    timespec t;
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

extern "C" void removeFreshFilesAtExit() { OutputFile::removeFreshFiles(); }

// Enters the name of a fresh file about to be created in the table; -1 when
// it is full (the file is then only removed by unwinding).
int enterFresh(std::string const& name)
{
    static bool const atExit = std::atexit(removeFreshFilesAtExit) == 0;
    (void)atExit;
    if (name.size() >= PATH_MAX) return -1;
    for (int i = 0; i < slotCount; ++i) {
        int free = Free;
        if (freshSlots[i].state.compare_exchange_strong(free, Filling)) {
            std::memcpy(freshSlots[i].path, name.c_str(), name.size() + 1);
            freshSlots[i].owner.store(threadId());
            freshSlots[i].state.store(Creating);
            return i;
        }
    }
    return -1;
}

// The file of a slot entered with enterFresh was created: the slot holds it.
void holdFresh(int slot)
{
    if (slot < 0) return;
    int creating = Creating;
    freshSlots[slot].state.compare_exchange_strong(creating, Held);
}

// Takes a fresh file out of the table (it took its name, was removed, is kept
// or was never created).
void releaseFresh(int& slot)
{
    if (slot < 0) return;
    for (int s : {Held, Creating})
        if (freshSlots[slot].state.compare_exchange_strong(s, Free)) break;
    slot = -1;
}

// The signals whose default action ends the process and that leave no fresh
// file behind. In a table program (stopBetweenRows) the first five only ask
// it to stop: those a person, a terminal, a pipe reader or a scheduler sends
// when a run is to end. Crashes (SIGSEGV, SIGBUS, ...) are left alone.
constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXCPU};
constexpr int endingSignals[] = {
    SIGINT,    SIGTERM, SIGHUP,  SIGPIPE,   SIGXCPU, SIGQUIT, SIGABRT, SIGALRM,
    SIGUSR1,   SIGUSR2, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

bool isStopSignal(int sig)
{
    for (int s : stopSignals)
        if (s == sig) return true;
    return false;
}

// A group kill (timeout, a scheduler, a shell's job control) delivers its
// signal to the program twice within microseconds; only a signal this long
// after the first stop request (Ctrl-C pressed again) ends a table program at
// once.
constexpr std::int64_t repeatWindowNs = 1000000000;

std::atomic<bool> stopBetweenRowsSet{false};
std::atomic<int> stopSignal{0};
std::atomic<std::int64_t> stopTimeNs{0};

// In a table program the first stop signal is noted, and so are those that
// repeat it: within the repeat window, and SIGPIPE and SIGXCPU, which the
// system sends again by itself (each write to a closed pipe, each second over
// a CPU limit). Otherwise the fresh files are removed and the process ends by
// the signal, as it would have without the handler (with a core dump where
// the signal makes one).
extern "C" void onEndingSignal(int sig)
{
    if (stopBetweenRowsSet.load() && isStopSignal(sig)) {
        std::int64_t const now = monotonicNs();
        int none = 0;
        if (stopSignal.compare_exchange_strong(none, sig)) {
            stopTimeNs.store(now);
            return;
        }
        std::int64_t const first = stopTimeNs.load();  // 0: being noted on another thread now
        if (sig == SIGPIPE || sig == SIGXCPU || first == 0 || now - first < repeatWindowNs) return;
    }
    int const saved = errno;
    OutputFile::removeFreshFiles();
    ::signal(sig, SIG_DFL);
    ::raise(sig);  // delivered when the handler returns
    errno = saved;
}

// Puts the handler on the ending signals where they have their default
// action: an ignored signal stays ignored, and a program or host that handles
// one itself keeps its handling.
void catchEndingSignals()
{
    for (int sig : endingSignals) {
        struct sigaction old;
        if (::sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL)
            continue;
        struct sigaction sa = {};
        sa.sa_handler = onEndingSignal;
        sigemptyset(&sa.sa_mask);
        for (int s : endingSignals) sigaddset(&sa.sa_mask, s);
        sa.sa_flags = SA_RESTART;
        ::sigaction(sig, &sa, nullptr);
    }
}

// The name of a stop signal, for the notice of a table cut short.
char const* signalName(int sig)
{
    switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGPIPE: return "SIGPIPE";
    case SIGXCPU: return "SIGXCPU";
    default: return "a signal";
    }
}

}  // namespace

OutputFile::FileBuffer::FileBuffer(OutputFile& file) : file_(file) { reset(); }

void OutputFile::FileBuffer::reset() { setp(bytes_, bytes_ + sizeof bytes_); }

bool OutputFile::FileBuffer::drain()
{
    std::size_t const n = std::size_t(pptr() - pbase());
    setp(bytes_, bytes_ + sizeof bytes_);
    return n == 0 || file_.writeBytes(bytes_, n);
}

// The stream goes bad without an exception: the failure was reported where it
// happened (or the file is not open), and a program that formats its file
// stops at the bad stream and learns of it from close().
void OutputFile::FileBuffer::refuse()
{
    file_.stream_.exceptions(std::ios::goodbit);
    setp(nullptr, nullptr);
}

OutputFile::FileBuffer::int_type OutputFile::FileBuffer::overflow(int_type c)
{
    if (file_.fd_ < 0 || !drain()) {
        refuse();
        return traits_type::eof();
    }
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

int OutputFile::FileBuffer::sync()
{
    if (file_.fd_ >= 0 && drain()) return 0;
    refuse();
    return -1;
}

OutputFile::OutputFile(std::string path, std::string program)
    : path_(std::move(path)), program_(std::move(program))
{
    stream_.exceptions(std::ios::badbit);
    row_.exceptions(std::ios::badbit);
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
    // The finished file is not thrown away because the name refuses it, nor
    // is the table that the name refused before.
    if (complete_ && !fresh_.empty()) keepFresh();
    if (!kept_.empty()) {
        std::cerr << "; the result is kept in " << kept_;
        kept_.clear();
    }
    std::cerr << std::endl;
    discard();
    table_ = false;
    return false;
}

// The complete fresh file becomes the file kept while the name refuses it, in
// place of an older one. It leaves the fresh files that an ending signal or
// the program's end removes: it holds the only copy of the result.
void OutputFile::keepFresh()
{
    releaseFresh(slot_);
    if (!kept_.empty()) ::unlink(kept_.c_str());
    kept_ = std::move(fresh_);
    fresh_.clear();
}

// What is at the name may be replaced: nothing (st_mode 0) or a writable
// regular file (its status in st). Otherwise the words of the refusal, its
// reason in *err; they read as those of opening the name for writing without
// following a link.
char const* OutputFile::refusal(struct stat& st, int* err) const
{
    *err = 0;
    if (::lstat(path_.c_str(), &st) != 0) {
        st.st_mode = 0;
        *err = errno;
        return errno == ENOENT ? nullptr : "cannot open";
    }
    *err = S_ISLNK(st.st_mode) ? ELOOP : S_ISDIR(st.st_mode) ? EISDIR : 0;
    if (*err != 0) return "cannot open";
    if (!S_ISREG(st.st_mode)) return "not a regular file:";
    if (::access(path_.c_str(), W_OK) != 0) {
        *err = errno;
        return "cannot open";
    }
    // In a sticky folder such as /tmp only the owner of the file or of the
    // folder may rename over it: refused now, not when the finished file is to
    // take the name.
    uid_t const me = ::geteuid();
    struct stat folder;
    if (me != 0 && st.st_uid != me && ::stat(folderOf(path_).c_str(), &folder) == 0 &&
        (folder.st_mode & S_ISVTX) != 0 && folder.st_uid != me) {
        *err = EPERM;
        return "cannot open";
    }
    return nullptr;
}

bool OutputFile::checkName(struct stat& st)
{
    int err = 0;
    char const* const what = refusal(st, &err);
    return what == nullptr || fail(what, err);
}

bool OutputFile::check()
{
    struct stat st;
    if (!checkName(st)) return false;
    if (::access(folderOf(path_).c_str(), W_OK | X_OK) != 0) return fail("cannot open", errno);
    checked_ = true;
    return true;
}

void OutputFile::noteName()
{
    struct stat st;
    int err = 0;
    checked_ = refusal(st, &err) == nullptr;
}

bool OutputFile::open()
{
    buffer_.reset();
    stream_.clear();
    stream_.exceptions(std::ios::badbit);
    discard();
    written_ = 0;
    complete_ = false;
    catchEndingSignals();
    struct stat old;
    int err = 0;
    if (char const* const what = refusal(old, &err)) {
        // A name that passed the check before the program computed and is
        // refused now changed meanwhile: the result is written all the same,
        // and close() keeps it under its fresh name when the name still
        // refuses it.
        if (!checked_) return fail(what, err);
        old.st_mode = 0;
    }
    mode_t const mode = old.st_mode != 0 ? (old.st_mode & 0777) : 0644;
    // Exclusive creation never follows a link nor reuses a file; a name that
    // is taken is tried again with another suffix.
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        std::string name = freshName(path_);
        int slot = enterFresh(name);
        fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd_ < 0) {
            err = errno;
            releaseFresh(slot);
            if (err != EEXIST) break;
            continue;
        }
        fresh_ = std::move(name);  // cannot fail: the file created is always known
        slot_ = slot;
        if (createdHook != nullptr) createdHook();
        holdFresh(slot_);
    }
    if (fd_ < 0) return fail("cannot open", err);
    // The permissions of the file replaced, whatever the umask.
    if (old.st_mode != 0 && ::fchmod(fd_, mode) != 0) return fail("cannot open", errno);
    return true;
}

bool OutputFile::write(std::string const& bytes)
{
    return fd_ >= 0 && buffer_.drain() && writeBytes(bytes.data(), bytes.size());
}

bool OutputFile::writeBytes(char const* bytes, std::size_t size)
{
    if (fd_ < 0) return false;
    std::size_t done = 0;
    while (done < size) {
        ssize_t const n = ::write(fd_, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail("cannot write", n < 0 ? errno : EIO);
        done += std::size_t(n);
    }
    written_ += done;
    return true;
}

// Checks the size of the fresh file, flushes it to disk and closes it.
bool OutputFile::complete()
{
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
    return true;
}

bool OutputFile::close()
{
    if (table_) return kept_.empty() || fail(keptWhat_, keptErr_);
    if (fd_ < 0 || !buffer_.drain()) return false;
    // A stream that went bad or failed lost text that the file should hold.
    if (stream_.fail()) return fail("incomplete file:", 0);
    struct stat now;
    return complete() && checkName(now) && giveName(path_);
}

// Renames the complete fresh file to `to` (the name, or that of the table kept
// while the name refuses it).
bool OutputFile::giveName(std::string const& to)
{
    if (::rename(fresh_.c_str(), to.c_str()) != 0) return fail("cannot write", errno);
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

bool OutputFile::publishRow(std::string const& row)
{
    text_ += row;
    if (!open() || !write(text_) || !complete()) return false;
    table_ = true;
    if (!kept_.empty()) return giveName(kept_);
    struct stat now;
    int err = 0;
    if (char const* const what = refusal(now, &err)) {
        if (!checked_) return fail(what, err);
        // The name was found fit before and changed since: the table goes on
        // under this fresh name, and close() says so.
        keepFresh();
        keptWhat_ = what;
        keptErr_ = err;
        return true;
    }
    checked_ = true;
    return giveName(path_);
}

bool OutputFile::publishRow()
{
    if (row_.fail()) return fail("incomplete file:", 0);
    bool const published = publishRow(row_.str());
    row_.str(std::string());
    return published;
}

bool OutputFile::closeCutShort()
{
    if (!close()) return false;
    int const sig = stopRequested();
    std::cerr << program_ << ": table cut short by " << signalName(sig) << ", the rows finished so far are in " << path_
              << std::endl;
    return true;
}

bool OutputFile::writeWhole(std::string const& path, std::string const& bytes,
                            std::string const& program)
{
    return OutputFile(path, program).writeAll(bytes);
}

bool OutputFile::writeAll(std::string const& bytes) { return open() && write(bytes) && close(); }

void OutputFile::stopBetweenRows()
{
    stopBetweenRowsSet.store(true);
    catchEndingSignals();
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
    pid_t const me = threadId();
    for (FreshSlot& slot : freshSlots) {
        // A file that another thread is creating right now is waited for (its
        // creation takes a moment), so that it goes too. On this thread the
        // creation was interrupted: the file is there or will never be.
        std::int64_t const until = monotonicNs() + repeatWindowNs;
        while (slot.state.load() == Creating && slot.owner.load() != me && monotonicNs() < until) {
        }
        for (int s : {Held, Creating})
            if (slot.state.compare_exchange_strong(s, Removed)) {
                ::unlink(slot.path);
                break;
            }
    }
}

void OutputFile::onCreatedForTests(void (*hook)()) { createdHook = hook; }
