// Kernel execution: built-in indices, barriers and shared memory, launch
// checks, exceptions, overloaded and template kernels.
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <numeric>
#include <stdexcept>
#include <thread>

#include "CudaTestSupport.h"

namespace {

__global__ void writeGlobalIndex(int* out)
{
    unsigned const block = blockIdx.x + gridDim.x * (blockIdx.y + gridDim.y * blockIdx.z);
    unsigned const thread = threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
    unsigned const perBlock = blockDim.x * blockDim.y * blockDim.z;
    out[block * perBlock + thread] += int(block * perBlock + thread) + 1;
}

__global__ void blockSum(const int* in, int* out, int n)
{
    __shared__ int partial[256];
    unsigned const t = threadIdx.x;
    int const i = int(blockIdx.x * blockDim.x + t);
    partial[t] = i < n ? in[i] : 0;
    __syncthreads();
    for (unsigned s = blockDim.x / 2; s > 0; s >>= 1) {
        if (t < s) partial[t] += partial[t + s];
        __syncthreads();
    }
    if (t == 0) out[blockIdx.x] = partial[0];
}

__global__ void transpose(const float* in, float* out, int w, int h)
{
    __shared__ float tile[16][17];
    int x = int(blockIdx.x * 16 + threadIdx.x);
    int y = int(blockIdx.y * 16 + threadIdx.y);
    if (x < w && y < h) tile[threadIdx.y][threadIdx.x] = in[y * w + x];
    __syncthreads();
    x = int(blockIdx.y * 16 + threadIdx.x);
    y = int(blockIdx.x * 16 + threadIdx.y);
    if (x < h && y < w) out[y * h + x] = tile[threadIdx.x][threadIdx.y];
}

// Every third thread ends before the barrier (thread 0 among them); the others
// read what a neighbour wrote before it.
__global__ void exitBeforeBarrier(int* out)
{
    __shared__ int value[128];
    unsigned const t = threadIdx.x;
    if (t % 3 == 0) return;
    value[t] = int(1000 * blockIdx.x + t);
    __syncthreads();
    unsigned u = (t + 1) % blockDim.x;
    if (u % 3 == 0) u = (u + 1) % blockDim.x;
    out[blockIdx.x * blockDim.x + t] = value[u];
}

class Workers : public CudaTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        CudaTest::SetUp();
        qvcuda::setWorkerCount(GetParam());
    }
};

TEST_P(Workers, EveryThreadOfA3DLaunchRunsOnceWithItsIndices)
{
    dim3 const grid(5, 3, 1), block(4, 3, 2);
    std::vector<int> zero(5 * 3 * 4 * 3 * 2, 0);
    DeviceBuffer<int> d(zero);
    QV_LAUNCH(writeGlobalIndex, grid, block)(d.ptr);
    ASSERT_EQ(cudaSuccess, cudaGetLastError());
    std::vector<int> out = d.read();
    for (size_t k = 0; k < out.size(); ++k) ASSERT_EQ(int(k) + 1, out[k]) << k;
}

TEST_P(Workers, SharedMemoryReductionIsExact)
{
    int const n = 256 * 300 - 17;
    std::vector<int> in(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) in[size_t(i)] = (i * 7919) % 1013 - 500;
    DeviceBuffer<int> din(in);
    DeviceBuffer<int> dout(std::vector<int>(300, -1));
    QV_LAUNCH(blockSum, 300, 256)(din.ptr, dout.ptr, n);
    ASSERT_EQ(cudaSuccess, cudaGetLastError());
    std::vector<int> out = dout.read();
    for (int b = 0; b < 300; ++b) {
        long expect = 0;
        for (int i = b * 256; i < std::min(n, (b + 1) * 256); ++i) expect += in[size_t(i)];
        ASSERT_EQ(expect, out[size_t(b)]) << "block " << b;
    }
}

TEST_P(Workers, TiledTransposeIsExact)
{
    int const w = 70, h = 45;
    std::vector<float> in(size_t(w * h));
    std::iota(in.begin(), in.end(), 0.0f);
    DeviceBuffer<float> din(in);
    DeviceBuffer<float> dout(std::vector<float>(size_t(w * h), -1.0f));
    QV_LAUNCH(transpose, dim3((w + 15) / 16, (h + 15) / 16), dim3(16, 16))(din.ptr, dout.ptr, w, h);
    ASSERT_EQ(cudaSuccess, cudaGetLastError());
    std::vector<float> out = dout.read();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(in[size_t(y * w + x)], out[size_t(x * h + y)]);
}

// Launches exitBeforeBarrier on 40 blocks of 128 threads and checks what
// each thread read from its neighbour.
void expectNeighboursRead()
{
    std::vector<int> init(40 * 128, -1);
    DeviceBuffer<int> d(init);
    QV_LAUNCH(exitBeforeBarrier, 40, 128)(d.ptr);
    ASSERT_EQ(cudaSuccess, cudaGetLastError());
    std::vector<int> out = d.read();
    for (unsigned b = 0; b < 40; ++b)
        for (unsigned t = 0; t < 128; ++t) {
            int expect = -1;
            if (t % 3 != 0) {
                unsigned u = (t + 1) % 128;
                if (u % 3 == 0) u = (u + 1) % 128;
                expect = int(1000 * b + u);
            }
            ASSERT_EQ(expect, out[b * 128 + t]) << b << " " << t;
        }
}

TEST_P(Workers, ThreadsEndingBeforeABarrierDoNotHoldItUp) { expectNeighboursRead(); }

// No shared memory: each thread passes values to the thread half a block on,
// through global memory, over three barriers. Threads from `stop` on end before
// the first barrier (with a small grid, whole runs of a split block do).
__global__ void passAlong(int* data, unsigned stop)
{
    unsigned const t = threadIdx.x, half = blockDim.x / 2;
    int* const block = data + blockIdx.x * blockDim.x;
    if (t >= stop) return;
    for (int round = 0; round < 3; ++round) {
        int const mine = block[t];
        __syncthreads();
        unsigned const to = (t + half) % stop;
        block[to] = mine + 1;
        __syncthreads();
    }
}

// Launches passAlong on 3 blocks of 200 threads (split into runs on several
// workers when there are) and checks the values passed along.
void expectPassedAlong(unsigned stop)
{
    unsigned const blocks = 3, threads = 200;
    std::vector<int> in(blocks * threads);
    for (size_t i = 0; i < in.size(); ++i) in[i] = int(1000 * i);
    DeviceBuffer<int> d(in);
    QV_LAUNCH(passAlong, blocks, threads)(d.ptr, stop);
    ASSERT_EQ(cudaSuccess, cudaGetLastError());
    std::vector<int> out = d.read();
    for (unsigned b = 0; b < blocks; ++b)
        for (unsigned t = 0; t < threads; ++t) {
            int expect = in[b * threads + t];
            if (t < stop) {
                // Three hops back along t -> (t + 100) mod stop, plus one per hop.
                unsigned from = t;
                for (int hop = 0; hop < 3; ++hop) from = (from + stop - 100 % stop) % stop;
                expect = in[b * threads + from] + 3;
            }
            ASSERT_EQ(expect, out[b * threads + t]) << "stop " << stop << " block " << b << " thread " << t;
        }
}

TEST_P(Workers, BarriersOfAGridWithFewBlocksHoldAcrossTheWholeBlock)
{
    for (unsigned stop : {200u, 150u, 7u}) expectPassedAlong(stop);
}

// The stacks of the fibers cannot be had: the nth stack taken is refused (on
// one worker, in exitBeforeBarrier: 1 by the thread on the worker's own stack
// at its barrier, 2 by a fiber at its barrier, 3 after a fiber that ended
// before the barrier). The launch fails with the error a GPU gives for a
// launch that lacks resources, leaves no device memory behind, and the next
// launch computes.
TEST_P(Workers, ALaunchWhoseFibersFindNoStackFailsAndTheNextComputes)
{
    // exitBeforeBarrier has shared memory: whole blocks, one worker each.
    // passAlong has none and few blocks: runs of a block on several workers.
    for (bool const split : {false, true})
        for (int nth : {1, 2, 3}) {
            SCOPED_TRACE(std::string(split ? "passAlong" : "exitBeforeBarrier") + ", stack " + std::to_string(nth) +
                         " refused");
            {
                DeviceBuffer<int> d(std::vector<int>(40 * 128, 0));
                size_t const live = qvcuda::liveAllocations();
                qvcuda::injectFault("fiberStack", nth, cudaErrorLaunchOutOfResources);
                if (split)
                    QV_LAUNCH(passAlong, 3, 200)(d.ptr, 200u);
                else
                    QV_LAUNCH(exitBeforeBarrier, 40, 128)(d.ptr);
                EXPECT_EQ(cudaErrorLaunchOutOfResources, cudaGetLastError());
                EXPECT_EQ(cudaSuccess, cudaGetLastError());
                EXPECT_EQ(live, qvcuda::liveAllocations());
                qvcuda::clearFaults();
            }
            if (split)
                expectPassedAlong(200);
            else
                expectNeighboursRead();
        }
}

// Each thread records an address in its frame, through shared memory (which
// keeps each block whole on one worker): on a fiber's stack for every thread
// of a block but the first, the one that runs on the worker's own stack.
__global__ void recordFrame(unsigned long long* frames)
{
    __shared__ unsigned long long frame[128];
    unsigned const t = threadIdx.x;
    frame[t] = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    __syncthreads();
    frames[blockIdx.x * blockDim.x + t] = frame[t];
}

// A launch that fails for want of a stack gives back the stacks its workers
// hold (their addresses are no longer mapped), so that a session under an
// address-space cap has the room for its next calls.
TEST_P(Workers, AStarvedLaunchGivesBackTheStacksOfItsWorkers)
{
    DeviceBuffer<unsigned long long> frames(std::vector<unsigned long long>(40 * 128, 0));
    QV_LAUNCH(recordFrame, 40, 128)(frames.ptr);
    ASSERT_EQ(cudaSuccess, cudaGetLastError());
    std::vector<unsigned long long> const onStacks = frames.read();
    DeviceBuffer<int> d(std::vector<int>(40 * 128, 0));
    qvcuda::injectFault("fiberStack", 1, cudaErrorLaunchOutOfResources);
    QV_LAUNCH(exitBeforeBarrier, 40, 128)(d.ptr);
    EXPECT_EQ(cudaErrorLaunchOutOfResources, cudaGetLastError());
    qvcuda::clearFaults();
    uintptr_t const page = uintptr_t(sysconf(_SC_PAGESIZE));
    for (size_t i = 0; i < onStacks.size(); ++i) {
        if (i % 128 == 0) continue;
        void* const at = reinterpret_cast<void*>(uintptr_t(onStacks[i]) & ~(page - 1));
        EXPECT_TRUE(msync(at, page, MS_ASYNC) != 0 && errno == ENOMEM) << "thread " << i;
    }
    expectNeighboursRead();
}

// A worker that cannot be started (a thread limit, an address-space cap)
// leaves the launch to the workers there are: the runs of a split block never
// outnumber them, so its barriers complete.
TEST_F(CudaTest, AWorkerThatCannotStartLeavesTheLaunchToTheOthers)
{
    qvcuda::setWorkerCount(64);
    qvcuda::injectFault("workerThread", 2, cudaErrorUnknown);
    expectPassedAlong(200);
    qvcuda::clearFaults();
}

INSTANTIATE_TEST_SUITE_P(OneAndAll, Workers, ::testing::Values(1, 3, qvcuda::availableCores()));

class ManyWorkers : public CudaTest, public ::testing::WithParamInterface<unsigned> {};

// Whether the kernel makes guard pages inside a mapping without splitting it
// (MADV_GUARD_INSTALL, Linux 6.13 on).
bool guardPagesInPlace()
{
    size_t const page = size_t(sysconf(_SC_PAGESIZE));
    void* m = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return false;
    bool const inPlace = madvise(m, page, 102 /* MADV_GUARD_INSTALL */) == 0;
    munmap(m, 2 * page);
    return inPlace;
}

// The fibers of a block of 512 threads need 511 stacks on each worker. Where
// guard pages are made in place, they take a few mappings per worker, not per
// stack, so that such a launch computes on a node of any size: the kernel's
// map table (vm.max_map_count, 65,530 by default) holds two mappings a stack
// for fewer than 64 workers. Elsewhere, the launch computes on the workers
// whose stacks fit. A worker's address space is its stacks: 511 fiber stacks
// of 32 KiB above their guard pages (18 MiB) and its thread's own, not the
// 8 MiB of a default thread stack nor a heap arena (64 MiB) of its own.
TEST_P(ManyWorkers, ABlockOf512ThreadsWithBarriersComputesAndItsStacksTakeAFewMappingsPerWorker)
{
    unsigned const workers = GetParam(), blocks = 4 * workers, threads = 512;
    qvcuda::setWorkerCount(int(workers));
    DeviceBuffer<int> d(std::vector<int>(blocks * threads, -1));
    AddressSpace const before = addressSpace();
    QV_LAUNCH(readNeighbourInRow, blocks, threads)(d.ptr);
    ASSERT_EQ(cudaSuccess, cudaGetLastError());
    AddressSpace const after = addressSpace();
    // Per worker: its thread's stack and guard, its fiber stacks.
    if (guardPagesInPlace()) {
        EXPECT_LE(after.mappings, before.mappings + 6 * workers);
    }
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LE((after.pages - before.pages) * size_t(sysconf(_SC_PAGESIZE)) / workers, 30 * kMiB);
#endif
    std::vector<int> out = d.read();
    for (unsigned b = 0; b < blocks; ++b)
        for (unsigned t = 0; t < threads; ++t)
            ASSERT_EQ(int(b * threads + (t + 1) % threads), out[b * threads + t]) << b << " " << t;
}

INSTANTIATE_TEST_SUITE_P(LargeNodes, ManyWorkers, ::testing::Values(64u, 128u, 256u));

// A launch of `blocks` blocks of 512 threads with barriers, in a child
// process.
void launchBarrierBlocks(unsigned blocks)
{
    unsigned const threads = 512;
    DeviceBuffer<int> d(std::vector<int>(blocks * threads, -1));
    QV_LAUNCH(readNeighbourInRow, blocks, threads)(d.ptr);
    require(cudaGetLastError() == cudaSuccess, "the launch");
    std::vector<int> out = d.read();
    for (unsigned b = 0; b < blocks; ++b)
        for (unsigned t = 0; t < threads; ++t)
            require(out[b * threads + t] == int(b * threads + (t + 1) % threads), "the values read");
}

// A node of 256 cores under a cap on the address space that leaves room for
// the stacks of a few of its workers: the launch computes on the workers that
// have room, and the fiber stacks they keep give way to a device allocation
// that needs their room after it.
void launchOn256WorkersUnderACap()
{
    qvcuda::setWorkerCount(256);
    capAddressSpace(600 * kMiB);
    for (int launch = 0; launch < 2; ++launch) {
        launchBarrierBlocks(1024);
        char* large = nullptr;
        require(cudaMalloc(&large, 200 * kMiB) == cudaSuccess, "an allocation after the launch");
        require(cudaFree(large) == cudaSuccess, "its free");
    }
    allRequirementsMet();
}

TEST_F(CudaTest, ALaunchOn256WorkersUnderACapComputesAndLeavesItsRoomToTheNextAllocation)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(launchOn256WorkersUnderACap(), ::testing::ExitedWithCode(0), "done");
}

// The arenas there are while `threads` new threads of the process each hold
// an allocation.
int arenasWhileThreadsAllocate(unsigned threads)
{
    std::atomic<unsigned> holding{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> started;
    for (unsigned t = 0; t < threads; ++t)
        started.emplace_back([&] {
            void* volatile p = std::malloc(1000);
            holding.fetch_add(1);
            while (!done.load()) std::this_thread::yield();
            std::free(p);
        });
    while (holding.load() < threads) std::this_thread::yield();
    int const arenas = heapArenas();
    done.store(true);
    for (auto& t : started) t.join();
    return arenas;
}

// The host's threads after a launch on 8 workers of a kernel of the program,
// in a process started with the environment `variable`=`value` (none for
// null) that made `keys` keys of the thread library before the runtime's
// first call, uncapped or under a cap of 4 GiB beyond its size: their arenas
// are `arenas`, or, for 0, one a thread beyond those there were before the
// launch. The program's workers allocate nothing, whatever the keys the host
// holds (past the first 32 the thread library allocates a thread's values on
// the thread), so not even under a cap are the arenas limited for them, and
// under a cap the launch grows the process by less than one arena's 64 MiB.
struct ArenaCase {
    const char* variable;
    const char* value;
    bool capped;
    unsigned threads;
    int arenas;
    unsigned keys;
};

void launchThenThreadsAllocate(ArenaCase const& c)
{
    for (unsigned k = 0; k < c.keys; ++k) {
        pthread_key_t key;
        require(pthread_key_create(&key, nullptr) == 0, "a key of the host");
    }
    qvcuda::setWorkerCount(8);
    if (c.capped) capAddressSpace(4096 * kMiB);
    int const before = heapArenas();
    size_t const size = virtualSize();
    launchBarrierBlocks(64);
    require(!c.capped || virtualSize() - size < 64 * kMiB, "under a cap, less than an arena more");
    int const arenas = arenasWhileThreadsAllocate(c.threads);
    if (arenas != (c.arenas > 0 ? c.arenas : before + int(c.threads))) {
        std::fprintf(stderr, "%d arenas, %d before the launch\n", arenas, before);
        std::_Exit(1);
    }
    allRequirementsMet();
}

// Without the fixture, which calls the runtime before the test does: a child
// process makes its keys before the runtime's first call.
TEST(CudaProcess, TheHostsThreadsKeepTheHeapArenasOfTheAllocatorAsItWasSetUp)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's allocator has no arenas";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ArenaCase const cases[] = {
        {nullptr, nullptr, false, 4, 0, 0},
        {nullptr, nullptr, true, 4, 0, 0},
        {nullptr, nullptr, true, 4, 0, 32},
        {nullptr, nullptr, true, 4, 0, 40},
        {"MALLOC_ARENA_MAX", "4", false, 8, 4, 0},
        {"MALLOC_ARENA_MAX", "4", true, 8, 4, 0},
        {"GLIBC_TUNABLES", "glibc.malloc.arena_max=4", true, 8, 4, 0},
    };
    for (ArenaCase const& c : cases) {
        SCOPED_TRACE(std::string(c.variable ? c.variable : "no limit") + (c.capped ? ", capped, " : ", uncapped, ") +
                     std::to_string(c.keys) + " keys");
        ArenaLimitEnvironment const environment(c.variable, c.value);
        EXPECT_EXIT(launchThenThreadsAllocate(c), ::testing::ExitedWithCode(0), "done");
    }
}

// A thread of the host whose cancellation is pending (pthread_cancel) when it
// calls the runtime: a refused free, which writes its diagnosis, and a launch,
// which waits for its workers, complete; the thread is cancelled at its next
// cancellation point, and the runtime serves the next launch.
struct CancelledCalls {
    int* d = nullptr;
    cudaError_t freed = cudaSuccess, launched = cudaErrorUnknown;
    bool passedTheCancellationPoint = false;
};

void* callWithCancellationPending(void* arg)
{
    auto* c = static_cast<CancelledCalls*>(arg);
    pthread_cancel(pthread_self());
    int local = 0;
    c->freed = cudaFree(&local);
    (void)cudaGetLastError();
    QV_LAUNCH(readNeighbourInRow, 64, 512)(c->d);
    c->launched = cudaGetLastError();
    pthread_testcancel();
    c->passedTheCancellationPoint = true;
    return nullptr;
}

void launchFromACancelledThread()
{
    qvcuda::setWorkerCount(8);
    CancelledCalls calls;
    require(cudaMalloc(&calls.d, 64 * 512 * sizeof(int)) == cudaSuccess, "the buffer");
    pthread_t thread;
    require(pthread_create(&thread, nullptr, &callWithCancellationPending, &calls) == 0, "pthread_create");
    void* result = nullptr;
    require(pthread_join(thread, &result) == 0 && result == PTHREAD_CANCELED, "the thread cancelled");
    require(!calls.passedTheCancellationPoint, "cancelled at its cancellation point");
    require(calls.freed == cudaErrorInvalidValue, "the free refused");
    require(calls.launched == cudaSuccess, "the launch completed");
    cudaFree(calls.d);
    launchBarrierBlocks(64);
    allRequirementsMet();
}

TEST_F(CudaTest, AThreadCancelledWhileItCallsTheRuntimeEndsAfterTheCall)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer leaves the red zones of frames that a cancellation unwinds";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(launchFromACancelledThread(), ::testing::ExitedWithCode(0), "done");
}

// A template kernel launched from a template with its own parameter
// ("neighbourOf<T>"), which no instantiation's name reads: the kernel's shared
// memory is unknown, its blocks run whole, and one block split over several
// workers would read the rows of the others.
template <class T>
__global__ void neighbourOf(T* out)
{
    __shared__ T row[512];
    unsigned const t = threadIdx.x;
    row[t] = T(t);
    __syncthreads();
    out[t] = row[(t + 1) % blockDim.x];
}

template <class T>
void launchNeighbourOf(T* out)
{
    QV_LAUNCH((neighbourOf<T>), 1, 512)(out);
}

TEST_F(CudaTest, ATemplateKernelLaunchedUnderTheNameOfItsTemplateParameterRunsWholeBlocks)
{
    qvcuda::setWorkerCount(8);
    DeviceBuffer<int> d(std::vector<int>(512, -1));
    launchNeighbourOf(d.ptr);
    ASSERT_EQ(cudaSuccess, cudaGetLastError());
    std::vector<int> const out = d.read();
    for (int t = 0; t < 512; ++t) ASSERT_EQ((t + 1) % 512, out[size_t(t)]) << t;
}

// On a system of 64 KiB pages (a view preloaded into the child process) the
// fibers' stacks and guard pages lie on whole pages, which is all such a
// kernel protects or gives back.
void launchOn64KiBPages()
{
    require(sysconf(_SC_PAGESIZE) == 64 * 1024, "the view of 64 KiB pages");
    qvcuda::setWorkerCount(8);
    launchBarrierBlocks(64);
    allRequirementsMet();
}

TEST_F(CudaTest, BarrierBlocksComputeWhereAPageIs64KiB)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a preloaded library cannot come before AddressSanitizer's runtime";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_EQ(0, setenv("LD_PRELOAD", QVTEST_PAGE_VIEW, 1));
    EXPECT_EXIT(launchOn64KiBPages(), ::testing::ExitedWithCode(0), "done");
    unsetenv("LD_PRELOAD");
}

// A process that locks its memory (mlockall, as real-time and some MPI
// set-ups do) after its first launch: the kernel refuses guard pages inside
// the locked mappings of new stacks, which are then guarded by mprotect.
void launchLockedInMemory()
{
    qvcuda::setWorkerCount(8);
    DeviceBuffer<int> d(std::vector<int>(64 * 512, -1));
    QV_LAUNCH(readNeighbourInRow, 64, 32)(d.ptr);
    require(cudaGetLastError() == cudaSuccess, "the first launch");
    require(mlockall(MCL_CURRENT | MCL_FUTURE) == 0, "mlockall");
    launchBarrierBlocks(64);
    allRequirementsMet();
}

TEST_F(CudaTest, BarrierBlocksComputeInAProcessLockedInMemory)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory cannot be locked";
#endif
    rlimit lock;
    ASSERT_EQ(0, getrlimit(RLIMIT_MEMLOCK, &lock));
    if (geteuid() != 0 && lock.rlim_cur != RLIM_INFINITY) GTEST_SKIP() << "this user may not lock its memory";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(launchLockedInMemory(), ::testing::ExitedWithCode(0), "done");
}

// A worker's fiber stacks for a block of 512 threads (18 MiB; 34 MiB under
// AddressSanitizer) in less than 12 MiB of room, and 250 MiB held by freed
// buffers.
void launchUnderACap()
{
    qvcuda::setWorkerCount(1);
    capAddressSpace(400 * kMiB);
    fillQuarantine();
    DeviceBuffer<int> d(std::vector<int>(512, -1));
    rlimit cap;
    require(getrlimit(RLIMIT_AS, &cap) == 0, "getrlimit");
    char* filler = nullptr;
    require(cudaMalloc(&filler, cap.rlim_cur - virtualSize() - 12 * kMiB) == cudaSuccess, "the filler");
    QV_LAUNCH(readNeighbourInRow, 1, 512)(d.ptr);
    require(cudaGetLastError() == cudaSuccess, "the launch");
    std::vector<int> out = d.read();
    for (int t = 0; t < 512; ++t) require(out[size_t(t)] == (t + 1) % 512, "the values read");
    require(cudaFree(filler) == cudaSuccess, "the filler's free");
    allRequirementsMet();
}

// Room for the fiber stacks of blocks of 512 threads on one worker and a half
// (a cap on the address space, with nothing in the quarantine): the workers
// without stacks leave the blocks to those with, and the launch computes.
void launchWithRoomForOneWorker()
{
    qvcuda::setWorkerCount(4);
    DeviceBuffer<int> d(std::vector<int>(64 * 512, -1));
    QV_LAUNCH(readNeighbourInRow, 64, 32)(d.ptr);  // starts the workers
    require(cudaGetLastError() == cudaSuccess, "the first launch");
#if defined(__SANITIZE_ADDRESS__)
    size_t const stack = 64 * 1024;
#else
    size_t const stack = 32 * 1024;
#endif
    size_t const stacks = 511 * (stack + size_t(sysconf(_SC_PAGESIZE)));
    capAddressSpace(stacks + stacks / 2);
    QV_LAUNCH(readNeighbourInRow, 64, 512)(d.ptr);
    require(cudaGetLastError() == cudaSuccess, "the launch");
    std::vector<int> out = d.read();
    for (int b = 0; b < 64; ++b)
        for (int t = 0; t < 512; ++t) require(out[size_t(b * 512 + t)] == b * 512 + (t + 1) % 512, "the values read");
    allRequirementsMet();
}

TEST_F(CudaTest, WorkersWithoutRoomForFiberStacksLeaveTheBlocksToTheOthers)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(launchWithRoomForOneWorker(), ::testing::ExitedWithCode(0), "done");
}

// Freed device buffers held in the quarantine give back their address space
// before the fiber stacks of a launch are refused.
TEST_F(CudaTest, FiberStacksUnderACapTakeTheRoomOfFreedBuffers)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(launchUnderACap(), ::testing::ExitedWithCode(0), "done");
}

// Thread 0 waits (at most 20 s) until the last thread of its block has run,
// which only another worker can do while thread 0 still runs.
__global__ void waitForLastThread(int* seen)
{
    if (threadIdx.x == blockDim.x - 1) __atomic_store_n(seen, 1, __ATOMIC_RELEASE);
    if (threadIdx.x != 0) return;
    auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!__atomic_load_n(seen, __ATOMIC_ACQUIRE) && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    seen[1] = __atomic_load_n(seen, __ATOMIC_ACQUIRE);
}

TEST_F(CudaTest, TheThreadsOfAGridWithFewBlocksRunOnSeveralWorkers)
{
    qvcuda::setWorkerCount(2);
    DeviceBuffer<int> seen(std::vector<int>(2, 0));
    QV_LAUNCH(waitForLastThread, 1, 256)(seen.ptr);
    EXPECT_EQ(cudaSuccess, cudaGetLastError());
    EXPECT_EQ((std::vector<int>{1, 1}), seen.read());
    qvcuda::setWorkerCount(0);
}

__global__ void throwInLoop(int* hits)
{
    if (blockIdx.x == 3 && threadIdx.x == 5) throw std::runtime_error("kernel failure");
    hits[blockIdx.x * blockDim.x + threadIdx.x] = 1;
}

__global__ void throwAfterBarrier(int* hits)
{
    __syncthreads();
    if (blockIdx.x == 2 && threadIdx.x == 7) throw std::runtime_error("kernel failure after barrier");
    __syncthreads();
    hits[blockIdx.x * blockDim.x + threadIdx.x] = 1;
}

// Thread 3 of block 0 fails while the rest of its block waits at a barrier.
__global__ void throwWhileOthersWait(int* hits)
{
    if (blockIdx.x == 0 && threadIdx.x == 3) throw std::runtime_error("kernel failure before barrier");
    __syncthreads();
    hits[blockIdx.x * blockDim.x + threadIdx.x] = 1;
}

TEST_P(Workers, AnExceptionInAKernelReachesTheLauncherAndTheRuntimeGoesOn)
{
    DeviceBuffer<int> hits(std::vector<int>(8 * 64, 0));
    EXPECT_THROW(QV_LAUNCH(throwInLoop, 8, 64)(hits.ptr), std::runtime_error);
    EXPECT_THROW(QV_LAUNCH(throwAfterBarrier, 8, 64)(hits.ptr), std::runtime_error);
    EXPECT_THROW(QV_LAUNCH(throwWhileOthersWait, 1, 256)(hits.ptr), std::runtime_error);
    // A correct kernel afterwards runs as usual.
    std::vector<int> in(512, 1);
    DeviceBuffer<int> din(in);
    DeviceBuffer<int> dout(std::vector<int>(2, 0));
    QV_LAUNCH(blockSum, 2, 256)(din.ptr, dout.ptr, 512);
    EXPECT_EQ((std::vector<int>{256, 256}), dout.read());
}

__global__ void fill(float* p, float v) { p[threadIdx.x] = v; }
__global__ void fill(int* p, int v) { p[threadIdx.x] = v + 1; }

template <class T, int K>
__global__ void scaleBy(T* p)
{
    p[threadIdx.x] *= K;
}

TEST_F(CudaTest, OverloadedAndTemplateKernelsLaunch)
{
    DeviceBuffer<float> f(std::vector<float>(4, 0.0f));
    DeviceBuffer<int> i(std::vector<int>(4, 0));
    QV_LAUNCH(fill, 1, 4)(f.ptr, 2.5f);
    QV_LAUNCH(fill, 1, 4)(i.ptr, 7);
    QV_LAUNCH((scaleBy<float, 3>), 1, 4)(f.ptr);
    EXPECT_EQ(std::vector<float>(4, 7.5f), f.read());
    EXPECT_EQ(std::vector<int>(4, 8), i.read());
}

struct BadConfiguration {
    dim3 grid, block;
};

void PrintTo(BadConfiguration const& c, std::ostream* os)
{
    *os << "grid " << c.grid.x << "x" << c.grid.y << "x" << c.grid.z << ", block " << c.block.x << "x"
        << c.block.y << "x" << c.block.z;
}

class LaunchLimits : public CudaTest, public ::testing::WithParamInterface<BadConfiguration> {};

TEST_P(LaunchLimits, ABadConfigurationRunsNothingAndLeavesTheErrorPending)
{
    DeviceBuffer<int> d(std::vector<int>(4, 0));
    QV_LAUNCH(writeGlobalIndex, GetParam().grid, GetParam().block)(d.ptr);
    EXPECT_EQ(cudaErrorInvalidConfiguration, cudaPeekAtLastError());
    EXPECT_EQ(cudaSuccess, cudaThreadSynchronize());
    EXPECT_EQ(cudaErrorInvalidConfiguration, cudaGetLastError());
    EXPECT_EQ(cudaSuccess, cudaGetLastError());
    EXPECT_EQ(std::vector<int>(4, 0), d.read());
}

// The limits of the first-generation device.
INSTANTIATE_TEST_SUITE_P(FirstGeneration, LaunchLimits,
                         ::testing::Values(BadConfiguration{dim3(0), dim3(1)},
                                           BadConfiguration{dim3(1), dim3(0)},
                                           BadConfiguration{dim3(1), dim3(513)},
                                           BadConfiguration{dim3(1), dim3(32, 32)},
                                           BadConfiguration{dim3(1), dim3(1, 1, 65)},
                                           BadConfiguration{dim3(65536), dim3(1)},
                                           BadConfiguration{dim3(1, 65536), dim3(1)},
                                           BadConfiguration{dim3(1, 1, 2), dim3(1)}));

TEST_F(CudaTest, TheLargestFirstGenerationLaunchRuns)
{
    DeviceBuffer<int> d(std::vector<int>(512, 0));
    QV_LAUNCH(writeGlobalIndex, dim3(1), dim3(512))(d.ptr);
    EXPECT_EQ(cudaSuccess, cudaGetLastError());
    EXPECT_EQ(512, d.read()[511]);
}

}  // namespace
