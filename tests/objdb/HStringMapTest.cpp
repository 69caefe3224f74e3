// Text key maps ("StringMap", "UniqueStringMap", "UniqueStringRelation"):
// the two record forms, the comparison modes, key normalisation, unique
// keys and the switch from the legacy Shift_JIS order to UTF-8 order.

#include "objdb/HStringMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "HBTreeMapTestSupport.h"
#include "core/HDatabaseBuffer.h"
#include "objdb/HTarget.h"

namespace {

using btreetest::MakeRecord;
using btreetest::PutInt32;

const char* const kHiraganaA = "\xE3\x81\x82";  // Shift_JIS 82 A0
const char* const kLongMark = "\xE3\x83\xBC";   // Shift_JIS 81 5B: first in legacy order, last in UTF-8
const char* const kEmoji = "\xF0\x9F\x98\x80";  // not in Shift_JIS: substituted
const char* const kIllFormed = "\xFF";          // cannot be encoded at all

HValue Text(const std::string& text) { return HValue(text.c_str()); }

class HStringMapTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(db.Create("test", HDatabase::kModeReadWrite)); }

    template <class M>
    M* NewStored(const char* className, const char* name)
    {
        M* made = dynamic_cast<M*>(db.CreateObject(className));
        if (made == nullptr || db.SetRootObject(name, made) != 1)
            return nullptr;
        return made;
    }

    // Rewrites a stored map's record in the old 8-byte form (an empty map:
    // count 0, no tree) and opens the database again.
    bool MakeLegacy(HStringMap* map)
    {
        if (map == nullptr)
            return false;
        const uint32_t oid = map->GetOID();
        const char* className = map->GetClassName();
        if (!db.Commit(0) || !db.Close())
            return false;
        std::vector<uint8_t> body;
        PutInt32(body, 0);
        PutInt32(body, 0);
        db.SetRecord(oid, MakeRecord(oid, className, body));
        return db.Open("test", HDatabase::kModeReadWrite);
    }

    HTarget* NewObject() { return ToTarget(db.CreateObject("Object")); }

    std::vector<std::string> Keys(HStringMap* map)
    {
        std::vector<std::string> keys;
        if (!map->Seek(HValue::GetEmptyValue(), 0))
            return keys;
        HBTreeNode<HStringItem>* node = nullptr;
        while (map->HasNext())
            keys.emplace_back(map->NextItem(node)->key.GetText());
        return keys;
    }

    // A map whose root leaf is full: 100 keys "k000" to "k099".
    HStringMap* FullLeafMap()
    {
        HStringMap* map = NewStored<HStringMap>("StringMap", "map");
        char key[16];
        for (int i = 0; map != nullptr && i < 100; ++i) {
            std::snprintf(key, sizeof key, "k%03d", i);
            if (map->Insert(Text(key), NewObject()) != 1)
                return nullptr;
        }
        return map;
    }

    HTestDatabase db;
};

TEST_F(HStringMapTest, OldRecordReadsInLegacyModeAndIsWrittenInTheNewForm)
{
    HStringMap* map = NewStored<HStringMap>("StringMap", "map");
    ASSERT_NE(nullptr, map);
    EXPECT_EQ(2, map->GetCompareMode());
    EXPECT_EQ(1, map->GetNormalizeType());

    const uint8_t old[8] = {5, 0, 0, 0, 77, 0, 0, 0};
    HDatabaseBuffer in;
    in.Attach(old, 8);
    map->Read(in);
    EXPECT_EQ(5, map->GetCount());
    EXPECT_EQ(77u, map->GetRootOID());
    EXPECT_EQ(1, map->GetCompareMode());
    EXPECT_EQ(1, map->GetNormalizeType());

    HDatabaseBuffer out;
    out.Allocate(16);
    map->Write(out);
    ASSERT_EQ(16, out.GetPosition());
    const std::vector<uint8_t> expected = {1, 0, 0xFE, 0xFF, 77, 0, 0, 0, 5, 0, 0, 0, 1, 0, 1, 0};
    EXPECT_EQ(expected, std::vector<uint8_t>(out.GetData(), out.GetData() + 16));

    // The new form keeps mode and normalisation through a commit.
    HStringMap* other = NewStored<HStringMap>("StringMap", "other");
    other->SetCompareMode(5);
    other->SetNormalizeType(7);
    ASSERT_EQ(1, other->Insert(Text("k"), NewObject()));
    ASSERT_TRUE(db.CommitAndReload(0));
    other = dynamic_cast<HStringMap*>(db.GetRootObject("other"));
    ASSERT_NE(nullptr, other);
    EXPECT_EQ(5, other->GetCompareMode());
    EXPECT_EQ(7, other->GetNormalizeType());
    EXPECT_EQ(1, other->GetCount());
    EXPECT_EQ(0, other->GetReverse());
    EXPECT_EQ(1, other->ContainsKey(Text("K")));
}

TEST_F(HStringMapTest, OldFormKeyKeepsItsStoredShiftJisBytes)
{
    const uint8_t bytes[] = {9, 0, 0, 0, 2, 0, 0, 0, 0x82, 0xA0};
    HDatabaseBuffer in;
    in.Attach(bytes, sizeof bytes);
    HStringItem item;
    item.Read(in);
    EXPECT_EQ(9u, item.oid);
    EXPECT_STREQ(kHiraganaA, item.key.GetText());
    EXPECT_STREQ("\x82\xA0", item.CacheLegacyBytes());
    EXPECT_EQ(4 + 6 + 3, item.GetArchiveSize());
}

TEST_F(HStringMapTest, ByteOrderCollationAndDirection)
{
    HStringMap* map = NewStored<HStringMap>("StringMap", "map");
    for (const char* key : {"ab", "a", "B", ""})
        ASSERT_EQ(1, map->Insert(Text(key), NewObject()));
    ASSERT_EQ(0, map->Insert(HValue(), NewObject()));  // not a text
    EXPECT_EQ((std::vector<std::string>{"", "B", "a", "ab"}), Keys(map));
    EXPECT_EQ(1, map->SetProperty("Reverse", btreetest::Int(1)));
    EXPECT_EQ((std::vector<std::string>{"ab", "a", "B", ""}), Keys(map));

    // Primary strength: "a" and "A" are one key; "B" follows both.
    HStringMap* primary = NewStored<HStringMap>("StringMap", "primary");
    primary->SetCompareMode(5);
    for (const char* key : {"B", "a", "A"})
        ASSERT_EQ(1, primary->Insert(Text(key), NewObject()));
    EXPECT_EQ((std::vector<std::string>{"a", "A", "B"}), Keys(primary));
    HObject* rowSet = primary->Find(Text("A"));
    ASSERT_EQ(primary->GetRowSet(), rowSet);
    HIterator* it = ToCollection(rowSet)->GetIterator();
    int run = 0;
    while (it->HasNext() && it->GetNext() != nullptr)
        run++;
    EXPECT_EQ(2, run);
}

// Keys inserted in any order walk in order, equal keys (the same text, or
// texts a primary-strength map counts as one) in the order they came: in
// nodes of every level, full ones included.
TEST_F(HStringMapTest, ManyKeysInAnyOrderWalkInOrderEqualOnesAsTheyCame)
{
    for (const int mode : {2, 5}) {
        SCOPED_TRACE(mode);
        HStringMap* map = NewStored<HStringMap>("StringMap", mode == 2 ? "bytes" : "primary");
        map->SetCompareMode(mode);
        std::vector<std::pair<std::string, uint32_t>> inserted;
        uint32_t seed = 12345;
        for (int i = 0; i < 4000; ++i) {
            seed = seed * 1103515245u + 12345u;
            // Few enough distinct keys that many repeat; both cases of each.
            const unsigned n = (seed >> 8) % 700;
            std::string key = "k" + std::to_string(n * 7919 % 1000);
            if ((seed >> 20) & 1)
                key[0] = 'K';
            HTarget* object = NewObject();
            ASSERT_EQ(1, map->Insert(Text(key), object));
            inserted.emplace_back(key, ToPersist(object)->GetOID());
        }
        auto below = [mode](const std::string& a, const std::string& b) {
            if (mode == 2)
                return a < b;
            std::string x = a;
            std::string y = b;
            x[0] = 'k';
            y[0] = 'k';
            return x < y;
        };
        std::vector<std::pair<std::string, uint32_t>> expected = inserted;
        std::stable_sort(expected.begin(), expected.end(),
                         [&](const auto& a, const auto& b) { return below(a.first, b.first); });
        std::vector<std::pair<std::string, uint32_t>> walked;
        ASSERT_TRUE(map->Seek(HValue::GetEmptyValue(), 0));
        HBTreeNode<HStringItem>* node = nullptr;
        while (map->HasNext()) {
            HStringItem* item = map->NextItem(node);
            walked.emplace_back(item->key.GetText(), item->oid);
        }
        EXPECT_EQ(expected, walked);
        // Look-ups go down the same order: each entry is found under its
        // key and, in the primary strength, under the key's other case;
        // keys between and around the stored ones are not.
        for (const auto& [key, oid] : inserted) {
            std::string other = key;
            other[0] = key[0] == 'k' ? 'K' : 'k';
            ASSERT_EQ(1, map->Contains(Text(key), oid)) << key;
            ASSERT_EQ(mode == 5 ? 1 : 0, map->Contains(Text(other), oid)) << key;
            ASSERT_EQ(1, map->ContainsKey(Text(key))) << key;
        }
        for (const char* missing : {"", "a", "k", "k00", "k10000", "k9999", "kz", "l"})
            EXPECT_EQ(0, map->ContainsKey(Text(missing))) << missing;
    }
}

TEST_F(HStringMapTest, UniqueKeysAfterNormalisation)
{
    HUniqueStringMap* map = NewStored<HUniqueStringMap>("UniqueStringMap", "map");
    ASSERT_NE(nullptr, map);
    HTarget* first = NewObject();
    ASSERT_EQ(1, map->Insert(Text("abc"), first));
    HTarget* second = NewObject();
    EXPECT_EQ(0, map->Insert(Text("abc"), second));
    EXPECT_EQ(0u, second->GetOID());  // left with the caller, unstored

    map->SetNormalizeType(8);
    map->Rebuild();
    EXPECT_EQ(0, map->Insert(Text("ABC"), second));
    EXPECT_EQ(first, map->Find(Text("\xEF\xBC\xA1\xEF\xBC\xA2\xEF\xBC\xA3")));  // full-width ABC
    EXPECT_EQ(1, map->Insert(Text("123"), second));
    EXPECT_EQ(second, map->Find(btreetest::Int(123)));
    EXPECT_EQ(0, map->ContainsKey(btreetest::Int(123)));  // only Find converts
    EXPECT_EQ(2, map->GetCount());

    const uint32_t oid = first->GetOID();
    EXPECT_EQ(1, map->RemoveKey(Text("Abc")));
    EXPECT_FALSE(db.HasOID(oid));
    EXPECT_EQ(0, map->RemoveKey(Text("abc")));
    EXPECT_EQ(1, map->GetCount());
}

TEST_F(HStringMapTest, LegacyOrderUntilAKeyCannotBeEncoded)
{
    ASSERT_TRUE(MakeLegacy(NewStored<HStringMap>("StringMap", "legacy")));
    HStringMap* map = dynamic_cast<HStringMap*>(db.GetRootObject("legacy"));
    ASSERT_NE(nullptr, map);
    ASSERT_EQ(1, map->GetCompareMode());

    // Enough keys for a tree of several levels; the long mark sorts first
    // in Shift_JIS and last in UTF-8.
    std::vector<std::string> keys;
    for (int i = 0; i < 250; i++) {
        char number[8];
        snprintf(number, sizeof number, "%03d", i);
        keys.push_back(std::string(i % 2 == 0 ? kHiraganaA : kLongMark) + number);
        ASSERT_EQ(1, map->Insert(Text(keys.back()), NewObject()));
    }
    ASSERT_EQ(1, map->Insert(Text(kEmoji), NewObject()));
    EXPECT_EQ(1, map->GetCompareMode());  // substituted bytes still order it
    EXPECT_EQ(1, map->ContainsKey(Text(kEmoji)));
    std::vector<std::string> walked = Keys(map);
    ASSERT_EQ(251u, walked.size());
    EXPECT_EQ(std::string(kLongMark) + "001", walked.front());
    EXPECT_EQ(0, map->ContainsKey(Text(kIllFormed)));  // nothing equals it

    ASSERT_EQ(1, map->Insert(Text(kIllFormed), NewObject()));
    EXPECT_EQ(2, map->GetCompareMode());
    EXPECT_EQ(252, map->GetCount());
    keys.push_back(kEmoji);
    keys.push_back(kIllFormed);
    std::sort(keys.begin(), keys.end());  // UTF-8 byte order
    EXPECT_EQ(keys, Keys(map));
    EXPECT_EQ(1, map->ContainsKey(Text(kIllFormed)));

    ASSERT_TRUE(db.CommitAndReload(0));
    map = dynamic_cast<HStringMap*>(db.GetRootObject("legacy"));
    ASSERT_NE(nullptr, map);
    EXPECT_EQ(2, map->GetCompareMode());
    keys.back() = "\xEF\xBF\xBD";  // stored strings are read back repaired
    EXPECT_EQ(keys, Keys(map));
}

TEST_F(HStringMapTest, RelationKeepsTheLegacyOrderForAnyKey)
{
    HTarget* owner = NewStored<HTarget>("Object", "owner");
    HStringMap* relation = dynamic_cast<HStringMap*>(db.CreateObject("UniqueStringRelation"));
    ASSERT_EQ(1, owner->SetRelation("byName", relation, "owner", 4));
    ASSERT_TRUE(MakeLegacy(relation));
    owner = ToTarget(db.GetRootObject("owner"));
    ASSERT_NE(nullptr, owner);
    relation = dynamic_cast<HStringMap*>(owner->GetRelation("byName", 4));
    ASSERT_NE(nullptr, relation);
    EXPECT_NE(nullptr, relation->GetInterface(kInterfaceRelation));
    EXPECT_NE(nullptr, relation->GetInterface(kInterfaceMap));

    for (const char* key : {kHiraganaA, kLongMark, kIllFormed}) {
        HTarget* member = NewObject();
        ASSERT_TRUE(member->Insert());
        ASSERT_EQ(1, relation->Insert(Text(key), member));
    }
    EXPECT_EQ(1, relation->GetCompareMode());
    EXPECT_EQ((std::vector<std::string>{kIllFormed, kLongMark, kHiraganaA}), Keys(relation));
}

}  // namespace

namespace {

void SwapFirstAndLastKeys(HBTreeNode<HStringItem>* leaf)
{
    HPosition tail = leaf->GetItems().GetTailPosition();
    std::swap(leaf->GetItems().GetHead()->key, leaf->GetItems().GetPrev(tail)->key);
}

// A leaf whose keys a fault put out of order in memory (two keys swapped
// behind the tree's back) is caught where the tree relies on the order, at
// the leaf's split, instead of being split and written on as if all were
// well. The shipped build answers with the error of a damaged tree.
TEST_F(HStringMapTest, ALeafPutOutOfOrderInMemoryIsCaughtAtItsSplit)
{
    HStringMap* map = FullLeafMap();
    ASSERT_NE(nullptr, map);
    HBTreeNode<HStringItem>* leaf = map->GetRoot();
    ASSERT_NE(nullptr, leaf);
    ASSERT_EQ(0, leaf->GetLevel());
    ASSERT_EQ(100u, leaf->GetItemCount());
    EXPECT_TRUE(leaf->IsInOrder());
    SwapFirstAndLastKeys(leaf);
    EXPECT_FALSE(leaf->IsInOrder());

    auto insert = [&] { map->Insert(Text("k050x"), NewObject()); };
#if defined(LR_ASSERTS) && LR_ASSERTS
    EXPECT_DEATH(insert(), "invariant broken: IsInOrder\\(\\)");
#else
    int code = 0;
    testing::internal::CaptureStderr();
    try {
        insert();
    } catch (const HToolsException& e) {
        code = e.GetCode();
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ToolsError::NotImplemented, code);
    EXPECT_NE(std::string::npos, said.find("HBTreeNode.h:")) << said;
    EXPECT_NE(std::string::npos, said.find("invariant broken: IsInOrder()")) << said;
#endif
}

// The same disorder read from a damaged file is not a broken invariant: the
// leaf is learned to be out of order and scanned, and splits like any other.
TEST_F(HStringMapTest, ALeafReadOutOfOrderFromTheFileIsScannedAndSplits)
{
    HStringMap* map = FullLeafMap();
    ASSERT_NE(nullptr, map);
    HBTreeNode<HStringItem>* leaf = map->GetRoot();
    SwapFirstAndLastKeys(leaf);
    leaf->SetModified();
    // Written and read back as it is, the disorder is now the file's.
    ASSERT_TRUE(db.CommitAndReload(0));
    map = dynamic_cast<HStringMap*>(db.GetRootObject("map"));
    ASSERT_NE(nullptr, map);
    testing::internal::CaptureStderr();
    EXPECT_EQ(1, map->ContainsKey(Text("k000")));  // found by the scan
    EXPECT_EQ(1, map->Insert(Text("k050x"), NewObject()));
    EXPECT_EQ(101, map->GetCount());
    // The halves keep the file's disorder as the leaf's own: they split on
    // without a word too.
    char key[16];
    for (int i = 0; i < 150; ++i) {
        std::snprintf(key, sizeof key, "k%03dy", i % 100);
        ASSERT_EQ(1, map->Insert(Text(key), NewObject()));
    }
    EXPECT_EQ(251, map->GetCount());
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

}  // namespace
