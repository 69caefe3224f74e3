// Date spans of the time-stamp search on a pinned clock, their narrowing by
// the stored search's date range, and the chunked export over a time-stamp
// map.
#include "search/HLRTimeStampSearch.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/FileSystem.h"
#include "core/HException.h"
#include "objdb/HOdbDatabase.h"
#include "objdb/HTarget.h"
#include "objdb/HTimeStampMap.h"
#include "tests/TestSupport.h"
#include "tests/markup/OutputSinkTestSupport.h"

namespace {

// The clock is pinned at 10:00 and not at midnight, so a span that took the clock's stamp as it
// is, without cutting it down to the day, would miss the Midnight values the tests expect.
void PinToday(int y, int m, int d)
{
    HDateTime when;
    when.Set(y, m, d, 10, 0, 0, 0);
    FreezeCurrentTimeStamp(when.GetTimeStamp());
}

// Writes a date in the form the case tables use, so that a failed comparison prints two readable
// days; a date that is not set becomes "unset" and cannot equal a table entry.
std::string Text(const HDate& d)
{
    if (!d.IsSet())
        return "unset";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", d.year, d.month, d.day);
    return buffer;
}

// Goes through the same HDateTime conversion as PinToday, so the expected stamps and the pinned
// clock share one time base.
int32_t Midnight(int y, int m, int d)
{
    HDateTime when;
    when.Set(y, m, d, 0, 0, 0, 0);
    return when.GetTimeStamp();
}

class TimeStampSpanTest : public ::testing::Test {
protected:
    // The pinned clock is process-wide, so it is given back after each test; otherwise the next
    // test would start on this one's day.
    void TearDown() override { SetCurrentTimeStamp(0); }
};

TEST_F(TimeStampSpanTest, SpanCodes)
{
    // Start and end are both inclusive days. A day that the target month lacks falls back to its
    // last one: a month before 2016-03-31 is 2016-02-29, and in 2015 it is 2015-02-28. Codes 10
    // and 11 run from Sunday to Saturday.
    struct Case {
        int y, m, d;  // today
        int code;
        const char* start;
        const char* end;
    } cases[] = {
        {2016, 3, 10, 1, "2016-03-10", "2016-03-10"},
        {2016, 3, 10, 2, "2016-03-03", "2016-03-10"},
        {2016, 3, 31, 3, "2016-02-29", "2016-03-31"},
        {2015, 3, 31, 3, "2015-02-28", "2015-03-31"},
        {2016, 2, 29, 4, "2015-02-28", "2016-02-29"},
        {2016, 5, 31, 7, "2016-02-29", "2016-05-31"},
        {2016, 1, 15, 8, "2015-07-15", "2016-01-15"},
        {2016, 3, 1, 9, "2016-02-29", "2016-02-29"},
        {2016, 3, 6, 10, "2016-03-06", "2016-03-12"},  // a Sunday
        {2016, 3, 9, 10, "2016-03-06", "2016-03-12"},
        {2016, 3, 9, 11, "2016-02-28", "2016-03-05"},
        {2016, 2, 10, 12, "2016-02-01", "2016-02-29"},
        {2016, 1, 10, 13, "2015-12-01", "2015-12-31"},
        {2016, 7, 4, 14, "2016-01-01", "2016-12-31"},
        {2016, 7, 4, 15, "2015-01-01", "2015-12-31"},
    };
    for (const Case& c : cases) {
        PinToday(c.y, c.m, c.d);
        HLRTimeStampSearch search;
        search.span = c.code;
        search.ComputeSpan();
        EXPECT_EQ(Text(search.startDate), c.start) << c.code;
        EXPECT_EQ(Text(search.endDate), c.end) << c.code;
        // The stamps form a half-open interval: from midnight of the start day to midnight after
        // the end day. For code 1 on 2016-03-10 that is 03-10 00:00 up to 03-11 00:00, hence the
        // 86400 seconds added to the end.
        int y = 0, m = 0, d = 0;
        std::sscanf(c.start, "%d-%d-%d", &y, &m, &d);
        EXPECT_EQ(search.startStamp.GetTimeStampRef(), Midnight(y, m, d)) << c.code;
        std::sscanf(c.end, "%d-%d-%d", &y, &m, &d);
        EXPECT_EQ(search.endStamp.GetTimeStampRef(), Midnight(y, m, d) + 86400) << c.code;
    }

    // Code 5 with no dates set leaves both stamps empty, which bounds the search on neither side.
    HLRTimeStampSearch none;
    none.span = 5;
    none.ComputeSpan();
    EXPECT_TRUE(none.startStamp.IsEmpty());
    EXPECT_TRUE(none.endStamp.IsEmpty());
}

TEST_F(TimeStampSpanTest, CustomSpanIsChecked)
{
    HLRTimeStampSearch search;
    // With code 0 ComputeSpan takes the dates the caller has set instead of deriving them from
    // today, which is why this test needs no pinned clock.
    search.span = 0;
    search.startDate = HDate(2016, 4, 1);
    search.ComputeSpan();
    EXPECT_EQ(search.startStamp.GetTimeStampRef(), Midnight(2016, 4, 1));
    EXPECT_TRUE(search.endStamp.IsEmpty()) << "an unset end leaves the span open";

    search.endDate = HDate(2016, 3, 1);
    try {
        search.ComputeSpan();
        ADD_FAILURE() << "end before start accepted";
    } catch (const HLRException& e) {
        EXPECT_EQ(e.GetCode(), LrError::EndBeforeStart);
    }
    // 30 February would also lie before the start of 1 April, so getting BadDate and not
    // EndBeforeStart shows that the form of a date is checked before the order of the two.
    search.endDate.year = 2016;
    search.endDate.month = 2;
    search.endDate.day = 30;
    try {
        search.ComputeSpan();
        ADD_FAILURE() << "malformed date accepted";
    } catch (const HServerException& e) {
        EXPECT_EQ(e.GetCode(), RequestError::BadDate);
    }
}

class StoredSpanTest : public lrtest::ScratchDirTest {
protected:
    StoredSpanTest() : lrtest::ScratchDirTest("lr-tsspan") {}
    void SetUp() override
    {
        lrtest::ScratchDirTest::SetUp();
        ASSERT_TRUE(db_.Create((dir_ + "/s.odb").c_str(), 3));
        stored_ = db_.CreateObject("Object");
        db_.GetRoot()->SetObject("S", stored_);
        // The pinned day decides what code 12 means below: the month from 2016-02-01 to
        // 2016-02-29.
        PinToday(2016, 2, 10);
    }
    void TearDown() override
    {
        db_.Close();
        SetCurrentTimeStamp(0);
    }
    static HValue Date(int y, int m, int d) { return HValue().SetDate(HDate(y, m, d)); }

    HOdbDatabase db_;
    HObject* stored_ = nullptr;
};

TEST_F(StoredSpanTest, DateRangeNarrowsTheSpan)
{
    // No span, a begin date: from then on, no upper bound.
    stored_->SetProperty("Span", HValue().SetInt(5));
    stored_->SetProperty("DateSpanBegin", Date(2016, 4, 1));
    HLRTimeStampSearch open;
    open.SetConditions(stored_);
    EXPECT_EQ(open.startStamp.GetTimeStampRef(), Midnight(2016, 4, 1));
    EXPECT_TRUE(open.endStamp.IsEmpty());

    // This month, ended in the middle by the range; an end after the month
    // leaves the month's end.
    stored_->SetProperty("Span", HValue().SetInt(12));
    // An empty value takes back the begin date of the first case; left in place, 2016-04-01 would
    // still take part in the narrowing of February.
    stored_->SetProperty("DateSpanBegin", HValue());
    stored_->SetProperty("DateSpanEnd", Date(2016, 2, 15));
    HLRTimeStampSearch middle;
    middle.SetConditions(stored_);
    EXPECT_EQ(Text(middle.endDate), "2016-02-15");
    // The narrowed end day is still inclusive: an end of 02-15 gives the stamp of 02-16 at
    // midnight.
    EXPECT_EQ(middle.endStamp.GetTimeStampRef(), Midnight(2016, 2, 16));
    stored_->SetProperty("DateSpanEnd", Date(2016, 3, 15));
    HLRTimeStampSearch month;
    month.SetConditions(stored_);
    EXPECT_EQ(Text(month.endDate), "2016-02-29");
    EXPECT_EQ(Text(month.startDate), "2016-02-01");
}

// ---- export in chunks ------------------------------------------------------------------

class ChunkedSearch : public HLRTimeStampSearch {
public:
    HObject* GetSourceCollection() override { return source; }
    void FillViewNode(HObject* node, HObject* object) override
    {
        node->SetProperty("No", object->GetProperty("No"));
    }
    // Notes the number of nodes in each chunk as it is handed over, which is how the tests see
    // where the export cuts.
    void PrepareViewIndex(HLRViewChunk& chunk) override { chunkSizes.push_back(int(chunk.GetNodes().size())); }

    HObject* source = nullptr;
    std::vector<int> chunkSizes;
};

class ChunkedExportTest : public lrtest::OutputSinkTest {
protected:
    void SetUp() override
    {
        lrtest::OutputSinkTest::SetUp();
        ASSERT_FALSE(scratch_.Path().empty());
        ASSERT_TRUE(db_.Create(scratch_.File("e.odb").c_str(), 3));
        map_ = dynamic_cast<HTimeStampMap*>(db_.CreateObject("TimeStampMap"));
        // CreateObject gives back the general object type, so the cast is checked here, before the
        // tests use the map.
        ASSERT_NE(map_, nullptr);
        db_.SetRootObject("Index", map_);
    }
    void TearDown() override
    {
        db_.Close();
        lrtest::OutputSinkTest::TearDown();
    }
    // Each call needs a stamp of its own, as the insert is expected to report 1. A failed ASSERT
    // leaves this helper but not the test that called it.
    void Add(int32_t stamp, int no)
    {
        HTarget* object = ToTarget(db_.CreateObject("Object"));
        object->SetProperty("No", HValue().SetInt(no));
        HValue key;
        key.SetTimeStamp(stamp);
        ASSERT_EQ(map_->Insert(key, object), 1);
    }

    lrtest::ScratchDir scratch_{"lr-tsexport"};
    HOdbDatabase db_;
    HTimeStampMap* map_ = nullptr;
};

TEST_F(ChunkedExportTest, TwentyFiveHundredObjectsInThreeChunks)
{
    const int32_t base = Midnight(2016, 5, 1);
    Add(base - 1, -1);  // before the span
    // The last object stands at base + 24990, well inside the day of 86400 seconds, so all 2500
    // belong to the span.
    for (int i = 0; i < 2500; i++)
        Add(base + i * 10, i);
    Add(base + 86400, -2);  // after it
    ChunkedSearch search;
    search.source = map_->GetRowSet();
    search.startStamp.SetTimeStamp(base);
    search.endStamp.SetTimeStamp(base + 86400);
    HLRExportItem* column = new HLRExportItem();
    column->item = "No";
    search.exportItems.AddTail(column);
    // Every row matches; the cells are empty (the item column reads
    // "Items"), so the rows are counted.
    search.Export();
    // 1001 + 1001 + 498 = 2500: the objects one second before the start and exactly on the end
    // stamp reach no chunk.
    EXPECT_EQ(search.chunkSizes, (std::vector<int>{1001, 1001, 498}));
    const std::string out = Captured();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2500);

    // Only matching nodes are written.
    ChunkedSearch even;
    even.source = map_->GetRowSet();
    even.startStamp.SetTimeStamp(base);
    // At ten seconds apart, numbers 0 to 19 lie below base + 200, and number 20 stands on the end
    // stamp and is left out.
    even.endStamp.SetTimeStamp(base + 200);
    even.AddCondition(3, "No", HValue().SetInt(7), HSearchCondition::kText);
    even.exportItems.AddTail(new HLRExportItem());
    even.Export();
    // The chunk still holds all 20 nodes although one matches, so the condition is applied when
    // rows are written and not when the chunk is filled.
    EXPECT_EQ(even.chunkSizes, (std::vector<int>{20}));
    EXPECT_EQ(Captured(), "\"\"\n");

    // A cursor that is no time-stamp map cannot be exported.
    ChunkedSearch wrong;
    HTarget plain(nullptr);
    wrong.source = &plain;
    try {
        wrong.Export();
        ADD_FAILURE() << "no exception";
    } catch (const HToolsException& e) {
        EXPECT_EQ(e.GetCode(), ToolsError::NotImplemented);
    }
}

}  // namespace
