// Timing of the GPU Rayleigh-Sommerfeld sum on a 128^3 grid for pistons of
// 1 x 1 up to 150 x 150 cells, five passes; the kernel times go to the table
// /tmp/cuda.txt. Takes no arguments. Stopped by SIGINT or SIGTERM, it leaves
// the table with the passes finished so far and ends by the signal.

#include "FastNearfield/TruthClock.h"
#include "core/ErrorHandler.h"
#include "core/OutputFile.h"
#include "core/ProgramMain.h"
#include "core/cudahelper.h"

int main()
{
    return qvprogram::run("qvTruthClock", [] {
        ErrorHandler::setErrorHandler(nullptr);
        OutputFile::stopBetweenRows();
        CudaInterface::dumpDevices();
        CudaInterface::init();
        int const status = runTruthClock("/tmp/cuda.txt", 128, 150, 5, "qvTruthClock");
        OutputFile::endIfStopped();
        return status;
    });
}
