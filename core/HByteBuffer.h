// Exception-free byte containers for code that assembles mail messages, MIME
// parts and zip entries, the list of changed byte ranges of a heap-file
// commit, a growable pointer array and a case-insensitive substring search.
#pragma once

#include <cstdint>

#include "core/HItems.h"  // HPosition

struct UConverter;

// A growable byte block that reports failures by result and error code and
// never throws. The data is binary; a NUL is only written by Terminate. After
// every successful append one byte stays free behind the data, so Terminate
// after Append cannot fail for want of room.
class HByteBuffer {
public:
    // Error codes of the last failure.
    enum : int32_t {
        kErrorNone = 0,
        kErrorNoMemory = 1,   // memory exhausted, or no room for the terminator
        kErrorNoData = 2,     // no data block yet
        kErrorDropTooLong = 3 // a removal longer than the data
    };

    // The smallest (and initial) grow step: a large mail body costs few
    // reallocations.
    static constexpr uint32_t kMinGrowStep = 0x10000;

    HByteBuffer() = default;
    ~HByteBuffer();
    HByteBuffer(const HByteBuffer&) = delete;
    HByteBuffer& operator=(const HByteBuffer&) = delete;

    // Appends n bytes. False with error 1 when memory runs out (or the size
    // would not fit 32 bits); the buffer is then unchanged.
    bool Append(const void* bytes, uint32_t n);

    // Writes a NUL behind the data without counting it. False with error 2
    // without a data block, error 1 when the length equals the capacity.
    bool Terminate();

    // When the capacity is below n, moves the data into a block of n + 1
    // bytes and makes the capacity n. False when the capacity was already at
    // least n (nothing done) or memory runs out (error 1).
    bool Reserve(uint32_t n);

    // Removes n bytes from the end; false with error 3 when n exceeds the
    // length.
    bool DropTail(uint32_t n);

    // Grow step = n, but at least kMinGrowStep.
    void SetGrowStep(uint32_t n);

    // Frees the block: no data, length, capacity and error 0.
    void Clear();

    // Users read these directly.
    uint32_t growStep = kMinGrowStep;
    unsigned char* data = nullptr;
    uint32_t length = 0;
    uint32_t capacity = 0;
    int32_t error = kErrorNone;
};

// Converts a piece of a UTF-8 text into the converter's charset and appends
// it to out (when out is given; without it the call only tests the
// conversion). *text moves forward and *remaining goes down by the UTF-8
// bytes the piece covers. limit bounds the bytes of one conversion step
// (at most 4096; negative: no bound, the whole text is converted). A piece
// always ends on a character boundary and, for stateful charsets (ISO-2022),
// in the initial shift state; a character that would cross the limit is left
// for the next call.
// Without converter the piece is the raw UTF-8, cut back to a character
// start at the limit.
// Returns true when the piece was converted without substitution; false
// after a substitution (the bytes are still appended and the text advanced),
// when not even one character fits, or on any other failure.
bool EncodeCharsetChunk(UConverter* converter, HByteBuffer* out, int limit, const char** text,
                        unsigned* remaining);

// One changed byte range of a file, as the heap file keeps them.
struct HRange {
    int32_t offset;
    int32_t length;
};

// The ranges a heap-file commit changed, in the order they were added;
// overlapping and repeated ranges stay as added. Walk it with
// GetHeadPosition / GetNext; a walk past the end (a damaged position) writes
// "ERR GetNext null pos\n" and ends the process with status 1.
class HRangeList {
public:
    HRangeList();
    ~HRangeList();
    HRangeList(const HRangeList&) = delete;
    HRangeList& operator=(const HRangeList&) = delete;

    // Appends one range; HBadAllocException when it cannot be allocated.
    void Add(int32_t offset, int32_t length);

    // Frees every range.
    void RemoveAll();

    int32_t GetCount() const { return m_count; }
    bool IsEmpty() const { return m_count == 0; }

    // The first range, or null for an empty list.
    HPosition GetHeadPosition() const;

    // The range at pos; pos moves to the next one (null after the last).
    HRange& GetNext(HPosition& pos);
    const HRange& GetNext(HPosition& pos) const;

private:
    struct Node {
        Node* next;
        Node* prev;
        HRange range;
    };
    Node* CheckedNode(HPosition pos) const;

    Node m_end;  // end marker: next is the first node, prev the last
    int32_t m_count = 0;
};

// Appends item to the caller's array of count pointers (a pool block,
// released with MemFree). False when memory runs out; array and count are
// then unchanged.
bool AppendToPointerArray(void*** array, int* count, void* item);

// 'A'-'Z' folded to 'a'-'z'; every other byte compared exactly.
bool EqualNoCaseChar(char a, char b);

// The first occurrence of needle in text, ASCII letters compared without
// case; null when text is null or the needle does not occur. The needle must
// not be empty.
const char* SearchNoCase(const char* text, const char* needle);
