// Single-precision GPU unit of the rectangular piston: its quadrature symbols
// and their upload, the field kernels and their launchers.
#include "FastNearfield/RectangularPistonCuda.h"

#include <cuda_runtime.h>

#include <cstdint>
#include <iostream>
#include <string>

#include "FastNearfield/PistonLaunch.h"
#include "FastNearfield/RectangularPistonField.cuh"
#include "FastNearfield/config.h"
#include "core/CudaCheck.h"
#include "core/CudaFunctions.h"
#include "core/ErrorHandler.h"
#include "core/Launch.h"
#include "core/LaunchDevice.cuh"
#include "qvcuda/portable.h"

// The half Gauss-Legendre rule of the kernels (zero until an upload).
__constant__ float global_RectangularPiston_float_x[256];
QV_DEVICE_SYMBOL(global_RectangularPiston_float_x);
__constant__ float global_RectangularPiston_float_w[256];
QV_DEVICE_SYMBOL(global_RectangularPiston_float_w);
__constant__ int global_RectangularPiston_float_N;
QV_DEVICE_SYMBOL(global_RectangularPiston_float_N);

namespace {

const char* const kUnit = "src/FastNearfield/RectangularPistonCuda";

using pistonlaunch::kShape;
using qvlaunch::DeviceBuffer;
using qvlaunch::LaunchTimer;
using qvlaunch::allocateInterleaved;
using qvlaunch::finishInterleaved;

// The twin launchers' labels and lines.
pistonlaunch::InterleavedSteps const kCalculate = {"pre do_calculate", "calculate", 862, 872, 0, 891, 899, 900};
pistonlaunch::InterleavedSteps const kCalculateGrid = {"pre do_calculate_grid", "calculate_grid", 911, 921, 946,
                                                       949, 951, 952};

}  // namespace

struct RectangularPistonRuleFloat {
    __device__ static float x(int i) { return global_RectangularPiston_float_x[i]; }
    __device__ static float w(int i) { return global_RectangularPiston_float_w[i]; }
    __device__ static int N() { return global_RectangularPiston_float_N; }
};

typedef RectangularPistonRuleFloat Rule;

// ---- kernels -----------------------------------------------------------------

__global__ void calculate(Complex* d_array, int sx, int sy, int sz, float dx, float dy, float dz, float a,
                          float b, float k)
{
    pistonScaledGrid<float, Rule>(d_array, sx, sy, sz, dx, dy, dz, a, b, k);
}

__global__ void calculate_grid(Complex* d_array, int sx, int sy, int sz, float transform00, float transform01,
                               float transform02, float transform03, float transform10, float transform11,
                               float transform12, float transform13, float transform20, float transform21,
                               float transform22, float transform23, float a, float b, float k)
{
    float const M[12] = {transform00, transform01, transform02, transform03, transform10, transform11,
                         transform12, transform13, transform20, transform21, transform22, transform23};
    pistonTransformedGrid<float, Rule>(d_array, sx, sy, sz, M, a, b, k);
}

__global__ void calculate_grid(float* d_arrayr, float* d_arrayi, int sx, int sy, int sz, float transform00,
                               float transform01, float transform02, float transform03, float transform10,
                               float transform11, float transform12, float transform13, float transform20,
                               float transform21, float transform22, float transform23, float a, float b,
                               float k)
{
    float const M[12] = {transform00, transform01, transform02, transform03, transform10, transform11,
                         transform12, transform13, transform20, transform21, transform22, transform23};
    pistonTransformedGridSplit<float, Rule>(d_arrayr, d_arrayi, sx, sy, sz, M, a, b, k);
}

__global__ void calculate_grid(Complex* d_array, int sx, int sy, int sz, float* transform, float a, float b,
                               float k)
{
    pistonTransformedGrid<float, Rule>(d_array, sx, sy, sz, transform, a, b, k);
}

__global__ void calculate_grid(float* d_arrayr, float* d_arrayi, int sx, int sy, int sz, float* transform,
                               float a, float b, float k)
{
    pistonTransformedGridSplit<float, Rule>(d_arrayr, d_arrayi, sx, sy, sz, transform, a, b, k);
}

__global__ void calculate_grid_structured(Complex* d_array, int sx, int sy, int sz, float* posx, float* posy,
                                          float* posz, float a, float b, float k)
{
    unsigned idx;
    int ix, iy, iz;
    if (!qvGridIndices(sx, sy, sz, idx, ix, iy, iz)) return;
    PistonValue<float> const v = calculate_FastNearfieldFlexible<float, Rule>(posx[ix], posy[iy], posz[iz], a, b, k);
    qvStoreInterleaved(d_array, idx, v.re, v.im);
}

__global__ void calculate_grid_unstructured(Complex* d_array, int nbPos, float* pos, float a, float b, float k)
{
    unsigned const idx = qvThreadIndex();
    if (idx >= unsigned(nbPos)) return;
    float const* p = pos + size_t(idx) * 3;
    PistonValue<float> const v = calculate_FastNearfieldFlexible<float, Rule>(p[0], p[1], p[2], a, b, k);
    qvStoreInterleaved(d_array, idx, v.re, v.im);
}

// ---- quadrature upload --------------------------------------------------------

extern "C" void setIntegratorWeightsSym(const char* name, float* data_x, float* data_w, int N)
{
    std::cout << "set weights float" << std::endl;
    QV_CUDA_PENDING("start setIntegratorWeightsSym", 100, kUnit);
    QV_CHECK_TEXT(unsigned(N) - 1u <= 511u, "N <= 512 && N>0", 103, kUnit);
    std::cout << data_x[0] << std::endl;
    size_t const datasize = size_t((N + 1) / 2) * sizeof(float);

    std::string const prefix = std::string("global_") + name;
    std::string buf = prefix + "_float_x";
    std::cout << "symbol: \"" << buf << "\"" << std::endl;
    QV_CUDA_CALL(qvcuda::memcpyToSymbolByName(buf.c_str(), data_x, datasize),
                 "cudaMemcpyToSymbol( buf, data_x, datasize )", 110, kUnit);
    buf = prefix + "_float_w";
    QV_CUDA_CALL(qvcuda::memcpyToSymbolByName(buf.c_str(), data_w, datasize),
                 "cudaMemcpyToSymbol( buf, data_w, datasize )", 114, kUnit);
    buf = prefix + "_float_N";
    QV_CUDA_CALL(qvcuda::memcpyToSymbolByName(buf.c_str(), &N, sizeof(int)),
                 "cudaMemcpyToSymbol( buf, (void*)&N, sizeof(int) )", 118, kUnit);
    QV_CUDA_PENDING("end setIntegratorWeightsSym", 134, kUnit);
}

// ---- launchers ----------------------------------------------------------------

namespace {

// " transform: " and the first five transform values, after the given prefix.
void printTransform(const char* prefix, const float* transform)
{
    std::cout << prefix << transform[0] << " " << transform[1] << " " << transform[2] << " " << transform[3]
              << " " << transform[4] << std::endl;
}

// The launch of the point-list kernel for n points: 128-thread blocks in
// rows of 64 (`grid`), started on a grid the device takes (`launch`, the
// same thread indices). Refused at `line` beyond the device's limits.
struct ListShape {
    dim3 grid, launch;
};

ListShape listShape(int64_t n, int line)
{
    int64_t const blocks = (n + kShape.threads - 1) / kShape.threads;
    dim3 const grid(unsigned((blocks + 63) / 64), 64, 1);
    return {grid, qvlaunch::linearLaunch(grid, kShape.block(), uint64_t(blocks), line, kUnit)};
}

}  // namespace

extern "C" void do_calculate(float* data, int sx, int sy, int sz, float dx, float dy, float dz, float l,
                             float s, float k)
{
    auto const launch = [&](Complex* d_array, dim3 grid, dim3 block) {
        QV_LAUNCH(calculate, grid, block)(d_array, sx, sy, sz, dx, dy, dz, s / 2, l / 2, k);
    };
    pistonlaunch::interleavedGrid<Complex>(data, sx, sy, sz, kCalculate, kUnit, launch);
}

extern "C" void do_calculate_grid(float* data, int sx, int sy, int sz, float transform00, float transform01,
                                  float transform02, float transform03, float transform10, float transform11,
                                  float transform12, float transform13, float transform20, float transform21,
                                  float transform22, float transform23, float l, float s, float k)
{
    auto const launch = [&](Complex* d_array, dim3 grid, dim3 block) {
        QV_LAUNCH(calculate_grid, grid, block)
        (d_array, sx, sy, sz, transform00, transform01, transform02, transform03, transform10, transform11,
         transform12, transform13, transform20, transform21, transform22, transform23, s / 2, l / 2, k);
    };
    pistonlaunch::interleavedGrid<Complex>(data, sx, sy, sz, kCalculateGrid, kUnit, launch);
}

extern "C" void RectangularPiston_func(float* data, int sx, int sy, int sz, float* transform, float l, float s,
                                       float k)
{
    QV_CUDA_PENDING("pre RectangularPiston_func", 975, kUnit);
    int64_t const n = kShape.points(sx, sy, sz, 975, kUnit);
    DeviceBuffer d_array(kUnit);
    size_t const datasize = allocateInterleaved<Complex>(d_array, n, 986);
    printTransform(" transform: ", transform);
    RectangularPiston_func_device(d_array.as<float>(), sx, sy, sz, transform, l, s, k);
    finishInterleaved(data, d_array, datasize, 992, 993);
}

extern "C" void RectangularPiston_func_device(float* d_array, int sx, int sy, int sz, float* transform,
                                              float l, float s, float k)
{
    QV_CUDA_PENDING("pre RectangularPison_func_device", 1086, kUnit);
    int64_t const n = kShape.points(sx, sy, sz, 1086, kUnit);
    printTransform(" _device transform: ", transform);
    DeviceBuffer d_transform(kUnit);
    qvlaunch::uploadTransform(d_transform, transform, 1092, 1093);
    LaunchTimer timer;
    if (n > 0) {
        QV_LAUNCH(calculate_grid, kShape.launchGrid(sx, sy, sz, 1086, kUnit), kShape.block())
        (reinterpret_cast<Complex*>(d_array), sx, sy, sz, d_transform.as<float>(), s / 2, l / 2, k);
    }
    timer.stop(1116, kUnit);
    QV_CUDA_PENDING("RectangularPiston_func_device", 1120, kUnit);
    d_transform.release("cudaFree(d_transform)", 1124);
}

extern "C" void RectangularPiston_func2(float* datar, float* datai, int sx, int sy, int sz, float* transform,
                                        float l, float s, float k)
{
    QV_CUDA_PENDING("pre do_calculate_grid", 1055, kUnit);
    int64_t const n = kShape.points(sx, sy, sz, 1055, kUnit);
    size_t const datasize = size_t(n) * sizeof(float);
    std::cout << "allocating " << datasize << " bytes" << std::endl;
    DeviceBuffer d_arrayr(kUnit), d_arrayi(kUnit);
    d_arrayr.allocate(datasize, "cudaMalloc((void**)&d_arrayr, datasize)", 1066);
    d_arrayi.allocate(datasize, "cudaMalloc((void**)&d_arrayi, datasize)", 1067);
    RectangularPiston_func2_device(d_arrayr.as<float>(), d_arrayi.as<float>(), sx, sy, sz, transform, l, s, k);
    qvlaunch::copy(&datar[0], d_arrayr.as<float>(), datasize, cudaMemcpyDeviceToHost,
                   "cudaMemcpy( &datar[0], d_arrayr, datasize, cudaMemcpyDeviceToHost )", 1071, kUnit);
    qvlaunch::copy(&datai[0], d_arrayi.as<float>(), datasize, cudaMemcpyDeviceToHost,
                   "cudaMemcpy( &datai[0], d_arrayi, datasize, cudaMemcpyDeviceToHost )", 1072, kUnit);
    d_arrayr.release("cudaFree(d_arrayr)", 1073);
    d_arrayi.release("cudaFree(d_arrayi)", 1074);
}

extern "C" void RectangularPiston_func2_device(float* d_arrayr, float* d_arrayi, int sx, int sy, int sz,
                                               float* transform, float l, float s, float k)
{
    QV_CUDA_PENDING("pre RectangularPiston_func2_device", 1133, kUnit);
    int64_t const n = kShape.points(sx, sy, sz, 1133, kUnit);
    DeviceBuffer d_transform(kUnit);
    qvlaunch::uploadTransform(d_transform, transform, 1137, 1138);
    LaunchTimer timer;
    if (n > 0) {
        QV_LAUNCH(calculate_grid, kShape.launchGrid(sx, sy, sz, 1133, kUnit), kShape.block())
        (d_arrayr, d_arrayi, sx, sy, sz, d_transform.as<float>(), s / 2, l / 2, k);
    }
    timer.stop(1162, kUnit);
    QV_CUDA_PENDING("RectangularPiston_func2_device", 1166, kUnit);
    d_transform.release("cudaFree(d_transform)", 1170);
}

extern "C" void RectangularPiston_func_structured(float* data, int sx, int sy, int sz, float* posx, float* posy,
                                                  float* posz, float l, float s, float k)
{
    QV_CUDA_PENDING("pre do_calculate_grid", 1212, kUnit);
    int64_t const n = kShape.points(sx, sy, sz, 1212, kUnit);
    size_t const datasize = size_t(n) * sizeof(float);
    std::cout << "allocating " << datasize << " bytes" << std::endl;
    DeviceBuffer d_arrayr(kUnit), d_posx(kUnit), d_posy(kUnit), d_posz(kUnit);
    d_arrayr.allocate(datasize * 2, "cudaMalloc((void**)&d_arrayr, datasize*2)", 1221);
    d_posx.allocate(size_t(sx) * sizeof(float), "cudaMalloc((void**)&d_posx, sx * sizeof(float))", 1226);
    d_posy.allocate(size_t(sy) * sizeof(float), "cudaMalloc((void**)&d_posy, sy * sizeof(float))", 1227);
    d_posz.allocate(size_t(sz) * sizeof(float), "cudaMalloc((void**)&d_posz, sz * sizeof(float))", 1228);
    qvlaunch::copy(d_posx.as<float>(), &posx[0], size_t(sx) * sizeof(float), cudaMemcpyHostToDevice,
                   "cudaMemcpy(&d_posx[0], &posx[0], sx*sizeof(float), cudaMemcpyHostToDevice)", 1229, kUnit);
    qvlaunch::copy(d_posy.as<float>(), &posy[0], size_t(sy) * sizeof(float), cudaMemcpyHostToDevice,
                   "cudaMemcpy(&d_posy[0], &posy[0], sy*sizeof(float), cudaMemcpyHostToDevice)", 1230, kUnit);
    qvlaunch::copy(d_posz.as<float>(), &posz[0], size_t(sz) * sizeof(float), cudaMemcpyHostToDevice,
                   "cudaMemcpy(&d_posz[0], &posz[0], sz*sizeof(float), cudaMemcpyHostToDevice)", 1231, kUnit);
    RectangularPiston_func_structured_device(d_arrayr.as<float>(), sx, sy, sz, d_posx.as<float>(),
                                             d_posy.as<float>(), d_posz.as<float>(), l, s, k);
    qvlaunch::copy(&data[0], d_arrayr.as<float>(), datasize * 2, cudaMemcpyDeviceToHost,
                   "cudaMemcpy( &data[0], d_arrayr, datasize*2, cudaMemcpyDeviceToHost )", 1235, kUnit);
    d_posz.release("cudaFree(d_posz)", 1236);
    d_posy.release("cudaFree(d_posy)", 1237);
    d_posx.release("cudaFree(d_posx)", 1238);
    d_arrayr.release("cudaFree(d_arrayr)", 1239);
}

extern "C" void RectangularPiston_func_structured_device(float* d_array, int sx, int sy, int sz, float* posx,
                                                         float* posy, float* posz, float l, float s, float k)
{
    QV_CUDA_PENDING("pre RectangularPison_func_device", 1248, kUnit);
    int64_t const n = kShape.points(sx, sy, sz, 1248, kUnit);
    LaunchTimer timer;
    if (n > 0) {
        QV_LAUNCH(calculate_grid_structured, kShape.launchGrid(sx, sy, sz, 1248, kUnit), kShape.block())
        (reinterpret_cast<Complex*>(d_array), sx, sy, sz, posx, posy, posz, s / 2, l / 2, k);
    }
    timer.stop(1271, kUnit);
    QV_CUDA_PENDING("RectangularPiston_func_device", 1275, kUnit);
}

extern "C" void RectangularPiston_func_unstructured(float* data, int nbPositions, float* pos, float l, float s,
                                                    float k)
{
    QV_CUDA_PENDING("pre do_calculate_grid", 1182, kUnit);
    int64_t const n = qvlaunch::listPoints(nbPositions, 1182, kUnit);
    (void)listShape(n, 1182);
    size_t const datasize = size_t(n) * sizeof(float);
    std::cout << "allocating " << datasize << " bytes" << std::endl;
    DeviceBuffer d_arrayr(kUnit), d_pos(kUnit);
    d_arrayr.allocate(datasize * 2, "cudaMalloc((void**)&d_arrayr, datasize*2)", 1191);
    d_pos.allocate(size_t(n) * 3 * sizeof(float), "cudaMalloc((void**)&d_pos, nbPositions*3*sizeof(float))",
                   1194);
    qvlaunch::copy(d_pos.as<float>(), &pos[0], size_t(n) * 3 * sizeof(float), cudaMemcpyHostToDevice,
                   "cudaMemcpy(&d_pos[0], &pos[0], nbPositions*3*sizeof(float), cudaMemcpyHostToDevice)",
                   1195, kUnit);
    RectangularPiston_func_unstructured_device(d_arrayr.as<float>(), nbPositions, d_pos.as<float>(), l, s, k);
    qvlaunch::copy(&data[0], d_arrayr.as<float>(), datasize * 2, cudaMemcpyDeviceToHost,
                   "cudaMemcpy( &data[0], d_arrayr, datasize*2, cudaMemcpyDeviceToHost )", 1200, kUnit);
    d_pos.release("cudaFree(d_pos)", 1201);
    d_arrayr.release("cudaFree(d_arrayr)", 1202);
}

extern "C" void RectangularPiston_func_unstructured_device(float* d_array, int nbPos, float* d_pos, float l,
                                                           float s, float k)
{
    QV_CUDA_PENDING("pre RectangularPison_func_device", 1285, kUnit);
    int64_t const n = qvlaunch::listPoints(nbPos, 1285, kUnit);
    ListShape const shape = listShape(n, 1285);
    dim3 const grid = shape.grid;
    std::cout << "nbPos" << nbPos << std::endl;
    std::cout << "grid: " << grid.x << " " << grid.y << " " << grid.z << std::endl;
    std::cout << grid.x * grid.y * kShape.threads << std::endl;
    LaunchTimer timer;
    if (n > 0) {
        QV_LAUNCH(calculate_grid_unstructured, shape.launch, kShape.block())
        (reinterpret_cast<Complex*>(d_array), nbPos, d_pos, s / 2, l / 2, k);
    }
    timer.stop(1318, kUnit);
    QV_CUDA_PENDING("RectangularPiston_func_device", 1322, kUnit);
}

int64_t RectangularPiston_gridPoints(int sx, int sy, int sz, bool split)
{
    return kShape.points(sx, sy, sz, split ? 1055 : 975, kUnit);
}
