// The circular piston's single-precision field on the device path (the
// interleaved launcher, one worker and all workers) against the CPU loop of
// the float object's H4 over the same grid: a rule of order 64, 64 x 40 x 40
// points across the rim of a piston of radius 1. Reported as point-nodes per
// second (points times rule order) and, for the device path, as the ratio to
// the CPU loop measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <vector>

#include "FastNearfield/CircularPiston.h"
#include "FastNearfield/CircularPistonCuda.h"
#include "FastNearfield/IntegratorCuda.h"
#include "qvcuda/host.h"

namespace {

const int kOrder = 64;
const int kSx = 64, kSy = 40, kSz = 40;
const float kA = 1.0f, kK = 12.0f;
// Points spread over [-1.6, 1.55] x [-1.6, 1.52] x [0.2, 2.15]; row-major.
float kT[16] = {0.05f, 0, 0, -1.6f, 0, 0.08f, 0, -1.6f, 0, 0, 0.05f, 0.2f, 0, 0, 0, 1};

double const kPointNodes = double(kSx) * kSy * kSz * kOrder;

// One pass of H4 over the grid, as the plug-in's CPU path runs it.
void cpuPass(CircularPiston<float> const& piston, std::vector<float>& out)
{
    for (int iz = 0; iz < kSz; ++iz)
        for (int iy = 0; iy < kSy; ++iy)
            for (int ix = 0; ix < kSx; ++ix) {
                float const px = kT[3] + kT[0] * float(ix), py = kT[7] + kT[5] * float(iy);
                float const pz = kT[11] + kT[10] * float(iz);
                std::complex<double> const v = piston.H4(std::sqrt(px * px + py * py), pz);
                size_t const i = size_t(ix + kSx * (iy + kSy * iz));
                out[2 * i] = float(v.real());
                out[2 * i + 1] = float(v.imag());
            }
}

CircularPiston<float>& piston()
{
    static CircularPiston<float> p(kA, kK);
    static bool ready = false;
    if (!ready) {
        p.setNbAbscissasCpu(kOrder);
        p.setNbAbscissasCuda(kOrder);
        ready = true;
    }
    return p;
}

// Point-nodes per second of the CPU loop, measured once.
double cpuRate()
{
    static double rate = 0.0;
    if (rate == 0.0) {
        std::vector<float> out(size_t(2 * kSx * kSy * kSz));
        auto const start = std::chrono::steady_clock::now();
        cpuPass(piston(), out);
        std::chrono::duration<double> const t = std::chrono::steady_clock::now() - start;
        rate = kPointNodes / t.count();
    }
    return rate;
}

void BM_CpuH4Loop(benchmark::State& state)
{
    std::vector<float> out(size_t(2 * kSx * kSy * kSz));
    CircularPiston<float> const& p = piston();
    for (auto _ : state) {
        cpuPass(p, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["point-nodes/s"] =
        benchmark::Counter(kPointNodes * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CpuH4Loop)->Unit(benchmark::kMillisecond)->UseRealTime();

// Argument: workers (0 = one per available core).
void BM_DevicePath(benchmark::State& state)
{
    piston();
    double const reference = cpuRate();
    qvcuda::setWorkerCount(int(state.range(0)));
    std::vector<float> out(size_t(2 * kSx * kSy * kSz));
    auto const start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        do_H4_interleaved(out.data(), kT, kSx, kSy, kSz, kA, kK);
        benchmark::DoNotOptimize(out.data());
    }
    std::chrono::duration<double> const t = std::chrono::steady_clock::now() - start;
    double const rate = kPointNodes * double(state.iterations()) / t.count();
    state.counters["point-nodes/s"] = rate;
    state.counters["vs CPU H4 loop"] = rate / reference;
    state.counters["workers"] = qvcuda::workerCount();
    state.counters["cores"] = qvcuda::availableCores();
    qvcuda::setWorkerCount(0);
}
BENCHMARK(BM_DevicePath)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
