// The one-dimensional merge of a linear array of 32 elements (pitch one grid
// step) on a 96 x 96 x 16 grid, within the limits of every GPU variant: each
// variant of do_mergeDataInterleaved1D on the device path (all workers), the
// CPU reference merge do_mergeDataInterleaved1D_gold, and a vectorised
// multi-threaded loop of the same sum as the machine's best. Rates in complex
// multiply-adds per second.
#include <benchmark/benchmark.h>

#include <vector>

#include "FastNearfield/LinearTransducerArray.h"
#include "FastNearfield/RectilinearTransducerArrayCuda.h"
#include "MergeBench.h"

namespace {

const int kSx = 96, kSy = 96, kSz = 16, kA = 32;
const int kNx = kSx + kA - 1;

using mergebench::QuietCout;

struct Inputs {
    std::vector<float> field = mergebench::randomFloats(2 * size_t(kNx) * kSy * kSz, 3);
    std::vector<float> phases = mergebench::randomFloats(2 * kA, 4);
};

Inputs const& inputs()
{
    static Inputs in;
    return in;
}

void reportMerge(benchmark::State& state)
{
    double const cmadds = double(kSx) * kSy * kSz * kA * double(state.iterations());
    state.counters["cmadd/s"] = benchmark::Counter(cmadds, benchmark::Counter::kIsRate);
}

void BM_GpuMerge1D(benchmark::State& state)
{
    int const mode = int(state.range(0));
    Inputs const& in = inputs();
    std::vector<float> out(2 * size_t(kSx) * kSy * kSz);
    QuietCout quiet;
    for (auto _ : state)
        do_mergeDataInterleaved1D(out.data(), in.field.data(), kSx, kSy, kSz, kNx, kSy, kSz, in.phases.data(), kA, 1,
                                  0, mode);
    reportMerge(state);
}
BENCHMARK(BM_GpuMerge1D)->DenseRange(1, 4)->ArgName("mode")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GoldMerge1D(benchmark::State& state)
{
    Inputs const& in = inputs();
    std::vector<float> out(2 * size_t(kSx) * kSy * kSz);
    for (auto _ : state)
        do_mergeDataInterleaved1D_gold(out.data(), in.field.data(), kSx, kSy, kSz, kNx, kSy, kSz, in.phases.data(),
                                       kA, 1, 0, 2);
    reportMerge(state);
}
BENCHMARK(BM_GoldMerge1D)->Unit(benchmark::kMillisecond)->UseRealTime();

// sum over i of F(|x - i|) p[i] for the rows y0 .. y1 - 1 of plane z, over
// split real and imaginary rows: the part x >= i runs contiguously along x
// (vectorised), the few mirrored points x < i one by one.
void referenceRows(float const* fr, float const* fi, float const* p, float* outR, float* outI, int z, int y0, int y1)
{
    for (int y = y0; y < y1; ++y) {
        size_t const row = size_t(kNx) * (y + size_t(kSy) * z);
        float* oR = outR + size_t(kSx) * (y + size_t(kSy) * z);
        float* oI = outI + size_t(kSx) * (y + size_t(kSy) * z);
        for (int x = 0; x < kSx; ++x) oR[x] = oI[x] = 0.0f;
        for (int i = 0; i < kA; ++i) {
            float const pr = p[2 * i], pi = p[2 * i + 1];
            float const* a = fr + row;
            float const* b = fi + row;
            for (int x = 0; x < i && x < kSx; ++x) {
                oR[x] += a[i - x] * pr - b[i - x] * pi;
                oI[x] += b[i - x] * pr + a[i - x] * pi;
            }
            a -= i;
            b -= i;
            for (int x = i; x < kSx; ++x) {
                oR[x] += a[x] * pr - b[x] * pi;
                oI[x] += b[x] * pr + a[x] * pi;
            }
        }
    }
}

void BM_VectorisedReference1D(benchmark::State& state)
{
    Inputs const& in = inputs();
    mergebench::timeReferenceRows(state, in.field, in.phases.data(), size_t(kSx) * kSy * kSz, kSy, kSz,
                                  referenceRows);
    reportMerge(state);
}
BENCHMARK(BM_VectorisedReference1D)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
