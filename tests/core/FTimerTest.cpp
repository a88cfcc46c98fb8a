// The stopwatch: microseconds from a 32-bit count.
#include <gtest/gtest.h>

#include <sys/time.h>
#include <unistd.h>

#include "core/FTimer.h"

namespace {

TEST(FTimerTest, MeasuresMicroseconds)
{
    FTimer t;
    EXPECT_LT(t.elapsed(), 100000.0);
    usleep(20000);
    double const e = t.elapsed();
    EXPECT_GE(e, 20000.0);
    EXPECT_LT(e, 2000000.0);
    t.restart();
    EXPECT_LT(t.elapsed(), 20000.0);
}

TEST(FTimerTest, DiffIsA32BitMicrosecondCount)
{
    timeval a{100, 900000}, b{102, 100000};
    EXPECT_EQ(1200000.0, FTimer::timeval_diff(a, b));
    EXPECT_EQ(-1200000.0, FTimer::timeval_diff(b, a));
    // Below 2^31 microseconds the count is exact.
    timeval c{0, 0}, d{2147, 483647};
    EXPECT_EQ(2147483647.0, FTimer::timeval_diff(c, d));
    // One microsecond more wraps as a 32-bit count does.
    timeval e{2147, 483648};
    EXPECT_EQ(-2147483648.0, FTimer::timeval_diff(c, e));
}

}  // namespace
