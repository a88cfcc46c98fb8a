#ifndef QV_TESTS_SUPPORT_FAILING_NEW_H
#define QV_TESTS_SUPPORT_FAILING_NEW_H

// A replacement of operator new for a test program of its own (it serves every
// allocation of the program, the plug-ins it loads included): it throws
// std::bad_alloc when the program's newFails() says so, and is the C++
// library's operator new (found next in the lookup order) otherwise. The
// library's array and nothrow forms come here too. Included by one source
// file of the program.

#include <dlfcn.h>

#include <cstddef>
#include <cstdlib>
#include <new>

// Asked once for every allocation; may count them.
bool newFails();

void* operator new(std::size_t size)
{
    if (newFails()) throw std::bad_alloc();
    static auto const next = reinterpret_cast<void* (*)(std::size_t)>(::dlsym(RTLD_NEXT, "_Znwm"));
    if (next == nullptr) std::abort();
    return next(size);
}

#endif
