/*
 * Evaluates a rectangular piston's field on the GPU. Each compute overload passes the grid sizes,
 * the first twelve entries of the grid transform and the piston's l, s and k to a grid launcher,
 * in float or in double.
 */
#include "RectangularPistonCudaClass.h"

#include <iostream>

#include "FastNearfield/RectangularPistonCuda.dp.h"
#include "FastNearfield/RectangularPistonCuda.h"

RectangularPistonCuda::RectangularPistonCuda(double l, double s, double k)
    : gl(100), integrator(gl), l(l), s(s), k(k)
{
    std::cout << "Cuda" << std::endl;
}

RectangularPistonCuda::~RectangularPistonCuda() {}

void RectangularPistonCuda::compute(float* data, Grid3DR<double> const& grid) const
{
    // The float launcher takes its transform and piston sizes in single precision, so they are
    // narrowed here and lose digits beyond float precision.
    MMatrix<float, 4, true> const t = grid.getTransform().toType<float>();
    do_calculate_grid(data, int(grid.dimx()), int(grid.dimy()), int(grid.dimz()), t.data[0], t.data[1], t.data[2],
                      t.data[3], t.data[4], t.data[5], t.data[6], t.data[7], t.data[8], t.data[9], t.data[10],
                      t.data[11], float(l), float(s), float(k));
}

void RectangularPistonCuda::compute(double* data, Grid3DR<double> const& grid) const
{
    MMatrix<double, 4, true> const t = grid.getTransform();
    do_calculate_grid_d(data, int(grid.dimx()), int(grid.dimy()), int(grid.dimz()), t.data[0], t.data[1],
                        t.data[2], t.data[3], t.data[4], t.data[5], t.data[6], t.data[7], t.data[8], t.data[9],
                        t.data[10], t.data[11], l, s, k);
}
