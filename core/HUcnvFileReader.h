// Reads the bytes of an open file as Unicode code points through an ICU
// converter, chosen by charset name or detected from the first block of the
// file, without reading the file whole. A code point can be pushed back, and
// closing the reader leaves the file at the first character not yet read,
// so that a caller can go on with the file from there.
#pragma once

#include <cstdint>

#include "core/HByteString.h"

class HFile;
struct UConverter;

class HUcnvFileReader {
public:
    static constexpr int kUnitCount = 4095;    // UTF-16 units of the buffer
    static constexpr int kInputBlock = 4096;   // bytes converted per fill
    static constexpr int kHistory = 2;         // units kept for UngetChar

    HUcnvFileReader() = default;
    virtual ~HUcnvFileReader();
    HUcnvFileReader(const HUcnvFileReader&) = delete;
    HUcnvFileReader& operator=(const HUcnvFileReader&) = delete;

    // Closes a previous file, then reads the open file (not owned) from its
    // current position. A given charset name picks the converter; an empty
    // one lets the first block decide (DetectCharset). A name ICU refuses
    // falls back to UTF-8. HFileException cause 6 for a null file.
    bool Open(HFile* file, const char* charset);
    // The next code point (surrogate pairs joined), -1 at the end. A
    // byte-order mark at the very start of the file is skipped. Cause 6
    // without a file.
    int32_t GetChar();
    // Pushes a code point back in front of the next one; -1 when it is above
    // U+10FFFF or there is no room (two units are kept). Cause 6 without a
    // file.
    int32_t UngetChar(int32_t codePoint);
    // Seeks the file (origin 0 begin, 1 current, else end) and drops what was
    // buffered; the new file position. Cause 6 without a file.
    int32_t Seek(int32_t offset, int origin);
    // The byte offset in the file of the first character not yet read.
    // Cause 6 without a file.
    int32_t GetBytePosition();
    // Moves the file to the first character not yet read and releases the
    // converter and the buffers.
    void Close();

private:
    void CheckFile() const;
    void Reset();
    void FillBuffer();
    void OpenConverter(const char* charset, const char* bytes, int length);

    HFile* m_file = nullptr;
    UConverter* m_converter = nullptr;
    HByteString m_pending;
    char16_t* m_units = nullptr;
    int32_t m_read = 0;
    int32_t m_end = 0;
    int32_t m_base = 0;
    int32_t* m_offsets = nullptr;
};
