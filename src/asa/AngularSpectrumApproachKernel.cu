// GPU unit of the transfer-function planes: one thread per wave-vector of the
// plane. Single precision on the device.

#include "asa/AngularSpectrumApproachKernel.h"

#include <cuda_runtime.h>

#include "core/CudaCheck.h"
#include "core/CudaFunctions.h"
#include "core/Launch.h"
#include "qvcuda/portable.h"

namespace {

char const* const unit = "src/asa/AngularSpectrumApproachKernel";

}  // namespace

// The value of the plane at (x, y): zero outside the restriction kr2 < kc^2,
// where kc shrinks with the distance dz for a plane of extent L.
__device__ inline void restrictedHuValue(float* H, int dimx, int dimy, float dx, float dy, float dz, float k,
                                         bool shifted)
{
    int const x = blockIdx.x * blockDim.x + threadIdx.x;
    int const y = blockIdx.y * blockDim.y + threadIdx.y;
    if (x >= dimx || y >= dimy) return;

    float const L = fmaxf(dx * dimx, dy * dimy);
    float const kc = k * sqrtf(0.5f * L * L / (0.5f * L * L + dz * dz));
    size_t const index = shifted ? size_t((y + dimy / 2) % dimy) * dimx + (x + dimx / 2) % dimx : size_t(y) * dimx + x;

    // Each axis has its own spacing 2 pi / (its extent).
    float const dkx = 6.2831855f / (dx * dimx);
    float const dky = 6.2831855f / (dy * dimy);
    float const kx = dkx * float(x + 1 - dimx / 2);
    float const ky = dky * float(y + 1 - dimy / 2);
    float const kr2 = kx * kx + ky * ky;
    float re = 0.0f, im = 0.0f;
    if (kr2 < kc * kc) {
        float const kz = sqrtf(k * k - kr2);
        float s, c;
        sincosf(kz * dz, &s, &c);
        re = s / kz;
        im = -c / kz;
    }
    H[2 * index] = re;
    H[2 * index + 1] = im;
}

__global__ void initHp(float* H, int dimx, int dimy, float dx, float dy, float dz, float k, bool shifted)
{
    restrictedHuValue(H, dimx, dimy, dx, dy, dz, k, shifted);
}

__global__ void initHu(float* H, int dimx, int dimy, float dx, float dy, float dz, float k, bool shifted)
{
    restrictedHuValue(H, dimx, dimy, dx, dy, dz, k, shifted);
}

namespace {

// The source lines of one launcher's checks.
struct Lines {
    const char* label;
    int alloc, pending, copy, free;
};

// Allocation, pending-error check and copy end the program (exit status 1;
// in a plug-in the handler). The plane is cleared first, and a launch the
// device rejects goes to the handler, so the caller never receives a plane
// that no kernel wrote.
template <typename Launch>
void computePlane(float* H, int dimx, int dimy, Lines const& lines, Launch launch)
{
    size_t const bytes = size_t(dimx > 0 ? dimx : 0) * size_t(dimy > 0 ? dimy : 0) * 2 * sizeof(float);
    dim3 const block(16, 16, 1);
    dim3 const grid = qvlaunch::fixedLaunch(dim3(unsigned(iDivUp(dimx, 16)), unsigned(iDivUp(dimy, 16)), 1), block,
                                            lines.alloc, unit);
    float* d_H = nullptr;
    QV_CUDA_SAFE_CALL(cudaMalloc((void**)&d_H, bytes), lines.alloc, unit);
    // Freed without a check when a failure leaves the call (in a plug-in).
    struct Release {
        float*& p;
        ~Release()
        {
            if (p) (void)cudaFree(p);
        }
    } release{d_H};
    QV_CUDA_PENDING_EXIT(lines.label, lines.pending, unit);
    QV_CUDA_SAFE_CALL(cudaMemset(d_H, 0, bytes), lines.pending + 1, unit);
    if (qvlaunch::hasBlocks(grid)) launch(grid, block, d_H);
    QV_CUDA_PENDING(lines.label, lines.copy - 1, unit);
    QV_CUDA_SAFE_CALL(cudaMemcpy(H, d_H, bytes, cudaMemcpyDeviceToHost), lines.copy, unit);
    cudaError_t const freed = cudaFree(d_H);
    if (freed == cudaSuccess) d_H = nullptr;
    QV_CUDA_SAFE_CALL(freed, lines.free, unit);
}

}  // namespace

extern "C" void do_initHp(float* H, int dimx, int dimy, double dx, double dy, double dz, double k, bool shifted)
{
    computePlane(H, dimx, dimy, Lines{"do_initHp", 128, 129, 136, 137}, [&](dim3 grid, dim3 block, float* d_H) {
        QV_LAUNCH(initHp, grid, block)(d_H, dimx, dimy, float(dx), float(dy), float(dz), float(k), shifted);
    });
}

extern "C" void do_initHu(float* H, int dimx, int dimy, double dx, double dy, double dz, double k, bool shifted)
{
    computePlane(H, dimx, dimy, Lines{"do_initHu", 203, 204, 211, 212}, [&](dim3 grid, dim3 block, float* d_H) {
        QV_LAUNCH(initHu, grid, block)(d_H, dimx, dimy, float(dx), float(dy), float(dz), float(k), shifted);
    });
}
