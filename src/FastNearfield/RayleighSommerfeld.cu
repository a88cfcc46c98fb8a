// GPU unit of the Rayleigh-Sommerfeld reference: every thread owns one grid
// point and sums the spherical waves e^{-jkR}/R of the piston's cells. The
// piston has the half-widths a along x (nx cells) and b along y (ny cells).
// Everything on the device is single precision.

#include "FastNearfield/RayleighSommerfeld.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <iostream>

#include <cuda_runtime.h>

#include "FastNearfield/PistonLaunch.h"
#include "core/CudaCheck.h"
#include "core/CudaFunctions.h"
#include "core/ErrorHandler.h"
#include "qvcuda/portable.h"

namespace {

char const* const unit = "src/FastNearfield/RayleighSommerfeld";

int const COMPUTE_THREADS = 128;
int const PATCHSIZEX = 10;
int const PATCHSIZEY = 10;

}  // namespace

// Linear index of the calling thread over the whole launch grid, in 64 bits.
__device__ inline long long rsThreadIndex()
{
    return (long long)threadIdx.x +
           (long long)blockDim.x *
               ((long long)blockIdx.x +
                (long long)gridDim.x * ((long long)blockIdx.y + (long long)gridDim.y * blockIdx.z));
}

// The point of grid index idx: rows 0 to 2 of the transform, no division by
// element (3,3).
__device__ inline void rsPoint(long long idx, int sx, int sy, float const* T, float& px, float& py,
                               float& pz)
{
    float const x = float(idx % sx);
    long long const q = idx / sx;
    float const y = float(q % sy);
    float const z = float(q / sy);
    px = T[3] + (T[0] * x + T[1] * y + T[2] * z);
    py = T[7] + (T[4] * x + T[5] * y + T[6] * z);
    pz = T[11] + (T[8] * x + T[9] * y + T[10] * z);
}

// Sum of e^{-jkR}/R over the cells i in [stx, ex), j in [sty, ey), without weight.
__device__ Complex calculate_RayleighSommerfeld_Rectangular_sub(float px, float py, float pz,
                                                                float a, float b, float k, int nx,
                                                                int ny, int stx, int sty, int ex,
                                                                int ey)
{
    float sum_re = 0.0f;
    float sum_im = 0.0f;
    for (int i = stx; i < ex; ++i) {
        float const cx = 2.0f * a * (float(i) + 0.5f) / float(nx) - a;
        float const dx = px - cx;
        for (int j = sty; j < ey; ++j) {
            float const cy = 2.0f * b * (float(j) + 0.5f) / float(ny) - b;
            float const dy = py - cy;
            float const R = __fsqrt_rn(pz * pz + (dx * dx + dy * dy));
            float sn, cs;
            sincosf(-k * R, &sn, &cs);
            float const rinv = __frcp_rn(R);
            sum_re += cs * rinv;
            sum_im += sn * rinv;
        }
    }
    Complex c;
    c.value.x = sum_re;
    c.value.y = sum_im;
    return c;
}

__device__ Complex calculate_RayleighSommerfeld_Rectangular(float px, float py, float pz, float a,
                                                            float b, float k, int nx, int ny)
{
    return calculate_RayleighSommerfeld_Rectangular_sub(px, py, pz, a, b, k, nx, ny, 0, 0, nx, ny);
}

__global__ void RayleighSommerfeld_Rectangular_init(Complex* data, int size)
{
    long long const idx = rsThreadIndex();
    if (idx < size) data[idx] = 0.0f;
}

__global__ void RayleighSommerfeld_Rectangular_weight(Complex* data, float factor, int size)
{
    long long const idx = rsThreadIndex();
    if (idx < size) data[idx] *= factor;
}

__global__ void RayleighSommerfeld_Rectangular_sub(Complex* d_array, int sx, int sy, int sz,
                                                   float* transform, float a, float b, float k,
                                                   int nx, int ny, int stx, int sty, int ex, int ey)
{
    long long const idx = rsThreadIndex();
    if (idx >= (long long)sx * sy * sz) return;
    float px, py, pz;
    rsPoint(idx, sx, sy, transform, px, py, pz);
    d_array[idx] += calculate_RayleighSommerfeld_Rectangular_sub(px, py, pz, a, b, k, nx, ny, stx,
                                                                 sty, ex, ey);
}

__global__ void RayleighSommerfeld_Rectangular(Complex* d_array, int sx, int sy, int sz,
                                               float* transform, float a, float b, float k, int nx,
                                               int ny)
{
    long long const idx = rsThreadIndex();
    if (idx >= (long long)sx * sy * sz) return;
    float px, py, pz;
    rsPoint(idx, sx, sy, transform, px, py, pz);
    Complex const sum = calculate_RayleighSommerfeld_Rectangular(px, py, pz, a, b, k, nx, ny);
    float const weight = (k * 4.0f * a * b) / (float(nx) * 6.2831855f * float(ny));
    d_array[idx].value.x = weight * sum.value.x;
    d_array[idx].value.y = weight * sum.value.y;
}

namespace {

// One thread per point: 128-thread blocks, 2 x 64 points per block row.
void launchGeometry(int sx, int sy, int sz, dim3& grid, dim3& block)
{
    block = dim3(COMPUTE_THREADS, 1, 1);
    grid = dim3(iDivUp(sx, 2), iDivUp(sy * sz, 64), 1);
}

// The point count of an sx x sy x sz grid, counted in 64 bits. The launch
// geometry counts sy sz and the zeroing and weighting kernels count the points
// in int: a grid beyond that, or with a negative extent, is refused through the
// handler before anything is allocated.
int gridPoints(int sx, int sy, int sz, int line)
{
    int64_t const syz = int64_t(sy) * sz;
    bool const extents = sx >= 0 && sy >= 0 && sz >= 0 && syz <= INT_MAX;
    // Formed only when both factors fit an int, so that it fits 64 bits.
    int64_t const n = extents ? int64_t(sx) * syz : 0;
    QV_CHECK_TEXT(extents && n <= INT_MAX, "0 <= sx*sy*sz <= 2147483647", line, unit);
    return int(n);
}

// The device buffers of one launcher call: the result and the transform. The
// constructor allocates both and uploads the transform, finish() copies the
// result back and frees both; each call is checked, its line counted from the
// first of the group.
struct DeviceBuffers {
    size_t datasize;  // bytes of the result, in 64-bit arithmetic
    Complex* d_array = nullptr;
    float* d_transform = nullptr;

    DeviceBuffers(int sx, int sy, int sz, float* transform, int line)
        : datasize(size_t(sx) * size_t(sy) * size_t(sz) * sizeof(Complex))
    {
        QV_CUDA_CALL(cudaMalloc((void**)&d_array, datasize),
                     "cudaMalloc((void**)&d_array, datasize)", line, unit);
        QV_CUDA_CALL(cudaMalloc((void**)&d_transform, 16 * sizeof(float)),
                     "cudaMalloc((void**)&d_transform, 16*sizeof(float))", line + 1, unit);
        QV_CUDA_CALL(
            cudaMemcpy(d_transform, transform, 16 * sizeof(float), cudaMemcpyHostToDevice),
            "cudaMemcpy( d_transform, transform, 16*sizeof(float), cudaMemcpyHostToDevice )",
            line + 2, unit);
    }

    void finish(float* data, int line)
    {
        QV_CUDA_CALL(cudaMemcpy(&data[0], d_array, datasize, cudaMemcpyDeviceToHost),
                     "cudaMemcpy( &data[0], d_array, datasize, cudaMemcpyDeviceToHost )", line,
                     unit);
        QV_CUDA_CALL(cudaFree(d_array), "cudaFree(d_array)", line + 1, unit);
        QV_CUDA_CALL(cudaFree(d_transform), "cudaFree(d_transform)", line + 2, unit);
    }
};

}  // namespace

extern "C" void RayleighSommerfeld_Rectangular_func(float* data, int sx, int sy, int sz,
                                                    float* transform, float l, float s, float k,
                                                    int nx, int ny)
{
    QV_CUDA_PENDING("pre do_calculate_grid", 224, unit);
    (void)gridPoints(sx, sy, sz, 224);

    DeviceBuffers buffers(sx, sy, sz, transform, 235);

    dim3 grid, block;
    launchGeometry(sx, sy, sz, grid, block);
    pistonlaunch::LaunchTimer timer;
    QV_LAUNCH(RayleighSommerfeld_Rectangular, grid, block)
    (buffers.d_array, sx, sy, sz, buffers.d_transform, 0.5f * s, 0.5f * l, k, nx, ny);
    QV_CUDA_PENDING("calculate_grid", 260, unit);
    std::printf("fastcalc - no split\n");
    timer.stop(267, unit);

    buffers.finish(data, 271);
}

extern "C" void RayleighSommerfeld_Rectangular_func_split(float* data, int sx, int sy, int sz,
                                                          float* transform, float l, float s,
                                                          float k, int nx, int ny)
{
    QV_CUDA_PENDING("pre do_calculate_grid", 282, unit);
    int const size = gridPoints(sx, sy, sz, 282);
    std::cout << "splitcalc" << std::endl;

    DeviceBuffers buffers(sx, sy, sz, transform, 294);

    dim3 grid, block;
    launchGeometry(sx, sy, sz, grid, block);
    pistonlaunch::LaunchTimer timer;
    QV_LAUNCH(RayleighSommerfeld_Rectangular_init, grid, block)(buffers.d_array, size);
    QV_CUDA_CALL(cudaThreadSynchronize(), "cudaThreadSynchronize()", 317, unit);

    // Patches of at most PATCHSIZEX x PATCHSIZEY cells, one launch each.
    for (int x0 = 0; x0 < nx; x0 += PATCHSIZEX)
        for (int y0 = 0; y0 < ny; y0 += PATCHSIZEY) {
            int const ex = x0 + PATCHSIZEX < nx ? x0 + PATCHSIZEX : nx;
            int const ey = y0 + PATCHSIZEY < ny ? y0 + PATCHSIZEY : ny;
            QV_LAUNCH(RayleighSommerfeld_Rectangular_sub, grid, block)
            (buffers.d_array, sx, sy, sz, buffers.d_transform, 0.5f * s, 0.5f * l, k, nx, ny, x0,
             y0, ex, ey);
            QV_CUDA_CALL(cudaThreadSynchronize(), "cudaThreadSynchronize()", 332, unit);
        }
    QV_CUDA_CALL(cudaThreadSynchronize(), "cudaThreadSynchronize()", 336, unit);

    // k l s / (2 pi nx ny) = k dA / (2 pi).
    float const factor = float(double(k * l * s) / (double(nx) * 6.283185307179586 * double(ny)));
    QV_LAUNCH(RayleighSommerfeld_Rectangular_weight, grid, block)(buffers.d_array, factor, size);
    QV_CUDA_PENDING("calculate_grid", 341, unit);
    timer.stop(347, unit);

    buffers.finish(data, 351);
}
