// Test plug-in: answers whether the constant symbol named by its argument is
// present in the plug-in (1) or not (0).
#include <cuda_runtime.h>

#include "mex.h"

void mexFunction(int, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    char* name = nrhs == 1 ? mxArrayToString(prhs[0]) : nullptr;
    bool const found = name && qvcuda::detail::findSymbol(name) != nullptr;
    mxFree(name);
    plhs[0] = mxCreateDoubleScalar(found ? 1.0 : 0.0);
}
