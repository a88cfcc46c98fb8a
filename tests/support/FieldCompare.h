#ifndef QV_TESTS_FIELDCOMPARE_H
#define QV_TESTS_FIELDCOMPARE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <vector>

namespace qvtest {

// The largest magnitude of a field.
inline double largestMagnitude(std::vector<std::complex<double>> const& v)
{
    double m = 0.0;
    for (auto const& x : v) m = std::max(m, std::abs(x));
    return m;
}

// The largest difference of two fields relative to the largest value of b.
inline double relativeDifference(std::vector<std::complex<double>> const& a,
                                 std::vector<std::complex<double>> const& b)
{
    EXPECT_EQ(a.size(), b.size());
    double d = 0.0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) d = std::max(d, std::abs(a[i] - b[i]));
    return d / largestMagnitude(b);
}

}  // namespace qvtest

#endif
