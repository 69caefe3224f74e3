#include "objdb/HOdbHeap.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "core/HByteBuffer.h"
#include "core/HException.h"
#include "core/HFile.h"
#include "tests/objdb/OdbTestSupport.h"

using odbtest::Int32At;
using odbtest::ReadAll;

namespace {

constexpr uint32_t kCreateFlags = 0x9013;  // create or truncate, read-write, no sharing

struct HeapFixture : ::testing::Test {
    odbtest::ScratchDir dir;
    std::string path = dir.File("heap.odb");
    HFile file;

    void OpenHeap(HOdbHeap& heap, uint32_t flags = kCreateFlags)
    {
        HFileException error(0);
        ASSERT_TRUE(heap.Open(path.c_str(), flags, &error)) << error.GetCause();
    }
    // Writes the header and closes, so that the bytes can be read back.
    std::vector<uint8_t> Finish(HOdbHeap& heap)
    {
        heap.WriteHeader();
        file.Close();
        heap.Reset();
        return ReadAll(path);
    }
    struct Block {
        int32_t size, previous, next, trailer;
    };
    static Block BlockAt(const std::vector<uint8_t>& bytes, int32_t p)
    {
        const int32_t n = Int32At(bytes, p);
        return {n, Int32At(bytes, p + 4), Int32At(bytes, p + 8), Int32At(bytes, p + 12 + n)};
    }
};

}  // namespace

TEST_F(HeapFixture, FirstAllocationLaysOutANewFile)
{
    HOdbHeap heap(file, 0x80000);
    OpenHeap(heap);
    EXPECT_EQ(heap.GetTreeOffset(), -1);
    EXPECT_EQ(heap.Allocate(20), 28);
    EXPECT_EQ(heap.GetTreeOffset(), 28);
    EXPECT_EQ(heap.GetFreeHead(), 52);
    EXPECT_EQ(heap.GetEnd(), 0x80000);
    const auto bytes = Finish(heap);

    ASSERT_EQ(bytes.size(), 524288u);
    EXPECT_EQ(Int32At(bytes, 0), 0);   // state word
    EXPECT_EQ(Int32At(bytes, 4), 28);  // OID-tree header payload
    EXPECT_EQ(Int32At(bytes, 8), 52);  // free-list head
    EXPECT_EQ(Int32At(bytes, 12), 0);
    const auto used = BlockAt(bytes, 16);
    EXPECT_EQ(used.size, 20);
    EXPECT_EQ(used.previous, 0);
    EXPECT_EQ(used.next, 0);
    EXPECT_EQ(Int32At(bytes, 48), 16);
    const auto rest = BlockAt(bytes, 52);
    EXPECT_EQ(rest.size, 524288 - 52 - 16);
    EXPECT_EQ(rest.previous, -1);
    EXPECT_EQ(rest.next, -1);
    EXPECT_EQ(rest.trailer, 52);
    EXPECT_EQ(Int32At(bytes, 524284), 52);
}

TEST_F(HeapFixture, SmallGrowthStepGrowsInPages)
{
    HOdbHeap heap(file, 4096);
    OpenHeap(heap);
    EXPECT_EQ(heap.Allocate(100), 28);
    const auto bytes = Finish(heap);
    ASSERT_EQ(bytes.size(), 4096u);
    EXPECT_EQ(Int32At(bytes, 128), 16);
    const auto rest = BlockAt(bytes, 132);
    EXPECT_EQ(rest.size, 3948);
    EXPECT_EQ(rest.trailer, 132);
    EXPECT_EQ(Int32At(bytes, 8), 132);
}

TEST_F(HeapFixture, GrowthWithoutRoomForASplitUsesTheWholeStep)
{
    // 4096 - 16 header - 16 overhead = 4064 payload bytes; 4040 leaves 24 < 32.
    HOdbHeap heap(file, 4096);
    OpenHeap(heap);
    EXPECT_EQ(heap.Allocate(4040), 28);
    EXPECT_EQ(heap.GetFreeHead(), -1);
    // The next step offers 4080 bytes; 4065 leaves 15, so all of it is used.
    EXPECT_EQ(heap.Allocate(4065), 4096 + 12);
    EXPECT_EQ(heap.GetEnd(), 8192);
    const auto bytes = Finish(heap);
    EXPECT_EQ(BlockAt(bytes, 16).size, 4064);
    EXPECT_EQ(BlockAt(bytes, 4096).size, 4080);
    EXPECT_EQ(BlockAt(bytes, 4096).trailer, 4096);

    // From an empty heap, one byte more than the first step holds takes two.
    HOdbHeap second(file, 4096);
    OpenHeap(second);
    EXPECT_EQ(second.Allocate(4065), 28);
    EXPECT_EQ(second.GetEnd(), 8192);
    Finish(second);
}

TEST_F(HeapFixture, FreeBlockIsUsedWholeOrSplitByTheRemainder)
{
    struct Case {
        int32_t freeSize;
        int32_t expectBlockSize;
        int32_t expectRestSize;  // -1: nothing split off
    };
    const Case cases[] = {{120, 120, -1}, {148, 100, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.freeSize);
        HOdbHeap heap(file, 0);
        OpenHeap(heap);
        const int32_t a = heap.Allocate(c.freeSize);
        heap.Allocate(10);  // keeps the freed block from touching the end
        heap.Free(a);
        EXPECT_EQ(heap.GetFreeHead(), 16);
        EXPECT_EQ(heap.Allocate(100), 28);
        const auto bytes = Finish(heap);
        const auto block = BlockAt(bytes, 16);
        EXPECT_EQ(block.size, c.expectBlockSize);
        EXPECT_EQ(block.previous, 0);
        EXPECT_EQ(block.next, 0);
        EXPECT_EQ(block.trailer, 16);
        if (c.expectRestSize < 0) {
            EXPECT_EQ(Int32At(bytes, 8), -1);
        } else {
            const int32_t rest = 16 + 16 + 100;
            EXPECT_EQ(Int32At(bytes, 8), rest);
            const auto free = BlockAt(bytes, rest);
            EXPECT_EQ(free.size, c.expectRestSize);
            EXPECT_EQ(free.previous, -1);
            EXPECT_EQ(free.next, -1);
            EXPECT_EQ(free.trailer, rest);
        }
    }
}

TEST_F(HeapFixture, FreeMergesWithNeighbours)
{
    // Four used blocks of 40 bytes at 16, 72, 128, 184 and a guard after them;
    // free some of them in the given order and look at the list afterwards.
    struct Case {
        const char* name;
        std::vector<int> order;                     // indexes of the blocks freed
        std::vector<std::pair<int32_t, int32_t>> free;  // (offset, size) walking the list
    };
    const Case cases[] = {
        {"alone", {1}, {{72, 40}}},
        {"next free", {2, 1}, {{72, 96}}},
        {"previous free", {1, 2}, {{72, 96}}},
        {"both free", {0, 2, 1}, {{16, 152}}},
        {"both free, far list", {3, 0, 2, 1}, {{16, 208}}},
        {"twice", {1, 1}, {{72, 40}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HOdbHeap heap(file, 0);
        OpenHeap(heap);
        int32_t blocks[4];
        for (int32_t& b : blocks)
            b = heap.Allocate(40);
        heap.Allocate(40);
        for (int i : c.order)
            heap.Free(blocks[i]);
        const auto bytes = Finish(heap);
        std::vector<std::pair<int32_t, int32_t>> seen;
        int32_t previous = -1;
        for (int32_t p = Int32At(bytes, 8); p > 0 && seen.size() < 10;) {
            const auto block = BlockAt(bytes, p);
            EXPECT_EQ(block.previous, previous);
            EXPECT_EQ(block.trailer, p);
            seen.emplace_back(p, block.size);
            previous = p;
            p = block.next;
        }
        EXPECT_EQ(seen, c.free);
    }
}

// A commit killed while it freed blocks can leave a block free by its own
// words that the list does not hold: its links are stale. Freeing its
// neighbour must not take its place in the list, or the stale links are
// written into blocks that are in use again.
TEST_F(HeapFixture, FreeDoesNotMergeWithAFreeBlockOutsideTheList)
{
    auto putInt32 = [&](size_t offset, int32_t value) {
        const uint32_t v = static_cast<uint32_t>(value);
        odbtest::WriteBytesAt(path, offset,
                              {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                               static_cast<uint8_t>(v >> 24)});
    };
    // Used blocks of 40 bytes at 16 (a), 72 (b), 128, 184 (d) and 240.
    int32_t a = 0, b = 0, d = 0;
    {
        HOdbHeap heap(file, 0);
        OpenHeap(heap);
        a = heap.Allocate(40);
        b = heap.Allocate(40);
        heap.Allocate(40);
        d = heap.Allocate(40);
        heap.Allocate(40);
        heap.Free(d);
        heap.Free(b);  // the list: b, d
        Finish(heap);
    }
    // As the killed commit left it: the header and d still as before b was
    // freed, b free by its words with links (-1, d).
    putInt32(8, d - 12);
    putInt32(static_cast<size_t>(d - 12 + 4), -1);
    HOdbHeap heap(file, 0);
    OpenHeap(heap, 0x8013);
    EXPECT_EQ(heap.Allocate(40), d);  // d is in use again
    heap.Free(a);
    const auto bytes = Finish(heap);
    const auto used = BlockAt(bytes, d - 12);
    EXPECT_EQ(used.previous, 0);
    EXPECT_EQ(used.next, 0);
    EXPECT_EQ(used.trailer, d - 12);
    // a went to the list alone; b stays outside it.
    EXPECT_EQ(Int32At(bytes, 8), a - 12);
    const auto freed = BlockAt(bytes, a - 12);
    EXPECT_EQ(freed.size, 40);
    EXPECT_EQ(freed.previous, -1);
    EXPECT_EQ(freed.next, -1);
    EXPECT_EQ(freed.trailer, a - 12);
    EXPECT_EQ(BlockAt(bytes, b - 12).trailer, b - 12);
}

TEST_F(HeapFixture, FreeIgnoresWhatIsNotASoundUsedBlock)
{
    HOdbHeap heap(file, 0);
    OpenHeap(heap);
    const int32_t a = heap.Allocate(40);
    heap.Allocate(40);
    heap.WriteHeader();
    const auto before = ReadAll(path);
    heap.Free(a + 4);      // not a block start: the trailer does not match
    heap.Free(0);          // inside the header
    heap.Free(heap.GetEnd() + 12);
    heap.Free(-100);
    heap.WriteHeader();
    EXPECT_EQ(ReadAll(path), before);
    EXPECT_EQ(heap.GetFreeHead(), -1);
}

TEST_F(HeapFixture, RefusedRequests)
{
    HOdbHeap closed(file, 0x80000);
    EXPECT_EQ(closed.Allocate(20), -1);  // never opened

    HOdbHeap heap(file, 0x80000);
    OpenHeap(heap);
    EXPECT_EQ(heap.Allocate(0), -1);
    EXPECT_EQ(heap.Allocate(-5), -1);
    EXPECT_EQ(heap.Allocate(0x7FFFFFF0), -1);
    EXPECT_EQ(heap.GetEnd(), 0);
}

TEST_F(HeapFixture, GrowthStopsAtTheLastWholeStep)
{
    // A sparse file one step short of the largest multiple of 512 KiB,
    // behind the first step one used block.
    {
        HOdbHeap heap(file, 0x80000);
        OpenHeap(heap);
        heap.Allocate(20);
        file.SetLength(0x7FF80000 - 0x80000);
        const int32_t used[3] = {0x7FF00000 - 0x80000 - 16, 0, 0};
        file.WriteAt(0x80000, used, sizeof used);
        const int32_t trailer = 0x80000;
        file.WriteAt(0x7FF00000 - 4, &trailer, sizeof trailer);
        heap.WriteHeader();
        file.Close();
    }
    HOdbHeap heap(file, 0x80000);
    OpenHeap(heap, 0x8013);
    ASSERT_EQ(heap.GetEnd(), 0x7FF00000);
    // The free block of the first step is still there for small requests.
    EXPECT_EQ(heap.Allocate(100), 64);
    // The last step can be added once ...
    EXPECT_EQ(heap.Allocate(0x80000 - 32), 0x7FF00000 + 12);
    EXPECT_EQ(heap.GetEnd(), 0x7FF80000);
    // ... and then the file is full.
    EXPECT_EQ(heap.Allocate(1000000), -1);
    EXPECT_EQ(heap.GetEnd(), 0x7FF80000);
    file.Close();
}

TEST_F(HeapFixture, SeeksStayInsideTheHeap)
{
    HOdbHeap heap(file, 4096);
    OpenHeap(heap);
    heap.Allocate(100);
    EXPECT_EQ(heap.Seek(4096, 0), 4096);
    EXPECT_EQ(heap.Seek(-96, 2), 4000);
    EXPECT_EQ(heap.Seek(-4000, 1), 0);
    const std::pair<int32_t, int> refused[] = {{4097, 0}, {-1, 0}, {1, 2}, {-4097, 2}, {-1, 1}};
    for (const auto& [offset, origin] : refused) {
        try {
            heap.Seek(offset, origin);
            ADD_FAILURE() << offset << "/" << origin;
        } catch (const HFileException& e) {
            EXPECT_EQ(e.GetCause(), 9);
        }
    }
    heap.Seek(4000, 0);
    EXPECT_THROW(heap.Seek(97, 1), HFileException);
}

TEST_F(HeapFixture, RecordsEveryRangeItWrites)
{
    HOdbHeap heap(file, 0);
    OpenHeap(heap);
    const int32_t a = heap.Allocate(148);
    heap.Allocate(10);
    heap.Free(a);
    heap.WriteHeader();

    HRangeList ranges;
    heap.AttachRanges(&ranges);
    EXPECT_EQ(heap.Allocate(100), 28);  // split: used block, free rest in its place
    heap.WriteState();                  // the state word is never recorded
    heap.WriteHeader();
    heap.DetachRanges();

    std::vector<std::pair<int32_t, int32_t>> seen;
    for (HPosition pos = ranges.GetHeadPosition(); pos;) {
        const HRange& r = ranges.GetNext(pos);
        seen.emplace_back(r.offset, r.length);
    }
    const std::vector<std::pair<int32_t, int32_t>> expected = {
        {16, 12}, {128, 4},    // used block: head and trailer
        {132, 12}, {176, 4},   // free rest: head and trailer (head moves, header changed)
        {4, 12},               // header words
    };
    EXPECT_EQ(seen, expected);
}

namespace {

enum class Gather { kNone, kAll, kTwoPages, kDropped };

// One scripted run of allocations, payload writes and frees (with growth,
// splits and merges) on a fresh file; the file's bytes afterwards. With
// gathering, everything after the first allocation is gathered (in at most
// two pages at a time for kTwoPages) and reaches the file at the end, or is
// dropped.
std::vector<uint8_t> ScriptedRun(const std::string& path, Gather gather)
{
    HFile file;
    HOdbHeap heap(file, 4096);
    HFileException error(0);
    EXPECT_TRUE(heap.Open(path.c_str(), kCreateFlags, &error)) << error.GetCause();
    heap.Allocate(20);
    heap.WriteHeader();
    if (gather != Gather::kNone)
        heap.BeginGather();
    if (gather == Gather::kTwoPages)
        heap.SetMaxGatherPages(2);
    std::vector<int32_t> blocks;
    for (int i = 0; i < 300; ++i) {
        const int32_t size = 20 + (i * 37) % 300;
        const int32_t at = heap.Allocate(size);
        std::vector<uint8_t> payload(static_cast<size_t>(size), static_cast<uint8_t>(i));
        heap.WriteAt(at, payload.data(), size);
        // What was just written reads back, gathered or not.
        std::vector<uint8_t> back(static_cast<size_t>(size));
        EXPECT_EQ(heap.ReadAt(at, back.data(), size), size);
        EXPECT_EQ(back, payload);
        blocks.push_back(at);
        if (i % 3 == 2) {
            heap.Free(blocks[static_cast<size_t>(i - 1)]);
            heap.Free(blocks[static_cast<size_t>(i - 2)]);
        }
    }
    for (int i = 0; i < 60; ++i)
        heap.Allocate(30 + i);
    if (gather == Gather::kDropped)
        heap.DropGather();
    else
        heap.EndGather();
    if (gather != Gather::kDropped)
        heap.WriteHeader();
    file.Close();
    heap.Reset();
    return ReadAll(path);
}

}  // namespace

TEST_F(HeapFixture, GatheredWritesLeaveTheSameBytes)
{
    const std::vector<uint8_t> direct = ScriptedRun(dir.File("direct.odb"), Gather::kNone);
    ASSERT_GT(direct.size(), 20000u);  // grown several times
    EXPECT_EQ(ScriptedRun(dir.File("gathered.odb"), Gather::kAll), direct);
    EXPECT_EQ(ScriptedRun(dir.File("paged.odb"), Gather::kTwoPages), direct);
}

TEST_F(HeapFixture, DroppedGatherLeavesTheFileAsItWas)
{
    // Only the growth (zero bytes behind the old end) reaches the file.
    const std::vector<uint8_t> bytes = ScriptedRun(path, Gather::kDropped);
    HFile file;
    HOdbHeap heap(file, 4096);
    OpenHeap(heap);
    heap.Allocate(20);
    const std::vector<uint8_t> start = Finish(heap);
    ASSERT_GE(bytes.size(), start.size());
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(start.size())), start);
    for (size_t i = start.size(); i < bytes.size(); ++i)
        ASSERT_EQ(bytes[i], 0) << i;
}

TEST_F(HeapFixture, GatheredWritesTouchOnlyTheWrittenBytes)
{
    HOdbHeap heap(file, 0x80000);
    OpenHeap(heap);
    const int32_t block = heap.Allocate(6000);  // spans two gather pages
    heap.WriteHeader();
    heap.BeginGather();
    uint8_t word[4] = {1, 2, 3, 4};
    heap.WriteAt(block + 10, word, 4);
    heap.WriteAt(block + 5990, word, 4);
    uint8_t seen[4] = {};
    ASSERT_EQ(heap.ReadAt(block + 5990, seen, 4), 4);
    EXPECT_EQ(std::vector<uint8_t>(seen, seen + 4), std::vector<uint8_t>(word, word + 4));
    // Bytes of the same pages that the commit did not write are changed
    // behind its back; ending the gather must leave them alone.
    odbtest::WriteBytesAt(path, static_cast<size_t>(block) + 100, {9, 9, 9});
    odbtest::WriteBytesAt(path, static_cast<size_t>(block) + 5000, {8, 8});
    heap.EndGather();
    file.Close();
    heap.Reset();
    const std::vector<uint8_t> bytes = ReadAll(path);
    const auto at = [&bytes, block](int32_t offset, size_t n) {
        return std::vector<uint8_t>(bytes.begin() + block + offset, bytes.begin() + block + offset + static_cast<long>(n));
    };
    EXPECT_EQ(at(10, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(at(5990, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(at(100, 3), (std::vector<uint8_t>{9, 9, 9}));
    EXPECT_EQ(at(5000, 2), (std::vector<uint8_t>{8, 8}));
}
