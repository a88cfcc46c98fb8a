#ifndef QV_FASTNEARFIELD_CIRCULARPISTONCUDA_DP_H
#define QV_FASTNEARFIELD_CIRCULARPISTONCUDA_DP_H

// Double-precision GPU unit of the circular piston: its quadrature symbols
// (prefix "CircularPiston", "global_dp" names) and the launchers of its field
// kernels. Geometry, grids and output layouts as in the single-precision unit
// (CircularPistonCuda.h), with doubles throughout: the kernels compute every
// step, square roots, sines, cosines and quotients included, in double
// precision. Both launchers allocate, copy back and free everything within
// themselves.

#include <cstdint>

extern "C" {

void do_H4_d(double* datar, double* datai, double* transform, int sx, int sy, int sz, double a, double k);
void do_H4_interleaved_d(double* data, double* transform, int sx, int sy, int sz, double a, double k);
}

// The point count of an sx x sy x sz grid, refused as do_H4_d (split) or
// do_H4_interleaved_d would refuse it: for callers that stage the output
// before calling them.
int64_t CircularPiston_gridPoints_d(int sx, int sy, int sz, bool split);

#endif
