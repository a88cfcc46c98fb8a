#ifndef QVCUFFT_CUFFT_H
#define QVCUFFT_CUFFT_H

// The 2-D complex transforms of the FFT library of the GPU units: plans in
// single (C2C) and double (Z2Z) precision, execution on device memory and plan
// destruction, with the library's result codes. Transforms are unnormalised;
// FORWARD uses e^(-2 pi i ...), INVERSE e^(+2 pi i ...).

#include <cuda_runtime.h>

#define QVCUFFT_API __attribute__((visibility("default")))

typedef enum cufftResult_t {
    CUFFT_SUCCESS = 0,
    CUFFT_INVALID_PLAN = 1,
    CUFFT_ALLOC_FAILED = 2,
    CUFFT_INVALID_TYPE = 3,
    CUFFT_INVALID_VALUE = 4,
    CUFFT_INTERNAL_ERROR = 5,
    CUFFT_EXEC_FAILED = 6,
    CUFFT_SETUP_FAILED = 7,
    CUFFT_INVALID_SIZE = 8,
    CUFFT_UNALIGNED_DATA = 9,
    CUFFT_INCOMPLETE_PARAMETER_LIST = 10,
    CUFFT_INVALID_DEVICE = 11,
    CUFFT_PARSE_ERROR = 12,
    CUFFT_NO_WORKSPACE = 13,
    CUFFT_NOT_IMPLEMENTED = 14,
    CUFFT_LICENSE_ERROR = 15,
    CUFFT_NOT_SUPPORTED = 16
} cufftResult;

typedef enum cufftType_t {
    CUFFT_R2C = 0x2a,
    CUFFT_C2R = 0x2c,
    CUFFT_C2C = 0x29,
    CUFFT_D2Z = 0x6a,
    CUFFT_Z2D = 0x6c,
    CUFFT_Z2Z = 0x69
} cufftType;

#define CUFFT_FORWARD -1
#define CUFFT_INVERSE 1

typedef int cufftHandle;
typedef float2 cufftComplex;
typedef double2 cufftDoubleComplex;

extern "C" {
// A plan for nx x ny samples, ny contiguous (nx the slow dimension). Sizes
// below 1 give CUFFT_INVALID_SIZE; types other than C2C and Z2Z are not offered.
QVCUFFT_API cufftResult cufftPlan2d(cufftHandle* plan, int nx, int ny, cufftType type);
// One transform of a C2C plan; in place when idata == odata.
QVCUFFT_API cufftResult cufftExecC2C(cufftHandle plan, cufftComplex* idata, cufftComplex* odata, int direction);
// The same for a Z2Z plan.
QVCUFFT_API cufftResult cufftExecZ2Z(cufftHandle plan, cufftDoubleComplex* idata, cufftDoubleComplex* odata,
                                     int direction);
QVCUFFT_API cufftResult cufftDestroy(cufftHandle plan);
}

#endif
