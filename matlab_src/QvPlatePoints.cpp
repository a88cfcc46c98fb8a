// QvPlatePoints: the field of a flat rectangular piston at a list of points.
//   field = QvPlatePoints(P, ignored, l, s, k [, mode [, nabscissas]])
//   QvPlatePoints('info')
// P is 3 x N, one point (x, y, z) per column; the result is N x 1. Only the
// GPU modes ('cuda', 'cudadp', both in single precision) compute; the rule
// arguments are those of QvPlateField.
#include <climits>
#include <iostream>
#include <vector>

#include "FastNearfield/RectangularPiston2.h"
#include "FastNearfield/RectangularPistonCuda.h"
#include "MatlabErrorHandler.h"
#include "MexArguments.h"
#include "MexCallFrame.h"
#include "PistonArguments.h"
#include "core/GridUnstructured.h"
#include "mex.h"

using namespace PistonArguments;

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    MexCallFrame frame(MexCallFrame::KeepHandler);

    Opening call = openCall(nlhs, nrhs, prhs, "Compiled on Dec  8 2010 09:40:04\n",
                        "Must have five or six input arguments: ([list of points], ignored, l, s, k, "
                        "['cuda'|'cudadp'|'cpu'|'cpusp'|'cpudp'], [nabscissas])");
    if (call.info) return;
    Rule& rule = call.rule;
    const Geometry& geometry = call.geometry;

    if (mxGetM(prhs[0]) != 3) MexArguments::raiseError("Points (argument 1) must have dimension of three.");
    const size_t n = mxGetN(prhs[0]);
    const double* coords = MexArguments::doubleValues(prhs[0], 1);
    // The launcher counts the points in int.
    if (n > size_t(INT_MAX)) MexArguments::raiseError("Points (argument 1) must hold at most 2147483647 points.");
    if (n >= 1) std::cout << coords[0] << " " << coords[1] << " " << coords[2] << std::endl;

    if (n < 1) MexArguments::raiseError("The given grid must have at least one data point");

    const Mode mode = readMode(nrhs, prhs);
    requireOrder(rule);

    RectangularPistonCuda2 piston(geometry.l, geometry.s, geometry.k);
    const GridUnstructured<double> points(n, coords);
    if (!onGpu(mode)) MexArguments::raiseError("CPU version not implemented, yet.");

    uploadRule(piston, rule, false);
    std::vector<float> positions(3 * n);
    for (size_t i = 0; i < n; ++i) {
        const MVector<double, 3> p = points.getPosition(int(i));
        for (int c = 0; c < 3; ++c) positions[3 * i + c] = float(p[c]);
    }
    std::vector<float> field(2 * n);
    RectangularPiston_func_unstructured(field.data(), int(n), positions.data(), float(geometry.l),
                                        float(geometry.s), float(geometry.k));
    // The output is created once the launcher has passed its checks; mwSize
    // is unsigned in MATLAB and signed in Octave.
    const mwSize outDims[1] = {mwSize(n)};
    plhs[0] = mxCreateNumericArray(1, outDims, mxDOUBLE_CLASS, mxCOMPLEX);
    deinterlace<double, float>(mxGetPr(plhs[0]), mxGetPi(plhs[0]), field.data(), n);
}
