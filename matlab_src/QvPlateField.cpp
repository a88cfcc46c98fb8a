// QvPlateField: the field of a flat rectangular piston on a regular grid.
//   field = QvPlateField(T, sizes, l, s, k [, mode [, nabscissas]])
//   QvPlateField('info')
// T is the 4x4 grid transform (a grid point is [ix iy iz 1] * T), sizes the
// grid dimensions; the piston has extent l along y and s along x, wave number
// k. Modes: 'cuda' (default), 'cudadp', 'cpu', 'cpudp', 'cpusp'. The rule is
// an order (default 10) or a two-column table of abscissas and weights.
#include <complex>
#include <iostream>
#include <vector>

#include "FastNearfield/RectangularPiston2.h"
#include "FastNearfield/RectangularPistonCuda.dp.h"
#include "FastNearfield/RectangularPistonCuda.h"
#include "MexArguments.h"
#include "MexCallFrame.h"
#include "PistonArguments.h"
#include "core/Grid3DR.h"
#include "mex.h"

using namespace PistonArguments;

namespace {

// The CPU path in single precision: a float copy of the grid, every point
// evaluated in float, the two parts widened into the output at the end.
void computeSinglePrecisionCpu(RectangularPistonCuda2 const& piston, Grid3DR<double> const& grid,
                               double* re, double* im)
{
    const int dimx = int(grid.dimx()), dimy = int(grid.dimy()), dimz = int(grid.dimz());
    Grid3DR<float> gridf(MMatrix4<float>(grid.getTransform().toType<float>()), false, dimx, dimy,
                         dimz);
    const float k = float(piston.k);
    // The half sides are formed in double and narrowed; the offsets of each
    // point are then float differences.
    const float halfS = float(piston.s / 2), halfL = float(piston.l / 2);
    const std::complex<float> factor(0.0f, float(-1.0 / (2.0 * M_PI)));
    std::vector<float> fre(grid.nbPositions()), fim(grid.nbPositions());
    size_t i = 0;
    for (int z = 0; z < dimz; ++z)
        for (int y = 0; y < dimy; ++y)
            for (int x = 0; x < dimx; ++x, ++i) {
                const MVector<float, 3> p = gridf.getPosition(x, y, z);
                RectangularPistonCuda2::FirstIntegral<float> I(k, p[2]);
                const float s1 = p[0] - halfS, s2 = p[0] + halfS;
                const float l1 = p[1] - halfL, l2 = p[1] + halfL;
                const std::complex<float> r =
                    piston.doFastNearfield_Private<float>(I, s1, s2, l1, l2, k, p[2], factor);
                fre[i] = r.real();
                fim[i] = r.imag();
            }
    for (i = 0; i < fre.size(); ++i) {
        re[i] = fre[i];
        im[i] = fim[i];
    }
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    MexCallFrame frame(MexCallFrame::ResetHandler);

    Opening call = openCall(nlhs, nrhs, prhs, "Compiled on Dec  8 2010 09:39:59\n",
                        "Must have five or six input arguments: ([4x4 transform], [sx, sy, sz], l, s, k, "
                        "['cuda'|'cudadp'|'cpu'|'cpusp'|'cpudp'], [nabscissas])");
    if (call.info) return;
    Rule& rule = call.rule;
    const Geometry& geometry = call.geometry;

    const MexArguments::GridArguments g = MexArguments::readGrid(prhs);
    const int* dims = g.dims;
    if (dims[0] < 1 || dims[1] < 1 || dims[2] < 1)
        MexArguments::raiseError("The given grid must have at least one data point");

    const Mode mode = readMode(nrhs, prhs);
    requireOrder(rule);

    RectangularPistonCuda2 piston(geometry.l, geometry.s, geometry.k);
    // MATLAB's column-major values fill the row-major matrix: the grid uses T transposed.
    const Grid3DR<double> grid(MMatrix4<double>(g.transform), false, dims[0], dims[1], dims[2]);
    // The GPU paths upload their rule, and the launcher refuses a grid it
    // cannot launch, before the output is created.
    if (onGpu(mode)) {
        uploadRule(piston, rule, mode == CudaDp);
        if (mode == Cuda)
            (void)RectangularPiston_gridPoints(dims[0], dims[1], dims[2], true);
        else
            (void)RectangularPiston_gridPoints_d(dims[0], dims[1], dims[2], true);
    }
    plhs[0] = mxCreateNumericArray(3, g.outDims, mxDOUBLE_CLASS, mxCOMPLEX);
    double* re = mxGetPr(plhs[0]);
    double* im = mxGetPi(plhs[0]);

    switch (mode) {
    case Cuda:
        piston.computeCuda<double>(re, im, grid);
        break;
    case CudaDp:
        piston.computeCudaDouble(re, im, grid);
        break;
    case Cpu:
    case CpuDp:
    case CpuSp:
        std::cout << "5" << std::endl;
        if (rule.table)
            piston.setAbscissasCpu(rule.order, rule.pairs.data());
        else
            piston.setNbAbscissasCpu(rule.order);
        if (mode == CpuSp) {
            mexPrintf("double precision forced to single precision\n");
            computeSinglePrecisionCpu(piston, grid, re, im);
        } else {
            mexPrintf("double precision\n");
            piston.computeCPU<double, double>(re, im, grid);
        }
        break;
    }
}
