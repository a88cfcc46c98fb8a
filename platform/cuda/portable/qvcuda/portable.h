#ifndef QVCUDA_PORTABLE_H
#define QVCUDA_PORTABLE_H

// The part of the kernel language that differs between the host build and the
// nvcc build, behind one interface that both compile:
//   QV_LAUNCH(kernel, grid, block)(args...)   a kernel launch; template kernels in
//                                             parentheses: QV_LAUNCH((k<float>), g, b)
//   QV_DEVICE_SYMBOL(sym)                     after a __constant__ definition: makes
//                                             the symbol reachable by its name
//   qvcuda::memcpyToSymbolByName(name, src, bytes, offset)
// and (compat.h) the old runtime names that the system still uses.

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include <cuda_runtime.h>

#if defined(__CUDACC__) || defined(QV_NVCC)
#define QV_LAUNCH(kernel, grid, block) kernel<<<(grid), (block)>>>
#else
// Arguments are copied with their own types and converted to the kernel's
// parameter types at each call: pass nullptr, not 0, for a null pointer.
#define QV_LAUNCH(kernel, grid, block) QVCUDA_LAUNCH_IMPL(kernel, grid, block)
#endif

#include "qvcuda/compat.h"

namespace qvcuda {

namespace detail {

struct SymbolEntry {
    const char* name;
    const void* address;
    size_t size;
};

// The constant symbols of this module (executable or plug-in). Hidden, so every
// module that carries GPU units looks up its own copies.
__attribute__((visibility("hidden"))) inline std::vector<SymbolEntry>& moduleSymbols()
{
    static std::vector<SymbolEntry> symbols;
    return symbols;
}

#if !(defined(__CUDACC__) || defined(QV_NVCC))
QVCUDA_API void registerSymbol(const char* name, const void* address, size_t size);
QVCUDA_API void unregisterSymbol(const void* address);
#endif

// The constant memory of one module, as a GPU has it.
constexpr size_t kConstantBytesPerModule = 65536;

// Registers a constant symbol of this module. A symbol that would take the
// module's constant memory beyond the GPU's 64 KiB is refused, as the GPU
// toolchain refuses such a module: it stays unknown to the runtime and to the
// lookup by name.
struct __attribute__((visibility("hidden"))) SymbolRegistrar {
    const void* address;
    SymbolRegistrar(const char* name, const void* addr, size_t size) : address(nullptr)
    {
        size_t taken = 0;
        for (auto const& e : moduleSymbols()) taken += e.size;
        if (size > kConstantBytesPerModule - taken) {
            std::fprintf(stderr,
                         "qvcuda: __constant__ %s: %zu bytes would take the module's constant "
                         "memory beyond %zu bytes (%zu taken); refused\n",
                         name, size, kConstantBytesPerModule, taken);
            return;
        }
        // Made as the module is loaded, where an exception would end the
        // process: a symbol without memory to list it is refused too.
        try {
            moduleSymbols().push_back(SymbolEntry{name, addr, size});
        } catch (...) {
            std::fprintf(stderr, "qvcuda: __constant__ %s: no memory to register it; refused\n", name);
            return;
        }
        address = addr;
#if !(defined(__CUDACC__) || defined(QV_NVCC))
        registerSymbol(name, addr, size);
#endif
    }
    ~SymbolRegistrar()
    {
        if (!address) return;
        auto& v = moduleSymbols();
        for (auto it = v.begin(); it != v.end(); ++it)
            if (it->address == address) {
                v.erase(it);
                break;
            }
#if !(defined(__CUDACC__) || defined(QV_NVCC))
        unregisterSymbol(address);
#endif
    }
};

__attribute__((visibility("hidden"))) inline const SymbolEntry* findSymbol(const char* name)
{
    for (auto const& e : moduleSymbols())
        if (std::strcmp(e.name, name) == 0) return &e;
    return nullptr;
}

// Makes the runtime record an invalid-symbol error as the last error: a host
// address that no unit registered is not a symbol.
inline cudaError_t failUnknownSymbol()
{
    static const char notASymbol = 0;
    (void)cudaMemcpyToSymbol(static_cast<const void*>(&notASymbol), &notASymbol, 1, 0,
                             cudaMemcpyHostToDevice);
    return cudaErrorInvalidSymbol;
}

}  // namespace detail

// Copies host data into the constant symbol of this module with the given name.
// An unknown name fails with cudaErrorInvalidSymbol, also left as the last error.
inline cudaError_t memcpyToSymbolByName(const char* name, const void* src, size_t bytes,
                                        size_t offset = 0)
{
    const detail::SymbolEntry* e = detail::findSymbol(name);
    if (!e) return detail::failUnknownSymbol();
    return cudaMemcpyToSymbol(e->address, src, bytes, offset, cudaMemcpyHostToDevice);
}

}  // namespace qvcuda

#define QVCUDA_CAT2(a, b) a##b
#define QVCUDA_CAT(a, b) QVCUDA_CAT2(a, b)
#define QV_DEVICE_SYMBOL(sym)                                                          \
    static ::qvcuda::detail::SymbolRegistrar QVCUDA_CAT(qvcuda_symbol_, sym)(#sym, &(sym), \
                                                                             sizeof(sym))

#endif
