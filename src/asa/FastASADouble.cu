// The plane-by-plane propagation with double-precision data (suffix _d); the
// device arithmetic stays single precision.

#include <complex>

#include <cufft.h>

#include "core/CudaFunctions.h"

#define ASA_NAME(name) name##_d

namespace {
struct AsaUnit {
    using C = Complexd;
    using R = double;
    using Host = std::complex<double>;
    static constexpr const char* version = "Cuda version using FastASA_d";
    static constexpr cufftType type = CUFFT_Z2Z;
    static constexpr int planLine = 646, execLine = 725;
    static cufftResult inverse(cufftHandle plan, C* plane)
    {
        return cufftExecZ2Z(plan, reinterpret_cast<cufftDoubleComplex*>(plane),
                            reinterpret_cast<cufftDoubleComplex*>(plane), CUFFT_INVERSE);
    }
};
}  // namespace

#include "asa/FastASA.cuh"
