#ifndef QV_FASTNEARFIELD_RECTILINEARTRANSDUCERARRAYCUDA_H
#define QV_FASTNEARFIELD_RECTILINEARTRANSDUCERARRAYCUDA_H

// The GPU merges of an array field: host buffers in, host buffer out; every
// device buffer lives for one call. Element field F of nx x ny x nz points,
// output of sx x sy x sz points, phase terms as interleaved float pairs
// (element (i, j) at complex index j * ax + i), pitch aox, aoy in grid cells.
// Arguments outside what the kernels support are refused through the
// assertion handler before anything is allocated.

// Split real and imaginary parts: sum F(|x - i aox|, |y - j aoy|, z) p[j ax + i]
// (element counts ax <= 11, ay <= 33); the kernel runs ten times and its
// throughput is printed.
extern "C" void do_mergeData(float* rR, float* rI, float const* dataFR, float const* dataFI, int sx, int sy, int sz,
                             int nx, int ny, int nz, float const* phaseTerms, int ax, int ay, int aox, int aoy, int shx,
                             int shy);

// The checks do_mergeData makes before it allocates, with its texts and
// line: for callers that stage its input before calling it.
void do_mergeData_check(int sx, int sy, int sz, int nx, int ny, int nz, int ax, int ay, int aox, int aoy);

// Interleaved: sum F(x + i aox, y + j aoy, z) p[j ax + i] ((ax + 16)(ay + 16) <=
// 1296, that is at most 20 x 20 elements); shx and shy are not used.
extern "C" void do_mergeDataInterleaved(float* rR, float const* dataFR, int sx, int sy, int sz, int nx, int ny, int nz,
                                        float const* phaseTerms, int ax, int ay, int aox, int aoy, int shx, int shy);

// The checks do_mergeDataInterleaved makes before it allocates, with its
// texts and line: for callers that stage its input before calling it.
void do_mergeDataInterleaved_check(int sx, int sy, int sz, int nx, int ny, int nz, int ax, int ay, int aox, int aoy);

// One-dimensional merges along x (mode 1: per point, pitch 1, shift shx;
// 2: per row, pitch aox; 3: as 2, written y fastest; 4: along y, pitch 1).
// Leaves global_time at -1.
extern "C" void do_mergeDataInterleaved1D(float* rR, float const* dataFR, int sx, int sy, int sz, int nx, int ny,
                                          int nz, float const* phaseTerms, int ax, int aox, int shx, int mode);

// A sum of nbFilters separable terms, each an x merge then a y merge; term f
// takes its ax x-weights and ay y-weights from block f of (ax + ay) complex
// values. Leaves global_time at -1.
extern "C" void do_mergeDataMultipleSeparable(float* rR, float const* dataFR, int sx, int sy, int sz, int nx, int ny,
                                              int nz, float const* phaseTerms, int ax, int aox, int ay, int aoy,
                                              int nbFilters, int shx, int shy);

#endif
