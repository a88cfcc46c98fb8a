/*
 * Tests VarMatrix, VarVector and DiagMatrix: element access, filling from a flat array,
 * conjugation, arithmetic, products, stream output and the texts of failed shape and index checks.
 * twoByThree builds the 2x3 complex matrix that most of these tests start from.
 */
#include <gtest/gtest.h>

#include <complex>
#include <sstream>

#include "core/VarMatrix.h"
#include "support/ThrowingHandler.h"

namespace {

using C = std::complex<double>;
using CMatrix = VarMatrix<C>;

CMatrix twoByThree()
{
    double const values[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    CMatrix m(2, 3);
    // init reads the values row by row as real and imaginary pairs, so element (i, j) takes
    // values[2(3i + j)] and the value after it; for example, (1, 0) gets 7 and 8.
    init(m, values);
    return m;
}

TEST(VarMatrix, InitIsRowMajorAndInterleaved)
{
    CMatrix const m = twoByThree();
    EXPECT_EQ(C(1, 2), m(0, 0));
    EXPECT_EQ(C(5, 6), m(0, 2));
    EXPECT_EQ(C(7, 8), m(1, 0));
    EXPECT_EQ(C(3, 4), m.col(1)[0]);
    EXPECT_EQ(C(9, 10), m.col(1)[1]);
    // conjugated returns a new matrix; the next line checks that m itself is left as it was.
    EXPECT_EQ(C(11, -12), m.conjugated()(1, 2));
    EXPECT_EQ(C(11, 12), m(1, 2));  // unchanged
    // Norm gives the squared modulus: 9 + 16 = 25.
    EXPECT_DOUBLE_EQ(25.0, Norm(C(3, -4)));
    EXPECT_EQ(0.0, VarMatrix<double>(2, 2)(1, 1));
}

TEST(VarMatrix, Arithmetic)
{
    CMatrix a = twoByThree();
    CMatrix const b = a.conjugated();
    CMatrix const sum = a + b;
    EXPECT_EQ(C(14, 0), sum(1, 0));
    EXPECT_EQ(C(0, 24), (a - b)(1, 2));
    a -= b;
    EXPECT_EQ(C(0, 4), a(0, 0));

    VarVector<C> u(2), v(3);
    u[0] = C(1, 1);
    u[1] = 2;
    v[0] = C(0, 1);
    v[2] = 3;
    CMatrix const t = tensorProduct(u, 2.0 * v);
    // (1 + i) times 2i is -2 + 2i, which shows that u enters the product without conjugation.
    EXPECT_EQ(C(-2, 2), t(0, 0));  // no conjugation
    EXPECT_EQ(C(12, 0), t(1, 2));
    EXPECT_EQ(C(0, 0), t(1, 1));
    EXPECT_EQ(C(0, -1), conj(v)[0]);

    VarVector<double> d(3);
    d[0] = 2;
    d[1] = -1;
    d[2] = 0.5;
    // Multiplying by a diagonal matrix on the right scales column j by d[j], so (9, 10) is
    // multiplied by -1 and (11, 12) by 0.5.
    CMatrix const md = twoByThree() * DiagMatrix<double>(d);
    EXPECT_EQ(C(2, 4), md(0, 0));
    EXPECT_EQ(C(-9, -10), md(1, 1));
    EXPECT_EQ(C(5.5, 6), md(1, 2));

    // m n^T with a plain sum written here.
    CMatrix const m = twoByThree();
    // With n = conj(m), m n^T equals m m^H, a 2x2 matrix.
    CMatrix const p = multTransposed(m, m.conjugated());
    ASSERT_EQ(2u, p.rows);
    ASSERT_EQ(2u, p.columns);
    for (unsigned j = 0; j < 2; ++j)
        for (unsigned i = 0; i < 2; ++i) {
            C s = 0;
            for (unsigned k = 0; k < 3; ++k) s += m(j, k) * std::conj(m(i, k));
            EXPECT_EQ(s, p(j, i));
        }
}

TEST(VarMatrix, Printing)
{
    CMatrix m(2, 2);
    m(0, 0) = C(1, 2);
    m(0, 1) = C(3, 4);
    m(1, 0) = C(-5, 0.5);
    m(1, 1) = C(7, 8);
    std::ostringstream s;
    s << m;
    // Each output line holds one column of the matrix, with a space before every entry; the vector
    // prints on a single line with no newline.
    EXPECT_EQ(" (1,2) (-5,0.5)\n (3,4) (7,8)\n", s.str());

    VarVector<double> v(3);
    v[0] = 1.5;
    v[2] = -2;
    std::ostringstream t;
    t << v;
    EXPECT_EQ(" 1.5 0 -2", t.str());
}

using VarMatrixChecks = qvtest::HandlerTest;

TEST_F(VarMatrixChecks, ShapeAndIndexTexts)
{
    CMatrix const m = twoByThree();
    CMatrix const other(3, 2), wide(2, 4);
    EXPECT_CHECK_FAILS(m.col(3), "c < columns");
    EXPECT_CHECK_FAILS(m + other, "rhs.rows == rows");
    EXPECT_CHECK_FAILS(m - wide, "rhs.columns == columns");
    EXPECT_CHECK_FAILS(tensorProduct(VarVector<C>(0), VarVector<C>(2)), "a.size() > 0");
    EXPECT_CHECK_FAILS(tensorProduct(VarVector<C>(2), VarVector<C>(0)), "b.size() > 0");
    EXPECT_CHECK_FAILS(m * DiagMatrix<double>(VarVector<double>(2)), "m.columns == d.size()");
    EXPECT_CHECK_FAILS(multTransposed(m, other), "m.columns == n.columns");
    EXPECT_CHECK_FAILS(m(2, 0), "i < rows");
    EXPECT_CHECK_FAILS(m(0, 3), "j < columns");
    EXPECT_CHECK_FAILS(VarVector<double>(2)[2], "i < size()");
}

}  // namespace
