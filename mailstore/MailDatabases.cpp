#include "mailstore/MailDatabases.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "app/HLRInner.h"
#include "app/LRDataAccess.h"
#include "core/HException.h"
#include "core/HValue.h"
#include "core/TextUtils.h"
#include "mailstore/MailDirectories.h"
#include "mailstore/MailStoreClasses.h"
#include "mailstore/PropertyNames.h"
#include "objdb/HCollection.h"
#include "objdb/HMap.h"
#include "objdb/HObject.h"
#include "objdb/HTarget.h"
#include "platform/PlatformFault.h"
#include "system/HGeneralSystem.h"
#include "system/SystemAccess.h"

namespace {

// Mails a data file takes; tests lower it with the fault setting
// "mail.per-file".
constexpr int32_t kFileLimit = 2000;

[[noreturn]] void RaiseLR(int code, int line) { throw HLRException(code, __FILE__, line); }

HObject* Child(HObject* parent, const char* name, int kind, const char* className)
{
    return GetChildObject(parent, name, kind, className);
}

HObject* ListChild(HObject* parent, const char* name) { return Child(parent, name, kInterfaceCollection, "List"); }

// The member id of a collection, or null.
HObject* Member(HObject* collection, uint32_t id)
{
    if (collection == nullptr || id == 0)
        return nullptr;
    HCollection* c = static_cast<HCollection*>(collection->GetInterface(kInterfaceCollection));
    return c != nullptr ? c->GetObjectByOID(id) : nullptr;
}

HObject* RequiredMember(HObject* collection, uint32_t id, int code, int line)
{
    HObject* found = Member(collection, id);
    if (found == nullptr)
        RaiseLR(code, line);
    return found;
}

// The entry of a map under a DWORD key, created ("Object") when missing.
HObject* MapEntry(HObject* map, uint32_t key, bool create, const char* idName)
{
    HMap* m = static_cast<HMap*>(map->GetInterface(kInterfaceMap));
    if (m == nullptr)
        throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
    HValue k;
    k.SetInt(static_cast<int32_t>(key));
    if (HObject* found = m->Find(k))
        return found;
    if (!create)
        return nullptr;
    HObject* made = CreateStoredObject("Object", map);
    if (idName != nullptr)
        made->SetPropertyInt(idName, static_cast<int32_t>(key));
    if (!m->Insert(k, made))
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
    return made;
}

HObject* RequiredRoot(uint32_t aid, const char* name, bool write, int code, int line)
{
    HObject* root = OpenMailFile(aid, name, write);
    if (root == nullptr)
        RaiseLR(code, line);
    return root;
}

void SetErrorDetail(uint32_t mid, uint32_t dbid)
{
    HString text;
    text.Format("%s=%d, %s=%d", "MID", static_cast<int32_t>(mid), "DBID", static_cast<int32_t>(dbid));
    HValue value;
    value.SetString(text);
    GetGeneralSystem().SetProperty(MailProp::ErrorDetail, value);
}

// The "Index" lookup of a data file: the record of MID, or null.
HObject* FindInIndex(HObject* index, uint32_t mid)
{
    if (index == nullptr)
        return nullptr;
    HMap* map = static_cast<HMap*>(index->GetInterface(kInterfaceMap));
    if (map == nullptr)
        return nullptr;
    HValue key;
    key.SetInt(static_cast<int32_t>(mid));
    return map->Find(key);
}

void SetSourcePath(uint32_t aid, uint32_t mid, HObject* record)
{
    if (record == nullptr)
        return;
    HString path;
    GetMailSourcePath(aid, mid, path);
    HValue value;
    value.SetString(path);
    record->SetProperty(MailProp::File, value);
}

// A data file's number from a counter pair of a root: the current one while
// it holds fewer than kFileLimit mails, else a new file made now.
uint32_t NextDataFile(uint32_t aid, HObject* root, const char* idName, const char* countName,
                      bool (*makeName)(uint32_t, uint32_t, HString&))
{
    int32_t current = root->GetProperty(idName).GetInt();
    int32_t count = root->GetProperty(countName).GetInt();
    if (current <= 0 || count >= platform::FaultSetting("mail.per-file", kFileLimit)) {
        const uint32_t next = static_cast<uint32_t>(current > 0 ? current : 0) + 1;
        HString dir;
        HString name;
        MakeMailDirName(aid, dir);
        makeName(aid, next, name);
        if (!GetMailDBGroup().CreateDatabase(dir.GetText(), name.GetText(), false)) {
            GetGeneralSystem().SetLastDatabaseName(name.GetText());
            throw HServerException(ServerError::DatabaseCreateFailed, __FILE__, __LINE__);
        }
        current = static_cast<int32_t>(next);
        count = 0;
        root->SetPropertyInt(idName, current);
        root->RemoveProperty(countName);
    }
    root->SetPropertyInt(countName, count + 1);
    return static_cast<uint32_t>(current);
}

HObject* CustomerMap(uint32_t aid, const char* name, bool create, bool write, int openCode, bool alwaysIndex)
{
    HObject* root = OpenMailFile(aid, name, write);
    if (root == nullptr) {
        if (!(create && write))
            return nullptr;
        HString dir;
        MakeMailDirName(aid, dir);
        if (!GetMailDBGroup().CreateMissingDatabase(dir.GetText(), name)) {
            GetGeneralSystem().SetLastDatabaseName(name);
            throw HServerException(ServerError::DatabaseCreateFailed, __FILE__, __LINE__);
        }
        root = OpenMailFile(aid, name, write);
        if (root == nullptr)
            RaiseLR(openCode, __LINE__);
    }
    if (write || alwaysIndex)
        return Child(root, "Index", kInterfaceMap, "DWordMap");
    return root->GetObject("Index");
}

}  // namespace

// "<prefix><first>[<infix><second>]", each number as a signed decimal (as
// "%d" of the id cast to int32_t prints it). The names of a mail
// application's folder and files are made on every look-up of one of its
// files, many times a mail, where a formatted print costs more than the
// look-up itself.
void MakeNumberedName(HString& out, const char* prefix, uint32_t first, const char* infix, uint32_t second)
{
    char text[64];
    size_t length = 0;
    auto appendText = [&](const char* part) {
        for (; *part != '\0' && length < 16; ++part)
            text[length++] = *part;
    };
    auto appendNumber = [&](uint32_t id) {
        const int32_t value = static_cast<int32_t>(id);
        uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
        if (value < 0)
            text[length++] = '-';
        char digits[10];
        size_t count = 0;
        do {
            digits[count++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        while (count > 0)
            text[length++] = digits[--count];
    };
    appendText(prefix);
    appendNumber(first);
    if (infix != nullptr) {
        appendText(infix);
        appendNumber(second);
    }
    out.Assign(text, static_cast<int>(length));
}

// ---- names ----------------------------------------------------------------------------------

bool MakeMailDirName(uint32_t aid, HString& out)
{
    MakeNumberedName(out, "mail", aid);
    return true;
}

bool MakeMailObjectName(uint32_t aid, HString& out) { return MakeMailDirName(aid, out); }

bool MakeReceivedDBName(uint32_t aid, uint32_t dbid, HString& out)
{
    MakeNumberedName(out, "m", aid, "r", dbid);
    return true;
}

bool MakeSentDBName(uint32_t aid, uint32_t dbid, HString& out)
{
    MakeNumberedName(out, "m", aid, "s", dbid);
    return true;
}

bool MakeMailCustomerMapName(uint32_t aid, uint32_t cdbid, HString& out)
{
    MakeNumberedName(out, "m", aid, "c", cdbid);
    return true;
}

bool MakeMailTempCustomerMapName(uint32_t aid, uint32_t tdbid, HString& out)
{
    MakeNumberedName(out, "m", aid, "ct", tdbid);
    return true;
}

bool MakeMailIndexObjectName(uint32_t aid, HString& out)
{
    MakeNumberedName(out, "mindex", aid);
    return true;
}

HLRInner& GetMailDBGroup()
{
    RegisterMailStoreClasses();
    // The group is a part of the system object for the whole life of both,
    // and the files of a mail application are looked up through it many
    // times a mail: the one found last serves again while the system object
    // and the group generation are those it was found with (another system
    // object, or any group made or destroyed, looks it up anew).
    thread_local HSystem* s_system = nullptr;
    thread_local uint64_t s_generation = 0;
    thread_local HLRInner* s_group = nullptr;
    HSystem* system = FindSystem();
    if (system != nullptr && system == s_system && s_generation == HLRInner::GetGeneration())
        return *s_group;
    HLRInner* group = dynamic_cast<HLRInner*>(GetGeneralSystem().GetObject("MailDB"));
    if (group == nullptr)
        throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
    s_system = system;
    s_generation = HLRInner::GetGeneration();
    s_group = group;
    return *group;
}

// The place of a file of a mail application in CloseMailDatabasesInOrder.
static int MailFileCloseRank(const HString& key)
{
    const std::string name = key.GetText() == nullptr ? "" : key.GetText();
    if (name == "mail")
        return 0;
    if (name == "mindex")
        return 1;
    if (name == "mworkindex")
        return 2;
    if (name == "mctindex")
        return 3;
    // m<N>r<k>, m<N>s<k>, m<N>c<k>, m<N>ct<k>: the letters after the number.
    size_t i = 1;
    while (name.size() > 1 && name[0] == 'm' && i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])))
        ++i;
    if (i > 1 && i < name.size()) {
        const std::string kind = name.substr(i, name.find_first_of("0123456789", i) - i);
        if (kind == "c" || kind == "ct")
            return 3;
        if (kind == "r" || kind == "s")
            return 5;
    }
    return 4;
}

void CloseMailDatabasesInOrder()
{
    GetMailDBGroup().CloseAll(MailFileCloseRank, [] { platform::FaultPoint("maildb.close"); });
}

void CloseMailDatabasesInOrder(const char* last, const char* point)
{
    const HString lastKey(last != nullptr ? last : "");
    auto rank = [&lastKey](const HString& key) {
        return !lastKey.IsEmpty() && key.CompareNoCase(lastKey.GetText()) == 0 ? 6 : MailFileCloseRank(key);
    };
    HLRInner& group = GetMailDBGroup();
    struct File {
        HString folder;
        HString key;
        int rank;
    };
    std::vector<File> files;
    for (const auto& entry : group.GetEntries())
        files.push_back({entry->GetFolder(), entry->GetKey(), rank(entry->GetKey())});
    std::stable_sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.rank < b.rank; });
    // Each file's changes are written just before it closes, so that none of
    // them reaches the disk with the close of a file before it.
    for (const File& file : files) {
        for (const auto& entry : group.GetEntries()) {
            if (entry->GetFolder().CompareNoCase(file.folder.GetText()) != 0 ||
                entry->GetKey().CompareNoCase(file.key.GetText()) != 0)
                continue;
            if (entry->IsOpen() && entry->GetOpenMode() == HLRInner::kModeWrite && !entry->Commit(0)) {
                GetGeneralSystem().LogDatabaseError(entry.get(), entry->GetKey().GetText());
                throw HServerException(ServerError::CommitFailed, __FILE__, __LINE__);
            }
            break;
        }
        group.Close(file.folder.GetText(), file.key.GetText());
        platform::FaultPoint(point);
    }
}

void CloseMailFilesOpenForReading(uint32_t aid)
{
    HString dir;
    MakeMailDirName(aid, dir);
    HLRInner& group = GetMailDBGroup();
    std::vector<HString> keys;
    for (const auto& entry : group.GetEntries())
        if (entry->GetFolder().CompareNoCase(dir.GetText()) == 0 && entry->GetOpenMode() != HLRInner::kModeWrite)
            keys.push_back(entry->GetKey());
    for (const HString& key : keys)
        group.CloseIfRead(dir.GetText(), key.GetText());
}

HObject* OpenMailFile(uint32_t aid, const char* name, bool write)
{
    HString dir;
    MakeMailDirName(aid, dir);
    return GetMailDBGroup().OpenRoot(dir.GetText(), name, write ? HLRInner::kModeWrite : HLRInner::kModeRead);
}

// ---- application records ----------------------------------------------------------------------

HObject* GetMailApplication(uint32_t aid)
{
    HObject* record = aid != 0 ? GetSystemObject(aid) : nullptr;
    if (record == nullptr)
        RaiseLR(LrError::MailAppNotFound, __LINE__);
    return record;
}

uint32_t GetMailApplicationWID(uint32_t aid)
{
    HObject* record = GetMailApplication(aid);
    const int32_t storage = GetGeneralSystem().GetProperty(MailProp::StorageID).GetInt();
    if (storage != 0) {
        HTarget* target = static_cast<HTarget*>(record->GetInterface(kInterfaceTarget));
        HObject* storages = target != nullptr ? target->GetRelation("Storages", 3) : nullptr;
        if (HObject* viewed = Member(storages, static_cast<uint32_t>(storage))) {
            const int32_t wid = viewed->GetProperty(MailProp::WID).GetInt();
            if (wid != 0)
                return static_cast<uint32_t>(wid);
        }
    }
    return static_cast<uint32_t>(record->GetProperty(MailProp::WID).GetInt());
}

HObject* FindWorkspaceMailApplication(uint32_t aid)
{
    HObject* workspace = GetGeneralSystem().GetObject("WorkSpace");
    if (workspace == nullptr)
        return nullptr;
    return Member(workspace->GetObject("Mails"), aid);
}

HObject* GetAccountList(HObject* mailRoot) { return ListChild(mailRoot, "Accounts"); }
HObject* GetFromList(HObject* mailRoot) { return ListChild(mailRoot, "FromList"); }
HObject* GetFolderRoot(HObject* mailRoot) { return Child(mailRoot, "Folder", kInterfaceTarget, "Object"); }
HObject* GetFolderSet(HObject* folderRoot) { return Child(folderRoot, "FolderSet", kInterfaceCollection, "TreeSet"); }

HObject* FindFolder(HObject* mailRoot, uint32_t fid)
{
    HObject* root = GetFolderRoot(mailRoot);
    if (fid == 0)
        return Child(root, "Default", kInterfaceTarget, "Object");
    return Member(GetFolderSet(root), fid);
}

// ---- file "mail" -------------------------------------------------------------------------------

HObject* GetMailTop(uint32_t aid, bool write) { return RequiredRoot(aid, "mail", write, LrError::MailAppFileMissing, __LINE__); }
HObject* GetMailAccounts(uint32_t aid, bool write) { return GetAccountList(GetMailTop(aid, write)); }
HObject* FindMailAccount(uint32_t aid, uint32_t acid, bool write) { return Member(GetMailAccounts(aid, write), acid); }
HObject* GetMailFromList(uint32_t aid, bool write) { return GetFromList(GetMailTop(aid, write)); }
HObject* FindMailFrom(uint32_t aid, uint32_t frid, bool write) { return Member(GetMailFromList(aid, write), frid); }
HObject* GetMailStatusList(uint32_t aid, bool write) { return ListChild(GetMailTop(aid, write), "Status"); }
HObject* GetMailStatus(uint32_t aid, uint32_t id, bool write)
{
    return RequiredMember(GetMailStatusList(aid, write), id, LrError::MailStatusNotFound, __LINE__);
}
HObject* GetMailStatusRules(uint32_t aid, bool write) { return ListChild(GetMailTop(aid, write), "StatusRules"); }
HObject* GetMailStatusRule(uint32_t aid, uint32_t id, bool write)
{
    return RequiredMember(GetMailStatusRules(aid, write), id, LrError::StatusRuleNotFound, __LINE__);
}
HObject* GetMailItemList(uint32_t aid, bool write) { return ListChild(GetMailTop(aid, write), "Items"); }
HObject* GetMailItem(uint32_t aid, uint32_t id, bool write)
{
    return RequiredMember(GetMailItemList(aid, write), id, LrError::MailItemNotFound, __LINE__);
}
HObject* GetMailItemRules(uint32_t aid, uint32_t itemId, bool write)
{
    return ListChild(GetMailItem(aid, itemId, write), "Rules");
}
HObject* GetMailItemRule(uint32_t aid, uint32_t itemId, uint32_t ruleId, bool write)
{
    return RequiredMember(GetMailItemRules(aid, itemId, write), ruleId, LrError::MailItemRuleNotFound, __LINE__);
}
HObject* GetMailAutoAssign(uint32_t aid, bool write)
{
    return Child(GetMailTop(aid, write), "AutoAssign", kInterfaceTarget, "Object");
}
HObject* GetMailAutoAssignRules(uint32_t aid, bool write) { return ListChild(GetMailAutoAssign(aid, write), "Rules"); }
HObject* GetMailAutoAssignRule(uint32_t aid, uint32_t id, bool write)
{
    return RequiredMember(GetMailAutoAssignRules(aid, write), id, LrError::AutoAssignRuleNotFound, __LINE__);
}
HObject* GetMailFolderRoot(uint32_t aid, bool write) { return GetFolderRoot(GetMailTop(aid, write)); }
HObject* GetMailFolderSet(uint32_t aid, bool write) { return GetFolderSet(GetMailFolderRoot(aid, write)); }
HObject* FindMailFolder(uint32_t aid, uint32_t fid, bool write) { return FindFolder(GetMailTop(aid, write), fid); }
HObject* GetMailFilterRules(uint32_t aid, bool write) { return ListChild(GetMailTop(aid, write), "FilterRules"); }
HObject* GetMailFromRules(uint32_t aid, bool write) { return ListChild(GetMailTop(aid, write), "FromRules"); }
HObject* GetMailSignatures(uint32_t aid, bool write) { return ListChild(GetMailTop(aid, write), "Signatures"); }
HObject* GetMailSignature(uint32_t aid, uint32_t sgid, bool write)
{
    return RequiredMember(GetMailSignatures(aid, write), sgid, LrError::SignatureNotFound, __LINE__);
}
HObject* GetMailTemplateRules(uint32_t aid, bool write) { return ListChild(GetMailTop(aid, write), "TemplateRules"); }
HObject* GetMailTemplateRule(uint32_t aid, uint32_t id, bool write)
{
    return RequiredMember(GetMailTemplateRules(aid, write), id, LrError::TemplateRuleNotFound, __LINE__);
}
HObject* GetMailCustomerRules(uint32_t aid, bool write) { return ListChild(GetMailTop(aid, write), "CustomerRules"); }
HObject* GetMailCustomerRule(uint32_t aid, uint32_t id, bool write)
{
    HObject* rule = Member(GetMailCustomerRules(aid, write), id);
    if (rule == nullptr)
        throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
    return rule;
}
HObject* GetMailAutoReply(uint32_t aid, bool write)
{
    return Child(GetMailTop(aid, write), "AutoReply", kInterfaceTarget, "Object");
}
HObject* GetMailAutoReplyRules(uint32_t aid, bool write) { return ListChild(GetMailAutoReply(aid, write), "Rules"); }
HObject* GetMailAutoReplyRule(uint32_t aid, uint32_t id, bool write)
{
    return RequiredMember(GetMailAutoReplyRules(aid, write), id, LrError::AutoReplyRuleNotFound, __LINE__);
}
HObject* GetMailAutoForward(uint32_t aid, bool write)
{
    return Child(GetMailTop(aid, write), "AutoForward", kInterfaceTarget, "Object");
}
HObject* GetMailAutoForwardRules(uint32_t aid, bool write)
{
    return ListChild(GetMailAutoForward(aid, write), "Rules");
}
HObject* GetMailAutoForwardRule(uint32_t aid, uint32_t id, bool write)
{
    return RequiredMember(GetMailAutoForwardRules(aid, write), id, LrError::AutoForwardRuleNotFound, __LINE__);
}
HObject* GetMailDividers(uint32_t aid, bool write) { return ListChild(GetMailTop(aid, write), "Dividers"); }
HObject* GetMailDivider(uint32_t aid, uint32_t id, bool write)
{
    return RequiredMember(GetMailDividers(aid, write), id, LrError::DividerNotFound, __LINE__);
}

// ---- file "mindex" -------------------------------------------------------------------------------

HObject* GetMailIndexTop(uint32_t aid, bool write) { return RequiredRoot(aid, "mindex", write, LrError::MailIndexMissing, __LINE__); }

static HObject* IndexMap(uint32_t aid, bool write, const char* name)
{
    return Child(GetMailIndexTop(aid, write), name, kInterfaceMap, "LRTimeStampMap");
}

HObject* GetReceivedMap(uint32_t aid, bool write) { return IndexMap(aid, write, "Received"); }
HObject* GetSentMap(uint32_t aid, bool write) { return IndexMap(aid, write, "Sent"); }
HObject* GetDraftsMap(uint32_t aid, bool write) { return IndexMap(aid, write, "Drafts"); }
HObject* GetGarbagesMap(uint32_t aid, bool write) { return IndexMap(aid, write, "Garbages"); }
HObject* GetSendsUnderWay(uint32_t aid, bool write) { return ListChild(GetMailIndexTop(aid, write), "SendsUnderWay"); }

HObject* GetReceivedMessageIDMap(uint32_t aid, bool write)
{
    return GetRelationObject(GetMailIndexTop(aid, write), "ReceivedMessageID", 4, "ReceivedMessageID",
                             "UniqueStringRelation");
}
HObject* GetSentMessageIDMap(uint32_t aid, bool write)
{
    return GetRelationObject(GetMailIndexTop(aid, write), "SentMessageID", 4, "SentMessageID",
                             "UniqueStringRelation");
}
HObject* GetRTIndex(uint32_t aid, bool write)
{
    return GetRelationObject(GetMailIndexTop(aid, write), "RTIndex", 4, "RTIndex", "LRTimeStampRelation");
}
HObject* GetErrorMailList(uint32_t aid, bool write) { return ListChild(GetMailIndexTop(aid, write), "ErrorMails"); }

HObject* GetMailAccountIndex(uint32_t aid, uint32_t acid, bool write)
{
    HObject* accounts = Child(GetMailIndexTop(aid, write), "Accounts", kInterfaceMap, "DWordMap");
    return MapEntry(accounts, acid, true, nullptr);
}
HObject* GetAccountReceivedUIDs(uint32_t aid, uint32_t acid, bool write)
{
    return Child(GetMailAccountIndex(aid, acid, write), "ReceivedUIDs", kInterfaceVector, "Items");
}
HObject* GetAccountReceivedTimeStamps(uint32_t aid, uint32_t acid, bool write)
{
    return Child(GetMailAccountIndex(aid, acid, write), "ReceivedTimeStamps", kInterfaceVector, "Items");
}

HObject* GetMail(uint32_t aid, uint32_t mid, bool write)
{
    if (mid == 0)
        return nullptr;
    HString dir;
    MakeMailDirName(aid, dir);
    return GetMailDBGroup().GetObject(dir.GetText(), "mindex", mid, write ? HLRInner::kModeWrite : HLRInner::kModeRead);
}

bool IsMailHandled(uint32_t aid, uint32_t mid)
{
    HObject* index = GetMail(aid, mid, false);
    if (index == nullptr)
        return false;
    const uint32_t dbid = static_cast<uint32_t>(index->GetProperty(MailProp::DBID).GetInt());
    const HString type = index->GetProperty(MailProp::Type).GetText();
    if (type.CompareNoCase("Received") != 0) {
        HObject* sent = FindSentMailData(aid, mid, dbid, false);
        return sent != nullptr && !sent->GetProperty(MailProp::ModifyUID).IsEmpty();
    }
    HObject* received = FindReceivedMailData(aid, mid, dbid, false);
    if (received == nullptr)
        return false;
    const HValue& holder = received->GetProperty(MailProp::ModifyUID);
    return !holder.IsEmpty() && ExistUser(static_cast<uint32_t>(holder.GetInt()));
}

uint32_t NextReceivedDBID(uint32_t aid)
{
    return NextDataFile(aid, GetMailIndexTop(aid, true), "ReceivedDBID", "ReceivedCount", MakeReceivedDBName);
}

uint32_t NextSentDBID(uint32_t aid)
{
    return NextDataFile(aid, GetMailIndexTop(aid, true), "SentDBID", "SentCount", MakeSentDBName);
}

// ---- file "mworkindex" ---------------------------------------------------------------------------

HObject* GetWorkIndexTop(uint32_t aid, bool write) { return RequiredRoot(aid, "mworkindex", write, LrError::WorkIndexMissing, __LINE__); }
HObject* GetWorkMails(uint32_t aid, bool write)
{
    return Child(GetWorkIndexTop(aid, write), "Mails", kInterfaceMap, "LRTimeStampMap");
}
HObject* GetWorkIndex(uint32_t aid, bool write)
{
    return GetRelationObject(GetWorkIndexTop(aid, write), "Index", 4, "Index", "DWordRelation");
}
static HObject* WorkRelation(HObject* owner, const char* name, const char* reverse)
{
    return GetRelationObject(owner, name, 4, reverse, "LRTimeStampRelation");
}
HObject* GetInboxRelation(uint32_t aid, bool write) { return WorkRelation(GetWorkIndexTop(aid, write), "Inbox", "Inbox"); }
HObject* GetWaitingRelation(uint32_t aid, bool write)
{
    return WorkRelation(GetWorkIndexTop(aid, write), "Waiting", "Waiting");
}
HObject* GetWarningRelation(uint32_t aid, bool write)
{
    return WorkRelation(GetWorkIndexTop(aid, write), "Warning", "Warning");
}
HObject* GetWorkUsers(uint32_t aid, bool write)
{
    return Child(GetWorkIndexTop(aid, write), "Users", kInterfaceMap, "DWordMap");
}
HObject* GetWorkFolderRoot(uint32_t aid, bool write)
{
    return Child(GetWorkIndexTop(aid, write), "Folder", kInterfaceTarget, "Object");
}
HObject* GetWorkUser(uint32_t aid, uint32_t uid, bool write)
{
    return MapEntry(GetWorkUsers(aid, write), uid, true, nullptr);
}
HObject* GetWorkFolder(uint32_t aid, uint32_t fid, bool write)
{
    HObject* root = GetWorkFolderRoot(aid, write);
    if (fid == 0)
        return root;
    return MapEntry(Child(root, "FolderSet", kInterfaceMap, "DWordMap"), fid, true, "FID");
}
HObject* FindWorkMail(uint32_t aid, uint32_t mid, bool write) { return FindInIndex(GetWorkIndex(aid, write), mid); }

// ---- data files ------------------------------------------------------------------------------------

HObject* GetReceivedDBTop(uint32_t aid, uint32_t dbid, bool write)
{
    HString name;
    MakeReceivedDBName(aid, dbid, name);
    return OpenMailFile(aid, name.GetText(), write);
}

HObject* GetSentDBTop(uint32_t aid, uint32_t dbid, bool write)
{
    HString name;
    MakeSentDBName(aid, dbid, name);
    return OpenMailFile(aid, name.GetText(), write);
}

HObject* GetReceivedDBMails(uint32_t aid, uint32_t dbid, bool write)
{
    HObject* top = GetReceivedDBTop(aid, dbid, write);
    if (top == nullptr)
        RaiseLR(LrError::ReceivedDataMissing, __LINE__);
    return Child(top, "Mails", kInterfaceMap, "LRTimeStampMap");
}

HObject* GetSentDBMails(uint32_t aid, uint32_t dbid, bool write)
{
    HObject* top = GetSentDBTop(aid, dbid, write);
    if (top == nullptr)
        RaiseLR(LrError::SentDataMissing, __LINE__);
    return Child(top, "Mails", kInterfaceMap, "LRTimeStampMap");
}

HObject* GetReceivedDBIndex(uint32_t aid, uint32_t dbid, bool write)
{
    HObject* top = GetReceivedDBTop(aid, dbid, write);
    return top != nullptr ? GetRelationObject(top, "Index", 4, "Index", "DWordRelation") : nullptr;
}

HObject* GetSentDBIndex(uint32_t aid, uint32_t dbid, bool write)
{
    HObject* top = GetSentDBTop(aid, dbid, write);
    return top != nullptr ? GetRelationObject(top, "Index", 4, "Index", "DWordRelation") : nullptr;
}

HObject* FindReceivedMailData(uint32_t aid, uint32_t mid, uint32_t dbid, bool write)
{
    return FindReceivedMailIn(aid, mid, GetReceivedDBIndex(aid, dbid, write));
}

HObject* FindReceivedMailIn(uint32_t aid, uint32_t mid, HObject* index)
{
    HObject* record = FindInIndex(index, mid);
    SetSourcePath(aid, mid, record);
    return record;
}

HObject* GetReceivedMailData(uint32_t aid, uint32_t mid, uint32_t dbid, bool write)
{
    HObject* record = FindReceivedMailData(aid, mid, dbid, write);
    if (record == nullptr) {
        SetErrorDetail(mid, dbid);
        RaiseLR(LrError::ReceivedMailNotFound, __LINE__);
    }
    return record;
}

HObject* FindSentMailData(uint32_t aid, uint32_t mid, uint32_t dbid, bool write)
{
    return FindInIndex(GetSentDBIndex(aid, dbid, write), mid);
}

HObject* GetSentMailData(uint32_t aid, uint32_t mid, uint32_t dbid, bool write)
{
    HObject* record = FindSentMailData(aid, mid, dbid, write);
    if (record == nullptr) {
        SetErrorDetail(mid, dbid);
        RaiseLR(LrError::SentMailNotFound, __LINE__);
    }
    return record;
}

void RequireReceivedDataFile(uint32_t aid, uint32_t dbid, bool write)
{
    if (dbid != 0 && GetReceivedDBTop(aid, dbid, write) == nullptr)
        RaiseLR(LrError::ReceivedDataMissing, __LINE__);
}

void RequireSentDataFile(uint32_t aid, uint32_t dbid, bool write)
{
    if (dbid != 0 && GetSentDBTop(aid, dbid, write) == nullptr)
        RaiseLR(LrError::SentDataMissing, __LINE__);
}

static HObject* FindDataItem(HObject* index, uint32_t mid)
{
    if (index == nullptr)
        return nullptr;
    HValue on;
    on.SetInt(1);
    index->SetProperty(MailProp::CanDeactivate, on);
    return FindInIndex(index, mid);
}

HObject* FindReceivedMailItem(uint32_t aid, uint32_t dbid, uint32_t mid, bool write)
{
    HObject* record = FindDataItem(GetReceivedDBIndex(aid, dbid, write), mid);
    SetSourcePath(aid, mid, record);
    return record;
}

HObject* FindSentMailItem(uint32_t aid, uint32_t dbid, uint32_t mid, bool write)
{
    return FindDataItem(GetSentDBIndex(aid, dbid, write), mid);
}

HObject* FindIncludedMailData(uint32_t aid, uint32_t mid, uint32_t dbid, uint32_t imid, bool write)
{
    HObject* record = FindInIndex(GetReceivedDBIndex(aid, dbid, write), mid);
    if (record == nullptr)
        return nullptr;
    HObject* included = Member(record->GetObject("IncludedMails"), imid);
    if (included == nullptr)
        return nullptr;
    HString dir;
    GetReceivedFileDir(aid, dbid, dir, true);
    HString path;
    path.Format("%s/%d", dir.GetText(), static_cast<int32_t>(imid));
    HValue value;
    value.SetString(path);
    included->SetProperty(MailProp::File, value);
    return included;
}

// ---- temporary customers and customer maps -----------------------------------------------------

HObject* GetMailCustomerIndexTop(uint32_t aid, bool write)
{
    return RequiredRoot(aid, "mctindex", write, LrError::MailCustomerIndexMissing, __LINE__);
}

HObject* GetMailCustomerIndex(uint32_t aid, bool write)
{
    return Child(GetMailCustomerIndexTop(aid, write), "MailIndex", kInterfaceMap, "CustomerUniqueStringMap");
}

HObject* GetMailCustomerMap(uint32_t aid, uint32_t cdbid, bool create, bool write)
{
    HString name;
    MakeMailCustomerMapName(aid, cdbid, name);
    return CustomerMap(aid, name.GetText(), create, write, LrError::CustomerHistoryMissing, false);
}

HObject* GetMailTempCustomerMap(uint32_t aid, uint32_t tdbid, bool create, bool write)
{
    HString name;
    MakeMailTempCustomerMapName(aid, tdbid, name);
    return CustomerMap(aid, name.GetText(), create, write, LrError::CustomerHistoryOwnerMissing, true);
}

HObject* GetOrCreateMailTempCustomerMap(uint32_t aid, uint32_t tdbid)
{
    return GetMailTempCustomerMap(aid, tdbid, true, true);
}

// ---- personal data ------------------------------------------------------------------------------------

HObject* GetPersonalMail(uint32_t aid)
{
    HString name;
    MakeMailObjectName(aid, name);
    return Child(GetPersonalRoot(), name.GetText(), kInterfaceTarget, "Object");
}

HObject* GetPersonalDrafts(uint32_t aid) { return ListChild(GetPersonalMail(aid), "Drafts"); }

HObject* GetPersonalDraft(uint32_t aid, uint32_t draftId)
{
    return RequiredMember(GetPersonalDrafts(aid), draftId, LrError::DraftNotFound, __LINE__);
}

HObject* GetPersonalMailInformation(uint32_t aid)
{
    return Child(GetPersonalMail(aid), "Information", kInterfaceTarget, "Object");
}
