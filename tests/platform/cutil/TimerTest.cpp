// The utility kit's timers: handles, the wall time between start and stop in
// milliseconds, accumulation, and the failures reported as CUTFalse.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "cutil.h"

namespace {

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

TEST(CutilTimer, ValueIsTheWallTimeBetweenStartAndStopInMilliseconds)
{
    unsigned t = 0;
    ASSERT_EQ(CUTTrue, cutCreateTimer(&t));
    EXPECT_NE(0u, t);
    EXPECT_EQ(0.0f, cutGetTimerValue(t));
    auto const before = std::chrono::steady_clock::now();
    ASSERT_EQ(CUTTrue, cutStartTimer(t));
    sleepMs(30);
    ASSERT_EQ(CUTTrue, cutStopTimer(t));
    double const wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count();
    float const first = cutGetTimerValue(t);
    EXPECT_GE(first, 30.0f);
    EXPECT_LE(first, wall + 0.01);
    // Stopped: the value stays; a second interval adds to it.
    sleepMs(20);
    EXPECT_EQ(first, cutGetTimerValue(t));
    ASSERT_EQ(CUTTrue, cutStartTimer(t));
    sleepMs(10);
    ASSERT_EQ(CUTTrue, cutStopTimer(t));
    EXPECT_GE(cutGetTimerValue(t), first + 10.0f);
    EXPECT_LT(cutGetTimerValue(t), first + 20.0f + 1000.0f);
    ASSERT_EQ(CUTTrue, cutResetTimer(t));
    EXPECT_EQ(0.0f, cutGetTimerValue(t));
    EXPECT_EQ(CUTTrue, cutDeleteTimer(t));
}

TEST(CutilTimer, HandlesNameTheirOwnTimer)
{
    unsigned a = 0, b = 0;
    ASSERT_EQ(CUTTrue, cutCreateTimer(&a));
    ASSERT_EQ(CUTTrue, cutCreateTimer(&b));
    EXPECT_NE(a, b);
    ASSERT_EQ(CUTTrue, cutStartTimer(a));
    sleepMs(5);
    ASSERT_EQ(CUTTrue, cutStopTimer(a));
    EXPECT_GT(cutGetTimerValue(a), 0.0f);
    EXPECT_EQ(0.0f, cutGetTimerValue(b));
    EXPECT_EQ(CUTTrue, cutDeleteTimer(a));
    EXPECT_EQ(CUTTrue, cutDeleteTimer(b));
}

TEST(CutilTimer, MisuseIsReportedAsFailure)
{
    EXPECT_EQ(CUTFalse, cutCreateTimer(nullptr));
    unsigned t = 0;
    ASSERT_EQ(CUTTrue, cutCreateTimer(&t));
    EXPECT_EQ(CUTFalse, cutStopTimer(t));  // not running
    ASSERT_EQ(CUTTrue, cutStartTimer(t));
    EXPECT_EQ(CUTFalse, cutStartTimer(t));  // already running
    ASSERT_EQ(CUTTrue, cutDeleteTimer(t));
    // A deleted handle names no timer.
    EXPECT_EQ(CUTFalse, cutStartTimer(t));
    EXPECT_EQ(CUTFalse, cutStopTimer(t));
    EXPECT_EQ(CUTFalse, cutResetTimer(t));
    EXPECT_EQ(CUTFalse, cutDeleteTimer(t));
    EXPECT_EQ(0.0f, cutGetTimerValue(t));
    EXPECT_EQ(CUTFalse, cutDeleteTimer(0));
}

}  // namespace
