#pragma once

// Byte input of the XML parser: a text in memory, or an open file read
// through a small window. Both give every byte as a value 0-255; positions
// and lengths are byte offsets.

#include <cstdint>

#include "markup/HBasicInputIterator.h"

class HFile;

// Bytes of a text the iterator does not own: the text must outlive it.
template <>
class HBasicStringInputIterator<0, unsigned char> : public HBasicInputIterator<unsigned char> {
public:
    HBasicStringInputIterator() = default;
    // A negative length means up to the NUL; a null text is an empty input.
    HBasicStringInputIterator(const char* text, int length) { Reset(text, length); }

    void Reset(const char* text, int length);

    bool IsValid() const override { return m_text != nullptr && m_position >= 0 && m_position < m_length; }
    bool IsAtStart() const override { return m_position == 0; }
    bool IsAtEnd() const override { return m_position == m_length; }
    int GetPosition() const override { return m_position; }
    int GetLength() const override { return m_length; }
    unsigned char PeekPrevious() const override;
    unsigned char PeekNext() const override;
    void MoveNext() override;
    void MovePrevious() override;
    unsigned char Current() const override;

private:
    const char* m_text = nullptr;
    int m_position = 0;
    int m_length = 0;
};

using HByteStringIterator = HBasicStringInputIterator<0, unsigned char>;

// Bytes of an open file from its current position on (position 0 of the
// iterator is the file position at construction). The file stays the
// caller's and must stay open while the iterator is used. Read failures of
// the file pass on as HFileException.
class HByteFileIterator : public HBasicInputIterator<unsigned char> {
public:
    explicit HByteFileIterator(HFile& file);

    bool IsValid() const override { return m_position >= 0 && m_position < m_length; }
    bool IsAtStart() const override { return m_position == 0; }
    bool IsAtEnd() const override { return m_position == m_length; }
    int GetPosition() const override { return m_position; }
    int GetLength() const override { return m_length; }
    unsigned char PeekPrevious() const override;
    unsigned char PeekNext() const override;
    void MoveNext() override;
    void MovePrevious() override;
    unsigned char Current() const override;

private:
    static constexpr int kWindowSize = 4096;

    // The byte at pos (0 <= pos < length), reading its window when needed.
    unsigned char ByteAt(int pos) const;

    HFile& m_file;
    int32_t m_origin = 0;
    int m_position = 0;
    int m_length = 0;
    mutable unsigned char m_window[kWindowSize];
    mutable int m_windowStart = 0;
    mutable int m_windowLength = 0;
};
