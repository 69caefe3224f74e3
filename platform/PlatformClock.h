// Clocks of the host, in the units the rest of the program was written for:
// the real time as a file time (100-ns ticks since 1601-01-01 UTC), a
// millisecond tick count and a high-resolution counter with its frequency.
#pragma once

#include <cstdint>

namespace platform {

// Ticks of 100 ns between 1601-01-01 and 1970-01-01 (UTC).
constexpr uint64_t kFileTimeEpochOffset = 116444736000000000ULL;

// The current real time (UTC) in 100-ns ticks since 1601-01-01.
uint64_t GetSystemTimeAsFileTime();

// Milliseconds of a monotonic clock, truncated to 32 bits: it wraps after
// about 49.7 days, so callers only ever take differences.
uint32_t GetTickCount();

// A monotonic counter in nanoseconds; false only when the host has no
// monotonic clock (the value is then left untouched).
bool QueryPerformanceCounter(int64_t& counter);

// Ticks per second of QueryPerformanceCounter (1e9); false when there is no
// such counter.
bool QueryPerformanceFrequency(int64_t& frequency);

}  // namespace platform
