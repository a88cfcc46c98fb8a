#ifndef QV_CORE_BASICCUDAFUNCTIONS_H
#define QV_CORE_BASICCUDAFUNCTIONS_H

#include <cuda_runtime.h>

// Precision probes: sine and cosine (fast intrinsic and accurate library form)
// and square roots (approximate and correctly rounded) over device arrays of N
// floats. The sine-cosine launchers write sines to sincos[0 .. N-1] and cosines
// to sincos[N .. 2N-1]. A launch that cannot run goes to the handler.
extern "C" {
void cuda_sincosf(float* marg, float* sincos, int N);
void cuda_sincos(float* arg, float* sincos, int N);
void cuda_sqrtf(float* arg, float* out, int N);
void cuda_fsqrt_rn(float* arg, float* out, int N);
}

// The grid of the probes' launch of N > 0 elements on the current device: the
// check each launcher makes before its kernel (refused at `line` of
// "src/core/BasicCudaFunctions" when no grid of the device holds it), callable
// before the arrays are made.
dim3 cuda_probeGrid(int N, int line);

#endif
