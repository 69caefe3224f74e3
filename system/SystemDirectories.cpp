/*
 * Keeps the user data directory and the folder names in one process-wide state and joins them into
 * paths on demand. The two setters empty the joined cells, and the next folder getter fills its
 * cell again through GetUserSubdirectory. The disk space functions ask about the same user data
 * directory and differ only in how they present the number of free bytes. The last part clears
 * upload folders left in a temporary directory, judging each by the process id in its name.
 */
#include "system/SystemDirectories.h"

#include <cstring>

#include "core/FileSystem.h"
#include "core/HItems.h"
#include "platform/PlatformDisk.h"
#include "platform/PlatformFile.h"

namespace {

// Indexes both names and cells. The array in SetUserSubdirectoryNames lists its arguments in this
// order, so a new folder must be added at the same place in both.
enum Folder { kData, kFile, kSession, kTemp, kLog, kThumbnail, kFolderCount };

struct DirectoryState {
    HString userDirectory;
    HString names[kFolderCount];
    bool namesSet = false;
    HString cells[kFolderCount];
};

DirectoryState& State()
{
    static DirectoryState* state = new DirectoryState();  // lives until exit, used by destructors
    return *state;
}

void ClearCells()
{
    // Text obtained from a folder getter belongs to its cell, so callers should fetch it again
    // after either setter has run.
    for (HString& cell : State().cells)
        cell.Release();
}

const char* FolderText(int index)
{
    DirectoryState& state = State();
    // An empty name, also before the names are set, joins to the user data directory itself.
    return GetUserSubdirectory(state.cells[index], state.names[index].GetText());
}

}  // namespace

void SetUserDataDirectory(const char* directory)
{
    State().userDirectory = directory != nullptr ? directory : "";
    ClearCells();
}

const HString& GetUserDataDirectory() { return State().userDirectory; }

void SetUserSubdirectoryNames(const char* data, const char* file, const char* session, const char* temp,
                              const char* log, const char* thumbnail)
{
    const char* names[kFolderCount] = {data, file, session, temp, log, thumbnail};
    DirectoryState& state = State();
    for (int i = 0; i < kFolderCount; ++i)
        state.names[i] = names[i] != nullptr ? names[i] : "";
    state.namesSet = true;
    ClearCells();
}

const char* GetDataDirectoryName()
{
    const DirectoryState& state = State();
    // The "data" default applies to this name only; GetDataDirectory joins the name as it was set.
    return state.namesSet && !state.names[kData].IsEmpty() ? state.names[kData].GetText() : "data";
}

const char* GetDataDirectory() { return FolderText(kData); }
const char* GetFileDirectory() { return FolderText(kFile); }
const char* GetSessionDirectory() { return FolderText(kSession); }
const char* GetTempDirectory() { return FolderText(kTemp); }
const char* GetLogDirectory() { return FolderText(kLog); }
const char* GetThumbnailDirectory() { return FolderText(kThumbnail); }

const char* GetUserSubdirectory(HString& cell, const char* relative)
{
    if (cell.IsEmpty()) {
        const HString& user = GetUserDataDirectory();
        // The cell stays empty here, so a call made too early does not fix a wrong path and a
        // later one can still fill it.
        if (user.IsEmpty())
            return "";
        cell = user;
        // "/srv/app" and "/srv/app/" with "tmp" both give "/srv/app/tmp".
        if (!IsPathSeparator(cell.GetAt(cell.GetLength() - 1)))
            cell += "/";
        cell += relative != nullptr ? relative : "";
        const int length = cell.GetLength();
        // An empty relative turns "/srv/app/" into "/srv/app"; the length test keeps a lone "/"
        // from being cut to nothing.
        if (length > 1 && IsPathSeparator(cell.GetAt(length - 1)))
            cell.Truncate(length - 1);
    }
    return cell.GetText();
}

// ---- disk space ----------------------------------------------------------------

bool GetDiskFreeSpace(uint32_t& high, uint32_t& low)
{
    uint64_t free = 0;
    if (!platform::GetDiskFreeBytes(GetUserDataDirectory().GetText(), free))
        return false;
    // 5 GiB, 5368709120 bytes, splits into high 1 and low 1073741824.
    high = static_cast<uint32_t>(free >> 32);
    low = static_cast<uint32_t>(free & 0xFFFFFFFFu);
    return true;
}

int32_t DiskFreeBytesToInt32(uint32_t high, uint32_t low)
{
    // -1 means too much to express, not a failure; GetDiskFreeBytes reports a failure through its
    // result.
    if (high != 0 || low > 0x7FFFFFFFu)
        return -1;
    return static_cast<int32_t>(low);
}

bool GetDiskFreeBytes(int32_t& out)
{
    uint32_t high = 0;
    uint32_t low = 0;
    if (!GetDiskFreeSpace(high, low))
        return false;
    out = DiskFreeBytesToInt32(high, low);
    return true;
}

bool GetDiskFreeSpace64(HDiskSpace& out)
{
    return GetDiskFreeSpace(out.high, out.low);
}

bool IsEnoughDiskSpace(bool known, uint64_t freeBytes)
{
    return !known || freeBytes >= kMinimumFreeDiskBytes;
}

bool HasEnoughDiskSpace()
{
    uint32_t high = 0;
    uint32_t low = 0;
    const bool known = GetDiskFreeSpace(high, low);
    return IsEnoughDiskSpace(known, (static_cast<uint64_t>(high) << 32) | low);
}

namespace {

// The process id a request folder's name carries; 0 when it is not one.
long long UploadFolderProcessId(const char* path)
{
    HString name;
    ExtractFileName(path, name);
    const size_t prefix = sizeof kUploadFolderPrefix - 1;
    if (std::strncmp(name.GetText(), kUploadFolderPrefix, prefix) != 0)
        return 0;
    const char* digits = name.GetText() + prefix;
    if (*digits == '\0')
        return 0;
    long long pid = 0;
    // The bound stops the loop before pid can overflow. Digits left over then fail the test below,
    // so an overlong number counts as no process id, just as "upload-12x" does.
    for (; *digits >= '0' && *digits <= '9' && pid < 0x7FFFFFFF; digits++)
        pid = pid * 10 + (*digits - '0');
    return *digits == '\0' ? pid : 0;
}

}  // namespace

int RemoveAbandonedUploadFolders(const char* tempDirectory)
{
    if (tempDirectory == nullptr || *tempDirectory == '\0' || !IsDirectory(tempDirectory))
        return 0;
    StringList folders;
    // The list is complete before the first deletion, so removing folders does not disturb the
    // walk.
    ListDirectory(tempDirectory, folders, kWalkDirectory);
    int removed = 0;
    for (HPosition pos = folders.GetHeadPosition(); pos != nullptr;) {
        const HString& path = *folders.GetNext(pos);
        const long long pid = UploadFolderProcessId(path.GetText());
        // Skips names without a process id, this process's own folder and those of running
        // processes. A folder whose number has since passed to another running process therefore
        // stays until a later call.
        if (pid <= 0 || pid == platform::CurrentProcessId() || platform::IsProcessAlive(pid))
            continue;
        // Counts only folders that were really deleted; a failed deletion does not stop the
        // others.
        if (DeleteDirectory(path.GetText(), true))
            removed++;
    }
    return removed;
}
