#ifndef QV_CALEFAX_CALEFAX_H
#define QV_CALEFAX_CALEFAX_H

// Tissue heating: the Pennes equation
//     rho C dT/dt = kappa lap(T) - b T + Q,      b = rho C / tau,
// on a regular grid with the seven-point Laplacian, boundary voxels held at
// their value, and forward Euler steps of the largest stable length. The
// temperature is the rise over the starting state (0 everywhere). The steps run
// on the GPU (CalefaxKernel); the operator can also be applied on the CPU.

#include <sys/time.h>

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <memory>
#include <vector>

#include "calefax/CalefaxKernel.h"
#include "core/ErrorHandler.h"
#include "core/Grid3DR.h"

typedef std::vector<float> dense_vector;

// A heat source that does not change in time: one heat density per voxel, in
// grid index order. The caller keeps the data alive.
template <class DataT>
class ConstantHeating {
public:
    explicit ConstantHeating(DataT const& data_) : data(data_) {}
    double operator[](std::size_t i) const { return data[i]; }
    std::size_t size() const { return data.size(); }
    void setTime(double) {}

    DataT const& data;
};

// The seven-point operator of a homogeneous medium on an sx x sy x sz grid:
// interior voxels d T + x (left + right) + y (front + back) + z (below + above),
// boundary voxels b T.
class PDEMatrix {
public:
    PDEMatrix(double d_, double x_, double y_, double z_, double b_, int sx_, int sy_, int sz_)
        : d(d_), x(x_), y(y_), z(z_), b(b_), sx(sx_), sy(sy_), sz(sz_)
    {
    }
    virtual ~PDEMatrix();

    // result = operator applied to rhs (rhs holds one value per voxel).
    virtual void vmult(dense_vector const& rhs, dense_vector& result) const;
    virtual bool isHomogeneous() const { return true; }

    double d, x, y, z, b;
    int sx, sy, sz;

protected:
    // The coefficient part of an interior voxel p: the neighbour pairs are
    // added in single precision, the products and their sum in double.
    double stencil(dense_vector const& v, std::size_t p) const
    {
        std::size_t const row = std::size_t(sx), plane = std::size_t(sx) * std::size_t(sy);
        return d * v[p] + x * double(v[p - 1] + v[p + 1]) + y * double(v[p - row] + v[p + row]) +
               z * double(v[p - plane] + v[p + plane]);
    }

    // Calls f(p, interior) for every voxel, x fastest.
    template <class F>
    void forEachVoxel(F f) const
    {
        std::size_t p = 0;
        for (int k = 0; k < sz; ++k)
            for (int j = 0; j < sy; ++j)
                for (int i = 0; i < sx; ++i, ++p)
                    f(p, i > 0 && i < sx - 1 && j > 0 && j < sy - 1 && k > 0 && k < sz - 1);
    }
};

// The same operator with a per-voxel conductivity: interior voxels
// unscaledDiag T + scaler[p] (the homogeneous stencil), boundary voxels
// b scaler[p] T. The conductivity vector stays owned by the caller.
template <class VectorT>
class InhomogeneousPDEMatrix : public PDEMatrix {
public:
    InhomogeneousPDEMatrix(double d_, double x_, double y_, double z_, double b_, int sx_, int sy_, int sz_,
                           VectorT const& scaler_, double unscaledDiag_)
        : PDEMatrix(d_, x_, y_, z_, b_, sx_, sy_, sz_), scaler(scaler_), unscaledDiag(unscaledDiag_)
    {
    }
    ~InhomogeneousPDEMatrix() override {}

    void vmult(dense_vector const& rhs, dense_vector& result) const override
    {
        QV_CHECK_TEXT(rhs.size() == std::size_t(sx) * std::size_t(sy) * std::size_t(sz),
                      "rhs.size() == (size_t)sx*sy*sz", 241, "src/calefax/Calefax");
        result.resize(rhs.size());
        forEachVoxel([&](std::size_t p, bool interior) {
            result[p] =
                interior ? float(unscaledDiag * rhs[p] + scaler[p] * stencil(rhs, p)) : float(rhs[p] * b * scaler[p]);
        });
    }
    bool isHomogeneous() const override { return false; }

    VectorT const& scaler;
    double unscaledDiag;
};

std::ostream& operator<<(std::ostream& os, PDEMatrix const& m);

// Sets heating[i] to 2.0e7 at every grid point strictly inside the cube of
// half edge `size` centred on the origin, and to 0 elsewhere. heating must
// hold at least one value per grid point.
void initBox(std::vector<double>& heating, Grid3DR<double> const& grid, double size);

// The solver: set up once (homogeneous or per-voxel conductivity), then solve
// to non-decreasing times.
template <class HeatingT>
class Calefax {
public:
    Calefax(Grid3DR<double> const& grid_, HeatingT const& heating_)
        : grid(grid_), valid_solution(false), heating(heating_)
    {
        printGrid();
    }

    // Homogeneous medium of conductivity kappa_t. V_rho_b, C_b and T_b are
    // accepted and not used.
    void setupEquation(double rho_t, double C_t, double kappa_t, double /*V_rho_b*/, double /*C_b*/, double /*T_b*/,
                       double tau)
    {
        double const dxyz = beginSetup(rho_t, C_t, tau);
        double const perfusion = rho_t * C_t / tau;
        std::cout << "rho_t" << rho_t << "C_t" << C_t << "dxyz=" << dxyz << " kappa_t" << kappa_t << "b" << perfusion
                  << std::endl;
        setTimeStep(rho_t, C_t, kappa_t, perfusion, dxyz);
        std::cout << kappa_t / rho_t / C_t * delta_t / dxyz;
        double const h2 = dxyz * dxyz;
        IdTdt.reset(new PDEMatrix(-6.0 * kappa_t / h2 - perfusion, kappa_t / h2, kappa_t / h2, kappa_t / h2, 1.0,
                                  int(grid.dimx()), int(grid.dimy()), int(grid.dimz())));
        std::cout << *IdTdt << std::endl;
        std::cout << "solve init2" << std::endl;
        x.resize(grid.nbPositions());
    }

    // One conductivity per voxel (at least one value per grid point); the
    // vector must outlive the solves. The time step is that of the largest
    // conductivity.
    template <class VectorT>
    void setupEquation(double rho_t, double C_t, VectorT& kappa_t, double /*V_rho_b*/, double /*C_b*/, double /*T_b*/,
                       double tau)
    {
        std::size_t const n = grid.nbPositions();
        QV_CHECK_TEXT(kappa_t.size() >= n, "kappa_t.size() >= grid.nbPositions()", 466, "src/calefax/Calefax");
        printGrid();
        double const dxyz = beginSetup(rho_t, C_t, tau);
        double const perfusion = rho_t * C_t / tau;
        std::cout << "rho_t" << rho_t << "C_t" << C_t << "dxyz=" << dxyz << "b" << perfusion << std::endl;
        double K = n > 0 ? double(kappa_t[0]) : 0.0;
        for (std::size_t i = 1; i < n; ++i)
            if (double(kappa_t[i]) > K) K = double(kappa_t[i]);
        setTimeStep(rho_t, C_t, K, perfusion, dxyz);
        std::cout << 1 / rho_t / C_t * delta_t / dxyz;
        double const h2 = dxyz * dxyz;
        IdTdt.reset(new InhomogeneousPDEMatrix<VectorT>(-6.0 / h2, 1.0 / h2, 1.0 / h2, 1.0 / h2, 1.0, int(grid.dimx()),
                                                        int(grid.dimy()), int(grid.dimz()), kappa_t, -perfusion));
        x.resize(n);
        std::cout << *IdTdt << std::endl;
    }

    void solve(double t) { solveCUDA(t); }

    // Advances the temperature by the whole steps that fit between the
    // current time and t.
    void solveCUDA(double t)
    {
        char const* const unit = "src/calefax/Calefax";
        QV_CHECK_TEXT(IdTdt != nullptr, "this->IdTdt", 557, unit);
        QV_CHECK_TEXT(t >= this->currentTime, "t >= this->currentTime", 559, unit);
        if (t > currentTime) {
            // The whole steps up to t, counted in an int.
            double const steps = std::floor((t - currentTime) / delta_t);
            QV_CHECK_TEXT(steps >= 0 && steps <= INT_MAX, "steps >= 0 && steps <= INT_MAX", 563, unit);
            std::cout << "solve!" << std::endl;
            timeval start;
            gettimeofday(&start, nullptr);
            int const nbIterations = int(steps);
            std::cout << "* # of iterations: " << nbIterations << std::endl;
            std::size_t const n = grid.nbPositions();
            dense_vector xn(n, 0.0f);
            std::cout << "starting...\n";
            std::cout << "using GPU" << std::endl;
            QV_CHECK_TEXT(heating.size() >= n, "this->heating.size() >= n", 575, unit);
            dense_vector heat_array(n);
            for (std::size_t i = 0; i < n; ++i) heat_array[i] = float(heating[i]);
            PDEMatrix const& A = *IdTdt;
            double const scale = delta_t / rho_tC_t;
            if (A.isHomogeneous()) {
                cudaSolveSparse(xn.data(), x.data(), heat_array.data(), scale, nbIterations, A.d, A.x, A.y, A.z, A.b,
                                A.sx, A.sy, A.sz);
            } else {
                auto const* m = dynamic_cast<InhomogeneousPDEMatrix<dense_vector> const*>(&A);
                QV_CHECK_TEXT(m, "m", 585, unit);
                QV_CHECK_TEXT(m->scaler.size() >= n, "m->scaler.size() >= n", 586, unit);
                dense_vector const conductivity(m->scaler.begin(), m->scaler.begin() + std::ptrdiff_t(n));
                cudaSolveSparseScale(xn.data(), x.data(), conductivity.data(), heat_array.data(), scale, nbIterations,
                                     A.d, m->unscaledDiag, A.x, A.y, A.z, A.b, A.sx, A.sy, A.sz);
            }
            x.swap(xn);
            std::cout << "end.\n";
            currentTime += nbIterations * delta_t;
            std::cout << "solved." << std::endl;
            timeval end;
            gettimeofday(&end, nullptr);
            double const total = double((int64_t(end.tv_sec) - int64_t(start.tv_sec)) * 1000000 +
                                        (int64_t(end.tv_usec) - int64_t(start.tv_usec)));
            std::cout << total / 1000000 << "sec total, time per iteration: " << total / nbIterations / 1000000
                      << "sec." << std::endl;
        }
        valid_solution = true;
    }

    // The temperature after the last solve.
    dense_vector const& solution() const
    {
        QV_CHECK_TEXT(valid_solution, "valid_solution", 768, "src/calefax/Calefax");
        return x;
    }

private:
    void printGrid() const
    {
        std::cout << "Grid: " << grid.dimx() << "x" << grid.dimy() << "x" << grid.dimz() << std::endl;
    }

    // The grid spacing: the largest absolute component of the distance between
    // grid points (0, 0, 0) and (1, 1, 1).
    double spacing() const
    {
        MVector<double, 3> const p0 = grid.getPosition(0, 0, 0);
        MVector<double, 3> const p1 = grid.getPosition(1, 1, 1);
        double h = 0.0;
        for (int i = 0; i < 3; ++i) h = std::fmax(h, std::fabs(p1[i] - p0[i]));
        return h;
    }

    // The steps both set-ups share before their parameter line; returns the spacing.
    double beginSetup(double rho_t, double C_t, double tau)
    {
        currentTime = 0.0;
        double const dxyz = spacing();
        std::cout << "dxyz = " << dxyz;
        rho_tC_t = rho_t * C_t;
        std::cout << "b=" << rho_t * C_t / tau << std::endl;
        return dxyz;
    }

    // The stability limit of the explicit step for the conductivity K.
    void setTimeStep(double rho_t, double C_t, double K, double perfusion, double dxyz)
    {
        delta_t = 2.0 * rho_t * C_t * dxyz * dxyz / (12.0 * K + perfusion * dxyz * dxyz);
        std::cout << "Time step size: " << delta_t << "sec.\n";
    }

    Grid3DR<double> grid;
    dense_vector b;  // unused
    dense_vector x;  // temperature per voxel
    bool valid_solution;
    HeatingT const& heating;
    double delta_t = 0.0;
    double currentTime = 0.0;
    std::unique_ptr<PDEMatrix> IdTdt;
    double rho_tC_t = 0.0;
};

#endif
