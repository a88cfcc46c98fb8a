#ifndef QV_FASTNEARFIELD_RECTANGULARPISTONFIELD_CUH
#define QV_FASTNEARFIELD_RECTANGULARPISTONFIELD_CUH

// The field of a flat rectangular piston at one point by the fast nearfield
// method, for the device kernels of both precisions (T = float or double).
//
// The piston lies in the plane z = 0, centred on the origin, with half-width a
// along x and half-length b along y; k is the wave number. The normalised
// pressure is (-j / 2 pi) times a sum of four edge integrals
//     S = s1 I(l1, l2; s1) - s2 I(l1, l2; s2) + l1 I(s1, s2; l1) - l2 I(s1, s2; l2)
// with s1,2 = |px| -+ a, l1,2 = |py| -+ b and the integrand
//     f(t; e) = (exp(-j k sqrt(z^2 + t^2 + e^2)) - exp(-j k z)) / (t^2 + e^2).
// An interval that contains 0 is split there; in the plane through the axis
// (|px| or |py| at most 1e-7) the two halves are equal and one is doubled.
//
// Each edge integral uses the half Gauss-Legendre rule held in constant
// memory: the non-positive nodes ascending (the middle node 0 last for an odd
// order), their weights and the order N of the whole rule. Each stored node is
// evaluated together with its mirror image. The rule is reached through the
// policy `Rule`, which each unit defines over its own constant symbols:
//     static T x(int i), static T w(int i), static int N().

#include <cuda_runtime.h>

#include "core/CudaFunctions.h"
#include "core/LaunchDevice.cuh"

#if !defined(__CUDACC__)
#include "FastNearfield/HostVectorMath.h"
#endif

// The value of calculate_FastNearfieldFlexible, handed to the kernel bodies.
template <typename T>
struct PistonValue {
    T re;
    T im;
};

// Square root, sine and cosine, and the reciprocal of the integrand's
// denominator: single precision takes the correctly rounded square root, the
// full-range sine and cosine and the device's fast reciprocal; double
// precision takes the double routines and the correctly rounded reciprocal.
// The host build takes the same steps in the vector loop of HostVectorMath.h
// (full-range sine and cosine accurate to 1 ulp, exact reciprocal).
__device__ __forceinline__ float pistonSqrt(float v) { return __fsqrt_rn(v); }
__device__ __forceinline__ double pistonSqrt(double v) { return sqrt(v); }
__device__ __forceinline__ void pistonSinCos(float v, float* s, float* c) { sincosf(v, s, c); }
__device__ __forceinline__ void pistonSinCos(double v, double* s, double* c) { sincos(v, s, c); }
__device__ __forceinline__ float pistonReciprocal(float v) { return __fdividef(1.0f, v); }
__device__ __forceinline__ double pistonReciprocal(double v) { return 1.0 / v; }

// The device routines of one precision T over the rule policy Rule: the
// complex type C (Complex, Complexd) and the integrand and edge integral
// (RectangularPiston_innerIntegral and RectangularPiston_integrateFlexible,
// with the suffix _d in double precision). Specialised below.
template <typename T, class Rule>
struct PistonRoutines;

// The integrand f(t) for the fixed edge coordinate sl; e2 = exp(-j k z).
// At d = 0 (a rule node on the end of an interval at 0, for a point above the
// edge's line) the quotient is 0/0; there f takes its limit, the derivative
// of exp(-j k sqrt(z^2 + d)) at d = 0: -j k e2 / (2 z). The same holds
// wherever the root R of d + z^2 rounds to that of z^2: the exponentials then
// differ by rounding alone, and the quotient would be 0 (or only that rounding
// magnified) where its true value is the limit to within k d / (4 |z|)
// relative. The limit is taken there, by a select. (In the face plane z = 0
// only d = 0 takes it, and it is infinite: an edge term whose offset sl is 0
// is dropped in pistonEdgePair.)
template <typename T, typename C>
__device__ __forceinline__ C pistonInnerIntegral(T sl, T k, T zsqr, T sigma, const C e2)
{
    T const d = sl * sl + sigma * sigma;
    T const R = pistonSqrt(d + zsqr);
    T sn, cs;
    pistonSinCos(-k * R, &sn, &cs);
    T const r = pistonReciprocal(d);
    T const Rz = pistonSqrt(zsqr);
    T const g = k / (T(2) * Rz);
    bool const limit = R <= Rz;
    C f;
    f.value.x = limit ? g * e2.value.y : (cs - e2.value.x) * r;
    f.value.y = limit ? -(g * e2.value.x) : (sn - e2.value.y) * r;
    return f;
}

__device__ __forceinline__ Complex RectangularPiston_innerIntegral(float sl, float k, float zsqr, float sigma,
                                                                   const Complex e2)
{
    return pistonInnerIntegral(sl, k, zsqr, sigma, e2);
}

__device__ __forceinline__ Complexd RectangularPiston_innerIntegral_d(double sl, double k, double zsqr, double sigma,
                                                                      const Complexd e2)
{
    return pistonInnerIntegral(sl, k, zsqr, sigma, e2);
}

// The integral of the integrand over [aa, bb]. An empty interval adds nothing;
// it is not evaluated, since above a piston edge its only point is the
// singular t = 0 of the integrand.
template <typename T, class Rule, typename C>
__device__ __forceinline__ C pistonIntegrateFlexible(T k, T zsqr, T sl, const C e2, T aa, T bb)
{
    C sum;
    sum.value.x = T(0);
    sum.value.y = T(0);
    if (aa == bb) return sum;
    int const N = Rule::N();
    int const p = N / 2;
    T const m = T(0.5) * (aa + bb);
    T const h = T(0.5) * (bb - aa);
#if !defined(__CUDACC__)
    // The host build evaluates the integrand at all nodes in one vector loop
    // (the node and its mirror at 2i and 2i + 1, the middle node last), then
    // sums in the order of the device loop below. The stored half holds at
    // most 256 nodes; without a rule (N = 0) the sum stays 0.
    if (N <= 0) return sum;
    T t[512], fr[512], fi[512];
    for (int i = 0; i < p; ++i) {
        T const hx = h * Rule::x(i);
        t[2 * i] = m + hx;
        t[2 * i + 1] = m - hx;
    }
    int const n = N > 2 * p ? 2 * p + 1 : 2 * p;
    if (N > 2 * p) t[2 * p] = m;
    qvhostmath::integrand(t, n, sl * sl, k, zsqr, e2.value.x, e2.value.y, fr, fi);
    for (int i = 0; i < p; ++i) {
        T const wh = Rule::w(i) * h;
        sum.value.x += wh * (fr[2 * i] + fr[2 * i + 1]);
        sum.value.y += wh * (fi[2 * i] + fi[2 * i + 1]);
    }
    if (N > 2 * p) {
        T const wh = Rule::w(p) * h;
        sum.value.x += wh * fr[2 * p];
        sum.value.y += wh * fi[2 * p];
    }
#else
    typedef PistonRoutines<T, Rule> R;
    for (int i = 0; i < p; ++i) {
        T const wh = Rule::w(i) * h;
        T const hx = h * Rule::x(i);
        C const f1 = R::innerIntegral(sl, k, zsqr, m + hx, e2);
        C const f2 = R::innerIntegral(sl, k, zsqr, m - hx, e2);
        sum.value.x += wh * (f1.value.x + f2.value.x);
        sum.value.y += wh * (f1.value.y + f2.value.y);
    }
    if (N > 2 * p) {
        // Odd order: the middle node 0, entry p of the stored half.
        T const wh = Rule::w(p) * h;
        C const f = R::innerIntegral(sl, k, zsqr, m, e2);
        sum.value.x += wh * f.value.x;
        sum.value.y += wh * f.value.y;
    }
#endif
    return sum;
}

// The routines take the rule of the calling unit as the policy `Rule`.
template <class Rule>
__device__ __forceinline__ Complex RectangularPiston_integrateFlexible(float k, float zsqr, float sl, const Complex e2,
                                                                       float aa, float bb)
{
    return pistonIntegrateFlexible<float, Rule>(k, zsqr, sl, e2, aa, bb);
}

template <class Rule>
__device__ __forceinline__ Complexd RectangularPiston_integrateFlexible_d(double k, double zsqr, double sl,
                                                                          const Complexd e2, double aa, double bb)
{
    return pistonIntegrateFlexible<double, Rule>(k, zsqr, sl, e2, aa, bb);
}

template <class Rule>
struct PistonRoutines<float, Rule> {
    typedef Complex C;
    static __device__ __forceinline__ Complex innerIntegral(float sl, float k, float zsqr, float sigma,
                                                            const Complex e2)
    {
        return RectangularPiston_innerIntegral(sl, k, zsqr, sigma, e2);
    }
    static __device__ __forceinline__ Complex integrate(float k, float zsqr, float sl, const Complex e2, float aa,
                                                        float bb)
    {
        return RectangularPiston_integrateFlexible<Rule>(k, zsqr, sl, e2, aa, bb);
    }
};

template <class Rule>
struct PistonRoutines<double, Rule> {
    typedef Complexd C;
    static __device__ __forceinline__ Complexd innerIntegral(double sl, double k, double zsqr, double sigma,
                                                             const Complexd e2)
    {
        return RectangularPiston_innerIntegral_d(sl, k, zsqr, sigma, e2);
    }
    static __device__ __forceinline__ Complexd integrate(double k, double zsqr, double sl, const Complexd e2,
                                                         double aa, double bb)
    {
        return RectangularPiston_integrateFlexible_d<Rule>(k, zsqr, sl, e2, aa, bb);
    }
};

// The term e v of an edge with offset e and integral v. An edge whose offset
// is 0 (a point above its line) adds nothing: in the face plane z = 0 its
// integral is infinite (the integrand is at t = 0), and 0 times it is not a
// number; beside the face plane the product tends to 0 with e and with z. A
// select, not a branch.
template <typename T>
__device__ __forceinline__ T pistonEdgeTerm(T e, T v)
{
    return e == T(0) ? T(0) : e * v;
}

// The edge pair with fixed coordinates e1 = c - half and e2 = c + half (c >= 0),
// integrated over [lo, hi] = [other - otherHalf, other + otherHalf]:
// e1 I(lo, hi; e1) - e2 I(lo, hi; e2), split at 0 or doubled as described above.
template <typename T, class Rule, typename C>
__device__ __forceinline__ void pistonEdgePair(C& S, T k, T zsqr, const C ez, T e1, T e2, T other, T otherHalf, T lo,
                                               T hi, T eps)
{
    typedef PistonRoutines<T, Rule> R;
    C i1, i2;
    if (other > otherHalf) {
        i1 = R::integrate(k, zsqr, e1, ez, lo, hi);
        i2 = R::integrate(k, zsqr, e2, ez, lo, hi);
        S.value.x += pistonEdgeTerm(e1, i1.value.x) - pistonEdgeTerm(e2, i2.value.x);
        S.value.y += pistonEdgeTerm(e1, i1.value.y) - pistonEdgeTerm(e2, i2.value.y);
    } else if (other > eps) {
        C const a1 = R::integrate(k, zsqr, e1, ez, T(0), hi);
        C const b1 = R::integrate(k, zsqr, e1, ez, lo, T(0));
        C const a2 = R::integrate(k, zsqr, e2, ez, T(0), hi);
        C const b2 = R::integrate(k, zsqr, e2, ez, lo, T(0));
        S.value.x += pistonEdgeTerm(e1, a1.value.x + b1.value.x) - pistonEdgeTerm(e2, a2.value.x + b2.value.x);
        S.value.y += pistonEdgeTerm(e1, a1.value.y + b1.value.y) - pistonEdgeTerm(e2, a2.value.y + b2.value.y);
    } else {
        i1 = R::integrate(k, zsqr, e1, ez, T(0), hi);
        i2 = R::integrate(k, zsqr, e2, ez, T(0), hi);
        S.value.x += pistonEdgeTerm(e1 + e1, i1.value.x) - pistonEdgeTerm(e2 + e2, i2.value.x);
        S.value.y += pistonEdgeTerm(e1 + e1, i1.value.y) - pistonEdgeTerm(e2 + e2, i2.value.y);
    }
}

// The normalised pressure (-j / 2 pi) S at the point (px, py, pz).
template <typename T, class Rule>
__device__ __forceinline__ PistonValue<T> calculate_FastNearfieldFlexible(T px, T py, T pz, T a, T b, T k)
{
    typedef typename PistonRoutines<T, Rule>::C C;
    // The axis threshold 1e-7 and 1 / (2 pi), each rounded to the kernel's
    // precision: in single precision the float literals.
    T const eps = sizeof(T) == sizeof(float) ? T(1e-7f) : T(1e-7);
    T const c = sizeof(T) == sizeof(float) ? T(0.15915494f) : T(0.15915494309189535);

    T const X = fabs(px);
    T const Y = fabs(py);
    T const z = pz;
    T const zsqr = z * z;
    C ez;
    pistonSinCos(-k * z, &ez.value.y, &ez.value.x);

    T const s1 = X - a, s2 = X + a, l1 = Y - b, l2 = Y + b;
    C S;
    S.value.x = T(0);
    S.value.y = T(0);
    // Edges along y at x = s1, s2, then edges along x at y = l1, l2.
    pistonEdgePair<T, Rule>(S, k, zsqr, ez, s1, s2, Y, b, l1, l2, eps);
    pistonEdgePair<T, Rule>(S, k, zsqr, ez, l1, l2, X, a, s1, s2, eps);

    PistonValue<T> v;
    v.re = S.value.y * c;
    v.im = -S.value.x * c;
    return v;
}

// ---- kernel bodies: the point of the calling thread, its field, the store --

// Grid point (dx ix, dy iy, dz iz); interleaved output (Complex, Complexd).
template <typename T, class Rule, class C>
__device__ __forceinline__ void pistonScaledGrid(C* d_array, int sx, int sy, int sz, T dx, T dy, T dz, T a, T b, T k)
{
    unsigned idx;
    T x, y, z;
    if (!qvGridPoint(sx, sy, sz, idx, x, y, z)) return;
    PistonValue<T> const v = calculate_FastNearfieldFlexible<T, Rule>(dx * x, dy * y, dz * z, a, b, k);
    qvStoreInterleaved(d_array, idx, v.re, v.im);
}

// Grid point placed by the 12 values M of rows 0 to 2; interleaved output.
template <typename T, class Rule, class C>
__device__ __forceinline__ void pistonTransformedGrid(C* d_array, int sx, int sy, int sz, const T* M, T a, T b, T k)
{
    unsigned idx;
    T x, y, z, px, py, pz;
    if (!qvGridPoint(sx, sy, sz, idx, x, y, z)) return;
    qvTransformPoint(M, x, y, z, px, py, pz);
    PistonValue<T> const v = calculate_FastNearfieldFlexible<T, Rule>(px, py, pz, a, b, k);
    qvStoreInterleaved(d_array, idx, v.re, v.im);
}

// The same with split output: real parts, imaginary parts.
template <typename T, class Rule>
__device__ __forceinline__ void pistonTransformedGridSplit(T* d_arrayr, T* d_arrayi, int sx, int sy, int sz,
                                                           const T* M, T a, T b, T k)
{
    unsigned idx;
    T x, y, z, px, py, pz;
    if (!qvGridPoint(sx, sy, sz, idx, x, y, z)) return;
    qvTransformPoint(M, x, y, z, px, py, pz);
    PistonValue<T> const v = calculate_FastNearfieldFlexible<T, Rule>(px, py, pz, a, b, k);
    d_arrayr[idx] = v.re;
    d_arrayi[idx] = v.im;
}

#endif
