// Timing of the linear array on the GPU: 1 to 512 elements on cubic grids of
// 32^3 to 256^3 points, ten repetitions each; the wall times go to the table
// /tmp/cuda-array-1D.txt. Stopped by SIGINT or SIGTERM, it leaves the table
// with the rows finished so far and ends by the signal.
//
//   qvBenchLine [merge variant 1 to 4]     (default 2)

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <cuda_runtime.h>

#include "FastNearfield/BenchLine.h"
#include "core/ErrorHandler.h"
#include "core/OutputFile.h"
#include "core/ProgramMain.h"
#include "core/cudahelper.h"

namespace {

char const* const program = "qvBenchLine";
std::vector<unsigned> const array = {1, 2, 4, 8, 10, 16, 20, 32, 50, 64, 96, 128, 256, 512};
std::vector<unsigned> const sizes = {32, 64, 128, 192, 256};

// The variant of text: a whole number from 1 to 4; 0 when it is none.
int parseMode(char const* text)
{
    errno = 0;
    char* end = nullptr;
    long const v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || v < 1 || v > 4) return 0;
    return int(v);
}

int benchLine(int argc, char** argv)
{
    ErrorHandler::setErrorHandler(nullptr);
    int mode = 2;
    if (argc > 1) {
        mode = parseMode(argv[1]);
        if (mode == 0) {
            std::cerr << program << ": the merge variant must be 1, 2, 3 or 4, not \"" << argv[1] << "\"\n"
                      << "usage: " << program << " [merge variant 1 to 4 (default 2)]" << std::endl;
            return 1;
        }
        std::cout << "USING MODE: " << mode << std::endl;
    }

    // SIGINT or SIGTERM ends the run after the rows finished so far.
    OutputFile::stopBetweenRows();
    cudaSetDevice(cutGetMaxGflopsDeviceId());
    CudaInterface::dumpDevices();
    CudaInterface::init();
    int const status = runBenchLine("/tmp/cuda-array-1D.txt", array, sizes, 10, mode, program);
    OutputFile::endIfStopped();
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    return qvprogram::run(program, [&] { return benchLine(argc, argv); });
}
