/*
 * Makes a directory copy in two passes: the whole tree is copied first, then the source is walked
 * again and each file is checked against its counterpart. Databases get a stricter check than
 * other files, with a comparison of content, and a fresh copy if needed, made under a hold on the
 * source. The first failure is recorded in the state shared with the walk callback and makes the
 * result false.
 */
#include "batch/VerifiedCopy.h"

#include <cstring>
#include <fstream>
#include <vector>

#include "batch/HMaintenanceBatchCommand.h"
#include "core/FileSystem.h"
#include "objdb/HDatabaseLoader.h"
#include "objdb/HSQLiteDatabase.h"
#include "platform/PlatformDir.h"
#include "platform/PlatformFile.h"
#include "platform/ShareLock.h"

namespace {

// The copy of one file is complete when it has its source's size and its
// bytes are on disk.
bool SyncCopiedFile(const char* copy, int64_t size)
{
    const int fd = platform::OpenFile(copy, platform::kOpenRead, platform::kShareDenyNone, 0);
    if (fd < 0)
        return false;
    // The sync is tried only when the length matches. The close below stands before the result in
    // its expression, so the descriptor is closed on either outcome, and a failing close also
    // counts as a failure.
    const bool whole = platform::GetFileLength(fd) == size && platform::SyncFile(fd) == 0;
    return platform::CloseFile(fd) == 0 && whole;
}

bool IsDatabaseName(const char* path)
{
    const size_t length = std::strlen(path);
    // The suffix is compared with regard to case, and a name of just ".odbx" does not count.
    return length > 5 && std::strcmp(path + length - 5, ".odbx") == 0;
}

struct CopyCheck {
    size_t sourceLength = 0;
    const char* target = nullptr;
    bool checkDatabases = false;
    HString* failed = nullptr;
    bool ok = true;
};

int CheckOne(const char* path, int kind, void* userData)
{
    auto* state = static_cast<CopyCheck*>(userData);
    if (kind != kWalkFile)
        return 1;
    HString copy;
    // The walked path must begin with the source exactly as it was given: with source "/a/data"
    // and target "/b", "/a/data/x/m.odbx" maps to "/b/x/m.odbx".
    copy.Format("%s%s", state->target, path + state->sourceLength);
    // A database may have been written while the tree was copied: its copy
    // is made again, whole, while nothing writes it.
    if (IsDatabaseName(path) && !WhileFileStands(path, [&] {
            // The copy is repeated only when the contents differ, and is then compared again
            // before the hold ends, so no writer can slip in between copying and comparing.
            return IsSameFileContent(path, copy.GetText()) ||
                   (CopyFileTo(path, copy.GetText(), false) && IsSameFileContent(path, copy.GetText()));
        })) {
        state->ok = false;
        if (state->failed != nullptr)
            *state->failed = copy;
        return 0;
    }
    platform::FileStatus status;
    // For files other than databases this compares the size alone, taken from the source as it is
    // now: one that has grown since the first pass fails here.
    if (platform::GetStatus(path, status) != 0 || !SyncCopiedFile(copy.GetText(), status.size) ||
        (state->checkDatabases && IsDatabaseName(copy.GetText()) && TestLoadDatabase(copy.GetText()) != 0)) {
        state->ok = false;
        if (state->failed != nullptr)
            *state->failed = copy;
        return 0;
    }
    return 1;
}

}  // namespace

bool CopyDirectoryVerified(const char* source, const char* target, bool checkDatabases, HString* failed)
{
    if (!CopyDirectoryTree(source, target)) {
        if (failed != nullptr)
            *failed = target;
        return false;
    }
    CopyCheck check;
    check.sourceLength = std::strlen(source);
    check.target = target;
    check.checkDatabases = checkDatabases;
    check.failed = failed;
    // The walk's own result covers failures of the walk, and ok covers those found by the
    // callback; both must hold.
    return WalkDirectory(source, kWalkFile | kWalkDirectory, true, CheckOne, &check) && check.ok;
}

bool WhileFileStands(const char* path, const std::function<bool()>& step)
{
    HSQLiteDatabase holder;
    return holder.HoldWriterTurn(path, step);
}

bool IsSameFileContent(const char* source, const char* copy)
{
    std::ifstream a(platform::KernelPath(source), std::ios::binary);
    std::ifstream b(platform::KernelPath(copy), std::ios::binary);
    if (!a || !b)
        return false;
    std::vector<char> left(1 << 16);
    std::vector<char> right(1 << 16);
    int64_t size = 0;
    for (;;) {
        a.read(left.data(), static_cast<std::streamsize>(left.size()));
        b.read(right.data(), static_cast<std::streamsize>(right.size()));
        const std::streamsize got = a.gcount();
        // Different counts mean different lengths, and the test comes first so that memcmp sees
        // only bytes both reads delivered.
        if (got != b.gcount() || std::memcmp(left.data(), right.data(), static_cast<size_t>(got)) != 0)
            return false;
        size += got;
        if (got == 0 || !a || !b)
            break;
    }
    // A loop that stopped on a read error, not at the end of both files, must not pass as equal. A
    // file of exactly 65536 bytes needs a second read, which gets 0 bytes and sets the end mark.
    if (!a.eof() || !b.eof())
        return false;
    return SyncCopiedFile(copy, size);
}

int32_t TestLoadDatabase(const char* path)
{
    HSQLiteDatabaseLoader loader;
    HMaintenanceEventHandler handler;
    loader.SetHandler(HDatabaseLoader::kEventAll, &handler);
    if (loader.Run(path, HDatabaseLoader::kFlagTestLoad))
        return 0;
    // A failed run without a recorded event must not return 0, which callers take as success.
    return handler.GetLastFailure() != 0 ? handler.GetLastFailure() : -1;
}
