/*
 * Builds local-time text from a count of seconds, and keeps the last text per thread so that calls
 * within one second mostly just copy it. The cached path fills its own buffer through the general
 * formatter and then checks the caller's buffer separately.
 */
#include "platform/PlatformCtime.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace platform {

// A protocol log stamps every entry with the current second: the text of
// the last second is kept, with the zone it was made in.
bool FormatCurrentTimeCtime(char* out, std::size_t size)
{
    thread_local std::time_t lastSecond = -1;
    thread_local char lastText[32];
    thread_local std::string lastZone;
    const std::time_t now = std::time(nullptr);
    const char* zone = std::getenv("TZ");
    if (zone == nullptr)
        zone = "";
    // A changed TZ value forces a new text even within the same second; an unset TZ compares as
    // empty.
    if (now != lastSecond || lastZone != zone) {
        if (!FormatTimeCtime(now, lastText, sizeof lastText)) {
            lastSecond = -1;
            return FormatTimeCtime(now, out, size);
        }
        lastSecond = now;
        lastZone = zone;
    }
    const std::size_t length = std::strlen(lastText);
    // The terminator needs room too: a text of 24 characters takes a size of at least 25.
    if (out == nullptr || size <= length) {
        if (out != nullptr && size != 0)
            out[0] = '\0';
        return false;
    }
    std::memcpy(out, lastText, length + 1);
    return true;
}

bool FormatTimeCtime(int64_t seconds, char* out, std::size_t size)
{
    if (!out || size == 0)
        return false;
    out[0] = '\0';
    // English names whatever the locale, as ctime writes them.
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t now = static_cast<std::time_t>(seconds);
    struct tm local;
    if (!localtime_r(&now, &local) || local.tm_wday < 0 || local.tm_wday > 6 || local.tm_mon < 0 ||
        local.tm_mon > 11)
        return false;
    // A day below 10 is padded with a space, as in "Jan  5"; tm_year counts from 1900, so 126
    // prints as 2026.
    int n = std::snprintf(out, size, "%s %s %2d %02d:%02d:%02d %d", kDays[local.tm_wday], kMonths[local.tm_mon],
                          local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, local.tm_year + 1900);
    // snprintf returns the length it wanted to write, so n >= size means a cut text, which is
    // dropped.
    if (n < 0 || static_cast<std::size_t>(n) >= size) {
        out[0] = '\0';
        return false;
    }
    return true;
}

}  // namespace platform
