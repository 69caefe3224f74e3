// The "options" and "view" statements.

#include <gtest/gtest.h>

#include <string>

#include "core/HServer.h"
#include "markup/OutputSink.h"
#include "objdb/HTmpObject.h"
#include "script/ScriptOptions.h"
#include "tests/script/ScriptTestSupport.h"

using lrtest::ScriptVector;

namespace {

// Runs the options and view statements and compares the HTML they write. SetUp connects a server,
// output hooks and a replaceable browser test, then places a list of texts and a list of folder
// objects in the system object. The flag below is read through FakeMSIE, so a test can switch
// browsers between two runs. TearDown disconnects these globals before the base fixture goes.
bool g_msie = false;
bool FakeMSIE() { return g_msie; }

int Count(const std::string& text, const std::string& part)
{
    int n = 0;
    // The search resumes one character after the last match, so overlapping matches would count
    // too.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

class ScriptOptionsTest : public lrtest::ScriptTest {
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        SetServer(&GetDefaultServer());
        SetOutputSystem(&hooks_);
        SetMSIETest(&FakeMSIE);
        // The flag is global and outlives a fixture, so a test that set it would otherwise affect
        // the next one.
        g_msie = false;

        auto* list = new ScriptVector();
        // The < shows whether option texts are escaped.
        list->Add(HValue("a<b"));
        list->Add(HValue("x"));
        list->Add(HValue("y"));
        system_.SetObject("List", list);

        auto* folders = new HTmpList();
        const char* names[] = {"Inbox", "Sent & Gone"};
        for (int i = 0; i < 2; i++) {
            // The ids are 7 and 8, so an option value taken from the position would be noticed.
            auto* folder = new HTmpObject(static_cast<uint32_t>(i + 7));
            folder->SetProperty("Name", HValue(names[i]));
            folders->AddObject(folder);
        }
        system_.SetObject("Folders", folders);
    }
    void TearDown() override
    {
        SetMSIETest(nullptr);
        // The hooks are a member of this fixture, so the global pointer must be cleared before
        // they are destroyed.
        SetOutputSystem(nullptr);
        SetServer(nullptr);
        ScriptTest::TearDown();
    }

    HSystemOutputHooks hooks_;
};

TEST_F(ScriptOptionsTest, DayRangeMarksTheSelectedNumber)
{
    Arg("d", "15");
    std::string out = Run("'options $d in 1 to 31\n");
    EXPECT_EQ(Count(out, "</option>"), 31);
    EXPECT_EQ(Count(out, "<option selected>"), 1);
    EXPECT_NE(out.find("<option>14</option><option selected>15</option><option>16</option>"), std::string::npos);
    // The last option must end the output, with no line end after it.
    EXPECT_EQ(out.rfind("<option>31</option>"), out.size() - std::string("<option>31</option>").size());
}

TEST_F(ScriptOptionsTest, HourRangeFromMinusOneGainsTheEmptyChoiceBeforeEight)
{
    std::string out = Run("'options $h in -1 to 23 unit \xE6\x99\x82\n");
    // The range has 25 numbers: 0 to 23 keep their own options, and -1 turns into the empty
    // choice, placed before 8 instead of first.
    EXPECT_EQ(Count(out, "<option value="), 25);
    EXPECT_EQ(out.find("<option value=-1"), std::string::npos);
    EXPECT_EQ(out.find("<option value=0>0\xE6\x99\x82</option>"), 0u);
    EXPECT_NE(out.find("<option value=7>7\xE6\x99\x82</option><option value=\"\" selected>--\xE6\x99\x82</option>"
                       "<option value=8>8\xE6\x99\x82</option>"),
              std::string::npos);

    // With an hour chosen the empty choice is not selected, the hour is.
    Arg("h", "9");
    out = Run("'options $h in -1 to 23 unit \xE6\x99\x82\n");
    EXPECT_NE(out.find("<option value=\"\">--"), std::string::npos);
    EXPECT_NE(out.find("<option value=9 selected>9"), std::string::npos);
}

TEST_F(ScriptOptionsTest, UnitStyles)
{
    // Month units give names, and 13 still gets an option with an empty label. The _00 unit pads
    // to two digits, other units are escaped and appended, and step 0 counts as 1. A line without
    // "to", or with "on" for "in", writes nothing.
    struct Case {
        const char* line;
        const char* expected;
    } cases[] = {
        {"'options $m in 1 to 12 unit _Month\n", "<option value=1>Jan</option>"},
        {"'options $m in 11 to 13 unit _month\n", "<option value=11>Nov</option><option value=12>Dec</option>"
                                                  "<option value=13></option>"},
        {"'options $m in 8 to 10 unit _00\n", "<option value=8>08</option><option value=9>09</option>"
                                              "<option value=10>10</option>"},
        {"'options $m in 9 to 10 unit \xE6\x88\x86\n", "<option value=9>09\xE6\x88\x86</option>"
                                                       "<option value=10>10\xE6\x88\x86</option>"},
        {"'options $m in 1 to 2 unit <b>\n", "<option value=1>1&lt;b&gt;</option><option value=2>2&lt;b&gt;</option>"},
        {"'options $m in 1 to 3 step 0\n", "<option>1</option><option>2</option><option>3</option>"},
        {"'options $x in 1 2 3\n", ""},
        {"'options $x on 1 to 3\n", ""},
    };
    for (const Case& c : cases) {
        std::string out = Run(c.line);
        // The full month list is checked by its start and its last entry; the other rows must
        // match completely.
        if (std::string(c.line).find("1 to 12 unit _Month") != std::string::npos) {
            EXPECT_EQ(out.find(c.expected), 0u) << c.line;
            EXPECT_NE(out.find("<option value=12>Dec</option>"), std::string::npos);
        } else {
            EXPECT_EQ(out, c.expected) << c.line;
        }
    }
}

TEST_F(ScriptOptionsTest, TopWritesTheSelectionFirstAndSelectsNothingInTheRange)
{
    Arg("y", "2015");
    // The chosen value and a "--" entry come before the range, and the 2015 inside the range is
    // then left unmarked.
    EXPECT_EQ(Run("'options $y in 2010 to 2020 step 5 top\n"),
              "<option>2015\n<option value=2015>--\n"
              "<option>2010</option><option>2015</option><option>2020</option>");
    // Without a selection "top" does not count.
    EXPECT_EQ(Run("'options $none in 1 to 2 top\n"), "<option>1</option><option>2</option>");
    // With a unit, the entry on top also carries a value attribute and the unit text.
    EXPECT_EQ(Run("'options $y in 2015 to 2015 unit yr top\n"),
              "<option value=2015>2015yr\n<option value=2015>--\n<option value=2015>2015yr</option>");
}

TEST_F(ScriptOptionsTest, ListsOfTextsAndOfObjects)
{
    Arg("sel", "x");
    EXPECT_EQ(Run("'options $sel in $List\n"),
              "<option>a&lt;b</option><option selected>x</option><option>y</option>");
    Arg("oid", "8");
    // For objects, the variable is compared with the id, which is also the option value; the label
    // is the Name property.
    EXPECT_EQ(Run("'options $oid in $Folders\n"),
              "<option value=7>Inbox</option><option value=8 selected>Sent &amp; Gone</option>");
    // This form has no selection variable: a 1 after the list marks its options as selected, and
    // without it none are.
    EXPECT_EQ(Run("'options $List 1\n"),
              "<option selected>a&lt;b</option><option selected>x</option><option selected>y</option>");
    EXPECT_EQ(Run("'options $Folders\n"), "<option value=7>Inbox</option><option value=8>Sent &amp; Gone</option>");
    // Without the $ the name is not looked up as an object, so no options come out.
    EXPECT_EQ(Run("'options List 1\n"), "");
    EXPECT_EQ(Run("'options $sel at $List\n"), "");
    EXPECT_EQ(Run("'options $sel in $Missing\n"), "");
}

TEST_F(ScriptOptionsTest, ViewWritesLinkedTextInTypewriterFont)
{
    Arg("text", "see http://example.com/a\nbye");
    std::string out = Run("'view $text\n");
    EXPECT_EQ(out.find("<tt>"), 0u);
    EXPECT_NE(out.find("<a href=\"http://example.com/a\""), std::string::npos);
    EXPECT_NE(out.find("<br>"), std::string::npos);
    EXPECT_EQ(out.substr(out.size() - 5), "</tt>");

    g_msie = true;
    EXPECT_EQ(Run("'view $text\n").find("<tt><font size=+1>"), 0u);
    // The first argument after the text switches off the larger font.
    EXPECT_EQ(Run("'view $text 1\n").find("<font"), std::string::npos);
    // Here the first argument is 0, so the font stays, while the 1 in third place removes the tt
    // tags.
    out = Run("'view $text 0 x 1\n");
    EXPECT_EQ(out.find("<tt>"), std::string::npos);
    EXPECT_EQ(out.find("<font size=+1>"), 0u);
}

}  // namespace
