/*
 * Both classes check every index given to operator[] or operator() with QV_CHECK, while data()
 * gives raw storage to loops that index it directly. DiagMatrix is a VarVector that serves only to
 * select the column-scaling operator*. Each operator and helper builds a new result, from a copy
 * of an operand or a zeroed one, after checking the shapes it needs. rows and columns are public
 * and must agree with the storage for the checks and offsets to hold.
 */
#ifndef QV_CORE_VARMATRIX_H
#define QV_CORE_VARMATRIX_H

// Dense vectors and matrices whose sizes are run-time values. Storage is owned
// by the objects, row-major for matrices, and zero-filled on construction.

#include <complex>
#include <ostream>
#include <vector>

#include "ErrorHandler.h"

template <typename T>
class VarVector {
public:
    // Every element starts at T(0); the default is an empty vector.
    explicit VarVector(unsigned n = 0) : values(n, T(0)) {}

    unsigned size() const { return unsigned(values.size()); }
    // Changes the length; the contents are zero afterwards.
    void resize(unsigned n) { values.assign(n, T(0)); }

    T& operator[](unsigned i)
    {
        QV_CHECK(i < size(), 24, "src/core/VarMatrix");
        return values[i];
    }
    T const& operator[](unsigned i) const
    {
        QV_CHECK(i < size(), 29, "src/core/VarMatrix");
        return values[i];
    }
    T* data() { return values.data(); }
    T const* data() const { return values.data(); }

private:
    std::vector<T> values;
};

// A diagonal matrix given by its diagonal values.
template <typename T>
class DiagMatrix : public VarVector<T> {
public:
    // Copies the values; the vector's length is the matrix's order.
    explicit DiagMatrix(VarVector<T> const& diagonal) : VarVector<T>(diagonal) {}
};

template <typename T>
class VarMatrix {
public:
    // The product is taken in size_t so large shapes do not wrap in unsigned: 70000 x 70000 is
    // about 4.9e9 elements, above the 32-bit limit.
    VarMatrix(unsigned rows, unsigned columns) : rows(rows), columns(columns), values(size_t(rows) * columns, T(0)) {}

    T& operator()(unsigned i, unsigned j)
    {
        QV_CHECK(i < rows, 53, "src/core/VarMatrix");
        QV_CHECK(j < columns, 54, "src/core/VarMatrix");
        // Row-major offset: in a 3-column matrix, (2, 1) is element 7.
        return values[size_t(i) * columns + j];
    }
    T const& operator()(unsigned i, unsigned j) const
    {
        QV_CHECK(i < rows, 59, "src/core/VarMatrix");
        QV_CHECK(j < columns, 60, "src/core/VarMatrix");
        return values[size_t(i) * columns + j];
    }
    // Elements in storage order: (i, j) at i * columns + j.
    T* data() { return values.data(); }
    T const* data() const { return values.data(); }

    VarVector<T> col(unsigned c) const
    {
        QV_CHECK(c < columns, 69, "src/core/VarMatrix");
        VarVector<T> r(rows);
        for (unsigned i = 0; i < rows; ++i) r[i] = values[size_t(i) * columns + c];
        return r;
    }

    // Every element replaced by its complex conjugate (no transposition).
    VarMatrix conjugated() const
    {
        VarMatrix r(*this);
        // Needs a T to which std::conj's result converts, as std::complex does.
        for (T& z : r.values) z = std::conj(z);
        return r;
    }

    VarMatrix& operator+=(VarMatrix const& rhs)
    {
        // Shapes are checked first so the loop never reads past rhs's storage.
        checkShape(rhs);
        for (size_t k = 0; k < values.size(); ++k) values[k] += rhs.values[k];
        return *this;
    }
    VarMatrix& operator-=(VarMatrix const& rhs)
    {
        checkShape(rhs);
        for (size_t k = 0; k < values.size(); ++k) values[k] -= rhs.values[k];
        return *this;
    }
    VarMatrix operator+(VarMatrix const& rhs) const { return VarMatrix(*this) += rhs; }
    VarMatrix operator-(VarMatrix const& rhs) const { return VarMatrix(*this) -= rhs; }

    unsigned rows;
    unsigned columns;

private:
    void checkShape(VarMatrix const& rhs) const
    {
        // Both dimensions must match: a 2 x 3 and a 3 x 2 matrix fail although their element
        // counts agree.
        QV_CHECK(rhs.rows == rows, 104, "src/core/VarMatrix");
        QV_CHECK(rhs.columns == columns, 105, "src/core/VarMatrix");
    }

    std::vector<T> values;
};

// Loads interleaved (real, imaginary) pairs in storage order.
template <typename T>
void init(VarMatrix<std::complex<T>>& m, T const* values)
{
    std::complex<T>* d = m.data();
    // values must hold 2 * rows * columns entries; {1, 2, 3, 4} gives 1+2i then 3+4i.
    for (size_t k = 0; k < size_t(m.rows) * m.columns; ++k) d[k] = std::complex<T>(values[2 * k], values[2 * k + 1]);
}

// Squared magnitude.
template <typename T>
T Norm(std::complex<T> const& z)
{
    // No square root: 3+4i gives 25.
    return z.real() * z.real() + z.imag() * z.imag();
}

template <typename T>
VarVector<std::complex<T>> conj(VarVector<std::complex<T>> const& v)
{
    VarVector<std::complex<T>> r(v.size());
    for (unsigned i = 0; i < v.size(); ++i) r[i] = std::conj(v[i]);
    return r;
}

template <typename T>
VarVector<T> operator*(VarVector<T> const& v, double s)
{
    // The copy is scaled element by element; for complex elements s multiplies both parts.
    VarVector<T> r(v);
    for (unsigned i = 0; i < r.size(); ++i) r[i] *= s;
    return r;
}
template <typename T>
VarVector<T> operator*(double s, VarVector<T> const& v)
{
    return v * s;
}

// Outer product without conjugation: element (i, j) = a[i] * b[j].
template <typename T, typename U>
VarMatrix<T> tensorProduct(VarVector<T> const& a, VarVector<U> const& b)
{
    QV_CHECK(a.size() > 0, 151, "src/core/VarMatrix");
    QV_CHECK(b.size() > 0, 152, "src/core/VarMatrix");
    // With a = (1, 2) and b = (3, 4, 5) the result is 2 x 3 and r(1, 2) is 10.
    VarMatrix<T> r(a.size(), b.size());
    for (unsigned i = 0; i < a.size(); ++i)
        for (unsigned j = 0; j < b.size(); ++j) r(i, j) = a[i] * b[j];
    return r;
}

// m times a diagonal matrix: column j scaled by d[j].
template <typename T, typename U>
VarMatrix<T> operator*(VarMatrix<T> const& m, DiagMatrix<U> const& d)
{
    QV_CHECK(m.columns == d.size(), 163, "src/core/VarMatrix");
    // Starting from a copy, the row [1, 2] times diag(3, 4) becomes [3, 8].
    VarMatrix<T> r(m);
    for (unsigned i = 0; i < m.rows; ++i)
        for (unsigned j = 0; j < m.columns; ++j) r(i, j) *= d[j];
    return r;
}

// m times the transpose of n (no conjugation).
template <typename T, typename U>
VarMatrix<T> multTransposed(VarMatrix<T> const& m, VarMatrix<U> const& n)
{
    QV_CHECK(m.columns == n.columns, 174, "src/core/VarMatrix");
    // A p x k matrix with a q x k matrix gives p x q; entry (j, i) is the sum over k of m(j, k) *
    // n(i, k).
    VarMatrix<T> r(m.rows, n.rows);
    for (unsigned j = 0; j < m.rows; ++j)
        for (unsigned i = 0; i < n.rows; ++i) {
            T s(0);
            for (unsigned k = 0; k < m.columns; ++k) s += m(j, k) * n(i, k);
            r(j, i) = s;
        }
    return r;
}

inline std::ostream& operator<<(std::ostream& os, VarVector<double> const& v)
{
    for (unsigned i = 0; i < v.size(); ++i) os << " " << v[i];
    return os;
}

// One line per column.
inline std::ostream& operator<<(std::ostream& os, VarMatrix<std::complex<double>> const& m)
{
    for (unsigned i = 0; i < m.columns; ++i) {
        for (unsigned j = 0; j < m.rows; ++j) os << " " << m(j, i);
        os << "\n";
    }
    return os;
}

#endif
