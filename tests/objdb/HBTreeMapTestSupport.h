#pragma once
// Shared fixture of the 32-bit map, node and set tests: a test database
// with a stored "DWordMap" under the root, and helpers that fill it, walk it
// and check the shape of its tree.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "HTestDatabase.h"
#include "core/HValue.h"
#include "objdb/HDWordMap.h"
#include "objdb/HTarget.h"

namespace btreetest {

inline void PutInt32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A record as the engines keep it: capacity, OID, class name, body, zeros
// up to the capacity.
inline std::vector<uint8_t> MakeRecord(uint32_t oid, const char* className, const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> out;
    const uint32_t nameLength = static_cast<uint32_t>(std::strlen(className));
    const uint32_t size = 8 + 6 + nameLength + static_cast<uint32_t>(body.size());
    uint32_t capacity = 64;
    while (capacity < size)
        capacity *= 2;
    PutInt32(out, capacity);
    PutInt32(out, oid);
    out.push_back(static_cast<uint8_t>(nameLength));
    out.push_back(static_cast<uint8_t>(nameLength >> 8));
    out.push_back(0xFE);
    out.push_back(0xFF);
    out.push_back(0);
    out.push_back(0);
    out.insert(out.end(), className, className + nameLength);
    out.insert(out.end(), body.begin(), body.end());
    out.resize(capacity, 0);
    return out;
}

inline HValue Int(int32_t value)
{
    HValue key;
    key.SetInt(value);
    return key;
}

class DWordMapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(db.Create("test", HDatabase::kModeReadWrite));
        map = NewStored<HDWordMap>("DWordMap", "map");
        ASSERT_NE(nullptr, map);
    }

    template <class M>
    M* NewStored(const char* className, const char* name)
    {
        M* made = dynamic_cast<M*>(db.CreateObject(className));
        if (made == nullptr || db.SetRootObject(name, made) != 1)
            return nullptr;
        return made;
    }

    HTarget* NewObject() { return dynamic_cast<HTarget*>(db.CreateObject("Object")); }

    // A new object inserted under the key through Add (duplicates allowed).
    uint32_t AddNew(int32_t key, HDWordMap* into = nullptr)
    {
        HDWordMap* target = into != nullptr ? into : map;
        HTarget* object = NewObject();
        if (!object->Insert() || target->Add(Int(key), object) != 1)
            return 0;
        return object->GetOID();
    }

    // The (key, OID) pairs in the map's direction, through the cursor.
    std::vector<std::pair<int32_t, uint32_t>> Entries(HDWordMap* of = nullptr)
    {
        HDWordMap* target = of != nullptr ? of : map;
        std::vector<std::pair<int32_t, uint32_t>> seen;
        if (!target->Seek(HValue::GetEmptyValue(), 0))
            return seen;
        HBTreeNode<HDWordItem>* node = nullptr;
        while (target->HasNext())
            if (HDWordItem* item = target->NextItem(node))
                seen.emplace_back(item->key, item->oid);
        return seen;
    }

    std::vector<int32_t> Keys(HDWordMap* of = nullptr)
    {
        std::vector<int32_t> keys;
        for (const auto& entry : Entries(of))
            keys.push_back(entry.first);
        return keys;
    }

    // Checks the tree's shape (levels, node sizes, reference keys) and
    // answers the number of leaf entries; every node OID goes to nodes.
    int CheckSubtree(HBTreeNode<HDWordItem>* node, bool isRoot, int32_t* firstKey, std::vector<uint32_t>* nodes)
    {
        if (nodes != nullptr)
            nodes->push_back(node->GetOID());
        EXPECT_LE(node->GetItemCount(), 100u);
        if (!isRoot) {
            EXPECT_GE(node->GetItemCount(), 1u);
        }
        int entries = 0;
        bool first = true;
        HPosition pos = node->GetItems().GetHeadPosition();
        while (pos != nullptr) {
            HDWordItem* item = node->GetItems().GetNext(pos);
            if (node->GetLevel() == 0) {
                entries++;
                if (first && firstKey != nullptr)
                    *firstKey = item->key;
            } else {
                HBTreeNode<HDWordItem>* child = node->LoadChild(item);
                EXPECT_EQ(node->GetLevel() - 1, child->GetLevel());
                int32_t childFirst = 0;
                entries += CheckSubtree(child, false, &childFirst, nodes);
                EXPECT_EQ(item->key, childFirst) << "reference key of node " << child->GetOID();
                if (first && firstKey != nullptr)
                    *firstKey = childFirst;
            }
            first = false;
        }
        return entries;
    }

    int CheckTree(std::vector<uint32_t>* nodes = nullptr, HDWordMap* of = nullptr)
    {
        HDWordMap* target = of != nullptr ? of : map;
        if (!target->LoadRoot())
            return 0;
        return CheckSubtree(target->GetRoot(), true, nullptr, nodes);
    }

    HTestDatabase db;
    HDWordMap* map = nullptr;
};

}  // namespace btreetest
