// Free space of the file system that holds a path, as the disk-space checks
// of the system object need it (bytes available to this unprivileged
// process, not the blocks only the superuser may use).
#pragma once

#include <cstdint>

namespace platform {

// freeBytes = bytes available to the caller on the file system of path.
// False (freeBytes untouched, last system error set) when the path is empty
// or its file system cannot be queried.
bool GetDiskFreeBytes(const char* path, uint64_t& freeBytes);

// For tests only: answers GetDiskFreeBytes in place of the file system, so
// that the free-space rules can be checked without filling a disk. Null
// restores the real query.
using DiskFreeBytesRoutine = bool (*)(const char* path, uint64_t& freeBytes);
void SetDiskFreeBytesOverride(DiskFreeBytesRoutine routine);

}  // namespace platform
