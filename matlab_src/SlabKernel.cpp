/*
 * Evaluates one transfer function from an Evaluator: it checks the argument and output counts,
 * reads the first argument's values and the finite scalars, and returns the complex value as a 1 x
 * 1 array.
 */
#include "SlabKernel.h"

#include "MexArguments.h"
#include "MexCallFrame.h"

namespace SlabKernel {

void call(Evaluator const& e, bool resetHandler, int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    MexCallFrame frame(resetHandler ? MexCallFrame::ResetHandler : MexCallFrame::KeepHandler);
    if (nrhs != e.arguments) mexErrMsgTxt(e.countText);
    if (nlhs != 1) mexErrMsgTxt(e.outputText);
    MexArguments::requireRealFullNonstring(prhs[0]);
    if (mxGetNumberOfElements(prhs[0]) < size_t(e.values)) mexErrMsgTxt(e.valuesText);
    const double* v = MexArguments::doubleValues(prhs[0], 1);
    double scalars[2] = {0.0, 0.0};
    // prhs[i] goes to scalars[i - 1], with i + 1 as its one-based position; with two arguments
    // scalars[1] stays 0.
    for (int i = 1; i < e.arguments; ++i)
        scalars[i - 1] = MexArguments::scalar(prhs[i], e.scalarNames[i - 1], i + 1, MexArguments::Finite);
    plhs[0] = mxCreateDoubleMatrix(1, 1, mxCOMPLEX);
    std::complex<double> const value = e.evaluate(v, scalars);
    *mxGetPr(plhs[0]) = value.real();
    *mxGetPi(plhs[0]) = value.imag();
}

}  // namespace SlabKernel
