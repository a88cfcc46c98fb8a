// The plane-by-plane propagation in single precision (suffix _f).

#include <complex>

#include <cufft.h>

#include "core/CudaFunctions.h"

#define ASA_NAME(name) name##_f

namespace {
struct AsaUnit {
    using C = Complex;
    using R = float;
    using Host = std::complex<float>;
    static constexpr const char* version = "Cuda version using FastASA_f";
    static constexpr cufftType type = CUFFT_C2C;
    static constexpr int planLine = 644, execLine = 723;
    static cufftResult inverse(cufftHandle plan, C* plane)
    {
        return cufftExecC2C(plan, reinterpret_cast<cufftComplex*>(plane), reinterpret_cast<cufftComplex*>(plane),
                            CUFFT_INVERSE);
    }
};
}  // namespace

#include "asa/FastASA.cuh"
