// Reference field of one rectangular piston: the Rayleigh-Sommerfeld sum on the
// CPU over a plane of 100 x 100 points, the run time on standard output and the
// field magnitude as the legacy VTK file data-RS.vtk in the current directory.
//
//   qvPlateTruth [cells per side]     (1 to 46340, default 100)

#include <sys/time.h>

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <cuda_runtime.h>

#include "FastNearfield/RayleighSommerfeld.h"
#include "core/Grid3DR.h"
#include "core/IO.h"
#include "core/OutputFile.h"
#include "core/ProgramMain.h"
#include "core/cudahelper.h"

namespace {

char const* const program = "qvPlateTruth";
char const* const outputPath = "data-RS.vtk";
int const defaultCells = 100;
// The piston's cells are counted and indexed in int: at most 46340 x 46340.
int const maxCells = 46340;
static_assert(int64_t(maxCells) * maxCells <= INT_MAX && int64_t(maxCells + 1) * (maxCells + 1) > INT_MAX,
              "the largest side whose square is an int");

// The number of text: a whole decimal number from 1 up; 0 when it is none,
// LONG_MAX when it is too large for a long.
long parseCells(char const* text)
{
    errno = 0;
    char* end = nullptr;
    long const v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < 1) return 0;
    return errno == ERANGE ? LONG_MAX : v;
}

void printUsage()
{
    std::cerr << "usage: " << program << " [cells per side (default " << defaultCells << ")]" << std::endl;
}

int plateTruth(int argc, char** argv)
{
    int cells = defaultCells;
    if (argc > 1) {
        long const n = parseCells(argv[1]);
        if (n < 1) {
            std::cerr << program << ": the number of cells per side must be a whole number of"
                      << " at least 1, not \"" << argv[1] << "\"\n";
            printUsage();
            return 1;
        }
        if (n > maxCells) {
            std::cerr << program << ": the number of cells per side must be at most " << maxCells << " (at most "
                      << INT_MAX << " cells in all), not \"" << argv[1] << "\"\n";
            printUsage();
            return 1;
        }
        cells = int(n);
    }
    // The output file is refused before the sum, not after it.
    OutputFile output(outputPath, program);
    if (!output.check()) return 1;

    // The fastest device, made current and started; the sum itself runs on the CPU.
    cudaSetDevice(cutGetMaxGflopsDeviceId());
    CudaInterface::dumpDevices();
    CudaInterface::init();

    double const dx = 5.8912859869099434e-05;
    double const dz = 0.0001472821436746473;
    MMatrix4<double> transform;
    transform.makeScale(dx, 1.0, dz);
    Grid3DR<double> const grid(transform, false, 100, 1, 100);
    std::vector<float> field(2 * grid.nbPositions(), 0.0f);

    float const l = 0.0048701299f;
    float const s = 0.0073051948f;
    float const k = 6450.7368f;

    timeval start, stop;
    gettimeofday(&start, nullptr);
    RayleighSommerfeldRectangular const piston(cells, cells, l, s, k);
    piston.computeCPU<float>(field.data(), grid);
    gettimeofday(&stop, nullptr);
    int64_t const us = (int64_t(stop.tv_sec) - int64_t(start.tv_sec)) * 1000000 +
                       (int64_t(stop.tv_usec) - int64_t(start.tv_usec));
    std::cout << std::endl
              << double(us) * 1e-06 << " seconds" << " for " << cells << "x" << cells
              << " samples. " << std::endl;

    // A point on a cell centre (the first point, for odd cell counts) gets an
    // unbounded term. A legacy VTK file cannot carry a value that is not finite
    // (readers reject the whole file), so such a point is written as the
    // largest float, and said so.
    std::vector<float> magnitude(grid.nbPositions());
    std::size_t unbounded = 0;
    for (std::size_t i = 0; i < magnitude.size(); ++i) {
        float const re = field[2 * i], im = field[2 * i + 1];
        magnitude[i] = std::sqrt(im * im + re * re);
        if (!std::isfinite(magnitude[i])) {
            magnitude[i] = FLT_MAX;
            ++unbounded;
        }
    }
    if (unbounded > 0)
        std::cerr << program << ": " << unbounded << " point(s) on a cell centre, where the field"
                  << " is unbounded, written as " << FLT_MAX << std::endl;

    if (!output.open()) return 1;
    output.stream().precision(25);
    IO::export_data_vtk(output.stream(), std::string("RayleighSommerfeld"), grid, magnitude);
    return output.close() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    return qvprogram::run(program, [&] { return plateTruth(argc, argv); });
}
