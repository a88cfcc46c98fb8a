#include "RectangularPiston.h"

#include <cmath>
#include <iostream>
#include <typeinfo>

namespace {

// The term e v of an edge with offset e and integral v. An edge whose offset
// is 0 (a point above its line) adds nothing: in the face plane z = 0 its
// integral is infinite, and 0 times it is not a number.
DC edgeTerm(double e, DC const& v) { return e == 0.0 ? DC(0.0, 0.0) : e * v; }

}  // namespace

RectangularPiston::RectangularPiston(double l, double s, double k) : gl(100), integrator(gl), l(l), s(s), k(k) {}

RectangularPiston::~RectangularPiston() {}

void RectangularPiston::compute(float* data, Grid3DR<double> const& grid) const
{
    typed_compute<float, double>(data, grid);
}

template <typename T, typename U>
void RectangularPiston::typed_compute(T* data, Grid3DR<U> const& grid) const
{
    std::cout << "CPU: " << "computation data type: " << typeid(float_type).name()
              << " return data type: " << typeid(T).name() << std::endl;

    MMatrix4<U> const M = grid.getTransform();
    double const a = 0.5 * s;
    double const b = 0.5 * l;
    DC const factor(0.0, -0.15915494309189535);  // -j / (2 pi)

    int const dimx = int(grid.dimx()), dimy = int(grid.dimy()), dimz = int(grid.dimz());
    for (int iz = 0; iz < dimz; ++iz)
        for (int iy = 0; iy < dimy; ++iy)
            for (int ix = 0; ix < dimx; ++ix) {
                MVector<U, 3> const vec = M.transformH(MVector<U, 3>(U(ix), U(iy), U(iz)));
                double const ax = std::fabs(double(vec[0]));
                double const ay = std::fabs(double(vec[1]));
                double const z = double(vec[2]);
                FirstIntegral I(k, z);
                double const l1 = ay - b, l2 = ay + b;
                double const s1 = ax - a, s2 = ax + a;

                DC sum = edgeTerm(s1, integrator(I.set(s1), l1, l2));
                sum -= edgeTerm(s2, integrator(I.set(s2), l1, l2));
                sum += edgeTerm(l1, integrator(I.set(l1), s1, s2));
                sum -= edgeTerm(l2, integrator(I.set(l2), s1, s2));
                DC const r = factor * sum;

                size_t const i = size_t(ix) + size_t(dimx) * (size_t(iy) + size_t(dimy) * size_t(iz));
                data[2 * i] = T(r.real());
                data[2 * i + 1] = T(r.imag());
            }
}

template void RectangularPiston::typed_compute<float, double>(float*, Grid3DR<double> const&) const;
