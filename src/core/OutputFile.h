#ifndef QV_CORE_OUTPUTFILE_H
#define QV_CORE_OUTPUTFILE_H

// An output file under a fixed name, written in one piece or piece by piece,
// that appears whole or not at all.
//
// The bytes go to a fresh file beside the name (created exclusively, never
// through a link, with the permissions of the file it replaces, or 0644 less
// the umask for a new one). Only when it is complete, on disk and closed does
// it take the name, in one rename: a reader of the name sees the old file or
// the whole new one, never a fragment, and a hard link to the old file keeps
// the old content. On any failure the fresh file is removed and the old file
// stays as it was.
//
// Fixed names often lie in a shared directory such as /tmp: a symbolic link at
// the name is neither followed nor replaced, and anything but a regular file
// is left alone (checked when the file is opened and again before it takes
// the name). A regular file at the name must be writable, as it would be to
// be written in place, and in a sticky folder (such as /tmp) the user's own
// or the folder owner's, since no one else may rename over it there. Every
// step is checked; a failure is reported on standard error as
// "<program>: <what> <path>[: <reason>]" and makes the step return false.

#include <cstdint>
#include <string>

struct stat;

class OutputFile {
public:
    OutputFile(std::string path, std::string program);
    ~OutputFile();  // drops a file that was not completed; the name keeps its file
    OutputFile(OutputFile const&) = delete;
    OutputFile& operator=(OutputFile const&) = delete;

    // Checks, without starting the file, that the name can take it and that
    // its folder can be written: for a program that computes long before it
    // writes.
    bool check();
    // Checks the name and starts the fresh file.
    bool open();
    // Appends bytes.
    bool write(std::string const& bytes);
    // Checks the size, flushes the file to disk, closes it and gives it the name.
    bool close();

    // open, write and close in one call.
    static bool writeWhole(std::string const& path, std::string const& bytes,
                           std::string const& program);

private:
    bool checkName(struct stat& st);
    bool fail(char const* what, int err);
    void discard();

    std::string path_;
    std::string program_;
    std::string fresh_;  // the file being written, until it takes the name
    int fd_ = -1;
    std::uint64_t written_ = 0;
};

#endif
