// Reading an RFC 822 "Date" header value into a time stamp, with the small
// token helpers it is built from.
//
// A date with a zone ("+0900", "-0500" or a zone name) gives the right UTC
// instant on any host; a date without one is read as the host's local
// standard time. Zone names are looked up in a fixed table of 63 names
// (unknown names count as UTC); the lookup uses the whole rest of the text
// after the time, so "JST (comment)" is unknown.
#pragma once

#include <cstdint>

class HString;

// Parses the date-time; the text is consumed (left changed) by the parse.
// False on any malformed field, a year outside 1970-2038, or an instant
// outside the 32-bit time stamps; out is then unchanged.
bool ParseMailDate(int32_t& out, HString& text);

// "Jan" .. "Dec" (whole word, ASCII case ignored) -> 1 .. 12, else 0.
int GetMonthNumber(const char* text);

// When the separator occurs: out = the text before its first occurrence,
// text = the rest after it with leading white space trimmed, true; else false
// and nothing changes.
bool SplitToken(HString& text, char separator, HString& out);

// SplitToken with out = the decimal value of the part before the separator
// (leading digits, sign allowed, 0 when none; saturated to 32 bits).
bool SplitNumber(HString& text, char separator, int& out);

// The zone table's offset in minutes east of UTC for a zone name (ASCII case
// ignored); 0 for an unknown name.
int LookupMailZoneOffset(const char* name);
