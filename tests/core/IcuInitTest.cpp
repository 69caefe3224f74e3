// ICU takes its memory from the pool, is set up before main, and never sees
// an exception from the pool.
#include "core/IcuInit.h"

#include <gtest/gtest.h>

#include <unicode/unistr.h>

#include "core/MemPool.h"

namespace {

TEST(IcuInitTest, RunsBeforeMainAndOnlyOnce)
{
    EXPECT_TRUE(IsIcuInitialized());
    InitIcu();  // the entry's call: a no-op
    EXPECT_TRUE(IsIcuInitialized());
}

TEST(IcuInitTest, IcuAllocatesFromThePool)
{
    // Pool bytes handed out, also when ICU's block needs the pool's first
    // chunk (nothing at start takes memory from ICU).
    auto usedBytes = [] {
        const MemPoolStats now = MemGetStats();
        return now.poolTotal - now.freeBytes;
    };
    const auto before = usedBytes();
    {
        // 100 UTF-16 units: a small block of one of the pool's classes.
        icu::UnicodeString text(100, static_cast<UChar32>(0x3042), 100);
        ASSERT_EQ(text.length(), 100);
        EXPECT_GT(usedBytes(), before);
    }
    EXPECT_EQ(usedBytes(), before);
}

TEST(IcuInitTest, HooksNeverThrow)
{
    void* block = IcuMemAlloc(nullptr, 40);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(MemSize(block), 48u);
    void* grown = IcuMemRealloc(nullptr, block, 1000);
    ASSERT_NE(grown, nullptr);
    // Sizes beyond the pool's 32-bit range are refused, the block kept.
    EXPECT_EQ(IcuMemAlloc(nullptr, static_cast<std::size_t>(1) << 33), nullptr);
    EXPECT_EQ(IcuMemRealloc(nullptr, grown, static_cast<std::size_t>(1) << 33), nullptr);
    EXPECT_EQ(MemSize(grown), 1008u);
    IcuMemFree(nullptr, grown);
    IcuMemFree(nullptr, nullptr);
}

}  // namespace
