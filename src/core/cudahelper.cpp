/*
 * Thin wrappers start, synchronise and end the device context, a two-pass scan picks the device
 * with the largest multiprocessors x cores x clock estimate, and CudaDeviceThread ties these to a
 * scope. Its constructor selects the device before init so the start-up launch creates the context
 * on that device, then waits for it; its destructor ends the context, reporting a failure only
 * when no exception is unwinding.
 */
#include "cudahelper.h"

#include <cstdio>
#include <exception>
#include <iostream>

#include "core/cuda_init.h"
#include "qvcuda/portable.h"

namespace CudaInterface {

void init() { cuda_init(); }

void sync() { cuda_sync(); }

void release()
{
    cudaError_t const result = cudaThreadExit();
    CudaCheck::call(result, "cudaThreadExit()", 25, "src/core/cudahelper");
}

// Two attributes per device: a full property query reads every property of
// the device, and the angular spectrum model lists the devices on every call.
void dumpDevices()
{
    int n = 0;
    cudaGetDeviceCount(&n);
    for (int i = 0; i < n; ++i) {
        int processors = 0, khz = 0;
        cudaDeviceGetAttribute(&processors, cudaDevAttrMultiProcessorCount, i);
        cudaDeviceGetAttribute(&khz, cudaDevAttrClockRate, i);
        std::cout << "Device: " << i << " Processors " << processors << " clockrate " << khz << std::endl;
    }
    std::cout << "Total: " << n << " devices." << std::endl;
}

}  // namespace CudaInterface

int _ConvertSMVer2Cores(int major, int minor)
{
    typedef struct {
        int SM;  // major * 16 + minor
        int Cores;
    } sSMtoCores;

    static const sSMtoCores nGpuArchCoresPerSM[] = {
        {0x10, 8}, {0x11, 8}, {0x12, 8}, {0x13, 8}, {0x20, 32}, {0x21, 48}, {-1, -1}};

    // Keys compare as (major << 4) + minor; the scan stops at the -1 sentinel.
    for (int i = 0; nGpuArchCoresPerSM[i].SM != -1; ++i)
        if (nGpuArchCoresPerSM[i].SM == (major << 4) + minor) return nGpuArchCoresPerSM[i].Cores;
    // A version missing from the table yields -1 after the message.
    printf("MapSMtoCores undefined SMversion %d.%d!\n", major, minor);
    return -1;
}

int cutGetMaxGflopsDeviceId()
{
    int device_count = 0;
    cudaGetDeviceCount(&device_count);

    cudaDeviceProp deviceProp;
    int best_SM_arch = 0;
    for (int d = 0; d < device_count; ++d) {
        cudaGetDeviceProperties(&deviceProp, d);
        // First pass: the highest major among devices whose major lies between 1 and 9998.
        if (deviceProp.major > 0 && deviceProp.major < 9999 && deviceProp.major > best_SM_arch)
            best_SM_arch = deviceProp.major;
    }

    // 64-bit products: multiprocessors x cores x clock in kHz overflows 32 bits
    // on current devices.
    long long max_compute_perf = 0;
    int max_perf_device = 0;
    for (int d = 0; d < device_count; ++d) {
        cudaGetDeviceProperties(&deviceProp, d);
        int const sm_per_multiproc = (deviceProp.major == 9999 && deviceProp.minor == 9999)
                                         ? 1
                                         : _ConvertSMVer2Cores(deviceProp.major, deviceProp.minor);
        // The first factor is widened, so every product is 64-bit.
        long long const compute_perf = (long long)deviceProp.multiProcessorCount * sm_per_multiproc *
                                       qvcuda::clockRate(d, deviceProp);
        // Strict comparison: of equal devices the lower index wins, and device 0 is returned when
        // none exceeds 0.
        if (compute_perf > max_compute_perf) {
            // When the newest major is above 2, a faster device of an older major is passed over.
            if (best_SM_arch > 2) {
                if (deviceProp.major == best_SM_arch) {
                    max_compute_perf = compute_perf;
                    max_perf_device = d;
                }
            } else {
                max_compute_perf = compute_perf;
                max_perf_device = d;
            }
        }
    }
    return max_perf_device;
}

CudaDeviceThread::CudaDeviceThread()
{
    cudaSetDevice(cutGetMaxGflopsDeviceId());
    CudaInterface::init();
    CudaInterface::sync();
}

CudaDeviceThread::~CudaDeviceThread() noexcept(false)
{
    if (std::uncaught_exceptions() > 0) {
        // Reporting now would end the process: end the context quietly.
        cudaThreadExit();
        return;
    }
    // Without an exception in flight the release status is reported through CudaCheck.
    CudaInterface::release();
}
