/*
 * Names, opens and creates the database files of form application n, finds the objects inside
 * them, and maintains the history links from customers to form documents. A document is reached in
 * two steps: its entry in "findex" gives the data file number m, and the "Index" of that data file
 * gives the document for rid. Customer links lie in separate files, numbered like the customer
 * files they refer to. A missing "form" or "findex" throws, whereas OpenFormDataFile and
 * GetFormCustomerIndex can answer null, which callers must test. Functions that close a file end
 * the use of objects got from it.
 */
#include "forms/FormDatabase.h"

#include "addressbook/CustomerDatabase.h"
#include "addressbook/CustomerHistory.h"
#include "addressbook/CustomerHistoryQueries.h"
#include "forms/FormClasses.h"
#include "app/HLRInner.h"
#include "app/HLRSystem.h"
#include "app/LRDataAccess.h"
#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/HValue.h"
#include "forms/PropertyNames.h"
#include "objdb/HBTreeMap.h"
#include "objdb/HCollection.h"
#include "objdb/HDWordMap.h"
#include "objdb/HDatabase.h"
#include "objdb/HMap.h"
#include "objdb/HPersist.h"
#include "objdb/HTimeStampMap.h"
#include "system/HSystem.h"
#include "system/SystemAccess.h"
#include "system/SystemDirectories.h"

namespace {

constexpr int32_t kFormGroup = 1;
HString Folder(uint32_t n)
{
    HString folder;
    MakeFormDirName(n, folder);
    return folder;
}

int32_t Mode(bool write) { return HLRInner::ModeFor(write); }

// The root of one file of the application; null when it is missing or
// cannot be opened.
HObject* OpenRootOrNull(uint32_t n, const char* name, bool write)
{
    return GetFormDatabaseGroup().OpenRootOrNull(Folder(n).GetText(), name, write);
}

// The caller supplies the error code, so a missing "form" and a missing "findex" can be told apart
// although both pass through here.
HObject* OpenOrThrow(uint32_t n, const char* name, bool write, int code)
{
    HObject* root = OpenRootOrNull(n, name, write);
    if (root == nullptr)
        throw HLRException(code, __FILE__, __LINE__);
    return root;
}

HObject* ListOf(HObject* parent, const char* name) { return GetChildObject(parent, name, kInterfaceCollection, "List"); }

HObject* MemberOrThrow(HObject* list, uint32_t id, int code)
{
    HCollection* members = ToCollection(list);
    // Id 0, a parent that is no collection and an unknown id all end in the caller's error code.
    HObject* member = members != nullptr && id != 0 ? members->GetObjectByOID(id) : nullptr;
    if (member == nullptr)
        throw HLRException(code, __FILE__, __LINE__);
    return member;
}

// The exceptions thrown here carry just a code and a source position, so the name of the failing
// file is recorded on the system object before the throw.
void RecordErrorDetail(const char* name) { GetSystem().SetLastDatabaseName(name); }

// Serves both as the callback of AllocateNumberedFile and as a direct call from
// CreateFormDataFile. It throws on failure, so CreateFormDataFile does not go on to raise its file
// counter.
void MakeFormDataFile(uint32_t n, uint32_t m)
{
    HString name;
    MakeFormDataFileName(n, m, name);
    if (!GetFormDatabaseGroup().CreateDatabase(Folder(n).GetText(), name.GetText(), false)) {
        RecordErrorDetail(name.GetText());
        throw HServerException(ServerError::DatabaseCreateFailed, __FILE__, __LINE__);
    }
}

// The date of a date value; an unset date for any other value.
HDate DateOf(const HValue& value)
{
    // A value of another type is not an error here; the caller finds out through IsValid on the
    // result.
    return value.GetType() == HValue::kDate || value.GetType() == HValue::kDateTime ? value.GetDate().date : HDate();
}

// The time of a time value (00:00 when empty); false for a bad one.
bool TimeOf(const HValue& value, HTime& out)
{
    // An empty time is good and means midnight, so a document may have a date without a time. A
    // value that is neither empty nor a time is refused.
    if (value.IsEmpty()) {
        out = HTime(0, 0, 0, 0);
        return true;
    }
    if (value.GetType() != HValue::kTime)
        return false;
    out = value.GetTime();
    return out.IsValid();
}

int32_t StampOf(const HDate& date, const HTime& time)
{
    HTimeStamp stamp;
    // Set refuses a date and time that a stamp cannot hold, which is reported as a bad date. The
    // result is in seconds, so two stamps can be compared as plain numbers.
    if (!stamp.Set(date.year, date.month, date.day, time.hour, time.minute, time.second))
        throw HServerException(RequestError::BadDate, __FILE__, __LINE__);
    return stamp.GetSeconds();
}

}  // namespace

// One group holds the databases of all form applications. CloseAll on it therefore closes the
// files of other forms as well as those of n.
HLRInner& GetFormDatabaseGroup() { return GetLRSystem().GetDatabaseGroup(kFormGroup); }

// ---- names ----------------------------------------------------------------------------

void MakeFormDirName(uint32_t n, HString& out) { out.Format("%s%d", "form", static_cast<int32_t>(n)); }

void MakeFormDataFileName(uint32_t n, uint32_t m, HString& out)
{
    // Application 12 and data file 3 give "f12-3".
    out.Format("%s%d%s%d", "f", static_cast<int32_t>(n), "-", static_cast<int32_t>(m));
}

void MakeFormCustomerFileName(uint32_t n, uint32_t m, HString& out)
{
    // Application 12 and customer file 3 give "f12c3"; the letter keeps it apart from data file
    // "f12-3" in the same folder.
    out.Format("%s%d%s%d", "f", static_cast<int32_t>(n), "c", static_cast<int32_t>(m));
}

void MakeFormFileFolder(uint32_t n, uint32_t m, HString& out)
{
    HString name;
    MakeFormDataFileName(n, m, name);
    // The result is relative, such as "form12/f12-3"; EnsureFormFileFolder is the one that yields
    // a path usable on disk.
    out.Format("%s/%s", Folder(n).GetText(), name.GetText());
}

void EnsureFormFileFolder(uint32_t n, uint32_t m, HString& path)
{
    HString name;
    MakeFormDataFileName(n, m, name);
    GetFormDatabaseGroup().GetFileDir(Folder(n).GetText(), name.GetText(), path);
    // The folder is made on first use, and one that already exists is left alone.
    if (!IsDirectory(path.GetText()) && !CreateDirectories(path.GetText(), true))
        throw HLRException(LrError::FolderNotCreated, __FILE__, __LINE__);
}

// ---- the application's files ------------------------------------------------------------

HObject* OpenFormFile(uint32_t n, bool write) { return OpenOrThrow(n, "form", write, LrError::FormFileMissing); }
HObject* GetFormItems(uint32_t n, bool write) { return ListOf(OpenFormFile(n, write), "Items"); }
HObject* GetFormItem(uint32_t n, uint32_t id, bool write) { return MemberOrThrow(GetFormItems(n, write), id, LrError::FormItemNotFound); }
HObject* GetFormQueries(uint32_t n, bool write) { return ListOf(OpenFormFile(n, write), "Queries"); }
HObject* GetFormQuery(uint32_t n, uint32_t id, bool write)
{
    return MemberOrThrow(GetFormQueries(n, write), id, LrError::FormQueryNotFound);
}
HObject* GetFormReportQueries(uint32_t n, bool write)
{
    // Report queries hang below the "Total" definition and are a different list from the form's
    // own "Queries".
    return ListOf(GetFormDefinition(n, "Total", write), "Queries");
}
HObject* GetFormReportQuery(uint32_t n, uint32_t id, bool write)
{
    return MemberOrThrow(GetFormReportQueries(n, write), id, LrError::FormReportQueryNotFound);
}
HObject* GetFormNotify(uint32_t n, bool write) { return GetFormDefinition(n, "Notify", write); }

HObject* GetFormDefinition(uint32_t n, const char* name, bool write)
{
    return GetChildObject(OpenFormFile(n, write), name, kInterfaceTarget, "Object");
}

int32_t GetFormDateTimeType(uint32_t n)
{
    // Reads the child directly, so a form without a "DateTime" definition simply answers type 0.
    HObject* definition = OpenFormFile(n, false)->GetObject("DateTime");
    return definition != nullptr ? definition->GetProperty(FormProp::Type).GetInt() : 0;
}

HObject* OpenFormIndexFile(uint32_t n, bool write) { return OpenOrThrow(n, "findex", write, LrError::FormIndexMissing); }

HObject* GetFormDocuments(uint32_t n, bool write)
{
    return GetChildObject(OpenFormIndexFile(n, write), "Documents", kInterfaceMap, "FormTimeStampMap");
}

HObject* GetFormCodeIndex(uint32_t n, bool write)
{
    return GetRelationObject(OpenFormIndexFile(n, write), "CodeIndex", 4, "CodeIndex", "DWordRelation");
}

HObject* GetFormIndexEntry(uint32_t n, uint32_t rid, bool write)
{
    if (rid == 0)
        return nullptr;
    // The rid is the object id of the entry within "findex", so the entry is fetched directly and
    // no map is searched.
    return GetFormDatabaseGroup().GetObject(Folder(n).GetText(), "findex", rid, Mode(write));
}

HObject* OpenFormDataFile(uint32_t n, uint32_t m, bool write)
{
    // File numbers start at 1, so 0 means no file. A missing file also gives null, and the caller
    // decides whether that is an error.
    if (m == 0)
        return nullptr;
    HString name;
    MakeFormDataFileName(n, m, name);
    return OpenRootOrNull(n, name.GetText(), write);
}

HObject* GetFormDataDocuments(uint32_t n, uint32_t m, bool write)
{
    HObject* root = OpenFormDataFile(n, m, write);
    // Unlike OpenFormDataFile this throws on a missing file, so a caller that wants to pass over
    // gaps has to test the file first.
    if (root == nullptr)
        throw HLRException(LrError::FormDataMissing, __FILE__, __LINE__);
    return GetChildObject(root, "Documents", kInterfaceMap, "FormTimeStampMap");
}

HObject* GetFormDataIndex(uint32_t n, uint32_t m, bool write)
{
    HObject* root = OpenFormDataFile(n, m, write);
    // The null of a missing file is handed on; FindFormDocument and PeekFormDocument turn it into
    // "no document".
    return root == nullptr ? nullptr : GetRelationObject(root, "Index", 4, "Index", "DWordRelation");
}

HObject* GetFormCustomerIndex(uint32_t n, uint32_t m, bool create, bool write)
{
    if (m == 0)
        return nullptr;
    HString name;
    MakeFormCustomerFileName(n, m, name);
    HObject* root = OpenRootOrNull(n, name.GetText(), write);
    if (root == nullptr) {
        // create has an effect only together with write, so a read never makes a file.
        if (!create || !write)
            return nullptr;
        if (!GetFormDatabaseGroup().CreateMissingDatabase(Folder(n).GetText(), name.GetText())) {
            RecordErrorDetail(name.GetText());
            throw HServerException(ServerError::DatabaseCreateFailed, __FILE__, __LINE__);
        }
        // The creation reports only success or failure, so the root has to be fetched by a second
        // open.
        root = OpenRootOrNull(n, name.GetText(), write);
        if (root == nullptr)
            throw HLRException(LrError::FormCustomerLinksMissing, __FILE__, __LINE__);
    }
    if (write)
        return GetChildObject(root, "Index", kInterfaceMap, "DWordMap");
    // A read takes "Index" as it finds it. The result may be null, which GetFormCustomerHolder
    // answers with no holder.
    return root->GetObject("Index");
}

// ---- the application and the user's objects ------------------------------------------------

HObject* FindFormApplication(uint32_t n)
{
    HObject* application = n != 0 ? GetSystemObject(n) : nullptr;
    if (application == nullptr)
        return nullptr;
    // Ids come from requests: only an entry of its workspace's "Forms" is a
    // form application (not a mail application, a user, ...).
    HObject* workspace = GetWorkSpace(application->GetProperty(FormProp::WID).GetDWord());
    // The "Forms" list serves as proof of membership only; the object returned is the one found by
    // id above.
    HCollection* forms = ToCollection(workspace != nullptr ? workspace->GetObject("Forms") : nullptr);
    return forms != nullptr && forms->GetObjectByOID(n) != nullptr ? application : nullptr;
}

HObject* GetFormApplication(uint32_t n)
{
    HObject* application = FindFormApplication(n);
    if (application == nullptr)
        throw HLRException(LrError::FormAppNotFound, __FILE__, __LINE__);
    return application;
}

uint32_t GetFormWorkSpaceId(uint32_t n) { return GetFormApplication(n)->GetProperty(FormProp::WID).GetDWord(); }

HObject* FindVisibleFormApplication(uint32_t n)
{
    // Looks in the workspace object that the system currently shows, not in the one named by the
    // application's "WID". A form of another workspace gives null here although
    // FindFormApplication finds it.
    HObject* view = GetSystem().GetObject("WorkSpace");
    HCollection* forms = ToCollection(view != nullptr ? view->GetObject("Forms") : nullptr);
    return forms != nullptr && n != 0 ? forms->GetObjectByOID(n) : nullptr;
}

HObject* GetPersonalForm(uint32_t n)
{
    // The user's own data for a form lies under the personal root by the same name as the form's
    // folder, such as "form12". Drafts, information, search list and search histories all hang
    // below this object.
    return GetChildObject(GetPersonalRoot(), Folder(n).GetText(), kInterfaceTarget, "Object");
}
HObject* GetFormDrafts(uint32_t n) { return ListOf(GetPersonalForm(n), "Drafts"); }
HObject* GetPersonalFormInformation(uint32_t n)
{
    return GetChildObject(GetPersonalForm(n), "Information", kInterfaceTarget, "Object");
}
HObject* GetFormSearchList(uint32_t n) { return ListOf(GetPersonalForm(n), "SearchList"); }
HObject* GetFormSearchHistories(uint32_t n) { return ListOf(GetPersonalForm(n), "SearchHistories"); }

HObject* FindFormDraft(uint32_t n, uint32_t id)
{
    HCollection* drafts = ToCollection(GetFormDrafts(n));
    return drafts != nullptr && id != 0 ? drafts->GetObjectByOID(id) : nullptr;
}

HObject* GetFormDraft(uint32_t n, uint32_t id)
{
    // FindFormDraft is the choice where a missing draft is acceptable; this one turns it into
    // DraftNotFound.
    HObject* draft = FindFormDraft(n, id);
    if (draft == nullptr)
        throw HLRException(LrError::DraftNotFound, __FILE__, __LINE__);
    return draft;
}

// ---- documents -------------------------------------------------------------------------------

HObject* FindFormDocument(uint32_t n, uint32_t rid, uint32_t m, bool write)
{
    // With m 0 the data file number comes from the index entry. That entry is opened read-only
    // even when write is set, because just its "DBID" is read. A caller that knows m spares this
    // extra step.
    if (m == 0) {
        HObject* entry = GetFormIndexEntry(n, rid, false);
        if (entry == nullptr)
            return nullptr;
        m = entry->GetProperty(FormProp::DBID).GetDWord();
    }
    // An entry without a data file leaves m at 0, which gives a null index and so no document.
    HMap* index = ToMap(GetFormDataIndex(n, m, write));
    return index != nullptr && rid != 0 ? index->Find(HValue::FromID(rid)) : nullptr;
}

HObject* GetFormDocument(uint32_t n, uint32_t rid, uint32_t m, bool write)
{
    HObject* document = FindFormDocument(n, rid, m, write);
    if (document == nullptr)
        throw HLRException(LrError::FormDocumentNotFound, __FILE__, __LINE__);
    return document;
}

// The order of m and rid is the reverse of FindFormDocument's, and as both are uint32_t the
// compiler does not notice a swap. Here m must be known: 0 gives null and is not looked up in
// "findex".
HObject* PeekFormDocument(uint32_t n, uint32_t m, uint32_t rid, bool write)
{
    auto* index = dynamic_cast<HBTreeMap<HDWordItem>*>(GetFormDataIndex(n, m, write));
    if (index == nullptr || rid == 0)
        return nullptr;
    index->SetCanDeactivate(1);
    HBTreeMap<HDWordItem>::Node* node = nullptr;
    HDWordItem* item = index->FindFirst(HValue::FromID(rid), node);
    // Goes through the map's item rather than Find, and the item loads the document from the
    // index's own database.
    return item != nullptr ? item->GetObject(index->GetDatabase()) : nullptr;
}

// ---- storage ---------------------------------------------------------------------------------

uint32_t AllocateFormDataFile(uint32_t n)
{
    // The index file is opened for writing because the numbering of the data files is kept on its
    // root. The setting "forms.per-file" can replace the built-in number of documents per file.
    return AllocateNumberedFile(OpenFormIndexFile(n, true), NumberedFileLimit("forms.per-file", kFormDocumentsPerDataFile),
                                MakeFormDataFile, n);
}

uint32_t CreateFormDataFile(uint32_t n)
{
    HObject* root = OpenFormIndexFile(n, true);
    const uint32_t m = root->GetProperty(FormProp::DBID).GetDWord() + 1;
    // The file is made before the counter is raised. With "DBID" 3 it makes file 4 and then stores
    // 4; if the creation throws, "DBID" stays 3 and no walk meets a number without a file.
    MakeFormDataFile(n, m);
    root->SetPropertyInt(FormProp::DBID, static_cast<int32_t>(m));
    // "Count" is dropped along with the change of number, so the old value is not carried over to
    // the new file.
    root->RemoveProperty(FormProp::Count);
    return m;
}

int32_t NextFormCode(uint32_t n)
{
    HObject* root = OpenFormIndexFile(n, true);
    // "Code" holds the last number given out: 41 is raised to 42, stored, and 42 is returned.
    // Storing it here is what keeps the next call from returning the same number.
    const int32_t code = root->GetProperty(FormProp::Code).GetInt() + 1;
    root->SetPropertyInt(FormProp::Code, code);
    return code;
}

// ---- closing ---------------------------------------------------------------------------------

void CloseFormDatabase() { GetFormDatabaseGroup().CloseAll(); }
void CloseFormIndexDatabase(uint32_t n) { GetFormDatabaseGroup().Close(Folder(n).GetText(), "findex"); }

// Closes one data file and leaves the rest of the group open, so objects from other files stay
// usable.
void CloseFormDataFile(uint32_t n, uint32_t m)
{
    HString name;
    MakeFormDataFileName(n, m, name);
    GetFormDatabaseGroup().Close(Folder(n).GetText(), name.GetText());
}

void CloseFormCustomerFile(uint32_t n, uint32_t m)
{
    HString name;
    MakeFormCustomerFileName(n, m, name);
    GetFormDatabaseGroup().Close(Folder(n).GetText(), name.GetText());
}

// The start date is required and the end date optional. The result is the stamp of the start; the
// end is checked but not returned. Without an end date, "EndTime" is not looked at.
int32_t ParseDocumentTime(HObject* record)
{
    const HDate start = DateOf(record->GetProperty(FormProp::SetDate));
    if (!start.IsValid())
        throw HServerException(RequestError::BadDate, __FILE__, __LINE__);
    HTime startTime;
    if (!TimeOf(record->GetProperty(FormProp::SetTime), startTime))
        throw HServerException(RequestError::BadTime, __FILE__, __LINE__);
    const int32_t stamp = StampOf(start, startTime);
    const HValue& endDate = record->GetProperty(FormProp::EndDate);
    if (!endDate.IsEmpty()) {
        const HDate end = DateOf(endDate);
        if (!end.IsValid())
            throw HServerException(RequestError::BadDate, __FILE__, __LINE__);
        HTime endTime;
        if (!TimeOf(record->GetProperty(FormProp::EndTime), endTime))
            throw HServerException(RequestError::BadTime, __FILE__, __LINE__);
        // An end equal to the start passes. An empty end time counts as 00:00, so a start at 09:00
        // with an end on the same day and no end time throws EndBeforeStart.
        if (StampOf(end, endTime) < stamp)
            throw HLRException(LrError::EndBeforeStart, __FILE__, __LINE__);
    }
    return stamp;
}

// ---- customer histories of form documents ----------------------------------------------------

namespace {

// Calls visit(cid, dbid) for every linked company and person with a DBID.
template <class Visit>
void WalkFormCustomers(HObject* document, Visit visit)
{
    HCollection* customers = ToCollection(GetChildObject(document, "Customers", kInterfaceCollection, "List"));
    HIterator* it = customers->GetIterator();
    while (it != nullptr && it->HasNext()) {
        HObject* customer = it->GetNext();
        // A company without a "DBID" has no customer file to link into. Skipping it skips its
        // persons too, even those that have a "DBID" of their own.
        if (customer == nullptr || customer->GetProperty(FormProp::DBID).GetDWord() == 0)
            continue;
        visit(customer->GetProperty(FormProp::CID).GetDWord(), customer->GetProperty(FormProp::DBID).GetDWord());
        HCollection* persons = ToCollection(customer->GetObject("Persons"));
        if (persons == nullptr)
            continue;
        // The persons are gathered first, so visit runs after the inner iterator is finished. The
        // company itself has been visited before them.
        std::vector<std::pair<uint32_t, uint32_t>> found;
        HIterator* inner = persons->GetIterator();
        while (inner != nullptr && inner->HasNext()) {
            HObject* person = inner->GetNext();
            if (person != nullptr && person->GetProperty(FormProp::DBID).GetDWord() != 0)
                found.emplace_back(person->GetProperty(FormProp::CID).GetDWord(), person->GetProperty(FormProp::DBID).GetDWord());
        }
        for (const auto& one : found)
            visit(one.first, one.second);
    }
}

// The same key is used when a history is added and when it is removed, so both must take it from
// the document's "TimeStamp".
int32_t StampOfDocument(HObject* document) { return TimeStampKeyOf(document->GetProperty(FormProp::TimeStamp)); }

}  // namespace

void CollectFormCustomers(HObject* document, HLRSortDBNodes& nodes)
{
    // Groups the links by customer file and then by customer, so that a caller can finish one link
    // file before it turns to the next.
    WalkFormCustomers(document, [&](uint32_t cid, uint32_t dbid) { AddSortDBEntry(nodes, dbid, cid, nullptr); });
}

void CollectFormCustomerItems(HObject* document, HLRMailCustomerItems& items)
{
    // Gives the same links as a flat list of pairs, the form in which UpdateFormHistories compares
    // old and new.
    WalkFormCustomers(document, [&](uint32_t cid, uint32_t dbid) {
        HLRMailCustomerItem* item = items.AddNew();
        item->cid = cid;
        item->cdbid = dbid;
    });
}

HObject* GetFormCustomerHolder(uint32_t n, uint32_t cid, uint32_t m, bool createFile, bool write)
{
    // createFile decides about the file and write about the holder: with write, a missing holder
    // is made in an existing file even when createFile is false.
    HObject* index = GetFormCustomerIndex(n, m, createFile, write);
    HMap* map = ToMap(index);
    if (map == nullptr)
        return nullptr;
    HObject* holder = map->Find(HValue::FromID(cid));
    // A read stops here, with null when the customer has no holder.
    if (holder != nullptr || !write)
        return holder;
    holder = CreateStoredObject("Object", index);
    if (map->Insert(HValue::FromID(cid), holder) == 0)
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
    // The holder keeps its own customer id and customer file number, so it can be identified
    // without the map key that led to it.
    holder->SetPropertyInt(FormProp::CID, static_cast<int32_t>(cid));
    holder->SetPropertyInt(FormProp::DBID, static_cast<int32_t>(m));
    return holder;
}

HObject* GetOrCreateFormCustomerHolder(uint32_t n, uint32_t cid, uint32_t m)
{
    return GetFormCustomerHolder(n, cid, m, true, true);
}

int32_t GetFormHistoryCount(uint32_t n, uint32_t cid, uint32_t m)
{
    int32_t count = 0;
    if (HObject* holder = GetFormCustomerHolder(n, cid, m, false, false)) {
        HObject* histories = holder->GetObject("Histories");
        // A missing file, holder or list counts as 0. The number is taken before the close below,
        // after which the holder must not be used.
        count = histories != nullptr ? histories->GetProperty(FormProp::Count).GetInt() : 0;
    }
    CloseFormCustomerFile(n, m);
    return count;
}

int32_t CollectFormHistory(uint32_t n, uint32_t cid, uint32_t m, HLRHistoryList& page)
{
    // The page is filled while the link file is open, because the holder is not usable after the
    // close that follows.
    const int32_t count = ListOwnerHistory(n, GetFormCustomerHolder(n, cid, m, false, false), page);
    CloseFormCustomerFile(n, m);
    return count;
}

// Two kinds of file number meet here: dbid is the data file of the document, node.first the
// customer file. For a document in data file 2 linked to customer 7 of customer file 3,
// application 12 gets an entry below holder 7 in "f12c3", and that entry carries the rid and 2.
void AddFormHistories(uint32_t n, uint32_t dbid, HObject* document)
{
    const uint32_t rid = document->GetProperty(FormProp::RID).GetDWord();
    const int32_t stamp = StampOfDocument(document);
    HLRSortDBNodes nodes;
    CollectFormCustomers(document, nodes);
    for (const auto& node : nodes) {
        for (const auto& item : node.second)
            AddCustomerHistory(GetOrCreateFormCustomerHolder(n, item.first, node.first), rid, dbid, "form", stamp,
                               nullptr);
    }
}

// Call this while the document still has the customers and the time stamp its links were made
// with, since both are read from it to find the entries.
void RemoveFormHistories(uint32_t n, HObject* document)
{
    const uint32_t rid = document->GetProperty(FormProp::RID).GetDWord();
    const int32_t stamp = StampOfDocument(document);
    HLRSortDBNodes nodes;
    CollectFormCustomers(document, nodes);
    for (const auto& node : nodes) {
        for (const auto& item : node.second) {
            // createFile is false because a link file that does not exist has nothing to remove.
            if (HObject* holder = GetFormCustomerHolder(n, item.first, node.first, false, true))
                RemoveCustomerHistory(holder, rid, stamp);
        }
    }
}

void UpdateFormHistories(uint32_t n, uint32_t rid, uint32_t dbid, HObject* oldDocument, HObject* newDocument,
                         int32_t oldTimeStamp, int32_t newTimeStamp)
{
    HLRMailCustomerItems before;
    HLRMailCustomerItems after;
    CollectFormCustomerItems(oldDocument, before);
    CollectFormCustomerItems(newDocument, after);
    // Links common to both versions can stay only if the stamp is unchanged, as entries are
    // removed by rid and stamp. From customers A, B to B, C with the same stamp, C is added and A
    // removed. With a new stamp nothing is cancelled: B and C are added under the new stamp, A and
    // B removed under the old.
    if (oldTimeStamp == newTimeStamp)
        CancelCommonMailCustomerItems(before, after);
    // Within one customer file the additions run before the removals.
    HLRSortDBNodes added;
    HLRSortDBNodes removed;
    for (HPosition pos = after.GetHeadPosition(); pos != nullptr;) {
        const HLRMailCustomerItem* item = after.GetNext(pos);
        AddSortDBEntry(added, item->cdbid, item->cid, nullptr);
    }
    for (HPosition pos = before.GetHeadPosition(); pos != nullptr;) {
        const HLRMailCustomerItem* item = before.GetNext(pos);
        AddSortDBEntry(removed, item->cdbid, item->cid, nullptr);
    }
    // Builds the union of the customer files on both sides; indexing with a number that is not
    // there yet adds it with no customers. The copy matters, because added[m] and removed[m] below
    // may insert empty entries while files is being walked.
    HLRSortDBNodes files = added;
    for (const auto& node : removed)
        files[node.first];
    for (const auto& file : files) {
        const uint32_t m = file.first;
        // A file that occurs only among the removals yields an empty group here, so its link file
        // is not created.
        for (const auto& item : added[m])
            AddCustomerHistory(GetOrCreateFormCustomerHolder(n, item.first, m), rid, dbid, "form", newTimeStamp,
                               nullptr);
        // The removal has to name the old stamp, under which the entry was written.
        for (const auto& item : removed[m]) {
            if (HObject* holder = GetFormCustomerHolder(n, item.first, m, false, true))
                RemoveCustomerHistory(holder, rid, oldTimeStamp);
        }
    }
}
