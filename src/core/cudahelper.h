#ifndef QV_CORE_CUDAHELPER_H
#define QV_CORE_CUDAHELPER_H

// Device choice, start-up and end of the device context, and the sizing of 2-D
// kernel launches.

#include <cstddef>

#include <cuda_runtime.h>

#include "core/CudaCheck.h"

namespace CudaInterface {

void init();         // cuda_init(): start-up check and start-up launch
void sync();         // cuda_sync()
void release();      // ends the device context; a failure goes to the handler
void dumpDevices();  // lists the devices on standard output

template <size_t N>
struct Size {
    size_t size[N];

    Size()
    {
        for (size_t d = 0; d < N; ++d) size[d] = 0;
    }
    explicit Size(int x)
    {
        for (size_t d = 0; d < N; ++d) size[d] = 0;
        size[0] = size_t(x);
    }
    Size(int x, int y)
    {
        for (size_t d = 0; d < N; ++d) size[d] = 0;
        size[0] = size_t(x);
        if (N > 1) size[N > 1 ? 1 : 0] = size_t(y);
    }
    Size(int x, int y, int z)
    {
        int const v[3] = {x, y, z};
        for (size_t d = 0; d < N; ++d) size[d] = d < 3 ? size_t(v[d]) : 0;
    }
    size_t operator[](size_t i) const { return size[i]; }
    size_t& operator[](size_t i) { return size[i]; }
    Size operator+(Size const& rhs) const
    {
        Size r;
        for (size_t d = 0; d < N; ++d) r.size[d] = size[d] + rhs.size[d];
        return r;
    }
    // The number of elements of the region.
    size_t getSize() const
    {
        size_t n = 1;
        for (size_t d = 0; d < N; ++d) n *= size[d];
        return n;
    }
};

inline int divup(int a, int b) { return (a + b - 1) / b; }
inline int divdown(int a, int b) { return a / b; }
// Blocks of blocksize that cover [ofs, ofs + size).
inline int numblocks(int ofs, int size, int blocksize)
{
    return (ofs + size + blocksize - 1) / blocksize - ofs / blocksize;
}

// Launch configuration (16 x 16 blocks) for the region of size rsize that
// starts at rofs. rmin and rmax receive the region relative to the start of the
// first block, dofs the x offset of that start.
template <size_t N>
void getExecutionConfiguration(dim3& gridDim, dim3& blockDim, bool& aligned, size_t& dofs,
                               Size<N>& rmin, Size<N>& rmax, Size<N> const& rofs,
                               Size<N> const& rsize)
{
    static_assert(N == 2, "launch configurations are two-dimensional");
    blockDim = dim3(16, 16, 1);
    unsigned const bd[2] = {blockDim.x, blockDim.y};
    gridDim = dim3(unsigned(numblocks(int(rofs[0]), int(rsize[0]), 16)),
                   unsigned(numblocks(int(rofs[1]), int(rsize[1]), 16)), 1);
    aligned = true;
    for (int d = 1; d >= 0; --d)
        if (rofs[d] % bd[d] != 0 || rsize[d] % bd[d] != 0) {
            aligned = false;
            break;
        }
    rmin = rofs;
    rmax = rofs + rsize;
    dofs = 0;
    for (int d = 1; d >= 0; --d) {
        size_t const bofs = (rofs[d] / bd[d]) * bd[d];
        rmin[d] -= bofs;
        rmax[d] -= bofs;
        if (d == 0) dofs += bofs;
    }
}

template <size_t N>
void getExecutionConfiguration(dim3& gridDim, dim3& blockDim, Size<N> const& rsize)
{
    bool aligned;
    size_t dofs;
    Size<N> rmin, rmax;
    getExecutionConfiguration<N>(gridDim, blockDim, aligned, dofs, rmin, rmax, Size<N>(), rsize);
}

}  // namespace CudaInterface

// Scalar cores per multiprocessor of a compute capability; -1 (and a printed
// line) for one missing from the table.
int _ConvertSMVer2Cores(int major, int minor);
// The device with the highest multiprocessors x cores x clock; among the newest
// major architecture only, when that is 3 or above.
int cutGetMaxGflopsDeviceId();

// The device scope: chooses and starts the device; the destructor ends the
// context. It starts no thread.
class CudaDeviceThread {
public:
    CudaDeviceThread();
    // May report a failing release (the handler throws in a plug-in), except
    // while an exception is already unwinding.
    ~CudaDeviceThread() noexcept(false);
};

#endif
