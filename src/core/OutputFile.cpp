#include "OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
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
    fresh_.clear();
}

bool OutputFile::fail(char const* what, int err)
{
    std::cerr << program_ << ": " << what << " " << path_;
    if (err != 0) std::cerr << ": " << std::strerror(err);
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
    struct stat old;
    if (!checkName(old)) return false;
    mode_t const mode = old.st_mode != 0 ? (old.st_mode & 0777) : 0644;
    // Exclusive creation never follows a link nor reuses a file; a name that
    // is taken is tried again with another suffix.
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        std::string const name = freshName(path_);
        fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd_ >= 0)
            fresh_ = name;
        else if (errno != EEXIST)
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
    // The name may have changed while the file was written.
    struct stat now;
    if (!checkName(now)) return false;
    if (::rename(fresh_.c_str(), path_.c_str()) != 0) return fail("cannot write", errno);
    fresh_.clear();
    return true;
}

bool OutputFile::writeWhole(std::string const& path, std::string const& bytes,
                            std::string const& program)
{
    OutputFile f(path, program);
    return f.open() && f.write(bytes) && f.close();
}
