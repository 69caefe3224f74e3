/*
 * Carries a search across calls by keeping its state in a stored object, and writes the documents
 * it found as comma-separated rows. LoadState fills the positions, the kept results and the
 * conditions from the stored object; MatchAll then tests one object at a time, and SaveState
 * writes everything back. The mode decides what the "Result" record holds: found rows, counts per
 * user or counts per item option, so loading and saving must branch on it alike. SaveState empties
 * that record before refilling it from memory, so the state has to be loaded before it is saved.
 * ShowPage cuts one page straight out of the stored record, and the export methods write quoted
 * cells with the helpers at the end.
 */
#include "search/HLRSearchManager.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/HLRSystem.h"
#include "app/HLRUser.h"
#include "core/TextUtils.h"
#include "core/ToolFunctions.h"
#include "markup/HtmlEscape.h"
#include "markup/OutputSink.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HMap.h"
#include "objdb/HPropertyTable.h"
#include "objdb/HRecord.h"
#include "objdb/HRecordInterface.h"
#include "objdb/HVector.h"
#include "platform/PlatformClock.h"
#include "platform/PlatformProcess.h"
#include "search/PropertyNames.h"
#include "system/HGeneralSystem.h"
#include "system/SystemAccess.h"

namespace {

// The fields of a record in their order: a stored record is walked field by
// field; any other record face has no order to offer.
struct Field {
    // The meaning depends on the search mode: a row's object id, a user id or an item id.
    int32_t id;
    HValue value;
};
// Empties the list before anything can fail, so ShowPage may ignore the answer and simply find no
// rows.
bool ReadFields(HObject* record, std::vector<Field>& out)
{
    out.clear();
    HRecord* stored = dynamic_cast<HRecord*>(record);
    // The cast also gives null for a null record, so both cases end here.
    if (stored == nullptr)
        return false;
    HPersistItems<HValueItem>& fields = stored->GetFieldItems();
    // GetNext hands out the item and moves the position on, which is why the loop has no step of
    // its own.
    for (HPosition pos = fields.GetHeadPosition(); pos != nullptr;) {
        HValueItem* item = fields.GetNext(pos);
        out.push_back({item->id, item->value});
    }
    return true;
}

// "Text" of a date condition row: -1 compares with the empty value, below 1
// with the explicit value, otherwise it is a relative date code.
const HValue& DateConditionValue(HObject* row)
{
    const HValue& text = row->GetProperty(SearchProp::Text);
    const int32_t code = text.GetInt();
    // By example: -1 gives the empty value, 0 gives the row's "Value", and 3 falls through, so
    // that "Text" itself is returned as the code.
    if (code == -1)
        return HValue::GetEmptyValue();
    if (code < 1)
        return row->GetProperty(SearchProp::Value);
    return text;
}

}  // namespace

// ---- script face -------------------------------------------------------------------

namespace {

using M = HLRSearchManager;

// The text belongs to the keyword matcher and not to a plain member, so it goes through a pair of
// functions in the property table.
const HValue& ReadKeyword(M& m, const char*, HValue& out) { return out.SetString(m.keyword.GetSearchText()); }

int WriteKeyword(M& m, const char*, const HValue& value)
{
    // Stores the text without preparing the matcher; SetConditions is the place that calls
    // Prepare.
    m.keyword.SetSearchText(value.GetText());
    return 1;
}

// One row for each scriptable name. The OR and fuzzy flags are entered as write-only, unlike the
// other members; a new property needs its row here to be reachable by name.
constexpr HPropertyTable kProperties{{
    PropertyMember<&M::workspaceId>(SearchProp::WID),
    PropertyMember<&M::headKey>(SearchProp::Head),
    PropertyMember<&M::headId>(SearchProp::HID),
    PropertyMember<&M::prevKey>(SearchProp::Prev),
    PropertyMember<&M::prevId>(SearchProp::PID),
    PropertyMember<&M::nextKey>(SearchProp::Next),
    PropertyMember<&M::nextId>(SearchProp::NID),
    PropertyMember<&M::count>(SearchProp::Count),
    PropertyMember<&M::prevCount>(SearchProp::PrevCount),
    PropertyMember<&M::status>(SearchProp::Status),
    PropertyMember<&M::dataFile>(SearchProp::SDB),
    PropertyMember<&M::cacheSize>(SearchProp::CacheSize),
    PropertyMember<&M::rowMargin>(SearchProp::RowMax),
    PropertyMember<&M::start>(SearchProp::Start),
    PropertyMember<&M::mode>(SearchProp::Mode),
    PropertyMember<&M::conditionType>(SearchProp::ConditionType),
    PropertyMemberWriteOnly<&M::orFlag>(SearchProp::OR),
    PropertyMemberWriteOnly<&M::fuzzy>(SearchProp::Fuzzy),
    PropertyComputed<M>(SearchProp::Keyword, HValue::kString, &ReadKeyword, &WriteKeyword),
}};

}  // namespace

// m_answer is working space for answers such as the keyword text, so a later read can overwrite an
// earlier one. Copy a value that must outlive the next call.
const HValue& HLRSearchManager::GetProperty(const char* name) { return kProperties.Get(*this, name, m_answer); }

// Every name is taken; a name the search does not know changes nothing.
int HLRSearchManager::SetProperty(const char* name, const HValue& value)
{
    if (name == nullptr)
        return 0;
    kProperties.Set(*this, name, value);
    return 1;
}

// Hands out the search's own members, so the caller must not delete them and may use them no
// longer than the search lives.
HObject* HLRSearchManager::GetObject(const char* name)
{
    if (name == nullptr)
        return nullptr;
    if (SameName(name, "Condition"))
        return &conditions;
    if (SameName(name, "Result"))
        return &results;
    if (SameName(name, "TotalUsers"))
        return &totalUsers;
    if (SameName(name, "TotalItems"))
        return &totalItems;
    return nullptr;
}

// ---- conditions ------------------------------------------------------------------------

int HLRSearchManager::AddCondition(int32_t op, const char* name, const HValue& value, int32_t kind)
{
    // A select whose value is only white space selects nothing in particular.
    const bool blank = kind == HSearchCondition::kSelect && value.GetType() == HValue::kString &&
                       IsBlankText(value.GetText().GetText());
    // Two spaces in a select become the empty value, while the same two spaces in a text condition
    // are kept. The fuzzy flag is passed as it stands now, so it must be set before conditions are
    // added.
    conditions.AddCondition(op, name, blank ? HValue::GetEmptyValue() : value, kind, fuzzy);
    return 1;
}

// Same blank rule as AddCondition, but the condition is tied to an item number. With a number
// other than 0 the base MatchCondition answers 0, so a concrete search has to match it.
int HLRSearchManager::AddItemCondition(int32_t op, uint32_t itemId, const HValue& value, int32_t kind)
{
    const bool blank = kind == HSearchCondition::kSelect && value.GetType() == HValue::kString &&
                       IsBlankText(value.GetText().GetText());
    conditions.AddItemCondition(op, itemId, blank ? HValue::GetEmptyValue() : value, kind, fuzzy);
    return 1;
}

// Turns one stored row into one condition. The type of "IID" picks the road: an integer means an
// item number, anything else is read as a property name.
void HLRSearchManager::AddConditionRow(HObject* row)
{
    const int32_t op = row->GetProperty(SearchProp::Expr).GetInt();
    // A row without an operator is left out altogether, so it neither narrows nor widens the
    // search.
    if (op == 0)
        return;
    const bool select = row->GetProperty(SearchProp::Select).GetInt() != 0;
    const bool date = row->GetProperty(SearchProp::Date).GetInt() != 0;
    const bool user = row->GetProperty(SearchProp::User).GetInt() != 0;
    const int32_t plainKind = select ? HSearchCondition::kSelect : HSearchCondition::kText;
    const HValue& iid = row->GetProperty(SearchProp::IID);
    // The type is tested, not the content: the text "12" is taken as a property name, the integer
    // 12 as item 12.
    if (iid.GetType() == HValue::kInt) {
        const uint32_t itemId = uint32_t(iid.GetInt());
        // The order of the tests matters: date wins over select and user. A select row with an
        // empty "Text" compares "Value" as plain text, and it does so even when the user flag is
        // set.
        if (date)
            AddItemCondition(op, itemId, DateConditionValue(row), HSearchCondition::kDate);
        else if (select && row->GetProperty(SearchProp::Text).IsEmpty())
            AddItemCondition(op, itemId, row->GetProperty(SearchProp::Value), HSearchCondition::kText);
        else if (user)
            AddItemCondition(op, itemId, row->GetProperty(SearchProp::Value), HSearchCondition::kUser);
        else
            AddItemCondition(op, itemId, row->GetProperty(SearchProp::Text), plainKind);
        return;
    }
    const HString name(iid.GetText());
    if (name.CompareNoCase("Header") == 0) {
        // A mail header: the header's name stands in "Value".
        const HString header(row->GetProperty(SearchProp::Value).GetText());
        // Goes to the list directly instead of through the method above, because the new condition
        // is needed to mark it as a header. The blank rule for selects is therefore not applied
        // here.
        HSearchCondition* condition =
            conditions.AddCondition(op, header.GetText(), row->GetProperty(SearchProp::Text), plainKind, fuzzy);
        if (condition != nullptr)
            condition->itemId = HSearchCondition::kHeaderItem;
        return;
    }
    // Named rows have no fallback to "Value" for a select: a blank "Text" reaches AddCondition and
    // becomes the empty value there.
    if (date)
        AddCondition(op, name.GetText(), DateConditionValue(row), HSearchCondition::kDate);
    else if (user)
        AddCondition(op, name.GetText(), row->GetProperty(SearchProp::Value), HSearchCondition::kUser);
    else
        AddCondition(op, name.GetText(), row->GetProperty(SearchProp::Text), plainKind);
}

// Replaces the whole condition set. Returns 1 for a keyword search or when a condition list was
// found, and 0 without a stored object or without a list; in both of the latter cases the old
// conditions are already gone.
int HLRSearchManager::SetConditions(HObject* stored)
{
    conditions.RemoveAll();
    if (stored == nullptr)
        return 0;
    conditionType = stored->GetProperty(SearchProp::ConditionType).GetInt();
    // Type 1 is the keyword search: it forces the fuzzy flag on and returns before the condition
    // rows are read, since MatchAll will not look at them.
    if (conditionType == 1) {
        fuzzy = 1;
        keyword.SetSearchText(stored->GetProperty(SearchProp::Keyword).GetText());
        // An empty keyword is stored but not prepared.
        if (!keyword.GetSearchText().IsEmpty())
            keyword.Prepare();
        return 1;
    }
    HObject* list = stored->GetObject("Conditions");
    HCollection* rows = ToCollection(list);
    if (rows == nullptr)
        return 0;
    // The flags first: the fuzzy flag shapes the conditions as they are added.
    orFlag = stored->GetProperty(SearchProp::OR).GetInt();
    fuzzy = stored->GetProperty(SearchProp::Fuzzy).GetInt();
    HIterator* it = rows->GetIterator();
    while (it != nullptr && it->HasNext()) {
        if (HObject* row = it->GetNext())
            AddConditionRow(row);
    }
    return 1;
}

// Stops at the first condition that settles the answer. If the first of two conditions matches and
// the second does not, the OR flag gives 1 after the first, and without the flag the second gives
// 0.
int HLRSearchManager::MatchAll(HObject* object)
{
    if (conditionType == 1)
        return keyword.MatchObject(object) ? 1 : 0;
    HItems<HSearchCondition>& items = conditions.GetItems();
    for (HPosition pos = items.GetHeadPosition(); pos != nullptr;) {
        HSearchCondition* condition = items.GetNext(pos);
        const int matched = MatchCondition(object, *condition);
        if (orFlag != 0 && matched != 0)
            return 1;
        if (orFlag == 0 && matched == 0)
            return 0;
    }
    // Reached when no condition settled it. An empty list therefore matches every object without
    // the OR flag and none with it.
    return orFlag != 0 ? 0 : 1;
}

int HLRSearchManager::MatchCondition(HObject* object, HSearchCondition& condition)
{
    // Items are read by the concrete searches, which know where they live.
    if (condition.itemId != 0 || object == nullptr)
        return 0;
    // The condition's name is used as the property name on the object, and the value found there
    // is what gets compared.
    return condition.Match(object->GetProperty(condition.name.GetText()), fuzzy);
}

// ShowPage relies on the sign: with the head as the first pair, a negative answer means the row
// still lies before the head, 0 is the head itself, and a positive answer means the head has been
// passed.
int HLRSearchManager::CompareRowKeys(const HValue& keyA, uint32_t idA, const HValue& keyB, uint32_t idB)
{
    return CompareKeys(keyA, idA, keyB, idB);
}

// ---- stored state ------------------------------------------------------------------------

HObject* HLRSearchManager::GetResultRecord(HObject* stored)
{
    return GetChildObject(stored, "Result", kInterfaceTarget, "Record");
}

// Without a stored object the positions stay as they are and just the conditions are cleared.
// Otherwise the answer is that of SetConditions, so 0 can come back although positions and results
// were loaded.
int HLRSearchManager::LoadState(HObject* stored)
{
    if (stored == nullptr)
        return SetConditions(stored);
    headKey = stored->GetProperty(SearchProp::Head);
    prevKey = stored->GetProperty(SearchProp::Prev);
    nextKey = stored->GetProperty(SearchProp::Next);
    headId = uint32_t(stored->GetProperty(SearchProp::HID).GetInt());
    prevId = uint32_t(stored->GetProperty(SearchProp::PID).GetInt());
    nextId = uint32_t(stored->GetProperty(SearchProp::NID).GetInt());
    count = stored->GetProperty(SearchProp::Count).GetInt();
    prevCount = stored->GetProperty(SearchProp::PrevCount).GetInt();
    status = stored->GetProperty(SearchProp::Status).GetInt();
    dataFile = stored->GetProperty(SearchProp::SDB).GetInt();
    start = stored->GetProperty(SearchProp::Start).GetInt();
    mode = stored->GetProperty(SearchProp::Mode).GetInt();
    const HValue& cache = stored->GetProperty(SearchProp::CacheSize);
    // A stored search without a cache size keeps the size already set on this object.
    if (!cache.IsEmpty())
        cacheSize = cache.GetInt();
    HObject* record = stored->GetObject("Result");
    // The mode has to be read before this point, because the record's field values are sort keys
    // in one mode and counts or option texts in others.
    switch (mode) {
    case kModeTotalUsers:
    case kModeTotalUsersToo:
        LoadTotalUsers(record);
        break;
    case kModeTotalItems:
        LoadTotalItems(record);
        break;
    case kModeCountOnly:
        break;
    default:
        // The stored "Reverse" value is handed on as the ascending flag of the sorted insert.
        LoadResults(record, stored->GetProperty(SearchProp::Reverse).GetInt());
        break;
    }
    return SetConditions(stored);
}

int HLRSearchManager::LoadResults(HObject* record, int ascending)
{
    // Nothing of an earlier search stays, also when this one kept none.
    results.RemoveAll();
    std::vector<Field> fields;
    if (ToRecord(record) == nullptr || !ReadFields(record, fields))
        return 0;
    // Rows are sorted in again one by one, so the order in memory does not depend on the order of
    // the fields.
    for (const Field& field : fields)
        results.InsertSorted(uint32_t(field.id), 0, field.value, nullptr, ascending);
    return 1;
}

int HLRSearchManager::LoadTotalUsers(HObject* record)
{
    // Nothing of an earlier search stays, also when this one kept none.
    totalUsers.RemoveAll();
    std::vector<Field> fields;
    if (ToRecord(record) == nullptr || !ReadFields(record, fields))
        return 0;
    // The counterpart of SaveTotalUsers: the field number is the user id and the value is that
    // user's count.
    for (const Field& field : fields)
        totalUsers.AddUserCount(uint32_t(field.id), field.value.GetInt());
    return 1;
}

// Rebuilds the option counts from the text SaveTotalItems wrote. "Red\n3\nBlue\n5" splits into
// four lines and gives Red 3 and Blue 5.
int HLRSearchManager::LoadTotalItems(HObject* record)
{
    totalItems.RemoveAll();
    std::vector<Field> fields;
    if (ToRecord(record) == nullptr || !ReadFields(record, fields))
        return 0;
    for (const Field& field : fields) {
        HTotalItem* item = totalItems.FindOrAddItem(field.id);
        const HString text(field.value.GetText());
        // Lines in pairs: the option's name, then its count.
        std::vector<HString> lines;
        const char* p = text.GetText();
        for (;;) {
            const char* lf = std::strchr(p, '\n');
            // The last line has no line feed after it; the length -1 stands for the rest of the
            // text.
            lines.emplace_back(p, lf != nullptr ? int(lf - p) : -1);
            if (lf == nullptr)
                break;
            p = lf + 1;
        }
        for (size_t i = 0; i < lines.size(); i += 2) {
            // A name without a following line counts 0. An empty field still yields one empty
            // line, and so one option with an empty name and the count 0.
            const int32_t n = i + 1 < lines.size() ? std::atoi(lines[i + 1].GetText()) : 0;
            item->AddOptionCount(lines[i].GetText(), n);
        }
    }
    return 1;
}

// Writes the results first, then the positions, then the status. A count-only search leaves the
// "Result" record untouched.
int HLRSearchManager::SaveState(HObject* stored)
{
    if (stored == nullptr)
        return 0;
    if (mode != kModeCountOnly) {
        HObject* record = GetResultRecord(stored);
        switch (mode) {
        case kModeTotalUsers:
        case kModeTotalUsersToo:
            SaveTotalUsers(record);
            break;
        case kModeTotalItems:
            SaveTotalItems(record);
            break;
        default:
            // Rows are kept while a data file is still to be searched or the head has been passed;
            // otherwise the record is emptied, so that rows of an earlier save do not linger.
            if (dataFile != 0 || status == kStatusHeadPassed) {
                SaveResults(record);
            } else if (HRecordInterface* fields = ToRecord(record)) {
                fields->RemoveAllFields();
            }
            break;
        }
    }
    SavePositions(stored);
    HValue number;
    // Data file 0 means none is left, so the finished status is stored whatever the member says.
    // The member itself is not changed.
    if (dataFile != 0) {
        stored->SetProperty(SearchProp::Status, number.SetInt(status));
        stored->SetProperty(SearchProp::SDB, number.SetInt(dataFile));
    } else {
        stored->SetProperty(SearchProp::Status, number.SetInt(kStatusFinished));
        stored->SetProperty(SearchProp::SDB, HValue::GetEmptyValue());
    }
    return 1;
}

void HLRSearchManager::SavePositions(HObject* stored)
{
    HValue number;
    stored->SetProperty(SearchProp::Count, number.SetInt(count));
    stored->SetProperty(SearchProp::PrevCount, number.SetInt(prevCount));
    stored->SetProperty(SearchProp::Head, headKey);
    stored->SetProperty(SearchProp::Prev, prevKey);
    stored->SetProperty(SearchProp::Next, nextKey);
    // Ids are unsigned in memory but stored as signed integers. The largest id, 4294967295, is
    // stored as -1, and the cast in LoadState turns it back.
    stored->SetProperty(SearchProp::HID, number.SetInt(int32_t(headId)));
    stored->SetProperty(SearchProp::PID, number.SetInt(int32_t(prevId)));
    stored->SetProperty(SearchProp::NID, number.SetInt(int32_t(nextId)));
}

// Stores the object id as field number and the key as value. Whatever else a row carries is not
// kept, which is why LoadResults fills those places with 0 and null.
int HLRSearchManager::SaveResults(HObject* record)
{
    HRecordInterface* fields = ToRecord(record);
    if (fields == nullptr)
        return 0;
    fields->RemoveAllFields();
    HItems<HSearchResult>& rows = results.GetRows();
    for (HPosition pos = rows.GetHeadPosition(); pos != nullptr;) {
        HSearchResult* row = rows.GetNext(pos);
        fields->SetField(int32_t(row->oid), row->key);
    }
    return 1;
}

int HLRSearchManager::SaveTotalUsers(HObject* record)
{
    HRecordInterface* fields = ToRecord(record);
    if (fields == nullptr)
        return 0;
    fields->RemoveAllFields();
    HItems<HTotalUser>& rows = totalUsers.GetRows();
    HValue number;
    for (HPosition pos = rows.GetHeadPosition(); pos != nullptr;) {
        HTotalUser* row = rows.GetNext(pos);
        fields->SetField(int32_t(row->uid), number.SetInt(row->count));
    }
    return 1;
}

// Packs all options of an item into one field as lines in pairs, name and then count.
// LoadTotalItems splits at every line feed, so the format relies on option names that contain
// none.
int HLRSearchManager::SaveTotalItems(HObject* record)
{
    HRecordInterface* fields = ToRecord(record);
    if (fields == nullptr)
        return 0;
    fields->RemoveAllFields();
    HItems<HTotalItem>& items = totalItems.GetRows();
    for (HPosition pos = items.GetHeadPosition(); pos != nullptr;) {
        HTotalItem* item = items.GetNext(pos);
        HString text;
        HItems<HTotalItemOption>& options = item->GetRows();
        for (HPosition o = options.GetHeadPosition(); o != nullptr;) {
            HTotalItemOption* option = options.GetNext(o);
            // After the first pair the text is never empty, even for an empty name, because the
            // pair holds at least a line feed and a number. Testing for emptiness is thus enough
            // to place the separators.
            if (!text.IsEmpty())
                text += "\n";
            HString pair;
            pair.Format("%s\n%d", option->name.GetText(), option->count);
            text += pair;
        }
        fields->SetField(item->iid, HValue(text));
    }
    return 1;
}

// Appends without sorting, so the rows stand in the order of the calls. ShowPage depends on this
// to keep the order of the record.
int HLRSearchManager::AddResult(uint32_t oid, const HValue& key)
{
    results.AddTail(oid, 0, key, nullptr);
    return 1;
}

// Fills the page from the head row on and notes where the previous and next pages start. With ten
// rows, a page of 3 and the head at index 5, the page holds indexes 5 to 7, the next page starts
// at 8 and the previous one at 2.
int HLRSearchManager::ShowPage(HObject* stored, int32_t rows, const HValue& head, uint32_t headOid)
{
    results.RemoveAll();
    results.prev.Clear();
    results.next.Clear();
    results.pid = 0;
    results.nid = 0;
    HObject* record = GetResultRecord(stored);
    std::vector<Field> fields;
    ReadFields(record, fields);

    // -1 means there is no previous page, and prev and pid then stay cleared.
    int64_t prevIndex = -1;
    // An empty head asks for the first page, so no row is skipped and no previous page arises.
    bool passed = head.IsEmpty();
    const int64_t n = rows;
    for (size_t i = 0; i < fields.size(); i++) {
        const Field& field = fields[i];
        if (!passed) {
            const int c = CompareRowKeys(head, headOid, field.value, uint32_t(field.id));
            if (c < 0)
                continue;
            passed = true;
            const int64_t index = int64_t(i);
            // A previous page that would begin before the first row begins at row 0: with a page
            // of 3 and the head at index 2 it is 0. A head at index 0 leaves -1.
            if (index > n)
                prevIndex = index - n;
            else if (index > 0)
                prevIndex = 0;
            // The first row from the head on is added without looking at the page size. If the
            // head row itself no longer exists, this is the row that follows its place.
            AddResult(uint32_t(field.id), field.value);
            if (c > 0 && n == 1) {
                // The head is gone: the row after it is the page and the next.
                results.next = field.value;
                results.nid = uint32_t(field.id);
                break;
            }
            continue;
        }
        // Asks the result list and not a counter of its own, because AddResult can be overridden
        // and only rows really added should fill the page.
        if (results.GetCount() < n) {
            AddResult(uint32_t(field.id), field.value);
            continue;
        }
        // The first row that no longer fits is the head of the next page, and nothing after it
        // matters.
        results.next = field.value;
        results.nid = uint32_t(field.id);
        break;
    }
    // The head lies behind all rows. On a one-row page the last row becomes the previous page;
    // with larger pages the result is empty and has no neighbours.
    if (!fields.empty() && !passed && n == 1)
        prevIndex = int64_t(fields.size()) - 1;
    // The upper bound matters for a negative row count, where index - n points beyond the head:
    // index 3 of four rows with n = -1 gives 4.
    if (prevIndex >= 0 && size_t(prevIndex) < fields.size()) {
        results.prev = fields[size_t(prevIndex)].value;
        results.pid = uint32_t(fields[size_t(prevIndex)].id);
    }
    return 1;
}

// ---- export ----------------------------------------------------------------------------------

int HLRSearchManager::SetExportItems(HObject* collection)
{
    HCollection* items = ToCollection(collection);
    // Tested before the old items are removed, so an unsuitable object leaves the present columns
    // in place.
    if (items == nullptr)
        return 0;
    exportItems.RemoveAll();
    HIterator* it = items->GetIterator();
    while (it != nullptr && it->HasNext()) {
        HObject* object = it->GetNext();
        if (object == nullptr)
            continue;
        HLRExportItem* item = new HLRExportItem();
        item->item = object->GetProperty(SearchProp::Item).GetText();
        item->itemId = uint32_t(object->GetProperty(SearchProp::IID).GetInt());
        item->type = object->GetProperty(SearchProp::Type).GetText();
        exportItems.AddTail(item);
    }
    return 1;
}

// The quotes and commas are written here and the cell content by WriteItemCell. An item without a
// value still gives "", which keeps the columns aligned.
void HLRSearchManager::WriteExportRow(HObject* object)
{
    bool first = true;
    for (HPosition pos = exportItems.GetHeadPosition(); pos != nullptr;) {
        const HLRExportItem* item = exportItems.GetNext(pos);
        WriteOutput(first ? "\"" : ",\"");
        first = false;
        WriteItemCell(object, *item);
        WriteOutput("\"");
    }
    EndExportRow();
}

void HLRSearchManager::EndExportRow()
{
    // The plain line feed is the fallback for when the output system reports that it did not write
    // a raw one.
    if (!GetOutputSystem().WriteRawLineFeed())
        WriteOutput("\n");
}

// Returning without output is a valid result: the caller has opened the quotes and closes them, so
// the cell is just empty.
void HLRSearchManager::WriteItemCell(HObject* object, const HLRExportItem& item)
{
    HObject* items = object != nullptr ? object->GetObject("Items") : nullptr;
    if (items == nullptr)
        return;
    HObject* value = nullptr;
    // A map is asked with an integer key, any other object with the number as a decimal name, such
    // as "12". Both use the signed form of the item number.
    if (HMap* map = static_cast<HMap*>(items->GetInterface(kInterfaceMap))) {
        HValue key;
        key.SetInt(int32_t(item.itemId));
        value = map->Find(key);
    } else {
        HString name;
        name.Format("%d", int32_t(item.itemId));
        value = items->GetObject(name.GetText());
    }
    // No separator is given, so several values of an item stand on separate lines within one cell.
    if (value != nullptr)
        WriteList(value, item.type.GetText(), nullptr);
}

// Writes the values that have something to show and puts the separator between those alone: "a",
// "" and "b" come out as a and b with one separator. Returns 1 if anything was written.
int HLRSearchManager::WriteList(HObject* values, const char* typeName, const char* separator)
{
    HVector* vector = ToVector(values);
    if (vector == nullptr)
        return 0;
    const char* between = separator != nullptr ? separator : "\n";
    const bool dates = typeName != nullptr && std::strcmp(typeName, "Date") == 0;
    const bool users = typeName != nullptr && std::strcmp(typeName, "User") == 0;
    bool written = false;
    HVectorIterator* it = vector->GetIterator();
    while (it != nullptr && it->HasNext()) {
        const HValue& value = it->GetNext();
        if (dates) {
            if (value.IsEmpty())
                continue;
            if (written)
                WriteText(between);
            WriteDateValue(value);
            written = true;
            continue;
        }
        if (users) {
            HString name;
            // The name is looked up ahead of the writing because the separator must go out first,
            // and it may not go out for a user who then adds nothing.
            if (!GetUserName(uint32_t(value.GetInt()), name) || name.IsEmpty())
                continue;
            if (written)
                WriteText(between);
            // Keeps the flag set once something was written, even if this call writes nothing.
            written = WriteUser(value) != 0 || written;
            continue;
        }
        const HString text(value.GetText());
        if (text.IsEmpty())
            continue;
        if (written)
            WriteText(between);
        written = WriteText(text.GetText()) != 0 || written;
    }
    return written ? 1 : 0;
}

// Differs from the "User" case of WriteList in that each id must also lead to a user object with a
// name; an id without one is passed over together with its separator.
int HLRSearchManager::WriteUsers(HObject* ids, const char* separator)
{
    HVector* vector = ToVector(ids);
    if (vector == nullptr)
        return 0;
    const char* between = separator != nullptr ? separator : "\n";
    bool written = false;
    HVectorIterator* it = vector->GetIterator();
    while (it != nullptr && it->HasNext()) {
        const HValue& id = it->GetNext();
        // Only users that still exist are named.
        HObject* user = FindExistingUser(uint32_t(id.GetInt()), SystemUsers());
        if (user == nullptr || user->GetProperty(SearchProp::Name).GetText().IsEmpty())
            continue;
        if (written)
            WriteText(between);
        written = WriteUser(id) != 0 || written;
    }
    return written ? 1 : 0;
}

int HLRSearchManager::WriteUser(const HValue& uid)
{
    HString name;
    if (!GetUserName(uint32_t(uid.GetInt()), name))
        return 0;
    return WriteText(name.GetText());
}

void HLRSearchManager::WriteDate(const HDate& date)
{
    HString text;
    // Month and day are not padded: 5 March 2024 becomes 2024/3/5.
    text.Format("%d/%d/%d", date.year, date.month, date.day);
    WriteOutput(text);
}

void HLRSearchManager::WriteDateValue(const HValue& value)
{
    if (value.IsEmpty())
        return;
    WriteDate(value.GetDate().date);
}

void HLRSearchManager::WriteTime(const HTime& time)
{
    HString text;
    // The minute is padded to two digits and the hour is not, as in 9:05.
    text.Format("%d:%02d", time.hour, time.minute);
    WriteOutput(text);
}

void HLRSearchManager::WriteTimeValue(const HValue& value)
{
    if (value.IsEmpty())
        return;
    WriteTime(value.GetTime());
}

void HLRSearchManager::WriteTimeStampValue(const HValue& value)
{
    if (value.IsEmpty())
        return;
    // A filled value of another type is written as time stamp 0; an empty one has already
    // returned.
    const int32_t seconds = value.GetType() == HValue::kTimeStamp ? value.GetTimeStampRef() : 0;
    HDateTime local;
    local.SetTimeStamp(seconds);
    HString text;
    text.Format("%d/%d/%d %d:%02d", local.date.year, local.date.month, local.date.day, local.time.hour,
                local.time.minute);
    WriteOutput(text);
}

// The answer tells callers whether text went out, and WriteList and WriteUsers build their
// separators on it.
int HLRSearchManager::WriteText(const char* text)
{
    if (text == nullptr || *text == '\0')
        return 0;
    OutputCsvText(text);
    return 1;
}

// Joins process id, random number and clock in hexadecimal. The widths are minimums, so the id has
// at least 5 + 4 + 8 = 17 characters; process 1234 starts it with 004d2.
HString HLRSearchManager::NewSearchId()
{
    int64_t counter = 0;
    uint32_t low = 0;
    // Keeps the low 32 bits, which fit the eight digits: a counter of 0x123456789 gives 23456789.
    // The system time steps in when there is no counter.
    if (platform::QueryPerformanceCounter(counter))
        low = uint32_t(uint64_t(counter) & 0xFFFFFFFFu);
    else
        low = uint32_t(platform::GetSystemTimeAsFileTime() & 0xFFFFFFFFu);
    HString id;
    id.Format("%05x%04x%08x", unsigned(platform::GetProcessId()), unsigned(GetRandom()), low);
    return id;
}

// Throws instead of returning null, so callers can use the reference without a test of their own.
HLRSystem& HLRSearchManager::System() const
{
    if (m_system == nullptr)
        throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
    return *m_system;
}

HObject* HLRSearchManager::SystemUsers() const { return System().GetObject("Users"); }

// Tries the direct lookup first and searches the given collection only when that finds nothing.
// Null means that neither knows the id.
HObject* FindExistingUser(uint32_t uid, HObject* users)
{
    if (HObject* user = GetOwnUser(uid))
        return user;
    HCollection* all = ToCollection(users);
    return all != nullptr ? all->GetObjectByOID(uid) : nullptr;
}
