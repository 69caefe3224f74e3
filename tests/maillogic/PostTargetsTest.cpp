// The recipients of a bulk-mail draft: an uploaded CSV list, a JSON list,
// an address-book search by customer group, removing customers by hand,
// and the CSV exports of targets; and the user import.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "addressbook/CompanySections.h"
#include "addressbook/CustomerDefinition.h"
#include "addressbook/CustomerEditing.h"
#include "addressbook/CustomerQueries.h"
#include "addressbook/HUserImport.h"
#include "app/HLRServices.h"
#include "program/Wiring.h"
#include "app/HLRSystem.h"
#include "core/ErrorCodes.h"
#include "core/FileSystem.h"
#include "maillogic/HPostImport.h"
#include "maillogic/PostDatabase.h"
#include "maillogic/PostTargets.h"
#include "objdb/HArgs.h"
#include "objdb/HCollection.h"
#include "objdb/HPersist.h"
#include "objdb/HRecordInterface.h"
#include "search/SearchFactory.h"
#include "system/SystemAccess.h"
#include "tests/addressbook/AddressBookTestSupport.h"
#include "tests/search/SearchTestSupport.h"

namespace {

// Fixture for the recipient tests, on top of the address-book one. Tests keep object ids rather
// than pointers across Reopen(): they write, reopen, then fetch the draft or card again, so what
// they check is what was stored. After a call that is expected to throw, several tests use
// system_->Close() instead, which drops the uncommitted work.
class PostTargetsTest : public abtest::AddressBookTest {
protected:
    // The search factory is shared state outside the fixture. GoogleTest builds a new fixture for
    // each test, so it is installed before SetUp() and taken out again when the fixture is
    // destroyed.
    PostTargetsTest() : abtest::AddressBookTest("lr-post-targets") { SetLRSearchFactory(MakeLRSearch); }
    ~PostTargetsTest() override { SetLRSearchFactory(nullptr); }

    void SetUp() override
    {
        // The base setup has to come first: the lines below use the wid_, uids_ and system_ it
        // provides.
        abtest::AddressBookTest::SetUp();
        WireApplication();
        CreatePostDatabases(GetWorkSpace(wid_));
        // The login decides whose upload is read: PostCsv() builds its path from the same
        // uids_[0], so the two must stay in step.
        system_->login = uids_[0];
        Reopen();
    }

    // Stores an empty draft in the workspace's draft collection and returns its id, which stays
    // usable after Reopen(). The tests here pass 2 for drafts filled from a CSV or JSON list and 0
    // for those filled by an address-book search.
    uint32_t NewDraft(int32_t search)
    {
        HObject* drafts = GetPostDrafts(wid_);
        HObject* draft = CreateStoredObject("Object", drafts);
        ToCollection(drafts)->Add(ToPersist(draft));
        draft->SetPropertyInt("Search", search);
        return draft->GetOID();
    }
    std::string FileRoot() const { return dir_ + "/lr/file"; }
    // Places bytes where the server looks for an upload, creating missing folders and replacing an
    // earlier file. Binary mode keeps "\r\n" and "\n" exactly as the test wrote them, and the
    // temporary stream is closed at the end of its statement, so the file is complete before the
    // import starts.
    void WriteUpload(const std::string& relative, const std::string& bytes)
    {
        const std::string path = FileRoot() + "/" + relative;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    std::string PostCsv() const { return "personal/" + std::to_string(uids_[0]) + "/postcsv"; }
    static std::string Text(HObject* object, const char* name) { return object->GetProperty(name).GetText().GetText(); }
    // Fetches the draft anew on each call, so the result follows the current state rather than an
    // older pointer.
    std::vector<HObject*> Listed(uint32_t pdid)
    {
        return GetCollectionMembers(GetPostDraft(wid_, pdid)->GetObject("Customers"));
    }
    // Turns a thrown error into its code so that it can be compared with EXPECT_EQ. A call that
    // throws nothing gives 0, which the accepted case of the JSON test relies on.
    template <class F>
    static int Code(F&& f)
    {
        return systest::ThrownCode(f);
    }
    // The rows Python's csv module reads from the bytes.
    std::vector<std::vector<std::string>> PythonCsv(const std::string& bytes)
    {
        // Reading the export with an independent parser checks the quoting as well as the text: a
        // name such as Acme "Ltd" has to come back with its quotes intact.
        const std::string path = dir_ + "/export.csv";
        std::ofstream(path, std::ios::binary) << bytes;
        // The "\n" after the import is a real line break in the script, because Python does not
        // allow a for statement after a semicolon on the same line. The doubled backslash leaves
        // \x1f for Python to interpret; that separator does not occur in the test data, whereas
        // commas and quotes may.
        const std::string command = "python3 -c \"import csv,sys\nfor r in csv.reader(open(sys.argv[1], newline='', "
                                    "encoding='utf-8')): print('\\x1f'.join(r))\" '" + path + "'";
        std::vector<std::vector<std::string>> rows;
        // If the pipe cannot be opened the result is empty, so the comparison in the test fails
        // instead of the program crashing.
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[1024];
            // Each fgets result becomes one row. A printed row therefore has to fit the buffer
            // together with its newline, and a cell may not contain a line break.
            while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
                std::string line(buffer);
                if (!line.empty() && line.back() == '\n')
                    line.pop_back();
                std::vector<std::string> cells;
                size_t start = 0;
                // Empty cells are kept, as the column position matters: two leading separators
                // before "Bob" give "", "", "Bob". The text after the last separator is added
                // behind the loop, so a line without separators still gives one cell.
                for (size_t at; (at = line.find('\x1f', start)) != std::string::npos; start = at + 1)
                    cells.push_back(line.substr(start, at - start));
                cells.push_back(line.substr(start));
                rows.push_back(cells);
            }
            pclose(pipe);
        }
        return rows;
    }
};

TEST_F(PostTargetsTest, PagesReachTheBulkMailFileByItsRootName)
{
    HObject* cards = GetPostCards(wid_, false);
    HLRPostStore* post = GetProgramServices().post;
    ASSERT_NE(nullptr, post);
    HObject* root = post->OpenPostRoot(wid_, false);
    ASSERT_NE(nullptr, root);
    EXPECT_EQ(cards, root->GetObject("Cards"));
    // An unknown workspace is answered with null, not with an exception.
    EXPECT_EQ(nullptr, post->OpenPostRoot(wid_ + 1000, false)) << "no such workspace";
}

TEST_F(PostTargetsTest, UploadedListBecomesTheTargetsAndEveryBadRowIsListed)
{
    const uint32_t pdid = NewDraft(2);
    Reopen();
    // Header, a full row, a wholly blank row (skipped), a row without
    // address but with a name (an error, not dropped), padded fields.
    WriteUpload(PostCsv(), "Mail,Name,Company,Section\r\n"
                           "a@example.com,Ann,Acme,Sales\r\n"
                           ",,,\r\n"
                           ",Nobody,Acme\r\n"
                           "  b@example.com , Bob ,,\r\n");
    // The fourth argument is true because this file begins with a header; the second upload has
    // none and passes false.
    EXPECT_EQ(LrError::PostCsvRowsRefused, Code([&] { SearchPostTarget(GetLRSystem(), wid_, pdid, true, ""); }));
    // The refused rows are left on the ImportPost object, where the page can read them after the
    // exception.
    HCollection* errors = ToCollection(system_->GetObject("ImportPost")->GetObject("Errors"));
    ASSERT_EQ(1, errors->GetCount());
    HObject* error = errors->GetIterator()->GetNext();
    // Line numbers count the file's lines, including the header and the skipped blank row: header
    // 1, Ann 2, blank 3, Nobody 4.
    EXPECT_EQ(4, error->GetProperty("Line").GetInt());
    EXPECT_EQ(RequestError::BlankText, error->GetProperty("Code").GetInt());
    system_->Close();  // the failed request is not committed
    // A refused list leaves the upload in place; the successful run below removes it.
    EXPECT_TRUE(std::filesystem::exists(FileRoot() + "/" + PostCsv()));

    // Covers plain "\n" line ends, a blank row with fewer commas and a row that stops after the
    // name. Bob's missing company and section must come out as empty text, and the spaces around
    // his address and name must be gone.
    WriteUpload(PostCsv(), "a@example.com,Ann,Acme,Sales\n,,\n  b@example.com , Bob \n");
    EXPECT_EQ(0, SearchPostTarget(GetLRSystem(), wid_, pdid, false, ""));
    Reopen();
    EXPECT_FALSE(std::filesystem::exists(FileRoot() + "/" + PostCsv()));
    HObject* draft = GetPostDraft(wid_, pdid);
    EXPECT_EQ(2, draft->GetProperty("Count").GetInt());
    EXPECT_EQ(-1, draft->GetProperty("Status").GetInt());
    std::vector<HObject*> listed = Listed(pdid);
    ASSERT_EQ(2u, listed.size());
    std::vector<std::string> seen;
    for (HObject* entry : listed)
        seen.push_back(Text(entry, "To") + "|" + Text(entry, "Name") + "|" + Text(entry, "CompanyName") + "|" +
                       Text(entry, "Section"));
    // Sorted so that the check does not depend on the order in which the collection returns its
    // entries.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ((std::vector<std::string>{"a@example.com|Ann|Acme|Sales", "b@example.com|Bob||"}), seen);
    // Without an uploaded file the list cannot be read.
    EXPECT_EQ(LrError::CsvFileUnusable, Code([&] { SearchPostTarget(GetLRSystem(), wid_, pdid, false, ""); }));
}

TEST_F(PostTargetsTest, SectionOfAListRowNeedsTheSectionItem)
{
    // With the section item disabled the row is still accepted, but its fourth field, "Sales", is
    // not stored.
    SetPersonSectionDisabled(wid_, true);
    const uint32_t pdid = NewDraft(2);
    Reopen();
    EXPECT_EQ(0, AddPostListRow(GetLRSystem().GetCurrentUID(), wid_, pdid,
                                {HString("c@example.com"), HString("Cat"), HString("Acme"), HString("Sales")}));
    ASSERT_EQ(1u, Listed(pdid).size());
    EXPECT_EQ("", Text(Listed(pdid)[0], "Section"));
    // This function returns its error code instead of throwing, so the call is compared directly
    // without Code().
    EXPECT_EQ(LrError::DraftNotFound,
              AddPostListRow(GetLRSystem().GetCurrentUID(), wid_, 999999, {HString("c@example.com")}));
}

TEST_F(PostTargetsTest, JsonListsAreCheckedAsAWhole)
{
    const uint32_t pdid = NewDraft(2);
    Reopen();
    struct Case {
        const char* json;
        int code;
    };
    // A list is refused with NoTargets when it is not an array, cannot be parsed or has no entry
    // with an address. One entry may hold just one address, but the comma inside the quoted name
    // "Ann, A" does not count as a separator. The reserved field name is case-sensitive: "Mail" is
    // refused while "mail" passes.
    const Case cases[] = {
        {"{\"Address\":\"a@example.com\"}", LrError::NoTargets},
        {"[1,", LrError::NoTargets},
        {"[{\"Customer\":\"no address\"}, 5, \"text\"]", LrError::NoTargets},
        {"[{\"Address\":\"a@example.com, b@example.com\"}]", LrError::TargetWithManyAddresses},
        {"[{\"Address\":\"a@example.com\",\"Mail\":\"x\"}]", LrError::TargetFieldReserved},
        {"[{\"Address\":\"\\\"Ann, A\\\" <a@example.com>\",\"mail\":\"x\"}]", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.code, Code([&] { SearchPostTargets(wid_, pdid, c.json); })) << c.json;
        // The cases share one draft, so each ends without a commit, the accepted one included.
        system_->Close();
    }
    // The entry without an address is skipped here, not refused, because another usable one
    // remains. That is why Count is 1 for two entries. In the table above the whole list failed
    // since no entry was usable.
    SearchPostTargets(wid_, pdid,
                      "[{\"Address\":\"a@example.com\",\"Customer\":\"Ann\",\"company\":\"Acme\",\"Rank\":3,"
                      "\"VIP\":true},{\"Name\":\"skipped\"}]");
    Reopen();
    HObject* draft = GetPostDraft(wid_, pdid);
    EXPECT_EQ(1, draft->GetProperty("Count").GetInt());
    EXPECT_EQ(-1, draft->GetProperty("Status").GetInt());
    ASSERT_EQ(1u, Listed(pdid).size());
    HObject* entry = Listed(pdid)[0];
    EXPECT_EQ("a@example.com", Text(entry, "To"));
    // The JSON field "Customer" is what fills Name.
    EXPECT_EQ("Ann", Text(entry, "Name"));
    // "Company" is recognised without regard to case and not kept as a tag.
    EXPECT_EQ("", Text(entry, "CompanyName"));
    EXPECT_EQ("", Text(entry, "_636F6D70616E79"));
    // Fields without a meaning of their own are kept as text under a generated name starting with
    // an underscore, so the number 3 reads back as "3" and the boolean as "true".
    EXPECT_EQ("3", Text(entry, "_52616E6B"));
    EXPECT_EQ("true", Text(entry, "_564950"));
}

TEST_F(PostTargetsTest, GroupSearchSelectsExportsAndKeepsTheLastTarget)
{
    const uint32_t cgid = AddPersonGroup(wid_, "Buyers");
    const uint32_t acme = AddCompany(wid_, [] {
                              HCustomerInput in;
                              in.name = "Acme \"Ltd\"";
                              return in;
                          }())->GetOID();
    // A company is addressed by its id together with its DBID; both are needed to add the section
    // and to link Ann to it.
    const uint32_t acmeDb = FindCustomerCard(wid_, false, acme)->GetProperty("DBID").GetDWord();
    const uint32_t sales = AddSection(wid_, acme, acmeDb, "Sales");
    // Adds a person and returns the id. A person without a company gets a company database of 0
    // too, so that the pair never names a database without a company. Several addresses are
    // separated by line breaks.
    auto person = [&](const char* name, const char* mails, uint32_t group, uint32_t company, uint32_t section) {
        HCustomerInput in;
        in.name = name;
        in.mails = mails;
        in.cgid = group;
        in.companyId = company;
        in.companyDb = company != 0 ? acmeDb : 0;
        in.sectionId = section;
        return AddPerson(wid_, in)->GetOID();
    };
    const uint32_t ann = person("Ann", "ann@example.com\nann2@example.com", cgid, acme, sales);
    const uint32_t bob = person("Bob", "bob@example.com", cgid, 0, 0);
    person("Cat", "cat@example.com", 0, 0, 0);
    person("Dan", "", cgid, 0, 0);  // receives no mail
    const uint32_t pdid = NewDraft(0);
    Reopen();
    SetPostTargetCondition(wid_, pdid, int32_t(cgid), 0, 0, 0, 0, 0, nullptr);
    Reopen();
    EXPECT_EQ(0, SearchPostTarget(GetLRSystem(), wid_, pdid, false, ""));
    Reopen();
    // Ann and Bob remain of four people: Cat is outside the group and Dan has no address. Ann's
    // two addresses still count as one target.
    EXPECT_EQ(2, GetPostDraft(wid_, pdid)->GetProperty("Count").GetInt());

    searchtest::OutputCapture capture;
    ExportPostTargets(GetLRSystem().GetCurrentUID(), wid_, pdid);
    std::vector<std::vector<std::string>> rows = PythonCsv(capture.Take());
    std::sort(rows.begin(), rows.end());
    // The columns are company, section, name and address. Of Ann's two addresses the first is
    // written. Bob has no company, so his row sorts first with two empty cells.
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"", "", "Bob", "bob@example.com"},
                                                      {"Acme \"Ltd\"", "Sales", "Ann", "ann@example.com"}}),
              rows);
    Reopen();

    // An id that is not among the targets is ignored: with 424242 in the list, Count drops from 2
    // to 1 for Ann alone.
    RemovePostTarget(wid_, pdid, {ann, 424242});
    Reopen();
    EXPECT_EQ(1, GetPostDraft(wid_, pdid)->GetProperty("Count").GetInt());
    // Removing the last target is refused, since a draft may not be left without any. The checks
    // after Close() show that Bob is still counted and stored.
    EXPECT_EQ(LrError::NoTargets, Code([&] { RemovePostTarget(wid_, pdid, {bob}); }));
    system_->Close();
    HObject* draft = GetPostDraft(wid_, pdid);
    EXPECT_EQ(1, draft->GetProperty("Count").GetInt());
    // Result is a record whose fields are numbered by customer id, so the id itself is the key to
    // look up.
    EXPECT_FALSE(ToRecord(draft->GetObject("Result"))->GetField(int(bob)).IsEmpty());
    EXPECT_EQ(0, SearchPostTarget(GetLRSystem(), wid_, pdid, false, "")); // finished: answers at once
    system_->Close();

    // A group nobody belongs to finds nothing.
    const uint32_t empty = NewDraft(0);
    SetPostTargetCondition(wid_, empty, int32_t(AddPersonGroup(wid_, "Nobody")), 0, 0, 0, 0, 0, nullptr);
    Reopen();
    EXPECT_EQ(LrError::NoTargets, Code([&] { SearchPostTarget(GetLRSystem(), wid_, empty, false, ""); }));
}

TEST_F(PostTargetsTest, SavedQueryAndListPages)
{
    HProperties none;
    const uint32_t qid = AddCustomerQuery(wid_, false, "Mailing", 0, 0, 0, &none);
    const uint32_t pdid = NewDraft(0);
    Reopen();
    // The query id is checked when the condition is set, not later when the search runs.
    EXPECT_EQ(LrError::CustomerQueryNotFound, Code([&] { SetPostQueryCondition(wid_, pdid, -2, 999999); }));
    system_->Close();
    SetPostQueryCondition(wid_, pdid, -2, qid);
    Reopen();
    HObject* draft = GetPostDraft(wid_, pdid);
    // Setting a query condition also switches the draft's Search from the 0 given to NewDraft() to
    // 1, and stores the -2 unchanged as the group.
    EXPECT_EQ(1, draft->GetProperty("Search").GetInt());
    EXPECT_EQ(-2, draft->GetProperty("CGID").GetInt());
    EXPECT_EQ(int32_t(qid), draft->GetProperty("QID").GetInt());

    // A list draft pages through its entries.
    SetPostTargetCondition(wid_, pdid, 0, 2, 0, 0, 0, 0, nullptr);
    SearchPostTargets(wid_, pdid, "[{\"Address\":\"a@example.com\"},{\"Address\":\"b@example.com\"},"
                                  "{\"Address\":\"c@example.com\"}]");
    Reopen();
    // The requested size of 2 is below the three entries of the list, so a full page is returned
    // and one entry is left over.
    HObject* page = GetPostTargetRowSet(wid_, pdid, 2, HString());
    ASSERT_NE(nullptr, page);
    EXPECT_EQ(2u, GetCollectionMembers(page).size());
}

TEST_F(PostTargetsTest, ErrorTargetsOfACardAreExported)
{
    HObject* cards = GetPostCards(wid_, true);
    HObject* card = CreateStoredObject("Object", cards);
    ToCollection(cards)->Add(ToPersist(card));
    const uint32_t pcid = card->GetOID();
    Reopen();
    searchtest::OutputCapture capture;
    // A card without recorded errors and an unknown card id both give empty output and no
    // exception, unlike ExportPostCardTargets, which throws for an unknown card.
    ExportPostErrorTargets(GetLRSystem().GetCurrentUID(), wid_, pcid);
    EXPECT_EQ("", capture.Take());
    ExportPostErrorTargets(GetLRSystem().GetCurrentUID(), wid_, 777777);
    EXPECT_EQ("", capture.Take());

    card = GetPostCard(wid_, pcid, true);
    HObject* targets = GetChildObject(card, "Targets", kInterfaceCollection, "TreeSet");
    HObject* errors = GetRelationObject(card, "Errors", 2, "Error", "Relation");
    for (const char* to : {"\"Ann\" <Ann@Example.com>", "bob@example.com"}) {
        HObject* target = CreateStoredObject("Object", targets);
        ToCollection(targets)->Add(ToPersist(target));
        target->SetPropertyCString("To", to);
        target->SetPropertyCString("Name", "N\"1");
        target->SetPropertyCString("CompanyName", "C");
        if (std::string(to) == "bob@example.com")
            target->SetPropertyCString("Mail", to);
        // The same object is now in both collections: Targets holds it, and the Errors relation
        // marks it as failed.
        ToCollection(errors)->AddObject(target);
    }
    Reopen();
    ExportPostErrorTargets(GetLRSystem().GetCurrentUID(), wid_, pcid);
    std::vector<std::vector<std::string>> rows = PythonCsv(capture.Take());
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"ann@example.com", "N\"1", "C", ""},
                                                      {"bob@example.com", "N\"1", "C", ""}}),
              rows);
}

// A card's targets: customers found in the address book are written as it
// holds them now; a customer gone from it, and every target of a list,
// as the card holds them. The id names the card, not a draft.
TEST_F(PostTargetsTest, TargetsOfACardAreExportedByTheCardsId)
{
    const uint32_t acme = AddCompany(wid_, [] {
                              HCustomerInput in;
                              in.name = "Acme";
                              return in;
                          }())->GetOID();
    const uint32_t acmeDb = FindCustomerCard(wid_, false, acme)->GetProperty("DBID").GetDWord();
    const uint32_t sales = AddSection(wid_, acme, acmeDb, "Sales");
    HCustomerInput in;
    in.name = "Ann";
    in.mails = "ann@example.com\nann2@example.com";
    in.companyId = acme;
    in.companyDb = acmeDb;
    in.sectionId = sales;
    const uint32_t ann = AddPerson(wid_, in)->GetOID();
    const uint32_t annDb = FindCustomerCard(wid_, false, ann)->GetProperty("DBID").GetDWord();
    Reopen();

    // Builds a card with the given Search value and one target per row. A row lists just the
    // properties to set, so a test can leave out what the export has to find elsewhere.
    auto card = [&](int32_t search, const std::vector<std::vector<std::pair<const char*, std::string>>>& rows) {
        HObject* cards = GetPostCards(wid_, true);
        HObject* made = CreateStoredObject("Object", cards);
        ToCollection(cards)->Add(ToPersist(made));
        made->SetPropertyInt("Search", search);
        HObject* targets = GetChildObject(made, "Targets", kInterfaceCollection, "TreeSet");
        for (const auto& row : rows) {
            HObject* target = CreateStoredObject("Object", targets);
            ToCollection(targets)->Add(ToPersist(target));
            for (const auto& [name, value] : row)
                target->SetPropertyCString(name, value.c_str());
        }
        return made->GetOID();
    };
    // Ann's target holds nothing but her ids, so her name, company, section and first address must
    // come from the address book. The second customer is not found there and is written from the
    // card's own Name and To. The third is not found either and has no address on the card, so it
    // gives no row: three targets, two rows.
    const uint32_t searched = card(1, {{{"CID", std::to_string(ann)}, {"DBID", std::to_string(annDb)}},
                                       {{"CID", "424242"}, {"DBID", "1"}, {"Name", "Gone"}, {"To", "\"Gone\" <gone@example.com>"}},
                                       {{"CID", "434343"}, {"DBID", "1"}}});
    // A list target has no customer id; its four columns come straight from the card.
    const uint32_t listed = card(2, {{{"To", "list@example.com"}, {"Name", "Lee"}, {"CompanyName", "L Co"}, {"Section", "Desk"}}});
    Reopen();

    searchtest::OutputCapture capture;
    ExportPostCardTargets(GetLRSystem().GetCurrentUID(), wid_, searched);
    std::vector<std::vector<std::string>> rows = PythonCsv(capture.Take());
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"", "", "Gone", "gone@example.com"},
                                                      {"Acme", "Sales", "Ann", "ann@example.com"}}),
              rows);
    ExportPostCardTargets(GetLRSystem().GetCurrentUID(), wid_, listed);
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"L Co", "Desk", "Lee", "list@example.com"}}),
              PythonCsv(capture.Take()));
    EXPECT_EQ(LrError::PostNotFound, Code([&] { ExportPostCardTargets(GetLRSystem().GetCurrentUID(), wid_, 777777); }));
    // The capture is emptied by each Take(), so this shows that the refused export wrote nothing
    // before it threw.
    EXPECT_EQ("", capture.Take());
}

// Collects the first field of each row handed to FakeUserRow, in file order. It keeps growing over
// later runs, so the test compares it directly after the first import.
std::vector<std::string> g_userRows;

// Stands in for the real creation of an account: 0 accepts the row, any other value is the error
// code recorded for it. A row whose first field is "bad" is refused.
int32_t FakeUserRow(const std::vector<HString>& fields)
{
    g_userRows.push_back(fields.empty() ? "" : fields[0].GetText());
    return !fields.empty() && std::string(fields[0].GetText()) == "bad" ? LrError::AccountTaken : 0;
}

TEST_F(PostTargetsTest, UserImportReportsItsRunToThePage)
{
    HObject* object = system_->GetObject("ImportUser");
    HUserImport* manager = dynamic_cast<HUserImport*>(object);
    ASSERT_NE(nullptr, manager);
    manager->rowImporter = FakeUserRow;
    // Asking again must return the same object, otherwise the row importer set above would be lost
    // before the import runs.
    EXPECT_EQ(object, system_->GetObject("ImportUser"));
    HArgs none;

    WriteUpload("user/Users", "id,name\nok,1\nbad,2\nok,3\n");
    // With ItemName set to 1 the first line is taken as a header, so "id" never reaches
    // FakeUserRow.
    object->SetProperty("ItemName", HValue().SetInt(1));
    EXPECT_EQ(LrError::UserCsvRowsRefused, Code([&] { object->CallMethod("Import", none); }));
    // A refused row does not stop the run: the "ok" after "bad" is still imported, and the error
    // is raised at the end.
    EXPECT_EQ((std::vector<std::string>{"ok", "bad", "ok"}), g_userRows);
    HCollection* errors = ToCollection(object->GetObject("Errors"));
    ASSERT_EQ(1, errors->GetCount());
    HObject* error = errors->GetIterator()->GetNext();
    EXPECT_EQ(3, error->GetProperty("Line").GetInt());
    EXPECT_EQ(LrError::AccountTaken, error->GetProperty("Code").GetInt());
    Reopen();
    EXPECT_TRUE(std::filesystem::exists(FileRoot() + "/user/Users"));

    // A run cut short at its row limit tells the page to call again.
    std::string many;
    // One row more than a single run handles, so the first call has to stop before the end of the
    // file.
    for (int i = 0; i < HLRImportManager::kRunRows + 1; ++i)
        many += "ok\n";
    WriteUpload("user/Users", many);
    manager = dynamic_cast<HUserImport*>(system_->GetObject("ImportUser"));
    // Returns the import to its starting point: this file has no header, and the line count must
    // begin at 0 for the comparison with kRunRows to hold.
    manager->itemName = 0;
    manager->readAll = 0;
    manager->line = 0;
    manager->SetProperty("Current", HValue().SetInt(0));
    EXPECT_EQ(ServerError::ObjectNotFound, Code([&] { manager->CallMethod("Import", none); }));
    EXPECT_EQ(HLRImportManager::kRunRows, manager->line);
    // With readAll set, the next call reaches the end of the file and returns 0. Just as with the
    // mail list, the upload is removed once the import has succeeded.
    manager->readAll = 1;
    EXPECT_EQ(0, manager->Import());
    Reopen();
    EXPECT_FALSE(std::filesystem::exists(FileRoot() + "/user/Users"));
}

}  // namespace
