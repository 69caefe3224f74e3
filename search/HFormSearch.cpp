/*
 * Searches the documents of one form application, counts them per user or per item option, and
 * writes them as CSV rows. Search walks the time-stamp map of a single data file, matches each
 * document through the base class and the MatchCondition override here, then counts dataFile down
 * so that the next call takes the next lower file. Rows, count, status and paging keys live in the
 * object and carry over between those calls. Paged and from-start runs also note the largest
 * matching RID per data file in dataFileTable; LoadState and SaveState keep that table, and
 * AddResult uses it to find the data file of a bare RID. Export needs workspaceId and dateItemType
 * before its first row, so both are settled before the base class takes over.
 */
#include "search/HFormSearch.h"

#include <cstdlib>

#include "addressbook/CustomerDatabase.h"
#include "forms/FormDatabase.h"
#include "app/HLRUser.h"
#include "core/HException.h"
#include "core/TextUtils.h"
#include "markup/OutputSink.h"
#include "objdb/HBTreeMap.h"
#include "objdb/HCollection.h"
#include "objdb/HMap.h"
#include "objdb/HPersist.h"
#include "objdb/HPropertyTable.h"
#include "objdb/HRecord.h"
#include "objdb/HRecordInterface.h"
#include "objdb/HTimeStampMap.h"
#include "objdb/HVector.h"
#include "search/PropertyNames.h"
#include "app/HLRSystem.h"
#include "system/HGeneralSystem.h"
#include "system/SystemAccess.h"

namespace {

// Operators 1 and 4 are met by one matching value, 2 and 3 need all of them. An operator outside 1
// to 4 belongs to neither group, so code using these helpers must decide that case itself.
bool AnyOperator(int32_t op) { return op == 1 || op == 4; }
bool EveryOperator(int32_t op) { return op == 2 || op == 3; }

// Unloads an object a walk loaded, unless it holds changes.
void ReleaseLoaded(HTimeStampItem* item, HDatabase* database, bool held)
{
    // The caller takes held before it loads the object: true means the object was in memory
    // already and other code may still point to it, so it stays loaded.
    if (held)
        return;
    HPersist* persist = ToPersist(item->GetLoaded(database));
    // The item's pointer is cleared only after Unload reports success; a modified object or a
    // refused unload keeps its pointer.
    if (persist != nullptr && !persist->IsModified() && persist->Unload())
        item->object = nullptr;
}

// Gives one text per member, so an empty collection yields an empty vector, which MatchTexts
// treats as a test of the empty value.
std::vector<HString> PropertyTexts(HObject* list, const char* property)
{
    std::vector<HString> texts;
    for (HObject* member : GetCollectionMembers(list))
        texts.push_back(member->GetProperty(property).GetText());
    return texts;
}

}  // namespace

// ---- script face ------------------------------------------------------------------------------

namespace {

// The form search's own name; the rest are the time-stamp search's.
constexpr HPropertyTable kProperties{{
    PropertyMember<&HFormSearch::applicationId>(SearchProp::BS),
}};

}  // namespace

const HValue& HFormSearch::GetProperty(const char* name)
{
    return kProperties.GetOr(*this, name, m_answer, [&]() -> const HValue& { return HLRTimeStampSearch::GetProperty(name); });
}

int HFormSearch::SetProperty(const char* name, const HValue& value)
{
    return kProperties.SetOr(*this, name, value, [&] { return HLRTimeStampSearch::SetProperty(name, value); });
}

// ---- data file table ------------------------------------------------------------------------------

void HFormSearch::SetDataFileEntry(uint32_t dataFile, uint32_t largestRid)
{
    // Entries stay unique and ascending by data file number, because FindDataFile takes the first
    // one that fits. A known number has its RID replaced, a new one goes in front of the first
    // larger number. The insert invalidates the iterator, hence the immediate return.
    for (auto it = dataFileTable.begin(); it != dataFileTable.end(); ++it) {
        if (it->first == dataFile) {
            it->second = largestRid;
            return;
        }
        if (it->first > dataFile) {
            dataFileTable.insert(it, {dataFile, largestRid});
            return;
        }
    }
    dataFileTable.emplace_back(dataFile, largestRid);
}

// Relies on RIDs growing with the data file number. With entries (1, 500) and (2, 900), RID 500
// gives 1, RID 620 gives 2, and RID 901 lies beyond the table and gives 0.
uint32_t HFormSearch::FindDataFile(uint32_t rid)
{
    for (const auto& entry : dataFileTable) {
        if (entry.second >= rid)
            return entry.first;
    }
    return 0;
}

int HFormSearch::LoadDataFileTable(HObject* record)
{
    // Cleared before the type check, so a null or foreign object leaves an empty table and not the
    // entries of an earlier load.
    dataFileTable.clear();
    HRecord* stored = dynamic_cast<HRecord*>(record);
    if (stored == nullptr)
        return 0;
    HPersistItems<HValueItem>& fields = stored->GetFieldItems();
    for (HPosition pos = fields.GetHeadPosition(); pos != nullptr;) {
        HValueItem* field = fields.GetNext(pos);
        // The field id is the data file number and its value the largest RID, the same layout
        // SaveState writes.
        SetDataFileEntry(static_cast<uint32_t>(field->id), field->value.GetDWord());
    }
    return 1;
}

// ---- stored state -----------------------------------------------------------------------------------

int HFormSearch::LoadState(HObject* stored)
{
    // The mode is read from the stored object because the base class has not loaded its state into
    // this one yet. For a count-only search the table is left as it is.
    if (stored != nullptr && stored->GetProperty(SearchProp::Mode).GetInt() != kModeCountOnly)
        LoadDataFileTable(stored->GetObject("DBTable"));
    return HLRTimeStampSearch::LoadState(stored);
}

int HFormSearch::SaveState(HObject* stored)
{
    if (stored != nullptr && mode != kModeCountOnly) {
        HRecordInterface* fields = ToRecord(GetChildObject(stored, "DBTable", kInterfaceRecord, "Record"));
        // Old fields go first; otherwise data files that are no longer in the table would come
        // back with the next load.
        fields->RemoveAllFields();
        HValue value;
        for (const auto& entry : dataFileTable)
            fields->SetField(static_cast<int>(entry.first), value.SetInt(static_cast<int32_t>(entry.second)));
    }
    return HLRTimeStampSearch::SaveState(stored);
}

int HFormSearch::ShowPage(HObject* stored, int32_t rows, const HValue& head, uint32_t headOid)
{
    // AddResult looks data files up in this table, so it has to be in place before the base class
    // puts the page together.
    if (stored != nullptr && stored->GetProperty(SearchProp::Mode).GetInt() != kModeCountOnly)
        LoadDataFileTable(stored->GetObject("DBTable"));
    return HLRTimeStampSearch::ShowPage(stored, rows, head, headOid);
}

int HFormSearch::AddResult(uint32_t oid, const HValue& key)
{
    // The data file is 0 when no table entry reaches this RID.
    results.AddTail(oid, FindDataFile(oid), key, nullptr);
    return 1;
}

// ---- matching -----------------------------------------------------------------------------------

HObject* HFormSearch::DocumentOf(HObject* object)
{
    // Null comes back as null and a persistent object as itself, so callers may pass either a
    // document or a view node made by FillViewNode.
    if (object == nullptr || ToPersist(object) != nullptr)
        return object;
    // A view node of an export names its document by RID and data file.
    const uint32_t rid = object->GetProperty(SearchProp::OID).GetDWord();
    const uint32_t m = object->GetProperty(SearchProp::DBID).GetDWord();
    return FindFormDocument(applicationId, rid, m, false);
}

int HFormSearch::MatchAll(HObject* document)
{
    HObject* target = DocumentOf(document);
    if (target == nullptr)
        return 0;
    return HLRTimeStampSearch::MatchAll(target);
}

int HFormSearch::MatchTexts(const std::vector<HString>& texts, HSearchCondition& condition)
{
    // A document without any text can still meet a condition that accepts the empty value,
    // whatever its operator.
    if (texts.empty())
        return condition.Match(HValue::GetEmptyValue(), 0);
    const int32_t op = condition.op;
    if (!AnyOperator(op) && !EveryOperator(op))
        return 0;
    for (const HString& text : texts) {
        HValue value;
        value.SetString(text);
        const int matched = condition.Match(value, fuzzy);
        // Stops at the first text that settles the result: a match for 1 and 4, a miss for 2 and
        // 3. Coming out of the loop therefore means no match for the first pair and no miss for
        // the second.
        if (AnyOperator(op) && matched != 0)
            return 1;
        if (EveryOperator(op) && matched == 0)
            return 0;
    }
    return EveryOperator(op) ? 1 : 0;
}

int HFormSearch::MatchCondition(HObject* document, HSearchCondition& condition)
{
    if (document == nullptr)
        return 0;
    // A non-zero itemId selects the values of a form item, and the condition's name is then not
    // looked at.
    if (condition.itemId != 0) {
        HObject* items = document->GetObject("Items");
        HObject* values = nullptr;
        if (items != nullptr) {
            // The items come either as a map keyed by the integer id or as an object with children
            // named by the decimal id: item 12 is Find(12) in the one and GetObject("12") in the
            // other.
            if (HMap* map = ToMap(items)) {
                HValue key;
                key.SetInt(static_cast<int32_t>(condition.itemId));
                values = map->Find(key);
            } else {
                HString name;
                name.Format("%u", condition.itemId);
                values = items->GetObject(name.GetText());
            }
        }
        HVector* vector = ToVector(values);
        // An item that is absent or has no values is tested once as the empty value, as MatchTexts
        // does for an empty list.
        if (vector == nullptr || vector->GetCount() == 0)
            return condition.Match(HValue::GetEmptyValue(), 0);
        const int32_t op = condition.op;
        for (int i = 0; i < vector->GetCount(); ++i) {
            HValue value = vector->GetAt(i);
            // User items hold user ids while the condition is compared with names, so the id is
            // read out before the name takes its place.
            if (condition.kind == HSearchCondition::kUser) {
                HString name;
                GetUserName(value.GetDWord(), name);
                value.SetString(name);
            }
            const int matched = condition.Match(value, fuzzy);
            // With values A and B and a condition only B meets, operator 1 passes A by and returns
            // 1 at B, while operator 2 returns 0 at A. Unlike in MatchTexts, an operator outside 1
            // to 4 is decided by the first value alone.
            if (matched != 0 && !EveryOperator(op))
                return 1;
            if (matched == 0 && !AnyOperator(op))
                return 0;
        }
        return EveryOperator(op) ? 1 : 0;
    }
    const char* name = condition.name.GetText();
    if (SameName(name, "Creator")) {
        // A condition of the user kind is compared with the creator's name property, any other
        // kind with the user id.
        const char* property = condition.kind == HSearchCondition::kUser ? "Creator" : "UID";
        return condition.Match(document->GetProperty(property), fuzzy);
    }
    if (SameName(name, "DateTime"))
        return condition.Match(document->GetProperty(SearchProp::SetDate), fuzzy);
    if (SameName(name, "Customer")) {
        // Customers and their persons go into one flat list, so operators 2 and 3 demand that
        // every customer name and every person name matches.
        std::vector<HString> names;
        for (HObject* customer : GetCollectionMembers(document->GetObject("Customers"))) {
            names.push_back(customer->GetProperty(SearchProp::Name).GetText());
            for (HObject* person : GetCollectionMembers(customer->GetObject("Persons")))
                names.push_back(person->GetProperty(SearchProp::Name).GetText());
        }
        return MatchTexts(names, condition);
    }
    if (SameName(name, "File"))
        return MatchTexts(PropertyTexts(document->GetObject("Files"), "FileName"), condition);
    if (SameName(name, "Comment"))
        return MatchTexts(PropertyTexts(document->GetObject("Comments"), "Data"), condition);
    return condition.Match(document->GetProperty(name), fuzzy);
}

// ---- searching -----------------------------------------------------------------------------------

void HFormSearch::Search()
{
    if (applicationId == 0)
        return;
    const uint32_t n = applicationId;
    // The keyword looks into the subject, the customers, the comments and
    // every text item of this application, set afresh for every run (the
    // search object outlives a run, and the next may be of another form).
    HSearchItems& places = keyword.GetSearchItems();
    places.RemoveAll();
    HValue place;
    for (const char* field : {"Subject", "Customer", "Comment"})
        places.Add(place.SetCString(field));
    for (HObject* item : GetCollectionMembers(GetFormItems(n, false))) {
        if (SameName(item->GetProperty(SearchProp::Type).GetText().GetText(), "Text")) {
            HString field;
            field.Format("Item-%u", item->GetOID());
            places.Add(place.SetString(field));
        }
    }
    HLRSystem& system = System();
    system.Commit();
    system.Close();

    // A data file number of zero or below becomes 0, which opens no map; the run then finds
    // nothing but still goes through the closing steps and the countdown.
    const uint32_t m = dataFile > 0 ? static_cast<uint32_t>(dataFile) : 0;
    uint32_t largest = 0;
    HTimeStampMap* map = nullptr;
    if (m != 0 && OpenFormDataFile(n, m, false) != nullptr)
        map = dynamic_cast<HTimeStampMap*>(GetFormDataDocuments(n, m, false));
    if (map != nullptr) {
        map->SetCanDeactivate(1);
        // Totals walk upwards from the start stamp, the other modes downwards from the end stamp,
        // so that paged rows arrive newest first.
        const bool ascending = mode == kModeTotalUsers || mode == kModeTotalItems;
        map->SetReverse(ascending ? 0 : 1);
        // A bound that is not a time stamp leaves its side of the span open; the 0 put in its
        // place is never compared.
        const bool hasStart = startStamp.GetType() == HValue::kTimeStamp;
        const bool hasEnd = endStamp.GetType() == HValue::kTimeStamp;
        const int32_t first = hasStart ? startStamp.GetTimeStampRef() : 0;
        const int32_t last = hasEnd ? endStamp.GetTimeStampRef() : 0;
        const HValue from = ascending ? startStamp : endStamp;
        HDatabase* database = map->GetDatabase();
        if (map->Seek(from, 0) != 0) {
            HTimeStampMap::Node* node = nullptr;
            while (map->HasNext()) {
                HTimeStampItem* item = map->NextItem(node);
                if (item == nullptr)
                    break;
                // The start belongs to the span and the end does not: with 100 and 200, keys 100
                // and 199 are in and 200 is out. This test ends the walk at the far bound. Going
                // upwards, the start bound rests on Seek alone, as the loop does not check it
                // again.
                if (ascending ? (hasEnd && item->key >= last) : (hasStart && item->key < first))
                    break;
                // The end stamp is the midnight after the span: not in it.
                if (!ascending && hasEnd && item->key >= last)
                    continue;
                // Must be asked before GetObject, which loads the document and would make every
                // item look held.
                const bool held = item->GetLoaded(database) != nullptr;
                HObject* document = item->GetObject(database);
                if (document == nullptr)
                    continue;
                // Calls the base version directly, since the document is already loaded and
                // DocumentOf has nothing to resolve.
                if (HLRTimeStampSearch::MatchAll(document) != 0) {
                    count++;
                    const uint32_t rid = document->GetProperty(SearchProp::RID).GetDWord();
                    HValue key;
                    key.SetTimeStamp(item->key);
                    if (rid > largest)
                        largest = rid;
                    if (mode == kModeTotalUsers) {
                        CountUser(document);
                    } else if (mode == kModeTotalItems) {
                        CountItems(document);
                    } else if (mode == kModePaged) {
                        // Each match goes in first and the window is trimmed afterwards. Once the
                        // head row has passed, the list is capped at the previous rows, one page
                        // and rowMargin. That margin must be at least 1, or the row that supplies
                        // nextKey would be trimmed away.
                        results.InsertSorted(rid, m, key, nullptr, 0);
                        if (status == kStatusHeadPassed) {
                            if (results.GetCount() > rowMargin + cacheSize + prevCount)
                                results.RemoveTail();
                        } else if (headKey.IsEmpty()) {
                            // Without a head key the first match is itself the head of the page.
                            status = kStatusHeadPassed;
                        } else if (CompareRowKeys(key, rid, headKey, headId) > 0) {
                            // This row comes before the head, so it belongs to the previous page,
                            // of which only the last cacheSize rows are kept. With cacheSize 10
                            // and 25 such rows, prevCount stops at 10 and rows 16 to 25 remain.
                            if (results.GetCount() > cacheSize)
                                results.RemoveHead();
                            else
                                prevCount++;
                        } else {
                            // Reached by the head row or the first match behind it, so paging
                            // still works when the head document no longer exists or no longer
                            // matches.
                            status = kStatusHeadPassed;
                        }
                    } else if (mode == kModeFromStart) {
                        if (status == kStatusHeadPassed) {
                            if (results.GetCount() < cacheSize)
                                results.InsertSorted(rid, m, key, nullptr, 0);
                        } else if (count >= start) {
                            // The match that brings count up to start is the first row kept: start
                            // 21 with cacheSize 10 keeps matches 21 to 30. Search does not reset
                            // count, so the numbering runs on across data files.
                            status = kStatusHeadPassed;
                            results.InsertSorted(rid, m, key, nullptr, 0);
                        }
                    }
                }
                // The document may be gone after this, which is why its RID and key were taken
                // into locals above.
                ReleaseLoaded(item, database, held);
            }
        }
    }
    CloseFormDatabase();
    if (mode == kModePaged) {
        // Row 0 opens the previous page if there are rows before the head. The current page begins
        // at index prevCount, so with prevCount 10 and cacheSize 10 the next page starts with the
        // row at index 20.
        if (prevCount != 0 && results.GetCount() > 0) {
            prevKey = results.GetAt(0)->key;
            prevId = results.GetAt(0)->oid;
        }
        if (results.GetCount() > cacheSize + prevCount) {
            HSearchResult* next = results.GetAt(cacheSize + prevCount);
            nextKey = next->key;
            nextId = next->oid;
        }
    }
    // A data file without a match is entered with 0, which FindDataFile passes over for any RID
    // above 0.
    if (mode == kModePaged || mode == kModeFromStart)
        SetDataFileEntry(m, largest);
    dataFile--;
}

int32_t HFormSearch::CountInSpan()
{
    if (applicationId == 0)
        return 0;
    // Walks the document map of the whole application in one go, unlike Search, which opens one
    // data file per call.
    auto* map = dynamic_cast<HTimeStampMap*>(GetFormDocuments(applicationId, false));
    if (map == nullptr)
        return 0;
    map->SetCanDeactivate(1);
    map->SetReverse(0);
    // With no conditions to test, entries are counted from the map alone and no document is
    // loaded. WriteExportRow uses the same rule to decide whether it has to match.
    const bool all = conditionType != 1 && conditions.GetCount() == 0;
    const bool hasEnd = endStamp.GetType() == HValue::kTimeStamp;
    const int32_t last = hasEnd ? endStamp.GetTimeStampRef() : 0;
    int32_t found = 0;
    if (map->Seek(startStamp, 0) == 0)
        return 0;
    HDatabase* database = map->GetDatabase();
    HTimeStampMap::Node* node = nullptr;
    while (map->HasNext()) {
        HTimeStampItem* item = map->NextItem(node);
        if (item == nullptr || (hasEnd && item->key >= last))
            break;
        if (all) {
            found++;
            continue;
        }
        uint32_t m = 0;
        // The map entry has to be resolved to its data file before the document can be fetched; an
        // entry for which that fails is not counted.
        if (!ReadEntryDataFile(item, database, m))
            continue;
        HObject* document = PeekFormDocument(applicationId, m, item->oid, false);
        if (document == nullptr)
            continue;
        if (HLRTimeStampSearch::MatchAll(document) != 0)
            found++;
        HPersist* persist = ToPersist(document);
        if (persist != nullptr && !persist->IsModified())
            persist->Unload();
    }
    return found;
}

// ---- totals -----------------------------------------------------------------------------------

void HFormSearch::CountUser(HObject* document)
{
    const HValue& uid = document->GetProperty(SearchProp::UID);
    // Documents without a user id are left out, so the user totals can add up to less than count.
    if (uid.IsEmpty())
        return;
    totalUsers.TallyUser(uid.GetDWord());
}

int HFormSearch::CountItems(HObject* document)
{
    HObject* items = document->GetObject("Items");
    HMap* map = ToMap(items);
    for (HObject* item : GetCollectionMembers(GetFormItems(applicationId, false))) {
        const char* type = item->GetProperty(SearchProp::Type).GetText().GetText();
        // Only these two item types are tallied. Each value counts on its own, so a document with
        // two chosen options adds to both.
        if (!SameName(type, "Select") && !SameName(type, "User"))
            continue;
        HValue key;
        key.SetInt(static_cast<int32_t>(item->GetOID()));
        HVector* values = map != nullptr ? ToVector(map->Find(key)) : nullptr;
        if (values == nullptr)
            continue;
        for (int i = 0; i < values->GetCount(); ++i) {
            HValue text(values->GetAt(i));
            HString name;
            if (text.GetType() == HValue::kString)
                name = text.GetText();
            else
                name.Format("%d", text.GetInt());
            // Options are tallied by text; a value that is not a string is turned into its decimal
            // form first, so user id 42 is counted under "42".
            totalItems.TallyItemOption(static_cast<int32_t>(item->GetOID()), name.GetText());
        }
    }
    return 0;
}

// ---- export -----------------------------------------------------------------------------------

void HFormSearch::Export()
{
    if (applicationId == 0)
        return;
    // A workspace already set is kept, otherwise it comes from the application. WriteCustomerCells
    // needs it to look up customer records.
    if (workspaceId == 0)
        workspaceId = GetFormWorkSpaceId(applicationId);
    if (workspaceId == 0)
        return;
    // Has to be set before the base class runs, because WriteExportRow derives the number of date
    // cells from it.
    dateItemType = GetFormDateTimeType(applicationId);
    HLRTimeStampSearch::Export();
}

HObject* HFormSearch::GetSourceCollection()
{
    HObject* map = GetFormDocuments(applicationId, false);
    return map != nullptr ? map->GetObject("RowSet") : nullptr;
}

// Stores only ids on the node. DocumentOf later reads OID and DBID back to find the document, so
// both must be set here.
void HFormSearch::FillViewNode(HObject* node, HObject* object)
{
    HValue value;
    node->SetProperty(SearchProp::AID, value.SetInt(static_cast<int32_t>(applicationId)));
    node->SetProperty(SearchProp::OID, value.SetInt(static_cast<int32_t>(object->GetOID())));
    node->SetProperty(SearchProp::DBID, object->GetProperty(SearchProp::DBID));
}

// View nodes carry ids and not documents, so the database can be closed here and DocumentOf can
// still fetch the documents afterwards.
void HFormSearch::AfterScan() { CloseFormDatabase(); }

void HFormSearch::FinishChunk() { CloseFormDatabase(); }

// Closes the current quoted cell and opens the next, so it may only be called between the quotes
// that WriteExportRow puts around a column.
void HFormSearch::NextCell() { WriteOutput("\",\""); }

void HFormSearch::WriteCustomerCells(HObject* document, int32_t index)
{
    std::vector<HObject*> customers = GetCollectionMembers(document->GetObject("Customers"));
    // The index counts from 1; one past the end of the list gives no customer.
    HObject* customer = index >= 1 && size_t(index) <= customers.size() ? customers[size_t(index - 1)] : nullptr;
    const bool companies = IsCompanyDisabled() == 0;
    // Both paths must write the same number of cells or later columns shift: code, company and
    // person when companies are in use, code and person when they are not.
    if (customer == nullptr) {
        if (companies)
            NextCell();
        NextCell();
        return;
    }
    // The code comes from the address book record, not from the document; without that record the
    // cell stays empty.
    if (HObject* record = GetCustomer(workspaceId, customer->GetProperty(SearchProp::CID).GetDWord(), false))
        WriteText(record->GetProperty(SearchProp::Code).GetText().GetText());
    const bool isCompany = customer->GetProperty(SearchProp::Company).GetInt() >= 1;
    if (companies) {
        NextCell();
        if (isCompany)
            WriteText(customer->GetProperty(SearchProp::Name).GetText().GetText());
    }
    NextCell();
    bool written = false;
    // A customer who is a person opens the person cell, and the persons listed below it follow,
    // each on a line of its own.
    if (!isCompany)
        written = WriteText(customer->GetProperty(SearchProp::Name).GetText().GetText()) != 0;
    for (HObject* person : GetCollectionMembers(customer->GetObject("Persons"))) {
        if (written)
            WriteText("\n");
        // The call stands left of the || so that it runs even when something was written before.
        written = WriteText(person->GetProperty(SearchProp::Name).GetText().GetText()) != 0 || written;
    }
}

void HFormSearch::WriteExportRow(HObject* object)
{
    HObject* document = DocumentOf(object);
    if (document == nullptr)
        return;
    // Tested before the first quote goes out, so a document that does not match leaves no partial
    // row behind.
    if ((conditionType == 1 || conditions.GetCount() > 0) && HLRTimeStampSearch::MatchAll(document) == 0)
        return;
    // Type 1 adds an end date, type 2 a start time, and type 3 both of these and an end time.
    const bool withTime = dateItemType == 2 || dateItemType == 3;
    const bool withEnd = dateItemType == 1 || dateItemType == 3;
    bool first = true;
    for (HPosition pos = exportItems.GetHeadPosition(); pos != nullptr;) {
        const HLRExportItem* column = exportItems.GetNext(pos);
        WriteOutput(first ? "\"" : ",\"");
        first = false;
        const char* name = column->item.GetText();
        // Here a time shares the cell of its date, so types 0 to 3 give 1, 2, 1 and 2 cells.
        if (SameName(name, "DateAndTime")) {
            WriteDateValue(document->GetProperty(SearchProp::SetDate));
            if (withTime) {
                WriteOutput(" ");
                WriteTimeValue(document->GetProperty(SearchProp::SetTime));
            }
            if (withEnd) {
                NextCell();
                WriteDateValue(document->GetProperty(SearchProp::EndDate));
            }
            if (dateItemType == 3) {
                WriteOutput(" ");
                WriteTimeValue(document->GetProperty(SearchProp::EndTime));
            }
        } else if (SameName(name, "DateTime")) {
            WriteDateValue(document->GetProperty(SearchProp::SetDate));
            if (withTime) {
                NextCell();
                WriteTimeValue(document->GetProperty(SearchProp::SetTime));
            }
            if (withEnd) {
                NextCell();
                WriteDateValue(document->GetProperty(SearchProp::EndDate));
            }
            if (dateItemType == 3) {
                NextCell();
                WriteTimeValue(document->GetProperty(SearchProp::EndTime));
            }
        } else if (SameName(name, "CTime")) {
            WriteTimeStampValue(document->GetProperty(SearchProp::CTime));
        } else if (SameName(name, "Creator")) {
            // The creator name stored in the document is used only when WriteUser returns 0 for
            // the id.
            if (WriteUser(document->GetProperty(SearchProp::UID)) == 0)
                WriteText(document->GetProperty(SearchProp::Creator).GetText().GetText());
        } else if (SameName(name, "Code") || SameName(name, "Subject")) {
            // These fields can hold a number as well as text; a number is written in decimal and
            // an empty value leaves the cell empty.
            const HValue& value = document->GetProperty(name);
            HString text;
            if (value.GetType() == HValue::kString)
                text = value.GetText();
            else if (!value.IsEmpty())
                text.Format("%d", value.GetInt());
            WriteText(text.GetText());
        } else if (SameName(name, "Customers")) {
            // A line break separates customers and a comma precedes each person: A with persons B
            // and C, followed by D, gives "A,B,C" and then "D" on a new line.
            bool written = false;
            for (HObject* customer : GetCollectionMembers(document->GetObject("Customers"))) {
                if (written)
                    WriteText("\n");
                written = WriteText(customer->GetProperty(SearchProp::Name).GetText().GetText()) != 0 || written;
                for (HObject* person : GetCollectionMembers(customer->GetObject("Persons"))) {
                    WriteText(",");
                    WriteText(person->GetProperty(SearchProp::Name).GetText().GetText());
                    written = true;
                }
            }
        } else if (StrCompareNoCase(name, "Customer", 8) == 0 && !SameName(name, "Customers")) {
            // The digits after the eight letters choose the customer: "Customer" means 1 and
            // "Customer3" means 3. A suffix that is not a number, or is below 1, also means 1.
            const int32_t index = name[8] == '\0' ? 1 : int32_t(strtol(name + 8, nullptr, 10));
            WriteCustomerCells(document, index < 1 ? 1 : index);
        } else if (SameName(name, "FileName")) {
            bool written = false;
            for (HObject* file : GetCollectionMembers(document->GetObject("Files"))) {
                if (written)
                    WriteText("\n");
                written = WriteText(file->GetProperty(SearchProp::FileName).GetText().GetText()) != 0 || written;
            }
        } else if (SameName(name, "Comment")) {
            bool written = false;
            for (HObject* comment : GetCollectionMembers(document->GetObject("Comments"))) {
                if (written)
                    WriteText("\n");
                HString line;
                HObject* user = GetOwnUser(comment->GetProperty(SearchProp::UID).GetDWord());
                // The name in the user record goes before the name stored with the comment, which
                // serves when the user is not found.
                line = user != nullptr ? user->GetProperty(SearchProp::Name).GetText()
                                       : comment->GetProperty(SearchProp::UserName).GetText();
                line += " : ";
                line += comment->GetProperty(SearchProp::Data).GetText();
                written = WriteText(line.GetText()) != 0 || written;
            }
        } else if (*name == '\0') {
            WriteItemCell(document, *column);
        }
        WriteOutput("\"");
    }
    EndExportRow();
}
