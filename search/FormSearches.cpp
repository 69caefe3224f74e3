/*
 * Keeps each user's stored searches and condition histories in two bounded lists and drives the
 * shared form search engine over the data files. A search is created from entered conditions, a
 * query, a history entry or a report query; RunFormSearch or RunFormTotal is then called
 * repeatedly until it answers 0, and the result getters read what was saved. Between requests the
 * state lives in the stored search: a run loads it into the engine, works for one slice and saves
 * it back. The engine is shared, so its workspace and state are set again before use.
 */
#include "search/FormSearches.h"

#include "forms/FormDatabase.h"
#include "forms/FormDefinition.h"
#include "forms/FormSupport.h"
#include "app/HLRSystem.h"
#include "app/LRDataAccess.h"
#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/HString.h"
#include "core/TextUtils.h"
#include "objdb/HCollection.h"
#include "objdb/HObject.h"
#include "objdb/HRecordInterface.h"
#include "objdb/HTimeStampMap.h"
#include "search/HFormSearch.h"
#include "search/PropertyNames.h"
#include "system/SystemAccess.h"
#include "platform/PlatformFault.h"

namespace {

constexpr int32_t kMaxSearches = 10;
constexpr int32_t kMaxHistories = 20;
// The span code whose period comes from the stored "SetDate" and "EndDate"; for other codes
// SetSearchSpan leaves the dates alone.
constexpr int32_t kSpanCustom = 6;
constexpr int32_t kConfirmDocuments = 10000;

// A setting of 0 is accepted and makes a request stop after one data file, since the time is
// checked after the file; a negative one means the normal length.
int32_t SliceSeconds()
{
    const int32_t seconds = platform::FaultSetting("forms.search-slice", -1);
    return seconds >= 0 ? seconds : kFormSearchSliceSeconds;
}

// What a reused entry must lose besides its run fields. "TimeStamp" and "SearchID" are not listed
// because whoever takes the entry overwrites them.
const char* const kClearedProperties[] = {"OR",   "Fuzzy",   "Mode",    "Start",         "CacheSize",
                                          "Span", "SetDate", "EndDate", "ConditionType", "Keyword"};
// The fields a run writes. They are emptied before a restart too, so conditions do not belong in
// this list.
const char* const kResetProperties[] = {"Count", "PrevCount", "Head", "Prev", "Next",
                                        "HID",   "PID",       "NID",  "SDB",  "Status"};
// The settings a copy takes over. Run fields, "Mode" and the stamp are left out, so a copy starts
// as an unstarted search under its own name.
const char* const kCopiedProperties[] = {"ConditionType", "Keyword", "Span", "SetDate", "EndDate", "OR", "Fuzzy"};
const char* const kConditionProperties[] = {"IID", "Text", "Expr", "Value", "Select", "Date", "User"};

void SetEmpty(HObject* object, const char* name) { object->SetProperty(name, HValue::GetEmptyValue()); }

// A new entry at the head of a list of at most limit entries: a new object,
// or the oldest one (the tail) moved to the head and cleared.
HObject* RecycleHead(HObject* list, int32_t limit)
{
    HCollection* members = ToCollection(list);
    if (members->GetCount() < limit)
        return AddFormListMember(list, true);
    // The object itself is reused, so a pointer still held to the oldest entry now means the new
    // one. With ten searches stored, the eleventh takes over the first.
    HObject* oldest = members->GetTail();
    members->MoveToHead(oldest->GetOID());
    ClearFormSearch(oldest);
    return oldest;
}

int32_t StampOf(HObject* search) { return TimeStampKeyOf(search->GetProperty(SearchProp::TimeStamp)); }

uint32_t NewestDataFile(uint32_t n) { return OpenFormIndexFile(n, false)->GetProperty(SearchProp::DBID).GetDWord(); }

// Turns the files left into the answer for the page: 5 files with 3 left give 40. Since 0 means
// complete, unfinished work must answer at least 1: 300 files with 299 left would round down to 0
// and end the search early.
int32_t Progress(uint32_t files, int32_t left)
{
    if (left == 0)
        return 0;
    if (files == 0)
        return 100;
    // Multiplied in 64 bits, as the product with 100 could overflow 32 bits.
    const int32_t done = int32_t((int64_t(files) - left) * 100 / int64_t(files));
    return done < 1 ? 1 : done;
}

// Runs Search one data file after another until the files are exhausted
// or the slice has passed; the progress.
int32_t RunSlices(HFormSearch& search, uint32_t files, bool closeFiles)
{
    // The clock is read after a whole data file, so a large file can make the request longer than
    // the slice. The loop counts on Search moving dataFile down; that number is also what is left
    // to do.
    const int32_t begin = GetCurrentTimeStamp();
    for (;;) {
        search.Search();
        if (closeFiles)
            CloseFormDatabase();
        if (search.dataFile <= 0)
            return 0;
        if (GetCurrentTimeStamp() - begin >= SliceSeconds())
            return Progress(files, search.dataFile);
    }
}

}  // namespace


HFormSearch& GetFormSearchObject()
{
    // The cast gives null for a missing object as well as for one of another type, so both end in
    // the same exception.
    HFormSearch* search = dynamic_cast<HFormSearch*>(GetLRSystem().GetFormSearch());
    if (search == nullptr)
        throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
    return *search;
}

// ---- stored searches ------------------------------------------------------------------------

HObject* GetFormSearch(uint32_t n, const HValue& timeStamp)
{
    const int32_t wanted = TimeStampKeyOf(timeStamp);
    for (HObject* search : GetCollectionMembers(GetFormSearchList(n))) {
        // Entries whose stamp has another type, such as an empty one, are passed over and not
        // compared as a number.
        if (search->GetProperty(SearchProp::TimeStamp).GetType() == HValue::kTimeStamp && StampOf(search) == wanted)
            return search;
    }
    throw HLRException(LrError::SavedSearchNotFound, __FILE__, __LINE__);
}

HObject* NewFormSearch(uint32_t n)
{
    HObject* list = GetFormSearchList(n);
    // Pages name a search by its stamp: two searches of one second must
    // not share one.
    int32_t stamp = GetCurrentTimeStamp();
    // Ends at max(now, newest stamp + 1) in whatever order the list stands. With the clock at 100
    // and stamps 101 and 100 stored, the first entry lifts the stamp to 102 and the second changes
    // nothing.
    for (HObject* search : GetCollectionMembers(list)) {
        if (search->GetProperty(SearchProp::TimeStamp).GetType() == HValue::kTimeStamp && StampOf(search) >= stamp)
            stamp = StampOf(search) + 1;
    }
    // Taken after the stamp is chosen, so the stamp of the entry about to be recycled still counts
    // and is not given out again.
    HObject* search = RecycleHead(list, kMaxSearches);
    search->SetPropertyTimeStamp(SearchProp::TimeStamp, stamp);
    return search;
}

// Leaves the entry's name ("TimeStamp" or "SearchID") in place; RecycleHead relies on its callers
// to set a new one.
void ClearFormSearch(HObject* search)
{
    for (const char* name : kClearedProperties)
        SetEmpty(search, name);
    EmptyFormList(search, "Conditions");
    ResetFormSearchResult(search);
}

void ResetFormSearchResult(HObject* search)
{
    for (const char* name : kResetProperties)
        SetEmpty(search, name);
    // The two records are created when missing and then emptied, so a run finds both present and
    // without rows of an earlier run.
    for (const char* name : {"Result", "DBTable"})
        ToRecord(GetChildObject(search, name, kInterfaceRecord, "Record"))->RemoveAllFields();
}

HObject* NewFormSearchHistory(uint32_t n)
{
    HObject* list = GetFormSearchHistories(n);
    HObject* entry = RecycleHead(list, kMaxHistories);
    // Draws ids until one is free, comparing without regard to case because FindFormSearchHistory
    // looks them up that way.
    for (;;) {
        const HString id = HLRSearchManager::NewSearchId();
        bool taken = false;
        for (HObject* other : GetCollectionMembers(list)) {
            // The entry itself is left out, as a recycled one still carries its old id.
            if (other != entry && other->GetProperty(SearchProp::SearchID).GetText().CompareNoCase(id.GetText()) == 0)
                taken = true;
        }
        if (!taken) {
            entry->SetPropertyString(SearchProp::SearchID, id);
            return entry;
        }
    }
}

// A hit moves to the head, so the entry recycled at the limit is the one longest unused, not the
// one entered first. A null id finds nothing and throws.
HObject* FindFormSearchHistory(uint32_t n, const char* searchId)
{
    HObject* list = GetFormSearchHistories(n);
    for (HObject* entry : GetCollectionMembers(list)) {
        if (searchId != nullptr && entry->GetProperty(SearchProp::SearchID).GetText().CompareNoCase(searchId) == 0) {
            // The list is reordered while it is being walked, so the function returns at once.
            ToCollection(list)->MoveToHead(entry->GetOID());
            return entry;
        }
    }
    throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
}

// Copies into a new stored search, which may recycle the oldest one. The condition rows are made
// anew, so changing the search later leaves the query or history entry as it was.
HObject* CopyFormQuery(uint32_t n, HObject* source)
{
    HObject* search = NewFormSearch(n);
    for (const char* name : kCopiedProperties)
        search->SetProperty(name, source->GetProperty(name));
    EmptyFormList(search, "Conditions");
    HObject* conditions = search->GetObject("Conditions");
    for (HObject* row : GetCollectionMembers(source->GetObject("Conditions"))) {
        HObject* copy = AddFormListMember(conditions, false);
        for (const char* name : kConditionProperties)
            copy->SetProperty(name, row->GetProperty(name));
    }
    return search;
}

// The query is fetched before CopyFormQuery runs, so a missing one throws before a stored search
// is recycled.
HObject* SearchFromQuery(uint32_t n, uint32_t queryId) { return CopyFormQuery(n, GetFormQuery(n, queryId, false)); }

namespace {

// A new search starts at the top, with drafts out of the way.
void StartFresh(HObject* search)
{
    for (const char* name : {"Head", "HID", "Reverse", "Stop"})
        SetEmpty(search, name);
    search->SetPropertyInt(SearchProp::NoDraft, 1);
}

}  // namespace

HObject* SearchFromHistory(uint32_t n, const char* searchId)
{
    HObject* history = FindFormSearchHistory(n, searchId);
    HObject* search = CopyFormQuery(n, history);
    StartFresh(search);
    return search;
}

void SetSearchSpan(HObject* search, int32_t span, const HDate& start, const HDate& end)
{
    // The span code is written in any case, but dates are written and checked for the custom span
    // alone; for another code, start and end are ignored.
    search->SetPropertyInt(SearchProp::Span, span);
    if (span != kSpanCustom)
        return;
    search->SetPropertyDate(SearchProp::SetDate, start);
    search->SetPropertyDate(SearchProp::EndDate, end);
    CheckDateRange(start, end);
}

HObject* SetFormSearchCondition(uint32_t n, int32_t span, const HDate& start, const HDate& end, int32_t conditionType,
                                const char* keyword, int32_t orFlag, int32_t fuzzy, int32_t count,
                                HProperties& arguments)
{
    // The same input is stored twice: as the search to run and as a history entry. The entry can
    // thus be searched again after the stored search has been recycled. Run settings go to the
    // search alone.
    HObject* search = NewFormSearch(n);
    SetSearchSpan(search, span, start, end);
    SetSearchQuery(n, search, conditionType, keyword, orFlag, fuzzy, count, arguments);
    HObject* history = NewFormSearchHistory(n);
    SetSearchSpan(history, span, start, end);
    SetSearchQuery(n, history, conditionType, keyword, orFlag, fuzzy, count, arguments);
    StartFresh(search);
    return search;
}

// ---- running ----------------------------------------------------------------------------------

int32_t RunFormSearch(uint32_t n, const HValue& timeStamp, const HValue& positionKey, uint32_t positionId)
{
    HFormSearch& engine = GetFormSearchObject();
    HValue bs;
    // The workspace is set before the row keys are compared below, as the engine is shared and may
    // still stand on another form.
    engine.SetProperty(SearchProp::BS, bs.SetInt(static_cast<int32_t>(n)));
    HObject* search = GetFormSearch(n, timeStamp);
    int32_t status = search->GetProperty(SearchProp::Status).GetInt();
    HValue newHeadKey;
    uint32_t newHeadId = 0;
    // A finished search is run again only when its cached rows do not serve the request. The
    // branches read a negative comparison as the position lying before the compared row. Before
    // "Head", the search restarts at "Prev"; before "Next", or with no "Next", the cached rows
    // suffice and 0 is answered; otherwise it restarts at "Next".
    if (status == HLRSearchManager::kStatusFinished) {
        if (!positionKey.IsEmpty()) {
            const HValue& prev = search->GetProperty(SearchProp::Prev);
            const HValue& next = search->GetProperty(SearchProp::Next);
            if (!prev.IsEmpty() && engine.CompareRowKeys(search->GetProperty(SearchProp::Head),
                                                         search->GetProperty(SearchProp::HID).GetDWord(), positionKey,
                                                         positionId) < 0) {
                // Copied, not referenced: the reset below empties "Prev" and "Next" before the new
                // head is written.
                newHeadKey = prev;
                newHeadId = search->GetProperty(SearchProp::PID).GetDWord();
            } else if (next.IsEmpty() || engine.CompareRowKeys(next, search->GetProperty(SearchProp::NID).GetDWord(),
                                                               positionKey, positionId) < 0) {
                return 0;
            } else {
                newHeadKey = next;
                newHeadId = search->GetProperty(SearchProp::NID).GetDWord();
            }
        } else if (search->GetProperty(SearchProp::Head).IsEmpty()) {
            return 0;
        }
        status = 0;
    }
    const uint32_t files = NewestDataFile(n);
    if (status == 0) {
        // The reset comes first because it also empties "Head", "HID", "Status" and "SDB", which
        // are filled here.
        ResetFormSearchResult(search);
        search->SetPropertyInt(SearchProp::Status, 1);
        if (!newHeadKey.IsEmpty()) {
            search->SetProperty(SearchProp::Head, newHeadKey);
            search->SetPropertyInt(SearchProp::HID, static_cast<int32_t>(newHeadId));
        }
        search->SetPropertyInt(SearchProp::SDB, static_cast<int32_t>(files));
    }
    // "SDB" counts down from the newest data file; at 0 no file is left and the page is told to
    // stop calling.
    if (search->GetProperty(SearchProp::SDB).GetInt() == 0)
        return 0;
    engine.LoadState(search);
    const int32_t progress = RunSlices(engine, files, false);
    // The slices commit and close the databases: fetch the search again.
    engine.SaveState(GetFormSearch(n, timeStamp));
    return progress;
}

HObject* GetFormSearchResult(uint32_t n, const HValue& timeStamp, int32_t rows, const HValue& headKey, uint32_t headId)
{
    HFormSearch& engine = GetFormSearchObject();
    // The answer belongs to the shared engine and is not a copy, so it should be used before the
    // engine serves another call.
    engine.ShowPage(GetFormSearch(n, timeStamp), rows, headKey, headId);
    return engine.GetObject("Result");
}

HObject* PrepareFormTotal(uint32_t n, uint32_t reportQueryId, int32_t mode)
{
    HObject* search = reportQueryId != 0 ? CopyFormQuery(n, GetFormReportQuery(n, reportQueryId, false))
                                         : NewFormSearch(n);
    search->SetPropertyInt(SearchProp::Mode, mode);
    HObject* settings = GetPersonalTotal(GetFormWorkSpaceId(n));
    // The user's total settings decide the period, also over one copied from the report query;
    // without a stored span the code 1 is used.
    const HValue& span = settings->GetProperty(SearchProp::Span);
    if (span.IsEmpty()) {
        search->SetPropertyInt(SearchProp::Span, 1);
    } else {
        search->SetProperty(SearchProp::Span, span);
        // The dates go along with the custom span alone.
        if (span.GetInt() == kSpanCustom) {
            search->SetProperty(SearchProp::SetDate, settings->GetProperty(SearchProp::SetDate));
            search->SetProperty(SearchProp::EndDate, settings->GetProperty(SearchProp::EndDate));
        }
    }
    return search;
}

int32_t RunFormTotal(uint32_t n, const HValue& timeStamp)
{
    HObject* search = GetFormSearch(n, timeStamp);
    const int32_t status = search->GetProperty(SearchProp::Status).GetInt();
    // Unlike a search, a finished total has no pages to move through, so it is never restarted
    // here.
    if (status == HLRSearchManager::kStatusFinished)
        return 0;
    const uint32_t files = NewestDataFile(n);
    if (status == 0) {
        ResetFormSearchResult(search);
        search->SetPropertyInt(SearchProp::Status, 1);
        search->SetPropertyInt(SearchProp::SDB, static_cast<int32_t>(files));
    }
    if (search->GetProperty(SearchProp::SDB).GetInt() == 0)
        return 0;
    HFormSearch& engine = GetFormSearchObject();
    HValue bs;
    engine.SetProperty(SearchProp::BS, bs.SetInt(static_cast<int32_t>(n)));
    engine.LoadState(search);
    // The form database is closed after each data file, which a search run does not ask for. As
    // there, the stored search is fetched again before saving.
    const int32_t progress = RunSlices(engine, files, true);
    engine.SaveState(GetFormSearch(n, timeStamp));
    return progress;
}

HObject* GetFormTotalUsers(uint32_t n, const HValue& timeStamp)
{
    HFormSearch& engine = GetFormSearchObject();
    // The totals live in the stored search, so they are loaded into the engine before its object
    // is handed out; the same holds for GetFormTotalItems.
    engine.LoadState(GetFormSearch(n, timeStamp));
    return engine.GetObject("TotalUsers");
}

HObject* GetFormTotalItems(uint32_t n, const HValue& timeStamp)
{
    HFormSearch& engine = GetFormSearchObject();
    engine.LoadState(GetFormSearch(n, timeStamp));
    return engine.GetObject("TotalItems");
}

// Counts the documents of one day directly in the engine, without a stored search or slices.
int32_t CountFormReport(uint32_t n, uint32_t reportQueryId, const HDate& date)
{
    HFormSearch& engine = GetFormSearchObject();
    HValue bs;
    engine.SetProperty(SearchProp::BS, bs.SetInt(static_cast<int32_t>(n)));
    // Cleared by hand, since the shared engine may hold values of an earlier search that a null
    // condition set might leave standing.
    engine.conditionType = 0;
    engine.orFlag = 0;
    if (reportQueryId != 0)
        engine.SetConditions(GetFormReportQuery(n, reportQueryId, false));
    else
        engine.SetConditions(nullptr);
    // Set after the conditions, so that the single day wins over a period the query may bring;
    // ComputeSpan then works from these values.
    engine.span = kSpanCustom;
    engine.startDate = date;
    engine.endDate = date;
    engine.ComputeSpan();
    return engine.CountInSpan();
}

bool IsFormTotalConfirmNeededFor(int32_t documents, HObject* settings)
{
    // 9999 documents never ask for confirmation; from 10000 on the period decides.
    if (documents < kConfirmDocuments || settings == nullptr)
        return false;
    const HValue& span = settings->GetProperty(SearchProp::Span);
    if (span.IsEmpty())
        return false;
    const int32_t code = span.GetInt();
    // These two span codes need confirming whatever the stored dates say.
    if (code == ToolsError::BadFilePosition || code == ToolsError::RecordTooLarge)
        return true;
    if (code != kSpanCustom)
        return false;
    const HValue& setDate = settings->GetProperty(SearchProp::SetDate);
    // A custom period without a start is open towards the past and counts as long.
    if (setDate.IsEmpty())
        return true;
    const HValue& endDate = settings->GetProperty(SearchProp::EndDate);
    HDate end;
    if (endDate.IsEmpty())
        end = GetSearchToday();
    else
        end = endDate.GetDate().date;
    // Confirmation starts at a full year: from 1 March to 1 March of the next year needs it, to
    // the last day of February does not. An empty end date counts as today.
    HDate yearLater = setDate.GetDate().date;
    yearLater.NextYear(yearLater.month, yearLater.day);
    return yearLater.Compare(end) <= 0;
}

bool IsFormTotalConfirmNeeded(uint32_t n)
{
    const int32_t documents = GetFormDocuments(n, false)->GetProperty(SearchProp::Count).GetInt();
    // Checked here first, so the user's total settings are not fetched for a small form.
    if (documents < kConfirmDocuments)
        return false;
    return IsFormTotalConfirmNeededFor(documents, GetPersonalTotal(GetFormWorkSpaceId(n)));
}
