#include "markup/ISO8601.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "core/HString.h"

namespace {

// Reads the time of day of a time part that holds ":"; false when its length
// or content fits none of the extended forms.
bool ReadTimeOfDay(const HString& time, struct tm& out)
{
    const char* text = time.GetText();
    int hour = 0;
    int minute = 0;
    int second = 0;
    int fraction = 0;
    switch (time.GetLength()) {
    case 5:
        if (std::sscanf(text, "%02d:%02d", &hour, &minute) != 2) return false;
        second = 0;
        break;
    case 7:
        // hh:mm with tenths of a minute, written with a point or a comma.
        if (std::sscanf(text, "%02d:%02d.%d", &hour, &minute, &fraction) != 3 &&
            std::sscanf(text, "%02d:%02d,%d", &hour, &minute, &fraction) != 3)
            return false;
        second = static_cast<int>(fraction * 0.1 * 60);
        break;
    case 8:
    case 10:
        // A 10-character part carries a fraction of a second that is dropped.
        if (std::sscanf(text, "%02d:%02d:%02d", &hour, &minute, &second) != 3) return false;
        break;
    default:
        return false;
    }
    out.tm_hour = hour;
    out.tm_min = minute;
    out.tm_sec = second;
    return true;
}

// The offset of a zone designator that starts with its sign.
bool ReadZoneOffset(const HString& zone, int& hours, int& minutes)
{
    const char* text = zone.GetText();
    if (text[0] != '+' && text[0] != '-') return false;
    const char* digits = text + 1;
    int h = 0;
    int m = 0;
    switch (static_cast<int>(std::strlen(digits))) {
    case 2:
        if (std::sscanf(digits, "%02d", &h) != 1) return false;
        break;
    case 4:
        if (std::sscanf(digits, "%02d%02d", &h, &m) != 2) return false;
        break;
    case 5:
        if (std::sscanf(digits, "%02d:%02d", &h, &m) != 2) return false;
        break;
    default:
        return false;
    }
    if (text[0] == '-') {
        h = -h;
        m = -m;
    }
    hours = h;
    minutes = m;
    return true;
}

}  // namespace

int ParseIso8601Fields(const char* text, struct tm& out, int& zoneHours, int& zoneMinutes)
{
    if (text == nullptr) return -1;
    HString all(text);
    HString datePart;
    HString timePart;
    int t = all.Find('T');
    if (t < 0) {
        datePart = all;
    } else {
        datePart = all.Left(t);
        timePart = all.MidFrom(t + 1);
    }

    if (datePart.IsEmpty()) return -1;
    int year = 0;
    int month = 0;
    int day = 0;
    if (datePart.Find('-') >= 0) {
        if (datePart.GetLength() != 10 ||
            std::sscanf(datePart.GetText(), "%04d-%02d-%02d", &year, &month, &day) != 3)
            return -1;
    } else {
        if (datePart.GetLength() != 8 || std::sscanf(datePart.GetText(), "%04d%02d%02d", &year, &month, &day) != 3)
            return -1;
    }
    out.tm_year = year;
    out.tm_mon = month;
    out.tm_mday = day;

    HString zone;
    int length = timePart.GetLength();
    if (length > 0 && timePart.GetAt(length - 1) == 'Z') {
        zone = "Z";
        timePart.Truncate(length - 1);
    } else {
        int sign = timePart.Find('+');
        if (sign < 0) sign = timePart.Find('-');
        if (sign >= 0) {
            zone = timePart.MidFrom(sign);
            timePart.Truncate(sign);
        }
    }

    if (timePart.Find(':') >= 0 && !ReadTimeOfDay(timePart, out)) return -1;

    if (zone.IsEmpty()) {
        zoneHours = 0;
        zoneMinutes = 0;
        return 0;
    }
    if (zone.Compare("Z") == 0) {
        zoneHours = 0;
        zoneMinutes = 0;
        return 1;
    }
    if (!ReadZoneOffset(zone, zoneHours, zoneMinutes)) return -1;
    return 1;
}

bool ParseIso8601TimeStamp(const char* text, int32_t& seconds)
{
    struct tm fields = {};
    int zoneHours = 0;
    int zoneMinutes = 0;
    int result = ParseIso8601Fields(text, fields, zoneHours, zoneMinutes);
    if (result < 0) return false;

    fields.tm_year -= 1900;
    fields.tm_mon -= 1;
    fields.tm_isdst = 0;
    time_t local = mktime(&fields);
    // The old run time refused instants before the epoch; the result must
    // also fit the 32-bit time stamp.
    if (local < 0 || local > INT32_MAX) return false;

    long long value = static_cast<long long>(local);
    if (result == 1) {
        // mktime took the fields as local time: move them into the named zone.
        value -= static_cast<long long>(timezone);
        value -= (static_cast<long long>(zoneHours) * 60 + zoneMinutes) * 60;
        if (value < INT32_MIN || value > INT32_MAX) return false;
    }
    seconds = static_cast<int32_t>(value);
    return true;
}
