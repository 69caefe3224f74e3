/*
 * Writes the access rows of a workspace's address book and answers who may use it. The questions
 * about creating, modifying, deleting and files read a ready answer from the address book of the
 * current workspace view, whatever workspace id is passed; modifying and deleting are also open to
 * the customer's creator. SetCustomerAccess and IsCustomerAccessDisabled work on the workspace
 * they are given instead.
 */
#include "addressbook/CustomerAccess.h"

#include "addressbook/CustomerDatabase.h"
#include "addressbook/PropertyNames.h"
#include "app/HLRAccess.h"
#include "app/HLRSystem.h"
#include "app/LRDataAccess.h"
#include "core/HException.h"
#include "core/HValue.h"
#include "objdb/HObject.h"
#include "objdb/HVector.h"
#include "system/RunSettings.h"

namespace {

struct RightNames {
    const char* flag;
    const char* uids;
    const char* gids;
};

// The index matches the rights array of SetCustomerAccess, and row 0 has to stay "Access" because
// that row is written first and the others are checked against it.
const RightNames kRights[5] = {
    {"Access", "AccessUIDs", "AccessGIDs"},
    {"AccessCreate", "CreateUIDs", "CreateGIDs"},
    {"AccessModify", "ModifyUIDs", "ModifyGIDs"},
    {"AccessDelete", "DeleteUIDs", "DeleteGIDs"},
    {"AccessFile", "FileUIDs", "FileGIDs"},
};

// The current workspace view's address-book application, or null.
HObject* CurrentCustomerApplication()
{
    HObject* workspace = GetLRSystem().GetObject("WorkSpace");
    return workspace == nullptr ? nullptr : workspace->GetObject("Customer");
}

bool ApplicationAnswers(const char* right)
{
    HObject* application = CurrentCustomerApplication();
    return application != nullptr && application->GetProperty(right).GetInt() != 0;
}

bool IsCreatorOf(uint32_t wid, uint32_t cid, uint32_t dbid, bool write)
{
    // With a non-zero StorageID nobody counts as a creator, so the rights alone decide.
    if (GetLRSystem().GetProperty(CustomerProp::StorageID).GetInt() != 0)
        return false;
    HObject* record = dbid != 0 ? GetCustomerData(wid, dbid, cid, write) : GetCustomer(wid, cid, write);
    if (record == nullptr)
        return false;
    // Without a log-in the id is 0, and the test for 0 below keeps such a request from matching a
    // record whose UID also reads as 0.
    const uint32_t login = GetLRSystem().IsLoggedIn() ? GetLRSystem().GetCurrentUID() : 0;
    return login != 0 && record->GetProperty(CustomerProp::UID).GetDWord() == login;
}

std::vector<uint32_t> IdsOf(HObject* record, const char* listName)
{
    std::vector<uint32_t> ids;
    HVector* list = ToVector(record->GetObject(listName));
    HVectorIterator* it = list == nullptr ? nullptr : list->GetIterator();
    while (it != nullptr && it->HasNext())
        ids.push_back(it->GetNext().GetDWord());
    return ids;
}

void WriteRight(HObject* application, int index, const HCustomerRight& right)
{
    SetAccessUsers(application, right.restrict, right.uids, right.gids, kRights[index].flag, kRights[index].uids,
                   kRights[index].gids);
}

}  // namespace

void SetCustomerAccess(uint32_t wid, const HCustomerRight (&rights)[5])
{
    HObject* workspace = wid == 0 ? nullptr : GetWorkSpace(wid);
    if (workspace == nullptr)
        throw HLRException(LrError::WorkspaceNotFound, __FILE__, __LINE__);
    HObject* application = GetCustomerApplication(wid);
    if (rights[0].restrict && !IsAccessUsers(workspace, rights[0].uids))
        throw HLRException(LrError::UserNotInWorkspace, __FILE__, __LINE__);
    // The other rights are checked against the new "Access" row; a refusal
    // puts the old row back, so a refused request changes nothing.
    HCustomerRight old;
    // The old row has to be read before WriteRight replaces it, since it is what a refusal puts
    // back.
    old.restrict = application->GetProperty(kRights[0].flag).GetInt() != 0;
    old.uids = IdsOf(application, kRights[0].uids);
    old.gids = IdsOf(application, kRights[0].gids);
    WriteRight(application, 0, rights[0]);
    // Checking and writing are separate loops: if row 3 is refused, rows 1 and 2 have been checked
    // but not yet stored.
    for (int i = 1; i < 5; ++i) {
        if (rights[i].restrict && !IsAccessUsers(application, rights[i].uids)) {
            WriteRight(application, 0, old);
            throw HLRException(LrError::UserNotInApplication, __FILE__, __LINE__);
        }
    }
    for (int i = 1; i < 5; ++i)
        WriteRight(application, i, rights[i]);
}

bool IsCustomerAccessDisabled(uint32_t wid, uint32_t uid)
{
    // Who may not enter the workspace may not use its address book either.
    HObject* workspace = wid == 0 ? nullptr : GetWorkSpace(wid);
    // The workspace is dereferenced below, so this code depends on MayEnterWorkSpace answering
    // false for a null one.
    if (!MayEnterWorkSpace(uid, workspace))
        return true;
    HObject* application = workspace->GetObject("Customer");
    if (application == nullptr || application->GetProperty(CustomerProp::Disable).GetInt() != 0)
        return true;
    return !IsAccessUser(uid, application, "Access", "AccessUIDs", "AccessGIDs");
}

bool IsCustomerCreateAllowed() { return ApplicationAnswers("IsAccessCreate"); }
bool IsCustomerFileAllowed() { return ApplicationAnswers("IsAccessFile"); }
bool IsCustomerDeleteAllowed() { return ApplicationAnswers("IsAccessDelete"); }

bool CanModifyCustomer(uint32_t wid, uint32_t cid, uint32_t dbid, bool write)
{
    // The right is asked first; the customer's record is looked up only when the right is refused.
    return ApplicationAnswers("IsAccessModify") || IsCreatorOf(wid, cid, dbid, write);
}

bool CanDeleteCustomer(uint32_t wid, uint32_t cid, uint32_t dbid, bool write)
{
    return ApplicationAnswers("IsAccessDelete") || IsCreatorOf(wid, cid, dbid, write);
}

bool IsItemAccessible(HObject* item)
{
    HLRSystem& system = GetLRSystem();
    // Without a log-in a restricted item is refused unless this is a batch run; a null item counts
    // as unrestricted here.
    if (!system.IsLoggedIn())
        return GetRunSettings().IsBatchRun() || item == nullptr || item->GetProperty(CustomerProp::Access).GetInt() == 0;
    return IsAccessUser(system.GetCurrentUID(), item, "Access", "UIDs", "GIDs");
}
