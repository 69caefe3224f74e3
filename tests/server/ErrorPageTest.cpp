// What a failure answers: the error page of the code, the error status
// lines, the JSON and JSONP error objects, the cloud service's error line,
// and the reports and exit codes of a batch run.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/DebugLog.h"
#include "core/ErrorCodes.h"
#include "markup/OutputSink.h"
#include "platform/PlatformError.h"
#include "server/HCGIArgs.h"
#include "server/HLRServer.h"
#include "tests/markup/OutputSinkTestSupport.h"
#include "program/Wiring.h"

namespace {

// Checks the text, exit codes and log lines that error reporting produces. The server here answers
// from public fields a test sets and records the pages and log messages it is handed, so no real
// template or user database takes part. A typical test builds a server, wires it, triggers a
// failure with ShowError, ExitWithError, ReportError or a direct write, then compares what
// Captured() returns and the state left behind. Captured() also empties the capture, which is why
// it is sometimes called just to drop earlier output. Request arguments, the last system error and
// output buffering live outside the server, so they must be reset between cases.
class ErrorServer : public HLRServer {
public:
    std::vector<std::string> pages;               // every page run, in order
    std::function<bool(const char*)> runPage;     // null: no template found
    // A page callback can raise this in the middle of a failure; the test then reads it back to
    // see that it was cleared.
    int32_t loginMode = 0;
    bool bodyReached = false;
    int32_t userId = 0;
    std::string lastDatabase;
    std::map<std::string, std::string> systemText;
    std::vector<std::string> errorLog;

    // The name is recorded before the callback runs, so a page that throws is still listed and a
    // callback can tell its first run by pages.size() == 1.
    bool RunPage(const char* page) override
    {
        pages.push_back(page != nullptr ? page : "(null)");
        return runPage ? runPage(page) : false;
    }
    int32_t GetLoginMode() override { return loginMode; }
    void ClearLoginMode() override { loginMode = 0; }
    bool IsPageBodyReached() override { return bodyReached; }
    // One field drives both answers: a userId of 0 means nobody is logged in.
    bool IsLoggedIn() override { return userId != 0; }
    int32_t GetCurrentUserId() override { return userId; }
    // An empty lastDatabase means there is no name: out is still assigned, but the result is
    // false.
    bool GetLastDatabaseName(HString& out) override
    {
        out = lastDatabase.c_str();
        return !lastDatabase.empty();
    }
    // For a name the test has not put into systemText, out stays untouched and the result is
    // false.
    bool GetSystemText(const char* name, HString& out) override
    {
        auto it = systemText.find(name);
        if (it == systemText.end())
            return false;
        out = it->second.c_str();
        return true;
    }
    void WriteErrorLog(const char* message) override { errorLog.push_back(message); }
};

// These lines end in a bare \n while the error and status lines end in \r\n. The comparisons are
// byte for byte, so the mix must be kept.
const char kIdentity[] = "X-KorvelLogin: 1\nX-Korvel-Forward: 1\n";
// The empty line at the end closes the header block; whatever follows it is body.
const char kHtmlBlock[] =
    "X-Content-Type-Options: nosniff\nX-Frame-Options: SAMEORIGIN\nX-UA-Compatible: IE=Edge\n"
    "Content-Type: text/html; charset=UTF-8\n\n";

class ErrorPageTest : public lrtest::OutputSinkTest {
protected:
    // The base class goes first. The rest clears state that outlives a server object: a system
    // error left by an earlier test, for example, would turn up as an "OSError" argument.
    void SetUp() override
    {
        OutputSinkTest::SetUp();
        GetCGIArgs().RemoveAll();
        PlatformSetLastError(0);
        SetRequestInfo(0, "", "", "");
    }
    void TearDown() override
    {
        GetCGIArgs().RemoveAll();
        OutputSinkTest::TearDown();
    }
    // Adding a name twice keeps both entries, which the ErrorDetail check further down relies on.
    static void AddArgument(const char* name, const char* text) { GetCGIArgs().AddNamed(name)->value.SetText(text); }
};

TEST_F(ErrorPageTest, PageByCodeAndMinimalPageWhenNoTemplate)
{
    // The Retry-After line is tucked into the status text after its own \r\n, because the
    // comparison appends only the final line end.
    const struct {
        int code;
        const char* page;
        const char* status;
    } cases[] = {{RequestError::Maintenance, "LRMaintenance", "503 Service Unavailable\r\nRetry-After: 60"},
                 {LrError::MaintenanceClearNeeded, "SystemMaintenanceClear", "503 Service Unavailable"},
                 {LrError::NoWorkspaceChosen, "LRError", "403 Forbidden"},
                 {101, "LRError", "500 Internal Server Error"}};
    for (const auto& c : cases) {
        // A new server for each case keeps pages down to one entry. With runPage unset no template
        // is found, so the page name itself becomes the body.
        ErrorServer server;
        WiredServer serverWired(server);
        server.ShowError(c.code);
        EXPECT_EQ(server.pages, std::vector<std::string>{c.page}) << c.code;
        EXPECT_EQ(Captured(), std::string(kIdentity) + "X-Korvel-Error: " + std::to_string(c.code) + "\r\nStatus: " +
                                  c.status + "\r\n" + kHtmlBlock + "<html><body>\n" + c.page + "</body></html>\n")
            << c.code;
    }
    // The general server's own names.
    for (int code : {9999, 10000}) {
        // No overrides here, so the base class picks the names: 9999 gives "Error" and 10000 gives
        // "ErrorWarning". The search for "Error" includes the opening tag so that a longer name
        // ending in "Error" cannot match.
        HGeneralServer general;
        WiredServer generalWired(general);
        general.ShowError(code);
        const std::string out = Captured();
        EXPECT_NE(out.find(code > 9999 ? "ErrorWarning</body>" : "<html><body>\nError</body>"), std::string::npos)
            << out;
    }
}

TEST_F(ErrorPageTest, FoundTemplateGetsAnEmptyStackTraceAndSourceIsReset)
{
    ErrorServer server;
    WiredServer serverWired(server);
    server.runPage = [](const char*) {
        WriteOutput("template");
        return true;
    };
    // Values other than the defaults are set first, so that the empty file name and line -1
    // checked below prove a reset.
    server.SetErrorSource("where.cpp", 12, "trace");
    server.ShowError(101);
    EXPECT_EQ(Captured(), std::string(kIdentity) + "X-Korvel-Error: 101\r\nStatus: 500 Internal Server Error\r\n" +
                              kHtmlBlock + "template");
    HProperty* trace = GetCGIArgs().Find("StackTrace", nullptr);
    ASSERT_NE(trace, nullptr);
    EXPECT_STREQ(trace->value.GetText().GetText(), "");
    EXPECT_STREQ(server.GetErrorFile(), "");
    EXPECT_EQ(server.GetErrorLine(), -1);
}

TEST_F(ErrorPageTest, AfterTheHeaderBlockOnlyTheSeparatorAndThePage)
{
    ErrorServer server;
    WiredServer serverWired(server);
    server.WriteHeaders(nullptr, nullptr);
    server.bodyReached = true;
    // Drops the header block just written, leaving only what WriteErrorPage adds for the
    // comparison.
    Captured();
    server.WriteErrorPage("LRError");
    EXPECT_EQ(Captured(), "><hr>\nLRError</body></html>\n");
}

TEST_F(ErrorPageTest, PageThatFailsAfterItsBufferedHeadersStillGetsTheStatus)
{
    // Buffering holds the header block back, which is what lets a later ShowError still put its
    // status line into it.
    SetOutputBuffering(1, 0);
    ErrorServer server;
    WiredServer serverWired(server);
    server.WriteHeaders(nullptr, nullptr);
    WriteOutput("<p>half");
    server.ShowError(LrError::MailAppNotAllowed);
    FlushOutput();
    const std::string out = Captured();
    // Buffering is global and a failing ASSERT leaves the test at once, so it is switched off
    // before the checks.
    SetOutputBuffering(0, 0);
    const size_t status = out.find("Status: 403 Forbidden\n");
    ASSERT_NE(status, std::string::npos) << out;
    // The first empty line ends the headers, so the status line must stand before it to count as
    // one.
    EXPECT_LT(status, out.find("\n\n")) << out;
    EXPECT_NE(out.find("<p>half"), std::string::npos) << out;

    // Once the header block has left, nothing is added to it.
    ErrorServer late;
    WiredServer lateWired(late);
    SetOutputBuffering(1, 0);
    late.WriteHeaders(nullptr, nullptr);
    // The flush sends the headers out before the failure, unlike in the first half.
    FlushOutput();
    late.ShowError(LrError::MailAppNotAllowed);
    FlushOutput();
    const std::string sent = Captured();
    SetOutputBuffering(0, 0);
    EXPECT_EQ(sent.find("Status:"), std::string::npos) << sent;
}

TEST_F(ErrorPageTest, CloudStatusLinesAndErrorLine)
{
    const struct {
        int code;
        const char* status;
    } cases[] = {{103, "Status: 500 Internal Server Error\r\n"},
                 {2, "Status: 500 Internal Server Error\r\n"},
                 {LrError::NoWorkspaceChosen, "Status: 520 Korvel Error\r\n"}};
    for (const auto& c : cases) {
        // ShowError leaves arguments such as ErrorID behind, and they must not reach the next
        // case.
        GetCGIArgs().RemoveAll();
        ErrorServer server;
        WiredServer serverWired(server);
        server.SetCloud(true);
        server.userId = 7;
        server.lastDatabase = "mail.db";
        server.SetErrorSource("/src/server/Some.cpp", 12, "");
        testing::internal::CaptureStderr();
        server.ShowError(c.code);
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string out = Captured();
        // Cloud mode writes no X-UA-Compatible.
        EXPECT_EQ(out, "X-Korvel-User: 7\nX-Korvel-Forward: 1\nX-Korvel-Error: " + std::to_string(c.code) + "\r\n" +
                           c.status +
                           "X-Content-Type-Options: nosniff\nX-Frame-Options: SAMEORIGIN\n"
                           "Content-Type: text/html; charset=UTF-8\n\n<html><body>\nLRError</body></html>\n");
        EXPECT_EQ(err, "LRError id=0 error=" + std::to_string(c.code) + " UID=7 ODB=mail.db in Some.cpp:12\n");
        EXPECT_EQ(GetCGIArgs().GetValue("ErrorID").GetType(), HValue::kInt);
    }

    // The request's own database name wins; request text stays on one line.
    ErrorServer server;
    WiredServer serverWired(server);
    server.SetCloud(true);
    server.lastDatabase = "mail.db";
    // The line break in the value must come out as a space, so "a\nb" is logged as "ODB=a b" and
    // cannot start a log line of its own.
    AddArgument("ODBName", "a\nb");
    SetRequestInfo(1000000000, "", "GET", "Mail");
    testing::internal::CaptureStderr();
    server.LogError("JsonError");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("method=GET page=Mail JsonError id=0 error=0 ODB=a b\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("Log: "), err.find("Log: method=")) << err;
}

TEST_F(ErrorPageTest, ApiErrorDropsThePartialAnswerAndRunsJsonError)
{
    ErrorServer server;
    WiredServer serverWired(server);
    // With api set, the failure runs the "JsonError" page instead of "LRError".
    server.GetRequestState().api = 1;
    server.WriteIdentityHeaders();  // the log-in step already sent them
    Captured();
    // The partial object stays in the buffer, so it can still be discarded when the request fails.
    SetOutputBuffering(1, 4096);
    WriteOutput("{\"partial\":");
    server.runPage = [](const char*) {
        WriteOutput("{\"error\":1}");
        return true;
    };
    server.ShowError(RequestError::NotLoggedIn);
    SetOutputBuffering(0, 0);
    EXPECT_EQ(server.pages, std::vector<std::string>{"JsonError"});
    EXPECT_EQ(Captured(),
              "X-Content-Type-Options: nosniff\nX-Frame-Options: SAMEORIGIN\nX-UA-Compatible: IE=Edge\n"
              "Content-Type:application/json; charset=\"utf-8\"\n\n{\"error\":1}");
}

TEST_F(ErrorPageTest, JsonAndJsonpErrorObjects)
{
    const struct {
        const char* callback;  // null: none
        const char* errorId;   // null: none
        const char* body;
    } cases[] = {
        {nullptr, nullptr, "{\"code\":10101,\"status\":\"error\"}"},
        // Never as a script, whatever callback the request names.
        {"jQuery_12.done$", nullptr, "{\"code\":10101,\"status\":\"error\"}"},
        {"alert(1)//", nullptr, "{\"code\":10101,\"status\":\"error\"}"},
        {"", "77", "{\"code\":10101,\"id\":\"77\",\"status\":\"error\"}"},
    };
    for (const auto& c : cases) {
        GetCGIArgs().RemoveAll();
        // Upper case here and lower case in the second table: both select the JSON answer.
        AddArgument("ct", "JSON");
        if (c.callback != nullptr)
            AddArgument("Callback", c.callback);
        if (c.errorId != nullptr)
            AddArgument("ErrorID", c.errorId);
        ErrorServer server;
        WiredServer serverWired(server);
        server.WriteIdentityHeaders();
        // Marks the header block as already sent, so the bare error object is all that may follow.
        server.SetHeadersWritten(true);
        Captured();
        server.ShowError(RequestError::LoginFailed);
        EXPECT_EQ(Captured(), c.body) << (c.callback ? c.callback : "-");
        EXPECT_TRUE(server.pages.empty());
    }

    // Failed before anything was written: a header block of its own comes
    // first, so that the object is not read as header lines.
    const struct {
        const char* callback;
        const char* out;
    } unwritten[] = {
        {"", "Content-Type:application/json; charset=UTF-8\n\n{\"code\":10801,\"status\":\"error\"}"},
        {"cb", "Content-Type:application/json; charset=UTF-8\n\n{\"code\":10801,\"status\":\"error\"}"},
    };
    for (const auto& c : unwritten) {
        GetCGIArgs().RemoveAll();
        AddArgument("ct", "json");
        AddArgument("Callback", c.callback);
        ErrorServer server;
        WiredServer serverWired(server);
        server.ShowError(RequestError::BadJsonBody);
        EXPECT_EQ(Captured(), std::string(kIdentity) +
                                  "X-Content-Type-Options: nosniff\nX-Frame-Options: SAMEORIGIN\n"
                                  "X-UA-Compatible: IE=Edge\n" +
                                  c.out)
            << c.callback;
        // The error path wrote the header block itself and must record that.
        EXPECT_TRUE(server.AreHeadersWritten());
    }
}

TEST_F(ErrorPageTest, LoginModeShowsTheFailureOfTheErrorPageOnce)
{
    ErrorServer server;
    WiredServer serverWired(server);
    server.WriteIdentityHeaders();
    // The explicit bool is needed because the body only throws: a deduced return type would be
    // void, which does not fit runPage.
    server.runPage = [&server](const char*) -> bool {
        if (server.pages.size() == 1) {
            // The error template needs a log-in.
            server.loginMode = 1;
            throw HServerException(RequestError::NotLoggedIn);
        }
        throw HServerException(RequestError::FormExpired);  // a second failure is dropped
    };
    server.ShowError(LrError::AdminUserFileFailed);
    // LRError is tried, throws, and is tried once more; the second throw starts no third run. The
    // code kept is the one first passed to ShowError, not either thrown one.
    EXPECT_EQ(server.pages, (std::vector<std::string>{"LRError", "LRError"}));
    EXPECT_EQ(server.GetErrorCode(), LrError::AdminUserFileFailed);
    EXPECT_EQ(server.loginMode, 0);

    // A page name thrown while "LoginMode" is set shows the code's page again.
    ErrorServer other;
    WiredServer otherWired(other);
    other.WriteIdentityHeaders();
    other.runPage = [&other](const char*) -> bool {
        if (other.pages.size() == 1) {
            other.loginMode = 1;
            // The page named in the switch is not run: "Login" never shows up in pages, only
            // LRError a second time.
            throw HPageSwitch("Login");
        }
        return true;
    };
    other.ShowError(101);
    EXPECT_EQ(other.pages, (std::vector<std::string>{"LRError", "LRError"}));
}

TEST_F(ErrorPageTest, OperatingSystemErrorBecomesAnArgument)
{
    // Has to come before ShowError, which copies the pending system error into the arguments.
    PlatformSetLastError(13);
    ErrorServer server;
    WiredServer serverWired(server);
    server.ShowError(3);
    EXPECT_EQ(GetCGIArgs().GetValue("OSError").GetInt(), 13);
}

TEST_F(ErrorPageTest, BatchExitCodesAndReports)
{
    // The sentence is optional: 103 prints its text after the number, while 2 prints "Error(2)"
    // alone. Standard error gets just the bare number, without a line end.
    const struct {
        int code;
        int exitCode;
        const char* out;
    } cases[] = {
        {RequestError::Maintenance, 1, "Now it is in the maintenance mode.\n"},
        {103, 2, "Error(103) The disk is full.\n"},
        {2, 2, "Error(2)\n"},
        {1010, 2, "Error(1010) The disk is full.\n"},
        {LrError::WorkspaceNotAllowed, 1, "Error(22038)\n"},
    };
    for (const auto& c : cases) {
        ErrorServer server;
        WiredServer serverWired(server);
        server.SetBatch(true);
        testing::internal::CaptureStderr();
        server.ExitWithError(c.code);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::to_string(c.code)) << c.code;
        EXPECT_EQ(server.GetExitCode(), c.exitCode) << c.code;
        EXPECT_EQ(Captured(), c.out) << c.code;
        // Only the first report decides.
        testing::internal::CaptureStderr();
        // If a later report counted, Maintenance followed by 103 would move the exit code from 1
        // to 2.
        server.ExitWithError(c.code == ServerError::DiskFull ? RequestError::Maintenance : 103);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.code;
        EXPECT_EQ(server.GetExitCode(), c.exitCode) << c.code;
        // Drops whatever the second call printed so that the next case starts empty.
        Captured();
    }
}

TEST_F(ErrorPageTest, ReportErrorWritesTheErrorLogOnlyWithAUserDirectory)
{
    // Two details with an unrelated argument between them: both are logged in the order added, and
    // "Other" is left out.
    AddArgument("ErrorDetail", "first");
    AddArgument("Other", "x");
    AddArgument("ErrorDetail", "second");
    ErrorServer server;
    WiredServer serverWired(server);
    server.systemText["ODBName"] = "mail.db";
    server.systemText["ReplyString"] = "-ERR busy";
    server.ReportError("Import failed");
    // Without a user directory the report still prints its message and sets exit code 1, but logs
    // nothing.
    EXPECT_TRUE(server.errorLog.empty());
    EXPECT_EQ(Captured(), "Import failed\n");
    EXPECT_EQ(server.GetExitCode(), 1);

    server.SetUserDirectory("/srv/lr/");
    server.ReportError();
    // A fatal check, because the next line indexes the first entry.
    ASSERT_EQ(server.errorLog.size(), 1u);
    // The log entry joins the heading with the database name, the reply text and each detail by
    // \r\n; the program's output gets only the heading, which is "Error" when no message is
    // passed.
    EXPECT_EQ(server.errorLog[0], "Error, ODBName=mail.db\r\n-ERR busy\r\nfirst\r\nsecond");
    EXPECT_EQ(Captured(), "Error\n");
}

}  // namespace
