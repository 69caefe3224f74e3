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
#include "objdb/HCollection.h"
#include "server/BatchRun.h"
#include "server/HApplicationHooks.h"
#include "server/HGeneralServer.h"
#include "server/PropertyNames.h"
#include "system/HGeneralSystem.h"
#include "system/HMaintenance.h"
#include "system/HSystem.h"
#include "system/SystemDirectories.h"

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
    if (HGeneralSystem* general = server.GetGeneralSystemObject())
        general->CloseDatabase(general->GetUserDatabase().name);
}

HApplicationHooks* AppHooks(HGeneralServer& server) { return server.GetApplicationHooks(); }

HGeneralSystem* General(HGeneralServer& server) { return server.GetGeneralSystemObject(); }

// The batch commands that check or repair the database files themselves.
bool IsDataFileTool(HGeneralServer& server)
{
    if (!server.IsBatch())
        return false;
    const char* command = server.GetBatchCommandName().GetText();
    for (const char* name : {"Check", "Maintenance", "Fix"})
        if (CompareNoCase(command, name) == 0)
            return true;
    return false;
}

// The system database's root object, or null when it does not open.
HObject* SystemRoot(HGeneralServer& server)
{
    HSystem* system = server.GetSystemObject();
    return system != nullptr ? system->GetObject("lr") : nullptr;
}

// The integer of the logged-in user's property name; 0 without a log-in.
uint32_t CurrentUserNumber(HGeneralServer& server, const char* name)
{
    HGeneralSystem* general = General(server);
    if (general == nullptr || !general->IsLoggedIn())
        return 0;
    HObject* user = general->GetCurrentUser();
    if (user == nullptr)
        return 0;
    const int32_t value = user->GetProperty(name).GetInt();
    return value > 0 ? static_cast<uint32_t>(value) : 0;
}

// The member of the workspace's collection name with that object id.
HObject* MemberOf(HObject* space, const char* name, uint32_t oid)
{
    if (space == nullptr || oid == 0)
        return nullptr;
    HCollection* list = ToCollection(space->GetObject(name));
    return list != nullptr ? list->GetObjectByOID(oid) : nullptr;
}

HObject* FirstOf(HObject* space, const char* name)
{
    HCollection* list = space != nullptr ? ToCollection(space->GetObject(name)) : nullptr;
    return list != nullptr ? list->GetHead() : nullptr;
}

// The request's workspace wid: HLRException 22038 when the user may not
// enter it, 22235 when the installation has no such workspace.
HObject* CurrentWorkSpace(HGeneralServer& server, uint32_t wid)
{
    HSystem* system = server.GetSystemObject();
    HObject* space = system != nullptr ? system->GetObject("WorkSpace") : nullptr;
    if (space == nullptr) {
        const bool missing = wid != 0 && MemberOf(SystemRoot(server), "WorkSpaces", wid) == nullptr;
        throw HLRException(missing ? LrError::WorkspaceNotFound : LrError::WorkspaceNotAllowed, __FILE__, __LINE__);
    }
    return space;
}

// The application's "Disable" switch is off (0, also when missing).
bool IsEnabled(HObject* space, const char* name)
{
    HObject* application = space != nullptr ? space->GetObject(name) : nullptr;
    return application != nullptr && application->GetProperty(ServerProp::Disable).GetInt() == 0;
}

void SetArgumentWhenEmpty(const char* name, uint32_t value)
{
    if (IsArgumentEmpty(name))
        FindOrAddArgument(name)->value.SetInt(static_cast<int32_t>(value));
}

// The user's start application of the workspace ("FirstID<wid>").
uint32_t FirstApplicationId(HGeneralServer& server, uint32_t wid)
{
    HString name;
    name.Format("%s%d", "FirstID", static_cast<int>(wid));
    return CurrentUserNumber(server, name.GetText());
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

    // The message is everything after the window line up to a batch
    // command's lines (its owner and holder are no text for the page); its
    // last line end is not part of it.
    HByteString rest;
    HByteString piece;
    while (file.ReadLineBytes(piece, true)) {
        if (std::strncmp(piece.GetText(), "command=", 8) == 0)
            break;
        rest.Append(piece.GetText(), piece.GetLength());
    }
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
    throw HServerException(RequestError::Maintenance, __FILE__, __LINE__);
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
    if (HApplicationHooks* hooks = AppHooks(server))
        hooks->SetMaintenanceWindow(true);
    // The application server's own steps go through its virtual operations,
    // so that what overrides them is asked.
    if (server.AllowMaintenanceBypass())
        return;
    SetMaintenanceArguments(start.hour, start.minute, end.hour, end.minute, message);
    SetMaintenanceLockArguments();
    BlockUserDatabase(server);
    throw HServerException(RequestError::Maintenance, __FILE__, __LINE__);
}

void SetMaintenanceLockArguments()
{
    // Set whatever the request brought: only the lock speaks here.
    HMaintenanceLock lock;
    if (!ReadMaintenanceLock(lock)) {
        for (const char* name : {"MaintCommand", "MaintState", "MaintSince"})
            FindOrAddArgument(name)->value.SetText("");
        return;
    }
    const char* state = "running";
    if (lock.state == MaintenanceLockState::kInterrupted)
        state = "interrupted";
    else if (lock.state == MaintenanceLockState::kFailed)
        state = "failed";
    else if (!lock.recovery.IsEmpty())
        state = "recovering";
    FindOrAddArgument("MaintCommand")->value.SetString(lock.command);
    FindOrAddArgument("MaintState")->value.SetText(state);
    HDateTime since;
    since.SetTimeStamp(lock.since);
    HString text;
    text.Format("%04d/%02d/%02d %02d:%02d", since.date.year, since.date.month, since.date.day, since.time.hour,
                since.time.minute);
    FindOrAddArgument("MaintSince")->value.SetString(text);
}

int MaintenanceRetrySeconds(int32_t requestTime)
{
    // A command's end cannot be told: the routine that would take an
    // interrupted one over runs every minute.
    if (!GetCGIArgs().GetValue("MaintCommand").IsEmpty())
        return 60;
    const HValue& endHour = GetCGIArgs().GetValue("EndHour");
    if (endHour.IsEmpty())
        return 60;
    HDateTime now;
    now.SetTimeStamp(requestTime);
    const int end = endHour.GetInt() * 60 + GetCGIArgs().GetValue("EndMinute").GetInt();
    const int start = GetCGIArgs().GetValue("SetHour").GetInt() * 60 + GetCGIArgs().GetValue("SetMinute").GetInt();
    if (start == end)
        return 3600;
    // The window's last minute is inside it: it ends a minute later.
    const int minutes = ((end + 1 - (now.time.hour * 60 + now.time.minute)) % 1440 + 1440) % 1440;
    return minutes > 0 ? minutes * 60 - now.time.second : 60;
}

bool AllowMaintenanceBypass(HGeneralServer& server)
{
    const char* page = GetPageArgument();
    if (page == nullptr || CompareNoCase(page, "SystemMaintenanceClear") != 0)
        return false;
    HGeneralSystem* general = General(server);
    const HValue& action = GetCGIArgs().GetValue("_System");
    if (general != nullptr && CompareNoCase(action.GetText().GetText(), "Admin") == 0)
        general->AdminLogin();
    // With administrator users or groups the window can only be cleared by
    // one of them, after the maintenance; the password alone is not enough.
    HApplicationHooks* hooks = AppHooks(server);
    if (hooks != nullptr && hooks->HasAdminEntries())
        throw HLRException(LrError::MaintenanceClearNeeded, __FILE__, __LINE__);
    if (general == nullptr)
        throw HLRException(LrError::MaintenanceClearNeeded, __FILE__, __LINE__);
    general->RequireAdminLogin();
    if (!HasArgument("Submit"))
        throw HLRException(LrError::MaintenanceClearNeeded, __FILE__, __LINE__);
    ResetMaintenanceFile(false, 0);
    FindOrAddArgument("page")->value.SetText("SystemAdmin");
    return true;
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
    HApplicationHooks* hooks = AppHooks(server);
    auto currentWid = [&]() -> uint32_t { return hooks != nullptr ? hooks->GetWorkSpaceID() : 0; };
    auto ensureWid = [&]() -> uint32_t {
        uint32_t wid = currentWid();
        if (wid == 0)
            wid = server.GetDefaultWorkSpace();
        return wid;
    };

    if (!batch && CompareNoCase(page, "CustomSpace") == 0) {
        SetArgumentWhenEmpty("WID", ensureWid());
        return;
    }
    if (!batch && (CompareNoCase(page, "PostConfirm") == 0 || CompareNoCase(page, "MailSend") == 0)) {
        if (!server.IsCloud() || IsArgumentEmpty("Mailto"))
            return;
        const uint32_t wid = ensureWid();
        SetArgumentWhenEmpty("WID", wid);
        if (hooks == nullptr || hooks->GetApplicationID() != 0)
            return;
        HObject* space = CurrentWorkSpace(server, wid);
        HObject* application = MemberOf(space, "Mails", FirstApplicationId(server, wid));
        if (application == nullptr)
            application = FirstOf(space, "Mails");
        if (application == nullptr)
            throw HLRException(LrError::NoWorkspaceChosen, __FILE__, __LINE__);
        hooks->SetApplicationID(application->GetOID());
        FindOrAddArgument("BS")->value.SetInt(static_cast<int32_t>(application->GetOID()));
        return;
    }
    if (*page != '\0' || batch)
        return;
    if (!server.IsLoggedIn()) {
        server.SetPage("Login");
        return;
    }
    if (hooks == nullptr)
        throw HLRException(LrError::NoWorkspaceChosen, __FILE__, __LINE__);
    uint32_t wid = currentWid();
    if (wid == 0)
        wid = server.GetDefaultWorkSpace();
    HObject* space = CurrentWorkSpace(server, wid);
    SetArgumentWhenEmpty("WID", wid);

    auto choose = [&](HObject* application, const char* target) {
        hooks->SetApplicationID(application->GetOID());
        GetCGIArgs().AddNamed("BS")->value.SetInt(static_cast<int32_t>(application->GetOID()));
        server.SetPage(target);
    };
    const uint32_t bs = hooks->GetApplicationID();
    if (bs != 0) {
        if (MemberOf(space, "Mails", bs) != nullptr)
            server.SetPage("MailIndex");
        else if (MemberOf(space, "Forms", bs) != nullptr)
            server.SetPage("FormIndex");
        else
            throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
        return;
    }
    const uint32_t first = FirstApplicationId(server, wid);
    if (HObject* mail = MemberOf(space, "Mails", first))
        return choose(mail, "MailIndex");
    if (HObject* form = MemberOf(space, "Forms", first))
        return choose(form, "FormIndex");
    if (HObject* mail = FirstOf(space, "Mails"))
        return choose(mail, "MailIndex");
    if (HObject* form = FirstOf(space, "Forms"))
        return choose(form, "FormIndex");
    if (IsEnabled(space, "Customer"))
        return server.SetPage("CustomerIndex");
    if (IsEnabled(space, "Post"))
        return server.SetPage("PostIndex");
    if (IsEnabled(space, "Report"))
        return server.SetPage("ReportIndex");
    throw HLRException(LrError::NoWorkspaceChosen, __FILE__, __LINE__);
}

void SetPage(HGeneralServer& server, const char* name)
{
    server.SetPageName(name != nullptr ? name : "");
    GetCGIArgs().AddNamed("page")->value.SetText(name != nullptr ? name : "");
}

uint32_t GetDefaultWorkSpace(HGeneralServer& server)
{
    HApplicationHooks* hooks = AppHooks(server);
    HObject* root = hooks != nullptr ? SystemRoot(server) : nullptr;
    HCollection* list = root != nullptr ? ToCollection(root->GetObject("WorkSpaces")) : nullptr;
    if (list == nullptr)
        throw HLRException(LrError::NoWorkspaceChosen, __FILE__, __LINE__);
    // The user's own first workspace, else the first one he may enter: a
    // workspace closed to him would end his start page in an error.
    const uint32_t preferred = CurrentUserNumber(server, "FirstWID");
    HObject* space = preferred != 0 ? list->GetObjectByOID(preferred) : nullptr;
    if (space != nullptr && !hooks->MayEnterWorkSpace(space->GetOID()))
        space = nullptr;
    if (space == nullptr)
        for (HObject* next : GetCollectionMembers(root->GetObject("WorkSpaces")))
            if (next != nullptr && hooks->MayEnterWorkSpace(next->GetOID())) {
                space = next;
                break;
            }
    if (space == nullptr)
        space = list->GetHead();
    if (space == nullptr)
        throw HLRException(LrError::NoWorkspaceChosen, __FILE__, __LINE__);
    hooks->SetWorkSpaceID(space->GetOID());
    return space->GetOID();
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
    if (HApplicationHooks* hooks = AppHooks(server)) {
        hooks->SetWorkSpaceID(static_cast<uint32_t>(args.GetValue("WID").GetInt()));
        hooks->SetApplicationID(static_cast<uint32_t>(args.GetValue("BS").GetInt()));
        hooks->SetBackID(static_cast<uint32_t>(args.GetValue("VID").GetInt()));
    }
}

// ---- page checks ----------------------------------------------------------------------

void CheckPageApp(HGeneralServer& server)
{
    if (server.IsBatch()) {
        const char* command = server.GetBatchCommandName().GetText();
        // "Version" only reports the stored data's version, so it answers on
        // data of any age, as the upgrade and the checks do.
        for (const char* skip : {"Upgrade", "Check", "Sync", "Info", "Version"}) {
            if (CompareNoCase(command, skip) == 0)
                return;
        }
        // The daily check and the repair must reach a system database that
        // is damaged or missing (see IsAvailableApp); the repair reads the
        // version itself once the database is back.
        if (IsDataFileTool(server))
            return;
        // A name the dispatcher does not run ends the run with exit code 1
        // and no word, whatever the data's age.
        if (!batchrun::IsKnownBatchCommand(command))
            return;
    }
    if (server.IsApi() || HasArgument("_RestoreMode"))
        return;
    const HValue& page = GetCGIArgs().GetValue("page");
    if (CompareNoCase(page.GetText().GetText(), "LRError") == 0)
        return;
    server.CheckDataVersion();
}

void CheckDataVersion(HGeneralServer& server)
{
    HApplicationHooks* hooks = AppHooks(server);
    if (hooks != nullptr && hooks->NeedsDataUpgrade())
        throw HServerException(ServerError::DataUpgradeNeeded, __FILE__, __LINE__);
}

void CheckPageAccessApp(HGeneralServer& server)
{
    if (server.IsCloud() && CompareNoCase(server.GetPageName().GetText(), "MailIndex") == 0)
        server.GetConfig().noCache = 1;
    if (HSystem* system = server.GetSystemObject()) {
        if (system->GetProperty(ServerProp::IsAlert).GetInt() != 0) {
            server.SetAlertInclude(true);
            server.SetAlertPage("LRAlert");
        }
    }
    if (const char* page = GetPageArgument()) {
        if (StartsWithNoCase(page, "System") || CompareNoCase(page, "Env") == 0) {
            // The system pages keep their state in a session: one is made,
            // with its cookie, when the request has none. Only the general
            // system object keeps sessions.
            if (HGeneralSystem* general = server.GetGeneralSystemObject()) {
                if (general->GetCurrentSession() == nullptr)
                    general->GetOrCreateSession(true);
            }
        }
        if (StartsWithNoCase(page, "Parts") || StartsWithNoCase(page, "Library"))
            throw HServerException(ServerError::NotAPage, __FILE__, __LINE__);
    }
    if (!server.IsBatch())
        server.SetPageCache(true);
}

bool IsAvailableApp(HGeneralServer& server)
{
    // An object "StorageInfo" under the system database's root marks an
    // archive step in progress.
    if (AppHooks(server) == nullptr)
        return true;
    if (!IsDataFileTool(server)) {
        HObject* root = SystemRoot(server);
        return root == nullptr || root->GetObject("StorageInfo") == nullptr;
    }
    // The check and the repair must reach a system database that is missing
    // or damaged: the one names it, the other puts it back. Opening a
    // missing one here would make it anew, and a damaged one would stop the
    // run before the command could say so.
    HString path;
    path.Format("%s/%s.odbx", GetDataDirectory(), "lr");
    if (!IsFile(path.GetText()))
        return true;
    try {
        HObject* root = SystemRoot(server);
        return root == nullptr || root->GetObject("StorageInfo") == nullptr;
    } catch (const HException&) {
        if (HSystem* system = server.GetSystemObject())
            system->Close();
        return true;
    }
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

bool IsRequestPageName(HGeneralServer& server, const char* page, HString* nameOut)
{
    HString name(page != nullptr ? page : server.GetDefaultPage());
    if (name.IsEmpty())
        name = server.GetDefaultPage();
    if (name.Find('.') >= 0 || !IsSafePageName(name.GetText()))
        return false;
    if (nameOut != nullptr)
        *nameOut = name;
    return true;
}

bool FindTemplateFile(HGeneralServer& server, const char* page, HString& path, bool checkName)
{
    HString name(page != nullptr ? page : server.GetDefaultPage());
    if (checkName && !IsRequestPageName(server, page, &name))
        return false;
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
