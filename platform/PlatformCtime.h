// The current local time in the run time's ctime form, for log records that
// have always carried it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Writes "Wed Dec 16 16:20:07 2026" (weekday, month, day padded to two
// places, time, year; no line end) for the current time in the host's local
// time zone. out must hold at least 32 bytes; false (out empty) when the
// time cannot be converted.
bool FormatCurrentTimeCtime(char* out, std::size_t size);
// The same for a time given in seconds since 1970.
bool FormatTimeCtime(int64_t seconds, char* out, std::size_t size);

}  // namespace platform
