// The "System" script object: properties, settable properties, child
// objects and methods.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/HException.h"
#include "core/HServer.h"
#include "markup/OutputSink.h"
#include "objdb/HArgs.h"
#include "objdb/HTmpObject.h"
#include "script/HScript.h"
#include "script/HScriptHost.h"
#include "script/ScriptNames.h"
#include "system/HPerfObject.h"
#include "system/HSystem.h"
#include "tests/system/SystemTestSupport.h"
#include "program/Wiring.h"

namespace {

// Plays both the server and the hooks through which the system object writes headers. Most hook
// calls are noted as text in calls, so a test can compare what was called, with which arguments
// and in which order.
class RecordingServer : public HServer, public HSystemServerHooks {
public:
    const HRequest& GetRequest() const override
    {
        // Filled in again on every call, so a test can switch cloud after the fixture is set up.
        // The method is const, hence the mutable member and the cast for the response pointer.
        m_facts.cloud = cloud;
        m_facts.response = const_cast<RecordingServer*>(this);
        return m_facts;
    }
    void SetRedirectLocation(const char* url) override { calls.push_back(std::string("redirect:") + url); }
    void WriteContentTypeHeaders(const char* type) override
    {
        // A null type means the script gave none. It gets a text of its own, since a null pointer
        // cannot be appended to a string.
        calls.push_back(std::string("type:") + (type != nullptr ? type : "<default>"));
    }
    void WriteCacheControlHeaders(int32_t maxAge) override { calls.push_back("cache:" + std::to_string(maxAge)); }
    void SuppressCacheHeaders() override { calls.push_back("nocache"); }
    HObject* GetCookieObject() override { return &cookies; }
    void SetPasswordDigest(HObject* user, const char* password, const char* retype) override
    {
        calls.push_back(std::string("password:") + password + "/" + retype);
    }

    bool cloud = false;
    std::vector<std::string> calls;
    HTmpObject cookies;

private:
    mutable HRequest m_facts;
};

// Replaces the database lookups with a log and one fixed object, so the tests see how script
// arguments arrive without opening a database.
class ScriptSystem : public HSystem {
public:
    HObject* GetObjectById(uint32_t oid, const char* databaseName, int32_t id) override
    {
        lookups.push_back(std::to_string(oid) + "|" + databaseName + "|" + std::to_string(id));
        // Object id 5 is the one that exists; any other shows the not-found path.
        return oid == 5 ? &found : nullptr;
    }
    HObject* CreateObject(const char* className, const char* databaseName) override
    {
        lookups.push_back(std::string("create:") + className + "|" + databaseName);
        return &found;
    }
    // Sets the inherited name directly, as if a database had been used last.
    void SetLastDatabaseName(const char* name) { m_lastDatabaseName = name; }

    std::vector<std::string> lookups;
    HTmpObject found;
};

class HSystemScriptTest : public ::testing::Test {
protected:
    void SetUp() override { system_.SetServerObject(&server_); }
    void TearDown() override
    {
        // These flags, the footer mark and the request arguments are shared beyond the fixture, so
        // a test that sets them would otherwise change the output mode or the parameters of the
        // next one.
        SetCsvOutput(false);
        SetFileOutput(false);
        SetJsonOutput(false);
        GetScript().FooterWritten() = 0;
        GetScriptHost().GetRequestArguments().RemoveAll();
    }

    const HValue& Call(const char* name, HArgs arguments = {}) { return system_.CallMethod(name, arguments); }
    std::string Text(const HValue& value) { return ValueToText(value).GetText(); }

    RecordingServer server_;
    ScriptSystem system_;
    // The comma expression runs the wiring while the fixture is being built. Members are
    // initialised in the order they are declared, so this one must stay below system_.
    bool system_wired_ = (WireSystemObject(system_), true);
};

TEST_F(HSystemScriptTest, TimeSpanAndTimeColor)
{
    // The list covers the edges: 0, a negative number and a missing argument all give 2, 61 gives
    // 0, and an ordinary 7 gives 8.
    struct Case {
        HArgs args;
        int expected;
    } spans[] = {{{HValue("7")}, 8}, {{HValue("0")}, 2}, {{HValue("-3")}, 2}, {{}, 2}, {{HValue("61")}, 0}};
    for (Case& c : spans)
        EXPECT_EQ(system_.CallMethod("timespan", c.args).GetInt(), c.expected);

    // The hours stand on both sides of each border: the colour changes at 6, at 12 and at 18, and
    // the evening has the same colour as the early morning.
    const std::pair<const char*, const char*> colors[] = {{"5", "#ccccff"},  {"6", "#ffffcc"},  {"11", "#ffffcc"},
                                                          {"12", "#ffcc99"}, {"17", "#ffcc99"}, {"18", "#ccccff"}};
    for (const auto& [hour, color] : colors) {
        HValue h;
        h.SetFromText(hour, static_cast<int>(std::string(hour).size()));
        EXPECT_EQ(Text(Call("TimeColor", {h})), color) << hour;
    }
    EXPECT_TRUE(Call("TimeColor").IsEmpty());
}

TEST_F(HSystemScriptTest, SetParameterConvertsByType)
{
    HProperties& args = GetScriptHost().GetRequestArguments();
    Call("SetParameter", {HValue("n"), HValue("42"), HValue("LONG")});
    // Stops the test here if the parameter is absent, since the lines below use the pointer.
    ASSERT_NE(args.Find("n", nullptr), nullptr);
    EXPECT_EQ(args.Find("n", nullptr)->value.GetType(), HValue::kInt);
    EXPECT_EQ(args.Find("n", nullptr)->value.GetInt(), 42);

    Call("SetParameter", {HValue("when"), HValue("dt.2016.3.15.10.30.0"), HValue("datetime")});
    const HValue& when = args.Find("when", nullptr)->value;
    ASSERT_EQ(when.GetType(), HValue::kDateTime);
    EXPECT_EQ(when.GetDateTime().date.day, 15);
    EXPECT_EQ(when.GetDateTime().time.hour, 10);

    Call("SetParameter", {HValue("day"), HValue("da.2016.3.15"), HValue("timestamp")});
    // Text with only a date becomes a time stamp at midnight of that day.
    HDateTime midnight{HDate(2016, 3, 15), HTime(0, 0, 0)};
    EXPECT_EQ(args.Find("day", nullptr)->value.GetType(), HValue::kTimeStamp);
    EXPECT_EQ(args.Find("day", nullptr)->value.GetTimeStampRef(), midnight.GetTimeStamp());

    // A type name that is not known leaves the text as it is, and "string" keeps "7" as text
    // instead of making it a number.
    Call("SetParameter", {HValue("raw"), HValue("abc"), HValue("whatever")});
    EXPECT_EQ(Text(args.Find("raw", nullptr)->value), "abc");
    Call("SetParameter", {HValue("s"), HValue("7"), HValue("string")});
    EXPECT_EQ(args.Find("s", nullptr)->value.GetType(), HValue::kString);

    // One argument changes nothing; GetParameter reads back.
    Call("SetParameter", {HValue("lonely")});
    EXPECT_EQ(args.Find("lonely", nullptr), nullptr);
    EXPECT_EQ(Call("GetParameter", {HValue("n")}).GetInt(), 42);
    EXPECT_TRUE(Call("GetParameter").IsEmpty());
}

TEST_F(HSystemScriptTest, OutputFlagsAndSettableProperties)
{
    HValue five;
    five.SetInt(5);
    system_.SetProperty("csv", five);
    EXPECT_TRUE(IsCsvOutput());
    EXPECT_EQ(GetSystemOutputMode(), kScriptOutputCsv);
    system_.SetProperty("JSON", five);
    EXPECT_EQ(GetSystemOutputMode(), kScriptOutputCsv);  // CSV is checked first
    // The text "0" switches a flag off. JSON was set earlier and is still on, so it shows once CSV
    // no longer hides it.
    system_.SetProperty("CSV", HValue("0"));
    EXPECT_FALSE(IsCsvOutput());
    EXPECT_EQ(GetSystemOutputMode(), kScriptOutputJson);
    // JSON is still on at this point, so this also shows that the file flag is checked before it.
    system_.SetProperty("File", five);
    EXPECT_EQ(GetSystemOutputMode(), kScriptOutputFile);

    system_.SetProperty("Error", HValue("12"));
    system_.SetProperty("Holiday", HValue("0"));
    // An unknown name must pass without an exception and without disturbing the values read below.
    system_.SetProperty("Nonsense", five);
    EXPECT_EQ(system_.GetProperty("error").GetInt(), 12);
    EXPECT_EQ(system_.GetHolidaySetting(), 0);
    // Empty until it is set; afterwards it reads as a flag, so 5 comes back as 1.
    EXPECT_TRUE(system_.GetProperty("LoginMode").IsEmpty());
    system_.SetProperty("LoginMode", five);
    EXPECT_EQ(system_.GetProperty("LoginMode").GetInt(), 1);
}

TEST_F(HSystemScriptTest, Properties)
{
    EXPECT_EQ(system_.GetProperty("TimeStamp").GetType(), HValue::kTimeStamp);
    // The time of the request, not the clock at the moment of reading, so a page sees one time
    // throughout.
    EXPECT_EQ(system_.GetProperty("TimeStamp").GetTimeStampRef(), system_.GetRequestTime());
    EXPECT_EQ(system_.GetProperty("DateTime").GetType(), HValue::kDateTime);
    EXPECT_EQ(system_.GetProperty("ErrorLine").GetInt(), -1);
    EXPECT_EQ(system_.GetProperty("Release").GetInt(), 1);
    EXPECT_TRUE(system_.GetProperty("Unknown").IsEmpty());
    EXPECT_EQ(Text(system_.GetProperty("Version")), "");
    system_.SetVersionTexts("5.4", "1", "20161031191308");
    // The first text is the version and the third the build time stamp. Before they are set, the
    // version is empty text.
    EXPECT_EQ(Text(system_.GetProperty("version")), "5.4");
    EXPECT_EQ(Text(system_.GetProperty("BuildTimestamp")), "20161031191308");
    system_.SetErrorCode("E42");
    EXPECT_EQ(Text(system_.GetProperty("ErrorCode")), "E42");
    server_.SetProgramName("lr.exe");
    EXPECT_EQ(Text(system_.GetProperty("Server")), "lr.exe");
    // The kernel's name on this host.
    EXPECT_EQ(Text(system_.GetProperty("ServerOS")).rfind("Linux", 0), 0u);
}

TEST_F(HSystemScriptTest, OdbNameShowsTheLastDatabaseFile)
{
    EXPECT_TRUE(system_.GetProperty("ODBName").IsEmpty());
    // A name without an extension is shown with ".odbx", while one that already ends in ".odb"
    // stays as it is.
    system_.SetLastDatabaseName("lr");
    EXPECT_EQ(Text(system_.GetProperty("ODBName")), "lr.odbx");
    system_.SetLastDatabaseName("old.odb");
    EXPECT_EQ(Text(system_.GetProperty("ODBName")), "old.odb");
    // In cloud mode the folders are dropped: "/srv/u1/lr" is shown as "lr.odbx", so a page does
    // not reveal the path on the server.
    server_.cloud = true;
    system_.SetLastDatabaseName("/srv/u1/lr");
    EXPECT_EQ(Text(system_.GetProperty("ODBName")), "lr.odbx");
}

TEST_F(HSystemScriptTest, ChildObjects)
{
    EXPECT_EQ(system_.GetObject("env"), &system_.GetEnv());
    EXPECT_EQ(system_.GetObject("Perf"), &GetPerfObject());
    // The cookie object comes from the server hooks; without them the result is null, as the last
    // test checks.
    EXPECT_EQ(system_.GetObject("Cookie"), &server_.cookies);
    EXPECT_NE(system_.GetObject("week"), nullptr);
    EXPECT_EQ(system_.GetObject("Session"), nullptr);
    EXPECT_EQ(system_.GetObject("Other"), nullptr);
}

TEST_F(HSystemScriptTest, ObjectMethods)
{
    // The id arrives as text and is converted. The database name and the second id may be left out
    // and then reach the lookup as empty text and 0, which gives the entry "5||0".
    EXPECT_EQ(Call("GetObject", {HValue("5")}).GetObject(), &system_.found);
    EXPECT_TRUE(Call("GetObject", {HValue("6"), HValue("mail"), HValue("3")}).IsEmpty());
    EXPECT_EQ(system_.lookups, (std::vector<std::string>{"5||0", "6|mail|3"}));
    // Unlike GetObject, this needs the database name as well; with the class alone the result is
    // empty.
    EXPECT_TRUE(Call("CreateObject", {HValue("HUser")}).IsEmpty());
    EXPECT_EQ(Call("CreateObject", {HValue("HUser"), HValue("users")}).GetObject(), &system_.found);
    EXPECT_EQ(system_.lookups.back(), "create:HUser|users");
}

TEST_F(HSystemScriptTest, ServerMethods)
{
    // Without an address the hook is not called, so the list below starts with the second call.
    EXPECT_TRUE(Call("Redirect").IsEmpty());
    Call("Redirect", {HValue("https://example.com/")});
    Call("ContentType");
    Call("ContentType", {HValue("text/csv")});
    // Without an argument the age is 315360000; a given one is passed on as a number.
    Call("CacheControl");
    Call("CacheControl", {HValue("60")});
    Call("NoSendCacheControl");
    EXPECT_EQ(server_.calls, (std::vector<std::string>{"redirect:https://example.com/", "type:<default>",
                                                        "type:text/csv", "cache:315360000", "cache:60",
                                                        "nocache"}));

    // Works by marking the footer as already written in the shared script object, which TearDown
    // sets back.
    EXPECT_EQ(Call("HideCopyright").GetInt(), 1);
    EXPECT_EQ(GetScript().FooterWritten(), 1);
    EXPECT_TRUE(Call("NoSuchMethod").IsEmpty());
    EXPECT_TRUE(Call("SetOutputBuffering").IsEmpty());
    EXPECT_EQ(Call("SetOutputBuffering", {HValue("1")}).GetInt(), 1);
    EXPECT_TRUE(IsOutputBuffering());
    // Buffering is shared too and TearDown does not reset it, so it is switched off here.
    SetOutputBuffering(0, 0);
    EXPECT_TRUE(Call("ExistFile").IsEmpty());
}

TEST_F(HSystemScriptTest, SetPasswordChecksItsArguments)
{
    HTmpObject user;
    HValue userValue;
    userValue.SetObject(&user);
    HValue number;
    number.SetInt(5);
    // A missing retyped password and a first argument that is no object are both ignored quietly:
    // no exception, and the hook is not called.
    Call("SetPassword", {userValue, HValue("pw")});
    Call("SetPassword", {HValue("nobody"), HValue("pw"), HValue("pw")});
    EXPECT_TRUE(server_.calls.empty());
    // A password that is not text is refused with an exception, before the hook is reached.
    EXPECT_EQ(systest::ThrownCode([&] { Call("SetPassword", {userValue, number, HValue("pw")}); }), RequestError::BadPassword);
    // Two different passwords still go through: the method does not compare them but hands both to
    // the hook. The single entry also proves that the refused call above left no trace.
    Call("SetPassword", {userValue, HValue("pw"), HValue("pw2")});
    EXPECT_EQ(server_.calls, (std::vector<std::string>{"password:pw/pw2"}));
}

TEST(HSystemScriptPlain, WithoutServerHooksNothingIsWritten)
{
    systest::TestServer server;
    systest::TestSystem system;
    WireSystemObject(system);
    system.SetServerObject(&server);
    HArgs args{HValue("https://example.com/")};
    // Having a server object is not enough: the address is valid, but with no hooks to pass it to,
    // the call returns an empty value instead of failing.
    EXPECT_TRUE(system.CallMethod("Redirect", args).IsEmpty());
    EXPECT_EQ(system.GetObject("Cookie"), nullptr);
}

}  // namespace
