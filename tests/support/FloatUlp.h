#ifndef QV_TESTS_FLOATULP_H
#define QV_TESTS_FLOATULP_H

// Units in the last place of single precision, for error bounds given in ulp.

#include <cmath>
#include <limits>

namespace qvtest {

// The spacing of floats at the magnitude of `exact`.
inline double floatUlp(double exact)
{
    double const a = std::fabs(exact);
    if (a < double(std::numeric_limits<float>::min())) return double(std::numeric_limits<float>::denorm_min());
    return std::ldexp(1.0, std::ilogb(a) - 23);
}

// The error of a float result in units of the last place of the exact value.
inline double ulpError(float result, double exact) { return std::fabs(double(result) - exact) / floatUlp(exact); }

}  // namespace qvtest

#endif
