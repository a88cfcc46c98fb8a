#ifndef QV_TESTS_VTKFILE_H
#define QV_TESTS_VTKFILE_H

#include <string>
#include <vector>

namespace qvtest {

// What VTK's own reader (tests/support/python/read_vtk.py) found in a legacy
// VTK structured-points file: the header fields as printed, the world position
// of every point (unless left out) and every scalar value.
struct VtkFile {
    std::string dimensions, origin, spacing, scalars;
    long points = -1;
    std::vector<std::vector<double>> positions;
    std::vector<double> values;
};

// Reads path; withPoints = false leaves the positions out (large grids).
// Expects the reader to succeed.
VtkFile readVtk(std::string const& path, bool withPoints = true);

}  // namespace qvtest

#endif
