#include "FastNearfield/BenchLine.h"

#include <sys/time.h>

#include <climits>
#include <cstdint>
#include <iostream>
#include <ostream>

#include "FastNearfield/IntegratorCuda.h"
#include "FastNearfield/LinearTransducerArray.h"
#include "FastNearfield/RectangularPistonCudaClass.h"
#include "FastNearfield/config.h"
#include "core/Grid3DR.h"
#include "core/OutputFile.h"

namespace {

// Microseconds from start to stop, in 64 bits.
int64_t microseconds(timeval const& start, timeval const& stop)
{
    return (int64_t(stop.tv_sec) - int64_t(start.tv_sec)) * 1000000 + (int64_t(stop.tv_usec) - int64_t(start.tv_usec));
}

// Restores the precision of standard output when the run ends.
struct CoutPrecision {
    std::streamsize const saved = std::cout.precision();
    ~CoutPrecision() { std::cout.precision(saved); }
};

// One repetition: the array field of A pistons of length l on an N^3 grid.
// Returns the wall time in milliseconds.
double timeOnce(unsigned A, unsigned N, int mode, int r)
{
    std::cout << "size: " << N << "^3 = " << N * N * N << std::endl;
    std::cout << "array: " << A << std::endl;
    timeval start, stop;
    gettimeofday(&start, nullptr);
    {
        RectangularPistonCuda piston(double(r), 2.0, 1.0);
        LinearTransducerArray array(&piston, int(A), 1.0);
        float const f = float(A - 1) / 2.0f;
        array.setFocalPoint(f, f, float(A - 1));
        array.useCuda = true;
        array.mode = mode;
        MMatrix4<double> identity;
        identity.makeIdentity();
        Grid3DR<double> const grid(identity, false, int(N), int(N), int(N));
        std::vector<float> data(2 * grid.nbPositions(), 0.0f);
        array.compute(data.data(), grid);
    }
    gettimeofday(&stop, nullptr);
    double const ms = double(microseconds(start, stop)) / 1000.0;
    std::cout << std::endl << ms << " milliseconds" << std::endl;
    std::cout << global_time / 1000.0 << " milliseconds" << std::endl;
    return ms;
}

}  // namespace

bool benchLineFits(int mode, unsigned A, unsigned N)
{
    if (A < 1 || N < 1) return false;
    // The element field: pitch one step, so N + A - 1 points along x.
    uint64_t const nx = uint64_t(N) + A - 1;
    if (nx * N * N > uint64_t(INT_MAX)) return false;
    switch (mode) {
    case 1:
        return true;
    case 2:
        return nx <= 1024;  // one element-field row in shared memory
    case 3:
        // A shared row of 128, and the reference merge reads along y.
        return nx <= 128 && A - 1 < N;
    case 4:
        return N <= 128 && A - 1 < N;  // one grid column in shared memory
    default:
        return false;
    }
}

int runBenchLine(std::string const& path, std::vector<unsigned> const& counts, std::vector<unsigned> const& sizes,
                 int repetitions, int mode, std::string const& program)
{
    OutputFile table(path, program);
    std::ostream& head = table.row();
    head << "All times in milliseconds [ms]\n"
         << "A N ";
    for (int r = 0; r < repetitions; ++r) head << r << " ";
    head << "\n";
    if (!table.publishRow()) return 1;
    CoutPrecision restore;
    std::cout.precision(15);

    setCudaIntegratorParameters("RectangularPiston", 100);
    // A row goes to the table once it is whole, and the table so far to its
    // name, between the timed repetitions; a stop request ends the table
    // before the next row or repetition, without the unfinished row.
    for (unsigned A : counts)
        for (unsigned N : sizes) {
            if (OutputFile::stopRequested() != 0) return table.closeCutShort() ? 0 : 1;
            std::ostream& row = table.row();
            row.precision(15);
            row << A << " " << N << " ";
            if (!benchLineFits(mode, A, N)) {
                row << "skipped: beyond the limits of merge variant " << mode << "\n";
                std::cout << "size: " << N << "^3, array: " << A << " skipped: beyond the limits of merge variant "
                          << mode << std::endl;
                if (!table.publishRow()) return 1;
                continue;
            }
            for (int r = 0; r < repetitions; ++r) {
                if (OutputFile::stopRequested() != 0) return table.closeCutShort() ? 0 : 1;
                row << timeOnce(A, N, mode, r) << " ";
            }
            row << "\n";
            if (!table.publishRow()) return 1;
        }
    return table.close() ? 0 : 1;
}
