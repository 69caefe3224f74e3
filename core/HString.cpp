/*
 * Implements two reference-counted strings, one that keeps its edits on UTF-8 character boundaries
 * and one that treats its content as plain bytes. An object holds just a pointer to the text,
 * which is null or sits directly behind a header with capacity, length and reference count. Both
 * classes forward to the same Buf helpers, which take a flag where UTF-8 matters. A write first
 * goes through BufGet, which detaches a shared block or enlarges a small one, then changes the
 * bytes, the length and the closing NUL. BufGet may free the old block, so pointers into the text
 * must be fetched again afterwards, and a source lying inside the own text needs separate
 * handling.
 */
#include "core/HString.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include <unicode/bytestream.h>
#include <unicode/coll.h>
#include <unicode/unistr.h>

#include "core/HException.h"
#include "core/MemPool.h"
#include "core/TextUtils.h"

namespace {

// The one static empty text; nothing is ever written to it.
const char kEmptyText[1] = {'\0'};

// Largest capacity a buffer may have: its block (capacity + 16) must stay
// within what the pool and a signed 32-bit length can describe.
constexpr int64_t kMaxCapacity = 0x7FFFFFF0 - 16;

// The text must come from NewData: a null pointer or kEmptyText has no header in front of it, so
// callers test for null first.
HStringData* HeaderOf(char* text) { return reinterpret_cast<HStringData*>(text) - 1; }

// Bytes of the form 10xxxxxx continue a character; the NUL at the end of a text is not one of
// them.
bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Bytes of the character a lead byte starts (no validation).
int SequenceLength(char c) {
    // Each comparison that holds adds one byte: 0xE3 passes the first two and gives 3. A stray
    // continuation byte gives 1, so a scan still moves forward.
    unsigned char b = static_cast<unsigned char>(c);
    return 1 + (b >= 0xC0) + (b >= 0xE0) + (b >= 0xF0);
}

// pos moved back to a character start (never before the first byte).
int CharStart(const char* s, int pos) {
    while (pos > 0 && IsContinuation(s[pos])) --pos;
    // A pos equal to the text length stays where it is, because the terminating NUL is not a
    // continuation byte.
    return pos;
}

// The end of the character that holds byte pos - 1.
int CharEndBefore(const char* s, int pos) {
    // The result can lie past the text's length when its last character is cut short, so callers
    // compare it with the length before using it.
    if (pos <= 0) return 0;
    int start = CharStart(s, pos - 1);
    return start + SequenceLength(s[start]);
}

// The UTF-8 form of a code point; 0 bytes for surrogates and values above
// U+10FFFF, which have none.
int EncodeUtf8(uint32_t cp, char out[4]) {
    // Code point 0 counts as a one-byte character here, so a size of 0 means only that no UTF-8
    // form exists.
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    // Three bytes carry 4, 6 and 6 bits: U+3042 becomes E3 81 82.
    if (cp <= 0xFFFF) {
        if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    if (cp <= 0x10FFFF) {
        out[0] = static_cast<char>(0xF0 | (cp >> 18));
        out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[3] = static_cast<char>(0x80 | (cp & 0x3F));
        return 4;
    }
    return 0;
}

// Decodes the character starting at pos without validation; bytes at or
// past limit are never read.
int DecodeAt(const char* s, int pos, int limit) {
    unsigned char lead = static_cast<unsigned char>(s[pos]);
    // ASCII is returned as it is, and so is a continuation byte without a lead byte.
    if (lead < 0xC0) return lead;
    int count = SequenceLength(s[pos]);
    // The mask strips the length bits from the lead byte; the loop then shifts in six bits per
    // byte. E3 81 82 gives 3, then 0xC1, then 0x3042. If limit cuts the character short, the value
    // is built from the bytes read so far.
    uint32_t cp = count == 2 ? (lead & 0x1F) : count == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (int k = 1; k < count && pos + k < limit; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[pos + k]) & 0x3F);
    return static_cast<int>(cp);
}

// Folds A to Z without asking the locale. Bytes of multi-byte characters are 0x80 or higher and
// pass through unchanged, so folding cannot damage UTF-8.
char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Tab, LF, VT, FF, CR and space, tested by value so that the locale and the signedness of char
// play no part.
bool IsWhite(char c) { return (c >= 9 && c <= 13) || c == 32; }

// Plain byte search of pattern in [from, from + size).
const char* SearchBytes(const char* from, int size, const char* pattern, int patternLength, bool noCase) {
    // An empty pattern counts as not found, which keeps the remove and replace loops from matching
    // forever at one place.
    if (patternLength <= 0 || size < patternLength) return nullptr;
    // The byte search suits UTF-8 as well: in valid text a pattern that begins with a whole
    // character can match only at a character start.
    if (!noCase) return static_cast<const char*>(memmem(from, static_cast<std::size_t>(size), pattern,
                                                       static_cast<std::size_t>(patternLength)));
    for (int i = 0; i + patternLength <= size; ++i) {
        int k = 0;
        while (k < patternLength && FoldAscii(from[i + k]) == FoldAscii(pattern[k])) ++k;
        if (k == patternLength) return from + i;
    }
    return nullptr;
}

// ---- Buffer rules shared by HString and HByteString ----

HStringData* NewData(int64_t capacity) {
    // The check is done in 64 bits before any narrowing, so an oversized request throws instead of
    // wrapping to a small block. The capacity counts the terminator: 8 leaves room for 7 bytes of
    // text.
    if (capacity > kMaxCapacity) throw HBadAllocException();
    auto* data = static_cast<HStringData*>(MemAlloc(static_cast<unsigned>(capacity + 16)));
    if (!data) throw HBadAllocException();
    data->capacity = static_cast<int32_t>(capacity);
    data->length = 0;
    // The new block carries one reference, which belongs to the caller until a text pointer takes
    // it over.
    data->refs = 1;
    data->flags = 0;
    data->Text()[0] = '\0';
    return data;
}

// Gives up one reference; the block is freed with the last one, so the caller must not touch it
// afterwards.
void DropData(HStringData* data) {
    if (--data->refs <= 0) MemFree(data);
}

// 9 becomes 16, 8 stays 8, and zero or less becomes 8, so a block has space for at least the
// terminator.
int64_t RoundUp8(int64_t n) { return n <= 0 ? 8 : (n + 7) & ~static_cast<int64_t>(7); }

// Tells whether p points into the block behind text. The range is the whole capacity, not just the
// length, because all of it disappears when the block is freed. The addresses are compared as
// integers, since ordering pointers into unrelated objects is not defined.
bool Inside(const char* text, const char* p) {
    if (!text || !p) return false;
    auto begin = reinterpret_cast<uintptr_t>(text);
    auto at = reinterpret_cast<uintptr_t>(p);
    return at >= begin && at < begin + static_cast<uintptr_t>(HeaderOf(const_cast<char*>(text))->capacity);
}

// Makes text point to an unshared block of at least n bytes, terminator included. With keep false
// a new block still takes over the old length but not the bytes, so the caller has to write both
// text and length. A source inside the old block may be gone after this call.
HStringData* BufGet(char*& text, int64_t n, bool grow, bool keep) {
    if (n <= 0) n = 1;
    HStringData* old = text ? HeaderOf(text) : nullptr;
    // The block is reused only when nobody else refers to it; a shared one is replaced even if it
    // is large enough, so other holders keep their text.
    if (old && old->capacity >= n && old->refs == 1) {
        old->flags &= ~1u;
        return old;
    }
    int64_t capacity;
    if (grow && old) {
        // Doubling makes repeated appends cheap: a capacity of 8 asked for 20 goes to 16, then 32.
        // A shared block that is large enough is copied at its old capacity. Without grow the size
        // is just rounded up to a multiple of 8.
        capacity = old->capacity > 0 ? old->capacity : 8;
        while (capacity < n) capacity *= 2;
    } else {
        capacity = RoundUp8(n);
    }
    HStringData* data = NewData(capacity);
    int32_t length = 0;
    if (old) {
        length = old->length;
        // A new block can be smaller than the old text when grow is false, so the length is cut to
        // leave room for the NUL.
        if (length > data->capacity - 1) length = data->capacity - 1;
        if (keep && length > 0) std::memcpy(data->Text(), text, static_cast<std::size_t>(length));
    }
    data->length = length;
    data->Text()[length] = '\0';
    // The old block is dropped only after the copy. If NewData throws, text still points to its
    // unchanged old block.
    if (old) DropData(old);
    text = data->Text();
    return data;
}

// Builds a separate block and leaves text and its reference alone, so a source inside the old text
// stays readable until BufAdopt swaps the blocks. With keep false the length starts at 0.
HStringData* BufNew(char* text, int64_t n, bool keep) {
    HStringData* data = NewData(RoundUp8(n));
    if (keep && text) {
        int32_t length = HeaderOf(text)->length;
        if (length > data->capacity - 1) length = data->capacity - 1;
        if (length > 0) std::memcpy(data->Text(), text, static_cast<std::size_t>(length));
        data->length = length;
        data->Text()[length] = '\0';
    }
    return data;
}

// Takes over the caller's reference to data without counting it again. Everything needed from the
// old block must have been copied by now, as this may free it.
void BufAdopt(char*& text, HStringData* data) {
    if (text) DropData(HeaderOf(text));
    text = data->Text();
}

void BufRelease(char*& text) {
    if (!text) return;
    DropData(HeaderOf(text));
    text = nullptr;
}

// Sets the length after the bytes were written directly, so n may exceed the current length as
// long as the NUL still fits in the capacity. A null text accepts only 0; other invalid values
// throw.
void BufSetLength(char*& text, int n, bool utf8) {
    if (!text) {
        if (n == 0) return;
        throw HInvalidArgumentException();
    }
    HStringData* data = HeaderOf(text);
    if (n < 0 || n >= data->capacity) throw HInvalidArgumentException();
    // A shared block is detached before the NUL is written. The copy keeps the old capacity, so
    // the range check above remains valid, but only the bytes up to the old length are carried
    // over.
    if (data->refs != 1) data = BufGet(text, data->length + 1, true, true);
    if (utf8 && n > 0) {
        int start = CharStart(text, n - 1);
        // A character cut by n is dropped whole: for the two bytes C3 A9 and n = 1 the character
        // would end at 2, so n becomes 0.
        if (n < start + SequenceLength(text[start])) n = start;
    }
    data->length = n;
    text[n] = '\0';
}

void BufReleaseBuffer(char*& text, int n, bool utf8) {
    // With -1 the length is found by looking for the NUL, no further than the block. If there is
    // none, n equals the capacity and BufSetLength throws. Other negative values throw as well.
    if (n == -1) n = text ? static_cast<int>(strnlen(text, static_cast<std::size_t>(HeaderOf(text)->capacity))) : 0;
    BufSetLength(text, n, utf8);
}

// Copies exactly length bytes as the new text.
void BufSetBytes(char*& text, const char* bytes, int length) {
    // The bytes must not lie in text's own block, which this call may free or reuse; callers with
    // such a source go through BufNew or a copy. Unlike BufAssign, this accepts bytes that begin
    // with NUL.
    HStringData* data = BufGet(text, static_cast<int64_t>(length) + 1, false, false);
    std::memcpy(data->Text(), bytes, static_cast<std::size_t>(length));
    data->length = length;
    data->Text()[length] = '\0';
}

void BufAssign(char*& text, const char* source, int length, bool utf8) {
    // An empty source clears the text but keeps its buffer for later use. The first byte is read
    // before length is looked at, so a non-null source needs one readable byte even for length 0.
    if (!source || source[0] == '\0' || length == 0) {
        BufSetLength(text, 0, utf8);
        return;
    }
    if (length < 0) length = static_cast<int>(std::strlen(source));
    if (text) {
        if (source == text && length == HeaderOf(text)->length) return;
        // The source is part of the text being replaced, so the result is built in a second block
        // and the old one is dropped after the copy.
        if (Inside(text, source)) {
            HStringData* data = BufNew(text, static_cast<int64_t>(length) + 1, false);
            std::memcpy(data->Text(), source, static_cast<std::size_t>(length));
            data->length = length;
            data->Text()[length] = '\0';
            BufAdopt(text, data);
            return;
        }
    }
    BufSetBytes(text, source, length);
}

void BufAssignShared(char*& text, char* other, bool utf8) {
    if (text == other) return;
    // Sharing happens only when the target has no buffer yet. A target that already owns one gets
    // a copy of the bytes and can reuse its block.
    if (!text && other && HeaderOf(other)->length > 0) {
        ++HeaderOf(other)->refs;
        text = other;
        return;
    }
    // The explicit length lets a NUL in the middle of the other text be copied too.
    BufAssign(text, other ? other : kEmptyText, other ? HeaderOf(other)->length : 0, utf8);
}

// Returns the resulting length, which is the old one when there is nothing to append.
int BufAppend(char*& text, const char* source, int length) {
    int own = text ? HeaderOf(text)->length : 0;
    if (!source || source[0] == '\0') return own;
    if (Inside(text, source)) {
        // For a source inside the own text a negative length means the rest of that text: "abc"
        // appended with its own tail from offset 1 takes 3 - 1 = 2 bytes and becomes "abcbc".
        if (length < 0) length = own - static_cast<int>(source - text);
        if (length < 1) return own;
        HStringData* data = BufNew(text, static_cast<int64_t>(own) + length + 1, true);
        std::memcpy(data->Text() + own, source, static_cast<std::size_t>(length));
        data->length = own + length;
        data->Text()[data->length] = '\0';
        BufAdopt(text, data);
        return data->length;
    }
    if (length < 0) length = static_cast<int>(std::strlen(source));
    if (length <= 0) return own;
    HStringData* data = BufGet(text, static_cast<int64_t>(own) + length + 1, true, true);
    std::memcpy(data->Text() + own, source, static_cast<std::size_t>(length));
    data->length = own + length;
    data->Text()[data->length] = '\0';
    return data->length;
}

// Removes every occurrence of pattern from chars (length updated in data).
int RemoveAll(HStringData* data, const char* pattern, int patternLength) {
    char* chars = data->Text();
    int length = data->length;
    int count = 0;
    int pos = 0;
    while (length - pos >= patternLength) {
        const char* hit = SearchBytes(chars + pos, length - pos, pattern, patternLength, false);
        if (!hit) break;
        int at = static_cast<int>(hit - chars);
        // The extra byte in the count moves the NUL along with the tail.
        std::memmove(chars + at, chars + at + patternLength, static_cast<std::size_t>(length - at - patternLength + 1));
        length -= patternLength;
        ++count;
        // The search goes on at the join and does not look back, so "ab" removed from "aabb"
        // leaves "ab" with a count of 1.
        pos = at;
    }
    data->length = length;
    chars[length] = '\0';
    return count;
}

}  // namespace

// ---- HString ----

HString::HString(const char* text, int length) { BufAssign(m_text, text, length, true); }

// Copying a non-empty string costs one more reference; the bytes are duplicated when one of the
// holders is first changed.
HString::HString(const HString& other) { BufAssignShared(m_text, other.m_text, true); }

HString& HString::operator=(HString&& other) noexcept {
    // Without this test a self-move would release the text and then take over a null pointer.
    // Otherwise the reference moves across, the count stays the same and the source is left empty.
    if (this != &other) {
        Release();
        m_text = other.m_text;
        other.m_text = nullptr;
    }
    return *this;
}

void HString::Release() { BufRelease(m_text); }

const char* HString::GetText() const { return m_text ? m_text : kEmptyText; }

char HString::GetAt(int pos) const {
    // The bound is the capacity, so pos may equal the length and then gives the terminating NUL.
    if (!m_text || pos < 0 || pos >= Header()->capacity) throw HInvalidArgumentException();
    return m_text[pos];
}

int DecodeUTF8CharAt(const HString& s, int pos) {
    if (!s.m_text || pos < 0 || pos >= s.Header()->capacity) return 0;
    // A pos in the middle of a character is moved to its start, so each byte of a character yields
    // the same code point.
    return DecodeAt(s.m_text, CharStart(s.m_text, pos), s.Header()->capacity);
}

int HString::GetLastChar() const {
    int length = GetLength();
    if (length <= 0) return 0;
    return DecodeAt(m_text, CharStart(m_text, length - 1), length);
}

// Detaches the text from other holders before handing out a pointer. With no buffer the caller
// gets the constant empty text, which must not be written to.
char* HString::MakeWritable() {
    if (!m_text) return const_cast<char*>(kEmptyText);
    return BufGet(m_text, Header()->length + 1, true, true)->Text();
}

// The caller may fill capacity - 1 bytes and must then set the length, for instance with
// ReleaseBuffer, since the header knows nothing of direct writes.
HStringData* HString::GetBuffer(int n, bool grow, bool keep) { return BufGet(m_text, n, grow, keep); }

// The object does not own the returned block; the caller hands it to Adopt or must free it.
HStringData* HString::NewBuffer(int n, bool keep) { return BufNew(m_text, n, keep); }

void HString::Adopt(HStringData* data) { BufAdopt(m_text, data); }

void HString::ReleaseBuffer(int n) { BufReleaseBuffer(m_text, n, true); }

void HString::SetLength(int n) { BufSetLength(m_text, n, true); }

icu::UnicodeString& HString::ToUnicodeString(icu::UnicodeString& out) const {
    // ICU puts U+FFFD in place of ill-formed bytes, so the conversion does not fail on bad UTF-8.
    out = icu::UnicodeString::fromUTF8(icu::StringPiece(GetText(), GetLength()));
    return out;
}

void HString::Assign(const char* text, int length) { BufAssign(m_text, text, length, true); }

void HString::AssignString(const HString& other) { BufAssignShared(m_text, other.m_text, true); }

void HString::AssignChar(uint32_t cp) {
    char form[4];
    int size = EncodeUtf8(cp, form);
    // A code point without a UTF-8 form clears the text, whereas AppendChar leaves the text as it
    // was.
    if (size == 0) {
        SetLength(0);
        return;
    }
    BufSetBytes(m_text, form, size);
}

void HString::AssignUnicode(const icu::UnicodeString& u) {
    if (u.isEmpty()) {
        SetLength(0);
        return;
    }
    // The first try allows one byte per UTF-16 unit, which is enough for ASCII. Three kana without
    // a previous buffer get 8 bytes, overflow at 7, report 9 needed, and the second pass runs with
    // 16.
    HStringData* data = BufGet(m_text, static_cast<int64_t>(u.length()) + 1, false, false);
    icu::CheckedArrayByteSink sink(data->Text(), data->capacity - 1);
    u.toUTF8(sink);
    if (sink.Overflowed()) {
        // The sink goes on counting after it is full, so this is the size of the complete result.
        int needed = sink.NumberOfBytesAppended();
        data = BufGet(m_text, static_cast<int64_t>(needed) + 1, false, false);
        sink.Reset();
        icu::CheckedArrayByteSink again(data->Text(), data->capacity - 1);
        u.toUTF8(again);
        data->length = again.NumberOfBytesWritten();
    } else {
        data->length = sink.NumberOfBytesWritten();
    }
    data->Text()[data->length] = '\0';
}

int HString::Append(const char* text, int length) { return BufAppend(m_text, text, length); }

HString& HString::AppendString(const HString& other) {
    // Appending a string to itself, or to one sharing its block, works because BufAppend
    // recognises a source inside the block.
    BufAppend(m_text, other.GetText(), other.GetLength());
    return *this;
}

int HString::AppendChar(uint32_t cp) {
    char form[4];
    int size = EncodeUtf8(cp, form);
    int own = GetLength();
    if (size == 0) return own;
    HStringData* data = BufGet(m_text, static_cast<int64_t>(own) + size + 1, true, true);
    std::memcpy(data->Text() + own, form, static_cast<std::size_t>(size));
    data->length = own + size;
    data->Text()[data->length] = '\0';
    return data->length;
}

HString ConcatString(const HString& left, const HString& right) {
    // The result first shares left's block; the append then detaches it, so left is not changed.
    HString result(left);
    result.AppendString(right);
    return result;
}

int HString::Insert(int pos, const char* text, int length) {
    int own = GetLength();
    // An invalid position changes nothing; pos equal to the length appends.
    if (!text || pos < 0 || pos > own) return own;
    if (IsEmpty()) {
        Assign(text, length);
        return GetLength();
    }
    if (length < 0) length = static_cast<int>(std::strlen(text));
    if (length <= 0) return own;
    // A position in the middle of a character moves back to its start, so the new text goes in
    // front of that character.
    pos = CharStart(m_text, pos);
    // Growing may free the old buffer and moving the tail may overwrite the
    // source, so a source inside the own text is copied first.
    HString copy;
    if (Inside(m_text, text)) {
        BufSetBytes(copy.m_text, text, length);
        text = copy.m_text;
    }
    HStringData* data = BufGet(m_text, static_cast<int64_t>(own) + length + 1, true, true);
    char* chars = data->Text();
    // The tail moves together with its NUL, so no terminator has to be written afterwards.
    std::memmove(chars + pos + length, chars + pos, static_cast<std::size_t>(own - pos + 1));
    std::memcpy(chars + pos, text, static_cast<std::size_t>(length));
    data->length = own + length;
    return GetLength();
}

int HString::InsertChar(int pos, uint32_t cp) {
    char form[4];
    int size = EncodeUtf8(cp, form);
    int own = GetLength();
    if (pos < 0 || pos > own || size == 0) return own;
    if (IsEmpty()) {
        AssignChar(cp);
        return GetLength();
    }
    return Insert(pos, form, size);
}

// Deletes whole characters: the range is widened at both ends to take in each character it
// touches. Returns the remaining length.
int HString::Delete(int pos, int count) {
    int own = GetLength();
    if (!m_text || own <= 0) return 0;
    if (pos == 0 && count == own) {
        SetLength(0);
        return 0;
    }
    if (pos < 0 || pos >= own || count <= 0) return own;
    int start = CharStart(m_text, pos);
    // The sum is formed in 64 bits, so a huge count meaning "to the end" cannot overflow.
    int64_t end = static_cast<int64_t>(pos) + count;
    // In the bytes 61 C3 A9 62, pos 1 and count 1 give end 2, which is widened to 3. Both bytes of
    // the middle character go and 2 bytes remain.
    if (end < own) end = CharEndBefore(m_text, static_cast<int>(end));
    HStringData* data = BufGet(m_text, own + 1, true, true);
    char* chars = data->Text();
    if (end < own) {
        std::memmove(chars + start, chars + end, static_cast<std::size_t>(own - end + 1));
        data->length = own - static_cast<int>(end - start);
    } else {
        data->length = start;
        chars[start] = '\0';
    }
    return data->length;
}

int HString::Truncate(int n) {
    if (n == 0) {
        SetLength(0);
        return 0;
    }
    int own = GetLength();
    if (n < 0 || n >= own) return own;
    // The cut moves down to a character start, so the result can be shorter than n: the bytes 61
    // C3 A9 62 cut at 2 keep only 1. Left rounds the other way.
    n = CharStart(m_text, n);
    HStringData* data = BufGet(m_text, own + 1, true, true);
    data->length = n;
    data->Text()[n] = '\0';
    return n;
}

// Returns how many occurrences were removed.
int HString::Remove(const char* text, int length) {
    if (!text || !text[0] || !m_text) return 0;
    int own = Header()->length;
    if (Inside(m_text, text)) {
        int offset = static_cast<int>(text - m_text);
        if (length < 0) length = own - offset;
        // A pattern reaching past the own text cannot occur in it.
        if (length <= 0 || length > own || offset + length > own) return 0;
        // A pattern as long as the text and lying inside it can only be the text itself, so the
        // result is empty and the count 1.
        if (length == own) {
            SetLength(0);
            return 1;
        }
        // Work on a detached copy; the pattern stays readable in the old one.
        HStringData* data = BufNew(m_text, Header()->capacity, true);
        // Here text still points into the old block, which has to live until BufAdopt has run.
        int count = RemoveAll(data, text, length);
        BufAdopt(m_text, data);
        return count;
    }
    if (own <= 0) return 0;
    if (length < 0) length = static_cast<int>(std::strlen(text));
    if (length <= 0 || length > own) return 0;
    // A shared text is detached even if the pattern turns out not to occur.
    HStringData* data = BufGet(m_text, own + 1, true, true);
    return RemoveAll(data, text, length);
}

int HString::Replace(const char* oldText, int oldLength, const char* newText, int newLength) {
    if (!oldText || !newText || !m_text || Header()->length <= 0) return 0;
    int own = Header()->length;
    if (oldLength < 0) oldLength = static_cast<int>(std::strlen(oldText));
    if (oldLength == 0 || oldLength > own) return 0;
    if (newLength < 0) newLength = static_cast<int>(std::strlen(newText));
    // An empty replacement is a removal; the loop below thus deals with a newLength above 0.
    if (newLength == 0) return Remove(oldText, oldLength);

    // Texts inside the own buffer would move under the edit: work from copies.
    HString oldCopy, newCopy;
    if (Inside(m_text, oldText)) {
        BufSetBytes(oldCopy.m_text, oldText, oldLength);
        oldText = oldCopy.m_text;
    }
    if (Inside(m_text, newText)) {
        BufSetBytes(newCopy.m_text, newText, newLength);
        newText = newCopy.m_text;
    }

    // The copies above had to be made first, because this call can already free the block the two
    // texts pointed into.
    HStringData* data = BufGet(m_text, own + 1, true, true);
    const int difference = newLength - oldLength;
    int count = 0;
    int pos = 0;
    while (data->length - pos >= oldLength) {
        const char* hit = SearchBytes(data->Text() + pos, data->length - pos, oldText, oldLength, false);
        if (!hit) break;
        int at = static_cast<int>(hit - data->Text());
        // The new length plus its NUL must fit. As BufGet may move the text, data is replaced here
        // and the character pointer is read again on each round, while at stays valid because it
        // is an offset.
        if (difference > 0 && data->capacity - data->length < difference + 1)
            data = BufGet(m_text, static_cast<int64_t>(data->length) + difference + 1, true, true);
        char* chars = data->Text();
        std::memmove(chars + at + newLength, chars + at + oldLength,
                     static_cast<std::size_t>(data->length - at - oldLength + 1));
        // Written after the tail has moved, or a longer replacement would overwrite bytes not yet
        // saved. Replacing "." by "::" in "a.b" moves "b" and its NUL from 2 to 3, then fills 1
        // and 2.
        std::memcpy(chars + at, newText, static_cast<std::size_t>(newLength));
        data->length += difference;
        ++count;
        // The search resumes behind the inserted text, so replacing "a" by "aa" comes to an end.
        pos = at + newLength;
    }
    data->Text()[data->length] = '\0';
    return count;
}

int HString::ReplaceAll(const char* from, const char* to) {
    if (!from || !to) return 0;
    return Replace(from, -1, to, -1);
}

int HString::ReplaceChar(uint32_t from, uint32_t to) {
    if (from == to || IsEmpty()) return 0;
    // Outside ASCII the two forms may differ in size, which calls for the general Replace.
    if (from >= 0x80 || to >= 0x80) {
        char fromForm[4], toForm[4];
        int fromSize = EncodeUtf8(from, fromForm);
        int toSize = EncodeUtf8(to, toForm);
        // A code point without a UTF-8 form is never written; replacing
        // with "nothing" would silently delete the other character.
        if (fromSize == 0 || toSize == 0) return 0;
        return Replace(fromForm, fromSize, toForm, toSize);
    }
    // Both characters are one byte long, so the length stays the same. A byte below 0x80 is a
    // whole character in UTF-8, so the loop cannot hit part of another one.
    HStringData* data = BufGet(m_text, Header()->length + 1, true, true);
    char* chars = data->Text();
    int count = 0;
    for (int i = 0; i < data->length; ++i) {
        if (chars[i] == static_cast<char>(from)) {
            chars[i] = static_cast<char>(to);
            ++count;
        }
    }
    return count;
}

// Replaces the whole character that holds byte pos. Code point 0 cuts the text there, and a pos
// past the end pads with spaces. A string without a buffer is left alone.
void HString::SetAt(int pos, uint32_t cp) {
    if (!m_text || pos < 0) return;
    char form[4];
    int size = EncodeUtf8(cp, form);
    int own = Header()->length;
    if (pos < own) {
        int start = CharStart(m_text, pos);
        int end = start + SequenceLength(m_text[start]);
        // A last character cut short claims more bytes than the text has.
        if (end > own) end = own;
        if (cp == 0) {
            HStringData* data = BufGet(m_text, own + 1, true, true);
            data->length = start;
            data->Text()[start] = '\0';
            return;
        }
        if (size == 0) return;
        // Setting 'x' at 2 in the bytes 61 C3 A9 62 replaces bytes 1 to 2, so the length becomes 4
        // - 2 + 1 = 3.
        int newLength = own - (end - start) + size;
        HStringData* data = BufGet(m_text, static_cast<int64_t>(newLength > own ? newLength : own) + 1, true, true);
        char* chars = data->Text();
        // The tail and its NUL move first, as a longer form would otherwise overwrite them.
        std::memmove(chars + start + size, chars + end, static_cast<std::size_t>(own - end + 1));
        std::memcpy(chars + start, form, static_cast<std::size_t>(size));
        data->length = newLength;
        return;
    }
    // At or past the end: nothing to cut, else pad with spaces up to pos.
    if (cp == 0 || size == 0) return;
    HStringData* data = BufGet(m_text, static_cast<int64_t>(pos) + size + 1, true, true);
    char* chars = data->Text();
    // Setting 'x' at 4 in "ab" fills bytes 2 and 3 with spaces and gives a length of 5.
    std::memset(chars + own, ' ', static_cast<std::size_t>(pos - own));
    std::memcpy(chars + pos, form, static_cast<std::size_t>(size));
    data->length = pos + size;
    chars[data->length] = '\0';
}

// Only A to Z change; accented and other non-ASCII letters keep their case.
void HString::MakeLower() {
    if (!m_text) return;
    HStringData* data = BufGet(m_text, Header()->length + 1, true, true);
    char* chars = data->Text();
    for (int i = 0; i < data->length; ++i) chars[i] = FoldAscii(chars[i]);
}

void HString::TrimLeft() {
    int own = GetLength();
    if (own <= 0) return;
    int k = 0;
    while (k < own && IsWhite(m_text[k])) ++k;
    // Returning before BufGet spares a shared text a needless copy.
    if (k == 0) return;
    HStringData* data = BufGet(m_text, own + 1, true, true);
    // Counts the NUL in; for a text of white space only, that NUL is all that moves.
    std::memmove(data->Text(), data->Text() + k, static_cast<std::size_t>(own - k + 1));
    data->length = own - k;
}

void HString::TrimRight() {
    int own = GetLength();
    if (own <= 0) return;
    int n = own;
    while (n > 0 && IsWhite(m_text[n - 1])) --n;
    if (n == own) return;
    HStringData* data = BufGet(m_text, own + 1, true, true);
    data->length = n;
    data->Text()[n] = '\0';
}

int HString::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result;
    try {
        // Formatting can throw when memory runs out, and va_end must run on that path too.
        result = FormatV(format, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
    return result;
}

int HString::FormatV(const char* format, va_list args) {
    if (!format || !format[0]) {
        SetLength(0);
        return 0;
    }
    // Holding the old buffer keeps arguments that point into the current
    // text readable while the result is written into a new buffer.
    HString hold;
    if (m_text) {
        // The second reference also forces BufGet below to allocate, since it reuses a block only
        // at a count of 1.
        ++Header()->refs;
        hold.m_text = m_text;
    }
    // The arguments are read once for measuring and again by vsnprintf, which works only if
    // GetFormatLength leaves args unconsumed.
    int needed = GetFormatLength(format, args);
    HStringData* data = BufGet(m_text, static_cast<int64_t>(needed) + 1, false, false);
    std::vsnprintf(data->Text(), static_cast<std::size_t>(needed) + 1, format, args);
    // A formatted NUL ends the text.
    data->length = static_cast<int32_t>(strnlen(data->Text(), static_cast<std::size_t>(needed)));
    data->Text()[data->length] = '\0';
    return data->length;
}

namespace {

int FindCodePoint(const char* text, int own, uint32_t cp, int start, bool noCase) {
    if (!text || start < 0 || start >= own) return -1;
    // A start in the middle of a character moves back, so that character can still be found: in
    // the bytes 61 C3 A9 62 a search for U+00E9 from 2 returns 1.
    start = CharStart(text, start);
    char form[4];
    int size = EncodeUtf8(cp, form);
    if (size == 0) return -1;
    const char* hit = SearchBytes(text + start, own - start, form, size, noCase);
    return hit ? static_cast<int>(hit - text) : -1;
}

// An empty or null pattern is not found, nor is anything from a start at or past the end. The
// result is a byte offset from the beginning of the text, not from start.
int FindPattern(const char* text, int own, const char* pattern, int start, bool noCase) {
    if (!pattern || !pattern[0]) return -1;
    if (!text || start < 0 || start >= own) return -1;
    if (pattern == text) return 0;
    const char* hit = SearchBytes(text + start, own - start, pattern, static_cast<int>(std::strlen(pattern)), noCase);
    return hit ? static_cast<int>(hit - text) : -1;
}

// Returns the difference of the first unequal bytes, taken as unsigned so that non-ASCII sorts
// after ASCII. With n at 0 or below the comparison runs to a NUL, so both texts must then be
// terminated.
int CompareBytes(const char* own, const char* text, int n, bool noCase) {
    const auto* a = reinterpret_cast<const unsigned char*>(own);
    const auto* b = reinterpret_cast<const unsigned char*>(text);
    for (int i = 0; n <= 0 || i < n; ++i) {
        // Equal bytes need no folding: names looked up are mostly found,
        // so most bytes compared are equal.
        if (a[i] == b[i]) {
            if (a[i] == 0) return 0;
            continue;
        }
        // Folding happens only after a mismatch: 'c' against 'D' gives 'c' - 'd' = -1, while 'c'
        // against 'C' gives equal values and the loop goes on.
        int x = noCase ? static_cast<unsigned char>(FoldAscii(static_cast<char>(a[i]))) : a[i];
        int y = noCase ? static_cast<unsigned char>(FoldAscii(static_cast<char>(b[i]))) : b[i];
        if (x != y) return x - y;
    }
    return 0;
}

}  // namespace

int HString::Find(uint32_t cp, int start) const { return FindCodePoint(m_text, GetLength(), cp, start, false); }

int HString::FindNoCase(uint32_t cp, int start) const { return FindCodePoint(m_text, GetLength(), cp, start, true); }

int HString::FindText(const char* text, int start) const { return FindPattern(m_text, GetLength(), text, start, false); }

int HString::FindTextNoCase(const char* text, int start) const {
    return FindPattern(m_text, GetLength(), text, start, true);
}

// In "abab" a search for "ab" with end 3 starts at candidate 2 and matches there, although the
// match runs to 4; with end 2 it finds 0. An end of -1 means the whole text, and 0 or a value past
// the length finds nothing.
int HString::ReverseSearch(const char* pattern, int patternLength, int end) const {
    int own = GetLength();
    if (patternLength <= 0 || own <= 0) return -1;
    if (end == -1) end = own;
    if (end > own || end <= 0) return -1;
    // Candidates are the character starts before end, last one first; a match
    // may run past end as long as it fits in the text.
    int candidate = CharStart(m_text, end - 1);
    for (;;) {
        if (own - candidate >= patternLength &&
            std::memcmp(m_text + candidate, pattern, static_cast<std::size_t>(patternLength)) == 0)
            return candidate;
        // Offset 0 is the last candidate; stepping back from it would leave the text.
        if (candidate == 0) return -1;
        candidate = CharStart(m_text, candidate - 1);
    }
}

int HString::ReverseFind(uint32_t cp, int end) const {
    char form[4];
    int size = EncodeUtf8(cp, form);
    // A code point without a UTF-8 form has size 0, which ReverseSearch answers with -1.
    return ReverseSearch(form, size, end);
}

int HString::ReverseFindText(const char* text, int end) const {
    if (!text || !text[0] || IsEmpty()) return -1;
    if (text == m_text) return 0;
    return ReverseSearch(text, static_cast<int>(std::strlen(text)), end);
}

int HString::ReverseFindText(const HString& text, int end) const { return ReverseFindText(text.GetText(), end); }

int HString::Compare(const char* text, int n) const {
    // Null and empty text are equal, and both sort before any non-empty text.
    if (!text || !text[0]) return IsEmpty() ? 0 : 1;
    if (IsEmpty()) return -1;
    if (text == m_text) return 0;
    int r = CompareBytes(m_text, text, n > 0 ? n : 0, false);
    if (n > 0) return r;
    // Only the unlimited comparison is reduced to -1, 0 or 1; with n above 0 callers get the raw
    // byte difference and should test just its sign.
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

int HString::CompareNoCase(const char* text, int n) const {
    if (!text || !text[0]) return IsEmpty() ? 0 : 1;
    if (IsEmpty()) return -1;
    if (text == m_text) return 0;
    return CompareBytes(m_text, text, n > 0 ? n : 0, true);
}

int HString::CompareChar(uint32_t cp) const {
    char form[5];
    int size = EncodeUtf8(cp, form);
    // The fifth byte of form is for this NUL after a four-byte character. Without a UTF-8 form the
    // comparison is against an empty text.
    form[size] = '\0';
    return Compare(form, -1);
}

int HString::Collate(const icu::Collator* collator, const char* text, int length) const {
    // Without a collator the order is by bytes, and length becomes the number of bytes to compare.
    if (!collator) return Compare(text, length);
    if (!text) {
        text = kEmptyText;
        length = 0;
    }
    if (length < 0) length = static_cast<int>(std::strlen(text));
    UErrorCode status = U_ZERO_ERROR;
    UCollationResult r =
        collator->compareUTF8(icu::StringPiece(GetText(), GetLength()), icu::StringPiece(text, length), status);
    // This value lies outside -1 to 1, so a collation failure can be told from a result.
    if (U_FAILURE(status)) return INT32_MIN;
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

// Returns whole characters, so the result may start before first and be longer than count. A
// negative first becomes 0 without shortening count.
HString HString::Mid(int first, int count) const {
    int own = GetLength();
    if (first < 0) first = 0;
    if (count <= 0 || first > own) return HString();
    // Clamping by subtraction keeps first + count from overflowing further down.
    if (count > own - first) count = own - first;
    if (first == 0 && count == own) return HString(*this);
    int start = CharStart(m_text, first);
    // In the bytes 61 C3 A9 62, first 2 and count 1 give start 1 and end 3, which is the complete
    // middle character.
    int end = CharEndBefore(m_text, first + count);
    if (end > own) end = own;
    HString result;
    if (end > start) BufSetBytes(result.m_text, m_text + start, end - start);
    return result;
}

HString HString::MidFrom(int first) const {
    int own = GetLength();
    if (first < 0) first = 0;
    if (first > own) return HString();
    if (first == 0) return HString(*this);
    // A first equal to the length stays there and leads to the empty result.
    int start = CharStart(m_text, first);
    HString result;
    if (own > start) BufSetBytes(result.m_text, m_text + start, own - start);
    return result;
}

HString HString::Left(int n) const {
    int own = GetLength();
    if (n <= 0) return HString();
    if (n >= own) return HString(*this);
    // The cut is rounded up to a character end: Left(2) of the bytes 61 C3 A9 62 returns 3 bytes,
    // where Truncate(2) keeps 1.
    int end = CharEndBefore(m_text, n);
    if (end > own) end = own;
    HString result;
    BufSetBytes(result.m_text, m_text, end);
    return result;
}

HString HString::Right(int n) const {
    int own = GetLength();
    if (n < 0) return HString();
    if (n >= own) return HString(*this);
    // Also widened to a whole character, so Right(2) of the bytes 61 C3 A9 62 returns 3 bytes; n =
    // 0 gives an empty string.
    int start = CharStart(m_text, own - n);
    HString result;
    if (own > start) BufSetBytes(result.m_text, m_text + start, own - start);
    return result;
}

HString HString::SpanExcluding(const char* set) const {
    if (IsEmpty()) return HString();
    if (!set || !set[0]) return HString(*this);
    // strcspn compares single bytes, so the set should be ASCII: a multi-byte character in it
    // would count as several separate bytes.
    return Left(static_cast<int>(std::strcspn(m_text, set)));
}

// ---- HByteString ----

HByteString::HByteString(const char* text, int length) { BufAssign(m_text, text, length, false); }

HByteString::HByteString(const HByteString& other) { BufAssignShared(m_text, other.m_text, false); }

HByteString& HByteString::operator=(HByteString&& other) noexcept {
    if (this != &other) {
        Release();
        m_text = other.m_text;
        other.m_text = nullptr;
    }
    return *this;
}

void HByteString::Release() { BufRelease(m_text); }

const char* HByteString::GetText() const { return m_text ? m_text : kEmptyText; }

HStringData* HByteString::GetBuffer(int n, bool grow, bool keep) { return BufGet(m_text, n, grow, keep); }

HStringData* HByteString::NewBuffer(int n, bool keep) { return BufNew(m_text, n, keep); }

void HByteString::Adopt(HStringData* data) { BufAdopt(m_text, data); }

// Sets the length before the content exists: the old bytes are kept, and those added behind them
// are undefined until the caller fills them through the returned pointer.
char* HByteString::GetBufferSetLength(int n) {
    if (n < 0) n = 0;
    HStringData* data = BufGet(m_text, static_cast<int64_t>(n) + 1, true, true);
    data->length = n;
    data->Text()[n] = '\0';
    return data->Text();
}

void HByteString::ReleaseBuffer(int n) { BufReleaseBuffer(m_text, n, false); }

// No character boundary is respected here, so the length becomes exactly n.
void HByteString::SetLength(int n) { BufSetLength(m_text, n, false); }

void HByteString::Assign(const char* bytes, int length) { BufAssign(m_text, bytes, length, false); }

void HByteString::AssignString(const HByteString& other) { BufAssignShared(m_text, other.m_text, false); }

int HByteString::Append(const char* bytes, int length) { return BufAppend(m_text, bytes, length); }

int HByteString::AppendChar(char c) {
    int own = GetLength();
    // Room for the new byte and the NUL. A NUL passed as c is stored as data and counted in the
    // length.
    HStringData* data = BufGet(m_text, static_cast<int64_t>(own) + 2, true, true);
    data->Text()[own] = c;
    data->length = own + 1;
    data->Text()[own + 1] = '\0';
    return data->length;
}

void HByteString::SetAt(int pos, char c) {
    if (!m_text || pos < 0) return;
    int own = Header()->length;
    if (pos < own) {
        HStringData* data = BufGet(m_text, own + 1, true, true);
        data->Text()[pos] = c;
        // Writing a NUL inside the text ends it there, so the length follows.
        if (c == '\0') data->length = pos;
        return;
    }
    HStringData* data = BufGet(m_text, static_cast<int64_t>(pos) + 2, true, true);
    char* chars = data->Text();
    std::memset(chars + own, ' ', static_cast<std::size_t>(pos - own));
    // Past the end a NUL is stored like any other byte and counted, unlike in HString, which
    // ignores it there.
    chars[pos] = c;
    data->length = pos + 1;
    chars[pos + 1] = '\0';
}

int HByteString::FindText(const char* text, int start) const {
    return FindPattern(m_text, GetLength(), text, start, false);
}

HByteString HByteString::Mid(int first, int count) const {
    int own = GetLength();
    if (first < 0) first = 0;
    if (count <= 0 || first > own) return HByteString();
    if (count > own - first) count = own - first;
    if (first == 0 && count == own) return HByteString(*this);
    HByteString result;
    // The bytes are taken exactly as asked, without widening, so a multi-byte character may be
    // split.
    if (count > 0) BufSetBytes(result.m_text, m_text + first, count);
    return result;
}
