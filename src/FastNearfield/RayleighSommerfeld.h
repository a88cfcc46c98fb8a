#ifndef QV_FASTNEARFIELD_RAYLEIGHSOMMERFELD_H
#define QV_FASTNEARFIELD_RAYLEIGHSOMMERFELD_H

// Reference field of a flat rectangular piston of uniform normal velocity: the
// Rayleigh-Sommerfeld integral by brute-force midpoint integration. The piston
// (plane z = 0, centred on the origin) is cut into nx x ny equal cells, each of
// which contributes the spherical wave e^{-jkR}/R of a point source at its
// centre; the sum is weighted by k dA / (2 pi).
//
// Orientation: the CPU sum lays the side l along x (ny cells) and the side s
// along y (nx cells); the GPU kernels lay s along x (nx cells) and l along y
// (ny cells). For grids whose transform element (3,3) is 1 the GPU field of
// (nx, ny, l, s) equals the CPU field of (ny, nx, s, l) up to rounding.

#include <atomic>
#include <cmath>
#include <complex>
#include <cstdint>
#include <new>
#include <thread>
#include <vector>

#include "FastNearfield/HostVectorMath.h"
#include "FastNearfield/Transducer.h"
#include "core/Grid3DR.h"
#include "core/UsableCpus.h"

// GPU launchers. data: host buffer of 2 sx sy sz floats (interleaved complex);
// transform: the grid's forward 4x4 transform, row by row. The plain launcher
// sums all cells in one launch; the split one in patches of at most 10 x 10
// cells per launch and weights once at the end.
extern "C" {
void RayleighSommerfeld_Rectangular_func(float* data, int sx, int sy, int sz, float* transform,
                                         float l, float s, float k, int nx, int ny);
void RayleighSommerfeld_Rectangular_func_split(float* data, int sx, int sy, int sz,
                                               float* transform, float l, float s, float k,
                                               int nx, int ny);
}

class RayleighSommerfeldRectangular : public Piston {
public:
    // nx below 1 selects the patched GPU launcher with -nx cells.
    RayleighSommerfeldRectangular(int nx_, int ny_, double l_, double s_, double k_)
        : nx(nx_), ny(ny_), l(l_), s(s_), k(k_)
    {
    }
    ~RayleighSommerfeldRectangular() override {}

    using Piston::compute;
    void compute(float* data, Grid3DR<double> const& grid) const override
    {
        computeCuda<float, double>(data, grid);
    }

    // The sum on the CPU, in single precision with double-precision distances.
    template <typename T>
    void computeCPU(T* data, Grid3DR<double> const& grid) const
    {
        float const half_s = float(0.5 * s);
        float const half_l = float(0.5 * l);
        // The cell count in 64-bit arithmetic: fine pistons overflow an int.
        float const dA = float(l * s / double(int64_t(nx) * int64_t(ny)));
        float const w = float(k) * dA * 0.15915494f;  // k dA / (2 pi)

        MMatrix4<double> const& T4 = grid.getTransform();
        int const dimx = int(grid.dimx()), dimy = int(grid.dimy()), dimz = int(grid.dimz());
        // Each point's cells are summed in one fixed order. The points are
        // spread over the CPUs the process may run on in rows of x, and a row
        // takes each cell for all its points at once (one vector loop for sine
        // and cosine).
        auto row = [&](int y, int z, std::vector<double>& buffer, std::vector<float>& values) {
            std::size_t const n = std::size_t(dimx);
            double* const p0 = buffer.data();
            double* const p1 = p0 + n;
            double* const p2 = p1 + n;
            float* const R = values.data();
            float* const arg = R + n;
            float* const sn = arg + n;
            float* const cs = sn + n;
            float* const sumRe = cs + n;
            float* const sumIm = sumRe + n;
            for (int x = 0; x < dimx; ++x) {
                double p[3];
                for (int r = 0; r < 3; ++r)
                    p[r] = (T4(r, 3) + T4(r, 0) * x + T4(r, 1) * y + T4(r, 2) * z) / T4(3, 3);
                p0[x] = p[0];
                p1[x] = p[1];
                p2[x] = p[2];
                sumRe[x] = 0.0f;
                sumIm[x] = 0.0f;
            }
            for (int m = 0; m < ny; ++m) {
                double const cx = double((half_l * float(2 * m + 1)) / float(ny) - half_l);
                for (int c = 0; c < nx; ++c) {
                    double const cy = double((float(2 * c + 1) * half_s) / float(nx) - half_s);
                    for (int x = 0; x < dimx; ++x) {
                        double const ex = p0[x] - cx;
                        double const ey = p1[x] - cy;
                        R[x] = float(std::sqrt(ex * ex + ey * ey + p2[x] * p2[x]));
                        arg[x] = float(-k * double(R[x]));
                    }
                    // e = exp(j arg) = (cos arg, sin arg); the sum gains e / R.
                    qvhostmath::sinCos(arg, dimx, sn, cs);
                    for (int x = 0; x < dimx; ++x) {
                        sumRe[x] += cs[x] / R[x];
                        sumIm[x] += sn[x] / R[x];
                    }
                }
            }
            std::size_t const i0 = n * (std::size_t(y) + std::size_t(dimy) * std::size_t(z));
            for (int x = 0; x < dimx; ++x) {
                std::complex<float> const out = w * std::complex<float>(sumRe[x], sumIm[x]);
                data[2 * (i0 + std::size_t(x))] = T(out.real());
                data[2 * (i0 + std::size_t(x)) + 1] = T(out.imag());
            }
        };
        long const rows = long(dimy) * long(dimz);
        std::atomic<long> next(0);
        // A thread whose buffers cannot be had (a memory cap) takes no row and
        // leaves them to the others.
        auto work = [&]() noexcept {
            try {
                std::vector<double> buffer(3 * std::size_t(dimx));
                std::vector<float> values(6 * std::size_t(dimx));
                for (long r; (r = next.fetch_add(1)) < rows;) row(int(r % dimy), int(r / dimy), buffer, values);
            } catch (std::bad_alloc const&) {
            }
        };
        unsigned const cpus = usableCpus();
        std::vector<std::thread> pool;
        // A helper that cannot be started (a memory or thread cap; any
        // failure, that of the pool's own room too) leaves its rows to the
        // threads that run, the calling one included. The room is reserved
        // first, so that adding a started helper cannot fail.
        try {
            pool.reserve(cpus - 1);
            for (unsigned t = 1; t < cpus && long(t) < rows; ++t) pool.emplace_back(work);
        } catch (...) {
        }
        work();
        for (std::thread& t : pool) t.join();
        if (next.load() < rows) throw std::bad_alloc();  // no thread, the calling one included, could take a row
    }

    // The sum on the GPU: the grid's transform goes to the launcher as 16 floats.
    template <typename T, typename U>
    void computeCuda(T* data, Grid3DR<U> const& grid) const
    {
        float transform[16];
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) transform[4 * r + c] = float(grid.getTransform()(r, c));
        int const sx = int(grid.dimx()), sy = int(grid.dimy()), sz = int(grid.dimz());
        if (nx < 1)
            RayleighSommerfeld_Rectangular_func_split(data, sx, sy, sz, transform, float(l),
                                                      float(s), float(k), -nx, ny);
        else
            RayleighSommerfeld_Rectangular_func(data, sx, sy, sz, transform, float(l), float(s),
                                                float(k), nx, ny);
    }

private:
    int nx;
    int ny;
    double l;
    double s;
    double k;
};

#endif
