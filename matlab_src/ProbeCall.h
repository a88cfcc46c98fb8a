#ifndef QV_MATLAB_PROBECALL_H
#define QV_MATLAB_PROBECALL_H

// The body shared by the precision-probe plug-ins, run inside the plug-in's
// frame: the argument checks, one upload of the argument narrowed to float,
// one launch of the probe, one download and the results widened to double.

#include "mex.h"

namespace ProbeCall {

// A probe launcher: (argument, result, element count), device pointers.
using Launcher = void (*)(float*, float*, int);

// [s, c] = probe(x): x a real M x 1 column; sines to s, cosines to c, M x 1
// each. The launcher writes the sines and then the cosines to its result.
void sineCosine(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[], Launcher launch);

// r = probe(x): x a real M x N array; its square roots, M x N.
void squareRoot(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[], Launcher launch);

}  // namespace ProbeCall

#endif
