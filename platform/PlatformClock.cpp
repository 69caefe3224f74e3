#include "platform/PlatformClock.h"

#include <time.h>

namespace platform {

uint64_t GetSystemTimeAsFileTime()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // A clock set before 1970 still gives a valid file time; the signed
    // arithmetic keeps that case right before the offset is added.
    int64_t ticks = static_cast<int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
    return static_cast<uint64_t>(ticks + static_cast<int64_t>(kFileTimeEpochOffset));
}

uint32_t GetTickCount()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

bool QueryPerformanceCounter(int64_t& counter)
{
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
        return false;
    counter = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    return true;
}

bool QueryPerformanceFrequency(int64_t& frequency)
{
    timespec ts{};
    if (clock_getres(CLOCK_MONOTONIC, &ts) != 0)
        return false;
    frequency = 1000000000;
    return true;
}

}  // namespace platform
