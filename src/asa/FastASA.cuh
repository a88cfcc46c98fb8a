// The plane-by-plane propagation, compiled once per precision. The including
// unit defines ASA_NAME(name) (the precision suffix) and AsaUnit: the element
// type C, the parameter type R, the host element type Host, the version text,
// the cuFFT type with its plan and exec lines, and inverse(), the in-place
// inverse transform of one plane. Everything on the device is single
// precision.

#include <cstdio>
#include <iostream>

#include <cuda_runtime.h>
#include <cufft.h>

#include "asa/CufftPlan.h"
#include "asa/FastASA.h"
#include "core/CudaCheck.h"
#include "core/CudaFunctions.h"
#include "core/Launch.h"
#include "qvcuda/portable.h"

#ifndef QV_ASA_FASTASA_CUH_SHARED
#define QV_ASA_FASTASA_CUH_SHARED

// A transfer value (real, imaginary).
struct AsaValue {
    float re, im;
};

// The wave-vector of the calling thread's sample: centred indexes ix = x -
// dimx/2 and iy = y - dimy/2, each axis with its own spacing and size; s is
// the cuFFT-order position of the wave-vector (frequency 0 first, negative
// frequencies in the upper half, odd sizes included).
struct AsaSample {
    float kr2;
    size_t s;
};

__device__ inline bool asaSample(int dimx, int dimy, float dx, float dy, AsaSample& out)
{
    int const x = blockIdx.x * blockDim.x + threadIdx.x;
    int const y = blockIdx.y * blockDim.y + threadIdx.y;
    if (x >= dimx || y >= dimy) return false;
    int const ix = x - dimx / 2, iy = y - dimy / 2;
    float const kx = 6.2831855f / (dx * dimx) * ix;
    float const ky = 6.2831855f / (dy * dimy) * iy;
    out.kr2 = kx * kx + ky * ky;
    out.s = size_t((iy + dimy) % dimy) * size_t(dimx) + size_t((ix + dimx) % dimx);
    return true;
}

// True inside the restriction kr2 < kc^2, kc = k sqrt(L^2/2 / (L^2/2 + z^2))
// for the plane's larger extent L. As kc <= k, the inside is propagating.
__device__ inline bool asaInside(float kr2, float k, float z, float Lx, float Ly)
{
    float const L = fmaxf(Lx, Ly);
    float const kc = k * sqrtf(0.5f * L * L / (0.5f * L * L + z * z));
    return kr2 < kc * kc;
}

// e^(-i kz z) (or e^(+i kz z) with sign = +1) times factor.
__device__ inline AsaValue asaPhase(float kz, float z, float sign, float factor)
{
    float s, c;
    sincosf(kz * z, &s, &c);
    return AsaValue{factor * c, sign * factor * s};
}

// -i e^(+i kz z) / kz times factor: (sin, -cos) / kz.
__device__ inline AsaValue asaVelocity(float kz, float z, float factor)
{
    float s, c;
    sincosf(kz * z, &s, &c);
    return AsaValue{factor * s / kz, -factor * c / kz};
}

// The attenuation factor e^(-a/kz) of a propagating wave-vector; at kz = 0
// its limit, 1 at a = 0 (z = 0) and 0 beyond.
__device__ inline float asaDamping(float a, float kz)
{
    if (kz == 0.0f) return a == 0.0f ? 1.0f : 0.0f;
    return expf(-a / kz);
}

// H[s] = field0[s] x value(kr2) for the calling thread's sample.
template <typename C, typename Transfer>
__device__ inline void asaApply(C* H, const C* field0, int dimx, int dimy, float dx, float dy, Transfer const& value)
{
    AsaSample p;
    if (!asaSample(dimx, dimy, dx, dy, p)) return;
    AsaValue const v = value(p.kr2);
    float const fr = float(field0[p.s].value.x), fi = float(field0[p.s].value.y);
    H[p.s].value.x = fr * v.re - fi * v.im;
    H[p.s].value.y = fi * v.re + fr * v.im;
}

// The eight transfer functions; a = alpha k z.
struct AsaP {  // e^(-i kz z); evanescent e^(-kappa z)
    float k, z;
    __device__ AsaValue operator()(float kr2) const
    {
        float const k2 = k * k;
        if (k2 >= kr2) return asaPhase(sqrtf(k2 - kr2), z, -1.0f, 1.0f);
        return AsaValue{expf(-sqrtf(kr2 - k2) * z), 0.0f};
    }
};
struct AsaPa {  // e^(-i kz z) inside the restriction
    float k, z, Lx, Ly;
    __device__ AsaValue operator()(float kr2) const
    {
        if (!asaInside(kr2, k, z, Lx, Ly)) return AsaValue{0.0f, 0.0f};
        return asaPhase(sqrtf(k * k - kr2), z, -1.0f, 1.0f);
    }
};
struct AsaV {  // i (k/kz) e^(-i kz z), 0 at kz = 0; evanescent (k/kappa) e^(-kappa z)
    float k, z;
    __device__ AsaValue operator()(float kr2) const
    {
        float const k2 = k * k;
        if (k2 >= kr2) {
            float const kz = sqrtf(k2 - kr2);
            if (kz == 0.0f) return AsaValue{0.0f, 0.0f};
            AsaValue const e = asaPhase(kz, z, -1.0f, k / kz);
            return AsaValue{-e.im, e.re};
        }
        float const kappa = sqrtf(kr2 - k2);
        return AsaValue{k / kappa * expf(-kappa * z), 0.0f};
    }
};
struct AsaVa {  // -i e^(+i kz z) / kz inside the restriction
    float k, z, Lx, Ly;
    __device__ AsaValue operator()(float kr2) const
    {
        if (!asaInside(kr2, k, z, Lx, Ly)) return AsaValue{0.0f, 0.0f};
        return asaVelocity(sqrtf(k * k - kr2), z, 1.0f);
    }
};
struct AsaPS {  // e^(-a/kz) e^(-i kz z); evanescent e^(-kappa z) e^(+i a/kappa)
    float k, z, alpha;
    __device__ AsaValue operator()(float kr2) const
    {
        float const k2 = k * k, a = alpha * k * z;
        if (k2 >= kr2) {
            float const kz = sqrtf(k2 - kr2);
            return asaPhase(kz, z, -1.0f, asaDamping(a, kz));
        }
        float const kappa = sqrtf(kr2 - k2);
        return asaPhase(a / kappa, 1.0f, 1.0f, expf(-kappa * z));
    }
};
struct AsaPaS {  // e^(-a/kz) e^(-i kz z) inside the restriction
    float k, z, alpha, Lx, Ly;
    __device__ AsaValue operator()(float kr2) const
    {
        if (!asaInside(kr2, k, z, Lx, Ly)) return AsaValue{0.0f, 0.0f};
        float const kz = sqrtf(k * k - kr2);
        return asaPhase(kz, z, -1.0f, asaDamping(alpha * k * z, kz));
    }
};
struct AsaVS {  // -i e^(-a/kz) e^(+i kz z) / kz, 0 at kz = 0;
                // evanescent e^(-kappa z) e^(+i a/kappa) / kappa
    float k, z, alpha;
    __device__ AsaValue operator()(float kr2) const
    {
        float const k2 = k * k, a = alpha * k * z;
        if (k2 >= kr2) {
            float const kz = sqrtf(k2 - kr2);
            if (kz == 0.0f) return AsaValue{0.0f, 0.0f};
            return asaVelocity(kz, z, asaDamping(a, kz));
        }
        float const kappa = sqrtf(kr2 - k2);
        return asaPhase(a / kappa, 1.0f, 1.0f, expf(-kappa * z) / kappa);
    }
};
struct AsaVaS {  // -i e^(-a/kz) e^(+i kz z) / kz inside the restriction
    float k, z, alpha, Lx, Ly;
    __device__ AsaValue operator()(float kr2) const
    {
        if (!asaInside(kr2, k, z, Lx, Ly)) return AsaValue{0.0f, 0.0f};
        float const kz = sqrtf(k * k - kr2);
        return asaVelocity(kz, z, asaDamping(alpha * k * z, kz));
    }
};

#endif  // QV_ASA_FASTASA_CUH_SHARED

namespace {
using AsaC = AsaUnit::C;
using AsaR = AsaUnit::R;
}  // namespace

__global__ void ASA_NAME(initHpAndMult)(AsaC* H, const AsaC* field0, int dimx, int dimy, AsaR dx, AsaR dy, AsaR dz,
                                        AsaR k)
{
    asaApply(H, field0, dimx, dimy, float(dx), float(dy), AsaP{float(k), float(dz)});
}

__global__ void ASA_NAME(initRestrictedHpAndMult)(AsaC* H, const AsaC* field0, int dimx, int dimy, AsaR dx, AsaR dy,
                                                  AsaR dz, AsaR k)
{
    asaApply(H, field0, dimx, dimy, float(dx), float(dy),
             AsaPa{float(k), float(dz), float(dx) * dimx, float(dy) * dimy});
}

__global__ void ASA_NAME(initHuAndMult)(AsaC* H, const AsaC* field0, int dimx, int dimy, AsaR dx, AsaR dy, AsaR dz,
                                        AsaR k)
{
    asaApply(H, field0, dimx, dimy, float(dx), float(dy), AsaV{float(k), float(dz)});
}

__global__ void ASA_NAME(initRestrictedHuAndMult)(AsaC* H, const AsaC* field0, int dimx, int dimy, AsaR dx, AsaR dy,
                                                  AsaR dz, AsaR k)
{
    asaApply(H, field0, dimx, dimy, float(dx), float(dy),
             AsaVa{float(k), float(dz), float(dx) * dimx, float(dy) * dimy});
}

__global__ void ASA_NAME(initHpAndSAndMult)(AsaC* H, const AsaC* field0, int dimx, int dimy, AsaR dx, AsaR dy, AsaR dz,
                                            AsaR alpha, AsaR k)
{
    asaApply(H, field0, dimx, dimy, float(dx), float(dy), AsaPS{float(k), float(dz), float(alpha)});
}

__global__ void ASA_NAME(initRestrictedHpAndSAndMult)(AsaC* H, const AsaC* field0, int dimx, int dimy, AsaR dx, AsaR dy,
                                                      AsaR dz, AsaR alpha, AsaR k)
{
    asaApply(H, field0, dimx, dimy, float(dx), float(dy),
             AsaPaS{float(k), float(dz), float(alpha), float(dx) * dimx, float(dy) * dimy});
}

__global__ void ASA_NAME(initHuAndSAndMult)(AsaC* H, const AsaC* field0, int dimx, int dimy, AsaR dx, AsaR dy, AsaR oz,
                                            AsaR alpha, AsaR k)
{
    asaApply(H, field0, dimx, dimy, float(dx), float(dy), AsaVS{float(k), float(oz), float(alpha)});
}

__global__ void ASA_NAME(initRestrictedHuAndSAndMult)(AsaC* H, const AsaC* field0, int dimx, int dimy, AsaR dx, AsaR dy,
                                                      AsaR oz, double alpha, AsaR k)
{
    asaApply(H, field0, dimx, dimy, float(dx), float(dy),
             AsaVaS{float(k), float(oz), float(alpha), float(dx) * dimx, float(dy) * dimy});
}

extern "C" void ASA_NAME(do_compute_asa)(AsaUnit::Host* field3d, AsaUnit::Host* field0, int nx, int ny, AsaR dx,
                                         AsaR dy, AsaR dz, AsaR z0, int sz, AsaR k, AsaR alpha, int mode)
{
    static const char* const unit = "src/asa/FastASA";
    std::printf("%s", AsaUnit::version);

    // The launch shape is checked before the plan or any buffer is made; a
    // negative size has no block (the plan refuses it).
    dim3 const block(16, 16, 1);
    dim3 const grid = qvlaunch::fixedLaunch(
        dim3(unsigned(iDivUp(nx > 0 ? nx : 0, 16)), unsigned(iDivUp(ny > 0 ? ny : 0, 16)), 1), block, 653, unit);

    // The plane is x fastest: ny rows of nx contiguous samples.
    CufftPlan plan(unit);
    plan.create(ny, nx, AsaUnit::type, AsaUnit::planLine);

    // Byte counts in 64 bits; a negative size counts as empty.
    size_t const samples = size_t(nx > 0 ? nx : 0) * size_t(ny > 0 ? ny : 0);
    size_t const plane_size = samples * sizeof(AsaC);
    size_t const planes = size_t(sz > 0 ? sz : 0);
    qvlaunch::DeviceBuffer d_field0(unit), d_field3d(unit);
    d_field0.allocate(plane_size, "cudaMalloc((void**)&d_field0, plane_size)", 653);
    qvlaunch::copy(d_field0.as<void>(), field0, plane_size, cudaMemcpyHostToDevice,
                   "cudaMemcpy(d_field0, field0, plane_size, cudaMemcpyHostToDevice)", 654, unit);

    std::cout << "allocating " << sz << "x" << plane_size << " bytes" << std::endl;
    d_field3d.allocate(planes * plane_size, "cudaMalloc((void**)&d_field3d, sz * plane_size)", 657);
    // A plane that gets no kernel (an invalid mode) is returned as zeros.
    QV_CUDA_CALL(cudaMemset(d_field3d.as<void>(), 0, planes * plane_size), "cudaMemset(d_field3d, 0, sz * plane_size)",
                 658, unit);

    std::cout << "Attenuation: " << double(alpha) << " dB/cm/MHz." << std::endl;

    AsaC* const d_in = d_field0.as<AsaC>();
    for (size_t i = 0; i < planes; ++i) {
        AsaR const z = AsaR(i) * dz + z0;
        AsaC* const H = d_field3d.as<AsaC>() + i * samples;
        if (mode < 0 || mode > 3) {
            std::cerr << "ERROR: invalid mode, currently 0=P 1=Pa 2=V 3=Va are implemented" << std::endl;
            continue;
        }
        if (!qvlaunch::hasBlocks(grid)) continue;
        if (alpha == 0) {
            switch (mode) {
            case 0: QV_LAUNCH(ASA_NAME(initHpAndMult), grid, block)(H, d_in, nx, ny, dx, dy, z, k); break;
            case 1: QV_LAUNCH(ASA_NAME(initRestrictedHpAndMult), grid, block)(H, d_in, nx, ny, dx, dy, z, k); break;
            case 2: QV_LAUNCH(ASA_NAME(initHuAndMult), grid, block)(H, d_in, nx, ny, dx, dy, z, k); break;
            case 3: QV_LAUNCH(ASA_NAME(initRestrictedHuAndMult), grid, block)(H, d_in, nx, ny, dx, dy, z, k); break;
            }
        } else {
            switch (mode) {
            case 0: QV_LAUNCH(ASA_NAME(initHpAndSAndMult), grid, block)(H, d_in, nx, ny, dx, dy, z, alpha, k); break;
            case 1:
                QV_LAUNCH(ASA_NAME(initRestrictedHpAndSAndMult), grid, block)(H, d_in, nx, ny, dx, dy, z, alpha, k);
                break;
            case 2: QV_LAUNCH(ASA_NAME(initHuAndSAndMult), grid, block)(H, d_in, nx, ny, dx, dy, z, alpha, k); break;
            case 3:
                QV_LAUNCH(ASA_NAME(initRestrictedHuAndSAndMult), grid, block)
                (H, d_in, nx, ny, dx, dy, z, double(alpha), k);
                break;
            }
        }
        QV_CUDA_PENDING("compute_asa", 705, unit);
    }

    for (size_t i = 0; i < planes; ++i)
        QV_CUFFT_CALL(AsaUnit::inverse(plan.get(), d_field3d.as<AsaC>() + i * samples), AsaUnit::execLine, unit);

    qvlaunch::copy(field3d, d_field3d.as<void>(), plane_size * planes, cudaMemcpyDeviceToHost,
                   "cudaMemcpy(field3d, d_field3d, plane_size*sz, cudaMemcpyDeviceToHost)", 729, unit);
    plan.destroy(732);
}
