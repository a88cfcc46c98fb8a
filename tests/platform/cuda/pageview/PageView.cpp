// Preloaded into a test process, shows it a system of 64 KiB pages, as several
// aarch64 and ppc64le distributions have: the page size the process asks for
// is 64 KiB, its mappings start on such a page and take whole ones (a file's
// too: what lies past the file's end stays reserved), and mprotect, madvise
// and munmap refuse an address inside one, as that system's kernel does. Only calls that go through the dynamic linker see it; the C library's
// own (thread stacks, the heap) are left as they are.
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace {

constexpr size_t kPage = 64 * 1024;

template <class F>
F real(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

bool inside(void* addr) { return reinterpret_cast<uintptr_t>(addr) % kPage != 0; }

size_t whole(size_t bytes) { return (bytes + kPage - 1) / kPage * kPage; }

}  // namespace

extern "C" {

__attribute__((visibility("default"))) long sysconf(int name)
{
    static auto const next = real<long (*)(int)>("sysconf");
    return name == _SC_PAGESIZE ? long(kPage) : next(name);
}

__attribute__((visibility("default"))) int getpagesize() { return int(kPage); }

__attribute__((visibility("default"))) void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset)
{
    static auto const next = real<void* (*)(void*, size_t, int, int, int, off_t)>("mmap");
    static auto const unmap = real<int (*)(void*, size_t)>("munmap");
    if (addr || length == 0) return next(addr, length, prot, flags, fd, offset);
    bool const file = !(flags & MAP_ANONYMOUS);
    // A larger anonymous mapping, trimmed to the part that starts on a 64 KiB
    // page; for a file, the room that its mapping then takes.
    size_t const want = whole(length);
    int const roomFlags = file ? MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE : flags;
    char* const m = static_cast<char*>(next(nullptr, want + kPage, file ? PROT_NONE : prot, roomFlags, -1, 0));
    if (m == MAP_FAILED) return m;
    char* const start = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(m) + kPage - 1) / kPage * kPage);
    if (start > m) unmap(m, size_t(start - m));
    if (start + want < m + want + kPage) unmap(start + want, size_t(m + want + kPage - (start + want)));
    if (!file) return start;
    void* const mapped = next(start, length, prot, flags | MAP_FIXED, fd, offset);
    if (mapped == MAP_FAILED) unmap(start, want);
    return mapped;
}

__attribute__((visibility("default"))) int munmap(void* addr, size_t length)
{
    static auto const next = real<int (*)(void*, size_t)>("munmap");
    if (inside(addr)) return errno = EINVAL, -1;
    return next(addr, whole(length));
}

__attribute__((visibility("default"))) int mprotect(void* addr, size_t length, int prot)
{
    static auto const next = real<int (*)(void*, size_t, int)>("mprotect");
    if (inside(addr)) return errno = EINVAL, -1;
    return next(addr, whole(length), prot);
}

__attribute__((visibility("default"))) int madvise(void* addr, size_t length, int advice)
{
    static auto const next = real<int (*)(void*, size_t, int)>("madvise");
    if (inside(addr)) return errno = EINVAL, -1;
    return next(addr, whole(length), advice);
}

}  // extern "C"
