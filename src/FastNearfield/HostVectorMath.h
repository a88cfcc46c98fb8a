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
// real parts to re[i], imaginary parts to im[i]. The arithmetic is that of
// the scalar integrand step by step (correctly rounded square root and
// reciprocal, no fused multiply-add).
//
// sinCos: s[i] = sin(v[i]), c[i] = cos(v[i]).

namespace qvhostmath {

void integrand(const float* t, int n, float sl2, float k, float zsqr, float e2re, float e2im, float* re, float* im);
void integrand(const double* t, int n, double sl2, double k, double zsqr, double e2re, double e2im, double* re,
               double* im);
void sinCos(const float* v, int n, float* s, float* c);

}  // namespace qvhostmath

#endif
