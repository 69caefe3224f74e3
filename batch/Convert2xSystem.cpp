/*
 * Turns the single system root of a 2.x installation into one new workspace and moves mail, form,
 * address-book and post data under it. ConvertSystemData2x drives the work and creates the
 * workspace first, because its OID is stamped on the applications as WID and names the workspace
 * directories. The steps follow one pattern: files are renamed to their new place, the database is
 * opened there, and its access settings are moved to the application's record. Old entries on the
 * root are removed once their contents have been taken over. The commit through CommitAndClose2x
 * comes last, and a failed step that is checked throws HServerException before it.
 */
#include <strings.h>

#include <map>
#include <string>
#include <vector>

#include "addressbook/CustomerDatabase.h"
#include "forms/FormDatabase.h"
#include "app/ArchiveStorages.h"
#include "app/HLRInner.h"
#include "app/LRDataAccess.h"
#include "batch/Convert2x.h"
#include "batch/PropertyNames.h"
#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/HSecretCipher.h"
#include "core/HValue.h"
#include "mailstore/MailAccounts.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "maillogic/PostDatabase.h"
#include "objdb/HCollection.h"
#include "objdb/HObject.h"
#include "objdb/HPersist.h"
#include "objdb/HTarget.h"
#include "objdb/HVector.h"
#include "system/HSystem.h"
#include "system/SystemAccess.h"
#include "system/SystemDirectories.h"

namespace {

// The settings a 2.x mail application kept in its top object, and the
// mail-server property each becomes ("POP3" also names the server).
const char* const kServerSettings[][2] = {
    {"POP3", "ReceiveServer"}, {"SMTP", "SendServer"},       {"POPBeforeSMTP", "POPBeforeSMTP"},
    {"Wait", "Wait"},          {"SMTPAuth", "SMTPAuth"},     {"SMTPAccount", "SMTPAccount"},
    {"SMTPUser", "SMTPUser"},  {"SMTPPassword", "SMTPPassword"}, {"SPort", "SPort"},
    {"SendMax", "SendMax"},    {"IMAP", "IMAP"},             {"APOP", "APOP"},
    {"RPort", "RPort"},        {"ReceiveMax", "ReceiveMax"},
};

// Each pair names an access flag and the ID list that goes with it. Mail has no create right and
// post has neither create nor file, hence three separate tables.
const char* const kMailAccessPairs[][2] = {
    {"AccessModify", "ModifyUIDs"}, {"AccessDelete", "DeleteUIDs"},
    {"AccessSend", "SendUIDs"},     {"AccessFile", "FileUIDs"},
};
const char* const kCreateAccessPairs[][2] = {
    {"AccessCreate", "CreateUIDs"}, {"AccessModify", "ModifyUIDs"},
    {"AccessDelete", "DeleteUIDs"}, {"AccessFile", "FileUIDs"},
};
const char* const kPostAccessPairs[][2] = {
    {"AccessModify", "ModifyUIDs"}, {"AccessDelete", "DeleteUIDs"}, {"AccessSend", "SendUIDs"},
};

// N is deduced from the table itself, so tables of three and four pairs both work and no separate
// length has to be kept in step.
template <size_t N>
void MovePairs(HObject* from, HObject* to, const char* const (&pairs)[N][2])
{
    for (const auto& pair : pairs)
        MoveFlaggedIdList(from, to, pair[0], pair[1]);
}

// The name is left in the system before the throw, because the exception carries just an error
// code and a source position and could not tell which database failed.
void CreateOrThrow(HSystem& system, HLRInner& group, const char* folder, const char* name)
{
    if (!group.CreateDatabase(folder, name, false)) {
        system.SetLastDatabaseName(name);
        throw HServerException(ServerError::DatabaseCreateFailed, __FILE__, __LINE__);
    }
}

// The old database <folder>/<prefix><id> becomes <folder>/<prefix>.
void RenameOrThrow(HLRInner& group, const char* folder, const char* prefix, uint32_t id)
{
    // For prefix "mail" and id 12 the format gives "mail12", which is then renamed to "mail". The
    // cast matches the %d in the format.
    HString oldName;
    oldName.Format("%s%d", prefix, static_cast<int32_t>(id));
    if (!RenameSubDatabase(group, folder, oldName.GetText(), prefix))
        throw HServerException(ServerError::CommitFailed, __FILE__, __LINE__);
}

// Takes the first member off the list and returns it (null when empty).
HObject* TakeHead(HCollection* list)
{
    // Unlinking must leave the object itself alive, since callers go on to use the returned
    // pointer and link it into another list. Each call shortens the list by one, which is what
    // ends the while loops built on it.
    HObject* head = list != nullptr ? list->GetHead() : nullptr;
    if (head != nullptr)
        list->UnlinkObject(ToPersist(head));
    return head;
}

// Meant for an object just made by CreateStoredObject; an object taken from another list goes
// through Relink instead.
void Append(HObject* list, HObject* member)
{
    if (!ToCollection(list)->Add(ToPersist(member)))
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
}

// A stored object joins another list without being stored again.
void Relink(HObject* list, HObject* member)
{
    if (!ToCollection(list)->LinkObject(ToPersist(member)))
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
}

// The workspace has only just been created, so the child cannot be there yet and GetChildObject is
// relied on to make it.
HObject* SubApplication(HObject* workspace, const char* child, const char* name)
{
    HObject* object = GetChildObject(workspace, child, kInterfaceTarget, "Object");
    object->SetPropertyCString(BatchProp::Name, name);
    return object;
}

// No separator is put between base and a, so base has to end in a slash: "/d/" with "post" and
// "post.odbx" gives "/d/post/post.odbx".
HString Under(const HString& base, const char* a, const char* b = nullptr)
{
    HString path(base);
    path += a;
    if (b != nullptr) {
        path += "/";
        path += b;
    }
    return path;
}

// The settings of one 2.x top, compared to tell servers apart.
std::vector<std::string> ServerKey(HObject* top)
{
    // Values are listed in table order, so two keys are equal only when all fourteen settings
    // match as text. The same host with a different SMTPUser therefore counts as another server.
    std::vector<std::string> key;
    for (const auto& setting : kServerSettings)
        key.emplace_back(top->GetProperty(setting[0]).GetText().GetText());
    return key;
}

HObject* MakeMailServer(HObject* top)
{
    HObject* servers = GetMailServerList();
    HObject* server = CreateStoredObject("Object", servers);
    Append(servers, server);
    server->SetProperty(BatchProp::Name, top->GetProperty(BatchProp::POP3));
    // This copies the password as it stands too; the block below overwrites it with the protected
    // form where needed.
    for (const auto& setting : kServerSettings)
        server->SetProperty(setting[1], top->GetProperty(setting[0]));
    // Older data kept the log-in password in the clear; the server record
    // keeps it protected as every password it stores.
    const HString password = top->GetProperty(BatchProp::SMTPPassword).GetText();
    // A value that is already protected must not be protected again, or undoing it once would no
    // longer give the password. An empty password stays empty.
    if (!password.IsEmpty() && !HSecretCipher::IsProtected(password.GetText())) {
        HString stored;
        ProtectPassword(password.GetText(), stored);
        server->SetPropertyString(BatchProp::SMTPPassword, stored);
    }
    return server;
}

void LinkServer(HObject* application, HObject* server)
{
    // Both ends of the relation are set up before the server is added. The second call is made for
    // its effect on the server, so its result is dropped.
    HCollection* servers = ToCollection(GetRelationObject(application, "MailServers", 3, "Mails", "Relation"));
    GetRelationObject(server, "Mails", 3, "MailServers", "Relation");
    if (servers == nullptr || !servers->Add(ToPersist(server)))
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
}

void ConvertMailApplications(HSystem& system, uint32_t wid, HObject* workspace, HObject* root)
{
    // Read before the loop because every application gets the same value, and "Task" is removed
    // from the root at the end.
    const HValue receive = GetChildObject(root, "Task", kInterfaceTarget, "Object")->GetProperty(BatchProp::Receive);
    HObject* mails = GetChildObject(workspace, "Mails", kInterfaceCollection, "List");
    // One server per distinct set of settings, so that every application
    // keeps its own server and log-in.
    std::map<std::vector<std::string>, uint32_t> servers;
    while (HObject* application = TakeHead(ToCollection(root->GetObject("Mails")))) {
        Relink(mails, application);
        const uint32_t aid = application->GetOID();
        application->SetPropertyInt(BatchProp::WID, static_cast<int32_t>(wid));
        application->SetProperty(BatchProp::Receive, receive);
        application->SetProperty(BatchProp::Icon, application->GetProperty(BatchProp::Image));
        application->RemoveProperty(BatchProp::Image);

        HString folder;
        HMailApplication(aid).MakeMailDirName(folder);
        HLRInner& group = GetMailDBGroup();
        // Both index databases are new to the application's folder, whereas "mail" and "mindex"
        // exist already and just lose the id from their names.
        CreateOrThrow(system, group, folder.GetText(), "mworkindex");
        CreateOrThrow(system, group, folder.GetText(), "mctindex");
        RenameOrThrow(group, folder.GetText(), "mail", aid);
        RenameOrThrow(group, folder.GetText(), "mindex", aid);
        // The renames close the group: the application record stays open in
        // the system database, the top is opened afresh.
        HObject* top = HMailApplication(aid).GetMailTop(true);
        MovePairs(top, application, kMailAccessPairs);

        // An application with an empty SMTP setting gets no server: msid stays 0, its accounts are
        // stamped with 0, and its old settings remain on the top.
        uint32_t msid = 0;
        if (!top->GetProperty(BatchProp::SMTP).IsEmpty()) {
            // The key has to be built before the settings are removed below. If the first and
            // third applications have equal settings, the first creates a server, say 40, and the
            // third finds 40 in the map; a second one that differs gets its own.
            const std::vector<std::string> key = ServerKey(top);
            auto found = servers.find(key);
            if (found == servers.end())
                found = servers.emplace(key, MakeMailServer(top)->GetOID()).first;
            msid = found->second;
            LinkServer(application, GetMailServer(msid));
            for (const auto& setting : kServerSettings)
                top->RemoveProperty(setting[0]);
        }
        for (HObject* account : GetCollectionMembers(top->GetObject("Accounts"))) {
            account->SetPropertyInt(BatchProp::MSID, static_cast<int32_t>(msid));
            account->SetProperty(BatchProp::Leave, top->GetProperty(BatchProp::Leave));
            // Account must take the old Name before Alias replaces it. Name "info" with Alias
            // "Support" ends as Account "info" and Name "Support"; without an alias both are
            // "info".
            account->SetProperty(BatchProp::Account, account->GetProperty(BatchProp::Name));
            if (!account->GetProperty(BatchProp::Alias).IsEmpty())
                account->SetProperty(BatchProp::Name, account->GetProperty(BatchProp::Alias));
        }
        // Can go only after the loop, since every account copies its Leave value from here.
        top->RemoveProperty(BatchProp::Leave);
    }
    root->RemoveObject("Mails");
    root->RemoveObject("Task");
}

void ConvertFormApplications(uint32_t wid, HObject* workspace, HObject* root)
{
    HObject* forms = nullptr;
    while (HObject* application = TakeHead(ToCollection(root->GetObject("Forms")))) {
        // The list is made on the first form application, so a workspace without forms gets no
        // "Forms" child.
        if (forms == nullptr)
            forms = GetChildObject(workspace, "Forms", kInterfaceCollection, "List");
        Relink(forms, application);
        const uint32_t fid = application->GetOID();
        application->SetPropertyInt(BatchProp::WID, static_cast<int32_t>(wid));
        application->SetProperty(BatchProp::Icon, application->GetProperty(BatchProp::Image));
        application->RemoveProperty(BatchProp::Image);
        // Read after Image has been copied to Icon. The comparison ignores case, and an icon other
        // than these two leaves Item unset.
        const HString icon = application->GetProperty(BatchProp::Icon).GetText();
        if (strcasecmp(icon.GetText(), "icon_tel32.png") == 0)
            application->SetPropertyCString(BatchProp::Item, "telitem32.png");
        else if (strcasecmp(icon.GetText(), "icon_contact32.png") == 0)
            application->SetPropertyCString(BatchProp::Item, "contactitem32.png");
        HString folder;
        MakeFormDirName(fid, folder);
        RenameOrThrow(GetFormDatabaseGroup(), folder.GetText(), "form", fid);
        RenameOrThrow(GetFormDatabaseGroup(), folder.GetText(), "findex", fid);
        // Opened after the renames, because the database now has to be found under its new name.
        MovePairs(OpenFormFile(fid, true), application, kCreateAccessPairs);
    }
    root->RemoveObject("Forms");
}

}  // namespace

// Moves a whole directory, replacing the target instead of merging into it. The source is checked
// first, so a call with nothing to move returns without deleting an existing target. The target's
// parent is created when missing, because a rename does not create directories.
void MoveFolder2x(const HString& from, const HString& to)
{
    if (!IsDirectory(from.GetText()))
        return;
    if (IsDirectory(to.GetText()) && !DeleteDirectory(to.GetText(), true))
        throw HServerException(ServerError::CommitFailed, __FILE__, __LINE__);
    HString parent;
    if (GetDirectoryName(to, parent) && !parent.IsEmpty() && !IsDirectory(parent.GetText()))
        CreateDirectories(parent.GetText(), true);
    if (RenameFile(from.GetText(), to.GetText()) != 0)
        throw HServerException(ServerError::CommitFailed, __FILE__, __LINE__);
}

uint32_t ConvertSystemData2x(HSystem& system)
{
    HObject* root = GetSystemRoot();
    HObject* list = GetWorkSpaceList();
    HObject* workspace = CreateStoredObject("Object", list);
    Append(list, workspace);
    workspace->SetPropertyTimeStamp(BatchProp::Name_TimeStamp, GetCurrentTimeStamp());
    workspace->SetPropertyCString(BatchProp::Name, "ルマリンド");
    const uint32_t wid = workspace->GetOID();
    // The root keeps the id of the workspace that took over its data; the same id is returned to
    // the caller.
    root->SetPropertyInt(BatchProp::Convert, static_cast<int32_t>(wid));

    ConvertMailApplications(system, wid, workspace, root);
    ConvertFormApplications(wid, workspace, root);

    HString ws;
    MakeWorkSpaceDirName(wid, ws);
    HString data = HLRInner::GetDataPath();
    data += "/";
    // No slash is added before "lr/file/", so the user data directory has to come with a trailing
    // one.
    HString files = GetUserDataDirectory();
    files += "lr/file/";

    HObject* customer = SubApplication(workspace, "Customer", "アドレス帳");
    // The old customer folder becomes the workspace directory itself. It must therefore move
    // before anything else is put there: MoveFolder2x deletes an existing target, and a post.odbx
    // placed earlier would go with it.
    MoveFolder2x(Under(data, "customer"), Under(data, ws.GetText()));
    MoveFolder2x(Under(files, "customer"), Under(files, ws.GetText()));
    MovePairs(OpenCustomerFile(wid, true), customer, kCreateAccessPairs);

    HObject* post = SubApplication(workspace, "Post", "一斉配信");
    if (HObject* oldPost = root->GetObject("Post")) {
        post->SetProperty(BatchProp::Disable, oldPost->GetProperty(BatchProp::Disable));
        root->RemoveObject("Post");
    }
    const HString postFile = Under(data, "post", "post.odbx");
    if (IsFile(postFile.GetText())) {
        // Needed when there was no customer folder to move, as the workspace directory may then
        // not exist yet.
        CreateDirectories(Under(data, ws.GetText()).GetText(), true);
        if (RenameFile(postFile.GetText(), Under(data, ws.GetText(), "post.odbx").GetText()) != 0)
            throw HServerException(ServerError::CommitFailed, __FILE__, __LINE__);
    }
    // Removes what is left of the old folder, so post.odbx must have been moved out by now.
    DeleteDirectory(Under(data, "post").GetText(), true);
    CreateOrThrow(system, GetPostDatabaseGroup(), ws.GetText(), "pctindex");
    MoveFolder2x(Under(files, "post"), Under(files, ws.GetText(), "post"));
    MovePairs(OpenPostFile(wid, true), post, kPostAccessPairs);

    SubApplication(workspace, "Report", "集計レポート");
    HObject* templates = SubApplication(workspace, "Template", "テンプレート");
    CreateOrThrow(system, GetPostDatabaseGroup(), ws.GetText(), "template");
    HObject* user = SubApplication(workspace, "User", "ユーザー名簿");
    // Tested first so that a root without links does not leave an empty list on the user
    // application.
    if (root->GetObject("Links") != nullptr) {
        HObject* links = GetChildObject(user, "Links", kInterfaceCollection, "List");
        while (HObject* link = TakeHead(ToCollection(root->GetObject("Links"))))
            Relink(links, link);
        root->RemoveObject("Links");
    }

    // One 2.x manage right is spread over two applications: the user list keeps it as
    // AccessManage, and templates get it as four separate rights. A zero flag copies and removes
    // nothing.
    if (root->GetProperty(BatchProp::AccessManage).GetInt() != 0) {
        user->SetPropertyInt(BatchProp::AccessManage, 1);
        for (const char* flag : {"AccessCreate", "AccessModify", "AccessDelete", "AccessFile"})
            templates->SetPropertyInt(flag, 1);
        HVector* ids = ToVector(root->GetObject("ManageUIDs"));
        const std::pair<HObject*, const char*> targets[] = {{user, "ManageUIDs"},  {templates, "CreateUIDs"},
                                                            {templates, "ModifyUIDs"}, {templates, "DeleteUIDs"},
                                                            {templates, "FileUIDs"}};
        // Every target list receives a full copy: ManageUIDs of 3 and 8 puts 3 and 8 into all
        // five. Without a ManageUIDs list the targets are still requested but nothing is added.
        for (const auto& target : targets) {
            HVector* to = ToVector(GetChildObject(target.first, target.second, kInterfaceVector, "Items"));
            for (int i = 0; ids != nullptr && i < ids->GetCount(); ++i)
                to->Add(ids->GetAt(i));
        }
        // The source list is removed only after the copying, because ids points into it.
        root->RemoveProperty(BatchProp::AccessManage);
        root->RemoveObject("ManageUIDs");
    }

    CommitAndClose2x(system);
    return wid;
}
