// Administrators, access checks and small services of the application object.

#include "app/HLRSystemAdmin.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "app/HLRSystem.h"
#include <algorithm>
#include "app/HLRAccess.h"
#include "app/LRDataAccess.h"
#include "app/PropertyNames.h"
#include "core/FileSystem.h"
#include "script/ScriptNames.h"
#include "server/HThumbnail.h"
#include "system/FileLinks.h"
#include "core/HException.h"
#include "core/HValue.h"
#include "objdb/HCollection.h"
#include "objdb/HDatabase.h"
#include "objdb/HIterator.h"
#include "objdb/HNamedItems.h"
#include "objdb/HObject.h"
#include "server/HAdminAccount.h"
#include "server/HServerLoginServices.h"
#include "system/HSystem.h"
#include "system/SystemDirectories.h"

// ---- rules ---------------------------------------------------------------------

bool DecideAdminUser(uint32_t uid, int32_t loginMethod, const std::vector<int32_t>& uids,
                     const std::vector<int32_t>& gids, LRAdminDirectory& directory)
{
    // Starts at true, so that with no listed id that resolves, each uid counts as an
    // administrator. Only an id the directory knows turns this to false. With uids {0, 7}, uid 9
    // and loginMethod 0, the 0 is skipped, 7 is found but is not 9, and the answer is false; if 7
    // were unknown, it would be true.
    bool result = true;
    bool accountSeen = false;
    for (int32_t id : uids) {
        bool hasAccount = false;
        // The sign is tested before the cast, since a negative id cast to uint32_t would become a
        // large, valid-looking uid. An id that fails here has no influence on the result.
        if (id <= 0 || !directory.FindUser(static_cast<uint32_t>(id), hasAccount))
            continue;
        if (static_cast<uint32_t>(id) == uid)
            return true;
        result = false;
        // Once a listed user or group member with an account has been seen, the flag stays set.
        // With loginMethod 0 it is not tracked, because the last test ignores it then.
        if (loginMethod != 0 && !accountSeen)
            accountSeen = hasAccount;
    }
    std::vector<LRAdminDirectory::Member> members;
    for (int32_t id : gids) {
        // The directory appends to the vector, so without this the members of one group would be
        // counted for the next. A group that is unknown or has no members is passed over like an
        // unknown user id and leaves the result as it was.
        members.clear();
        if (id <= 0 || !directory.GetGroupMembers(static_cast<uint32_t>(id), members) || members.empty())
            continue;
        for (const LRAdminDirectory::Member& member : members)
            if (member.uid == uid)
                return true;
        result = false;
        if (loginMethod != 0 && !accountSeen)
            for (const LRAdminDirectory::Member& member : members)
                if (member.hasAccount) {
                    accountSeen = true;
                    break;
                }
    }
    // With a login method other than 0, a list in which nobody has an account restricts nobody.
    // For loginMethod 1 and uids {7}, where 7 exists without an account, uid 9 gets true here
    // although result is already false.
    if (loginMethod != 0 && !accountSeen)
        return true;
    return result;
}

bool DecideAdminUserExists(int32_t loginMethod, const std::vector<int32_t>& uids,
                           const std::vector<int32_t>& gids, LRAdminDirectory& directory)
{
    // Unlike DecideAdminUser, empty or unresolvable lists give false here: the question is whether
    // a real administrator is listed, not whether someone may act as one. With a login method
    // other than 0, the listed user must have an account as well.
    for (int32_t id : uids) {
        bool hasAccount = false;
        if (id > 0 && directory.FindUser(static_cast<uint32_t>(id), hasAccount) &&
            (loginMethod == 0 || hasAccount))
            return true;
    }
    std::vector<LRAdminDirectory::Member> members;
    for (int32_t id : gids) {
        members.clear();
        if (id <= 0 || !directory.GetGroupMembers(static_cast<uint32_t>(id), members) || members.empty())
            continue;
        // Members is known to be non-empty at this point, so any resolved group is enough when
        // accounts play no part.
        if (loginMethod == 0)
            return true;
        for (const LRAdminDirectory::Member& member : members)
            if (member.hasAccount)
                return true;
    }
    return false;
}

namespace {

// A positive decimal number filling the whole text (surrounding blanks
// allowed); 0 otherwise, so that a stray text never names user 0 or wraps.
int32_t PositiveId(const char* text)
{
    if (text == nullptr)
        return 0;
    while (*text == ' ' || *text == '\t')
        ++text;
    // The strtoll function would accept a sign, so asking for a digit first refuses "+5" and "-5".
    // The cast is needed because isdigit is undefined for negative char values.
    if (!std::isdigit(static_cast<unsigned char>(*text)))
        return 0;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    while (*end == ' ' || *end == '\t')
        ++end;
    // Text after the number, as in "12a", gives 0. Overflowing digits make strtoll return the
    // largest long long, which the upper bound refuses, so the cast below cannot change the value.
    if (*end != '\0' || value <= 0 || value > 0x7fffffffLL)
        return 0;
    return static_cast<int32_t>(value);
}

}  // namespace

void ReadAdminArguments(HProperties* arguments, int32_t& keepSelf, std::vector<int32_t>& uids,
                        std::vector<int32_t>& gids)
{
    // The outputs are reset before the null test, so a caller that passes no arguments gets 0 and
    // two empty lists rather than old contents.
    keepSelf = 0;
    uids.clear();
    gids.clear();
    if (arguments == nullptr)
        return;
    for (HPosition pos = arguments->GetHeadPosition(); pos != nullptr;) {
        HProperty* argument = arguments->GetNext(pos);
        if (argument == nullptr)
            continue;
        // Names are compared without regard to case. If AccessAdmin occurs more than once, the
        // last one counts, whereas each AdminUIDs argument adds an entry.
        if (argument->name.CompareNoCase("AccessAdmin") == 0) {
            keepSelf = argument->value.GetInt();
            continue;
        }
        if (argument->name.CompareNoCase("AdminUIDs") != 0)
            continue;
        // The text is held in a local because value points into it for the rest of the pass.
        const HString text = argument->value.GetText();
        const char* value = text.GetText();
        // A leading g marks a group: "g12" adds 12 to gids and "12" adds 12 to uids. Text that
        // PositiveId turns into 0 is dropped without an error, and duplicates are kept.
        if (value != nullptr && (value[0] == 'g' || value[0] == 'G')) {
            if (const int32_t gid = PositiveId(value + 1))
                gids.push_back(gid);
        } else if (const int32_t uid = PositiveId(value)) {
            uids.push_back(uid);
        }
    }
}

HString FormatProductID(int32_t seconds, int32_t key1, int32_t key2)
{
    HString text;
    // The mask keeps the low 16 bits, so a key is at most 65535, fits its five digits and never
    // shows a minus sign. For example 1234, 70000 and -1 give "lr-0000001234-04464-65535".
    text.Format("lr-%010d-%05d-%05d", seconds, key1 & 0xffff, key2 & 0xffff);
    return text;
}

bool BuildThumbnailPath(HString& out, const char* folder, const char* const parts[3])
{
    // Parts are appended up to the first null or empty one, and later ones are ignored: folder
    // "/t" with "a", "" and "c" gives "/t/a". The path is written to out even when it is refused,
    // so callers must go by the return value.
    out = folder != nullptr ? folder : "";
    for (int i = 0; i < 3; ++i) {
        if (parts == nullptr || parts[i] == nullptr || parts[i][0] == '\0')
            break;
        out += "/";
        out += parts[i];
    }
    const char* text = out.GetText();
    // This is a plain text search over the whole path, folder included, so a name that merely ends
    // in two dots before a slash, such as "x../y", is refused too.
    if (std::strstr(text, "../") != nullptr || std::strstr(text, "..\\") != nullptr)
        return false;
    // A last part of ".." would put the thumbnail beside the folder.
    const size_t length = std::strlen(text);
    // The character before the dots decides: "/t/.." is refused, while "/t/a.." passes because its
    // last part is an ordinary name. The length test comes first so that text[length - 3] is not
    // read before the start of the string.
    if (length >= 2 && std::strcmp(text + length - 2, "..") == 0 &&
        (length == 2 || text[length - 3] == '/' || text[length - 3] == '\\'))
        return false;
    return true;
}

// ---- the application object -------------------------------------------------------

namespace {

// Users and groups as the application's root collections show them.
class SystemAdminDirectory : public LRAdminDirectory {
public:
    explicit SystemAdminDirectory(HLRSystem& system) : m_system(system) {}

    // Leaves hasAccount untouched when the user is not found, so callers set it beforehand and
    // read it only after true.
    bool FindUser(uint32_t uid, bool& hasAccount) override
    {
        HObject* user = Find("Users", uid);
        if (user == nullptr)
            return false;
        hasAccount = !user->GetProperty(AppProp::Account).IsEmpty();
        return true;
    }

    // Appends to members without clearing it. A group whose user list is empty still returns true,
    // which is why the rules above test for an empty vector as well as for false.
    bool GetGroupMembers(uint32_t gid, std::vector<Member>& members) override
    {
        HObject* group = Find("Groups", gid);
        if (group == nullptr)
            return false;
        HCollection* list = ToCollection(group->GetObject("Users"));
        if (list == nullptr)
            return false;
        HIterator* it = list->GetIterator();
        while (it != nullptr && it->HasNext()) {
            HObject* user = it->GetNext();
            if (user == nullptr)
                continue;
            members.push_back({user->GetOID(), !user->GetProperty(AppProp::Account).IsEmpty()});
        }
        return true;
    }

private:
    // The root collection is looked up again on each call, and a missing collection gives the same
    // null as an unknown oid.
    HObject* Find(const char* rootName, uint32_t oid)
    {
        HCollection* list = ToCollection(m_system.GetObject(rootName));
        return list != nullptr ? list->GetObjectByOID(oid) : nullptr;
    }

    HLRSystem& m_system;
};

// Without the "lr" object the method is 0, the value for which the rules above do not ask for
// accounts.
int32_t LoginMethod(HLRSystem& system)
{
    HObject* root = system.GetObject("lr");
    return root != nullptr ? root->GetProperty(AppProp::LoginMethod).GetInt() : 0;
}

// Throws the given code only for an application that exists and has a Disable value other than 0.
// One that is absent from the workspace comes back as null.
HObject* EnabledApplication(HObject* workspace, const char* name, int code)
{
    HObject* application = workspace->GetObject(name);
    if (application != nullptr && application->GetProperty(AppProp::Disable).GetInt() != 0)
        throw HLRException(code, __FILE__, __LINE__);
    return application;
}

}  // namespace

// The query methods call this first, so their answers follow the administrator account as it
// stands now and not as it was at an earlier call.
void HLRAdministrators::Load()
{
    HAdminAccount& account = GetServerLoginServices().GetAdminAccount();
    account.Load();
    m_uids = account.GetUserIds();
    m_gids = account.GetGroupIds();
}

bool HLRAdministrators::IsListed(uint32_t uid)
{
    Load();
    SystemAdminDirectory directory(m_system);
    return DecideAdminUser(uid, LoginMethod(m_system), m_uids, m_gids, directory);
}

// Counts the raw ids without asking whether they resolve, so this can be true while UserExists is
// false, for instance when the only listed user no longer exists.
bool HLRAdministrators::HasEntries()
{
    Load();
    return !m_uids.empty() || !m_gids.empty();
}

bool HLRAdministrators::UserExists()
{
    Load();
    SystemAdminDirectory directory(m_system);
    return DecideAdminUserExists(LoginMethod(m_system), m_uids, m_gids, directory);
}

void HLRAdministrators::Set(int32_t keepSelf, const std::vector<int32_t>& uids, const std::vector<int32_t>& gids)
{
    HAdminAccount& account = GetServerLoginServices().GetAdminAccount();
    account.Load();
    // With keepSelf 0 both lists are emptied and the uids and gids passed in are ignored. No check
    // of the current user is made on this path.
    if (keepSelf == 0) {
        account.GetUserIds().clear();
        account.GetGroupIds().clear();
        account.Save();
        Load();
        return;
    }
    // Decide before touching the account's lists, so that a refusal leaves
    // both the file and the loaded lists as they were.
    const uint32_t self = m_system.IsLoggedIn() ? m_system.GetCurrentUID() : 0;
    bool found = false;
    SystemAdminDirectory directory(m_system);
    for (int32_t uid : uids) {
        bool hasAccount = false;
        // Being named is not enough: the user must also be found in the directory. Otherwise the
        // lists could name an id that does not count when access is decided.
        if (self != 0 && uid > 0 && static_cast<uint32_t>(uid) == self &&
            directory.FindUser(self, hasAccount))
            found = true;
    }
    std::vector<LRAdminDirectory::Member> members;
    for (int32_t gid : gids) {
        members.clear();
        if (self == 0 || gid <= 0 || !directory.GetGroupMembers(static_cast<uint32_t>(gid), members))
            continue;
        for (const LRAdminDirectory::Member& member : members)
            if (member.uid == self)
                found = true;
    }
    // The new lists must keep the current user as an administrator, directly or through a group,
    // so that nobody locks himself out. With self 5, uids {7} and gids {3}, the call passes only
    // if group 3 has 5 as a member.
    if (!found)
        throw HLRException(LrError::AdminUserFileFailed, __FILE__, __LINE__);
    account.GetUserIds() = uids;
    account.GetGroupIds() = gids;
    account.Save();
    // Reads the saved state back, so that m_uids and m_gids match what the account now holds.
    Load();
}

// Loading first matters: Save writes the account as a whole, and the user ids in it have to be the
// current ones. Only the group ids are dropped.
void HLRAdministrators::ClearGroups()
{
    HAdminAccount& account = GetServerLoginServices().GetAdminAccount();
    account.Load();
    account.GetGroupIds().clear();
    account.Save();
    m_gids.clear();
}

// The returned list belongs to this object and is refilled on each call, so a pointer from an
// earlier call for the same kind shows the new contents. Users and groups have separate lists and
// do not disturb each other.
HObject* HLRAdministrators::GetIdList(bool users)
{
    Load();
    HTmpValues& list = users ? m_uidValues : m_gidValues;
    list.RemoveAll();
    for (int32_t id : users ? m_uids : m_gids)
        list.Add(HValue().SetInt(id));
    return &list;
}

void HLRAdministrators::SetFromRequest()
{
    int32_t keepSelf = 0;
    std::vector<int32_t> uids;
    std::vector<int32_t> gids;
    // A request without AccessAdmin leaves keepSelf at 0, which makes Set clear both lists
    // whatever AdminUIDs says.
    ReadAdminArguments(GetRequestArguments(), keepSelf, uids, gids);
    Set(keepSelf, uids, gids);
}

bool HLRSystem::HasAdminEntries() { return m_administrators.HasEntries(); }

// ---- access checks -------------------------------------------------------------------

namespace {

// Whether some workspace of the installation lists the application (its
// "Mails" or "Forms"): one the user cannot reach is refused, one that is
// nowhere is missing.
bool IsListedInSomeWorkSpace(const char* listName, uint32_t id)
{
    if (id == 0)
        return false;
    HCollection* spaces = ToCollection(GetWorkSpaceList());
    HIterator* it = spaces != nullptr ? spaces->GetIterator() : nullptr;
    while (it != nullptr && it->HasNext()) {
        HObject* space = it->GetNext();
        HCollection* list = space != nullptr ? ToCollection(space->GetObject(listName)) : nullptr;
        if (list != nullptr && list->GetObjectByOID(id) != nullptr)
            return true;
    }
    return false;
}

}  // namespace

HObject* HLRSystem::CheckWorkSpaceAccess()
{
    RequireLogin();
    HObject* workspace = GetConvertWorkSpace();
    if (workspace == nullptr) {
        // This lookup serves only to choose the error. An id of 0 or a workspace that exists but
        // was not granted gives WorkspaceNotAllowed; an id other than 0 that names nothing gives
        // WorkspaceNotFound.
        const bool exists = m_workSpaceId != 0 && GetWorkSpace(m_workSpaceId) != nullptr;
        throw HLRException(exists || m_workSpaceId == 0 ? LrError::WorkspaceNotAllowed : LrError::WorkspaceNotFound,
                           __FILE__, __LINE__);
    }
    return workspace;
}

// Never returns null: an application missing from the current workspace ends in an exception. The
// search through the other workspaces runs only on that failure, to tell "not allowed" from "not
// found".
HObject* HLRSystem::CheckMailAccess()
{
    HObject* workspace = CheckWorkSpaceAccess();
    HCollection* list = ToCollection(workspace->GetObject("Mails"));
    HObject* application = list != nullptr ? list->GetObjectByOID(m_applicationId) : nullptr;
    if (m_applicationId == 0 || application == nullptr)
        throw HLRException(IsListedInSomeWorkSpace("Mails", m_applicationId) ? LrError::MailAppNotAllowed
                                                                             : LrError::MailAppNotFound,
                           __FILE__, __LINE__);
    return application;
}

// Works as CheckMailAccess does, over the "Forms" list and with the form error codes.
HObject* HLRSystem::CheckFormAccess()
{
    HObject* workspace = CheckWorkSpaceAccess();
    HCollection* list = ToCollection(workspace->GetObject("Forms"));
    HObject* application = list != nullptr ? list->GetObjectByOID(m_applicationId) : nullptr;
    if (m_applicationId == 0 || application == nullptr)
        throw HLRException(IsListedInSomeWorkSpace("Forms", m_applicationId) ? LrError::FormAppNotAllowed
                                                                             : LrError::FormAppNotFound,
                           __FILE__, __LINE__);
    return application;
}

// This check and the four after it can return null, when the workspace has no such application;
// only a disabled one throws. Callers have to test the result, unlike with the mail and form
// checks.
HObject* HLRSystem::CheckCustomerAccess() { return EnabledApplication(CheckWorkSpaceAccess(), "Customer", LrError::CustomerAppNotAllowed); }
HObject* HLRSystem::CheckPostAccess() { return EnabledApplication(CheckWorkSpaceAccess(), "Post", LrError::PostAppNotAllowed); }
HObject* HLRSystem::CheckTemplateAccess() { return EnabledApplication(CheckWorkSpaceAccess(), "Template", LrError::TemplateAppNotAllowed); }
HObject* HLRSystem::CheckReportAccess() { return EnabledApplication(CheckWorkSpaceAccess(), "Report", LrError::ReportAppNotAllowed); }
HObject* HLRSystem::CheckUserAccess() { return EnabledApplication(CheckWorkSpaceAccess(), "User", LrError::UserAppNotAllowed); }

// ---- files -------------------------------------------------------------------------------

bool HLRSystem::MakeThumbnailPath(HString& out, const char* const parts[3])
{
    return BuildThumbnailPath(out, GetThumbnailDirectory(), parts);
}

int HLRSystem::IsFtsUIEnabled()
{
    HObject* root = GetObject("lr");
    // A missing root object and an unset property both count as enabled; only a stored 0 switches
    // it off.
    if (root == nullptr)
        return 1;
    const HValue& value = root->GetProperty(AppProp::FtsUI);
    return value.IsEmpty() ? 1 : value.GetInt();
}

void HLRSystem::MakeExternalPath(HString& out, const char* relative)
{
    // The default base gives way to the request's own path when that is set. A relative of "a/b"
    // becomes "/krlr540/a/b" by default, and null leaves just the base with a trailing slash.
    const char* base = "/krlr540";
    const HRequest& request = GetRequest();
    if (!request.externalFilePath.IsEmpty())
        base = request.externalFilePath.GetText();
    out.Format("%s/%s", base, relative != nullptr ? relative : "");
}

// ---- thumbnails, workspaces, receive log and storages ---------------------------------

void HLRSystem::WriteThumbnail(const char* type, const char* subtype, const char* const parts[3], const char* name,
                               const char* dispositionType, int32_t width, int32_t height, int32_t mode)
{
    // The parts array is read before any test, so it must point to three entries, though
    // MakeThumbnailPath would accept null.
    HFilePathParts pathParts{parts[0], parts[1], parts[2]};
    HString path;
    if (!MakeFileDataPath(path, pathParts))
        return;
    if (!IsFile(path.GetText()))
        throw HServerException(RequestError::UploadFailed, __FILE__, __LINE__);
    // Without a positive width and height no thumbnail is made, and the stored file itself is sent
    // under the caller's name. The content type is passed on only if both halves are given,
    // otherwise as null.
    if (width <= 0 || height <= 0) {
        HString contentType;
        if (type != nullptr && *type != '\0' && subtype != nullptr && *subtype != '\0')
            contentType.Format("%s/%s", type, subtype);
        SendFileResponse(name, path.GetText(), contentType.IsEmpty() ? nullptr : contentType.GetText(),
                         dispositionType);
        return;
    }
    HString folder;
    if (!MakeThumbnailPath(folder, parts))
        throw HServerException(ServerError::Failed, __FILE__, __LINE__);
    // Each side is capped on its own, so a request for 100 by 20 becomes 36 by 20 and uses
    // "36x20.png". The cap must come before the name is formed, so that all larger requests share
    // one file.
    width = std::min<int32_t>(width, 36);
    height = std::min<int32_t>(height, 36);
    HString fileName;
    fileName.Format("%dx%d.png", width, height);
    HString thumb;
    thumb.Format("%s/%s", folder.GetText(), fileName.GetText());
    // The thumbnail is made on the first request for its size; later requests find the file and
    // skip the work, including the image test on the source.
    if (!IsFile(thumb.GetText())) {
        if (!IsDirectory(folder.GetText()))
            CreateDirectories(folder.GetText(), true);
        if (!IsImageFile(path.GetText()))
            throw HServerException(ServerError::Failed, __FILE__, __LINE__);
        MakeThumbnailIf(path.GetText(), thumb.GetText(), IsCloudServer() ? 0 : 1, mode, width, height);
    }
    SendFileResponse(fileName.GetText(), thumb.GetText(), "image/png", dispositionType);
}

bool CanAccessWorkSpace(uint32_t wid, uint32_t uid)
{
    return MayEnterWorkSpace(uid, GetWorkSpace(wid));
}

int HLRSystem::CountAccessibleWorkSpaces()
{
    HCollection* spaces = ToCollection(GetWorkSpaceList());
    if (spaces == nullptr)
        return 0;
    // A visitor who is not logged in is counted as uid 0, and MayEnterWorkSpace decides what that
    // uid may enter.
    const uint32_t uid = IsLoggedIn() ? GetCurrentUID() : 0;
    int count = 0;
    HIterator* iterator = spaces->GetIterator();
    while (iterator != nullptr && iterator->HasNext())
        if (HObject* space = iterator->GetNext())
            if (CanAccessWorkSpace(space->GetOID(), uid))
                ++count;
    return count;
}

void HLRSystem::SetReceiveLogging(bool on, const std::vector<uint32_t>* applications)
{
    // The switch for the run is this process's own: storing it would cost
    // every run two commits of each mail file (on, then off again) that
    // change nothing in the end. A run killed half-way leaves no stored
    // switch behind either.
    m_receiveLogging = on;
    if (on) {
        // Forgets the remembered switch states, so that after this run they are not taken from an
        // earlier one.
        m_storedReceiveLog.clear();
        return;
    }
    // Afterwards every application's stored switch is off, as an explicit
    // off leaves it; a file is written only where the switch is set.
    std::vector<uint32_t> listed;
    if (applications == nullptr)
        CollectMailApplicationIds(listed);
    // A null pointer means all mail applications, while an empty vector means none.
    for (uint32_t aid : applications != nullptr ? *applications : listed) {
        const auto seen = m_storedReceiveLog.find(aid);
        // A remembered state of false settles the matter without opening the mail file. A
        // remembered true goes straight to the second open below; only an unknown application is
        // first opened with false to look at its switch.
        if (seen != m_storedReceiveLog.end() && !seen->second)
            continue;
        HObject* top = seen != m_storedReceiveLog.end() ? nullptr : OpenMailTop(aid, false);
        // A mail application whose mail file cannot be opened is an error of
        // the installation, not a reason to skip the log switch silently.
        if (seen == m_storedReceiveLog.end() && top == nullptr)
            throw HLRException(LrError::MailAppFileMissing, __FILE__, __LINE__);
        if (top != nullptr && top->GetProperty(AppProp::Log).IsEmpty())
            continue;
        top = OpenMailTop(aid, true);
        if (top == nullptr)
            throw HLRException(LrError::MailAppFileMissing, __FILE__, __LINE__);
        // The switch is removed by storing an empty value, which the IsEmpty test above recognises
        // on the next call, so the file is not written again.
        top->SetProperty(AppProp::Log, HValue::GetEmptyValue());
    }
}

bool HLRSystem::RemoveQueuedStorages()
{
    HCollection* list = ToCollection(GetArchiveRemoveList());
    if (list == nullptr || list->GetCount() == 0)
        return true;
    const int32_t mode = m_systemDatabase.mode;
    // The database is closed before the mode changes, and the list is fetched anew because the
    // earlier pointer came from the database that has just been closed.
    if (mode != HDatabaseEntry::kReadWrite) {
        CloseDatabase(m_systemDatabase.name);
        m_systemDatabase.mode = HDatabaseEntry::kReadWrite;
        list = ToCollection(GetArchiveRemoveList());
    }
    // The entries are gathered first, since RemoveOID changes the list that the iterator walks. If
    // the second fetch gave null, the vector stays empty and the loop below never touches list.
    std::vector<HObject*> entries;
    HIterator* iterator = list != nullptr ? list->GetIterator() : nullptr;
    while (iterator != nullptr && iterator->HasNext())
        if (HObject* entry = iterator->GetNext())
            entries.push_back(entry);
    for (HObject* entry : entries) {
        HString folder;
        folder.Format("%s%s/back%d", GetUserDataDirectory().GetText(), "lr", entry->GetProperty(AppProp::VID).GetInt());
        // A folder that is already gone is no obstacle: its entry is still taken off the queue.
        // The folder goes first, so an exception while deleting it leaves the entry queued for
        // another attempt.
        if (IsDirectory(folder.GetText()))
            DeleteDirectory(folder.GetText(), true);
        list->RemoveOID(entry->GetOID());
    }
    m_systemDatabase.mode = mode;
    return true;
}
