#pragma once
// The CSV import of form documents: each user's column layout per form
// application, one row turned into a new document, and the import manager
// "ImportForm" of the system object.
//
// "ImportDocument" ("Object", child of the user's personal "form<N>"):
// "FileName", "ItemName" (true: the first row holds column names) and
// "Items" (List, one entry per CSV column in order, whose "IID" names what
// the column holds):
//
// | "IID" (any case)       | cells | meaning                                             |
// |------------------------|-------|-----------------------------------------------------|
// | "Subject"              | 1     | subject (typed text)                                |
// | "CTime"                | 1     | creation time: Y/M/D H:M[:S] or Y/M/D               |
// | "Creator"              | 1     | creator's name                                      |
// | "DateAndTime"          | 1-2   | start Y/M/D[ H:M[:S]]; the end too for date types   |
// |                        |       | 1 and 3                                             |
// | "DateTime"             | 1-4   | start date; start time (types 2, 3); end date       |
// |                        |       | (types 1, 3); end time (type 3)                     |
// | "Customers"            | 1     | one customer per line: "company,person,..." or a    |
// |                        |       | single name (a known company name, else a person)   |
// | "Customer..."          | 1-3   | customer code; company name (not while companies    |
// |                        |       | are switched off); person names                     |
// | "Comment"              | 1     | the first comment                                   |
// | "Code", "FileName"     | 1     | ignored                                             |
// | an item id (decimal)   | 1     | the value of that item                              |
//
// A row answers 0 or its error code: 10204 no start date, a blank
// necessary subject or item; 10401 / 10402 a start date that does not read
// / is no date; 10403 end date, 10405 start time, 10406 end time, 10407 a
// bad start date and time, 10408 a bad end date and time, 10415 a bad
// creation time; 22006 a number item that is not a number; 22009 an end
// before the start; 22201 a user name of no user; 22403 the data file's
// index missing. Every value that can be checked without writing is
// checked before the document is made, so a failed row leaves nothing.

#include <cstdint>
#include <vector>

#include "addressbook/HLRImportManager.h"
#include "core/HDateTime.h"
#include "core/HItems.h"
#include "core/HString.h"
#include "core/HValue.h"

class HGeneralSystem;
class HObject;

// One customer cell of a row: code, company name, person names ("\n").
struct HFormCustomerItem {
    HString code;
    HString company;
    HString persons;
};

// One item value of a row.
struct HFormItemValue {
    uint32_t iid = 0;
    HString value;
};

// What a row gives for a new document.
struct HFormImportedRow {
    HDate startDate, endDate;
    HTime startTime, endTime;
    HString subject, creator, comment;
    bool hasCreationTime = false;
    HDateTime creationTime;
    HItems<HFormCustomerItem> customers;
    std::vector<HFormItemValue> values;
};

HObject* GetFormImportSettings(uint32_t n, bool create);
// columns: the column ids as the page sent them, in order.
HObject* SetFormImportSettings(uint32_t n, const char* fileName, bool header, const std::vector<HValue>& columns);

// by: the system object of the request; its logged-in user is the one the
// "User" items' defaults and the row's comment name.
int32_t ImportFormRow(uint32_t n, HDraftCSVRow& row, HGeneralSystem& by);
// Adds the defaults of the items the row did not give; 10204 for a
// necessary item left without value.
void ApplyImportDefaults(uint32_t n, std::vector<HFormItemValue>& values, HGeneralSystem& by);
// The new document's id (its RID).
uint32_t CreateImportedDocument(uint32_t n, HFormImportedRow& row, HGeneralSystem& by);

// "ImportForm": the rows of the uploaded file personal/<user id>/form<BS>
// become documents of form application "BS". A page's "Import" answers
// "Line" when the run stopped early, 0 when done, and HLRException 22906
// (the failed rows registered as "Errors") otherwise.
class HFormImport : public HLRImportManager {
public:
    using HLRImportManager::HLRImportManager;
    const HValue& GetProperty(const char* name) override;
    int SetProperty(const char* name, const HValue& value) override;
    int32_t Import() override;
    int32_t ImportRow(HDraftCSVRow& row) override;
    void GetFileLocation(HString& directory, HString& fileName) override;

    // A step's rows (index, data and customer-link files of the form)
    // and its mark on the root of "findex" commit as one; a step ends
    // before a row whose files might no longer join that commit.
    bool HasRoomForAnotherRow() override;

    uint32_t applicationId = 0;

protected:
    std::shared_ptr<void> CommitStepTogether() override;
    HObject* StepMarkHolder(bool write) override;

private:
    HValue m_bs;
};

// The import manager "ImportForm": one for the life of the process, serving
// owner from now on.
HObject* GetFormImport(HGeneralSystem& owner);
