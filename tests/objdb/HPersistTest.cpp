// Persistent objects and the database interface: capacity rule, the
// new-object and modified lists, removal, unloading and reloading.

#include <gtest/gtest.h>

#include "HTestDatabase.h"
#include "core/HException.h"
#include "core/HValue.h"
#include "objdb/HTarget.h"

namespace {

// A stored object whose archive size the test chooses.
class SizedObject : public HPersist {
public:
    // A null database is allowed here: the capacity test builds these on the stack, outside any
    // database's lists.
    SizedObject(HDatabase* database, int32_t size) : HPersist(database), m_size(size) {}
    const char* GetClassName() override { return "Sized"; }
    void Read(HDatabaseBuffer&) override {}
    void Write(HDatabaseBuffer&) override {}
    int32_t GetArchiveSize() override { return m_size; }

private:
    int32_t m_size;
};

// Each test gets its own database, which already holds a root object. That is why the first
// inserted object receives OID 2 and record counts start at 1.
class HPersistTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes googletest skip the test body, so no test runs on a database
    // that was not created.
    void SetUp() override { ASSERT_TRUE(db.Create("test", HDatabase::kModeReadWrite)); }

    // The object comes back uninserted: its OID is 0 and it sits on the new-object list until
    // Insert, or until it is attached to a stored object.
    HTarget* NewTarget() { return ToTarget(db.CreateObject("Object")); }

    HTestDatabase db;
};

TEST(HPersistCapacityTest, SmallestPowerOfTwoFrom64UpTo64MiB)
{
    struct Case {
        int32_t size;
        // The pairs sit on both sides of each step: 64 still fits 64, while 65 doubles to 128 and
        // 129 to 256. The last pair is the limit itself, 64 MiB, which is still accepted.
        int32_t capacity;
    } cases[] = {{1, 64}, {64, 64}, {65, 128}, {128, 128}, {129, 256}, {0x4000000, 0x4000000}};
    for (const Case& c : cases) {
        SizedObject object(nullptr, c.size);
        // The return value is the unrounded archive size; the rounded capacity is read separately
        // through GetCapacity.
        EXPECT_EQ(c.size, object.ComputeCapacity());
        EXPECT_EQ(c.capacity, object.GetCapacity()) << c.size;
    }
    SizedObject tooLarge(nullptr, 0x4000001);
    try {
        tooLarge.ComputeCapacity();
        // Reached only when nothing was thrown. One byte above the limit must raise an exception
        // rather than round up to 128 MiB.
        FAIL() << "no exception";
    } catch (const HToolsException& e) {
        EXPECT_EQ(ToolsError::RecordTooLarge, e.GetCode());
    }
}

TEST_F(HPersistTest, HeaderSizeAndInterfaces)
{
    HTarget* target = NewTarget();
    ASSERT_NE(nullptr, target);
    // "Object" is 6 bytes; the header adds 14; three empty member maps 12.
    EXPECT_EQ(6 + 14 + 12, target->GetArchiveSize());
    EXPECT_EQ(static_cast<HPersist*>(target), ToPersist(target));
    EXPECT_EQ(target, ToTarget(target));
    // Asking for an interface the object lacks gives null, and ToCollection likewise, so callers
    // can probe an object's kind.
    EXPECT_EQ(nullptr, target->GetInterface(8));
    EXPECT_EQ(nullptr, ToCollection(target));
}

TEST_F(HPersistTest, NewObjectIsWrittenOnlyAfterInsert)
{
    HTarget* target = NewTarget();
    target->SetPropertyInt("n", 1);
    EXPECT_TRUE(target->IsModified());
    EXPECT_EQ(0u, target->GetOID());
    // The change sets the object's own modified flag, but while it has no OID it is tracked on the
    // new-object list alone.
    EXPECT_EQ(1u, db.GetNewObjects().GetCount());
    EXPECT_TRUE(db.GetModifiedObjects().IsEmpty());
    ASSERT_TRUE(db.Commit(0));
    EXPECT_EQ(1u, db.GetRecordCount());  // the root only

    // Insert assigns the next OID and moves the object from the new-object list to the modified
    // list. It becomes clean only with the commit that writes it.
    ASSERT_TRUE(target->Insert());
    EXPECT_EQ(2u, target->GetOID());
    EXPECT_TRUE(db.GetNewObjects().IsEmpty());
    EXPECT_EQ(1u, db.GetModifiedObjects().GetCount());
    EXPECT_FALSE(target->IsClean());
    ASSERT_TRUE(db.Commit(0));
    EXPECT_TRUE(target->IsClean());
    EXPECT_EQ(2u, db.GetRecordCount());
    EXPECT_FALSE(target->Insert());  // a stored object keeps its OID
    EXPECT_TRUE(db.GetModifiedObjects().IsEmpty());
}

TEST_F(HPersistTest, ModifiedListKeepsOrderAndTakesEachObjectOnce)
{
    HTarget* a = NewTarget();
    HTarget* b = NewTarget();
    a->Insert();
    b->Insert();
    // This commit empties the modified list, so the order checked below comes from the property
    // changes and not from the inserts.
    ASSERT_TRUE(db.Commit(0));
    // b changes first and so leads the list, although a has the lower OID. Its second change
    // neither adds an entry nor moves it.
    b->SetPropertyInt("x", 1);
    a->SetPropertyInt("x", 1);
    b->SetPropertyInt("y", 2);
    HPersistList& modified = db.GetModifiedObjects();
    ASSERT_EQ(2u, modified.GetCount());
    HPosition pos = modified.GetHeadPosition();
    // GetNext returns the entry at pos and advances pos, which becomes null after the last entry.
    EXPECT_EQ(b, modified.GetNext(pos));
    EXPECT_EQ(a, modified.GetNext(pos));
    EXPECT_EQ(nullptr, pos);
}

TEST_F(HPersistTest, RemoveAndUnload)
{
    HTarget* loose = NewTarget();
    loose->Remove();  // never inserted: nothing happens
    EXPECT_EQ(1u, db.GetNewObjects().GetCount());

    HTarget* target = NewTarget();
    target->Insert();
    uint32_t oid = target->GetOID();
    target->SetPropertyInt("n", 1);
    EXPECT_FALSE(target->Unload());  // unsaved changes keep it
    EXPECT_TRUE(db.IsCached(oid));
    ASSERT_TRUE(db.Commit(0));
    // Once clean, the object may leave the cache. The target pointer is not used after this; the
    // object is fetched again by its OID.
    EXPECT_TRUE(target->Unload());
    EXPECT_FALSE(db.IsCached(oid));

    HPersist* again = db.LoadObject(oid);
    ASSERT_NE(nullptr, again);
    EXPECT_EQ(1, again->GetRefCount());
    EXPECT_EQ(1, again->GetProperty("n").GetInt());
    again->SetPropertyInt("n", 2);
    again->Remove();  // also leaves the modified list
    EXPECT_TRUE(db.GetModifiedObjects().IsEmpty());
    // The OID is gone as soon as Remove returns; the stored record is checked after the commit.
    EXPECT_FALSE(db.HasOID(oid));
    ASSERT_TRUE(db.Commit(0));
    EXPECT_TRUE(db.GetRecord(oid).empty());
    EXPECT_EQ(nullptr, db.LoadObject(oid));
}

TEST_F(HPersistTest, DeletingAQueuedObjectTakesItOffTheModifiedList)
{
    HTarget* target = NewTarget();
    target->Insert();
    ASSERT_EQ(1u, db.GetModifiedObjects().GetCount());
    ASSERT_TRUE(db.DeleteObject(target));  // past HPersist::Remove
    EXPECT_TRUE(db.GetModifiedObjects().IsEmpty());
    // The commit has to succeed with the deleted object no longer queued, leaving just the root's
    // record.
    EXPECT_TRUE(db.Commit(0));
    EXPECT_EQ(1u, db.GetRecordCount());
}

TEST_F(HPersistTest, LoadHandsOutCachedObjectWithoutNewReference)
{
    HTarget* target = NewTarget();
    target->Insert();
    // The OID is saved before the reload, because the reload drops the cached object and the old
    // pointer must not be used again.
    uint32_t oid = target->GetOID();
    ASSERT_TRUE(db.CommitAndReload(0));
    int32_t wasRead = -1;
    HPersist* first = db.LoadObject(oid, &wasRead);
    EXPECT_EQ(1, wasRead);
    HPersist* second = db.LoadObject(oid, &wasRead);
    EXPECT_EQ(0, wasRead);
    EXPECT_EQ(first, second);
    EXPECT_EQ(1, first->GetRefCount());
}

TEST_F(HPersistTest, CommitAndReloadAfterFailedCommitKeepsEverything)
{
    HTarget* root = db.GetRoot();
    root->SetPropertyInt("n", 1);
    // Only the next commit fails. The root stays the same object with its change still pending, so
    // the second CommitAndReload can write it.
    db.FailNextCommit();
    EXPECT_FALSE(db.CommitAndReload(0));
    EXPECT_EQ(root, db.GetRoot());
    EXPECT_EQ(1, root->GetProperty("n").GetInt());
    ASSERT_TRUE(db.CommitAndReload(0));
    EXPECT_NE(nullptr, db.GetRoot());
    EXPECT_EQ(1, db.GetRoot()->GetProperty("n").GetInt());
}

TEST_F(HPersistTest, ClosedAndReadOnlyDatabasesRefuse)
{
    db.GetRoot()->SetPropertyInt("n", 1);
    ASSERT_TRUE(db.Close());
    EXPECT_EQ(nullptr, db.CreateObject("Object"));
    EXPECT_EQ(nullptr, db.GetRootObject("x"));
    EXPECT_EQ(0, db.SetRootObject("x", nullptr));
    EXPECT_FALSE(db.Commit(0));
    EXPECT_EQ(0u, db.GetLastOID());

    // The records outlive Close, so the same database opens again under its name, without the
    // uncommitted change.
    ASSERT_TRUE(db.Open("test", HDatabase::kModeReadOnly));
    EXPECT_TRUE(db.GetRoot()->GetProperty("n").IsEmpty());  // dropped at close
    // In read-only mode an object can still be changed in memory; it is the commit that refuses.
    db.GetRoot()->SetPropertyInt("n", 1);
    EXPECT_FALSE(db.Commit(0));
}

TEST_F(HPersistTest, ResetDiscardsNewObjectsAndTheirChildren)
{
    HTarget* parent = NewTarget();
    HTarget* child = NewTarget();
    ASSERT_EQ(1, parent->SetObject("child", child));
    // The parent is not stored itself, so attaching a child gives the child no OID. Setting a root
    // object does, as RootObjectsByName shows.
    EXPECT_EQ(0u, child->GetOID());
    db.Reset();  // the leak checker sees both go
    EXPECT_TRUE(db.GetNewObjects().IsEmpty());
    EXPECT_EQ(nullptr, db.GetRoot());
}

TEST_F(HPersistTest, RootObjectsByName)
{
    HTarget* child = NewTarget();
    ASSERT_EQ(1, db.SetRootObject("Users", child));
    EXPECT_EQ(child, db.GetRootObject("users"));
    uint32_t oid = child->GetOID();
    EXPECT_NE(0u, oid);
    ASSERT_TRUE(db.CommitAndReload(0));
    HObject* reloaded = db.GetRootObject("Users");
    ASSERT_NE(nullptr, reloaded);
    EXPECT_EQ(oid, reloaded->GetOID());
    // Removing the name also deletes the object it stood for, so its OID disappears too.
    EXPECT_EQ(1, db.RemoveRootObject("Users"));
    EXPECT_FALSE(db.HasOID(oid));
}

}  // namespace
