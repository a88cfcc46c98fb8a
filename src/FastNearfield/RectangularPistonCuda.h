#ifndef QV_FASTNEARFIELD_RECTANGULARPISTONCUDA_H
#define QV_FASTNEARFIELD_RECTANGULARPISTONCUDA_H

// Single-precision GPU unit of the rectangular piston: the quadrature upload
// into its constant symbols and the launchers of its field kernels.
//
// Geometry: a flat piston in the plane z = 0, centred on the origin, of extent
// s along x and l along y, wave number k. Fields of sx x sy x sz grids are
// written in grid index order (x fastest), as interleaved (real, imaginary)
// float pairs or as two arrays of real and imaginary parts. Transforms are 16
// floats, a 4x4 row-major matrix of which rows 0 to 2 place the points. The
// kernels read the rule uploaded before in the same device context.
//
// Operations ending in _device take device output arrays (and, for the
// structured form, device coordinate arrays) and may return before their
// kernel has finished; the others allocate, copy back and free everything.

#include <cstdint>

extern "C" {

// Uploads the first (N+1)/2 nodes and weights and the order N (1 to 512) to
// the symbols "global_" name "_float_x", "_float_w" and "_float_N".
void setIntegratorWeightsSym(const char* name, float* data_x, float* data_w, int N);

// Points (dx ix, dy iy, dz iz); interleaved output of 2 sx sy sz floats.
void do_calculate(float* data, int sx, int sy, int sz, float dx, float dy, float dz, float l,
                  float s, float k);

// Points placed by rows 0 to 2 of the transform given by value; interleaved.
void do_calculate_grid(float* data, int sx, int sy, int sz, float transform00, float transform01,
                       float transform02, float transform03, float transform10, float transform11,
                       float transform12, float transform13, float transform20, float transform21,
                       float transform22, float transform23, float l, float s, float k);

// Interleaved output in host memory, transform as 16 host floats.
void RectangularPiston_func(float* data, int sx, int sy, int sz, float* transform, float l, float s,
                            float k);
// Interleaved output in device memory (d_array of 2 sx sy sz floats).
void RectangularPiston_func_device(float* d_array, int sx, int sy, int sz, float* transform,
                                   float l, float s, float k);

// Split output (real parts, imaginary parts) in host memory.
void RectangularPiston_func2(float* datar, float* datai, int sx, int sy, int sz, float* transform,
                             float l, float s, float k);
// Split output in device memory.
void RectangularPiston_func2_device(float* d_arrayr, float* d_arrayi, int sx, int sy, int sz,
                                    float* transform, float l, float s, float k);

// Points (posx[ix], posy[iy], posz[iz]); interleaved output in host memory.
void RectangularPiston_func_structured(float* data, int sx, int sy, int sz, float* posx,
                                       float* posy, float* posz, float l, float s, float k);
// The same with device output and device coordinate arrays.
void RectangularPiston_func_structured_device(float* d_array, int sx, int sy, int sz, float* posx,
                                              float* posy, float* posz, float l, float s, float k);

// A list of nbPositions points given as (x, y, z) triples; interleaved output.
void RectangularPiston_func_unstructured(float* data, int nbPositions, float* pos, float l, float s,
                                         float k);
// The same with device output and a device point list.
void RectangularPiston_func_unstructured_device(float* d_array, int nbPos, float* d_pos, float l,
                                                float s, float k);
}

// The point count of an sx x sy x sz grid, refused as RectangularPiston_func2
// (split) or RectangularPiston_func would refuse it: for callers that stage
// the output before calling them.
int64_t RectangularPiston_gridPoints(int sx, int sy, int sz, bool split);

#endif
