/*
 * Creates, changes, removes and imports users and groups, and stores each user's view, default and
 * notification settings. User changes pass through SetUserFields, which settles name, account,
 * contact data, password and memberships in that order; image changes are handed to the system's
 * file actions. Settings that differ by workspace or mail application are kept on the user under
 * names built by IdName, such as "Color12". Functions without a system parameter work on the
 * system of the current request.
 */
#include "app/UserMaintenance.h"

#include <algorithm>
#include <cstring>

#include "app/HLRUser.h"
#include "app/LRDataAccess.h"
#include "app/PropertyNames.h"
#include "core/HException.h"
#include "core/TextUtils.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HPersist.h"
#include "objdb/HVector.h"
#include "server/HMultiPart.h"
#include "system/HGeneralSystem.h"
#include "system/HServerFileAction.h"
#include "system/SystemAccess.h"

namespace {

// Submitted together, these two texts mean that the password stays unchanged. They differ from
// each other, so no password typed the same way twice can be mistaken for the pair.
constexpr const char kKeepPassword[] = "***************";
constexpr const char kKeepRetype[] = "---------------";
constexpr int kMaxPasswordBytes = 64;

// Never returns null, so callers use the result directly.
HCollection* Users(HSystem& system)
{
    HCollection* users = ToCollection(system.GetObject("Users"));
    if (users == nullptr)
        throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
    return users;
}

HCollection* Users() { return Users(GetSystem()); }

HCollection* Groups(HSystem& system)
{
    HCollection* groups = ToCollection(system.GetObject("Groups"));
    if (groups == nullptr)
        throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
    return groups;
}

// The proxy of a user; 501 when missing.
HObject* RequireUser(HSystem& system, uint32_t uid)
{
    HObject* user = uid != 0 ? Users(system)->GetObjectByOID(uid) : nullptr;
    if (user == nullptr)
        throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
    return user;
}

HObject* RequireUser(uint32_t uid) { return RequireUser(GetSystem(), uid); }

// The own or shadow record itself; 501 when missing.
HObject* RequireUserRecord(uint32_t uid)
{
    HObject* record = GetOwnUser(uid);
    if (record == nullptr)
        throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
    return record;
}

// Id 0 removes the property, so "none chosen" has a single stored form.
void SetIdOrEmpty(HObject* record, const char* name, uint32_t id)
{
    if (id == 0)
        record->RemoveProperty(name);
    else
        record->SetPropertyInt(name, static_cast<int32_t>(id));
}

bool Contains(const std::vector<uint32_t>& ids, uint32_t id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Must stay behind the minimum length check in SetUserFields, which is what decides whether an
// empty password is accepted. An empty one that gets this far stores an empty digest, which
// replaces the former one.
void StorePassword(HGeneralSystem& system, HObject* record, const HUserFields& fields)
{
    const char* password = fields.password.GetText();
    const char* retype = fields.retype.GetText();
    // This test has to come first: the two masks differ, so the next comparison would reject them
    // as a wrong retype.
    if (std::strcmp(password, kKeepPassword) == 0 && std::strcmp(retype, kKeepRetype) == 0)
        return;
    if (std::strcmp(password, retype) != 0)
        throw HServerException(RequestError::PasswordRetypeDiffers, __FILE__, __LINE__);
    if (fields.password.GetLength() > kMaxPasswordBytes)
        throw HServerException(RequestError::BadPassword, __FILE__, __LINE__);
    HString digest;
    if (!fields.password.IsEmpty() && !system.MakeUserPasswordDigest(record, fields.password, digest))
        throw HServerException(RequestError::BadPassword, __FILE__, __LINE__);
    system.StorePasswordDigest(record, digest.GetText());
}

bool ImageFilePath(uint32_t uid, HString& out)
{
    return uid != 0 && BuildFilePath(out, "user", static_cast<int32_t>(uid), 0);
}

// The workspace of the request; 22235 when missing.
HObject* RequestWorkSpace()
{
    HObject* workspace = GetSystem().GetObject("WorkSpace");
    if (workspace == nullptr)
        throw HLRException(LrError::WorkspaceNotFound, __FILE__, __LINE__);
    return workspace;
}

// Appends to out without clearing it; a list that is no collection adds nothing.
void CollectIds(HObject* list, std::vector<uint32_t>& out)
{
    HCollection* collection = ToCollection(list);
    if (collection == nullptr)
        return;
    HIterator* it = collection->GetIterator();
    while (it != nullptr && it->HasNext())
        if (HObject* item = it->GetNext())
            out.push_back(item->GetOID());
}

// Keeps the vector listing exactly the application ids not selected.
void UpdateHiddenList(HObject* view, const char* name, HObject* applications, const std::vector<uint32_t>& selected)
{
    // The vector holds what is hidden, while the caller passes what is shown. With applications 3,
    // 5 and 7 and only 5 selected, it ends up with 3 and 7. An application added later is in no
    // list and therefore shows by default.
    HVector* hidden = ToVector(GetChildObject(view, name, kInterfaceVector, "Items"));
    std::vector<uint32_t> ids;
    CollectIds(applications, ids);
    for (uint32_t id : ids) {
        HValue value;
        value.SetInt(static_cast<int32_t>(id));
        // The Contains test below keeps an id from being listed twice when the same view is saved
        // again.
        if (Contains(selected, id))
            hidden->RemoveValue(value);
        else if (!hidden->Contains(value))
            hidden->Add(value);
    }
}

// The result refers into values or to the shared empty value, so it must not outlive the vector
// passed in. For a repeated id the first pair wins.
const HValue& FirstValueFor(const std::vector<HAidValue>& values, uint32_t aid)
{
    for (const HAidValue& pair : values)
        if (pair.aid == aid)
            return pair.value;
    return HValue::GetEmptyValue();
}

}  // namespace

// ---- users -------------------------------------------------------------------------

HString IdName(const char* base, uint32_t id)
{
    HString name;
    name.Format("%s%u", base, id);
    return name;
}

// The fields come first, so a refused name, account or password ends the call before any file
// action is added.
uint32_t AddUser(HGeneralSystem& system, const HUserFields& fields, HFileItem* upload)
{
    HObject* record = AddUserRecord(system, fields);
    SetUserImage(system, record, false, upload);
    return record->GetOID();
}

// Leaves the image alone, which lets ImportUserRow create users from plain text rows.
HObject* AddUserRecord(HGeneralSystem& system, const HUserFields& fields)
{
    HObject* record = Users(system)->AddNew();
    if (record == nullptr)
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
    SetUserFields(system, record, fields);
    return record;
}

void ModifyUser(HGeneralSystem& system, uint32_t uid, const HUserFields& fields, bool deleteImage, HFileItem* upload)
{
    HObject* record = ModifyUserFields(system, uid, fields);
    SetUserImage(system, record, deleteImage, upload);
}

// An unknown id is answered with UserNotFound here, unlike RequireUser, which reports
// ObjectNotFound.
HObject* ModifyUserFields(HGeneralSystem& system, uint32_t uid, const HUserFields& fields)
{
    HObject* record = uid != 0 ? Users(system)->GetObjectByOID(uid) : nullptr;
    if (record == nullptr)
        throw HLRException(LrError::UserNotFound, __FILE__, __LINE__);
    SetUserFields(system, record, fields);
    return record;
}

// Changes contact data, image and memo without touching name, account, password or groups. A null
// memo keeps the stored one, while an empty string overwrites it.
void ModifyUserContact(HGeneralSystem& system, uint32_t uid, const HString& mail, const HString& tel, uint32_t firstGID,
                       uint32_t firstWID, bool deleteImage, HFileItem* upload, const HString* memo)
{
    HObject* record = uid != 0 ? Users(system)->GetObjectByOID(uid) : nullptr;
    if (record == nullptr)
        throw HLRException(LrError::UserNotFound, __FILE__, __LINE__);
    SetUserContact(record, mail, tel, firstGID, firstWID);
    SetUserImage(system, record, deleteImage, upload);
    if (memo != nullptr)
        record->SetPropertyString(AppProp::Memo, *memo);
}

// Narrower than ModifyUserContact: mail, telephone and first group stay as they are. The first
// workspace goes through SetIdOrEmpty, so 0 removes it.
void ModifyConnectUser(HGeneralSystem& system, uint32_t uid, uint32_t firstWID, bool deleteImage, HFileItem* upload,
                       const HString* memo)
{
    HObject* record = RequireUser(system, uid);
    SetUserImage(system, record, deleteImage, upload);
    if (memo != nullptr)
        record->SetPropertyString(AppProp::Memo, *memo);
    SetIdOrEmpty(record, "FirstWID", firstWID);
}

void SetUserFirstWID(uint32_t uid, uint32_t wid) { SetIdOrEmpty(RequireUser(uid), "FirstWID", wid); }

void SetUserMemo(uint32_t uid, const HString& text) { RequireUser(uid)->SetPropertyString(AppProp::Memo, text); }

// Writes all four values, including ids of 0. A caller that means to keep the first group or
// workspace has to pass the stored ids back in, as ImportUserRow does.
void SetUserContact(HObject* record, const HString& mail, const HString& tel, uint32_t firstGID, uint32_t firstWID)
{
    record->SetPropertyString(AppProp::Mail, mail);
    record->SetPropertyString(AppProp::Tel, tel);
    record->SetPropertyInt(AppProp::FirstGID, static_cast<int32_t>(firstGID));
    record->SetPropertyInt(AppProp::FirstWID, static_cast<int32_t>(firstWID));
}

// Fills a new or existing record from the form fields. The name falls back on its parts: a given
// name is used as it is, one part alone becomes the name, and lastName "A" with firstName "B"
// gives "A B". With all three blank the record is refused before anything is written.
void SetUserFields(HGeneralSystem& system, HObject* record, const HUserFields& fields)
{
    const bool lastBlank = IsBlankText(fields.lastName.GetText());
    const bool firstBlank = IsBlankText(fields.firstName.GetText());
    if (!IsBlankText(fields.name.GetText())) {
        record->SetPropertyString(AppProp::Name, fields.name);
    } else if (lastBlank && firstBlank) {
        throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
    } else if (lastBlank) {
        record->SetPropertyString(AppProp::Name, fields.firstName);
    } else if (firstBlank) {
        record->SetPropertyString(AppProp::Name, fields.lastName);
    } else {
        HString joined;
        joined.Format("%s %s", fields.lastName.GetText(), fields.firstName.GetText());
        record->SetPropertyString(AppProp::Name, joined);
    }
    record->SetPropertyString(AppProp::LastName, fields.lastName);
    record->SetPropertyString(AppProp::FirstName, fields.firstName);

    // A blank account skips the search, so many users may go without one.
    if (!IsBlankText(fields.account.GetText())) {
        const char* current = record->GetProperty(AppProp::Account).GetCString();
        // The search runs only for a changed account; otherwise it would find this very record and
        // report its own account as taken.
        if (current == nullptr || std::strcmp(current, fields.account.GetText()) != 0) {
            HValue account;
            account.SetString(fields.account);
            if (FindByProperty("Account", account, system.GetObject("Users")) != nullptr)
                throw HLRException(LrError::AccountTaken, __FILE__, __LINE__);
        }
    }
    record->SetPropertyString(AppProp::Account, fields.account);
    SetUserContact(record, fields.mail, fields.tel, fields.firstGID, fields.firstWID);

    // The keep mask counts with its own length, as the form submits it.
    const int32_t minimum = system.GetMinimumPasswordLength();
    if (fields.password.GetLength() < minimum)
        throw HLRException(LrError::PasswordTooShort, __FILE__, __LINE__);
    StorePassword(system, record, fields);
    // Without hasGroups the memberships stay untouched. With it, an empty id list removes the user
    // from all groups.
    if (fields.hasGroups)
        SetUserGroups(system, record, fields.gids);
}

// Applies only the difference between present and wanted groups. With memberships 1, 2, 3 and
// wanted 2, 4, id 2 is struck from current, 4 is added, and 1 and 3, still left in current, are
// removed at the end.
void SetUserGroups(HGeneralSystem& system, HObject* user, const std::vector<uint32_t>& gids)
{
    HCollection* memberships = ToCollection(user->GetObject("Groups"));
    if (memberships == nullptr)
        return;
    std::vector<uint32_t> current;
    CollectIds(user->GetObject("Groups"), current);
    HCollection* groups = Groups(system);
    for (uint32_t gid : gids) {
        HObject* group = groups->GetObjectByOID(gid);
        // An unknown group is passed over without an error. If the user was a member, its id stays
        // in current and the membership is removed below.
        if (group == nullptr)
            continue;
        auto it = std::find(current.begin(), current.end(), gid);
        if (it != current.end()) {
            current.erase(it);
            continue;
        }
        // The membership list takes the group's "Inner" object, not the group returned by the
        // collection; a group without one is skipped.
        if (HPersist* inner = ToPersist(group->GetObject("Inner")))
            memberships->Add(inner);
    }
    for (uint32_t gid : current)
        memberships->RemoveOID(gid);
}

// Replaces or deletes the picture of a user. A new upload also clears the old picture, even when
// deleteImage is false. With neither an upload nor a deletion, the stored properties stay and only
// the thumbnails are dropped.
void SetUserImage(HGeneralSystem& system, HObject* record, bool deleteImage, HFileItem* upload)
{
    const uint32_t uid = record->GetOID();
    HServerFileActions& actions = system.GetFileActions();
    HString path;
    if (!record->GetProperty(AppProp::FileName).IsEmpty() && (deleteImage || upload != nullptr)) {
        // The path depends on the user id alone, so old and new picture share it. The removal is
        // therefore added before the write; the other way round it would come after the new file.
        if (ImageFilePath(uid, path))
            actions.AddRemove(path);
        record->RemoveProperty(AppProp::FileName);
        record->RemoveProperty(AppProp::ImageFileVersion);
    }
    if (upload != nullptr) {
        const HString name(upload->value.GetText());
        // Name and content are both checked before the write is added and the new name is stored.
        CheckImageFileName(name.GetText());
        CheckImageFile(upload->GetTempPath().GetText());
        // A record without an id is no user the image could belong to:
        // the "user not found where one is required" answer.
        if (!ImageFilePath(uid, path))
            throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
        actions.AddWrite(upload, path);
        record->SetPropertyString(AppProp::FileName, name);
        // A new timestamp goes with each upload, so a picture replaced under the same file name
        // can still be told from the one before.
        record->SetPropertyTimeStamp(AppProp::ImageFileVersion, system.GetRequestTime());
    }
    HString thumbnails;
    // Runs on every call, so no thumbnail of a former picture stays behind. User 7 has them under
    // "user/7".
    thumbnails.Format("user/%u", uid);
    if (!system.RemoveThumbnails(thumbnails.GetText(), true))
        throw HToolsException(ToolsError::BadStoredData, __FILE__, __LINE__);
}

void RemoveUser(HGeneralSystem& system, uint32_t uid)
{
    HObject* user = RequireUser(system, uid);
    // Called while the user is still in the collection, because it is given the record that the
    // next line removes.
    system.OnUserRemoved(user);
    Users()->RemoveOID(uid);
}

bool RemoveAllUsers(HGeneralSystem& system)
{
    HCollection* users = Users();
    users->RemoveAll();
    // Here the notice follows the removal, as it concerns no single record. The result tells
    // whether the collection really ended up empty.
    system.OnAllUsersRemoved();
    return users->IsEmpty() != 0;
}

// Looks in the user list, then at the own record, then among the deleted users, so names of
// removed users can still be shown. On false, out is empty; true with an empty out means that a
// record exists but has no name.
bool GetUserName(uint32_t uid, HString& out)
{
    out.Release();
    if (uid == 0)
        return false;
    // The proxy answers with the Pardel name in linked mode; a shadow record
    // whose Pardel user is not available keeps its own name.
    HCollection* users = ToCollection(GetSystem().GetObject("Users"));
    HObject* record = users != nullptr ? users->GetObjectByOID(uid) : nullptr;
    if (record == nullptr)
        record = GetOwnUser(uid);
    if (record == nullptr) {
        // The last resort, tried only when the id belongs to no present user.
        HCollection* deleted = ToCollection(GetSystem().GetObject("DeletedUsers"));
        record = deleted != nullptr ? deleted->GetObjectByOID(uid) : nullptr;
    }
    if (record == nullptr)
        return false;
    const char* name = record->GetProperty(AppProp::Name).GetCString();
    out = name != nullptr ? name : "";
    return true;
}

// Imports one row with the columns id, last name, first name, account, mail, telephone, password
// and then any number of group names. Returns 0, or the code of a caught HToolsException, so a
// caller can report a bad row and go on with the next. The full name is left unset, and
// SetUserFields builds it from the two parts.
int32_t ImportUserRow(HGeneralSystem& system, const std::vector<HString>& fields)
{
    // A row may be short: columns past its end read as empty.
    auto field = [&fields](size_t index) { return index < fields.size() ? fields[index] : HString(); };
    try {
        HUserFields user;
        // The row is the full list of groups, so an existing user leaves those it does not name.
        user.hasGroups = true;
        for (size_t i = 7; i < fields.size(); ++i) {
            HString name(fields[i]);
            name.TrimLeft();
            name.TrimRight();
            if (name.IsEmpty())
                continue;
            HObject* group = FindChildByName(system.GetObject("Groups"), name.GetText(), "Name", 0);
            // A group not found by name is created at once, so a later row with the same name can
            // find it.
            user.gids.push_back(group != nullptr ? group->GetOID() : AddGroup(system, name));
        }
        user.lastName = field(1);
        user.firstName = field(2);
        user.account = field(3);
        user.mail = field(4);
        user.tel = field(5);
        const HString password = field(6);
        HValue uidValue;
        uidValue.SetString(field(0));
        const uint32_t uid = uidValue.GetDWord();
        // With id 0 or an id of no user, the row becomes a new user. The id from the file is not
        // passed on, so the new record gets its own.
        HObject* existing = uid != 0 ? Users(system)->GetObjectByOID(uid) : nullptr;
        if (existing != nullptr) {
            // A "*" keeps the password of an existing user, by sending the same pair of masks as
            // the form does.
            if (password.Compare("*") == 0) {
                user.password = kKeepPassword;
                user.retype = kKeepRetype;
            } else {
                user.password = password;
                // The row has a single password column, so it serves as its own retype and passes
                // the comparison in StorePassword.
                user.retype = password;
            }
            // Carried over because SetUserContact writes both ids, and the row has no columns for
            // them; left out, they would be reset to 0.
            user.firstGID = existing->GetProperty(AppProp::FirstGID).GetDWord();
            user.firstWID = existing->GetProperty(AppProp::FirstWID).GetDWord();
            ModifyUserFields(system, uid, user);
        } else {
            // A new user has no password to keep, so "*" counts as empty here. The minimum length
            // check then refuses the row unless the minimum is 0.
            user.password = password.Compare("*") == 0 ? HString() : password;
            user.retype = user.password;
            AddUserRecord(system, user);
        }
        return 0;
    } catch (const HToolsException& e) {
        return e.GetCode();
    }
}

// ---- groups ------------------------------------------------------------------------

uint32_t AddGroup(HGeneralSystem& system, const HString& name)
{
    // Checked before AddNew, so a blank name leaves no nameless group behind. Whether another
    // group has the same name is not checked; ImportUserRow searches first for that reason.
    if (IsBlankText(name.GetText()))
        throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
    HObject* group = Groups(system)->AddNew();
    if (group == nullptr)
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
    group->SetPropertyString(AppProp::Name, name);
    return group->GetOID();
}

void SetGroupName(HGeneralSystem& system, uint32_t gid, const HString& name)
{
    if (IsBlankText(name.GetText()))
        throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
    HObject* group = gid != 0 ? Groups(system)->GetObjectByOID(gid) : nullptr;
    if (group == nullptr)
        throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
    group->SetPropertyString(AppProp::Name, name);
}

bool RemoveGroup(HGeneralSystem& system, uint32_t gid)
{
    // False for id 0 and when RemoveOID reports that nothing was removed.
    return gid != 0 && Groups(system)->RemoveOID(gid) != 0;
}

bool RemoveAllGroups(HGeneralSystem& system)
{
    Groups(system)->RemoveAll();
    return true;
}

// ---- per-user settings ---------------------------------------------------------------

void GetWorkSpaceMailIds(std::vector<uint32_t>& out) { CollectIds(RequestWorkSpace()->GetObject("Mails"), out); }

// Stores how one user sees one workspace. Some values sit on the user record under a name with the
// workspace id, such as "Cols12"; the rest sit in its child "View12". Both ids are needed to find
// any of them again.
void SetUserView(uint32_t wid, uint32_t uid, const HUserView& view)
{
    HObject* record = RequireUserRecord(uid);
    record->SetPropertyString(IdName("Color", wid).GetText(), view.color);
    record->SetPropertyInt(IdName("Cols", wid).GetText(), view.cols);
    record->SetPropertyInt(IdName("Rows", wid).GetText(), view.rows);
    SetFlag(record, IdName("Inline", wid).GetText(), view.inlineView != 0);
    HObject* settings = GetChildObject(record, IdName("View", wid).GetText(), 0, "Object");
    // Stored the other way round: the flag is set when the icon is switched off, so a user without
    // the setting gets the icon.
    SetFlag(settings, AppProp::Icon, view.icon == 0);
    if (view.line == 0)
        settings->RemoveProperty(AppProp::Line);
    else
        settings->SetPropertyInt(AppProp::Line, view.line);

    HObject* profile = GetSystem().GetObject("Profile");
    // The workspace is looked up among those of the profile, so id 0 or one not listed there ends
    // in WorkspaceNotFound. The lists below need it to know which applications exist.
    HCollection* workspaces = profile != nullptr ? ToCollection(profile->GetObject("WorkSpaces")) : nullptr;
    HObject* workspace = workspaces != nullptr && wid != 0 ? workspaces->GetObjectByOID(wid) : nullptr;
    if (workspace == nullptr)
        throw HLRException(LrError::WorkspaceNotFound, __FILE__, __LINE__);
    UpdateHiddenList(settings, "Mails", workspace->GetObject("Mails"), view.mailIds);
    UpdateHiddenList(settings, "Forms", workspace->GetObject("Forms"), view.formIds);
    // As with the icon, the flag under an application's name is set when the user hides it.
    const struct {
        const char* name;
        int32_t flag;
    } applications[] = {{"Customer", view.customer},
                        {"Post", view.post},
                        {"Template", view.templates},
                        {"Report", view.report},
                        {"User", view.user}};
    for (const auto& application : applications) {
        HObject* object = workspace->GetObject(application.name);
        // A disabled application keeps the user's choice for when it returns.
        if (object != nullptr && object->GetProperty(AppProp::Disable).IsEmpty())
            SetFlag(settings, application.name, application.flag == 0);
    }
    // Values below 1 are not stored; the property is removed instead.
    if (view.quick >= 1)
        record->SetPropertyInt(IdName("Quick", wid).GetText(), view.quick);
    else
        record->RemoveProperty(IdName("Quick", wid).GetText());
}

// Shares the "View" child with SetUserView but changes this one flag, so the other choices
// survive. An appmenu of 0 sets the hide flag.
void SetUserAppmenuView(uint32_t wid, uint32_t uid, int32_t appmenu)
{
    HObject* record = RequireUserRecord(uid);
    HObject* settings = GetChildObject(record, IdName("View", wid).GetText(), 0, "Object");
    SetFlag(settings, AppProp::HideAppmenu, appmenu == 0);
}

// The workspace id only names the first two properties. The others are named by mail application,
// and those are taken from the request's workspace, so that has to be the one meant by wid.
void SetUserDefaults(uint32_t wid, uint32_t uid, uint32_t firstId, int32_t firstCgid,
                     const std::vector<HAidValue>& fids, const std::vector<HAidValue>& aids,
                     const std::vector<HAidValue>& frids)
{
    HObject* user = RequireUser(uid);
    user->SetPropertyInt(IdName("FirstID", wid).GetText(), static_cast<int32_t>(firstId));
    user->SetPropertyInt(IdName("FirstCGID", wid).GetText(), firstCgid);
    std::vector<uint32_t> mails;
    GetWorkSpaceMailIds(mails);
    for (uint32_t aid : mails) {
        // A mail application with no pair in fids gets the empty value, which overwrites an
        // earlier default.
        const HValue& fid = FirstValueFor(fids, aid);
        user->SetProperty(IdName("FirstFID", aid).GetText(), fid);
        // FirstAID is kept only together with a FirstFID of -4. For another value, say 3, it is
        // removed, so no old id stays behind to be read later.
        if (fid.GetInt() == -4)
            user->SetProperty(IdName("FirstAID", aid).GetText(), FirstValueFor(aids, aid));
        else
            user->RemoveProperty(IdName("FirstAID", aid).GetText());
        user->SetProperty(IdName("FirstFRID", aid).GetText(), FirstValueFor(frids, aid));
    }
}

// Rewrites the settings of all mail applications in the request's workspace, so one missing from
// the lists is switched off. With applications 3 and 5 and assignedAids holding 5,
// "AssignedNotify3" is cleared and "AssignedNotify5" set. Ids outside the workspace are ignored.
void SetUserNotify(uint32_t wid, uint32_t uid, const std::vector<uint32_t>& assignedAids,
                   const std::vector<uint32_t>& todoAids, const std::vector<HReceivedNotify>& received)
{
    (void)wid;
    HObject* user = RequireUser(uid);
    std::vector<uint32_t> mails;
    GetWorkSpaceMailIds(mails);
    for (uint32_t aid : mails) {
        SetFlag(user, IdName("AssignedNotify", aid).GetText(), Contains(assignedAids, aid));
        SetFlag(user, IdName("ToDoNotify", aid).GetText(), Contains(todoAids, aid));
        // Without a matching entry the default values are stored; among several for one
        // application the first counts.
        HReceivedNotify notify;
        for (const HReceivedNotify& item : received)
            if (static_cast<uint32_t>(item.aid) == aid) {
                notify = item;
                break;
            }
        SetFlag(user, IdName("ReceivedNotify", aid).GetText(), notify.received != 0);
        user->SetPropertyInt(IdName("NotifyFID", aid).GetText(), notify.notifyFid);
        SetFlag(user, IdName("NotifySF", aid).GetText(), notify.notifySf != 0);
    }
}

void SetUserPushNotify(uint32_t wid, uint32_t aid, uint32_t uid, int32_t enable, int32_t assigned, int32_t todo,
                       int32_t received, int32_t notifyFid, int32_t notifySf)
{
    (void)wid;
    std::vector<uint32_t> mails;
    GetWorkSpaceMailIds(mails);
    // Checked before the user record is fetched, so an application outside the request's workspace
    // leaves no "Push" child behind.
    if (aid == 0 || !Contains(mails, aid))
        throw HLRException(LrError::MailAppNotFound, __FILE__, __LINE__);
    HObject* record = RequireUserRecord(uid);
    // Each mail application has its own child, such as "Push5", so the names inside need no id.
    // They stay apart from the properties that SetUserNotify writes on the user itself.
    HObject* push = GetChildObject(record, IdName("Push", aid).GetText(), 0, "Object");
    SetFlag(push, AppProp::Enable, enable != 0);
    SetFlag(push, AppProp::AssignedNotify, assigned != 0);
    SetFlag(push, AppProp::ToDoNotify, todo != 0);
    SetFlag(push, AppProp::ReceivedNotify, received != 0);
    SetFlag(push, AppProp::NotifySF, notifySf != 0);
    push->SetPropertyInt(AppProp::NotifyFID, notifyFid);
}
