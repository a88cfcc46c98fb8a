// QvSlabKernelUPos: val = QvSlabKernelUPos([x, y, z], k), the spatial impulse
// response e^(-i k r) / (2 pi r) at one point.
#include "SlabKernel.h"
#include "asa/AngularSpectrumApproach.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    static SlabKernel::Evaluator const hu{
        2,
        3,
        "Must have two input argument val = AngularSpectrumApproachHuSpatial([x, y, z], k)",
        "Must have one output arguments val = AngularSpectrumApproachHuSpatial([x, y, z], k)",
        "First argument must hold three values: [x, y, z]",
        {"k"},
        [](const double* v, const double* s) { return AngularSpectrumApproach<double>::hu(v[0], v[1], v[2], s[0]); }};
    SlabKernel::call(hu, false, nlhs, plhs, nrhs, prhs);
}
