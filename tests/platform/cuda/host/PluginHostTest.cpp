// A host process that knows nothing of the runtime: it reaches it only through
// a plug-in-like module loaded with dlopen, which brings the runtime in as its
// dependency, as MATLAB or Octave loads a plug-in.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/FailingMalloc.h"

namespace {

// While set, every malloc, calloc and realloc of the process fails.
std::atomic<bool> noMemory{false};

}  // namespace

bool mallocFails() { return noMemory.load(std::memory_order_relaxed); }

namespace {

using RunBlocks = int (*)(float, float*, int, int);
using SetWorkers = void (*)(int);
using Free = int (*)(void*);
using LastError = int (*)();

template <class F>
F entry(void* module, const char* name)
{
    return reinterpret_cast<F>(dlsym(module, name));
}

// The module's kernel on 4 workers, in blocks of 64 with barriers, then the
// module closed: with it the last reference to the runtime, which stays in the
// process with its workers, as a driver does. Five times over.
TEST(PluginHost, APluginClosedAndOpenedAgainRunsItsKernels)
{
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        void* module = dlopen(QVCUDA_TEST_MODULE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(nullptr, module) << dlerror();
        auto const setWorkers = entry<SetWorkers>(module, "_ZN6qvcuda14setWorkerCountEi");
        auto const run = entry<RunBlocks>(module, "qvtestModuleRunBlocks");
        ASSERT_NE(nullptr, setWorkers);
        ASSERT_NE(nullptr, run);
        setWorkers(4);
        int const n = 64 * 64;
        std::vector<float> v(n);
        for (int i = 0; i < n; ++i) v[size_t(i)] = float(i);
        ASSERT_EQ(0, run(1.0f, v.data(), n, 64));
        for (int i = 0; i < n; ++i) ASSERT_EQ(float(i / 64 * 64 + (i + 1) % 64), v[size_t(i)]) << i;
        EXPECT_EQ(0, dlclose(module));
        void* runtime = dlopen("libqvcudart.so", RTLD_NOW | RTLD_NOLOAD);
        EXPECT_NE(nullptr, runtime) << "the runtime was unloaded under its workers";
        if (runtime) dlclose(runtime);
    }
}

#if !defined(__SANITIZE_ADDRESS__)
// A thread's first error, while no allocation succeeds: the operation fails
// with its own error, which the thread reads back; the process goes on. The
// host may have made `keys` keys of thread-specific data before: beyond the
// first 32, a thread's first value of one takes memory of the C library.
void firstErrorOfAThreadWithoutMemory(int keys)
{
    for (int k = 0; k < keys; ++k) {
        pthread_key_t key;
        if (pthread_key_create(&key, nullptr) != 0) std::_Exit(4);
    }
    void* module = dlopen(QVCUDA_TEST_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (!module) std::_Exit(2);
    auto const cudaFree = entry<Free>(module, "cudaFree");
    auto const cudaGetLastError = entry<LastError>(module, "cudaGetLastError");
    if (!cudaFree || !cudaGetLastError) std::_Exit(3);
    int freed = -1, last = -1;
    std::thread([&] {
        int local = 0;
        noMemory.store(true);
        freed = cudaFree(&local);
        last = cudaGetLastError();
        noMemory.store(false);
    }).join();
    std::fprintf(stderr, "cudaFree %d, last error %d\n", freed, last);
    std::_Exit(0);
}

TEST(PluginHost, AThreadsFirstErrorWhileNoAllocationSucceedsIsKept)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // cudaErrorInvalidValue (1): a host address is not a device allocation.
    for (int keys : {0, 40}) {
        SCOPED_TRACE(std::to_string(keys) + " keys of the host");
        EXPECT_EXIT(firstErrorOfAThreadWithoutMemory(keys), ::testing::ExitedWithCode(0), "cudaFree 1, last error 1");
    }
}
#endif

}  // namespace
