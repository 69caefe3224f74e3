// The "RichText" and "Cloud" commands: showing, sanitising and reading HTML
// with the flags of the last sanitising, and the account escape of the
// hosted installation.

#include "app/HLRSystem.h"
#include "commands/HRichTextCommand.h"

#include <gtest/gtest.h>

#include <string>

#include "commands/HCloudCommand.h"
#include "commands/HLRCommand.h"
#include "markup/OutputSink.h"
#include "tests/commands/CommandTestSupport.h"

namespace {

using cmdtest::Int;
using cmdtest::TextOf;

// Calls the RichText command by method name and compares many results by address with the shared
// empty and true values. The fixture switches output buffering on around each test, so that what
// "View" prints can be read back as text. The command keeps its flags from one call to the next,
// so the order of calls within the sanitising test matters. The "Cloud" test needs no fixture and
// gets its command from an HLRCommand.
class RichTextCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetOutputBuffering(1, 4096);
        ClearOutputBuffer();
    }
    void TearDown() override
    {
        ClearOutputBuffer();
        // Buffering is process-wide, so it is switched off again for whatever test runs next.
        SetOutputBuffering(0, 0);
    }
    // Clears the buffer after reading it, so each call gives only what was printed since the one
    // before.
    std::string Output()
    {
        HString text;
        GetOutputBufferText(text);
        ClearOutputBuffer();
        return text.GetText();
    }
    const HValue& Call(const char* method, HArgs args = {}) { return object_.CallMethod(method, args); }
    // Compares addresses: another value that merely holds an empty text does not count as empty.
    bool IsEmpty(const HValue& value) { return &value == &GetCommandEmptyValue(); }

    HRichTextCommand command_;
    HObject& object_ = command_;
};

TEST_F(RichTextCommandTest, SanitizeRemembersItsFlags)
{
    const char* external = "<p>x<img src=\"http://other.example/a.png\"></p>";
    const std::string cleaned = TextOf(Call("Sanitize", {HValue(external)}));
    // Without a second argument the external address is removed, yet the flag is 1: it tells what
    // the input held, not what was left.
    EXPECT_EQ(cleaned.find("other.example"), std::string::npos) << cleaned;
    EXPECT_EQ(Call("HasExternalContent").GetInt(), 1);
    EXPECT_EQ(Call("SanitizeSucceeded").GetInt(), 1);

    const std::string kept = TextOf(Call("Sanitize", {HValue(external), Int(1)}));
    EXPECT_NE(kept.find("http://other.example/a.png"), std::string::npos) << kept;
    EXPECT_EQ(Call("HasExternalContent").GetInt(), 1);

    // A "cid:" source names a part of the same mail and is not external, so the flag falls from 1
    // back to 0.
    TextOf(Call("Sanitize", {HValue("<img src=\"cid:part1\">")}));
    EXPECT_EQ(Call("HasExternalContent").GetInt(), 0);

    EXPECT_TRUE(IsEmpty(Call("Sanitize", {HValue("")})));
    EXPECT_EQ(Call("SanitizeSucceeded").GetInt(), 0);
    EXPECT_EQ(Call("HasExternalContent").GetInt(), 0);

    // Asking about another text leaves the success flag alone.
    EXPECT_EQ(Call("HasExternalContent", {HValue(external)}).GetInt(), 1);
    EXPECT_EQ(Call("SanitizeSucceeded").GetInt(), 0);
    // Asking about a given text replaced the remembered answer: it was 0 after the empty text and
    // is now 1.
    EXPECT_EQ(Call("HasExternalContent").GetInt(), 1);
    EXPECT_TRUE(IsEmpty(Call("Sanitize")));
}

TEST_F(RichTextCommandTest, ViewShowsOnlySanitisedHtml)
{
    EXPECT_EQ(&Call("View", {HValue("<p title='a\"b'>Hi <b>there</b></p><script>alert(1)</script>")}),
              &GetCommandTrueValue());
    const std::string shown = Output();
    EXPECT_NE(shown.find("<b>there</b>"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("script"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("alert"), std::string::npos) << shown;

    // HTML that cannot be read shows the text part given, or its own text.
    EXPECT_EQ(&Call("View", {HValue("<p>Hi</p$>"), HValue("Hello there")}), &GetCommandTrueValue());
    // The broken end tag makes the HTML unreadable, so the second argument is shown, with its
    // space written as "&nbsp;".
    const std::string fallback = Output();
    EXPECT_NE(fallback.find("could not be shown"), std::string::npos) << fallback;
    EXPECT_NE(fallback.find("Hello&nbsp;there"), std::string::npos) << fallback;
    EXPECT_EQ(&Call("View", {HValue("<p>Hi</p$>")}), &GetCommandTrueValue());
    EXPECT_NE(Output().find("Hi"), std::string::npos);

    // An empty text still prints a line break although the answer is the empty value; a call
    // without arguments prints nothing.
    EXPECT_TRUE(IsEmpty(Call("View", {HValue("")})));
    EXPECT_EQ(Output(), "<br>\n");
    EXPECT_TRUE(IsEmpty(Call("View")));
    EXPECT_EQ(Output(), "");
}

TEST_F(RichTextCommandTest, GetTextGivesPlainText)
{
    EXPECT_EQ(TextOf(Call("GetText", {HValue("a<br>b &amp; <i>c</i>")})), "a\nb & c");
    EXPECT_TRUE(IsEmpty(Call("GetText")));
    HLRSystem system;
    HLRCommand command(system);
    EXPECT_NE(dynamic_cast<HRichTextCommand*>(command.GetObject("richtext")), nullptr);
}

TEST(CloudCommandTest, AccountsBecomeOnePathSegment)
{
    HLRSystem system;
    HLRCommand command(system);
    HObject* cloud = command.GetObject("Cloud");
    ASSERT_NE(dynamic_cast<HCloudCommand*>(cloud), nullptr);
    // Only letters and digits pass unchanged. The others are escaped byte by byte in UTF-8, so "é"
    // becomes "%C3%A9", and the slash becomes "%2F" and cannot start a second segment.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a.b/c", "a%2Eb%2Fc"}, {"é", "%C3%A9"}, {"x y_z-@", "x%20y%5Fz%2D%40"}, {"", ""},
    };
    for (const Case& c : cases) {
        HArgs args{HValue(c.in)};
        EXPECT_EQ(TextOf(cloud->CallMethod("EncodeLoginAccountForSlash", args)), c.out);
    }
    HArgs none;
    EXPECT_EQ(TextOf(cloud->CallMethod("EncodeLoginAccountForSlash", none)), "");
    HArgs any{HValue("x"), Int(1)};
    EXPECT_EQ(&cloud->CallMethod("GetService", any), &GetCommandEmptyValue());
}

}  // namespace
