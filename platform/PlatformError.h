#pragma once

// The process's "last system error": the error state a failing platform call
// leaves behind for the exception messages and the file-error causes.
//
// Failing calls of the platform layer store errno as it is. Two conditions that
// have no errno of their own get values of ours, far outside errno's range:
// a refused open because of another open's share mode, and a refused byte-range
// lock. A third one marks a file name the file layer rejects before the kernel
// sees it. The value is per thread, like errno.

#include <cstdint>

// Own values (errno values on Linux stay below 4096).
constexpr int kPlatformErrorSharingViolation = 0x10020;
constexpr int kPlatformErrorLockViolation = 0x10021;
constexpr int kPlatformErrorBadPathName = 0x10022;

// The calling thread's last system error; 0 when none was recorded.
int PlatformGetLastError();
void PlatformSetLastError(int error);
// Stores the current errno as the last system error and returns it.
int PlatformSetLastErrorFromErrno();

// The message text of a system error value (strerror_r for errno values, a
// fixed English text for the own values), cut to size - 1 bytes and always
// NUL-terminated. Returns the number of bytes written. Never allocates.
int PlatformErrorText(int error, char* buffer, int size);

// The file-error cause (0-14) for a system error value:
//  0 none, 1 generic, 2 fileNotFound, 3 badPath, 4 tooManyOpenFiles,
//  5 accessDenied, 6 invalidFile, 7 removeCurrentDir, 8 directoryFull,
//  9 badSeek, 10 hardIO, 11 sharingViolation, 12 lockViolation,
//  13 diskFull, 14 endOfFile.
int PlatformFileErrorCause(int error);
