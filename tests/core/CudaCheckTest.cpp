// The CUDA check styles A to E, in a program and in plug-in mode.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/CudaTest.h"
#include "core/CudaCheck.h"
#include "support/Capture.h"

namespace {

// Tests each style of CUDA error check. Styles A and B1 throw to the test handler with the
// condition, line and file they were given. B2, C, D and E end a program with a printed message
// and an exit status, unless plug-in mode routes their failures to the handler. A pending error,
// left by cudaSetDevice with an out-of-range ordinal, is what the B-style and D-message checks
// read back. Each ending is listed once in a table and run twice: as a death test matching the
// exact stderr and exit code, and in plug-in mode, where the message minus its line feed becomes
// the handler's condition.
void leaveErrorPending() { cudaSetDevice(42); }  // "invalid device ordinal"

TEST_F(CudaHandlerTest, StyleAReportsTheCallTextAndTheErrorString)
{
    // A success code returns quietly; only the call below, given a failure code, reaches the
    // handler.
    CudaCheck::call(cudaSuccess, "cudaMalloc(d_arrayr, size)", 33, "src/core/CudaStorage");
    try {
        QV_CUDA_CALL(cudaErrorMemoryAllocation, "cudaMalloc(d_arrayr, size)", 33, "src/core/CudaStorage");
        ADD_FAILURE();
    } catch (qvtest::AssertionFailure const& f) {
        EXPECT_EQ("Cuda error when calling cudaMalloc(d_arrayr, size): out of memory", f.condition);
        EXPECT_EQ(33, f.line);
        EXPECT_EQ("src/core/CudaStorage", f.file);
    }
}

TEST_F(CudaHandlerTest, StyleB1PrintsTheLabelAndHandsTheErrorStringOn)
{
    // Nothing is pending yet, so this returns, and the error left next is the only one the second
    // check sees.
    QV_CUDA_PENDING("nothing pending", 1, "src/x");
    leaveErrorPending();
    qvtest::Capture capture;
    try {
        QV_CUDA_PENDING("kernel launch", 212, "src/FastNearfield/Unit");
        ADD_FAILURE();
    } catch (qvtest::AssertionFailure const& f) {
        EXPECT_EQ("invalid device ordinal", f.condition);
        EXPECT_EQ(212, f.line);
        EXPECT_EQ("src/FastNearfield/Unit", f.file);
    }
    capture.stop();
    EXPECT_EQ("Cuda error: kernel launch in file 'src/FastNearfield/Unit' in line 212 : "
              "invalid device ordinal.\n",
              capture.err());
    // The check consumed the pending error, so the runtime reports none afterwards.
    EXPECT_EQ(cudaSuccess, cudaGetLastError());
}

// The endings that leave a program.
struct Ending {
    const char* name;
    std::function<void()> check;  // fails
    // Exit status in a standalone program: 1 for B2 and C, 255 for both D styles and E.
    int status;
    std::string message;          // as printed, line feed included
    bool printedInPlugin;         // style B prints before its ending
};

// Lets gtest show a parameter by its name instead of dumping the struct's bytes.
void PrintTo(Ending const& e, std::ostream* os) { *os << e.name; }

std::vector<Ending> endings()
{
    return {
        {"B2", [] { leaveErrorPending(); CudaCheck::pendingExit("solve", 80, "src/calefax/Kernels"); }, 1,
         "Cuda error: solve in file 'src/calefax/Kernels' in line 80 : invalid device ordinal.\n", true},
        {"C", [] { CudaCheck::safeCall(cudaErrorInvalidValue, 41, "src/asa/Plane"); }, 1,
         "Cuda error in file 'src/asa/Plane' in line 41 : invalid argument.\n", false},
        {"DMessage", [] { leaveErrorPending(); CudaCheck::cutilMsg("merge", 97, "src/FastNearfield/Merge"); },
         255, "src/FastNearfield/Merge(97) : cutilCheckMsg() CUTIL CUDA error : merge : invalid device ordinal.\n",
         false},
        {"DTimer", [] { CudaCheck::cutilTimer(false, 99, "src/FastNearfield/Merge"); }, 255,
         "src/FastNearfield/Merge(99) : CUTIL CUDA error.\n", false},
        {"E", [] { QV_CUFFT_CALL(5, 61, "src/asa/FFT2DCuda"); }, 255,
         "src/asa/FFT2DCuda(61) : cufftSafeCall() CUFFT error.\n", false},
    };
}

class ExitEnding : public CudaHandlerTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(ExitEnding, EndsAProgramWithItsMessageAndStatus)
{
    // The threadsafe style re-runs the test binary for the death test, so the child starts as a
    // fresh process instead of a fork of this one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string pattern;
    // Escapes regex metacharacters so the message is matched literally, e.g. "Merge(97)" becomes
    // "Merge\(97\)"; the anchors make the whole stderr equal the message.
    for (char c : GetParam().message) {
        if (std::string("()[].|*+?^$\\{}").find(c) != std::string::npos) pattern += '\\';
        pattern += c;
    }
    EXPECT_EXIT(GetParam().check(), ::testing::ExitedWithCode(GetParam().status), "^" + pattern + "$");
}

TEST_P(ExitEnding, HandsItsMessageToTheHandlerInAPlugIn)
{
    // In plug-in mode a failure goes to the handler, which throws AssertionFailure, instead of
    // exiting the process.
    CudaInterface::setFailuresToHandler(true);
    qvtest::Capture capture;
    try {
        GetParam().check();
        ADD_FAILURE();
    } catch (qvtest::AssertionFailure const& f) {
        std::string message = GetParam().message;
        // The handler receives the message without its trailing line feed.
        message.pop_back();
        EXPECT_EQ(message, f.condition);
    }
    capture.stop();
    // Only B2 prints before handing over; every other style stays silent on stderr in plug-in
    // mode.
    EXPECT_EQ(GetParam().printedInPlugin ? GetParam().message : "", capture.err());
}

// Names each instance after its ending, e.g.
// Styles/ExitEnding.EndsAProgramWithItsMessageAndStatus/DTimer.
INSTANTIATE_TEST_SUITE_P(Styles, ExitEnding, ::testing::ValuesIn(endings()),
                         [](::testing::TestParamInfo<Ending> const& info) {
                             return std::string(info.param.name);
                         });

TEST_F(CudaHandlerTest, ChecksOfSuccessDoNothing)
{
    CudaInterface::setFailuresToHandler(true);
    // Nothing is pending, cutilTimer gets true and cufft gets 0, so none of these checks may print
    // or throw.
    CudaCheck::pendingExit("x", 1, "f");
    CudaCheck::safeCall(cudaSuccess, 1, "f");
    CudaCheck::cutilMsg("x", 1, "f");
    CudaCheck::cutilTimer(true, 1, "f");
    CudaCheck::cufft(0, 1, "f");
}

}  // namespace
