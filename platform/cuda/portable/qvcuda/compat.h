#ifndef QVCUDA_COMPAT_H
#define QVCUDA_COMPAT_H

// The runtime names of the first CUDA generations that the system still uses,
// mapped to their current equivalents where the current runtime removed them.
// The host runtime keeps the old names itself.

#include <cuda_runtime.h>

#if (defined(__CUDACC__) || defined(QV_NVCC)) && defined(CUDART_VERSION) && CUDART_VERSION >= 13000
#define QVCUDA_CURRENT_RUNTIME 1
inline cudaError_t cudaThreadExit(void) { return cudaDeviceReset(); }
inline cudaError_t cudaThreadSynchronize(void) { return cudaDeviceSynchronize(); }
#else
#define QVCUDA_CURRENT_RUNTIME 0
#endif

namespace qvcuda {

// The clock rate of a device in kHz (no longer a device property in the
// current runtime).
inline int clockRate(int device, cudaDeviceProp const& prop)
{
#if QVCUDA_CURRENT_RUNTIME
    (void)prop;
    int khz = 0;
    cudaDeviceGetAttribute(&khz, cudaDevAttrClockRate, device);
    return khz;
#else
    (void)device;
    return prop.clockRate;
#endif
}

}  // namespace qvcuda

#endif
