// B-tree nodes under 32-bit keys: the stored node record, insert with
// split, growth at the root, equal-key runs, the wrapping key order,
// removal, cursor placement and walks that release exhausted nodes.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "HBTreeMapTestSupport.h"
#include "core/HException.h"

namespace {

using btreetest::DWordMapTest;
using btreetest::Int;
using Node = HBTreeNode<HDWordItem>;

using btreetest::MakeRecord;
using btreetest::PutInt32;

// The keys go in as 5 then -2 but are stored in key order, so b comes first. A node body is the
// item count, then an OID and key per item, then the level, each as four little-endian bytes.
TEST_F(DWordMapTest, NodeAndMapRecordsHaveTheirByteLayout)
{
    HTarget* a = NewObject();
    HTarget* b = NewObject();
    ASSERT_EQ(1, map->Insert(Int(5), a));
    ASSERT_EQ(1, map->Insert(Int(-2), b));
    ASSERT_TRUE(db.Commit(0));

    const uint32_t rootOID = map->GetRootOID();
    std::vector<uint8_t> node;
    PutInt32(node, 2);
    PutInt32(node, b->GetOID());
    // The key -2 in two's complement; keys are stored as plain signed 32-bit values with no
    // offset.
    PutInt32(node, 0xFFFFFFFEu);
    PutInt32(node, a->GetOID());
    PutInt32(node, 5);
    PutInt32(node, 0);  // level
    EXPECT_EQ(MakeRecord(rootOID, "DWordNode", node), db.GetRecord(rootOID));

    // The map's own body holds just the entry count and the OID of its root node.
    std::vector<uint8_t> body;
    PutInt32(body, 2);
    PutInt32(body, rootOID);
    EXPECT_EQ(MakeRecord(map->GetOID(), "DWordMap", body), db.GetRecord(map->GetOID()));
}

TEST_F(DWordMapTest, ReadsAHandMadeTwoLevelTree)
{
    // The commit writes the map under the root before the database is closed, so its record can be
    // replaced below under the same OID.
    ASSERT_TRUE(db.Commit(0));
    const uint32_t mapOID = map->GetOID();
    ASSERT_TRUE(db.Close());

    // Root 900 (level 1) over leaves 901 {10, 20} and 902 {30}.
    std::vector<uint8_t> root, left, right, body;
    PutInt32(root, 2);
    // An inner item pairs a child's OID with the first key in that child, here 10 for leaf 901 and
    // 30 for leaf 902.
    for (uint32_t child : {901u, 902u}) {
        PutInt32(root, child);
        PutInt32(root, child == 901 ? 10 : 30);
    }
    PutInt32(root, 1);
    PutInt32(left, 2);
    // This yields the entries (10, 801) and (20, 802). No records are made for 801 to 803, since
    // the walk and the shape check read only the keys and OIDs held in the items.
    for (int i : {1, 2}) {
        PutInt32(left, 800 + i);
        PutInt32(left, 10 * i);
    }
    PutInt32(left, 0);
    PutInt32(right, 1);
    PutInt32(right, 803);
    PutInt32(right, 30);
    PutInt32(right, 0);
    PutInt32(body, 3);
    PutInt32(body, 900);
    db.SetRecord(900, MakeRecord(900, "DWordNode", root));
    db.SetRecord(901, MakeRecord(901, "DWordNode", left));
    db.SetRecord(902, MakeRecord(902, "DWordNode", right));
    db.SetRecord(mapOID, MakeRecord(mapOID, "DWordMap", body));
    ASSERT_TRUE(db.Open("test", HDatabase::kModeReadWrite));

    map = dynamic_cast<HDWordMap*>(db.GetRootObject("map"));
    ASSERT_NE(nullptr, map);
    EXPECT_EQ(3, map->GetCount());
    using E = std::pair<int32_t, uint32_t>;
    // A freshly loaded map walks in descending order; tests that want ascending keys call
    // SetReverse(0) first.
    EXPECT_EQ((std::vector<E>{{30, 803}, {20, 802}, {10, 801}}), Entries());
    EXPECT_EQ(3, CheckTree());
    EXPECT_EQ(1, map->GetRoot()->GetLevel());
}

// A node holds at most 100 items. The even keys 0 to 198 fill the leaf root exactly, so the next
// insert has to split it.
TEST_F(DWordMapTest, AFullLeafRootSplitsUnderANewRoot)
{
    for (int32_t key = 0; key < 200; key += 2)
        ASSERT_EQ(1, map->Insert(Int(key), NewObject()));
    const uint32_t oldRoot = map->GetRootOID();
    EXPECT_EQ(100u, map->GetRoot()->GetItemCount());
    // After this commit the map reads as unmodified, so the later IsModified check can only be
    // satisfied by the insert that splits the root.
    ASSERT_TRUE(db.Commit(0));
    ASSERT_FALSE(map->IsModified());

    // The split leaves 0 to 98 on the left and 100 to 198 on the right, 50 items each. Key 51 then
    // joins the left half, giving 51 and 50.
    ASSERT_EQ(1, map->Insert(Int(51), NewObject()));  // the 101st, into the lower half
    EXPECT_TRUE(map->IsModified());
    EXPECT_NE(oldRoot, map->GetRootOID());
    Node* root = map->GetRoot();
    EXPECT_EQ(1, root->GetLevel());
    ASSERT_EQ(2u, root->GetItemCount());
    HPosition pos = root->GetItems().GetHeadPosition();
    HDWordItem* a = root->GetItems().GetNext(pos);
    HDWordItem* b = root->GetItems().GetNext(pos);
    // The old root keeps its OID and becomes the left child; the new root gets a fresh OID, which
    // the map must record.
    EXPECT_EQ(oldRoot, a->oid);
    EXPECT_EQ(0, a->key);
    EXPECT_EQ(100, b->key);
    EXPECT_EQ(51u, root->LoadChild(a)->GetItemCount());
    EXPECT_EQ(50u, root->LoadChild(b)->GetItemCount());
    EXPECT_EQ(101, CheckTree());

    map->SetReverse(0);
    std::vector<int32_t> keys = Keys();
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(101u, keys.size());
}

TEST_F(DWordMapTest, ManyEntriesGrowTheTreeAndRemovalKeepsTheEmptyRoot)
{
    // Pseudo-random keys with repeats, entered through Add.
    std::vector<std::pair<int32_t, uint32_t>> entries;
    // A fixed seed makes each run build the same tree. Keys fall in -2500 to 2499, so 12000
    // entries over 5000 possible keys are bound to repeat; unsigned arithmetic wraps without
    // undefined behaviour.
    uint32_t seed = 12345;
    for (int i = 0; i < 12000; i++) {
        seed = seed * 1103515245u + 12345u;
        const int32_t key = static_cast<int32_t>((seed >> 8) % 5000) - 2500;
        const uint32_t oid = AddNew(key);
        ASSERT_NE(0u, oid);
        entries.emplace_back(key, oid);
    }
    EXPECT_EQ(12000, map->GetCount());
    // The reload forces the tree to be read back from its records, and the map pointer has to be
    // fetched again afterwards.
    ASSERT_TRUE(db.CommitAndReload(0));
    map = dynamic_cast<HDWordMap*>(db.GetRootObject("map"));
    ASSERT_NE(nullptr, map);

    std::vector<uint32_t> nodes;
    EXPECT_EQ(12000, CheckTree(&nodes));
    const int32_t level = map->GetRoot()->GetLevel();
    // With at most 100 items per node, 12000 entries need at least 120 leaves. That is more than
    // one root can reference, so there must be at least two levels above the leaves.
    EXPECT_GE(level, 2);
    map->SetReverse(0);
    std::vector<int32_t> keys = Keys();
    ASSERT_EQ(12000u, keys.size());
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    for (const auto& [key, oid] : entries)
        ASSERT_TRUE(map->Contains(Int(key), oid)) << key;

    const uint32_t rootOID = map->GetRootOID();
    // Entries leave in the opposite order to their arrival. Each removal names the OID as well as
    // the key, because the key alone does not identify one entry among equals.
    std::reverse(entries.begin(), entries.end());
    for (size_t i = 0; i < entries.size(); i++) {
        ASSERT_EQ(1, map->Remove(Int(entries[i].first), entries[i].second)) << i;
        if (i % 3000 == 0)
            CheckTree();
    }
    EXPECT_EQ(0, map->GetCount());
    // Emptying the tree does not shrink it: the root keeps its OID and its level even with no
    // items left.
    EXPECT_EQ(rootOID, map->GetRootOID());
    EXPECT_EQ(0u, map->GetRoot()->GetItemCount());
    EXPECT_EQ(level, map->GetRoot()->GetLevel());
    ASSERT_TRUE(db.Commit(0));
    // The node OIDs were collected while the tree was full, so this shows that all nodes but the
    // root are gone from the database.
    for (uint32_t node : nodes)
        EXPECT_EQ(node == rootOID, db.HasOID(node)) << node;
    EXPECT_FALSE(db.HasOID(entries.front().second));  // the objects went with their entries

    // The empty inner root grows a chain of children down to a leaf.
    ASSERT_EQ(1, map->Insert(Int(8), NewObject()));
    EXPECT_EQ(rootOID, map->GetRootOID());
    std::vector<uint32_t> chain;
    EXPECT_EQ(1, CheckTree(&chain));
    // One node is expected per level from the root down to level 0, so a root at level 2 gives a
    // chain of three.
    EXPECT_EQ(static_cast<size_t>(level) + 1, chain.size());
}

// The 250 equal keys cannot fit in fewer than three nodes, so the run crosses leaf borders. The
// total is one 9, 250 sevens, five 3s (at i = 0, 50, 100, 150 and 200) and one 8, which makes 257.
TEST_F(DWordMapTest, EqualKeysKeepInsertionOrderAcrossNodes)
{
    std::vector<uint32_t> sevens;
    AddNew(9);
    for (int i = 0; i < 250; i++) {
        sevens.push_back(AddNew(7));
        if (i % 50 == 0)
            AddNew(3);
    }
    AddNew(8);
    EXPECT_EQ(257, CheckTree());

    map->SetReverse(0);
    std::vector<uint32_t> run;
    for (const auto& [key, oid] : Entries())
        if (key == 7)
            run.push_back(oid);
    EXPECT_EQ(sevens, run);

    Node* node = nullptr;
    HDWordItem* first = map->FindFirst(Int(7), node);
    ASSERT_NE(nullptr, first);
    // FindFirst answers the entry of the run that was added last, even though the map is set to
    // walk upwards.
    EXPECT_EQ(sevens.back(), first->oid);
    EXPECT_EQ(0, node->GetLevel());
    for (uint32_t oid : {sevens[0], sevens[120], sevens[249]})
        EXPECT_EQ(oid, map->Lookup(Int(7), oid)->GetOID());
    // OID 0 is no wildcard for Lookup and Remove: it matches no entry, and the count stays as it
    // was. Seek differs, as there 0 stands for any entry with the key.
    EXPECT_EQ(nullptr, map->Lookup(Int(7), 0));
    EXPECT_EQ(0, map->Remove(Int(7), 0));
    EXPECT_EQ(257, map->GetCount());

    ASSERT_EQ(1, map->Remove(Int(7), sevens[120]));
    EXPECT_FALSE(map->Contains(Int(7), sevens[120]));
    EXPECT_TRUE(map->Contains(Int(7), sevens[121]));
    EXPECT_EQ(256, CheckTree());
}

TEST_F(DWordMapTest, KeysOrderByTheirWrappingDifference)
{
    struct Case {
        int32_t first;
        int32_t second;
        std::vector<int32_t> ascending;
        // Whether a search by key finds the second entry after both inserts.
        bool secondFound;
    };
    // Keys compare by the sign of their 32-bit difference. -5 minus 3 is -8, so -5 comes first.
    // For -1 and 0x7FFFFFFF the difference is 0x80000000 whichever is subtracted, which is
    // negative both ways, so the newcomer sorts before the key already present.
    const Case cases[] = {
        {-5, 3, {-5, 3}, true},
        {3, -5, {-5, 3}, true},
        // 2^31 apart: the key already there counts as the larger one. The
        // order is not transitive there, so a search that meets the other
        // key first stops before it: only the walk still yields the entry.
        {0x7FFFFFFF, -1, {-1, 0x7FFFFFFF}, false},
        {-1, 0x7FFFFFFF, {0x7FFFFFFF, -1}, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets its own map under its own root name, so only its two keys take part in
        // the comparison.
        HDWordMap* m = NewStored<HDWordMap>("DWordMap", ("m" + std::to_string(n++)).c_str());
        ASSERT_NE(nullptr, m);
        m->SetReverse(0);
        ASSERT_EQ(1, m->Insert(Int(c.first), NewObject()));
        ASSERT_EQ(1, m->Insert(Int(c.second), NewObject()));
        EXPECT_EQ(c.ascending, Keys(m)) << c.first << " then " << c.second;
        EXPECT_TRUE(m->ContainsKey(Int(c.first)));
        EXPECT_EQ(c.secondFound, m->ContainsKey(Int(c.second)) == 1);
    }
}

// Keys 0 to 100 split into a left leaf with 0 to 49 and a right leaf with 50 to 100.
TEST_F(DWordMapTest, RemovalDropsEmptyLeavesAndRefreshesReferences)
{
    std::vector<uint32_t> oids;
    for (int32_t key = 0; key < 101; key++) {
        HTarget* object = NewObject();
        ASSERT_EQ(1, map->Insert(Int(key), object));
        oids.push_back(object->GetOID());
    }
    Node* root = map->GetRoot();
    ASSERT_EQ(2u, root->GetItemCount());
    HPosition pos = root->GetItems().GetHeadPosition();
    HDWordItem* left = root->GetItems().GetNext(pos);
    // The reference to the right leaf disappears from the root further down, so the test keeps the
    // OID and not the item.
    const uint32_t rightOID = root->GetItems().GetNext(pos)->oid;

    ASSERT_EQ(1, map->Remove(Int(0), oids[0]));
    ASSERT_EQ(1, map->Remove(Int(1), oids[1]));
    EXPECT_EQ(2, left->key);  // refreshed to the child's new first key

    for (int32_t key = 50; key < 101; key++)
        ASSERT_EQ(1, map->Remove(Int(key), oids[key]));
    // The emptied right leaf loses its reference, but a root with a single child stays in place.
    // Keys 2 to 49 remain, 48 entries.
    EXPECT_EQ(1u, root->GetItemCount());
    EXPECT_EQ(48, CheckTree());
    ASSERT_TRUE(db.Commit(0));
    EXPECT_FALSE(db.HasOID(rightOID));
    EXPECT_FALSE(db.HasOID(oids[100]));
}

TEST_F(DWordMapTest, SeekPlacesTheCursorInEitherDirection)
{
    std::vector<uint32_t> run;
    for (int32_t key = 0; key < 600; key += 2) {
        const uint32_t oid = AddNew(key);
        ASSERT_NE(0u, oid);
        if (key == 300) {
            run.push_back(oid);
            run.push_back(AddNew(key));
            run.push_back(AddNew(key));
        }
    }
    Node* node = nullptr;
    // The 302 entries need several leaves, so the seeks below go through an inner root.
    ASSERT_EQ(1, map->GetRoot()->GetLevel());

    struct Case {
        int reverse;
        HValue key;
        uint32_t oid;
        int found;
        int32_t expectKey;
        uint32_t expectOID;  // 0: any
    };
    // An empty key starts at the end where the walk begins. A missing key lands on the next one in
    // walking direction: 301 gives 302 upwards and 300 downwards. OID 0 enters an equal run at its
    // near end, run[0] or run[2], while a given OID picks that entry. With nothing further on,
    // Seek answers 0.
    const Case cases[] = {
        {1, HValue(), 0, 1, 598, 0},
        {0, HValue(), 0, 1, 0, 0},
        {0, Int(300), 0, 1, 300, run[0]},
        {1, Int(300), 0, 1, 300, run[2]},
        {0, Int(300), run[1], 1, 300, run[1]},
        {1, Int(300), run[1], 1, 300, run[1]},
        {0, Int(301), 0, 1, 302, 0},
        {1, Int(301), 0, 1, 300, run[2]},
        {0, Int(1000), 0, 0, 0, 0},
        {1, Int(1000), 0, 1, 598, 0},
        {0, Int(-7), 0, 1, 0, 0},
        {1, Int(-7), 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.reverse) + " " + std::to_string(c.key.GetInt()));
        map->SetReverse(c.reverse);
        ASSERT_EQ(c.found, map->Seek(c.key, c.oid));
        if (!c.found) {
            EXPECT_EQ(0, map->HasNext());
            continue;
        }
        ASSERT_EQ(1, map->HasNext());
        ASSERT_EQ(1, map->HasPrev());
        HDWordItem* item = map->GetRoot()->GetCurrentItem();
        ASSERT_NE(nullptr, item);
        EXPECT_EQ(c.expectKey, item->key);
        if (c.expectOID != 0) {
            EXPECT_EQ(c.expectOID, item->oid);
        }
        // Right after a seek both directions start on the found item.
        EXPECT_EQ(item, map->PrevItem(node));
        // PrevItem has moved the cursor, so it must be placed again before NextItem is tried.
        map->Seek(c.key, c.oid);
        EXPECT_EQ(item, map->NextItem(node));
    }
}

TEST_F(DWordMapTest, AWalkWithCanDeactivateReleasesExhaustedNodes)
{
    for (int32_t key = 0; key < 400; key++)
        ASSERT_EQ(1, map->Insert(Int(key), NewObject()));
    std::vector<uint32_t> nodes;
    ASSERT_EQ(400, CheckTree(&nodes));
    // 400 entries fill at least four leaves, and a root is needed above them.
    ASSERT_GE(nodes.size(), 5u);

    for (int deactivate : {0, 1}) {
        SCOPED_TRACE(deactivate);
        // Reloading in each round keeps nodes cached by the shape check or the previous round out
        // of the count.
        ASSERT_TRUE(db.CommitAndReload(0));
        map = dynamic_cast<HDWordMap*>(db.GetRootObject("map"));
        ASSERT_NE(nullptr, map);
        EXPECT_EQ(deactivate, map->SetProperty("CanDeactivate", Int(deactivate)));
        EXPECT_EQ(400u, Keys().size());
        size_t cached = 0;
        for (uint32_t node : nodes)
            cached += db.IsCached(node) ? 1 : 0;
        // Released: every leaf, once the walk has passed it.
        EXPECT_EQ(deactivate ? 1u : nodes.size(), cached);
    }
}

TEST_F(DWordMapTest, AChildThatCannotBeLoadedRaisesToolsException1)
{
    for (int32_t key = 0; key < 150; key++)
        ASSERT_EQ(1, map->Insert(Int(key), NewObject()));
    std::vector<uint32_t> nodes;
    // CheckTree lists a node before its children and visits children in key order, so the last OID
    // is that of the rightmost leaf.
    ASSERT_EQ(150, CheckTree(&nodes));
    ASSERT_TRUE(db.CommitAndReload(0));
    map = dynamic_cast<HDWordMap*>(db.GetRootObject("map"));
    ASSERT_TRUE(db.RemoveOID(nodes.back()));  // the leaf with the highest keys

    try {
        // Key 140 leads to the leaf just removed, while key 3 below lies in the first leaf and
        // never needs it.
        map->ContainsKey(Int(140));
        FAIL() << "no exception";
    } catch (const HToolsException& e) {
        EXPECT_EQ(ToolsError::NotImplemented, e.GetCode());
    }
    EXPECT_TRUE(map->ContainsKey(Int(3)));  // the rest of the tree still answers
}

}  // namespace
