#ifndef QVCUDA_SRC_STATE_H
#define QVCUDA_SRC_STATE_H

// Internal interface between the parts of the host runtime.

#include <cuda_runtime.h>

namespace qvcuda {
namespace detail {

// Records a failing result as the calling thread's last error and returns it.
cudaError_t record(cudaError_t e);

}  // namespace detail
}  // namespace qvcuda

#endif
