/*
 * Holds the working copy of a form document while it is being edited. NewFormDraft starts one,
 * either with the defaults of the item definitions or with the content of an existing document,
 * and SetFormDraft overwrites it with what the page sent. The customer functions edit its
 * two-level list of companies and persons, and SaveDraftToDocument writes the result into a
 * document. Attached files wait in the "personal" folder under the login user's id, named by the
 * OIDs of their draft entries, until saving moves them. DeleteFormDraft then removes the draft
 * together with the files it still lists.
 */
#include "forms/FormDraft.h"

#include "addressbook/CustomerDatabase.h"
#include "forms/FormDatabase.h"
#include "forms/FormSupport.h"
#include "app/LRDataAccess.h"
#include "app/LRTextUtil.h"
#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/HString.h"
#include "core/TextUtils.h"
#include "forms/PropertyNames.h"
#include "objdb/HCollection.h"
#include "objdb/HMap.h"
#include "objdb/HNamedItems.h"
#include "objdb/HObject.h"
#include "objdb/HPersist.h"
#include "objdb/HProperty.h"
#include "objdb/HTimeStampMap.h"
#include "objdb/HVector.h"
#include "system/HGeneralSystem.h"
#include "system/HServerFileAction.h"
#include "system/HSystem.h"
#include "system/SystemAccess.h"

namespace {

// Callers use the result of this and of ItemsOf without a null check. Where a missing list has a
// meaning of its own, the code asks GetObject instead.
HObject* ListOf(HObject* parent, const char* name) { return GetChildObject(parent, name, kInterfaceCollection, "List"); }
HObject* ItemsOf(HObject* record) { return GetChildObject(record, "Items", kInterfaceMap, "DWordMap"); }

uint32_t LoginId() { return GetGeneralSystem().GetCurrentUID(); }

bool IsType(HObject* item, const char* type)
{
    return StrCompareNoCase(item->GetProperty(FormProp::Type).GetText().GetText(), type) == 0;
}

// A new value list under the item id.
HVector* NewValues(HObject* items, uint32_t id)
{
    // An Insert that answers 0 is an error here, so each caller clears the item map first and then
    // adds one list per item definition.
    HObject* values = CreateStoredObject("Items", items);
    if (ToMap(items)->Insert(FormIntKey(id), values) == 0)
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
    return ToVector(values);
}

HVector* FindValues(HObject* items, uint32_t id)
{
    HMap* map = ToMap(items);
    // Null means that the item has no list, which CopyItems treats differently from a list without
    // values when the item is optional.
    return map != nullptr ? ToVector(map->Find(FormIntKey(id))) : nullptr;
}

void CopyValues(HVector* from, HVector* to)
{
    for (int i = 0; i < from->GetCount(); ++i)
        to->Add(from->GetAt(i));
}

// The item values of every defined item that the source holds, in the
// order of the definitions; with necessary, a necessary item without values
// is refused.
void CopyItems(uint32_t n, HObject* from, HObject* to, bool necessary)
{
    HObject* target = ItemsOf(to);
    // The target is rebuilt from the current definitions, so values of an item that is no longer
    // defined are not carried over.
    ToMap(target)->Clear();
    HObject* source = from->GetObject("Items");
    for (HObject* item : GetCollectionMembers(GetFormItems(n, false))) {
        HVector* values = source != nullptr ? FindValues(source, item->GetOID()) : nullptr;
        // With necessary set, a missing list and an empty one are refused alike for a necessary
        // item. For an optional item a missing list is skipped, while an empty one is copied as an
        // empty list.
        if (values == nullptr || (necessary && values->GetCount() == 0)) {
            if (necessary && item->GetProperty(FormProp::Necessary).GetInt() != 0)
                throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
            if (values == nullptr)
                continue;
        }
        CopyValues(values, NewValues(target, item->GetOID()));
    }
}

void CopyProperties(HObject* from, HObject* to, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        to->SetProperty(name, from->GetProperty(name));
}

// Replaces the customer entries of to by copies of those of from.
void CopyCustomers(HObject* from, HObject* to)
{
    // The target is emptied before the source is read, so from and to must be different objects.
    // The copies get OIDs of their own: an entry id taken from a document does not fit its draft,
    // only the CID does.
    EmptyFormList(to, "Customers");
    HObject* list = ListOf(to, "Customers");
    for (HObject* customer : GetCollectionMembers(from->GetObject("Customers"))) {
        HObject* copy = AddFormListMember(list, false);
        CopyProperties(customer, copy, {"CID", "DBID", "Name", "Company"});
        HObject* persons = customer->GetObject("Persons");
        // An entry without a "Persons" list is copied without one; no empty list is added.
        if (persons == nullptr)
            continue;
        HObject* copies = ListOf(copy, "Persons");
        for (HObject* person : GetCollectionMembers(persons))
            CopyProperties(person, AddFormListMember(copies, false), {"CID", "DBID", "Name"});
    }
}

// Searches by the id of the customer card, not by the OID of the list entry, and answers null if
// the card is not in the list.
HObject* FindByCid(HObject* list, uint32_t cid)
{
    for (HObject* member : GetCollectionMembers(list)) {
        if (member->GetProperty(FormProp::CID).GetDWord() == cid)
            return member;
    }
    return nullptr;
}

HObject* CardOrThrow(uint32_t wid, uint32_t cid)
{
    HObject* card = FindCustomerCard(wid, false, cid);
    if (card == nullptr)
        throw HLRException(LrError::CustomerNotFound, __FILE__, __LINE__);
    return card;
}

HObject* AddCardEntry(HObject* list, uint32_t cid, HObject* card)
{
    HObject* entry = AddFormListMember(list, false);
    entry->SetPropertyInt(FormProp::CID, static_cast<int32_t>(cid));
    // Number and name are taken from the card at this moment and stored in the entry, so the lists
    // can be shown without opening the cards.
    entry->SetProperty(FormProp::DBID, card->GetProperty(FormProp::DBID));
    entry->SetProperty(FormProp::Name, card->GetProperty(FormProp::Name));
    return entry;
}

HString Named(const char* prefix, uint32_t id)
{
    HString name;
    // Builds the field names the page must use, for example "Item12" for item 12. The id is
    // printed as a signed number, so one above 2147483647 appears with a minus sign.
    name.Format("%s%d", prefix, static_cast<int32_t>(id));
    return name;
}

int32_t TodayMidnight()
{
    HDateTime now;
    now.SetTimeStamp(GetCurrentTimeStamp());
    HTimeStamp midnight;
    midnight.Set(now.date.year, now.date.month, now.date.day, 0, 0, 0);
    return midnight.GetSeconds();
}

HDateTime Now()
{
    HDateTime now;
    now.SetTimeStamp(GetCurrentTimeStamp());
    // Hundredths are dropped so that the default times hold whole seconds.
    now.time.hundredths = 0;
    return now;
}

}  // namespace

uint32_t NewFormDraft(uint32_t n, uint32_t rid, uint32_t m)
{
    HObject* drafts = GetFormDrafts(n);
    const int32_t today = TodayMidnight();
    for (HObject* draft : GetCollectionMembers(drafts)) {
        // Drafts of earlier days are thrown away with their files whenever a new one is begun: one
        // started yesterday at 23:50 goes when another is opened today at 00:10. The loop stops at
        // the first draft from today, so it counts on older drafts standing in front.
        if (TimeStampKeyOf(draft->GetProperty(FormProp::TimeStamp)) >= today)
            break;
        DeleteFormDraft(n, draft);
    }
    HObject* draft = AddFormListMember(drafts, false);
    draft->SetPropertyTimeStamp(FormProp::TimeStamp, GetCurrentTimeStamp());
    if (rid != 0) {
        // With no data file number given, the index entry tells which file holds the document.
        if (m == 0) {
            HObject* entry = GetFormIndexEntry(n, rid, false);
            m = entry != nullptr ? entry->GetProperty(FormProp::DBID).GetDWord() : 0;
        }
        CopyDocumentToDraft(n, rid, m, GetFormDocument(n, rid, m, true), draft);
    } else {
        InitDraftDefaults(n, draft);
    }
    return draft->GetOID();
}

void InitDraftDefaults(uint32_t n, HObject* draft)
{
    const HDateTime now = Now();
    // All four date and time fields are filled whatever the form's date type is. SetFormDraft
    // later blanks those the type does not use.
    draft->SetPropertyDate(FormProp::SetDate, now.date);
    draft->SetPropertyDate(FormProp::EndDate, now.date);
    draft->SetPropertyTime(FormProp::SetTime, now.time);
    draft->SetPropertyTime(FormProp::EndTime, now.time);
    HObject* items = ItemsOf(draft);
    ToMap(items)->Clear();
    const uint32_t login = LoginId();
    for (HObject* item : GetCollectionMembers(GetFormItems(n, false))) {
        // Each item gets a list here, even when it stays empty because there is no default.
        HVector* values = NewValues(items, item->GetOID());
        HValue value;
        if (IsType(item, "Date")) {
            // A necessary date starts with today even if its default flag is off, so it is never
            // blank at the start.
            if (item->GetProperty(FormProp::Necessary).GetInt() != 0 || item->GetProperty(FormProp::Default).GetInt() != 0)
                value.SetDate(now.date);
        } else if (IsType(item, "User")) {
            // The flag stands for the current user, not for a stored id; without a login the item
            // stays empty.
            if (item->GetProperty(FormProp::Default).GetInt() != 0 && login != 0)
                value.SetInt(static_cast<int32_t>(login));
        } else {
            value = item->GetProperty(FormProp::Default);
        }
        if (!value.IsEmpty())
            values->Add(value);
    }
}

void CopyDocumentToDraft(uint32_t n, uint32_t rid, uint32_t m, HObject* document, HObject* draft)
{
    CopyProperties(document, draft, {"SetDate", "EndDate", "SetTime", "EndTime", "SubjectInput", "SubjectSelect"});
    HObject* book = GetCustomerApplication(GetFormWorkSpaceId(n));
    // When the customer application is disabled, the draft gets no "Customers" object at all.
    // Saving recognises this and leaves the document's customers untouched, where an empty list
    // would erase them.
    if (book->GetProperty(FormProp::Disable).GetInt() == 0 && document->GetObject("Customers") != nullptr)
        CopyCustomers(document, draft);
    // Necessary items are not enforced here, so a document stored before an item became necessary
    // can still be opened and completed.
    CopyItems(n, document, draft, false);
    HObject* files = document->GetObject("Files");
    if (files == nullptr)
        return;
    HString dir;
    EnsureFormFileFolder(n, m, dir);
    HString folder;
    MakeFormFileFolder(n, m, folder);
    HObject* draftFiles = ListOf(draft, "Files");
    HServerFileActions& queue = GetSystem().GetFileActions();
    const int32_t uid = static_cast<int32_t>(LoginId());
    for (HObject* file : GetCollectionMembers(files)) {
        HObject* entry = AddFormListMember(draftFiles, false);
        entry->SetProperty(FormProp::FileName, file->GetProperty(FormProp::FileName));
        HFileEntryCopy copy;
        // The files are copied, not moved, because the draft may be abandoned and the document
        // must then keep its own. The copy is named by the new draft entry's OID under the user's
        // id, which is where SaveDraftToDocument fetches it.
        copy.name = folder.GetText();
        copy.id = static_cast<int32_t>(file->GetOID());
        copy.toName = "personal";
        copy.toId = uid;
        copy.toId2 = static_cast<int32_t>(entry->GetOID());
        CopyFileEntry(queue, copy);
    }
    (void)rid;
}

void SetFormDraft(uint32_t n, uint32_t draftId, const HDate& startDate, const HDate& endDate, const HTime& startTime,
                  const HTime& endTime, const char* subjectOption, const char* subjectText, HProperties& arguments,
                  const std::vector<HFormUpload>& uploads)
{
    const int32_t type = GetFormDateTimeType(n);
    HObject* draft = GetFormDraft(n, draftId);
    if (!startDate.IsValid())
        throw HServerException(RequestError::BadDate, __FILE__, __LINE__);
    draft->SetPropertyDate(FormProp::SetDate, startDate);
    // The type decides which fields count besides the start date, which is required for all: 1
    // adds the end date, 2 the start time, 3 the end date and both times. For type 2 an end date
    // sent by the page is ignored and stored as empty.
    const bool range = type == 1 || type == 3;
    if (range && endDate.IsSet()) {
        if (!endDate.IsValid())
            throw HServerException(RequestError::BadDate, __FILE__, __LINE__);
        draft->SetPropertyDate(FormProp::EndDate, endDate);
    } else {
        draft->SetProperty(FormProp::EndDate, HValue::GetEmptyValue());
    }
    const struct {
        const char* name;
        const HTime& time;
        bool used;
    } times[] = {{"SetTime", startTime, type == 2 || type == 3}, {"EndTime", endTime, type == 3}};
    for (const auto& one : times) {
        // A time counts as missing only if all three parts are -1. An hour of 9 with a minute of
        // -1 is taken as given and has to pass IsValid.
        const bool given = one.time.hour != -1 || one.time.minute != -1 || one.time.second != -1;
        if (one.used && given) {
            if (!one.time.IsValid())
                throw HServerException(RequestError::BadTime, __FILE__, __LINE__);
            draft->SetPropertyTime(one.name, one.time);
        } else {
            // Fields that are unused or left blank are overwritten with the empty value, so that
            // no default or earlier entry survives in the draft.
            draft->SetProperty(one.name, HValue::GetEmptyValue());
        }
    }
    draft->SetPropertyCString(FormProp::SubjectSelect, subjectOption != nullptr ? subjectOption : "");
    draft->SetPropertyCString(FormProp::SubjectInput, subjectText != nullptr ? subjectText : "");

    HObject* items = ItemsOf(draft);
    ToMap(items)->Clear();
    for (HObject* item : GetCollectionMembers(GetFormItems(n, false))) {
        const uint32_t id = item->GetOID();
        const HString name = Named("Item", id);
        HVector* values = nullptr;
        // The list is created with the first value, so an item left blank has none at all. That is
        // what makes CopyItems refuse a necessary item on saving.
        auto append = [&](const HValue& value) {
            if (values == nullptr)
                values = NewValues(items, id);
            values->Add(value);
        };
        if (item->GetProperty(FormProp::Multiple).GetInt() != 0) {
            // FormArgument yields one value per name, but a multiple item sends its name once per
            // choice, so the arguments are walked in full. "Item5" sent with "a" and again with
            // "b" gives the list a, b in that order.
            for (HPosition pos = arguments.GetHeadPosition(); pos != nullptr;) {
                HProperty* argument = arguments.GetNext(pos);
                if (StrCompareNoCase(argument->GetName().GetText(), name.GetText()) != 0)
                    continue;
                HValue value;
                // Options are stored as text, so a choice such as "10" does not turn into a
                // number; user ids keep the type they arrived with.
                if (IsType(item, "Select"))
                    value.SetString(argument->value.GetText());
                else
                    value = argument->value;
                append(value);
            }
            continue;
        }
        HValue value;
        if (IsType(item, "Date")) {
            const HDate date = FormDateArgument(name.GetText());
            // A date left blank is accepted and gives no value; only one that is filled in but
            // impossible is refused.
            if (date.IsSet()) {
                if (!date.IsValid())
                    throw HServerException(RequestError::BadDate, __FILE__, __LINE__);
                value.SetDate(date);
            }
        } else if (IsType(item, "Number")) {
            value = FormArgument(arguments, name.GetText());
            // A blank number passes, since whether an item may be blank is decided only on saving.
            if (!value.IsEmpty() && !IsNumberValue(value))
                throw HLRException(LrError::NotANumber, __FILE__, __LINE__);
        } else if (IsType(item, "Text") || IsType(item, "Select")) {
            const HValue& argument = FormArgument(arguments, name.GetText());
            // Stored as text even if the entry consists of digits, so it stays comparable with the
            // options and other texts.
            if (!argument.IsEmpty())
                value.SetString(argument.GetText());
        } else {
            value = FormArgument(arguments, name.GetText());
        }
        if (!value.IsEmpty())
            append(value);
    }
    for (HObject* customer : GetCollectionMembers(draft->GetObject("Customers"))) {
        // The section field is named after the customer's CID, not after the OID of the draft
        // entry.
        const HString name = Named("Section", customer->GetProperty(FormProp::CID).GetDWord());
        customer->SetProperty(FormProp::SectionID, FormArgument(arguments, name.GetText()));
    }
    // The files come last, so a date, time or number refused above leaves the attached files as
    // they were.
    SetDraftFiles(draft, arguments, uploads);
}

void SetDraftFiles(HObject* draft, HProperties& arguments, const std::vector<HFormUpload>& uploads)
{
    HObject* files = ListOf(draft, "Files");
    std::vector<uint32_t> dropped;
    for (HObject* file : GetCollectionMembers(files)) {
        const HString name = Named("Delete", file->GetOID());
        if (!FormArgument(arguments, name.GetText()).IsEmpty()) {
            // The file is deleted first, then its entry. The ids are gathered and removed after
            // the loop, so the list does not change while its members are being visited.
            DeleteDraftFile(file->GetOID());
            dropped.push_back(file->GetOID());
        }
    }
    for (uint32_t id : dropped)
        ToCollection(files)->RemoveOID(id);
    for (const HFormUpload& upload : uploads) {
        if (upload.field == nullptr || StrCompareNoCase(upload.field, "File") != 0)
            continue;
        // The entry must exist before the file is stored, because its OID is the file's name.
        // Uploads follow the removals, so a new entry cannot be hit by a "Delete" field of the
        // same request.
        HObject* entry = AddFormListMember(files, false);
        entry->SetPropertyCString(FormProp::FileName, upload.fileName != nullptr ? upload.fileName : "");
        AddDraftFile(upload.file, entry->GetOID());
    }
}

void AddDraftCustomer(uint32_t wid, uint32_t n, uint32_t draftId, uint32_t cid)
{
    if (cid == 0)
        return;
    HObject* draft = GetFormDraft(n, draftId);
    HObject* card = CardOrThrow(wid, cid);
    HObject* customers = ListOf(draft, "Customers");
    const HValue& company = card->GetProperty(FormProp::CompanyID);
    // A card without a company above it gets an entry of its own, once. It is flagged as a company
    // if its "CompanyID" is empty, and not flagged if the field holds a value below 1, such as 0.
    if (company.GetInt() < 1) {
        if (FindByCid(customers, cid) == nullptr)
            SetFormFlag(AddCardEntry(customers, cid, card), "Company", company.IsEmpty());
        return;
    }
    const uint32_t companyId = company.GetDWord();
    // A person is filed below the company. For card 40 with "CompanyID" 12, entry 12 is created if
    // needed and 40 goes into its "Persons"; adding card 41 of the same company then reuses entry
    // 12. If the company's card is missing, CardOrThrow fails before an entry is made.
    HObject* entry = FindByCid(customers, companyId);
    if (entry == nullptr) {
        entry = AddCardEntry(customers, companyId, CardOrThrow(wid, companyId));
        SetFormFlag(entry, "Company", true);
    }
    // The person may already stand in the top list, for example from a time when the card named no
    // company. That entry is removed so that the person is not listed twice.
    if (HObject* own = FindByCid(customers, cid))
        ToCollection(customers)->RemoveOID(own->GetOID());
    HObject* persons = ListOf(entry, "Persons");
    if (FindByCid(persons, cid) == nullptr)
        AddCardEntry(persons, cid, card);
}

void AddDraftPersons(uint32_t wid, uint32_t n, uint32_t draftId, uint32_t companyCid,
                     const std::vector<uint32_t>& personCids)
{
    HObject* draft = GetFormDraft(n, draftId);
    HObject* entry = FindByCid(draft->GetObject("Customers"), companyCid);
    // Persons can be added only below a company already in the draft; otherwise the call has no
    // effect.
    if (entry == nullptr)
        return;
    HObject* persons = ListOf(entry, "Persons");
    for (uint32_t cid : personCids) {
        // Persons already listed are skipped before their card is looked up. A new id without a
        // card ends the call with an exception.
        if (FindByCid(persons, cid) == nullptr)
            AddCardEntry(persons, cid, CardOrThrow(wid, cid));
    }
}

void RemoveDraftCustomer(uint32_t n, uint32_t draftId, uint32_t entryId)
{
    ToCollection(ListOf(GetFormDraft(n, draftId), "Customers"))->RemoveOID(entryId);
}

void RemoveDraftPersons(uint32_t n, uint32_t draftId, uint32_t entryId, const std::vector<uint32_t>& personEntryIds)
{
    HCollection* customers = ToCollection(ListOf(GetFormDraft(n, draftId), "Customers"));
    // Here the entry and the persons are named by their OIDs in the draft, whereas AddDraftPersons
    // takes the CIDs of the cards.
    HObject* entry = customers->GetObjectByOID(entryId);
    if (entry == nullptr)
        return;
    HCollection* persons = ToCollection(ListOf(entry, "Persons"));
    for (uint32_t id : personEntryIds)
        persons->RemoveOID(id);
}

void DeleteFormDraft(uint32_t n, HObject* draft)
{
    // The files go first, as their names are known only from the entries that disappear with the
    // draft.
    for (HObject* file : GetCollectionMembers(draft->GetObject("Files")))
        DeleteDraftFile(file->GetOID());
    ToCollection(GetFormDrafts(n))->RemoveOID(draft->GetOID());
}

void DeleteFormDraftById(uint32_t n, uint32_t id)
{
    // A draft that is already gone is ignored, so discarding twice does no harm.
    if (HObject* draft = FindFormDraft(n, id))
        DeleteFormDraft(n, draft);
}

void SaveDraftToDocument(uint32_t n, uint32_t rid, uint32_t m, HObject* draft, HObject* document)
{
    CopyProperties(draft, document, {"SetDate", "EndDate", "SetTime", "EndTime", "SubjectSelect"});
    document->SetProperty(FormProp::Subject, draft->GetProperty(FormProp::SubjectInput));
    // No "Customers" object means that customers were not edited, and the document keeps its own.
    // A list that exists but is empty clears them.
    if (draft->GetObject("Customers") != nullptr)
        CopyCustomers(draft, document);
    CopyItems(n, draft, document, true);
    HString dir;
    EnsureFormFileFolder(n, m, dir);
    HString folder;
    MakeFormFileFolder(n, m, folder);
    HServerFileActions& queue = GetSystem().GetFileActions();
    HObject* files = ListOf(document, "Files");
    // The document's old files can all go, because a draft made from it carries copies of those
    // the user kept. They are queued for removal before the list is emptied, while their OIDs are
    // still known.
    for (HObject* file : GetCollectionMembers(files))
        RemoveFileEntry(queue, folder.GetText(), static_cast<int32_t>(file->GetOID()), 0);
    ToCollection(files)->RemoveAll();
    const int32_t uid = static_cast<int32_t>(LoginId());
    for (HObject* file : GetCollectionMembers(draft->GetObject("Files"))) {
        HObject* entry = AddFormListMember(files, false);
        entry->SetProperty(FormProp::FileName, file->GetProperty(FormProp::FileName));
        // The source is looked up under the current user's id, the same one CopyDocumentToDraft
        // copied to, so the draft has to be saved by the user who opened it. The file takes the
        // OID of its new document entry as its name.
        MoveFileEntry(queue, "personal", uid, static_cast<int32_t>(file->GetOID()), folder.GetText(),
                      static_cast<int32_t>(entry->GetOID()), 0);
    }
    // The moved files now belong to the document. Without emptying this list, the DeleteFormDraft
    // call that follows would ask for the same files to be deleted.
    EmptyFormList(draft, "Files");
    (void)rid;
}
