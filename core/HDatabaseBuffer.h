#pragma once
// HDatabaseBuffer: the cursor over one stored record. Every stored object is
// archived into the same bytes for both storage engines, little-endian.
//
// Record layout (one record per stored object):
//
// | offset | width     | content                                              |
// |--------|-----------|------------------------------------------------------|
// | 0      | int32     | capacity c: smallest power of two >= 64 holding the  |
// |        |           | record, at most 0x4000000                            |
// | 4      | uint32    | object id                                            |
// | 8      | 6 + k     | registered class name, current string form           |
// | 14 + k | ...       | the class's own archive                              |
// | ...    | ...       | zero bytes up to c                                   |
//
// Archived string, current form (what the writer produces), 6 + n bytes:
//
// | offset | width  | content                      |
// |--------|--------|------------------------------|
// | 0      | uint16 | n & 0xFFFF                   |
// | 2      | uint16 | 0xFFFE (the marker)          |
// | 4      | uint16 | n >> 16                      |
// | 6      | n      | UTF-8 text, no terminator    |
//
// Archived string, old form (only read), 4 + n bytes:
//
// | offset | width | content                                     |
// |--------|-------|---------------------------------------------|
// | 0      | int32 | n                                           |
// | 4      | n     | text in Shift_JIS (plain ASCII taken as is) |
//
// The first four bytes as an int32 w tell the forms apart: the upper half
// 0xFFFE (w + 0x20000 <= 0xFFFF unsigned) is the current form. A length of 0
// or below in either form is the empty string, with the header consumed.
//
// Other fixed widths: int16 (2, read zero-extended), int32 / uint32 (4),
// double (8, IEEE 754 binary64).

#include <cstdint>

class HFile;
class HString;

// Process-wide archive settings (the process is single-threaded).
// Maximum string length: -1 (no limit) by default; 0 or below means no limit.
void SetArchiveMaxStringLength(int32_t maxLength);
int32_t GetArchiveMaxStringLength();
// Strict mode (default 1): reads past the end throw HToolsException 3.
void SetArchiveStrictMode(int32_t strict);
int32_t GetArchiveStrictMode();

// The string length limit the checking tools read with (64 MiB).
constexpr int32_t kArchiveCheckMaxStringLength = 0x4000000;

class HDatabaseBuffer {
public:
    // Kinds handed to the overflow handlers: the failing operation.
    enum OverflowKind : int32_t {
        kOverflowInt16 = 1,
        kOverflowInt32 = 2,
        kOverflowUInt32 = 3,
        kOverflowDouble = 4,
        kOverflowString = 5,
        kOverflowBytes = 6,
    };

    HDatabaseBuffer() = default;
    HDatabaseBuffer(const HDatabaseBuffer&) = delete;
    HDatabaseBuffer& operator=(const HDatabaseBuffer&) = delete;
    virtual ~HDatabaseBuffer();

    // Allocate(n), then reads up to n bytes from the file's position; the
    // cursor stays at the start. Returns the count read (the rest stays 0).
    virtual int32_t ReadFrom(HFile& file, int32_t n);
    // Reads over foreign memory, which is never freed nor reallocated.
    virtual void Attach(const void* memory, int32_t n);
    virtual char* GetData();
    // Writes the bytes from the start up to the cursor.
    virtual void WriteTo(HFile& file);
    // Owned zero-filled memory of n bytes, cursor at the start.
    virtual void Allocate(int32_t n);
    virtual void Free();

    virtual int32_t ReadInt16();
    virtual int32_t ReadInt32();
    virtual uint32_t ReadUInt32();
    virtual double ReadDouble();
    // keepRaw: 1 keeps the undecoded old-form bytes beside the text.
    virtual void ReadString(HString& out, int32_t keepRaw);
    virtual void ReadBytes(void* destination, int32_t n);

    virtual bool WriteInt16(int32_t value);
    virtual bool WriteInt32(int32_t value);
    virtual bool WriteUInt32(uint32_t value);
    virtual bool WriteDouble(double value);
    virtual bool WriteString(const char* text, int32_t length = -1);
    virtual bool WriteString(const HString& text);
    virtual bool WriteBytes(const void* data, int32_t n);

    // A read found fewer bytes than it needs: throws HToolsException 3 in
    // strict mode, else returns and the read yields 0 or the empty string.
    virtual void OnReadOverflow(int32_t kind, int32_t size);
    // A write found too little room; does nothing.
    virtual void OnWriteOverflow(int32_t kind, const void* data, int32_t size);

    // Cursor arithmetic for the engines and record readers.
    int32_t GetPosition() const { return static_cast<int32_t>(m_cursor - m_start); }
    void SetPosition(int32_t position);
    int32_t GetSize() const { return static_cast<int32_t>(m_limit - m_start); }
    int32_t GetRemaining() const { return static_cast<int32_t>(m_limit - m_cursor); }
    const char* GetCursor() const { return m_cursor; }
    bool IsAttached() const { return m_attached != 0; }

private:
    bool CanRead(int32_t kind, int32_t width);
    bool CanWrite(int32_t kind, const void* data, int32_t width);

    char* m_start = nullptr;
    char* m_cursor = nullptr;
    char* m_limit = nullptr;
    int32_t m_attached = 0;
};

// The archived size of a string of byteLength bytes in the current form.
inline int32_t GetArchiveStringSize(int32_t byteLength) { return 6 + byteLength; }
