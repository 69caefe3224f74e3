#pragma once
// HFormSearch: the search over the documents of one form application ("BS")
// through the application's index file and its numbered data files. Search
// walks one data file per call, newest file first; the rows it finds carry
// the document's RID and time stamp. Because a row names only the RID, the
// search keeps a table from each data file searched to the largest RID
// found in it, so that a row is traced back to its data file: the lowest
// file whose largest RID is at least the row's.
//
// The stored search keeps that table in its child record "DBTable" (field
// number = data file number, value = largest RID), besides the properties
// of every stored search.
//
// Export columns ("Item" of each export item; an empty name is a
// user-defined item): "DateAndTime" (one cell), "DateTime" (one to four
// cells by the form's date type), "CTime", "Creator", "Code", "Subject",
// "Customers", "Customer<n>" (code, company and person cells of the n-th
// customer; two cells when companies are switched off), "FileName",
// "Comment"; any other name an empty cell.

#include <cstdint>
#include <vector>

#include "search/HLRTimeStampSearch.h"

class HFormSearch : public HLRTimeStampSearch {
public:
    explicit HFormSearch(HLRSystem& system) : HLRTimeStampSearch(system) {}
    // "BS" (unsigned); other names as the time-stamp search.
    const HValue& GetProperty(const char* name) override;
    int SetProperty(const char* name, const HValue& value) override;

    int LoadState(HObject* stored) override;
    int SaveState(HObject* stored) override;
    int ShowPage(HObject* stored, int32_t rows, const HValue& headKey, uint32_t headId) override;
    int AddResult(uint32_t oid, const HValue& key) override;
    // Searches the data file numbered by the data file number, then counts
    // the number down.
    void Search() override;
    // A view node of an export stands for its document.
    int MatchAll(HObject* document) override;
    int MatchCondition(HObject* document, HSearchCondition& condition) override;
    void Export() override;
    void WriteExportRow(HObject* document) override;
    HObject* GetSourceCollection() override;
    void FillViewNode(HObject* node, HObject* object) override;
    void AfterScan() override;
    void FinishChunk() override;

    // ---- added operations ---------------------------------------------------------
    virtual void SetDataFileEntry(uint32_t dataFile, uint32_t largestRid);
    // The data file of a row; 0 when none.
    virtual uint32_t FindDataFile(uint32_t rid);
    // 1 when loaded from the record; 0 without one.
    virtual int LoadDataFileTable(HObject* record);
    virtual void CountUser(HObject* document);
    virtual int CountItems(HObject* document);
    // Matching documents of the span; 0 without an application.
    virtual int32_t CountInSpan();

    uint32_t applicationId = 0;
    int32_t dateItemType = 0;
    // (data file number, largest RID), ascending by number.
    std::vector<std::pair<uint32_t, uint32_t>> dataFileTable;

private:
    // The document a view node names, or the object itself.
    HObject* DocumentOf(HObject* object);
    // The any / every rule over several texts.
    int MatchTexts(const std::vector<HString>& texts, HSearchCondition& condition);
    void WriteCustomerCells(HObject* document, int32_t index);
    void NextCell();

    HValue m_answer;
};
