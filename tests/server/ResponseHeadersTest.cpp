// The header block of a response, the identity headers, the redirect and
// the URLs the program builds of itself, read back byte for byte from
// standard output.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <string>

#include "core/FileSystem.h"
#include "markup/OutputSink.h"
#include "server/HLRServer.h"
#include "tests/markup/OutputSinkTestSupport.h"

namespace {

// Drives an HLRServer whose login state is a plain field and compares what it writes to standard
// output with exact expected text. The fixture empties the CGI environment before a test and puts
// it back afterwards, so a server sees just the variables the test sets. The usual path is: set
// variables, build a server, change its configuration, call a write method, then read the result
// with Captured(), which hands over the output since its last call. Table tests build a new server
// for each case, because a server remembers which headers it has written.
class TestServer : public HLRServer {
public:
    int32_t userId = 0;  // 0: nobody logged in
    bool IsLoggedIn() override { return userId != 0; }
    int32_t GetCurrentUserId() override { return userId; }
};

// The CGI variables the URL operations read, set for one test and restored.
class ResponseHeadersTest : public lrtest::OutputSinkTest {
protected:
    // SetUp, TearDown and SetEnv all walk this list. A variable that a test sets but that is not
    // named here would be neither cleared nor restored.
    static constexpr const char* kVariables[] = {"SCRIPT_NAME", "SERVER_NAME", "SERVER_PORT", "HTTPS",
                                                 "HTTP_HOST",   "HTTP_REFERER", "REMOTE_ADDR",
                                                 "HTTP_X_FORWARDED_FOR"};
    void SetUp() override
    {
        OutputSinkTest::SetUp();
        for (const char* name : kVariables) {
            // getenv gives null for an unset variable and an empty string for a set but empty one,
            // so a variable that was empty is still saved and comes back empty.
            if (const char* value = getenv(name))
                saved_[name] = value;
            unsetenv(name);
        }
    }
    void TearDown() override
    {
        // Clearing comes before restoring, so a variable that was unset before the test ends up
        // unset again instead of keeping the test's value.
        for (const char* name : kVariables)
            unsetenv(name);
        for (const auto& [name, value] : saved_)
            setenv(name.c_str(), value.c_str(), 1);
        // Runs after each test, so the time frozen by the cache header test does not carry over
        // into the next one.
        SetCurrentTimeStamp(0);
        OutputSinkTest::TearDown();
    }
    // Replaces the whole set of variables instead of adding to it: a table case that leaves out
    // SERVER_PORT really has none, even if the case before it set 8080.
    void SetEnv(const std::map<std::string, std::string>& env)
    {
        for (const char* name : kVariables)
            unsetenv(name);
        for (const auto& [name, value] : env)
            setenv(name.c_str(), value.c_str(), 1);
    }

    // Holds just the variables that were set when the test began; a name missing here was unset.
    std::map<std::string, std::string> saved_;
};

TEST_F(ResponseHeadersTest, HtmlHeaderBlockWithNoCacheInOrderAndOnce)
{
    TestServer server;
    server.GetConfig().noCache = 1;
    // Null type and charset select the HTML type with UTF-8. The second call and WriteHtmlHeaders
    // must add nothing, since the comparison below covers the complete output and has each header
    // once.
    server.WriteHeaders(nullptr, nullptr);
    server.WriteHeaders(nullptr, nullptr);
    server.WriteHtmlHeaders();
    EXPECT_EQ(Captured(),
              "Cache-Control: no-store, no-cache, must-revalidate, post-check=0, pre-check=0\n"
              "Pragma: no-cache\n"
              "Expires: -1\n"
              "X-Content-Type-Options: nosniff\n"
              "X-Frame-Options: SAMEORIGIN\n"
              "X-UA-Compatible: IE=Edge\n"
              "Content-Type: text/html; charset=UTF-8\n\n");
    EXPECT_TRUE(server.AreHeadersWritten());
    EXPECT_TRUE(server.IsHtmlContentTypeWritten());
    // The remembered type is the bare one, without the charset that the header line carries.
    EXPECT_STREQ(server.GetResponseContentType().GetText(), "text/html");
}

TEST_F(ResponseHeadersTest, CloudAndEmptyFrameOptionsLeaveTheirHeadersOut)
{
    // Two settings drop two headers: the empty value removes X-Frame-Options, and cloud mode
    // removes X-UA-Compatible. The cache lines are absent because noCache is left at its default.
    TestServer server;
    server.SetCloud(true);
    server.GetConfig().xFrameOptions = "";
    server.WriteHtmlHeaders();
    EXPECT_EQ(Captured(), "X-Content-Type-Options: nosniff\nContent-Type: text/html; charset=UTF-8\n\n");
}

TEST_F(ResponseHeadersTest, ExplicitContentTypeNamesOnlyKnownCharsets)
{
    // A known charset comes out in its standard spelling, so shift_jis becomes Shift_JIS, while
    // latin1 is dropped and the type stands alone. In the last case CR and LF each turn into one
    // space, which gives two spaces and keeps the text on one line.
    const struct {
        const char* type;
        const char* charset;
        const char* line;
    } cases[] = {
        {"application/json", "utf-8", "Content-Type:application/json; charset=UTF-8\n\n"},
        {"text/plain", "shift_jis", "Content-Type:text/plain; charset=Shift_JIS\n\n"},
        {"text/csv", "latin1", "Content-Type:text/csv\n\n"},
        {"image/png", nullptr, "Content-Type:image/png\n\n"},
        // A type from a file name or argument cannot add a header line.
        {"text/plain\r\nSet-Cookie: x=1", nullptr, "Content-Type:text/plain  Set-Cookie: x=1\n\n"},
    };
    for (const auto& c : cases) {
        TestServer server;
        // With buffering on, the three headers below can still be waiting in the sink when the
        // content type line is written, and that is the order this test checks.
        SetOutputBuffering(1, 4096);
        server.WriteContentTypeOptionsHeader("sniff-not");
        server.WriteFrameOptionsHeader();
        server.WriteCompatibleHeader("IE=11");
        // An explicit type writes the content type line alone: the three headers above appear
        // once, from their own calls, and no cache lines are added.
        server.WriteHeaders(c.type, c.charset);
        // What the sink held goes out before the line written straight.
        EXPECT_EQ(Captured(), std::string("X-Content-Type-Options: sniff-not\nX-Frame-Options: SAMEORIGIN\n"
                                          "X-UA-Compatible: IE=11\n") +
                                  c.line)
            << c.type;
        // The remembered type is the argument unchanged, so in the last case it still holds the CR
        // and LF that the header line replaced.
        EXPECT_STREQ(server.GetResponseContentType().GetText(), c.type);
        // Buffering belongs to the sink and not to the server, so a new server would not reset it
        // for the next case.
        SetOutputBuffering(0, 0);
    }
}

TEST_F(ResponseHeadersTest, BomEncodingNamesUtf8AndStartsTheBodyWithTheMark)
{
    TestServer server;
    // The suffix is split off the charset name, and it is accepted in lower and in upper case, as
    // the second call shows.
    server.SetOutputEncoding("utf-8;bom");
    EXPECT_STREQ(server.GetOutputCharsetName().GetText(), "utf-8");
    server.SetOutputEncoding("UTF-8;BOM");
    server.WriteHtmlHeaders();
    WriteOutput("{}");
    const std::string out = Captured();
    const std::string head = "Content-Type: text/html; charset=UTF-8\n\n";
    const size_t at = out.find(head);
    // Must stop the test on failure: npos is the largest size_t, so at + head.size() would wrap
    // round to head.size() - 1 and the substr below would cut at a meaningless place.
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.substr(at + head.size()), "\xEF\xBB\xBF{}");

    TestServer plain;
    plain.SetOutputEncoding(nullptr);
    EXPECT_STREQ(plain.GetOutputCharsetName().GetText(), "UTF-8");
    // The pending mark is not kept in the server object, so this also shows that nothing is left
    // over from the first server.
    EXPECT_EQ(IsBomPending(), 0);
}

TEST_F(ResponseHeadersTest, CacheHeadersWithALifetimeExpireAfterTheRequestTime)
{
    FreezeCurrentTimeStamp(1000000000);  // Sun, 09 Sep 2001 01:46:40 UTC
    TestServer server;
    // Expires is the frozen time plus the lifetime: 01:46:40 and 3600 seconds give 02:46:40. The
    // second call, with zeros, must add nothing to these two lines.
    server.WriteCacheHeaders(1, 3600);
    server.WriteCacheHeaders(0, 0);
    EXPECT_EQ(Captured(), "Cache-Control: max-age=3600\nExpires: Sun, 09-Sep-2001 02:46:40 GMT\n");
}

TEST_F(ResponseHeadersTest, IdentityHeadersOncePerProcessAndNeverInBatch)
{
    {
        TestServer server;
        server.userId = 42;
        server.WriteIdentityHeaders();
        // The repeated call on the same server writes nothing. The next block gets its headers
        // again because it uses a new server object.
        server.WriteIdentityHeaders();
        EXPECT_EQ(Captured(), "X-Korvel-User: 42\nX-Korvel-Forward: 1\n");
    }
    {
        TestServer server;
        // With userId 0 the login header takes the place of the user header; the forward header is
        // written in both cases.
        server.WriteIdentityHeaders();
        EXPECT_EQ(Captured(), "X-KorvelLogin: 1\nX-Korvel-Forward: 1\n");
    }
    // Variant 0 is batch mode and variant 1 has the headers already marked as written; either one
    // alone is enough to suppress the identity headers.
    for (int variant = 0; variant < 2; ++variant) {
        TestServer server;
        if (variant == 0)
            server.SetBatch(true);
        else
            server.SetHeadersWritten(true);
        server.WriteIdentityHeaders();
        EXPECT_EQ(Captured(), "") << variant;
    }
}

TEST_F(ResponseHeadersTest, ReproxyHeaderOnlyInCloudModeWithAUrl)
{
    TestServer server;
    server.GetConfig().reproxyUrl = "http://front/";
    // Outside cloud mode this call writes nothing even though the URL is set, so the single line
    // expected at the end comes from the second call.
    server.WriteReproxyHeader("files/a.pdf");
    EXPECT_FALSE(server.UseReproxy());
    server.SetCloud(true);
    EXPECT_TRUE(server.UseReproxy());
    server.WriteReproxyHeader("files/a.pdf");
    EXPECT_EQ(Captured(), "X-Reproxy-URL: http://front/files/a.pdf\n");
}

TEST_F(ResponseHeadersTest, BaseUrlFromHostRefererOrServerName)
{
    // The URL is scheme, host, port and the script's directory: /cgi-bin/lr.exe is cut after its
    // last slash to /cgi-bin/, and lr.exe without a slash fails. Port 443 or HTTPS gives https and
    // no port is printed. A Referer replaces the result only if scheme, host and port all match;
    // the host is compared without regard to case, so SRV matches srv and keeps its spelling.
    const struct {
        const char* what;
        bool useHttpHost;
        std::map<std::string, std::string> env;
        const char* host;  // null: GetHost fails
    } cases[] = {
        {"other port", false, {{"SCRIPT_NAME", "/cgi-bin/lr.exe"}, {"SERVER_NAME", "srv"}, {"SERVER_PORT", "8080"}},
         "http://srv:8080/cgi-bin/"},
        {"https port", false, {{"SCRIPT_NAME", "/cgi-bin/lr.exe"}, {"SERVER_NAME", "srv"}, {"SERVER_PORT", "443"}},
         "https://srv/cgi-bin/"},
        {"HTTPS on", false,
         {{"SCRIPT_NAME", "/lr/lr.exe"}, {"SERVER_NAME", "srv"}, {"SERVER_PORT", "80"}, {"HTTPS", "ON"}},
         "https://srv/lr/"},
        {"referer of this site", false,
         {{"SCRIPT_NAME", "/cgi-bin/lr.exe"}, {"SERVER_NAME", "srv"}, {"HTTP_REFERER", "http://SRV/x/lr.exe?page=a"}},
         "http://SRV/x/"},
        {"referer of this server name and port", false,
         {{"SCRIPT_NAME", "/cgi-bin/lr.exe"},
          {"SERVER_NAME", "srv"},
          {"SERVER_PORT", "81"},
          {"HTTP_REFERER", "http://srv:81/x/lr.exe"}},
         "http://srv:81/x/"},
        // The client names the host: a Referer that matches only its Host
        // header is another site's.
        {"referer of the client's Host", false,
         {{"SCRIPT_NAME", "/cgi-bin/lr.exe"},
          {"SERVER_NAME", "srv"},
          {"HTTP_HOST", "pub:81"},
          {"SERVER_PORT", "81"},
          {"HTTP_REFERER", "http://pub:81/x/lr.exe"}},
         "http://srv:81/cgi-bin/"},
        {"referer of another host", false,
         {{"SCRIPT_NAME", "/cgi-bin/lr.exe"}, {"SERVER_NAME", "srv"}, {"HTTP_REFERER", "http://evil/x/lr.exe?page=a"}},
         "http://srv/cgi-bin/"},
        {"referer of another port", false,
         {{"SCRIPT_NAME", "/cgi-bin/lr.exe"}, {"SERVER_NAME", "srv"}, {"HTTP_REFERER", "http://srv:81/x/lr.exe"}},
         "http://srv/cgi-bin/"},
        {"referer of another scheme", false,
         {{"SCRIPT_NAME", "/cgi-bin/lr.exe"}, {"SERVER_NAME", "srv"}, {"HTTP_REFERER", "https://srv/x/lr.exe"}},
         "http://srv/cgi-bin/"},
        {"referer with a user part", false,
         {{"SCRIPT_NAME", "/cgi-bin/lr.exe"}, {"SERVER_NAME", "srv"}, {"HTTP_REFERER", "http://srv@evil/x/lr.exe"}},
         "http://srv/cgi-bin/"},
        {"http host", true,
         {{"SCRIPT_NAME", "/cgi-bin/lr.exe"}, {"HTTP_HOST", "pub:81"}, {"SERVER_PORT", "443"},
          {"HTTP_REFERER", "http://ref/lr.exe"}},
         "http://pub:81/cgi-bin/"},
        {"http host unused", false, {{"SCRIPT_NAME", "/c/lr.exe"}, {"HTTP_HOST", "pub"}, {"SERVER_NAME", "srv"}},
         "http://srv/c/"},
        {"no script directory", false, {{"SCRIPT_NAME", "lr.exe"}, {"SERVER_NAME", "srv"}}, nullptr},
    };
    for (const auto& c : cases) {
        SetEnv(c.env);
        TestServer server;
        server.GetConfig().useHttpHost = c.useHttpHost ? 1 : 0;
        HString host;
        EXPECT_EQ(server.GetHost(host), c.host != nullptr) << c.what;
        if (c.host != nullptr) {
            EXPECT_STREQ(host.GetText(), c.host) << c.what;
        }
        // Writes the same URL that GetHost returned, and nothing at all when GetHost fails.
        server.WriteBaseURL();
        EXPECT_EQ(Captured(), c.host != nullptr ? c.host : "") << c.what;
    }

    // A configured base URL wins over everything the request says.
    SetEnv({{"SCRIPT_NAME", "/cgi-bin/lr.exe"}, {"SERVER_NAME", "srv"}, {"HTTP_REFERER", "http://srv/x/lr.exe"}});
    TestServer server;
    // The environment holds a Referer that would otherwise match and supply /x/, so the result
    // shows that the setting comes first.
    server.GetConfig().baseUrl = "https://mail.example.com/lr/";
    HString host;
    EXPECT_TRUE(server.GetHost(host));
    EXPECT_STREQ(host.GetText(), "https://mail.example.com/lr/");
    // Neither HTTPS nor port 443 is set here; the https scheme of the configured URL alone makes
    // the request count as secure.
    EXPECT_TRUE(server.IsSecureRequest());
}

// The client's address is what the peer is, or, from a proxy the settings
// trust, the hop the last trusted proxy saw; never a header the client
// alone sets.
TEST_F(ResponseHeadersTest, ClientAddressBelievesForwardedForOnlyFromTrustedProxies)
{
    const struct {
        bool cloud;
        const char* trusted;
        const char* peer;
        const char* forwarded;  // null: none
        const char* client;
    } cases[] = {
        {false, "10.0.0.1", "10.0.0.1", "203.0.113.9", "10.0.0.1"},
        // Cloud mode with no trusted proxy: the forged header is ignored.
        {true, "", "10.0.0.1", "203.0.113.9", "10.0.0.1"},
        {true, "", "198.51.100.4", "1.2.3.4, 203.0.113.9", "198.51.100.4"},
        // From a proxy that is not named: the same.
        {true, "10.0.0.2", "10.0.0.1", "203.0.113.9", "10.0.0.1"},
        // The proxy's own hop, not what the client wrote before it.
        {true, "10.0.0.1", "10.0.0.1", "6.6.6.6, 203.0.113.9", "203.0.113.9"},
        {true, "10.0.0.1, 10.0.0.2", "10.0.0.1", "6.6.6.6,203.0.113.9 , 10.0.0.2", "203.0.113.9"},
        {true, "10.0.0.1", "10.0.0.1", nullptr, "10.0.0.1"},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string> env{{"REMOTE_ADDR", c.peer}};
        // A null entry leaves the variable unset, which differs from a header that is present but
        // empty.
        if (c.forwarded != nullptr)
            env["HTTP_X_FORWARDED_FOR"] = c.forwarded;
        SetEnv(env);
        TestServer server;
        server.SetCloud(c.cloud);
        server.GetConfig().trustedProxies = c.trusted;
        HString address;
        EXPECT_TRUE(server.GetClientAddress(address));
        EXPECT_STREQ(address.GetText(), c.client) << c.peer << " " << (c.forwarded ? c.forwarded : "-");
    }
    SetEnv({{"HTTP_X_FORWARDED_FOR", "203.0.113.9"}});
    TestServer server;
    server.SetCloud(true);
    HString address;
    // Without REMOTE_ADDR there is no peer to judge, so the call fails instead of falling back to
    // the forwarded address.
    EXPECT_FALSE(server.GetClientAddress(address));
}

TEST_F(ResponseHeadersTest, LocationHeaderOfAbsoluteRelativeAndEmptyTargets)
{
    const struct {
        const char* target;
        const char* line;
    } cases[] = {
        {"https://other.example/x?a=1", "Location: https://other.example/x?a=1\n\n"},
        {"lr.exe?page=MailIndex", "Location: http://srv:8080/cgi-bin/lr.exe?page=MailIndex\n\n"},
        {"", "Location: http://srv:8080/cgi-bin/lr.exe?\n\n"},
        // The target cannot split the header.
        {"lr.exe?a=1\r\nSet-Cookie: x=1", "Location: http://srv:8080/cgi-bin/lr.exe?a=1  Set-Cookie: x=1\n\n"},
        {"http://a\nb", "Location: http://a b\n\n"},
    };
    // Set once for the whole table, since the cases differ only in their target.
    SetEnv({{"SCRIPT_NAME", "/cgi-bin/lr.exe"}, {"SERVER_NAME", "srv"}, {"SERVER_PORT", "8080"}});
    for (const auto& c : cases) {
        TestServer server;
        server.SetRedirectURL(c.target);
        server.WriteLocationHeader();
        EXPECT_EQ(Captured(), c.line) << c.target;
    }
}

}  // namespace
