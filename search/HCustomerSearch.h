#pragma once
// HCustomerSearch: the search over one workspace's address book. Companies
// and persons are customer data records in numbered data files; the search
// walks one data file per call (customer ids descending), keeps the rows it
// found (id = CID, data file number attached, no key), counts customers per
// group and per item value, and exports companies or persons as CSV, walking
// the reading index in chunks of 1001 entries.
//
// Group filter ("CGID"): 0 and -2 keep persons (records with a
// "CompanyID"), -1 and -3 companies (records without one), any other value
// the customers of that group. Mode 7 keeps only customers that receive
// mail (no "Stop", some "Mails").
//
// "Result" record: field <CID> = the number of its data file.

#include <cstdint>
#include <vector>

#include "core/HValue.h"
#include "search/HLRSearchManager.h"

class HCustomerSearch : public HLRSearchManager {
public:
    explicit HCustomerSearch(HLRSystem& system) : HLRSearchManager(system) {}
    static constexpr int32_t kModeReceivesMail = 7;
    static constexpr int32_t kChunkSize = 1001;

    const HValue& GetProperty(const char* name) override;
    int SetProperty(const char* name, const HValue& value) override;

    int SetConditions(HObject* stored) override;
    int AddCondition(int32_t op, const char* name, const HValue& value, int32_t kind) override;
    int LoadResults(HObject* record, int ascending) override;
    int SaveResults(HObject* record) override;
    int ShowPage(HObject* stored, int32_t rows, const HValue& headKey, uint32_t headId) override;
    // Searches the data file numbered by the data file number, then counts
    // the number down.
    void Search() override;
    int MatchAll(HObject* customer) override;
    int MatchCondition(HObject* customer, HSearchCondition& condition) override;
    void Export() override;
    void WriteExportRow(HObject* customer) override;

    // ---- added virtual operations -------------------------------------------
    virtual int MatchCompanyCondition(HObject* person, HSearchCondition& condition, const char* name);
    virtual int MatchSection(HObject* person, HObject* company, HSearchCondition& condition);
    virtual int MatchTels(HObject* customer, HSearchCondition& condition);
    virtual int MatchFiles(HObject* customer, HSearchCondition& condition);
    virtual int MatchUsers(HObject* customer, HSearchCondition& condition);
    virtual int MatchValues(HObject* values, HSearchCondition& condition);
    virtual int MatchItems(HObject* customer, HSearchCondition& condition);
    virtual void WriteCustomerCell(HObject* person, HObject* company, const HLRExportItem& item);
    virtual void CountCustomer(HObject* customer);

    int32_t company = 0;
    int32_t group = 0;
    HValue user;
    int32_t totalGroup = 0;
    std::vector<uint32_t> totalItemIds;

protected:
    // The company record of a person; null without one.
    HObject* PeekCompanyOf(HObject* person);
    // The rule of telephones and files: any (1, 4) or every (2, 3) text
    // matches; no text tests the empty value.
    int MatchTexts(const std::vector<HString>& texts, HSearchCondition& condition);

    // The data file of the record being matched (records do not carry it).
    uint32_t m_recordDbid = 0;
};
