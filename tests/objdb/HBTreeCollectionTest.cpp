// The map cursor "RowSet": paging by key and OID, the previous, next and
// last page links, runs of one key, the free-text and example searches and
// iteration over rows whose objects are gone.

#include "objdb/HBTreeCollection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HTestDatabase.h"
#include "core/HException.h"
#include "core/HValue.h"
#include "objdb/HTarget.h"
#include "objdb/HTimeStampMap.h"
#include "objdb/HTmpObject.h"

namespace {

using Cursor = HBTreeCollection<HTimeStampItem>;

class HBTreeCollectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(db.Create("test", HDatabase::kModeReadWrite));
        BindMap(dynamic_cast<HTimeStampMap*>(db.CreateObject("TimeStampMap")));
        ASSERT_NE(nullptr, map);
        ASSERT_EQ(1, db.SetRootObject("map", map));
    }

    void BindMap(HTimeStampMap* m)
    {
        map = m;
        cursor = m == nullptr ? nullptr : dynamic_cast<Cursor*>(m->GetObject("rowset"));
    }

    // Entry n (1-based) under key n * 10, with "No" = n and a "Name".
    void Fill(int count, int32_t reverse)
    {
        map->SetProperty("Reverse", HValue::FromInt(reverse));
        for (int n = 1; n <= count; n++)
            oids.push_back(InsertNew(n * 10, n, n % 2 == 0 ? "Even Item" : "odd item"));
    }

    uint32_t InsertNew(int32_t key, int no, const char* name)
    {
        HTarget* object = ToTarget(db.CreateObject("Object"));
        object->SetProperty("No", HValue::FromInt(no));
        object->SetProperty("Name", HValue(name));
        if (map->Insert(HValue::FromTimeStamp(key), object) != 1)
            return 0;
        return object->GetOID();
    }

    // The "No" of every object the page yields.
    std::vector<int> Page()
    {
        std::vector<int> seen;
        HIterator* it = cursor->GetIterator();
        while (it->HasNext())
            seen.push_back(it->GetNext()->GetProperty("No").GetInt());
        return seen;
    }

    static std::vector<int> Range(int from, int to)
    {
        std::vector<int> out;
        for (int n = from; n <= to; n++)
            out.push_back(n);
        return out;
    }

    void Set(const char* name, const HValue& value) { cursor->SetProperty(name, value); }
    // Both links are read before either is set: reading one after "Head" is
    // set would load the page again.
    void NextPage()
    {
        const HValue next = Get("Next");
        const HValue nid = Get("NID");
        Set("Head", next);
        Set("HID", nid);
    }
    HValue Get(const char* name) { return cursor->GetProperty(name); }

    HTestDatabase db;
    HTimeStampMap* map = nullptr;
    Cursor* cursor = nullptr;
    std::vector<uint32_t> oids;  // oids[n - 1] is entry n
};

TEST_F(HBTreeCollectionTest, PagesForwardWithPrevNextAndLast)
{
    Fill(25, 0);
    ASSERT_NE(nullptr, cursor);
    EXPECT_EQ(static_cast<HCollection*>(cursor), ToCollection(cursor));
    EXPECT_EQ(nullptr, cursor->GetInterface(kInterfacePersist));

    Set("ROWS", HValue::FromInt(10));
    EXPECT_EQ(0, cursor->GetCount());  // nothing loaded yet
    EXPECT_EQ(Range(1, 10), Page());
    EXPECT_EQ(10, cursor->GetCount());
    EXPECT_EQ(0, Get("Next").Compare(HValue::FromTimeStamp(110)));
    EXPECT_EQ(static_cast<int32_t>(oids[10]), Get("NID").GetInt());
    EXPECT_TRUE(Get("Prev").IsEmpty());
    EXPECT_EQ(0, Get("Last").Compare(HValue::FromTimeStamp(160)));  // 10th from the far end
    EXPECT_EQ(static_cast<int32_t>(oids[15]), Get("LID").GetInt());
    EXPECT_EQ(0, map->GetReverse());  // the walk for "Last" put the flags back
    EXPECT_EQ(1, map->GetEmptyKeyFlag());

    NextPage();
    EXPECT_EQ(Range(11, 20), Page());
    EXPECT_EQ(0, Get("Prev").Compare(HValue::FromTimeStamp(10)));
    EXPECT_EQ(static_cast<int32_t>(oids[0]), Get("PID").GetInt());
    EXPECT_EQ(0, Get("Next").Compare(HValue::FromTimeStamp(210)));

    NextPage();
    EXPECT_EQ(Range(21, 25), Page());
    EXPECT_TRUE(Get("Next").IsEmpty());
    EXPECT_TRUE(Get("Last").IsEmpty());  // already the last page
    EXPECT_EQ(0, Get("Prev").Compare(HValue::FromTimeStamp(110)));
}

TEST_F(HBTreeCollectionTest, DescendingMapPagesFromTheHighestKey)
{
    Fill(25, 1);
    Set("Rows", HValue::FromInt(10));
    EXPECT_EQ((std::vector<int>{25, 24, 23, 22, 21, 20, 19, 18, 17, 16}), Page());
    EXPECT_EQ(0, Get("Next").Compare(HValue::FromTimeStamp(150)));
    EXPECT_EQ(0, Get("Last").Compare(HValue::FromTimeStamp(100)));
    EXPECT_EQ(1, map->GetReverse());
}

TEST_F(HBTreeCollectionTest, HeadBeyondTheEndPointsBackAtTheLastFullPage)
{
    Fill(25, 0);
    Set("Rows", HValue::FromInt(10));
    Set("Head", HValue::FromTimeStamp(1000));
    EXPECT_TRUE(Page().empty());
    EXPECT_TRUE(Get("Next").IsEmpty());
    EXPECT_EQ(0, Get("Prev").Compare(HValue::FromTimeStamp(160)));
    EXPECT_EQ(static_cast<int32_t>(oids[15]), Get("PID").GetInt());
    EXPECT_EQ(0, map->GetReverse());
}

TEST_F(HBTreeCollectionTest, RowsBelowZeroListOneKeyAndHidStartsInsideARun)
{
    Fill(5, 0);
    const uint32_t a = InsertNew(30, 31, "dup");
    const uint32_t b = InsertNew(30, 32, "dup");

    Set("Rows", HValue::FromInt(-1));
    EXPECT_TRUE(Page().empty());  // no head
    Set("Head", HValue::FromTimeStamp(30));
    EXPECT_EQ((std::vector<int>{3, 31, 32}), Page());
    Set("Head", HValue::FromTimeStamp(35));
    EXPECT_TRUE(Page().empty());

    // The template's Find lists every entry of the key in the same way.
    HObject* found = map->Find(HValue::FromTimeStamp(30));
    ASSERT_EQ(static_cast<HObject*>(cursor), found);
    EXPECT_EQ((std::vector<int>{3, 31, 32}), Page());

    Set("Rows", HValue::FromInt(2));
    Set("Head", HValue::FromTimeStamp(30));
    Set("HID", HValue::FromInt(static_cast<int32_t>(a)));
    EXPECT_EQ((std::vector<int>{31, 32}), Page());
    EXPECT_EQ(static_cast<int32_t>(oids[3]), Get("NID").GetInt());
    EXPECT_EQ(static_cast<int32_t>(oids[1]), Get("PID").GetInt());
    EXPECT_EQ(1, cursor->ContainsOID(b));
    EXPECT_EQ(0, cursor->ContainsOID(oids[0]));

    Set("Rows", HValue::FromInt(0));
    EXPECT_TRUE(Page().empty());
}

TEST_F(HBTreeCollectionTest, CollectionFaceAndRowsWhoseObjectIsGone)
{
    Fill(4, 0);
    EXPECT_EQ(nullptr, cursor->GetHead());  // the page is not loaded first
    Set("Rows", HValue::FromInt(3));
    HObject* second = cursor->GetObjectByOID(oids[1]);
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(2, second->GetProperty("No").GetInt());
    EXPECT_EQ(1, cursor->GetHead()->GetProperty("No").GetInt());
    EXPECT_EQ(3, cursor->GetTail()->GetProperty("No").GetInt());
    EXPECT_EQ(1, cursor->Contains(ToPersist(second)));
    EXPECT_EQ(0, cursor->Contains(nullptr));
    EXPECT_EQ(0, cursor->Contains(db.CreateObject("Object")));  // not stored

    // An object deleted behind the map's back is stepped over.
    ASSERT_TRUE(db.DeleteObject(ToPersist(second)));
    Set("Rows", HValue::FromInt(3));
    EXPECT_EQ((std::vector<int>{1, 3}), Page());
    EXPECT_EQ(3, cursor->GetCount());
    EXPECT_THROW(cursor->GetNext(), HToolsException);
}

TEST_F(HBTreeCollectionTest, TextSearchPagesOverMatchesOnly)
{
    Fill(25, 0);
    Set("Rows", HValue::FromInt(3));
    Set("SearchText", HValue("even"));
    EXPECT_TRUE(Page().empty());  // no search items: nothing is searched
    ToVector(cursor->GetObject("SearchItems"))->Add(HValue("Name"));
    EXPECT_EQ((std::vector<int>{2, 4, 6}), Page());
    EXPECT_EQ(static_cast<int32_t>(oids[7]), Get("NID").GetInt());
    EXPECT_EQ(8, Get("Pos").GetInt());  // every examined object counts

    Set("SearchText", HValue("odd"));
    EXPECT_EQ((std::vector<int>{2, 4, 6}), Page());  // the page stays until Rows or Head is set
    Set("SearchText", HValue("even"));

    NextPage();
    EXPECT_EQ((std::vector<int>{8, 10, 12}), Page());
    EXPECT_EQ(static_cast<int32_t>(oids[1]), Get("PID").GetInt());

    // A budget of examined objects stops the forward scan.
    Set("Pos", HValue::FromInt(0));
    Set("SearchNum", HValue::FromInt(4));
    Set("Head", HValue());
    Set("HID", HValue());
    Set("Rows", HValue::FromInt(0));
    EXPECT_EQ((std::vector<int>{2, 4}), Page());
    EXPECT_EQ(4, Get("Pos").GetInt());
    EXPECT_TRUE(Get("Next").IsEmpty());
}

TEST_F(HBTreeCollectionTest, ExampleObjectSearch)
{
    Fill(6, 0);
    HTmpObject example;
    example.SetProperty("Name", HValue("ODD"));
    example.SetProperty("No", HValue::FromInt(4));
    ASSERT_EQ(1, cursor->SetObject("searchexpr", &example));
    EXPECT_EQ(0, cursor->SetObject("Other", &example));
    HVector* items = ToVector(cursor->GetObject("SearchItems"));
    items->Add(HValue("Name"));
    items->Add(HValue("No"));
    items->Add(HValue("Missing"));

    Set("Rows", HValue::FromInt(10));
    EXPECT_EQ((std::vector<int>{1, 3, 4, 5}), Page());  // any item: text contained or equal integer

    Set("SearchAND", HValue::FromInt(1));
    Set("Rows", HValue::FromInt(10));
    EXPECT_TRUE(Page().empty());  // "Missing" is in no object
    example.SetProperty("Missing", HValue("x"));
    Set("Rows", HValue::FromInt(10));
    EXPECT_TRUE(Page().empty());  // ... and still in no object

    EXPECT_EQ(1, cursor->RemoveObject("SearchExpr"));
    EXPECT_EQ(nullptr, cursor->GetSearchExpr());
}

TEST_F(HBTreeCollectionTest, SearchWithCanDeactivateUnloadsRejectedObjects)
{
    Fill(6, 0);
    ASSERT_TRUE(db.CommitAndReload(0));
    BindMap(dynamic_cast<HTimeStampMap*>(db.GetRoot()->GetObject("map")));
    ASSERT_NE(nullptr, map);
    map->SetProperty("Reverse", HValue::FromInt(0));
    map->SetProperty("CanDeactivate", HValue::FromInt(1));
    ToVector(cursor->GetObject("SearchItems"))->Add(HValue("Name"));
    Set("SearchText", HValue("EVEN"));
    Set("Rows", HValue::FromInt(10));
    EXPECT_EQ((std::vector<int>{2, 4, 6}), Page());
    EXPECT_FALSE(db.IsCached(oids[0]));
    EXPECT_FALSE(db.IsCached(oids[2]));
    EXPECT_TRUE(db.IsCached(oids[1]));

    map->SetProperty("CanDeactivate", HValue::FromInt(0));
    Set("Rows", HValue::FromInt(10));
    EXPECT_EQ((std::vector<int>{2, 4, 6}), Page());
    EXPECT_TRUE(db.IsCached(oids[0]));  // kept without the flag
}

}  // namespace

// A page far into the order is found from the other end; it holds the same
// rows as the walk from the start, also inside runs of equal keys and in
// both directions.
TEST_F(HBTreeCollectionTest, FarPagesMatchTheWholeOrderInBothDirections)
{
    for (int32_t reverse : {0, 1}) {
        SCOPED_TRACE(reverse);
        if (reverse != 0) {
            BindMap(dynamic_cast<HTimeStampMap*>(db.CreateObject("TimeStampMap")));
            ASSERT_EQ(1, db.SetRootObject("reversed", map));
        }
        ASSERT_NE(nullptr, cursor);
        map->SetProperty("Reverse", HValue::FromInt(reverse));
        for (int n = 1; n <= 250; n++)
            InsertNew((n / 7) * 10, n, "item");  // runs of seven equal keys
        Set("Rows", HValue::FromInt(250));
        Set("Skip", HValue::FromInt(0));
        const std::vector<int> all = Page();
        ASSERT_EQ(250u, all.size());
        Set("Rows", HValue::FromInt(30));
        for (int32_t skip : {124, 125, 126, 160, 219, 220, 221, 240, 249}) {
            Set("Skip", HValue::FromInt(skip));
            const size_t end = std::min<size_t>(all.size(), size_t(skip) + 30);
            EXPECT_EQ(std::vector<int>(all.begin() + skip, all.begin() + long(end)), Page()) << "skip " << skip;
        }
    }
}

// A list page counted by row number: "Skip" passes over the first rows in
// the map's order (across leaf nodes) and reads none of their objects.
TEST_F(HBTreeCollectionTest, SkipStartsThePageAtARowNumberWithoutLoadingTheRowsBefore)
{
    Fill(250, 1);  // three leaves at least: a node holds 100 items
    ASSERT_TRUE(db.Commit(0));
    ASSERT_TRUE(db.Close());
    ASSERT_TRUE(db.Open("test", HDatabase::kModeReadWrite));
    BindMap(dynamic_cast<HTimeStampMap*>(db.GetRootObject("map")));
    ASSERT_NE(nullptr, cursor);

    Set("Rows", HValue::FromInt(30));
    Set("Skip", HValue::FromInt(180));
    const std::vector<int> third = Page();
    EXPECT_EQ(Range(41, 70), std::vector<int>(third.rbegin(), third.rend()));
    for (int n = 71; n <= 250; n++)
        EXPECT_FALSE(db.IsCached(oids[n - 1])) << "entry " << n << " was read";
    EXPECT_EQ(0, Get("Next").Compare(HValue::FromTimeStamp(400)));

    struct Case {
        int32_t skip;
        int first;  // the page's first "No"; 0 for an empty page
        size_t rows;
    };
    for (const Case& c : {Case{0, 250, 30}, Case{-5, 250, 30}, Case{99, 151, 30}, Case{230, 20, 20},
                          Case{249, 1, 1}, Case{250, 0, 0}, Case{100000, 0, 0}}) {
        Set("Skip", HValue::FromInt(c.skip));
        const std::vector<int> page = Page();
        EXPECT_EQ(c.rows, page.size()) << "skip " << c.skip;
        if (!page.empty()) {
            EXPECT_EQ(c.first, page.front()) << "skip " << c.skip;
        }
    }
}
