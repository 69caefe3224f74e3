// ISO 8601 date-time texts ("2024-01-05", "20240105", "2024-01-05T10:30:00Z",
// "2024-01-05T10:30+09:00", ...) to 32-bit seconds since 1970: the reader of
// XML-RPC "dateTime.iso8601" values and of the time stamps of the
// synchronisation files.
#pragma once

#include <cstdint>
#include <ctime>

// Reads the calendar fields of text into out (tm_year is the full year and
// tm_mon 1-12 here; hour, minute and second of the time of day); fields the
// text does not give stay as the caller set them. Accepted:
//   date       "YYYY-MM-DD" (exactly 10 characters) or "YYYYMMDD" (exactly 8)
//   "T" time   "hh:mm", "hh:mm.f" / "hh:mm,f" (tenths of a minute),
//              "hh:mm:ss" or "hh:mm:ss" with two further characters (not read);
//              a time without ":" is not interpreted
//   zone       "Z", or "+"/"-" followed by "hh", "hhmm" or "hh:mm"
// Returns -1 when the text does not match, 0 when it matches without a zone,
// 1 with a zone (zoneHours and zoneMinutes both negative west of UTC).
int ParseIso8601Fields(const char* text, struct tm& out, int& zoneHours, int& zoneMinutes);

// The seconds of the text: without a zone the fields are local time (no
// daylight saving), with one they are taken in that zone. A missing time of
// day is midnight; fields out of range are normalised (month 13 is January of
// the next year). False, seconds untouched, when the text is not understood
// or the instant does not fit a time stamp from 1970 on.
bool ParseIso8601TimeStamp(const char* text, int32_t& seconds);
