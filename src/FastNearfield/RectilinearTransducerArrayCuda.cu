// GPU unit of the array merges: the merge kernels and their launchers.
#include "FastNearfield/RectilinearTransducerArrayCuda.h"

#include <cuda_runtime.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "FastNearfield/RectilinearTransducerArrayKernels.h"
#include "FastNearfield/config.h"
#include "core/CudaCheck.h"
#include "core/CudaFunctions.h"
#include "core/ErrorHandler.h"
#include "core/Launch.h"
#include "core/LaunchDevice.cuh"
#include "cutil.h"
#include "qvcuda/portable.h"

// ---- device helpers ------------------------------------------------------------

namespace {

// Element-field access of the split and the interleaved kernels.
struct SplitField {
    float const* re;
    float const* im;
    __device__ void get(long long k, float& r, float& i) const
    {
        r = re[k];
        i = im[k];
    }
};

struct InterleavedField {
    Complex const* data;
    __device__ void get(long long k, float& r, float& i) const
    {
        r = data[k].value.x;
        i = data[k].value.y;
    }
};

__device__ __forceinline__ long long mergeAbs(long long v) { return v < 0 ? -v : v; }

// re + j im += F p, in single precision.
__device__ __forceinline__ void mergeMulAdd(float& re, float& im, float fr, float fi, Complex const& p)
{
    re += fr * p.value.x - fi * p.value.y;
    im += fr * p.value.y + fi * p.value.x;
}

// The output point of thread g, false beyond the sx sy sz points.
__device__ __forceinline__ bool mergePoint(long long g, int sx, int sy, int sz, long long& x, long long& y,
                                           long long& z)
{
    long long const plane = (long long)sx * sy;
    if (g >= plane * sz) return false;
    x = g % sx;
    y = (g / sx) % sy;
    z = g / plane;
    return true;
}

// Element e (j = e / ax, i = e mod ax) of the two-dimensional per-point sum:
// F(|x - shx - i aox|, |y - shy - j aoy|, z) p[e].
template <class Field>
__device__ __forceinline__ void mergePointTerm(Field const& f, long long x, long long y, long long z, int nx, int ny,
                                               Complex const& p, int i, int j, int aox, int aoy, int shx, int shy,
                                               float& re, float& im)
{
    long long const xe = mergeAbs(x - shx - (long long)i * aox);
    long long const ye = mergeAbs(y - shy - (long long)j * aoy);
    float fr, fi;
    f.get(xe + nx * (ye + (long long)ny * z), fr, fi);
    mergeMulAdd(re, im, fr, fi, p);
}

// The whole per-point sum, j outer and i inner.
template <class Field>
__device__ __forceinline__ void mergePointSum(Field const& f, long long x, long long y, long long z, int nx, int ny,
                                              Complex const* phaseTerms, int ax, int ay, int aox, int aoy, int shx,
                                              int shy, float& re, float& im)
{
    for (int j = 0; j < ay; ++j)
        for (int i = 0; i < ax; ++i)
            mergePointTerm(f, x, y, z, nx, ny, phaseTerms[j * ax + i], i, j, aox, aoy, shx, shy, re, im);
}

// The per-point sum with the phase terms staged in shared memory, 256 at a
// time. Every thread of the block reaches both barriers of every chunk.
template <class Field>
__device__ __forceinline__ bool mergeStagedSum(Complex* staged, Field const& f, int sx, int sy, int sz, int nx, int ny,
                                               Complex const* phaseTerms, int ax, int ay, int aox, int aoy, int shx,
                                               int shy, long long& g, float& re, float& im)
{
    long long x = 0, y = 0, z = 0;
    g = qvThreadIndex<long long>();
    bool const inside = mergePoint(g, sx, sy, sz, x, y, z);
    re = 0.0f;
    im = 0.0f;
    int const total = ax > 0 && ay > 0 ? ax * ay : 0;
    for (int start = 0; start < total; start += 256) {
        int const len = min(256, total - start);
        for (int k = int(threadIdx.x); k < len; k += int(blockDim.x)) staged[k] = phaseTerms[start + k];
        __syncthreads();
        if (inside)
            for (int e = 0; e < len; ++e) {
                int const el = start + e;
                mergePointTerm(f, x, y, z, nx, ny, staged[e], el % ax, el / ax, aox, aoy, shx, shy, re, im);
            }
        __syncthreads();
    }
    return inside;
}

// The block of a tiled kernel: its 16 x 16 tile of one pitch sub-lattice of one
// z plane, the calling thread and its output point.
struct MergeTile {
    int tileX, tileY, offx, offy, z, tx, ty, t;
    long long ox, oy;
    bool valid;
};

// The tiles of 16 points of pitch ao along an axis of s points, counted in 64
// bits as the host does (16 ao passes the int range for pitches of 2^27 and
// more).
__device__ __forceinline__ int mergeTileCount(int s, int ao) { return int((s + 16LL * ao - 1) / (16LL * ao)); }

// The logical grid of the tiled kernels: one block per tile (x) of every pitch
// sub-lattice of every z plane (y). A launch may have fewer blocks: each block
// then strides over the logical blocks (bx, by), its loop bounds the same for
// all its threads, so that every thread reaches every barrier.
__device__ __forceinline__ int mergeTiles(int sx, int sy, int aox, int aoy)
{
    return mergeTileCount(sx, aox) * mergeTileCount(sy, aoy);
}

__device__ __forceinline__ MergeTile mergeTile(int bx, int by, int sx, int sy, int sz, int aox, int aoy)
{
    MergeTile b;
    int const nbx = mergeTileCount(sx, aox);
    b.tileY = bx / nbx;
    b.tileX = bx % nbx;
    int const s = by / sz;
    b.z = by % sz;
    b.offy = s / aox;
    b.offx = s % aox;
    b.tx = int(threadIdx.x);
    b.ty = int(threadIdx.y);
    b.t = b.ty * 16 + b.tx;
    b.oy = (16LL * b.tileY + b.ty) * aoy + b.offy;
    b.ox = (16LL * b.tileX + b.tx) * aox + b.offx;
    b.valid = b.ox >= 0 && b.ox < sx && b.oy >= 0 && b.oy < sy;
    return b;
}

// The element-field index of tile entry (column c, row r): the sample of the
// tile's sub-lattice c - cx columns and r - cy rows from the tile's first
// point, at its absolute value when mirrored; -1 outside the element field.
__device__ __forceinline__ long long mergeTileSource(MergeTile const& b, int c, int r, int cx, int cy, bool mirrored,
                                                     int aox, int aoy, int nx, int ny, int nz)
{
    long long fx = (16LL * b.tileX + c - cx) * aox + b.offx;
    long long fy = (16LL * b.tileY + r - cy) * aoy + b.offy;
    if (mirrored) {
        fx = mergeAbs(fx);
        fy = mergeAbs(fy);
    }
    if (fx < 0 || fy < 0 || fx >= nx || fy >= ny || b.z >= nz) return -1;
    return fx + nx * (fy + (long long)ny * b.z);
}

// The mirrored tiled sum of a valid thread: for element e (j = e / ax,
// i = e mod ax) the tile entry (ay + ty - j - 1, ax + tx - i - 1) of a tile of
// rows of width w, which holds F(|ox - i aox|, |oy - j aoy|, z).
template <class Tile>
__device__ __forceinline__ void mergeMirroredTileSum(Tile const& tile, MergeTile const& b, int w,
                                                     Complex const* phaseTerms, int ax, int ay, float& re, float& im)
{
    int const n = ax > 0 && ay > 0 ? ax * ay : 0;
    for (int e = 0; e < n; ++e) {
        int const j = e / ax, i = e % ax;
        float fr, fi;
        tile.get((ay + b.ty - j - 1) * w + (ax + b.tx - i - 1), fr, fi);
        mergeMulAdd(re, im, fr, fi, phaseTerms[e]);
    }
}

// Shared tiles read through the field interface.
struct SplitTile {
    float const* re;
    float const* im;
    __device__ void get(int k, float& r, float& i) const
    {
        r = re[k];
        i = im[k];
    }
};

struct InterleavedTile {
    Complex const* data;
    __device__ void get(int k, float& r, float& i) const
    {
        r = data[k].value.x;
        i = data[k].value.y;
    }
};

// The mirrored tiled kernel of interleaved data with rows of ax + 16 entries.
__device__ __forceinline__ void mergeMirroredInterleaved(Complex* subblock, Complex* rR, Complex const* dataFR, int sx,
                                                         int sy, int sz, int nx, int ny, int nz,
                                                         Complex const* phaseTerms, int ax, int ay, int aox, int aoy)
{
    int const tiles = mergeTiles(sx, sy, aox, aoy), planes = sz * aox * aoy;
    for (int by = int(blockIdx.y); by < planes; by = qvStrideNext(by, gridDim.y, planes))
        for (int bx = int(blockIdx.x); bx < tiles; bx = qvStrideNext(bx, gridDim.x, tiles)) {
            MergeTile const b = mergeTile(bx, by, sx, sy, sz, aox, aoy);
            int const w = ax + 16, h = ay + 16;
            for (int k = b.t; k < w * h; k += 256) {
                long long const src = mergeTileSource(b, k % w, k / w, ax - 1, ay - 1, true, aox, aoy, nx, ny, nz);
                if (src >= 0) subblock[k] = dataFR[src];
            }
            __syncthreads();
            if (b.valid) {
                float re = 0.0f, im = 0.0f;
                InterleavedTile const tile = {subblock};
                mergeMirroredTileSum(tile, b, w, phaseTerms, ax, ay, re, im);
                Complex& out = rR[(b.z * (long long)sy + b.oy) * sx + b.ox];
                out.value.x = re;
                out.value.y = im;
            }
            if (qvStrideContinues(bx, by, tiles, planes)) __syncthreads();
        }
}

}  // namespace

// ---- per-point kernels ---------------------------------------------------------

__global__ void mergeData(float* rR, float* rI, float const* dataFR, float const* dataFI, int sx, int sy, int sz,
                          int nx, int ny, int nz, Complex const* phaseTerms, int ax, int ay, int aox, int aoy, int shx,
                          int shy)
{
    (void)nz;
    long long x, y, z;
    long long const g = qvThreadIndex<long long>();
    if (!mergePoint(g, sx, sy, sz, x, y, z)) return;
    float re = 0.0f, im = 0.0f;
    SplitField const f = {dataFR, dataFI};
    mergePointSum(f, x, y, z, nx, ny, phaseTerms, ax, ay, aox, aoy, shx, shy, re, im);
    rR[g] = re;
    rI[g] = im;
}

__global__ void mergeDataInterleaved(Complex* rR, Complex const* dataFR, int sx, int sy, int sz, int nx, int ny, int nz,
                                     Complex const* phaseTerms, int ax, int ay, int aox, int aoy, int shx, int shy)
{
    (void)nz;
    long long x, y, z;
    long long const g = qvThreadIndex<long long>();
    if (!mergePoint(g, sx, sy, sz, x, y, z)) return;
    float re = 0.0f, im = 0.0f;
    InterleavedField const f = {dataFR};
    mergePointSum(f, x, y, z, nx, ny, phaseTerms, ax, ay, aox, aoy, shx, shy, re, im);
    qvStoreInterleaved(rR, g, re, im);
}

__global__ void mergeDataOrganizedInterleaved(Complex* rR, Complex const* dataFR, int sx, int sy, int sz, int nx,
                                              int ny, int nz, Complex const* phaseTerms, int ax, int ay, int aox,
                                              int aoy, int shx, int shy)
{
    (void)nz;
    (void)aox;
    (void)aoy;
    long long x, y, z;
    long long const g = qvThreadIndex<long long>();
    if (!mergePoint(g, sx, sy, sz, x, y, z)) return;
    float re = 0.0f, im = 0.0f;
    InterleavedField const f = {dataFR};
    mergePointSum(f, x, y, z, nx, ny, phaseTerms, ax, ay, 1, 1, shx, shy, re, im);
    qvStoreInterleaved(rR, g, re, im);
}

__global__ void mergeDataInterleaved1D(Complex* rR, Complex const* dataFR, int sx, int sy, int sz, int nx, int ny,
                                       int nz, Complex const* phaseTerms, int ax, int aoxx, int shx)
{
    (void)nz;
    (void)aoxx;
    long long x, y, z;
    long long const g = qvThreadIndex<long long>();
    if (!mergePoint(g, sx, sy, sz, x, y, z)) return;
    float re = 0.0f, im = 0.0f;
    InterleavedField const f = {dataFR};
    // Element step 1 whatever the pitch argument says.
    mergePointSum(f, x, y, z, nx, ny, phaseTerms, ax, 1, 1, 0, shx, 0, re, im);
    qvStoreInterleaved(rR, g, re, im);
}

__global__ void mergeData2(float* rR, float* rI, float const* dataFR, float const* dataFI, int sx, int sy, int sz,
                           int nx, int ny, int nz, Complex const* phaseTerms, int ax, int ay, int aox, int aoy, int shx,
                           int shy)
{
    (void)nz;
    __shared__ Complex _phaseTerms[256];
    SplitField const f = {dataFR, dataFI};
    long long g;
    float re, im;
    if (!mergeStagedSum(_phaseTerms, f, sx, sy, sz, nx, ny, phaseTerms, ax, ay, aox, aoy, shx, shy, g, re, im)) return;
    rR[g] = re;
    rI[g] = im;
}

__global__ void mergeData2Interleaved(Complex* rR, Complex const* dataFR, int sx, int sy, int sz, int nx, int ny,
                                      int nz, Complex const* phaseTerms, int ax, int ay, int aox, int aoy, int shx,
                                      int shy)
{
    (void)nz;
    __shared__ Complex _phaseTerms[256];
    InterleavedField const f = {dataFR};
    long long g;
    float re, im;
    if (!mergeStagedSum(_phaseTerms, f, sx, sy, sz, nx, ny, phaseTerms, ax, ay, aox, aoy, shx, shy, g, re, im)) return;
    qvStoreInterleaved(rR, g, re, im);
}

// ---- row and column kernels (512-thread blocks) ----------------------------------

// One element-field row (y, z) per logical block: y = blockIdx.x, z =
// blockIdx.y; a launch of fewer blocks strides over the rows (sy rows of sz
// planes), its loop bounds the same for all threads of a block.
__device__ __forceinline__ void mergeRow(Complex* sdata, Complex const* dataFR, int nx, int ny, int y, int z)
{
    Complex const* row = dataFR + (long long)nx * (y + (long long)ny * z);
    for (int c = int(threadIdx.x); c < nx; c += 512) sdata[c] = row[c];
    __syncthreads();
}

// sum over i of sdata[|x - i aox|] p[i].
__device__ __forceinline__ void mergeRowSum(Complex const* sdata, int x, Complex const* phaseTerms, int ax, int aox,
                                            float& re, float& im)
{
    re = 0.0f;
    im = 0.0f;
    for (int i = 0; i < ax; ++i) {
        Complex const& F = sdata[mergeAbs(x - (long long)i * aox)];
        mergeMulAdd(re, im, F.value.x, F.value.y, phaseTerms[i]);
    }
}

__global__ void mergeDataInterleaved1D_2x(Complex* rR, Complex const* dataFR, int sx, int sy, int sz, int nx, int ny,
                                          int nz, Complex const* phaseTerms, int ax, int aox, int shx)
{
    (void)nz;
    (void)shx;
    __shared__ Complex sdata[1024];
    for (int z = int(blockIdx.y); z < sz; z = qvStrideNext(z, gridDim.y, sz))
        for (int y = int(blockIdx.x); y < sy; y = qvStrideNext(y, gridDim.x, sy)) {
            mergeRow(sdata, dataFR, nx, ny, y, z);
            for (int x = int(threadIdx.x); x < sx; x += 512) {
                float re, im;
                mergeRowSum(sdata, x, phaseTerms, ax, aox, re, im);
                qvStoreInterleaved(rR, ((long long)sy * z + y) * sx + x, re, im);
            }
            if (qvStrideContinues(y, z, sy, sz)) __syncthreads();
        }
}

__global__ void mergeDataInterleaved1D_2xTransposed(Complex* rR, Complex const* dataFR, int sx, int sy, int sz, int nx,
                                                    int ny, int nz, Complex const* phaseTerms, int ax, int aox, int shx)
{
    (void)nz;
    (void)shx;
    __shared__ Complex sdata[128];
    for (int z = int(blockIdx.y); z < sz; z = qvStrideNext(z, gridDim.y, sz))
        for (int y = int(blockIdx.x); y < sy; y = qvStrideNext(y, gridDim.x, sy)) {
            mergeRow(sdata, dataFR, nx, ny, y, z);
            for (int x = int(threadIdx.x); x < sx; x += 512) {
                float re, im;
                mergeRowSum(sdata, x, phaseTerms, ax, aox, re, im);
                qvStoreInterleaved(rR, (long long)z * sy * sx + (long long)x * sy + y, re, im);
            }
            if (qvStrideContinues(y, z, sy, sz)) __syncthreads();
        }
}

// One output column per logical block: x = blockIdx.x, z = blockIdx.y (a
// launch of fewer blocks strides over the sx columns of the sz planes); the sy
// values F(x, c, z) are staged, and y sums sdata[|y - j aoy|] p[j] (added when
// sum).
__device__ __forceinline__ void mergeColumn(Complex* sdata, Complex* rR, Complex const* dataFR, int sx, int sy, int sz,
                                            int nx, int ny, Complex const* phaseTerms, int ay, int aoy, bool sum)
{
    for (int z = int(blockIdx.y); z < sz; z = qvStrideNext(z, gridDim.y, sz))
        for (int x = int(blockIdx.x); x < sx; x = qvStrideNext(x, gridDim.x, sx)) {
            for (int c = int(threadIdx.x); c < sy; c += 512) sdata[c] = dataFR[x + nx * (c + (long long)ny * z)];
            __syncthreads();
            for (int y = int(threadIdx.x); y < sy; y += 512) {
                float re, im;
                mergeRowSum(sdata, y, phaseTerms, ay, aoy, re, im);
                Complex& out = rR[((long long)sy * z + y) * sx + x];
                if (sum) {
                    re += out.value.x;
                    im += out.value.y;
                }
                out.value.x = re;
                out.value.y = im;
            }
            if (qvStrideContinues(x, z, sx, sz)) __syncthreads();
        }
}

__global__ void mergeDataInterleaved1D_2y(Complex* rR, Complex const* dataFR, int sx, int sy, int sz, int nx, int ny,
                                          int nz, Complex const* phaseTerms, int ay, int aoy, int shy)
{
    (void)nz;
    (void)aoy;
    (void)shy;
    __shared__ Complex sdata[128];
    mergeColumn(sdata, rR, dataFR, sx, sy, sz, nx, ny, phaseTerms, ay, 1, false);
}

__global__ void mergeDataInterleaved1D_2ySum(Complex* rR, Complex const* dataFR, int sx, int sy, int sz, int nx, int ny,
                                             int nz, Complex const* phaseTerms, int ay, int aoy, int shy)
{
    (void)nz;
    (void)shy;
    __shared__ Complex sdata[128];
    mergeColumn(sdata, rR, dataFR, sx, sy, sz, nx, ny, phaseTerms, ay, aoy, true);
}

// ---- tiled kernels (16 x 16 blocks) ----------------------------------------------

__global__ void mergeData3(float* rR, float* rI, float const* dataFR, float const* dataFI, int sx, int sy, int sz,
                           int nx, int ny, int nz, Complex const* phaseTerms, int ax, int ay, int aox, int aoy, int shx,
                           int shy)
{
    (void)shx;
    (void)shy;
    // Rows of 26 entries: the sum reaches column ax + 14, so it holds for ax <= 11.
    __shared__ float subblockR[1296];
    __shared__ float subblockI[1296];
    int const w = 26;
    int const tiles = mergeTiles(sx, sy, aox, aoy), planes = sz * aox * aoy;
    for (int by = int(blockIdx.y); by < planes; by = qvStrideNext(by, gridDim.y, planes))
        for (int bx = int(blockIdx.x); bx < tiles; bx = qvStrideNext(bx, gridDim.x, tiles)) {
            MergeTile const b = mergeTile(bx, by, sx, sy, sz, aox, aoy);
            for (int k = b.t; k < w * (ay + 16); k += 256) {
                long long const src = mergeTileSource(b, k % w, k / w, ax - 1, ay - 1, true, aox, aoy, nx, ny, nz);
                if (src >= 0) {
                    subblockR[k] = dataFR[src];
                    subblockI[k] = dataFI[src];
                }
            }
            __syncthreads();
            if (b.valid) {
                float re = 0.0f, im = 0.0f;
                SplitTile const tile = {subblockR, subblockI};
                mergeMirroredTileSum(tile, b, w, phaseTerms, ax, ay, re, im);
                long long const k = (b.z * (long long)sy + b.oy) * sx + b.ox;
                rR[k] = re;
                rI[k] = im;
            }
            if (qvStrideContinues(bx, by, tiles, planes)) __syncthreads();
        }
}

__global__ void mergeData3Interleaved(Complex* rR, Complex const* dataFR, int sx, int sy, int sz, int nx, int ny,
                                      int nz, Complex const* phaseTerms, int ax, int ay, int aox, int aoy)
{
    __shared__ Complex subblock[1296];
    mergeMirroredInterleaved(subblock, rR, dataFR, sx, sy, sz, nx, ny, nz, phaseTerms, ax, ay, aox, aoy);
}

__global__ void mergeData4Interleaved(Complex* rR, Complex const* dataFR, int sx, int sy, int sz, int nx, int ny,
                                      int nz, Complex const* phaseTerms, int ax, int ay, int aox, int aoy)
{
    __shared__ Complex subblock[1296];
    mergeMirroredInterleaved(subblock, rR, dataFR, sx, sy, sz, nx, ny, nz, phaseTerms, ax, ay, aox, aoy);
}

__global__ void mergeData5Interleaved(Complex* rR, Complex const* dataFR, int sx, int sy, int sz, int nx, int ny,
                                      int nz, Complex const* phaseTerms, int ax, int ay, int aox, int aoy)
{
    __shared__ Complex subblock[1296];
    int const tiles = mergeTiles(sx, sy, aox, aoy), planes = sz * aox * aoy;
    for (int by = int(blockIdx.y); by < planes; by = qvStrideNext(by, gridDim.y, planes))
        for (int bx = int(blockIdx.x); bx < tiles; bx = qvStrideNext(bx, gridDim.x, tiles)) {
            MergeTile const b = mergeTile(bx, by, sx, sy, sz, aox, aoy);
            int const w = ax + 16, h = ay + 16;
            for (int k = b.t; k < w * h; k += 256) {
                long long const src = mergeTileSource(b, k % w, k / w, 0, 0, false, aox, aoy, nx, ny, nz);
                if (src >= 0) subblock[k] = dataFR[src];
            }
            __syncthreads();
            float re = 0.0f, im = 0.0f;
            if (b.valid)
                for (int j = 0; j < ay; ++j)
                    for (int i = 0; i < ax; ++i) {
                        Complex const& F = subblock[(b.ty + j) * w + b.tx + i];
                        mergeMulAdd(re, im, F.value.x, F.value.y, phaseTerms[j * ax + i]);
                    }
            __syncthreads();
            if (b.valid) qvStoreInterleaved(rR, (b.z * (long long)sy + b.oy) * sx + b.ox, re, im);
        }
}

// ---- launchers -------------------------------------------------------------------

namespace {

const char* const kUnit = "src/FastNearfield/RectilinearTransducerArrayCuda";

using qvlaunch::DeviceBuffer;

void require(bool ok, const char* condition, int line) { QV_CHECK_TEXT(ok, condition, line, kUnit); }

// a / b rounded up, for b > 0 and a >= 0, in 64 bits.
int64_t ceilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

// The extents of a launcher call in 64 bits, and the checks every launcher
// makes on them before it allocates: no negative size, and point counts
// within the int range of the kernels' arguments.
struct Extents {
    int64_t sx, sy, sz, nx, ny, nz;
    int64_t outputPoints() const { return sx * sy * sz; }
    int64_t fieldPoints() const { return nx * ny * nz; }
    bool empty() const { return outputPoints() == 0; }
};

Extents checkExtents(int sx, int sy, int sz, int nx, int ny, int nz, int line)
{
    require(sx >= 0 && sy >= 0 && sz >= 0 && nx >= 0 && ny >= 0 && nz >= 0,
            "sx >= 0 && sy >= 0 && sz >= 0 && nx >= 0 && ny >= 0 && nz >= 0", line);
    Extents const e = {sx, sy, sz, nx, ny, nz};
    // Each factor is below 2^31, so the products of three fit in 64 bits.
    require(e.outputPoints() <= INT_MAX, "sx*sy*sz <= 2147483647", line);
    require(e.fieldPoints() <= INT_MAX, "nx*ny*nz <= 2147483647", line);
    return e;
}

// Launch shape of the tiled kernels: one 16 x 16 block per tile of every
// pitch sub-lattice of every z plane, clipped to the device's grid (the
// kernels' blocks stride over the rest).
dim3 tileGrid(Extents const& e, int aox, int aoy, int line)
{
    int64_t const tiles = ceilDiv(e.sx, 16 * int64_t(aox)) * ceilDiv(e.sy, 16 * int64_t(aoy));
    int64_t const planes = e.sz * aox * aoy;
    require(planes <= INT_MAX, "sz*aox*aoy <= 2147483647", line);
    return qvlaunch::strideLaunch(dim3(unsigned(tiles), unsigned(planes), 1), dim3(16, 16, 1), line, kUnit);
}

// The grid of the row and column kernels: one 512-thread block per row (or
// column) of every plane, clipped to the device's grid (the kernels' blocks
// stride over the rest).
dim3 rowGrid(int64_t rows, int64_t planes, int line)
{
    return qvlaunch::strideLaunch(dim3(unsigned(rows), unsigned(planes), 1), dim3(512, 1, 1), line, kUnit);
}

void printOverhead(double factor) { std::cout << "overhead factor (1.0=optimal): " << factor << std::endl; }

// Launched 16-wide tiles over the ideal fractional count.
double overhead1D(Extents const& e, int aox)
{
    return double(ceilDiv(e.sx, 16 * int64_t(aox))) / (double(e.sx) / (16.0 * aox));
}

double overhead2D(Extents const& e, int aox, int aoy)
{
    return double(ceilDiv(e.sx, 16 * int64_t(aox)) * ceilDiv(e.sy, 16 * int64_t(aoy))) /
           ((double(e.sx) / (16.0 * aox)) * (double(e.sy) / (16.0 * aoy)));
}

// Element counts and pitches of the two-dimensional merges.
void checkElements(int ax, int ay, int aox, int aoy, int line)
{
    require(ax >= 0 && ay >= 0, "ax >= 0 && ay >= 0", line);
    require(aox > 0 && aoy > 0, "aox > 0 && aoy > 0", line);
}

// The largest |v| of v = x - shx - i over x < sx, i < ax (at a corner).
int64_t largestMirroredIndex(int64_t sx, int64_t ax, int64_t shx)
{
    int64_t m = 0;
    for (int64_t x : {int64_t(0), sx - 1})
        for (int64_t i : {int64_t(0), ax - 1}) m = std::max<int64_t>(m, std::llabs(x - shx - i));
    return m;
}

void printMergeTime()
{
    global_time = -1.0;
    std::cout << "Timing merging  : " << global_time << "s." << std::endl;
}

// A timer of the utility kit, deleted also when a check unwinds.
struct KitTimer {
    unsigned name = 0;
    bool live = false;
    KitTimer() = default;
    KitTimer(KitTimer const&) = delete;
    KitTimer& operator=(KitTimer const&) = delete;
    ~KitTimer()
    {
        if (live) (void)cutDeleteTimer(name);
    }
};

}  // namespace

namespace {

// The checks of do_mergeData before it allocates; its launch grid.
dim3 checkSplit(Extents const& e, int ax, int ay, int aox, int aoy)
{
    checkElements(ax, ay, aox, aoy, 1227);
    require(ax <= 11 && ay <= 33, "ax <= 11 && ay <= 33 (the shared tile of mergeData3)", 1227);
    if (!e.empty() && ax > 0 && ay > 0) {
        require(e.nx > std::max(e.sx - 1, int64_t(ax - 1) * aox), "nx > max(sx - 1, (ax - 1) * aox)", 1227);
        require(e.ny > std::max(e.sy - 1, int64_t(ay - 1) * aoy), "ny > max(sy - 1, (ay - 1) * aoy)", 1227);
        require(e.nz >= e.sz, "nz >= sz", 1227);
    }
    return tileGrid(e, aox, aoy, 1227);
}

}  // namespace

void do_mergeData_check(int sx, int sy, int sz, int nx, int ny, int nz, int ax, int ay, int aox, int aoy)
{
    QV_CUDA_PENDING("do_mergeData", 1227, kUnit);
    (void)checkSplit(checkExtents(sx, sy, sz, nx, ny, nz, 1227), ax, ay, aox, aoy);
}

extern "C" void do_mergeData(float* rR, float* rI, float const* dataFR, float const* dataFI, int sx, int sy, int sz,
                             int nx, int ny, int nz, float const* phaseTerms, int ax, int ay, int aox, int aoy, int shx,
                             int shy)
{
    QV_CUDA_PENDING("do_mergeData", 1227, kUnit);
    Extents const e = checkExtents(sx, sy, sz, nx, ny, nz, 1227);
    dim3 const grid = checkSplit(e, ax, ay, aox, aoy);
    dim3 const threads(16, 16, 1);
    printOverhead(overhead2D(e, aox, aoy));
    QV_CUDA_PENDING("A", 1237, kUnit);

    size_t const datasize = size_t(e.outputPoints()) * sizeof(float);
    size_t const ndatasize = size_t(e.fieldPoints()) * sizeof(float);
    size_t const phasesize = size_t(ax) * size_t(ay) * 2 * sizeof(float);
    DeviceBuffer d_arrayr(kUnit), d_arrayi(kUnit), d_farrayr(kUnit), d_farrayi(kUnit), d_phaseTerms(kUnit);
    d_arrayr.allocate(ndatasize, "cudaMalloc((void**)&d_arrayr, ndatasize)", 1245);
    d_arrayi.allocate(ndatasize, "cudaMalloc((void**)&d_arrayi, ndatasize)", 1246);
    d_farrayr.allocate(datasize, "cudaMalloc((void**)&d_farrayr, datasize)", 1247);
    d_farrayi.allocate(datasize, "cudaMalloc((void**)&d_farrayi, datasize)", 1248);
    d_phaseTerms.allocate(phasesize, "cudaMalloc((void**)&d_phaseTerms, ax*ay*2*sizeof(float))", 1249);
    qvlaunch::copy(d_arrayr.as<float>(), dataFR, ndatasize, cudaMemcpyHostToDevice,
                   "cudaMemcpy( d_arrayr, dataFR, ndatasize, cudaMemcpyHostToDevice )", 1251, kUnit);
    qvlaunch::copy(d_arrayi.as<float>(), dataFI, ndatasize, cudaMemcpyHostToDevice,
                   "cudaMemcpy( d_arrayi, dataFI, ndatasize, cudaMemcpyHostToDevice )", 1252, kUnit);
    qvlaunch::copy(d_phaseTerms.as<float>(), phaseTerms, phasesize, cudaMemcpyHostToDevice,
                   "cudaMemcpy( d_phaseTerms, phaseTerms, sizeof(float)*ax*ay*2, cudaMemcpyHostToDevice )", 1253,
                   kUnit);

    KitTimer timer;
    timer.live = cutCreateTimer(&timer.name) == CUTTrue;
    QV_CUTIL_TIMER(timer.live, 1257, kUnit);
    QV_CUTIL_TIMER(cutStartTimer(timer.name) == CUTTrue, 1258, kUnit);
    int const nIter = 10;
    for (int it = 0; it < nIter && qvlaunch::hasBlocks(grid); ++it) QV_LAUNCH(mergeData3, grid, threads)
    (d_farrayr.as<float>(), d_farrayi.as<float>(), d_arrayr.as<float>(), d_arrayi.as<float>(), sx, sy, sz, nx, ny, nz,
     d_phaseTerms.as<Complex>(), ax, ay, aox, aoy, shx, shy);
    QV_CUTIL_CHECK_MSG("Kernel execution failed", 1278, kUnit);
    (void)cudaThreadSynchronize();
    QV_CUTIL_TIMER(cutStopTimer(timer.name) == CUTTrue, 1283, kUnit);
    double const dSeconds = cutGetTimerValue(timer.name) / (1000.0 * nIter);
    double const dNumOps = 8.0 * sx * sy * double(ax) * ay * sz;
    double const gflops = dNumOps * 1e-9 / dSeconds;
    std::printf("matrixMul, Throughput = %.4f GFlops/s, Time = %.5f s, Size = %.0f, NumDevsUsed = %d, "
                "Workgroup = %u\n",
                gflops, dSeconds, dNumOps, 1, 512u);
    std::fflush(stdout);
    timer.live = false;
    QV_CUTIL_TIMER(cutDeleteTimer(timer.name) == CUTTrue, 1295, kUnit);

    qvlaunch::copy(rR, d_farrayr.as<float>(), datasize, cudaMemcpyDeviceToHost,
                   "cudaMemcpy( rR, d_farrayr, datasize, cudaMemcpyDeviceToHost )", 1319, kUnit);
    qvlaunch::copy(rI, d_farrayi.as<float>(), datasize, cudaMemcpyDeviceToHost,
                   "cudaMemcpy( rI, d_farrayi, datasize, cudaMemcpyDeviceToHost )", 1320, kUnit);
    d_arrayr.release("cudaFree(d_arrayr)", 1322);
    d_arrayi.release("cudaFree(d_arrayi)", 1323);
    d_farrayr.release("cudaFree(d_farrayr)", 1324);
    d_farrayi.release("cudaFree(d_farrayi)", 1325);
    d_phaseTerms.release("cudaFree(d_phaseTerms)", 1326);
    QV_CUDA_PENDING("B", 1327, kUnit);
}

namespace {

// The checks of do_mergeDataInterleaved before it allocates; its launch grid.
dim3 checkInterleaved(Extents const& e, int ax, int ay, int aox, int aoy)
{
    checkElements(ax, ay, aox, aoy, 1361);
    require((int64_t(ax) + 16) * (int64_t(ay) + 16) <= 1296,
            "(ax + 16) * (ay + 16) <= 1296 (the shared tile holds arrays of at most 20 x 20 elements)", 1361);
    if (!e.empty() && ax > 0 && ay > 0) {
        require(e.nx >= e.sx + int64_t(ax - 1) * aox, "nx >= sx + (ax - 1) * aox", 1361);
        require(e.ny >= e.sy + int64_t(ay - 1) * aoy, "ny >= sy + (ay - 1) * aoy", 1361);
        require(e.nz >= e.sz, "nz >= sz", 1361);
    }
    return tileGrid(e, aox, aoy, 1361);
}

}  // namespace

void do_mergeDataInterleaved_check(int sx, int sy, int sz, int nx, int ny, int nz, int ax, int ay, int aox, int aoy)
{
    (void)checkInterleaved(checkExtents(sx, sy, sz, nx, ny, nz, 1361), ax, ay, aox, aoy);
}

extern "C" void do_mergeDataInterleaved(float* rR, float const* dataFR, int sx, int sy, int sz, int nx, int ny, int nz,
                                        float const* phaseTerms, int ax, int ay, int aox, int aoy, int shx, int shy)
{
    (void)shx;
    (void)shy;
    Extents const e = checkExtents(sx, sy, sz, nx, ny, nz, 1361);
    dim3 const grid = checkInterleaved(e, ax, ay, aox, aoy);
    printOverhead(overhead2D(e, aox, aoy));
    QV_CUDA_PENDING("A", 1361, kUnit);

    size_t const datasize = size_t(e.outputPoints()) * sizeof(Complex);
    size_t const ndatasize = size_t(e.fieldPoints()) * sizeof(Complex);
    size_t const phaseterms_size = size_t(ax) * size_t(ay) * sizeof(Complex);
    DeviceBuffer d_arrayr(kUnit), d_farrayr(kUnit), d_phaseTerms(kUnit);
    d_arrayr.allocate(ndatasize, "cudaMalloc((void**)&d_arrayr, ndatasize)", 1368);
    d_farrayr.allocate(datasize, "cudaMalloc((void**)&d_farrayr, datasize)", 1369);
    d_phaseTerms.allocate(phaseterms_size, "cudaMalloc((void**)&d_phaseTerms, phaseterms_size )", 1370);
    qvlaunch::copy(d_arrayr.as<float>(), dataFR, ndatasize, cudaMemcpyHostToDevice,
                   "cudaMemcpy( d_arrayr, dataFR, ndatasize, cudaMemcpyHostToDevice )", 1372, kUnit);
    qvlaunch::copy(d_phaseTerms.as<float>(), phaseTerms, phaseterms_size, cudaMemcpyHostToDevice,
                   "cudaMemcpy( d_phaseTerms, phaseTerms, phaseterms_size, cudaMemcpyHostToDevice )", 1373, kUnit);
    if (qvlaunch::hasBlocks(grid)) {
        QV_LAUNCH(mergeData5Interleaved, grid, dim3(16, 16, 1))
        (d_farrayr.as<Complex>(), d_arrayr.as<Complex>(), sx, sy, sz, nx, ny, nz, d_phaseTerms.as<Complex>(), ax, ay,
         aox, aoy);
    }
    QV_CUTIL_CHECK_MSG("Kernel execution failed", 1437, kUnit);
    qvlaunch::copy(rR, d_farrayr.as<float>(), datasize, cudaMemcpyDeviceToHost,
                   "cudaMemcpy( rR, d_farrayr, datasize, cudaMemcpyDeviceToHost )", 1488, kUnit);
    d_arrayr.release("cudaFree(d_arrayr)", 1490);
    d_farrayr.release("cudaFree(d_farrayr)", 1491);
    d_phaseTerms.release("cudaFree(d_phaseTerms)", 1492);
    QV_CUDA_PENDING("B", 1493, kUnit);
}

namespace {

// The x pass of the row kernels: the given rows of every plane read whole
// (nx <= limit samples each) and every index |x - i aox| (x < sx, i < ax)
// inside the row.
void checkRows(Extents const& e, int64_t rows, int ax, int aox, int64_t limit, const char* limitText, int line)
{
    require(e.nx <= limit, limitText, line);
    if (e.sx == 0 || rows == 0 || e.sz == 0) return;
    require(rows <= e.ny && e.sz <= e.nz, "sy <= ny && sz <= nz", line);
    if (ax > 0) require(e.nx > std::max(e.sx - 1, int64_t(ax - 1) * aox), "nx > max(sx - 1, (ax - 1) * aox)", line);
}

// A column pass: sy <= 128 values of every column x < sx staged, ay terms of
// pitch aoy inside them.
void checkColumns(Extents const& e, int ay, int aoy, int line)
{
    require(e.sy <= 128, "sy <= 128 (the shared column of the column kernels)", line);
    if (e.empty()) return;
    require(e.sx <= e.nx && e.sy <= e.ny && e.sz <= e.nz, "sx <= nx && sy <= ny && sz <= nz", line);
    if (ay > 0) require(int64_t(ay - 1) * aoy < e.sy, "(ay - 1) * aoy < sy", line);
}

}  // namespace

extern "C" void do_mergeDataInterleaved1D(float* rR, float const* dataFR, int sx, int sy, int sz, int nx, int ny,
                                          int nz, float const* phaseTerms, int ax, int aox, int shx, int mode)
{
    Extents const e = checkExtents(sx, sy, sz, nx, ny, nz, 1521);
    require(ax >= 0, "ax >= 0", 1521);
    require(aox > 0, "aox > 0", 1521);
    require(mode >= 1 && mode <= 4, "mode >= 1 && mode <= 4", 1521);
    switch (mode) {
    case 1:
        if (!e.empty() && ax > 0) {
            require(largestMirroredIndex(e.sx, ax, shx) < e.nx, "|x - shx - i| < nx", 1521);
            require(e.sy <= e.ny && e.sz <= e.nz, "sy <= ny && sz <= nz", 1521);
        }
        break;
    case 2: checkRows(e, e.sy, ax, aox, 1024, "nx <= 1024 (the shared row of mergeDataInterleaved1D_2x)", 1521); break;
    case 3:
        checkRows(e, e.sy, ax, aox, 128, "nx <= 128 (the shared row of mergeDataInterleaved1D_2xTransposed)", 1521);
        break;
    case 4: checkColumns(e, ax, 1, 1521); break;
    }
    dim3 const threads(512, 1, 1);
    // Mode 1 numbers its threads linearly over the whole grid.
    dim3 const grid1 = qvlaunch::linearLaunch(dim3(unsigned(ceilDiv(e.sx * e.sy, 512)), unsigned(sz), 1), threads,
                                              uint64_t(ceilDiv(e.outputPoints(), 512)), 1521, kUnit);
    dim3 const grid2x = rowGrid(sy, sz, 1521);
    dim3 const grid2y = rowGrid(sx, sz, 1521);
    printOverhead(overhead1D(e, aox));
    QV_CUDA_PENDING("A", 1521, kUnit);

    size_t const datasize = size_t(e.outputPoints()) * sizeof(Complex);
    size_t const ndatasize = size_t(e.fieldPoints()) * sizeof(Complex);
    size_t const phasesize = size_t(ax) * sizeof(Complex);
    DeviceBuffer d_arrayr(kUnit), d_farrayr(kUnit), d_phaseTerms(kUnit);
    d_arrayr.allocate(ndatasize, "cudaMalloc((void**)&d_arrayr, ndatasize)", 1527);
    d_farrayr.allocate(datasize, "cudaMalloc((void**)&d_farrayr, datasize)", 1528);
    d_phaseTerms.allocate(phasesize, "cudaMalloc((void**)&d_phaseTerms, ax*2*sizeof(float))", 1529);
    qvlaunch::copy(d_arrayr.as<float>(), dataFR, ndatasize, cudaMemcpyHostToDevice,
                   "cudaMemcpy( d_arrayr, dataFR, ndatasize, cudaMemcpyHostToDevice )", 1531, kUnit);
    qvlaunch::copy(d_phaseTerms.as<float>(), phaseTerms, phasesize, cudaMemcpyHostToDevice,
                   "cudaMemcpy( d_phaseTerms, phaseTerms, sizeof(float)*ax*2, cudaMemcpyHostToDevice )", 1532, kUnit);
    Complex* const out = d_farrayr.as<Complex>();
    Complex const* const in = d_arrayr.as<Complex>();
    Complex const* const p = d_phaseTerms.as<Complex>();
    switch (e.empty() ? 0 : mode) {
    case 1: QV_LAUNCH(mergeDataInterleaved1D, grid1, threads)(out, in, sx, sy, sz, nx, ny, nz, p, ax, aox, shx); break;
    case 2:
        QV_LAUNCH(mergeDataInterleaved1D_2x, grid2x, threads)(out, in, sx, sy, sz, nx, ny, nz, p, ax, aox, shx);
        break;
    case 3:
        QV_LAUNCH(mergeDataInterleaved1D_2xTransposed, grid2x, threads)
        (out, in, sx, sy, sz, nx, ny, nz, p, ax, aox, shx);
        break;
    case 4:
        QV_LAUNCH(mergeDataInterleaved1D_2y, grid2y, threads)(out, in, sx, sy, sz, nx, ny, nz, p, ax, aox, shx);
        break;
    }
    (void)cudaThreadSynchronize();
    printMergeTime();
    qvlaunch::copy(rR, d_farrayr.as<float>(), datasize, cudaMemcpyDeviceToHost,
                   "cudaMemcpy( rR, d_farrayr, datasize, cudaMemcpyDeviceToHost )", 1621, kUnit);
    d_arrayr.release("cudaFree(d_arrayr)", 1623);
    d_farrayr.release("cudaFree(d_farrayr)", 1624);
    d_phaseTerms.release("cudaFree(d_phaseTerms)", 1625);
    QV_CUDA_PENDING("B", 1626, kUnit);
}

extern "C" void do_mergeDataMultipleSeparable(float* rR, float const* dataFR, int sx, int sy, int sz, int nx, int ny,
                                              int nz, float const* phaseTerms, int ax, int aox, int ay, int aoy,
                                              int nbFilters, int shx, int shy)
{
    Extents const e = checkExtents(sx, sy, sz, nx, ny, nz, 1654);
    checkElements(ax, ay, aox, aoy, 1654);
    require(nbFilters >= 0, "nbFilters >= 0", 1654);
    int64_t const termsPerFilter = int64_t(ax) + ay;
    require(termsPerFilter * nbFilters <= INT_MAX, "(ax + ay) * nbFilters <= 2147483647", 1654);
    checkRows(e, e.ny, ax, aox, 1024, "nx <= 1024 (the shared row of mergeDataInterleaved1D_2x)", 1654);
    // The y passes read the intermediate of the x passes: sx x ny x sz points.
    Extents const mid = {e.sx, e.sy, e.sz, e.sx, e.ny, e.sz};
    require(mid.fieldPoints() <= INT_MAX, "sx*ny*sz <= 2147483647", 1654);
    checkColumns(mid, ay, aoy, 1654);
    dim3 const grid2x = rowGrid(ny, sz, 1654);
    dim3 const grid2y = rowGrid(sx, sz, 1654);
    dim3 const threads(512, 1, 1);
    printOverhead(overhead1D(e, aox));
    QV_CUDA_PENDING("A", 1654, kUnit);

    size_t const datasize = size_t(e.outputPoints()) * sizeof(Complex);
    size_t const ndatasize = size_t(e.fieldPoints()) * sizeof(Complex);
    size_t const idatasize = size_t(mid.fieldPoints()) * sizeof(Complex);
    size_t const phasesize = size_t(termsPerFilter * nbFilters) * sizeof(Complex);
    DeviceBuffer d_arrayr(kUnit), d_phaseTerms(kUnit), d_farrayr(kUnit), d_result(kUnit);
    d_arrayr.allocate(ndatasize, "cudaMalloc((void**)&d_arrayr, ndatasize)", 1666);
    d_phaseTerms.allocate(phasesize, "cudaMalloc((void**)&d_phaseTerms, phasesize)", 1667);
    qvlaunch::copy(d_arrayr.as<float>(), dataFR, ndatasize, cudaMemcpyHostToDevice,
                   "cudaMemcpy( d_arrayr, dataFR, ndatasize, cudaMemcpyHostToDevice )", 1669, kUnit);
    qvlaunch::copy(d_phaseTerms.as<float>(), phaseTerms, phasesize, cudaMemcpyHostToDevice,
                   "cudaMemcpy( d_phaseTerms, phaseTerms, phasesize, cudaMemcpyHostToDevice )", 1670, kUnit);
    d_farrayr.allocate(idatasize, "cudaMalloc((void**)&d_farrayr, idatasize)", 1672);
    d_result.allocate(datasize, "cudaMalloc((void**)&d_result, datasize)", 1673);
    QV_CUDA_CALL(cudaMemset(d_result.as<void>(), 0, datasize), "cudaMemset(d_result, 0, datasize)", 1687, kUnit);
    for (int f = 0; f < nbFilters && !e.empty(); ++f) {
        Complex const* const xw = d_phaseTerms.as<Complex>() + termsPerFilter * f;
        Complex const* const yw = xw + ax;
        QV_LAUNCH(mergeDataInterleaved1D_2x, grid2x, threads)
        (d_farrayr.as<Complex>(), d_arrayr.as<Complex>(), sx, ny, sz, nx, ny, nz, xw, ax, aox, shx);
        QV_LAUNCH(mergeDataInterleaved1D_2ySum, grid2y, threads)
        (d_result.as<Complex>(), d_farrayr.as<Complex>(), sx, sy, sz, sx, ny, nz, yw, ay, aoy, shy);
    }
    printMergeTime();
    qvlaunch::copy(rR, d_result.as<float>(), datasize, cudaMemcpyDeviceToHost,
                   "cudaMemcpy( rR, d_result, datasize, cudaMemcpyDeviceToHost )", 1735, kUnit);
    d_arrayr.release("cudaFree(d_arrayr)", 1737);
    d_farrayr.release("cudaFree(d_farrayr)", 1738);
    d_phaseTerms.release("cudaFree(d_phaseTerms)", 1739);
    d_result.release("cudaFree(d_result)", 1740);
    QV_CUDA_PENDING("B", 1742, kUnit);
}
