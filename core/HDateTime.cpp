/*
 * Does calendar arithmetic on small integer fields and converts them to and from 32-bit seconds
 * through the C library's local time. The stepping methods change a date in place: weekday steps
 * repeat day steps, and day steps cross a month end through NextMonth or PrevMonth. HDate and
 * HTime store their fields before checking them, so a false result can leave an invalid value
 * behind, whereas HTimeStamp::Set changes its seconds only on success. HDateTime passes its work
 * to its date and then its time, and each of the two is archived as four bytes.
 */
#include "core/HDateTime.h"

#include <climits>
#include <cstdint>
#include <ctime>

#include "core/FileSystem.h"
#include "core/HDatabaseBuffer.h"

namespace {

// Local calendar fields to seconds, refusing what does not fit a signed
// 32-bit time stamp from the epoch on (the old run time answered -1 there).
int32_t LocalToSeconds(int year, int month, int day, int hour, int minute, int second, int isDst)
{
    struct tm fields = {};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // 0 reads the fields as standard time, -1 lets the library decide about summer time. mktime
    // also normalises fields out of range, turning February 30 into a day in March, so callers
    // that must refuse such dates check them first.
    fields.tm_isdst = isDst;
    time_t seconds = mktime(&fields);
    if (seconds < 0 || seconds > INT32_MAX) return -1;
    return static_cast<int32_t>(seconds);
}

// Seconds to local calendar fields; false for negative seconds, which the old
// run time refused.
bool SecondsToLocal(int32_t seconds, struct tm& fields)
{
    if (seconds < 0) return false;
    time_t t = seconds;
    return localtime_r(&t, &fields) != nullptr;
}

// HDate and HTime pass differences of narrow fields, which are computed as int and so cannot
// overflow.
int Sign(int difference) { return difference < 0 ? -1 : (difference > 0 ? 1 : 0); }

// Steps a day at a time, at most a week, until the weekday is reached (-1:
// a whole week); the result of the last step.
bool StepToWeekday(HDate& date, bool (HDate::*step)(), int weekday)
{
    // The first step comes before the first test, so a date already on the wanted weekday moves a
    // whole week. GetDayOfWeek answers -1 when it cannot tell, and then all seven steps are taken;
    // testing weekday for -1 first keeps that answer from counting as a match.
    bool valid = false;
    for (int i = 0; i < 7; ++i) {
        valid = (date.*step)();
        if (weekday != -1 && date.GetDayOfWeek() == weekday) break;
    }
    return valid;
}

}  // namespace

int DaysInMonthOfYear(int year, int month)
{
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 0 stands for an impossible month, and callers test for it.
    if (month < 1 || month > 12) return 0;
    // Century years need division by 400: February has 29 days in 2000 and 2024 but 28 in 1900.
    if (month == 2 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) return 29;
    return kDays[month - 1];
}

// ---------------------------------------------------------------- HDate

bool HDate::Set(int y, int m, int d)
{
    year = static_cast<int16_t>(y);
    month = static_cast<int8_t>(m);
    day = static_cast<int8_t>(d);
    return IsValid();
}

bool HDate::IsValid() const
{
    if (year == kUnsetYear || !IsValidMonth()) return false;
    return day >= 1 && day <= DaysInMonthOfYear(year, month);
}

int HDate::GetDaysInMonth() const
{
    if (!IsSet()) return 0;
    return DaysInMonthOfYear(year, month);
}

int HDate::Compare(const HDate& other) const
{
    if (year != other.year) return Sign(year - other.year);
    if (month != other.month) return Sign(month - other.month);
    return Sign(day - other.day);
}

bool HDate::NextDay()
{
    // Only these days can end a month, so the length is looked up just for them. February 28 goes
    // on to March 1 in 2023 but to the 29th in 2024.
    if (day >= 30 || (month == 2 && day >= 28)) {
        int days = GetDaysInMonth();
        // An unset date or a bad month has no length; the date stays unchanged.
        if (days == 0) return false;
        if (day == days) return NextMonth(0);
    }
    day = static_cast<int8_t>(day + 1);
    return IsValid();
}

bool HDate::PrevDay()
{
    // Day 0 asks PrevMonth for the last day, so March 1, 2024 becomes February 29.
    if (day == 1) return PrevMonth(0);
    day = static_cast<int8_t>(day - 1);
    return IsValid();
}

bool HDate::PrevValidDay()
{
    // Repairs a day beyond the month's end, as PrevMonth(31) can leave: February 31, 2023 passes
    // 30 and 29 and stops at 28, the third step.
    for (int i = 0; i < 4; ++i) {
        if (PrevDay()) return true;
    }
    return false;
}

bool HDate::NextWeekday(int weekday) { return StepToWeekday(*this, &HDate::NextDay, weekday); }

bool HDate::PrevWeekday(int weekday) { return StepToWeekday(*this, &HDate::PrevDay, weekday); }

bool HDate::NextMonth(int newDay)
{
    if (month == 12) {
        month = 1;
        year = static_cast<int16_t>(year + 1);
    } else {
        month = static_cast<int8_t>(month + 1);
    }
    // A given day is stored even if the new month lacks it: NextMonth(31) from March leaves April
    // 31 and returns false.
    day = static_cast<int8_t>(newDay > 0 ? newDay : 1);
    return IsValid();
}

bool HDate::PrevMonth(int newDay)
{
    if (month == 1) {
        month = 12;
        year = static_cast<int16_t>(year - 1);
    } else {
        month = static_cast<int8_t>(month - 1);
    }
    // The month and year must already be changed here, because GetDaysInMonth measures the month
    // just entered.
    day = static_cast<int8_t>(newDay > 0 ? newDay : GetDaysInMonth());
    return IsValid();
}

bool HDate::SubtractMonths(int newDay, int count)
{
    // Results along the way are ignored and only the final date counts: from May with day 31, two
    // months pass the invalid April 31 and end validly on March 31.
    for (int i = 0; i < count; ++i) PrevMonth(newDay);
    return IsValid();
}

bool HDate::NextYear(int newMonth, int newDay)
{
    // This is the largest year an int16_t holds; one more would not fit.
    if (year == 32767) return false;
    year = static_cast<int16_t>(year + 1);
    month = static_cast<int8_t>(newMonth > 0 ? newMonth : 1);
    day = static_cast<int8_t>(newDay > 0 ? newDay : 1);
    // The next year is never checked: a February 29 always falls back.
    if (month == 2 && day == 29) day = 28;
    return true;
}

bool HDate::PrevYear(int newMonth, int newDay) { return SubtractYears(newMonth, newDay, 1); }

bool HDate::SubtractYears(int newMonth, int newDay, int years)
{
    int target = year - years;
    // Refused before any field changes, since this year would turn the date into an unset one.
    if (target == kUnsetYear) return false;
    year = static_cast<int16_t>(target);
    // Without a month and day the result is December 31, the mirror of NextYear's January 1.
    month = static_cast<int8_t>(newMonth > 0 ? newMonth : 12);
    day = static_cast<int8_t>(newDay > 0 ? newDay : 31);
    // February 29 is fitted to the target year: one year back from 2024 gives the 28th, four years
    // back the 29th.
    if (newMonth == 2 && newDay == 29) day = static_cast<int8_t>(DaysInMonthOfYear(year, 2));
    return true;
}

int HDate::GetDayOfWeek() const
{
    // The years are those whose days all fit a signed 32-bit time stamp. In zones ahead of UTC,
    // midnight of January 1, 1970 still falls before the epoch and gives -1 below.
    if (!IsValid() || year < 1970 || year > 2037) return -1;
    int32_t seconds = LocalToSeconds(year, month, day, 0, 0, 0, 0);
    if (seconds < 0) return -1;
    struct tm fields;
    if (!SecondsToLocal(seconds, fields)) return -1;
    // Counts from 0 for Sunday to 6 for Saturday.
    return fields.tm_wday;
}

void HDate::Read(HDatabaseBuffer& buffer)
{
    // Unchanged fields when a lenient read finds too few bytes.
    unsigned char bytes[4] = {static_cast<unsigned char>(year & 0xFF),
                              static_cast<unsigned char>((year >> 8) & 0xFF),
                              static_cast<unsigned char>(month), static_cast<unsigned char>(day)};
    buffer.ReadBytes(bytes, 4);
    year = static_cast<int16_t>(bytes[0] | (bytes[1] << 8));
    month = static_cast<int8_t>(bytes[2]);
    day = static_cast<int8_t>(bytes[3]);
}

bool HDate::Write(HDatabaseBuffer& buffer) const
{
    // The year goes low byte first: February 29, 2024 is stored as E8 07 02 1D. A single
    // WriteBytes call means a full buffer never receives half a date.
    const unsigned char bytes[4] = {static_cast<unsigned char>(year & 0xFF),
                                    static_cast<unsigned char>((year >> 8) & 0xFF),
                                    static_cast<unsigned char>(month), static_cast<unsigned char>(day)};
    return buffer.WriteBytes(bytes, 4);
}

// ---------------------------------------------------------------- HTime

bool HTime::Set(int h, int m, int s, int hs)
{
    hour = static_cast<int8_t>(h);
    minute = static_cast<int8_t>(m);
    second = static_cast<int8_t>(s);
    hundredths = static_cast<int8_t>(hs);
    return IsValid();
}

bool HTime::IsValidHour() const
{
    if (hour >= 0 && hour <= 23) return true;
    // Hour 24 is accepted only as the exact end of a day.
    return hour == 24 && minute == 0 && second == 0 && hundredths == 0;
}

bool HTime::IsValid() const
{
    return IsValidHour() && IsValidMinute() && IsValidSecond() && IsValidHundredths();
}

int HTime::Compare(const HTime& other) const
{
    if (hour != other.hour) return Sign(hour - other.hour);
    if (minute != other.minute) return Sign(minute - other.minute);
    if (second != other.second) return Sign(second - other.second);
    return Sign(hundredths - other.hundredths);
}

void HTime::Read(HDatabaseBuffer& buffer)
{
    // Starts from the current fields so that a lenient read with too few bytes leaves the time
    // unchanged.
    unsigned char bytes[4] = {static_cast<unsigned char>(hour), static_cast<unsigned char>(minute),
                              static_cast<unsigned char>(second),
                              static_cast<unsigned char>(hundredths)};
    buffer.ReadBytes(bytes, 4);
    hour = static_cast<int8_t>(bytes[0]);
    minute = static_cast<int8_t>(bytes[1]);
    second = static_cast<int8_t>(bytes[2]);
    hundredths = static_cast<int8_t>(bytes[3]);
}

bool HTime::Write(HDatabaseBuffer& buffer) const
{
    const unsigned char bytes[4] = {static_cast<unsigned char>(hour), static_cast<unsigned char>(minute),
                                    static_cast<unsigned char>(second),
                                    static_cast<unsigned char>(hundredths)};
    return buffer.WriteBytes(bytes, 4);
}

// ---------------------------------------------------------------- HDateTime

bool HDateTime::Set(int y, int mo, int d, int h, int mi, int s, int hs)
{
    // Both parts are set before the results are combined, so an invalid date does not keep the
    // time from being stored.
    bool dateValid = date.Set(y, mo, d);
    bool timeValid = time.Set(h, mi, s, hs);
    return dateValid && timeValid;
}

int HDateTime::Compare(const HDateTime& other) const
{
    // Fields are compared, not moments: 24:00 on January 1 sorts before 00:00 on January 2, though
    // TimeStampFromDateTime gives both the same seconds.
    int result = date.Compare(other.date);
    return result != 0 ? result : time.Compare(other.time);
}

int32_t HDateTime::GetTimeStamp() const
{
    // Nothing is validated here, and hundredths are dropped. Summer time is left to the library,
    // while HTimeStamp::Set takes the fields as standard time, so the two can differ by an hour in
    // summer.
    return LocalToSeconds(date.year, date.month, date.day, time.hour, time.minute, time.second, -1);
}

bool HDateTime::SetTimeStamp(int32_t seconds)
{
    struct tm fields;
    // Negative seconds are refused before any field changes.
    if (!SecondsToLocal(seconds, fields)) return false;
    return Set(fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min,
               fields.tm_sec, 0);
}

void HDateTime::Read(HDatabaseBuffer& buffer)
{
    date.Read(buffer);
    time.Read(buffer);
}

bool HDateTime::Write(HDatabaseBuffer& buffer) const
{
    bool ok = date.Write(buffer);
    // The time is written first in the expression so that a failed date does not skip it.
    return time.Write(buffer) && ok;
}

bool HDate::SetToday()
{
    struct tm fields;
    if (!SecondsToLocal(static_cast<int32_t>(GetCurrentTimeStamp()), fields)) return false;
    Set(fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday);
    return true;
}

bool TimeStampFromDateTime(int32_t& seconds, const HDateTime& dateTime)
{
    HTimeStamp stamp;
    if (!stamp.Set(dateTime.date.year, dateTime.date.month, dateTime.date.day, dateTime.time.hour,
                   dateTime.time.minute, dateTime.time.second)) {
        return false;
    }
    // Reached only on success, so a refused date leaves the caller's seconds as they were.
    seconds = stamp.GetSeconds();
    return true;
}

bool HTimeStamp::Set(int year, int month, int day, int hour, int minute, int second)
{
    int days = GetDaysInMonth(year, month);
    if (days == 0) return false;
    if (hour == 24 && minute == 0 && second == 0 && day >= 1 && day <= days) {
        // The end of a day is the start of the next one.
        hour = 0;
        // December 31, 2023 at 24:00:00 rolls through day, month and year to January 1, 2024 at
        // 00:00:00.
        if (++day > days) {
            day = 1;
            if (++month > 12) {
                month = 1;
                ++year;
            }
            // The roll may have entered a new year, so the month is checked again.
            if (GetDaysInMonth(year, month) == 0) return false;
        }
    } else if (day < 1 || day > days || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
               second > 59) {
        return false;
    }
    int32_t seconds = LocalToSeconds(year, month, day, hour, minute, second, 0);
    if (seconds == -1) return false;
    m_seconds = seconds;
    return true;
}
