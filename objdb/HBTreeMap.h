#pragma once
// HBTreeMap<T>: a stored, ordered index from a key to stored objects of the
// same database. The map and every node of its tree (HBTreeNode<T>) are
// stored objects; nodes are loaded by OID on demand, so a map of any size is
// walked with only the nodes of the current path in memory.
//
// T is the item class of a key type (HDWordItem for 32-bit keys, and the
// text, time-stamp and date items): an HCollectionItem (OID, borrowed
// object pointer) with the key after it.
//
// Map archive, after the record header (little-endian; maps with their own
// form override Read / Write):
//
// | offset | width  | content                               |
// |--------|--------|---------------------------------------|
// | 0      | int32  | count (entries)                       |
// | 4      | uint32 | root node OID (0 while there is none) |
//
// Ownership: a plain map owns the objects it indexes (OnAddMember inserts a
// new object into the database; OnRemoveMember deletes it). Relation maps
// override the member hooks to keep back links instead. Nodes and indexed
// objects live in the database's cache; the root pointer and the items'
// object pointers are borrowed.
//
// Keyed operations work on a prepared copy of the key (NormalizeKey).
// Insert, Add, Rekey, FindItem and FindFirst (and so Contains, ContainsKey,
// Lookup, RemoveKey) first require IsValidKey and otherwise answer 0 / null
// and change nothing; Remove, RemoveObject and Seek take any value.
//
// Script face (names without regard to ASCII case): "Count" (read),
// "Reverse", "CanIterate", "CanDeactivate" (write), object "RowSet".
//
// Counted index (HBTreeCounts.h): a map of kCountedFrom entries or more
// keeps the entries below each of its nodes, settled at the end of every
// change of the map (Insert, Add, Remove, RemoveObject, Rekey, Clear,
// Rebuild, Recount) in the same database, so that SeekRow reaches row k
// through one path of nodes. Counts found stale (or missing) at a change
// are built again from the tree; a map below kCountedFrom drops them.

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/HException.h"
#include "core/HValue.h"
#include "core/TextUtils.h"
#include "objdb/HBTreeCounts.h"
#include "objdb/HBTreeNode.h"
#include "objdb/HDatabase.h"
#include "objdb/HIterator.h"
#include "objdb/HMap.h"
#include "objdb/HPersist.h"
#include "objdb/PropertyNames.h"

// The one process-wide value that a map's "Count" and a cursor's "Pos" are
// answered in: valid until the next read that uses it.
HValue& GetSharedResultValue();

template <class T>
class HBTreeMap : public HPersist, public HMap, public HIterator {
public:
    using Node = HBTreeNode<T>;
    using HPersist::Insert;
    using HPersist::RemoveObject;

    explicit HBTreeMap(HDatabase* database) : HPersist(database) {}
    ~HBTreeMap() override = default;

    // ---- HObject face
    // Kind 7 answers the HMap face; the rest as HPersist.
    void* GetInterface(int kind) override;
    const HValue& GetProperty(const char* name) override;
    // "Reverse", "CanIterate", "CanDeactivate": the flag becomes 1 for a
    // non-zero integer form, else 0; answers the new flag. Others: 0.
    int SetProperty(const char* name, const HValue& value) override;
    // "RowSet": GetRowSet.
    HObject* GetObject(const char* name) override;

    // ---- HPersist face
    // Deletes the tree (every indexed object handed to OnRemoveMember),
    // then the map itself.
    void Remove() override;
    void Read(HDatabaseBuffer& buffer) override;
    void Write(HDatabaseBuffer& buffer) override;
    int32_t GetArchiveSize() override;

    // ---- the map's own operations
    // The map's cursor object ("RowSet"); none in the template.
    virtual HObject* GetRowSet() { return nullptr; }
    // The object the item holds loaded, or null.
    HObject* GetItemObject(T* item) { return item == nullptr ? nullptr : item->GetLoaded(GetDatabase()); }
    // An item is available walking against the map's direction.
    int HasPrev();
    // The entry of exactly (key, oid); oid 0 finds nothing.
    T* FindItem(const HValue& key, uint32_t oid, Node*& node);
    // The most recently inserted entry with the key.
    T* FindFirst(const HValue& key, Node*& node);
    virtual int IsValidKey(const HValue& key) { return 1; }
    virtual int CompareItemKey(const T* item, const HValue& key) { return -1; }
    virtual void NormalizeKey(HValue& key) {}
    // Re-files every item under the current order and normalisation.
    void Rebuild();
    virtual void SetItemKey(T* item, const HValue& key) = 0;
    // 0 without a tree; else the root is loaded (once) and bound to the map.
    // A root that cannot be loaded raises HToolsException 1.
    virtual int LoadRoot();
    // A new object is inserted into the database (the map owns it); one
    // that is stored already is refused.
    virtual int OnAddMember(HPersist* object, const HValue& key);
    // The object is deleted from the database (nothing for null).
    virtual int OnRemoveMember(HObject* object);
    virtual int OnRekeyMember(T* item, const HValue& key) { return 1; }
    // A new empty node of the map's node class (not inserted yet), or null.
    virtual Node* CreateNode() = 0;
    // The item's key as a value of the map's key type.
    virtual void GetItemKeyValue(const T* item, HValue& out) = 0;

    // ---- HMap face
    int Insert(const HValue& key, HObject* object) override;
    int Remove(const HValue& key, uint32_t oid) override;
    void Clear() override;
    int Contains(const HValue& key, uint32_t oid) override;
    int ContainsKey(const HValue& key) override;
    HObject* Lookup(const HValue& key, uint32_t oid) override;
    // The row set made to list every entry with the key; null without one.
    HObject* Find(const HValue& key) override;
    int Rekey(const HValue& oldKey, uint32_t oid, const HValue& newKey) override;
    void Recount() override;
    // Starts a walk over the whole map in its direction (needs CanIterate).
    HIterator* GetIterator() override;
    int Add(const HValue& key, HObject* object) override;
    int RemoveObject(const HValue& key, HObject* object) override;

    // ---- HIterator face
    int HasNext() override;
    // HToolsException 1 outside a walk.
    HObject* GetNext() override;

    // Places the map's cursor: ascending, on the first entry (key, oid) or
    // the first above key; descending, on the last entry (key, oid) or the
    // last below key; oid 0 takes any entry of the key; an empty key (while
    // the empty-key flag is 1) the first entry in the map's direction.
    // 0 without a tree or when no entry qualifies. Ends a GetIterator walk.
    int Seek(const HValue& key, uint32_t oid);
    // The item at the cursor, moving with / against the map's direction;
    // HToolsException 1 when the root is not loaded.
    T* NextItem(Node*& node);
    T* PrevItem(Node*& node);
    // Files a prepared item, growing the tree at the root when it is full.
    // 0 when filed (the tree owns the item); otherwise the caller keeps it.
    int InsertItem(T* item);

    // Places the cursor on row `row` of the map's order (0 the first entry
    // in the map's direction) through the counted index: 1 placed, 2 the
    // row lies past the last entry (nothing follows the cursor), 0 when the
    // map keeps no usable counts (the caller walks).
    int SeekRow(int32_t row);
    // The row (as SeekRow counts it) of the entry the cursor stands on
    // after a Seek, through the counted index: the total when the Seek found
    // nothing; -1 when the map keeps no usable counts.
    int32_t GetCursorRow(int sought);
    // Builds the counted index when the map is big enough to keep one and
    // has none that fits it; true when the map keeps usable counts after.
    bool EnsureCounts();
    // Maps from this many entries on keep a counted index.
    static constexpr int32_t kCountedFrom = 500;
    // The node hooks of the counted index: the entries below the node
    // changed; the node leaves the tree.
    void NoteCountChange(Node* node);
    void ForgetCountNode(Node* node);

    int32_t GetCount() const { return m_count; }
    uint32_t GetRootOID() const { return m_rootOID; }
    Node* GetRoot() const { return m_root; }
    int32_t GetReverse() const { return m_reverse; }
    void SetReverse(int32_t flag) { m_reverse = flag; }
    int32_t GetCanDeactivate() const { return m_canDeactivate; }
    void SetCanDeactivate(int32_t flag) { m_canDeactivate = flag; }
    int32_t GetCanIterate() const { return m_canIterate; }
    void SetCanIterate(int32_t flag) { m_canIterate = flag; }
    int32_t GetEmptyKeyFlag() const { return m_emptyKey; }
    void SetEmptyKeyFlag(int32_t flag) { m_emptyKey = flag; }
    int32_t IsWalking() const { return m_walk; }
    // A map that only links its members (a relation map).
    bool IsRelationMap() { return GetInterface(kInterfaceRelation) != nullptr; }

protected:
    // Spans one change of the map: the outermost settles the counted index
    // when it ends (or marks it stale when it ends by an exception).
    class CountChange {
    public:
        explicit CountChange(HBTreeMap* map) : m_map(map), m_exceptions(std::uncaught_exceptions())
        {
            if (m_map->m_countDepth++ == 0) {
                m_map->m_countBefore = m_map->m_count;
                m_map->m_rootBefore = m_map->m_rootOID;
                m_map->m_countWhole = false;
            }
        }
        // Nothing leaves: counts that cannot be settled are marked stale,
        // and stale counts are only walked past.
        ~CountChange()
        {
            if (--m_map->m_countDepth != 0)
                return;
            try {
                m_map->SettleCounts(std::uncaught_exceptions() > m_exceptions);
            } catch (...) {
                try {
                    m_map->SettleCounts(true);
                } catch (...) {
                }
            }
        }
        CountChange(const CountChange&) = delete;
        CountChange& operator=(const CountChange&) = delete;

    private:
        HBTreeMap* m_map;
        int m_exceptions;
    };
    void SettleCounts(bool failed);
    // The counts of the changed nodes from those of their children, in
    // place when no inner node gained or lost a child, else each changed
    // inner node's record anew; false when a count it needs is missing or
    // the records on the path disagree.
    bool SettleNodes(HBTreeCounts& counts, std::vector<Node*>& dirty, const std::vector<uint32_t>& gone);
    bool SettleInPlace(HBTreeCounts& counts, const std::vector<Node*>& dirty);
    bool SettleAnew(HBTreeCounts& counts, const std::vector<Node*>& dirty, const std::vector<uint32_t>& gone);
    // Counts every node anew; false when the database cannot keep them.
    bool BuildCounts();

    // The database's own object when it is a stored object of this map's
    // database, else null.
    HPersist* OwnPersist(HObject* object);
    T* MakeItem(HPersist* object, const HValue& key);

    int32_t m_count = 0;
    uint32_t m_rootOID = 0;
    Node* m_root = nullptr;
    int32_t m_reverse = 1;
    int32_t m_canDeactivate = 0;
    int32_t m_canIterate = 0;
    int32_t m_walk = 0;
    int32_t m_emptyKey = 1;
    // The counted index's upkeep during one change.
    std::vector<Node*> m_countDirty;
    std::vector<uint32_t> m_countGone;
    int32_t m_countDepth = 0;
    int32_t m_countBefore = 0;
    uint32_t m_rootBefore = 0;
    bool m_countWhole = false;
};

// ---------------------------------------------------------------------------
// Definitions

template <class T>
void* HBTreeMap<T>::GetInterface(int kind)
{
    if (kind == kInterfaceMap)
        return static_cast<HMap*>(this);
    return HPersist::GetInterface(kind);
}

template <class T>
const HValue& HBTreeMap<T>::GetProperty(const char* name)
{
    if (name != nullptr && StrCompareNoCase(name, "Count") == 0)
        return GetSharedResultValue().SetInt(m_count);
    return HValue::GetEmptyValue();
}

template <class T>
int HBTreeMap<T>::SetProperty(const char* name, const HValue& value)
{
    if (name == nullptr)
        return 0;
    int32_t* flag = nullptr;
    if (StrCompareNoCase(name, "Reverse") == 0)
        flag = &m_reverse;
    else if (StrCompareNoCase(name, "CanIterate") == 0)
        flag = &m_canIterate;
    else if (StrCompareNoCase(name, "CanDeactivate") == 0)
        flag = &m_canDeactivate;
    if (flag == nullptr)
        return 0;
    *flag = value.GetInt() != 0 ? 1 : 0;
    return *flag;
}

template <class T>
HObject* HBTreeMap<T>::GetObject(const char* name)
{
    if (name != nullptr && StrCompareNoCase(name, "RowSet") == 0)
        return GetRowSet();
    return nullptr;
}

template <class T>
void HBTreeMap<T>::Remove()
{
    DropBTreeCounts(GetDatabase(), GetOID());
    if (LoadRoot()) {
        m_root->Remove();
        m_root = nullptr;
        m_rootOID = 0;
    }
    HPersist::Remove();
}

template <class T>
void HBTreeMap<T>::Read(HDatabaseBuffer& buffer)
{
    m_count = buffer.ReadInt32();
    m_rootOID = buffer.ReadUInt32();
    m_root = nullptr;
}

template <class T>
void HBTreeMap<T>::Write(HDatabaseBuffer& buffer)
{
    buffer.WriteInt32(m_count);
    buffer.WriteUInt32(m_rootOID);
}

template <class T>
int32_t HBTreeMap<T>::GetArchiveSize()
{
    return HPersist::GetArchiveSize() + 8;
}

template <class T>
int HBTreeMap<T>::LoadRoot()
{
    if (m_rootOID == 0)
        return 0;
    HDatabase* database = GetDatabase();
    if (database == nullptr)
        return 0;
    // The pointer is borrowed: the node may have left the cache since.
    if (m_root != nullptr && (!database->IsLiveObject(m_root) || m_root->GetOID() != m_rootOID))
        m_root = nullptr;
    if (m_root == nullptr) {
        int32_t wasRead = 0;
        Node* root = dynamic_cast<Node*>(database->LoadObject(m_rootOID, &wasRead));
        if (root == nullptr)
            throw HToolsException(ToolsError::NotImplemented);
        if (wasRead == 0)
            root->AddRef();
        m_root = root;
    }
    m_root->SetOwnerMap(this);
    return 1;
}

template <class T>
int HBTreeMap<T>::OnAddMember(HPersist* object, const HValue& key)
{
    if (object == nullptr || object->GetOID() != 0)
        return 0;
    return object->Insert() ? 1 : 0;
}

template <class T>
int HBTreeMap<T>::OnRemoveMember(HObject* object)
{
    if (HPersist* persist = ToPersist(object))
        persist->Remove();
    return 1;
}

template <class T>
HPersist* HBTreeMap<T>::OwnPersist(HObject* object)
{
    HPersist* persist = ToPersist(object);
    if (persist == nullptr || persist->GetDatabase() != GetDatabase())
        return nullptr;
    return persist;
}

template <class T>
T* HBTreeMap<T>::MakeItem(HPersist* object, const HValue& key)
{
    T* item = Node::NewItem();
    item->oid = object->GetOID();
    item->object = object;
    SetItemKey(item, key);
    return item;
}

template <class T>
int HBTreeMap<T>::InsertItem(T* item)
{
    if (!LoadRoot()) {
        Node* root = CreateNode();
        if (root == nullptr)
            throw HToolsException(ToolsError::NotImplemented);
        root->SetLevel(0);
        root->SetOwnerMap(this);
        if (!root->HPersist::Insert())
            throw HToolsException(ToolsError::NotImplemented);
        m_root = root;
        m_rootOID = root->GetOID();
        SetModified();
    }
    if (m_root->InsertItem(item, 1) != 2)
        return 0;

    // The root is full: the tree grows one level.
    std::unique_ptr<T> refA(Node::NewItem());
    Node* oldRoot = m_root;
    Node* newRoot = CreateNode();
    if (newRoot == nullptr)
        throw HToolsException(ToolsError::NotImplemented);
    newRoot->SetLevel(oldRoot->GetLevel() + 1);
    newRoot->SetOwnerMap(this);
    if (!newRoot->HPersist::Insert())
        throw HToolsException(ToolsError::NotImplemented);
    m_root = newRoot;
    m_rootOID = newRoot->GetOID();
    SetModified();
    Node* sibling = oldRoot->Split();
    std::unique_ptr<T> refB(Node::NewItem());
    oldRoot->FillRef(refA.get());
    sibling->FillRef(refB.get());
    newRoot->GetItems().AddTail(refA.get());
    refA.release();
    newRoot->GetItems().AddTail(refB.get());
    refB.release();
    newRoot->SetModified();
    return newRoot->InsertItem(item, 1);
}

template <class T>
int HBTreeMap<T>::Insert(const HValue& key, HObject* object)
{
    HValue prepared(key);
    if (!IsValidKey(prepared))
        return 0;
    NormalizeKey(prepared);
    if (GetOID() == 0)
        return 0;
    HPersist* persist = OwnPersist(object);
    if (persist == nullptr || !OnAddMember(persist, prepared))
        return 0;
    CountChange change(this);
    m_count++;
    SetModified();
    std::unique_ptr<T> item(MakeItem(persist, prepared));
    if (InsertItem(item.get()) == 0)
        item.release();
    return 1;
}

template <class T>
int HBTreeMap<T>::Remove(const HValue& key, uint32_t oid)
{
    HValue prepared(key);
    NormalizeKey(prepared);
    if (!LoadRoot())
        return 0;
    CountChange change(this);
    HObject* object = nullptr;
    if (!m_root->RemoveItem(prepared, oid, object))
        return 0;
    m_count--;
    SetModified();
    OnRemoveMember(object);
    return 1;
}

template <class T>
void HBTreeMap<T>::Clear()
{
    if (!LoadRoot())
        return;
    CountChange change(this);
    // The map keeps its root until the tree is gone, so that a tree that
    // could not be deleted completely stays reachable.
    m_root->Remove();
    m_root = nullptr;
    m_rootOID = 0;
    m_count = 0;
    SetModified();
}

template <class T>
T* HBTreeMap<T>::FindItem(const HValue& key, uint32_t oid, Node*& node)
{
    HValue prepared(key);
    if (!IsValidKey(prepared))
        return nullptr;
    NormalizeKey(prepared);
    if (oid == 0 || !LoadRoot())
        return nullptr;
    return m_root->FindItem(prepared, oid, node, 0);
}

template <class T>
T* HBTreeMap<T>::FindFirst(const HValue& key, Node*& node)
{
    HValue prepared(key);
    if (!IsValidKey(prepared))
        return nullptr;
    NormalizeKey(prepared);
    if (!LoadRoot())
        return nullptr;
    return m_root->FindItem(prepared, 0, node, 1);
}

template <class T>
int HBTreeMap<T>::Contains(const HValue& key, uint32_t oid)
{
    Node* node = nullptr;
    return FindItem(key, oid, node) != nullptr ? 1 : 0;
}

template <class T>
int HBTreeMap<T>::ContainsKey(const HValue& key)
{
    Node* node = nullptr;
    return FindFirst(key, node) != nullptr ? 1 : 0;
}

template <class T>
HObject* HBTreeMap<T>::Lookup(const HValue& key, uint32_t oid)
{
    Node* node = nullptr;
    T* item = FindItem(key, oid, node);
    return item == nullptr ? nullptr : item->GetObject(GetDatabase());
}

template <class T>
HObject* HBTreeMap<T>::Find(const HValue& key)
{
    HObject* rowSet = GetRowSet();
    if (rowSet == nullptr)
        return nullptr;
    HValue prepared(key);
    NormalizeKey(prepared);
    HValue rows;
    rows.SetInt(-1);
    rowSet->SetProperty(ObjectProp::Head, prepared);
    rowSet->SetProperty(ObjectProp::Rows, rows);
    return rowSet;
}

template <class T>
int HBTreeMap<T>::Rekey(const HValue& oldKey, uint32_t oid, const HValue& newKey)
{
    HValue from(oldKey);
    HValue to(newKey);
    if (!IsValidKey(from) || !IsValidKey(to))
        return 0;
    NormalizeKey(from);
    NormalizeKey(to);
    if (from.Compare(to) == 0)
        return 1;
    if (!LoadRoot())
        return 0;
    CountChange change(this);
    HObject* object = nullptr;
    if (!m_root->RemoveItem(from, oid, object))
        return 0;
    HPersist* persist = ToPersist(object);
    if (persist == nullptr) {
        // The entry is gone with its unloadable object.
        m_count--;
        SetModified();
        return 0;
    }
    std::unique_ptr<T> item(MakeItem(persist, to));
    if (OnRekeyMember(item.get(), to) == 1) {
        if (InsertItem(item.get()) == 0)
            item.release();
        return 1;
    }
    item.reset();
    OnRemoveMember(persist);
    m_count--;
    SetModified();
    return 0;
}

template <class T>
void HBTreeMap<T>::Recount()
{
    CountChange change(this);
    const int32_t saved = m_canIterate;
    m_canIterate = 1;
    int32_t counted = 0;
    try {
        HIterator* walk = GetIterator();
        while (walk->HasNext()) {
            walk->GetNext();
            counted++;
        }
    } catch (...) {
        m_canIterate = saved;
        throw;
    }
    if (counted != m_count) {
        m_count = counted;
        SetModified();
    }
    m_canIterate = saved;
}

template <class T>
HIterator* HBTreeMap<T>::GetIterator()
{
    Seek(HValue::GetEmptyValue(), 0);
    m_walk = 1;
    return static_cast<HIterator*>(this);
}

template <class T>
int HBTreeMap<T>::Add(const HValue& key, HObject* object)
{
    if (IsRelationMap())
        return 0;
    HValue prepared(key);
    if (!IsValidKey(prepared))
        return 0;
    NormalizeKey(prepared);
    HPersist* persist = OwnPersist(object);
    if (GetOID() == 0 || persist == nullptr || persist->GetOID() == 0)
        return 0;
    if (Contains(prepared, persist->GetOID()))
        return 0;
    CountChange change(this);
    std::unique_ptr<T> item(MakeItem(persist, prepared));
    if (InsertItem(item.get()) == 0)
        item.release();
    m_count++;
    SetModified();
    return 1;
}

template <class T>
int HBTreeMap<T>::RemoveObject(const HValue& key, HObject* object)
{
    if (IsRelationMap())
        return 0;
    HPersist* persist = OwnPersist(object);
    if (persist == nullptr || persist->GetOID() == 0)
        return 0;
    HValue prepared(key);
    NormalizeKey(prepared);
    if (!LoadRoot())
        return 0;
    CountChange change(this);
    HObject* removed = nullptr;
    if (!m_root->RemoveItem(prepared, persist->GetOID(), removed))
        return 0;
    m_count--;
    SetModified();
    return 1;
}

template <class T>
void HBTreeMap<T>::Rebuild()
{
    if (!LoadRoot())
        return;
    CountChange change(this);
    m_countWhole = true;
    Node* oldRoot = m_root;
    m_root = nullptr;
    m_rootOID = 0;
    SetModified();
    oldRoot->MoveItemsTo(this);
    // The old leaves are empty now: removing the old tree deletes its nodes
    // and none of the indexed objects.
    oldRoot->SetOwnerMap(this);
    oldRoot->Remove();
}

template <class T>
int HBTreeMap<T>::Seek(const HValue& key, uint32_t oid)
{
    // A new placement ends a walk that was left unfinished, so that the
    // cursor's plain steps are not taken for the walk's.
    m_walk = 0;
    if (!LoadRoot())
        return 0;
    HValue prepared(key);
    NormalizeKey(prepared);
    return m_root->Seek(prepared, oid);
}

template <class T>
T* HBTreeMap<T>::NextItem(Node*& node)
{
    if (m_root == nullptr)
        throw HToolsException(ToolsError::NotImplemented);
    return m_root->NextItem(node);
}

template <class T>
T* HBTreeMap<T>::PrevItem(Node*& node)
{
    if (m_root == nullptr)
        throw HToolsException(ToolsError::NotImplemented);
    return m_root->PrevItem(node);
}

template <class T>
int HBTreeMap<T>::HasPrev()
{
    if (m_root == nullptr)
        return 0;
    return m_root->HasNext(m_reverse == 1 ? 0 : 1);
}

template <class T>
int HBTreeMap<T>::HasNext()
{
    if (m_root == nullptr)
        return 0;
    if (m_walk == 0)
        return m_root->HasNext(m_reverse);
    HDatabase* database = GetDatabase();
    while (m_canIterate == 1) {
        if (!m_root->HasNext(m_reverse))
            break;
        T* item = m_root->GetCurrentItem();
        if (item != nullptr && item->GetObject(database) != nullptr)
            return 1;
        // An entry whose object cannot be loaded is stepped over.
        Node* node = nullptr;
        m_root->NextItem(node);
    }
    m_walk = 0;
    return 0;
}

template <class T>
HObject* HBTreeMap<T>::GetNext()
{
    if (m_walk == 0 || m_root == nullptr)
        throw HToolsException(ToolsError::NotImplemented);
    Node* node = nullptr;
    T* item = m_root->NextItem(node);
    return item == nullptr ? nullptr : item->GetLoaded(GetDatabase());
}

template <class T>
void HBTreeMap<T>::NoteCountChange(Node* node)
{
    // Only inside a change, whose end settles the list: a node kept longer
    // could leave the cache meanwhile.
    if (node != nullptr && m_countDepth > 0 && (m_countDirty.empty() || m_countDirty.back() != node))
        m_countDirty.push_back(node);
}

template <class T>
void HBTreeMap<T>::ForgetCountNode(Node* node)
{
    m_countDirty.erase(std::remove(m_countDirty.begin(), m_countDirty.end(), node), m_countDirty.end());
    if (node->GetOID() != 0 && m_countDepth > 0)
        m_countGone.push_back(node->GetOID());
}

template <class T>
void HBTreeMap<T>::SettleCounts(bool failed)
{
    std::vector<Node*> dirty;
    dirty.swap(m_countDirty);
    std::vector<uint32_t> gone;
    gone.swap(m_countGone);
    HDatabase* database = GetDatabase();
    if (database == nullptr || !database->IsWritable() || GetOID() == 0)
        return;
    HBTreeCounts* counts = FindBTreeCounts(database, GetOID());
    if (failed) {
        // The tree may be half changed: no count of it is trusted again
        // until it is counted anew.
        if (counts != nullptr)
            counts->MarkStale();
        return;
    }
    if (counts != nullptr && !m_countWhole && counts->Matches(m_countBefore, m_rootBefore) && SettleNodes(*counts, dirty, gone)) {
        counts->Stamp(m_count, m_rootOID);
        return;
    }
    if (m_count >= kCountedFrom)
        BuildCounts();
    else if (counts != nullptr)
        DropBTreeCounts(database, GetOID());
}

template <class T>
bool HBTreeMap<T>::SettleNodes(HBTreeCounts& counts, std::vector<Node*>& dirty, const std::vector<uint32_t>& gone)
{
    std::sort(dirty.begin(), dirty.end(), [](Node* a, Node* b) {
        return a->GetLevel() != b->GetLevel() ? a->GetLevel() < b->GetLevel() : a->GetOID() < b->GetOID();
    });
    dirty.erase(std::unique(dirty.begin(), dirty.end()), dirty.end());
    // Most changes keep every inner node's children: their counts are
    // updated in place.
    bool sameChildren = gone.empty();
    for (Node* node : dirty) {
        if (!sameChildren)
            break;
        if (node->GetLevel() == 0)
            continue;
        HBTreeNodeCounts* record = counts.Find(node->GetOID());
        sameChildren = record != nullptr && record->GetChildren().size() == node->GetItemCount();
    }
    return sameChildren ? SettleInPlace(counts, dirty) : SettleAnew(counts, dirty, gone);
}

template <class T>
bool HBTreeMap<T>::SettleInPlace(HBTreeCounts& counts, const std::vector<Node*>& dirty)
{
    std::unordered_map<uint32_t, int32_t> settled;
    std::unordered_map<uint32_t, int64_t> before;
    for (Node* node : dirty) {
        if (node->GetLevel() == 0) {
            settled[node->GetOID()] = static_cast<int32_t>(node->GetItemCount());
            continue;
        }
        HBTreeNodeCounts* record = counts.Find(node->GetOID());
        const int64_t old = record->GetSum();
        int64_t delta = 0;
        HPosition pos = node->GetItems().GetHeadPosition();
        while (pos != nullptr) {
            const uint32_t child = node->GetItems().GetNext(pos)->oid;
            const auto now = settled.find(child);
            if (now == settled.end())
                continue;
            int32_t was = 0;
            if (!record->Get(child, was))
                return false;
            // The records along the path must agree with each other, or
            // the counts were spoilt before this change.
            if (const auto own = before.find(child); own != before.end() && own->second != was)
                return false;
            delta += now->second - was;
            record->Update(child, now->second);
        }
        before[node->GetOID()] = old;
        settled[node->GetOID()] = static_cast<int32_t>(old + delta);
    }
    if (const auto root = settled.find(m_rootOID); root != settled.end()) {
        if (const auto own = before.find(m_rootOID); own != before.end() && own->second != counts.GetTotal())
            return false;
        counts.SetTotal(root->second);
    }
    return m_rootOID == m_rootBefore;
}

template <class T>
bool HBTreeMap<T>::SettleAnew(HBTreeCounts& counts, const std::vector<Node*>& dirty, const std::vector<uint32_t>& gone)
{
    // Every ancestor of a changed node changed too, so the children's
    // counts that still hold are in the records of the changed inner nodes
    // (a split moves children only between two changed nodes).
    std::unordered_map<uint32_t, int32_t> known;
    std::unordered_map<uint32_t, int64_t> sums;
    for (Node* node : dirty) {
        HBTreeNodeCounts* record = node->GetLevel() == 0 ? nullptr : counts.Find(node->GetOID());
        if (record == nullptr)
            continue;
        int64_t& sum = sums[node->GetOID()];
        sum = 0;
        for (const auto& [child, entries] : record->GetChildren()) {
            known[child] = entries;
            sum += entries;
        }
    }
    // The records about to be built on must agree with each other along
    // the path, or the counts were spoilt before this change.
    for (const auto& [node, sum] : sums) {
        const auto parent = known.find(node);
        if (node == m_rootBefore ? sum != counts.GetTotal() : parent != known.end() && parent->second != sum)
            return false;
    }
    for (uint32_t oid : gone)
        counts.Drop(oid);
    // Children before their parents (the order SettleNodes left): a parent
    // adds up its children.
    std::unordered_map<uint32_t, int32_t> settled;
    for (Node* node : dirty) {
        if (node->GetLevel() == 0) {
            settled[node->GetOID()] = static_cast<int32_t>(node->GetItemCount());
            continue;
        }
        std::unordered_map<uint32_t, int32_t> children;
        int32_t entries = 0;
        HPosition pos = node->GetItems().GetHeadPosition();
        while (pos != nullptr) {
            const uint32_t child = node->GetItems().GetNext(pos)->oid;
            auto found = settled.find(child);
            if (found == settled.end()) {
                found = known.find(child);
                if (found == known.end())
                    return false;
            }
            children[child] = found->second;
            entries += found->second;
        }
        HBTreeNodeCounts* record = counts.Make(node->GetOID());
        if (record == nullptr)
            return false;
        record->Replace(std::move(children));
        settled[node->GetOID()] = entries;
    }
    if (m_rootOID == 0) {
        counts.ClearNodes();
    } else if (const auto root = settled.find(m_rootOID); root != settled.end()) {
        counts.SetTotal(root->second);
    } else if (m_rootOID != m_rootBefore) {
        return false;
    }
    return true;
}

template <class T>
bool HBTreeMap<T>::BuildCounts()
{
    HBTreeCounts* counts = MakeBTreeCounts(GetDatabase(), GetOID());
    if (counts == nullptr)
        return false;
    counts->ClearNodes();
    counts->SetTotal(LoadRoot() ? m_root->CountInto(*counts) : 0);
    counts->Stamp(m_count, m_rootOID);
    return true;
}

template <class T>
bool HBTreeMap<T>::EnsureCounts()
{
    HDatabase* database = GetDatabase();
    if (database == nullptr || GetOID() == 0)
        return false;
    HBTreeCounts* counts = FindBTreeCounts(database, GetOID());
    if (counts != nullptr && counts->Matches(m_count, m_rootOID))
        return true;
    if (m_count < kCountedFrom || !database->IsWritable())
        return false;
    return BuildCounts();
}

template <class T>
int HBTreeMap<T>::SeekRow(int32_t row)
{
    m_walk = 0;
    HDatabase* database = GetDatabase();
    if (row < 0 || database == nullptr || GetOID() == 0 || !LoadRoot())
        return 0;
    HBTreeCounts* counts = FindBTreeCounts(database, GetOID());
    if (counts == nullptr || !counts->Matches(m_count, m_rootOID) || counts->GetTotal() <= 0)
        return 0;
    const int32_t total = counts->GetTotal();
    if (row < total)
        return m_root->SeekRow(row, m_reverse, *counts, total) ? 1 : 0;
    // Past the end: on the last entry, stepped over.
    if (!m_root->SeekRow(total - 1, m_reverse, *counts, total))
        return 0;
    Node* node = nullptr;
    NextItem(node);
    return 2;
}

template <class T>
int32_t HBTreeMap<T>::GetCursorRow(int sought)
{
    HDatabase* database = GetDatabase();
    if (database == nullptr || GetOID() == 0 || m_root == nullptr)
        return -1;
    HBTreeCounts* counts = FindBTreeCounts(database, GetOID());
    if (counts == nullptr || !counts->Matches(m_count, m_rootOID))
        return -1;
    if (sought == 0)
        return counts->GetTotal();
    return m_root->CursorRow(m_reverse, *counts, counts->GetTotal());
}
