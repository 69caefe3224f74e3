// The directories of the user data directory and the free space on its
// disk. Every file the program keeps lives below the user data directory
// (which the server sets at the start of a run); the folders below it have
// relative names that the application object sets once when it is built.
//
// Each folder is joined once and then kept: the first call that finds the
// user data directory set fills the folder's cell, and later calls return
// it unchanged. Setting the user data directory or the folder names again
// empties the cells, so that a changed directory is never mixed with one
// joined before.
#pragma once

#include <cstdint>

#include "core/HString.h"

// The user data directory (normally ending in a path separator); empty
// until the server sets it.
void SetUserDataDirectory(const char* directory);
const HString& GetUserDataDirectory();

// The relative folder names (null or empty: none). Until they are set the
// data folder of database paths is "data" and every other name is empty.
void SetUserSubdirectoryNames(const char* data, const char* file, const char* session, const char* temp,
                              const char* log, const char* thumbnail);
// The data folder name of database paths: the set name, else "data".
const char* GetDataDirectoryName();

// Each folder without a trailing separator; the empty text while the user
// data directory is empty.
const char* GetDataDirectory();
const char* GetFileDirectory();
const char* GetSessionDirectory();
const char* GetTempDirectory();
const char* GetLogDirectory();
const char* GetThumbnailDirectory();

// Fills an empty cell with the user data directory, a '/' (unless it ends
// in '/' or '\\' already) and relative, without a trailing separator; the
// cell's text. An empty user data directory leaves the cell empty.
const char* GetUserSubdirectory(HString& cell, const char* relative);

// ---- disk space ----------------------------------------------------------------

// Free bytes available to the program on the disk of the user data
// directory, split into a high and a low 32-bit word. False when the user
// data directory is empty or its disk cannot be asked.
bool GetDiskFreeSpace(uint32_t& high, uint32_t& low);

// The free space as one signed 32-bit number: 2147483648 bytes and more
// give -1.
bool GetDiskFreeBytes(int32_t& out);
int32_t DiskFreeBytesToInt32(uint32_t high, uint32_t low);

struct HDiskSpace {
    uint32_t low = 0;
    uint32_t high = 0;
};
bool GetDiskFreeSpace64(HDiskSpace& out);

// Below this many free bytes a posted request is refused (10 MiB).
constexpr uint64_t kMinimumFreeDiskBytes = 10485760;

// False only when the free space is known and below 10 MiB: a disk that
// cannot be asked does not stop the program.
bool HasEnoughDiskSpace();
bool IsEnoughDiskSpace(bool known, uint64_t freeBytes);

// A request's uploads live in "upload-" and its process id below the
// temporary directory. Removes those folders of tempDirectory whose process
// no longer runs (a killed request's); answers how many went.
constexpr const char kUploadFolderPrefix[] = "upload-";
int RemoveAbandonedUploadFolders(const char* tempDirectory);
