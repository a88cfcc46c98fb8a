// Compiled for AVX2 with FMA (see bench/CMakeLists.txt); called only where
// the processor has them.
#include "PistonLimit.h"

#include <immintrin.h>
#include <sleef.h>

namespace pistonlimit {
namespace {

// The rule arrays hold at most kMax nodes, so setRule's n must not exceed 520 for its padded order
// to fit.
const int kMax = 520;
alignas(32) float xf[kMax], wf[kMax];
alignas(32) double xd[kMax], wd[kMax];
// The padded rule length, a multiple of 8, read by the lane loops; while it is 0 they run no times
// and every field comes out zero.
int order = 0;

// Lanes of 8 floats or 4 doubles with their square root and sine-cosine.
struct F {
    typedef float T;
    typedef __m256 V;
    enum { W = 8 };
    static const T* x() { return xf; }
    static const T* w() { return wf; }
    static V sqrt(V v) { return _mm256_sqrt_ps(v); }
    static V cos(V v) { return Sleef_cosf8_u10avx2(v); }
    static void sinCos(V v, V* s, V* c)
    {
        Sleef___m256_2 const r = Sleef_sincosf8_u10avx2(v);
        *s = r.x;
        *c = r.y;
    }
};

// Same interface as F for doubles in 4 lanes; both widths divide the padded order, so the loops
// over the rule never leave a partial vector.
struct D {
    typedef double T;
    typedef __m256d V;
    enum { W = 4 };
    static const T* x() { return xd; }
    static const T* w() { return wd; }
    static V sqrt(V v) { return _mm256_sqrt_pd(v); }
    static V cos(V v) { return Sleef_cosd4_u10avx2(v); }
    static void sinCos(V v, V* s, V* c)
    {
        Sleef___m256d_2 const r = Sleef_sincosd4_u10avx2(v);
        *s = r.x;
        *c = r.y;
    }
};

// The integral over [lo, hi] of (exp(-j k sqrt(z^2 + t^2 + e^2)) - ez) / (t^2 + e^2).
template <class P, typename T>
void edge(T e, T lo, T hi, T k, T zsqr, T ezr, T ezi, T& re, T& im)
{
    typedef typename P::V V;
    // An empty interval adds nothing and leaves the caller's zeros in re and im.
    if (lo == hi) return;
    // t = m + h x maps a rule node x in [-1, 1] onto [lo, hi], and h is the Jacobian applied at
    // the end; e.g. lo = 0, hi = 2 gives m = h = 1, so x = -1 lands on 0.
    T const m = T(0.5) * (lo + hi), h = T(0.5) * (hi - lo);
    V sr = {}, si = {};
    for (int i = 0; i < order; i += P::W) {
        V xv, wv;
        __builtin_memcpy(&xv, P::x() + i, sizeof xv);
        __builtin_memcpy(&wv, P::w() + i, sizeof wv);
        V const t = m + h * xv;
        V const d = e * e + t * t;
        V const r = T(1) / d;
        V s, c;
        // The sine and cosine of -k times the distance give the real and imaginary parts of exp(-j
        // k R).
        P::sinCos(-k * P::sqrt(d + zsqr), &s, &c);
        sr += wv * ((c - ezr) * r);
        si += wv * ((s - ezi) * r);
    }
    T a = 0, b = 0;
    // Horizontal sum of the lane accumulators.
    for (int j = 0; j < P::W; ++j) {
        a += sr[j];
        b += si[j];
    }
    re = h * a;
    im = h * b;
}

// e1 I(lo, hi; e1) - e2 I(lo, hi; e2), the interval split at 0 when it holds
// it, one half doubled on the axis.
template <class P, typename T>
void edgePair(T e1, T e2, T other, T half, T k, T zsqr, T ezr, T ezi, T& Sr, T& Si)
{
    T const lo = other - half, hi = other + half, eps = T(1e-7);
    T ar = 0, ai = 0, br = 0, bi = 0, cr = 0, ci = 0, dr = 0, di = 0;
    // Points are folded to other >= 0, so this case is an interval wholly right of 0, integrated
    // in one piece.
    if (other > half) {
        edge<P>(e1, lo, hi, k, zsqr, ezr, ezi, ar, ai);
        edge<P>(e2, lo, hi, k, zsqr, ezr, ezi, cr, ci);
    } else {
        edge<P>(e1, T(0), hi, k, zsqr, ezr, ezi, ar, ai);
        edge<P>(e2, T(0), hi, k, zsqr, ezr, ezi, cr, ci);
        // Within eps of the axis the interval is symmetric, and since t enters only as t^2 the
        // left half equals the right one, so it is copied rather than recomputed; e.g. other = 0,
        // half = 1 makes [-1, 0] mirror [0, 1].
        if (other > eps) {
            edge<P>(e1, lo, T(0), k, zsqr, ezr, ezi, br, bi);
            edge<P>(e2, lo, T(0), k, zsqr, ezr, ezi, dr, di);
        } else {
            br = ar, bi = ai, dr = cr, di = ci;
        }
    }
    Sr += e1 * (ar + br) - e2 * (cr + dr);
    Si += e1 * (ai + bi) - e2 * (ci + di);
}

template <class P, typename T>
void field(const T* px, const T* py, const T* pz, int points, T a, T b, T k, T* out)
{
    // 1 / (2 pi).
    T const c = T(0.15915494309189535);
    for (int i = 0; i < points; ++i) {
        // Only the absolute values of x and y are used, so every point is evaluated in the
        // quadrant X, Y >= 0.
        T const X = px[i] < 0 ? -px[i] : px[i], Y = py[i] < 0 ? -py[i] : py[i], z = pz[i];
        // The reference phase exp(-j k z) is taken per point in double, then rounded to T.
        double const kz = -double(k) * double(z);
        T const ezr = T(__builtin_cos(kz)), ezi = T(__builtin_sin(kz));
        T Sr = 0, Si = 0;
        // The edges x = -a and x = +a, integrated over y in [Y - b, Y + b]; the next call does the
        // edges in y the same way.
        edgePair<P>(X - a, X + a, Y, b, k, z * z, ezr, ezi, Sr, Si);
        edgePair<P>(Y - b, Y + b, X, a, k, z * z, ezr, ezi, Sr, Si);
        // The stored pair (Si c, -Sr c) is S times -j / (2 pi).
        out[2 * i] = Si * c;
        out[2 * i + 1] = -Sr * c;
    }
}

// The field of the circular piston, the sum over the whole rule in lanes.
template <class P, typename T>
void disc(const T* r, const T* z, int points, T a, T k, T* out)
{
    typedef typename P::V V;
    // psi = h + h x maps nodes in [-1, 1] onto [0, pi], with h as the Jacobian; q = a / (k pi),
    // and the final pair applies 1 / j as (q h Si, -q h Sr).
    T const pi = T(3.141592653589793), h = pi / 2, q = a / (k * pi);
    for (int i = 0; i < points; ++i) {
        // s and ar2 form D = a^2 + R^2 - 2 a R cos psi inside the lane loop.
        T const R = r[i], zsqr = z[i] * z[i], s = a * a + R * R, ar2 = R * (a + a);
        double const kz = -double(k) * double(z[i]);
        T const ezr = T(__builtin_cos(kz)), ezi = T(__builtin_sin(kz));
        V sr = {}, si = {};
        for (int j = 0; j < order; j += P::W) {
            V xv, wv;
            __builtin_memcpy(&xv, P::x() + j, sizeof xv);
            __builtin_memcpy(&wv, P::w() + j, sizeof wv);
            V const c = P::cos(h + h * xv);
            V const D = s - ar2 * c;
            V sn, cs;
            P::sinCos(-k * P::sqrt(D + zsqr), &sn, &cs);
            V const f = wv * ((R * c - a) / D);
            sr += f * (cs - ezr);
            si += f * (sn - ezi);
        }
        T Sr = 0, Si = 0;
        for (int j = 0; j < P::W; ++j) {
            Sr += sr[j];
            Si += si[j];
        }
        out[2 * i] = q * (h * Si);
        out[2 * i + 1] = -(q * (h * Sr));
    }
}

}  // namespace

bool available()
{
    // The feature queries below read the data this fills.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

void setRule(const double* x, const double* w, int n)
{
    // Rounds n up to a multiple of 8 and fills the rest with zero nodes and weights; e.g. n = 10
    // gives order 16, entries 10 to 15 zero. The float rule is the double rule rounded.
    order = (n + 7) / 8 * 8;
    for (int i = 0; i < order; ++i) {
        xd[i] = i < n ? x[i] : 0.0;
        wd[i] = i < n ? w[i] : 0.0;
        xf[i] = float(xd[i]);
        wf[i] = float(wd[i]);
    }
}

void fieldFloat(const float* px, const float* py, const float* pz, int points, float a, float b, float k, float* out)
{
    field<F>(px, py, pz, points, a, b, k, out);
}

void fieldDouble(const double* px, const double* py, const double* pz, int points, double a, double b, double k,
                 double* out)
{
    field<D>(px, py, pz, points, a, b, k, out);
}

void discFloat(const float* r, const float* z, int points, float a, float k, float* out)
{
    disc<F>(r, z, points, a, k, out);
}

void discDouble(const double* r, const double* z, int points, double a, double k, double* out)
{
    disc<D>(r, z, points, a, k, out);
}

void cellSums(const double* px, const double* py, const double* pz, int points, int nx, int ny, float halfS,
              float halfL, double k, float* out)
{
    // Eight points per pass; in the last pass only m of them are real.
    for (int i = 0; i < points; i += 8) {
        int const m = points - i < 8 ? points - i : 8;
        alignas(32) double p[3][8];
        for (int j = 0; j < 8; ++j) {
            // Surplus lanes repeat the last real point so every lane holds valid coordinates; e.g.
            // points = 13 makes the second pass m = 5, and lanes 5 to 7 copy point 12.
            int const q = i + (j < m ? j : m - 1);
            p[0][j] = px[q];
            p[1][j] = py[q];
            p[2][j] = pz[q];
        }
        __m256d x[2], y[2], zz[2];
        for (int h = 0; h < 2; ++h) {
            x[h] = _mm256_load_pd(p[0] + 4 * h);
            y[h] = _mm256_load_pd(p[1] + 4 * h);
            __m256d const z = _mm256_load_pd(p[2] + 4 * h);
            zz[h] = z * z;
        }
        __m256 sr = _mm256_setzero_ps(), si = _mm256_setzero_ps();
        for (int a = 0; a < ny; ++a) {
            // The centre is computed in float, then widened; e.g. ny = 2, halfL = 1 gives -0.5 and
            // 0.5.
            double const cx = double((halfL * float(2 * a + 1)) / float(ny) - halfL);
            for (int b = 0; b < nx; ++b) {
                double const cy = double((float(2 * b + 1) * halfS) / float(nx) - halfS);
                __m128 Rf[2], argf[2];
                for (int h = 0; h < 2; ++h) {
                    __m256d const ex = x[h] - cx, ey = y[h] - cy;
                    Rf[h] = _mm256_cvtpd_ps(_mm256_sqrt_pd(ex * ex + ey * ey + zz[h]));
                    // The phase is formed from R already rounded to float, so the phase and the
                    // 1/R divisor share the same distance.
                    argf[h] = _mm256_cvtpd_ps(-k * _mm256_cvtps_pd(Rf[h]));
                }
                // _mm256_set_m128 takes the high half first, so points 0 to 3 fill lanes 0 to 3.
                __m256 const R = _mm256_set_m128(Rf[1], Rf[0]);
                Sleef___m256_2 const e = Sleef_sincosf8_u10avx2(_mm256_set_m128(argf[1], argf[0]));
                // e.y is the cosine and e.x the sine, so sr and si sum cos(-kR)/R and sin(-kR)/R
                // over the cells.
                sr += e.y / R;
                si += e.x / R;
            }
        }
        // Only the m real lanes are written out.
        for (int j = 0; j < m; ++j) {
            out[2 * (i + j)] = sr[j];
            out[2 * (i + j) + 1] = si[j];
        }
    }
}

}  // namespace pistonlimit
