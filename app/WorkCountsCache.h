#pragma once
// The workspace counters of a mail application's work index kept beside it,
// so that a start page need not open the index only to count. An entry is
// valid only for the version of the work index it was read from: the file's
// device, inode, size and modification time (nanoseconds) and the change
// counter of its SQLite header (offset 24, big-endian), which a rollback
// journal commit always changes. No writer of the work index touches the
// cache: any change of the index makes every entry stale, and the file is
// replaced whole by the next reader.
//
// "mworkindex.counts" (all numbers little-endian):
//
// | offset | size   | field                                                  |
// |--------|--------|--------------------------------------------------------|
// | 0      | 4      | magic "LRWC"                                           |
// | 4      | 4      | version (1)                                            |
// | 8      | 8      | device of the work index                               |
// | 16     | 8      | inode                                                  |
// | 24     | 8      | size in bytes                                          |
// | 32     | 8      | modification time, seconds since 1970                 |
// | 40     | 4      | nanoseconds of the modification time                   |
// | 44     | 4      | change counter of the work index's header              |
// | 48     | 4      | number of entries n (at most kMaxWorkCountEntries)     |
// | 52     | 4      | checksum (FNV-1a of every byte but these four)         |
// | 56     | 28 * n | entries, each:                                         |
// |        |        |   +0  uid (4)                                          |
// |        |        |   +4  which counters were found (4, WorkCounts bits)  |
// |        |        |   +8  Inbox count, ToDo count, UnreadAssigned,         |
// |        |        |       UnreadToDos, inbox relation count (4 each)      |
//
// A file of any other length, magic, version or checksum is ignored and
// replaced by the next write.

#include <cstdint>

#include "core/HString.h"

inline constexpr uint32_t kMaxWorkCountEntries = 256;

// One version of a work index file.
struct WorkIndexKey {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modifySeconds = 0;
    int64_t modifyNanoseconds = 0;
    uint32_t changeCounter = 0;

    bool operator==(const WorkIndexKey&) const = default;
};

// A user's counters; found tells which of them the index had (a counter it
// lacks stays as the caller had it).
struct WorkCounts {
    enum : uint32_t { kUserInbox = 1, kUserToDo = 2, kWorkUser = 4, kInbox = 8 };
    uint32_t found = 0;
    int32_t userInbox = 0;
    int32_t userToDo = 0;
    int32_t unreadAssigned = 0;
    int32_t unreadToDos = 0;
    int32_t inbox = 0;

    bool operator==(const WorkCounts&) const = default;
};

// The cache file of a work index: "<folder>/mworkindex.counts".
HString WorkCountsCachePath(const char* workIndexPath);

// The version of the work index as its status and header tell it, without
// opening it as a database. False when the cache may not be trusted for it:
// the file is missing or no SQLite rollback-journal database (WAL mode keeps
// the counter still), or a journal beside it holds a transaction not
// finished or not rolled back yet.
bool ReadWorkIndexKey(const char* workIndexPath, WorkIndexKey& key);

// The cached counters of uid for that version of the work index.
bool FindWorkCounts(const char* cachePath, const WorkIndexKey& key, uint32_t uid, WorkCounts& out);

// Adds (or replaces) the entry of uid, keeping the other entries of the
// same version (up to the limit) and dropping those of any other. Written to
// a side file and renamed into place; a failure leaves the old file and is
// not reported (the counters were read anyway).
void StoreWorkCounts(const char* cachePath, const WorkIndexKey& key, uint32_t uid, const WorkCounts& counts);
