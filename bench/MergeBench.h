#ifndef QV_BENCH_MERGEBENCH_H
#define QV_BENCH_MERGEBENCH_H

// Shared pieces of the merge benchmarks: pseudo-random inputs, a quiet
// console for launchers that print per call, and the split of a reference
// loop's tasks over every core.

#include <benchmark/benchmark.h>

#include <iostream>
#include <thread>
#include <vector>

namespace mergebench {

// n floats in [-0.5, 0.5).
inline std::vector<float> randomFloats(size_t n, unsigned seed)
{
    std::vector<float> v(n);
    unsigned s = seed;
    for (float& f : v) f = float((s = s * 1664525u + 1013904223u) >> 8) / 16777216.0f - 0.5f;
    return v;
}

// The real (which = 0) or imaginary (1) parts of interleaved complex values.
inline std::vector<float> part(std::vector<float> const& interleaved, int which)
{
    std::vector<float> r(interleaved.size() / 2);
    for (size_t k = 0; k < r.size(); ++k) r[k] = interleaved[2 * k + size_t(which)];
    return r;
}

// The launchers print a line per call; the loops keep the console quiet.
struct QuietCout {
    QuietCout() { std::cout.setstate(std::ios::badbit); }
    ~QuietCout() { std::cout.clear(); }
};

// task(t) for t = 0 .. tasks - 1, spread over one thread per core.
template <class Task>
void onAllCores(int tasks, Task task)
{
    int const workers = int(std::thread::hardware_concurrency());
    std::vector<std::thread> pool;
    for (int w = 0; w < workers; ++w)
        pool.emplace_back([&, w] {
            for (int t = w; t < tasks; t += workers) task(t);
        });
    for (auto& t : pool) t.join();
}

// The timed loop of a vectorised reference merge: rows(fr, fi, p, outR, outI,
// z, y0, y1) for every output plane z, its sy rows split in 8 bands, on every
// core; field holds the interleaved element field, p the phase terms.
template <class Rows>
void timeReferenceRows(benchmark::State& state, std::vector<float> const& field, float const* p, size_t outSize,
                       int sy, int sz, Rows rows)
{
    std::vector<float> const fr = part(field, 0), fi = part(field, 1);
    std::vector<float> outR(outSize), outI(outSize);
    for (auto _ : state) {
        onAllCores(sz * 8, [&](int task) {
            rows(fr.data(), fi.data(), p, outR.data(), outI.data(), task / 8, (task % 8) * sy / 8,
                 (task % 8 + 1) * sy / 8);
        });
        benchmark::DoNotOptimize(outR.data());
    }
}

}  // namespace mergebench

#endif
