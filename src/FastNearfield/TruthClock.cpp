#include "TruthClock.h"

#include <cstddef>
#include <iostream>
#include <ostream>
#include <vector>

#include "FastNearfield/RayleighSommerfeld.h"
#include "FastNearfield/config.h"
#include "core/Grid3DR.h"
#include "core/OutputFile.h"

int runTruthClock(std::string const& path, int gridSize, int maxCells, int passes,
                  std::string const& program)
{
    OutputFile table(path, program);
    std::ostream& head = table.row();
    head << "all times in milliseconds [ms]\n"
         << "only cuda times, NO copying\n"
         << gridSize << "^3 grid\n";
    for (int j = 0; j < maxCells; ++j) head << j << " ";
    head << "\n";
    if (!table.publishRow()) return 1;

    MMatrix4<float> transform;
    transform.makeScale(0.5f, 0.5f, 1.0f);
    std::size_t const points = std::size_t(gridSize) * std::size_t(gridSize) * std::size_t(gridSize);
    // A pass goes to the table once it is whole, and the table so far to its
    // name, between the timed sizes; a stop request ends the table before the
    // next size, without the unfinished pass.
    for (int pass = 0; pass < passes; ++pass) {
        std::ostream& row = table.row();
        for (int n = 1; n <= maxCells; ++n) {
            if (OutputFile::stopRequested() != 0) return table.closeCutShort() ? 0 : 1;
            do_timing = 1;
            RayleighSommerfeldRectangular const piston(n, n, 4.0, 4.0, 2.0);
            Grid3DR<float> const grid(transform, false, gridSize, gridSize, gridSize);
            std::vector<float> field(2 * points, 0.0f);
            piston.computeCuda<float, float>(field.data(), grid);

            row << global_time / 1000.0 << " ";
            std::cout << n << ": " << global_time / 1000.0 << "ms" << std::endl;
        }
        row << "\n";
        if (!table.publishRow()) return 1;
    }
    return table.close() ? 0 : 1;
}
