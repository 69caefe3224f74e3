// The "Env" and "Perf" script objects.

#include <gtest/gtest.h>

#include <string>

#include "core/FileSystem.h"
#include "core/ToolFunctions.h"
#include "platform/PlatformWait.h"
#include "markup/OutputSink.h"
#include "objdb/HArgs.h"
#include "script/ScriptNames.h"
#include "script/ScriptOptions.h"
#include "program/Wiring.h"
#include "system/HEnvObject.h"
#include "system/HPerfObject.h"
#include "system/SystemDirectories.h"

namespace {

// Every variable a test sets must be listed here, or its value would leak into the tests that run
// later in the same process.
const char* const kVariables[] = {"HTTP_USER_AGENT", "PATH_TRANSLATED", "PATH_INFO", "DOCUMENT_ROOT",
                                  "QUERY_STRING",    "LR_TEST_ENV_VAR"};

void Set(const char* name, const char* value)
{
    std::string text = std::string(name) + "=" + value;
    PutEnvironment(text.c_str());
}

// The environment and the browser answers belong to the whole process, so they are cleared both
// before and after each test.
class HEnvObjectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WireApplication();
        Clear();
    }
    void TearDown() override { Clear(); }
    void Clear()
    {
        for (const char* name : kVariables)
            Set(name, "");
        ResetBrowserTests();
    }
    void Agent(const char* agent)
    {
        // Drops answers worked out for the former agent string, so that one test can step through
        // several browsers.
        ResetBrowserTests();
        Set("HTTP_USER_AGENT", agent);
    }
    // A "no" is an empty value, not a zero, so emptiness is what gets tested.
    bool Flag(const char* name) { return !env_.GetProperty(name).IsEmpty(); }
    std::string Text(const char* name) { return ValueToText(env_.GetProperty(name)).GetText(); }

    HEnv env_;
};

TEST_F(HEnvObjectTest, BrowserTests)
{
    // This agent has no "MSIE" in it. It is recognised by Trident, and the version 11 comes from
    // "rv:11.0".
    Agent("Mozilla/5.0 (Windows NT 10.0; WOW64; Trident/7.0; rv:11.0) like Gecko");
    EXPECT_TRUE(Flag("IsMSIE"));
    EXPECT_TRUE(Flag("IsNS6"));
    EXPECT_FALSE(Flag("IsFF"));
    EXPECT_EQ(GetMSIEVersion(), 11);

    Agent("Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1)");
    // Written in lower case on purpose: property names are found whatever their case.
    EXPECT_TRUE(Flag("ismsie"));
    EXPECT_FALSE(Flag("IsMSIE7"));
    EXPECT_FALSE(Flag("IsNS4"));
    // The agent starts with "Mozilla/4.0", yet an MSIE must not pass for a Netscape of version 3
    // or later.
    EXPECT_FALSE(IsNetscape3OrLaterBrowser());
    // The template language's view statement sees the same test.
    EXPECT_TRUE(IsMSIEBrowser());

    Agent("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 Version/17.0 Safari/605.1.15");
    EXPECT_TRUE(Flag("IsClientMacNN"));
    EXPECT_FALSE(Flag("IsSafari"));
    EXPECT_TRUE(Flag("IsMac"));
    EXPECT_FALSE(Flag("IsMSIE"));

    Agent("Mozilla/5.0 (Macintosh; rv:2.0) Gecko/20100101 Firefox/2.0.1");
    EXPECT_TRUE(Flag("IsMacFF"));
    EXPECT_TRUE(Flag("IsFF2"));

    Agent("Mozilla/4.7 [en] (WinNT; I)");
    EXPECT_TRUE(Flag("IsNS4"));
    EXPECT_TRUE(IsNetscape3OrLaterBrowser());
    EXPECT_TRUE(IsNetscape3OrLater());  // wired for the output writers

    Agent("Mozilla/5.0 (Windows; U; Windows NT 5.1) Gecko/20030624 Netscape/7.1.2 (ax)");
    // The parts of 7.1.2 are put into one number: 7 + 0.1 + 0.002 = 7.102.
    EXPECT_DOUBLE_EQ(GetNetscapeVersion(), 7.102);
    Agent("Mozilla/5.0 (X11) Gecko Netscape/5.0");
    EXPECT_FALSE(IsNetscape3OrLaterBrowser());

    // No agent at all: every test answers no.
    Clear();
    EXPECT_FALSE(Flag("IsMSIE"));
    EXPECT_FALSE(Flag("IsMac"));
    EXPECT_FALSE(UserAgentIsFirefox());
}

// The version counts only when something closes it, as ";" does after "MSIE 8.0" and ")" after
// "rv:11.0" in the test above. Here the text ends right after the number.
TEST_F(HEnvObjectTest, MsieWithoutVersionEndIsNotMsie)
{
    Agent("Mozilla/4.0 (compatible; MSIE 6.0");
    EXPECT_FALSE(UserAgentIsMSIE());
    Agent("Mozilla/5.0 (Trident/7.0; rv:11.0");
    EXPECT_FALSE(UserAgentIsMSIE());
}

TEST_F(HEnvObjectTest, VariablesAndEscapes)
{
    // Angle brackets and quotes come back escaped but the ampersand stays as it is. The other
    // variable, set to "<raw>", is returned unchanged.
    Set("QUERY_STRING", "a=<b>&c=\"d\"");
    Set("LR_TEST_ENV_VAR", "<raw>");
    EXPECT_EQ(Text("query_string"), "a=&lt;b&gt;&c=&quot;d&quot;");
    EXPECT_EQ(Text("LR_TEST_ENV_VAR"), "<raw>");
    EXPECT_EQ(Text("LR_TEST_UNSET_VAR"), "");
    SetUserDataDirectory("/srv/lr/");
    EXPECT_EQ(Text("UserDir"), "/srv/lr/");
    // TearDown does not touch this directory, so the test resets it itself.
    SetUserDataDirectory("");
}

TEST_F(HEnvObjectTest, DocumentRoot)
{
    HString root;
    EXPECT_FALSE(GetDocumentRoot(root));
    // PATH_INFO is taken off the end of the translated path: "C:\site\a\x" without "\x" leaves
    // "C:\site\a".
    Set("PATH_TRANSLATED", "C:\\site\\a\\x");
    Set("PATH_INFO", "\\x");
    EXPECT_EQ(Text("DocumentRoot"), "C:\\site\\a");
    Set("PATH_TRANSLATED", "");
    Set("PATH_INFO", "");
    Set("DOCUMENT_ROOT", "C:/site/");
    EXPECT_TRUE(GetDocumentRoot(root));
    EXPECT_STREQ(root.GetText(), "C:/site");
    // The closing slash goes first and then the blanks it was hiding, which leaves "/var/www".
    Set("DOCUMENT_ROOT", "/var/www  /");
    EXPECT_EQ(Text("DocumentRoot"), "/var/www");
    // A PATH_INFO longer than the translated path leaves nothing of it.
    Set("PATH_TRANSLATED", "/a");
    // "/longer" cannot be cut from "/a", so the answer falls back to DOCUMENT_ROOT, still set from
    // above.
    Set("PATH_INFO", "/longer");
    EXPECT_EQ(Text("DocumentRoot"), "/var/www");
}

TEST(HPerfObject, MeasuresBetweenUpdates)
{
    HPerfObject perf;
    HArgs none;
    EXPECT_TRUE(perf.CallMethod("Start", none).IsEmpty());
    platform::Sleep(120);
    double first = perf.CallMethod("update", none).GetDouble();
    platform::Sleep(60);
    double second = perf.CallMethod("Update", none).GetDouble();
    double total = perf.CallMethod("Elapse", none).GetDouble();
    // The lower bounds sit 10 ms under the sleeps to allow for coarse timers, and the upper one is
    // wide for slow machines.
    EXPECT_GE(first, 0.11);
    EXPECT_LT(first, 1.0);
    EXPECT_GE(second, 0.05);
    // Shows that each update starts a new interval. Measured from Start, the second sample would
    // include the first and be larger.
    EXPECT_LT(second, first);
    // Elapse returns the sum of the samples up to the last update, roughly 0.12 + 0.06 seconds
    // here, not a fresh clock reading.
    EXPECT_NEAR(total, first + second, 1e-6);
    // Elapse changes no sample.
    EXPECT_DOUBLE_EQ(perf.CallMethod("Elapse", none).GetDouble(), total);
    EXPECT_TRUE(perf.CallMethod("Other", none).IsEmpty());
}

}  // namespace
