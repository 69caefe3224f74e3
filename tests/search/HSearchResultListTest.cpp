// Result rows in key order and the total lists of searches.

#include "search/HSearchResultList.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

HValue Stamp(int32_t seconds)
{
    HValue v;
    v.SetTimeStamp(seconds);
    return v;
}

std::vector<uint32_t> Oids(HSearchResultList& list)
{
    std::vector<uint32_t> out;
    HIterator* it = list.GetIterator();
    while (it->HasNext())
        out.push_back(static_cast<HSearchResult*>(it->GetNext())->oid);
    return out;
}

TEST(HSearchResultListTest, InsertSortedKeepsKeyAndOidOrder)
{
    for (int ascending : {0, 1}) {
        SCOPED_TRACE(ascending);
        HSearchResultList list;
        const int32_t stamps[] = {300, 100, 200, 100, 400, 250};
        const uint32_t oids[] = {1, 2, 3, 0x80000000u, 5, 6};
        for (int i = 0; i < 6; ++i)
            list.InsertSorted(oids[i], 7, Stamp(stamps[i]), "Received", ascending);
        // The same row again is found, not added.
        HSearchResult* again = list.InsertSorted(3, 9, Stamp(200), nullptr, ascending);
        EXPECT_EQ(7u, again->dbid);
        EXPECT_EQ(again, list.InsertSorted(3, 9, Stamp(200), nullptr, ascending));
        ASSERT_EQ(6, list.GetCount());
        const std::vector<uint32_t> expected =
            ascending ? std::vector<uint32_t>{2, 0x80000000u, 3, 6, 1, 5} : std::vector<uint32_t>{5, 1, 6, 3, 0x80000000u, 2};
        EXPECT_EQ(expected, Oids(list));
    }
}

// The kept rows as the searches have always kept them, written out plainly
// over an array: the last row first, then a binary search whose every probe
// reads the row at mid. A list that is not in order (rows added at the ends)
// takes the same probes, so it must come out the same too.
struct ModelRow {
    uint32_t oid;
    uint32_t dbid;
    HValue key;
};

struct Model {
    std::vector<ModelRow> rows;

    // The index of the row answered; added tells whether it is new.
    size_t InsertSorted(uint32_t oid, uint32_t dbid, const HValue& key, int ascending, bool& added)
    {
        added = true;
        auto after = [&](int c) { return (c < 0 && ascending == 0) || (c > 0 && ascending != 0); };
        if (rows.empty()) {
            rows.push_back({oid, dbid, key});
            return 0;
        }
        int c = CompareKeys(key, oid, rows.back().key, rows.back().oid);
        if (c == 0) {
            added = false;
            return rows.size() - 1;
        }
        if (after(c)) {
            rows.push_back({oid, dbid, key});
            return rows.size() - 1;
        }
        int32_t lo = 0, hi = int32_t(rows.size()) - 1;
        while (hi >= lo) {
            const int32_t mid = (lo + hi) / 2;
            c = CompareKeys(key, oid, rows[size_t(mid)].key, rows[size_t(mid)].oid);
            if (c == 0) {
                added = false;
                return size_t(mid);
            }
            if (after(c))
                lo = mid + 1;
            else
                hi = mid - 1;
        }
        rows.insert(rows.begin() + lo, {oid, dbid, key});
        return size_t(lo);
    }
};

// The list against the model: every row in order through the iterator, the
// same rows through GetAt, and the rows the walk of GetRows meets.
void ExpectSame(HSearchResultList& list, const Model& model)
{
    ASSERT_EQ(int(model.rows.size()), list.GetCount());
    HIterator* it = list.GetIterator();
    for (size_t i = 0; i < model.rows.size(); ++i) {
        ASSERT_TRUE(it->HasNext());
        auto* row = static_cast<HSearchResult*>(it->GetNext());
        EXPECT_EQ(model.rows[i].oid, row->oid) << "row " << i;
        EXPECT_EQ(model.rows[i].dbid, row->dbid) << "row " << i;
        EXPECT_EQ(0, model.rows[i].key.Compare(row->key)) << "row " << i;
        EXPECT_EQ(row, list.GetAt(int32_t(i)));
    }
    EXPECT_FALSE(it->HasNext());
    EXPECT_EQ(nullptr, list.GetAt(list.GetCount()));
}

TEST(HSearchResultListTest, KeptRowsComeOutAsTheyAlwaysDidForEveryOrderOfInserts)
{
    // keys: how the keys of the rows come (rising as mail is scanned, falling,
    // scattered over a few values so that many are equal, empty as reloaded
    // pages give them); bound: rows kept (the search drops its last row past
    // it, or its first when dropHead); ends: every so many steps a row is
    // added at the head or tail outside the order.
    struct Case {
        const char* name;
        int keys;  // 0 rising, 1 falling, 2 a few values, 3 empty
        int ascending;
        size_t bound;
        bool dropHead;
        int ends;
    };
    const Case cases[] = {
        {"rising, newest first, past the bound", 0, 0, 200, false, 0},
        {"rising, oldest first, past the bound", 0, 1, 200, false, 0},
        {"falling, newest first, past the bound", 1, 0, 200, false, 0},
        {"falling, oldest first, head dropped", 1, 1, 150, true, 0},
        {"ties on a few keys, newest first", 2, 0, 300, false, 0},
        {"ties on a few keys, oldest first, head dropped", 2, 1, 120, true, 0},
        {"empty keys as reloaded, by id", 3, 0, 100000, false, 0},
        {"empty keys, ascending ids", 3, 1, 100000, false, 0},
        {"scattered, unbounded", 2, 0, 100000, false, 0},
        {"scattered with rows added at the ends", 2, 0, 250, false, 7},
        {"scattered with rows added at the ends, ascending", 2, 1, 250, true, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(20261228);
        HSearchResultList list;
        Model model;
        for (int step = 0; step < 3000; ++step) {
            // Ids repeat now and then, so a row equal in key and id comes again.
            const uint32_t oid = (random() % 4 == 0) ? uint32_t(random() % 64) | (random() % 2 ? 0x80000000u : 0)
                                                     : uint32_t(step + 100);
            HValue key;
            if (c.keys == 0)
                key.SetTimeStamp(1704067200 + step / 3);
            else if (c.keys == 1)
                key.SetTimeStamp(1804067200 - step / 3);
            else if (c.keys == 2)
                key.SetTimeStamp(1704067200 + int32_t(random() % 9) * 60);
            const uint32_t dbid = uint32_t(step % 5);
            if (c.ends != 0 && step % c.ends == 0) {
                if (step % 2) {
                    list.AddHead(oid, dbid, key, nullptr);
                    model.rows.insert(model.rows.begin(), {oid, dbid, key});
                } else {
                    list.AddTail(oid, dbid, key, "Sent");
                    model.rows.push_back({oid, dbid, key});
                }
            } else {
                bool added = false;
                const size_t at = model.InsertSorted(oid, dbid, key, c.ascending, added);
                const int before = list.GetCount();
                HSearchResult* row = list.InsertSorted(oid, dbid, key, "Received", c.ascending);
                ASSERT_EQ(list.GetAt(int32_t(at)), row) << "step " << step;
                EXPECT_EQ(added ? before + 1 : before, list.GetCount());
                EXPECT_EQ(model.rows[at].dbid, row->dbid) << "an equal row keeps what it had";
            }
            if (model.rows.size() > c.bound) {
                if (c.dropHead) {
                    EXPECT_EQ(1, list.RemoveHead());
                    model.rows.erase(model.rows.begin());
                } else {
                    EXPECT_EQ(1, list.RemoveTail());
                    model.rows.pop_back();
                }
            }
            if (step % 97 == 0)
                ExpectSame(list, model);
            if (HasFatalFailure())
                return;
        }
        ExpectSame(list, model);
        // Down to empty from both ends.
        while (!model.rows.empty()) {
            const bool head = model.rows.size() % 2 != 0;
            EXPECT_EQ(1, head ? list.RemoveHead() : list.RemoveTail());
            if (head)
                model.rows.erase(model.rows.begin());
            else
                model.rows.pop_back();
        }
        ExpectSame(list, model);
        EXPECT_EQ(0, list.RemoveTail());
        EXPECT_EQ(0, list.RemoveHead());
    }
}

// Rows changed through the walked list itself: what GetAt, InsertSorted and
// the ends answer afterwards follows the list, not what it held before.
TEST(HSearchResultListTest, RowsChangedThroughTheWalkedListAreFollowed)
{
    HSearchResultList list;
    for (uint32_t oid = 1; oid <= 6; ++oid)
        list.InsertSorted(oid, 0, Stamp(int32_t(oid) * 10), nullptr, 0);
    ASSERT_EQ(6u, list.GetAt(0)->oid);
    HItems<HSearchResult>& rows = list.GetRows();
    HPosition pos = rows.GetHeadPosition();
    rows.GetNext(pos);
    rows.RemoveAt(pos);  // the row of 50
    HSearchResult* row = new HSearchResult();
    row->oid = 7;
    row->key = Stamp(5);
    rows.AddTail(row);
    EXPECT_EQ((std::vector<uint32_t>{6, 4, 3, 2, 1, 7}), Oids(list));
    EXPECT_EQ(row, list.GetAt(5));
    EXPECT_EQ(4u, list.GetAt(1)->oid);
    EXPECT_EQ(4u, list.InsertSorted(4, 0, Stamp(40), nullptr, 0)->oid);
    list.InsertSorted(8, 0, Stamp(45), nullptr, 0);
    EXPECT_EQ((std::vector<uint32_t>{6, 8, 4, 3, 2, 1, 7}), Oids(list));
    EXPECT_EQ(1, list.RemoveTail());
    EXPECT_EQ(1, list.RemoveHead());
    EXPECT_EQ((std::vector<uint32_t>{8, 4, 3, 2, 1}), Oids(list));
}

TEST(HSearchResultListTest, RowsListAndProperties)
{
    HSearchResultList list;
    EXPECT_EQ(0, list.RemoveHead());
    EXPECT_EQ(nullptr, list.GetHead());
    list.AddTail(2, 1, Stamp(5), "Sent");
    HSearchResult* head = list.AddHead(1, 1, Stamp(4), nullptr);
    list.AddTail(3, 2, Stamp(6), nullptr);
    EXPECT_EQ(head, list.GetHead());
    EXPECT_EQ(nullptr, list.GetAt(-1));
    EXPECT_EQ(nullptr, list.GetAt(3));
    EXPECT_STREQ("Sent", list.GetAt(1)->GetProperty("type").GetText().GetText());
    EXPECT_TRUE(head->type.IsEmpty());
    EXPECT_EQ(1, list.RemoveTail());
    EXPECT_EQ((std::vector<uint32_t>{1, 2}), Oids(list));

    HValue v;
    list.SetProperty("NID", v.SetInt(9));
    list.SetProperty("Next", Stamp(77));
    EXPECT_EQ(9, list.GetProperty("nid").GetInt());
    EXPECT_EQ(HValue::kTimeStamp, list.GetProperty("Next").GetType());
    EXPECT_TRUE(list.GetProperty("Prev").IsEmpty());
    EXPECT_TRUE(list.GetProperty("Unknown").IsEmpty());
    EXPECT_EQ(0, list.SetProperty("Unknown", v));
    EXPECT_NE(nullptr, list.GetInterface(kInterfaceCollection));
    EXPECT_EQ(nullptr, head->GetInterface(kInterfaceCollection));
    list.RemoveAll();
    EXPECT_EQ(0, list.GetCount());
}

TEST(HSearchResultListTest, TotalsCountOnceAndKeepTheirSum)
{
    HTotalUserList users;
    users.TallyUser(4);
    users.TallyUser(4);
    users.AddUserCount(9, 5);
    EXPECT_EQ(7, users.GetProperty("Total").GetInt());
    EXPECT_EQ(2, users.GetCount());
    // Found by user id, not by an object id.
    HObject* row = users.GetObjectByOID(9);
    ASSERT_NE(nullptr, row);
    EXPECT_EQ(5, row->GetProperty("Count").GetInt());
    users.RemoveAll();
    EXPECT_EQ(0, users.GetProperty("Total").GetInt());

    HTotalItemList items;
    items.TallyItemOption(12, "Open");
    items.TallyItemOption(12, "open");
    items.TallyItemOption(13, "12");
    items.FindOrAddItem(14);
    EXPECT_EQ(3, items.GetProperty("Total").GetInt());
    EXPECT_EQ(3, items.GetCount());
    HTotalItem* item = items.FindItem(12);
    ASSERT_NE(nullptr, item);
    EXPECT_EQ(1, item->GetCount());
    EXPECT_EQ(2, item->GetProperty("Total").GetInt());
    HTotalItemOption* option = item->FindOption("OPEN");
    ASSERT_NE(nullptr, option);
    EXPECT_EQ(0, option->GetProperty("Number").GetInt());
    EXPECT_EQ(12, items.FindItem(13)->FindOption("12")->GetProperty("Number").GetInt());
    EXPECT_EQ(item, items.GetObjectByOID(12));
    items.RemoveAll();
    EXPECT_EQ(0, items.GetProperty("Total").GetInt());
}

}  // namespace
