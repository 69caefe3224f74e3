#pragma once
// History entries and the bounded page list a customer's history view is
// collected into.
//
// HLRHistoryItem is one entry of a customer history, as a page list or the
// relinking of histories holds it. For a page list, key is the history map's
// key (the time stamp), aid the mail or form application (0xFFFFFFFF for
// bulk mail), id the object id of the history entry itself, and oid, dbid
// and type name the record the entry refers to. The relinking of histories
// uses timeStamp, mail and the new customer fields instead.
//
// HLRHistoryList keeps its entries newest first: on equal keys the smaller
// application id first (so bulk mail comes last), on equal application ids
// the larger entry id first. It holds at most `limit` entries that order
// before the page start (the ones closest to it) and at most `limit` + 1
// from the page start on (the page and the first entry of the next page),
// so a history of any length is paged through with at most 2 x limit + 1
// entries in memory.

#include <cstdint>

#include "core/HItems.h"
#include "core/HString.h"
#include "core/HValue.h"

struct HLRHistoryItem {
    HValue key;
    uint32_t aid = 0;
    uint32_t id = 0;
    uint32_t oid = 0;
    uint32_t dbid = 0;
    HString type;
    // Relinking of histories.
    int32_t timeStamp = 0;
    HString mail;
    uint32_t cid = 0;
    uint32_t cdbid = 0;
    uint32_t ctid = 0;
    uint32_t tdbid = 0;

    // Below 0 when this entry orders after the probe (key, aid, id), 0 when
    // it is the probe, above 0 when it orders before it.
    int Compare(const HValue& probeKey, uint32_t probeAid, uint32_t probeId) const;
};
using HLRHistoryItems = HItems<HLRHistoryItem>;

class HLRHistoryList : public HItems<HLRHistoryItem> {
public:
    // An empty start key starts the page at the newest entry.
    HLRHistoryList(int32_t limit, const HValue& startKey, uint32_t startAid, uint32_t startId);

    // Files one history entry; the entry that now holds the values (its
    // Key, AID, entry id and OID set, its Type when type is given), or null
    // when it falls outside what the page needs.
    HLRHistoryItem* Insert(const HValue& key, uint32_t aid, uint32_t id, uint32_t oid, const char* type);
    using HItems<HLRHistoryItem>::Insert;
    // The probe orders before the page start.
    bool IsBeforeStart(const HValue& key, uint32_t aid, uint32_t id) const;
    // Where a newest-first walk of one more history needs to begin: the key
    // of the first entry once `limit` entries lie before the page start
    // (anything newer would be dropped), else empty (from the newest).
    void GetWalkStart(HValue& out) const;

    int32_t GetLimit() const { return m_limit; }
    int32_t GetBefore() const { return m_before; }

private:
    HLRHistoryItem* NewAt(int32_t index);
    static HLRHistoryItem* Set(HLRHistoryItem* item, const HValue& key, uint32_t aid, uint32_t id, uint32_t oid,
                               const char* type);

    int32_t m_limit;
    HValue m_startKey;
    uint32_t m_startAid;
    uint32_t m_startId;
    int32_t m_before = 0;
};
