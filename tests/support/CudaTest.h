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

#endif
