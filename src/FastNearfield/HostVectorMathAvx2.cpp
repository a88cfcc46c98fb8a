// The vector loops for AVX2 with FMA: this source alone is compiled for
// that instruction set (without contraction into fused multiply-adds), and
// HostVectorMath.cpp calls it only on a processor that has it.
#if defined(__x86_64__)
#include <sleef.h>

#include "FastNearfield/HostVectorMathBody.h"

namespace qvhostmath {
namespace detail {
namespace {

struct Avx2 {
    typedef __m256 F;
    typedef __m256d D;

    static F sqrt(F v) { return _mm256_sqrt_ps(v); }
    static D sqrt(D v) { return _mm256_sqrt_pd(v); }
    static void sinCos(F v, F* s, F* c)
    {
        Sleef___m256_2 const r = Sleef_sincosf8_u10avx2(v);
        *s = r.x;
        *c = r.y;
    }
    static void sinCos(D v, D* s, D* c)
    {
        Sleef___m256d_2 const r = Sleef_sincosd4_u10avx2(v);
        *s = r.x;
        *c = r.y;
    }
    static F cos(F v) { return Sleef_cosf8_u10avx2(v); }
    static D cos(D v) { return Sleef_cosd4_u10avx2(v); }
};

}  // namespace

Loops avx2Loops() { return loopsOf<Avx2>(); }

}  // namespace detail
}  // namespace qvhostmath
#endif
