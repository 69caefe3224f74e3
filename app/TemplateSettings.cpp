/*
 * Decides who may use, add, change and delete templates of a workspace, and stores the
 * restrictions behind those decisions. The setters go through WriteRow, which checks the listed
 * users before it stores one row on the settings object. Questions are answered in two ways: the
 * Allowed functions read finished answers from the request's workspace view, while those taking a
 * user id evaluate the stored rows. Where a right is missing, authorship of the single template
 * can stand in for it, except inside an archive storage.
 */
#include "app/TemplateSettings.h"

#include <cstring>

#include "app/HLRAccess.h"
#include "app/HLRSystem.h"
#include "app/LRDataAccess.h"
#include "app/PropertyNames.h"
#include "app/TemplateDatabase.h"
#include "core/HException.h"
#include "objdb/HObject.h"
#include "system/SystemAccess.h"

namespace {

// The property names that make up one restriction. Code below tells rows apart by address, so the
// constants must be passed by reference or pointer and never copied.
struct Row {
    const char* flag;
    const char* uids;
    const char* gids;
};

constexpr Row kAccess{"Access", "AccessUIDs", "AccessGIDs"};
constexpr Row kCreate{"AccessCreate", "CreateUIDs", "CreateGIDs"};
constexpr Row kModify{"AccessModify", "ModifyUIDs", "ModifyGIDs"};
constexpr Row kDelete{"AccessDelete", "DeleteUIDs", "DeleteGIDs"};
constexpr Row kFile{"AccessFile", "FileUIDs", "FileGIDs"};

// No template application in the request's view means no right, not an unrestricted one.
bool ApplicationAnswers(const char* right)
{
    HObject* application = GetTemplateApplication();
    return application != nullptr && application->GetProperty(right).GetInt() != 0;
}

// The "Access" row is checked against the workspace record, the others
// against the template application's own "Access" row.
void WriteRow(uint32_t wid, const Row& row, bool flag, const std::vector<uint32_t>& uids,
              const std::vector<uint32_t>& gids)
{
    // Fetched first, so an unknown workspace is reported before a user check can fail.
    HObject* settings = GetTemplateSettings(wid);
    const bool accessRow = &row == &kAccess;
    HObject* check = accessRow ? GetWorkSpace(wid) : settings;
    // Switching a row off skips the check, since its lists no longer matter. When the check fails,
    // the exception comes before SetAccessUsers and the stored row stays as it was.
    if (flag && !IsAccessUsers(check, uids))
        throw HLRException(accessRow ? LrError::UserNotInWorkspace : LrError::UserNotInApplication, __FILE__, __LINE__);
    SetAccessUsers(settings, flag, uids, gids, row.flag, row.uids, row.gids);
}

// Inside an archive storage the answer is no before the template is looked up, so a missing
// template raises no error there.
bool IsAuthorOf(uint32_t wid, uint32_t tid, bool write, uint32_t uid)
{
    if (GetLRSystem().GetProperty(AppProp::StorageID).GetInt() != 0)
        return false;
    HObject* record = GetTemplate(wid, tid, write);
    if (record == nullptr)
        throw HLRException(LrError::TemplateNotFound, __FILE__, __LINE__);
    // User id 0 stands for no login and is never an author, even if the template's stored id reads
    // as 0.
    return uid != 0 && record->GetProperty(AppProp::UID).GetDWord() == uid;
}

bool IsAuthor(uint32_t wid, uint32_t tid, bool write)
{
    HLRSystem& system = GetLRSystem();
    return IsAuthorOf(wid, tid, write, system.IsLoggedIn() ? system.GetCurrentUID() : 0);
}

// "Access" is left out on purpose of the search: asked for it, or for null or an unknown name,
// this returns null and the callers refuse. The comparison is case-sensitive.
const Row* FindRow(const char* right)
{
    for (const Row* row : {&kCreate, &kModify, &kDelete, &kFile})
        if (right != nullptr && std::strcmp(row->flag, right) == 0)
            return row;
    return nullptr;
}

}  // namespace

HObject* GetTemplateSettings(uint32_t wid)
{
    HObject* workspace = wid == 0 ? nullptr : GetWorkSpace(wid);
    if (workspace == nullptr)
        throw HLRException(LrError::WorkspaceNotFound, __FILE__, __LINE__);
    return GetChildObject(workspace, "Template", kInterfaceTarget, "Object");
}

HObject* GetTemplateApplication()
{
    HObject* workspace = GetLRSystem().GetObject("WorkSpace");
    return workspace != nullptr ? workspace->GetObject("Template") : nullptr;
}

bool IsTemplateCreateAllowed() { return ApplicationAnswers("IsAccessCreate"); }
bool IsTemplateModifyAllowed() { return ApplicationAnswers("IsAccessModify"); }
bool IsTemplateDeleteAllowed() { return ApplicationAnswers("IsAccessDelete"); }
bool IsTemplateFileAllowed() { return ApplicationAnswers("IsAccessFile"); }

void SetTemplateAccess(uint32_t wid, bool flag, const std::vector<uint32_t>& uids, const std::vector<uint32_t>& gids)
{
    WriteRow(wid, kAccess, flag, uids, gids);
}

void SetTemplateCreateAccess(uint32_t wid, bool flag, const std::vector<uint32_t>& uids,
                             const std::vector<uint32_t>& gids)
{
    WriteRow(wid, kCreate, flag, uids, gids);
}

void SetTemplateModifyAccess(uint32_t wid, bool flag, const std::vector<uint32_t>& uids,
                             const std::vector<uint32_t>& gids)
{
    WriteRow(wid, kModify, flag, uids, gids);
}

void SetTemplateDeleteAccess(uint32_t wid, bool flag, const std::vector<uint32_t>& uids,
                             const std::vector<uint32_t>& gids)
{
    WriteRow(wid, kDelete, flag, uids, gids);
}

void SetTemplateFileAccess(uint32_t wid, bool flag, const std::vector<uint32_t>& uids,
                           const std::vector<uint32_t>& gids)
{
    WriteRow(wid, kFile, flag, uids, gids);
}

// Any failed step disables the use: workspace, switch, workspace row, then application row. The
// child is read with GetObject here, and where there is none, only the workspace's own row
// decides.
bool IsTemplateAccessDisabledFor(uint32_t wid, uint32_t uid)
{
    HObject* workspace = wid != 0 ? GetWorkSpace(wid) : nullptr;
    if (workspace == nullptr)
        return true;
    HObject* settings = workspace->GetObject("Template");
    if (settings != nullptr && settings->GetProperty(AppProp::Disable).GetInt() != 0)
        return true;
    if (!IsAccessUser(uid, workspace, kAccess.flag, kAccess.uids, kAccess.gids))
        return true;
    return settings != nullptr && !IsAccessUser(uid, settings, kAccess.flag, kAccess.uids, kAccess.gids);
}

bool IsTemplateRightUser(uint32_t wid, uint32_t uid, const char* right)
{
    const Row* row = FindRow(right);
    if (row == nullptr || IsTemplateAccessDisabledFor(wid, uid))
        return false;
    // Inside an archive storage the file right is the one that can still pass.
    if (row != &kFile && GetLRSystem().GetProperty(AppProp::StorageID).GetInt() != 0)
        return false;
    // GetWorkSpace needs no null check here, because IsTemplateAccessDisabledFor has already
    // returned true for a missing workspace.
    HObject* settings = GetWorkSpace(wid)->GetObject("Template");
    // No settings object means no stored row, so the right is open to whoever passed the access
    // check.
    return settings == nullptr || IsAccessUser(uid, settings, row->flag, row->uids, row->gids);
}

bool IsTemplateRightOrAuthor(uint32_t wid, uint32_t uid, const char* right, uint32_t tid)
{
    if (IsTemplateRightUser(wid, uid, right))
        return true;
    const Row* row = FindRow(right);
    // Authorship counts only for changing and deleting an existing template. For an unknown right
    // row is null, which ends here as well.
    if (tid == 0 || (row != &kModify && row != &kDelete))
        return false;
    return IsAuthorOf(wid, tid, true, uid);
}

bool CanModifyTemplate(uint32_t wid, uint32_t tid, bool write)
{
    // Holding the right ends the test early, so the template is looked up, and can be reported
    // missing, only for those without it.
    return IsTemplateModifyAllowed() || IsAuthor(wid, tid, write);
}

bool CanDeleteTemplate(uint32_t wid, uint32_t tid, bool write)
{
    return IsTemplateDeleteAllowed() || IsAuthor(wid, tid, write);
}
