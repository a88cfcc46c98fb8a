/*
 * Reads the arguments shared by the array plug-ins and computes an array field into a MATLAB
 * result. Element counts and pitches come from arguments 4 to 7, and the element from arguments 8
 * to 10. checkLaunches repeats the launchers' own size checks so that they can run before the
 * array's work. computeInto fills a float buffer of interleaved complex values and splits it into
 * a new complex double array.
 */
#include "PanelArguments.h"

#include <vector>

#include "FastNearfield/RectangularPistonCuda.h"
#include "FastNearfield/RectilinearTransducerArrayCuda.h"
#include "MatlabErrorHandler.h"

namespace PanelArguments {

Elements readElements(const mxArray* prhs[])
{
    const char* const countMessage = "Element counts (arguments 4 and 5) must be finite and not negative.";
    Elements e;
    e.elemx = MexArguments::truncatedInt(MexArguments::scalar(prhs[3], 4), countMessage);
    e.elemy = MexArguments::truncatedInt(MexArguments::scalar(prhs[4], 5), countMessage);
    // truncatedInt accepts negative values: -0.5 truncates to 0 and passes, while -1.2 gives -1
    // and is refused here.
    if (e.elemx < 0 || e.elemy < 0) mexErrMsgTxt(countMessage);
    e.dx = MexArguments::scalar(prhs[5], 6);
    e.dy = MexArguments::scalar(prhs[6], 7);
    return e;
}

Element readElement(const mxArray* prhs[])
{
    Element p;
    p.l = MexArguments::scalar(prhs[7], 8);
    p.s = MexArguments::scalar(prhs[8], 9);
    p.k = MexArguments::scalar(prhs[9], 10);
    mexPrintf("l=%f, s=%f, k=%f\n", p.l, p.s, p.k);
    return p;
}

void printFocus(const double* focus, size_t n, Elements const& e)
{
    mexPrintf("focus:");
    // At most three values are printed even when n is larger.
    for (size_t i = 0; i < n && i < 3; ++i) mexPrintf(" %f", focus[i]);
    mexPrintf(" elem: %d %d elem distances: %f %f\n", e.elemx, e.elemy, e.dx, e.dy);
}

bool readMode(const mxArray* a, const char* kindMessage)
{
    if (!mxIsChar(a)) mexErrMsgTxt(kindMessage);
    // isText compares the whole text, so "CUDA" falls through to the 'cpu' test and is refused.
    if (MexArguments::isText(a, "cuda")) return true;
    if (!MexArguments::isText(a, "cpu")) mexErrMsgTxt("11th argument must be either 'cuda' or 'cpu'");
    return false;
}

void checkLaunches(Grid3DR<double> const& grid, RectilinearTransducerArray::EnlargedGrid const& enlarged,
                   Elements const& e, bool elementOnGpu, bool focused, bool mergeOnGpu)
{
    if (elementOnGpu) {
        // Only the launcher's refusal matters here; the point count it returns is discarded.
        if (focused) (void)RectangularPiston_gridPoints(e.elemx, e.elemy, 1, false);
        (void)RectangularPiston_gridPoints(enlarged.dimx, enlarged.dimy, enlarged.dimz, false);
    }
    if (mergeOnGpu)
        do_mergeDataInterleaved_check(int(grid.dimx()), int(grid.dimy()), int(grid.dimz()), enlarged.dimx,
                                      enlarged.dimy, enlarged.dimz, e.elemx, e.elemy, enlarged.superx,
                                      enlarged.supery);
}

void computeInto(RectilinearTransducerArray const& array, Grid3DR<double> const& grid,
                 MexArguments::GridSize const& size, mxArray* plhs[])
{
    // Holds two floats per position, real then imaginary, zero-filled before compute writes into
    // it.
    std::vector<float> field(2 * grid.nbPositions(), 0.0f);
    array.compute(field.data(), grid);
    plhs[0] = mxCreateNumericArray(3, size.outDims, mxDOUBLE_CLASS, mxCOMPLEX);
    // size.outDims must cover grid.nbPositions elements, since deinterlace writes that many values
    // into each block.
    deinterlace<double, float>(mxGetPr(plhs[0]), mxGetPi(plhs[0]), field.data(), grid.nbPositions());
}

}  // namespace PanelArguments
