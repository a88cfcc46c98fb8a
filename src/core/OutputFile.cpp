#include "OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <utility>

OutputFile::OutputFile(std::string path, std::string program)
    : path_(std::move(path)), program_(std::move(program))
{
}

OutputFile::~OutputFile()
{
    if (fd_ >= 0) ::close(fd_);
}

bool OutputFile::fail(char const* what, int err)
{
    std::cerr << program_ << ": " << what << " " << path_;
    if (err != 0) std::cerr << ": " << std::strerror(err);
    std::cerr << std::endl;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return false;
}

bool OutputFile::open()
{
    if (fd_ >= 0) ::close(fd_);
    written_ = 0;
    // Non-blocking, so that a FIFO planted at the path fails instead of waiting.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd_ < 0) return fail("cannot open", errno);
    struct stat st;
    if (::fstat(fd_, &st) != 0) return fail("cannot inspect", errno);
    if (!S_ISREG(st.st_mode)) return fail("not a regular file:", 0);
    if (::ftruncate(fd_, 0) != 0) return fail("cannot truncate", errno);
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
    int const fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return fail("cannot write", errno);
    return true;
}

bool OutputFile::writeWhole(std::string const& path, std::string const& bytes,
                            std::string const& program)
{
    OutputFile f(path, program);
    return f.open() && f.write(bytes) && f.close();
}
