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

template <typename T>
struct PistonValue {
    T re;
    T im;
};

// Square root, sine and cosine, and the reciprocal of the integrand's
// denominator: single precision takes the correctly rounded square root, the
// full-range sine and cosine and the device's fast reciprocal; double
// precision takes the double routines and the correctly rounded reciprocal.
__device__ __forceinline__ float pistonSqrt(float v) { return __fsqrt_rn(v); }
__device__ __forceinline__ double pistonSqrt(double v) { return sqrt(v); }
__device__ __forceinline__ void pistonSinCos(float v, float* s, float* c) { sincosf(v, s, c); }
__device__ __forceinline__ void pistonSinCos(double v, double* s, double* c) { sincos(v, s, c); }
__device__ __forceinline__ float pistonReciprocal(float v) { return __fdividef(1.0f, v); }
__device__ __forceinline__ double pistonReciprocal(double v) { return 1.0 / v; }

// The integrand f(t) for the fixed edge coordinate sl; e2 = exp(-j k z).
template <typename T>
__device__ __forceinline__ PistonValue<T> RectangularPiston_innerIntegral(T sl, T k, T zsqr, T sigma,
                                                                          const PistonValue<T> e2)
{
    T const d = sl * sl + sigma * sigma;
    T const R = pistonSqrt(d + zsqr);
    T sn, cs;
    pistonSinCos(-k * R, &sn, &cs);
    T const r = pistonReciprocal(d);
    PistonValue<T> f;
    f.re = (cs - e2.re) * r;
    f.im = (sn - e2.im) * r;
    return f;
}

// The integral of the integrand over [aa, bb]. An empty interval adds nothing;
// it is not evaluated, since above a piston edge its only point is the
// singular t = 0 of the integrand.
template <typename T, class Rule>
__device__ __forceinline__ PistonValue<T> RectangularPiston_integrateFlexible(T k, T zsqr, T sl,
                                                                              const PistonValue<T> e2,
                                                                              T aa, T bb)
{
    PistonValue<T> sum;
    sum.re = T(0);
    sum.im = T(0);
    if (aa == bb) return sum;
    int const N = Rule::N();
    int const p = N / 2;
    T const m = T(0.5) * (aa + bb);
    T const h = T(0.5) * (bb - aa);
    for (int i = 0; i < p; ++i) {
        T const wh = Rule::w(i) * h;
        T const hx = h * Rule::x(i);
        PistonValue<T> const f1 = RectangularPiston_innerIntegral<T>(sl, k, zsqr, m + hx, e2);
        PistonValue<T> const f2 = RectangularPiston_innerIntegral<T>(sl, k, zsqr, m - hx, e2);
        sum.re += wh * (f1.re + f2.re);
        sum.im += wh * (f1.im + f2.im);
    }
    if (N > 2 * p) {
        // Odd order: the middle node 0, entry p of the stored half.
        T const wh = Rule::w(p) * h;
        PistonValue<T> const f = RectangularPiston_innerIntegral<T>(sl, k, zsqr, m, e2);
        sum.re += wh * f.re;
        sum.im += wh * f.im;
    }
    return sum;
}

// The edge pair with fixed coordinates e1 = c - half and e2 = c + half (c >= 0),
// integrated over [lo, hi] = [other - otherHalf, other + otherHalf]:
// e1 I(lo, hi; e1) - e2 I(lo, hi; e2), split at 0 or doubled as described above.
template <typename T, class Rule>
__device__ __forceinline__ void pistonEdgePair(PistonValue<T>& S, T k, T zsqr, const PistonValue<T> ez,
                                               T e1, T e2, T other, T otherHalf, T lo, T hi, T eps)
{
    PistonValue<T> i1, i2;
    if (other > otherHalf) {
        i1 = RectangularPiston_integrateFlexible<T, Rule>(k, zsqr, e1, ez, lo, hi);
        i2 = RectangularPiston_integrateFlexible<T, Rule>(k, zsqr, e2, ez, lo, hi);
        S.re += e1 * i1.re - e2 * i2.re;
        S.im += e1 * i1.im - e2 * i2.im;
    } else if (other > eps) {
        PistonValue<T> const a1 = RectangularPiston_integrateFlexible<T, Rule>(k, zsqr, e1, ez, T(0), hi);
        PistonValue<T> const b1 = RectangularPiston_integrateFlexible<T, Rule>(k, zsqr, e1, ez, lo, T(0));
        PistonValue<T> const a2 = RectangularPiston_integrateFlexible<T, Rule>(k, zsqr, e2, ez, T(0), hi);
        PistonValue<T> const b2 = RectangularPiston_integrateFlexible<T, Rule>(k, zsqr, e2, ez, lo, T(0));
        S.re += e1 * (a1.re + b1.re) - e2 * (a2.re + b2.re);
        S.im += e1 * (a1.im + b1.im) - e2 * (a2.im + b2.im);
    } else {
        i1 = RectangularPiston_integrateFlexible<T, Rule>(k, zsqr, e1, ez, T(0), hi);
        i2 = RectangularPiston_integrateFlexible<T, Rule>(k, zsqr, e2, ez, T(0), hi);
        S.re += (e1 + e1) * i1.re - (e2 + e2) * i2.re;
        S.im += (e1 + e1) * i1.im - (e2 + e2) * i2.im;
    }
}

// The normalised pressure (-j / 2 pi) S at the point (px, py, pz).
template <typename T, class Rule>
__device__ __forceinline__ PistonValue<T> calculate_FastNearfieldFlexible(T px, T py, T pz, T a, T b, T k)
{
    // The axis threshold 1e-7 and 1 / (2 pi), each rounded to the kernel's
    // precision: in single precision the float literals.
    T const eps = sizeof(T) == sizeof(float) ? T(1e-7f) : T(1e-7);
    T const c = sizeof(T) == sizeof(float) ? T(0.15915494f) : T(0.15915494309189535);

    T const X = fabs(px);
    T const Y = fabs(py);
    T const z = pz;
    T const zsqr = z * z;
    PistonValue<T> ez;
    pistonSinCos(-k * z, &ez.im, &ez.re);

    T const s1 = X - a, s2 = X + a, l1 = Y - b, l2 = Y + b;
    PistonValue<T> S;
    S.re = T(0);
    S.im = T(0);
    // Edges along y at x = s1, s2, then edges along x at y = l1, l2.
    pistonEdgePair<T, Rule>(S, k, zsqr, ez, s1, s2, Y, b, l1, l2, eps);
    pistonEdgePair<T, Rule>(S, k, zsqr, ez, l1, l2, X, a, s1, s2, eps);

    PistonValue<T> v;
    v.re = S.im * c;
    v.im = -S.re * c;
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
