#pragma once
// HPostImport: the CSV import of a bulk-mail draft's target list. The
// uploaded file is "postcsv" in the logged-in user's personal folder; each
// row (address, name, company name, section) becomes an entry of the
// draft's "Customers".
//
// A run that imports every row answers 0; HLRException 22905 when rows
// failed (the page lists them as "Errors"); HServerException 501 when it
// stopped early, since a target list is always read in one call.

#include <cstdint>

#include "addressbook/HLRImportManager.h"

class HGeneralSystem;

class HPostImport : public HLRImportManager {
public:
    // The rows are the logged-in user's of the system object the manager
    // serves (the request's).
    explicit HPostImport(HGeneralSystem& owner) : HLRImportManager(owner) {}

    using HLRImportManager::Import;
    int32_t Import() override;
    int32_t ImportRow(HDraftCSVRow& row) override;
    void GetFileLocation(HString& directory, HString& fileName) override;

    // The draft that receives the targets.
    uint32_t draftId = 0;
};

// The import managers "ImportUser" and "ImportPost" of the system object
// owner: a new owner gets new ones, and nothing of a run carries over.
HObject* GetUserImport(HGeneralSystem& owner);
HObject* GetPostImport(HGeneralSystem& owner);
