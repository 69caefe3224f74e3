#include "objdb/HOdbHeap.h"

#include <cstring>

#include "core/HByteBuffer.h"
#include "core/HException.h"
#include "core/HFile.h"

namespace {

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
    return static_cast<int32_t>(static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
                                (static_cast<uint32_t>(in[2]) << 16) | (static_cast<uint32_t>(in[3]) << 24));
}

}  // namespace

HOdbHeap::HOdbHeap(HFile& file, int32_t growthStep) : m_file(file), m_growthStep(growthStep) {}

void HOdbHeap::Reset()
{
    m_ranges = nullptr;
    std::memset(m_state, 0, sizeof(m_state));
    m_openFlags = 0;
    m_treeOffset = -1;
    m_freeHead = -1;
    m_end = 0;
    m_headerChanged = false;
}

bool HOdbHeap::Open(const char* path, uint32_t flags, HFileException* error)
{
    Reset();
    if (!m_file.Open(path, flags, error))
        return false;
    m_openFlags = flags;
    m_end = static_cast<int32_t>(m_file.GetLength());
    if (m_end > 0) {
        m_file.Seek(0, 0);
        uint8_t header[12] = {};
        m_file.Read(header, 4);  // a short read leaves the missing bytes 0
        std::memcpy(m_state, header, 4);
        m_treeOffset = ReadInt32OrZero();
        m_freeHead = ReadInt32OrZero();
    }
    return true;
}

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

void HOdbHeap::RecordRange(int32_t offset, int32_t length)
{
    if (m_ranges)
        m_ranges->Add(offset, length);
}

int32_t HOdbHeap::ReadInt32OrZero()
{
    uint8_t bytes[4];
    if (m_file.Read(bytes, 4) != 4)
        return 0;
    return DecodeInt32(bytes);
}

void HOdbHeap::WriteInt32(int32_t value)
{
    uint8_t bytes[4];
    EncodeInt32(bytes, value);
    m_file.Write(bytes, 4);
}

void HOdbHeap::WriteInt32At(int32_t offset, int32_t value)
{
    Seek(offset, 0);
    WriteInt32(value);
    RecordRange(offset, 4);
}

int32_t HOdbHeap::ReadInt32At(int32_t offset)
{
    Seek(offset, 0);
    return ReadInt32OrZero();
}

void HOdbHeap::WriteState()
{
    Seek(0, 0);
    m_file.Write(m_state, 4);
    m_file.Flush();
}

void HOdbHeap::WriteHeader()
{
    Seek(0, 0);
    if (!m_headerChanged) {
        m_file.Write(m_state, 4);
        return;
    }
    uint8_t header[16];
    std::memcpy(header, m_state, 4);
    EncodeInt32(header + 4, m_treeOffset);
    EncodeInt32(header + 8, m_freeHead);
    EncodeInt32(header + 12, 0);
    m_file.Write(header, 16);
    m_file.Flush();
    m_headerChanged = false;
    RecordRange(4, 12);
}

void HOdbHeap::WriteUsedBlock(int32_t p, int32_t n)
{
    uint8_t head[12];
    EncodeInt32(head, n);
    EncodeInt32(head + 4, 0);
    EncodeInt32(head + 8, 0);
    Seek(p, 0);
    m_file.Write(head, 12);
    RecordRange(p, 12);
    WriteInt32At(p + n + kPayloadOffset, p);
}

void HOdbHeap::WriteFreeBlock(int32_t p, int32_t n, int32_t previous, int32_t next)
{
    uint8_t head[12];
    EncodeInt32(head, n);
    EncodeInt32(head + 4, previous);
    EncodeInt32(head + 8, next);
    Seek(p, 0);
    m_file.Write(head, 12);
    RecordRange(p, 12);
    WriteInt32At(p + n + kPayloadOffset, p);
    if (previous == -1)
        SetFreeHead(p);
    else
        WriteInt32At(previous + 8, p);
    if (next != -1)
        WriteInt32At(next + 4, p);
}

void HOdbHeap::Unlink(int32_t previous, int32_t next)
{
    if (previous == -1)
        SetFreeHead(next);
    else
        WriteInt32At(previous + 8, next);
    if (next != -1)
        WriteInt32At(next + 4, previous);
}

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
        newEnd = step * ((start + size + 15) / step + 1);
    } else {
        if (static_cast<int64_t>(kMaxRequest) - size < start)
            return -1;
        newEnd = start + size + kBlockOverhead;
    }
    const int32_t oldEnd = m_end;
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

int32_t HOdbHeap::Allocate(int32_t size)
{
    if (!IsOpen() || size <= 0 || size > kMaxRequest)
        return -1;

    int32_t block = -1;
    for (int32_t p = m_freeHead; p > 0;) {
        Seek(p, 0);
        const int32_t n = ReadInt32OrZero();
        const int32_t previous = ReadInt32OrZero();
        const int32_t next = ReadInt32OrZero();
        if (n >= size) {
            const int32_t remainder = n - size;
            if (remainder < m_minSplitRemainder) {
                uint8_t links[8] = {};
                Seek(p + 4, 0);
                m_file.Write(links, 8);
                RecordRange(p + 4, 8);
                Unlink(previous, next);
            } else {
                WriteUsedBlock(p, size);
                WriteFreeBlock(p + size + kBlockOverhead, remainder - kBlockOverhead, previous, next);
            }
            block = p;
            break;
        }
        p = next;
    }
    if (block < 0) {
        block = Grow(size);
        if (block < 0)
            return -1;
    }
    const int32_t payloadOffset = block + kPayloadOffset;
    if (m_treeOffset == -1)
        SetTreeOffset(payloadOffset);
    return payloadOffset;
}

void HOdbHeap::Free(int32_t payloadOffset)
{
    const int32_t p = payloadOffset - kPayloadOffset;
    if (!IsOpen() || p <= 0 || p >= m_end)
        return;
    if (static_cast<int64_t>(p) + kBlockOverhead > m_end)
        return;

    Seek(p, 0);
    const int32_t n = ReadInt32OrZero();
    const int32_t ownPrevious = ReadInt32OrZero();
    const int32_t ownNext = ReadInt32OrZero();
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
        const int32_t m = ReadInt32At(h);
        if (m >= 0 && static_cast<int64_t>(h) + m + kBlockOverhead <= m_end) {
            nextPrevious = ReadInt32OrZero();
            nextNext = ReadInt32OrZero();
            const int32_t trailer = ReadInt32At(h + kPayloadOffset + m);
            if (nextPrevious != 0 && nextNext != 0) {
                nextFree = trailer == h;
                nextSize = m;
            } else if (nextPrevious != 0 || nextNext != 0) {
                return;  // damaged neighbour: leave everything as it is
            }
        }
    }

    // Previous neighbour, found through its trailer just before this block.
    bool previousFree = false;
    int32_t o = 0, previousSize = 0;
    if (p - 4 >= kHeaderSize) {
        o = ReadInt32At(p - 4);
        if (o > 0 && static_cast<int64_t>(o) + kBlockOverhead <= p) {
            const int32_t size = ReadInt32At(o);
            if (static_cast<int64_t>(o) + size + kBlockOverhead == p) {
                const int32_t previous = ReadInt32OrZero();
                const int32_t next = ReadInt32OrZero();
                if (previous != 0 && next != 0) {
                    previousFree = true;
                    previousSize = size;
                } else if (previous != 0 || next != 0) {
                    return;
                }
            }
        }
    }

    if (previousFree && nextFree) {
        Unlink(nextPrevious, nextNext);
        const int32_t merged = previousSize + n + nextSize + 2 * kBlockOverhead;
        WriteInt32At(o, merged);
        WriteInt32At(o + kPayloadOffset + merged, o);
    } else if (nextFree) {
        WriteFreeBlock(p, n + nextSize + kBlockOverhead, nextPrevious, nextNext);
    } else if (previousFree) {
        const int32_t merged = previousSize + n + kBlockOverhead;
        WriteInt32At(o, merged);
        WriteInt32At(o + kPayloadOffset + merged, o);
    } else {
        WriteFreeBlock(p, n, -1, m_freeHead);
    }
}
