#pragma once
// HUserImport: the CSV import of users. The uploaded file is "Users" in the
// folder "user" of the file directory; each row is a user record as the
// user maintenance reads it (ImportUserRow).
//
// A run that imports every row answers 0; HLRException 22903 when rows
// failed (the page lists them as "Errors"); HServerException 501 when it
// stopped early.

#include <cstdint>
#include <vector>

#include "addressbook/HLRImportManager.h"

// The row operation of the user store (answers 0 or an error code).
using HUserRowImporter = int32_t (*)(const std::vector<HString>& fields);

class HUserImport : public HLRImportManager {
public:
    // The rows become users of the system object's request.
    explicit HUserImport(HGeneralSystem& system) : HLRImportManager(system) {}
    using HLRImportManager::Import;
    int32_t Import() override;
    int32_t ImportRow(HDraftCSVRow& row) override;
    void GetFileLocation(HString& directory, HString& fileName) override;

    // Stands in for ImportUserRow when set: this import's rows go to it.
    HUserRowImporter rowImporter = nullptr;
};

// Maps the result of a run for a page: 0 stays, -1 (stopped early) gives
// HServerException 501, errors give HLRException errorCode (and the run
// keeps none of its rows).
int32_t MapImportRunForPage(int32_t result, int errorCode);
