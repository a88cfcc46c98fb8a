// Double-precision GPU unit of the circular piston: its quadrature symbols,
// the field kernels and their launchers.
#include "FastNearfield/CircularPistonCuda.dp.h"

#include <cuda_runtime.h>

#include "FastNearfield/CircularPistonField.cuh"
#include "core/CudaFunctions.h"
#include "qvcuda/portable.h"

// The half Gauss-Legendre rule of the kernels (zero until an upload).
__constant__ double global_dpCircularPiston_double_x[256];
QV_DEVICE_SYMBOL(global_dpCircularPiston_double_x);
__constant__ double global_dpCircularPiston_double_w[256];
QV_DEVICE_SYMBOL(global_dpCircularPiston_double_w);
__constant__ int global_dpCircularPiston_double_N;
QV_DEVICE_SYMBOL(global_dpCircularPiston_double_N);

struct CircularPistonRuleDouble {
    __device__ static double x(int i) { return global_dpCircularPiston_double_x[i]; }
    __device__ static double w(int i) { return global_dpCircularPiston_double_w[i]; }
    __device__ static int N() { return global_dpCircularPiston_double_N; }
};

// Double precision throughout: the device's double square root, sine-cosine,
// cosine and quotient (so the rim's select compares at double precision).
struct CircularPistonMathDouble {
    __device__ static double sqrt(double v) { return ::sqrt(v); }
    __device__ static void sincos(double v, double* s, double* c) { ::sincos(v, s, c); }
    __device__ static double cos(double v) { return ::cos(v); }
    __device__ static double div(double n, double d) { return n / d; }
#if !defined(__CUDACC__)
    static void integrand(const double* psi, int n, double r, double a, double p, double q, double zsqr, double k,
                          double e2re, double e2im, double* re, double* im)
    {
        qvhostmath::discIntegrand(psi, n, r, a, p, q, zsqr, k, e2re, e2im, re, im);
    }
#endif
};

__global__ void CircularPiston_H4(double* d_arrayr, double* d_arrayi, int sx, int sy, int sz, double* transform,
                                  double a, double k)
{
    circularPistonSplit<double, CircularPistonRuleDouble, CircularPistonMathDouble>(d_arrayr, d_arrayi, sx, sy, sz,
                                                                                    transform, a, k);
}

__global__ void CircularPiston_H4_interleaved(Complexd* d_array, int sx, int sy, int sz, double* transform, double a,
                                              double k)
{
    circularPistonInterleaved<double, CircularPistonRuleDouble, CircularPistonMathDouble>(d_array, sx, sy, sz,
                                                                                          transform, a, k);
}

namespace {

struct Unit {
    typedef double Real;
    typedef Complexd Cplx;
    static constexpr const char* file = "src/FastNearfield/CircularPistonCuda.dp";
    static constexpr const char* transformMalloc = "cudaMalloc((void**)&d_trans, 16*sizeof(double))";
    static constexpr const char* transformCopy =
        "cudaMemcpy( &d_trans[0], transform, 16*sizeof(double), cudaMemcpyHostToDevice)";

    static void launchSplit(dim3 grid, dim3 threads, double* d_arrayr, double* d_arrayi, int sx, int sy, int sz,
                            double* d_trans, double a, double k)
    {
        QV_LAUNCH(CircularPiston_H4, grid, threads)(d_arrayr, d_arrayi, sx, sy, sz, d_trans, a, k);
    }
    static void launchInterleaved(dim3 grid, dim3 threads, Complexd* d_array, int sx, int sy, int sz, double* d_trans,
                                  double a, double k)
    {
        QV_LAUNCH(CircularPiston_H4_interleaved, grid, threads)(d_array, sx, sy, sz, d_trans, a, k);
    }
};

}  // namespace

extern "C" void do_H4_d(double* datar, double* datai, double* transform, int sx, int sy, int sz, double a, double k)
{
    circularlaunch::split<Unit>(datar, datai, transform, sx, sy, sz, a, k);
}

extern "C" void do_H4_interleaved_d(double* data, double* transform, int sx, int sy, int sz, double a, double k)
{
    circularlaunch::interleaved<Unit>(data, transform, sx, sy, sz, a, k);
}

int64_t CircularPiston_gridPoints_d(int sx, int sy, int sz, bool split)
{
    return circularlaunch::kShape.points(sx, sy, sz, split ? 135 : 168, Unit::file);
}
