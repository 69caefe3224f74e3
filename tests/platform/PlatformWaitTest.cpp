/*
 * Times platform::Sleep on the steady clock, which is never set back: a sleep lasts at least its
 * full length, and zero or a negative length returns promptly.
 */
#include "platform/PlatformWait.h"

#include <chrono>

#include <gtest/gtest.h>

namespace {

double ElapsedMs(int milliseconds)
{
    auto start = std::chrono::steady_clock::now();
    platform::Sleep(milliseconds);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

TEST(PlatformWait, SleepsTheWholeLength)
{
    EXPECT_GE(ElapsedMs(30), 30.0);
    EXPECT_GE(ElapsedMs(1200), 1200.0);  // whole seconds and the remainder
    EXPECT_LT(ElapsedMs(0), 20.0);
    EXPECT_LT(ElapsedMs(-5), 20.0);
}

}  // namespace
