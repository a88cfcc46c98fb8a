// File-format check: writes a fixed 3 x 4 double array as a MATLAB level-5 MAT
// file to /tmp/matrix.mat. With exactly one argument it only reports that no
// data was read and writes nothing.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "core/IO.h"

namespace {

char const* const outputPath = "/tmp/matrix.mat";

// The MAT file of the values 1 to 12 as a 3 x 4 array (column-major: the first
// column is 1, 2, 3).
std::string matrixFile()
{
    double values[12];
    for (int i = 0; i < 12; ++i) values[i] = double(i + 1);
    int dims[2] = {3, 4};
    std::ostringstream os(std::ios::out | std::ios::binary);
    IO::write_mat5_array<double>(os, values, 2, dims);
    return os.str();
}

bool fail(std::string const& what, int err)
{
    std::cerr << "qvFileCheck: " << what << " " << outputPath;
    if (err != 0) std::cerr << ": " << std::strerror(err);
    std::cerr << std::endl;
    return false;
}

// Replaces the content of path with bytes. The path is a fixed name in a shared
// directory: a symbolic link there is never followed and anything but a regular
// file is left alone, so the write cannot be redirected onto another file.
bool writeRegularFile(char const* path, std::string const& bytes)
{
    // Non-blocking, so that a FIFO planted at the path fails instead of waiting.
    int const fd = ::open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) return fail("cannot open", errno);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int const err = errno;
        ::close(fd);
        return fail("cannot inspect", err);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail("not a regular file:", 0);
    }
    if (::ftruncate(fd, 0) != 0) {
        int const err = errno;
        ::close(fd);
        return fail("cannot truncate", err);
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t const n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int const err = n < 0 ? errno : EIO;
            ::close(fd);
            return fail("cannot write", err);
        }
        done += std::size_t(n);
    }
    if (::close(fd) != 0) return fail("cannot write", errno);
    return true;
}

}  // namespace

int main(int argc, char** /*argv*/)
{
    std::cout << "b" << std::endl;
    std::cout << "a" << std::endl;
    if (argc == 2) {
        std::cout << "false" << std::endl;
        std::cout << "got " << 0 << " data points." << std::endl;
        return 0;
    }
    return writeRegularFile(outputPath, matrixFile()) ? 0 : 1;
}
