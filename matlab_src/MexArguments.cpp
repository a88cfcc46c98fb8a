#include "MexArguments.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

double scalar(const mxArray* a, const char* name, int position)
{
    if (mxGetM(a) * mxGetN(a) == 0) {
        char text[96];
        std::snprintf(text, sizeof text, "%s (argument %d) must not be empty.", name, position);
        raiseError(text);
    }
    return mxGetScalar(a);
}

int truncatedInt(double value, const char* message)
{
    // NaN fails both comparisons.
    const double t = std::trunc(value);
    if (!(t >= double(INT_MIN) && t <= double(INT_MAX))) raiseError(message);
    return int(t);
}

mwSize outputDimension(double value)
{
    return value > 0.0 ? mwSize(std::trunc(value)) : 0;
}

bool isText(const mxArray* a, const char* text)
{
    if (!mxIsChar(a)) return false;
    // The host reclaims the copy when the call ends.
    const char* s = mxArrayToString(a);
    return s && std::strcmp(s, text) == 0;
}

}  // namespace MexArguments
