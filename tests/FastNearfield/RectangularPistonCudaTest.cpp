// The rectangular piston's GPU field in both precisions: against a surface
// integral written here, the far-field directivity and superposition; the
// agreement of all entry points, the points written, timing, and the checks
// of every launcher through the runtime's fault injection.
#include <gtest/gtest.h>

#include <cuda_runtime.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "FastNearfield/IntegratorCuda.h"
#include "FastNearfield/RectangularPistonCuda.dp.h"
#include "FastNearfield/RectangularPistonCuda.h"
#include "FastNearfield/config.h"
#include "PistonReference.h"
#include "core/Launch.h"
#include "core/cudahelper.h"
#include "qvcuda/host.h"
#include "support/Capture.h"
#include "support/CudaTest.h"
#include "support/DeviceArrays.h"

namespace {

using qvtest::PoisonedDeviceArray;
using qvtest::pendingLine;

// Every reference and every kernel result is compared as a complex double, so single-precision
// values are widened before any difference is taken.
typedef std::complex<double> cd;

const double kPi = 3.14159265358979323846;
// Piston of extent s = 2 along x and l = 3 along y (half sizes 1 and 1.5).
const double kS = 2.0, kL = 3.0, kK = 5.0;

// (k / 2 pi) times the integral of exp(-jkR)/R over the piston [-s/2, s/2] x
// [-l/2, l/2] in the plane z = 0 (the test's own reference, split at the
// projection of the point).
cd surfaceIntegral(double px, double py, double pz, double l, double s, double k)
{
    // The reference takes the piston sizes and wave number first and the point last, the reverse
    // of this helper's order.
    return pistonref::pressure(l, s, k, px, py, pz);
}

// The GPU field at one point: a 1 x 1 x 1 grid translated onto it.
cd gpuFieldDouble(double px, double py, double pz, double l, double s, double k)
{
    double out[2];
    // The twelve values after the grid sizes are three rows of an affine map, each three
    // coefficients followed by an offset. With the identity part and the offsets px, py and pz,
    // the grid's only index (0, 0, 0) lands exactly on the point. The result is written
    // interleaved as real then imaginary part.
    do_calculate_grid_d(out, 1, 1, 1, 1, 0, 0, px, 0, 1, 0, py, 0, 0, 1, pz, l, s, k);
    return cd(out[0], out[1]);
}

cd gpuFieldFloat(float px, float py, float pz, float l, float s, float k)
{
    float out[2];
    // The same one-point grid in single precision; the two floats are widened when the complex
    // double is built.
    do_calculate_grid(out, 1, 1, 1, 1, 0, 0, px, 0, 1, 0, py, 0, 0, 1, pz, l, s, k);
    return cd(out[0], out[1]);
}

// Gives every test a fresh order-64 rule in SetUp, so tests that replace or release the rule do
// not affect the next test.
class RectangularPistonGpu : public CudaHandlerTest {
protected:
    void SetUp() override
    {
        CudaHandlerTest::SetUp();
        upload(64);
    }
    void TearDown() override
    {
        // The timing switch is global state, so it is cleared here to keep a test that turns it on
        // from changing the launchers' behaviour in later tests.
        do_timing = 0;
        CudaHandlerTest::TearDown();
    }
    static void upload(int order)
    {
        // The capture only silences what the upload prints while it lives.
        qvtest::Capture quiet;
        setCudaIntegratorParameters("RectangularPiston", order);
    }
};

struct Point {
    const char* where;
    double x, y, z;
    double tolerance;  // relative, in double precision
};

// a = 1, b = 1.5. A point within 1e-7 of the plane x = 0 is computed as if on
// it, which costs about its distance times the field's slope.
const Point kPoints[] = {
    {"outside both projections", 2.5, 3.0, 1.0, 1e-9},
    {"inside the x projection", 0.3, 2.5, 0.8, 1e-9},
    {"inside the y projection", -2.2, -0.7, 1.1, 1e-9},
    {"inside both projections", 0.4, -0.7, 1.2, 1e-9},
    {"on the axis", 0.0, 0.0, 1.5, 1e-9},
    {"above an edge", 1.0, 0.3, 1.0, 1e-9},
    {"above a corner", -1.0, 1.5, 1.0, 1e-9},
    {"near the plane x = 0", 5e-8, 0.2, 0.9, 1e-7},
    {"below, outside both projections", 2.5, 3.0, -1.0, 1e-9},
    {"below, inside the x projection", 0.3, 2.5, -0.8, 1e-9},
    {"below, inside both projections", 0.4, -0.7, -1.2, 1e-9},
    {"below, on the axis", 0.0, 0.0, -1.5, 1e-9},
};

// The value the kernels give at a point. Below the piston (z < 0) the edge
// formulation keeps the sign of z in its direct-wave term exp(-jkz), which
// enters with the angle subtended at the point's projection: 2 pi inside the
// piston, 0 outside. There the value is the surface integral at |z| plus
// (-j / 2 pi) 2 pi (exp(jk|z|) - exp(-jk|z|)) = 2 sin(k|z|).
cd expectedField(double px, double py, double pz, double l, double s, double k)
{
    cd const atDistance = surfaceIntegral(px, py, std::fabs(pz), l, s, k);
    bool const inside = std::fabs(px) < s / 2 && std::fabs(py) < l / 2;
    return pz < 0 && inside ? atDistance + 2.0 * std::sin(k * std::fabs(pz)) : atDistance;
}

// Rule orders, even and odd (an odd rule has its middle node 0 apart), with
// the relative accuracy the low orders reach on this piston.
struct Order {
    // The number of points of the uploaded rule.
    int order;
    // A floor on the relative error. It is 0 for the high orders, so each point's own tolerance
    // governs there.
    double tolerance;
};

// Lets gtest print a parameter as its order instead of a raw byte dump.
void PrintTo(Order const& o, std::ostream* os) { *os << "order " << o.order; }

class RectangularPistonGpuOrder : public RectangularPistonGpu, public ::testing::WithParamInterface<Order> {
protected:
    void SetUp() override
    {
        RectangularPistonGpu::SetUp();
        // Runs after the base SetUp, so the order-64 rule it uploaded is replaced by the order
        // under test.
        upload(GetParam().order);
    }
};

TEST_P(RectangularPistonGpuOrder, DoubleFieldEqualsTheSurfaceIntegral)
{
    for (Point const& p : kPoints) {
        cd const ref = expectedField(p.x, p.y, p.z, kL, kS, kK);
        cd const got = gpuFieldDouble(p.x, p.y, p.z, kL, kS, kK);
        // For orders 64 and 63 the per-point tolerance applies (1e-9, or 1e-7 near x = 0). Order 7
        // is held to 5e-4 everywhere and order 5 to 5e-2.
        double const tolerance = std::max(p.tolerance, GetParam().tolerance);
        EXPECT_LT(std::abs(got - ref), tolerance * std::abs(ref)) << p.where << ": " << got << " vs " << ref;
    }
}

TEST_P(RectangularPistonGpuOrder, SingleFieldEqualsTheSurfaceIntegral)
{
    for (Point const& p : kPoints) {
        // The point is rounded to float first, and the reference below is evaluated at the rounded
        // point. The error therefore measures only the kernel's single-precision arithmetic, not
        // the rounding of the inputs.
        float const x = float(p.x), y = float(p.y), z = float(p.z);
        cd const ref = expectedField(x, y, z, kL, kS, kK);
        cd const got = gpuFieldFloat(x, y, z, float(kL), float(kS), float(kK));
        // 2e-5 is the floor for single precision. The low orders raise it to their own accuracy.
        double const tolerance = std::max(2e-5, GetParam().tolerance);
        EXPECT_LT(std::abs(got - ref), tolerance * std::abs(ref)) << p.where << ": " << got << " vs " << ref;
    }
}

// The third argument names the instances Order64, Order63, Order7 and Order5. 63 is odd, so it
// exercises the rule with a middle node.
INSTANTIATE_TEST_SUITE_P(Orders, RectangularPistonGpuOrder,
                         ::testing::Values(Order{64, 0.0}, Order{63, 0.0}, Order{7, 5e-4}, Order{5, 5e-2}),
                         [](auto const& info) { return "Order" + std::to_string(info.param.order); });

TEST_F(RectangularPistonGpu, FarFieldFollowsTheSincDirectivity)
{
    // |p| -> (k / 2 pi) (s l / r) |sinc(k s/2 u) sinc(k l/2 v)| with the
    // direction cosines u, v, for r far beyond k (a^2 + b^2).
    double const r = 4000.0;
    // The limit sin(t)/t -> 1 is taken explicitly, since the cases u = 0 and v = 0 would otherwise
    // divide 0 by 0.
    auto sinc = [](double t) { return t == 0.0 ? 1.0 : std::sin(t) / t; };
    for (double u : {0.0, 0.2, 0.5})
        for (double v : {0.0, 0.3}) {
            // The third direction cosine puts the point on the sphere of radius r. For u = 0.5 and
            // v = 0.3, w = sqrt(0.66), about 0.812.
            double const w = std::sqrt(1.0 - u * u - v * v);
            // Example: on the axis (u = v = 0) this is 5 / (2 pi) times 6 / 4000, about 1.19e-3.
            // At u = 0.2 the x factor's argument is 5 * 1 * 0.2 = 1, so sinc gives about 0.841.
            double const expected =
                kK / (2.0 * kPi) * (kS * kL / r) * std::fabs(sinc(kK * kS / 2 * u) * sinc(kK * kL / 2 * v));
            double const got = std::abs(gpuFieldDouble(r * u, r * v, r * w, kL, kS, kK));
            // A 0.5% band allows for r = 4000 being large but finite.
            EXPECT_NEAR(expected, got, 5e-3 * expected) << u << " " << v;
        }
}

// Superposition is checked only among kernel results, so it holds independently of the reference
// integral.
TEST_F(RectangularPistonGpu, TwiceAsWideEqualsTwoShiftedHalves)
{
    for (Point const& p : kPoints) {
        cd const whole = gpuFieldDouble(p.x, p.y, p.z, kL, kS, kK);
        // The halves [-1, 0] and [0, 1] have centres -0.5 and +0.5. Evaluating a centred
        // half-width piston at x + 0.5 is the same as evaluating the half centred at -0.5 at x,
        // and likewise for x - 0.5.
        cd const halves = gpuFieldDouble(p.x + kS / 4, p.y, p.z, kL, kS / 2, kK) +
                          gpuFieldDouble(p.x - kS / 4, p.y, p.z, kL, kS / 2, kK);
        EXPECT_LT(std::abs(whole - halves), p.tolerance * std::abs(whole)) << p.where;
    }
}

TEST_F(RectangularPistonGpu, AboveACornerTheFieldIsFiniteAndContinuous)
{
    for (double d : {1e-3, 1e-5}) {
        // The point sits exactly above the corner (1, 1.5) of the piston, where edge terms meet.
        cd const corner = gpuFieldDouble(1.0, 1.5, 0.5, kL, kS, kK);
        cd const near = gpuFieldDouble(1.0 + d, 1.5 - d, 0.5, kL, kS, kK);
        EXPECT_TRUE(std::isfinite(corner.real()) && std::isfinite(corner.imag()));
        // The bound is linear in the offset: for d = 1e-3 the two values may differ by at most 1%
        // of the corner value, and for d = 1e-5 by 0.01%.
        EXPECT_LT(std::abs(corner - near), 10 * d * std::abs(corner));
        cd const cornerF = gpuFieldFloat(1.0f, 1.5f, 0.5f, float(kL), float(kS), float(kK));
        // The single-precision value at the same corner must agree with the double one to 1e-4.
        EXPECT_LT(std::abs(cornerF - corner), 1e-4 * std::abs(corner));
    }
}

// A rule with end nodes (Gauss-Lobatto) puts its node at -1 onto the 0 that
// splits an edge interval: above an edge line the integrand's distance is 0
// there and it takes its limit. The field matches the surface integral (a
// Gauss-Lobatto rule of 30 points resolves these edge integrals), also where
// the point is above an edge, a corner or both centre lines.
TEST_F(RectangularPistonGpu, RulesWithEndNodesGiveTheFieldAboveEdgesAndCorners)
{
    // A 30-point rule whose nodes include the interval ends -1 and +1.
    pistonref::Rule rule = pistonref::gaussLobatto(30);
    // The single-precision setter receives float copies of the first 15 nodes and weights together
    // with the count 30. The double setter receives the full arrays.
    std::vector<float> xf(rule.x.begin(), rule.x.begin() + 15), wf(rule.w.begin(), rule.w.begin() + 15);
    {
        qvtest::Capture quiet;
        // The uploaded rule replaces the fixture's order-64 rule for this test only; SetUp uploads
        // order 64 again before the next test.
        setIntegratorWeightsSym("RectangularPiston", xf.data(), wf.data(), 30);
        setIntegratorWeightsSym_d("RectangularPiston", rule.x.data(), rule.w.data(), 30);
    }
    // The points come from the reference and include positions above edges, corners and both
    // centre lines.
    for (pistonref::FieldPoint const& p : pistonref::fieldPoints()) {
        cd const ref = surfaceIntegral(p.x, p.y, p.z, kL, kS, kK);
        // Double precision is held to 1e-8 relative and single precision to 1e-5. Both are
        // compared with the plain surface integral, because all of these points are used with z as
        // given.
        EXPECT_LT(std::abs(gpuFieldDouble(p.x, p.y, p.z, kL, kS, kK) - ref), 1e-8 * std::abs(ref)) << p.name;
        cd const single = gpuFieldFloat(float(p.x), float(p.y), float(p.z), float(kL), float(kS), float(kK));
        EXPECT_LT(std::abs(single - ref), 1e-5 * std::abs(ref)) << p.name;
    }
}

// ---- entry points ----------------------------------------------------------

const int kSx = 5, kSy = 4, kSz = 3;
// 5 x 4 x 3 = 60 points, so each entry point fills 120 interleaved floats.
const float kDx = 0.37f, kDy = 0.61f, kDz = 0.41f;

// One single-precision entry point: its name and a call that fills the
// interleaved values of the kSx x kSy x kSz grid of spacings kDx, kDy, kDz.
struct EntryPoint {
    const char* name;
    // Receives a buffer already sized to 2 values per point and must overwrite all of them.
    std::function<void(std::vector<float>& out)> fill;
};

std::vector<EntryPoint> singleEntryPoints()
{
    // 60 points.
    int const n = kSx * kSy * kSz;
    float const l = float(kL), s = float(kS), k = float(kK);
    // Returns a new 4 x 4 row-major transform on each call: spacings on the diagonal, no offsets,
    // and a homogeneous last row. Each entry gets its own copy, so the func2 entry's change below
    // stays local.
    auto scaling = [] { return std::vector<float>{kDx, 0, 0, 0, 0, kDy, 0, 0, 0, 0, kDz, 0, 0, 0, 0, 1}; };
    return {
        {"do_calculate",
         [=](std::vector<float>& out) { do_calculate(out.data(), kSx, kSy, kSz, kDx, kDy, kDz, l, s, k); }},
        {"do_calculate_grid",
         [=](std::vector<float>& out) {
             // Zero offsets make this the same grid as do_calculate's spacings kDx, kDy and kDz.
             do_calculate_grid(out.data(), kSx, kSy, kSz, kDx, 0, 0, 0, 0, kDy, 0, 0, 0, 0, kDz, 0, l, s, k);
         }},
        {"RectangularPiston_func",
         [=](std::vector<float>& out) {
             // The temporary vector lives until the end of the full expression, so its data
             // pointer stays valid for the whole call.
             RectangularPiston_func(out.data(), kSx, kSy, kSz, scaling().data(), l, s, k);
         }},
        {"RectangularPiston_func2",
         [=](std::vector<float>& out) {
             // The homogeneous row is not used.
             std::vector<float> T = scaling();
             // If this entry took part in the computation, changing it from 1 to 2 would move the
             // points, and the bit-exact comparison in the test would fail.
             T[15] = 2.0f;
             std::vector<float> re(static_cast<size_t>(n)), im(static_cast<size_t>(n));
             // func2 writes the real and imaginary parts to separate arrays. They are interleaved
             // below so this entry can be compared like the others.
             RectangularPiston_func2(re.data(), im.data(), kSx, kSy, kSz, T.data(), l, s, k);
             for (int i = 0; i < n; ++i) {
                 out[size_t(2 * i)] = re[size_t(i)];
                 out[size_t(2 * i + 1)] = im[size_t(i)];
             }
         }},
        {"RectangularPiston_func_structured",
         [=](std::vector<float>& out) {
             std::vector<float> px, py, pz;
             // The coordinate lines reproduce the grid: x_i = kDx * i, and likewise for y and z.
             for (int i = 0; i < kSx; ++i) px.push_back(kDx * float(i));
             for (int i = 0; i < kSy; ++i) py.push_back(kDy * float(i));
             for (int i = 0; i < kSz; ++i) pz.push_back(kDz * float(i));
             RectangularPiston_func_structured(out.data(), kSx, kSy, kSz, px.data(), py.data(), pz.data(), l, s, k);
         }},
        {"RectangularPiston_func_unstructured",
         [=](std::vector<float>& out) {
             std::vector<float> pos;
             // x varies fastest, then y, then z, matching the grid's linear index i = ix + kSx *
             // (iy + kSy * iz).
             for (int iz = 0; iz < kSz; ++iz)
                 for (int iy = 0; iy < kSy; ++iy)
                     for (int ix = 0; ix < kSx; ++ix) {
                         pos.push_back(kDx * float(ix));
                         pos.push_back(kDy * float(iy));
                         pos.push_back(kDz * float(iz));
                     }
             // n = 60 positions, three floats each.
             RectangularPiston_func_unstructured(out.data(), n, pos.data(), l, s, k);
         }},
    };
}

TEST_F(RectangularPistonGpu, AllSinglePrecisionEntryPointsGiveIdenticalValues)
{
    std::vector<float> first;
    for (EntryPoint const& entry : singleEntryPoints()) {
        std::vector<float> values(size_t(2 * kSx * kSy * kSz));
        {
            qvtest::Capture quiet;
            entry.fill(values);
        }
        // The first entry, do_calculate, is the baseline. It is checked for finite values, because
        // NaNs with equal bit patterns would otherwise pass the memcmp below.
        if (first.empty()) {
            for (float v : values) ASSERT_TRUE(std::isfinite(v)) << entry.name;
            first = values;
        }
        // memcmp compares bit patterns, so the entry points must agree bit for bit; even +0 and -0
        // would count as a mismatch.
        EXPECT_EQ(0, std::memcmp(first.data(), values.data(), first.size() * sizeof(float))) << entry.name;
    }
    // And they are the field: the point (dx, 2 dy, dz) against the double path.
    int const i = 1 + kSx * (2 + kSy * 1);
    // The float spacings are widened, so the double reference uses exactly the coordinates the
    // single kernels saw.
    cd const ref = gpuFieldDouble(kDx, 2 * kDy, kDz, kL, kS, kK);
    EXPECT_LT(std::abs(cd(first[size_t(2 * i)], first[size_t(2 * i + 1)]) - ref), 2e-5 * std::abs(ref));
}

TEST_F(RectangularPistonGpu, AllDoublePrecisionEntryPointsGiveIdenticalValues)
{
    int const n = kSx * kSy * kSz;
    double const dx = 0.37, dy = 0.61, dz = 0.41;
    // The same spacing transform in double precision, with no offsets.
    double T[16] = {dx, 0, 0, 0, 0, dy, 0, 0, 0, 0, dz, 0, 0, 0, 0, 1};
    std::vector<double> a(static_cast<size_t>(2 * n)), b(a.size()), c(a.size()), re(static_cast<size_t>(n)),
        im(static_cast<size_t>(n));
    do_calculate_d(a.data(), kSx, kSy, kSz, dx, dy, dz, kL, kS, kK);
    do_calculate_grid_d(b.data(), kSx, kSy, kSz, dx, 0, 0, 0, 0, dy, 0, 0, 0, 0, dz, 0, kL, kS, kK);
    RectangularPiston_func_d(c.data(), kSx, kSy, kSz, T, kL, kS, kK);
    RectangularPiston_func2_d(re.data(), im.data(), kSx, kSy, kSz, T, kL, kS, kK);
    // Vector equality of doubles is exact, so the three interleaved launchers must agree bit for
    // bit.
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(a[size_t(2 * i)], re[size_t(i)]);
        EXPECT_EQ(a[size_t(2 * i + 1)], im[size_t(i)]);
    }
    // i = 3 + 5 * (1 + 4 * 2) = 48, which is ix = 3, iy = 1, iz = 2, the point (3 dx, dy, 2 dz).
    int const i = 3 + kSx * (1 + kSy * 2);
    // z = 0.82 is above the plane, so the plain surface integral is the expected value here.
    cd const ref = surfaceIntegral(3 * dx, dy, 2 * dz, kL, kS, kK);
    EXPECT_LT(std::abs(cd(a[size_t(2 * i)], a[size_t(2 * i + 1)]) - ref), 1e-9 * std::abs(ref));
}

TEST_F(RectangularPistonGpu, WithoutAnUploadedRuleTheFieldIsZero)
{
    // Both precisions are then expected to return exact zeros instead of failing.
    CudaInterface::release();
    EXPECT_EQ(cd(0.0, 0.0), gpuFieldDouble(0.3, 0.2, 1.0, kL, kS, kK));
    EXPECT_EQ(cd(0.0, 0.0), gpuFieldFloat(0.3f, 0.2f, 1.0f, float(kL), float(kS), float(kK)));
}

// ---- points written ----------------------------------------------------------

TEST_F(RectangularPistonGpu, OddSizesWriteEveryPointAndNothingBeyond)
{
    // Row-major rows of three coefficients and an offset: x = -0.8 + 0.1 ix, y = -0.4 + 0.2 iy, z
    // = 0.5 + 0.3 iz.
    float T[16] = {0.1f, 0, 0, -0.8f, 0, 0.2f, 0, -0.4f, 0, 0, 0.3f, 0.5f, 0, 0, 0, 1};
    // 17 x 5 x 3 = 255 points, a single point, and 3 x 1 x 7 = 21 points.
    int const sizes[][3] = {{17, 5, 3}, {1, 1, 1}, {3, 1, 7}};
    for (auto const& sz : sizes) {
        size_t const n = size_t(sz[0] * sz[1] * sz[2]);
        // Each buffer holds exactly the values the grid needs: two per point when interleaved, one
        // per point for the split real and imaginary arrays.
        PoisonedDeviceArray inter(2 * n), re(n), im(n), structured(2 * n);
        // The same points as coordinate lines: T[3] + T[0] ix, and so on.
        std::vector<std::vector<float>> lines(3);
        for (int d = 0; d < 3; ++d)
            for (int i = 0; i < sz[d]; ++i) lines[size_t(d)].push_back(T[4 * d + 3] + T[5 * d] * float(i));
        PoisonedDeviceArray px(lines[0].size()), py(lines[1].size()), pz(lines[2].size());
        PoisonedDeviceArray const* axes[3] = {&px, &py, &pz};
        for (int d = 0; d < 3; ++d)
            ASSERT_EQ(cudaSuccess, cudaMemcpy(axes[d]->data(), lines[size_t(d)].data(),
                                              lines[size_t(d)].size() * sizeof(float), cudaMemcpyHostToDevice));
        qvtest::Capture quiet;
        // The device variants take device output pointers but a host transform. The last three
        // arguments are l = 3, s = 2 and k = 5, the same piston as kL, kS and kK.
        RectangularPiston_func_device(inter.data(), sz[0], sz[1], sz[2], T, 3.0f, 2.0f, 5.0f);
        RectangularPiston_func2_device(re.data(), im.data(), sz[0], sz[1], sz[2], T, 3.0f, 2.0f, 5.0f);
        RectangularPiston_func_structured_device(structured.data(), sz[0], sz[1], sz[2], px.data(), py.data(),
                                                 pz.data(), 3.0f, 2.0f, 5.0f);
        quiet.stop();
        std::vector<float> const v = inter.read(), r = re.read(), i = im.read(), st = structured.read();
        for (size_t p = 0; p < n; ++p) {
            // Exact equality at every index, including the last ones, requires all three device
            // operations to have written every point with identical bits.
            EXPECT_EQ(v[2 * p], r[p]);
            EXPECT_EQ(v[2 * p + 1], i[p]);
            EXPECT_EQ(v[2 * p], st[2 * p]);
            EXPECT_EQ(v[2 * p + 1], st[2 * p + 1]);
        }
    }
    // A thousand positions, and then a single one.
    for (int n : {1000, 1}) {
        std::vector<float> pos;
        for (int p = 0; p < n; ++p) {
            // x cycles through 37 values and y through 11, while z grows with p, so every position
            // is distinct.
            pos.push_back(0.01f * float(p % 37) - 0.2f);
            pos.push_back(0.02f * float(p % 11));
            pos.push_back(0.5f + 0.001f * float(p));
        }
        PoisonedDeviceArray d_pos(pos.size()), out(size_t(2 * n));
        ASSERT_EQ(cudaSuccess,
                  cudaMemcpy(d_pos.data(), pos.data(), pos.size() * sizeof(float), cudaMemcpyHostToDevice));
        qvtest::Capture cap;
        RectangularPiston_func_unstructured_device(out.data(), n, d_pos.data(), 3.0f, 2.0f, 5.0f);
        cap.stop();
        std::vector<float> const v = out.read();
        // The last position is recomputed through the one-point grid path.
        cd const last =
            gpuFieldFloat(pos[size_t(3 * n - 3)], pos[size_t(3 * n - 2)], pos[size_t(3 * n - 1)], 3.0f, 2.0f, 5.0f);
        // An exact match at the final slot shows the unstructured kernel reached the last position
        // and computes what the grid kernel computes.
        EXPECT_EQ(last, cd(v[size_t(2 * n - 2)], v[size_t(2 * n - 1)]));
        if (n == 1) {
            // For a single position the printed text must match exactly, so any change in what
            // this launcher prints breaks the test.
            EXPECT_EQ("nbPos1\ngrid: 1 64 1\n8192\n", cap.out());
        }
    }
}

TEST_F(RectangularPistonGpu, TransformLinesOfTheInterleavedPair)
{
    float T[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float out[4];
    qvtest::Capture cap;
    // A 2 x 1 x 1 grid fills the four floats of out.
    RectangularPiston_func(out, 2, 1, 1, T, 3.0f, 2.0f, 5.0f);
    cap.stop();
    // Both the host launcher and the device operation it calls print a transform line, in that
    // order.
    EXPECT_EQ(" transform: 1 0 0 0 0\n _device transform: 1 0 0 0 0\n", cap.out());
    qvtest::Capture cap2;
    std::vector<float> re(6), im(6);
    // 3 x 2 x 1 = 6 points.
    RectangularPiston_func2(re.data(), im.data(), 3, 2, 1, T, 3.0f, 2.0f, 5.0f);
    cap2.stop();
    // 24 bytes is 6 floats of 4 bytes, one per point.
    EXPECT_EQ("allocating 24 bytes\n", cap2.out());
}

// ---- timing ----------------------------------------------------------------

TEST_F(RectangularPistonGpu, TimedLaunchersStoreTheKernelTimeOnlyWhenAsked)
{
    // A 0.1 spacing with z offset 0.5. Tf and Td describe the same grid.
    float Tf[16] = {0.1f, 0, 0, 0, 0, 0.1f, 0, 0, 0, 0, 0.1f, 0.5f, 0, 0, 0, 1};
    double Td[16] = {0.1, 0, 0, 0, 0, 0.1, 0, 0, 0, 0, 0.1, 0.5, 0, 0, 0, 1};
    // 2 x 2 x 1 = 4 points need 8 values. pos is one point whose three coordinates also serve as
    // the three coordinate lines.
    float pos[3] = {0.1f, 0.2f, 0.3f}, f[8], g[8];
    double d[8], e[8];
    std::vector<std::function<void()>> const timed = {
        [&] { do_calculate_grid(f, 2, 2, 1, 0.1f, 0, 0, 0, 0, 0.1f, 0, 0, 0, 0, 0.1f, 0.5f, 3, 2, 5); },
        [&] { RectangularPiston_func(f, 2, 2, 1, Tf, 3, 2, 5); },
        [&] { RectangularPiston_func2(f, g, 2, 2, 1, Tf, 3, 2, 5); },
        [&] { RectangularPiston_func_structured(f, 1, 1, 1, pos, pos + 1, pos + 2, 3, 2, 5); },
        [&] { RectangularPiston_func_unstructured(f, 1, pos, 3, 2, 5); },
        [&] { do_calculate_grid_d(d, 2, 2, 1, 0.1, 0, 0, 0, 0, 0.1, 0, 0, 0, 0, 0.1, 0.5, 3, 2, 5); },
        [&] { RectangularPiston_func_d(d, 2, 2, 1, Td, 3, 2, 5); },
        [&] { RectangularPiston_func2_d(d, e, 2, 2, 1, Td, 3, 2, 5); },
    };
    // The two do_calculate launchers must leave global_time alone.
    std::vector<std::function<void()>> const untimed = {
        [&] { do_calculate(f, 2, 2, 1, 0.1f, 0.1f, 0.1f, 3, 2, 5); },
        [&] { do_calculate_d(d, 2, 2, 1, 0.1, 0.1, 0.1, 3, 2, 5); },
    };
    qvtest::Capture quiet;
    for (size_t i = 0; i < timed.size(); ++i) {
        do_timing = 0;
        // -7 is a sentinel that no stored time can equal, since stored times are expected to be
        // non-negative.
        global_time = -7.0;
        timed[i]();
        EXPECT_EQ(-7.0, global_time) << i;
        do_timing = 1;
        timed[i]();
        // Each timed launcher is run twice, so both settings of the switch are checked on the same
        // call.
        EXPECT_GE(global_time, 0.0) << i;
    }
    for (auto const& call : untimed) {
        // do_timing is still 1 from the last loop iteration, so these launchers are checked with
        // timing switched on.
        global_time = -7.0;
        call();
        EXPECT_EQ(-7.0, global_time);
    }
}

TEST_F(RectangularPistonGpu, TheStoredKernelTimeIsInMicroseconds)
{
    // A grid large enough for the kernel to take most of the launcher's time:
    // the stored time lies between a quarter of the wall time around the call
    // and that wall time, both in microseconds.
    int const sx = 48, sy = 48, sz = 2;
    // 48 x 48 x 2 = 4608 points, 9216 values.
    std::vector<float> f(size_t(2 * sx * sy * sz));
    std::vector<double> d(f.size());
    std::vector<std::function<void()>> const timed = {
        [&] {
            // x and y run from -2 in steps of 0.1, and z takes 0.5 and 1.0.
            do_calculate_grid(f.data(), sx, sy, sz, 0.1f, 0, 0, -2.0f, 0, 0.1f, 0, -2.0f, 0, 0, 0.5f, 0.5f, 3, 2, 5);
        },
        [&] { do_calculate_grid_d(d.data(), sx, sy, sz, 0.1, 0, 0, -2.0, 0, 0.1, 0, -2.0, 0, 0, 0.5, 0.5, 3, 2, 5); },
    };
    qvtest::Capture quiet;
    for (size_t i = 0; i < timed.size(); ++i) {
        do_timing = 1;
        global_time = -7.0;
        auto const start = std::chrono::steady_clock::now();
        timed[i]();
        // std::micro gives the wall time in microseconds, the unit the stored time is compared in.
        double const wall = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LE(global_time, wall) << i;
        // A quarter of the wall time is the lower bound, which leaves room for allocation and
        // copying around the kernel.
        EXPECT_GE(global_time, 0.25 * wall) << i << ": " << global_time << " of " << wall;
    }
}

// ---- checks ----------------------------------------------------------------

const char* const kSingle = "src/FastNearfield/RectangularPistonCuda";
const char* const kDouble = "src/FastNearfield/RectangularPistonCuda.dp";

using Step = qvtest::FailingStep;

// The exact call text a reported failure of that step is expected to carry. Any change of spelling
// or spacing in the launcher breaks the match.
const char* const kMallocA = "cudaMalloc((void**)&d_array, datasize)";
const char* const kCopyA = "cudaMemcpy( &data[0], d_array, datasize, cudaMemcpyDeviceToHost )";
const char* const kFreeA = "cudaFree(d_array)";
const char* const kSync = "cudaThreadSynchronize()";
const char* const kFreeT = "cudaFree(d_transform)";
const char* const kMallocR2 = "cudaMalloc((void**)&d_arrayr, datasize*2)";
const char* const kCopyR2 = "cudaMemcpy( &data[0], d_arrayr, datasize*2, cudaMemcpyDeviceToHost )";
const char* const kMallocR = "cudaMalloc((void**)&d_arrayr, datasize)";
const char* const kMallocI = "cudaMalloc((void**)&d_arrayi, datasize)";
const char* const kCopyR = "cudaMemcpy( &datar[0], d_arrayr, datasize, cudaMemcpyDeviceToHost )";
const char* const kCopyI = "cudaMemcpy( &datai[0], d_arrayi, datasize, cudaMemcpyDeviceToHost )";
const char* const kFreeR = "cudaFree(d_arrayr)";
const char* const kFreeI = "cudaFree(d_arrayi)";
const char* const kMallocTf = "cudaMalloc((void**)&d_transform, 16*sizeof(float))";
const char* const kCopyTf = "cudaMemcpy( d_transform, transform, 16*sizeof(float), cudaMemcpyHostToDevice )";
const char* const kMallocTd = "cudaMalloc((void**)&d_transform, 16*sizeof(double))";
const char* const kCopyTd = "cudaMemcpy( d_transform, transform, 16*sizeof(double), cudaMemcpyHostToDevice )";

// The nth call of op fails, and the report must quote text.
Step call(const char* op, int nth, int line, const char* text) { return Step{op, nth, line, text, nullptr}; }
// The first kernel launch fails, and the report carries the label instead of call text.
Step launch(int line, const char* label) { return Step{"cudaLaunch", 1, line, nullptr, label}; }
// The first synchronization fails.
Step sync(int line) { return Step{"cudaThreadSynchronize", 1, line, kSync, nullptr}; }

// Grids of no point.
int const kEmptyX[3] = {0, 3, 3};
int const kEmptyZ[3] = {4, 2, 0};

// Shared transforms with spacing 0.1 and z offset 0.5, used wherever a launcher needs one.
float gTf[16] = {0.1f, 0, 0, 0, 0, 0.1f, 0, 0, 0, 0, 0.1f, 0.5f, 0, 0, 0, 1};
double gTd[16] = {0.1, 0, 0, 0, 0, 0.1, 0, 0, 0, 0, 0.1, 0.5, 0, 0, 0, 1};

// A launcher: its name and unit, the label and line of the pending-error check
// at its entry, the steps that can fail in the order it takes them, and a run
// on an sx x sy x sz grid (point lists: sx sy sz points).
struct Launcher {
    // Used only in trace and failure messages.
    const char* name;
    // The unit the report is expected to name.
    const char* file;
    const char* entryLabel;
    // The location the entry check reports, which is also expected for refused launch shapes.
    int entryLine;
    // nth counts calls of one operation within a single run. In RectangularPiston_func, for
    // example, the transform's cudaMalloc is the second cudaMalloc, although its location lies
    // apart from the first.
    std::vector<Step> steps;
    std::function<void(int sx, int sy, int sz)> run;
};

std::vector<Launcher> launchers()
{
    // At least two values even for an empty grid, so data() points at real storage.
    auto floats = [](int sx, int sy, int sz) { return std::vector<float>(size_t(2 * std::max(1, sx * sy * sz))); };
    auto doubles = [](int sx, int sy, int sz) { return std::vector<double>(size_t(2 * std::max(1, sx * sy * sz))); };
    return {
        {"do_calculate",
         kSingle,
         "pre do_calculate",
         862,
         {call("cudaMalloc", 1, 872, kMallocA), launch(891, "calculate"), call("cudaMemcpy", 1, 899, kCopyA),
          call("cudaFree", 1, 900, kFreeA)},
         [=](int x, int y, int z) {
             auto o = floats(x, y, z);
             do_calculate(o.data(), x, y, z, 0.1f, 0.1f, 0.1f, 3, 2, 5);
         }},
        {"do_calculate_grid",
         kSingle,
         "pre do_calculate_grid",
         911,
         {call("cudaMalloc", 1, 921, kMallocA), sync(946), launch(949, "calculate_grid"),
          call("cudaMemcpy", 1, 951, kCopyA), call("cudaFree", 1, 952, kFreeA)},
         [=](int x, int y, int z) {
             auto o = floats(x, y, z);
             do_calculate_grid(o.data(), x, y, z, 0.1f, 0, 0, 0, 0, 0.1f, 0, 0, 0, 0, 0.1f, 0.5f, 3, 2, 5);
         }},
        {"RectangularPiston_func",
         kSingle,
         "pre RectangularPiston_func",
         975,
         {call("cudaMalloc", 1, 986, kMallocA), call("cudaMalloc", 2, 1092, kMallocTf),
          call("cudaMemcpy", 1, 1093, kCopyTf), sync(1116), launch(1120, "RectangularPiston_func_device"),
          call("cudaFree", 1, 1124, kFreeT), call("cudaMemcpy", 2, 992, kCopyA), call("cudaFree", 2, 993, kFreeA)},
         [=](int x, int y, int z) {
             auto o = floats(x, y, z);
             RectangularPiston_func(o.data(), x, y, z, gTf, 3, 2, 5);
         }},
        {"RectangularPiston_func2",
         kSingle,
         "pre do_calculate_grid",
         1055,
         {call("cudaMalloc", 1, 1066, kMallocR), call("cudaMalloc", 2, 1067, kMallocI),
          call("cudaMalloc", 3, 1137, kMallocTf), call("cudaMemcpy", 1, 1138, kCopyTf), sync(1162),
          launch(1166, "RectangularPiston_func2_device"), call("cudaFree", 1, 1170, kFreeT),
          call("cudaMemcpy", 2, 1071, kCopyR), call("cudaMemcpy", 3, 1072, kCopyI), call("cudaFree", 2, 1073, kFreeR),
          call("cudaFree", 3, 1074, kFreeI)},
         [=](int x, int y, int z) {
             auto o = floats(x, y, z);
             // Real and imaginary parts go to the two halves of one buffer.
             RectangularPiston_func2(o.data(), o.data() + o.size() / 2, x, y, z, gTf, 3, 2, 5);
         }},
        {"RectangularPiston_func_structured",
         kSingle,
         "pre do_calculate_grid",
         1212,
         {call("cudaMalloc", 1, 1221, kMallocR2),
          call("cudaMalloc", 2, 1226, "cudaMalloc((void**)&d_posx, sx * sizeof(float))"),
          call("cudaMalloc", 3, 1227, "cudaMalloc((void**)&d_posy, sy * sizeof(float))"),
          call("cudaMalloc", 4, 1228, "cudaMalloc((void**)&d_posz, sz * sizeof(float))"),
          call("cudaMemcpy", 1, 1229, "cudaMemcpy(&d_posx[0], &posx[0], sx*sizeof(float), cudaMemcpyHostToDevice)"),
          call("cudaMemcpy", 2, 1230, "cudaMemcpy(&d_posy[0], &posy[0], sy*sizeof(float), cudaMemcpyHostToDevice)"),
          call("cudaMemcpy", 3, 1231, "cudaMemcpy(&d_posz[0], &posz[0], sz*sizeof(float), cudaMemcpyHostToDevice)"),
          sync(1271), launch(1275, "RectangularPiston_func_device"), call("cudaMemcpy", 4, 1235, kCopyR2),
          call("cudaFree", 1, 1236, "cudaFree(d_posz)"), call("cudaFree", 2, 1237, "cudaFree(d_posy)"),
          call("cudaFree", 3, 1238, "cudaFree(d_posx)"), call("cudaFree", 4, 1239, kFreeR)},
         [=](int x, int y, int z) {
             auto o = floats(x, y, z);
             // Each coordinate line has at least one entry, so empty extents still pass valid
             // pointers.
             std::vector<float> px(size_t(std::max(x, 1)), 0.1f), py(size_t(std::max(y, 1)), 0.2f),
                 pz(size_t(std::max(z, 1)), 0.3f);
             RectangularPiston_func_structured(o.data(), x, y, z, px.data(), py.data(), pz.data(), 3, 2, 5);
         }},
        {"RectangularPiston_func_unstructured",
         kSingle,
         "pre do_calculate_grid",
         1182,
         {call("cudaMalloc", 1, 1191, kMallocR2),
          call("cudaMalloc", 2, 1194, "cudaMalloc((void**)&d_pos, nbPositions*3*sizeof(float))"),
          call("cudaMemcpy", 1, 1195,
               "cudaMemcpy(&d_pos[0], &pos[0], nbPositions*3*sizeof(float), cudaMemcpyHostToDevice)"),
          sync(1318), launch(1322, "RectangularPiston_func_device"), call("cudaMemcpy", 2, 1200, kCopyR2),
          call("cudaFree", 1, 1201, "cudaFree(d_pos)"), call("cudaFree", 2, 1202, kFreeR)},
         [=](int x, int y, int z) {
             auto o = floats(x, y, z);
             // Three coordinates per position, at least one position.
             std::vector<float> pos(size_t(3 * std::max(1, x * y * z)), 0.25f);
             // An empty shape passes a count of 0.
             RectangularPiston_func_unstructured(o.data(), x * y * z, pos.data(), 3, 2, 5);
         }},
        {"do_calculate_d",
         kDouble,
         "pre do_calculate",
         819,
         {call("cudaMalloc", 1, 829, kMallocA), launch(848, "calculate"), call("cudaMemcpy", 1, 856, kCopyA),
          call("cudaFree", 1, 857, kFreeA)},
         [=](int x, int y, int z) {
             auto o = doubles(x, y, z);
             do_calculate_d(o.data(), x, y, z, 0.1, 0.1, 0.1, 3, 2, 5);
         }},
        {"do_calculate_grid_d",
         kDouble,
         "pre do_calculate_grid",
         868,
         {call("cudaMalloc", 1, 878, kMallocA), sync(903), launch(906, "calculate_grid"),
          call("cudaMemcpy", 1, 908, kCopyA), call("cudaFree", 1, 909, kFreeA)},
         [=](int x, int y, int z) {
             auto o = doubles(x, y, z);
             do_calculate_grid_d(o.data(), x, y, z, 0.1, 0, 0, 0, 0, 0.1, 0, 0, 0, 0, 0.1, 0.5, 3, 2, 5);
         }},
        {"RectangularPiston_func_d",
         kDouble,
         "pre do_calculate_grid",
         918,
         {call("cudaMalloc", 1, 929, kMallocA), call("cudaMalloc", 2, 930, kMallocTd),
          call("cudaMemcpy", 1, 931, kCopyTd), sync(954), launch(958, "calculate_grid"),
          call("cudaMemcpy", 2, 962, kCopyA), call("cudaFree", 1, 963, kFreeA), call("cudaFree", 2, 964, kFreeT)},
         [=](int x, int y, int z) {
             auto o = doubles(x, y, z);
             RectangularPiston_func_d(o.data(), x, y, z, gTd, 3, 2, 5);
         }},
        {"RectangularPiston_func2_d",
         kDouble,
         "pre do_calculate_grid",
         973,
         {call("cudaMalloc", 1, 984, kMallocR), call("cudaMalloc", 2, 985, kMallocI),
          call("cudaMalloc", 3, 986, kMallocTd), call("cudaMemcpy", 1, 987, kCopyTd), sync(1011),
          launch(1015, "calculate_grid"), call("cudaMemcpy", 2, 1019, kCopyR), call("cudaMemcpy", 3, 1020, kCopyI),
          call("cudaFree", 1, 1021, kFreeR), call("cudaFree", 2, 1022, kFreeI), call("cudaFree", 3, 1023, kFreeT)},
         [=](int x, int y, int z) {
             auto o = doubles(x, y, z);
             RectangularPiston_func2_d(o.data(), o.data() + o.size() / 2, x, y, z, gTd, 3, 2, 5);
         }},
    };
}

TEST_F(RectangularPistonGpu, EveryFailingStepIsReportedAndLeavesNoDeviceMemory)
{
    std::vector<Launcher> const all = launchers();
    // The error each injected step failure is expected to report.
    cudaError_t const err = cudaErrorLaunchFailure;
    for (size_t i = 0; i < all.size(); ++i) {
        for (Step const& st : all[i].steps) {
            SCOPED_TRACE(std::string(all[i].name) + " " + st.op + " #" + std::to_string(st.nth));
            // Keeps the timed launchers on their timing path while a step fails.
            do_timing = 1;
            // 3 x 2 x 2 = 12 points. The step is expected to be reported with its unit and error,
            // and, as the test name states, no device memory may remain.
            qvtest::expectStepReported([&] { all[i].run(3, 2, 2); }, st, all[i].file, err);
        }
    }
}

TEST_F(RectangularPistonGpu, PendingErrorsAtEntryCarryEachLaunchersLabel)
{
    std::vector<Launcher> const all = launchers();
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(all[i].name);
        // Each launcher, run on 2 x 2 x 2 points, must report an error already pending at entry
        // under its own label and location.
        qvtest::expectPendingAtEntry([&] { all[i].run(2, 2, 2); }, all[i].entryLabel, all[i].entryLine, all[i].file);
    }
}

TEST_F(RectangularPistonGpu, TheDeviceOperationsCheckTheirOwnEntry)
{
    struct Entry {
        const char* label;
        int line;
        std::function<void()> run;
    };
    // Null device pointers suffice here, because each call is expected to stop at its entry check
    // by throwing qvtest::AssertionFailure.
    float* none = nullptr;
    Entry const entries[] = {
        {"pre RectangularPison_func_device", 1086, [&] { RectangularPiston_func_device(none, 1, 1, 1, gTf, 3, 2, 5); }},
        {"pre RectangularPiston_func2_device", 1133,
         [&] { RectangularPiston_func2_device(none, none, 1, 1, 1, gTf, 3, 2, 5); }},
        {"pre RectangularPison_func_device", 1248,
         [&] { RectangularPiston_func_structured_device(none, 1, 1, 1, none, none, none, 3, 2, 5); }},
        {"pre RectangularPison_func_device", 1285,
         [&] { RectangularPiston_func_unstructured_device(none, 1, none, 3, 2, 5); }},
    };
    for (Entry const& en : entries) {
        void* p = nullptr;
        // The next cudaMalloc fails, and the direct call below consumes that failure. This leaves
        // the error that the device operation's entry check must report.
        qvcuda::injectFault("cudaMalloc", 1, cudaErrorMemoryAllocation);
        ASSERT_EQ(cudaErrorMemoryAllocation, cudaMalloc(&p, 4));
        qvtest::Capture cap;
        try {
            en.run();
            // Reaching this line means the entry check did not stop the call.
            ADD_FAILURE() << en.label;
        } catch (qvtest::AssertionFailure const& e) {
            EXPECT_EQ(en.line, e.line);
        }
        cap.stop();
        // The error stream must hold the pending-error line with this label, the single unit, the
        // location and the allocation error.
        EXPECT_NE(std::string::npos,
                  cap.err().find(pendingLine(en.label, kSingle, en.line, cudaErrorMemoryAllocation)));
    }
}

TEST_F(RectangularPistonGpu, ZeroPointsAreNoWorkAndNoError)
{
    std::vector<Launcher> const all = launchers();
    float* none = nullptr;
    // Both empty shapes are tried on every launcher and then on the four device operations.
    for (int const* sh : {kEmptyX, kEmptyZ}) {
        for (Launcher const& l : all) {
            qvtest::Capture quiet;
            l.run(sh[0], sh[1], sh[2]);
            quiet.stop();
            // An empty run may allocate nothing, or must at least free all it allocated.
            EXPECT_EQ(0u, qvcuda::liveAllocations()) << l.name;
            // cudaGetLastError also clears the error, so a stray error cannot carry over into the
            // next launcher's check.
            EXPECT_EQ(cudaSuccess, cudaGetLastError()) << l.name;
        }
        qvtest::Capture quiet;
        RectangularPiston_func_device(none, sh[0], sh[1], sh[2], gTf, 3, 2, 5);
        RectangularPiston_func2_device(none, none, sh[0], sh[1], sh[2], gTf, 3, 2, 5);
        RectangularPiston_func_structured_device(none, sh[0], sh[1], sh[2], none, none, none, 3, 2, 5);
        // The unstructured device operation takes a count, so 0 stands for both shapes.
        RectangularPiston_func_unstructured_device(none, 0, none, 3, 2, 5);
        quiet.stop();
        EXPECT_EQ(cudaSuccess, cudaGetLastError());
    }
}

// A device whose grid holds 2 x 3 blocks: the unit's 1 x 75 blocks for 1 x 20
// x 30 points do not fit, the 5 blocks they need do.
cudaDeviceProp smallGridDevice(int threadsPerBlock = 512) { return qvtest::deviceWithGrid(2, 3, 1, threadsPerBlock); }

TEST_F(RectangularPistonGpu, GridsBeyondTheDevicesGridComputeEveryPoint)
{
    // 600 points.
    int const sx = 1, sy = 20, sz = 30, n = sx * sy * sz;
    // Points x = 0.3, y = -1 + 0.15 iy, z = 0.2 + 0.05 iz.
    float Tf[16] = {1, 0, 0, 0.3f, 0, 0.15f, 0, -1, 0, 0, 0.05f, 0.2f, 0, 0, 0, 1};
    double Td[16] = {1, 0, 0, 0.3, 0, 0.15, 0, -1, 0, 0, 0.05, 0.2, 0, 0, 0, 1};
    qvcuda::installDevices({smallGridDevice()});
    // The rule is uploaded again after the device list changes, before any launch.
    upload(64);
    std::vector<float> f(size_t(2 * n)), fr(static_cast<size_t>(n)), fi(static_cast<size_t>(n));
    std::vector<double> d(size_t(2 * n));
    {
        qvtest::Capture quiet;
        RectangularPiston_func(f.data(), sx, sy, sz, Tf, float(kL), float(kS), float(kK));
        RectangularPiston_func2(fr.data(), fi.data(), sx, sy, sz, Tf, float(kL), float(kS), float(kK));
        RectangularPiston_func_d(d.data(), sx, sy, sz, Td, kL, kS, kK);
    }
    for (int i = 0; i < n; ++i) {
        // With sx = 1 the index is i = iy + sy * iz. For i = 45 that gives iy = 5 and iz = 2, the
        // point y = -0.25, z = 0.3.
        int const iy = i % sy, iz = i / sy;
        float const y = -1.0f + 0.15f * float(iy), z = 0.2f + 0.05f * float(iz);
        // The float coordinates are widened, so the reference is evaluated at exactly the point
        // the single kernel saw.
        cd const ref = expectedField(0.3f, y, z, kL, kS, kK);
        cd const single(f[size_t(2 * i)], f[size_t(2 * i + 1)]);
        EXPECT_LT(std::abs(single - ref), 2e-5 * std::abs(ref)) << i;
        // func and func2 must agree bit for bit even when the grid is split to fit the device.
        EXPECT_EQ(single, cd(fr[size_t(i)], fi[size_t(i)])) << i;
        cd const dref = expectedField(0.3, -1.0 + 0.15 * iy, 0.2 + 0.05 * iz, kL, kS, kK);
        EXPECT_LT(std::abs(cd(d[size_t(2 * i)], d[size_t(2 * i + 1)]) - dref), 1e-9 * std::abs(dref)) << i;
    }
    // The point list: 600 points in 5 blocks, the unit's 1 x 64 blocks do not fit.
    std::vector<float> pos, out(size_t(2 * n));
    for (int i = 0; i < n; ++i) {
        pos.push_back(0.3f);
        pos.push_back(-1.0f + 0.15f * float(i % sy));
        pos.push_back(0.2f + 0.05f * float(i / sy));
    }
    {
        qvtest::Capture quiet;
        RectangularPiston_func_unstructured(out.data(), n, pos.data(), float(kL), float(kS), float(kK));
    }
    // Vector equality of floats is exact.
    EXPECT_EQ(f, out);
}

TEST_F(RectangularPistonGpu, LaunchesNoGridOfTheDeviceHoldsAreRefusedBeforeAnyAllocation)
{
    std::vector<Launcher> const all = launchers();
    // 1 x 30 x 30 points need 8 blocks of 128, the device holds 6; blocks of
    // 128 threads on a device of 64.
    struct Case {
        cudaDeviceProp device;
        int sx, sy, sz;
        const char* limit;
    };
    // The first case exceeds the device's grid, the second its threads per block.
    for (Case const& c : {Case{smallGridDevice(), 1, 30, 30, qvlaunch::kGridLimit},
                          Case{smallGridDevice(64), 1, 2, 2, qvlaunch::kBlockLimit}}) {
        // Installed before the launches, so every launcher sees the restricted device.
        qvcuda::installDevices({c.device});
        for (Launcher const& l : all) {
            qvtest::Capture quiet;
            try {
                l.run(c.sx, c.sy, c.sz);
                ADD_FAILURE() << l.name;
            } catch (qvtest::AssertionFailure const& e) {
                // The refusal must name the limit that was hit and be reported at the launcher's
                // entry location.
                EXPECT_EQ(c.limit, e.condition) << l.name;
                EXPECT_EQ(l.entryLine, e.line) << l.name;
            }
            quiet.stop();
            // The refusal must come before any device memory is allocated.
            EXPECT_EQ(0u, qvcuda::liveAllocations()) << l.name;
        }
    }
}

TEST_F(RectangularPistonGpu, GridsBeyondThe32BitIndexAreRefusedBeforeAnyAllocation)
{
    float f[2];
    double d[2];
    float* none = nullptr;
    std::vector<std::function<void(int, int, int)>> const calls = {
        [&](int x, int y, int z) { do_calculate(f, x, y, z, 0.1f, 0.1f, 0.1f, 3, 2, 5); },
        [&](int x, int y, int z) { do_calculate_grid(f, x, y, z, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 2, 5); },
        [&](int x, int y, int z) { RectangularPiston_func(f, x, y, z, gTf, 3, 2, 5); },
        [&](int x, int y, int z) { RectangularPiston_func_device(none, x, y, z, gTf, 3, 2, 5); },
        [&](int x, int y, int z) { RectangularPiston_func2(f, f + 1, x, y, z, gTf, 3, 2, 5); },
        [&](int x, int y, int z) { RectangularPiston_func2_device(none, none, x, y, z, gTf, 3, 2, 5); },
        [&](int x, int y, int z) { RectangularPiston_func_structured(f, x, y, z, f, f, f, 3, 2, 5); },
        [&](int x, int y, int z) {
            RectangularPiston_func_structured_device(none, x, y, z, none, none, none, 3, 2, 5);
        },
        [&](int x, int y, int z) { do_calculate_d(d, x, y, z, 0.1, 0.1, 0.1, 3, 2, 5); },
        [&](int x, int y, int z) { do_calculate_grid_d(d, x, y, z, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 2, 5); },
        [&](int x, int y, int z) { RectangularPiston_func_d(d, x, y, z, gTd, 3, 2, 5); },
        [&](int x, int y, int z) { RectangularPiston_func2_d(d, d + 1, x, y, z, gTd, 3, 2, 5); },
    };
    // 2^31 - 1 is the largest point count a 32-bit signed index holds.
    const char* const points = "0 <= sx*sy*sz <= 2147483647 (the kernels' 32-bit point index)";
    // The padded thread count of the grid launchers must stay at or below 2^32.
    const char* const threads = "128*ceil(sx/16)*ceil(sy*sz/8) <= 4294967296 (the launch's 32-bit thread index)";
    struct Shape {
        int sx, sy, sz;
        const char* limit;  // the limit that is hit
    };
    // 2^32 points; 2^31 points; 2^90 points (beyond 64 bits); a negative
    // extent; point counts that fit with padded thread counts that do not:
    // 2^30 + 1 points in one row and 1e9 points in one row (8e9 threads).
    for (Shape sh :
         {Shape{65536, 65536, 1, points}, Shape{2, 1 << 30, 1, points}, Shape{1 << 30, 1 << 30, 1 << 30, points},
          Shape{-1, 4, 4, points}, Shape{(1 << 30) + 1, 1, 1, threads}, Shape{1000000000, 1, 1, threads}})
        for (size_t i = 0; i < calls.size(); ++i) {
            qvtest::Capture quiet;
            // Every call is expected to fail the check whose text names the limit hit.
            EXPECT_CHECK_FAILS(calls[i](sh.sx, sh.sy, sh.sz), sh.limit);
            quiet.stop();
            EXPECT_EQ(0u, qvcuda::liveAllocations()) << i;
        }
    float pos[3] = {0, 0, 1}, out[2];
    qvtest::Capture quiet;
    // The point-list launchers take a single count, so only its sign is checked.
    EXPECT_CHECK_FAILS(RectangularPiston_func_unstructured(out, -1, pos, 3, 2, 5), "nbPositions >= 0");
    EXPECT_CHECK_FAILS(RectangularPiston_func_unstructured_device(none, -1, none, 3, 2, 5), "nbPositions >= 0");
}

}  // namespace
