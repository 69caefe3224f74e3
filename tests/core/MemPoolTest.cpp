#include "core/MemPool.h"

#include <cstring>

#include <gtest/gtest.h>

#include "core/HException.h"

#if defined(__SANITIZE_ADDRESS__) || defined(LR_ASAN)
#include <sanitizer/asan_interface.h>
#define LR_TEST_ASAN 1
#endif

namespace {

// Each test starts from an empty pool, so the numbers are those of a
// process's first allocations.
class MemPoolTest : public ::testing::Test {
protected:
    void TearDown() override { pool.ReleaseChunks(); }
    MemPool pool;
};

TEST_F(MemPoolTest, FirstSmallAllocationCarvesTwentyBlocksFromOnePage) {
    void* p = pool.Alloc(1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(MemSize(p), 16u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    MemPoolStats stats = pool.Stats();
    EXPECT_EQ(stats.chunkCount, 1u);
    EXPECT_EQ(stats.lastChunkSize, 4096u);
    EXPECT_EQ(stats.poolTotal, 4088u);
    EXPECT_EQ(stats.regionLeft, 3608u);
    EXPECT_EQ(stats.freeBytes, 4088u - 24u);
    EXPECT_EQ(pool.FreeListLength(1), 19u);

    // The 19 carved blocks follow the first one in address order.
    void* q = pool.Alloc(16);
    EXPECT_EQ(static_cast<char*>(q), static_cast<char*>(p) + 24);
    pool.Free(q);
    pool.Free(p);
    EXPECT_EQ(pool.Stats().freeBytes, 4088u);
}

TEST_F(MemPoolTest, FreedBlocksComeBackLastInFirstOut) {
    void* a = pool.Alloc(40);
    void* b = pool.Alloc(48);  // same class (48)
    EXPECT_EQ(MemSize(a), 48u);
    pool.Free(a);
    pool.Free(b);
    EXPECT_EQ(pool.Alloc(33), b);
    EXPECT_EQ(pool.Alloc(48), a);
    pool.Free(a);
    pool.Free(b);
}

TEST_F(MemPoolTest, FiveHundredTwelveIsPooledAndLargerGoesToTheHeap) {
    void* pooled = pool.Alloc(512);
    EXPECT_EQ(MemSize(pooled), 512u);
    EXPECT_EQ(pool.FreeListLength(32), 19u);
    MemPoolStats before = pool.Stats();

    void* large = pool.Alloc(513);
    EXPECT_EQ(MemSize(large), 528u);
    MemPoolStats after = pool.Stats();
    EXPECT_EQ(after.freeBytes, before.freeBytes);
    EXPECT_EQ(after.chunkCount, before.chunkCount);
    std::memset(large, 0x5A, 528);
    pool.Free(large);
    EXPECT_EQ(pool.Stats().freeBytes, before.freeBytes);
    pool.Free(pooled);
}

TEST_F(MemPoolTest, ZeroAndNullAreHarmless) {
    EXPECT_EQ(pool.Alloc(0), nullptr);
    pool.Free(nullptr);
    EXPECT_EQ(MemSize(nullptr), 0u);
    EXPECT_EQ(pool.Stats().chunkCount, 0u);
}

TEST_F(MemPoolTest, RoundUpRecordsMultiplesOfSixteen) {
    const struct {
        int n, rounded;
    } cases[] = {{0, 0}, {1, 16}, {16, 16}, {17, 32}, {512, 512}, {513, 528}};
    for (const auto& c : cases) EXPECT_EQ(MemRoundUp(c.n), c.rounded) << c.n;
}

TEST_F(MemPoolTest, ReallocNeverShrinksAndCopiesWhenGrowing) {
    char* p = static_cast<char*>(pool.Alloc(16));
    std::memcpy(p, "0123456789abcdef", 16);
    EXPECT_EQ(pool.Realloc(p, 1), p);
    EXPECT_EQ(pool.Realloc(p, 16), p);

    char* q = static_cast<char*>(pool.Realloc(p, 600));
    ASSERT_NE(q, p);
    EXPECT_EQ(MemSize(q), 608u);
    EXPECT_EQ(std::memcmp(q, "0123456789abcdef", 16), 0);
    // The old block went back to its class list.
    EXPECT_EQ(pool.Alloc(16), p);
    pool.Free(p);

    // Heap to heap keeps the contents too.
    std::memset(q, 'x', 608);
    char* r = static_cast<char*>(pool.Realloc(q, 5000));
    EXPECT_EQ(MemSize(r), 5008u);
    EXPECT_EQ(r[0], 'x');
    EXPECT_EQ(r[607], 'x');
    // Heap to pool is never asked for: a smaller size keeps the block.
    EXPECT_EQ(pool.Realloc(r, 100), r);

    EXPECT_EQ(pool.Realloc(r, 0), nullptr);
    void* fresh = pool.Realloc(nullptr, 20);
    EXPECT_EQ(MemSize(fresh), 32u);
    pool.Free(fresh);
}

TEST_F(MemPoolTest, RequestsTooLargeToRoundAreRefused) {
    // Rounding such a size to 16 would wrap to a tiny block.
    EXPECT_THROW(pool.Alloc(0xFFFFFFFFu), HBadAllocException);
    void* p = pool.Alloc(16);
    EXPECT_THROW(pool.Realloc(p, 0xFFFFFFF9u), HBadAllocException);
    EXPECT_EQ(MemSize(p), 16u);
    pool.Free(p);
}

TEST_F(MemPoolTest, RefillUsesTheRestOfTheRegionThenANewChunk) {
    // Class 32 blocks are 520 bytes; a refill wants 20 of them (10400).
    void* blocks[48];
    blocks[0] = pool.Alloc(512);
    EXPECT_EQ(pool.Stats().lastChunkSize, 24576u);  // request 2 x 10400 = 20800
    EXPECT_EQ(pool.Stats().regionLeft, 24568u - 10400u);
    for (int i = 1; i < 40; ++i) blocks[i] = pool.Alloc(512);
    EXPECT_EQ(pool.Stats().regionLeft, 3768u);

    // Only 7 blocks fit in what is left: they are handed out without a new chunk.
    blocks[40] = pool.Alloc(500);
    EXPECT_EQ(pool.FreeListLength(32), 6u);
    EXPECT_EQ(pool.Stats().regionLeft, 128u);
    EXPECT_EQ(pool.Stats().chunkCount, 1u);
    for (int i = 41; i < 47; ++i) blocks[i] = pool.Alloc(512);

    // The 128-byte leftover becomes one free block of class 7 (112 + 8 bytes
    // used), and a new chunk is sized 2 x 10400 + 24568 / 16 rounded to 16.
    blocks[47] = pool.Alloc(512);
    EXPECT_EQ(pool.FreeListLength(7), 1u);
    MemPoolStats stats = pool.Stats();
    EXPECT_EQ(stats.chunkCount, 2u);
    EXPECT_EQ(stats.lastChunkSize, 24576u);  // ((20800 + 1536 + 8) / 4096 + 1) pages
    EXPECT_EQ(stats.poolTotal, 2u * 24568u);
    for (void* p : blocks) pool.Free(p);
}

TEST_F(MemPoolTest, IdleMemoryIsCarvedBeforeAskingTheHeap) {
    void* blocks[47];
    for (auto& p : blocks) p = pool.Alloc(512);
    ASSERT_EQ(pool.Stats().regionLeft, 128u);
    for (void* p : blocks) pool.Free(p);

    // More than half of the pool is idle: a 496-byte block (504 with its
    // header) is cut from the first free 520-byte block, no chunk is added.
    void* p = pool.Alloc(496);
    EXPECT_EQ(p, blocks[46]);
    EXPECT_EQ(MemSize(p), 496u);
    MemPoolStats stats = pool.Stats();
    EXPECT_EQ(stats.chunkCount, 1u);
    EXPECT_EQ(stats.regionLeft, 16u);
    EXPECT_EQ(pool.FreeListLength(32), 46u);
    EXPECT_EQ(pool.FreeListLength(7), 1u);
    pool.Free(p);
}

// The blocks of a refill not handed out yet come after freed ones, in
// address order, and an idle class's next block can become the region.
TEST_F(MemPoolTest, RefilledBlocksFollowFreedOnesAndCanBecomeTheRegion) {
    char* a = static_cast<char*>(pool.Alloc(100));  // class 7: 120-byte blocks
    char* b = static_cast<char*>(pool.Alloc(100));
    EXPECT_EQ(b, a + 120);
    pool.Free(a);
    EXPECT_EQ(pool.FreeListLength(7), 19u);
    EXPECT_EQ(pool.Alloc(100), a);
    EXPECT_EQ(pool.Alloc(100), b + 120);
    pool.Free(b + 120);
    pool.Free(b);
    pool.Free(a);
    pool.ReleaseChunks();

    void* large = pool.Alloc(512);  // one 24576-byte chunk, 14168 left after 20 x 520
    void* p496 = pool.Alloc(496);   // 20 x 504 carved: 4088 left
    char* p480 = static_cast<char*>(pool.Alloc(480));  // only 8 x 488 fit: 184 left
    ASSERT_EQ(pool.FreeListLength(30), 7u);
    // 184 bytes cannot hold a 472-byte block: they go to class 11, and with
    // most of the pool idle the next 488-byte block becomes the region.
    void* p464 = pool.Alloc(464);
    EXPECT_EQ(p464, p480 + 488);
    EXPECT_EQ(pool.FreeListLength(11), 1u);
    EXPECT_EQ(pool.FreeListLength(30), 6u);
    EXPECT_EQ(pool.Stats().chunkCount, 1u);
    EXPECT_EQ(pool.Stats().regionLeft, 16u);
    EXPECT_EQ(pool.Alloc(480), p480 + 2 * 488);
    pool.Free(p480 + 2 * 488);
    for (void* p : {large, p496, static_cast<void*>(p480), p464}) pool.Free(p);
}

TEST(MemPoolGlobal, ProcessPoolServesMemAlloc) {
    void* p = MemAlloc(1);
    EXPECT_EQ(MemSize(p), 16u);
    MemFree(p);
    EXPECT_EQ(MemAlloc(10), p);
    void* q = MemRealloc(p, 100);
    EXPECT_EQ(MemSize(q), 112u);
    MemFree(q);
    EXPECT_GT(MemGetStats().poolTotal, 0u);
}

#ifdef LR_TEST_ASAN
TEST_F(MemPoolTest, FreePoolAreasArePoisoned) {
    char* p = static_cast<char*>(pool.Alloc(100));
    EXPECT_FALSE(__asan_address_is_poisoned(p));
    EXPECT_FALSE(__asan_address_is_poisoned(p + 111));
    char* neighbour = static_cast<char*>(pool.Alloc(100));
    EXPECT_NE(neighbour, nullptr);
    pool.Free(p);
    EXPECT_TRUE(__asan_address_is_poisoned(p));
    EXPECT_TRUE(__asan_address_is_poisoned(p + 111));
    EXPECT_FALSE(__asan_address_is_poisoned(neighbour));
    // Carved but never handed out.
    EXPECT_TRUE(__asan_address_is_poisoned(neighbour + 120));
    EXPECT_EQ(pool.Alloc(100), p);
    EXPECT_FALSE(__asan_address_is_poisoned(p + 50));
    pool.Free(p);
    pool.Free(neighbour);
}
#endif

}  // namespace
