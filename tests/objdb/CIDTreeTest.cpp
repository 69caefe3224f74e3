/*
 * Drives the tree that maps object IDs to file offsets, on a real heap file in a scratch
 * directory. Tests fill a tree, save it through the header block, then load it into a second tree
 * or read the raw bytes to check the layout. Lookup answers -1 for an ID the tree does not hold
 * and 0 for one whose offset is not set yet. Pages given up by removals stay allocated until the
 * next save, so the last saved tree remains loadable.
 */
#include "objdb/CIDTree.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/HException.h"
#include "core/HFile.h"
#include "objdb/HOdbHeap.h"
#include "objdb/HPersist.h"
#include "tests/objdb/OdbTestSupport.h"

using odbtest::Int32At;
using odbtest::ReadAll;

namespace {

// A heap with the tree header in its first block, as the engine lays it out.
struct TreeFixture : ::testing::Test {
    // The order of these members matters: the path needs the directory and the heap refers to the
    // file, so the heap is built last and destroyed first.
    odbtest::ScratchDir dir;
    std::string path = dir.File("tree.odb");
    HFile file;
    HOdbHeap heap{file, 0x80000};
    int32_t header = 0;

    void SetUp() override
    {
        HFileException error(0);
        ASSERT_TRUE(heap.Open(path.c_str(), 0x9013, &error));
        // This must be the first allocation in the new heap, because the tests read the tree
        // header at the fixed offset 28.
        header = heap.Allocate(CIDTree::kHeaderSize);
        ASSERT_EQ(header, 28);
    }

    // Free blocks of the heap as (offset, size), walking the list.
    std::vector<std::pair<int32_t, int32_t>> FreeBlocks()
    {
        std::vector<std::pair<int32_t, int32_t>> blocks;
        // An offset of 0 or less ends the list. The limit of 100 blocks keeps a damaged list that
        // runs in a circle from hanging the test.
        for (int32_t p = heap.GetFreeHead(); p > 0 && blocks.size() < 100;) {
            heap.Seek(p, 0);
            const int32_t n = heap.ReadInt32OrZero();
            // Read only to step over the field between the size and the next offset.
            heap.ReadInt32OrZero();
            const int32_t next = heap.ReadInt32OrZero();
            blocks.emplace_back(p, n);
            p = next;
        }
        return blocks;
    }
};

}  // namespace

TEST_F(TreeFixture, SavedTreeLoadsBackWithItsOffsets)
{
    CIDTree tree(heap);
    // A leaf takes 511 entries, so 1500 IDs fill leaves 1-511 and 512-1022 and part of a third
    // from 1023. Three leaves need one root above them, hence level 1.
    for (uint32_t oid = 1; oid <= 1500; ++oid) {
        ASSERT_EQ(tree.Insert(nullptr, 0), oid);
        ASSERT_TRUE(tree.SetOffset(oid, static_cast<int32_t>(oid * 10)));
    }
    EXPECT_EQ(tree.GetRootLevel(), 1);
    tree.Save(header);
    heap.WriteHeader();

    CIDTree loaded(heap);
    loaded.Load(header);
    EXPECT_FALSE(loaded.IsDirty());
    EXPECT_EQ(loaded.GetCount(), 1500);
    EXPECT_EQ(loaded.GetLastOID(), 1500u);
    EXPECT_EQ(loaded.GetRootLevel(), 1);
    // The IDs sit on both sides of each leaf boundary, where a wrong choice of child page would
    // show.
    for (uint32_t oid : {1u, 2u, 511u, 512u, 1022u, 1023u, 1500u})
        EXPECT_EQ(loaded.Lookup(oid), static_cast<int32_t>(oid * 10)) << oid;
    EXPECT_EQ(loaded.Lookup(0), -1);
    EXPECT_EQ(loaded.Lookup(1501), -1);
    EXPECT_EQ(loaded.Insert(nullptr, 0), 1501u);

    // Header bytes: 0, live count, last OID, root offset, level.
    file.Flush();
    const auto bytes = ReadAll(path);
    EXPECT_EQ(Int32At(bytes, 28), 0);
    EXPECT_EQ(Int32At(bytes, 32), 1500);
    EXPECT_EQ(Int32At(bytes, 36), 1500);
    EXPECT_EQ(Int32At(bytes, 40), tree.GetRootOffset());
    EXPECT_EQ(Int32At(bytes, 44), 1);
    // The root page holds one entry per leaf: keys 1, 512 and 1023.
    const int32_t root = tree.GetRootOffset();
    // A page starts with its entry count, and entry i has its key at 8 + 8 * i: the third key is
    // at 8 + 16 = 24.
    EXPECT_EQ(Int32At(bytes, root), 3);
    EXPECT_EQ(Int32At(bytes, root + 8), 1);
    EXPECT_EQ(Int32At(bytes, root + 16), 512);
    EXPECT_EQ(Int32At(bytes, root + 24), 1023);
}

TEST_F(TreeFixture, The512thOidMakesARootOfLevelOne)
{
    CIDTree tree(heap);
    for (int i = 0; i < 511; ++i)
        tree.Insert(nullptr, 0);
    EXPECT_EQ(tree.GetRootLevel(), 0);
    tree.Insert(nullptr, 0);
    EXPECT_EQ(tree.GetRootLevel(), 1);
    tree.Save(header);
    file.Flush();
    const auto bytes = ReadAll(path);
    const int32_t root = tree.GetRootOffset();
    EXPECT_EQ(Int32At(bytes, root), 2);
    EXPECT_EQ(Int32At(bytes, root + 8), 1);
    EXPECT_EQ(Int32At(bytes, root + 16), 512);
    // Unsaved entries read 0 until their records are written.
    EXPECT_EQ(tree.Lookup(512), 0);
}

TEST_F(TreeFixture, GrowsToLevelTwo)
{
    CIDTree tree(heap);
    // A root of level 1 holds at most 511 leaves of 511 entries, 261121 IDs in all. One more
    // forces level 2.
    const uint32_t total = 511u * 511u + 1u;
    for (uint32_t oid = 1; oid <= total; ++oid)
        tree.Insert(nullptr, 0);
    EXPECT_EQ(tree.GetRootLevel(), 2);
    tree.SetOffset(total, 4242);
    tree.SetOffset(261121, 77);
    tree.Save(header);

    CIDTree loaded(heap);
    loaded.Load(header);
    EXPECT_EQ(loaded.GetRootLevel(), 2);
    EXPECT_EQ(loaded.Lookup(total), 4242);
    EXPECT_EQ(loaded.Lookup(261121), 77);
    EXPECT_EQ(loaded.Lookup(1), 0);
    EXPECT_EQ(loaded.Lookup(total + 1), -1);
}

TEST_F(TreeFixture, ExplicitOidsMustRise)
{
    CIDTree tree(heap);
    EXPECT_TRUE(tree.InsertOID(3));
    EXPECT_TRUE(tree.InsertOID(7));
    try {
        // 5 was never used, yet it is refused: a new ID must be above the last one, here 7. A
        // repeated 7 fails as well, and neither attempt changes the count or the last ID.
        tree.InsertOID(5);
        FAIL() << "no exception";
    } catch (const HFileException& e) {
        EXPECT_EQ(e.GetCause(), 1);
    }
    EXPECT_THROW(tree.InsertOID(7), HFileException);
    EXPECT_EQ(tree.GetCount(), 2);
    EXPECT_EQ(tree.GetLastOID(), 7u);
    EXPECT_EQ(tree.Insert(nullptr, 0), 8u);
    EXPECT_EQ(tree.Lookup(5), -1);
    EXPECT_EQ(tree.Lookup(3), 0);
}

TEST_F(TreeFixture, RemovedEntriesAreNotWritten)
{
    CIDTree tree(heap);
    for (uint32_t oid = 1; oid <= 3; ++oid) {
        tree.Insert(nullptr, 0);
        tree.SetOffset(oid, 100 + static_cast<int32_t>(oid));
    }
    // Removal reports whether the ID was there, so the second try at 3 and the unknown 9 give
    // false.
    EXPECT_TRUE(tree.Remove(2));
    EXPECT_TRUE(tree.Remove(3));
    EXPECT_FALSE(tree.Remove(3));
    EXPECT_FALSE(tree.Remove(9));
    tree.Save(header);
    file.Flush();
    const auto bytes = ReadAll(path);
    const int32_t root = tree.GetRootOffset();
    // Only ID 1 is left in the page, with its offset 101 right after its key. The last ID is still
    // 3, which is why the next insert gives 4 and no removed ID comes back.
    EXPECT_EQ(Int32At(bytes, root), 1);
    EXPECT_EQ(Int32At(bytes, root + 8), 1);
    EXPECT_EQ(Int32At(bytes, root + 12), 101);
    EXPECT_EQ(Int32At(bytes, 32), 1);  // live count

    // The next OID still follows the last one handed out.
    EXPECT_EQ(tree.Insert(nullptr, 0), 4u);
    EXPECT_EQ(tree.Lookup(2), -1);
    EXPECT_EQ(tree.Lookup(4), 0);
}

TEST_F(TreeFixture, EmptiedLeafIsDroppedAndItsBlockFreedAtTheNextSave)
{
    CIDTree tree(heap);
    for (int i = 0; i < 600; ++i)
        tree.Insert(nullptr, 0);
    // This first save gives the leaves their blocks in the file; without it there would be no
    // block to free later.
    tree.Save(header);
    const auto before = FreeBlocks();

    for (uint32_t oid = 1; oid <= 511; ++oid)
        ASSERT_TRUE(tree.Remove(oid));
    // The emptied leaf is only queued. The tree saved in the file still points to it, so its block
    // must not be reused before a new tree is written.
    EXPECT_EQ(tree.GetPagesToFree().size(), 1u);
    EXPECT_EQ(FreeBlocks(), before);  // nothing freed before the save
    for (uint32_t oid : {1u, 300u, 511u})
        EXPECT_EQ(tree.Lookup(oid), -1);
    EXPECT_EQ(tree.Lookup(512), 0);

    const int32_t leaf = tree.GetPagesToFree()[0];
    tree.Save(header);
    EXPECT_TRUE(tree.GetPagesToFree().empty());
    // The leaf's block is free now (merged with the old root's, which the
    // save replaced by a new one).
    const auto after = FreeBlocks();
    bool leafFree = false;
    // Looks for a free block that encloses the leaf's instead of an equal one, since merging makes
    // it larger. The page offset lies 12 bytes past the start of its block.
    for (const auto& [block, size] : after)
        leafFree = leafFree || (block <= leaf - 12 && leaf - 12 + 4096 <= block + size + 16);
    EXPECT_TRUE(leafFree);

    CIDTree loaded(heap);
    loaded.Load(header);
    EXPECT_EQ(loaded.GetCount(), 89);
    EXPECT_EQ(loaded.Lookup(100), -1);
    EXPECT_EQ(loaded.Lookup(600), 0);
}

TEST_F(TreeFixture, ClearForgetsPagesQueuedForFreeing)
{
    CIDTree tree(heap);
    for (int i = 0; i < 600; ++i)
        tree.Insert(nullptr, 0);
    tree.Save(header);
    const auto before = FreeBlocks();

    for (uint32_t oid = 1; oid <= 511; ++oid)
        tree.Remove(oid);
    // Clear must drop the queue too. If it survived, the save below would free a leaf that the
    // reloaded tree still uses.
    tree.Clear();  // closed without a commit
    EXPECT_EQ(tree.GetLastOID(), 0u);
    EXPECT_TRUE(tree.IsDirty());

    tree.Load(header);
    EXPECT_EQ(tree.Lookup(1), 0);  // the file still has the leaf
    tree.Save(header);
    EXPECT_EQ(FreeBlocks(), before);
}

TEST_F(TreeFixture, OwningTreeDeletesCachedObjectsAndBaseTreeDoesNot)
{
    // Counts destructor calls through a pointer, so the counter has to outlive every object,
    // including those a tree deletes.
    struct Counted : HPersist {
        explicit Counted(int* deaths) : HPersist(nullptr), deaths(deaths) {}
        ~Counted() override { ++*deaths; }
        const char* GetClassName() override { return "Counted"; }
        void Read(HDatabaseBuffer&) override {}
        void Write(HDatabaseBuffer&) override {}
        int* deaths;
    };
    int deaths = 0;
    {
        COIDTree owner(heap);
        owner.Insert(new Counted(&deaths), 0);
        owner.Insert(new Counted(&deaths), 0);
        HPersist* cached = nullptr;
        EXPECT_EQ(owner.Lookup(2, &cached), 0);
        EXPECT_NE(cached, nullptr);
        owner.Clear();
        EXPECT_EQ(deaths, 2);
        owner.Insert(new Counted(&deaths), 0);
    }
    EXPECT_EQ(deaths, 3);  // the destructor releases what is still cached

    // This object lives on the stack, so a tree that deleted it would be wrong. Its own destructor
    // runs after the last check, which therefore still sees 3.
    Counted kept(&deaths);
    {
        CIDTree plain(heap);
        plain.Insert(&kept, 0);
    }
    EXPECT_EQ(deaths, 3);
}

TEST_F(TreeFixture, DamagedPageCountIsRefused)
{
    CIDTree tree(heap);
    tree.Insert(nullptr, 0);
    tree.Save(header);
    // The first field of the root page is its entry count. 600 is more than the 511 a page can
    // hold, so Load must throw and not read past the page.
    heap.WriteInt32At(tree.GetRootOffset(), 600);
    CIDTree loaded(heap);
    EXPECT_THROW(loaded.Load(header), HFileException);
}
