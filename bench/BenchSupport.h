#ifndef QV_BENCH_BENCHSUPPORT_H
#define QV_BENCH_BENCHSUPPORT_H

// Pieces shared by the benchmark programs: silencing the launchers' progress
// lines, a reporter that keeps the mean time of every run for the ratios
// printed at the end, and the timed pairs of a candidate and the vectorised
// reference loop (the limit) of the same work.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

// Sends standard output to /dev/null while it lives: the launchers report
// their progress there on every call.
class Quiet {
public:
    Quiet()
    {
        std::fflush(stdout);
        std::cout.flush();
        saved_ = ::dup(1);
        int const null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, 1);
        ::close(null);
    }
    ~Quiet()
    {
        std::fflush(stdout);
        std::cout.flush();
        ::dup2(saved_, 1);
        ::close(saved_);
    }
    Quiet(Quiet const&) = delete;
    Quiet& operator=(Quiet const&) = delete;

private:
    int saved_ = -1;
};

// Console output, and the mean real time of every run kept by name.
class TimesReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(std::vector<Run> const& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (Run const& r : runs)
            if (r.run_type == Run::RT_Iteration)
                seconds[r.benchmark_name()] = r.real_accumulated_time / double(r.iterations);
    }
    std::map<std::string, double> seconds;
};

// Runs body(worker, first, count) over `points` points on `workers` threads
// (worker = 0 .. workers - 1), in chunks of 256 points, smaller where that
// leaves fewer than four chunks per thread.
inline void parallelPoints(int points, int workers, std::function<void(int, int, int)> const& body)
{
    if (workers <= 1) {
        body(0, 0, points);
        return;
    }
    std::atomic<int> next(0);
    int const chunk = std::max(16, std::min(256, points / (4 * workers)));
    std::vector<std::thread> pool;
    for (int t = 0; t < workers; ++t)
        pool.emplace_back([&, t] {
            for (int first; (first = next.fetch_add(chunk)) < points;)
                body(t, first, std::min(chunk, points - first));
        });
    for (std::thread& t : pool) t.join();
}

template <typename F>
double secondsOf(F&& f)
{
    auto const t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The benchmark's argument as a worker count: 0 is one per available core.
inline int workersOf(benchmark::State const& state)
{
    int const w = int(state.range(0));
    return w > 0 ? w : int(std::thread::hardware_concurrency());
}

// One timed pair per iteration: the limit, then the candidate on the same
// workers, so that the ratio holds on a loaded machine. The candidate's time
// is the iteration's. Counters: point-nodes/s of the candidate and of the
// limit (pointNodes per pass), and "limit%", the limit's time over the
// candidate's in percent.
template <class Limit, class Candidate>
void timeAgainstLimit(benchmark::State& state, int workers, double pointNodes, Limit&& limit, Candidate&& candidate)
{
    double limitTime = 0, candidateTime = 0;
    for (auto _ : state) {
        limitTime += secondsOf(limit);
        double const c = secondsOf(candidate);
        candidateTime += c;
        state.SetIterationTime(c);
    }
    double const total = pointNodes * double(state.iterations());
    state.counters["workers"] = workers;
    state.counters["point-nodes/s"] = total / candidateTime;
    state.counters["limit point-nodes/s"] = total / limitTime;
    state.counters["limit%"] = 100.0 * limitTime / candidateTime;
}

#endif
