// Test plug-in: exercises what the host gives a plug-in. The first argument
// names the command; see each branch for the others.
#include <cstring>
#include <string>

#include "TestState.h"
#include "mex.h"

namespace {

// Reports its release, so that a test sees which destructors ran.
struct Guard {
    const char* name;
    ~Guard() { mexPrintf("released %s\n", name); }
};

// Creates arrays and text that the call never releases itself.
void leaveTemporaries()
{
    mxArray* kept = mxCreateDoubleMatrix(100, 100, mxCOMPLEX);
    mwSize dims[3] = {4, 5, 6};
    mxCreateNumericArray(3, dims, mxSINGLE_CLASS, mxREAL);
    mxArrayToString(kept);  // null: not text
    mxCreateString("scratch");
    mxMalloc(64);
    mxFree(mxCalloc(8, 8));
    mxDestroyArray(mxCreateDoubleScalar(1.0));
}

void results(int nlhs, mxArray* plhs[])
{
    const double values[6] = {1, 2, 3, 4, 5, 6};
    for (int i = 0; i < (nlhs > 0 ? nlhs : 1); ++i) {
        mxArray* a = nullptr;
        switch (i) {
        case 0:  // real 2 x 3 double
            a = mxCreateDoubleMatrix(2, 3, mxREAL);
            std::memcpy(mxGetPr(a), values, sizeof values);
            break;
        case 1: {  // complex 2 x 1 x 3 double: real 1..6, imaginary -1..-6
            mwSize dims[3] = {2, 1, 3};
            a = mxCreateNumericArray(3, dims, mxDOUBLE_CLASS, mxCOMPLEX);
            for (int k = 0; k < 6; ++k) {
                mxGetPr(a)[k] = values[k];
                mxGetPi(a)[k] = -values[k];
            }
            break;
        }
        case 2:  // single 1 x 2
            a = mxCreateNumericMatrix(1, 2, mxSINGLE_CLASS, mxREAL);
            static_cast<float*>(mxGetData(a))[0] = 0.5f;
            static_cast<float*>(mxGetData(a))[1] = -2.0f;
            break;
        case 3:  // int32 scalar
            a = mxCreateNumericMatrix(1, 1, mxINT32_CLASS, mxREAL);
            *static_cast<int*>(mxGetData(a)) = -7;
            break;
        case 4: a = mxCreateLogicalScalar(true); break;
        case 5: a = mxCreateString("ok"); break;
        default: a = mxCreateDoubleMatrix(0, 0, mxREAL); break;
        }
        plhs[i] = a;
    }
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    if (nrhs < 1 || !mxIsChar(prhs[0])) mexErrMsgTxt("First input must be a command.");
    const std::string command = mxArrayToString(prhs[0]);  // reclaimed by the host

    if (command == "print") {  // echo: 'print', value
        mexPrintf("nrhs=%d nlhs=%d\n", nrhs, nlhs);
        mexPrintf("value=%f", mxGetScalar(prhs[1]));
    } else if (command == "error") {  // echo: 'error', text
        Guard guard{"error"};
        leaveTemporaries();
        mexErrMsgTxt(mxArrayToString(prhs[1]));
    } else if (command == "errorid") {
        Guard guard{"errorid"};
        leaveTemporaries();
        mexErrMsgIdAndTxt("qv:echo", "bad value %d", 7);
    } else if (command == "throw") {
        Guard guard{"throw"};
        leaveTemporaries();
        throw "failed to send data";
    } else if (command == "put") {  // echo: 'put', name, value [, workspace]
        const char* workspace = nrhs > 3 ? mxArrayToString(prhs[3]) : "base";
        mxArray* copy = mxDuplicateArray(prhs[2]);
        int status = mexPutVariable(workspace, mxArrayToString(prhs[1]), copy);
        mxDestroyArray(copy);
        plhs[0] = mxCreateDoubleScalar(status);
    } else if (command == "classes") {
        results(nlhs, plhs);
    } else if (command == "temp") {
        leaveTemporaries();
        plhs[0] = mxCreateDoubleScalar(42);
    } else if (command == "echo") {  // every result is the second argument itself
        for (int i = 0; i < nlhs; ++i) plhs[i] = const_cast<mxArray*>(prhs[1]);
    } else if (command == "twice") {  // every result is one array created here
        mxArray* a = mxCreateDoubleScalar(3);
        for (int i = 0; i < nlhs; ++i) plhs[i] = a;
    } else if (command == "destroy") {  // tries to free its argument
        mxDestroyArray(const_cast<mxArray*>(prhs[1]));
    } else if (command == "count") {
        plhs[0] = mxCreateDoubleScalar(qvMexTestBump());
    } else {
        mexErrMsgIdAndTxt("qv:echo:command", "Unknown command '%s'.", command.c_str());
    }
}
