#pragma once

// Input iterators of the markup parsers: an abstract cursor over the
// characters of an input (code points for text, bytes for files), and the
// UTF-8 text iterator that walks a text it does not own.

#include "core/HString.h"

// Abstract cursor over an input of characters of type T. It holds nothing;
// implementations keep the input and the position.
template <typename T>
class HBasicInputIterator {
public:
    virtual ~HBasicInputIterator() = default;
    // True while the position lies inside the input.
    virtual bool IsValid() const = 0;
    virtual bool IsAtStart() const = 0;
    virtual bool IsAtEnd() const = 0;
    // Byte position and byte length of the input.
    virtual int GetPosition() const = 0;
    virtual int GetLength() const = 0;
    // The character before the position (0 at the start or without input).
    virtual T PeekPrevious() const = 0;
    // The character after the current one (0 when none follows).
    virtual T PeekNext() const = 0;
    // Steps over the current character.
    virtual void MoveNext() = 0;
    // Steps back one character.
    virtual void MovePrevious() = 0;
    // The character at the position (0 when IsValid is false).
    virtual T Current() const = 0;
};

// Text iterators by encoding; encoding 1 is UTF-8 giving code points.
template <int Encoding, typename T>
class HBasicStringInputIterator;

// Code points over a UTF-8 text that the iterator does not own: the text must
// outlive it. Positions are byte offsets.
//
// Stepping forward skips a lead byte (0xC0-0xFD) together with the
// continuation bytes (10xxxxxx) that follow it, at most as many as the lead
// announces; an ASCII byte is always its own step, so a markup character is
// never swallowed by a broken sequence. Current() gives the code point at the
// position; an ill-formed or truncated sequence (and a stray continuation
// byte) reads as U+FFFD, so text rebuilt from the code points is always
// well-formed UTF-8. PeekPrevious/PeekNext decode with ICU's safe rules and
// give a negative value for an ill-formed sequence.
template <>
class HBasicStringInputIterator<1, int> : public HBasicInputIterator<int> {
public:
    HBasicStringInputIterator() = default;
    // A negative length means the text is NUL-terminated; a null text or a
    // length of 0 gives an empty iterator.
    HBasicStringInputIterator(const char* text, int length) { Reset(text, length); }
    explicit HBasicStringInputIterator(const HString& text) { Reset(text); }

    void Reset(const char* text, int length);
    void Reset(const HString& text) { Reset(text.GetText(), text.GetLength()); }

    bool IsValid() const override { return m_text && m_position >= 0 && m_position < m_length; }
    bool IsAtStart() const override { return m_position == 0; }
    bool IsAtEnd() const override { return m_position == m_length; }
    int GetPosition() const override { return m_position; }
    int GetLength() const override { return m_length; }
    int PeekPrevious() const override;
    int PeekNext() const override;
    void MoveNext() override;
    void MovePrevious() override;
    int Current() const override;

private:
    const char* m_text = nullptr;
    int m_position = 0;
    int m_length = 0;
};

using HUtf8InputIterator = HBasicStringInputIterator<1, int>;
