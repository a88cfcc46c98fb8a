#ifndef QVCUDA_SRC_STATE_H
#define QVCUDA_SRC_STATE_H

// Internal interface between the parts of the host runtime.

#include <pthread.h>

#include <cstddef>
#include <cstdint>

struct dl_phdr_info;

#include <cuda_runtime.h>

namespace qvcuda {
namespace detail {

// Records a failing result as the calling thread's last error and returns it.
cudaError_t record(cudaError_t e) noexcept;

// Holds off the cancellation of the calling thread (pthread_cancel by the
// host) while the runtime works, so that no operation or launch is left half
// done: its lock held, its workers running on the thread's stack. A
// cancellation that comes meanwhile is acted on at the thread's next
// cancellation point after it, or, for a thread that takes cancellations at
// any instant (PTHREAD_CANCEL_ASYNCHRONOUS), as the hold ends: its unwinding
// leaves the destructor and the runtime call.
class NoCancel {
public:
    NoCancel() noexcept { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_); }
    ~NoCancel() noexcept(false) { pthread_setcancelstate(old_, nullptr); }
    NoCancel(NoCancel const&) = delete;
    NoCancel& operator=(NoCancel const&) = delete;

private:
    int old_ = PTHREAD_CANCEL_ENABLE;
};

// The static shared memory per block of the kernel named `kernel` (the text
// of its launch, which lives in the module) in the module that contains the
// address `module`; 0 with *known false when the module has no symbol table,
// it could not be read for want of memory, or the launch names template
// arguments that no instantiation has by their text. Called with the
// runtime's lock held.
size_t staticSharedBytes(const void* module, const char* kernel, bool* known) noexcept;

// Whether the loaded module of `info` has `address` in one of its segments.
bool holds(dl_phdr_info const* info, uintptr_t address);

// Maps `bytes` of private anonymous memory, readable and writable, with the
// mmap `flags` added. When the system refuses, the device allocations held in
// the quarantine are unmapped and the mapping tried once more; null when it
// still fails.
void* mapMemory(size_t bytes, int flags);

// The error of an injected fault of the executor's operation `operation`
// ("fiberStack", "workerThread") when it is due now, otherwise cudaSuccess.
// Cheap while no fault is injected.
cudaError_t executorFault(const char* operation);

}  // namespace detail
}  // namespace qvcuda

#endif
