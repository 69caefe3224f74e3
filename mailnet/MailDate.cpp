/*
 * Turns the date text of a mail into seconds since 1970 in a signed 32-bit value. ParseMailDate
 * eats the text from the left: SplitToken and SplitNumber cut off one field at a time and leave
 * the remainder in the caller's string, so the fields must be read in their written order and the
 * text is used up even on failure. Month and zone names go through lookups that ignore case, and
 * DaysFromCivil turns the date into a day count to which time and zone are applied.
 */
#include "mailnet/MailDate.h"

#include <cstdint>
#include <cstring>

#include "core/HString.h"
#include "core/TextUtils.h"
#include "platform/PlatformSocket.h"

namespace {

struct ZoneEntry {
    const char* name;
    int offset;  // minutes east of UTC
};

// In table order: a name that occurs twice answers its first entry. AEDT,
// ACDT and ACST carry negative offsets as the table always has.
constexpr ZoneEntry kZones[] = {
    {"JST", 540},   {"GMT", 0},     {"WET", 0},     {"UT", 0},      {"IDL", -720},  {"IDLW", -720},
    {"NT", -660},   {"AEDT", -660}, {"ACDT", -630}, {"HST", -600},  {"BDT", -600},  {"CAT", -600},
    {"AHST", -600}, {"ACST", -570}, {"YST", -540},  {"HDT", -540},  {"AKST", -540}, {"PST", -480},
    {"YDT", -480},  {"MST", -420},  {"PDT", -420},  {"CST", -360},  {"MDT", -360},  {"EST", -300},
    {"CDT", -300},  {"AST", -240},  {"EDT", -240},  {"ADT", -180},  {"AT", -120},   {"WAT", -60},
    {"CET", 60},    {"MET", 60},    {"MEWT", 60},   {"SWT", 60},    {"FWT", 60},    {"EET", 120},
    {"MEST", 120},  {"FST", 120},   {"MSK", 180},   {"IT", 210},    {"ZP4", 240},   {"ZP5", 300},
    {"IST", 330},   {"ZP6", 360},   {"SST", 420},   {"WAST", 420},  {"JT", 450},    {"CCT", 480},
    {"WST", 480},   {"WADT", 480},  {"KST", 540},   {"CAST", 570},  {"SAST", 570},  {"JDT", 600},
    {"EAST", 600},  {"AEST", 600},  {"CADT", 630},  {"SADT", 630},  {"EADT", 660},  {"NZT", 720},
    {"NZST", 720},  {"IDLE", 720},  {"NZDT", 780},
};
static_assert(sizeof(kZones) / sizeof(kZones[0]) == 63, "63 zone names");

// The order carries meaning: GetMonthNumber answers the index plus one.
constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool IsSpace(char c)
{
    return c == ' ' || (c >= 9 && c <= 13);
}

// The decimal value of the leading digits (after blanks and a sign) within
// the first n bytes; 0 when none; saturated to the 32-bit range.
int DecimalValue(const char* p, size_t n)
{
    size_t i = 0;
    while (i < n && IsSpace(p[i]))
        i++;
    bool negative = false;
    if (i < n && (p[i] == '+' || p[i] == '-')) {
        negative = p[i] == '-';
        i++;
    }
    int64_t value = 0;
    for (; i < n && p[i] >= '0' && p[i] <= '9'; i++) {
        value = value * 10 + (p[i] - '0');
        // Held one above INT32_MAX, so that long digit runs cannot overflow while -2147483648 can
        // still be reached after the sign is applied.
        if (value > static_cast<int64_t>(INT32_MAX) + 1)
            value = static_cast<int64_t>(INT32_MAX) + 1;
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX)
        value = INT32_MAX;
    return static_cast<int>(value);
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian); month and
// day may run over, as the calendar conversion rolls them on.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day)
{
    // Month 13 of 2023 becomes month 1 of 2024.
    year += (month - 1) / 12;
    month = (month - 1) % 12 + 1;
    // Years are counted from March here, so January and February belong to the year before and a
    // leap day falls at the end.
    year -= month <= 2 ? 1 : 0;
    // An era is 400 years, or 146097 days; the adjustment makes the division round down for
    // negative years.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yoe = year - era * 400;
    const int64_t mp = (month + 9) % 12;
    const int64_t doy = (153 * mp + 2) / 5;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01 the year becomes 1969, so era is 4, yoe 369, doy 306 and doe 135080; 584388 +
    // 135080 - 719468 gives day 0. The day is added last, so a day past the month's end just
    // counts on.
    return era * 146097 + doe - 719468 + (day - 1);
}

}  // namespace

int LookupMailZoneOffset(const char* name)
{
    if (!name || std::strlen(name) > 16)
        return 0;
    for (const ZoneEntry& zone : kZones)
        if (CompareNoCase(name, zone.name) == 0)
            return zone.offset;
    // An unknown name gives the same 0 as GMT, and callers cannot tell the two apart.
    return 0;
}

int GetMonthNumber(const char* text)
{
    if (!text)
        return 0;
    for (int i = 0; i < 12; i++)
        if (CompareNoCase(text, kMonths[i]) == 0)
            return i + 1;
    return 0;
}

bool SplitToken(HString& text, char separator, HString& out)
{
    // "12 Jan 2020" split at a blank gives "12" and leaves "Jan 2020". If the separator is
    // missing, both strings stay unchanged.
    const int at = text.Find(static_cast<unsigned char>(separator));
    if (at < 0)
        return false;
    HString before(text.GetText(), at);
    // Copied out before text is overwritten, because it is read from text's own buffer.
    HString rest(text.GetText() + at + 1);
    rest.TrimLeft();
    out = before;
    text = rest;
    return true;
}

bool SplitNumber(HString& text, char separator, int& out)
{
    HString piece;
    if (!SplitToken(text, separator, piece))
        return false;
    out = DecimalValue(piece.GetText(), static_cast<size_t>(piece.GetLength()));
    return true;
}

bool ParseMailDate(int32_t& out, HString& text)
{
    try {
        text.TrimLeft();
        text.TrimRight();
        HString weekday;
        // The weekday is optional and not checked; without a comma the text stays whole.
        SplitToken(text, ',', weekday);

        int day = 0;
        // The cast turns negative numbers into huge ones, so one comparison refuses both ends. A
        // day beyond the month's length passes and rolls on: 31 Feb 2023 becomes 3 Mar 2023.
        if (!SplitNumber(text, ' ', day) || static_cast<unsigned>(day) > 59)
            return false;
        HString monthName;
        if (!SplitToken(text, ' ', monthName))
            return false;
        const int month = GetMonthNumber(monthName.GetText());
        if (month == 0)
            return false;
        int year = 0;
        if (!SplitNumber(text, ' ', year))
            return false;
        // Two-digit years are widened: 99 becomes 1999 and 24 becomes 2024. 39 to 69 match neither
        // branch and fail the range check below.
        if (year >= 70 && year <= 99)
            year += 1900;
        else if (year >= 0 && year <= 38)
            year += 2000;
        if (year < 1970 || year > 2038)
            return false;

        // Negative time fields are refused like over-large ones: they would
        // silently move the instant.
        int hour = 0;
        if (!SplitNumber(text, ':', hour) || static_cast<unsigned>(hour) > 23)
            return false;
        int minute = 0;
        int second = 0;
        bool secondsFollow = false;
        // The minute may end at a colon, at a blank or with the text: "20:30 +0100", "20 +0100"
        // and "20" all give 20. In the last case the text is emptied, so that no zone is read from
        // it.
        if (SplitNumber(text, ':', minute)) {
            secondsFollow = true;
        } else if (!SplitNumber(text, ' ', minute)) {
            if (!IsDigits(text.GetText()))
                return false;
            minute = DecimalValue(text.GetText(), static_cast<size_t>(text.GetLength()));
            text.Release();
        }
        if (static_cast<unsigned>(minute) > 59)
            return false;
        if (secondsFollow) {
            if (!SplitNumber(text, ' ', second)) {
                second = DecimalValue(text.GetText(), static_cast<size_t>(text.GetLength()));
                text.Release();
            }
            if (static_cast<unsigned>(second) > 59)
                return false;
        }

        // Correction in seconds: the host's standard offset west of UTC plus
        // the zone's offset east, so that the instant is right on any host.
        int64_t correction = 0;
        const int64_t west = -static_cast<int64_t>(platform::GetStandardTimeZoneOffset());
        if (!text.IsEmpty()) {
            const char* zone = text.GetText();
            const size_t zoneLength = static_cast<size_t>(text.GetLength());
            int offset;
            if (zone[0] == '+' || zone[0] == '-') {
                // Hours are the first two characters after the sign and minutes the next two, with
                // shorter forms allowed: "+0530" gives 330 and "+5" gives 300. Anything behind
                // them, such as a comment, is ignored.
                const size_t hoursLength = zoneLength >= 3 ? 2 : zoneLength - 1;
                const int hours = DecimalValue(zone + 1, hoursLength);
                const int minutes = zoneLength > 3 ? DecimalValue(zone + 3, zoneLength >= 5 ? 2 : zoneLength - 3) : 0;
                offset = hours * 60 + minutes;
                // Negated after adding, so that "-0330" gives -210 and not -150.
                if (zone[0] == '-')
                    offset = -offset;
            } else {
                offset = LookupMailZoneOffset(zone);
            }
            // With a zone, west cancels out in the result: 10:00 +0100 ends as 09:00 UTC on any
            // host. Without one the correction stays 0, and the time is read as the host's
            // standard time.
            correction = west + static_cast<int64_t>(offset) * 60;
        }

        // As local standard time: the civil seconds plus the offset west.
        const int64_t local =
            DaysFromCivil(year, month, day) * 86400 + static_cast<int64_t>(hour) * 3600 + minute * 60 + second;
        const int64_t result = local + west - correction;
        // The year check lets all of 2038 through, but the 32-bit range ends in January of that
        // year. out is written only on success.
        if (result < 0 || result > INT32_MAX)
            return false;
        out = static_cast<int32_t>(result);
        return true;
    } catch (...) {
        // Memory exhaustion inside the parse counts as a failed parse.
        return false;
    }
}
