/*
 * Tests the complex singular value decomposition c_svdecomp and the real svdecomp on square
 * matrices. Each complex case goes through decompose, which hands c_svdecomp a copy of the input
 * to overwrite with U. expectValid then checks the factors against the input, using products and
 * norms written in this file. Inputs are seeded random matrices, scaled unitary DFT matrices, and
 * diagonal or constructed matrices whose singular values are known. Further tests cover the shape
 * preconditions, an oversized v and the exit on non-finite input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <random>

#include "core/SVDecomp.h"
#include "core/VarMatrix.h"
#include "support/ThrowingHandler.h"

namespace {

using C = std::complex<double>;
using CMatrix = VarMatrix<C>;

CMatrix randomMatrix(unsigned n, unsigned seed)
{
    // A fixed seed per size makes each run decompose the same matrix.
    std::mt19937 gen(seed);
    std::normal_distribution<double> d;
    CMatrix a(n, n);
    for (unsigned i = 0; i < n; ++i)
        for (unsigned j = 0; j < n; ++j) a(i, j) = C(d(gen), d(gen));
    return a;
}

// Unitary DFT matrix, optionally with its columns rotated by `shift`.
CMatrix fourier(unsigned n, unsigned shift = 0)
{
    CMatrix f(n, n);
    for (unsigned i = 0; i < n; ++i)
        for (unsigned j = 0; j < n; ++j)
            f(i, j) = std::polar(1 / std::sqrt(double(n)), 2 * M_PI * i * ((j + shift) % n) / n);
    return f;
}

// Plain products written here: a * b and a * b^H.
CMatrix product(CMatrix const& a, CMatrix const& b, bool adjointB)
{
    // b^H has b.columns rows and b.rows columns, so with adjointB the result takes b.rows columns
    // and the inner loop reads b(j, k) conjugated in place of b(k, j).
    CMatrix r(a.rows, adjointB ? b.rows : b.columns);
    for (unsigned i = 0; i < r.rows; ++i)
        for (unsigned j = 0; j < r.columns; ++j) {
            C s = 0;
            for (unsigned k = 0; k < a.columns; ++k) s += a(i, k) * (adjointB ? std::conj(b(j, k)) : b(k, j));
            r(i, j) = s;
        }
    return r;
}

double frobenius(CMatrix const& a)
{
    double s = 0;
    for (unsigned i = 0; i < a.rows; ++i)
        for (unsigned j = 0; j < a.columns; ++j) s += std::norm(a(i, j));
    return std::sqrt(s);
}

// Largest deviation of m^H m from the identity.
double unitarityError(CMatrix const& m)
{
    double e = 0;
    for (unsigned i = 0; i < m.columns; ++i)
        for (unsigned j = 0; j < m.columns; ++j) {
            C s = 0;
            for (unsigned k = 0; k < m.rows; ++k) s += std::conj(m(k, i)) * m(k, j);
            e = std::max(e, std::abs(s - (i == j ? 1.0 : 0.0)));
        }
    return e;
}

struct Factors {
    CMatrix u, v;
    VarVector<double> w;
};

Factors decompose(CMatrix const& a)
{
    // u starts as a copy of a because c_svdecomp overwrites it in place with U; v and w are sized
    // for a square input.
    Factors f{a, CMatrix(a.rows, a.rows), VarVector<double>(a.rows)};
    c_svdecomp(f.u, f.w, f.v);
    return f;
}

// Checks a decomposition: reconstruction, unitary factors, ordering and the
// sum of squared singular values against the Frobenius norm.
void expectValid(CMatrix const& a, Factors const& f)
{
    unsigned const n = a.rows;
    double const norm = frobenius(a);
    CMatrix us(f.u);
    for (unsigned i = 0; i < n; ++i)
        for (unsigned j = 0; j < n; ++j) us(i, j) *= f.w[j];
    EXPECT_LE(frobenius(product(us, f.v, true) - a), 1e-14 * n * norm);
    EXPECT_LT(unitarityError(f.u), 1e-13);
    EXPECT_LT(unitarityError(f.v), 1e-13);
    double sumSquares = 0;
    for (unsigned k = 0; k < n; ++k) {
        EXPECT_GE(f.w[k], 0.0);
        if (k > 0) {
            EXPECT_LE(f.w[k], f.w[k - 1]);
        }
        sumSquares += f.w[k] * f.w[k];
    }
    // The squared singular values of any matrix sum to its squared Frobenius norm, so this also
    // catches a lost or duplicated value.
    EXPECT_NEAR(norm * norm, sumSquares, 1e-13 * norm * norm);
}

TEST(ComplexSVD, RandomMatrices)
{
    for (unsigned n = 2; n <= 16; ++n) {
        SCOPED_TRACE(n);
        CMatrix const a = randomMatrix(n, 1000 + n);
        expectValid(a, decompose(a));
    }
}

TEST(ComplexSVD, TwoByTwoClosedForm)
{
    CMatrix a(2, 2);
    a(0, 0) = C(1, 2);
    a(0, 1) = C(-0.5, 3);
    a(1, 0) = C(2, -1);
    a(1, 1) = C(0.25, 0.75);
    double const f2 = std::pow(frobenius(a), 2);
    double const det = std::abs(a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0));
    // For a 2x2 matrix w0^2 + w1^2 = f2 and w0 w1 = |det|, so the squares are (f2 ± root)/2; here
    // f2 = 19.875, |det|^2 = 38.125 and root ≈ 15.573, giving w0 ≈ 4.210 and w1 ≈ 1.467.
    double const root = std::sqrt(f2 * f2 - 4 * det * det);
    Factors const f = decompose(a);
    EXPECT_NEAR(std::sqrt((f2 + root) / 2), f.w[0], 1e-14);
    EXPECT_NEAR(std::sqrt((f2 - root) / 2), f.w[1], 1e-14);
    expectValid(a, f);
}

// Repeated singular values: the identity, twice a unitary matrix and a matrix
// with a repeated non-zero and a repeated zero value.
TEST(ComplexSVD, RepeatedSingularValues)
{
    for (unsigned n : {1u, 2u, 3u, 5u, 8u}) {
        SCOPED_TRACE(n);
        CMatrix id(n, n);
        for (unsigned i = 0; i < n; ++i) id(i, i) = 1;
        Factors const f = decompose(id);
        for (unsigned k = 0; k < n; ++k) EXPECT_NEAR(1.0, f.w[k], 1e-15);
        expectValid(id, f);

        CMatrix twiceUnitary = fourier(n);
        for (unsigned i = 0; i < n; ++i)
            for (unsigned j = 0; j < n; ++j) twiceUnitary(i, j) *= 2.0;
        Factors const g = decompose(twiceUnitary);
        for (unsigned k = 0; k < n; ++k) EXPECT_NEAR(2.0, g.w[k], 1e-14);
        expectValid(twiceUnitary, g);
    }

    unsigned const n = 6;
    CMatrix s(n, n);
    double const values[n] = {3, 3, 3, 1, 0, 0};
    for (unsigned i = 0; i < n; ++i) s(i, i) = values[i];
    // a = F S G^H, where F and the column-shifted G are both unitary, so its singular values are
    // exactly the descending entries of S, including the two zeros.
    CMatrix const a = product(product(fourier(n), s, false), fourier(n, 2), true);
    Factors const f = decompose(a);
    for (unsigned k = 0; k < n; ++k) EXPECT_NEAR(values[k], f.w[k], 1e-14);
    expectValid(a, f);

    CMatrix const zero(4, 4);
    expectValid(zero, decompose(zero));
}

TEST(ComplexSVD, DiagonalMatrixIsSorted)
{
    CMatrix a(3, 3);
    a(0, 0) = C(0, 3);
    a(1, 1) = C(-1, 0);
    // The diagonal moduli are 3, 1 and 2; the decomposition must reorder them to 3, 2, 1 and carry
    // the phases in U and V.
    a(2, 2) = std::polar(2.0, 0.7);
    Factors const f = decompose(a);
    EXPECT_NEAR(3.0, f.w[0], 1e-15);
    EXPECT_NEAR(2.0, f.w[1], 1e-15);
    EXPECT_NEAR(1.0, f.w[2], 1e-15);
    expectValid(a, f);
}

TEST(RealSVD, ReconstructsAndKeepsVOrthogonal)
{
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> d(-1, 1);
    unsigned const n = 7;
    VarMatrix<double> a(n, n);
    for (unsigned i = 0; i < n; ++i)
        for (unsigned j = 0; j < n; ++j) a(i, j) = d(gen);
    VarMatrix<double> u(a), v(n, n);
    VarVector<double> w(3);  // resized by the decomposition
    svdecomp(u, w, v);
    ASSERT_EQ(n, w.size());
    for (unsigned i = 0; i < n; ++i)
        for (unsigned j = 0; j < n; ++j) {
            double s = 0, vtv = 0, utu = 0;
            for (unsigned k = 0; k < n; ++k) {
                // Real factors give a = U diag(w) V^T, so v is read at (j, k) without conjugation;
                // the same loop forms the entries of V^T V and U^T U.
                s += u(i, k) * w[k] * v(j, k);
                vtv += v(k, i) * v(k, j);
                utu += u(k, i) * u(k, j);
            }
            EXPECT_NEAR(a(i, j), s, 1e-14);
            EXPECT_NEAR(i == j ? 1.0 : 0.0, vtv, 1e-14);
            EXPECT_NEAR(i == j ? 1.0 : 0.0, utu, 1e-14);
        }
    for (unsigned k = 0; k < n; ++k) EXPECT_GE(w[k], 0.0);
}

using SVDShapes = qvtest::HandlerTest;

TEST_F(SVDShapes, PreconditionsAreChecked)
{
    CMatrix wide(2, 3), square(3, 3), small(2, 2);
    VarVector<double> w3(3), w2(2);
    // The complex checks let v be larger than a, while the real ones below need v to be exactly n
    // by n.
    EXPECT_CHECK_FAILS(c_svdecomp(wide, w2, small), "a.rows == a.columns");
    EXPECT_CHECK_FAILS(c_svdecomp(square, w2, square), "w.size() == a.rows");
    EXPECT_CHECK_FAILS(c_svdecomp(square, w3, small), "v.rows >= a.rows");
    CMatrix tall(3, 2);
    EXPECT_CHECK_FAILS(c_svdecomp(square, w3, tall), "v.columns >= a.columns");

    VarMatrix<double> rwide(2, 3), rsquare(3, 3), rsmall(2, 2), rtall(3, 2);
    EXPECT_CHECK_FAILS(svdecomp(rwide, w3, rsmall), "a.rows == a.columns");
    EXPECT_CHECK_FAILS(svdecomp(rsquare, w3, rsmall), "v.rows == a.rows");
    EXPECT_CHECK_FAILS(svdecomp(rsquare, w3, rtall), "v.columns == a.rows");
}

TEST(ComplexSVD, LargerVIsAccepted)
{
    CMatrix const a = randomMatrix(3, 5);
    CMatrix u(a), v(4, 5);
    VarVector<double> w(3);
    c_svdecomp(u, w, v);
    // Only the top-left 3x3 block of the 4x5 v holds V; it is copied out so that expectValid sees
    // square factors.
    Factors f{u, CMatrix(3, 3), w};
    for (unsigned i = 0; i < 3; ++i)
        for (unsigned j = 0; j < 3; ++j) f.v(i, j) = v(i, j);
    expectValid(a, f);
    // An entry outside that block must keep its initial zero.
    EXPECT_EQ(C(0), v(3, 4));
}

// Non-finite input cannot converge: the decomposition ends the process with
// its non-convergence status (666, seen as 666 mod 256).
TEST(ComplexSVDDeathTest, NonFiniteInputEndsWithNonConvergence)
{
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        CMatrix a = randomMatrix(4, 3);
        a(2, 1) = C(bad, 0);
        VarVector<double> w(4);
        CMatrix v(4, 4);
        // The exit status is reduced modulo 256, so 666 arrives as 154; the pattern "^$" expects
        // nothing on standard error.
        EXPECT_EXIT(c_svdecomp(a, w, v), ::testing::ExitedWithCode(666 % 256), "^$") << bad;
    }
}

}  // namespace
