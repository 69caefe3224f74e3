/*
 * Moves typed values between a block of bytes and the program through a single cursor. Allocate or
 * Attach sets the three pointers that the other methods share: start, cursor and limit. Reads and
 * writes first compare the room left with the width they need, advance the cursor when it
 * suffices, and otherwise call an overflow handler. WriteTo saves only what lies before the
 * cursor, so the position left by the last write or SetPosition decides how much reaches the file.
 * The string length limit and strict mode are process-wide and apply to every buffer.
 */
#include "core/HDatabaseBuffer.h"

#include <cstring>

#include "core/HCharset.h"
#include "core/HException.h"
#include "core/HFile.h"
#include "core/HString.h"
#include "core/MemPool.h"

namespace {

int32_t g_maxStringLength = -1;
int32_t g_strictMode = 1;

// The cast matters where plain char is signed: a byte such as 0x83 would otherwise be negative and
// pass as ASCII.
bool IsAscii(const char* bytes, int32_t n)
{
    for (int32_t i = 0; i < n; ++i) {
        if (static_cast<unsigned char>(bytes[i]) >= 0x80) return false;
    }
    return true;
}

void StoreLE(char* p, uint64_t value, int width)
{
    // Shifting makes the stored order independent of the host: 0x1234 with width 2 becomes 34 12.
    for (int i = 0; i < width; ++i) p[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint64_t LoadLE(const char* p, int width)
{
    uint64_t value = 0;
    for (int i = 0; i < width; ++i) value |= static_cast<uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    return value;
}

// The little-endian 32-bit word at p in one load: every stored record is
// read through this, word by word.
inline uint32_t LoadLE32(const char* p)
{
    uint32_t value;
    // Copying instead of casting the pointer allows p to be unaligned, which fields after a string
    // often are.
    std::memcpy(&value, p, sizeof value);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    value = __builtin_bswap32(value);
#endif
    return value;
}

}  // namespace

void SetArchiveMaxStringLength(int32_t maxLength) { g_maxStringLength = maxLength; }
int32_t GetArchiveMaxStringLength() { return g_maxStringLength; }
void SetArchiveStrictMode(int32_t strict) { g_strictMode = strict; }
int32_t GetArchiveStrictMode() { return g_strictMode; }

// ---------------------------------------------------------------- buffer

int32_t HDatabaseBuffer::ReadFrom(HFile& file, int32_t n)
{
    Allocate(n);
    int32_t total = 0;
    // A file read may stop short of the count; keep reading until the end.
    while (total < n) {
        int32_t got = file.Read(m_start + total, n - total);
        if (got <= 0) break;
        total += got;
    }
    return total;
}

void HDatabaseBuffer::WriteTo(HFile& file)
{
    // The cursor rests at the start after ReadFrom or Attach, so calling this then writes nothing
    // until the cursor is moved.
    if (m_start == nullptr || m_cursor == m_start) return;
    file.Write(m_start, GetPosition());
}

HDatabaseBuffer::~HDatabaseBuffer() { Free(); }

void HDatabaseBuffer::Attach(const void* memory, int32_t n)
{
    Free();
    // Only the pointer is kept, so the caller's memory must outlive the attachment.
    m_start = static_cast<char*>(const_cast<void*>(memory));
    m_cursor = m_start;
    // A null pointer or a count of 0 or below gives an empty range, so reads end in the overflow
    // handler instead of touching memory.
    m_limit = m_start + (n > 0 && memory != nullptr ? n : 0);
    m_attached = 1;
}

char* HDatabaseBuffer::GetData() { return m_start; }

void HDatabaseBuffer::Allocate(int32_t n)
{
    // Foreign memory is never reallocated: the pool does not own it.
    if (m_attached) {
        m_start = m_cursor = m_limit = nullptr;
        m_attached = 0;
    }
    if (n <= 0) {
        Free();
        return;
    }
    void* memory = MemRealloc(m_start, static_cast<unsigned>(n));
    // m_start is replaced only after this check, so a failed request throws with the three
    // pointers as they were before it.
    if (memory == nullptr) throw HBadAllocException();
    m_start = static_cast<char*>(memory);
    // A resized block can still hold the previous record; clearing it all also gives ReadFrom its
    // zero tail after a short read.
    std::memset(m_start, 0, static_cast<size_t>(n));
    m_cursor = m_start;
    m_limit = m_start + n;
    m_attached = 0;
}

void HDatabaseBuffer::Free()
{
    if (!m_attached) MemFree(m_start);
    m_start = m_cursor = m_limit = nullptr;
    m_attached = 0;
}

void HDatabaseBuffer::SetPosition(int32_t position)
{
    // Clamps to the range: in a 64-byte buffer 100 becomes 64 and -5 becomes 0.
    if (position < 0) position = 0;
    if (position > GetSize()) position = GetSize();
    m_cursor = m_start + position;
}

bool HDatabaseBuffer::CanRead(int32_t kind, int32_t width)
{
    // Comparing the distance avoids forming a pointer beyond the block. In strict mode the handler
    // throws, so callers see false only in lenient mode.
    if (m_limit - m_cursor >= width) return true;
    OnReadOverflow(kind, width);
    return false;
}

bool HDatabaseBuffer::CanWrite(int32_t kind, const void* data, int32_t width)
{
    if (m_limit - m_cursor >= width) return true;
    OnWriteOverflow(kind, data, width);
    return false;
}

int32_t HDatabaseBuffer::ReadInt16()
{
    if (!CanRead(kOverflowInt16, 2)) return 0;
    int32_t value = static_cast<int32_t>(LoadLE(m_cursor, 2));
    m_cursor += 2;
    return value;
}

int32_t HDatabaseBuffer::ReadInt32()
{
    if (m_limit - m_cursor < 4) {
        OnReadOverflow(kOverflowInt32, 4);
        return 0;
    }
    int32_t value = static_cast<int32_t>(LoadLE32(m_cursor));
    m_cursor += 4;
    return value;
}

uint32_t HDatabaseBuffer::ReadUInt32()
{
    if (m_limit - m_cursor < 4) {
        OnReadOverflow(kOverflowUInt32, 4);
        return 0;
    }
    uint32_t value = LoadLE32(m_cursor);
    m_cursor += 4;
    return value;
}

double HDatabaseBuffer::ReadDouble()
{
    if (!CanRead(kOverflowDouble, 8)) return 0.0;
    // The bits are assembled as an integer first, so the stored order holds on any host, then
    // copied unchanged into the double.
    uint64_t bits = LoadLE(m_cursor, 8);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    m_cursor += 8;
    return value;
}

void HDatabaseBuffer::ReadBytes(void* destination, int32_t n)
{
    if (n <= 0) return;
    // A lenient overflow leaves the destination untouched; HDate::Read and HTime::Read rely on
    // that to keep their fields.
    if (!CanRead(kOverflowBytes, n)) return;
    std::memcpy(destination, m_cursor, static_cast<size_t>(n));
    m_cursor += n;
}

void HDatabaseBuffer::ReadString(HString& out, int32_t keepRaw)
{
    out.Release();
    uint32_t word = static_cast<uint32_t>(ReadInt32());
    // The addition wraps for the marker: 0xFFFE1170 + 0x20000 gives 0x1170, which passes, while an
    // old-form length of 5 gives 0x20005, which does not.
    bool currentForm = word + 0x20000u <= 0xFFFFu;
    int32_t n = static_cast<int32_t>(word);
    if (currentForm) {
        uint32_t high = static_cast<uint32_t>(ReadInt16());
        n = static_cast<int32_t>((high << 16) | (word & 0xFFFFu));
    }
    if (n <= 0) return;
    int32_t maxLength = g_maxStringLength;
    // The length is checked before any text is touched. In lenient mode a refused string leaves
    // the cursor just behind its header.
    if ((maxLength > 0 && maxLength < n) || GetRemaining() < n) {
        OnReadOverflow(kOverflowString, n);
        return;
    }
    if (currentForm) {
        out.Assign(m_cursor, n);
        RepairUTF8(out);
    } else if (IsAscii(m_cursor, n)) {
        out.Assign(m_cursor, n);
    } else {
        DecodeShiftJisString(out, m_cursor, n, keepRaw != 0);
    }
    // Advances by the archived byte count, since decoding or repair may give out a different
    // length.
    m_cursor += n;
}

bool HDatabaseBuffer::WriteInt16(int32_t value)
{
    if (!CanWrite(kOverflowInt16, &value, 2)) return false;
    // Only the low 16 bits are stored: 65537 reads back as 1.
    StoreLE(m_cursor, static_cast<uint32_t>(value), 2);
    m_cursor += 2;
    return true;
}

bool HDatabaseBuffer::WriteInt32(int32_t value)
{
    if (!CanWrite(kOverflowInt32, &value, 4)) return false;
    StoreLE(m_cursor, static_cast<uint32_t>(value), 4);
    m_cursor += 4;
    return true;
}

bool HDatabaseBuffer::WriteUInt32(uint32_t value)
{
    if (!CanWrite(kOverflowUInt32, &value, 4)) return false;
    StoreLE(m_cursor, value, 4);
    m_cursor += 4;
    return true;
}

bool HDatabaseBuffer::WriteDouble(double value)
{
    if (!CanWrite(kOverflowDouble, &value, 8)) return false;
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    StoreLE(m_cursor, bits, 8);
    m_cursor += 8;
    return true;
}

bool HDatabaseBuffer::WriteBytes(const void* data, int32_t n)
{
    if (n <= 0) return true;
    if (!CanWrite(kOverflowBytes, data, n)) return false;
    std::memcpy(m_cursor, data, static_cast<size_t>(n));
    m_cursor += n;
    return true;
}

bool HDatabaseBuffer::WriteString(const HString& text) { return WriteString(text.GetText(), text.GetLength()); }

bool HDatabaseBuffer::WriteString(const char* text, int32_t length)
{
    // A negative length asks for a terminated string, with null taken as empty.
    if (length < 0) length = text == nullptr ? 0 : static_cast<int32_t>(std::strlen(text));
    int64_t remaining = m_limit - m_cursor;
    // The sum is made in 64 bits because length + 6 could overflow an int32.
    if ((g_maxStringLength > 0 && g_maxStringLength < length) || remaining < static_cast<int64_t>(length) + 6) {
        OnWriteOverflow(kOverflowString, text, length);
        // Four zero bytes read back as the empty string.
        if (remaining > 3) {
            StoreLE(m_cursor, 0, 4);
            m_cursor += 4;
        }
        return false;
    }
    uint32_t n = static_cast<uint32_t>(length);
    // A length of 70000 (0x11170) is stored as 70 11 FE FF 01 00.
    StoreLE(m_cursor, n & 0xFFFFu, 2);
    StoreLE(m_cursor + 2, 0xFFFEu, 2);
    StoreLE(m_cursor + 4, n >> 16, 2);
    // The test keeps a null text away from memcpy, which does not allow one even for zero bytes.
    if (length > 0) std::memcpy(m_cursor + 6, text, static_cast<size_t>(length));
    m_cursor += 6 + length;
    return true;
}

void HDatabaseBuffer::OnReadOverflow(int32_t, int32_t)
{
    if (g_strictMode) throw HToolsException(ToolsError::BadStoredData);
}

void HDatabaseBuffer::OnWriteOverflow(int32_t, const void*, int32_t) {}
