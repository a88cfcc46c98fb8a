#ifndef QV_TESTS_PLATFORM_CUDA_SUPPORT_H
#define QV_TESTS_PLATFORM_CUDA_SUPPORT_H

#include <gtest/gtest.h>

#include <cuda_runtime.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "qvcuda/host.h"

// Every test starts and ends with the default device, no fault, no pending
// error and a fresh context.
class CudaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qvcuda::restoreDefaultDevices();
        qvcuda::setWorkerCount(0);
        (void)cudaGetLastError();
    }
    void TearDown() override
    {
        qvcuda::restoreDefaultDevices();
        qvcuda::setWorkerCount(0);
        (void)cudaGetLastError();
    }
};

// The process's address space as the kernel reports it.
struct AddressSpace {
    size_t mappings = 0;  // lines of /proc/self/maps
    size_t pages = 0;     // virtual size (first field of /proc/self/statm)
};

inline AddressSpace addressSpace()
{
    AddressSpace a;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) ++a.mappings;
    std::ifstream("/proc/self/statm") >> a.pages;
    return a;
}

// The checks of a child process under an address-space cap: a failed one
// ends it with its reason on stderr, their end with "done".
inline void require(bool ok, const char* what)
{
    if (ok) return;
    std::fprintf(stderr, "failed: %s\n", what);
    std::_Exit(1);
}

[[noreturn]] inline void allRequirementsMet()
{
    std::fprintf(stderr, "done\n");
    std::_Exit(0);
}

constexpr size_t kMiB = size_t(1) << 20;

inline size_t virtualSize() { return addressSpace().pages * size_t(sysconf(_SC_PAGESIZE)); }

// Caps the process's address space at its present size plus `room`.
inline void capAddressSpace(size_t room)
{
    rlimit cap;
    require(getrlimit(RLIMIT_AS, &cap) == 0, "getrlimit");
    cap.rlim_cur = virtualSize() + room;
    require(setrlimit(RLIMIT_AS, &cap) == 0, "setrlimit");
}

// The heap arenas of the C library, as malloc_info lists them.
inline int heapArenas()
{
    char* text = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    require(f != nullptr, "open_memstream");
    require(malloc_info(0, f) == 0, "malloc_info");
    std::fclose(f);
    int arenas = 0;
    for (const char* p = text; (p = std::strstr(p, "<heap nr=")) != nullptr; ++p) ++arenas;
    std::free(text);
    return arenas;
}

// While it lives, the environment that the process's children start with
// sets the C library's arena limit only by `variable`=`value` (none for a null
// variable): the limits of the environment the tests run in are set aside,
// and put back at its end.
class ArenaLimitEnvironment {
public:
    ArenaLimitEnvironment(const char* variable, const char* value)
    {
        for (const char* name : kNames) {
            const char* was = std::getenv(name);
            saved_.emplace_back(name, was ? was : "", was != nullptr);
            unsetenv(name);
        }
        if (variable) setenv(variable, value, 1);
    }
    ~ArenaLimitEnvironment()
    {
        for (auto const& s : saved_) {
            if (std::get<2>(s))
                setenv(std::get<0>(s).c_str(), std::get<1>(s).c_str(), 1);
            else
                unsetenv(std::get<0>(s).c_str());
        }
    }
    ArenaLimitEnvironment(ArenaLimitEnvironment const&) = delete;
    ArenaLimitEnvironment& operator=(ArenaLimitEnvironment const&) = delete;

private:
    static constexpr const char* kNames[] = {"MALLOC_ARENA_MAX", "GLIBC_TUNABLES"};
    std::vector<std::tuple<std::string, std::string, bool>> saved_;
};

// Frees allocations of 100, 100 and 50 MiB: the quarantine holds them all.
inline void fillQuarantine()
{
    for (size_t size : {100 * kMiB, 100 * kMiB, 50 * kMiB}) {
        char* p = nullptr;
        require(cudaMalloc(&p, size) == cudaSuccess, "an allocation before the cap is reached");
        require(cudaFree(p) == cudaSuccess, "a free");
    }
}

// Each thread writes its entry of a shared row, then reads its neighbour's:
// right only when every thread of a block sees the same row.
inline __global__ void readNeighbourInRow(int* out)
{
    __shared__ int row[512];
    unsigned const t = threadIdx.x;
    row[t] = int(blockIdx.x * blockDim.x + t);
    __syncthreads();
    out[blockIdx.x * blockDim.x + t] = row[(t + 1) % blockDim.x];
}

// A device buffer that copies host data in and out.
template <class T>
struct DeviceBuffer {
    T* ptr = nullptr;
    size_t n = 0;
    explicit DeviceBuffer(std::vector<T> const& host) : n(host.size())
    {
        EXPECT_EQ(cudaSuccess, cudaMalloc(&ptr, n * sizeof(T)));
        EXPECT_EQ(cudaSuccess, cudaMemcpy(ptr, host.data(), n * sizeof(T), cudaMemcpyHostToDevice));
    }
    ~DeviceBuffer() { cudaFree(ptr); }
    DeviceBuffer(DeviceBuffer const&) = delete;
    DeviceBuffer& operator=(DeviceBuffer const&) = delete;
    std::vector<T> read() const
    {
        std::vector<T> host(n);
        EXPECT_EQ(cudaSuccess, cudaMemcpy(host.data(), ptr, n * sizeof(T), cudaMemcpyDeviceToHost));
        return host;
    }
};

#endif
