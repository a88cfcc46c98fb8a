// QvPanelField: the field of an elemx x elemy array of rectangular elements
// on a regular grid.
//   field = QvPanelField(T, sizes, focus, elemx, elemy, dx, dy, l, s, k [, mode1 [, mode2]])
// T is the 4x4 grid transform (a grid point is [ix iy iz 1] * T), sizes the
// grid dimensions. focus is empty (no focus), a focal point [fx fy fz], 2N
// values (phase terms as real, imaginary pairs) or N real or complex phase
// terms, N = elemx * elemy. Each element has extent l along y and s along x;
// dx, dy are the element pitches and k the wave number. mode1 ('cuda' or
// 'cpu', default 'cuda') selects where the merge runs, mode2 (default mode1)
// where the element field is computed.
#include <cstdint>
#include <iostream>
#include <vector>

#include "FastNearfield/IntegratorCuda.h"
#include "FastNearfield/RectangularPiston2.h"
#include "FastNearfield/RectilinearTransducerArray.h"
#include "MexArguments.h"
#include "MexCallFrame.h"
#include "PanelArguments.h"
#include "core/Grid3DR.h"
#include "mex.h"

using namespace PanelArguments;

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    MexCallFrame frame(MexCallFrame::KeepHandler);

    if (nrhs < 10 || nrhs > 12) {
        mexErrMsgTxt("Must have ten or eleven input argument\n( ([4x4 transform], [sx, sy, sz], focus, elemx, elemy, "
                     "dx, dy, l, s, k [, 'cuda' | 'cpu' [, 'cuda' | 'cpu']])");
        return;
    }
    if (nlhs != 1) {
        mexErrMsgTxt("Must have one output arguments");
        return;
    }

    const double* sizes =
        MexArguments::values(prhs[1], 2, 3, "Size information (argument 2) must be three dimensional.");
    mexPrintf("sizes: %f %f %f\n", sizes[0], sizes[1], sizes[2]);
    const size_t nfocus = size_t(mxGetM(prhs[2])) * size_t(mxGetN(prhs[2]));
    // Three values are a focal point, real and finite; phase terms are taken
    // as they come.
    const double* focus = nfocus == 3 ? MexArguments::realValues(prhs[2], 3)
                          : nfocus    ? MexArguments::doubleValues(prhs[2], 3)
                                      : nullptr;
    if (nfocus == 3) MexArguments::requireFinite(focus, 3, 3);
    const Elements elements = readElements(prhs);
    if (nfocus) printFocus(focus, nfocus, elements);
    const Element element = readElement(prhs);

    const double* transform =
        MexArguments::values(prhs[0], 1, 16, "Size information (argument 1) must contain sixteen values.");
    MexArguments::requireFinite(transform, 16, 1);
    const MexArguments::GridSize size = MexArguments::gridSize(sizes, 2);
    if (size.empty()) {
        mexErrMsgTxt("The given grid must have at least one data point");
        return;
    }
    // MATLAB's column-major values fill the row-major matrix: the grid uses T transposed.
    const Grid3DR<double> grid(MMatrix4<double>(transform), false, size.dims[0], size.dims[1], size.dims[2]);

    RectangularPistonCuda2 piston(element.l, element.s, element.k);
    setCudaIntegratorParameters("RectangularPiston", 10);
    // The array's checks on the counts and the grid, before the phase terms
    // are allocated.
    const RectilinearTransducerArray::EnlargedGrid enlarged =
        RectilinearTransducerArray::enlargedGrid(grid, elements.elemx, elements.elemy, elements.dx, elements.dy);
    RectilinearTransducerArray array(&piston, elements.elemx, elements.elemy, elements.dx, elements.dy);

    const char* const kindMessage = "Input 10 must be a character string and either be 'cuda' or 'cpu'";
    const bool mergeOnGpu = nrhs >= 11 ? readMode(prhs[10], kindMessage) : true;
    array.setUseCuda(mergeOnGpu);
    const bool elementOnGpu = nrhs == 12 ? readMode(prhs[11], kindMessage) : mergeOnGpu;
    piston.setUseCuda(elementOnGpu);

    const uint64_t n = uint64_t(elements.elemx) * uint64_t(elements.elemy);
    // The launches of the computation, before the focus starts it.
    if (nfocus == 0 || nfocus == 3 || nfocus == 2 * n || nfocus == n)
        checkLaunches(grid, enlarged, elements, elementOnGpu, nfocus == 3 && focus[2] >= -0.5, mergeOnGpu);
    if (nfocus == 0) {
        std::cout << "No focal point set." << std::endl;
        array.setNoFocus();
    } else if (nfocus == 3) {
        std::cout << "Set focus from point." << std::endl;
        array.setFocalPoint(focus[0], focus[1], focus[2]);
    } else if (nfocus == 2 * n) {
        std::cout << "Set focus from real array of phase terms." << std::endl;
        std::vector<double> pairs(focus, focus + nfocus);
        array.setPhaseterms(pairs.data());
    } else if (nfocus == n) {
        std::cout << "Set focus from complex phase terms." << std::endl;
        const double* im = mxGetPi(prhs[2]);
        std::vector<double> pairs(2 * n);
        for (size_t i = 0; i < n; ++i) {
            pairs[2 * i] = focus[i];
            pairs[2 * i + 1] = im ? im[i] : 0.0;
        }
        array.setPhaseterms(pairs.data());
    } else {
        std::cout << mxGetM(prhs[2]) << "x" << mxGetN(prhs[2]) << std::endl;
        mexErrMsgTxt("Invalid focus setting, wrong dimensions encountered.");
        return;
    }

    computeInto(array, grid, size, plhs);
}
