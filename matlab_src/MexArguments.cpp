#include "MexArguments.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace MexArguments {

void requireRealFullNonstring(const mxArray* a)
{
    if (mxIsComplex(a) || mxIsClass(a, "sparse") || mxIsChar(a))
        mexErrMsgTxt("Input must be real, full, and nonstring");
}

const double* doubleValues(const mxArray* a, int position)
{
    if (!mxIsDouble(a) || mxIsClass(a, "sparse")) {
        char text[64];
        std::snprintf(text, sizeof text, "Argument %d must be a full double array.", position);
        mexErrMsgTxt(text);
    }
    return mxGetPr(a);
}

double scalar(const mxArray* a, int position)
{
    const double* v = doubleValues(a, position);
    if (mxGetM(a) * mxGetN(a) == 0) {
        char text[64];
        std::snprintf(text, sizeof text, "Argument %d must hold a value.", position);
        mexErrMsgTxt(text);
        return 0.0;
    }
    return v[0];
}

const double* values(const mxArray* a, int position, size_t count, const char* message)
{
    if (size_t(mxGetM(a)) * size_t(mxGetN(a)) != count) {
        mexErrMsgTxt(message);
        return nullptr;
    }
    return doubleValues(a, position);
}

int truncatedInt(double value, const char* message)
{
    // NaN fails both comparisons.
    const double t = std::trunc(value);
    if (!(t >= double(INT_MIN) && t <= double(INT_MAX))) mexErrMsgTxt(message);
    return int(t);
}

mwSize outputDimension(double value)
{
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
        g.dims[d] = truncatedInt(sizes[d], message);
        g.outDims[d] = outputDimension(sizes[d]);
        points *= double(g.outDims[d]);
    }
    if (points > INT_MAX) mexErrMsgTxt("The given grid must have at most 2147483647 data points");
    return g;
}

bool isText(const mxArray* a, const char* text)
{
    if (!mxIsChar(a)) return false;
    // The host reclaims the copy when the call ends.
    const char* s = mxArrayToString(a);
    return s && std::strcmp(s, text) == 0;
}

}  // namespace MexArguments
