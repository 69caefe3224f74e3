/*
 * Names, opens, creates, searches and closes the databases of one mail application, which lie in a
 * folder named after its aid. An accessor opens a file's root, steps to a named child and, where
 * it is given an id, on to one member; the write flag travels down to the opening of the file.
 * Reaching a full mail takes two steps: its record in "mindex" gives a DBID, and that number names
 * the received or sent data file whose "Index" leads from the MID to the data. Counters in the
 * root of "mindex" decide which data file number is handed out next. The closing functions work on
 * the whole database group in rank order, index files before data files.
 */
#include "mailstore/MailDatabases.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "app/HLRInner.h"
#include "app/HLRSystem.h"
#include "app/LRDataAccess.h"
#include "core/HException.h"
#include "core/HValue.h"
#include "core/TextUtils.h"
#include "mailstore/MailApplication.h"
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

// The line comes in as an argument so that the exception reports the accessor that failed and not
// this helper.
[[noreturn]] void RaiseLR(int code, int line) { throw HLRException(code, __FILE__, line); }

HObject* Child(HObject* parent, const char* name, int kind, const char* className)
{
    return GetChildObject(parent, name, kind, className);
}

HObject* ListChild(HObject* parent, const char* name) { return Child(parent, name, kInterfaceCollection, "List"); }

// The member id of a collection, or null.
HObject* Member(HObject* collection, uint32_t id)
{
    // Id 0 stands for "no member" and a null collection is accepted, so callers can pass on the
    // result of an earlier look-up without testing it.
    if (collection == nullptr || id == 0)
        return nullptr;
    // An object without the collection interface gives null too, so a caller can't tell that case
    // from an id that isn't there.
    HCollection* c = static_cast<HCollection*>(collection->GetInterface(kInterfaceCollection));
    return c != nullptr ? c->GetObjectByOID(id) : nullptr;
}

// Turns the null of Member into an HLRException with the caller's code, so what comes back can be
// used without a test. Id 0 raises as well.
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
    // A parent that is no map is an error here, while Member and FindInIndex answer null in the
    // same case.
    HMap* m = static_cast<HMap*>(map->GetInterface(kInterfaceMap));
    if (m == nullptr)
        throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
    HValue k;
    // Keys are stored as signed numbers, so an id from 0x80000000 up becomes a negative key.
    // FindInIndex casts in the same way; a look-up with another conversion would miss such
    // entries.
    k.SetInt(static_cast<int32_t>(key));
    if (HObject* found = m->Find(k))
        return found;
    if (!create)
        return nullptr;
    // The id property is set before the insert, so an entry that can be found under its key
    // already carries its own id when idName is given.
    HObject* made = CreateStoredObject("Object", map);
    if (idName != nullptr)
        made->SetPropertyInt(idName, static_cast<int32_t>(key));
    // A refused insert raises instead of returning an object that no later look-up would find.
    if (!m->Insert(k, made))
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
    return made;
}

// The accessors of the fixed files start here: a root that can't be opened raises the code of that
// file, which spares the code after it a null test.
HObject* RequiredRoot(HMailApplication& app, const char* name, bool write, int code, int line)
{
    HObject* root = app.OpenMailFile(name, write);
    if (root == nullptr)
        RaiseLR(code, line);
    return root;
}

// Leaves a text such as "MID=12, DBID=3" in a property of the system object. The exception raised
// afterwards carries only a code, so this has to be called before the raise.
void SetErrorDetail(HGeneralSystem& system, uint32_t mid, uint32_t dbid)
{
    HString text;
    text.Format("%s=%d, %s=%d", "MID", static_cast<int32_t>(mid), "DBID", static_cast<int32_t>(dbid));
    HValue value;
    value.SetString(text);
    system.SetProperty(MailProp::ErrorDetail, value);
}

// The "Index" lookup of a data file: the record of MID, or null.
HObject* FindInIndex(HObject* index, uint32_t mid)
{
    // The index is null when its data file didn't open, so a missing file and a missing record
    // look the same to the caller.
    if (index == nullptr)
        return nullptr;
    HMap* map = static_cast<HMap*>(index->GetInterface(kInterfaceMap));
    if (map == nullptr)
        return nullptr;
    HValue key;
    key.SetInt(static_cast<int32_t>(mid));
    return map->Find(key);
}

// Writes the path of the mail's source file into the record at each look-up, also when the file
// was opened for reading. A null record is passed over, so callers needn't test theirs first.
void SetSourcePath(HMailApplication& app, uint32_t mid, HObject* record)
{
    if (record == nullptr)
        return;
    HString path;
    app.GetMailSourcePath(mid, path);
    HValue value;
    value.SetString(path);
    record->SetProperty(MailProp::File, value);
}

// A data file's number from a counter pair of a root: the current one while
// it holds fewer than kFileLimit mails, else a new file made now.
uint32_t NextDataFile(HMailApplication& app, HObject* root, const char* idName, const char* countName,
                      bool (HMailApplication::*makeName)(uint32_t, HString&))
{
    // Both counters live in the root, which therefore has to be open for writing. Calling this
    // uses up one place in the file, whether or not the caller stores a mail afterwards.
    int32_t current = root->GetProperty(idName).GetInt();
    int32_t count = root->GetProperty(countName).GetInt();
    // With the limit at 2000, file 3 holding 1999 is handed out once more and its count becomes
    // 2000. The next call finds 2000 >= 2000 and moves on to file 4, whose count starts at 1.
    if (current <= 0 || count >= platform::FaultSetting("mail.per-file", kFileLimit)) {
        // A root without a usable number, zero or negative, starts with file 1.
        const uint32_t next = static_cast<uint32_t>(current > 0 ? current : 0) + 1;
        HString name;
        (app.*makeName)(next, name);
        // The database is made before the counters change. If that fails, the root still names the
        // old file and the next call tries the same new number again.
        if (!app.Group().CreateDatabase(app.DirName().GetText(), name.GetText(), false)) {
            // The exception itself doesn't carry the database name, so it is left in the system
            // object first.
            app.System().SetLastDatabaseName(name.GetText());
            throw HServerException(ServerError::DatabaseCreateFailed, __FILE__, __LINE__);
        }
        current = static_cast<int32_t>(next);
        count = 0;
        // The old count is dropped together with the change of number, since it belongs to the
        // full file; the local count of 0 then yields 1 below.
        root->SetPropertyInt(idName, current);
        root->RemoveProperty(countName);
    }
    root->SetPropertyInt(countName, count + 1);
    return static_cast<uint32_t>(current);
}

// Gives the "Index" map of a customer file. A file that doesn't open is made only when both create
// and write are set; otherwise the answer is null and nothing is created.
HObject* CustomerMap(HMailApplication& app, const char* name, bool create, bool write, int openCode, bool alwaysIndex)
{
    HObject* root = app.OpenMailFile(name, write);
    if (root == nullptr) {
        if (!(create && write))
            return nullptr;
        HString dir;
        app.MakeMailDirName(dir);
        if (!app.Group().CreateMissingDatabase(dir.GetText(), name)) {
            app.System().SetLastDatabaseName(name);
            throw HServerException(ServerError::DatabaseCreateFailed, __FILE__, __LINE__);
        }
        // The first opening failed, so the root has to be fetched again after the creation. A
        // second failure can't be taken for a missing file and raises openCode.
        root = app.OpenMailFile(name, write);
        if (root == nullptr)
            RaiseLR(openCode, __LINE__);
    }
    // A writer goes through Child with the class "DWordMap". A reader without alwaysIndex takes
    // what the root holds under "Index", so its caller has to expect null.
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
    // The text can't outgrow this buffer: appendText stops once the whole name has 16 characters,
    // and a number adds at most 11, such as -2147483648. The longest result is 16 + 11 + 11 = 38.
    char text[64];
    size_t length = 0;
    auto appendText = [&](const char* part) {
        // The limit counts the whole name so far, not just this part. A longer prefix or infix
        // would be cut silently; "m-2147483648ct" reaches 14 and still fits.
        for (; *part != '\0' && length < 16; ++part)
            text[length++] = *part;
    };
    auto appendNumber = [&](uint32_t id) {
        const int32_t value = static_cast<int32_t>(id);
        // The negation is done unsigned because -2147483648 has no positive int32_t. For the id
        // 0x80000000 the result is 2147483648, which is the right magnitude.
        uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
        if (value < 0)
            text[length++] = '-';
        // Ten digits are enough, as the largest magnitude is 2147483648.
        char digits[10];
        size_t count = 0;
        // The body runs at least once, so that 0 is written as "0" and not as an empty text.
        do {
            digits[count++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        // The digits were collected from the last to the first, so they are copied backwards: 120
        // is held as 0, 2, 1.
        while (count > 0)
            text[length++] = digits[--count];
    };
    appendText(prefix);
    appendNumber(first);
    // A null infix leaves out the second number as well, whatever its value.
    if (infix != nullptr) {
        appendText(infix);
        appendNumber(second);
    }
    // The buffer has no closing zero, so the length must be passed along.
    out.Assign(text, static_cast<int>(length));
}

// ---- names ----------------------------------------------------------------------------------

bool HMailApplication::MakeMailDirName(HString& out)
{
    // Application 12 gets the folder "mail12". The folder name is built from aid alone, so a
    // changed aid would lead to another folder.
    MakeNumberedName(out, "mail", aid);
    return true;
}

bool HMailApplication::MakeMailObjectName(HString& out) { return MakeMailDirName(out); }

bool HMailApplication::MakeReceivedDBName(uint32_t dbid, HString& out)
{
    // For application 12 and data file 3 this is "m12r3". MailFileCloseRank reads the letters
    // after the first number, so a new letter here needs a rank there.
    MakeNumberedName(out, "m", aid, "r", dbid);
    return true;
}

bool HMailApplication::MakeSentDBName(uint32_t dbid, HString& out)
{
    MakeNumberedName(out, "m", aid, "s", dbid);
    return true;
}

bool HMailApplication::MakeMailCustomerMapName(uint32_t cdbid, HString& out)
{
    MakeNumberedName(out, "m", aid, "c", cdbid);
    return true;
}

bool HMailApplication::MakeMailTempCustomerMapName(uint32_t tdbid, HString& out)
{
    // "ct" keeps these files apart from the "c" files: number 3 of application 12 is "m12ct3" here
    // and "m12c3" there.
    MakeNumberedName(out, "m", aid, "ct", tdbid);
    return true;
}

bool HMailApplication::MakeMailIndexObjectName(HString& out)
{
    // Application 12 gives "mindex12". This is not the key of the index file, which is opened as
    // plain "mindex".
    MakeNumberedName(out, "mindex", aid);
    return true;
}

HLRInner& GetMailDBGroup()
{
    // The mail store classes are registered before the group is handed out, so a caller needn't do
    // it before working with the files.
    RegisterMailStoreClasses();
    // The cast also rejects an object of another type under this name; both cases raise the same
    // error.
    HLRInner* group = dynamic_cast<HLRInner*>(GetGeneralSystem().GetObject("MailDB"));
    if (group == nullptr)
        throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
    return *group;
}

HLRInner& GetMailDBGroup(HLRSystem& system)
{
    RegisterMailStoreClasses();
    return system.GetDatabaseGroup(kMailDBGroup);
}

HLRSystem& HMailApplication::System()
{
    // A handle made without the run's system object (callers not yet handed
    // one) takes the process's.
    return m_system != nullptr ? *m_system : GetLRSystem();
}

// The place of a file of a mail application in CloseMailDatabasesInOrder.
static int MailFileCloseRank(const HString& key)
{
    // A key without text becomes an empty name, which no test below matches, and ends at rank 4.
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
    // Starts behind the "m" and skips the application's number. In "m12ct3" it stops at index 3,
    // and the letters up to the next digit give "ct", so rank 3; "m12r3" gives "r", so rank 5.
    while (name.size() > 1 && name[0] == 'm' && i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])))
        ++i;
    // An i still at 1 means that no number follows the "m"; such a name isn't one of the numbered
    // files and falls through to rank 4.
    if (i > 1 && i < name.size()) {
        const std::string kind = name.substr(i, name.find_first_of("0123456789", i) - i);
        if (kind == "c" || kind == "ct")
            return 3;
        if (kind == "r" || kind == "s")
            return 5;
    }
    // Names that fit no pattern close after the indexes and customer maps but before the data
    // files.
    return 4;
}

void CloseMailDatabasesInOrder(HLRSystem& system)
{
    GetMailDBGroup(system).CloseAll(MailFileCloseRank, [] { platform::FaultPoint("maildb.close"); });
}

// Like the function above, but one file can be put behind the rest and each file is committed on
// its own just before it closes. The caller also picks the fault point reached after each close.
void CloseMailDatabasesInOrder(HLRSystem& system, const char* last, const char* point)
{
    const HString lastKey(last != nullptr ? last : "");
    auto rank = [&lastKey](const HString& key) {
        // Rank 6 lies above the highest rank of MailFileCloseRank, so the named file comes after
        // the data files. A null or empty name matches nothing and leaves the usual order.
        return !lastKey.IsEmpty() && key.CompareNoCase(lastKey.GetText()) == 0 ? 6 : MailFileCloseRank(key);
    };
    HLRInner& group = GetMailDBGroup(system);
    struct File {
        HString folder;
        HString key;
        int rank;
    };
    // Folder and key are copied first, because closing works on the same group whose entries are
    // being walked. Holding on to its entries across a close would rely on the group not changing.
    std::vector<File> files;
    for (const auto& entry : group.GetEntries())
        files.push_back({entry->GetFolder(), entry->GetKey(), rank(entry->GetKey())});
    // The sort is stable, so files of equal rank keep the order they have in the group.
    std::stable_sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.rank < b.rank; });
    // Each file's changes are written just before it closes, so that none of
    // them reaches the disk with the close of a file before it.
    for (const File& file : files) {
        // The entry is looked up afresh for each file, as the copied list holds names and no
        // pointers. Folder and key must both match, since each application uses keys such as
        // "mindex" in its own folder.
        for (const auto& entry : group.GetEntries()) {
            if (entry->GetFolder().CompareNoCase(file.folder.GetText()) != 0 ||
                entry->GetKey().CompareNoCase(file.key.GetText()) != 0)
                continue;
            // Only an open file in write mode is committed. When the commit fails, the error is
            // logged and raised, and the loop closes neither this file nor those ranked after it.
            if (entry->IsOpen() && entry->GetOpenMode() == HLRInner::kModeWrite && !entry->Commit(0)) {
                system.LogDatabaseError(entry.get(), entry->GetKey().GetText());
                throw HServerException(ServerError::CommitFailed, __FILE__, __LINE__);
            }
            break;
        }
        group.Close(file.folder.GetText(), file.key.GetText());
        platform::FaultPoint(point);
    }
}

void HMailApplication::CloseMailFilesOpenForReading()
{
    HString dir;
    MakeMailDirName(dir);
    HLRInner& group = Group();
    // The keys are collected before anything is closed, so that the loop over the entries isn't
    // disturbed by its own closes. Files in write mode are left out, and so are those of other
    // applications.
    std::vector<HString> keys;
    for (const auto& entry : group.GetEntries())
        if (entry->GetFolder().CompareNoCase(dir.GetText()) == 0 && entry->GetOpenMode() != HLRInner::kModeWrite)
            keys.push_back(entry->GetKey());
    for (const HString& key : keys)
        group.CloseIfRead(dir.GetText(), key.GetText());
}

// ---- application records ----------------------------------------------------------------------

HObject* HMailApplication::GetMailApplication()
{
    // An aid of 0 isn't looked up at all and raises the same error as an unknown application.
    HObject* record = aid != 0 ? GetSystemObject(aid) : nullptr;
    if (record == nullptr)
        RaiseLR(LrError::MailAppNotFound, __LINE__);
    return record;
}

uint32_t HMailApplication::GetMailApplicationWID()
{
    HObject* record = GetMailApplication();
    // A storage selected in the system object takes precedence over the application's own WID. If
    // it isn't found among the application's storages, or has WID 0, the record's own value is
    // used.
    const int32_t storage = System().GetProperty(MailProp::StorageID).GetInt();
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

HObject* HMailApplication::FindWorkspaceMailApplication()
{
    HObject* workspace = System().GetObject("WorkSpace");
    if (workspace == nullptr)
        return nullptr;
    // A missing workspace, "Mails" list or application all give null, in contrast to
    // GetMailApplication, which raises.
    return Member(workspace->GetObject("Mails"), aid);
}

// These helpers take the root rather than the application, so they also serve a caller that
// already has the root open.
HObject* GetAccountList(HObject* mailRoot) { return ListChild(mailRoot, "Accounts"); }
HObject* GetFromList(HObject* mailRoot) { return ListChild(mailRoot, "FromList"); }
HObject* GetFolderRoot(HObject* mailRoot) { return Child(mailRoot, "Folder", kInterfaceTarget, "Object"); }
HObject* GetFolderSet(HObject* folderRoot) { return Child(folderRoot, "FolderSet", kInterfaceCollection, "TreeSet"); }

HObject* FindFolder(HObject* mailRoot, uint32_t fid)
{
    HObject* root = GetFolderRoot(mailRoot);
    // Folder id 0 means the "Default" child, which lies beside the folder set and not in it. Any
    // other id that isn't in the set gives null.
    if (fid == 0)
        return Child(root, "Default", kInterfaceTarget, "Object");
    return Member(GetFolderSet(root), fid);
}

// ---- file "mail" -------------------------------------------------------------------------------

HObject* HMailApplication::GetMailTop(bool write)
{
    // Everything kept in "mail" is reached through here. A file that can't be opened raises, so
    // the accessors below go straight on to its children.
    return RequiredRoot(*this, "mail", write, LrError::MailAppFileMissing, __LINE__);
}
HObject* HMailApplication::GetMailAccounts(bool write) { return GetAccountList(GetMailTop(write)); }
// An unknown id gives null here and in FindMailFrom, whereas GetMailStatus and its like raise a
// code of their own.
HObject* HMailApplication::FindMailAccount(uint32_t acid, bool write) { return Member(GetMailAccounts(write), acid); }
HObject* HMailApplication::GetMailFromList(bool write) { return GetFromList(GetMailTop(write)); }
HObject* HMailApplication::FindMailFrom(uint32_t frid, bool write) { return Member(GetMailFromList(write), frid); }
HObject* HMailApplication::GetMailStatusList(bool write) { return ListChild(GetMailTop(write), "Status"); }
HObject* HMailApplication::GetMailStatus(uint32_t id, bool write)
{
    return RequiredMember(GetMailStatusList(write), id, LrError::MailStatusNotFound, __LINE__);
}
HObject* HMailApplication::GetMailStatusRules(bool write) { return ListChild(GetMailTop(write), "StatusRules"); }
HObject* HMailApplication::GetMailStatusRule(uint32_t id, bool write)
{
    return RequiredMember(GetMailStatusRules(write), id, LrError::StatusRuleNotFound, __LINE__);
}
HObject* HMailApplication::GetMailItemList(bool write) { return ListChild(GetMailTop(write), "Items"); }
HObject* HMailApplication::GetMailItem(uint32_t id, bool write)
{
    return RequiredMember(GetMailItemList(write), id, LrError::MailItemNotFound, __LINE__);
}
HObject* HMailApplication::GetMailItemRules(uint32_t itemId, bool write)
{
    // The item is looked up first, so an unknown itemId raises MailItemNotFound before any rule is
    // searched.
    return ListChild(GetMailItem(itemId, write), "Rules");
}
HObject* HMailApplication::GetMailItemRule(uint32_t itemId, uint32_t ruleId, bool write)
{
    return RequiredMember(GetMailItemRules(itemId, write), ruleId, LrError::MailItemRuleNotFound, __LINE__);
}
HObject* HMailApplication::GetMailAutoAssign(bool write)
{
    return Child(GetMailTop(write), "AutoAssign", kInterfaceTarget, "Object");
}
HObject* HMailApplication::GetMailAutoAssignRules(bool write) { return ListChild(GetMailAutoAssign(write), "Rules"); }
HObject* HMailApplication::GetMailAutoAssignRule(uint32_t id, bool write)
{
    return RequiredMember(GetMailAutoAssignRules(write), id, LrError::AutoAssignRuleNotFound, __LINE__);
}
HObject* HMailApplication::GetMailFolderRoot(bool write) { return GetFolderRoot(GetMailTop(write)); }
HObject* HMailApplication::GetMailFolderSet(bool write) { return GetFolderSet(GetMailFolderRoot(write)); }
HObject* HMailApplication::FindMailFolder(uint32_t fid, bool write) { return FindFolder(GetMailTop(write), fid); }
HObject* HMailApplication::GetMailFilterRules(bool write) { return ListChild(GetMailTop(write), "FilterRules"); }
HObject* HMailApplication::GetMailFromRules(bool write) { return ListChild(GetMailTop(write), "FromRules"); }
HObject* HMailApplication::GetMailSignatures(bool write) { return ListChild(GetMailTop(write), "Signatures"); }
HObject* HMailApplication::GetMailSignature(uint32_t sgid, bool write)
{
    return RequiredMember(GetMailSignatures(write), sgid, LrError::SignatureNotFound, __LINE__);
}
HObject* HMailApplication::GetMailTemplateRules(bool write) { return ListChild(GetMailTop(write), "TemplateRules"); }
HObject* HMailApplication::GetMailTemplateRule(uint32_t id, bool write)
{
    return RequiredMember(GetMailTemplateRules(write), id, LrError::TemplateRuleNotFound, __LINE__);
}
HObject* HMailApplication::GetMailCustomerRules(bool write) { return ListChild(GetMailTop(write), "CustomerRules"); }
HObject* HMailApplication::GetMailCustomerRule(uint32_t id, bool write)
{
    // An unknown customer rule raises a server exception, not an LR code as the other rule getters
    // do, so code that handles the error has to expect this type.
    HObject* rule = Member(GetMailCustomerRules(write), id);
    if (rule == nullptr)
        throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
    return rule;
}
HObject* HMailApplication::GetMailAutoReply(bool write)
{
    return Child(GetMailTop(write), "AutoReply", kInterfaceTarget, "Object");
}
HObject* HMailApplication::GetMailAutoReplyRules(bool write) { return ListChild(GetMailAutoReply(write), "Rules"); }
HObject* HMailApplication::GetMailAutoReplyRule(uint32_t id, bool write)
{
    return RequiredMember(GetMailAutoReplyRules(write), id, LrError::AutoReplyRuleNotFound, __LINE__);
}
HObject* HMailApplication::GetMailAutoForward(bool write)
{
    return Child(GetMailTop(write), "AutoForward", kInterfaceTarget, "Object");
}
HObject* HMailApplication::GetMailAutoForwardRules(bool write) { return ListChild(GetMailAutoForward(write), "Rules"); }
HObject* HMailApplication::GetMailAutoForwardRule(uint32_t id, bool write)
{
    return RequiredMember(GetMailAutoForwardRules(write), id, LrError::AutoForwardRuleNotFound, __LINE__);
}
HObject* HMailApplication::GetMailDividers(bool write) { return ListChild(GetMailTop(write), "Dividers"); }
HObject* HMailApplication::GetMailDivider(uint32_t id, bool write)
{
    return RequiredMember(GetMailDividers(write), id, LrError::DividerNotFound, __LINE__);
}

// ---- file "mindex" -------------------------------------------------------------------------------

HObject* HMailApplication::GetMailIndexTop(bool write)
{
    // Holds the mail maps, the message id relations, the account data and the counters for new
    // data files. A caller that changes any of them must ask for write.
    return RequiredRoot(*this, "mindex", write, LrError::MailIndexMissing, __LINE__);
}

static HObject* IndexMap(HMailApplication& app, bool write, const char* name)
{
    return Child(app.GetMailIndexTop(write), name, kInterfaceMap, "LRTimeStampMap");
}

HObject* HMailApplication::GetReceivedMap(bool write) { return IndexMap(*this, write, "Received"); }
HObject* HMailApplication::GetSentMap(bool write) { return IndexMap(*this, write, "Sent"); }
HObject* HMailApplication::GetDraftsMap(bool write) { return IndexMap(*this, write, "Drafts"); }
HObject* HMailApplication::GetGarbagesMap(bool write) { return IndexMap(*this, write, "Garbages"); }
HObject* HMailApplication::GetSendsUnderWay(bool write) { return ListChild(GetMailIndexTop(write), "SendsUnderWay"); }

HObject* HMailApplication::GetReceivedMessageIDMap(bool write)
{
    return GetRelationObject(GetMailIndexTop(write), "ReceivedMessageID", 4, "ReceivedMessageID",
                             "UniqueStringRelation");
}
HObject* HMailApplication::GetSentMessageIDMap(bool write)
{
    return GetRelationObject(GetMailIndexTop(write), "SentMessageID", 4, "SentMessageID", "UniqueStringRelation");
}
HObject* HMailApplication::GetRTIndex(bool write)
{
    return GetRelationObject(GetMailIndexTop(write), "RTIndex", 4, "RTIndex", "LRTimeStampRelation");
}
HObject* HMailApplication::GetErrorMailList(bool write) { return ListChild(GetMailIndexTop(write), "ErrorMails"); }

HObject* HMailApplication::GetMailAccountIndex(uint32_t acid, bool write)
{
    HObject* accounts = Child(GetMailIndexTop(write), "Accounts", kInterfaceMap, "DWordMap");
    // An account without an entry gets an empty one, so the two vectors below have an object to
    // belong to. No id is written into it; the key alone tells the account.
    return MapEntry(accounts, acid, true, nullptr);
}
HObject* HMailApplication::GetAccountReceivedUIDs(uint32_t acid, bool write)
{
    return Child(GetMailAccountIndex(acid, write), "ReceivedUIDs", kInterfaceVector, "Items");
}
HObject* HMailApplication::GetAccountReceivedTimeStamps(uint32_t acid, bool write)
{
    return Child(GetMailAccountIndex(acid, write), "ReceivedTimeStamps", kInterfaceVector, "Items");
}

// Fetches the index record of a mail straight from the group by its id, without going through the
// root. The record tells the type and DBID needed to find the full data.
HObject* HMailApplication::GetMail(uint32_t mid, bool write)
{
    if (mid == 0)
        return nullptr;
    HString dir;
    MakeMailDirName(dir);
    return Group().GetObject(dir.GetText(), "mindex", mid, write ? HLRInner::kModeWrite : HLRInner::kModeRead);
}

// Follows the index record into the data file and looks at ModifyUID there. A mail missing from
// the index or from its data file counts as not handled.
bool HMailApplication::IsMailHandled(uint32_t mid)
{
    HObject* index = GetMail(mid, false);
    if (index == nullptr)
        return false;
    const uint32_t dbid = static_cast<uint32_t>(index->GetProperty(MailProp::DBID).GetInt());
    const HString type = index->GetProperty(MailProp::Type).GetText();
    // Any type other than "Received" is searched in the sent files, where a filled ModifyUID is
    // enough.
    if (type.CompareNoCase("Received") != 0) {
        HObject* sent = FindSentMailData(mid, dbid, false);
        return sent != nullptr && !sent->GetProperty(MailProp::ModifyUID).IsEmpty();
    }
    HObject* received = FindReceivedMailData(mid, dbid, false);
    if (received == nullptr)
        return false;
    const HValue& holder = received->GetProperty(MailProp::ModifyUID);
    // For received mail the holder must also be a user that ExistUser confirms; a mail held by an
    // unknown user counts as open again.
    return !holder.IsEmpty() && ExistUser(static_cast<uint32_t>(holder.GetInt()));
}

uint32_t HMailApplication::NextReceivedDBID()
{
    // The root is opened for writing because handing out a number changes the counters. Sent files
    // have a pair of their own, so both kinds number their files independently.
    return NextDataFile(*this, GetMailIndexTop(true), "ReceivedDBID", "ReceivedCount",
                        &HMailApplication::MakeReceivedDBName);
}

uint32_t HMailApplication::NextSentDBID()
{
    return NextDataFile(*this, GetMailIndexTop(true), "SentDBID", "SentCount", &HMailApplication::MakeSentDBName);
}

// ---- file "mworkindex" ---------------------------------------------------------------------------

HObject* HMailApplication::GetWorkIndexTop(bool write)
{
    return RequiredRoot(*this, "mworkindex", write, LrError::WorkIndexMissing, __LINE__);
}
HObject* HMailApplication::GetWorkMails(bool write)
{
    return Child(GetWorkIndexTop(write), "Mails", kInterfaceMap, "LRTimeStampMap");
}
HObject* HMailApplication::GetWorkIndex(bool write)
{
    return GetRelationObject(GetWorkIndexTop(write), "Index", 4, "Index", "DWordRelation");
}
static HObject* WorkRelation(HObject* owner, const char* name, const char* reverse)
{
    // The inbox, waiting and warning relations share one shape and differ only in their names.
    return GetRelationObject(owner, name, 4, reverse, "LRTimeStampRelation");
}
HObject* HMailApplication::GetInboxRelation(bool write)
{
    return WorkRelation(GetWorkIndexTop(write), "Inbox", "Inbox");
}
HObject* HMailApplication::GetWaitingRelation(bool write)
{
    return WorkRelation(GetWorkIndexTop(write), "Waiting", "Waiting");
}
HObject* HMailApplication::GetWarningRelation(bool write)
{
    return WorkRelation(GetWorkIndexTop(write), "Warning", "Warning");
}
HObject* HMailApplication::GetWorkUsers(bool write)
{
    return Child(GetWorkIndexTop(write), "Users", kInterfaceMap, "DWordMap");
}
HObject* HMailApplication::GetWorkFolderRoot(bool write)
{
    return Child(GetWorkIndexTop(write), "Folder", kInterfaceTarget, "Object");
}
HObject* HMailApplication::GetWorkUser(uint32_t uid, bool write)
{
    return MapEntry(GetWorkUsers(write), uid, true, nullptr);
}
HObject* HMailApplication::GetWorkFolder(uint32_t fid, bool write)
{
    HObject* root = GetWorkFolderRoot(write);
    // Id 0 gives the work folder root itself, unlike FindFolder, where 0 leads to a "Default"
    // child.
    if (fid == 0)
        return root;
    // A new folder entry gets its id as "FID", so the entry can tell its number without the key;
    // user entries are made without one.
    return MapEntry(Child(root, "FolderSet", kInterfaceMap, "DWordMap"), fid, true, "FID");
}
HObject* HMailApplication::FindWorkMail(uint32_t mid, bool write) { return FindInIndex(GetWorkIndex(write), mid); }

// ---- data files ------------------------------------------------------------------------------------

HObject* HMailApplication::GetReceivedDBTop(uint32_t dbid, bool write)
{
    HString name;
    MakeReceivedDBName(dbid, name);
    // Returns null when the file can't be opened and leaves it to the caller whether that is an
    // error: GetReceivedDBMails raises, GetReceivedDBIndex passes the null on.
    return OpenMailFile(name.GetText(), write);
}

HObject* HMailApplication::GetSentDBTop(uint32_t dbid, bool write)
{
    HString name;
    MakeSentDBName(dbid, name);
    return OpenMailFile(name.GetText(), write);
}

HObject* HMailApplication::GetReceivedDBMails(uint32_t dbid, bool write)
{
    HObject* top = GetReceivedDBTop(dbid, write);
    if (top == nullptr)
        RaiseLR(LrError::ReceivedDataMissing, __LINE__);
    return Child(top, "Mails", kInterfaceMap, "LRTimeStampMap");
}

HObject* HMailApplication::GetSentDBMails(uint32_t dbid, bool write)
{
    HObject* top = GetSentDBTop(dbid, write);
    if (top == nullptr)
        RaiseLR(LrError::SentDataMissing, __LINE__);
    return Child(top, "Mails", kInterfaceMap, "LRTimeStampMap");
}

HObject* HMailApplication::GetReceivedDBIndex(uint32_t dbid, bool write)
{
    HObject* top = GetReceivedDBTop(dbid, write);
    return top != nullptr ? GetRelationObject(top, "Index", 4, "Index", "DWordRelation") : nullptr;
}

HObject* HMailApplication::GetSentDBIndex(uint32_t dbid, bool write)
{
    HObject* top = GetSentDBTop(dbid, write);
    return top != nullptr ? GetRelationObject(top, "Index", 4, "Index", "DWordRelation") : nullptr;
}

HObject* HMailApplication::FindReceivedMailData(uint32_t mid, uint32_t dbid, bool write)
{
    return FindReceivedMailIn(mid, GetReceivedDBIndex(dbid, write));
}

// Takes an index that is already open, so a caller with several mails of one data file needn't
// open it for each. The record leaves with its source path filled in.
HObject* HMailApplication::FindReceivedMailIn(uint32_t mid, HObject* index)
{
    HObject* record = FindInIndex(index, mid);
    SetSourcePath(*this, mid, record);
    return record;
}

HObject* HMailApplication::GetReceivedMailData(uint32_t mid, uint32_t dbid, bool write)
{
    HObject* record = FindReceivedMailData(mid, dbid, write);
    if (record == nullptr) {
        // The detail must be set before the raise, as it is what tells which mail and data file
        // were asked for.
        SetErrorDetail(System(), mid, dbid);
        RaiseLR(LrError::ReceivedMailNotFound, __LINE__);
    }
    return record;
}

HObject* HMailApplication::FindSentMailData(uint32_t mid, uint32_t dbid, bool write)
{
    // Sent records come back as stored, without the source path that received ones are given.
    return FindInIndex(GetSentDBIndex(dbid, write), mid);
}

HObject* HMailApplication::GetSentMailData(uint32_t mid, uint32_t dbid, bool write)
{
    HObject* record = FindSentMailData(mid, dbid, write);
    if (record == nullptr) {
        SetErrorDetail(System(), mid, dbid);
        RaiseLR(LrError::SentMailNotFound, __LINE__);
    }
    return record;
}

// Checks that the data file opens before work that depends on it. A dbid of 0 means no file is
// named and passes without a check.
void HMailApplication::RequireReceivedDataFile(uint32_t dbid, bool write)
{
    if (dbid != 0 && GetReceivedDBTop(dbid, write) == nullptr)
        RaiseLR(LrError::ReceivedDataMissing, __LINE__);
}

void HMailApplication::RequireSentDataFile(uint32_t dbid, bool write)
{
    if (dbid != 0 && GetSentDBTop(dbid, write) == nullptr)
        RaiseLR(LrError::SentDataMissing, __LINE__);
}

// Shared by the two item look-ups below. It differs from a plain index look-up in that it sets
// CanDeactivate to 1 on the index first, also when the mail then isn't found.
static HObject* FindDataItem(HObject* index, uint32_t mid)
{
    if (index == nullptr)
        return nullptr;
    HValue on;
    on.SetInt(1);
    index->SetProperty(MailProp::CanDeactivate, on);
    return FindInIndex(index, mid);
}

// The order is dbid, mid, the reverse of FindReceivedMailData. Both are plain numbers, so swapped
// arguments would compile and search the wrong file.
HObject* HMailApplication::FindReceivedMailItem(uint32_t dbid, uint32_t mid, bool write)
{
    HObject* record = FindDataItem(GetReceivedDBIndex(dbid, write), mid);
    SetSourcePath(*this, mid, record);
    return record;
}

HObject* HMailApplication::FindSentMailItem(uint32_t dbid, uint32_t mid, bool write)
{
    return FindDataItem(GetSentDBIndex(dbid, write), mid);
}

HObject* HMailApplication::FindIncludedMailData(uint32_t mid, uint32_t dbid, uint32_t imid, bool write)
{
    // The enclosing mail is searched without setting its source path, since only the included mail
    // is returned. A missing file, mail or included mail gives null.
    HObject* record = FindInIndex(GetReceivedDBIndex(dbid, write), mid);
    if (record == nullptr)
        return nullptr;
    HObject* included = Member(record->GetObject("IncludedMails"), imid);
    if (included == nullptr)
        return nullptr;
    HString dir;
    GetReceivedFileDir(dbid, dir, true);
    HString path;
    // Included mail 7 gets the path of the data file's directory followed by "/7". It is written
    // into the record at each look-up, as with the enclosing mails.
    path.Format("%s/%d", dir.GetText(), static_cast<int32_t>(imid));
    HValue value;
    value.SetString(path);
    included->SetProperty(MailProp::File, value);
    return included;
}

// ---- temporary customers and customer maps -----------------------------------------------------

HObject* HMailApplication::GetMailCustomerIndexTop(bool write)
{
    return RequiredRoot(*this, "mctindex", write, LrError::MailCustomerIndexMissing, __LINE__);
}

HObject* HMailApplication::GetMailCustomerIndex(bool write)
{
    // The temporary customers' index is keyed by text through its own map class, not by number
    // like the "Index" maps of the customer files.
    return Child(GetMailCustomerIndexTop(write), "MailIndex", kInterfaceMap, "CustomerUniqueStringMap");
}

HObject* HMailApplication::GetMailCustomerMap(uint32_t cdbid, bool create, bool write)
{
    HString name;
    MakeMailCustomerMapName(cdbid, name);
    // The last argument is false, so a reader gets null when the file has no "Index" yet, besides
    // the case of a missing file.
    return CustomerMap(*this, name.GetText(), create, write, LrError::CustomerHistoryMissing, false);
}

HObject* HMailApplication::GetMailTempCustomerMap(uint32_t tdbid, bool create, bool write)
{
    HString name;
    MakeMailTempCustomerMapName(tdbid, name);
    // Here the last argument is true: once the file is open, readers and writers take the same
    // path to the map. Only a file that can't be opened gives null.
    return CustomerMap(*this, name.GetText(), create, write, LrError::CustomerHistoryOwnerMissing, true);
}

HObject* HMailApplication::GetOrCreateMailTempCustomerMap(uint32_t tdbid)
{
    // Both flags are needed, as CustomerMap makes a missing file only for a writer. A failure
    // raises, so null doesn't stand for a missing file here.
    return GetMailTempCustomerMap(tdbid, true, true);
}

// ---- personal data ------------------------------------------------------------------------------------

HObject* HMailApplication::GetPersonalMail()
{
    // The entry is named like the mail folder, "mail12" for application 12, so one personal root
    // keeps the data of several applications apart.
    HString name;
    MakeMailObjectName(name);
    return Child(GetPersonalRoot(), name.GetText(), kInterfaceTarget, "Object");
}

HObject* HMailApplication::GetPersonalDrafts() { return ListChild(GetPersonalMail(), "Drafts"); }

HObject* HMailApplication::GetPersonalDraft(uint32_t draftId)
{
    // An unknown draft raises, and so does id 0, so a caller with a draft not yet stored mustn't
    // come here.
    return RequiredMember(GetPersonalDrafts(), draftId, LrError::DraftNotFound, __LINE__);
}

HObject* HMailApplication::GetPersonalMailInformation()
{
    return Child(GetPersonalMail(), "Information", kInterfaceTarget, "Object");
}
