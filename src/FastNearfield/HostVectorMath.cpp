/*
 * Every public entry point here goes through one table of function pointers, chosen once per
 * process. On x86-64 the table is built from the shared loop bodies: the AVX2 loops when the
 * processor reports both AVX2 and FMA, the SSE2 loops otherwise. On other targets it holds scalar
 * loops built on std::sqrt, std::sin and std::cos. Each public function only forwards its
 * arguments to the matching pointer of loops(), so callers see one set of signatures whichever
 * loops were chosen.
 */
#include "FastNearfield/HostVectorMath.h"

#include <cmath>

#if defined(__x86_64__)
#include <sleef.h>
#endif

#include "FastNearfield/HostVectorMathBody.h"

namespace qvhostmath {
namespace detail {
namespace {

#if defined(__x86_64__)

// Supplies the vector types and the sqrt, sinCos and cos overloads that loopsOf reads. Its vectors
// hold four floats or two doubles, so the shared loops run with W = 4 and W = 2 lanes. Sine and
// cosine come from the 1-ulp SSE2 variants of SLEEF.
struct Sse2 {
    typedef __m128 F;
    typedef __m128d D;

    static F sqrt(F v) { return _mm_sqrt_ps(v); }
    static D sqrt(D v) { return _mm_sqrt_pd(v); }
    static void sinCos(F v, F* s, F* c)
    {
        Sleef___m128_2 const r = Sleef_sincosf4_u10sse2(v);
        *s = r.x;
        *c = r.y;
    }
    static void sinCos(D v, D* s, D* c)
    {
        Sleef___m128d_2 const r = Sleef_sincosd2_u10sse2(v);
        *s = r.x;
        *c = r.y;
    }
    static F cos(F v) { return Sleef_cosf4_u10sse2(v); }
    static D cos(D v) { return Sleef_cosd2_u10sse2(v); }
};

Loops chooseLoops()
{
    // Fills in the processor data that __builtin_cpu_supports reads, since loops() may first be
    // called before that data would otherwise be ready.
    __builtin_cpu_init();
    // Both features are required because avx2Loops is compiled for AVX2 with FMA. A processor with
    // AVX2 alone gets the SSE2 loops.
    bool const avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return avx2 ? avx2Loops() : loopsOf<Sse2>();
}

#else

template <typename T>
void integrandScalar(const T* t, int n, T sl2, T k, T zsqr, T e2re, T e2im, T* re, T* im)
{
    T const Rz = std::sqrt(zsqr);
    T const g = k / (T(2) * Rz);
    for (int i = 0; i < n; ++i) {
        T const d = sl2 + t[i] * t[i];
        T const R = std::sqrt(d + zsqr);
        // At d = 0 this reciprocal is infinite, but the select below takes the limit there, so the
        // infinity never reaches the output.
        T const r = T(1) / d;
        // The limit -j k e2 / (2 z) where R rounds to the root of zsqr, d = 0
        // among them (RectangularPistonField.cuh).
        re[i] = R <= Rz ? g * e2im : (std::cos(-k * R) - e2re) * r;
        im[i] = R <= Rz ? -(g * e2re) : (std::sin(-k * R) - e2im) * r;
    }
}

// The disc integrand, one angle at a time.
template <typename T>
void discScalar(const T* psi, int n, T r, T a, T p, T q, T zsqr, T k, T e2re, T e2im, T* re, T* im)
{
    T const s = a * a + r * r;
    T const Rz = std::sqrt(zsqr);
    for (int i = 0; i < n; ++i) {
        T const c = std::cos(psi[i]);
        // With p q = 2 a r this is a² + r² - 2 a r cos psi. For a = 1, r = 1 and psi = 0, D is 0
        // and Rp equals Rz, so the select stores 0.
        T const D = s - (p * c) * q;
        T const Rp = std::sqrt(D + zsqr);
        T const arg = -(k * Rp);
        T const f = (r * c - a) / D;
        // 0 where Rp does not exceed |z|: the limit at D = 0 (CircularPistonField.cuh).
        re[i] = Rp <= Rz ? T(0) : f * (std::cos(arg) - e2re);
        im[i] = Rp <= Rz ? T(0) : f * (std::sin(arg) - e2im);
    }
}

void sinCosScalar(const float* v, int n, float* s, float* c)
{
    for (int i = 0; i < n; ++i) {
        s[i] = std::sin(v[i]);
        c[i] = std::cos(v[i]);
    }
}

// Same field order as Loops. This path has only the scalar loops, so no processor test is needed.
Loops chooseLoops()
{
    return Loops{&integrandScalar<float>, &integrandScalar<double>, &discScalar<float>, &discScalar<double>,
                 &sinCosScalar};
}

#endif

}  // namespace

// Chosen once, for the processor at hand (on first use, so that no static
// initializer elsewhere can run ahead of the choice).
Loops const& loops()
{
    // A function-local static is initialised on the first call only, and concurrent first calls
    // wait for that one initialisation.
    static Loops const chosen = chooseLoops();
    return chosen;
}

}  // namespace detail

// Each overload below forwards straight to the pointer that loops() chose for its element type.
void integrand(const float* t, int n, float sl2, float k, float zsqr, float e2re, float e2im, float* re, float* im)
{
    detail::loops().integrandFloat(t, n, sl2, k, zsqr, e2re, e2im, re, im);
}

void integrand(const double* t, int n, double sl2, double k, double zsqr, double e2re, double e2im, double* re,
               double* im)
{
    detail::loops().integrandDouble(t, n, sl2, k, zsqr, e2re, e2im, re, im);
}

void discIntegrand(const float* psi, int n, float r, float a, float p, float q, float zsqr, float k, float e2re,
                   float e2im, float* re, float* im)
{
    detail::loops().discFloat(psi, n, r, a, p, q, zsqr, k, e2re, e2im, re, im);
}

void discIntegrand(const double* psi, int n, double r, double a, double p, double q, double zsqr, double k, double e2re,
                   double e2im, double* re, double* im)
{
    detail::loops().discDouble(psi, n, r, a, p, q, zsqr, k, e2re, e2im, re, im);
}

void sinCos(const float* v, int n, float* s, float* c) { detail::loops().sinCos(v, n, s, c); }

}  // namespace qvhostmath
