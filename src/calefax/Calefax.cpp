/*
 * Applies the homogeneous seven-point operator on the CPU, prints its coefficients on one line,
 * and fills a box-shaped heat source over a grid.
 */
#include "calefax/Calefax.h"

#include <cmath>
#include <ostream>

PDEMatrix::~PDEMatrix() {}

void PDEMatrix::vmult(dense_vector const& rhs, dense_vector& result) const
{
    QV_CHECK_TEXT(rhs.size() == std::size_t(sx) * std::size_t(sy) * std::size_t(sz),
                  "rhs.size() == (unsigned int)sx*sy*sz", 147, "src/calefax/Calefax");
    result.resize(rhs.size());
    // Boundary voxels take only b times their value, so the stencil, which reads six neighbours,
    // runs only where p ± 1, ± row and ± plane stay in range. Each result is narrowed to float.
    forEachVoxel(
        [&](std::size_t p, bool interior) { result[p] = interior ? float(stencil(rhs, p)) : float(b * rhs[p]); });
}

std::ostream& operator<<(std::ostream& os, PDEMatrix const& m)
{
    os << "PDEMatrix: " << m.d << " (" << m.x << "," << m.y << "," << m.z << ") " << m.b << " "
       << "[" << m.sx << "x" << m.sy << "x" << m.sz << "]\n";
    return os;
}

void initBox(std::vector<double>& heating, Grid3DR<double> const& grid, double size)
{
    std::size_t const n = grid.nbPositions();
    QV_CHECK_TEXT(heating.size() >= n, "heating.size() >= grid.nbPositions()", 820, "src/calefax/Calefax");
    for (std::size_t i = 0; i < n; ++i) {
        MVector<double, 3> const p = grid.getPosition(int(i));
        // m is the largest coordinate magnitude. With size 0.01, the point (0.005, -0.009, 0)
        // gives m = 0.009 and 2.0e7, while a point on a face (m = 0.01) gets 0. Entries past n are
        // left unchanged.
        double const m = std::fmax(std::fabs(p[0]), std::fmax(std::fabs(p[1]), std::fabs(p[2])));
        heating[i] = size > m ? 2.0e7 : 0.0;
    }
}
