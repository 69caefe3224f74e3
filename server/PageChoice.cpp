#include "server/PageChoice.h"

#include <cstdlib>
#include <cstring>

#include "core/FileSystem.h"
#include "core/HCharset.h"
#include "core/HDateTime.h"
#include "core/HException.h"
#include "core/HStdioFile.h"
#include "core/HValue.h"
#include "core/TextUtils.h"
#include "server/HCGIArgs.h"
#include "server/HGeneralServer.h"
#include "server/HLRServer.h"
#include "system/HGeneralSystem.h"
#include "system/HMaintenance.h"
#include "system/HSystem.h"

namespace pagechoice {

namespace {

// The first argument of that name, created (empty) when there is none.
HProperty* FindOrAddArgument(const char* name)
{
    HCGIArgs& args = GetCGIArgs();
    HProperty* item = args.Find(name, nullptr);
    return item != nullptr ? item : args.AddNamed(name);
}

void SetMaintenanceArguments(int sh, int sm, int eh, int em, const HString& message)
{
    FindOrAddArgument("SetHour")->value.SetInt(sh);
    FindOrAddArgument("SetMinute")->value.SetInt(sm);
    FindOrAddArgument("EndHour")->value.SetInt(eh);
    FindOrAddArgument("EndMinute")->value.SetInt(em);
    if (!message.IsEmpty())
        FindOrAddArgument("Text")->value.SetString(message);
}

// The "page" argument when it holds a text; null otherwise.
const char* GetPageArgument()
{
    const HValue& page = GetCGIArgs().GetValue("page");
    return page.GetType() == HValue::kString ? page.GetText().GetText() : nullptr;
}

bool HasArgument(const char* name) { return GetCGIArgs().Find(name, nullptr) != nullptr; }

bool IsArgumentEmpty(const char* name)
{
    const HValue& value = GetCGIArgs().GetValue(name);
    return value.IsEmpty() || value.GetText().IsEmpty();
}

// Nothing of the request may reach the users while the installation is
// under maintenance: the general system object closes its user database
// and keeps it from being opened again in this run.
void BlockUserDatabase(HGeneralServer& server)
{
    if (auto* general = dynamic_cast<HGeneralSystem*>(server.GetSystemObject()))
        general->CloseDatabase(general->GetUserDatabase().name);
}

// The application server's own steps go through its virtual operations, so
// that what overrides them (the application object's server) is asked.
HLRServer* AsAppServer(HGeneralServer& server) { return dynamic_cast<HLRServer*>(&server); }

void CallSetPage(HGeneralServer& server, const char* name)
{
    if (HLRServer* app = AsAppServer(server))
        app->SetPage(name);
    else
        SetPage(server, name);
}

uint32_t CallGetDefaultWorkSpace(HGeneralServer& server)
{
    HLRServer* app = AsAppServer(server);
    return app != nullptr ? app->GetDefaultWorkSpace() : GetDefaultWorkSpace(server);
}

bool StartsWithNoCase(const char* text, const char* prefix)
{
    const size_t length = std::strlen(prefix);
    return std::strlen(text) >= length && StrCompareNoCase(text, prefix, static_cast<int>(length)) == 0;
}

}  // namespace

// ---- maintenance gate -----------------------------------------------------------

bool IsMaintenance(HGeneralServer& server)
{
    HStdioFile file;
    if (!OpenMaintenanceFile(file, kMaintenanceRead, 0, nullptr))
        return false;
    return server.ReadMaintenanceWindow(file);
}

bool ReadMaintenanceWindow(HGeneralServer& server, HStdioFile& file)
{
    int sh = 0, sm = 0, eh = 0, em = 0;
    if (!ReadMaintenanceWindowLines(file, sh, sm, eh, em))
        return false;

    // The message is everything after the window line; its last line end is
    // not part of it.
    HByteString rest;
    HByteString piece;
    while (file.ReadLineBytes(piece, true))
        rest.Append(piece.GetText(), piece.GetLength());
    int length = rest.GetLength();
    while (length > 0 && (rest.GetText()[length - 1] == '\n' || rest.GetText()[length - 1] == '\r'))
        --length;
    HString message;
    DecodeAutoDetect(message, rest.GetText(), length);

    HDateTime now;
    now.SetTimeStamp(server.GetRequestTime());
    if (!IsInMaintenanceWindow(sh, sm, eh, em, now.time.hour * 60 + now.time.minute))
        return false;
    SetMaintenanceArguments(sh, sm, eh, em, message);
    return true;
}

void CheckMaintenance(HGeneralServer& server)
{
    if (!server.IsMaintenance())
        return;
    BlockUserDatabase(server);
    throw HServerException(10105, __FILE__, __LINE__);
}

void CheckMaintenanceApp(HGeneralServer& server)
{
    if (server.IsBatch() || !server.IsMaintenance())
        return;
    HTime start;
    HTime end;
    HString message;
    // A file that vanished or cannot be read lets the request proceed.
    if (!ReadMaintenanceSettings(start, end, message, 0))
        return;
    // The application object records here that the request is inside a
    // maintenance window, once it exists.
    HLRServer* app = AsAppServer(server);
    if (app != nullptr ? app->AllowMaintenanceBypass() : AllowMaintenanceBypass(server))
        return;
    SetMaintenanceArguments(start.hour, start.minute, end.hour, end.minute, message);
    BlockUserDatabase(server);
    throw HServerException(10105, __FILE__, __LINE__);
}

bool AllowMaintenanceBypass(HGeneralServer& server)
{
    const char* page = GetPageArgument();
    if (page == nullptr || CompareNoCase(page, "SystemMaintenanceClear") != 0)
        return false;
    // The administrator's log-in ("_System" = "Admin"), the check for
    // configured administrator users or groups (22017) and RequireAdminLogin
    // come with the application's log-in. Until they exist no request can
    // show that it is the administrator's, so the maintenance file is never
    // cleared here and the request gets the maintenance clearing page.
    throw HLRException(22017, __FILE__, __LINE__);
}

// ---- page choice --------------------------------------------------------------------

void ChoosePage(HGeneralServer& server)
{
    if (server.IsApi()) {
        server.SetPageName("json");
        return;
    }
    if (const char* page = GetPageArgument())
        server.SetPageName(page);
}

void ChoosePageApp(HGeneralServer& server)
{
    ChoosePage(server);
    const char* page = server.GetPageName().GetText();
    const bool batch = server.IsBatch();

    if (!batch && CompareNoCase(page, "CustomSpace") == 0) {
        // The request's workspace id comes from the application object once
        // it exists; none is current until then.
        const uint32_t wid = CallGetDefaultWorkSpace(server);
        if (IsArgumentEmpty("WID"))
            FindOrAddArgument("WID")->value.SetInt(static_cast<int32_t>(wid));
        return;
    }
    if (!batch && (CompareNoCase(page, "PostConfirm") == 0 || CompareNoCase(page, "MailSend") == 0)) {
        if (!server.IsCloud() || IsArgumentEmpty("Mailto"))
            return;
        // The mail application of the workspace (the user's start
        // application, else the first of "Mails") is chosen by the
        // application object; without it there is no workspace.
        const uint32_t wid = CallGetDefaultWorkSpace(server);
        if (IsArgumentEmpty("WID"))
            FindOrAddArgument("WID")->value.SetInt(static_cast<int32_t>(wid));
        return;
    }
    if (*page != '\0' || batch)
        return;
    if (!server.IsLoggedIn()) {
        CallSetPage(server, "Login");
        return;
    }
    // A logged-in user's start page (the mail or form index of the chosen
    // application, else the customer, post or report index) is chosen from
    // the workspace's applications by the application object.
    const uint32_t wid = CallGetDefaultWorkSpace(server);
    if (IsArgumentEmpty("WID"))
        FindOrAddArgument("WID")->value.SetInt(static_cast<int32_t>(wid));
    throw HLRException(22123, __FILE__, __LINE__);
}

void SetPage(HGeneralServer& server, const char* name)
{
    server.SetPageName(name != nullptr ? name : "");
    GetCGIArgs().AddNamed("page")->value.SetText(name != nullptr ? name : "");
}

uint32_t GetDefaultWorkSpace(HGeneralServer& server)
{
    // The "WorkSpaces" collection of the application's root object (the
    // user's "FirstWID" first, else its first member) answers here once the
    // application object exists; an installation without it has none.
    throw HLRException(22123, __FILE__, __LINE__);
}

void MapApiArguments(HGeneralServer& server)
{
    static const char* const kPairs[][2] = {{"spaceId", "WID"}, {"appId", "BS"}, {"backId", "VID"}};
    HCGIArgs& args = GetCGIArgs();
    for (const auto& pair : kPairs) {
        const HValue& value = args.GetValue(pair[0]);
        if (value.IsEmpty())
            continue;
        const HString text(value.GetText());
        if (!IsDigits(text.GetText()))
            continue;
        args.AddNamed(pair[1])->value.SetInt(static_cast<int32_t>(std::strtoul(text.GetText(), nullptr, 10)));
    }
    // The application object's WID, BS and VID are set from these arguments
    // here once it exists.
}

// ---- page checks ----------------------------------------------------------------------

void CheckPageApp(HGeneralServer& server)
{
    if (server.IsBatch()) {
        const char* command = server.GetBatchCommandName().GetText();
        for (const char* skip : {"Upgrade", "Check", "Sync", "Info"}) {
            if (CompareNoCase(command, skip) == 0)
                return;
        }
    }
    if (server.IsApi() || HasArgument("_RestoreMode"))
        return;
    const HValue& page = GetCGIArgs().GetValue("page");
    if (CompareNoCase(page.GetText().GetText(), "LRError") == 0)
        return;
    if (HLRServer* app = AsAppServer(server))
        app->CheckDataVersion();
    else
        CheckDataVersion(server);
}

void CheckDataVersion(HGeneralServer& server)
{
    // The application object compares the system root's "Version" with this
    // program's (below 50 needs an upgrade: 104) once it exists; without it
    // there is no stored data to be too old.
}

void CheckPageAccessApp(HGeneralServer& server)
{
    if (server.IsCloud() && CompareNoCase(server.GetPageName().GetText(), "MailIndex") == 0)
        server.GetConfig().noCache = 1;
    if (HSystem* system = server.GetSystemObject()) {
        if (system->GetProperty("IsAlert").GetInt() != 0) {
            server.SetAlertInclude(true);
            server.SetAlertPage("LRAlert");
        }
    }
    if (const char* page = GetPageArgument()) {
        if (StartsWithNoCase(page, "System") || CompareNoCase(page, "Env") == 0) {
            // The system pages keep their state in a session: one is made,
            // with its cookie, when the request has none. Only the general
            // system object keeps sessions.
            if (auto* general = dynamic_cast<HGeneralSystem*>(server.GetSystemObject())) {
                if (general->GetCurrentSession() == nullptr)
                    general->GetOrCreateSession(true);
            }
        }
        if (StartsWithNoCase(page, "Parts") || StartsWithNoCase(page, "Library"))
            throw HServerException(302, __FILE__, __LINE__);
    }
    if (!server.IsBatch())
        server.SetPageCache(true);
}

bool IsAvailableApp(HGeneralServer& server)
{
    // An object "StorageInfo" under the system database's root marks an
    // archive step in progress; the application object answers this once it
    // exists. Without it nothing is being archived.
    return true;
}

// ---- templates ------------------------------------------------------------------------

bool IsSafePageName(const char* name)
{
    if (name == nullptr || *name == '\0' || *name == '.')
        return false;
    if (std::strchr(name, '/') != nullptr || std::strchr(name, '\\') != nullptr)
        return false;
    return std::strstr(name, "..") == nullptr;
}

bool FindTemplateFile(HGeneralServer& server, const char* page, HString& path, bool checkName)
{
    HString name(page != nullptr ? page : server.GetDefaultPage());
    if (checkName) {
        if (name.IsEmpty())
            name = server.GetDefaultPage();
        if (name.Find('.') >= 0)
            return false;
    }
    if (!IsSafePageName(name.GetText()))
        return false;
    if (name.FindText(".html") < 0)
        name += ".html";

    path = server.GetUserDirectory();
    path += server.GetTemplateDirectory();
    path += name;
    if (IsFile(path.GetText()))
        return true;
    HString shared(server.GetConfig().sharedFileDir);
    if (shared.IsEmpty())
        return false;
    if (!IsPathSeparator(shared.GetAt(shared.GetLength() - 1)))
        shared += "/";
    path = shared;
    path += server.GetTemplateDirectory();
    path += name;
    return IsFile(path.GetText());
}

}  // namespace pagechoice
