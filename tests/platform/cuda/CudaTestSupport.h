#ifndef QV_TESTS_PLATFORM_CUDA_SUPPORT_H
#define QV_TESTS_PLATFORM_CUDA_SUPPORT_H

#include <gtest/gtest.h>

#include <cuda_runtime.h>

#include <fstream>
#include <string>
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
