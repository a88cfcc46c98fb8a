#ifndef QV_FASTNEARFIELD_HOSTVECTORMATHBODY_H
#define QV_FASTNEARFIELD_HOSTVECTORMATHBODY_H

// The vector loops of HostVectorMath.h over a vector type V of W lanes of T
// (an intrinsic type such as __m256), with the correctly rounded vector
// square root Sqrt(v) and the vector sine-cosine SinCos(v, s, c).
// Included by one source per instruction set, each compiled for its own.
// Only these loops live here: nothing inline of the standard library is
// compiled for a wider instruction set than the build's.

#include <cstring>

namespace qvhostmath {
namespace detail {

template <typename V, typename T, int W, V (*Sqrt)(V), void (*SinCos)(V, V*, V*)>
__attribute__((always_inline)) inline void integrandLoop(const T* t, int n, T sl2, T k, T zsqr, T e2re, T e2im,
                                                         T* re, T* im)
{
    for (int i = 0; i < n; i += W) {
        int const m = n - i < W ? n - i : W;
        // A short tail repeats its last node; the extra lanes are dropped.
        T lane[W];
        for (int j = 0; j < W; ++j) lane[j] = t[i + (j < m ? j : m - 1)];
        V sigma;
        std::memcpy(&sigma, lane, sizeof sigma);
        V const d = sl2 + sigma * sigma;
        V const r = T(1) / d;
        V const R = Sqrt(d + zsqr);
        V sn, cs;
        SinCos(-k * R, &sn, &cs);
        V const fr = (cs - e2re) * r;
        V const fi = (sn - e2im) * r;
        for (int j = 0; j < m; ++j) {
            re[i + j] = fr[j];
            im[i + j] = fi[j];
        }
    }
}

// s[i], c[i] = sin, cos of v[i] for i < n.
template <typename V, typename T, int W, void (*SinCos)(V, V*, V*)>
__attribute__((always_inline)) inline void sinCosLoop(const T* v, int n, T* s, T* c)
{
    for (int i = 0; i < n; i += W) {
        int const m = n - i < W ? n - i : W;
        T lane[W];
        for (int j = 0; j < W; ++j) lane[j] = v[i + (j < m ? j : m - 1)];
        V x, sn, cs;
        std::memcpy(&x, lane, sizeof x);
        SinCos(x, &sn, &cs);
        for (int j = 0; j < m; ++j) {
            s[i + j] = sn[j];
            c[i + j] = cs[j];
        }
    }
}

}  // namespace detail
}  // namespace qvhostmath

#endif
