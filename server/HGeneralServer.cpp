#include "server/HGeneralServer.h"

#include <cstdio>
#include <new>

#include "core/DebugLog.h"
#include "core/FileSystem.h"
#include "core/HCharset.h"
#include "core/HException.h"
#include "core/TextEncoders.h"
#include "core/TextUtils.h"
#include "markup/HtmlEscape.h"
#include "markup/OutputSink.h"
#include "objdb/HSQLiteDatabase.h"
#include "platform/PlatformSignal.h"
#include "server/HMultiPart.h"
#include "system/HSystem.h"

namespace {

HServer* CurrentServerOrNull()
{
    try {
        return &GetServer();
    } catch (const HException&) {
        return nullptr;
    }
}

bool EndsInSeparator(const HString& text)
{
    return !text.IsEmpty() && IsPathSeparator(text.GetAt(text.GetLength() - 1));
}

// Paths this program builds never carry '\\' (callers and stored values may).
void UseForwardSlashes(HString& path)
{
    path.ReplaceChar('\\', '/');
}

// The JSON output encodings a request may ask for, in the order they are
// tried, spelled as the header writer expects them.
constexpr const char* kJsonEncodings[] = {"UTF-8", "UTF-8;BOM", "Shift_JIS"};

}  // namespace

HGeneralServer::HGeneralServer()
{
    m_previousServer = CurrentServerOrNull();
    SetServer(this);
    m_outputCharset = "UTF-8";
    SetOutputCharset("UTF-8");
}

HGeneralServer::~HGeneralServer()
{
    if (CurrentServerOrNull() == this)
        SetServer(m_previousServer);
}

// ---- the CGI run --------------------------------------------------------------

void HGeneralServer::RunCgi(int argc, char** argv)
{
    SetWindowsVariables();
    ReadProgramDirectory(argc, argv);
    ReadUserDirectory();
    // The application object gets its reference to the server here once it
    // exists (it is attached with SetSystemObject).
    Initialize();
    if (!DataDirectoryExists()) {
        // Nothing of the request is read and nothing is committed: the
        // installation is not there to serve it.
        SetOutputBuffering(0, 65536);
        WriteErrorPage("Data directory is not found.");
        return;
    }
    PrepareSharedConnection();

    bool goOn = true;
    try {
        goOn = RunGuardedRequest(argc, argv);
    } catch (...) {
        try {
            HandleRequestFailure();
        } catch (...) {
            // The error page itself failed: the databases must still be
            // closed, and the process must not end in an unhandled throw.
            if (m_exitCode == 0)
                m_exitCode = 1;
        }
    }
    if (!goOn)
        return;

    CloseSystem();
    HSQLiteDatabase::ReleaseSharedConnection();

    // A POST whose page wrote nothing goes back to a page by redirect, so
    // that reloading the browser's page does not post the form again.
    if (!AreHeadersWritten() && (IsPost() || !m_redirectTarget.IsEmpty())) {
        WriteFrameOptionsHeader();
        WriteLocationHeader();
    }
}

bool HGeneralServer::RunGuardedRequest(int argc, char** argv)
{
    ReadRequest(argc, argv);

    // What the log lines of this request start with.
    HCGIArgs& args = GetCGIArgs();
    HString page(args.GetValue("page").GetText());
    HString domain;
    if (IsCloud())
        GetEnvUTF8("HTTP_X_VOMAR_DOMAIN", &domain);
    HString method;
    GetEnvUTF8("REQUEST_METHOD", &method);
    // The request time is the program clock's now (pinned when configured).
    SetRequestInfo(GetCurrentTimeStamp(), domain.GetText(), method.GetText(), page.GetText());

    ApplyJsonOutputEncoding();

    CheckMaintenance();
    if (!IsAvailable())
        throw HServerException(10119, __FILE__, __LINE__);
    PrepareRequest();
    ChoosePage();
    CheckPage();
    CheckPageAccess();

    if (IsPost()) {
        if (!HasEnoughDiskSpace())
            throw HServerException(103, __FILE__, __LINE__);
        if (GetMultiPart().IsCutOff())
            throw HServerException(10302, __FILE__, __LINE__);
    } else if (!IsGet()) {
        // A method other than GET and POST only gets the header block:
        // no page, no commit, no close.
        WriteHeaders(nullptr, nullptr);
        return false;
    } else if (args.Find("ct", nullptr) == nullptr) {
        // With "ct" the page writes its own headers.
        WriteHeaders(nullptr, nullptr);
    }

    if (!RunPage(m_pageName.IsEmpty() ? nullptr : m_pageName.GetText())) {
        WriteHtmlHeaders();
        WriteOutput("<html><body>\n");
        WriteOutput("<font size=+1><b>Template File not found.</b></font>\n");
        WriteOutput("page=");
        HtmlEscape(m_pageName.IsEmpty() ? m_defaultPage : m_pageName.GetText(), 1, 0);
        WriteOutput("\n");
        WriteOutput("</body></html>\n");
    }
    FlushOutput();
    AfterPage();

    // From here on a web server that stops the process cannot cut the commit
    // short, and the commit really ends the run's transactions.
    platform::IgnoreTerminationSignal();
    EnableFinalCommit();
    CommitSystem();
    if (!IsBatch() && IsPageCacheOn())
        WriteCompiledFiles(m_pageName.IsEmpty() ? m_defaultPage : m_pageName.GetText());
    return true;
}

void HGeneralServer::HandleRequestFailure()
{
    try {
        throw;
    } catch (const HMemoryException& e) {
        SetErrorSource(e.GetFile(), e.GetLine(), "");
        ShowError(2);
    } catch (const HBadAllocException& e) {
        SetErrorSource(e.GetFile(), e.GetLine(), "");
        ShowError(101);
    } catch (const HInvalidArgumentException& e) {
        SetErrorSource(e.GetFile(), e.GetLine(), "");
        ShowError(101);
    } catch (const HFileException& e) {
        SetErrorSource(e.GetFile(), e.GetLine(), "");
        ShowError(e.GetCause() == kFileErrorBadSeek ? 4 : 3);
    } catch (const HToolsException& e) {
        SetErrorSource(e.GetFile(), e.GetLine(), "");
        ShowError(e.GetCode());
    } catch (const HException& e) {
        SetErrorSource(e.GetFile(), e.GetLine(), "");
        ShowError(101);
    } catch (int code) {
        ShowError(code);
    } catch (const char* pageName) {
        // A thrown text names the page to show instead ("Login", ...).
        WriteErrorPage(pageName != nullptr ? pageName : "");
    } catch (const std::bad_alloc&) {
        ShowError(2);
    } catch (...) {
        ShowError(101);
    }
}

void HGeneralServer::ApplyJsonOutputEncoding()
{
    HCGIArgs& args = GetCGIArgs();
    const HValue& ct = args.GetValue("ct");
    const bool json = (ct.GetType() == HValue::kInt && ct.GetInt() == 1) ||
                      (ct.GetType() == HValue::kString && CompareNoCase(ct.GetCString(), "json") == 0);
    if (!json)
        return;
    const HValue& encoding = args.GetValue("oencoding");
    if (encoding.IsEmpty())
        return;
    HString name(encoding.GetType() == HValue::kString ? encoding.GetCString() : "");
    UrlDecodeText(name);
    for (const char* known : kJsonEncodings) {
        if (CompareNoCase(name.GetText(), known) == 0) {
            SetOutputEncoding(known);
            return;
        }
    }
}

void HGeneralServer::SetWindowsVariables()
{
    HString drive;
    HString root;
    const bool hasDrive = GetEnvUTF8("SystemDrive", &drive) != nullptr && !drive.IsEmpty();
    const bool hasRoot = GetEnvUTF8("SystemRoot", &root) != nullptr && !root.IsEmpty();
    if (hasDrive && hasRoot)
        return;
    HString text;
    if (hasRoot) {
        const int colon = root.Find(':');
        if (colon >= 0) {
            text.Format("%s=%s", "SystemDrive", root.Left(colon + 1).GetText());
            PutEnvironment(text.GetText());
        }
        return;
    }
    HString windows;
    if (!GetWindowsDirectoryPath(windows))
        return;
    const int colon = windows.Find(':');
    if (colon < 0)
        return;
    text.Format("%s=%s", "SystemDrive", windows.Left(colon + 1).GetText());
    PutEnvironment(text.GetText());
    text.Format("%s=%s", "SystemRoot", windows.GetText());
    PutEnvironment(text.GetText());
}

void HGeneralServer::ReadProgramDirectory(int argc, char** argv)
{
    HString directory;
    GetAbsoluteDirectory(argc > 0 && argv != nullptr && argv[0] != nullptr ? argv[0] : "", directory);
    m_programDirectory = directory;
}

void HGeneralServer::SetErrorSource(const char* file, int32_t line, const char* trace)
{
    m_errorFile = file != nullptr ? file : "";
    m_errorLine = line;
    m_errorTrace = trace != nullptr ? trace : "";
}

void HGeneralServer::ShowError(int code)
{
    m_errorCode = code;
    ShowErrorPage();
}

// ---- the batch run --------------------------------------------------------------

void HGeneralServer::RunBatch(int argc, char** argv)
{
    // The batch run with its command dispatch comes with the batch commands;
    // until then a batch run only marks batch mode.
    SetBatch(true);
}

// ---- request arguments ----------------------------------------------------------

void HGeneralServer::ReadRequest(int argc, char** argv)
{
    // Uploads of a multipart body go to the run's temporary folder.
    GetMultiPart().SetTempDirectory(BuildUserSubdirectory(m_tempDirName).GetText());
    cgiargs::ReadRequest(GetCGIArgs(), m_request, argc, argv, IsBatch(), m_batchCommand.GetText(), stdin);
    // The application object adds the request's "Date" argument (outside
    // batch runs) and takes the "backup" switch once it exists.
}

void HGeneralServer::ParseFormBody(char* body) { cgiargs::ParseFormBody(GetCGIArgs(), body); }

void HGeneralServer::ParseQueryString() { cgiargs::ParseQueryString(GetCGIArgs()); }

void HGeneralServer::ConvertArgumentEncoding() { cgiargs::ConvertArgumentEncoding(GetCGIArgs()); }

void HGeneralServer::ReadCommandLineArgs(int argc, char** argv)
{
    cgiargs::ReadCommandLineArgs(GetCGIArgs(), argc, argv, m_batchCommand.GetText());
}

void HGeneralServer::SetArgumentText(HProperty* item, const char* text) { cgiargs::SetArgumentText(item, text); }

void HGeneralServer::SetArgumentString(HProperty* item, const HString& text)
{
    cgiargs::SetArgumentString(item, text);
}

void HGeneralServer::EscapeArgumentValue(HString& value) { cgiargs::EscapeArgumentValue(value); }

// ---- request steps ------------------------------------------------------------------

void HGeneralServer::PrepareRequest()
{
    CheckMaintenance();
    const HValue& action = GetCGIArgs().GetValue("_System");
    if (!action.IsEmpty() && !action.GetText().IsEmpty()) {
        // The cloud service's user administration takes log-in actions only
        // from a posted form.
        if (IsCloud() && IsCloudUserAdmin() && !IsPost())
            throw 10101;
        SetSystemRequest(true);
        // The log-in is restored from the session and the action run by the
        // application object once it exists. A log-in action neither checks
        // disk space nor ends in a redirect.
        SetPost(false);
        return;
    }
    // Otherwise the application object's per-request log-in check runs here
    // once it exists.
}

void HGeneralServer::CheckMaintenance() {}
void HGeneralServer::ChoosePage() {}
void HGeneralServer::CheckPage() {}
void HGeneralServer::CheckPageAccess() {}
void HGeneralServer::AfterPage() {}
bool HGeneralServer::IsAvailable() { return true; }
void HGeneralServer::Initialize() {}

bool HGeneralServer::RunPage(const char* page)
{
    // The compiled page, the template search and the page runner come with
    // the template language; no template is found until then.
    return false;
}

bool HGeneralServer::ReadMaintenanceWindow(HStdioFile& file) { return false; }
bool HGeneralServer::IsMaintenance() { return false; }
bool HGeneralServer::DataDirectoryExists() { return true; }

void HGeneralServer::CommitSystem()
{
    // The application object's Commit, once one is attached.
}

void HGeneralServer::CloseSystem()
{
    // The application object's Close, once one is attached.
}

void HGeneralServer::ReadUserDirectory()
{
    HString directory;
    if (m_configuredUserDir.IsEmpty()) {
        directory = m_programDirectory;
    } else if (IsAbsolutePath(m_configuredUserDir.GetText())) {
        directory = m_configuredUserDir;
    } else {
        HString joined(m_programDirectory);
        if (!EndsInSeparator(joined))
            joined += "/";
        joined += m_configuredUserDir;
        if (!NormalizePath(joined.GetText(), directory))
            directory = joined;
    }
    UseForwardSlashes(directory);
    if (!EndsInSeparator(directory))
        directory += "/";
    m_configuredUserDir = directory;
    m_userDirectory = directory;
}

const char* HGeneralServer::GetTemplateDirectory() { return "page/"; }
const char* HGeneralServer::GetCompiledTemplateDirectory() { return "binary/"; }
void HGeneralServer::WriteFooter() {}
bool HGeneralServer::ExecCommand(const char* command) { return true; }
// The first reported failure decides the exit code; a later one never
// lowers a 2 to 1.
void HGeneralServer::ReportError(const char* text)
{
    if (m_exitCode == 0)
        m_exitCode = 1;
}
void HGeneralServer::ReportError()
{
    if (m_exitCode == 0)
        m_exitCode = 1;
}
void HGeneralServer::ExitWithError(int code)
{
    if (m_exitCode == 0)
        m_exitCode = 1;
}
HObject* HGeneralServer::FindUserByAccount(const char* account) { return nullptr; }

// ---- steps that are not built yet ---------------------------------------------------

bool HGeneralServer::HasEnoughDiskSpace() { return true; }
void HGeneralServer::WriteCompiledFiles(const char* page) {}

// ---- what the application object answers (not built yet) ----------------------

int32_t HGeneralServer::GetRequestTime()
{
    return m_system != nullptr ? m_system->GetRequestTime() : GetCurrentTimeStamp();
}
bool HGeneralServer::IsLoggedIn() { return false; }
int32_t HGeneralServer::GetCurrentUserId() { return 0; }
int32_t HGeneralServer::GetLoginMode() { return 0; }
void HGeneralServer::ClearLoginMode() {}
bool HGeneralServer::GetSystemText(const char* name, HString& out) { return false; }
bool HGeneralServer::GetLastDatabaseName(HString& out)
{
    if (m_system == nullptr)
        return false;
    out = m_system->GetLastDatabaseName();
    return !out.IsEmpty();
}

void HGeneralServer::SetSystemValue(const char* name, const HValue& value)
{
    if (m_system != nullptr)
        m_system->SetSystemValue(name, value);
}
void HGeneralServer::WriteErrorLog(const char* message) {}
bool HGeneralServer::IsPageBodyReached() { return false; }

void HGeneralServer::PrepareSharedConnection()
{
    HString transaction(BuildUserSubdirectory(m_dataDirName));
    transaction += "/transaction";
    HString temp(BuildUserSubdirectory(m_tempDirName));
    HSQLiteDatabase::InitSharedConnection(transaction.GetText(), temp.GetText());
}

HString HGeneralServer::BuildUserSubdirectory(const char* name) const
{
    HString out;
    if (m_userDirectory.IsEmpty())
        return out;
    out = m_userDirectory;
    if (!EndsInSeparator(out))
        out += "/";
    out += name != nullptr ? name : "";
    while (EndsInSeparator(out))
        out.Truncate(out.GetLength() - 1);
    return out;
}

// ---- the debug log ------------------------------------------------------------------

void SetUpDebugLog(bool cgiMode)
{
    HString directory;
    const char* value = GetEnvUTF8("X_KORVEL_LUMARIND_USER_DIR", &directory);
    const bool haveDirectory = value != nullptr && !directory.IsEmpty();
    if (haveDirectory) {
        UseForwardSlashes(directory);
        if (!EndsInSeparator(directory))
            directory += "/";
        if (cgiMode) {
            // A CGI process's standard output is the response.
            SetReportChannelFile(kReportFail, "stderr");
        } else {
            HString path(directory);
            path += "debug.log";
            SetReportChannelFile(kReportFail, path.GetText());
        }
    } else {
        SetReportChannelFile(kReportFail, "debug.log");
    }
    EnableReportChannel(kReportFail, !cgiMode || haveDirectory);
}
