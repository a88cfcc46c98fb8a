// Device choice, device listing, and the device scope.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/CudaTest.h"
#include "core/cuda_init.h"
#include "core/cudahelper.h"
#include "support/Capture.h"

namespace {

// One row of the device-choice table: the devices installed, the index cutGetMaxGflopsDeviceId
// must return, and the exact stdout it must print.
struct Choice {
    const char* name;
    std::vector<cudaDeviceProp> devices;
    int chosen;
    const char* printed;
};

// A device of the given capability, multiprocessors and clock (kHz).
auto const dev = &qvcuda::deviceLike;

void PrintTo(Choice const& c, std::ostream* os) { *os << c.name; }

class DeviceChoice : public CudaHandlerTest, public ::testing::WithParamInterface<Choice> {};

TEST_P(DeviceChoice, PicksTheHighestThroughputAndTheScopeMakesItCurrent)
{
    // Sets the device list the CUDA runtime reports for this test.
    qvcuda::installDevices(GetParam().devices);
    qvtest::Capture capture;
    int const chosen = cutGetMaxGflopsDeviceId();
    capture.stop();
    EXPECT_EQ(GetParam().chosen, chosen);
    EXPECT_EQ(GetParam().printed, capture.out());

    // With no device there is nothing to make current, so only the choice and its fallback to 0
    // are checked.
    if (GetParam().devices.empty()) return;
    qvtest::Capture quiet;
    {
        // Constructing the scope runs the same choice, so it must make the chosen device current
        // and print the same text, such as the MapSMtoCores warning, as the direct call.
        CudaDeviceThread scope;
        int current = -1;
        cudaGetDevice(&current);
        EXPECT_EQ(GetParam().chosen, current);
    }
    quiet.stop();
    EXPECT_EQ(GetParam().printed, quiet.out());
}

// compute_perf = multiprocessors x cores per multiprocessor x clock (kHz).
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceChoice,
    ::testing::Values(
        Choice{"TieKeepsTheLowerIndex", {dev(1, 3, 30, 1296000), dev(1, 3, 30, 1296000)}, 0, ""},
        Choice{"FasterLaterDevice", {dev(1, 3, 16, 1296000), dev(1, 3, 30, 1296000)}, 1, ""},
        Choice{"CapabilityMissingFromTheTable",
               {dev(1, 4, 100, 2000000), dev(1, 0, 2, 1000)}, 1,
               "MapSMtoCores undefined SMversion 1.4!\n"},
        Choice{"NoQualifyingDeviceFallsBackToDevice0",
               {dev(1, 0, 0, 1000), dev(1, 4, 30, 1000000)}, 0,
               "MapSMtoCores undefined SMversion 1.4!\n"},
        // The newest major (3) is not in the cores table: nothing qualifies,
        // and the faster device of major 2 is not taken either.
        Choice{"HighestMajorMissing", {dev(3, 0, 30, 1000000), dev(2, 1, 30, 1500000)}, 0,
               "MapSMtoCores undefined SMversion 3.0!\n"},
        // 400 x 1 x 1e6 beats 30 x 8 x 1296000.
        Choice{"EmulationDeviceCountsOneCore",
               {dev(1, 3, 30, 1296000), dev(9999, 9999, 400, 1000000)}, 1, ""},
        Choice{"Major9999WithAnotherMinorIsLookedUp",
               {dev(1, 0, 1, 1000), dev(9999, 5, 400, 1000000)}, 0,
               "MapSMtoCores undefined SMversion 9999.5!\n"},
        // Up to major 2 every device competes: 2 x 48 x 1e6 < 30 x 8 x 1296000.
        Choice{"OldMajorsCompete", {dev(2, 1, 2, 1000000), dev(1, 3, 30, 1296000)}, 1, ""},
        // 100 x 48 x 1500000 = 7.2e9 needs more than 32 bits.
        Choice{"ProductBeyond32Bits", {dev(1, 3, 30, 1296000), dev(2, 1, 100, 1500000)}, 1, ""},
        Choice{"NoDevice", {}, 0, ""}),
    [](::testing::TestParamInfo<Choice> const& info) { return std::string(info.param.name); });

TEST_F(CudaHandlerTest, DumpDevicesListsEveryDeviceAndTheTotal)
{
    // Two devices give one line each, with their multiprocessor count and clock, followed by the
    // total.
    qvcuda::installDevices({dev(1, 3, 30, 1296000), dev(2, 1, 14, 1500000)});
    qvtest::Capture two;
    CudaInterface::dumpDevices();
    two.stop();
    EXPECT_EQ("Device: 0 Processors 30 clockrate 1296000\n"
              "Device: 1 Processors 14 clockrate 1500000\n"
              "Total: 2 devices.\n",
              two.out());

    // An empty list still prints the total line.
    qvcuda::installDevices({});
    qvtest::Capture none;
    CudaInterface::dumpDevices();
    none.stop();
    EXPECT_EQ("Total: 0 devices.\n", none.out());
}

// One way of having no usable device: an empty device list, or a runtime that fails start-up with
// the given error.
struct NoDevice {
    const char* name;
    bool emptyTable;
    cudaError_t error;
};

void PrintTo(NoDevice const& c, std::ostream* os) { *os << c.name; }

class WithoutUsableDevice : public CudaHandlerTest, public ::testing::WithParamInterface<NoDevice> {};

TEST_P(WithoutUsableDevice, TheScopeReportsTheFailingStartUpLaunch)
{
    if (GetParam().emptyTable)
        qvcuda::installDevices({});
    else
        qvcuda::setNoUsableDevice(GetParam().error);
    // The expected condition is the runtime's own text for the error, so the test holds whatever
    // wording the library uses.
    std::string const text = cudaGetErrorString(GetParam().error);
    qvtest::Capture capture;
    try {
        // The scope's start-up fails; the check after cuda_init prints its label with the file and
        // line to stderr, then hands the error string to the handler.
        CudaDeviceThread scope;
        ADD_FAILURE() << "the scope started without a device";
    } catch (qvtest::AssertionFailure const& f) {
        EXPECT_EQ(text, f.condition);
        EXPECT_EQ(16, f.line);
        EXPECT_EQ("src/core/cuda_init", f.file);
    }
    capture.stop();
    EXPECT_EQ("Cuda error: post cuda_init() in file 'src/core/cuda_init' in line 16 : " + text + ".\n",
              capture.err());
}

INSTANTIATE_TEST_SUITE_P(Cases, WithoutUsableDevice,
                         ::testing::Values(NoDevice{"NoDevice", true, cudaErrorNoDevice},
                                           NoDevice{"OldDriver", false, cudaErrorInsufficientDriver}),
                         [](::testing::TestParamInfo<NoDevice> const& info) {
                             return std::string(info.param.name);
                         });

TEST_F(CudaHandlerTest, StartUpDropsAnErrorPendingFromBefore)
{
    cudaSetDevice(7);  // leaves "invalid device ordinal" pending
    qvtest::Capture capture;
    // Start-up clears the earlier pending error instead of reporting it, so nothing is printed and
    // no error is left.
    cuda_init();
    capture.stop();
    EXPECT_EQ("", capture.err());
    EXPECT_EQ(cudaSuccess, cudaGetLastError());
}

TEST_F(CudaHandlerTest, EndingTheScopeFreesTheContextsMemoryAndSymbols)
{
    {
        // The allocation is made inside the scope and never freed by the test.
        CudaDeviceThread scope;
        void* p = nullptr;
        ASSERT_EQ(cudaSuccess, cudaMalloc(&p, 100));
        EXPECT_EQ(1u, qvcuda::liveAllocations());
    }
    // Leaving the scope ended the context, which released the allocation with it.
    EXPECT_EQ(0u, qvcuda::liveAllocations());
}

TEST_F(CudaHandlerTest, AFailingReleaseGoesToTheHandler)
{
    try {
        CudaDeviceThread scope;
        // Arms cudaThreadExit, which the scope's destructor calls at the end of this block, to
        // fail with a launch failure; that failure is thrown from the destructor to the handler.
        qvcuda::injectFault("cudaThreadExit", 1, cudaErrorLaunchFailure);
    } catch (qvtest::AssertionFailure const& f) {
        EXPECT_EQ("Cuda error when calling cudaThreadExit(): unspecified launch failure", f.condition);
        EXPECT_EQ(25, f.line);
        EXPECT_EQ("src/core/cudahelper", f.file);
        // Returning here skips the failure below, which is reached only if the destructor did not
        // throw.
        return;
    }
    ADD_FAILURE() << "the failing release was not reported";
}

TEST_F(CudaHandlerTest, AFailingReleaseDuringUnwindingIsNotReported)
{
    try {
        CudaDeviceThread scope;
        void* p = nullptr;
        cudaMalloc(&p, 64);
        // The release is armed to fail while an exception is unwinding; a throw from the
        // destructor at that point would call std::terminate, so the failure must not be reported.
        qvcuda::injectFault("cudaThreadExit", 1, cudaErrorLaunchFailure);
        throw std::runtime_error("argument error");
    } catch (std::runtime_error const& e) {
        // The call's own error arrives; the release failure does not replace it.
        EXPECT_STREQ("argument error", e.what());
    }
    // A release during unwinding that succeeds still ends the context.
    try {
        CudaDeviceThread scope;
        void* p = nullptr;
        cudaMalloc(&p, 64);
        throw std::runtime_error("argument error");
    } catch (std::runtime_error const&) {
    }
    // No allocation from either block survives, including the one whose release was armed to fail.
    EXPECT_EQ(0u, qvcuda::liveAllocations());
}

}  // namespace
