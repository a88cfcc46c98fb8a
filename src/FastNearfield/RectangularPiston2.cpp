/*
 * Computes the normalised pressure of a rectangular piston at every point of a grid, either on the
 * CPU by Gauss-Legendre quadrature or through the GPU launchers, chosen by useCuda and the output
 * buffer's type. On the CPU, computeCPU hands a per-point store lambda to computeCPUPoints, which
 * builds a FirstIntegral for each point and passes the four edge offsets to
 * doFastNearfield_Private. That function combines four edge integrals using edgeIntegral and
 * edgeTerm. The CPU integrators work from the glf and gld rules. The GPU kernels read a rule
 * uploaded earlier by setNbAbscissasCuda or a setAbscissasCudaSym variant, so one of those must
 * run first in the same device context.
 */
#include "RectangularPiston2.h"

#include <algorithm>
#include <iostream>
#include <type_traits>
#include <vector>

#include "FastNearfield/IntegratorCuda.h"
#include "FastNearfield/RectangularPistonCuda.dp.h"
#include "FastNearfield/RectangularPistonCuda.h"
#include "core/ErrorHandler.h"

// The initialiser list follows the member declaration order. The rules glf and gld are declared
// before integratorf and integratord, so each integrator is built from a rule that already exists.
// useCuda starts true, so compute takes the GPU path until setUseCuda(false) is called.
RectangularPistonCuda2::RectangularPistonCuda2(double l, double s, double k)
    : l(l), s(s), k(k), gld(100), glf(100), integratorf(glf), integratord(gld), useCuda(true)
{
}

RectangularPistonCuda2::~RectangularPistonCuda2() {}

// Both precisions get the same order, so the float and double CPU paths stay comparable. Because
// the integrators refer to these rules, the next CPU compute uses the new order without being
// rebuilt.
void RectangularPistonCuda2::setNbAbscissasCpu(int order)
{
    glf.setOrder(order);
    gld.setOrder(order);
}

void RectangularPistonCuda2::setAbscissasCpu(int order, double* data)
{
    glf.setData(order, data);
    gld.setData(order, data);
}

// The name "RectangularPiston" selects this piston's constant symbols on the device, the same name
// the symmetric uploads below use.
void RectangularPistonCuda2::setNbAbscissasCuda(int order)
{
    setCudaIntegratorParameters("RectangularPiston", order);
}

void RectangularPistonCuda2::setAbscissasCudaSym(int order, double* data)
{
    // The bounds 1..512 match the range the upload accepts. HalfRule then turns the given pairs
    // into float nodes and weights before they reach the device.
    QV_CHECK(order <= 512 && order > 0, 59, "src/FastNearfield/RectangularPiston2");
    HalfRule<float> rule(order, data);
    setIntegratorWeightsSym("RectangularPiston", rule.nodes.data(), rule.weights.data(), order);
}

void RectangularPistonCuda2::setAbscissasCudaSym_d(int order, double* data)
{
    QV_CHECK(order <= 512 && order > 0, 66, "src/FastNearfield/RectangularPiston2");
    HalfRule<double> rule(order, data);
    setIntegratorWeightsSym_d("RectangularPiston", rule.nodes.data(), rule.weights.data(), order);
}

void RectangularPistonCuda2::compute(float* data, Grid3DR<double> const& grid) const
{
    if (!useCuda) {
        computeCPU<float, double>(data, grid);
        std::cout << "cpu" << std::endl;
        return;
    }
    computeCudaFloat(data, grid);
    std::cout << "cuda" << std::endl;
    // The first values of the result, as many of the first four as exist.
    size_t const shown = std::min<size_t>(4, 2 * grid.nbPositions());
    std::cout << " CUDADATA: ";
    for (size_t i = 0; i < shown; ++i) std::cout << (i ? " " : "") << data[i];
    std::cout << std::endl;
}

void RectangularPistonCuda2::compute(double* data, Grid3DR<double> const& grid) const
{
    if (!useCuda)
        computeCPU<double, double>(data, grid);
    else
        computeCudaDouble(data, grid);
}

void RectangularPistonCuda2::compute(CudaStorage* data, Grid3DR<double> const& grid) const
{
    // Both layouts hold one real and one imaginary value per position, hence the factor 2.
    QV_CHECK(data->getSize() == grid.nbPositions()*2, 97, "src/FastNearfield/RectangularPiston2");
    if (data->getType() == CudaStorage::DT_DOUBLE) {
        // Double storage has no GPU path.
        QV_CHECK_TEXT(!useCuda, "false", 100, "src/FastNearfield/RectangularPiston2");
        computeCPU<double, double>(static_cast<double*>(data->getHostData()), grid);
        return;
    }
    if (!useCuda) {
        computeCPU<float, double>(static_cast<float*>(data->getHostData()), grid);
        return;
    }
    computeCudaStorage(data, grid);
}

void RectangularPistonCuda2::computeCudaStorage(CudaStorage* data, Grid3DR<double> const& grid) const
{
    // The kernel writes into the device buffer: it must exist.
    QV_CHECK(data->getDeviceData() != nullptr, 114, "src/FastNearfield/RectangularPiston2");
    std::cout << "CudaStorage function in RectangularPistonCuda2" << std::endl;
    // The single-precision kernel takes a float matrix, so the double transform is narrowed here
    // and positions are placed with float rounding.
    MMatrix<float, 4, true> transform = grid.getTransform().toType<float>();
    RectangularPiston_func_device(static_cast<float*>(data->getDeviceData()), int(grid.dimx()), int(grid.dimy()),
                                  int(grid.dimz()), transform.data, float(l), float(s), float(k));
}

void RectangularPistonCuda2::computeCudaFloat(float* data, Grid3DR<double> const& grid) const
{
    MMatrix<float, 4, true> transform = grid.getTransform().toType<float>();
    RectangularPiston_func(data, int(grid.dimx()), int(grid.dimy()), int(grid.dimz()), transform.data, float(l),
                           float(s), float(k));
}

void RectangularPistonCuda2::computeCudaFloat(float* re, float* im, Grid3DR<double> const& grid) const
{
    MMatrix<float, 4, true> transform = grid.getTransform().toType<float>();
    RectangularPiston_func2(re, im, int(grid.dimx()), int(grid.dimy()), int(grid.dimz()), transform.data,
                            float(l), float(s), float(k));
}

void RectangularPistonCuda2::computeCudaDouble(double* data, Grid3DR<double> const& grid) const
{
    std::cout << "computeCudaDouble 1" << std::endl;
    MMatrix<double, 4, true> transform = grid.getTransform();
    RectangularPiston_func_d(data, int(grid.dimx()), int(grid.dimy()), int(grid.dimz()), transform.data, l, s, k);
}

void RectangularPistonCuda2::computeCudaDouble(double* re, double* im, Grid3DR<double> const& grid) const
{
    std::cout << "computeCudaDouble 2" << std::endl;
    MMatrix<double, 4, true> transform = grid.getTransform();
    RectangularPiston_func2_d(re, im, int(grid.dimx()), int(grid.dimy()), int(grid.dimz()), transform.data, l, s,
                              k);
}

template <typename T>
void RectangularPistonCuda2::computeCuda(T* re, T* im, Grid3DR<double> const& grid) const
{
    std::cout << "computeCuda" << std::endl;
    // For double T the GPU still computes in float into temporary split arrays, which are then
    // widened, so the result keeps only single precision.
    if constexpr (std::is_same<T, float>::value) {
        std::cout << "type already float" << std::endl;
        computeCudaFloat(re, im, grid);
    } else {
        std::cout << "type cast to float" << std::endl;
        size_t const n = grid.nbPositions();
        std::vector<float> fre(n), fim(n);
        computeCudaFloat(fre.data(), fim.data(), grid);
        for (size_t i = 0; i < n; ++i) {
            re[i] = T(fre[i]);
            im[i] = T(fim[i]);
        }
    }
}

template void RectangularPistonCuda2::computeCuda<float>(float*, float*, Grid3DR<double> const&) const;
template void RectangularPistonCuda2::computeCuda<double>(double*, double*, Grid3DR<double> const&) const;

template <typename T, typename U, typename Store>
void RectangularPistonCuda2::computeCPUPoints(Grid3DR<U> const& grid, Store store) const
{
    // a and b are the half sides, so the piston spans [-a, a] along x and [-b, b] along y.
    T const a = T(0.5 * s);
    T const b = T(0.5 * l);
    T const kT = T(k);
    std::complex<T> const factor(T(0), T(-0.15915494309189535));  // -j / (2 pi)

    unsigned const dimx = unsigned(grid.dimx()), dimy = unsigned(grid.dimy()), dimz = unsigned(grid.dimz());
    for (unsigned z = 0; z < dimz; ++z)
        for (unsigned y = 0; y < dimy; ++y)
            for (unsigned x = 0; x < dimx; ++x) {
                // Positions are used with their signs. The offsets are px ± a and py ± b, with no
                // absolute value taken.
                MVector<U, 3> const P = grid.getPosition(int(x), int(y), int(z));
                T const pz = T(P[2]), py = T(P[1]), px = T(P[0]);
                // A new FirstIntegral is built per point because its e2 = exp(-jkz) depends on the
                // point's z.
                FirstIntegral<T> I(kT, pz);
                T const l1 = py - b, l2 = py + b;
                T const s1 = px - a, s2 = px + a;
                std::complex<T> const r = doFastNearfield_Private<T>(I, s1, s2, l1, l2, kT, pz, factor);
                // This is the flat index with x fastest: for a 4 x 3 grid, the point (1, 2, 0)
                // goes to 1 + 4 × 2 = 9.
                store(size_t(x) + size_t(dimx) * (size_t(y) + size_t(dimy) * size_t(z)), r);
            }
}

template <typename T, typename U>
void RectangularPistonCuda2::computeCPU(T* data, Grid3DR<U> const& grid) const
{
    std::cout << "grid: " << grid.dimx() << " " << grid.dimy() << " " << grid.dimz() << std::endl;
    // The index i counts positions, so position i fills data[2i] and data[2i+1].
    computeCPUPoints<T>(grid, [data](size_t i, std::complex<T> const& r) {
        data[2 * i] = r.real();
        data[2 * i + 1] = r.imag();
    });
}

template <typename T, typename U>
void RectangularPistonCuda2::computeCPU(T* re, T* im, Grid3DR<U> const& grid) const
{
    computeCPUPoints<T>(grid, [re, im](size_t i, std::complex<T> const& r) {
        re[i] = r.real();
        im[i] = r.imag();
    });
}

namespace {

// Integral of I (set to its offset) over [from, to], split at 0 when the
// interval straddles it; the centre-line case integrates one half and doubles it.
template <typename T, typename F>
std::complex<T> edgeIntegral(Integ<T> const& integrator, F const& I, T const& from, T const& to, bool centred,
                             bool straddles)
{
    // A centred interval is [-to, to], and the integrand depends only on sigma squared, so it is
    // even. For [-3, 3], the result is twice the integral over [0, 3]. This case is tested before
    // straddles.
    if (centred) return integrator(I, T(0), to) * T(2);
    if (straddles) {
        // Splitting at 0 makes each piece have 0 at one end. For from = 0 and to = 2 the test
        // counts as straddling, and the lower piece is the zero-width [0, 0].
        std::complex<T> const upper = integrator(I, T(0), to);
        std::complex<T> const lower = integrator(I, from, T(0));
        return upper + lower;
    }
    return integrator(I, from, to);
}

// The term e v of an edge with offset e and integral v. An edge whose offset
// is 0 (a point above its line) adds nothing: in the face plane z = 0 its
// integral is infinite, and 0 times it is not a number.
template <typename T>
std::complex<T> edgeTerm(T e, std::complex<T> const& v)
{
    return e == T(0) ? std::complex<T>(T(0), T(0)) : e * v;
}

}  // namespace

template <typename T>
std::complex<T> RectangularPistonCuda2::doFastNearfield_Private(FirstIntegral<T>& I, T const& s1, T const& s2,
                                                                T const& l1, T const& l2, T const& /*k*/,
                                                                T const& /*z*/,
                                                                std::complex<T> const& factor) const
{
    Integ<T> const& integrator = getIntegrator<T>();
    FirstIntegral<T> i1(I), i2(I), i3(I), i4(I);
    i1.set(s1);
    i2.set(s2);
    i3.set(l1);
    i4.set(l2);

    // Edges along y (offsets s1, s2), integrated over [l1, l2].
    bool const yCentred = std::fabs(double(l1 + l2)) < 1e-7;
    bool const yStraddles = (l1 > T(0)) != (l2 > T(0));
    std::complex<T> const H1 = edgeTerm(s1, edgeIntegral(integrator, i1, l1, l2, yCentred, yStraddles));
    // The far edges enter with a minus sign. At the centre with a = b = 1, s1 = -1 and s2 = 1 have
    // equal integrals v, so H1 = -v and H2 = -v, and the two add rather than cancel.
    std::complex<T> const H2 = -edgeTerm(s2, edgeIntegral(integrator, i2, l1, l2, yCentred, yStraddles));

    // Edges along x (offsets l1, l2), integrated over [s1, s2].
    bool const xCentred = std::fabs(double(s1 + s2)) < 1e-7;
    bool const xStraddles = (s1 > T(0)) != (s2 > T(0));
    std::complex<T> const H3 = edgeTerm(l1, edgeIntegral(integrator, i3, s1, s2, xCentred, xStraddles));
    std::complex<T> const H4 = -edgeTerm(l2, edgeIntegral(integrator, i4, s1, s2, xCentred, xStraddles));

    // The factor -j/(2π) is applied once, to the sum of the four edge terms.
    return (((H1 + H2) + H3) + H4) * factor;
}

template std::complex<float> RectangularPistonCuda2::doFastNearfield_Private<float>(
    FirstIntegral<float>&, float const&, float const&, float const&, float const&, float const&, float const&,
    std::complex<float> const&) const;
template std::complex<double> RectangularPistonCuda2::doFastNearfield_Private<double>(
    FirstIntegral<double>&, double const&, double const&, double const&, double const&, double const&,
    double const&, std::complex<double> const&) const;
template void RectangularPistonCuda2::computeCPU<float, double>(float*, Grid3DR<double> const&) const;
template void RectangularPistonCuda2::computeCPU<double, double>(double*, Grid3DR<double> const&) const;
template void RectangularPistonCuda2::computeCPU<float, double>(float*, float*, Grid3DR<double> const&) const;
template void RectangularPistonCuda2::computeCPU<double, double>(double*, double*, Grid3DR<double> const&) const;

void resort(float* data, int size)
{
    if (size <= 0) return;
    // A copy is needed because writing in place would destroy values before they are read. With
    // size 2, [r0 r1 i0 i1] becomes [r0 i0 r1 i1], and writing data[1] = i0 would overwrite r1
    // before it is read.
    std::vector<float> const copy(data, data + 2 * size_t(size));
    for (size_t i = 0; i < size_t(size); ++i) {
        data[2 * i] = copy[i];
        data[2 * i + 1] = copy[size_t(size) + i];
    }
}
