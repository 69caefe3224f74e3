/*
 * Keeps the access settings of workspaces and of the applications inside them in step with each
 * other. A setting is a flag with a user list and a group list, and tables name the settings of
 * each kind of application. One walker pairs every application with its table, so pruning users
 * and emptying groups cover the same ground. The workspace's own entering setting has to be stored
 * first, because pruning and the checks on managers and report users test against the stored
 * record.
 */
#include "commands/WorkSpaceAccessRights.h"

#include "addressbook/CustomerDatabase.h"
#include "app/HLRAccess.h"
#include "app/HLRSystem.h"
#include "app/LRDataAccess.h"
#include "core/HException.h"
#include "core/HValue.h"
#include "objdb/HCollection.h"
#include "objdb/HObject.h"
#include "objdb/HVector.h"
#include "system/SystemAccess.h"

namespace {

// The property names of one access setting: the flag that switches the restriction on, then its
// user and group lists.
struct AccessRow {
    const char* flag;
    const char* uids;
    const char* gids;
};

// The rows of each kind of application, in the order the pruning walks them.
const AccessRow kMailRows[] = {
    {"Access", "AccessUIDs", "AccessGIDs"},   {"AccessModify", "ModifyUIDs", "ModifyGIDs"},
    {"AccessDelete", "DeleteUIDs", "DeleteGIDs"}, {"AccessSend", "SendUIDs", "SendGIDs"},
    {"AccessFile", "FileUIDs", "FileGIDs"},
};
// Also serves "Customer" and "Template", which have the same settings as a form application.
const AccessRow kFormRows[] = {
    {"Access", "AccessUIDs", "AccessGIDs"},   {"AccessCreate", "CreateUIDs", "CreateGIDs"},
    {"AccessModify", "ModifyUIDs", "ModifyGIDs"}, {"AccessDelete", "DeleteUIDs", "DeleteGIDs"},
    {"AccessFile", "FileUIDs", "FileGIDs"},
};
const AccessRow kPostRows[] = {
    {"Access", "AccessUIDs", "AccessGIDs"},
    {"AccessModify", "ModifyUIDs", "ModifyGIDs"},
    {"AccessDelete", "DeleteUIDs", "DeleteGIDs"},
    {"AccessSend", "SendUIDs", "SendGIDs"},
};
const AccessRow kReportRows[] = {{"Access", "AccessUIDs", "AccessGIDs"}};

// Throws 22235 instead of returning null, so callers use the result untested.
HObject* RequireWorkSpace(uint32_t wid)
{
    HObject* workspace = GetWorkSpace(wid);
    if (workspace == nullptr)
        throw HLRException(LrError::WorkspaceNotFound, __FILE__, __LINE__);
    return workspace;
}

// Reads the row as stored now, so the answer changes once SetAccessUsers has rewritten it.
bool MayEnter(HObject* workspace, uint32_t uid)
{
    return IsAccessUser(uid, workspace, "Access", "AccessUIDs", "AccessGIDs");
}

// An empty list passes; otherwise the first user who may not enter decides.
bool AllMayEnter(HObject* workspace, const std::vector<uint32_t>& uids)
{
    for (uint32_t uid : uids)
        if (!MayEnter(workspace, uid))
            return false;
    return true;
}

// Each application of a workspace with the rows of its kind, in the order
// mail applications, form applications, "Customer", "Template", "Post",
// "Report".
template <class F>
void ForEachApplication(HObject* workspace, F&& visit)
{
    auto members = [&](const char* listName, const AccessRow* rows, size_t count) {
        for (HObject* application : GetCollectionMembers(workspace->GetObject(listName)))
            visit(application, rows, count);
    };
    auto child = [&](const char* name, const AccessRow* rows, size_t count) {
        if (HObject* application = workspace->GetObject(name))
            visit(application, rows, count);
    };
    members("Mails", kMailRows, std::size(kMailRows));
    members("Forms", kFormRows, std::size(kFormRows));
    child("Customer", kFormRows, std::size(kFormRows));
    child("Template", kFormRows, std::size(kFormRows));
    child("Post", kPostRows, std::size(kPostRows));
    child("Report", kReportRows, std::size(kReportRows));
}

// Removes the entries but leaves the flag alone, so a restricted setting stays restricted.
void EmptyList(HObject* record, const char* name)
{
    if (HVector* list = ToVector(record->GetObject(name)))
        list->RemoveAll();
}

void EmptyItemGroups(HObject* items)
{
    for (HObject* item : GetCollectionMembers(items))
        EmptyList(item, "GIDs");
}

}  // namespace

void PruneAccessUsers(HObject* workspace, HObject* application, const char* flagName, const char* uidListName)
{
    // With the flag off the user list is left as it is, even if it names users who may not enter.
    if (application == nullptr || application->GetProperty(flagName).GetInt() == 0)
        return;
    // For users 4, 7, 9 of whom 7 and 9 may not enter, index 2 goes first, then index 1, and 4
    // stays at index 0.
    HVector* users = ToVector(application->GetObject(uidListName));
    if (users == nullptr)
        return;
    // Backwards, so that removing an entry moves none still to be tested.
    for (int i = users->GetCount() - 1; i >= 0; --i)
        if (!MayEnter(workspace, users->GetAt(i).GetDWord()))
            users->RemoveAt(i);
}

void SetWorkSpaceAccessRights(uint32_t wid, bool access, const std::vector<uint32_t>& accessUids,
                              const std::vector<uint32_t>& accessGids, bool manage,
                              const std::vector<uint32_t>& manageUids, const std::vector<uint32_t>& manageGids)
{
    HObject* workspace = RequireWorkSpace(wid);
    // Stored before the pruning and the manager check, since both ask MayEnter, which reads this
    // row.
    SetAccessUsers(workspace, access, accessUids, accessGids, "Access", "AccessUIDs", "AccessGIDs");
    if (access)
        ForEachApplication(workspace, [workspace](HObject* application, const AccessRow* rows, size_t count) {
            for (size_t i = 0; i < count; ++i)
                PruneAccessUsers(workspace, application, rows[i].flag, rows[i].uids);
        });
    workspace = RequireWorkSpace(wid);
    // Tests the managers against the entering row just written. Groups are not tested, and with
    // manage false neither are the users.
    if (manage && !AllMayEnter(workspace, manageUids))
        throw HLRException(LrError::ManagerRightsLocked, __FILE__, __LINE__);
    SetAccessUsers(workspace, manage, manageUids, manageGids, "AccessManage", "ManageUIDs", "ManageGIDs");
}

void SetReportAccessRights(uint32_t wid, bool access, const std::vector<uint32_t>& uids,
                           const std::vector<uint32_t>& gids)
{
    HObject* workspace = RequireWorkSpace(wid);
    // Checked before the "Report" child is fetched, so a refused call neither makes the child nor
    // changes its row.
    if (access && !AllMayEnter(workspace, uids))
        throw HLRException(LrError::UserNotInWorkspace, __FILE__, __LINE__);
    HObject* report = GetChildObject(workspace, "Report", 0, "Object");
    SetAccessUsers(report, access, uids, gids, "Access", "AccessUIDs", "AccessGIDs");
}

void ClearAllGroupIDs(HLRAdministrators& administrators)
{
    administrators.ClearGroups();
    for (HObject* workspace : GetCollectionMembers(GetWorkSpaceList())) {
        EmptyList(workspace, "AccessGIDs");
        EmptyList(workspace, "AdminGIDs");
        EmptyList(workspace, "ManageGIDs");
        // Unlike the pruning this ignores the flags: a list behind a switched-off flag is emptied
        // too, so its old ids cannot come back when the flag is set again.
        ForEachApplication(workspace, [](HObject* application, const AccessRow* rows, size_t count) {
            for (size_t i = 0; i < count; ++i)
                EmptyList(application, rows[i].gids);
        });
        // Only a workspace with an address book has item definitions.
        if (workspace->GetObject("Customer") != nullptr) {
            EmptyItemGroups(GetCompanyItems(workspace->GetOID(), true));
            EmptyItemGroups(GetPersonItems(workspace->GetOID(), true));
        }
    }
}
