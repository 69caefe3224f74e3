/*
 * Reads, writes, seeks and locks files through platform descriptors and reports failures as
 * HFileException. A successful open sets descriptor, mode and path together, and Close resets
 * them. Most operations start with CheckOpen and, when a platform call fails, go to
 * ThrowLastFileError, which reads the last system error and so must run before another call
 * replaces it. m_offset mirrors the kernel's file offset to spare Write a seek before each call,
 * so code that moves the offset must update or forget the mirror. ReadAt and WriteAt leave it
 * alone.
 */
#include "core/HFile.h"

#include <cstring>
#include <limits>
#include <new>

#include "core/FileSystem.h"
#include "core/ToolFunctions.h"
#include "platform/PlatformClock.h"
#include "platform/PlatformError.h"
#include "platform/PlatformFile.h"
#include "platform/PlatformWait.h"
#include "platform/ShareLock.h"

#include <errno.h>

namespace {

// The largest offset, 2147483647, held in 64 bits so that sums compared with it do not wrap.
constexpr int64_t kMaxFileOffset = std::numeric_limits<int32_t>::max();

// Callers may pass no error object. The whole exception is replaced, so its file and line go back
// to the defaults too.
void SetCause(HFileException* error, int cause) {
    if (error) *error = HFileException(cause);
}

[[noreturn]] void ThrowCause(int cause) { throw HFileException(cause); }

// Scalars go to and from the file in host order, byte-swapped unless native.
template <class T>
T ReadScalar(HFile& file, bool native) {
    // Starts at 0 because Read may deliver fewer bytes and its count is not checked here. If only
    // the byte 0x01 is left, a big-endian int16 read gives 0x0100, that is 256, and no error.
    T value = 0;
    file.Read(&value, sizeof(T));
    if (!native) ByteSwap(&value, sizeof(T));
    return value;
}

template <class T>
void WriteScalar(HFile& file, T value, bool native) {
    // The value is this function's own copy, so swapping it does not disturb the caller's
    // variable.
    if (!native) ByteSwap(&value, sizeof(T));
    file.Write(&value, sizeof(T));
}

}  // namespace

void ThrowLastFileError() { throw HFileException(GetFileErrorCause()); }

HFile::HFile() : m_descriptor(-1), m_mode(0) {}

// The result of the close is dropped, because an exception leaving a destructor ends the program.
// Call Close first where a failed close must be noticed.
HFile::~HFile() {
    if (m_descriptor != -1) {
        platform::CloseFile(m_descriptor);
        m_descriptor = -1;
    }
}

bool HFile::GetFileName(HString& out) { return ExtractFileName(m_path.GetText(), out); }

bool HFile::GetFileTitle(HString& out) { return ExtractFileTitle(m_path.GetText(), out); }

namespace {

// Seconds since 1970 of a time stamp; 0 is now.
int64_t StampSeconds(int32_t timeStamp) {
    // Since 0 stands for now, the first second of 1970 cannot be asked for. File times count units
    // of 100 ns, hence the division by 10,000,000 below.
    if (timeStamp != 0) return timeStamp;
    return int64_t(platform::GetSystemTimeAsFileTime() / 10000000ULL) -
           int64_t(platform::kFileTimeEpochOffset / 10000000ULL);
}

}  // namespace

bool HFile::SetFileTime(int32_t timeStamp) {
    if (m_descriptor == -1) return false;
    return platform::SetFileTimes(m_descriptor, StampSeconds(timeStamp)) == 0;
}

bool HFile::SetFileTimeOf(const char* path, int32_t timeStamp) {
    return path != nullptr && *path != '\0' && platform::SetPathTimes(path, StampSeconds(timeStamp)) == 0;
}

bool HFile::Open(const char* path, uint32_t flags, HFileException* error) {
    return OpenDescriptor(path, flags, error, true);
}

void HFile::Close() {
    if (m_descriptor == -1) return;
    int fd = m_descriptor;
    // The descriptor is gone after close(2) even when it reports an error,
    // so the object is reset first: closing the number again could close a
    // descriptor that someone else has been given meanwhile.
    m_descriptor = -1;
    m_mode = 0;
    m_path.Release();
    // Ends any sharing with a duplicate as well: the next open gets an offset of its own.
    ForgetOffset(false);
    if (platform::CloseFile(fd) != 0) ThrowLastFileError();
}

HFile* HFile::Duplicate() {
    CheckOpen();
    int fd = platform::DuplicateFile(m_descriptor);
    if (fd < 0) ThrowLastFileError();
    HFile* copy = new (std::nothrow) HFile();
    // The allocation returns null instead of throwing, so that the new descriptor can be closed
    // before the exception leaves.
    if (!copy) {
        platform::CloseFile(fd);
        throw HBadAllocException();
    }
    copy->m_descriptor = fd;
    copy->m_path = m_path;
    // Both move the one offset from now on.
    copy->ForgetOffset(true);
    // While sharing is on, SetKernelOffset stores -1 and KernelOffset asks the kernel every time.
    // This lasts until the object is closed, even if the copy is deleted earlier.
    ForgetOffset(true);
    return copy;
}

bool HFile::IsOpen() const { return m_descriptor != -1; }

void HFile::CheckOpen() const {
    if (m_descriptor == -1) ThrowCause(kFileErrorInvalidFile);
}

int32_t HFile::Read(void* buffer, int32_t count) {
    CheckOpen();
    if (count <= 0) return 0;
    int64_t n = platform::ReadFile(m_descriptor, buffer, count);
    if (n < 0) {
        // After a failed read the offset is no longer relied on. Passing the current flag back
        // keeps the sharing state as it is.
        ForgetOffset(m_sharedOffset);
        ThrowLastFileError();
    }
    // Advances by the bytes really read: at offset 100, a read of 80 that gets 50 leaves 150. An
    // unknown offset stays -1.
    if (m_offset >= 0) m_offset += n;
    return int32_t(n);
}

// Seeking by 0 from the current position reports the offset without moving it. A negative result
// means failure, and the callers throw for it.
int64_t HFile::KernelOffset() {
    if (m_offset >= 0) return m_offset;
    int64_t position = platform::SeekFile(m_descriptor, 0, 1);
    if (position >= 0) SetKernelOffset(position);
    return position;
}

int16_t HFile::ReadInt16(bool native) { return ReadScalar<int16_t>(*this, native); }

int32_t HFile::ReadInt32(bool native) { return ReadScalar<int32_t>(*this, native); }

uint32_t HFile::ReadUInt32(bool native) { return ReadScalar<uint32_t>(*this, native); }

double HFile::ReadDouble(bool native) { return ReadScalar<double>(*this, native); }

int32_t HFile::Write(const void* buffer, int32_t count) {
    CheckOpen();
    if (count <= 0) return 0;
    // The formats use signed 32-bit offsets: no file may grow past 2 GiB - 1.
    const bool append = (m_mode & kFileAppend) != 0;
    // Appended data lands at the end of the file wherever the offset stands, so the limit is
    // measured from the length.
    int64_t position = append ? platform::GetFileLength(m_descriptor) : KernelOffset();
    if (position < 0) ThrowLastFileError();
    // Refuses the write before any byte goes out: 2147483000 + 1000 is over the limit. Setting
    // EFBIG first gives ThrowLastFileError a system error to derive the cause from.
    if (position + count > kMaxFileOffset) {
        PlatformSetLastError(EFBIG);
        ThrowLastFileError();
    }
    int64_t n = platform::WriteFile(m_descriptor, buffer, count);
    // A short write counts as a failure too, and part of the data may already be in the file. On
    // success the result is therefore always count.
    if (n != count) {
        ForgetOffset(m_sharedOffset);
        ThrowLastFileError();
    }
    // An appending write ends where another writer may have moved the end.
    if (append)
        ForgetOffset(m_sharedOffset);
    else
        SetKernelOffset(position + count);
    return count;
}

int32_t HFile::ReadAt(int32_t offset, void* buffer, int32_t count) {
    CheckOpen();
    if (offset < 0) ThrowCause(kFileErrorBadSeek);
    if (count <= 0) return 0;
    int64_t n = platform::ReadFileAt(m_descriptor, buffer, count, offset);
    if (n < 0) ThrowLastFileError();
    return int32_t(n);
}

void HFile::WriteAt(int32_t offset, const void* buffer, int32_t count) {
    CheckOpen();
    if (offset < 0) ThrowCause(kFileErrorBadSeek);
    if (count <= 0) return;
    // The offset is widened before the addition, since 2147483000 + 1000 would overflow 32 bits.
    if (int64_t(offset) + count > kMaxFileOffset) {
        PlatformSetLastError(EFBIG);
        ThrowLastFileError();
    }
    if (platform::WriteFileAt(m_descriptor, buffer, count, offset) != count) ThrowLastFileError();
}

void HFile::WriteInt16(int16_t value, bool native) { WriteScalar(*this, value, native); }

void HFile::WriteInt32(int32_t value, bool native) { WriteScalar(*this, value, native); }

void HFile::WriteUInt32(uint32_t value, bool native) { WriteScalar(*this, value, native); }

void HFile::WriteDouble(double value, bool native) { WriteScalar(*this, value, native); }

void HFile::Flush() {
    // Unlike most operations, this one returns quietly on a closed file.
    if (m_descriptor == -1 || !(m_mode & kFileWrite)) return;
    if (platform::SyncFile(m_descriptor) != 0) ThrowLastFileError();
}

int32_t HFile::Seek(int32_t offset, int origin) {
    CheckOpen();
    int64_t position = platform::SeekFile(m_descriptor, offset, origin);
    // Recorded before the limit check below, because the kernel has already moved even when the
    // new position is then rejected.
    if (position >= 0) SetKernelOffset(position);
    if (position < 0) {
        // A seek before the start is a bad seek, whatever errno calls it.
        if (PlatformGetLastError() == EINVAL) ThrowCause(kFileErrorBadSeek);
        ThrowLastFileError();
    }
    if (position > kMaxFileOffset) ThrowCause(kFileErrorBadSeek);
    return int32_t(position);
}

int32_t HFile::SeekToBegin() { return Seek(0, 0); }

int32_t HFile::SeekToEnd() { return Seek(0, 2); }

int32_t HFile::GetLength() {
    CheckOpen();
    int64_t length = platform::GetFileLength(m_descriptor);
    if (length < 0) ThrowLastFileError();
    if (length > kMaxFileOffset) ThrowCause(kFileErrorBadSeek);
    return int32_t(length);
}

// The file position is not moved: after cutting 100 bytes to 40, a position of 100 stays there.
int32_t HFile::SetLength(int32_t length) {
    CheckOpen();
    if (length < 0) ThrowCause(kFileErrorBadSeek);
    if (platform::SetFileLength(m_descriptor, length) != 0) ThrowLastFileError();
    return 0;
}

int32_t HFile::GetPosition() {
    CheckOpen();
    int64_t position = KernelOffset();
    if (position < 0) ThrowLastFileError();
    if (position > kMaxFileOffset) ThrowCause(kFileErrorBadSeek);
    return int32_t(position);
}

const HString& HFile::GetFilePath() const { return m_path; }

// The file position ends up at the locked range, not where the caller had it. Any refusal by the
// platform is reported as cause 12, whatever the system error was.
int32_t HFile::LockRange(int32_t position, int32_t length) {
    if (!IsOpen()) return -1;
    Seek(position, 0);
    if (!platform::LockFileRange(m_descriptor, position, length)) ThrowCause(kFileErrorLockViolation);
    Seek(position, 0);
    return position;
}

int32_t HFile::UnlockRange(int32_t position, int32_t length) {
    if (!IsOpen()) return -1;
    Seek(position, 0);
    if (!platform::UnlockFileRange(m_descriptor, position, length)) ThrowCause(kFileErrorLockViolation);
    Seek(position, 0);
    return position;
}

// Exclusive and no-truncate count only together with create. For example, 0x9002 becomes write,
// create and truncate, while 0xB002 keeps the existing content.
unsigned HFile::ToOpenFlags(uint32_t flags) {
    unsigned out = 0;
    switch (flags & kFileAccessMask) {
    case 2: out = platform::kOpenWrite; break;
    case 3: out = platform::kOpenReadWrite; break;
    default: out = platform::kOpenRead; break;
    }
    if (flags & kFileCreate) {
        out |= platform::kOpenCreate;
        if (!(flags & kFileNoTruncate)) out |= platform::kOpenTruncate;
        if (flags & kFileExclusive) out |= platform::kOpenExclusive;
    }
    if (flags & kFileAppend) out |= platform::kOpenAppend;
    if (flags & kFileTemporary) out |= platform::kOpenDeleteOnClose;
    if (flags & kFilePrivate) out |= platform::kOpenPrivate;
    return out;
}

int HFile::ToShareFlags(uint32_t flags) {
    // The share bits are compared as one value, not tested singly: 0x30 contains the bits of both
    // 0x10 and 0x20 but means deny read.
    switch (flags & kFileShareMask) {
    case kFileShareDenyAll: return platform::kShareDenyReadWrite;
    case kFileShareDenyWrite: return platform::kShareDenyWrite;
    case kFileShareDenyRead: return platform::kShareDenyRead;
    default: return platform::kShareDenyNone;
    }
}

int HFile::ToPermissionFlags(uint32_t flags) {
    if (!(flags & kFileCreate)) return 0;
    // Access 0 passes no write permission either: the file is read-only.
    return (flags & kFileWrite) ? platform::kPermissionReadWrite : platform::kPermissionReadOnly;
}

bool HFile::OpenDescriptor(const char* path, uint32_t flags, HFileException* error, bool forceBinary) {
    if (m_descriptor != -1) {
        // An object that is already open gives false with cause 0, so callers must test the
        // result, not the cause.
        SetCause(error, kFileErrorNone);
        return false;
    }
    if (!path || !*path) {
        SetCause(error, kFileErrorBadPath);
        return false;
    }
    unsigned openFlags = ToOpenFlags(flags);
    int share = ToShareFlags(flags);
    int permission = ToPermissionFlags(flags);
    GetFullPath(path, m_path);
    // Changes only the mode word kept in m_mode; the open flags were worked out above and do not
    // depend on the text bit.
    if (forceBinary && (flags & kFileText)) flags = (flags & ~uint32_t(kFileText)) | kFileBinary;
    int fd = platform::OpenFile(m_path.GetText(), openFlags, share, permission);
    if (fd < 0) {
        m_path.Release();
        SetCause(error, GetFileErrorCause());
        return false;
    }
    m_descriptor = fd;
    m_mode = flags;
    // A new open file description starts at offset 0.
    ForgetOffset(false);
    // Must follow ForgetOffset(false): with sharing still set, the 0 would be stored as -1.
    SetKernelOffset(0);
    return true;
}

bool OpenFileWithRetry(HFile& file, const char* path, uint32_t flags, HFileException* error, int seconds) {
    int wait = (flags & kFileShareMask) == kFileShareDenyAll ? 10 : 100;
    // Two seconds give 2000 / 10 = 200 tries for deny-all and 20 otherwise. The time spent inside
    // the opens is not counted, so the whole call can take longer.
    int64_t tries = seconds <= 0 ? 1 : int64_t(seconds) * 1000 / wait;
    // Stands in when the caller passes no error object, because the loop needs the cause to decide
    // whether to go on.
    HFileException local(kFileErrorNone);
    if (!error) error = &local;
    for (int64_t i = 0; i < tries; ++i) {
        if (i > 0) platform::Sleep(wait);
        if (file.Open(path, flags, error)) return true;
        int cause = error->GetCause();
        if (cause != kFileErrorSharingViolation && cause != kFileErrorLockViolation) break;
    }
    return false;
}

bool CopyOpenFileTo(HFile& source, const char* destination, bool mustNotExist) {
    if (!source.IsOpen()) return false;
    HFile target;
    // With mustNotExist the create itself refuses an existing file, so a
    // file appearing between a test and the open is not overwritten.
    uint32_t flags = kFileBinary | kFileCreate | kFileWrite | (mustNotExist ? uint32_t(kFileExclusive) : 0u);
    if (mustNotExist && IsFile(destination)) return false;
    // A failed open gives false, but a failing read, write or close later on throws.
    if (!target.Open(destination, flags)) return false;
    int32_t position = source.GetPosition();
    source.SeekToBegin();
    char block[4096];
    for (;;) {
        int32_t n = source.Read(block, sizeof block);
        if (n > 0) target.Write(block, n);
        // A block that is not full marks the end: 10000 bytes arrive as 4096, 4096 and 1808. A
        // length of exactly 8192 takes a third read that returns 0.
        if (n < int32_t(sizeof block)) break;
    }
    // Closed explicitly so that a failing close throws; the destructor would drop the error.
    target.Close();
    source.Seek(position, 0);
    return true;
}
