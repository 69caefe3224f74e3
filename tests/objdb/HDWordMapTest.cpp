// 32-bit key maps ("DWordMap", "DWordRelation"): unique inserts, ownership
// of indexed objects, lookups, re-keying, counting, walks, the script face,
// persistence, rebuild, and the relation map's back links.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HBTreeMapTestSupport.h"
#include "core/HException.h"
#include "objdb/HIterator.h"

namespace {

using btreetest::DWordMapTest;
using btreetest::Int;
using btreetest::MakeRecord;
using btreetest::PutInt32;

// The accepted insert sets the baseline: one entry under key 4. Each refused insert afterwards
// must leave the object's OID and the map's single entry as they were.
TEST_F(DWordMapTest, InsertTakesOwnershipOrRefusesWithoutChange)
{
    HTarget* object = NewObject();
    // The commit clears the modified state of the setup, so IsModified further down can only be
    // true through the insert.
    ASSERT_TRUE(db.Commit(0));
    ASSERT_EQ(1, map->Insert(Int(4), object));
    EXPECT_NE(0u, object->GetOID());  // inserted into the database by the map
    EXPECT_EQ(1, map->GetCount());
    EXPECT_TRUE(map->IsModified());

    HTestDatabase other;
    ASSERT_TRUE(other.Create("other", HDatabase::kModeReadWrite));
    // CreateObject makes a map that belongs to the database but has no OID yet, and such a map
    // must accept nothing.
    HDWordMap* unstored = dynamic_cast<HDWordMap*>(db.CreateObject("DWordMap"));
    HTarget* stored = NewObject();
    // Insert gives this object an OID. The map stores what it is given, so an object already
    // stored is refused.
    ASSERT_TRUE(stored->Insert());
    HValue text("4");
    struct Case {
        const char* what;
        HDWordMap* into;
        HValue key;
        HObject* object;
    };
    // Each row has one reason to fail. The rows with a wrong key type or a wrong object avoid key
    // 4, so the duplicate check cannot be what refuses them. Two entries under one key are
    // possible in the other tests, but only through AddNew, not Insert.
    const Case cases[] = {
        {"duplicate key", map, Int(4), NewObject()},
        {"text key", map, HValue("5"), NewObject()},
        {"empty key", map, HValue(), NewObject()},
        {"map without OID", unstored, Int(5), NewObject()},
        {"object of another database", map, Int(5), other.CreateObject("Object")},
        {"object already stored", map, Int(5), stored},
        {"no object", map, Int(5), nullptr},
    };
    for (const Case& c : cases) {
        // The OID is 0 for new objects but not for the stored one. Comparing before and after
        // catches an insert that reports failure yet has already put the object into the database.
        const uint32_t before = c.object != nullptr ? c.object->GetOID() : 0;
        EXPECT_EQ(0, c.into->Insert(c.key, c.object)) << c.what;
        if (c.object != nullptr) {
            EXPECT_EQ(before, c.object->GetOID()) << c.what;
        }
    }
    EXPECT_EQ(1, map->GetCount());
    // CheckTree counts the entries in the tree itself, while GetCount returns the map's own
    // counter. Both are compared because they can differ, as the Recount test shows.
    EXPECT_EQ(1, CheckTree());
}

// Removal by key takes out one entry and its object, and with equal keys the newest goes first. Of
// the three entries here, two are removed and the older one under key 2 stays.
TEST_F(DWordMapTest, RemovingAnEntryDeletesItsObject)
{
    HTarget* a = NewObject();
    ASSERT_EQ(1, map->Insert(Int(1), a));
    const uint32_t aOID = a->GetOID();
    const uint32_t older = AddNew(2);
    const uint32_t newer = AddNew(2);
    ASSERT_TRUE(db.Commit(0));

    // Three requests that must change nothing: a key that is absent, a text key that is not
    // converted to the number 1, and an existing key paired with the OID of an object filed under
    // key 2.
    EXPECT_EQ(0, map->RemoveKey(Int(9)));
    EXPECT_EQ(0, map->RemoveKey(HValue("1")));
    EXPECT_EQ(0, map->Remove(Int(1), older));
    ASSERT_EQ(1, map->RemoveKey(Int(1)));
    ASSERT_EQ(1, map->RemoveKey(Int(2)));  // only the most recent of the two
    EXPECT_TRUE(map->Contains(Int(2), older));
    EXPECT_FALSE(map->Contains(Int(2), newer));
    EXPECT_EQ(1, map->GetCount());
    ASSERT_TRUE(db.Commit(0));
    EXPECT_FALSE(db.HasOID(aOID));
    EXPECT_FALSE(db.HasOID(newer));
    EXPECT_TRUE(db.HasOID(older));
}

// Find takes a key alone and returns the most recent entry, here b although a was filed first.
// Lookup and Contains need the exact pair of key and OID, which is how the older entry is reached.
TEST_F(DWordMapTest, LookupsFindByKeyAndOID)
{
    HTarget* a = NewObject();
    ASSERT_EQ(1, map->Insert(Int(10), a));
    const uint32_t b = AddNew(10);
    EXPECT_EQ(b, map->Find(Int(10))->GetOID());
    EXPECT_EQ(nullptr, map->Find(Int(11)));
    EXPECT_EQ(a, map->Lookup(Int(10), a->GetOID()));
    EXPECT_EQ(nullptr, map->Lookup(Int(10), 999));
    EXPECT_EQ(nullptr, map->Lookup(HValue("10"), a->GetOID()));
    EXPECT_EQ(1, map->Contains(Int(10), b));
    EXPECT_EQ(0, map->Contains(Int(11), b));
    EXPECT_EQ(1, map->ContainsKey(Int(10)));
    EXPECT_EQ(0, map->ContainsKey(HValue("10")));

    // After a reload the objects are loaded through their entries.
    const uint32_t aOID = a->GetOID();
    // The reload makes the earlier pointers useless for the comparison, so the OID is noted
    // beforehand and the map is fetched again from its root name.
    ASSERT_TRUE(db.CommitAndReload(0));
    map = dynamic_cast<HDWordMap*>(db.GetRootObject("map"));
    ASSERT_NE(nullptr, map);
    HObject* loaded = map->Lookup(Int(10), aOID);
    ASSERT_NE(nullptr, loaded);
    EXPECT_EQ(aOID, loaded->GetOID());
}

// Add and RemoveObject only index: they require an object that is already stored, the reverse of
// Insert, and removing the entry leaves the object in the database.
TEST_F(DWordMapTest, AddAndRemoveObjectIndexWithoutOwning)
{
    HTarget* object = NewObject();
    EXPECT_EQ(0, map->Add(Int(3), object));  // not stored
    ASSERT_TRUE(object->Insert());
    EXPECT_EQ(0, map->RemoveObject(Int(3), object));  // no tree yet
    ASSERT_EQ(1, map->Add(Int(3), object));
    EXPECT_EQ(0, map->Add(Int(3), object));  // already there
    EXPECT_EQ(0, map->Add(HValue("3"), object));
    // Uniqueness applies to the pair of key and object, so the same object may be filed under 3
    // and 4 and then counts twice.
    ASSERT_EQ(1, map->Add(Int(4), object));  // another key is another entry
    EXPECT_EQ(2, map->GetCount());

    EXPECT_EQ(0, map->RemoveObject(Int(5), object));
    ASSERT_EQ(1, map->RemoveObject(Int(3), object));
    ASSERT_EQ(1, map->RemoveObject(Int(4), object));
    EXPECT_EQ(0, map->GetCount());
    ASSERT_TRUE(db.Commit(0));
    EXPECT_TRUE(db.HasOID(object->GetOID()));
}

TEST_F(DWordMapTest, ClearDeletesTheTreeAndTheObjects)
{
    std::vector<uint32_t> objects, nodes;
    for (int32_t key = 0; key < 150; key++) {
        HTarget* object = NewObject();
        ASSERT_EQ(1, map->Insert(Int(key), object));
        objects.push_back(object->GetOID());
    }
    // The node OIDs have to be collected before Clear, because afterwards there is no tree left to
    // read them from.
    CheckTree(&nodes);
    ASSERT_TRUE(db.Commit(0));
    map->Clear();
    EXPECT_EQ(0, map->GetCount());
    // A root OID of 0 means that the map has no tree.
    EXPECT_EQ(0u, map->GetRootOID());
    ASSERT_TRUE(db.Commit(0));
    for (uint32_t oid : objects)
        EXPECT_FALSE(db.HasOID(oid));
    for (uint32_t oid : nodes)
        EXPECT_FALSE(db.HasOID(oid));

    // A map without a tree keeps its count.
    const uint32_t mapOID = map->GetOID();
    ASSERT_TRUE(db.Close());
    std::vector<uint8_t> body;
    // The map's stored body is its count followed by its root OID. Writing 5 and 0 builds a state
    // that inserts alone would not produce: a count without a tree.
    PutInt32(body, 5);
    PutInt32(body, 0);
    db.SetRecord(mapOID, MakeRecord(mapOID, "DWordMap", body));
    ASSERT_TRUE(db.Open("test", HDatabase::kModeReadWrite));
    map = dynamic_cast<HDWordMap*>(db.GetRootObject("map"));
    ASSERT_NE(nullptr, map);
    // Without a root, Clear returns early: the count stays 5 and the map is not marked as
    // modified, so nothing would be written at the next commit.
    map->Clear();
    EXPECT_EQ(5, map->GetCount());
    EXPECT_FALSE(map->IsModified());
}

// Rekey moves the entry identified by its key and OID together. The count stays the same, except
// where the entry's object can no longer be loaded.
TEST_F(DWordMapTest, RekeyMovesOneEntry)
{
    HTarget* a = NewObject();
    HTarget* b = NewObject();
    ASSERT_EQ(1, map->Insert(Int(1), a));
    ASSERT_EQ(1, map->Insert(Int(2), b));
    ASSERT_TRUE(db.Commit(0));

    // Moving an entry to the key it already has succeeds without touching the tree, which the
    // unmodified map proves.
    EXPECT_EQ(1, map->Rekey(Int(1), a->GetOID(), Int(1)));
    EXPECT_FALSE(map->IsModified());
    EXPECT_EQ(0, map->Rekey(Int(1), b->GetOID(), Int(7)));  // not that pair
    EXPECT_EQ(0, map->Rekey(Int(1), a->GetOID(), HValue("7")));
    EXPECT_EQ(2, map->GetCount());
    EXPECT_TRUE(map->Contains(Int(1), a->GetOID()));

    ASSERT_EQ(1, map->Rekey(Int(1), a->GetOID(), Int(7)));
    EXPECT_EQ(2, map->GetCount());
    EXPECT_FALSE(map->ContainsKey(Int(1)));
    EXPECT_EQ(a, map->Lookup(Int(7), a->GetOID()));
    // Keys come out from highest to lowest, so the moved entry now stands before key 2.
    EXPECT_EQ((std::vector<int32_t>{7, 2}), Keys());

    // An entry whose object is gone is dropped.
    const uint32_t bOID = b->GetOID();
    // Removing the object directly leaves its entry behind in the map. Rekey then finds an entry
    // without an object, drops it and returns 0, so 0 does not always mean that the map is
    // unchanged: the count falls from 2 to 1.
    b->Remove();
    EXPECT_EQ(0, map->Rekey(Int(2), bOID, Int(3)));
    EXPECT_EQ(1, map->GetCount());
    EXPECT_EQ((std::vector<int32_t>{7}), Keys());
}

TEST_F(DWordMapTest, RecountCountsLoadableEntries)
{
    std::vector<HTarget*> objects;
    for (int32_t key = 0; key < 5; key++) {
        objects.push_back(NewObject());
        ASSERT_EQ(1, map->Insert(Int(key), objects.back()));
    }
    ASSERT_TRUE(db.Commit(0));
    objects[1]->Remove();
    objects[3]->Remove();
    // Recount sets the counter to the entries whose objects load, 5 - 2 = 3, and leaves the tree
    // alone. From here on the counter and the number of entries in the tree differ.
    map->Recount();
    EXPECT_EQ(3, map->GetCount());
    EXPECT_TRUE(map->IsModified());
    EXPECT_EQ(5, CheckTree());  // the entries stay
    // CanIterate is still off, so a recount does not leave the map open for walks.
    EXPECT_EQ(0, map->GetCanIterate());
}

// Keys are compared as signed numbers: -1 comes after 1 in the descending order, where an unsigned
// comparison would put it first.
TEST_F(DWordMapTest, AWalkNeedsCanIterateAndSkipsUnloadableObjects)
{
    HTarget* minus = NewObject();
    HTarget* plus = NewObject();
    HTarget* gone = NewObject();
    ASSERT_EQ(1, map->Insert(Int(-1), minus));
    ASSERT_EQ(1, map->Insert(Int(1), plus));
    ASSERT_EQ(1, map->Insert(Int(0), gone));

    HIterator* walk = map->GetIterator();
    // An iterator is handed out even while CanIterate is off, but it has no elements and GetNext
    // throws.
    EXPECT_EQ(0, walk->HasNext());
    EXPECT_THROW(walk->GetNext(), HToolsException);

    // The entry under key 0 stays in the tree between 1 and -1, so the walk has to step over it in
    // the middle and not merely stop early.
    gone->Remove();
    EXPECT_EQ(1, map->SetProperty("CanIterate", Int(1)));
    walk = map->GetIterator();
    std::vector<HObject*> seen;
    while (walk->HasNext())
        seen.push_back(walk->GetNext());
    EXPECT_EQ((std::vector<HObject*>{plus, minus}), seen);
    // Reaching the end must close the walk, or the map would go on counting as being walked.
    EXPECT_FALSE(map->IsWalking());

    // A walk left unfinished does not disturb the next placement of the
    // cursor, even once CanIterate is off again.
    walk = map->GetIterator();
    ASSERT_EQ(1, walk->HasNext());
    map->SetCanIterate(0);
    // Seek puts the cursor on key -1, and HasNext then answers for that position instead of for
    // the abandoned walk or the CanIterate flag.
    ASSERT_EQ(1, map->Seek(btreetest::Int(-1), 0));
    EXPECT_EQ(1, map->HasNext());
}

// Property names are matched without regard to case, and reading an unknown one yields an empty
// value instead of an error.
TEST_F(DWordMapTest, ScriptFace)
{
    AddNew(1);
    AddNew(2);
    EXPECT_EQ(2, map->GetProperty("count").GetInt());
    EXPECT_EQ(HValue::kInt, map->GetProperty("Count").GetType());
    EXPECT_TRUE(map->GetProperty("Size").IsEmpty());

    // For a flag, SetProperty returns its new state, with every non-zero value becoming 1: 5 and
    // -3 both give 1. A result of 0 therefore means either that the flag is off or that the
    // property was refused, as for Count, which is read-only.
    EXPECT_EQ(0, map->SetProperty("Reverse", Int(0)));
    EXPECT_EQ(0, map->GetReverse());
    EXPECT_EQ(1, map->SetProperty("REVERSE", Int(5)));
    EXPECT_EQ(1, map->GetReverse());
    EXPECT_EQ(1, map->SetProperty("candeactivate", Int(-3)));
    EXPECT_EQ(0, map->SetProperty("Unknown", Int(1)));
    EXPECT_EQ(0, map->SetProperty("Count", Int(9)));
    EXPECT_EQ(2, map->GetCount());

    HObject* object = map;
    // The casts give the addresses of the HMap and HPersist parts, which may differ from the
    // address of the object. GetInterface has to return exactly those.
    EXPECT_EQ(static_cast<HMap*>(map), object->GetInterface(kInterfaceMap));
    EXPECT_EQ(static_cast<HPersist*>(map), object->GetInterface(kInterfacePersist));
    EXPECT_EQ(nullptr, object->GetInterface(kInterfaceRelation));
    EXPECT_EQ(nullptr, object->GetInterface(kInterfaceCollection));
    EXPECT_EQ(nullptr, object->GetObject("Other"));
}

TEST_F(DWordMapTest, RowSetPagesThroughTheMap)
{
    std::vector<uint32_t> oids;
    // Keys go in unsorted, so positions in oids follow the order of insertion: key 5 is at 0, key
    // 4 at 2 and key 3 at 4.
    for (int32_t key : {5, 1, 4, 2, 3})
        oids.push_back(AddNew(key));
    HObject* rowSet = map->GetObject("rowset");
    ASSERT_NE(nullptr, rowSet);
    EXPECT_EQ(rowSet, map->GetRowSet());
    HCollection* page = ToCollection(rowSet);
    ASSERT_NE(nullptr, page);

    rowSet->SetProperty("Rows", Int(2));
    std::vector<uint32_t> seen;
    HIterator* walk = page->GetIterator();
    while (walk->HasNext())
        seen.push_back(walk->GetNext()->GetOID());
    EXPECT_EQ((std::vector<uint32_t>{oids[0], oids[2]}), seen);  // keys 5, 4
    // Next and NID name the first entry after the page, its key 3 and its OID, so that the
    // following page can start there.
    EXPECT_EQ(3, rowSet->GetProperty("Next").GetInt());
    EXPECT_EQ(static_cast<int32_t>(oids[4]), rowSet->GetProperty("NID").GetInt());
}

TEST_F(DWordMapTest, DeletingTheMapDeletesNodesAndObjects)
{
    std::vector<uint32_t> objects, nodes;
    for (int32_t key = 0; key < 150; key++)
        objects.push_back(AddNew(key * 3));
    CheckTree(&nodes);
    // After the reload the map has to find its nodes and objects from the stored records, not from
    // what was still in memory.
    ASSERT_TRUE(db.CommitAndReload(0));
    map = dynamic_cast<HDWordMap*>(db.GetRootObject("map"));
    ASSERT_NE(nullptr, map);
    EXPECT_EQ(150, map->GetCount());
    EXPECT_EQ(150, CheckTree());
    const uint32_t mapOID = map->GetOID();

    // Removing the root name deletes the map itself, and with it all that it owns.
    ASSERT_EQ(1, db.RemoveRootObject("map"));
    ASSERT_TRUE(db.Commit(0));
    EXPECT_FALSE(db.HasOID(mapOID));
    for (uint32_t oid : nodes)
        EXPECT_FALSE(db.HasOID(oid));
    for (uint32_t oid : objects)
        EXPECT_FALSE(db.HasOID(oid));
}

TEST_F(DWordMapTest, RebuildRefilesEveryEntryIntoANewTree)
{
    std::vector<uint32_t> nodes;
    // The 43 multiples of 7 from 0 to 294 all land on key 7 and the other 257 keys are distinct,
    // so the rebuild also has to cope with a long run of equal keys.
    for (int32_t key = 0; key < 300; key++)
        ASSERT_NE(0u, AddNew(key % 7 == 0 ? 7 : key));
    CheckTree(&nodes);
    const auto before = Entries();
    ASSERT_TRUE(db.CommitAndReload(0));
    map = dynamic_cast<HDWordMap*>(db.GetRootObject("map"));
    ASSERT_NE(nullptr, map);

    map->Rebuild();
    EXPECT_EQ(300, map->GetCount());
    EXPECT_EQ(300, CheckTree());
    // Comparing the whole list of keys and OIDs shows that entries with equal keys keep their
    // order too.
    EXPECT_EQ(before, Entries());
    ASSERT_TRUE(db.Commit(0));
    // The old nodes must be gone and not merely unreferenced, while the objects live on under
    // their OIDs.
    for (uint32_t oid : nodes)
        EXPECT_FALSE(db.HasOID(oid));
    for (const auto& entry : before)
        EXPECT_TRUE(db.HasOID(entry.second));
}

// ---------------------------------------------------------------------------
// Relation map

class DWordRelationTest : public DWordMapTest {
protected:
    void SetUp() override
    {
        // The base setup comes first, since the lines below need its open database.
        DWordMapTest::SetUp();
        owner = NewStored<HTarget>("Object", "owner");
        ASSERT_NE(nullptr, owner);
        relation = dynamic_cast<HDWordRelation*>(db.CreateObject("DWordRelation"));
        ASSERT_NE(nullptr, relation);
        // "owner" is the name under which each member keeps its back link, and BackLink searches
        // for the same name.
        ASSERT_EQ(1, owner->SetRelation("byId", relation, "owner", 4));
        for (HTarget*& member : members) {
            member = NewObject();
            // Members are stored beforehand because a relation accepts only objects that have an
            // OID.
            ASSERT_TRUE(member->Insert());
        }
    }

    // The member's back link to the owner, or null.
    HRelationItem* BackLink(HTarget* member) { return member->GetRelationItemMap().Find("owner"); }

    HTarget* owner = nullptr;
    HDWordRelation* relation = nullptr;
    HTarget* members[3] = {};
};

TEST_F(DWordRelationTest, MembersAreLinkedNotOwned)
{
    HObject* object = relation;
    EXPECT_NE(nullptr, object->GetInterface(kInterfaceRelation));
    EXPECT_NE(nullptr, object->GetInterface(kInterfaceMap));
    EXPECT_EQ(0, relation->Insert(Int(1), NewObject()));  // not stored

    ASSERT_EQ(1, relation->Insert(Int(10), members[0]));
    ASSERT_EQ(1, relation->Insert(Int(20), members[1]));
    HRelationItem* link = BackLink(members[0]);
    ASSERT_NE(nullptr, link);
    EXPECT_EQ(5, link->kind);
    // The back link carries the owner's OID and the member's current key, so it has to change
    // whenever the entry does.
    EXPECT_EQ(owner->GetOID(), link->oid);
    EXPECT_EQ(10, link->key.GetInt());

    // Indexing without the relation's bookkeeping is refused.
    EXPECT_EQ(0, relation->Add(Int(30), members[2]));
    EXPECT_EQ(0, relation->RemoveObject(Int(10), members[0]));

    // Moving the entry from 10 to 15 must also rewrite the key in the member's link.
    ASSERT_EQ(1, relation->Rekey(Int(10), members[0]->GetOID(), Int(15)));
    EXPECT_EQ(15, BackLink(members[0])->key.GetInt());
    EXPECT_TRUE(relation->ContainsKey(Int(15)));

    ASSERT_EQ(1, relation->RemoveKey(Int(15)));
    EXPECT_EQ(nullptr, BackLink(members[0]));
    // Clearing takes the link off each remaining member but deletes none of them, unlike the plain
    // map.
    relation->Clear();
    EXPECT_EQ(nullptr, BackLink(members[1]));
    EXPECT_EQ(0, relation->GetCount());
    ASSERT_TRUE(db.Commit(0));
    for (HTarget* member : members)
        EXPECT_TRUE(db.HasOID(member->GetOID()));
}

// Unlinking the relation from its owner has the same effect on the members as Clear: links gone,
// objects kept.
TEST_F(DWordRelationTest, DeletingTheRelationOnlyUnlinks)
{
    ASSERT_EQ(1, relation->Insert(Int(1), members[0]));
    ASSERT_EQ(1, relation->Insert(Int(2), members[1]));
    ASSERT_EQ(1, owner->UnlinkRelation("byId"));
    EXPECT_EQ(nullptr, BackLink(members[0]));
    EXPECT_EQ(nullptr, BackLink(members[1]));
    ASSERT_TRUE(db.Commit(0));
    EXPECT_TRUE(db.HasOID(members[0]->GetOID()));
    EXPECT_TRUE(db.HasOID(members[1]->GetOID()));
}

}  // namespace
