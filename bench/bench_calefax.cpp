// The heating solver's GPU steps on the host device against what this machine
// can do for the same work: voxel updates per second of the step kernel on the
// program's 102^3 grid, of a plain single-threaded loop of the same stencil on
// the same grid, and the machine's memory bandwidth for the 12 bytes that an
// update moves at least (its value and its heat source read, the new value
// written; the neighbours come from cache). Prints the ratios at the end.
#include <benchmark/benchmark.h>

#include <cuda_runtime.h>

#include <cstddef>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/Launch.h"
#include "qvcuda/host.h"

// The step kernel of the heating unit.
__global__ void solveSparse(float* out, const float* in, const float* heat, float scale, float d, float x, float y,
                            float z, float b, int sx, int sy, int sz);

namespace {

int const kN = 102;
std::size_t const kSize = std::size_t(kN) * kN * kN;
int const kSteps = 10;

// The program's coefficients: spacing 0.05/101, conductivity 6, b = 3339.
float const kScale = 6.80e-9f, kD = -2.44824e7f, kC = 4.0804e6f, kB = 1.0f;

std::vector<float> startField()
{
    std::vector<float> v(kSize);
    for (std::size_t i = 0; i < kSize; ++i) v[i] = float(i % 97) * 0.01f;
    return v;
}

void BM_DeviceSteps(benchmark::State& state)
{
    qvcuda::setWorkerCount(int(state.range(0)));
    std::vector<float> const host = startField();
    float *a = nullptr, *b = nullptr, *heat = nullptr;
    std::size_t const bytes = kSize * sizeof(float);
    cudaMalloc(&a, bytes);
    cudaMalloc(&b, bytes);
    cudaMalloc(&heat, bytes);
    cudaMemcpy(a, host.data(), bytes, cudaMemcpyHostToDevice);
    cudaMemcpy(heat, host.data(), bytes, cudaMemcpyHostToDevice);
    // The heating unit's launch: 128-thread blocks over 16 x 8 voxels.
    qvlaunch::GridLaunch<unsigned> const shape = {128, 16, 8, "", ""};
    dim3 const grid = shape.grid(kN, kN, kN), threads = shape.block();
    for (auto _ : state) {
        for (int s = 0; s < kSteps; ++s) {
            QV_LAUNCH(solveSparse, grid, threads)(b, a, heat, kScale, kD, kC, kC, kC, kB, kN, kN, kN);
            std::swap(a, b);
        }
        cudaThreadSynchronize();
    }
    cudaFree(a);
    cudaFree(b);
    cudaFree(heat);
    state.counters["workers"] = qvcuda::workerCount();
    state.counters["updates/s"] =
        benchmark::Counter(double(kSize) * kSteps * double(state.iterations()), benchmark::Counter::kIsRate);
    qvcuda::setWorkerCount(0);
}
BENCHMARK(BM_DeviceSteps)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same steps as a plain loop over (k, j, i) on one core.
void plainStep(float* out, const float* in, const float* heat)
{
    std::size_t const row = kN, plane = std::size_t(kN) * kN;
    for (int k = 0; k < kN; ++k)
        for (int j = 0; j < kN; ++j) {
            std::size_t const r = (std::size_t(k) * kN + std::size_t(j)) * kN;
            if (k == 0 || j == 0 || k == kN - 1 || j == kN - 1) {
                for (int i = 0; i < kN; ++i) out[r + i] = in[r + i] * kB;
                continue;
            }
            out[r] = in[r] * kB;
            for (std::size_t p = r + 1; p < r + kN - 1; ++p) {
                float t = kC * (in[p - 1] + in[p + 1]);
                t = kD * in[p] + t;
                t = kC * (in[p + row] + in[p - row]) + t;
                t = kC * (in[p + plane] + in[p - plane]) + t;
                t = heat[p] + t;
                out[p] = kScale * t + in[p];
            }
            out[r + kN - 1] = in[r + kN - 1] * kB;
        }
}

void BM_PlainLoop(benchmark::State& state)
{
    std::vector<float> a = startField(), b(kSize);
    std::vector<float> const heat = startField();
    for (auto _ : state) {
        for (int s = 0; s < kSteps; ++s) {
            plainStep(b.data(), a.data(), heat.data());
            std::swap(a, b);
        }
        benchmark::DoNotOptimize(a.data());
    }
    state.counters["updates/s"] =
        benchmark::Counter(double(kSize) * kSteps * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

// The machine's memory bandwidth for the same traffic: out = in + s heat over
// arrays far larger than the caches, one std::thread per core.
void BM_MemoryBandwidth(benchmark::State& state)
{
    std::size_t const n = std::size_t(1) << 25;  // 128 MiB per array
    std::vector<float> in(n, 1.0f), heat(n, 2.0f), out(n);
    int const threads = qvcuda::availableCores();
    for (auto _ : state) {
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                std::size_t const end = n * std::size_t(t + 1) / std::size_t(threads);
                for (std::size_t i = n * std::size_t(t) / std::size_t(threads); i < end; ++i)
                    out[i] = in[i] + kScale * heat[i];
            });
        for (auto& th : pool) th.join();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["threads"] = threads;
    state.counters["bytes/s"] =
        benchmark::Counter(12.0 * double(n) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MemoryBandwidth)->Unit(benchmark::kMillisecond)->UseRealTime();

// Console output, and the rate counters of every run kept by name.
class RatesReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(std::vector<Run> const& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (Run const& r : runs)
            for (auto const& c : r.counters)
                if (c.first.find("/s") != std::string::npos) rates[r.benchmark_name()] = c.second.value;
    }
    std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    double const device = reporter.rates["BM_DeviceSteps/0/real_time"];
    double const plain = reporter.rates["BM_PlainLoop/real_time"];
    double const bandwidth = reporter.rates["BM_MemoryBandwidth/real_time"];
    if (device > 0 && plain > 0 && bandwidth > 0)
        std::cout << "device steps on all workers: " << device / 1e6 << " M updates/s = " << device / plain
                  << " x the plain single-threaded loop (" << plain / 1e6 << " M updates/s), "
                  << 12 * device / bandwidth << " of the memory bandwidth (" << bandwidth / 1e9
                  << " GB/s for 12 bytes per update) on " << qvcuda::availableCores() << " cores" << std::endl;
    return 0;
}
