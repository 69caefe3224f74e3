// Stored objects with named members: archive bytes, name rules, contained
// objects, and every relation kind with its partner side, through archive
// and reload.

#include <gtest/gtest.h>

#include <vector>

#include "HTestDatabase.h"
#include "HTestKeyedRelation.h"
#include "core/HValue.h"
#include "objdb/HContainerList.h"
#include "objdb/HRecordInterface.h"
#include "objdb/HRelationList.h"
#include "objdb/HTarget.h"

namespace {

// Each test starts on a fresh database. Pointers taken before a Reload belong to objects that are
// dropped from memory, so tests fetch targets again through Root afterwards and carry only OIDs
// across.
class HTargetTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test works on a database
    // that did not open.
    void SetUp() override { ASSERT_TRUE(db.Create("test", HDatabase::kModeReadWrite)); }

    // A new target, stored under the root by name.
    HTarget* Stored(const char* name)
    {
        // CreateObject gives an object with OID 0; storing it under the root is what assigns the
        // OID. The root itself holds OID 1, so the first target stored in a test gets 2.
        HTarget* target = ToTarget(db.CreateObject("Object"));
        // EXPECT is needed here because gtest's ASSERT macros return without a value and cannot
        // stand in a function that returns a pointer.
        EXPECT_EQ(1, db.SetRootObject(name, target));
        return target;
    }

    HTarget* Root(const char* name) { return ToTarget(db.GetRootObject(name)); }

    // Commit, forget everything in memory and load the root again.
    void Reload() { ASSERT_TRUE(db.CommitAndReload(0)); }

    // Gives null when the target has no relation of that name, which is how the tests show that a
    // back link is gone.
    static HRelationItem* Item(HTarget* target, const char* name)
    {
        return target->GetRelationItemMap().Find(name);
    }

    static std::vector<uint32_t> Members(HObject* list)
    {
        // A null list or one of another class gives an empty vector, so callers can pass the
        // result of GetRelation straight in.
        HContainerList* container = dynamic_cast<HContainerList*>(list);
        return container == nullptr ? std::vector<uint32_t>() : container->GetOIDs();
    }

    HTestDatabase db;
};

// Pins the record layout byte by byte, so a change to the archive order or to a count field shows
// up here first.
TEST_F(HTargetTest, RecordBytesOfASmallTarget)
{
    HTarget* target = Stored("t");
    target->SetPropertyInt("n", 5);
    Reload();
    // These fields take 47 bytes: 4 for the capacity, 4 for the OID, 12 for the class name, 4 for
    // the property count, 7 for the name, 8 for the value and 4 for each of the two empty lists.
    const std::vector<uint8_t> expected = {
        0x40, 0, 0, 0,                                  // capacity 64
        0x02, 0, 0, 0,                                  // OID 2
        0x06, 0, 0xFE, 0xFF, 0, 0, 'O', 'b', 'j', 'e', 'c', 't',
        0x01, 0, 0, 0,                                  // one property
        0x01, 0, 0xFE, 0xFF, 0, 0, 'n',                 // name
        0x01, 0, 0, 0, 0x05, 0, 0, 0,                   // integer 5
        0, 0, 0, 0,                                     // no objects
        0, 0, 0, 0,                                     // no relations
    };
    std::vector<uint8_t> record = db.GetRecord(2);
    // The size has to be certain before the next line, which builds a range of 47 bytes from the
    // start of the record.
    ASSERT_EQ(64u, record.size());
    EXPECT_EQ(expected, std::vector<uint8_t>(record.begin(), record.begin() + expected.size()));
    // The remaining 17 of the 64 bytes are the tail and must be zero.
    for (size_t i = expected.size(); i < record.size(); i++)
        EXPECT_EQ(0, record[i]) << i;
}

// Compares two generations of records: one written from objects built in memory, the other from
// the same objects read back. A member that is lost, reordered or changed by reading makes the two
// differ.
TEST_F(HTargetTest, EveryMemberKindArchivesAndReloadsByteExactly)
{
    HTarget* a = Stored("a");
    HTarget* b = Stored("b");
    a->SetPropertyText("text", "abc", 3);
    a->SetPropertyDouble("d", 1.5);
    a->SetPropertyTimeStamp("ts", 100);
    ASSERT_EQ(1, a->SetObject("child", db.CreateObject("Record")));
    // Besides the item "peer" in a, this puts a back link "back" in b, so b's record is part of
    // the comparison too.
    ASSERT_EQ(1, a->SetRelation("peer", b, "back", 0));
    ASSERT_EQ(1, a->SetRelation("members", db.CreateObject("Relation"), "owner", 2));
    HValue key;
    key.SetCString("k");
    ASSERT_EQ(1, a->SetRelation("byKey", db.CreateObject("TestKeyedRelation"), "keyedIn", 4));
    // The keyed insert and the Add below each leave a back link in b, under "keyedIn" and "owner",
    // so one target ends up holding back links of several kinds.
    ASSERT_EQ(1, ToMap(a->GetRelation("byKey", 4))->Insert(key, b));
    ToCollection(a->GetRelation("members", 2))->Add(b);
    Reload();
    // Nothing was removed, so every OID from 1 to the last has both a record and an object that
    // can be loaded.
    uint32_t last = db.GetLastOID();
    std::vector<std::vector<uint8_t>> before;
    for (uint32_t oid = 1; oid <= last; oid++)
        before.push_back(db.GetRecord(oid));

    HTarget* again = Root("a");
    ASSERT_NE(nullptr, again);
    // The property was stored as "text"; names are found without regard to case.
    EXPECT_STREQ("abc", again->GetProperty("TEXT").GetCString());
    EXPECT_EQ(1.5, again->GetProperty("d").GetDouble());
    EXPECT_EQ(HValue::kTimeStamp, again->GetProperty("ts").GetType());
    EXPECT_NE(nullptr, ToRecord(again->GetObject("child")));
    // Every object written again from what was read gives the same bytes.
    for (uint32_t oid = 1; oid <= last; oid++) {
        HPersist* object = db.LoadObject(oid);
        ASSERT_NE(nullptr, object) << oid;
        // A commit writes only objects marked as modified. Without the mark the old records would
        // stay in place and the comparison would prove nothing.
        object->SetModified();
    }
    Reload();
    for (uint32_t oid = 1; oid <= last; oid++)
        EXPECT_EQ(before[oid - 1], db.GetRecord(oid)) << oid;
}

TEST_F(HTargetTest, TargetsThatHoldThemselvesAreRemovedOnce)
{
    // Only a damaged file makes a target hold itself, or two targets hold
    // each other; removing them ends and touches nothing freed.
    HTarget* a = Stored("a");
    HTarget* b = ToTarget(db.CreateObject("Object"));
    ASSERT_EQ(1, a->SetObject("b", b));
    // SetObject refuses an object that is already stored, so the loops have to be built by filling
    // the item maps directly. Afterwards a holds b and itself, and b holds a.
    HObjectItem* self = a->GetObjectItemMap().GetOrAdd("self");
    self->oid = a->GetOID();
    self->object = a;
    HObjectItem* back = b->GetObjectItemMap().GetOrAdd("a");
    back->oid = a->GetOID();
    back->object = a;
    // The OIDs are copied first because the removal deletes both objects and their pointers may
    // not be used after it.
    const uint32_t aOid = a->GetOID();
    const uint32_t bOid = b->GetOID();
    ASSERT_EQ(1, db.RemoveRootObject("a"));
    EXPECT_FALSE(db.HasOID(aOid));
    EXPECT_FALSE(db.HasOID(bOid));
}

// Properties, contained objects and relations share one set of names, compared without regard to
// case. Whichever kind takes a name first keeps the others from using it.
TEST_F(HTargetTest, NameRules)
{
    HTarget* t = Stored("t");
    // These words and the empty name are refused for contained objects, whatever their case, while
    // a property may be called "Objects", as the check below the loop shows.
    for (const char* reserved : {"Objects", "relations", "PROPERTIES", ""})
        EXPECT_EQ(0, t->SetObject(reserved, db.CreateObject("Object"))) << reserved;
    HValue one;
    one.SetInt(1);
    EXPECT_EQ(1, t->SetProperty("Objects", one));

    t->SetPropertyInt("x", 1);
    EXPECT_EQ(0, t->SetObject("X", db.CreateObject("Object")));
    ASSERT_EQ(1, t->SetObject("y", db.CreateObject("Object")));
    // The name already belongs to the object "y", so no property comes into being; this is read
    // back through GetProperty.
    t->SetPropertyInt("Y", 7);
    EXPECT_TRUE(t->GetProperty("y").IsEmpty());
    // "x" is a property and "Y" is the contained object "y", so neither name can become a
    // relation, even with a stored partner.
    EXPECT_EQ(0, t->SetRelation("x", Stored("p"), "q", 0));
    EXPECT_EQ(0, t->SetRelation("Y", Stored("p2"), "q", 0));
}

TEST_F(HTargetTest, PropertySetters)
{
    HTarget* t = Stored("t");
    HValue text;
    text.SetCString("v");
    ASSERT_EQ(1, t->SetProperty("p", text));
    HValue reference;
    reference.SetObject(t);
    // An object reference is no valid property value. The refusal leaves the former value "v" in
    // place, as the next check shows.
    EXPECT_EQ(0, t->SetProperty("p", reference));
    EXPECT_STREQ("v", t->GetProperty("p").GetCString());
    HValue emptyText;
    emptyText.SetCString("");
    t->SetProperty("p", emptyText);  // an empty value removes
    EXPECT_EQ(HValue::kEmpty, t->GetProperty("p").GetType());
    t->SetPropertyCString("q", "");  // a typed setter keeps an empty string
    EXPECT_EQ(HValue::kString, t->GetProperty("q").GetType());
    // A null name is answered with 0 rather than followed.
    EXPECT_EQ(0, t->CanSetProperty(nullptr));
    Reload();
    // The empty string has to come back from the record as a string and not as an empty value,
    // here looked up in the other case.
    EXPECT_EQ(HValue::kString, Root("t")->GetProperty("Q").GetType());
}

// Follows a contained object through its life: it is stored along with its parent, replaced,
// linked, unlinked and removed.
TEST_F(HTargetTest, ContainedObjects)
{
    HTarget* parent = ToTarget(db.CreateObject("Object"));
    HTarget* child = ToTarget(db.CreateObject("Object"));
    // The parent has no OID yet, so the child gets none either. Both are stored once the parent is
    // placed under the root.
    ASSERT_EQ(1, parent->SetObject("c", child));
    EXPECT_EQ(0u, child->GetOID());
    ASSERT_EQ(1, db.SetRootObject("p", parent));
    EXPECT_NE(0u, child->GetOID());
    // Taking the name again deletes this child, so its OID is kept for the check instead of the
    // pointer.
    uint32_t first = child->GetOID();

    // Taking the name again deletes the former object.
    ASSERT_EQ(1, parent->SetObject("c", db.CreateObject("Object")));
    EXPECT_FALSE(db.HasOID(first));
    EXPECT_EQ(0, parent->SetObject("d", parent->GetObject("c")));  // already stored

    HTarget* linked = Stored("linked");
    // LinkObject is the counterpart of SetObject: it wants an object that already has an OID,
    // where SetObject wants one that has none.
    EXPECT_EQ(0, parent->LinkObject("l", db.CreateObject("Object")));  // not stored
    ASSERT_EQ(1, parent->LinkObject("l", linked));
    EXPECT_EQ(0, parent->LinkObject("l", linked));
    // Unlinking frees the name but leaves the object in the database, so the same object can be
    // linked again below.
    ASSERT_EQ(1, parent->UnlinkObject(linked));
    EXPECT_TRUE(db.HasOID(linked->GetOID()));
    ASSERT_EQ(1, parent->LinkObject("l", linked));
    uint32_t linkedOid = linked->GetOID();
    ASSERT_EQ(1, parent->RemoveObject("l"));  // a linked object is deleted too
    EXPECT_FALSE(db.HasOID(linkedOid));
    EXPECT_EQ(0, parent->RemoveObject("l"));
    Reload();
    EXPECT_NE(nullptr, Root("p")->GetObject("c"));
}

TEST_F(HTargetTest, RemovingATargetRemovesItsContainedObjectsRecursively)
{
    HTarget* p = Stored("p");
    HTarget* c = ToTarget(db.CreateObject("Object"));
    p->SetObject("c", c);
    HTarget* g = ToTarget(db.CreateObject("Object"));
    c->SetObject("g", g);
    // Neither pointer outlives the Reload, so the OIDs are noted down here.
    uint32_t oids[] = {c->GetOID(), g->GetOID()};
    // After the reload the removal has to reach c and g from what the records say, not from
    // objects the test still holds in memory.
    Reload();
    ASSERT_EQ(1, db.RemoveRootObject("p"));
    for (uint32_t oid : oids)
        EXPECT_FALSE(db.HasOID(oid));
    // HasOID turns false as soon as the objects are removed, but their bytes stay until a commit.
    // The records are therefore checked after another Reload.
    Reload();
    for (uint32_t oid : oids)
        EXPECT_TRUE(db.GetRecord(oid).empty());
}

// Each call breaks one condition and must return 0: the target needs an OID, the back link needs a
// name, the relation name must be free and the partner must be a stored target.
TEST_F(HTargetTest, RelationRefusals)
{
    HTarget* loose = ToTarget(db.CreateObject("Object"));
    HTarget* b = Stored("b");
    HTarget* a = Stored("a");
    EXPECT_EQ(0, loose->SetRelation("p", b, "q", 0));  // not stored
    EXPECT_EQ(0, a->SetRelation("p", b, "", 0));
    EXPECT_EQ(0, a->SetRelation("p", b, nullptr, 0));
    // Kind 5 is the member's side of a keyed container and comes about through Insert on the map,
    // so it cannot be set directly.
    EXPECT_EQ(0, a->SetRelation("p", b, "q", 5));
    EXPECT_EQ(0, a->SetRelation("p", b, "q", 6));
    EXPECT_EQ(0, a->SetRelation("p", nullptr, "q", 0));
    a->SetPropertyInt("prop", 1);
    EXPECT_EQ(0, a->SetRelation("prop", b, "q", 0));
    EXPECT_EQ(0, a->SetRelation("p", loose, "q", 0));  // partner not stored
    EXPECT_EQ(0, a->SetRelation("p", db.CreateObject("Relation"), "q", 0));
}

// One call to SetRelation fills both sides. Each item holds the partner's OID and the name used
// there, so either side can find the other and undo the link.
TEST_F(HTargetTest, Kind0OneToOne)
{
    HTarget* a = Stored("a");
    HTarget* b = Stored("b");
    ASSERT_EQ(1, a->SetRelation("p", b, "q", 0));
    Reload();
    a = Root("a");
    b = Root("b");
    // Only a was given a relation; the item in b was made by that call and has survived the
    // reload.
    HRelationItem* back = Item(b, "q");
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(0, back->kind);
    EXPECT_EQ(a->GetOID(), back->oid);
    EXPECT_STREQ("p", back->reverseName.GetText());
    EXPECT_EQ(a, b->GetRelation("q", 0));
    EXPECT_EQ(nullptr, b->GetRelation("q", 1));  // wrong kind
    EXPECT_EQ(b, a->GetRelatedObject("P"));

    // Moving the relation to another partner undoes the old back link.
    HTarget* c = Stored("c");
    ASSERT_EQ(1, a->SetRelation("p", c, "q", 0));
    // One name holds one partner: as a's "p" now leads to c, b may not keep a link to a.
    EXPECT_EQ(nullptr, Item(b, "q"));
    EXPECT_EQ(0, a->SetRelation("p", b, "q", 1));  // kind may not change
    Reload();
    // Unlinking is called on a alone, and the "q" of c must go with it, in memory and, after the
    // next Reload, in c's record.
    ASSERT_EQ(1, Root("a")->UnlinkRelation("p"));
    EXPECT_EQ(nullptr, Item(Root("a"), "p"));
    EXPECT_EQ(nullptr, Item(Root("c"), "q"));
    Reload();
    EXPECT_EQ(nullptr, Item(Root("c"), "q"));
}

// The member's side is kind 1 and the owner's is the kind 2 container. Setting the relation from
// the member adds it to the owner's container, so that container must exist beforehand.
TEST_F(HTargetTest, Kind1ManyToOneJoinsThePartnersContainer)
{
    HTarget* owner1 = Stored("o1");
    HTarget* owner2 = Stored("o2");
    HTarget* member = Stored("m");
    EXPECT_EQ(0, member->SetRelation("owner", owner1, "members", 1));  // no container yet
    ASSERT_EQ(1, owner1->SetRelation("members", db.CreateObject("Relation"), "owner", 2));
    ASSERT_EQ(1, owner2->SetRelation("members", db.CreateObject("Relation"), "owner", 2));
    ASSERT_EQ(1, member->SetRelation("owner", owner1, "members", 1));
    Reload();
    uint32_t m = Root("m")->GetOID();
    EXPECT_EQ(std::vector<uint32_t>{m}, Members(Root("o1")->GetRelation("members", 2)));
    EXPECT_EQ(Root("o1"), Root("m")->GetRelation("owner", 1));

    // Moving the member changes three places: it leaves the list of o1, joins that of o2, and its
    // own item takes the OID of o2.
    ASSERT_EQ(1, Root("m")->SetRelation("owner", Root("o2"), "members", 1));
    Reload();
    EXPECT_TRUE(Members(Root("o1")->GetRelation("members", 2)).empty());
    EXPECT_EQ(std::vector<uint32_t>{m}, Members(Root("o2")->GetRelation("members", 2)));
    EXPECT_EQ(Root("o2")->GetOID(), Item(Root("m"), "owner")->oid);
}

// Here the links are made from the container's side: adding or removing a member sets or clears
// the member's kind 1 item.
TEST_F(HTargetTest, Kind2OneToManyKeepsBackLinks)
{
    HTarget* owner = Stored("owner");
    HTarget* other = Stored("other");
    HTarget* m1 = Stored("m1");
    HTarget* m2 = Stored("m2");
    HObject* list = db.CreateObject("Relation");
    // A container is bound to one owner together with its names. The same list offered to another
    // owner is refused, so that owner gets one of its own.
    ASSERT_EQ(1, owner->SetRelation("members", list, "owner", 2));
    EXPECT_EQ(0, other->SetRelation("members", list, "owner", 2));  // bound once
    ASSERT_EQ(1, other->SetRelation("members", db.CreateObject("Relation"), "owner", 2));
    HCollection* members = ToCollection(list);
    ASSERT_EQ(1, members->Add(m1));
    ASSERT_EQ(1, members->Add(m2));
    // A second owner's container with the same back-link name is refused.
    EXPECT_EQ(0, ToCollection(other->GetRelation("members", 2))->Add(m1));
    Reload();

    HRelationItem* back = Item(Root("m1"), "owner");
    ASSERT_NE(nullptr, back);
    // The kind seen from the member is 1 although the owner set kind 2, and the reverse name leads
    // to the owner's "members".
    EXPECT_EQ(1, back->kind);
    EXPECT_STREQ("members", back->reverseName.GetText());
    EXPECT_EQ(Root("owner"), Root("m1")->GetRelatedObject("owner"));

    // A member leaving the container loses its back link, and a member
    // dropping its back link leaves the container.
    HCollection* reloaded = ToCollection(Root("owner")->GetRelation("members", 2));
    ASSERT_EQ(1, reloaded->Remove(Root("m1")));
    EXPECT_EQ(nullptr, Item(Root("m1"), "owner"));
    ASSERT_EQ(1, Root("m2")->UnlinkRelation("owner"));
    // Both members are gone: m1 was removed through the list, m2 left by unlinking its own side.
    EXPECT_EQ(0, reloaded->GetCount());
    Reload();
    EXPECT_EQ(nullptr, Item(Root("m2"), "owner"));

    // Removing the owner deletes the container and every back link.
    ToCollection(Root("owner")->GetRelation("members", 2))->Add(Root("m1"));
    uint32_t container = Item(Root("owner"), "members")->oid;
    Reload();
    ASSERT_EQ(1, db.RemoveRootObject("owner"));
    EXPECT_FALSE(db.HasOID(container));
    EXPECT_EQ(nullptr, Item(Root("m1"), "owner"));
    Reload();
    EXPECT_EQ(nullptr, Item(Root("m1"), "owner"));
}

// Both sides have a container of kind 3, and each names the other's relation. Both have to be in
// place before the first member is added.
TEST_F(HTargetTest, Kind3ManyToManyKeepsBothContainers)
{
    HTarget* a = Stored("a");
    HTarget* b = Stored("b");
    ASSERT_EQ(1, a->SetRelation("tags", db.CreateObject("Relation"), "items", 3));
    ASSERT_EQ(1, b->SetRelation("items", db.CreateObject("Relation"), "tags", 3));
    ASSERT_EQ(1, ToCollection(a->GetRelation("tags", 3))->Add(b));
    // Only the list of a was touched; b's list received a through the relation.
    EXPECT_EQ(std::vector<uint32_t>{a->GetOID()}, Members(b->GetRelation("items", 3)));
    Reload();
    uint32_t aOid = Root("a")->GetOID();
    uint32_t bOid = Root("b")->GetOID();
    EXPECT_EQ(std::vector<uint32_t>{bOid}, Members(Root("a")->GetRelation("tags", 3)));
    EXPECT_EQ(std::vector<uint32_t>{aOid}, Members(Root("b")->GetRelation("items", 3)));

    // The removal is made from the other side than the Add, to show that either container can end
    // the link for both.
    ASSERT_EQ(1, ToCollection(Root("b")->GetRelation("items", 3))->Remove(Root("a")));
    EXPECT_TRUE(Members(Root("a")->GetRelation("tags", 3)).empty());
    Reload();
    EXPECT_TRUE(Members(Root("a")->GetRelation("tags", 3)).empty());
    EXPECT_TRUE(Members(Root("b")->GetRelation("items", 3)).empty());
}

// The owner's map is kind 4 and the member's back link kind 5. That link also keeps the key,
// because an entry in the map is found by key and OID together.
TEST_F(HTargetTest, Kind4And5KeyedContainerKeepsKeyedBackLinks)
{
    HTarget* owner = Stored("owner");
    HTarget* member = Stored("member");
    ASSERT_EQ(1, owner->SetRelation("byKey", db.CreateObject("TestKeyedRelation"), "keyedIn", 4));
    HValue key;
    key.SetInt(42);
    HMap* map = ToMap(owner->GetRelation("byKey", 4));
    ASSERT_NE(nullptr, map);
    ASSERT_EQ(1, map->Insert(key, member));
    Reload();

    HRelationItem* back = Item(Root("member"), "keyedIn");
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(5, back->kind);
    EXPECT_EQ(42, back->key.GetInt());
    EXPECT_EQ(Root("owner"), Root("member")->GetRelatedObject("keyedIn"));

    HValue newKey;
    newKey.SetInt(7);
    map = ToMap(Root("owner")->GetRelation("byKey", 4));
    // The entry is named by its old key 42 and the member's OID. The map and the back link must
    // both move to 7, or the member could no longer find its entry.
    ASSERT_EQ(1, map->Rekey(key, Root("member")->GetOID(), newKey));
    EXPECT_EQ(7, Item(Root("member"), "keyedIn")->key.GetInt());
    Reload();
    EXPECT_EQ(7, Item(Root("member"), "keyedIn")->key.GetInt());

    // The member dropping its back link leaves the map under its key.
    ASSERT_EQ(1, Root("member")->UnlinkRelation("keyedIn"));
    // The cast to the concrete test class gives access to its GetCount.
    auto* keyed = dynamic_cast<HTestKeyedRelation*>(Root("owner")->GetRelation("byKey", 4));
    ASSERT_NE(nullptr, keyed);
    EXPECT_EQ(0, keyed->GetCount());
    Reload();
    keyed = dynamic_cast<HTestKeyedRelation*>(Root("owner")->GetRelation("byKey", 4));
    EXPECT_EQ(0, keyed->GetCount());

    // Removing the map's owner takes every back link.
    ToMap(Root("owner")->GetRelation("byKey", 4))->Insert(key, Root("member"));
    Reload();
    ASSERT_EQ(1, db.RemoveRootObject("owner"));
    EXPECT_EQ(nullptr, Item(Root("member"), "keyedIn"));
}

// With one target on both ends, unlinking and removal change the item map they are working from,
// so each link must be undone once and no more.
TEST_F(HTargetTest, TargetRelatedToItselfIsRemovedCleanly)
{
    HTarget* a = Stored("a");
    ASSERT_EQ(1, a->SetRelation("self", a, "self", 0));
    ASSERT_EQ(1, a->SetRelation("p", a, "q", 0));
    ASSERT_EQ(1, a->SetRelation("members", db.CreateObject("Relation"), "owner", 2));
    // The target becomes a member of its own container and so holds both the container and the
    // back link "owner".
    ASSERT_EQ(1, ToCollection(a->GetRelation("members", 2))->Add(a));
    Reload();
    a = Root("a");
    EXPECT_EQ(a, a->GetRelatedObject("q"));
    ASSERT_EQ(1, a->UnlinkRelation("p"));
    EXPECT_EQ(nullptr, Item(a, "q"));
    ASSERT_EQ(1, db.RemoveRootObject("a"));
    Reload();
    // The count is of committed records, so the Reload has to come first. It shows that the
    // container went along with its owner.
    EXPECT_EQ(1u, db.GetRecordCount());  // only the root is left
}

// An owner can leave memory while its container and members stay. Three rounds check that the
// pointers between them are set right again each time.
TEST_F(HTargetTest, UnloadAndReloadCyclesKeepPartnersInStep)
{
    HTarget* owner = Stored("owner");
    ASSERT_EQ(1, owner->SetRelation("members", db.CreateObject("Relation"), "owner", 2));
    Reload();
    for (int round = 0; round < 3; round++) {
        HTarget* current = Root("owner");
        HObject* list = current->GetRelation("members", 2);
        ASSERT_NE(nullptr, list);
        HTarget* member = ToTarget(db.CreateObject("Object"));
        HString name;
        name.Format("m%d", round);
        // The member is stored before it is added, as the list keeps members by OID. The names m0,
        // m1 and m2 keep one round from taking the name of another.
        ASSERT_EQ(1, db.SetRootObject(name.GetText(), member));
        ASSERT_EQ(1, ToCollection(list)->Add(member));
        // A modified object cannot be unloaded, so the changes have to be committed first.
        ASSERT_TRUE(db.Commit(0));
        // The owner goes from memory while its container stays cached; the
        // owner loaded again takes the container over.
        ASSERT_TRUE(current->Unload());
        HTarget* reloaded = Root("owner");
        ASSERT_NE(nullptr, reloaded);
        HObject* sameList = reloaded->GetRelation("members", 2);
        // The same pointer shows that the container was not read a second time, and the owner
        // check after it that it no longer points to the unloaded owner.
        EXPECT_EQ(list, sameList);
        EXPECT_EQ(reloaded, dynamic_cast<HRelation*>(ToRelation(sameList))->GetOwner());
        EXPECT_EQ(reloaded, member->GetRelatedObject("owner"));
        // Leaving and joining again works through the new owner and the old container together;
        // the count ends where it was, at round + 1.
        ASSERT_EQ(1, member->UnlinkRelation("owner"));
        ASSERT_EQ(1, ToCollection(sameList)->Add(member));
        EXPECT_EQ(round + 1, ToCollection(sameList)->GetCount());
        // One full reload in the middle makes the last round start from records instead of cached
        // objects.
        if (round == 1)
            Reload();
    }
    Reload();
    EXPECT_EQ(3, ToCollection(Root("owner")->GetRelation("members", 2))->GetCount());
}

}  // namespace
