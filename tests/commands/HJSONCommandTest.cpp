// The "JSON" command: request bodies into request arguments, JSON string
// escapes checked against Python, cutting and splitting, value types, the
// date and time builders and readers, UTC conversions and the log-in by
// account.

#include "app/HLRSystem.h"
#include "commands/HJSONCommand.h"

#include <gtest/gtest.h>
#include <picojson.h>

#include <optional>
#include <cstdlib>
#include <ctime>
#include <string>

#include "commands/HLRCommand.h"
#include "core/ErrorCodes.h"
#include "markup/OutputSink.h"
#include "objdb/HTmpObject.h"
#include "core/HDigest.h"
#include "objdb/HCollection.h"
#include "objdb/HSQLiteDatabase.h"
#include "server/HCGIArgs.h"
#include "server/HGeneralServer.h"
#include "tests/commands/CommandTestSupport.h"
#include "tests/server/LoginTestSupport.h"
#include "program/Wiring.h"

namespace {

using cmdtest::Int;
using cmdtest::TextOf;
using cmdtest::Typed;

// Runs the command on bare server and system objects, without users or a database. Request bodies
// are placed straight into the server's request state, and written text is collected in the output
// buffer.
class JSONCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Nine hours east of UTC, without daylight saving.
        setenv("TZ", "Asia/Tokyo", 1);
        // Makes the C library take up the new zone, so the local times expected below do not
        // depend on the machine's own setting.
        tzset();
        GetCGIArgs().RemoveAll();
        // With buffering on, text written by the command stays in memory, where Output can read
        // it.
        SetOutputBuffering(1, 4096);
        ClearOutputBuffer();
    }
    void TearDown() override
    {
        GetCGIArgs().RemoveAll();
        ClearOutputBuffer();
        SetOutputBuffering(0, 0);
    }
    // Reads and empties the buffer, so each call gives only what was written since the one before.
    std::string Output()
    {
        HString text;
        GetOutputBufferText(text);
        ClearOutputBuffer();
        return text.GetText();
    }
    const HValue& Call(const char* method, HArgs args = {}) { return object_.CallMethod(method, args); }
    std::string Text(const char* method, HArgs args = {}) { return TextOf(Call(method, std::move(args))); }
    // Compares addresses, not contents: having no answer is expressed by one shared value. Pass
    // the reference from Call directly, since a copy would not match. An empty string is a
    // different answer, as Substr shows.
    bool IsEmpty(const HValue& value) { return &value == &GetCommandEmptyValue(); }
    // Places the document where ExtractRequest looks for it. picojson::parse returns its error
    // message, so an empty string means success.
    void Body(const char* json)
    {
        HRequestState& state = server_.GetRequestState();
        state.jsonBody = 1;
        ASSERT_EQ(picojson::parse(state.json, json), "");
    }
    // Counts the arguments of one name, ignoring case, because an array turns into several
    // arguments with the same name. GetNext moves the position on, which is why the loop has no
    // step of its own.
    int Count(const char* name)
    {
        int count = 0;
        HCGIArgs& args = GetCGIArgs();
        for (HPosition pos = args.GetHeadPosition(); pos != nullptr;)
            count += args.GetNext(pos)->GetName().CompareNoCase(name) == 0 ? 1 : 0;
        return count;
    }

    // Members are constructed in the order written here: the wiring needs server_, the command
    // needs served_, and object_ refers to the finished command.
    HGeneralServer server_;
    WiredServer server_wired_{server_};
    HGeneralSystem served_;
    HJSONCommand command_{served_};
    HObject& object_ = command_;
};

TEST_F(JSONCommandTest, ExtractRequestCopiesScalarsAndArrays)
{
    EXPECT_TRUE(IsEmpty(Call("ExtractRequest")));
    // An argument with the name of a JSON member is already there. The body replaces it, so "s"
    // still occurs once afterwards.
    GetCGIArgs().AddNamed("s")->value.SetText("old");
    Body("{\"s\":\"text\",\"f\":2.5,\"n\":3,\"b\":true,\"z\":null,\"o\":{\"a\":1},\"arr\":[\"x\",7,{},false]}");
    const HValue& count = Call("ExtractRequest");
    EXPECT_EQ(count.GetType(), HValue::kInt);
    // Counts the members taken over, not the arguments made: s, f, n, b and arr are five, with
    // null and the object skipped. The array gives three arguments, as its empty object is skipped
    // too, so seven arguments come from five members.
    EXPECT_EQ(count.GetInt(), 5);
    HCGIArgs& args = GetCGIArgs();
    EXPECT_EQ(TextOf(args.GetValue("s")), "text");
    EXPECT_EQ(Count("s"), 1);
    EXPECT_EQ(args.GetValue("f").GetType(), HValue::kDouble);
    EXPECT_DOUBLE_EQ(args.GetValue("f").GetDouble(), 2.5);
    EXPECT_EQ(args.GetValue("n").GetType(), HValue::kInt);
    EXPECT_EQ(args.GetValue("n").GetInt(), 3);
    EXPECT_EQ(args.GetValue("b").GetInt(), 1);
    EXPECT_EQ(Count("z") + Count("o"), 0);
    EXPECT_EQ(Count("arr"), 3);

    GetCGIArgs().RemoveAll();
    Body("{\"big\":5000000000,\"neg\":-2147483648}");
    EXPECT_EQ(Call("ExtractRequest").GetInt(), 2);
    // Whole numbers become ints only if they fit into 32 bits. 5000000000 does not and stays a
    // double, while -2147483648 is the smallest int and just fits.
    EXPECT_EQ(GetCGIArgs().GetValue("big").GetType(), HValue::kDouble);
    EXPECT_EQ(GetCGIArgs().GetValue("neg").GetInt(), -2147483647 - 1);

    Body("[1,2]");
    // A body that is an array has no named members and gives the int 0; the empty answer at the
    // start of the test means that there was no JSON body at all.
    EXPECT_EQ(Call("ExtractRequest").GetInt(), 0);
}

TEST_F(JSONCommandTest, EscapeAndPairsReadBackInPython)
{
    EXPECT_EQ(Text("Escape", {HValue("a/b\n")}), "\"a\\/b\\n\"");
    // A second argument of 1 leaves out the surrounding quotes, for a caller that writes them
    // itself.
    EXPECT_EQ(Text("Escape", {HValue("a/b\n"), Int(1)}), "a\\/b\\n");
    EXPECT_EQ(Text("Escape", {HValue("")}), "\"\"");
    EXPECT_TRUE(IsEmpty(Call("Escape")));
    // Covers control characters, quotes, a backslash and text beyond ASCII. The space after \x7f
    // also ends the hex escape, which would otherwise read on through any hex digits that follow.
    const std::string text = "a/b\n\t\"q\" \\ \x01\x7f 日本";
    const std::string quoted = Text("Escape", {HValue(text.c_str())});
    EXPECT_NE(quoted.find("\\u0001"), std::string::npos);
    EXPECT_NE(quoted.find("\\u007f"), std::string::npos);
    // Python's json module serves as an independent reader: the text must come back byte for byte,
    // whatever escapes were chosen.
    EXPECT_EQ(cmdtest::RunPython("import sys, json\n"
                                 "s = json.loads(open(sys.argv[1], encoding='utf-8').read())\n"
                                 "sys.stdout.buffer.write(s.encode('utf-8'))\n",
                                 quoted),
              text);

    EXPECT_TRUE(IsEmpty(Call("AttrString", {HValue("name"), HValue("v/1")})));
    // The value 2 is written as the string "2". The third argument marks the last pair and leaves
    // out the comma, while a name without a value, as in the next call, writes nothing.
    Call("AttrString", {HValue("last"), Int(2), Int(1)});
    Call("AttrString", {HValue("alone")});
    const std::string pairs = Output();
    EXPECT_EQ(pairs, "\"name\":\"v\\/1\",\"last\":\"2\"");
    EXPECT_EQ(cmdtest::RunPython("import sys, json\n"
                                 "d = json.loads('{' + open(sys.argv[1]).read() + '}')\n"
                                 "print(d['name'], d['last'])\n",
                                 pairs),
              "v/1 2");
}

TEST_F(JSONCommandTest, SubstrSplitAndTypes)
{
    // Positions start at 1 and count characters, not bytes; each of these characters takes three
    // bytes in UTF-8.
    EXPECT_EQ(Text("Substr", {HValue("あいう"), Int(1), Int(1)}), "あ");
    EXPECT_EQ(Text("Substr", {HValue("あいう"), Int(4)}), "いう");
    // A start before the text is moved to its beginning and the length still counts in full, so -2
    // with length 2 gives "ab".
    EXPECT_EQ(Text("Substr", {HValue("abc"), Int(-2), Int(2)}), "ab");
    EXPECT_EQ(Text("Substr", {HValue("abc"), Int(5)}), "");
    EXPECT_EQ(Text("Substr", {HValue("abc"), Int(1), Int(0)}), "");
    // A value that is not a string comes back with its type unchanged.
    EXPECT_EQ(Call("Substr", {Int(42)}).GetType(), HValue::kInt);
    EXPECT_TRUE(IsEmpty(Call("Substr")));

    EXPECT_EQ(Call("Split", {HValue("Item"), HValue("a,,b"), HValue(","), Int(1)}).GetInt(), 3);
    EXPECT_EQ(TextOf(GetCGIArgs().GetValue("Item1")), "a");
    // The type is checked because a missing argument could also read as empty text. The empty part
    // between the two commas must exist as a string of its own.
    EXPECT_EQ(GetCGIArgs().GetValue("Item2").GetType(), HValue::kString);
    EXPECT_EQ(TextOf(GetCGIArgs().GetValue("Item2")), "");
    EXPECT_EQ(TextOf(GetCGIArgs().GetValue("Item3")), "b");
    // Empty text still counts as one part, whereas a number in place of the text gives the empty
    // answer.
    EXPECT_EQ(Call("Split", {HValue("P"), HValue(""), HValue(",")}).GetInt(), 1);
    EXPECT_TRUE(IsEmpty(Call("Split", {HValue("P"), Int(12), HValue(",")})));

    HTmpObject object;
    HValue reference;
    reference.SetObject(&object);
    HValue stamp;
    stamp.SetTimeStamp(5);
    HValue number;
    number.SetDouble(1.5);
    struct Case {
        HValue value;
        const char* name;
    } cases[] = {
        {HValue(), "Undef"},          {Int(1), "Long"},          {number, "Double"},
        {HValue("x"), "String"},      {stamp, "TimeStamp"},      {Typed("da.2024.1.5"), "Date"},
        {Typed("tm.1.2.3"), "Time"},  {Typed("dt.2024.1.5.1.2.3"), "DateTime"}, {reference, "Object"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Text("GetValueType", {c.value}), c.name);
    EXPECT_TRUE(IsEmpty(Call("GetValueType")));
}

TEST_F(JSONCommandTest, DatesAndTimesAreBuiltAndValidated)
{
    // 24:00:00 is accepted as the end of a day, and one second more is not. Minutes and seconds
    // left out count as 0.
    EXPECT_EQ(Text("CreateTime", {Int(24), Int(0), Int(0)}), "tm.24.0.0");
    EXPECT_EQ(Text("CreateTime", {Int(9)}), "tm.9.0.0");
    EXPECT_TRUE(IsEmpty(Call("CreateTime", {Int(24), Int(0), Int(1)})));
    EXPECT_TRUE(IsEmpty(Call("CreateTime", {Int(23), Int(60)})));
    // 2023 is no leap year and 2024 is, so 29 February is refused in the first and accepted in the
    // second.
    EXPECT_TRUE(IsEmpty(Call("CreateDate", {Int(2023), Int(2), Int(29)})));
    EXPECT_EQ(Text("CreateDate", {Int(2024), Int(2), Int(29)}), "da.2024.2.29");
    // Cut to the field width before the check: month 257 is January.
    EXPECT_EQ(Text("CreateDate", {Int(2024), Int(257), Int(5)}), "da.2024.1.5");
    // A date needs all three numbers; missing parts are filled in only for the time of day.
    EXPECT_TRUE(IsEmpty(Call("CreateDate", {Int(2024), Int(1)})));
    // Accepts either a date and a time or the separate numbers, of which those after the hour may
    // be left out.
    EXPECT_EQ(Text("CreateDateTime", {Typed("da.2024.1.5"), Typed("tm.10.20.30")}), "dt.2024.1.5.10.20.30");
    EXPECT_EQ(Text("CreateDateTime", {Int(2024), Int(1), Int(5), Int(10)}), "dt.2024.1.5.10.0.0");
    EXPECT_TRUE(IsEmpty(Call("CreateDateTime", {Int(2024), Int(13), Int(5)})));

    EXPECT_EQ(Text("ParseXSDDate", {HValue("2024-01-05")}), "da.2024.1.5");
    EXPECT_TRUE(IsEmpty(Call("ParseXSDDate", {HValue("2024-01")})));
    EXPECT_TRUE(IsEmpty(Call("ParseXSDDate", {Int(2024)})));
    EXPECT_EQ(Text("ParseXSDTime", {HValue("12:30")}), "tm.12.30.0");
    EXPECT_TRUE(IsEmpty(Call("ParseXSDTime", {HValue("12")})));
}

TEST_F(JSONCommandTest, DateTimeTextsAndUtcConversions)
{
    // ParseXSDDateTime checks the offset but does not apply it; ParseISO8601ToLocal does, and
    // takes text without one as UTC. At -05:00, 10:20:30 is 15:20:30 in UTC and 00:20:30 the next
    // day in Tokyo. At +0530 it is 04:50:30 in UTC and 13:50:30 in Tokyo. A time before 1970 in
    // UTC can still be read, but not converted.
    struct Case {
        const char* text;
        const char* xsd;    // ParseXSDDateTime
        const char* local;  // ParseISO8601ToLocal
    } cases[] = {
        {"2024-01-05T10:20:30Z", "dt.2024.1.5.10.20.30", "dt.2024.1.5.19.20.30"},
        {"2024-01-05T10:20:30", "dt.2024.1.5.10.20.30", "dt.2024.1.5.19.20.30"},
        {"2024-01-05T10:20", "dt.2024.1.5.10.20.0", "dt.2024.1.5.19.20.0"},
        {"2024-01-05T10:20:30+09:00", "dt.2024.1.5.10.20.30", "dt.2024.1.5.10.20.30"},
        {"2024-01-05T10:20:30-05:00", "dt.2024.1.5.10.20.30", "dt.2024.1.6.00.20.30"},
        {"2024-01-05T10:20:30+0530", "dt.2024.1.5.10.20.30", "dt.2024.1.5.13.50.30"},
        {"2024-01-05T10:20:30+9x", "", ""},
        {"2024-02-30T10:20:30Z", "", ""},
        {"2024-01-05", "", ""},
        {"1969-12-31T23:00:00Z", "dt.1969.12.31.23.0.0", ""},
    };
    for (const Case& c : cases) {
        const HValue& xsd = Call("ParseXSDDateTime", {HValue(c.text)});
        EXPECT_EQ(IsEmpty(xsd) ? "" : TextOf(xsd), c.xsd) << c.text;
        // Copied first: the text form of a typed value lives in a shared buffer.
        const std::string expected = *c.local == '\0' ? "" : TextOf(Typed(c.local));
        const HValue& local = Call("ParseISO8601ToLocal", {HValue(c.text)});
        EXPECT_EQ(IsEmpty(local) ? "" : TextOf(local), expected) << c.text;
    }

    EXPECT_EQ(Text("UTCToLocal", {Typed("dt.2024.1.5.10.20.30")}), "dt.2024.1.5.19.20.30");
    // 24:00 on the 5th is midnight at the start of the 6th, and nine hours later it is 9:00 on
    // that day.
    EXPECT_EQ(Text("UTCToLocal", {Typed("dt.2024.1.5.24.0.0")}), "dt.2024.1.6.9.0.0");
    EXPECT_TRUE(IsEmpty(Call("UTCToLocal", {Typed("da.2024.1.5")})));
    EXPECT_EQ(Text("LocalToUTC", {Typed("dt.2024.1.5.19.20.30")}), "dt.2024.1.5.10.20.30");
    HValue stamp;
    // A time stamp counts seconds from 1970 in UTC, so 86400 is exactly one day and no zone is
    // subtracted. The same number as a plain int is not accepted.
    stamp.SetTimeStamp(86400);
    EXPECT_EQ(Text("LocalToUTC", {stamp}), "dt.1970.1.2.0.0.0");
    EXPECT_TRUE(IsEmpty(Call("LocalToUTC", {Int(86400)})));
    // Before 1970 in UTC.
    EXPECT_TRUE(IsEmpty(Call("LocalToUTC", {Typed("dt.1970.1.1.5.0.0")})));
    // The process's time zone is left as it was.
    EXPECT_STREQ(std::getenv("TZ"), "Asia/Tokyo");
}

class JSONLoginTest : public logintest::LoginTest {
protected:
    // The command serves the system object of the request begun last.
    const HValue& Call(const char* method, HArgs args)
    {
        // Builds a new command for each call, since StartRequest may have begun another request in
        // between. This destroys the command that gave the previous result, so use a result before
        // calling again.
        command_.emplace(*system_);
        return command_->CallMethod(method, args);
    }

    std::optional<HJSONCommand> command_;
};

TEST_F(JSONLoginTest, LoginByAccountStartsASession)
{
    // The 1 in bob's entry marks him as suspended. His correct password then throws UserSuspended,
    // while a wrong password or an unknown account only gives the empty answer.
    MakeUsers({{"alice", "pw", 0, 0}, {"bob", "pw2", 1, 0}});
    HGeneralSystem& system = StartRequest();
    const std::string id = TextOf(Call("Login", {HValue("alice"), HValue("pw"), Int(1)}));
    ASSERT_FALSE(id.empty());
    EXPECT_TRUE(system.IsLoggedIn());
    EXPECT_EQ(system.GetCurrentUID(), Uid("alice"));
    // The returned id and the session cookie must agree, so that later requests can continue the
    // session that was begun here.
    EXPECT_EQ(SetCookieValue("LRSESSID"), id);
    HObject* data = system.GetSessionData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->GetProperty("_UID").GetDWord(), Uid("alice"));
    HString uid, digest;
    ASSERT_TRUE(system.ParseLoginToken(data->GetProperty("_Login").GetText(), uid, digest));
    // The session keeps the password digest only keyed by the installation.
    EXPECT_NE(std::string(digest.GetText()), logintest::Md5("pw"));
    EXPECT_TRUE(system.VerifySessionDigest(system.GetCurrentUser(), digest));

    // The request's log-in goes first; a wrong password leaves nobody in.
    EXPECT_EQ(&Call("Login", {HValue("alice"), HValue("bad")}), &GetCommandEmptyValue());
    EXPECT_FALSE(system.IsLoggedIn());
    EXPECT_EQ(&Call("Login", {HValue("nobody"), HValue("pw")}), &GetCommandEmptyValue());
    EXPECT_EQ(&Call("Login", {HValue(""), HValue("")}), &GetCommandEmptyValue());
    EXPECT_EQ(&Call("Login", {HValue("alice")}), &GetCommandEmptyValue());
    EXPECT_EQ(logintest::ThrownCode([&] { Call("Login", {HValue("bob"), HValue("pw2")}); }), RequestError::UserSuspended);

    // The failed attempts above left nobody logged in, so a new log-in is needed before Logout has
    // something to end.
    ASSERT_FALSE(TextOf(Call("Login", {HValue("alice"), HValue("pw")})).empty());
    const HValue& out = Call("Logout", {});
    EXPECT_EQ(out.GetInt(), 1);
    EXPECT_FALSE(system.IsLoggedIn());
}

// The JSON log-in is no way round the form's limits: its failures lock the
// account from the guessing address, while the owner still gets in from
// another one.
TEST_F(JSONLoginTest, FailuresLockTheGuessingAddressAsTheFormsDo)
{
    MakeUsers({{"alice", "pw", 0, 0}});
    setenv("REMOTE_ADDR", "192.0.2.9", 1);
    StartRequest();
    // After five failures the correct password gives the same empty answer as a wrong one, so the
    // caller cannot tell a locked account from a bad password.
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(&Call("Login", {HValue("alice"), HValue("wrong")}), &GetCommandEmptyValue());
    EXPECT_EQ(&Call("Login", {HValue("alice"), HValue("pw")}), &GetCommandEmptyValue()) << "alice is locked there";
    EndRequest();
    // Set before the new request begins, as with the first address. Account and password are
    // unchanged, so the address alone makes the difference.
    setenv("REMOTE_ADDR", "192.0.2.10", 1);
    HGeneralSystem& system = StartRequest();
    EXPECT_FALSE(TextOf(Call("Login", {HValue("alice"), HValue("pw")})).empty());
    EXPECT_TRUE(system.IsLoggedIn());
    // The environment belongs to the whole process, so the address is removed for the tests that
    // follow.
    unsetenv("REMOTE_ADDR");
}

// The cloud keeps accounts and passwords in NFC and salts the SHA-256
// digest with the user's "_Salt".
TEST_F(JSONLoginTest, CloudLoginNormalisesAndSalts)
{
    // The account is the single composed character U+304C. It is created without a password, since
    // the salted digest is written by hand below.
    MakeUsers({{"\u304c", nullptr, 0, 0}});
    {
        HSQLiteDatabase db;
        ASSERT_TRUE(db.Open((dir_ + "/lr/data/pardel.odbx").c_str(), 3));
        HObject* user = ToCollection(db.GetRootObject("Users"))->GetHead();
        ASSERT_NE(user, nullptr);
        HString digest;
        // The digest covers the password in its composed form, a colon and the salt, and has to
        // match the way the log-in computes it.
        GetSHA256Hex(digest, "p\u304c:s4lt", -1, true);
        user->SetPropertyCString("_sha256", digest.GetText());
        user->SetPropertyCString("_Salt", "s4lt");
        ASSERT_TRUE(db.Commit(1));
        // Committed and closed before the request starts, so the server opens a database that
        // already holds the digest and the salt.
        db.Close();
    }
    server_.SetCloud(true);
    HGeneralSystem& system = StartRequest();
    // Account and password are typed as U+304B followed by the combining mark U+3099. The bytes
    // differ from the stored ones, so the log-in succeeds only if both are normalised first.
    EXPECT_FALSE(TextOf(Call("Login", {HValue("\u304b\u3099"), HValue("p\u304b\u3099")})).empty());
    EXPECT_TRUE(system.IsLoggedIn());
    EXPECT_EQ(&Call("Login", {HValue("\u304c"), HValue("p")}), &GetCommandEmptyValue());
    server_.SetCloud(false);
}

TEST_F(JSONLoginTest, HeldByTheCommandObject)
{
    HLRSystem system;
    HLRCommand command(system);
    // The cast gives null both when nothing is found under "json" and when the object is of
    // another type, so one check covers both.
    EXPECT_NE(dynamic_cast<HJSONCommand*>(command.GetObject("json")), nullptr);
}

}  // namespace
