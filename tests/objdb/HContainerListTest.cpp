// Container lists ("List") and relation lists ("Relation"): ownership,
// ordering, walking and removal.

#include <gtest/gtest.h>

#include "HTestDatabase.h"
#include "core/HValue.h"
#include "objdb/HContainerList.h"
#include "objdb/HRelationList.h"
#include "objdb/HTarget.h"

namespace {

// Fixture with a list that is created but not yet stored, so a test can check the refusals of an
// unstored list before giving it a place under the root. The list pointer belongs to an object of
// the database and must be fetched again after a reload.
class HContainerListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(db.Create("test", HDatabase::kModeReadWrite));
        list = dynamic_cast<HContainerList*>(db.CreateObject("List"));
        ASSERT_NE(nullptr, list);
    }

    // Stores the list under the root and fills it with four new members.
    void FillPQRS()
    {
        // The list has to be stored first, because AddTail refuses members while it is not.
        ASSERT_EQ(1, db.SetRootObject("list", list));
        for (int i = 0; i < 4; i++) {
            HPersist* member = db.CreateObject("Object");
            ASSERT_EQ(1, list->AddTail(member));
            // A new object has no OID until the list accepts it, so the OID can be read only after
            // AddTail.
            oids[i] = member->GetOID();
        }
    }

    // Turns positions such as {Q, P} into the OIDs given to those members, for comparison with
    // GetOIDs or Walk.
    std::vector<uint32_t> Order(std::initializer_list<int> indexes)
    {
        std::vector<uint32_t> order;
        for (int i : indexes)
            order.push_back(oids[i]);
        return order;
    }

    // Collects the OIDs in the order the iterator yields them, which follows the list's "Reverse"
    // property, unlike the stored order from GetOIDs.
    std::vector<uint32_t> Walk()
    {
        std::vector<uint32_t> seen;
        HIterator* it = list->GetIterator();
        while (it->HasNext())
            seen.push_back(it->GetNext()->GetOID());
        return seen;
    }

    HTestDatabase db;
    HContainerList* list = nullptr;
    uint32_t oids[4] = {};
    // Indexes into oids, named in the order in which FillPQRS adds the members.
    enum { P, Q, R, S };
};

TEST_F(HContainerListTest, AddingNeedsAStoredListAndANewMember)
{
    HPersist* member = db.CreateObject("Object");
    EXPECT_EQ(0, list->AddTail(member));  // the list is not stored
    // A refused add leaves the member without an OID, so the same object can still be added once
    // the list is stored.
    EXPECT_EQ(0u, member->GetOID());
    ASSERT_EQ(1, db.SetRootObject("list", list));
    EXPECT_EQ(0, list->AddTail(nullptr));
    EXPECT_EQ(0, list->AddTail(db.GetRoot()));  // already stored
    ASSERT_EQ(1, list->AddTail(member));
    EXPECT_NE(0u, member->GetOID());
    // The first add stored the member, so it no longer counts as new.
    EXPECT_EQ(0, list->AddTail(member));
    HPersist* first = db.CreateObject("Object");
    ASSERT_EQ(1, list->AddHead(first));
    EXPECT_EQ(first, list->GetHead());
    EXPECT_EQ(member, list->GetTail());

    HTestDatabase other;
    ASSERT_TRUE(other.Create("other", HDatabase::kModeReadWrite));
    // This object is new and unstored, yet it is refused because it was created by a different
    // database.
    EXPECT_EQ(0, list->AddTail(other.CreateObject("Object")));  // another database
    EXPECT_EQ(0, list->AddObject(db.GetRoot()));
}

TEST_F(HContainerListTest, Ordering)
{
    FillPQRS();
    EXPECT_EQ(1, list->MoveUp(oids[Q]));
    EXPECT_EQ(Order({Q, P, R, S}), list->GetOIDs());
    EXPECT_EQ(1, list->MoveDown(oids[Q]));
    // Back in the order P, Q, R, S, a move past either end answers 0, as does a move of an OID
    // that is not in the list.
    EXPECT_EQ(0, list->MoveUp(oids[P]));
    EXPECT_EQ(0, list->MoveDown(oids[S]));
    EXPECT_EQ(0, list->MoveToHead(oids[P]));
    EXPECT_EQ(0, list->MoveToTail(oids[S]));
    EXPECT_EQ(0, list->MoveUp(999));
    EXPECT_EQ(1, list->MoveToTail(oids[P]));
    EXPECT_EQ(Order({Q, R, S, P}), list->GetOIDs());
    EXPECT_EQ(1, list->MoveToHead(oids[P]));
    EXPECT_EQ(Order({P, Q, R, S}), list->GetOIDs());
    // The result is as if each listed member moved to the tail in turn: S is there already, 999 is
    // skipped, and P follows S. Members not listed keep their order in front, giving Q, R, S, P.
    EXPECT_EQ(1, list->SetOrder({oids[S], 999, oids[P]}));
    EXPECT_EQ(Order({Q, R, S, P}), list->GetOIDs());
    EXPECT_EQ(0, list->SetOrder({}));

    ASSERT_TRUE(db.CommitAndReload(0));
    list = dynamic_cast<HContainerList*>(db.GetRootObject("list"));
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(Order({Q, R, S, P}), list->GetOIDs());
    std::vector<uint8_t> bytes = db.GetRecord(list->GetOID());
    // The layout is capacity 64, OID, name length 4, marker bytes, class name, member count and
    // the member OIDs in list order. The single-byte casts hold as long as the OIDs of this small
    // database stay below 256.
    const std::vector<uint8_t> expected = {
        0x40, 0, 0, 0, static_cast<uint8_t>(list->GetOID()), 0, 0, 0,
        0x04, 0, 0xFE, 0xFF, 0, 0, 'L', 'i', 's', 't',
        0x04, 0, 0, 0,
        static_cast<uint8_t>(oids[Q]), 0, 0, 0, static_cast<uint8_t>(oids[R]), 0, 0, 0,
        static_cast<uint8_t>(oids[S]), 0, 0, 0, static_cast<uint8_t>(oids[P]), 0, 0, 0,
    };
    // Only the 38 meaningful bytes are compared; the record runs on to its capacity.
    EXPECT_EQ(expected, std::vector<uint8_t>(bytes.begin(), bytes.begin() + expected.size()));
}

TEST_F(HContainerListTest, WalkForwardBackwardAndPastUnloadableMembers)
{
    FillPQRS();
    ASSERT_TRUE(db.CommitAndReload(0));
    list = dynamic_cast<HContainerList*>(db.GetRootObject("list"));
    EXPECT_EQ(Order({P, Q, R, S}), Walk());
    HValue one;
    one.SetInt(1);
    // Property names ignore case: three spellings are used here for one setting. It takes effect
    // on the walk, though reading it back gives an empty value.
    EXPECT_EQ(1, list->SetProperty("REVERSE", one));
    EXPECT_TRUE(list->GetProperty("Reverse").IsEmpty());
    EXPECT_EQ(Order({S, R, Q, P}), Walk());
    list->SetPropertyInt("reverse", 0);

    // A member deleted behind the list's back is skipped.
    db.LoadObject(oids[Q])->Remove();
    EXPECT_EQ(Order({P, R, S}), Walk());
    EXPECT_EQ(nullptr, list->GetObjectByOID(oids[Q]));
    // The list still holds the OID of the deleted member; only loading it fails. ContainsOID
    // therefore does not tell whether the object exists.
    EXPECT_EQ(1, list->ContainsOID(oids[Q]));
}

TEST_F(HContainerListTest, RemovalDeletesMembersUnlinkKeepsThem)
{
    FillPQRS();
    EXPECT_EQ(1, list->RemoveOID(oids[P]));
    EXPECT_FALSE(db.HasOID(oids[P]));
    HPersist* q = ToPersist(list->GetObjectByOID(oids[Q]));
    // Unlinking takes Q out of the list but leaves its object stored, whereas RemoveOID above
    // deleted P as well.
    EXPECT_EQ(1, list->UnlinkObject(q));
    EXPECT_TRUE(db.HasOID(oids[Q]));
    // LinkObject accepts a stored object, which AddTail would refuse, and puts it at the tail. The
    // list is now R, S, Q, so RemoveTail deletes Q and RemoveHead deletes R.
    EXPECT_EQ(1, list->LinkObject(q));  // back in, as a member it will delete
    EXPECT_EQ(0, list->LinkObject(q));
    EXPECT_EQ(1, list->RemoveTail());
    EXPECT_FALSE(db.HasOID(oids[Q]));
    EXPECT_EQ(1, list->RemoveHead());
    EXPECT_FALSE(db.HasOID(oids[R]));
    // The cast gives the null pointer a type, which settles the overload of Remove being called.
    EXPECT_EQ(0, list->Remove(static_cast<HPersist*>(nullptr)));
    ASSERT_TRUE(db.Commit(0));

    // Removing the list removes what is left.
    uint32_t listOid = list->GetOID();
    ASSERT_EQ(1, db.RemoveRootObject("list"));
    EXPECT_FALSE(db.HasOID(listOid));
    EXPECT_FALSE(db.HasOID(oids[S]));
    ASSERT_TRUE(db.CommitAndReload(0));
    EXPECT_EQ(1u, db.GetRecordCount());
}

TEST_F(HContainerListTest, MembersThatOwnTheirListAreReleasedOnce)
{
    // Cycles only a damaged file has: a list holding itself, and a list
    // whose member list holds the outer list again. Removing or emptying
    // them must not touch a list that is already gone.
    FillPQRS();
    auto* inner = dynamic_cast<HContainerList*>(db.CreateObject("List"));
    ASSERT_EQ(1, list->AddTail(inner));
    // The outer list is already stored, so it can enter the inner one only through LinkObject.
    ASSERT_EQ(1, inner->LinkObject(list));
    ASSERT_EQ(1, list->LinkObject(list));
    // Both OIDs are read beforehand, since the list objects must not be used once the removal has
    // run.
    uint32_t innerOid = inner->GetOID();
    uint32_t listOid = list->GetOID();
    ASSERT_EQ(1, db.RemoveRootObject("list"));
    EXPECT_FALSE(db.HasOID(listOid));
    EXPECT_FALSE(db.HasOID(innerOid));
    EXPECT_FALSE(db.HasOID(oids[S]));

    auto* again = dynamic_cast<HContainerList*>(db.CreateObject("List"));
    ASSERT_EQ(1, db.SetRootObject("again", again));
    auto* member = dynamic_cast<HContainerList*>(db.CreateObject("List"));
    ASSERT_EQ(1, again->AddTail(member));
    ASSERT_EQ(1, member->LinkObject(again));
    uint32_t memberOid = member->GetOID();
    again->RemoveAll();  // the member goes; the list it tried to remove stays
    EXPECT_FALSE(db.HasOID(memberOid));
    EXPECT_TRUE(db.HasOID(again->GetOID()));
    EXPECT_EQ(0, again->GetCount());
}

TEST_F(HContainerListTest, RelationListLinksAndUnloadableMembers)
{
    HTarget* owner = ToTarget(db.CreateObject("Object"));
    ASSERT_EQ(1, db.SetRootObject("owner", owner));
    HRelationList* relation = dynamic_cast<HRelationList*>(db.CreateObject("Relation"));
    EXPECT_NE(nullptr, ToRelation(relation));
    EXPECT_EQ(static_cast<HCollection*>(relation), ToCollection(relation));
    EXPECT_NE(nullptr, ToPersist(relation));
    EXPECT_EQ(nullptr, ToTarget(relation));
    ASSERT_EQ(1, owner->SetRelation("members", relation, "owner", 2));
    HTarget* member = ToTarget(db.CreateObject("Object"));
    // A relation list works the other way round from a container list: it takes only stored
    // objects and does not store them itself.
    EXPECT_EQ(0, relation->Add(member));  // members must be stored already
    ASSERT_EQ(1, db.SetRootObject("m", member));
    // Members enter a relation through Add; LinkObject and UnlinkObject answer 0 here even for a
    // stored object.
    EXPECT_EQ(0, relation->LinkObject(member));
    ASSERT_EQ(1, relation->Add(member));
    EXPECT_EQ(0, relation->UnlinkObject(member));

    // A member that no longer loads cannot give up its back link: it stays.
    // (Deleted at the engine level, past its own relation bookkeeping.)
    uint32_t oid = member->GetOID();
    ASSERT_TRUE(db.DeleteObject(member));
    EXPECT_EQ(0, relation->RemoveOID(oid));
    EXPECT_EQ(1, relation->ContainsOID(oid));
    // Unlike RemoveOID, RemoveAll drops the entry even though its member can no longer be loaded.
    relation->RemoveAll();
    EXPECT_EQ(0, relation->GetCount());
}

}  // namespace
