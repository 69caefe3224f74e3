/*
 * Keeps a user's recent customer searches and totals as stored states and runs them in
 * time-limited slices. A setter takes a state, fills in its conditions and returns its time stamp;
 * the page passes that stamp to SearchCustomers or TotalCustomers until an empty value says the
 * run has ended, and then fetches the result. Between requests the progress lives in the state.
 * Within a request the work is done by one shared search object, which is loaded from the state
 * and saved back to it.
 */
#include "search/CustomerSearchStates.h"

#include "addressbook/CustomerDatabase.h"
#include "addressbook/CustomerQueries.h"
#include "app/HLRSystem.h"
#include "app/LRDataAccess.h"
#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/HString.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HNamedItems.h"
#include "objdb/HProperty.h"
#include "objdb/HRecordInterface.h"
#include "objdb/HVector.h"
#include "search/HCustomerSearch.h"
#include "search/PropertyNames.h"
#include "system/HGeneralSystem.h"
#include "system/SystemAccess.h"

namespace {

// The number of states kept in a list; one more search reuses the state at the head.
constexpr int kStateCount = 10;
// A request works at most this long on a search; the page calls again.
constexpr int32_t kSliceSeconds = 10;

// 0 stands for "no stamp": a value of another type never names a state.
int32_t StampOf(const HValue& value) { return value.GetType() == HValue::kTimeStamp ? value.GetTimeStampRef() : 0; }

HObject* TotalItemIds(HObject* holder)
{
    return GetChildObject(holder, "TotalItems", kInterfaceVector, "Items");
}

// Codes -1 and -3 mean companies, 0 and -2 persons. A positive code is a group id and counts as
// company if a company group of that id exists; other negative codes count as persons.
bool IsCompanyCode(uint32_t wid, int32_t cgid)
{
    if (cgid == -1 || cgid == -3)
        return true;
    if (cgid == 0 || cgid == -2)
        return false;
    return cgid > 0 && FindCompanyGroup(wid, false, uint32_t(cgid)) != nullptr;
}

// The number of customer data files: the newest one's number.
int32_t DataFileCount(uint32_t wid) { return OpenCustomerIndexFile(wid, false)->GetProperty(SearchProp::DBID).GetInt(); }

// A percentage that would read as "finished" still asks for another call.
int32_t Progress(int32_t done, int32_t total)
{
    // Also keeps the division below from dividing by zero.
    if (total <= 0)
        return 100;
    // Widened to 64 bits because done * 100 would overflow an int32_t above 21474836. 3 of 8 gives
    // 37, and 0 of 8 is raised to 1.
    const int32_t percent = int32_t(int64_t(done) * 100 / total);
    return percent < 1 ? 1 : (percent > 100 ? 100 : percent);
}

// Clears the run fields and starts the scan over every data file.
void StartRun(uint32_t wid, HObject* state, uint32_t restartId)
{
    // Has to come first, as it clears the same "HID", "SDB" and "Status" fields that are set next.
    ResetSearchResult(state);
    SetInt(state, SearchProp::Status, 1);
    if (restartId != 0)
        SetInt(state, SearchProp::HID, int32_t(restartId));
    // The scan starts at the newest file's number; RunDataFiles reads 0 as nothing left to scan.
    SetInt(state, SearchProp::SDB, DataFileCount(wid));
}

// The slices of a started search or total; the empty value when the scan
// ended within this request.
HValue RunDataFiles(uint32_t wid, const HValue& ts, HObject* state)
{
    const int32_t total = DataFileCount(wid);
    // Covers a workspace without data files as well as a scan that has already run out.
    if (state->GetProperty(SearchProp::SDB).GetInt() == 0)
        return HValue();
    HCustomerSearch& search = GetCustomerSearchObject();
    search.workspaceId = wid;
    search.LoadState(state);
    const int32_t begin = GetCurrentTimeStamp();
    // At least one Search call is made, so each request gets further. The clock is read between
    // calls, which means a single long call can exceed the limit.
    do {
        search.Search();
    } while (search.dataFile > 0 && GetCurrentTimeStamp() - begin < kSliceSeconds);
    const bool done = search.dataFile <= 0;
    // Brought to exactly 0 before the state is saved, as a negative number would not pass for
    // finished in the test at the top.
    if (done)
        search.dataFile = 0;
    // The scan committed and closed the files: the state is looked up anew.
    HObject* again = GetPersonalSearch(wid, ts);
    search.SaveState(again);
    if (done)
        return HValue();
    // A scan cut short before its first row must not read as "not started"
    // at the next call, which would begin it again.
    if (again->GetProperty(SearchProp::Status).GetInt() == 0)
        SetInt(again, SearchProp::Status, 1);
    // With 8 files and dataFile at 5, this reports 3 of 8, or 37.
    return HValue().SetInt(Progress(total - search.dataFile, total));
}

}  // namespace

// The search object belongs to the system and is shared by searches, totals and exports. Callers
// set its workspace before using it, because it may still hold the previous one. A missing object
// or one of another class raises the exception.
HCustomerSearch& GetCustomerSearchObject()
{
    HCustomerSearch* search = dynamic_cast<HCustomerSearch*>(GetLRSystem().GetCustomerSearch());
    if (search == nullptr)
        throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
    return *search;
}

HObject* GetCustomerSearchList(uint32_t wid)
{
    return GetChildObject(GetPersonalCustomerSettings(wid), "SearchList", kInterfaceCollection, "List");
}

// Returns a state without conditions or results, already in the list and stamped. Taking one may
// discard the user's oldest search, so callers validate their input before calling this.
HObject* TakeCustomerSearchState(uint32_t wid)
{
    HObject* listObject = GetCustomerSearchList(wid);
    HCollection* list = ToCollection(listObject);
    // Determined before a state is added or reused, so the stamp of a reused state counts too.
    int32_t newest = 0;
    HIterator* it = list->GetIterator();
    while (it != nullptr && it->HasNext())
        if (HObject* state = it->GetNext(); state != nullptr && StampOf(state->GetProperty(SearchProp::TimeStamp)) > newest)
            newest = StampOf(state->GetProperty(SearchProp::TimeStamp));
    HObject* state = nullptr;
    if (list->GetCount() < kStateCount) {
        state = CreateStoredObject("Object", listObject);
        list->AddTail(ToPersist(state));
    } else {
        // States move to the tail when taken, which leaves the one taken longest ago at the head.
        state = list->GetHead();
        list->MoveToTail(state->GetOID());
        // Removes the earlier search's conditions and result. Its stamp is replaced below, so a
        // page still holding the old stamp no longer finds a state.
        ClearSearchState(state);
    }
    // The page names a state by its stamp: a new one is never older than
    // the newest one, so two searches of one second stay apart.
    int32_t stamp = GetCurrentTimeStamp();
    // With 1000 as the newest stamp and the clock also at 1000, the new state gets 1001. This also
    // holds when the clock has been set back.
    if (stamp <= newest)
        stamp = newest + 1;
    state->SetProperty(SearchProp::TimeStamp, HValue().SetTimeStamp(stamp));
    return state;
}

HObject* FindCustomerSearchState(uint32_t wid, const HValue& ts)
{
    const int32_t wanted = StampOf(ts);
    // Without this test a value that is no stamp would match a state that has none.
    if (wanted == 0)
        return nullptr;
    HCollection* list = ToCollection(GetCustomerSearchList(wid));
    HIterator* it = list != nullptr ? list->GetIterator() : nullptr;
    while (it != nullptr && it->HasNext())
        if (HObject* state = it->GetNext(); state != nullptr && StampOf(state->GetProperty(SearchProp::TimeStamp)) == wanted)
            return state;
    return nullptr;
}

// The throwing form of the lookup: callers can use the returned state without a null check.
HObject* GetPersonalSearch(uint32_t wid, const HValue& ts)
{
    HObject* state = FindCustomerSearchState(wid, ts);
    if (state == nullptr)
        throw HLRException(LrError::SavedSearchNotFound, __FILE__, __LINE__);
    return state;
}

// Leaves the conditions alone, so the same search can be run again from the start or from another
// page.
void ResetSearchResult(HObject* holder)
{
    for (const char* name : {"Count", "PrevCount", "Head", "Prev", "Next", "HID", "PID", "NID", "SDB", "Status"})
        Clear(holder, name);
    for (const char* name : {"Result", "DBTable"})
        if (HRecordInterface* record = ToRecord(holder->GetObject(name)))
            record->RemoveAllFields();
}

// Clears conditions, totals settings and the result, but not the time stamp, which
// TakeCustomerSearchState overwrites.
void ClearSearchState(HObject* holder)
{
    for (const char* name :
         {"Company", "CGID", "UID", "OR", "Fuzzy", "Mode", "Start", "CacheSize", "TotalGroup"})
        Clear(holder, name);
    if (HCollection* conditions = ToCollection(holder->GetObject("Conditions")))
        conditions->RemoveAll();
    if (HVector* items = ToVector(holder->GetObject("TotalItems")))
        items->RemoveAll();
    ResetSearchResult(holder);
}

void SetCustomerSearchCondition(uint32_t wid, HObject* holder, int32_t orFlag, int32_t fuzzy, int32_t count,
                                int32_t cgid, HProperties* request)
{
    SetCustomerConditionsFromRequest(wid, holder, IsCompanyCode(wid, cgid), orFlag, fuzzy, count, request);
    // Written last, so the caller's code stands whatever the call above stored.
    SetInt(holder, SearchProp::CGID, cgid);
}

HValue SetSearchCondition(uint32_t wid, HProperties* request)
{
    const bool company = GetRequestValue(request, "Company").GetInt() != 0;
    // Taken once the request's kind is known; the stamp returned at the end is what the page uses
    // to run this search.
    HObject* state = TakeCustomerSearchState(wid);
    SetCustomerConditionsFromRequest(wid, state, company, GetRequestValue(request, "OR").GetInt(),
                                     GetRequestValue(request, "Fuzzy").GetInt(), GetRequestValue(request, "CC").GetInt(),
                                     request);
    return HValue(state->GetProperty(SearchProp::TimeStamp));
}

HValue SetSearchQuery(uint32_t wid, int32_t cgid, uint32_t queryId)
{
    const bool company = IsCompanyCode(wid, cgid);
    // Looked up before a state is taken, so an unknown query does not cost the user a kept search.
    HObject* query = FindCustomerQuery(wid, company, queryId, false);
    if (query == nullptr)
        throw HLRException(LrError::CustomerQueryNotFound, __FILE__, __LINE__);
    HObject* state = TakeCustomerSearchState(wid);
    CopyCustomerConditions(state, query);
    // These two codes additionally record the current user's id in the state.
    if (cgid == -2 || cgid == -3)
        SetInt(state, SearchProp::UID, int32_t(GetGeneralSystem().GetCurrentUID()));
    // Set after the copy, so the requested kind and code win over those of the stored query.
    SetFlag(state, SearchProp::Company, company);
    SetInt(state, SearchProp::CGID, cgid);
    return HValue(state->GetProperty(SearchProp::TimeStamp));
}

// Starts, continues or repages a search and returns a percentage while work remains, or the empty
// value when the result is ready. Status 0 starts a run, an unfinished state goes on where it
// stopped, and a finished one is run again only if the position lies outside the kept page.
HValue SearchCustomers(uint32_t wid, const HValue& ts, uint32_t position)
{
    HObject* state = GetPersonalSearch(wid, ts);
    const int32_t status = state->GetProperty(SearchProp::Status).GetInt();
    if (status == HLRSearchManager::kStatusFinished) {
        const uint32_t hid = state->GetProperty(SearchProp::HID).GetDWord();
        const uint32_t nid = state->GetProperty(SearchProp::NID).GetDWord();
        uint32_t restartId = 0;
        // Ids fall from page to page. With "HID" 500 and "NID" 300, position 600 restarts from
        // "PID", position 250 restarts from 300, and position 400 lies within the kept result and
        // needs no run.
        if (position != 0) {
            if (hid != 0 && hid < position)
                restartId = state->GetProperty(SearchProp::PID).GetDWord();
            else if (nid != 0 && nid >= position)
                restartId = nid;
            else
                return HValue();
        } else if (hid == 0) {
            return HValue();
        }
        // For position 0 the restart id is still 0, so "HID" stays cleared and the run begins with
        // the first page.
        StartRun(wid, state, restartId);
    } else if (status == 0) {
        StartRun(wid, state, 0);
    }
    return RunDataFiles(wid, ts, state);
}

HObject* GetCustomerSearchResult(uint32_t wid, const HValue& ts, int32_t rows, const HValue& head)
{
    HObject* state = GetPersonalSearch(wid, ts);
    HCustomerSearch& search = GetCustomerSearchObject();
    search.workspaceId = wid;
    // Stays empty when no head is given, which ShowPage can tell apart from a head of 0.
    HValue headKey;
    if (!head.IsEmpty())
        headKey.SetInt(head.GetInt());
    // Customer pages are walked by id: the head is the id of the page's
    // first customer (the "Next" of the page before), 0 for the first page.
    search.ShowPage(state, rows, headKey, head.GetDWord());
    // Read from the shared search object, so use it before another search, total or export works
    // on that object.
    return search.GetObject("Result");
}

void SetSearchItem(uint32_t wid, const char* text)
{
    GetPersonalCustomerSettings(wid)->SetPropertyCString(SearchProp::SearchItem, text != nullptr ? text : "");
}

HValue SetSearchTotal(uint32_t wid, bool company, uint32_t queryId, bool totalGroup,
                      const std::vector<uint32_t>& itemIds)
{
    // Tested before a state is taken, so a refused request discards no kept search. A group total
    // alone is enough, without item ids.
    if (!totalGroup && itemIds.empty())
        throw HLRException(LrError::TotalWithoutGroup, __FILE__, __LINE__);
    // A query id of 0 means totals without stored conditions.
    HObject* query = queryId != 0 ? FindCustomerReportQuery(wid, company, queryId, false) : nullptr;
    HObject* state = TakeCustomerSearchState(wid);
    if (query != nullptr)
        CopyCustomerConditions(state, query);
    // Set after the conditions are copied, so the mode, code and kind of the total override what
    // the query brought along.
    SetInt(state, SearchProp::Mode, HLRSearchManager::kModeTotalItems);
    SetInt(state, SearchProp::CGID, company ? -1 : 0);
    SetFlag(state, SearchProp::Company, company);
    SetFlag(state, SearchProp::TotalGroup, totalGroup);
    HVector* items = ToVector(TotalItemIds(state));
    // The vector of a reused state was emptied by ClearSearchState, so just the ids of this
    // request end up in it.
    for (uint32_t id : itemIds)
        items->Add(HValue().SetInt(int32_t(id)));
    return HValue(state->GetProperty(SearchProp::TimeStamp));
}

HValue SetSearchTotalCompany(uint32_t wid, uint32_t queryId, bool totalGroup, const std::vector<uint32_t>& itemIds)
{
    return SetSearchTotal(wid, true, queryId, totalGroup, itemIds);
}

HValue SetSearchTotalPerson(uint32_t wid, uint32_t queryId, bool totalGroup, const std::vector<uint32_t>& itemIds)
{
    return SetSearchTotal(wid, false, queryId, totalGroup, itemIds);
}

// The counterpart of SearchCustomers for totals. There are no pages to move between, so a finished
// state is never run again.
HValue TotalCustomers(uint32_t wid, const HValue& ts)
{
    HObject* state = GetPersonalSearch(wid, ts);
    const int32_t status = state->GetProperty(SearchProp::Status).GetInt();
    if (status == HLRSearchManager::kStatusFinished)
        return HValue();
    if (status == 0)
        StartRun(wid, state, 0);
    return RunDataFiles(wid, ts, state);
}

HObject* GetCustomerTotalItems(uint32_t wid, const HValue& ts)
{
    HObject* state = GetPersonalSearch(wid, ts);
    HCustomerSearch& search = GetCustomerSearchObject();
    search.workspaceId = wid;
    // Loads the state into the shared object first; otherwise the items returned would be those of
    // whatever it worked on last.
    search.LoadState(state);
    return search.GetObject("TotalItems");
}
