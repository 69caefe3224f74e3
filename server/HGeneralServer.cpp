#include "server/HGeneralServer.h"
#include "server/HApplicationHooks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>
#include <string>

#include "core/DebugLog.h"
#include "core/FileSystem.h"
#include "core/HCharset.h"
#include "core/ErrorCodes.h"
#include "core/HException.h"
#include "core/HStdioFile.h"
#include "core/TextEncoders.h"
#include "core/TextUtils.h"
#include "markup/HtmlEscape.h"
#include "markup/OutputSink.h"
#include "objdb/HSQLiteDatabase.h"
#include "platform/PlatformSignal.h"
#include "platform/PlatformStdout.h"
#include "script/HScript.h"
#include "server/BatchRun.h"
#include "server/HAdminAccount.h"
#include "server/HCGIArgs.h"
#include "server/HMultiPart.h"
#include "server/HServerLoginServices.h"
#include "server/HServerScriptHost.h"
#include "server/PageChoice.h"
#include "server/ServerFileSendHost.h"
#include "system/FileLinks.h"
#include "system/HEnvObject.h"
#include "system/HGeneralSystem.h"
#include "system/HSystem.h"
#include "system/SystemDirectories.h"

namespace {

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
    // The process-wide hooks this server serves (the current server, the
    // template language's host, the downloads' host, the log-in services)
    // are set by the wiring that made it (program/Wiring.h).
    m_facts.response = this;
    m_outputCharset = "UTF-8";
    m_scriptHost = std::make_unique<HServerScriptHost>(*this);
    m_fileSendHost = std::make_unique<HServerFileSendHost>(*this);
}

HGeneralServer::~HGeneralServer() = default;

// ---- the CGI run --------------------------------------------------------------

void HGeneralServer::RunCgi(int argc, char** argv)
{
    // However the request ends, the uploads nobody moved away go with it.
    struct UploadCleanup {
        ~UploadCleanup() { GetMultiPart().EndRequest(); }
    } uploadCleanup;
    SetWindowsVariables();
    ReadProgramDirectory(argc, argv);
    ReadUserDirectory();
    AttachSystemObject();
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
    bool failed = false;
    try {
        goOn = RunGuardedRequest(argc, argv);
    } catch (const HPageSwitch&) {
        // Another page answers instead: not a failure of this one.
        try {
            HandleRequestFailure();
        } catch (...) {
            if (m_exitCode == 0)
                m_exitCode = 1;
        }
    } catch (...) {
        failed = true;
        try {
            HandleRequestFailure();
        } catch (...) {
            // The error page itself failed: the databases must still be
            // closed, and the process must not end in an unhandled throw.
            if (m_exitCode == 0)
                m_exitCode = 1;
        }
    }
    if (!goOn) {
        FlushOutput();
        return;
    }

    try {
        // A request that failed keeps none of its unfinished writes: its
        // error page says nothing was changed.
        std::optional<HSQLiteDatabase::DiscardScope> discard;
        if (failed)
            discard.emplace();
        CloseSystem();
    } catch (...) {
        // A close that commits what was still written failed: the error
        // page says so.
        try {
            HandleRequestFailure();
        } catch (...) {
            if (m_exitCode == 0)
                m_exitCode = 1;
        }
    }
    HSQLiteDatabase::ReleaseSharedConnection();

    // A POST whose page wrote nothing goes back to a page by redirect, so
    // that reloading the browser's page does not post the form again.
    if (!AreHeadersWritten() && (IsPost() || !m_redirectTarget.IsEmpty())) {
        WriteFrameOptionsHeader();
        WriteLocationHeader();
    }
    FlushOutput();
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
    // The log lines carry the request's own time, the one every step of the
    // request reads.
    SetRequestInfo(GetRequestTime(), domain.GetText(), method.GetText(), page.GetText());

    ApplyJsonOutputEncoding();
    if (!RunPageReadingHeld())
        return false;
    AfterPage();

    // From here on a web server that stops the process cannot cut the commit
    // short, and the commit really ends the run's transactions. The answer
    // leaves only once the commit is done: a failed one replaces the page
    // with the error page, never a page that says what did not happen.
    platform::IgnoreTerminationSignal();
    EnableFinalCommit();
    CommitSystem();
    FlushOutput();
    if (!IsBatch() && IsPageCacheOn())
        WriteCompiledFiles(m_pageName.IsEmpty() ? m_defaultPage : m_pageName.GetText());
    return true;
}

HString HGeneralServer::ShortPageName(const char* name)
{
    // A page name is short; a long one is cut at a character's start.
    return cgiargs::ShortText(name, name != nullptr ? std::strlen(name) : 0);
}

bool HGeneralServer::RunPageReadingHeld()
{
    // Each database file the page reads (read-only) is read under one shared
    // lock from its first read to the page's end: the page sees one state of
    // it and takes no lock per statement. The holds end before the answer
    // leaves, before the commit and the session's save, and earlier where
    // the page waits (a lock, its turn, the network): a writer waits behind
    // the page's own work at most.
    HSQLiteDatabase::ReadHoldScope hold;
    HCGIArgs& args = GetCGIArgs();
    CheckMaintenance();
    if (!IsAvailable())
        throw HServerException(RequestError::ArchiveInProgress, __FILE__, __LINE__);
    PrepareRequest();
    ChoosePage();
    CheckPage();
    CheckPageAccess();

    StartReplaceableResponse();
    if (IsPost()) {
        if (!HasEnoughDiskSpace())
            throw HServerException(ServerError::DiskFull, __FILE__, __LINE__);
        if (GetMultiPart().IsCutOff())
            throw HServerException(RequestError::UploadFailed, __FILE__, __LINE__);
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
        // No such page: the error page says so (404, in the user's
        // language, with the way back), naming at most the start of what
        // was asked for. The run still ends as a page's run does.
        const HString asked(m_pageName.IsEmpty() ? m_defaultPage : m_pageName);
        args.AddNamed("MissingPage")->value.SetString(ShortPageName(asked.GetText()));
        SetErrorSource(__FILE__, __LINE__, "");
        ShowError(ServerError::NotAPage);
    }
    return true;
}

void HGeneralServer::StartReplaceableResponse()
{
    if (IsBatch())
        return;
    if (!IsOutputBuffering())
        SetOutputBuffering(1, 65536);
    m_replaceableMark = static_cast<int64_t>(platform::GetStdoutBytesWritten());
    const int32_t flags[6] = {m_headersWritten,           m_htmlContentTypeWritten, m_cacheHeadersWritten,
                              m_contentTypeOptionsWritten, m_frameOptionsWritten,    m_compatibleHeaderWritten};
    std::copy(std::begin(flags), std::end(flags), m_markedHeaderFlags);
}

bool HGeneralServer::DiscardUnsentPage()
{
    if (m_replaceableMark < 0 ||
        static_cast<int64_t>(platform::GetStdoutBytesWritten()) != m_replaceableMark || !IsOutputBuffering())
        return false;
    ClearOutputBuffer();
    m_headersWritten = m_markedHeaderFlags[0];
    m_htmlContentTypeWritten = m_markedHeaderFlags[1];
    m_cacheHeadersWritten = m_markedHeaderFlags[2];
    m_contentTypeOptionsWritten = m_markedHeaderFlags[3];
    m_frameOptionsWritten = m_markedHeaderFlags[4];
    m_compatibleHeaderWritten = m_markedHeaderFlags[5];
    m_pageDiscarded = true;
    return true;
}

void HGeneralServer::HandleRequestFailure()
{
    try {
        throw;
    } catch (const HMemoryException& e) {
        SetErrorSource(e.GetFile(), e.GetLine(), "");
        ShowError(ToolsError::OutOfMemory);
    } catch (const HBadAllocException& e) {
        SetErrorSource(e.GetFile(), e.GetLine(), "");
        ShowError(ServerError::Failed);
    } catch (const HInvalidArgumentException& e) {
        SetErrorSource(e.GetFile(), e.GetLine(), "");
        ShowError(ServerError::Failed);
    } catch (const HFileException& e) {
        SetErrorSource(e.GetFile(), e.GetLine(), "");
        // A file whose lock window ran out is busy, not damaged.
        ShowError(GetFileErrorCode(e.GetCause()));
    } catch (const HToolsException& e) {
        SetErrorSource(e.GetFile(), e.GetLine(), "");
        ShowError(e.GetCode());
    } catch (const HException& e) {
        SetErrorSource(e.GetFile(), e.GetLine(), "");
        ShowError(ServerError::Failed);
    } catch (const HPageSwitch& to) {
        // The page to show instead ("Login", ...).
        WriteErrorPage(to.GetPageName());
    } catch (const std::bad_alloc&) {
        ShowError(ToolsError::OutOfMemory);
    } catch (...) {
        ShowError(ServerError::Failed);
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

void HGeneralServer::AttachSystemObject()
{
    // The system object records a failed database open ("ODBName", ...) in
    // the request arguments, and asks the server for the request kind.
    SetRequestArguments(&GetCGIArgs());
    if (m_system != nullptr) {
        m_system->SetServerObject(this);
        m_system->SetRunSettings(this);
    }
    HString compiled(m_programDirectory);
    if (!compiled.IsEmpty() && !EndsInSeparator(compiled))
        compiled += "/";
    if (!compiled.IsEmpty())
        compiled += GetCompiledTemplateDirectory();
    m_scriptHost->SetCompiledTemplateDirectory(compiled.GetText());
    m_scriptHost->SetDefaultPageName(m_defaultPage);
}

const HRequest& HGeneralServer::GetRequest() const
{
    HRequest& facts = m_facts;
    facts.webFront = true;
    facts.batch = IsBatch();
    facts.post = IsPost();
    facts.cloud = IsCloud();
    facts.cloudUserAdmin = IsCloudUserAdmin();
    facts.foreign = IsForeignRequest();
    facts.page = m_pageName;
    facts.defaultPage = m_defaultPage;
    facts.programName = GetProgramName();
    facts.programDirectory = m_programDirectory;
    facts.host = "";
    facts.hasHost = GetHost(facts.host);
    facts.clientAddress = "";
    facts.hasClientAddress = GetClientAddress(facts.clientAddress);
    facts.externalFilePath = m_config.externalFilePath;
    facts.disableCustomizeJs = m_config.disableCustomizeJs != 0;
    facts.apiSharedText = m_config.apiSharedText;
    facts.maxReceiveSizeMB = m_config.maxReceiveSizeMB;
    facts.exportMaxAttachedFileSizeMB = m_config.exportMaxAttachedFileSizeMB;
    facts.jsonBody = m_request.jsonBody != 0 ? &m_request.json : nullptr;
    return facts;
}

void HGeneralServer::ShowError(int code)
{
    m_errorCode = code;
    // The error page's templates read the code from the System object.
    if (m_system != nullptr)
        m_system->SetError(code);
    ShowErrorPage();
}

void HGeneralServer::WriteContentTypeHeaders(const char* contentType) { WriteHeaders(contentType, nullptr); }

void HGeneralServer::WriteCacheControlHeaders(int32_t maxAge) { WriteCacheHeaders(1, maxAge); }

void HGeneralServer::SetPasswordDigest(HObject* user, const char* password, const char* retype)
{
    ::SetPasswordDigest(user, password, retype);
}

// ---- the batch run --------------------------------------------------------------

void HGeneralServer::RunBatch(int argc, char** argv)
{
    SetWindowsVariables();
    // The system object needs neither directory to take its server and the
    // argument list, so it gets them before the run reads anything.
    AttachSystemObject();
    batchrun::RunBatch(*this, argc, argv);
}

// ---- request arguments ----------------------------------------------------------

void HGeneralServer::ReadRequest(int argc, char** argv)
{
    // Uploads of a multipart body go to the run's temporary folder.
    GetMultiPart().SetTempDirectory(BuildUserSubdirectory(m_tempDirName).GetText());
    HCGIArgs& args = GetCGIArgs();
    cgiargs::ReadRequest(args, m_request, argc, argv, IsBatch(), m_batchCommand.GetText(), stdin);
    // Pages and the calendar objects read the request's day from "Date"; a
    // request may name another day itself.
    if (!IsBatch() && m_system != nullptr && args.Find("Date", nullptr) == nullptr)
        args.AddNamed("Date")->value.SetDate(m_system->GetRequestDateTime().date);
    // A backup run commits only the session and the file actions.
    if (m_system != nullptr && args.Find("backup", nullptr) != nullptr)
        m_system->SetBackupMode(true);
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
    HGeneralSystem* general = m_generalSystem;
    const HValue& action = GetCGIArgs().GetValue("_System");
    if (!action.IsEmpty() && !action.GetText().IsEmpty()) {
        // The cloud service's user administration takes log-in actions only
        // from a posted form.
        if (IsCloud() && IsCloudUserAdmin() && !IsPost())
            throw HServerException(RequestError::LoginFailed);
        const HString name(action.GetText());
        // A password travels only in a posted form: never in a URL that
        // logs, histories and Referers keep.
        const bool passwordLogin = CompareNoCase(name.GetText(), "Admin") == 0 ||
                                   (CompareNoCase(name.GetText(), "Login") == 0 &&
                                    GetCGIArgs().Find("_Login", nullptr) != nullptr);
        if (passwordLogin && !IsPost())
            throw HServerException(RequestError::LoginFailed, __FILE__, __LINE__);
        // Another site's page may not log its visitor in (to an account of
        // its choosing).
        if (passwordLogin && IsForeignRequest())
            throw HServerException(RequestError::FormExpired, __FILE__, __LINE__);
        SetSystemRequest(true);
        if (general != nullptr)
            general->RestoreLogin();
        // Ending a session is a change like any other: only a POST of the
        // session's own form (its ticket) asks for it, a link or another
        // site's form ends nothing. A request without a session has none.
        const bool logout = CompareNoCase(name.GetText(), "Login") == 0 &&
                            GetCGIArgs().Find("_Login", nullptr) == nullptr &&
                            GetCGIArgs().Find("_Logout", nullptr) != nullptr;
        if (logout && !IsPost())
            return;
        if (logout && general != nullptr && general->GetCurrentSession() != nullptr)
            general->CheckPostTicket();
        // A log-in action neither checks disk space nor ends in a redirect.
        SetPost(false);
        if (general != nullptr)
            general->DoLoginAction(name.GetText());
        return;
    }
    if (general != nullptr)
        general->CheckLogin();
}

void HGeneralServer::CheckMaintenance() { pagechoice::CheckMaintenance(*this); }
void HGeneralServer::ChoosePage() { pagechoice::ChoosePage(*this); }
void HGeneralServer::CheckPage() {}
void HGeneralServer::CheckPageAccess() {}
void HGeneralServer::AfterPage() {}
bool HGeneralServer::AllowMaintenanceBypass() { return pagechoice::AllowMaintenanceBypass(*this); }
void HGeneralServer::SetPage(const char* name) { pagechoice::SetPage(*this, name); }
uint32_t HGeneralServer::GetDefaultWorkSpace() { return pagechoice::GetDefaultWorkSpace(*this); }
void HGeneralServer::CheckDataVersion() { pagechoice::CheckDataVersion(*this); }
bool HGeneralServer::IsAvailable() { return true; }
void HGeneralServer::Initialize() {}

bool HGeneralServer::RunPage(const char* page)
{
    // The compiled route takes only names the source route would take: a
    // compiled file must not be reachable by a name no template could have.
    if (!IsBatch() && IsPageCacheOn() && pagechoice::IsRequestPageName(*this, page, nullptr) &&
        RunCompiledPage(page))
        return true;
    HString path;
    // Only a CGI request's page name comes from outside: a batch command
    // names its page itself.
    if (!FindTemplateFile(page, path, !IsBatch()))
        return false;
    HStdioFile file;
    if (!file.Open(path.GetText(), kFileRead | kFileText | kFileShareDenyWrite))
        return false;
    HScript& script = GetScript();
    script.Load(file);
    file.Close();
    script.Run();
    return true;
}

bool HGeneralServer::RunCompiledPage(const char* page) { return GetScript().RunCompiledPage(page); }

bool HGeneralServer::FindTemplateFile(const char* page, HString& path, bool checkName)
{
    return pagechoice::FindTemplateFile(*this, page, path, checkName);
}

bool HGeneralServer::ReadMaintenanceWindow(HStdioFile& file) { return pagechoice::ReadMaintenanceWindow(*this, file); }
bool HGeneralServer::IsMaintenance() { return pagechoice::IsMaintenance(*this); }
bool HGeneralServer::DataDirectoryExists() { return true; }

void HGeneralServer::CommitSystem()
{
    if (m_system != nullptr)
        m_system->Commit();
}

void HGeneralServer::CloseSystem()
{
    if (m_system != nullptr)
        m_system->Close();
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
    // Every folder the system object builds (data, sessions, uploads, ...)
    // lies below this directory.
    SetUserDataDirectory(m_userDirectory.GetText());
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

// ---- storage and compiled templates -------------------------------------------------

bool HGeneralServer::HasEnoughDiskSpace() { return ::HasEnoughDiskSpace(); }
void HGeneralServer::WriteCompiledFiles(const char* page) { GetScript().WriteCompiledFiles(page); }

// ---- what the system object answers --------------------------------------------------

int32_t HGeneralServer::GetRequestTime()
{
    return m_system != nullptr ? m_system->GetRequestTime() : GetCurrentTimeStamp();
}
bool HGeneralServer::IsLoggedIn()
{
    HGeneralSystem* general = m_generalSystem;
    return general != nullptr && general->IsLoggedIn();
}
int32_t HGeneralServer::GetCurrentUserId()
{
    HGeneralSystem* general = m_generalSystem;
    return general != nullptr ? static_cast<int32_t>(general->GetCurrentUID()) : 0;
}
int32_t HGeneralServer::GetLoginMode() { return m_system != nullptr ? m_system->GetLoginMode() : 0; }
void HGeneralServer::ClearLoginMode()
{
    if (m_system != nullptr)
        m_system->SetLoginMode(0);
}
bool HGeneralServer::GetSystemText(const char* name, HString& out)
{
    if (m_system == nullptr || name == nullptr)
        return false;
    out = m_system->GetProperty(name).GetText();
    return true;
}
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
void HGeneralServer::WriteErrorLog(const char* message)
{
    if (HApplicationHooks* hooks = m_applicationHooks)
        hooks->AppendErrorLog(message);
}
bool HGeneralServer::IsPageBodyReached() { return GetScript().IsBodyReached() != 0; }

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

bool HGeneralServer::LookupServerKey(const char* key, HValue& value) const
{
    return m_config.otherServerKeys.Lookup(key, value);
}

bool HGeneralServer::GetProgramUrl(HString& out) const
{
    if (!GetHost(out))
        return false;
    out += GetProgramName();
    return true;
}
