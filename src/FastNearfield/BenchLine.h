#ifndef QV_FASTNEARFIELD_BENCHLINE_H
#define QV_FASTNEARFIELD_BENCHLINE_H

#include <string>
#include <vector>

// Times the linear array of GPU rectangular pistons (merge variant `mode`,
// 1 to 4) for every element count A of `counts` (outer) and cubic grid of
// N^3 points of `sizes` (inner), `repetitions` times each. Uploads the
// pistons' 100-point rule to the current device first. Writes to path (a
// link or anything but a regular file there is refused) a text table: two
// header lines, then per combination "A N " and the wall time of each
// repetition in milliseconds (piston, focusing, element field and both
// merges), or a note that the combination is beyond the limits of the
// variant. The table takes the name with its header and again after every
// whole row, so that a killed run leaves the rows it did. When a stop is requested
// (OutputFile::stopBetweenRows) the table ends before the next row or
// repetition with the whole rows done so far, which is said on standard error.
// Returns the exit status: 0, or 1 when the table could not be written
// (reported on standard error in the program's name).
int runBenchLine(std::string const& path, std::vector<unsigned> const& counts, std::vector<unsigned> const& sizes,
                 int repetitions, int mode, std::string const& program);

// Whether A elements of pitch one grid step on an N^3 grid lie within what
// merge variant `mode` and the CPU reference merge can compute.
bool benchLineFits(int mode, unsigned A, unsigned N);

#endif
