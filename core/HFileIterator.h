// A byte iterator over an open file that moves both ways through the file
// without reading it whole: it keeps a window of up to 4,095 bytes and loads
// the neighbouring part when it walks off either end of the window.
//
// Position = window start + index of the current byte in the window. The
// index is -1 before the first byte of the file and one past the window's
// last byte at the end of the file. Every value the iterator yields is the
// raw byte (0-255); 0xFF also stands for "no byte" (before the start, at the
// end).
#pragma once

#include <cstdint>

#include "core/HByteString.h"

class HFile;

// The operations every byte iterator of the file readers offers. (The markup
// parsers have an input interface of their own, HBasicInputIterator; this
// one has another name so that no two classes of the program share one.)
template <class T>
class HByteIterator {
public:
    virtual ~HByteIterator() = default;
    virtual bool IsValid() const = 0;
    virtual bool IsAtBegin() const = 0;
    virtual bool IsAtEnd() const = 0;
    virtual int32_t GetPosition() const = 0;
    virtual int32_t GetLength() const = 0;
    virtual T PeekPrevious() = 0;
    virtual T PeekNext() = 0;
    virtual HByteIterator& Increment() = 0;
    virtual HByteIterator& Decrement() = 0;
    virtual T GetCurrent() const = 0;
};

class HFileIterator : public HByteIterator<unsigned char> {
public:
    static constexpr int32_t kWindowSize = 4095;

    HFileIterator() = default;
    explicit HFileIterator(HFile* file) { Attach(file); }
    HFileIterator(const HFileIterator& other) { Assign(other); }
    HFileIterator& operator=(const HFileIterator& other)
    {
        Assign(other);
        return *this;
    }
    ~HFileIterator() override = default;

    // index >= 0 and position < length.
    bool IsValid() const override;
    bool IsAtBegin() const override;
    bool IsAtEnd() const override;
    int32_t GetPosition() const override;
    int32_t GetLength() const override;
    // The byte before / after the current one, read from the file (its
    // position restored) when it lies outside the window; 0xFF past either
    // end. Cause 6 without a file.
    unsigned char PeekPrevious() override;
    unsigned char PeekNext() override;
    HFileIterator& Increment() override;
    HFileIterator& Decrement() override;
    // The current byte, 0xFF when not valid.
    unsigned char GetCurrent() const override;

    // Binds the iterator to an open file (not owned) at the file's current
    // position: there the window is the next bytes and the index 0; at the
    // end of the file the window is the last bytes and the iterator stands at
    // the end. Null resets the iterator. Attaching again after the file was
    // moved re-reads the window there.
    virtual void Attach(HFile* file);
    // Steps forward and returns the new current byte (0xFF at the end).
    // Cause 6 without a file.
    virtual unsigned char Next();
    // Steps back and returns the new current byte (0xFF before the start,
    // where the index becomes -1). Cause 6 without a file, cause 9 when the
    // file yields nothing where the window should be.
    virtual unsigned char Previous();
    // This position minus the other's.
    virtual int32_t Distance(const HFileIterator& other) const;
    virtual void Assign(const HFileIterator& other);

    HFile* GetFile() const { return m_file; }

private:
    void CheckFile() const;
    // Loads up to count bytes at offset into the window; the count read.
    int32_t LoadWindow(int32_t offset, int32_t count);
    // The single byte at offset, read without moving the file.
    unsigned char ReadByteAt(int32_t offset);
    // The byte step places from the current one (PeekPrevious, PeekNext).
    unsigned char PeekBy(int32_t step);

    HFile* m_file = nullptr;
    int32_t m_length = 0;
    int32_t m_windowStart = 0;
    int32_t m_index = 0;
    HByteString m_window;
};
