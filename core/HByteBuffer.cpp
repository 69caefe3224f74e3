#include "core/HByteBuffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/utf16.h>

#include "core/HException.h"
#include "core/IcuInit.h"
#include "core/MemPool.h"

// ---- HByteBuffer ------------------------------------------------------------

namespace {

// Moves the data into a new block of blockSize bytes and makes the capacity
// newCapacity; false with error 1, the buffer unchanged, when memory runs out.
bool MoveToNewBlock(HByteBuffer& buffer, size_t blockSize, uint32_t newCapacity)
{
    unsigned char* block = static_cast<unsigned char*>(std::malloc(blockSize));
    if (!block) {
        buffer.error = HByteBuffer::kErrorNoMemory;
        return false;
    }
    if (buffer.data && buffer.length > 0)
        std::memcpy(block, buffer.data, buffer.length);
    std::free(buffer.data);
    buffer.data = block;
    buffer.capacity = newCapacity;
    return true;
}

}  // namespace

HByteBuffer::~HByteBuffer()
{
    std::free(data);
}

bool HByteBuffer::Append(const void* bytes, uint32_t n)
{
    error = kErrorNone;
    // A size that does not fit 32 bits counts as memory exhausted: the sums
    // below must never wrap around.
    if (n > UINT32_MAX - 1 - length) {
        error = kErrorNoMemory;
        return false;
    }
    const uint32_t step = n >= growStep ? n + 1 : growStep;
    if (!data) {
        if (!MoveToNewBlock(*this, step, step))
            return false;
    } else if (length + n + 1 >= capacity) {
        if (step > UINT32_MAX - capacity) {
            error = kErrorNoMemory;
            return false;
        }
        if (!MoveToNewBlock(*this, capacity + step, capacity + step))
            return false;
    }
    if (n > 0)
        std::memcpy(data + length, bytes, n);
    length += n;
    return true;
}

bool HByteBuffer::Terminate()
{
    if (!data) {
        error = kErrorNoData;
        return false;
    }
    if (length >= capacity) {
        error = kErrorNoMemory;
        return false;
    }
    data[length] = 0;
    return true;
}

bool HByteBuffer::Reserve(uint32_t n)
{
    if (capacity >= n)
        return false;
    if (n == UINT32_MAX) {
        error = kErrorNoMemory;
        return false;
    }
    return MoveToNewBlock(*this, static_cast<size_t>(n) + 1, n);
}

bool HByteBuffer::DropTail(uint32_t n)
{
    if (n > length) {
        error = kErrorDropTooLong;
        return false;
    }
    length -= n;
    return true;
}

void HByteBuffer::SetGrowStep(uint32_t n)
{
    growStep = n < kMinGrowStep ? kMinGrowStep : n;
}

void HByteBuffer::Clear()
{
    std::free(data);
    data = nullptr;
    length = 0;
    capacity = 0;
    error = kErrorNone;
}

// ---- EncodeCharsetChunk ----------------------------------------------------------

namespace {

// Bounds of one conversion step: the UTF-16 piece, the output and the table
// of source offsets, so a long text never needs a UTF-16 copy of its own.
constexpr int32_t kPieceUnits = 4095;
constexpr int32_t kStepBytes = 4096;

// The size of a UTF-8 sequence by its lead byte alone.
inline uint32_t LeadLength(unsigned char lead)
{
    return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

// The bytes of the character that starts at text, cut to the bytes left: a
// sequence truncated by the end of the text never reads past it.
inline uint32_t CharLength(const unsigned char* text, uint32_t left)
{
    uint32_t n = LeadLength(*text);
    return n < left ? n : left;
}

struct ChunkContext {
    bool substituted;
};

void U_CALLCONV ChunkCallback(const void* context, UConverterFromUnicodeArgs* args, const UChar* /*codeUnits*/,
                              int32_t /*length*/, UChar32 /*codePoint*/, UConverterCallbackReason reason,
                              UErrorCode* err)
{
    if (reason != UCNV_UNASSIGNED && reason != UCNV_ILLEGAL && reason != UCNV_IRREGULAR)
        return;
    static_cast<ChunkContext*>(const_cast<void*>(context))->substituted = true;
    *err = U_ZERO_ERROR;
    ucnv_cbFromUWriteSub(args, 0, err);
}

// Decodes UTF-8 characters from *text into piece (at most kPieceUnits units).
// Lengths come from the lead bytes and the following bytes are not checked:
// the text is expected to be well-formed. A sequence cut off by the end of
// the text, an encoded surrogate or one beyond U+10FFFF becomes U+FFFD. Returns the units
// written; *used receives the bytes read.
int32_t DecodePiece(const unsigned char* text, uint32_t left, UChar* piece, uint32_t* used)
{
    int32_t units = 0;
    uint32_t at = 0;
    while (at < left) {
        const uint32_t expected = LeadLength(text[at]);
        const uint32_t n = CharLength(text + at, left - at);
        UChar32 c;
        if (n == 1) {
            c = text[at];
        } else if (n < expected) {
            c = 0xFFFD;
        } else {
            static const unsigned char kPayload[] = {0, 0, 0x1F, 0x0F, 0x07};
            c = text[at] & kPayload[n];
            for (uint32_t k = 1; k < n; ++k)
                c = (c << 6) | (text[at + k] & 0x3F);
            // Encoded surrogates count as one character each, like every
            // other sequence here, so they must not pair up in UTF-16.
            if (c > 0x10FFFF || U_IS_SURROGATE(c))
                c = 0xFFFD;
        }
        if (units + U16_LENGTH(c) > kPieceUnits)
            break;
        U16_APPEND_UNSAFE(piece, units, c);
        at += n;
    }
    *used = at;
    return units;
}

// Code points in the first `units` units of a UTF-16 piece (a surrogate pair
// counts once).
int32_t CountCodePoints(const UChar* piece, int32_t units)
{
    int32_t count = 0;
    for (int32_t i = 0; i < units; ++i) {
        if (U16_IS_LEAD(piece[i]) && i + 1 < units && U16_IS_TRAIL(piece[i + 1]))
            ++i;
        ++count;
    }
    return count;
}

// Moves *text and *remaining over `count` UTF-8 characters.
void AdvanceCharacters(const char** text, unsigned* remaining, int32_t count)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(*text);
    uint32_t left = *remaining;
    for (; count > 0 && left > 0; --count) {
        const uint32_t n = CharLength(p, left);
        p += n;
        left -= n;
    }
    *text = reinterpret_cast<const char*>(p);
    *remaining = left;
}

bool AppendOutput(HByteBuffer* out, const char* bytes, int32_t n)
{
    return !out || n <= 0 || out->Append(bytes, static_cast<uint32_t>(n));
}

bool EncodeRawChunk(HByteBuffer* out, int limit, const char** text, unsigned* remaining)
{
    uint32_t take = *remaining;
    if (limit >= 0 && static_cast<uint32_t>(limit) < take) {
        // Back to the start of the character that holds the byte at the
        // limit, so no character is split.
        const unsigned char* p = reinterpret_cast<const unsigned char*>(*text);
        take = static_cast<uint32_t>(limit);
        uint32_t back = take;
        while (back > 0 && (p[back] & 0xC0) == 0x80 && take - back < 3)
            --back;
        if ((p[back] & 0xC0) != 0x80 && back < take && LeadLength(p[back]) > take - back)
            take = back;
    }
    if (out && take > 0 && !out->Append(*text, take))
        return false;
    *text += take;
    *remaining -= take;
    return true;
}

}  // namespace

bool EncodeCharsetChunk(UConverter* converter, HByteBuffer* out, int limit, const char** text, unsigned* remaining)
{
    if (!text || !remaining || (!*text && *remaining > 0))
        return false;
    if (!converter)
        return EncodeRawChunk(out, limit, text, remaining);
    InitIcu();

    const unsigned startRemaining = *remaining;
    ChunkContext context{false};
    UConverterFromUCallback oldAction = nullptr;
    const void* oldContext = nullptr;
    UErrorCode status = U_ZERO_ERROR;
    ucnv_setFromUCallBack(converter, ChunkCallback, &context, &oldAction, &oldContext, &status);
    if (U_FAILURE(status))
        return false;

    ucnv_resetFromUnicode(converter);
    UConverter* committed = ucnv_clone(converter, &status);
    int32_t* offsets = nullptr;
    UChar* piece = nullptr;
    try {
        offsets = static_cast<int32_t*>(MemAlloc(kStepBytes * sizeof(int32_t)));
        piece = static_cast<UChar*>(MemAlloc(kPieceUnits * sizeof(UChar)));
    } catch (const HBadAllocException&) {
    }

    // A negative limit taken as unsigned is large: such a call has no bound,
    // and converts the whole text in steps of kStepBytes.
    const uint32_t unsignedLimit = static_cast<uint32_t>(limit);
    const int32_t stepBytes = unsignedLimit < static_cast<uint32_t>(kStepBytes)
                                  ? static_cast<int32_t>(unsignedLimit) : kStepBytes;
    // Room for the return to the initial shift state of a stateful charset.
    const UConverterType type = ucnv_getType(converter);
    const int32_t stateReserve = (type == UCNV_ISO_2022 || type == UCNV_EBCDIC_STATEFUL)
                                     ? ucnv_getMaxCharSize(converter) : 0;

    char output[kStepBytes];
    bool ok = U_SUCCESS(status) && committed && offsets && piece;
    bool finished = false;     // the last step flushed the converter
    bool adjusted = false;
    int32_t pieceUnits = 0;    // units of the current UTF-16 piece
    bool pieceUsed = true;     // the current piece is converted and committed
    bool pieceReachesEnd = false;
    uint32_t pieceBytes = 0;   // UTF-8 bytes behind the current piece
    int32_t consumedUnits = 0; // units of the current piece that the output covers

    while (ok) {
        if (pieceUsed) {
            // The piece before was converted with success: its bytes count.
            *text += pieceBytes;
            *remaining -= pieceBytes;
            pieceUnits = DecodePiece(reinterpret_cast<const unsigned char*>(*text), *remaining, piece,
                                     &pieceBytes);
            pieceReachesEnd = pieceBytes == *remaining;
            pieceUsed = false;
        }
        status = U_ZERO_ERROR;
        UConverter* working = ucnv_clone(committed, &status);
        if (U_FAILURE(status) || !working) {
            if (working)
                ucnv_close(working);
            ok = false;
            break;
        }
        const bool flush = pieceReachesEnd || adjusted;
        const UChar* source = piece;
        const UChar* sourceLimit = piece + pieceUnits;
        char* target = output;
        ucnv_fromUnicode(working, &target, output + stepBytes, &source, sourceLimit, offsets, flush, &status);

        // Without a bound the step's output is appended and the rest of the
        // piece converted with the same converter.
        while (status == U_BUFFER_OVERFLOW_ERROR && limit < 0) {
            if (!AppendOutput(out, output, static_cast<int32_t>(target - output))) {
                status = U_MEMORY_ALLOCATION_ERROR;
                break;
            }
            status = U_ZERO_ERROR;
            target = output;
            ucnv_fromUnicode(working, &target, output + stepBytes, &source, sourceLimit, offsets, flush, &status);
        }

        if (U_SUCCESS(status)) {
            if (!AppendOutput(out, output, static_cast<int32_t>(target - output))) {
                ucnv_close(working);
                ok = false;
                break;
            }
            if (flush) {
                ucnv_close(working);
                consumedUnits = pieceUnits;
                finished = true;
                break;
            }
            ucnv_close(committed);
            committed = working;
            pieceUsed = true;
            continue;
        }
        ucnv_close(working);
        if (status != U_BUFFER_OVERFLOW_ERROR || adjusted) {
            ok = false;
            break;
        }
        // The piece does not fit: keep the characters whose output lies before
        // the limit, less room for the return to the initial state, and cut
        // before the character that produced the last byte in reach (it may be
        // the one that crosses the limit).
        const int32_t produced = static_cast<int32_t>(target - output);
        int32_t last = (stepBytes - stateReserve < produced ? stepBytes - stateReserve : produced) - 1;
        while (last >= 0 && offsets[last] < 0)
            --last;
        if (last < 0)
            break;  // not even one character fits
        pieceUnits = offsets[last];
        adjusted = true;
    }

    if (ok)
        AdvanceCharacters(text, remaining, CountCodePoints(piece, consumedUnits));
    if (committed)
        ucnv_close(committed);
    MemFree(offsets);
    MemFree(piece);
    UErrorCode restore = U_ZERO_ERROR;
    ucnv_setFromUCallBack(converter, oldAction, oldContext, nullptr, nullptr, &restore);
    // A call that could not take even one character of a non-empty text has
    // failed, even when the cut left an empty piece that flushed cleanly.
    const bool progressed = startRemaining == 0 || *remaining < startRemaining;
    return ok && finished && progressed && !context.substituted;
}

// ---- HRangeList --------------------------------------------------------------------

HRangeList::HRangeList()
{
    lr_items::RingInit(&m_end);
    m_end.range = HRange{0, 0};
}

HRangeList::~HRangeList()
{
    RemoveAll();
}

void HRangeList::Add(int32_t offset, int32_t length)
{
    Node* node = new (std::nothrow) Node{nullptr, nullptr, HRange{offset, length}};
    if (!node)
        throw HBadAllocException();
    lr_items::RingLinkBefore(&m_end, node);
    ++m_count;
}

void HRangeList::RemoveAll()
{
    m_count = 0;
    lr_items::RingClear(&m_end, [](Node* node) { delete node; });
}

HPosition HRangeList::GetHeadPosition() const
{
    return lr_items::RingPosition(&m_end, m_end.next);
}

HRangeList::Node* HRangeList::CheckedNode(HPosition pos) const
{
    return lr_items::RingNode(&m_end, pos);
}

HRange& HRangeList::GetNext(HPosition& pos)
{
    Node* node = CheckedNode(pos);
    pos = lr_items::RingPosition(&m_end, node->next);
    return node->range;
}

const HRange& HRangeList::GetNext(HPosition& pos) const
{
    return const_cast<HRangeList*>(this)->GetNext(pos);
}

// ---- Others ------------------------------------------------------------------------

bool AppendToPointerArray(void*** array, int* count, void* item)
{
    if (!array || !count)
        return false;
    try {
        if (!*array) {
            void** block = static_cast<void**>(MemAlloc(sizeof(void*)));
            block[0] = item;
            *array = block;
            *count = 1;
            return true;
        }
        const int n = *count;
        if (n < 0 || static_cast<uint64_t>(n + 1ull) * sizeof(void*) > 0x7FFFFFF0u)
            return false;  // a size that would overflow counts as refused
        void** block = static_cast<void**>(MemAlloc(static_cast<unsigned>((n + 1) * sizeof(void*))));
        if (n > 0)
            std::memcpy(block, *array, static_cast<size_t>(n) * sizeof(void*));
        MemFree(*array);
        block[n] = item;
        *array = block;
        *count = n + 1;
        return true;
    } catch (const HBadAllocException&) {
        return false;
    }
}

bool EqualNoCaseChar(char a, char b)
{
    unsigned char x = static_cast<unsigned char>(a);
    unsigned char y = static_cast<unsigned char>(b);
    if (x >= 'A' && x <= 'Z')
        x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z')
        y = static_cast<unsigned char>(y - 'A' + 'a');
    return x == y;
}

const char* SearchNoCase(const char* text, const char* needle)
{
    if (!text || !needle || !*needle)
        return nullptr;
    for (; *text; ++text) {
        const char* t = text;
        const char* n = needle;
        while (*n && *t && EqualNoCaseChar(*t, *n)) {
            ++t;
            ++n;
        }
        if (!*n)
            return text;
    }
    return nullptr;
}
