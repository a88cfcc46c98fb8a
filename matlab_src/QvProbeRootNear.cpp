// QvProbeRootNear: the square roots of an M x N array x rounded to nearest on the
// device (__fsqrt_rn), M x N.
//   r = QvProbeRootNear(x)
// x is narrowed to float before the device sees it.
#include "MexCallFrame.h"
#include "ProbeCall.h"
#include "core/BasicCudaFunctions.h"
#include "mex.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    MexCallFrame frame(MexCallFrame::KeepHandler);
    ProbeCall::squareRoot(nlhs, plhs, nrhs, prhs, cuda_fsqrt_rn);
}
