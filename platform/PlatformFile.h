// Open files over POSIX descriptors: the open with its share-mode emulation
// (see ShareLock.h), reads, writes, seeks and the process's creation mask;
// plus a small buffered stream with optional text translation (LF in
// memory, CR LF on disk) for the line-oriented file class.
//
// Paths are UTF-8; every '\\' is turned into '/' before the kernel sees a
// path. Every failing call sets the last system error (PlatformError.h).
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Flags of OpenFile (the file layer's own translation of its flag word).
enum OpenFlags : unsigned {
    kOpenRead = 0x1,
    kOpenWrite = 0x2,
    kOpenReadWrite = 0x3,
    kOpenAccessMask = 0x3,
    kOpenCreate = 0x10,
    kOpenTruncate = 0x20,      // only together with kOpenCreate
    kOpenExclusive = 0x40,     // only together with kOpenCreate
    kOpenAppend = 0x80,
    kOpenDeleteOnClose = 0x100,
    // A file no other open can reach while this one is open (a memory file
    // of this process, opened once; a file in a folder that only the holder
    // of a lock uses, opened by that holder): no share markers are checked
    // or taken.
    kOpenPrivate = 0x200,
};

// Permission bits for files the program creates.
constexpr int kPermissionReadWrite = 0660;
constexpr int kPermissionReadOnly = 0440;
constexpr int kPermissionDirectory = 0770;

// Sets the process's file-creation mask to 007 (the CGI user and the batch
// user share one group). Called once at start-up.
void InitFileCreationMask();

// The id of this process.
int CurrentProcessId();
// Whether a process of that id runs (one of another user counts as
// running).
bool IsProcessAlive(long long pid);

// A path as the kernel gets it: every '\\' becomes '/'.
std::string KernelPath(const char* path);

// Opens (or creates) a file. share is a ShareMode; permission the mode bits
// for a created file. Truncation happens only after the share check passed,
// so a refused open never destroys another open's data. Returns the
// descriptor or -1 with the last system error set.
int OpenFile(const char* path, unsigned flags, int share, int permission);

// Opens an existing file for reading without recording a share mode: no
// other open is refused because of it and it is refused by none. Only for
// files that are never written in place, only replaced whole by a rename,
// so that an open one stays the complete file it was. Returns the
// descriptor or -1 with the last system error set (a directory is refused).
int OpenReplacedFileForRead(const char* path);

// Closes a descriptor; a file opened with kOpenDeleteOnClose is unlinked
// first (only while its name still names the same file). 0 or -1.
int CloseFile(int fd);

// Reads up to count bytes (fewer only at end of file); -1 on failure.
int64_t ReadFile(int fd, void* buffer, int64_t count);
// Writes all count bytes; -1 on failure.
int64_t WriteFile(int fd, const void* buffer, int64_t count);
// The same at an offset, leaving the descriptor's position alone (one system
// call for a whole piece, no separate seek).
int64_t ReadFileAt(int fd, void* buffer, int64_t count, int64_t offset);
int64_t WriteFileAt(int fd, const void* buffer, int64_t count, int64_t offset);
// origin 0 begin, 1 current, 2 end; the new offset or -1.
int64_t SeekFile(int fd, int64_t offset, int origin);
// Size from the descriptor's status; -1 on failure.
int64_t GetFileLength(int fd);
int SetFileLength(int fd, int64_t length);
int SyncFile(int fd);
// Makes durable all that was written to the file system holding the folder
// at path: one sync where many new files need one each. 0 or -1.
int SyncFileSystemOf(const char* path);
// A new descriptor for the same open file description (share markers and
// range locks are shared with it); -1 on failure.
int DuplicateFile(int fd);
// Sets access and modification time (seconds since 1970). 0 or -1.
int SetFileTimes(int fd, int64_t seconds);
// The same for the file at path (links followed), without opening it.
int SetPathTimes(const char* path, int64_t seconds);
// True when the descriptor was opened with write access.
bool IsWritable(int fd);
// The path under which fd was opened with kOpenDeleteOnClose, or empty.
std::string DeleteOnClosePath(int fd);

// A file in memory only, holding the count bytes at data: no directory
// entry, gone with its last descriptor, never written to a disk. path gets
// a name under which this process (and only it) opens the same file again.
// Returns the descriptor (CloseFile ends it) or -1 where the system offers
// no such file; nothing is left behind then.
int CreateMemoryFile(const char* label, const void* data, int64_t count, std::string& path);

// A buffered stream over an open descriptor. In text mode LF is written as
// CR LF and CR LF is read as LF (a lone CR stays). Positions are offsets in
// the file, so they count the CR of each line end.
class FileStream {
public:
    FileStream(int fd, bool canRead, bool canWrite, bool text);
    ~FileStream();
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    int Descriptor() const { return m_fd; }
    // Reads up to count bytes (after translation); -1 on failure.
    int64_t Read(void* buffer, int64_t count);
    // Reads at most size - 1 bytes, stopping after a LF, and NUL-terminates.
    // Null when nothing could be read (end of file) or on failure
    // (Failed() tells them apart).
    char* Gets(char* buffer, int size);
    // Writes count bytes (before translation); the number of bytes accepted,
    // less than count only on failure.
    int64_t Write(const void* buffer, int64_t count);
    // Writes the buffered bytes to the descriptor; 0 or -1.
    int Flush();
    // 0 on success, -1 on failure.
    int Seek(int64_t offset, int origin);
    // The file offset of the next byte read or written; -1 on failure.
    int64_t Tell();
    bool Failed() const { return m_failed; }
    // Flushes and closes the descriptor (CloseFile); 0 or -1. The stream is
    // closed either way.
    int Close();
    // The descriptor's offset is moved by others too (a duplicate, a
    // descriptor handed in): the stream asks the kernel for it every time.
    // Until then the stream keeps the offset itself, since only it moves it.
    void ShareDescriptor();

private:
    // Reads more raw bytes after the read-ahead; false at end of file or on
    // failure.
    bool Fill();
    // Gives back the unread read-ahead (seeks the descriptor back).
    int DropReadAhead();
    // The next byte after translation: 0-255, -1 at end, -2 on failure.
    int NextByte();
    // The descriptor's offset; -1 on failure.
    int64_t KernelOffset();
    // Records where a system call left the descriptor's offset (-1: not
    // known).
    void SetKernelOffset(int64_t offset) { m_offset = m_sharedOffset ? -1 : offset; }
    // True when a write lands at the end of the file wherever the offset
    // stands (a writable descriptor opened for appending).
    bool Appends();

    int m_fd;
    bool m_canRead;
    bool m_canWrite;
    bool m_text;
    bool m_failed = false;
    char* m_buffer;
    int m_begin = 0;  // next unread byte of the read-ahead
    int m_end = 0;    // end of the read-ahead
    int m_pending = 0;  // bytes waiting to be written
    int64_t m_offset = -1;  // the descriptor's offset as the stream left it; -1 not known
    bool m_sharedOffset = false;
    int m_appends = -1;  // Appends(): -1 not asked yet
};

}  // namespace platform
