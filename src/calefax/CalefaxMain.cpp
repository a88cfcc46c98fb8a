// Calefax: heats a 5 cm cube of tissue (102 points per axis) for six seconds
// from a 2 cm box-shaped source, with a conductivity that differs between
// regions of the grid, and writes the temperature rise as the legacy VTK file
// out.vtk in the current directory. Takes no arguments.

#include <cstddef>
#include <iostream>
#include <string>
#include <vector>

#include "calefax/Calefax.h"
#include "core/Grid3DR.h"
#include "core/IO.h"
#include "core/OutputFile.h"
#include "core/ProgramMain.h"

namespace {

int heatCube()
{
    // Whether out.vtk can take the result is noted before the six seconds of
    // heating, so that a link or a folder put there meanwhile keeps the result
    // under a fresh name.
    OutputFile output("out.vtk", "Calefax");
    output.noteName();

    int const gridsize = 102;
    double const scale = 0.05;
    double const rho_t = 1050.0;
    double const C_t = 3180.0;
    double const V_rho_b = 30.0;
    double const C_b = 3840.0;
    double const T_b = 38.0;
    double const tau = 1000.0;

    // Points (i, j, k) at -0.025 + (i, j, k) scale / (gridsize - 1).
    MMatrix4<double> transform;
    transform.makeIdentity();
    for (int a = 0; a < 3; ++a) {
        transform(a, a) = scale / (gridsize - 1);
        transform(a, 3) = -scale / 2;
    }
    Grid3DR<double> const grid(transform, false, gridsize, gridsize, gridsize);
    std::size_t const n = grid.nbPositions();

    std::vector<double> heating(n, 0.0);
    initBox(heating, grid, 0.01);
    dense_vector kappa_t_inhom(n, 0.0f);
    std::cout << n << std::endl;

    ConstantHeating<std::vector<double>> const h(heating);
    Calefax<ConstantHeating<std::vector<double>>> heat(grid, h);

    // Region q of voxel i from its x index and its combined row index
    // j + gridsize k.
    double const table[4] = {0.0, 0.6, 1.2, 6.0};
    unsigned const dimx = unsigned(grid.dimx());
    for (unsigned i = 0; i < unsigned(n); ++i) {
        unsigned const q = unsigned(i % dimx > 51) + 2 * unsigned(i / dimx > 51);
        kappa_t_inhom[i] = float(table[q]);
    }

    heat.setupEquation<dense_vector>(rho_t, C_t, kappa_t_inhom, V_rho_b, C_b, T_b, tau);
    heat.solve(6.0);

    if (!output.open()) return 1;
    IO::export_data_vtk(output.stream(), std::string("temperature") + "_het", grid, heat.solution());
    return output.close() ? 0 : 1;
}

}  // namespace

int main() { return qvprogram::run("Calefax", heatCube); }
