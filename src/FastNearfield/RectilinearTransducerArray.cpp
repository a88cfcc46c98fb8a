#include "FastNearfield/RectilinearTransducerArray.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <vector>

#include "FastNearfield/RectilinearTransducerArrayCuda.h"

namespace {

const char* const kUnit = "src/FastNearfield/RectilinearTransducerArray";

}  // namespace

size_t RectilinearTransducerArray::phasetermFloats(int elemx, int elemy)
{
    QV_CHECK_TEXT(elemx >= 0 && elemy >= 0, "elemx >= 0 && elemy >= 0", 60, kUnit);
    // Both counts are below 2^31: the product of three fits in 64 bits.
    int64_t const n = 2 * int64_t(elemx) * elemy;
    QV_CHECK_TEXT(n <= INT_MAX, "2 * elemx * elemy <= 2147483647", 60, kUnit);
    return size_t(n);
}

void RectilinearTransducerArray::setNoFocus()
{
    for (int k = 0; k < elemx * elemy; ++k) {
        phaseterm[2 * k] = 1.0f;
        phaseterm[2 * k + 1] = 0.0f;
    }
}

void RectilinearTransducerArray::setPhaseterms(double* phaseterms_)
{
    for (int k = 0; k < 2 * elemx * elemy; ++k) phaseterm[k] = float(phaseterms_[k]);
}

void RectilinearTransducerArray::setFocalPoint(double fx, double fy, double fz)
{
    if (fz < -0.5) {
        setNoFocus();
        return;
    }
    std::cout << " computing focal point for: " << fx << " " << fy << " " << fz << std::endl;
    // Point (i, j) is the focus seen from element (i, j): the focus minus the
    // element's centre (getTransducerPosition), so that each element's field
    // is evaluated where the merge places it.
    MMatrix4<double> mat;
    mat.makeIdentity();
    mat(0, 0) = dx;
    mat(1, 1) = dy;
    mat(0, 3) = fx - 0.5 * elemx * dx;
    mat(1, 3) = fy - 0.5 * elemy * dy;
    mat(2, 3) = fz;
    Grid3DR<double> const grid(mat, false, elemx, elemy, 1);
    std::cout << "phaseterm grid: " << grid << std::endl;
    QV_CHECK(piston, 104, kUnit);
    piston->compute(phaseterm, grid);
    // conj(F) / |F|: every element's contribution at the focus becomes |F|.
    for (int k = 0; k < elemx * elemy; ++k) {
        float& re = phaseterm[2 * k];
        float& im = phaseterm[2 * k + 1];
        double const norm = std::sqrt(double(re * re + im * im));
        if (norm != 0.0) {
            float const scale = float(1.0 / norm);
            re *= scale;
            im *= -scale;
        }
        std::cout << k << ": " << re << " + i" << im << "\n";
    }
}

RectilinearTransducerArray::EnlargedGrid RectilinearTransducerArray::enlargedGrid(Grid3DR<double> const& grid,
                                                                                int elemx, int elemy, double dx,
                                                                                double dy)
{
    (void)phasetermFloats(elemx, elemy);
    MMatrix4<double> const transform = grid.getTransform();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            QV_CHECK_TEXT((i == j) ? (transform(i, j) != 0.) : (transform(i, j) == 0.),
                          "(i==j) ? (transform(i,j) != 0.) : (transform(i,j) == 0.)", 141, kUnit);

    double const superx = dx / transform(0, 0);
    double const supery = dy / transform(1, 1);
    long const isuperx = std::lround(superx);
    long const isupery = std::lround(supery);
    QV_CHECK(std::fabs(superx - isuperx) < 1e-5, 153, kUnit);
    QV_CHECK(std::fabs(supery - isupery) < 1e-5, 154, kUnit);
    // A pitch below one grid step has no whole step to shift by.
    QV_CHECK(grid.dimx() <= 1 || isuperx > 0, 155, kUnit);
    QV_CHECK(grid.dimy() <= 1 || isupery > 0, 156, kUnit);
    QV_CHECK(grid.dimx() == 1 || (grid.dimx() % isuperx) == 0, 157, kUnit);
    QV_CHECK(grid.dimy() == 1 || (grid.dimy() % isupery) == 0, 158, kUnit);

    // The enlarged grid starts half an array width before the caller's grid
    // and reaches the last element's shift beyond its end.
    EnlargedGrid e;
    e.transform = transform;
    e.transform(0, 3) += -0.5 * dx * elemx;
    e.transform(1, 3) += -0.5 * dy * elemy;
    // A shift of more steps than an int holds takes the grid beyond the index
    // range (refused below) once there is a second element; its product is
    // not formed, since it can leave 64 bits.
    auto span = [](int dim, int elems, long steps) -> int64_t {
        if (elems == 0) {
            // No element reads the element field: a grid narrower than one
            // pitch enlarges to no point rather than to fewer than none.
            if (steps >= dim) return 0;
            if (steps < -INT_MAX) return -1;
        }
        if (elems > 1 && (steps > INT_MAX || steps < -INT_MAX)) return -1;
        return int64_t(dim) + int64_t(elems - 1) * steps;
    };
    int64_t const ndimx = span(grid.dimx(), elemx, isuperx);
    int64_t const ndimy = span(grid.dimy(), elemy, isupery);
    int64_t const ndimz = int64_t(grid.dimz());
    QV_CHECK_TEXT(ndimx >= 0 && ndimy >= 0 && ndimx <= INT_MAX && ndimy <= INT_MAX &&
                      (ndimx == 0 || ndimy == 0 || ndimz <= INT_MAX / ndimx / ndimy),
                  "enlarged grid of 0 to 2147483647 points", 160, kUnit);
    e.dimx = int(ndimx);
    e.dimy = int(ndimy);
    e.dimz = int(ndimz);
    e.superx = int(isuperx);
    e.supery = int(isupery);
    return e;
}

void RectilinearTransducerArray::compute(float* data, Grid3DR<double> const& grid) const
{
    // Every check that the grid decides comes before anything is printed.
    EnlargedGrid const e = enlargedGrid(grid, elemx, elemy, dx, dy);
    for (int k = 0; k < elemx * elemy; ++k)
        std::cout << "phase " << k << " = " << phaseterm[2 * k] << " + j" << phaseterm[2 * k + 1] << "\n";
    std::cout << "asdf: " << grid << std::endl;

    Grid3DR<double> const ngrid(e.transform, false, e.dimx, e.dimy, e.dimz);
    std::cout << "compute grid: " << ngrid << std::endl;

    QV_CHECK(piston, 171, kUnit);
    std::vector<float> tmp_data(2 * ngrid.nbPositions(), 0.0f);
    piston->compute(tmp_data.data(), ngrid);
    std::cout << "piston_data";
    for (size_t i = 0; i < 5 && i < tmp_data.size(); ++i) std::cout << (i ? " " : "") << tmp_data[i];
    std::cout << std::endl;

    int const sx = int(grid.dimx()), sy = int(grid.dimy()), sz = int(grid.dimz());
    if (useCuda) {
        do_mergeDataInterleaved(data, tmp_data.data(), sx, sy, sz, e.dimx, e.dimy, e.dimz, phaseterm, elemx, elemy,
                                e.superx, e.supery, 0, 0);
    } else {
        std::cout << "RectilinearTransducerArray::compute: using CPU!" << std::endl;
        do_mergeDataInterleaved_gold(data, tmp_data.data(), sx, sy, sz, e.dimx, e.dimy, e.dimz, phaseterm, elemx,
                                     elemy, e.superx, e.supery, 0, 0);
    }
}

void do_mergeData_gold(float* rR, float* rI, float const* dataFR, float const* dataFI, int sx, int sy, int sz, int nx,
                       int ny, int nz, float const* phaseTerms, int ax, int ay, int aox, int aoy, int shx, int shy)
{
    size_t k = 0;
    for (int iz = 0; iz < sz; ++iz)
        for (int iy = 0; iy < sy; ++iy)
            for (int ix = 0; ix < sx; ++ix, ++k) {
                rR[k] = 0.0f;
                rI[k] = 0.0f;
                for (int iyy = 0; iyy < ay; ++iyy)
                    for (int ixx = 0; ixx < ax; ++ixx) {
                        size_t const idx = goldMergeIndex(ix, iy, iz, ixx, iyy, nx, ny, nz, aox, aoy, shx, shy, 44);
                        double const fr = dataFR[idx], fi = dataFI[idx];
                        size_t const e = size_t(iyy) * size_t(ax) + size_t(ixx);
                        double const pr = phaseTerms[2 * e], pi = phaseTerms[2 * e + 1];
                        rR[k] += float(fr * pr - fi * pi);
                        rI[k] += float(fi * pr + fr * pi);
                    }
            }
}
