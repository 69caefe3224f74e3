// The counted index of a B-tree map: a page found by row number through
// the counts holds the rows the walk from the start finds, after inserts,
// removals and moves; missing or stale counts are never used, and the next
// change of the map counts it anew; a commit killed at any write leaves
// counts that fit the tree they are stored with.

#include "objdb/HBTreeCounts.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "HTestDatabase.h"
#include "core/HValue.h"
#include "objdb/HBTreeCollection.h"
#include "objdb/HOdbDatabase.h"
#include "objdb/HTarget.h"
#include "objdb/HTimeStampMap.h"
#include "platform/PlatformFault.h"
#include "tests/objdb/OdbTestSupport.h"

namespace {

using Cursor = HBTreeCollection<HTimeStampItem>;

// The map's entries as a cursor lists them: "No" of every row of the page
// that starts at row skip.
std::vector<int> PageAt(HTimeStampMap* map, int32_t skip, int32_t rows)
{
    auto* cursor = dynamic_cast<Cursor*>(map->GetObject("RowSet"));
    cursor->SetProperty("Rows", HValue::FromInt(rows));
    cursor->SetProperty("Skip", HValue::FromInt(skip));
    std::vector<int> seen;
    HIterator* it = cursor->GetIterator();
    while (it->HasNext())
        seen.push_back(it->GetNext()->GetProperty("No").GetInt());
    return seen;
}

// The whole order through the plain walk (no row to reach).
std::vector<int> WholeOrder(HTimeStampMap* map)
{
    return PageAt(map, 0, map->GetCount() + 10);
}

// Every page at the first, middle and last rows (and past the end) equals
// the slice of the whole order; the counts were used for each row inside.
void ExpectPagesMatchTheWalk(HTimeStampMap* map, bool counted)
{
    const std::vector<int> all = WholeOrder(map);
    ASSERT_EQ(size_t(map->GetCount()), all.size());
    const int32_t n = static_cast<int32_t>(all.size());
    for (int32_t skip : {1, 29, 99, 100, 101, n / 3, n / 2, n / 2 + 1, n - 101, n - 30, n - 1, n, n + 500}) {
        SCOPED_TRACE(skip);
        const size_t from = std::min<size_t>(all.size(), size_t(skip));
        const size_t to = std::min<size_t>(all.size(), from + 30);
        EXPECT_EQ(std::vector<int>(all.begin() + long(from), all.begin() + long(to)), PageAt(map, skip, 30));
        const int seek = map->SeekRow(skip);
        EXPECT_EQ(counted ? (skip < n ? 1 : 2) : 0, seek);
    }
}

class HBTreeCountsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(db.Create("test", HDatabase::kModeReadWrite)); }

    HTimeStampMap* NewMap(const char* name, int32_t reverse)
    {
        auto* made = dynamic_cast<HTimeStampMap*>(db.CreateObject("TimeStampMap"));
        EXPECT_EQ(1, db.SetRootObject(name, made));
        made->SetProperty("Reverse", HValue::FromInt(reverse));
        return made;
    }

    uint32_t Add(HTimeStampMap* map, int32_t key, int no)
    {
        HTarget* object = ToTarget(db.CreateObject("Object"));
        object->SetProperty("No", HValue::FromInt(no));
        EXPECT_EQ(1, map->Insert(HValue::FromTimeStamp(key), object));
        return object->GetOID();
    }

    HTestDatabase db;
};

// First, middle and last pages in both directions, with runs of equal
// keys, after removals and moves that empty and split nodes, and after the
// database was closed and read back.
TEST_F(HBTreeCountsTest, PagesThroughTheCountsEqualTheWalkInEveryOrder)
{
    for (int32_t reverse : {0, 1}) {
        SCOPED_TRACE(reverse);
        HTimeStampMap* map = NewMap(reverse != 0 ? "newest" : "oldest", reverse);
        std::vector<std::pair<int32_t, uint32_t>> entries;
        for (int n = 1; n <= 1400; n++) {
            const int32_t key = (n / 7) * 10;  // runs of seven equal keys
            entries.push_back({key, Add(map, key, n)});
        }
        ExpectPagesMatchTheWalk(map, true);

        // Removals: every third entry, and a whole stretch (nodes emptied).
        for (size_t i = 0; i < entries.size(); i++) {
            if (i % 3 == 0 || (i >= 300 && i < 520)) {
                ASSERT_EQ(1, map->Remove(HValue::FromTimeStamp(entries[i].first), entries[i].second));
            }
        }
        // Moves: entries re-filed under a key at the other end, or inside
        // a run of equal keys.
        for (size_t i = 1; i < entries.size(); i += 11) {
            if (i % 3 == 0 || (i >= 300 && i < 520))
                continue;
            const int32_t to = i % 2 == 0 ? 100000 + int32_t(i) : 700;
            ASSERT_EQ(1, map->Rekey(HValue::FromTimeStamp(entries[i].first), entries[i].second, HValue::FromTimeStamp(to)));
        }
        for (int n = 1401; n <= 1600; n++)
            Add(map, 5000, n);  // one long run of one key: leaves split inside it
        ExpectPagesMatchTheWalk(map, true);
    }

    ASSERT_TRUE(db.Commit(0));
    ASSERT_TRUE(db.Close());
    ASSERT_TRUE(db.Open("test", HDatabase::kModeReadOnly));
    for (const char* name : {"oldest", "newest"}) {
        SCOPED_TRACE(name);
        auto* map = dynamic_cast<HTimeStampMap*>(db.GetRootObject(name));
        ASSERT_NE(nullptr, map);
        ExpectPagesMatchTheWalk(map, true);
    }
}

// Counts that are missing or do not fit the tree are never read: the page
// is the walk's; the next change of the map counts it again, or drops them
// when the map is too small to be worth counting.
TEST_F(HBTreeCountsTest, MissingOrStaleCountsFallBackToTheWalkAndAreBuiltAgain)
{
    HTimeStampMap* map = NewMap("map", 1);
    std::vector<uint32_t> oids;
    for (int n = 1; n <= 900; n++)
        oids.push_back(Add(map, n * 10, n));
    ASSERT_EQ(1, map->SeekRow(450));

    struct Case {
        const char* what;
        void (*spoil)(HDatabase&, HTimeStampMap*);
    };
    const Case cases[] = {
        {"missing", [](HDatabase& d, HTimeStampMap* m) { DropBTreeCounts(&d, m->GetOID()); }},
        {"stamped for another count",
         [](HDatabase& d, HTimeStampMap* m) { FindBTreeCounts(&d, m->GetOID())->Stamp(m->GetCount() + 1, m->GetRootOID()); }},
        {"marked stale", [](HDatabase& d, HTimeStampMap* m) { FindBTreeCounts(&d, m->GetOID())->MarkStale(); }},
        {"a total off by one",
         [](HDatabase& d, HTimeStampMap* m) {
             HBTreeCounts* counts = FindBTreeCounts(&d, m->GetOID());
             counts->SetTotal(counts->GetTotal() - 1);
         }},
        {"a child's count off by one",
         [](HDatabase& d, HTimeStampMap* m) {
             HBTreeNodeCounts* children = FindBTreeCounts(&d, m->GetOID())->Find(m->GetRootOID());
             ASSERT_NE(nullptr, children);
             auto spoilt = children->GetChildren();
             spoilt.begin()->second += 1;
             children->Replace(std::move(spoilt));
         }},
        {"a child's counts missing",
         [](HDatabase& d, HTimeStampMap* m) { FindBTreeCounts(&d, m->GetOID())->Drop(m->GetRootOID()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.spoil(db, map);
        EXPECT_EQ(0, map->SeekRow(450));
        ExpectPagesMatchTheWalk(map, false);
        // The next change counts the map again.
        oids.push_back(Add(map, 5, 1000 + int(oids.size())));
        ExpectPagesMatchTheWalk(map, true);
    }

    // Below the size worth counting, counts found stale are dropped, and
    // EnsureCounts (what the repair runs) builds none; the map grown again
    // counts itself at its next change.
    for (size_t i = 0; map->GetCount() > HTimeStampMap::kCountedFrom - 10; i++)
        ASSERT_EQ(1, map->Remove(HValue::FromTimeStamp(int32_t(i + 1) * 10), oids[i]));
    ASSERT_LT(map->GetCount(), HTimeStampMap::kCountedFrom);
    ExpectPagesMatchTheWalk(map, true);
    FindBTreeCounts(&db, map->GetOID())->MarkStale();
    Add(map, 3, 4999);
    EXPECT_EQ(nullptr, FindBTreeCounts(&db, map->GetOID()));
    EXPECT_FALSE(map->EnsureCounts());
    ExpectPagesMatchTheWalk(map, false);
    for (int n = 0; n < 300; n++)
        Add(map, 77, 5000 + n);
    ExpectPagesMatchTheWalk(map, true);
    DropBTreeCounts(&db, map->GetOID());
    ASSERT_EQ(0, map->SeekRow(1));
    EXPECT_TRUE(map->EnsureCounts());
    ExpectPagesMatchTheWalk(map, true);
}

// A commit killed at each of its writes leaves, after the file's own
// recovery, the tree before or after the change with counts that fit it
// (or none that are used).
TEST(HBTreeCountsKillTest, KilledCommitsLeaveCountsThatFitTheirTree)
{
    odbtest::ScratchDir dir;
    const std::string path = dir.File("counts.odb");
    auto makeStart = [&] {
        std::filesystem::remove(path);
        HOdbDatabase db;
        ASSERT_TRUE(db.Create(path.c_str(), 3));
        auto* map = dynamic_cast<HTimeStampMap*>(db.CreateObject("TimeStampMap"));
        ASSERT_EQ(1, db.SetRootObject("map", map));
        for (int n = 1; n <= 700; n++) {
            HTarget* object = ToTarget(db.CreateObject("Object"));
            object->SetProperty("No", HValue::FromInt(n));
            ASSERT_EQ(1, map->Insert(HValue::FromTimeStamp(n * 10), object));
        }
        ASSERT_TRUE(db.Commit(0));
    };
    // The change: 60 entries out (a stretch that empties a leaf), 60 in.
    auto change = [](HDatabase& db) {
        auto* map = dynamic_cast<HTimeStampMap*>(db.GetRootObject("map"));
        if (map == nullptr)
            return false;
        std::vector<std::pair<int32_t, uint32_t>> gone;
        map->SetProperty("CanIterate", HValue::FromInt(1));
        HIterator* walk = map->GetIterator();
        while (walk->HasNext()) {
            HObject* object = walk->GetNext();
            const int no = object->GetProperty("No").GetInt();
            if (no > 200 && no <= 260)
                gone.push_back({no * 10, object->GetOID()});
        }
        for (const auto& [key, oid] : gone)
            if (map->Remove(HValue::FromTimeStamp(key), oid) != 1)
                return false;
        for (int n = 701; n <= 760; n++) {
            HTarget* object = ToTarget(db.CreateObject("Object"));
            object->SetProperty("No", HValue::FromInt(n));
            if (map->Insert(HValue::FromTimeStamp(255 * 10), object) != 1)
                return false;
        }
        return db.Commit(0);
    };

    makeStart();
    {
        platform::ArmFaults("");
        HOdbDatabase db;
        ASSERT_TRUE(db.Open(path.c_str(), 3));
        ASSERT_TRUE(change(db));
    }
    const int total = platform::FaultPasses("odb.heap-write");
    ASSERT_GT(total, 3);
    for (int writes = 1; writes <= total; writes++) {
        SCOPED_TRACE(writes);
        makeStart();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            platform::ArmFaults("odb.heap-write@" + std::to_string(writes));
            HOdbDatabase db;
            if (!db.Open(path.c_str(), 3) || !change(db))
                _exit(2);
            _exit(3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);

        HOdbDatabase db;
        ASSERT_TRUE(db.Open(path.c_str(), 1));
        auto* map = dynamic_cast<HTimeStampMap*>(db.GetRootObject("map"));
        ASSERT_NE(nullptr, map);
        const int32_t count = map->GetCount();
        ASSERT_EQ(700, count);
        const std::vector<int> all = WholeOrder(map);
        ASSERT_EQ(size_t(count), all.size());
        const bool changed = std::find(all.begin(), all.end(), 701) != all.end();
        EXPECT_EQ(changed, std::find(all.begin(), all.end(), 201) == all.end());
        for (int32_t skip : {1, 199, 200, 260, 500, 699}) {
            const size_t to = std::min<size_t>(all.size(), size_t(skip) + 30);
            EXPECT_EQ(std::vector<int>(all.begin() + skip, all.begin() + long(to)), PageAt(map, skip, 30));
            EXPECT_EQ(1, map->SeekRow(skip)) << "the counts went with their tree";
        }
    }
}

}  // namespace
