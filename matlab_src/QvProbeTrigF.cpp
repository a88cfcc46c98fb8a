// QvProbeTrigF: the sine and cosine of a column x with the fast intrinsics of the
// device (__sincosf), M x 1 each.
//   [s, c] = QvProbeTrigF(x)
// x is narrowed to float before the device sees it.
#include "MexCallFrame.h"
#include "ProbeCall.h"
#include "core/BasicCudaFunctions.h"
#include "mex.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    MexCallFrame frame(MexCallFrame::KeepHandler);
    ProbeCall::sineCosine(nlhs, plhs, nrhs, prhs, cuda_sincosf);
}
