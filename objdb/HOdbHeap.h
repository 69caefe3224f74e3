#pragma once
// HOdbHeap: the block layer of the heap file (".odb"). A 16-byte header is
// followed by length-tagged blocks without gaps; free blocks are threaded
// into a doubly linked list through their own link words. Every integer in
// the file is little-endian; offsets are signed 32-bit byte offsets from the
// start of the file, so a file never grows beyond 0x7FFFFFFF bytes (with a
// growth step: the largest multiple of the step at or below that).
//
// File header, offset 0, 16 bytes:
//
// | offset | width   | content                                              |
// |--------|---------|------------------------------------------------------|
// | 0      | 4 bytes | state word: bytes 0 and 1 written back unchanged (0  |
// |        |         | in new files); byte 2 = 1 while a commit writes this |
// |        |         | file; byte 3 = 1 while a commit writes the mirror    |
// | 4      | int32   | payload offset of the OID-tree header (the first     |
// |        |         | block ever allocated); -1 in an empty heap           |
// | 8      | int32   | offset of the first free block; -1 when none         |
// | 12     | int32   | 0 (written as 0, never read)                         |
//
// Block at offset p with payload size n (16 + n bytes):
//
// | offset     | width   | content                                          |
// |------------|---------|--------------------------------------------------|
// | p          | int32   | n                                                |
// | p + 4      | int32   | previous free block (-1 for the first); 0 in a   |
// |            |         | used block                                       |
// | p + 8      | int32   | next free block (-1 for the last); 0 in a used   |
// |            |         | block                                            |
// | p + 12     | n bytes | payload; p + 12 is the payload offset handed out |
// | p + 12 + n | int32   | p (the trailer: the block's own offset)          |
//
// A block is free when both link words are non-zero, used when both are 0;
// one zero and one non-zero word marks a damaged block.
//
// A new heap with growth step 0x80000 whose first allocation is 20 bytes
// (the OID-tree header) is 0x80000 bytes long: that block at 16 (payload 28,
// trailer 16 at 48), then one free block from 52 to the end, the head of the
// free list; the header's OID-tree offset is 28.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

class HFile;
class HFileException;
class HRangeList;

class HOdbHeap {
public:
    static constexpr int32_t kHeaderSize = 16;
    static constexpr int32_t kBlockOverhead = 16;     // size, 2 links, trailer
    static constexpr int32_t kPayloadOffset = 12;     // payload behind size and links
    static constexpr int32_t kMinSplitRemainder = 32;
    static constexpr int32_t kMaxRequest = 0x7FFFFFEF;
    static constexpr int32_t kMaxFileSize = 0x7FFFFFFF;

    // Byte positions inside the state word.
    static constexpr int kStateMainCommit = 2;    // a commit writes this file
    static constexpr int kStateMirrorCommit = 3;  // a commit writes the mirror

    // The file is owned by the database and shared with the OID tree.
    // growthStep: 0x80000 for the system's databases, 4096 for the session
    // store, 0 for exact growth.
    HOdbHeap(HFile& file, int32_t growthStep);
    HOdbHeap(const HOdbHeap&) = delete;
    HOdbHeap& operator=(const HOdbHeap&) = delete;

    // Opens the file with the flag word and reads the header of a non-empty
    // file (words that cannot be read count as 0). False with the cause in
    // error when the file layer refuses the open.
    bool Open(const char* path, uint32_t flags, HFileException* error);
    // Back to the start values (after the owner closed the file).
    void Reset();

    // Bounded seek: origin 0 start (0..end), 1 current (forward within the
    // end, backward not past 0), 2 end (0 or backwards, not below 0).
    // Anything else throws HFileException 9 (badSeek). Returns the position.
    int32_t Seek(int32_t offset, int origin);

    // First-fit payload space of size bytes; grows the file in whole growth
    // steps when nothing fits. The payload offset, or -1 when the heap would
    // pass its limit, size is out of 1..0x7FFFFFEF or the heap is not open.
    int32_t Allocate(int32_t size);
    // Frees the block of a payload offset and merges it with free
    // neighbours. Anything that is not a sound used block is left alone.
    void Free(int32_t payloadOffset);

    // Writes the state word at 0 and flushes the file to disk.
    void WriteState();
    // Writes the state word and, when the header changed, the other three
    // words; then flushes and records (4, 12).
    void WriteHeader();

    // While a list is attached every write of heap data records its range.
    void AttachRanges(HRangeList* ranges) { m_ranges = ranges; }
    void DetachRanges() { m_ranges = nullptr; }
    HRangeList* GetRanges() const { return m_ranges; }
    // Records a range when a list is attached (the tree and the engine add
    // their own writes through this).
    void RecordRange(int32_t offset, int32_t length);

    // Positioned reads and writes of heap data (offset bounded like
    // Seek(offset, 0); the file position is left alone). ReadAt returns the
    // bytes read, fewer only at the end of the file. Neither records a range.
    int32_t ReadAt(int32_t offset, void* buffer, int32_t count);
    void WriteAt(int32_t offset, const void* buffer, int32_t count);
    // Reads count (at most kMaxWords) little-endian int32 words at offset; a
    // word that cannot be read whole is 0.
    static constexpr int kMaxWords = 8;
    void ReadWords(int32_t offset, int32_t* words, int count);

    // Between BeginGather and EndGather the heap's writes (WriteAt and all
    // that builds on it) are kept in memory, reads see them, and EndGather
    // writes them to the file in offset order, in a few large writes; no
    // flush to disk is implied. DropGather forgets what was gathered (the
    // file keeps what it had). A commit gathers everything between marking
    // the file and writing the header, so its many small block writes cost a
    // few system calls instead of one or two each.
    void BeginGather();
    void EndGather();
    void DropGather();
    // What a gathered write is: block words of allocations and new records,
    // OID-tree pages and header, or the words of freed blocks. EndGather
    // writes the three kinds in this order, each from the highest offset
    // down, so a process killed half-way leaves the old tree and the
    // records it points to as they were (the tree switches only after the
    // new records are out, and old records are marked free only after
    // that), and every block head it wrote is followed by the block it
    // announces.
    enum GatherPhase { kPhaseBlocks = 0, kPhaseTree = 1, kPhaseFrees = 2, kPhaseCount = 3 };
    void SetGatherPhase(GatherPhase phase) { m_phase = phase; }
    GatherPhase GetGatherPhase() const { return m_phase; }

    // Before the first allocation or release after opening, the free list
    // and the end of the file are checked (CheckFreeList, CheckEnd). A
    // commit killed half-way, or one whose write failed, can leave a list
    // that no longer tells the truth, and a killed growth leaves the grown
    // tail of the file unwritten (zeros, or only some of its blocks). Such a
    // file gets a new free list: every stretch between the blocks that the
    // stored OID tree keeps alive (its header, its pages, the records its
    // leaves name; see SetStoredBlocks) becomes one free block. Only those
    // blocks are trusted: whatever else a killed commit left (a half-split
    // block, a grown tail, a record that never became live) is free space.
    //
    // Every listed block must be free by its own link words, closed by its
    // trailer, linked back to the block before it in the list and flush
    // with the block in front of it.
    void EnsureFreeList();
    bool CheckFreeList();
    // The last word of the file names a block that ends with the file.
    bool CheckEnd();
    // Throws HFileException 6 (invalid file) when no source of the live
    // blocks was set, a live block is not a sound used block, two of them
    // overlap, or a block in front of free space claims to reach past the
    // end of the file (the file was cut). apply false only checks (throwing
    // as the rebuild would) and writes nothing: a commit calls it before it
    // marks the file, so a file it cannot write is refused with its state
    // word as it was.
    void RebuildFreeList(bool apply = true);
    void CheckBeforeCommit();
    // The payload offsets of the blocks that hold live data (the engine
    // asks its OID tree, CIDTree::StoredBlocks).
    using StoredBlocks = std::function<std::vector<int32_t>()>;
    void SetStoredBlocks(StoredBlocks source) { m_storedBlocks = std::move(source); }

    // Each write a gathering commit makes is the fault step "odb.heap-write",
    // so a test can stop the process between any two of them.
    // A step of a commit (see platform/PlatformFault.h): armed to fail, the
    // step just done fails as a write or sync that the disk refused would
    // (HFileException 10, hard I/O error).
    static void CommitStep(const char* name);
    bool IsGathering() const { return m_gathering; }
    // The page limit of a gathering commit (tests lower it).
    void SetMaxGatherPages(size_t pages) { m_maxGatherPages = pages < 1 ? 1 : pages; }

    // Reads an int32 at the current position; 0 when fewer than 4 bytes can
    // be read.
    int32_t ReadInt32OrZero();
    // Writes a little-endian int32 at the current position.
    void WriteInt32(int32_t value);
    // Seeks (bounded) and writes one int32, recording its range.
    void WriteInt32At(int32_t offset, int32_t value);

    HFile& GetFile() const { return m_file; }
    uint32_t GetOpenFlags() const { return m_openFlags; }
    bool IsOpen() const { return (m_openFlags & 0x3) != 0; }

    uint8_t GetStateByte(int index) const { return m_state[index]; }
    void SetStateByte(int index, uint8_t value) { m_state[index] = value; }
    const uint8_t* GetStateWord() const { return m_state; }

    int32_t GetTreeOffset() const { return m_treeOffset; }
    void SetTreeOffset(int32_t offset) { m_treeOffset = offset; m_headerChanged = true; }
    int32_t GetFreeHead() const { return m_freeHead; }
    void SetFreeHead(int32_t offset) { m_freeHead = offset; m_headerChanged = true; }
    int32_t GetEnd() const { return m_end; }
    int32_t GetGrowthStep() const { return m_growthStep; }
    bool IsHeaderChanged() const { return m_headerChanged; }

private:
    void WriteUsedBlock(int32_t p, int32_t n);
    void WriteFreeBlock(int32_t p, int32_t n, int32_t previous, int32_t next);
    void Unlink(int32_t previous, int32_t next);
    int32_t ReadInt32At(int32_t offset);
    int32_t Grow(int32_t size);
    void CheckOffset(int32_t offset) const;
    // A link value taken from the file: -1 or the offset of a block head.
    void CheckLink(int32_t link) const;
    // A block free by its own words is in the free list when the blocks its
    // links name link back to it. One that is not was left by a commit
    // that did not finish: its links are stale, and a merge that took its
    // place in the list would write them into blocks in use.
    bool IsListed(int32_t p, int32_t previous, int32_t next);
    // Reads the words of a listed free block and checks them (see
    // CheckFreeList); false when the block breaks a rule.
    bool ReadListedBlock(int32_t p, int32_t expectedPrevious, int32_t* words);

    // The pages of a gathering commit: file content overlaid with its
    // writes. Pages at or past the file's length when gathering began start
    // as zeros (that is what the file holds there after growing).
    static constexpr int32_t kGatherPageSize = 4096;
    // Past this many pages (32 MiB) the gathered writes go out early and the
    // pages are dropped, so a huge commit does not hold the whole file in
    // memory.
    static constexpr size_t kMaxGatherPages = 8192;
    // The written bytes of a page are marked one bit each: only they go to
    // the file, so a commit writes exactly the bytes it always wrote (a
    // torn write can hit no byte that the commit did not change).
    struct GatherPage {
        uint8_t bytes[kGatherPageSize];
        uint64_t written[kPhaseCount][kGatherPageSize / 64] = {};
        bool dirty = false;
    };
    GatherPage* GetGatherPage(int32_t index);
    // visit(page, offset in the page, bytes done, piece length) for each
    // page piece of [offset, offset + count).
    template <class Visit>
    void ForEachPagePiece(int32_t offset, int32_t count, Visit visit);
    void WriteGathered();

    HFile& m_file;
    int32_t m_minSplitRemainder = kMinSplitRemainder;
    HRangeList* m_ranges = nullptr;
    uint8_t m_state[4] = {0, 0, 0, 0};
    uint32_t m_openFlags = 0;
    int32_t m_treeOffset = -1;
    int32_t m_freeHead = -1;
    int32_t m_end = 0;
    int32_t m_growthStep;
    bool m_headerChanged = false;
    bool m_freeListChecked = false;
    StoredBlocks m_storedBlocks;
    GatherPhase m_phase = kPhaseBlocks;

    bool m_gathering = false;
    int64_t m_gatherZeroFrom = 0;   // file length when gathering began
    int64_t m_gatherLength = 0;     // length of the file with the gathered writes
    std::unordered_map<int32_t, std::unique_ptr<GatherPage>> m_gatherPages;
    // Bytes that a kind of write changed and a later kind changed again:
    // the value the earlier kind leaves in the file, by file offset. The
    // earlier write must still go out with its own value, or a block head
    // it wrote would stand half-written until the later kind's turn.
    std::map<int64_t, uint8_t> m_earlierBytes[kPhaseCount];
    int32_t m_lastPageIndex = -1;
    GatherPage* m_lastPage = nullptr;
    size_t m_maxGatherPages = kMaxGatherPages;
};
