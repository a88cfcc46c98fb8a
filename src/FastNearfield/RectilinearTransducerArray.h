#ifndef QV_FASTNEARFIELD_RECTILINEARTRANSDUCERARRAY_H
#define QV_FASTNEARFIELD_RECTILINEARTRANSDUCERARRAY_H

#include <cmath>
#include <cstdlib>

#include "FastNearfield/TransducerArray.h"
#include "core/ErrorHandler.h"
#include "core/Grid3DR.h"
#include "core/MMatrix.h"
#include "core/MVector.h"

// A lattice of elemx x elemy identical elements with pitch dx along x and dy
// along y in the plane z = 0, each driven with one complex phase term
// (element (i, j) at complex index j * elemx + i). The array field is the
// phase-weighted sum of shifted copies of one element field, computed once
// on an enlarged grid and merged on the GPU or the CPU.
//
// In the merge element (i, j) is the element centred at
// ((elemx / 2 - i) dx, (elemy / 2 - j) dy, 0) (getTransducerPosition).
class RectilinearTransducerArray : public TransducerArray {
public:
    // The element must outlive the array; it is not owned.
    RectilinearTransducerArray(Transducer* piston, int elemx, int elemy, double dx, double dy)
        : elemx(elemx), elemy(elemy), dx(dx), dy(dy), phaseterm(nullptr), useCuda(false), useApproximation(false),
          piston(piston)
    {
        transform.makeIdentity();
        invtransform.makeIdentity();
        phaseterm = new float[phasetermFloats(elemx, elemy)];
        setNoFocus();
    }
    ~RectilinearTransducerArray() override { delete[] phaseterm; }
    // Owns its phase terms.
    RectilinearTransducerArray(RectilinearTransducerArray const&) = delete;
    RectilinearTransducerArray& operator=(RectilinearTransducerArray const&) = delete;

    // Every phase term 1 + 0i.
    void setNoFocus();
    // 2 elemx elemy doubles, (real, imaginary) per element, narrowed to float.
    void setPhaseterms(double* phaseterms_);
    // Phase terms that make every element's field arrive in phase at the focus:
    // conj(F) / |F| for the element's field F there (0 for a zero field). A
    // focus with fz below -0.5 means no focus.
    void setFocalPoint(double fx, double fy, double fz);
    void setUseCuda(bool use) { useCuda = use; }
    void setUseApproximation(bool use) { useApproximation = use; }

    // The placement of the array; no computation reads it.
    void setTransform(MMatrix4<double> const& t)
    {
        transform = t;
        invtransform = t;
        invtransform.invert();
    }
    // The centre of element (i, j) as the merge places it.
    MVector<double, 3> getTransducerPosition(int i, int j) const
    {
        MVector<double, 3> p;
        p[0] = (0.5 * elemx - i) * dx;
        p[1] = (0.5 * elemy - j) * dy;
        p[2] = 0.0;
        return p;
    }

    // The array field on grid (axis-aligned, pitch a whole number of grid
    // steps): interleaved (real, imaginary) floats in grid order. The GPU
    // merge overwrites data, the CPU merge adds into it.
    void compute(float* data, Grid3DR<double> const& grid) const override;

    // The grid of the element field that compute merges from: the caller's
    // grid enlarged by the array's extent, and the pitches in grid steps.
    struct EnlargedGrid {
        MMatrix4<double> transform;
        int dimx, dimy, dimz;
        int superx, supery;
    };
    // The enlarged grid of an array of these counts and pitches on grid,
    // with the checks that the counts, the pitches and the grid decide
    // alone, refused through the handler: the counts (as the constructor),
    // an axis-aligned grid, pitches of whole steps, grid sizes that are
    // multiples of them and an enlarged grid of at most 2147483647 points.
    // Callers make these checks with it before they build an array.
    static EnlargedGrid enlargedGrid(Grid3DR<double> const& grid, int elemx, int elemy, double dx, double dy);
    using Transducer::compute;

    MMatrix4<double> transform;
    MMatrix4<double> invtransform;
    int const elemx;
    int const elemy;
    double const dx;
    double const dy;
    float* phaseterm;
    bool useCuda;
    bool useApproximation;
    Transducer* piston;

private:
    // 2 elemx elemy, refused through the handler for negative counts and
    // counts whose floats do not fit in memory sizes.
    static size_t phasetermFloats(int elemx, int elemy);
};

// The element-field index that the CPU merges read for output point
// (ix, iy, iz) and element (ixx, iyy): |ix - shx + aox ixx| +
// (|iy - shy + aoy iyy| + iz ny) nx, checked against the field's extents
// (the signed bounds, then the mirrored index actually read) with the lines
// firstLine to firstLine + 2.
inline size_t goldMergeIndex(int ix, int iy, int iz, int ixx, int iyy, int nx, int ny, int nz, int aox, int aoy,
                             int shx, int shy, int firstLine)
{
    const char* const file = "src/FastNearfield/RectilinearTransducerArray";
    long long const xe = (long long)ix - shx + (long long)aox * ixx;
    long long const ye = (long long)iy - shy + (long long)aoy * iyy;
    QV_CHECK_TEXT(xe < nx, "ix - shx + aox*ixx < nx", firstLine, file);
    QV_CHECK_TEXT(ye < ny, "iy - shy + aoy*iyy < ny", firstLine + 1, file);
    QV_CHECK_TEXT(iz < nz, "iz < nz", firstLine + 2, file);
    QV_CHECK_TEXT(std::llabs(xe) < nx, "abs(ix - shx + aox*ixx) < nx", firstLine, file);
    QV_CHECK_TEXT(std::llabs(ye) < ny, "abs(iy - shy + aoy*iyy) < ny", firstLine + 1, file);
    return size_t(std::llabs(xe)) + (size_t(std::llabs(ye)) + size_t(iz) * size_t(ny)) * size_t(nx);
}

// CPU merge of interleaved complex data, added into rR: output point
// (ix, iy, iz) += sum over iyy < ay, ixx < ax of
// F(|ix - shx + aox ixx|, |iy - shy + aoy iyy|, iz) phaseTerms[iyy ax + ixx],
// each complex product formed in double and rounded to float.
template <class T, class U, class V>
void do_mergeDataInterleaved_gold(T* rR, U const* dataFR, int sx, int sy, int sz, int nx, int ny, int nz,
                                  V const* phaseTerms, int ax, int ay, int aox, int aoy, int shx, int shy)
{
    size_t k = 0;
    for (int iz = 0; iz < sz; ++iz)
        for (int iy = 0; iy < sy; ++iy)
            for (int ix = 0; ix < sx; ++ix, ++k)
                for (int iyy = 0; iyy < ay; ++iyy)
                    for (int ixx = 0; ixx < ax; ++ixx) {
                        size_t const idx = goldMergeIndex(ix, iy, iz, ixx, iyy, nx, ny, nz, aox, aoy, shx, shy, 78);
                        double const fr = dataFR[2 * idx], fi = dataFR[2 * idx + 1];
                        size_t const e = size_t(iyy) * size_t(ax) + size_t(ixx);
                        double const pr = phaseTerms[2 * e], pi = phaseTerms[2 * e + 1];
                        rR[2 * k] += T(fr * pr - fi * pi);
                        rR[2 * k + 1] += T(fi * pr + fr * pi);
                    }
}

// The same sum for split real and imaginary parts; each output point is set
// to 0 before its sum.
void do_mergeData_gold(float* rR, float* rI, float const* dataFR, float const* dataFI, int sx, int sy, int sz, int nx,
                       int ny, int nz, float const* phaseTerms, int ax, int ay, int aox, int aoy, int shx, int shy);

#endif
