// Search conditions: operators over text, select, number and date values,
// fuzzy matching and the relative date codes on fixed calendar days.

#include "search/HSearchCondition.h"

#include <gtest/gtest.h>

#include "core/FileSystem.h"
#include "core/HDateTime.h"
#include "tests/system/SystemTestSupport.h"
#include "program/Wiring.h"

namespace {

HValue Text(const char* text) { return HValue(text); }
HValue Int(int32_t n)
{
    HValue v;
    v.SetInt(n);
    return v;
}
HValue Day(int y, int m, int d)
{
    HValue v;
    v.SetDate(HDate(y, m, d));
    return v;
}
HValue Stamp(int y, int mo, int d, int h, int mi, int s)
{
    HDateTime when;
    when.Set(y, mo, d, h, mi, s, 0);
    HValue v;
    v.SetTimeStamp(when.GetTimeStamp());
    return v;
}

int Match(int32_t op, int32_t kind, const HValue& condition, const HValue& target, int fuzzy = 0)
{
    HSearchConditionList list;
    return list.AddCondition(op, "Subject", condition, kind, fuzzy)->Match(target, fuzzy);
}

// Pins the program clock (no system object: "today" comes from it).
class Today {
public:
    Today(int y, int m, int d)
    {
        HDateTime when;
        when.Set(y, m, d, 10, 0, 0, 0);
        FreezeCurrentTimeStamp(when.GetTimeStamp());
    }
    ~Today() { SetCurrentTimeStamp(0); }
};

TEST(HSearchConditionTest, TextAndSelectOperators)
{
    struct Case {
        int32_t op;
        int32_t kind;
        const char* condition;
        const char* target;
        int expected;
    };
    const Case cases[] = {
        {1, 0, "", "", 1},                 // empty condition: only empty targets
        {1, 0, "", "x", 0},
        {2, 0, "", "", 0},                 // ... and its negation
        {2, 0, "", "x", 1},
        {1, 0, "kyo", "TOKYO branch", 1},  // contains, ASCII case ignored
        {2, 0, "kyo", "Osaka", 1},
        {1, 1, "Tokyo", "Tokyo branch", 0},  // select: contains is equals
        {1, 1, "Tokyo", "tokyo", 1},
        {2, 1, "Tokyo", "Tokyo branch", 1},
        {3, 0, "abc", "ABC", 1},
        {3, 0, "abc", "", 0},
        {3, 0, "", "", 1},
        {4, 0, "abc", "abd", 1},
        {4, 0, "abc", "", 1},
        {4, 0, "", "", 0},
        {4, 0, "", "x", 1},
        {11, 0, "", "0", 0},
        {11, 0, "", "3", 1},
        {12, 0, "", "0", 1},
        {13, 0, "x", "x", 0},  // unknown operators never match
        {0, 1, "x", "x", 0},
        {13, 2, "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.op << "/" << c.kind << " '" << c.condition << "' ~ '" << c.target << "'");
        HValue target;
        if (*c.target != '\0')
            target = Text(c.target);
        EXPECT_EQ(c.expected, Match(c.op, c.kind, Text(c.condition), target));
    }
}

TEST(HSearchConditionTest, FuzzyMatchingNormalisesBothSides)
{
    // Full-width letters equal their ASCII form only in a fuzzy search.
    EXPECT_EQ(1, Match(3, 0, Text("ＡＢＣ"), Text("abc"), 1));
    EXPECT_EQ(0, Match(3, 0, Text("ＡＢＣ"), Text("abc"), 0));
    // Katakana and hiragana meet in the search form.
    EXPECT_EQ(1, Match(1, 0, Text("とうきょう"), Text("トウキョウ支店"), 1));
    // Date values of a select condition are kept as they are.
    HSearchConditionList list;
    HSearchCondition* select = list.AddCondition(3, "Due", Day(2024, 2, 29), 1, 1);
    EXPECT_EQ(HValue::kDate, select->value.GetType());
    EXPECT_EQ(1, select->Match(Stamp(2024, 2, 29, 23, 59, 0), 1));
}

TEST(HSearchConditionTest, NumbersAreComparedAsIntegersOrReals)
{
    EXPECT_EQ(0, Match(7, 0, Text("10"), Text("9")));
    EXPECT_EQ(1, Match(7, 0, Text("10"), Text("10.5")));
    EXPECT_EQ(0, Match(7, 0, Text("10"), Text("abc")));
    EXPECT_EQ(1, Match(8, 0, Text("10"), Int(10)));
    EXPECT_EQ(1, Match(9, 0, Text("-3"), Text("-4")));
    EXPECT_EQ(1, Match(10, 1, Text("2.5"), Text("2.5")));
    // A condition that is no number reads as 0.
    EXPECT_EQ(1, Match(7, 0, Text("abc"), Text("1")));
}

TEST(HSearchConditionTest, DatesAndTimeStampsOnTextConditions)
{
    // Equal to the minute; a date target of the same day is another type.
    const HValue at = Stamp(2024, 3, 1, 9, 30, 10);
    EXPECT_EQ(1, Match(3, 0, at, Stamp(2024, 3, 1, 9, 30, 59)));
    EXPECT_EQ(0, Match(3, 0, at, Stamp(2024, 3, 1, 9, 31, 0)));
    EXPECT_EQ(0, Match(3, 0, at, Day(2024, 3, 1)));
    EXPECT_EQ(1, Match(4, 0, at, Stamp(2024, 3, 1, 9, 31, 0)));
    EXPECT_EQ(0, Match(4, 0, at, Text("x")));
    // Date conditions compare days of dates and time stamps.
    EXPECT_EQ(1, Match(3, 0, Day(2024, 3, 1), Stamp(2024, 3, 1, 23, 0, 0)));
    EXPECT_EQ(1, Match(5, 0, Day(2024, 3, 1), Day(2024, 3, 1)));
    EXPECT_EQ(0, Match(5, 0, Day(2024, 3, 1), Day(2024, 2, 29)));
    EXPECT_EQ(1, Match(6, 0, Day(2024, 3, 1), Stamp(2024, 2, 29, 12, 0, 0)));
    EXPECT_EQ(0, Match(6, 0, Day(2024, 3, 1), HValue()));
    EXPECT_EQ(0, Match(5, 0, Text("2024"), Day(2024, 3, 1)));
}

// Kind 2 with relative codes; every case names the day "today" is.
TEST(HSearchConditionTest, RelativeDateCodes)
{
    struct Case {
        int today[3];
        int32_t code;
        int32_t op;
        int target[3];
        int expected;
    };
    const Case cases[] = {
        // 2024-03-03 is a Sunday: this week is that Sunday to Saturday 9th.
        {{2024, 3, 3}, 4, 3, {2024, 3, 3}, 1},
        {{2024, 3, 3}, 4, 3, {2024, 3, 9}, 1},
        {{2024, 3, 3}, 4, 3, {2024, 3, 10}, 0},
        {{2024, 3, 3}, 4, 3, {2024, 3, 2}, 0},
        // Next week on or before: up to Saturday 16th.
        {{2024, 3, 3}, 6, 6, {2024, 3, 16}, 1},
        {{2024, 3, 3}, 6, 6, {2024, 3, 17}, 0},
        {{2024, 3, 3}, 6, 5, {2024, 3, 10}, 1},
        {{2024, 3, 3}, 5, 3, {2024, 2, 25}, 1},
        {{2024, 3, 3}, 5, 3, {2024, 3, 2}, 1},
        {{2024, 3, 3}, 5, 3, {2024, 3, 3}, 0},
        // Month ends and 29 February.
        {{2024, 2, 29}, 1, 3, {2024, 2, 29}, 1},
        {{2024, 2, 29}, 3, 3, {2024, 3, 1}, 1},
        {{2024, 3, 1}, 2, 3, {2024, 2, 29}, 1},
        {{2024, 3, 31}, 8, 3, {2024, 2, 29}, 1},
        {{2024, 3, 31}, 8, 3, {2024, 3, 1}, 0},
        {{2024, 1, 31}, 8, 3, {2023, 12, 31}, 1},
        {{2024, 12, 31}, 9, 3, {2025, 1, 31}, 1},
        {{2024, 12, 31}, 7, 4, {2024, 12, 1}, 0},
        {{2024, 12, 31}, 7, 4, {2025, 1, 1}, 1},
        {{2024, 6, 15}, 10, 3, {2024, 1, 1}, 1},
        {{2024, 6, 15}, 11, 3, {2023, 12, 31}, 1},
        {{2024, 6, 15}, 11, 6, {2023, 12, 31}, 1},
        {{2024, 6, 15}, 11, 6, {2024, 1, 1}, 0},
        {{2024, 6, 15}, 2, 5, {2024, 6, 14}, 1},
        {{2024, 6, 15}, 2, 5, {2024, 6, 13}, 0},
        // Unknown codes never match, whatever the operator.
        {{2024, 6, 15}, 0, 4, {2024, 6, 14}, 0},
        {{2024, 6, 15}, 12, 4, {2024, 6, 14}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "today " << c.today[0] << "-" << c.today[1] << "-" << c.today[2] << " code "
                                        << c.code << " op " << c.op);
        Today pin(c.today[0], c.today[1], c.today[2]);
        EXPECT_EQ(c.expected, Match(c.op, 2, Int(c.code), Day(c.target[0], c.target[1], c.target[2])));
        // A time stamp on that day answers the same.
        EXPECT_EQ(c.expected,
                  Match(c.op, 2, Int(c.code), Stamp(c.target[0], c.target[1], c.target[2], 23, 59, 59)));
    }
}

// "Today" is the day the run's system object was made, even when the run
// goes on past midnight.
TEST(HSearchConditionTest, TodayIsTheStartOfTheRun)
{
    Today pin(2024, 2, 29);
    systest::TestSystem system;
    WireSystemObject(system);
    HDateTime later;
    later.Set(2024, 3, 1, 0, 30, 0, 0);
    SetCurrentTimeStamp(0);
    FreezeCurrentTimeStamp(later.GetTimeStamp());
    EXPECT_EQ(1, Match(3, 2, Int(1), Day(2024, 2, 29)));
    EXPECT_EQ(0, Match(3, 2, Int(1), Day(2024, 3, 1)));
}

TEST(HSearchConditionTest, DateKindWithEmptyAndForeignValues)
{
    Today pin(2024, 6, 15);
    // An integer target never matches, not even "not equal".
    EXPECT_EQ(0, Match(4, 2, Int(1), Int(5)));
    EXPECT_EQ(1, Match(3, 2, HValue(), HValue()));
    EXPECT_EQ(0, Match(3, 2, Int(1), HValue()));
    EXPECT_EQ(1, Match(4, 2, Int(1), HValue()));
    EXPECT_EQ(1, Match(4, 2, HValue(), Day(2024, 6, 15)));
    EXPECT_EQ(0, Match(5, 2, HValue(), Day(2024, 6, 15)));
    EXPECT_EQ(1, Match(3, 2, Day(2024, 6, 1), Day(2024, 6, 1)));
    EXPECT_EQ(0, Match(1, 2, Int(1), Day(2024, 6, 15)));
}

TEST(HSearchConditionTest, ListKeepsOrderAndIterates)
{
    HSearchConditionList list;
    list.AddCondition(1, "Subject", Text("a"), 0, 0);
    HSearchCondition* item = list.AddItemCondition(3, 42, Text("b"), 1, 0);
    list.AddItemCondition(1, HSearchCondition::kHeaderItem, Text("c"), 0, 0)->name = "X-Mailer";
    EXPECT_EQ(42u, item->itemId);
    EXPECT_TRUE(item->name.IsEmpty());
    EXPECT_NE(nullptr, list.GetInterface(kInterfaceCollection));
    EXPECT_EQ(nullptr, list.GetInterface(kInterfaceMap));
    HIterator* it = list.GetIterator();
    int n = 0;
    while (it->HasNext()) {
        it->GetNext();
        ++n;
    }
    EXPECT_EQ(3, n);
    EXPECT_EQ(0, it->HasNext());
    list.RemoveAll();
    EXPECT_EQ(0, list.GetCount());
}

}  // namespace
