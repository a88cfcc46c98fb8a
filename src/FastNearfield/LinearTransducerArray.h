#ifndef QV_FASTNEARFIELD_LINEARTRANSDUCERARRAY_H
#define QV_FASTNEARFIELD_LINEARTRANSDUCERARRAY_H

#include <cmath>
#include <cstdlib>
#include <vector>

#include "FastNearfield/TransducerArray.h"
#include "core/ErrorHandler.h"
#include "core/Grid3DR.h"
#include "core/MMatrix.h"
#include "core/MVector.h"

// A row of elemx identical elements with pitch dx along x, each driven with
// one complex phase term (element i at complex index i). Its compute is a
// test bench of the one-dimensional merge: the field of one element is
// computed once on a grid enlarged along x, then merged on the CPU and with
// the GPU variant `mode`; both times and the values that differ are printed
// and the GPU result is returned.
//
// In the merge element i lies i * |dx| along the grid's x axis from the
// origin (getTransducerPosition): grid point 0 must be at x = 0. On a grid
// whose x step is negative that is x = -i |dx|; compute then forms the terms
// of a focus set by setFocalPoint for those places (phaseterm holds them for
// a positive step).
class LinearTransducerArray : public TransducerArray {
public:
    // The element must outlive the array; it is not owned. The phase terms
    // stay empty until set.
    LinearTransducerArray(Transducer* piston, int elemx, double dx)
        : elemx(elemx), dx(dx), useCuda(false), mode(2), piston(piston)
    {
        transform.makeIdentity();
        invtransform.makeIdentity();
    }
    ~LinearTransducerArray() override {}

    void setUseCuda(bool use) { useCuda = use; }
    // The GPU variant, 1 to 4 (see do_mergeDataInterleaved1D).
    void setUseMode(int m) { mode = m; }
    // Every phase term 1 + 0i.
    void setNoFocus();
    // Phase terms that make every element's field arrive in phase at the
    // focus: conj(F) / |F| for the element's field F there (0 for a zero
    // field). The focus holds until the next setNoFocus or setFocalPoint.
    void setFocalPoint(double fx, double fy, double fz);
    void setTransform(MMatrix4<double> const& t)
    {
        transform = t;
        invtransform = t;
        invtransform.invert();
    }
    // The centre of element i as the merge places it.
    MVector<double, 3> getTransducerPosition(int i) const
    {
        MVector<double, 3> p;
        p[0] = i * std::abs(dx);
        p[1] = 0.0;
        p[2] = 0.0;
        return p;
    }

    // The array field on grid (point 0 at x = 0, pitch a whole number of grid
    // steps along x) into data, interleaved (real, imaginary), x fastest.
    void compute(float* data, Grid3DR<double> const& grid) const override;
    using Transducer::compute;

    MMatrix4<double> transform;
    MMatrix4<double> invtransform;
    int const elemx;
    double const dx;
    std::vector<float> phaseterm;
    bool useCuda;
    int mode;
    Transducer* piston;

private:
    // Sizes phaseterm to 2 elemx floats (refusing a negative count).
    void sizePhaseterms();
    // The focusing terms of the focal point into terms (2 elemx floats) for
    // element i at x = i * step.
    void focusTerms(float* terms, double step) const;

    bool focused = false;
    double focalPoint[3] = {0.0, 0.0, 0.0};
};

namespace lineardetail {

// The element-field index read for output (ix, iy, iz) and element ixx, with
// the signed bound and the bound of the mirrored index actually read checked.
inline size_t mergeIndex(int ix, int iy, int iz, int ixx, int nx, int ny, int nz, int aox, int shx, int mode)
{
    const char* const file = "src/FastNearfield/LinearTransducerArray";
    if (mode == 3) {
        long long const ye = (long long)iy - shx - (long long)aox * ixx;
        QV_CHECK_TEXT(ye < ny, "iy - shx - aox*ixx < ny", 47, file);
        QV_CHECK_TEXT(iz < nz, "iz < nz", 48, file);
        QV_CHECK_TEXT(std::llabs(ye) < ny, "abs(iy - shx - aox*ixx) < ny", 47, file);
        QV_CHECK_TEXT(ix < nx, "ix < nx", 47, file);
        return size_t(ix) + (size_t(std::llabs(ye)) + size_t(iz) * size_t(ny)) * size_t(nx);
    }
    long long const xe = (long long)ix - shx - (long long)aox * ixx;
    QV_CHECK_TEXT(xe < nx, "ix - shx - aox*ixx < nx", 70, file);
    QV_CHECK_TEXT(iz < nz, "iz < nz", 71, file);
    QV_CHECK_TEXT(std::llabs(xe) < nx, "abs(ix - shx - aox*ixx) < nx", 70, file);
    QV_CHECK_TEXT(iy < ny, "iy < ny", 70, file);
    return size_t(std::llabs(xe)) + (size_t(iy) + size_t(iz) * size_t(ny)) * size_t(nx);
}

}  // namespace lineardetail

// CPU reference of the one-dimensional merge, added into rR: output point
// (ix, iy, iz) += sum over ixx < ax of phaseTerms[ixx] times
// F(|ix - shx - aox ixx|, iy, iz), or in mode 3 F(ix, |iy - shx - aox ixx|, iz);
// each pair of products formed in double and rounded to float.
template <class T, class U, class V>
void do_mergeDataInterleaved1D_gold(T* rR, U const* dataFR, int sx, int sy, int sz, int nx, int ny, int nz,
                                    V const* phaseTerms, int ax, int aox, int shx, int mode)
{
    size_t k = 0;
    for (int iz = 0; iz < sz; ++iz)
        for (int iy = 0; iy < sy; ++iy)
            for (int ix = 0; ix < sx; ++ix, ++k)
                for (int ixx = 0; ixx < ax; ++ixx) {
                    size_t const idx = lineardetail::mergeIndex(ix, iy, iz, ixx, nx, ny, nz, aox, shx, mode);
                    double const fr = dataFR[2 * idx], fi = dataFR[2 * idx + 1];
                    double const pr = phaseTerms[2 * ixx], pi = phaseTerms[2 * ixx + 1];
                    rR[2 * k] += T(fr * pr - fi * pi);
                    rR[2 * k + 1] += T(fi * pr + fr * pi);
                }
}

// A CPU rectangular piston (l along y, s along x, wave number k) in a linear
// array of elemx elements of pitch dx, focused at f[0..2], computed on the
// dimx x dimy x dimz grid of steps (sx, sy, sz) from the origin into output
// (zero-filled by the caller).
void LinearTransducerArray_compute(int elemx, double dx, double l, double s, double k, double* f, int dimx, int dimy,
                                   int dimz, double sx, double sy, double sz, float* output);

#endif
