/*
 * Checks the platform clocks against the standard library's system clock and against a short
 * sleep. Lower bounds are tight, while upper bounds leave room for a busy machine.
 */
#include "platform/PlatformClock.h"

#include <chrono>

#include <gtest/gtest.h>

#include "platform/PlatformWait.h"

namespace {

TEST(PlatformClock, FileTimeCountsFrom1601)
{
    int64_t unixMicros = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    uint64_t fileTime = platform::GetSystemTimeAsFileTime();
    // File times count 100-nanosecond steps, so after shifting to the Unix epoch, dividing by 10
    // gives microseconds.
    int64_t fileMicros = static_cast<int64_t>((fileTime - platform::kFileTimeEpochOffset) / 10);
    EXPECT_LT(std::abs(fileMicros - unixMicros), 1000000);
    // 2020-01-01 00:00:00 UTC as a file time.
    EXPECT_GT(fileTime, 132223104000000000ULL);
}

TEST(PlatformClock, MonotonicCountersAdvanceWithAWait)
{
    int64_t frequency = 0;
    ASSERT_TRUE(platform::QueryPerformanceFrequency(frequency));
    // At this frequency one count is a nanosecond, so the 50 ms sleep must add at least
    // 50,000,000.
    EXPECT_EQ(frequency, 1000000000);

    int64_t counterBefore = 0;
    ASSERT_TRUE(platform::QueryPerformanceCounter(counterBefore));
    uint32_t ticksBefore = platform::GetTickCount();
    platform::Sleep(50);
    int64_t counterAfter = 0;
    ASSERT_TRUE(platform::QueryPerformanceCounter(counterAfter));
    uint32_t ticksAfter = platform::GetTickCount();

    EXPECT_GE(counterAfter - counterBefore, 50000000);
    EXPECT_LT(counterAfter - counterBefore, 2000000000);
    // Unsigned subtraction survives the wrap: from 0xFFFFFFF0 to 0x22 still gives 50.
    uint32_t ticks = ticksAfter - ticksBefore;  // wraps like the Windows count
    EXPECT_GE(ticks, 49u);
    EXPECT_LT(ticks, 2000u);
}

}  // namespace
