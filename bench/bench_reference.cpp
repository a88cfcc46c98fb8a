// The fast nearfield field against the Rayleigh-Sommerfeld sum, both on the
// device, at the accuracy that each needs to be useful: on one grid, each is
// run at the smallest quadrature order (fast nearfield) or cell count per side
// (Rayleigh-Sommerfeld) whose largest error, relative to the largest value of a
// converged reference, is at most 1e-3. The reference is the CPU fast nearfield
// field in double precision (order 100), checked against the device field at
// the highest order. Prints the sizes found, the two times and their ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "FastNearfield/IntegratorCuda.h"
#include "FastNearfield/RayleighSommerfeld.h"
#include "FastNearfield/RectangularPiston.h"
#include "FastNearfield/RectangularPistonCuda.h"
#include "core/cudahelper.h"

namespace {

double const target = 1e-3;

// The piston of the reference program: 5 x 7.5 wavelengths.
float const l = 0.0048701299f;  // along y
float const s = 0.0073051948f;  // along x
float const k = 6450.7368f;
double const wavelength = 2 * 3.14159265358979323846 / k;

// The plane y = 0 in front of the piston, 48 x 48 points: x across 1.5 times
// the piston's width, z from 2 to 40 wavelengths.
int const nx = 48, nz = 48;
float transform[16];

void makeGrid()
{
    double const dx = 1.5 * s / (nx - 1), dz = 38 * wavelength / (nz - 1);
    double const t[16] = {dx, 0, 0, -0.75 * s, 0, 1, 0, 0, 0, 0, dz, 2 * wavelength, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i) transform[i] = float(t[i]);
}

Grid3DR<double> hostGrid()
{
    MMatrix4<double> m;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m(r, c) = double(transform[4 * r + c]);
    return Grid3DR<double>(m, false, nx, 1, nz);
}

std::size_t const points = std::size_t(nx) * std::size_t(nz);

std::vector<float> fastNearfieldDevice(int order, bool upload = true)
{
    std::vector<float> out(2 * points);
    Quiet quiet;
    if (upload) setCudaIntegratorParameters("RectangularPiston", order);
    float const* t = transform;
    do_calculate_grid(out.data(), nx, 1, nz, t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8],
                      t[9], t[10], t[11], l, s, k);
    return out;
}

std::vector<float> rayleighSommerfeldDevice(int cells)
{
    std::vector<float> out(2 * points);
    Quiet quiet;
    RayleighSommerfeld_Rectangular_func(out.data(), nx, 1, nz, transform, l, s, k, cells, cells);
    return out;
}

std::vector<float> reference()
{
    std::vector<float> out(2 * points);
    Quiet quiet;
    RectangularPiston(l, s, k).compute(out.data(), hostGrid());
    return out;
}

// Largest difference relative to the largest value of the reference.
double error(std::vector<float> const& a, std::vector<float> const& ref)
{
    double d = 0, m = 0;
    for (std::size_t i = 0; i < points; ++i) {
        std::complex<double> const r(ref[2 * i], ref[2 * i + 1]);
        d = std::max(d, std::abs(std::complex<double>(a[2 * i], a[2 * i + 1]) - r));
        m = std::max(m, std::abs(r));
    }
    return d / m;
}

void unreachable(int limit)
{
    std::cerr << "bench_reference: no size up to " << limit << " reaches " << target << std::endl;
    std::exit(1);
}

// The smallest size from 1 up whose error is at most the target, by trying
// every size (the quadrature error does not fall steadily with the order).
template <class Error>
int smallestSizeByScan(Error err, int limit)
{
    for (int n = 1; n <= limit; ++n)
        if (err(n) <= target) return n;
    unreachable(limit);
    return limit;
}

// The same by doubling, then bisection, for errors that fall steadily with
// the size (the midpoint sum's, as 1/n^2).
template <class Error>
int smallestSizeByBisection(Error err, int limit)
{
    int hi = 1;
    while (err(hi) > target) {
        if (hi >= limit) unreachable(limit);
        hi = std::min(2 * hi, limit);
    }
    int lo = hi / 2;  // fails (or 0)
    while (hi - lo > 1) {
        int const mid = (lo + hi) / 2;
        (err(mid) <= target ? hi : lo) = mid;
    }
    return hi;
}

int order = 0;
int cells = 0;

void BM_FastNearfieldDevice(benchmark::State& state)
{
    {
        Quiet quiet;
        setCudaIntegratorParameters("RectangularPiston", order);
    }
    for (auto _ : state) benchmark::DoNotOptimize(fastNearfieldDevice(order, false));
    state.counters["order"] = order;
}

void BM_RayleighSommerfeldDevice(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(rayleighSommerfeldDevice(cells));
    state.counters["cells_per_side"] = cells;
}

}  // namespace

int main(int argc, char** argv)
{
    {
        Quiet quiet;
        CudaInterface::init();
    }
    makeGrid();
    std::vector<float> const ref = reference();
    double const check = error(fastNearfieldDevice(512), ref);
    std::cout << "reference: CPU fast nearfield, order 100; device at order 512 differs by "
              << check << std::endl;
    if (check > target / 10) {
        std::cerr << "bench_reference: the reference is not converged" << std::endl;
        return 1;
    }

    order = smallestSizeByScan([&](int n) { return error(fastNearfieldDevice(n), ref); }, 512);
    cells = smallestSizeByBisection([&](int n) { return error(rayleighSommerfeldDevice(n), ref); }, 4096);
    std::cout << "grid " << nx << " x 1 x " << nz << "; error at most " << target
              << ": fast nearfield order " << order << " (error "
              << error(fastNearfieldDevice(order), ref) << "), Rayleigh-Sommerfeld " << cells
              << " x " << cells << " cells (error " << error(rayleighSommerfeldDevice(cells), ref)
              << ")" << std::endl;

    benchmark::RegisterBenchmark("BM_FastNearfieldDevice", BM_FastNearfieldDevice)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_RayleighSommerfeldDevice", BM_RayleighSommerfeldDevice)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    double const fnm = reporter.seconds["BM_FastNearfieldDevice"];
    double const rs = reporter.seconds["BM_RayleighSommerfeldDevice"];
    if (fnm > 0 && rs > 0)
        std::cout << "fast nearfield " << fnm * 1e3 << " ms, Rayleigh-Sommerfeld " << rs * 1e3
                  << " ms: the reference sum takes " << rs / fnm << " times as long" << std::endl;
    return 0;
}
