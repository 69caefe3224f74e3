/*
 * Reports how many bytes the caller may still use on the file system of a path, asking statvfs
 * unless an override routine is set, which then answers alone.
 */
#include "platform/PlatformDisk.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <string>

namespace platform {

namespace {
DiskFreeBytesRoutine g_diskFreeOverride = nullptr;
}  // namespace

void SetDiskFreeBytesOverride(DiskFreeBytesRoutine routine) { g_diskFreeOverride = routine; }

bool GetDiskFreeBytes(const char* path, uint64_t& freeBytes)
{
    if (g_diskFreeOverride != nullptr)
        return g_diskFreeOverride(path, freeBytes);
    if (path == nullptr || *path == '\0') {
        errno = ENOENT;
        return false;
    }
    std::string native(path);
    for (char& c : native) {
        if (c == '\\')
            c = '/';
    }
    struct statvfs info;
    if (statvfs(native.c_str(), &info) != 0)
        return false;
    // f_bavail counts blocks of f_frsize bytes; widening both first keeps the product in 64 bits.
    freeBytes = static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
    return true;
}

}  // namespace platform
