#ifndef QV_TESTS_FASTNEARFIELD_PISTONREFERENCE_H
#define QV_TESTS_FASTNEARFIELD_PISTONREFERENCE_H

// An independent reference for the normalised pressure of a flat rectangular
// piston: k/(2 pi) times the surface integral of exp(-jkR)/R over the piston,
// evaluated by a tensor Gauss-Legendre rule on panels. The integration is split
// at the projection of the field point, where the integrand peaks. Its own rule
// builder (Newton on the Legendre recurrence) keeps it apart from the library's.

#include <cmath>
#include <complex>
#include <ostream>
#include <string>
#include <vector>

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

}  // namespace pistonref

#endif
