#include "FastNearfield/HostVectorMath.h"

#include <cmath>

#if defined(__x86_64__)
#include <sleef.h>

#include "FastNearfield/HostVectorMathBody.h"
#endif

namespace qvhostmath {

#if defined(__x86_64__)
namespace detail {

// Compiled for AVX2 with FMA in their own source.
void integrandAvx2(const float* t, int n, float sl2, float k, float zsqr, float e2re, float e2im, float* re,
                   float* im);
void integrandAvx2(const double* t, int n, double sl2, double k, double zsqr, double e2re, double e2im, double* re,
                   double* im);
void discIntegrandAvx2(const float* psi, int n, float r, float a, float p, float q, float zsqr, float k, float e2re,
                       float e2im, float* re, float* im);
void discIntegrandAvx2(const double* psi, int n, double r, double a, double p, double q, double zsqr, double k,
                       double e2re, double e2im, double* re, double* im);
void discIntegrandMixedAvx2(const double* psi, int n, double r, double a, double p, double q, double zsqr, double k,
                            double e2re, double e2im, double* re, double* im);
void sinCosAvx2(const float* v, int n, float* s, float* c);

namespace {

__m128 sqrtSse2(__m128 v) { return _mm_sqrt_ps(v); }
__m128d sqrtSse2(__m128d v) { return _mm_sqrt_pd(v); }
void sinCosSse2(__m128 v, __m128* s, __m128* c)
{
    Sleef___m128_2 const r = Sleef_sincosf4_u10sse2(v);
    *s = r.x;
    *c = r.y;
}
void sinCosSse2(__m128d v, __m128d* s, __m128d* c)
{
    Sleef___m128d_2 const r = Sleef_sincosd2_u10sse2(v);
    *s = r.x;
    *c = r.y;
}

__m128 cosSse2(__m128 v) { return Sleef_cosf4_u10sse2(v); }
__m128d cosSse2(__m128d v) { return Sleef_cosd2_u10sse2(v); }

// Four doubles, the lanes of one float vector.
typedef double Double4 __attribute__((vector_size(32)));

void integrandSse2(const float* t, int n, float sl2, float k, float zsqr, float e2re, float e2im, float* re, float* im)
{
    integrandLoop<__m128, float, 4, sqrtSse2, sinCosSse2>(t, n, sl2, k, zsqr, e2re, e2im, re, im);
}

void integrandSse2(const double* t, int n, double sl2, double k, double zsqr, double e2re, double e2im, double* re,
                   double* im)
{
    integrandLoop<__m128d, double, 2, sqrtSse2, sinCosSse2>(t, n, sl2, k, zsqr, e2re, e2im, re, im);
}

void discIntegrandSse2(const float* psi, int n, float r, float a, float p, float q, float zsqr, float k, float e2re,
                       float e2im, float* re, float* im)
{
    discLoop<__m128, float, 4, sqrtSse2, sinCosSse2, cosSse2>(psi, n, r, a, p, q, zsqr, k, e2re, e2im, re, im);
}

void discIntegrandSse2(const double* psi, int n, double r, double a, double p, double q, double zsqr, double k,
                       double e2re, double e2im, double* re, double* im)
{
    discLoop<__m128d, double, 2, sqrtSse2, sinCosSse2, cosSse2>(psi, n, r, a, p, q, zsqr, k, e2re, e2im, re, im);
}

void discIntegrandMixedSse2(const double* psi, int n, double r, double a, double p, double q, double zsqr, double k,
                            double e2re, double e2im, double* re, double* im)
{
    discMixedLoop<__m128, Double4, 4, sqrtSse2, sinCosSse2, cosSse2>(psi, n, r, a, p, q, zsqr, k, e2re, e2im, re,
                                                                      im);
}

void sinCosSse2(const float* v, int n, float* s, float* c)
{
    sinCosLoop<__m128, float, 4, sinCosSse2>(v, n, s, c);
}

bool hasAvx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

bool const avx2 = hasAvx2();

}  // namespace
}  // namespace detail

void integrand(const float* t, int n, float sl2, float k, float zsqr, float e2re, float e2im, float* re, float* im)
{
    if (detail::avx2)
        detail::integrandAvx2(t, n, sl2, k, zsqr, e2re, e2im, re, im);
    else
        detail::integrandSse2(t, n, sl2, k, zsqr, e2re, e2im, re, im);
}

void integrand(const double* t, int n, double sl2, double k, double zsqr, double e2re, double e2im, double* re,
               double* im)
{
    if (detail::avx2)
        detail::integrandAvx2(t, n, sl2, k, zsqr, e2re, e2im, re, im);
    else
        detail::integrandSse2(t, n, sl2, k, zsqr, e2re, e2im, re, im);
}

void discIntegrand(const float* psi, int n, float r, float a, float p, float q, float zsqr, float k, float e2re,
                   float e2im, float* re, float* im)
{
    if (detail::avx2)
        detail::discIntegrandAvx2(psi, n, r, a, p, q, zsqr, k, e2re, e2im, re, im);
    else
        detail::discIntegrandSse2(psi, n, r, a, p, q, zsqr, k, e2re, e2im, re, im);
}

void discIntegrand(const double* psi, int n, double r, double a, double p, double q, double zsqr, double k,
                   double e2re, double e2im, double* re, double* im)
{
    if (detail::avx2)
        detail::discIntegrandAvx2(psi, n, r, a, p, q, zsqr, k, e2re, e2im, re, im);
    else
        detail::discIntegrandSse2(psi, n, r, a, p, q, zsqr, k, e2re, e2im, re, im);
}

void discIntegrandMixed(const double* psi, int n, double r, double a, double p, double q, double zsqr, double k,
                        double e2re, double e2im, double* re, double* im)
{
    if (detail::avx2)
        detail::discIntegrandMixedAvx2(psi, n, r, a, p, q, zsqr, k, e2re, e2im, re, im);
    else
        detail::discIntegrandMixedSse2(psi, n, r, a, p, q, zsqr, k, e2re, e2im, re, im);
}

void sinCos(const float* v, int n, float* s, float* c)
{
    if (detail::avx2)
        detail::sinCosAvx2(v, n, s, c);
    else
        detail::sinCosSse2(v, n, s, c);
}

#else

namespace {

template <typename T>
void integrandScalar(const T* t, int n, T sl2, T k, T zsqr, T e2re, T e2im, T* re, T* im)
{
    for (int i = 0; i < n; ++i) {
        T const d = sl2 + t[i] * t[i];
        T const R = std::sqrt(d + zsqr);
        T const r = T(1) / d;
        re[i] = (std::cos(-k * R) - e2re) * r;
        im[i] = (std::sin(-k * R) - e2im) * r;
    }
}

// The disc integrand with its cosine, square root, sine-cosine and quotient in F.
template <typename T, typename F>
void discScalar(const T* psi, int n, T r, T a, T p, T q, T zsqr, T k, T e2re, T e2im, T* re, T* im)
{
    T const s = a * a + r * r;
    for (int i = 0; i < n; ++i) {
        T const c = T(std::cos(F(psi[i])));
        T const D = s - (p * c) * q;
        T const Rp = T(std::sqrt(F(D + zsqr)));
        F const arg = F(-(k * Rp));
        T const f = T(F(r * c - a) / F(D));
        re[i] = f * (T(std::cos(arg)) - e2re);
        im[i] = f * (T(std::sin(arg)) - e2im);
    }
}

}  // namespace

void integrand(const float* t, int n, float sl2, float k, float zsqr, float e2re, float e2im, float* re, float* im)
{
    integrandScalar(t, n, sl2, k, zsqr, e2re, e2im, re, im);
}

void integrand(const double* t, int n, double sl2, double k, double zsqr, double e2re, double e2im, double* re,
               double* im)
{
    integrandScalar(t, n, sl2, k, zsqr, e2re, e2im, re, im);
}

void discIntegrand(const float* psi, int n, float r, float a, float p, float q, float zsqr, float k, float e2re,
                   float e2im, float* re, float* im)
{
    discScalar<float, float>(psi, n, r, a, p, q, zsqr, k, e2re, e2im, re, im);
}

void discIntegrand(const double* psi, int n, double r, double a, double p, double q, double zsqr, double k,
                   double e2re, double e2im, double* re, double* im)
{
    discScalar<double, double>(psi, n, r, a, p, q, zsqr, k, e2re, e2im, re, im);
}

void discIntegrandMixed(const double* psi, int n, double r, double a, double p, double q, double zsqr, double k,
                        double e2re, double e2im, double* re, double* im)
{
    discScalar<double, float>(psi, n, r, a, p, q, zsqr, k, e2re, e2im, re, im);
}

void sinCos(const float* v, int n, float* s, float* c)
{
    for (int i = 0; i < n; ++i) {
        s[i] = std::sin(v[i]);
        c[i] = std::cos(v[i]);
    }
}

#endif

}  // namespace qvhostmath
