// The angular spectrum model: presets and tables, the closed-form transfer
// functions, the plane transforms and their size checks, and a physical
// propagation against an independently computed field.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include "AsaTestSupport.h"
#include "FastNearfield/CircularPiston.h"
#include "FastNearfield/PistonReference.h"
#include "asa/AngularSpectrumApproach.h"
#include "asa/AngularSpectrumApproachKernel.h"
#include "support/Capture.h"

namespace {

using ModelF = AngularSpectrumApproach<float>;
using ModelD = AngularSpectrumApproach<double>;
const char* const unit = "src/asa/AngularSpectrumApproach";
const double k0 = 6283.185307179586;

class ModelTest : public AsaTest {};

TEST_F(ModelTest, ConstructionPresetsAndTables)
{
    qvtest::Capture capture;
    ModelD m(64);
    capture.stop();
    EXPECT_EQ("Device: 0 Processors 30 clockrate 1296000\nTotal: 1 devices.\n", capture.out());
    EXPECT_EQ(64, m.param.ny);
    EXPECT_EQ(256, m.param.nx);
    EXPECT_EQ(k0, m.param.k);
    EXPECT_EQ(0.0003921568627450981, m.param.dx);
    EXPECT_EQ(0.001, m.param.lambda);
    // The zero wave number at index 31; entries use index(i) = i - 31.
    double const dk = 2 * M_PI / (m.param.dx * 64);
    for (auto [i, j] : std::vector<std::pair<int, int>>{{31, 31}, {32, 31}, {0, 63}, {63, 0}, {40, 10}}) {
        size_t const n = size_t(j * 64 + i);
        double const kr2 = dk * dk * ((i - 31) * (i - 31) + (j - 31) * (j - 31));
        EXPECT_NEAR(kr2, m.kr2[n], 1e-12 * std::max(kr2, 1.0));
        EXPECT_EQ(k0 * k0 >= kr2 ? 1.0 : 0.0, m.propagating[n].real());
        EXPECT_EQ(kr2 < 200000.0 ? 1.0 : 0.0, m.band[n].real());
        if (kr2 <= k0 * k0) {
            EXPECT_NEAR(std::sqrt(k0 * k0 - kr2), m.kz[n].real(), 1e-6);
            EXPECT_NEAR(-std::sqrt(k0 * k0 - kr2), m.minusIKz[n].imag(), 1e-6);
            EXPECT_TRUE(std::isnan(m.kappa[n].real()));
        } else {
            EXPECT_NEAR(std::sqrt(kr2 - k0 * k0), m.kappa[n].real(), 1e-6);
            EXPECT_NEAR(1 / std::sqrt(kr2 - k0 * k0), m.invKappa[n].real(), 1e-12);
            EXPECT_TRUE(std::isnan(m.kz[n].real()));
        }
    }
    // A new spacing reaches the tables only through initWavenumbers.
    m.param.dx *= 2;
    EXPECT_NEAR(dk * dk, m.kr2[31 * 64 + 32], 1e-9 * dk * dk);
    m.initWavenumbers();
    EXPECT_NEAR(dk * dk / 4, m.kr2[31 * 64 + 32], 1e-9 * dk * dk);
}

TEST_F(ModelTest, PresetsHoldTheirValues)
{
    ModelF::Param p;
    p.initTest();
    EXPECT_EQ(128, p.nx);
    EXPECT_EQ(128, p.ny);
    EXPECT_EQ(1.5e6, p.f);
    EXPECT_EQ(1500.0, p.c);
    EXPECT_EQ(1.0, p.factor1);
    EXPECT_EQ(1.0, p.factor2);
    EXPECT_EQ(1500.0 / 1.5e6, p.lambda);
    EXPECT_EQ(k0, p.k);
    EXPECT_EQ(0.0007874015748031497, p.dx);
    p.initBrevik();
    EXPECT_EQ(256, p.nx);
    EXPECT_EQ(0.0003921568627450981, p.dx);
}

// The closed forms at chosen wave-vectors: the circle kr2 = k^2, normal
// incidence, evanescent, and the guard of Hu.
TEST_F(ModelTest, TransferFunctionsAtKnownPoints)
{
    std::complex<double> const i(0, 1);
    double const dz = 2.5e-3, k = k0;
    struct Row {
        std::complex<double> got, expected;
    };
    double const kx = 3000, ky = 4000, kz = std::sqrt(k * k - 25e6), kappa = std::sqrt(64e6 - k * k);
    for (Row const& r : {
             Row{ModelD::Hp(k, 0, dz, k), 1.0},
             Row{ModelD::Hp(0, 0, dz, k), std::exp(-i * k * dz)},
             Row{ModelD::Hp(kx, ky, dz, k), std::exp(-i * kz * dz)},
             Row{ModelD::Hp(8000, 0, dz, k), std::exp(-kappa * dz)},
             Row{ModelD::Hu(0, 0, 0, k), -i / k},
             Row{ModelD::Hu(kx, ky, dz, k), std::exp(-i * kz * dz) / (i * kz)},
             Row{ModelD::Hu(0, 8000, dz, k), std::exp(-kappa * dz) / kappa},
             Row{ModelD::Hu(k, 0, dz, k), 0.0},
             Row{ModelD::hu(3e-3, 4e-3, 0, k), std::exp(-i * k * 5e-3) / (2 * M_PI * 5e-3)},
             Row{std::complex<double>(ModelF::Hp(kx, ky, dz, k)), std::exp(-i * kz * dz)},
             Row{std::complex<double>(ModelF::Hu(0, 0, 0, k)), -i / k},
         })
        EXPECT_LT(std::abs(r.got - r.expected), 2e-6 * std::abs(r.expected) + 1e-12) << r.got << " vs " << r.expected;
    EXPECT_LT(ModelD::Hp(8000, 0, dz, k).real(), 1.0);
    std::complex<double> const at0 = ModelD::hu(0, 0, 0, k);
    EXPECT_FALSE(std::isfinite(at0.real()) && std::isfinite(at0.imag()));
}

TEST_F(ModelTest, FourierRoundTripAndDisabled)
{
    int const N = 8;
    ModelD m(N);
    ModelD::ComplexArrayT in(size_t(N * N)), spectrum(size_t(N * N), {5, 5}), back(size_t(N * N));
    for (size_t j = 0; j < in.size(); ++j) in[j] = {std::cos(0.3 * j), std::sin(0.11 * j * j)};
    m.fourier(spectrum, in, true, false);
    EXPECT_EQ(ModelD::ComplexArrayT(size_t(N * N), {5, 5}), spectrum);
    m.fourier(spectrum, in, true, true);
    std::complex<double> sum;
    for (auto const& v : in) sum += v;
    EXPECT_LT(std::abs(sum - spectrum[0]), 1e-5);
    m.fourier(back, spectrum, false, true);
    for (size_t j = 0; j < in.size(); ++j) EXPECT_LT(std::abs(back[j] - double(N * N) * in[j]), 1e-4);
}

TEST_F(ModelTest, InitFieldAndZeroProduct)
{
    ModelF::ComplexArrayT field(20000, {3, 3});
    initField<float>(field);
    EXPECT_EQ(ModelF::ComplexArrayT(16384, {1, 0}), field);

    ModelF m(8);
    ModelF::ComplexArrayT zero(64), out(64, {9, 9});
    m.multAndBacktransform(out, zero, zero);
    EXPECT_EQ(zero, out);
}

// The product then inverse transform equals the DFT sum of the product.
TEST_F(ModelTest, MultAndBacktransformIsTheInverseOfTheProduct)
{
    int const N = 4;
    ModelF m(N);
    ModelF::ComplexArrayT a(16), b(16), out(16);
    for (int j = 0; j < 16; ++j) {
        a[size_t(j)] = {float(j % 3), float(j % 5) - 2.0f};
        b[size_t(j)] = {1.0f, float(j) / 8};
    }
    m.multAndBacktransform(out, a, b);
    for (int x = 0; x < N; ++x)
        for (int y = 0; y < N; ++y) {
            std::complex<double> sum;
            for (int u = 0; u < N; ++u)
                for (int v = 0; v < N; ++v)
                    sum += std::complex<double>(a[size_t(u * N + v)] * b[size_t(u * N + v)]) *
                           std::polar(1.0, 2 * M_PI * (u * x + v * y) / N);
            EXPECT_LT(std::abs(sum - std::complex<double>(out[size_t(x * N + y)])), 1e-4);
        }
}

TEST_F(ModelTest, InitHpIsTheTransferPlaneOfTheModelsSpacing)
{
    ModelF m(16);
    m.param.dx = 0.4e-3;
    Grid3DR<double> plane(16, 16, 1);
    ModelF::ComplexArrayT H(256);
    m.initHp(H, plane, 0.01, true);
    std::vector<float> direct(512);
    do_initHp(direct.data(), 16, 16, 0.4e-3, 0.4e-3, 0.01, k0, true);
    for (size_t j = 0; j < 256; ++j) EXPECT_EQ(std::complex<float>(direct[2 * j], direct[2 * j + 1]), H[j]);
}

// Every size the operations rely on is checked where they run.
TEST_F(ModelTest, SizeMismatchesAreRefused)
{
    ModelF m(4);
    ModelF::ComplexArrayT plane(16), small(15), large(17);
    Grid3DR<double> grid(4, 4, 1);
    EXPECT_FAILURE(m.fourier(plane, large, true, true), "in.size() == spatial.size()", 153, unit);
    EXPECT_FAILURE(m.fourier(plane, small, false, true), "in.size() == spatial.size()", 153, unit);
    EXPECT_FAILURE(m.fourier(small, plane, true, true), "out.size() >= spatial.size()", 154, unit);
    m.fourier(small, large, true, false);  // disabled: nothing is looked at
    EXPECT_FAILURE(m.multAndBacktransform(plane, plane, small), "a.size() == b.size()", 77, unit);
    EXPECT_FAILURE(m.multAndBacktransform(plane, large, large), "r.size() == a.size()", 78, unit);
    EXPECT_FAILURE(m.multAndBacktransform(small, plane, plane), "out.size() >= spatial.size()", 170, unit);
    EXPECT_FAILURE(m.initHp(small, grid, 0.0, false), "H.size() >= g.dimx() * g.dimy()", 183, unit);
}

// ---- physics --------------------------------------------------------------

// The Rayleigh integral of a baffled circular piston of radius a (unit normal
// velocity amplitude dropped) at distance r from its axis and z from its
// face, summed over the disc directly with a Gauss-Legendre rule of n radii.
struct DiscReference {
    double a, k;
    std::vector<double> psi, w;

    DiscReference(double radius, double wavenumber, int n) : a(radius), k(wavenumber)
    {
        pistonref::Rule const rule = pistonref::gaussLegendre(n);
        for (size_t j = 0; j < rule.x.size(); ++j) {
            psi.push_back((rule.x[j] + 1) * M_PI / 2);
            w.push_back(rule.w[j] * M_PI / 2);
        }
    }

    // The Rayleigh integral (i k / 2 pi) int e^(-i k R) / R dA summed over
    // the disc directly: nr Gauss-Legendre radii (of this rule's nodes mapped
    // to [0, a]) times nt equal angles.
    std::complex<double> rayleigh(double r, double z, int nt) const
    {
        std::complex<double> const i(0, 1);
        std::complex<double> sum;
        for (size_t j = 0; j < psi.size(); ++j) {
            double const rho = psi[j] / M_PI * a, wr = w[j] / M_PI * a;
            for (int t = 0; t < nt; ++t) {
                double const th = 2 * M_PI * t / nt;
                double const R =
                    std::sqrt(std::pow(r - rho * std::cos(th), 2) + std::pow(rho * std::sin(th), 2) + z * z);
                sum += wr * rho * (2 * M_PI / nt) * std::exp(-i * k * R) / R;
            }
        }
        return i * k / (2 * M_PI) * sum;
    }
};

// The circular piston's field (the CPU H4 of the field library) on the whole
// plane at z1, propagated by dz with the pressure transfer function, matches
// the field computed directly at z1 + dz in a central window. Wave length
// 1 mm, piston radius 4 mm, 128 x 128 samples of 0.5 mm.
TEST_F(ModelTest, PistonFieldPropagatesToTheDirectField)
{
    double const lambda = 1e-3, k = 2 * M_PI / lambda, a = 4e-3, dx = 0.5e-3, z1 = 5e-3, dz = 5e-3;
    int const N = 128;
    ::CircularPiston<double> const piston(a, k);
    // H4 is (1 / jk) times the Rayleigh integral (checked at a few points).
    DiscReference const fine(a, k, 160);
    std::complex<double> const jk(0, k);
    for (auto [r, z] : std::vector<std::pair<double, double>>{{0, 5e-3}, {2e-3, 5e-3}, {6e-3, 3e-3}})
        EXPECT_LT(std::abs(piston.H4(r, z) - fine.rayleigh(r, z, 400) / jk), 1e-3 * std::abs(piston.H4(r, z)))
            << r << " " << z;

    auto position = [&](int j) { return (j - N / 2) * dx; };
    ModelF m(N);
    ModelF::ComplexArrayT plane(size_t(N * N)), spectrum(size_t(N * N)), volume(size_t(N * N));
    for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x)
            plane[size_t(y * N + x)] = std::complex<float>(piston.H4(std::hypot(position(x), position(y)), z1));
    m.fourier(spectrum, plane, true, true);
    qvtest::Capture capture;
    m.compute_asa(volume.data(), spectrum.data(), N, N, 1, dx, dx, dz, dz, k, 0.0, 0);
    capture.stop();
    EXPECT_EQ("ASA_FLOAT\n", capture.out().substr(0, 10));

    double worst = 0, largest = 0;
    for (int y = N / 2 - 12; y <= N / 2 + 12; ++y)
        for (int x = N / 2 - 12; x <= N / 2 + 12; ++x) {
            std::complex<double> const direct = piston.H4(std::hypot(position(x), position(y)), z1 + dz);
            std::complex<double> const propagated = std::complex<double>(volume[size_t(y * N + x)]) / double(N * N);
            worst = std::max(worst, std::abs(propagated - direct));
            largest = std::max(largest, std::abs(direct));
        }
    EXPECT_LT(worst / largest, 0.03);
}

}  // namespace
