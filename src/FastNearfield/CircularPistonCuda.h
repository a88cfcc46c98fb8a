#ifndef QV_FASTNEARFIELD_CIRCULARPISTONCUDA_H
#define QV_FASTNEARFIELD_CIRCULARPISTONCUDA_H

// Single-precision GPU unit of the circular piston: its quadrature symbols
// (prefix "CircularPiston", filled by the uploaders of the rectangular piston
// units) and the launchers of its field kernels.
//
// Geometry: a flat piston of radius a in the plane z = 0, centred on the
// origin with its axis along z, wave number k. Fields of sx x sy x sz grids
// are written in grid index order (x fastest), as interleaved (real,
// imaginary) float pairs or as two arrays of real and imaginary parts. The
// transform is 16 host floats, a 4x4 row-major matrix of which rows 0 to 2
// place the points (no division by element (3,3)). The kernels read the rule
// uploaded before in the same device context; without one they write zeros.
//
// Grids whose launch would exceed the kernels' signed 32-bit index are
// refused through the assertion handler before anything is allocated. The
// host launchers allocate, copy back and free everything; the _device
// launchers write into the caller's device arrays and may return before their
// kernel has finished.

#include <cstdint>

extern "C" {

void do_H4(float* datar, float* datai, float* transform, int sx, int sy, int sz, float a, float k);
void do_H4_interleaved(float* data, float* transform, int sx, int sy, int sz, float a, float k);
void do_H4_device(float* d_arrayr, float* d_arrayi, float* transform, int sx, int sy, int sz, float a, float k);
void do_H4_interleaved_device(float* d_array, float* transform, int sx, int sy, int sz, float a, float k);
}

// The point count of an sx x sy x sz grid, refused as do_H4 (split) or
// do_H4_interleaved would refuse it: for callers that stage the output
// before calling them.
int64_t CircularPiston_gridPoints(int sx, int sy, int sz, bool split);

#endif
