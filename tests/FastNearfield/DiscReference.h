#ifndef QV_TESTS_FASTNEARFIELD_DISCREFERENCE_H
#define QV_TESTS_FASTNEARFIELD_DISCREFERENCE_H

// Independent values of the normalised pressure of a flat circular piston of
// radius a in the plane z = 0 (axis along z), wave number k:
//   - the surface integral (1/(2 pi)) int int e^(-jkR)/R dS over the disc, by
//     a Gauss-Legendre rule in polar coordinates about the foot of the field
//     point, the radial lines ending at the rim;
//   - the closed form on the axis;
//   - the far field with its Bessel directivity;
//   - the rim-angle sum of the fast nearfield method with a Gauss-Legendre
//     rule of a given order, term by term in double.

#include <cmath>
#include <complex>
#include <vector>

#include "FastNearfield/GaussLegendre.h"
#include "PistonReference.h"

namespace discref {

typedef std::complex<double> cd;

const double kPi = 3.14159265358979323846;

// Nodes and weights of `panels` Gauss-Legendre panels of 24 points on [lo, hi].
inline void panels(double lo, double hi, int count, std::vector<double>& x, std::vector<double>& w)
{
    static pistonref::Rule const rule = pistonref::gaussLegendre(24);
    double const h = (hi - lo) / count;
    for (int p = 0; p < count; ++p)
        for (size_t i = 0; i < rule.x.size(); ++i) {
            x.push_back(lo + h * (p + 0.5 + 0.5 * rule.x[i]));
            w.push_back(0.5 * h * rule.w[i]);
        }
}

// (1/(2 pi)) int e^(-jkR)/R rho drho along the ray of angle phi from the foot
// (r, 0) of the point, between the distances rho0 and rho1.
inline cd ray(double z, double k, double rho0, double rho1)
{
    std::vector<double> x, w;
    panels(rho0, rho1, 6, x, w);
    cd s(0.0, 0.0);
    for (size_t i = 0; i < x.size(); ++i) {
        double const R = std::sqrt(x[i] * x[i] + z * z);
        s += w[i] * x[i] * std::exp(cd(0.0, -k * R)) / R;
    }
    return s / (2.0 * kPi);
}

// The field at distance r from the axis and height z > 0.
inline cd surfaceIntegral(double a, double k, double r, double z)
{
    std::vector<double> x, w;
    cd s(0.0, 0.0);
    if (r < a) {
        // Every ray leaves the disc once, at rho = -r cos phi + sqrt(a^2 - r^2 sin^2 phi).
        panels(0.0, 2.0 * kPi, 16, x, w);
        for (size_t i = 0; i < x.size(); ++i) {
            double const c = std::cos(x[i]), sn = std::sin(x[i]);
            s += w[i] * ray(z, k, 0.0, -r * c + std::sqrt(a * a - r * r * sn * sn));
        }
        return s;
    }
    // Outside the rim the rays that meet the disc lie within beta = asin(a/r)
    // of the direction to the centre; phi = pi + beta sin(t) keeps the chord
    // smooth up to the tangent rays.
    double const beta = std::asin(a / r);
    panels(-kPi / 2, kPi / 2, 16, x, w);
    for (size_t i = 0; i < x.size(); ++i) {
        double const phi = kPi + beta * std::sin(x[i]);
        double const c = std::cos(phi), sn = std::sin(phi);
        double const half = std::sqrt(std::max(0.0, a * a - r * r * sn * sn));
        s += w[i] * beta * std::cos(x[i]) * ray(z, k, -r * c - half, -r * c + half);
    }
    return s;
}

// On the axis: (1/(jk)) (e^(-jkz) - e^(-jk sqrt(a^2 + z^2))).
inline cd onAxis(double a, double k, double z)
{
    return (std::exp(cd(0.0, -k * z)) - std::exp(cd(0.0, -k * std::sqrt(a * a + z * z)))) / cd(0.0, k);
}

// Far away at distance R and angle t from the axis:
// (a^2/(2R)) e^(-jkR) 2 J1(ka sin t)/(ka sin t).
inline cd farField(double a, double k, double R, double t)
{
    double const u = k * a * std::sin(t);
    double const directivity = u == 0.0 ? 1.0 : 2.0 * std::cyl_bessel_j(1.0, u) / u;
    return a * a / (2.0 * R) * std::exp(cd(0.0, -k * R)) * directivity;
}

// (a/(jk pi)) sum_i w_i g(psi_i), the rule of `order` points mapped onto
// [0, pi], g(psi) = ((r cos psi - a)/D) (e^(-jk sqrt(D + z^2)) - e^(-jkz)) and
// D = a^2 + r^2 - 2 a r cos psi: the field of the fast nearfield method as a
// rule of that order gives it, quadrature error included. *scale receives
// the same sum of |w_i g(psi_i)|, the size against which each term rounds.
inline cd ruleSum(double a, double k, double r, double z, int order, double* scale)
{
    pistonref::Rule const rule = pistonref::gaussLegendre(order);
    cd s(0.0, 0.0);
    *scale = 0.0;
    for (int i = 0; i < order; ++i) {
        double const psi = 0.5 * kPi * (1.0 + rule.x[size_t(i)]), c = std::cos(psi);
        double const D = a * a + r * r - 2.0 * a * r * c;
        cd const g = (r * c - a) / D * (std::exp(cd(0.0, -k * std::sqrt(D + z * z))) - std::exp(cd(0.0, -k * z)));
        s += 0.5 * kPi * rule.w[size_t(i)] * g;
        *scale += 0.5 * kPi * rule.w[size_t(i)] * std::abs(g);
    }
    double const q = a / (k * kPi);
    *scale *= q;
    return cd(0.0, -q) * s;
}

// The same sum on the rim (r = a) with any rule on [-1, 1], written without
// the quotient: there (r cos psi - a) / D = -1/(2a) and D = 4 a^2 sin^2(psi/2),
// so each term is -(1/(2a)) (e^(-jk sqrt(D + z^2)) - e^(-jkz)) and tends to
// 0 with psi. Since the field is continuous across the rim for z > 0, this is
// the limit of the field beside the rim, with the rule's quadrature error.
inline cd rimSum(double a, double k, double z, pistonref::Rule const& rule)
{
    cd s(0.0, 0.0);
    for (size_t i = 0; i < rule.x.size(); ++i) {
        double const psi = 0.5 * kPi * (1.0 + rule.x[i]), h = std::sin(0.5 * psi);
        double const D = 4.0 * a * a * h * h;
        s += 0.5 * kPi * rule.w[i] * (-0.5 / a) *
             (std::exp(cd(0.0, -k * std::sqrt(D + z * z))) - std::exp(cd(0.0, -k * z)));
    }
    return cd(0.0, -a / (k * kPi)) * s;
}

// The rule of the library's Gauss-Legendre builder of `order` points (the
// rule the pistons' setters install), for rimSum over many orders.
inline pistonref::Rule libraryRule(int order)
{
    GaussLegendre<double> gl(order);
    return pistonref::Rule{std::vector<double>(gl.x, gl.x + order), std::vector<double>(gl.w, gl.w + order)};
}

// Rule orders whose nodes fill no whole vector of 2, 4 or 8 lanes, most with
// a middle node, and points on the axis, on the rim (where D nearly vanishes
// at the first nodes) and off it, for checks against ruleSum.
const int kRuleOrders[] = {1, 3, 9, 10, 17, 37};
const struct {
    double r, z;
} kRulePoints[] = {{0.0, 0.3}, {1.0, 0.3}, {1.0, 1.1}, {0.5, 0.7}, {1.7, 0.2}};

}  // namespace discref

#endif
