// QvHello: prints its build stamp and its argument counts and returns one
// fixed 2 x 2 matrix per output asked for, [42 1/k; k 21] for output k.
// It reads no argument, refuses no call and uses neither the device nor the
// libraries.
#include "mex.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray*[])
{
    mexPrintf("QvHello: Compiled on Dec  8 2010 09:40:10\n");
    mexPrintf("The number of input arguments is %d\n", nrhs);
    mexPrintf("The number of output arguments is %d\n", nlhs);
    mexPrintf("The answer is 42.\n");
    for (int k = 1; k <= nlhs; ++k) {
        plhs[k - 1] = mxCreateDoubleMatrix(2, 2, mxREAL);
        double* v = mxGetPr(plhs[k - 1]);
        v[0] = 42.0;
        v[1] = k;
        v[2] = 1.0 / k;
        v[3] = 21.0;
    }
}
