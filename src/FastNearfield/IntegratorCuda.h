#ifndef QV_FASTNEARFIELD_INTEGRATORCUDA_H
#define QV_FASTNEARFIELD_INTEGRATORCUDA_H

#include <cstddef>
#include <vector>

// Builds the Gauss-Legendre rule of the given order (1 to 512) and uploads its
// non-positive half under the model prefix ("RectangularPiston",
// "CircularPiston") into the double-precision symbols, then into the
// single-precision symbols of the current device context.
extern "C" void setCudaIntegratorParameters(const char* prefix, int order);

// The first (order + 1)/2 (node, weight) pairs of an interleaved table of a
// symmetric rule, in T: the half that the uploaders store. An order outside
// 1..512 gives empty tables, which the uploaders refuse before reading them
// (a huge or negative order must not decide an allocation).
template <typename T>
struct HalfRule {
    HalfRule(int order, double const* data)
    {
        if (order < 1 || order > 512) return;
        size_t const half = size_t(order + 1) / 2;
        nodes.resize(half);
        weights.resize(half);
        for (size_t i = 0; i < half; ++i) {
            nodes[i] = T(data[2 * i]);
            weights[i] = T(data[2 * i + 1]);
        }
    }
    std::vector<T> nodes, weights;
};

#endif
