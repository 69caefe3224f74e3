#include "platform/PlatformCtime.h"

#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

namespace {

// The current time's text, twice in the same second, and again in another
// zone: each time the text of that second in the zone set then.
TEST(PlatformCtime, TheCurrentTimeFollowsTheZoneWithinOneSecond)
{
    const char* before = std::getenv("TZ");
    const std::string saved = before != nullptr ? before : "";
    auto both = [](std::string& current, std::string& direct) {
        char a[32];
        char b[32];
        for (int attempt = 0; attempt < 5; ++attempt) {
            const std::time_t second = std::time(nullptr);
            const bool made = platform::FormatCurrentTimeCtime(a, sizeof a);
            ASSERT_TRUE(platform::FormatTimeCtime(second, b, sizeof b));
            ASSERT_TRUE(made);
            if (std::time(nullptr) == second)
                break;
        }
        current = a;
        direct = b;
    };
    std::string current;
    std::string direct;
    for (const char* zone : {"UTC", "UTC", "Asia/Tokyo", "UTC"}) {
        SCOPED_TRACE(zone);
        setenv("TZ", zone, 1);
        tzset();
        both(current, direct);
        EXPECT_EQ(direct, current);
    }
    char tiny[8];
    EXPECT_FALSE(platform::FormatCurrentTimeCtime(tiny, sizeof tiny));
    EXPECT_STREQ("", tiny);
    if (before != nullptr)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

}  // namespace
