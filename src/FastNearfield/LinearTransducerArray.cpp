/*
 * Implements the linear array's phase terms and its test-bench compute. Phase terms are two floats
 * per element. Focusing terms come from evaluating one element's field at the focus, seen from
 * each element's place, and normalising its conjugate. compute checks the grid against the pitch,
 * then evaluates one element's field on a grid widened along x by (elemx - 1) superx points. It
 * merges that field once with the CPU reference and once with the GPU variant, prints both timings
 * and the differences, and leaves the GPU result in data. setFocalPoint or setNoFocus must run
 * before compute, which refuses unsized phase terms.
 */
#include "FastNearfield/LinearTransducerArray.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <iostream>

#include "FastNearfield/RectangularPiston.h"
#include "FastNearfield/RectilinearTransducerArrayCuda.h"
#include "core/FTimer.h"

namespace {

// The file label passed with each numeric code to QV_CHECK.
const char* const kUnit = "src/FastNearfield/LinearTransducerArray";

// Differences between the two merges that are listed one by one.
int const kListedDifferences = 400;

}  // namespace

void LinearTransducerArray::sizePhaseterms()
{
    QV_CHECK(elemx >= 0, 42, kUnit);
    // The count is widened to size_t after the check, so 2 elemx cannot overflow int. For elemx =
    // 3 that is 6 zeroed floats.
    phaseterm.assign(2 * size_t(elemx), 0.0f);
}

void LinearTransducerArray::setNoFocus()
{
    focused = false;
    sizePhaseterms();
    // Only the real parts are set; assign has already zeroed the imaginary parts.
    for (int i = 0; i < elemx; ++i) phaseterm[2 * size_t(i)] = 1.0f;
}

namespace {

// The grid of the focus seen from element i at x = i * step: point i at
// (fx - i * step, fy, fz).
MMatrix4<double> focusTransform(double const* f, double step)
{
    // Point i maps to x = f[0] - step i. For step 0.5 and focus (2, 0, 10), point 2 is (1, 0, 10):
    // the focus as seen from the element at x = 1.
    MMatrix4<double> mat;
    mat.makeIdentity();
    mat(0, 0) = -step;
    mat(0, 3) = f[0];
    mat(1, 3) = f[1];
    mat(2, 3) = f[2];
    return mat;
}

}  // namespace

void LinearTransducerArray::focusTerms(float* terms, double step) const
{
    Grid3DR<double> const grid(focusTransform(focalPoint, step), false, elemx, 1, 1);
    piston->compute(terms, grid);
    // conj(F) / |F|: every element's contribution at the focus becomes |F|.
    for (int i = 0; i < elemx; ++i) {
        float& re = terms[2 * size_t(i)];
        float& im = terms[2 * size_t(i) + 1];
        // The squares are formed in double, so float components near the float limit do not
        // overflow.
        double const norm = std::sqrt(double(re) * re + double(im) * im);
        // A zero field leaves its term at 0 + 0i.
        if (norm != 0.0) {
            float const scale = float(1.0 / norm);
            re *= scale;
            // Negating the scaled imaginary part gives the conjugate. For F = 3 + 4i the norm is
            // 5, the term is 0.6 - 0.8i, and F times the term is 5.
            im *= -scale;
        }
    }
}

void LinearTransducerArray::setFocalPoint(double fx, double fy, double fz)
{
    // Element i at getTransducerPosition(i), i * |dx| along +x.
    focalPoint[0] = fx;
    focalPoint[1] = fy;
    focalPoint[2] = fz;
    std::cout << focusTransform(focalPoint, std::abs(dx)) << std::endl;
    // focusTerms dereferences piston, so it is checked first.
    QV_CHECK(piston, 43, kUnit);
    sizePhaseterms();
    // These terms suit a positive x step; compute forms its own terms for a negative one.
    focusTerms(phaseterm.data(), std::abs(dx));
    focused = true;
}

void LinearTransducerArray::compute(float* data, Grid3DR<double> const& grid) const
{
    // Grid point 0 is brought into the array's frame through invtransform before it is compared
    // with the element at x = 0.
    MVector<double, 3> const pos0 = invtransform.transformH(grid.getPosition(0));
    double const samplingx = grid.getTransform()(0, 0);
    QV_CHECK(samplingx != 0.0, 388, kUnit);
    // q is the offset of grid point 0 in whole x steps. It must be whole and, below, zero.
    double const q = std::round(pos0[0] / samplingx);
    QV_CHECK_TEXT(std::fabs(pos0[0] - q * samplingx) < 1e-5,
                  "pos0[0] - (round(pos0[0] / samplingx))*samplingx < 1e-5", 389, kUnit);
    // The merges shift the element field by whole cells from the grid's
    // origin; an origin off x = 0 would need the element field there too.
    QV_CHECK_TEXT(q == 0.0, "shx == 0", 390, kUnit);
    // The only offset that passes the check above.
    int const shx = 0;

    // Grid steps per element pitch. dx = 0.3 with samplingx = 0.1 gives 3. dx = 0.25 gives 2.5 and
    // is refused below.
    double const superx_d = std::fabs(dx / samplingx);
    std::cout << "sampling x: " << superx_d << " " << dx << " " << samplingx << std::endl;
    double const rounded = std::round(superx_d);
    QV_CHECK_TEXT(std::fabs(superx_d - rounded) < 1e-5, "superx_d - round(superx_d) < 1e-5", 397, kUnit);
    // Any count beyond the grid is refused below; keep it representable.
    size_t superx = rounded < double(INT_MAX) ? size_t(rounded) : size_t(INT_MAX) + 1;
    std::cout << "superx " << superx << std::endl;

    QV_CHECK(elemx > 0, 411, kUnit);
    // With one element the pitch never enters the merge, so superx is set to 1 to pass the grid
    // checks. With more elements a pitch rounding to 0 steps is refused.
    if (elemx <= 1)
        superx = 1;
    else
        QV_CHECK(superx > 0, 413, kUnit);
    QV_CHECK(superx <= grid.dimx(), 419, kUnit);
    QV_CHECK(grid.dimx() % superx == 0, 421, kUnit);
    // The constructor leaves phaseterm empty; setNoFocus or setFocalPoint must size it first.
    QV_CHECK(phaseterm.size() == 2 * size_t(elemx), 423, kUnit);
    QV_CHECK(piston, 425, kUnit);

    // The merges shift element i by i * superx cells along the grid's x axis:
    // on a negative step that is x = -i |dx|, where the focus must be seen
    // from.
    std::vector<float> mirroredTerms;
    float const* terms = phaseterm.data();
    // Unfocused terms are 1 + 0i for either sign of step, so only focused terms are formed again.
    if (focused && samplingx < 0.0) {
        mirroredTerms.assign(phaseterm.size(), 0.0f);
        focusTerms(mirroredTerms.data(), -std::abs(dx));
        terms = mirroredTerms.data();
    }

    // Formed in 64 bits so that the sum is checked before it is narrowed. dimx 12, elemx 4 and
    // superx 3 give 12 + 3 * 3 = 21.
    int64_t const ndimx = int64_t(grid.dimx()) + int64_t(elemx - 1) * int64_t(superx) - shx;
    QV_CHECK_TEXT(ndimx <= INT_MAX, "enlarged grid of at most 2147483647 points along x", 427, kUnit);
    // The same transform keeps the origin and steps, so the extra points continue the grid along
    // +x.
    Grid3DR<double> const ngrid(grid.getTransform(), false, int(ndimx), int(grid.dimy()), int(grid.dimz()));
    std::cout << "Compute grid size: " << ngrid.dimx() << "x" << ngrid.dimy() << "x" << ngrid.dimz() << std::endl;

    std::vector<float> t_data(2 * ngrid.nbPositions(), 0.0f);
    std::cout << "1" << std::endl;
    piston->compute(t_data.data(), ngrid);
    std::cout << "2" << std::endl;
    std::cout << ">>>>>>>>>>>>>>>>>>>>>>>";
    // Prints at most the first four floats, two complex values.
    for (size_t i = 0; i < 4 && i < t_data.size(); ++i) std::cout << (i ? " " : "") << t_data[i];
    std::cout << std::endl;

    int const sx = int(grid.dimx()), sy = int(grid.dimy()), sz = int(grid.dimz());
    int const nx = int(ngrid.dimx()), ny = int(ngrid.dimy()), nz = int(ngrid.dimz());
    FTimer t1;
    // The reference merge adds into data, so data must arrive zeroed for this sum to be the field
    // alone.
    do_mergeDataInterleaved1D_gold(data, t_data.data(), sx, sy, sz, nx, ny, nz, terms, elemx, int(superx), shx,
                                   mode);
    std::cout << "CPU: " << t1.elapsed() / 1000000.0 << std::endl;

    size_t const size = grid.nbPositions();
    // Value-initialised to zeros; the GPU variant writes its result here.
    std::vector<float> fdataFR(2 * size);
    FTimer t2;
    do_mergeDataInterleaved1D(fdataFR.data(), t_data.data(), sx, sy, sz, nx, ny, nz, terms, elemx, int(superx), shx,
                              mode);
    std::cout << "GPU: " << t2.elapsed() / 1000000.0 << std::endl;
    std::cout << "final size: " << size << std::endl;

    size_t count = 0;
    for (size_t c = 0; c < 2 * size; ++c) {
        // Counts every value differing by more than 1e-5 in absolute terms, but lists only the
        // first kListedDifferences.
        if (std::fabs(double(data[c] - fdataFR[c])) > 1e-5) {
            if (count < size_t(kListedDifferences))
                std::cout << c << "R" << data[c] << "=!=" << fdataFR[c] << std::endl;
            ++count;
        }
    }
    // The GPU result replaces the CPU sum in data.
    std::copy(fdataFR.begin(), fdataFR.end(), data);
    std::cout << "===========================c=" << count << " out of " << 2 * size << std::endl;
    std::cout << "here" << std::endl;
}

// The piston lives on this stack frame and the array keeps only its pointer, so both must end
// within this call. The scale transform puts grid point 0 at the origin, as compute requires. f
// must hold three doubles.
void LinearTransducerArray_compute(int elemx, double dx, double l, double s, double k, double* f, int dimx, int dimy,
                                   int dimz, double sx, double sy, double sz, float* output)
{
    RectangularPiston piston(l, s, k);
    std::cout << "CPU" << std::endl;
    LinearTransducerArray array(&piston, elemx, dx);
    array.setFocalPoint(f[0], f[1], f[2]);
    array.useCuda = true;
    MMatrix4<double> transform;
    transform.makeScale(sx, sy, sz);
    Grid3DR<double> const grid(transform, false, dimx, dimy, dimz);
    array.compute(output, grid);
}
