// Customer groups, stored queries and the search states a user keeps:
// distinct stamps within one second, the recycled oldest state, condition
// sets from request values, searches and totals cut into ten-second slices
// of the pinned program clock.
#include "core/ErrorCodes.h"
#include "search/CustomerSearchStates.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "addressbook/CustomerDefinition.h"
#include "addressbook/CustomerQueries.h"
#include "core/FileSystem.h"
#include "objdb/HCollection.h"
#include "objdb/HMap.h"
#include "objdb/HRecordInterface.h"
#include "objdb/HVector.h"
#include "search/HCustomerSearch.h"
#include "search/SearchFactory.h"
#include "system/SystemAccess.h"
#include "tests/addressbook/AddressBookTestSupport.h"
#include "platform/PlatformFault.h"

namespace {

// A customer search whose every data file takes eleven seconds of the
// program clock when asked to.
bool g_slowFiles = false;
// Runs the real search and then moves the pinned clock on by eleven seconds. That is longer than a
// ten-second slice, so with `g_slowFiles` set, each searched data file uses up the slice it ran
// in.
class SlowCustomerSearch : public HCustomerSearch {
public:
    using HCustomerSearch::HCustomerSearch;
    void Search() override
    {
        HCustomerSearch::Search();
        if (g_slowFiles)
            FreezeCurrentTimeStamp(GetCurrentTimeStamp() + 11);
    }
};

// Replaces only the customer search and passes every other name on to the normal factory. The null
// test comes first because a std::string must not be built from a null pointer.
std::unique_ptr<HObject> MakeTestSearch(const char* name, HLRSystem& system)
{
    if (name != nullptr && std::string(name) == "CustomerSearch")
        return std::make_unique<SlowCustomerSearch>(system);
    return MakeLRSearch(name, system);
}

// Gives the code of a thrown HToolsException, or 0 when the call returns normally, so an expected
// error that never comes fails the comparison. Exceptions of other types pass through to the test.
int32_t ErrorCode(const std::function<void()>& run)
{
    try {
        run();
    } catch (const HToolsException& e) {
        return e.GetCode();
    }
    return 0;
}

// Factory, clock and `g_slowFiles` outlive a single test, so each `SetUp` puts them into a known
// state. The tests then keep a search, a query or a total under a time stamp and use that stamp to
// fetch its state again.
class CustomerSearchStatesTest : public abtest::AddressBookTest {
protected:
    CustomerSearchStatesTest() : abtest::AddressBookTest("lr-custstates") {}

    void SetUp() override
    {
        SetLRSearchFactory(MakeTestSearch);
        abtest::AddressBookTest::SetUp();
        system_->login = uids_[0];
        g_slowFiles = false;
        // With the clock pinned, all stamps of a test are asked for within the same second unless
        // a slow search moves the time on.
        FreezeCurrentTimeStamp(kNoon);
    }
    void TearDown() override
    {
        // The base fixture is torn down while the test factory is still in place, and only then
        // does the normal one return.
        abtest::AddressBookTest::TearDown();
        SetLRSearchFactory(MakeLRSearch);
        SetCurrentTimeStamp(0);
    }

    // Makes a card and a data record but no reading-index entry, since the searches here walk the
    // data files. The returned OID is the customer id under which a result holds its hits.
    uint32_t NewPerson(const char* name)
    {
        HObject* card = CreateCustomerCard(wid_, name, false);
        const uint32_t dbid = card->GetProperty("DBID").GetDWord();
        CreateCustomerData(wid_, dbid, card->GetOID(), false)->SetPropertyCString("Name", name);
        return card->GetOID();
    }
    // Fills one numbered condition: for i = 0 it sets IID0, Expr0 and Text0. The caller has to set
    // the count "CC" itself.
    void NameCondition(int i, const char* text)
    {
        Arg(("IID" + std::to_string(i)).c_str(), "Name");
        Arg(("Expr" + std::to_string(i)).c_str(), 1);
        Arg(("Text" + std::to_string(i)).c_str(), text);
    }
    static HValue Stamp(int32_t seconds) { return HValue().SetTimeStamp(seconds); }
    // The found customers among ids, and how many the result holds.
    static std::set<uint32_t> ResultIds(HObject* state, const std::set<uint32_t>& ids, int& held)
    {
        std::set<uint32_t> found;
        HRecordInterface* record = ToRecord(state->GetObject("Result"));
        // A state without a result counts as holding nothing. The count covers the whole record,
        // so a hit outside `ids` shows up as a number larger than the returned set.
        held = record != nullptr ? record->GetFieldCount() : 0;
        for (uint32_t id : ids)
            if (record != nullptr && !record->GetField(int(id)).IsEmpty())
                found.insert(id);
        return found;
    }

    static constexpr int32_t kNoon = 1'797'476'400;
};

TEST_F(CustomerSearchStatesTest, ElevenSearchesOfOneSecondKeepTheTenNewestApart)
{
    std::vector<HValue> stamps;
    for (int i = 0; i < 11; ++i) {
        // Removes the values of the previous round, so each kept search has exactly one condition
        // with its own name.
        arguments_.RemoveAll();
        Arg("CC", 1);
        NameCondition(0, ("name" + std::to_string(i)).c_str());
        stamps.push_back(SetSearchCondition(wid_, &arguments_));
    }
    Reopen();
    std::set<int32_t> distinct;
    for (const HValue& stamp : stamps)
        distinct.insert(stamp.GetTimeStampRef());
    // All eleven were made at the same pinned second, so equal stamps would let one search hide
    // another.
    EXPECT_EQ(11u, distinct.size());
    // Only ten states are kept per user. The eleventh search took the place of the oldest, so the
    // first stamp no longer leads anywhere.
    EXPECT_EQ(LrError::SavedSearchNotFound, ErrorCode([&] { GetPersonalSearch(wid_, stamps[0]); }));
    for (int i = 1; i < 11; ++i) {
        HObject* state = GetPersonalSearch(wid_, stamps[size_t(i)]);
        HCollection* conditions = ToCollection(state->GetObject("Conditions"));
        ASSERT_EQ(1, conditions->GetCount());
        // The text shows that each stamp still leads to its own search: stamp 3 must give "name3",
        // not a neighbour's condition.
        EXPECT_EQ("name" + std::to_string(i), std::string(conditions->GetHead()->GetProperty("Text").GetText().GetText()));
        EXPECT_EQ(0, state->GetProperty("CGID").GetInt());
        EXPECT_TRUE(state->GetProperty("Company").IsEmpty());
    }
    EXPECT_EQ(10, ToCollection(GetCustomerSearchList(wid_))->GetCount());
    // Another user of the same workspace keeps his own list.
    system_->login = uids_[1];
    Reopen();
    // The finder answers null for an unknown stamp, where `GetPersonalSearch` throws.
    EXPECT_EQ(nullptr, FindCustomerSearchState(wid_, stamps[5]));
}

TEST_F(CustomerSearchStatesTest, ConditionSetsFromRequestValues)
{
    Arg("Name", "Size");
    Arg("Type", "Number");
    const uint32_t number = uint32_t(AddPersonItem(wid_).GetInt());
    arguments_.RemoveAll();
    Arg("Name", "Since");
    Arg("Type", "Date");
    const uint32_t date = uint32_t(AddPersonItem(wid_).GetInt());
    Reopen();

    // Four conditions of different kinds come in as request texts: a user, a creation time, a
    // number item and a date item. Own items are named by their id written as decimal text.
    Arg("OR", 1);
    Arg("CC", 4);
    Arg("IID0", "UID");
    Arg("Text0", "-2");
    Arg("Value0", "5");
    Arg("IID1", "CTime");
    Arg("Text1", "0");
    Arg("Value1", "2026/12/01");
    Arg("IID2", std::to_string(number).c_str());
    Arg("Text2", "12");
    Arg("IID3", std::to_string(date).c_str());
    Arg("Text3", "0");
    Arg("Value3", "2026-11-30");
    HObject* state = GetPersonalSearch(wid_, SetSearchCondition(wid_, &arguments_));
    EXPECT_EQ(1, state->GetProperty("OR").GetInt());
    std::vector<HObject*> rows;
    HIterator* it = ToCollection(state->GetObject("Conditions"))->GetIterator();
    while (it->HasNext())
        rows.push_back(it->GetNext());
    ASSERT_EQ(4u, rows.size());
    // For a user condition the text becomes the number -2, the "User" mark is set and the extra
    // value "5" stays text.
    EXPECT_EQ(-2, rows[0]->GetProperty("Text").GetInt());
    EXPECT_EQ(1, rows[0]->GetProperty("User").GetInt());
    EXPECT_EQ(std::string("5"), rows[0]->GetProperty("Value").GetText().GetText());
    EXPECT_EQ(1, rows[1]->GetProperty("Date").GetInt());
    // The value is stored as a real date: "2026/12/01" gives day 1. The last condition shows that
    // "2026-11-30" with dashes is read as well.
    EXPECT_EQ(1, rows[1]->GetProperty("Value").GetDate().date.day);
    // The id came in as text but is kept as an integer, which sets own items apart from built-in
    // names such as "UID".
    EXPECT_EQ(HValue::kInt, rows[2]->GetProperty("IID").GetType());
    EXPECT_EQ(1, rows[3]->GetProperty("Date").GetInt());
    EXPECT_EQ(30, rows[3]->GetProperty("Value").GetDate().date.day);

    struct Case {
        const char* what;
        std::function<void()> run;
        int32_t code;
    };
    // Each case clears or refills the arguments it needs itself. The count of 1001 is refused
    // although no such conditions were supplied, so the number alone is enough for the error.
    const std::vector<Case> cases = {
        {"1001 conditions", [&] { arguments_.RemoveAll(); Arg("CC", 1001); SetSearchCondition(wid_, &arguments_); }, RequestError::TooManyConditions},
        {"number item given a word", [&] {
             arguments_.RemoveAll();
             Arg("CC", 1);
             Arg("IID0", std::to_string(number).c_str());
             Arg("Text0", "many");
             SetSearchCondition(wid_, &arguments_);
         }, LrError::ConditionNotANumber},
        {"total without group or items", [&] { SetSearchTotalPerson(wid_, 0, false, {}); }, LrError::TotalWithoutGroup},
        {"blank query name", [&] { AddCustomerQuery(wid_, false, " ", 0, 0, 0, nullptr); }, RequestError::BlankText},
        {"missing query", [&] { SetSearchQuery(wid_, 0, 4242); }, LrError::CustomerQueryNotFound},
        {"missing report query", [&] { ModifyCustomerReportQuery(wid_, true, 4242, "x", 0, 0, 0, nullptr); }, LrError::CustomerReportQueryNotFound},
        {"missing group", [&] { ModifyPersonGroup(wid_, 4242, "x"); }, LrError::CustomerGroupNotFound},
        {"blank group name", [&] { AddCompanyGroup(wid_, ""); }, RequestError::BlankText},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.code, ErrorCode(c.run)) << c.what;
        // Each case starts after a fresh `Reopen`, so a refused call does not share its session
        // with the next one.
        Reopen();
    }
    // A total by group needs no item.
    EXPECT_NE(nullptr, GetPersonalSearch(wid_, SetSearchTotalPerson(wid_, 0, true, {})));
}

TEST_F(CustomerSearchStatesTest, GroupsAndQueriesFeedSearchStates)
{
    // The company definition gets one view column, "Name", before the group exists. The new group
    // is expected to begin with that same column.
    HObject* definition = GetCompanyDefinition(wid_, true);
    HObject* view = GetChildObject(definition, "View", kInterfaceCollection, "List");
    HObject* column = CreateStoredObject("Object", view);
    ToCollection(view)->Add(ToPersist(column));
    column->SetPropertyCString("IID", "Name");
    const uint32_t cgid = AddCompanyGroup(wid_, "Partners");
    // Creates the group's own reading index, so that the deletion at the end has an index entry to
    // remove along with the group.
    GetCompanyGroupYomiIndex(wid_, true, cgid);
    Reopen();
    HObject* group = FindCompanyGroup(wid_, false, cgid);
    ASSERT_NE(nullptr, group);
    EXPECT_EQ(std::string("Name"),
              ToCollection(group->GetObject("View"))->GetHead()->GetProperty("IID").GetText().GetText());

    Arg("IID0", "Name");
    Arg("Expr0", 1);
    Arg("Text0", "Acme");
    // The three numbers before the arguments end with the count of conditions, here one. The query
    // is stored as a company query and so has to be searched for among those.
    const uint32_t query = AddCustomerQuery(wid_, true, "Acme firms", 1, 1, 1, &arguments_);
    Reopen();
    // A group code that names a company group chooses a company query.
    HObject* state = GetPersonalSearch(wid_, SetSearchQuery(wid_, int32_t(cgid), query));
    EXPECT_EQ(int32_t(cgid), state->GetProperty("CGID").GetInt());
    EXPECT_EQ(1, state->GetProperty("Company").GetInt());
    EXPECT_EQ(1, state->GetProperty("Fuzzy").GetInt());
    // A real group code fills "CGID" and leaves the user empty. The code -3 in the next step does
    // the opposite job: it ties the search to the logged-in user.
    EXPECT_TRUE(state->GetProperty("UID").IsEmpty());
    EXPECT_EQ(1, ToCollection(state->GetObject("Conditions"))->GetCount());
    state = GetPersonalSearch(wid_, SetSearchQuery(wid_, -3, query));
    EXPECT_EQ(int32_t(uids_[0]), state->GetProperty("UID").GetInt());

    DeleteCompanyGroup(wid_, cgid);
    Reopen();
    EXPECT_EQ(nullptr, FindCompanyGroup(wid_, false, cgid));
    // Deleting the group must also take its index out of the map, or the id of a group that is
    // gone would still lead to one.
    EXPECT_EQ(nullptr, ToMap(GetCompanyGroupYomiMap(wid_, false))->Find(HValue().SetInt(int32_t(cgid))));
}

TEST_F(CustomerSearchStatesTest, SlicedSearchGoesOnWhereItStopped)
{
    // Limits a data file to one customer, so the four persons below are spread over four files and
    // the search has four steps to stop between.
    platform::ArmFaults("customers.per-file=1");
    std::set<uint32_t> wanted;
    for (const char* name : {"Taro A", "Jiro", "Taro B", "Taro C"}) {
        const uint32_t cid = NewPerson(name);
        // Finding the prefix at position 0 marks the three Taro entries as wanted and leaves Jiro
        // out.
        if (std::string(name).rfind("Taro", 0) == 0)
            wanted.insert(cid);
    }
    Reopen();
    Arg("CC", 1);
    NameCondition(0, "Taro");
    const HValue ts = SetSearchCondition(wid_, &arguments_);
    Reopen();

    // Switched on only now, so that the clock stands still while the book and the search are
    // prepared.
    g_slowFiles = true;
    std::vector<int32_t> progress;
    // Ten calls are more than the four files need. The bound makes a search that never finishes
    // fail the test and not hang it.
    for (int call = 0; call < 10; ++call) {
        // An unfinished search answers with its progress in percent, and an empty value means it
        // is done. One file of four per call gives 25, 50 and 75, and the fourth call ends the
        // loop.
        const HValue answer = SearchCustomers(wid_, ts, 0);
        Reopen();
        if (answer.IsEmpty())
            break;
        progress.push_back(answer.GetInt());
    }
    ASSERT_EQ(3u, progress.size()) << "four data files, one per slice";
    EXPECT_EQ(25, progress[0]);
    EXPECT_EQ(75, progress[2]);
    HObject* state = GetPersonalSearch(wid_, ts);
    // Status -1 marks the finished search. Its count of 3 is the number of hits, not of customers
    // looked at.
    EXPECT_EQ(-1, state->GetProperty("Status").GetInt());
    EXPECT_EQ(3, state->GetProperty("Count").GetInt());
    int held = 0;
    EXPECT_EQ(wanted, ResultIds(state, wanted, held));
    // Exactly three entries in all, so no slice has added Jiro or anyone else.
    EXPECT_EQ(3, held);
    HCollection* page = ToCollection(GetCustomerSearchResult(wid_, ts, 2, HValue()));
    ASSERT_NE(nullptr, page);
    EXPECT_EQ(2, page->GetCount());
    Reopen();
    // A finished search has nothing more to do.
    EXPECT_TRUE(SearchCustomers(wid_, ts, 0).IsEmpty());
    EXPECT_EQ(LrError::SavedSearchNotFound, ErrorCode([&] { SearchCustomers(wid_, Stamp(kNoon - 100), 0); }));

    // A total runs the same slices.
    Arg("Name", "Size");
    Arg("Type", "Number");
    const uint32_t size = uint32_t(AddPersonItem(wid_).GetInt());
    Reopen();
    const HValue total = SetSearchTotalPerson(wid_, 0, false, {size});
    Reopen();
    int calls = 0;
    // The call that finishes answers empty and ends the loop uncounted, so four files give three
    // counted calls. Slow files are still switched on here.
    while (!TotalCustomers(wid_, total).IsEmpty() && calls < 10) {
        Reopen();
        calls++;
    }
    Reopen();
    EXPECT_EQ(3, calls);
    // The total has no condition, so it covers all four persons, unlike the search before it.
    EXPECT_EQ(4, GetPersonalSearch(wid_, total)->GetProperty("Count").GetInt());
    ASSERT_NE(nullptr, GetCustomerTotalItems(wid_, total));
}

}  // namespace
