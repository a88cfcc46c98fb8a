/*
 * Runs read_vtk.py on a file and parses its output, one "key rest" line per item, into a VtkFile.
 */
#include "VtkFile.h"

#include <gtest/gtest.h>

#include <sstream>

#include "Python.h"

namespace qvtest {

VtkFile readVtk(std::string const& path, bool withPoints)
{
    int status = -1;
    std::vector<std::string> args = {path};
    if (!withPoints) args.push_back("--no-points");
    std::istringstream in(runPythonScript("read_vtk.py", args, &status));
    EXPECT_EQ(0, status);
    VtkFile f;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        std::string rest;
        // rest is the line after the key and its following spaces, kept whole for the header
        // fields.
        std::getline(words >> std::ws, rest);
        // Lines with an unknown key are ignored, and a non-numeric points or value line makes stol
        // or stod throw.
        if (key == "dimensions") f.dimensions = rest;
        if (key == "origin") f.origin = rest;
        if (key == "spacing") f.spacing = rest;
        if (key == "scalars") f.scalars = rest;
        if (key == "points") f.points = std::stol(rest);
        if (key == "point") {
            std::istringstream xyz(rest);
            std::vector<double> p(3);
            xyz >> p[0] >> p[1] >> p[2];
            f.positions.push_back(p);
        }
        if (key == "value") f.values.push_back(std::stod(rest));
    }
    return f;
}

}  // namespace qvtest
