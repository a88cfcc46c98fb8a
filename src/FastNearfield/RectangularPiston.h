#ifndef QV_FASTNEARFIELD_RECTANGULARPISTON_H
#define QV_FASTNEARFIELD_RECTANGULARPISTON_H

#include "FastNearfield/GaussLegendre.h"
#include "FastNearfield/HostVectorMath.h"
#include "FastNearfield/Transducer.h"
#include "FastNearfield/config.h"
#include "core/Grid3DR.h"

// Flat rectangular piston of side s along x and side l along y, centred at the
// origin in the plane z = 0, computed on the CPU in double precision with the
// fast nearfield method. The point's x and y offsets are taken by absolute
// value (the field is mirror symmetric) and each edge integral is taken over
// its whole interval in one piece. Results are single-precision interleaved
// (real, imaginary) pairs.
class RectangularPiston : public Piston {
public:
    // Integrand of one edge integral: (exp(-jkR) - exp(-jkz)) / (sigma^2 + e^2)
    // with R = sqrt(z^2 + sigma^2 + e^2) and e the edge offset set by set().
    struct FirstIntegral {
        typedef DC return_type;
        FirstIntegral(double k, double z) : ssqr(0.0), k(k), z(z), e2(std::exp(MJ * k * z)) {}
        FirstIntegral& set(double s)
        {
            ssqr = s * s;
            return *this;
        }
        DC operator()(double sigma) const
        {
            double const d = sigma * sigma + ssqr;
            double const R = std::sqrt(z * z + d);
            // At d = 0 (a rule node at the end of an interval at 0), and
            // wherever R rounds to |z| so that the difference below would be
            // rounding alone, the limit -j k e2 / (2 z).
            double const rz = std::sqrt(z * z);
            if (R <= rz) return DC(0.0, -(k / (2.0 * rz))) * e2;
            // exp(-j k R) as its cosine and sine: the complex exponential of
            // a purely imaginary argument, without its general case.
            double const arg = -(k * R);
            return (DC(std::cos(arg), std::sin(arg)) - e2) / d;
        }

        // The integrand at n nodes at once (the same values up to rounding).
        void values(const double* sigma, int n, double* re, double* im) const
        {
            qvhostmath::integrand(sigma, n, ssqr, k, z * z, e2.real(), e2.imag(), re, im);
        }

        double ssqr;
        double const k;
        double const z;
        DC e2;
    };

    RectangularPiston(double l, double s, double k);
    ~RectangularPiston() override;
    // The integrator refers to the object's own rule: a copy would integrate
    // with the rule of the original.
    RectangularPiston(RectangularPiston const&) = delete;
    RectangularPiston& operator=(RectangularPiston const&) = delete;

    using Piston::compute;
    void compute(float* data, Grid3DR<double> const& grid) const override;

    template <typename T, typename U>
    void typed_compute(T* data, Grid3DR<U> const& grid) const;

    GaussLegendre<double> gl;
    Integ<double> const integrator;
    double const l;
    double const s;
    double const k;
};

#endif
