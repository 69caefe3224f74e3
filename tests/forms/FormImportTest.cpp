// Form documents from CSV rows: the row codes of dates, times, numbers and
// users, what a good row stores, the customers a row names, and a run of
// the import manager over an uploaded file with good and bad rows.
#include <string>
#include <vector>

#include "addressbook/CustomerEditing.h"
#include "forms/FormDefinition.h"
#include "forms/FormImport.h"
#include "core/ErrorCodes.h"
#include "objdb/HMap.h"
#include "objdb/HVector.h"
#include "program/Wiring.h"
#include "tests/TestSupport.h"
#include "tests/forms/FormTestSupport.h"

namespace formtest {
namespace {

// Drives the CSV import of forms at two levels. Two tests store a column list with Columns, then
// hand cells to Row, which passes them to ImportFormRow and returns its code; the third lets the
// import manager read a whole file. Columns has to run before Row, because cells are matched to
// the stored column ids by position. The form id, the user ids and the system object come from the
// base fixture. Objects are fetched anew after each Reopen; what crosses it is plain numbers and
// strings.
class FormImportTest : public FormTest {
protected:
    void Columns(const std::vector<std::string>& ids)
    {
        std::vector<HValue> columns;
        for (const std::string& id : ids)
            columns.emplace_back(id.c_str());
        SetFormImportSettings(n_, "log.csv", false, columns);
    }
    // The row may hold fewer cells than the columns take. The answer is 0 for a stored document,
    // otherwise the code of the fault.
    int32_t Row(const std::vector<std::string>& cells)
    {
        HDraftCSVRow row;
        for (const std::string& cell : cells)
            row.AddField(HString(cell.c_str()));
        return ImportFormRow(n_, row, *system_);
    }
    // The documents of the form, counted by a run of its own.
    int32_t Documents()
    {
        // The count is copied into a local first, so nothing fetched before Reopen is used after
        // it.
        const int32_t count = GetFormDocuments(n_, false)->GetProperty("Count").GetInt();
        Reopen();
        return count;
    }
    // The only document of the form.
    HObject* OnlyDocument()
    {
        const std::vector<int32_t> keys = MapKeys(GetFormDocuments(n_, false));
        // EXPECT_EQ records the failure but does not leave the method, and ASSERT_EQ cannot be
        // used where a value is returned, so the test below does the leaving.
        EXPECT_EQ(1u, keys.size());
        if (keys.size() != 1)
            return nullptr;
        // The first document of a form gets the first code.
        HObject* entry = ToMap(GetFormCodeIndex(n_, false))->Find(FormIntKey(1));
        EXPECT_NE(nullptr, entry);
        if (entry == nullptr)
            return nullptr;
        // The code index supplies the two numbers that GetFormDocument needs: the document's own
        // id and the id of the database holding it.
        return GetFormDocument(n_, entry->GetOID(), entry->GetProperty("DBID").GetDWord(), false);
    }
    static std::string TextOf(HObject* object, const char* name)
    {
        return object->GetProperty(name).GetText().GetText();
    }
};

TEST_F(FormImportTest, RowsAnswerTheCodeOfTheirFirstFault)
{
    // With 3 as the second argument the "DateTime" column takes four cells: start date, start
    // time, end date, end time. "CTime", the number and the user then follow as cells five to
    // seven.
    SetDateTimeDefinition(n_, 3, 0);
    const uint32_t count = AddNumberItem(n_, "Count", false, "", "");
    const uint32_t staff = AddUserItem(n_, "Staff", false, "", false, false);
    Columns({"DateTime", "CTime", std::to_string(count), std::to_string(staff)});
    struct Case {
        std::vector<std::string> cells;
        int32_t code;
    };
    // Each row is good up to its last cell, which holds the fault or is followed by a missing one.
    // A missing cell is not the same as an empty one: {"2024/5/7"} stops at the start time, while
    // an empty second cell passes. An impossible day such as 2024/2/30 gets another code than text
    // of the wrong form such as 2024-02-01.
    const std::vector<Case> cases = {
        {{"2024/2/30"}, RequestError::BadStartDate},
        {{"2024-02-01"}, RequestError::BadDate},
        {{""}, RequestError::BadDate},
        {{"2024/5/7"}, RequestError::BadStartTime},
        {{"2024/5/7", "9:5x"}, RequestError::BadStartTime},
        {{"2024/5/7", "", ""}, RequestError::BadEndTime},
        {{"2024/5/7", "", "2024/5/32", ""}, RequestError::BadEndDate},
        {{"2024/5/7", "9:00", "2024/5/7", "24:30"}, RequestError::BadEndTime},
        {{"2024/5/7", "10:00", "2024/5/7", "9:00"}, LrError::EndBeforeStart},
        {{"2024/5/7", "", "", "", "yesterday"}, RequestError::BadCreationTime},
        {{"2024/5/7", "", "", "", "", "many"}, LrError::NotANumber},
        {{"2024/5/7", "", "", "", "", "", "Nobody"}, LrError::UserNotFound},
    };
    // Some cases share their first cell, so the message adds the number of cells to tell them
    // apart.
    for (const Case& c : cases)
        EXPECT_EQ(c.code, Row(c.cells)) << c.cells[0] << " / " << c.cells.size();
    // A failed row leaves no document behind.
    EXPECT_EQ(0, Documents());
    // The start date alone is enough for a form with times and an end.
    EXPECT_EQ(0, Row({"2024/5/7", "", "", ""}));
    EXPECT_EQ(1, Documents());
    Reopen();
    HObject* document = OnlyDocument();
    // Blank cells must leave the properties unset; a stored zero time would read as midnight.
    EXPECT_TRUE(document->GetProperty("EndDate").IsEmpty());
    EXPECT_TRUE(document->GetProperty("SetTime").IsEmpty());

    // "DateAndTime" of a form with an end date needs its second cell.
    SetDateTimeDefinition(n_, 1, 0);
    // "DateAndTime" takes two cells, one for the start and one for the end, each with a date and
    // an optional time. "2024/5/7" alone therefore passes as a start and fails on the absent end.
    Columns({"DateAndTime"});
    EXPECT_EQ(RequestError::BadEndDate, Row({"2024/5/7"}));
    EXPECT_EQ(RequestError::BadStartDateTime, Row({"2024/5/7 25:00", ""}));
    EXPECT_EQ(RequestError::BadStartDate, Row({"May 7", ""}));
    EXPECT_EQ(RequestError::BadEndDate, Row({"2024/5/7", "2024/5/x"}));
    // Without any date column there is no start.
    Columns({"Subject"});
    EXPECT_EQ(RequestError::BlankText, Row({"Call"}));
    // Still the one document from the good row: the five rows refused since then added nothing.
    EXPECT_EQ(1, Documents());
}

TEST_F(FormImportTest, GoodRowStoresItsFieldsCustomersAndComment)
{
    // Pinning the clock gives the creation time a known lower bound, checked further down.
    FreezeCurrentTimeStamp(Stamp(2024, 6, 1, 8, 0));
    SetDateTimeDefinition(n_, 3, 0);
    const uint32_t staff = AddUserItem(n_, "Staff", false, "", true, false);
    const uint32_t size = AddNumberItem(n_, "Size", false, "", "7");
    HCustomerInput company;
    company.name = "Acme";
    company.yomi = "あくめ";
    HObject* acme = AddCompany(wid_, company);
    // The ids are kept as numbers because the card objects are not used past Reopen.
    const uint32_t acmeId = acme->GetOID();
    HCustomerInput person;
    person.name = "Pat";
    person.yomi = "ぱっと";
    person.companyId = acmeId;
    // A person refers to its company by two numbers, the card's id and its database id, so the
    // company must exist first.
    person.companyDb = FindCustomerCard(wid_, false, acmeId)->GetProperty("DBID").GetDWord();
    HObject* pat = AddPerson(wid_, person);
    const uint32_t patId = pat->GetOID();
    const std::string patCode = TextOf(GetCustomer(wid_, patId, false), "Code");
    // The code becomes a cell of the row below; if it were empty, that cell would name nobody.
    ASSERT_FALSE(patCode.empty());
    Reopen();

    // Eight columns take thirteen cells: "DateTime" four, "Customer1" three (a code and two left
    // blank here), the other six one each.
    Columns({"DateTime", "Subject", "Creator", std::to_string(staff), "Customers", "Customer1", "Comment", "Code"});
    ASSERT_EQ(0, Row({" 2024/5/7 ", "9:05", "2024/5/7", "10:30", " Visit ", "Bob", "Ann\nCat\n", "Acme, Ann B , ,Bo\nAcme\nZed",
                      patCode, "", "", "first note", "123"}));
    Reopen();
    // OnlyDocument finds the document under code 1, so the 123 in the "Code" cell did not become
    // its code.
    HObject* document = OnlyDocument();
    ASSERT_NE(nullptr, document);
    // The cell was " Visit "; the blanks around it are cut off, as they are for the start date.
    EXPECT_EQ("Visit", TextOf(document, "SubjectInput"));
    EXPECT_EQ("Bob", TextOf(document, "Creator"));
    EXPECT_EQ(uids_[1], document->GetProperty("UID").GetDWord());
    // Without a "CTime" column: the time of the import (the pinned clock
    // runs on from its pin).
    const int32_t created = document->GetProperty("CTime").GetTimeStampRef();
    EXPECT_GE(created, Stamp(2024, 6, 1, 8, 0));
    EXPECT_LT(created, Stamp(2024, 6, 1, 8, 5));
    EXPECT_EQ(Stamp(2024, 5, 7, 9, 5), document->GetProperty("TimeStamp").GetTimeStampRef());
    // The cell "Ann\nCat\n" names one user per line, and the line break at its end adds no third
    // value. The item stores user ids as text, not names.
    EXPECT_EQ((std::vector<std::string>{std::to_string(uids_[0]), std::to_string(uids_[2])}),
              abtest::ItemValueTexts(document, staff));
    // The default of an item the file does not name.
    EXPECT_EQ((std::vector<std::string>{"7"}), abtest::ItemValueTexts(document, size));

    // A plain copy of one customer entry, so that the checks can compare whole lists of names and
    // ids.
    struct Seen {
        std::string name;
        bool company;
        uint32_t cid;
        std::vector<std::string> persons;
        std::vector<uint32_t> personIds;
    };
    std::vector<Seen> seen;
    for (HObject* entry : GetCollectionMembers(document->GetObject("Customers"))) {
        Seen s{TextOf(entry, "Name"), entry->GetProperty("Company").GetInt() != 0, entry->GetProperty("CID").GetDWord(),
               {}, {}};
        for (HObject* p : GetCollectionMembers(entry->GetObject("Persons"))) {
            s.persons.push_back(TextOf(p, "Name"));
            s.personIds.push_back(p->GetProperty("CID").GetDWord());
        }
        seen.push_back(s);
    }
    // The "Customers" cell gives one entry per line, three here, and "Customer1" adds the fourth
    // after them.
    ASSERT_EQ(4u, seen.size());
    EXPECT_EQ("Acme", seen[0].name);
    EXPECT_TRUE(seen[0].company);
    // Within a line the first name is the company and the rest are its persons. "Acme, Ann B ,
    // ,Bo" yields two persons: names are trimmed and the blank one between the commas is dropped.
    EXPECT_EQ((std::vector<std::string>{"Ann B", "Bo"}), seen[0].persons);
    // A single known company name is the company; an unknown one a person.
    EXPECT_TRUE(seen[1].company);
    EXPECT_EQ("Zed", seen[2].name);
    EXPECT_FALSE(seen[2].company);
    // The code of a person gives its company and name from the cards.
    EXPECT_EQ("Acme", seen[3].name);
    EXPECT_EQ(acmeId, seen[3].cid);
    EXPECT_EQ((std::vector<std::string>{"Pat"}), seen[3].persons);
    EXPECT_EQ((std::vector<uint32_t>{patId}), seen[3].personIds);

    std::vector<HObject*> comments = GetCollectionMembers(document->GetObject("Comments"));
    ASSERT_EQ(1u, comments.size());
    EXPECT_EQ("first note", TextOf(comments[0], "Data"));
    // The comment belongs to the logged-in user, uids_[0], although the "Creator" cell made Bob
    // the creator of the document.
    EXPECT_EQ(uids_[0], comments[0]->GetProperty("UID").GetDWord());
    EXPECT_EQ("Ann", TextOf(comments[0], "UserName"));
    // The document is in the company's history.
    EXPECT_EQ(1, GetFormHistoryCount(n_, acmeId, FindCustomerCard(wid_, false, acmeId)->GetProperty("DBID").GetDWord()));
}

TEST_F(FormImportTest, ImportManagerListsBadRowsAndImportsTheRest)
{
    // With 0 as the second argument "DateTime" takes a single cell, so each line of the file below
    // has three cells.
    SetDateTimeDefinition(n_, 0, 0);
    const uint32_t staff = AddUserItem(n_, "Staff", false, "", false, false);
    Columns({"DateTime", "Subject", std::to_string(staff)});
    Reopen();
    const std::string folder = FileRoot() + "/personal/" + std::to_string(uids_[0]);
    ASSERT_TRUE(CreateDirectories(folder.c_str(), true));
    // The manager looks for the upload in the user's personal folder under the form's number. The
    // last row has a line break inside quotes, which must not split it, and a blank user, which is
    // allowed.
    lrtest::WriteFile(folder + "/form" + std::to_string(n_),
                      "Date,Subject,Staff\r\n"
                      "2024/5/7,First,Bob\r\n"
                      "2024/2/30,Bad date,Bob\r\n"
                      "2024/5/8,Unknown,Nobody\r\n"
                      "2024/5/9,\"Two\nlines\",\r\n");

    WireApplication();
    HLRImportManager* manager = dynamic_cast<HLRImportManager*>(GetGeneralSystem().GetObject("ImportForm"));
    ASSERT_NE(nullptr, manager);
    HValue value;
    manager->SetProperty("BS", value.SetInt(static_cast<int32_t>(n_)));
    EXPECT_EQ(static_cast<int32_t>(n_), manager->GetProperty("BS").GetInt());
    manager->SetProperty("ItemName", value.SetInt(1));
    manager->SetProperty("Encoding", HValue("UTF-8"));
    manager->SetProperty("Line", value.SetInt(0));
    manager->SetProperty("Current", value.SetInt(0));
    // Stays 0 if Import does not throw, so a missing exception fails the check as well.
    int code = 0;
    try {
        manager->Import();
    } catch (const HLRException& e) {
        code = e.GetCode();
    }
    EXPECT_EQ(LrError::FormCsvRowsRefused, code);
    std::vector<std::pair<int32_t, int32_t>> errors;
    for (HObject* error : GetCollectionMembers(manager->GetObject("Errors")))
        errors.emplace_back(error->GetProperty("Line").GetInt(), error->GetProperty("Code").GetInt());
    EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{3, RequestError::BadStartDate}, {4, LrError::UserNotFound}}), errors);
    Reopen();
    EXPECT_EQ(2, Documents());
}

}  // namespace
}  // namespace formtest
