/*
 * Checks the parsing of mail dates into 32-bit seconds since 1970 in UTC, and the helpers that
 * take a date text apart. SplitToken and SplitNumber cut a piece off the front of the text and
 * leave the rest for the next call; month names and zones are looked up on their own. A rejected
 * date must leave the output as it was.
 */
#include "mailnet/MailDate.h"

#include <gtest/gtest.h>

#include "core/HString.h"

namespace {

// The tests run with TZ=Asia/Tokyo (standard time +09:00, no daylight saving).
constexpr int32_t k20130101T0100Z = 1357002000;

TEST(MailDateTest, ParsesDates)
{
    // The offset is subtracted to get UTC: 10:00 at -0500 is 15:00 UTC, 14 hours after 10:00 at
    // +0900, so 1357002000 + 50400 = 1357052400. Two-digit years 13 and 99 mean 2013 and 1999.
    const struct {
        const char* text;
        int32_t expected;
    } cases[] = {
        {"Tue, 01 Jan 2013 10:00:00 +0900", k20130101T0100Z},
        {"01 Jan 2013 10:00:00 +0900", k20130101T0100Z},
        {"  1 jan 2013 10:00 +0900  ", k20130101T0100Z},
        {"Tue, 1 Jan 2013 10:00:00 JST", k20130101T0100Z},
        // no zone: the host's local standard time
        {"1 Jan 2013 10:00:00", k20130101T0100Z},
        {"1 Jan 2013 10:30", k20130101T0100Z + 1800},
        {"1 Jan 2013 10:00:00 -0500", 1357052400},
        {"1 Jan 2013 10:00:00 GMT", 1357034400},
        // the zone lookup takes the whole rest: a comment makes it unknown (UTC)
        {"Tue, 1 Jan 2013 10:00:00 JST (Japan)", 1357034400},
        {"1 Jan 2013 10:00:00 AEDT", 1357074000},
        {"1 Jan 13 10:00:00 GMT", 1357034400},
        {"1 Jan 99 00:00:00 GMT", 915148800},
        // an over-large day rolls into the next month
        {"32 Jan 2013 00:00:00 GMT", 1359676800},
        {"19 Jan 2038 03:14:07 GMT", INT32_MAX},
    };
    for (const auto& c : cases) {
        HString text(c.text);
        int32_t out = -7;
        EXPECT_TRUE(ParseMailDate(out, text)) << c.text;
        EXPECT_EQ(out, c.expected) << c.text;
    }
}

TEST(MailDateTest, RejectsMalformedDates)
{
    // Two-digit 39 and 69 fail like 2039 and 1969. The last two cases are well formed but miss the
    // range by their value: -3600, and one second past INT32_MAX.
    const char* cases[] = {
        "",
        "garbage",
        "1 January 2013 10:00:00 GMT",
        "1 Jan 1969 10:00:00 GMT",
        "1 Jan 2039 10:00:00 GMT",
        "1 Jan 39 10:00:00 GMT",
        "1 Jan 69 10:00:00 GMT",
        "1 Jan 2013 24:00:00 GMT",
        "1 Jan 2013 10:60:00 GMT",
        "1 Jan 2013 10:00:60 GMT",
        "60 Jan 2013 10:00:00 GMT",
        "-1 Jan 2013 10:00:00 GMT",
        "1 Jan 2013 -1:00:00 GMT",
        "1 Jan 2013 10:3x",
        "1 Jan 2013",
        // a comma in a trailing comment is taken for the weekday's
        "1 Jan 2013 10:00:00 +0900 (Tue, JST)",
        // before the epoch or past the 32-bit range
        "1 Jan 1970 00:00:00 +0100",
        "19 Jan 2038 03:14:08 GMT",
    };
    for (const char* c : cases) {
        HString text(c);
        // A value that no accepted date gives, to show that a failed parse writes nothing.
        int32_t out = -7;
        EXPECT_FALSE(ParseMailDate(out, text)) << c;
        EXPECT_EQ(out, -7) << c;
    }
}

TEST(MailDateTest, TokenHelpers)
{
    EXPECT_EQ(GetMonthNumber("jan"), 1);
    EXPECT_EQ(GetMonthNumber("DEC"), 12);
    EXPECT_EQ(GetMonthNumber("Janu"), 0);
    EXPECT_EQ(GetMonthNumber(nullptr), 0);

    HString text("Tue,   1 Jan");
    HString token;
    ASSERT_TRUE(SplitToken(text, ',', token));
    EXPECT_STREQ(token.GetText(), "Tue");
    // The blanks after the separator are removed along with it. When the separator is missing,
    // both text and token stay as they were.
    EXPECT_STREQ(text.GetText(), "1 Jan");
    EXPECT_FALSE(SplitToken(text, ':', token));
    EXPECT_STREQ(text.GetText(), "1 Jan");
    EXPECT_STREQ(token.GetText(), "Tue");

    HString numbers("-12 x y");
    int value = 0;
    ASSERT_TRUE(SplitNumber(numbers, ' ', value));
    EXPECT_EQ(value, -12);
    // "x" is no number, yet the call succeeds with 0 and consumes it, so the return value tells
    // only that a token was found.
    ASSERT_TRUE(SplitNumber(numbers, ' ', value));
    EXPECT_EQ(value, 0);
    EXPECT_STREQ(numbers.GetText(), "y");

    // Offsets are in minutes, 540 being nine hours, and letter case does not matter. An unknown
    // name gives 0, the same as UTC.
    EXPECT_EQ(LookupMailZoneOffset("jst"), 540);
    EXPECT_EQ(LookupMailZoneOffset("ACST"), -570);
    EXPECT_EQ(LookupMailZoneOffset("KST"), 540);
    EXPECT_EQ(LookupMailZoneOffset("NOPE"), 0);
}

}  // namespace
