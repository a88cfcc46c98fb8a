// The host runtime: errors, the device table and context, device memory,
// constant symbols and fault injection. Kernel execution is in executor.cpp.

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <cuda_runtime.h>

#include "addresscap.h"
#include "qvcuda/host.h"
#include "state.h"

namespace qvcuda {

cudaDeviceProp firstGenerationDevice()
{
    cudaDeviceProp p{};
    std::snprintf(p.name, sizeof p.name, "%s", "Host CPU stand-in, compute capability 1.3");
    p.totalGlobalMem = size_t(4) << 30;
    p.sharedMemPerBlock = 16384;
    p.regsPerBlock = 16384;
    p.warpSize = 32;
    p.maxThreadsPerBlock = 512;
    p.maxThreadsDim[0] = 512;
    p.maxThreadsDim[1] = 512;
    p.maxThreadsDim[2] = 64;
    p.maxGridSize[0] = 65535;
    p.maxGridSize[1] = 65535;
    p.maxGridSize[2] = 1;
    p.clockRate = 1296000;
    p.totalConstMem = 65536;
    p.major = 1;
    p.minor = 3;
    p.multiProcessorCount = 30;
    return p;
}

namespace detail {
namespace {

enum class AllocState { Live, Freed, Reset };

struct Allocation {
    char* map;       // start of the mapping
    size_t mapBytes; // mapping length, guard page included
    char* user;      // the pointer handed out
    size_t size;     // bytes asked for
    AllocState state;
};

struct Symbol {
    size_t size;
};

struct Fault {
    int remaining;
    cudaError_t error;
};

struct Runtime {
    std::mutex m;
    std::vector<cudaDeviceProp> devices{firstGenerationDevice()};
    cudaError_t unusable = cudaSuccess;
    int current = 0;
    bool context = false;
    std::map<uintptr_t, Allocation> allocations;  // live and quarantined, by mapping start
    std::deque<uintptr_t> quarantine;             // retired allocations, oldest first
    size_t quarantinedBytes = 0;                  // their mappings' length
    size_t liveCount = 0;
    size_t liveBytes = 0;
    std::map<const void*, Symbol> symbols;
    std::map<std::string, Fault, std::less<>> faults;
    size_t propertyQueries = 0;  // calls of cudaGetDeviceProperties
};

// Whether any fault is injected: the workers read it before they take the
// runtime's lock for a fault of their own.
std::atomic<bool> faultsInjected{false};

// Never destroyed: units register symbols during static initialisation and
// unregister them at exit, in any order relative to this object.
Runtime& rt()
{
    static Runtime* r = new Runtime;
    return *r;
}

// The threads' last errors, under a key of the thread library rather than in
// a thread-local variable: the runtime is loaded with plug-ins at run time,
// where the C library would allocate a thread's copy at its first use and end
// the process when it cannot. A thread that cannot have its slot (its first
// use of a key beyond the first 32 while no memory is left) leaves its error
// in the process's slot, which the next reader takes.
class LastErrors {
public:
    LastErrors() noexcept { keyed_ = pthread_key_create(&key_, nullptr) == 0; }

    cudaError_t peek() const noexcept
    {
        cudaError_t const own = mine();
        return own != cudaSuccess ? own : unrecorded_.load();
    }

    cudaError_t take() noexcept
    {
        cudaError_t const own = mine();
        cudaError_t const process = unrecorded_.exchange(cudaSuccess);
        if (own == cudaSuccess) return process;
        set(cudaSuccess);
        return own;
    }

    void clear() noexcept
    {
        set(cudaSuccess);
        unrecorded_.store(cudaSuccess);
    }

    void set(cudaError_t e) noexcept
    {
        if (!keyed_ || pthread_setspecific(key_, reinterpret_cast<void*>(intptr_t(e))) != 0) unrecorded_.store(e);
    }

private:
    cudaError_t mine() const noexcept
    {
        return keyed_ ? cudaError_t(reinterpret_cast<intptr_t>(pthread_getspecific(key_))) : cudaSuccess;
    }

    pthread_key_t key_{};
    bool keyed_ = false;
    std::atomic<cudaError_t> unrecorded_{cudaSuccess};
};

LastErrors& lastErrors()
{
    static LastErrors errors;
    return errors;
}

size_t pageSize()
{
    static const size_t p = size_t(sysconf(_SC_PAGESIZE));
    return p;
}

// Says what an operation refused on standard error. Formatted on the stack:
// the refusal may be for want of memory.
__attribute__((format(printf, 2, 3))) void diagnose(const char* op, const char* format, ...)
{
    char what[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(what, sizeof what, format, args);
    va_end(args);
    std::fprintf(stderr, "qvcuda: %s: %s\n", op, what);
}

// True when the named operation is due to fail now; *e receives the error.
// Allocates nothing: it is asked at every operation, also while allocations
// fail.
bool faultDue(Runtime& r, const char* op, cudaError_t* e)
{
    if (!op || !faultsInjected.load(std::memory_order_relaxed)) return false;
    auto it = r.faults.find(op);
    if (it == r.faults.end()) return false;
    if (--it->second.remaining > 0) return false;
    *e = it->second.error;
    r.faults.erase(it);
    faultsInjected.store(!r.faults.empty());
    return true;
}

cudaError_t ensureContext(Runtime& r)
{
    if (r.unusable != cudaSuccess) return r.unusable;
    if (r.devices.empty()) return cudaErrorNoDevice;
    r.context = true;
    return cudaSuccess;
}

enum class Where { Host, Device, Overrun, Dead };

// Classifies the range [p, p + n) against the device allocations.
Where classify(Runtime& r, const void* p, size_t n, const Allocation** found = nullptr)
{
    uintptr_t a = reinterpret_cast<uintptr_t>(p);
    auto it = r.allocations.upper_bound(a);
    if (it == r.allocations.begin()) return Where::Host;
    --it;
    Allocation const& al = it->second;
    uintptr_t mapStart = reinterpret_cast<uintptr_t>(al.map);
    if (a >= mapStart + al.mapBytes) return Where::Host;
    if (found) *found = &al;
    if (al.state != AllocState::Live) return Where::Dead;
    uintptr_t user = reinterpret_cast<uintptr_t>(al.user);
    if (a < user || a + n > user + al.size) return Where::Overrun;
    return Where::Device;
}

const char* describe(Where w)
{
    switch (w) {
    case Where::Host: return "host memory";
    case Where::Device: return "device memory";
    case Where::Overrun: return "a range beyond its device allocation";
    case Where::Dead: return "device memory that was freed or belongs to an ended context";
    }
    return "?";
}

void unmap(Runtime& r, uintptr_t key)
{
    auto const it = r.allocations.find(key);
    munmap(it->second.map, it->second.mapBytes);
    r.allocations.erase(it);
}

// Unmaps every allocation in the quarantine; false when it held none.
bool drainQuarantine(Runtime& r)
{
    if (r.quarantine.empty()) return false;
    for (uintptr_t key : r.quarantine) unmap(r, key);
    r.quarantine.clear();
    r.quarantinedBytes = 0;
    return true;
}

void* tryMap(size_t bytes, int flags)
{
    void* m = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | flags, -1, 0);
    return m == MAP_FAILED ? nullptr : m;
}

// mapMemory with the runtime's lock held.
void* mapLocked(Runtime& r, size_t bytes, int flags)
{
    void* m = tryMap(bytes, flags);
    if (!m && drainQuarantine(r)) m = tryMap(bytes, flags);
    return m;
}

// A freed allocation, or one of an ended context, stays mapped but
// inaccessible while it is among the most recent retired ones, so that its use
// or a second free fails instead of reaching memory handed out again. Older
// ones, and one larger than the whole quarantine, give back their mapping.
// One that finds no room in the quarantine's list is unmapped at once.
void retire(Runtime& r, uintptr_t key, AllocState why) noexcept
{
    Allocation& al = r.allocations.at(key);
    if (al.mapBytes > kQuarantineBytes) {
        unmap(r, key);
        return;
    }
    try {
        r.quarantine.push_back(key);
    } catch (...) {
        unmap(r, key);
        return;
    }
    mprotect(al.map, al.mapBytes, PROT_NONE);
    madvise(al.map, al.mapBytes, MADV_DONTNEED);
    al.state = why;
    r.quarantinedBytes += al.mapBytes;
    while (r.quarantine.size() > kQuarantineAllocations || r.quarantinedBytes > kQuarantineBytes) {
        uintptr_t const oldest = r.quarantine.front();
        r.quarantine.pop_front();
        r.quarantinedBytes -= r.allocations.at(oldest).mapBytes;
        unmap(r, oldest);
    }
}

// Ends the context: frees every allocation, clears every constant symbol.
// Under a cap on the address space, the quarantine is emptied too: what it
// holds after a context, when the host application (MATLAB, Octave) takes
// over, would be taken from the host's own allocations, which cannot have it
// given back.
void endContext(Runtime& r) noexcept
{
    // Retiring one may unmap others (the oldest of the quarantine): the next
    // is looked up again after each.
    for (auto it = r.allocations.begin(); it != r.allocations.end();) {
        uintptr_t const key = it->first;
        if (it->second.state != AllocState::Live) {
            ++it;
            continue;
        }
        retire(r, key, AllocState::Reset);
        it = r.allocations.upper_bound(key);
    }
    if (addressSpaceCapped()) drainQuarantine(r);
    r.liveCount = 0;
    r.liveBytes = 0;
    for (auto const& kv : r.symbols) std::memset(const_cast<void*>(kv.first), 0, kv.second.size);
    r.context = false;
}

// Runs the body of the operation `name` with the runtime's lock held, unless
// an injected fault of it is due (none is for a null name). An allocation that
// fails on the way is the operation's error, left as the last error as every
// failure is: no exception leaves the runtime for the code that called it
// (only a cancellation of the thread, as the operation ends).
template <class Body>
cudaError_t operation(const char* name, Body&& body)
{
    NoCancel const hold;
    try {
        Runtime& r = rt();
        std::lock_guard<std::mutex> lock(r.m);
        cudaError_t injected;
        if (faultDue(r, name, &injected)) return record(injected);
        return body(r);
    } catch (std::bad_alloc const&) {
        return record(cudaErrorMemoryAllocation);
    } catch (...) {
        return record(cudaErrorUnknown);
    }
}

#define QVCUDA_NEED_CONTEXT()                               \
    {                                                       \
        cudaError_t ctx_ = ensureContext(r);                \
        if (ctx_ != cudaSuccess) return record(ctx_);       \
    }

// Copies between a registered constant symbol and `other`, host memory or
// (device-to-device kind) device memory.
cudaError_t copySymbol(const char* name, const void* symbol, void* other, size_t count, size_t offset,
                       cudaMemcpyKind kind, bool toSymbol)
{
    return operation(name, [&](Runtime& r) -> cudaError_t {
        QVCUDA_NEED_CONTEXT();
        auto it = r.symbols.find(symbol);
        if (it == r.symbols.end()) return record(cudaErrorInvalidSymbol);
        if (offset > it->second.size || count > it->second.size - offset) return record(cudaErrorInvalidValue);
        cudaMemcpyKind const hostKind = toSymbol ? cudaMemcpyHostToDevice : cudaMemcpyDeviceToHost;
        if (kind != hostKind && kind != cudaMemcpyDeviceToDevice) return record(cudaErrorInvalidMemcpyDirection);
        Where const w = classify(r, other, count);
        if (w != (kind == cudaMemcpyDeviceToDevice ? Where::Device : Where::Host))
            return record(cudaErrorInvalidValue);
        char* const at = static_cast<char*>(const_cast<void*>(symbol)) + offset;
        if (toSymbol)
            std::memcpy(at, other, count);
        else
            std::memcpy(other, at, count);
        return cudaSuccess;
    });
}

}  // namespace

cudaError_t record(cudaError_t e) noexcept
{
    if (e != cudaSuccess) lastErrors().set(e);
    return e;
}

void registerSymbol(const char* name, const void* address, size_t size)
{
    // Called as a module is loaded, where an exception would end the
    // process: a symbol that finds no memory stays unknown, and the copies to
    // it are refused as those to any unknown symbol.
    NoCancel const hold;
    try {
        Runtime& r = rt();
        std::lock_guard<std::mutex> lock(r.m);
        r.symbols[address] = Symbol{size};
    } catch (...) {
        diagnose("__constant__", "%s: no memory to register it", name);
    }
}

void unregisterSymbol(const void* address)
{
    Runtime& r = rt();
    std::lock_guard<std::mutex> lock(r.m);
    r.symbols.erase(address);
}

void* mapMemory(size_t bytes, int flags)
{
    if (void* m = tryMap(bytes, flags)) return m;
    Runtime& r = rt();
    std::lock_guard<std::mutex> lock(r.m);
    return mapLocked(r, bytes, flags);
}

cudaError_t executorFault(const char* operation)
{
    if (!faultsInjected.load(std::memory_order_relaxed)) return cudaSuccess;
    Runtime& r = rt();
    std::lock_guard<std::mutex> lock(r.m);
    cudaError_t e = cudaSuccess;
    faultDue(r, operation, &e);
    return e;
}

cudaError_t beginLaunch(dim3 grid, dim3 block, const char* name, const void* module, bool* wholeBlocks)
{
    return operation("cudaLaunch", [&](Runtime& r) -> cudaError_t {
        QVCUDA_NEED_CONTEXT();
        cudaDeviceProp const& p = r.devices[size_t(r.current)];
        unsigned long long threads = (unsigned long long)block.x * block.y * block.z;
        bool ok = grid.x > 0 && grid.y > 0 && grid.z > 0 && threads > 0 &&
                  block.x <= unsigned(p.maxThreadsDim[0]) && block.y <= unsigned(p.maxThreadsDim[1]) &&
                  block.z <= unsigned(p.maxThreadsDim[2]) && threads <= unsigned(p.maxThreadsPerBlock) &&
                  grid.x <= unsigned(p.maxGridSize[0]) && grid.y <= unsigned(p.maxGridSize[1]) &&
                  grid.z <= unsigned(p.maxGridSize[2]);
        if (!ok) return record(cudaErrorInvalidConfiguration);
        // A GPU refuses a launch whose shared memory exceeds the block's share.
        bool known = false;
        size_t const shared = staticSharedBytes(module, name, &known);
        *wholeBlocks = shared > 0 || !known;
        if (shared > p.sharedMemPerBlock) {
            diagnose("cudaLaunch", "%s uses %zu bytes of static shared memory per block, the device has %zu", name,
                     shared, p.sharedMemPerBlock);
            return record(cudaErrorInvalidValue);
        }
        return cudaSuccess;
    });
}

cudaError_t kernelPointer(const char* name, unsigned position, const void* pointer)
{
    if (!pointer) return cudaSuccess;
    return operation(nullptr, [&](Runtime& r) -> cudaError_t {
        Where const w = classify(r, pointer, 0);
        if (w == Where::Dead) {
            // A freed buffer's addresses may be handed out again at any time
            // (the launch's own stacks among them): a write through it would
            // land there instead of faulting.
            diagnose("cudaLaunch", "%s: argument %u is %s", name, position, describe(w));
            return record(cudaErrorIllegalAddress);
        }
        if (w != Where::Host) return cudaSuccess;
        // A constant symbol's device address.
        auto it = r.symbols.upper_bound(pointer);
        if (it != r.symbols.begin()) {
            --it;
            auto const start = static_cast<const char*>(it->first);
            if (static_cast<const char*>(pointer) <= start + it->second.size) return cudaSuccess;
        }
        diagnose("cudaLaunch", "%s: argument %u is a host pointer, not a device pointer", name, position);
        return record(cudaErrorIllegalAddress);
    });
}

}  // namespace detail

using namespace detail;

void installDevices(std::vector<cudaDeviceProp> const& devices)
{
    Runtime& r = rt();
    std::lock_guard<std::mutex> lock(r.m);
    endContext(r);
    r.devices = devices;
    r.unusable = cudaSuccess;
    r.current = 0;
}

void restoreDefaultDevices()
{
    installDevices({firstGenerationDevice()});
    clearFaults();
}

void setNoUsableDevice(cudaError_t error)
{
    Runtime& r = rt();
    std::lock_guard<std::mutex> lock(r.m);
    endContext(r);
    r.unusable = error;
}

void injectFault(const char* operation, int nth, cudaError_t error)
{
    Runtime& r = rt();
    std::lock_guard<std::mutex> lock(r.m);
    r.faults[operation] = Fault{nth < 1 ? 1 : nth, error};
    faultsInjected.store(true);
}

void clearFaults()
{
    Runtime& r = rt();
    std::lock_guard<std::mutex> lock(r.m);
    r.faults.clear();
    faultsInjected.store(false);
}

size_t liveAllocations()
{
    Runtime& r = rt();
    std::lock_guard<std::mutex> lock(r.m);
    return r.liveCount;
}

size_t propertyQueries()
{
    Runtime& r = rt();
    std::lock_guard<std::mutex> lock(r.m);
    return r.propertyQueries;
}

}  // namespace qvcuda

using namespace qvcuda;
using namespace qvcuda::detail;

extern "C" {

cudaError_t cudaGetDeviceCount(int* count)
{
    return operation("cudaGetDeviceCount", [&](Runtime& r) -> cudaError_t {
        if (!count) return record(cudaErrorInvalidValue);
        *count = int(r.devices.size());
        if (r.devices.empty()) return record(cudaErrorNoDevice);
        return cudaSuccess;
    });
}

cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device)
{
    return operation("cudaGetDeviceProperties", [&](Runtime& r) -> cudaError_t {
        ++r.propertyQueries;
        if (!prop) return record(cudaErrorInvalidValue);
        if (r.devices.empty()) return record(cudaErrorNoDevice);
        if (device < 0 || size_t(device) >= r.devices.size()) return record(cudaErrorInvalidDevice);
        *prop = r.devices[size_t(device)];
        return cudaSuccess;
    });
}

cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attr, int device)
{
    return operation("cudaDeviceGetAttribute", [&](Runtime& r) -> cudaError_t {
        if (!value) return record(cudaErrorInvalidValue);
        if (r.devices.empty()) return record(cudaErrorNoDevice);
        if (device < 0 || size_t(device) >= r.devices.size()) return record(cudaErrorInvalidDevice);
        cudaDeviceProp const& p = r.devices[size_t(device)];
        switch (attr) {
        case cudaDevAttrMaxThreadsPerBlock: *value = p.maxThreadsPerBlock; break;
        case cudaDevAttrMaxBlockDimX: *value = p.maxThreadsDim[0]; break;
        case cudaDevAttrMaxBlockDimY: *value = p.maxThreadsDim[1]; break;
        case cudaDevAttrMaxBlockDimZ: *value = p.maxThreadsDim[2]; break;
        case cudaDevAttrMaxGridDimX: *value = p.maxGridSize[0]; break;
        case cudaDevAttrMaxGridDimY: *value = p.maxGridSize[1]; break;
        case cudaDevAttrMaxGridDimZ: *value = p.maxGridSize[2]; break;
        case cudaDevAttrClockRate: *value = p.clockRate; break;
        case cudaDevAttrMultiProcessorCount: *value = p.multiProcessorCount; break;
        case cudaDevAttrComputeCapabilityMajor: *value = p.major; break;
        case cudaDevAttrComputeCapabilityMinor: *value = p.minor; break;
        default: return record(cudaErrorInvalidValue);
        }
        return cudaSuccess;
    });
}

cudaError_t cudaSetDevice(int device)
{
    return operation("cudaSetDevice", [&](Runtime& r) -> cudaError_t {
        if (r.devices.empty()) return record(cudaErrorNoDevice);
        if (device < 0 || size_t(device) >= r.devices.size()) return record(cudaErrorInvalidDevice);
        r.current = device;
        return cudaSuccess;
    });
}

cudaError_t cudaGetDevice(int* device)
{
    return operation("cudaGetDevice", [&](Runtime& r) -> cudaError_t {
        if (!device) return record(cudaErrorInvalidValue);
        *device = r.current;
        return cudaSuccess;
    });
}

cudaError_t cudaGetLastError(void)
{
    return lastErrors().take();
}

cudaError_t cudaPeekAtLastError(void) { return lastErrors().peek(); }

const char* cudaGetErrorString(cudaError_t error)
{
    switch (error) {
    case cudaSuccess: return "no error";
    case cudaErrorInvalidValue: return "invalid argument";
    case cudaErrorMemoryAllocation: return "out of memory";
    case cudaErrorInitializationError: return "initialization error";
    case cudaErrorCudartUnloading: return "driver shutting down";
    case cudaErrorInvalidConfiguration: return "invalid configuration argument";
    case cudaErrorInvalidSymbol: return "invalid device symbol";
    case cudaErrorInvalidDevicePointer: return "invalid device pointer";
    case cudaErrorInvalidMemcpyDirection: return "invalid copy direction for memcpy";
    case cudaErrorInsufficientDriver:
        return "CUDA driver version is insufficient for CUDA runtime version";
    case cudaErrorInvalidDeviceFunction: return "invalid device function";
    case cudaErrorNoDevice: return "no CUDA-capable device is detected";
    case cudaErrorInvalidDevice: return "invalid device ordinal";
    case cudaErrorIllegalAddress: return "an illegal memory access was encountered";
    case cudaErrorLaunchOutOfResources: return "too many resources requested for launch";
    case cudaErrorLaunchFailure: return "unspecified launch failure";
    case cudaErrorNotSupported: return "operation not supported";
    case cudaErrorUnknown: return "unknown error";
    }
    return "unrecognized error code";
}

const char* cudaGetErrorName(cudaError_t error)
{
    switch (error) {
    case cudaSuccess: return "cudaSuccess";
    case cudaErrorInvalidValue: return "cudaErrorInvalidValue";
    case cudaErrorMemoryAllocation: return "cudaErrorMemoryAllocation";
    case cudaErrorInitializationError: return "cudaErrorInitializationError";
    case cudaErrorCudartUnloading: return "cudaErrorCudartUnloading";
    case cudaErrorInvalidConfiguration: return "cudaErrorInvalidConfiguration";
    case cudaErrorInvalidSymbol: return "cudaErrorInvalidSymbol";
    case cudaErrorInvalidDevicePointer: return "cudaErrorInvalidDevicePointer";
    case cudaErrorInvalidMemcpyDirection: return "cudaErrorInvalidMemcpyDirection";
    case cudaErrorInsufficientDriver: return "cudaErrorInsufficientDriver";
    case cudaErrorInvalidDeviceFunction: return "cudaErrorInvalidDeviceFunction";
    case cudaErrorNoDevice: return "cudaErrorNoDevice";
    case cudaErrorInvalidDevice: return "cudaErrorInvalidDevice";
    case cudaErrorIllegalAddress: return "cudaErrorIllegalAddress";
    case cudaErrorLaunchOutOfResources: return "cudaErrorLaunchOutOfResources";
    case cudaErrorLaunchFailure: return "cudaErrorLaunchFailure";
    case cudaErrorNotSupported: return "cudaErrorNotSupported";
    case cudaErrorUnknown: return "cudaErrorUnknown";
    }
    return "unrecognized error code";
}

cudaError_t cudaMalloc(void** devPtr, size_t size)
{
    return operation("cudaMalloc", [&](Runtime& r) -> cudaError_t {
        if (!devPtr) return record(cudaErrorInvalidValue);
        QVCUDA_NEED_CONTEXT();
        cudaDeviceProp const& p = r.devices[size_t(r.current)];
        if (size > p.totalGlobalMem || r.liveBytes + size > p.totalGlobalMem)
            return record(cudaErrorMemoryAllocation);
        // Each allocation is its own mapping, its end against an inaccessible page;
        // its address is handed out again only once it has left the quarantine.
        size_t const page = pageSize();
        size_t const rounded = size == 0 ? 256 : (size + 255) / 256 * 256;
        size_t const dataBytes = (rounded + page - 1) / page * page;
        size_t const mapBytes = dataBytes + page;
        void* m = mapLocked(r, mapBytes, MAP_NORESERVE);
        if (!m) return record(cudaErrorMemoryAllocation);
        char* base = static_cast<char*>(m);
        mprotect(base + dataBytes, page, PROT_NONE);
        Allocation al{base, mapBytes, base + dataBytes - rounded, size, AllocState::Live};
        try {
            r.allocations.emplace(reinterpret_cast<uintptr_t>(base), al);
        } catch (...) {
            munmap(m, mapBytes);
            return record(cudaErrorMemoryAllocation);
        }
        ++r.liveCount;
        r.liveBytes += size;
        *devPtr = al.user;
        return cudaSuccess;
    });
}

cudaError_t cudaFree(void* devPtr)
{
    return operation("cudaFree", [&](Runtime& r) -> cudaError_t {
        if (!devPtr) return cudaSuccess;
        const Allocation* found = nullptr;
        Where w = classify(r, devPtr, 0, &found);
        if (w != Where::Device || found->user != devPtr) {
            diagnose("cudaFree", "%s", w == Where::Device ? "pointer inside an allocation, not its start" : describe(w));
            return record(cudaErrorInvalidValue);
        }
        r.liveBytes -= found->size;
        --r.liveCount;
        retire(r, reinterpret_cast<uintptr_t>(found->map), AllocState::Freed);
        return cudaSuccess;
    });
}

cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, cudaMemcpyKind kind)
{
    return operation("cudaMemcpy", [&](Runtime& r) -> cudaError_t {
        if (unsigned(kind) > unsigned(cudaMemcpyDefault)) return record(cudaErrorInvalidMemcpyDirection);
        QVCUDA_NEED_CONTEXT();
        if (count == 0) return cudaSuccess;
        Where const wd = classify(r, dst, count);
        Where const ws = classify(r, src, count);
        auto usable = [](Where w) { return w == Where::Host || w == Where::Device; };
        bool ok;
        switch (kind) {
        case cudaMemcpyHostToHost: ok = wd == Where::Host && ws == Where::Host; break;
        case cudaMemcpyHostToDevice: ok = wd == Where::Device && ws == Where::Host; break;
        case cudaMemcpyDeviceToHost: ok = wd == Where::Host && ws == Where::Device; break;
        case cudaMemcpyDeviceToDevice: ok = wd == Where::Device && ws == Where::Device; break;
        default: ok = usable(wd) && usable(ws); break;
        }
        if (!ok) {
            diagnose("cudaMemcpy", "destination is %s, source is %s", describe(wd), describe(ws));
            return record(cudaErrorInvalidValue);
        }
        std::memmove(dst, src, count);
        return cudaSuccess;
    });
}

cudaError_t cudaMemset(void* devPtr, int value, size_t count)
{
    return operation("cudaMemset", [&](Runtime& r) -> cudaError_t {
        QVCUDA_NEED_CONTEXT();
        if (count == 0) return cudaSuccess;
        Where w = classify(r, devPtr, count);
        if (w != Where::Device) {
            diagnose("cudaMemset", "%s", describe(w));
            return record(cudaErrorInvalidValue);
        }
        std::memset(devPtr, value, count);
        return cudaSuccess;
    });
}

cudaError_t cudaMemcpyToSymbol(const void* symbol, const void* src, size_t count, size_t offset,
                               cudaMemcpyKind kind)
{
    return copySymbol("cudaMemcpyToSymbol", symbol, const_cast<void*>(src), count, offset, kind, true);
}

cudaError_t cudaMemcpyFromSymbol(void* dst, const void* symbol, size_t count, size_t offset,
                                 cudaMemcpyKind kind)
{
    return copySymbol("cudaMemcpyFromSymbol", symbol, dst, count, offset, kind, false);
}

// Launches are synchronous, so waiting only has to report a missing device.
static cudaError_t synchronize(const char* name)
{
    return operation(name, [&](Runtime& r) -> cudaError_t {
        QVCUDA_NEED_CONTEXT();
        return cudaSuccess;
    });
}

cudaError_t cudaDeviceSynchronize(void) { return synchronize("cudaDeviceSynchronize"); }
cudaError_t cudaThreadSynchronize(void) { return synchronize("cudaThreadSynchronize"); }

cudaError_t cudaStreamSynchronize(cudaStream_t) { return synchronize("cudaStreamSynchronize"); }

static cudaError_t reset(const char* name)
{
    return operation(name, [&](Runtime& r) -> cudaError_t {
        endContext(r);
        lastErrors().clear();
        return cudaSuccess;
    });
}

cudaError_t cudaDeviceReset(void) { return reset("cudaDeviceReset"); }
cudaError_t cudaThreadExit(void) { return reset("cudaThreadExit"); }

cudaError_t cudaRuntimeGetVersion(int* version)
{
    if (!version) return record(cudaErrorInvalidValue);
    *version = 2030;
    return cudaSuccess;
}

cudaError_t cudaDriverGetVersion(int* version)
{
    if (!version) return record(cudaErrorInvalidValue);
    *version = 2030;
    return cudaSuccess;
}

}  // extern "C"
