// Writers of HTML form controls.
#include "markup/FormWriters.h"

#include <gtest/gtest.h>

#include <string>

#include "core/HDateTime.h"
#include "OutputSinkTestSupport.h"

namespace {

using lrtest::OutputSinkTest;

// Captured() returns what was written since its last call and empties the buffer, so each
// expectation covers only the writes just before it.
class FormWritersTest : public OutputSinkTest {};

TEST_F(FormWritersTest, AttributesAndTags)
{
    WriteTagOpen("p");
    WriteAttribute("title", "a\"<&'");
    // A 0 here writes nothing, which is why the result has a single size attribute.
    // WriteIntValueAttribute has no such rule in view: it writes -3 as given.
    WriteIntAttribute("size", 0);
    WriteIntAttribute("size", 12);
    WriteChecked(0);
    WriteChecked(1);
    WriteIntValueAttribute(-3);
    WriteTagClose();
    WriteEndTag("p");
    EXPECT_EQ(Captured(), "<p title=\"a&quot;&lt;&amp;'\" size=\"12\" checked value=\"-3\"></p>");

    struct Case {
        int type;
        const char* expected;
    } inputs[] = {{1, "checkbox"}, {2, "radio"}, {3, "image"}, {4, "file"}, {5, "button"}, {0, "text"},
                  {9, "text"},     {-1, "text"}};
    for (const Case& c : inputs) {
        // Types outside 1 to 5 fall back to "text". The tag is left open on purpose, so that
        // attributes can follow.
        WriteInputStart(c.type);
        EXPECT_EQ(Captured(), std::string("<input type=") + c.expected);
    }
    WriteNamedInput(kInputRadio, "a<b");
    WriteIntNamedInput(kInputText, 7);
    EXPECT_EQ(Captured(), "<input type=radio name=\"a&lt;b\"<input type=text name=\"7\"");
}

TEST_F(FormWritersTest, OptionsAndSelects)
{
    WriteOption("v&1", "L<1>", 1);
    // Without a label the value serves as the visible text and the value attribute is left out; it
    // is escaped all the same.
    WriteOption("only&", nullptr, 0);
    EXPECT_EQ(Captured(), "<option value=\"v&amp;1\" selected>L&lt;1&gt;\n<option>only&amp;\n");

    WriteSelectStart("F", "Kind", "go()");
    // An empty script leaves out the onChange attribute altogether.
    WriteSelectStart("F", "Kind", "");
    EXPECT_EQ(Captured(), "<select name=\"F.Kind\" onChange=\"go()\">\n<select name=\"F.Kind\">\n");

    // The range is 6 to 9 with 9 selected. The flags after the suffix ask for a blank entry,
    // placed just before 8, and for two-digit labels; the value attributes stay unpadded.
    WriteNumberOptions(6, 9, 9, "h", 1, 1, 1);
    EXPECT_EQ(Captured(),
              "<option value=6>06h\n<option value=7>07h\n"
              "<option value=\"\">--h\n<option value=8>08h\n<option value=9 selected>09h\n");
    WriteNumberOptions(0, 20, 99, "", 1, 0, 10);  // 8 never reached: no blank
    EXPECT_EQ(Captured(), "<option value=0>0\n<option value=10>10\n<option value=20>20\n");
    // The selected number -1 marks the blank entry as selected.
    WriteNumberOptions(7, 8, -1, "", 1, 0, 0);    // a step below 1 counts as 1
    EXPECT_EQ(Captured(), "<option value=7>7\n<option value=\"\" selected>--\n<option value=8>8\n");
}

TEST_F(FormWritersTest, DateSelects)
{
    // 1999 lies before the range 2000 to 2001, so the writer puts it in front, followed by a
    // dashed entry with the same value. February 31 is offered as it stands: the day is not
    // checked against the month.
    HDate date;
    date.year = 1999;
    date.month = 2;
    date.day = 31;
    WriteDateSelects("D", date, 0, 2000, 2001, nullptr);
    const std::string out = Captured();
    const std::string year = "\xE5\xB9\xB4";
    // The 9 is the length of "</select>", so the comparison covers exactly the first select.
    EXPECT_EQ(out.substr(0, out.find("</select>") + 9),
              "<select name=\"D.Year\">\n<option value=1999>1999" + year + "\n<option value=1999>----" + year +
                  "\n<option value=2000>2000" + year + "\n<option value=2001>2001" + year + "\n</select>");
    EXPECT_NE(out.find("<option value=2 selected>2\xE6\x9C\x88\n"), std::string::npos);
    EXPECT_NE(out.find("<option value=31 selected>31\xE6\x97\xA5\n</select>"), std::string::npos);

    // Without a year range only month and day; blank entries first.
    WriteDateSelects("D", HDate(), 1, 2000, 2000, nullptr);
    const std::string blank = Captured();
    EXPECT_EQ(blank.find("Year"), std::string::npos);
    EXPECT_EQ(blank.find("<select name=\"D.Month\">\n<option value=\"\">--\xE6\x9C\x88\n<option value=1>"), 0u);
}

TEST_F(FormWritersTest, TimeSelects)
{
    HTime time;
    // Hour 24 gets an entry of its own, and three empty options close the hour list. Minutes
    // advance by 15, so 30 falls on an entry; seconds appear because the last argument is 1.
    time.hour = 24;
    time.minute = 30;
    time.second = 5;
    WriteTimeSelects("T", time, 0, 0, 15, nullptr, 1);
    const std::string out = Captured();
    EXPECT_NE(out.find("<option value=24 selected>24\xE6\x99\x82\n<option>\n<option>\n<option>\n</select>"),
              std::string::npos);
    EXPECT_NE(out.find("<select name=\"T.Minute\">\n<option value=0>00\xE6\x88\x86\n<option value=15>15"),
              std::string::npos);
    EXPECT_NE(out.find("<option value=30 selected>30\xE6\x88\x86"), std::string::npos);
    EXPECT_NE(out.find("<option value=5 selected>05\xE7\xA2\x92"), std::string::npos);

    // In this form the hours end at 23, so hour 24 matches no entry and the blank one is selected.
    // The last argument 0 leaves out the seconds.
    WriteTimeSelects("T", time, 1, 1, 1, "c()", 0);
    const std::string blank = Captured();
    EXPECT_NE(blank.find("<option value=\"\" selected>--\xE6\x99\x82\n<option value=8>"), std::string::npos);
    EXPECT_NE(blank.find("<option value=23>23\xE6\x99\x82\n<option>\n<option>\n<option>\n</select>"),
              std::string::npos);
    EXPECT_EQ(blank.find("Second"), std::string::npos);
}

}  // namespace
