// The vector loops for AVX2 with FMA: this source alone is compiled for
// that instruction set (without contraction into fused multiply-adds), and
// HostVectorMath.cpp calls it only on a processor that has it.
#if defined(__x86_64__)
#include <sleef.h>

#include "FastNearfield/HostVectorMathBody.h"

namespace qvhostmath {
namespace detail {
namespace {

__m256 sqrtAvx2(__m256 v) { return _mm256_sqrt_ps(v); }
__m256d sqrtAvx2(__m256d v) { return _mm256_sqrt_pd(v); }
void sinCosAvx2(__m256 v, __m256* s, __m256* c)
{
    Sleef___m256_2 const r = Sleef_sincosf8_u10avx2(v);
    *s = r.x;
    *c = r.y;
}
void sinCosAvx2(__m256d v, __m256d* s, __m256d* c)
{
    Sleef___m256d_2 const r = Sleef_sincosd4_u10avx2(v);
    *s = r.x;
    *c = r.y;
}

__m256 cosAvx2(__m256 v) { return Sleef_cosf8_u10avx2(v); }
__m256d cosAvx2(__m256d v) { return Sleef_cosd4_u10avx2(v); }

// Eight doubles, the lanes of one float vector.
typedef double Double8 __attribute__((vector_size(64)));

}  // namespace

void integrandAvx2(const float* t, int n, float sl2, float k, float zsqr, float e2re, float e2im, float* re,
                   float* im)
{
    integrandLoop<__m256, float, 8, sqrtAvx2, sinCosAvx2>(t, n, sl2, k, zsqr, e2re, e2im, re, im);
}

void integrandAvx2(const double* t, int n, double sl2, double k, double zsqr, double e2re, double e2im, double* re,
                   double* im)
{
    integrandLoop<__m256d, double, 4, sqrtAvx2, sinCosAvx2>(t, n, sl2, k, zsqr, e2re, e2im, re, im);
}

void discIntegrandAvx2(const float* psi, int n, float r, float a, float p, float q, float zsqr, float k, float e2re,
                       float e2im, float* re, float* im)
{
    discLoop<__m256, float, 8, sqrtAvx2, sinCosAvx2, cosAvx2>(psi, n, r, a, p, q, zsqr, k, e2re, e2im, re, im);
}

void discIntegrandAvx2(const double* psi, int n, double r, double a, double p, double q, double zsqr, double k,
                       double e2re, double e2im, double* re, double* im)
{
    discLoop<__m256d, double, 4, sqrtAvx2, sinCosAvx2, cosAvx2>(psi, n, r, a, p, q, zsqr, k, e2re, e2im, re, im);
}

void discIntegrandMixedAvx2(const double* psi, int n, double r, double a, double p, double q, double zsqr, double k,
                            double e2re, double e2im, double* re, double* im)
{
    discMixedLoop<__m256, Double8, 8, sqrtAvx2, sinCosAvx2, cosAvx2>(psi, n, r, a, p, q, zsqr, k, e2re, e2im, re,
                                                                      im);
}

void sinCosAvx2(const float* v, int n, float* s, float* c)
{
    sinCosLoop<__m256, float, 8, sinCosAvx2>(v, n, s, c);
}

}  // namespace detail
}  // namespace qvhostmath
#endif
