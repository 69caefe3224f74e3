/*
 * Holds what a search found: rows ordered by key and id, and running totals per user and per item
 * option. Property tables map the names a caller asks for to members of these rows. The result
 * list keeps its rows in a linked list and mirrors them in an array of slots, which gives access
 * by number and a binary search; methods that change rows must keep the two in step or mark the
 * array stale. The totals classes look their rows up by a linear walk, add missing ones on first
 * count, and raise a total beside the row's own count.
 */
#include "search/HSearchResultList.h"

#include <cstddef>
#include <cstdlib>
#include <strings.h>

#include "core/TextUtils.h"
#include "objdb/HPropertyTable.h"
#include "search/PropertyNames.h"

namespace {

// The returned reference holds until the next integer answer from any of these row types, so a
// caller comparing the ids of two rows must copy the first before reading the second.
const HValue& IntValue(int32_t number)
{
    static HValue answer;
    return answer.SetInt(number);
}

// Texts follow the same rule: the next text answer overwrites this one.
const HValue& TextValue(const HString& text)
{
    static HValue answer;
    return answer.SetString(text);
}

// The rows answer integers and texts in the two shared values above (an
// integer answer leaves the last text answer alone and the other way round).
template <auto M>
using OwnerOf = typename propertytable::MemberOf<decltype(M)>::Class;

// The member is a template argument, so each table entry gets a reader of its own. Unsigned ids
// are answered as signed integers: 4294967295 reads as -1.
template <auto M>
const HValue& ReadInt(OwnerOf<M>& row, const char*, HValue&)
{
    return IntValue(static_cast<int32_t>(row.*M));
}

template <auto M>
const HValue& ReadText(OwnerOf<M>& row, const char*, HValue&)
{
    return TextValue(row.*M);
}

template <auto M>
constexpr HPropertyEntry<OwnerOf<M>> IntEntry(const char* name)
{
    return PropertyComputed<OwnerOf<M>>(name, HValue::kInt, &ReadInt<M>, &propertytable::WriteMember<M>);
}

// Without a writer, totals and item ids are not set by name; the counting methods below keep them.
template <auto M>
constexpr HPropertyEntry<OwnerOf<M>> ReadOnlyIntEntry(const char* name)
{
    return PropertyComputed<OwnerOf<M>>(name, HValue::kInt, &ReadInt<M>);
}

template <auto M>
constexpr HPropertyEntry<OwnerOf<M>> TextEntry(const char* name)
{
    return PropertyComputed<OwnerOf<M>>(name, HValue::kString, &ReadText<M>, &propertytable::WriteMember<M>);
}

// Unused by the readers above: they answer in the shared values.
HValue& Unused()
{
    static HValue unused;
    return unused;
}

// An option whose name is a whole number answers that number, as "12" gives 12; "Red" gives 0, the
// same answer as an option named "0".
const HValue& Number(HTotalItemOption& option, const char*, HValue&)
{
    const char* text = option.name.GetText();
    return IntValue(IsIntegerText(text, option.name.GetLength()) ? static_cast<int32_t>(std::strtol(text, nullptr, 10))
                                                                 : 0);
}

// The key is bound directly as a member because it is a value of varying type, which neither the
// integer nor the text reader could answer.
constexpr HPropertyTable kResult{{
    IntEntry<&HSearchResult::oid>("OID"),
    IntEntry<&HSearchResult::dbid>("DBID"),
    PropertyMember<&HSearchResult::key>(SearchProp::Key),
    TextEntry<&HSearchResult::type>("Type"),
}};

constexpr HPropertyTable kResultList{{
    PropertyMember<&HSearchResultList::prev>(SearchProp::Prev),
    PropertyMember<&HSearchResultList::next>(SearchProp::Next),
    IntEntry<&HSearchResultList::pid>("PID"),
    IntEntry<&HSearchResultList::nid>("NID"),
}};

constexpr HPropertyTable kTotalUser{{
    IntEntry<&HTotalUser::uid>("UID"),
    IntEntry<&HTotalUser::count>("Count"),
}};

constexpr HPropertyTable kTotalUserList{{
    ReadOnlyIntEntry<&HTotalUserList::total>("Total"),
}};

constexpr HPropertyTable kTotalItemOption{{
    TextEntry<&HTotalItemOption::name>("Name"),
    PropertyComputed<HTotalItemOption>(SearchProp::Number, HValue::kInt, &Number),
    IntEntry<&HTotalItemOption::count>("Count"),
}};

constexpr HPropertyTable kTotalItem{{
    ReadOnlyIntEntry<&HTotalItem::total>("Total"),
    ReadOnlyIntEntry<&HTotalItem::iid>("IID"),
}};

constexpr HPropertyTable kTotalItemList{{
    ReadOnlyIntEntry<&HTotalItemList::total>("Total"),
}};

}  // namespace

// The id breaks ties between equal keys, which gives rows a fixed order: with the same key, id 7
// comes before id 9. Database id and type take no part, so rows that agree in key and id count as
// the same row.
int CompareKeys(const HValue& keyA, uint32_t oidA, const HValue& keyB, uint32_t oidB)
{
    const int c = keyA.Compare(keyB);
    if (c != 0)
        return c < 0 ? -1 : 1;
    return oidA < oidB ? -1 : (oidA > oidB ? 1 : 0);
}

// ---- one row ---------------------------------------------------------------------

const HValue& HSearchResult::GetProperty(const char* name) { return kResult.Get(*this, name, Unused()); }

int HSearchResult::SetProperty(const char* name, const HValue& value) { return kResult.Set(*this, name, value); }

// ---- result list -------------------------------------------------------------------

const HValue& HSearchResultList::GetProperty(const char* name) { return kResultList.Get(*this, name, Unused()); }

int HSearchResultList::SetProperty(const char* name, const HValue& value) { return kResultList.Set(*this, name, value); }

std::deque<HSearchResultList::Slot>& HSearchResultList::Index()
{
    // The size test notices rows added or removed directly in the linked list. A change that
    // leaves the count the same goes unnoticed, so code making one must set m_indexStale.
    if (m_indexStale || m_index.size() != m_rows.GetCount()) {
        m_index.clear();
        for (HPosition pos = m_rows.GetHeadPosition(); pos != nullptr;) {
            // GetNext moves pos on to the following row, so the row's own position is saved first.
            const HPosition here = pos;
            m_index.push_back(Slot{m_rows.GetNext(pos), here});
        }
        m_indexStale = false;
    }
    return m_index;
}

int HSearchResultList::RemoveHead()
{
    std::deque<Slot>& index = Index();
    if (index.empty())
        return 0;
    // The row leaves the list and the array together, so no rebuild is needed; a deque drops its
    // front without moving the other slots.
    m_rows.RemoveAt(index.front().pos);
    index.pop_front();
    // The cursor may stand on the removed row, so a walk in progress ends here.
    m_cursor = nullptr;
    return 1;
}

// Counterpart of RemoveHead for the last row, with the same effect on a running walk; 0 means
// there was nothing to remove.
int HSearchResultList::RemoveTail()
{
    std::deque<Slot>& index = Index();
    if (index.empty())
        return 0;
    m_rows.RemoveAt(index.back().pos);
    index.pop_back();
    m_cursor = nullptr;
    return 1;
}

void HSearchResultList::RemoveAll()
{
    // Rows and slots go together, so the empty array is valid at once. The paging members prev,
    // next, pid and nid are not reset here.
    ClearRows();
    m_index.clear();
    m_indexStale = false;
}

// The new row belongs to the caller until a list takes it. A null type leaves the row's type as
// constructed.
HSearchResult* HSearchResultList::MakeRow(uint32_t oid, uint32_t dbid, const HValue& key, const char* type)
{
    HSearchResult* row = new HSearchResult();
    row->oid = oid;
    row->dbid = dbid;
    row->key = key;
    if (type != nullptr)
        row->type = type;
    return row;
}

// Inserts before the row at index, or at the end when index is the row count or more. It does not
// check the sort order; InsertSorted finds the right index first.
HSearchResult* HSearchResultList::InsertAt(size_t index, uint32_t oid, uint32_t dbid, const HValue& key,
                                           const char* type)
{
    // The array is brought up to date before the row is made, so a failure there leaves no row to
    // free.
    std::deque<Slot>& slots = Index();
    HSearchResult* row = MakeRow(oid, dbid, key, type);
    HPosition pos = nullptr;
    try {
        if (index >= slots.size())
            pos = m_rows.AddTail(row);
        else if (index == 0)
            pos = m_rows.AddHead(row);
        else
            pos = m_rows.InsertBefore(slots[index].pos, row);
    } catch (...) {
        // The list did not take the row, so it still has to be freed here.
        delete row;
        throw;
    }
    // The list holds the row now; an array that could not take it is made
    // again from the list on its next use.
    try {
        // The array has not grown yet, so this takes the same branch as the list insertion above.
        if (index >= slots.size())
            slots.push_back(Slot{row, pos});
        else if (index == 0)
            slots.push_front(Slot{row, pos});
        else
            slots.insert(slots.begin() + static_cast<std::ptrdiff_t>(index), Slot{row, pos});
    } catch (...) {
        // The row must not be deleted at this point, because the list already owns it.
        m_indexStale = true;
        throw;
    }
    return row;
}

HSearchResult* HSearchResultList::AddHead(uint32_t oid, uint32_t dbid, const HValue& key, const char* type)
{
    return InsertAt(0, oid, dbid, key, type);
}

// Neither AddTail nor AddHead compares keys, so using them out of order on a sorted list would
// mislead the binary search in InsertSorted.
HSearchResult* HSearchResultList::AddTail(uint32_t oid, uint32_t dbid, const HValue& key, const char* type)
{
    return InsertAt(m_rows.GetCount(), oid, dbid, key, type);
}

HSearchResult* HSearchResultList::GetAt(int32_t index)
{
    std::deque<Slot>& slots = Index();
    // Numbers count from 0; a negative or too large one answers null.
    if (index < 0 || static_cast<size_t>(index) >= slots.size())
        return nullptr;
    return slots[static_cast<size_t>(index)].row;
}

// Returns the row already present when key and id agree, leaving its database id and type as they
// were, so a mail found twice appears once. The direction must be the same for each call on a
// list, since the search relies on the existing order.
HSearchResult* HSearchResultList::InsertSorted(uint32_t oid, uint32_t dbid, const HValue& key, const char* type,
                                               int ascending)
{
    std::deque<Slot>& slots = Index();
    const int32_t count = static_cast<int32_t>(slots.size());
    if (count == 0)
        return AddTail(oid, dbid, key, type);
    // Rows found in order mostly belong at the end: test the last one first.
    HSearchResult* last = slots.back().row;
    int c = CompareKeys(key, oid, last->key, last->oid);
    if (c == 0)
        return last;
    if ((c < 0 && ascending == 0) || (c > 0 && ascending != 0))
        return AddTail(oid, dbid, key, type);

    // Narrows down to the first row that belongs after the new one. Descending keys 9, 7, 4 and
    // new key 8: mid 1 (7) sets hi to 0, mid 0 (9) sets lo to 1, and the row goes in at 1, giving
    // 9, 8, 7, 4.
    int32_t lo = 0;
    int32_t hi = count - 1;
    while (hi >= lo) {
        const int32_t mid = (lo + hi) / 2;
        HSearchResult* row = slots[static_cast<size_t>(mid)].row;
        c = CompareKeys(key, oid, row->key, row->oid);
        if (c == 0)
            return row;
        if ((c < 0 && ascending == 0) || (c > 0 && ascending != 0))
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return InsertAt(static_cast<size_t>(lo), oid, dbid, key, type);
}

// Makes the same test as the shortcut in InsertSorted but adds nothing. An empty list and a row
// equal to the last one both answer false.
bool HSearchResultList::GoesAfterLast(uint32_t oid, const HValue& key, int ascending)
{
    std::deque<Slot>& slots = Index();
    if (slots.empty())
        return false;
    const HSearchResult* last = slots.back().row;
    const int c = CompareKeys(key, oid, last->key, last->oid);
    return (c < 0 && ascending == 0) || (c > 0 && ascending != 0);
}

// ---- totals per user ----------------------------------------------------------------

const HValue& HTotalUser::GetProperty(const char* name) { return kTotalUser.Get(*this, name, Unused()); }

int HTotalUser::SetProperty(const char* name, const HValue& value) { return kTotalUser.Set(*this, name, value); }

const HValue& HTotalUserList::GetProperty(const char* name) { return kTotalUserList.Get(*this, name, Unused()); }

void HTotalUserList::RemoveAll()
{
    ClearRows();
    // The total sums the counts of the rows, so it has to go back to zero with them.
    total = 0;
}

HTotalUser* HTotalUserList::FindUser(uint32_t uid)
{
    HPosition pos = m_rows.GetHeadPosition();
    while (pos != nullptr) {
        HTotalUser* row = m_rows.GetNext(pos);
        if (row->uid == uid)
            return row;
    }
    return nullptr;
}

// Adds n to the user's row and to the total: 2 and then 1 for the same user leave both at 3 in a
// fresh list. Setting "Count" by name changes the row alone.
HTotalUser* HTotalUserList::AddUserCount(uint32_t uid, int32_t n)
{
    total += n;
    HTotalUser* row = FindUser(uid);
    if (row == nullptr) {
        row = new HTotalUser();
        row->uid = uid;
        m_rows.AddTail(row);
    }
    row->count += n;
    return row;
}

// ---- totals per item option -----------------------------------------------------------

const HValue& HTotalItemOption::GetProperty(const char* name) { return kTotalItemOption.Get(*this, name, Unused()); }

int HTotalItemOption::SetProperty(const char* name, const HValue& value) { return kTotalItemOption.Set(*this, name, value); }

const HValue& HTotalItem::GetProperty(const char* name) { return kTotalItem.Get(*this, name, Unused()); }

void HTotalItem::RemoveAll()
{
    ClearRows();
    total = 0;
}

HTotalItemOption* HTotalItem::FindOption(const char* name)
{
    const char* wanted = name != nullptr ? name : "";
    HPosition pos = m_rows.GetHeadPosition();
    while (pos != nullptr) {
        HTotalItemOption* option = m_rows.GetNext(pos);
        // Case is ignored, so "Red" and "RED" share one row, which keeps the spelling counted
        // first. A null name is looked up as the empty one.
        if (strcasecmp(option->name.GetText(), wanted) == 0)
            return option;
    }
    return nullptr;
}

// Counts like AddUserCount, but by option name; the total belongs to this one item.
HTotalItemOption* HTotalItem::AddOptionCount(const char* name, int32_t n)
{
    total += n;
    HTotalItemOption* option = FindOption(name);
    if (option == nullptr) {
        option = new HTotalItemOption();
        option->name = name != nullptr ? name : "";
        m_rows.AddTail(option);
    }
    option->count += n;
    return option;
}

const HValue& HTotalItemList::GetProperty(const char* name) { return kTotalItemList.Get(*this, name, Unused()); }

void HTotalItemList::RemoveAll()
{
    ClearRows();
    total = 0;
}

HTotalItem* HTotalItemList::FindItem(int32_t iid)
{
    HPosition pos = m_rows.GetHeadPosition();
    while (pos != nullptr) {
        HTotalItem* item = m_rows.GetNext(pos);
        if (item->iid == iid)
            return item;
    }
    return nullptr;
}

// Adding an item leaves the list's total alone, so an item can be present with nothing counted
// yet.
HTotalItem* HTotalItemList::FindOrAddItem(int32_t iid)
{
    HTotalItem* item = FindItem(iid);
    if (item == nullptr) {
        item = new HTotalItem();
        item->iid = iid;
        m_rows.AddTail(item);
    }
    return item;
}

HTotalItem* HTotalItemList::TallyItemOption(int32_t iid, const char* name)
{
    // This total counts tallies, not items: three calls spread over two items give 3.
    total += 1;
    HTotalItem* item = FindOrAddItem(iid);
    item->TallyOption(name);
    return item;
}
