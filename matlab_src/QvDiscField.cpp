// QvDiscField: the field of a flat circular piston on a regular grid.
//   field = QvDiscField(T, sizes, radius, k [, mode [, abscissas]])
// T is the 4x4 grid transform (a grid point is [ix iy iz 1] * T), sizes the
// grid dimensions; the piston of the given radius lies in the plane z = 0 with
// its axis along z, wave number k. Modes: 'cuda' (default, single precision),
// 'cudadp' and 'cpu' (double precision). The rule is a point count (default
// 10) or a two-column table of abscissas and weights.
#include <cmath>
#include <cstring>
#include <iostream>
#include <type_traits>

#include "FastNearfield/CircularPiston.h"
#include "FastNearfield/CircularPistonCuda.dp.h"
#include "FastNearfield/CircularPistonCuda.h"
#include "MexArguments.h"
#include "MexCallFrame.h"
#include "core/Grid3DR.h"
#include "mex.h"

namespace {

enum Mode { Cuda, CudaDp, Cpu };

// Argument 5 when present ("cuda" without it); the texts compare exactly.
Mode readMode(int nrhs, const mxArray* prhs[])
{
    if (nrhs < 5) return Cuda;
    if (!mxIsChar(prhs[4])) MexArguments::raiseError("Input 5 must be a character string and either be 'cuda' or 'cpu'");
    // The host reclaims the copy when the call ends.
    const char* text = mxArrayToString(prhs[4]);
    std::cout << "Parameter: " << text << std::endl;
    static const struct {
        const char* text;
        Mode mode;
    } modes[] = {{"cuda", Cuda}, {"cudadp", CudaDp}, {"cpu", Cpu}};
    for (auto const& m : modes)
        if (std::strcmp(text, m.text) == 0) return m.mode;
    MexArguments::raiseError("Input 5 must either be 'cuda' or 'cpu'");
    return Cuda;
}

// The CPU path: H4 of the double object at every grid point, x fastest; the
// distance from the axis is rounded to single precision.
void computeCpu(CircularPiston<double>& piston, MexArguments::Rule& rule, Grid3DR<double> const& grid, double* re,
                double* im)
{
    if (rule.table)
        piston.setAbscissasCpu(rule.order, rule.pairs.data());
    else
        piston.setNbAbscissasCpu(rule.order);
    const int dimx = int(grid.dimx()), dimy = int(grid.dimy()), dimz = int(grid.dimz());
    size_t idx = 0;
    for (int z = 0; z < dimz; ++z)
        for (int y = 0; y < dimy; ++y)
            for (int x = 0; x < dimx; ++x, ++idx) {
                const MVector<double, 3> p = grid.getPosition(x, y, z);
                const double r = float(std::sqrt(p[0] * p[0] + p[1] * p[1]));
                const std::complex<double> v = piston.H4(r, p[2]);
                re[idx] = v.real();
                im[idx] = v.imag();
            }
}

// The result array, created once nothing but the computation is left.
struct Output {
    double* re;
    double* im;
    Output(MexArguments::GridArguments const& g, mxArray* plhs[])
    {
        plhs[0] = mxCreateNumericArray(3, g.outDims, mxDOUBLE_CLASS, mxCOMPLEX);
        re = mxGetPr(plhs[0]);
        im = mxGetPi(plhs[0]);
    }
};

// The GPU rule of the object's precision; then the launcher's refusal of a
// grid it cannot launch, made before the output is created.
template <typename T>
void prepareGpu(CircularPiston<T>& piston, MexArguments::Rule& rule, Grid3DR<double> const& grid)
{
    std::cout << "WARNING: CUDA code is buggy and does not work right now!" << std::endl;
    if (!rule.table)
        piston.setNbAbscissasCuda(rule.order);
    else if (std::is_same<T, float>::value)
        piston.setAbscissasCudaSym(rule.order, rule.pairs.data());
    else
        piston.setAbscissasCudaSym_d(rule.order, rule.pairs.data());
    const int sx = int(grid.dimx()), sy = int(grid.dimy()), sz = int(grid.dimz());
    if (std::is_same<T, float>::value)
        (void)CircularPiston_gridPoints(sx, sy, sz, true);
    else
        (void)CircularPiston_gridPoints_d(sx, sy, sz, true);
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    MexCallFrame frame(MexCallFrame::KeepHandler);

    if (nrhs < 4 || nrhs > 6)
        MexArguments::raiseError("Must have four or five input argument: (transform4x4, [sizex, sizey, sizez], radius, k, "
                     "[, 'cuda' | 'gpu',[ abscissas]]");
    if (nlhs != 1) MexArguments::raiseError("Must have one output arguments");
    MexArguments::requireRealFullNonstring(prhs[0]);

    const double radius = MexArguments::scalar(prhs[2], "radius", 3);
    const double k = MexArguments::scalar(prhs[3], "k", 4);
    mexPrintf("radius=%f, k=%f\n", radius, k);

    MexArguments::Rule rule = nrhs == 6 ? MexArguments::readRule(prhs[5], 6) : MexArguments::Rule();
    const Mode mode = readMode(nrhs, prhs);

    const MexArguments::GridArguments g = MexArguments::readGrid(prhs);
    const int* dims = g.dims;
    if (dims[0] < 1 || dims[1] < 1 || dims[2] < 1) MexArguments::raiseError("The given grid must have at least one data point");
    // The GPU paths leave other counts to the uploaders' checks.
    if (mode == Cpu && rule.order < 1) MexArguments::raiseError("The rule order (argument 6) must be at least 1.");

    // MATLAB's column-major values fill the row-major matrix: the grid uses T transposed.
    const Grid3DR<double> grid(MMatrix4<double>(g.transform), false, dims[0], dims[1], dims[2]);

    if (mode == Cuda) {
        CircularPiston<float> piston{float(radius), float(k)};
        prepareGpu(piston, rule, grid);
        const Output out(g, plhs);
        piston.computeCuda(out.re, out.im, grid);
    } else {
        CircularPiston<double> piston(radius, k);
        if (mode == CudaDp) prepareGpu(piston, rule, grid);
        const Output out(g, plhs);
        if (mode == CudaDp)
            piston.computeCuda(out.re, out.im, grid);
        else
            computeCpu(piston, rule, grid, out.re, out.im);
    }
}
