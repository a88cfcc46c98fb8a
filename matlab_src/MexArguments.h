#ifndef QV_MATLAB_MEXARGUMENTS_H
#define QV_MATLAB_MEXARGUMENTS_H

// Reading plug-in arguments. Every refusal is a MATLAB error (mexErrMsgTxt),
// which ends the call.

#include <string>
#include <vector>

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

// doubleValues of an argument whose values are real numbers (sizes, spacings,
// transforms, rule tables): a complex array is refused with "Argument
// <position> must be real." rather than its imaginary part being dropped.
const double* realValues(const mxArray* a, int position);

// Refuses n values of argument `position` of which one is NaN or infinite,
// with "Argument <position> must hold finite values.": a spacing, transform,
// focal point or rule node that is not finite only gives a non-finite field.
void requireFinite(const double* v, size_t n, int position);

// What a scalar argument's value must be, beyond a real number.
enum Range {
    AnyValue,  // counts, orders, offsets: their readers test the value
    Finite,    // a physical value: NaN and the infinities are refused
    Distance,  // finite and not below 0
    Spacing,   // finite and above 0
};

// A scalar argument `name` at `position` (1-based): its first value, as
// mxGetScalar reads it, of a real, full, non-empty array of a numeric class
// (double, single or an integer class). Refused in this order: any other
// class (text, logical, cell, struct, function handle), a complex or a sparse
// array with "<name> (argument <position>) must be a real, full numeric
// value.", an empty array with "<name> (argument <position>) must not be
// empty.", then a value outside the range (requireRange).
double scalar(const mxArray* a, const char* name, int position, Range range);

// Refuses a value outside the range: a non-finite one with "<name> (argument
// <position>) must be finite.", a negative distance with "<name> (argument
// <position>) must not be negative.", a spacing of 0 or below with "<name>
// (argument <position>) must be positive.".
void requireRange(double value, const char* name, int position, Range range);

// The values of a real, full double argument of exactly `count` values;
// another count is refused with `message`, another kind as in realValues.
const double* values(const mxArray* a, int position, size_t count, const char* message);

// A count, order or size: the value truncated toward zero to int. NaN, the
// infinities and values whose truncation lies outside the int range are
// refused with the given message.
int truncatedInt(double value, const char* message);

// A scalar argument that is a count, order or offset: scalar() with any
// value, truncated toward zero to int as in truncatedInt.
int intScalar(const mxArray* a, const char* name, int position, const char* message);

// An output array dimension: the value truncated toward zero, 0 for a
// negative value. The value must be finite.
mwSize outputDimension(double value);

// A quadrature rule argument: a rule order, and the (abscissa, weight) pairs
// in row order when a table was given (empty otherwise).
struct Rule {
    int order = 10;
    bool table = false;
    std::vector<double> pairs;
};

// Argument `position` (1-based) as a rule: a table of two columns (one row per
// node, abscissas in column 1, weights in column 2; the order is its row
// count, printed as "using <rows> abscissas."; its values real and finite)
// or a 1 x 1 order, read as the scalar "The rule order" and truncated toward
// zero; anything else is refused with "abscissas must be a number or a 2D
// matrix containing abscissas and weights.".
Rule readRule(const mxArray* a, int position);

// The highest rule order that a CPU path builds. Building a rule of order n
// costs n^2 steps: at 10000 a call still answers within a second (0.4 s for
// the circular piston, 0.8 s for the rectangular one, which builds two). A
// table of any length is only copied.
const int maxCpuOrder = 10000;

// Refuses a rule order below 1 with "The rule order (argument <position>)
// must be at least 1.".
void requireOrder(Rule const& rule, int position);

// The rule of a CPU path: requireOrder, and an order to be built above
// maxCpuOrder is refused with "The rule order (argument <position>) must be at
// most 10000 on the CPU.".
void requireCpuOrder(Rule const& rule, int position);

// The grid of the field plug-ins: argument 2 holds the three sizes, argument
// 1 the 16 values of the transform. Refused in this order: sizes not three
// values ("Size information (argument 2) must be three dimensional."), sizes
// not a real, full double array, a transform not of 16 values ("Size
// information (argument 1) must contain sixteen values."), a transform not a
// real, full double array or not finite, a size that is NaN, infinite or
// beyond the int range ("Size information (argument 2) must hold finite
// values within the int range."),
// more than 2147483647 points ("The given grid must have at most 2147483647
// data points"; the launchers count points in int).
struct GridArguments {
    const double* transform;
    int dims[3];        // the sizes truncated toward zero
    mwSize outDims[3];  // the output array's dimensions (0 for a negative size)
};
GridArguments readGrid(const mxArray* prhs[]);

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

// The text of a character array (empty when the host gives none). The host's
// copy is given back at once instead of being left to the host, which may keep
// it to the end of the session.
std::string text(const mxArray* a);

// True for a character array whose text is exactly `text`.
bool isText(const mxArray* a, const char* text);

}  // namespace MexArguments

#endif
