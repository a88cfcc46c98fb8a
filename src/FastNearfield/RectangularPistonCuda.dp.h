#ifndef QV_FASTNEARFIELD_RECTANGULARPISTONCUDA_DP_H
#define QV_FASTNEARFIELD_RECTANGULARPISTONCUDA_DP_H

// Double-precision GPU unit of the rectangular piston: the quadrature upload
// into its constant symbols and the launchers of its field kernels. Geometry,
// grids and output layouts as in the single-precision unit
// (RectangularPistonCuda.h), with doubles throughout; every launcher
// allocates, copies back and frees within itself.

#include <cstdint>

extern "C" {

// Uploads the first (N+1)/2 nodes and weights and the order N (1 to 512) to
// the symbols "global_dp" name "_double_x", "_double_w" and "_double_N". A
// name without such symbols prints "Support for double not found" on standard
// error and uploads nothing.
void setIntegratorWeightsSym_d(const char* name, double* data_x, double* data_w, int N);

// Points (dx ix, dy iy, dz iz); interleaved output of 2 sx sy sz doubles.
void do_calculate_d(double* data, int sx, int sy, int sz, double dx, double dy, double dz, double l,
                    double s, double k);

// Points placed by rows 0 to 2 of the transform given by value; interleaved.
void do_calculate_grid_d(double* data, int sx, int sy, int sz, double transform00,
                         double transform01, double transform02, double transform03,
                         double transform10, double transform11, double transform12,
                         double transform13, double transform20, double transform21,
                         double transform22, double transform23, double l, double s, double k);

// Transform as 16 host doubles (row-major); interleaved output.
void RectangularPiston_func_d(double* data, int sx, int sy, int sz, double* transform, double l,
                              double s, double k);

// Transform as 16 host doubles; split output (real parts, imaginary parts).
void RectangularPiston_func2_d(double* datar, double* datai, int sx, int sy, int sz,
                               double* transform, double l, double s, double k);
}

// The point count of an sx x sy x sz grid, refused as RectangularPiston_func2_d
// (split) or RectangularPiston_func_d would refuse it: for callers that stage
// the output before calling them.
int64_t RectangularPiston_gridPoints_d(int sx, int sy, int sz, bool split);

#endif
