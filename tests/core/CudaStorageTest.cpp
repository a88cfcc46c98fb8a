/*
 * Tests the float device-storage adapter against the qvcuda host layer. A host array is wrapped,
 * uploaded with toGPU and downloaded with toCPU, while liveAllocations counts device buffers so
 * that reuse, replacement and freeing in the destructor can be observed. The fault cases arm a
 * failing CUDA call with injectFault, run one step and catch the qvtest::AssertionFailure it
 * raises. They then check that the failure carries the call's text, the CUDA error string, the
 * recorded line and the source file.
 */
#include <gtest/gtest.h>

#include <type_traits>
#include <vector>

#include "core/CudaStorage.h"
#include "qvcuda/host.h"
#include "support/CudaTest.h"

namespace {

// The adapter owns its device buffer: a copy would free it twice.
static_assert(!std::is_copy_constructible<CudaLinearStorageAdapter<float>>::value,
              "adapters are not copyable");
// Both traits are checked at compile time, so making the adapter copyable breaks the build of this
// test rather than a run.
static_assert(!std::is_copy_assignable<CudaLinearStorageAdapter<float>>::value,
              "adapters are not assignable");

class CudaStorageTest : public CudaHandlerTest {};

TEST_F(CudaStorageTest, RoundTripThroughTheDevice)
{
    std::vector<float> host{1, 2, 3, 4, 5};
    {
        CudaLinearStorageAdapter<float> a(host.size(), host.data());
        EXPECT_EQ(CudaStorage::DT_FLOAT, a.getType());
        EXPECT_EQ(5u, a.getSize());
        // Construction alone allocates nothing: the device pointer stays null until the first
        // upload or allocate.
        EXPECT_EQ(nullptr, a.getDeviceData());

        // The first upload allocates the buffer and keeps it.
        a.toGPU();
        void* const d = a.getDeviceData();
        ASSERT_NE(nullptr, d);
        EXPECT_EQ(1u, qvcuda::liveAllocations());

        // The host copy is overwritten, so a correct download must be what restores the original
        // five values.
        std::fill(host.begin(), host.end(), -1.f);
        a.toCPU();
        EXPECT_EQ((std::vector<float>{1, 2, 3, 4, 5}), host);

        // A second upload reuses the device buffer.
        host[0] = 42;
        a.toGPU();
        EXPECT_EQ(d, a.getDeviceData());
        EXPECT_EQ(1u, qvcuda::liveAllocations());
        host[0] = 0;
        a.toCPU();
        EXPECT_EQ(42, host[0]);
    }
    // The destructor frees the device buffer, the host array stays.
    EXPECT_EQ(0u, qvcuda::liveAllocations());
    // The host array outlives the adapter with its last downloaded content, so the adapter never
    // owned it.
    EXPECT_EQ(42, host[0]);
}

TEST_F(CudaStorageTest, SecondAllocationReplacesTheFirst)
{
    std::vector<float> host(8, 1.f);
    CudaLinearStorageAdapter<float> a(host.size(), host.data());
    a.allocate();
    // A repeated allocate still leaves exactly one live buffer, and the round trip afterwards must
    // still return the host values.
    a.allocate();
    EXPECT_EQ(1u, qvcuda::liveAllocations());
    a.toGPU();
    a.toCPU();
    EXPECT_EQ(1.f, host[7]);
}

TEST_F(CudaStorageTest, ZeroElementsTouchNothing)
{
    // Zero elements with a null host pointer: allocate, upload and download must all complete
    // without creating any device buffer.
    CudaLinearStorageAdapter<float> a(0, nullptr);
    a.allocate();
    a.toGPU();
    a.toCPU();
    EXPECT_EQ(0u, qvcuda::liveAllocations());
    EXPECT_EQ(0u, a.getSize());
}

TEST_F(CudaStorageTest, NeverAllocatedFreesNothing)
{
    std::vector<float> host(2);
    {
        // An adapter that never uploaded or allocated has nothing to free, so the count stays 0
        // after its destructor.
        CudaLinearStorageAdapter<float> a(host.size(), host.data());
    }
    EXPECT_EQ(0u, qvcuda::liveAllocations());
}

TEST_F(CudaStorageTest, DownloadWithoutDeviceBuffer)
{
    std::vector<float> host(2);
    CudaLinearStorageAdapter<float> a(host.size(), host.data());
    // Downloading before any device buffer exists fails the check that names d_data, instead of
    // copying from null.
    EXPECT_CHECK_FAILS(a.toCPU(), "d_data");
}

enum class Step { Allocate, Upload, Download };

// One fault scenario: the adapter step to run, the CUDA operation to fail and its error, and the
// call text and line the failure must report.
struct FaultCase {
    Step step;
    const char* operation;
    cudaError_t error;
    const char* callText;
    int line;
};

// Readable test names: the step and the failing operation.
void PrintTo(FaultCase const& c, std::ostream* os)
{
    // Indexed by the Step value, so the order of these names must follow the enumerators.
    static const char* const steps[] = {"allocate", "upload", "download"};
    *os << steps[int(c.step)] << " with " << c.operation << " failing";
}

class CudaStorageFaultTest : public CudaStorageTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(CudaStorageFaultTest, FailingCallsReportTheirText)
{
    FaultCase const& c = GetParam();
    std::vector<float> host(4, 3.f);
    CudaLinearStorageAdapter<float> a(host.size(), host.data());
    // A download needs a device buffer, so it is made before the fault is armed. Without it the
    // failure would be the d_data check, not the injected error.
    if (c.step == Step::Download) a.toGPU();
    qvcuda::injectFault(c.operation, 1, c.error);
    try {
        switch (c.step) {
        case Step::Allocate: a.allocate(); break;
        case Step::Upload: a.toGPU(); break;
        case Step::Download: a.toCPU(); break;
        }
        // Reached only when the step returned normally, which counts as a failure of the test.
        ADD_FAILURE() << "no failure reported";
    } catch (qvtest::AssertionFailure const& e) {
        EXPECT_EQ(std::string("Cuda error when calling ") + c.callText + ": " + cudaGetErrorString(c.error),
                  e.condition);
        EXPECT_EQ(c.line, e.line);
        EXPECT_EQ("src/core/CudaStorage", e.file);
    }
    // Clears the injection so that later tests run with working CUDA calls.
    qvcuda::clearFaults();
}

// Upload appears twice because the first toGPU allocates: a cudaMalloc fault there reports the
// same call text as allocate(), and a cudaMemcpy fault reports the copy.
INSTANTIATE_TEST_SUITE_P(
    Faults, CudaStorageFaultTest,
    ::testing::Values(
        FaultCase{Step::Allocate, "cudaMalloc", cudaErrorMemoryAllocation, "cudaMalloc(d_arrayr, size)", 33},
        FaultCase{Step::Upload, "cudaMalloc", cudaErrorMemoryAllocation, "cudaMalloc(d_arrayr, size)", 33},
        FaultCase{Step::Upload, "cudaMemcpy", cudaErrorInvalidValue,
                  "cudaMemcpy(d_data, data, size, cudaMemcpyHostToDevice)", 12},
        FaultCase{Step::Download, "cudaMemcpy", cudaErrorLaunchFailure,
                  "cudaMemcpy(data, d_data, size, cudaMemcpyDeviceToHost)", 19}));

}  // namespace
