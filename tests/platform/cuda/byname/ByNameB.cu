// A unit that nothing references: only its constant symbol, found by name.
#include <cuda_runtime.h>

__constant__ int qvtest_byname_b[2];
QV_DEVICE_SYMBOL(qvtest_byname_b);
