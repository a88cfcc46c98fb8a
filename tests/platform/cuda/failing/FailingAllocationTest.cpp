// The runtime when an allocation fails: during a process's first launch (the
// kernel's symbols read, the workers started) and after it. This program
// replaces malloc, calloc, realloc and operator new with ones that fail on
// demand, so each case runs in a child process of its own, whose first launch
// it is; the test process itself never launches.

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "../CudaTestSupport.h"
#include "support/FailingMalloc.h"
#include "support/FailingNew.h"
#include "support/Python.h"

#if defined(__SANITIZE_ADDRESS__)
#error "the failing allocations need the C library's allocator, which AddressSanitizer replaces"
#endif

namespace {

enum Mode { Off, FailMalloc, FailNew, FailEveryMalloc };

// What fails: the failAt-th call (of malloc, calloc and realloc together, or
// of operator new) counted over every thread since the mode was set, or every
// call of malloc, calloc and realloc.
std::atomic<int> mode{Off};
std::atomic<long> failAt{0};
std::atomic<long> calls{0};

void arm(Mode m, long n)
{
    calls.store(0);
    failAt.store(n);
    mode.store(m);
}

void disarm() { mode.store(Off); }

}  // namespace

bool mallocFails()
{
    int const m = mode.load(std::memory_order_relaxed);
    if (m == FailEveryMalloc) return true;
    return m == FailMalloc && calls.fetch_add(1) + 1 == failAt.load();
}

// In the mode FailNew, the failAt-th operator new.
bool newFails() { return mode.load(std::memory_order_relaxed) == FailNew && calls.fetch_add(1) + 1 == failAt.load(); }

namespace {

constexpr unsigned kBlocks = 64, kThreads = 512;

// Static shared memory beyond the default device's 16 KiB per block: refused
// once the module's symbols are read.
__global__ void beyondTheShare(int* out)
{
    __shared__ int tile[4097];
    tile[threadIdx.x] = 1;
    __syncthreads();
    out[threadIdx.x] = tile[threadIdx.x];
}

// Launches readNeighbourInRow over a buffer of -1, the n-th allocation of the
// mode's kind failing during the launch (none for Off): "right", "wrong" (with
// the count of wrong values) or "exception", then ", not reached" when the
// launch made fewer than n allocations; and the launch's error.
std::string launch(int* d, cudaError_t* error, Mode m = Off, long n = 0)
{
    std::vector<int> out(kBlocks * kThreads, -1);
    cudaMemcpy(d, out.data(), out.size() * sizeof(int), cudaMemcpyHostToDevice);
    bool threw = false;
    arm(m, n);
    try {
        QV_LAUNCH(readNeighbourInRow, kBlocks, kThreads)(d);
    } catch (...) {
        threw = true;
    }
    long const made = calls.load();
    disarm();
    *error = cudaGetLastError();
    std::string const reached = m != Off && made < n ? ", not reached" : "";
    if (threw) return "exception" + reached;
    cudaMemcpy(out.data(), d, out.size() * sizeof(int), cudaMemcpyDeviceToHost);
    size_t wrong = 0;
    for (unsigned b = 0; b < kBlocks; ++b)
        for (unsigned t = 0; t < kThreads; ++t)
            wrong += out[b * kThreads + t] != int(b * kThreads + (t + 1) % kThreads);
    return (wrong == 0 ? "right" : "wrong (" + std::to_string(wrong) + " values)") + reached;
}

// A first launch on 16 workers whose n-th allocation (of the mode's kind)
// fails, then a launch without failures and one of a kernel beyond the block's
// share of shared memory, which a read of the module's symbols refuses, in a
// child process. It says on standard error how each ended, and "not reached"
// when the launch made fewer than n allocations.
std::string firstLaunchFailing(Mode m, long n)
{
    std::string said;
    int const status = qvtest::inChild(
        [&] {
            qvcuda::setWorkerCount(16);
            int* d = nullptr;
            if (cudaMalloc(&d, kBlocks * kThreads * sizeof(int)) != cudaSuccess) std::_Exit(3);
            cudaError_t first = cudaSuccess, second = cudaSuccess;
            std::string const how = launch(d, &first, m, n);
            std::string const next = launch(d, &second);
            QV_LAUNCH(beyondTheShare, 1, 32)(d);
            cudaError_t const beyond = cudaGetLastError();
            std::fprintf(stderr, "first: %s, %s; next: %s, %s; beyond the share: %s\n", how.c_str(),
                         cudaGetErrorName(first), next.c_str(), cudaGetErrorName(second), cudaGetErrorName(beyond));
        },
        &said);
    if (status != 0) said += "child status " + std::to_string(status);
    return said;
}

// Every allocation of a first launch, in turn, fails: the launch reports an
// error or computes, never succeeds with wrong values or throws, and the next
// launches compute and read the module's symbols.
void everyAllocationOfAFirstLaunchFails(Mode m)
{
    for (long n = 1;; ++n) {
        ASSERT_LT(n, 400) << "the launch makes more allocations than expected";
        std::string const said = firstLaunchFailing(m, n);
        SCOPED_TRACE("allocation " + std::to_string(n) + ": " + said);
        EXPECT_EQ(std::string::npos, said.find("exception"));
        EXPECT_EQ(std::string::npos, said.find("status"));
        EXPECT_EQ(std::string::npos, said.find("first: wrong"));
        EXPECT_EQ(std::string::npos, said.find("first: right, cudaError"));
        EXPECT_NE(std::string::npos, said.find("next: right, cudaSuccess"));
        EXPECT_NE(std::string::npos, said.find("beyond the share: cudaErrorInvalidValue"));
        if (said.find("not reached") != std::string::npos) break;
    }
}

TEST(FailingAllocation, EachMallocOfAFirstLaunchLeavesAnErrorOrARightResultAndTheNextLaunchRight)
{
    everyAllocationOfAFirstLaunchFails(FailMalloc);
}

TEST(FailingAllocation, EachOperatorNewOfAFirstLaunchLeavesAnErrorOrARightResultAndTheNextLaunchRight)
{
    everyAllocationOfAFirstLaunchFails(FailNew);
}

// After a first launch, while no allocation can be made at all: every entry
// point answers with an error of its own or computes; none throws.
TEST(FailingAllocation, WhileNoAllocationSucceedsEveryEntryPointAnswers)
{
    std::string said;
    int const status = qvtest::inChild(
        [] {
            auto check = [](bool ok, const char* what) {
                if (!ok) std::fprintf(stderr, "failed: %s\n", what);
            };
            qvcuda::setWorkerCount(16);
            int* d = nullptr;
            check(cudaMalloc(&d, kBlocks * kThreads * sizeof(int)) == cudaSuccess, "the buffer");
            cudaError_t e = cudaSuccess;
            check(launch(d, &e) == "right" && e == cudaSuccess, "the first launch");
            int* other = nullptr;
            check(cudaMalloc(&other, 64) == cudaSuccess, "a second buffer");
            std::vector<int> host(kBlocks * kThreads);
            arm(FailEveryMalloc, 0);
            try {
                check(cudaDeviceSynchronize() == cudaSuccess, "cudaDeviceSynchronize");
                check(cudaThreadSynchronize() == cudaSuccess, "cudaThreadSynchronize");
                check(cudaGetLastError() == cudaSuccess, "no error pending");
                int* more = nullptr;
                check(cudaMalloc(&more, 64) == cudaErrorMemoryAllocation, "cudaMalloc refused");
                check(cudaGetLastError() == cudaErrorMemoryAllocation, "cudaMalloc's error pending");
                check(cudaFree(other) == cudaSuccess, "cudaFree");
                check(cudaFree(other) == cudaErrorInvalidValue, "a second cudaFree");
                check(cudaMemcpy(host.data(), host.data(), 4, cudaMemcpyHostToDevice) == cudaErrorInvalidValue,
                      "a copy between host buffers as host to device");
                (void)cudaGetLastError();
                QV_LAUNCH(readNeighbourInRow, kBlocks, kThreads)(host.data());
                check(cudaGetLastError() == cudaErrorIllegalAddress, "a host pointer to a kernel");
                QV_LAUNCH(readNeighbourInRow, kBlocks, kThreads)(d);
                check(cudaGetLastError() == cudaSuccess, "a launch");
                check(cudaMemcpy(host.data(), d, host.size() * sizeof(int), cudaMemcpyDeviceToHost) == cudaSuccess,
                      "the copy back");
                check(host[5] == 6, "the values of the launch");
                check(cudaDeviceReset() == cudaSuccess, "cudaDeviceReset");
            } catch (...) {
                std::fprintf(stderr, "failed: an exception\n");
            }
            disarm();
        },
        &said);
    EXPECT_EQ(0, status);
    EXPECT_EQ(std::string::npos, said.find("failed")) << said;
}

}  // namespace
