// The runtime within the limits of the process's address space: the room a
// launch leaves the rest of the process under a cap on its size, the stacks of
// its helpers, the mappings its guard pages take, and the heap arenas of its
// workers.

#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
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
// ---- the user's limit of heap arenas -----------------------------------------
//
// The C library reads its limit of heap arenas once, as the process starts,
// from the environment it starts with: each GLIBC_TUNABLES entry, in order,
// sets glibc.malloc.arena_max wherever its "name=value" pairs name it, and a
// MALLOC_ARENA_MAX entry sets it while nothing set it before. Nothing the
// process does to its environment afterwards changes the limit. So the limit
// is read from the environment's strings as the process started: those lie
// one after another in its memory, where the system put them, and the array
// of their starts follows the arguments' on the initial stack. In that memory
// the library has ended the value of each tunable it recognised in a
// GLIBC_TUNABLES entry (where a ':' was), and has put a whole copy of the entry
// in the array in its place.

// The process's arguments as it started. The C library passes them to the
// constructors of every module, also to those of a module loaded later (the
// runtime as a plug-in's dependency).
int startArgc = -1;
char** startArgv = nullptr;

__attribute__((constructor)) void keepStartArguments(int argc, char** argv, char**)
{
    startArgc = argc;
    startArgv = argv;
}

// The process's starting environment strings, [*begin, *end) of its memory, as
// the system reports them (fields 50 and 51 of /proc/self/stat). Read on the
// stack: false when it cannot be read.
bool startEnvironment(const char** begin, const char** end)
{
    char text[4096];
    int const fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t n = 0;
    for (ssize_t got; n < sizeof text - 1 && (got = read(fd, text + n, sizeof text - 1 - n)) != 0; n += size_t(got))
        if (got < 0) {
            close(fd);
            return false;
        }
    close(fd);
    text[n] = '\0';
    // The command's name, the second field, may hold spaces and parentheses.
    const char* p = std::strrchr(text, ')');
    if (!p) return false;
    ++p;
    unsigned long long range[2] = {0, 0};
    for (int field = 3; field <= 51; ++field) {
        while (*p == ' ') ++p;
        if (*p == '\0' || *p == '\n') return false;
        if (field >= 50) range[field - 50] = std::strtoull(p, nullptr, 10);
        while (*p != '\0' && *p != ' ' && *p != '\n') ++p;
    }
    if (range[0] == 0 || range[1] < range[0]) return false;
    *begin = reinterpret_cast<const char*>(uintptr_t(range[0]));
    *end = reinterpret_cast<const char*>(uintptr_t(range[1]));
    return true;
}

// Whether every page of [begin, end) is mapped. The system reports the range
// the process last gave it (prctl PR_SET_MM_MAP moves it anywhere, even
// unprivileged), which need not be memory the process still has.
bool mapped(const char* begin, const char* end)
{
    size_t const page = pageBytes();
    uintptr_t const last = uintptr_t(end) + page - 1;
    unsigned char resident[256];
    for (uintptr_t at = uintptr_t(begin) / page * page; at + page <= last; at += sizeof resident * page) {
        size_t const pages = std::min<size_t>(sizeof resident, (last - at) / page);
        if (mincore(reinterpret_cast<void*>(at), pages * page, resident) != 0) return false;
    }
    return true;
}

// A character of a starting environment string, with a ':' where the C
// library ended a tunable's value.
char original(const char* p) { return *p != '\0' ? *p : ':'; }

// Whether [text, end) spells `name` (a name without ':').
bool spells(const char* text, const char* end, const char* name)
{
    size_t const n = std::strlen(name);
    return size_t(end - text) == n && std::memcmp(text, name, n) == 0;
}

// Whether the number [text, end) sets the limit, as the C library reads it:
// after blanks and a sign, digits in base 16 ("0x"), 8 (a leading "0") or 10,
// up to the first that is not one; a value of at least 1 sets it. A negative
// value is taken as a huge unsigned one and one too large as the largest, so
// the limit is set exactly when a digit read is not 0.
bool setsALimit(const char* text, const char* end)
{
    while (text < end && (*text == ' ' || *text == '\t')) ++text;
    if (text < end && (*text == '-' || *text == '+')) ++text;
    if (text == end || *text < '0' || *text > '9') return false;
    bool hex = false;
    if (*text == '0' && end - text > 1 && (text[1] == 'x' || text[1] == 'X')) {
        hex = true;
        text += 2;
    }
    bool const octal = !hex && *text == '0';
    for (; text < end; ++text) {
        char const c = *text;
        bool const digit = octal ? c >= '0' && c <= '7'
                                 : (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
        if (!digit) return false;
        if (c != '0') return true;
    }
    return false;
}

// Reads one starting environment string [entry, end) as the C library does:
// *set once it sets the limit.
void readEntry(const char* entry, const char* end, bool* set)
{
    const char* equals = entry;
    while (equals < end && original(equals) != '=') ++equals;
    if (equals == end) return;
    if (spells(entry, equals, "MALLOC_ARENA_MAX")) {
        if (!*set && setsALimit(equals + 1, end)) *set = true;
        return;
    }
    if (!spells(entry, equals, "GLIBC_TUNABLES")) return;
    // "name=value" pairs separated by ':'; a name that meets ':' before '='
    // is passed over, and one that meets the end ends the list.
    for (const char* p = equals + 1; p < end;) {
        const char* const name = p;
        while (p < end && original(p) != '=' && original(p) != ':') ++p;
        if (p == end) return;
        if (original(p) == ':') {
            ++p;
            continue;
        }
        const char* const nameEnd = p++;
        const char* const value = p;
        while (p < end && original(p) != ':') ++p;
        if (spells(name, nameEnd, "glibc.malloc.arena_max") && setsALimit(value, p)) *set = true;
        if (p < end) ++p;
    }
}

// The length of the GLIBC_TUNABLES string at `at` of the starting environment
// when `copy` is the whole copy the C library made of it: the same text, with
// ':' where the library ended a value. False when it is not.
bool copyOf(const char* copy, const char* at, const char* end, size_t* length)
{
    size_t n = 0;
    for (; copy[n] != '\0'; ++n)
        if (at + n >= end || (at[n] != copy[n] && !(at[n] == '\0' && copy[n] == ':'))) return false;
    if (at + n >= end || at[n] != '\0') return false;
    *length = n;
    return true;
}

enum class UserLimit {
    None,
    Set,
    Unread,   // the starting environment could not be read
    Unclear,  // the host changed the array of the environment's starts so
              // that where a GLIBC_TUNABLES entry ended cannot be told, or
              // the strings are no longer in memory the process has
};

// Whether the user set a limit of heap arenas in the environment the process
// started with. Allocates nothing.
//
// The strings lie one after another, so each starts where the one before it
// ended. Where a string ends is plain for all but a GLIBC_TUNABLES entry,
// which the C library cut at each recognised tunable: there the library's
// copy, in the array at the entry's place, tells its length. The array is
// the process's environment until the host adds a variable; changing one in
// place puts the host's string at its place, removing one moves the later
// ones down. An entry whose place holds a start further on was removed; a
// GLIBC_TUNABLES entry whose copy is not found, and that is not the last
// string, leaves the limit unclear.
UserLimit userArenaLimit()
{
    const char* begin = nullptr;
    const char* end = nullptr;
    if (startArgc < 0 || !startArgv || !startEnvironment(&begin, &end)) return UserLimit::Unread;
    if (startArgv[startArgc] != nullptr || !mapped(begin, end)) return UserLimit::Unclear;
    char* const* place = startArgv + startArgc + 1;
    bool set = false;
    static char const tunables[] = "GLIBC_TUNABLES=";
    for (const char* at = begin; at < end;) {
        const char* const there = *place;
        bool const tunable =
            size_t(end - at) >= sizeof tunables - 1 && std::memcmp(at, tunables, sizeof tunables - 1) == 0;
        size_t length = strnlen(at, size_t(end - at));
        bool const last = at + length + 1 >= end;
        if (there >= begin && there < end) {
            // A start of the starting environment: this one, or, past it,
            // a later one, the strings before it removed.
            if (there < at || (tunable && !last)) return UserLimit::Unclear;
            if (there == at) ++place;
        } else if (there) {
            // The library's copy of a GLIBC_TUNABLES entry, or a string that
            // the host put in the place of this one.
            if (tunable && !copyOf(there, at, end, &length) && !last) return UserLimit::Unclear;
            ++place;
        } else if (tunable && !last) {
            return UserLimit::Unclear;  // removed, with those after it
        }
        readEntry(at, at + length, &set);
        at += length + 1;
    }
    return set ? UserLimit::Set : UserLimit::None;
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
// for the kernels of such a module, never where the user chose a limit (or
// may have: it cannot be told), and it changes nothing where the library has
// already fixed its limit (a process that had more than eight arenas).
// Without a cap the allocator is left as the host has it: the workers' arenas
// are address space reserved, not memory used. False when the user's limit
// or the arenas could not be read (no descriptor, no memory to list them):
// tried again at the next launch.
bool shareHeapArenas() noexcept
{
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
    switch (userArenaLimit()) {
    case UserLimit::Unread: return false;
    case UserLimit::Set:
    case UserLimit::Unclear: return true;
    case UserLimit::None: break;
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
