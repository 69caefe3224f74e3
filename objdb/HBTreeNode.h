#pragma once
// HBTreeNode<T>: one node of a B-tree map's tree (see HBTreeMap.h). Every
// node is a stored object of the map's database, loaded by OID on demand.
// A node holds at most 100 items of the map's item class in ascending key
// order; items with equal keys keep their insertion order (the newer after
// the older). A leaf (level 0) points at the indexed objects; the items of
// an inner node are references: OID and object of a child node, and the
// smallest key of that child's subtree.
//
// Node archive, after the record header (little-endian):
//
// | offset | width   | content                                        |
// |--------|---------|------------------------------------------------|
// | 0      | int32   | item count n                                   |
// | 4      | n items | each item's archive (32-bit keys: uint32 OID,  |
// |        |         | uint32 key; other key types: their own form)   |
// | ...    | int32   | level (0 for a leaf)                           |
//
// The tree grows only at the root, so every leaf stays at level 0. Removal
// never merges or borrows: a non-root node goes when it becomes empty, and
// the root stays (even empty, keeping its level).
//
// The cursor (position and cursor child of each node on the path) lives
// only in memory. Direction 1 walks from the last item towards the first
// (a map with Reverse 1), 0 from the first towards the last.
//
// The concrete node class supplies the class name and the key hooks:
// CompareItems (the order of two items' keys), CompareItemKey (an item's key
// against a key value), FillRef and LowerRef.
//
// Every change of the entries below a node is told to the owner map
// (NoteCountChange, ForgetCountNode), which keeps the map's counted index
// (HBTreeCounts.h) in step.

#include <cstdint>
#include <memory>
#include <new>
#include <unordered_map>
#include <utility>

#include "core/HException.h"
#include "core/HItems.h"
#include "core/HValue.h"
#include "core/Invariant.h"
#include "objdb/HDatabase.h"
#include "objdb/HPersist.h"
#include "objdb/HPersistItems.h"

class HBTreeCounts;

template <class T>
class HBTreeMap;

template <class T>
class HBTreeNode : public HPersist {
public:
    // Most items a node holds; a full node splits 50 / 50.
    static constexpr uint32_t kMaxItems = 100;
    static constexpr uint32_t kSplitKeep = 50;

    explicit HBTreeNode(HDatabase* database) : HPersist(database) {}
    ~HBTreeNode() override = default;

    // Deletes the subtree: every child node, and every indexed object handed
    // to the owner map's OnRemoveMember; then the node itself (destroyed).
    void Remove() override;
    // Stored, unmodified, and no item holds a loaded object.
    bool IsClean() override;
    // Drops a clean node from the cache (the node is destroyed).
    bool Unload() override;
    void Read(HDatabaseBuffer& buffer) override;
    void Write(HDatabaseBuffer& buffer) override;
    int32_t GetArchiveSize() override;

    // The item at the cursor, moving with / against the owner map's
    // direction; node receives the leaf that holds it.
    virtual T* NextItem(HBTreeNode*& node);
    virtual T* PrevItem(HBTreeNode*& node);
    virtual T* StepItem(int direction, HBTreeNode*& node);
    // Removes the entry (key, oid); object receives its object (null when it
    // cannot be loaded). 1 when removed; oid 0 removes nothing.
    virtual int RemoveItem(const HValue& key, uint32_t oid, HObject*& object);
    virtual void RemoveAt(T* item, HPosition position, HObject*& object);
    virtual void FillRef(T* ref) = 0;
    virtual void LowerRef(T* ref, T* item) = 0;
    // Hands every leaf item of the subtree to the map's InsertItem (after
    // normalising its key) and empties the leaves without deleting items.
    virtual void MoveItemsTo(HBTreeMap<T>* map);
    // < 0, 0, > 0 as the item's key is below, equal to or above the key.
    virtual int CompareItemKey(const T* item, const HValue& key) { return 0; }
    // < 0, 0, > 0 as a's key is below, equal to or above b's, in the order
    // the tree is kept in. Insert and reference upkeep always ask it in one
    // fixed direction (32-bit keys order by a wrapping difference, for
    // which the direction matters).
    virtual int CompareItems(const T* a, const T* b) = 0;
    // True when CompareItems is a total order of the keys, so that a node's
    // items, kept in it, can be searched by halving. (32-bit keys compare by
    // a wrapping difference, which is not one.)
    virtual bool OrdersKeysWholly() const { return false; }
    // Every item is at or above the one before it (only meaningful where
    // the keys are wholly ordered; true elsewhere).
    bool IsInOrder();

    // 0 inserted (the node owns the item), 1 the item belongs before this
    // subtree, 2 full (nothing done in both: the caller keeps the item).
    int InsertItem(T* item, int allowHead);
    // Moves the items from the 51st on to a new node of the same class and
    // level, which is answered.
    HBTreeNode* Split();
    T* FindItem(const HValue& key, uint32_t oid, HBTreeNode*& node, int anyOID);
    int RemoveFromChild(T* ref, HPosition position, const HValue& key, uint32_t oid, HObject*& object);
    // Places the cursor (see HBTreeMap::Seek); 1 when placed.
    int Seek(const HValue& key, uint32_t oid);
    void ResetPosition(int direction);
    int HasNext(int direction);
    T* GetCurrentItem();
    // Places the cursor on row `row` of the subtree, counted in the
    // direction, through the counts of the nodes on the way; 0 (cursor
    // unusable) when a count is missing or disagrees with the node.
    // entries: the subtree's entry count as its parent's counts (or the
    // map's total) give it.
    int SeekRow(int32_t row, int direction, HBTreeCounts& counts, int32_t entries);
    // The row (counted in the direction) the cursor stands on inside the
    // subtree of `entries` entries, through the counts; -1 when a count is
    // missing or disagrees, or the cursor is not placed.
    int32_t CursorRow(int direction, HBTreeCounts& counts, int32_t entries);
    // Counts the subtree's entries (answered), keeping each inner node's
    // children's counts in counts; the clean nodes it loaded leave the
    // cache again.
    int32_t CountInto(HBTreeCounts& counts);

    HBTreeMap<T>* GetOwnerMap() const { return m_map; }
    void SetOwnerMap(HBTreeMap<T>* map) { m_map = map; }
    int32_t GetLevel() const { return m_level; }
    void SetLevel(int32_t level) { m_level = level; }
    HPersistItems<T>& GetItems() { return m_items; }
    uint32_t GetItemCount() const { return m_items.GetCount(); }
    T* GetFirstItem() const { return m_items.GetHead(); }

    // The child node a reference points at, loaded when needed and bound to
    // this node's owner map; HToolsException 1 when it cannot be loaded.
    HBTreeNode* LoadChild(T* ref);
    // A new, empty item; HToolsException 2 without memory.
    static T* NewItem();

protected:
    // A new node of this node's class, inserted into the database, with the
    // given level and this node's owner; HToolsException 1 when it cannot be
    // made.
    HBTreeNode* CreateSibling(int32_t level);
    // The entries below this node changed.
    void NoteCount();
    // Insertion's search of a node for the last item at or below the new
    // one (the items before the tail, which the caller has compared): by
    // halving where the keys are wholly ordered and there are enough of
    // them, else nullptr with searched false, for the caller's scan from
    // the tail. before: the position of the item before the one found.
    HPosition FindLastAtOrBelow(T* item, bool leaf, HPosition& before, bool& searched);
    // Where a look-up's scan from the tail towards the head may start: the
    // last item at or below the key, found by halving where the keys are
    // wholly ordered (the items after it all compare above the key and
    // would only be passed over), else the tail.
    HPosition ScanStartForKey(const HValue& key);
    // The node's positions and items in order, when there are enough of
    // them to halve and no more than a node holds; the count, or 0.
    uint32_t ItemsToHalve(HPosition* positions, T** items);
    // Learns once whether a node read from the file stands in key order
    // (needs the owner map, whose mode the comparison may follow).
    void LearnOrder();
    void ForgetCursorAt(HPosition position)
    {
        if (position != nullptr && position == m_cursor) {
            m_cursor = nullptr;
            m_cursorChild = nullptr;
        }
    }

    HBTreeMap<T>* m_map = nullptr;
    int32_t m_level = 0;
    HPersistItems<T> m_items;
    // Whether the items stand in key order, where the keys are wholly
    // ordered. A node this process made keeps it: every insert puts an item
    // after the last one at or below it, a removal or split keeps the rest in
    // place. A node read from the file is learned once, before it is halved;
    // a damaged one that breaks the order is scanned instead, never halved.
    enum class Order : uint8_t { kUnknown, kKept, kBroken };
    Order m_order = Order::kKept;
    HPosition m_cursor = nullptr;
    HBTreeNode* m_cursorChild = nullptr;
};

#include "objdb/HBTreeCounts.h"
#include "objdb/HBTreeMap.h"

// ---------------------------------------------------------------------------
// Definitions

template <class T>
T* HBTreeNode<T>::NewItem()
{
    T* item = new (std::nothrow) T();
    if (item == nullptr)
        throw HToolsException(ToolsError::OutOfMemory);
    return item;
}

template <class T>
HBTreeNode<T>* HBTreeNode<T>::LoadChild(T* ref)
{
    HObject* object = ref == nullptr ? nullptr : ref->GetObject(GetDatabase());
    HBTreeNode* child = dynamic_cast<HBTreeNode*>(object);
    if (child == nullptr)
        throw HToolsException(ToolsError::NotImplemented);
    child->m_map = m_map;
    return child;
}

template <class T>
HBTreeNode<T>* HBTreeNode<T>::CreateSibling(int32_t level)
{
    HDatabase* database = GetDatabase();
    HPersist* made = database == nullptr ? nullptr : database->CreateObject(GetClassName());
    HBTreeNode* node = dynamic_cast<HBTreeNode*>(made);
    if (node == nullptr) {
        // Not ours to keep: drop it from the new-object list.
        if (made != nullptr && database->GetNewObjects().Remove(made))
            delete made;
        throw HToolsException(ToolsError::NotImplemented);
    }
    node->m_level = level;
    node->m_map = m_map;
    if (!node->HPersist::Insert())
        throw HToolsException(ToolsError::NotImplemented);
    return node;
}

template <class T>
void HBTreeNode<T>::NoteCount()
{
    if (m_map != nullptr)
        m_map->NoteCountChange(this);
}

template <class T>
void HBTreeNode<T>::Read(HDatabaseBuffer& buffer)
{
    m_cursor = nullptr;
    m_cursorChild = nullptr;
    m_items.RemoveAll();
    m_items.Read(buffer);
    m_level = buffer.ReadInt32();
    m_order = Order::kUnknown;
}

template <class T>
bool HBTreeNode<T>::IsInOrder()
{
    if (!OrdersKeysWholly())
        return true;
    const T* previous = nullptr;
    for (HPosition pos = m_items.GetHeadPosition(); pos != nullptr;) {
        const T* item = m_items.GetNext(pos);
        if (previous != nullptr && CompareItems(previous, item) > 0)
            return false;
        previous = item;
    }
    return true;
}

template <class T>
void HBTreeNode<T>::LearnOrder()
{
    if (m_order == Order::kUnknown && m_map != nullptr)
        m_order = IsInOrder() ? Order::kKept : Order::kBroken;
}

template <class T>
void HBTreeNode<T>::Write(HDatabaseBuffer& buffer)
{
    m_items.Write(buffer);
    buffer.WriteInt32(m_level);
}

template <class T>
int32_t HBTreeNode<T>::GetArchiveSize()
{
    return HPersist::GetArchiveSize() + m_items.GetArchiveSize() + 4;
}

template <class T>
bool HBTreeNode<T>::IsClean()
{
    if (!HPersist::IsClean())
        return false;
    HDatabase* database = GetDatabase();
    HPosition pos = m_items.GetHeadPosition();
    while (pos != nullptr)
        if (m_items.GetNext(pos)->GetLoaded(database) != nullptr)
            return false;
    return true;
}

template <class T>
bool HBTreeNode<T>::Unload()
{
    if (!IsClean() || GetDatabase() == nullptr)
        return false;
    return GetDatabase()->UnloadObject(this);
}

template <class T>
int HBTreeNode<T>::InsertItem(T* item, int allowHead)
{
    if (m_level == 0) {
        HPosition after = nullptr;
        HPosition pos = m_items.GetTailPosition();
        bool searched = false;
        if (pos != nullptr) {
            HPosition here = pos;
            if (CompareItems(item, m_items.GetPrev(pos)) >= 0) {
                after = here;
                searched = true;
            } else {
                HPosition before = nullptr;
                after = FindLastAtOrBelow(item, true, before, searched);
            }
        }
        while (!searched && pos != nullptr) {
            HPosition here = pos;
            if (CompareItems(item, m_items.GetPrev(pos)) >= 0) {
                after = here;
                break;
            }
        }
        if (after == nullptr && allowHead == 0)
            return 1;
        if (m_items.GetCount() >= kMaxItems)
            return 2;
        if (after != nullptr)
            m_items.InsertAfter(after, item);
        else
            m_items.AddHead(item);
        SetModified();
        NoteCount();
        return 0;
    }

    if (m_items.GetCount() == 0) {
        if (allowHead == 0)
            return 1;
        HBTreeNode* child = CreateSibling(m_level - 1);
        child->InsertItem(item, 1);
        T* ref = NewItem();
        child->FillRef(ref);
        m_items.AddTail(ref);
        SetModified();
        NoteCount();
        return 0;
    }

    HPosition scan = m_items.GetTailPosition();
    bool firstPass = true;
    for (;;) {
        HPosition currentPos = nullptr;
        T* current = nullptr;
        if (firstPass) {
            firstPass = false;
            HPosition here = scan;
            T* tail = m_items.GetPrev(scan);
            if (CompareItems(tail, item) <= 0) {
                currentPos = here;
                current = tail;
            } else {
                bool searched = false;
                HPosition before = nullptr;
                HPosition found = FindLastAtOrBelow(item, false, before, searched);
                if (searched) {
                    scan = nullptr;
                    if (found != nullptr) {
                        currentPos = found;
                        HPosition at = found;
                        current = m_items.GetNext(at);
                        scan = before;
                    }
                }
            }
        }
        while (current == nullptr && scan != nullptr) {
            HPosition here = scan;
            T* ref = m_items.GetPrev(scan);
            if (CompareItems(ref, item) <= 0) {
                currentPos = here;
                current = ref;
                break;
            }
        }
        if (current == nullptr) {
            if (allowHead == 0)
                return 1;
            currentPos = m_items.GetHeadPosition();
            current = m_items.GetHead();
            scan = nullptr;
        }
        const bool isFirst = currentPos == m_items.GetHeadPosition();
        HBTreeNode* child = LoadChild(current);
        const int answer = child->InsertItem(item, isFirst && allowHead != 0 ? 1 : 0);
        if (answer == 0) {
            LowerRef(current, item);
            NoteCount();
            return 0;
        }
        if (answer == 1) {
            T* first = child->GetFirstItem();
            if (first != nullptr && CompareItems(current, first) < 0) {
                child->FillRef(current);
                SetModified();
            }
            if (isFirst)
                return 1;
            continue;
        }
        // The child is full: split it here, where there is room.
        if (m_items.GetCount() >= kMaxItems)
            return 2;
        HBTreeNode* sibling = child->Split();
        std::unique_ptr<T> fresh(NewItem());
        child->FillRef(current);
        sibling->FillRef(fresh.get());
        T* newRef = fresh.get();
        m_items.InsertAfter(currentPos, newRef);
        fresh.release();
        if (sibling->InsertItem(item, 0) == 1) {
            child->InsertItem(item, 1);
            LowerRef(current, item);
        } else {
            LowerRef(newRef, item);
        }
        SetModified();
        NoteCount();
        return 0;
    }
}

template <class T>
HPosition HBTreeNode<T>::FindLastAtOrBelow(T* item, bool leaf, HPosition& before, bool& searched)
{
    before = nullptr;
    searched = false;
    HPosition positions[kMaxItems + 1];
    T* items[kMaxItems + 1];
    const uint32_t n = ItemsToHalve(positions, items);
    if (n == 0)
        return nullptr;
    searched = true;
    // The tail was compared by the caller and is above the item: the answer
    // is among the first n - 1, those at or below the item leading.
    uint32_t low = 0;
    uint32_t high = n - 1;
    while (low < high) {
        const uint32_t middle = low + (high - low) / 2;
        const bool atOrBelow = leaf ? CompareItems(item, items[middle]) >= 0 : CompareItems(items[middle], item) <= 0;
        if (atOrBelow)
            low = middle + 1;
        else
            high = middle;
    }
    if (low == 0)
        return nullptr;
    before = low >= 2 ? positions[low - 2] : nullptr;
    return positions[low - 1];
}

template <class T>
uint32_t HBTreeNode<T>::ItemsToHalve(HPosition* positions, T** items)
{
    // Enough items that halving saves comparisons, and no more than a node
    // holds (one read from elsewhere may hold more: it is scanned).
    constexpr uint32_t kFewest = 8;
    const uint32_t count = m_items.GetCount();
    if (!OrdersKeysWholly() || count < kFewest || count > kMaxItems + 1)
        return 0;
    // Halving relies on the order.
    LearnOrder();
    if (m_order != Order::kKept)
        return 0;
    uint32_t n = 0;
    for (HPosition pos = m_items.GetHeadPosition(); pos != nullptr && n < count;) {
        positions[n] = pos;
        items[n] = m_items.GetNext(pos);
        ++n;
    }
    return n;
}

template <class T>
HPosition HBTreeNode<T>::ScanStartForKey(const HValue& key)
{
    HPosition positions[kMaxItems + 1];
    T* items[kMaxItems + 1];
    const uint32_t n = ItemsToHalve(positions, items);
    if (n == 0)
        return m_items.GetTailPosition();
    // The first item above the key: every one before it is at or below.
    uint32_t low = 0;
    uint32_t high = n;
    while (low < high) {
        const uint32_t middle = low + (high - low) / 2;
        if (CompareItemKey(items[middle], key) <= 0)
            low = middle + 1;
        else
            high = middle;
    }
    return low == 0 ? nullptr : positions[low - 1];
}

template <class T>
HBTreeNode<T>* HBTreeNode<T>::Split()
{
    // A leaf kept in order is in order still (an inner node's keys follow
    // its children's, which a damaged file may break, so only leaves).
    if (m_level == 0 && OrdersKeysWholly()) {
        const bool known = m_order == Order::kKept;
        LearnOrder();
        if (known)
            LR_INVARIANT_OR(IsInOrder(), HToolsException(ToolsError::NotImplemented));
    }
    HBTreeNode* sibling = CreateSibling(m_level);
    // The sibling's items are this node's: it is in order as far as this
    // node is.
    sibling->m_order = m_order;
    if (m_items.GetCount() > kSplitKeep) {
        HPosition pos = m_items.FindIndex(static_cast<int32_t>(kSplitKeep));
        while (pos != nullptr) {
            HPosition here = pos;
            m_items.GetNext(pos);
            ForgetCursorAt(here);
            std::unique_ptr<T> moved(m_items.Detach(here));
            sibling->m_items.AddTail(moved.get());
            moved.release();
        }
        sibling->SetModified();
    }
    SetModified();
    NoteCount();
    sibling->NoteCount();
    return sibling;
}

template <class T>
T* HBTreeNode<T>::FindItem(const HValue& key, uint32_t oid, HBTreeNode*& node, int anyOID)
{
    HPosition pos = ScanStartForKey(key);
    while (pos != nullptr) {
        T* item = m_items.GetPrev(pos);
        const int order = CompareItemKey(item, key);
        if (order > 0)
            continue;
        if (m_level != 0) {
            if (T* hit = LoadChild(item)->FindItem(key, oid, node, anyOID))
                return hit;
        } else if (order == 0 && (anyOID != 0 || item->oid == oid)) {
            node = this;
            return item;
        }
        // Below the key nothing further down can match; an equal key may
        // continue in the previous item or subtree.
        if (order < 0)
            break;
    }
    return nullptr;
}

template <class T>
int HBTreeNode<T>::RemoveItem(const HValue& key, uint32_t oid, HObject*& object)
{
    HPosition pos = m_items.GetTailPosition();
    while (pos != nullptr) {
        HPosition here = pos;
        T* item = m_items.GetPrev(pos);
        const int order = CompareItemKey(item, key);
        if (order > 0)
            continue;
        if (m_level != 0) {
            if (RemoveFromChild(item, here, key, oid, object) == 1)
                return 1;
        } else if (order == 0 && item->oid == oid && oid != 0) {
            RemoveAt(item, here, object);
            return 1;
        }
        if (order < 0)
            break;
    }
    return 0;
}

template <class T>
void HBTreeNode<T>::RemoveAt(T* item, HPosition position, HObject*& object)
{
    object = item->GetObject(GetDatabase());
    ForgetCursorAt(position);
    m_items.RemoveAt(position);
    SetModified();
    NoteCount();
}

template <class T>
int HBTreeNode<T>::RemoveFromChild(T* ref, HPosition position, const HValue& key, uint32_t oid, HObject*& object)
{
    HBTreeNode* child = LoadChild(ref);
    const int answer = child->RemoveItem(key, oid, object);
    if (child->GetItemCount() != 0) {
        if (CompareItems(ref, child->GetFirstItem()) < 0) {
            child->FillRef(ref);
            SetModified();
        }
    } else {
        if (m_cursorChild == child)
            m_cursorChild = nullptr;
        ref->object = nullptr;
        child->Remove();
        ForgetCursorAt(position);
        m_items.RemoveAt(position);
        SetModified();
        NoteCount();
    }
    if (answer == 1)
        NoteCount();
    return answer;
}

template <class T>
void HBTreeNode<T>::Remove()
{
    HDatabase* database = GetDatabase();
    HPosition pos = m_items.GetHeadPosition();
    while (pos != nullptr) {
        T* item = m_items.GetNext(pos);
        if (m_level != 0) {
            HBTreeNode* child = LoadChild(item);
            item->object = nullptr;
            child->Remove();
        } else if (m_map != nullptr) {
            HObject* member = item->GetObject(database);
            item->object = nullptr;
            m_map->OnRemoveMember(member);
        }
    }
    m_cursor = nullptr;
    m_cursorChild = nullptr;
    if (m_map != nullptr)
        m_map->ForgetCountNode(this);
    HPersist::Remove();
}

template <class T>
void HBTreeNode<T>::MoveItemsTo(HBTreeMap<T>* map)
{
    if (m_level != 0) {
        HPosition pos = m_items.GetHeadPosition();
        while (pos != nullptr)
            LoadChild(m_items.GetNext(pos))->MoveItemsTo(map);
        return;
    }
    m_cursor = nullptr;
    while (m_items.GetCount() != 0) {
        // Each item leaves this leaf before it is filed, so that it is never
        // owned twice.
        std::unique_ptr<T> item(m_items.Detach(m_items.GetHeadPosition()));
        HValue key;
        map->GetItemKeyValue(item.get(), key);
        map->NormalizeKey(key);
        map->SetItemKey(item.get(), key);
        if (map->InsertItem(item.get()) == 0)
            item.release();
    }
    SetModified();
    NoteCount();
}

template <class T>
int HBTreeNode<T>::Seek(const HValue& key, uint32_t oid)
{
    m_cursor = nullptr;
    m_cursorChild = nullptr;
    const bool edge = m_map != nullptr && m_map->GetEmptyKeyFlag() == 1 && key.IsEmpty();
    const int reverse = m_map != nullptr ? m_map->GetReverse() : 1;

    if (reverse == 1) {
        HPosition pos = m_items.GetTailPosition();
        const HPosition head = m_items.GetHeadPosition();
        while (pos != nullptr) {
            HPosition here = pos;
            T* item = m_items.GetPrev(pos);
            if (m_level != 0) {
                if (edge || here == head || CompareItemKey(item, key) <= 0) {
                    HBTreeNode* child = LoadChild(item);
                    if (child->Seek(key, oid)) {
                        m_cursor = here;
                        m_cursorChild = child;
                        return 1;
                    }
                }
            } else {
                const int order = edge ? -1 : CompareItemKey(item, key);
                if (order < 0 || (order == 0 && (oid == 0 || item->oid == oid))) {
                    m_cursor = here;
                    return 1;
                }
            }
        }
        return 0;
    }

    HPosition previous = nullptr;
    HPosition pos = m_items.GetHeadPosition();
    while (pos != nullptr) {
        HPosition here = pos;
        T* item = m_items.GetNext(pos);
        if (m_level != 0) {
            if (previous != nullptr && (edge || CompareItemKey(item, key) >= 0)) {
                HPosition walk = previous;
                HBTreeNode* child = LoadChild(m_items.GetNext(walk));
                if (child->Seek(key, oid)) {
                    m_cursor = previous;
                    m_cursorChild = child;
                    return 1;
                }
            }
            if (pos == nullptr) {
                HBTreeNode* child = LoadChild(item);
                if (child->Seek(key, oid)) {
                    m_cursor = here;
                    m_cursorChild = child;
                    return 1;
                }
            }
            previous = here;
        } else {
            const int order = edge ? 1 : CompareItemKey(item, key);
            if (order > 0 || (order == 0 && (oid == 0 || item->oid == oid))) {
                m_cursor = here;
                return 1;
            }
        }
    }
    return 0;
}

template <class T>
void HBTreeNode<T>::ResetPosition(int direction)
{
    m_cursor = direction == 1 ? m_items.GetTailPosition() : m_items.GetHeadPosition();
    m_cursorChild = nullptr;
}

template <class T>
int HBTreeNode<T>::HasNext(int direction)
{
    if (m_level == 0)
        return m_cursor != nullptr ? 1 : 0;
    while (m_cursor != nullptr) {
        HPosition here = m_cursor;
        T* ref = m_items.GetNext(here);
        if (m_cursorChild == nullptr) {
            HBTreeNode* child = LoadChild(ref);
            child->ResetPosition(direction);
            m_cursorChild = child;
        }
        if (m_cursorChild->HasNext(direction))
            return 1;
        HBTreeNode* exhausted = m_cursorChild;
        m_cursorChild = nullptr;
        // A released node is destroyed: only the reference is touched after.
        if (m_map != nullptr && m_map->GetCanDeactivate() == 1 && exhausted->Unload())
            ref->object = nullptr;
        if (direction == 1)
            m_items.GetPrev(m_cursor);
        else
            m_items.GetNext(m_cursor);
    }
    return 0;
}

template <class T>
T* HBTreeNode<T>::StepItem(int direction, HBTreeNode*& node)
{
    if (m_level != 0)
        return m_cursorChild == nullptr ? nullptr : m_cursorChild->StepItem(direction, node);
    if (m_cursor == nullptr)
        return nullptr;
    node = this;
    return direction == 1 ? m_items.GetPrev(m_cursor) : m_items.GetNext(m_cursor);
}

template <class T>
T* HBTreeNode<T>::NextItem(HBTreeNode*& node)
{
    return StepItem(m_map != nullptr ? m_map->GetReverse() : 1, node);
}

template <class T>
T* HBTreeNode<T>::PrevItem(HBTreeNode*& node)
{
    return StepItem(m_map != nullptr && m_map->GetReverse() == 1 ? 0 : 1, node);
}

template <class T>
T* HBTreeNode<T>::GetCurrentItem()
{
    HBTreeNode* node = this;
    while (node->m_level != 0) {
        if (node->m_cursorChild == nullptr)
            return nullptr;
        node = node->m_cursorChild;
    }
    if (node->m_cursor == nullptr)
        return nullptr;
    HPosition here = node->m_cursor;
    return node->m_items.GetNext(here);
}

template <class T>
int HBTreeNode<T>::SeekRow(int32_t row, int direction, HBTreeCounts& counts, int32_t entries)
{
    m_cursor = nullptr;
    m_cursorChild = nullptr;
    const int32_t n = static_cast<int32_t>(m_items.GetCount());
    if (row < 0 || row >= entries)
        return 0;
    if (m_level == 0) {
        if (entries != n)
            return 0;
        m_cursor = m_items.FindIndex(direction == 1 ? n - 1 - row : row);
        return m_cursor != nullptr ? 1 : 0;
    }
    // The children's counts must be those of exactly this node's children
    // and add up to the node's own, or some count on the way is stale.
    HBTreeNodeCounts* children = counts.Find(GetOID());
    if (children == nullptr || children->GetChildren().size() != static_cast<size_t>(n))
        return 0;
    int64_t sum = 0;
    HPosition pos = m_items.GetHeadPosition();
    while (pos != nullptr) {
        int32_t below = 0;
        if (!children->Get(m_items.GetNext(pos)->oid, below) || below < 0)
            return 0;
        sum += below;
    }
    if (sum != entries)
        return 0;
    pos = direction == 1 ? m_items.GetTailPosition() : m_items.GetHeadPosition();
    while (pos != nullptr) {
        HPosition here = pos;
        T* ref = direction == 1 ? m_items.GetPrev(pos) : m_items.GetNext(pos);
        int32_t below = 0;
        children->Get(ref->oid, below);
        if (row >= below) {
            row -= below;
            continue;
        }
        HBTreeNode* child = LoadChild(ref);
        if (!child->SeekRow(row, direction, counts, below))
            return 0;
        m_cursor = here;
        m_cursorChild = child;
        return 1;
    }
    return 0;
}

template <class T>
int32_t HBTreeNode<T>::CountInto(HBTreeCounts& counts)
{
    if (m_level == 0)
        return static_cast<int32_t>(m_items.GetCount());
    std::unordered_map<uint32_t, int32_t> children;
    int32_t entries = 0;
    HPosition pos = m_items.GetHeadPosition();
    while (pos != nullptr) {
        T* ref = m_items.GetNext(pos);
        HBTreeNode* child = LoadChild(ref);
        const int32_t below = child->CountInto(counts);
        children[ref->oid] = below;
        entries += below;
        // A node counted once is not needed again: a tree of any size is
        // counted with one path in memory.
        if (child != m_cursorChild && child->Unload())
            ref->object = nullptr;
    }
    HBTreeNodeCounts* mine = counts.Make(GetOID());
    if (mine == nullptr)
        throw HToolsException(ToolsError::NotImplemented);
    mine->Replace(std::move(children));
    return entries;
}

template <class T>
int32_t HBTreeNode<T>::CursorRow(int direction, HBTreeCounts& counts, int32_t entries)
{
    const int32_t n = static_cast<int32_t>(m_items.GetCount());
    if (m_cursor == nullptr)
        return -1;
    int32_t before = 0;
    HPosition pos = direction == 1 ? m_items.GetTailPosition() : m_items.GetHeadPosition();
    if (m_level == 0) {
        if (entries != n)
            return -1;
        while (pos != nullptr && pos != m_cursor) {
            direction == 1 ? m_items.GetPrev(pos) : m_items.GetNext(pos);
            before++;
        }
        return pos != nullptr ? before : -1;
    }
    HBTreeNodeCounts* children = counts.Find(GetOID());
    if (m_cursorChild == nullptr || children == nullptr || children->GetChildren().size() != static_cast<size_t>(n) ||
        children->GetSum() != entries)
        return -1;
    while (pos != nullptr) {
        HPosition here = pos;
        T* ref = direction == 1 ? m_items.GetPrev(pos) : m_items.GetNext(pos);
        int32_t below = 0;
        if (!children->Get(ref->oid, below))
            return -1;
        if (here == m_cursor) {
            const int32_t inside = m_cursorChild->CursorRow(direction, counts, below);
            return inside < 0 ? -1 : before + inside;
        }
        before += below;
    }
    return -1;
}
