// Double-precision GPU unit of the rectangular piston: its quadrature symbols
// and their upload, the field kernels and their launchers.
#include "FastNearfield/RectangularPistonCuda.dp.h"

#include <cuda_runtime.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>

#include "FastNearfield/PistonLaunch.h"
#include "FastNearfield/RectangularPistonField.cuh"
#include "FastNearfield/config.h"
#include "core/CudaCheck.h"
#include "core/CudaFunctions.h"
#include "core/ErrorHandler.h"
#include "core/Launch.h"
#include "qvcuda/portable.h"

// The half Gauss-Legendre rule of the kernels (zero until an upload).
__constant__ double global_dpRectangularPiston_double_x[256];
QV_DEVICE_SYMBOL(global_dpRectangularPiston_double_x);
__constant__ double global_dpRectangularPiston_double_w[256];
QV_DEVICE_SYMBOL(global_dpRectangularPiston_double_w);
__constant__ int global_dpRectangularPiston_double_N;
QV_DEVICE_SYMBOL(global_dpRectangularPiston_double_N);

namespace {

const char* const kUnit = "src/FastNearfield/RectangularPistonCuda.dp";

using pistonlaunch::kShape;
using qvlaunch::DeviceBuffer;
using qvlaunch::LaunchTimer;
using qvlaunch::finishInterleaved;

// The twin launchers' labels and lines.
pistonlaunch::InterleavedSteps const kCalculate = {"pre do_calculate", "calculate", 819, 829, 0, 848, 856, 857};
pistonlaunch::InterleavedSteps const kCalculateGrid = {"pre do_calculate_grid", "calculate_grid", 868, 878, 903,
                                                       906, 908, 909};

}  // namespace

struct RectangularPistonRuleDouble {
    __device__ static double x(int i) { return global_dpRectangularPiston_double_x[i]; }
    __device__ static double w(int i) { return global_dpRectangularPiston_double_w[i]; }
    __device__ static int N() { return global_dpRectangularPiston_double_N; }
};

typedef RectangularPistonRuleDouble Rule;

// ---- kernels -----------------------------------------------------------------

__global__ void calculate(Complexd* d_array, int sx, int sy, int sz, double dx, double dy, double dz, double a,
                          double b, double k)
{
    pistonScaledGrid<double, Rule>(d_array, sx, sy, sz, dx, dy, dz, a, b, k);
}

__global__ void calculate_grid(Complexd* d_array, int sx, int sy, int sz, double transform00, double transform01,
                               double transform02, double transform03, double transform10, double transform11,
                               double transform12, double transform13, double transform20, double transform21,
                               double transform22, double transform23, double a, double b, double k)
{
    double const M[12] = {transform00, transform01, transform02, transform03, transform10, transform11,
                          transform12, transform13, transform20, transform21, transform22, transform23};
    pistonTransformedGrid<double, Rule>(d_array, sx, sy, sz, M, a, b, k);
}

__global__ void calculate_grid(double* d_arrayr, double* d_arrayi, int sx, int sy, int sz, double transform00,
                               double transform01, double transform02, double transform03, double transform10,
                               double transform11, double transform12, double transform13, double transform20,
                               double transform21, double transform22, double transform23, double a, double b,
                               double k)
{
    double const M[12] = {transform00, transform01, transform02, transform03, transform10, transform11,
                          transform12, transform13, transform20, transform21, transform22, transform23};
    pistonTransformedGridSplit<double, Rule>(d_arrayr, d_arrayi, sx, sy, sz, M, a, b, k);
}

__global__ void calculate_grid(Complexd* d_array, int sx, int sy, int sz, double* transform, double a, double b,
                               double k)
{
    pistonTransformedGrid<double, Rule>(d_array, sx, sy, sz, transform, a, b, k);
}

__global__ void calculate_grid(double* d_arrayr, double* d_arrayi, int sx, int sy, int sz, double* transform,
                               double a, double b, double k)
{
    pistonTransformedGridSplit<double, Rule>(d_arrayr, d_arrayi, sx, sy, sz, transform, a, b, k);
}

// ---- quadrature upload --------------------------------------------------------

extern "C" void setIntegratorWeightsSym_d(const char* name, double* data_x, double* data_w, int N)
{
    std::cout << "set weights double" << std::endl;
    QV_CUDA_PENDING("start setIntegratorWeightsSym", 110, kUnit);
    QV_CHECK_TEXT(unsigned(N) - 1u <= 511u, "N <= 512 && N>0", 112, kUnit);
    std::cout << data_x[0] << std::endl;
    size_t const datasize = size_t((N + 1) / 2) * sizeof(double);

    std::string const prefix = std::string("global_dp") + name;
    std::string buf = prefix + "_double_x";
    cudaError_t const err = qvcuda::memcpyToSymbolByName(buf.c_str(), data_x, datasize);
    if (err == cudaErrorInvalidSymbol) {
        // This build of the model has no double-precision symbols.
        std::fputs("Support for double not found\n", stderr);
        std::fflush(stderr);
        (void)cudaGetLastError();
        return;
    }
    QV_CUDA_CALL(err, "err", 128, kUnit);
    buf = prefix + "_double_w";
    QV_CUDA_CALL(qvcuda::memcpyToSymbolByName(buf.c_str(), data_w, datasize),
                 "cudaMemcpyToSymbol( buf, data_w, datasize )", 133, kUnit);
    buf = prefix + "_double_N";
    QV_CUDA_CALL(qvcuda::memcpyToSymbolByName(buf.c_str(), &N, sizeof(int)),
                 "cudaMemcpyToSymbol( buf, (void*)&N, sizeof(int) )", 137, kUnit);
    QV_CUDA_PENDING("end setIntegratorWeightsSym", 153, kUnit);
}

// ---- launchers ----------------------------------------------------------------

extern "C" void do_calculate_d(double* data, int sx, int sy, int sz, double dx, double dy, double dz, double l,
                               double s, double k)
{
    auto const launch = [&](Complexd* d_array, dim3 grid, dim3 block) {
        QV_LAUNCH(calculate, grid, block)(d_array, sx, sy, sz, dx, dy, dz, s / 2, l / 2, k);
    };
    pistonlaunch::interleavedGrid<Complexd>(data, sx, sy, sz, kCalculate, kUnit, launch);
}

extern "C" void do_calculate_grid_d(double* data, int sx, int sy, int sz, double transform00,
                                    double transform01, double transform02, double transform03,
                                    double transform10, double transform11, double transform12,
                                    double transform13, double transform20, double transform21,
                                    double transform22, double transform23, double l, double s, double k)
{
    auto const launch = [&](Complexd* d_array, dim3 grid, dim3 block) {
        QV_LAUNCH(calculate_grid, grid, block)
        (d_array, sx, sy, sz, transform00, transform01, transform02, transform03, transform10, transform11,
         transform12, transform13, transform20, transform21, transform22, transform23, s / 2, l / 2, k);
    };
    pistonlaunch::interleavedGrid<Complexd>(data, sx, sy, sz, kCalculateGrid, kUnit, launch);
}

extern "C" void RectangularPiston_func_d(double* data, int sx, int sy, int sz, double* transform, double l,
                                         double s, double k)
{
    QV_CUDA_PENDING("pre do_calculate_grid", 918, kUnit);
    int64_t const n = kShape.points(sx, sy, sz, 918, kUnit);
    DeviceBuffer d_array(kUnit), d_transform(kUnit);
    size_t const datasize = qvlaunch::allocateInterleaved<Complexd>(d_array, n, 929);
    qvlaunch::uploadTransform(d_transform, transform, 930, 931);
    LaunchTimer timer;
    if (n > 0) {
        QV_LAUNCH(calculate_grid, kShape.launchGrid(sx, sy, sz, 918, kUnit), kShape.block())
        (d_array.as<Complexd>(), sx, sy, sz, d_transform.as<double>(), s / 2, l / 2, k);
    }
    timer.stop(954, kUnit);
    QV_CUDA_PENDING("calculate_grid", 958, kUnit);
    finishInterleaved(data, d_array, datasize, 962, 963);
    d_transform.release("cudaFree(d_transform)", 964);
}

extern "C" void RectangularPiston_func2_d(double* datar, double* datai, int sx, int sy, int sz,
                                          double* transform, double l, double s, double k)
{
    QV_CUDA_PENDING("pre do_calculate_grid", 973, kUnit);
    int64_t const n = kShape.points(sx, sy, sz, 973, kUnit);
    size_t const datasize = size_t(n) * sizeof(double);
    DeviceBuffer d_arrayr(kUnit), d_arrayi(kUnit), d_transform(kUnit);
    d_arrayr.allocate(datasize, "cudaMalloc((void**)&d_arrayr, datasize)", 984);
    d_arrayi.allocate(datasize, "cudaMalloc((void**)&d_arrayi, datasize)", 985);
    qvlaunch::uploadTransform(d_transform, transform, 986, 987);
    LaunchTimer timer;
    if (n > 0) {
        QV_LAUNCH(calculate_grid, kShape.launchGrid(sx, sy, sz, 973, kUnit), kShape.block())
        (d_arrayr.as<double>(), d_arrayi.as<double>(), sx, sy, sz, d_transform.as<double>(), s / 2, l / 2, k);
    }
    timer.stop(1011, kUnit);
    QV_CUDA_PENDING("calculate_grid", 1015, kUnit);
    qvlaunch::copy(&datar[0], d_arrayr.as<double>(), datasize, cudaMemcpyDeviceToHost,
                   "cudaMemcpy( &datar[0], d_arrayr, datasize, cudaMemcpyDeviceToHost )", 1019, kUnit);
    qvlaunch::copy(&datai[0], d_arrayi.as<double>(), datasize, cudaMemcpyDeviceToHost,
                   "cudaMemcpy( &datai[0], d_arrayi, datasize, cudaMemcpyDeviceToHost )", 1020, kUnit);
    d_arrayr.release("cudaFree(d_arrayr)", 1021);
    d_arrayi.release("cudaFree(d_arrayi)", 1022);
    d_transform.release("cudaFree(d_transform)", 1023);
}

int64_t RectangularPiston_gridPoints_d(int sx, int sy, int sz, bool split)
{
    return kShape.points(sx, sy, sz, split ? 973 : 918, kUnit);
}
