#pragma once
// CSV imports of companies and persons, the system objects
// "ImportCompany" and "ImportPerson".
//
// The columns of a row mean what the "Items" of the import settings say,
// in order ("ImportCompany" / "ImportPerson" of the logged-in user's
// "Customer" settings of the workspace; the batch person import reads the
// "ImportPerson" of the workspace's "customer" file instead). An element
// names a fixed column by "Item", or an item definition by "Item"
// "Company" / "Person" and "IID". Fields are trimmed of white space (bytes
// 9-13, space); a short row leaves the remaining columns empty.
//
// | column          | company import      | person import                        |
// |-----------------|---------------------|--------------------------------------|
// | "CompanyCGID"   | group by name       | the company's group by name          |
// | "CompanyCode", "CompanyName", "CompanyYomi", "CompanyTel" | the company's fields     |
// | "CompanyUser"   | user names per line | the company's users                  |
// | "CGID"          |                     | group by name                        |
// | "Code", "Name", "Yomi", "Tel", "Mail" | | the person's fields ("Mail" per line) |
// | "Post"          |                     | non-empty: the post flag on          |
// | "User"          |                     | user names per line                  |
// | "Section"       |                     | section of the company by name       |
// | "Company", "Person" | item values     | item values                          |
//
// A known code updates its customer with the given columns; otherwise (for
// persons also by a mail address) a new one is added with the item
// defaults. A person with company fields joins the company found by code
// or name, which a row also updates or adds.
//
// | manager          | uploaded file           | page result: stopped / done / errors     |
// |------------------|-------------------------|------------------------------------------|
// | HCompanyImport   | personal/<UID>/Company  | "Line" / 0 / HLRException 22902          |
// | HPersonImport    | personal/<UID>/Person   | as company; batch: -1 / 0 / error count  |
//
// Each run writes one "Customer" access-log record ("会社データの読み込み" or
// "顧客データの読み込み", "件数=<rows imported>"). A page run that ends in
// 22902 stores the rows it imported before it fails, as that record says.
//
// Row errors (listed in "Errors", the run goes on): 10401 a date that does
// not parse, 22310 a code of the other kind of customer, 22317 no group of
// that name, 22318 a section without company, and the code of any failure
// of the adding and changing of customers.

#include <cstdint>

#include "addressbook/CustomerDatabase.h"
#include "addressbook/CustomerRelinking.h"
#include "addressbook/HLRImportManager.h"

// One row of the company / person import of workspace wid; 0 or the row's
// error code (failures of the row are thrown, the run's guard takes them).
// The users a row names are those of system.
int32_t ImportCompanyRow(HGeneralSystem& system, uint32_t wid, HDraftCSVRow& row);
int32_t ImportPersonRow(HGeneralSystem& system, uint32_t wid, HDraftCSVRow& row, bool batch);

// What both customer imports answer a page (the table above).
// The batch import commits each run's rows (cards, data files, indexes) and
// its progress mark as one (HCustomerFilesCommitTogether): a bounded run
// ends before a row whose files might no longer join that commit.
// The relinking of mails and posts the rows ask for is listed with them
// and done after that commit (HDeferredMailRelinking). A page's step
// commits the same way, with its step mark on the root of "customer".
class HCustomerImportStep {
public:
    explicit HCustomerImportStep(uint32_t wid) : m_files(wid), m_relinking(wid) {}

private:
    HCustomerFilesCommitTogether m_files;
    HDeferredMailRelinking m_relinking;
};

class HCustomerImportBase : public HLRImportManager {
public:
    using HLRImportManager::HLRImportManager;
    bool HasRoomForAnotherRow() override;

protected:
    int32_t PageResult(int32_t result);
    std::shared_ptr<void> CommitStepTogether() override;
    HObject* StepMarkHolder(bool write) override;
    void CompleteEarlierSteps() override;
    // Commits what the step wrote and then does the relinking it listed.
    void StoreStepAndRelink();
};

class HCompanyImport : public HCustomerImportBase {
public:
    using HCustomerImportBase::HCustomerImportBase;
    using HLRImportManager::Import;
    int32_t Import(const char* directory, const char* fileName) override;
    int32_t ImportRow(HDraftCSVRow& row) override;
    void GetFileLocation(HString& directory, HString& fileName) override;
};

class HPersonImport : public HCustomerImportBase {
public:
    explicit HPersonImport(HGeneralSystem& system) : HCustomerImportBase(system) {}
    using HLRImportManager::Import;
    int32_t Import(const char* directory, const char* fileName) override;
    int32_t ImportRow(HDraftCSVRow& row) override;
    void GetFileLocation(HString& directory, HString& fileName) override;
    // Set by the batch command: the shared settings, and runs answer their
    // own result instead of failing.
    bool batch = false;
};
