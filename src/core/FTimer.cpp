#include "FTimer.h"

#include <cstdint>

FTimer::FTimer() { restart(); }

void FTimer::restart() { gettimeofday(&_start_time, nullptr); }

double FTimer::elapsed() const
{
    timeval now;
    gettimeofday(&now, nullptr);
    return timeval_diff(_start_time, now);
}

double FTimer::timeval_diff(timeval const& t1, timeval const& t2)
{
    // Formed in 64 bits, then reduced to the stopwatch's 32-bit signed range.
    int64_t us = (int64_t(t2.tv_sec) - int64_t(t1.tv_sec)) * 1000000 +
                 (int64_t(t2.tv_usec) - int64_t(t1.tv_usec));
    return double(int32_t(uint32_t(uint64_t(us))));
}
