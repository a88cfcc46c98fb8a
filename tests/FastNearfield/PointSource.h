#ifndef QV_TESTS_FASTNEARFIELD_POINTSOURCE_H
#define QV_TESTS_FASTNEARFIELD_POINTSOURCE_H

// The closed form of a Rayleigh-Sommerfeld piston of one cell, and the grid in
// front of the pistons on which the tests look at it.

#include <cmath>
#include <complex>
#include <vector>

#include "core/Grid3DR.h"

namespace pointsource {

// A 5 x 4 x 3 grid (60 points, not a multiple of the block size) in front of
// the piston, off its axis, 3 to 7 mm away from its plane.
inline Grid3DR<double> frontGrid()
{
    MMatrix4<double> t;
    t.makeScale(0.7e-3, 0.6e-3, 2e-3);
    t.translate(-1.5e-3, -1e-3, 3e-3);
    return Grid3DR<double>(t, false, 5, 4, 3);
}

// One cell of sides l and s is one point source at the piston centre:
// k l s / (2 pi R) e^{-jkR} at p.
inline std::complex<double> field(MVector<double, 3> const& p, double l, double s, double k)
{
    double const R = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    return k * l * s / (2 * 3.14159265358979323846 * R) * std::exp(std::complex<double>(0, -k * R));
}

// The first point of the grid where the interleaved complex values lie
// farther than 1e-5 of its size from the point source; -1 when none does.
inline long firstPointOff(std::vector<float> const& values, Grid3DR<double> const& grid, double l, double s, double k)
{
    for (long i = 0; i < long(grid.nbPositions()); ++i) {
        std::complex<double> const want = field(grid.getPosition(int(i)), l, s, k);
        std::complex<double> const got(values[2 * std::size_t(i)], values[2 * std::size_t(i) + 1]);
        if (!(std::abs(got - want) < 1e-5 * std::abs(want))) return i;
    }
    return -1;
}

}  // namespace pointsource

#endif
