#include "core/cuda_init.h"

#include <cuda_runtime.h>

#include "core/CudaCheck.h"
#include "qvcuda/portable.h"

__global__ void cuda_init_kernel() {}

extern "C" void cuda_init()
{
    cudaGetLastError();
    QV_CUDA_PENDING("pre cuda_init()", 14, "src/core/cuda_init");
    QV_LAUNCH(cuda_init_kernel, dim3(1, 1, 1), dim3(1, 1, 1))();
    QV_CUDA_PENDING("post cuda_init()", 16, "src/core/cuda_init");
}

extern "C" void cuda_sync() { cudaThreadSynchronize(); }
