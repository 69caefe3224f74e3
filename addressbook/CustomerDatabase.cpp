/*
 * Turns a workspace id into that workspace's address book files, and the files into the lists,
 * maps and records inside them. An accessor goes from the id to the folder, opens a file's root
 * through one shared database group, then takes a named child of that root. A customer is read in
 * two steps: the card gives the number of a data file, and that file's index gives the record.
 * Creation runs the same way round, CreateCustomerCard before CreateCustomerData. Open files
 * belong to the group and not to the caller, so the closing functions act on everyone who uses it.
 */
#include "addressbook/CustomerDatabase.h"

#include <cstring>
#include <string>

#include "addressbook/CustomerClasses.h"
#include "addressbook/CustomerDefinition.h"
#include "addressbook/PropertyNames.h"
#include "app/HLRInner.h"
#include "app/HLRSystem.h"
#include "app/LRDataAccess.h"
#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/TextUtils.h"
#include "mailnet/MailAddress.h"
#include "objdb/HCollection.h"
#include "objdb/HDatabase.h"
#include "objdb/HMap.h"
#include "objdb/HPersist.h"
#include "objdb/HTarget.h"
#include "system/HSystem.h"
#include "system/SystemAccess.h"
#include "system/SystemDirectories.h"
#include "platform/PlatformFault.h"

namespace {

constexpr int32_t kCustomerGroup = 0;
// Returned by value, so Folder(wid).GetText() may be passed straight into a call, but the pointer
// must not be kept beyond that statement.
HString Folder(uint32_t wid)
{
    HString folder;
    MakeWorkSpaceDirName(wid, folder);
    return folder;
}

// Turns a root that does not open into an exception carrying the file's own code, which lets the
// accessors below chain from root to child without testing for null.
HObject* OpenOrThrow(uint32_t wid, const char* name, bool write, int code)
{
    HObject* root = GetCustomerDatabaseGroup().OpenRootOrNull(Folder(wid).GetText(), name, write);
    if (root == nullptr)
        throw HLRException(code, __FILE__, __LINE__);
    return root;
}

HObject* Target(HObject* parent, const char* name) { return GetChildObject(parent, name, kInterfaceTarget, "Object"); }

// A reading map is kept in binary UTF-8 order of its NFKC case-folded keys;
// an older one is switched and rebuilt the first time it is written.
HObject* PrepareYomiMap(HObject* object, bool write)
{
    // A null object and an object of another class both give null here, and both are handed back
    // unchanged.
    HStringMap* map = dynamic_cast<HStringMap*>(object);
    if (map == nullptr || !write || map->GetDatabase() == nullptr || !map->GetDatabase()->IsWritable())
        return object;
    // One outdated setting is enough to rebuild. Both settings are changed before Rebuild, so the
    // keys are sorted only once and under the final rules.
    if (map->GetNormalizeType() != 7 || map->GetCompareMode() != 2) {
        map->SetCompareMode(2);
        map->SetNormalizeType(7);
        map->Rebuild();
        map->SetModified();
    }
    return object;
}

// The holder may be the "Person" or "Company" root or the entry of a single user or group; each
// keeps its map under the same child name, so all of them get the same upgrade on writing.
HObject* YomiMapOf(HObject* holder, bool write)
{
    return PrepareYomiMap(GetChildObject(holder, "Customers", kInterfaceMap, "CustomerStringMap"), write);
}

// The holder of id in a "Users" or "Groups" map, made when missing.
HObject* YomiHolder(HObject* yomiRoot, const char* mapName, uint32_t id)
{
    HObject* mapObject = GetChildObject(yomiRoot, mapName, kInterfaceMap, "DWordMap");
    HMap* map = ToMap(mapObject);
    HValue key;
    // Ids are unsigned but keys are signed 32-bit values. The lookup and the insert share this
    // key, so an id above 2147483647 turns negative in both and still matches.
    key.SetInt(static_cast<int32_t>(id));
    HObject* holder = map->Find(key);
    if (holder != nullptr)
        return holder;
    holder = CreateStoredObject("Object", mapObject);
    // Not yet stored: CreateStoredObject hands out a new object that the
    // map takes over.
    if (map->Insert(key, holder) == 0)
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
    return holder;
}

// Id 0 stands for no group and answers null without a search, as does an object that is not a
// collection.
HObject* FindGroup(HObject* groups, uint32_t cgid)
{
    HCollection* list = ToCollection(groups);
    return list == nullptr || cgid == 0 ? nullptr : list->GetObjectByOID(cgid);
}

// The name of a file that could not be made, for the error page.
void RecordErrorDetail(const char* name) { GetSystem().SetLastDatabaseName(name); }

}  // namespace


HLRInner& GetCustomerDatabaseGroup() { return GetLRSystem().GetDatabaseGroup(kCustomerGroup); }

// ---- files ---------------------------------------------------------------------------------

HObject* OpenCustomerFile(uint32_t wid, bool write) { return OpenOrThrow(wid, "customer", write, LrError::CustomerFileMissing); }
// These openers differ only in file name and error code. An additional index file also has to go
// into the name lists of CreateCustomerDatabases, CheckCustomerDatabases,
// CloseCustomerIndexDatabase and CustomerFilesHaveRoomForARow, or it will not be created, checked,
// closed or counted with the others.
HObject* OpenCustomerIndexFile(uint32_t wid, bool write) { return OpenOrThrow(wid, "cindex", write, LrError::CustomerIndexMissing); }
HObject* OpenCustomerNameIndexFile(uint32_t wid, bool write) { return OpenOrThrow(wid, "cnameindex", write, LrError::CustomerNameIndexMissing); }
HObject* OpenCustomerCodeIndexFile(uint32_t wid, bool write) { return OpenOrThrow(wid, "ccodeindex", write, LrError::CustomerCodeIndexMissing); }
HObject* OpenCustomerTelIndexFile(uint32_t wid, bool write) { return OpenOrThrow(wid, "ctelindex", write, LrError::CustomerTelIndexMissing); }
HObject* OpenCustomerMailIndexFile(uint32_t wid, bool write) { return OpenOrThrow(wid, "cmailindex", write, LrError::CustomerMailIndexMissing); }
HObject* OpenCustomerYomiIndexFile(uint32_t wid, bool write) { return OpenOrThrow(wid, "cyomiindex", write, LrError::CustomerYomiIndexMissing); }

// Number 12 gives "c12". Number 0 would give "c0", which OpenDataRoot refuses to open.
void MakeCustomerDataFileName(uint32_t m, HString& out) { out.Format("c%u", m); }

namespace {

// Numbering starts at 1, so 0 means that no data file has been assigned. Unlike OpenOrThrow this
// answers null, leaving it to the caller whether a missing file is an error.
HObject* OpenDataRoot(uint32_t wid, uint32_t m, bool write)
{
    if (m == 0)
        return nullptr;
    HString name;
    MakeCustomerDataFileName(m, name);
    return GetCustomerDatabaseGroup().OpenRootOrNull(Folder(wid).GetText(), name.GetText(), write);
}

}  // namespace

HObject* GetCustomerDataSet(uint32_t wid, uint32_t m, bool write)
{
    HObject* root = OpenDataRoot(wid, m, write);
    return root == nullptr ? nullptr : GetChildObject(root, "Customers", kInterfaceCollection, "CustomerDataSet");
}

HObject* GetCustomerDataIndex(uint32_t wid, uint32_t m, bool write)
{
    HObject* root = OpenDataRoot(wid, m, write);
    return root == nullptr ? nullptr : GetRelationObject(root, "Index", 4, "Index", "DWordRelation");
}

// ---- children ---------------------------------------------------------------------------------

HObject* GetCompanyDefinition(uint32_t wid, bool write) { return Target(OpenCustomerFile(wid, write), "Company"); }
HObject* GetPersonDefinition(uint32_t wid, bool write) { return Target(OpenCustomerFile(wid, write), "Person"); }

namespace {

// Company and person definitions use the same list names, so the definition passed in is what
// decides the side.
HObject* DefinitionList(HObject* definition, const char* name)
{
    return GetChildObject(definition, name, kInterfaceCollection, "List");
}

}  // namespace

HObject* GetCompanyItems(uint32_t wid, bool write) { return DefinitionList(GetCompanyDefinition(wid, write), "Items"); }
HObject* GetPersonItems(uint32_t wid, bool write) { return DefinitionList(GetPersonDefinition(wid, write), "Items"); }
HObject* GetCompanyGroups(uint32_t wid, bool write) { return DefinitionList(GetCompanyDefinition(wid, write), "Groups"); }
HObject* GetPersonGroups(uint32_t wid, bool write) { return DefinitionList(GetPersonDefinition(wid, write), "Groups"); }
HObject* GetCompanyQueries(uint32_t wid, bool write)
{
    return DefinitionList(GetCompanyDefinition(wid, write), "Queries");
}
HObject* GetPersonQueries(uint32_t wid, bool write) { return DefinitionList(GetPersonDefinition(wid, write), "Queries"); }

HObject* GetCustomerCards(uint32_t wid, bool write)
{
    return GetChildObject(OpenCustomerIndexFile(wid, write), "Cards", kInterfaceCollection, "TreeSet");
}

HObject* GetPersonYomiRoot(uint32_t wid, bool write) { return Target(OpenCustomerYomiIndexFile(wid, write), "Person"); }
HObject* GetCompanyYomiRoot(uint32_t wid, bool write)
{
    return Target(OpenCustomerYomiIndexFile(wid, write), "Company");
}
HObject* GetPersonYomiIndex(uint32_t wid, bool write) { return YomiMapOf(GetPersonYomiRoot(wid, write), write); }
HObject* GetCompanyYomiIndex(uint32_t wid, bool write) { return YomiMapOf(GetCompanyYomiRoot(wid, write), write); }
// Gives the outer map from user id to holder. It neither makes a holder nor upgrades a reading
// map; GetPersonUserYomiIndex does both.
HObject* GetPersonUserYomiMap(uint32_t wid, bool write)
{
    return GetChildObject(GetPersonYomiRoot(wid, write), "Users", kInterfaceMap, "DWordMap");
}
HObject* GetCompanyUserYomiMap(uint32_t wid, bool write)
{
    return GetChildObject(GetCompanyYomiRoot(wid, write), "Users", kInterfaceMap, "DWordMap");
}
HObject* GetPersonGroupYomiMap(uint32_t wid, bool write)
{
    return GetChildObject(GetPersonYomiRoot(wid, write), "Groups", kInterfaceMap, "DWordMap");
}
HObject* GetCompanyGroupYomiMap(uint32_t wid, bool write)
{
    return GetChildObject(GetCompanyYomiRoot(wid, write), "Groups", kInterfaceMap, "DWordMap");
}

// The path for user 7 is root "Person", map "Users", the holder under key 7, then the holder's own
// "Customers" map. The three functions after this one differ only in the root and the outer map.
HObject* GetPersonUserYomiIndex(uint32_t wid, bool write, uint32_t uid)
{
    return YomiMapOf(YomiHolder(GetPersonYomiRoot(wid, write), "Users", uid), write);
}
HObject* GetCompanyUserYomiIndex(uint32_t wid, bool write, uint32_t uid)
{
    return YomiMapOf(YomiHolder(GetCompanyYomiRoot(wid, write), "Users", uid), write);
}
HObject* GetPersonGroupYomiIndex(uint32_t wid, bool write, uint32_t cgid)
{
    return YomiMapOf(YomiHolder(GetPersonYomiRoot(wid, write), "Groups", cgid), write);
}
HObject* GetCompanyGroupYomiIndex(uint32_t wid, bool write, uint32_t cgid)
{
    return YomiMapOf(YomiHolder(GetCompanyYomiRoot(wid, write), "Groups", cgid), write);
}

// Companies and persons have separate maps in one file, so closing "cnameindex" closes both.
HObject* GetCompanyNameIndex(uint32_t wid, bool write)
{
    return GetChildObject(OpenCustomerNameIndexFile(wid, write), "CompanyIndex", kInterfaceMap, "CustomerStringMap");
}
HObject* GetPersonNameIndex(uint32_t wid, bool write)
{
    return GetChildObject(OpenCustomerNameIndexFile(wid, write), "NameIndex", kInterfaceMap, "CustomerStringMap");
}
HObject* GetCustomerCodeIndex(uint32_t wid, bool write)
{
    return GetChildObject(OpenCustomerCodeIndexFile(wid, write), "CodeIndex", kInterfaceMap,
                          "CustomerUniqueStringMap");
}
HObject* GetCustomerTelIndex(uint32_t wid, bool write)
{
    return GetChildObject(OpenCustomerTelIndexFile(wid, write), "TelIndex", kInterfaceMap, "CustomerStringMap");
}
HObject* GetCustomerMailIndex(uint32_t wid, bool write)
{
    return GetChildObject(OpenCustomerMailIndexFile(wid, write), "MailIndex", kInterfaceMap,
                          "CustomerUniqueStringMap");
}

// ---- settings ---------------------------------------------------------------------------------

HObject* GetCustomerApplication(uint32_t wid)
{
    // Id 0 skips the workspace lookup and ends in the same exception as a workspace that is not
    // found.
    HObject* workspace = wid == 0 ? nullptr : GetWorkSpace(wid);
    if (workspace == nullptr)
        throw HLRException(LrError::WorkspaceNotFound, __FILE__, __LINE__);
    return Target(workspace, "Customer");
}

HObject* GetPersonalCustomerSettings(uint32_t wid) { return Target(GetPersonalWorkSpace(wid), "Customer"); }

// Reads with GetObject and a null test at each step instead of going through Target, so a missing
// workspace or settings object simply counts as not disabled.
int32_t IsCompanyDisabled()
{
    HObject* workspace = GetLRSystem().GetObject("WorkSpace");
    HObject* settings = workspace == nullptr ? nullptr : workspace->GetObject("Customer");
    return settings == nullptr ? 0 : settings->GetProperty(CustomerProp::CompanyDisable).GetInt();
}

HObject* FindCompanyGroup(uint32_t wid, bool write, uint32_t cgid) { return FindGroup(GetCompanyGroups(wid, write), cgid); }
HObject* FindPersonGroup(uint32_t wid, bool write, uint32_t cgid) { return FindGroup(GetPersonGroups(wid, write), cgid); }

// ---- lookups ------------------------------------------------------------------------------------

HObject* FindCustomerCard(uint32_t wid, bool write, uint32_t cid)
{
    // The index file is opened before cid is tested, so a missing "cindex" throws even for cid 0.
    HCollection* cards = ToCollection(GetCustomerCards(wid, write));
    return cards == nullptr || cid == 0 ? nullptr : cards->GetObjectByOID(cid);
}

// The same lookup as FindCustomerCard, except that CanDeactivate is set on the card set first. The
// flag is not set back here afterwards.
HObject* PeekCustomerCard(uint32_t wid, bool write, uint32_t cid)
{
    HObject* cards = GetCustomerCards(wid, write);
    HValue on;
    cards->SetProperty(CustomerProp::CanDeactivate, on.SetInt(1));
    HCollection* set = ToCollection(cards);
    return set == nullptr || cid == 0 ? nullptr : set->GetObjectByOID(cid);
}

// Counts companies and persons together, as both kinds of card are kept in the one set.
int32_t CountCustomerCards(uint32_t wid, bool write)
{
    HCollection* cards = ToCollection(GetCustomerCards(wid, write));
    return cards == nullptr ? 0 : cards->GetCount();
}

HObject* GetCustomerData(uint32_t wid, uint32_t m, uint32_t cid, bool write)
{
    HMap* index = ToMap(GetCustomerDataIndex(wid, m, write));
    if (index == nullptr || cid == 0)
        return nullptr;
    HValue key;
    // Must stay the same conversion as in CreateCustomerData, which stores the record under this
    // key.
    key.SetInt(static_cast<int32_t>(cid));
    return index->Find(key);
}

// Takes cid before m, while GetCustomerData takes m before cid. Both are uint32_t, so the compiler
// accepts swapped arguments without a word.
HObject* PeekCustomerData(uint32_t wid, uint32_t cid, uint32_t m, bool write)
{
    HObject* index = GetCustomerDataIndex(wid, m, write);
    if (index == nullptr || cid == 0)
        return nullptr;
    HValue on;
    index->SetProperty(CustomerProp::CanDeactivate, on.SetInt(1));
    HValue key;
    key.SetInt(static_cast<int32_t>(cid));
    return ToMap(index)->Find(key);
}

// Follows the card to the record: when the card of customer 4100 has DBID 3, the record is looked
// up in c3 under key 4100. A missing card or data file gives null, but a missing "cindex" throws.
HObject* GetCustomer(uint32_t wid, uint32_t cid, bool write)
{
    HObject* card = FindCustomerCard(wid, write, cid);
    if (card == nullptr)
        return nullptr;
    return GetCustomerData(wid, card->GetProperty(CustomerProp::DBID).GetDWord(), cid, write);
}

HObject* FindCustomerByMail(uint32_t wid, bool write, const char* address, bool normalize)
{
    HValue key;
    // With normalize false the text is used as the key unchanged, so the caller must already have
    // it in the form NormalizeMail produces.
    if (normalize)
        NormalizeMailToValue(address, key);
    else
        key.SetCString(address != nullptr ? address : "");
    // Tested before the index is opened, so an empty address costs no file access and cannot match
    // an entry.
    if (key.GetText().IsEmpty())
        return nullptr;
    HMap* index = ToMap(GetCustomerMailIndex(wid, write));
    return index == nullptr ? nullptr : index->Find(key);
}

bool GetCustomerDataFileName(uint32_t wid, uint32_t cid, HString& out)
{
    out.Release();
    HObject* card = FindCustomerCard(wid, false, cid);
    if (card == nullptr)
        return false;
    // The name comes from the card alone. The data file is not opened, so true does not show that
    // the file exists.
    MakeCustomerDataFileName(card->GetProperty(CustomerProp::DBID).GetDWord(), out);
    return true;
}

// ---- keys ------------------------------------------------------------------------------------------

void NormalizeTel(const char* text, HString& out)
{
    std::string key;
    // Unsigned bytes are needed because plain char may be signed, and a comparison with 0xEF would
    // then never hold.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text != nullptr ? text : "");
    while (*p != '\0') {
        // U+FF10..U+FF19 (EF BC 90..99) become ASCII digits.
        if (p[0] == 0xEF && p[1] == 0xBC && p[2] >= 0x90 && p[2] <= 0x99) {
            // The third byte carries the digit: 0x95 - 0x90 is 5, which gives '5'.
            key += static_cast<char>('0' + (p[2] - 0x90));
            p += 3;
            continue;
        }
        // U+2015 (E2 80 95) goes, as does "-".
        if (p[0] == 0xE2 && p[1] == 0x80 && p[2] == 0x95) {
            p += 3;
            continue;
        }
        // Everything else is copied byte by byte, spaces, brackets and "+" included. Other
        // multi-byte characters stay whole, because the byte of "-" cannot occur inside a UTF-8
        // sequence. A full-width 0 and 3 followed by "-12" gives "0312".
        if (*p != '-')
            key += static_cast<char>(*p);
        ++p;
    }
    out = key.c_str();
}

// The name that SplitMailAddress separates goes into a local and is dropped; only the address part
// reaches out.
void NormalizeMail(const char* text, HString& out)
{
    HString name;
    SplitMailAddress(text, name, out, 0);
}

void MakeYomiKey(const char* text, HString& out)
{
    // All blank readings share one key. U+FFFD starts with byte EF in UTF-8 and kana with E3, so
    // in binary order customers without a reading come after those with a kana one.
    if (text == nullptr || IsBlankText(text)) {
        out = kBlankYomiKey;
        return;
    }
    NormalizeText(out, text);
}

void NormalizeTelToValue(const char* text, HValue& out)
{
    HString key;
    NormalizeTel(text, key);
    out.SetString(key);
}

void NormalizeMailToValue(const char* text, HValue& out)
{
    HString key;
    NormalizeMail(text, key);
    out.SetString(key);
}

void MakeYomiKeyValue(const char* text, HValue& out)
{
    HString key;
    MakeYomiKey(text, key);
    out.SetString(key);
}

void MakePreparedYomiKey(const char* text, HString& out)
{
    MakeYomiKey(text, out);
    // The 7 has to match the normalisation type that PrepareYomiMap sets, or keys made here would
    // differ from those stored in the map.
    out.Normalize(7);
}

// ---- storage of new customers ----------------------------------------------------------------------------

namespace {

// The makeFile callback of AllocateNumberedFile, with the workspace id as context. It reports
// failure by throwing, which keeps the new number from being recorded.
void AddCustomerDataFile(uint32_t wid, uint32_t m)
{
    HString name;
    MakeCustomerDataFileName(m, name);
    if (!GetCustomerDatabaseGroup().CreateDatabase(Folder(wid).GetText(), name.GetText(), true)) {
        RecordErrorDetail(name.GetText());
        throw HServerException(ServerError::DatabaseCreateFailed, __FILE__, __LINE__);
    }
}

}  // namespace

int32_t NumberedFileLimit(const char* setting, int32_t builtIn)
{
    const int32_t limit = platform::FaultSetting(setting, 0);
    return limit > 0 ? limit : builtIn;
}

// With limit 2000, DBID 3 and Count 1999 the answer is 3 and Count becomes 2000. The next call
// finds the limit reached, makes file 4, and leaves DBID 4 and Count 1. Count is the number of
// places handed out, and nothing here lowers it when a record goes away.
uint32_t AllocateNumberedFile(HObject* root, int32_t limit, void (*makeFile)(uint32_t context, uint32_t number),
                              uint32_t context)
{
    uint32_t dbid = root->GetProperty(CustomerProp::DBID).GetDWord();
    int32_t count = root->GetProperty(CustomerProp::Count).GetInt();
    if (dbid == 0 || count >= limit) {
        const uint32_t next = dbid + 1;
        // The file is made before root changes. If makeFile throws, root still names the previous
        // file and a later call tries the same number again.
        makeFile(context, next);
        dbid = next;
        root->SetPropertyInt(CustomerProp::DBID, static_cast<int32_t>(dbid));
        root->RemoveProperty(CustomerProp::Count);
        count = 0;
    }
    root->SetPropertyInt(CustomerProp::Count, count + 1);
    return dbid;
}

// DBID and Count live at the root of "cindex", the file that also holds the cards, so it is opened
// for writing here.
uint32_t AllocateCustomerDataFile(uint32_t wid)
{
    return AllocateNumberedFile(OpenCustomerIndexFile(wid, true), NumberedFileLimit("customers.per-file", kCustomersPerDataFile),
                                AddCustomerDataFile, wid);
}

// Makes only the card and reserves a place in a data file. The record comes from
// CreateCustomerData, which needs the DBID set here as m and the card's id as cid; no name, mail
// or other index entry is added.
HObject* CreateCustomerCard(uint32_t wid, const char* name, bool isCompany)
{
    HObject* cards = GetCustomerCards(wid, true);
    HPersist* card = ToPersist(CreateStoredObject("Customer", cards));
    if (ToCollection(cards)->Add(card) == 0)
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
    card->SetPropertyCString(CustomerProp::Name, name != nullptr ? name : "");
    // -1 marks a person without a company. Company cards get no CompanyID here.
    if (!isCompany)
        card->SetPropertyInt(CustomerProp::CompanyID, -1);
    card->SetPropertyInt(CustomerProp::DBID, static_cast<int32_t>(AllocateCustomerDataFile(wid)));
    return card;
}

HObject* CreateCustomerData(uint32_t wid, uint32_t m, uint32_t cid, bool isCompany)
{
    HObject* set = GetCustomerDataSet(wid, m, true);
    HObject* index = GetCustomerDataIndex(wid, m, true);
    // Both children are checked before anything is stored, so a data file that does not open
    // leaves no record behind.
    if (set == nullptr || index == nullptr)
        throw HLRException(LrError::CustomerDataMissing, __FILE__, __LINE__);
    HPersist* record = ToPersist(CreateStoredObject("CustomerData", set));
    if (ToCollection(set)->Add(record) == 0)
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
    HValue key;
    key.SetInt(static_cast<int32_t>(cid));
    // The set holds the record, but GetCustomerData searches only this index, so a record without
    // an entry here could not be found by its customer id.
    if (ToMap(index)->Insert(key, record) == 0)
        throw HLRException(LrError::CustomerDataMissing, __FILE__, __LINE__);
    record->SetPropertyInt(CustomerProp::CID, static_cast<int32_t>(cid));
    if (!isCompany)
        record->SetPropertyInt(CustomerProp::CompanyID, -1);
    SetCreateInfo(record);
    SetModifyInfo(record);
    return record;
}

// The folder is made at the path the group gives, while out receives only the relative part, such
// as "ws5/c3". It is filled in last, so it keeps its old value when the folder cannot be made.
void MakeCustomerFileFolder(uint32_t wid, uint32_t m, HString& out)
{
    HString name;
    MakeCustomerDataFileName(m, name);
    HString dir;
    GetCustomerDatabaseGroup().GetFileDir(Folder(wid).GetText(), name.GetText(), dir);
    if (!IsDirectory(dir.GetText()) && !CreateDirectories(dir.GetText(), true))
        throw HLRException(LrError::FolderNotCreated, __FILE__, __LINE__);
    out.Format("%s/%s", Folder(wid).GetText(), name.GetText());
}

// ---- life cycle --------------------------------------------------------------------------------------------

void CreateCustomerDatabases(HObject* workspace)
{
    const uint32_t wid = workspace->GetOID();
    const HString folder = Folder(wid);
    CreateWorkSpaceDirectories(wid);
    HLRInner& group = GetCustomerDatabaseGroup();
    // Only the fixed files are made. The first data file, c1, appears when
    // AllocateCustomerDataFile first runs and finds DBID 0.
    for (const char* name : {"customer", "cindex", "cyomiindex", "cnameindex", "ccodeindex", "ctelindex", "cmailindex"}) {
        if (!group.CreateDatabase(folder.GetText(), name, false)) {
            RecordErrorDetail(name);
            throw HServerException(ServerError::DatabaseCreateFailed, __FILE__, __LINE__);
        }
    }
    // Comes last because the definitions are kept in "customer", which must exist by then.
    CreateDefaultCustomerDefinitions(wid);
}

void CheckCustomerDatabases(uint32_t wid, HLRInner& group)
{
    OpenCustomerFile(wid, false);
    CloseCustomerDBFile(wid, "customer");
    // Copied into a plain number now, because the loop below closes "cindex" before the data files
    // are visited.
    const uint32_t newest = OpenCustomerIndexFile(wid, false)->GetProperty(CustomerProp::DBID).GetDWord();
    static const struct {
        const char* name;
        int code;
    } kIndexes[] = {{"cindex", LrError::CustomerIndexMissing},     {"cyomiindex", LrError::CustomerYomiIndexMissing}, {"cnameindex", LrError::CustomerNameIndexMissing},
                    {"ccodeindex", LrError::CustomerCodeIndexMissing}, {"ctelindex", LrError::CustomerTelIndexMissing},  {"cmailindex", LrError::CustomerMailIndexMissing}};
    for (const auto& index : kIndexes) {
        OpenOrThrow(wid, index.name, false, index.code);
        CloseCustomerDBFile(wid, index.name);
    }
    // DBID 3 means c1, c2 and c3 are visited; with 0 no customer was ever numbered and the loop
    // does not run.
    for (uint32_t m = 1; m <= newest; ++m) {
        GetCustomerDataSet(wid, m, false);
        // The data files are opened in GetCustomerDatabaseGroup(), so group must be that one for
        // them to be closed here. CloseAll is not limited to this workspace, so callers should
        // hold no objects of the group across this function.
        group.CloseAll();
    }
}

void CloseCustomerDBFile(uint32_t wid, const char* name) { GetCustomerDatabaseGroup().Close(Folder(wid).GetText(), name); }

void CloseCustomerDataFile(uint32_t wid, uint32_t m)
{
    HString name;
    MakeCustomerDataFileName(m, name);
    CloseCustomerDBFile(wid, name.GetText());
}

void ReleaseCustomerDataFile(uint32_t wid, uint32_t m)
{
    HString name;
    MakeCustomerDataFileName(m, name);
    GetCustomerDatabaseGroup().CloseIfRead(Folder(wid).GetText(), name.GetText());
}

// Leaves "customer" and the data files open; only the index files are closed.
void CloseCustomerIndexDatabase(uint32_t wid)
{
    for (const char* name : {"cindex", "cyomiindex", "cnameindex", "ccodeindex", "ctelindex", "cmailindex"})
        CloseCustomerDBFile(wid, name);
}

// Takes no workspace id because it closes the files of the whole group.
void CloseCustomerDatabase() { GetCustomerDatabaseGroup().CloseAll(); }

HCustomerFilesCommitTogether::HCustomerFilesCommitTogether(uint32_t wid)
    : m_scope(GetCustomerDatabaseGroup(), Folder(wid).GetText(), "customer")
{
    // Runs after m_scope is built, so that "customer" is opened inside the scope. If opening
    // throws, the finished m_scope member is still destroyed and the scope ends.
    OpenCustomerFile(wid, true);
}

bool CustomerFilesHaveRoomForARow(uint32_t wid)
{
    const int32_t room = GetCustomerDatabaseGroup().TogetherRoom();
    // A negative answer means no limit applies.
    if (room < 0)
        return true;
    // Starts from the three data files a row may need. With only "cindex" and "cyomiindex" open
    // for writing, four index files are added and seven places are needed, so a room of 6 refuses
    // the row. "customer" is left out because the scope has already opened it.
    int32_t needed = 3;
    for (const char* name : {"cindex", "cyomiindex", "cnameindex", "ccodeindex", "ctelindex", "cmailindex"})
        if (!GetCustomerDatabaseGroup().IsOpenForWriting(Folder(wid).GetText(), name))
            ++needed;
    return room >= needed;
}

void RemoveCustomerFolders(HObject* workspace)
{
    const HString folder = Folder(workspace->GetOID());
    HString dataDir(HLRInner::GetDataPath());
    dataDir += "/";
    dataDir += folder;
    HString fileDir;
    // No separator is put before "lr", so this relies on the user data directory ending in one,
    // whereas the data path above gets its "/" added.
    fileDir.Format("%slr/file/%s", GetUserDataDirectory().GetText(), folder.GetText());
    HLRInner& group = GetCustomerDatabaseGroup();
    group.AddRemoveDir(dataDir.GetText());
    group.AddRemoveDir(fileDir.GetText());
}
