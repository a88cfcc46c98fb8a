#ifndef QV_BENCH_BENCHSUPPORT_H
#define QV_BENCH_BENCHSUPPORT_H

// Pieces shared by the benchmark programs: silencing the launchers' progress
// lines, and a reporter that keeps the mean time of every run for the ratios
// printed at the end.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <string>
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

#endif
