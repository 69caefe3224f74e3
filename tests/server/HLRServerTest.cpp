// The CGI run of the server object in process: the order of its steps for
// each kind of request, what a failure of a step turns into, and the
// server's own rules for arguments and directories. Every step is recorded
// by a server that overrides it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/DebugLog.h"
#include "core/HException.h"
#include "server/HCGIArgs.h"
#include "server/HLRServer.h"
#include "server/HServerLoginServices.h"
#include "server/HServerScriptHost.h"
#include "server/ServerFileSendHost.h"
#include "script/HScriptHost.h"
#include "system/FileLinks.h"
#include "system/HLoginServices.h"
#include "tests/TestSupport.h"
#include "tests/server/ServerTestSupport.h"
#include "program/Wiring.h"

namespace {

using lrtest::ScopedEnv;

using Steps = std::vector<std::string>;

// Each override appends its own name to steps before doing anything else, so a step that throws is
// still recorded. The overrides fall into two groups: those that only record, which keeps the run
// from loading settings or writing headers, and those that record and then call HLRServer, because
// later checks depend on their real effect. The public fields are set by a test before the run and
// decide what the replaced steps report back.
class RecordingServer : public HLRServer {
public:
    Steps steps;
    std::function<void()> pageAction;  // runs inside RunPage
    bool pageFound = false;
    bool available = true;
    std::string chosenPage;
    bool errorPageFails = false;

    void LoadIniFile(const char* path) override { steps.push_back("ini " + Name(path)); }
    void LoadDebugIniFile(const char* path) override { steps.push_back("debug " + Name(path)); }
    void Initialize() override { steps.push_back("Initialize"); }
    // The real check must run here: the test with a removed data directory depends on its false
    // result, which ends the run before the request is read.
    bool DataDirectoryExists() override
    {
        steps.push_back("DataDirectoryExists");
        return HLRServer::DataDirectoryExists();
    }
    // The base call fills the process-wide arguments from the environment, which the tests on
    // query strings, methods and id arguments then look at.
    void ReadRequest(int argc, char** argv) override
    {
        steps.push_back("ReadRequest");
        HLRServer::ReadRequest(argc, argv);
    }
    void CheckMaintenance() override { steps.push_back("CheckMaintenance"); }
    bool IsAvailable() override
    {
        steps.push_back("IsAvailable");
        return available;
    }
    void PrepareRequest() override
    {
        steps.push_back("PrepareRequest");
        HLRServer::PrepareRequest();
    }
    void WriteIdentityHeaders() override { steps.push_back("WriteIdentityHeaders"); }
    // Replaces the choice of a page by the test's own name. chosenPage is empty unless a test sets
    // it, and the run goes on with an empty name as well.
    void ChoosePage() override
    {
        steps.push_back("ChoosePage");
        SetPageName(chosenPage.c_str());
    }
    void CheckPage() override { steps.push_back("CheckPage"); }
    void CheckPageAccess() override { steps.push_back("CheckPageAccess"); }
    void WriteHeaders(const char*, const char*) override { steps.push_back("WriteHeaders"); }
    // The action runs before the result is returned, so it can change the server's state in the
    // middle of the run or throw in place of a page. A false result means that no such page was
    // found and makes the run show error 302, so tests of a normal page set pageFound.
    bool RunPage(const char*) override
    {
        steps.push_back("RunPage");
        if (pageAction)
            pageAction();
        return pageFound;
    }
    void WriteHtmlHeaders() override { steps.push_back("WriteHtmlHeaders"); }
    void AfterPage() override { steps.push_back("AfterPage"); }
    void CommitSystem() override { steps.push_back("CommitSystem"); }
    void WriteCompiledFiles(const char*) override { steps.push_back("WriteCompiledFiles"); }
    void CloseSystem() override { steps.push_back("CloseSystem"); }
    // The error code becomes part of the recorded step, so one comparison of steps checks both
    // that the error page came at the right place and which error it was for. With errorPageFails
    // set it throws after recording, which stands for an error page that itself breaks.
    void ShowErrorPage() override
    {
        steps.push_back("ShowErrorPage " + std::to_string(GetErrorCode()));
        if (errorPageFails)
            throw HServerException(ServerError::TemplateSyntax);
    }
    // Records the text it is given, which tells apart the two uses seen in these tests: the
    // message about a missing data directory and the text of a thrown HPageSwitch.
    void WriteErrorPage(const char* name) override { steps.push_back(std::string("WriteErrorPage ") + name); }
    void WriteFrameOptionsHeader() override { steps.push_back("WriteFrameOptionsHeader"); }
    void WriteLocationHeader() override { steps.push_back("WriteLocationHeader"); }
    void SetOutputEncoding(const char* name) override { steps.push_back(std::string("SetOutputEncoding ") + name); }

private:
    // Keeps only the file name, since the directory part differs between test runs and would make
    // the expected steps depend on it.
    static std::string Name(const char* path) { return std::filesystem::path(path).filename().string(); }
};

// The steps every request runs up to the page checks.
const Steps kHead = {"ini lr.ini",          "ini lr.ini",    "debug debug.ini",      "debug debug.ini",
                     "Initialize",          "DataDirectoryExists", "ReadRequest",    "CheckMaintenance",
                     "IsAvailable",         "PrepareRequest", "CheckMaintenance",     "WriteIdentityHeaders",
                     "ChoosePage",          "CheckPage",     "CheckPageAccess"};

// Works on a copy of the first list, so kHead stays unchanged for the tests that follow.
Steps Join(const Steps& a, const Steps& b)
{
    Steps out(a);
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// The base fixture supplies the environment in env_ and the directory tree under dir_ that the run
// works in. Tests change env_ before calling Run, because the request is read from the environment
// during the run.
class HLRServerRunTest : public lrtest::CgiRunTest {
protected:
    HLRServerRunTest() : CgiRunTest("lr-server") {}

    // Runs the request; returns what it wrote to standard output.
    std::string Run(RecordingServer& server) { return RunCgi(server); }
};

TEST_F(HLRServerRunTest, GetRunsEveryStepInOrderAndShowsMissingTemplate)
{
    RecordingServer server;
    // The wiring is declared after the server, so it is undone first, while the server it refers
    // to still exists. The other tests keep the same order.
    WiredServer serverWired(server);
    // The name holds characters with a meaning in HTML. The argument MissingPage is expected to
    // carry them unchanged, so whoever prints that argument into a page has to escape it.
    server.chosenPage = "a<b&'c";
    const std::string out = Run(server);
    // No such page: the error page for it (302, a 404), which names what
    // was asked for; the run still ends as a page's does.
    EXPECT_EQ(server.steps, Join(kHead, {"WriteHeaders", "RunPage", "ShowErrorPage 302", "AfterPage",
                                         "CommitSystem", "CloseSystem"}));
    EXPECT_EQ(std::string(GetCGIArgs().GetValue("MissingPage").GetText().GetText()), "a<b&'c");
    EXPECT_EQ(server.GetExitCode(), 0);
    // Both directories end in a slash, so a file name can be appended to them directly.
    EXPECT_EQ(server.GetUserDirectory().GetText(), dir_ + "/data/");
    EXPECT_EQ(server.GetProgramDirectory().GetText(), dir_ + "/bin/");
    // The shared connection was prepared under the data folder and released.
    EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/data/lr/data/transaction"));
    // Only the files' queues of waiters (turns) stay.
    for (const auto& entry : std::filesystem::directory_iterator(dir_ + "/data/lr/data/transaction"))
        EXPECT_EQ(entry.path().filename(), "turns");
}

TEST_F(HLRServerRunTest, FoundPageWritesNoFallbackAndPageCacheWritesCompiledFiles)
{
    RecordingServer server;
    WiredServer serverWired(server);
    server.pageFound = true;
    // The flag is set from inside the page, after the headers step. The run therefore has to look
    // at it only once the page has ended, and the compiled files are written between the commit
    // and the closing of the databases.
    server.pageAction = [&server] { server.SetPageCache(true); };
    const std::string out = Run(server);
    EXPECT_EQ(server.steps, Join(kHead, {"WriteHeaders", "RunPage", "AfterPage", "CommitSystem",
                                         "WriteCompiledFiles", "CloseSystem"}));
    EXPECT_EQ(out, "");
}

TEST_F(HLRServerRunTest, OtherMethodWritesOnlyTheHeaders)
{
    // HEAD stands for a method that is neither GET nor POST. The checks before the page still run,
    // but the run stops after the headers: no page, no commit and no CloseSystem step.
    env_.Set("REQUEST_METHOD", "HEAD");
    RecordingServer server;
    WiredServer serverWired(server);
    EXPECT_EQ(Run(server), "");
    EXPECT_EQ(server.steps, Join(kHead, {"WriteHeaders"}));
}

TEST_F(HLRServerRunTest, PostWithoutOutputEndsInRedirect)
{
    env_.Set("REQUEST_METHOD", "POST");
    RecordingServer server;
    WiredServer serverWired(server);
    server.pageFound = true;
    Run(server);
    // A POST does not write its headers ahead of the page, because the answer may still turn into
    // a redirect. The location header comes after CloseSystem, so the browser is sent on only when
    // the changes are committed and the databases closed.
    EXPECT_EQ(server.steps, Join(kHead, {"RunPage", "AfterPage", "CommitSystem", "CloseSystem",
                                         "WriteFrameOptionsHeader", "WriteLocationHeader"}));
}

TEST_F(HLRServerRunTest, RedirectOnlyWithoutHeadersAndForPostOrTarget)
{
    struct Case {
        const char* method;
        bool headersWritten;
        const char* target;
        bool redirects;
    };
    // A redirect needs headers that are still unwritten, and then either a POST or a target. So a
    // POST without a target redirects, a GET needs the target, and headers already written rule it
    // out in both cases.
    const Case cases[] = {
        {"POST", false, "", true},   {"POST", true, "", false},
        {"GET", false, "", false},   {"GET", false, "lr.exe?page=x", true},
        {"GET", true, "lr.exe?page=x", false},
    };
    for (const Case& c : cases) {
        env_.Set("REQUEST_METHOD", c.method);
        // The arguments belong to the process and not to the server object, so those of the
        // previous case would otherwise still be there when the next server reads its request.
        GetCGIArgs().RemoveAll();
        RecordingServer server;
        WiredServer serverWired(server);
        server.pageFound = true;
        server.pageAction = [&server, &c] {
            // The overridden WriteHeaders only records its name, so the state of the headers has
            // to be set by hand from inside the page.
            server.SetHeadersWritten(c.headersWritten);
            server.SetRedirectTarget(c.target);
        };
        Run(server);
        // Only the last step is compared: a run that redirects ends with the location header, and
        // the others do not.
        EXPECT_EQ(server.steps.back() == "WriteLocationHeader", c.redirects)
            << c.method << " headers=" << c.headersWritten << " target=" << c.target;
    }
}

TEST_F(HLRServerRunTest, SystemActionClearsPostSoNoRedirect)
{
    env_.Set("REQUEST_METHOD", "POST");
    // The request comes in as a POST, but the _System argument makes it a system request, and
    // IsPost is false afterwards. The plain POST above ends in a redirect; this one ends with
    // CloseSystem.
    env_.Set("QUERY_STRING", "_System=Login");
    RecordingServer server;
    WiredServer serverWired(server);
    server.pageFound = true;
    Run(server);
    EXPECT_TRUE(server.IsSystemRequest());
    EXPECT_FALSE(server.IsPost());
    EXPECT_EQ(server.steps.back(), "CloseSystem");
}

TEST_F(HLRServerRunTest, CloudUserAdminRefusesSystemActionByGet)
{
    env_.Set("QUERY_STRING", "_System=Admin");
    RecordingServer server;
    WiredServer serverWired(server);
    // LoadIniFile only records here and reads no settings, so the two cloud settings are put in by
    // hand before the run.
    server.SetCloud(true);
    server.SetCloudUserAdmin(true);
    Run(server);
    // The refused action is not left marked as a system request, so code that asks later does not
    // treat it as one.
    EXPECT_FALSE(server.IsSystemRequest());
    // The identity headers still go out when the log-in step fails.
    EXPECT_EQ(server.steps, Join(Steps(kHead.begin(), kHead.begin() + 12),
                                 {"ShowErrorPage 10101", "CloseSystem"}));
}

TEST_F(HLRServerRunTest, MissingDataDirectoryShowsOnlyTheErrorPage)
{
    // This form of remove deletes a directory only if it is empty and throws otherwise, so it
    // relies on nothing having been put into data/lr before the run.
    std::filesystem::remove(dir_ + "/data/lr");
    RecordingServer server;
    WiredServer serverWired(server);
    EXPECT_EQ(Run(server), "");
    EXPECT_EQ(server.steps, Steps({"ini lr.ini", "ini lr.ini", "debug debug.ini", "debug debug.ini", "Initialize",
                                   "DataDirectoryExists", "WriteErrorPage Data directory is not found."}));
    // The exit code stays 0 although no request was served, because the error page was written as
    // the answer. The next check shows that the run did not create the missing directory tree on
    // its own.
    EXPECT_EQ(server.GetExitCode(), 0);
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/data/lr/data/transaction"));
}

TEST_F(HLRServerRunTest, UnavailableDataFailsWith10119BeforeThePage)
{
    RecordingServer server;
    WiredServer serverWired(server);
    server.available = false;
    Run(server);
    // The first nine steps of kHead end with IsAvailable. PrepareRequest and the identity headers
    // are therefore not reached, unlike in the refused system action, where twelve steps are
    // recorded.
    EXPECT_EQ(server.steps, Join(Steps(kHead.begin(), kHead.begin() + 9), {"ShowErrorPage 10119", "CloseSystem"}));
}

TEST_F(HLRServerRunTest, FailuresOfThePageBecomeErrorCodes)
{
    struct Case {
        const char* what;
        std::function<void()> thrower;
        int code;
    };
    // Server, application and mail exceptions keep the code they were thrown with. The others are
    // mapped: memory failures to 2, a bad seek to 4, other file failures to 3 unless the file is
    // busy, and the rest to 101. HBadAllocException belongs to the rest and gives 101, while
    // std::bad_alloc gives 2 like HMemoryException.
    const Case cases[] = {
        {"memory", [] { throw HMemoryException(); }, 2},
        {"bad alloc", [] { throw HBadAllocException(); }, 101},
        {"invalid argument", [] { throw HInvalidArgumentException(); }, 101},
        {"bad seek", [] { throw HFileException(kFileErrorBadSeek); }, 4},
        {"file", [] { throw HFileException(kFileErrorGeneric); }, 3},
        {"damaged file", [] { throw HFileException(kFileErrorInvalidFile); }, 3},
        // A file another process held past the lock window is busy, not
        // damaged: the page says nothing changed and to come back.
        {"shared file held", [] { throw HFileException(kFileErrorSharingViolation); }, ServerError::FileBusy},
        {"lock held", [] { throw HFileException(kFileErrorLockViolation); }, ServerError::FileBusy},
        {"server", [] { throw HServerException(ServerError::TemplateSyntax, __FILE__, 77); }, 301},
        {"application", [] { throw HLRException(LrError::MaintenanceClearNeeded); }, LrError::MaintenanceClearNeeded},
        {"mail", [] { throw HMailException(ServerError::NoDiskSpace); }, 1010},
        {"other exception", [] { throw HNotFoundException(); }, 101},
        {"code without source", [] { throw HServerException(RequestError::Maintenance); }, RequestError::Maintenance},
        {"std::bad_alloc", [] { throw std::bad_alloc(); }, 2},
        {"anything else", [] { throw std::runtime_error("x"); }, 101},
    };
    for (const Case& c : cases) {
        GetCGIArgs().RemoveAll();
        RecordingServer server;
        WiredServer serverWired(server);
        server.pageAction = c.thrower;
        Run(server);
        // No commit after a failure, but the databases are still closed.
        EXPECT_EQ(server.steps, Join(kHead, {"WriteHeaders", "RunPage", "ShowErrorPage " + std::to_string(c.code),
                                             "CloseSystem"}))
            << c.what;
        EXPECT_EQ(server.GetErrorCode(), c.code) << c.what;
    }
}

TEST_F(HLRServerRunTest, FailingErrorPageStillClosesAndFailsTheRun)
{
    RecordingServer server;
    WiredServer serverWired(server);
    // Two failures follow each other: the page throws, and then the error page for it throws as
    // well. The recorded code is still that of the first failure, 22023, and only the second one
    // turns the exit code into 1.
    server.pageAction = [] { throw HLRException(LrError::AdminUserFileFailed); };
    server.errorPageFails = true;
    Run(server);
    EXPECT_EQ(server.steps, Join(kHead, {"WriteHeaders", "RunPage", "ShowErrorPage 22023", "CloseSystem"}));
    EXPECT_EQ(server.GetExitCode(), 1);
}

TEST_F(HLRServerRunTest, ThrownTextNamesThePageAndSourceIsKept)
{
    RecordingServer server;
    WiredServer serverWired(server);
    // HPageSwitch carries a text and no error code. The run hands that text to WriteErrorPage,
    // leaves the error code at 0 and skips AfterPage and the commit, but still closes the
    // databases.
    server.pageAction = [] { throw HPageSwitch("Login"); };
    Run(server);
    EXPECT_EQ(server.steps, Join(kHead, {"WriteHeaders", "RunPage", "WriteErrorPage Login", "CloseSystem"}));
    EXPECT_EQ(server.GetErrorCode(), 0);

    GetCGIArgs().RemoveAll();
    RecordingServer second;
    WiredServer secondWired(second);
    // The file and line given to the exception have to reach the server unchanged, since they tell
    // where the failure arose. No trace was supplied, and it reads as an empty string, not as
    // null.
    second.pageAction = [] { throw HServerException(ServerError::ObjectNotFound, "where.cpp", 42); };
    Run(second);
    EXPECT_STREQ(second.GetErrorFile(), "where.cpp");
    EXPECT_EQ(second.GetErrorLine(), 42);
    EXPECT_STREQ(second.GetErrorTrace(), "");
}

TEST_F(HLRServerRunTest, JsonRequestWritesNoHeadersAndPicksItsEncoding)
{
    struct Case {
        const char* query;
        bool headers;
        const char* encoding;  // null: none chosen
    };
    // A ct argument with any of the values here suppresses the headers, but only json, in any
    // letter case, and 1 also let oencoding choose an encoding. The chosen name is passed on in a
    // fixed spelling: utf-8%3bbom decodes to utf-8;bom and arrives as UTF-8;BOM. An unknown name
    // such as latin1 chooses nothing.
    const Case cases[] = {
        {"ct=json&oencoding=utf-8%3bbom", false, "UTF-8;BOM"},
        {"ct=JSON&oencoding=shift_jis", false, "Shift_JIS"},
        {"ct=1&oencoding=UTF-8", false, "UTF-8"},
        {"ct=json&oencoding=latin1", false, nullptr},
        {"ct=json", false, nullptr},
        {"ct=html&oencoding=UTF-8", false, nullptr},
        {"oencoding=UTF-8", true, nullptr},
    };
    for (const Case& c : cases) {
        env_.Set("QUERY_STRING", c.query);
        GetCGIArgs().RemoveAll();
        RecordingServer server;
        WiredServer serverWired(server);
        server.pageFound = true;
        Run(server);
        const Steps& s = server.steps;
        EXPECT_EQ(std::count(s.begin(), s.end(), "WriteHeaders"), c.headers ? 1 : 0) << c.query;
        const std::string chosen = c.encoding ? std::string("SetOutputEncoding ") + c.encoding : "";
        // Looks for a recorded step that begins with SetOutputEncoding, whatever name follows. If
        // there is none, the comparison below uses an empty string, which matches a case without
        // an expected encoding.
        const auto found = std::find_if(s.begin(), s.end(),
                                        [](const std::string& x) { return x.rfind("SetOutputEncoding", 0) == 0; });
        EXPECT_EQ(found == s.end() ? std::string() : *found, chosen) << c.query;
    }
}

TEST_F(HLRServerRunTest, SystemDriveFollowsSystemRoot)
{
    struct Case {
        const char* root;
        const char* drive;
        const char* expectedDrive;  // null: stays unset
    };
    // The drive is taken from SystemRoot only when SystemDrive is unset or empty, so C:\Windows
    // gives C:, while a drive already set to E: stays although the root is on D:. A root without a
    // drive letter adds nothing.
    const Case cases[] = {
        {"C:\\Windows", nullptr, "C:"},
        {"C:\\Windows", "", "C:"},
        {"D:\\WINNT", "E:", "E:"},
        {"/no/drive", nullptr, nullptr},
        // No Windows directory on this host: nothing to take them from.
        {nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        env_.Set("SystemRoot", c.root);
        env_.Set("SystemDrive", c.drive);
        GetCGIArgs().RemoveAll();
        RecordingServer server;
        WiredServer serverWired(server);
        Run(server);
        // Read back from the process environment, because that is where the run leaves the value.
        // Unset and empty are different results here, so a null pointer is expected where no drive
        // could be found.
        const char* drive = getenv("SystemDrive");
        if (c.expectedDrive == nullptr)
            EXPECT_EQ(drive, nullptr) << (c.root ? c.root : "-");
        else
            EXPECT_STREQ(drive, c.expectedDrive) << (c.root ? c.root : "-");
    }
}

TEST_F(HLRServerRunTest, IdArgumentsMustBeDigitsOnly)
{
    // 1a and -3 both fail the digits rule, the second because of its sign. Names are compared
    // without regard to letter case, so vid=4 is what a lookup of VID finds once the first one is
    // gone.
    env_.Set("QUERY_STRING", "WID=12&BS=1a&VID=-3&vid=4");
    RecordingServer server;
    WiredServer serverWired(server);
    Run(server);
    HCGIArgs& args = GetCGIArgs();
    EXPECT_EQ(args.GetValue("WID").GetInt(), 12);
    EXPECT_EQ(args.Find("BS", nullptr), nullptr);
    // Only the first "VID" is removed; the next one of that name then counts.
    EXPECT_EQ(args.GetValue("VID").GetInt(), 4);
}

TEST(HLRServerTest, ConstructionRegistersTheServer)
{
    {
        HLRServer server;
        WiredServer serverWired(server);
        EXPECT_EQ(&GetServer(), &server);
        EXPECT_STREQ(server.GetProgramName().GetText(), "lr.exe");
        EXPECT_STREQ(server.GetDefaultPage(), "");
        EXPECT_STREQ(server.GetOutputCharsetName().GetText(), "UTF-8");
        EXPECT_STREQ(server.GetTemplateDirectory(), "lr/page/");
        EXPECT_STREQ(server.GetCompiledTemplateDirectory(), "lr/page/binary/");
        EXPECT_TRUE(server.IsGet());
        EXPECT_FALSE(server.IsPost());
        HPosition pos = server.GetScriptNames().GetHeadPosition();
        const HString* name = server.GetScriptNames().GetNext(pos);
        // Stops the test here if the list of script names is empty, as the next line reads through
        // the pointer.
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name->GetText(), "lr.cgi");
    }
    // A server that goes away leaves no dangling process-wide server.
    EXPECT_NE(std::string(GetServer().GetProgramName().GetText()), "");
}

TEST(HLRServerTest, UserDirectoryRules)
{
    ScopedEnv env;
    struct Case {
        const char* variable;    // X_KORVEL_LUMARIND_USER_DIR, null = unset
        const char* configured;  // UserDir setting
        const char* expected;
    };
    // The environment variable wins over the configured setting, an empty variable counts as
    // unset, and with neither the program directory is used. Backslashes become slashes and a
    // closing slash is added if there is none. A relative setting starts from the program
    // directory: ../data below /opt/lr/bin/ gives /opt/lr/data/.
    const Case cases[] = {
        {nullptr, "", "/opt/lr/bin/"},
        {"", "", "/opt/lr/bin/"},
        {"/srv/lrdata", "", "/srv/lrdata/"},
        {"/srv/lrdata/", "", "/srv/lrdata/"},
        {"\\srv\\lrdata", "", "/srv/lrdata/"},
        {nullptr, "/var/lr", "/var/lr/"},
        {nullptr, "../data", "/opt/lr/data/"},
        {"/srv/lrdata", "/var/lr", "/srv/lrdata/"},
    };
    for (const Case& c : cases) {
        env.Set("X_KORVEL_LUMARIND_USER_DIR", c.variable);
        HLRServer server;
        WiredServer serverWired(server);
        // Has to be set before ReadUserDirectory, which falls back on it and resolves relative
        // settings against it.
        server.SetProgramDirectory("/opt/lr/bin/");
        server.SetConfiguredUserDir(c.configured);
        server.ReadUserDirectory();
        EXPECT_STREQ(server.GetUserDirectory().GetText(), c.expected)
            << (c.variable ? c.variable : "(unset)") << " / " << c.configured;
    }
}

TEST(HLRServerTest, DebugLogGoesWhereTheRunWantsIt)
{
    ScopedEnv env;
    struct Case {
        bool cgi;
        const char* variable;
        const char* path;
        bool enabled;
    };
    // Outside CGI the channel is on in each case, and the variable only decides the folder of
    // debug.log. In a CGI run the variable decides whether there is a log at all: set, it goes to
    // stderr; unset or empty, the channel is off.
    const Case cases[] = {
        {false, "/srv/lrdata", "/srv/lrdata/debug.log", true},
        {false, "/srv/lrdata/", "/srv/lrdata/debug.log", true},
        {false, nullptr, "debug.log", true},
        {true, "/srv/lrdata", "stderr", true},
        {true, nullptr, "debug.log", false},
        {true, "", "debug.log", false},
    };
    for (const Case& c : cases) {
        env.Set("X_KORVEL_LUMARIND_USER_DIR", c.variable);
        SetUpDebugLog(c.cgi);
        EXPECT_STREQ(GetReportChannel(kReportFail).path, c.path) << c.cgi << " " << (c.variable ? c.variable : "-");
        EXPECT_EQ(IsReportChannelEnabled(kReportFail), c.enabled) << c.cgi << " " << (c.variable ? c.variable : "-");
    }
    // The report channel is process-wide and the last case need not be the one that leaves it off,
    // so it is switched off here for the tests that follow.
    EnableReportChannel(kReportFail, false);
}

}  // namespace

namespace {

// A server is made without touching anything process-wide; the wiring makes
// it the current server with its hosts, and hands back what was there.
TEST(WiredServerTest, TheServerServesTheProcessOnlyWhileWired)
{
    // The objects current before the test are remembered by reference, so that the later checks
    // compare addresses and notice any replacement, even by an equal object.
    HServer& server0 = GetServer();
    HScriptHost& host0 = GetScriptHost();
    HFileSendHost& send0 = GetFileSendHost();
    {
        HLRServer server;
        EXPECT_EQ(&server0, &GetServer());
        EXPECT_EQ(&host0, &GetScriptHost());
        EXPECT_EQ(&send0, &GetFileSendHost());
        {
            WiredServer wired(server);
            EXPECT_EQ(&server, &GetServer());
            // The casts turn both sides into pointers to the same base type before they are
            // compared, as the base part of an object may lie at another address than the object
            // itself.
            EXPECT_EQ(static_cast<HScriptHost*>(&server.GetServerScriptHost()), &GetScriptHost());
            EXPECT_EQ(static_cast<HFileSendHost*>(&server.GetServerFileSendHost()), &GetFileSendHost());
            EXPECT_EQ(static_cast<HLoginServices*>(&GetServerLoginServices()), GetLoginServices());
        }
        EXPECT_EQ(&server0, &GetServer());
        EXPECT_EQ(&host0, &GetScriptHost());
    }
    EXPECT_EQ(&server0, &GetServer());
}

}  // namespace
