// The search manager: conditions read from a stored search, matching in AND
// and OR mode, the stored state (results, totals, status), paging from the
// cached rows, and the export rows and cells.
#include "search/HLRSearchManager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "objdb/HCollection.h"
#include "objdb/HOdbDatabase.h"
#include "objdb/HRecordInterface.h"
#include "objdb/HTarget.h"
#include "objdb/HTmpObject.h"
#include "objdb/HValues.h"
#include "tests/TestSupport.h"
#include "tests/markup/OutputSinkTestSupport.h"

namespace {

// Fixture with a scratch database and one stored search in it. Tests fill the stored search by
// hand or through SaveState, then read it into a second manager, so that nothing left in the first
// can make a check pass.
class StoredSearchTest : public lrtest::ScratchDirTest {
protected:
    StoredSearchTest() : lrtest::ScratchDirTest("lr-searchmgr") {}
    void SetUp() override
    {
        lrtest::ScratchDirTest::SetUp();
        ASSERT_TRUE(db_.Create((dir_ + "/search.odb").c_str(), 3));
        stored_ = db_.CreateObject("Object");
        ASSERT_NE(db_.GetRoot()->SetObject("Search", stored_), 0);
    }
    void TearDown() override { db_.Close(); }

    // A condition row with the given properties (integers unless text).
    HObject* AddRow(const std::vector<std::pair<const char*, HValue>>& properties)
    {
        // The list is made with the first row. Later rows are added to the same list, so the
        // conditions are read in the order of the calls.
        HObject* list = stored_->GetObject("Conditions");
        if (list == nullptr) {
            list = db_.CreateObject("List");
            stored_->SetObject("Conditions", list);
        }
        HPersist* row = db_.CreateObject("Object");
        for (const auto& [name, value] : properties)
            row->SetProperty(name, value);
        static_cast<HCollection*>(list->GetInterface(kInterfaceCollection))->Add(row);
        return row;
    }

    static HValue Int(int32_t n) { return HValue().SetInt(n); }
    static HValue Text(const char* text) { return HValue(text); }

    // The stored search's "Result" record with fields (id, key) in order.
    void PutResults(int rows)
    {
        // Replaces the result record. Row i has the id 1000 + i and the key 1000 - i, so row 41 is
        // id 1041 with key 959, and ids rise while keys fall.
        HObject* record = db_.CreateObject("Record");
        stored_->SetObject("Result", record);
        for (int i = 1; i <= rows; i++)
            ToRecord(record)->SetField(1000 + i, Int(1000 - i));  // descending keys
    }

    HOdbDatabase db_;
    HObject* stored_ = nullptr;
    HLRSearchManager manager_;
};

TEST_F(StoredSearchTest, ConditionRowsBecomeConditions)
{
    // A text IID names a property of the document, and the row's Text is the value to compare
    // with.
    AddRow({{"Expr", Int(1)}, {"IID", Text("Subject")}, {"Text", Text("plan")}});
    AddRow({{"Expr", Int(0)}, {"IID", Text("Subject")}, {"Text", Text("ignored")}});
    // An integer IID refers to an item of the form and ends up in itemId instead of name.
    AddRow({{"Expr", Int(3)}, {"IID", Int(7)}, {"Select", Int(1)}, {"Value", Text("A")}});
    AddRow({{"Expr", Int(3)}, {"IID", Int(8)}, {"Date", Int(1)}, {"Text", Int(-1)}});
    AddRow({{"Expr", Int(5)}, {"IID", Int(9)}, {"Date", Int(1)}, {"Text", Int(0)}, {"Value", Text("x")}});
    // For the IID "header" the row's Value gives the name of the header, and the Text is what is
    // looked for in it.
    AddRow({{"Expr", Int(1)}, {"IID", Text("header")}, {"Value", Text("X-Tag")}, {"Text", Text("t")}});
    AddRow({{"Expr", Int(3)}, {"IID", Text("Owner")}, {"User", Int(1)}, {"Value", Int(42)}});
    ASSERT_EQ(manager_.SetConditions(stored_), 1);

    // The conditions keep the order of the rows. As the second row is skipped, got[1] comes from
    // the third row, got[2] from the fourth, and so on.
    std::vector<HSearchCondition*> got;
    HItems<HSearchCondition>& items = manager_.conditions.GetItems();
    for (HPosition pos = items.GetHeadPosition(); pos != nullptr;)
        got.push_back(items.GetNext(pos));
    ASSERT_EQ(got.size(), 6u) << "the row with operator 0 is skipped";
    EXPECT_EQ(std::string(got[0]->name.GetText()), "Subject");
    EXPECT_EQ(got[0]->kind, HSearchCondition::kText);
    // A select row on an item with no text compares the value as text.
    EXPECT_EQ(got[1]->itemId, 7u);
    EXPECT_EQ(got[1]->kind, HSearchCondition::kText);
    EXPECT_EQ(std::string(got[1]->value.GetText().GetText()), "A");
    EXPECT_EQ(got[2]->kind, HSearchCondition::kDate);
    EXPECT_TRUE(got[2]->value.IsEmpty()) << "date text -1 compares with the empty value";
    EXPECT_EQ(got[3]->kind, HSearchCondition::kDate);
    EXPECT_EQ(std::string(got[4]->name.GetText()), "X-Tag");
    EXPECT_EQ(got[4]->itemId, HSearchCondition::kHeaderItem);
    EXPECT_EQ(got[5]->kind, HSearchCondition::kUser);
    EXPECT_EQ(got[5]->value.GetInt(), 42);

    // Without a condition list nothing is read.
    HLRSearchManager other;
    // A missing list gives 0 and no exception, so a caller can tell an empty search from one that
    // was read.
    EXPECT_EQ(other.SetConditions(db_.CreateObject("Object")), 0);
}

TEST_F(StoredSearchTest, MatchAllInAndAndOrMode)
{
    HTmpObject mail;
    mail.SetProperty("Subject", HValue("weekly plan"));
    mail.SetProperty("From", HValue("ann@example.com"));

    EXPECT_EQ(manager_.MatchAll(&mail), 1) << "AND with no condition matches";
    manager_.orFlag = 1;
    EXPECT_EQ(manager_.MatchAll(&mail), 0) << "OR with no condition matches nothing";

    // The subject contains "plan", but the sender does not contain "bob". One match of two is
    // enough for OR and too little for AND, and only the flag changes between the two checks.
    manager_.AddCondition(1, "Subject", HValue("plan"), HSearchCondition::kText);
    manager_.AddCondition(1, "From", HValue("bob"), HSearchCondition::kText);
    EXPECT_EQ(manager_.MatchAll(&mail), 1);
    manager_.orFlag = 0;
    EXPECT_EQ(manager_.MatchAll(&mail), 0);

    // An item condition is the concrete searches' business.
    HLRSearchManager items;
    items.AddItemCondition(1, 5, HValue("x"), HSearchCondition::kText);
    EXPECT_EQ(items.MatchAll(&mail), 0);

    // Keyword search: every word somewhere in the registered places.
    HLRSearchManager keyword;
    // No field of the mail contains "zzz". That the mail still matches below shows that a keyword
    // search leaves the condition rows out of the decision.
    AddRow({{"Expr", Int(1)}, {"IID", Text("Subject")}, {"Text", Text("zzz")}});
    stored_->SetProperty("ConditionType", Int(1));
    // The words differ from the subject in order and in case, and neither may matter.
    stored_->SetProperty("Keyword", Text("PLAN weekly"));
    ASSERT_EQ(keyword.SetConditions(stored_), 1);
    keyword.keyword.GetSearchItems().Add(HValue("Subject"));
    // Nothing in the stored search asks for this, so it is the keyword mode itself that switches
    // it on.
    EXPECT_EQ(keyword.fuzzy, 1);
    EXPECT_EQ(keyword.MatchAll(&mail), 1);
    // The subject still holds "weekly" but no longer "plan", and one missing word is enough to
    // fail.
    mail.SetProperty("Subject", HValue("weekly report"));
    EXPECT_EQ(keyword.MatchAll(&mail), 0);
}

TEST_F(StoredSearchTest, StateRoundTripsThroughTheStoredSearch)
{
    manager_.AddResult(11, HValue().SetInt(30));
    manager_.AddResult(12, HValue().SetInt(20));
    manager_.count = 2;
    manager_.headKey.SetInt(30);
    manager_.headId = 11;
    manager_.status = HLRSearchManager::kStatusHeadPassed;
    // A data file other than 0 means that the search is not finished. SaveState then keeps the
    // status as it is and stores the file as SDB.
    manager_.dataFile = 4;
    ASSERT_EQ(manager_.SaveState(stored_), 1);
    EXPECT_EQ(stored_->GetProperty("SDB").GetInt(), 4);
    EXPECT_EQ(stored_->GetProperty("Status").GetInt(), 2);

    HLRSearchManager loaded;
    // LoadState goes by the stored Mode to tell what the result record holds: with 0 its fields
    // are rows, with 4 or 5 they are totals.
    stored_->SetProperty("Mode", Int(0));
    loaded.LoadState(stored_);
    EXPECT_EQ(loaded.count, 2);
    EXPECT_EQ(loaded.headId, 11u);
    EXPECT_EQ(loaded.dataFile, 4);
    ASSERT_EQ(loaded.results.GetCount(), 2);
    EXPECT_EQ(loaded.results.GetAt(0)->oid, 11u) << "descending keys";

    // The last data file done: finished, no data file, rows dropped when
    // the head was never passed.
    loaded.dataFile = 0;
    loaded.status = HLRSearchManager::kStatusBeforeHead;
    loaded.SaveState(stored_);
    // The manager's own status was another one. SaveState writes -1 because the data file is 0.
    EXPECT_EQ(stored_->GetProperty("Status").GetInt(), -1);
    // The property is left empty instead of holding 0, and LoadState below reads it back as 0.
    EXPECT_TRUE(stored_->GetProperty("SDB").IsEmpty());
    EXPECT_EQ(ToRecord(stored_->GetObject("Result"))->GetFieldCount(), 0);
    HLRSearchManager finished;
    finished.LoadState(stored_);
    EXPECT_EQ(finished.status, -1);
    EXPECT_EQ(finished.dataFile, 0);
}

TEST_F(StoredSearchTest, TotalsRoundTrip)
{
    manager_.mode = HLRSearchManager::kModeTotalItems;
    // Both calls must reach the same item 7. If the second made a new one, the two options would
    // not end up in one field.
    manager_.totalItems.FindOrAddItem(7)->AddOptionCount("Red", 3);
    manager_.totalItems.FindOrAddItem(7)->AddOptionCount("Blue", 1);
    manager_.SaveState(stored_);
    // Each item is one field under its id. Option names and counts take turns on separate lines,
    // in the order in which the options were added.
    EXPECT_EQ(std::string(ToRecord(stored_->GetObject("Result"))->GetField(7).GetText().GetText()),
              "Red\n3\nBlue\n1");

    // A missing count is 0.
    ToRecord(stored_->GetObject("Result"))->SetField(8, HValue("A\n3\nB"));
    // The mode is written by hand, because it decides whether LoadState fills the item totals, as
    // with 4, or the user totals, as with 5.
    stored_->SetProperty("Mode", Int(4));
    HLRSearchManager loaded;
    loaded.LoadState(stored_);
    HTotalItem* item = loaded.totalItems.FindItem(8);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->FindOption("A")->count, 3);
    ASSERT_NE(item->FindOption("B"), nullptr);
    EXPECT_EQ(item->FindOption("B")->count, 0);
    EXPECT_EQ(loaded.totalItems.FindItem(7)->FindOption("Blue")->count, 1);

    HLRSearchManager users;
    users.mode = HLRSearchManager::kModeTotalUsersToo;
    users.totalUsers.AddUserCount(5, 9);
    users.SaveState(stored_);
    stored_->SetProperty("Mode", Int(5));
    HLRSearchManager back;
    back.LoadState(stored_);
    EXPECT_EQ(back.totalUsers.FindUser(5)->count, 9);
}

TEST_F(StoredSearchTest, ShowPageFromTheCachedRows)
{
    // With 45 rows and 20 to a page, the pages start at rows 1, 21 and 41, and the last one holds
    // five rows.
    PutResults(45);
    // Reads the manager's results when called, so each use shows the page of the latest ShowPage.
    auto ids = [this]() {
        std::vector<uint32_t> out;
        for (int i = 0; i < manager_.results.GetCount(); i++)
            out.push_back(manager_.results.GetAt(i)->oid);
        return out;
    };
    // An empty key with id 0 asks for the first page. Row 21 is offered as the start of the next
    // page, and there is no previous one.
    manager_.ShowPage(stored_, 20, HValue(), 0);
    ASSERT_EQ(manager_.results.GetCount(), 20);
    EXPECT_EQ(ids().front(), 1001u);
    EXPECT_EQ(ids().back(), 1020u);
    EXPECT_EQ(manager_.results.nid, 1021u);
    EXPECT_TRUE(manager_.results.prev.IsEmpty());

    // Head at row 41.
    manager_.ShowPage(stored_, 20, HValue().SetInt(1000 - 41), 1041);
    ASSERT_EQ(manager_.results.GetCount(), 5);
    EXPECT_EQ(ids().front(), 1041u);
    // The previous page starts 20 rows before the head, 41 - 20 = 21. Nothing follows row 45, so
    // the next id is 0 and the next key is empty.
    EXPECT_EQ(manager_.results.pid, 1021u);
    EXPECT_EQ(manager_.results.nid, 0u);
    EXPECT_TRUE(manager_.results.next.IsEmpty());

    // One row per page and a head that is no longer cached (between rows
    // 10 and 11): the row after it is the page and the next.
    ToRecord(stored_->GetObject("Result"))->RemoveField(1010);
    // The removed row had the key 990. The page is placed by that key, between 991 of row 9 and
    // 989 of row 11, so a bookmark to a vanished row still leads to its neighbours.
    manager_.ShowPage(stored_, 1, HValue().SetInt(1000 - 10), 1010);
    ASSERT_EQ(manager_.results.GetCount(), 1);
    EXPECT_EQ(ids().front(), 1011u);
    EXPECT_EQ(manager_.results.nid, 1011u);
    EXPECT_EQ(manager_.results.pid, 1009u) << "the row before it";
}

// ---- export rows ---------------------------------------------------------------

// Children by name.
class Children : public HObject {
public:
    // An unknown name gives null and creates nothing. The map only points to its children, so the
    // test must keep them alive while it is in use.
    HObject* GetObject(const char* name) override
    {
        auto found = children.find(name);
        return found == children.end() ? nullptr : found->second;
    }
    std::map<std::string, HObject*> children;
};

// An object whose "Items" child holds a vector of values per item id.
class ExportTarget : public HObject {
public:
    // With hasItems off the object answers null even for "Items", like a target that has no values
    // at all.
    HObject* GetObject(const char* name) override
    {
        return std::string(name) == "Items" && hasItems ? &items : nullptr;
    }
    bool hasItems = true;
    Children items;
};

// Captured returns the text written since the last call and empties the buffer, so each check sees
// only its own output.
class ExportRowTest : public lrtest::OutputSinkTest {};

TEST_F(ExportRowTest, EveryColumnIsAQuotedCell)
{
    HLRSearchManager manager;
    for (const char* type : {"", "Date", ""}) {
        HLRExportItem* item = new HLRExportItem();
        // The count is read before the item is added, which numbers the columns 1, 2 and 3. The
        // value lists below are stored under the same numbers as text.
        item->itemId = manager.exportItems.GetCount() + 1;
        item->type = type;
        manager.exportItems.AddTail(item);
    }
    // Even without any values each column writes its pair of quotes, so a row has as many cells as
    // there are columns.
    ExportTarget none;
    none.hasItems = false;
    manager.WriteExportRow(&none);
    EXPECT_EQ(Captured(), "\"\",\"\",\"\"\n");

    system_.rawLineFeed = true;
    ExportTarget target;
    HValues texts(nullptr);
    // The quotes must come out doubled, and the carriage return with its line feed must become a
    // single line feed.
    texts.Add(HValue("say \"hi\"\r\nnow"));
    HValues dates(nullptr);
    HValue date;
    date.SetDate(HDate(2016, 1, 5));
    dates.Add(date);
    date.SetDate(HDate(2016, 12, 31));
    dates.Add(date);
    // Columns 1 and 2 get a list, column 3 gets none and must come out as an empty cell. The two
    // dates of column 2 share one cell, with a line feed between them.
    target.items.children["1"] = &texts;
    target.items.children["2"] = &dates;
    manager.WriteExportRow(&target);
    // The row ends in the same bare line feed as the breaks inside cells.
    EXPECT_EQ(Captured(), "\"say \"\"hi\"\"<LF>now\",\"2016/1/5<LF>2016/12/31\",\"\"<LF>");
}

TEST_F(ExportRowTest, CellWriters)
{
    HLRSearchManager manager;
    manager.WriteDate(HDate(2016, 3, 4));
    manager.WriteTime(HTime(9, 5, 0));
    manager.WriteTimeValue(HValue());
    HValue stamp;
    HDateTime when;
    when.Set(2020, 2, 29, 23, 59, 0, 0);
    stamp.SetTimeStamp(when.GetTimeStamp());
    manager.WriteTimeStampValue(stamp);
    // The writers add no quotes or separators, so the four outputs run together: 2016/3/4, then
    // 9:05, then nothing for the empty time, then 2020/2/29 23:59. Months, days and hours are not
    // padded, minutes have two digits.
    EXPECT_EQ(Captured(), "2016/3/49:052020/2/29 23:59");
    EXPECT_EQ(manager.WriteText(""), 0);
    EXPECT_EQ(Captured(), "");
}

TEST(SearchIdTest, NewSearchIdsAreHexDigitsAndDiffer)
{
    const HString a = HLRSearchManager::NewSearchId();
    const HString b = HLRSearchManager::NewSearchId();
    // Five digits or more of the process id, four of the random number,
    // eight of the clock.
    EXPECT_GE(a.GetLength(), 17);
    EXPECT_EQ(std::string(a.GetText()).find_first_not_of("0123456789abcdef"), std::string::npos);
    // Both ids come from one process at nearly the same time, so it is mainly the random part that
    // keeps them apart.
    EXPECT_NE(std::string(a.GetText()), std::string(b.GetText()));
    char prefix[8];
    std::snprintf(prefix, sizeof prefix, "%05x", unsigned(getpid()));
    EXPECT_EQ(std::string(a.GetText()).substr(0, 5), prefix);
}

}  // namespace
