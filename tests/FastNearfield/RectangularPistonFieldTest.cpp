// The device routines of the piston field, called directly (the host runtime
// runs device code as host code): the integrand against its closed form and
// the edge integral against a brute-force integral of that closed form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "FastNearfield/HostVectorMath.h"
#include "FastNearfield/RectangularPistonField.cuh"
#include "PistonReference.h"

namespace {

typedef std::complex<double> cd;

// The integrand (exp(-jk sqrt(sl^2 + t^2 + z^2)) - exp(-jkz)) / (sl^2 + t^2).
cd integrand(double sl, double k, double z, double t)
{
    double const d = sl * sl + t * t;
    return (std::exp(cd(0.0, -k * std::sqrt(d + z * z))) - std::exp(cd(0.0, -k * z))) / d;
}

// Composite Simpson rule on 2000 panels.
cd bruteForce(double sl, double k, double z, double aa, double bb)
{
    int const n = 2000;
    double const h = (bb - aa) / n;
    cd sum = integrand(sl, k, z, aa) + integrand(sl, k, z, bb);
    for (int i = 1; i < n; ++i) sum += (i % 2 ? 4.0 : 2.0) * integrand(sl, k, z, aa + i * h);
    return sum * (h / 3.0);
}

Complex complexOf(cd v)
{
    Complex c;
    c.value = make_float2(float(v.real()), float(v.imag()));
    return c;
}

Complexd complexdOf(cd v)
{
    Complexd c;
    c.value.x = v.real();
    c.value.y = v.imag();
    return c;
}

template <class C>
cd toStd(C const& c)
{
    return cd(c.value.x, c.value.y);
}

// A rule policy over the half rule of the given order, stored as the units
// store theirs: the non-positive nodes ascending, the middle node 0 last.
template <typename T>
struct TestRule {
    static std::vector<T> nodes, weights;
    static int order;
    static T x(int i) { return nodes[size_t(i)]; }
    static T w(int i) { return weights[size_t(i)]; }
    static int N() { return order; }
    static void use(int n)
    {
        nodes.clear();
        weights.clear();
        order = n;
        if (n == 0) return;
        pistonref::Rule const r = pistonref::gaussLegendre(n);
        std::vector<std::pair<double, double>> half;
        for (int i = 0; i < n; ++i)
            if (r.x[size_t(i)] < 1e-12) half.push_back({r.x[size_t(i)], r.w[size_t(i)]});
        std::sort(half.begin(), half.end());
        if (n % 2) half.back().first = 0.0;
        for (auto const& p : half) {
            nodes.push_back(T(p.first));
            weights.push_back(T(p.second));
        }
    }
};
template <typename T>
std::vector<T> TestRule<T>::nodes;
template <typename T>
std::vector<T> TestRule<T>::weights;
template <typename T>
int TestRule<T>::order = 0;

double const kK = 5.0, kZ = 0.8;

TEST(RectangularPistonField, TheIntegrandIsItsClosedForm)
{
    cd const e2 = std::exp(cd(0.0, -kK * kZ));
    for (double sl : {-1.3, 0.0, 0.4})
        for (double t : {-0.7, 0.05, 2.0}) {
            cd const expected = integrand(sl, kK, kZ, t);
            cd const d = toStd(RectangularPiston_innerIntegral_d(sl, kK, kZ * kZ, t, complexdOf(e2)));
            EXPECT_LT(std::abs(d - expected), 1e-14 * std::abs(expected)) << sl << " " << t;
            cd const f =
                toStd(RectangularPiston_innerIntegral(float(sl), float(kK), float(kZ * kZ), float(t), complexOf(e2)));
            EXPECT_LT(std::abs(f - expected), 1e-5 * std::abs(expected)) << sl << " " << t;
        }
}

// Beside a zero distance, where the root of d + z^2 rounds to |z|, the
// integrand is its limit: the device routine, and the host build's vector
// loop (the node loop of the edge integral) over several nodes at once.
TEST(RectangularPistonField, BesideAZeroDistanceTheIntegrandIsItsLimit)
{
    auto device = [](auto sl, auto k, auto z) {
        cd const e2 = std::exp(cd(0.0, -double(k) * double(z)));
        if constexpr (sizeof(sl) == sizeof(float))
            return toStd(RectangularPiston_innerIntegral(sl, k, z * z, 0.0f, complexOf(e2)));
        else
            return toStd(RectangularPiston_innerIntegral_d(sl, k, z * z, 0.0, complexdOf(e2)));
    };
    // The node sl among others at t = 0.5 z, t = z, ... (a vector and a tail).
    auto loop = [](auto sl, auto k, auto z) {
        typedef decltype(sl) T;
        T t[11] = {sl}, re[11], im[11];
        for (int i = 1; i < 11; ++i) t[i] = T(0.5) * T(i) * z;
        T const arg = -(k * z);
        qvhostmath::integrand(t, 11, T(0), k, z * z, std::cos(arg), std::sin(arg), re, im);
        for (int i = 1; i < 11; ++i) {
            cd const far = pistonref::edgeIntegrand(double(k), double(z), double(t[i]) * double(t[i]));
            EXPECT_LT(std::abs(cd(re[i], im[i]) - far), 1e-4 * std::abs(far)) << i;
        }
        return cd(re[0], im[0]);
    };
    pistonref::expectLimitBesideZero<float>("RectangularPiston_innerIntegral", device);
    pistonref::expectLimitBesideZero<double>("RectangularPiston_innerIntegral_d", device);
    pistonref::expectLimitBesideZero<float>("the host loop, float", loop);
    pistonref::expectLimitBesideZero<double>("the host loop, double", loop);
}

struct Interval {
    double sl, aa, bb;
};

TEST(RectangularPistonField, TheEdgeIntegralFollowsTheRuleOfEachOrder)
{
    cd const e2 = std::exp(cd(0.0, -kK * kZ));
    Interval const intervals[] = {{0.6, -1.5, 0.0}, {-0.4, 0.0, 2.5}, {1.2, -0.3, 1.1}};
    // Even and odd orders; the accuracy reached on these intervals.
    struct {
        int order;
        double tolerance;
    } const orders[] = {{20, 1e-9}, {21, 1e-9}, {6, 1e-2}, {5, 3e-2}};
    for (auto const& o : orders) {
        TestRule<double>::use(o.order);
        TestRule<float>::use(o.order);
        for (Interval const& in : intervals) {
            cd const expected = bruteForce(in.sl, kK, kZ, in.aa, in.bb);
            cd const d = toStd(RectangularPiston_integrateFlexible_d<TestRule<double>>(kK, kZ * kZ, in.sl,
                                                                                       complexdOf(e2), in.aa, in.bb));
            EXPECT_LT(std::abs(d - expected), o.tolerance * std::abs(expected)) << o.order << " " << in.sl;
            cd const f = toStd(RectangularPiston_integrateFlexible<TestRule<float>>(
                float(kK), float(kZ * kZ), float(in.sl), complexOf(e2), float(in.aa), float(in.bb)));
            EXPECT_LT(std::abs(f - expected), std::max(2e-5, o.tolerance) * std::abs(expected)) << o.order;
        }
    }
}

TEST(RectangularPistonField, OrderOneIsTwiceTheHalfWidthTimesTheMidpointValue)
{
    TestRule<double>::use(1);
    cd const e2 = std::exp(cd(0.0, -kK * kZ));
    cd const got =
        toStd(RectangularPiston_integrateFlexible_d<TestRule<double>>(kK, kZ * kZ, 0.6, complexdOf(e2), -0.5, 1.5));
    cd const expected = 2.0 * 1.0 * integrand(0.6, kK, kZ, 0.5);
    EXPECT_LT(std::abs(got - expected), 1e-14 * std::abs(expected));
}

TEST(RectangularPistonField, WithoutARuleOrOnAnEmptyIntervalTheIntegralIsZero)
{
    cd const e2 = std::exp(cd(0.0, -kK * kZ));
    TestRule<double>::use(0);
    EXPECT_EQ(cd(0.0, 0.0),
              toStd(RectangularPiston_integrateFlexible_d<TestRule<double>>(kK, kZ * kZ, 0.6, complexdOf(e2), -1, 1)));
    // Above an edge the empty interval's only point is the singular t = 0.
    TestRule<float>::use(5);
    EXPECT_EQ(cd(0.0, 0.0), toStd(RectangularPiston_integrateFlexible<TestRule<float>>(float(kK), float(kZ * kZ), 0.0f,
                                                                                       complexOf(e2), 0.0f, 0.0f)));
}

}  // namespace
