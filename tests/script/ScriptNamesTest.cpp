// Names: variables, the system object's properties and children, object
// members, built-in members of values, request-argument dates and method
// calls of statements.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/HException.h"
#include "objdb/HTmpObject.h"
#include "tests/script/ScriptTestSupport.h"

namespace {

using lrtest::ScriptObject;
using lrtest::ScriptTest;
using lrtest::ScriptVector;

// Checks how script names turn into values, from plain variables to members of nested objects, and
// how statements call methods. Eval resolves one name directly, while other tests run statements
// or call EvaluateArgument. SetUp hangs a mail object and a vector under the system object, and
// the tests keep pointers to them to inspect recorded calls and stored values. Resolving can
// change state: a date composed from its parts is stored as a request argument.
class ScriptNamesTest : public ScriptTest {
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        // System.Mail is a child object with a property and a sub-object.
        mail_ = new ScriptObject();
        mail_->SetProperty("Subject", HValue("Hello"));
        auto* folder = new HTmpObject(42);
        folder->SetProperty("Name", HValue("Inbox"));
        mail_->SetObject("Folder", folder);
        system_.SetObject("Mail", mail_);
        system_.SetProperty("Title", HValue("Site"));
        list_ = new ScriptVector();
        system_.SetObject("List", list_);
    }

    // Errors are not caught here, so a test can expect an exception from a bad name. A missing
    // name and an empty value both come back as "".
    std::string Eval(const char* name) { return ValueToText(ResolveScriptPath(name)).GetText(); }

    ScriptObject* mail_ = nullptr;
    ScriptVector* list_ = nullptr;
};

TEST_F(ScriptNamesTest, ResolvesVariablesSystemPropertiesAndMembers)
{
    Arg("title", "Mine");
    Arg("a.b", "dotted");
    EXPECT_EQ(Eval("title"), "Mine");          // a variable hides the system property
    EXPECT_EQ(Eval("System.Title"), "Site");
    EXPECT_EQ(Eval("Mail.Subject"), "Hello");
    EXPECT_EQ(Eval("Mail.Folder.Name"), "Inbox");
    EXPECT_EQ(Eval("Mail.Folder.id"), "42");
    EXPECT_EQ(Eval("Mail.Folder._Name"), "");  // "_" members are hidden
    EXPECT_EQ(Eval("a.b"), "dotted");          // request arguments may carry dots
    EXPECT_EQ(Eval("Missing.Thing"), "");
    Arg("key", "Folder");
    // $key is replaced first, so the path followed is Mail.Folder.Name.
    EXPECT_EQ(Eval("Mail.$key.Name"), "Inbox");
    // A variable named like a system child is never reached by a dotted name.
    Arg("System", "shadow");
    EXPECT_EQ(Eval("System.Title"), "Site");
}

TEST_F(ScriptNamesTest, VectorAndValueMembers)
{
    list_->Add(HValue("x"));
    list_->Add(HValue("y"));
    Arg("i", "1");
    EXPECT_EQ(Eval("List.count"), "2");
    EXPECT_EQ(Eval("List.head"), "x");
    // The index counts from zero, so 1 picks the second value.
    EXPECT_EQ(Eval("List.$i"), "y");
    Arg("zero", "0");
    Arg("two", "2");
    Arg("big", "1234567");
    Arg("neg", "-1234");
    Arg("small", "999");
    Arg("abc", "abc");
    Arg("q", "a\\b\r\n\"'/>&");
    // Plain checked tests for a nonzero value and RChecked for the opposite. The forms with an
    // underscore compare the rest of the name exactly: 2 matches _2 but not _2x, and abc does not
    // match _ABC.
    struct Case {
        const char* name;
        const char* text;
    } cases[] = {
        {"zero.RChecked", "checked"}, {"zero.checked", ""},        {"two.checked", "checked"},
        {"two.Selected_2", "selected"}, {"two.Selected_2x", ""},   {"two.checked_2", "checked"},
        {"abc.Selected_abc", "selected"}, {"abc.Selected_ABC", ""}, {"big.number", "1,234,567"},
        {"small.number", "999"},      {"neg.number", "-1,234"},     {"q.jsescape", "a\\\\b\\n\\\"\\'\\u002f\\u003e\\u0026"},
        {"abc.MailTo", "<a href=\"mailto:abc\">abc</a>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Eval(c.name), c.text) << c.name;
}

TEST_F(ScriptNamesTest, DateAndTimeMembers)
{
    Arg("d", "da.2016.1.3");  // a Sunday
    Arg("t", "dt.2016.3.15.14.5.9");
    // Omit depends on the host's fixed request time, 2016-03-15 10:30. A time on that day shows
    // the clock alone, last December shows month and day, and a date a full year back shows the
    // year too.
    Arg("old", "dt.2015.3.15.14.5.9");
    Arg("late", "dt.2015.12.1.8.0.0");
    Arg("bad", "da.2016.2.30");
    // The case of a member name selects the format: month gives Jan, Month 1 and MONTH January.
    // PrevMonth goes to the first of the month and crosses the year, from 2016.1.3 to 2015.12.1.
    struct Case {
        const char* name;
        const char* text;
    } cases[] = {
        {"d.month", "Jan"},      {"d.Month", "1"},          {"d.MONTH", "January"},   {"d.Month00", "01"},
        {"d.Year", "2016"},      {"d.YearCE", "16"},        {"d.Day00", "03"},        {"d.wday", "Sun"},
        {"d.WDAY", "Sunday"},    {"d.WDayNum", "0"},        {"d.Color", "#ffcccc"},   {"d.FGColor", "#ff0000"},
        {"d.LastDay", "31"},     {"d.NextDay", "da.2016.1.4"}, {"d.PrevMonth", "da.2015.12.1"},
        {"d.PrevFDay", "da.2016.1.1"}, {"d.NextWeek", "da.2016.1.10"}, {"d.IsToday", "0"},
        {"t.Omit", "14:05"},     {"old.Omit", "2015/3/15"}, {"late.Omit", "12/1"},    {"t.hour", "2"},
        {"t.Hour00", "14"},      {"t.ampm", "PM"},          {"t.Minute00", "05"},     {"t.Date", "da.2016.3.15"},
        {"bad.Year", ""},        {"bad.Unknown", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Eval(c.name), c.text) << c.name;
}

TEST_F(ScriptNamesTest, ComposesDatesFromRequestArguments)
{
    Arg("b.Year", "2016");
    Arg("b.Month", "2");
    Arg("b.Day", "29");
    EXPECT_EQ(Eval("b"), "da.2016.2.29");
    EXPECT_EQ(ArgText("b"), "da.2016.2.29");
    Arg("t.Hour", "9");
    // No second is given, so it counts as 0 in the composed time.
    Arg("t.Minute", "5");
    EXPECT_EQ(Eval("t"), "tm.9.5.0");
    // Browsers send an image button as name.x and name.y. The plain name then answers 1 for
    // pressed, not the coordinate 3.
    Arg("btn.x", "3");
    EXPECT_EQ(Eval("btn"), "1");
    // 24:01 lies past the end of the day, so composing it must raise BadTime rather than wrap
    // round.
    Arg("late.Hour", "24");
    Arg("late.Minute", "1");
    try {
        Eval("late");
        FAIL() << "no error";
    } catch (const HServerException& e) {
        EXPECT_EQ(e.GetCode(), RequestError::BadTime);
    }
}

TEST_F(ScriptNamesTest, ArgumentsExpandEmbeddedNames)
{
    Arg("a", "1");
    Arg("b", "2");
    // One value is reused throughout, so each call must replace both the type and the content left
    // by the one before. Mixed text gives a string, a bare number an int, and a lone variable
    // keeps its object.
    HValue out;
    EvaluateArgument(out, "$a-$b");
    EXPECT_EQ(out.GetType(), HValue::kString);
    EXPECT_STREQ(out.GetCString(), "1-2");
    EvaluateArgument(out, "5");
    EXPECT_EQ(out.GetType(), HValue::kInt);
    EvaluateArgument(out, "$Mail");
    EXPECT_EQ(out.GetObject(), mail_);
    EvaluateArgument(out, "");
    EXPECT_EQ(out.GetType(), HValue::kEmpty);
}

TEST_F(ScriptNamesTest, StatementsCallMethodsAndBuiltIns)
{
    Arg("x", "7");
    Run("'$Mail.Echo a $x \"b c\" (1, 2)\n");
    ASSERT_EQ(mail_->calls.size(), 1u);
    // Quotes group words into one argument and are dropped. Brackets and commas are not call
    // syntax here: "(1, 2)" arrives as the four arguments "(", "1,", "2" and ")".
    EXPECT_EQ(mail_->calls[0], "Echo:a|7|b c|(|1,|2|)");
    EXPECT_EQ(Run("'$r = $Mail.Echo z\n$r\n"), "z\n");
    // Built-in operations of vectors.
    Arg("lines", "a\r\n\r\nb");
    // Set replaces the 5 just added and splits the text at line ends without the blank line,
    // leaving "a" and "b".
    Run("'$List.Add 5\n'$List.Set $lines\n");
    ASSERT_EQ(list_->values.size(), 2u);
    EXPECT_STREQ(list_->values[1].GetCString(), "b");
    list_->values.clear();
    list_->Add(HValue().SetInt(5));
    EXPECT_EQ(Run("'$c = $List.Contains 5\n$c\n"), "1\n");
    // The number is a position, not a value: the list holds a single 5, at index 0.
    Run("'$List.Remove 0\n");
    EXPECT_TRUE(list_->values.empty());
    EXPECT_TRUE(mail_->calls.size() == 2u);  // built-ins never reach CallMethod
}

TEST_F(ScriptNamesTest, CollectionMembersByObjectId)
{
    auto* folders = new HTmpList();
    for (int i = 1; i <= 2; i++) {
        auto* folder = new HTmpObject(i * 10);
        folder->SetProperty("Name", HValue(i == 1 ? "Inbox" : "Sent"));
        folders->AddObject(folder);
    }
    system_.SetObject("Folders", folders);
    // In an object list the number is matched against object ids, here 10 and 20, and not used as
    // a position as in a vector.
    Arg("n", "20");
    EXPECT_EQ(Eval("Folders.count"), "2");
    EXPECT_EQ(Eval("Folders.isempty"), "0");
    EXPECT_EQ(Eval("Folders.$n.Name"), "Sent");
    EXPECT_EQ(Run("'set $f = $Folders.$n\n$f.Name\n"), "Sent\n");
}

TEST_F(ScriptNamesTest, RecordAndMapOperations)
{
    auto* record = new HTmpRecord();
    system_.SetObject("Rec", record);
    Run("'$Rec.Put 3 hello\n");
    EXPECT_STREQ(record->GetField(3).GetCString(), "hello");
    // Field 4 was never put, so its query prints as empty text and not as 0.
    EXPECT_EQ(Run("'$q = $Rec.Query 3\n'$m = $Rec.Query 4\n[$q][$m]\n"), "[1][]\n");
    Run("'$Rec.Remove 3\n");
    EXPECT_EQ(record->GetField(3).GetType(), HValue::kEmpty);
}

TEST_F(ScriptNamesTest, OutputModes)
{
    Arg("v", "a\"b");
    host_.outputMode = kScriptOutputJson;
    // The value's quote is escaped for JSON, while the template's own line end goes out unchanged.
    EXPECT_EQ(Run("$v\n"), "a\\\"b\n");
}

}  // namespace
