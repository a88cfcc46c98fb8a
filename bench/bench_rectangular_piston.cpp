// The rectangular piston's single-precision field on the device path (the
// grid launcher, all workers) against a single-threaded plain loop of the same
// field routine over the same grid: a rule of order 64, 64 x 40 x 40 points.
// Reported as point-nodes per second (points times rule order).
#include <benchmark/benchmark.h>

#include <cuda_runtime.h>

#include <vector>

#include "FastNearfield/GaussLegendre.h"
#include "FastNearfield/IntegratorCuda.h"
#include "FastNearfield/RectangularPistonCuda.h"
#include "FastNearfield/RectangularPistonField.cuh"
#include "qvcuda/host.h"

namespace {

const int kOrder = 64;
const int kSx = 64, kSy = 40, kSz = 40;
const float kL = 3.0f, kS = 2.0f, kK = 5.0f;
// Points spread over [-3.15, 3.15] x [-3.12, 3.12] x [0.5, 4.4].
const float kT[12] = {0.1f, 0, 0, -3.15f, 0, 0.16f, 0, -3.12f, 0, 0, 0.1f, 0.5f};

// The same half rule as the device's, held on the host.
float hostX[256], hostW[256];
int hostN = 0;

struct HostRule {
    static float x(int i) { return hostX[i]; }
    static float w(int i) { return hostW[i]; }
    static int N() { return hostN; }
};

void prepareRules()
{
    static bool done = false;
    if (done) return;
    done = true;
    std::vector<double> x(kOrder), w(kOrder);
    legendre_compute(kOrder, x.data(), w.data());
    for (int i = 0; i < (kOrder + 1) / 2; ++i) {
        hostX[i] = float(x[size_t(i)]);
        hostW[i] = float(w[size_t(i)]);
    }
    hostN = kOrder;
    setCudaIntegratorParameters("RectangularPiston", kOrder);
}

void report(benchmark::State& state)
{
    double const points = double(kSx) * kSy * kSz * double(state.iterations());
    state.counters["points/s"] = benchmark::Counter(points, benchmark::Counter::kIsRate);
    state.counters["point-nodes/s"] = benchmark::Counter(points * kOrder, benchmark::Counter::kIsRate);
}

void BM_PlainLoop(benchmark::State& state)
{
    prepareRules();
    std::vector<float> out(size_t(2 * kSx * kSy * kSz));
    for (auto _ : state) {
        for (int iz = 0; iz < kSz; ++iz)
            for (int iy = 0; iy < kSy; ++iy)
                for (int ix = 0; ix < kSx; ++ix) {
                    float px, py, pz;
                    qvTransformPoint(kT, float(ix), float(iy), float(iz), px, py, pz);
                    PistonValue<float> const v =
                        calculate_FastNearfieldFlexible<float, HostRule>(px, py, pz, kS / 2, kL / 2, kK);
                    size_t const i = size_t(ix + kSx * (iy + kSy * iz));
                    out[2 * i] = v.re;
                    out[2 * i + 1] = v.im;
                }
        benchmark::DoNotOptimize(out.data());
    }
    report(state);
}
BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

// Argument: workers (0 = one per available core).
void BM_DevicePath(benchmark::State& state)
{
    prepareRules();
    qvcuda::setWorkerCount(int(state.range(0)));
    std::vector<float> out(size_t(2 * kSx * kSy * kSz));
    for (auto _ : state) {
        do_calculate_grid(out.data(), kSx, kSy, kSz, kT[0], kT[1], kT[2], kT[3], kT[4], kT[5], kT[6], kT[7], kT[8],
                          kT[9], kT[10], kT[11], kL, kS, kK);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["workers"] = qvcuda::workerCount();
    report(state);
    qvcuda::setWorkerCount(0);
}
BENCHMARK(BM_DevicePath)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
