#ifndef QV_ASA_CUFFTPLAN_H
#define QV_ASA_CUFFTPLAN_H

// A cuFFT plan owned by one scope. create() and destroy() pass their results
// to the FFT check with the caller's line; a plan still held when the scope is
// left by an error is destroyed without a check.

#include <cufft.h>

#include "core/CudaCheck.h"

class CufftPlan {
public:
    explicit CufftPlan(const char* file) : file_(file) {}
    CufftPlan(CufftPlan const&) = delete;
    CufftPlan& operator=(CufftPlan const&) = delete;
    ~CufftPlan()
    {
        if (held_) (void)cufftDestroy(handle_);
    }

    // A plan for nx x ny samples with ny contiguous.
    void create(int nx, int ny, cufftType type, int line)
    {
        QV_CUFFT_CALL(cufftPlan2d(&handle_, nx, ny, type), line, file_);
        held_ = true;
    }

    void destroy(int line)
    {
        held_ = false;
        QV_CUFFT_CALL(cufftDestroy(handle_), line, file_);
    }

    cufftHandle get() const { return handle_; }

private:
    const char* file_;
    cufftHandle handle_ = 0;
    bool held_ = false;
};

#endif
