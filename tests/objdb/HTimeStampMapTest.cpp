// Time-stamp and date maps ("TimeStampMap", "TimeStampRelation",
// "DateMap", "DateRelation"): accepted key values, key order, the item
// records, seeking with values of other types, and the relation forms.

#include "objdb/HTimeStampMap.h"

#include <gtest/gtest.h>

#include <vector>

#include "HBTreeMapTestSupport.h"
#include "objdb/HDateMap.h"
#include "objdb/HTarget.h"

namespace {

using btreetest::Int;
using btreetest::MakeRecord;
using btreetest::PutInt32;

HValue Stamp(int32_t seconds)
{
    HValue v;
    v.SetTimeStamp(seconds);
    return v;
}

HValue Date(int y, int m, int d)
{
    HValue v;
    v.SetDate(HDate(y, m, d));
    return v;
}

// Each test has its own new database. The maps are stored under the root by name, while the
// objects put into them start out unstored.
class HTimeStampMapTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(db.Create("test", HDatabase::kModeReadWrite)); }

    // Returns null when the class is unknown, is not an M or cannot be stored, so callers check
    // one result.
    template <class M>
    M* NewStored(const char* className, const char* name)
    {
        M* made = dynamic_cast<M*>(db.CreateObject(className));
        if (made == nullptr || db.SetRootObject(name, made) != 1)
            return nullptr;
        return made;
    }

    // The object has no OID yet. A plain map stores it on insert; a relation form refuses it until
    // it has been stored.
    HTarget* NewObject(int no)
    {
        HTarget* object = ToTarget(db.CreateObject("Object"));
        object->SetProperty("No", Int(no));
        return object;
    }

    // The "No" of every object a cursor page yields.
    static std::vector<int> Page(HObject* rowSet)
    {
        std::vector<int> seen;
        HIterator* it = ToCollection(rowSet)->GetIterator();
        while (it->HasNext())
            seen.push_back(it->GetNext()->GetProperty("No").GetInt());
        return seen;
    }

    HTestDatabase db;
};

// Three stamps around zero are used: 100 for No 1, -86400 for No 2 and 0 for No 3. Read as
// unsigned, -86400 would be 4294880896 and sort last, so the order shows that keys are signed.
TEST_F(HTimeStampMapTest, TimeStampKeysOnlyAndSignedOrder)
{
    HTimeStampMap* map = NewStored<HTimeStampMap>("TimeStampMap", "map");
    ASSERT_NE(nullptr, map);
    EXPECT_EQ(1, map->GetReverse());  // newest first
    HTarget* refused = NewObject(0);
    EXPECT_EQ(0, map->Insert(Int(100), refused));
    // A refused insert must not store the object, which still has no OID.
    EXPECT_EQ(0u, refused->GetOID());
    HTarget* at100 = NewObject(1);
    HTarget* before1970 = NewObject(2);
    HTarget* atEpoch = NewObject(3);
    ASSERT_EQ(1, map->Insert(Stamp(100), at100));
    ASSERT_EQ(1, map->Insert(Stamp(-86400), before1970));
    ASSERT_EQ(1, map->Insert(Stamp(0), atEpoch));
    // The number is the same as that of a stored key, but an integer is not a time stamp and finds
    // nothing.
    EXPECT_EQ(0, map->ContainsKey(Int(100)));
    EXPECT_EQ(1, map->ContainsKey(Stamp(100)));
    EXPECT_EQ(at100, map->Lookup(Stamp(100), at100->GetOID()));

    HObject* rowSet = map->GetObject("RowSet");
    rowSet->SetProperty("Rows", Int(10));
    // Newest first gives 100, 0, -86400, that is No 1, 3, 2; with "Reverse" at 0 the same page
    // runs the other way.
    EXPECT_EQ((std::vector<int>{1, 3, 2}), Page(rowSet));
    map->SetProperty("Reverse", Int(0));
    rowSet->SetProperty("Rows", Int(10));
    EXPECT_EQ((std::vector<int>{2, 3, 1}), Page(rowSet));

    // A date as "Head" counts as the time stamp 0.
    map->SetProperty("Reverse", Int(1));
    rowSet->SetProperty("Head", Date(2020, 5, 1));
    // Starting at 0 and going back in time, the page leaves out the stamp 100 and holds No 3 and
    // No 2.
    EXPECT_EQ((std::vector<int>{3, 2}), Page(rowSet));

    // Items are uint32 OID, int32 seconds.
    ASSERT_TRUE(db.Commit(0));
    // The node holds its count and then the items in ascending key order, although the map is set
    // to show the newest first.
    std::vector<uint8_t> node;
    PutInt32(node, 3);
    PutInt32(node, before1970->GetOID());
    PutInt32(node, static_cast<uint32_t>(-86400));
    PutInt32(node, atEpoch->GetOID());
    PutInt32(node, 0);
    PutInt32(node, at100->GetOID());
    PutInt32(node, 100);
    PutInt32(node, 0);
    EXPECT_EQ(MakeRecord(map->GetRootOID(), "TimeStampNode", node), db.GetRecord(map->GetRootOID()));
}

// Only a plain date is accepted as a key, but seeking is wider: a date-time or a time stamp given
// as "Head" is taken by its date.
TEST_F(HTimeStampMapTest, DateKeysOrderAndSeekByOtherValues)
{
    HDateMap* map = NewStored<HDateMap>("DateMap", "map");
    ASSERT_NE(nullptr, map);
    HValue dateTime;
    dateTime.SetDateTime(HDateTime(HDate(2024, 3, 10), HTime(12, 0, 0, 0)));
    EXPECT_EQ(0, map->Insert(dateTime, NewObject(0)));
    EXPECT_EQ(0, map->Insert(Stamp(0), NewObject(0)));
    ASSERT_EQ(1, map->Insert(Date(2024, 3, 10), NewObject(1)));
    ASSERT_EQ(1, map->Insert(Date(2024, 3, 10), NewObject(2)));  // equal keys are kept in order
    ASSERT_EQ(1, map->Insert(Date(2023, 12, 31), NewObject(3)));
    ASSERT_EQ(1, map->Insert(Date(2024, 3, 11), NewObject(4)));

    HObject* rowSet = map->GetRowSet();
    rowSet->SetProperty("Rows", Int(2));
    // No 4 has the latest date. No 1 and No 2 share the next one, and reversing the order puts the
    // later insert, No 2, ahead. The page is full at two rows.
    EXPECT_EQ((std::vector<int>{4, 2}), Page(rowSet));  // latest first, later insert first
    // The next object in line is No 1, whose key is the date expected here.
    const HValue& next = rowSet->GetProperty("Next");
    ASSERT_EQ(HValue::kDate, next.GetType());
    EXPECT_EQ(0, next.Compare(Date(2024, 3, 10)));

    map->SetProperty("Reverse", Int(0));
    rowSet->SetProperty("Rows", Int(10));
    rowSet->SetProperty("Head", dateTime);  // a date-time serves as "Head"
    // No 3, dated 2023-12-31, lies before the head. Both objects of 10 March are included, now in
    // the order they were inserted.
    EXPECT_EQ((std::vector<int>{1, 2, 4}), Page(rowSet));
    rowSet->SetProperty("Head", Stamp(HDateTime(HDate(2024, 3, 11), HTime(9, 0, 0, 0)).GetTimeStamp()));
    // Nine o'clock on 11 March falls on the date of No 4, which is the only object from that day
    // on.
    EXPECT_EQ((std::vector<int>{4}), Page(rowSet));  // a time stamp by its local date
}

// Checks the four key bytes of a date first, then writes a node by hand to see how a key with the
// unset date is read, ordered and joined by new dates.
TEST_F(HTimeStampMapTest, DateItemRecordAndTheUnsetDate)
{
    HDateMap* map = NewStored<HDateMap>("DateMap", "map");
    HTarget* dated = NewObject(1);
    ASSERT_EQ(1, map->Insert(Date(1999, 1, 2), dated));
    ASSERT_TRUE(db.Commit(0));
    const uint32_t root = map->GetRootOID();
    std::vector<uint8_t> node;
    PutInt32(node, 1);
    PutInt32(node, dated->GetOID());
    // The year 1999 is 0x07CF, stored low byte first as CF 07.
    for (uint8_t byte : {0xCF, 0x07, 0x01, 0x02})  // 1999 little-endian, month, day
        node.push_back(byte);
    PutInt32(node, 0);
    ASSERT_EQ(MakeRecord(root, "DateNode", node), db.GetRecord(root));

    // An item whose key bytes are 00 80 FF FF holds the unset date, which
    // sorts before every date.
    HTarget* undated = NewObject(2);
    // Stored on its own, outside the map, so that the handmade node can refer to a real OID.
    ASSERT_TRUE(undated->Insert());
    ASSERT_TRUE(db.Commit(0));
    // Closing drops the loaded objects, so the OIDs needed for the new records are read before it.
    const uint32_t mapOID = map->GetOID();
    const uint32_t undatedOID = undated->GetOID();
    const uint32_t datedOID = dated->GetOID();
    // The records are replaced while the database is closed; otherwise the cached node and map
    // would be used in place of the new bytes.
    ASSERT_TRUE(db.Close());
    node.clear();
    PutInt32(node, 2);
    PutInt32(node, undatedOID);
    for (uint8_t byte : {0x00, 0x80, 0xFF, 0xFF})
        node.push_back(byte);
    PutInt32(node, datedOID);
    for (uint8_t byte : {0xCF, 0x07, 0x01, 0x02})
        node.push_back(byte);
    PutInt32(node, 0);
    db.SetRecord(root, MakeRecord(root, "DateNode", node));
    // The map's own record is written anew as well, to go with a node that now has two items.
    std::vector<uint8_t> body;
    PutInt32(body, 2);
    PutInt32(body, root);
    db.SetRecord(mapOID, MakeRecord(mapOID, "DateMap", body));
    ASSERT_TRUE(db.Open("test", HDatabase::kModeReadWrite));

    // The old map pointer belongs to the closed session, so the map is fetched again by name.
    map = dynamic_cast<HDateMap*>(db.GetRootObject("map"));
    ASSERT_NE(nullptr, map);
    map->SetProperty("Reverse", Int(0));
    map->GetRowSet()->SetProperty("Rows", Int(10));
    EXPECT_EQ((std::vector<int>{2, 1}), Page(map->GetRowSet()));
    // A new date is filed after the unset one.
    ASSERT_EQ(1, map->Insert(Date(1900, 1, 1), NewObject(3)));
    map->GetRowSet()->SetProperty("Rows", Int(10));
    // 1900 lies after the unset date and before 1999, so No 3 goes between No 2 and No 1.
    EXPECT_EQ((std::vector<int>{2, 3, 1}), Page(map->GetRowSet()));
}

// Both relation forms are bound as kind 4 containers with different back-link names, so one member
// can belong to both and leave them separately.
TEST_F(HTimeStampMapTest, RelationFormsLinkTheirMembers)
{
    HTarget* owner = NewStored<HTarget>("Object", "owner");
    HTimeStampMap* stamps = dynamic_cast<HTimeStampMap*>(db.CreateObject("TimeStampRelation"));
    HDateMap* dates = dynamic_cast<HDateMap*>(db.CreateObject("DateRelation"));
    ASSERT_EQ(1, owner->SetRelation("byTime", stamps, "timeOwner", 4));
    ASSERT_EQ(1, owner->SetRelation("byDate", dates, "dateOwner", 4));
    // The casts give both pointers one type, which the list in braces needs.
    for (HObject* relation : {static_cast<HObject*>(stamps), static_cast<HObject*>(dates)}) {
        EXPECT_NE(nullptr, relation->GetInterface(kInterfaceRelation));
        EXPECT_NE(nullptr, relation->GetInterface(kInterfaceMap));
    }

    HTarget* member = NewObject(1);
    EXPECT_EQ(0, stamps->Insert(Stamp(5), member));  // members must be stored
    ASSERT_TRUE(member->Insert());
    ASSERT_EQ(1, stamps->Insert(Stamp(5), member));
    ASSERT_EQ(1, dates->Insert(Date(2024, 1, 1), member));
    // The insert has left a back link in the member under the name given to SetRelation.
    EXPECT_NE(nullptr, member->GetRelationItemMap().Find("timeOwner"));
    // The two ways out are both tried: removing a single entry by key and OID, and clearing a
    // whole map. Each must take its own back link with it.
    ASSERT_EQ(1, stamps->Remove(Stamp(5), member->GetOID()));
    dates->Clear();
    EXPECT_EQ(nullptr, member->GetRelationItemMap().Find("timeOwner"));
    EXPECT_EQ(nullptr, member->GetRelationItemMap().Find("dateOwner"));
    ASSERT_TRUE(db.Commit(0));
    EXPECT_TRUE(db.HasOID(member->GetOID()));  // unlinked, not deleted
}

}  // namespace
