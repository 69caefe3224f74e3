// Company and person rows of CSV imports into a scratch address book:
// which customer a row finds or adds, its company and section, the rows
// that fail and are listed while the rest goes in, what a page and the
// batch command get of a run, and the access-log record of each run.
#include "addressbook/CustomerImport.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "addressbook/CompanySections.h"
#include "addressbook/CustomerEditing.h"
#include "app/HLRAccessLog.h"
#include "app/LRDataAccess.h"
#include "core/FileSystem.h"
#include "core/HDateTime.h"
#include "core/HException.h"
#include "program/Wiring.h"
#include "tests/addressbook/AddressBookTestSupport.h"

namespace {

using Errors = std::vector<std::pair<int32_t, int32_t>>;  // line, code

// One company and one person exist before the rows are read, so a test can tell a row that finds a
// customer from one that adds it. An import takes two steps: Settings stores the column list under
// an owner, then Run writes the rows to disk and passes them to a manager. Only ids are kept as
// members; objects are fetched again after a Reopen through Card, Record and ByCode.
class CustomerImportTest : public abtest::AddressBookTest {
protected:
    CustomerImportTest() : abtest::AddressBookTest("lr-customerimport") {}

    // The base SetUp has to run first, because the users and the workspace used below come from
    // it. The login is set to the first user, whose id also ends the personal folder checked in
    // the last test.
    void SetUp() override
    {
        abtest::AddressBookTest::SetUp();
        system_->login = uids_[0];
        GetLogRoot()->SetPropertyInt("Customer", 1);
        HObject* group = CreateStoredObject("Object", GetPersonGroups(wid_, true));
        ToCollection(GetPersonGroups(wid_, true))->Add(ToPersist(group));
        group->SetPropertyCString("Name", "VIP");
        vip_ = group->GetOID();
        since_ = abtest::NewItem(GetPersonItems(wid_, true), "Date", "Since")->GetOID();
        // Codes typed by hand, so that rows can name them.
        for (HObject* definition : {GetCompanyDefinition(wid_, true), GetPersonDefinition(wid_, true)})
            GetChildObject(definition, "Code", kInterfaceTarget, "Object")->SetPropertyInt("Manual", 1);
        Reopen();
        // The codes matter to the rows: C1 belongs to a company and P1 to a person, so a person
        // row with C1 or a company row with P1 hits the wrong kind.
        acme_ = NewCustomer(true, "Acme", "C1", "");
        sato_ = NewCustomer(false, "Sato", "P1", "sato@example.com");
        Reopen();
        std::filesystem::create_directories(dir_ + "/csv");
    }
    void TearDown() override
    {
        SetCurrentTimeStamp(0);
        abtest::AddressBookTest::TearDown();
    }

    // Returns the OID of the new card, which is the same number that index entries and records
    // carry as CID.
    uint32_t NewCustomer(bool company, const char* name, const char* code, const char* mail)
    {
        HCustomerInput input;
        input.name = name;
        input.code = code;
        input.mails = mail;
        return (company ? ::AddCompany(wid_, input) : ::AddPerson(wid_, input))->GetOID();
    }
    // Import settings of that name: columns by name, or "#<id>" for an item
    // of the person definition.
    void Settings(HObject* owner, const char* name, const std::vector<std::string>& columns)
    {
        HObject* settings = GetChildObject(owner, name, kInterfaceTarget, "Object");
        HObject* items = GetChildObject(settings, "Items", kInterfaceCollection, "List");
        // A test may store the same settings name twice. Without emptying the list the new columns
        // would be appended to the old ones and the cells would no longer match them.
        ToCollection(items)->RemoveAll();
        for (const std::string& column : columns) {
            HObject* element = CreateStoredObject("Object", items);
            ToCollection(items)->Add(ToPersist(element));
            // A column "#57" becomes an element with Item "Person" and IID 57; any other text is
            // stored as the column name itself. The column text must not be empty, and what
            // follows the # must be a number, or stoi throws.
            if (column[0] == '#') {
                element->SetPropertyCString("Item", "Person");
                element->SetPropertyInt("IID", std::stoi(column.substr(1)));
            } else {
                element->SetPropertyCString("Item", column.c_str());
            }
        }
        Reopen();
    }
    int32_t Run(HLRImportManager& manager, const std::string& bytes)
    {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before Import opens it. Binary mode keeps the line ends exactly as the test
        // wrote them.
        std::ofstream(dir_ + "/csv/rows.csv", std::ios::binary) << bytes;
        manager.workspaceId = int32_t(wid_);
        // Tests run the same manager twice, so the line counter and the position in the file go
        // back to the start. Otherwise the second run would continue from the first one's state
        // and report wrong line numbers.
        manager.line = 0;
        manager.GetCSVFile().SetCurrent(0);
        return manager.Import((dir_ + "/csv").c_str(), "rows.csv");
    }
    static Errors ErrorsOf(HLRImportManager& manager)
    {
        Errors out;
        HItems<HCSVErrorItem>& items = manager.GetErrors().GetItems();
        // GetNext returns the item at pos and moves pos on, so pos is null once the last item has
        // been taken. The list order is kept, which lets a test compare it with a literal list.
        for (HPosition pos = items.GetHeadPosition(); pos != nullptr;) {
            HCSVErrorItem* item = items.GetNext(pos);
            out.emplace_back(item->line, item->code);
        }
        return out;
    }
    HObject* Card(uint32_t cid) { return FindCustomerCard(wid_, false, cid); }
    // The DBID on the card tells which data set holds the record, so the card is looked up first.
    // The card must exist, since the result is used without a null check.
    HObject* Record(uint32_t cid) { return GetCustomerData(wid_, Card(cid)->GetProperty("DBID").GetDWord(), cid, false); }
    // The card of a code, or null.
    HObject* ByCode(const char* code)
    {
        // The code index holds entries, not cards; the entry's CID leads to the card in a second
        // lookup.
        HObject* entry = ToMap(GetCustomerCodeIndex(wid_, false))->Find(HValue(code));
        return entry != nullptr ? Card(entry->GetProperty("CID").GetDWord()) : nullptr;
    }
    std::string Name(HObject* card) { return Record(card->GetOID())->GetProperty("Name").GetText().GetText(); }
    // Every "Customer" record of today's access log, as "<operation>|<detail>".
    std::vector<std::string> LogRecords()
    {
        HString folder;
        GetAccessLogDir(int32_t(wid_), folder);
        std::string file;
        // The loop keeps the last path it visits, and directory order is unspecified, so the
        // result is definite only while the folder holds a single log file.
        for (const auto& entry : std::filesystem::directory_iterator(folder.GetText()))
            file = entry.path().string();
        // The csv module undoes the quoting and the cp932 encoding of the log. Fields 4 and 5,
        // counted from 0, are the operation and the detail. If the command cannot run, the list
        // stays empty and the comparison in the test fails.
        const std::string command =
            "python3 -c \"import csv,sys\nfor r in csv.reader(open(sys.argv[1], encoding='cp932', newline='')):\n"
            "    print(r[4] + '|' + r[5])\" '" + file + "'";
        std::vector<std::string> rows;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[512];
            // One read takes at most 511 bytes, so a longer record would arrive as two rows. The
            // newline stays in the buffer and is cut off before the row is stored.
            while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
                std::string line(buffer);
                if (!line.empty() && line.back() == '\n')
                    line.pop_back();
                rows.push_back(line);
            }
            pclose(pipe);
        }
        return rows;
    }

    // OID of the group "VIP"; a row that names the group must store this number as CGID.
    uint32_t vip_ = 0;
    // OID of the date item, used both to build its "#<id>" column and to read the stored value
    // back.
    uint32_t since_ = 0;
    uint32_t acme_ = 0;
    uint32_t sato_ = 0;
};

// Seven rows cover one case each. Rows 2, 4 and 5 go in and rows 1, 3, 6 and 7 fail, so the run
// must go on after a failure.
TEST_F(CustomerImportTest, PersonRowsFindAddAndJoinAndFailedRowsAreListed)
{
    // The order here is the order of the cells, so each row needs six commas even where the last
    // cells are empty.
    Settings(GetPersonalCustomerSettings(wid_), "ImportPerson",
             {"Code", "Name", "Mail", "CGID", "CompanyName", "Section", "#" + std::to_string(since_)});
    const std::string rows =
        "C1,Wrong,,,,,\n"                                            // a company's code
        ",Sato Updated,\"x@example.com\nsato@example.com\",VIP,,,\n"  // found by its second address
        "P9,Kato,kato@example.com,Nobody,,,\n"                       // no such group
        "P10,Ito,ito@example.com,,Acme,Sales,2026/12/01\n"           // joins Acme, new section
        "  P11 , Endo ,,,NewCo,,\n"                                  // a new company
        "P12,Ueda,,,,,2026/13/45\n"                                  // no date
        "P13,Abe,,,,Sales,\n";                                       // a section without company
    HPersonImport import(*system_);
    try {
        // A manager that is not in batch mode ends a run with failed rows by throwing, after all
        // rows have been tried. That is why the error list can still be read from it below.
        Run(import, rows);
        FAIL() << "a run with errors fails for the page";
    } catch (const HLRException& e) {
        EXPECT_EQ(LrError::CustomerCsvRowsRefused, e.GetCode());
    }
    // Numbers count CSV rows, not text lines: row 2 has a line break inside its quoted mail cell,
    // and the row after it is still reported as 3.
    EXPECT_EQ((Errors{{1, LrError::CustomerCodeOtherKind}, {3, LrError::CustomerGroupNameUnknown}, {6, RequestError::BadDate}, {7, LrError::SectionWithoutCompany}}), ErrorsOf(import));
    // Only rows that went in are counted: 7 rows less 4 failures.
    EXPECT_EQ(3, import.readCount);
    // What the good rows did is stored although the page's run failed.
    system_->Close();

    // The row had no code, so the mail address alone led to the existing card, and its name was
    // replaced.
    EXPECT_EQ("Sato Updated", Name(Card(sato_)));
    EXPECT_EQ(vip_, Record(sato_)->GetProperty("CGID").GetDWord());
    EXPECT_EQ("Acme", Name(Card(acme_))) << "a failed row changes nothing";
    HObject* ito = ByCode("P10");
    ASSERT_NE(nullptr, ito);
    EXPECT_EQ(acme_, ito->GetProperty("CompanyID").GetDWord());
    // The person record keeps only the section's id, and 0 stands for no section. The name is
    // looked up in the company's record, which shows that the new section was added to Acme.
    const uint32_t sales = Record(ito->GetOID())->GetProperty("SectionID").GetDWord();
    ASSERT_NE(0u, sales);
    EXPECT_STREQ("Sales", FindCompanySection(Record(acme_), sales)->GetProperty("Name").GetText().GetText());
    HDate day;
    // The expected text is made from a parsed date through HValue, so the check does not depend on
    // how dates are displayed.
    ASSERT_TRUE(ParseSlashDate("2026/12/01", day));
    EXPECT_EQ(std::vector<std::string>{HValue().SetDate(day).GetText().GetText()},
              abtest::ItemValueTexts(Record(ito->GetOID()), since_));
    // The row had blanks around both the code and the name. Finding the card under P11 with the
    // name "Endo" shows that they were trimmed.
    HObject* endo = ByCode("P11");
    ASSERT_NE(nullptr, endo);
    EXPECT_EQ("Endo", Name(endo));
    EXPECT_EQ("NewCo", Name(Card(endo->GetProperty("CompanyID").GetDWord())));
    EXPECT_EQ(nullptr, ByCode("P9"));
    EXPECT_EQ(nullptr, ByCode("P12"));
    Reopen();

    // The batch run takes the shared settings and answers its error count:
    // an absent section column keeps the section, an empty one clears it.
    Settings(OpenCustomerFile(wid_, true), "ImportPerson", {"Code", "CompanyName"});
    // A second manager is used because batch changes two things: the settings come from the
    // customer file instead of the user's own, and a failed row is returned as a count instead of
    // thrown.
    HPersonImport batch(*system_);
    batch.batch = true;
    EXPECT_EQ(1, Run(batch, "P10,Acme\nC1,Acme\n"));
    Reopen();
    EXPECT_EQ(sales, Record(ByCode("P10")->GetOID())->GetProperty("SectionID").GetDWord());
    // Back to the personal settings, since import is not a batch manager. This time Section is a
    // column and its cell is empty, so the section goes to 0 while the company stays.
    Settings(GetPersonalCustomerSettings(wid_), "ImportPerson", {"Code", "CompanyName", "Section"});
    EXPECT_EQ(0, Run(import, "P10,Acme,\n"));
    Reopen();
    EXPECT_EQ(0u, Record(ByCode("P10")->GetOID())->GetProperty("SectionID").GetDWord());
    EXPECT_EQ(acme_, ByCode("P10")->GetProperty("CompanyID").GetDWord());
    // The counts expected below are of imported rows: three of seven, one of two, and one of one.
    // The run that ended in an exception is logged too.
    Reopen();

    // One record per run, with the rows it imported.
    EXPECT_EQ((std::vector<std::string>{"顧客データの読み込み|件数=3", "顧客データの読み込み|件数=1",
                                        "顧客データの読み込み|件数=1"}),
              LogRecords());
}

// Companies are matched by code: C1 exists and is renamed, C7 does not and is added.
TEST_F(CustomerImportTest, CompanyRowsUpdateByCodeOrAddWithGroupAndUsers)
{
    // The group has to be stored before the run, because a row gives only its name and the import
    // must find the id for it.
    HObject* group = CreateStoredObject("Object", GetCompanyGroups(wid_, true));
    ToCollection(GetCompanyGroups(wid_, true))->Add(ToPersist(group));
    group->SetPropertyCString("Name", "Partners");
    const uint32_t partners = group->GetOID();
    Reopen();
    Settings(GetPersonalCustomerSettings(wid_), "ImportCompany",
             {"CompanyCode", "CompanyName", "CompanyCGID", "CompanyUser"});
    HCompanyImport import(*system_);
    import.itemName = 1;
    // The header row is skipped; "Nobody" is no user and is passed over.
    EXPECT_EQ(0, Run(import, "code,name,group,users\nC1,Acme Corp,,Bob\nC7,Zeta,Partners,\"Cat\nNobody\"\n"));
    Reopen();
    EXPECT_EQ("Acme Corp", Name(Card(acme_)));
    HObject* acme = Record(acme_);
    ASSERT_NE(nullptr, acme->GetObject("UIDs"));
    // The cell held the name "Bob", which stands for the second test user.
    EXPECT_EQ(uids_[1], ToVector(acme->GetObject("UIDs"))->GetAt(0).GetDWord());
    HObject* zeta = ByCode("C7");
    ASSERT_NE(nullptr, zeta);
    EXPECT_EQ(partners, Record(zeta->GetOID())->GetProperty("CGID").GetDWord());
    // The quoted cell named two users on two lines. Only Cat is known, so one id is stored and the
    // row does not fail.
    EXPECT_EQ(1, ToVector(Record(zeta->GetOID())->GetObject("UIDs"))->GetCount());
    Reopen();
    // A person's code fails the row.
    try {
        Run(import, "h\nP1,Sato Inc,,\n");
        FAIL();
    } catch (const HLRException& e) {
        EXPECT_EQ(LrError::CustomerCsvRowsRefused, e.GetCode());
    }
    // The skipped header counts as row 1, so the only data row is reported as 2. The list holds
    // just this run's error.
    EXPECT_EQ((Errors{{2, LrError::CustomerCodeOtherKind}}), ErrorsOf(import));
    Reopen();
    // A run in which no row went in still leaves a record, with the count 0.
    EXPECT_EQ((std::vector<std::string>{"会社データの読み込み|件数=2", "会社データの読み込み|件数=0"}), LogRecords());
}

TEST_F(CustomerImportTest, TheSystemHoldsOneManagerOfEach)
{
    WireApplication();
    HObject* companies = system_->GetObject("ImportCompany");
    // The lower-case spelling finds the manager as well, so names are looked up without regard to
    // case.
    HObject* persons = system_->GetObject("importperson");
    ASSERT_NE(nullptr, dynamic_cast<HCompanyImport*>(companies));
    ASSERT_NE(nullptr, dynamic_cast<HPersonImport*>(persons));
    // The second lookup gives the same object, so state left in a manager by one run is still
    // there at the next and has to be reset.
    EXPECT_EQ(companies, system_->GetObject("ImportCompany"));
    // The uploaded files lie in the user's personal folder.
    HString directory, file;
    static_cast<HPersonImport*>(persons)->GetFileLocation(directory, file);
    EXPECT_EQ("personal/" + std::to_string(uids_[0]), std::string(directory.GetText()));
    EXPECT_STREQ("Person", file.GetText());
    static_cast<HCompanyImport*>(companies)->GetFileLocation(directory, file);
    EXPECT_STREQ("Company", file.GetText());
}

}  // namespace
