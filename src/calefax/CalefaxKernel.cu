// GPU unit of the heating solver: one thread per voxel applies the seven-point
// operator of the Pennes equation, either once (multSparse) or as one forward
// Euler step (solveSparse, solveSparseScale). Boundary voxels are multiplied by
// b. The step launchers keep the whole iteration on the device, ping-ponging
// two arrays, and copy the result back once.

#include "calefax/CalefaxKernel.h"

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <utility>

#include <cuda_runtime.h>

#include "core/CudaCheck.h"
#include "core/Launch.h"
#include "core/LaunchDevice.cuh"
#include "qvcuda/portable.h"

namespace {

char const* const kUnit = "src/calefax/CalefaxKernel";

// One thread per voxel: 128-thread blocks over 16 x 8 voxels, a 32-bit thread
// index.
const qvlaunch::GridLaunch<unsigned> kShape = {
    128, 16, 8, "0 <= sx*sy*sz <= 2147483647 (the kernels' 32-bit voxel index)",
    "128*ceil(sx/16)*ceil(sy*sz/8) <= 4294967296 (the launch's 32-bit thread index)"};

}  // namespace

// The voxel i of the calling thread when it is interior (no index on a face of
// the grid). Otherwise false: a boundary voxel is set to b in[i] here, and a
// thread beyond the grid does nothing.
template <typename T>
__device__ __forceinline__ bool calefaxInterior(float* out, const float* in, T b, int sx, int sy, int sz, unsigned& idx)
{
    int i, j, k;
    if (!qvGridIndices(sx, sy, sz, idx, i, j, k)) return false;
    if (0 < i && i < sx - 1 && 0 < j && j < sy - 1 && 0 < k && k < sz - 1) return true;
    out[idx] = float(b * in[idx]);
    return false;
}

// The neighbour and diagonal terms of an interior voxel, in single precision.
__device__ __forceinline__ float calefaxStencil(const float* in, unsigned i, float d, float x, float y, float z, int sx,
                                                int sy)
{
    unsigned const row = unsigned(sx), plane = unsigned(sx * sy);
    float t = x * (in[i - 1] + in[i + 1]);
    t = d * in[i] + t;
    t = y * (in[i + row] + in[i - row]) + t;
    t = z * (in[i + plane] + in[i - plane]) + t;
    return t;
}

__global__ void solveSparse(float* out, const float* in, const float* heat, float scale, float d, float x, float y,
                            float z, float b, int sx, int sy, int sz)
{
    unsigned i;
    if (!calefaxInterior(out, in, b, sx, sy, sz, i)) return;
    float t = calefaxStencil(in, i, d, x, y, z, sx, sy);
    t = heat[i] + t;
    out[i] = scale * t + in[i];
}

__global__ void solveSparseScale(float* out, const float* in, const float* scaleA, const float* heat, float scale,
                                 float d, float dNoScale, float x, float y, float z, float b, int sx, int sy, int sz)
{
    unsigned i;
    if (!calefaxInterior(out, in, b, sx, sy, sz, i)) return;
    float t = calefaxStencil(in, i, d, x, y, z, sx, sy);
    t = scaleA[i] * t;
    t = dNoScale * in[i] + t;
    t = heat[i] + t;
    out[i] = scale * t + in[i];
}

// One application of the operator in double arithmetic (the neighbour pairs
// are added in single precision), stored as float.
__global__ void multSparse(float* out, const float* in, double d, double x, double y, double z, double b, int sx,
                           int sy, int sz)
{
    unsigned i;
    if (!calefaxInterior(out, in, b, sx, sy, sz, i)) return;
    unsigned const row = unsigned(sx), plane = unsigned(sx * sy);
    out[i] = float(d * in[i] + x * (in[i - 1] + in[i + 1]) + y * (in[i - row] + in[i + row]) +
                   z * (in[i - plane] + in[i + plane]));
}

namespace {

using qvlaunch::DeviceBuffer;

// A device copy of a host array: allocated at `line`, filled at line + 1.
void upload(DeviceBuffer& d_array, const float* src, size_t datasize, int line)
{
    d_array.allocateSafe(datasize, line);
    qvlaunch::copySafe(d_array.as<float>(), src, datasize, cudaMemcpyHostToDevice, line + 1, kUnit);
}

// The launch of every kernel: one thread per voxel in one-dimensional blocks,
// the grid spanning x in steps of 16 and the y-z planes in steps of 8 where
// the device takes it (otherwise the same thread indices on a grid that fits).
// The region covered and the configuration are printed. A grid of no voxel
// launches nothing (`empty`).
struct Launch {
    dim3 grid;
    dim3 threads;
    bool empty;
};

Launch launchShape(int sx, int sy, int sz, int line)
{
    Launch const l{kShape.launchGrid(sx, sy, sz, line, kUnit), kShape.block(), int64_t(sx) * sy * sz == 0};
    std::cout << "input: " << sx << sy * sz << "\n"
              << "output: gridDim " << l.grid.x << " " << l.grid.y << " " << l.grid.z << "\nblockDim: " << l.threads.x
              << " " << l.threads.y << " " << l.threads.z << "\n";
    return l;
}

// nbIter steps from pin into pout, swapping the two between steps, with a
// progress line whenever the whole percentage changes from lastout. Returns
// the buffer written last (pin when there was no step).
template <class Step>
float* runSteps(int nbIter, int lastout, float* pin, float* pout, Step step)
{
    for (int i = 0; i < nbIter; ++i) {
        int const p = int(int64_t(i) * 100 / nbIter);
        if (p != lastout) {
            std::printf("iteration %d %d%%\n", i, p);
            lastout = p;
        }
        step(pout, pin);
        if (i != nbIter - 1) std::swap(pin, pout);
    }
    return nbIter > 0 ? pout : pin;
}

void printParameters(double scale, double diag, double x, double y, double z, double b, int sx, int sy, int sz)
{
    std::printf("%f %f %f %f %f %f  %d %d %d\n", scale, diag, x, y, z, b, sx, sy, sz);
}

// The start of every launcher: the pending-error check, the point count (at
// the same line) and the launcher's name line. Returns the bytes of one array.
size_t begin(int line, const char* name, int sx, int sy, int sz)
{
    QV_CUDA_PENDING_EXIT("pre do_calculate", line, kUnit);
    size_t const datasize = size_t(kShape.points(sx, sy, sz, line, kUnit)) * sizeof(float);
    std::puts(name);
    return datasize;
}

}  // namespace

extern "C" void cudaSolveSparse(float* out, const float* in, const float* heat, double scale, int nbIter, double diag,
                                double x, double y, double z, double b, int sx, int sy, int sz)
{
    size_t const datasize = begin(128, "using cudaSolveSparse.", sx, sy, sz);

    DeviceBuffer d_array_in(kUnit), d_array_heat(kUnit), d_array_out(kUnit);
    upload(d_array_in, in, datasize, 136);
    upload(d_array_heat, heat, datasize, 139);
    d_array_out.allocateSafe(datasize, 144);
    QV_CUDA_PENDING_EXIT("solveSparse init", 146, kUnit);

    Launch const launch = launchShape(sx, sy, sz, 128);
    printParameters(scale, diag, x, y, z, b, sx, sy, sz);
    float* const result =
        runSteps(nbIter, 0, d_array_in.as<float>(), d_array_out.as<float>(), [&](float* pout, float* pin) {
            if (!launch.empty) {
                QV_LAUNCH(solveSparse, launch.grid, launch.threads)
                (pout, pin, d_array_heat.as<float>(), float(scale), float(diag), float(x), float(y), float(z), float(b),
                 sx, sy, sz);
            }
        });
    QV_CUDA_PENDING_EXIT("calculate mult", 182, kUnit);

    qvlaunch::copySafe(out, result, datasize, cudaMemcpyDeviceToHost, 190, kUnit);
    d_array_in.releaseSafe(191);
    d_array_out.releaseSafe(192);
    d_array_heat.releaseSafe(193);
}

extern "C" void cudaSolveSparseScale(float* out, const float* in, const float* scaleA, const float* heat, double scale,
                                     int nbIter, double diag, double diagNoScale, double x, double y, double z,
                                     double b, int sx, int sy, int sz)
{
    size_t const datasize = begin(199, "using cudaSolveSparseScale.", sx, sy, sz);

    DeviceBuffer d_array_in(kUnit), d_array_heat(kUnit), d_array_scale(kUnit), d_array_out(kUnit);
    upload(d_array_in, in, datasize, 207);
    upload(d_array_heat, heat, datasize, 210);
    upload(d_array_scale, scaleA, datasize, 214);
    d_array_out.allocateSafe(datasize, 220);
    QV_CUDA_PENDING_EXIT("solveSparse init", 222, kUnit);

    Launch const launch = launchShape(sx, sy, sz, 199);
    printParameters(scale, diag, x, y, z, b, sx, sy, sz);
    // Starting from -1, the first step announces 0 %.
    float* const result =
        runSteps(nbIter, -1, d_array_in.as<float>(), d_array_out.as<float>(), [&](float* pout, float* pin) {
            if (!launch.empty) {
                QV_LAUNCH(solveSparseScale, launch.grid, launch.threads)
                (pout, pin, d_array_scale.as<float>(), d_array_heat.as<float>(), float(scale), float(diag),
                 float(diagNoScale), float(x), float(y), float(z), float(b), sx, sy, sz);
            }
        });
    QV_CUDA_PENDING_EXIT("calculate mult", 259, kUnit);

    qvlaunch::copySafe(out, result, datasize, cudaMemcpyDeviceToHost, 267, kUnit);
    d_array_in.releaseSafe(268);
    d_array_out.releaseSafe(269);
    d_array_heat.releaseSafe(270);
    d_array_scale.releaseSafe(271);
}

extern "C" void cudaSparseMult(float* out, const float* in, double diag, double x, double y, double z, double b, int sx,
                               int sy, int sz)
{
    size_t const datasize = begin(79, "cudaSparseMult()", sx, sy, sz);

    DeviceBuffer d_array_in(kUnit), d_array_out(kUnit);
    upload(d_array_in, in, datasize, 87);
    d_array_out.allocateSafe(datasize, 92);

    Launch const launch = launchShape(sx, sy, sz, 79);
    if (!launch.empty) {
        QV_LAUNCH(multSparse, launch.grid, launch.threads)
        (d_array_out.as<float>(), d_array_in.as<float>(), diag, x, y, z, b, sx, sy, sz);
    }
    QV_CUDA_PENDING_EXIT("calculate mult", 111, kUnit);

    qvlaunch::copySafe(out, d_array_out.as<float>(), datasize, cudaMemcpyDeviceToHost, 117, kUnit);
    d_array_in.releaseSafe(118);
    d_array_out.releaseSafe(119);
}
