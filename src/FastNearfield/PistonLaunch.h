#ifndef QV_FASTNEARFIELD_PISTONLAUNCH_H
#define QV_FASTNEARFIELD_PISTONLAUNCH_H

// Host-side pieces shared by the piston launchers: device buffers that are
// released also when a check fails and unwinds (a MATLAB error must not leak
// device memory), the interleaved output buffer, the point count of a grid in
// 64-bit arithmetic, the launch shape of the grid kernels, and the optional
// kernel timing.

#include <cuda_runtime.h>

#include <climits>
#include <cstddef>
#include <cstdint>

#include "FastNearfield/config.h"
#include "core/CudaCheck.h"
#include "core/CudaFunctions.h"
#include "core/ErrorHandler.h"
#include "core/FTimer.h"
#include "qvcuda/portable.h"

namespace pistonlaunch {

// One device allocation of a launcher. allocate() and release() are the
// checked calls; a buffer still held when the launcher is left (a check
// failed) is freed without a check.
class DeviceBuffer {
public:
    explicit DeviceBuffer(const char* file) : file_(file) {}
    DeviceBuffer(DeviceBuffer const&) = delete;
    DeviceBuffer& operator=(DeviceBuffer const&) = delete;
    ~DeviceBuffer()
    {
        if (ptr_) (void)cudaFree(ptr_);
    }

    void allocate(size_t bytes, const char* callText, int line)
    {
        QV_CUDA_CALL(cudaMalloc(&ptr_, bytes), callText, line, file_);
    }

    void release(const char* callText, int line)
    {
        cudaError_t const result = cudaFree(ptr_);
        if (result == cudaSuccess) ptr_ = nullptr;
        QV_CUDA_CALL(result, callText, line, file_);
    }

    // The same two calls with the safe-call check (message, then exit).
    void allocateSafe(size_t bytes, int line) { QV_CUDA_SAFE_CALL(cudaMalloc(&ptr_, bytes), line, file_); }

    void releaseSafe(int line)
    {
        cudaError_t const result = cudaFree(ptr_);
        if (result == cudaSuccess) ptr_ = nullptr;
        QV_CUDA_SAFE_CALL(result, line, file_);
    }

    template <typename T>
    T* as() const
    {
        return static_cast<T*>(ptr_);
    }
    const char* file() const { return file_; }

private:
    void* ptr_ = nullptr;
    const char* file_;
};

// A blocking copy with its failing-call check.
inline void copy(void* dst, const void* src, size_t bytes, cudaMemcpyKind kind, const char* callText,
                 int line, const char* file)
{
    QV_CUDA_CALL(cudaMemcpy(dst, src, bytes, kind), callText, line, file);
}

// The same with the safe-call check.
inline void copySafe(void* dst, const void* src, size_t bytes, cudaMemcpyKind kind, int line, const char* file)
{
    QV_CUDA_SAFE_CALL(cudaMemcpy(dst, src, bytes, kind), line, file);
}

// The interleaved output of n points of the complex type C (Complex,
// Complexd): allocated with its check; returns its size in bytes.
template <typename C>
size_t allocateInterleaved(DeviceBuffer& d_array, int64_t n, int line)
{
    size_t const datasize = size_t(n) * sizeof(C);
    d_array.allocate(datasize, "cudaMalloc((void**)&d_array, datasize)", line);
    return datasize;
}

// Copies the interleaved output back into data and frees it.
template <typename T>
void finishInterleaved(T* data, DeviceBuffer& d_array, size_t datasize, int copyLine, int freeLine)
{
    copy(&data[0], d_array.as<T>(), datasize, cudaMemcpyDeviceToHost,
         "cudaMemcpy( &data[0], d_array, datasize, cudaMemcpyDeviceToHost )", copyLine, d_array.file());
    d_array.release("cudaFree(d_array)", freeLine);
}

// Threads per block of every piston kernel.
const unsigned kThreads = 128;

// The launch grid of the grid kernels: x in steps of 16 points, the product of
// the y and z extents in steps of 8.
inline dim3 gridShape(int sx, int sy, int sz) { return dim3(unsigned(iDivUp(sx, 16)), unsigned(iDivUp(sy * sz, 8)), 1); }

const char* const kIndexCondition = "0 <= sx*sy*sz <= 2147483647 (the kernels' 32-bit point index)";

// The point count of an sx x sy x sz grid. Refused through the handler when
// it, or the thread count of its launch, does not fit the kernels' 32-bit
// index. Zero extents pass: their empty launch is reported after the launch.
inline int64_t gridPoints(int sx, int sy, int sz, int line, const char* file)
{
    // Each product is formed only when its factors are small enough for 64 bits.
    int64_t const syz = int64_t(sy) * sz;
    bool fits = sx >= 0 && sy >= 0 && sz >= 0 && syz <= INT_MAX;
    int64_t const n = fits ? int64_t(sx) * syz : 0;
    fits = fits && n <= INT_MAX;
    if (fits) {
        int64_t const threads = int64_t(kThreads) * ((int64_t(sx) + 15) / 16) * ((syz + 7) / 8);
        fits = threads <= int64_t(UINT32_MAX) + 1;
    }
    QV_CHECK_TEXT(fits, kIndexCondition, line, file);
    return n;
}

// The point count of a point list, refused unless it is not negative.
inline int64_t listPoints(int nbPositions, int line, const char* file)
{
    QV_CHECK_TEXT(nbPositions >= 0, "nbPositions >= 0", line, file);
    return nbPositions;
}

// Times a launch: started right before it; stop() synchronises and stores the
// elapsed microseconds in global_time when do_timing is set.
class LaunchTimer {
public:
    void stop(int line, const char* file) const
    {
        if (!do_timing) return;
        QV_CUDA_CALL(cudaThreadSynchronize(), "cudaThreadSynchronize()", line, file);
        global_time = timer_.elapsed();
    }

private:
    FTimer timer_;
};

}  // namespace pistonlaunch

#endif
