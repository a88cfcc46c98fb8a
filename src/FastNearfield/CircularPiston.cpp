#include "CircularPiston.h"

#include <iostream>
#include <type_traits>
#include <vector>

#include "FastNearfield/CircularPistonCuda.dp.h"
#include "FastNearfield/CircularPistonCuda.h"
#include "FastNearfield/IntegratorCuda.h"
#include "FastNearfield/RectangularPistonCuda.dp.h"
#include "FastNearfield/RectangularPistonCuda.h"
#include "core/ErrorHandler.h"

namespace {

const char* const kUnit = "src/FastNearfield/CircularPiston";

// pi and 2 pi in T (in single precision the float literals).
template <typename T>
T piOf()
{
    return std::is_same<T, float>::value ? T(3.1415927f) : T(3.141592653589793);
}
template <typename T>
T twoPiOf()
{
    return std::is_same<T, float>::value ? T(6.2831855f) : T(6.283185307179586);
}

// (value, 0) / (0, im) in T: the factor of a form.
template <typename T>
std::complex<double> factor(T value, T im)
{
    return std::complex<double>(std::complex<T>(value, T(0)) / std::complex<T>(T(0), im));
}

// The grid's transform as 16 row-major values of U.
template <typename U>
MMatrix<U, 4, true> transformOf(Grid3DR<double> const& grid)
{
    return grid.getTransform().toType<U>();
}

}  // namespace

// ---- integrands ------------------------------------------------------------------

template <typename T>
std::complex<T> CircularPiston<T>::InnerI2::operator()(T psi) const
{
    // The cosine in double of the abscissa.
    T const c = T(std::cos(double(psi)));
    T const D = r * r + a * a - T(2) * a * r * c;
    std::complex<T> const e = std::exp(std::complex<T>(T(0), -(k * std::sqrt(D + z * z))));
    // D = 0 on the rim at psi = 0, where (r cos psi - a) / D is -1/(2a) at
    // every other angle: the integrand's limit there.
    if (D == T(0)) return e / (-(a + a));
    return e * ((r * c - a) / D);
}

template <typename T>
std::complex<double> CircularPiston<T>::InnerI3::operator()(T psi) const
{
    T const c = T(std::cos(double(psi)));
    T const s = T(std::sin(double(psi)));
    T const D = r * r + a * a - T(2) * a * r * c;
    T const Rp = std::sqrt(D + z * z);
    // Where Rp does not exceed |z| (D = 0 on the rim at psi = 0) the
    // integrand is at its limit 0, as that of H4.
    if (Rp <= std::sqrt(z * z)) return std::complex<double>(0.0, 0.0);
    // a - r e^(-j psi) = (a - r cos psi) + j r sin psi.
    std::complex<T> const rim(a - r * c, r * s);
    std::complex<T> const diff = std::exp(std::complex<T>(T(0), -(k * z))) - std::exp(std::complex<T>(T(0), -(k * Rp)));
    return std::complex<double>((rim / D) * diff);
}

// ---- field at one point ----------------------------------------------------------

template <typename T>
std::complex<double> CircularPiston<T>::I2(T r, T z) const
{
    return std::complex<double>(integrator(InnerI2(r, a, z, k), T(0), piOf<T>()));
}

template <typename T>
std::complex<double> CircularPiston<T>::H2(T r, T z) const
{
    // a / (j k pi) from k pi formed in double; 1/(jk) and e^(-jkz) in double.
    T const kpi = T(double(k) * 3.141592653589793);
    std::complex<double> const edge = std::complex<double>(1.0, 0.0) / std::complex<double>(0.0, double(k)) *
                                      std::exp(std::complex<double>(0.0, -(double(k) * double(z))));
    double const c = r < a ? 1.0 : (r == a ? 0.5 : 0.0);
    return factor<T>(a, kpi) * I2(r, z) + edge * c;
}

template <typename T>
std::complex<double> CircularPiston<T>::H3(T r, T z) const
{
    std::complex<double> const S = integrator(InnerI3(r, a, z, k), -piOf<T>(), piOf<T>());
    return factor<T>(a, twoPiOf<T>() * k) * S;
}

template <typename T>
std::complex<double> CircularPiston<T>::H4(T r, T z) const
{
    std::complex<double> const S = integrator(InnerI4(r, a, z, k), T(0), piOf<T>());
    return factor<T>(a, k * piOf<T>()) * S;
}

// ---- GPU rules ---------------------------------------------------------------------

template <typename T>
void CircularPiston<T>::setNbAbscissasCuda(int order)
{
    setCudaIntegratorParameters("CircularPiston", order);
}

template <typename T>
void CircularPiston<T>::setAbscissasCudaSym(int order, double* data)
{
    HalfRule<float> rule(order, data);
    setIntegratorWeightsSym("CircularPiston", rule.nodes.data(), rule.weights.data(), order);
}

template <typename T>
void CircularPiston<T>::setAbscissasCudaSym_d(int order, double* data)
{
    HalfRule<double> rule(order, data);
    setIntegratorWeightsSym_d("CircularPiston", rule.nodes.data(), rule.weights.data(), order);
}

// ---- GPU fields ---------------------------------------------------------------------

template <typename T>
void CircularPiston<T>::computeCuda(float* data, Grid3DR<double> const& grid) const
{
    if (std::is_same<T, double>::value) std::cout << "type 1" << std::endl;
    MMatrix<float, 4, true> t = transformOf<float>(grid);
    do_H4_interleaved(data, t.data, int(grid.dimx()), int(grid.dimy()), int(grid.dimz()), float(a), float(k));
}

template <typename T>
void CircularPiston<T>::computeCuda(float* re, float* im, Grid3DR<double> const& grid) const
{
    if (std::is_same<T, double>::value) std::cout << "type 2" << std::endl;
    MMatrix<float, 4, true> t = transformOf<float>(grid);
    do_H4(re, im, t.data, int(grid.dimx()), int(grid.dimy()), int(grid.dimz()), float(a), float(k));
}

template <typename T>
void CircularPiston<T>::computeCuda(double* data, Grid3DR<double> const& grid) const
{
    int const sx = int(grid.dimx()), sy = int(grid.dimy()), sz = int(grid.dimz());
    if constexpr (std::is_same<T, double>::value) {
        std::cout << "type 3" << std::endl;
        MMatrix<double, 4, true> t = transformOf<double>(grid);
        do_H4_interleaved_d(data, t.data, sx, sy, sz, double(a), double(k));
        return;
    }
    // Single precision into a float buffer, widened. The grid is checked
    // before the buffer is sized by it.
    size_t const n = size_t(CircularPiston_gridPoints(sx, sy, sz, false));
    std::vector<float> buffer(2 * n);
    computeCuda(buffer.data(), grid);
    for (size_t i = 0; i < 2 * n; ++i) data[i] = buffer[i];
}

template <typename T>
void CircularPiston<T>::computeCuda(double* re, double* im, Grid3DR<double> const& grid) const
{
    int const sx = int(grid.dimx()), sy = int(grid.dimy()), sz = int(grid.dimz());
    if constexpr (std::is_same<T, double>::value) {
        std::cout << "type 4" << std::endl;
        MMatrix<double, 4, true> t = transformOf<double>(grid);
        do_H4_d(re, im, t.data, sx, sy, sz, double(a), double(k));
        return;
    }
    size_t const n = size_t(CircularPiston_gridPoints(sx, sy, sz, true));
    std::vector<float> fre(n), fim(n);
    computeCuda(fre.data(), fim.data(), grid);
    for (size_t i = 0; i < n; ++i) {
        re[i] = fre[i];
        im[i] = fim[i];
    }
}

template <typename T>
void CircularPiston<T>::compute(float* data, Grid3DR<double> const& grid) const
{
    computeCuda(data, grid);
}

template <typename T>
void CircularPiston<T>::compute(CudaStorage* data, Grid3DR<double> const& grid) const
{
    QV_CHECK_TEXT(data->getType() == CudaStorage::DT_FLOAT, "false", 229, kUnit);
    QV_CHECK(data->getSize() == grid.nbPositions()*2, 230, kUnit);
    // The kernel writes into the device buffer: it must exist.
    QV_CHECK(data->getDeviceData() != nullptr, 231, kUnit);
    MMatrix<float, 4, true> t = transformOf<float>(grid);
    do_H4_interleaved_device(static_cast<float*>(data->getDeviceData()), t.data, int(grid.dimx()), int(grid.dimy()),
                             int(grid.dimz()), float(a), float(k));
}

template class CircularPiston<float>;
template class CircularPiston<double>;

void test() { std::cout << "TEST" << std::endl; }
