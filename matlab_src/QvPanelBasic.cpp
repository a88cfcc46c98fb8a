// QvPanelBasic: the field of an elemx x elemy array of rectangular elements
// focused on a point, on an axis-aligned grid.
//   field = QvPanelBasic(sizes, spacing, focus, elemx, elemy, dx, dy, l, s, k)
// sizes [sx sy sz] and spacing [hx hy hz] give the grid (its first point at
// the origin); focus [fx fy fz] (fz below -0.5: no focus). The element field
// is computed on the GPU, the merge on the CPU.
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

    if (nrhs != 10) {
        mexErrMsgTxt("Must have ten input argument\n( sizes, spacing, focus, elemx, elemy, dx, dy, l, s, k)");
        return;
    }
    if (nlhs != 1) {
        mexErrMsgTxt("Must have one output arguments");
        return;
    }

    const double* sizes = MexArguments::values(prhs[0], 1, 3, "Sizes (argument 1) must hold three values.");
    const double* spacing = MexArguments::values(prhs[1], 2, 3, "Spacing (argument 2) must hold three values.");
    MexArguments::requireFinite(spacing, 3, 2);
    mexPrintf("spacing: %f %f %f sizes: %f %f %f\n", spacing[0], spacing[1], spacing[2], sizes[0], sizes[1], sizes[2]);
    const Elements elements = readElements(prhs);
    const double* focus = MexArguments::values(prhs[2], 3, 3, "Focus (argument 3) must hold three values.");
    MexArguments::requireFinite(focus, 3, 3);
    printFocus(focus, 3, elements);
    const Element element = readElement(prhs);

    const MexArguments::GridSize size = MexArguments::gridSize(sizes, 1);
    if (size.empty()) {
        mexErrMsgTxt("The given grid must have at least one data point");
        return;
    }
    MMatrix4<double> transform;
    transform.makeScale(spacing[0], spacing[1], spacing[2]);
    const Grid3DR<double> grid(transform, false, size.dims[0], size.dims[1], size.dims[2]);

    RectangularPistonCuda2 piston(element.l, element.s, element.k);
    piston.setUseCuda(true);
    setCudaIntegratorParameters("RectangularPiston", 10);
    // The array's checks on the counts and the grid, and the launches of the
    // element field, before the phase terms are allocated.
    const RectilinearTransducerArray::EnlargedGrid enlarged =
        RectilinearTransducerArray::enlargedGrid(grid, elements.elemx, elements.elemy, elements.dx, elements.dy);
    checkLaunches(grid, enlarged, elements, true, focus[2] >= -0.5, false);
    RectilinearTransducerArray array(&piston, elements.elemx, elements.elemy, elements.dx, elements.dy);
    array.setFocalPoint(focus[0], focus[1], focus[2]);

    computeInto(array, grid, size, plhs);
}
