#pragma once
// The counted index beside a B-tree map: how many entries lie below each
// node of its tree, so that row k of the map's order is reached through
// the few nodes on one path (HBTreeMap::SeekRow) instead of a walk over k
// entries. The map's and the nodes' own records stay as they are; the
// counts are objects of their own in the map's database, written in the
// same commit as the nodes they describe.
//
// HBTreeCounts ("BTreeCounts"), one per counted map, after the record
// header (little-endian):
//
// | offset | width  | content                                            |
// |--------|--------|----------------------------------------------------|
// | 0      | uint32 | OID of the map                                     |
// | 4      | int32  | the map's stored entry count when the counts were  |
// |        |        | last settled; -1 when they are known to be stale   |
// | 8      | uint32 | the map's root node OID then                       |
// | 12     | int32  | entries in the whole tree                          |
// | 16     | int32  | inner node count n                                 |
// | 20     | n x 8  | each inner node: uint32 node OID, uint32 OID of    |
// |        |        | its HBTreeNodeCounts (ascending node OID)          |
//
// HBTreeNodeCounts ("BTreeNodeCounts"), one per inner node of the tree:
//
// | offset | width  | content                                            |
// |--------|--------|----------------------------------------------------|
// | 0      | int32  | child count n                                      |
// | 4      | n x 8  | each child: uint32 child node OID, int32 entries   |
// |        |        | in the child's subtree (ascending child OID)       |
//
// A change of the map rewrites only the records of the inner nodes on its
// path (and the map's record when inner nodes come or go); a row is found
// reading the records of the inner nodes on one path.
//
// Counts are trusted only while the map's stored count and root are those
// they were settled with, and only along a path whose node sums agree; a
// program that changed the map without them makes them stale, and stale
// counts are never read (the page walks) until a write or "-x Fix" builds
// them again.

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>

#include "objdb/HPersist.h"

class HDatabase;

class HBTreeNodeCounts : public HPersist {
public:
    explicit HBTreeNodeCounts(HDatabase* database) : HPersist(database) {}

    const char* GetClassName() override { return "BTreeNodeCounts"; }
    void Read(HDatabaseBuffer& buffer) override;
    void Write(HDatabaseBuffer& buffer) override;
    int32_t GetArchiveSize() override;

    // The entries below the child; false when the child has no count.
    bool Get(uint32_t child, int32_t& entries) const
    {
        const auto found = m_children.find(child);
        if (found == m_children.end())
            return false;
        entries = found->second;
        return true;
    }
    void Replace(std::unordered_map<uint32_t, int32_t>&& children)
    {
        m_children = std::move(children);
        SetModified();
    }
    // A counted child's count; false (nothing changed) for a child that
    // has none.
    bool Update(uint32_t child, int32_t entries)
    {
        const auto found = m_children.find(child);
        if (found == m_children.end())
            return false;
        if (found->second != entries) {
            found->second = entries;
            SetModified();
        }
        return true;
    }
    int64_t GetSum() const
    {
        int64_t sum = 0;
        for (const auto& entry : m_children)
            sum += entry.second;
        return sum;
    }
    const std::unordered_map<uint32_t, int32_t>& GetChildren() const { return m_children; }

private:
    std::unordered_map<uint32_t, int32_t> m_children;
};

class HBTreeCounts : public HPersist {
public:
    explicit HBTreeCounts(HDatabase* database) : HPersist(database) {}

    const char* GetClassName() override { return "BTreeCounts"; }
    void Read(HDatabaseBuffer& buffer) override;
    void Write(HDatabaseBuffer& buffer) override;
    int32_t GetArchiveSize() override;

    // The counts of the inner node's children, or null.
    HBTreeNodeCounts* Find(uint32_t node);
    // The same, made (empty) when missing; null when it cannot be stored.
    HBTreeNodeCounts* Make(uint32_t node);
    // The inner node left the tree: its record goes.
    void Drop(uint32_t node);
    // Every inner node's record goes.
    void ClearNodes();
    size_t GetNodeCount() const { return m_nodes.size(); }

    int32_t GetTotal() const { return m_total; }
    void SetTotal(int32_t entries)
    {
        m_total = entries;
        SetModified();
    }

    // The counts belong to the map in this state (its stored entry count
    // and root).
    bool Matches(int32_t mapCount, uint32_t root) const
    {
        return m_mapCount >= 0 && m_mapCount == mapCount && m_root == root;
    }
    void Stamp(int32_t mapCount, uint32_t root)
    {
        m_mapCount = mapCount;
        m_root = root;
        SetModified();
    }
    void MarkStale() { Stamp(-1, 0); }

    uint32_t GetMapOID() const { return m_mapOID; }
    void SetMapOID(uint32_t oid) { m_mapOID = oid; }

private:
    uint32_t m_mapOID = 0;
    int32_t m_mapCount = -1;
    uint32_t m_root = 0;
    int32_t m_total = 0;
    std::unordered_map<uint32_t, uint32_t> m_nodes;
};

class HBTreeCountRegistry : public HPersist {
public:
    explicit HBTreeCountRegistry(HDatabase* database) : HPersist(database) {}

    const char* GetClassName() override { return "BTreeCountRegistry"; }
    void Read(HDatabaseBuffer& buffer) override;
    void Write(HDatabaseBuffer& buffer) override;
    int32_t GetArchiveSize() override;

    uint32_t Find(uint32_t map) const
    {
        const auto found = m_maps.find(map);
        return found == m_maps.end() ? 0 : found->second;
    }
    void Put(uint32_t map, uint32_t counts)
    {
        m_maps[map] = counts;
        SetModified();
    }
    void Drop(uint32_t map)
    {
        if (m_maps.erase(map) != 0)
            SetModified();
    }

private:
    std::unordered_map<uint32_t, uint32_t> m_maps;
};

// The database root's name of the registry.
inline constexpr const char* kBTreeCountsRootName = "BTreeCounts";

// The counts kept for the map, or null (none, or none readable).
HBTreeCounts* FindBTreeCounts(HDatabase* database, uint32_t map);
// The map's counts, made (empty and stale) with the registry when missing;
// null when the database cannot be written or has no root.
HBTreeCounts* MakeBTreeCounts(HDatabase* database, uint32_t map);
// Deletes the map's counts and its registry entry.
void DropBTreeCounts(HDatabase* database, uint32_t map);

class HObject;
// EnsureCounts of the object when it is a B-tree map of any key type;
// false otherwise (and for a map too small to be counted).
bool EnsureMapCounts(HObject* object);
