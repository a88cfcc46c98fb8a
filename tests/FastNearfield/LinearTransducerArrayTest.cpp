// The linear array: each GPU variant against its own sum over an analytic
// element of the test's own, the CPU reference merge, the field of piston
// elements against the direct per-element sum, focusing, the printed lines
// and the checks.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "FastNearfield/LinearTransducerArray.h"
#include "FastNearfield/RectangularPiston.h"
#include "MergeReference.h"
#include "support/Capture.h"
#include "support/CudaTest.h"

namespace {

// Complex double, used for the analytic field and for summing in double.
typedef std::complex<double> cd;

// The source unit that the array's failing checks must name.
const char* const kUnit = "src/FastNearfield/LinearTransducerArray";

// A smooth element field without symmetry in x or y.
cd analytic(double x, double y, double z)
{
    // Different coefficients in x and y, so a mirrored, swapped or shifted read changes the value.
    return cd(std::cos(1.3 * x + 0.4 * y + 0.2 * z) + 0.2 * y, std::sin(0.7 * x - 0.9 * y) + 0.1 * z * x);
}

// A Transducer whose compute writes scale · analytic at each grid position as interleaved real and
// imaginary floats.
class AnalyticElement : public Transducer {
public:
    void compute(float* data, Grid3DR<double> const& grid) const override
    {
        for (size_t i = 0; i < grid.nbPositions(); ++i) {
            MVector<double, 3> const p = grid.getPosition(int(i));
            cd const v = scale * analytic(p[0], p[1], p[2]);
            // Adding +0.0f turns a −0.0f into +0.0f, so a zero field is written as positive zeros.
            data[2 * i] = float(v.real()) + 0.0f;
            data[2 * i + 1] = float(v.imag()) + 0.0f;
        }
    }
    using Transducer::compute;
    // Set to 0 to give a zero field, as the focus and printing tests do.
    double scale = 1.0;
};

// An axis-aligned grid with point 0 at (0, oy, oz).
Grid3DR<double> grid(int nx, int ny, int nz, double h, double hz, double oy = 0.5, double oz = 2.0)
{
    // The steps h, h and hz go on the diagonal, and the translation (0, oy, oz) goes in column 3.
    MMatrix4<double> m;
    m.makeIdentity();
    m(0, 0) = h;
    m(1, 1) = h;
    m(2, 2) = hz;
    m(1, 3) = oy;
    m(2, 3) = oz;
    return Grid3DR<double>(m, false, nx, ny, nz);
}

// The array field and what compute printed.
std::vector<float> arrayField(LinearTransducerArray const& a, Grid3DR<double> const& g, std::string* printed = nullptr)
{
    std::vector<float> out(2 * g.nbPositions(), 0.0f);
    // Captured so that compute's printing stays out of the test log and can be parsed.
    qvtest::Capture cap;
    a.compute(out.data(), g);
    cap.stop();
    if (printed) *printed = cap.out();
    return out;
}

// The number that compute reports as differing.
long reportedDifferences(std::string const& printed)
{
    std::smatch m;
    // Matches the summary line that compute prints; −1 when it is missing, which fails both the
    // EXPECT_EQ 0 and EXPECT_GT 0 checks.
    if (!std::regex_search(printed, m, std::regex("===========================c=([0-9]+) out of ([0-9]+)\n")))
        return -1;
    // Group 1 is the number of differing floats; group 2 is the total compared.
    return std::stol(m[1]);
}

class LinearArray : public CudaHandlerTest {};

// mode picks the GPU variant, elemx and dx give the element count and pitch, and sx, sy, sz the
// output grid size.
struct VariantCase {
    int mode;
    int elemx;
    double dx;  // pitch; grid step 0.25
    int sx, sy, sz;
};

TEST_F(LinearArray, EachGpuVariantIsItsOwnSum)
{
    double const h = 0.25, hz = 0.5, oy = 0.5, oz = 2.0;
    VariantCase const cases[] = {
        {1, 3, 0.5, 8, 5, 2},   // per point: element step 1 whatever the pitch
        {2, 3, 0.5, 8, 5, 2},   // per row: pitch 2
        {2, 4, 0.75, 9, 3, 2},  // pitch 3
        {2, 1, 0.75, 6, 3, 1},  // one element: pitch 1 whatever dx
        {3, 2, 0.5, 8, 5, 2},   // as 2, written y fastest
        {4, 3, 0.5, 8, 5, 2},   // along y, step 1
        {1, 1, 0.5, 4, 2, 1},
    };
    for (VariantCase const& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", " << c.elemx << " elements, pitch " << c.dx);
        AnalyticElement element;
        LinearTransducerArray a(&element, c.elemx, c.dx);
        a.mode = c.mode;
        a.phaseterm = mergeref::phaseTerms(c.elemx, 4);
        // The pitch in grid steps: 0.5 / 0.25 = 2, 0.75 / 0.25 = 3; with one element it is 1
        // whatever dx is.
        int const pitch = c.elemx == 1 ? 1 : int(std::lround(c.dx / h));
        // The element field on the enlarged grid: index (x, y, z) at (x h, oy + y h, oz + z hz).
        auto F = [&](long long x, long long y, long long z) {
            // Reads must stay inside the enlarged grid; for the first case, x < 8 + 2 · 2 = 12.
            EXPECT_LT(x, c.sx + (c.elemx - 1) * pitch);
            EXPECT_LT(y, c.sy);
            return analytic(x * h, oy + y * h, oz + z * hz);
        };
        // Mode 1 steps one cell per element whatever the pitch, so its sum is built with step 1.
        int const step = c.mode == 1 ? 1 : pitch;
        // Element i's field is read at |x − i·step|, mirrored about 0, or at |y − i| in mode 4,
        // and weighted by its phase term.
        mergeref::Sum const along = mergeref::reference(c.sx, c.sy, c.sz, [&](int x, int y, int z, auto add) {
            for (int i = 0; i < c.elemx; ++i)
                if (c.mode == 4)
                    add(F(x, std::llabs(y - i), z), mergeref::term(a.phaseterm, i));
                else
                    add(F(std::llabs(x - (long long)i * step), y, z), mergeref::term(a.phaseterm, i));
        });
        mergeref::Sum want = along;
        if (c.mode == 3)  // point (x, y, z) written at z sy sx + x sy + y
            for (int z = 0; z < c.sz; ++z)
                for (int y = 0; y < c.sy; ++y)
                    for (int x = 0; x < c.sx; ++x) {
                        // from is the x-fastest index, to the y-fastest one that mode 3 writes.
                        size_t const from = size_t(x + c.sx * (y + c.sy * z)), to = size_t(z * c.sy * c.sx + x * c.sy + y);
                        want.value[to] = along.value[from];
                        want.scale[to] = along.scale[from];
                    }
        std::string printed;
        mergeref::expectSum(want, arrayField(a, grid(c.sx, c.sy, c.sz, h, hz, oy, oz), &printed), "GPU variant");
        // Variant 2 is the reference sum itself.
        if (c.mode == 2) {
            EXPECT_EQ(0, reportedDifferences(printed));
        }
        // With a pitch other than 1, mode 1's stepping differs from the CPU reference, so compute
        // must report some differences.
        if (c.mode == 1 && step != pitch) {
            EXPECT_GT(reportedDifferences(printed), 0);
        }
    }
}

TEST_F(LinearArray, ReferenceMergeIsTheMirroredSumAlongXOrInMode3AlongY)
{
    using namespace mergeref;
    // Three elements with pitch aox = 2 and shift shx = 1.
    int const sx = 7, sy = 6, sz = 2, ax = 3, aox = 2, shx = 1;
    // The field is larger than the output so that every mirrored read |x − shx − i·aox| lands
    // inside it.
    Field const F(sx + 6, sy + 4, sz);
    std::vector<float> const p = phaseTerms(ax);
    for (int mode : {1, 2, 3, 4}) {
        SCOPED_TRACE(mode);
        // Pre-filled with 1 so that, after the subtraction below, only what the merge added
        // remains.
        std::vector<float> out(2 * sx * sy * sz, 1.0f);
        do_mergeDataInterleaved1D_gold(out.data(), F.v.data(), sx, sy, sz, F.nx, F.ny, F.nz, p.data(), ax, aox, shx,
                                       mode);
        for (float& v : out) v -= 1.0f;  // it adds into the buffer
        Sum const want = reference(sx, sy, sz, [&](int x, int y, int z, auto add) {
            for (int i = 0; i < ax; ++i)
                if (mode == 3)
                    add(F.at(x, std::llabs(y - shx - (long long)i * aox), z), term(p, i));
                else
                    add(F.at(std::llabs(x - shx - (long long)i * aox), y, z), term(p, i));
        });
        expectSum(want, out, "do_mergeDataInterleaved1D_gold");
    }
}

TEST_F(LinearArray, ReferenceMergeRefusesIndexesOutsideTheField)
{
    struct Row {
        int mode, sx, sy, nx, ny, nz, shx;
        int line;
        const char* condition;
    };
    // Two elements of pitch 1 on a 3 x 2 x 1 output.
    Row const rows[] = {
        {2, 3, 2, 3, 2, 1, -1, 70, "ix - shx - aox*ixx < nx"},
        {2, 3, 2, 4, 2, 1, 3, 70, "abs(ix - shx - aox*ixx) < nx"},
        {2, 3, 2, 4, 1, 1, 0, 70, "iy < ny"},
        {2, 3, 2, 4, 2, 0, 0, 71, "iz < nz"},
        {3, 3, 2, 3, 1, 1, -1, 47, "iy - shx - aox*ixx < ny"},
        {3, 3, 2, 3, 2, 1, 2, 47, "abs(iy - shx - aox*ixx) < ny"},
        {3, 3, 2, 3, 3, 0, 0, 48, "iz < nz"},
        {3, 3, 2, 2, 3, 1, 0, 47, "ix < nx"},
    };
    std::vector<float> field(256), out(64), p = {1, 0, 1, 0};
    for (Row const& r : rows) {
        SCOPED_TRACE(r.condition);
        try {
            // Two elements of pitch 1; each row breaks exactly one bound through its size or
            // shift.
            do_mergeDataInterleaved1D_gold(out.data(), field.data(), r.sx, r.sy, 1, r.nx, r.ny, r.nz, p.data(), 2, 1,
                                           r.shx, r.mode);
            ADD_FAILURE() << "not refused";
        } catch (qvtest::AssertionFailure const& e) {
            EXPECT_EQ(r.condition, e.condition);
            EXPECT_EQ(r.line, e.line);
            EXPECT_EQ(kUnit, e.file);
        }
    }
}

TEST_F(LinearArray, FieldOfPistonElementsIsTheDirectSumOfShiftedPistons)
{
    RectangularPiston piston(0.4, 0.3, 6.0);
    int const ex = 3;
    double const h = 0.1, dx = 0.3;
    Grid3DR<double> const g = grid(9, 4, 2, h, 0.3, -0.1, 0.6);
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        // In mode 1 the pitch equals the grid step h, the only pitch at which its one-cell
        // stepping is the true array.
        LinearTransducerArray a(&piston, ex, mode == 1 ? h : dx);
        a.mode = mode;
        a.phaseterm = mergeref::phaseTerms(ex, 6);
        // Element i's field on the grid shifted by minus its centre, summed with its term.
        std::vector<cd> direct(g.nbPositions());
        for (int i = 0; i < ex; ++i) {
            // Shifting the grid's x origin by −i·pitch evaluates the single piston as if it were
            // centred at x = i·pitch.
            MMatrix4<double> m = g.getTransform();
            m(0, 3) -= i * (mode == 1 ? h : dx);
            std::vector<float> f(2 * g.nbPositions());
            qvtest::Capture quiet;
            piston.compute(f.data(), Grid3DR<double>(m, false, 9, 4, 2));
            for (size_t k = 0; k < direct.size(); ++k)
                direct[k] += cd(f[2 * k], f[2 * k + 1]) * mergeref::term(a.phaseterm, i);
        }
        std::vector<float> const got = arrayField(a, g);
        double worst = 0, largest = 0;
        for (size_t k = 0; k < direct.size(); ++k) {
            worst = std::max(worst, std::abs(cd(got[2 * k], got[2 * k + 1]) - direct[k]));
            largest = std::max(largest, std::abs(direct[k]));
        }
        // Relative to the largest value, because the array works in float while the direct sum is
        // in double.
        EXPECT_LT(worst, 1e-5 * largest);
    }
}

TEST_F(LinearArray, FocusedArrayAddsEveryElementInPhaseAtTheFocus)
{
    // Elements at x = 0, 0.5, 1, 1.5; the focus on grid point (7, 2, 1),
    // beyond the last element, where no mirrored value is read.
    int const ex = 4;
    double const h = 0.25, dx = 0.5;
    // Grid point (7, 2, 1): x = 7 · 0.25 = 1.75, y = 0.5 + 2 · 0.25 = 1, z = 2 + 0.5 = 2.5.
    double const fx = 7 * h, fy = 0.5 + 2 * h, fz = 2.0 + 0.5;
    AnalyticElement element;
    LinearTransducerArray a(&element, ex, dx);
    {
        qvtest::Capture quiet;
        a.setFocalPoint(fx, fy, fz);
    }
    // One complex term, two floats, for each element.
    ASSERT_EQ(2u * ex, a.phaseterm.size());
    double expected = 0;
    // In phase, the magnitudes add: each element contributes |F(fx − i·dx)|.
    for (int i = 0; i < ex; ++i) expected += std::abs(analytic(fx - i * dx, fy, fz));
    std::vector<float> const f = arrayField(a, grid(8, 4, 3, h, 0.5));
    // Index x + nx(y + ny z) = 7 + 8 · (2 + 4 · 1) = 55.
    size_t const focus = 7 + 8 * (2 + 4 * 1);
    EXPECT_NEAR(expected, f[2 * focus], 2e-6 * expected);
    EXPECT_NEAR(0.0, f[2 * focus + 1], 2e-6 * expected);
    // Focusing terms only rotate phase, so each has modulus 1.
    for (int i = 0; i < ex; ++i) EXPECT_NEAR(1.0, std::hypot(a.phaseterm[2 * i], a.phaseterm[2 * i + 1]), 1e-6);

    // A zero field gives zero terms; no focus gives 1 + 0i.
    element.scale = 0.0;
    {
        qvtest::Capture quiet;
        a.setFocalPoint(fx, fy, fz);
    }
    // With the field zero there is no phase to undo, and every term becomes zero.
    for (float v : a.phaseterm) EXPECT_EQ(0.0f, v);
    a.setNoFocus();
    EXPECT_EQ(std::vector<float>({1, 0, 1, 0, 1, 0, 1, 0}), a.phaseterm);
}

// On a grid whose x step is negative the merges place element i at
// x = -i |dx|; the focus is formed for the same places, for either sign of
// the step: at the focus every element adds |F_i|, its field's magnitude
// there (the piston is symmetric in x, so the mirrored reads are exact).
TEST_F(LinearArray, FocusAddsEveryElementInPhaseForEitherSignOfTheStep)
{
    int const ex = 5;
    double const dx = 0.25, fz = 1.5;
    RectangularPiston piston(0.2, 0.2, 20.0);
    for (double step : {-0.25, 0.25}) {
        // The focus lies two steps from the origin in the direction of the step's sign.
        double const fx = 2 * step;
        LinearTransducerArray a(&piston, ex, dx);
        {
            qvtest::Capture quiet;
            a.setFocalPoint(fx, 0.0, fz);
        }
        MMatrix4<double> m;
        m.makeIdentity();
        m(0, 0) = step;
        m(2, 3) = fz;
        // One row of 8 points along x at height fz; the focus is at index 2.
        std::vector<float> const f = arrayField(a, Grid3DR<double>(m, false, 8, 1, 1));
        double expected = 0;
        for (int i = 0; i < ex; ++i) {
            // Element i at x = i * step, seen from the focus.
            MMatrix4<double> at;
            at.makeIdentity();
            at(0, 3) = fx - i * step;
            at(2, 3) = fz;
            float v[2];
            piston.compute(v, Grid3DR<double>(at, false, 1, 1, 1));
            expected += std::hypot(v[0], v[1]);
        }
        EXPECT_NEAR(expected, f[2 * 2], 1e-5 * expected) << step;
        EXPECT_NEAR(0.0, f[2 * 2 + 1], 1e-5 * expected) << step;
    }
}

TEST_F(LinearArray, EntryFunctionFocusesPistonsOnTheFocus)
{
    // Two pistons one step apart on a grid of 0.5: the focus (0.5, 0, 2) on grid point (1, 0, 4).
    double f[3] = {0.5, 0.0, 2.0};
    // Room for a 4 × 2 × 6 grid of complex values.
    std::vector<float> out(2 * 4 * 2 * 6, 0.0f);
    {
        qvtest::Capture quiet;
        LinearTransducerArray_compute(2, 0.5, 0.6, 0.4, 5.0, f, 4, 2, 6, 0.5, 0.5, 0.5, out.data());
    }
    RectangularPiston piston(0.6, 0.4, 5.0);
    double sum = 0;
    // The pistons sit at x = 0 and x = 0.5; seen from the focus at x = 0.5 they are offset by 0.5
    // and 0.
    for (double x : {0.5, 0.0}) {
        MMatrix4<double> m;
        m.makeIdentity();
        m(0, 3) = x;
        m(2, 3) = 2.0;
        float v[2];
        qvtest::Capture quiet;
        piston.compute(v, Grid3DR<double>(m, false, 1, 1, 1));
        sum += std::hypot(v[0], v[1]);
    }
    // Index 1 + 4 · (0 + 2 · 4) = 33, grid point (1, 0, 4).
    size_t const focus = 1 + 4 * (0 + 2 * 4);
    EXPECT_NEAR(sum, out[2 * focus], 1e-5 * sum);
    EXPECT_NEAR(0.0, out[2 * focus + 1], 1e-5 * sum);
}

TEST_F(LinearArray, ComputePrintsGridsValuesTimesAndDifferences)
{
    AnalyticElement element;
    // A zero field, so the printed values are all zeros.
    element.scale = 0.0;
    LinearTransducerArray a(&element, 2, 0.5);
    a.setNoFocus();
    std::string printed;
    arrayField(a, grid(2, 1, 1, 0.25, 1.0), &printed);
    // The timings vary between runs, so only their shape is matched.
    std::regex const want("sampling x: 2 0.5 0.25\n"
                          "superx 2\n"
                          "Compute grid size: 4x1x1\n"
                          "1\n2\n"
                          ">>>>>>>>>>>>>>>>>>>>>>>0 0 0 0\n"
                          "CPU: [0-9.e-]+\n"
                          "overhead factor \\(1.0=optimal\\): 16\n"
                          "Timing merging  : -1s.\n"
                          "GPU: [0-9.e-]+\n"
                          "final size: 2\n"
                          "===========================c=0 out of 4\n"
                          "here\n");
    EXPECT_TRUE(std::regex_match(printed, want)) << printed;

    // Variant 1 steps by one cell where the reference steps by the pitch:
    // every differing float is counted, the first 400 listed as c R cpu =!= gpu.
    element.scale = 1.0;
    // Unit terms for both elements, so the differences come from the stepping alone.
    a.phaseterm = {1, 0, 1, 0};
    a.mode = 1;
    for (int n : {4, 400}) {
        std::vector<float> const gpu = arrayField(a, grid(n, 2, 1, 0.25, 1.0), &printed);
        std::regex const line("([0-9]+)R([-0-9.e]+)=!=([-0-9.e]+)\n");
        long listed = 0;
        long previous = -1;
        // Each listed line gives the index c, the CPU value and the GPU value; indexes must
        // increase.
        for (std::sregex_iterator it(printed.begin(), printed.end(), line), end; it != end; ++it, ++listed) {
            long const c = std::stol((*it)[1]);
            EXPECT_GT(c, previous);
            previous = c;
            // Printed with six digits.
            EXPECT_NEAR(std::stod((*it)[3]), gpu[size_t(c)], 1e-5 * std::max(1.0f, std::fabs(gpu[size_t(c)])));
        }
        long const count = reportedDifferences(printed);
        EXPECT_GT(count, 0);
        // Every differing float is counted, but at most 400 are listed.
        EXPECT_EQ(std::min(count, 400L), listed);
        if (n == 400) {
            EXPECT_GT(count, 400);
        }
        // The total compared is 2 floats × n × 2 points = 4n.
        EXPECT_NE(std::string::npos, printed.find(" out of " + std::to_string(4 * n) + "\n"));
    }
}

struct Refusal {
    const char* name;
    int elemx;
    double dx, h, originX;
    int dimx;
    int line;
    const char* condition;
};

TEST_F(LinearArray, ComputeRefusesGridsAndPitchesItCannotMerge)
{
    // Each row gives a grid or a pitch that one check in compute refuses, with that check's
    // condition text; 0.9 / 0.25 = 3.6 steps, for example, is not a whole number.
    Refusal const table[] = {
        {"grid step 0", 2, 0.5, 0.0, 0.0, 4, 388, "samplingx != 0.0"},
        {"origin 0.1 below a step", 2, 0.5, 0.25, -0.1, 4, 389, "pos0[0] - (round(pos0[0] / samplingx))*samplingx < 1e-5"},
        {"origin two steps off 0", 2, 0.5, 0.25, 0.5, 4, 390, "shx == 0"},
        {"origin two steps below 0", 2, 0.5, 0.25, -0.5, 4, 390, "shx == 0"},
        {"pitch of 3.6 steps", 2, 0.9, 0.25, 0.0, 8, 397, "superx_d - round(superx_d) < 1e-5"},
        {"pitch of 3.4 steps", 2, 0.85, 0.25, 0.0, 8, 397, "superx_d - round(superx_d) < 1e-5"},
        {"no elements", 0, 0.5, 0.25, 0.0, 4, 411, "elemx > 0"},
        {"zero pitch", 2, 0.0, 0.25, 0.0, 4, 413, "superx > 0"},
        {"pitch beyond the grid", 2, 2.0, 0.25, 0.0, 4, 419, "superx <= grid.dimx()"},
        {"pitch 3 on 32 points", 2, 0.75, 0.25, 0.0, 32, 421, "grid.dimx() % superx == 0"},
        {"phase terms not set", 2, 0.5, 0.25, 0.0, 4, 423, "phaseterm.size() == 2 * size_t(elemx)"},
    };
    for (Refusal const& r : table) {
        SCOPED_TRACE(r.name);
        AnalyticElement element;
        LinearTransducerArray a(&element, r.elemx, r.dx);
        // Every row except the one about missing terms sets valid terms, so only the intended
        // check trips.
        if (r.line != 423) a.phaseterm.assign(2 * size_t(std::max(r.elemx, 0)), 1.0f);
        MMatrix4<double> m;
        m.makeIdentity();
        m(0, 0) = r.h;
        m(0, 3) = r.originX;
        Grid3DR<double> const g(m, false, r.dimx, 2, 1);
        std::vector<float> out(2 * g.nbPositions());
        qvtest::Capture quiet;
        try {
            a.compute(out.data(), g);
            ADD_FAILURE() << "not refused";
        } catch (qvtest::AssertionFailure const& e) {
            EXPECT_EQ(r.condition, e.condition);
            EXPECT_EQ(r.line, e.line);
            EXPECT_EQ(kUnit, e.file);
        }
    }
}

TEST_F(LinearArray, ChecksOfTheElementAndTheCount)
{
    // No element: the constructor still sets mode 2 and leaves the terms empty.
    LinearTransducerArray none(nullptr, 2, 0.5);
    EXPECT_EQ(2, none.mode);
    EXPECT_TRUE(none.phaseterm.empty());
    qvtest::Capture quiet;
    EXPECT_CHECK_FAILS(none.setFocalPoint(0, 0, 1), "piston");
    // setNoFocus succeeds without an element, but compute then still refuses.
    none.setNoFocus();
    EXPECT_CHECK_FAILS(arrayField(none, grid(4, 2, 1, 0.25, 1.0)), "piston");
    LinearTransducerArray negative(nullptr, -1, 0.5);
    // A negative count is refused by setNoFocus, which sizes the terms from elemx.
    EXPECT_CHECK_FAILS(negative.setNoFocus(), "elemx >= 0");
}

}  // namespace
