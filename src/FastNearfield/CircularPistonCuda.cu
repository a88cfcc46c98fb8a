// Single-precision GPU unit of the circular piston: its quadrature symbols,
// the field kernels and their launchers.
#include "FastNearfield/CircularPistonCuda.h"

#include <cuda_runtime.h>

#include "FastNearfield/CircularPistonField.cuh"
#include "core/CudaFunctions.h"
#include "qvcuda/portable.h"

// The half Gauss-Legendre rule of the kernels (zero until an upload).
__constant__ float global_CircularPiston_float_x[256];
QV_DEVICE_SYMBOL(global_CircularPiston_float_x);
__constant__ float global_CircularPiston_float_w[256];
QV_DEVICE_SYMBOL(global_CircularPiston_float_w);
__constant__ int global_CircularPiston_float_N;
QV_DEVICE_SYMBOL(global_CircularPiston_float_N);

struct CircularPistonRuleFloat {
    __device__ static float x(int i) { return global_CircularPiston_float_x[i]; }
    __device__ static float w(int i) { return global_CircularPiston_float_w[i]; }
    __device__ static int N() { return global_CircularPiston_float_N; }
};

// Single precision with the device's default forms.
struct CircularPistonMathFloat {
    __device__ static float sqrt(float v) { return sqrtf(v); }
    __device__ static void sincos(float v, float* s, float* c) { sincosf(v, s, c); }
    __device__ static float cos(float v) { return cosf(v); }
    __device__ static float div(float n, float d) { return n / d; }
#if !defined(__CUDACC__)
    static void integrand(const float* psi, int n, float r, float a, float p, float q, float zsqr, float k, float e2re,
                          float e2im, float* re, float* im)
    {
        qvhostmath::discIntegrand(psi, n, r, a, p, q, zsqr, k, e2re, e2im, re, im);
    }
#endif
};

__global__ void CircularPiston_H4(float* d_arrayr, float* d_arrayi, int sx, int sy, int sz, float* transform, float a,
                                  float k)
{
    circularPistonSplit<float, CircularPistonRuleFloat, CircularPistonMathFloat>(d_arrayr, d_arrayi, sx, sy, sz,
                                                                                 transform, a, k);
}

__global__ void CircularPiston_H4_interleaved(Complex* d_array, int sx, int sy, int sz, float* transform, float a,
                                              float k)
{
    circularPistonInterleaved<float, CircularPistonRuleFloat, CircularPistonMathFloat>(d_array, sx, sy, sz, transform,
                                                                                       a, k);
}

namespace {

struct Unit {
    typedef float Real;
    typedef Complex Cplx;
    static constexpr const char* file = "src/FastNearfield/CircularPistonCuda";
    static constexpr const char* transformMalloc = "cudaMalloc((void**)&d_trans, 16*sizeof(float))";
    static constexpr const char* transformCopy =
        "cudaMemcpy( &d_trans[0], transform, 16*sizeof(float), cudaMemcpyHostToDevice)";

    static void launchSplit(dim3 grid, dim3 threads, float* d_arrayr, float* d_arrayi, int sx, int sy, int sz,
                            float* d_trans, float a, float k)
    {
        QV_LAUNCH(CircularPiston_H4, grid, threads)(d_arrayr, d_arrayi, sx, sy, sz, d_trans, a, k);
    }
    static void launchInterleaved(dim3 grid, dim3 threads, Complex* d_array, int sx, int sy, int sz, float* d_trans,
                                  float a, float k)
    {
        QV_LAUNCH(CircularPiston_H4_interleaved, grid, threads)(d_array, sx, sy, sz, d_trans, a, k);
    }
};

}  // namespace

extern "C" void do_H4(float* datar, float* datai, float* transform, int sx, int sy, int sz, float a, float k)
{
    circularlaunch::split<Unit>(datar, datai, transform, sx, sy, sz, a, k);
}

extern "C" void do_H4_interleaved(float* data, float* transform, int sx, int sy, int sz, float a, float k)
{
    circularlaunch::interleaved<Unit>(data, transform, sx, sy, sz, a, k);
}

extern "C" void do_H4_device(float* d_arrayr, float* d_arrayi, float* transform, int sx, int sy, int sz, float a,
                             float k)
{
    circularlaunch::splitDevice<Unit>(d_arrayr, d_arrayi, transform, sx, sy, sz, a, k);
}

extern "C" void do_H4_interleaved_device(float* d_array, float* transform, int sx, int sy, int sz, float a, float k)
{
    circularlaunch::interleavedDevice<Unit>(d_array, transform, sx, sy, sz, a, k);
}

int64_t CircularPiston_gridPoints(int sx, int sy, int sz, bool split)
{
    return circularlaunch::kShape.points(sx, sy, sz, split ? 135 : 168, Unit::file);
}
