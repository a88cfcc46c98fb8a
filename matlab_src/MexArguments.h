#ifndef QV_MATLAB_MEXARGUMENTS_H
#define QV_MATLAB_MEXARGUMENTS_H

// Reading plug-in arguments. Every refusal is a MATLAB error (mexErrMsgTxt),
// which ends the call.

#include "mex.h"

namespace MexArguments {

// Raises a MATLAB error with mexErrMsgTxt. The host ends the call there, but
// its mex.h need not declare that (Octave's does not): should a host ever come
// back, the process ends instead of running on past a refused argument.
[[noreturn]] void raiseError(const char* text);

// The rule on the first argument of most plug-ins: refused with "Input must be
// real, full, and nonstring" when complex, sparse or text (tested in that order).
// Sparse is asked of mxIsSparse: the hosts' mxIsClass knows no class "sparse".
void requireRealFullNonstring(const mxArray* a);

// The block of real values of an argument that is read element by element.
// Only a full double array has such a block: any other class, and a sparse
// array, is refused with "Argument <position> must be a full double array.".
const double* doubleValues(const mxArray* a, int position);

// A scalar argument: its first value (mxGetScalar). An empty array has none
// and is refused with "<name> (argument <position>) must not be empty.".
double scalar(const mxArray* a, const char* name, int position);

// A count, order or size: the value truncated toward zero to int. NaN, the
// infinities and values whose truncation lies outside the int range are
// refused with the given message.
int truncatedInt(double value, const char* message);

// An output array dimension: the value truncated toward zero, 0 for a
// negative value. The value must be finite.
mwSize outputDimension(double value);

// True for a character array whose text is exactly `text`.
bool isText(const mxArray* a, const char* text);

}  // namespace MexArguments

#endif
