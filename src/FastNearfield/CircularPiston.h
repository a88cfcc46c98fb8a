#ifndef QV_FASTNEARFIELD_CIRCULARPISTON_H
#define QV_FASTNEARFIELD_CIRCULARPISTON_H

#include <cmath>
#include <complex>

#include "FastNearfield/GaussLegendre.h"
#include "FastNearfield/HostVectorMath.h"
#include "FastNearfield/Transducer.h"
#include "core/CudaStorage.h"
#include "core/Grid3DR.h"

// Flat circular piston of radius a in the plane z = 0 of its own frame,
// centred on the origin with its axis along z, radiating at wave number k
// (T = float or double). The fast nearfield method gives the normalised
// pressure at a point at distance r from the axis and axial distance z as one
// integral over the rim angle psi in [0, pi]; H4 is the form the system
// evaluates, I2, H2 and H3 reach the same field by other routes.
//
// With D(psi) = r^2 + a^2 - 2 a r cos(psi), the squared distance in the piston
// plane between the foot of the point and the rim point at psi:
//   H4(r, z) = (a / (j k pi)) int_0^pi (r cos psi - a) / D (e^(-jk sqrt(D + z^2)) - e^(-jkz)) dpsi.
//
// The CPU forms integrate with the object's own Gauss-Legendre rule (100
// points until a CPU setter replaces it). Whole regular grids go to the GPU
// kernels, which read the rule of the current CUDA context (prefix
// "CircularPiston"), set through the GPU setters.
template <typename T>
class CircularPiston : public Piston {
public:
    // e^(-jk sqrt(D + z^2)) (r cos psi - a) / D, in T.
    struct InnerI2 {
        typedef std::complex<T> return_type;
        InnerI2(T r, T a, T z, T k) : r(r), a(a), z(z), k(k) {}
        std::complex<T> operator()(T psi) const;
        T r, a, z, k;
    };

    // ((a - r e^(-j psi)) / D) (e^(-jkz) - e^(-jk sqrt(D + z^2))), in T, widened.
    struct InnerI3 {
        typedef std::complex<double> return_type;
        InnerI3(T r, T a, T z, T k) : r(r), a(a), z(z), k(k) {}
        std::complex<double> operator()(T psi) const;
        T r, a, z, k;
    };

    // ((r cos psi - a) / D) (e^(-jk sqrt(D + z^2)) + exp1) with exp1 = -e^(-jkz),
    // in T, widened; 0 where sqrt(D + z^2) rounds to |z|, the integrand's limit
    // as D goes to 0. The constructor keeps what does not depend on psi, so
    // one call costs a cosine, a square root, an exponential and a division.
    struct InnerI4 {
        typedef std::complex<double> return_type;
        InnerI4(T r, T a, T z, T k)
            : r(r), a(a), z(z), k(k), rsqr(r * r), asqr(a * a), zsqr(z * z), ar2(r * (a + a)),
              exp1(-std::exp(std::complex<T>(T(0), -(k * z))))
        {
        }
        std::complex<double> operator()(T psi) const
        {
            T const c = std::cos(psi);
            T const D = (asqr + rsqr) - ar2 * c;
            T const Rp = std::sqrt(D + zsqr);
            // Where Rp does not exceed |z| (D = 0 on the rim or on the axis of a
            // disc of radius 0) the integrand is at its limit 0.
            if (Rp <= std::sqrt(zsqr)) return std::complex<double>(0.0, 0.0);
            std::complex<T> const e = std::exp(std::complex<T>(T(0), -(k * Rp)));
            return std::complex<double>(((r * c - a) / D) * (e + exp1));
        }
        // The integrand at n angles at once (the same values up to rounding):
        // e + exp1 is e - e^(-jkz), and (ar2 c) 1 is ar2 c.
        void values(const T* psi, int n, T* re, T* im) const
        {
            qvhostmath::discIntegrand(psi, n, r, a, ar2, T(1), zsqr, k, -exp1.real(), -exp1.imag(), re, im);
        }
        T r, a, z, k, rsqr, asqr, zsqr, ar2;
        std::complex<T> exp1;
    };

    CircularPiston(T a, T k) : a(a), k(k), gl(100), integrator(gl) {}
    ~CircularPiston() override {}
    // The integrator refers to the object's own rule.
    CircularPiston(CircularPiston const&) = delete;
    CircularPiston& operator=(CircularPiston const&) = delete;

    // The field at distance r >= 0 from the axis and axial distance z.
    std::complex<double> I2(T r, T z) const;
    // (a / (j k pi)) I2 + (1/(jk)) e^(-jkz) c with c = 1 inside the rim, 1/2 on
    // it and 0 outside (also for a NaN distance).
    std::complex<double> H2(T r, T z) const;
    std::complex<double> H3(T r, T z) const;
    std::complex<double> H4(T r, T z) const;

    // CPU rule: the Gauss-Legendre rule of `order` points (kept when the order
    // is unchanged), or `order` interleaved (abscissa, weight) pairs on [-1, 1].
    // The order must be at least 1.
    void setNbAbscissasCpu(int order) { gl.setOrder(order); }
    void setAbscissasCpu(int order, double* data) { gl.setData(order, data); }
    // GPU rule of the current CUDA context (order 1 to 512): the computed rule
    // in both precisions, or the first (order + 1)/2 pairs of a symmetric rule
    // in ascending order in single or double precision.
    void setNbAbscissasCuda(int order);
    void setAbscissasCudaSym(int order, double* data);
    void setAbscissasCudaSym_d(int order, double* data);

    // The field of a regular grid on the GPU, n = dimx dimy dimz values in grid
    // index order: interleaved (real, imaginary) pairs or two arrays of real
    // and imaginary parts. The float object computes in single precision
    // throughout; the double object prints "type 1" to "type 4" and computes
    // float outputs in single and double outputs in double precision.
    void computeCuda(float* data, Grid3DR<double> const& grid) const;
    void computeCuda(float* re, float* im, Grid3DR<double> const& grid) const;
    void computeCuda(double* data, Grid3DR<double> const& grid) const;
    void computeCuda(double* re, double* im, Grid3DR<double> const& grid) const;

    // The single-precision interleaved GPU field (computeCuda).
    void compute(float* data, Grid3DR<double> const& grid) const override;
    // Single-precision storage of 2 n values with a device buffer: the field
    // is computed into the device buffer and stays there.
    void compute(CudaStorage* data, Grid3DR<double> const& grid) const override;

    T a;
    T k;
    GaussLegendre<T> gl;
    Integ<T> integrator;
};

// Prints "TEST".
void test();

#endif
