// Files over descriptors, opened with the program's own open-flag word.
//
// Open-flag word (32 bits, kept by the open file):
//
// | bits     | meaning                                                       |
// |----------|---------------------------------------------------------------|
// | 0x0003   | access: 0 or 1 read only, 2 write only, 3 read and write      |
// | 0x00F0   | share: 0x10 deny others read and write, 0x20 deny write,      |
// |          | 0x30 deny read, anything else (0x80, 0) deny nothing          |
// | 0x1000   | create when missing (and truncate unless 0x2000)              |
// | 0x2000   | with 0x1000: keep an existing file's content                  |
// | 0x4000   | text: LF in memory, CR LF on disk (streams only)              |
// | 0x8000   | binary: bytes as they are; wins over 0x4000                   |
// | 0x10000  | temporary: the file is removed when it is closed              |
// | 0x20000  | with 0x1000: fail when the file exists                        |
// | 0x40000  | append: every write goes to the end                           |
//
// A created file is readable and writable (0660) for access 2 and 3 and
// read-only (0440) for access 0 and 1. Offsets and lengths are signed 32-bit:
// a file is limited to 2 GiB - 1 bytes.
//
// Failures of an open file throw HFileException with the cause of the last
// system error; operations on a closed file throw cause 6 (invalidFile).
// The open operations never throw: they return false and fill the optional
// error object (cause 0 when already open, 3 for an empty path).
#pragma once

#include <cstdint>

#include "core/HException.h"
#include "core/HString.h"

enum : uint32_t {
    kFileAccessMask = 0x0003,
    kFileRead = 0x0001,
    kFileWrite = 0x0002,
    kFileReadWrite = 0x0003,
    kFileShareMask = 0x00F0,
    kFileShareDenyAll = 0x0010,
    kFileShareDenyWrite = 0x0020,
    kFileShareDenyRead = 0x0030,
    kFileShareDenyNone = 0x0080,
    kFileCreate = 0x1000,
    kFileNoTruncate = 0x2000,
    kFileText = 0x4000,
    kFileBinary = 0x8000,
    kFileTemporary = 0x10000,
    kFileExclusive = 0x20000,
    kFileAppend = 0x40000,
    // A file only this open reaches while it is open (platform::kOpenPrivate):
    // the share bits are not recorded.
    kFilePrivate = 0x80000,
};

class HFile {
public:
    HFile();
    HFile(const HFile&) = delete;
    HFile& operator=(const HFile&) = delete;

    // The part of the path after the last separator (ExtractFileName).
    virtual bool GetFileName(HString& out);
    // The same without the extension after the last '.'.
    virtual bool GetFileTitle(HString& out);
    // Sets access and modification time (0 = now); false when closed or
    // when the platform refuses.
    virtual bool SetFileTime(int32_t timeStamp);
    // The same for the file at path, which need not be open.
    static bool SetFileTimeOf(const char* path, int32_t timeStamp);
    virtual ~HFile();
    // OpenDescriptor with binary forced.
    virtual bool Open(const char* path, uint32_t flags, HFileException* error = nullptr);
    // Closes the descriptor (a temporary file is removed); nothing when
    // closed. A failing close throws and leaves the object as it was.
    virtual void Close();
    // A new heap HFile on a duplicate descriptor with the same path; its mode
    // word stays 0. The caller deletes it.
    virtual HFile* Duplicate();
    virtual bool IsOpen() const;
    // Reads up to count bytes; 0 at end of file.
    virtual int32_t Read(void* buffer, int32_t count);
    // Fixed-size reads; swapped unless native (false native = big-endian on
    // this little-endian machine). A short read leaves the missing bytes 0.
    virtual int16_t ReadInt16(bool native);
    virtual int32_t ReadInt32(bool native);
    virtual uint32_t ReadUInt32(bool native);
    virtual double ReadDouble(bool native);
    virtual int32_t Write(const void* buffer, int32_t count);
    // Reads up to count bytes at offset (fewer only at the end of the file)
    // and writes count bytes at offset, each in one system call and without
    // moving the file position. Offsets and the end of a write stay within
    // the 2 GiB - 1 limit.
    int32_t ReadAt(int32_t offset, void* buffer, int32_t count);
    void WriteAt(int32_t offset, const void* buffer, int32_t count);
    virtual void WriteInt16(int16_t value, bool native);
    virtual void WriteInt32(int32_t value, bool native);
    virtual void WriteUInt32(uint32_t value, bool native);
    virtual void WriteDouble(double value, bool native);
    // Commits the data to disk when open with write access.
    virtual void Flush();
    // origin 0 begin, 1 current, anything else end; the new position.
    virtual int32_t Seek(int32_t offset, int origin);
    virtual int32_t SeekToBegin();
    virtual int32_t SeekToEnd();
    virtual int32_t GetLength();
    // Extends with zero bytes or truncates; returns 0.
    virtual int32_t SetLength(int32_t length);
    virtual int32_t GetPosition();
    virtual const HString& GetFilePath() const;
    // Locks length bytes at position without waiting (cause 12 when another
    // open holds them); returns position, -1 when closed.
    virtual int32_t LockRange(int32_t position, int32_t length);
    virtual int32_t UnlockRange(int32_t position, int32_t length);
    // Translations of the flag word (platform::OpenFlags, platform::ShareMode,
    // permission bits).
    virtual unsigned ToOpenFlags(uint32_t flags);
    virtual int ToShareFlags(uint32_t flags);
    virtual int ToPermissionFlags(uint32_t flags);
    virtual bool OpenDescriptor(const char* path, uint32_t flags, HFileException* error, bool forceBinary);

    int GetDescriptor() const { return m_descriptor; }
    uint32_t GetMode() const { return m_mode; }

protected:
    // Throws cause 6 unless a descriptor is open.
    void CheckOpen() const;

    // Where the descriptor's offset stands after this object's last system
    // call on it (-1: not known, ask the kernel): only this object moves it
    // until a duplicate shares it.
    int64_t KernelOffset();
    void SetKernelOffset(int64_t offset) { m_offset = m_sharedOffset ? -1 : offset; }
    // Forgets the offset, for good while shared is true.
    void ForgetOffset(bool shared) {
        m_offset = -1;
        m_sharedOffset = shared;
    }

    int m_descriptor;
    uint32_t m_mode;
    HString m_path;

private:
    int64_t m_offset = -1;
    bool m_sharedOffset = false;
};

// Opens with file.Open, retrying while another process holds the file: 100 ms
// apart (10 ms for deny-all opens) for seconds (one try for seconds <= 0).
// Gives up at once on any cause other than 11 and 12; the error keeps the
// last cause.
bool OpenFileWithRetry(HFile& file, const char* path, uint32_t flags, HFileException* error, int seconds);

// Copies the whole content of an open file into a new (or truncated)
// destination, leaving the source's position as it was. With mustNotExist an
// existing destination gives false.
bool CopyOpenFileTo(HFile& source, const char* destination, bool mustNotExist);

// Throws HFileException with the cause of the last system error.
[[noreturn]] void ThrowLastFileError();
