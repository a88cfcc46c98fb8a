// The circular piston's field at one point on the CPU, in both precisions:
// against the closed form on the axis, a surface integral written here and
// the far-field directivity; the alternative forms; the CPU rule setters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <type_traits>
#include <vector>

#include "DiscReference.h"
#include "FastNearfield/CircularPiston.h"
#include "PistonReference.h"

namespace {

using discref::cd;

static_assert(!std::is_copy_constructible<CircularPiston<double>>::value, "the rule binding must not be copied");
static_assert(std::is_base_of<Piston, CircularPiston<float>>::value, "a circular piston is a piston");

// Radius 1, wavelength 0.5.
const double kA = 1.0, kK = 2.0 * discref::kPi / 0.5;

TEST(CircularPiston, ConstructionKeepsTheGeometryAndAHundredPointRule)
{
    CircularPiston<float> f(0.5f, 3.0f);
    CircularPiston<double> d(0.5, 3.0);
    EXPECT_EQ(0.5f, f.a);
    EXPECT_EQ(3.0f, f.k);
    EXPECT_EQ(100, f.gl.order);
    EXPECT_EQ(100, d.gl.order);
    EXPECT_FALSE(d.gl.isCopy);
}

TEST(CircularPiston, OnTheAxisH4IsTheClosedFormForEveryOrder)
{
    for (int order : {1, 2, 7, 64, 100}) {
        CircularPiston<double> d(kA, kK);
        CircularPiston<float> f{float(kA), float(kK)};
        d.setNbAbscissasCpu(order);
        f.setNbAbscissasCpu(order);
        for (double z : {0.05, 0.8, 3.0, 20.0}) {
            cd const ref = discref::onAxis(kA, kK, z);
            EXPECT_LT(std::abs(d.H4(0.0, z) - ref), 1e-14 * 2.0 / kK) << order << " " << z;
            // The closed form of the float inputs; the float path rounds each
            // phase k sqrt(.) to about 1e-7 relative.
            cd const reff = discref::onAxis(float(kA), float(kK), float(z));
            double const phase = float(kK) * std::sqrt(1.0 + z * z);
            EXPECT_LT(std::abs(f.H4(0.0f, float(z)) - reff), 4e-7 * phase * 2.0 / kK) << order << " " << z;
        }
    }
}

struct OffAxis {
    const char* where;
    double r, z;
};

// Points away from the rim (|r - a| >= 0.3 a), where order 64 resolves the
// integrand; and the rim itself, where the integrand of H4 is constant in r.
const OffAxis kPoints[] = {
    {"inside, close to the piston", 0.4, 0.1},
    {"inside", 0.6, 0.7},
    {"outside, low", 1.5, 0.2},
    {"outside", 2.0, 1.3},
    {"far out", 4.0, 3.0},
    {"above the rim", 1.0, 0.5},
};

TEST(CircularPiston, OffTheAxisH4IsTheSurfaceIntegral)
{
    CircularPiston<double> d(kA, kK);
    CircularPiston<float> f{float(kA), float(kK)};
    d.setNbAbscissasCpu(64);
    f.setNbAbscissasCpu(64);
    for (OffAxis const& p : kPoints) {
        cd const ref = discref::surfaceIntegral(kA, kK, p.r, p.z);
        EXPECT_LT(std::abs(d.H4(p.r, p.z) - ref), 1e-9 * std::abs(ref))
            << p.where << ": " << d.H4(p.r, p.z) << " vs " << ref;
        EXPECT_LT(std::abs(f.H4(float(p.r), float(p.z)) - ref), 2e-5 * std::abs(ref)) << p.where;
    }
}

TEST(CircularPiston, FarAwayH4FollowsTheBesselDirectivity)
{
    // At R = 4000 the far-field form is within about k a^2 / R of the field.
    CircularPiston<double> d(kA, kK);
    d.setNbAbscissasCpu(64);
    double const R = 4000.0;
    for (double t : {0.0, 0.05, 0.1, 0.3, 0.7}) {
        cd const ref = discref::farField(kA, kK, R, t);
        cd const got = d.H4(R * std::sin(t), R * std::cos(t));
        EXPECT_LT(std::abs(got - ref), 1e-2 * kA * kA / (2.0 * R)) << t << ": " << got << " vs " << ref;
    }
}

TEST(CircularPiston, TheFourFormsAgreeAwayFromTheRimAndH2KeepsHalfTheEdgeTermOnIt)
{
    CircularPiston<double> d(kA, kK);
    CircularPiston<float> f{float(kA), float(kK)};
    for (OffAxis const& p : kPoints) {
        cd const h4 = d.H4(p.r, p.z);
        EXPECT_LT(std::abs(d.H3(p.r, p.z) - h4), 1e-10 * std::abs(h4)) << p.where;
        EXPECT_LT(std::abs(d.H2(p.r, p.z) - h4), 1e-10 * std::abs(h4)) << p.where;
        EXPECT_LT(std::abs(f.H2(float(p.r), float(p.z)) - h4), 2e-5 * std::abs(h4)) << p.where;
        EXPECT_LT(std::abs(f.H3(float(p.r), float(p.z)) - h4), 2e-5 * std::abs(h4)) << p.where;
    }
    // Inside the rim H2 adds the whole edge term (1/(jk)) e^(-jkz), on it half,
    // outside none: without it the values miss exactly that share.
    double const z = 0.5;
    cd const edge = std::exp(cd(0.0, -kK * z)) / cd(0.0, kK);
    struct {
        double r, share;
    } const rim[] = {{0.5, 1.0}, {1.0, 0.5}, {1.7, 0.0}};
    for (auto const& c : rim) {
        cd const withoutEdge = cd(0.0, -kA / (kK * discref::kPi)) * d.I2(c.r, z);
        EXPECT_LT(std::abs(d.H4(c.r, z) - withoutEdge - c.share * edge), 1e-10 * std::abs(edge)) << c.r;
    }
    double const nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(std::isnan(d.H2(nan, z).real()));
}

TEST(CircularPiston, SingleAndDoublePrecisionAgree)
{
    CircularPiston<double> d(kA, kK);
    CircularPiston<float> f{float(kA), float(kK)};
    for (double r = 0.0; r < 3.0; r += 0.37)
        for (double z : {0.2, 1.1, 2.5}) {
            cd const v = d.H4(r, z);
            EXPECT_LT(std::abs(f.H4(float(r), float(z)) - v), 2e-5 * std::abs(v)) << r << " " << z;
        }
}

// The rule's sum term by term, also where the nodes leave a short tail of a
// vector and for the middle node of odd orders, on the axis and on the rim.
// The bounds are a few times the rounding of the terms in each precision; a
// node evaluated at a wrong angle or not at all moves the sum by the share of
// its weight, orders of magnitude more.
TEST(CircularPiston, H4IsTheRuleSumTermByTerm)
{
    for (int order : discref::kRuleOrders) {
        CircularPiston<double> d(kA, kK);
        CircularPiston<float> f{float(kA), float(kK)};
        d.setNbAbscissasCpu(order);
        f.setNbAbscissasCpu(order);
        for (auto const& p : discref::kRulePoints) {
            double scale, scalef;
            cd const ref = discref::ruleSum(kA, kK, p.r, p.z, order, &scale);
            EXPECT_LT(std::abs(d.H4(p.r, p.z) - ref), 1e-14 * scale) << order << " " << p.r << " " << p.z;
            cd const reff = discref::ruleSum(float(kA), float(kK), float(p.r), float(p.z), order, &scalef);
            EXPECT_LT(std::abs(f.H4(float(p.r), float(p.z)) - reff), 5e-6 * scalef)
                << order << " " << p.r << " " << p.z;
        }
    }
    // A distance that is not a number gives no number.
    CircularPiston<double> d(kA, kK);
    CircularPiston<float> f{float(kA), float(kK)};
    cd const vd = d.H4(std::numeric_limits<double>::quiet_NaN(), 0.3);
    cd const vf = f.H4(std::numeric_limits<float>::quiet_NaN(), 0.3f);
    EXPECT_TRUE(std::isnan(vd.real()) && std::isnan(vd.imag()));
    EXPECT_TRUE(std::isnan(vf.real()) && std::isnan(vf.imag()));
}

// The disc of the rim reproducers: radius 5 mm, k = 4188.79 (1 MHz in water),
// planes 1 to 10 mm from the piston; in single precision the radius is
// exactly a float. The plane's peak is at most 2/k.
const double kRimA = 5e-3, kRimK = 4188.79;
const double kRimZ[] = {1e-3, 4e-3, 10e-3};

// On the rim (r = a) the nodes whose cosine rounds to 1 put D = 0 into the
// quotient (r cos psi - a) / D: from order 128 on in single precision, and in
// double with a rule that has a node at -1. The value is the limit of the
// field beside the rim: the rule's sum written without the quotient.
TEST(CircularPiston, OnTheRimH4IsTheLimitOfTheFieldBesideIt)
{
    double const peak = 2.0 / kRimK;
    float const af = float(kRimA), kf = float(kRimK);
    CircularPiston<double> d(kRimA, kRimK);
    CircularPiston<float> f(af, kf);
    double worstD = 0.0, worstF = 0.0;
    for (int order = 1; order <= 512; ++order) {
        pistonref::Rule const rule = discref::libraryRule(order);
        d.setNbAbscissasCpu(order);
        f.setNbAbscissasCpu(order);
        for (double z : kRimZ) {
            worstD = std::max(worstD, std::abs(d.H4(kRimA, z) - discref::rimSum(kRimA, kRimK, z, rule)));
            float const zf = float(z);
            worstF = std::max(worstF, std::abs(f.H4(af, zf) - discref::rimSum(af, kf, zf, rule)));
        }
    }
    EXPECT_LT(worstD, 1e-12 * peak);
    EXPECT_LT(worstF, 1e-6 * peak);
    // Gauss-Lobatto rules: the node at -1 is psi = 0 itself.
    for (int order : {4, 9, 30}) {
        pistonref::Rule const rule = pistonref::gaussLobatto(order);
        std::vector<double> pairs = pistonref::pairsOf(rule);
        d.setAbscissasCpu(order, pairs.data());
        f.setAbscissasCpu(order, pairs.data());
        for (double z : kRimZ) {
            EXPECT_LT(std::abs(d.H4(kRimA, z) - discref::rimSum(kRimA, kRimK, z, rule)), 1e-12 * peak) << order;
            float const zf = float(z);
            EXPECT_LT(std::abs(f.H4(af, zf) - discref::rimSum(af, kf, zf, rule)), 1e-6 * peak) << order;
        }
    }
}

// A rule with end nodes (Gauss-Lobatto) matches a Gauss rule of high order
// to its own accuracy, on the rim, on the axis and off both.
TEST(CircularPiston, RulesWithEndNodesMatchAHighOrderGaussRule)
{
    pistonref::Rule const rule = pistonref::gaussLobatto(30);
    std::vector<double> pairs = pistonref::pairsOf(rule);
    CircularPiston<double> lobatto(kA, kK), gauss(kA, kK);
    lobatto.setAbscissasCpu(30, pairs.data());
    gauss.setNbAbscissasCpu(200);
    for (double r : {0.0, 0.5, 1.0, 1.6})
        for (double z : {0.3, 1.1}) {
            cd const ref = gauss.H4(r, z);
            EXPECT_LT(std::abs(lobatto.H4(r, z) - ref), 1e-8 * 2.0 / kK) << r << " " << z;
        }
}

// On the rim the other forms meet D = 0 as well: H3 at the middle node 0 of
// an odd rule (its interval is [-pi, pi]), H2 at the end node of a
// Gauss-Lobatto rule. Both give the rim value of H4.
TEST(CircularPiston, OnTheRimTheOtherFormsAgreeWithH4)
{
    pistonref::Rule const lobatto = pistonref::gaussLobatto(30);
    std::vector<double> pairs = pistonref::pairsOf(lobatto);
    CircularPiston<double> odd(kA, kK), ends(kA, kK);
    odd.setNbAbscissasCpu(129);
    ends.setAbscissasCpu(30, pairs.data());
    for (double z : {0.3, 1.1}) {
        cd const h4 = odd.H4(kA, z);
        EXPECT_LT(std::abs(odd.H3(kA, z) - h4), 1e-10 * std::abs(h4)) << z;
        EXPECT_LT(std::abs(ends.H2(kA, z) - h4), 1e-8 * std::abs(h4)) << z;
    }
}

// A disc of radius 0 radiates nothing: on its axis, where D = 0 at every
// node, and off it (the closed form on the axis vanishes with a, too).
TEST(CircularPiston, ADiscOfRadiusZeroHasNoField)
{
    CircularPiston<double> d(0.0, 3.0);
    CircularPiston<float> f(0.0f, 3.0f);
    d.setNbAbscissasCpu(8);
    f.setNbAbscissasCpu(8);
    for (double r : {0.0, 0.2, 1.5})
        for (double z : {0.5, 2.0}) {
            EXPECT_EQ(0.0, std::abs(d.H4(r, z))) << r << " " << z;
            EXPECT_EQ(0.0, std::abs(f.H4(float(r), float(z)))) << r << " " << z;
        }
    EXPECT_EQ(0.0, std::abs(discref::onAxis(0.0, 3.0, 0.5)));
}

// The closed-form 5-point Gauss-Legendre rule as interleaved pairs, ascending.
std::vector<double> fivePointPairs()
{
    double const a = std::sqrt(5.0 - 2.0 * std::sqrt(10.0 / 7.0)) / 3.0;
    double const b = std::sqrt(5.0 + 2.0 * std::sqrt(10.0 / 7.0)) / 3.0;
    double const wa = (322.0 + 13.0 * std::sqrt(70.0)) / 900.0;
    double const wb = (322.0 - 13.0 * std::sqrt(70.0)) / 900.0;
    return {-b, wb, -a, wa, 0.0, 128.0 / 225.0, a, wa, b, wb};
}

TEST(CircularPiston, CpuRuleSetters)
{
    CircularPiston<double> d(kA, kK);
    double* const x = d.gl.x;
    double* const w = d.gl.w;
    d.setNbAbscissasCpu(100);
    EXPECT_EQ(x, d.gl.x);
    EXPECT_EQ(w, d.gl.w);

    // A caller's table of the current order overwrites the arrays in place.
    std::vector<double> pairs(200);
    for (int i = 0; i < 100; ++i) {
        pairs[size_t(2 * i)] = -1.0 + (i + 0.5) / 50.0;
        pairs[size_t(2 * i + 1)] = 0.02;
    }
    d.setAbscissasCpu(100, pairs.data());
    EXPECT_EQ(x, d.gl.x);
    EXPECT_EQ(pairs[2], d.gl.x[1]);
    EXPECT_EQ(0.02, d.gl.w[99]);
    // and the same order keeps it.
    d.setNbAbscissasCpu(100);
    EXPECT_EQ(pairs[2], d.gl.x[1]);

    // The 5-point rule as a table computes what order 5 computes.
    std::vector<double> five = fivePointPairs();
    CircularPiston<double> byTable(kA, kK), byOrder(kA, kK);
    byTable.setAbscissasCpu(5, five.data());
    byOrder.setNbAbscissasCpu(5);
    EXPECT_EQ(5, byTable.gl.order);
    for (OffAxis const& p : kPoints) {
        cd const v = byOrder.H4(p.r, p.z);
        EXPECT_LT(std::abs(byTable.H4(p.r, p.z) - v), 1e-14 * std::abs(v)) << p.where;
    }
}

TEST(CircularPiston, TestPrintsTest)
{
    EXPECT_EQ("TEST\n", pistonref::quietly([] { test(); }));
}

}  // namespace
