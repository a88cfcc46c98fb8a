#ifndef QV_TESTS_SUPPORT_FAILING_MALLOC_H
#define QV_TESTS_SUPPORT_FAILING_MALLOC_H

// Replacements of malloc, calloc and realloc for a test program of their own
// (they serve every allocation of the program): each fails with ENOMEM when
// the program's mallocFails() says so, and is the C library's otherwise.
// AddressSanitizer brings its own allocator: a program built with it keeps
// that one. Included by one source file of the program.

#include <cerrno>
#include <cstddef>

bool mallocFails();

#if !defined(__SANITIZE_ADDRESS__)
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);

extern "C" void* malloc(size_t size)
{
    if (mallocFails()) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}

extern "C" void* calloc(size_t n, size_t size)
{
    if (mallocFails()) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_calloc(n, size);
}

extern "C" void* realloc(void* p, size_t size)
{
    if (mallocFails()) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_realloc(p, size);
}
#endif

#endif
