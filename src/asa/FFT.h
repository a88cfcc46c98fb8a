#ifndef QV_ASA_FFT_H
#define QV_ASA_FFT_H

// One reusable 2-D single-precision transform of an N x N plane: the cuFFT
// plan and one device plane (FFTBaseCuda), and two host planes with the
// forward and backward transforms between them (FFT2DCuda). Neither direction
// scales: forward() then backward() multiplies the plane by N x N.
//
// Every cuFFT result goes through the FFT check ("%s(%i) : cufftSafeCall()
// CUFFT error.\n", then exit(-1); in a plug-in the handler). The allocation and
// the copies are checked too, so that a failure is reported instead of
// leaving stale plane contents.

#include <cufft.h>

#include <cstddef>
#include <exception>

#include "asa/CufftPlan.h"
#include "core/CudaCheck.h"
#include "core/Launch.h"

class FFTBaseCuda {
public:
    explicit FFTBaseCuda(int N)
        : size(N * N), bytes(size_t(size) * sizeof(cufftComplex)), plan(fftUnit), d_data(fftUnit)
    {
        d_data.allocate(bytes, "cudaMalloc((void**)&d_data, bytes)", 301);
    }
    // The plan and the device plane are owned: an object is never copied.
    FFTBaseCuda(FFTBaseCuda const&) = delete;
    FFTBaseCuda& operator=(FFTBaseCuda const&) = delete;
    // A failing plan release is reported, unless an error is already leaving
    // the scope (a second report would end the process).
    ~FFTBaseCuda() noexcept(false)
    {
        if (std::uncaught_exceptions() == 0) plan.destroy(238);
    }

protected:
    static constexpr const char* fftUnit = "src/asa/FFT";

    // Called by the derived constructor once the host planes exist.
    void makePlan(int N) { plan.create(N, N, CUFFT_C2C, 302); }

    // host -> device plane, transform in place, device plane -> host.
    void transform(void* out, const void* in, int direction, int line)
    {
        qvlaunch::copy(d_data.as<void>(), in, bytes, cudaMemcpyHostToDevice,
                       "cudaMemcpy(d_data, in, bytes, cudaMemcpyHostToDevice)", line - 1, fftUnit);
        QV_CUFFT_CALL(cufftExecC2C(plan.get(), d_data.as<cufftComplex>(), d_data.as<cufftComplex>(), direction), line,
                      fftUnit);
        qvlaunch::copy(out, d_data.as<void>(), bytes, cudaMemcpyDeviceToHost,
                       "cudaMemcpy(out, d_data, bytes, cudaMemcpyDeviceToHost)", line + 1, fftUnit);
    }

    int size;      // samples of one plane
    size_t bytes;  // bytes of one plane of single-precision complex samples
    CufftPlan plan;
    qvlaunch::DeviceBuffer d_data;
};

template <typename C>
class FFT2DCuda : public FFTBaseCuda {
public:
    explicit FFT2DCuda(int N) : FFTBaseCuda(N), spatial(size_t(size)), spectral(size_t(size)) { makePlan(N); }

    // spectral = unnormalised forward transform of spatial.
    void forward() { transform(spectral.data(), spatial.data(), CUFFT_FORWARD, 314); }
    // spatial = unnormalised inverse transform of spectral.
    void backward() { transform(spatial.data(), spectral.data(), CUFFT_INVERSE, 323); }

    C spatial;   // spatial-domain plane, row-major
    C spectral;  // spectral-domain plane in cuFFT order (frequency 0 first)
};

#endif
