// What a failed request or batch command answers: the error page (itself a
// template, so that it looks like the installation), the JSON error object,
// the error status headers, the cloud service's error line on standard
// error, and the failure report and exit code of a batch run.
#include "core/Json.h"

#include <cstring>
#include <string>

#include "core/DebugLog.h"
#include "core/HException.h"
#include "core/TextUtils.h"
#include "markup/HtmlEscape.h"
#include "markup/OutputSink.h"
#include "platform/PlatformError.h"
#include "platform/PlatformStdout.h"
#include "server/HCGIArgs.h"
#include "server/HGeneralServer.h"
#include "server/HLRServer.h"
#include "server/PageChoice.h"
#include "system/HGeneralSystem.h"
#include "system/SystemDirectories.h"

namespace {

// The argument of that name, added when there is none.
HProperty* FindOrAddArgument(const char* name)
{
    HCGIArgs& args = GetCGIArgs();
    HProperty* item = args.Find(name, nullptr);
    return item != nullptr ? item : args.AddNamed(name);
}

// The error status lines end in CR LF on the wire. Standard output's text
// mode would turn their CR LF into CR CR LF, leaving a stray CR in the
// header value: they go out in binary mode, after whatever the sink holds.
void WriteStatusLines(const HString& lines)
{
    FlushOutput();
    const bool wasBinary = platform::SetStdoutBinary(true);
    platform::WriteStdout(lines.GetText(), static_cast<size_t>(lines.GetLength()));
    platform::FlushStdout();
    platform::SetStdoutBinary(wasBinary);
}

// A busy file (102) changed nothing: the client is told to come back, in the
// status line a browser, a proxy or a script acts on.
constexpr const char* kBusyStatusLines = "Status: 503 Service Unavailable\r\nRetry-After: 5\r\n";

}  // namespace

// A database file as the installation names it: its path under the data
// folder ("mail9/mindex.odbx"), else its file name; never the folders of the
// server above it.
HString DatabaseNameInInstallation(const char* path, const char* dataDirectory)
{
    const std::string full(path != nullptr ? path : "");
    std::string base(dataDirectory != nullptr ? dataDirectory : "");
    if (!base.empty() && base.back() != '/')
        base += '/';
    if (!base.empty() && full.size() > base.size() && full.compare(0, base.size(), base) == 0)
        return HString(full.substr(base.size()).c_str());
    return HString(FindFileName(full.c_str()));
}

// ---- the error page ------------------------------------------------------------------

void HGeneralServer::ShowErrorPage() { WriteErrorPage(m_errorCode > 9999 ? "ErrorWarning" : "Error"); }

HString HGeneralServer::ErrorHeaderLines(const char* lineEnd)
{
    HString status;
    if (m_errorCode == ServerError::FileBusy) {
        // A busy file changed nothing: the client is told to come back.
        status.Format("Status: 503 Service Unavailable%sRetry-After: 5%s", lineEnd, lineEnd);
    } else if (m_errorCode == RequestError::Maintenance && !IsCloud()) {
        // The notice says until when; the status line tells a browser, a
        // proxy or a script when to ask again.
        status.Format("Status: 503 Service Unavailable%sRetry-After: %d%s", lineEnd,
                      pagechoice::MaintenanceRetrySeconds(GetRequestTime()), lineEnd);
    } else if (IsCloud()) {
        // The cloud service's front tells its own errors from ours by these
        // two statuses.
        if (m_errorCode == ToolsError::OutOfMemory || m_errorCode == ServerError::DiskFull)
            status.Format("Status: 500 Internal Server Error%s", lineEnd);
        else
            status.Format("Status: 520 Korvel Error%s", lineEnd);
    } else if (m_errorCode != 0) {
        // A refusal, a missing object or a fault says so in the status line
        // too, for the browser, a proxy or a script.
        const int code = GetRequestErrorHttpStatus(m_errorCode, IsPost());
        status.Format("Status: %d %s%s", code, GetHttpReasonPhrase(code), lineEnd);
    }
    HString lines;
    lines.Format("X-Korvel-Error: %d%s", m_errorCode, lineEnd);
    lines += status;
    return lines;
}

void HGeneralServer::WriteErrorPage(const char* name)
{
    const char* page = name != nullptr ? name : "";
    LogError(page);
    SetErrorSource("", -1, "");
    // The error's own status replaces the one a page gave its answer.
    if (m_pageStatusOffset >= 0 && GetOutputWriteCount() == m_headerWriteCount)
        EraseOutputBufferText(m_pageStatusOffset, m_pageStatusLine.GetLength());
    m_pageStatusLine = "";
    m_pageStatusOffset = -1;
    DiscardUnsentPage();
    if (!AreHeadersWritten()) {
        WriteStatusLines(ErrorHeaderLines("\r\n"));
    } else if (!IsCloud() && m_headerBufferOffset >= 0 && GetOutputWriteCount() == m_headerWriteCount) {
        // The page failed after its header block was written, but nothing
        // of the response has left the buffer yet: the status still goes
        // in (a line of the block like any other; the buffer's line ends
        // are those of the sink), with the code's own header.
        InsertOutputBufferText(m_headerBufferOffset, ErrorHeaderLines("\n").GetText());
    }
    WriteHeaders(nullptr, nullptr);
    const bool bodyReached = IsPageBodyReached() && !m_pageDiscarded;
    if (bodyReached) {
        // Closes a tag the failed page may have left open and sets the error
        // apart from what it wrote.
        WriteOutput("><hr>\n");
    }
    try {
        FindOrAddArgument("StackTrace")->value.SetText(m_errorTrace);
        if (!RunPage(page)) {
            if (!bodyReached) {
                WriteHtmlHeaders();
                WriteOutput("<html><body>\n");
            }
            HtmlEscape(page, 1, 0);
            WriteOutput("</body></html>\n");
        }
        if (GetLoginMode() != 0)
            ClearLoginMode();
    } catch (...) {
        // A page that needs a log-in set "LoginMode" and threw: show the
        // page for that failure once more. Any other failure of the error
        // page is dropped; the run still ends normally.
        if (GetLoginMode() == 0)
            return;
        ClearLoginMode();
        ShowErrorPage();
    }
}

void HLRServer::HideDatabaseFolder()
{
    HProperty* odb = GetCGIArgs().Find("ODBName", nullptr);
    if (odb == nullptr) {
        // The database the run used last, as the page would name it (the
        // cloud service's pages name it by its file name themselves).
        HString last;
        if (IsCloud() || !GetLastDatabaseName(last) || last.IsEmpty())
            return;
        if (last.FindText(".odb") < 0)
            last += ".odbx";
        odb = GetCGIArgs().AddNamed("ODBName");
        odb->value.SetString(last);
    }
    // Where the server keeps its data is the administrator's business: anyone
    // else is told which database failed, by its file name.
    bool administrator = false;
    if (HGeneralSystem* system = GetGeneralSystemObject()) {
        try {
            administrator = system->IsAdministratorLoggedIn();
        } catch (...) {
            // The check may need the very database that failed: no answer
            // is no administrator.
        }
    }
    if (administrator)
        return;
    odb->value.SetString(DatabaseNameInInstallation(HString(odb->value.GetText()).GetText(), GetDataDirectory()));
}

const char* HLRServer::GetErrorPageName(int32_t code)
{
    if (code == RequestError::Maintenance)
        return "LRMaintenance";
    if (code == LrError::MaintenanceClearNeeded)
        return "SystemMaintenanceClear";
    // An application's database that could not be opened because its file
    // is damaged ("AppName" names the application): its own page says so
    // and what to do.
    if (code == ServerError::DatabaseOpenFailed && GetCGIArgs().Find("ODBDamaged", nullptr) != nullptr &&
        GetCGIArgs().Find("AppName", nullptr) != nullptr)
        return "LRDatabaseDamaged";
    return "LRError";
}

void HLRServer::ShowErrorPage()
{
    const int osError = PlatformGetLastError();
    if (osError != 0)
        FindOrAddArgument("OSError")->value.SetInt(osError);
    HideDatabaseFolder();
    WriteIdentityHeaders();
    if (IsApi()) {
        // The half-written answer of the API call is dropped: the client
        // reads one JSON document.
        ClearOutputBuffer();
        WriteHeaders("application/json; charset=\"utf-8\"", nullptr);
        WriteErrorPage("JsonError");
        FlushOutput();
        return;
    }
    const HValue& ct = GetCGIArgs().GetValue("ct");
    if (CompareNoCase(HString(ct.GetText()).GetText(), "json") == 0) {
        WriteJsonError();
        return;
    }
    WriteErrorPage(GetErrorPageName(m_errorCode));
}

void HLRServer::WriteJsonError()
{
    LogError("JsonError");
    HCGIArgs& args = GetCGIArgs();
    // Always a plain object, never a script: an error answered as JSONP
    // would tell any other site's page what its visitor may not use here.
    // A request that failed before anything of its answer was written has no
    // header block yet; without one the object would be read as header
    // lines and the client would get the web server's error instead.
    DiscardUnsentPage();
    if (!AreHeadersWritten()) {
        if (m_errorCode == ServerError::FileBusy)
            WriteStatusLines(kBusyStatusLines);
        WriteHeaders("application/json", m_outputCharset.GetText());
    }
    picojson::object object;
    object["status"] = picojson::value("error");
    object["code"] = picojson::value(static_cast<double>(m_errorCode));
    if (HProperty* id = args.Find("ErrorID", nullptr))
        object["id"] = picojson::value(std::string(HString(id->value.GetText()).GetText()));
    const std::string json = picojson::value(object).serialize();
    WriteOutput(json.c_str(), static_cast<int>(json.size()));
}

// ---- the cloud service's error line ----------------------------------------------------

void HGeneralServer::LogError(const char* text)
{
    if (!IsCloud())
        return;
    GetCGIArgs().AddNamed("ErrorID")->value.SetInt(0);

    HString line;
    FormatRequestPrefix(line, "Log: ");
    HString part;
    part.Format("%s id=%d", text != nullptr ? text : "", 0);
    line += part;
    part.Format(" error=%d", m_errorCode);
    line += part;
    if (IsLoggedIn()) {
        part.Format(" UID=%d", GetCurrentUserId());
        line += part;
    }
    HString database;
    if (HProperty* odb = GetCGIArgs().Find("ODBName", nullptr))
        database = odb->value.GetText();
    else
        GetLastDatabaseName(database);
    if (!database.IsEmpty() || GetCGIArgs().Find("ODBName", nullptr) != nullptr) {
        part.Format(" ODB=%s", database.GetText());
        line += part;
    }
    if (m_errorFile != nullptr && *m_errorFile != '\0') {
        part.Format(" in %s:%d", FindFileName(m_errorFile), m_errorLine);
        line += part;
    }
    // Request texts (page, ODBName) are in the line: one failure, one line.
    line.ReplaceChar('\r', ' ');
    line.ReplaceChar('\n', ' ');
    line += "\n";
    platform::WriteStderr(line.GetText(), static_cast<size_t>(line.GetLength()));
}

// ---- failure reports of a batch run -------------------------------------------------------

void HLRServer::ReportError(const char* text)
{
    if (m_exitCode == 0)
        m_exitCode = 1;
    const char* message = text != nullptr ? text : "";
    if (!m_userDirectory.IsEmpty()) {
        HString log(message);
        HString value;
        if (GetSystemText("ODBName", value) && !value.IsEmpty()) {
            HString part;
            part.Format(", %s=%s", "ODBName", value.GetText());
            log += part;
        }
        value = "";
        if (GetSystemText("ReplyString", value) && !value.IsEmpty()) {
            log += "\r\n";
            log += value;
        }
        HCGIArgs& args = GetCGIArgs();
        HPosition pos = args.GetHeadPosition();
        while (pos != nullptr) {
            HProperty* item = args.GetNext(pos);
            if (item != nullptr && item->GetName().CompareNoCase("ErrorDetail") == 0) {
                log += "\r\n";
                log += item->value.GetText();
            }
        }
        WriteErrorLog(log.GetText());
    }
    // The output turns the LF into CR LF.
    WriteOutput(message);
    WriteOutput("\n");
}

void HLRServer::ReportError() { ReportError("Error"); }

void HLRServer::ExitWithError(int code)
{
    if (m_exitCode == 0) {
        HString number;
        number.Format("%d", code);
        platform::WriteStderr(number.GetText(), static_cast<size_t>(number.GetLength()));
        m_exitCode = GetErrorExitCode(code);
    }
    if (code == RequestError::Maintenance) {
        WriteOutput("Now it is in the maintenance mode.\n");
        return;
    }
    HString text;
    text.Format("Error(%d)", code);
    // A full disk is named, not only numbered.
    if (const char* note = GetBatchErrorNote(code); *note != '\0') {
        text += " ";
        text += note;
    }
    ReportError(text.GetText());
}
