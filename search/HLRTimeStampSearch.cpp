/*
 * Turns a span code into a first and last day and the two time stamps that bound an index scan,
 * then exports the matching objects in that range. SetConditions reads the stored settings, lets
 * ComputeSpan set dates and stamps together, narrows them, and leaves the conditions to the base
 * class. Export relies on those stamps being set beforehand. It walks the time-stamp map in
 * chunks, copies each object into a view node, and matches and writes from the nodes once the scan
 * of that chunk is over. Derived classes supply the source collection and the node contents
 * through virtual hooks.
 */
#include "search/HLRTimeStampSearch.h"

#include <algorithm>

#include "app/LRDataAccess.h"
#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/TextUtils.h"
#include "objdb/HBTreeCollection.h"
#include "objdb/HPersist.h"
#include "objdb/HPropertyTable.h"
#include "objdb/HTimeStampMap.h"
#include "search/HSearchCondition.h"
#include "search/PropertyNames.h"

namespace {

// months before day; a day the month does not have becomes its last day.
HDate MonthsBack(const HDate& day, int months)
{
    // Each pass of the loop borrows a year: February 2024 less 3 months gives month -1, which
    // becomes 11 of 2023. The day is clamped last, so 31 May less 3 months is 28 or 29 February.
    int year = day.year;
    int month = day.month - months;
    while (month < 1) {
        month += 12;
        year--;
    }
    return HDate(year, month, std::min<int>(day.day, GetDaysInMonth(year, month)));
}

HDate LastDayOf(int year, int month) { return HDate(year, month, GetDaysInMonth(year, month)); }

}  // namespace

namespace {

using T = HLRTimeStampSearch;

// The span's own names; the rest are the search manager's.
constexpr HPropertyTable kProperties{{
    PropertyMember<&T::span>(SearchProp::Span),
    PropertyMember<&T::startDate>(SearchProp::SetDate),
    PropertyMember<&T::endDate>(SearchProp::EndDate),
}};

}  // namespace

const HValue& HLRTimeStampSearch::GetProperty(const char* name)
{
    return kProperties.GetOr(*this, name, m_answer, [&]() -> const HValue& { return HLRSearchManager::GetProperty(name); });
}

// Setting the span or a date here does not call ComputeSpan, so the stamps that Export uses keep
// their earlier values until it runs.
int HLRTimeStampSearch::SetProperty(const char* name, const HValue& value)
{
    return kProperties.SetOr(*this, name, value, [&] { return HLRSearchManager::SetProperty(name, value); });
}

HValue HLRTimeStampSearch::MidnightOf(const HDate& day)
{
    HValue out;
    const int32_t seconds = HDateTime(day, HTime(0, 0, 0, 0)).GetTimeStamp();
    // -1 marks a day that cannot be converted; the value then stays empty, which Export treats as
    // an open side.
    if (seconds != -1)
        out.SetTimeStamp(seconds);
    return out;
}

// The end stamp is exclusive: an end date of 31 May gives midnight of 1 June, so the whole last
// day is included.
HValue HLRTimeStampSearch::MidnightAfter(const HDate& day) { return MidnightOf(AddSearchDays(day, 1)); }

void HLRTimeStampSearch::ComputeSpan()
{
    const HDate today = GetSearchToday();
    // Sunday counts as 0, and a negative answer is raised to 0 so that the week arithmetic below
    // never moves forward.
    const int weekday = std::max(today.GetDayOfWeek(), 0);
    bool fixed = true;
    switch (span) {
    case 1:
        startDate = endDate = today;
        break;
    case 2:
        startDate = AddSearchDays(today, -7);
        endDate = today;
        break;
    case 3:
        startDate = MonthsBack(today, 1);
        endDate = today;
        break;
    case 4:
        // The clamp matters on 29 February, which becomes 28 February of the year before.
        startDate = HDate(today.year - 1, today.month,
                          std::min<int>(today.day, GetDaysInMonth(today.year - 1, today.month)));
        endDate = today;
        break;
    case 5:
        startDate = HDate();
        endDate = HDate();
        startStamp.Clear();
        endStamp.Clear();
        // Returns early because the code after the switch would derive stamps from the dates, and
        // here both sides must stay open.
        return;
    case 7:
        startDate = MonthsBack(today, 3);
        endDate = today;
        break;
    case 8:
        startDate = MonthsBack(today, 6);
        endDate = today;
        break;
    case 9:
        startDate = endDate = AddSearchDays(today, -1);
        break;
    case 10:
        // On a Wednesday (3) the week starts three days back, on Sunday, and ends six days later,
        // on Saturday; code 11 goes ten days back instead.
        startDate = AddSearchDays(today, -weekday);
        endDate = AddSearchDays(startDate, 6);
        break;
    case 11:
        startDate = AddSearchDays(today, -weekday - 7);
        endDate = AddSearchDays(startDate, 6);
        break;
    case 12:
        startDate = HDate(today.year, today.month, 1);
        endDate = LastDayOf(today.year, today.month);
        break;
    case 13: {
        // Stepping back from the first of the month keeps the day clamp out of play; in January
        // this gives 1 December of the previous year.
        const HDate last = MonthsBack(HDate(today.year, today.month, 1), 1);
        startDate = last;
        endDate = LastDayOf(last.year, last.month);
        break;
    }
    case 14:
        startDate = HDate(today.year, 1, 1);
        endDate = HDate(today.year, 12, 31);
        break;
    case 15:
        startDate = HDate(today.year - 1, 1, 1);
        endDate = HDate(today.year - 1, 12, 31);
        break;
    default:
        fixed = false;
        break;
    }
    if (fixed) {
        startStamp = MidnightOf(startDate);
        endStamp = MidnightAfter(endDate);
        return;
    }
    // Only dates set by the user need this check, since the computed spans are ordered by
    // construction. An unset date leaves its side open.
    CheckDateRange(startDate, endDate);
    startStamp = startDate.IsSet() ? MidnightOf(startDate) : HValue();
    endStamp = endDate.IsSet() ? MidnightAfter(endDate) : HValue();
}

int HLRTimeStampSearch::SetConditions(HObject* stored)
{
    if (stored == nullptr)
        return HLRSearchManager::SetConditions(stored);
    const HValue& beginValue = stored->GetProperty(SearchProp::DateSpanBegin);
    const HDate begin = beginValue.IsEmpty() ? HDate() : beginValue.GetDate().date;
    const HValue& endValue = stored->GetProperty(SearchProp::DateSpanEnd);
    const HDate end = endValue.IsEmpty() ? HDate() : endValue.GetDate().date;
    const HValue& spanValue = stored->GetProperty(SearchProp::Span);
    // Without a stored span code, the span, dates and stamps already in this object stay and are
    // only narrowed below.
    if (!spanValue.IsEmpty()) {
        span = spanValue.GetInt();
        const HValue& set = stored->GetProperty(SearchProp::SetDate);
        startDate = set.IsEmpty() ? HDate() : set.GetDate().date;
        const HValue& until = stored->GetProperty(SearchProp::EndDate);
        endDate = until.IsEmpty() ? HDate() : until.GetDate().date;
        ComputeSpan();
    }
    // The range can only shrink: with a start of 1 May, a begin of 10 May replaces it and one of
    // 20 April is ignored. An unset start takes any valid begin. Date and stamp must change
    // together, as Export reads only the stamp.
    if (begin.IsSet() && begin.IsValid() && (!startDate.IsValid() || begin.Compare(startDate) > 0)) {
        startDate = begin;
        startStamp = MidnightOf(begin);
    }
    if (end.IsSet() && end.IsValid() && (!endDate.IsValid() || end.Compare(endDate) < 0)) {
        endDate = end;
        endStamp = MidnightAfter(end);
    }
    return HLRSearchManager::SetConditions(stored);
}

void HLRTimeStampSearch::Export()
{
    using Collection = HBTreeCollection<HTimeStampItem>;
    HValue resumeKey = startStamp;
    uint32_t resumeId = 0;
    const bool bounded = endStamp.GetType() == HValue::kTimeStamp;
    const int32_t end = bounded ? endStamp.GetTimeStampRef() : 0;
    bool first = true;
    // The first pass must run even with an empty key, which means an open start. After that, a key
    // is present only if the previous chunk filled up.
    while (first || !resumeKey.IsEmpty()) {
        first = false;
        HObject* source = GetSourceCollection();
        if (source == nullptr)
            return;
        Collection* collection = dynamic_cast<Collection*>(source);
        HBTreeMap<HTimeStampItem>* map = collection != nullptr ? collection->GetMap() : nullptr;
        // Objects may be let go after use; the walk runs oldest first.
        const HValue at = StartChunk(map, resumeKey);
        HLRViewChunk chunk(workspaceId);
        // The object id goes with the key because several entries can share one time stamp; the
        // key alone could not tell where the last chunk stopped.
        if (map->Seek(at, at.IsEmpty() ? 0 : resumeId) != 0) {
            HDatabase* database = map->GetDatabase();
            int32_t taken = 0;
            HBTreeMap<HTimeStampItem>::Node* node = nullptr;
            // HasNext moves the cursor on into the next leaf when one ends.
            while (map->HasNext()) {
                HTimeStampItem* item = map->NextItem(node);
                if (item == nullptr)
                    break;
                // Tested before the chunk limit, so an entry past the end never becomes a resume
                // point and causes no extra chunk.
                if (bounded && item->key >= end)
                    break;
                // With 1001 objects taken, the next entry is not processed but remembered, and the
                // following chunk begins with it. Entries without an object are not counted.
                if (taken == kChunkSize) {
                    resumeKey.SetTimeStamp(item->key);
                    resumeId = item->oid;
                    break;
                }
                // Must be asked before GetObject, which loads the object; afterwards it could not
                // be told whether someone else already held it.
                const bool held = item->GetLoaded(database) != nullptr;
                HObject* object = item->GetObject(database);
                if (object == nullptr)
                    continue;
                FillViewNode(chunk.AddNew(), object);
                taken++;
                if (!held) {
                    // Loaded for this chunk only: let it go unless it changed.
                    HPersist* persist = static_cast<HPersist*>(object->GetInterface(kInterfacePersist));
                    if (persist != nullptr && !persist->IsModified() && persist->Unload())
                        item->object = nullptr;
                }
            }
        }
        // From here on only the view nodes are used, since the scanned objects may have been
        // unloaded.
        AfterScan();
        PrepareViewIndex(chunk);
        for (const auto& viewNode : chunk.GetNodes()) {
            if (MatchAll(viewNode.get()))
                WriteExportRow(viewNode.get());
        }
        FinishChunk();
    }
}

bool HLRTimeStampSearch::ReadEntryDataFile(HTimeStampItem* item, HDatabase* database, uint32_t& dbid)
{
    const bool held = item->GetLoaded(database) != nullptr;
    HObject* entry = item->GetObject(database);
    if (entry == nullptr)
        return false;
    // The id is copied out before the entry may be unloaded. An entry that was already loaded gets
    // a null persist pointer and so is left in place.
    dbid = entry->GetProperty(SearchProp::DBID).GetDWord();
    HPersist* persist = held ? nullptr : ToPersist(entry);
    if (persist != nullptr && !persist->IsModified() && persist->Unload())
        item->object = nullptr;
    return true;
}
