// The rectilinear array: its field against the sum of shifted element fields
// (an analytic element of the test's own and the rectangular piston), on the
// CPU and the GPU merge; focusing; the CPU merges; printed lines and checks.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "FastNearfield/IntegratorCuda.h"
#include "FastNearfield/RectangularPiston2.h"
#include "FastNearfield/RectilinearTransducerArray.h"
#include "MergeReference.h"
#include "qvcuda/host.h"
#include "support/Capture.h"
#include "support/CudaTest.h"

namespace {

typedef std::complex<double> cd;

// Compile-time checks that the array can be neither copy-constructed nor copy-assigned.
static_assert(!std::is_copy_constructible<RectilinearTransducerArray>::value, "owns its phase terms");
static_assert(!std::is_copy_assignable<RectilinearTransducerArray>::value, "owns its phase terms");

// A smooth element field without symmetry in x or y, so that a mirrored or
// misplaced element shows.
cd analytic(double x, double y, double z)
{
    // The 0.2 y and 0.1 z x terms break the symmetry that a bare cosine or sine would have.
    return cd(std::cos(1.3 * x + 0.4 * y + 0.2 * z) + 0.2 * y, std::sin(0.7 * x - 0.9 * y) + 0.1 * z * x);
}

// The element of the test: the analytic field at every grid point.
class AnalyticElement : public Transducer {
public:
    // Writes interleaved real and imaginary parts for every grid position and counts its calls, so
    // tests can check how often the array evaluates its element.
    void compute(float* data, Grid3DR<double> const& grid) const override
    {
        ++calls;
        for (size_t i = 0; i < grid.nbPositions(); ++i) {
            MVector<double, 3> const p = grid.getPosition(int(i));
            cd const v = scale * analytic(p[0], p[1], p[2]);
            // Adding +0.0f turns a -0.0f into +0.0f, so a zero scale prints its values as 0 rather
            // than -0.
            data[2 * i] = float(v.real()) + 0.0f;  // no negative zeros
            data[2 * i + 1] = float(v.imag()) + 0.0f;
        }
    }
    using Transducer::compute;
    double scale = 1.0;
    // Mutable because compute is const.
    mutable int calls = 0;
};

// An axis-aligned grid of steps h and origin o.
Grid3DR<double> grid(int nx, int ny, int nz, double hx, double hy, double hz, double ox, double oy, double oz)
{
    // Identity matrix with the steps on the diagonal and the origin in the last column, so the
    // grid is axis-aligned.
    MMatrix4<double> m;
    m.makeIdentity();
    m(0, 0) = hx;
    m(1, 1) = hy;
    m(2, 2) = hz;
    m(0, 3) = ox;
    m(1, 3) = oy;
    m(2, 3) = oz;
    return Grid3DR<double>(m, false, nx, ny, nz);
}

// The array field computed quietly; the buffer starts at `start`.
std::vector<float> arrayField(RectilinearTransducerArray const& a, Grid3DR<double> const& g, float start = 0.0f)
{
    // Filling with `start` lets a test tell whether compute adds into the buffer or overwrites it.
    std::vector<float> out(2 * g.nbPositions(), start);
    qvtest::Capture quiet;
    a.compute(out.data(), g);
    return out;
}

// sum over elements of p_ij f(P - c_ij), c_ij the element centre ((elemx/2 - i) dx, (elemy/2 - j) dy, 0).
template <class F>
mergeref::Sum shiftedSum(Grid3DR<double> const& g, int ex, int ey, double dx, double dy, std::vector<float> const& p,
                         F f)
{
    // Element (i, j) takes term j * ex + i and is centred at ((ex/2 - i) dx, (ey/2 - j) dy); for
    // ex = 3, ey = 2, element (1, 1) takes term 4 with centre (0.5 dx, 0).
    return mergeref::reference(int(g.dimx()), int(g.dimy()), int(g.dimz()), [&](int x, int y, int z, auto add) {
        MVector<double, 3> const P = g.getPosition(x, y, z);
        for (int j = 0; j < ey; ++j)
            for (int i = 0; i < ex; ++i)
                add(f(P[0] - (0.5 * ex - i) * dx, P[1] - (0.5 * ey - j) * dy, P[2]), mergeref::term(p, j * ex + i));
    });
}

// Phase terms as the doubles setPhaseterms takes.
std::vector<double> widened(std::vector<float> const& p) { return std::vector<double>(p.begin(), p.end()); }

class RectilinearArray : public CudaHandlerTest {};

struct Case {
    int ex, ey;      // elements
    int px, py;      // pitch in grid steps
    int sx, sy, sz;  // grid
};

// Each case is computed on the CPU path, then on the GPU path from a buffer of 5.0, against the
// same shifted sum.
TEST_F(RectilinearArray, FieldIsTheSumOfShiftedElementFieldsOnBothMerges)
{
    // ax != ay, pitches above 1, several planes, partial tiles, 20 x 20.
    Case const cases[] = {{3, 2, 1, 1, 5, 7, 2},
                          {4, 5, 2, 3, 18, 21, 3},
                          {1, 6, 4, 1, 20, 9, 1},
                          {20, 20, 1, 1, 17, 18, 1},
                          {2, 3, 3, 2, 1, 8, 2}};
    double const h = 0.25, hz = 0.5;
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ex << "x" << c.ey << " pitch " << c.px << "," << c.py);
        // The pitch is a whole number of grid steps h.
        double const dx = c.px * h, dy = c.py * h;
        AnalyticElement element;
        RectilinearTransducerArray a(&element, c.ex, c.ey, dx, dy);
        std::vector<float> const p = mergeref::phaseTerms(c.ex * c.ey, 3);
        std::vector<double> pd = widened(p);
        a.setPhaseterms(pd.data());
        Grid3DR<double> const g = grid(c.sx, c.sy, c.sz, h, h, hz, -1.0, 0.5, 2.0);
        mergeref::Sum const ref = shiftedSum(g, c.ex, c.ey, dx, dy, p, analytic);
        mergeref::expectSum(ref, arrayField(a, g), "CPU merge");
        a.setUseCuda(true);
        mergeref::expectSum(ref, arrayField(a, g, 5.0f), "GPU merge");
        // The element is evaluated once per compute call, so two calls give two evaluations.
        EXPECT_EQ(2, element.calls);
    }
}

// With start 3, the CPU result must be the start-0 result plus 3, and the GPU result the start-0
// result itself.
TEST_F(RectilinearArray, CpuMergeAddsIntoTheBufferGpuMergeOverwrites)
{
    AnalyticElement element;
    RectilinearTransducerArray a(&element, 2, 2, 0.5, 0.5);
    Grid3DR<double> const g = grid(4, 4, 1, 0.25, 0.25, 1, 0, 0, 1);
    std::vector<float> const zero = arrayField(a, g), three = arrayField(a, g, 3.0f);
    for (size_t i = 0; i < zero.size(); ++i) EXPECT_FLOAT_EQ(zero[i] + 3.0f, three[i]);
    a.setUseCuda(true);
    std::vector<float> const gpu = arrayField(a, g, 3.0f);
    for (size_t i = 0; i < zero.size(); ++i) EXPECT_NEAR(zero[i], gpu[i], 1e-5);
}

TEST_F(RectilinearArray, FieldOfPistonElementsIsTheDirectSumOfShiftedPistons)
{
    RectangularPistonCuda2 piston(0.4, 0.3, 6.0);
    // The piston is evaluated on the CPU both for the direct sum and inside the array.
    piston.setUseCuda(false);
    int const ex = 3, ey = 2;
    double const h = 0.1, dx = 0.5, dy = 0.4;
    RectilinearTransducerArray a(&piston, ex, ey, dx, dy);
    std::vector<float> const p = mergeref::phaseTerms(ex * ey, 5);
    std::vector<double> pd = widened(p);
    a.setPhaseterms(pd.data());
    Grid3DR<double> const g = grid(10, 4, 2, h, h, 0.3, -0.2, 0.1, 0.6);
    // Each element's field on the grid shifted by minus its centre, summed with its term.
    std::vector<cd> direct(g.nbPositions());
    for (int j = 0; j < ey; ++j)
        for (int i = 0; i < ex; ++i) {
            // Shifting the grid origin by minus the element centre evaluates the piston at P - c
            // for every grid point P.
            Grid3DR<double> const shifted =
                grid(10, 4, 2, h, h, 0.3, -0.2 - (0.5 * ex - i) * dx, 0.1 - (0.5 * ey - j) * dy, 0.6);
            std::vector<double> f(2 * g.nbPositions());
            qvtest::Capture quiet;
            piston.compute(f.data(), shifted);
            for (size_t k = 0; k < direct.size(); ++k)
                direct[k] += cd(f[2 * k], f[2 * k + 1]) * mergeref::term(p, j * ex + i);
        }
    for (bool gpu : {false, true}) {
        a.setUseCuda(gpu);
        std::vector<float> const got = arrayField(a, g);
        double worst = 0, largest = 0;
        for (size_t k = 0; k < direct.size(); ++k) {
            worst = std::max(worst, std::abs(cd(got[2 * k], got[2 * k + 1]) - direct[k]));
            largest = std::max(largest, std::abs(direct[k]));
        }
        // The error is measured relative to the largest direct value.
        EXPECT_LT(worst, 1e-5 * largest) << (gpu ? "GPU" : "CPU");
    }

    // One element: the piston on the grid shifted by (-dx/2, -dy/2, 0).
    RectilinearTransducerArray one(&piston, 1, 1, dx, dy);
    std::vector<float> const single = arrayField(one, g);
    std::vector<float> plate(single.size());
    {
        qvtest::Capture quiet;
        piston.compute(plate.data(), grid(10, 4, 2, h, h, 0.3, -0.2 - dx / 2, 0.1 - dy / 2, 0.6));
    }
    for (size_t k = 0; k < plate.size(); ++k) EXPECT_NEAR(plate[k], single[k], 1e-6);
}

TEST_F(RectilinearArray, FocusedArrayAddsEveryElementInPhaseAtTheFocus)
{
    int const ex = 4, ey = 3;
    double const h = 0.25, dx = 0.5, dy = 0.75;
    AnalyticElement element;
    RectilinearTransducerArray a(&element, ex, ey, dx, dy);
    // The focus on a grid point: (-1 + 3h, 0.5 + 2h, 2 + 1 * 0.5).
    double const fx = -0.25, fy = 1.0, fz = 2.5;
    {
        qvtest::Capture quiet;
        a.setFocalPoint(fx, fy, fz);
    }
    Grid3DR<double> const g = grid(8, 6, 3, h, h, 0.5, -1.0, 0.5, 2.0);
    // Index 3 + 8 * (2 + 6 * 1) = 67 is x = 3, y = 2, z = 1 on the 8 x 6 x 3 grid.
    size_t const focus = 3 + 8 * (2 + 6 * 1);
    double expected = 0;
    // If every element's term cancels the phase of its field at the focus, the field there is the
    // sum of the magnitudes, real with zero imaginary part.
    for (int j = 0; j < ey; ++j)
        for (int i = 0; i < ex; ++i)
            expected += std::abs(analytic(fx - (0.5 * ex - i) * dx, fy - (0.5 * ey - j) * dy, fz));
    for (bool gpu : {false, true}) {
        a.setUseCuda(gpu);
        std::vector<float> const f = arrayField(a, g);
        EXPECT_NEAR(expected, f[2 * focus], 2e-6 * expected) << gpu;
        EXPECT_NEAR(0.0, f[2 * focus + 1], 2e-6 * expected) << gpu;
    }
    // Every focusing term must have unit magnitude.
    for (int k = 0; k < ex * ey; ++k) EXPECT_NEAR(1.0, std::hypot(a.phaseterm[2 * k], a.phaseterm[2 * k + 1]), 1e-6);
}

TEST_F(RectilinearArray, FocusedPistonArrayPeaksOnAxisNearTheFocalDepth)
{
    // 8 x 8 elements of 0.8 x 0.8 wavelengths at a pitch of one wavelength,
    // focused 10 wavelengths deep on the array's axis (x = y = dx/2).
    double const k = 2 * 3.14159265358979323846, d = 1.0, depth = 10.0;
    RectangularPistonCuda2 piston(0.8, 0.8, k);
    piston.setUseCuda(false);
    RectilinearTransducerArray a(&piston, 8, 8, d, d);
    {
        qvtest::Capture quiet;
        a.setFocalPoint(d / 2, d / 2, depth);
    }
    int const n = 40;
    // One column of 40 points from z = 0.5 to z = 20 in steps of 0.5.
    Grid3DR<double> const axis = grid(1, 1, n, d, d, 0.5, d / 2, d / 2, 0.5);
    std::vector<float> const f = arrayField(a, axis);
    int peak = 0;
    for (int i = 1; i < n; ++i)
        if (std::hypot(f[2 * i], f[2 * i + 1]) > std::hypot(f[2 * peak], f[2 * peak + 1])) peak = i;
    double const zPeak = 0.5 + 0.5 * peak;
    // The peak must lie in the open range from 7.5 to 10.5.
    EXPECT_GT(zPeak, 0.75 * depth);
    EXPECT_LT(zPeak, 1.05 * depth);
    // At the focus every element adds its magnitude.
    double sum = 0;
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i) {
            double e[2];
            qvtest::Capture quiet;
            // (4 - i) * d is (ex/2 - i) * d for ex = 8, the same centre as in shiftedSum.
            piston.compute(e, grid(1, 1, 1, 1, 1, 1, d / 2 - (4 - i) * d, d / 2 - (4 - j) * d, depth));
            sum += std::hypot(e[0], e[1]);
        }
    // (10 - 0.5) / 0.5 = 19 is the point at z = 0.5 + 0.5 * 19 = 10, the focal depth.
    int const atFocus = int((depth - 0.5) / 0.5);
    EXPECT_NEAR(sum, std::hypot(f[2 * atFocus], f[2 * atFocus + 1]), 1e-5 * sum);
}

TEST_F(RectilinearArray, FocusBelowTheArrayMeansNoFocus)
{
    AnalyticElement element;
    RectilinearTransducerArray a(&element, 2, 2, 0.5, 0.5);
    std::vector<double> pd(8, 0.25);
    a.setPhaseterms(pd.data());
    qvtest::Capture cap;
    // A focus at z = -0.6 prints nothing, evaluates no element and resets every term to 1 + 0i,
    // replacing the 0.25s set just before.
    a.setFocalPoint(1, 2, -0.6);
    cap.stop();
    EXPECT_EQ("", cap.out());
    EXPECT_EQ(0, element.calls);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(1.0f, a.phaseterm[2 * k]);
        EXPECT_EQ(0.0f, a.phaseterm[2 * k + 1]);
    }
    // At -0.5 and at NaN the focus is computed: each prints its heading first and evaluates the
    // element once, which brings the count to 2.
    for (double fz : {-0.5, std::numeric_limits<double>::quiet_NaN()}) {
        qvtest::Capture quiet;
        a.setFocalPoint(0, 0, fz);
        quiet.stop();
        EXPECT_EQ(0u, quiet.out().find(" computing focal point for: 0 0 ")) << fz;
    }
    EXPECT_EQ(2, element.calls);
}

// With a zero element field every term must be exactly zero, and the printed grid has one point
// per element (2 x 1 x 1) at the focal depth z = 3.
TEST_F(RectilinearArray, FocusPrintsItsGridAndTermsAndKeepsAZeroFieldZero)
{
    AnalyticElement element;
    element.scale = 0.0;
    RectilinearTransducerArray a(&element, 2, 1, 0.5, 0.5);
    qvtest::Capture cap;
    a.setFocalPoint(1, 2, 3);
    cap.stop();
    EXPECT_EQ(" computing focal point for: 1 2 3\n"
              "phaseterm grid: Grid3DR: [2 1 1]0.5 0 0 0.5 \n0 0.5 0 1.75 \n0 0 1 3 \n0 0 0 1 \n\n\n"
              "0: 0 + i0\n1: 0 + i0\n",
              cap.out());
    for (int k = 0; k < 4; ++k) EXPECT_EQ(0.0f, a.phaseterm[k]);
}

TEST_F(RectilinearArray, ComputePrintsTermsGridsElementValuesAndThePath)
{
    AnalyticElement element;
    element.scale = 0.0;
    RectilinearTransducerArray a(&element, 2, 1, 0.5, 0.25);
    std::vector<double> pd = {1, 2, 3, 4};
    a.setPhaseterms(pd.data());
    Grid3DR<double> const g = grid(2, 1, 1, 0.25, 0.25, 1, 0, 0, 0);
    std::vector<float> out(4);
    qvtest::Capture cap;
    a.compute(out.data(), g);
    cap.stop();
    // The expected compute grid has 2 points + (2 - 1) elements * 2 steps = 4 points along x, and
    // an origin moved by -(ex/2) dx = -0.5 and -(ey/2) dy = -0.125.
    EXPECT_EQ("phase 0 = 1 + j2\nphase 1 = 3 + j4\n"
              "asdf: Grid3DR: [2 1 1]0.25 0 0 0 \n0 0.25 0 0 \n0 0 1 0 \n0 0 0 1 \n\n\n"
              "compute grid: Grid3DR: [4 1 1]0.25 0 0 -0.5 \n0 0.25 0 -0.125 \n0 0 1 0 \n0 0 0 1 \n\n\n"
              "piston_data0 0 0 0 0\n"
              "RectilinearTransducerArray::compute: using CPU!\n",
              cap.out());
}

// With zero elements, null phase terms are accepted and the buffer keeps its start value of 2.0.
TEST_F(RectilinearArray, WithoutElementsNothingIsTouched)
{
    AnalyticElement element;
    RectilinearTransducerArray a(&element, 0, 3, 0.5, 0.5);
    a.setNoFocus();
    a.setPhaseterms(nullptr);
    std::vector<float> const f = arrayField(a, grid(4, 2, 1, 0.25, 0.25, 1, 0, 0, 0), 2.0f);
    for (float v : f) EXPECT_EQ(2.0f, v);
}

// Zero elements with a focal point: the element field is one of no point,
// computed on either path as no work, and the field is zero; also on a grid
// of one column, narrower than the pitch of two steps.
TEST_F(RectilinearArray, WithoutElementsAFocusedPistonArrayIsZeroOnBothPaths)
{
    {
        qvtest::Capture quiet;
        setCudaIntegratorParameters("RectangularPiston", 6);
    }
    // Both a grid of four columns and one of a single column, on each path.
    for (int dimx : {4, 1}) {
        for (bool gpu : {false, true}) {
            RectangularPistonCuda2 piston(0.4, 0.3, 6.0);
            piston.setUseCuda(gpu);
            RectilinearTransducerArray a(&piston, 0, 2, 0.5, 0.5);
            qvtest::Capture quiet;
            a.setFocalPoint(0.25, 0.25, 1.5);
            quiet.stop();
            std::vector<float> const f = arrayField(a, grid(dimx, 4, 2, 0.25, 0.25, 0.5, 0, 0, 0));
            for (float v : f) EXPECT_EQ(0.0f, v) << gpu << " " << dimx;
            // Neither path may leave a CUDA error pending.
            EXPECT_EQ(cudaSuccess, cudaGetLastError()) << gpu << " " << dimx;
        }
    }
}

// One grid or pitch the array refuses: its configuration, the expected check text and the place
// the failure reports.
struct Refusal {
    const char* name;
    int ex, ey;
    double dx, dy;
    Grid3DR<double> g;
    int line;
    const char* condition;
};

MMatrix4<double> sheared()
{
    MMatrix4<double> m;
    m.makeIdentity();
    // A nonzero off-diagonal entry makes the grid non-axis-aligned.
    m(1, 0) = 0.1;
    return m;
}

TEST_F(RectilinearArray, ComputeRefusesGridsAndPitchesItCannotMerge)
{
    // Worked pitches: 0.5 / 0.3 = 1.67 and 0.375 / 0.25 = 1.5 are not whole steps; 0.5 / -0.25 =
    // -2 is not positive; 1.0 / 0.25 = 4 does not divide 30 points; 2 does not divide 3 rows; the
    // last three give enlarged grids outside 0 to 2147483647 points.
    Refusal const table[] = {
        {"sheared grid", 2, 2, 1, 1, Grid3DR<double>(sheared(), false, 4, 4, 1), 141,
         "(i==j) ? (transform(i,j) != 0.) : (transform(i,j) == 0.)"},
        {"pitch of 1.67 steps", 2, 2, 0.5, 0.5, grid(4, 4, 1, 0.3, 0.25, 1, 0, 0, 0), 153,
         "std::fabs(superx - isuperx) < 1e-5"},
        {"pitch of 1.5 steps along y", 2, 2, 0.5, 0.375, grid(4, 4, 1, 0.25, 0.25, 1, 0, 0, 0), 154,
         "std::fabs(supery - isupery) < 1e-5"},
        {"zero pitch", 2, 2, 0.0, 0.5, grid(4, 4, 1, 0.25, 0.25, 1, 0, 0, 0), 155, "grid.dimx() <= 1 || isuperx > 0"},
        {"negative step", 2, 2, 0.5, 0.5, grid(4, 4, 1, 0.25, -0.25, 1, 0, 0, 0), 156,
         "grid.dimy() <= 1 || isupery > 0"},
        {"30 points, pitch 4", 2, 2, 1.0, 0.25, grid(30, 4, 1, 0.25, 0.25, 1, 0, 0, 0), 157,
         "grid.dimx() == 1 || (grid.dimx() % isuperx) == 0"},
        {"3 rows, pitch 2", 2, 2, 0.25, 0.5, grid(4, 3, 1, 0.25, 0.25, 1, 0, 0, 0), 158,
         "grid.dimy() == 1 || (grid.dimy() % isupery) == 0"},
        {"negative pitch on one column", 3, 2, -0.5, 0.25, grid(1, 4, 1, 0.25, 0.25, 1, 0, 0, 0), 160,
         "enlarged grid of 0 to 2147483647 points"},
        {"pitch of 4e17 steps", 64, 2, 1e17, 0.25, grid(1, 4, 1, 0.25, 0.25, 1, 0, 0, 0), 160,
         "enlarged grid of 0 to 2147483647 points"},
        {"pitch of -4e17 steps along y", 2, 64, 0.25, -1e17, grid(4, 1, 1, 0.25, 0.25, 1, 0, 0, 0), 160,
         "enlarged grid of 0 to 2147483647 points"},
    };
    for (Refusal const& r : table) {
        SCOPED_TRACE(r.name);
        AnalyticElement element;
        RectilinearTransducerArray a(&element, r.ex, r.ey, r.dx, r.dy);
        std::vector<float> out(2 * r.g.nbPositions());
        // Refused before anything is printed, and by the enlarged grid alone,
        // before an array is built.
        qvtest::Capture cap;
        try {
            a.compute(out.data(), r.g);
            ADD_FAILURE() << "not refused";
        } catch (qvtest::AssertionFailure const& e) {
            EXPECT_EQ(r.condition, e.condition);
            EXPECT_EQ(r.line, e.line);
            EXPECT_EQ("src/FastNearfield/RectilinearTransducerArray", e.file);
        }
        try {
            (void)RectilinearTransducerArray::enlargedGrid(r.g, r.ex, r.ey, r.dx, r.dy);
            ADD_FAILURE() << "not refused by the enlarged grid";
        } catch (qvtest::AssertionFailure const& e) {
            EXPECT_EQ(r.condition, e.condition);
            EXPECT_EQ(r.line, e.line);
        }
        cap.stop();
        EXPECT_EQ("", cap.out());
        EXPECT_EQ(0, element.calls);
    }
    // The counts as the constructor refuses them.
    EXPECT_CHECK_FAILS((void)RectilinearTransducerArray::enlargedGrid(grid(4, 4, 1, 0.25, 0.25, 1, 0, 0, 0), 65536, 65536,
                                                                0.25, 0.25),
                       "2 * elemx * elemy <= 2147483647");
}

TEST_F(RectilinearArray, ChecksOfTheElementAndTheCounts)
{
    const char* const unit = "src/FastNearfield/RectilinearTransducerArray";
    // An array without an element can be constructed; only setFocalPoint and compute fail, each on
    // its own "piston" check.
    RectilinearTransducerArray none(nullptr, 2, 2, 0.5, 0.5);
    std::vector<float> out(32);
    qvtest::Capture quiet;
    try {
        none.setFocalPoint(0, 0, 1);
        ADD_FAILURE();
    } catch (qvtest::AssertionFailure const& e) {
        EXPECT_EQ("piston", e.condition);
        EXPECT_EQ(104, e.line);
        EXPECT_EQ(unit, e.file);
    }
    try {
        none.compute(out.data(), grid(4, 4, 1, 0.25, 0.25, 1, 0, 0, 0));
        ADD_FAILURE();
    } catch (qvtest::AssertionFailure const& e) {
        EXPECT_EQ("piston", e.condition);
        EXPECT_EQ(171, e.line);
    }
    EXPECT_CHECK_FAILS(RectilinearTransducerArray(nullptr, -1, 2, 1, 1), "elemx >= 0 && elemy >= 0");
    EXPECT_CHECK_FAILS(RectilinearTransducerArray(nullptr, 2, -3, 1, 1), "elemx >= 0 && elemy >= 0");
    EXPECT_CHECK_FAILS(RectilinearTransducerArray(nullptr, 65536, 65536, 1, 1), "2 * elemx * elemy <= 2147483647");
    // A one-column grid keeps any pitch of whole steps, zero included.
    AnalyticElement element;
    // A zero pitch is accepted on a one-column grid, and compute evaluates the element once.
    RectilinearTransducerArray zero(&element, 2, 1, 0.0, 0.25);
    zero.compute(out.data(), grid(1, 4, 1, 0.25, 0.25, 1, 0, 0, 0));
    EXPECT_EQ(1, element.calls);
}

TEST_F(RectilinearArray, GoldMergesAreTheShiftedSums)
{
    using namespace mergeref;
    int const sx = 6, sy = 5, sz = 2, ax = 3, ay = 2, aox = 2, aoy = 3, shx = 2, shy = -1;
    Field const F(sx + 3, sy + 5, sz);
    std::vector<float> const p = phaseTerms(ax * ay);
    // The split outputs start at 4.0 and are compared as they are, so do_mergeData_gold must
    // overwrite them.
    std::vector<float> re(sx * sy * sz, 4.0f), im(sx * sy * sz, 4.0f);
    do_mergeData_gold(re.data(), im.data(), F.real().data(), F.imag().data(), sx, sy, sz, F.nx, F.ny, F.nz, p.data(),
                      ax, ay, aox, aoy, shx, shy);
    // The pitch enters with a plus sign: the mirrored form with negative pitches.
    expectSum(mirrored(F, p, sx, sy, sz, ax, ay, -aox, -aoy, shx, shy), interleave(re, im), "do_mergeData_gold");
    // The interleaved output starts at 1.0 and has 1 taken off before the comparison, so
    // do_mergeDataInterleaved_gold must add into it.
    std::vector<float> inter(2 * sx * sy * sz, 1.0f);
    do_mergeDataInterleaved_gold(inter.data(), F.v.data(), sx, sy, sz, F.nx, F.ny, F.nz, p.data(), ax, ay, aox, aoy,
                                 shx, shy);
    for (float& v : inter) v -= 1.0f;
    expectSum(mirrored(F, p, sx, sy, sz, ax, ay, -aox, -aoy, shx, shy), inter, "do_mergeDataInterleaved_gold");
}

TEST_F(RectilinearArray, GoldMergesRefuseIndexesOutsideTheField)
{
    struct Row {
        int sx, nx, ny, nz, shx, shy;
        int line;
        const char* condition;
    };
    // One element of pitch 1: reads F(|x - shx|, |y - shy|, z) on a 3 x 2 x 1 output.
    Row const rows[] = {{3, 3, 2, 1, -1, 0, 44, "ix - shx + aox*ixx < nx"},
                        {3, 3, 1, 1, 0, 0, 45, "iy - shy + aoy*iyy < ny"},
                        {3, 3, 2, 0, 0, 0, 46, "iz < nz"},
                        {3, 3, 2, 1, 4, 0, 44, "abs(ix - shx + aox*ixx) < nx"},
                        {3, 3, 2, 1, 0, 3, 45, "abs(iy - shy + aoy*iyy) < ny"}};
    // A single term 1 + 0i; the split call passes the same buffer for real and imaginary parts.
    std::vector<float> buf(64), out(64), p = {1, 0};
    for (Row const& r : rows) {
        try {
            do_mergeData_gold(out.data(), out.data(), buf.data(), buf.data(), r.sx, 2, 1, r.nx, r.ny, r.nz, p.data(), 1,
                              1, 1, 1, r.shx, r.shy);
            ADD_FAILURE() << r.condition;
        } catch (qvtest::AssertionFailure const& e) {
            EXPECT_EQ(r.condition, e.condition);
            EXPECT_EQ(r.line, e.line);
        }
        try {
            do_mergeDataInterleaved_gold(out.data(), buf.data(), r.sx, 2, 1, r.nx, r.ny, r.nz, p.data(), 1, 1, 1, 1,
                                         r.shx, r.shy);
            ADD_FAILURE() << r.condition;
        } catch (qvtest::AssertionFailure const& e) {
            EXPECT_EQ(r.condition, e.condition);
            // The interleaved gold merge reports its checks 34 places further on in the same unit.
            EXPECT_EQ(r.line + 34, e.line);
            EXPECT_EQ("src/FastNearfield/RectilinearTransducerArray", e.file);
        }
    }
}

}  // namespace
