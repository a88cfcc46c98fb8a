// The host CUDA runtime against a plain loop: a compute-heavy kernel (a sum of
// complex exponentials per point, as in the field models) over a line of
// points, run as a kernel launch on all workers, on one worker, and as a
// single-threaded loop of the same device function.
#include <benchmark/benchmark.h>

#include <cuda_runtime.h>

#include <cmath>
#include <thread>
#include <vector>

#include "qvcuda/host.h"

namespace {

const int kSources = 256;
const int kPoints = 1 << 15;

__constant__ float bench_sources[3 * kSources];
QV_DEVICE_SYMBOL(bench_sources);

// Pressure at point i: sum over the sources of exp(j k r) / r.
__device__ inline void pointSum(int i, float k, float* re, float* im)
{
    float const x = 0.001f * float(i), y = 0.02f, z = 0.05f;
    float sr = 0.0f, si = 0.0f;
    for (int s = 0; s < kSources; ++s) {
        float const dx = x - bench_sources[3 * s], dy = y - bench_sources[3 * s + 1],
                    dz = z - bench_sources[3 * s + 2];
        float const r = sqrtf(dx * dx + dy * dy + dz * dz);
        float sn, cs;
        sincosf(k * r, &sn, &cs);
        sr += cs / r;
        si += sn / r;
    }
    re[i] = sr;
    im[i] = si;
}

__global__ void fieldKernel(float* re, float* im, float k, int n)
{
    int const i = int(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < n) pointSum(i, k, re, im);
}

void uploadSources()
{
    std::vector<float> src(3 * kSources);
    for (int s = 0; s < kSources; ++s) {
        src[size_t(3 * s)] = 0.0002f * float(s % 16);
        src[size_t(3 * s + 1)] = 0.0003f * float(s / 16);
        src[size_t(3 * s + 2)] = 0.0f;
    }
    qvcuda::memcpyToSymbolByName("bench_sources", src.data(), src.size() * sizeof(float));
}

const float kWave = 2.0f * 3.14159265f / 0.00044f;

void BM_PlainLoop(benchmark::State& state)
{
    uploadSources();
    std::vector<float> re(kPoints), im(kPoints);
    for (auto _ : state) {
        for (int i = 0; i < kPoints; ++i) pointSum(i, kWave, re.data(), im.data());
        benchmark::DoNotOptimize(re.data());
    }
    state.counters["points/s"] = benchmark::Counter(double(kPoints) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

// The machine's own ceiling: the plain loop split over one std::thread per
// core, each taking an equal share of the points.
void BM_PlainThreads(benchmark::State& state)
{
    uploadSources();
    int const n = qvcuda::availableCores();
    std::vector<float> re(kPoints), im(kPoints);
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (int t = 0; t < n; ++t)
            threads.emplace_back([&, t] {
                for (int i = t * kPoints / n; i < (t + 1) * kPoints / n; ++i) pointSum(i, kWave, re.data(), im.data());
            });
        for (auto& th : threads) th.join();
        benchmark::DoNotOptimize(re.data());
    }
    state.counters["threads"] = n;
    state.counters["points/s"] = benchmark::Counter(double(kPoints) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

// Argument: workers (0 = one per available core).
void BM_DeviceLaunch(benchmark::State& state)
{
    qvcuda::setWorkerCount(int(state.range(0)));
    uploadSources();
    float *re = nullptr, *im = nullptr;
    cudaMalloc(&re, kPoints * sizeof(float));
    cudaMalloc(&im, kPoints * sizeof(float));
    for (auto _ : state) {
        QV_LAUNCH(fieldKernel, (kPoints + 255) / 256, 256)(re, im, kWave, kPoints);
        cudaThreadSynchronize();
    }
    cudaFree(re);
    cudaFree(im);
    state.counters["workers"] = qvcuda::workerCount();
    state.counters["points/s"] = benchmark::Counter(double(kPoints) * state.iterations(), benchmark::Counter::kIsRate);
    qvcuda::setWorkerCount(0);
}
BENCHMARK(BM_DeviceLaunch)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Costs of the runtime itself: a store per thread (loop mode) and a block-wide
// reduction with a barrier per step (fiber mode). Argument: workers.
__global__ void storeIndex(int* out) { out[blockIdx.x * blockDim.x + threadIdx.x] = int(threadIdx.x); }

__global__ void reduceBlocks(int* data)
{
    __shared__ int partial[256];
    unsigned const t = threadIdx.x;
    partial[t] = data[blockIdx.x * blockDim.x + t];
    __syncthreads();
    for (unsigned s = blockDim.x / 2; s > 0; s >>= 1) {
        if (t < s) partial[t] += partial[t + s];
        __syncthreads();
    }
    if (t == 0) data[blockIdx.x * blockDim.x] = partial[0];
}

template <bool Barrier>
void BM_RuntimeOverhead(benchmark::State& state)
{
    qvcuda::setWorkerCount(int(state.range(0)));
    int const blocks = 4096, threads = 256;
    int* d = nullptr;
    cudaMalloc(&d, size_t(blocks) * threads * sizeof(int));
    cudaMemset(d, 0, size_t(blocks) * threads * sizeof(int));
    for (auto _ : state) {
        if (Barrier)
            QV_LAUNCH(reduceBlocks, blocks, threads)(d);
        else
            QV_LAUNCH(storeIndex, blocks, threads)(d);
    }
    cudaFree(d);
    state.counters["threads/s"] =
        benchmark::Counter(double(blocks) * threads * state.iterations(), benchmark::Counter::kIsRate);
    qvcuda::setWorkerCount(0);
}
BENCHMARK_TEMPLATE(BM_RuntimeOverhead, false)->Arg(1)->Arg(0)->UseRealTime();
BENCHMARK_TEMPLATE(BM_RuntimeOverhead, true)->Arg(1)->Arg(0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
