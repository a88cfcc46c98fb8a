// A module that carries its own kernel and constant symbol, as a plug-in does.
#include <cuda_runtime.h>

__constant__ float qvtest_scale[1];
QV_DEVICE_SYMBOL(qvtest_scale);

__global__ void scaleByConstant(float* v, int n)
{
    __shared__ float tile[512];
    int const i = blockIdx.x * blockDim.x + threadIdx.x;
    tile[threadIdx.x] = i < n ? v[i] : 0.0f;
    __syncthreads();
    // Each thread reads its neighbour's element: wrong unless the indices and
    // the shared tile are this module's own.
    unsigned const j = (threadIdx.x + 1) % blockDim.x;
    float const other = tile[j];
    __syncthreads();
    if (i < n) v[i] = other * qvtest_scale[0];
}

// Uploads the scale by name and runs the kernel on n floats of host data in
// blocks of `threads` (at most 512).
extern "C" __attribute__((visibility("default"))) int qvtestModuleRunBlocks(float scale, float* host, int n,
                                                                            int threads)
{
    if (qvcuda::memcpyToSymbolByName("qvtest_scale", &scale, sizeof scale) != cudaSuccess) return 1;
    float* d = nullptr;
    if (cudaMalloc(&d, n * sizeof(float)) != cudaSuccess) return 2;
    cudaMemcpy(d, host, n * sizeof(float), cudaMemcpyHostToDevice);
    QV_LAUNCH(scaleByConstant, (n + threads - 1) / threads, threads)(d, n);
    if (cudaGetLastError() != cudaSuccess) return 3;
    cudaMemcpy(host, d, n * sizeof(float), cudaMemcpyDeviceToHost);
    cudaFree(d);
    return 0;
}

// The same in blocks of 64.
extern "C" __attribute__((visibility("default"))) int qvtestModuleRun(float scale, float* host, int n)
{
    return qvtestModuleRunBlocks(scale, host, n, 64);
}
