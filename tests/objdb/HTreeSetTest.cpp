// Sets ordered by OID ("TreeSet", "RelationSet"): the collection face,
// ownership against linking, walk order, counting, and the relation set's
// back links.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "HBTreeMapTestSupport.h"
#include "core/HException.h"
#include "objdb/HTreeSet.h"

namespace {

using btreetest::DWordMapTest;

// Gives each test a fresh, empty set stored in the database of the base fixture under the root
// name "set". The tests use the set pointer without owning it.
class TreeSetTest : public DWordMapTest {
protected:
    void SetUp() override
    {
        // The base fixture has to be ready first, because the set is created in the database it
        // provides.
        DWordMapTest::SetUp();
        set = NewStored<HTreeSet>("TreeSet", "set");
        ASSERT_NE(nullptr, set);
    }

    // Lists the OIDs in walk order and writes 0 for an entry whose object comes back null, so
    // tests can count members that cannot be loaded without dereferencing them.
    std::vector<uint32_t> Walk(HCollection* collection)
    {
        std::vector<uint32_t> seen;
        HIterator* walk = collection->GetIterator();
        while (walk->HasNext()) {
            HObject* object = walk->GetNext();
            seen.push_back(object != nullptr ? object->GetOID() : 0);
        }
        return seen;
    }

    HTreeSet* set = nullptr;
};

TEST_F(TreeSetTest, AddOwnsNewObjectsAndWalksByOID)
{
    HObject* object = set;
    // The set offers the collection and persist interfaces but answers null for map and relation,
    // so code that probes interfaces will not take it for a map.
    HCollection* collection = ToCollection(object);
    ASSERT_EQ(static_cast<HCollection*>(set), collection);
    EXPECT_EQ(nullptr, object->GetInterface(kInterfaceMap));
    EXPECT_EQ(nullptr, object->GetInterface(kInterfaceRelation));
    EXPECT_EQ(static_cast<HPersist*>(set), object->GetInterface(kInterfacePersist));

    std::vector<uint32_t> oids;
    for (int i = 0; i < 130; i++) {
        HTarget* member = NewObject();
        // Add accepts only objects that are not stored yet and stores them itself, which is why
        // the OID is read after the call. An object already inserted is refused and has to go
        // through LinkObject.
        ASSERT_EQ(1, collection->Add(member));
        oids.push_back(member->GetOID());
    }
    HTarget* stored = NewObject();
    ASSERT_TRUE(stored->Insert());
    EXPECT_EQ(0, collection->Add(stored));
    EXPECT_EQ(0, collection->Add(nullptr));
    EXPECT_EQ(130, collection->GetCount());
    EXPECT_EQ(0, collection->IsEmpty());
    EXPECT_EQ(130, CheckTree(nullptr, set));

    // New OIDs rise in creation order, so the reversed list is what the default walk, highest OID
    // first, should give.
    std::vector<uint32_t> descending(oids.rbegin(), oids.rend());
    EXPECT_EQ(descending, Walk(collection));
    // The call returns 0 and yet takes effect: the next walk runs upwards. The direction is not
    // kept with the set, as the walk after the reload is descending again.
    EXPECT_EQ(0, set->SetProperty("Reverse", btreetest::Int(0)));
    EXPECT_EQ(oids, Walk(collection));

    EXPECT_EQ(1, collection->ContainsOID(oids[7]));
    EXPECT_EQ(0, collection->ContainsOID(stored->GetOID()));
    EXPECT_EQ(0, collection->Contains(stored));
    HObject* found = collection->GetObjectByOID(oids[7]);
    ASSERT_NE(nullptr, found);
    EXPECT_EQ(oids[7], found->GetOID());
    EXPECT_EQ(nullptr, collection->GetObjectByOID(stored->GetOID()));

    // Kept across a reload.
    ASSERT_TRUE(db.CommitAndReload(0));
    // The set is fetched again by its root name, since the reload replaces the loaded objects and
    // the old pointer must not be used.
    set = dynamic_cast<HTreeSet*>(db.GetRootObject("set"));
    ASSERT_NE(nullptr, set);
    EXPECT_EQ(descending, Walk(set));
}

TEST_F(TreeSetTest, LinkedObjectsStayWhenUnlinkedAndGoWhenRemoved)
{
    HTarget* a = NewObject();
    HTarget* b = NewObject();
    EXPECT_EQ(0, set->LinkObject(a));  // not stored
    ASSERT_TRUE(a->Insert());
    ASSERT_TRUE(b->Insert());
    ASSERT_EQ(1, set->LinkObject(a));
    ASSERT_EQ(1, set->LinkObject(b));
    EXPECT_EQ(0, set->LinkObject(a));
    EXPECT_EQ(2, set->GetCount());

    // The OIDs are saved first because RemoveOID deletes b, after which its pointer can no longer
    // be asked. Unlinking a takes out only the entry, so a must survive the commit.
    const uint32_t aOID = a->GetOID();
    const uint32_t bOID = b->GetOID();
    ASSERT_EQ(1, set->UnlinkObject(a));
    EXPECT_EQ(0, set->UnlinkObject(a));
    ASSERT_EQ(1, set->RemoveOID(bOID));  // b is deleted
    EXPECT_EQ(0, set->RemoveOID(bOID));
    EXPECT_EQ(1, set->IsEmpty());
    ASSERT_TRUE(db.Commit(0));
    EXPECT_TRUE(db.HasOID(aOID));
    EXPECT_FALSE(db.HasOID(bOID));
}

TEST_F(TreeSetTest, RemoveAllAndRecountCoverEveryEntry)
{
    std::vector<HTarget*> members;
    for (int i = 0; i < 4; i++) {
        members.push_back(NewObject());
        ASSERT_EQ(1, set->Add(members.back()));
    }
    ASSERT_TRUE(db.Commit(0));
    // Collected while every member is still alive, as the pointers become unusable one by one
    // below.
    std::vector<uint32_t> oids;
    for (HTarget* member : members)
        oids.push_back(member->GetOID());
    members[1]->Remove();  // deleted behind the set's back

    // A set's walk yields every entry, null for the one that cannot load.
    std::vector<uint32_t> seen = Walk(set);
    EXPECT_EQ(4u, seen.size());
    EXPECT_EQ(1, std::count(seen.begin(), seen.end(), 0u));
    // Recount counts the entries in the tree, not the objects that still load, so the orphaned
    // entry keeps the total at 4.
    set->Recount();
    EXPECT_EQ(4, set->GetCount());

    ASSERT_EQ(1, set->Remove(members[2]));  // deleted: the pointer is stale now
    EXPECT_EQ(0, set->RemoveOID(oids[2]));
    // Has to get past the entry whose object is already gone and still delete the remaining
    // members.
    set->RemoveAll();
    EXPECT_EQ(0, set->GetCount());
    EXPECT_EQ(0u, Walk(set).size());
    ASSERT_TRUE(db.Commit(0));
    for (uint32_t oid : oids)
        EXPECT_FALSE(db.HasOID(oid)) << oid;
}

// A relation set turns the rules of a plain set around: Add wants an object that is already
// stored, removal keeps that object, and LinkObject and UnlinkObject are refused.
TEST_F(TreeSetTest, RelationSetLinksStoredTargets)
{
    HTarget* owner = NewStored<HTarget>("Object", "owner");
    ASSERT_NE(nullptr, owner);
    HRelationSet* relation = dynamic_cast<HRelationSet*>(db.CreateObject("RelationSet"));
    ASSERT_NE(nullptr, relation);
    HObject* object = relation;
    EXPECT_NE(nullptr, object->GetInterface(kInterfaceCollection));
    EXPECT_NE(nullptr, object->GetInterface(kInterfaceRelation));
    EXPECT_EQ(nullptr, object->GetInterface(kInterfaceMap));
    // The relation must be attached to its owner before members are added, because this call
    // supplies the name "parent" under which each member records its back link.
    ASSERT_EQ(1, owner->SetRelation("items", relation, "parent", 2));

    HTarget* member = NewObject();
    EXPECT_EQ(0, relation->Add(member));  // not stored
    ASSERT_TRUE(member->Insert());
    ASSERT_EQ(1, relation->Add(member));
    // Add also writes to the member: its item "parent" now holds the OID of the owner, so the
    // relation can be followed from either end.
    HRelationItem* link = member->GetRelationItemMap().Find("parent");
    ASSERT_NE(nullptr, link);
    EXPECT_EQ(1, link->kind);
    EXPECT_EQ(owner->GetOID(), link->oid);

    HTarget* other = NewObject();
    ASSERT_TRUE(other->Insert());
    EXPECT_EQ(0, relation->LinkObject(other));
    EXPECT_EQ(0, relation->UnlinkObject(member));

    // Both ends are cleared together. A back link left behind would still name an owner that no
    // longer lists the member.
    ASSERT_EQ(1, relation->RemoveOID(member->GetOID()));
    EXPECT_EQ(nullptr, member->GetRelationItemMap().Find("parent"));
    ASSERT_TRUE(db.Commit(0));
    EXPECT_TRUE(db.HasOID(member->GetOID()));
}

}  // namespace
