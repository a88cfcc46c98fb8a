/*
 * Redirects standard output and error into anonymous temporary files and reads the captured text
 * back, and adds helpers for whole files, line splitting and scratch directories. Capture's
 * constructor swaps both descriptors. stop, which the destructor also runs, restores them and
 * keeps the text. Later calls to stop do nothing because restore sets the saved descriptor to -1.
 */
#include "Capture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

#include <filesystem>

namespace qvtest {

namespace {
int redirect(int fd, int& saved)
{
    // Every C stream is flushed first, so output written before the capture goes to the old
    // destination rather than into the file.
    std::fflush(nullptr);
    FILE* tmp = std::tmpfile();
    if (!tmp) throw std::runtime_error("tmpfile failed");
    // The duplicate keeps the unnamed file open after fclose closes the FILE and its own
    // descriptor.
    int const file = dup(fileno(tmp));
    std::fclose(tmp);
    saved = dup(fd);
    dup2(file, fd);
    return file;
}

std::string restore(int fd, int& saved, int& file)
{
    if (saved < 0) return {};
    std::fflush(nullptr);
    std::cout.flush();
    std::cerr.flush();
    dup2(saved, fd);
    close(saved);
    saved = -1;
    std::string text;
    // The end of the file gives the byte count, and pread reads from offset 0 whatever the shared
    // file offset is.
    off_t const n = lseek(file, 0, SEEK_END);
    if (n > 0) {
        text.resize(size_t(n));
        ssize_t got = pread(file, &text[0], size_t(n), 0);
        text.resize(got > 0 ? size_t(got) : 0);
    }
    close(file);
    file = -1;
    return text;
}
}  // namespace

Capture::Capture()
{
    fileOut_ = redirect(STDOUT_FILENO, savedOut_);
    fileErr_ = redirect(STDERR_FILENO, savedErr_);
}

Capture::~Capture() { stop(); }

void Capture::stop()
{
    if (savedOut_ >= 0) out_ = restore(STDOUT_FILENO, savedOut_, fileOut_);
    if (savedErr_ >= 0) err_ = restore(STDERR_FILENO, savedErr_, fileErr_);
}

std::string readFile(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream os;
    os << in.rdbuf();
    return os.str();
}

std::vector<std::string> lines(std::string const& text)
{
    std::vector<std::string> r;
    std::istringstream s(text);
    for (std::string line; std::getline(s, line);) r.push_back(line);
    return r;
}

TempDir::TempDir()
{
    std::string templ = (std::filesystem::temp_directory_path() / "qvtest-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, which is why the writable buffer of templ is passed.
    if (!mkdtemp(&templ[0])) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace qvtest
