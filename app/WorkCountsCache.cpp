/*
 * Caches per-user counters in one small binary file that is tied to an exact version of a work
 * index. A caller takes a key with ReadWorkIndexKey, looks its user up with FindWorkCounts and, on
 * a miss, counts in the index itself and hands the result to StoreWorkCounts. The key has to be
 * taken before the counting, or a commit in between would file old numbers under the new version.
 * ReadEntries and Encode are mirror images of one layout, so a change to an offset in one needs
 * the same change in the other and a new kVersion.
 */
#include "app/WorkCountsCache.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/FileSystem.h"
#include "core/SideFiles.h"
#include "platform/PlatformDir.h"
#include "platform/PlatformError.h"
#include "platform/PlatformFault.h"
#include "platform/PlatformFile.h"
#include "platform/ShareLock.h"

namespace {

constexpr char kMagic[4] = {'L', 'R', 'W', 'C'};
constexpr uint32_t kVersion = 1;
constexpr size_t kHeaderSize = 56;
constexpr size_t kEntrySize = 28;
// 56 + 28 * 256 = 7224 bytes, the longest file that ReadEntries can accept.
constexpr size_t kMaxFileSize = kHeaderSize + kEntrySize * kMaxWorkCountEntries;
// The last header field: 52 + 4 gives kHeaderSize, where the entries begin.
constexpr size_t kChecksumAt = 52;
constexpr size_t kSQLiteHeaderSize = 100;
constexpr size_t kJournalHeaderSize = 28;

struct Entry {
    uint32_t uid = 0;
    WorkCounts counts;
};

// Writes the lowest byte first whatever the byte order of the machine: 0x01020304 becomes 04 03 02
// 01.
void Put32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void Put64(unsigned char* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint32_t Get32(const unsigned char* p)
{
    uint32_t v = 0;
    // Starts at the highest byte, which is stored last, so each shift makes room for the next
    // lower one.
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

uint64_t Get64(const unsigned char* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Passes over its own four bytes, so the value is the same before the field is filled in (Encode)
// and after (ReadEntries). The multiplication wraps modulo 2^32 by design.
uint32_t Checksum(const unsigned char* data, size_t size)
{
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < size; ++i) {
        if (i >= kChecksumAt && i < kChecksumAt + 4)
            continue;
        hash = (hash ^ data[i]) * 16777619u;
    }
    return hash;
}

// Reads the whole small file; false when it cannot be read.
bool ReadSmallFile(const char* path, size_t limit, std::vector<unsigned char>& out)
{
    platform::FileStatus status;
    const int fd = platform::OpenReplacedFileForRead(path, status);
    if (fd < 0)
        return false;
    // The size the file has: one read, and one byte more than the limit
    // tells a longer file.
    const size_t want = status.size < 0 ? 0 : std::min(static_cast<size_t>(status.size), limit + 1);
    out.resize(want);
    const int64_t got = want == 0 ? 0 : platform::ReadFile(fd, out.data(), static_cast<int64_t>(want));
    platform::CloseFile(fd);
    if (got < 0)
        return false;
    // A short read leaves a shorter buffer, not an error; ReadEntries then rejects it because its
    // length does not fit the count.
    out.resize(static_cast<size_t>(got));
    return true;
}

// The entries of the cache file for that version; empty for a missing,
// damaged or foreign file and for one of another version.
std::vector<Entry> ReadEntries(const char* cachePath, const WorkIndexKey& key)
{
    std::vector<Entry> entries;
    std::vector<unsigned char> data;
    if (!ReadSmallFile(cachePath, kMaxFileSize, data) || data.size() < kHeaderSize)
        return entries;
    const unsigned char* p = data.data();
    // Offsets 48 and 52 are within the buffer because anything shorter than the header was turned
    // away above.
    const uint32_t count = Get32(p + 48);
    // The order matters: the count is bounded before it is used to work out the length, and the
    // checksum runs only over a file of exactly that length. A count of 2, for example, demands 56
    // + 28 * 2 = 112 bytes.
    if (std::memcmp(p, kMagic, 4) != 0 || Get32(p + 4) != kVersion || count > kMaxWorkCountEntries ||
        data.size() != kHeaderSize + kEntrySize * count || Get32(p + kChecksumAt) != Checksum(p, data.size()))
        return entries;
    WorkIndexKey stored;
    stored.device = Get64(p + 8);
    stored.inode = Get64(p + 16);
    stored.size = static_cast<int64_t>(Get64(p + 24));
    stored.modifySeconds = static_cast<int64_t>(Get64(p + 32));
    stored.modifyNanoseconds = Get32(p + 40);
    stored.changeCounter = Get32(p + 44);
    // An empty result for another version is also how StoreWorkCounts drops stale entries: it then
    // starts from an empty list.
    if (!(stored == key))
        return entries;
    for (uint32_t i = 0; i < count; ++i) {
        const unsigned char* e = p + kHeaderSize + kEntrySize * i;
        Entry entry;
        entry.uid = Get32(e);
        entry.counts.found = Get32(e + 4);
        entry.counts.userInbox = static_cast<int32_t>(Get32(e + 8));
        entry.counts.userToDo = static_cast<int32_t>(Get32(e + 12));
        entry.counts.unreadAssigned = static_cast<int32_t>(Get32(e + 16));
        entry.counts.unreadToDos = static_cast<int32_t>(Get32(e + 20));
        entry.counts.inbox = static_cast<int32_t>(Get32(e + 24));
        entries.push_back(entry);
    }
    return entries;
}

std::vector<unsigned char> Encode(const WorkIndexKey& key, const std::vector<Entry>& entries)
{
    std::vector<unsigned char> data(kHeaderSize + kEntrySize * entries.size(), 0);
    unsigned char* p = data.data();
    std::memcpy(p, kMagic, 4);
    Put32(p + 4, kVersion);
    Put64(p + 8, key.device);
    Put64(p + 16, key.inode);
    Put64(p + 24, static_cast<uint64_t>(key.size));
    Put64(p + 32, static_cast<uint64_t>(key.modifySeconds));
    Put32(p + 40, static_cast<uint32_t>(key.modifyNanoseconds));
    Put32(p + 44, key.changeCounter);
    Put32(p + 48, static_cast<uint32_t>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        unsigned char* e = p + kHeaderSize + kEntrySize * i;
        const WorkCounts& c = entries[i].counts;
        Put32(e, entries[i].uid);
        Put32(e + 4, c.found);
        Put32(e + 8, static_cast<uint32_t>(c.userInbox));
        Put32(e + 12, static_cast<uint32_t>(c.userToDo));
        Put32(e + 16, static_cast<uint32_t>(c.unreadAssigned));
        Put32(e + 20, static_cast<uint32_t>(c.unreadToDos));
        Put32(e + 24, static_cast<uint32_t>(c.inbox));
    }
    // Has to be the last write, since the sum covers the header fields and all entries.
    Put32(p + kChecksumAt, Checksum(p, data.size()));
    return data;
}

// Whether a rollback journal beside the file may still hold a transaction:
// it exists and its header is not all zeros (a finished transaction either
// deletes the journal, truncates it or clears its header). One that cannot
// be read counts as live.
bool JournalMayBeLive(const char* databasePath)
{
    HString journal(databasePath);
    journal += "-journal";
    platform::FileStatus status;
    // Only a journal that surely does not exist counts as absent; any other status error is taken
    // as a live one.
    if (platform::GetStatus(journal.GetText(), status) != 0)
        return PlatformGetLastError() != ENOENT;
    if (status.size == 0)
        return false;
    std::vector<unsigned char> head;
    // ReadSmallFile reads up to one byte past its limit, so a limit of 27 yields the 28 header
    // bytes.
    if (!ReadSmallFile(journal.GetText(), kJournalHeaderSize - 1, head))
        return true;
    for (unsigned char byte : head)
        if (byte != 0)
            return true;
    return false;
}

}  // namespace

HString WorkCountsCachePath(const char* workIndexPath)
{
    std::string path(workIndexPath);
    const size_t slash = path.rfind('/');
    HString out(slash == std::string::npos ? "" : path.substr(0, slash + 1).c_str());
    out += "mworkindex.counts";
    return out;
}

bool ReadWorkIndexKey(const char* workIndexPath, WorkIndexKey& key)
{
    bool ok = false;
    platform::FileStatus status;
    const int fd = platform::OpenReplacedFileForRead(workIndexPath, status);
    if (fd >= 0) {
        unsigned char header[kSQLiteHeaderSize];
        // The 16 bytes compared include the zero that ends the string, which is part of SQLite's
        // signature. Bytes 18 and 19 are the write and read format versions: 1 means rollback
        // journal, 2 means WAL.
        if (platform::ReadFileAt(fd, header, kSQLiteHeaderSize, 0) == static_cast<int64_t>(kSQLiteHeaderSize) &&
            std::memcmp(header, "SQLite format 3", 16) == 0 && header[18] == 1 && header[19] == 1) {
            key.device = status.device;
            key.inode = status.inode;
            key.size = status.size;
            key.modifySeconds = status.modifyTime;
            key.modifyNanoseconds = status.modifyNanoseconds;
            // SQLite stores this number highest byte first, so Get32 would read it backwards:
            // bytes 00 00 01 02 mean 258.
            key.changeCounter = (uint32_t{header[24]} << 24) | (uint32_t{header[25]} << 16) |
                                (uint32_t{header[26]} << 8) | uint32_t{header[27]};
            ok = true;
        }
        platform::CloseFile(fd);
    }
    if (ok && JournalMayBeLive(workIndexPath))
        ok = false;
    // A missing file or journal is an ordinary outcome here, so no error code is left behind for
    // the caller to mistake for its own.
    errno = 0;
    PlatformSetLastError(0);
    return ok;
}

bool FindWorkCounts(const char* cachePath, const WorkIndexKey& key, uint32_t uid, WorkCounts& out)
{
    const std::vector<Entry> entries = ReadEntries(cachePath, key);
    errno = 0;
    PlatformSetLastError(0);
    // On a miss, out is left untouched.
    for (const Entry& entry : entries)
        if (entry.uid == uid) {
            out = entry.counts;
            return true;
        }
    return false;
}

void StoreWorkCounts(const char* cachePath, const WorkIndexKey& key, uint32_t uid, const WorkCounts& counts)
{
    std::vector<Entry> entries = ReadEntries(cachePath, key);
    // Removing the old entry first keeps each uid unique and moves a refreshed user to the end, so
    // the front of the list holds the entries stored longest ago.
    std::erase_if(entries, [uid](const Entry& entry) { return entry.uid == uid; });
    // The newest users stay when the table is full.
    if (entries.size() >= kMaxWorkCountEntries)
        entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(entries.size() -
                                                                                        kMaxWorkCountEntries + 1));
    entries.push_back(Entry{uid, counts});
    const std::vector<unsigned char> data = Encode(key, entries);

    RemoveDeadSideFiles(cachePath);
    const HString side = MakeSideFileName(cachePath);
    const int fd = platform::OpenFile(side.GetText(), platform::kOpenReadWrite | platform::kOpenCreate |
                                                          platform::kOpenTruncate,
                                      platform::kShareDenyNone, platform::kPermissionReadWrite);
    bool moved = false;
    if (fd >= 0) {
        // A partial write counts as a failure, and so does a failed close, which can be where a
        // delayed write error shows up. Only a complete side file may replace the cache.
        const bool written = platform::WriteFile(fd, data.data(), static_cast<int64_t>(data.size())) ==
                             static_cast<int64_t>(data.size());
        const bool closed = platform::CloseFile(fd) == 0;
        moved = written && closed && !platform::FaultPoint("workcounts.side") &&
                MoveFileTo(side.GetText(), cachePath, false);
        if (!moved)
            TryRemoveFile(side.GetText());
    }
    errno = 0;
    PlatformSetLastError(0);
}
