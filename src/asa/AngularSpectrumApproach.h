#ifndef QV_ASA_ANGULARSPECTRUMAPPROACH_H
#define QV_ASA_ANGULARSPECTRUMAPPROACH_H

// The angular spectrum model of an N x N plane: the wave-number tables, the
// closed-form transfer functions Hp, Hu and hu, plane transforms (single
// precision for both T), one restricted transfer-function plane computed on
// the GPU, and the entry to the plane-by-plane propagation of a volume.
//
// In the tables and in initHp the zero wave number sits at index N/2 - 1
// (indexes 1 - N/2 .. N/2); the propagation (compute_asa) uses cuFFT order.

#include <complex>
#include <vector>

#include "asa/FFT.h"
#include "core/ErrorHandler.h"
#include "core/Grid3DR.h"

template <typename T>
class AngularSpectrumApproach : public FFT2DCuda<std::vector<std::complex<float>>> {
public:
    typedef std::vector<std::complex<T>> ComplexArrayT;

    // The parameter block; only k and dx enter any computation.
    struct Param {
        int nx, ny;
        double f, c;
        double factor1, factor2;
        double lambda;
        double k;
        double dx;
        void initTest();    // 128 x 128 samples of 0.1/127
        void initBrevik();  // 256 x 256 samples of 0.1/255
    };

    // Builds the plane transform, the tables for the Brevik preset with
    // param.ny = N, and starts the CUDA context (listing the devices).
    explicit AngularSpectrumApproach(int N);

    // Recomputes kr2 and the six tables from param.k, param.dx and N.
    void initWavenumbers();

    // Pressure transfer function: e^(-i kz dz), evanescent e^(-kappa dz).
    static std::complex<T> Hp(double kx, double ky, double dz, double k);
    // Velocity-to-pressure transfer function: e^(-i kz dz) / (i kz),
    // evanescent e^(-kappa dz) / kappa; 0 where |kx^2 + ky^2 - k^2| < 1e-9.
    static std::complex<T> Hu(double kx, double ky, double dz, double k);
    // Spatial impulse response e^(-i k r) / (2 pi r).
    static std::complex<T> hu(double x, double y, double z, double k);

    // out = unnormalised 2-D transform of in (forward or inverse); nothing
    // when enable is false. in holds N x N samples, out at least as many.
    void fourier(ComplexArrayT& out, ComplexArrayT const& in, bool forward, bool enable) const;
    // out = unnormalised inverse transform of the element-wise product a b.
    void multAndBacktransform(ComplexArrayT& out, ComplexArrayT const& a, ComplexArrayT const& b) const;
    void multAndBacktransformCuda(ComplexArrayT& out, ComplexArrayT const& a, ComplexArrayT const& b) const;
    // The restricted transfer-function plane -i e^(+i kz z) / kz of the size of
    // grid's first two dimensions, with param.k and param.dx, computed on the GPU.
    void initHp(ComplexArrayT& H, Grid3DR<double> const& grid, double z, bool shifted) const;

    // Propagates the spectrum field0 (nx x ny, cuFFT order) to sz planes at
    // z0 + i dz into field3d with the transfer function of mode (0 = P,
    // 1 = Pa, 2 = V, 3 = Va) and attenuation alpha.
    void compute_asa(std::complex<T>* field3d, std::complex<T>* field0, int nx, int ny, int sz, double dx, double dy,
                     double dz, double z0, double k, double alpha, int mode);

    ComplexArrayT propagating;  // (1, 0) where k^2 >= kr2
    ComplexArrayT band;         // (1, 0) where kr2 < 200000
    ComplexArrayT minusIKz;     // (0, -kz)
    ComplexArrayT kz;           // (kz, 0)
    ComplexArrayT invKappa;     // (1/kappa, 0)
    ComplexArrayT kappa;        // (kappa, 0)
    std::vector<T> kr2;         // kx^2 + ky^2
    Param param;
    Grid3DR<double> grid;  // N x N x N; its first dimension is N
};

// r[i] = a[i] b[i]; the three sizes must agree.
template <typename R, typename A, typename B>
void a_mult(R& r, A const& a, B const& b)
{
    QV_CHECK(a.size() == b.size(), 77, "src/asa/AngularSpectrumApproach");
    QV_CHECK(r.size() == a.size(), 78, "src/asa/AngularSpectrumApproach");
    for (size_t i = 0; i < a.size(); ++i) r[i] = a[i] * b[i];
}

// The fixed 128 x 128 test plane: every sample (1, 0).
template <typename T>
void initField(typename AngularSpectrumApproach<T>::ComplexArrayT& field)
{
    field.resize(16384);
    for (int j = 0; j < 128; ++j)
        for (int i = 0; i < 128; ++i)
            field[size_t(128 * j + i)] = double((i - 62) * (i - 62) + (j - 62) * (j - 62)) < 40000.0
                                             ? std::complex<T>(1, 0)
                                             : std::complex<T>(0, 0);
}

extern template class AngularSpectrumApproach<float>;
extern template class AngularSpectrumApproach<double>;

#endif
