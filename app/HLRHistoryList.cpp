/*
 * Keeps a sorted window of history entries around a page start, whatever order the entries arrive
 * in. Insert places an entry with Compare, and IsBeforeStart decides which side of the start it
 * counts on; m_before is the number of entries at the front of the list that lie before the start.
 * Each side has its own bound, so a full side either gives up its outermost entry or turns the new
 * one away.
 */
#include "app/HLRHistoryList.h"

int HLRHistoryItem::Compare(const HValue& probeKey, uint32_t probeAid, uint32_t probeId) const
{
    const int byKey = key.Compare(probeKey);
    if (byKey != 0)
        return byKey;
    if (aid != probeAid)
        return aid > probeAid ? -1 : 1;
    if (id != probeId)
        return id > probeId ? 1 : -1;
    return 0;
}

HLRHistoryList::HLRHistoryList(int32_t limit, const HValue& startKey, uint32_t startAid, uint32_t startId)
    : m_limit(limit), m_startKey(startKey), m_startAid(startAid), m_startId(startId)
{
}

bool HLRHistoryList::IsBeforeStart(const HValue& key, uint32_t aid, uint32_t id) const
{
    if (m_startKey.IsEmpty())
        return false;
    HLRHistoryItem start;
    start.key = m_startKey;
    start.aid = m_startAid;
    start.id = m_startId;
    return start.Compare(key, aid, id) < 0;
}

void HLRHistoryList::GetWalkStart(HValue& out) const
{
    // Only the key is handed out, so entries sharing the head's key still reach Insert, where the
    // ids decide.
    out = HValue::GetEmptyValue();
    if (GetCount() > 0 && m_before >= m_limit)
        out = GetHead()->key;
}

HLRHistoryItem* HLRHistoryList::Set(HLRHistoryItem* item, const HValue& key, uint32_t aid, uint32_t id, uint32_t oid,
                                    const char* type)
{
    item->key = key;
    item->aid = aid;
    item->id = id;
    item->oid = oid;
    // A refreshed entry keeps its former type when none is given; dbid is not touched here at all.
    if (type != nullptr)
        item->type = type;
    return item;
}

HLRHistoryItem* HLRHistoryList::NewAt(int32_t index) { return InsertNew(index); }

HLRHistoryItem* HLRHistoryList::Insert(const HValue& key, uint32_t aid, uint32_t id, uint32_t oid, const char* type)
{
    const bool beforeStart = IsBeforeStart(key, aid, id);
    const int32_t count = static_cast<int32_t>(GetCount());
    if (count == 0) {
        if (m_limit <= 0)
            return nullptr;
        if (beforeStart)
            ++m_before;
        return Set(AddNew(), key, aid, id, oid, type);
    }
    HPosition lastPos = FindIndex(count - 1);
    HLRHistoryItem* last = GetNext(lastPos);
    const int order = last->Compare(key, aid, id);
    if (order == 0)
        return Set(last, key, aid, id, oid, type);
    if (order > 0) {
        // The probe orders after every kept entry.
        if (beforeStart) {
            // With this side full, the head, farthest from the start, makes room; one leaves and
            // one enters, so m_before stays.
            if (m_before < m_limit)
                ++m_before;
            else
                RemoveAt(GetHeadPosition());
        } else if (count - m_before > m_limit) {
            return nullptr;
        }
        return Set(AddNew(), key, aid, id, oid, type);
    }
    // Binary search for an equal entry or the first entry ordering after
    // the probe.
    int32_t lo = 0;
    // The last entry is known to order after the probe, so hi is a valid insertion point from the
    // outset.
    int32_t hi = count - 1;
    while (lo < hi) {
        const int32_t mid = (lo + hi) / 2;
        HPosition pos = FindIndex(mid);
        HLRHistoryItem* item = GetNext(pos);
        const int c = item->Compare(key, aid, id);
        if (c == 0)
            return Set(item, key, aid, id, oid, type);
        if (c > 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    int32_t at = lo;
    {
        HPosition pos = FindIndex(at);
        HLRHistoryItem* item = GetNext(pos);
        if (item->Compare(key, aid, id) == 0)
            return Set(item, key, aid, id, oid, type);
    }
    if (beforeStart) {
        if (m_before < m_limit) {
            ++m_before;
        } else {
            if (at == 0)
                return nullptr;
            // Removing the head shifts the index by one: with limit 2, start 70 and entries 90,
            // 80, probe 85 has at 1, then 0, leaving 85, 80.
            RemoveAt(GetHeadPosition());
            --at;
        }
    } else if (count - m_before > m_limit) {
        RemoveAt(FindIndex(count - 1));
    }
    return Set(NewAt(at), key, aid, id, oid, type);
}
