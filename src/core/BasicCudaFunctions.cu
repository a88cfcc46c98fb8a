#include "core/BasicCudaFunctions.h"

#include <cuda_runtime.h>

#include "core/CudaCheck.h"
#include "core/CudaFunctions.h"
#include "core/Launch.h"
#include "core/LaunchDevice.cuh"

__global__ void sincosf_kernel(float* arg, float* sin, float* cos, int N)
{
    unsigned const i = qvThreadIndex();
    if (i >= unsigned(N)) return;
    __sincosf(arg[i], &sin[i], &cos[i]);
}

__global__ void sincos_kernel(float* arg, float* sin, float* cos, int N)
{
    unsigned const i = qvThreadIndex();
    if (i >= unsigned(N)) return;
    sincosf(arg[i], &sin[i], &cos[i]);
}

__global__ void sqrtf_kernel(float* result, float* arg, int N)
{
    unsigned const i = qvThreadIndex();
    if (i >= unsigned(N)) return;
    result[i] = sqrtf(arg[i]);
}

__global__ void fsqrt_rn_kernel(float* result, float* arg, int N)
{
    unsigned const i = qvThreadIndex();
    if (i >= unsigned(N)) return;
    result[i] = __fsqrt_rn(arg[i]);
}

namespace {
// One element per thread, 512 threads per block. N <= 0 launches nothing.
const int threads = 512;
}  // namespace

// The grid is sized in integer arithmetic so that every element is covered:
// ceil(N/512) blocks along x, or the same thread indices over x and y where x
// would pass the device's limit.
dim3 cuda_probeGrid(int N, int line)
{
    return qvlaunch::linearLaunch(dim3(unsigned(iDivUp(N, threads)), 1, 1), dim3(threads, 1, 1),
                                  uint64_t(iDivUp(N, threads)), line, "src/core/BasicCudaFunctions");
}

extern "C" void cuda_sincosf(float* marg, float* sincos, int N)
{
    if (N <= 0) return;
    QV_LAUNCH(sincosf_kernel, cuda_probeGrid(N, 47), dim3(threads, 1, 1))
    (marg, sincos, sincos + N, N);
    QV_CUDA_PENDING("sincosf_kernel", 47, "src/core/BasicCudaFunctions");
}

extern "C" void cuda_sincos(float* arg, float* sincos, int N)
{
    if (N <= 0) return;
    QV_LAUNCH(sincos_kernel, cuda_probeGrid(N, 55), dim3(threads, 1, 1))
    (arg, sincos, sincos + N, N);
    QV_CUDA_PENDING("sincos_kernel", 55, "src/core/BasicCudaFunctions");
}

extern "C" void cuda_sqrtf(float* arg, float* out, int N)
{
    if (N <= 0) return;
    QV_LAUNCH(sqrtf_kernel, cuda_probeGrid(N, 62), dim3(threads, 1, 1))(out, arg, N);
    QV_CUDA_PENDING("sqrtf_kernel", 62, "src/core/BasicCudaFunctions");
}

extern "C" void cuda_fsqrt_rn(float* arg, float* out, int N)
{
    if (N <= 0) return;
    QV_LAUNCH(fsqrt_rn_kernel, cuda_probeGrid(N, 69), dim3(threads, 1, 1))(out, arg, N);
    QV_CUDA_PENDING("fsqrt_rn_kernel", 69, "src/core/BasicCudaFunctions");
}
