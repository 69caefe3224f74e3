// The page runner: body-tag insertions, the footer, includes loaded once
// and include names built from variables.

#include <gtest/gtest.h>

#include <string>

#include "core/HException.h"
#include "core/HStdioFile.h"
#include "core/HFile.h"
#include "tests/script/ScriptTestSupport.h"

namespace {

using lrtest::ScriptTest;

// Runs whole template pages through HScript and compares the text left in the output buffer. SetUp
// writes the three templates that the runner inserts after a body tag, and the host fields decide
// which of them appear. Run builds a new HScript per call, so tests about what a script remembers
// between runs keep their own object and read Output, which also empties the buffer. Failure tests
// check the error code and that the scope stack is back at depth 0.
class HScriptTest : public ScriptTest {
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        Template("DiskWarning.html", "[disk]\n");
        Template("RecordWarning.html", "[record]\n");
        Template("LRAlert.html", "[alert]\n");
    }
};

TEST_F(HScriptTest, BodyTagInsertionsAndFooter)
{
    // The host's default of -1 brings no disk warning, so a test that wants one must set a small
    // figure.
    host_.diskFree = 1000;
    system_.SetProperty("IsAdminPage", HValue().SetInt(1));
    host_.alert = "LRAlert";
    // The whole text piece goes out before the insertions.
    EXPECT_EQ(Run("<html><body class=x>text\nmiddle\n</body></html>\n"),
              "<html><body class=x>text\n[disk]\n[record]\n[alert]\nmiddle\n[footer]</body></html>\n");
    // The footer goes out in front of the closing body tag and is not repeated when the page ends.
    EXPECT_EQ(host_.footerCalls, 1);
}

TEST_F(HScriptTest, PrintSuppressesOnlyTheDiskWarning)
{
    host_.diskFree = 1000;
    // Print leaves the record warning alone, which depends on IsAdminPage.
    system_.SetProperty("Print", HValue().SetInt(1));
    system_.SetProperty("IsAdminPage", HValue().SetInt(1));
    EXPECT_EQ(Run("<BODY>\n"), "<BODY>\n[record]\n");
    // Enough space: no disk warning either.
    host_.diskFree = 0x32000000;
    // Print goes back to 0 so that the free space, 838860800 bytes, is what keeps the warning
    // away.
    system_.SetProperty("Print", HValue().SetInt(0));
    EXPECT_EQ(Run("<Body>\n"), "<Body>\n[record]\n");
}

TEST_F(HScriptTest, RecordWarningErrorsAreSwallowed)
{
    // Calling an unknown sub raises an error inside the inserted template; the page must still go
    // on to "after".
    Template("RecordWarning.html", "'call missingSub\n");
    system_.SetProperty("IsAdminPage", HValue().SetInt(1));
    EXPECT_EQ(Run("<body>\nafter\n"), "<body>\nafter\n");
}

TEST_F(HScriptTest, PageWithoutBodyGetsTheFooterWhenHeadersWereWritten)
{
    EXPECT_EQ(Run("plain\n"), "plain\n");
    host_.headersWritten = true;
    EXPECT_EQ(Run("plain\n"), "plain\n[footer]");
    // Exit before the body ends the page; the footer still follows.
    EXPECT_EQ(Run("a\n'exit\n<body>\n"), "a\n[footer]");
}

TEST_F(HScriptTest, SecondRunSkipsToAfterTheBodyTag)
{
    host_.diskFree = 1000;
    // The memory of a passed body tag belongs to the script object: a new HScript on the same host
    // would get the insertions again.
    HScript script;
    script.LoadText("head\n<body>\none\n</body>\n");
    script.Run();
    EXPECT_EQ(Output(), "head\n<body>\n[disk]\none\n[footer]</body>\n");
    script.LoadText("head2\n<body>\ntwo\n</body>\n");
    script.Run();
    EXPECT_EQ(Output(), "two\n</body>\n");
    EXPECT_EQ(host_.footerCalls, 1);
}

TEST_F(HScriptTest, IncludesLoadOnceAndRunWithAFreshFrame)
{
    Template("part.html", "[$n]\n");
    Arg("n", "1");
    HScript script;
    script.LoadText("<!--#include file=\"part\"-->\n'$n = 2\n<!--#include file=\"part\"-->\n");
    script.Run();
    EXPECT_EQ(Output(), "[1]\n[2]\n");
    EXPECT_EQ(GetIncludeQueue().size(), 1u);
}

TEST_F(HScriptTest, IncludeInsideASubIsLoadedOnce)
{
    Template("part.html", "in\n");
    HScript script;
    script.LoadText("'sub s\n<!--#include file=\"part\"-->\n'endsub\n'call s\n'call s\n");
    script.Run();
    EXPECT_EQ(Output(), "in\nin\n");
    // The second run has no LoadText before it, so the old text in its output shows that the
    // loaded include was kept.
    Template("part.html", "changed\n");
    script.Run();
    EXPECT_EQ(Output(), "in\nin\n");
}

TEST_F(HScriptTest, IncludeNamesExpandVariables)
{
    Template("red.html", "RED\n");
    Template("blue.html", "BLUE\n");
    const char* page = "<!--#include file=\"$colour\"-->\n";
    Arg("colour", "red");
    EXPECT_EQ(Run(page), "RED\n");
    host_.GetRequestArguments().Find("colour", nullptr)->value.SetText("blue");
    EXPECT_EQ(Run(page), "BLUE\n");
    // A name from a variable may not leave the template directory.
    lrtest::WriteFile(dir_.Path() + "/../lr-script-outside.html", "OUTSIDE\n");
    // The outside file exists, so empty output means the name was refused, not that nothing was
    // found.
    host_.GetRequestArguments().Find("colour", nullptr)->value.SetText("../lr-script-outside");
    EXPECT_EQ(Run(page), "");
    // An absolute path is refused even though it points into the template directory.
    host_.GetRequestArguments().Find("colour", nullptr)->value.SetText((dir_.Path() + "/red").c_str());
    EXPECT_EQ(Run(page), "");
    std::remove((dir_.Path() + "/../lr-script-outside.html").c_str());
}

TEST_F(HScriptTest, SyntaxErrorInAnIncludeIsFoundWhenItRuns)
{
    Template("broken.html", "ok\n'bogus\n");
    HScript script;
    // Loading stays outside the try block because it must succeed; the bad line may raise its
    // error only in Run.
    script.LoadText("before\n<!--#include file=\"broken\"-->\n");
    try {
        script.Run();
        FAIL() << "no error";
    } catch (const HToolsException& e) {
        EXPECT_EQ(e.GetCode(), ServerError::TemplateSyntax);
    }
    EXPECT_EQ(host_.GetErrorLine(), 0);
    // The exception passes through the include's frame, which must be popped on the way out.
    EXPECT_EQ(GetScriptScope()->GetDepth(), 0);
}

TEST_F(HScriptTest, EndlessRecursionFailsInsteadOfCrashing)
{
    Template("self.html", "x\n<!--#include file=\"self\"-->\n");
    HScript script;
    script.LoadText("<!--#include file=\"self\"-->\n");
    try {
        script.Run();
        FAIL() << "no error";
    } catch (const HToolsException& e) {
        EXPECT_EQ(e.GetCode(), ServerError::Failed);
    }
    EXPECT_EQ(GetScriptScope()->GetDepth(), 0);
    // Drops what the failed run had already written, or it would be mixed into the next
    // comparison.
    Output();
    // Recursion that ends is fine.
    EXPECT_EQ(Run("'sub down $n\n'if $n > 0\n$n\n'$m = $n - 1\n'call down $m\n'endif\n'endsub\n'call down 3\n"),
              "3\n2\n1\n");
}

TEST_F(HScriptTest, LoadsAPageFile)
{
    Template("page.html", "a\r\n'$x = 1\r\n$x\r\n");
    HStdioFile file;
    ASSERT_TRUE(file.Open(dir_.File("page.html").c_str(), kFileRead | kFileText));
    HScript script;
    script.Load(file);
    script.Run();
    EXPECT_EQ(Output(), "a\n1\n");
}

}  // namespace
