#ifndef QVCUDA_SRC_ADDRESSCAP_H
#define QVCUDA_SRC_ADDRESSCAP_H

// What the runtime does within the limits the system sets on the process's
// address space: a cap on its size (RLIMIT_AS), and the number of its
// mappings (vm.max_map_count). The planner of a launch asks here how many
// workers have room, how large a helper's stack is, how many of them the
// mappings of guard pages allow, and whether the workers share heap arenas.

#include <atomic>
#include <climits>
#include <cstddef>

namespace qvcuda {
namespace detail {

// The system's page and a size rounded up to whole pages.
size_t pageBytes();
size_t wholePages(size_t bytes);

// Whether the process's address space is capped (RLIMIT_AS). Under a cap the
// runtime holds no room between calls that the host application (MATLAB,
// Octave) may need for what it allocates next, and cannot have it give back:
// the workers' fiber stacks after each launch, the quarantine of freed device
// memory after a context.
bool addressSpaceCapped();

// A helper's own stack: what it runs on, what the C library needs of a
// thread, and the static thread-local blocks, which the library places at the
// top of a stack it is given (bounded by those of every module loaded at the
// first call; measured once).
size_t helperStackBytes();

// Under a cap on the address space: of `wanted` workers, the calling thread
// first, those whose needs fit in the room the process has left beyond a
// headroom for the rest of it (at least the calling thread). A worker needs
// `fiberStacks` bytes for the fiber stacks of a block, should its threads meet
// at a barrier (none are kept between launches under a cap), the thread-local
// block of the kernel's module (at the address `module`), which the C library
// allocates at a worker's first block of it (and ends the process when it
// cannot), and, beyond the `helpersStarted` helpers there are, its thread's
// stack.
unsigned workersWithRoom(unsigned wanted, size_t fiberStacks, const void* module, size_t helpersStarted);

// Under a cap on the address space, before a launch on several workers of a
// kernel in the module at the address `module`: has the workers share the
// heap arenas there are where the C library would give each an arena of its
// own. Settled at the first launch that can settle it. Called with the
// launch lock held.
void shareHeapArenasFor(const void* module);

// Whether the C library allocates the thread-local block of the module that
// contains the address `module` from the heap at each thread's first use of
// it: the module has one and is not the main program, whose block is set up
// with every thread (cautious for a library loaded with the program).
bool threadLocalsFromHeap(const void* module);

// The bytes of the thread-local block of the module that contains the address
// `module` (its PT_TLS segment with its alignment), which the C library
// allocates for each thread at its first use; 0 when it has none. With a null
// `module`, those of every loaded module together.
size_t moduleThreadLocalBytes(const void* module);

// How guard pages are made. Where the kernel installs guards in place
// (MADV_GUARD_INSTALL), a worker's stacks are one mapping whatever their
// number. Elsewhere, and for a mapping the kernel refuses it for (a range
// locked in memory by mlockall), each guard is an mprotect, which splits the
// mapping: two mappings a stack, counted against vm.max_map_count. Such
// stacks take no more than half of what the process had left of it when the
// runtime first launched, leaving the process room of its own; a worker whose
// stacks do not fit gets none.
class StackGuards {
public:
    StackGuards() noexcept;

    // Makes the pages at p, p + stride, ... (count of them) inaccessible: in
    // place as far as the kernel allows, the rest by mprotect. The mappings
    // taken from the budget go to *spent, to be given back with the mapping.
    bool install(char* p, size_t count, size_t stride, size_t* spent);

    void giveBack(size_t spent) { used_.fetch_sub(spent); }

    // Workers whose stacks for blocks of `threads` threads fit in the budget
    // together (at least one), where guards are not made in place. A worker
    // keeps the stacks of the largest block it ran, so after launches of small
    // blocks on many workers a launch of larger ones may still find the budget
    // spent: it fails for want of stacks, and the stacks are given back for
    // the next.
    unsigned workersFor(unsigned threads);

private:
    // Whether the kernel installs guards in place, tried on a mapping of its
    // own until one can be had (not under a cap that leaves no room).
    bool inPlace();

    std::atomic<int> inPlace_{-1};  // not yet known
    size_t budget_ = 0;
    std::atomic<size_t> used_{0};
};

StackGuards& stackGuards();

}  // namespace detail
}  // namespace qvcuda

#endif
