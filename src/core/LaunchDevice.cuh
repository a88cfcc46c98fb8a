#ifndef QV_CORE_LAUNCHDEVICE_CUH
#define QV_CORE_LAUNCHDEVICE_CUH

// Device-side pieces of every GPU unit's kernels: the index of the calling
// thread, its grid point, the placement of a point by a transform and the
// store into an interleaved complex array. The host side of the same
// launches is in core/Launch.h.

#include <cuda_runtime.h>

// The linear index of the calling thread in a launch of one-dimensional
// blocks, in the index type of the unit's launch (unsigned, long long).
template <typename Index = unsigned>
__device__ __forceinline__ Index qvThreadIndex()
{
    return Index(threadIdx.x) +
           Index(blockDim.x) *
               (Index(blockIdx.x) + Index(gridDim.x) * (Index(blockIdx.y) + Index(gridDim.y) * Index(blockIdx.z)));
}

// The grid indices of the calling thread: idx = ix + sx (iy + sy iz). False
// for the surplus threads beyond the sx sy sz points (the launchers keep that
// count within an int).
template <typename Index>
__device__ __forceinline__ bool qvGridIndices(int sx, int sy, int sz, Index& idx, int& ix, int& iy, int& iz)
{
    idx = qvThreadIndex<Index>();
    if (idx >= Index(sx * sy * sz)) return false;
    int const i = int(idx);
    int const t = i / sx;
    ix = i % sx;
    iy = t % sy;
    iz = t / sy;
    return true;
}

// The same with the indices as values of T.
template <typename T, typename Index>
__device__ __forceinline__ bool qvGridPoint(int sx, int sy, int sz, Index& idx, T& x, T& y, T& z)
{
    int ix, iy, iz;
    if (!qvGridIndices(sx, sy, sz, idx, ix, iy, iz)) return false;
    x = T(ix);
    y = T(iy);
    z = T(iz);
    return true;
}

// The logical block after i along an axis of n blocks that a launch strides
// over in steps of `step` blocks, or n when there is none. The sum is formed
// in unsigned arithmetic: i < n <= 2^31 - 1 and step < 2^31, so it cannot wrap,
// where an int sum would pass the int range for n near it.
__device__ __forceinline__ int qvStrideNext(int i, unsigned step, int n)
{
    unsigned const next = unsigned(i) + step;
    return next < unsigned(n) ? int(next) : n;
}

// In a kernel whose blocks stride over a logical grid of nbx x nby blocks
// (x inner, both in steps of the launch's grid), true when the calling block
// has another logical block after (bx, by). The same for every thread of the
// block, so a barrier it guards is reached by all of them or by none.
__device__ __forceinline__ bool qvStrideContinues(int bx, int by, int nbx, int nby)
{
    return qvStrideNext(bx, gridDim.x, nbx) < nbx || qvStrideNext(by, gridDim.y, nby) < nby;
}

// The point placed by rows 0 to 2 of a row-major 4x4 transform M (no division
// by the homogeneous element).
template <typename T>
__device__ __forceinline__ void qvTransformPoint(const T* M, T x, T y, T z, T& px, T& py, T& pz)
{
    px = M[3] + (M[0] * x + M[1] * y + M[2] * z);
    py = M[7] + (M[4] * x + M[5] * y + M[6] * z);
    pz = M[11] + (M[8] * x + M[9] * y + M[10] * z);
}

// Stores (re, im) into element idx of an interleaved array (Complex, Complexd).
template <class C, typename T, typename Index>
__device__ __forceinline__ void qvStoreInterleaved(C* d_array, Index idx, T re, T im)
{
    d_array[idx].value.x = re;
    d_array[idx].value.y = im;
}

#endif
