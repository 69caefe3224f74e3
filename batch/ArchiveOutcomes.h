#pragma once
// What the administration pages keep of finished archive tasks.
//
// The object "Archive" of the task root holds the last finished task
// ("WID", "Date", "Start", "Limit", "Error", "ErrorCode"); its list "Log"
// holds one entry per finished task, oldest first:
//
// | field       | value                                                 |
// |-------------|-------------------------------------------------------|
// | "WID", "Date", "Start", "Limit" | copied from the queued task       |
// | "ETime"     | time stamp of the end of the run                      |
// | "Result"    | "End" (archived) or "Error"                           |
// | "ErrorCode" | the error's code (0 when archived)                    |
// | "Error"     | the error's text as the run's log gives it            |
// | "Reason"    | the sentence of the error's code (failed runs only)   |
// | "Lines"     | the run's log lines, LF-separated (the last 40)       |
//
// Entries older than 30 days go when a new one is added, and at most 50
// are kept.

#include <cstdint>

#include "core/HString.h"

class HObject;

constexpr int32_t kArchiveLogDays = 30;
constexpr int32_t kArchiveLogEntries = 50;
constexpr int32_t kArchiveLogLines = 40;

// Records the outcome of the queued task with the lines of the run's log
// file logPath from byte logStart on (none when it does not open), at time
// stamp now.
void RecordArchiveOutcome(HObject* task, bool archived, int32_t errorCode, const HString& errorText,
                          const char* logPath, int64_t logStart, int32_t now);
