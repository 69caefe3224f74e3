/*
 * Stores and looks up the per-node entry counts that let a B-tree map reach a row by number. A
 * registry under the database root leads from a map's OID to its HBTreeCounts, which leads from
 * each inner node's OID to an HBTreeNodeCounts record. These links are OIDs, followed by loading
 * the object on demand, so a lookup can end in null at any step. The template map code calls
 * FindBTreeCounts to read, MakeBTreeCounts before counting anew and DropBTreeCounts when the
 * counts are to go. Each class writes its pairs sorted by key, and its archive size has to follow
 * what its Write emits.
 */
#include "objdb/HBTreeCounts.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/HDatabaseBuffer.h"
#include "objdb/HDWordMap.h"
#include "objdb/HDatabase.h"
#include "objdb/HDateMap.h"
#include "objdb/HStringMap.h"
#include "objdb/HTimeStampMap.h"

namespace {

// Pairs in ascending order of their first half, so that a record's bytes
// depend only on its content.
template <class Map>
std::vector<std::pair<uint32_t, typename Map::mapped_type>> Sorted(const Map& map)
{
    std::vector<std::pair<uint32_t, typename Map::mapped_type>> pairs(map.begin(), map.end());
    // Hash map iteration order is unspecified, hence the sort; keys are unique, so the second half
    // never decides the order.
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

// A pair count read from a record: never more than the record can hold.
int32_t PairCount(HDatabaseBuffer& buffer)
{
    const int32_t n = buffer.ReadInt32();
    // A pair takes 8 bytes. A negative or oversized count reads as 0, so a damaged record yields
    // an empty map instead of a huge reserve and a long loop.
    return n > 0 && n <= HPersist::kMaxCapacity / 8 ? n : 0;
}

HBTreeCountRegistry* FindRegistry(HDatabase* database)
{
    if (database == nullptr || !database->IsOpen() || database->GetRoot() == nullptr)
        return nullptr;
    // The cast also answers null when the object under that name is of another class.
    return dynamic_cast<HBTreeCountRegistry*>(database->GetRootObject(kBTreeCountsRootName));
}

}  // namespace

void HBTreeNodeCounts::Read(HDatabaseBuffer& buffer)
{
    m_children.clear();
    const int32_t n = PairCount(buffer);
    m_children.reserve(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; i++) {
        const uint32_t child = buffer.ReadUInt32();
        m_children[child] = buffer.ReadInt32();
    }
}

void HBTreeNodeCounts::Write(HDatabaseBuffer& buffer)
{
    buffer.WriteInt32(static_cast<int32_t>(m_children.size()));
    for (const auto& [child, entries] : Sorted(m_children)) {
        buffer.WriteUInt32(child);
        buffer.WriteInt32(entries);
    }
}

int32_t HBTreeNodeCounts::GetArchiveSize()
{
    // Three children, for example, add 4 + 3 * 8 = 28 bytes to the base size.
    return HPersist::GetArchiveSize() + 4 + static_cast<int32_t>(m_children.size()) * 8;
}

void HBTreeCounts::Read(HDatabaseBuffer& buffer)
{
    m_mapOID = buffer.ReadUInt32();
    m_mapCount = buffer.ReadInt32();
    m_root = buffer.ReadUInt32();
    m_total = buffer.ReadInt32();
    m_nodes.clear();
    const int32_t n = PairCount(buffer);
    m_nodes.reserve(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; i++) {
        const uint32_t node = buffer.ReadUInt32();
        m_nodes[node] = buffer.ReadUInt32();
    }
}

void HBTreeCounts::Write(HDatabaseBuffer& buffer)
{
    buffer.WriteUInt32(m_mapOID);
    buffer.WriteInt32(m_mapCount);
    buffer.WriteUInt32(m_root);
    buffer.WriteInt32(m_total);
    buffer.WriteInt32(static_cast<int32_t>(m_nodes.size()));
    for (const auto& [node, record] : Sorted(m_nodes)) {
        buffer.WriteUInt32(node);
        buffer.WriteUInt32(record);
    }
}

int32_t HBTreeCounts::GetArchiveSize()
{
    // The 20 covers the four fixed fields and the node count, 4 bytes each; two nodes give 20 + 16
    // = 36.
    return HPersist::GetArchiveSize() + 20 + static_cast<int32_t>(m_nodes.size()) * 8;
}

HBTreeNodeCounts* HBTreeCounts::Find(uint32_t node)
{
    const auto found = m_nodes.find(node);
    HDatabase* database = GetDatabase();
    // An entry whose record no longer exists counts as missing; it stays in m_nodes until Make
    // overwrites it or Drop erases it.
    if (found == m_nodes.end() || database == nullptr || !database->HasOID(found->second))
        return nullptr;
    return dynamic_cast<HBTreeNodeCounts*>(database->LoadObject(found->second));
}

HBTreeNodeCounts* HBTreeCounts::Make(uint32_t node)
{
    if (HBTreeNodeCounts* counts = Find(node))
        return counts;
    HDatabase* database = GetDatabase();
    auto* counts = database == nullptr ? nullptr
                                       : dynamic_cast<HBTreeNodeCounts*>(database->CreateObject("BTreeNodeCounts"));
    if (counts == nullptr || !counts->Insert())
        return nullptr;
    // The OID is taken after Insert has succeeded, so a failed insert leaves no entry behind.
    m_nodes[node] = counts->GetOID();
    SetModified();
    return counts;
}

void HBTreeCounts::Drop(uint32_t node)
{
    if (HBTreeNodeCounts* counts = Find(node))
        counts->Remove();
    // Erased even when Find gave null, so an entry without a loadable record goes too.
    if (m_nodes.erase(node) != 0)
        SetModified();
}

void HBTreeCounts::ClearNodes()
{
    // Drop erases from m_nodes, which would invalidate an iterator over it, so the keys are copied
    // first.
    std::vector<uint32_t> nodes;
    for (const auto& entry : m_nodes)
        nodes.push_back(entry.first);
    for (uint32_t node : nodes)
        Drop(node);
    m_total = 0;
    SetModified();
}

void HBTreeCountRegistry::Read(HDatabaseBuffer& buffer)
{
    m_maps.clear();
    const int32_t n = PairCount(buffer);
    for (int32_t i = 0; i < n; i++) {
        const uint32_t map = buffer.ReadUInt32();
        m_maps[map] = buffer.ReadUInt32();
    }
}

void HBTreeCountRegistry::Write(HDatabaseBuffer& buffer)
{
    buffer.WriteInt32(static_cast<int32_t>(m_maps.size()));
    for (const auto& [map, counts] : Sorted(m_maps)) {
        buffer.WriteUInt32(map);
        buffer.WriteUInt32(counts);
    }
}

int32_t HBTreeCountRegistry::GetArchiveSize()
{
    return HPersist::GetArchiveSize() + 4 + static_cast<int32_t>(m_maps.size()) * 8;
}

HBTreeCounts* FindBTreeCounts(HDatabase* database, uint32_t map)
{
    HBTreeCountRegistry* registry = map == 0 ? nullptr : FindRegistry(database);
    const uint32_t oid = registry == nullptr ? 0 : registry->Find(map);
    if (oid == 0 || !database->HasOID(oid))
        return nullptr;
    auto* counts = dynamic_cast<HBTreeCounts*>(database->LoadObject(oid));
    // Counts that name another map are refused, even though the registry led to them.
    return counts != nullptr && counts->GetMapOID() == map ? counts : nullptr;
}

HBTreeCounts* MakeBTreeCounts(HDatabase* database, uint32_t map)
{
    if (map == 0 || database == nullptr || !database->IsWritable() || database->GetRoot() == nullptr)
        return nullptr;
    if (HBTreeCounts* counts = FindBTreeCounts(database, map))
        return counts;
    HBTreeCountRegistry* registry = FindRegistry(database);
    // The registry is created on first need and hung under the root, where FindRegistry looks for
    // it.
    if (registry == nullptr) {
        registry = dynamic_cast<HBTreeCountRegistry*>(database->CreateObject("BTreeCountRegistry"));
        if (registry == nullptr || !database->SetRootObject(kBTreeCountsRootName, registry))
            return nullptr;
    }
    auto* counts = dynamic_cast<HBTreeCounts*>(database->CreateObject("BTreeCounts"));
    if (counts == nullptr || !counts->Insert())
        return nullptr;
    counts->SetMapOID(map);
    // SetMapOID does not mark the object modified; MarkStale does, through Stamp. Its count of -1
    // makes Matches fail until the counts are stamped again.
    counts->MarkStale();
    // Replaces an entry whose counts could not be found above.
    registry->Put(map, counts->GetOID());
    return counts;
}

void DropBTreeCounts(HDatabase* database, uint32_t map)
{
    HBTreeCountRegistry* registry = FindRegistry(database);
    if (registry == nullptr || !database->IsWritable() || registry->Find(map) == 0)
        return;
    if (HBTreeCounts* counts = FindBTreeCounts(database, map)) {
        // The node records go first, because their OIDs are held only in this object.
        counts->ClearNodes();
        counts->Remove();
    }
    // Reached even when the counts could not be loaded, so the stale entry does not linger.
    registry->Drop(map);
}

bool EnsureMapCounts(HObject* object)
{
    // EnsureCounts belongs to each instantiation separately, so each key type is tried in turn; a
    // null object fails every cast and ends at false.
    if (auto* map = dynamic_cast<HBTreeMap<HTimeStampItem>*>(object))
        return map->EnsureCounts();
    if (auto* map = dynamic_cast<HBTreeMap<HStringItem>*>(object))
        return map->EnsureCounts();
    if (auto* map = dynamic_cast<HBTreeMap<HDWordItem>*>(object))
        return map->EnsureCounts();
    if (auto* map = dynamic_cast<HBTreeMap<HDateItem>*>(object))
        return map->EnsureCounts();
    return false;
}
