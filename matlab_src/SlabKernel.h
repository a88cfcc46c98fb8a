#ifndef QV_MATLAB_SLABKERNEL_H
#define QV_MATLAB_SLABKERNEL_H

// The single-value evaluators of the angular spectrum transfer functions:
//   val = QvSlabKernelP([kx, ky], dz, k)   Hp(kx, ky, dz, k)
//   val = QvSlabKernelU([kx, ky], dz, k)   Hu(kx, ky, dz, k)
//   val = QvSlabKernelUPos([x, y, z], k)   hu(x, y, z, k)
// One 1 x 1 complex result, computed on the CPU in double precision.

#include <complex>

#include "mex.h"

namespace SlabKernel {

struct Evaluator {
    int arguments;  // the exact argument count
    int values;     // values used of the first argument
    const char* countText;
    const char* outputText;
    const char* valuesText;
    // The names of the scalar arguments 2 and on (finite values).
    const char* scalarNames[2];
    // The first argument's values and the scalars of the other arguments.
    std::complex<double> (*evaluate)(const double* v, const double* scalars);
};

// The whole call: frame, checks in order, evaluation, result.
void call(Evaluator const& e, bool resetHandler, int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

}  // namespace SlabKernel

#endif
