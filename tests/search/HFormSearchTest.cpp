// The form search and the form searches and totals of each user: stored
// searches and histories, the walk over the data files in slices, pages,
// totals, the one-day count, the confirm rule and the CSV export that
// Python's csv module reads back.
#include "search/HFormSearch.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "forms/FormDefinition.h"
#include "app/LRDataAccess.h"
#include "markup/OutputSink.h"
#include "objdb/HMap.h"
#include "objdb/HVector.h"
#include "search/FormSearches.h"
#include "search/SearchFactory.h"
#include "tests/TestSupport.h"
#include "tests/forms/FormTestSupport.h"
#include "tests/markup/OutputSinkTestSupport.h"
#include "platform/PlatformFault.h"

namespace formtest {
namespace {

// Fixture for the form search tests. The helpers build documents through drafts, look a stored
// search up again by its stamp and drive it to completion, and the fixture keeps the search
// factory and the fault settings from reaching other tests.
class FormSearchTest : public FormTest {
protected:
    void SetUp() override
    {
        // The factory goes in before the base SetUp and comes out after the base TearDown, so it
        // is registered for the whole life of the base fixture.
        SetLRSearchFactory(MakeLRSearch);
        FormTest::SetUp();
    }
    void TearDown() override
    {
        // Some tests end with settings still armed, such as the slice of 0. They are cleared
        // first, so that the base TearDown and the next test run without them.
        platform::ArmFaults("");
        FormTest::TearDown();
        SetLRSearchFactory(nullptr);
    }

    // A document whose item holds the values, by the given user.
    uint32_t ValuedDocument(int day, uint32_t itemId, std::initializer_list<int> values)
    {
        // The values go into the draft before AddFormDocument turns it into a document. The id
        // returned is that of the document and not the draft's.
        const uint32_t id = Draft(2024, 3, day, 10, 0);
        HVector* list = ItemValues(id, itemId);
        for (int value : values)
            list->Add(HValue().SetInt(value));
        return AddFormDocument(n_, id)->GetOID();
    }

    // The value list of an item in a draft (the defaults made one).
    HVector* ItemValues(uint32_t draftId, uint32_t itemId)
    {
        HObject* items = GetChildObject(GetFormDraft(n_, draftId), "Items", kInterfaceMap, "DWordMap");
        HVector* list = ToVector(ToMap(items)->Find(FormIntKey(itemId)));
        // An item without an entry in the map gets a new list, which is inserted under its key at
        // once. The caller therefore adds straight into the draft's own list and has nothing to
        // store afterwards.
        if (list == nullptr) {
            HObject* created = CreateStoredObject("Items", items);
            ToMap(items)->Insert(FormIntKey(itemId), created);
            list = ToVector(created);
        }
        return list;
    }

    // The stamp is the key to a stored search. Tests take it before Reopen and find the search
    // again with GetFormSearch, instead of keeping the object pointer.
    HValue StampOf(HObject* search) { return search->GetProperty("TimeStamp"); }

    // Runs the search until it reports completion; the answers.
    std::vector<int32_t> RunToEnd(const HValue& stamp)
    {
        std::vector<int32_t> answers;
        // An answer other than 0 means that files are left. The limit of ten runs turns a search
        // that never completes into a failed comparison instead of an endless test. Reopen follows
        // the last run too, so callers must look their objects up again.
        for (int i = 0; i < 10; ++i) {
            answers.push_back(RunFormSearch(n_, stamp, HValue(), 0));
            Reopen();
            if (answers.back() == 0)
                break;
        }
        return answers;
    }
};

// Parses the bytes with Python and returns one line per CSV row: the number of cells, a space,
// then the cells joined by a bar, with line feeds inside a cell shown as a slash. A row of a and
// b, where b holds a break before c, reads "2 a|b/c". If the command cannot start, the result is
// empty and the caller's comparison fails.
std::string ReadWithPythonCsv(const std::string& bytes, const std::string& dir)
{
    const std::string path = dir + "/export.csv";
    lrtest::WriteFile(path, bytes);
    // The empty newline argument hands the line ends to the csv reader unchanged, so breaks inside
    // quoted cells are tested as written. The path stands in single quotes for the shell, so it
    // must not hold one itself.
    const std::string command = "python3 -c \"import csv,sys\n"
                                "for row in csv.reader(open(sys.argv[1], newline='', encoding='utf-8')):\n"
                                "    print(len(row), '|'.join(c.replace(chr(10), '/') for c in row))\" '" +
                                path + "'";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        // A line longer than the buffer arrives in pieces of up to 511 characters, and appending
        // them restores it.
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            out += buffer;
        pclose(pipe);
    }
    return out;
}

TEST_F(FormSearchTest, DataFileTableTracesRowsToTheirFiles)
{
    HFormSearch search(*system_);
    // The entries come out of order and file 2 comes twice. The table must sort them by file
    // number, and the second call must replace the 0 of file 2 with 60 instead of adding a row.
    search.SetDataFileEntry(3, 90);
    search.SetDataFileEntry(1, 30);
    search.SetDataFileEntry(2, 0);
    search.SetDataFileEntry(2, 60);
    EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{1, 30}, {2, 60}, {3, 90}}), search.dataFileTable);
    // The second number of an entry is the last row of its file. Row 30 still belongs to file 1,
    // row 31 is the first of file 2, and row 91 lies past the last file and gives 0.
    EXPECT_EQ(1u, search.FindDataFile(30));
    EXPECT_EQ(2u, search.FindDataFile(31));
    EXPECT_EQ(3u, search.FindDataFile(90));
    EXPECT_EQ(0u, search.FindDataFile(91));
    // The property is set in lower case and read in upper case, so the name must be matched
    // without regard to case.
    HValue bs;
    search.SetProperty("bs", bs.SetInt(7));
    EXPECT_EQ(7, search.GetProperty("BS").GetInt());
}

TEST_F(FormSearchTest, SearchWalksEveryDataFileNewestFirstInSlices)
{
    // With two documents to a file, five documents fill three files: days 1 and 2, days 3 and 4,
    // then day 5 alone. Each file thus holds one document with the subject "odd".
    platform::ArmFaults("forms.per-file=2");
    std::vector<uint32_t> rids;
    for (int day = 1; day <= 5; ++day)
        rids.push_back(Document(2024, 3, day, 9, 0, day % 2 == 1 ? "odd" : "even"));
    Reopen();
    Arg("IID0", "Subject");
    Arg("Expr0", "1");
    Arg("Text0", "odd");
    HObject* search = SetFormSearchCondition(n_, 5, HDate(), HDate(), 0, "", 0, 0, 1, arguments_);
    const HValue stamp = StampOf(search);
    Reopen();
    // A slice of 0 makes each run stop after one data file. The answers are the share of files
    // done in percent: 1 of 3 is 33, 2 of 3 is 66, and the last file gives 0 for complete.
    platform::ArmFaults("forms.per-file=2,forms.search-slice=0");
    EXPECT_EQ((std::vector<int32_t>{33, 66, 0}), RunToEnd(stamp));

    HFormSearch& engine = GetFormSearchObject();
    EXPECT_EQ(0, engine.dataFile);
    HObject* result = GetFormSearchResult(n_, stamp, 10, HValue(), 0);
    std::vector<uint32_t> found;
    std::vector<uint32_t> files;
    for (HObject* row : GetCollectionMembers(result)) {
        found.push_back(row->GetProperty("OID").GetDWord());
        files.push_back(row->GetProperty("DBID").GetDWord());
    }
    // The order runs from the newest document to the oldest across the files, so the rows come
    // from files 3, 2 and 1 in turn.
    EXPECT_EQ((std::vector<uint32_t>{rids[4], rids[2], rids[0]}), found);
    EXPECT_EQ((std::vector<uint32_t>{3, 2, 1}), files);
    HObject* stored = GetFormSearch(n_, stamp);
    EXPECT_EQ(-1, stored->GetProperty("Status").GetInt());
    EXPECT_EQ(3, stored->GetProperty("Count").GetInt());
    // Finished, no position and no head: nothing runs.
    EXPECT_EQ(0, RunFormSearch(n_, stamp, HValue(), 0));
    // A stamp that belongs to no stored search throws, so callers need not test for null.
    EXPECT_THROW(GetFormSearch(n_, HValue().SetTimeStamp(12345)), HLRException);
}

TEST_F(FormSearchTest, FinishedSearchMovesToTheNextPageOnRequest)
{
    std::vector<uint32_t> rids;
    for (int day = 1; day <= 5; ++day)
        rids.push_back(Document(2024, 3, day, 9, 0));
    Reopen();
    HObject* search = SetFormSearchCondition(n_, 5, HDate(), HDate(), 0, "", 0, 0, 0, arguments_);
    // Only two rows are kept per page while all five matches are counted. The first page is days 5
    // and 4, so the next page starts with day 3, which is rids[2].
    search->SetPropertyInt("CacheSize", 2);
    const HValue stamp = StampOf(search);
    Reopen();
    EXPECT_EQ((std::vector<int32_t>{0}), RunToEnd(stamp));
    HObject* stored = GetFormSearch(n_, stamp);
    EXPECT_EQ(5, stored->GetProperty("Count").GetInt());
    EXPECT_EQ(rids[2], stored->GetProperty("NID").GetDWord());
    const HValue next = stored->GetProperty("Next");
    EXPECT_EQ(Stamp(2024, 3, 3, 9, 0), TimeStampKeyOf(next));
    Reopen();
    // A position before the next page runs nothing; the next page's row
    // starts the search again from there.
    EXPECT_EQ(0, RunFormSearch(n_, stamp, HValue().SetTimeStamp(Stamp(2024, 3, 4, 9, 0)), rids[3]));
    Reopen();
    EXPECT_EQ(0, RunFormSearch(n_, stamp, next, rids[2]));
    Reopen();
    stored = GetFormSearch(n_, stamp);
    // The run from day 3 makes it the head. Two rows lie before it, the previous page starts at
    // day 5, and after days 3 and 2 the next page starts at day 1.
    EXPECT_EQ(rids[2], stored->GetProperty("HID").GetDWord());
    EXPECT_EQ(2, stored->GetProperty("PrevCount").GetInt());
    EXPECT_EQ(rids[4], stored->GetProperty("PID").GetDWord());
    EXPECT_EQ(rids[0], stored->GetProperty("NID").GetDWord());
    HObject* page = GetFormSearchResult(n_, stamp, 2, next, rids[2]);
    std::vector<uint32_t> shown;
    for (HObject* row : GetCollectionMembers(page))
        shown.push_back(row->GetProperty("OID").GetDWord());
    EXPECT_EQ((std::vector<uint32_t>{rids[2], rids[1]}), shown);

    // A start date after the end date is refused with an exception.
    EXPECT_THROW(SetFormSearchCondition(n_, 6, HDate(2024, 3, 5), HDate(2024, 3, 1), 0, "", 0, 0, 0, arguments_),
                 HLRException);
    const uint32_t query = AddFormQuery(n_, "All", 0, 0, 0, arguments_);
    // A search made from a saved query takes its place at the head of the list, and an unknown
    // query id throws.
    HObject* fromQuery = SearchFromQuery(n_, query);
    EXPECT_EQ(fromQuery, ToCollection(GetFormSearchList(n_))->GetHead());
    EXPECT_THROW(SearchFromQuery(n_, 999999), HLRException);
}

TEST_F(FormSearchTest, StoredSearchesAreRecycledAndNamedApart)
{
    // With the clock standing still, each new search would get the same stamp. The growing stamps
    // checked below show that a new one is moved past those in use, which matters because the
    // stamp is the lookup key.
    FreezeCurrentTimeStamp(Stamp(2024, 3, 1, 12, 0));
    // The first search gets a keyword and a condition, so that leftovers would show once its
    // object is used again.
    HObject* first = NewFormSearch(n_);
    first->SetPropertyCString("Keyword", "old");
    AddFormListMember(GetChildObject(first, "Conditions", kInterfaceCollection, "List"), false);
    const uint32_t firstOid = first->GetOID();
    std::vector<int32_t> stamps;
    // Ten more searches make eleven, but the list holds ten. The last one therefore takes over the
    // oldest object: same id, moved to the head, keyword and conditions cleared.
    for (int i = 0; i < 10; ++i)
        stamps.push_back(TimeStampKeyOf(StampOf(NewFormSearch(n_))));
    EXPECT_EQ(10, ToCollection(GetFormSearchList(n_))->GetCount());
    HObject* head = ToCollection(GetFormSearchList(n_))->GetHead();
    EXPECT_EQ(firstOid, head->GetOID());
    EXPECT_TRUE(head->GetProperty("Keyword").IsEmpty());
    EXPECT_EQ(0, ToCollection(head->GetObject("Conditions"))->GetCount());
    for (size_t i = 1; i < stamps.size(); ++i)
        EXPECT_GT(stamps[i], stamps[i - 1]);
    EXPECT_EQ(head, GetFormSearch(n_, StampOf(head)));

    // One history more than the list keeps, so twenty remain.
    for (int i = 0; i < 21; ++i)
        NewFormSearchHistory(n_);
    std::vector<std::string> ids;
    for (HObject* entry : GetCollectionMembers(GetFormSearchHistories(n_)))
        ids.push_back(entry->GetProperty("SearchID").GetText().GetText());
    EXPECT_EQ(20u, ids.size());
    // Taken before the sort below, while the ids are still in list order. Position 5 is neither
    // end of the list, so finding this entry at the head later proves that it was moved.
    const std::string middle = ids[5];
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids.end(), std::adjacent_find(ids.begin(), ids.end()));
    // Looking a history up by its id also moves it to the head of the list. An unknown id throws.
    HObject* found = FindFormSearchHistory(n_, middle.c_str());
    EXPECT_EQ(found, ToCollection(GetFormSearchHistories(n_))->GetHead());
    EXPECT_THROW(FindFormSearchHistory(n_, "none"), HServerException);
    HObject* again = SearchFromHistory(n_, middle.c_str());
    EXPECT_EQ(1, again->GetProperty("NoDraft").GetInt());
}

// The search object outlives a run: each run looks into the text items the
// form has at that time (also one added since the last run), and runs do
// not add to one another's places.
TEST_F(FormSearchTest, EachRunLooksIntoTheTextItemsTheFormHasThen)
{
    HFormSearch& engine = GetFormSearchObject();
    engine.applicationId = n_;
    engine.dataFile = 0;
    engine.Search();
    // The later checks compare with this number, so they hold whatever items the form starts with.
    const int first = engine.keyword.GetSearchItems().GetCount();
    EXPECT_LE(3, first);
    const uint32_t note = AddTextItem(n_, "Note", false, "", "", 40, 1);
    Reopen();
    std::string name = "Item-" + std::to_string(note);
    for (int run = 0; run < 2; ++run) {
        // The second run guards against places piling up: if a run did not start from an empty
        // list, its count would exceed first + 1.
        engine.Search();
        HSearchItems& places = engine.keyword.GetSearchItems();
        EXPECT_EQ(first + 1, places.GetCount()) << run;
        bool found = false;
        for (HPosition pos = places.GetNames().GetHeadPosition(); pos != nullptr;)
            found = found || places.GetNames().GetNext(pos)->Compare(name.c_str()) == 0;
        EXPECT_TRUE(found) << run;
    }
}

TEST_F(FormSearchTest, ItemValuesDecideByOperator)
{
    const uint32_t number = AddNumberItem(n_, "Minutes", false, "", "");
    const uint32_t both = ValuedDocument(1, number, {5, 50});
    const uint32_t big = ValuedDocument(2, number, {50, 60});
    const uint32_t none = ValuedDocument(3, number, {});
    Reopen();
    HFormSearch& engine = GetFormSearchObject();
    engine.applicationId = n_;
    // Each case runs one operator over the three documents. With operator 7 and 10, the first
    // values are 5 and 50, so only the second document matches. With operator 2 and 50, both
    // filled documents hold a 50 and fail, and the empty one passes.
    struct Case {
        int32_t op;
        const char* value;
        std::vector<bool> expected;  // both, big, none
    } cases[] = {
        {7, "10", {false, true, false}},  // the first value decides
        {1, "50", {true, true, false}},   // any value
        {2, "50", {false, false, true}},  // every value; no value tests the empty one
    };
    for (const Case& one : cases) {
        // The engine is shared by the cases. Without the reset, the condition of the case before
        // would still take part in the match.
        engine.conditions.RemoveAll();
        engine.conditionType = 0;
        engine.orFlag = 0;
        engine.AddItemCondition(one.op, number, HValue().SetCString(one.value), HSearchCondition::kText);
        std::vector<bool> got;
        for (uint32_t rid : {both, big, none})
            got.push_back(engine.MatchAll(GetFormDocument(n_, rid, 0, false)) != 0);
        EXPECT_EQ(one.expected, got) << one.op;
    }
}

TEST_F(FormSearchTest, TotalsCountUsersAndOptionsOverTheSpan)
{
    const uint32_t kind = AddSelectItem(n_, "Kind", false, "", "A\nB", false, 0);
    // Days 1 and 3 choose A and day 2 chooses B. The first user saves days 1 and 2, the second
    // user day 3.
    for (int day = 1; day <= 3; ++day) {
        const uint32_t id = Draft(2024, 3, day, 10, 0);
        ItemValues(id, kind)->Add(HValue().SetCString(day == 2 ? "B" : "A"));
        system_->login = uids_[day == 3 ? 1 : 0];
        AddFormDocument(n_, id);
    }
    Reopen();
    HObject* settings = GetPersonalTotal(wid_);
    // Span 6 takes its limits from the two dates set here, which leave out day 3 and with it the
    // only document of the second user.
    settings->SetPropertyInt("Span", 6);
    settings->SetPropertyDate("SetDate", HDate(2024, 3, 1));
    settings->SetPropertyDate("EndDate", HDate(2024, 3, 2));
    // The last argument picks the kind of total: 3 counts by user, 4 by the options of the items.
    const HValue users = StampOf(PrepareFormTotal(n_, 0, 3));
    const HValue items = StampOf(PrepareFormTotal(n_, 0, 4));
    Reopen();
    EXPECT_EQ(0, RunFormTotal(n_, users));
    EXPECT_EQ(0, RunFormTotal(n_, items));
    Reopen();
    // Running a finished total again must add nothing, or the total of 2 below would become 4.
    EXPECT_EQ(0, RunFormTotal(n_, users));
    auto* userTotals = dynamic_cast<HTotalUserList*>(GetFormTotalUsers(n_, users));
    ASSERT_NE(nullptr, userTotals);
    // The total counts documents and GetCount counts users. With day 3 included they would be 3
    // and 2.
    EXPECT_EQ(2, userTotals->total);
    EXPECT_EQ(1, userTotals->GetCount());
    auto* itemTotals = dynamic_cast<HTotalItemList*>(GetFormTotalItems(n_, items));
    ASSERT_NE(nullptr, itemTotals);
    HTotalItem* item = itemTotals->FindItem(int32_t(kind));
    ASSERT_NE(nullptr, item);
    EXPECT_EQ(1, item->FindOption("A")->count);
    EXPECT_EQ(1, item->FindOption("B")->count);

    // Report 0 sets no condition, so each document of the day counts.
    EXPECT_EQ(1, CountFormReport(n_, 0, HDate(2024, 3, 2)));
    EXPECT_EQ(0, CountFormReport(n_, 0, HDate(2024, 3, 4)));
    // Emptied first, so that the report query holds just the one condition added below.
    arguments_.RemoveAll();
    Arg("IID0", std::to_string(kind).c_str());
    Arg("Expr0", "1");
    Arg("Text0", "B");
    const uint32_t report = AddFormReportQuery(n_, "B only", 0, 0, 1, arguments_);
    // The document of day 1 chose A and does not count, the one of day 2 chose B and does.
    EXPECT_EQ(0, CountFormReport(n_, report, HDate(2024, 3, 1)));
    EXPECT_EQ(1, CountFormReport(n_, report, HDate(2024, 3, 2)));
}

TEST_F(FormSearchTest, ConfirmationRuleForLargeTotals)
{
    HObject* settings = GetPersonalTotal(wid_);
    EXPECT_FALSE(IsFormTotalConfirmNeeded(n_));
    // Fewer than 10000 documents need no confirmation. From there on spans 4 and 5 do and span 3
    // does not. Span 6 depends on its dates: 1 April 2023 to 31 March 2024 is one full year and
    // passes, one day more asks, and so does a span without dates.
    const struct {
        int32_t documents;
        int32_t span;
        HDate start;
        HDate end;
        bool expected;
    } cases[] = {
        {9999, 5, HDate(), HDate(), false},
        {10000, 5, HDate(), HDate(), true},
        {10000, 4, HDate(), HDate(), true},
        {10000, 3, HDate(), HDate(), false},
        {10000, 6, HDate(), HDate(), true},
        {10000, 6, HDate(2023, 4, 1), HDate(2024, 3, 31), false},
        {10000, 6, HDate(2023, 4, 1), HDate(2024, 4, 1), true},
    };
    for (const auto& one : cases) {
        settings->SetPropertyInt("Span", one.span);
        // All cases share one settings object, so a date that a case leaves unset has to be
        // removed, or that of an earlier case would stay.
        if (one.start.IsSet())
            settings->SetPropertyDate("SetDate", one.start);
        else
            settings->RemoveProperty("SetDate");
        if (one.end.IsSet())
            settings->SetPropertyDate("EndDate", one.end);
        else
            settings->RemoveProperty("EndDate");
        EXPECT_EQ(one.expected, IsFormTotalConfirmNeededFor(one.documents, settings)) << one.span;
    }
    // Without a span no confirmation is asked, even for 20000 documents and with the dates of the
    // last case still set.
    settings->RemoveProperty("Span");
    EXPECT_FALSE(IsFormTotalConfirmNeededFor(20000, settings));
}

TEST_F(FormSearchTest, ExportOfADateTimeSpanFormIsReadByPythonCsv)
{
    SetDateTimeDefinition(n_, 3, 0);
    HObject* company = CreateCustomerCard(wid_, "Acme", true);
    for (int day : {5, 6}) {
        const uint32_t id = Draft(2016, 1, day, 9, 5);
        HObject* draft = GetFormDraft(n_, id);
        draft->SetPropertyDate("EndDate", HDate(2016, 1, day));
        draft->SetPropertyTime("EndTime", HTime(10, 30, 0, 0));
        // The quotes in the first subject must be doubled in the CSV, and its leading equals sign
        // must get an apostrophe in front. The second subject fails the condition below, so one
        // row is expected.
        draft->SetPropertyCString("SubjectInput", day == 5 ? "=Visit \"A\"" : "Skip");  // a formula to a spreadsheet
        if (day == 5)
            AddDraftCustomer(wid_, n_, id, company->GetOID());
        AddFormDocument(n_, id);
    }
    Reopen();
    struct RawLineFeeds : HSystemOutputHooks {
        bool WriteRawLineFeed() override
        {
            WriteOutput("\n");
            return true;
        }
    } raw;
    // The hooks object is local to this test, so the output system must be set back to null before
    // the test returns.
    SetOutputSystem(&raw);
    SetOutputBuffering(1, 0);
    ClearOutputBuffer();
    HFormSearch& search = GetFormSearchObject();
    search.applicationId = n_;
    search.workspaceId = 0;
    search.conditions.RemoveAll();
    search.conditionType = 0;
    search.AddCondition(1, "Subject", HValue().SetCString("Visit"), HSearchCondition::kText);
    for (const char* column : {"DateTime", "Subject", "Customer1", "Customer2", "Code"}) {
        HLRExportItem* item = new HLRExportItem();
        item->item = column;
        search.exportItems.AddTail(item);
    }
    search.Export();
    // The text is copied out before the buffer is cleared and buffering is switched off.
    HString bytes;
    GetOutputBufferText(bytes);
    ClearOutputBuffer();
    SetOutputBuffering(0, 0);
    SetOutputSystem(nullptr);
    const std::string csv(bytes.GetText(), size_t(bytes.GetLength()));
    // Five columns give twelve cells: four for the start and end date and time, one for the
    // subject, six for the two customer columns and one for the code. The second customer is
    // missing, but its cells are still written, so later columns keep their place.
    EXPECT_EQ("12 2016/1/5|9:05|2016/1/5|10:30|'=Visit \"A\"||Acme|||||1\n", ReadWithPythonCsv(csv, dir_));
}

TEST_F(FormSearchTest, CompaniesSwitchedOffLeaveTwoCustomerCells)
{
    HObject* company = CreateCustomerCard(wid_, "Acme", true);
    const uint32_t id = Draft(2024, 3, 1);
    AddDraftCustomer(wid_, n_, id, company->GetOID());
    AddFormDocument(n_, id);
    // Companies are switched off after the document is saved. The document still names Acme, and
    // the export has to leave it out.
    GetCustomerApplication(wid_)->SetPropertyInt("CompanyDisable", 1);
    Reopen();
    // Set after Reopen, so that it points to the reopened workspace, and cleared again at the end
    // of the test.
    system_->workspaceView = GetWorkSpace(wid_);
    struct RawLineFeeds : HSystemOutputHooks {
        bool WriteRawLineFeed() override
        {
            WriteOutput("\n");
            return true;
        }
    } raw;
    SetOutputSystem(&raw);
    SetOutputBuffering(1, 0);
    ClearOutputBuffer();
    HFormSearch& search = GetFormSearchObject();
    search.applicationId = n_;
    search.conditions.RemoveAll();
    search.conditionType = 0;
    // The customer column gives two cells and the other column one empty cell, which makes the
    // three cells expected below.
    for (const char* column : {"Customer", "Other"}) {
        HLRExportItem* item = new HLRExportItem();
        item->item = column;
        search.exportItems.AddTail(item);
    }
    search.Export();
    HString bytes;
    GetOutputBufferText(bytes);
    ClearOutputBuffer();
    SetOutputBuffering(0, 0);
    SetOutputSystem(nullptr);
    system_->workspaceView = nullptr;
    EXPECT_EQ("3 ||\n", ReadWithPythonCsv(std::string(bytes.GetText(), size_t(bytes.GetLength())), dir_));
}

}  // namespace
}  // namespace formtest
