#pragma once
// HSQLiteDatabase: the engine that keeps a database's object records in an
// SQLite file (".odbx"). One table, one row per OID, the record as a blob:
//
//   CREATE TABLE IF NOT EXISTS kr_main( oid INTEGER PRIMARY KEY AUTOINCREMENT,
//                                       object_data BLOB );
//
// | column      | content                                                  |
// |-------------|----------------------------------------------------------|
// | oid         | the object's OID                                         |
// | object_data | the record, exactly capacity bytes (HDatabaseBuffer.h):  |
// |             | int32 capacity, uint32 OID, class name (current string   |
// |             | form), the class's archive, zero bytes up to capacity    |
//
// The row of "kr_main" in SQLITE_SEQUENCE holds the highest OID ever
// written; it is the last OID when the database opens.
//
// Transactions: a database keeps one transaction open from its open to its
// close, so that a whole request or batch command is written as one unit.
// A read-only database reads outside any transaction: each statement takes
// the file's shared lock and lets it go, so a reader holds nothing between
// two statements (a statement that meets a writer waits for it within the
// lock window, 10 s). Inside a ReadHoldScope (a CGI request's page) each
// read-only database reads in a deferred transaction that its first read
// (its open's own reads included) begins: the file's shared lock is taken
// once, and every later read sees the same state. The holds end with the
// outermost scope, and earlier wherever the process would wait while
// holding them: a read-write open (and Create, Compact), a read-only open
// that queues behind a writer, the busy handler's first call (every hold
// but that of the database that waits), a CommitNowScope, and whatever
// calls platform::BeforeOutsideWait (sleeps, name lookups, connections,
// HTTP requests; the wiring installs ReleaseReadHold as its hook). So a held
// file never waits for another, and a writer waits behind a page's own work
// at most.
// A read-write database holds its file in EXCLUSIVE locking
// mode inside an EXCLUSIVE transaction; HDatabase::Commit only writes into
// that transaction until the process-wide final-commit switch is set, after
// which Commit really commits (and no new transaction is begun). Closing a
// read-write database commits when something was written, else rolls back.
//
// Sharing one connection: a read-write database opened with an owner
// attaches its file to the owner's connection (the owner's transaction then
// covers it). The process-wide shared owner, set up by InitSharedConnection,
// provides such a connection on a placeholder file
// "<transaction directory>/<process id>". SQLite allows only a limited
// number of attached databases per connection; a database that would pass
// that limit opens with a connection of its own instead, in the same
// exclusive mode, and commits at the same final commit.
//
// Turns: waits are first come, first served between processes. A writer's
// open, and a compaction, take a writer's ticket in the database's turn
// file (platform/LockTurn.h, kept in "<transaction directory>/turns") and
// wait for their turn within their window before they try the lock; the
// ticket is held as long as the write lock (until the close or the final
// commit), so whoever comes later queues behind. A read takes a reader's
// ticket only when it meets a lock (the busy handler's first call) and holds
// it until that statement is done, so an uncontended read costs nothing
// more. The files and folders a process declares it writes
// (SetWriteSetProvider) are queued for together at its first write lock, in
// the provider's ranks and then the order of their turn files' names, and
// stay its turn until its last write lock ends; any other file is written
// in its folder's turn (unless it declared the folder), held until the last
// write lock the process took in a folder's turn ends. Without a
// shared connection (no transaction directory) or a usable turn file, waits
// go on without turns.
//
// Retrying: opens and compactions retry SQLITE_CANTOPEN and SQLITE_READONLY
// every 10 ms within the caller's window (seconds); the same window governs
// SQLite's busy handler, so statements run while an open retries wait within
// it and statements run later fail at once with SQLITE_BUSY.
//
// SQLite's memory comes from the program's pool (MemPool.h) through
// wrappers that never throw.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/HString.h"
#include "objdb/HDatabase.h"
#include "platform/LockTurn.h"
#include "platform/PlatformDir.h"

struct sqlite3;
struct sqlite3_stmt;

class HStoredFields;

class HSQLiteDatabase : public HDatabase {
public:
    // Called once for every OID the conversion writes; the argument is the
    // caller's own (the converting command).
    using ConvertProgress = void (*)(void* argument);

    // The open-retry window of Reopen, Create and Compact.
    static constexpr int32_t kDefaultRetrySeconds = 10;
    static constexpr int32_t kRetryWaitMs = 10;

    HSQLiteDatabase();
    // Closes an open database (committing when something was written).
    ~HSQLiteDatabase() override;

    // --- process-wide ------------------------------------------------------
    // Gives SQLite the program's pool as its memory (once per process, before
    // SQLite is first used), creates the shared owner and the transaction
    // directory (with its parents; HFileException 1 when it cannot be made)
    // and, when tempDirectory is given, makes it SQLite's directory for
    // temporary files.
    static void InitSharedConnection(const char* transactionDirectory, const char* tempDirectory);
    // At the end of a run: rolls back and closes the shared owner's
    // connection (closing what is still attached to it), deletes the
    // placeholder file and the shared owner.
    static void ReleaseSharedConnection();
    // The shared owner, or null outside InitSharedConnection ..
    // ReleaseSharedConnection.
    static HSQLiteDatabase* GetSharedOwner();
    // Set once, after the page or batch command has run; never cleared.
    static void SetFinalCommitPhase();
    static bool IsFinalCommitPhase();
    // Whether a commit of this process failed (a write, sync or close of a
    // file answered an error). From then on every commit of the process
    // rolls back and fails: what it would make durable belongs to a change
    // that is not whole, and a failed sync leaves the file's state unknown.
    // A run starts without one (InitSharedConnection).
    static bool HasCommitFailed();
    // Watched files (SetCommitWatch): each commit of one that wrote records
    // leaves a note of them, so that what is derived from the file can follow
    // without reading it whole. The change counter is read under the write
    // lock when the file opens and again after each commit; in exclusive
    // locking mode SQLite changes it once per lock, at the first commit, so
    // the note is trusted (counterKnown) only when it moved exactly so: any
    // other process's commit in between changes it once more.
    struct CommitNote {
        std::string path;
        uint64_t device = 0;
        uint64_t inode = 0;
        uint32_t counterBefore = 0;
        uint32_t counterAfter = 0;
        bool counterKnown = false;
        // The file was made by this process (CreateWhole) right before it
        // was opened for the writes noted: it holds nothing else.
        bool fresh = false;
        // The records written or removed (some may be unchanged); those
        // beyond lastOidBefore are new.
        std::vector<uint32_t> oids;
        uint32_t lastOidBefore = 0;
        // The bytes each of those records was last written with in the
        // commits noted (empty: removed); a record not here (written
        // before a rollback, or beyond what a run keeps) must be read back.
        std::unordered_map<uint32_t, std::string> records;
    };
    using CommitWatch = bool (*)(const char* path);
    // Which files are watched (null: none, the default).
    static void SetCommitWatch(CommitWatch watch);
    // The notes, in commit order, of the files no database of this process
    // holds open for writing any more; the others stay until theirs close.
    static std::vector<CommitNote> TakeCommitNotes();
    // How many notes wait (taken or not).
    static size_t CountCommitNotes();

    // While one lives, a commit really ends the transactions, as in the final
    // phase: a request makes durable what it did so far before long work (a
    // mail transfer), then closes its databases so that it holds no lock
    // meanwhile. Its end starts the shared owner's transaction again when
    // databases are still attached to it.
    class CommitNowScope {
    public:
        CommitNowScope();
        ~CommitNowScope();
        CommitNowScope(const CommitNowScope&) = delete;
        CommitNowScope& operator=(const CommitNowScope&) = delete;

    private:
        int32_t m_previous;
    };
    // While one lives, closing a read-write database rolls back what was
    // written into its transaction instead of committing it: a run, or one
    // step of it, that failed with an exception closes its files without
    // making any of its unfinished work durable.
    class DiscardScope {
    public:
        DiscardScope();
        ~DiscardScope();
        DiscardScope(const DiscardScope&) = delete;
        DiscardScope& operator=(const DiscardScope&) = delete;

    private:
        int32_t m_previous;
    };
    // While one lives, reads of read-only databases are held as described
    // at the top; nested scopes end the holds with the outermost.
    class ReadHoldScope {
    public:
        ReadHoldScope();
        ~ReadHoldScope();
        ReadHoldScope(const ReadHoldScope&) = delete;
        ReadHoldScope& operator=(const ReadHoldScope&) = delete;
    };
    // Ends the held reads, if any (the next read of a file in a scope takes
    // its hold again).
    static void ReleaseReadHold();
    // The shortest lock window any open waits from now on (0: each open's
    // own). Work that must finish once it has started (recording a mail that
    // went out) raises it rather than failing as busy.
    static void SetMinimumRetrySeconds(int32_t seconds);
    static int32_t GetMinimumRetrySeconds();
    // Routes SQLite's memory to the pool; does nothing after the first call
    // or once SQLite was started without it.
    static void ConfigureMemory();
    // Declared writes: the files a process says it writes, and the folders
    // whose files it may write (the provider fills them in; it is asked at
    // each first write lock of the process, when it holds none). That first
    // write open takes the turns of all of them (see Turns above) in one
    // fixed order, whatever order its code opens them in later, and holds
    // them until the process's last write lock ends: two processes that
    // write the same files never each hold one the other waits for, while
    // writers of other files never wait for them. The order is by rank
    // first, then by the turn files' names: the provider gives every kind
    // of file one rank in every process (a user's own file before an
    // application's folder before the files every process reads), so that
    // a process that holds a lower rank and goes on to a higher one waits in
    // the same order as a process that declared both. A declared folder
    // stands for every file in it: writing one takes no folder turn of its
    // own. A file not declared is written in its folder's turn, taken at
    // its first write open and held until the last write lock the process
    // took in a folder's turn ends (not until its declared files' locks end
    // too: the folder's other writers wait for its writes there only): the
    // files of one folder (one application's files) are written by one
    // writer at a time, so that no two writers each hold one of them while
    // they wait for, or read, another.
    struct DeclaredWrite {
        std::string path;  // a database file, or a folder of them
        int32_t rank = 0;  // taken lowest first
    };
    using WriteSetProvider = void (*)(void* context, std::vector<DeclaredWrite>& writes);
    // The rank the provider gives a file it did not declare (by the same
    // kinds as its declared writes), or -1 for a file of no rank. A process
    // that holds the turn of a declared file of a higher rank when it goes
    // on to write such a file would wait out of order: it takes the file's
    // folder turn and its own only when they come within a short grace
    // (kOutOfOrderWaitMs), and otherwise gives back (the open fails busy,
    // as a lock time-out does, and the caller's roll-back lets every lock
    // go) rather than hold the higher files for the whole lock window while
    // it waits. The lock trace marks such an open "out-of-order".
    using RankOfWrite = int32_t (*)(void* context, const char* path);
    static void SetWriteSetProvider(WriteSetProvider provider, void* context, RankOfWrite rankOf = nullptr);
    // Whether this process holds the turn of a declared file of a rank
    // above rank (until its last write lock ends).
    static bool HoldsDeclaredAbove(int32_t rank);
    // While one lives, a first write lock declares nothing: the check of a
    // file by itself (the loader opens it for writing, so that what a
    // killed writer left is rolled back) is not the process's work on the
    // files the provider lists, and must not take their turns, which rank
    // above the file's and would put its open out of order.
    class UndeclaredScope {
    public:
        UndeclaredScope();
        ~UndeclaredScope();
        UndeclaredScope(const UndeclaredScope&) = delete;
        UndeclaredScope& operator=(const UndeclaredScope&) = delete;

    private:
        int32_t m_previous;
    };
    // A file or folder declared late, by a process that may hold files of a
    // higher rank: its turn is taken now when nobody holds or waits for it
    // (kept as the declared ones are, at rank). False when it is not free:
    // the caller gives back what it holds first and declares it anew.
    static bool TakeDeclaredAtOnce(const char* path, int32_t rank);
    static constexpr int64_t kOutOfOrderWaitMs = 1000;
    // Drops the provider when it is still the one registered with context.
    static void ClearWriteSetProvider(void* context);
    // "<transaction directory>/turns", where every database file's turn
    // file lies; empty outside InitSharedConnection .. ReleaseSharedConnection
    // or when the directory cannot be made.
    static const std::string& GetTurnDirectory();

    // How many more read-write databases this one's connection takes
    // attached (each further one opens with a connection of its own); 0
    // for a database that cannot take any (read-only, or itself attached).
    int32_t GetAttachRoom() const;

    // What CreateWhole did.
    enum class CreateOutcome { kCreated, kExists, kFailed };
    // What a new file holds besides its root: run on the new database while
    // it is open for writing; false gives the file up.
    using CreateFill = std::function<bool(HSQLiteDatabase&)>;
    // Makes the database at path as a whole: the file is built beside it
    // under a temporary name (the table, the root and what fill adds),
    // committed, closed and only then moved to path, so that the name never
    // stands for a partly made file. With replace an existing file is
    // replaced in the same step; without, it is kept, and kExists tells that
    // another process made it first (a whole file, to be opened). kFailed
    // leaves nothing behind. The database is closed afterwards either way.
    CreateOutcome CreateWhole(const char* path, const CreateFill& fill, bool replace, HFileException* cause = nullptr);

    // --- HDatabase -----------------------------------------------------------
    bool Open(const char* path, int32_t mode, HFileException* cause = nullptr, int32_t retrySeconds = 0,
              HDatabase* owner = nullptr) override;
    // Create builds the file whole before it takes the name (CreateWhole),
    // so that no other process ever opens a half-made file; an existing
    // file fails it ("Database already exists").
    bool Create(const char* path, int32_t mode, HFileException* cause = nullptr) override;
    bool Close(HFileException* cause = nullptr) override;
    bool FileExists(const char* path) override;
    OpenOutcome OpenIfPresent(const char* path, int32_t mode, HFileException* cause = nullptr,
                              int32_t retrySeconds = 0, HDatabase* owner = nullptr) override;
    bool Commit(int32_t flag) override;
    void Reopen() override;
    bool HasOID(uint32_t oid) override;
    HPersist* LoadObject(uint32_t oid, int32_t* wasRead = nullptr) override;
    bool DeleteObject(HPersist* object) override;
    bool RemoveOID(uint32_t oid) override;
    bool UnloadObject(HPersist* object) override;
    bool InsertObject(HPersist* object) override;
    // VACUUM of the file at path (this object must be closed) after an
    // integrity check, retrying a busy file for up to 10 s.
    bool Compact(const char* path, HFileException* cause = nullptr) override;
    // Runs work while this process holds the writer's turn of the file at
    // path (this object must be closed), as a compaction does: the writer
    // that has the file finishes first, and no other begins until work
    // returns, so the file's bytes stand still meanwhile. Waits up to 10 s;
    // a missed turn answers false without running work. Without turns
    // (none configured) work runs at once.
    bool HoldWriterTurn(const char* path, const std::function<bool()>& work, HFileException* cause = nullptr);
    uint32_t GetLastOID() override;
    int32_t GetErrorCode() override;
    HString GetErrorMessage() override;
    // Writes the modified objects and the removals into the open
    // transaction; a failed write throws HFileException.
    void WriteModified() override;
    void ClearCache() override;
    HTarget* LoadRoot() override;

    // Opens this read-only database again for writing, in place: open (the
    // caller's open of the same file for writing, run on this object once it
    // is closed) decides. The objects read so far stay alive, since whoever
    // read them may still hold them. When the file has not changed since the
    // first of them was read (its change counter, read under the read's lock
    // and again under the write lock, tells), they become the new
    // connection's cache, as if the file had been opened for writing from
    // the start. When it has, the new connection starts afresh and the old
    // objects stay readable beside it (what they have not loaded comes from
    // the new connection) until the cache is cleared, but a change made to
    // one of them fails the next write rather than putting an out-of-date
    // record over a newer one. When open fails or throws, they are kept the
    // same way (the database stays closed). False without doing anything for
    // a database that is not open read-only or has changes in memory.
    bool ReopenForWriting(const std::function<bool()>& open);

    // The kept properties of the stored target oid read straight from its
    // record into fields, without making or caching the object. False when
    // this process holds the object (loaded, or removed since the open),
    // the record is not there or cannot be read, or fields asks for the
    // plain read: LoadObject then answers as always.
    bool ReadStoredFields(uint32_t oid, HStoredFields& fields);

    // --- engine --------------------------------------------------------------
    // One attempt to open (or attach) the file; see Open for the retries.
    // known: the file's status when the caller just looked it up (else the
    // attempt looks itself).
    bool OpenConnection(const char* path, int32_t mode, HFileException* cause, HDatabase* owner,
                        const platform::FileStatus* known = nullptr);
    // Finalizes the statements and closes; endTransaction ends the attached
    // database's part of its owner's transaction (false only when the owner
    // itself is closing).
    bool CloseConnection(bool endTransaction, HFileException* cause);
    // Integrity check and VACUUM of the file at path on a connection of its
    // own; the object returns to closed.
    bool Vacuum(const char* path, HFileException* cause);
    // "PRAGMA integrity_check(1)" on this database's connection answers "ok".
    bool CheckIntegrity();
    // Writes a new SQLite file at sqlitePath (replacing one that exists) with
    // every record of the heap file at odbPath. With rebuild, every object is
    // loaded and written afresh and text key maps are re-sorted in UTF-8 byte
    // order; without, the records are copied unchanged. On failure the new
    // file is removed and GetErrorMessage tells why. This object must be
    // closed and is closed again afterwards.
    bool ConvertFromOdb(const char* odbPath, const char* sqlitePath, ConvertProgress progress, void* argument,
                        int32_t rebuild);

    // Adds "<label>: <message> (<last result>)" as a line of the error text;
    // the first failure's result code is kept as the error code.
    void ReportError(const char* label, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // The HFileException cause for the last result: 0 -> 0, SQLITE_BUSY and
    // SQLITE_LOCKED -> 12 (lockViolation), SQLITE_FULL -> 13 (diskFull),
    // anything else 1 (genericException).
    int32_t MapResultCode() const;
    // Logs the failed step (as ReportError) and throws the HFileException
    // of the last result.
    [[noreturn]] void FailStep(const char* label, const char* message);
    // The retry decision: within the process-wide window waits 10 ms and
    // says yes; after it sets the last result to SQLITE_BUSY and says no.
    bool WaitForRetry();

    sqlite3* GetConnection() const;
    HSQLiteDatabase* GetOwner() const { return m_owner; }
    int32_t GetAttachIndex() const { return m_attachIndex; }
    const std::map<int32_t, HSQLiteDatabase*>& GetAttached() const { return m_attached; }
    const HString& GetPath() const { return m_path; }
    // The schema name as it stands in this database's SQL (quoted), or empty
    // for a database with a connection of its own.
    const HString& GetAlias() const { return m_alias; }
    bool IsPending() const { return m_pending != 0; }
    int32_t GetLastResult() const { return m_lastResult; }
    void SetLastResult(int32_t result) { m_lastResult = result; }

private:
    enum Statement {
        kSelectRecord,
        kCount,
        kSelectSequence,
        kInsert,
        kUpdate,
        kDelete,
        kInsertRows,
        kStatementCount
    };

    bool Exec(sqlite3* connection, const char* sql);
    // Inside a ReadHoldScope, a read-only database's first read begins its
    // hold.
    void HoldReads();
    // Ends every hold but keep's (null: all).
    static void ReleaseReadHoldsExcept(HSQLiteDatabase* keep);
    // Takes this database off the held ones (its connection goes or went).
    void ForgetReadHold();
    bool PrepareStatements();
    // The statement, prepared on first use; null (m_lastResult says why)
    // when it cannot be.
    sqlite3_stmt* GetStatement(Statement which);
    void FinalizeStatements();
    // Undoing a failed open or create, in two halves around what only one
    // of them undoes: the first fills in the cause and drops the statements
    // and the loaded objects, and answers the failure's result code; the
    // second closes the connection and the object and puts that code back.
    int32_t BeginUndo(const char* label, HFileException* cause);
    // Opens the file's own connection with the busy handler; access
    // ("readonly", "readwrite") names the mode in the error reported, flags
    // are SQLite's open flags.
    bool OpenConnection(const char* path, const char* access, int flags);
    // A read-only database's connection, its schema read and (inside a
    // ReadHoldScope) its hold begun.
    bool OpenReadOnlyConnection(const char* path);
    void EndUndo(int32_t failure);
    // Ends the transaction of a connection: COMMIT when something was
    // written, else ROLLBACK; nothing when no transaction is open.
    bool EndTransaction(sqlite3* connection, bool commit, const char* label, const char* format);
    // Stores the mapped cause where the caller's is still 0, with SQLite's
    // own message as an extra line.
    void FillCause(HFileException* cause, const char* label);
    // The record of object (its length, OID, class name and data) in
    // m_buffer; answers its length.
    int32_t SerializeRecord(HPersist* object);
    // Runs a write statement bound by the caller; throws when it fails.
    void StepWrite(sqlite3_stmt* statement);
    void WriteRecord(HPersist* object);
    // Inserts the new objects' records, serialized one after another in
    // bytes, and marks the objects written.
    void InsertRecords(const std::vector<HPersist*>& objects, const std::vector<char>& bytes);
    void ReleaseCache();
    // The file's change counter (header bytes 24..27) read through the
    // connection's own file handle; the caller holds a lock on the file.
    bool ReadChangeCounter(uint32_t& counter);
    // Deletes the objects set aside by ReopenForWriting.
    void ReleaseRetired();
    bool CreateFile(const char* path, int32_t mode, HFileException* cause, const CreateFill& fill = nullptr);
    bool ConvertRecords(class HOdbDatabase& odb, ConvertProgress progress, void* argument, int32_t rebuild);
    static int BusyHandler(void* context, int count);
    // Takes a writer's ticket in turnFile, kept until this process's last
    // write lock ends, and waits for it within the window; false (last
    // result busy, the ticket given back) when the window passed first.
    bool WaitInHeldTurn(const std::string& turnFile, uint32_t waitStarted, bool outOfOrder = false);
    // The turn of the folder of a file that was not declared, unless this
    // process holds it already; false (last result busy) when it did not
    // come within the window.
    // outOfOrder: waited for within kOutOfOrderWaitMs at the most.
    bool EnterFolderTurn(const char* path, uint32_t waitStarted, bool outOfOrder);
    // Whether writing path now would wait out of order (see RankOfWrite).
    static bool IsOutOfOrder(const char* path);
    // The turns of the declared files (SetWriteSetProvider) when this
    // process holds no write lock yet; false (last result busy, none held)
    // when one did not come within the window.
    bool ReserveWriteSet(uint32_t waitStarted);
    // Takes this database's ticket (see Turns above); false when the turn
    // file cannot be used (the wait then goes on without a turn).
    bool TakeTurn(const char* path, bool writer);
    // Every turn a write lock of path waits for, in the order an open for
    // writing takes them (the declared files, the folder, the file), each
    // within the window from waitStarted; false (last result busy, this
    // database's ticket given back) when one did not come in time.
    bool EnterWriteTurns(const char* path, uint32_t waitStarted);
    // The write lock is this database's from now: it counts among the
    // process's write locks until the commit or close that ends it.
    void NoteWriteLock(const char* path, uint32_t waitStarted);
    // A database whose transaction a commit ended while it stayed open is
    // about to write again: it becomes the file's writer once more, as an
    // open for writing does (its turns, then the engine's write lock), so
    // that what it writes next is one transaction no other writer comes
    // between. False (last result set) when the file did not come back.
    bool BeginWritingAgain();
    // Waits for the turn within windowMs of waitStarted; false (last result
    // SQLITE_BUSY, the ticket given back) when the window passed first.
    bool WaitForTurn(uint32_t waitStarted, int64_t windowMs);
    // A read-only database's ticket ends with the statement that took it
    // (an open's with the open).
    void EndReadTurn();
    void EndTurn();
    // The watch of a file opened for writing (SetCommitWatch), its end at
    // the close, and the notes of a commit of owner's connection (owner and
    // every file attached to it).
    void BeginCommitWatch();
    void EndCommitWatch();
    static void NoteCommitOf(HSQLiteDatabase* owner);
    void NoteCommit();

    sqlite3* m_connection = nullptr;
    // Hashed: loading objects in any order must not walk a tree for each.
    std::unordered_map<uint32_t, HPersist*> m_cache;  // null object: removed since the open
    // Read-only: the change counter when the first object was read (known
    // once a record was read since the open).
    uint32_t m_readCounter = 0;
    bool m_readCounterKnown = false;
    // Watched for writing (BeginCommitWatch): the file, its counter before
    // the next commit, whether the lock's one change of it came, and the
    // records written since the last commit.
    bool m_watched = false;
    bool m_watchCounterKnown = false;
    bool m_watchCounterMoved = false;
    bool m_watchFresh = false;
    uint64_t m_watchDevice = 0;
    uint64_t m_watchInode = 0;
    uint32_t m_watchCounter = 0;
    uint32_t m_watchLastOid = 0;
    std::vector<uint32_t> m_writtenOids;
    // The bytes of the records written since the last commit (empty:
    // removed), kept only while no rollback of the process came in between
    // and the run's total stays small.
    std::unordered_map<uint32_t, std::string> m_writtenRecords;
    uint64_t m_rollbacksAtNote = 0;
    bool m_recordsDropped = false;
    void KeepWrittenRecord(uint32_t oid, const char* bytes, size_t length);
    // Objects read before ReopenForWriting found the file changed: alive,
    // not in the cache, never written.
    std::vector<HPersist*> m_retired;
    int32_t m_firstError = 0;
    int32_t m_lastResult = 0;
    HString m_errorText;
    uint32_t m_lastOID = 0;
    int32_t m_pending = 0;
    // When this connection took its write lock (program ticks; 0: none held),
    // for the lock trace (LR_LOCK_TRACE).
    uint32_t m_lockedSince = 0;
    // A commit ended this open database's transaction and let its turns and
    // the engine's lock go: its next write takes them again first.
    bool m_letGo = false;
    // While Open runs (its reads wait within the open's own window).
    bool m_opening = false;
    // The status OpenIfPresent found, for the Open it calls.
    bool m_statusKnown = false;
    platform::FileStatus m_knownStatus;
    platform::LockTurn m_turn;
    // When the read that holds m_turn met the lock (program ticks).
    uint32_t m_readWaitStarted = 0;
    void TraceLockEnd();
    HSQLiteDatabase* m_owner = nullptr;
    std::map<int32_t, HSQLiteDatabase*> m_attached;
    int32_t m_attachIndex = 0;
    HString m_path;
    HString m_alias;
    sqlite3_stmt* m_statements[kStatementCount] = {};
};
