/*
 * Keeps stopwatch timers in one process-wide map from handle to Timer, guarded by a single mutex.
 * cutCreateTimer hands out increasing handles. Start, stop, reset and read go through withTimer,
 * which finds the handle under the lock and yields CUTFalse when it names no timer. A timer's
 * value is its accumulated milliseconds plus, while it runs, the time since its last start. That
 * time is measured on the steady clock, so changes to the system clock do not shift it.
 */
#include "cutil.h"

#include <chrono>
#include <map>
#include <mutex>

namespace {

using Clock = std::chrono::steady_clock;

struct Timer {
    bool running = false;
    Clock::time_point start;
    double accumulatedMs = 0.0;

    double valueMs() const
    {
        double v = accumulatedMs;
        if (running) v += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        return v;
    }
};

// Handles start at 1, so that 0 never names a timer.
struct Timers {
    std::mutex lock;
    std::map<unsigned, Timer> byName;
    unsigned next = 1;
};

Timers& timers()
{
    static Timers t;
    return t;
}

// Runs f on the named timer under the lock; CUTFalse when there is none.
template <class F>
CUTBoolean withTimer(unsigned name, F f)
{
    Timers& t = timers();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.byName.find(name);
    if (it == t.byName.end()) return CUTFalse;
    return f(it->second) ? CUTTrue : CUTFalse;
}

}  // namespace

CUTBoolean cutCreateTimer(unsigned int* name)
{
    if (!name) return CUTFalse;
    Timers& t = timers();
    std::lock_guard<std::mutex> g(t.lock);
    if (t.next == 0) return CUTFalse;  // every handle is taken
    *name = t.next++;
    t.byName[*name] = Timer();
    return CUTTrue;
}

CUTBoolean cutDeleteTimer(unsigned int name)
{
    Timers& t = timers();
    std::lock_guard<std::mutex> g(t.lock);
    return t.byName.erase(name) == 1 ? CUTTrue : CUTFalse;
}

CUTBoolean cutStartTimer(unsigned int name)
{
    return withTimer(name, [](Timer& tm) {
        if (tm.running) return false;
        tm.running = true;
        tm.start = Clock::now();
        return true;
    });
}

CUTBoolean cutStopTimer(unsigned int name)
{
    return withTimer(name, [](Timer& tm) {
        if (!tm.running) return false;
        // The running interval is folded in before running is cleared, because valueMs reads
        // running: 5 ms accumulated and a start 3 ms ago store 8.
        tm.accumulatedMs = tm.valueMs();
        tm.running = false;
        return true;
    });
}

CUTBoolean cutResetTimer(unsigned int name)
{
    return withTimer(name, [](Timer& tm) {
        // A reset also stops a running timer and drops its accumulated time.
        tm = Timer();
        return true;
    });
}

float cutGetTimerValue(unsigned int name)
{
    double v = 0.0;
    // For a handle that names no timer the lambda never runs, so 0 is returned.
    withTimer(name, [&v](Timer& tm) {
        v = tm.valueMs();
        return true;
    });
    return float(v);
}
