// Test plug-in: counts its calls with its own copy of the counter library.
#include "TestState.h"
#include "mex.h"

void mexFunction(int, mxArray* plhs[], int, const mxArray*[])
{
    plhs[0] = mxCreateDoubleScalar(qvMexTestBump());
}
