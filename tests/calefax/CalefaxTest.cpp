// The heating solver: the time step against its closed form, the printed
// set-up and solve, the operator against its eigenvalues on sine modes, a
// uniform source against the closed-form solution of the perfused tissue, the
// box source and the refusals of misuse.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "HeatModes.h"
#include "calefax/Calefax.h"
#include "support/Capture.h"
#include "support/ThrowingHandler.h"

namespace {

using heattest::cubicGrid;
using heattest::faceDistance;
using heattest::Mode;
using heattest::stableStep;
using Source = ConstantHeating<std::vector<double>>;
using Solver = Calefax<Source>;

// Default stream formatting of a value, as the solver prints it.
std::string fmt(double v)
{
    std::ostringstream s;
    s << v;
    return s.str();
}

class CalefaxTest : public qvtest::HandlerTest {};

// The program's tissue on a small grid of its spacing: b = rho C / tau = 3339,
// dt = 2 rho C h^2 / (12 kappa + b h^2) = 0.0227304 s, 263 steps for 6 s.
double const rho = 1050.0, C = 3180.0, tau = 1000.0, kappaMax = 6.0;
double const h = 0.05 / 101;

TEST_F(CalefaxTest, HomogeneousSetupPrintsItsTimeStepAndOperator)
{
    Grid3DR<double> const grid = cubicGrid(5, 5, 5, h);
    std::vector<double> const q(grid.nbPositions(), 0.0);
    Source const source(q);
    qvtest::Capture capture;
    Solver solver(grid, source);
    solver.setupEquation(rho, C, kappaMax, 30.0, 3840.0, 38.0, tau);
    capture.stop();

    double const b = rho * C / tau;
    double const dt = stableStep(rho * C, kappaMax, b, h);
    EXPECT_NEAR(0.0227304, dt, 5e-8);
    EXPECT_EQ(3339.0, b);
    std::string const want = "Grid: 5x5x5\n"
                             "dxyz = " +
                             fmt(h) +
                             "b=3339\n"
                             "rho_t1050C_t3180dxyz=" +
                             fmt(h) +
                             " kappa_t6b3339\n"
                             "Time step size: " +
                             fmt(dt) + "sec.\n" + fmt(kappaMax / rho / C * dt / h) +
                             "PDEMatrix: " + fmt(-6 * kappaMax / (h * h) - b) + " (" + fmt(kappaMax / (h * h)) + "," +
                             fmt(kappaMax / (h * h)) + "," + fmt(kappaMax / (h * h)) + ") 1 [5x5x5]\n\nsolve init2\n";
    EXPECT_EQ(want, capture.out());
    EXPECT_NE(std::string::npos, want.find("Time step size: 0.0227304sec.\n"));
    EXPECT_EQ("", capture.err());
}

// The per-voxel form steps with the largest conductivity and prints its grid
// line again, without the conductivity in the parameter line.
TEST_F(CalefaxTest, InhomogeneousSetupStepsWithTheLargestConductivity)
{
    Grid3DR<double> const grid = cubicGrid(5, 5, 5, h);
    std::vector<double> const q(grid.nbPositions(), 0.0);
    dense_vector kappa(grid.nbPositions(), 0.6f);
    kappa[7] = 1.2f;
    kappa[111] = float(kappaMax);
    Source const source(q);
    Solver solver(grid, source);
    qvtest::Capture capture;
    solver.setupEquation<dense_vector>(rho, C, kappa, 30.0, 3840.0, 38.0, tau);
    solver.solve(6.0);
    capture.stop();

    double const dt = stableStep(rho * C, kappaMax, rho * C / tau, h);
    std::string const setup = "Grid: 5x5x5\n"
                              "dxyz = " +
                              fmt(h) +
                              "b=3339\n"
                              "rho_t1050C_t3180dxyz=" +
                              fmt(h) +
                              "b3339\n"
                              "Time step size: " +
                              fmt(dt) + "sec.\n" + fmt(1 / rho / C * dt / h) + "PDEMatrix: " + fmt(-6 / (h * h)) +
                              " (" + fmt(1 / (h * h)) + "," + fmt(1 / (h * h)) + "," + fmt(1 / (h * h)) +
                              ") 1 [5x5x5]\n\n";
    std::string const& out = capture.out();
    ASSERT_EQ(setup, out.substr(0, setup.size()));
    EXPECT_EQ(263, int(std::floor(6.0 / dt)));
    std::string const solve = "solve!\n* # of iterations: 263\nstarting...\nusing GPU\n"
                              "using cudaSolveSparseScale.\n";
    EXPECT_EQ(solve, out.substr(setup.size(), solve.size()));
    // The last progress line, then the timing line: seconds in total and per step.
    std::string const last = "iteration 261 99%\nend.\nsolved.\n";
    std::size_t const at = out.find(last);
    ASSERT_NE(std::string::npos, at) << out;
    std::string const timing = out.substr(at + last.size());
    double total = -1, perStep = -1;
    int used = 0;
    ASSERT_EQ(2, std::sscanf(timing.c_str(), "%lfsec total, time per iteration: %lfsec.\n%n", &total, &perStep, &used))
        << timing;
    EXPECT_EQ(timing.size(), std::size_t(used)) << timing;
    EXPECT_GE(total, 0.0);
    EXPECT_NEAR(total / 263, perStep, 1e-6 + 1e-3 * perStep);
}

// The operator maps a sine mode to (kappa lambda - b) times itself, in the
// homogeneous form and per voxel in the inhomogeneous form, to float rounding;
// boundary voxels are multiplied by b (times the conductivity).
TEST_F(CalefaxTest, OperatorScalesSineModesByTheirEigenvalue)
{
    double const hh = 2e-3, b = 3339.0;
    Mode const modes[] = {{7, 8, 9, 1, 1, 1}, {9, 7, 8, 2, 3, 1}, Mode::checkerboard(8, 7, 9)};
    for (Mode const& m : modes) {
        SCOPED_TRACE(testing::Message() << m.mx << " " << m.my << " " << m.mz);
        std::vector<float> const v = m.values();
        double const kappa = 0.6, lambda = m.lambda(hh);
        PDEMatrix const A(-6 * kappa / (hh * hh) - b, kappa / (hh * hh), kappa / (hh * hh), kappa / (hh * hh), 1.0,
                          m.sx, m.sy, m.sz);
        dense_vector conductivity(m.size());
        for (std::size_t p = 0; p < m.size(); ++p) conductivity[p] = float(0.2 + 0.1 * double(p % 7));
        InhomogeneousPDEMatrix<dense_vector> const S(-6 / (hh * hh), 1 / (hh * hh), 1 / (hh * hh), 1 / (hh * hh), 1.0,
                                                     m.sx, m.sy, m.sz, conductivity, -b);
        dense_vector ra, rs;
        A.vmult(v, ra);
        S.vmult(v, rs);
        ASSERT_EQ(m.size(), ra.size());
        ASSERT_EQ(m.size(), rs.size());
        // Float rounding of the mode's values, carried through the operator's norm.
        double const tolerance = 1e-6 * (12 / (hh * hh) + b);
        for (std::size_t p = 0; p < m.size(); ++p) {
            if (faceDistance(p, m.sx, m.sy, m.sz) == 0) {
                ASSERT_EQ(v[p], ra[p]) << p;
                ASSERT_EQ(float(double(v[p]) * conductivity[p]), rs[p]) << p;
                continue;
            }
            ASSERT_NEAR((kappa * lambda - b) * v[p], ra[p], tolerance) << p;
            ASSERT_NEAR((conductivity[p] * lambda - b) * v[p], rs[p], tolerance) << p;
        }
    }
}

// A uniform source Q in a perfused tissue: away from the faces the Laplacian
// of the uniform temperature vanishes, so T_n = (Q / b) (1 - (1 - s b)^n) with
// s = dt / (rho C), up to n voxels from the faces; the faces keep 0. Solves
// continue from the last whole step, not from the requested time.
TEST_F(CalefaxTest, UniformSourceFollowsThePerfusedClosedForm)
{
    int const n = 15;
    double const hh = 1e-3, rhoC = 4e6, kappa = 0.5, b = 4000.0, Q = 3e5;
    Grid3DR<double> const grid = cubicGrid(n, n, n, hh);
    std::vector<double> const q(grid.nbPositions(), Q);
    dense_vector conductivity(grid.nbPositions());
    for (std::size_t p = 0; p < conductivity.size(); ++p) conductivity[p] = float(0.1 + 0.05 * double(p % 9));
    for (bool homogeneous : {true, false}) {
        SCOPED_TRACE(homogeneous ? "homogeneous" : "per voxel");
        Source const source(q);
        qvtest::Capture quiet;
        Solver solver(grid, source);
        if (homogeneous)
            solver.setupEquation(rhoC, 1.0, kappa, 0, 0, 0, rhoC / b);
        else
            solver.setupEquation<dense_vector>(rhoC, 1.0, conductivity, 0, 0, 0, rhoC / b);
        double const K = homogeneous ? kappa : 0.5;
        double const dt = stableStep(rhoC, K, b, hh), s = dt / rhoC;
        // 2.5 steps, then to 4.2 steps: 2 + 2 whole steps.
        solver.solve(2.5 * dt);
        std::vector<float> const after2 = solver.solution();
        solver.solve(4.2 * dt);
        std::vector<float> const after4 = solver.solution();
        quiet.stop();
        for (auto const& [steps, T] : {std::make_pair(2, after2), std::make_pair(4, after4)}) {
            double const want = Q / b * (1 - std::pow(1 - s * b, steps));
            for (std::size_t p = 0; p < T.size(); ++p) {
                int const d = faceDistance(p, n, n, n);
                if (d == 0) {
                    ASSERT_EQ(0.0f, T[p]) << p;
                } else if (d > steps) {
                    ASSERT_NEAR(want, T[p], 2e-6 * want) << steps << " steps, voxel " << p;
                }
            }
        }
    }
}

// A 3 x 3 x 3 grid has one interior voxel, index 13. From 0 under a source Q it
// takes s Q after one step and s Q + s (Q + d s Q) after two; all others stay 0.
TEST_F(CalefaxTest, ThreeCubedGridHasOneInteriorVoxel)
{
    double const hh = 1e-3, rhoC = 4e6, kappa = 0.5, b = 4000.0, Q = 3e5;
    Grid3DR<double> const grid = cubicGrid(3, 3, 3, hh);
    std::vector<double> const q(27, Q);
    Source const source(q);
    qvtest::Capture quiet;
    Solver solver(grid, source);
    solver.setupEquation(rhoC, 1.0, kappa, 0, 0, 0, rhoC / b);
    double const dt = stableStep(rhoC, kappa, b, hh), s = dt / rhoC;
    double const d = -6 * kappa / (hh * hh) - b;
    solver.solve(1.5 * dt);
    std::vector<float> const one = solver.solution();
    solver.solve(2.5 * dt);
    std::vector<float> const two = solver.solution();
    quiet.stop();
    double const t1 = s * Q, t2 = t1 + s * (Q + d * t1);
    for (std::size_t p = 0; p < 27; ++p) {
        EXPECT_NEAR(p == 13 ? t1 : 0.0, one[p], 1e-6 * t1) << p;
        EXPECT_NEAR(p == 13 ? t2 : 0.0, two[p], 1e-6 * t1) << p;
    }
}

// A homogeneous solver on a 4 x 4 x 4 grid of 1 mm, set up quietly: rho C =
// 4e6, kappa = 0.5, b = 4000, a source of 1 everywhere.
struct SmallCube {
    Grid3DR<double> const grid = cubicGrid(4, 4, 4, 1e-3);
    std::vector<double> const q = std::vector<double>(64, 1.0);
    Source const source{q};
    qvtest::Capture quiet;
    Solver solver{grid, source};
    SmallCube()
    {
        solver.setupEquation(4e6, 1.0, 0.5, 0, 0, 0, 1000.0);
        quiet.stop();
    }
};

// A solve to the current time does nothing but makes the solution valid;
// an earlier time is refused.
TEST_F(CalefaxTest, SolveToTheCurrentTimeOnlyValidates)
{
    SmallCube cube;
    Solver& solver = cube.solver;
    EXPECT_CHECK_FAILS(solver.solution(), "valid_solution");
    qvtest::Capture capture;
    solver.solve(0.0);
    capture.stop();
    EXPECT_EQ(std::vector<float>(64, 0.0f), solver.solution());
    EXPECT_EQ("", capture.out());
    EXPECT_CHECK_FAILS(solver.solve(-1.0), "t >= this->currentTime");
}

// A time further ahead than an int counts steps is refused before anything is
// printed or stepped; the solver stays at its time.
TEST_F(CalefaxTest, RefusesMoreStepsThanAnIntCounts)
{
    SmallCube cube;
    Solver& solver = cube.solver;
    double const dt = stableStep(4e6, 0.5, 4000.0, 1e-3);
    for (double t : {2147483648.0 * dt * (1 + 1e-9), 1e300, double(INFINITY)}) {
        SCOPED_TRACE(t);
        qvtest::Capture capture;
        try {
            solver.solve(t);
            ADD_FAILURE() << "not refused";
        } catch (qvtest::AssertionFailure const& e) {
            EXPECT_EQ("steps >= 0 && steps <= INT_MAX", e.condition);
            EXPECT_EQ(563, e.line);
            EXPECT_EQ("src/calefax/Calefax", e.file);
        }
        capture.stop();
        EXPECT_EQ("", capture.out());
    }
    EXPECT_CHECK_FAILS(solver.solution(), "valid_solution");
    // Still at time 0: two and a half steps ahead are two steps.
    qvtest::Capture capture;
    solver.solve(2.5 * dt);
    capture.stop();
    EXPECT_NE(std::string::npos, capture.out().find("solve!\n* # of iterations: 2\n")) << capture.out();
}

// Misuse is refused through the handler with the condition and its line.
TEST_F(CalefaxTest, RefusesMisuse)
{
    Grid3DR<double> const grid = cubicGrid(4, 4, 4, 1e-3);
    std::vector<double> const q(grid.nbPositions(), 1.0), shortQ(63, 1.0);
    dense_vector shortKappa(63, 0.5f), kappa(64, 0.5f);
    Source const source(q), shortSource(shortQ);
    qvtest::Capture quiet;
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* condition;
        int line;
    };
    Case const cases[] = {
        {"solve before a set-up", [&] { Solver(grid, source).solve(1.0); }, "this->IdTdt", 557},
        {"solveCUDA before a set-up", [&] { Solver(grid, source).solveCUDA(0.0); }, "this->IdTdt", 557},
        {"solution before a solve",
         [&] {
             Solver s(grid, source);
             s.setupEquation(4e6, 1.0, 0.5, 0, 0, 0, 1000.0);
             (void)s.solution();
         },
         "valid_solution", 768},
        {"short conductivity",
         [&] { Solver(grid, source).setupEquation<dense_vector>(4e6, 1.0, shortKappa, 0, 0, 0, 1000.0); },
         "kappa_t.size() >= grid.nbPositions()", 466},
        {"short source",
         [&] {
             Solver s(grid, shortSource);
             s.setupEquation<dense_vector>(4e6, 1.0, kappa, 0, 0, 0, 1000.0);
             s.solve(1.0);
         },
         "this->heating.size() >= n", 575},
        {"conductivity shortened after the set-up",
         [&] {
             dense_vector k(64, 0.5f);
             Solver s(grid, source);
             s.setupEquation<dense_vector>(4e6, 1.0, k, 0, 0, 0, 1000.0);
             k.resize(10);
             s.solve(1.0);
         },
         "m->scaler.size() >= n", 586},
        {"short box source",
         [&] {
             std::vector<double> box(63);
             initBox(box, grid, 1.0);
         },
         "heating.size() >= grid.nbPositions()", 820},
        {"homogeneous vmult of a wrong size",
         [&] {
             dense_vector r;
             PDEMatrix(1, 1, 1, 1, 1, 4, 4, 4).vmult(dense_vector(65), r);
         },
         "rhs.size() == (unsigned int)sx*sy*sz", 147},
        {"per-voxel vmult of a wrong size",
         [&] {
             dense_vector r;
             InhomogeneousPDEMatrix<dense_vector>(1, 1, 1, 1, 1, 4, 4, 4, kappa, 0).vmult(dense_vector(63), r);
         },
         "rhs.size() == (size_t)sx*sy*sz", 241},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.call();
            ADD_FAILURE() << "not refused";
        } catch (qvtest::AssertionFailure const& e) {
            EXPECT_EQ(c.condition, e.condition);
            EXPECT_EQ(c.line, e.line);
            EXPECT_EQ("src/calefax/Calefax", e.file);
        }
    }
}

// A second set-up replaces the first operator (the leak checker of the
// sanitizer build sees the first one freed) and the next solve uses the new one.
TEST_F(CalefaxTest, SecondSetupReplacesTheOperator)
{
    Grid3DR<double> const grid = cubicGrid(4, 4, 4, 1e-3);
    std::vector<double> const q(grid.nbPositions(), 1.0);
    dense_vector kappa(64, 0.5f);
    Source const source(q);
    qvtest::Capture capture;
    Solver solver(grid, source);
    solver.setupEquation(4e6, 1.0, 0.5, 0, 0, 0, 1000.0);
    solver.setupEquation<dense_vector>(4e6, 1.0, kappa, 0, 0, 0, 1000.0);
    solver.solve(1.0);
    capture.stop();
    EXPECT_NE(std::string::npos, capture.out().find("using cudaSolveSparseScale.\n"));
    EXPECT_EQ(std::string::npos, capture.out().find("using cudaSolveSparse.\n"));
}

// The box source: 2e7 strictly inside the cube |x|, |y|, |z| < size, 0 on its
// surface and outside; entries past the grid's points are left alone.
TEST(InitBoxTest, FillsTheOpenCube)
{
    MMatrix4<double> t;
    t.makeScale(1.0, 1.0, 1.0);
    t.translate(-5.0, -5.0, -5.0);
    Grid3DR<double> const grid(t, false, 11, 11, 11);
    std::vector<double> heating(grid.nbPositions() + 2, -1.0);
    initBox(heating, grid, 3.0);
    std::size_t inside = 0;
    for (std::size_t p = 0; p < grid.nbPositions(); ++p) {
        int const i = int(p % 11) - 5, j = int(p / 11 % 11) - 5, k = int(p / 121) - 5;
        bool const in = std::abs(i) < 3 && std::abs(j) < 3 && std::abs(k) < 3;
        ASSERT_EQ(in ? 2.0e7 : 0.0, heating[p]) << i << " " << j << " " << k;
        inside += in;
    }
    EXPECT_EQ(125u, inside);
    EXPECT_EQ(-1.0, heating[grid.nbPositions()]);
    EXPECT_EQ(-1.0, heating[grid.nbPositions() + 1]);
}

TEST(PDEMatrixTest, PrintsItsCoefficients)
{
    std::ostringstream s;
    s << PDEMatrix(-6.5, 1, 2, 3.25, 1, 3, 4, 5);
    dense_vector k(60, 1.0f);
    s << InhomogeneousPDEMatrix<dense_vector>(-6, 1, 1, 1, 1, 2, 2, 2, k, -4);
    EXPECT_EQ("PDEMatrix: -6.5 (1,2,3.25) 1 [3x4x5]\nPDEMatrix: -6 (1,1,1) 1 [2x2x2]\n", s.str());
}

}  // namespace
