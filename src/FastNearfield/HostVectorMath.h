#ifndef QV_FASTNEARFIELD_HOSTVECTORMATH_H
#define QV_FASTNEARFIELD_HOSTVECTORMATH_H

// Vector loops of the host builds, each over n values at once. The
// instruction set is chosen once at run time (AVX2 with FMA where the
// processor has it, else SSE2); sine and cosine come from a vector library
// accurate to 1 ulp over the full range.
//
// integrand: the edge integrand of the rectangular piston at the nodes t[i]
// (the node loop of one edge integral in the host build of its kernels and
// in the CPU classes), sl2 the square of the edge coordinate:
//     f(t) = (exp(-j k sqrt(d + zsqr)) - e2) / d,  d = sl2 + t^2,
// and its limit at d = 0, -j k e2 / (2 sqrt(zsqr)), wherever sqrt(d + zsqr)
// does not exceed sqrt(zsqr) (a select: d = 0, or d too small to tell the
// two roots apart),
// real parts to re[i], imaginary parts to im[i]. The arithmetic is that of
// the scalar integrand step by step (correctly rounded square root and
// reciprocal, no fused multiply-add).
//
// discIntegrand: the rim integrand of the circular piston (radius a, wave
// number k) at the angles psi[i], for a point at distance r from the axis:
//     c = cos(psi),  D = (a a + r r) - (p c) q,  Rp = sqrt(D + zsqr),
//     f(psi) = ((r c - a) / D) (exp(-j k Rp) - e2),
// and f = 0, its limit as D goes to 0, where Rp does not exceed sqrt(zsqr)
// (a select: on the rim the quotient would be 0/0);
// p q = 2 a r in the association of the caller (p = r and q = a + a, or
// p = r (a + a) and q = 1). Real parts to re[i], imaginary parts to im[i],
// step by step the arithmetic of the scalar integrand (correctly rounded
// square root and quotient, no fused multiply-add).
//
// sinCos: s[i] = sin(v[i]), c[i] = cos(v[i]).

namespace qvhostmath {

void integrand(const float* t, int n, float sl2, float k, float zsqr, float e2re, float e2im, float* re, float* im);
void integrand(const double* t, int n, double sl2, double k, double zsqr, double e2re, double e2im, double* re,
               double* im);
void discIntegrand(const float* psi, int n, float r, float a, float p, float q, float zsqr, float k, float e2re,
                   float e2im, float* re, float* im);
void discIntegrand(const double* psi, int n, double r, double a, double p, double q, double zsqr, double k,
                   double e2re, double e2im, double* re, double* im);
void sinCos(const float* v, int n, float* s, float* c);

}  // namespace qvhostmath

#endif
