/*
 * Implements the angular spectrum model for float and double. The constructor builds the
 * single-precision plane transform, loads the Brevik preset and fills the wave-number tables from
 * param.k, param.dx and N. The static transfer functions are closed forms evaluated on the host.
 * fourier and multAndBacktransform copy T samples into the base class's float planes, run the
 * cuFFT transform and copy the result back. initHp and compute_asa hand their work to the GPU
 * entry points. Every transform call overwrites the shared base planes spatial and spectral.
 */
#include "asa/AngularSpectrumApproach.h"

#include <cmath>
#include <iostream>

#include "asa/AngularSpectrumApproachKernel.h"
#include "asa/FastASA.h"
#include "core/ErrorHandler.h"
#include "core/cudahelper.h"

namespace {

const char* const unit = "src/asa/AngularSpectrumApproach";
const double twoPi = 6.283185307179586;

// The transforms are const towards the model's results but use the scratch
// planes of the transform object.
template <typename M>
M& scratch(M const& model)
{
    // Casting away const lets the const transforms write into the base planes spatial and
    // spectral; a caller sees results only through the out arguments.
    return const_cast<M&>(model);
}

}  // namespace

template <typename T>
void AngularSpectrumApproach<T>::Param::initTest()
{
    nx = ny = 128;
    f = 1.5e6;
    c = 1500.0;
    factor1 = factor2 = 1.0;
    lambda = 1500.0 / f;
    // k = 2 pi f / c = 2 pi 1.5e6 / 1500, and dx = 0.1/127, so the 128 samples span 128 x 0.1/127.
    k = 6283.185307179586;
    dx = 0.0007874015748031497;
}

template <typename T>
void AngularSpectrumApproach<T>::Param::initBrevik()
{
    initTest();
    nx = ny = 256;
    dx = 0.0003921568627450981;
}

template <typename T>
AngularSpectrumApproach<T>::AngularSpectrumApproach(int N)
    : FFT2DCuda<std::vector<std::complex<float>>>(N), propagating(size_t(size)), band(size_t(size)),
      minusIKz(size_t(size)), kz(size_t(size)), invKappa(size_t(size)), kappa(size_t(size)), kr2(size_t(size)),
      grid(N, N, N)
{
    // The tables are filled after the preset and the ny change because initWavenumbers reads
    // param.k and param.dx. Their size N comes from grid, not from param.nx.
    param.initBrevik();
    param.ny = N;
    initWavenumbers();
    CudaInterface::dumpDevices();
    CudaInterface::init();
}

template <typename T>
void AngularSpectrumApproach<T>::initWavenumbers()
{
    unsigned const N = unsigned(grid.dimx());
    double const k2 = param.k * param.k;
    // For float the extent dx N is formed in single precision.
    T const dk = T(twoPi / double(T(param.dx) * T(N)));
    // kk[i] = dk (i + 1 - N/2). With the test preset, dk = 2 pi / (128 x 0.1/127) ≈ 62.3. Index 63
    // gives 0, index 0 gives -63 dk ≈ -3930, and index 127 gives 64 dk ≈ 3990.
    std::vector<T> kk(N);
    for (unsigned i = 0; i < N; ++i) kk[i] = dk * T(int(i) + 1 - int(N / 2));
    for (unsigned j = 0; j < N; ++j)
        for (unsigned i = 0; i < N; ++i) kr2[size_t(j) * N + i] = kk[i] * kk[i] + kk[j] * kk[j];
    for (size_t n = 0; n < kr2.size(); ++n) {
        // With the test preset the largest kr2, 2 x 3990^2 ≈ 3.2e7, stays below k^2 ≈ 3.9e7, so
        // every entry propagates. band keeps a disc of |kr| below about 447, roughly seven steps
        // of dk around zero.
        propagating[n] = k2 >= double(kr2[n]) ? std::complex<T>(1, 0) : std::complex<T>(0, 0);
        band[n] = kr2[n] < T(200000.0) ? std::complex<T>(1, 0) : std::complex<T>(0, 0);
        // Both square roots are taken for every entry. z carries meaning where the entry
        // propagates, and kap where it does not.
        T const z = T(std::sqrt(k2 - double(kr2[n])));
        minusIKz[n] = std::complex<T>(0, -1) * z;
        kz[n] = std::complex<T>(z, 0);
        T const kap = T(std::sqrt(double(kr2[n]) - k2));
        kappa[n] = std::complex<T>(kap, 0);
        invKappa[n] = std::complex<T>(1, 0) / kappa[n];
    }
}

template <typename T>
std::complex<T> AngularSpectrumApproach<T>::Hp(double kx, double ky, double dz, double k)
{
    double const k2 = k * k, kr2 = kx * kx + ky * ky;
    // A propagating component only turns in phase, by -dz kz. An evanescent one shrinks by a real
    // factor: kappa = 1000 and dz = 0.001 give e^-1 ≈ 0.37.
    if (k2 >= kr2) {
        double const phi = -dz * std::sqrt(k2 - kx * kx - ky * ky);
        return std::polar(T(1), T(phi));
    }
    return std::complex<T>(std::exp(T(-dz * std::sqrt(kr2 - k2))), 0);
}

template <typename T>
std::complex<T> AngularSpectrumApproach<T>::Hu(double kx, double ky, double dz, double k)
{
    // For float the squares are narrowed, the sum and difference formed in float.
    T const k2 = T(k * k);
    T const kr2 = T(kx * kx) + T(ky * ky);
    T const d = kr2 - k2;
    // Near kr2 = k^2 both kz and kappa vanish and the division would blow up, so those components
    // are set to 0. The test is absolute, on values of order k^2.
    if (std::abs(d) < T(1e-9)) return std::complex<T>(0, 0);
    if (k2 >= kr2) {
        T const z = std::sqrt(k2 - kr2);
        std::complex<T> const e = std::polar(T(1), T(-z * T(dz)));
        // Dividing by (0, z) is the division by i kz, giving -i e / z.
        return e / std::complex<T>(0, z);
    }
    T const kap = std::sqrt(kr2 - k2);
    return std::complex<T>(std::exp(-kap * T(dz)) / kap, 0);
}

template <typename T>
std::complex<T> AngularSpectrumApproach<T>::hu(double x, double y, double z, double k)
{
    double const r = std::sqrt(x * x + y * y + z * z);
    std::complex<T> const e = std::polar(T(1), T(-k * r));
    // The phase -k r is formed in double and only then narrowed to T.
    return e / std::complex<T>(T(twoPi * r), 0);
}

template <typename T>
void AngularSpectrumApproach<T>::fourier(ComplexArrayT& out, ComplexArrayT const& in, bool forward, bool enable) const
{
    if (!enable) return;
    auto& self = scratch(*this);
    // The plane size is fixed by the constructor's N. in must match it exactly; out may be longer,
    // and its tail keeps its old values.
    QV_CHECK(in.size() == spatial.size(), 153, unit);
    QV_CHECK(out.size() >= spatial.size(), 154, unit);
    auto& from = forward ? self.spatial : self.spectral;
    auto const& to = forward ? spectral : spatial;
    // Samples are narrowed to complex<float> because the transform planes are single precision for
    // both T, so double input loses precision here.
    for (size_t i = 0; i < in.size(); ++i) from[i] = std::complex<float>(in[i]);
    if (forward)
        self.forward();
    else
        self.backward();
    for (size_t i = 0; i < to.size(); ++i) out[i] = std::complex<T>(to[i]);
}

template <typename T>
void AngularSpectrumApproach<T>::multAndBacktransform(ComplexArrayT& out, ComplexArrayT const& a,
                                                      ComplexArrayT const& b) const
{
    multAndBacktransformCuda(out, a, b);
}

template <typename T>
void AngularSpectrumApproach<T>::multAndBacktransformCuda(ComplexArrayT& out, ComplexArrayT const& a,
                                                          ComplexArrayT const& b) const
{
    auto& self = scratch(*this);
    // The product is written straight into the spectral plane. a and b must therefore hold exactly
    // N x N samples, which a_mult checks against spectral's size, in the order the inverse
    // transform expects.
    a_mult(self.spectral, a, b);
    QV_CHECK(out.size() >= spatial.size(), 170, unit);
    self.backward();
    for (size_t i = 0; i < spatial.size(); ++i) out[i] = std::complex<T>(spatial[i]);
}

template <typename T>
void AngularSpectrumApproach<T>::initHp(ComplexArrayT& H, Grid3DR<double> const& g, double z, bool shifted) const
{
    int const dimx = int(g.dimx()), dimy = int(g.dimy());
    // The kernel fills a local buffer of dimx x dimy float pairs, converted pairwise into
    // complex<T>; entries of H past that count keep their values. param.dx serves as both dx and
    // dy.
    QV_CHECK(H.size() >= g.dimx() * g.dimy(), 183, unit);
    std::vector<float> array(2 * g.dimx() * g.dimy());
    do_initHp(array.data(), dimx, dimy, param.dx, param.dx, z, param.k, shifted);
    for (size_t i = 0; i < array.size() / 2; ++i) H[i] = std::complex<T>(array[2 * i], array[2 * i + 1]);
}

namespace {

// The launcher of each precision, with the arguments in its order.
void launchAsa(std::complex<float>* field3d, std::complex<float>* field0, int nx, int ny, int sz, double dx, double dy,
               double dz, double z0, double k, double alpha, int mode)
{
    // Overload resolution on the pointer type picks this float launcher or the double one. This
    // one narrows every length, k and alpha before the call, and the printed tag tells which
    // launcher ran.
    std::cout << "ASA_FLOAT" << std::endl;
    do_compute_asa_f(field3d, field0, nx, ny, float(dx), float(dy), float(dz), float(z0), sz, float(k), float(alpha),
                     mode);
}

void launchAsa(std::complex<double>* field3d, std::complex<double>* field0, int nx, int ny, int sz, double dx,
               double dy, double dz, double z0, double k, double alpha, int mode)
{
    std::cout << "ASA_DOUBLE" << std::endl;
    do_compute_asa_d(field3d, field0, nx, ny, dx, dy, dz, z0, sz, k, alpha, mode);
}

}  // namespace

template <typename T>
void AngularSpectrumApproach<T>::compute_asa(std::complex<T>* field3d, std::complex<T>* field0, int nx, int ny, int sz,
                                             double dx, double dy, double dz, double z0, double k, double alpha,
                                             int mode)
{
    launchAsa(field3d, field0, nx, ny, sz, dx, dy, dz, z0, k, alpha, mode);
}

// Both precisions are compiled here, matching the extern template declarations in the header, so
// other units link against these instances.
template class AngularSpectrumApproach<float>;
template class AngularSpectrumApproach<double>;
