#ifndef QV_MATLAB_MEXARGUMENTS_H
#define QV_MATLAB_MEXARGUMENTS_H

// Reading plug-in arguments. Every refusal is a MATLAB error (mexErrMsgTxt),
// which ends the call.

#include "mex.h"

namespace MexArguments {

// The rule on the first argument of most plug-ins: refused with "Input must be
// real, full, and nonstring" when complex, sparse or text (tested in that order).
void requireRealFullNonstring(const mxArray* a);

// The block of real values of an argument that is read element by element.
// Only a full double array has such a block: any other class, and a sparse
// array, is refused with "Argument <position> must be a full double array.".
const double* doubleValues(const mxArray* a, int position);

// The first value of a scalar argument: a full double array (refused as in
// doubleValues) that holds at least one value, else "Argument <position>
// must hold a value.".
double scalar(const mxArray* a, int position);

// The values of a full double argument of exactly `count` values; another
// count is refused with `message`, another kind as in doubleValues.
const double* values(const mxArray* a, int position, size_t count, const char* message);

// A count, order or size: the value truncated toward zero to int. NaN, the
// infinities and values whose truncation lies outside the int range are
// refused with the given message.
int truncatedInt(double value, const char* message);

// An output array dimension: the value truncated toward zero, 0 for a
// negative value. The value must be finite.
mwSize outputDimension(double value);

// The dimensions of a grid from the three values of its size argument: as
// ints (truncated toward zero; refused with "Size information (argument
// <position>) must hold finite values within the int range.") and as the
// output array's dimensions; a grid of more than 2147483647 points (the
// launchers count points in int) is refused with "The given grid must have at
// most 2147483647 data points".
struct GridSize {
    int dims[3];
    mwSize outDims[3];
    bool empty() const { return dims[0] < 1 || dims[1] < 1 || dims[2] < 1; }
};
GridSize gridSize(const double* sizes, int position);

// True for a character array whose text is exactly `text`.
bool isText(const mxArray* a, const char* text);

}  // namespace MexArguments

#endif
