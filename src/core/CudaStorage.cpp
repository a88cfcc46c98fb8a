/*
 * Moves raw byte buffers between host and device for the storage adapters. A failing CUDA call
 * goes to the installed error handler, which reports this unit and a fixed line.
 */
#include "CudaStorage.h"

#include <cuda_runtime.h>

#include "CudaCheck.h"
#include "ErrorHandler.h"

namespace {
const char* const kUnit = "src/core/CudaStorage";
}

void CudaStorage::DataHelper::toGPU(void*& d_data, void* data, size_t size)
{
    // Allocation happens only for a null pointer; an existing buffer is reused as is, so size must
    // fit within it.
    if (d_data == nullptr) allocateGPU(&d_data, size);
    QV_CUDA_CALL(cudaMemcpy(d_data, data, size, cudaMemcpyHostToDevice),
                 "cudaMemcpy(d_data, data, size, cudaMemcpyHostToDevice)", 12, kUnit);
}

void CudaStorage::DataHelper::toCPU(void* d_data, void* data, size_t size)
{
    QV_CHECK(d_data, 18, kUnit);
    QV_CUDA_CALL(cudaMemcpy(data, d_data, size, cudaMemcpyDeviceToHost),
                 "cudaMemcpy(data, d_data, size, cudaMemcpyDeviceToHost)", 19, kUnit);
}

void CudaStorage::DataHelper::freeGPU(void*& d_data)
{
    if (d_data == nullptr) return;
    cudaFree(d_data);
    d_data = nullptr;
}

void CudaStorage::DataHelper::allocateGPU(void** d_arrayr, size_t size)
{
    QV_CUDA_CALL(cudaMalloc(d_arrayr, size), "cudaMalloc(d_arrayr, size)", 33, kUnit);
}
