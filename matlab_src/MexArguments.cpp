/*
 * Checks and converts the arguments of the MATLAB plug-ins. Each reader tests an argument's class,
 * shape, finiteness and range, then either returns the value or calls raiseError, which ends the
 * call through mexErrMsgTxt and aborts should that return. Scalar readers go through scalar and
 * then requireRange or truncatedInt. The grid and rule readers combine realValues, requireFinite
 * and truncatedInt, so the order of their calls fixes which refusal a bad argument gets. Error
 * texts are formatted into fixed stack buffers with snprintf, which cuts an over-long text short
 * instead of writing past the buffer.
 */
#include "MexArguments.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace MexArguments {

void raiseError(const char* text)
{
    mexErrMsgTxt(text);
    std::abort();
}

void requireRealFullNonstring(const mxArray* a)
{
    if (mxIsComplex(a) || mxIsSparse(a) || mxIsChar(a)) raiseError("Input must be real, full, and nonstring");
}

const double* doubleValues(const mxArray* a, int position)
{
    if (!mxIsDouble(a) || mxIsSparse(a)) {
        char text[64];
        std::snprintf(text, sizeof text, "Argument %d must be a full double array.", position);
        raiseError(text);
    }
    return mxGetPr(a);
}

const double* realValues(const mxArray* a, int position)
{
    const double* v = doubleValues(a, position);
    // This is tested after doubleValues, so a complex single array is refused as not being a full
    // double array.
    if (mxIsComplex(a)) {
        char text[48];
        std::snprintf(text, sizeof text, "Argument %d must be real.", position);
        raiseError(text);
    }
    return v;
}

void requireFinite(const double* v, size_t n, int position)
{
    for (size_t i = 0; i < n; ++i) {
        // The loop stops at the first non-finite value because raiseError does not return.
        if (std::isfinite(v[i])) continue;
        char text[64];
        std::snprintf(text, sizeof text, "Argument %d must hold finite values.", position);
        raiseError(text);
    }
}

namespace {

[[noreturn]] void refuseScalar(const char* name, int position, const char* what)
{
    char text[128];
    std::snprintf(text, sizeof text, "%s (argument %d) must %s.", name, position, what);
    raiseError(text);
}

}  // namespace

double scalar(const mxArray* a, const char* name, int position, Range range)
{
    // mxIsNumeric is false for text, logical, cell, struct and function handle arrays.
    if (!mxIsNumeric(a) || mxIsComplex(a) || mxIsSparse(a))
        refuseScalar(name, position, "be a real, full numeric value");
    // An array with several elements is accepted: mxGetScalar gives its first element, so [3 4]
    // reads as 3.
    if (mxGetNumberOfElements(a) == 0) refuseScalar(name, position, "not be empty");
    const double value = mxGetScalar(a);
    requireRange(value, name, position, range);
    return value;
}

void requireRange(double value, const char* name, int position, Range range)
{
    // AnyValue skips even the finiteness test; Finite only gets the finiteness test, since neither
    // later branch matches it.
    if (range == AnyValue) return;
    if (!std::isfinite(value)) refuseScalar(name, position, "be finite");
    if (range == Distance && value < 0.0) refuseScalar(name, position, "not be negative");
    if (range == Spacing && value <= 0.0) refuseScalar(name, position, "be positive");
}

const double* values(const mxArray* a, int position, size_t count, const char* message)
{
    // The count is tested before the kind, so a wrongly sized complex array gets message rather
    // than the realValues text.
    if (size_t(mxGetM(a)) * size_t(mxGetN(a)) != count) {
        raiseError(message);
    }
    return realValues(a, position);
}

int truncatedInt(double value, const char* message)
{
    // NaN fails both comparisons.
    const double t = std::trunc(value);
    // For example, 2147483647.9 truncates to 2147483647 and passes, -0.5 truncates to -0 and gives
    // 0, and -2147483649 is refused.
    if (!(t >= double(INT_MIN) && t <= double(INT_MAX))) raiseError(message);
    return int(t);
}

int intScalar(const mxArray* a, const char* name, int position, const char* message)
{
    return truncatedInt(scalar(a, name, position, AnyValue), message);
}

mwSize outputDimension(double value)
{
    // 3.9 gives 3, and -2 or NaN gives 0 because each fails the comparison.
    return value > 0.0 ? mwSize(std::trunc(value)) : 0;
}

GridSize gridSize(const double* sizes, int position)
{
    char message[96];
    std::snprintf(message, sizeof message,
                  "Size information (argument %d) must hold finite values within the int range.", position);
    GridSize g;
    // In double: the product of three int-range sizes can exceed 64 bits, and
    // a rounded product still compares correctly with the int range.
    double points = 1.0;
    for (int d = 0; d < 3; ++d) {
        // truncatedInt refuses a bad value first, so outputDimension only sees finite values here.
        g.dims[d] = truncatedInt(sizes[d], message);
        g.outDims[d] = outputDimension(sizes[d]);
        points *= double(g.outDims[d]);
    }
    // Sizes {4, 3.7, -2} give dims {4, 3, -2}, outDims {4, 3, 0} and 0 points, which passes; sizes
    // of 2000 each give 8e9 points and are refused.
    if (points > INT_MAX) raiseError("The given grid must have at most 2147483647 data points");
    return g;
}

GridArguments readGrid(const mxArray* prhs[])
{
    // Both element counts are tested before either array's kind or values, which gives a fixed
    // order of refusals.
    if (mxGetM(prhs[1]) * mxGetN(prhs[1]) != 3)
        raiseError("Size information (argument 2) must be three dimensional.");
    const double* sizes = realValues(prhs[1], 2);
    if (mxGetM(prhs[0]) * mxGetN(prhs[0]) != 16)
        raiseError("Size information (argument 1) must contain sixteen values.");
    GridArguments grid;
    grid.transform = realValues(prhs[0], 1);
    requireFinite(grid.transform, 16, 1);
    const GridSize size = gridSize(sizes, 2);
    for (int d = 0; d < 3; ++d) {
        grid.dims[d] = size.dims[d];
        grid.outDims[d] = size.outDims[d];
    }
    return grid;
}

Rule readRule(const mxArray* a, int position)
{
    Rule rule;
    char text[96];
    // The two-column test comes first, so a 1 x 2 array is a one-row table rather than an order. A
    // 0 x 2 array gives order 0 with an empty table, which requireOrder refuses later.
    if (mxGetN(a) == 2) {
        const size_t rows = mxGetM(a);
        std::cout << "using " << rows << " abscissas." << std::endl;
        std::snprintf(text, sizeof text, "The rule table (argument %d) has too many rows.", position);
        // The row count goes through truncatedInt only so that more than INT_MAX rows are refused.
        rule.order = truncatedInt(double(rows), text);
        const double* v = realValues(a, position);
        requireFinite(v, 2 * rows, position);
        rule.table = true;
        // Column 1 holds the abscissas, column 2 the weights.
        rule.pairs.resize(2 * rows);
        for (size_t i = 0; i < rows; ++i) {
            // MATLAB stores columns one after another. With 3 rows, v is a0 a1 a2 w0 w1 w2, and
            // pairs becomes a0 w0 a1 w1 a2 w2.
            rule.pairs[2 * i] = v[i];
            rule.pairs[2 * i + 1] = v[rows + i];
        }
    } else if (mxGetM(a) == 1 && mxGetN(a) == 1) {
        std::snprintf(text, sizeof text,
                      "The rule order (argument %d) must be a finite number within the int range.", position);
        rule.order = intScalar(a, "The rule order", position, text);
    } else {
        raiseError("abscissas must be a number or a 2D matrix containing abscissas and weights.");
    }
    return rule;
}

void requireOrder(Rule const& rule, int position)
{
    if (rule.order >= 1) return;
    char text[64];
    std::snprintf(text, sizeof text, "The rule order (argument %d) must be at least 1.", position);
    raiseError(text);
}

void requireCpuOrder(Rule const& rule, int position)
{
    requireOrder(rule, position);
    if (rule.table || rule.order <= maxCpuOrder) return;
    char text[80];
    std::snprintf(text, sizeof text, "The rule order (argument %d) must be at most %d on the CPU.", position,
                  maxCpuOrder);
    raiseError(text);
}

std::string text(const mxArray* a)
{
    char* s = mxArrayToString(a);
    // A failed conversion gives an empty string, which an isText test against a non-empty text
    // rejects.
    if (!s) return std::string();
    std::string const t(s);
    mxFree(s);
    return t;
}

bool isText(const mxArray* a, const char* expected)
{
    // The class test comes first, so a numeric array is never converted to text.
    return mxIsChar(a) && text(a) == expected;
}

}  // namespace MexArguments
