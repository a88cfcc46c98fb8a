#ifndef QV_FASTNEARFIELD_HOSTVECTORMATHBODY_H
#define QV_FASTNEARFIELD_HOSTVECTORMATHBODY_H

// The vector loops of HostVectorMath.h over a vector type V of W lanes of T
// (an intrinsic type such as __m256), with the correctly rounded vector
// square root Sqrt(v), the vector sine-cosine SinCos(v, s, c) and the vector
// cosine Cos(v).
// Included by one source per instruction set, each compiled for its own.
// Only these loops live here: nothing inline of the standard library is
// compiled for a wider instruction set than the build's.

#include <cstring>

namespace qvhostmath {
namespace detail {

// The entry points of HostVectorMath.h for one instruction set.
struct Loops {
    void (*integrandFloat)(const float* t, int n, float sl2, float k, float zsqr, float e2re, float e2im, float* re,
                           float* im);
    void (*integrandDouble)(const double* t, int n, double sl2, double k, double zsqr, double e2re, double e2im,
                            double* re, double* im);
    void (*discFloat)(const float* psi, int n, float r, float a, float p, float q, float zsqr, float k, float e2re,
                      float e2im, float* re, float* im);
    void (*discDouble)(const double* psi, int n, double r, double a, double p, double q, double zsqr, double k,
                       double e2re, double e2im, double* re, double* im);
    void (*sinCos)(const float* v, int n, float* s, float* c);
};

// The loops compiled for AVX2 with FMA, in their own source.
Loops avx2Loops();

// Loads the lanes i .. i + W - 1 of x into *v; a short tail (m < W lanes
// left) repeats its last value, and the extra lanes are dropped on store.
// (Vector types wider than the instruction set pass through pointers only.)
template <typename V, typename T, int W>
__attribute__((always_inline)) inline void loadLanes(const T* x, int i, int m, V* v)
{
    if (m == W) {
        std::memcpy(v, x + i, sizeof *v);
        return;
    }
    T lane[W];
    for (int j = 0; j < W; ++j) lane[j] = x[i + (j < m ? j : m - 1)];
    std::memcpy(v, lane, sizeof *v);
}

// Stores the first m lanes of u and v to a and b.
template <typename V, typename T>
__attribute__((always_inline)) inline void storeLanes(V const& u, V const& v, int m, T* a, T* b)
{
    if (m * sizeof(T) == sizeof(V)) {
        std::memcpy(a, &u, sizeof u);
        std::memcpy(b, &v, sizeof v);
        return;
    }
    for (int j = 0; j < m; ++j) {
        a[j] = u[j];
        b[j] = v[j];
    }
}

template <typename V, typename T, int W, V (*Sqrt)(V), void (*SinCos)(V, V*, V*)>
__attribute__((always_inline)) inline void integrandLoop(const T* t, int n, T sl2, T k, T zsqr, T e2re, T e2im, T* re,
                                                         T* im)
{
    // The limit -j k e2 / (2 z) where R rounds to the root of zsqr, d = 0
    // among them (RectangularPistonField.cuh).
    V const zero = {};
    V const Rz = Sqrt(zero + zsqr);
    V const g = k / (T(2) * Rz);
    V const limRe = g * e2im;
    V const limIm = -(g * e2re);
    for (int i = 0; i < n; i += W) {
        int const m = n - i < W ? n - i : W;
        V sigma;
        loadLanes<V, T, W>(t, i, m, &sigma);
        V const d = sl2 + sigma * sigma;
        V const r = T(1) / d;
        V const R = Sqrt(d + zsqr);
        V sn, cs;
        SinCos(-k * R, &sn, &cs);
        V const fr = R <= Rz ? limRe : (cs - e2re) * r;
        V const fi = R <= Rz ? limIm : (sn - e2im) * r;
        storeLanes(fr, fi, m, re + i, im + i);
    }
}

template <typename V, typename T, int W, V (*Sqrt)(V), void (*SinCos)(V, V*, V*), V (*Cos)(V)>
__attribute__((always_inline)) inline void discLoop(const T* psi, int n, T r, T a, T p, T q, T zsqr, T k, T e2re,
                                                    T e2im, T* re, T* im)
{
    T const s = a * a + r * r;
    V const zero = {};
    V const Rz = Sqrt(zero + zsqr);
    for (int i = 0; i < n; i += W) {
        int const m = n - i < W ? n - i : W;
        V x;
        loadLanes<V, T, W>(psi, i, m, &x);
        V const c = Cos(x);
        V const D = s - (p * c) * q;
        V const Rp = Sqrt(D + zsqr);
        V sn, cs;
        SinCos(-(k * Rp), &sn, &cs);
        V const f = (r * c - a) / D;
        // 0 where Rp does not exceed |z|: the limit at D = 0 (CircularPistonField.cuh).
        V const fr = Rp <= Rz ? zero : f * (cs - e2re);
        V const fi = Rp <= Rz ? zero : f * (sn - e2im);
        storeLanes(fr, fi, m, re + i, im + i);
    }
}

// s[i], c[i] = sin, cos of v[i] for i < n.
template <typename V, typename T, int W, void (*SinCos)(V, V*, V*)>
__attribute__((always_inline)) inline void sinCosLoop(const T* v, int n, T* s, T* c)
{
    for (int i = 0; i < n; i += W) {
        int const m = n - i < W ? n - i : W;
        V x, sn, cs;
        loadLanes<V, T, W>(v, i, m, &x);
        SinCos(x, &sn, &cs);
        storeLanes(sn, cs, m, s + i, c + i);
    }
}

// The loops of an instruction set Isa: its vector types F (floats) and D
// (doubles), and its overloads of sqrt(v), sinCos(v, s, c) and cos(v) for F
// and D.
template <class Isa, typename V, typename T>
void integrandOf(const T* t, int n, T sl2, T k, T zsqr, T e2re, T e2im, T* re, T* im)
{
    integrandLoop<V, T, int(sizeof(V) / sizeof(T)), Isa::sqrt, Isa::sinCos>(t, n, sl2, k, zsqr, e2re, e2im, re, im);
}

template <class Isa, typename V, typename T>
void discOf(const T* psi, int n, T r, T a, T p, T q, T zsqr, T k, T e2re, T e2im, T* re, T* im)
{
    discLoop<V, T, int(sizeof(V) / sizeof(T)), Isa::sqrt, Isa::sinCos, Isa::cos>(psi, n, r, a, p, q, zsqr, k, e2re,
                                                                                 e2im, re, im);
}

template <class Isa>
void sinCosOf(const float* v, int n, float* s, float* c)
{
    typedef typename Isa::F F;
    sinCosLoop<F, float, int(sizeof(F) / sizeof(float)), Isa::sinCos>(v, n, s, c);
}

template <class Isa>
Loops loopsOf()
{
    typedef typename Isa::F F;
    typedef typename Isa::D D;
    return Loops{&integrandOf<Isa, F, float>, &integrandOf<Isa, D, double>, &discOf<Isa, F, float>,
                 &discOf<Isa, D, double>, &sinCosOf<Isa>};
}

}  // namespace detail
}  // namespace qvhostmath

#endif
