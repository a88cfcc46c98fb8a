// The heating program run whole, as a user runs it: its console lines and
// out.vtk read back with VTK's own reader.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <set>
#include <string>

#include "support/Capture.h"
#include "support/FixedPath.h"
#include "support/Python.h"
#include "support/VtkFile.h"

namespace {

int const n = 102;

// Runs Calefax in dir.
int runCalefax(std::string const& dir, std::string* out)
{
    return qvtest::runProgram("/usr/bin/env", {"-C", dir, QV_CALEFAX}, out);
}

double at(qvtest::VtkFile const& f, int i, int j, int k)
{
    return f.values[std::size_t(i) + std::size_t(n) * (std::size_t(j) + std::size_t(n) * std::size_t(k))];
}

TEST(CalefaxProgramTest, RunsWhole)
{
    qvtest::TempDir dir;
    std::string out;
    ASSERT_EQ(0, runCalefax(dir.path(), &out)) << out;

    // Set-up: the point count, the grid line of the solver and of the
    // per-voxel set-up, the spacing 0.05/101 m, b = 1050 * 3180 / 1000, the
    // step of the largest conductivity (6.0): 2 rho C h^2 / (72 + b h^2).
    std::string const head = "1061208\n"
                             "Grid: 102x102x102\n"
                             "Grid: 102x102x102\n"
                             "dxyz = 0.00049505b=3339\n"
                             "rho_t1050C_t3180dxyz=0.00049505b3339\n"
                             "Time step size: 0.0227304sec.\n";
    ASSERT_EQ(head, out.substr(0, head.size())) << out;
    double const h = 0.05 / 101, dt = 2 * 1050.0 * 3180.0 * h * h / (72 + 3339 * h * h);
    EXPECT_EQ(263, int(std::floor(6.0 / dt)));
    std::string const solve = "PDEMatrix: -2.44824e+07 (4.0804e+06,4.0804e+06,4.0804e+06) 1 [102x102x102]\n\n"
                              "solve!\n* # of iterations: 263\nstarting...\nusing GPU\nusing cudaSolveSparseScale.\n"
                              "input: 10210404\noutput: gridDim 7 1301 1\nblockDim: 128 1 1\n";
    EXPECT_NE(std::string::npos, out.find(solve)) << out;
    EXPECT_NE(std::string::npos, out.find("  102 102 102\niteration 0 0%\niteration 3 1%\n")) << out;
    EXPECT_NE(std::string::npos, out.find("iteration 261 99%\nend.\nsolved.\n")) << out;
    EXPECT_NE(std::string::npos, out.find("sec total, time per iteration: ")) << out;

    qvtest::VtkFile const f = qvtest::readVtk(dir.file("out.vtk"), false);
    EXPECT_EQ("102 102 102", f.dimensions);
    EXPECT_EQ("-0.025 -0.025 -0.025", f.origin);
    EXPECT_EQ("0.00049505 0.00049505 0.00049505", f.spacing);
    EXPECT_EQ(1061208, f.points);
    EXPECT_EQ("temperature_het", f.scalars);
    ASSERT_EQ(1061208u, f.values.size());

    // The faces stay at 0; the field is mirror-symmetric in y and z (the
    // source is, and the conductivity depends on x alone off the face k = 0).
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                double const v = at(f, i, j, k);
                ASSERT_TRUE(std::isfinite(v)) << i << " " << j << " " << k;
                if (i == 0 || j == 0 || k == 0 || i == n - 1 || j == n - 1 || k == n - 1) {
                    ASSERT_EQ(0.0, v) << i << " " << j << " " << k;
                } else {
                    ASSERT_EQ(v, at(f, i, n - 1 - j, k)) << i << " " << j << " " << k;
                    ASSERT_EQ(v, at(f, i, j, n - 1 - k)) << i << " " << j << " " << k;
                }
            }

    // The centre, 1 cm inside the heated box, warms almost as uniformly heated
    // perfused tissue does after the 263 steps: T = (Q/b) (1 - (1 - dt b / (rho C))^263),
    // just below Q t / (rho C); far outside the box it stays cool.
    double const Q = 2.0e7, b = 3339.0, rhoC = 1050.0 * 3180.0;
    double const uniform = Q / b * (1 - std::pow(1 - dt * b / rhoC, 263));
    EXPECT_LT(uniform, Q * 263 * dt / rhoC);
    for (int c : {50, 51}) {
        double const centre = at(f, c, c, c);
        EXPECT_GT(centre, 0.95 * uniform) << c;
        EXPECT_LT(centre, uniform) << c;
    }
    EXPECT_LT(at(f, 5, 5, 5), 1e-3 * uniform);
    EXPECT_GT(at(f, 51, 51, 51), 0.0);
}

// A directory in place of out.vtk: the program says so and fails.
TEST(CalefaxProgramTest, ReportsAnOutputFileItCannotWrite)
{
    qvtest::TempDir dir;
    ASSERT_EQ(0, ::mkdir(dir.file("out.vtk").c_str(), 0700));
    std::string out;
    EXPECT_EQ(1, runCalefax(dir.path(), &out));
    EXPECT_NE(std::string::npos, out.find("solved.\n")) << out;
    EXPECT_NE(std::string::npos, out.find("Calefax: cannot open out.vtk: ")) << out;
    EXPECT_EQ(std::set<std::string>{"out.vtk"}, qvtest::entryNames(dir.path()));
}

// A folder that takes the name out.vtk while the program heats is refused
// and left alone, and the result is kept under the fresh name the refusal
// gives; a folder there from the start is refused without a kept file (the
// test above).
TEST(CalefaxProgramTest, ANameTakenWhileItHeatsKeepsTheResult)
{
    qvtest::TempDir dir;
    std::string out;
    int const status = qvtest::runProgramAndDo(
        "/usr/bin/env", {"-C", dir.path(), QV_CALEFAX}, "Grid: ",
        [&](pid_t) { ASSERT_EQ(0, ::mkdir(dir.file("out.vtk").c_str(), 0700)); }, &out);
    EXPECT_EQ(1, status) << out;
    std::string kept;
    for (std::string const& n : qvtest::entryNames(dir.path()))
        if (n.rfind(".out.vtk.", 0) == 0) kept = n;
    ASSERT_FALSE(kept.empty()) << out;
    EXPECT_NE(std::string::npos, out.find("solved.\n")) << out;
    EXPECT_NE(std::string::npos, out.find("Calefax: cannot open out.vtk: " + std::string(std::strerror(EISDIR)) +
                                          "; the result is kept in " + kept + "\n"))
        << out;
    std::string const file = qvtest::readFile(dir.file(kept));
    EXPECT_NE(std::string::npos, file.find("DIMENSIONS 102 102 102\n"));
    EXPECT_NE(std::string::npos, file.find("POINT_DATA 1061208\n"));
    EXPECT_EQ((std::set<std::string>{"out.vtk", kept}), qvtest::entryNames(dir.path()));
}

}  // namespace
