// The runtime within the limits of the process's address space: the room a
// launch leaves the rest of the process under a cap on its size, the stacks of
// its helpers, the mappings its guard pages take, and the heap arenas of its
// workers.

#include <link.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "addresscap.h"
#include "state.h"

// Makes pages of a mapping fault on access without splitting the mapping
// (Linux 6.13); older system headers lack the name.
#ifndef MADV_GUARD_INSTALL
#define MADV_GUARD_INSTALL 102
#endif

namespace qvcuda {
namespace detail {
namespace {

// A helper thread's own stack runs the threads of a block before they reach a
// barrier, the first of them after, and the runtime's own frames.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kThreadStackBytes = size_t(1) << 20;
#else
constexpr size_t kThreadStackBytes = 256 * 1024;
#endif

// Under a cap on the address space, the room a launch leaves to the rest of
// the process: the workers that take part are those whose needs fit in the
// room beyond it.
constexpr size_t kHeadroomBytes = size_t(16) << 20;

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
// Whether `text` sets a limit of heap arenas: a positive number, in any base
// the C library reads it in (0x6, 06, 6).
bool positiveNumber(const char* text)
{
    if (!std::isdigit(static_cast<unsigned char>(*text))) return false;
    char* end = nullptr;
    return std::strtoull(text, &end, 0) > 0 && end != text;
}

// Whether the user chose a limit of heap arenas, MALLOC_ARENA_MAX or
// glibc.malloc.arena_max in GLIBC_TUNABLES, which the C library read from the
// environment that the process started with: that environment as the system
// keeps it (the host may have changed its own since), and the process's own
// (the C library cuts GLIBC_TUNABLES short in the first, keeping it whole in
// the second). May throw std::bad_alloc.
bool userArenaLimit()
{
    std::string environment;
    std::ifstream file("/proc/self/environ", std::ios::binary);
    if (file) environment.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    for (const char* name : {"MALLOC_ARENA_MAX", "GLIBC_TUNABLES"})
        if (const char* value = std::getenv(name)) environment += std::string(name) + "=" + value + '\0';
    static char const arenaMax[] = "MALLOC_ARENA_MAX=", tunables[] = "GLIBC_TUNABLES=",
                      tunable[] = "glibc.malloc.arena_max=";
    for (const char* entry = environment.c_str(); entry < environment.c_str() + environment.size();
         entry += std::strlen(entry) + 1) {
        if (std::strncmp(entry, arenaMax, sizeof arenaMax - 1) == 0 && positiveNumber(entry + sizeof arenaMax - 1))
            return true;
        if (std::strncmp(entry, tunables, sizeof tunables - 1) != 0) continue;
        for (const char* t = entry + sizeof tunables - 1; (t = std::strstr(t, tunable)) != nullptr; ++t)
            if ((t[-1] == '=' || t[-1] == ':') && positiveNumber(t + sizeof tunable - 1)) return true;
    }
    return false;
}
#endif

// Under a cap on the address space, caps the C library's heap arenas at
// those there are. A worker allocates nothing itself, but its first use of the
// thread-local variables of a module loaded at run time (the kernels' indices
// and shared memory in a plug-in) has the C library allocate them, and a
// thread's first allocation makes it an arena of its own: 64 MiB of address
// space a worker, room that a computation under a cap needs. The limit is the
// whole process's, and the C library fixes it for good at the next new
// thread's first allocation: the threads that the host application starts
// afterwards share the arenas there are too. So it is set only under a cap,
// for the kernels of such a module, never where the user chose a limit, and it changes nothing where the library has
// already fixed its limit (a process that had more than eight arenas).
// Without a cap the allocator is left as the host has it: the workers' arenas
// are address space reserved, not memory used. False when the arenas could not be counted (no memory to list them):
// tried again at the next launch.
bool shareHeapArenas() noexcept
{
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
    try {
        if (userArenaLimit()) return true;
    } catch (...) {
        return false;
    }
    char* text = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    if (!f) return false;
    int const ok = malloc_info(0, f);
    std::fclose(f);
    int arenas = 0;
    if (ok == 0 && text)
        for (const char* p = text; (p = std::strstr(p, "<heap nr=")) != nullptr; ++p) ++arenas;
    std::free(text);
    if (arenas == 0) return false;
    mallopt(M_ARENA_MAX, arenas);
#endif
    return true;
}

}  // namespace

size_t pageBytes()
{
    static const size_t p = size_t(sysconf(_SC_PAGESIZE));
    return p;
}

size_t wholePages(size_t bytes) { return (bytes + pageBytes() - 1) / pageBytes() * pageBytes(); }

bool addressSpaceCapped()
{
    rlimit cap;
    return getrlimit(RLIMIT_AS, &cap) == 0 && cap.rlim_cur != RLIM_INFINITY;
}

size_t helperStackBytes()
{
    static size_t const bytes = [] {
        long const least = sysconf(_SC_THREAD_STACK_MIN);
        return wholePages(kThreadStackBytes + size_t(least > 0 ? least : 0) + moduleThreadLocalBytes(nullptr));
    }();
    return bytes;
}

unsigned workersWithRoom(unsigned wanted, size_t fiberStacks, const void* module, size_t helpersStarted)
{
    rlimit cap;
    size_t pages = 0;
    if (getrlimit(RLIMIT_AS, &cap) != 0) return wanted;
    if (!(std::ifstream("/proc/self/statm") >> pages)) return 1;
    size_t const used = pages * pageBytes() + kHeadroomBytes;
    size_t room = cap.rlim_cur > used ? size_t(cap.rlim_cur - used) : 0;
    size_t const local = moduleThreadLocalBytes(module);
    room -= std::min(room, fiberStacks);
    unsigned n = 1;
    for (size_t h = 0; n < wanted; ++h, ++n) {
        size_t const need = fiberStacks + local + (h < helpersStarted ? 0 : pageBytes() + helperStackBytes());
        if (need > room) break;
        room -= need;
    }
    return n;
}

void shareHeapArenasFor(const void* module)
{
    static bool settled = false;
    if (!settled && threadLocalsFromHeap(module)) settled = shareHeapArenas();
}

bool threadLocalsFromHeap(const void* module)
{
    struct Search {
        uintptr_t address;
        bool fromHeap;
    } search{reinterpret_cast<uintptr_t>(module), false};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            if (!holds(info, s->address)) return 0;
            bool const mainProgram = !info->dlpi_name || !*info->dlpi_name;
            for (int i = 0; i < info->dlpi_phnum; ++i)
                if (info->dlpi_phdr[i].p_type == PT_TLS) s->fromHeap = !mainProgram;
            return 1;
        },
        &search);
    return search.fromHeap;
}

size_t moduleThreadLocalBytes(const void* module)
{
    struct Search {
        uintptr_t address;  // 0: every module
        size_t bytes;
    } search{reinterpret_cast<uintptr_t>(module), 0};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            if (s->address != 0 && !holds(info, s->address)) return 0;
            for (int i = 0; i < info->dlpi_phnum; ++i)
                if (info->dlpi_phdr[i].p_type == PT_TLS)
                    s->bytes += size_t(info->dlpi_phdr[i].p_memsz + info->dlpi_phdr[i].p_align);
            return s->address == 0 ? 0 : 1;
        },
        &search);
    return search.bytes;
}

// ---- guard pages --------------------------------------------------------------

StackGuards::StackGuards() noexcept
{
    size_t limit = 65530;  // the kernel's default
    size_t used = 0;
    try {
        std::ifstream("/proc/sys/vm/max_map_count") >> limit;
        std::ifstream maps("/proc/self/maps");
        for (std::string line; std::getline(maps, line);) ++used;
    } catch (...) {
    }
    budget_ = limit > used ? (limit - used) / 2 : 0;
}

bool StackGuards::install(char* p, size_t count, size_t stride, size_t* spent)
{
    *spent = 0;
    size_t const page = pageBytes();
    size_t i = 0;
    if (inPlace())
        while (i < count && madvise(p + i * stride, page, MADV_GUARD_INSTALL) == 0) ++i;
    if (i == count) return true;
    size_t const need = 2 * (count - i);
    size_t used = used_.load();
    do {
        if (used + need > budget_) return false;
    } while (!used_.compare_exchange_weak(used, used + need));
    for (; i < count; ++i)
        if (mprotect(p + i * stride, page, PROT_NONE) != 0) {
            giveBack(need);
            return false;
        }
    *spent = need;
    return true;
}

unsigned StackGuards::workersFor(unsigned threads)
{
    if (inPlace() || threads < 2) return UINT_MAX;
    size_t const perWorker = 2 * size_t(threads - 1);
    return unsigned(std::min<size_t>(UINT_MAX, std::max<size_t>(1, budget_ / perWorker)));
}

bool StackGuards::inPlace()
{
    int known = inPlace_.load(std::memory_order_relaxed);
    if (known >= 0) return known > 0;
    size_t const page = pageBytes();
    void* m = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK,
                   -1, 0);
    if (m == MAP_FAILED) return false;
    known = madvise(m, page, MADV_GUARD_INSTALL) == 0 ? 1 : 0;
    munmap(m, 2 * page);
    inPlace_.store(known, std::memory_order_relaxed);
    return known > 0;
}

StackGuards& stackGuards()
{
    static StackGuards g;
    return g;
}

}  // namespace detail
}  // namespace qvcuda
