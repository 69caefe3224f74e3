#include "markup/HBasicInputIterator.h"

#include <cstring>

#include <unicode/utf8.h>

namespace {

const uint8_t* Bytes(const char* text) { return reinterpret_cast<const uint8_t*>(text); }

bool IsTrail(uint8_t b) { return (b & 0xC0) == 0x80; }

// Where MoveNext lands from pos: a lead byte takes the continuation bytes
// that follow it, at most as many as it announces, never past the length.
int StepForward(const uint8_t* s, int pos, int length) {
    uint8_t b = s[pos++];
    if (b >= 0xC0 && b <= 0xFD) {
        int n = b < 0xE0 ? 1 : b < 0xF0 ? 2 : b < 0xF8 ? 3 : b < 0xFC ? 4 : 5;
        while (n-- > 0 && pos < length && IsTrail(s[pos])) ++pos;
    }
    return pos;
}

}  // namespace

void HBasicStringInputIterator<1, int>::Reset(const char* text, int length) {
    m_position = 0;
    if (!text) {
        m_text = nullptr;
        m_length = 0;
        return;
    }
    if (length < 0) length = static_cast<int>(std::strlen(text));
    m_text = length > 0 ? text : nullptr;
    m_length = length > 0 ? length : 0;
}

int HBasicStringInputIterator<1, int>::PeekPrevious() const {
    if (!m_text || m_position <= 0) return 0;
    int i = m_position;
    UChar32 c;
    U8_PREV(Bytes(m_text), 0, i, c);
    return c;
}

int HBasicStringInputIterator<1, int>::PeekNext() const {
    if (!IsValid()) return 0;
    int i = StepForward(Bytes(m_text), m_position, m_length);
    if (i >= m_length) return 0;
    UChar32 c;
    U8_NEXT(Bytes(m_text), i, m_length, c);
    return c;
}

void HBasicStringInputIterator<1, int>::MoveNext() {
    if (!IsValid()) return;
    m_position = StepForward(Bytes(m_text), m_position, m_length);
}

void HBasicStringInputIterator<1, int>::MovePrevious() {
    if (!m_text || m_position <= 0) return;
    if (m_position > m_length) m_position = m_length;
    int i = m_position;
    U8_BACK_1(Bytes(m_text), 0, i);
    m_position = i;
}

int HBasicStringInputIterator<1, int>::Current() const {
    if (!IsValid()) return 0;
    const uint8_t* s = Bytes(m_text);
    uint8_t b = s[m_position];
    if (b < 0x80) return b;
    if (IsTrail(b)) return 0xFFFD;
    int i = m_position;
    UChar32 c;
    U8_NEXT(s, i, m_length, c);
    // A sequence that ICU reads shorter than our step (an over-long or
    // surrogate form) is ill-formed as a whole.
    if (c < 0 || i != StepForward(s, m_position, m_length)) return 0xFFFD;
    return c;
}
