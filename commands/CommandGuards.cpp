#include "commands/CommandGuards.h"

#include "app/HLRSystem.h"
#include "commands/HCommandBase.h"
#include "commands/HLRCommand.h"
#include "core/HException.h"
#include "core/TextUtils.h"
#include "server/HCGIArgs.h"
#include "server/HGeneralServer.h"
#include "app/HLRAccess.h"
#include "system/SystemAccess.h"

namespace {

constexpr CommandRight kAdmin = CommandRight::kAdministrator;
constexpr CommandRight kSelf = CommandRight::kSelfOrAdministrator;
constexpr CommandRight kLogin = CommandRight::kLogin;

// Methods that only answer are absent ("GetPasswordCode", "FileExist", the
// display-span questions and the past-period menu, the common
// authentication getters), and so are "SetFrameView" (it hides a footer),
// "CheckAlive" and "SetCommonAuth": the settings page must get its empty
// answer, not the log-in page, so it tests the administrator itself.
const CommandGuardRow kRows[] = {
    {"System", "SetAdminPassword", kAdmin},
    {"System", "SetURL", kAdmin},
    {"System", "SetApplication", kAdmin},
    {"System", "SetReportAccess", kAdmin},
    {"System", "SetLoginMethod", kAdmin},
    {"System", "SetNotify", kAdmin},
    {"System", "SetLog", kAdmin},
    {"System", "SetDatabaseCheck", kAdmin},
    // Access-log rows name the user who exported or viewed.
    {"System", "OnExport", kLogin},
    {"System", "OnBrowse", kLogin},
    {"System", "MakeSaveCommand", kAdmin},
    {"System", "MakeImportCommand", kAdmin},
    {"System", "MakeMoveMailCommand", kAdmin},
    {"System", "AddMoveMailTask", kAdmin},
    {"System", "DeleteMoveMailTask", kAdmin},
    {"System", "AddWorkSpace", kAdmin},
    {"System", "ModifyWorkSpace", kAdmin},
    {"System", "DeleteWorkSpace", kAdmin},
    {"System", "SetWorkSpaceAccess", kAdmin},
    {"System", "AddMailServer", kAdmin},
    {"System", "ModifyMailServer", kAdmin},
    {"System", "DeleteMailServer", kAdmin},
    // Connects to a server the caller names.
    {"System", "CheckMailServer", kAdmin},
    {"System", "AddLink", kAdmin},
    {"System", "ModifyLink", kAdmin},
    {"System", "DeleteLink", kAdmin},
    {"System", "SetMailViewConfig", kAdmin},
    {"System", "CreateArchive", kAdmin},
    {"System", "CancelArchive", kAdmin},
    {"System", "RemoveArchive", kAdmin},
    {"System", "SetDisplaySpan", kAdmin},
    {"System", "SetCustomizeJS", kAdmin},
    {"System", "AddRemoveFilesTask", kAdmin},
    // Users and groups: the administrator's; a user's own settings also
    // the user's (the request's "UID" is the caller's own).
    {"User", "Add", kAdmin},
    {"User", "Modify", kSelf},
    {"User", "ModifyUserDefault", kAdmin},
    {"User", "Delete", kAdmin},
    {"User", "DeleteAll", kAdmin},
    {"User", "SetDefault", kSelf},
    {"User", "SetNotify", kSelf},
    {"User", "SetPushNotify", kSelf},
    {"User", "SetMemo", kSelf},
    {"User", "SetView", kSelf},
    {"User", "SetAppmenuView", kSelf},
    {"User", "AddGroup", kAdmin},
    {"User", "ModifyGroup", kAdmin},
    {"User", "DeleteGroup", kAdmin},
    {"User", "DeleteAllGroup", kAdmin},
    {"User", "SetConnect", kAdmin},
    {"User", "SetAvailableUsers", kAdmin},
};

bool IsBatchRequest()
{
    try {
        return GetServerAs<HGeneralServer>().IsBatch();
    } catch (const HException&) {
        // No server of the web front: nothing outside can call.
        return true;
    }
}

}  // namespace

const CommandGuardRow* GetCommandGuardRows(size_t& count)
{
    count = sizeof kRows / sizeof kRows[0];
    return kRows;
}

CommandRight FindCommandRight(const char* command, const char* method)
{
    if (command == nullptr || method == nullptr)
        return CommandRight::kNone;
    for (const CommandGuardRow& row : kRows)
        if (StrCompareNoCase(row.command, command) == 0 && StrCompareNoCase(row.method, method) == 0)
            return row.right;
    return CommandRight::kNone;
}

void RequireCommandRight(CommandRight right)
{
    if (right == CommandRight::kNone || IsBatchRequest())
        return;
    HLRSystem& system = GetLRSystem();
    switch (right) {
    case CommandRight::kNone:
        return;
    case CommandRight::kLogin:
        system.RequireLogin();
        return;
    case CommandRight::kAdministrator:
        system.RequireAdminLogin();
        return;
    case CommandRight::kApplicationUser:
        system.CheckWorkSpaceAccess();
        return;
    case CommandRight::kSelfOrAdministrator: {
        system.RequireLogin();
        const uint32_t uid = GetCGIArgs().GetValue("UID").GetDWord();
        if (uid != 0 && uid == system.GetCurrentUID())
            return;
        system.RequireAdminLogin();
        return;
    }
    case CommandRight::kWorkSpaceManager: {
        HObject* workspace = system.CheckWorkSpaceAccess();
        const uint32_t uid = system.GetCurrentUID();
        if (!IsAccessUser(uid, workspace, "AccessManage", "ManageUIDs", "ManageGIDs") && !system.IsAdminUser(uid))
            throw HLRException(22118, __FILE__, __LINE__);
        return;
    }
    }
}

void CheckCommandMethodRight(const HObject& command, const char* method)
{
    const char* name = HLRCommand::FindCommandName(&command);
    if (name != nullptr)
        RequireCommandRight(FindCommandRight(name, method));
}
