/*
 * Checks the string-keyed hash maps for strings, values and pointers: hashing, case folding, walk
 * order, resizing and removal. A key is hashed under the map's case mode and the hash picks a
 * bucket, while the walk order is kept apart from the buckets and follows first insertion. A walk
 * starts with GetStartPosition, and the GetNext calls return the entry at the position and move it
 * on until it is null. Changing the bucket count or the case mode rebuilds the table and must lose
 * no entry.
 */
#include "core/HHashMap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/HException.h"

namespace {

// GetNextKey advances pos itself, so the loop has no step of its own, and an empty map gives an
// empty list.
template <class Map>
std::vector<std::string> Keys(const Map& map)
{
    std::vector<std::string> keys;
    for (HPosition pos = map.GetStartPosition(); pos != nullptr;) keys.push_back(map.GetNextKey(pos).GetText());
    return keys;
}

using Names = std::vector<std::string>;

TEST(HHashMapTest, HashAndBucketChoice)
{
    // For these two-byte keys the hash is five times the first byte plus the second: 97 * 5 + 98 =
    // 583, and 65 * 5 + 66 = 391 for AB. Passing false folds AB to ab first.
    EXPECT_EQ(HashKeyText("ab", true), 583u);
    EXPECT_EQ(HashKeyText("AB", true), 391u);
    EXPECT_EQ(HashKeyText("AB", false), 583u);
    EXPECT_EQ(HashKeyText("", true), 0u);
    EXPECT_EQ(HashKeyText(nullptr, false), 0u);
    // The bytes count as -61 and -87, so -61 * 5 - 87 = -392, which wraps around in 32 unsigned
    // bits.
    EXPECT_EQ(HashKeyText("\xC3\xA9", false), 4294967296u - 392u);  // bytes count as signed

    HHashMapStringToString map;
    // The bucket is the hash modulo the 37 buckets of a new map: 583 % 37 = 28 and 391 % 37 = 21.
    EXPECT_EQ(map.HashKey("ab"), 28u);
    EXPECT_EQ(map.HashKey("AB"), 21u);
    EXPECT_EQ(map.HashKey("\xC3\xA9"), 22u);
    map.SetCaseSensitive(false);
    EXPECT_EQ(map.HashKey("AB"), 28u);
}

TEST(HHashMapTest, NewMapDefaults)
{
    HHashMapStringToValue map;
    EXPECT_EQ(map.GetCount(), 0);
    EXPECT_TRUE(map.IsEmpty());
    EXPECT_EQ(map.GetHashTableSize(), 37u);
    EXPECT_TRUE(map.IsCaseSensitive());
    EXPECT_EQ(map.GetStartPosition(), nullptr);
    HValue out;
    EXPECT_FALSE(map.Lookup("x", out));
    EXPECT_EQ(map.FindNode("x"), nullptr);
    EXPECT_FALSE(map.RemoveKey("x"));
    map.RemoveAll();
    EXPECT_EQ(map.GetCount(), 0);
}

TEST(HHashMapTest, CaseModes)
{
    HHashMapStringToString exact;
    exact.SetAt("Name", "a");
    exact.SetAt("name", "b");
    exact.SetAt("\xC3\x89", "E acute");  // É
    exact.SetAt("\xC3\xA9", "e acute");  // é
    EXPECT_EQ(exact.GetCount(), 4);

    HHashMapStringToString folded;
    folded.SetCaseSensitive(false);
    folded.SetAt("first", "1");
    folded.SetAt("name", "a");
    folded.SetAt("last", "3");
    folded.SetAt("NAME", "b");
    folded.SetAt("\xC3\x89", "E acute");
    folded.SetAt("\xC3\xA9", "e acute");
    // Six insertions leave five entries: NAME matches name, but folding does not touch the UTF-8
    // bytes of the accented letters, so those two stay apart.
    EXPECT_EQ(folded.GetCount(), 5);
    EXPECT_STREQ(folded.GetValue("Name").GetText(), "b");
    // The replaced key keeps its place in the walk (and its first spelling).
    EXPECT_EQ(Keys(folded), (Names{"first", "name", "last", "\xC3\x89", "\xC3\xA9"}));
}

TEST(HHashMapTest, NullEmptyAndEmptyStringAreOneKey)
{
    HHashMapStringToValue map;
    // The cast selects the overload for a C string. The three spellings of an empty key meet in
    // one entry, and the last value written wins.
    map.SetAt(static_cast<const char*>(nullptr), HValue("null"));
    map.SetAt("", HValue("empty"));
    map.SetAt(HString(), HValue("empty string"));
    EXPECT_EQ(map.GetCount(), 1);
    EXPECT_STREQ(map.GetValue(static_cast<const char*>(nullptr)).GetCString(), "empty string");
    EXPECT_EQ(map.HashKey(nullptr), 0u);
    EXPECT_TRUE(map.RemoveKey(""));
    EXPECT_TRUE(map.IsEmpty());
}

TEST(HHashMapTest, WalkFollowsFirstInsertion)
{
    HHashMapStringToString map;
    map.SetAt("b", "1");
    map.SetAt("a", "2");
    map.SetAt("c", "3");
    EXPECT_EQ(Keys(map), (Names{"b", "a", "c"}));
    // Replacing a value keeps the entry's place in the walk, whereas removing the key and adding
    // it again moves it to the end.
    map.SetAt("b", "changed");
    EXPECT_EQ(Keys(map), (Names{"b", "a", "c"}));
    EXPECT_TRUE(map.RemoveKey("b"));
    map.SetAt("b", "again");
    EXPECT_EQ(Keys(map), (Names{"a", "c", "b"}));

    HPosition pos = map.GetStartPosition();
    HString key;
    HString value;
    // Returns a and moves pos to c. GetNextValue then returns c's value and moves on to b, which
    // GetKeyAt and GetValueAt read without advancing.
    map.GetNextAssoc(pos, key, value);
    EXPECT_STREQ(key.GetText(), "a");
    EXPECT_STREQ(value.GetText(), "2");
    EXPECT_STREQ(map.GetNextValue(pos).GetText(), "3");
    EXPECT_STREQ(map.GetKeyAt(pos).GetText(), "b");
    EXPECT_STREQ(map.GetValueAt(pos).GetText(), "again");
    map.GetNextKey(pos);
    EXPECT_EQ(pos, nullptr);
}

TEST(HHashMapTest, MissingKeysAndNullPositions)
{
    HHashMapStringToValue map;
    EXPECT_THROW(map.GetValue("none"), HInvalidArgumentException);
    EXPECT_THROW(map.GetValue(HString("none")), HInvalidArgumentException);
    // GetValue throws for a missing key and adds nothing. GetOrAdd inserts an empty value and
    // returns a reference to it, so the count rises to 1.
    HValue& added = map.GetOrAdd("none");
    EXPECT_EQ(added.GetType(), HValue::kEmpty);
    EXPECT_EQ(map.GetCount(), 1);

    // The GetNext calls change the position they are given, so they need a variable, while
    // GetKeyAt accepts a plain nullptr.
    HPosition null = nullptr;
    EXPECT_THROW(map.GetNextKey(null), HInvalidArgumentException);
    EXPECT_THROW(map.GetNextValue(null), HInvalidArgumentException);
    HString key;
    HValue value;
    EXPECT_THROW(map.GetNextAssoc(null, key, value), HInvalidArgumentException);
    EXPECT_THROW(map.GetKeyAt(nullptr), HInvalidArgumentException);
    EXPECT_THROW(map.GetValueAt(nullptr), HInvalidArgumentException);
    // Removing a null node is answered with false, unlike the reads above, which throw.
    EXPECT_FALSE(map.RemoveNode(nullptr));

    HHashMapStringToPtr pointers;
    EXPECT_THROW(pointers.GetValue("none"), HInvalidArgumentException);
    EXPECT_THROW(pointers.GetNextValue(null), HInvalidArgumentException);
}

TEST(HHashMapTest, TableSizes)
{
    struct Case {
        uint32_t asked;
        uint32_t buckets;
    };
    // A requested size is raised to one of the table's own bucket counts: 38 becomes 67 and 100
    // becomes 131, while 37 is kept as it is. Zero is accepted here and gives 3.
    for (const Case& c : {Case{0, 3}, Case{1, 3}, Case{37, 37}, Case{38, 67}, Case{100, 131}, Case{7, 11}}) {
        HHashMapStringToPtr map;
        map.InitHashTable(c.asked);
        EXPECT_EQ(map.GetHashTableSize(), c.buckets) << c.asked;
        EXPECT_EQ(map.GetStartPosition(), nullptr);
    }

    HHashMapStringToString map;
    for (int i = 0; i < 50; ++i) map.SetAt(("k" + std::to_string(i)).c_str(), std::to_string(i).c_str());
    map.Resize(10, false);  // would shrink: not without force
    EXPECT_EQ(map.GetHashTableSize(), 37u);
    map.InitHashTable(10);  // shrinks with force
    EXPECT_EQ(map.GetHashTableSize(), 11u);
    // The bucket depends on the bucket count, so the change from 37 to 11 has to place all 50
    // entries anew. A key left in its old bucket would not be found.
    for (int i = 0; i < 50; ++i) {
        EXPECT_STREQ(map.GetValue(("k" + std::to_string(i)).c_str()).GetText(), std::to_string(i).c_str());
    }
    EXPECT_EQ(Keys(map).front(), "k0");
    // Resize rejects zero even with force, although InitHashTable accepts it.
    EXPECT_THROW(map.Resize(0, true), HInvalidArgumentException);

    // After RemoveAll the next insertion uses the current bucket count.
    map.RemoveAll();
    map.SetAt("x", "y");
    EXPECT_EQ(map.GetHashTableSize(), 11u);
}

TEST(HHashMapTest, NeverGrowsOnItsOwn)
{
    HHashMapStringToPtr map;
    // Sized in advance so that the stored element addresses stay valid. With 1000 keys in 37
    // buckets there are about 27 per bucket, so the lookups must tell keys in the same bucket
    // apart.
    std::vector<int> items(1000);
    for (int i = 0; i < 1000; ++i) map.SetAt(("key" + std::to_string(i)).c_str(), &items[i]);
    EXPECT_EQ(map.GetCount(), 1000);
    EXPECT_EQ(map.GetHashTableSize(), 37u);
    for (int i = 0; i < 1000; ++i) {
        void* p = nullptr;
        ASSERT_TRUE(map.Lookup(("key" + std::to_string(i)).c_str(), p));
        EXPECT_EQ(p, &items[i]);
    }
}

TEST(HHashMapTest, GrowingMapsGrowAndKeepTheirWalkOrder)
{
    HHashMapStringToString map;
    map.SetCaseSensitive(false);
    // Growth has to be switched on for each map; by default the table stays at its size.
    map.SetGrowing(true);
    for (int i = 0; i < 5000; ++i) map.SetAt(("Key" + std::to_string(i)).c_str(), std::to_string(i).c_str());
    EXPECT_EQ(map.GetCount(), 5000);
    // 5000 entries in more than 2500 buckets means fewer than two per bucket on average.
    EXPECT_GT(map.GetHashTableSize(), 2500u);
    // Counts along with the walk, so the key at step i must be Key followed by i. This shows that
    // the rebuilds during growth kept the insertion order.
    int i = 0;
    for (HPosition pos = map.GetStartPosition(); pos; ++i) {
        HString key, value;
        map.GetNextAssoc(pos, key, value);
        ASSERT_EQ(key.GetText(), "Key" + std::to_string(i));
    }
    EXPECT_EQ(i, 5000);
    HString value;
    ASSERT_TRUE(map.Lookup("KEY4321", value));  // the case mode still holds
    EXPECT_STREQ(value.GetText(), "4321");
}

TEST(HHashMapTest, PointerMapHandsBackWhatItRemoves)
{
    HHashMapStringToPtr map;
    int object = 42;
    map.SetAt("obj", &object);
    // In the pointer map RemoveKey returns the stored pointer, or null for a missing key. The
    // object itself is not deleted and stays with the caller.
    EXPECT_EQ(map.RemoveKey("missing"), nullptr);
    EXPECT_EQ(map.RemoveKey("obj"), &object);
    EXPECT_EQ(object, 42);
    EXPECT_TRUE(map.IsEmpty());
}

TEST(HHashMapTest, RemovingEachEntryDuringTheWalkEmptiesTheMap)
{
    HHashMapStringToValue map;
    map.SetCaseSensitive(false);
    for (const char* k : {"one", "two", "three", "four"}) map.SetAt(k, HValue(k));
    HString key;
    HValue value;
    for (HPosition pos = map.GetStartPosition(); pos != nullptr;) {
        // Moves pos to the following entry before the current one is removed, so the walk never
        // continues from a removed entry.
        map.GetNextAssoc(pos, key, value);
        EXPECT_TRUE(map.RemoveKey(key.GetText()));
    }
    EXPECT_EQ(map.GetCount(), 0);
    EXPECT_EQ(map.GetStartPosition(), nullptr);
}

TEST(HHashMapTest, SwitchingModeRebuildsAndKeepsEveryEntry)
{
    HHashMapStringToString map;
    map.SetAt("Name", "old");
    map.SetAt("name", "new");
    // Both keys are now equal under folding, yet the rebuild does not merge them. The older entry
    // is merely hidden behind the newer one and can be reached again once the map is
    // case-sensitive.
    map.SetCaseSensitive(false);
    EXPECT_EQ(map.GetCount(), 2);
    EXPECT_STREQ(map.GetValue("NAME").GetText(), "new");  // the newest is found first
    map.SetCaseSensitive(true);
    EXPECT_STREQ(map.GetValue("Name").GetText(), "old");
    EXPECT_EQ(map.FindNode("NAME"), nullptr);
}

TEST(HHashMapTest, KeysShareTheCallersText)
{
    HHashMapStringToString map;
    HString key("shared-key");
    HString value("shared-value");
    map.SetAt(key, value);
    HPosition pos = map.GetStartPosition();
    // EXPECT_EQ on two char pointers compares addresses, not characters, so this holds only if map
    // and caller share the same text storage.
    EXPECT_EQ(map.GetKeyAt(pos).GetText(), key.GetText());
    EXPECT_EQ(map.GetValueAt(pos).GetText(), value.GetText());
    HString looked;
    EXPECT_TRUE(map.Lookup("shared-key", looked));
    EXPECT_STREQ(looked.GetText(), "shared-value");
}

}  // namespace
