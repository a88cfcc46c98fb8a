#ifndef QV_CORE_FTIMER_H
#define QV_CORE_FTIMER_H

#include <sys/time.h>

// Wall-clock stopwatch; elapsed() is in microseconds.
class FTimer {
public:
    FTimer();
    void restart();
    double elapsed() const;
    // (t2 - t1) in microseconds, as a 32-bit signed count converted to double.
    static double timeval_diff(timeval const& t1, timeval const& t2);

private:
    timeval _start_time;
};

#endif
