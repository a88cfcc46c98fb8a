/*
 * Defines a 4x4 row-major homogeneous matrix with element access, cofactor inversion, point
 * transform and type conversion. It also adds a subclass with scale and translate builders.
 * Inversion relies on the 3x3 minors of subDeterminant, both for the determinant and for the
 * adjugate.
 */
#ifndef QV_CORE_MMATRIX_H
#define QV_CORE_MMATRIX_H

#include <ostream>

#include "MVector.h"

// Only the 4x4 row-major specialization below is defined, so any other N or order is an incomplete
// type.
template <typename T, int N, bool RowMajor>
class MMatrix;

// 4x4 homogeneous matrix, 16 values in row-major order: element (i, j) is
// data[4i + j]; column 3 of rows 0 to 2 holds the translation.
template <typename T>
class MMatrix<T, 4, true> {
public:
    T data[16];

    // The elements are left uninitialized; call makeIdentity or assign values before use.
    MMatrix() {}
    // values must point to at least 16 elements, read in row-major order.
    explicit MMatrix(T const* values) { *this = values; }
    MMatrix& operator=(T const* values)
    {
        for (int i = 0; i < 16; ++i) data[i] = values[i];
        return *this;
    }

    // There is no bounds check; i and j must lie in 0 to 3.
    T& operator()(int i, int j) { return data[4 * i + j]; }
    T const& operator()(int i, int j) const { return data[4 * i + j]; }
    T const* getRawData() const { return data; }

    void makeIdentity()
    {
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) data[4 * i + j] = (i == j) ? T(1) : T(0);
    }

    // The 3x3 minor leaving out row i and column j (no sign).
    T subDeterminant(int i, int j) const
    {
        // Picks the three rows other than i in ascending order. For example, i = 1 gives rows 0, 2
        // and 3.
        int const r0 = (i == 0) ? 1 : 0, r1 = (i < 2) ? 2 : 1, r2 = (i == 3) ? 2 : 3;
        int const c0 = (j == 0) ? 1 : 0, c1 = (j < 2) ? 2 : 1, c2 = (j == 3) ? 2 : 3;
        T const m00 = (*this)(r0, c0), m01 = (*this)(r0, c1), m02 = (*this)(r0, c2);
        T const m10 = (*this)(r1, c0), m11 = (*this)(r1, c1), m12 = (*this)(r1, c2);
        T const m20 = (*this)(r2, c0), m21 = (*this)(r2, c1), m22 = (*this)(r2, c2);
        T const d1 = m11 * m22 - m12 * m21;
        T const d2 = m01 * m22 - m02 * m21;
        T const d3 = m01 * m12 - m02 * m11;
        return (m00 * d1 - m10 * d2) + m20 * d3;
    }

    // In-place cofactor inverse; a singular matrix gives non-finite elements.
    MMatrix& invert()
    {
        // Expands along row 3 with sign (-1)^(3+j), so odd j adds. Zero entries are skipped. For
        // the identity only j = 3 contributes, giving det = 1.
        T det = T(0);
        for (int j = 0; j < 4; ++j) {
            if ((*this)(3, j) == T(0)) continue;
            if (j % 2 == 1)
                det += (*this)(3, j) * subDeterminant(3, j);
            else
                det -= (*this)(3, j) * subDeterminant(3, j);
        }
        // Results go to a temporary, because every minor still reads the original elements.
        T r[16];
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                // Element (i, j) of the inverse is cofactor (j, i) over det, which is the
                // transposed adjugate.
                T v = subDeterminant(j, i);
                if ((i + j) % 2 == 1) v = -v;
                r[4 * i + j] = v / det;
            }
        for (int k = 0; k < 16; ++k) data[k] = r[k];
        return *this;
    }

    // Homogeneous transform of a point, divided by element (3,3).
    template <typename U>
    MVector<U, 3> transformH(MVector<U, 3> const& v) const
    {
        MVector<U, 3> out;
        for (int r = 0; r < 3; ++r) {
            U s = U((*this)(r, 3));
            s += U((*this)(r, 0)) * v.data[0];
            s += U((*this)(r, 1)) * v.data[1];
            s += U((*this)(r, 2)) * v.data[2];
            // Only rows 0 to 2 and element (3,3) are used; the point is taken with w = 1. For
            // example, makeScale(2,2,2).translate(1,0,0) maps (1,1,1) to (3,2,2).
            out.data[r] = s / U((*this)(3, 3));
        }
        return out;
    }

    template <typename U>
    MMatrix<U, 4, true> toType() const
    {
        MMatrix<U, 4, true> m;
        for (int k = 0; k < 16; ++k) m.data[k] = U(data[k]);
        return m;
    }
};

template <typename T>
std::ostream& operator<<(std::ostream& os, MMatrix<T, 4, true> const& m)
{
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) os << m(i, j) << " ";
        os << "\n";
    }
    return os;
}

template <typename T>
class MMatrix4 : public MMatrix<T, 4, true> {
public:
    MMatrix4() {}
    MMatrix4(MMatrix<T, 4, true> const& m) : MMatrix<T, 4, true>(m) {}
    explicit MMatrix4(T const* values) : MMatrix<T, 4, true>(values) {}
    using MMatrix<T, 4, true>::operator=;
    // Returns MMatrix4 so that builder calls can be chained after assignment.
    MMatrix4& operator=(MMatrix<T, 4, true> const& m)
    {
        MMatrix<T, 4, true>::operator=(m);
        return *this;
    }

    MMatrix4& makeScale(T const& x, T const& y, T const& z)
    {
        // makeScale starts from the identity, so any earlier translation is cleared.
        this->makeIdentity();
        (*this)(0, 0) = x;
        (*this)(1, 1) = y;
        (*this)(2, 2) = z;
        return *this;
    }
    // The offset is added to column 3 as given, not scaled by the diagonal.
    MMatrix4& translate(T const& x, T const& y, T const& z)
    {
        (*this)(0, 3) += x;
        (*this)(1, 3) += y;
        (*this)(2, 3) += z;
        return *this;
    }
};

#endif
