#ifndef QV_TESTS_CALEFAX_HEATMODES_H
#define QV_TESTS_CALEFAX_HEATMODES_H

// Discrete sine modes of the seven-point Laplacian with the faces held at 0:
// on an n-point axis, sin(pi m i / (n - 1)) vanishes at i = 0 and i = n - 1 and
// the second difference maps it to (2 cos(pi m / (n - 1)) - 2) times itself.

#include <cmath>
#include <cstddef>
#include <vector>

#include "core/Grid3DR.h"

namespace heattest {

double const pi = 3.14159265358979323846;

struct Mode {
    int sx, sy, sz;  // grid points per axis
    int mx, my, mz;  // mode numbers, 1 .. n - 2

    std::size_t size() const { return std::size_t(sx) * sy * sz; }

    // The mode sampled on the grid.
    std::vector<float> values() const
    {
        std::vector<float> v(size());
        std::size_t p = 0;
        for (int k = 0; k < sz; ++k)
            for (int j = 0; j < sy; ++j)
                for (int i = 0; i < sx; ++i, ++p)
                    v[p] = float(std::sin(pi * mx * i / (sx - 1)) * std::sin(pi * my * j / (sy - 1)) *
                                 std::sin(pi * mz * k / (sz - 1)));
        return v;
    }

    // The eigenvalue of the Laplacian of spacing h.
    double lambda(double h) const
    {
        auto axis = [](int m, int n) { return 2.0 * std::cos(pi * m / (n - 1)) - 2.0; };
        return (axis(mx, sx) + axis(my, sy) + axis(mz, sz)) / (h * h);
    }

    // The mode of the largest |lambda|: the checkerboard.
    static Mode checkerboard(int sx, int sy, int sz) { return Mode{sx, sy, sz, sx - 2, sy - 2, sz - 2}; }
};

// The stable step of the explicit scheme: 2 rho C h^2 / (12 kappa + b h^2).
inline double stableStep(double rhoC, double kappa, double b, double h)
{
    return 2.0 * rhoC * h * h / (12.0 * kappa + b * h * h);
}

// An axis-aligned grid of spacing h with point 0 at the origin.
inline Grid3DR<double> cubicGrid(int sx, int sy, int sz, double h)
{
    MMatrix4<double> t;
    t.makeScale(h, h, h);
    return Grid3DR<double>(t, false, sx, sy, sz);
}

// The distance of voxel p from the nearest face, in voxels (0 on a face).
inline int faceDistance(std::size_t p, int sx, int sy, int sz)
{
    int const i = int(p % std::size_t(sx));
    int const j = int(p / std::size_t(sx) % std::size_t(sy));
    int const k = int(p / (std::size_t(sx) * sy));
    int d = i;
    for (int v : {sx - 1 - i, j, sy - 1 - j, k, sz - 1 - k}) d = v < d ? v : d;
    return d;
}

}  // namespace heattest

#endif
