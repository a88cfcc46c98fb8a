#ifndef QV_CORE_LAUNCH_H
#define QV_CORE_LAUNCH_H

// Host-side pieces of every GPU launcher: device buffers that are released
// also when a check fails and unwinds (a MATLAB error must not leak device
// memory), checked copies (failing-call or safe-call check), the interleaved output buffer, the transform
// upload, the launch shape of a grid kernel with its point-count check in
// 64-bit arithmetic, and the optional kernel timing. The device side of the
// same launches is in core/LaunchDevice.cuh.

#include <cuda_runtime.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "core/CudaCheck.h"
#include "core/CudaFunctions.h"
#include "core/ErrorHandler.h"
#include "core/FTimer.h"
#include "core/Timing.h"

namespace qvlaunch {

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

// The call texts of a transform upload of 16 values of T (float, double).
template <typename T>
struct TransformTexts;
template <>
struct TransformTexts<float> {
    static constexpr const char* allocate = "cudaMalloc((void**)&d_transform, 16*sizeof(float))";
    static constexpr const char* copy =
        "cudaMemcpy( d_transform, transform, 16*sizeof(float), cudaMemcpyHostToDevice )";
};
template <>
struct TransformTexts<double> {
    static constexpr const char* allocate = "cudaMalloc((void**)&d_transform, 16*sizeof(double))";
    static constexpr const char* copy =
        "cudaMemcpy( d_transform, transform, 16*sizeof(double), cudaMemcpyHostToDevice )";
};

// Allocates 16 values of T on the device and uploads the host transform.
template <typename T>
void uploadTransform(DeviceBuffer& d_transform, const T* transform, int allocateLine, int copyLine)
{
    d_transform.allocate(16 * sizeof(T), TransformTexts<T>::allocate, allocateLine);
    copy(d_transform.as<T>(), transform, 16 * sizeof(T), cudaMemcpyHostToDevice, TransformTexts<T>::copy,
         copyLine, d_transform.file());
}

// The launch of a grid kernel of one thread per point of an sx x sy x sz
// grid: blocks of `threads` threads, the grid's x extent in steps of xStep
// points, the product of the y and z extents in steps of yzStep. Index is the
// type of the kernels' thread index (qvThreadIndex<Index>). A grid beyond the
// limits is refused with the text of the limit it hits: `condition` for the
// point count, `threadCondition` for the thread count of the launch.
template <typename Index>
struct GridLaunch {
    unsigned threads;
    int xStep;
    int yzStep;
    const char* condition;
    const char* threadCondition;

    dim3 block() const { return dim3(threads, 1, 1); }
    dim3 grid(int sx, int sy, int sz) const
    {
        return dim3(unsigned(iDivUp(sx, xStep)), unsigned(iDivUp(sy * sz, yzStep)), 1);
    }

    // The point count of the grid. Refused through the handler, before
    // anything is allocated, when an extent is negative or the count does not
    // fit an int (the kernels' extents and counts): `condition`; or when the
    // thread count of the launch, padded to whole blocks, does not fit Index:
    // `threadCondition`. Zero extents pass: their empty launch is reported
    // after the launch.
    int64_t points(int sx, int sy, int sz, int line, const char* file) const
    {
        // Each product is formed only when its factors are small enough for 64 bits.
        int64_t const syz = int64_t(sy) * sz;
        bool const fits = sx >= 0 && sy >= 0 && sz >= 0 && syz <= INT_MAX;
        int64_t const n = fits ? int64_t(sx) * syz : 0;
        QV_CHECK_TEXT(fits && n <= INT_MAX, condition, line, file);
        uint64_t const total =
            uint64_t(threads) * uint64_t((int64_t(sx) + xStep - 1) / xStep) * uint64_t((syz + yzStep - 1) / yzStep);
        QV_CHECK_TEXT(total == 0 || total - 1 <= uint64_t(std::numeric_limits<Index>::max()), threadCondition, line,
                      file);
        return n;
    }
};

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

}  // namespace qvlaunch

#endif
