// The circular piston's fast nearfield field against this machine's limit for
// the same work: a vector loop over the same rim integral (AVX2 lanes over the
// rule, SLEEF's cosine and sine-cosine; bench/PistonLimit), on the same points,
// timed in the same run. Each iteration runs the limit and the candidate one
// after the other on the same workers, so that the ratio holds on a loaded
// machine. Candidates: the device path in single and double precision (the
// interleaved grid launchers) and the CPU loop of H4 of the float and the
// double object (one object per worker), each against the limit in its own
// precision. A rule of order 64, 64 x 40 x 40 points across the rim of a
// piston of radius 1.
// Counters: point-nodes/s (points times rule order, per second) and "limit%"
// (the limit's time over the candidate's, in percent). Argument: workers
// (0 = one per available core).
#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <memory>
#include <vector>

#include "BenchSupport.h"
#include "FastNearfield/CircularPiston.h"
#include "FastNearfield/CircularPistonCuda.dp.h"
#include "FastNearfield/CircularPistonCuda.h"
#include "FastNearfield/GaussLegendre.h"
#include "FastNearfield/IntegratorCuda.h"
#include "PistonLimit.h"
#include "qvcuda/host.h"

namespace {

const int kOrder = 64;
const int kSx = 64, kSy = 40, kSz = 40;
const int kPoints = kSx * kSy * kSz;
const float kA = 1.0f, kK = 12.0f;
// Points spread over [-1.6, 1.55] x [-1.6, 1.52] x [0.2, 2.15]; row-major.
float kT[16] = {0.05f, 0, 0, -1.6f, 0, 0.08f, 0, -1.6f, 0, 0, 0.05f, 0.2f, 0, 0, 0, 1};
double kTd[16];

// Distance from the axis and axial distance of every point, placed as the
// kernels of precision T place them.
template <typename T>
std::vector<T> pointR;
template <typename T>
std::vector<T> pointZ;

void prepare()
{
    static bool done = false;
    if (done) return;
    done = true;
    std::vector<double> x(kOrder), w(kOrder);
    legendre_compute(kOrder, x.data(), w.data());
    pistonlimit::setRule(x.data(), w.data(), kOrder);
    {
        Quiet quiet;
        setCudaIntegratorParameters("CircularPiston", kOrder);
    }
    for (int i = 0; i < 16; ++i) kTd[i] = kT[i];
    for (int iz = 0; iz < kSz; ++iz)
        for (int iy = 0; iy < kSy; ++iy)
            for (int ix = 0; ix < kSx; ++ix) {
                float const px = kT[3] + (kT[0] * float(ix) + kT[1] * float(iy) + kT[2] * float(iz));
                float const py = kT[7] + (kT[4] * float(ix) + kT[5] * float(iy) + kT[6] * float(iz));
                pointR<float>.push_back(std::sqrt(px * px + py * py));
                pointZ<float>.push_back(kT[11] + (kT[8] * float(ix) + kT[9] * float(iy) + kT[10] * float(iz)));
                double const qx = kTd[3] + (kTd[0] * ix + kTd[1] * iy + kTd[2] * iz);
                double const qy = kTd[7] + (kTd[4] * ix + kTd[5] * iy + kTd[6] * iz);
                pointR<double>.push_back(double(std::sqrt(float(qx * qx + qy * qy))));
                pointZ<double>.push_back(kTd[11] + (kTd[8] * ix + kTd[9] * iy + kTd[10] * iz));
            }
}

// One timed pair per iteration: the limit in precision T, then the candidate.
template <typename T, typename Candidate>
void measure(benchmark::State& state, int workers, Candidate&& candidate)
{
    prepare();
    if (!pistonlimit::available()) {
        state.SkipWithError("the limit needs AVX2 with FMA");
        return;
    }
    std::vector<T> ref(size_t(2 * kPoints));
    auto const limit = [&] {
        parallelPoints(kPoints, workers, [&](int, int first, int count) {
            if constexpr (sizeof(T) == sizeof(float))
                pistonlimit::discFloat(&pointR<float>[size_t(first)], &pointZ<float>[size_t(first)], count, kA, kK,
                                       &ref[2 * size_t(first)]);
            else
                pistonlimit::discDouble(&pointR<double>[size_t(first)], &pointZ<double>[size_t(first)], count, kA,
                                        kK, &ref[2 * size_t(first)]);
        });
        benchmark::DoNotOptimize(ref.data());
    };
    timeAgainstLimit(state, workers, double(kPoints) * kOrder, limit, candidate);
}

void BM_Limit(benchmark::State& state)
{
    // The limit against itself: the spread between two runs of the same work.
    int const workers = workersOf(state);
    std::vector<float> out(size_t(2 * kPoints));
    measure<float>(state, workers, [&] {
        parallelPoints(kPoints, workers, [&](int, int first, int count) {
            pistonlimit::discFloat(&pointR<float>[size_t(first)], &pointZ<float>[size_t(first)], count, kA, kK,
                                   &out[2 * size_t(first)]);
        });
    });
}

// The interleaved launcher of precision T.
template <typename T>
void devicePath(benchmark::State& state)
{
    int const workers = workersOf(state);
    qvcuda::setWorkerCount(workers);
    std::vector<T> out(size_t(2 * kPoints));
    measure<T>(state, workers, [&] {
        if constexpr (sizeof(T) == sizeof(float))
            do_H4_interleaved(out.data(), kT, kSx, kSy, kSz, kA, kK);
        else
            do_H4_interleaved_d(out.data(), kTd, kSx, kSy, kSz, kA, kK);
    });
    qvcuda::setWorkerCount(0);
}

void BM_DevicePath(benchmark::State& state) { devicePath<float>(state); }
void BM_DevicePathDouble(benchmark::State& state) { devicePath<double>(state); }

// H4 of the object of precision T at every point, as the plug-in's CPU path
// runs it; one object per worker (an object's rule serves one integration at
// a time).
template <typename T>
void BM_CpuH4(benchmark::State& state)
{
    int const workers = workersOf(state);
    std::vector<std::unique_ptr<CircularPiston<T>>> pistons;
    for (int w = 0; w < workers; ++w) {
        pistons.emplace_back(new CircularPiston<T>(T(kA), T(kK)));
        pistons.back()->setNbAbscissasCpu(kOrder);
    }
    std::vector<T> out(size_t(2 * kPoints));
    measure<T>(state, workers, [&] {
        parallelPoints(kPoints, workers, [&](int worker, int first, int count) {
            for (int i = first; i < first + count; ++i) {
                std::complex<double> const v = pistons[size_t(worker)]->H4(pointR<T>[size_t(i)], pointZ<T>[size_t(i)]);
                out[2 * size_t(i)] = T(v.real());
                out[2 * size_t(i) + 1] = T(v.imag());
            }
        });
    });
}

BENCHMARK(BM_Limit)->Arg(1)->Arg(0)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DevicePath)->Arg(1)->Arg(0)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DevicePathDouble)->Arg(1)->Arg(0)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_CpuH4, float)->Arg(1)->Arg(0)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_CpuH4, double)->Arg(1)->Arg(0)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
