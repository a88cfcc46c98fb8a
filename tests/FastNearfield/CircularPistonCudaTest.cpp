// The circular piston's GPU field in both precisions: against the closed form
// on the axis and the CPU path, rotation invariance, the rule in constant
// memory, the points written, the class's GPU overloads and their printed
// lines, and the checks of every launcher through the runtime's fault
// injection.
#include <gtest/gtest.h>

#include <cuda_runtime.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "DiscReference.h"
#include "FastNearfield/CircularPiston.h"
#include "FastNearfield/CircularPistonCuda.dp.h"
#include "FastNearfield/CircularPistonCuda.h"
#include "FastNearfield/IntegratorCuda.h"
#include "PistonReference.h"
#include "core/CudaStorage.h"
#include "core/Launch.h"
#include "core/cudahelper.h"
#include "qvcuda/host.h"
#include "support/Capture.h"
#include "support/CudaTest.h"
#include "support/DeviceArrays.h"
#include "support/FieldCompare.h"

namespace {

using qvtest::pendingLine;
using qvtest::PoisonedDeviceArray;

using discref::cd;
using pistonref::quietly;

// Radius 1, wavelength 0.5.
const double kA = 1.0, kK = 2.0 * discref::kPi / 0.5;

const char* const kSingle = "src/FastNearfield/CircularPistonCuda";
const char* const kDouble = "src/FastNearfield/CircularPistonCuda.dp";

void upload(int order)
{
    quietly([order] { setCudaIntegratorParameters("CircularPiston", order); });
}

// The GPU field at one point: a 1 x 1 x 1 grid translated onto it.
cd gpuDouble(double x, double y, double z, double a = kA, double k = kK)
{
    double T[16] = {1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z, 0, 0, 0, 1};
    double out[2];
    do_H4_interleaved_d(out, T, 1, 1, 1, a, k);
    return cd(out[0], out[1]);
}

cd gpuFloat(float x, float y, float z, float a = float(kA), float k = float(kK))
{
    float T[16] = {1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z, 0, 0, 0, 1};
    float out[2];
    do_H4_interleaved(out, T, 1, 1, 1, a, k);
    return cd(out[0], out[1]);
}

class CircularPistonGpu : public CudaHandlerTest {
protected:
    void SetUp() override
    {
        CudaHandlerTest::SetUp();
        upload(64);
    }
};

// The single-precision kernel agrees with the exact field to single-precision
// rounding of the phase, the double kernel, which computes in double
// throughout, to double-precision rounding.
TEST_F(CircularPistonGpu, OnTheAxisTheFieldIsTheClosedFormForEveryOrder)
{
    for (int order : {1, 2, 7, 64}) {
        upload(order);
        for (double z : {0.05, 0.8, 3.0}) {
            double const phase = kK * std::sqrt(1.0 + z * z);
            cd const ref = discref::onAxis(kA, kK, z);
            EXPECT_LT(std::abs(gpuDouble(0, 0, z) - ref), 1e-15 * phase * 2.0 / kK) << order << " " << z;
            cd const reff = discref::onAxis(float(kA), float(kK), float(z));
            EXPECT_LT(std::abs(gpuFloat(0, 0, float(z)) - reff), 4e-7 * phase * 2.0 / kK) << order << " " << z;
        }
    }
}

TEST_F(CircularPistonGpu, OffTheAxisTheFieldIsTheSurfaceIntegralAndDoesNotDependOnTheAzimuth)
{
    struct {
        double r, z;
    } const points[] = {{0.4, 0.1}, {0.6, 0.7}, {1.5, 0.2}, {2.0, 1.3}, {1.0, 0.5}};
    for (auto const& p : points) {
        cd const ref = discref::surfaceIntegral(kA, kK, p.r, p.z);
        for (double f = 0.0; f < 6.3; f += 0.7) {
            double const x = p.r * std::cos(f), y = p.r * std::sin(f);
            EXPECT_LT(std::abs(gpuDouble(x, y, p.z) - ref), 1e-5 * std::abs(ref)) << p.r << " " << p.z << " " << f;
            EXPECT_LT(std::abs(gpuFloat(float(x), float(y), float(p.z)) - ref), 1e-5 * std::abs(ref))
                << p.r << " " << p.z << " " << f;
        }
    }
}

// The rule's sum term by term, also for orders whose nodes leave a short tail
// of a vector or a middle node, on the axis and on the rim. The bounds are a
// few times the rounding of the terms: the single-precision kernel's and, in
// the double kernel, which takes its square roots, sines, cosines and
// quotients in double too, that of double precision.
TEST_F(CircularPistonGpu, TheFieldIsTheRuleSumTermByTerm)
{
    for (int order : discref::kRuleOrders) {
        upload(order);
        for (auto const& p : discref::kRulePoints) {
            double scale, scalef;
            cd const ref = discref::ruleSum(kA, kK, p.r, p.z, order, &scale);
            EXPECT_LT(std::abs(gpuDouble(p.r, 0.0, p.z) - ref), 1e-13 * scale) << order << " " << p.r << " " << p.z;
            cd const reff = discref::ruleSum(float(kA), float(kK), float(p.r), float(p.z), order, &scalef);
            EXPECT_LT(std::abs(gpuFloat(float(p.r), 0.0f, float(p.z)) - reff), 5e-6 * scalef)
                << order << " " << p.r << " " << p.z;
        }
    }
    // A point that is not a number gives no number.
    double const nan = std::numeric_limits<double>::quiet_NaN();
    cd const vd = gpuDouble(nan, 0.0, 0.3);
    cd const vf = gpuFloat(float(nan), 0.0f, 0.3f);
    EXPECT_TRUE(std::isnan(vd.real()) && std::isnan(vd.imag()));
    EXPECT_TRUE(std::isnan(vf.real()) && std::isnan(vf.imag()));
}

// The disc of the rim reproducers: radius 5 mm (not a float), k = 4188.79,
// on the rim at 1, 5.5 and 10 mm from the piston (a grid of 1 x 1 x 3 points).
// The plane's peak is at most 2/k.
const double kRimA = 5e-3, kRimK = 4188.79, kRimZ0 = 1e-3, kRimDz = 4.5e-3;

// The field of both kernels on the rim at the three heights, and each height
// as the kernel forms it.
void rimColumn(cd* d, cd* f, double* zd, float* zf)
{
    double T[16] = {0, 0, 0, kRimA, 0, 0, 0, 0, 0, 0, kRimDz, kRimZ0, 0, 0, 0, 1};
    float Tf[16];
    for (int i = 0; i < 16; ++i) Tf[i] = float(T[i]);
    double outd[6];
    float outf[6];
    do_H4_interleaved_d(outd, T, 1, 1, 3, kRimA, kRimK);
    do_H4_interleaved(outf, Tf, 1, 1, 3, float(kRimA), float(kRimK));
    for (int i = 0; i < 3; ++i) {
        d[i] = cd(outd[2 * i], outd[2 * i + 1]);
        f[i] = cd(outf[2 * i], outf[2 * i + 1]);
        zd[i] = kRimZ0 + kRimDz * i;
        zf[i] = Tf[11] + Tf[10] * float(i);
    }
}

// On the rim (r = a) the nodes whose cosine rounds to 1 put D = 0 into the
// quotient of the single-precision kernel (from order 128 on), and D there
// is at most a few roundings in the double kernel; the quotient would
// magnify the rounding of the exponentials. Both give the limit of the field
// beside the rim (the rule's sum written without the quotient) for every
// order and for rules with end nodes: the single-precision kernel to 1e-6 of
// the plane's peak, the double kernel to 1e-13 of it.
TEST_F(CircularPistonGpu, OnTheRimTheFieldIsTheLimitOfTheFieldBesideIt)
{
    double const peak = 2.0 / kRimK;
    float const af = float(kRimA), kf = float(kRimK);
    auto check = [&](pistonref::Rule const& rule, double* worstD, double* worstF) {
        cd d[3], f[3];
        double zd[3];
        float zf[3];
        rimColumn(d, f, zd, zf);
        for (int i = 0; i < 3; ++i) {
            *worstD = std::max(*worstD, std::abs(d[i] - discref::rimSum(kRimA, kRimK, zd[i], rule)));
            *worstF = std::max(*worstF, std::abs(f[i] - discref::rimSum(af, kf, zf[i], rule)));
        }
    };
    double worstD = 0.0, worstF = 0.0;
    for (int order = 1; order <= 512; ++order) {
        upload(order);
        check(discref::libraryRule(order), &worstD, &worstF);
    }
    EXPECT_LT(worstD, 1e-13 * peak);
    EXPECT_LT(worstF, 1e-6 * peak);
    for (int order : {4, 9, 30}) {
        pistonref::Rule const rule = pistonref::gaussLobatto(order);
        std::vector<double> pairs = pistonref::pairsOf(rule);
        CircularPiston<double> piston(kRimA, kRimK);
        quietly([&] {
            piston.setAbscissasCudaSym(order, pairs.data());
            piston.setAbscissasCudaSym_d(order, pairs.data());
        });
        double lobattoD = 0.0, lobattoF = 0.0;
        check(rule, &lobattoD, &lobattoF);
        EXPECT_LT(lobattoD, 1e-13 * peak) << order;
        EXPECT_LT(lobattoF, 1e-6 * peak) << order;
    }
}

// The rule of order 512 with wavelength 1, in the face plane of a disc of
// radius 10 and 100 wavelengths from one of radius 0.5: on the axis, inside,
// just inside and just outside the rim (r = a (1 -+ 1e-6)) and outside. The
// double kernel computes in double throughout, so it gives the CPU path's H4
// and the rule's sum term by term to rounding, far below 1e-6 of the plane's
// peak (the largest value on a line across the plane): beside the rim D is
// a cancellation whose rounding reaches about 1e-11 of it.
TEST_F(CircularPistonGpu, TheDoubleKernelIsTheCpuFieldBesideTheRimInTheFacePlaneAndFarAway)
{
    int const order = 512;
    upload(order);
    double const k = 2.0 * discref::kPi;
    struct {
        double a, z;
    } const planes[] = {{10.0, 0.0}, {0.5, 100.0}};
    for (auto const& plane : planes) {
        double const a = plane.a, z = plane.z;
        CircularPiston<double> piston(a, k);
        piston.setNbAbscissasCpu(order);
        double peak = 0.0;
        for (int i = 0; i < 150; ++i) peak = std::max(peak, std::abs(piston.H4(a * i / 50.0, z)));
        double worstCpu = 0.0, worstSum = 0.0, scale;
        for (double r : {a * (1.0 - 1e-6), a * (1.0 + 1e-6), 0.0, 0.3 * a, 0.97 * a, 1.03 * a, 2.0 * a}) {
            cd const gpu = gpuDouble(r, 0.0, z, a, k);
            worstCpu = std::max(worstCpu, std::abs(gpu - piston.H4(r, z)));
            worstSum = std::max(worstSum, std::abs(gpu - discref::ruleSum(a, k, r, z, order, &scale)));
        }
        EXPECT_LT(worstCpu, 1e-9 * peak) << a << " " << z;
        EXPECT_LT(worstSum, 1e-9 * peak) << a << " " << z;
    }
}

// A disc of radius 0 radiates nothing, on its axis (D = 0 at every node) and
// off it, in both kernels.
TEST_F(CircularPistonGpu, ADiscOfRadiusZeroHasNoField)
{
    upload(8);
    for (double r : {0.0, 0.3})
        for (double z : {0.5, 2.0}) {
            EXPECT_EQ(0.0, std::abs(gpuDouble(r, 0.0, z, 0.0, 3.0))) << r << " " << z;
            EXPECT_EQ(0.0, std::abs(gpuFloat(float(r), 0.0f, float(z), 0.0f, 3.0f))) << r << " " << z;
        }
}

TEST_F(CircularPistonGpu, WithoutAnUploadedRuleTheFieldIsZero)
{
    CudaInterface::release();
    EXPECT_EQ(cd(0.0, 0.0), gpuDouble(0.3, 0.2, 1.0));
    EXPECT_EQ(cd(0.0, 0.0), gpuFloat(0.3f, 0.2f, 1.0f));
}

TEST_F(CircularPistonGpu, OrderOneTakesTheMiddleNodeAlone)
{
    // (a/(jk pi)) (pi/2) w0 f(pi/2) with w0 = 2: D = a^2 + r^2 and the factor -a/D.
    upload(1);
    double const r = 0.7, z = 0.9, D = kA * kA + r * r;
    cd const f = -kA / D * (std::exp(cd(0.0, -kK * std::sqrt(D + z * z))) - std::exp(cd(0.0, -kK * z)));
    cd const expected = cd(0.0, -kA / (kK * discref::kPi)) * discref::kPi * f;
    EXPECT_LT(std::abs(gpuDouble(r, 0.0, z) - expected), 1e-14 * std::abs(expected));
    EXPECT_LT(std::abs(gpuFloat(float(r), 0.0f, float(z)) - expected), 1e-5 * std::abs(expected));
}

TEST_F(CircularPistonGpu, SymmetricRuleTablesFillTheConstantSymbols)
{
    CircularPiston<float> piston(1.0f, 1.0f);
    // Order 5 from its closed-form nodes: three pairs, the zero node last.
    double const a = std::sqrt(5.0 - 2.0 * std::sqrt(10.0 / 7.0)) / 3.0;
    double const b = std::sqrt(5.0 + 2.0 * std::sqrt(10.0 / 7.0)) / 3.0;
    double const wa = (322.0 + 13.0 * std::sqrt(70.0)) / 900.0, wb = (322.0 - 13.0 * std::sqrt(70.0)) / 900.0;
    std::vector<double> pairs = {-b, wb, -a, wa, 0.0, 128.0 / 225.0, a, wa, b, wb};
    quietly([&] {
        piston.setAbscissasCudaSym(5, pairs.data());
        piston.setAbscissasCudaSym_d(5, pairs.data());
    });
    float xf[4], wf[4];
    double xd[4], wd[4];
    int nf = 0, nd = 0;
    ASSERT_EQ(cudaSuccess, qvcuda::readSymbolByName("global_CircularPiston_float_x", xf, sizeof xf));
    ASSERT_EQ(cudaSuccess, qvcuda::readSymbolByName("global_CircularPiston_float_w", wf, sizeof wf));
    ASSERT_EQ(cudaSuccess, qvcuda::readSymbolByName("global_CircularPiston_float_N", &nf, sizeof nf));
    ASSERT_EQ(cudaSuccess, qvcuda::readSymbolByName("global_dpCircularPiston_double_x", xd, sizeof xd));
    ASSERT_EQ(cudaSuccess, qvcuda::readSymbolByName("global_dpCircularPiston_double_w", wd, sizeof wd));
    ASSERT_EQ(cudaSuccess, qvcuda::readSymbolByName("global_dpCircularPiston_double_N", &nd, sizeof nd));
    EXPECT_EQ(5, nf);
    EXPECT_EQ(5, nd);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(float(pairs[size_t(2 * i)]), xf[i]);
        EXPECT_EQ(float(pairs[size_t(2 * i + 1)]), wf[i]);
        EXPECT_EQ(pairs[size_t(2 * i)], xd[i]);
        EXPECT_EQ(pairs[size_t(2 * i + 1)], wd[i]);
    }
    // Entries beyond the half were not written: order 64 left its fourth node.
    EXPECT_LT(xd[3], -0.9);
    // And that rule integrates: on the axis the closed form.
    cd const ref = discref::onAxis(kA, kK, 0.8);
    EXPECT_LT(std::abs(gpuDouble(0, 0, 0.8) - ref), 1e-14 * std::abs(ref));

    // Orders the symbols cannot hold are refused by the uploaders before any
    // table is read or sized.
    for (int order : {0, -5, 513, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()}) {
        qvtest::Capture quiet;
        EXPECT_CHECK_FAILS(piston.setAbscissasCudaSym(order, nullptr), "N <= 512 && N>0");
        EXPECT_CHECK_FAILS(piston.setAbscissasCudaSym_d(order, nullptr), "N <= 512 && N>0");
    }
    qvtest::Capture quiet;
    EXPECT_CHECK_FAILS(piston.setNbAbscissasCuda(0), "order>0");
}

// ---- the class's GPU overloads ------------------------------------------------------

// A 5 x 4 x 3 grid across the rim, from z = 0.2 on, with element (3,3) = 2:
// the kernels place the points without dividing by it.
Grid3DR<double> oddGrid()
{
    MMatrix4<double> t;
    t.makeScale(0.45, 0.5, 0.35);
    t.translate(-0.9, -0.6, 0.2);
    t(3, 3) = 2.0;
    return Grid3DR<double>(t, false, 5, 4, 3);
}

// The CPU field of the double object at the grid's points placed by rows 0
// to 2 only.
std::vector<cd> cpuField(Grid3DR<double> const& grid)
{
    CircularPiston<double> piston(kA, kK);
    piston.setNbAbscissasCpu(64);
    MMatrix4<double> t = grid.getTransform();
    t(3, 3) = 1.0;
    Grid3DR<double> const plain(t, false, int(grid.dimx()), int(grid.dimy()), int(grid.dimz()));
    std::vector<cd> v;
    for (size_t i = 0; i < plain.nbPositions(); ++i) {
        MVector<double, 3> const p = plain.getPosition(int(i));
        v.push_back(piston.H4(std::sqrt(p[0] * p[0] + p[1] * p[1]), p[2]));
    }
    return v;
}

template <typename T>
std::vector<cd> interleavedValues(std::vector<T> const& v)
{
    std::vector<cd> c;
    for (size_t i = 0; i + 1 < v.size(); i += 2) c.emplace_back(v[i], v[i + 1]);
    return c;
}

template <typename T>
std::vector<cd> splitValues(std::vector<T> const& re, std::vector<T> const& im)
{
    std::vector<cd> c;
    for (size_t i = 0; i < re.size(); ++i) c.emplace_back(re[i], im[i]);
    return c;
}

// The four overloads of one object: values and printed lines.
template <typename T>
void runOverloads(CircularPiston<T> const& piston, Grid3DR<double> const& grid, std::vector<cd> (&values)[4],
                  std::string (&printed)[4])
{
    size_t const n = grid.nbPositions();
    std::vector<float> f(2 * n), fre(n), fim(n);
    std::vector<double> d(2 * n), dre(n), dim(n);
    printed[0] = quietly([&] { piston.computeCuda(f.data(), grid); });
    printed[1] = quietly([&] { piston.computeCuda(fre.data(), fim.data(), grid); });
    printed[2] = quietly([&] { piston.computeCuda(d.data(), grid); });
    printed[3] = quietly([&] { piston.computeCuda(dre.data(), dim.data(), grid); });
    values[0] = interleavedValues(f);
    values[1] = splitValues(fre, fim);
    values[2] = interleavedValues(d);
    values[3] = splitValues(dre, dim);
}

TEST_F(CircularPistonGpu, TheEightOverloadsComputeTheCpuFieldAndPrintTheirType)
{
    Grid3DR<double> const grid = oddGrid();
    std::vector<cd> const cpu = cpuField(grid);
    CircularPiston<float> pf{float(kA), float(kK)};
    CircularPiston<double> pd(kA, kK);
    std::vector<cd> vf[4], vd[4];
    std::string pfOut[4], pdOut[4];
    runOverloads(pf, grid, vf, pfOut);
    runOverloads(pd, grid, vd, pdOut);
    const char* const types[4] = {"type 1\n", "type 2\n", "type 3\n", "type 4\n"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ("", pfOut[i]) << i;
        EXPECT_EQ(types[i], pdOut[i]);
        EXPECT_LE(qvtest::relativeDifference(vf[i], cpu), 1e-5) << i;
        // The double object's double outputs come from the double kernel.
        EXPECT_LE(qvtest::relativeDifference(vd[i], cpu), i < 2 ? 1e-5 : 1e-13) << i;
    }
    // The float object's outputs are one single-precision field in four
    // layouts; the double object's float outputs are that field too.
    for (int i = 1; i < 4; ++i) EXPECT_EQ(vf[0], vf[i]) << i;
    EXPECT_EQ(vf[0], vd[0]);
    EXPECT_EQ(vf[0], vd[1]);
    EXPECT_EQ(vd[2], vd[3]);
    EXPECT_NE(vd[0], vd[2]);

    // The slot compute(float*) is the interleaved overload.
    std::vector<float> slot(2 * grid.nbPositions());
    Transducer const& asTransducer = pd;
    EXPECT_EQ("type 1\n", quietly([&] { asTransducer.compute(slot.data(), grid); }));
    EXPECT_EQ(vd[0], interleavedValues(slot));
    Transducer const& floatTransducer = pf;
    EXPECT_EQ("", quietly([&] { floatTransducer.compute(slot.data(), grid); }));
}

TEST_F(CircularPistonGpu, ElementThreeThreeOfTheTransformIsNotUsed)
{
    Grid3DR<double> const odd = oddGrid();
    MMatrix4<double> t = odd.getTransform();
    t(3, 3) = 1.0;
    Grid3DR<double> const plain(t, false, 5, 4, 3);
    CircularPiston<double> piston(kA, kK);
    std::vector<double> a(2 * odd.nbPositions()), b(a.size());
    quietly([&] {
        piston.computeCuda(a.data(), odd);
        piston.computeCuda(b.data(), plain);
    });
    EXPECT_EQ(a, b);
}

TEST_F(CircularPistonGpu, StorageComputesIntoItsDeviceBufferAndRefusesOtherStorage)
{
    Grid3DR<double> const grid = oddGrid();
    size_t const n = grid.nbPositions();
    CircularPiston<double> piston(kA, kK);
    std::vector<float> host(2 * n, -1.0f), expected(2 * n);
    CudaLinearStorageAdapter<float> storage(2 * n, host.data());
    storage.allocate();
    EXPECT_EQ("", quietly([&] { piston.compute(&storage, grid); }));
    EXPECT_EQ(-1.0f, host[0]);
    storage.toCPU();
    quietly([&] { piston.computeCuda(expected.data(), grid); });
    EXPECT_EQ(expected, host);

    struct Refusal {
        const char* what;
        std::function<void()> run;
        const char* condition;
        int line;
    };
    std::vector<double> dhost(2 * n);
    CudaLinearStorageAdapter<double> doubles(2 * n, dhost.data());
    doubles.allocate();
    CudaLinearStorageAdapter<float> small(2 * n - 2, host.data());
    small.allocate();
    CudaLinearStorageAdapter<float> hostOnly(2 * n, host.data());
    CircularPiston<float> pf{float(kA), float(kK)};
    Refusal const refusals[] = {
        {"double storage", [&] { piston.compute(&doubles, grid); }, "false", 229},
        {"double storage, float object", [&] { pf.compute(&doubles, grid); }, "false", 229},
        {"too small", [&] { piston.compute(&small, grid); }, "data->getSize() == grid.nbPositions()*2", 230},
        {"no device buffer", [&] { pf.compute(&hostOnly, grid); }, "data->getDeviceData() != nullptr", 231},
    };
    for (Refusal const& r : refusals) {
        try {
            r.run();
            ADD_FAILURE() << r.what;
        } catch (qvtest::AssertionFailure const& e) {
            EXPECT_EQ(r.condition, e.condition) << r.what;
            EXPECT_EQ(r.line, e.line) << r.what;
            EXPECT_EQ("src/FastNearfield/CircularPiston", e.file) << r.what;
        }
    }
}

// ---- points written ------------------------------------------------------------------

TEST_F(CircularPistonGpu, OddSizesWriteEveryPointAndNothingBeyond)
{
    float T[16] = {0.1f, 0, 0, -0.8f, 0, 0.2f, 0, -0.4f, 0, 0, 0.3f, 0.5f, 0, 0, 0, 1};
    int const sizes[][3] = {{17, 5, 3}, {1, 1, 1}, {3, 1, 7}, {300, 1, 1}};
    for (auto const& sz : sizes) {
        size_t const n = size_t(sz[0] * sz[1] * sz[2]);
        PoisonedDeviceArray inter(2 * n), re(n), im(n);
        std::vector<float> host(2 * n);
        quietly([&] {
            do_H4_interleaved_device(inter.data(), T, sz[0], sz[1], sz[2], 1.0f, 5.0f);
            do_H4_device(re.data(), im.data(), T, sz[0], sz[1], sz[2], 1.0f, 5.0f);
            do_H4_interleaved(host.data(), T, sz[0], sz[1], sz[2], 1.0f, 5.0f);
        });
        std::vector<float> const v = inter.read(), r = re.read(), i = im.read();
        EXPECT_EQ(host, v);
        for (size_t p = 0; p < n; ++p) {
            EXPECT_EQ(v[2 * p], r[p]);
            EXPECT_EQ(v[2 * p + 1], i[p]);
        }
        // The last point is the one the transform places there.
        float const x = float(sz[0] - 1), y = float(sz[1] - 1), z = float(sz[2] - 1);
        cd const last = gpuFloat(-0.8f + 0.1f * x, -0.4f + 0.2f * y, 0.5f + 0.3f * z, 1.0f, 5.0f);
        EXPECT_EQ(last, cd(v[2 * n - 2], v[2 * n - 1]));
    }
}

// ---- checks ---------------------------------------------------------------------------

float gTf[16] = {0.1f, 0, 0, 0, 0, 0.1f, 0, 0, 0, 0, 0.1f, 0.5f, 0, 0, 0, 1};
double gTd[16] = {0.1, 0, 0, 0, 0, 0.1, 0, 0, 0, 0, 0.1, 0.5, 0, 0, 0, 1};

struct Launcher {
    const char* name;
    const char* file;
    std::function<void(int sx, int sy, int sz)> run;
};

// Every launcher on an sx x sy x sz grid; the _device launchers into device
// arrays of the test.
std::vector<Launcher> launchers()
{
    auto count = [](int x, int y, int z) { return size_t(std::max(1, x * y * z)); };
    return {
        {"do_H4", kSingle,
         [=](int x, int y, int z) {
             std::vector<float> o(2 * count(x, y, z));
             do_H4(o.data(), o.data() + o.size() / 2, gTf, x, y, z, 1, 5);
         }},
        {"do_H4_interleaved", kSingle,
         [=](int x, int y, int z) {
             std::vector<float> o(2 * count(x, y, z));
             do_H4_interleaved(o.data(), gTf, x, y, z, 1, 5);
         }},
        {"do_H4_device", kSingle,
         [=](int x, int y, int z) {
             PoisonedDeviceArray re(count(x, y, z)), im(count(x, y, z));
             do_H4_device(re.data(), im.data(), gTf, x, y, z, 1, 5);
         }},
        {"do_H4_interleaved_device", kSingle,
         [=](int x, int y, int z) {
             PoisonedDeviceArray o(2 * count(x, y, z));
             do_H4_interleaved_device(o.data(), gTf, x, y, z, 1, 5);
         }},
        {"do_H4_d", kDouble,
         [=](int x, int y, int z) {
             std::vector<double> o(2 * count(x, y, z));
             do_H4_d(o.data(), o.data() + o.size() / 2, gTd, x, y, z, 1, 5);
         }},
        {"do_H4_interleaved_d", kDouble,
         [=](int x, int y, int z) {
             std::vector<double> o(2 * count(x, y, z));
             do_H4_interleaved_d(o.data(), gTd, x, y, z, 1, 5);
         }},
    };
}

using Step = qvtest::FailingStep;

Step call(const char* op, int nth, int line, const char* text) { return Step{op, nth, line, text, nullptr}; }
Step launch(int line, const char* label) { return Step{"cudaLaunch", 1, line, nullptr, label}; }

const char* const kMallocR = "cudaMalloc((void**)&d_arrayr, datasize)";
const char* const kMallocI = "cudaMalloc((void**)&d_arrayi, datasize)";
const char* const kMallocA = "cudaMalloc((void**)&d_array, datasize)";
const char* const kMallocTf = "cudaMalloc((void**)&d_trans, 16*sizeof(float))";
const char* const kMallocTd = "cudaMalloc((void**)&d_trans, 16*sizeof(double))";
const char* const kCopyTf = "cudaMemcpy( &d_trans[0], transform, 16*sizeof(float), cudaMemcpyHostToDevice)";
const char* const kCopyTd = "cudaMemcpy( &d_trans[0], transform, 16*sizeof(double), cudaMemcpyHostToDevice)";
const char* const kCopyR = "cudaMemcpy( &datar[0], d_arrayr, datasize, cudaMemcpyDeviceToHost )";
const char* const kCopyI = "cudaMemcpy( &datai[0], d_arrayi, datasize, cudaMemcpyDeviceToHost )";
const char* const kCopyA = "cudaMemcpy( &data[0], d_array, datasize, cudaMemcpyDeviceToHost )";

std::vector<std::vector<Step>> launcherSteps()
{
    auto split = [](const char* mallocT, const char* copyT) {
        return std::vector<Step>{call("cudaMalloc", 1, 144, kMallocR),
                                 call("cudaMalloc", 2, 145, kMallocI),
                                 call("cudaMalloc", 3, 146, mallocT),
                                 call("cudaMemcpy", 1, 147, copyT),
                                 launch(156, "post do_H4"),
                                 call("cudaMemcpy", 2, 158, kCopyR),
                                 call("cudaMemcpy", 3, 159, kCopyI),
                                 call("cudaFree", 1, 160, "cudaFree(d_arrayr)"),
                                 call("cudaFree", 2, 161, "cudaFree(d_arrayi)"),
                                 call("cudaFree", 3, 162, "cudaFree(d_trans)")};
    };
    auto interleaved = [](const char* mallocT, const char* copyT) {
        return std::vector<Step>{call("cudaMalloc", 1, 176, kMallocA),
                                 call("cudaMalloc", 2, 177, mallocT),
                                 call("cudaMemcpy", 1, 178, copyT),
                                 launch(189, "post do_H4_interleaved"),
                                 call("cudaMemcpy", 2, 191, kCopyA),
                                 call("cudaFree", 1, 192, "cudaFree(d_array)"),
                                 call("cudaFree", 2, 193, "cudaFree(d_trans)")};
    };
    // The device launchers' own calls come after the test's allocation of
    // their outputs (two arrays, one array) and the poisoning copies.
    return {
        split(kMallocTf, kCopyTf),
        interleaved(kMallocTf, kCopyTf),
        {call("cudaMalloc", 3, 210, kMallocTf), call("cudaMemcpy", 3, 211, kCopyTf), launch(220, "post do_H4"),
         call("cudaFree", 1, 222, "cudaFree(d_trans)")},
        {call("cudaMalloc", 2, 234, kMallocTf), call("cudaMemcpy", 2, 235, kCopyTf),
         launch(244, "post do_H4_interleaved"), call("cudaFree", 1, 246, "cudaFree(d_trans)")},
        split(kMallocTd, kCopyTd),
        interleaved(kMallocTd, kCopyTd),
    };
}

TEST_F(CircularPistonGpu, EveryFailingStepIsReportedAndLeavesNoDeviceMemory)
{
    std::vector<Launcher> const all = launchers();
    std::vector<std::vector<Step>> const table = launcherSteps();
    ASSERT_EQ(all.size(), table.size());
    cudaError_t const err = cudaErrorLaunchFailure;
    for (size_t i = 0; i < all.size(); ++i) {
        for (Step const& st : table[i]) {
            SCOPED_TRACE(std::string(all[i].name) + " " + st.op + " #" + std::to_string(st.nth));
            qvtest::expectStepReported([&] { all[i].run(3, 2, 2); }, st, all[i].file, err);
        }
    }
}

TEST_F(CircularPistonGpu, PendingErrorsAtEntryCarryEachLaunchersLabel)
{
    struct Entry {
        const char* label;
        int line;
    };
    Entry const entries[] = {{"pre do_H4", 135}, {"pre do_H4_interleaved", 168},
                             {"pre do_H4", 204}, {"pre do_H4_interleaved", 228},
                             {"pre do_H4", 135}, {"pre do_H4_interleaved", 168}};
    std::vector<Launcher> const all = launchers();
    float* none = nullptr;
    std::function<void()> const runs[] = {
        [&] { all[0].run(2, 2, 2); },
        [&] { all[1].run(2, 2, 2); },
        [&] { do_H4_device(none, none, gTf, 2, 2, 2, 1, 5); },
        [&] { do_H4_interleaved_device(none, gTf, 2, 2, 2, 1, 5); },
        [&] { all[4].run(2, 2, 2); },
        [&] { all[5].run(2, 2, 2); },
    };
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(all[i].name);
        qvtest::expectPendingAtEntry(runs[i], entries[i].label, entries[i].line, all[i].file);
    }
}

TEST_F(CircularPistonGpu, ZeroPointsAreNoWorkAndNoError)
{
    std::vector<Launcher> const all = launchers();
    for (Launcher const& l : all) {
        qvtest::Capture quiet;
        l.run(0, 3, 3);
        l.run(4, 2, 0);
        quiet.stop();
        EXPECT_EQ(0u, qvcuda::liveAllocations()) << l.name;
        EXPECT_EQ(cudaSuccess, cudaGetLastError()) << l.name;
    }
}

// A device whose grid holds 2 x 3 blocks of 256 threads.
cudaDeviceProp smallGridDevice(int threadsPerBlock = 512) { return qvtest::deviceWithGrid(2, 3, 1, threadsPerBlock); }

TEST_F(CircularPistonGpu, GridsBeyondTheDevicesGridComputeTheCpuField)
{
    // 1 x 20 x 30 points: the unit's 1 x 38 blocks do not fit, the 3 they need do.
    MMatrix4<double> t;
    t.makeScale(0.45, 0.1, 0.05);
    t.translate(0.3, -1.0, 0.2);
    Grid3DR<double> const grid(t, false, 1, 20, 30);
    std::vector<cd> const cpu = cpuField(grid);
    qvcuda::installDevices({smallGridDevice()});
    upload(64);
    CircularPiston<float> pf{float(kA), float(kK)};
    CircularPiston<double> pd(kA, kK);
    std::vector<cd> vf[4], vd[4];
    std::string pfOut[4], pdOut[4];
    runOverloads(pf, grid, vf, pfOut);
    runOverloads(pd, grid, vd, pdOut);
    for (int i = 0; i < 4; ++i) {
        EXPECT_LE(qvtest::relativeDifference(vf[i], cpu), 1e-5) << i;
        EXPECT_LE(qvtest::relativeDifference(vd[i], cpu), i < 2 ? 1e-5 : 1e-13) << i;
    }
}

TEST_F(CircularPistonGpu, LaunchesNoGridOfTheDeviceHoldsAreRefusedBeforeAnyAllocation)
{
    // 1 x 40 x 40 points need 7 blocks of 256, the device holds 6; blocks of
    // 256 threads on a device of 128.
    struct Case {
        cudaDeviceProp device;
        int sx, sy, sz;
        const char* limit;
    };
    int const lines[6] = {135, 168, 204, 228, 135, 168};
    std::vector<Launcher> const all = launchers();
    for (Case const& c : {Case{smallGridDevice(), 1, 40, 40, qvlaunch::kGridLimit},
                          Case{smallGridDevice(128), 1, 2, 2, qvlaunch::kBlockLimit}}) {
        qvcuda::installDevices({c.device});
        for (size_t i = 0; i < all.size(); ++i) {
            qvtest::Capture quiet;
            try {
                all[i].run(c.sx, c.sy, c.sz);
                ADD_FAILURE() << all[i].name;
            } catch (qvtest::AssertionFailure const& e) {
                EXPECT_EQ(c.limit, e.condition) << all[i].name;
                EXPECT_EQ(lines[i], e.line) << all[i].name;
            }
            quiet.stop();
            EXPECT_EQ(0u, qvcuda::liveAllocations()) << all[i].name;
        }
    }
}

TEST_F(CircularPistonGpu, GridsBeyondTheSignedIndexAreRefusedBeforeAnyAllocation)
{
    float f[2];
    double d[2];
    float* none = nullptr;
    CircularPiston<float> pf(1.0f, 5.0f);
    auto gridOf = [](int x, int y, int z) {
        MMatrix4<double> t;
        t.makeIdentity();
        return Grid3DR<double>(t, false, x, y, z);
    };
    std::vector<std::function<void(int, int, int)>> const calls = {
        [&](int x, int y, int z) { do_H4(f, f + 1, gTf, x, y, z, 1, 5); },
        [&](int x, int y, int z) { do_H4_interleaved(f, gTf, x, y, z, 1, 5); },
        [&](int x, int y, int z) { do_H4_device(none, none, gTf, x, y, z, 1, 5); },
        [&](int x, int y, int z) { do_H4_interleaved_device(none, gTf, x, y, z, 1, 5); },
        [&](int x, int y, int z) { do_H4_d(d, d + 1, gTd, x, y, z, 1, 5); },
        [&](int x, int y, int z) { do_H4_interleaved_d(d, gTd, x, y, z, 1, 5); },
        // The float object stages double outputs: refused before the staging.
        [&](int x, int y, int z) { pf.computeCuda(d, gridOf(x, y, z)); },
        [&](int x, int y, int z) { pf.computeCuda(d, d + 1, gridOf(x, y, z)); },
    };
    struct Shape {
        int sx, sy, sz;
    };
    // 2^32 points; 2^31 points; a point count that fits with a thread count
    // beyond 2^31 (y z padded to steps of 16); 2^90 points; a
    // negative extent.
    const char* const points = "0 <= sx*sy*sz <= 2147483647 (the kernels' 32-bit point index)";
    const char* const threads = "256*ceil(sx/16)*ceil(sy*sz/16) <= 2147483648 (the launch's signed 32-bit thread index)";
    struct Case {
        Shape shape;
        const char* condition;
    };
    for (Case c : {Case{{65536, 65536, 1}, points}, Case{{2, 1 << 30, 1}, points}, Case{{1, (1 << 27) + 1, 1}, threads},
                   Case{{1 << 30, 1 << 30, 1 << 30}, points}, Case{{-1, 4, 4}, points}}) {
        Shape const sh = c.shape;
        for (size_t i = 0; i < calls.size(); ++i) {
            qvtest::Capture quiet;
            try {
                calls[i](sh.sx, sh.sy, sh.sz);
                ADD_FAILURE() << i;
            } catch (qvtest::AssertionFailure const& e) {
                EXPECT_EQ(c.condition, e.condition) << i;
                EXPECT_EQ(i < 4 || i > 5 ? kSingle : kDouble, e.file) << i;
            }
            quiet.stop();
            EXPECT_EQ(0u, qvcuda::liveAllocations()) << i;
        }
    }
}

}  // namespace
