// A module whose constant symbols ask for more than a GPU's 64 KiB: the first
// two fill it exactly, the third does not fit.
#include <cuda_runtime.h>

__constant__ float qvtest_first_half[8192];
QV_DEVICE_SYMBOL(qvtest_first_half);
__constant__ float qvtest_second_half[8192];
QV_DEVICE_SYMBOL(qvtest_second_half);
__constant__ float qvtest_beyond[1];
QV_DEVICE_SYMBOL(qvtest_beyond);

__global__ void readBeyond(float* out) { out[0] = qvtest_beyond[0]; }

// Uploads `value` to the named symbol and runs a kernel that reads the last
// one back into *result; returns the first failing error.
extern "C" __attribute__((visibility("default"))) cudaError_t qvtestUpload(const char* name, float value,
                                                                          float* result)
{
    cudaError_t e = qvcuda::memcpyToSymbolByName(name, &value, sizeof value);
    if (e != cudaSuccess) return e;
    float* d = nullptr;
    if ((e = cudaMalloc(&d, sizeof(float))) != cudaSuccess) return e;
    QV_LAUNCH(readBeyond, 1, 1)(d);
    e = cudaGetLastError();
    if (e == cudaSuccess) e = cudaMemcpy(result, d, sizeof(float), cudaMemcpyDeviceToHost);
    cudaFree(d);
    return e;
}
