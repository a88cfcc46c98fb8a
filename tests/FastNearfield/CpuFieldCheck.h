#ifndef QV_TESTS_FASTNEARFIELD_CPUFIELDCHECK_H
#define QV_TESTS_FASTNEARFIELD_CPUFIELDCHECK_H

// The CPU double-precision field of the test piston (itself checked against the
// surface-integral reference) as the yardstick of the GPU paths.

#include <gtest/gtest.h>

#include <complex>
#include <vector>

#include "FastNearfield/RectangularPiston2.h"
#include "PistonReference.h"

namespace pistonref {

inline std::vector<double> cpuDoubleField(Grid3DR<double> const& g)
{
    RectangularPistonCuda2 piston(kL, kS, kK);
    piston.setUseCuda(false);
    std::vector<double> out(2 * g.nbPositions());
    quietly([&] { piston.compute(out.data(), g); });
    return out;
}

// Every point of the interleaved field `v` within rel x |CPU value| of the CPU double field.
template <typename T>
void expectNearCpuField(std::vector<T> const& v, Grid3DR<double> const& g, double rel)
{
    std::vector<double> const ref = cpuDoubleField(g);
    for (size_t i = 0; i < g.nbPositions(); ++i) {
        std::complex<double> const r(ref[2 * i], ref[2 * i + 1]), x(v[2 * i], v[2 * i + 1]);
        EXPECT_LT(std::abs(x - r), rel * std::abs(r)) << "point " << i << ": " << x << " vs " << r;
    }
}

// Both GPU precisions of `piston` (a RectangularPistonCuda2 or RectangularPistonCuda)
// against the CPU double field: single to 1e-5, double to 1e-9.
template <typename Piston>
void expectGpuMatchesCpu(Piston const& piston, Grid3DR<double> const& g)
{
    std::vector<float> f(2 * g.nbPositions());
    std::vector<double> d(2 * g.nbPositions());
    quietly([&] {
        piston.compute(f.data(), g);
        piston.compute(d.data(), g);
    });
    expectNearCpuField(f, g, 1e-5);
    expectNearCpuField(d, g, 1e-9);
}

}  // namespace pistonref

#endif
