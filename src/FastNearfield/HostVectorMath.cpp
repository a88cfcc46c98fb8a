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

void integrandSse2(const float* t, int n, float sl2, float k, float zsqr, float e2re, float e2im, float* re, float* im)
{
    integrandLoop<__m128, float, 4, sqrtSse2, sinCosSse2>(t, n, sl2, k, zsqr, e2re, e2im, re, im);
}

void integrandSse2(const double* t, int n, double sl2, double k, double zsqr, double e2re, double e2im, double* re,
                   double* im)
{
    integrandLoop<__m128d, double, 2, sqrtSse2, sinCosSse2>(t, n, sl2, k, zsqr, e2re, e2im, re, im);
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

void sinCos(const float* v, int n, float* s, float* c)
{
    for (int i = 0; i < n; ++i) {
        s[i] = std::sin(v[i]);
        c[i] = std::cos(v[i]);
    }
}

#endif

}  // namespace qvhostmath
