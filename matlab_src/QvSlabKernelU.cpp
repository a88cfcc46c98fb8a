// QvSlabKernelU: val = QvSlabKernelU([kx, ky], dz, k), the velocity-to-pressure
// transfer function e^(-i kz dz) / (i kz) (evanescent e^(-kappa dz) / kappa).
#include "SlabKernel.h"
#include "asa/AngularSpectrumApproach.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    static SlabKernel::Evaluator const hu{
        3,
        2,
        "Must have three input argument: val = AngularSpectrumApproachHp([k_x, k_y], dz, k)",
        "Must have one output arguments val = AngularSpectrumApproachHp([k_x, k_y], dz, k)",
        "First argument must hold two values: [k_x, k_y]",
        {"dz", "k"},
        [](const double* v, const double* s) { return AngularSpectrumApproach<double>::Hu(v[0], v[1], s[0], s[1]); }};
    SlabKernel::call(hu, false, nlhs, plhs, nrhs, prhs);
}
