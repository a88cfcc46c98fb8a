// Test plug-in for the plug-in frame. The first argument names the command;
// every command but "slot" opens the frame first, as the real plug-ins do.
#include <cuda_runtime.h>

#include <string>
#include <typeinfo>

#include "MatlabErrorHandler.h"
#include "MexArguments.h"
#include "MexCallFrame.h"
#include "core/CudaCheck.h"
#include "core/ErrorHandler.h"
#include "mex.h"

namespace {

// The check endings that leave a program, by name.
void failEnding(std::string const& ending)
{
    const char* unit = "src/test/FrameProbe";
    if (ending == "B2") {
        // The caller makes this allocation fail, which leaves its error pending.
        void* p = nullptr;
        cudaMalloc(&p, 16);
        QV_CUDA_PENDING_EXIT("probe launch", 31, unit);
    } else if (ending == "C") {
        QV_CUDA_SAFE_CALL(cudaErrorInvalidValue, 32, unit);
    } else if (ending == "D") {
        QV_CUTIL_TIMER(false, 33, unit);
    } else if (ending == "E") {
        QV_CUFFT_CALL(5, 34, unit);
    }
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    const std::string command = nrhs > 0 && mxIsChar(prhs[0]) ? mxArrayToString(prhs[0]) : "";
    if (command == "slot") {
        // 1 while a MATLAB handler is installed in this plug-in's slot.
        plhs[0] = mxCreateDoubleScalar(
            typeid(*ErrorHandler::getErrorHandler()) == typeid(MatlabErrorHandler) ? 1.0 : 0.0);
        return;
    }

    MexCallFrame frame(command == "reset" ? MexCallFrame::ResetHandler : MexCallFrame::KeepHandler);
    if (nlhs != 1) mexErrMsgTxt("Must have one output arguments");

    if (command == "assert") {  // assert, condition text
        QV_CHECK_TEXT(false, mxArrayToString(prhs[1]), 16, "src/FastNearfield/IntegratorCuda");
    } else if (command == "ending") {  // ending, style name
        failEnding(mxArrayToString(prhs[1]));
    } else if (command == "args") {  // args, first argument, double array, count
        MexArguments::requireRealFullNonstring(prhs[1]);
        const double* v = MexArguments::doubleValues(prhs[2], 3);
        double sum = 0.0;
        for (size_t i = 0; i < mxGetNumberOfElements(prhs[2]); ++i) sum += v[i];
        int n = MexArguments::truncatedInt(mxGetScalar(prhs[3]), "The count must be an int.");
        plhs[0] = mxCreateDoubleMatrix(1, 3, mxREAL);
        mxGetPr(plhs[0])[0] = sum;
        mxGetPr(plhs[0])[1] = n;
        mxGetPr(plhs[0])[2] = double(MexArguments::outputDimension(mxGetScalar(prhs[3])));
        return;
    } else if (command == "text") {  // text, argument: 1 when it is the text info
        plhs[0] = mxCreateDoubleScalar(MexArguments::isText(prhs[1], "info") ? 1.0 : 0.0);
        return;
    }
    plhs[0] = mxCreateDoubleScalar(0.0);
}
