#include "markup/ISO8601.h"

#include <gtest/gtest.h>

// The tests run with TZ=Asia/Tokyo (UTC+9, no daylight saving).
namespace {

constexpr int32_t kLocalMidnight = 1704380400;  // 2024-01-05 00:00 in Tokyo
constexpr int32_t kUtc1030 = 1704450600;        // 2024-01-05 10:30:00 UTC

struct Case {
    const char* text;
    bool ok;
    int32_t seconds;
};

TEST(ISO8601Test, TimeStampsOfAcceptedForms)
{
    const Case cases[] = {
        {"2024-01-05", true, kLocalMidnight},
        {"20240105", true, kLocalMidnight},
        {"2024-01-05T10:30:00Z", true, kUtc1030},
        {"20240105T10:30:00Z", true, kUtc1030},
        {"2024-01-05T10:30:00+09:00", true, kUtc1030 - 9 * 3600},
        {"2024-01-05T10:30:00+09", true, kUtc1030 - 9 * 3600},
        {"2024-01-05T10:30:00-05:00", true, kUtc1030 + 5 * 3600},
        {"2024-01-05T10:30:00-0500", true, kUtc1030 + 5 * 3600},
        {"2024-01-05T10:30Z", true, kUtc1030},
        // Tenths of a minute, with a point or a comma.
        {"2024-01-05T10:30.5Z", true, kUtc1030 + 30},
        {"2024-01-05T10:30,5Z", true, kUtc1030 + 30},
        // A fraction of a second in a 10-character time part is not read.
        {"2024-01-05T10:30:00.5Z", true, kUtc1030},
        {"2024-01-05T10:30:00.12Z", false, 0},
        // Without a zone the fields are local time.
        {"2024-01-05T10:30:00", true, kUtc1030 - 9 * 3600},
        // A time part without ":" is ignored: midnight in the zone, or local.
        {"2024-01-05T1030Z", true, kUtc1030 - (10 * 3600 + 30 * 60)},
        {"2024-01-05T103000", true, kLocalMidnight},
        // Fields out of range are normalised.
        {"2023-13-05", true, kLocalMidnight},
        {"2024-1-05", false, 0},
        {"2024-01-5T10:30:00Z", false, 0},
        {"2024015", false, 0},
        {"202401050", false, 0},
        {"", false, 0},
        {"T10:30:00Z", false, 0},
        {"2024-01-05T10:30.xZ", false, 0},
        {"2024-01-05T10:3Z", false, 0},
        {"2024-01-05T10:30:0Z", false, 0},
        {"2024-01-05T10:30:00+090", false, 0},
        {"2024-01-05T10:30:00+ab", false, 0},
        // Before the epoch nothing is converted.
        {"1960-01-01", false, 0},
    };
    for (const Case& c : cases) {
        int32_t seconds = 77;
        EXPECT_EQ(c.ok, ParseIso8601TimeStamp(c.text, seconds)) << c.text;
        EXPECT_EQ(c.ok ? c.seconds : 77, seconds) << c.text;
    }
    int32_t seconds = 77;
    EXPECT_FALSE(ParseIso8601TimeStamp(nullptr, seconds));
    EXPECT_EQ(77, seconds);
}

TEST(ISO8601Test, FieldsKeepWhatTheTextDoesNotGive)
{
    struct tm fields = {};
    fields.tm_hour = 7;
    fields.tm_min = 8;
    fields.tm_sec = 9;
    int zoneHours = 99;
    int zoneMinutes = 99;
    EXPECT_EQ(0, ParseIso8601Fields("2024-02-03", fields, zoneHours, zoneMinutes));
    EXPECT_EQ(2024, fields.tm_year);
    EXPECT_EQ(2, fields.tm_mon);
    EXPECT_EQ(3, fields.tm_mday);
    EXPECT_EQ(7, fields.tm_hour);
    EXPECT_EQ(8, fields.tm_min);
    EXPECT_EQ(9, fields.tm_sec);
    EXPECT_EQ(0, zoneHours);
    EXPECT_EQ(0, zoneMinutes);

    EXPECT_EQ(1, ParseIso8601Fields("2024-02-03T04:05:06-03:30", fields, zoneHours, zoneMinutes));
    EXPECT_EQ(4, fields.tm_hour);
    EXPECT_EQ(5, fields.tm_min);
    EXPECT_EQ(6, fields.tm_sec);
    EXPECT_EQ(-3, zoneHours);
    EXPECT_EQ(-30, zoneMinutes);

    EXPECT_EQ(-1, ParseIso8601Fields("2024-02-03T04:05:06+3", fields, zoneHours, zoneMinutes));
}

}  // namespace
