// A request runs its page template end to end: the server hands the
// template language the request arguments, the template folder and the
// system object, and drives the system object through the run (server,
// directories, "Date", open modes, commit and close).
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "core/HException.h"
#include "core/HServer.h"
#include "core/HHashMap.h"
#include "objdb/HDatabase.h"
#include "objdb/HObjectRegister.h"
#include "objdb/HSQLiteDatabase.h"
#include "script/HScriptHost.h"
#include "server/HCGIArgs.h"
#include "server/HLRServer.h"
#include "server/HMultiPart.h"
#include "server/StaticSetup.h"
#include "system/HGeneralSystem.h"
#include "system/HSystem.h"
#include "system/SystemDirectories.h"
#include "tests/TestSupport.h"
#include "tests/server/ServerTestSupport.h"
#include "program/Wiring.h"

namespace {

// A system object with the database entries the application object has, so
// that the open modes the request asks for can be seen.
class EntrySystem : public HSystem {
public:
    EntrySystem()
    {
        for (const char* name : {"user", "lr", "personal", "mail"})
            m_entries.emplace(name, std::make_unique<HDatabaseEntry>(nullptr, HDatabaseEntry::kWritableInPost, name));
    }
    HDatabaseEntry* FindDatabase(const char* name) override
    {
        auto found = m_entries.find(name != nullptr ? name : "");
        return found != m_entries.end() ? found->second.get() : nullptr;
    }
    int32_t Mode(const char* name) { return m_entries.at(name)->mode; }

private:
    std::map<std::string, std::unique_ptr<HDatabaseEntry>> m_entries;
};

class PageServer : public HLRServer {
public:
    EntrySystem* system = nullptr;
    std::string removeAtCommit;  // a file the request queues for removal
    std::string uploadTo;        // where the request queues its upload "f" to go

protected:
    std::unique_ptr<HSystem> CreateSystemObject() override
    {
        SetUserSubdirectoryNames("lr/data", "lr/file", "lr/session", "lr/tmp", "lr/log", "lr/thumbnail");
        auto made = std::make_unique<EntrySystem>();
        WireSystemObject(*made);
        system = made.get();
        return made;
    }
    void AfterPage() override
    {
        if (!removeAtCommit.empty())
            GetSystemObject()->GetFileActions().AddRemove(HString(removeAtCommit.c_str()));
        if (!uploadTo.empty())
            GetSystemObject()->GetFileActions().AddWrite(GetMultiPart().Find("f"), HString(uploadTo.c_str()));
    }
};

// No body tag: the page runner skips everything up to the body tag of a
// second page run in the same process, and these tests run several.
const char kPage[] =
    "<html>\n"
    "x=$text\n"
    "'if $n > 2\n"
    "many\n"
    "'else\n"
    "few\n"
    "'endif\n"
    "'for $i = 1 to $n\n"
    "[$i]\n"
    "'next\n"
    "<!--#include file=\"part\"-->\n"
    "</html>\n";

class PageRunTest : public lrtest::CgiRunTest {
protected:
    PageRunTest() : CgiRunTest("lr-page") {}

    void SetUp() override
    {
        CgiRunTest::SetUp();
        std::filesystem::create_directories(dir_ + "/data/lr/page");
        Put(dir_ + "/data/lr/page/hello.html", kPage);
        Put(dir_ + "/data/lr/page/part.html", "(part of $text)\n");
    }
    void TearDown() override
    {
        GetCGIArgs().RemoveAll();
        SetRequestArguments(nullptr);
        SetUserDataDirectory("");
        SetUserSubdirectoryNames(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    // The body of the response (what follows the header block).
    std::string Run(HLRServer& server, const char* query)
    {
        env_.Set("QUERY_STRING", query);
        const std::string out = RunCgi(server);
        const size_t end = out.find("\r\n\r\n");
        return end == std::string::npos ? out : out.substr(end + 4);
    }

};

TEST_F(PageRunTest, PageRunsWithArgumentsBlocksAndIncludes)
{
    PageServer server;
    WiredServer serverWired(server);
    const std::string body = Run(server, "page=hello&text=%3Cb%3E%26&n=3");
    EXPECT_EQ(body,
              "<html>\r\nx=&lt;b&gt;&amp;\r\nmany\r\n[1]\r\n[2]\r\n[3]\r\n(part of &lt;b&gt;&amp;)\r\n</html>\r\n");
    EXPECT_EQ(server.GetErrorCode(), 0);

    // The loop and the branch follow the argument.
    GetCGIArgs().RemoveAll();
    PageServer other;
    WiredServer otherWired(other);
    EXPECT_EQ(Run(other, "page=hello&text=y&n=1"), "<html>\r\nx=y\r\nfew\r\n[1]\r\n(part of y)\r\n</html>\r\n");
}

TEST_F(PageRunTest, IncludesOfSubfoldersStayInsideTheTemplateFolder)
{
    std::filesystem::create_directories(dir_ + "/data/lr/page/sub");
    Put(dir_ + "/data/lr/page/sub/part.html", "[sub]\n");
    Put(dir_ + "/data/lr/secret.html", "[secret]\n");
    Put(dir_ + "/data/lr/page/inc.html",
        "<!--#include file=\"sub/part\"-->\n"
        "<!--#include file=\"../secret\"-->\n"
        "<!--#include file=\"sub/../../secret\"-->\n"
        "<!--#include file=\"sub\\..\\..\\secret\"-->\n"
        "<!--#include file=\"/tmp/secret\"-->\n"
        "end\n");
    PageServer server;
    WiredServer serverWired(server);
    EXPECT_EQ(Run(server, "page=inc"), "[sub]\r\nend\r\n");
}

// A request that reads a database file before its page holds that read
// through the page, and lets it go before the answer leaves and the commit:
// a writer that comes meanwhile is kept out until then, not longer.
class HoldingServer : public PageServer {
public:
    std::string file;
    bool keptOutDuringPage = false;
    bool writableAfterPage = false;

    bool Writable()
    {
        sqlite3* writer = nullptr;
        sqlite3_open_v2(file.c_str(), &writer, SQLITE_OPEN_READWRITE, nullptr);
        const bool got = sqlite3_exec(writer, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close_v2(writer);
        return got;
    }

protected:
    void PrepareRequest() override
    {
        PageServer::PrepareRequest();
        m_reader = std::make_unique<HSQLiteDatabase>();
        ASSERT_TRUE(m_reader->Open(file.c_str(), HDatabase::kModeReadOnly));
    }
    void CheckPageAccess() override
    {
        PageServer::CheckPageAccess();
        keptOutDuringPage = !Writable();
    }
    void AfterPage() override
    {
        writableAfterPage = Writable();
        PageServer::AfterPage();
    }

private:
    std::unique_ptr<HSQLiteDatabase> m_reader;
};

TEST_F(PageRunTest, ReadsHeldForThePageEndBeforeTheAnswerLeaves)
{
    HoldingServer server;
    WiredServer serverWired(server);
    server.file = dir_ + "/held.odbx";
    {
        HSQLiteDatabase made;
        ASSERT_TRUE(made.Create(server.file.c_str(), HDatabase::kModeReadWrite));
    }
    Run(server, "page=hello&n=0");
    EXPECT_EQ(server.GetErrorCode(), 0);
    EXPECT_TRUE(server.keptOutDuringPage) << "the page's read was not held";
    EXPECT_TRUE(server.writableAfterPage) << "the hold outlived the page";
}

TEST_F(PageRunTest, RunHandsTheSystemObjectServerDirectoriesAndDate)
{
    PageServer server;
    WiredServer serverWired(server);
    Run(server, "page=hello&n=0");
    ASSERT_NE(server.system, nullptr);
    EXPECT_EQ(FindSystem(), server.system);
    EXPECT_EQ(server.GetSystemObject(), server.system);
    EXPECT_EQ(server.system->GetServerObject(), &server);
    EXPECT_EQ(GetRequestArguments(), &GetCGIArgs());
    EXPECT_EQ(GetScriptHost().GetSystem(), server.system);
    EXPECT_EQ(&GetScriptHost().GetRequestArguments(), &GetCGIArgs());
    EXPECT_EQ(GetUserDataDirectory().GetText(), dir_ + "/data/");
    EXPECT_EQ(std::string(GetSessionDirectory()), dir_ + "/data/lr/session");
    EXPECT_EQ(std::string(GetDataDirectory()), dir_ + "/data/lr/data");
    // A GET counts as such for the system object's open modes.
    EXPECT_FALSE(server.system->IsPostRequest());

    const HValue& date = GetCGIArgs().GetValue("Date");
    ASSERT_EQ(date.GetType(), HValue::kDate);
    EXPECT_EQ(date.GetDate().date.Compare(server.system->GetRequestDateTime().date), 0);
}

TEST_F(PageRunTest, RequestNamesItsOwnDate)
{
    PageServer server;
    WiredServer serverWired(server);
    Run(server, "page=hello&n=0&Date=2020/01/02");
    const HValue& date = GetCGIArgs().GetValue("Date");
    EXPECT_NE(date.GetType(), HValue::kEmpty);
    // The request's own argument is kept, not joined by a second one.
    int count = 0;
    HPosition pos = GetCGIArgs().GetHeadPosition();
    while (pos != nullptr)
        count += GetCGIArgs().GetNext(pos)->GetName().CompareNoCase("Date") == 0 ? 1 : 0;
    EXPECT_EQ(count, 1);
}

TEST_F(PageRunTest, CommitRunsQueuedFileActionsOnlyAfterASuccessfulPage)
{
    const std::string victim = dir_ + "/data/lr/victim";
    Put(victim, "x");
    {
        PageServer server;
        WiredServer serverWired(server);
        server.removeAtCommit = victim;
        Run(server, "page=hello&n=0");
        EXPECT_FALSE(std::filesystem::exists(victim));
    }

    // A page with a syntax error fails with 301 before the commit: the error
    // page template runs and the queued action never does.
    Put(victim, "x");
    Put(dir_ + "/data/lr/page/bad.html", "<html>\n'next\n");
    Put(dir_ + "/data/lr/page/LRError.html", "<html>failed $text</html>\n");
    GetCGIArgs().RemoveAll();
    PageServer server;
    WiredServer serverWired(server);
    server.removeAtCommit = victim;
    const std::string body = Run(server, "page=bad&text=here");
    EXPECT_EQ(server.GetErrorCode(), ServerError::TemplateSyntax);
    EXPECT_EQ(body, "<html>failed here</html>\r\n");
    EXPECT_TRUE(std::filesystem::exists(victim));
}

TEST_F(PageRunTest, UploadIsMovedIntoPlaceAtTheCommit)
{
    const std::string body =
        "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\n"
        "Content-Type: text/plain\r\n\r\nuploaded bytes\r\n--XyZ--\r\n";
    const std::string input = dir_ + "/body";
    Put(input, body);
    env_.Set("REQUEST_METHOD", "POST");
    env_.Set("CONTENT_TYPE", "multipart/form-data; boundary=XyZ");
    env_.Set("CONTENT_LENGTH", std::to_string(body.size()).c_str());

    // The body arrives on standard input, as from the web server.
    FILE* file = fopen(input.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    const int savedInput = dup(0);
    dup2(fileno(file), 0);
    fclose(file);
    clearerr(stdin);
    PageServer server;
    WiredServer serverWired(server);
    server.uploadTo = dir_ + "/data/lr/stored.txt";
    Run(server, "page=hello&n=0");
    dup2(savedInput, 0);
    close(savedInput);
    clearerr(stdin);

    EXPECT_EQ(server.GetErrorCode(), 0);
    EXPECT_EQ(Get(dir_ + "/data/lr/stored.txt"), "uploaded bytes");
    // The upload was written below the user data directory's temporary
    // folder and moved away from there.
    EXPECT_TRUE(std::filesystem::is_empty(dir_ + "/data/lr/tmp"));
    GetMultiPart().RemoveAll();
}

TEST_F(PageRunTest, ArgumentsSetRestoreAndOpenModes)
{
    struct Case {
        const char* query;
        int32_t user, lr, personal, mail;
    };
    constexpr int32_t P = HDatabaseEntry::kWritableInPost;
    constexpr int32_t R = HDatabaseEntry::kReadOnly;
    constexpr int32_t W = HDatabaseEntry::kReadWrite;
    const Case cases[] = {
        {"", P, P, P, P},
        {"rw=USER", W, P, P, P},
        {"rw=mail", P, P, P, W},
        {"rw=nosuch", P, P, P, P},
        {"rw=1", W, W, W, P},
        {"r=1", R, R, P, P},
        {"r=0", P, P, P, P},
        {"r=mail", P, P, P, R},
        {"rw=1&r=1", R, R, W, P},
    };
    // Writing is asked for only by a posted form.
    env_.Set("REQUEST_METHOD", "POST");
    for (const Case& c : cases) {
        GetCGIArgs().RemoveAll();
        PageServer server;
        WiredServer serverWired(server);
        Run(server, (std::string("page=hello&n=0&") + c.query).c_str());
        ASSERT_NE(server.system, nullptr);
        EXPECT_EQ(server.system->Mode("user"), c.user) << c.query;
        EXPECT_EQ(server.system->Mode("lr"), c.lr) << c.query;
        EXPECT_EQ(server.system->Mode("personal"), c.personal) << c.query;
        EXPECT_EQ(server.system->Mode("mail"), c.mail) << c.query;
        EXPECT_FALSE(server.system->IsRestoreMode()) << c.query;
    }
    // A GET never opens a database for writing, whatever it asks.
    env_.Set("REQUEST_METHOD", "GET");
    for (const char* query : {"page=hello&n=0&rw=1", "page=hello&n=0&rw=USER"}) {
        GetCGIArgs().RemoveAll();
        PageServer server;
        WiredServer serverWired(server);
        Run(server, query);
        ASSERT_NE(server.system, nullptr);
        EXPECT_EQ(server.system->Mode("user"), P) << query;
        EXPECT_EQ(server.system->Mode("lr"), P) << query;
    }

    GetCGIArgs().RemoveAll();
    PageServer server;
    WiredServer serverWired(server);
    Run(server, "page=hello&n=0&_RestoreMode=1");
    EXPECT_TRUE(server.system->IsRestoreMode());
}

TEST_F(PageRunTest, RunMakesTheGeneralSystemObjectWithItsSwitches)
{
    // The cloud's user administration keeps passwords as SHA-256 digests.
    Put(dir_ + "/data/lr.ini", "[Server]\r\nIsCloud=1\r\n");
    HLRServer server;
    WiredServer serverWired(server);
    env_.Set("REQUEST_METHOD", "POST");
    Run(server, "page=hello&n=0&rw=User&backup=1");
    env_.Set("REQUEST_METHOD", "GET");
    auto* general = dynamic_cast<HGeneralSystem*>(server.GetSystemObject());
    ASSERT_NE(general, nullptr);
    EXPECT_EQ(FindSystem(), general);
    EXPECT_EQ(general->GetUserDatabase().mode, HDatabaseEntry::kReadWrite);
    EXPECT_TRUE(general->IsBackupMode());
    EXPECT_TRUE(general->GetUseSHA256());
    EXPECT_STREQ(HString(general->GetProperty("Version").GetText()).GetText(), "5.4");
    EXPECT_FALSE(server.IsLoggedIn());

    // Cloud mode without the user administration keeps MD5 digests.
    Put(dir_ + "/data/debug.ini", "[Server]\r\nIsCloudUserAdmin=0\r\n");
    GetCGIArgs().RemoveAll();
    HLRServer plain;
    WiredServer plainWired(plain);
    Run(plain, "page=hello&n=0");
    auto* other = dynamic_cast<HGeneralSystem*>(plain.GetSystemObject());
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->GetUserDatabase().mode, HDatabaseEntry::kReadOnly);
    EXPECT_FALSE(other->IsBackupMode());
    EXPECT_FALSE(other->GetUseSHA256());
}

TEST(ServerScriptHostTest, ServerIsTheHostForItsLifetime)
{
    HScriptHost* before = &GetScriptHost();
    {
        HLRServer server;
        WiredServer serverWired(server);
        HScriptHost& host = GetScriptHost();
        EXPECT_NE(&host, before);
        EXPECT_EQ(&host.GetRequestArguments(), &GetCGIArgs());

        HString alert;
        EXPECT_FALSE(host.GetAlertInclude(alert));
        server.SetAlertInclude(true);
        server.SetAlertPage("LRAlert");
        ASSERT_TRUE(host.GetAlertInclude(alert));
        EXPECT_STREQ(alert.GetText(), "LRAlert");

        EXPECT_FALSE(host.AreDefaultHeadersWritten());
        server.SetHeadersWritten(true);
        EXPECT_TRUE(host.AreDefaultHeadersWritten());

        // Free space is measured on the disk of the user data directory.
        SetUserDataDirectory("");
        EXPECT_EQ(host.GetDiskFreeBytes(), -1);
        SetUserDataDirectory("/tmp/");
        EXPECT_GT(host.GetDiskFreeBytes(), 0);
        SetUserDataDirectory("");
    }
    EXPECT_EQ(&GetScriptHost(), before);
}

TEST(StaticSetUpTest, BuildsTheServerAndRegistersTheStoredClasses)
{
    RunStaticSetUp();
    HLRServer& server = GetProgramServer();
    // The set-up only builds it: the wiring makes it the process's server.
    EXPECT_NE(&GetServer(), static_cast<HServer*>(&server));
    EXPECT_STREQ(server.GetProgramName().GetText(), "lr.exe");
    const HHashMapStringToPtr* registry = HObjectRegisterBase::GetRegistry();
    ASSERT_NE(registry, nullptr);
    for (const char* name : {"Users", "User", "Groups", "Group", "Object", "Items", "Record", "List", "Relation",
                             "TimeStampMap", "StringMap", "DateMap", "DWordMap", "TreeSet", "UniqueStringRelation"}) {
        void* entry = nullptr;
        EXPECT_TRUE(registry->Lookup(name, entry)) << name;
    }
    // A second call builds nothing new.
    RunStaticSetUp();
    EXPECT_EQ(&GetProgramServer(), &server);
}

}  // namespace
