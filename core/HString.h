#pragma once

// HString: the system's copy-on-write text string of 8-bit characters (UTF-8
// as a rule). HByteString: its twin for bytes in other charsets, without
// character-boundary adjustment. The object is one pointer to the first
// character of a pool block (MemAlloc) laid out as:
//
// | offset | size     | field                                                 |
// |--------|----------|-------------------------------------------------------|
// | 0      | 4        | capacity: character bytes held, NUL included; >= 8,   |
// |        |          | a multiple of 8 or a doubling of one                  |
// | 4      | 4        | length: 0 <= length < capacity; byte [length] is NUL  |
// | 8      | 4        | reference count: string objects sharing the block     |
// | 12     | 4        | flags: bit 0 = a second NUL-terminated byte sequence  |
// |        |          | follows the text's NUL; other bits 0                  |
// | 16     | capacity | the characters                                        |
//
// A null pointer is the empty string; its text is one static NUL byte.
// A buffer with a reference count above 1 is never written: every writing
// operation first makes it private (GetBuffer). Positions and lengths are
// byte offsets; a length of -1 means up to the terminating NUL; a null text
// counts as empty, and so does, for assignment and appending, a text whose
// first byte is NUL.
//
// Invalid lengths and positions raise HInvalidArgumentException only where
// noted (SetLength, GetAt, an unmeasurable format); elsewhere they give -1,
// the unchanged length or an empty result. Memory exhaustion raises
// HBadAllocException and leaves the string as it was.

#include <cstdarg>
#include <cstdint>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class UnicodeString;
class Collator;
U_NAMESPACE_END

struct UConverter;
class HByteString;

// The 16-byte header in front of the characters.
struct HStringData {
    int32_t capacity;
    int32_t length;
    int32_t refs;
    uint32_t flags;

    char* Text() { return reinterpret_cast<char*>(this + 1); }
};
static_assert(sizeof(HStringData) == 16, "string header is 16 bytes");

class HString {
public:
    HString() = default;
    HString(const char* text, int length = -1);
    HString(const HString& other);
    HString(HString&& other) noexcept : m_text(other.m_text) { other.m_text = nullptr; }
    ~HString() { Release(); }

    HString& operator=(const char* text) { Assign(text, -1); return *this; }
    HString& operator=(const HString& other) { AssignString(other); return *this; }
    HString& operator=(HString&& other) noexcept;
    HString& operator+=(const char* text) { Append(text, -1); return *this; }
    HString& operator+=(const HString& other) { return AppendString(other); }
    HString& operator+=(uint32_t cp) { AppendChar(cp); return *this; }

    // Drops this string's hold on its buffer; the string becomes empty.
    void Release();

    const char* GetText() const;
    int GetLength() const { return m_text ? Header()->length : 0; }
    bool IsEmpty() const { return !m_text || Header()->length <= 0; }
    // The byte at pos; the bound is the capacity, so pos == length gives 0.
    char GetAt(int pos) const;
    int GetLastChar() const;

    // Makes the buffer private and returns the characters; without buffer
    // the static empty text, which must not be written.
    char* MakeWritable();
    // Buffer acquisition: a private buffer of at least n character bytes.
    HStringData* GetBuffer(int n, bool grow, bool keep);
    // A detached block of n (rounded up to 8) bytes, not yet adopted; with
    // keep the current text is copied in. Used when a source lies in the
    // string's own buffer. Hand it to Adopt after filling it.
    HStringData* NewBuffer(int n, bool keep);
    // Releases the current buffer and takes over data (reference held).
    void Adopt(HStringData* data);
    void ReleaseBuffer(int n = -1);
    void SetLength(int n);

    icu::UnicodeString& ToUnicodeString(icu::UnicodeString& out) const;

    void Assign(const char* text, int length = -1);
    void AssignString(const HString& other);
    void AssignChar(uint32_t cp);
    void AssignUnicode(const icu::UnicodeString& u);
    int Append(const char* text, int length = -1);
    HString& AppendString(const HString& other);
    int AppendChar(uint32_t cp);

    int Insert(int pos, const char* text, int length = -1);
    int InsertChar(int pos, uint32_t cp);
    int Delete(int pos, int count);
    int Truncate(int n);
    int Remove(const char* text, int length = -1);
    int Replace(const char* oldText, int oldLength, const char* newText, int newLength);
    int ReplaceAll(const char* from, const char* to);
    int ReplaceChar(uint32_t from, uint32_t to);
    void SetAt(int pos, uint32_t cp);
    void MakeLower();
    void TrimLeft();
    void TrimRight();

    int Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int FormatV(const char* format, va_list args) __attribute__((format(printf, 2, 0)));

    int Find(uint32_t cp, int start = 0) const;
    int FindNoCase(uint32_t cp, int start = 0) const;
    int FindText(const char* text, int start = 0) const;
    int FindTextNoCase(const char* text, int start = 0) const;
    int ReverseFind(uint32_t cp, int end = -1) const;
    int ReverseFindText(const char* text, int end = -1) const;
    int ReverseFindText(const HString& text, int end = -1) const;

    int Compare(const char* text, int n = -1) const;
    int CompareNoCase(const char* text, int n = -1) const;
    int CompareChar(uint32_t cp) const;
    // 0x80000000 (as int) when ICU reports an error.
    int Collate(const icu::Collator* collator, const char* text, int length = -1) const;

    HString Mid(int first, int count) const;
    HString MidFrom(int first) const;
    HString Left(int n) const;
    HString Right(int n) const;
    HString SpanExcluding(const char* set) const;

    // Charset conversions; defined with the charset code (HCharset.cpp).
    bool Encode(UConverter* converter, HByteString& out, int mode, int* unmappable = nullptr) const;
    bool Decode(UConverter* converter, const char* bytes, int length = -1, bool keepRaw = false);
    bool DecodeShiftJIS(const char* bytes, int length = -1, bool keepRaw = false);
    bool DecodeShiftJIS(const HByteString& bytes, bool keepRaw = false);
    void SetOriginalBytes(const char* bytes, int length = -1);
    const char* GetOriginalBytes() const;
    void RepairUTF8();
    void Normalize(int type);

    // Capacity of the buffer, 0 without one.
    int GetCapacity() const { return m_text ? Header()->capacity : 0; }

private:
    HStringData* Header() const { return reinterpret_cast<HStringData*>(m_text) - 1; }
    int ReverseSearch(const char* pattern, int patternLength, int end) const;

    char* m_text = nullptr;

    friend int DecodeUTF8CharAt(const HString& s, int pos);
};

// The code point of the character that contains byte pos; 0 without buffer
// or for pos outside 0..capacity-1.
int DecodeUTF8CharAt(const HString& s, int pos);
// A copy of left (sharing its buffer where AssignString does) followed by right.
HString ConcatString(const HString& left, const HString& right);

// Bytes in charsets other than UTF-8: the rules of HString, no character
// boundaries, one byte per character. Its buffers are never shared with
// HString objects.
class HByteString {
public:
    HByteString() = default;
    HByteString(const char* text, int length = -1);
    HByteString(const HByteString& other);
    HByteString(HByteString&& other) noexcept : m_text(other.m_text) { other.m_text = nullptr; }
    ~HByteString() { Release(); }

    HByteString& operator=(const char* text) { Assign(text, -1); return *this; }
    HByteString& operator=(const HByteString& other) { AssignString(other); return *this; }
    HByteString& operator=(HByteString&& other) noexcept;
    HByteString& operator+=(const char* text) { Append(text, -1); return *this; }
    HByteString& operator+=(char c) { AppendChar(c); return *this; }

    void Release();

    const char* GetText() const;
    int GetLength() const { return m_text ? Header()->length : 0; }
    bool IsEmpty() const { return !m_text || Header()->length <= 0; }
    int GetCapacity() const { return m_text ? Header()->capacity : 0; }

    HStringData* GetBuffer(int n, bool grow, bool keep);
    HStringData* NewBuffer(int n, bool keep);
    void Adopt(HStringData* data);
    // Room for n bytes (GetBuffer(n + 1, grow, keep)); returns the characters.
    char* GetBufferSetLength(int n);
    void ReleaseBuffer(int n = -1);
    void SetLength(int n);

    void Assign(const char* bytes, int length = -1);
    void AssignString(const HByteString& other);
    int Append(const char* bytes, int length = -1);
    int AppendChar(char c);
    void SetAt(int pos, char c);
    int FindText(const char* text, int start = 0) const;
    HByteString Mid(int first, int count) const;

private:
    HStringData* Header() const { return reinterpret_cast<HStringData*>(m_text) - 1; }

    char* m_text = nullptr;
};
