#ifndef QV_MATLAB_PANELARGUMENTS_H
#define QV_MATLAB_PANELARGUMENTS_H

// What the array plug-ins (QvPanelField, QvPanelBasic, QvPanelFold) share:
// the element arguments, the 'cuda' | 'cpu' mode texts and the computation of
// an array field into a new MATLAB array.

#include "FastNearfield/RectilinearTransducerArray.h"
#include "MexArguments.h"
#include "core/Grid3DR.h"
#include "mex.h"

namespace PanelArguments {

// Element counts (arguments 4 and 5, truncated toward zero, at least 0) and
// pitches (arguments 6 and 7).
struct Elements {
    int elemx, elemy;
    double dx, dy;
};
Elements readElements(const mxArray* prhs[]);

// The element's extents along y and x and the wave number (arguments 8 to
// 10), printed as "l=..., s=..., k=...".
struct Element {
    double l, s, k;
};
Element readElement(const mxArray* prhs[]);

// The line "focus: ... elem: ... elem distances: ..." with the n focus values
// given (at most three).
void printFocus(const double* focus, size_t n, Elements const& e);

// A mode argument: "cuda" gives true, "cpu" false; anything but text is
// refused with kindMessage, any other text with "11th argument must be either
// 'cuda' or 'cpu'".
bool readMode(const mxArray* a, const char* kindMessage);

// The launches of an array field on grid refused, before the array's work,
// as their launchers would refuse them: on the GPU the element field at the
// focus (when focused) and on the enlarged grid, and the merge.
void checkLaunches(Grid3DR<double> const& grid, RectilinearTransducerArray::EnlargedGrid const& enlarged,
                   Elements const& e, bool elementOnGpu, bool focused, bool mergeOnGpu);

// The array field on the grid into a new sx x sy x sz complex double array,
// stored in plhs[0].
void computeInto(RectilinearTransducerArray const& array, Grid3DR<double> const& grid,
                 MexArguments::GridSize const& size, mxArray* plhs[]);

}  // namespace PanelArguments

#endif
