// GPU unit of the Rayleigh-Sommerfeld reference: every thread owns one grid
// point and sums the spherical waves e^{-jkR}/R of the piston's cells. The
// piston has the half-widths a along x (nx cells) and b along y (ny cells).
// Everything on the device is single precision.

#include "FastNearfield/RayleighSommerfeld.h"

#include <cstdint>
#include <cstdio>
#include <iostream>

#include <cuda_runtime.h>

#include "core/CudaCheck.h"
#include "core/CudaFunctions.h"
#include "core/ErrorHandler.h"
#include "core/Launch.h"
#include "core/LaunchDevice.cuh"
#include "qvcuda/portable.h"

namespace {

char const* const unit = "src/FastNearfield/RayleighSommerfeld";

int const PATCHSIZEX = 10;
int const PATCHSIZEY = 10;

// One thread per point: 128-thread blocks, 2 x 64 points per block row, a
// 64-bit thread index. The zeroing and weighting kernels count the points in
// int: a grid beyond that, or with a negative extent, is refused through the
// handler before anything is allocated.
typedef long long Index;
qvlaunch::GridLaunch<Index> const shape = {
    128, 2, 64, "0 <= sx*sy*sz <= 2147483647",
    "128*ceil(sx/2)*ceil(sy*sz/64) <= 9223372036854775808 (the launch's 64-bit thread index)"};

}  // namespace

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
    Index const idx = qvThreadIndex<Index>();
    if (idx < size) data[idx] = 0.0f;
}

__global__ void RayleighSommerfeld_Rectangular_weight(Complex* data, float factor, int size)
{
    Index const idx = qvThreadIndex<Index>();
    if (idx < size) data[idx] *= factor;
}

__global__ void RayleighSommerfeld_Rectangular_sub(Complex* d_array, int sx, int sy, int sz,
                                                   float* transform, float a, float b, float k,
                                                   int nx, int ny, int stx, int sty, int ex, int ey)
{
    Index idx;
    float x, y, z, px, py, pz;
    if (!qvGridPoint(sx, sy, sz, idx, x, y, z)) return;
    qvTransformPoint(transform, x, y, z, px, py, pz);
    d_array[idx] += calculate_RayleighSommerfeld_Rectangular_sub(px, py, pz, a, b, k, nx, ny, stx,
                                                                 sty, ex, ey);
}

__global__ void RayleighSommerfeld_Rectangular(Complex* d_array, int sx, int sy, int sz,
                                               float* transform, float a, float b, float k, int nx,
                                               int ny)
{
    Index idx;
    float x, y, z, px, py, pz;
    if (!qvGridPoint(sx, sy, sz, idx, x, y, z)) return;
    qvTransformPoint(transform, x, y, z, px, py, pz);
    Complex const sum = calculate_RayleighSommerfeld_Rectangular(px, py, pz, a, b, k, nx, ny);
    float const weight = (k * 4.0f * a * b) / (float(nx) * 6.2831855f * float(ny));
    qvStoreInterleaved(d_array, idx, weight * sum.value.x, weight * sum.value.y);
}

namespace {

// The result and the transform of one launcher call: the output allocated and
// the transform allocated and uploaded at lines line to line + 2; finish()
// copies the result back and frees both at lines line to line + 2.
struct DeviceBuffers {
    qvlaunch::DeviceBuffer d_array{unit};
    qvlaunch::DeviceBuffer d_transform{unit};
    size_t datasize;

    DeviceBuffers(int64_t n, float const* transform, int line)
    {
        datasize = qvlaunch::allocateInterleaved<Complex>(d_array, n, line);
        qvlaunch::uploadTransform(d_transform, transform, line + 1, line + 2);
    }

    void finish(float* data, int line)
    {
        qvlaunch::finishInterleaved(data, d_array, datasize, line, line + 1);
        d_transform.release("cudaFree(d_transform)", line + 2);
    }
};

}  // namespace

extern "C" void RayleighSommerfeld_Rectangular_func(float* data, int sx, int sy, int sz,
                                                    float* transform, float l, float s, float k,
                                                    int nx, int ny)
{
    QV_CUDA_PENDING("pre do_calculate_grid", 224, unit);
    int64_t const n = shape.points(sx, sy, sz, 224, unit);

    DeviceBuffers buffers(n, transform, 235);

    dim3 const grid = shape.launchGrid(sx, sy, sz, 224, unit), block = shape.block();
    qvlaunch::LaunchTimer timer;
    if (n > 0) {
        QV_LAUNCH(RayleighSommerfeld_Rectangular, grid, block)
        (buffers.d_array.as<Complex>(), sx, sy, sz, buffers.d_transform.as<float>(), 0.5f * s, 0.5f * l, k, nx, ny);
    }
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
    int const size = int(shape.points(sx, sy, sz, 282, unit));
    std::cout << "splitcalc" << std::endl;

    DeviceBuffers buffers(size, transform, 294);

    dim3 const grid = shape.launchGrid(sx, sy, sz, 282, unit), block = shape.block();
    qvlaunch::LaunchTimer timer;
    if (size > 0) QV_LAUNCH(RayleighSommerfeld_Rectangular_init, grid, block)(buffers.d_array.as<Complex>(), size);
    QV_CUDA_CALL(cudaThreadSynchronize(), "cudaThreadSynchronize()", 317, unit);

    // Patches of at most PATCHSIZEX x PATCHSIZEY cells, one launch each.
    for (int x0 = 0; size > 0 && x0 < nx; x0 += PATCHSIZEX)
        for (int y0 = 0; y0 < ny; y0 += PATCHSIZEY) {
            int const ex = x0 + PATCHSIZEX < nx ? x0 + PATCHSIZEX : nx;
            int const ey = y0 + PATCHSIZEY < ny ? y0 + PATCHSIZEY : ny;
            QV_LAUNCH(RayleighSommerfeld_Rectangular_sub, grid, block)
            (buffers.d_array.as<Complex>(), sx, sy, sz, buffers.d_transform.as<float>(), 0.5f * s,
             0.5f * l, k, nx, ny, x0, y0, ex, ey);
            QV_CUDA_CALL(cudaThreadSynchronize(), "cudaThreadSynchronize()", 332, unit);
        }
    QV_CUDA_CALL(cudaThreadSynchronize(), "cudaThreadSynchronize()", 336, unit);

    // k l s / (2 pi nx ny) = k dA / (2 pi).
    float const factor = float(double(k * l * s) / (double(nx) * 6.283185307179586 * double(ny)));
    if (size > 0) {
        QV_LAUNCH(RayleighSommerfeld_Rectangular_weight, grid, block)
        (buffers.d_array.as<Complex>(), factor, size);
    }
    QV_CUDA_PENDING("calculate_grid", 341, unit);
    timer.stop(347, unit);

    buffers.finish(data, 351);
}
