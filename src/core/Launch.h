#ifndef QV_CORE_LAUNCH_H
#define QV_CORE_LAUNCH_H

// Host-side pieces of every GPU launcher: device buffers that are released
// also when a check fails and unwinds (a MATLAB error must not leak device
// memory), checked copies (failing-call or safe-call check), the interleaved output buffer, the transform
// upload, the launch shape of a grid kernel with its point-count check in
// 64-bit arithmetic, the check of every launch shape against the current
// device's limits, and the optional kernel timing. The device side of the
// same launches is in core/LaunchDevice.cuh.

#include <cuda_runtime.h>

#include <algorithm>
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

// The launch limits of the current device: threads per block, block extents
// and grid extents, asked for one attribute each (a full property query reads
// every property of the device, some over the bus, and would cost every
// launch milliseconds on a real driver). `known` is false when the device
// cannot be asked; the launch then reports what goes wrong.
struct DeviceLimits {
    bool known = false;
    uint64_t threadsPerBlock = 0;
    uint64_t block[3] = {0, 0, 0};
    uint64_t grid[3] = {0, 0, 0};

    static DeviceLimits current()
    {
        static constexpr cudaDeviceAttr kBlock[3] = {cudaDevAttrMaxBlockDimX, cudaDevAttrMaxBlockDimY,
                                                     cudaDevAttrMaxBlockDimZ};
        static constexpr cudaDeviceAttr kGrid[3] = {cudaDevAttrMaxGridDimX, cudaDevAttrMaxGridDimY,
                                                    cudaDevAttrMaxGridDimZ};
        DeviceLimits d;
        int device = 0;
        int value = 0;
        auto ask = [&](cudaDeviceAttr attribute, uint64_t& to) {
            if (cudaDeviceGetAttribute(&value, attribute, device) != cudaSuccess || value < 0) return false;
            to = uint64_t(value);
            return true;
        };
        if (cudaGetDevice(&device) != cudaSuccess || !ask(cudaDevAttrMaxThreadsPerBlock, d.threadsPerBlock)) return d;
        for (int i = 0; i < 3; ++i)
            if (!ask(kBlock[i], d.block[i]) || !ask(kGrid[i], d.grid[i])) return d;
        d.known = true;
        return d;
    }

    bool fitsBlock(dim3 b) const
    {
        return !known ||
               (uint64_t(b.x) * b.y * b.z <= threadsPerBlock && b.x <= block[0] && b.y <= block[1] && b.z <= block[2]);
    }
    bool fitsGrid(dim3 g) const { return !known || (g.x <= grid[0] && g.y <= grid[1] && g.z <= grid[2]); }

    // The grid of a kernel that indexes its threads linearly over the whole
    // grid (qvThreadIndex) and needs `blocks` blocks: `wanted`, the unit's own
    // shape, when it fits; otherwise the blocks laid over x, then y, then z,
    // with fewer surplus blocks than rows. Every thread keeps its linear
    // index, so the values are those of the unit's shape. Empty when no grid
    // of the device holds them (or there are none).
    dim3 linearGrid(dim3 wanted, uint64_t blocks) const
    {
        if (fitsGrid(wanted) || blocks == 0) return wanted;
        uint64_t const gx = std::min(blocks, grid[0]);
        uint64_t rest = (blocks + gx - 1) / gx;
        uint64_t const gy = std::min(rest, grid[1]);
        uint64_t const gz = (rest + gy - 1) / gy;
        if (gz > grid[2]) return dim3(0, 0, 0);
        rest = gy * gz;
        return dim3(unsigned((blocks + rest - 1) / rest), unsigned(gy), unsigned(gz));
    }

    // The grid of a kernel whose blocks stride over a logical grid `wanted`
    // (block b handles blockIdx + k gridDim along each axis): every extent
    // clipped to the device's.
    dim3 strideGrid(dim3 wanted) const
    {
        if (!known) return wanted;
        return dim3(unsigned(std::min<uint64_t>(wanted.x, grid[0])), unsigned(std::min<uint64_t>(wanted.y, grid[1])),
                    unsigned(std::min<uint64_t>(wanted.z, grid[2])));
    }
};

// The refusals of a launch beyond the device's limits.
constexpr const char* kBlockLimit = "threads per block <= maxThreadsPerBlock (the device's block size)";
constexpr const char* kGridLimit = "blocks <= maxGridSize[0]*maxGridSize[1]*maxGridSize[2] (the device's grid size)";

// True when a grid holds at least one block (a launch of no block is no work).
inline bool hasBlocks(dim3 grid) { return grid.x > 0 && grid.y > 0 && grid.z > 0; }

// The grid of a kernel that needs exactly the blocks of `grid` (its indices
// taken from blockIdx, no stride), refused before any work when the current
// device cannot run it: kBlockLimit, kGridLimit. A grid of no block passes (its
// launch is no work, hasBlocks).
inline dim3 fixedLaunch(dim3 grid, dim3 block, int line, const char* file)
{
    DeviceLimits const d = DeviceLimits::current();
    QV_CHECK_TEXT(d.fitsBlock(block), kBlockLimit, line, file);
    QV_CHECK_TEXT(d.fitsGrid(grid), kGridLimit, line, file);
    return grid;
}

// The grid of a launch of `blocks` blocks of a linearly indexed kernel on the
// current device (DeviceLimits::linearGrid), refused before any work when it
// does not fit: kBlockLimit, kGridLimit.
inline dim3 linearLaunch(dim3 wanted, dim3 block, uint64_t blocks, int line, const char* file)
{
    DeviceLimits const d = DeviceLimits::current();
    QV_CHECK_TEXT(d.fitsBlock(block), kBlockLimit, line, file);
    dim3 const g = d.linearGrid(wanted, blocks);
    QV_CHECK_TEXT(blocks == 0 || (d.fitsGrid(g) && g.x > 0), kGridLimit, line, file);
    return g;
}

// The grid of a kernel whose blocks stride over the logical grid `wanted`
// (DeviceLimits::strideGrid), refused before any work when the current device
// cannot run its block: kBlockLimit.
inline dim3 strideLaunch(dim3 wanted, dim3 block, int line, const char* file)
{
    DeviceLimits const d = DeviceLimits::current();
    QV_CHECK_TEXT(d.fitsBlock(block), kBlockLimit, line, file);
    return d.strideGrid(wanted);
}

// The launch of a grid kernel of one thread per point of an sx x sy x sz
// grid: blocks of `threads` threads, the grid's x extent in steps of xStep
// points, the product of the y and z extents in steps of yzStep. Index is the
// type of the kernels' thread index (qvThreadIndex<Index>). A grid beyond the
// limits is refused with the text of the limit it hits: `condition` for the
// point count, `threadCondition` for the thread count of the launch,
// kBlockLimit and kGridLimit for the current device's limits.
template <typename Index>
struct GridLaunch {
    unsigned threads;
    int xStep;
    int yzStep;
    const char* condition;
    const char* threadCondition;

    dim3 block() const { return dim3(threads, 1, 1); }
    // The unit's own shape.
    dim3 grid(int sx, int sy, int sz) const
    {
        return dim3(unsigned(iDivUp(sx, xStep)), unsigned(iDivUp(sy * sz, yzStep)), 1);
    }

    // The point count of the grid. Refused through the handler, before
    // anything is allocated, when an extent is negative or the count does not
    // fit an int (the kernels' extents and counts): `condition`; when the
    // thread count of the unit's shape, padded to whole blocks, does not fit
    // Index: `threadCondition`; or when the current device cannot run the
    // launch of launchGrid: kBlockLimit, kGridLimit. Zero points pass: their
    // launch is no work, and the launchers skip it.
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
        (void)launchGrid(sx, sy, sz, line, file);
        return n;
    }

    // The grid the launchers start on the current device: the unit's own shape
    // where the device takes it, otherwise the same thread indices on a grid
    // that fits (DeviceLimits::linearGrid). Refused as in points().
    dim3 launchGrid(int sx, int sy, int sz, int line, const char* file) const
    {
        uint64_t const n = uint64_t(sx) * uint64_t(sy) * uint64_t(sz);
        uint64_t const blocks = (n + threads - 1) / threads;
        dim3 const g = linearLaunch(grid(sx, sy, sz), block(), blocks, line, file);
        uint64_t const total = uint64_t(threads) * g.x * g.y * g.z;
        QV_CHECK_TEXT(total == 0 || total - 1 <= uint64_t(std::numeric_limits<Index>::max()), threadCondition, line,
                      file);
        return g;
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
