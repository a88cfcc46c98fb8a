#ifndef QV_ASA_ANGULARSPECTRUMAPPROACHKERNEL_H
#define QV_ASA_ANGULARSPECTRUMAPPROACHKERNEL_H

// One plane of the restricted transfer function -i e^(+i kz dz) / kz on the
// GPU, returned without being applied to a field. H receives dimx x dimy
// (real, imaginary) float pairs, in natural order (the zero wave number at
// x = dimx/2 - 1, y = dimy/2 - 1) or shifted by half a plane in both
// directions. do_initHp and do_initHu compute the same plane.
extern "C" void do_initHp(float* H, int dimx, int dimy, double dx, double dy, double dz, double k, bool shifted);
extern "C" void do_initHu(float* H, int dimx, int dimy, double dx, double dy, double dz, double k, bool shifted);

#endif
