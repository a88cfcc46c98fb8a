// The angular spectrum propagation on the device path against the best this
// machine does for the same work, and the FFT stand-in against FFTW called
// directly:
//   - a 256 x 256 source spectrum propagated to 64 planes (pressure transfer
//     function), against a loop that forms the same 64 products on every core
//     and transforms each plane back with FFTW;
//   - 64 in-place inverse 256 x 256 transforms of one volume through the
//     stand-in, against the same transforms with an FFTW plan of the same kind.
// Prints both ratios at the end.
#include <benchmark/benchmark.h>

#include <fftw3.h>

#include <cmath>
#include <complex>
#include <iostream>
#include <thread>
#include <vector>

#include <cuda_runtime.h>
#include <cufft.h>

#include "BenchSupport.h"
#include "asa/FastASA.h"
#include "core/cudahelper.h"
#include "qvcuda/host.h"

namespace {

int const N = 256;
int const planes = 64;
size_t const planeSize = size_t(N) * N;
float const k = 6283.1853f, dx = 0.1f / 255, dz = 1e-3f, z0 = 1e-3f;

std::vector<std::complex<float>> spectrum()
{
    std::vector<std::complex<float>> s(planeSize);
    for (size_t i = 0; i < planeSize; ++i) s[i] = {std::cos(0.001f * float(i)), std::sin(0.002f * float(i))};
    return s;
}

void BM_PropagationDevice(benchmark::State& state)
{
    auto field0 = spectrum();
    std::vector<std::complex<float>> volume(planeSize * planes);
    Quiet quiet;
    for (auto _ : state) {
        do_compute_asa_f(volume.data(), field0.data(), N, N, dx, dx, dz, z0, planes, k, 0.0f, 0);
        benchmark::DoNotOptimize(volume.data());
    }
}

// The same work without the layer: the products e^(-i kz z) field0 (e^(-kappa
// z) for evanescent wave-vectors) in cuFFT order, planes split over one
// thread per core, each plane transformed back with FFTW in its thread.
void BM_PropagationReference(benchmark::State& state)
{
    auto field0 = spectrum();
    std::vector<std::complex<float>> volume(planeSize * planes);
    auto* v = reinterpret_cast<fftwf_complex*>(volume.data());
    fftwf_plan plan = fftwf_plan_dft_2d(N, N, v, v, FFTW_BACKWARD, FFTW_ESTIMATE);
    int const cores = qvcuda::availableCores();
    float const dk = 6.2831855f / (dx * N);
    auto work = [&](int first, int last) {
        for (int p = first; p < last; ++p) {
            float const z = float(p) * dz + z0;
            std::complex<float>* H = volume.data() + size_t(p) * planeSize;
            for (int y = 0; y < N; ++y) {
                int const iy = y < N / 2 ? y : y - N;
                for (int x = 0; x < N; ++x) {
                    int const ix = x < N / 2 ? x : x - N;
                    float const kx = dk * float(ix), ky = dk * float(iy), kr2 = kx * kx + ky * ky;
                    std::complex<float> value;
                    if (k * k >= kr2) {
                        float const kz = std::sqrt(k * k - kr2);
                        value = {std::cos(kz * z), -std::sin(kz * z)};
                    } else {
                        value = std::exp(-std::sqrt(kr2 - k * k) * z);
                    }
                    size_t const s = size_t(y) * N + size_t(x);
                    H[s] = field0[s] * value;
                }
            }
            fftwf_execute_dft(plan, reinterpret_cast<fftwf_complex*>(H), reinterpret_cast<fftwf_complex*>(H));
        }
    };
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (int t = 0; t < cores; ++t) threads.emplace_back(work, t * planes / cores, (t + 1) * planes / cores);
        for (auto& th : threads) th.join();
        benchmark::DoNotOptimize(volume.data());
    }
    fftwf_destroy_plan(plan);
    state.counters["threads"] = cores;
}

void BM_FftStandIn(benchmark::State& state)
{
    cufftComplex* d = nullptr;
    cudaMalloc(&d, planeSize * planes * sizeof(cufftComplex));
    auto field0 = spectrum();
    for (int p = 0; p < planes; ++p)
        cudaMemcpy(d + size_t(p) * planeSize, field0.data(), planeSize * sizeof(cufftComplex), cudaMemcpyHostToDevice);
    cufftHandle plan;
    cufftPlan2d(&plan, N, N, CUFFT_C2C);
    for (auto _ : state)
        for (int p = 0; p < planes; ++p)
            cufftExecC2C(plan, d + size_t(p) * planeSize, d + size_t(p) * planeSize, CUFFT_INVERSE);
    cufftDestroy(plan);
    cudaFree(d);
}

void BM_FftwDirect(benchmark::State& state)
{
    auto* v = fftwf_alloc_complex(planeSize * planes);
    auto field0 = spectrum();
    for (int p = 0; p < planes; ++p)
        for (size_t i = 0; i < planeSize; ++i) {
            v[size_t(p) * planeSize + i][0] = field0[i].real();
            v[size_t(p) * planeSize + i][1] = field0[i].imag();
        }
    fftwf_plan plan = fftwf_plan_dft_2d(N, N, v, v, FFTW_BACKWARD, FFTW_ESTIMATE);
    for (auto _ : state)
        for (int p = 0; p < planes; ++p) fftwf_execute_dft(plan, v + size_t(p) * planeSize, v + size_t(p) * planeSize);
    fftwf_destroy_plan(plan);
    fftwf_free(v);
}

}  // namespace

int main(int argc, char** argv)
{
    {
        Quiet quiet;
        CudaInterface::init();
    }
    for (auto [name, fn] : {std::pair{"BM_PropagationDevice", BM_PropagationDevice},
                            std::pair{"BM_PropagationReference", BM_PropagationReference},
                            std::pair{"BM_FftStandIn", BM_FftStandIn}, std::pair{"BM_FftwDirect", BM_FftwDirect}})
        benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    auto& t = reporter.seconds;
    if (t["BM_PropagationReference"] > 0 && t["BM_FftwDirect"] > 0)
        std::cout << "256 x 256 through 64 planes: device path " << t["BM_PropagationDevice"] * 1e3 << " ms, reference "
                  << t["BM_PropagationReference"] * 1e3 << " ms, ratio "
                  << t["BM_PropagationDevice"] / t["BM_PropagationReference"] << "\n"
                  << "64 inverse transforms: stand-in " << t["BM_FftStandIn"] * 1e3 << " ms, FFTW "
                  << t["BM_FftwDirect"] * 1e3 << " ms, ratio " << t["BM_FftStandIn"] / t["BM_FftwDirect"]
                  << " (goal at most 1.5) on " << qvcuda::availableCores() << " cores" << std::endl;
    return 0;
}
