#include "objdb/CIDTree.h"

#include <cstring>
#include <memory>
#include <new>

#include "core/HException.h"
#include "core/HFile.h"
#include "core/Invariant.h"
#include "objdb/HOdbHeap.h"
#include "objdb/HPersist.h"

namespace {

void PutInt32(uint8_t* out, uint32_t v)
{
    out[0] = static_cast<uint8_t>(v);
    out[1] = static_cast<uint8_t>(v >> 8);
    out[2] = static_cast<uint8_t>(v >> 16);
    out[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t GetUInt32(const uint8_t* in)
{
    return static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
           (static_cast<uint32_t>(in[2]) << 16) | (static_cast<uint32_t>(in[3]) << 24);
}

// The deepest tree 32-bit OIDs can build: a root of level k exists only
// after about 511^k OIDs were handed out, and 511^4 is already above 2^32.
constexpr int32_t kMaxRootLevel = 4;

// The root level of the tree header comes from the file. Every level needs a
// page of its own in the file, and no sound tree is deeper than
// kMaxRootLevel; a damaged level would otherwise make a lookup load one new
// page per level (a child offset may lead back to its own page).
void CheckRootLevel(int32_t level, int32_t pageSize, int32_t fileEnd)
{
    if (level < 0 || level > kMaxRootLevel ||
        static_cast<int64_t>(level + 1) * pageSize > static_cast<int64_t>(fileEnd))
        throw HFileException(kFileErrorGeneric);
}

// Pages read so far against the pages the file has room for.
void CheckPageCount(int32_t pagesRead, int32_t pageSize, int32_t fileEnd)
{
    if (static_cast<int64_t>(pagesRead) * pageSize > static_cast<int64_t>(fileEnd))
        throw HFileException(kFileErrorGeneric);
}

CIDPage* NewPage(CIDTree* tree, int32_t level)
{
    CIDPage* page = new (std::nothrow) CIDPage(tree, level);
    if (!page)
        throw HBadAllocException();
    return page;
}

}  // namespace

// ---------------------------------------------------------------- CIDPage

CIDPage::CIDPage(CIDTree* tree, int32_t level) : m_tree(tree), m_level(level)
{
    std::memset(m_entries, 0, sizeof(m_entries));
    std::memset(m_pointers, 0, sizeof(m_pointers));
}

CIDPage::~CIDPage()
{
    for (int32_t i = 0; i < kMaxEntries; ++i) {
        void* pointer = m_pointers[i];
        if (!pointer)
            continue;
        m_pointers[i] = nullptr;
        if (m_level > 0)
            delete static_cast<CIDPage*>(pointer);
        else
            m_tree->ReleaseObject(static_cast<HPersist*>(pointer));
    }
}

int32_t CIDPage::FindSlot(uint32_t oid) const
{
    if (m_live <= 0 || m_used <= 0)
        return -1;
    // The first slot whose key is oid, else the last one whose key is below
    // it (slot 0 when every key is above): the keys ascend, so a binary
    // search finds it. Pages read from a file are checked for that order;
    // one that breaks it is scanned entry by entry instead.
    int32_t slot;
    if (m_sorted) {
        int32_t low = 0, high = m_used;  // first key not below oid in [low, high)
        while (low < high) {
            const int32_t middle = low + (high - low) / 2;
            if (m_entries[middle].key < oid)
                low = middle + 1;
            else
                high = middle;
        }
        if (low < m_used && m_entries[low].key == oid)
            slot = low;
        else
            slot = low > 0 ? low - 1 : 0;
    } else {
        slot = m_used - 1;
        for (int32_t i = 0; i + 1 < m_used; ++i) {
            if (m_entries[i].key == oid || m_entries[i + 1].key > oid) {
                slot = i;
                break;
            }
        }
    }
    return m_entries[slot].value == -1 ? -1 : slot;
}

CIDPage* CIDPage::LoadChild(int32_t slot)
{
    // Only an inner page has children, each in a slot in use.
    LR_INVARIANT(m_level > 0 && slot >= 0 && slot < m_used);
    CIDPage* child = static_cast<CIDPage*>(m_pointers[slot]);
    if (!child) {
        CheckPageCount(m_tree->m_pagesRead + 1, m_tree->m_pageSize, m_tree->GetHeap().GetEnd());
        child = NewPage(m_tree, m_level - 1);
        try {
            child->Read(m_entries[slot].value);
            // Emptied pages are dropped from their parent: an empty child
            // is a damaged one.
            if (child->m_used == 0)
                throw HFileException(kFileErrorInvalidFile);
        } catch (...) {
            delete child;
            throw;
        }
        m_tree->m_pagesRead++;
        m_pointers[slot] = child;
    }
    return child;
}

void CIDPage::Read(int32_t offset)
{
    HOdbHeap& heap = m_tree->GetHeap();
    // The whole page in one read; a short read leaves zeros.
    uint8_t bytes[8 + 8 * kMaxEntries] = {};
    const int32_t got = heap.ReadAt(offset, bytes, static_cast<int32_t>(sizeof bytes));
    const int32_t count = got >= 4 ? static_cast<int32_t>(GetUInt32(bytes)) : 0;
    // Only a damaged file announces more entries than a page holds.
    if (count < 0 || count > kMaxEntries)
        throw HFileException(kFileErrorGeneric);
    // A page stands in a used block of its own that holds its entries; a
    // page zeroed or overwritten by damage does not, and must not read as
    // a page that knows none of its OIDs.
    if (offset > HOdbHeap::kPayloadOffset) {
        int32_t frame[3] = {};
        heap.ReadWords(offset - HOdbHeap::kPayloadOffset, frame, 3);
        if (frame[0] < 8 + 8 * count || frame[1] != 0 || frame[2] != 0)
            throw HFileException(kFileErrorInvalidFile);
    }
    bool sorted = true;
    for (int32_t i = 0; i < count; ++i) {
        m_entries[i].key = GetUInt32(bytes + 8 + 8 * i);
        m_entries[i].value = static_cast<int32_t>(GetUInt32(bytes + 12 + 8 * i));
        // OIDs start at 1, and an inner page names the block of every child.
        // Every offset lies inside the file.
        if (m_entries[i].key == 0 || (m_level > 0 && m_entries[i].value <= 0) || m_entries[i].value < 0 ||
            m_entries[i].value >= heap.GetEnd())
            throw HFileException(kFileErrorInvalidFile);
        if (i > 0 && m_entries[i].key < m_entries[i - 1].key)
            sorted = false;
    }
    m_used = count;
    m_live = count;
    m_sorted = sorted;
}

uint32_t CIDPage::NextKey(uint32_t from)
{
    for (int32_t i = 0; i < m_used; ++i) {
        if (m_entries[i].value == -1)
            continue;
        if (m_level == 0) {
            if (m_entries[i].key >= from)
                return m_entries[i].key;
            continue;
        }
        // Child i holds keys below the key of the next slot.
        if (i + 1 < m_used && m_entries[i + 1].key <= from)
            continue;
        if (const uint32_t key = LoadChild(i)->NextKey(from))
            return key;
    }
    return 0;
}

bool CIDPage::IsChanged() const
{
    if (m_changed)
        return true;
    if (m_level > 0) {
        for (int32_t i = 0; i < m_used; ++i) {
            const CIDPage* child = static_cast<const CIDPage*>(m_pointers[i]);
            if (child && child->IsChanged())
                return true;
        }
    }
    return false;
}

void CIDPage::Write(int32_t offset)
{
    if (m_level > 0) {
        for (int32_t i = 0; i < m_used; ++i) {
            if (m_entries[i].value == -1)
                continue;
            CIDPage* child = static_cast<CIDPage*>(m_pointers[i]);
            if (!child || !child->IsChanged())
                continue;
            // A changed page goes to a new block and its old block is freed
            // after the tree switched: a commit killed half-way without a
            // mirror leaves the old pages, all of them, as they were.
            if (m_entries[i].value > 0)
                m_tree->m_pagesToFree.push_back(m_entries[i].value);
            m_entries[i].value = m_tree->AllocatePage();
            child->Write(m_entries[i].value);
        }
    }
    uint8_t bytes[8 + 8 * kMaxEntries];
    int32_t written = 0;
    for (int32_t i = 0; i < m_used; ++i) {
        if (m_entries[i].value == -1)
            continue;
        PutInt32(bytes + 8 + 8 * written, m_entries[i].key);
        PutInt32(bytes + 12 + 8 * written, static_cast<uint32_t>(m_entries[i].value));
        ++written;
    }
    // The live count is the number of slots not deleted: the header of the
    // saved page must agree with what the tree counts.
    LR_INVARIANT(written == m_live);
    PutInt32(bytes, static_cast<uint32_t>(written));
    PutInt32(bytes + 4, 0);
    HOdbHeap& heap = m_tree->GetHeap();
    heap.WriteAt(offset, bytes, 8 + 8 * written);
    heap.RecordRange(offset, 8 + 8 * written);
    m_changed = false;
}

int32_t CIDPage::LastLiveSlot() const
{
    for (int32_t i = m_used - 1; i >= 0; --i) {
        if (m_entries[i].value != -1)
            return i;
    }
    return -1;
}

bool CIDPage::Insert(HPersist* object, uint32_t oid)
{
    CIDTree* tree = m_tree;
    if (m_level == 0) {
        if (m_used >= kMaxEntries)
            return false;
        uint32_t id = oid;
        if (id == 0) {
            id = tree->m_lastOID + 1;
        } else if (id <= tree->m_lastOID) {
            throw HFileException(kFileErrorGeneric);
        }
        tree->m_lastOID = id;
        tree->m_changed = true;
        if (m_used > 0 && id < m_entries[m_used - 1].key)
            m_sorted = false;  // only below a damaged header
        m_entries[m_used].key = id;
        m_entries[m_used].value = 0;
        m_pointers[m_used] = object;
        ++m_used;
        ++m_live;
        m_changed = true;
        LR_INVARIANT(m_live <= m_used && m_used <= kMaxEntries);
        return true;
    }

    if (m_live > 0) {
        const int32_t slot = LastLiveSlot();
        if (slot >= 0 && LoadChild(slot)->Insert(object, oid))
            return true;
        if (m_used >= kMaxEntries)
            return false;
    }
    CIDPage* child = NewPage(tree, m_level - 1);
    if (m_used > 0 && tree->m_lastOID + 1 < m_entries[m_used - 1].key)
        m_sorted = false;
    m_entries[m_used].key = tree->m_lastOID + 1;
    m_entries[m_used].value = 0;
    m_pointers[m_used] = child;
    ++m_used;
    ++m_live;
    m_changed = true;
    child->Insert(object, oid);
    return true;
}

void CIDPage::RemoveSlot(int32_t slot)
{
    // A live slot in use: deleting one twice would count a live OID less.
    LR_INVARIANT(slot >= 0 && slot < m_used && m_live > 0 && m_entries[slot].value != -1);
    m_entries[slot].value = -1;
    m_pointers[slot] = nullptr;
    --m_live;
    if (m_live <= 0) {
        m_live = 0;
        m_used = 0;
    } else {
        while (m_used > 0 && m_entries[m_used - 1].value == -1)
            --m_used;
    }
    m_changed = true;
}

bool CIDPage::Remove(uint32_t oid)
{
    const int32_t slot = FindSlot(oid);
    if (slot < 0)
        return false;
    if (m_level == 0) {
        if (m_entries[slot].key != oid)
            return false;
        RemoveSlot(slot);
        return true;
    }
    CIDPage* child = LoadChild(slot);
    if (!child->Remove(oid))
        return false;
    if (child->m_live == 0) {
        if (m_entries[slot].value > 0)
            m_tree->m_pagesToFree.push_back(m_entries[slot].value);
        m_pointers[slot] = nullptr;
        delete child;
        RemoveSlot(slot);
    }
    return true;
}

// ---------------------------------------------------------------- CIDTree

CIDTree::CIDTree(HOdbHeap& heap, int32_t pageSize) : m_heap(heap), m_pageSize(pageSize) {}

CIDTree::~CIDTree()
{
    DropPages();
}

void CIDTree::ReleaseObject(HPersist*) {}

void CIDTree::DropPages()
{
    CIDPage* root = m_root;
    m_root = nullptr;
    m_pagesRead = 0;
    delete root;
}

uint32_t CIDTree::NextKey(uint32_t from)
{
    return m_root != nullptr && from != 0 ? m_root->NextKey(from) : 0;
}

int32_t CIDTree::GetRootLevel() const
{
    return m_root ? m_root->m_level : 0;
}

bool CIDTree::IsDirty() const
{
    return m_changed || (m_root && m_root->IsChanged());
}

int32_t CIDTree::AllocatePage()
{
    const int32_t offset = m_heap.Allocate(m_pageSize);
    if (offset < 0)
        throw HFileException(kFileErrorGeneric);
    return offset;
}

void CIDTree::Load(int32_t headerOffset)
{
    DropPages();
    m_pagesToFree.clear();
    int32_t words[5];
    m_heap.ReadWords(headerOffset, words, 5);
    m_count = words[1];
    m_lastOID = static_cast<uint32_t>(words[2]);
    m_rootOffset = words[3];
    const int32_t level = words[4];
    m_changed = false;
    if (m_rootOffset >= 1) {
        CheckRootLevel(level, m_pageSize, m_heap.GetEnd());
        CIDPage* root = NewPage(this, level);
        try {
            root->Read(m_rootOffset);
        } catch (...) {
            delete root;
            throw;
        }
        m_root = root;
    }
}

std::vector<int32_t> CIDTree::StoredBlocks(int32_t headerOffset)
{
    std::vector<int32_t> blocks;
    if (headerOffset <= 0)
        return blocks;
    blocks.push_back(headerOffset);
    int32_t words[5];
    m_heap.ReadWords(headerOffset, words, 5);
    if (words[3] < 1)
        return blocks;
    CheckRootLevel(words[4], m_pageSize, m_heap.GetEnd());
    struct Pending {
        int32_t offset;
        int32_t level;
    };
    std::vector<Pending> pages{{words[3], words[4]}};
    int32_t pagesRead = 0;
    while (!pages.empty()) {
        const Pending at = pages.back();
        pages.pop_back();
        CheckPageCount(++pagesRead, m_pageSize, m_heap.GetEnd());
        std::unique_ptr<CIDPage> page(NewPage(this, at.level));
        page->Read(at.offset);
        blocks.push_back(at.offset);
        for (int32_t i = 0; i < page->GetUsed(); ++i) {
            const int32_t value = page->GetEntry(i).value;
            if (at.level > 0)
                pages.push_back({value, at.level - 1});
            else if (value > 0)
                blocks.push_back(value);
        }
    }
    return blocks;
}

void CIDTree::Save(int32_t headerOffset)
{
    if (m_root && m_root->IsChanged()) {
        // The header written below is what switches to the new pages.
        if (m_rootOffset > 0)
            m_pagesToFree.push_back(m_rootOffset);
        m_rootOffset = AllocatePage();
        m_root->Write(m_rootOffset);
    }
    uint8_t header[kHeaderSize];
    PutInt32(header, 0);
    PutInt32(header + 4, static_cast<uint32_t>(m_count));
    PutInt32(header + 8, m_lastOID);
    PutInt32(header + 12, static_cast<uint32_t>(m_rootOffset));
    PutInt32(header + 16, static_cast<uint32_t>(GetRootLevel()));
    m_heap.WriteAt(headerOffset, header, kHeaderSize);
    m_heap.RecordRange(headerOffset, kHeaderSize);

    std::vector<int32_t> pages;
    pages.swap(m_pagesToFree);
    for (int32_t offset : pages)
        m_heap.Free(offset);
}

uint32_t CIDTree::Insert(HPersist* object, uint32_t oid)
{
    // Checked before anything changes, so a refused OID leaves the tree as
    // it was.
    if (oid != 0 && oid <= m_lastOID)
        throw HFileException(kFileErrorGeneric);
    if (!m_root) {
        m_root = NewPage(this, 0);
        m_root->m_changed = true;
    }
    ++m_count;
    m_changed = true;
    if (!m_root->Insert(object, oid)) {
        CIDPage* root = NewPage(this, m_root->m_level + 1);
        root->m_entries[0].key = 1;
        root->m_entries[0].value = m_rootOffset;
        root->m_pointers[0] = m_root;
        root->m_used = 1;
        root->m_live = 1;
        root->m_changed = true;
        m_root = root;
        m_rootOffset = 0;
        m_root->Insert(object, oid);
    }
    return m_lastOID;
}

bool CIDTree::InsertOID(uint32_t oid)
{
    return Insert(nullptr, oid) == oid;
}

CIDPage* CIDTree::FindLeaf(uint32_t oid, int32_t& slot)
{
    CIDPage* page = m_root;
    if (!page)
        return nullptr;
    while (page->m_level > 0) {
        const int32_t i = page->FindSlot(oid);
        if (i < 0)
            return nullptr;
        page = page->LoadChild(i);
    }
    slot = page->FindSlot(oid);
    if (slot < 0 || page->m_entries[slot].key != oid)
        return nullptr;
    return page;
}

int32_t CIDTree::Lookup(uint32_t oid, HPersist** cached)
{
    if (cached)
        *cached = nullptr;
    int32_t slot = -1;
    CIDPage* leaf = FindLeaf(oid, slot);
    if (!leaf)
        return -1;
    if (cached)
        *cached = static_cast<HPersist*>(leaf->m_pointers[slot]);
    return leaf->m_entries[slot].value;
}

bool CIDTree::SetOffset(uint32_t oid, int32_t offset)
{
    int32_t slot = -1;
    CIDPage* leaf = FindLeaf(oid, slot);
    if (!leaf)
        return false;
    leaf->m_entries[slot].value = offset;
    leaf->m_changed = true;
    return true;
}

bool CIDTree::SetObject(uint32_t oid, HPersist* object)
{
    int32_t slot = -1;
    CIDPage* leaf = FindLeaf(oid, slot);
    if (!leaf)
        return false;
    leaf->m_pointers[slot] = object;
    return true;
}

bool CIDTree::Remove(uint32_t oid)
{
    if (!m_root || !m_root->Remove(oid))
        return false;
    --m_count;
    m_changed = true;
    return true;
}

void CIDTree::Clear()
{
    if (!m_root)
        return;
    DropPages();
    m_lastOID = 0;
    m_count = 0;
    m_rootOffset = 0;
    // Those pages still belong to the file that is dropped from memory.
    m_pagesToFree.clear();
    m_changed = true;
}

// ---------------------------------------------------------------- COIDTree

COIDTree::~COIDTree()
{
    DropPages();
}

void COIDTree::ReleaseObject(HPersist* object)
{
    delete object;
}
