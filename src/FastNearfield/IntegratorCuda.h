#ifndef QV_FASTNEARFIELD_INTEGRATORCUDA_H
#define QV_FASTNEARFIELD_INTEGRATORCUDA_H

// Builds the Gauss-Legendre rule of the given order (1 to 512) and uploads its
// non-positive half under the model prefix ("RectangularPiston",
// "CircularPiston") into the double-precision symbols, then into the
// single-precision symbols of the current device context.
extern "C" void setCudaIntegratorParameters(const char* prefix, int order);

#endif
