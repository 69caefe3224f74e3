// The "String" command: counting and cutting by characters, the escapes,
// URL encoding checked against Python, index labels, names split at a
// space, ISO 8601 times and stored objects as JSON.

#include "app/HLRSystem.h"
#include "commands/HStringCommand.h"

#include <gtest/gtest.h>

#include <string>

#include "commands/HLRCommand.h"
#include "core/HDateTime.h"
#include "objdb/HCollection.h"
#include "objdb/HMap.h"
#include "objdb/HOdbDatabase.h"
#include "objdb/HTarget.h"
#include "objdb/HTmpObject.h"
#include "server/HCGIArgs.h"
#include "tests/commands/CommandTestSupport.h"

namespace {

using cmdtest::Int;
using cmdtest::TextOf;

// Calls the methods of the String command by name and compares text, numbers and result addresses
// with values written out here or worked out by Python. The first fixture covers the text methods;
// "StrMid" also leaves a length in the request argument "len", which is why TearDown empties the
// arguments. The second fixture builds records in a scratch database and turns them into JSON, in
// one test after closing and reopening the file. Both keep the shared empty value apart from an
// empty text, since callers can tell the two apart.
class StringCommandTest : public ::testing::Test {
protected:
    void TearDown() override { GetCGIArgs().RemoveAll(); }

    const HValue& Call(const char* method, HArgs args = {}) { return object_.CallMethod(method, args); }
    std::string Text(const char* method, HArgs args = {}) { return TextOf(Call(method, std::move(args))); }
    bool IsEmpty(const HValue& value) { return &value == &GetCommandEmptyValue(); }
    // Holds the length of the latest "StrMid" only, so read it before the next one.
    int Len() { return GetCGIArgs().GetValue("len").GetInt(); }

    HStringCommand command_;
    HObject& object_ = command_;
};

TEST_F(StringCommandTest, HeldByTheCommandObject)
{
    HLRSystem system;
    HLRCommand command(system);
    EXPECT_NE(dynamic_cast<HStringCommand*>(command.GetObject("STRING")), nullptr);
    EXPECT_TRUE(IsEmpty(Call("StrLens", {HValue("a")})));
}

TEST_F(StringCommandTest, CountsAndCutsByCharacters)
{
    EXPECT_EQ(Call("StrLen", {HValue("日本a")}).GetInt(), 3);
    // A sequence cut short by the end counts as one character.
    EXPECT_EQ(Call("StrLen", {HValue("a\xE3\x81")}).GetInt(), 2);
    EXPECT_TRUE(IsEmpty(Call("StrLen")));

    const char* five = "あいうえお";
    // The limit counts characters, and the dots come on top of it: five of five fit and stay bare,
    // while a limit of 4 gives four characters and "...".
    EXPECT_EQ(Text("StrHead", {HValue(five), Int(5)}), five);
    EXPECT_EQ(Text("StrHead", {HValue(five), Int(4)}), "あいうえ...");
    // With 0 as the first number, the second one sets the cut. Without a second number, 0 keeps no
    // character and leaves only the dots.
    EXPECT_EQ(Text("StrHead", {HValue(five), Int(0), Int(2)}), "あい...");
    EXPECT_EQ(Text("StrHead", {HValue(five), Int(0)}), "...");
    EXPECT_TRUE(IsEmpty(Call("StrHead", {HValue(five)})));

    const char* ten = "0123456789";
    // The start counts characters from 0, so 2 begins at the third. The last argument is the
    // number of dots, here none.
    EXPECT_EQ(Text("StrMid", {HValue("あいうえおかきくけこ"), Int(2), Int(3), Int(0)}), "うえお");
    // Counts characters, not the nine bytes they take.
    EXPECT_EQ(Len(), 3);
    // Only two characters remain from position 8, and as nothing is left out behind them no dots
    // follow.
    EXPECT_EQ(Text("StrMid", {HValue(ten), Int(8), Int(3)}), "89");
    EXPECT_EQ(Len(), 2);
    EXPECT_EQ(Text("StrMid", {HValue(ten), Int(2), Int(3)}), "234...");
    // Asking for nine dots gives five; without the argument there are three.
    EXPECT_EQ(Text("StrMid", {HValue(ten), Int(2), Int(3), Int(9)}), "234.....");
    // A negative start is taken as 0, and the length of 2 still counts in full from there.
    EXPECT_EQ(Text("StrMid", {HValue(ten), Int(-4), Int(2), Int(1)}), "01.");
    EXPECT_EQ(Text("StrMid", {HValue(ten), Int(10), Int(2)}), "");
    EXPECT_EQ(Len(), 0);
    // One "len" argument, rewritten by every call.
    EXPECT_EQ(GetCGIArgs().GetCount(), 1u);

    // Removes the last character whole, here three bytes, so no broken sequence is left behind.
    EXPECT_EQ(Text("Chop", {HValue("abう")}), "ab");
    EXPECT_EQ(Text("Trim", {HValue(" \t\r\nab c \x0b")}), "ab c");
    // The position counts bytes here, unlike in "StrMid". The full-width digit takes bytes 3 to 5,
    // so byte 9 is the "a" of "and"; the number must start right there, and the later 45 is not
    // searched for.
    EXPECT_EQ(Call("StrMidLong", {HValue("No.１23 and 45"), Int(9)}).GetInt(), 0);
    // Byte 2 is the minus sign, which belongs to the number; reading stops at the "x".
    EXPECT_EQ(Call("StrMidLong", {HValue("ab-42x"), Int(2)}).GetInt(), -42);
    // A position inside "あ" moves back to its first byte: no number there.
    EXPECT_EQ(Call("StrMidLong", {HValue("あ7"), Int(1)}).GetInt(), 0);
    EXPECT_EQ(Call("StrMidLong", {HValue("あ7"), Int(3)}).GetInt(), 7);
}

TEST_F(StringCommandTest, SearchAndReplace)
{
    // Case counts unless the third argument is 1.
    EXPECT_EQ(&Call("StrFind", {HValue("Hello"), HValue("LL")}), &GetCommandEmptyValue());
    EXPECT_EQ(&Call("StrFind", {HValue("Hello"), HValue("LL"), Int(1)}), &GetCommandTrueValue());
    EXPECT_EQ(&Call("IsMultiLine", {HValue("a\nb")}), &GetCommandTrueValue());
    EXPECT_TRUE(IsEmpty(Call("IsMultiLine", {HValue("a\rb")})));
    // The replacement contains the text searched for, so inserted text must not be searched again.
    EXPECT_EQ(Text("StrReplace", {HValue("a-b-c"), HValue("-"), HValue("--")}), "a--b--c");
    // Only ASCII letters are lowered; "Ä" stays as it is.
    EXPECT_EQ(Text("MakeLower", {HValue("ABC Ä")}), "abc Ä");
}

TEST_F(StringCommandTest, EscapesForPages)
{
    EXPECT_EQ(Text("HtmlEscape", {HValue("<a href=\"x\">'&'</a>")}),
              "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
    EXPECT_EQ(Text("StrSanitize", {HValue("<b>")}), "&lt;b&gt;");
    EXPECT_EQ(Text("HtmlEscape"), "");
    // "\r\n" becomes one escaped line feed and the tab stays raw. The "<" is kept, but the slash
    // after it is escaped, so no end tag such as "</script>" can appear inside a script.
    EXPECT_EQ(Text("JSEncode", {HValue("a\\b\r\n\"'</x>&\t")}), "a\\\\b\\n\\\"\\'<\\u002fx\\u003e\\u0026\t");
    EXPECT_EQ(Text("JSEscape", {HValue("/")}), "\\u002f");
    EXPECT_TRUE(IsEmpty(Call("JSEscape")));
    EXPECT_EQ(Text("EscapeQuote", {HValue("say \"a\\b\"")}), "say \\\"a\\\\b\\\"");
    EXPECT_EQ(Text("LineFeed"), "\n");
}

TEST_F(StringCommandTest, UrlEncodingRoundTripsThroughPython)
{
    // The dot and the tilde are escaped too, although URLs allow them bare.
    EXPECT_EQ(Text("Encode", {HValue("a b&.~")}), "a+b%26%2E%7E");
    const std::string text = "a b&.~-_/?=%+日本\t\"'";
    const std::string encoded = Text("EncodeURLEncode", {HValue(text.c_str())});
    // Opening the file as ASCII makes Python fail if a raw byte of "日本" was left unescaped.
    // Writing through the byte buffer keeps the result independent of the locale.
    EXPECT_EQ(cmdtest::RunPython("import sys, urllib.parse\n"
                                 "data = open(sys.argv[1], encoding='ascii').read()\n"
                                 "sys.stdout.buffer.write(urllib.parse.unquote_plus(data).encode('utf-8'))\n",
                                 encoded),
              text);
    EXPECT_EQ(Text("Decode", {HValue(encoded.c_str())}), text);

    // Decoded to NFC: a decomposed "か" and voicing mark give "が".
    EXPECT_EQ(Text("Decode", {HValue("%E3%81%8B%E3%82%99")}), "が");
    // This method does not compose: the letter and its voicing mark stay two code points.
    EXPECT_EQ(Text("DecodeURLEncode", {HValue("%E3%81%8B%E3%82%99")}), "か\u3099");
    // "%4G" is read as the one digit 4 and uses up the "G", while an escape cut short by the end
    // stays as text. A zero byte ends the text, and a byte that is not UTF-8 becomes U+FFFD.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a+b", "a b"}, {"%4G", "\x04"}, {"x%", "x%"}, {"x%4", "x%4"}, {"a%00b", "a"}, {"%ff", "\xEF\xBF\xBD"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Text("DecodeURLEncode", {HValue(c.in)}), c.out) << c.in;
}

TEST_F(StringCommandTest, DownloadNamesLabelsAndNames)
{
    // Slash, question mark, quote and control character become "_", while "%" and "#" are escaped
    // and so survive in the name.
    EXPECT_EQ(Text("CensorURLFileName", {HValue("a/b?c%d#e\"f\x01.txt")}), "a_b_c%25d%23e_f_.txt");
    // With the second argument the space becomes "+" and each dot but the last is escaped, which
    // leaves the final extension readable.
    EXPECT_EQ(Text("CensorURLFileName", {HValue("my file.tar.gz"), Int(1)}), "my+file%2Etar.gz");

    EXPECT_EQ(Text("Capital", {Int(30)}), "と");
    EXPECT_EQ(Text("Capital", {Int(1)}), "あ");
    EXPECT_EQ(Text("Capital", {Int(58)}), "ん");
    // 49 and 60 are gaps inside the range and answer empty, unlike numbers outside 1 to 62, which
    // give the label for everything.
    EXPECT_TRUE(IsEmpty(Call("Capital", {Int(49)})));
    EXPECT_TRUE(IsEmpty(Call("Capital", {Int(60)})));
    EXPECT_EQ(Text("Capital", {Int(61)}), "ABC");
    EXPECT_EQ(Text("Capital", {Int(62)}), "記号");
    for (int index : {0, -1, 63})
        EXPECT_EQ(Text("Capital", {Int(index)}), "すべて") << index;

    // Leading spaces are skipped, and a run of full-width and ordinary spaces counts as one break.
    // The second part keeps its own inner space.
    EXPECT_EQ(Text("DevideBySpace", {HValue("　山田　 太郎 次")}), "山田");
    EXPECT_EQ(Text("DevideBySpace", {HValue("　山田　 太郎 次"), Int(1)}), "太郎 次");
    EXPECT_EQ(Text("DevideBySpace", {HValue("山田"), Int(1)}), "");
    EXPECT_TRUE(IsEmpty(Call("DevideBySpace", {HValue("")})));

    // Full-width letters become plain capitals, the space is dropped, and the katakana turns into
    // its half-width form, U+FF76.
    EXPECT_EQ(Text("Normalize", {HValue("ａｂ カ")}), "AB\xEF\xBD\xB6");
    EXPECT_TRUE(IsEmpty(Call("FormatHighlight", {HValue("x")})));
}

TEST_F(StringCommandTest, FormatISO8601WritesUtc)
{
    // The tests run nine hours east of UTC.
    EXPECT_EQ(Text("FormatISO8601", {cmdtest::Typed("dt.2024.1.5.10.20.30")}), "2024-01-05T01:20:30Z");
    // A date without a time means local midnight, which is 15:00 UTC on the day before.
    EXPECT_EQ(Text("FormatISO8601", {cmdtest::Typed("da.2024.1.5")}), "2024-01-04T15:00:00Z");
    EXPECT_EQ(Text("FormatISO8601", {HValue("dt.2024.1.5.10.20.30")}), "2024-01-05T01:20:30Z");
    EXPECT_TRUE(IsEmpty(Call("FormatISO8601", {HValue()})));
    // 30 February is not rolled over into March; it answers empty.
    EXPECT_TRUE(IsEmpty(Call("FormatISO8601", {cmdtest::Typed("dt.2024.2.30.0.0.0")})));
    EXPECT_TRUE(IsEmpty(Call("FormatISO8601")));
}

class ToJsonTest : public lrtest::ScratchDirTest {
protected:
    ToJsonTest() : lrtest::ScratchDirTest("lr-tojson") {}
    void SetUp() override
    {
        lrtest::ScratchDirTest::SetUp();
        ASSERT_TRUE(db_.Create(scratch_.File("t.odb").c_str(), HDatabase::kModeReadWrite));
        record_ = db_.CreateObject("Object");
        // Making the record a root lets it be found by name once the database has been reopened.
        ASSERT_EQ(db_.SetRootObject("rec", record_), 1);
    }
    void TearDown() override { db_.Close(); }

    HPersist* Child(HObject* owner, const char* name, const char* className)
    {
        HPersist* child = db_.CreateObject(className);
        owner->SetObject(name, child);
        return child;
    }
    // The new element belongs to no owner yet; the caller adds it to a list or map.
    HPersist* Element(const char* n)
    {
        HPersist* element = db_.CreateObject("Object");
        element->SetPropertyCString("N", n);
        return element;
    }
    // A null object stands for a call without arguments. The shared empty value is reported as
    // "<empty>", which no JSON text can equal.
    std::string Json(HObject* object)
    {
        HArgs args;
        if (object != nullptr) {
            HValue value;
            value.SetObject(object);
            args.Add(value);
        }
        const HValue& result = command_.CallMethod("ToJson", args);
        return &result == &GetCommandEmptyValue() ? "<empty>" : TextOf(result);
    }

    HOdbDatabase db_;
    HPersist* record_ = nullptr;
    HStringCommand command_;
};

TEST_F(ToJsonTest, PropertiesAreStringsInByteOrder)
{
    record_->SetPropertyCString("Name", "abc");
    record_->SetPropertyInt("Count", 3);
    // "Count" was set last but comes first, as properties are ordered by name. The integer is
    // written as a string.
    EXPECT_EQ(Json(record_), "{\"Count\":\"3\",\"Name\":\"abc\"}");
    EXPECT_EQ(cmdtest::RunPython("import sys, json\n"
                                 "d = json.loads(open(sys.argv[1], encoding='utf-8').read())\n"
                                 "print(d['Count'] + '|' + d['Name'])\n",
                                 Json(record_)),
              "3|abc");
}

TEST_F(ToJsonTest, ListsMapsAndSecrets)
{
    record_->SetPropertyCString("Title", "a/b \"q\"\n");
    // These three properties, and "SMTPPassword" further down, must not appear in the JSON; the
    // nested record is therefore written as "{}".
    record_->SetPropertyCString("_md5", "0123");
    record_->SetPropertyCString("password", "plain");
    record_->SetPropertyCString("_Salt", "s");
    record_->SetPropertyDate("Day", HDate(2024, 1, 5));
    HPersist* list = Child(record_, "Items", "List");
    ToCollection(list)->Add(Element("x"));
    ToCollection(list)->Add(Element("y"));
    Child(record_, "None", "List");
    HPersist* numbers = Child(record_, "ById", "DWordMap");
    ToMap(numbers)->Insert(Int(7), Element("seven"));
    // Keys of this map are unsigned, so -1 is written as 4294967295.
    ToMap(numbers)->Insert(Int(-1), Element("max"));
    HPersist* texts = Child(record_, "ByName", "StringMap");
    ToMap(texts)->Insert(HValue("k"), Element("kay"));
    // A map keyed by time stamps is written as "{}" even though it holds an entry.
    HPersist* stamps = Child(record_, "ByTime", "TimeStampMap");
    HValue stamp;
    stamp.SetTimeStamp(100);
    ToMap(stamps)->Insert(stamp, Element("t"));
    HPersist* sub = Child(record_, "Sub", "Object");
    sub->SetPropertyCString("SMTPPassword", "secret");
    // A link back to the record ends the walk there.
    ASSERT_EQ(static_cast<HTarget*>(sub)->LinkObject("Owner", record_), 1);
    // Proves that the link works, so that its absence from the JSON comes from the walk and not
    // from a failed link.
    ASSERT_EQ(sub->GetObject("Owner"), record_);

    EXPECT_EQ(Json(record_), "{\"ById\":{\"4294967295\":{\"N\":\"max\"},\"7\":{\"N\":\"seven\"}},"
                             "\"ByName\":{\"k\":{\"N\":\"kay\"}},\"ByTime\":{},\"Day\":\"da.2024.1.5\","
                             "\"Items\":[{\"N\":\"x\"},{\"N\":\"y\"}],\"None\":[],\"Sub\":{},"
                             "\"Title\":\"a\\/b \\\"q\\\"\\n\"}");
    EXPECT_EQ(Json(list), "[{\"N\":\"x\"},{\"N\":\"y\"}]");
    EXPECT_EQ(Json(numbers), "{\"4294967295\":{\"N\":\"max\"},\"7\":{\"N\":\"seven\"}}");
}

TEST_F(ToJsonTest, LargeMapsAreWalkedWholeAndLeaveTheCache)
{
    HPersist* numbers = Child(record_, "ById", "DWordMap");
    for (int i = 0; i < 450; ++i)
        ToMap(numbers)->Insert(Int(i), Element(std::to_string(i).c_str()));
    // Committing and reopening makes the walk load the entries from the file. Pointers from before
    // the close must not be used again, so the map is fetched anew through the root.
    ASSERT_TRUE(db_.Commit(1));
    db_.Close();
    ASSERT_TRUE(db_.Open(scratch_.File("t.odb").c_str(), HDatabase::kModeReadOnly));
    HObject* map = db_.GetRootObject("rec")->GetObject("ById");
    const std::string json = Json(map);
    // Python merges repeated keys, so a count of 450 shows that no entry is missing.
    EXPECT_EQ(cmdtest::RunPython("import sys, json\n"
                                 "d = json.loads(open(sys.argv[1]).read())\n"
                                 "print(len(d), d['0']['N'], d['449']['N'])\n",
                                 json),
              "450 0 449");
}

TEST_F(ToJsonTest, WhatIsNoObjectGivesEmpty)
{
    EXPECT_EQ(Json(nullptr), "<empty>");
    HArgs text{HValue("abc")};
    EXPECT_EQ(&command_.CallMethod("ToJson", text), &GetCommandEmptyValue());
    // An object that is not stored in a database answers empty, just like a text or no argument.
    HTmpObject transient;
    EXPECT_EQ(Json(&transient), "<empty>");
}

}  // namespace
