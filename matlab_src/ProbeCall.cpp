#include "ProbeCall.h"

#include <climits>
#include <cstddef>
#include <vector>

#include "MexArguments.h"
#include "core/CudaStorage.h"

namespace ProbeCall {

namespace {

// What tells the probes apart besides their launcher.
struct Form {
    int results;              // M x N outputs, filled one after the other from the launcher's result
    const char* resultCount;  // the message for any other number of outputs
    bool column;              // the argument must be a column
};

// Every refusal returns right after mexErrMsgTxt: the host ends the call
// there, but its declaration does not promise it.
void run(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[], Launcher launch, Form const& form)
{
    if (nrhs != 1) {
        mexErrMsgTxt("Must have one input argument.");
        return;
    }
    if (nlhs != form.results) {
        mexErrMsgTxt(form.resultCount);
        return;
    }
    MexArguments::requireRealFullNonstring(prhs[0]);
    const double* x = MexArguments::doubleValues(prhs[0], 1);
    const size_t m = mxGetM(prhs[0]), n = mxGetN(prhs[0]);
    if (form.column && n != 1) {
        mexErrMsgTxt("N dimension of input vector must be 1, maybe transpose the vector?");
        return;
    }
    // The launchers count the elements in int.
    const size_t count = m * n;
    if (count > size_t(INT_MAX)) {
        mexErrMsgTxt("Input (argument 1) must hold at most 2147483647 values.");
        return;
    }
    std::vector<float> result(size_t(form.results) * count);
    {
        // The device sees the argument narrowed to float.
        std::vector<float> input(x, x + count);
        CudaLinearStorageAdapter<float> in(count, input.data());
        in.allocate();
        in.toGPU();
        CudaLinearStorageAdapter<float> out(result.size(), result.data());
        out.allocate();
        launch(static_cast<float*>(in.getDeviceData()), static_cast<float*>(out.getDeviceData()), int(count));
        // A blocking copy: it waits for the kernel.
        out.toCPU();
    }
    // The results are created once the launch has passed its checks.
    for (int r = 0; r < form.results; ++r) {
        plhs[r] = mxCreateDoubleMatrix(m, n, mxREAL);
        double* values = mxGetPr(plhs[r]);
        for (size_t k = 0; k < count; ++k) values[k] = result[size_t(r) * count + k];
    }
}

}  // namespace

void sineCosine(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[], Launcher launch)
{
    run(nlhs, plhs, nrhs, prhs, launch, Form{2, "Must have two output argument.", true});
}

void squareRoot(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[], Launcher launch)
{
    run(nlhs, plhs, nrhs, prhs, launch, Form{1, "Must have one output argument.", false});
}

}  // namespace ProbeCall
