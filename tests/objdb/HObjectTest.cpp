/*
 * Pins down what the base object, collection, vector and argument list answer when a subclass
 * overrides little or nothing, and how a reference to an object is told live from dead. Many
 * defaults are compared by address with the one shared empty value, which shows that a reference
 * to it comes back and not a copy. The helper collection and vector act as their own iterators, so
 * the iterator defaults are exercised through them. The last tests pair a pointer with the serial
 * read while its object was alive, because an address can be taken again by a later object.
 */
#include "objdb/HObject.h"

#include <gtest/gtest.h>

#include <new>
#include <utility>
#include <vector>

#include "core/HException.h"
#include "core/HValue.h"
#include "objdb/HArgs.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HVector.h"

namespace {

TEST(HObjectTest, PlainObjectAnswersWithDefaults)
{
    HObject object;
    for (int kind = 0; kind <= 10; ++kind) EXPECT_EQ(object.GetInterface(kind), nullptr) << kind;
    EXPECT_EQ(object.GetOID(), 0u);
    EXPECT_EQ(&object.GetProperty("anything"), &HValue::GetEmptyValue());
    HArgs args{HValue("x")};
    EXPECT_EQ(&object.CallMethod("NoSuchMethod", args), &HValue::GetEmptyValue());
    // On a plain object these calls answer 0 rather than throw.
    EXPECT_EQ(object.SetProperty("p", HValue("v")), 0);
    EXPECT_EQ(object.SetObject("o", &object), 0);
    EXPECT_EQ(object.RemoveObject("o"), 0);
    EXPECT_EQ(object.GetObject("o"), nullptr);
    object.SetPropertyInt("p", 1);
    object.RemoveProperty("p");
    EXPECT_EQ(&object.GetProperty("p"), &HValue::GetEmptyValue());

    EXPECT_EQ(ToPersist(&object), nullptr);
    // The conversions take null and give null; for an object of another kind they give null as
    // well, so the result has to be checked.
    EXPECT_EQ(ToCollection(nullptr), nullptr);
    EXPECT_EQ(ToVector(&object), nullptr);
    EXPECT_EQ(AsTmpObject(&object), nullptr);
}

TEST(HObjectTest, ReferenceCountOnlyCounts)
{
    HObject object;
    EXPECT_EQ(object.GetRefCount(), 0);
    // Both calls return the new count: 0, -1, 0, 1. The object is on the stack, so a Release that
    // deleted it at zero or below would break here; its lifetime stays with its owner.
    EXPECT_EQ(object.Release(), -1);
    EXPECT_EQ(object.AddRef(), 0);
    EXPECT_EQ(object.AddRef(), 1);
    EXPECT_EQ(object.GetRefCount(), 1);
}

// A collection that records what AddObject hands to Add.
class RecordingCollection : public HCollection, public HIterator {
public:
    // Starts as a non-null marker that is never dereferenced, so a null handed to Add can be told
    // from Add not being called.
    HPersist* added = reinterpret_cast<HPersist*>(1);
    int Add(HPersist* object) override
    {
        added = object;
        return object != nullptr ? 1 : 0;
    }
    HIterator* GetIterator() override { return this; }
};

TEST(HObjectTest, CollectionDefaults)
{
    RecordingCollection collection;
    HObject transient;
    // The argument is a plain HObject and no HPersist, so AddObject passes null on to Add, whose 0
    // becomes the result.
    EXPECT_EQ(collection.AddObject(&transient), 0);
    EXPECT_EQ(collection.added, nullptr);
    EXPECT_EQ(collection.GetCount(), 0);
    EXPECT_EQ(collection.IsEmpty(), 1);
    EXPECT_EQ(collection.GetObjectByOID(5), nullptr);
    EXPECT_EQ(collection.SetOrder({1, 2}), 0);
    EXPECT_EQ(collection.MoveUp(1), 0);

    HIterator* it = collection.GetIterator();
    EXPECT_EQ(it->HasNext(), 0);
    try {
        // The default collection iterator throws here, whereas the default vector iterator gives
        // the empty value.
        it->GetNext();
        FAIL() << "no exception";
    } catch (const HToolsException& e) {
        EXPECT_EQ(e.GetCode(), ToolsError::NotImplemented);
    }
}

// A vector that keeps every default but the iterator.
class BareVector : public HVector, public HVectorIterator {
public:
    HVectorIterator* GetIterator() override { return this; }
};

TEST(HObjectTest, VectorDefaults)
{
    BareVector vector;
    EXPECT_EQ(vector.GetCount(), 0);
    EXPECT_EQ(vector.IsEmpty(), 1);
    // A miss is -1, since 0 is a valid index.
    EXPECT_EQ(vector.IndexOf(HValue("a")), -1);
    EXPECT_EQ(vector.Add(HValue("a")), 0);
    EXPECT_EQ(&vector.Item(3), &HValue::GetEmptyValue());
    EXPECT_EQ(vector.GetIterator()->HasNext(), 0);
    EXPECT_EQ(&vector.GetIterator()->GetNext(), &HValue::GetEmptyValue());
}

TEST(HObjectTest, ArgumentList)
{
    HArgs args;
    EXPECT_EQ(args.GetCount(), 0);
    args.Add(HValue("first"));
    HValue second;
    second.SetInt(2);
    args.Add(second);
    EXPECT_EQ(args.GetCount(), 2);
    EXPECT_STREQ(args.GetAt(0).GetCString(), "first");
    EXPECT_EQ(args.Item(1).GetInt(), 2);
    // With two arguments the valid indexes are 0 and 1; one past the end and below zero both give
    // the shared empty value instead of failing.
    EXPECT_EQ(&args.GetAt(2), &HValue::GetEmptyValue());
    EXPECT_EQ(&args.GetAt(-1), &HValue::GetEmptyValue());

    // One position per object: a second GetIterator restarts the walk.
    HVectorIterator* outer = args.GetIterator();
    EXPECT_STREQ(outer->GetNext().GetCString(), "first");
    // This resets the position outer uses as well: inner reads "first" and 2, and outer is then at
    // the end although it read only one value. Nested walks over one HArgs therefore do not work.
    HVectorIterator* inner = args.GetIterator();
    EXPECT_STREQ(inner->GetNext().GetCString(), "first");
    EXPECT_EQ(inner->GetNext().GetInt(), 2);
    EXPECT_EQ(outer->HasNext(), 0);
    EXPECT_EQ(&outer->GetNext(), &HValue::GetEmptyValue());
}

}  // namespace

namespace {

// A deleted object's address taken by a later object: the reference to the
// first one, with the serial it recorded, is not live; the address alone
// cannot tell them apart.
TEST(HObjectTest, AStaleReferenceIsNotLiveWhenItsAddressIsReused)
{
    // Storage of its own puts both objects at the same address for certain, without relying on the
    // allocator.
    alignas(HObject) unsigned char storage[sizeof(HObject)];
    HObject* first = new (storage) HObject;
    const uint64_t serial = HObject::SerialOf(first);
    EXPECT_NE(serial, 0u);
    EXPECT_EQ(serial, first->GetSerial());
    EXPECT_TRUE(HObject::IsLive(first, serial));
    // An object made by placement new is ended by calling its destructor; the storage stays and
    // can take the next object.
    first->~HObject();
    EXPECT_FALSE(HObject::IsLive(first, serial));
    EXPECT_EQ(HObject::SerialOf(first), 0u);

    HObject* second = new (storage) HObject;
    ASSERT_EQ(static_cast<void*>(second), static_cast<void*>(first));
    EXPECT_FALSE(HObject::IsLive(first, serial));  // the old reference
    EXPECT_TRUE(HObject::IsLive(second, second->GetSerial()));
    EXPECT_NE(second->GetSerial(), serial);
    EXPECT_TRUE(HObject::IsLive(second));  // address only
    second->~HObject();

    // A copy is an object of its own.
    HObject original;
    // The copy must draw a new serial. If it took over the original's, a reference recorded for
    // one object would match the other.
    HObject copy(original);
    EXPECT_NE(copy.GetSerial(), original.GetSerial());
    EXPECT_FALSE(HObject::IsLive(&copy, original.GetSerial()));
    // Zero is also what SerialOf gives for a dead object, so null with serial 0 must not pass as a
    // match.
    EXPECT_FALSE(HObject::IsLive(nullptr, 0));
}

// The allocator's own reuse: many objects made and deleted one after the
// other come back at earlier addresses, and every earlier reference stays
// dead.
TEST(HObjectTest, ReferencesStayDeadThroughAllocatorReuse)
{
    std::vector<std::pair<HObject*, uint64_t>> taken;
    bool reused = false;
    for (int i = 0; i < 64; ++i) {
        HObject* object = new HObject;
        // The checks run while the new object is alive. If it took an earlier address, a live
        // object really is there, and only the recorded serial can reject the old reference. The
        // stored pointers are compared and passed on, not dereferenced here.
        for (const auto& [pointer, serial] : taken) {
            reused = reused || pointer == object;
            EXPECT_FALSE(HObject::IsLive(pointer, serial));
        }
        // The serial has to be read before the delete, while the object still exists.
        taken.emplace_back(object, object->GetSerial());
        delete object;
    }
#ifndef LR_ASAN
    EXPECT_TRUE(reused);  // the sanitizer's allocator holds freed memory back
#endif
}

}  // namespace
