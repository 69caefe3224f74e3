#pragma once
// HOdbDatabase: the engine of the program's own database file (".odb"): a
// heap of length-tagged blocks (HOdbHeap), an object-identifier tree that
// maps every OID to the block holding its record (CIDTree), and an optional
// mirror file (the main path + ".mrr") into which every mirrored commit
// copies the byte ranges it changed. A commit never overwrites a live
// record: each written object gets a new block and the old one is freed in
// the same commit, after the tree is saved.
//
// File layout (all integers little-endian; the block and tree formats are
// in HOdbHeap.h and CIDTree.h):
//
// | offset   | width   | content                                           |
// |----------|---------|---------------------------------------------------|
// | 0        | 4 bytes | state word (byte 2: a commit writes this file;    |
// |          |         | byte 3: a commit writes the mirror)               |
// | 4        | int32   | payload offset of the OID-tree header             |
// | 8        | int32   | offset of the first free block, -1 when none      |
// | 12       | int32   | 0                                                 |
// | 16 ...   | blocks  | the first block holds the 20-byte OID-tree header;|
// |          |         | the others hold tree pages and object records     |
//
// Record in a used block (the record format of HDatabaseBuffer.h):
//
// | offset | width  | content                                               |
// |--------|--------|-------------------------------------------------------|
// | 0      | int32  | capacity c (at most the payload size)                 |
// | 4      | uint32 | OID                                                   |
// | 8      | 6 + k  | class name, current string form (old form also read)  |
// | 14 + k | ...    | the class's archive; the rest of c keeps old bytes    |
//
// A new file (growth step 0x80000) is 0x80000 bytes: state word 0; the
// block at 16 holds the OID-tree header (payload 28, trailer 16 at 48); the
// root "Object" (OID 1) has its record in the block at 52; the root leaf
// page (4096 payload bytes) follows it; the rest is one free block, the
// head of the free list.
//
// Mirror file: a byte copy of the main file except for its own state word,
// whose byte 2 is 1 while a commit copies ranges into it. A mirror left
// with byte 2 set no longer follows the main file: commits skip it and Open
// refuses it like any file with byte 2 set.
//
// Sharing: read-only opens deny other writers (0x8021), read-write opens
// deny everything (0x8013), so a writer excludes every other process and
// readers exclude writers. Open makes one attempt; Create and Reopen retry
// sharing violations 100 times, 100 ms apart, in the file's turn.
//
// Turns: an open that waits for the file takes a ticket in the file's turn
// queue (platform/LockTurn.h, in the transaction directory's "turns", see
// HSQLiteDatabase) and tries the file only once its turn has come, so that
// processes get the file in the order they came: a stream of readers cannot
// keep a writer out, nor a stream of writers a reader. An open queues when
// its try meets the lock, or before its first try when it finds waiters in
// its way in the queue (a file nobody waited for gets no turn file). The
// ticket is held only while the open waits and ends as soon as the file is
// open: a process never holds a turn of one file while it waits for
// another. A turn that has not come after a part of the window (a
// second at most) holds the tries back no longer, though the ticket stays
// and those who came later still queue behind it: the waiters before it
// may themselves wait for a file this process holds. Without a turn
// directory, or when the turn file cannot be used, the tries go on without
// turns.

#include <cstdint>
#include <string>

#include "core/HByteBuffer.h"
#include "core/HFile.h"
#include "core/HString.h"
#include "objdb/CIDTree.h"
#include "objdb/HDatabase.h"
#include "objdb/HOdbHeap.h"
#include "platform/LockTurn.h"

// The turn of one heap-file open that waits (see Turns above).
class HOdbWaitTurn {
public:
    // The part of the window after which a turn holds tries back no longer.
    static constexpr int64_t kLongestPatienceMs = 1000;

    // For an open of the file at path (none: no turns) of that kind that
    // waits up to windowMs.
    HOdbWaitTurn(const char* path, bool writer, int64_t windowMs);
    HOdbWaitTurn(const HOdbWaitTurn&) = delete;
    HOdbWaitTurn& operator=(const HOdbWaitTurn&) = delete;

    // False without a turn directory or when the file cannot be looked at.
    bool IsUsable() const { return !m_turnFile.empty(); }
    // Before a try: true when it may go ahead. An open that finds others
    // queued in its way takes its own ticket first and goes once its turn
    // has come (or its patience is over).
    bool MayTry();
    // After a try that met the lock: takes a ticket unless one is held.
    // False when turns cannot be used.
    bool Queue();
    // Waits milliseconds before the next try, or less when the turn comes
    // meanwhile.
    void Pause(int32_t milliseconds);
    // The open is done (opened or given up): the next waiter may go.
    void End() { m_turn.Release(); }

private:
    std::string m_turnFile;
    bool m_writer;
    int64_t m_patienceMs;
    platform::LockTurn m_turn;
    uint32_t m_taken = 0;
};

class HOdbDatabase : public HDatabase {
public:
    // Open-flag words of the heap file.
    static constexpr uint32_t kOpenReadOnly = 0x8021;   // read, binary, deny writers
    static constexpr uint32_t kOpenReadWrite = 0x8013;  // read-write, binary, deny all (also the mirror)
    static constexpr uint32_t kOpenCreate = 0x29013;    // exclusive create, read-write, deny all
    static constexpr uint32_t kOpenCopy = 0x9013;       // create or truncate, read-write, deny all

    static constexpr int32_t kDefaultGrowthStep = 0x80000;
    static constexpr int32_t kReopenAttempts = 100;
    static constexpr int32_t kReopenWaitMs = 100;

    // growthStep: 0x80000 for the system's databases and copies, 4096 for
    // the session store. pageSize: 4096.
    explicit HOdbDatabase(int32_t growthStep = kDefaultGrowthStep, int32_t pageSize = CIDTree::kPageSize);
    ~HOdbDatabase() override;

    bool Open(const char* path, int32_t mode, HFileException* cause = nullptr, int32_t retrySeconds = 0,
              HDatabase* owner = nullptr) override;
    bool Create(const char* path, int32_t mode, HFileException* cause = nullptr) override;
    bool Close(HFileException* cause = nullptr) override;
    bool FileExists(const char* path) override;
    bool Commit(int32_t flag) override;
    void Reopen() override;
    bool HasOID(uint32_t oid) override;
    HPersist* LoadObject(uint32_t oid, int32_t* wasRead = nullptr) override;
    bool DeleteObject(HPersist* object) override;
    bool RemoveOID(uint32_t oid) override;
    bool UnloadObject(HPersist* object) override;
    bool InsertObject(HPersist* object) override;
    // Rewrites the file at path (this object must be closed) without free
    // space, and its mirror with it when there is one.
    bool Compact(const char* path, HFileException* cause = nullptr) override;
    uint32_t GetLastOID() override;
    void WriteModified() override;
    void ClearCache() override;
    HTarget* LoadRoot() override;
    bool IsModified() override;

    // Copies every live record, unchanged and under its OID, into a new file
    // (which must not exist); with loadCheck, records whose object cannot be
    // loaded are left out. False when not open, the file exists or an OID
    // cannot be entered; other failures throw.
    bool CopyTo(const char* path, bool loadCheck);

    // The file is private to this open (a memory copy of this process that
    // nothing else opens): its opens record no share modes. Set before Open.
    void SetPrivateFile(bool isPrivate) { m_privateFile = isPrivate; }

    // The pieces of the file, for the raw readers of the repair tools.
    HFile& GetFile() { return m_file; }
    HOdbHeap& GetHeap() { return m_heap; }
    COIDTree& GetTree() { return m_tree; }

    // Every named step of a commit is a fault step "odb.<step>" (see
    // platform/PlatformFault.h), so that a test can stop the process there,
    // or make the step fail as a refused write or sync would: the commit
    // then fails like any other (false, the database closed).

private:
    // Opens path after Create or for Reopen: sharing violations are waited
    // out in the file's turn, kReopenAttempts tries kReopenWaitMs apart.
    bool OpenInTurn(const char* path, int32_t mode, HFileException* cause);
    void WriteObject(HPersist* object);
    void UpdateMirror();
    void CloseFile();

    HFile m_file;
    HOdbHeap m_heap;
    COIDTree m_tree;
    int32_t m_mirror = 1;
    HRangeList m_ranges;
    bool m_privateFile = false;
};
