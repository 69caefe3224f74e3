/*
 * Hands out and takes back length-tagged blocks in a heap file, with the list of free blocks
 * threaded through those blocks themselves. Allocate walks the list, splits a block or grows the
 * file; Free joins a block with free neighbours or puts it at the list's head. Both rely on a
 * check made once per open, which rebuilds the list around the live blocks when it does not hold
 * together. Between BeginGather and EndGather, WriteAt keeps its bytes in memory pages that go to
 * the file phase by phase, so block reads go through ReadAt to see them.
 */
#include "objdb/HOdbHeap.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/HByteBuffer.h"
#include "core/HException.h"
#include "core/HFile.h"
#include "core/Invariant.h"
#include "platform/PlatformFault.h"

namespace {

// Goes through uint32_t so that the byte order does not depend on the machine: -1, the end of a
// list, becomes four 0xFF bytes.
void EncodeInt32(uint8_t* out, int32_t value)
{
    uint32_t v = static_cast<uint32_t>(value);
    out[0] = static_cast<uint8_t>(v);
    out[1] = static_cast<uint8_t>(v >> 8);
    out[2] = static_cast<uint8_t>(v >> 16);
    out[3] = static_cast<uint8_t>(v >> 24);
}

int32_t DecodeInt32(const uint8_t* in)
{
    // Each byte is widened to unsigned before its shift; as an int, a top byte of 0x80 or more
    // would be shifted into the sign bit.
    return static_cast<int32_t>(static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
                                (static_cast<uint32_t>(in[2]) << 16) | (static_cast<uint32_t>(in[3]) << 24));
}

// Restores the gather phase when an operation that sets its own ends.
class PhaseScope {
public:
    // m_saved takes the caller's phase before the body changes it; the destructor puts it back
    // also when the operation throws.
    PhaseScope(HOdbHeap& heap, HOdbHeap::GatherPhase phase) : m_heap(heap), m_saved(heap.GetGatherPhase())
    {
        heap.SetGatherPhase(phase);
    }
    ~PhaseScope() { m_heap.SetGatherPhase(m_saved); }
    PhaseScope(const PhaseScope&) = delete;
    PhaseScope& operator=(const PhaseScope&) = delete;

private:
    HOdbHeap& m_heap;
    HOdbHeap::GatherPhase m_saved;
};

}  // namespace

HOdbHeap::HOdbHeap(HFile& file, int32_t growthStep) : m_file(file), m_growthStep(growthStep) {}

void HOdbHeap::CommitStep(const char* name)
{
    if (platform::FaultStep(name))
        throw HFileException(kFileErrorHardIO);
}

// Discards gathered pages unwritten; -1 stands for no tree header and no free block. Clearing
// m_freeListChecked makes the next Allocate or Free check the list of the file opened next.
void HOdbHeap::Reset()
{
    DropGather();
    m_ranges = nullptr;
    std::memset(m_state, 0, sizeof(m_state));
    m_openFlags = 0;
    m_treeOffset = -1;
    m_freeHead = -1;
    m_end = 0;
    m_headerChanged = false;
    m_freeListChecked = false;
    m_phase = kPhaseBlocks;
}

bool HOdbHeap::Open(const char* path, uint32_t flags, HFileException* error)
{
    Reset();
    if (!m_file.Open(path, flags, error))
        return false;
    m_openFlags = flags;
    m_end = static_cast<int32_t>(m_file.GetLength());
    // An empty file keeps the -1 values from Reset: the first Allocate then finds no free block,
    // grows the file and takes its block as the tree header.
    if (m_end > 0) {
        uint8_t header[12] = {};
        const int32_t got = m_file.ReadAt(0, header, 12);  // a short read leaves the missing bytes 0
        std::memcpy(m_state, header, 4);
        m_treeOffset = got >= 8 ? DecodeInt32(header + 4) : 0;
        m_freeHead = got >= 12 ? DecodeInt32(header + 8) : 0;
    }
    return true;
}

// Throws before the position moves when the target lies outside 0 to m_end; m_end itself is
// allowed. With m_end 100, origin 2 and offset -4 give 96, while offset 1 is refused.
int32_t HOdbHeap::Seek(int32_t offset, int origin)
{
    int64_t target = -1;
    switch (origin) {
    case 0:
        if (offset >= 0 && offset <= m_end)
            target = offset;
        break;
    case 1: {
        int64_t current = m_file.GetPosition();
        if (current <= kMaxFileSize) {
            int64_t wanted = current + offset;
            if ((offset >= 0 && wanted <= m_end) || (offset < 0 && wanted >= 0))
                target = wanted;
        }
        break;
    }
    case 2:
        if (offset <= 0 && static_cast<int64_t>(m_end) + offset >= 0)
            target = static_cast<int64_t>(m_end) + offset;
        break;
    default:
        break;
    }
    if (target < 0)
        throw HFileException(kFileErrorBadSeek);
    return static_cast<int32_t>(m_file.Seek(static_cast<int32_t>(target), 0));
}

// Tests the start alone. A write that starts inside may run past m_end, which is why
// m_gatherLength is kept apart from it.
void HOdbHeap::CheckOffset(int32_t offset) const
{
    if (offset < 0 || offset > m_end)
        throw HFileException(kFileErrorBadSeek);
}

// Returns the page with that index, loading it on first use. When the cache is full, the gathered
// bytes are written and all pages destroyed, so a page pointer holds only until the next call, and
// the order of phases holds within one such batch, not across the whole gather.
HOdbHeap::GatherPage* HOdbHeap::GetGatherPage(int32_t index)
{
    if (index == m_lastPageIndex)
        return m_lastPage;
    auto found = m_gatherPages.find(index);
    GatherPage* page = nullptr;
    if (found != m_gatherPages.end()) {
        page = found->second.get();
    } else {
        if (m_gatherPages.size() >= m_maxGatherPages) {
            WriteGathered();
            m_gatherPages.clear();
            m_lastPageIndex = -1;
            m_lastPage = nullptr;
        }
        std::unique_ptr<GatherPage> fresh(new (std::nothrow) GatherPage);
        if (!fresh)
            throw HBadAllocException();
        const int64_t start = static_cast<int64_t>(index) * kGatherPageSize;
        int32_t got = 0;
        // A page that starts at or past m_gatherZeroFrom is not read: the file there has grown but
        // not been written, so it holds zeros. A page that straddles the end gets its missing tail
        // zeroed below.
        if (start < m_gatherZeroFrom)
            got = m_file.ReadAt(static_cast<int32_t>(start), fresh->bytes, kGatherPageSize);
        std::memset(fresh->bytes + got, 0, static_cast<size_t>(kGatherPageSize - got));
        page = fresh.get();
        m_gatherPages.emplace(index, std::move(fresh));
    }
    m_lastPageIndex = index;
    m_lastPage = page;
    return page;
}

// Cuts a range at page borders; done is the piece's place in the caller's buffer. If pages had
// 4096 bytes, 100 bytes at offset 4066 would be visited as 30 at within 4066 and 70 at within 0 of
// the next page. visit must be finished with its page when it returns, as the next lookup may
// destroy it.
template <class Visit>
void HOdbHeap::ForEachPagePiece(int32_t offset, int32_t count, Visit visit)
{
    int32_t done = 0;
    while (done < count) {
        const int32_t at = offset + done;
        const int32_t within = at % kGatherPageSize;
        const int32_t piece = std::min(count - done, kGatherPageSize - within);
        visit(GetGatherPage(at / kGatherPageSize), within, done, piece);
        done += piece;
    }
}

namespace {

// Sets (or clears) the written marks of bytes [from, to) of a page.
void MarkWritten(uint64_t* bits, int32_t from, int32_t to, bool set = true)
{
    // One 64-bit word per turn. For bytes 60 to 70 the first turn covers bits 60 to 63 of word 0
    // and moves from to 64; the second has last = 6 and covers bits 0 to 5 of word 1.
    while (from < to) {
        const int32_t word = from / 64;
        const int32_t first = from % 64;
        const int32_t last = std::min(to - word * 64, 64);  // exclusive, within the word
        // A shift by 64 is undefined, so a full word takes its mask directly.
        const uint64_t high = last == 64 ? ~uint64_t(0) : (uint64_t(1) << last) - 1;
        const uint64_t mask = high & (~uint64_t(0) << first);
        bits[word] = set ? bits[word] | mask : bits[word] & ~mask;
        from = word * 64 + last;
    }
}

// The first byte at or after from whose mark is set (or clear), or size.
int32_t NextMark(const uint64_t* bits, int32_t from, bool set, int32_t size)
{
    if (from >= size)
        return size;
    int32_t word = from / 64;
    // Looking for a clear mark is looking for a set one in the inverted word; the bits before from
    // are masked off.
    uint64_t w = (set ? bits[word] : ~bits[word]) & (~uint64_t(0) << (from % 64));
    while (w == 0) {
        if (++word * 64 >= size)
            return size;
        w = set ? bits[word] : ~bits[word];
    }
    // w is not 0 here, as __builtin_ctzll requires. The bit found may lie past size when size ends
    // inside a word, hence the min.
    return std::min(word * 64 + __builtin_ctzll(w), size);
}

}  // namespace

// Makes one pass per phase and leaves the pages cached but clean. A byte changed in two phases is
// written in both passes, first with its earlier value, so each pass puts out a state without the
// later phases' changes. Marks are cleared after all writes, so a throw leaves them standing.
void HOdbHeap::WriteGathered()
{
    std::vector<int32_t> dirty;
    dirty.reserve(m_gatherPages.size());
    for (const auto& entry : m_gatherPages) {
        if (entry.second->dirty)
            dirty.push_back(entry.first);
    }
    // Ascending order lets runs join across page borders and gives the sorted runs that the binary
    // search below needs.
    std::sort(dirty.begin(), dirty.end());
    // Runs of written bytes, one write per run, a run crossing into the next
    // page when both sides of the border were written; each kind of write
    // in turn, its runs from the highest offset down.
    constexpr size_t kMaxRun = 0x400000;
    struct Run {
        int64_t start;
        std::vector<uint8_t> bytes;
    };
    for (int phase = 0; phase < kPhaseCount; ++phase) {
        std::vector<Run> runs;
        for (int32_t index : dirty) {
            GatherPage* page = m_gatherPages[index].get();
            const uint64_t* marks = page->written[phase];
            const int64_t pageStart = static_cast<int64_t>(index) * kGatherPageSize;
            int32_t from = 0;
            for (;;) {
                const int32_t a = NextMark(marks, from, true, kGatherPageSize);
                if (a >= kGatherPageSize)
                    break;
                const int32_t b = NextMark(marks, a, false, kGatherPageSize);
                // The size is tested before a piece is added, so a run can exceed kMaxRun by less
                // than a page.
                if (runs.empty() || runs.back().start + static_cast<int64_t>(runs.back().bytes.size()) != pageStart + a ||
                    runs.back().bytes.size() >= kMaxRun)
                    runs.push_back(Run{pageStart + a, {}});
                runs.back().bytes.insert(runs.back().bytes.end(), page->bytes + a, page->bytes + b);
                from = b;
            }
        }
        // The pages hold the newest values; here the bytes that a later phase overwrote get back
        // the value this phase gave them. An entry may lie in no run, when an earlier phase wrote
        // the byte afterwards and cleared its mark; it is passed over.
        for (const auto& [at, value] : m_earlierBytes[phase]) {
            auto run = std::upper_bound(runs.begin(), runs.end(), at,
                                        [](int64_t offset, const Run& r) { return offset < r.start; });
            if (run == runs.begin())
                continue;
            --run;
            if (at < run->start + static_cast<int64_t>(run->bytes.size()))
                run->bytes[static_cast<size_t>(at - run->start)] = value;
        }
        for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
            m_file.WriteAt(static_cast<int32_t>(run->start), run->bytes.data(),
                           static_cast<int32_t>(run->bytes.size()));
            CommitStep("odb.heap-write");
        }
    }
    for (int32_t index : dirty) {
        GatherPage* page = m_gatherPages[index].get();
        std::memset(page->written, 0, sizeof page->written);
        page->dirty = false;
    }
    for (auto& earlier : m_earlierBytes)
        earlier.clear();
    // What stands in the file now is also what the pages hold.
    m_gatherZeroFrom = std::max(m_gatherZeroFrom, m_gatherLength);
}

// Pages left from an earlier gather are lost, not written. On a closed heap this does nothing.
void HOdbHeap::BeginGather()
{
    DropGather();
    if (!IsOpen())
        return;
    m_gatherZeroFrom = m_file.GetLength();
    m_gatherLength = m_gatherZeroFrom;
    m_gathering = true;
}

// A throw out of WriteGathered skips DropGather: the pages stay and gathering stays on until they
// are discarded or written.
void HOdbHeap::EndGather()
{
    if (!m_gathering)
        return;
    WriteGathered();
    DropGather();
}

void HOdbHeap::DropGather()
{
    m_gathering = false;
    m_gatherPages.clear();
    for (auto& earlier : m_earlierBytes)
        earlier.clear();
    m_lastPageIndex = -1;
    m_lastPage = nullptr;
    m_gatherZeroFrom = 0;
    m_gatherLength = 0;
}

// While gathering, the count returned is cut at the end of the data, and is 0 when offset is that
// end.
int32_t HOdbHeap::ReadAt(int32_t offset, void* buffer, int32_t count)
{
    CheckOffset(offset);
    if (count <= 0)
        return 0;
    if (!m_gathering)
        return m_file.ReadAt(offset, buffer, count);
    // The file holds zeros up to its end after growing, whether written yet
    // or not.
    const int64_t available = std::max<int64_t>(m_gatherLength, m_end) - offset;
    if (available <= 0)
        return 0;
    const int32_t total = static_cast<int32_t>(std::min<int64_t>(count, available));
    uint8_t* out = static_cast<uint8_t*>(buffer);
    ForEachPagePiece(offset, total, [&](GatherPage* page, int32_t within, int32_t done, int32_t piece) {
        std::memcpy(out + done, page->bytes + within, static_cast<size_t>(piece));
    });
    return total;
}

// While gathering, changes the cached pages and marks the bytes under the current phase. m_end
// stays as it is even when the write runs past it; m_gatherLength follows instead, so that ReadAt
// finds the bytes.
void HOdbHeap::WriteAt(int32_t offset, const void* buffer, int32_t count)
{
    CheckOffset(offset);
    if (count <= 0)
        return;
    if (!m_gathering) {
        m_file.WriteAt(offset, buffer, count);
        return;
    }
    if (static_cast<int64_t>(offset) + count > kMaxFileSize)
        m_file.WriteAt(offset, buffer, count);  // refused like any write past the limit
    const uint8_t* in = static_cast<const uint8_t*>(buffer);
    ForEachPagePiece(offset, count, [&](GatherPage* page, int32_t within, int32_t done, int32_t piece) {
        const int64_t pageStart = static_cast<int64_t>(offset) + done - within;
        // A byte that an earlier kind of write changed goes out twice: with
        // the earlier kind its value from then, with this kind the new one.
        // A later kind that changed it before gives way: this value is the
        // last, and goes out with this kind.
        for (int phase = 0; phase < kPhaseCount; ++phase) {
            if (phase == m_phase)
                continue;
            if (phase > m_phase) {
                MarkWritten(page->written[phase], within, within + piece, false);
                continue;
            }
            // emplace keeps an existing entry, and must: if an earlier phase wrote 7 and this one
            // writes 9 and then 11, the first write stores 7 and the second may not replace it
            // with 9.
            for (int32_t at = NextMark(page->written[phase], within, true, within + piece); at < within + piece;
                 at = NextMark(page->written[phase], at + 1, true, within + piece))
                m_earlierBytes[phase].emplace(pageStart + at, page->bytes[at]);
        }
        // Values kept for this phase are out of date once it writes the bytes anew; left in place,
        // they would overwrite the new ones in WriteGathered.
        if (!m_earlierBytes[m_phase].empty()) {
            auto& own = m_earlierBytes[m_phase];
            own.erase(own.lower_bound(pageStart + within), own.lower_bound(pageStart + within + piece));
        }
        std::memcpy(page->bytes + within, in + done, static_cast<size_t>(piece));
        MarkWritten(page->written[m_phase], within, within + piece);
        page->dirty = true;
    });
    m_gatherLength = std::max<int64_t>(m_gatherLength, static_cast<int64_t>(offset) + count);
}

// Words that the data does not fully cover become 0: if 10 of 12 bytes are read, two words are
// decoded and the third is 0. Words past kMaxWords are left as the caller had them.
void HOdbHeap::ReadWords(int32_t offset, int32_t* words, int count)
{
    uint8_t bytes[4 * kMaxWords];
    if (count > kMaxWords)
        count = kMaxWords;
    const int32_t got = ReadAt(offset, bytes, 4 * count);
    for (int i = 0; i < count; ++i)
        words[i] = got >= 4 * (i + 1) ? DecodeInt32(bytes + 4 * i) : 0;
}

void HOdbHeap::RecordRange(int32_t offset, int32_t length)
{
    if (m_ranges)
        m_ranges->Add(offset, length);
}

// Reads at the file's own position and not through the gathered pages, so bytes still gathered are
// not seen. A short read gives 0, which a caller cannot tell from a stored 0.
int32_t HOdbHeap::ReadInt32OrZero()
{
    uint8_t bytes[4];
    if (m_file.Read(bytes, 4) != 4)
        return 0;
    return DecodeInt32(bytes);
}

// Bypasses the gather like ReadInt32OrZero and, unlike WriteInt32At, records no range.
void HOdbHeap::WriteInt32(int32_t value)
{
    uint8_t bytes[4];
    EncodeInt32(bytes, value);
    m_file.Write(bytes, 4);
}

void HOdbHeap::WriteInt32At(int32_t offset, int32_t value)
{
    uint8_t bytes[4];
    EncodeInt32(bytes, value);
    WriteAt(offset, bytes, 4);
    RecordRange(offset, 4);
}

int32_t HOdbHeap::ReadInt32At(int32_t offset)
{
    int32_t value = 0;
    ReadWords(offset, &value, 1);
    return value;
}

// Records no range, since the mirror has a state word of its own that must not be replaced by this
// one.
void HOdbHeap::WriteState()
{
    WriteAt(0, m_state, 4);
    m_file.Flush();
}

// Writes the state word alone unless m_headerChanged is set. The recorded range begins at 4 to
// leave out the state word. The flag is cleared after the writing, so that a failed write is tried
// again at the next call.
void HOdbHeap::WriteHeader()
{
    if (!m_headerChanged) {
        WriteAt(0, m_state, 4);
        return;
    }
    uint8_t header[16];
    std::memcpy(header, m_state, 4);
    EncodeInt32(header + 4, m_treeOffset);
    EncodeInt32(header + 8, m_freeHead);
    EncodeInt32(header + 12, 0);
    WriteAt(0, header, 16);
    m_file.Flush();
    m_headerChanged = false;
    RecordRange(4, 12);
}

// Lays out a block: size n at p, two link words at p + 4 and p + 8, payload from p + 12, and
// behind it a trailer that repeats p, by which Free finds this block from the one behind. Two zero
// links mark a used block; a free one has two non-zero links, since -1 stands for no neighbour and
// no block starts at 0.
void HOdbHeap::WriteUsedBlock(int32_t p, int32_t n)
{
    uint8_t head[12];
    EncodeInt32(head, n);
    EncodeInt32(head + 4, 0);
    EncodeInt32(head + 8, 0);
    WriteAt(p, head, 12);
    RecordRange(p, 12);
    WriteInt32At(p + n + kPayloadOffset, p);
}

// Both links are checked first, so that a bad one throws before this method writes. The
// neighbours' links, or the list head, are overwritten with p, so the caller must pass the pair
// between which the block belongs.
void HOdbHeap::WriteFreeBlock(int32_t p, int32_t n, int32_t previous, int32_t next)
{
    CheckLink(previous);
    CheckLink(next);
    uint8_t head[12];
    EncodeInt32(head, n);
    EncodeInt32(head + 4, previous);
    EncodeInt32(head + 8, next);
    WriteAt(p, head, 12);
    RecordRange(p, 12);
    WriteInt32At(p + n + kPayloadOffset, p);
    if (previous == -1)
        SetFreeHead(p);
    else
        WriteInt32At(previous + 8, p);
    if (next != -1)
        WriteInt32At(next + 4, p);
}

// Accepts -1 or an offset with room for the 16 bytes of an empty block; whether a free block
// stands there is not looked at.
void HOdbHeap::CheckLink(int32_t link) const
{
    if (link != -1 && (link < kHeaderSize || static_cast<int64_t>(link) + kBlockOverhead > m_end))
        throw HFileException(kFileErrorInvalidFile);
}

// The words of the removed block itself stay as they are; the caller must overwrite them or let a
// merged block cover them.
void HOdbHeap::Unlink(int32_t previous, int32_t next)
{
    CheckLink(previous);
    CheckLink(next);
    if (previous == -1)
        SetFreeHead(next);
    else
        WriteInt32At(previous + 8, next);
    if (next != -1)
        WriteInt32At(next + 4, previous);
}

// Returns the offset of a used block at the old end, or -1 when the size limit forbids it. What is
// left over becomes a free block at the list's head. A free block that ended at the old end is not
// joined with the new space.
int32_t HOdbHeap::Grow(int32_t size)
{
    // An empty heap starts behind the header.
    const int64_t start = m_end < kHeaderSize ? kHeaderSize : m_end;
    const int64_t step = m_growthStep;
    int64_t newEnd;
    if (step > 0) {
        const int64_t limit = step * (kMaxFileSize / step);
        if (limit - size - kBlockOverhead < start)
            return -1;
        // Rounds up to a multiple of the step with room for the overhead. In an empty heap with
        // step 0x80000 and size 20, (16 + 20 + 15) / 524288 + 1 is 1, so the file becomes 524288
        // bytes: the used block takes 16 to 52, and the free block at 52 has a payload of 524220.
        newEnd = step * ((start + size + 15) / step + 1);
    } else {
        if (static_cast<int64_t>(kMaxRequest) - size < start)
            return -1;
        newEnd = start + size + kBlockOverhead;
    }
    // The new end holds the block and stays within the file's limit.
    LR_INVARIANT(newEnd >= start + size + kBlockOverhead && newEnd <= kMaxFileSize);
    const int32_t oldEnd = m_end;
    // The file grows at once even while gathering; m_gatherZeroFrom stays behind, so pages that
    // start in the new part need no read.
    m_file.SetLength(static_cast<int32_t>(newEnd));
    m_end = static_cast<int32_t>(newEnd);
    RecordRange(oldEnd, m_end - oldEnd);

    const int32_t p = static_cast<int32_t>(start);
    const int32_t payload = static_cast<int32_t>(newEnd - start - kBlockOverhead);
    if (payload - size >= m_minSplitRemainder) {
        WriteUsedBlock(p, size);
        WriteFreeBlock(p + size + kBlockOverhead, payload - size - kBlockOverhead, -1, m_freeHead);
    } else {
        WriteUsedBlock(p, payload);
    }
    return p;
}

// Returns a payload offset, or -1 when the heap is closed, size is out of range or the file cannot
// grow; a broken list throws. The first listed block that is large enough is taken, not the best
// fit, and its payload is not cleared.
int32_t HOdbHeap::Allocate(int32_t size)
{
    if (!IsOpen() || size <= 0 || size > kMaxRequest)
        return -1;
    EnsureFreeList();
    PhaseScope scope(*this, kPhaseBlocks);

    int32_t block = -1;
    int32_t expected = -1;
    for (int32_t p = m_freeHead; p != -1;) {
        int32_t words[3];
        // Only a block that is free by its own words is handed out.
        if (!ReadListedBlock(p, expected, words))
            throw HFileException(kFileErrorInvalidFile);
        const int32_t n = words[0];
        const int32_t previous = words[1];
        const int32_t next = words[2];
        if (n >= size) {
            // The remainder includes the 16 bytes of overhead for the rest. A request of 40 from a
            // block of 100 leaves 60; if that reaches m_minSplitRemainder, the rest starts at p +
            // 56 with payload 44 and takes over the old links. Otherwise all 100 bytes are handed
            // out, and zeroed links mark the block used.
            const int32_t remainder = n - size;
            if (remainder < m_minSplitRemainder) {
                uint8_t links[8] = {};
                WriteAt(p + 4, links, 8);
                RecordRange(p + 4, 8);
                Unlink(previous, next);
            } else {
                WriteUsedBlock(p, size);
                WriteFreeBlock(p + size + kBlockOverhead, remainder - kBlockOverhead, previous, next);
            }
            block = p;
            break;
        }
        expected = p;
        p = next;
    }
    if (block < 0) {
        block = Grow(size);
        if (block < 0)
            return -1;
    }
    // The block handed out lies in the heap, holds the request, and has left
    // the free list (a split puts its rest, elsewhere, in its place).
    LR_INVARIANT(block >= kHeaderSize && static_cast<int64_t>(block) + size + kBlockOverhead <= m_end);
    LR_INVARIANT(block != m_freeHead);
    const int32_t payloadOffset = block + kPayloadOffset;
    // The first block of a new heap becomes the tree header, so the caller must allocate that
    // before anything else.
    if (m_treeOffset == -1)
        SetTreeOffset(payloadOffset);
    return payloadOffset;
}

// The neighbours are examined before the block is changed, so the early returns leave it as it
// was. They are silent: the caller does not learn that nothing was freed.
void HOdbHeap::Free(int32_t payloadOffset)
{
    const int32_t p = payloadOffset - kPayloadOffset;
    if (!IsOpen() || p <= 0 || p >= m_end)
        return;
    if (static_cast<int64_t>(p) + kBlockOverhead > m_end)
        return;
    EnsureFreeList();
    PhaseScope scope(*this, kPhaseFrees);

    int32_t own[3];
    ReadWords(p, own, 3);
    const int32_t n = own[0];
    const int32_t ownPrevious = own[1];
    const int32_t ownNext = own[2];
    if (ownPrevious != 0 || ownNext != 0)
        return;  // already free, or damaged
    // The trailer must close the block exactly, inside the heap.
    if (n < 0 || static_cast<int64_t>(p) + n + kBlockOverhead > m_end)
        return;
    if (ReadInt32At(p + kPayloadOffset + n) != p)
        return;

    // Next neighbour, found behind the trailer.
    const int32_t h = p + n + kBlockOverhead;
    bool nextFree = false;
    int32_t nextSize = 0, nextPrevious = 0, nextNext = 0;
    if (static_cast<int64_t>(h) + kBlockOverhead <= m_end) {
        int32_t words[3];
        ReadWords(h, words, 3);
        const int32_t m = words[0];
        if (m >= 0 && static_cast<int64_t>(h) + m + kBlockOverhead <= m_end) {
            nextPrevious = words[1];
            nextNext = words[2];
            const int32_t trailer = ReadInt32At(h + kPayloadOffset + m);
            if (nextPrevious != 0 && nextNext != 0) {
                // A neighbour that looks free but that the list does not lead to is not joined, as
                // unlinking it would change links of unrelated blocks.
                nextFree = trailer == h && IsListed(h, nextPrevious, nextNext);
                nextSize = m;
            } else if (nextPrevious != 0 || nextNext != 0) {
                return;  // damaged neighbour: leave everything as it is
            }
        }
    }

    // Previous neighbour, found through its trailer just before this block.
    bool previousFree = false;
    int32_t o = 0, previousSize = 0;
    // The first block, at 16, has no trailer before it; the 4 bytes there belong to the header.
    if (p - 4 >= kHeaderSize) {
        o = ReadInt32At(p - 4);
        if (o > 0 && static_cast<int64_t>(o) + kBlockOverhead <= p) {
            int32_t words[3];
            ReadWords(o, words, 3);
            const int32_t size = words[0];
            if (static_cast<int64_t>(o) + size + kBlockOverhead == p) {
                const int32_t previous = words[1];
                const int32_t next = words[2];
                if (previous != 0 && next != 0) {
                    previousFree = IsListed(o, previous, next);
                    previousSize = size;
                } else if (previous != 0 || next != 0) {
                    return;
                }
            }
        }
    }

    // The previous block keeps its place in the list and grows over the other two, so the next one
    // must leave the list first. Payloads of 40, 20 and 30 give 40 + 20 + 30 + 32 = 122, as two
    // heads and two trailers become payload.
    if (previousFree && nextFree) {
        Unlink(nextPrevious, nextNext);
        const int32_t merged = previousSize + n + nextSize + 2 * kBlockOverhead;
        WriteInt32At(o, merged);
        WriteInt32At(o + kPayloadOffset + merged, o);
    } else if (nextFree) {
        // The merged block starts at p, so it takes over the next neighbour's place in the list,
        // and the links to that neighbour are redirected to p.
        WriteFreeBlock(p, n + nextSize + kBlockOverhead, nextPrevious, nextNext);
    } else if (previousFree) {
        const int32_t merged = previousSize + n + kBlockOverhead;
        WriteInt32At(o, merged);
        WriteInt32At(o + kPayloadOffset + merged, o);
    } else {
        // A block in use is not on the free list: it cannot be its head.
        LR_INVARIANT(p != m_freeHead);
        WriteFreeBlock(p, n, -1, m_freeHead);
    }
}

// True when both list neighbours point back at p: the word at +8 of the previous block, or the
// list head when there is none, and the word at +4 of the next.
bool HOdbHeap::IsListed(int32_t p, int32_t previous, int32_t next)
{
    auto linksBack = [&](int32_t block, int32_t word) {
        return block >= kHeaderSize && static_cast<int64_t>(block) + kBlockOverhead <= m_end &&
               ReadInt32At(block + word) == p;
    };
    if (previous == -1 ? m_freeHead != p : !linksBack(previous, 8))
        return false;
    return next == -1 || linksBack(next, 4);
}

// Tells whether p is a sound free block reached from expectedPrevious, which is -1 for the list's
// head. words may be filled even when the answer is false.
bool HOdbHeap::ReadListedBlock(int32_t p, int32_t expectedPrevious, int32_t* words)
{
    if (p < kHeaderSize || static_cast<int64_t>(p) + kBlockOverhead > m_end)
        return false;
    ReadWords(p, words, 3);
    const int32_t n = words[0];
    if (n < 0 || static_cast<int64_t>(p) + n + kBlockOverhead > m_end)
        return false;
    if (words[1] == 0 || words[2] == 0 || words[1] != expectedPrevious)
        return false;
    if (words[2] != -1 && (words[2] < kHeaderSize || static_cast<int64_t>(words[2]) + kBlockOverhead > m_end))
        return false;
    return ReadInt32At(p + kPayloadOffset + n) == p;
}

bool HOdbHeap::CheckFreeList()
{
    // The back links rule out a cycle: a block reached a second time is
    // reached from another block than its back link names.
    int32_t expected = -1;
    for (int32_t p = m_freeHead; p != -1;) {
        int32_t words[3];
        if (!ReadListedBlock(p, expected, words))
            return false;
        // A listed block that a larger block in front of it still covers
        // was split by a commit that did not finish.
        if (p > kHeaderSize) {
            // A block at 16 with payload 100 ends at 132; split for 40 bytes, its rest starts at
            // 72. If the size at 16 still says 100, 16 + 100 + 16 is not 72 and the list is
            // refused.
            const int32_t o = ReadInt32At(p - 4);
            if (o < kHeaderSize || o > p - kBlockOverhead ||
                static_cast<int64_t>(o) + ReadInt32At(o) + kBlockOverhead != p)
                return false;
        }
        expected = p;
        p = words[2];
    }
    return true;
}

// The last block must end exactly at m_end. After a growth whose blocks were not written, the last
// four bytes are 0, which is below the first block offset and fails.
bool HOdbHeap::CheckEnd()
{
    if (m_end <= kHeaderSize)
        return true;
    const int32_t last = ReadInt32At(m_end - 4);
    if (last < kHeaderSize || last > m_end - kBlockOverhead)
        return false;
    int32_t words[3];
    ReadWords(last, words, 3);
    return words[0] >= 0 && static_cast<int64_t>(last) + words[0] + kBlockOverhead == m_end &&
           (words[1] == 0) == (words[2] == 0);
}

// Whatever lies between the blocks that m_storedBlocks names counts as free, so a live block it
// left out would be lost. With apply false the checks run and throw as usual, but nothing is
// written.
void HOdbHeap::RebuildFreeList(bool apply)
{
    PhaseScope scope(*this, kPhaseBlocks);
    if (!m_storedBlocks)
        throw HFileException(kFileErrorInvalidFile);
    // The live blocks, each a sound used block, in file order.
    std::vector<std::pair<int32_t, int32_t>> live;  // block offset, end
    for (const int32_t payload : m_storedBlocks()) {
        const int32_t p = payload - kPayloadOffset;
        if (p < kHeaderSize || static_cast<int64_t>(p) + kBlockOverhead > m_end)
            throw HFileException(kFileErrorInvalidFile);
        int32_t words[3];
        ReadWords(p, words, 3);
        const int32_t n = words[0];
        if (n < 0 || static_cast<int64_t>(p) + n + kBlockOverhead > m_end || words[1] != 0 || words[2] != 0 ||
            ReadInt32At(p + kPayloadOffset + n) != p)
            throw HFileException(kFileErrorInvalidFile);
        live.emplace_back(p, p + n + kBlockOverhead);
    }
    std::sort(live.begin(), live.end());

    // The stretches between them: free blocks (offset, payload size).
    std::vector<std::pair<int32_t, int32_t>> blocks;
    // A gap from 100 to 140 becomes one free block with payload 24, whatever blocks it held
    // before. Under 16 bytes there is no room for a head and a trailer.
    auto addGap = [&](int32_t from, int32_t to) {
        if (to == from)
            return;
        if (to - from < kBlockOverhead)
            throw HFileException(kFileErrorInvalidFile);
        // What stands in front of free space was written by this engine
        // for a file at least as long as this one was then; a block there
        // that reaches past the end means the file lost its end.
        const int32_t size = ReadInt32At(from);
        if (size > 0 && static_cast<int64_t>(from) + size + kBlockOverhead > m_end)
            throw HFileException(kFileErrorInvalidFile);
        blocks.emplace_back(from, to - from - kBlockOverhead);
    };
    int32_t at = kHeaderSize;
    for (const auto& [p, end] : live) {
        if (p < at)
            throw HFileException(kFileErrorInvalidFile);  // two live blocks overlap
        addGap(at, p);
        at = end;
    }
    addGap(at, m_end);
    if (!apply)
        return;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const int32_t p = blocks[i].first;
        uint8_t head[12];
        EncodeInt32(head, blocks[i].second);
        EncodeInt32(head + 4, i > 0 ? blocks[i - 1].first : -1);
        EncodeInt32(head + 8, i + 1 < blocks.size() ? blocks[i + 1].first : -1);
        WriteAt(p, head, 12);
        RecordRange(p, 12);
        WriteInt32At(p + kPayloadOffset + blocks[i].second, p);
    }
    SetFreeHead(blocks.empty() ? -1 : blocks.front().first);
}

// The flag is set last: if the rebuild throws, the next Allocate or Free checks again.
void HOdbHeap::EnsureFreeList()
{
    if (m_freeListChecked || !IsOpen())
        return;
    if (!CheckFreeList() || !CheckEnd()) {
        std::fprintf(stderr, "lr: free space of %s is not as its last commit left it; listed again around the live blocks\n",
                     m_file.GetFilePath().GetText());
        RebuildFreeList();
    }
    m_freeListChecked = true;
}

// Throws when the list is broken and cannot be rebuilt, before a commit has changed blocks. The
// trial run leaves the flag unset, so the real rebuild follows at the next Allocate or Free.
void HOdbHeap::CheckBeforeCommit()
{
    if (!m_freeListChecked && IsOpen() && (!CheckFreeList() || !CheckEnd()))
        RebuildFreeList(false);
}
