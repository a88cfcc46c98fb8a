#ifndef QV_TESTS_CUDATEST_H
#define QV_TESTS_CUDATEST_H

#include <cuda_runtime.h>

#include "core/CudaCheck.h"
#include "qvcuda/host.h"
#include "support/ThrowingHandler.h"

// Throwing handler, the default device, no fault, no pending error, no
// plug-in mode; all restored afterwards.
class CudaHandlerTest : public qvtest::HandlerTest {
protected:
    void SetUp() override
    {
        qvtest::HandlerTest::SetUp();
        reset();
    }
    void TearDown() override
    {
        reset();
        qvtest::HandlerTest::TearDown();
    }

private:
    static void reset()
    {
        qvcuda::restoreDefaultDevices();
        CudaInterface::setFailuresToHandler(false);
        (void)cudaGetLastError();
    }
};

namespace qvtest {

// The default device with a grid of at most x x y x z blocks of at most
// `threads` threads: lowered limits reach the launches beyond them with small
// sizes.
inline cudaDeviceProp deviceWithGrid(int x, int y, int z, int threads = 512)
{
    cudaDeviceProp p = qvcuda::firstGenerationDevice();
    p.maxGridSize[0] = x;
    p.maxGridSize[1] = y;
    p.maxGridSize[2] = z;
    p.maxThreadsPerBlock = threads;
    return p;
}

}  // namespace qvtest

#endif
