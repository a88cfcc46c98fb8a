// The array field of a 16 x 16 array on a 128 x 128 x 8 grid (pitch one grid
// step, within the GPU tile): the GPU merge (mergeData5Interleaved on all
// workers), the CPU gold merge, and a vectorised multi-threaded loop of the
// same sum as the machine's best; then the whole array field (element field
// plus merge) against the direct sum of 256 shifted element fields. Rates in
// complex multiply-adds per second; BM_PeakMultiplyAdd measures this
// machine's single-precision multiply-add rate (fused, all cores) to relate
// them to.
#include <benchmark/benchmark.h>

#include <cuda_runtime.h>

#include <complex>
#include <cstring>
#include <iostream>
#include <thread>
#include <vector>

#include "FastNearfield/IntegratorCuda.h"
#include "FastNearfield/RectangularPiston2.h"
#include "FastNearfield/RectilinearTransducerArray.h"
#include "FastNearfield/RectilinearTransducerArrayCuda.h"
#include "MergeBench.h"

namespace {

const int kSx = 128, kSy = 128, kSz = 8, kA = 16;
const int kNx = kSx + kA - 1, kNy = kSy + kA - 1;

using mergebench::QuietCout;

struct Inputs {
    std::vector<float> field = mergebench::randomFloats(2 * size_t(kNx) * kNy * kSz, 1);
    std::vector<float> phases = mergebench::randomFloats(2 * kA * kA, 2);
};

Inputs const& inputs()
{
    static Inputs in;
    return in;
}

void reportMerge(benchmark::State& state)
{
    double const cmadds = double(kSx) * kSy * kSz * kA * kA * double(state.iterations());
    state.counters["cmadd/s"] = benchmark::Counter(cmadds, benchmark::Counter::kIsRate);
}

void BM_GpuMerge(benchmark::State& state)
{
    Inputs const& in = inputs();
    std::vector<float> out(2 * size_t(kSx) * kSy * kSz);
    QuietCout quiet;
    for (auto _ : state)
        do_mergeDataInterleaved(out.data(), in.field.data(), kSx, kSy, kSz, kNx, kNy, kSz, in.phases.data(), kA, kA, 1,
                                1, 0, 0);
    reportMerge(state);
}
BENCHMARK(BM_GpuMerge)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GoldMerge(benchmark::State& state)
{
    Inputs const& in = inputs();
    std::vector<float> out(2 * size_t(kSx) * kSy * kSz);
    for (auto _ : state)
        do_mergeDataInterleaved_gold(out.data(), in.field.data(), kSx, kSy, kSz, kNx, kNy, kSz, in.phases.data(), kA,
                                     kA, 1, 1, 0, 0);
    reportMerge(state);
}
BENCHMARK(BM_GoldMerge)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same sum as the GPU merge over split real and imaginary rows, the inner
// loop along x contiguous so the compiler vectorises it; z planes and rows
// spread over every core.
void referenceRows(float const* fr, float const* fi, float const* p, float* outR, float* outI, int z, int y0, int y1)
{
    for (int y = y0; y < y1; ++y) {
        float* oR = outR + size_t(kSx) * (y + size_t(kSy) * z);
        float* oI = outI + size_t(kSx) * (y + size_t(kSy) * z);
        for (int x = 0; x < kSx; ++x) oR[x] = oI[x] = 0.0f;
        for (int j = 0; j < kA; ++j)
            for (int i = 0; i < kA; ++i) {
                float const pr = p[2 * (j * kA + i)], pi = p[2 * (j * kA + i) + 1];
                size_t const row = size_t(i) + size_t(kNx) * (y + j + size_t(kNy) * z);
                float const* a = fr + row;
                float const* b = fi + row;
                for (int x = 0; x < kSx; ++x) {
                    oR[x] += a[x] * pr - b[x] * pi;
                    oI[x] += b[x] * pr + a[x] * pi;
                }
            }
    }
}

void BM_VectorisedReference(benchmark::State& state)
{
    Inputs const& in = inputs();
    mergebench::timeReferenceRows(state, in.field, in.phases.data(), size_t(kSx) * kSy * kSz, kSy, kSz,
                                  referenceRows);
    reportMerge(state);
}
BENCHMARK(BM_VectorisedReference)->Unit(benchmark::kMillisecond)->UseRealTime();

// Independent fused multiply-add chains in 8-wide float vectors on every core.
typedef float v8 __attribute__((vector_size(32)));

// The sum of the chains goes to out (8 floats, any alignment).
__attribute__((target("avx2,fma"))) void fmaChains(long n, float* out)
{
    v8 const m = {0.999f, 0.999f, 0.999f, 0.999f, 0.999f, 0.999f, 0.999f, 0.999f};
    v8 const c = {1e-3f, 1e-3f, 1e-3f, 1e-3f, 1e-3f, 1e-3f, 1e-3f, 1e-3f};
    v8 a0 = c, a1 = c + c, a2 = a1 + c, a3 = a2 + c, a4 = a3 + c, a5 = a4 + c, a6 = a5 + c, a7 = a6 + c;
    for (long k = 0; k < n; ++k) {
        a0 = a0 * m + c;
        a1 = a1 * m + c;
        a2 = a2 * m + c;
        a3 = a3 * m + c;
        a4 = a4 * m + c;
        a5 = a5 * m + c;
        a6 = a6 * m + c;
        a7 = a7 * m + c;
    }
    v8 const sum = a0 + a1 + a2 + a3 + a4 + a5 + a6 + a7;
    std::memcpy(out, &sum, sizeof sum);
}

void BM_PeakMultiplyAdd(benchmark::State& state)
{
    long const n = 4000000;
    int const workers = int(std::thread::hardware_concurrency());
    std::vector<float> sums(8 * size_t(workers));
    for (auto _ : state) {
        std::vector<std::thread> pool;
        for (int w = 0; w < workers; ++w) pool.emplace_back([&, w] { fmaChains(n, &sums[8 * size_t(w)]); });
        for (auto& t : pool) t.join();
        benchmark::DoNotOptimize(sums.data());
    }
    state.counters["madd/s"] =
        benchmark::Counter(double(n) * 8 * 8 * workers * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PeakMultiplyAdd)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- the whole array field -------------------------------------------------------

// 16 x 16 elements of 0.8 x 0.8 at a pitch of 1 = one grid step, focused at depth 20.
const double kPitch = 1.0, kK = 6.0;

Grid3DR<double> outputGrid(double ox, double oy)
{
    MMatrix4<double> m;
    m.makeScale(kPitch, kPitch, 1.0);
    m(0, 3) = ox - 63.5;
    m(1, 3) = oy - 63.5;
    m(2, 3) = 5.0;
    return Grid3DR<double>(m, false, kSx, kSy, kSz);
}

void BM_ArrayField(benchmark::State& state)
{
    bool const gpuMerge = state.range(0) != 0;
    RectangularPistonCuda2 piston(0.8, 0.8, kK);
    piston.setUseCuda(true);
    setCudaIntegratorParameters("RectangularPiston", 10);
    RectilinearTransducerArray array(&piston, kA, kA, kPitch, kPitch);
    array.setUseCuda(gpuMerge);
    Grid3DR<double> const grid = outputGrid(0, 0);
    std::vector<float> out(2 * grid.nbPositions());
    QuietCout quiet;
    for (auto _ : state) {
        std::fill(out.begin(), out.end(), 0.0f);
        array.compute(out.data(), grid);
    }
    reportMerge(state);
}
BENCHMARK(BM_ArrayField)->Arg(1)->Arg(0)->ArgName("gpuMerge")->Unit(benchmark::kMillisecond)->UseRealTime();

// Every element's field on the output grid moved by minus its centre, summed
// with its (unit) phase term on the host.
void BM_DirectPerElementSum(benchmark::State& state)
{
    RectangularPistonCuda2 piston(0.8, 0.8, kK);
    piston.setUseCuda(true);
    setCudaIntegratorParameters("RectangularPiston", 10);
    size_t const n = size_t(kSx) * kSy * kSz;
    std::vector<float> element(2 * n), sum(2 * n);
    QuietCout quiet;
    for (auto _ : state) {
        std::fill(sum.begin(), sum.end(), 0.0f);
        for (int j = 0; j < kA; ++j)
            for (int i = 0; i < kA; ++i) {
                piston.compute(element.data(), outputGrid(-(0.5 * kA - i) * kPitch, -(0.5 * kA - j) * kPitch));
                for (size_t k = 0; k < 2 * n; ++k) sum[k] += element[k];
            }
        benchmark::DoNotOptimize(sum.data());
    }
    reportMerge(state);
}
BENCHMARK(BM_DirectPerElementSum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
