#include "batch/VerifiedCopy.h"

#include <cstring>

#include "batch/HMaintenanceBatchCommand.h"
#include "core/FileSystem.h"
#include "objdb/HDatabaseLoader.h"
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
    const bool whole = platform::GetFileLength(fd) == size && platform::SyncFile(fd) == 0;
    return platform::CloseFile(fd) == 0 && whole;
}

bool IsDatabaseName(const char* path)
{
    const size_t length = std::strlen(path);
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
    copy.Format("%s%s", state->target, path + state->sourceLength);
    platform::FileStatus status;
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
    return WalkDirectory(source, kWalkFile | kWalkDirectory, true, CheckOne, &check) && check.ok;
}

int32_t TestLoadDatabase(const char* path)
{
    HSQLiteDatabaseLoader loader;
    HMaintenanceEventHandler handler;
    loader.SetHandler(HDatabaseLoader::kEventAll, &handler);
    if (loader.Run(path, HDatabaseLoader::kFlagTestLoad))
        return 0;
    return handler.GetLastFailure() != 0 ? handler.GetLastFailure() : -1;
}
