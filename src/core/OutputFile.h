#ifndef QV_CORE_OUTPUTFILE_H
#define QV_CORE_OUTPUTFILE_H

// An output file under a fixed name, written in one piece or piece by piece.
//
// Fixed names often lie in a shared directory such as /tmp: a symbolic link
// there is never followed and anything but a regular file is left alone, so a
// write cannot be redirected onto another file. Every step is checked; a
// failure is reported on standard error as "<program>: <what> <path>[: <reason>]"
// and makes the step return false. After the last piece, close() checks that
// the file holds every byte written.

#include <cstdint>
#include <string>

class OutputFile {
public:
    OutputFile(std::string path, std::string program);
    ~OutputFile();  // closes a file still open, without a check
    OutputFile(OutputFile const&) = delete;
    OutputFile& operator=(OutputFile const&) = delete;

    // Opens (creating or truncating) the file.
    bool open();
    // Appends bytes.
    bool write(std::string const& bytes);
    // Checks the size on disk and closes.
    bool close();

    // open, write and close in one call.
    static bool writeWhole(std::string const& path, std::string const& bytes,
                           std::string const& program);

private:
    bool fail(char const* what, int err);

    std::string path_;
    std::string program_;
    int fd_ = -1;
    std::uint64_t written_ = 0;
};

#endif
