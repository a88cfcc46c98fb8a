#ifndef QV_TESTS_DEVICEARRAYS_H
#define QV_TESTS_DEVICEARRAYS_H

// Helpers of the GPU unit tests: a poisoned device array that shows which of
// its values a kernel wrote, the line that a pending-error check prints, and
// a launcher run with one failing runtime call.

#include <gtest/gtest.h>

#include <cuda_runtime.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "qvcuda/host.h"
#include "support/Capture.h"
#include "support/ThrowingHandler.h"

namespace qvtest {

inline const float kNaN = std::numeric_limits<float>::quiet_NaN();
inline const size_t kGuard = 64;

// A device array of n floats between NaN guards, itself poisoned with NaN.
struct PoisonedDeviceArray {
    size_t n;
    float* base = nullptr;
    explicit PoisonedDeviceArray(size_t count) : n(count)
    {
        std::vector<float> host(n + 2 * kGuard, kNaN);
        EXPECT_EQ(cudaSuccess, cudaMalloc(&base, host.size() * sizeof(float)));
        EXPECT_EQ(cudaSuccess, cudaMemcpy(base, host.data(), host.size() * sizeof(float), cudaMemcpyHostToDevice));
    }
    ~PoisonedDeviceArray() { cudaFree(base); }
    float* data() const { return base + kGuard; }
    // The n values; every one must be written and no guard touched.
    std::vector<float> read() const
    {
        std::vector<float> host(n + 2 * kGuard);
        EXPECT_EQ(cudaSuccess, cudaMemcpy(host.data(), base, host.size() * sizeof(float), cudaMemcpyDeviceToHost));
        for (size_t i = 0; i < kGuard; ++i) {
            EXPECT_TRUE(std::isnan(host[i])) << "before, " << i;
            EXPECT_TRUE(std::isnan(host[n + kGuard + i])) << "after, " << i;
        }
        std::vector<float> values(host.begin() + long(kGuard), host.end() - long(kGuard));
        for (size_t i = 0; i < n; ++i) EXPECT_FALSE(std::isnan(values[i])) << "not written: " << i;
        return values;
    }
};

// What the pending-error check prints for a label, file, line and error.
inline std::string pendingLine(const char* label, const char* file, int line, cudaError_t err)
{
    return std::string("Cuda error: ") + label + " in file '" + file + "' in line " + std::to_string(line) + " : " +
           cudaGetErrorString(err) + ".\n";
}

// One failing step of a launcher: the runtime operation whose nth call fails,
// the line of the check, and what the handler receives: the failing call's
// text, or (for a pending-error check) the error alone after its label.
struct FailingStep {
    const char* op;
    int nth;
    int line;
    const char* call;
    const char* label;
};

// Runs `run` with the step's call failing with `err`: the handler must
// receive the step's report from `file`, a pending-error check must have
// printed its line, and no device memory may be left.
inline void expectStepReported(std::function<void()> const& run, FailingStep const& st, const char* file,
                               cudaError_t err)
{
    qvcuda::clearFaults();
    qvcuda::injectFault(st.op, st.nth, err);
    Capture cap;
    try {
        run();
        ADD_FAILURE() << "no failure";
    } catch (AssertionFailure const& e) {
        std::string const expected =
            st.call ? std::string("Cuda error when calling ") + st.call + ": " + cudaGetErrorString(err)
                    : std::string(cudaGetErrorString(err));
        EXPECT_EQ(expected, e.condition);
        EXPECT_EQ(st.line, e.line);
        EXPECT_EQ(file, e.file);
    }
    cap.stop();
    if (st.label) {
        EXPECT_NE(std::string::npos, cap.err().find(pendingLine(st.label, file, st.line, err)));
    }
    EXPECT_EQ(0u, qvcuda::liveAllocations());
    qvcuda::clearFaults();
    (void)cudaGetLastError();
}

// Runs `run` with an error pending from an earlier call: the launcher's entry
// check must print it with its label and line, hand it to the handler and
// leave no device memory.
inline void expectPendingAtEntry(std::function<void()> const& run, const char* label, int line, const char* file)
{
    void* p = nullptr;
    qvcuda::injectFault("cudaMalloc", 1, cudaErrorMemoryAllocation);
    ASSERT_EQ(cudaErrorMemoryAllocation, cudaMalloc(&p, 4));
    Capture cap;
    try {
        run();
        ADD_FAILURE() << "no failure";
    } catch (AssertionFailure const& e) {
        EXPECT_EQ(cudaGetErrorString(cudaErrorMemoryAllocation), e.condition);
        EXPECT_EQ(line, e.line);
        EXPECT_EQ(file, e.file);
    }
    cap.stop();
    EXPECT_EQ(pendingLine(label, file, line, cudaErrorMemoryAllocation), cap.err());
    EXPECT_EQ(0u, qvcuda::liveAllocations());
}

}  // namespace qvtest

#endif
