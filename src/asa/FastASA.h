#ifndef QV_ASA_FASTASA_H
#define QV_ASA_FASTASA_H

// Plane-by-plane angular spectrum propagation on the GPU. field0 is the
// unnormalised forward spectrum of the source plane in cuFFT order (nx x ny
// samples, x fastest); field3d receives sz planes, plane i the field at
// z0 + i dz, each the unnormalised inverse transform of field0 times the
// transfer function of the mode: 0 = P (pressure), 1 = Pa (pressure,
// restricted), 2 = V (velocity to pressure), 3 = Va (velocity to pressure,
// restricted); alpha != 0 adds attenuation. The _d twin computes in single
// precision on the device as well.

#include <complex>

extern "C" void do_compute_asa_f(std::complex<float>* field3d, std::complex<float>* field0, int nx, int ny, float dx,
                                 float dy, float dz, float z0, int sz, float k, float alpha, int mode);
extern "C" void do_compute_asa_d(std::complex<double>* field3d, std::complex<double>* field0, int nx, int ny, double dx,
                                 double dy, double dz, double z0, int sz, double k, double alpha, int mode);

#endif
