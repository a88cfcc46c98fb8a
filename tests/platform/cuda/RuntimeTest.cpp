// The runtime operations: device table, errors, device memory misuse, fault
// injection, constant symbols by name, and plug-in-like modules.
#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>

#include "CudaTestSupport.h"

__constant__ float qvtest_scale[1];
QV_DEVICE_SYMBOL(qvtest_scale);
__constant__ int qvtest_table[8];
QV_DEVICE_SYMBOL(qvtest_table);

namespace {

__global__ void readTable(int* out) { out[threadIdx.x] = qvtest_table[threadIdx.x]; }

TEST_F(CudaTest, TheDefaultDeviceIsOneFirstGenerationDevice)
{
    int n = -1;
    ASSERT_EQ(cudaSuccess, cudaGetDeviceCount(&n));
    ASSERT_EQ(1, n);
    cudaDeviceProp p;
    ASSERT_EQ(cudaSuccess, cudaGetDeviceProperties(&p, 0));
    EXPECT_EQ(1, p.major);
    EXPECT_EQ(3, p.minor);
    EXPECT_EQ(30, p.multiProcessorCount);
    EXPECT_EQ(1296000, p.clockRate);
    EXPECT_EQ(512, p.maxThreadsPerBlock);
    EXPECT_EQ(65535, p.maxGridSize[0]);
    EXPECT_EQ(65535, p.maxGridSize[1]);
    EXPECT_EQ(1, p.maxGridSize[2]);
    EXPECT_EQ(16384u, p.sharedMemPerBlock);
    EXPECT_EQ(cudaErrorInvalidDevice, cudaGetDeviceProperties(&p, 1));
    EXPECT_EQ(cudaErrorInvalidDevice, cudaGetLastError());
}

TEST_F(CudaTest, AnInstalledTableIsWhatTheQueriesReport)
{
    qvcuda::installDevices({qvcuda::deviceLike(1, 0, 2, 1000), qvcuda::deviceLike(2, 1, 14, 1500000)});
    int n = 0;
    ASSERT_EQ(cudaSuccess, cudaGetDeviceCount(&n));
    EXPECT_EQ(2, n);
    cudaDeviceProp p;
    ASSERT_EQ(cudaSuccess, cudaGetDeviceProperties(&p, 1));
    EXPECT_EQ(2, p.major);
    EXPECT_EQ(14, p.multiProcessorCount);
    EXPECT_EQ(cudaSuccess, cudaSetDevice(1));
    int current = -1;
    EXPECT_EQ(cudaSuccess, cudaGetDevice(&current));
    EXPECT_EQ(1, current);
    EXPECT_EQ(cudaErrorInvalidDevice, cudaSetDevice(2));
}

TEST_F(CudaTest, WithoutADeviceEveryContextOperationFails)
{
    qvcuda::installDevices({});
    int n = 5;
    EXPECT_EQ(cudaErrorNoDevice, cudaGetDeviceCount(&n));
    EXPECT_EQ(0, n);
    void* p = nullptr;
    EXPECT_EQ(cudaErrorNoDevice, cudaMalloc(&p, 16));
    EXPECT_EQ(cudaErrorNoDevice, cudaGetLastError());
    QV_LAUNCH(readTable, 1, 1)(static_cast<int*>(nullptr));
    EXPECT_EQ(cudaErrorNoDevice, cudaGetLastError());

    qvcuda::restoreDefaultDevices();
    qvcuda::setNoUsableDevice(cudaErrorInsufficientDriver);
    EXPECT_EQ(cudaSuccess, cudaGetDeviceCount(&n));
    EXPECT_EQ(cudaErrorInsufficientDriver, cudaMalloc(&p, 16));
    EXPECT_EQ(cudaErrorInsufficientDriver, cudaThreadSynchronize());
}

TEST_F(CudaTest, ErrorTextsAreThoseOfTheRuntime)
{
    EXPECT_STREQ("no error", cudaGetErrorString(cudaSuccess));
    EXPECT_STREQ("invalid argument", cudaGetErrorString(cudaErrorInvalidValue));
    EXPECT_STREQ("out of memory", cudaGetErrorString(cudaErrorMemoryAllocation));
    EXPECT_STREQ("invalid configuration argument", cudaGetErrorString(cudaErrorInvalidConfiguration));
    EXPECT_STREQ("invalid device symbol", cudaGetErrorString(cudaErrorInvalidSymbol));
    EXPECT_STREQ("no CUDA-capable device is detected", cudaGetErrorString(cudaErrorNoDevice));
    EXPECT_STREQ("unspecified launch failure", cudaGetErrorString(cudaErrorLaunchFailure));
    EXPECT_EQ(13, int(cudaErrorInvalidSymbol));
    EXPECT_EQ(100, int(cudaErrorNoDevice));
}

TEST_F(CudaTest, CopiesAndFillsMoveData)
{
    std::vector<int> host{1, 2, 3, 4, 5};
    DeviceBuffer<int> a(host);
    int* b = nullptr;
    ASSERT_EQ(cudaSuccess, cudaMalloc(&b, 5 * sizeof(int)));
    EXPECT_EQ(2u, qvcuda::liveAllocations());
    EXPECT_EQ(cudaSuccess, cudaMemcpy(b, a.ptr, 5 * sizeof(int), cudaMemcpyDeviceToDevice));
    EXPECT_EQ(cudaSuccess, cudaMemset(a.ptr, 0, 2 * sizeof(int)));
    EXPECT_EQ((std::vector<int>{0, 0, 3, 4, 5}), a.read());
    std::vector<int> back(5);
    EXPECT_EQ(cudaSuccess, cudaMemcpy(back.data(), b, 5 * sizeof(int), cudaMemcpyDeviceToHost));
    EXPECT_EQ(host, back);
    EXPECT_EQ(cudaSuccess, cudaFree(b));
    EXPECT_EQ(1u, qvcuda::liveAllocations());
    EXPECT_EQ(cudaSuccess, cudaFree(nullptr));
}

struct Misuse {
    const char* name;
    cudaError_t expected;
    std::function<cudaError_t(char* dev, char* freed, char* stale, char* host)> call;
};

void PrintTo(Misuse const& m, std::ostream* os) { *os << m.name; }

class DeviceMemoryMisuse : public CudaTest, public ::testing::WithParamInterface<Misuse> {};

TEST_P(DeviceMemoryMisuse, FailsAndRecordsTheError)
{
    // A pointer of a context that has ended, one freed, one alive.
    char* stale = nullptr;
    ASSERT_EQ(cudaSuccess, cudaMalloc(&stale, 64));
    ASSERT_EQ(cudaSuccess, cudaThreadExit());
    EXPECT_EQ(0u, qvcuda::liveAllocations());
    char* freed = nullptr;
    ASSERT_EQ(cudaSuccess, cudaMalloc(&freed, 64));
    ASSERT_EQ(cudaSuccess, cudaFree(freed));
    char* dev = nullptr;
    ASSERT_EQ(cudaSuccess, cudaMalloc(&dev, 64));
    char host[128] = {};

    EXPECT_EQ(GetParam().expected, GetParam().call(dev, freed, stale, host));
    EXPECT_EQ(GetParam().expected, cudaGetLastError());
    EXPECT_EQ(1u, qvcuda::liveAllocations());
    cudaFree(dev);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceMemoryMisuse,
    ::testing::Values(
        Misuse{"ReversedCopyKind", cudaErrorInvalidValue,
               [](char* dev, char*, char*, char* host) {
                   return cudaMemcpy(dev, host, 16, cudaMemcpyDeviceToHost);
               }},
        Misuse{"HostToDeviceIntoHost", cudaErrorInvalidValue,
               [](char*, char*, char*, char* host) {
                   return cudaMemcpy(host + 64, host, 16, cudaMemcpyHostToDevice);
               }},
        Misuse{"CopyOverrun", cudaErrorInvalidValue,
               [](char* dev, char*, char*, char* host) {
                   return cudaMemcpy(dev + 32, host, 33, cudaMemcpyHostToDevice);
               }},
        Misuse{"UnknownKind", cudaErrorInvalidMemcpyDirection,
               [](char* dev, char*, char*, char* host) {
                   return cudaMemcpy(dev, host, 16, cudaMemcpyKind(7));
               }},
        Misuse{"DoubleFree", cudaErrorInvalidValue,
               [](char*, char* freed, char*, char*) { return cudaFree(freed); }},
        Misuse{"FreeOfHostMemory", cudaErrorInvalidValue,
               [](char*, char*, char*, char* host) { return cudaFree(host); }},
        Misuse{"FreeOfInteriorPointer", cudaErrorInvalidValue,
               [](char* dev, char*, char*, char*) { return cudaFree(dev + 8); }},
        Misuse{"CopyFromFreedMemory", cudaErrorInvalidValue,
               [](char*, char* freed, char*, char* host) {
                   return cudaMemcpy(host, freed, 16, cudaMemcpyDeviceToHost);
               }},
        Misuse{"MemsetAfterFree", cudaErrorInvalidValue,
               [](char*, char* freed, char*, char*) { return cudaMemset(freed, 0, 8); }},
        Misuse{"PointerOfAnEndedContext", cudaErrorInvalidValue,
               [](char*, char*, char* stale, char* host) {
                   return cudaMemcpy(stale, host, 16, cudaMemcpyHostToDevice);
               }},
        Misuse{"FreeOfAnEndedContextsPointer", cudaErrorInvalidValue,
               [](char*, char*, char* stale, char*) { return cudaFree(stale); }}),
    [](::testing::TestParamInfo<Misuse> const& info) { return std::string(info.param.name); });

// One round of what a long session does: calls that allocate device memory
// of several sizes and free it, contexts that end with allocations alive, and
// each call's host result kept until the next call (mapped, as a large host
// array is), so that freed device ranges lie between host mappings.
void sessionRound()
{
    size_t const sizes[] = {64, 5000, 40000, size_t(3) << 20, size_t(100) << 20, qvcuda::kQuarantineBytes + 1};
    size_t const resultBytes = 3 * size_t(sysconf(_SC_PAGESIZE));
    void* result = nullptr;
    for (int i = 0; i < 200; ++i) {
        void* next = nullptr;
        for (size_t size : sizes) {
            char* p = nullptr;
            ASSERT_EQ(cudaSuccess, cudaMalloc(&p, size));
            ASSERT_EQ(cudaSuccess, cudaMemset(p, 1, std::min(size, size_t(40000))));
            if (!next) {
                next = mmap(nullptr, resultBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                ASSERT_NE(MAP_FAILED, next);
                std::memset(next, 1, resultBytes);
            }
            ASSERT_EQ(cudaSuccess, cudaFree(p));
        }
        char* kept[3];
        for (char*& p : kept) ASSERT_EQ(cudaSuccess, cudaMalloc(&p, 4096));
        ASSERT_EQ(cudaSuccess, i % 2 ? cudaThreadExit() : cudaDeviceReset());
        if (result) munmap(result, resultBytes);
        result = next;
    }
    munmap(result, resultBytes);
}

TEST_F(CudaTest, FreedMemoryAndEndedContextsGiveBackTheirAddressSpace)
{
    sessionRound();  // fills whatever the runtime keeps of recent frees
    AddressSpace const before = addressSpace();
    for (int round = 0; round < 10; ++round) sessionRound();
    AddressSpace const after = addressSpace();
    // 18,000 allocations: kept, they would hold more than 500 GiB of address
    // space and 2,000 mappings. A little slack for the process's own.
    size_t const page = size_t(sysconf(_SC_PAGESIZE));
    EXPECT_LE(after.mappings, before.mappings + 8);
    EXPECT_LE(after.pages * page, before.pages * page + (size_t(4) << 20));
    EXPECT_EQ(0u, qvcuda::liveAllocations());
}

TEST_F(CudaTest, TheMostRecentFreesStayCaught)
{
    char* first = nullptr;
    ASSERT_EQ(cudaSuccess, cudaMalloc(&first, 64));
    ASSERT_EQ(cudaSuccess, cudaFree(first));
    for (size_t i = 1; i < qvcuda::kQuarantineAllocations; ++i) {
        char* p = nullptr;
        ASSERT_EQ(cudaSuccess, cudaMalloc(&p, 64));
        ASSERT_EQ(cudaSuccess, cudaFree(p));
    }
    char* live = nullptr;
    ASSERT_EQ(cudaSuccess, cudaMalloc(&live, 64));
    EXPECT_EQ(cudaErrorInvalidValue, cudaFree(first));
    EXPECT_EQ(cudaErrorInvalidValue, cudaMemset(first, 0, 8));
    EXPECT_EQ(1u, qvcuda::liveAllocations());
    EXPECT_EQ(cudaSuccess, cudaFree(live));
}

// 400 MiB of room, 250 of them held by freed buffers: 300 MiB can be had once
// the quarantine is emptied; 200 MiB more cannot, though the quarantine holds
// a freed 20 MiB again.
void allocateUnderACap()
{
    capAddressSpace(400 * kMiB);
    fillQuarantine();
    char* big = nullptr;
    require(cudaMalloc(&big, 300 * kMiB) == cudaSuccess, "300 MiB with 250 of the 400 quarantined");
    require(cudaMemset(big + 299 * kMiB, 7, kMiB) == cudaSuccess, "a fill of the allocation");
    char* small = nullptr;
    require(cudaMalloc(&small, 20 * kMiB) == cudaSuccess && cudaFree(small) == cudaSuccess, "20 MiB");
    char* more = nullptr;
    require(cudaMalloc(&more, 200 * kMiB) == cudaErrorMemoryAllocation, "200 MiB beyond the cap refused");
    require(cudaGetLastError() == cudaErrorMemoryAllocation, "the refusal recorded");
    require(cudaMemset(big, 1, 300 * kMiB) == cudaSuccess, "the first allocation still usable");
    require(cudaFree(big) == cudaSuccess, "its free");
    allRequirementsMet();
}

// 400 MiB of room, 250 of them held by freed buffers when the context ends:
// the host's next allocation of 300 MiB has the room.
void endContextUnderACap()
{
    capAddressSpace(400 * kMiB);
    fillQuarantine();
    require(cudaThreadExit() == cudaSuccess, "the end of the context");
    void* host = mmap(nullptr, 300 * kMiB, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    require(host != MAP_FAILED, "300 MiB of host memory after the context");
    allRequirementsMet();
}

// Freed device buffers held in the quarantine give back their address space
// before a device allocation fails, and, under a cap, when the context ends.
TEST_F(CudaTest, AnAllocationUnderACapTakesTheRoomOfFreedBuffers)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(allocateUnderACap(), ::testing::ExitedWithCode(0), "done");
    EXPECT_EXIT(endContextUnderACap(), ::testing::ExitedWithCode(0), "done");
}

// Writes through an address that reaches the kernel as a number, not as a
// pointer argument, which the launch cannot check.
__global__ void writeThroughAddress(unsigned long long address) { reinterpret_cast<int*>(address)[threadIdx.x] = 1; }

TEST_F(CudaTest, AKernelTouchingFreedMemoryCrashes)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            int* p = nullptr;
            cudaMalloc(&p, 16 * sizeof(int));
            cudaFree(p);
            QV_LAUNCH(writeThroughAddress, 1, 8)(static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
        },
        "");
}

TEST_F(CudaTest, AnInjectedFaultHitsTheNthCallOnly)
{
    qvcuda::injectFault("cudaMalloc", 2, cudaErrorMemoryAllocation);
    void* a = nullptr;
    void* b = reinterpret_cast<void*>(0x1);
    void* c = nullptr;
    EXPECT_EQ(cudaSuccess, cudaMalloc(&a, 8));
    EXPECT_EQ(cudaErrorMemoryAllocation, cudaMalloc(&b, 8));
    EXPECT_EQ(reinterpret_cast<void*>(0x1), b);
    EXPECT_EQ(cudaErrorMemoryAllocation, cudaGetLastError());
    EXPECT_EQ(cudaSuccess, cudaMalloc(&c, 8));
    EXPECT_EQ(2u, qvcuda::liveAllocations());

    qvcuda::injectFault("cudaLaunch", 1, cudaErrorLaunchOutOfResources);
    std::vector<int> init(8, -1);
    DeviceBuffer<int> out(init);
    QV_LAUNCH(readTable, 1, 8)(out.ptr);
    EXPECT_EQ(cudaErrorLaunchOutOfResources, cudaGetLastError());
    EXPECT_EQ(init, out.read());

    qvcuda::injectFault("cudaMemcpy", 1, cudaErrorUnknown);
    qvcuda::clearFaults();
    EXPECT_EQ(init, out.read());
    cudaFree(a);
    cudaFree(c);
}

TEST_F(CudaTest, ConstantSymbolsByNameAndTheirResetWhenTheContextEnds)
{
    int const values[8] = {3, 1, 4, 1, 5, 9, 2, 6};
    ASSERT_EQ(cudaSuccess, qvcuda::memcpyToSymbolByName("qvtest_table", values, sizeof values));
    int const tail[2] = {7, 8};
    ASSERT_EQ(cudaSuccess, qvcuda::memcpyToSymbolByName("qvtest_table", tail, sizeof tail, 6 * sizeof(int)));
    DeviceBuffer<int> out(std::vector<int>(8, 0));
    QV_LAUNCH(readTable, 1, 8)(out.ptr);
    EXPECT_EQ((std::vector<int>{3, 1, 4, 1, 5, 9, 7, 8}), out.read());

    int back[8] = {};
    ASSERT_EQ(cudaSuccess, qvcuda::readSymbolByName("qvtest_table", back, sizeof back));
    EXPECT_EQ(4, back[2]);

    EXPECT_EQ(cudaErrorInvalidValue,
              qvcuda::memcpyToSymbolByName("qvtest_table", values, sizeof values, sizeof(int)));
    EXPECT_EQ(cudaErrorInvalidValue, cudaGetLastError());
    EXPECT_EQ(cudaErrorInvalidSymbol, qvcuda::memcpyToSymbolByName("qvtest_nothing", values, 4));
    EXPECT_EQ(cudaErrorInvalidSymbol, cudaGetLastError());

    ASSERT_EQ(cudaSuccess, cudaThreadExit());
    ASSERT_EQ(cudaSuccess, qvcuda::readSymbolByName("qvtest_table", back, sizeof back));
    for (int v : back) EXPECT_EQ(0, v);
}

using ModuleRun = int (*)(float, float*, int);

TEST_F(CudaTest, APluginModuleRunsItsOwnKernelsAndSymbols)
{
    float const mine = 5.0f;
    ASSERT_EQ(cudaSuccess, qvcuda::memcpyToSymbolByName("qvtest_scale", &mine, sizeof mine));
    void* module = dlopen(QVCUDA_TEST_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, module) << dlerror();
    auto run = reinterpret_cast<ModuleRun>(dlsym(module, "qvtestModuleRun"));
    ASSERT_NE(nullptr, run);
    int const n = 200;
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i) v[size_t(i)] = float(i);
    qvcuda::setWorkerCount(4);
    ASSERT_EQ(0, run(2.0f, v.data(), n));
    // Blocks of 64: each element takes twice its right neighbour in the block.
    for (int i = 0; i < n; ++i) {
        int const base = i / 64 * 64;
        int const j = base + (i - base + 1) % 64;
        EXPECT_EQ(j < n ? 2.0f * float(j) : 0.0f, v[size_t(i)]) << i;
    }
    float still = 0.0f;
    ASSERT_EQ(cudaSuccess, qvcuda::readSymbolByName("qvtest_scale", &still, sizeof still));
    EXPECT_EQ(5.0f, still);
    EXPECT_EQ(0, dlclose(module));
    // The unloaded module's symbols are gone from the reset.
    EXPECT_EQ(cudaSuccess, cudaThreadExit());
}

using ModuleRunBlocks = int (*)(float, float*, int, int);

// A module loaded at run time, as a plug-in is into MATLAB or Octave, has its
// thread-local variables (the kernels' indices and shared memory) allocated
// by the C library at each worker's first block of it. In a process whose
// address space is capped, that takes no heap arena (64 MiB of address space)
// per worker: after blocks of 512 threads on 64 workers the process has the
// arenas it had and has grown by no more than 16 MiB a worker (its thread's
// stack: under a cap the fiber stacks are given back). Where the user set a
// limit of arenas as the process started, in any spelling the C library
// takes, the runtime keeps it: the workers take arenas up to it. A limit the
// host puts in its environment afterwards (`later`, unless null), which the C
// library never reads, is no limit.
// The test module's entry that runs blocks of `threads` threads, each of
// which passes its value to the thread before it in the block, through shared
// memory past a barrier; with its input, of 4 blocks a worker.
struct PluginBlocks {
    ModuleRunBlocks run;
    int threads;
    std::vector<float> v;

    PluginBlocks(int workers, int threads_) : threads(threads_), v(size_t(4 * threads_ * workers))
    {
        void* module = dlopen(QVCUDA_TEST_MODULE, RTLD_NOW | RTLD_LOCAL);
        require(module != nullptr, "the module loads");
        run = reinterpret_cast<ModuleRunBlocks>(dlsym(module, "qvtestModuleRunBlocks"));
        require(run != nullptr, "the module's entry");
        for (size_t i = 0; i < v.size(); ++i) v[i] = float(i);
        qvcuda::setWorkerCount(workers);
    }

    void launch() { require(run(1.0f, v.data(), int(v.size()), threads) == 0, "the launch"); }

    void requireValues() const
    {
        int const n = int(v.size());
        for (int i = 0; i < n; ++i)
            require(v[size_t(i)] == float(i / threads * threads + (i + 1) % threads), "the values");
    }
};

void runPluginBlocksUnderACap(int limit, const char* later)
{
    if (later) require(setenv("MALLOC_ARENA_MAX", later, 1) == 0, "setenv");
    int const workers = 64;
    PluginBlocks blocks(workers, 512);
    capAddressSpace(4096 * kMiB);
    size_t const before = virtualSize();
#if !defined(__SANITIZE_ADDRESS__)
    int const arenas = heapArenas();
#endif
    blocks.launch();
#if !defined(__SANITIZE_ADDRESS__)
    int const after = heapArenas();
    if (limit == 0)
        require(after == arenas, "no arena more");
    else
        require(after > arenas && after <= limit, "arenas up to the user's limit");
    require((virtualSize() - before) / workers <= 16 * kMiB, "at most 16 MiB a worker");
#endif
    (void)before, (void)limit;
    blocks.requireValues();
    allRequirementsMet();
}

TEST_F(CudaTest, WorkersRunningAPluginModuleUnderACapTakeNoHeapArenaOfTheirOwn)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* variable;
        const char* value;
        int arenas;         // the user's limit, 0 for none
        const char* later;  // MALLOC_ARENA_MAX set after the start, null for none
    };
    for (Case const c : {Case{nullptr, nullptr, 0, nullptr}, Case{"MALLOC_ARENA_MAX", "6", 6, nullptr},
                         Case{"MALLOC_ARENA_MAX", "0x6", 6, nullptr}, Case{"MALLOC_ARENA_MAX", "+16", 16, nullptr},
                         Case{"MALLOC_ARENA_MAX", " 16", 16, nullptr},
                         Case{"GLIBC_TUNABLES", "glibc.malloc.tcache_count=7:glibc.malloc.arena_max=6", 6, nullptr},
                         Case{"GLIBC_TUNABLES", "glibc.malloc.arena_max=+16", 16, nullptr},
                         Case{nullptr, nullptr, 0, "4"}}) {
        SCOPED_TRACE(std::string(c.variable ? c.value : "no limit") + (c.later ? ", set later" : ""));
        ArenaLimitEnvironment const environment(c.variable, c.value);
        EXPECT_EXIT(runPluginBlocksUnderACap(c.arenas, c.later), ::testing::ExitedWithCode(0), "done");
    }
}

// The field `number` of /proc/self/stat.
unsigned long statField(int number)
{
    std::ifstream file("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= number; ++i) fields >> field;
    return std::stoul(field);
}

// A process may tell the system that its environment's strings lie elsewhere
// (prctl PR_SET_MM_MAP, with no privilege): in memory it does not have, or in
// memory of its own that holds anything, here strings whose last one runs up
// to memory it does not have without an end ("GLIBC_TUN"). A launch of a
// plug-in's kernel under a cap then reads nothing beyond them and computes;
// where it cannot read them it cannot tell the limit of arenas the C library
// read, and leaves the allocator as it is (the workers take arenas of their
// own).
void runPluginBlocksWithTheEnvironmentElsewhere(bool held)
{
    size_t const page = size_t(sysconf(_SC_PAGESIZE));
    char* const strings = reinterpret_cast<char*>(uintptr_t(1) << 44);  // far from every mapping
    if (held) {
        void* const m = mmap(strings, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE,
                             -1, 0);
        require(m == strings, "memory for the strings");
        static char const last[] = "GLIBC_TUN";
        std::memset(strings, 0, page);
        std::strcpy(strings, "HOME=/");
        std::memcpy(strings + page - (sizeof last - 1), last, sizeof last - 1);
        require(munmap(strings + page, page) == 0, "nothing after the strings");
    }
    prctl_mm_map map{};
    map.start_code = statField(26);
    map.end_code = statField(27);
    map.start_stack = statField(28);
    map.start_data = statField(45);
    map.end_data = statField(46);
    map.start_brk = statField(47);
    map.brk = reinterpret_cast<uintptr_t>(sbrk(0));
    map.arg_start = statField(48);
    map.arg_end = statField(49);
    map.env_start = reinterpret_cast<uintptr_t>(strings);
    map.env_end = map.env_start + page;
    map.exe_fd = -1;
    require(prctl(PR_SET_MM, PR_SET_MM_MAP, &map, sizeof map, 0) == 0, "PR_SET_MM_MAP");
    require(statField(50) == map.env_start, "the environment's strings elsewhere");
    PluginBlocks blocks(8, 256);
    capAddressSpace(4096 * kMiB);
#if !defined(__SANITIZE_ADDRESS__)
    int const arenas = heapArenas();
#endif
    blocks.launch();
#if !defined(__SANITIZE_ADDRESS__)
    require(held || heapArenas() > arenas, "the allocator left as it is");
#endif
    blocks.requireValues();
    allRequirementsMet();
}

TEST_F(CudaTest, ALaunchUnderACapReadsTheEnvironmentsStringsOnlyWhereTheProcessHasMemory)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's allocator has no arenas to share, and its shadow lies where the strings go";
#endif
    unsigned size = 0;
    if (prctl(PR_SET_MM, PR_SET_MM_MAP_SIZE, &size, 0, 0) != 0 || size != sizeof(prctl_mm_map))
        GTEST_SKIP() << "the system cannot move the environment's strings";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (bool const held : {false, true}) {
        SCOPED_TRACE(held ? "in memory of the process's own" : "in memory it does not have");
        EXPECT_EXIT(runPluginBlocksWithTheEnvironmentElsewhere(held), ::testing::ExitedWithCode(0), "done");
    }
}

}  // namespace
