#ifndef QV_BENCH_PISTONLIMIT_H
#define QV_BENCH_PISTONLIMIT_H

// The limit of this machine for the rectangular piston's fast nearfield
// field: the same edge integrals as the device routine, each one vector loop
// over the whole rule (AVX2 lanes, SLEEF's 1-ulp sine and cosine, correctly
// rounded square root and division) accumulating in registers. Needs AVX2
// with FMA (pistonLimitAvailable). Fields as interleaved pairs, one per point.

namespace pistonlimit {

bool available();

// The full rule of order n (nodes x, weights w), padded by the callee.
void setRule(const double* x, const double* w, int n);

void fieldFloat(const float* px, const float* py, const float* pz, int points, float a, float b, float k, float* out);
void fieldDouble(const double* px, const double* py, const double* pz, int points, double a, double b, double k,
                 double* out);

// The circular piston's field (radius a) at points at distance r from the
// axis and axial distance z: the integral over the rim angle in [0, pi] of
// ((r cos psi - a) / D) (e^(-jk sqrt(D + z^2)) - e^(-jkz)), D = a^2 + r^2 -
// 2 a r cos psi, with the rule of setRule (AVX2 lanes over the rule, SLEEF's
// 1-ulp cosine and sine-cosine), times a / (j k pi).
void discFloat(const float* r, const float* z, int points, float a, float k, float* out);
void discDouble(const double* r, const double* z, int points, double a, double k, double* out);

// The Rayleigh-Sommerfeld cell sum of the reference program's CPU path, eight
// points to a vector: nx x ny cells (cell centres as that path places them),
// distances in double, the rest in float; out holds the unweighted sums.
void cellSums(const double* px, const double* py, const double* pz, int points, int nx, int ny, float halfS,
              float halfL, double k, float* out);

}  // namespace pistonlimit

#endif
