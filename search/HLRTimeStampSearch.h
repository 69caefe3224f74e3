#pragma once
// HLRTimeStampSearch: the search over objects indexed by a time-stamp map
// (mails by their received or sent time, form documents by their time). It
// turns a span code into a start and an end time stamp, narrows them by the
// date range of the stored search, and exports the objects of the span in
// chunks of at most 1001, so that a long export never holds more.
//
// Span codes ("today" is the request's date; weeks run Sunday to Saturday):
//
// | code | span                                   | code | span                   |
// |------|----------------------------------------|------|------------------------|
// | 1    | today                                  | 9    | yesterday              |
// | 2    | the last 7 days and today              | 10   | this week              |
// | 3    | one month back to today                | 11   | last week              |
// | 4    | one year back to today                 | 12   | this month             |
// | 5    | no span                                | 13   | last month             |
// | 7    | three months back to today             | 14   | this year              |
// | 8    | six months back to today               | 15   | last year              |
// | other| the dates as set ("SetDate", "EndDate"); either may be unset       |
//
// The start time stamp is local midnight of the first day, the end time
// stamp local midnight after the last day; an empty one leaves that side
// open.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/HDateTime.h"
#include "core/HValue.h"
#include "objdb/HTmpObject.h"
#include "search/HLRSearchManager.h"

class HDatabase;
class HTimeStampItem;

// The objects of one export chunk, in scan order: a node per object, filled
// with what the export needs, so that the objects themselves can be let go.
class HLRViewChunk {
public:
    explicit HLRViewChunk(uint32_t workspaceId) : m_workspaceId(workspaceId) {}
    HTmpObject* AddNew()
    {
        m_nodes.push_back(std::make_unique<HTmpObject>());
        return m_nodes.back().get();
    }
    const std::vector<std::unique_ptr<HTmpObject>>& GetNodes() const { return m_nodes; }
    uint32_t GetWorkspaceId() const { return m_workspaceId; }

private:
    uint32_t m_workspaceId;
    std::vector<std::unique_ptr<HTmpObject>> m_nodes;
};

class HLRTimeStampSearch : public HLRSearchManager {
public:
    using HLRSearchManager::HLRSearchManager;
    // The most objects an export chunk holds.
    static constexpr int32_t kChunkSize = 1001;
    static constexpr int32_t kNoSpan = 5;

    const HValue& GetProperty(const char* name) override;
    int SetProperty(const char* name, const HValue& value) override;

    // The span code and the stored search's "DateSpanBegin" / "DateSpanEnd"
    // (the later start and the earlier end win), then the conditions.
    int SetConditions(HObject* stored) override;
    void Export() override;

    // ---- added virtual operations -------------------------------------------
    // Sets the dates and time stamps from the span code. A custom span with
    // a malformed date throws HServerException 10401, one that ends before
    // it starts HLRException 22009.
    virtual void ComputeSpan();
    // The cursor of the time-stamp map to scan; none in this class.
    virtual HObject* GetSourceCollection() { return nullptr; }
    virtual void FillViewNode(HObject* node, HObject* object) {}
    virtual void AfterScan() {}
    virtual void PrepareViewIndex(HLRViewChunk& chunk) {}
    virtual void FinishChunk() {}

    int32_t span = kNoSpan;
    HDate startDate;
    HDate endDate;
    HValue startStamp;
    HValue endStamp;

protected:
    // Local midnight at the start of day (empty when the day cannot be
    // converted).
    static HValue MidnightOf(const HDate& day);
    static HValue MidnightAfter(const HDate& day);
    // The data file ("DBID") of the index entry at the item, in dbid; false
    // when the item has no entry. An entry loaded only for this look is let
    // go again when unchanged.
    static bool ReadEntryDataFile(HTimeStampItem* item, HDatabase* database, uint32_t& dbid);
};
