// The Customer and Form commands against a scratch address book: the
// method tables and their argument rules, the item values a customer form
// hands over, the access-log records, the lookups, the removal in slices
// and the repair of broken entries.
#include <cctype>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "objdb/HTmpObject.h"
#include "addressbook/CustomerEditing.h"
#include "addressbook/CustomerIndexes.h"
#include "addressbook/CustomerRelinking.h"
#include "addressbook/CustomerDefinition.h"
#include "app/HLRAccess.h"
#include "app/HLRAccessLog.h"
#include "commands/HCustomerCommand.h"
#include "commands/HFormCommand.h"
#include "core/ErrorCodes.h"
#include "core/FileSystem.h"
#include "objdb/HMap.h"
#include "objdb/HVector.h"
#include "script/HScriptScope.h"
#include "server/HCGIArgs.h"
#include "tests/addressbook/AddressBookTestSupport.h"
#include "tests/commands/CommandTestSupport.h"

namespace {

// Packs an object pointer into a value so it can stand in an argument list. Handlers such as
// IsAccessItem look at the value's type, so an object has to arrive as one and not as its id.
HValue Obj(HObject* object)
{
    HValue value;
    value.SetObject(object);
    return value;
}

// Ids are unsigned, while a value stores a signed 32-bit integer, hence the cast. The small ids of
// these tests pass through unchanged.
HValue Num(uint32_t n)
{
    HValue value;
    value.SetInt(static_cast<int32_t>(n));
    return value;
}

// Moves the program clock on with every removed customer (pinned anew each
// time, so that real time spent under load adds nothing).
class ClockPerRemoval : public HLRPostCustomerLinks {
public:
    // The hooks with empty bodies must exist for the class to be instantiated; the removal test
    // needs nothing from them.
    void AdoptTempPostCustomers(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, HLRMailCustomerItems&) override {}
    void MergePostCustomerHistories(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                    const std::set<uint32_t>&) override
    {
    }
    void RemovePostCustomer(uint32_t, uint32_t, uint32_t) override {}
    // The marks of the relinking done after an import's step.
    void RelinkTogether(uint32_t, const std::function<void(const HRelinkMarks&)>& relink) override
    {
        // The relinking runs at once, inside this call, and gets its marks through a callback. The
        // callback captures this, so the object has to outlive the call.
        relink([this] { return &marks; });
    }
    HTmpObject marks;
    void RelinkDeletedCustomerPosts(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, bool) override
    {
        // Six seconds per removal against a slice limit of ten: after one removal 6 have passed
        // and the slice goes on, after two 12 have passed and it ends.
        now += 6;
        FreezeCurrentTimeStamp(now);
    }
    // Keeps counting across slices; the test freezes the clock at this value before each
    // DeleteAll, so program time does not jump back.
    int32_t now = 1700000000;
};

// Fixture for the command tests. A test fills the request with Req, runs a handler through Call,
// commits with Next and then reads the stored records or the log rows. Four company items are
// prepared: a multiple select, a text closed to the logged-in user, a date and a number.
class HCustomerCommandTest : public abtest::AddressBookTest {
protected:
    void SetUp() override
    {
        // Has to come first: system_, wid_ and uids_, which the lines below use, belong to the
        // base fixture.
        abtest::AddressBookTest::SetUp();
        // The command serves the fixture's application object.
        command_.emplace(*system_);
        // The handlers and the page variables read the web front's request.
        GetCGIArgs().RemoveAll();
        // Points the script side at the same global arguments that Req fills, so handlers and page
        // variables see one request.
        SetRequestArguments(&GetCGIArgs());
        GetLogRoot()->SetPropertyInt("Customer", 1);
        HObject* items = GetCompanyItems(wid_, true);
        HObject* tags = abtest::NewItem(items, "Select", "Tags");
        // Lets Tags hold several values at once, which the add test checks with three of them.
        tags->SetPropertyInt("Multiple", 1);
        HObject* secret = abtest::NewItem(items, "Text", "Secret");
        // Only the second user is let in, while the tests log in as the first. Values sent for
        // this item must therefore be dropped, and IsAccessItem must answer empty.
        SetAccessUsers(secret, true, {uids_[1]}, {}, "Access", "UIDs", "GIDs");
        tags_ = tags->GetOID();
        secret_ = secret->GetOID();
        since_ = abtest::NewItem(items, "Date", "Since")->GetOID();
        size_ = abtest::NewItem(items, "Number", "Size")->GetOID();
        system_->login = uids_[0];
        // Commits the items and the access settings, so that each test starts from stored data and
        // an empty request.
        Next();
    }
    void TearDown() override
    {
        // The removal test freezes the program clock; this keeps the frozen time from reaching the
        // next test.
        SetCurrentTimeStamp(0);
        GetCGIArgs().RemoveAll();
        abtest::AddressBookTest::TearDown();
    }

    // Commits the run and starts the next one with an empty request.
    void Next()
    {
        // Objects fetched before the reopening are not used after it: the tests carry ids across
        // and look the objects up again.
        Reopen();
        GetCGIArgs().RemoveAll();
    }
    // Adds an argument and does not replace one of the same name, so repeated calls build a list
    // in request order, as for several CID or CreateUIDs entries.
    void Req(const std::string& name, const std::string& value)
    {
        GetCGIArgs().AddNew(name.c_str())->value.SetFromText(value.c_str(), static_cast<int32_t>(value.size()));
    }
    std::string Item(uint32_t iid) const { return "Item" + std::to_string(iid); }
    // The arguments are taken by value because CallMethod needs a modifiable list. The answer is a
    // reference that may point to the shared result value, so read it before the next Call
    // overwrites it.
    const HValue& Call(const char* name, HArgs args = {}) { return command_->CallMethod(name, args); }

    // Goes straight to the address book function and past the command, so setting up data leaves
    // no row in the access log. The row counts in the tests depend on that. NewPerson works the
    // same way.
    uint32_t NewCompany(const char* name, const char* yomi)
    {
        HCustomerInput input;
        input.name = name;
        input.yomi = yomi;
        return ::AddCompany(wid_, input)->GetOID();
    }
    uint32_t NewPerson(const char* name, const char* mail)
    {
        HCustomerInput input;
        input.name = name;
        input.mails = mail;
        return ::AddPerson(wid_, input)->GetOID();
    }
    // Reads the number from the customer's card, so the card must still exist. Tests that remove
    // cards fetch the number beforehand.
    uint32_t Dbid(uint32_t cid) { return FindCustomerCard(wid_, false, cid)->GetProperty("DBID").GetDWord(); }
    // The fields of every row of today's access log of the workspace, read
    // by Python's csv module as cp932, joined by "|".
    std::vector<std::string> LogRows()
    {
        HString folder;
        GetAccessLogDir(static_cast<int32_t>(wid_), folder);
        std::string file;
        // Keeps the last entry the iterator delivers, which counts on the folder holding a single
        // log file.
        for (const auto& entry : std::filesystem::directory_iterator(folder.GetText()))
            file = entry.path().string();
        // No file means that nothing was logged; the table test relies on this for its refused
        // calls.
        if (file.empty())
            return {};
        // The script's argument names a file whose content is the path of the log, hence the two
        // nested open calls. The first three columns are cut off and the column count is appended,
        // so a row of six fields comes out as "user|action|detail|6".
        const std::string out = cmdtest::RunPython(
            "import csv, sys\n"
            "rows = list(csv.reader(open(open(sys.argv[1]).read(), encoding='cp932', newline='')))\n"
            "print('\\n'.join('|'.join(r[3:]) + '|' + str(len(r)) for r in rows))\n",
            file);
        std::vector<std::string> rows;
        size_t start = 0;
        // Splits at newlines. The check for empty output prevents a single blank row when there is
        // nothing to read. A newline at the very end would add a blank row, so the exact counts in
        // the tests need output without one.
        while (start <= out.size() && !out.empty()) {
            const size_t end = out.find('\n', start);
            rows.push_back(out.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        return rows;
    }

    // Optional because the command takes the application object by reference, and that exists only
    // once the base SetUp has run.
    std::optional<HCustomerCommand> command_;
    // The company items are kept as ids, since the objects are looked up anew after each
    // reopening.
    uint32_t tags_ = 0;
    uint32_t secret_ = 0;
    uint32_t since_ = 0;
    uint32_t size_ = 0;
};

TEST_F(HCustomerCommandTest, TablesHoldEveryNameOnceAndDispatchIgnoresCase)
{
    struct Table {
        const char* const* names;
        size_t count;
        size_t expected;
        const char* first;
        const char* last;
    };
    size_t customerCount = 0;
    size_t formCount = 0;
    const char* const* customer = HCustomerCommand::GetMethodNames(customerCount);
    const char* const* form = HFormCommand::GetMethodNames(formCount);
    // Adding or removing a method means changing the expected count here, and also the first or
    // last name if the row stands at an end of the table.
    for (const Table& t : {Table{customer, customerCount, 86, "SetAccess", "SetCompanyDisable"},
                           Table{form, formCount, 72, "CreateSystem", "DeleteAll"}}) {
        ASSERT_EQ(t.expected, t.count);
        EXPECT_STREQ(t.first, t.names[0]);
        EXPECT_STREQ(t.last, t.names[t.count - 1]);
        std::set<std::string> seen;
        for (size_t i = 0; i < t.count; ++i) {
            std::string key = t.names[i];
            // Names are compared in lower case because dispatch ignores case and takes the first
            // match: of two names differing only in case, the second could not be reached.
            for (char& c : key)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            EXPECT_TRUE(seen.insert(key).second) << t.names[i];
        }
    }

    NewCompany("Acme", "あくめ");
    const uint32_t cid = NewCompany("Beta", "べーた");
    Next();
    const HValue& found = Call("getcustomer", {Num(wid_), Num(cid)});
    ASSERT_EQ(HValue::kObject, found.GetType());
    EXPECT_STREQ("Beta", found.GetObject()->GetProperty("Name").GetText().GetText());
    // Near misses and too few arguments answer empty without a file.
    EXPECT_TRUE(Call("GetCustomerX", {Num(wid_), Num(cid)}).IsEmpty());
    EXPECT_TRUE(Call("GetCustomer", {Num(wid_)}).IsEmpty());
    EXPECT_TRUE(Call("GetDBName", {Num(wid_)}).IsEmpty());
    EXPECT_TRUE(Call("ChangeCompany", {Num(wid_), Num(cid), Num(cid)}).IsEmpty());
    // A group needs a name; a form handler asks its guard first, and a user
    // without the right is refused.
    EXPECT_THROW(Call("AddCompanyGroup"), HServerException);
    HFormCommand forms(*system_);
    HArgs none;
    EXPECT_THROW(forms.CallMethod("deleteall", none), HServerException);
    EXPECT_TRUE(forms.CallMethod("AddComent", none).IsEmpty());
    // Neither the refused calls, nor the lookup, nor the setup through NewCompany may have written
    // a record.
    EXPECT_TRUE(LogRows().empty());
}

TEST_F(HCustomerCommandTest, AddCompanyGathersTheVisibleItemsAndLogs)
{
    Req("WID", std::to_string(wid_));
    Req("Name", "Acme");
    Req("Yomi", "あくめ");
    Req("Tel", "03-1111-2222");
    // Tags arrives three times, once with its name in capitals and with a foreign argument in
    // between. The expected result is red, blue, green: matched without regard to case and kept in
    // request order.
    Req(Item(tags_), "red");
    Req("Other", "x");
    Req("ITEM" + std::to_string(tags_), "blue");
    Req(Item(tags_), "green");
    // The logged-in user has no access to this item, so the value must not reach the record.
    Req(Item(secret_), "leak");
    Req(Item(size_), "42");
    // The page's date variable, not the raw text of the request.
    HValue date;
    SetVariable(Item(since_).c_str(), date.SetDate(HDate(2024, 3, 5)));
    Req(Item(since_), "not a date");
    Req("UIDs", std::to_string(uids_[2]));
    const HValue& result = Call("AddCompany");
    ASSERT_EQ(HValue::kObject, result.GetType());
    // The id is taken before Next, because the result object belongs to the run that is about to
    // be committed.
    const uint32_t cid = result.GetObject()->GetOID();
    // Page variables are not part of the request that Next empties, so this one is removed by
    // hand.
    RemoveVariable(Item(since_).c_str());
    Next();

    HObject* record = GetCustomerData(wid_, Dbid(cid), cid, false);
    ASSERT_NE(nullptr, record);
    EXPECT_STREQ("Acme", record->GetProperty("Name").GetText().GetText());
    EXPECT_EQ((std::vector<std::string>{"red", "blue", "green"}), abtest::ItemValueTexts(record, tags_));
    EXPECT_TRUE(abtest::ItemValueTexts(record, secret_).empty());
    EXPECT_EQ(std::vector<std::string>{"42"}, abtest::ItemValueTexts(record, size_));
    const std::vector<std::string> since = abtest::ItemValueTexts(record, since_);
    ASSERT_EQ(1u, since.size());
    // The expected text is produced by the same value class, which keeps the check independent of
    // how dates are written out.
    HValue stored;
    stored.SetDate(HDate(2024, 3, 5));
    EXPECT_EQ(std::string(stored.GetText().GetText()), since[0]);

    const std::vector<std::string> rows = LogRows();
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ("Ann|会社データの登録|アドレスデータ=" + std::to_string(cid) + "|6", rows[0]);
}

TEST_F(HCustomerCommandTest, ModifyPersonChangeCompanyAndMultipleWithoutValue)
{
    const uint32_t acme = NewCompany("Acme", "あくめ");
    const uint32_t person = NewPerson("Taro", "taro@example.com");
    Next();
    Req("WID", std::to_string(wid_));
    Req("CID", std::to_string(person));
    Req("Name", "Taro Yamada");
    Req("Mail", "t.yamada@example.com");
    const HValue& changed = Call("ModifyPerson");
    ASSERT_EQ(HValue::kObject, changed.GetType());
    Next();
    HObject* record = GetCustomerData(wid_, Dbid(person), person, false);
    EXPECT_STREQ("Taro Yamada", record->GetProperty("Name").GetText().GetText());
    // The old address must be gone from the mail lookup too, not just from the record.
    EXPECT_EQ(nullptr, FindCustomerByMail(wid_, false, "taro@example.com", true));

    // The fourth argument is the DBID of the company, not of the person; with three arguments the
    // handler answers empty.
    Call("ChangeCompany", {Num(wid_), Num(person), Num(acme), Num(Dbid(acme))});
    Next();
    EXPECT_EQ(static_cast<int32_t>(acme), FindCustomerCard(wid_, false, person)->GetProperty("CompanyID").GetInt());
    // A company item with "Multiple" and no value: one empty entry, which
    // stores nothing.
    Req("WID", std::to_string(wid_));
    Req("CID", std::to_string(acme));
    Req("Name", "Acme");
    Req("Yomi", "あくめ");
    Call("ModifyCompany");
    Next();
    EXPECT_TRUE(abtest::ItemValueTexts(GetCustomerData(wid_, Dbid(acme), acme, false), tags_).empty());

    // A missing customer: the logic's error, and no record of it.
    Req("WID", std::to_string(wid_));
    Req("CID", "999");
    Req("Name", "Ghost");
    EXPECT_THROW(Call("ModifyCompany"), HLRException);
    EXPECT_THROW(Call("ChangeCompany", {Num(wid_), Num(999), Num(acme), Num(Dbid(acme))}), HLRException);
    // Three successful changes give three rows in call order; the two calls that threw add none.
    const std::vector<std::string> rows = LogRows();
    ASSERT_EQ(3u, rows.size());
    EXPECT_EQ("Ann|顧客データの変更|アドレスデータ=" + std::to_string(person) + "|6", rows[0]);
    EXPECT_EQ("Ann|アドレスデータの変更|アドレスデータ=" + std::to_string(person) + "|6", rows[1]);
    EXPECT_EQ("Ann|会社データの変更|アドレスデータ=" + std::to_string(acme) + "|6", rows[2]);
}

TEST_F(HCustomerCommandTest, LookupsAnswerTextsObjectsAndEmpty)
{
    const uint32_t person = NewPerson("Hana", "Hana <hana@example.com>");
    Next();
    const uint32_t dbid = Dbid(person);
    EXPECT_EQ("c" + std::to_string(dbid), cmdtest::TextOf(Call("GetDBName", {Num(wid_), Num(person)})));
    const HValue& missing = Call("GetDBName", {Num(wid_), Num(999)});
    // An unknown customer gives an empty text here, whereas GetCustomer gives an empty value;
    // pages can tell the two apart by type.
    EXPECT_EQ(HValue::kString, missing.GetType());
    EXPECT_EQ("", cmdtest::TextOf(missing));
    EXPECT_TRUE(Call("GetCustomer", {Num(wid_), Num(999)}).IsEmpty());
    EXPECT_EQ(HValue::kObject, Call("GetCustomer", {Num(wid_), Num(person), Num(0), Num(dbid)}).GetType());
    // Full-width digits become ASCII and the hyphens are dropped.
    EXPECT_EQ("0312345678", cmdtest::TextOf(Call("NormalizeTel", {HValue("０３-1234-5678")})));
    EXPECT_EQ("hana@example.com", cmdtest::TextOf(Call("NormalizeMail", {HValue("Hana <hana@example.com>")})));
    const HValue& byMail = Call("GetCustomerByMail", {Num(wid_), HValue("hana@example.com")});
    ASSERT_EQ(HValue::kObject, byMail.GetType());
    EXPECT_EQ(person, byMail.GetObject()->GetOID());
    EXPECT_EQ(HValue::kObject, Call("GetYomiIndexTop", {Num(wid_)}).GetType());
    EXPECT_EQ(HValue::kObject, Call("GetPersonalCustomer", {Num(wid_)}).GetType());
    EXPECT_THROW(Call("GetYomiIndexTop", {Num(999)}), HLRException);

    // With the card gone, the data file is still read directly.
    ToCollection(GetCustomerCards(wid_, true))->RemoveOID(person);
    Next();
    EXPECT_TRUE(Call("GetCustomer", {Num(wid_), Num(person), Num(0), Num(0)}).IsEmpty());
    EXPECT_EQ(HValue::kObject, Call("GetCustomer", {Num(wid_), Num(person), Num(0), Num(dbid)}).GetType());
}

TEST_F(HCustomerCommandTest, AccessAnswersFollowTheViewAndTheCreator)
{
    const uint32_t own = NewCompany("Own", "おうん");
    Next();
    // The creator is entered by hand because the rights checked below follow the UID on the
    // record.
    GetCustomerData(wid_, Dbid(own), own, true)->SetPropertyInt("UID", static_cast<int32_t>(uids_[0]));
    Next();
    // No current workspace view: no right of the view, only the creator's.
    EXPECT_TRUE(Call("IsAccessCreate").IsEmpty());
    EXPECT_THROW(Call("AccessCreate"), HLRException);
    EXPECT_FALSE(Call("IsAccessModify", {Num(wid_), Num(own)}).IsEmpty());
    // With no customer named there is no creator to compare, so only the view could grant the
    // right, and there is no view.
    EXPECT_TRUE(Call("IsAccessDelete", {Num(wid_)}).IsEmpty());
    EXPECT_FALSE(Call("IsAccessDelete", {Num(wid_), Num(own)}).IsEmpty());
    // The creator's right also depends on this setting: the call that succeeded above now answers
    // empty.
    system_->storage = 4;
    EXPECT_TRUE(Call("IsAccessModify", {Num(wid_), Num(own)}).IsEmpty());
    system_->storage = 0;
    // Written as try and catch because the error code is checked as well as the exception type.
    try {
        Call("AccessModify", {Num(wid_)});
        FAIL() << "AccessModify with one argument must refuse";
    } catch (const HLRException& e) {
        EXPECT_EQ(LrError::CustomerModifyNotAllowed, e.GetCode());
    }

    HObject* item = FindCompanyItem(wid_, false, secret_);
    EXPECT_TRUE(Call("IsAccessItem", {Obj(item)}).IsEmpty());
    // The number of an item is not accepted in place of the item object.
    EXPECT_TRUE(Call("IsAccessItem", {Num(secret_)}).IsEmpty());
    EXPECT_FALSE(Call("IsAccessItem", {Obj(FindCompanyItem(wid_, false, size_))}).IsEmpty());
    EXPECT_TRUE(Call("IsAccessDisable").IsEmpty());
    Req("WID", std::to_string(wid_));
    EXPECT_TRUE(Call("IsAccessDisable", {Num(uids_[1])}).IsEmpty());

    // Users and groups: numbers are users, "g" items groups.
    Req("AccessCreate", "1");
    Req("CreateUIDs", std::to_string(uids_[1]));
    Req("CreateUIDs", "g3");
    // With the switch at 0 the user list sent along must not be stored, in contrast to
    // AccessCreate above.
    Req("Access", "0");
    Req("AccessUIDs", std::to_string(uids_[2]));
    Call("SetAccess");
    // Takes no arguments and runs on the same request as SetAccess, so the WID added earlier
    // serves both.
    Call("SetCompanyDisable");
    Next();
    HObject* application = GetCustomerApplication(wid_);
    EXPECT_EQ(1, application->GetProperty("AccessCreate").GetInt());
    EXPECT_EQ(uids_[1], ToVector(application->GetObject("CreateUIDs"))->GetAt(0).GetDWord());
    EXPECT_EQ(3u, ToVector(application->GetObject("CreateGIDs"))->GetAt(0).GetDWord());
    EXPECT_TRUE(application->GetProperty("Access").IsEmpty());
    HVector* access = ToVector(application->GetObject("AccessUIDs"));
    EXPECT_TRUE(access == nullptr || access->GetCount() == 0);
    EXPECT_EQ(1, application->GetProperty("CompanyDisable").GetInt());
    Req("WID", "999");
    EXPECT_THROW(Call("SetCompanyEnable"), HLRException);
}

TEST_F(HCustomerCommandTest, DeleteCheckedAndDeleteAllLogWhatTheyRemoved)
{
    std::vector<uint32_t> cids;
    for (const char* name : {"a@example.com", "b@example.com", "c@example.com", "d@example.com", "e@example.com"})
        cids.push_back(NewPerson(name, name));
    Next();
    Req("WID", std::to_string(wid_));
    // Both CID entries count: two of five customers go, three cards remain, and each removal gets
    // its own log row.
    Req("CID", std::to_string(cids[0]));
    Req("CID", std::to_string(cids[1]));
    Call("DeleteCheckedCustomer");
    Next();
    EXPECT_EQ(3, CountCustomerCards(wid_, false));

    // Every slice ends after ten seconds of the program clock; each removal
    // moves it six seconds here, so two cards go per call.
    ClockPerRemoval clock;
    // Installed only now, so that the checked deletion above does not move the clock.
    SetPostCustomerLinks(&clock);
    int calls = 0;
    bool more = true;
    // A non-empty answer means that cards are left. With three cards the first call removes two
    // and the second the last one, hence two calls; the limit of five stops the loop should the
    // answer stay non-empty.
    while (more && calls < 5) {
        Req("WID", std::to_string(wid_));
        FreezeCurrentTimeStamp(clock.now);
        more = !Call("DeleteAll").IsEmpty();
        ++calls;
        Next();
    }
    // The clock is a local object, so the global pointer to it has to be cleared before the test
    // ends.
    SetPostCustomerLinks(nullptr);
    EXPECT_EQ(2, calls);
    EXPECT_EQ(0, CountCustomerCards(wid_, false));
    const std::vector<std::string> rows = LogRows();
    ASSERT_LE(3u, rows.size());
    EXPECT_EQ("Ann|アドレスデータの削除|アドレスデータ=" + std::to_string(cids[0]) + "|6", rows[0]);
    EXPECT_EQ("Ann|アドレスデータの削除|アドレスデータ=" + std::to_string(cids[1]) + "|6", rows[1]);
    int removed = 0;
    // How the bulk rows are divided is left open and only their sum is checked. The number after
    // the prefix is read up to the next bar, so "2|6" counts as 2.
    for (size_t i = 2; i < rows.size(); ++i) {
        const std::string prefix = "Ann|アドレスデータの一括削除|件数=";
        ASSERT_EQ(0u, rows[i].find(prefix)) << rows[i];
        removed += std::stoi(rows[i].substr(prefix.size()));
    }
    EXPECT_EQ(3, removed);
}

TEST_F(HCustomerCommandTest, FixRemovesOnlyBrokenEntries)
{
    const uint32_t healthy = NewPerson("Ok", "ok@example.com");
    const uint32_t first = NewPerson("First", "first@example.com");
    const uint32_t second = NewPerson("Second", "second@example.com");
    Next();
    // Cards lost: the records stay behind without one.
    const uint32_t dbid = Dbid(first);
    ToCollection(GetCustomerCards(wid_, true))->RemoveOID(first);
    ToCollection(GetCustomerCards(wid_, true))->RemoveOID(second);
    Next();

    // A customer whose card is in place must survive the repair whichever item the search names;
    // the answer is empty and the record stays.
    for (const char* item : {"Tel", "name"}) {
        Req("WID", std::to_string(wid_));
        Req("CID", std::to_string(healthy));
        Req("DBID", std::to_string(Dbid(healthy)));
        Req("SearchItem", item);
        EXPECT_TRUE(Call("FixCustomer").IsEmpty()) << item;
        Next();
    }
    EXPECT_NE(nullptr, GetCustomerData(wid_, dbid, healthy, false));

    Req("WID", std::to_string(wid_));
    Req("CID", std::to_string(first));
    Req("DBID", std::to_string(dbid));
    // This record has no card, so the repair removes it and reports that with a non-empty answer.
    Req("SearchItem", "none");
    EXPECT_FALSE(Call("FixCustomer").IsEmpty());
    Next();
    EXPECT_EQ(nullptr, GetCustomerData(wid_, dbid, first, false));

    Req("WID", std::to_string(wid_));
    Req("CID", std::to_string(second));
    Req("DBID", std::to_string(dbid));
    // With this argument, Delete also removes a record whose card is missing.
    Req("FIX", "1");
    Call("Delete");
    Next();
    EXPECT_EQ(nullptr, GetCustomerData(wid_, dbid, second, false));
    EXPECT_NE(nullptr, GetCustomerData(wid_, dbid, healthy, false));
    const std::vector<std::string> rows = LogRows();
    // Only Delete leaves a row, for the second person; the repair of the first is not logged.
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ("Ann|アドレスデータの削除|アドレスデータ=" + std::to_string(second) + "|6", rows[0]);
}

}  // namespace
