/*
 * Tests legendre_compute's Gauss-Legendre nodes and weights in several ways: against closed forms
 * for orders 1 to 5, by exactness on powers of x, by a long double Newton check that nodes are
 * roots of P_n, at a large order, as float values, and by its refusal of orders below 1. The
 * GaussLegendre holder and the Integ integrator are then checked together: mapping to arbitrary or
 * empty intervals, reloading nodes with setData, refused orders, and copies that share arrays
 * until resized. Last, legendre_handle, dtable_write0 and timestamp are checked by capturing what
 * they print or write to files.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <fcntl.h>

#include <cmath>
#include <complex>
#include <ctime>
#include <iomanip>
#include <sstream>
#include <vector>

#include "FastNearfield/GaussLegendre.h"
#include "support/Capture.h"
#include "support/ThrowingHandler.h"

namespace {

// legendre_compute fills both arrays of length order, so both are allocated even though only the
// abscissas are returned.
std::vector<double> nodes(int order)
{
    std::vector<double> x(order), w(order);
    legendre_compute(order, x.data(), w.data());
    return x;
}

// Same call as nodes, keeping the weights; the two helpers always agree because the rule is
// computed from the order alone.
std::vector<double> weights(int order)
{
    std::vector<double> x(order), w(order);
    legendre_compute(order, x.data(), w.data());
    return w;
}

// ---- Rules against closed forms ----

struct ClosedForm {
    // Expected nodes x in ascending order with their weights w, the order in which
    // legendre_compute returns them.
    int order;
    std::vector<double> x, w;
};

std::vector<ClosedForm> closedForms()
{
    // Order 4 has inner nodes ±a4 weighted (18 + √30)/36 and outer nodes ±b4 weighted (18 −
    // √30)/36, so the inner pair weighs more.
    double const a4 = std::sqrt(3.0 / 7 - 2.0 / 7 * std::sqrt(6.0 / 5));
    double const b4 = std::sqrt(3.0 / 7 + 2.0 / 7 * std::sqrt(6.0 / 5));
    double const wa4 = (18 + std::sqrt(30.0)) / 36, wb4 = (18 - std::sqrt(30.0)) / 36;
    double const a5 = std::sqrt(5 - 2 * std::sqrt(10.0 / 7)) / 3;
    double const b5 = std::sqrt(5 + 2 * std::sqrt(10.0 / 7)) / 3;
    double const wa5 = (322 + 13 * std::sqrt(70.0)) / 900, wb5 = (322 - 13 * std::sqrt(70.0)) / 900;
    return {
        {1, {0}, {2}},
        {2, {-1 / std::sqrt(3.0), 1 / std::sqrt(3.0)}, {1, 1}},
        {3, {-std::sqrt(0.6), 0, std::sqrt(0.6)}, {5.0 / 9, 8.0 / 9, 5.0 / 9}},
        {4, {-b4, -a4, a4, b4}, {wb4, wa4, wa4, wb4}},
        {5, {-b5, -a5, 0, a5, b5}, {wb5, wa5, 128.0 / 225, wa5, wb5}},
    };
}

TEST(GaussLegendreRule, LowOrdersMatchClosedForms)
{
    for (ClosedForm const& c : closedForms()) {
        SCOPED_TRACE(c.order);
        std::vector<double> const x = nodes(c.order), w = weights(c.order);
        for (int i = 0; i < c.order; ++i) {
            // A node near 1 has a rounding step of about 2.2e-16, so the nodes must match to about
            // one rounding; weights get a little more room.
            EXPECT_NEAR(c.x[i], x[i], 2e-16);
            EXPECT_NEAR(c.w[i], w[i], 5e-16);
        }
        if (c.order % 2 == 1) {
            // Odd orders have a middle node, which must be exactly zero, not merely close.
            EXPECT_EQ(0.0, x[c.order / 2]);  // exactly
        }
    }
}

// Order n integrates x^k exactly for k <= 2n-1; for k = 2n its error is the
// Gauss-Legendre remainder 2^(2n+1) (n!)^4 / ((2n+1) ((2n)!)^2).
TEST(GaussLegendreRule, DegreeOfExactness)
{
    for (int n = 1; n <= 12; ++n) {
        std::vector<double> const x = nodes(n), w = weights(n);
        auto quad = [&](int k) {
            double s = 0;
            for (int i = 0; i < n; ++i) s += w[i] * std::pow(x[i], k);
            return s;
        };
        // The exact integral of x^k over [-1, 1]: 0 for odd k, 2/(k+1) for even k, e.g. 2/3 for k
        // = 2.
        auto exact = [](int k) { return k % 2 ? 0.0 : 2.0 / (k + 1); };
        for (int k = 0; k <= 2 * n - 1; ++k) EXPECT_NEAR(exact(k), quad(k), 1e-15) << "n=" << n << " k=" << k;

        // tgamma(m + 1) is m!. For n = 1: 2^3 · 1 / (3 · 2!^2) = 8/12 = 2/3, and the single node 0
        // gives quad(2) = 0, so the difference is exactly 2/3.
        double const remainder = std::pow(2.0, 2 * n + 1) * std::pow(std::tgamma(n + 1.0), 4) /
                                 ((2 * n + 1) * std::pow(std::tgamma(2 * n + 1.0), 2));
        // A relative bound, since the remainder shrinks quickly with n while exact(2n) − quad(2n)
        // is formed by subtracting nearly equal numbers.
        EXPECT_NEAR(remainder, exact(2 * n) - quad(2 * n), 1e-5 * remainder) << "n=" << n;
    }
}

// Newton step P_n(x) / P_n'(x) towards a root of the Legendre polynomial P_n,
// with P_n from the three-term recurrence; *derivative receives P_n'(x).
double newtonStep(int n, double x, long double* derivative)
{
    // Kept in long double so that the check's own rounding stays well below the 4e-16 bound asked
    // of the nodes; for n = 1 the loop does not run and p1 = x.
    long double p0 = 1, p1 = x;
    for (int k = 1; k < n; ++k) {
        // Bonnet's recurrence (k+1) P_{k+1} = (2k+1) x P_k − k P_{k−1}; after the loop p1 is P_n
        // and p0 is P_{n−1}.
        long double const p2 = ((2 * k + 1) * x * p1 - k * p0) / (k + 1);
        p0 = p1;
        p1 = p2;
    }
    // P_n'(x) = n (x P_n − P_{n−1}) / (x² − 1); the division needs x ≠ ±1, which holds at interior
    // Gauss nodes. At n = 1, x = 0: dp = (0 − 1)/(0 − 1) = 1.
    long double const dp = n * (x * p1 - p0) / ((long double)x * x - 1.0L);
    if (derivative) *derivative = dp;
    // To first order, the Newton correction is how far x lies from the root, so a value near 4e-16
    // means the node is a root to within its own rounding.
    return double(p1 / dp);
}

// Nodes are the roots of P_n and the weights 2 / ((1 - x^2) P_n'(x)^2), with
// P_n from the three-term recurrence.
TEST(GaussLegendreRule, NodesAreRootsOfLegendrePolynomial)
{
    // A mix of odd and even orders, small and large, so that the middle-node case and accuracy
    // near ±1 are both covered.
    for (int n : {1, 2, 3, 6, 7, 10, 37, 64, 100, 255}) {
        SCOPED_TRACE(n);
        std::vector<double> const x = nodes(n), w = weights(n);
        for (int i = 0; i < n; ++i) {
            long double dp;
            EXPECT_LT(std::fabs(newtonStep(n, x[i], &dp)), 4e-16) << i;
            // 1 - x^2 at a rounded node near +-1 limits this formula to about 1e-13.
            EXPECT_NEAR(double(2 / ((1 - x[i] * x[i]) * dp * dp)), w[i], 1e-12 * w[i]) << i;
            EXPECT_GT(w[i], 0.0);
            // Symmetry is checked with exact equality: each mirrored node is the exact negative of
            // its partner, and the two weights are identical.
            EXPECT_EQ(-x[i], x[n - 1 - i]);
            EXPECT_EQ(w[i], w[n - 1 - i]);
            if (i > 0) {
                EXPECT_LT(x[i - 1], x[i]);
            }
        }
    }
}

TEST(GaussLegendreRule, Order100)
{
    // The outermost node of order 100, compared with a tabulated value; by symmetry x[0] is its
    // negative.
    std::vector<double> const x = nodes(100), w = weights(100);
    EXPECT_NEAR(0.9997137267734413, x[99], 2e-16);
    EXPECT_NEAR(-0.9997137267734413, x[0], 2e-16);
    double sum = 0;
    for (double v : w) sum += v;
    // The weights integrate f = 1 over [-1, 1], so they must add up to its length, 2.
    EXPECT_NEAR(2.0, sum, 1e-15);
}

// 8 n^2 exceeds the int range for this order.
TEST(GaussLegendreRule, LargeOrderStaysAccurate)
{
    // 8 · 16500² = 2,178,000,000, which is above INT_MAX = 2,147,483,647, so any such product
    // inside the builder must not be formed in int.
    int const n = 16500;
    std::vector<double> x(n), w(n);
    legendre_compute(n, x.data(), w.data());
    double sum = 0;
    for (double v : w) sum += v;
    EXPECT_NEAR(2.0, sum, 1e-12);
    // ASSERT stops at the first node out of order rather than reporting thousands of failures.
    for (int i = 1; i < n; ++i) ASSERT_LT(x[i - 1], x[i]);
    // Each Newton check costs n recurrence steps, so only a few nodes are checked: the two
    // outermost, one near the end and one past the middle.
    for (int i : {n - 1, n - 2, n - 100, n / 2 + 7}) {
        EXPECT_LT(std::fabs(newtonStep(n, x[i], nullptr)), 1e-15) << i;
    }
}

TEST(GaussLegendreRule, FloatRuleIsRoundedDoubleRule)
{
    for (int n : {1, 2, 5, 16, 100}) {
        std::vector<double> const x = nodes(n), w = weights(n);
        std::vector<float> xf(n), wf(n);
        // The float instantiation, and a GaussLegendre<float> built from it, must hold exactly the
        // double rule rounded once to float.
        legendre_compute<float>(n, xf.data(), wf.data());
        GaussLegendre<float> rule(n);
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(float(x[i]), xf[i]);
            EXPECT_EQ(float(w[i]), wf[i]);
            EXPECT_EQ(float(x[i]), rule.x[i]);
            EXPECT_EQ(float(w[i]), rule.w[i]);
        }
    }
}

// The builder's own refusal: message on standard output, exit status 1. Standard
// output is routed to the captured standard error and standard error is dropped,
// so the message must come on standard output to be seen.
void computeWithStdoutOnly(int order)
{
    // Flushed first so that earlier buffered output is not sent through the redirected descriptor.
    std::fflush(stdout);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    int const null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    // Order −3 goes through the float instantiation and order 0 through the double one, so both
    // refusals are exercised.
    if (order == -3) {
        float x[1], w[1];
        legendre_compute<float>(order, x, w);
    } else {
        double x[1], w[1];
        legendre_compute(order, x, w);
    }
}

TEST(GaussLegendreRuleDeathTest, OrderBelowOneEndsProcess)
{
    // The regex is anchored at both ends, so the message must be the whole of the child's captured
    // output.
    EXPECT_EXIT(computeWithStdoutOnly(0), ::testing::ExitedWithCode(1),
                "^\nLEGENDRE_COMPUTE - Fatal error!\n  Illegal value of ORDER = 0\n$");
    EXPECT_EXIT(computeWithStdoutOnly(-3), ::testing::ExitedWithCode(1),
                "^\nLEGENDRE_COMPUTE - Fatal error!\n  Illegal value of ORDER = -3\n$");
}

// ---- Rule holder and integrator ----

template <typename T>
struct Power {
    using return_type = std::complex<T>;
    int k;
    std::complex<T> operator()(T x) const { return std::complex<T>(std::pow(x, k), 0); }
};

template <typename T>
struct Cis {
    using return_type = std::complex<T>;
    // e^{ix}; over [0, π] its integral is (e^{iπ} − 1)/i = 2i, so the real part is 0 and the
    // imaginary part 2.
    std::complex<T> operator()(T x) const { return std::complex<T>(std::cos(x), std::sin(x)); }
};

struct Counting {
    using return_type = std::complex<double>;
    // Calls are counted in the caller's int through this pointer; since the integrand always
    // returns 1, the integral over [a, b] is b − a.
    int* calls;
    std::complex<double> operator()(double) const
    {
        ++*calls;
        return 1.0;
    }
};

// Closed-form ∫_a^b x^k; it is negative for reversed ends such as (3, 1).
double powerIntegral(int k, double a, double b) { return (std::pow(b, k + 1) - std::pow(a, k + 1)) / (k + 1); }

TEST(Integ, ExpOfJxOverZeroToPi)
{
    GaussLegendre<double> gld(20);
    std::complex<double> const d = Integ<double>(gld)(Cis<double>(), 0.0, M_PI);
    EXPECT_NEAR(0.0, d.real(), 1e-14);
    EXPECT_NEAR(2.0, d.imag(), 1e-14);

    GaussLegendre<float> glf(20);
    std::complex<float> const f = Integ<float>(glf)(Cis<float>(), 0.0f, float(M_PI));
    EXPECT_NEAR(0.0, f.real(), 1e-6);
    EXPECT_NEAR(2.0, f.imag(), 1e-6);
}

TEST(Integ, PolynomialsOverArbitraryIntervals)
{
    GaussLegendre<double> gl(4);
    Integ<double> integ(gl);
    // The pair {3, 1} runs backwards, so the expected integral is the negative of the one over [1,
    // 3].
    double const ends[][2] = {{0, 1}, {1, 3}, {-2.5, 0.5}, {3, 1}};
    // A 4-point rule is exact up to degree 7, so every k up to 7 must match to rounding.
    for (auto const& e : ends)
        for (int k = 0; k <= 7; ++k)
            EXPECT_NEAR(powerIntegral(k, e[0], e[1]), integ(Power<double>{k}, e[0], e[1]).real(),
                        1e-13 * std::max(1.0, std::fabs(powerIntegral(k, e[0], e[1]))))
                << e[0] << " " << e[1] << " " << k;
}

// A new interval that equals the mapped end nodes of the previous one is still
// a new interval.
TEST(Integ, IntervalEqualToPreviousMappedEndNodes)
{
    GaussLegendre<double> gl(5);
    Integ<double> integ(gl);
    // The first call maps the rule onto [0, 1]; the next interval is then taken from gl.xt, so its
    // ends equal values the integrator has already computed.
    integ(Power<double>{2}, 0.0, 1.0);
    double const a = gl.xt[0], b = gl.xt[4];
    EXPECT_NEAR(powerIntegral(2, a, b), integ(Power<double>{2}, a, b).real(), 1e-15);
}

// Lobatto-type rules have end nodes -1 and +1, so their mapped end nodes equal
// the interval: new nodes loaded with the same order must still be used.
TEST(Integ, NewDataWithSameOrderIsUsed)
{
    // Interleaved (node, weight) pairs: nodes −1, 0, 1 with weights 1/3, 4/3, 1/3 (Simpson's
    // rule), which is exact for x² on [0, 2], giving 8/3.
    double simpson[6] = {-1, 1.0 / 3, 0, 4.0 / 3, 1, 1.0 / 3};
    GaussLegendre<double> gl(3);
    gl.setData(3, simpson);
    Integ<double> integ(gl);
    EXPECT_NEAR(8.0 / 3, integ(Power<double>{2}, 0.0, 2.0).real(), 1e-15);

    // Doubled weights with the same order and the same end nodes give 16/3 only if the newly
    // loaded weights are actually read.
    double doubled[6] = {-1, 2.0 / 3, 0, 8.0 / 3, 1, 2.0 / 3};
    gl.setData(3, doubled);
    EXPECT_NEAR(16.0 / 3, integ(Power<double>{2}, 0.0, 2.0).real(), 1e-15);
}

TEST(Integ, EmptyIntervalNeverCallsIntegrand)
{
    GaussLegendre<double> gl(8);
    int calls = 0;
    // Equal ends give 0 without a single call to the integrand.
    EXPECT_EQ(std::complex<double>(0), Integ<double>(gl)(Counting{&calls}, 0.25, 0.25));
    EXPECT_EQ(0, calls);
    // An 8-point rule calls the integrand once per node; the constant 1 over [0, 8] gives 8.
    EXPECT_EQ(std::complex<double>(8), Integ<double>(gl)(Counting{&calls}, 0.0, 8.0));
    EXPECT_EQ(8, calls);
}

using GaussLegendreHolder = qvtest::HandlerTest;

TEST_F(GaussLegendreHolder, SetOrderAndSetData)
{
    GaussLegendre<double> gl(3);
    // Nodes ±0.5 with weight 1 each, in the same interleaved node-weight layout.
    double data[4] = {-0.5, 1.0, 0.5, 1.0};
    gl.setData(2, data);
    EXPECT_EQ(2, gl.order);
    EXPECT_EQ(-0.5, gl.x[0]);
    gl.setOrder(2);  // same order: the loaded nodes stay
    EXPECT_EQ(-0.5, gl.x[0]);
    // A different order recomputes the Gauss rule, so the loaded nodes are replaced by order 3's:
    // ±√0.6 and 0, with middle weight 8/9.
    gl.setOrder(3);
    EXPECT_EQ(3, gl.order);
    EXPECT_NEAR(std::sqrt(0.6), gl.x[2], 2e-16);
    EXPECT_NEAR(8.0 / 9, gl.w[1], 2e-16);
}

TEST_F(GaussLegendreHolder, OrderBelowOneIsRefused)
{
    GaussLegendre<double> gl(3);
    double data[2] = {0, 2};
    // The text in each failing check is the condition the holder tested.
    EXPECT_CHECK_FAILS(gl.setOrder(0), "newOrder>0");
    EXPECT_CHECK_FAILS(gl.setData(-1, data), "newOrder>0");
    EXPECT_CHECK_FAILS(GaussLegendre<float>(0), "order>0");
    try {
        gl.setOrder(-5);
        ADD_FAILURE() << "order -5 accepted";
    } catch (qvtest::AssertionFailure const& e) {
        EXPECT_EQ("src/FastNearfield/GaussLegendre", e.file);
    }
    // The rule is untouched.
    EXPECT_EQ(3, gl.order);
    EXPECT_NEAR(std::sqrt(0.6), gl.x[2], 2e-16);
    Integ<double> integ(gl);
    // After the refused calls the old rule still integrates 1 over [-1, 1] to 2.
    EXPECT_NEAR(2.0, integ(Power<double>{0}, -1.0, 1.0).real(), 1e-15);
}

TEST(GaussLegendreHolderCopy, CopySharesArraysAndFreesNothing)
{
    GaussLegendre<double> original(4);
    {
        // A copy marks itself isCopy and shares the original's pointers; when it leaves scope it
        // must not free them.
        GaussLegendre<double> copy(original);
        EXPECT_TRUE(copy.isCopy);
        EXPECT_EQ(original.x, copy.x);
        EXPECT_EQ(original.wt, copy.wt);
    }
    // The original's arrays are still alive and valid.
    EXPECT_NEAR(2.0, Integ<double>(original)(Power<double>{0}, -1.0, 1.0).real(), 1e-15);
}

TEST(GaussLegendreHolderCopy, CopyGetsOwnArraysWhenResized)
{
    GaussLegendre<double> original(4);
    GaussLegendre<double> copy(original);
    // Resizing a copy gives it arrays of its own and clears isCopy; the original keeps order 4 and
    // its own arrays.
    copy.setOrder(6);
    EXPECT_FALSE(copy.isCopy);
    EXPECT_NE(original.x, copy.x);
    EXPECT_EQ(4, original.order);
    EXPECT_NEAR(2.0, Integ<double>(copy)(Power<double>{0}, -1.0, 1.0).real(), 1e-15);
}

// ---- Rule export ----

// Expected source text, with the values of the rule written at precision 16.
std::string sourceText(int order, std::string const& comment, std::string const& lineStart, char open,
                       char close, std::string const& end, int base)
{
    std::ostringstream s;
    // Each header line is the language's comment marker followed by the text, including empty
    // lines that are the marker alone.
    for (char const* line : {"", "  Weights W, abscissas X and range R", "  for a Gauss-Legendre quadrature rule"})
        s << comment << line << "\n";
    s << comment << "  ORDER = " << order << "\n";
    for (char const* line : {"", "  Standard rule:", "    Integral ( -1 <= x <= +1 ) f(x) dx",
                             "    is to be approximated by", "    sum ( 1 <= I <= ORDER ) w(i) * f(x(i)).", ""})
        s << comment << line << "\n";
    s.precision(16);
    std::vector<double> const x = nodes(order), w = weights(order);
    // Weights come first, then a blank line, then the nodes, then a blank line and the range −1,
    // 1; indexes start at base, 0 for C++ and 1 otherwise.
    for (int i = 0; i < order; ++i) s << lineStart << "w" << open << i + base << close << " = " << w[i] << end << "\n";
    s << "\n";
    for (int i = 0; i < order; ++i) s << lineStart << "x" << open << i + base << close << " = " << x[i] << end << "\n";
    s << "\n";
    s << lineStart << "r" << open << base << close << " = -1" << end << "\n";
    s << lineStart << "r" << open << base + 1 << close << " = 1" << end << "\n";
    return s.str();
}

TEST(RuleExport, SourceTexts)
{
    struct Case {
        std::string prefix, comment, lineStart;
        char open, close;
        std::string end;
        int base;
    };
    // Upper- and lower-case prefixes must give the same text: each language's comment marker,
    // indentation, brackets, statement end and first index.
    Case const cases[] = {
        {"C++", "//", "  ", '[', ']', ";", 0},  {"c++", "//", "  ", '[', ']', ";", 0},
        {"F77", "c", "      ", '(', ')', "", 1}, {"f77", "c", "      ", '(', ')', "", 1},
        {"F90", "!", "  ", '(', ')', "", 1},     {"f90", "!", "  ", '(', ')', "", 1},
        {"MAT", "%", "  ", '(', ')', ";", 1},    {"mat", "%", "  ", '(', ')', ";", 1},
    };
    for (Case const& c : cases) {
        // Capture collects standard output and standard error separately until stop.
        qvtest::Capture cap;
        legendre_handle(3, c.prefix);
        cap.stop();
        EXPECT_EQ(sourceText(3, c.comment, c.lineStart, c.open, c.close, c.end, c.base), cap.out()) << c.prefix;
        EXPECT_EQ("", cap.err());
    }
}

TEST(RuleExport, CxxTextOfOrderTwo)
{
    qvtest::Capture cap;
    legendre_handle(2, "c++");
    cap.stop();
    std::string const& out = cap.out();
    EXPECT_EQ(0u, out.find("//\n//  Weights W, abscissas X and range R\n"));
    EXPECT_NE(std::string::npos, out.find("//  ORDER = 2\n"));
    EXPECT_NE(std::string::npos, out.find("  x[0] = -0.57735026918962"));
    EXPECT_NE(std::string::npos, out.find("  x[1] = 0.57735026918962"));
    EXPECT_NE(std::string::npos, out.find("\n\n  r[0] = -1;\n  r[1] = 1;\n"));
    // 6 is the default precision of an iostream, so precision 16 must not outlive the call.
    EXPECT_EQ(6, std::cout.precision());  // the caller's stream precision is restored
}

TEST(RuleExport, TableFiles)
{
    qvtest::TempDir dir;
    std::string const prefix = dir.file("rule");
    qvtest::Capture cap;
    legendre_handle(1, prefix);
    cap.stop();
    // A prefix that names no language writes three table files, with _w, _x and _r appended to the
    // prefix, and announces each one.
    EXPECT_EQ("\n  Creating quadrature files.\n\n  Root file name is     \"" + prefix +
                  "\".\n\n  Weight file will be   \"" + prefix + "_w.txt\".\n  Abscissa file will be \"" + prefix +
                  "_x.txt\".\n  Region file will be   \"" + prefix + "_r.txt\".\n",
              cap.out());
    // Order 1: weight 2, node 0, range −1 and 1, each right-aligned in a field of 24 characters
    // followed by two blanks.
    EXPECT_EQ("                       2  \n", qvtest::readFile(prefix + "_w.txt"));
    EXPECT_EQ("                       0  \n", qvtest::readFile(prefix + "_x.txt"));
    EXPECT_EQ("                      -1  \n                       1  \n", qvtest::readFile(prefix + "_r.txt"));
}

TEST(RuleExport, TableWithSeveralColumnsAndPrecision16)
{
    qvtest::TempDir dir;
    double table[4] = {1.0 / 3, -2, 0.125, 1e-3};
    // Rows are consecutive pairs of the array: (1/3, −2) and then (0.125, 0.001), written at
    // precision 16.
    dtable_write0(dir.file("t.txt"), 2, 2, table);
    EXPECT_EQ("      0.3333333333333333                        -2  \n"
              "                   0.125                     0.001  \n",
              qvtest::readFile(dir.file("t.txt")));
}

TEST(RuleExport, UnwritableFileIsReportedAndSkipped)
{
    qvtest::TempDir dir;
    double table[1] = {1};
    qvtest::Capture cap;
    // The directory does not exist, so the open fails; the error goes to standard error and the
    // call returns instead of ending the process.
    dtable_write0(dir.file("missing/t.txt"), 1, 1, table);
    cap.stop();
    EXPECT_EQ("\nDTABLE_WRITE0 - Fatal error!\n  Could not open the output file.\n", cap.err());
    EXPECT_EQ("", cap.out());
}

TEST(RuleExport, Timestamp)
{
    qvtest::Capture cap;
    timestamp();
    cap.stop();
    // Read back with the same format.
    std::istringstream in(cap.out());
    std::tm t{};
    in >> std::get_time(&t, "%d %B %Y %I:%M:%S %p");
    EXPECT_FALSE(in.fail()) << cap.out();
    EXPECT_EQ('\n', in.get());
    EXPECT_EQ(std::char_traits<char>::eof(), in.get());
    // tm_year counts years since 1900, so this rejects a parse that left the year near zero.
    EXPECT_GT(t.tm_year, 100);
}

}  // namespace
