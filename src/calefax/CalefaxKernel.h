#ifndef QV_CALEFAX_CALEFAXKERNEL_H
#define QV_CALEFAX_CALEFAXKERNEL_H

// GPU time stepping of the heating solver. All arrays are host arrays of
// sx sy sz floats in grid index order (x fastest); the launchers copy them to
// the device, run the steps there and copy the result back into `out` (which
// must not alias an input). scale = delta_t / (rho C). A CUDA failure prints its
// message and ends the program.

extern "C" {

// nbIter explicit steps of the homogeneous operator (d, x, y, z, b).
void cudaSolveSparse(float* out, const float* in, const float* heat, double scale, int nbIter, double diag, double x,
                     double y, double z, double b, int sx, int sy, int sz);

// nbIter explicit steps of the operator with the per-voxel conductivity scaleA
// and the unscaled diagonal diagNoScale.
void cudaSolveSparseScale(float* out, const float* in, const float* scaleA, const float* heat, double scale, int nbIter,
                          double diag, double diagNoScale, double x, double y, double z, double b, int sx, int sy,
                          int sz);

// One application of the homogeneous operator.
void cudaSparseMult(float* out, const float* in, double diag, double x, double y, double z, double b, int sx, int sy,
                    int sz);
}

#endif
