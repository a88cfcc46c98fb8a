#ifndef QV_TESTS_FASTNEARFIELD_PISTONREFERENCE_H
#define QV_TESTS_FASTNEARFIELD_PISTONREFERENCE_H

// An independent reference for the normalised pressure of a flat rectangular
// piston: k/(2 pi) times the surface integral of exp(-jkR)/R over the piston,
// evaluated by a tensor Gauss-Legendre rule on panels. The integration is split
// at the projection of the field point, where the integrand peaks. Its own rule
// builder (Newton on the Legendre recurrence) keeps it apart from the library's.

#include <algorithm>
#include <cmath>
#include <complex>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/Grid3DR.h"
#include "support/Capture.h"

namespace pistonref {

struct Rule {
    std::vector<double> x, w;
};

inline Rule gaussLegendre(int n)
{
    Rule r;
    r.x.resize(n);
    r.w.resize(n);
    double const pi = std::acos(-1.0);
    for (int i = 0; i < n; ++i) {
        double x = std::cos(pi * (i + 0.75) / (n + 0.5));
        double dp = 1.0;
        for (int it = 0; it < 100; ++it) {
            double p0 = 1.0, p1 = x;
            for (int m = 2; m <= n; ++m) {
                double const p2 = ((2 * m - 1) * x * p1 - (m - 1) * p0) / m;
                p0 = p1;
                p1 = p2;
            }
            dp = n * (x * p1 - p0) / (x * x - 1.0);
            double const dx = p1 / dp;
            x -= dx;
            if (std::fabs(dx) < 1e-16) break;
        }
        r.x[i] = x;
        r.w[i] = 2.0 / ((1.0 - x * x) * dp * dp);
    }
    return r;
}

// The Gauss-Lobatto rule of n >= 2 points in ascending order: the end nodes
// -1 and 1 and the roots of P'_(n-1), weights 2 / (n (n - 1) P_(n-1)(x)^2).
inline Rule gaussLobatto(int n)
{
    int const N = n - 1;
    double const pi = std::acos(-1.0);
    Rule r;
    for (int i = N; i >= 0; --i) {
        double x = std::cos(pi * i / N), p1 = 1.0;
        for (int it = 0; it < 100; ++it) {
            double p0 = 1.0;
            p1 = x;
            for (int m = 2; m <= N; ++m) {
                double const p2 = ((2 * m - 1) * x * p1 - (m - 1) * p0) / m;
                p0 = p1;
                p1 = p2;
            }
            double const dx = (x * p1 - p0) / (n * p1);
            x -= dx;
            if (std::fabs(dx) < 1e-16) break;
        }
        r.x.push_back(i == N ? -1.0 : i == 0 ? 1.0 : x);
        r.w.push_back(2.0 / (N * n * p1 * p1));
    }
    return r;
}

// The rule's (abscissa, weight) pairs, interleaved as the rule setters take them.
inline std::vector<double> pairsOf(Rule const& rule)
{
    std::vector<double> pairs;
    for (size_t i = 0; i < rule.x.size(); ++i) {
        pairs.push_back(rule.x[i]);
        pairs.push_back(rule.w[i]);
    }
    return pairs;
}

// Nodes and weights covering [lo, hi], split at `cut` when it lies inside.
inline void panelNodes(double lo, double hi, double cut, std::vector<double>& x, std::vector<double>& w)
{
    static Rule const rule = gaussLegendre(40);
    int const panels = 8;
    std::vector<double> ends{lo};
    if (cut > lo && cut < hi) ends.push_back(cut);
    ends.push_back(hi);
    for (size_t e = 0; e + 1 < ends.size(); ++e) {
        double const h = (ends[e + 1] - ends[e]) / panels;
        for (int p = 0; p < panels; ++p) {
            double const c = ends[e] + (p + 0.5) * h;
            for (size_t i = 0; i < rule.x.size(); ++i) {
                x.push_back(c + 0.5 * h * rule.x[i]);
                w.push_back(0.5 * h * rule.w[i]);
            }
        }
    }
}

// Piston of side s along x and l along y centred at the origin in z = 0.
inline std::complex<double> pressure(double l, double s, double k, double px, double py, double pz)
{
    std::vector<double> xs, wx, ys, wy;
    panelNodes(-0.5 * s, 0.5 * s, px, xs, wx);
    panelNodes(-0.5 * l, 0.5 * l, py, ys, wy);
    std::complex<double> sum(0.0, 0.0);
    for (size_t i = 0; i < xs.size(); ++i)
        for (size_t j = 0; j < ys.size(); ++j) {
            double const dx = xs[i] - px, dy = ys[j] - py;
            double const R = std::sqrt(dx * dx + dy * dy + pz * pz);
            sum += wx[i] * wy[j] * std::exp(std::complex<double>(0.0, -k * R)) / R;
        }
    return k / (2.0 * std::acos(-1.0)) * sum;
}

// A grid of one point at (px, py, pz).
inline Grid3DR<double> pointGrid(double px, double py, double pz)
{
    MMatrix4<double> t;
    t.makeIdentity();
    t.translate(px, py, pz);
    return Grid3DR<double>(t, false, 1, 1, 1);
}

// A grid of dx x dy x dz points from `origin` with the given spacings.
inline Grid3DR<double> boxGrid(int dx, int dy, int dz, double ox, double oy, double oz, double hx, double hy,
                               double hz)
{
    MMatrix4<double> t;
    t.makeScale(hx, hy, hz);
    t.translate(ox, oy, oz);
    return Grid3DR<double>(t, false, dx, dy, dz);
}

// Runs a computation with its printed lines captured; returns what it printed.
template <typename F>
std::string quietly(F&& f)
{
    qvtest::Capture c;
    f();
    c.stop();
    return c.out();
}

// Field points that exercise every branch of the edge integrals: the centre,
// inside, above an edge and a corner, outside along one or both axes, far away.
struct FieldPoint {
    const char* name;
    double x, y, z;
};

inline void PrintTo(FieldPoint const& p, std::ostream* os)
{
    *os << p.name << " (" << p.x << ", " << p.y << ", " << p.z << ")";
}

inline std::vector<FieldPoint> fieldPoints()
{
    return {
        {"centre", 0.0, 0.0, 1.0},        {"inside", 0.3, -0.4, 0.5},      {"aboveXEdge", 1.0, 0.2, 0.8},
        {"aboveYEdge", -0.4, -1.5, 0.6},  {"aboveCorner", 1.0, 1.5, 0.7}, {"outsideBoth", 2.0, 2.5, 1.5},
        {"outsideInY", 0.5, 2.2, 0.4},    {"outsideInX", -1.7, 0.1, 2.0}, {"far", 0.2, 0.1, 6.0},
        {"onCentreLineX", 0.7, 0.0, 0.9}, {"onCentreLineY", 0.0, -0.9, 1.2},
    };
}

// Piston used by the tests: 3 along y, 2 along x, wavelength 0.7.
double const kL = 3.0;
double const kS = 2.0;
double const kK = 2.0 * 3.14159265358979323846 / 0.7;

// The normalised pressure at the point (px, py) of the face plane z = 0, by
// the surface integral in polar coordinates about the point: along each ray
// the radial integral of exp(-jkr)/r r dr over the part [r0, r1] on the
// piston is closed, (exp(-jk r0) - exp(-jk r1)) / (jk). That part changes
// smoothly between the directions to the corners and along the axes, so the
// angle is integrated piecewise between them (80 nodes a piece resolve the
// phase of the test piston's rays to rounding).
inline std::complex<double> facePlanePressure(double l, double s, double k, double px, double py)
{
    static Rule const rule = gaussLegendre(80);
    double const a = 0.5 * s, b = 0.5 * l, pi = std::acos(-1.0);
    std::vector<double> cuts{0.0, 0.5 * pi, pi, 1.5 * pi, 2.0 * pi};
    for (double cx : {-a, a})
        for (double cy : {-b, b})
            if (cx != px || cy != py) {
                double const t = std::atan2(cy - py, cx - px);
                cuts.push_back(t < 0.0 ? t + 2.0 * pi : t);
            }
    std::sort(cuts.begin(), cuts.end());
    // Where the ray's coordinate p + r c lies within [lo, hi] (no node lies
    // on an axis direction, so c is never 0).
    auto clip = [](double p, double c, double lo, double hi, double& r0, double& r1) {
        double const u = (lo - p) / c, v = (hi - p) / c;
        r0 = std::max(r0, std::min(u, v));
        r1 = std::min(r1, std::max(u, v));
    };
    std::complex<double> sum(0.0, 0.0);
    for (size_t c = 0; c + 1 < cuts.size(); ++c) {
        double const m = 0.5 * (cuts[c] + cuts[c + 1]), h = 0.5 * (cuts[c + 1] - cuts[c]);
        for (size_t i = 0; i < rule.x.size(); ++i) {
            double const t = m + h * rule.x[i];
            double r0 = 0.0, r1 = HUGE_VAL;
            clip(px, std::cos(t), -a, a, r0, r1);
            clip(py, std::sin(t), -b, b, r0, r1);
            if (r1 > r0)
                sum += h * rule.w[i] *
                       (std::exp(std::complex<double>(0.0, -k * r0)) - std::exp(std::complex<double>(0.0, -k * r1)));
        }
    }
    return std::complex<double>(0.0, -1.0 / (2.0 * pi)) * sum;
}

// A table of face-plane points of the test piston (a = 1, b = 1.5) at height
// z: x = -2 to 2 by 0.5 on the rows y = -1.5, -0.75, 0, 0.75, 1.5. It holds
// the corners, points above the edges (on and off the centre lines), points
// on the edges' lines beyond the piston, inside it and beside it.
inline Grid3DR<double> facePlaneGrid(double z) { return boxGrid(9, 5, 1, -2.0, -1.5, z, 0.5, 0.75, 1.0); }

// The points of a grid in its index order, x fastest.
inline std::vector<MVector<double, 3>> positionsOf(Grid3DR<double> const& g)
{
    std::vector<MVector<double, 3>> p;
    for (int z = 0; z < int(g.dimz()); ++z)
        for (int y = 0; y < int(g.dimy()); ++y)
            for (int x = 0; x < int(g.dimx()); ++x) p.push_back(g.getPosition(x, y, z));
    return p;
}

// Interleaved (real, imaginary) pairs as complex doubles.
template <typename T>
std::vector<std::complex<double>> complexField(std::vector<T> const& interleaved)
{
    std::vector<std::complex<double>> v;
    for (size_t i = 0; i + 1 < interleaved.size(); i += 2) v.emplace_back(interleaved[i], interleaved[i + 1]);
    return v;
}

// The edge integrand (exp(-jk sqrt(z^2 + d)) - exp(-jkz)) / d for z > 0,
// free of the cancellation in its difference: with R = sqrt(z^2 + d) and
// u = R - z = d / (R + z) the difference is -2j sin(k u / 2) exp(-jk (R + z) / 2);
// at d = 0 the limit -jk exp(-jkz) / (2z).
inline std::complex<double> edgeIntegrand(double k, double z, double d)
{
    typedef std::complex<double> cd;
    if (d == 0.0) return cd(0.0, -k / (2.0 * z)) * std::exp(cd(0.0, -k * z));
    double const R = std::sqrt(z * z + d);
    double const u = d / (R + z);
    return cd(0.0, -2.0) * std::sin(0.5 * k * u) * std::exp(cd(0.0, -0.5 * k * (R + z))) / d;
}

// An integrand of precision T at distances d beside 0, so small against z^2
// that sqrt(z^2 + d) rounds to z (d = r z^2, r from 0 to 1e-7 in single and
// to 1e-16 in double precision), with k = 4188.79 and z = 0.01: there the
// difference of its exponentials is rounding alone, and it must be its limit
// -jk exp(-jkz) / (2z), the true value to about k d / (4z) (single precision
// to 1e-5, double to 1e-12). `integrand(sl, k, z)` gives it at the distance
// sl^2 (t = 0).
template <typename T, typename F>
void expectLimitBesideZero(const char* path, F integrand)
{
    bool const single = sizeof(T) == sizeof(float);
    T const k = T(4188.79), z = T(0.01);
    std::vector<double> const ratios =
        single ? std::vector<double>{0.0, 1e-9, 1e-8, 5e-8, 1e-7} : std::vector<double>{0.0, 1e-18, 1e-17, 1e-16};
    for (double r : ratios) {
        T const sl = T(std::sqrt(r) * double(z));
        std::complex<double> const truth = edgeIntegrand(double(k), double(z), double(sl) * double(sl));
        std::complex<double> const v = integrand(sl, k, z);
        EXPECT_LT(std::abs(v - truth), (single ? 1e-5 : 1e-12) * std::abs(truth))
            << path << " at d = " << r << " z^2: " << v << " vs " << truth;
    }
}

// The field of one path over the face-plane table, `field(s, grid)` for a
// plate of width s (kL long, wave number kK): at z = 0 and at z = 1e-9 every
// value is a number within `tolerance` x |reference| of facePlanePressure
// (at z = 1e-9 also within k z, as the field moves with z), and a plate of
// zero width gives exactly 0.
template <typename Field>
void expectFacePlaneTable(const char* path, double tolerance, Field field)
{
    for (double z : {0.0, 1e-9}) {
        Grid3DR<double> const g = facePlaneGrid(z);
        std::vector<std::complex<double>> const v = field(kS, g);
        std::vector<std::complex<double>> const flat = field(0.0, g);
        std::vector<MVector<double, 3>> const points = positionsOf(g);
        for (size_t i = 0; i < points.size(); ++i) {
            MVector<double, 3> const& p = points[i];
            std::complex<double> const ref = facePlanePressure(kL, kS, kK, p[0], p[1]);
            EXPECT_TRUE(std::isfinite(v[i].real()) && std::isfinite(v[i].imag()))
                << path << " at (" << p[0] << ", " << p[1] << ", " << z << "): " << v[i];
            EXPECT_LT(std::abs(v[i] - ref), tolerance * std::abs(ref) + kK * z)
                << path << " at (" << p[0] << ", " << p[1] << ", " << z << "): " << v[i] << " vs " << ref;
            EXPECT_EQ(std::complex<double>(0.0, 0.0), flat[i])
                << path << ", zero width, at (" << p[0] << ", " << p[1] << ", " << z << ")";
        }
    }
}

}  // namespace pistonref

#endif
