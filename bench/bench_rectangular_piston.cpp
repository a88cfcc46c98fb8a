// The rectangular piston's fast nearfield field against this machine's limit
// for the same work: a vector loop over the same edge integrals (AVX2 lanes,
// SLEEF's sine and cosine; bench/PistonLimit), on the same points, timed in
// the same run. Each iteration runs the limit and the candidate one after the
// other on the same workers, so that the ratio holds on a loaded machine.
// Candidates: the device path in single and double precision (the grid
// launchers), the CPU classes RectangularPiston (double) and the float and
// double CPU paths of RectangularPistonCuda2 (one thread each), and the
// single-precision device path on a small plane (48 x 48 points, 18 blocks:
// fewer than the workers can share without splitting blocks). Last, the
// Rayleigh-Sommerfeld CPU sum of the reference program (its 100 x 100 points,
// 20 x 20 cells here) against a vector loop of the same cell terms, eight
// points to a vector; counted in cell terms per second.
// Counters: point-nodes/s (points times rule order, per second) and "limit%"
// (the limit's time over the candidate's, in percent). Argument: workers
// (0 = one per available core).
#include <benchmark/benchmark.h>

#include <cuda_runtime.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "FastNearfield/GaussLegendre.h"
#include "FastNearfield/IntegratorCuda.h"
#include "FastNearfield/RayleighSommerfeld.h"
#include "FastNearfield/RectangularPiston.h"
#include "FastNearfield/RectangularPiston2.h"
#include "FastNearfield/RectangularPistonCuda.dp.h"
#include "FastNearfield/RectangularPistonCuda.h"
#include "PistonLimit.h"
#include "qvcuda/host.h"

namespace {

const int kOrder = 64;
const int kSx = 64, kSy = 40, kSz = 40;
const int kPoints = kSx * kSy * kSz;
const float kL = 3.0f, kS = 2.0f, kK = 5.0f;
// Points spread over [-3.15, 3.15] x [-3.12, 3.12] x [0.5, 4.4].
const float kT[12] = {0.1f, 0, 0, -3.15f, 0, 0.16f, 0, -3.12f, 0, 0, 0.1f, 0.5f};

// The points of a grid of the transform kT, in both precisions.
struct Points {
    int sx, sy, sz;
    std::vector<float> xf, yf, zf;
    std::vector<double> xd, yd, zd;
    int size() const { return sx * sy * sz; }
};
Points volume{kSx, kSy, kSz, {}, {}, {}, {}, {}, {}};
Points plane{48, 48, 1, {}, {}, {}, {}, {}, {}};

void fill(Points& p)
{
    for (int iz = 0; iz < p.sz; ++iz)
        for (int iy = 0; iy < p.sy; ++iy)
            for (int ix = 0; ix < p.sx; ++ix) {
                p.xf.push_back(kT[3] + (kT[0] * float(ix) + kT[1] * float(iy) + kT[2] * float(iz)));
                p.yf.push_back(kT[7] + (kT[4] * float(ix) + kT[5] * float(iy) + kT[6] * float(iz)));
                p.zf.push_back(kT[11] + (kT[8] * float(ix) + kT[9] * float(iy) + kT[10] * float(iz)));
                p.xd.push_back(p.xf.back());
                p.yd.push_back(p.yf.back());
                p.zd.push_back(p.zf.back());
            }
}

Grid3DR<double> hostGrid()
{
    MMatrix4<double> m;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m(r, c) = r < 3 ? double(kT[4 * r + c]) : (c == 3 ? 1.0 : 0.0);
    return Grid3DR<double>(m, false, kSx, kSy, kSz);
}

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
        setCudaIntegratorParameters("RectangularPiston", kOrder);
    }
    fill(volume);
    fill(plane);
}

// The limit's field of the points p in precision T, on `workers` threads.
template <typename T>
void limitField(Points const& p, int workers, T* out)
{
    parallelPoints(p.size(), workers, [&](int, int first, int count) {
        size_t const f = size_t(first);
        if constexpr (sizeof(T) == sizeof(float))
            pistonlimit::fieldFloat(&p.xf[f], &p.yf[f], &p.zf[f], count, kS / 2, kL / 2, kK, &out[2 * f]);
        else
            pistonlimit::fieldDouble(&p.xd[f], &p.yd[f], &p.zd[f], count, kS / 2, kL / 2, kK, &out[2 * f]);
    });
}

// One timed pair per iteration: the limit in precision T on the points p,
// then the candidate.
template <typename T, typename Candidate>
void measure(benchmark::State& state, int workers, Candidate&& candidate, Points const& p = volume)
{
    prepare();
    if (!pistonlimit::available()) {
        state.SkipWithError("the limit needs AVX2 with FMA");
        return;
    }
    std::vector<T> ref(size_t(2 * p.size()));
    auto const limit = [&] {
        limitField(p, workers, ref.data());
        benchmark::DoNotOptimize(ref.data());
    };
    timeAgainstLimit(state, workers, double(p.size()) * kOrder, limit, candidate);
}

void BM_Limit(benchmark::State& state)
{
    // The limit against itself: the spread between two runs of the same work.
    int const workers = workersOf(state);
    std::vector<float> out(size_t(2 * kPoints));
    measure<float>(state, workers, [&] { limitField(volume, workers, out.data()); });
}

// The grid launcher of precision T on the points p. On the small plane the
// scaling from one worker to all is that of the limit only when the runtime
// splits the plane's 18 blocks over every worker.
template <typename T>
void devicePath(benchmark::State& state, Points const* p)
{
    int const workers = workersOf(state);
    qvcuda::setWorkerCount(workers);
    std::vector<T> out(size_t(2 * p->size()));
    measure<T>(
        state, workers,
        [&] {
            if constexpr (sizeof(T) == sizeof(float))
                do_calculate_grid(out.data(), p->sx, p->sy, p->sz, kT[0], kT[1], kT[2], kT[3], kT[4], kT[5], kT[6],
                                  kT[7], kT[8], kT[9], kT[10], kT[11], kL, kS, kK);
            else
                do_calculate_grid_d(out.data(), p->sx, p->sy, p->sz, kT[0], kT[1], kT[2], kT[3], kT[4], kT[5], kT[6],
                                    kT[7], kT[8], kT[9], kT[10], kT[11], kL, kS, kK);
        },
        *p);
    qvcuda::setWorkerCount(0);
}

void BM_DevicePath(benchmark::State& state, Points const* p) { devicePath<float>(state, p); }
void BM_DevicePathDouble(benchmark::State& state) { devicePath<double>(state, &volume); }

// The CPU classes run on one thread; the rule is of order kOrder where the
// class takes one (RectangularPiston keeps its own of order 100 and never
// splits an edge at 0: its work per point differs, see the closing note).
void BM_CpuRectangularPiston(benchmark::State& state)
{
    RectangularPiston piston(kL, kS, kK);
    Grid3DR<double> const grid = hostGrid();
    std::vector<float> out(size_t(2 * kPoints));
    measure<double>(state, 1, [&] {
        Quiet quiet;
        piston.compute(out.data(), grid);
    });
}

template <typename T>
void BM_CpuPiston2(benchmark::State& state)
{
    RectangularPistonCuda2 piston(kL, kS, kK);
    piston.setNbAbscissasCpu(kOrder);
    Grid3DR<double> const grid = hostGrid();
    std::vector<T> out(size_t(2 * kPoints));
    measure<T>(state, 1, [&] { piston.computeCPU<T, double>(out.data(), grid); });
}

// The reference program's plane: 100 x 1 x 100 points, and its piston.
void BM_PlateTruthSum(benchmark::State& state)
{
    int const cells = 20, side = 100, points = side * side;
    double const dx = 5.8912859869099434e-05, dz = 0.0001472821436746473;
    float const l = 0.0048701299f, s = 0.0073051948f, k = 6450.7368f;
    MMatrix4<double> m;
    m(0, 0) = dx;
    m(1, 1) = 1;
    m(2, 2) = dz;
    m(3, 3) = 1;
    Grid3DR<double> const grid(m, false, side, 1, side);
    std::vector<double> px, py, pz;
    for (int iz = 0; iz < side; ++iz)
        for (int ix = 0; ix < side; ++ix) {
            px.push_back(ix * dx);
            py.push_back(0.0);
            pz.push_back(iz * dz);
        }
    if (!pistonlimit::available()) {
        state.SkipWithError("the limit needs AVX2 with FMA");
        return;
    }
    RayleighSommerfeldRectangular const piston(cells, cells, l, s, k);
    std::vector<float> out(size_t(2 * points)), ref(size_t(2 * points));
    int const workers = int(std::thread::hardware_concurrency());
    double limit = 0, cand = 0;
    for (auto _ : state) {
        limit += secondsOf([&] {
            std::atomic<int> next(0);
            std::vector<std::thread> pool;
            for (int t = 0; t < workers; ++t)
                pool.emplace_back([&] {
                    for (int row; (row = next.fetch_add(1)) < side;)
                        pistonlimit::cellSums(&px[size_t(row * side)], &py[size_t(row * side)], &pz[size_t(row * side)],
                                              side, cells, cells, float(0.5 * s), float(0.5 * l), double(k),
                                              &ref[2 * size_t(row * side)]);
                });
            for (std::thread& t : pool) t.join();
        });
        double const c = secondsOf([&] { piston.computeCPU<float>(out.data(), grid); });
        cand += c;
        state.SetIterationTime(c);
        benchmark::DoNotOptimize(ref.data());
    }
    double const terms = double(points) * cells * cells * double(state.iterations());
    state.counters["workers"] = workers;
    state.counters["terms/s"] = terms / cand;
    state.counters["limit terms/s"] = terms / limit;
    state.counters["limit%"] = 100.0 * limit / cand;
}

BENCHMARK(BM_Limit)->Arg(1)->Arg(0)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DevicePath, volume, &volume)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DevicePath, smallPlane, &plane)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(300)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DevicePathDouble)->Arg(1)->Arg(0)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CpuRectangularPiston)->Arg(1)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_CpuPiston2, float)->Arg(1)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_CpuPiston2, double)->Arg(1)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlateTruthSum)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
