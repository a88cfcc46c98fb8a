#ifndef QVCUDA_KERNEL_H
#define QVCUDA_KERNEL_H

// The kernel language on the host: qualifiers, built-in indices, device math,
// __syncthreads and the launcher behind QV_LAUNCH.
//
// Built-in indices are thread-local variables of the module that contains the
// kernel (hidden, so every executable and every plug-in has its own). They are
// set by the launcher template, which is instantiated next to the kernel, so a
// kernel always reads the copy its own launcher wrote.

#include <cmath>
#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "qvcuda/types.h"
#include "qvcuda/api.h"

#define __global__
#define __device__
#define __host__
#define __constant__
#define __forceinline__ inline __attribute__((always_inline))
// One instance per worker. The threads of a block that uses shared memory all
// run on one worker, which runs one block at a time. Only blocks of kernels
// without shared memory are split over workers; a kernel's shared memory is
// read from the module's symbol table under the kernel's own name, so
// __shared__ variables belong in the kernel's body (a __device__ routine takes
// a pointer to them).
#define __shared__ thread_local

#define QVCUDA_LOCAL __attribute__((visibility("hidden")))

QVCUDA_LOCAL inline thread_local uint3 threadIdx;
QVCUDA_LOCAL inline thread_local uint3 blockIdx;
QVCUDA_LOCAL inline thread_local dim3 blockDim;
QVCUDA_LOCAL inline thread_local dim3 gridDim;
constexpr int warpSize = 32;

namespace qvcuda {
namespace detail {

// What the runtime needs to know about the run of threads (a whole block or a
// part of one) a worker is running.
struct BlockRun {
    void (*runThread)(void* job, unsigned thread);  // runs one thread of the block
    void* job;
    unsigned end;   // one past the last thread of the run
    unsigned cur;   // the thread running on the worker's own stack
    bool promoted;  // threads have become fibers (a barrier was reached)
    void* across;   // the barrier shared with the block's other runs, or null
};

// Runs threads [begin, end) of block (bx, by, bz); `across` is the barrier its
// runs on other workers share (null when the run is the whole block).
using BlockFn = void (*)(void* job, unsigned bx, unsigned by, unsigned bz, unsigned begin, unsigned end,
                         void* across);

QVCUDA_API void enterBlock(BlockRun* run);
QVCUDA_API void barrier();
QVCUDA_API void finishPromotedBlock(BlockRun* run);
// Checks a launch before anything runs: the configuration against the device,
// then the static shared memory of the kernel in the module that contains the
// address `module`. *wholeBlocks tells whether each block must run on one
// worker (the kernel uses shared memory, or the module's symbols are unknown).
QVCUDA_API cudaError_t beginLaunch(dim3 grid, dim3 block, const char* name, const void* module, bool* wholeBlocks);
// Checks a pointer passed as a kernel argument (position from 1): null, device
// memory or a constant symbol; a host pointer or a freed device buffer is
// refused as the illegal address a GPU faults on when the kernel dereferences
// it.
QVCUDA_API cudaError_t kernelPointer(const char* name, unsigned position, const void* pointer);
QVCUDA_API void runGrid(dim3 grid, dim3 block, bool wholeBlocks, BlockFn fn, void* job);

template <class Body, class... Args>
struct Job {
    Body body;
    dim3 grid, block;
    std::tuple<Args...> args;

    static void runThread(void* p, unsigned t)
    {
        Job* j = static_cast<Job*>(p);
        unsigned const bx = j->block.x, by = j->block.y;
        threadIdx = uint3{t % bx, (t / bx) % by, t / (bx * by)};
        std::apply(j->body, j->args);
    }

    static void runBlock(void* p, unsigned x, unsigned y, unsigned z, unsigned begin, unsigned end, void* across)
    {
        Job* j = static_cast<Job*>(p);
        blockIdx = uint3{x, y, z};
        blockDim = j->block;
        gridDim = j->grid;
        BlockRun run{&Job::runThread, p, end, begin, false, across};
        enterBlock(&run);
        // Plain loop over the threads until one of them reaches a barrier.
        unsigned const bx = j->block.x, by = j->block.y;
        uint3 idx{begin % bx, (begin / bx) % by, begin / (bx * by)};
        for (; run.cur < end; ++run.cur) {
            threadIdx = idx;
            std::apply(j->body, j->args);
            if (run.promoted) {
                finishPromotedBlock(&run);
                return;
            }
            if (++idx.x == bx) {
                idx.x = 0;
                if (++idx.y == by) idx.y = 0, ++idx.z;
            }
        }
    }
};

template <class T>
cudaError_t checkArgument(const char* name, unsigned position, T const& value)
{
    if constexpr (std::is_pointer_v<T> && std::is_object_v<std::remove_pointer_t<T>>)
        return kernelPointer(name, position, static_cast<const void*>(value));
    (void)name, (void)position, (void)value;
    return cudaSuccess;
}

template <class... Args, size_t... I>
bool argumentsUsable([[maybe_unused]] const char* name, [[maybe_unused]] std::tuple<Args...> const& args,
                     std::index_sequence<I...>)
{
    return ((checkArgument(name, unsigned(I + 1), std::get<I>(args)) == cudaSuccess) && ...);
}

template <class Body>
struct Launcher {
    Body body;
    dim3 grid, block;
    const char* name;

    // Copies the arguments, as a launch does, and runs the grid to completion.
    template <class... Args>
    void operator()(Args&&... args) const
    {
        using J = Job<Body, std::decay_t<Args>...>;
        bool wholeBlocks = true;
        if (beginLaunch(grid, block, name, reinterpret_cast<const void*>(&J::runBlock), &wholeBlocks) !=
            cudaSuccess)
            return;
        J job{body, grid, block, {std::forward<Args>(args)...}};
        if (!argumentsUsable(name, job.args, std::index_sequence_for<Args...>{})) return;
        runGrid(grid, block, wholeBlocks, &J::runBlock, &job);
    }
};

template <class Body>
Launcher<Body> makeLauncher(dim3 grid, dim3 block, const char* name, Body body)
{
    return Launcher<Body>{body, grid, block, name};
}

}  // namespace detail
}  // namespace qvcuda

// The body of a kernel launch: overload resolution picks the kernel from the
// argument types, as the launch syntax does.
#define QVCUDA_LAUNCH_IMPL(kernel, grid, block)                                         \
    ::qvcuda::detail::makeLauncher(dim3(grid), dim3(block), #kernel,                    \
                                   [](auto const&... qvcuda_args) { kernel(qvcuda_args...); })

// Waits until every thread of the block has reached it. The index of the calling
// thread is kept on its own stack across the switch to the other threads.
inline void __syncthreads()
{
    uint3 const self = threadIdx;
    ::qvcuda::detail::barrier();
    threadIdx = self;
}

// ---- device math that libm does not provide -------------------------------
// glibc declares the double-underscore forms but does not export them.
extern "C" {
inline float __sinf(float x) noexcept { return ::sinf(x); }
inline float __cosf(float x) noexcept { return ::cosf(x); }
inline float __expf(float x) noexcept { return ::expf(x); }
inline float __logf(float x) noexcept { return ::logf(x); }
inline float __powf(float x, float y) noexcept { return ::powf(x, y); }
inline void __sincosf(float x, float* s, float* c) noexcept { ::sincosf(x, s, c); }
}
inline float __tanf(float x) { return ::tanf(x); }
inline float __fsqrt_rn(float x) { return ::sqrtf(x); }
inline double __dsqrt_rn(double x) { return ::sqrt(x); }
inline float __frcp_rn(float x) { return 1.0f / x; }
inline double __drcp_rn(double x) { return 1.0 / x; }
inline float __fdividef(float x, float y) { return x / y; }
inline float __fdiv_rn(float x, float y) { return x / y; }
inline float __fmul_rn(float x, float y) { return x * y; }
inline float __fadd_rn(float x, float y) { return x + y; }
inline float rsqrtf(float x) { return 1.0f / ::sqrtf(x); }
inline double rsqrt(double x) { return 1.0 / ::sqrt(x); }
inline float rcbrtf(float x) { return 1.0f / ::cbrtf(x); }
inline float __saturatef(float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }
inline int __mul24(int a, int b) { return a * b; }
inline unsigned __umul24(unsigned a, unsigned b) { return a * b; }

inline int min(int a, int b) { return a < b ? a : b; }
inline int max(int a, int b) { return a > b ? a : b; }
inline unsigned min(unsigned a, unsigned b) { return a < b ? a : b; }
inline unsigned max(unsigned a, unsigned b) { return a > b ? a : b; }
inline float min(float a, float b) { return ::fminf(a, b); }
inline float max(float a, float b) { return ::fmaxf(a, b); }
inline double min(double a, double b) { return ::fmin(a, b); }
inline double max(double a, double b) { return ::fmax(a, b); }

#endif
