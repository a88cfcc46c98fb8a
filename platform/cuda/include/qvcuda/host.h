#ifndef QVCUDA_HOST_H
#define QVCUDA_HOST_H

// Test controls of the host runtime: the device table, a state without a usable
// device, fault injection, allocation counts, symbol read-back and the number of
// workers. Only the default build has them.

#include <cstddef>
#include <vector>

#include <cuda_runtime.h>

namespace qvcuda {

// The default device: first generation, compute capability 1.3, 30
// multiprocessors at 1296000 kHz, 512 threads per block, grid up to
// 65535 x 65535 x 1, 16 KiB of shared memory per block.
QVCUDA_API cudaDeviceProp firstGenerationDevice();

// The default device with another capability, size and clock (kHz).
inline cudaDeviceProp deviceLike(int major, int minor, int multiProcessors, int clockKHz)
{
    cudaDeviceProp p = firstGenerationDevice();
    p.major = major;
    p.minor = minor;
    p.multiProcessorCount = multiProcessors;
    p.clockRate = clockKHz;
    return p;
}

// Installs a table of devices (ends the current context first). An empty
// table is a machine without a CUDA device.
QVCUDA_API void installDevices(std::vector<cudaDeviceProp> const& devices);
// Back to one default device, no fault, no unusable state; ends the context.
QVCUDA_API void restoreDefaultDevices();
// The devices are listed but none can start a context: every operation that
// needs one fails with `error` (for example cudaErrorNoDevice).
QVCUDA_API void setNoUsableDevice(cudaError_t error);

// The nth call (1 = the next one) of the named operation ("cudaMalloc",
// "cudaMemcpy", "cudaThreadExit", "cudaLaunch", ...) fails with `error` and
// has no effect. "fiberStack" counts the stacks that the threads of a block
// take once it reaches __syncthreads (reserved once per worker, then reused):
// the launch in which one fails fails with `error`, as a launch whose stack
// reservation is refused fails with cudaErrorLaunchOutOfResources.
// "workerThread" counts the worker threads started: one that fails to start
// (any `error`) leaves the launch to the workers there are.
QVCUDA_API void injectFault(const char* operation, int nth, cudaError_t error);
QVCUDA_API void clearFaults();

// Device allocations alive in the current context.
QVCUDA_API size_t liveAllocations();

// Calls of cudaGetDeviceProperties so far. A real driver reads every property
// for one, some of them over the bus, so the launch checks ask for single
// attributes instead.
QVCUDA_API size_t propertyQueries();

// The quarantine: freed allocations and those of an ended context stay
// inaccessible (their use, or a second free, fails) while they are among the
// most recent kQuarantineAllocations retired ones and their mappings fit in
// kQuarantineBytes together; then they are unmapped. An allocation larger
// than kQuarantineBytes is unmapped when it is freed. All of them are unmapped
// when the system refuses a mapping of the runtime (which is then tried once
// more), and when a context ends under a cap on the address space.
constexpr size_t kQuarantineAllocations = 64;
constexpr size_t kQuarantineBytes = size_t(256) << 20;

// Workers that run blocks in parallel; 0 restores the default (one per core
// available to the process).
QVCUDA_API void setWorkerCount(int n);
QVCUDA_API int workerCount();
QVCUDA_API int availableCores();

// Reads a constant symbol of this module by its name.
inline cudaError_t readSymbolByName(const char* name, void* dst, size_t bytes, size_t offset = 0)
{
    const detail::SymbolEntry* e = detail::findSymbol(name);
    if (!e) return detail::failUnknownSymbol();
    return cudaMemcpyFromSymbol(dst, e->address, bytes, offset, cudaMemcpyDeviceToHost);
}

// Restores the default runtime state when it goes out of scope.
struct DefaultDevicesGuard {
    DefaultDevicesGuard() = default;
    DefaultDevicesGuard(DefaultDevicesGuard const&) = delete;
    DefaultDevicesGuard& operator=(DefaultDevicesGuard const&) = delete;
    ~DefaultDevicesGuard()
    {
        restoreDefaultDevices();
        setWorkerCount(0);
        (void)cudaGetLastError();
    }
};

}  // namespace qvcuda

#endif
