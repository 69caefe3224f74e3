/*
 * Ties the program's own user records to the users of a Pardel database, and undoes that tie.
 * SetConnect drives a change of target: it unlinks the old users, stores the new settings, has the
 * database reopened and links anew. A link is kept in two places, as ConnectUID on the own record
 * and as an entry in the connect map from the Pardel id to that record, and linking and unlinking
 * must update both. SetConnectUsers and RefreshConnectUserNames work within an existing link.
 * Records to be deleted are noted by OID first and removed after the loop over the members.
 */
#include "commands/UserLink.h"

#include <algorithm>
#include <cstring>

#include "app/HLRSystem.h"
#include "app/HLRUser.h"
#include "commands/PropertyNames.h"
#include "commands/WorkSpaceAccessRights.h"
#include "core/HException.h"
#include "core/TextUtils.h"
#include "objdb/HCollection.h"
#include "objdb/HMap.h"
#include "objdb/HPersist.h"
#include "objdb/HTarget.h"
#include "system/SystemAccess.h"

namespace {

HObject* Root(HLRSystem& system, const char* name) { return system.GetObject(name); }

HObject* RequireConnect(HLRSystem& system)
{
    HObject* connect = Root(system, "Connect");
    if (connect == nullptr)
        throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
    return connect;
}

// The proxies cache what they read; the mode or the stored lists changed.
void ForgetProxies(HLRSystem& system)
{
    system.GetUsers().Unload();
    system.GetGroups().Unload();
}

// An own user and a Pardel user are the same person when their accounts
// are equal; only where one of them has no account do the names decide,
// so that a namesake cannot take over another user's rights and data.
bool SamePerson(HObject* own, HObject* pardel)
{
    const HString ownAccount = PropertyString(own, CommandProp::Account);
    const HString pardelAccount = PropertyString(pardel, CommandProp::Account);
    if (!ownAccount.IsEmpty() && !pardelAccount.IsEmpty())
        return ownAccount.Compare(pardelAccount.GetText()) == 0;
    return own->GetProperty(CommandProp::Name).Compare(pardel->GetProperty(CommandProp::Name)) == 0;
}

}  // namespace

void SetConnect(HLRSystem& system, const HString& to, const HString& dir, const HString& url)
{
    HObject* connect = RequireConnect(system);
    const HString storedTo = PropertyString(connect, CommandProp::To);
    // Case is ignored: going from "Main" to "main" stores the new spelling but leaves the users
    // linked as they are.
    const bool changed = to.CompareNoCase(storedTo.GetText()) != 0;
    const bool linked = !storedTo.IsEmpty();
    if (changed) {
        // Must run while the settings still name the old target, because unlinking copies names,
        // digests and groups from the Pardel records.
        if (linked)
            UnlinkPardelUsers(system);
        ClearAllGroupIDs(system.GetAdministrators());
    } else if (linked && dir.CompareNoCase(PropertyString(connect, CommandProp::Dir).GetText()) != 0) {
        // Same target in another folder: the users stay linked and only the administrators' group
        // ids are cleared.
        ClearAllGroupIDs(system.GetAdministrators());
    }
    if (!IsBlankText(to.GetText())) {
        connect->SetPropertyString(CommandProp::To, to);
        if (IsBlankText(dir.GetText()))
            throw HLRException(LrError::LinkTargetInvalid, __FILE__, __LINE__);
        connect->SetPropertyString(CommandProp::Dir, dir);
        connect->SetPropertyString(CommandProp::URL, url);
        // Reopens the Pardel database the new settings name.
        if (system.GetProperty(CommandProp::IsPardelDB).IsEmpty())
            throw HLRException(LrError::LinkTargetInvalid, __FILE__, __LINE__);
        // Linking comes after the reopening above, as it matches the own records against the new
        // target's users.
        if (changed)
            LinkPardelUsers(system);
    } else if (!storedTo.IsEmpty()) {
        // An empty target differs from the stored one, so the users have already been unlinked
        // further up.
        connect->RemoveProperty(CommandProp::To);
        connect->RemoveProperty(CommandProp::Dir);
        connect->RemoveProperty(CommandProp::URL);
    }
    ForgetProxies(system);
}

void LinkPardelUsers(HLRSystem& system)
{
    if (HCollection* groups = ToCollection(Root(system, "LRGroups")))
        groups->RemoveAll();
    HMap* map = ToMap(GetConnectUserMap());
    if (map == nullptr)
        throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
    // The map starts empty because the matching loop uses it to tell which Pardel users are
    // already taken.
    map->Clear();
    HCollection* users = ToCollection(Root(system, "LRUsers"));
    if (users == nullptr)
        return;
    const std::vector<HObject*> pardelUsers = GetCollectionMembers(Root(system, "PardelUsers"));
    std::vector<uint32_t> unmatched;
    for (HObject* record : GetCollectionMembers(Root(system, "LRUsers"))) {
        HObject* match = nullptr;
        for (HObject* pardel : pardelUsers) {
            // A Pardel user can be matched once only, and the first free match wins. If two own
            // records have the account "a" and one Pardel user has it too, the first record is
            // linked and the second ends up unmatched.
            if (map->Find(HValue::FromID(pardel->GetOID())) == nullptr && SamePerson(record, pardel)) {
                match = pardel;
                break;
            }
        }
        if (match == nullptr) {
            unmatched.push_back(record->GetOID());
            continue;
        }
        record->SetPropertyInt(CommandProp::ConnectUID, static_cast<int32_t>(match->GetOID()));
        // The Pardel side decides the name, which may differ from the own one where the match was
        // made by account.
        record->SetProperty(CommandProp::Name, match->GetProperty(CommandProp::Name));
        if (!map->Insert(HValue::FromID(match->GetOID()), record))
            throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
    }
    for (uint32_t oid : unmatched) {
        HObject* record = users->GetObjectByOID(oid);
        // The record is looked up again by OID, and one that has gone in the meantime is skipped.
        if (record == nullptr)
            continue;
        system.OnUserRemoved(record);
        RetireUserRecord(users, record);
    }
}

void UnlinkPardelUsers(HLRSystem& system)
{
    HObject* ownGroups = Root(system, "LRGroups");
    if (HCollection* groups = ToCollection(ownGroups)) {
        // The own groups are built anew from the Pardel groups. This happens first, while
        // ConnectUID and the map still lead from a Pardel user to the own record.
        groups->RemoveAll();
        for (HObject* pardelGroup : GetCollectionMembers(Root(system, "PardelGroups"))) {
            HObject* group = CreateStoredObject("Group", ownGroups);
            if (!groups->Add(ToPersist(group)))
                throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
            group->SetProperty(CommandProp::Name, pardelGroup->GetProperty(CommandProp::Name));
            HCollection* members = ToCollection(GetRelationObject(group, "Users", 3, "Groups", "Relation"));
            HTarget* pardelTarget = ToTarget(pardelGroup);
            // A group whose member relation cannot be had is kept with its name but without
            // members.
            if (members == nullptr || pardelTarget == nullptr)
                continue;
            for (HObject* pardelUser : GetCollectionMembers(pardelTarget->GetRelatedObject("Users"))) {
                HObject* shadow = FindConnectUser(pardelUser->GetOID());
                // Pardel users who have no own record are left out of the rebuilt group.
                if (shadow == nullptr)
                    continue;
                // Called for its effect, as the result is dropped: "Groups" on the user is the
                // side that the group's "Users" relation names as its counterpart.
                GetRelationObject(shadow, "Groups", 3, "Users", "Relation");
                members->Add(ToPersist(shadow));
            }
            // A user listed under "Tops" of several groups ends with the last of them as FirstGID.
            for (HObject* pardelUser : GetCollectionMembers(pardelTarget->GetRelatedObject("Tops")))
                if (HObject* shadow = FindConnectUser(pardelUser->GetOID()))
                    shadow->SetPropertyInt(CommandProp::FirstGID, static_cast<int32_t>(group->GetOID()));
        }
    }

    HCollection* users = ToCollection(Root(system, "LRUsers"));
    HCollection* pardelUsers = ToCollection(Root(system, "PardelUsers"));
    std::vector<uint32_t> orphans;
    for (HObject* record : GetCollectionMembers(Root(system, "LRUsers"))) {
        const HValue& pardelId = record->GetProperty(CommandProp::ConnectUID);
        HObject* pardel = pardelUsers != nullptr && !pardelId.IsEmpty()
                              ? pardelUsers->GetObjectByOID(pardelId.GetDWord())
                              : nullptr;
        // Without a Pardel user there is nothing to copy from, so the record is only noted here
        // and deleted after the loop.
        if (pardel == nullptr) {
            orphans.push_back(record->GetOID());
            continue;
        }
        record->SetProperty(CommandProp::Name, pardel->GetProperty(CommandProp::Name));
        HString lastName, firstName;
        // The single Pardel name is split because the own record also keeps the last and first
        // name as separate properties.
        SplitUserName(pardel->GetProperty(CommandProp::Name).GetCString(), lastName, firstName);
        record->SetPropertyString(CommandProp::LastName, lastName);
        record->SetPropertyString(CommandProp::FirstName, firstName);
        // Only digests move over: a clear password of the Pardel record is
        // never stored here.
        for (const char* name : {"Account", "Mail", "Tel", "_md5", "_pbkdf2", "_sha256", "_Salt"})
            record->SetProperty(name, pardel->GetProperty(name));
        // From here on the record stands alone. pardelId refers to the property being removed, so
        // it must not be used after this line.
        record->RemoveProperty(CommandProp::ConnectUID);
    }
    // The map's entries are dropped only after the groups and records above have been carried
    // over.
    if (HMap* map = ToMap(GetConnectUserMap()))
        map->Clear();
    for (uint32_t oid : orphans) {
        HObject* record = users != nullptr ? users->GetObjectByOID(oid) : nullptr;
        if (record == nullptr)
            continue;
        // The system object is told while the record still exists; the removal follows.
        system.OnUserRemoved(record);
        users->RemoveOID(oid);
    }
}

void SetConnectUsers(HLRSystem& system, const std::vector<uint32_t>& pardelUids)
{
    HObject* connect = RequireConnect(system);
    // Without a link target there is nothing to choose from, and the user list stays as it is.
    if (connect->GetProperty(CommandProp::To).IsEmpty())
        return;
    // Works on a copy that shrinks to the ids still to be added. With users linked to 5, 8 and 9
    // and a request for 3, 5 and 8, the users of 5 and 8 stay, the one of 9 is dropped and 3 is
    // left to add.
    std::vector<uint32_t> wanted(pardelUids);
    HCollection* users = ToCollection(Root(system, "Users"));
    if (users == nullptr)
        throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
    std::vector<uint32_t> dropped;
    for (HObject* user : GetCollectionMembers(Root(system, "Users"))) {
        auto it = std::find(wanted.begin(), wanted.end(), user->GetProperty(CommandProp::ConnectUID).GetDWord());
        if (it != wanted.end())
            wanted.erase(it);
        else
            dropped.push_back(user->GetOID());
    }
    // Removal waits until the loop over the members has ended, and comes before the new users are
    // added.
    for (uint32_t uid : dropped) {
        HObject* user = users->GetObjectByOID(uid);
        if (user == nullptr)
            continue;
        system.OnUserRemoved(user);
        users->RemoveOID(uid);
    }
    HCollection* pardelUsers = ToCollection(Root(system, "PardelUsers"));
    if (pardelUsers == nullptr)
        throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
    // An id of 0, or one that the Pardel users do not contain, is passed over without an error.
    for (uint32_t id : wanted)
        if (HObject* pardel = id != 0 ? pardelUsers->GetObjectByOID(id) : nullptr)
            users->Add(ToPersist(pardel));
}

void RefreshConnectUserNames(HLRSystem& system)
{
    if (!IsConnect())
        return;
    for (HObject* record : GetCollectionMembers(Root(system, "LRUsers"))) {
        const HValue& pardelId = record->GetProperty(CommandProp::ConnectUID);
        // Records without a link, and those whose Pardel user is not found, keep the name they
        // have.
        if (HObject* pardel = !pardelId.IsEmpty() ? GetPardelUser(pardelId.GetDWord()) : nullptr)
            record->SetProperty(CommandProp::Name, pardel->GetProperty(CommandProp::Name));
    }
}
