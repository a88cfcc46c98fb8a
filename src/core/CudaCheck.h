#ifndef QV_CORE_CUDACHECK_H
#define QV_CORE_CUDACHECK_H

// The five ways in which GPU code checks CUDA results (styles A to E). Each
// check names its unit by a fixed file text and a fixed line.
//
// A   failing call: the handler receives "Cuda error when calling <call>: <error>".
// B   pending error with a label: prints "Cuda error: <label> in file ... ", then
//     B1 hands the error text to the handler, B2 ends the process with exit(1).
// C   safe call: prints "Cuda error in file ... " and ends with exit(1).
// D   cutil checks: after a launch, and of the timers; end with exit(-1).
// E   FFT results; ends with exit(-1).
//
// The endings that leave the process (B2, C, D, E) hand their message to the
// installed handler instead once CudaInterface::setFailuresToHandler(true) has
// been called (inside a MATLAB plug-in the process must go on).

#include <cuda_runtime.h>

namespace CudaInterface {
void setFailuresToHandler(bool on);
bool failuresToHandler();
}  // namespace CudaInterface

namespace CudaCheck {
// Style A.
void call(cudaError_t result, const char* callText, int line, const char* file);
// Style B with ending B1; reads (and clears) the pending error.
void pending(const char* label, int line, const char* file);
// Style B with ending B2.
void pendingExit(const char* label, int line, const char* file);
// Style C.
void safeCall(cudaError_t result, int line, const char* file);
// Style D: the pending error after a launch, and a failing timer function.
void cutilMsg(const char* label, int line, const char* file);
void cutilTimer(bool ok, int line, const char* file);
// Style E: a cuFFT result (0 is success).
void cufft(int result, int line, const char* file);
}  // namespace CudaCheck

#define QV_CUDA_CALL(expr, text, line, file) ::CudaCheck::call((expr), (text), (line), (file))
#define QV_CUDA_PENDING(label, line, file) ::CudaCheck::pending((label), (line), (file))
#define QV_CUDA_PENDING_EXIT(label, line, file) ::CudaCheck::pendingExit((label), (line), (file))
#define QV_CUDA_SAFE_CALL(expr, line, file) ::CudaCheck::safeCall((expr), (line), (file))
#define QV_CUTIL_CHECK_MSG(label, line, file) ::CudaCheck::cutilMsg((label), (line), (file))
#define QV_CUTIL_TIMER(expr, line, file) ::CudaCheck::cutilTimer((expr), (line), (file))
#define QV_CUFFT_CALL(expr, line, file) ::CudaCheck::cufft(int(expr), (line), (file))

#endif
