#ifndef QVCUFFT_HOST_H
#define QVCUFFT_HOST_H

// Test controls of the FFT stand-in: fault injection and the count of live
// plans. Only the default build has them.

#include <cstddef>

#include <cufft.h>

namespace qvcufft {

// The nth call (1 = the next one) of the named operation ("cufftPlan2d",
// "cufftExecC2C", "cufftExecZ2Z", "cufftDestroy") fails with `result` and has
// no effect.
QVCUFFT_API void injectFault(const char* operation, int nth, cufftResult result);
QVCUFFT_API void clearFaults();

// Plans created and not yet destroyed.
QVCUFFT_API size_t livePlans();

}  // namespace qvcufft

#endif
