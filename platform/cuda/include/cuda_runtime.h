#ifndef QVCUDA_CUDA_RUNTIME_H
#define QVCUDA_CUDA_RUNTIME_H

// The host stand-in for the CUDA runtime. It is on the include path only in the
// default build: kernels (.cu files) are compiled as C++ and run on the CPU
// cores. In the nvcc build the toolkit's own header of this name is used.

#include <cstddef>

#include "qvcuda/types.h"
#include "qvcuda/api.h"
#include "qvcuda/kernel.h"
#include "qvcuda/portable.h"

#endif
