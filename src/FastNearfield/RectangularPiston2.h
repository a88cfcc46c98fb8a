#ifndef QV_FASTNEARFIELD_RECTANGULARPISTON2_H
#define QV_FASTNEARFIELD_RECTANGULARPISTON2_H

#include <cmath>
#include <complex>

#include "FastNearfield/GaussLegendre.h"
#include "FastNearfield/HostVectorMath.h"
#include "FastNearfield/Transducer.h"
#include "FastNearfield/config.h"
#include "core/CudaStorage.h"
#include "core/Grid3DR.h"

// Flat rectangular piston of side s along x and side l along y, centred at the
// origin in the plane z = 0, radiating into z > 0 with wave number k. The
// normalised pressure at each grid point comes from the fast nearfield method
// (four edge integrals by Gauss-Legendre quadrature), computed on the CPU in
// single or double precision or on the GPU, chosen by setUseCuda and by the
// type of the output buffer.
class RectangularPistonCuda2 : public Piston {
public:
    // Integrand of one edge integral: (exp(-jkR) - exp(-jkz)) / (sigma^2 + e^2)
    // with R = sqrt(z^2 + sigma^2 + e^2) and e the edge offset set by set().
    template <typename T>
    struct FirstIntegral {
        typedef std::complex<T> return_type;
        FirstIntegral(T k, T z) : ssqr(T(0)), k(k), z(z), e2(std::exp(std::complex<T>(T(0), -(k * z)))) {}
        FirstIntegral& set(T s)
        {
            ssqr = s * s;
            return *this;
        }
        std::complex<T> operator()(T sigma) const
        {
            T const sigmasqr = sigma * sigma;
            T const sigmasqrssqr = sigmasqr + ssqr;
            T const r = std::sqrt(z * z + sigmasqrssqr);
            // At a zero distance (a rule node at the end of an interval at 0),
            // and wherever r rounds to |z| so that the difference below would
            // be rounding alone, the limit -j k e2 / (2 z).
            T const rz = std::sqrt(z * z);
            if (r <= rz) return std::complex<T>(T(0), -(k / (T(2) * rz))) * e2;
            // exp(-j r k) as its cosine and sine: the complex exponential
            // of a purely imaginary argument, without its general case.
            T const arg = -(r * k);
            std::complex<T> const e1(std::cos(arg), std::sin(arg));
            return (e1 - e2) / sigmasqrssqr;
        }

        // The integrand at n nodes at once (the same values up to rounding).
        void values(const T* sigma, int n, T* re, T* im) const
        {
            qvhostmath::integrand(sigma, n, ssqr, k, z * z, e2.real(), e2.imag(), re, im);
        }

        T ssqr;
        T const k;
        T const z;
        std::complex<T> e2;
    };

    RectangularPistonCuda2(double l, double s, double k);
    ~RectangularPistonCuda2() override;
    // The integrators refer to the object's own rules: a copy would integrate
    // with the rules of the original.
    RectangularPistonCuda2(RectangularPistonCuda2 const&) = delete;
    RectangularPistonCuda2& operator=(RectangularPistonCuda2 const&) = delete;

    void setUseCuda(bool use) { useCuda = use; }

    // CPU rules (both precisions): the computed rule of an order, or a rule
    // given as interleaved (node, weight) pairs.
    void setNbAbscissasCpu(int order);
    void setAbscissasCpu(int order, double* data);
    // GPU rules, uploaded into the current CUDA context: the computed rule of an
    // order in both precisions, or the first (order+1)/2 pairs of a symmetric
    // rule in ascending order (for odd orders the middle node last) in single
    // or double precision. The order must lie in 1..512.
    void setNbAbscissasCuda(int order);
    void setAbscissasCudaSym(int order, double* data);
    void setAbscissasCudaSym_d(int order, double* data);

    template <typename T>
    Integ<T> const& getIntegrator() const;

    // Interleaved (real, imaginary) pairs in grid index order, x fastest.
    void compute(float* data, Grid3DR<double> const& grid) const override;
    // Storage of 2 x nbPositions() values: double storage on the CPU only;
    // float storage into its host data on the CPU, into its device data on the GPU.
    void compute(CudaStorage* data, Grid3DR<double> const& grid) const override;
    virtual void compute(double* data, Grid3DR<double> const& grid) const;

    void computeCudaFloat(float* data, Grid3DR<double> const& grid) const;
    void computeCudaFloat(float* re, float* im, Grid3DR<double> const& grid) const;
    void computeCudaDouble(double* data, Grid3DR<double> const& grid) const;
    void computeCudaDouble(double* re, double* im, Grid3DR<double> const& grid) const;
    // Split output computed by the single-precision GPU path.
    template <typename T>
    void computeCuda(T* re, T* im, Grid3DR<double> const& grid) const;

    template <typename T, typename U>
    void computeCPU(T* data, Grid3DR<U> const& grid) const;
    template <typename T, typename U>
    void computeCPU(T* re, T* im, Grid3DR<U> const& grid) const;

    // The normalised pressure at one point from its edge offsets s1 = px - a,
    // s2 = px + a, l1 = py - b, l2 = py + b; I carries k and z.
    template <typename T>
    std::complex<T> doFastNearfield_Private(FirstIntegral<T>& I, T const& s1, T const& s2, T const& l1,
                                            T const& l2, T const& k, T const& z,
                                            std::complex<T> const& factor) const;

    double const l;
    double const s;
    double const k;
    GaussLegendre<double> gld;
    GaussLegendre<float> glf;
    Integ<float> const integratorf;
    Integ<double> const integratord;
    bool useCuda;

private:
    // The GPU path of float storage: the result stays in its device buffer.
    void computeCudaStorage(CudaStorage* data, Grid3DR<double> const& grid) const;
    // Evaluates every grid point in index order and hands (index, value) to store.
    template <typename T, typename U, typename Store>
    void computeCPUPoints(Grid3DR<U> const& grid, Store store) const;
};

template <>
inline Integ<float> const& RectangularPistonCuda2::getIntegrator<float>() const
{
    return integratorf;
}
template <>
inline Integ<double> const& RectangularPistonCuda2::getIntegrator<double>() const
{
    return integratord;
}

// Turns `size` real parts followed by `size` imaginary parts into `size`
// interleaved (real, imaginary) pairs, in place.
void resort(float* data, int size);

#endif
