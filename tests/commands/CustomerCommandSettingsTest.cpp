// The Customer handlers of the address book's settings pages against a
// scratch address book: what each reads from the request or its
// arguments, what it answers, and the cases where the page's spelling or
// a short call must not reach the stored settings.
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "addressbook/CompanySections.h"
#include "addressbook/CustomerDefinition.h"
#include "addressbook/CustomerEditing.h"
#include "addressbook/CustomerQueries.h"
#include "commands/HCustomerCommand.h"
#include "core/ErrorCodes.h"
#include "core/FileSystem.h"
#include "objdb/HVector.h"
#include "search/CustomerSearchStates.h"
#include "search/SearchFactory.h"
#include "server/HCGIArgs.h"
#include "tests/addressbook/AddressBookTestSupport.h"
#include "tests/commands/CommandTestSupport.h"

namespace {

using cmdtest::Int;

// Saved searches are looked up by a value of the time stamp type, so a plain integer or text with
// the same digits can't stand in for this.
HValue Stamp(int32_t seconds)
{
    HValue value;
    value.SetTimeStamp(seconds);
    return value;
}

// Each test plays a series of requests in one process: Next begins a request, Req fills its
// fields, Call runs the handler, and another Next comes before the stored result is read back.
class CustomerCommandSettingsTest : public abtest::AddressBookTest {
protected:
    CustomerCommandSettingsTest() : abtest::AddressBookTest("lr-customersettings") {}

    void SetUp() override
    {
        SetLRSearchFactory(MakeLRSearch);
        abtest::AddressBookTest::SetUp();
        // The command serves the fixture's application object.
        command_.emplace(*system_);
        // The CGI arguments are shared by the whole process, so fields left by an earlier test are
        // dropped before the handlers are pointed at them.
        GetCGIArgs().RemoveAll();
        SetRequestArguments(&GetCGIArgs());
        system_->login = uids_[0];
        Next();
    }
    // The time stamp and the arguments outlive the fixture. Resetting both keeps a time frozen by
    // one test and its last request out of the next test.
    void TearDown() override
    {
        SetCurrentTimeStamp(0);
        GetCGIArgs().RemoveAll();
        abtest::AddressBookTest::TearDown();
    }
    // Begins a new request: the data is reopened and the fields are emptied. Ids are copied out
    // before this call and records are looked up again after it, so the checks read what was
    // stored and not objects held from the previous request.
    void Next()
    {
        Reopen();
        GetCGIArgs().RemoveAll();
    }
    // Adds a field without replacing one of the same name. Two calls with "UIDs" therefore send
    // two values, which is how the tests send lists.
    void Req(const std::string& name, const std::string& value)
    {
        GetCGIArgs().AddNew(name.c_str())->value.SetFromText(value.c_str(), int32_t(value.size()));
    }
    void ReqWid() { Req("WID", std::to_string(wid_)); }
    // Gives back a reference to the handler's answer. Take what is needed from it before the next
    // Call or Next, or copy the value as the totals test does with totalStamp.
    const HValue& Call(const char* name, HArgs args = {}) { return command_->CallMethod(name, args); }
    template <typename F>
    int Code(F f)
    {
        return systest::ThrownCode(f);
    }
    // The leading :: picks the free function of the address book, so the record is made directly
    // and not through the command under test.
    uint32_t NewCompany(const char* name)
    {
        HCustomerInput input;
        input.name = name;
        return ::AddCompany(wid_, input)->GetOID();
    }
    uint32_t NewPerson(const char* name, const char* yomi, uint32_t company = 0)
    {
        HCustomerInput input;
        input.name = name;
        input.yomi = yomi;
        input.companyId = company;
        return ::AddPerson(wid_, input)->GetOID();
    }
    // Requests about a company name it by card id and by this database id together. The card has
    // to exist, as the lookup result is used without a check.
    uint32_t Dbid(uint32_t cid) { return FindCustomerCard(wid_, false, cid)->GetProperty("DBID").GetDWord(); }

    // Optional because the command needs the application object, which is there only after the
    // base SetUp has run.
    std::optional<HCustomerCommand> command_;
};

// Ties the list of method names to the handlers: a name added to the list without a handler fails
// here and is printed.
TEST_F(CustomerCommandSettingsTest, EveryHandlerOfTheTableIsBuilt)
{
    size_t count = 0;
    const char* const* names = HCustomerCommand::GetMethodNames(count);
    for (size_t i = 0; i < count; ++i)
        EXPECT_TRUE(HCustomerCommand::IsMethodBuilt(names[i])) << names[i];
}

TEST_F(CustomerCommandSettingsTest, ItemsTakeTheTypeInAnyCaseAndKeepTheirOldFields)
{
    // "select" in small letters is a "Select" item; an unknown type makes
    // nothing and answers empty.
    ReqWid();
    Req("Name", "Size");
    Req("Type", "select");
    Req("Options", "S\nM\nL");
    Req("Multiple", "1");
    Req("Line", "5");
    const HValue& added = Call("AddCompanyItem");
    ASSERT_EQ(HValue::kInt, added.GetType());
    // The id is copied before Next because the answer is held only by reference.
    const uint32_t size = added.GetDWord();
    Next();
    HObject* item = FindCompanyItem(wid_, false, size);
    EXPECT_STREQ("Select", item->GetProperty("Type").GetText().GetText());
    EXPECT_EQ(5, item->GetProperty("Line").GetInt());
    // The count is taken before the refused "Radio" item, so the comparison after it shows that
    // nothing was stored, not merely that the answer was empty.
    const int before = ToCollection(GetCompanyItems(wid_, false))->GetCount();
    Next();
    ReqWid();
    Req("Name", "Pick");
    Req("Type", "Radio");
    EXPECT_TRUE(Call("AddCompanyItem").IsEmpty());
    Next();
    EXPECT_EQ(before, ToCollection(GetCompanyItems(wid_, false))->GetCount());

    // "Line" is kept only with "Multiple" and when not 0.
    struct LineCase {
        const char* multiple;
        const char* line;
        int32_t stored;  // 0: empty
    };
    for (const LineCase& c : {LineCase{"0", "5", 0}, LineCase{"1", "0", 0}, LineCase{"1", "7", 7}}) {
        Next();
        ReqWid();
        Req("IID", std::to_string(size));
        Req("Name", "Size");
        Req("Type", "SELECT");
        Req("Options", "S");
        Req("Multiple", c.multiple);
        Req("Line", c.line);
        Call("ModifyCompanyItem");
        Next();
        const HValue& line = FindCompanyItem(wid_, false, size)->GetProperty("Line");
        EXPECT_EQ(c.stored, line.IsEmpty() ? 0 : line.GetInt()) << c.multiple << "/" << c.line;
    }

    // A text item turned into a date keeps its old size fields.
    Next();
    ReqWid();
    Req("Name", "Note");
    Req("Type", "Text");
    Req("Cols", "40");
    Req("Rows", "3");
    const uint32_t note = Call("AddPersonItem").GetDWord();
    Next();
    ReqWid();
    // This request sends neither Cols nor Rows. Cols is still 40 afterwards, while Type and
    // Default take the new values.
    Req("IID", std::to_string(note));
    Req("Name", "Since");
    Req("Type", "date");
    Req("Default", "1");
    Call("ModifyPersonItem");
    Next();
    HObject* since = FindPersonItem(wid_, false, note);
    EXPECT_STREQ("Date", since->GetProperty("Type").GetText().GetText());
    EXPECT_EQ(40, since->GetProperty("Cols").GetInt());
    EXPECT_EQ(1, since->GetProperty("Default").GetInt());

    // Access: numbers are users, "g" values groups; 0 drops both lists.
    Next();
    ReqWid();
    Req("IID", std::to_string(note));
    Req("Access", "1");
    Req("UIDs", std::to_string(uids_[1]));
    // The prefix decides the list: "g4" is stored as 4 in GIDs, while the plain number before it
    // goes to UIDs.
    Req("UIDs", "g4");
    Call("SetPersonItemAccess");
    Next();
    since = FindPersonItem(wid_, false, note);
    EXPECT_EQ(uids_[1], ToVector(since->GetObject("UIDs"))->GetAt(0).GetDWord());
    EXPECT_EQ(4u, ToVector(since->GetObject("GIDs"))->GetAt(0).GetDWord());
    Next();
    ReqWid();
    Req("IID", "987654");
    Req("Access", "0");
    EXPECT_EQ(LrError::PersonItemNotFound, Code([&] { Call("SetPersonItemAccess"); }));

    // Fixed items: the name in any case; "Section" is no company setting.
    Next();
    ReqWid();
    Req("Item", "yomi");
    Req("Necessary", "1");
    Call("SetCompanyFixedItem");
    Next();
    ReqWid();
    // This call must neither throw nor store anything. The person definition is the one inspected
    // below, because that is where a "Section" setting would belong.
    Req("Item", "Section");
    Req("Disable", "1");
    Call("SetCompanyFixedItem");
    Next();
    EXPECT_EQ(1, GetCompanyDefinition(wid_, false)->GetObject("Yomi")->GetProperty("Necessary").GetInt());
    // The definition may have no "Section" entry at all, so a null object passes as well as an
    // entry whose Disable is empty.
    HObject* section = GetPersonDefinition(wid_, false)->GetObject("Section");
    EXPECT_TRUE(section == nullptr || section->GetProperty("Disable").IsEmpty());

    // The view without "Company" switches companies off in the lists.
    Next();
    ReqWid();
    Req("Rows", "30");
    Call("SetView");
    Next();
    EXPECT_EQ(1, OpenCustomerFile(wid_, false)->GetProperty("NoCompany").GetInt());
    EXPECT_EQ(30, OpenCustomerFile(wid_, false)->GetProperty("Rows").GetInt());
}

TEST_F(CustomerCommandSettingsTest, GroupsAndTheFourQueryFamilies)
{
    ReqWid();
    Req("Name", "Partners");
    const HValue& group = Call("AddCompanyGroup");
    ASSERT_EQ(HValue::kInt, group.GetType());
    const uint32_t cgid = group.GetDWord();
    Next();
    ReqWid();
    Req("CGID", std::to_string(cgid));
    Req("Name", "Key partners");
    Call("ModifyCompanyGroup");
    Next();
    EXPECT_STREQ("Key partners", FindCompanyGroup(wid_, false, cgid)->GetProperty("Name").GetText().GetText());
    ReqWid();
    // 987654 serves throughout these tests as an id that no record has.
    Req("CGID", "987654");
    Req("Name", "X");
    EXPECT_EQ(LrError::CustomerGroupNotFound, Code([&] { Call("ModifyPersonGroup"); }));

    // One row per query family, so the same steps run for companies and persons and for both kinds
    // of query. Only the handler names, the lookup and the error for an unknown id differ.
    struct Family {
        const char* add;
        const char* modify;
        const char* remove;
        bool company;
        bool report;
        int missing;
    };
    const Family families[] = {
        {"AddCompanyQuery", "ModifyCompanyQuery", "DeleteCompanyQuery", true, false, LrError::CustomerQueryNotFound},
        {"AddPersonQuery", "ModifyPersonQuery", "DeletePersonQuery", false, false, LrError::CustomerQueryNotFound},
        {"AddCompanyReportQuery", "ModifyCompanyReportQuery", "DeleteCompanyReportQuery", true, true, LrError::CustomerReportQueryNotFound},
        {"AddPersonReportQuery", "ModifyPersonReportQuery", "DeletePersonReportQuery", false, true, LrError::CustomerReportQueryNotFound},
    };
    for (const Family& f : families) {
        Next();
        ReqWid();
        Req("Name", "Tokyo");
        Req("OR", "1");
        Req("CC", "0");
        const HValue& added = Call(f.add);
        ASSERT_EQ(HValue::kInt, added.GetType()) << f.add;
        const uint32_t qid = added.GetDWord();
        Next();
        ReqWid();
        Req("QID", std::to_string(qid));
        // OR was sent as "1" when the query was added and is left out here. It has to be empty
        // afterwards: modifying a query replaces its settings, unlike the item above that kept its
        // old Cols.
        Req("Name", "Osaka");
        Call(f.modify);
        Next();
        // Looks the query up anew on each call, so it stays usable after Next, when an object
        // pointer from an earlier request should not be used.
        auto find = [&] {
            return f.report ? FindCustomerReportQuery(wid_, f.company, qid, false)
                            : FindCustomerQuery(wid_, f.company, qid, false);
        };
        ASSERT_NE(nullptr, find()) << f.add;
        EXPECT_STREQ("Osaka", find()->GetProperty("Name").GetText().GetText()) << f.modify;
        EXPECT_TRUE(find()->GetProperty("OR").IsEmpty()) << f.modify;
        Next();
        ReqWid();
        Req("QID", "987654");
        Req("Name", "X");
        EXPECT_EQ(f.missing, Code([&] { Call(f.modify); })) << f.modify;
        Next();
        ReqWid();
        Req("QID", std::to_string(qid));
        Call(f.remove);
        Next();
        // A removed query is reported by a null result of the lookup, whereas modifying an unknown
        // id throws.
        EXPECT_EQ(nullptr, find()) << f.remove;
    }
    // A blank name is refused.
    Next();
    ReqWid();
    Req("Name", " ");
    // The blank name is refused with a RequestError code, not with one of the LrError codes used
    // for missing records.
    EXPECT_EQ(RequestError::BlankText, Code([&] { Call("AddPersonQuery"); }));
}

TEST_F(CustomerCommandSettingsTest, SectionsAndFoldedSections)
{
    const uint32_t acme = NewCompany("Acme");
    Next();
    const uint32_t dbid = Dbid(acme);
    // Ueda is added before Abe on purpose: the order expected after sorting is the reverse of the
    // order of creation, so a sort that did nothing would fail.
    const uint32_t ueda = NewPerson("Ueda", "うえだ", acme);
    const uint32_t abe = NewPerson("Abe", "あべ", acme);
    Next();
    // Adds the three fields that name the company. Call it only after Next, since Req appends and
    // a second set would join the first.
    auto company = [&] {
        ReqWid();
        Req("CompanyID", std::to_string(acme));
        Req("CompanyDB", std::to_string(dbid));
    };
    company();
    Req("Name", "Sales");
    const HValue& added = Call("AddSection");
    ASSERT_EQ(HValue::kInt, added.GetType());
    const uint32_t sales = added.GetDWord();
    Next();
    company();
    Req("SectionID", std::to_string(sales));
    Req("Name", "Sales Dept");
    Call("ModifySection");
    Next();
    HObject* record = GetCustomerData(wid_, dbid, acme, false);
    EXPECT_STREQ("Sales Dept", FindCompanySection(record, sales)->GetProperty("Name").GetText().GetText());
    Next();
    company();
    Req("SectionID", "987654");
    EXPECT_EQ(LrError::SectionNotFound, Code([&] { Call("DeleteSection"); }));

    // Sorting the company's own members puts "あべ" before "うえだ".
    Next();
    company();
    // Section 0 stands for the members directly under the company, which is where both persons
    // were put.
    Req("SectionID", "0");
    Call("SortPersons");
    Next();
    record = GetCustomerData(wid_, dbid, acme, false);
    std::vector<uint32_t> order;
    // The relation holds entries and not the persons themselves, so each entry's CID is read to
    // get the person's id.
    for (HObject* entry : GetCollectionMembers(GetMemberRelation(record)))
        order.push_back(entry->GetProperty("CID").GetDWord());
    EXPECT_EQ((std::vector<uint32_t>{abe, ueda}), order);

    // Folding: twice stores once; companies below 1 and section 0 do nothing.
    Next();
    // These handlers take workspace, company and section as arguments and not from the request.
    // Both rounds run without a Next between them, so the second meets the fold the first has just
    // made.
    for (int i = 0; i < 2; ++i)
        Call("CloseSection", {Int(int32_t(wid_)), Int(int32_t(acme)), Int(int32_t(sales))});
    Call("CloseSection", {Int(int32_t(wid_)), Int(-1), Int(int32_t(sales))});
    // The section argument is missing, so this must leave the fold alone. The count of 1 below
    // would be 0 if a short call opened everything.
    Call("OpenSection", {Int(int32_t(wid_)), Int(int32_t(acme))});
    Next();
    // Folds belong to the logged-in user: they are in the personal settings, in a map keyed by the
    // company id, with the folded section ids in FIDs.
    HObject* folded = ToMap(GetPersonalCustomerSettings(wid_)->GetObject("Company"))->Find(Int(int32_t(acme)));
    ASSERT_NE(nullptr, folded);
    HVector* fids = ToVector(folded->GetObject("FIDs"));
    ASSERT_EQ(1, fids->GetCount());
    EXPECT_EQ(sales, fids->GetAt(0).GetDWord());
    Next();
    Call("OpenSection", {Int(int32_t(wid_)), Int(int32_t(acme)), Int(int32_t(sales))});
    Next();
    folded = ToMap(GetPersonalCustomerSettings(wid_)->GetObject("Company"))->Find(Int(int32_t(acme)));
    // Opening the last folded section empties the list but keeps the company's entry, so folded is
    // still an object here.
    EXPECT_EQ(0, ToVector(folded->GetObject("FIDs"))->GetCount());
}

TEST_F(CustomerCommandSettingsTest, SearchesTotalsAndHistoryCounts)
{
    NewPerson("Abe", "あべ");
    NewPerson("Ueda", "うえだ");
    Next();
    // Eleven searches keep ten, without the oldest.
    std::vector<int32_t> stamps;
    for (int i = 0; i < 11; ++i) {
        // A search is identified by the second in which it was made. Moving the frozen clock from
        // 1700000000 to 1700000010 gives eleven different stamps, of which the first is the one
        // dropped.
        FreezeCurrentTimeStamp(1700000000 + i);
        ReqWid();
        const HValue& ts = Call("SetSearchCondition");
        ASSERT_EQ(HValue::kTimeStamp, ts.GetType());
        stamps.push_back(ts.GetTimeStampRef());
        Next();
    }
    HCollection* list = ToCollection(GetCustomerSearchList(wid_));
    EXPECT_EQ(10, list->GetCount());
    EXPECT_EQ(nullptr, FindCustomerSearchState(wid_, Stamp(stamps.front())));
    EXPECT_NE(nullptr, FindCustomerSearchState(wid_, Stamp(stamps.back())));
    Next();

    const HValue newest = Stamp(stamps.back());
    const HValue w = Int(int32_t(wid_));
    // Short calls answer empty; a stamp given as text names no search.
    EXPECT_TRUE(Call("Search", {w}).IsEmpty());
    EXPECT_TRUE(Call("GetSearchResult", {w, newest}).IsEmpty());
    EXPECT_TRUE(Call("GetPersonalSearch", {w, HValue()}).IsEmpty());
    // The text has the same digits as the newest stamp, 1700000000 + 10, so only the type of the
    // value differs from the successful call below.
    EXPECT_EQ(LrError::SavedSearchNotFound, Code([&] { Call("GetPersonalSearch", {w, cmdtest::Typed("1700000010")}); }));
    EXPECT_EQ(HValue::kObject, Call("GetPersonalSearch", {w, newest}).GetType());

    // Search works in steps and answers empty when there is nothing left to do, so it is called
    // until then. The limit of 50 keeps a search that never finishes from hanging the test.
    int calls = 0;
    while (!Call("Search", {w, newest}).IsEmpty() && calls < 50)
        ++calls;
    Next();
    // Two persons were made and the page size is 1, so the page is full with one customer and
    // another is left for the next page.
    const HValue& page = Call("GetSearchResult", {w, newest, Int(1)});
    ASSERT_EQ(HValue::kObject, page.GetType());
    EXPECT_EQ(1, ToCollection(page.GetObject())->GetCount());
    Next();
    // The next page starts at the customer the first one named as next.
    const HValue& again = Call("GetSearchResult", {w, newest, Int(1)});
    // Next and the first customer's id are copied as numbers, because both are compared after
    // another Next and another call.
    const int32_t next = again.GetObject()->GetProperty("Next").GetInt();
    const uint32_t first = ToCollection(again.GetObject())->GetIterator()->GetNext()->GetProperty("OID").GetDWord();
    ASSERT_NE(0, next);
    Next();
    const HValue& second = Call("GetSearchResult", {w, newest, Int(1), Int(next)});
    ASSERT_EQ(HValue::kObject, second.GetType());
    ASSERT_EQ(1, ToCollection(second.GetObject())->GetCount());
    EXPECT_EQ(uint32_t(next), ToCollection(second.GetObject())->GetIterator()->GetNext()->GetProperty("OID").GetDWord());
    EXPECT_NE(first, uint32_t(next));
    Next();

    // A total needs a group flag or an item.
    FreezeCurrentTimeStamp(1700000100);
    ReqWid();
    Req("TotalGroup", "1");
    const HValue& total = Call("SetSearchTotalPerson");
    ASSERT_EQ(HValue::kTimeStamp, total.GetType());
    // A real copy, since the stamp is used in several later calls and the reference belongs to the
    // answer of this one.
    const HValue totalStamp(total);
    Next();
    ReqWid();
    // A flag sent as "0" counts as not set, and with no item chosen either, the total is refused.
    Req("TotalGroup", "0");
    EXPECT_EQ(LrError::TotalWithoutGroup, Code([&] { Call("SetSearchTotalCompany"); }));
    Next();
    calls = 0;
    while (!Call("Total", {w, totalStamp}).IsEmpty() && calls < 50)
        ++calls;
    Next();
    EXPECT_EQ(HValue::kObject, Call("GetTotalItems", {w, totalStamp}).GetType());

    // History counts: four arguments, an integer even when 0.
    EXPECT_TRUE(Call("GetHistoryCount", {w, Int(0), Int(1)}).IsEmpty());
    const HValue& count = Call("GetHistoryCount", {w, Int(-1), Int(1), Int(1)});
    EXPECT_EQ(HValue::kInt, count.GetType());
    EXPECT_EQ(0, count.GetInt());
    EXPECT_EQ(LrError::WorkspaceNotFound, Code([&] { Call("GetTempHistoryCount", {Int(987654), Int(0), Int(1), Int(1)}); }));

    // The search item is kept for the list page.
    Call("SetSearchItem", {w, cmdtest::Typed("yomi")});
    Next();
    EXPECT_STREQ("yomi", GetPersonalCustomerSettings(wid_)->GetProperty("SearchItem").GetText().GetText());
}

TEST_F(CustomerCommandSettingsTest, ExportAndImportSettingsFromTheRequest)
{
    ReqWid();
    Req("Name", "Memo");
    Req("Type", "Text");
    const uint32_t memo = Call("AddPersonItem").GetDWord();
    Next();

    // Column values: a name, a person item and an id of no item.
    for (const bool company : {true, false}) {
        ReqWid();
        // With Search "0" the OR flag sent next to it is not kept, which the empty OR below
        // confirms.
        Req("Search", "0");
        Req("OR", "1");
        Req("ItemName", "1");
        Req("IIDs", "Name");
        Req("IIDs", std::to_string(memo));
        Req("IIDs", "99");
        Call(company ? "SetExportCompany" : "SetExportPerson");
        Next();
        HObject* settings = GetCustomerApplication(wid_)->GetObject(company ? "ExportCompany" : "ExportPerson");
        ASSERT_NE(nullptr, settings);
        // No group was sent, so the default is stored: -1 for companies and 0 for persons.
        EXPECT_EQ(company ? -1 : 0, settings->GetProperty("CGID").GetInt());
        EXPECT_EQ(company, !settings->GetProperty("Company").IsEmpty());
        EXPECT_TRUE(settings->GetProperty("OR").IsEmpty());
        std::vector<HObject*> columns = GetCollectionMembers(settings->GetObject("Items"));
        // The three IIDs give three columns in the order sent. The item's id is resolved to
        // "Person" with its type "Text", while 99 keeps its place as a bare IID with an empty
        // Item.
        ASSERT_EQ(3u, columns.size());
        EXPECT_STREQ("Name", columns[0]->GetProperty("Item").GetText().GetText());
        EXPECT_STREQ("Person", columns[1]->GetProperty("Item").GetText().GetText());
        EXPECT_STREQ("Text", columns[1]->GetProperty("Type").GetText().GetText());
        EXPECT_EQ(99, columns[2]->GetProperty("IID").GetInt());
        EXPECT_TRUE(columns[2]->GetProperty("Item").IsEmpty());
        Next();
    }
    ReqWid();
    // Only the workspace is sent, so there are no IIDs and the export has no columns.
    EXPECT_EQ(LrError::ExportWithoutColumns, Code([&] { Call("SetExportPerson"); }));
    Next();
    EXPECT_TRUE(Call("ExportCompany").IsEmpty());
    // No search was saved under this stamp, so the export is refused, while the call without
    // arguments above just answers empty.
    EXPECT_EQ(LrError::SavedSearchNotFound, Code([&] { Call("ExportPerson", {Int(int32_t(wid_)), Stamp(1600000000)}); }));

    // Import settings are each user's own.
    Next();
    ReqWid();
    Req("FileName", "mine.csv");
    Req("IIDs", "Code");
    Call("SetImportPerson");
    Next();
    // Changing the login is enough to change user: the same handler and the same workspace now
    // reach another user's personal settings.
    system_->login = uids_[1];
    ReqWid();
    Req("FileName", "theirs.csv");
    Req("ItemName", "1");
    Req("IIDs", "Name");
    Call("SetImportPerson");
    Next();
    EXPECT_STREQ("theirs.csv",
                 GetPersonalCustomerSettings(wid_)->GetObject("ImportPerson")->GetProperty("FileName").GetText().GetText());
    // Back to the first user, whose file name must have survived the second user's call. ItemName
    // was sent only by the second user, so it has to be empty here.
    system_->login = uids_[0];
    Next();
    HObject* mine = GetPersonalCustomerSettings(wid_)->GetObject("ImportPerson");
    EXPECT_STREQ("mine.csv", mine->GetProperty("FileName").GetText().GetText());
    EXPECT_TRUE(mine->GetProperty("ItemName").IsEmpty());
}

}  // namespace
