#ifndef QVCUDA_SRC_STATE_H
#define QVCUDA_SRC_STATE_H

// Internal interface between the parts of the host runtime.

#include <cstddef>

#include <cuda_runtime.h>

namespace qvcuda {
namespace detail {

// Records a failing result as the calling thread's last error and returns it.
cudaError_t record(cudaError_t e);

// The static shared memory per block of the kernel named `kernel` (the text
// of its launch, which lives in the module) in the module that contains the
// address `module`; 0 with *known false when the module has no symbol table or
// it could not be read for want of memory. Called with the runtime's lock
// held.
size_t staticSharedBytes(const void* module, const char* kernel, bool* known) noexcept;

// The bytes of the thread-local block of the module that contains the address
// `module` (its PT_TLS segment with its alignment), which the C library
// allocates for each thread at its first use; 0 when it has none. With a null
// `module`, those of every loaded module together.
size_t moduleThreadLocalBytes(const void* module);

// Maps `bytes` of private anonymous memory, readable and writable, with the
// mmap `flags` added. When the system refuses, the device allocations held in
// the quarantine are unmapped and the mapping tried once more; null when it
// still fails.
void* mapMemory(size_t bytes, int flags);

// Whether the process's address space is capped (RLIMIT_AS).
bool addressSpaceCapped();

// The error of an injected fault of the executor's operation `operation`
// ("fiberStack", "workerThread") when it is due now, otherwise cudaSuccess.
// Cheap while no fault is injected.
cudaError_t executorFault(const char* operation);

}  // namespace detail
}  // namespace qvcuda

#endif
