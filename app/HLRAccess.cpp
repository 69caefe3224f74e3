/*
 * Decides whether users pass the restriction rows stored on records, and writes such rows.
 * IsAccessUser is the core test; the other access checks call it with the names of a particular
 * row, and the workspace checks combine two rows. SetAccessUsers fills the flag and the lists that
 * IsAccessUser later reads. IsOwnComment stands apart and compares a comment's author with the
 * logged-in user.
 */
#include "app/HLRAccess.h"

#include "app/LRDataAccess.h"
#include "app/PropertyNames.h"
#include "core/ErrorCodes.h"
#include "core/HValue.h"
#include "objdb/HCollection.h"
#include "objdb/HObject.h"
#include "objdb/HTarget.h"
#include "objdb/HVector.h"
#include "system/SystemAccess.h"

namespace {

bool ListsId(HVector* list, uint32_t id)
{
    if (list == nullptr)
        return false;
    HVectorIterator* it = list->GetIterator();
    while (it != nullptr && it->HasNext())
        if (it->GetNext().GetDWord() == id)
            return true;
    return false;
}

// The user's groups: the proxy's "Groups" collection, or the relation of a
// plain user record.
HCollection* GroupsOf(HObject* user)
{
    HObject* groups = user->GetObject("Groups");
    if (groups == nullptr)
        if (HTarget* target = ToTarget(user))
            groups = target->GetRelatedObject("Groups");
    return ToCollection(groups);
}

}  // namespace

// The order of tests counts: a missing record or a cleared flag lets even uid 0 pass, before the
// user is looked up. With user list {5} and group list {12}, user 7 passes as a member of group
// 12, while a user in neither list is refused. A set flag with two empty lists refuses everyone.
bool IsAccessUser(uint32_t uid, HObject* record, const char* flagName, const char* uidListName,
                  const char* gidListName)
{
    if (record == nullptr || record->GetProperty(flagName).GetInt() == 0)
        return true;
    HCollection* users = ToCollection(GetUsersRoot());
    if (users == nullptr)
        throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
    // Ids of deleted users (and 0) may still stand in a list: only a user
    // that exists can pass.
    HObject* user = uid != 0 ? users->GetObjectByOID(uid) : nullptr;
    if (user == nullptr)
        return false;
    // Tested before the groups, so a user listed by id passes without belonging to one.
    if (ListsId(ToVector(record->GetObject(uidListName)), uid))
        return true;
    HCollection* groups = GroupsOf(user);
    if (groups == nullptr)
        return false;
    HVector* gids = ToVector(record->GetObject(gidListName));
    if (gids == nullptr)
        return false;
    HVectorIterator* it = gids->GetIterator();
    while (it != nullptr && it->HasNext()) {
        uint32_t gid = it->GetNext().GetDWord();
        if (gid != 0 && groups->ContainsOID(gid))
            return true;
    }
    return false;
}

bool IsAccessUsers(HObject* record, const std::vector<uint32_t>& uids)
{
    for (uint32_t uid : uids)
        if (!IsAccessUser(uid, record, "Access", "AccessUIDs", "AccessGIDs"))
            return false;
    return true;
}

// Being listed for modification is not enough: a user in "ModifyUIDs" whom a set "Access" row
// refuses fails here. The first user refused ends the check.
bool IsAccessModifyUsers(HObject* record, const std::vector<uint32_t>& uids)
{
    for (uint32_t uid : uids) {
        if (!IsAccessUser(uid, record, "Access", "AccessUIDs", "AccessGIDs"))
            return false;
        if (!IsAccessUser(uid, record, "AccessModify", "ModifyUIDs", "ModifyGIDs"))
            return false;
    }
    return true;
}

void SetAccessUsers(HObject* record, bool enable, const std::vector<uint32_t>& uids,
                    const std::vector<uint32_t>& gids, const char* flagName, const char* uidListName,
                    const char* gidListName)
{
    HVector* uidList = ToVector(GetChildObject(record, uidListName, kInterfaceVector, "Items"));
    HVector* gidList = ToVector(GetChildObject(record, gidListName, kInterfaceVector, "Items"));
    // Emptied before the flag is looked at, so switching a row off also drops its ids, and
    // enabling it again starts from the given ones.
    uidList->RemoveAll();
    gidList->RemoveAll();
    if (!enable) {
        record->SetProperty(flagName, HValue::GetEmptyValue());
        return;
    }
    HValue value;
    record->SetProperty(flagName, value.SetInt(1));
    for (uint32_t uid : uids)
        uidList->Add(value.SetInt(static_cast<int32_t>(uid)));
    for (uint32_t gid : gids)
        gidList->Add(value.SetInt(static_cast<int32_t>(gid)));
}

bool MayEnterWorkSpace(uint32_t uid, HObject* workspace)
{
    // The null test is needed because IsAccessUser takes a missing record as unrestricted.
    return workspace != nullptr && IsAccessUser(uid, workspace, "Access", "AccessUIDs", "AccessGIDs");
}

bool IsWorkSpaceManager(uint32_t uid, HObject* workspace)
{
    // MayEnterWorkSpace comes first and also stops a null workspace. While "AccessManage" is not
    // set, whoever may enter counts as a manager.
    return MayEnterWorkSpace(uid, workspace) && IsAccessUser(uid, workspace, "AccessManage", "ManageUIDs", "ManageGIDs");
}

bool IsOwnComment(HObject* record, uint32_t commentId)
{
    HCollection* comments = record != nullptr ? ToCollection(record->GetObject("Comments")) : nullptr;
    if (comments == nullptr || comments->IsEmpty())
        return false;
    // Looked up within this record's comments, so an id that is not among them is refused.
    HObject* comment = comments->GetObjectByOID(commentId);
    if (comment == nullptr)
        return false;
    HObject* user = GetLoginUser();
    if (user == nullptr)
        return false;
    return comment->GetProperty(AppProp::UID).GetDWord() == user->GetOID();
}
