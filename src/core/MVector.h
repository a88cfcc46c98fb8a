/*
 * Holds N values with bounds-checked index access and builds a vector type on top that adds
 * element-wise subtraction and a largest-magnitude norm. The vector inherits the storage's
 * constructors and element array, so its arithmetic works on that array directly.
 */
#ifndef QV_CORE_MVECTOR_H
#define QV_CORE_MVECTOR_H

#include <cmath>

#include "ErrorHandler.h"

// Fixed-size storage of N values. Index access reports bad indexes through the
// assertion handler, so no element outside the array is ever handed out.
template <typename T, int N>
class LinearStorage {
public:
    T data[N];

    LinearStorage()
    {
        // Zero-fills every element, so T must be constructible from the literal 0.
        for (int i = 0; i < N; ++i) data[i] = T(0);
    }
    LinearStorage(T const& x, T const& y, T const& z) : data{x, y, z}
    {
        static_assert(N >= 3, "the three-value constructor needs at least three elements");
        // Elements past the third are zeroed; with N equal to 3 this loop runs zero times.
        for (int i = 3; i < N; ++i) data[i] = T(0);
    }
    LinearStorage(LinearStorage const&) = default;
    LinearStorage& operator=(LinearStorage const&) = default;

    T& operator[](int i)
    {
        QV_CHECK(i>=0, 31, "src/core/MVector");
        QV_CHECK(i<N, 32, "src/core/MVector");
        return data[i];
    }
    T const& operator[](int i) const
    {
        QV_CHECK(i>=0, 37, "src/core/MVector");
        QV_CHECK(i<N, 38, "src/core/MVector");
        return data[i];
    }
    T const& operator()(int i) const
    {
        QV_CHECK(i>=0, 43, "src/core/MVector");
        QV_CHECK(i<N, 44, "src/core/MVector");
        return data[i];
    }
};

template <typename T, int N>
class MVector : public LinearStorage<T, N> {
public:
    using LinearStorage<T, N>::LinearStorage;
    MVector() = default;
    MVector(LinearStorage<T, N> const& s) : LinearStorage<T, N>(s) {}

    MVector& operator-=(MVector const& rhs)
    {
        for (int i = 0; i < N; ++i) this->data[i] -= rhs.data[i];
        return *this;
    }
    MVector operator-(MVector const& rhs) const
    {
        // Copies, then subtracts in place, so both operators share one loop.
        MVector r(*this);
        r -= rhs;
        return r;
    }

    // Largest magnitude; a NaN component after the first is never taken.
    T maxnorm() const
    {
        // Starts from element 0, so N must be at least 1; for {-3, 2} the result is 3.
        T m = std::abs(this->data[0]);
        for (int i = 1; i < N; ++i)
            if (std::abs(this->data[i]) > m) m = std::abs(this->data[i]);
        return m;
    }
};

#endif
