// Standard output's text/binary flag and the message-box stand-in.
#include "platform/PlatformStdout.h"

#include <gtest/gtest.h>

namespace {

TEST(PlatformStdoutTest, TextModeWritesCrLfBinaryModeBytes) {
    EXPECT_FALSE(platform::IsStdoutBinary());  // the process starts in text mode
    testing::internal::CaptureStdout();
    EXPECT_TRUE(platform::WriteStdout("a\nb\n\nc", 6));
    // The setter returns the mode that was in force before: text here, binary at the next switch,
    // which also puts text mode back for later tests.
    EXPECT_FALSE(platform::SetStdoutBinary(true));
    EXPECT_TRUE(platform::WriteStdout("|d\ne\r\n", 6));
    EXPECT_TRUE(platform::SetStdoutBinary(false));
    EXPECT_TRUE(platform::FlushStdout());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "a\r\nb\r\n\r\nc|d\ne\r\n");
}

TEST(PlatformStdoutTest, MessageBoxBecomesStandardErrorText) {
    testing::internal::CaptureStderr();
    platform::ShowErrorMessage("Title", "text");
    // An empty title drops the ": " as well, and a text that already ends in a newline gets no
    // second one.
    platform::ShowErrorMessage("", "two\nlines\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Title: text\ntwo\nlines\n");
}

}  // namespace
