/*
 * Declares the runtime operations of the host build with C linkage and exported visibility, plus
 * typed C++ overloads that cast their pointer or symbol argument and forward to the untyped ones.
 */
#ifndef QVCUDA_API_H
#define QVCUDA_API_H

// The runtime operations of the stand-in. Every failing call returns its error
// and also records it as the calling thread's last error.

#include <cstddef>

#include "qvcuda/types.h"

// Default visibility keeps these symbols exported even when a module is built with hidden
// visibility, unlike QVCUDA_LOCAL in the kernel header.
#define QVCUDA_API __attribute__((visibility("default")))

extern "C" {
QVCUDA_API cudaError_t cudaGetDeviceCount(int* count);
QVCUDA_API cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device);
QVCUDA_API cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attr, int device);
QVCUDA_API cudaError_t cudaSetDevice(int device);
QVCUDA_API cudaError_t cudaGetDevice(int* device);
// Returns the calling thread's last recorded error and resets it to cudaSuccess;
// cudaPeekAtLastError returns it without the reset.
QVCUDA_API cudaError_t cudaGetLastError(void);
QVCUDA_API cudaError_t cudaPeekAtLastError(void);
QVCUDA_API const char* cudaGetErrorString(cudaError_t error);
QVCUDA_API const char* cudaGetErrorName(cudaError_t error);
QVCUDA_API cudaError_t cudaMalloc(void** devPtr, size_t size);
QVCUDA_API cudaError_t cudaFree(void* devPtr);
QVCUDA_API cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, cudaMemcpyKind kind);
QVCUDA_API cudaError_t cudaMemset(void* devPtr, int value, size_t count);
// The symbol is the address of a constant variable, and offset counts bytes into it; the defaults
// copy host to symbol here and symbol to host in the read below.
QVCUDA_API cudaError_t cudaMemcpyToSymbol(const void* symbol, const void* src, size_t count,
                                          size_t offset = 0,
                                          cudaMemcpyKind kind = cudaMemcpyHostToDevice);
QVCUDA_API cudaError_t cudaMemcpyFromSymbol(void* dst, const void* symbol, size_t count,
                                            size_t offset = 0,
                                            cudaMemcpyKind kind = cudaMemcpyDeviceToHost);
QVCUDA_API cudaError_t cudaDeviceSynchronize(void);
QVCUDA_API cudaError_t cudaDeviceReset(void);
// The old names of the two operations above, which the system still calls.
QVCUDA_API cudaError_t cudaThreadSynchronize(void);
QVCUDA_API cudaError_t cudaThreadExit(void);
QVCUDA_API cudaError_t cudaStreamSynchronize(cudaStream_t stream);
QVCUDA_API cudaError_t cudaRuntimeGetVersion(int* version);
QVCUDA_API cudaError_t cudaDriverGetVersion(int* version);
}

// Typed forms, as the C++ interface of the runtime offers them.
template <class T>
inline cudaError_t cudaMalloc(T** devPtr, size_t size)
{
    // The untyped overload is chosen over this template because a non-template function wins an
    // exact tie, so this call does not recurse.
    return cudaMalloc(reinterpret_cast<void**>(devPtr), size);
}

template <class T>
inline cudaError_t cudaMemcpyToSymbol(const T& symbol, const void* src, size_t count,
                                      size_t offset = 0,
                                      cudaMemcpyKind kind = cudaMemcpyHostToDevice)
{
    // Takes the variable itself, as in cudaMemcpyToSymbol(table, src, bytes), and passes its
    // address to the untyped form.
    return cudaMemcpyToSymbol(static_cast<const void*>(&symbol), src, count, offset, kind);
}

template <class T>
inline cudaError_t cudaMemcpyFromSymbol(void* dst, const T& symbol, size_t count,
                                        size_t offset = 0,
                                        cudaMemcpyKind kind = cudaMemcpyDeviceToHost)
{
    return cudaMemcpyFromSymbol(dst, static_cast<const void*>(&symbol), count, offset, kind);
}

#endif
