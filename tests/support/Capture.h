#ifndef QV_TESTS_CAPTURE_H
#define QV_TESTS_CAPTURE_H

#include <string>
#include <vector>

namespace qvtest {

// Captures standard output and standard error at the file-descriptor level, so
// printf, std::cout and std::cerr are all seen. Output is restored on stop()
// or destruction.
class Capture {
public:
    Capture();
    ~Capture();
    Capture(Capture const&) = delete;
    Capture& operator=(Capture const&) = delete;

    void stop();
    std::string const& out() const { return out_; }
    std::string const& err() const { return err_; }

private:
    int savedOut_ = -1, savedErr_ = -1;
    int fileOut_ = -1, fileErr_ = -1;
    std::string out_, err_;
};

// Reads a whole file into a string (binary).
std::string readFile(std::string const& path);

// The lines of text, without their ends of line.
std::vector<std::string> lines(std::string const& text);

// A fresh empty directory under the system temporary folder, removed with its
// content when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;
    std::string const& path() const { return path_; }
    std::string file(std::string const& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace qvtest

#endif
