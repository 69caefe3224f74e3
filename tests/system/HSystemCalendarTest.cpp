/*
 * Checks which dates the week, month and year calendar objects yield when a template loops over
 * them. The tests set properties by name, run the object through Loop as an HVector, and compare
 * the dates as text. A start date can come from a property, from a request argument or from the
 * owner, and FixedOwner makes the last of these predictable. The request arguments are shared
 * between tests, so the fixture clears them after each one.
 */
#include "system/HSystemCalendar.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "objdb/HNamedItems.h"
#include "objdb/HProperty.h"
#include "script/HScriptHost.h"
#include "system/HSystem.h"

namespace {

class FixedOwner : public HCalendarOwner {
public:
    HDate GetCalendarToday() override { return today; }
    // Public and changeable, so a test can move the date between two loops and see whether an
    // object asks again or keeps its first answer.
    HDate today{2024, 5, 20};
};

HValue Date(int y, int m, int d)
{
    HValue value;
    value.SetDate(HDate(y, m, d));
    return value;
}

HValue Int(int n)
{
    HValue value;
    value.SetInt(n);
    return value;
}

std::string Text(const HDate& d)
{
    char buffer[32];
    // The width of four is only a minimum: the year 32767 prints with five digits, which the 32
    // bytes hold easily.
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", d.year, d.month, d.day);
    return buffer;
}

// One loop as a template drives it.
std::vector<std::string> Loop(HSystemCalendar& calendar)
{
    std::vector<std::string> dates;
    HVector* vector = ToVector(&calendar);
    // An object that gives no vector ends up as an empty list, so the comparison in the test fails
    // instead of a null pointer being used.
    if (vector == nullptr)
        return dates;
    // Asking for the iterator has to start the run afresh, because tests loop the same object
    // twice and expect the full list each time.
    HVectorIterator* it = vector->GetIterator();
    // The limit turns a run that never ends into a failed comparison instead of a hang. The
    // longest run expected here is 100 dates.
    while (it->HasNext() && dates.size() < 1000) {
        const HValue& value = it->GetNext();
        EXPECT_EQ(value.GetType(), HValue::kDate);
        dates.push_back(Text(value.GetDate().date));
    }
    return dates;
}

class HSystemCalendarTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Both settings outlive the fixture. A list registered by a test is a local variable
        // there, so the pointer to it must not stay behind for the next test.
        GetScriptHost().GetRequestArguments().RemoveAll();
        SetRequestArguments(nullptr);
    }
    FixedOwner owner_;
};

TEST_F(HSystemCalendarTest, WeekYieldsSevenDaysFromTheStartDate)
{
    HSystemWeek week(&owner_);
    week.SetProperty("date", Date(2024, 5, 15));  // a Wednesday
    EXPECT_EQ(Loop(week), (std::vector<std::string>{"2024-05-15", "2024-05-16", "2024-05-17", "2024-05-18",
                                                    "2024-05-19", "2024-05-20", "2024-05-21"}));
    EXPECT_EQ(week.GetCount(), 7);
    EXPECT_FALSE(week.IsEmpty());
    // The index counts weekdays from Sunday as 0 and has nothing to do with the start date: the
    // loop begins on a Wednesday, yet index 0 is still Sunday and 3 is Wednesday. Indexes outside
    // 0 to 6 give an empty value.
    EXPECT_STREQ(week.GetAt(3).GetCString(), "\xE6\xB0\xB4");  // 水
    EXPECT_STREQ(week.GetAt(0).GetCString(), "\xE6\x97\xA5");  // 日
    EXPECT_TRUE(week.GetAt(7).IsEmpty());
    EXPECT_TRUE(week.GetAt(-1).IsEmpty());
    EXPECT_EQ(week.GetInterface(kInterfaceCollection), nullptr);
    EXPECT_EQ(week.SetProperty("Unknown", Int(1)), 0);

    // Across a month end, and the same object looped again.
    week.SetProperty("Date", Date(2024, 2, 27));
    // 2024 is a leap year, so six days after February 27 is March 4, not March 5.
    EXPECT_EQ(Loop(week).back(), "2024-03-04");
    EXPECT_EQ(Loop(week).size(), 7u);
}

TEST_F(HSystemCalendarTest, MonthYieldsTheWeekRowsOfTheMonth)
{
    // Each row is the first day of a week that holds at least one day of the month, so the first
    // row may lie in the month before. September 1, 2024 is a Sunday: with weeks from Sunday (0)
    // it opens its own row, with weeks from Monday (1) it falls in the row of August 26 and the
    // month needs six rows.
    const struct {
        HDate date;
        int firstWeekday;
        std::vector<std::string> rows;
    } cases[] = {
        // September 2024 starts on a Sunday.
        {{2024, 9, 18}, 0, {"2024-09-01", "2024-09-08", "2024-09-15", "2024-09-22", "2024-09-29"}},
        {{2024, 9, 18}, 1, {"2024-08-26", "2024-09-02", "2024-09-09", "2024-09-16", "2024-09-23", "2024-09-30"}},
        // February 2026: 28 days from a Sunday fill exactly four rows.
        {{2026, 2, 10}, 0, {"2026-02-01", "2026-02-08", "2026-02-15", "2026-02-22"}},
        // August 2026: 31 days from a Saturday need six rows.
        {{2026, 8, 31},
         0,
         {"2026-07-26", "2026-08-02", "2026-08-09", "2026-08-16", "2026-08-23", "2026-08-30"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Text(c.date) + " day " + std::to_string(c.firstWeekday));
        HSystemMonth month(&owner_);
        month.SetProperty("Date", Date(c.date.year, c.date.month, c.date.day));
        month.SetProperty("DAY", Int(c.firstWeekday));
        EXPECT_EQ(Loop(month), c.rows);
        // The rows exist only in the loop; count and index access report nothing for a month.
        EXPECT_EQ(month.GetCount(), 0);
        EXPECT_TRUE(month.GetAt(0).IsEmpty());
    }
}

TEST_F(HSystemCalendarTest, YearRunsOfMonths)
{
    HSystemYear year(&owner_);
    year.SetProperty("Date", Date(2024, 5, 20));
    year.SetProperty("Months", Int(3));
    // An integer "Top" moves the start from May to January of the same year.
    year.SetProperty("Top", Int(1));
    EXPECT_EQ(Loop(year), (std::vector<std::string>{"2024-01-01", "2024-02-01", "2024-03-01"}));

    // Only the step changes; the three months from January stay set, so the run is now 91 single
    // days. Index 59 is 31 days of January plus 28 further on, which is February 29.
    year.SetProperty("Step", HValue("day"));
    const std::vector<std::string> days = Loop(year);
    ASSERT_EQ(days.size(), 31u + 29u + 31u);
    EXPECT_EQ(days.front(), "2024-01-01");
    EXPECT_EQ(days[59], "2024-02-29");
    EXPECT_EQ(days.back(), "2024-03-31");

    // "Top" counts only as an integer; the run then starts at the date's month.
    HSystemYear textTop(&owner_);
    textTop.SetProperty("Date", Date(2024, 11, 20));
    textTop.SetProperty("Months", Int(3));
    textTop.SetProperty("Top", HValue("1"));
    EXPECT_EQ(Loop(textTop), (std::vector<std::string>{"2024-11-01", "2024-12-01", "2025-01-01"}));
}

TEST_F(HSystemCalendarTest, YearMonthCounts)
{
    HSystemYear year(&owner_);
    EXPECT_EQ(year.GetCount(), 12);
    EXPECT_EQ(Loop(year).size(), 12u);
    // 500 is cut to 100, in the count as well as in the loop.
    year.SetProperty("months", Int(500));
    EXPECT_EQ(year.GetCount(), 100);
    EXPECT_EQ(Loop(year).size(), 100u);
    year.SetProperty("Months", Int(0));
    EXPECT_TRUE(Loop(year).empty());
    year.SetProperty("Months", Int(-5));
    EXPECT_TRUE(Loop(year).empty());
}

TEST_F(HSystemCalendarTest, YearUpToAnEndDate)
{
    // The end date is included. With "Month" the first date keeps its day and the later ones fall
    // on the first of the month: January 15, then February 1, up to April 1, the last one not
    // after April 10. An end before the start gives an empty run.
    const struct {
        HDate start;
        HDate end;
        const char* step;
        std::vector<std::string> dates;
    } cases[] = {
        {{2024, 1, 15}, {2024, 4, 10}, "Month", {"2024-01-15", "2024-02-01", "2024-03-01", "2024-04-01"}},
        {{2024, 1, 30}, {2024, 2, 2}, "Day", {"2024-01-30", "2024-01-31", "2024-02-01", "2024-02-02"}},
        {{2024, 3, 5}, {2024, 3, 5}, "Month", {"2024-03-05"}},
        {{2024, 3, 5}, {2024, 3, 4}, "Day", {}},
        // At the very end of the calendar the loop ends instead of wrapping.
        {{32767, 12, 30}, {32767, 12, 31}, "Day", {"32767-12-30", "32767-12-31"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Text(c.start) + " to " + Text(c.end));
        HSystemYear year(&owner_);
        year.SetProperty("SetDate", Date(c.start.year, c.start.month, c.start.day));
        year.SetProperty("EndDate", Date(c.end.year, c.end.month, c.end.day));
        year.SetProperty("Step", HValue(c.step));
        EXPECT_EQ(Loop(year), c.dates);
    }
}

TEST_F(HSystemCalendarTest, StartDateFallsBackOnTheRequestThenTheOwner)
{
    // Neither set: the owner's date, which then stays for later loops.
    HSystemWeek week(&owner_);
    EXPECT_EQ(Loop(week).front(), "2024-05-20");
    owner_.today = HDate(2030, 1, 1);
    EXPECT_EQ(Loop(week).front(), "2024-05-20");

    HSystemMonth month(&owner_);
    // January 1, 2030 is a Tuesday, so the first row is the Sunday before it, in the old year.
    EXPECT_EQ(Loop(month).front(), "2029-12-30");
    HSystemYear year(&owner_);
    EXPECT_EQ(Loop(year).front(), "2030-01-01");

    // A date request argument wins over the owner; other types are ignored.
    HProperties& arguments = GetScriptHost().GetRequestArguments();
    arguments.AddNew("date")->value.SetText("da.2024.6.3");
    HSystemWeek textArgument(&owner_);
    EXPECT_EQ(Loop(textArgument).front(), "2030-01-01");
    arguments.RemoveAll();
    arguments.AddNew("Date")->value.SetDate(HDate(2024, 6, 3));
    HSystemWeek dateArgument(&owner_);
    EXPECT_EQ(Loop(dateArgument).front(), "2024-06-03");
    // A malformed date argument is passed over as well.
    arguments.RemoveAll();
    arguments.AddNew("Date")->value.SetDate(HDate(2024, 13, 40));
    HSystemMonth badArgument(&owner_);
    EXPECT_EQ(Loop(badArgument).size(), 5u);  // January 2030 from the owner
    arguments.RemoveAll();

    // The list the web front registers with the system comes first.
    arguments.AddNew("Date")->value.SetDate(HDate(2024, 6, 3));
    // Both lists now hold a date, and they differ, so the result shows which list was asked first.
    HProperties registered;
    registered.AddNew("DATE")->value.SetDate(HDate(2025, 2, 3));
    SetRequestArguments(&registered);
    HSystemWeek registeredArgument(&owner_);
    EXPECT_EQ(Loop(registeredArgument).front(), "2025-02-03");
    SetRequestArguments(nullptr);
    arguments.RemoveAll();

    // Without an owner, the request's date of the script host.
    HSystemWeek orphan;
    EXPECT_EQ(Loop(orphan).front(), Text(GetScriptHost().GetRequestDateTime().date));
}

}  // namespace
