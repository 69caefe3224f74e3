/*
 * Stores what a user searches for and reads it back: a bounded list of search entries, a bounded
 * history and one selection record in the personal mail, plus named report queries kept with the
 * application. A new search takes an entry from NewHead, which recycles the oldest one when the
 * list is full; FillSearchEntry then writes its span, view and options, and
 * SetConditionsFromRequest its condition rows. CopySearchEntry and MakeSearchSelected build the
 * same kind of entry from the history and from the selection record. Report queries share the
 * condition rows but are not bounded in number here.
 */
#include "search/MailSearchLists.h"

#include <cstdlib>

#include "app/LRDataAccess.h"
#include "app/LRTextUtil.h"
#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/TextUtils.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HNamedItems.h"
#include "objdb/HProperty.h"
#include "objdb/HRecordInterface.h"
#include "objdb/HVector.h"
#include "search/HLRSearchManager.h"
#include "search/HMailSearch.h"
#include "search/PropertyNames.h"
#include "system/HGeneralSystem.h"
#include "system/SystemAccess.h"

namespace {

// The limits NewHead works to: with ten search entries stored, the eleventh search reuses the
// oldest entry instead of adding one.
constexpr int kSearchListSize = 10;
constexpr int kSearchHistorySize = 20;

void SetText(HObject* object, const char* name, const char* text) { object->SetProperty(name, HValue(text)); }
void SetDate(HObject* object, const char* name, const HDate& date)
{
    object->SetProperty(name, HValue().SetDate(date));
}
void Copy(HObject* to, HObject* from, const char* name) { to->SetProperty(name, HValue(from->GetProperty(name))); }

// A missing request and a missing argument both give the empty value, so callers only test
// IsEmpty. The reference may point into the request, which has to outlive its use.
const HValue& RequestValue(HProperties* request, const char* name)
{
    if (request == nullptr)
        return HValue::GetEmptyValue();
    HProperty* item = request->Find(name, nullptr);
    return item != nullptr ? item->value : HValue::GetEmptyValue();
}

HObject* ConditionList(HObject* entry) { return GetChildObject(entry, "Conditions", kInterfaceCollection, "List"); }
HVector* RemovedMails(HObject* entry)
{
    return ToVector(GetChildObject(entry, "RemoveMIDs", kInterfaceVector, "Items"));
}

// Empties the fields of a child record but leaves the record object itself in place.
void EmptyRecord(HObject* entry, const char* name)
{
    if (HRecordInterface* record = ToRecord(GetChildObject(entry, name, kInterfaceTarget, "Record")))
        record->RemoveAllFields();
}

// A new "Object" appended to a stored list.
HObject* AppendObject(HObject* list)
{
    HObject* object = CreateStoredObject("Object", list);
    ToCollection(list)->Add(ToPersist(object));
    return object;
}

// The head of a bounded list: a new object while there is room, else the
// oldest one moved to the head and reset.
HObject* NewHead(HCollection* list, HObject* listObject, int limit)
{
    // With a limit of 10, nine entries still leave room for a new one, while ten send the call to
    // the reuse below, so the list does not grow past the limit here.
    if (list->GetCount() < limit) {
        HObject* entry = CreateStoredObject("Object", listObject);
        list->AddHead(ToPersist(entry));
        return entry;
    }
    // The reused entry keeps its OID, and a pointer still held to the oldest search now shows the
    // new one. It needs the reset because it carries the old search's properties; a newly created
    // object does not.
    HObject* entry = list->GetTail();
    list->MoveToHead(entry->GetOID());
    ResetSearchEntry(entry);
    return entry;
}

// A date argument that is no calendar date means no date.
HDate ValidOrUnset(const HDate& date) { return date.IsValid() ? date : HDate(); }

// The order of the test matters: IsDisplaySpanPeriod can remove the application's "DisplaySpan",
// so it is not asked at all when this is no cloud server.
bool IsCloudSpan(bool cloudServer, uint32_t aid) { return cloudServer && IsDisplaySpanPeriod(aid); }

void FillQuery(HObject* query, const char* name, int32_t fid, int32_t sf, int32_t orFlag, int32_t fuzzy, int32_t count,
               HProperties* request)
{
    // Tested before the first write, so a blank name leaves an existing query as it was.
    if (name == nullptr || IsBlankText(name))
        throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
    SetText(query, "Name", name);
    SetInt(query, SearchProp::FID, fid);
    SetFlag(query, SearchProp::SF, sf != 0);
    SetFlag(query, SearchProp::OR, orFlag != 0);
    SetFlag(query, SearchProp::Fuzzy, fuzzy != 0);
    SetConditionsFromRequest(query, count, request);
}

}  // namespace

HObject* GetSearchList(uint32_t aid)
{
    HMailApplication mailApp(aid);
    return GetChildObject(mailApp.GetPersonalMail(), "SearchList", kInterfaceCollection, "List");
}

HObject* GetSearchHistoryList(uint32_t aid)
{
    HMailApplication mailApp(aid);
    return GetChildObject(mailApp.GetPersonalMail(), "SearchHistories", kInterfaceCollection, "List");
}

HObject* GetSelectedList(uint32_t aid)
{
    HMailApplication mailApp(aid);
    return GetChildObject(mailApp.GetPersonalMail(), "Selected", kInterfaceTarget, "Record");
}

// Looks an entry up by the stamp NewSearchListEntry gave it. A ts that is no time stamp counts as
// 0, and so does an entry without a stamp. Returns null when no entry matches.
HObject* FindSearchList(uint32_t aid, const HValue& ts)
{
    const int32_t wanted = ts.GetType() == HValue::kTimeStamp ? ts.GetTimeStampRef() : 0;
    HCollection* list = ToCollection(GetSearchList(aid));
    HIterator* it = list != nullptr ? list->GetIterator() : nullptr;
    while (it != nullptr && it->HasNext()) {
        HObject* entry = it->GetNext();
        if (entry == nullptr)
            continue;
        const HValue& stamp = entry->GetProperty(SearchProp::TimeStamp);
        const int32_t own = stamp.GetType() == HValue::kTimeStamp ? stamp.GetTimeStampRef() : 0;
        if (own == wanted)
            return entry;
    }
    return nullptr;
}

HObject* NewSearchListEntry(uint32_t aid)
{
    HObject* listObject = GetSearchList(aid);
    HCollection* list = ToCollection(listObject);
    HValue prev;
    // The newest stamp has to be read before NewHead, which puts another entry at the head.
    if (HObject* head = list->GetHead(); head != nullptr)
        prev = head->GetProperty(SearchProp::TimeStamp);
    HObject* entry = NewHead(list, listObject, kSearchListSize);
    // The page names an entry by its stamp: a new one is never older than
    // the newest one, so two searches of one second stay apart.
    int32_t stamp = GetCurrentTimeStamp();
    // If the head has stamp 1000 and the clock says 1000, the new entry gets 1001; it gets 1001 as
    // well when the clock was set back to 998.
    if (prev.GetType() == HValue::kTimeStamp && stamp <= prev.GetTimeStampRef())
        stamp = prev.GetTimeStampRef() + 1;
    entry->SetProperty(SearchProp::TimeStamp, HValue().SetTimeStamp(stamp));
    return entry;
}

HObject* NewSearchHistory(uint32_t aid)
{
    HObject* listObject = GetSearchHistoryList(aid);
    HCollection* list = ToCollection(listObject);
    HObject* entry = NewHead(list, listObject, kSearchHistorySize);
    // The new entry itself is left out of the comparison, because a reused one still holds its
    // former SearchID, which ResetSearchEntry does not clear. Case is ignored since
    // FindSearchHistory ignores it too; ids differing only in case would be ambiguous there.
    auto taken = [list, entry](const HString& id) {
        HIterator* it = list->GetIterator();
        while (it != nullptr && it->HasNext()) {
            HObject* other = it->GetNext();
            if (other != nullptr && other != entry &&
                HString(other->GetProperty(SearchProp::SearchID).GetText()).CompareNoCase(id.GetText()) == 0)
                return true;
        }
        return false;
    };
    HString id = HLRSearchManager::NewSearchId();
    // Draws ids until one is free among the other entries, at most 19 of them when NewHead keeps
    // the list at its limit.
    while (taken(id))
        id = HLRSearchManager::NewSearchId();
    SetText(entry, "SearchID", id.GetText());
    return entry;
}

// Finds a history entry by its id, ignoring case. It does not return null: an unknown or null id
// ends in the ObjectNotFound exception, so callers use the result directly.
HObject* FindSearchHistory(uint32_t aid, const char* searchId)
{
    HCollection* list = ToCollection(GetSearchHistoryList(aid));
    HIterator* it = list->GetIterator();
    while (it != nullptr && it->HasNext()) {
        HObject* entry = it->GetNext();
        if (entry != nullptr && searchId != nullptr &&
            HString(entry->GetProperty(SearchProp::SearchID).GetText()).CompareNoCase(searchId) == 0) {
            // Using an entry again makes it the newest, so NewHead recycles the one unused for
            // longest. Moving it during the walk does no harm, as the walk ends here.
            list->MoveToHead(entry->GetOID());
            return entry;
        }
    }
    throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
}

// Drops what a run of the search left behind, that is counts, position and result records. The
// conditions, the time stamp and the SearchID stay.
void ClearMailSearchResult(HObject* entry)
{
    for (const char* name : {"Count", "PrevCount", "SearchCount", "IntervalCount", "Head", "Prev", "Next", "HID", "PID",
                             "NID", "SDB", "STS", "SID", "Status", "SFID"})
        Clear(entry, name);
    EmptyRecord(entry, "Result");
    EmptyRecord(entry, "DBTable");
}

// Makes a recycled entry look unused. A property added to search entries must be listed here or in
// ClearMailSearchResult, otherwise it passes from the old search to the next one. TimeStamp and
// SearchID are not cleared; NewSearchListEntry and NewSearchHistory overwrite them.
void ResetSearchEntry(HObject* entry)
{
    for (const char* name : {"OR", "Fuzzy", "Mode", "Start", "CacheSize", "Type", "Span", "SetDate", "EndDate", "FID",
                             "ConditionType", "Keyword", "SF", "Reverse", "Stop", "NoDraft", "DateSpanBegin",
                             "DateSpanEnd", "FTS", "Ref"})
        Clear(entry, name);
    ToCollection(ConditionList(entry))->RemoveAll();
    RemovedMails(entry)->RemoveAll();
    ClearMailSearchResult(entry);
}

// Builds a new search entry with the conditions of source. The entry is taken first, so source
// must not be the oldest entry of a full search list: that one would be reset before anything is
// copied from it.
HObject* CopySearchEntry(uint32_t aid, HObject* source)
{
    HObject* entry = NewSearchListEntry(aid);
    for (const char* name : {"Type", "Span", "SetDate", "EndDate", "FID", "ConditionType", "Keyword"})
        Copy(entry, source, name);
    // For these two views the view code decides the type, whatever type was copied: -6 gives
    // "Sent" and -5 gives "Received".
    const int32_t fid = source->GetProperty(SearchProp::FID).GetInt();
    if (!source->GetProperty(SearchProp::FID).IsEmpty() && fid == -6)
        SetText(entry, "Type", "Sent");
    else if (!source->GetProperty(SearchProp::FID).IsEmpty() && fid == -5)
        SetText(entry, "Type", "Received");
    for (const char* name : {"SF", "OR", "Fuzzy"})
        Copy(entry, source, name);
    HObject* conditions = ConditionList(entry);
    ToCollection(conditions)->RemoveAll();
    if (HCollection* from = ToCollection(source->GetObject("Conditions")); from != nullptr) {
        HIterator* it = from->GetIterator();
        while (it != nullptr && it->HasNext()) {
            HObject* row = it->GetNext();
            if (row == nullptr)
                continue;
            // Each row becomes an object of its own, so changing the new entry's conditions later
            // leaves the source's rows alone.
            HObject* copy = AppendObject(conditions);
            for (const char* name : {"IID", "Text", "Expr", "Value", "Select", "User"})
                Copy(copy, row, name);
        }
    }
    // "Ref" and the removed mails travel with the copied conditions. SetConditionsFromRequest
    // clears both, which is why the rows are copied here directly and not through it.
    Copy(entry, source, "Ref");
    HVector* removed = RemovedMails(entry);
    removed->RemoveAll();
    if (HVector* from = ToVector(source->GetObject("RemoveMIDs")); from != nullptr)
        for (int i = 0; i < from->GetCount(); ++i)
            removed->Add(from->GetAt(i));
    return entry;
}

// Writes one search into an entry. Dates are stored only for span 6, the keyword only for
// condition type 1, OR and Fuzzy only for the other types. What does not apply is left untouched,
// so the entry should come fresh from NewHead, or old values would remain.
void FillSearchEntry(HObject* entry, const char* type, int32_t span, const HDate& setDate, const HDate& endDate,
                     int32_t fid, int32_t sf, int32_t conditionType, const char* keyword, int32_t orFlag, int32_t fuzzy,
                     int32_t count, HProperties* request)
{
    SetText(entry, "Type", type != nullptr ? type : "");
    SetInt(entry, SearchProp::Span, span);
    if (span == 6) {
        SetDate(entry, "SetDate", setDate);
        SetDate(entry, "EndDate", endDate);
        CheckDateRange(setDate, endDate);
    }
    // The view code overrides the type written above: a call with type "Inbox" and fid -6 is
    // stored as "Sent".
    if (fid == -6)
        SetText(entry, "Type", "Sent");
    else if (fid == -5 || fid == -10)
        SetText(entry, "Type", "Received");
    SetInt(entry, SearchProp::FID, fid);
    SetInt(entry, SearchProp::SF, sf);
    SetInt(entry, SearchProp::ConditionType, conditionType);
    if (conditionType == 1) {
        SetText(entry, "Keyword", keyword != nullptr ? keyword : "");
        // A keyword search has no condition rows. The count of 0 still goes through
        // SetConditionsFromRequest, which then only empties the list and drops "Ref" and the
        // removed mails.
        count = 0;
    } else {
        SetInt(entry, SearchProp::OR, orFlag);
        SetInt(entry, SearchProp::Fuzzy, fuzzy);
    }
    SetConditionsFromRequest(entry, count, request);
}

// Replaces the conditions of a search entry, query or other object with count rows from numbered
// request arguments: row 0 is read from IID0, Text0, Expr0 and Value0, row 1 from IID1 and so on.
// A missing argument reads as empty and its row is still added.
void SetConditionsFromRequest(HObject* object, int32_t count, HProperties* request)
{
    // A rule that already holds more than the limit may keep them all.
    CheckConditionCount(count, object);
    HObject* list = ConditionList(object);
    // Emptied only after the count check, which takes into account how many rows the object
    // already holds.
    ToCollection(list)->RemoveAll();
    for (int32_t i = 0; i < count; ++i) {
        HString iidName, textName, exprName, valueName;
        iidName.Format("%s%d", "IID", i);
        textName.Format("%s%d", "Text", i);
        exprName.Format("%s%d", "Expr", i);
        valueName.Format("%s%d", "Value", i);
        HObject* row = AppendObject(list);
        // An item definition id comes as decimal text; it is kept as an
        // integer, which is what marks an item condition.
        HValue iid(RequestValue(request, iidName.GetText()));
        // "1027" becomes the integer 1027 and makes the row an item condition; a name such as
        // "Status" has no item id and stays text.
        if (const uint32_t item = ItemIdOf(iid); item != 0)
            iid.SetInt(int32_t(item));
        row->SetProperty(SearchProp::IID, iid);
        row->SetProperty(SearchProp::Expr, HValue(RequestValue(request, exprName.GetText())));
        const HValue& t = RequestValue(request, textName.GetText());
        const HString iidText = iid.GetText();
        const bool item = iid.GetType() == HValue::kInt;
        HValue text;
        if (t.IsEmpty()) {
            // An item condition without text takes its "Value" argument instead; "Text" is then
            // stored empty below.
            if (item)
                row->SetProperty(SearchProp::Value, HValue(RequestValue(request, valueName.GetText()).GetText()));
        } else if (iidText.CompareNoCase("Code") == 0) {
            // A "Code" text must be a number but is stored as it came, while the names in the next
            // branch are converted to integers.
            if (!IsNumberValue(t))
                throw HLRException(LrError::ConditionNotANumber, __FILE__, __LINE__);
            text = t;
        } else if (iidText.CompareNoCase("ACID") == 0 || iidText.CompareNoCase("Status") == 0 ||
                   iidText.CompareNoCase("NextUID") == 0 || iidText.CompareNoCase("UID") == 0 ||
                   iidText.CompareNoCase("Quick") == 0) {
            text.SetInt(t.GetInt());
        } else {
            text = HValue(t.GetText());
        }
        row->SetProperty(SearchProp::Text, text);
        // Cleared first, so that only a user group row ends up with the mark. With IID0 "UID",
        // Text0 "-2" and Value0 "17" the row gets Text -2, Value "17" and User 1; with Text0 "5"
        // it gets Text 5 and no Value.
        Clear(row, SearchProp::User);
        if (iidText.CompareNoCase("UID") == 0) {
            // -2 names a user group, kept in "Value".
            if (t.GetInt() == -2) {
                row->SetProperty(SearchProp::Value, HValue(RequestValue(request, valueName.GetText()).GetText()));
                SetInt(row, SearchProp::User, 1);
            } else {
                Clear(row, SearchProp::Value);
            }
        }
        if (item)
            SetInt(row, SearchProp::Select, 1);
    }
    // Both belong to the conditions just replaced and must not carry over to the new ones.
    Clear(object, SearchProp::Ref);
    RemovedMails(object)->RemoveAll();
}

// Records a search typed in by the user and returns its entry. The conditions are written from the
// request a second time into a history entry, so the two share no objects.
HObject* SetMailSearchCondition(uint32_t aid, const char* type, int32_t span, const HDate& setDate,
                                const HDate& endDate, const HDate& spanBegin, const HDate& spanEnd, int32_t fid,
                                int32_t sf, int32_t conditionType, const char* keyword, int32_t orFlag, int32_t fuzzy,
                                int32_t count, HProperties* request, int32_t fts)
{
    HObject* entry = NewSearchListEntry(aid);
    FillSearchEntry(entry, type, span, setDate, endDate, fid, sf, conditionType, keyword, orFlag, fuzzy, count,
                    request);
    // A search with a nonzero fts leaves no trace in the history. The history entry gets neither
    // the date span nor NoDraft; SetSearchConditionFromHistory supplies those when the search is
    // repeated.
    if (fts == 0)
        FillSearchEntry(NewSearchHistory(aid), type, span, setDate, endDate, fid, sf, conditionType, keyword, orFlag,
                        fuzzy, count, request);
    for (const char* name : {"Head", "HID", "Reverse", "Stop"})
        Clear(entry, name);
    SetInt(entry, SearchProp::NoDraft, 1);
    SetDate(entry, "DateSpanBegin", ValidOrUnset(spanBegin));
    SetDate(entry, "DateSpanEnd", ValidOrUnset(spanEnd));
    SetInt(entry, SearchProp::FTS, fts);
    return entry;
}

HObject* SetSearchConditionFromHistory(uint32_t aid, const char* searchId, const HDate& spanBegin,
                                       const HDate& spanEnd, bool cloudServer)
{
    // The history is searched before CopySearchEntry runs, so an unknown id throws before a search
    // entry is created or recycled.
    HObject* entry = CopySearchEntry(aid, FindSearchHistory(aid, searchId));
    // Outside a cloud span the dates passed in are ignored and the new entry stays without a date
    // span.
    if (IsCloudSpan(cloudServer, aid)) {
        SetDate(entry, "DateSpanBegin", ValidOrUnset(spanBegin));
        SetDate(entry, "DateSpanEnd", ValidOrUnset(spanEnd));
    }
    for (const char* name : {"Head", "HID", "Reverse", "Stop"})
        Clear(entry, name);
    SetInt(entry, SearchProp::NoDraft, 1);
    return entry;
}

// Stores the filters chosen on a page in the one selection record, replacing the previous choice,
// and returns the record's new time stamp. MakeSearchSelected later turns the record into a
// search.
HValue SetPersonalSelected(uint32_t aid, HProperties* request)
{
    HMailApplication mailApp(aid);
    HObject* record = GetSelectedList(aid);
    record->SetProperty(SearchProp::TimeStamp, HValue().SetTimeStamp(GetCurrentTimeStamp()));
    const HString status = RequestValue(request, "Status").GetText();
    // "n37" stores NextUID 37 and blanks Status; a lone "n" is too short and is kept as a status.
    // One of the two is blanked each time, so a former choice cannot linger beside the new one.
    if (status.GetLength() > 1 && status.GetText()[0] == 'n') {
        // "n" and a user id: the mails whose next person in charge is that user.
        SetText(record, "Status", "");
        SetInt(record, SearchProp::NextUID, std::atoi(status.GetText() + 1));
    } else {
        record->SetProperty(SearchProp::Status, HValue(RequestValue(request, "Status")));
        SetText(record, "NextUID", "");
    }
    for (const char* name : {"UID", "ACID", "Reverse", "Head", "HID"})
        record->SetProperty(name, HValue(RequestValue(request, name)));
    if (HRecordInterface* fields = ToRecord(record); fields != nullptr) {
        // Old item choices go first, since the loop writes only non-empty ones. Item 1027 is read
        // from the argument named "1027"; arguments for items not in the application's list are
        // not picked up.
        fields->RemoveAllFields();
        if (HCollection* items = ToCollection(mailApp.GetMailItemList(false)); items != nullptr) {
            HIterator* it = items->GetIterator();
            while (it != nullptr && it->HasNext()) {
                HObject* item = it->GetNext();
                if (item == nullptr)
                    continue;
                HString name;
                name.Format("%u", item->GetOID());
                const HValue& value = RequestValue(request, name.GetText());
                if (!value.IsEmpty())
                    fields->SetField(static_cast<int32_t>(item->GetOID()), HValue(value.GetText()));
            }
        }
    }
    return HValue(record->GetProperty(SearchProp::TimeStamp));
}

// Turns the selection record into a new search entry, one condition row per filter. uid is used
// only when the stored status is -4.
HObject* MakeSearchSelected(uint32_t aid, const HDate& spanBegin, const HDate& spanEnd, uint32_t uid,
                            bool cloudServer)
{
    HMailApplication mailApp(aid);
    HObject* record = GetSelectedList(aid);
    HRecordInterface* fields = ToRecord(record);
    const bool cloudSpan = IsCloudSpan(cloudServer, aid);
    const bool nothing = record->GetProperty(SearchProp::Status).IsEmpty() && record->GetProperty(SearchProp::NextUID).IsEmpty() &&
                         record->GetProperty(SearchProp::ACID).IsEmpty() && record->GetProperty(SearchProp::UID).IsEmpty() &&
                         (fields == nullptr || fields->GetFieldCount() == 0);
    // Decided before an entry is taken, so an empty selection does not push an older search out of
    // the list. With a cloud span the entry is made even without a filter, to carry the dates.
    if (nothing && !cloudSpan)
        return nullptr;
    HObject* entry = NewSearchListEntry(aid);
    for (const char* name : {"Type", "Span", "SetDate", "EndDate"})
        Clear(entry, name);
    if (cloudSpan) {
        SetDate(entry, "DateSpanBegin", ValidOrUnset(spanBegin));
        SetDate(entry, "DateSpanEnd", ValidOrUnset(spanEnd));
    }
    for (const char* name : {"OR", "Fuzzy", "NoDraft", "Ref"})
        Clear(entry, name);
    SetInt(entry, SearchProp::Stop, 1);
    HObject* list = ConditionList(entry);
    ToCollection(list)->RemoveAll();
    RemovedMails(entry)->RemoveAll();
    Copy(entry, record, "Reverse");
    // Adds one condition row. Item rows get Expr 1 and are marked with Select, the named ones get
    // Expr 3.
    auto add = [list](const HValue& iid, const HValue& text, bool item) {
        HObject* row = AppendObject(list);
        row->SetProperty(SearchProp::IID, iid);
        row->SetProperty(SearchProp::Text, text);
        SetInt(row, SearchProp::Expr, item ? 1 : 3);
        SetFlag(row, SearchProp::Select, item);
    };
    const HValue status(record->GetProperty(SearchProp::Status));
    if (!status.IsEmpty()) {
        // A status of -4 is not searched as a status: with uid 37 it becomes the condition NextUID
        // 37. A stored status also takes precedence over a stored NextUID, so at most one of the
        // two yields a row.
        if (status.GetInt() == -4)
            add(HValue("NextUID"), HValue().SetInt(int32_t(uid)), false);
        else
            add(HValue("Status"), status, false);
    } else if (!record->GetProperty(SearchProp::NextUID).IsEmpty()) {
        add(HValue("NextUID"), HValue(record->GetProperty(SearchProp::NextUID)), false);
    }
    for (const char* name : {"UID", "ACID"})
        if (!record->GetProperty(name).IsEmpty())
            add(HValue(name), HValue(record->GetProperty(name)), false);
    if (HCollection* items = ToCollection(mailApp.GetMailItemList(false)); items != nullptr && fields != nullptr) {
        HIterator* it = items->GetIterator();
        while (it != nullptr && it->HasNext()) {
            HObject* item = it->GetNext();
            if (item == nullptr)
                continue;
            // Walks the application's items rather than the stored fields, so a choice for an item
            // no longer in the list adds no condition. The id is passed as an integer, which marks
            // an item condition.
            const HValue value(fields->GetField(static_cast<int32_t>(item->GetOID())));
            if (!value.IsEmpty())
                add(HValue().SetInt(static_cast<int32_t>(item->GetOID())), value, true);
        }
    }
    return entry;
}

// ---- report queries ---------------------------------------------------------------------------------

HObject* GetReportQueryList(uint32_t aid, bool write)
{
    HMailApplication mailApp(aid);
    // Unlike the lists above, the queries hang from the application's mail top and not from one
    // user's personal mail.
    HObject* total = GetChildObject(mailApp.GetMailTop(write), "Total", kInterfaceTarget, "Object");
    return GetChildObject(total, "Queries", kInterfaceCollection, "List");
}

HObject* GetReportQuery(uint32_t aid, uint32_t queryId, bool write)
{
    HCollection* list = ToCollection(GetReportQueryList(aid, write));
    // Id 0 is not looked up and counts as not found. Callers get a query or the exception, not
    // null.
    HObject* query = list != nullptr && queryId != 0 ? list->GetObjectByOID(queryId) : nullptr;
    if (query == nullptr)
        throw HLRException(LrError::ReportQueryNotFound, __FILE__, __LINE__);
    return query;
}

uint32_t AddMailReportQuery(uint32_t aid, const char* name, int32_t fid, int32_t sf, int32_t orFlag, int32_t fuzzy,
                            int32_t count, HProperties* request)
{
    // FillQuery makes the same test, but only after the query has been appended; testing here
    // keeps a blank name from leaving an empty query in the list.
    if (name == nullptr || IsBlankText(name))
        throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
    HObject* query = AppendObject(GetReportQueryList(aid, true));
    FillQuery(query, name, fid, sf, orFlag, fuzzy, count, request);
    return query->GetOID();
}

bool ModifyMailReportQuery(uint32_t aid, uint32_t queryId, const char* name, int32_t fid, int32_t sf, int32_t orFlag,
                           int32_t fuzzy, int32_t count, HProperties* request)
{
    // An unknown id throws in GetReportQuery before anything is written, so the only value
    // returned is true.
    FillQuery(GetReportQuery(aid, queryId, true), name, fid, sf, orFlag, fuzzy, count, request);
    return true;
}

int DeleteMailReportQuery(uint32_t aid, uint32_t queryId)
{
    // Goes straight to the list without GetReportQuery, so an unknown id does not raise
    // ReportQueryNotFound.
    return ToCollection(GetReportQueryList(aid, true))->RemoveOID(queryId);
}

// Tells whether the application's "DisplaySpan" has one of the accepted Span values. The question
// can change stored data: a span of any other value is removed, and later calls then return false
// at the null test.
bool IsDisplaySpanPeriod(uint32_t aid)
{
    HMailApplication mailApp(aid);
    HObject* application = mailApp.GetMailApplication();
    HObject* span = application->GetObject("DisplaySpan");
    if (span == nullptr)
        return false;
    switch (span->GetProperty(SearchProp::Span).GetInt()) {
    case 3:
    case 4:
    case 7:
    case 8:
    case 16:
        return true;
    default:
        application->RemoveObject("DisplaySpan");
        return false;
    }
}
