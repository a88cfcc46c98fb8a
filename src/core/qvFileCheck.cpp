// File-format check: writes a fixed 3 x 4 double array as a MATLAB level-5 MAT
// file to /tmp/matrix.mat. With exactly one argument it only reports that no
// data was read and writes nothing.

#include <iostream>
#include <ostream>
#include <string>

#include "core/IO.h"
#include "core/OutputFile.h"
#include "core/ProgramMain.h"

namespace {

char const* const outputPath = "/tmp/matrix.mat";

// Writes the MAT file of the values 1 to 12 as a 3 x 4 array (column-major:
// the first column is 1, 2, 3) to os.
void writeMatrix(std::ostream& os)
{
    double values[12];
    for (int i = 0; i < 12; ++i) values[i] = double(i + 1);
    int dims[2] = {3, 4};
    IO::write_mat5_array<double>(os, values, 2, dims);
}

// Prints its two marks; with exactly one argument reports no data instead of
// writing the file.
int fileCheck(int argc)
{
    std::cout << "b" << std::endl;
    std::cout << "a" << std::endl;
    if (argc == 2) {
        std::cout << "false" << std::endl;
        std::cout << "got " << 0 << " data points." << std::endl;
        return 0;
    }
    // A link or anything but a regular file at the fixed path is refused.
    OutputFile output(outputPath, "qvFileCheck");
    if (!output.open()) return 1;
    writeMatrix(output.stream());
    return output.close() ? 0 : 1;
}

}  // namespace

int main(int argc, char** /*argv*/)
{
    return qvprogram::run("qvFileCheck", [argc] { return fileCheck(argc); });
}
