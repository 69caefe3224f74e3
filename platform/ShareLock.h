// Share modes and byte-range locks between opens of one file.
//
// The program's open-flag word says, per open, which access the open wants
// and what it denies to every other open of the same file (deny read and
// write, deny write, deny read, deny nothing). Linux has no share modes, so
// every open of the file layer records its access and its denials as
// open-file-description locks (F_OFD_SETLK) on marker bytes far beyond any
// data offset. OFD locks belong to the open file description: they conflict
// between two opens of one process as between two processes, survive dup
// and fork, and vanish when the last descriptor closes or the process dies.
//
// Marker bytes (all held as shared read locks, one byte each):
//
// | offset      | held by an open that ...      |
// |-------------|-------------------------------|
// | 2^62 + 0    | has read access               |
// | 2^62 + 1    | has write access              |
// | 2^62 + 2    | denies others read            |
// | 2^62 + 3    | denies others write           |
// | 2^62 + 5    | waits to open for writing     |
// | 2^62 + 6    | waits to open for reading     |
//
// While an open checks the markers of the others and takes its own, it holds
// an exclusive flock(2) on its description: a write lock on a marker byte
// would need write access, which read-only opens do not have, while flock
// works on any descriptor and is independent of the byte-range locks.
//
// An open is allowed exactly when its access is allowed by every existing
// open's denials and every existing open's access is allowed by its own
// denials. A refused open leaves the last system error at
// kPlatformErrorSharingViolation.
//
// The wait markers (2^62 + 5 and + 6) are not part of the share check: a
// process that waits to open the file holds the marker of its kind on a
// descriptor of its own while it waits. Opens that wait honour them so that
// neither side starves: a reader does not start while a writer waits, so
// the reads already running end and the writer gets in; a writer that has
// not waited yet lets the readers that wait for it go first. They are meant
// for files whose locks are all open-file-description locks: closing a
// descriptor releases the process's classic record locks on the file (such
// as a database library's own), so a file locked that way must not get them.
#pragma once

#include <cstdint>

struct flock;

namespace platform {

// The byte-range lock request of the given type over length bytes from
// start (callers of fcntl include <fcntl.h>).
struct ::flock LockRequest(short type, int64_t start, int64_t length);

// Share field of an open, from the open-flag word.
enum ShareMode : int {
    kShareDenyNone = 0,
    kShareDenyReadWrite = 1,
    kShareDenyWrite = 2,
    kShareDenyRead = 3,
};

// First marker byte; data offsets of the program's files stay below 2^31.
constexpr int64_t kShareMarkerBase = int64_t(1) << 62;

// Checks the markers of the other opens of the file behind fd and takes the
// markers of this open. fd must be readable (markers are read locks). False
// with the last system error set (sharing violation, or errno of fcntl).
bool AcquireShareMarkers(int fd, bool readAccess, bool writeAccess, ShareMode share);

// True when some open description other than fd's holds a marker of the
// file behind fd, i.e. the file is open through the file layer elsewhere.
bool IsOpenElsewhere(int fd);

// The two wait markers.
enum WaitMarker : int {
    kWaitToWrite = 5,
    kWaitToRead = 6,
};

// Opens path read-only and takes the wait marker on that description.
// Returns the descriptor (release it with ReleaseWaitMarker), or -1 with the
// last system error set.
int HoldWaitMarker(const char* path, WaitMarker marker);
void ReleaseWaitMarker(int fd);
// True when some process holds that wait marker of the file at path (false
// when the file cannot be opened or probed).
bool IsWaitMarkerHeld(const char* path, WaitMarker marker);

// Exclusive lock (shared for a descriptor without write access) on the real
// byte range, without waiting; false with kPlatformErrorLockViolation.
bool LockFileRange(int fd, int64_t position, int64_t length);
bool UnlockFileRange(int fd, int64_t position, int64_t length);

}  // namespace platform
