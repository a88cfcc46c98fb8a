// Kernel execution on the host: a pool of workers (one per available core)
// takes blocks of a grid; a block runs on one worker, its threads as a plain
// loop until one of them reaches __syncthreads, then as fibers. A grid of too
// few blocks to keep every worker busy has its blocks split into runs of
// threads on several workers (kernels without shared memory only); the runs of
// one block meet at each barrier across workers.

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <cuda_runtime.h>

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

// Makes pages of a mapping fault on access without splitting the mapping
// (Linux 6.13); older system headers lack the name.
#ifndef MADV_GUARD_INSTALL
#define MADV_GUARD_INSTALL 102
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

// Thrown into a run waiting at a barrier when another part of the grid failed:
// the runs it waits for may never come.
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

    void arrive()
    {
        unsigned r;
        {
            std::lock_guard<std::mutex> l(m);
            r = round.load(std::memory_order_relaxed);
            if (++arrived == members) {
                arrived = 0;
                round.store(r + 1, std::memory_order_release);
                return;
            }
        }
        // The runs of a block are taken together, so the wait is short: spin,
        // then give the core away between looks.
        for (unsigned spins = 0; round.load(std::memory_order_acquire) == r; ++spins) {
            if (stop->load(std::memory_order_relaxed)) throw Abandoned{};
            if (spins < 4096)
                relax();
            else
                sched_yield();
        }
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

// ---- block scheduling -------------------------------------------------------

enum ThreadState : unsigned char { NotStarted, Running, Parked, Exited };

// The stack of a fiber, above its guard page. Kernels and the runtime's
// switches need little: the deepest use over the test suite is 8 KiB (12 KiB
// under AddressSanitizer, whose frames carry red zones), at most a quarter of
// this.
#if QVCUDA_ASAN
constexpr size_t kStackBytes = 64 * 1024;
#else
constexpr size_t kStackBytes = 32 * 1024;
#endif

size_t pageBytes()
{
    static const size_t p = size_t(sysconf(_SC_PAGESIZE));
    return p;
}

// A fiber's slot in its worker's stack mapping: the guard page, then the stack.
size_t slotBytes() { return pageBytes() + kStackBytes; }

// How the guard pages below the stacks are made. Where the kernel installs
// guards in place (MADV_GUARD_INSTALL), a worker's stacks are one mapping
// whatever their number. Elsewhere each guard is an mprotect, which splits the
// mapping: two mappings a stack, counted against vm.max_map_count, so the
// workers that take part in a launch are limited to those whose stacks fit in
// what the process had left of it when the runtime first launched, halved to
// leave the process room of its own.
struct StackGuards {
    bool inPlace = false;
    size_t mappingBudget = 0;  // mappings the stacks may take, when not in place

    StackGuards()
    {
        size_t const page = pageBytes();
        void* m = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
        if (m != MAP_FAILED) {
            inPlace = madvise(m, page, MADV_GUARD_INSTALL) == 0;
            munmap(m, 2 * page);
        }
        if (inPlace) return;
        size_t limit = 65530;  // the kernel's default
        std::ifstream("/proc/sys/vm/max_map_count") >> limit;
        size_t used = 0;
        std::ifstream maps("/proc/self/maps");
        for (std::string line; std::getline(maps, line);) ++used;
        mappingBudget = limit > used ? (limit - used) / 2 : 0;
    }

    // Makes the page at p inaccessible.
    bool install(char* p) const
    {
        if (inPlace) return madvise(p, pageBytes(), MADV_GUARD_INSTALL) == 0;
        return mprotect(p, pageBytes(), PROT_NONE) == 0;
    }

    // Workers whose stacks for blocks of `threads` threads fit in the budget
    // together (at least one). A worker keeps the stacks of the largest block
    // it ran, so after launches of small blocks on many workers a launch of
    // larger ones may still find the budget spent: it fails for want of
    // stacks, and the stacks are given back for the next.
    unsigned workersFor(unsigned threads) const
    {
        if (inPlace || threads < 2) return UINT_MAX;
        size_t const perWorker = 2 * size_t(threads - 1);
        return unsigned(std::min<size_t>(UINT_MAX, std::max<size_t>(1, mappingBudget / perWorker)));
    }
};

StackGuards const& stackGuards()
{
    static const StackGuards g;
    return g;
}

struct Worker {
    BlockRun* run = nullptr;
    std::vector<ThreadState> state;
    std::vector<Context> ctx;
    // The fibers' stacks: one mapping of stackCount slots, reused from block
    // to block.
    char* stacks = nullptr;
    size_t stackCount = 0;
    Context main;               // the worker's own stack
    unsigned first = 0;         // the thread that runs on the worker's own stack
    unsigned running = 0;
    std::exception_ptr failure;

    Worker()
    {
        enlist(this);
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void* addr = nullptr;
            size_t size = 0;
            pthread_attr_getstack(&attr, &addr, &size);
            main.stackBottom = addr;
            main.stackSize = size;
            pthread_attr_destroy(&attr);
        }
    }
    ~Worker()
    {
        delist(this);
        releaseStacks();
    }

    void releaseStacks()
    {
        if (!stacks) return;
        size_t const bytes = stackCount * slotBytes();
#if QVCUDA_ASAN
        // The frames of fibers that were left at a barrier keep their red
        // zones; the addresses may be mapped again for anything.
        __asan_unpoison_memory_region(stacks, bytes);
#endif
        munmap(stacks, bytes);
        stacks = nullptr;
        stackCount = 0;
    }

    // Replaces the stack mapping by one of `count` slots, each with its guard
    // page: an overflow faults instead of reaching another stack.
    bool reserveStacks(size_t count) noexcept
    {
        releaseStacks();
        size_t const bytes = count * slotBytes();
        char* const m = static_cast<char*>(mapMemory(bytes, MAP_NORESERVE | MAP_STACK));
        if (!m) return false;
        for (size_t i = 0; i < count; ++i)
            if (!stackGuards().install(m + i * slotBytes())) {
                munmap(m, bytes);
                return false;
            }
        stacks = m;
        stackCount = count;
        return true;
    }

    // Every worker's, so that a failed launch can give back the fiber stacks
    // they hold (never destroyed: workers end after static destructors run).
    static std::mutex& listLock()
    {
        static std::mutex* m = new std::mutex;
        return *m;
    }
    static std::vector<Worker*>& list()
    {
        static std::vector<Worker*>* v = new std::vector<Worker*>;
        return *v;
    }
    static void enlist(Worker* w)
    {
        std::lock_guard<std::mutex> l(listLock());
        list().push_back(w);
    }
    static void delist(Worker* w)
    {
        std::lock_guard<std::mutex> l(listLock());
        list().erase(std::remove(list().begin(), list().end(), w), list().end());
    }

    Context& contextOf(unsigned t) { return t == first ? main : ctx[t]; }

    // The next thread after t that has not exited, or n.
    unsigned nextLive(unsigned t) const
    {
        unsigned const n = unsigned(state.size());
        for (unsigned u = t + 1; u < n; ++u)
            if (state[u] != Exited) return u;
        return n;
    }

    // The slot of thread t's stack, null with *error set when none can be
    // had. Threads start in order, each from the one before it, so the
    // block's first fiber asks first, while no fiber is on the mapping: the
    // mapping is then made large enough for every thread of the block, once
    // for the blocks that follow.
    char* stackFor(unsigned t, cudaError_t* error) noexcept
    {
        *error = executorFault("fiberStack");
        if (*error != cudaSuccess) return nullptr;
        size_t const i = t - first - 1;
        if (i == 0 && !holdStacks(state.size() - first - 1)) {
            *error = cudaErrorLaunchOutOfResources;
            return nullptr;
        }
        return stacks + i * slotBytes();
    }

    // Whether the worker holds `count` stacks, reserving them now when it
    // does not.
    bool holdStacks(size_t count) noexcept { return stackCount >= count || reserveStacks(count); }
};

thread_local Worker* tlsWorker = nullptr;

Worker& worker()
{
    if (!tlsWorker) {
        static thread_local Worker w;
        tlsWorker = &w;
    }
    return *tlsWorker;
}

void fiberEntry(void* arg);

// From thread t back to the worker's own stack (at once when t runs on it).
void toOwnStack(Worker& w, unsigned t, bool dying)
{
    if (t == w.first) return;
    w.running = w.first;
    switchContext(w.ctx[t], w.main, dying);
}

// Leaves thread `from` for thread `to`, starting `to` when it has not run yet.
// When no stack can be had for `to`, the failure is recorded and the worker
// goes back to its own stack, where the block ends with it; a fiber `from` is
// not resumed.
void transfer(Worker& w, unsigned from, unsigned to, bool dying)
{
    if (w.state[to] == NotStarted) {
        cudaError_t error;
        char* const slot = w.stackFor(to, &error);
        if (!slot) {
            if (!w.failure) w.failure = std::make_exception_ptr(StackUnavailable{error});
            toOwnStack(w, from, true);
            return;
        }
        Context& c = w.ctx[to];
        c.stackBottom = slot + pageBytes();
        c.stackSize = kStackBytes;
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
    w.state[to] = Running;
    w.running = to;
    switchContext(w.contextOf(from), w.contextOf(to), dying);
}

unsigned lowestLive(Worker const& w)
{
    unsigned const n = unsigned(w.state.size());
    for (unsigned u = w.first; u < n; ++u)
        if (w.state[u] != Exited) return u;
    return n;
}

// Every live thread of the worker's run has reached the barrier: waits for the
// block's runs on other workers, if any. False, with the failure recorded, when
// the grid was abandoned meanwhile.
bool meetOtherRuns(Worker& w)
{
    if (!w.run->across) return true;
    try {
        static_cast<BlockSync*>(w.run->across)->arrive();
        return true;
    } catch (...) {
        if (!w.failure) w.failure = std::current_exception();
        return false;
    }
}

// The thread t has ended (or the block was abandoned): run the next live
// thread, starting a new barrier round when the scan passes the last one; with
// no thread left, go back to the worker's own stack. Returns only on that stack.
void leave(Worker& w, unsigned t, bool dying)
{
    unsigned const n = unsigned(w.state.size());
    unsigned next = w.nextLive(t);
    if (next == n) {
        next = lowestLive(w);
        if (next != n && !w.failure) meetOtherRuns(w);
    }
    if (w.failure) next = n;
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
        if (!w.failure) w.failure = std::current_exception();
    }
    w.state[t] = Exited;
    leave(w, t, true);
    std::abort();  // a finished fiber is never resumed
}

}  // namespace

void enterBlock(BlockRun* run)
{
    Worker& w = worker();
    w.run = run;
    w.failure = nullptr;
}

void barrier()
{
    Worker& w = worker();
    BlockRun* run = w.run;
    if (!run->promoted) {
        // The threads before the current one have run to completion; the
        // current one goes on as a fiber on the worker's own stack.
        run->promoted = true;
        unsigned const n = run->end;
        w.first = run->cur;
        w.running = run->cur;
        w.state.assign(n, NotStarted);
        for (unsigned u = 0; u < w.first; ++u) w.state[u] = Exited;
        w.state[w.first] = Running;
        if (w.ctx.size() < n) w.ctx.resize(n);
    }
    unsigned const t = w.running;
    unsigned const n = unsigned(w.state.size());
    w.state[t] = Parked;
    unsigned next = w.nextLive(t);
    if (next == n) {
        // Every live thread has arrived: release, once the block's other runs
        // have arrived too.
        next = lowestLive(w);
        if (!meetOtherRuns(w)) {
            w.state[t] = Exited;
            leave(w, t, t != w.first);  // returns only on the worker's own stack
        }
    }
    if (next != t && !w.failure) transfer(w, t, next, false);
    // Resumed: this thread goes on past the barrier.
    if (w.failure && t == w.first) {
        std::exception_ptr e = w.failure;
        w.failure = nullptr;
        std::rethrow_exception(e);
    }
    w.state[t] = Running;
    w.running = t;
}

void finishPromotedBlock(BlockRun* run)
{
    Worker& w = worker();
    (void)run;
    w.state[w.first] = Exited;
    leave(w, w.first, false);
    if (w.failure) {
        std::exception_ptr e = w.failure;
        w.failure = nullptr;
        std::rethrow_exception(e);
    }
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
    std::exception_ptr failure;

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
        if (mayLeave && stacksFirst && !worker().holdStacks(threads - 1)) return false;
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
            } catch (...) {
                std::lock_guard<std::mutex> l(failureLock);
                if (!failure) failure = std::current_exception();
                stop.store(true);
            }
        }
    }
};

class Pool {
public:
    int size()
    {
        int n = requested_.load();
        return n > 0 ? n : coresAvailable();
    }
    void setSize(int n) { requested_.store(n > 0 ? n : 0); }

    void run(Grid& g, dim3 block, bool wholeBlocks)
    {
        std::lock_guard<std::mutex> serial(launchLock_);
        unsigned const workers = std::min(unsigned(size()), stackGuards().workersFor(block.x * block.y * block.z));
        unsigned participants = plan(g, block, wholeBlocks, workers);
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
            // Every worker left the blocks for want of stacks: the calling
            // thread runs them, and the launch fails if it finds none either.
            if (g.next.load() < g.total && !g.stop.load()) g.work(false);
        }
        // A failed launch (a fiber without a stack among them) gives back the
        // stacks the workers hold, so that the session's next calls have the
        // room; the next launch that needs them reserves them again.
        if (g.failure) {
            std::lock_guard<std::mutex> l(Worker::listLock());
            for (Worker* w : Worker::list()) w->releaseStacks();
        }
    }

private:
    // Plans the grid for `workers` workers; the number of them that take part.
    static unsigned plan(Grid& g, dim3 block, bool wholeBlocks, unsigned workers)
    {
        g.plan(block, wholeBlocks, workers);
        return unsigned(std::min<uint64_t>(g.total, workers));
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
            // Without stacks of its own the calling thread leaves the blocks
            // to the helpers: the gate stays open until each has come in.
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
        while (threads_ < helpers) {
            unsigned const id = threads_;
            try {
                if (executorFault("workerThread") != cudaSuccess) break;
                std::thread([this, id] { helperLoop(id); }).detach();
            } catch (...) {
                break;
            }
            ++threads_;
        }
        return std::min(threads_, helpers);
    }

    void helperLoop(unsigned id)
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
            if (id >= (w & 0xffff) || !join(w >> 16)) continue;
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
    unsigned threads_ = 0;
};

// Never destroyed: its detached helpers wait on it until the process ends.
Pool& pool()
{
    static Pool* p = new Pool;
    return *p;
}

}  // namespace

void runGrid(dim3 grid, dim3 block, bool wholeBlocks, BlockFn fn, void* job)
{
    Grid g;
    g.fn = fn;
    g.job = job;
    g.grid = grid;
    pool().run(g, block, wholeBlocks);
    if (!g.failure) return;
    try {
        std::rethrow_exception(g.failure);
    } catch (StackUnavailable const& s) {
        record(s.error);
    } catch (std::bad_alloc const&) {
        record(cudaErrorMemoryAllocation);
    }
}

}  // namespace detail

void setWorkerCount(int n) { detail::pool().setSize(n); }
int workerCount() { return detail::pool().size(); }
int availableCores() { return detail::coresAvailable(); }

}  // namespace qvcuda
