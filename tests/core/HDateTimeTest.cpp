/*
 * Checks dates, times of day and their combination as plain field values: validity, order,
 * stepping, time stamps and the eight-byte stored form. Steps change the date in place and return
 * whether the result is a real date, so the tests look at both the return value and the fields
 * left behind. Time stamps are signed 32-bit seconds converted through local time, and the
 * expected numbers hold just where that is nine hours ahead of UTC. The test for today's date has
 * to freeze the program clock before it asks for the date.
 */
#include "core/HDateTime.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

#include "core/FileSystem.h"
#include "core/HDatabaseBuffer.h"

namespace {

// Prints the fields without checking them, so an impossible date such as 2012-2-31 can be compared
// too and shows up readably in a failure.
std::string Show(const HDate& d)
{
    return std::to_string(d.year) + "-" + std::to_string(d.month) + "-" + std::to_string(d.day);
}

TEST(HDateTest, UnsetAndValidity)
{
    HDate unset;
    EXPECT_FALSE(unset.IsSet());
    EXPECT_FALSE(unset.IsValid());
    EXPECT_EQ(unset.GetDaysInMonth(), 0);
    EXPECT_EQ(unset.month, -1);
    EXPECT_EQ(unset.day, -1);

    HDate d;
    // Set returns whether the date exists. 2000 is a leap year because 400 divides it; 1900 is
    // not, since 100 divides it and 400 does not.
    EXPECT_TRUE(d.Set(2024, 2, 29));
    EXPECT_FALSE(d.Set(2023, 2, 29));
    EXPECT_FALSE(d.Set(2023, 13, 1));
    EXPECT_FALSE(d.Set(2023, 4, 31));
    EXPECT_TRUE(d.Set(2000, 2, 29));
    EXPECT_FALSE(d.Set(1900, 2, 29));

    EXPECT_EQ(DaysInMonthOfYear(2024, 2), 29);
    EXPECT_EQ(DaysInMonthOfYear(2100, 2), 28);
    EXPECT_EQ(DaysInMonthOfYear(1600, 2), 29);
    EXPECT_EQ(DaysInMonthOfYear(-4, 2), 29);  // any year, by the calendar rule
    EXPECT_EQ(DaysInMonthOfYear(2038, 12), 31);
    // A month outside 1 to 12 gives 0 days, so no day can pass as valid in it.
    EXPECT_EQ(DaysInMonthOfYear(2023, 0), 0);
    EXPECT_EQ(DaysInMonthOfYear(2023, 13), 0);

    // The month outweighs the day: 31 January comes before 1 February although 31 is greater than
    // 1.
    EXPECT_LT(HDate(2020, 1, 31).Compare(HDate(2020, 2, 1)), 0);
    EXPECT_EQ(HDate(2020, 2, 1).Compare(HDate(2020, 2, 1)), 0);
    EXPECT_GT(HDate(2021, 1, 1).Compare(HDate(2020, 12, 31)), 0);
    EXPECT_LT(unset.Compare(HDate(1, 1, 1)), 0);
}

// One row of the stepping table. The function wrapper lets steps with different arguments share
// the table, and expected is the state afterwards even where the step returns false.
struct StepCase {
    const char* name;
    HDate start;
    std::function<bool(HDate&)> step;
    bool result;
    HDate expected;
};

TEST(HDateTest, Stepping)
{
    // A day of 0 asks for the near edge: the first day when moving forward, the last when moving
    // back. So SubtractMonths(0, 13) from 2012-3-31 reaches February 2011 and gives the 28th.
    // NextYear(0, 0) gives 1 January and PrevYear(0, 0) 31 December. SubtractYears takes month,
    // day and then the count, so (3, 4, 10) from 2014 is 2004-3-4. Weekdays count from Sunday as
    // 0, and -1 keeps the weekday and moves seven days.
    const StepCase cases[] = {
        {"NextDay leap", HDate(2012, 2, 28), [](HDate& d) { return d.NextDay(); }, true, HDate(2012, 2, 29)},
        {"NextDay common", HDate(2011, 2, 28), [](HDate& d) { return d.NextDay(); }, true, HDate(2011, 3, 1)},
        {"NextDay year end", HDate(2012, 12, 31), [](HDate& d) { return d.NextDay(); }, true, HDate(2013, 1, 1)},
        {"NextDay 30 April", HDate(2012, 4, 30), [](HDate& d) { return d.NextDay(); }, true, HDate(2012, 5, 1)},
        {"PrevDay", HDate(2012, 3, 1), [](HDate& d) { return d.PrevDay(); }, true, HDate(2012, 2, 29)},
        {"PrevDay year", HDate(2013, 1, 1), [](HDate& d) { return d.PrevDay(); }, true, HDate(2012, 12, 31)},
        {"NextMonth(0)", HDate(2012, 1, 31), [](HDate& d) { return d.NextMonth(0); }, true, HDate(2012, 2, 1)},
        // No clamping: the impossible 31 February is kept and reported.
        {"NextMonth(31)", HDate(2012, 1, 31), [](HDate& d) { return d.NextMonth(31); }, false, HDate(2012, 2, 31)},
        {"NextMonth Dec", HDate(2012, 12, 5), [](HDate& d) { return d.NextMonth(5); }, true, HDate(2013, 1, 5)},
        {"PrevMonth(0)", HDate(2012, 3, 15), [](HDate& d) { return d.PrevMonth(0); }, true, HDate(2012, 2, 29)},
        {"PrevMonth(0) common", HDate(2011, 3, 15), [](HDate& d) { return d.PrevMonth(0); }, true,
         HDate(2011, 2, 28)},
        {"PrevMonth Jan", HDate(2012, 1, 15), [](HDate& d) { return d.PrevMonth(10); }, true, HDate(2011, 12, 10)},
        {"SubtractMonths", HDate(2012, 3, 31), [](HDate& d) { return d.SubtractMonths(0, 13); }, true,
         HDate(2011, 2, 28)},
        {"PrevValidDay", HDate(2011, 2, 31), [](HDate& d) { return d.PrevValidDay(); }, true, HDate(2011, 2, 28)},
        {"PrevValidDay leap", HDate(2012, 2, 31), [](HDate& d) { return d.PrevValidDay(); }, true,
         HDate(2012, 2, 29)},
        // February 29 falls back to the 28th even in a leap year.
        {"NextYear(2,29)", HDate(2011, 6, 1), [](HDate& d) { return d.NextYear(2, 29); }, true, HDate(2012, 2, 28)},
        {"NextYear(0,0)", HDate(2011, 6, 9), [](HDate& d) { return d.NextYear(0, 0); }, true, HDate(2012, 1, 1)},
        {"NextYear max", HDate(32767, 1, 1), [](HDate& d) { return d.NextYear(1, 1); }, false, HDate(32767, 1, 1)},
        {"PrevYear(2,29) leap", HDate(2013, 6, 1), [](HDate& d) { return d.PrevYear(2, 29); }, true,
         HDate(2012, 2, 29)},
        {"PrevYear(2,29) common", HDate(2014, 6, 1), [](HDate& d) { return d.PrevYear(2, 29); }, true,
         HDate(2013, 2, 28)},
        {"PrevYear(0,0)", HDate(2014, 6, 1), [](HDate& d) { return d.PrevYear(0, 0); }, true, HDate(2013, 12, 31)},
        {"SubtractYears", HDate(2014, 6, 1), [](HDate& d) { return d.SubtractYears(3, 4, 10); }, true,
         HDate(2004, 3, 4)},
        {"NextWeekday(-1)", HDate(2024, 1, 1), [](HDate& d) { return d.NextWeekday(-1); }, true, HDate(2024, 1, 8)},
        // 2024-01-01 is a Monday: asking for Monday moves a full week.
        {"NextWeekday(same)", HDate(2024, 1, 1), [](HDate& d) { return d.NextWeekday(1); }, true, HDate(2024, 1, 8)},
        {"NextWeekday(Fri)", HDate(2024, 1, 1), [](HDate& d) { return d.NextWeekday(5); }, true, HDate(2024, 1, 5)},
        {"PrevWeekday(Sun)", HDate(2024, 1, 1), [](HDate& d) { return d.PrevWeekday(0); }, true,
         HDate(2023, 12, 31)},
        {"PrevWeekday(-1)", HDate(2024, 1, 1), [](HDate& d) { return d.PrevWeekday(-1); }, true,
         HDate(2023, 12, 25)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The step works in place, so it gets a copy and the table row stays as it was.
        HDate d = c.start;
        EXPECT_EQ(c.step(d), c.result);
        EXPECT_EQ(Show(d), Show(c.expected));
    }

    HDate unset;
    // An unset date with a day filled in is still not a date: NextDay must refuse it and leave the
    // 30 alone instead of counting to 31.
    unset.day = 30;
    EXPECT_FALSE(unset.NextDay());
    EXPECT_EQ(unset.day, 30);

    // The lower end mirrors the 32767 row in the table: a step that would leave the year range
    // returns false and changes nothing.
    HDate lowest(-32767, 1, 1);
    EXPECT_FALSE(lowest.SubtractYears(1, 1, 1));
    EXPECT_EQ(lowest.year, -32767);
}

TEST(HDateTest, DayOfWeekOnlyWithinTheTimeStampRange)
{
    struct Case {
        HDate date;
        int weekday;
    };
    // Sunday is 0 and -1 means no answer. Midnight of 2 January 1970 is 54000 seconds after the
    // epoch at nine hours ahead, while midnight of the 1st is 32400 seconds before it. The range
    // ends with 2037, although time stamps themselves run into January 2038.
    const Case cases[] = {
        {HDate(2024, 1, 1), 1},
        {HDate(2037, 12, 31), 4},
        {HDate(1970, 1, 2), 5},
        // Midnight of 1 January 1970 in Tokyo lies before the epoch.
        {HDate(1970, 1, 1), -1},
        {HDate(1969, 12, 31), -1},
        {HDate(2038, 1, 1), -1},
        {HDate(2023, 2, 29), -1},
        {HDate(), -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.date.GetDayOfWeek(), c.weekday) << Show(c.date);
    }
}

TEST(HTimeTest, Validity)
{
    // Hour 24 is allowed just as the exact end of a day, with the other three fields at 0. The
    // last field runs from 0 to 99.
    EXPECT_TRUE(HTime(24, 0, 0, 0).IsValid());
    EXPECT_FALSE(HTime(24, 0, 1, 0).IsValid());
    EXPECT_FALSE(HTime(24, 1, 0, 0).IsValid());
    EXPECT_FALSE(HTime(24, 0, 0, 1).IsValid());
    EXPECT_TRUE(HTime(23, 59, 59, 99).IsValid());
    EXPECT_FALSE(HTime(23, 60, 0, 0).IsValid());
    EXPECT_FALSE(HTime(0, 0, 0, 100).IsValid());
    EXPECT_FALSE(HTime().IsValid());
    EXPECT_EQ(HTime().hour, -1);
    EXPECT_LT(HTime(1, 2, 3, 4).Compare(HTime(1, 2, 3, 5)), 0);
    EXPECT_GT(HTime(2, 0, 0, 0).Compare(HTime(1, 59, 59, 99)), 0);
}

TEST(HDateTimeTest, TimeStampsThroughLocalTime)
{
    HDateTime dt;
    // The 55 in the last field is dropped, as a time stamp holds whole seconds. The result 0 is a
    // valid time, which is why failure is reported as -1.
    EXPECT_TRUE(dt.Set(1970, 1, 1, 9, 0, 0, 55));
    EXPECT_EQ(dt.GetTimeStamp(), 0);
    EXPECT_TRUE(dt.Set(2038, 1, 19, 12, 14, 7, 0));
    // The largest value, 2147483647, is 03:14:07 UTC on that day, hence 12:14:07 here; one second
    // more no longer fits.
    EXPECT_EQ(dt.GetTimeStamp(), INT32_MAX);
    // Beyond the signed 32-bit range and before the epoch: refused.
    EXPECT_TRUE(dt.Set(2038, 1, 19, 12, 14, 8, 0));
    EXPECT_EQ(dt.GetTimeStamp(), -1);
    EXPECT_TRUE(dt.Set(1970, 1, 1, 0, 0, 0, 0));
    EXPECT_EQ(dt.GetTimeStamp(), -1);

    EXPECT_TRUE(dt.SetTimeStamp(INT32_MAX));
    EXPECT_EQ(dt.Compare(HDateTime(HDate(2038, 1, 19), HTime(12, 14, 7, 0))), 0);
    EXPECT_TRUE(dt.SetTimeStamp(1700000000));
    EXPECT_EQ(dt.Compare(HDateTime(HDate(2023, 11, 15), HTime(7, 13, 20, 0))), 0);
    EXPECT_EQ(dt.GetTimeStamp(), 1700000000);
    EXPECT_FALSE(dt.SetTimeStamp(-1));
    EXPECT_EQ(dt.date.year, 2023);  // unchanged

    int32_t seconds = 0;
    // 24:00 on 31 December is the same instant as 0:00 on 1 January, so the date has to roll over
    // into the next year.
    EXPECT_TRUE(TimeStampFromDateTime(seconds, HDateTime(HDate(2023, 12, 31), HTime(24, 0, 0, 0))));
    EXPECT_EQ(seconds, HDateTime(HDate(2024, 1, 1), HTime(0, 0, 0, 0)).GetTimeStamp());
    // Rolling over from the last day of 2037 is refused, although GetTimeStamp above accepts a
    // date in January 2038.
    EXPECT_FALSE(TimeStampFromDateTime(seconds, HDateTime(HDate(2037, 12, 31), HTime(24, 0, 0, 0))));
    EXPECT_FALSE(TimeStampFromDateTime(seconds, HDateTime(HDate(2023, 4, 31), HTime(0, 0, 0, 0))));
}

TEST(HDateTest, TodayFollowsTheProgramClock)
{
    FreezeCurrentTimeStamp(1700000000);  // 2023-11-15 07:13:20 in Tokyo
    // SetToday takes the date from the frozen clock and stores it, so changing the clock
    // afterwards doesn't alter the result.
    HDate today;
    EXPECT_TRUE(today.SetToday());
    SetCurrentTimeStamp(0);
    EXPECT_EQ(Show(today), "2023-11-15");
}

TEST(HDateTimeTest, ArchiveBytes)
{
    HDatabaseBuffer buffer;
    buffer.Allocate(8);
    HDateTime dt(HDate(-2, 12, 31), HTime(24, 0, 0, 0));
    EXPECT_TRUE(dt.Write(buffer));
    const unsigned char* p = reinterpret_cast<const unsigned char*>(buffer.GetData());
    // The year takes two bytes, low byte first: -2 is 0xFFFE and is stored as FE FF. The other
    // fields take one byte each, and hour 24 is kept instead of being turned into the next day.
    const unsigned char expected[8] = {0xFE, 0xFF, 12, 31, 24, 0, 0, 0};
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 8), std::string(reinterpret_cast<const char*>(expected), 8));
    // Writing has moved the position to the end, so it must go back to 0 before the same bytes can
    // be read.
    buffer.SetPosition(0);
    HDateTime back;
    back.Read(buffer);
    EXPECT_EQ(back.Compare(dt), 0);
    // The sign has to survive the two-byte form: FE FF read as unsigned would be 65534.
    EXPECT_EQ(back.date.year, -2);
}

}  // namespace
