// QvProbeRootF: the square roots of an M x N array x with the device's default
// square root (sqrtf), M x N.
//   r = QvProbeRootF(x)
// x is narrowed to float before the device sees it.
#include "MexCallFrame.h"
#include "ProbeCall.h"
#include "core/BasicCudaFunctions.h"
#include "mex.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    MexCallFrame frame(MexCallFrame::KeepHandler);
    ProbeCall::squareRoot(nlhs, plhs, nrhs, prhs, cuda_sqrtf);
}
