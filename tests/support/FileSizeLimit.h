#ifndef QV_TESTS_FILESIZELIMIT_H
#define QV_TESTS_FILESIZELIMIT_H

#include <sys/resource.h>

#include <csignal>

namespace qvtest {

// Limits the size of the files this process (and the programs it starts)
// may write, for the life of the object: a write past the limit is cut short
// and then fails with EFBIG, as a write to a full disk fails with ENOSPC. The
// signal of an exceeded limit is ignored meanwhile, so the write reports the
// error instead of ending the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        savedHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        ok_ = ::getrlimit(RLIMIT_FSIZE, &saved_) == 0;
        struct rlimit limited = saved_;
        limited.rlim_cur = bytes;
        ok_ = ok_ && ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit()
    {
        if (ok_) ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, savedHandler_);
    }
    FileSizeLimit(FileSizeLimit const&) = delete;
    FileSizeLimit& operator=(FileSizeLimit const&) = delete;
    bool ok() const { return ok_; }

private:
    struct rlimit saved_ {};
    void (*savedHandler_)(int) = nullptr;
    bool ok_ = false;
};

}  // namespace qvtest

#endif
