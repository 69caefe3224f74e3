#pragma once
// Calendar values: a date, a time of day, their pair, and the 32-bit time
// stamp conversions that go through the host's local time zone.
//
// Archive form (through HDatabaseBuffer's raw byte reader and writer):
//
// | type      | offset | width | content                                   |
// |-----------|--------|-------|-------------------------------------------|
// | HDate     | 0      | 1     | year, low byte                            |
// |           | 1      | 1     | year, high byte                           |
// |           | 2      | 1     | month (signed 8-bit, -1 unset)            |
// |           | 3      | 1     | day (signed 8-bit, -1 unset)              |
// | HTime     | 0..3   | 1 each| hour, minute, second, hundredths (signed) |
// | HDateTime | 0..3   |       | the date's 4 bytes                        |
// |           | 4..7   |       | the time's 4 bytes                        |
//
// Time stamps are signed 32-bit seconds since 1970-01-01 00:00:00 UTC. The
// conversions refuse what the original platform run time refused (anything
// before the epoch or beyond the 32-bit range), since glibc would accept it.

#include <cstdint>

class HDatabaseBuffer;

// Days of a month by the pure calendar rule (any year): 28-31, 0 for a month
// outside 1-12.
int DaysInMonthOfYear(int year, int month);

struct HDate {
    static constexpr int16_t kUnsetYear = -32768;

    int16_t year = kUnsetYear;
    int8_t month = -1;
    int8_t day = -1;

    HDate() = default;
    HDate(int y, int m, int d) { Set(y, m, d); }

    bool Set(int y, int m, int d);
    bool IsSet() const { return year != kUnsetYear; }
    bool IsValidMonth() const { return month >= 1 && month <= 12; }
    bool IsValid() const;
    bool IsValidDate() const { return IsValid(); }
    int GetDaysInMonth() const;
    int Compare(const HDate& other) const;
    bool SetToday();

    bool NextDay();
    bool PrevDay();
    bool PrevValidDay();
    bool NextWeekday(int weekday);
    bool PrevWeekday(int weekday);
    bool NextMonth(int day);
    bool PrevMonth(int day);
    bool SubtractMonths(int day, int count);
    bool NextYear(int month, int day);
    bool PrevYear(int month, int day);
    bool SubtractYears(int month, int day, int years);

    // 0 (Sunday) to 6 (Saturday); -1 for an invalid date or one the local
    // time conversion refuses (outside 1970-2037, or before the epoch).
    int GetDayOfWeek() const;

    void Read(HDatabaseBuffer& buffer);
    bool Write(HDatabaseBuffer& buffer) const;
};

struct HTime {
    int8_t hour = -1;
    int8_t minute = -1;
    int8_t second = -1;
    int8_t hundredths = -1;

    HTime() = default;
    HTime(int h, int m, int s, int hs = 0) { Set(h, m, s, hs); }

    bool Set(int h, int m, int s, int hs);
    bool IsValid() const;
    bool IsValidHour() const;
    bool IsValidMinute() const { return minute >= 0 && minute <= 59; }
    bool IsValidSecond() const { return second >= 0 && second <= 59; }
    bool IsValidHundredths() const { return hundredths >= 0 && hundredths <= 99; }
    int Compare(const HTime& other) const;

    void Read(HDatabaseBuffer& buffer);
    bool Write(HDatabaseBuffer& buffer) const;
};

struct HDateTime {
    HDate date;
    HTime time;

    HDateTime() = default;
    HDateTime(const HDate& d, const HTime& t) : date(d), time(t) {}

    bool Set(int y, int mo, int d, int h, int mi, int s, int hs);
    bool IsValid() const { return date.IsValid() && IsValidTime(); }
    bool IsValidTime() const { return time.IsValid(); }
    int Compare(const HDateTime& other) const;

    // Local date and time to seconds (hundredths ignored); -1 when refused.
    int32_t GetTimeStamp() const;
    // Seconds to local date and time with hundredths 0. False (fields
    // unchanged) when the seconds cannot be converted, else the validity.
    bool SetTimeStamp(int32_t seconds);

    void Read(HDatabaseBuffer& buffer);
    bool Write(HDatabaseBuffer& buffer) const;
};

// Signed 32-bit seconds since 1970-01-01 00:00:00 UTC.
class HTimeStamp {
public:
    HTimeStamp() = default;
    explicit HTimeStamp(int32_t seconds) : m_seconds(seconds) {}

    // Stores the seconds of that local time (standard time). Only 1970-2037;
    // 24:00:00 of a valid day is midnight of the next day; any other field
    // out of its range, or a time before the epoch, gives false and leaves
    // the seconds unchanged.
    bool Set(int year, int month, int day, int hour, int minute, int second);
    int32_t GetSeconds() const { return m_seconds; }

private:
    int32_t m_seconds = 0;
};

// Seconds of the local year, month, day, hour, minute and second of the
// date-time by HTimeStamp::Set. False when refused.
bool TimeStampFromDateTime(int32_t& seconds, const HDateTime& dateTime);
