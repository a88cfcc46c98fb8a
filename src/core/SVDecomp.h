#ifndef QV_CORE_SVDECOMP_H
#define QV_CORE_SVDECOMP_H

// Singular value decomposition of square real matrices (Golub-Reinsch) and of
// square complex matrices through their real 2n x 2n representation.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <vector>

#include "ErrorHandler.h"
#include "VarMatrix.h"

// Orders indexes by descending value of the held vector.
template <typename V>
struct lookup_gt {
    explicit lookup_gt(V const& v) : v(v) {}
    bool operator()(unsigned i, unsigned j) const { return v[i] > v[j]; }
    V const& v;
};

namespace svd_detail {

// sqrt(a^2 + b^2) without destructive overflow or underflow.
inline double pythag(double a, double b)
{
    double const absa = std::fabs(a);
    double const absb = std::fabs(b);
    if (absa > absb) return absa * std::sqrt(1.0 + (absb / absa) * (absb / absa));
    return absb == 0.0 ? 0.0 : absb * std::sqrt(1.0 + (absa / absb) * (absa / absb));
}

inline double sign(double a, double b) { return b >= 0.0 ? std::fabs(a) : -std::fabs(a); }

// Householder vector of the elements first .. last-1 of a row or column
// (e(k) is element k): scales them by 1/scale, stores the vector in place,
// sets g to the new diagonal value and returns the normalising factor h.
template <typename T, typename Elem>
T householder(Elem e, int first, int last, T scale, T& g)
{
    T s = 0;
    for (int k = first; k < last; ++k) {
        e(k) /= scale;
        s += e(k) * e(k);
    }
    T const f = e(first);
    g = -sign(std::sqrt(s), f);
    T const h = f * g - s;
    e(first) = f - g;
    return h;
}

// Ends the process when an iteration does not converge.
[[noreturn]] inline void noConvergence() { std::exit(666); }

}  // namespace svd_detail

// a = U diag(w) V^T for a square real matrix: on return a holds U, w the
// singular values (in the order they converged) and v holds V.
template <typename T>
void svdecomp(VarMatrix<T>& a, VarVector<T>& w, VarMatrix<T>& v)
{
    using svd_detail::pythag;
    using svd_detail::sign;
    QV_CHECK(a.rows == a.columns, 69, "src/core/SVDecomp");
    QV_CHECK(v.rows == a.rows, 70, "src/core/SVDecomp");
    QV_CHECK(v.columns == a.rows, 71, "src/core/SVDecomp");

    int const m = int(a.columns);
    int const n = int(a.rows);
    if (w.size() != unsigned(n)) w.resize(unsigned(n));
    T* const ad = a.data();
    T* const vd = v.data();
    T* const wd = w.data();
    int const as = int(a.columns);
    int const vs = int(v.columns);
    auto A = [ad, as](int i, int j) -> T& { return ad[i * as + j]; };
    auto V = [vd, vs](int i, int j) -> T& { return vd[i * vs + j]; };

    std::vector<T> rv1(size_t(n), T(0));
    T g = 0, scale = 0, anorm = 0;
    int l = 0;

    // Householder reduction to upper bidiagonal form.
    for (int i = 0; i < n; ++i) {
        l = i + 1;
        rv1[i] = scale * g;
        g = 0;
        scale = 0;
        if (i < m) {
            for (int k = i; k < m; ++k) scale += std::fabs(A(k, i));
            if (scale != 0) {
                auto column = [&](int k) -> T& { return A(k, i); };
                T const h = svd_detail::householder(column, i, m, scale, g);
                for (int j = l; j < n; ++j) {
                    T s = 0;
                    for (int k = i; k < m; ++k) s += A(k, i) * A(k, j);
                    T const fj = s / h;
                    for (int k = i; k < m; ++k) A(k, j) += fj * A(k, i);
                }
                for (int k = i; k < m; ++k) A(k, i) *= scale;
            }
        }
        wd[i] = scale * g;
        g = 0;
        scale = 0;
        if (i < m && i != n - 1) {
            for (int k = l; k < n; ++k) scale += std::fabs(A(i, k));
            if (scale != 0) {
                auto row = [&](int k) -> T& { return A(i, k); };
                T const h = svd_detail::householder(row, l, n, scale, g);
                for (int k = l; k < n; ++k) rv1[k] = A(i, k) / h;
                for (int j = l; j < m; ++j) {
                    T s = 0;
                    for (int k = l; k < n; ++k) s += A(j, k) * A(i, k);
                    for (int k = l; k < n; ++k) A(j, k) += s * rv1[k];
                }
                for (int k = l; k < n; ++k) A(i, k) *= scale;
            }
        }
        // A NaN sticks in anorm, so that non-finite input never passes a
        // negligibility test and ends in the non-convergence exit below.
        T const t = std::fabs(wd[i]) + std::fabs(rv1[i]);
        if (std::isnan(t) || t > anorm) anorm = t;
    }

    // Accumulation of the right-hand transformations.
    for (int i = n - 1; i >= 0; --i) {
        if (i < n - 1) {
            if (g != 0) {
                // Double division avoids a possible underflow.
                for (int j = l; j < n; ++j) V(j, i) = (A(i, j) / A(i, l)) / g;
                for (int j = l; j < n; ++j) {
                    T s = 0;
                    for (int k = l; k < n; ++k) s += A(i, k) * V(k, j);
                    for (int k = l; k < n; ++k) V(k, j) += s * V(k, i);
                }
            }
            for (int j = l; j < n; ++j) V(i, j) = V(j, i) = 0;
        }
        V(i, i) = 1;
        g = rv1[i];
        l = i;
    }

    // Accumulation of the left-hand transformations.
    for (int i = std::min(m, n) - 1; i >= 0; --i) {
        l = i + 1;
        g = wd[i];
        for (int j = l; j < n; ++j) A(i, j) = 0;
        if (g != 0) {
            g = 1 / g;
            for (int j = l; j < n; ++j) {
                T s = 0;
                for (int k = l; k < m; ++k) s += A(k, i) * A(k, j);
                T const f = (s / A(i, i)) * g;
                for (int k = i; k < m; ++k) A(k, j) += f * A(k, i);
            }
            for (int j = i; j < m; ++j) A(j, i) *= g;
        } else {
            for (int j = i; j < m; ++j) A(j, i) = 0;
        }
        ++A(i, i);
    }

    // Diagonalisation of the bidiagonal form by implicit shifted QR.
    for (int k = n - 1; k >= 0; --k) {
        for (int its = 1; its <= 30; ++its) {
            bool flag = true;
            int nm = 0;
            // Split search. rv1[0] is always 0, so the search ends at l = 0 at the
            // latest; stopping there explicitly keeps NaN input inside the arrays.
            for (l = k; l >= 0; --l) {
                nm = l - 1;
                if (l == 0 || std::fabs(rv1[l]) + anorm == anorm) {
                    flag = false;
                    break;
                }
                if (std::fabs(wd[nm]) + anorm == anorm) break;
            }
            if (flag) {
                // Cancellation of rv1[l] when w[l-1] is negligible.
                T c = 0, s = 1;
                for (int i = l; i <= k; ++i) {
                    T const f = s * rv1[i];
                    rv1[i] = c * rv1[i];
                    if (std::fabs(f) + anorm == anorm) break;
                    g = wd[i];
                    T h = pythag(f, g);
                    wd[i] = h;
                    h = 1 / h;
                    c = g * h;
                    s = -f * h;
                    for (int j = 0; j < m; ++j) {
                        T const y = A(j, nm);
                        T const z = A(j, i);
                        A(j, nm) = y * c + z * s;
                        A(j, i) = z * c - y * s;
                    }
                }
            }
            T z = wd[k];
            if (l == k) {
                // Converged: make the singular value non-negative.
                if (z < 0) {
                    wd[k] = -z;
                    for (int j = 0; j < n; ++j) V(j, k) = -V(j, k);
                }
                break;
            }
            if (its == 30) svd_detail::noConvergence();

            // Shift from the bottom 2 x 2 minor.
            T x = wd[l];
            nm = k - 1;
            T y = wd[nm];
            g = rv1[nm];
            T h = rv1[k];
            T f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2 * h * y);
            g = pythag(f, 1);
            f = ((x - z) * (x + z) + h * ((y / (f + sign(g, f))) - h)) / x;

            // Next QR transformation.
            T c = 1, s = 1;
            for (int j = l; j <= nm; ++j) {
                int const i = j + 1;
                g = rv1[i];
                y = wd[i];
                h = s * g;
                g = c * g;
                z = pythag(f, h);
                rv1[j] = z;
                c = f / z;
                s = h / z;
                f = x * c + g * s;
                g = g * c - x * s;
                h = y * s;
                y *= c;
                for (int jj = 0; jj < n; ++jj) {
                    x = V(jj, j);
                    z = V(jj, i);
                    V(jj, j) = x * c + z * s;
                    V(jj, i) = z * c - x * s;
                }
                z = pythag(f, h);
                wd[j] = z;
                if (z != 0) {
                    z = 1 / z;
                    c = f * z;
                    s = h * z;
                }
                f = c * g + s * y;
                x = c * y - s * g;
                for (int jj = 0; jj < m; ++jj) {
                    y = A(jj, j);
                    z = A(jj, i);
                    A(jj, j) = y * c + z * s;
                    A(jj, i) = z * c - y * s;
                }
            }
            rv1[l] = 0;
            rv1[k] = f;
            wd[k] = x;
        }
    }
}

namespace svd_detail {

using CVector = std::vector<std::complex<double>>;

// Complex inner product p^H q.
inline std::complex<double> dot(CVector const& p, CVector const& q)
{
    std::complex<double> s(0);
    for (size_t i = 0; i < p.size(); ++i) s += std::conj(p[i]) * q[i];
    return s;
}

inline double norm2(CVector const& p) { return std::real(dot(p, p)); }

// Chooses `count` of the candidate vectors that are independent over the
// complex numbers and makes them orthonormal (Gram-Schmidt with pivoting: each
// step takes the first candidate whose remainder is at least half as large as
// the largest one). The first choice is taken as it is. When partners is given,
// its vectors undergo the same linear combinations as their candidates.
inline void chooseOrthonormal(std::vector<CVector> lead, std::vector<CVector>* partners, unsigned count,
                              std::vector<CVector>& leadOut, std::vector<CVector>* partnersOut)
{
    std::vector<bool> used(lead.size(), false);
    for (unsigned taken = 0; taken < count; ++taken) {
        double largest = 0;
        for (size_t j = 0; j < lead.size(); ++j)
            if (!used[j]) largest = std::max(largest, norm2(lead[j]));
        size_t pick = 0;
        while (used[pick] || norm2(lead[pick]) < 0.5 * largest) ++pick;
        used[pick] = true;

        CVector q = lead[pick];
        CVector p = partners ? (*partners)[pick] : CVector();
        if (taken > 0) {
            double const scale = 1.0 / std::sqrt(norm2(q));
            for (auto& e : q) e *= scale;
            for (auto& e : p) e *= scale;
        }
        for (size_t j = 0; j < lead.size(); ++j) {
            if (used[j]) continue;
            std::complex<double> const coef = dot(q, lead[j]);
            for (size_t i = 0; i < q.size(); ++i) lead[j][i] -= coef * q[i];
            if (partners)
                for (size_t i = 0; i < p.size(); ++i) (*partners)[j][i] -= coef * p[i];
        }
        leadOut.push_back(q);
        if (partnersOut) partnersOut->push_back(p);
    }
}

}  // namespace svd_detail

// a = U diag(w) V^H for a square complex matrix: on return a holds U, w the
// singular values in descending order and v holds V. w must have a.rows
// elements and v at least the shape of a.
template <typename T>
void c_svdecomp(VarMatrix<T>& a, VarVector<double>& w, VarMatrix<T>& v)
{
    using svd_detail::CVector;
    QV_CHECK(a.rows == a.columns, 331, "src/core/SVDecomp");
    QV_CHECK(w.size() == a.rows, 332, "src/core/SVDecomp");
    QV_CHECK(v.rows >= a.rows, 333, "src/core/SVDecomp");
    QV_CHECK(v.columns >= a.columns, 334, "src/core/SVDecomp");

    unsigned const r = a.rows;
    unsigned const c = a.columns;
    if (r == 0) return;

    // Real representation: every singular value of a occurs twice in B, with
    // two partner vectors that stand for one complex vector and i times it.
    VarMatrix<double> B(2 * r, 2 * c);
    for (unsigned j = 0; j < r; ++j)
        for (unsigned k = 0; k < c; ++k) {
            B(j, k) = a(j, k).real();
            B(j, k + c) = a(j, k).imag();
            B(j + r, k) = -a(j, k).imag();
            B(j + r, k + c) = a(j, k).real();
        }
    VarVector<double> wt(2 * r);
    VarMatrix<double> Vt(2 * r, 2 * c);
    svdecomp(B, wt, Vt);

    std::vector<unsigned> idx(2 * r);
    std::iota(idx.begin(), idx.end(), 0u);
    std::sort(idx.begin(), idx.end(), lookup_gt<VarVector<double>>(wt));

    auto leftVector = [&](unsigned col) {
        CVector u(r);
        for (unsigned l = 0; l < r; ++l) u[l] = std::complex<double>(B(l, col), -B(l + r, col));
        return u;
    };
    auto rightVector = [&](unsigned col) {
        CVector x(r);
        for (unsigned i = 0; i < r; ++i) x[i] = std::complex<double>(Vt(i, col), -Vt(i + r, col));
        return x;
    };

    // Values this close are one repeated singular value; values up to zeroLevel
    // are zero, where left and right vectors need not come in matching pairs.
    double const wmax = wt[idx[0]];
    double const groupGap = 1e-10 * wmax;
    double const zeroLevel = 16.0 * (2 * r) * std::numeric_limits<double>::epsilon() * wmax;

    std::vector<CVector> U, V;
    U.reserve(r);
    V.reserve(r);
    for (unsigned start = 0, end = 0; start < 2 * r; start = end) {
        end = start + 1;
        while (end < 2 * r && wt[idx[end - 1]] - wt[idx[end]] <= groupGap) ++end;
        // As many vectors as the group holds even positions of the sorted order,
        // with the values found there.
        unsigned const count = (end + 1) / 2 - (start + 1) / 2;
        for (unsigned p = 0; p < count; ++p) w[unsigned(U.size()) + p] = wt[idx[start + (start & 1u) + 2 * p]];

        std::vector<CVector> lefts, rights;
        for (unsigned j = start; j < end; ++j) {
            lefts.push_back(leftVector(idx[j]));
            rights.push_back(rightVector(idx[j]));
        }
        if (wt[idx[start]] <= zeroLevel) {
            svd_detail::chooseOrthonormal(rights, nullptr, count, V, nullptr);
            svd_detail::chooseOrthonormal(lefts, nullptr, count, U, nullptr);
        } else {
            // a v = w u holds for each pair and so for the same combinations of pairs.
            svd_detail::chooseOrthonormal(rights, &lefts, count, V, &U);
        }
    }

    for (unsigned l = 0; l < r; ++l)
        for (unsigned m = 0; m < c; ++m) a(l, m) = U[m][l];
    for (unsigned i = 0; i < r; ++i)
        for (unsigned l = 0; l < c; ++l) v(i, l) = V[l][i];
}

#endif
