// Transient objects: properties, children, and the list, vector and record
// surfaces over the same storage.

#include <gtest/gtest.h>

#include "HTestDatabase.h"
#include "objdb/HTarget.h"
#include "objdb/HTmpObject.h"
#include "OdbTestSupport.h"

namespace {

using odbtest::IntValue;

TEST(HTmpObjectTest, Properties)
{
    // The two casts are how callers tell transient objects from stored ones: AsTmpObject hands
    // back the same pointer, while ToPersist gives null because nothing in a database stands
    // behind it.
    HTmpObject object(5);
    EXPECT_EQ(5u, object.GetOID());
    EXPECT_EQ(&object, AsTmpObject(&object));
    EXPECT_EQ(nullptr, ToPersist(&object));
    object.SetPropertyInt("n", 1);  // typed setters store nothing here
    EXPECT_TRUE(object.GetProperty("n").IsEmpty());
    EXPECT_EQ(1, object.SetProperty("Color", IntValue(2)));
    EXPECT_EQ(1, object.SetProperty("COLOR", IntValue(3)));  // one property
    EXPECT_EQ(3, object.GetProperty("color").GetInt());
    HValue reference;
    // The property refers back to the object that holds it. The reference is therefore a plain
    // link and not ownership, or destroying the holder would try to destroy it a second time.
    reference.SetObject(&object);
    EXPECT_EQ(1, object.SetProperty("self", reference));  // kept here
    EXPECT_EQ(&object, object.GetProperty("self").GetObject());
    EXPECT_EQ(0, object.SetProperty("", IntValue(1)));
    // Storing an empty value is the way to clear a property. Reading it afterwards gives the same
    // empty value as a name that never took one, such as "n" above.
    object.SetProperty("color", HValue());
    EXPECT_TRUE(object.GetProperty("color").IsEmpty());
}

TEST(HTmpObjectTest, ChildrenAreOwnedByName)
{
    HTestDatabase db;
    ASSERT_TRUE(db.Create("test", HDatabase::kModeReadWrite));
    HTmpObject parent;
    EXPECT_EQ(0, parent.SetObject("s", db.GetRoot()));  // a stored object
    EXPECT_EQ(0, parent.SetObject("s", nullptr));
    // Once SetObject returns 1 the parent owns the child, which is why the test never deletes
    // first or second itself.
    HTmpObject* first = new HTmpObject(1);
    ASSERT_EQ(1, parent.SetObject("child", first));
    EXPECT_STREQ("child", first->GetName().GetText());
    // Setting a child again under its own name, in whatever case, has to leave it alone. Treating
    // this as a replacement would delete the object that is about to be stored.
    EXPECT_EQ(1, parent.SetObject("CHILD", first));  // already there
    HTmpObject* second = new HTmpObject(2);
    ASSERT_EQ(1, parent.SetObject("child", second));  // the first is deleted
    EXPECT_EQ(second, parent.GetObject("Child"));
    // The entry under "child" has to go without deleting the object, or "other" would be left with
    // a dangling pointer.
    ASSERT_EQ(1, parent.SetObject("other", second));  // moves, held once
    EXPECT_EQ(nullptr, parent.GetObject("child"));
    EXPECT_EQ(second, parent.GetObject("other"));
    EXPECT_EQ(1, parent.RemoveObject("other"));
    EXPECT_EQ(0, parent.RemoveObject("other"));
}

TEST(HTmpObjectTest, ListOwnsAndWalksItsChildren)
{
    HTmpList list;
    EXPECT_NE(nullptr, ToCollection(&list));
    EXPECT_EQ(&list, AsTmpObject(&list));
    // AddNew both creates and appends the child. It has OID 0, as the lookup and the walk below
    // show, while the named child brings its own OID 7.
    HObject* made = list.AddNew();
    HTmpObject* named = new HTmpObject(7);
    ASSERT_EQ(1, list.SetObject("n", named));
    EXPECT_EQ(0, list.AddObject(nullptr));
    HTestDatabase db;
    ASSERT_TRUE(db.Create("test", HDatabase::kModeReadWrite));
    EXPECT_EQ(0, list.AddObject(db.GetRoot()));
    // Named and unnamed children count alike, and the two refused AddObject calls leave no entry
    // behind.
    EXPECT_EQ(2, list.GetCount());
    EXPECT_EQ(made, list.GetObjectByOID(0));
    EXPECT_EQ(named, list.GetObjectByOID(7));
    EXPECT_EQ(named, list.GetObject("N"));
    std::vector<uint32_t> seen;
    HIterator* it = list.GetIterator();
    while (it->HasNext())
        seen.push_back(it->GetNext()->GetOID());
    EXPECT_EQ((std::vector<uint32_t>{0, 7}), seen);
    // Emptying hands the children back to the caller.
    list.RemoveAll();
    EXPECT_EQ(1, list.IsEmpty());
    // These deletes are needed because RemoveAll gave up ownership without destroying anything.
    // They are valid only after it, since the list would otherwise destroy the same objects again.
    delete made;
    delete named;
}

TEST(HTmpObjectTest, ValuesAndRecord)
{
    HTmpValues values;
    EXPECT_NE(nullptr, ToVector(&values));
    for (int i = 1; i <= 3; i++)
        values.Add(IntValue(i));
    std::vector<int> seen;
    HVectorIterator* it = values.GetIterator();
    while (it->HasNext())
        seen.push_back(it->GetNext().GetInt());
    EXPECT_EQ((std::vector<int>{1, 2, 3}), seen);
    // The vector surface serves appending and walking only: with 1, 2 and 3 held, access by
    // position still gives an empty value and a search for 1 gives -1.
    EXPECT_TRUE(values.GetAt(0).IsEmpty());
    EXPECT_EQ(-1, values.IndexOf(IntValue(1)));
    values.RemoveAll();
    EXPECT_EQ(1, values.IsEmpty());

    HTmpRecord record;
    EXPECT_EQ(static_cast<HRecordInterface*>(&record), ToRecord(&record));
    // A field is a property whose name is the field number in decimal, so field 3 reads back as
    // property "3". A named property counts as a field too, which makes the count 2 below.
    EXPECT_EQ(1, record.SetField(3, IntValue(30)));
    EXPECT_EQ(30, record.GetProperty("3").GetInt());
    record.SetProperty("name", IntValue(1));
    EXPECT_EQ(2, record.GetFieldCount());
    EXPECT_EQ(1, record.SetField(3, HValue()));  // removes
    EXPECT_EQ(1, record.GetFieldCount());
    // Removing a field that was never set still reports 1, unlike RemoveObject on a parent, which
    // returns 0 for an unknown name.
    EXPECT_EQ(1, record.RemoveField(99));
    record.RemoveAllFields();
    EXPECT_EQ(1, record.IsEmpty());
}

}  // namespace

TEST(HTmpObjectTest, AppendingAHeldChildMovesItToTheEnd)
{
    HTmpList list;
    auto* a = new HTmpObject(1);
    auto* b = new HTmpObject(2);
    auto* named = new HTmpObject(3);
    ASSERT_EQ(1, list.AddObject(a));
    ASSERT_EQ(1, list.AddObject(b));
    ASSERT_EQ(1, list.SetObject("n", named));
    // The order goes from 1, 2, 3 to 2, 3, 1 here, and the next call turns it into 2, 1, 3.
    ASSERT_EQ(1, list.AddObject(a));      // held already: moves to the end
    ASSERT_EQ(1, list.AddObject(named));  // keeps its name
    auto order = [&list] {
        std::vector<uint32_t> seen;
        HIterator* it = list.GetIterator();
        while (it->HasNext())
            seen.push_back(it->GetNext()->GetOID());
        return seen;
    };
    EXPECT_EQ((std::vector<uint32_t>{2, 1, 3}), order());
    EXPECT_EQ(named, list.GetObject("n"));

    // Handed back by RemoveAll, a child can be appended again (once).
    list.RemoveAll();
    ASSERT_EQ(1, list.AddObject(b));
    ASSERT_EQ(1, list.AddObject(b));
    EXPECT_EQ((std::vector<uint32_t>{2}), order());
    // The list took b back and will destroy it, so only a and named are left for the test to
    // delete.
    delete a;
    delete named;
}
