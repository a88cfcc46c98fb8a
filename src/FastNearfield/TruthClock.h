#ifndef QV_FASTNEARFIELD_TRUTHCLOCK_H
#define QV_FASTNEARFIELD_TRUTHCLOCK_H

#include <string>

// Times the GPU sum of the Rayleigh-Sommerfeld reference (plain launcher) on a
// gridSize^3 grid for pistons of 4 x 4 units at k = 2 divided into n x n cells,
// n = 1 .. maxCells, `passes` times over. Writes the kernel times in
// milliseconds as a text table to path (a link or anything but a regular file
// there is refused) and one line per size to standard output; the table takes
// the name with its header and again after every whole pass, so that a killed
// run leaves the passes it did. When a stop is requested
// (OutputFile::stopBetweenRows) the table ends before the next size with the
// whole passes done so far, which is said on standard error. Leaves
// do_timing set. Returns the exit status: 0, or 1 when the table could not be
// written (reported on standard error in the program's name).
int runTruthClock(std::string const& path, int gridSize, int maxCells, int passes,
                  std::string const& program);

#endif
