// Upload of a computed Gauss-Legendre rule into the GPU units' constant symbols.
#include "FastNearfield/IntegratorCuda.h"

#include <cuda_runtime.h>

#include <iostream>
#include <vector>

#include "FastNearfield/GaussLegendre.h"
#include "FastNearfield/RectangularPistonCuda.dp.h"
#include "FastNearfield/RectangularPistonCuda.h"
#include "core/CudaCheck.h"
#include "core/ErrorHandler.h"

namespace {
const char* const kUnit = "src/FastNearfield/IntegratorCuda";
}

extern "C" void setCudaIntegratorParameters(const char* prefix, int order)
{
    QV_CUDA_PENDING("start setCudaIntegratorParameters", 13, kUnit);
    // Refused before the rule is built: the symbols hold the half of a rule
    // of at most 512 nodes, and a huge order would only allocate and compute.
    QV_CHECK(order>0, 16, kUnit);
    QV_CHECK(order<=512, 16, kUnit);
    unsigned const half = unsigned(order + 1) / 2;
    std::cout << "setting order " << order << "elements: " << half << std::endl;

    std::vector<double> x(static_cast<size_t>(order)), w(static_cast<size_t>(order));
    legendre_compute(order, x.data(), w.data());
    setIntegratorWeightsSym_d(prefix, x.data(), w.data(), order);

    std::vector<float> xf(half), wf(half);
    for (unsigned i = 0; i < half; ++i) {
        xf[i] = float(x[i]);
        wf[i] = float(w[i]);
    }
    setIntegratorWeightsSym(prefix, xf.data(), wf.data(), order);
    QV_CUDA_PENDING("end setCudaIntegratorParameters", 41, kUnit);
}
