// Cookies: reading HTTP_COOKIE (quotes, duplicates, malformed segments,
// encoded names), the exact "Set-Cookie" lines of both writers, the secure
// decision and the "Cookie" script object.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "core/HHashMap.h"
#include "core/HItems.h"
#include "core/HValue.h"
#include "markup/OutputSink.h"
#include "server/HCookie.h"
#include "server/HGeneralServer.h"
#include "tests/server/ServerTestSupport.h"
#include "program/Wiring.h"

namespace {

using lrtest::ScopedEnv;

// Collects what the writers send to the response output; every test starts
// a fresh run of a server (no secure decision yet, no default path, plain
// HTTP).
class CookieTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Cleared so that values from the environment the tests are run in cannot change a path, a
        // cookie or the secure decision.
        for (const char* name : {"HTTP_COOKIE", "SCRIPT_NAME", "HTTPS", "HTTP_X_KORVEL_REMOTE_ID",
                                 "HTTP_X_KORVEL_REMOTE_SSL", "HTTP_REFERER", "HTTP_HOST", "SERVER_NAME",
                                 "SERVER_PORT"})
            env.Set(name, nullptr);
        server.GetCookies().ResetSecureFlag();
        // With buffering on, the lines of the writers stay in memory, where Output() can fetch
        // them.
        SetOutputBuffering(1, 4096);
        ClearOutputBuffer();
    }
    void TearDown() override
    {
        ClearOutputBuffer();
        SetOutputBuffering(0, 0);
        server.GetCookies().ResetSecureFlag();
    }
    // Returns what was written since the last call and empties the buffer, so each expectation
    // sees only its own lines. A write that is not fetched would show up in the next one.
    std::string Output()
    {
        HString text;
        GetOutputBufferText(text);
        ClearOutputBuffer();
        return text.GetText();
    }

    // Members are destroyed in reverse order, so env outlives the server, and the wiring, which
    // refers to the server, goes first. Keep this order.
    ScopedEnv env;
    HGeneralServer server;
    WiredServer serverWired{server};
};

std::vector<std::string> Values(const char* name)
{
    StringList list;
    GetCookieValues(name, list);
    std::vector<std::string> out;
    HPosition pos = list.GetHeadPosition();
    // GetNext returns the entry at pos and moves pos on, to null after the last one.
    while (pos != nullptr)
        out.push_back(list.GetNext(pos)->GetText());
    return out;
}

TEST_F(CookieTest, ReadsCookieByNameFromHeader)
{
    // The name matches without regard to case, and the first of several equal names wins. A
    // semicolon inside quotes does not end the value, so a="1;2" gives "1;2" with its semicolon.
    // The found flag tells an empty value (a="") from a missing cookie.
    struct Case {
        const char* header;
        const char* name;
        int found;
        const char* value;
    };
    const Case cases[] = {
        {"a=1; LRSESSID=\"x y\"; b=2", "LRSESSID", 1, "x y"},
        {"a=1; LRSESSID=\"x y\"; b=2", "lrsessid", 1, "x y"},
        {"a=\"1;2\"; b=3", "a", 1, "1;2"},
        {"a=\"1;2\"; b=3", "b", 1, "3"},
        {"a=1; a=2", "a", 1, "1"},
        {"flag; a=1", "flag", 0, ""},
        {"flag; a=1", "a", 1, "1"},
        {"a=\"open; b=2", "b", 0, ""},      // an unterminated quote hides the rest
        {"  a  =  v  ;b=", "a", 1, "v"},
        {"a=\"\"", "a", 1, ""},
        {"a=\"", "a", 0, ""},               // the quote stays open to the end
        {"a=1", "", 0, ""},
        {"x=1", "a", 0, ""},
        {"%E3%81%82=u; b=2", "\xE3\x81\x82", 1, "u"},
    };
    for (const Case& c : cases) {
        env.Set("HTTP_COOKIE", c.header);
        // The wrong start value shows that a cookie that is not found empties the result.
        HString out("stale");
        EXPECT_EQ(GetCookieValue(c.name, out), c.found) << c.header << " / " << c.name;
        EXPECT_STREQ(out.GetText(), c.value) << c.header << " / " << c.name;
    }
    env.Set("HTTP_COOKIE", nullptr);
    HString out("stale");
    EXPECT_EQ(GetCookieValue("a", out), 0);
    EXPECT_STREQ(out.GetText(), "");
}

TEST_F(CookieTest, DuplicateNamesAllCollectedAndLastWinsInAttributeMap)
{
    env.Set("HTTP_COOKIE", "a=1; b=x; A=\" 2 \"");
    // "A" counts as the same name as "a", and its value loses first the quotes and then the spaces
    // inside them, giving "2".
    EXPECT_EQ(Values("a"), (std::vector<std::string>{"1", "2"}));
    EXPECT_TRUE(Values("zz").empty());

    HHashMapStringToString map;
    // The result is a flag, not a count: it is 1 although two entries are stored. "junk" has no
    // equals sign and "=v" has no name, so both are dropped, which leaves "a" and "domain".
    EXPECT_EQ(ParseCookieText("a=1; a=2; Domain=example.com; junk; =v", map), 1);
    HString value;
    EXPECT_TRUE(map.Lookup("a", value));
    EXPECT_STREQ(value.GetText(), "2");
    EXPECT_TRUE(map.Lookup("domain", value));
    EXPECT_STREQ(value.GetText(), "example.com");
    EXPECT_EQ(map.GetCount(), 2);

    HHashMapStringToString empty;
    EXPECT_EQ(ParseCookieText("nothing here", empty), 0);
    EXPECT_EQ(ParseCookieText(nullptr, empty), 0);
}

TEST_F(CookieTest, UnquoteAndEncodeName)
{
    // Spaces go first, then a matching pair of quotes, then the spaces inside it. A lone quote
    // becomes empty, while an opening quote without its partner stays as it is.
    const std::pair<const char*, const char*> unquote[] = {
        {"  plain ", "plain"}, {"\" in \"", "in"}, {"\"", ""}, {"\"half", "\"half"}, {"", ""},
    };
    for (auto [in, want] : unquote) {
        HString value(in);
        UnquoteCookieValue(value);
        EXPECT_STREQ(value.GetText(), want) << in;
    }
    HString name;
    EncodeCookieName("LRSESSID", name);
    EXPECT_STREQ(name.GetText(), "LRSESSID");
    EncodeCookieName("a b\xC3\xA9", name);
    EXPECT_STREQ(name.GetText(), "a+b%C3%A9");
}

TEST_F(CookieTest, WritesSetCookieLines)
{
    env.Set("SCRIPT_NAME", "/cgi-bin/lr.cgi");
    // A null path means the directory of the script, here "/cgi-bin", while the empty path in the
    // next call leaves the attribute out. The semicolon at the end of the value is dropped, since
    // it would end the cookie pair early.
    server.GetCookies().WriteSetCookie("n", "ab;", 0, nullptr, nullptr, 0);
    EXPECT_EQ(Output(), "Set-Cookie: n=ab; path=/cgi-bin; SameSite=Lax\n");

    // CR and LF each become a space, hence the two spaces in the output. The text after them stays
    // part of the value and cannot start a header line of its own.
    server.GetCookies().WriteSetCookie("n", "a\r\nSet-Cookie: x=1", 0, "", nullptr, 0);
    EXPECT_EQ(Output(), "Set-Cookie: n=a  Set-Cookie: x=1; SameSite=Lax\n");

    // An empty value deletes the cookie: the writer adds an expiry in 1970 by itself, although the
    // expiry passed is 0.
    server.GetCookies().WriteSetCookie("n", "", 0, nullptr, nullptr, 1);
    EXPECT_EQ(Output(), "Set-Cookie: n=; expires=Thu, 01-Jan-1970 00:00:00 GMT; path=/cgi-bin; HttpOnly; SameSite=Lax\n");

    // The expiry is an absolute time in seconds since 1970: 1000000000 is 9 September 2001,
    // 01:46:40 GMT. Path and domain have their line breaks replaced just like the value.
    server.GetCookies().WriteSetCookie("n", "v", 1000000000, "/p\nq", "ex.com\r", 0);
    EXPECT_EQ(Output(), "Set-Cookie: n=v; expires=Sun, 09-Sep-2001 01:46:40 GMT; path=/p q; domain=ex.com ; SameSite=Lax\n");

    server.GetCookies().WriteSetCookie("\xE3\x81\x82", "v", 0, "", "", 0);
    EXPECT_EQ(Output(), "Set-Cookie: %E3%81%82=v; SameSite=Lax\n");

    // Without a name nothing at all is written, so both calls together leave the buffer empty.
    server.GetCookies().WriteSetCookie("", "v", 0, nullptr, nullptr, 0);
    server.GetCookies().WriteSetCookie(nullptr, "v", 0, nullptr, nullptr, 0);
    EXPECT_EQ(Output(), "");
}

TEST_F(CookieTest, DefaultPathComesFromSettingThenScriptDirectory)
{
    // The directory is the text before the last slash, here empty, and the attribute is still
    // written. A script name without a slash, as in the next step, gives no path attribute.
    env.Set("SCRIPT_NAME", "/lr.cgi");
    server.GetCookies().WriteSetCookie("n", "v", 0, nullptr, nullptr, 0);
    EXPECT_EQ(Output(), "Set-Cookie: n=v; path=; SameSite=Lax\n");

    env.Set("SCRIPT_NAME", "lr.cgi");
    server.GetCookies().WriteSetCookie("n", "v", 0, nullptr, nullptr, 0);
    EXPECT_EQ(Output(), "Set-Cookie: n=v; SameSite=Lax\n");

    // The setting wins although SCRIPT_NAME is still set.
    server.GetConfig().defaultCookiePath = "/shared";
    server.GetCookies().WriteSetCookie("n", "v", 0, nullptr, nullptr, 0);
    EXPECT_EQ(Output(), "Set-Cookie: n=v; path=/shared; SameSite=Lax\n");
}

TEST_F(CookieTest, SecureDecisionIsMadeOncePerRun)
{
    env.Set("SCRIPT_NAME", "/lr/lr.cgi");
    env.Set("SERVER_NAME", "mail.example.com");
    env.Set("HTTPS", "on");
    server.GetCookies().WriteSetCookie("n", "v", 0, "", nullptr, 1);
    EXPECT_EQ(Output(), "Set-Cookie: n=v; secure; HttpOnly; SameSite=Lax\n");
    // The decision holds for the rest of the run.
    env.Set("HTTPS", nullptr);
    server.GetCookies().WriteSetCookie("n", "v", 0, "", nullptr, 0);
    EXPECT_EQ(Output(), "Set-Cookie: n=v; secure; SameSite=Lax\n");

    // HTTPS was removed above, but only this reset lets the writer look again and drop the flag.
    server.GetCookies().ResetSecureFlag();
    server.GetCookies().WriteSetCookie("n", "v", 0, "", nullptr, 0);
    EXPECT_EQ(Output(), "Set-Cookie: n=v; SameSite=Lax\n");

    // What the client sends decides nothing: an https Referer on a plain
    // request adds no flag, proxy-looking headers on an HTTPS request take
    // none away.
    server.GetCookies().ResetSecureFlag();
    env.Set("HTTP_REFERER", "https://mail.example.com/lr/lr.cgi?page=x");
    server.GetCookies().WriteSetCookie("n", "v", 0, "", nullptr, 0);
    EXPECT_EQ(Output(), "Set-Cookie: n=v; SameSite=Lax\n");

    server.GetCookies().ResetSecureFlag();
    env.Set("HTTP_REFERER", nullptr);
    env.Set("HTTPS", "on");
    env.Set("HTTP_X_KORVEL_REMOTE_ID", "42");
    server.GetCookies().WriteSetCookie("n", "v", 0, "", nullptr, 0);
    EXPECT_EQ(Output(), "Set-Cookie: n=v; secure; SameSite=Lax\n");
}

TEST_F(CookieTest, SimpleWriterAndReader)
{
    env.Set("SCRIPT_NAME", "/cgi-bin/lr.cgi");
    // This writer keeps the slash after the directory, "/cgi-bin/" and not "/cgi-bin", and adds no
    // SameSite attribute.
    WriteSimpleSetCookie("KR_API", "t0k", 0, nullptr);
    EXPECT_EQ(Output(), "Set-Cookie: KR_API=t0k; path=/cgi-bin/\n");
    env.Set("SCRIPT_NAME", "/lr.cgi");
    // 86400 * 365 = 31536000 seconds after the start of 1970 is 1 January 1971, so this too is a
    // point in time and not a lifetime. The date has the full weekday and a two-digit year.
    WriteSimpleSetCookie("KR_API", "t0k", 86400 * 365, nullptr);
    EXPECT_EQ(Output(), "Set-Cookie: KR_API=t0k; expires=Friday, 01-Jan-71 00:00:00 GMT; path=/\n");
    // The last argument is added as given and replaces the default path. Unlike the other writer,
    // this one adds no expiry for an empty value.
    WriteSimpleSetCookie("KR_API", "", 0, "; path=/x");
    EXPECT_EQ(Output(), "Set-Cookie: KR_API=; path=/x\n");
    WriteSimpleSetCookie("KR_API", "a\r\nLocation: x", 0, "; path=/\n");
    EXPECT_EQ(Output(), "Set-Cookie: KR_API=a  Location: x; path=/ \n");

    struct Case {
        const char* header;
        int found;
        const char* value;
    };
    // This reader is stricter than GetCookieValue: it keeps the spaces around a value and compares
    // case. "KR_APIX" shows that a longer name with the same beginning is passed over.
    const Case cases[] = {
        {"KR_API=abc; x=1", 1, "abc"},
        {"x=1; KR_API= a b ;y", 1, " a b "},
        {"x=1;KR_API=abc", 0, ""},      // needs "; " before the name
        {"kr_api=abc", 0, ""},          // case matters
        {"KR_APIX=1; KR_API=2", 1, "2"},
    };
    for (const Case& c : cases) {
        env.Set("HTTP_COOKIE", c.header);
        HString out;
        EXPECT_EQ(GetSimpleCookie("KR_API", out), c.found) << c.header;
        // The value is compared only when the cookie is found, so the test fixes nothing about the
        // result text after a miss.
        if (c.found) {
            EXPECT_STREQ(out.GetText(), c.value) << c.header;
        }
    }
}

TEST_F(CookieTest, ScriptObjectReadsTypedAndWritesUntilHeadersEnd)
{
    HCookie cookie(server);
    env.Set("HTTP_COOKIE", "n=42; s=text");
    // A value that reads as a number comes back as an integer, other text as a string, and a
    // missing cookie as empty text.
    EXPECT_EQ(cookie.GetProperty("n").GetType(), HValue::kInt);
    EXPECT_EQ(cookie.GetProperty("n").GetInt(), 42);
    EXPECT_STREQ(cookie.GetProperty("s").GetCString(), "text");
    EXPECT_STREQ(cookie.GetProperty("missing").GetText().GetText(), "");

    HValue value;
    value.SetInt(7);
    // The integer is written as text. No path appears because SetUp cleared SCRIPT_NAME and no
    // default path is set.
    EXPECT_EQ(cookie.SetProperty("n", value), 1);
    EXPECT_EQ(Output(), "Set-Cookie: n=7; SameSite=Lax\n");
    // A cookie is a header line, so once the headers are out the object refuses the write with 0
    // and puts nothing into the page.
    server.SetHeadersWritten(true);
    EXPECT_EQ(cookie.SetProperty("n", value), 0);
    EXPECT_EQ(Output(), "");
}

}  // namespace
