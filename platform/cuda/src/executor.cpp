// Kernel execution on the host: a pool of workers (one per available core)
// takes blocks of a grid; a block runs on one worker, its threads as a plain
// loop until one of them reaches __syncthreads, then as fibers. A grid of too
// few blocks to keep every worker busy has its blocks split into runs of
// threads on several workers (kernels without shared memory only); the runs of
// one block meet at each barrier across workers.

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include <cuda_runtime.h>

#include "addresscap.h"
#include "qvcuda/host.h"
#include "state.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#define QVCUDA_ASAN 1
#else
#define QVCUDA_ASAN 0
#endif

#if !defined(__x86_64__)
#include <ucontext.h>
#endif

namespace qvcuda {
namespace detail {
namespace {

// ---- context switch ---------------------------------------------------------

struct Context {
#if defined(__x86_64__)
    void* sp = nullptr;
#else
    ucontext_t uc;
#endif
    const void* stackBottom = nullptr;  // lowest address of the stack (for ASan)
    size_t stackSize = 0;
    void* fakeStack = nullptr;
};

#if defined(__x86_64__)
// qvcuda_switch(void** save, void* next): saves the callee-saved registers and
// the floating-point control words on the current stack, stores the stack
// pointer in *save and resumes the context whose stack pointer is next.
extern "C" void qvcuda_switch(void** save, void* next);
extern "C" void qvcuda_fiber_start();
asm(R"(
    .text
    .p2align 4
    .globl qvcuda_switch
    .hidden qvcuda_switch
    .type qvcuda_switch,@function
qvcuda_switch:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $8, %rsp
    stmxcsr (%rsp)
    fnstcw 4(%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    ldmxcsr (%rsp)
    fldcw 4(%rsp)
    addq $8, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .size qvcuda_switch,.-qvcuda_switch

    .p2align 4
    .globl qvcuda_fiber_start
    .hidden qvcuda_fiber_start
    .type qvcuda_fiber_start,@function
qvcuda_fiber_start:
    movq %r12, %rdi
    callq *%r13
    ud2
    .size qvcuda_fiber_start,.-qvcuda_fiber_start
)");

void prepare(Context& c, char* top, void (*entry)(void*), void* arg)
{
    uintptr_t t = reinterpret_cast<uintptr_t>(top) & ~uintptr_t(15);
    uint64_t* sp = reinterpret_cast<uint64_t*>(t - 80);
    uint32_t mxcsr;
    uint16_t fpucw;
    asm volatile("stmxcsr %0" : "=m"(mxcsr));
    asm volatile("fnstcw %0" : "=m"(fpucw));
    sp[0] = uint64_t(mxcsr) | (uint64_t(fpucw) << 32);
    sp[1] = 0;                                          // r15
    sp[2] = 0;                                          // r14
    sp[3] = reinterpret_cast<uint64_t>(entry);          // r13
    sp[4] = reinterpret_cast<uint64_t>(arg);            // r12
    sp[5] = 0;                                          // rbx
    sp[6] = 0;                                          // rbp
    sp[7] = reinterpret_cast<uint64_t>(&qvcuda_fiber_start);
    c.sp = sp;
}

void rawSwitch(Context& from, Context& to) { qvcuda_switch(&from.sp, to.sp); }
#else
void prepare(Context& c, char* top, void (*entry)(void*), void* arg)
{
    getcontext(&c.uc);
    c.uc.uc_stack.ss_sp = const_cast<void*>(c.stackBottom);
    c.uc.uc_stack.ss_size = size_t(top - static_cast<const char*>(c.stackBottom));
    c.uc.uc_link = nullptr;
    makecontext(&c.uc, reinterpret_cast<void (*)()>(entry), 1, arg);
}
void rawSwitch(Context& from, Context& to) { swapcontext(&from.uc, &to.uc); }
#endif

// Switches from one context to another; a finished fiber passes dying so that
// ASan drops its fake stack.
void switchContext(Context& from, Context& to, bool dying)
{
#if QVCUDA_ASAN
    __sanitizer_start_switch_fiber(dying ? nullptr : &from.fakeStack, to.stackBottom, to.stackSize);
#else
    (void)dying;
#endif
    rawSwitch(from, to);
#if QVCUDA_ASAN
    __sanitizer_finish_switch_fiber(from.fakeStack, nullptr, nullptr);
#endif
}

// ---- barriers across workers ------------------------------------------------

inline void relax()
{
#if defined(__x86_64__)
    __builtin_ia32_pause();
#endif
}

// Thrown into the thread on a worker's own stack when its block was abandoned
// at a barrier: another part of the grid failed, and the runs it waits for may
// never come.
struct Abandoned {};

// A thread of a block found no stack for its fiber: the launch fails with
// `error`, as a GPU launch fails that lacks the resources for its blocks.
struct StackUnavailable {
    cudaError_t error;
};

// The barrier of a block whose threads are split into runs on several workers.
// A run arrives once all its live threads have reached the barrier and leaves
// the barrier for good when all its threads have ended.
struct BlockSync {
    std::mutex m;
    unsigned members = 0;  // runs not yet ended
    unsigned arrived = 0;
    std::atomic<unsigned> round{0};
    std::atomic<bool> const* stop = nullptr;

    // False when the grid was stopped while the run waited.
    bool arrive()
    {
        unsigned r;
        {
            std::lock_guard<std::mutex> l(m);
            r = round.load(std::memory_order_relaxed);
            if (++arrived == members) {
                arrived = 0;
                round.store(r + 1, std::memory_order_release);
                return true;
            }
        }
        // The runs of a block are taken together, so the wait is short: spin,
        // then give the core away between looks.
        for (unsigned spins = 0; round.load(std::memory_order_acquire) == r; ++spins) {
            if (stop->load(std::memory_order_relaxed)) return false;
            if (spins < 4096)
                relax();
            else
                sched_yield();
        }
        return true;
    }

    void leave()
    {
        std::lock_guard<std::mutex> l(m);
        --members;
        if (members > 0 && arrived == members) {
            arrived = 0;
            round.store(round.load(std::memory_order_relaxed) + 1, std::memory_order_release);
        }
    }
};

// ---- the memory of a worker -------------------------------------------------

// The stack of a fiber, above its guard page. Kernels and the runtime's
// switches need little: the deepest use over the test suite is 8 KiB (12 KiB
// under AddressSanitizer, whose frames carry red zones), at most a quarter of
// this. A worker thread's own stack runs the threads of a block before they
// reach a barrier, the first of them after, and the runtime's own frames.
#if QVCUDA_ASAN
constexpr size_t kStackBytes = 64 * 1024;
#else
constexpr size_t kStackBytes = 32 * 1024;
#endif

// A fiber's stack and its slot in the worker's mapping: the guard page, then
// the stack, in whole pages whatever the page size.
size_t stackBytes() { return wholePages(kStackBytes); }
size_t slotBytes() { return pageBytes() + stackBytes(); }

// ---- block scheduling -------------------------------------------------------

enum ThreadState : unsigned char { NotStarted, Running, Parked, Exited };

// A worker's state. Made by the thread that starts the worker and kept for the
// process's life; what a block needs beyond it is mapped, so a worker thread
// allocates nothing of its own from the C heap.
struct Worker {
    BlockRun* run = nullptr;
    Context main;  // the worker's own stack
    // The mapping that holds, for the threads of a promoted run from `first`
    // on, their contexts and states, then the fibers' stacks (one slot a
    // thread but the first, which runs on the worker's own stack). It serves
    // runs of up to `capacity` threads and is kept from block to block.
    char* map = nullptr;
    size_t mapBytes = 0;
    size_t guardMappings = 0;  // taken from the guards' budget
    unsigned capacity = 0;
    Context* ctx = nullptr;
    ThreadState* states = nullptr;
    char* stacks = nullptr;
    unsigned first = 0;  // the thread that runs on the worker's own stack
    unsigned end = 0;    // one past the last thread of the promoted run
    unsigned running = 0;
    // How the block failed, the first failure only.
    std::exception_ptr thrown;  // by the kernel
    cudaError_t noStack = cudaSuccess;
    bool abandoned = false;

    bool failed() const { return thrown || noStack != cudaSuccess || abandoned; }
    void clearFailure()
    {
        thrown = nullptr;
        noStack = cudaSuccess;
        abandoned = false;
    }
    // Raises the failure in the thread on the worker's own stack, which unwinds
    // the kernel's frames to the block's caller.
    [[noreturn]] void raiseFailure()
    {
        std::exception_ptr const e = thrown;
        cudaError_t const s = noStack;
        clearFailure();
        if (e) std::rethrow_exception(e);
        if (s != cudaSuccess) throw StackUnavailable{s};
        throw Abandoned{};
    }

    ThreadState& state(unsigned t) { return states[t - first]; }
    Context& contextOf(unsigned t) { return t == first ? main : ctx[t - first]; }

    // The next thread after t that has not exited, or end.
    unsigned nextLive(unsigned t) const
    {
        for (unsigned u = t + 1; u < end; ++u)
            if (states[u - first] != Exited) return u;
        return end;
    }

    static size_t headerBytes(unsigned threads)
    {
        return wholePages(size_t(threads) * (sizeof(Context) + sizeof(ThreadState)));
    }
    static size_t mappingBytes(unsigned threads) { return headerBytes(threads) + size_t(threads - 1) * slotBytes(); }

    // Whether the worker holds a mapping for runs of `threads` threads,
    // replacing its mapping now when it does not. No fiber may be live.
    bool hold(unsigned threads) noexcept { return capacity >= threads || reserve(threads); }

    bool reserve(unsigned threads) noexcept
    {
        release();
        size_t const bytes = mappingBytes(threads);
        char* const m = static_cast<char*>(mapMemory(bytes, MAP_NORESERVE | MAP_STACK));
        if (!m) return false;
        size_t const header = headerBytes(threads);
        if (!stackGuards().install(m + header, threads - 1, slotBytes(), &guardMappings)) {
            munmap(m, bytes);
            return false;
        }
        map = m;
        mapBytes = bytes;
        capacity = threads;
        ctx = reinterpret_cast<Context*>(m);
        for (unsigned i = 0; i < threads; ++i) new (&ctx[i]) Context();
        states = reinterpret_cast<ThreadState*>(m + size_t(threads) * sizeof(Context));
        stacks = m + header;
        return true;
    }

    void release() noexcept
    {
        if (!map) return;
#if QVCUDA_ASAN
        // The frames of fibers that were left at a barrier keep their red
        // zones; the addresses may be mapped again for anything.
        __asan_unpoison_memory_region(map, mapBytes);
#endif
        munmap(map, mapBytes);
        stackGuards().giveBack(guardMappings);
        map = stacks = nullptr;
        ctx = nullptr;
        states = nullptr;
        mapBytes = guardMappings = 0;
        capacity = 0;
    }

    // The slot of thread t's stack, null with *error set when none can be
    // had.
    char* stackFor(unsigned t, cudaError_t* error) noexcept
    {
        *error = executorFault("fiberStack");
        if (*error != cudaSuccess) return nullptr;
        return stacks + size_t(t - first - 1) * slotBytes();
    }
};

// The worker of the calling thread (only during a launch).
Worker& worker();

void fiberEntry(void* arg);

// From thread t back to the worker's own stack (at once when t runs on it).
void toOwnStack(Worker& w, unsigned t, bool dying)
{
    if (t == w.first) return;
    w.running = w.first;
    switchContext(w.ctx[t - w.first], w.main, dying);
}

// Leaves thread `from` for thread `to`, starting `to` when it has not run yet.
// When no stack can be had for `to`, the failure is recorded and the worker
// goes back to its own stack, where the block ends with it; a fiber `from` is
// not resumed.
void transfer(Worker& w, unsigned from, unsigned to, bool dying)
{
    if (w.state(to) == NotStarted) {
        cudaError_t error;
        char* const slot = w.stackFor(to, &error);
        if (!slot) {
            if (!w.failed()) w.noStack = error;
            toOwnStack(w, from, true);
            return;
        }
        Context& c = w.contextOf(to);
        c.stackBottom = slot + pageBytes();
        c.stackSize = stackBytes();
        // Offsets the start of each stack a little, so that the hot frames of
        // the threads do not all fall on the same cache sets.
        char* top = slot + slotBytes() - 64 * (to % 64);
#if QVCUDA_ASAN
        // A reused stack still carries the poisoned red zones of the frames of
        // the fiber that ran on it before.
        __asan_unpoison_memory_region(c.stackBottom, c.stackSize);
#endif
        prepare(c, top, &fiberEntry, &w);
    }
    w.state(to) = Running;
    w.running = to;
    switchContext(w.contextOf(from), w.contextOf(to), dying);
}

unsigned lowestLive(Worker const& w) { return w.states[0] != Exited ? w.first : w.nextLive(w.first); }

// Every live thread of the worker's run has reached the barrier: waits for the
// block's runs on other workers, if any. False, with the failure recorded, when
// the grid was abandoned meanwhile.
bool meetOtherRuns(Worker& w)
{
    if (!w.run->across || static_cast<BlockSync*>(w.run->across)->arrive()) return true;
    if (!w.failed()) w.abandoned = true;
    return false;
}

// The thread t has ended (or the block was abandoned): run the next live
// thread, starting a new barrier round when the scan passes the last one; with
// no thread left, go back to the worker's own stack. Returns only on that stack.
void leave(Worker& w, unsigned t, bool dying)
{
    unsigned const n = w.end;
    unsigned next = w.nextLive(t);
    if (next == n) {
        next = lowestLive(w);
        if (next != n && !w.failed()) meetOtherRuns(w);
    }
    if (w.failed()) next = n;
    if (next == n || next == t) {
        toOwnStack(w, t, dying);
        return;
    }
    transfer(w, t, next, dying);
}

void fiberEntry(void* arg)
{
    Worker& w = *static_cast<Worker*>(arg);
#if QVCUDA_ASAN
    __sanitizer_finish_switch_fiber(nullptr, nullptr, nullptr);
#endif
    unsigned const t = w.running;
    try {
        w.run->runThread(w.run->job, t);
    } catch (...) {
        if (!w.failed()) w.thrown = std::current_exception();
    }
    w.state(t) = Exited;
    leave(w, t, true);
    std::abort();  // a finished fiber is never resumed
}

}  // namespace

void enterBlock(BlockRun* run)
{
    Worker& w = worker();
    w.run = run;
    w.clearFailure();
}

void barrier()
{
    Worker& w = worker();
    BlockRun* run = w.run;
    if (!run->promoted) {
        // The threads before the current one have run to completion; the
        // current one goes on as a fiber on the worker's own stack. The
        // mapping for the run's threads is had now, while no fiber is live.
        if (!w.hold(run->end - run->cur)) throw StackUnavailable{cudaErrorLaunchOutOfResources};
        run->promoted = true;
        w.first = run->cur;
        w.end = run->end;
        w.running = run->cur;
        std::fill(w.states, w.states + (w.end - w.first), NotStarted);
        w.state(w.first) = Running;
    }
    unsigned const t = w.running;
    unsigned const n = w.end;
    w.state(t) = Parked;
    unsigned next = w.nextLive(t);
    if (next == n) {
        // Every live thread has arrived: release, once the block's other runs
        // have arrived too.
        next = lowestLive(w);
        if (!meetOtherRuns(w)) {
            w.state(t) = Exited;
            leave(w, t, t != w.first);  // returns only on the worker's own stack
        }
    }
    if (next != t && !w.failed()) transfer(w, t, next, false);
    // Resumed: this thread goes on past the barrier.
    if (w.failed() && t == w.first) w.raiseFailure();
    w.state(t) = Running;
    w.running = t;
}

void finishPromotedBlock(BlockRun* run)
{
    Worker& w = worker();
    (void)run;
    w.state(w.first) = Exited;
    leave(w, w.first, false);
    if (w.failed()) w.raiseFailure();
}

namespace {

// ---- the pool -------------------------------------------------------------

int coresAvailable()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    unsigned h = std::thread::hardware_concurrency();
    return h ? int(h) : 1;
}

// The work of a grid in units taken in order: whole blocks, or, when there
// are too few blocks to keep every worker busy, each block split into runs of
// threads. A block's runs are consecutive units and there are never more of
// them than workers taking part, so all runs of a block are on workers
// together and its barriers complete.
struct Grid {
    BlockFn fn;
    void* job;
    dim3 grid;
    unsigned threads = 1;  // per block
    unsigned runs = 1;     // per block
    // Whole blocks of a kernel with shared memory, which meet at barriers: a
    // helper reserves its fiber stacks before it takes a block, and one that
    // cannot leaves the blocks to the workers that could.
    bool stacksFirst = false;
    uint64_t total = 0;    // units
    std::unique_ptr<BlockSync[]> syncs;
    std::atomic<uint64_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex failureLock;
    // How the launch failed, the first failure only: the runtime's own as an
    // error, a kernel's exception as itself.
    cudaError_t error = cudaSuccess;
    std::exception_ptr failure;

    bool failed() const { return error != cudaSuccess || failure; }

    void fail(cudaError_t e, std::exception_ptr thrown)
    {
        std::lock_guard<std::mutex> l(failureLock);
        if (!failed()) {
            error = e;
            failure = thrown;
        }
        stop.store(true);
    }

    void plan(dim3 block, bool wholeBlocks, unsigned workers)
    {
        uint64_t const blocks = uint64_t(grid.x) * grid.y * grid.z;
        threads = block.x * block.y * block.z;
        runs = 1;
        uint64_t const enough = 16 * uint64_t(workers);
        if (!wholeBlocks && blocks < enough) {
            uint64_t const want = (enough + blocks - 1) / blocks;
            runs = unsigned(std::min<uint64_t>({want, workers, threads}));
        }
        // Without room for the barriers of split blocks, blocks run whole.
        if (runs > 1) {
            syncs.reset(new (std::nothrow) BlockSync[blocks]);
            if (!syncs) runs = 1;
        }
        total = blocks * runs;
        stacksFirst = wholeBlocks && runs == 1 && threads > 1;
        if (runs > 1) {
            for (uint64_t b = 0; b < blocks; ++b) {
                syncs[b].members = runs;
                syncs[b].stop = &stop;
            }
        }
    }

    // Takes units until none is left. A worker that may leave (mayLeave)
    // takes none when it has no room for the fiber stacks of the grid's
    // blocks, and returns false.
    bool work(bool mayLeave)
    {
        if (mayLeave && stacksFirst && !worker().hold(threads)) return false;
        for (;;) {
            if (stop.load(std::memory_order_relaxed)) return true;
            uint64_t const i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= total) return true;
            uint64_t const b = i / runs;
            unsigned const r = unsigned(i % runs);
            unsigned const x = unsigned(b % grid.x);
            unsigned const y = unsigned((b / grid.x) % grid.y);
            unsigned const z = unsigned(b / (uint64_t(grid.x) * grid.y));
            unsigned const begin = unsigned(uint64_t(threads) * r / runs);
            unsigned const end = unsigned(uint64_t(threads) * (r + 1) / runs);
            BlockSync* const across = runs > 1 ? &syncs[b] : nullptr;
            try {
                fn(job, x, y, z, begin, end, across);
                if (across) across->leave();
            } catch (Abandoned const&) {
                // Another unit failed first and stopped the grid.
            } catch (StackUnavailable const& s) {
                fail(s.error, nullptr);
            } catch (std::bad_alloc const&) {
                fail(cudaErrorMemoryAllocation, nullptr);
            } catch (...) {
                fail(cudaSuccess, std::current_exception());
            }
        }
    }
};

class Pool;

// A worker thread: its worker and its stack, made by the thread that starts it.
struct Helper {
    Worker worker;
    Pool* pool = nullptr;
    unsigned id = 0;
};

// The helpers' workers by their threads. A helper keeps nothing of its own
// under a key of the thread library: past the process's first 32 keys the
// library allocates a thread's values from the heap, on the thread, whose
// first allocation gives it a heap arena of its own (64 MiB of address space).
// Open addressing in a mapping of its own, at most half full, so that a
// thread is found in a probe or two; grown by the launching thread while no
// launch runs, and read by the workers during launches only.
class WorkerTable {
public:
    // The worker of `thread`; null for a thread that is no helper.
    Worker* find(pthread_t thread) const noexcept
    {
        if (!slots_) return nullptr;
        for (size_t i = home(thread);; i = (i + 1) & (capacity_ - 1)) {
            Slot const& s = slots_[i];
            if (!s.worker || pthread_equal(s.thread, thread)) return s.worker;
        }
    }

    // Room for `count` helpers, growing the table as needed; the helpers it
    // has room for, fewer when no memory can be mapped for it.
    size_t reserve(size_t count) noexcept
    {
        if (2 * count <= capacity_) return count;
        size_t capacity = 64;
        while (capacity < 2 * count) capacity *= 2;
        auto* const slots = static_cast<Slot*>(mapMemory(capacity * sizeof(Slot), 0));
        if (!slots) return capacity_ / 2;
        Slot* const old = slots_;
        size_t const oldCapacity = capacity_;
        slots_ = slots;
        capacity_ = capacity;
        for (size_t i = 0; i < oldCapacity; ++i)
            if (old[i].worker) insert(old[i].thread, old[i].worker);
        if (old) munmap(old, oldCapacity * sizeof(Slot));
        return count;
    }

    // Adds a helper's worker; its room is reserved.
    void insert(pthread_t thread, Worker* worker) noexcept
    {
        size_t i = home(thread);
        while (slots_[i].worker) i = (i + 1) & (capacity_ - 1);
        slots_[i].thread = thread;
        slots_[i].worker = worker;
    }

private:
    struct Slot {
        pthread_t thread;
        Worker* worker;  // null: empty
    };

    // The first slot to look in: the thread's identity, mixed so that those of
    // threads whose stacks lie at a like offset of like sizes spread.
    size_t home(pthread_t thread) const noexcept
    {
        uint64_t bits = 0;
        std::memcpy(&bits, &thread, std::min(sizeof thread, sizeof bits));
        return size_t((bits * 0x9e3779b97f4a7c15u) >> 32) & (capacity_ - 1);
    }

    Slot* slots_ = nullptr;  // mapped: no heap
    size_t capacity_ = 0;    // a power of two
};

void* helperMain(void* helper);

class Pool {
public:
    // Workers taking part in a launch; at most 65,536, the helpers a launch
    // signal counts.
    int size()
    {
        int const n = requested_.load();
        return std::min(n > 0 ? n : coresAvailable(), 0x10000);
    }
    void setSize(int n) { requested_.store(n > 0 ? n : 0); }

    // The worker of the calling thread: a helper's own, else the one of the
    // thread that launches (one at a time).
    Worker& current()
    {
        Worker* const w = workers_.find(pthread_self());
        return w ? *w : caller_;
    }

    void run(Grid& g, dim3 block, bool wholeBlocks)
    {
        std::lock_guard<std::mutex> serial(launchLock_);
        callerStack();
        unsigned const threads = block.x * block.y * block.z;
        bool const capped = addressSpaceCapped();
        unsigned workers = std::min(unsigned(size()), stackGuards().workersFor(threads));
        const void* const module = reinterpret_cast<const void*>(g.fn);
        if (capped)
            workers = workersWithRoom(workers, threads > 1 ? Worker::mappingBytes(threads) : 0, module, helpers_.size());
        unsigned participants = plan(g, block, wholeBlocks, workers);
        if (participants > 1 && capped) shareHeapArenasFor(module);
        if (participants > 1) {
            // Fewer helpers than planned (no thread could be started): the
            // grid is planned again for those there are, so that the runs of
            // a split block never outnumber the workers that meet at its
            // barriers.
            unsigned const helpers = startThreads(participants - 1);
            if (helpers < participants - 1) participants = plan(g, block, wholeBlocks, helpers + 1);
        }
        if (participants <= 1) {
            g.work(false);
        } else {
            runShared(g, participants);
            // Every worker left the blocks for want of room: the calling
            // thread runs them, and the launch fails if it finds none either.
            if (g.next.load() < g.total && !g.stop.load()) g.work(false);
        }
        // A failed launch (a fiber without a stack among them) gives back the
        // stacks the workers hold, so that the session's next calls have the
        // room; the next launch that needs them reserves them again. Under a
        // cap on the address space every launch does: the room the stacks
        // hold between launches is room the host application (MATLAB,
        // Octave) may need for what it allocates next, which it cannot have
        // them give back.
        if (g.failed() || capped) releaseStacks();
    }

private:
    void releaseStacks()
    {
        caller_.release();
        for (Helper* h : helpers_) h->worker.release();
    }

    // Plans the grid for `workers` workers; the number of them that take part.
    static unsigned plan(Grid& g, dim3 block, bool wholeBlocks, unsigned workers)
    {
        g.plan(block, wholeBlocks, workers);
        return unsigned(std::min<uint64_t>(g.total, workers));
    }

    // The bounds of the launching thread's stack, which AddressSanitizer is
    // told of when a fiber switches back to it.
    void callerStack()
    {
#if QVCUDA_ASAN
        pthread_t const self = pthread_self();
        if (callerKnown_ && pthread_equal(self, callerThread_)) return;
        pthread_attr_t attr;
        callerKnown_ = false;
        caller_.main.stackBottom = nullptr;
        caller_.main.stackSize = 0;
        if (pthread_getattr_np(self, &attr) != 0) return;
        void* addr = nullptr;
        size_t size = 0;
        pthread_attr_getstack(&attr, &addr, &size);
        pthread_attr_destroy(&attr);
        caller_.main.stackBottom = addr;
        caller_.main.stackSize = size;
        callerThread_ = self;
        callerKnown_ = true;
#endif
    }

    // Runs the grid on the calling thread and participants - 1 helpers.
    void runShared(Grid& g, unsigned participants)
    {
        current_ = &g;
        uint64_t const launch = (signal_.load() >> 16) + 1;
        finished_.store(0);
        gate_.store((launch & kJoined) << 32 | kOpen);
        {
            std::lock_guard<std::mutex> l(m_);
            signal_.store(launch << 16 | (participants - 1));
        }
        wake_.notify_all();
        if (!g.work(true)) {
            // Without room of its own the calling thread leaves the blocks to
            // the helpers: the gate stays open until each has come in.
            while ((gate_.load() & kJoined) < participants - 1 && g.next.load() < g.total) std::this_thread::yield();
        }
        // Every unit is taken: close the gate, so that helpers still waking up
        // stay out, and wait for those that came in; spin briefly, then sleep.
        uint64_t const joined = gate_.fetch_and(~kOpen) & kJoined;
        auto const start = std::chrono::steady_clock::now();
        while (finished_.load() != joined) {
            if (std::chrono::steady_clock::now() - start > std::chrono::microseconds(200)) {
                std::unique_lock<std::mutex> l(m_);
                done_.wait(l, [&] { return finished_.load() == joined; });
                break;
            }
        }
    }

    // Starts helpers up to `helpers`; the number there are, fewer when a
    // thread cannot be started (an address-space cap, a thread limit).
    unsigned startThreads(unsigned helpers)
    {
        helpers = unsigned(std::min<size_t>(helpers, workers_.reserve(helpers)));
        try {
            helpers_.reserve(helpers);
        } catch (...) {
            return std::min(unsigned(helpers_.size()), helpers);
        }
        while (helpers_.size() < helpers && executorFault("workerThread") == cudaSuccess &&
               startHelper(unsigned(helpers_.size())))
            ;
        return std::min(unsigned(helpers_.size()), helpers);
    }

    // Starts helper `id` on a stack of its own; false when it cannot be had.
    // The stack is made larger when the C library's thread-local blocks,
    // which it places at the top of the stack, leave too little of it.
    // Its room in helpers_ and in the table of workers is reserved.
    bool startHelper(unsigned id) noexcept
    {
        std::unique_ptr<Helper> h(new (std::nothrow) Helper);
        if (!h) return false;
        h->pool = this;
        h->id = id;
        for (size_t stack = helperStackBytes();; stack *= 4) {
            int const error = startThread(*h, stack);
            if (error == 0) {
                helpers_.push_back(h.release());
                return true;
            }
            if (error != EINVAL || stack >= (size_t(8) << 20)) return false;
        }
    }

    // Starts the thread of `h` on a stack of `stack` bytes above a guard page:
    // 0 once it runs, found by its thread as a helper, else an error number,
    // its stack given back. Its asynchronous signals stay blocked, so that the
    // application's handlers run on the application's threads, not on a
    // worker's small stacks.
    int startThread(Helper& h, size_t stack) noexcept
    {
        size_t const mapBytes = pageBytes() + stack;
        char* const m = static_cast<char*>(mapMemory(mapBytes, MAP_STACK));
        if (!m) return ENOMEM;
        size_t spent = 0;
        int error = EAGAIN;
        pthread_t thread;
        if (stackGuards().install(m, 1, 0, &spent)) {
            h.worker.main.stackBottom = m + pageBytes();
            h.worker.main.stackSize = stack;
            pthread_attr_t attr;
            if (pthread_attr_init(&attr) == 0) {
                if (pthread_attr_setstack(&attr, m + pageBytes(), stack) == 0) {
                    sigset_t blocked, old;
                    sigfillset(&blocked);
                    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) sigdelset(&blocked, fault);
                    pthread_sigmask(SIG_SETMASK, &blocked, &old);
                    error = pthread_create(&thread, &attr, &helperMain, &h);
                    pthread_sigmask(SIG_SETMASK, &old, nullptr);
                }
                pthread_attr_destroy(&attr);
            }
        }
        if (error == 0) {
            // Found by its thread from the launch that it first takes part in
            // on; the table has its room.
            pthread_detach(thread);
            workers_.insert(thread, &h.worker);
            return 0;
        }
        munmap(m, mapBytes);
        stackGuards().giveBack(spent);
        return error;
    }

    friend void* helperMain(void* helper);

    void helperLoop(Helper& h)
    {
        uint64_t seen = 0;
        for (;;) {
            auto const start = std::chrono::steady_clock::now();
            uint64_t w = signal_.load(std::memory_order_acquire);
            while (w == seen && std::chrono::steady_clock::now() - start < std::chrono::microseconds(100)) {
                relax();
                w = signal_.load(std::memory_order_acquire);
            }
            if (w == seen) {
                std::unique_lock<std::mutex> l(m_);
                wake_.wait(l, [&] { return signal_.load() != seen; });
                w = signal_.load(std::memory_order_acquire);
            }
            seen = w;
            if (h.id >= (w & 0xffff) || !join(w >> 16)) continue;
            current_->work(true);
            uint64_t const done = finished_.fetch_add(1) + 1;
            uint64_t const gate = gate_.load();
            if (!(gate & kOpen) && done == (gate & kJoined)) {
                std::lock_guard<std::mutex> l(m_);
                done_.notify_all();
            }
        }
    }

    // Enters launch `launch` unless its gate has closed (all its work taken).
    bool join(uint64_t launch)
    {
        uint64_t g = gate_.load();
        do {
            if (!(g & kOpen) || (g >> 32) != (launch & kJoined)) return false;
        } while (!gate_.compare_exchange_weak(g, g + 1));
        return true;
    }

    std::atomic<int> requested_{0};
    std::mutex launchLock_;
    std::mutex m_;
    std::condition_variable wake_, done_;
    std::atomic<uint64_t> signal_{0};  // launch counter << 16 | helpers taking part
    // The launch counter (low 32 bits) << 32 | kOpen while the launch has work
    // left | the helpers that joined it.
    static constexpr uint64_t kOpen = uint64_t(1) << 31, kJoined = 0x7fffffffu;
    std::atomic<uint64_t> gate_{0};
    std::atomic<uint64_t> finished_{0};  // helpers that joined and are done
    Grid* current_ = nullptr;
    WorkerTable workers_;  // the helpers' workers by thread
    Worker caller_;
    pthread_t callerThread_{};
    bool callerKnown_ = false;
    std::vector<Helper*> helpers_;  // never destroyed: the threads run until the process ends
};

void* helperMain(void* helper)
{
    Helper& h = *static_cast<Helper*>(helper);
    h.pool->helperLoop(h);
    return nullptr;
}

// Never destroyed: its detached helpers wait on it until the process ends. In
// storage of its own, so that no launch fails for want of memory to make it.
Pool* thePool = nullptr;

Pool& pool()
{
    alignas(Pool) static unsigned char storage[sizeof(Pool)];
    static Pool* p = thePool = new (storage) Pool;
    return *p;
}

Worker& worker() { return thePool->current(); }

}  // namespace

void runGrid(dim3 grid, dim3 block, bool wholeBlocks, BlockFn fn, void* job)
{
    std::exception_ptr failure;
    {
        NoCancel const hold;
        Grid g;
        g.fn = fn;
        g.job = job;
        g.grid = grid;
        cudaError_t error = cudaSuccess;
        try {
            pool().run(g, block, wholeBlocks);
            error = g.error;
            failure = g.failure;
        } catch (std::bad_alloc const&) {
            error = cudaErrorMemoryAllocation;
        } catch (...) {
            error = cudaErrorLaunchFailure;
        }
        record(error);
    }
    // A kernel's own exception reaches the code that launched it, once the
    // launch has ended and the thread's cancellation is no longer held off.
    if (failure) std::rethrow_exception(failure);
}

}  // namespace detail

void setWorkerCount(int n) { detail::pool().setSize(n); }
int workerCount() { return detail::pool().size(); }
int availableCores() { return detail::coresAvailable(); }

}  // namespace qvcuda
