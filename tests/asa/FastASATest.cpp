// The plane-by-plane propagation: spectral deltas through every transfer
// function against the closed forms, evaluated in double here, and the checks
// of the launchers.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

#include "AsaTestSupport.h"
#include "asa/FastASA.h"
#include "core/Launch.h"
#include "support/Capture.h"

namespace {

using Field = std::vector<std::complex<double>>;
const char* const unit = "src/asa/FastASA";

struct Propagation {
    int nx, ny;
    double dx, dy, dz, z0;
    int sz;
    double k, alpha;
    int mode;
};

// Runs the launcher of precision T on field0 (cuFFT order); the volume in double.
template <typename T>
Field propagate(Propagation const& s, Field const& field0, std::string* out = nullptr, std::string* err = nullptr)
{
    std::vector<std::complex<T>> in(field0.begin(), field0.end());
    std::vector<std::complex<T>> volume(size_t(s.nx) * s.ny * size_t(s.sz > 0 ? s.sz : 0), std::complex<T>(-3, -3));
    qvtest::Capture capture;
    if constexpr (std::is_same_v<T, float>)
        do_compute_asa_f(volume.data(), in.data(), s.nx, s.ny, float(s.dx), float(s.dy), float(s.dz), float(s.z0), s.sz,
                         float(s.k), float(s.alpha), s.mode);
    else
        do_compute_asa_d(volume.data(), in.data(), s.nx, s.ny, s.dx, s.dy, s.dz, s.z0, s.sz, s.k, s.alpha, s.mode);
    capture.stop();
    if (out) *out = capture.out();
    if (err) *err = capture.err();
    return Field(volume.begin(), volume.end());
}

// The transfer function of a mode at wave-vector (kx, ky) and distance z,
// with attenuation a = alpha k z; restricted modes pass kr2 < kc^2 only,
// kc = k sqrt(L^2/2 / (L^2/2 + z^2)) for the plane's larger extent L.
std::complex<double> transfer(int mode, double kx, double ky, double z, double k, double alpha, double L)
{
    std::complex<double> const i(0, 1);
    double const kr2 = kx * kx + ky * ky, a = alpha * k * z;
    bool const restricted = mode == 1 || mode == 3;
    if (restricted && !(kr2 < k * k * 0.5 * L * L / (0.5 * L * L + z * z))) return 0.0;
    if (kr2 <= k * k) {
        double const kz = std::sqrt(k * k - kr2);
        double const damping = alpha == 0 ? 1.0 : std::exp(-a / kz);
        if (mode <= 1) return damping * std::exp(-i * kz * z);
        if (mode == 2 && alpha == 0) return i * (k / kz) * std::exp(-i * kz * z);
        return -i * damping * std::exp(i * kz * z) / kz;
    }
    double const kappa = std::sqrt(kr2 - k * k);
    std::complex<double> const phase = alpha == 0 ? 1.0 : std::exp(i * a / kappa);
    if (mode == 0) return std::exp(-kappa * z) * phase;
    if (alpha == 0) return (k / kappa) * std::exp(-kappa * z);
    return std::exp(-kappa * z) * phase / kappa;
}

// The signed frequency of cuFFT position p of n.
int frequency(int p, int n) { return p < (n + 1) / 2 ? p : p - n; }

// A delta of amplitude A at cuFFT position (m, n) gives, at (x, y) of the
// plane at distance z, A H(kx, ky, z) e^(2 pi i (m x / nx + n y / ny)).
void expectDeltaField(Propagation const& s, Field const& volume, int m, int n, std::complex<double> A)
{
    double const kx = 2 * M_PI / (s.dx * s.nx) * frequency(m, s.nx);
    double const ky = 2 * M_PI / (s.dy * s.ny) * frequency(n, s.ny);
    double const L = std::max(s.dx * s.nx, s.dy * s.ny);
    for (int p = 0; p < s.sz; ++p) {
        double const z = s.z0 + p * s.dz;
        std::complex<double> const H = A * transfer(s.mode, kx, ky, z, s.k, s.alpha, L);
        double const scale = std::max(std::abs(H), std::abs(A) * 1e-3);
        for (int y = 0; y < s.ny; ++y)
            for (int x = 0; x < s.nx; ++x) {
                std::complex<double> const expected =
                    H * std::polar(1.0, 2 * M_PI * (double(m * x % s.nx) / s.nx + double(n * y % s.ny) / s.ny));
                std::complex<double> const got = volume[size_t(p) * s.nx * s.ny + size_t(y) * s.nx + x];
                ASSERT_LT(std::abs(got - expected), 2e-5 * scale * std::max(1.0, s.k * z / 10))
                    << "mode " << s.mode << " alpha " << s.alpha << " delta (" << m << ", " << n << ") plane " << p
                    << " at (" << x << ", " << y << "): " << got << " vs " << expected;
            }
    }
}

struct DeltaCase {
    const char* name;
    int nx, ny;
    double dx, dy;
    std::vector<std::pair<int, int>> deltas;
};

class FastASADeltaTest : public AsaTest, public ::testing::WithParamInterface<DeltaCase> {
protected:
    template <typename T>
    void everyMode()
    {
        DeltaCase const& c = GetParam();
        for (int mode = 0; mode < 4; ++mode)
            for (double alpha : {0.0, 3.0})
                for (auto [m, n] : c.deltas) {
                    Propagation const s{c.nx, c.ny, c.dx, c.dy, 2e-3, 1e-3, 3, 6283.185307179586, alpha, mode};
                    Field field0(size_t(c.nx * c.ny));
                    std::complex<double> const A(0.75, -0.5);
                    field0[size_t(n * c.nx + m)] = A;
                    expectDeltaField(s, propagate<T>(s, field0), m, n, A);
                }
    }
};

// k = 2 pi 1000 (1 mm wave length); spacings that put some deltas beyond k
// (evanescent) and, for the restricted modes, outside the restriction.
INSTANTIATE_TEST_SUITE_P(
    Planes, FastASADeltaTest,
    ::testing::Values(
        DeltaCase{"square", 32, 32, 0.3e-3, 0.3e-3, {{0, 0}, {3, 2}, {5, 25}, {12, 0}, {16, 16}, {30, 7}}},
        DeltaCase{"wide", 32, 16, 0.3e-3, 0.5e-3, {{0, 0}, {4, 3}, {31, 12}, {13, 1}, {2, 8}}},
        DeltaCase{"tall", 12, 20, 0.4e-3, 0.25e-3, {{1, 19}, {6, 10}, {11, 2}}},
        DeltaCase{"odd", 15, 9, 0.3e-3, 0.3e-3, {{0, 0}, {7, 4}, {8, 5}, {14, 1}, {2, 8}}}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_P(FastASADeltaTest, SinglePrecision) { everyMode<float>(); }
TEST_P(FastASADeltaTest, DoublePrecision) { everyMode<double>(); }

// A constant source plane: its spectrum is N^2 at frequency 0, and every
// output sample is N^2 times the mode's value at kx = ky = 0.
TEST_F(AsaTest, ConstantSourceGivesTheTransferFunctionAtNormalIncidence)
{
    int const N = 16;
    double const k = 6283.185307179586, z = 3e-3;
    std::complex<double> const i(0, 1), e = std::exp(-i * k * z);
    // (mode, value at kx = ky = 0 without attenuation)
    std::vector<std::pair<int, std::complex<double>>> const modes{
        {0, e}, {1, e}, {2, i * e}, {3, -i * std::conj(e) / k}};
    for (auto [mode, H] : modes) {
        Field field0(size_t(N * N));
        field0[0] = double(N * N);
        Propagation const s{N, N, 0.5e-3, 0.5e-3, 0.0, z, 1, k, 0.0, mode};
        for (auto const& v : propagate<double>(s, field0))
            ASSERT_LT(std::abs(v - double(N * N) * H), 1e-5 * double(N * N) * std::abs(H)) << "mode " << mode;
    }
}

// Normal incidence with attenuation alpha decays as e^(-alpha z).
TEST_F(AsaTest, NormalIncidenceDecaysWithAttenuation)
{
    int const N = 8;
    double const alpha = 20.0;
    Field field0(size_t(N * N));
    field0[0] = 1.0;
    Propagation const s{N, N, 1e-3, 1e-3, 0.01, 0.0, 6, 6283.185307179586, alpha, 0};
    Field const v = propagate<float>(s, field0);
    for (int p = 0; p < s.sz; ++p)
        EXPECT_NEAR(std::exp(-alpha * p * s.dz), std::abs(v[size_t(p * N * N + 5)]), 1e-5) << p;
}

// A wave-vector exactly on the circle kr2 = k^2 (kz = 0): the velocity modes
// give 0 there instead of k/kz, and attenuated pressure at z = 0 its limit 1.
TEST_F(AsaTest, WaveVectorOnTheCircleStaysFinite)
{
    int const N = 16;
    double const dx = 0.5e-3;
    float const dk = 6.2831855f / (float(dx) * N);
    float const k = dk * 4.0f;  // kx at position 4 equals k in single precision
    for (int mode : {0, 2})
        for (double alpha : {0.0, 1.0}) {
            Field field0(size_t(N * N));
            field0[4] = 1.0;
            Propagation const s{N, N, dx, dx, 1e-3, 0.0, 2, k, alpha, mode};
            Field const v = propagate<float>(s, field0);
            for (size_t j = 0; j < v.size(); ++j) {
                ASSERT_TRUE(std::isfinite(v[j].real()) && std::isfinite(v[j].imag())) << mode << " " << alpha;
                double const expected = mode == 2 ? 0.0 : (j < size_t(N * N) ? 1.0 : (alpha == 0 ? 1.0 : 0.0));
                ASSERT_NEAR(expected, std::abs(v[j]), 1e-5) << "mode " << mode << " alpha " << alpha << " at " << j;
            }
        }
}

// The messages of a call, no plane, and an invalid mode: every plane is
// returned cleared, with one line per plane on standard error.
TEST_F(AsaTest, MessagesAndInvalidMode)
{
    Field field0(16, 1.0);
    std::string out, err;
    Field v = propagate<float>(Propagation{4, 4, 1e-3, 1e-3, 1e-3, 0.0, 0, 6283.0, 0.0, 1}, field0, &out, &err);
    EXPECT_EQ("Cuda version using FastASA_fallocating 0x128 bytes\nAttenuation: 0 dB/cm/MHz.\n", out);
    EXPECT_EQ("", err);
    for (int mode : {4, -1})
        for (double alpha : {0.0, 0.5}) {
            v = propagate<double>(Propagation{4, 4, 1e-3, 1e-3, 1e-3, 0.0, 3, 6283.0, alpha, mode}, field0, &out, &err);
            EXPECT_EQ("Cuda version using FastASA_dallocating 3x256 bytes\nAttenuation: " +
                          std::string(alpha == 0 ? "0" : "0.5") + " dB/cm/MHz.\n",
                      out);
            std::string const line = "ERROR: invalid mode, currently 0=P 1=Pa 2=V 3=Va are implemented\n";
            EXPECT_EQ(line + line + line, err);
            for (auto const& x : v) ASSERT_EQ(std::complex<double>(0, 0), x);
        }
}

// Every check of the launchers, in a plug-in (the handler receives it); the
// call leaves nothing on the device.
struct CheckCase {
    bool cufft;
    const char* operation;
    int nth;
    int lineF, lineD;
    const char* call;  // the call text of a failing CUDA call
};

class FastASACheckTest : public AsaTest, public ::testing::WithParamInterface<CheckCase> {
protected:
    template <typename T>
    void check(int line)
    {
        CheckCase const& c = GetParam();
        CudaInterface::setFailuresToHandler(true);
        std::string condition;
        if (c.cufft) {
            // "cufftExec": the exec call of the precision.
            std::string op = c.operation;
            if (op == "cufftExec") op = std::is_same_v<T, float> ? "cufftExecC2C" : "cufftExecZ2Z";
            qvcufft::injectFault(op.c_str(), c.nth, CUFFT_INTERNAL_ERROR);
            condition = cufftText(unit, line);
        } else {
            qvcuda::injectFault(c.operation, c.nth, cudaErrorLaunchFailure);
            condition = c.call ? std::string("Cuda error when calling ") + c.call + ": " +
                                     cudaGetErrorString(cudaErrorLaunchFailure)
                               : cudaGetErrorString(cudaErrorLaunchFailure);
        }
        Field field0(64, 1.0);
        EXPECT_FAILURE(propagate<T>(Propagation{8, 8, 1e-3, 1e-3, 1e-3, 0.0, 2, 6283.0, 0.0, 0}, field0), condition,
                       line, unit);
        qvcuda::clearFaults();
        qvcufft::clearFaults();
        if (c.cufft && std::string(c.operation) == "cufftDestroy") ++lostPlans;
    }
};

TEST_P(FastASACheckTest, SinglePrecision) { check<float>(GetParam().lineF); }
TEST_P(FastASACheckTest, DoublePrecision) { check<double>(GetParam().lineD); }

INSTANTIATE_TEST_SUITE_P(
    Calls, FastASACheckTest,
    ::testing::Values(CheckCase{true, "cufftPlan2d", 1, 644, 646, nullptr},
                      CheckCase{true, "cufftExec", 2, 723, 725, nullptr},
                      CheckCase{true, "cufftDestroy", 1, 732, 732, nullptr},
                      CheckCase{false, "cudaMalloc", 1, 653, 653, "cudaMalloc((void**)&d_field0, plane_size)"},
                      CheckCase{false, "cudaMemcpy", 1, 654, 654,
                                "cudaMemcpy(d_field0, field0, plane_size, cudaMemcpyHostToDevice)"},
                      CheckCase{false, "cudaMalloc", 2, 657, 657, "cudaMalloc((void**)&d_field3d, sz * plane_size)"},
                      CheckCase{false, "cudaMemset", 1, 658, 658, "cudaMemset(d_field3d, 0, sz * plane_size)"},
                      CheckCase{false, "cudaLaunch", 2, 705, 705, nullptr},
                      CheckCase{false, "cudaMemcpy", 2, 729, 729,
                                "cudaMemcpy(field3d, d_field3d, plane_size*sz, cudaMemcpyDeviceToHost)"}),
    [](auto const& info) { return std::string(info.param.operation) + std::to_string(info.param.nth); });

}  // namespace

namespace {

// 256 planes of 1024 x 1024 double samples are 4 GiB: counted in 64 bits,
// the volume is more than the device holds and is refused, instead of a
// wrapped count allocating nothing.
TEST_F(AsaTest, VolumeBytesAreCountedIn64Bits)
{
    CudaInterface::setFailuresToHandler(true);
    std::vector<std::complex<double>> field0(size_t(1024) * 1024);
    std::complex<double> unused;
    qvtest::Capture capture;
    EXPECT_FAILURE(do_compute_asa_d(&unused, field0.data(), 1024, 1024, 1e-3, 1e-3, 1e-3, 0.0, 256, 6283.0, 0.0, 0),
                   std::string("Cuda error when calling cudaMalloc((void**)&d_field3d, sz * plane_size): ") +
                       cudaGetErrorString(cudaErrorMemoryAllocation),
                   657, unit);
    capture.stop();
    EXPECT_NE(std::string::npos, capture.out().find("allocating 256x16777216 bytes\n"));
}

// A plane whose 16 x 16 tiles the device's grid cannot hold is refused before
// anything is made: no plan is asked for (a failing plan would otherwise be
// reported instead) and no device memory is left.
TEST_F(AsaTest, PlanesBeyondTheDevicesGridAreRefusedBeforeThePlan)
{
    CudaInterface::setFailuresToHandler(true);
    qvcuda::installDevices({qvtest::deviceWithGrid(4, 4, 1)});
    Propagation const s{80, 16, 1e-3, 1e-3, 1e-3, 0.0, 2, 6283.0, 0.0, 0};
    Field field0(size_t(s.nx) * s.ny, 1.0);
    qvcufft::injectFault("cufftPlan2d", 1, CUFFT_ALLOC_FAILED);
    EXPECT_FAILURE(propagate<float>(s, field0), qvlaunch::kGridLimit, 653, unit);
    qvcufft::injectFault("cufftPlan2d", 1, CUFFT_ALLOC_FAILED);
    EXPECT_FAILURE(propagate<double>(s, field0), qvlaunch::kGridLimit, 653, unit);
    EXPECT_EQ(0u, qvcuda::liveAllocations());
    qvcufft::clearFaults();
    // A negative size is no grid: the plan refuses it.
    std::complex<float> unused;
    qvtest::Capture capture;
    EXPECT_FAILURE(do_compute_asa_f(&unused, &unused, -40, 8, 1e-3f, 1e-3f, 1e-3f, 0.0f, 1, 6283.0f, 0.0f, 0),
                   cufftText(unit, 644), 644, unit);
    capture.stop();
}

}  // namespace
