#pragma once
// CIDTree: the object-identifier tree of the heap file. It maps every OID to
// the payload offset of the block holding the object's record through an
// append-only B-tree of fixed 4096-byte pages. OIDs are handed out in
// increasing order, so new entries always go to the rightmost leaf and a
// full tree grows by a new root. The in-memory leaves also remember the
// objects already loaded, which makes the tree the engine's object cache.
//
// OID-tree header (a payload of 20 bytes; its offset is in the file header):
//
// | offset | width  | content                                         |
// |--------|--------|-------------------------------------------------|
// | 0      | int32  | 0                                               |
// | 4      | int32  | number of live OIDs                             |
// | 8      | uint32 | last OID handed out                             |
// | 12     | int32  | payload offset of the root page, 0 when none    |
// | 16     | int32  | level of the root page (0 = leaf)               |
//
// OID-tree page (a payload of 4096 bytes, the page size):
//
// | offset | width     | content                                          |
// |--------|-----------|--------------------------------------------------|
// | 0      | int32     | number of entries e (at most 511)                |
// | 4      | int32     | 0                                                |
// | 8      | 8 x e     | entries in ascending key order: uint32 key,      |
// |        |           | int32 value                                      |
//
// Leaf entry: key = OID, value = payload offset of its record (0: assigned,
// never written). Inner entry: key = lowest OID the child may hold, value =
// payload offset of the child page. Deleted entries are not written, and
// only the bytes of the live entries are written (the rest of the page keeps
// what it held).

#include <cstdint>
#include <vector>

class HOdbHeap;
class HPersist;
class CIDTree;

class CIDPage {
public:
    static constexpr int32_t kMaxEntries = 511;

    struct Entry {
        uint32_t key;
        int32_t value;  // -1 = deleted
    };

    CIDPage(CIDTree* tree, int32_t level);
    // Deletes the loaded children; a leaf releases its cached objects
    // through the tree.
    ~CIDPage();
    CIDPage(const CIDPage&) = delete;
    CIDPage& operator=(const CIDPage&) = delete;

    // The slot that may hold oid, or -1 (no live entry, or a deleted slot).
    int32_t FindSlot(uint32_t oid) const;
    // The smallest live OID at or above from in this page's subtree, 0 when
    // there is none.
    uint32_t NextKey(uint32_t from);
    // The loaded child of an inner slot, read from the file when needed.
    CIDPage* LoadChild(int32_t slot);
    // Reads the page's entries from a payload offset.
    void Read(int32_t offset);
    // Writes the changed children first, then this page, at offset.
    void Write(int32_t offset);
    // False when the page is full.
    bool Insert(HPersist* object, uint32_t oid);
    // Removes oid below this page; false when it is not there.
    bool Remove(uint32_t oid);
    // The page itself or any loaded page below it changed.
    bool IsChanged() const;

    int32_t GetLevel() const { return m_level; }
    int32_t GetUsed() const { return m_used; }
    int32_t GetLive() const { return m_live; }
    const Entry& GetEntry(int32_t slot) const { return m_entries[slot]; }
    void* GetPointer(int32_t slot) const { return m_pointers[slot]; }

private:
    friend class CIDTree;
    void RemoveSlot(int32_t slot);
    int32_t LastLiveSlot() const;

    CIDTree* m_tree;
    Entry m_entries[kMaxEntries];
    // Inner page: the loaded child (CIDPage); leaf: the cached object.
    void* m_pointers[kMaxEntries];
    int32_t m_level;
    int32_t m_used = 0;  // slots in use, deleted ones included
    int32_t m_live = 0;
    bool m_changed = false;
    bool m_sorted = true;  // keys ascend (always so unless read from a damaged file)
};

class CIDTree {
public:
    static constexpr int32_t kHeaderSize = 20;
    static constexpr int32_t kPageSize = 4096;

    explicit CIDTree(HOdbHeap& heap, int32_t pageSize = kPageSize);
    virtual ~CIDTree();
    CIDTree(const CIDTree&) = delete;
    CIDTree& operator=(const CIDTree&) = delete;

    // Called for every object still cached in a leaf that is dropped. The
    // base owns no objects and releases nothing.
    virtual void ReleaseObject(HPersist* object);

    // Reads the header and the root page; the loaded tree counts as unchanged.
    void Load(int32_t headerOffset);
    // Writes the changed pages depth first, then the header; frees the
    // blocks of dropped pages. HFileException 1 when no block can be had.
    void Save(int32_t headerOffset);

    // Enters object under oid, or under the next OID when oid is 0. An
    // explicit OID not above the last one throws HFileException 1.
    uint32_t Insert(HPersist* object, uint32_t oid);
    bool InsertOID(uint32_t oid);
    // The record offset (0: assigned, not yet written), or -1 when absent;
    // cached gets the object remembered for it.
    int32_t Lookup(uint32_t oid, HPersist** cached = nullptr);
    bool SetOffset(uint32_t oid, int32_t offset);
    bool SetObject(uint32_t oid, HPersist* object);
    bool Remove(uint32_t oid);
    // The smallest live OID at or above from, 0 when there is none; lets a
    // walk over the OIDs skip the gaps instead of trying every number.
    uint32_t NextKey(uint32_t from);
    // Drops every page from memory (releasing the cached objects) and
    // forgets the tree; the blocks in the file are not touched.
    void Clear();
    bool IsDirty() const;
    // The payload offsets of the blocks that the tree stored in the file
    // keeps alive: its header at headerOffset, every page the stored root
    // leads to and every record a stored leaf names. Read from the file,
    // not from the pages in memory, which may hold changes not yet written.
    // HFileException 6 (1 for an impossible level or entry count) when the
    // stored tree is damaged.
    std::vector<int32_t> StoredBlocks(int32_t headerOffset);

    uint32_t GetLastOID() const { return m_lastOID; }
    int32_t GetCount() const { return m_count; }
    int32_t GetRootOffset() const { return m_rootOffset; }
    int32_t GetRootLevel() const;
    int32_t GetPageSize() const { return m_pageSize; }
    HOdbHeap& GetHeap() const { return m_heap; }
    const std::vector<int32_t>& GetPagesToFree() const { return m_pagesToFree; }

protected:
    // Deletes the pages in memory; derived trees call it from their own
    // destructor so that their ReleaseObject still applies.
    void DropPages();

private:
    friend class CIDPage;
    CIDPage* FindLeaf(uint32_t oid, int32_t& slot);
    int32_t AllocatePage();

    HOdbHeap& m_heap;
    uint32_t m_lastOID = 0;
    int32_t m_count = 0;
    int32_t m_rootOffset = 0;
    CIDPage* m_root = nullptr;
    bool m_changed = false;
    std::vector<int32_t> m_pagesToFree;
    int32_t m_pageSize;
    // Pages read from the file since the tree was loaded. A sound file holds
    // each page in a block of its own, so more pages than the file has room
    // for means inner entries lead to the same pages again (a damaged file).
    int32_t m_pagesRead = 0;
};

// The heap-file engine's tree: it owns the objects cached in its leaves, so
// dropping a leaf deletes them.
class COIDTree : public CIDTree {
public:
    explicit COIDTree(HOdbHeap& heap, int32_t pageSize = kPageSize) : CIDTree(heap, pageSize) {}
    ~COIDTree() override;
    void ReleaseObject(HPersist* object) override;
};
