// Requests an outsider could send, each run through the real program as a
// web server runs it: oversized and hostile bodies, crafted Referer, Host
// and HTTPS, log-in variants, forged method names, compiled-route page
// names and anonymous calls of guarded command methods. Every row checks
// the safe outcome: the error code, no crash, no upload left behind, a
// header block that carries nothing of the request, no redirect off-site,
// no guarded handler reached.
#include <gtest/gtest.h>

#include <signal.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/HDigest.h"
#include "core/HString.h"
#include "objdb/HCollection.h"
#include "objdb/HDatabase.h"
#include "objdb/HPersist.h"
#include "objdb/HSQLiteDatabase.h"
#include "system/SystemClasses.h"
#include "tests/TestSupport.h"
#include "tests/server/ServerTestSupport.h"

namespace {

using Result = lrtest::ProgramResult;
using Env = std::map<std::string, std::string>;

const char kOrigin[] = "http://127.0.0.1:18999/";

std::string Md5Hex(const std::string& text)
{
    HString out;
    GetMD5Hex(out, text.data(), static_cast<int>(text.size()));
    return out.GetText();
}

// The header block (up to the blank line) and whether every line of it
// ends in exactly CR LF.
std::string HeaderBlock(const std::string& out)
{
    const size_t end = out.find("\r\n\r\n");
    return end == std::string::npos ? out : out.substr(0, end + 2);
}

bool HeaderLinesEndInCrLf(const std::string& headers)
{
    for (size_t i = 0; i < headers.size(); i++) {
        if (headers[i] == '\n' && (i == 0 || headers[i - 1] != '\r'))
            return false;
        if (headers[i] == '\r' && (i + 1 >= headers.size() || headers[i + 1] != '\n'))
            return false;
    }
    return true;
}

std::string ErrorCode(const std::string& out)
{
    const std::string headers = HeaderBlock(out);
    const size_t at = headers.find("X-Korvel-Error: ");
    if (at == std::string::npos)
        return "";
    return headers.substr(at + 16, headers.find('\r', at) - at - 16);
}

std::string Part(const std::string& name, const std::string& file, const std::string& content)
{
    std::string part = "--XyZ\r\nContent-Disposition: form-data; name=\"" + name + "\"";
    if (!file.empty())
        part += "; filename=\"" + file + "\"\r\nContent-Type: application/octet-stream";
    return part + "\r\n\r\n" + content + "\r\n";
}

class WebFrontAttackTest : public lrtest::ScratchDirTest {
public:
    WebFrontAttackTest() : ScratchDirTest("lr-attack") {}
    void SetUp() override
    {
        ScratchDirTest::SetUp();
        // A program that stops reading early must not take the test down.
        signal(SIGPIPE, SIG_IGN);
        RegisterSystemClasses();
        std::filesystem::create_directories(dir_ + "/lr/page");
        std::filesystem::create_directories(dir_ + "/lr/tmp");
        lrtest::MakeSystemDatabase(dir_, 50);
        lrtest::MakeUserDatabase(dir_, [this](HDatabase& db) {
            HPersist* users = db.CreateObject("Users");
            db.SetRootObject("Users", users);
            HPersist* ann = db.CreateObject("User");
            ann->SetPropertyCString("Account", "ann");
            ann->SetPropertyCString("_md5", Md5Hex("pw").c_str());
            ann->SetPropertyCString("Mail", "ann@example.com");
            ToCollection(users)->Add(ann);
            annId_ = ann->GetOID();
            HPersist* bob = db.CreateObject("User");
            bob->SetPropertyCString("Account", "bob");
            bob->SetPropertyCString("_md5", Md5Hex("pw2").c_str());
            ToCollection(users)->Add(bob);
        });
        std::filesystem::create_symlink(lrtest::BuiltProgram(), dir_ + "/lr.exe");
        Put(dir_ + "/lr.ini", "[Server]\r\nMaxRequestArguments=50\r\nMaxUploadFiles=2\r\n");
        // The administrator password "secret".
        Put(dir_ + "/lr/data/admin", "object admin : Admin\n _md5=" + Md5Hex("secret") + "\nend\n");
        Put(dir_ + "/lr/page/E.html", "");
        Put(dir_ + "/lr/page/index.html", "the page\n");
        Put(dir_ + "/lr/page/Echo.html", "$_v\n");
        Put(dir_ + "/lr/page/SystemInfo.html", "system page\n");
        Put(dir_ + "/lr/page/Alive.html", "'$Command.System.CheckAlive\nalive\n");
        for (const char* method : {"AddWorkSpace", "SetURL", "SetAdminPassword", "DeleteMailServer"})
            Put(dir_ + "/lr/page/Call" + method + ".html",
                std::string("'$Command.System.") + method + "\nhandler returned\n");
    }

    const std::string& Dir() const { return dir_; }
    uint32_t annId_ = 0;

    // A stored property of ann.
    std::string Ann(const char* name) const
    {
        HSQLiteDatabase db;
        if (!db.Open((dir_ + "/lr/data/user.odbx").c_str(), HDatabase::kModeReadOnly))
            return "(no database)";
        HObject* user = ToCollection(db.GetRootObject("Users"))->GetObjectByOID(annId_);
        const std::string value = user != nullptr ? user->GetProperty(name).GetText().GetText() : "(none)";
        db.Close();
        return value;
    }

    Env BaseEnv(const char* method, const std::string& query) const
    {
        return {{"REQUEST_METHOD", method},
                {"QUERY_STRING", query},
                {"SERVER_NAME", "127.0.0.1"},
                {"SERVER_PORT", "18999"},
                {"SCRIPT_NAME", "/lr/lr.exe"},
                {"REMOTE_ADDR", "192.0.2.7"},
                {"X_KORVEL_LUMARIND_USER_DIR", dir_}};
    }

    Result Send(const char* method, const std::string& query, const std::string& contentType,
                const std::string& body, const Env& extra = {})
    {
        Env env = BaseEnv(method, query);
        if (!contentType.empty()) {
            env["CONTENT_TYPE"] = contentType;
            env["CONTENT_LENGTH"] = std::to_string(body.size());
        }
        for (const auto& [name, value] : extra)
            env[name] = value;
        return lrtest::RunProgram(dir_ + "/lr.exe", env, body);
    }
    // The same with the body in a file, made of head, count bytes of fill,
    // and tail: a body that the test itself never holds.
    Result SendLarge(const std::string& contentType, const std::string& head, size_t count, char fill,
                     const std::string& tail)
    {
        const std::string path = dir_ + "/body";
        {
            std::ofstream out(path, std::ios::binary);
            out << head;
            const std::string chunk(1 << 20, fill);
            for (size_t left = count; left > 0;) {
                const size_t n = std::min(left, chunk.size());
                out.write(chunk.data(), static_cast<std::streamsize>(n));
                left -= n;
            }
            out << tail;
        }
        Env env = BaseEnv("POST", "");
        env["CONTENT_TYPE"] = contentType;
        env["CONTENT_LENGTH"] = std::to_string(head.size() + count + tail.size());
        Result r = lrtest::RunProgram(dir_ + "/lr.exe", {}, env, "", path);
        std::filesystem::remove(path);
        return r;
    }
    Result Form(const std::string& body, const Env& extra = {})
    {
        return Send("POST", "", "application/x-www-form-urlencoded", body, extra);
    }

    size_t FilesBelow(const std::string& dir) const
    {
        size_t n = 0;
        if (std::filesystem::exists(dir))
            for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
                if (!entry.is_directory())
                    n++;
        return n;
    }
};

struct Attack {
    const char* what;
    std::function<Result(WebFrontAttackTest&)> send;
    const char* code;  // the X-Korvel-Error value ("" for none)
    std::function<void(const Result&)> check;
};

TEST_F(WebFrontAttackTest, EveryAttackEndsSafely)
{
    std::string bare;
    for (int i = 0; i < 60; i++)
        bare += "a&";
    std::string query;
    for (int i = 0; i < 60; i++)
        query += "q" + std::to_string(i) + "=1&";
    std::string objects;
    for (int i = 0; i < 50000; i++)
        objects += "{\"a\":";
    const std::string threeFiles = Part("f", "a.bin", "A") + Part("f", "b.bin", "B") + Part("f", "c.bin", "C") +
                                   "--XyZ--\r\n";
    const std::string cutOff = Part("f", "a.bin", "complete") + Part("g", "b.bin", "cut off here");
    const char* multipart = "multipart/form-data; boundary=XyZ";
    const std::string injection = "page=Echo&v=Location:+http://evil.example/%0d%0aSet-Cookie:+evil=1";

    auto noInjectedHeaders = [](const Result& r) {
        const std::string headers = HeaderBlock(r.out);
        EXPECT_EQ(headers.find("evil"), std::string::npos) << headers;
        EXPECT_TRUE(HeaderLinesEndInCrLf(headers)) << headers;
    };
    auto staysOnSite = [](const Result& r) {
        const size_t at = r.out.find("Location: ");
        ASSERT_NE(at, std::string::npos) << r.out;
        EXPECT_EQ(r.out.compare(at + 10, sizeof kOrigin - 1, kOrigin), 0) << r.out;
    };
    auto notSecure = [](const Result& r) {
        ASSERT_NE(r.out.find("Set-Cookie: "), std::string::npos) << r.out;
        EXPECT_EQ(HeaderBlock(r.out).find("secure"), std::string::npos) << r.out;
    };
    auto noSession = [](const Result& r) { EXPECT_EQ(r.out.find("LRSESSID="), std::string::npos) << r.out; };
    auto guarded = [](const Result& r) {
        // The handlers answer 501 once reached; the guard stops the call
        // before, with the administrator log-in.
        EXPECT_EQ(r.out.find("handler returned"), std::string::npos) << r.out;
        EXPECT_NE(ErrorCode(r.out), "501") << r.out;
        EXPECT_NE(r.out.find("LoginAdmin"), std::string::npos) << r.out;
    };
    auto pageNotRun = [](const Result& r) {
        EXPECT_EQ(r.out.find("the page"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("X-Korvel-Error: 302\r\n"), std::string::npos) << r.out;
    };

    const std::vector<Attack> attacks = {
        {"bare names beyond the argument bound",
         [&](WebFrontAttackTest& t) { return t.Form("page=E&" + bare); }, "2", nullptr},
        {"query string beyond the argument bound",
         [&](WebFrontAttackTest& t) { return t.Send("GET", query + "page=index", "", ""); }, "2", nullptr},
        {"more uploaded files than allowed",
         [&](WebFrontAttackTest& t) { return t.Send("POST", "page=E", multipart, threeFiles); }, "2", nullptr},
        {"upload cut off by the end of the body",
         [&](WebFrontAttackTest& t) { return t.Send("POST", "page=E", multipart, cutOff); }, "10302", nullptr},
        {"JSON body of nested objects, more values than arguments allowed",
         [&](WebFrontAttackTest& t) { return t.Send("POST", "page=E", "application/json", objects); }, "2",
         nullptr},
        {"JSON number out of range",
         [&](WebFrontAttackTest& t) { return t.Send("POST", "page=E", "application/json", "[1e999]"); }, "10801",
         nullptr},
        {"page text that would be headers (POST)", [&](WebFrontAttackTest& t) { return t.Form(injection); }, "",
         noInjectedHeaders},
        {"page text that would be headers (GET with ct)",
         [&](WebFrontAttackTest& t) {
             return t.Send("GET", "page=Echo&ct=1&v=Set-Cookie:evil", "", "");
         },
         "", noInjectedHeaders},
        {"POST to an ordinary page",
         [&](WebFrontAttackTest& t) { return t.Form("page=index"); }, "",
         [](const Result& r) { EXPECT_NE(r.out.find("\r\n\r\nthe page"), std::string::npos) << r.out; }},
        {"Referer of another site",
         [&](WebFrontAttackTest& t) {
             return t.Form("page=E", {{"HTTP_REFERER", "http://evil.example/lr/lr.exe?page=x"}});
         },
         "", staysOnSite},
        {"Referer of another port",
         [&](WebFrontAttackTest& t) {
             return t.Form("page=E", {{"HTTP_REFERER", "http://127.0.0.1:8/lr/lr.exe"}});
         },
         "", staysOnSite},
        {"forged Host without UseHttpHost",
         [&](WebFrontAttackTest& t) { return t.Form("page=E", {{"HTTP_HOST", "evil.example"}}); }, "",
         staysOnSite},
        {"forged Host with a Referer of the same host",
         [&](WebFrontAttackTest& t) {
             return t.Form("page=E", {{"HTTP_HOST", "evil.example:18999"},
                                      {"HTTP_REFERER", "http://evil.example:18999/lr/lr.exe?page=x"}});
         },
         "", staysOnSite},
        {"https Referer on a plain request",
         [&](WebFrontAttackTest& t) {
             return t.Form("_System=Login&_Login=1&_Account=ann&Password=no&page=E",
                           {{"HTTP_REFERER", "https://127.0.0.1:18999/lr/lr.exe"}});
         },
         "10101", notSecure},
        {"password log-in by GET",
         [&](WebFrontAttackTest& t) {
             return t.Send("GET", "_System=Login&_Login=1&_Account=ann&Password=pw&page=E", "", "");
         },
         "10101", noSession},
        {"administrator log-in by GET",
         [&](WebFrontAttackTest& t) { return t.Send("GET", "_System=Admin&Password=secret&page=E", "", ""); },
         "10101", noSession},
        {"log-in by the digest property",
         [&](WebFrontAttackTest& t) {
             return t.Form("_System=Login&_Login=1&_PropName=_md5&_Account=" + Md5Hex("pw") +
                           "&Password=pw&page=E");
         },
         "10101", noSession},
        {"forged method POSTX",
         [&](WebFrontAttackTest& t) {
             return t.Send("POSTX", "", "application/x-www-form-urlencoded", "page=index");
         },
         "", [](const Result& r) { EXPECT_EQ(r.out.find("the page"), std::string::npos) << r.out; }},
        {"forged method GETX",
         [&](WebFrontAttackTest& t) { return t.Send("GETX", "page=index", "", ""); }, "",
         [](const Result& r) { EXPECT_EQ(r.out.find("the page"), std::string::npos) << r.out; }},
        {"compiled route with a name after .html",
         [&](WebFrontAttackTest& t) {
             t.Send("GET", "page=index", "", "");  // writes the compiled page
             return t.Send("GET", "page=index.htmlXYZ", "", "");
         },
         "302", pageNotRun},
        {"compiled route into a sub-folder",
         [&](WebFrontAttackTest& t) {
             // A compiled file where a template of a sub-folder would have
             // one (an include's, say).
             t.Send("GET", "page=index", "", "");
             const std::string binary = t.Dir() + "/lr/page/binary";
             std::filesystem::create_directories(binary + "/sub");
             std::filesystem::copy_file(binary + "/index.cbs", binary + "/sub/inner.cbs",
                                        std::filesystem::copy_options::overwrite_existing);
             return t.Send("GET", "page=sub/inner", "", "");
         },
         "302", pageNotRun},
        {"anonymous AddWorkSpace",
         [&](WebFrontAttackTest& t) { return t.Send("GET", "page=CallAddWorkSpace", "", ""); }, nullptr,
         guarded},
        {"anonymous SetURL by POST",
         [&](WebFrontAttackTest& t) { return t.Form("page=CallSetURL"); }, nullptr, guarded},
        {"anonymous SetAdminPassword",
         [&](WebFrontAttackTest& t) {
             return t.Form("page=CallSetAdminPassword&Password=x&Retype=x");
         },
         nullptr, guarded},
        {"anonymous DeleteMailServer",
         [&](WebFrontAttackTest& t) { return t.Send("GET", "page=CallDeleteMailServer", "", ""); }, nullptr,
         guarded},
        {"anonymous visit of a system page (which opens a session)",
         [&](WebFrontAttackTest& t) { return t.Send("GET", "page=SystemInfo", "", ""); }, "",
         [](const Result& r) { EXPECT_NE(r.out.find("system page"), std::string::npos) << r.out; }},
        {"unguarded read-only method still answers",
         [&](WebFrontAttackTest& t) { return t.Send("GET", "page=Alive", "", ""); }, "",
         [](const Result& r) { EXPECT_NE(r.out.find("alive"), std::string::npos) << r.out; }},
    };

    std::filesystem::create_directories(dir_ + "/lr/page/sub");
    Put(dir_ + "/lr/page/sub/inner.html", "inner\n");
    for (const Attack& attack : attacks) {
        SCOPED_TRACE(attack.what);
        const Result r = attack.send(*this);
        // No crash: the program ends by itself, with a response.
        EXPECT_NE(r.exitCode, -1) << r.err;
        EXPECT_FALSE(r.out.empty());
        if (attack.code != nullptr) {
            EXPECT_EQ(ErrorCode(r.out), attack.code) << r.out.substr(0, 600);
        }
        EXPECT_TRUE(HeaderLinesEndInCrLf(HeaderBlock(r.out))) << r.out.substr(0, 600);
        // No upload outlives its request.
        EXPECT_EQ(FilesBelow(dir_ + "/lr/tmp"), 0u);
        if (attack.check)
            attack.check(r);
    }
    // No anonymous request left a session file behind.
    EXPECT_EQ(FilesBelow(dir_ + "/lr/session"), 0u);
}

// Bodies an anonymous client can send to any page: an upload over the
// installation's limit and a JSON body of millions of tiny values. Both are
// refused as oversized, leave nothing in the upload folder and cost the
// process memory in proportion to the body, not twenty times it.
TEST_F(WebFrontAttackTest, OversizedUploadAndHugeJsonBodyAreRefusedInBoundedMemory)
{
    Put(dir_ + "/lr.ini", "[Server]\r\nMaxUploadSize=1\r\n");  // 1 MiB
    const char* multipart = "multipart/form-data; boundary=XyZ";
    const Result small =
        Send("POST", "page=index", multipart, Part("f", "a.bin", std::string(512 * 1024, 'x')) + "--XyZ--\r\n");
    EXPECT_EQ(ErrorCode(small.out), "") << small.out.substr(0, 600);
    EXPECT_NE(small.out.find("the page"), std::string::npos) << small.out.substr(0, 600);

    const Result big =
        Send("POST", "page=index", multipart, Part("f", "a.bin", std::string(3 * 1024 * 1024, 'x')) + "--XyZ--\r\n");
    EXPECT_EQ(ErrorCode(big.out), "2") << big.out.substr(0, 600);
    EXPECT_EQ(big.out.find("the page"), std::string::npos);
    EXPECT_EQ(FilesBelow(dir_ + "/lr/tmp"), 0u);

    // 48 MiB of empty arrays: 16 million values, far over the argument limit.
    std::string json = "[";
    const size_t count = 16u * 1024 * 1024;
    json.reserve(count * 3 + 2);
    for (size_t i = 0; i < count; i++)
        json += "[],";
    json += "[]]";
    const Result huge = Send("POST", "page=index", "application/json", json);
    EXPECT_EQ(ErrorCode(huge.out), "2") << huge.out.substr(0, 600);
    EXPECT_EQ(FilesBelow(dir_ + "/lr/tmp"), 0u);
    // The sanitizer's own bookkeeping (freed blocks kept back) has no place
    // in this figure.
#if !defined(__SANITIZE_ADDRESS__)
    const long bodyKiB = static_cast<long>(json.size() / 1024);
    EXPECT_LT(huge.peakRssKiB, 3 * bodyKiB + 64 * 1024) << "peak " << huge.peakRssKiB << " KiB";
#endif

    // Within the value limit, nesting deeper than the parser allows is
    // malformed.
    std::string nested;
    for (int i = 0; i < 50000; i++)
        nested += "{\"a\":";
    EXPECT_EQ(ErrorCode(Send("POST", "page=index", "application/json", nested).out), "10801");
}

// A value that names something short (a page, the kind of answer, a
// charset, a log-in action, a database entry, an id) is refused as soon as
// it is longer than a name can be, before the rest of it is read: a huge
// page name costs the process next to nothing, however it is sent, and the
// error page names only its start.
TEST_F(WebFrontAttackTest, OverlongNamesAreRefusedBeforeTheRestIsRead)
{
    Put(dir_ + "/lr/page/LRError.html", "missing=[$MissingPage]\n");
    const char* multipart = "multipart/form-data; boundary=XyZ";
    // A child's peak counts what this process held at most before it (tests
    // run before this one in the same process): a small request says how
    // much that is.
    [[maybe_unused]] const long floorKiB = SendLarge("application/x-www-form-urlencoded", "page=E", 0, 'A', "").peakRssKiB;
    [[maybe_unused]] const long limitKiB = std::max(64L * 1024, floorKiB + 16 * 1024);
    const size_t huge = 63u * 1024 * 1024;
    const std::string part = Part("page", "", "");
    for (const auto& [what, r] :
         {std::pair{"form body", SendLarge("application/x-www-form-urlencoded", "page=", huge, 'A', "")},
          std::pair{"multipart", SendLarge(multipart, part.substr(0, part.size() - 2), huge, 'A', "\r\n--XyZ--\r\n")}}) {
        SCOPED_TRACE(what);
        EXPECT_EQ(ErrorCode(r.out), "302") << r.out.substr(0, 600);
        EXPECT_NE(r.out.find("missing=[" + std::string(40, 'A') + "\xE2\x80\xA6]"), std::string::npos)
            << r.out.substr(0, 600);
        EXPECT_EQ(r.out.find(std::string(41, 'A')), std::string::npos);
#if !defined(__SANITIZE_ADDRESS__)
        EXPECT_LT(r.peakRssKiB, limitKiB) << "peak " << r.peakRssKiB << " KiB, a small request's " << floorKiB;
#endif
    }

    // Every bounded name, by every road: 255 bytes pass, 256 are refused.
    const std::string fits(255, '7');
    const std::string over(256, '7');
    for (const char* name : {"page", "ct", "oencoding", "encoding", "_System", "rw", "r", "WID", "BS", "VID"}) {
        SCOPED_TRACE(name);
        const std::string refusal = std::string(name) == "page" ? "302" : "2";
        auto roads = [&](const std::string& value) {
            const std::string piece = std::string(name) + "=" + value;
            return std::vector<Result>{Send("GET", piece, "", ""), Form(piece),
                                       Send("POST", "", multipart, Part(name, "", value) + "--XyZ--\r\n")};
        };
        for (const Result& r : roads(over))
            EXPECT_EQ(ErrorCode(r.out), refusal) << r.out.substr(0, 400);
        for (const Result& r : roads(fits))
            EXPECT_NE(ErrorCode(r.out), "2") << r.out.substr(0, 400);
    }
    // Percent escapes count as the bytes they stand for.
    std::string escaped;
    for (int i = 0; i < 255; i++)
        escaped += "%41";
    EXPECT_NE(ErrorCode(Form("ct=" + escaped).out), "2");
    EXPECT_EQ(ErrorCode(Form("ct=" + escaped + "%41").out), "2");
}

// The sentences of an error page (the missing page, the database, the user,
// the application) are the server's: a request that brings their names
// brings nothing under them, by any road.
TEST_F(WebFrontAttackTest, ErrorPagesShowNothingOfTheClientsMaking)
{
    const std::string shown = "missing=[$MissingPage] odb=[$ODBName] user=[$ErrorUser] app=[$AppName] os=[$OSError]\n";
    Put(dir_ + "/lr/page/LRError.html", shown);
    // What the JSON body's members give the page.
    Put(dir_ + "/lr/page/FromJson.html", "'$Command.JSON.ExtractRequest\n" + shown);
    std::string pieces;
    std::string parts;
    std::string json = "{\"page\":\"FromJson\"";
    for (const char* name : {"MissingPage", "ODBName", "ODBDamaged", "AppName", "ErrorUser", "OSError"}) {
        pieces += std::string("&") + name + "=FORGED";
        parts += Part(name, "", "FORGED");
        json += std::string(",\"") + name + "\":\"FORGED\"";
    }
    json += "}";
    const std::vector<std::pair<const char*, Result>> roads = {
        {"query", Send("GET", "page=NoSuchPage" + pieces, "", "")},
        {"form", Form("page=NoSuchPage" + pieces)},
        {"bare names", Form("page=NoSuchPage&" + pieces.substr(1) + "&MissingPage")},
        {"multipart", Send("POST", "page=NoSuchPage", "multipart/form-data; boundary=XyZ", parts + "--XyZ--\r\n")},
        {"json", Send("POST", "page=FromJson", "application/json", json)},
    };
    for (const auto& [what, r] : roads) {
        SCOPED_TRACE(what);
        EXPECT_NE(r.out.find("missing=["), std::string::npos) << r.out.substr(0, 600);
        EXPECT_EQ(r.out.find("FORGED"), std::string::npos) << r.out.substr(0, 600);
    }
    EXPECT_NE(roads[0].second.out.find("missing=[NoSuchPage]"), std::string::npos) << roads[0].second.out;
}

// Log-out is a change of state: a link (GET) or another site's form (no
// ticket of the session) ends nothing, the session's own form does.
TEST_F(WebFrontAttackTest, OnlyTheSessionsOwnFormLogsOut)
{
    Put(dir_ + "/lr/page/Ticket.html", "ticket=[$System.MakeCSRFKey]\n");
    const std::string cookie =
        lrtest::SessionCookie(Form("_System=Login&_Login=1&_Account=ann&Password=pw&page=E").out);
    ASSERT_FALSE(cookie.empty());
    const Env withCookie{{"HTTP_COOKIE", cookie}};
    auto loggedIn = [&] {
        Env env = BaseEnv("GET", "page=E");
        env["HTTP_COOKIE"] = cookie;
        return lrtest::RunProgram(dir_ + "/lr.exe", env).out.find("X-Korvel-User: ") != std::string::npos;
    };
    ASSERT_TRUE(loggedIn());

    Send("GET", "_System=Login&_Logout=1&page=E", "", "", withCookie);
    EXPECT_TRUE(loggedIn());
    const Result forged = Form("_System=Login&_Logout=1&page=E", withCookie);
    EXPECT_EQ(ErrorCode(forged.out), "10103") << forged.out.substr(0, 600);
    EXPECT_TRUE(loggedIn());

    const std::string page = Send("GET", "page=Ticket", "", "", withCookie).out;
    const size_t at = page.find("ticket=[");
    ASSERT_NE(at, std::string::npos) << page;
    const std::string ticket = page.substr(at + 8, page.find(']', at) - at - 8);
    ASSERT_FALSE(ticket.empty()) << page;
    const Result out = Form("_System=Login&_Logout=1&page=E&CSRFTicket=" + ticket, withCookie);
    EXPECT_EQ(ErrorCode(out.out), "") << out.out.substr(0, 600);
    EXPECT_FALSE(loggedIn());
}

// A database that fails to open is named on the error page; only the
// administrator learns the folder the server keeps it in.
TEST_F(WebFrontAttackTest, ErrorPageShowsDatabaseFoldersOnlyToTheAdministrator)
{
    Put(dir_ + "/lr/page/LRError.html", "db=[$ODBName]\n");
    const Result admin = Form("_System=Admin&Password=secret&page=E");
    const std::string adminCookie = lrtest::SessionCookie(admin.out);
    ASSERT_FALSE(adminCookie.empty()) << admin.out;
    Put(dir_ + "/lr/data/user.odbx", std::string(8192, 'x'));  // no database any more

    const Result anonymous = Form("_System=Login&_Login=1&_Account=ann&Password=pw&page=E");
    EXPECT_NE(anonymous.out.find("db=[user.odbx]"), std::string::npos) << anonymous.out;
    EXPECT_EQ(anonymous.out.find(dir_), std::string::npos) << anonymous.out;

    const Result shown = Form("_System=Login&_Login=1&_Account=ann&Password=pw&page=E", {{"HTTP_COOKIE", adminCookie}});
    EXPECT_NE(shown.out.find("db=[" + dir_ + "/lr/data/user.odbx]"), std::string::npos) << shown.out;
}

bool LoggedIn(const Result& r) { return ErrorCode(r.out).empty() && r.out.find("LRSESSID=") != std::string::npos; }

TEST_F(WebFrontAttackTest, UnknownAccountAndWrongPasswordLookAlike)
{
    const Result unknown = Form("_System=Login&_Login=1&_Account=nobody&Password=pw&page=E");
    const Result wrong = Form("_System=Login&_Login=1&_Account=ann&Password=wrong&page=E");
    EXPECT_EQ(ErrorCode(unknown.out), "10101");
    EXPECT_EQ(unknown.out, wrong.out);
}

TEST_F(WebFrontAttackTest, GuessesUnderOneSpellingLockEverySpellingFromThatAddressOnly)
{
    const Env guesser = {{"REMOTE_ADDR", "192.0.2.8"}};
    for (int i = 0; i < 5; i++)
        Form("_System=Login&_Login=1&_Account=ann&Password=wrong&page=E", guesser);
    // Every way of naming ann, with her right password, is refused from the
    // guessing address: the lock is the address's, whatever it names.
    ASSERT_NE(annId_, 0u);
    for (const std::string& spelling :
         {std::string("_Account=ann"), "_ID=" + std::to_string(annId_), std::string("_PropName=Mail&_Account=ann%40example.com")}) {
        SCOPED_TRACE(spelling);
        const Result r = Form("_System=Login&_Login=1&" + spelling + "&Password=pw&page=E", guesser);
        EXPECT_EQ(ErrorCode(r.out), "10101") << r.out;
        EXPECT_EQ(r.out.find("LRSESSID="), std::string::npos);
    }
    // The owner, elsewhere, still gets in.
    EXPECT_TRUE(LoggedIn(Form("_System=Login&_Login=1&_Account=ann&Password=pw&page=E",
                              {{"REMOTE_ADDR", "192.0.2.9"}})));
}

TEST_F(WebFrontAttackTest, GuessesFromManyAddressesUnderManySpellingsSlowTheUserDownButDoNotLockHerOut)
{
    // Five addresses, a spelling each: four guesses apiece would stay below
    // every address lock, and all of them count for the one user.
    const std::string spellings[] = {"_Account=ann", "_ID=" + std::to_string(annId_),
                                     "_PropName=Mail&_Account=ann%40example.com", "_Account=ann",
                                     "_ID=" + std::to_string(annId_)};
    for (int i = 0; i < 5; i++)
        Form("_System=Login&_Login=1&" + spellings[i] + "&Password=wrong&page=E",
             {{"REMOTE_ADDR", "198.51.100." + std::to_string(i + 1)}});
    const auto started = std::chrono::steady_clock::now();
    const Result owner = Form("_System=Login&_Login=1&_PropName=Mail&_Account=ann%40example.com&Password=pw&page=E",
                              {{"REMOTE_ADDR", "192.0.2.9"}});
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(LoggedIn(owner)) << owner.out;
    // Five failures for her: the first step of the delay.
    EXPECT_GE(waited, std::chrono::milliseconds(250));
}

TEST_F(WebFrontAttackTest, AdministratorIsNotLockedOutByFailuresFromOtherAddresses)
{
    // Six wrong passwords, five of them from one address.
    Form("_System=Admin&Password=wrong&page=E", {{"REMOTE_ADDR", "203.0.113.1"}});
    for (int i = 0; i < 5; i++)
        Form("_System=Admin&Password=wrong&page=E", {{"REMOTE_ADDR", "192.0.2.10"}});
    // The guessing address is locked, even for the right password ...
    const Result guesser = Form("_System=Admin&Password=secret&page=E", {{"REMOTE_ADDR", "192.0.2.10"}});
    EXPECT_EQ(ErrorCode(guesser.out), "10202") << guesser.out;
    // ... and the administrator, from elsewhere, is not.
    const Result admin = Form("_System=Admin&Password=secret&page=E", {{"REMOTE_ADDR", "192.0.2.11"}});
    EXPECT_TRUE(LoggedIn(admin)) << admin.out;
}

TEST_F(WebFrontAttackTest, HttpsRequestsGetSecureCookiesAndALogInStillWorks)
{
    const Result login = Form("_System=Login&_Login=1&_Account=ann&Password=pw&page=E", {{"HTTPS", "on"}});
    EXPECT_EQ(ErrorCode(login.out), "") << login.out;
    const size_t at = login.out.find("Set-Cookie: LRSESSID=");
    ASSERT_NE(at, std::string::npos) << login.out;
    EXPECT_NE(login.out.substr(at, login.out.find('\r', at) - at).find("; secure"), std::string::npos);
    // The session file holds neither the password nor its digest.
    for (const auto& entry : std::filesystem::directory_iterator(dir_ + "/lr/session")) {
        if (entry.is_directory())
            continue;
        const std::string bytes = lrtest::ReadFile(entry.path().string());
        EXPECT_EQ(bytes.find(Md5Hex("pw")), std::string::npos);
    }
}

TEST_F(WebFrontAttackTest, OldDigestsAreReplacedBySaltedRecordsAtTheNextLogIn)
{
    // ann's MD5 digest is accepted once ...
    EXPECT_EQ(Ann("_md5"), Md5Hex("pw"));
    const Result first = Form("_System=Login&_Login=1&_Account=ann&Password=pw&page=E");
    ASSERT_TRUE(LoggedIn(first)) << first.exitCode << first.out.substr(0, 400) << first.err;
    // ... and replaced: the record in its own property, its copy in the old
    // field, no MD5 left.
    const std::string record = Ann("_pbkdf2");
    EXPECT_EQ(record.rfind("pbkdf2-sha256$100000$", 0), 0u) << record;
    EXPECT_EQ(Ann("_md5"), record);
    EXPECT_TRUE(LoggedIn(Form("_System=Login&_Login=1&_Account=ann&Password=pw&page=E")));
    EXPECT_EQ(ErrorCode(Form("_System=Login&_Login=1&_Account=ann&Password=pW&page=E").out), "10101");
    EXPECT_EQ(Ann("_pbkdf2"), record);

    // The same for the administrator's file, whose layout stays.
    const std::string admin = Dir() + "/lr/data/admin";
    ASSERT_TRUE(LoggedIn(Form("_System=Admin&Password=secret&page=E")));
    const std::string file = lrtest::ReadFile(admin);
    EXPECT_EQ(file.rfind("object admin : Admin\n _md5=pbkdf2-sha256$100000$", 0), 0u) << file;
    EXPECT_EQ(file.find(Md5Hex("secret")), std::string::npos);
    EXPECT_TRUE(LoggedIn(Form("_System=Admin&Password=secret&page=E")));
    EXPECT_EQ(ErrorCode(Form("_System=Admin&Password=Secret&page=E").out), "10202");
    EXPECT_EQ(lrtest::ReadFile(admin), file);
}

// The row of the failure store that slows an account down, set as if it had
// had `count` failures from everywhere just now.
void SlowAccountDown(const std::string& store, const std::string& accountKey, int count)
{
    HString hex;
    GetSHA256Hex(hex, accountKey.data(), static_cast<int>(accountKey.size()), false);
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(store.c_str(), &db));
    const std::string now = std::to_string(std::time(nullptr));
    const std::string sql = "INSERT OR REPLACE INTO failure VALUES('a" + std::string(hex.GetText()) + "', " +
                            std::to_string(count) + ", " + now + ", " + now + ", 0, " + now + " + 900)";
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr));
    sqlite3_close(db);
}

// Whether the error page says that a lock refused the log-in, and until
// when (the page of the test prints the sentence).
bool IsToldLocked(const std::string& out)
{
    static const std::regex told("text=\\[ログインの失敗が続いたため、この接続元からのログインを [0-9]{2}:[0-9]{2} まで停止しています");
    return std::regex_search(out, told);
}

// Attempts sent at once from one address, at an account that waits before
// each check: no more than the limit get their password checked, and the
// right password is refused while the lock holds, saying so and until when.
TEST_F(WebFrontAttackTest, ABurstFromOneAddressGetsNoMoreThanTheLimitCheckedAndIsToldOfTheLock)
{
    Put(dir_ + "/lr/page/LRError.html", "text=[$System.ErrorText]\n");
    const struct {
        const char* what;
        std::string accountKey;
        std::string wrong;
        std::string right;
        const char* wrongCode;
    } cases[] = {
        {"user", "#" + std::to_string(annId_), "_System=Login&_Login=1&_Account=ann&Password=wrong&page=E",
         "_System=Login&_Login=1&_Account=ann&Password=pw&page=E", "10101"},
        {"administrator", "\tadministrator", "_System=Admin&Password=wrong&page=E",
         "_System=Admin&Password=secret&page=E", "10202"},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Env burst = {{"REMOTE_ADDR", "192.0.2." + std::to_string(100 + round++)}};
        // The store exists once anything was counted; then the account has
        // thirteen failures from elsewhere: the longest wait before a check.
        Form(c.wrong, {{"REMOTE_ADDR", "198.51.100.200"}});
        SlowAccountDown(dir_ + "/lr/data/loginfail.db", c.accountKey, 13);

        constexpr int kBurst = 100;
        std::vector<Result> results(kBurst);
        std::vector<std::thread> senders;
        for (int i = 0; i < kBurst; i++)
            senders.emplace_back([&, i] { results[i] = Form(c.wrong, burst); });
        for (std::thread& sender : senders)
            sender.join();
        int checked = 0;
        int locked = 0;
        for (const Result& r : results) {
            EXPECT_EQ(ErrorCode(r.out), c.wrongCode);
            (IsToldLocked(r.out) ? locked : checked)++;
        }
        EXPECT_LE(checked, 5);
        EXPECT_EQ(checked + locked, kBurst);

        const Result right = Form(c.right, burst);
        EXPECT_EQ(ErrorCode(right.out), c.wrongCode) << right.out.substr(0, 600);
        EXPECT_EQ(right.out.find("LRSESSID="), std::string::npos);
        EXPECT_TRUE(IsToldLocked(right.out)) << right.out;
        // A wrong password says the very same: the lock tells nothing of it.
        const Result wrong = Form(c.wrong, burst);
        EXPECT_EQ(wrong.out, right.out);
    }
}

// One person mistyping behind an office's single address locks out only
// herself there, and is told so; her colleagues log in.
TEST_F(WebFrontAttackTest, OneMistypingColleagueLocksOnlyHerOwnAccountAtTheOfficeAddress)
{
    Put(dir_ + "/lr/page/LRError.html", "text=[$System.ErrorText]\n");
    const Env office = {{"REMOTE_ADDR", "192.0.2.20"}};
    for (int i = 0; i < 5; i++) {
        const Result typo = Form("_System=Login&_Login=1&_Account=ann&Password=typo&page=E", office);
        EXPECT_EQ(ErrorCode(typo.out), "10101");
        EXPECT_FALSE(IsToldLocked(typo.out)) << i;
    }
    // Her right password is not called wrong: she is told of the lock.
    EXPECT_TRUE(IsToldLocked(Form("_System=Login&_Login=1&_Account=ann&Password=pw&page=E", office).out));
    EXPECT_TRUE(LoggedIn(Form("_System=Login&_Login=1&_Account=bob&Password=pw2&page=E", office)));
    EXPECT_TRUE(LoggedIn(Form("_System=Admin&Password=secret&page=E", office)));
}

// Every log-in, as a user or as the administrator, gets a session id of its
// own and ends the one the browser had: an id known before never becomes a
// logged-in one.
TEST_F(WebFrontAttackTest, EveryLogInIssuesANewSessionIdAndEndsTheOldOne)
{
    Put(dir_ + "/lr/page/AdminOnly.html", "'$System.Access Admin\nadministration\n");
    auto get = [&](const char* page, const std::string& cookie) {
        Env env = BaseEnv("GET", std::string("page=") + page);
        env["HTTP_COOKIE"] = cookie;
        return lrtest::RunProgram(dir_ + "/lr.exe", env).out;
    };
    // A session someone else holds the id of (here his own log-in's).
    const std::string anonymous =
        lrtest::SessionCookie(Form("_System=Login&_Login=1&_Account=bob&Password=pw2&page=E").out);
    ASSERT_FALSE(anonymous.empty());

    const Result user = Form("_System=Login&_Login=1&_Account=ann&Password=pw&page=E", {{"HTTP_COOKIE", anonymous}});
    const std::string userCookie = lrtest::SessionCookie(user.out);
    ASSERT_FALSE(userCookie.empty()) << user.out;
    EXPECT_NE(userCookie, anonymous);
    EXPECT_EQ(get("E", anonymous).find("X-Korvel-User: "), std::string::npos);
    EXPECT_NE(get("E", userCookie).find("X-Korvel-User: "), std::string::npos);

    const Result admin = Form("_System=Admin&Password=secret&page=E", {{"HTTP_COOKIE", userCookie}});
    const std::string adminCookie = lrtest::SessionCookie(admin.out);
    ASSERT_FALSE(adminCookie.empty()) << admin.out;
    EXPECT_NE(adminCookie, userCookie);
    // The new id carries both log-ins; the old one neither.
    EXPECT_NE(get("AdminOnly", adminCookie).find("administration"), std::string::npos);
    EXPECT_NE(get("E", adminCookie).find("X-Korvel-User: "), std::string::npos);
    EXPECT_EQ(get("AdminOnly", userCookie).find("administration"), std::string::npos);
    EXPECT_EQ(get("E", userCookie).find("X-Korvel-User: "), std::string::npos);
}

// Another site's page can neither log its visitor in nor plant cookie
// attributes; the session cookie stays home.
TEST_F(WebFrontAttackTest, LogInFromAForeignOriginIsRefusedAndCookiesCarryNoPlantedAttributes)
{
    const struct {
        const char* origin;  // null: none sent
        bool admitted;
    } origins[] = {
        {nullptr, true}, {"http://127.0.0.1:18999", true}, {"http://evil.example", false},
        {"null", false}, {"http://127.0.0.1:18998", false}, {"https://127.0.0.1:18999", false},
    };
    for (const auto& o : origins) {
        SCOPED_TRACE(o.origin != nullptr ? o.origin : "-");
        Env env;
        if (o.origin != nullptr)
            env["HTTP_ORIGIN"] = o.origin;
        for (const char* body : {"_System=Login&_Login=1&_Account=ann&Password=pw&page=E",
                                 "_System=Admin&Password=secret&page=E"}) {
            const Result r = Form(body, env);
            EXPECT_EQ(LoggedIn(r), o.admitted) << body << r.out.substr(0, 400);
            if (!o.admitted) {
                EXPECT_EQ(ErrorCode(r.out), "10103") << body;
            }
        }
    }

    const Result login = Form("_System=Login&_Login=1&_Account=ann&Password=pw&page=E");
    const size_t session = login.out.find("Set-Cookie: LRSESSID=");
    ASSERT_NE(session, std::string::npos);
    EXPECT_NE(login.out.substr(session, login.out.find('\r', session) - session).find("; SameSite=Lax"),
              std::string::npos);

    const Result planted = Form("_System=Login&_Login=1&SaveAccount=1&Password=x&page=E"
                                "&_Account=x%3B%20Domain%3Devil.example%3B%20Max-Age%3D99999");
    const size_t at = planted.out.find("Set-Cookie: KRAccount=");
    ASSERT_NE(at, std::string::npos) << planted.out;
    const std::string line = planted.out.substr(at, planted.out.find('\r', at) - at);
    EXPECT_EQ(line.rfind("Set-Cookie: KRAccount=x%3B%20Domain%3Devil%2Eexample%3B%20Max%2DAge%3D99999; expires=", 0), 0u)
        << line;
    EXPECT_EQ(line.find("; Domain="), std::string::npos) << line;
    EXPECT_EQ(line.find("; Max-Age="), std::string::npos) << line;
    EXPECT_NE(line.find("; SameSite=Lax"), std::string::npos) << line;

    // Behind a proxy the browser knows the server by its configured base URL.
    Put(dir_ + "/lr.ini", "[Server]\r\nMaxRequestArguments=50\r\nBaseURL=https://mail.example.com/lr/\r\n");
    EXPECT_TRUE(LoggedIn(Form("_System=Login&_Login=1&_Account=ann&Password=pw&page=E",
                              {{"HTTP_ORIGIN", "https://mail.example.com"}})));
    EXPECT_EQ(ErrorCode(Form("_System=Login&_Login=1&_Account=ann&Password=pw&page=E",
                             {{"HTTP_ORIGIN", "https://mail.example.com.evil.example"}})
                            .out),
              "10103");
}

}  // namespace
