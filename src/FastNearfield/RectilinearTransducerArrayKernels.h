#ifndef QV_FASTNEARFIELD_RECTILINEARTRANSDUCERARRAYKERNELS_H
#define QV_FASTNEARFIELD_RECTILINEARTRANSDUCERARRAYKERNELS_H

// The merge kernels of the GPU array unit: each forms an array field from one
// element field F (nx x ny x nz) and per-element complex phase terms p
// (element (i, j) at j * ax + i) into an output of sx x sy x sz points. Every
// grid is indexed x + size_x * (y + size_y * z).
//
// Kernels launched by the launchers of RectilinearTransducerArrayCuda.h:
//   mergeData3                       tiled, split:  sum F(|x - i aox|, |y - j aoy|, z) p[j ax + i]
//                                    (block 16 x 16; ax <= 11, ay <= 33)
//   mergeData5Interleaved            tiled:         sum F(x + i aox, y + j aoy, z) p[j ax + i]
//                                    (block 16 x 16; (ax + 16)(ay + 16) <= 1296)
//   mergeDataInterleaved1D           per point:     sum F(|x - shx - i|, y, z) p[i]
//   mergeDataInterleaved1D_2x        per row:       sum F(|x - i aox|, y, z) p[i]        (nx <= 1024)
//   mergeDataInterleaved1D_2xTransposed  as _2x, written y fastest within a z plane  (nx <= 128)
//   mergeDataInterleaved1D_2y        per column:    sum F(x, |y - j|, z) p[j]          (sy <= 128)
//   mergeDataInterleaved1D_2ySum     per column:    sum F(x, |y - j aoy|, z) p[j], added (sy <= 128)
// Kernels no launcher starts:
//   mergeData, mergeDataInterleaved  per point:     sum F(|x - shx - i aox|, |y - shy - j aoy|, z) p[j ax + i]
//   mergeDataOrganizedInterleaved    per point:     as above with pitch 1
//   mergeData2, mergeData2Interleaved  as mergeData, the phase terms staged in shared memory
//   mergeData3Interleaved, mergeData4Interleaved    tiled, as mergeData3 ((ax + 16)(ay + 16) <= 1296)
// The tiled kernels run on the grid (ceil(sx / 16 aox) ceil(sy / 16 aoy), sz aox aoy);
// the row and column kernels on 512-thread blocks, one block per row or column
// of each z plane; the per-point kernels on one-dimensional blocks of any size
// (mergeData2 and mergeData2Interleaved at least 256 threads to use their
// whole shared chunk, fewer work too), any grid.

#include <cuda_runtime.h>

#include "core/CudaFunctions.h"

__global__ void mergeData(float* rR, float* rI, float const* dataFR, float const* dataFI, int sx, int sy, int sz,
                          int nx, int ny, int nz, Complex const* phaseTerms, int ax, int ay, int aox, int aoy, int shx,
                          int shy);
__global__ void mergeDataInterleaved(Complex* rR, Complex const* dataFR, int sx, int sy, int sz, int nx, int ny, int nz,
                                     Complex const* phaseTerms, int ax, int ay, int aox, int aoy, int shx, int shy);
__global__ void mergeDataOrganizedInterleaved(Complex* rR, Complex const* dataFR, int sx, int sy, int sz, int nx,
                                              int ny, int nz, Complex const* phaseTerms, int ax, int ay, int aox,
                                              int aoy, int shx, int shy);
__global__ void mergeDataInterleaved1D(Complex* rR, Complex const* dataFR, int sx, int sy, int sz, int nx, int ny,
                                       int nz, Complex const* phaseTerms, int ax, int aoxx, int shx);
__global__ void mergeDataInterleaved1D_2x(Complex* rR, Complex const* dataFR, int sx, int sy, int sz, int nx, int ny,
                                          int nz, Complex const* phaseTerms, int ax, int aox, int shx);
__global__ void mergeDataInterleaved1D_2xTransposed(Complex* rR, Complex const* dataFR, int sx, int sy, int sz, int nx,
                                                    int ny, int nz, Complex const* phaseTerms, int ax, int aox,
                                                    int shx);
__global__ void mergeDataInterleaved1D_2y(Complex* rR, Complex const* dataFR, int sx, int sy, int sz, int nx, int ny,
                                          int nz, Complex const* phaseTerms, int ay, int aoy, int shy);
__global__ void mergeDataInterleaved1D_2ySum(Complex* rR, Complex const* dataFR, int sx, int sy, int sz, int nx, int ny,
                                             int nz, Complex const* phaseTerms, int ay, int aoy, int shy);
__global__ void mergeData2(float* rR, float* rI, float const* dataFR, float const* dataFI, int sx, int sy, int sz,
                           int nx, int ny, int nz, Complex const* phaseTerms, int ax, int ay, int aox, int aoy, int shx,
                           int shy);
__global__ void mergeData2Interleaved(Complex* rR, Complex const* dataFR, int sx, int sy, int sz, int nx, int ny,
                                      int nz, Complex const* phaseTerms, int ax, int ay, int aox, int aoy, int shx,
                                      int shy);
__global__ void mergeData3(float* rR, float* rI, float const* dataFR, float const* dataFI, int sx, int sy, int sz,
                           int nx, int ny, int nz, Complex const* phaseTerms, int ax, int ay, int aox, int aoy, int shx,
                           int shy);
__global__ void mergeData3Interleaved(Complex* rR, Complex const* dataFR, int sx, int sy, int sz, int nx, int ny,
                                      int nz, Complex const* phaseTerms, int ax, int ay, int aox, int aoy);
__global__ void mergeData4Interleaved(Complex* rR, Complex const* dataFR, int sx, int sy, int sz, int nx, int ny,
                                      int nz, Complex const* phaseTerms, int ax, int ay, int aox, int aoy);
__global__ void mergeData5Interleaved(Complex* rR, Complex const* dataFR, int sx, int sy, int sz, int nx, int ny,
                                      int nz, Complex const* phaseTerms, int ax, int ay, int aox, int aoy);

#endif
