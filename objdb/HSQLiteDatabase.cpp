#include "objdb/HSQLiteDatabase.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/HItems.h"
#include "core/Invariant.h"
#include "core/MemPool.h"
#include "core/SideFiles.h"
#include "core/ToolFunctions.h"
#include "objdb/HObjectRegister.h"
#include "objdb/HOdbDatabase.h"
#include "objdb/HPersist.h"
#include "objdb/HSQLiteVfs.h"
#include "objdb/HStoredFields.h"
#include "objdb/HStringMap.h"
#include "objdb/HTarget.h"
#include "platform/PlatformClock.h"
#include "platform/PlatformDir.h"
#include "platform/PlatformError.h"
#include "platform/PlatformFault.h"
#include "platform/PlatformFile.h"
#include "platform/PlatformProcess.h"
#include "platform/PlatformSignal.h"
#include "platform/PlatformWait.h"
#include "platform/ShareLock.h"

namespace {

const char kLabelOpen[] = "Database open";
const char kLabelCreate[] = "Database create";
const char kLabelClose[] = "Database close";
const char kLabelCommit[] = "Database commit";
const char kLabelWrite[] = "Database write";
const char kLabelConvert[] = "Database convert";
const char kLabelLoad[] = "Database load";

const char kCreateTable[] =
    "CREATE TABLE IF NOT EXISTS kr_main( oid INTEGER PRIMARY KEY AUTOINCREMENT, object_data BLOB );";

// Statement texts in the order of the Statement enumeration; %s is the
// schema prefix of an attached database (empty otherwise).
const char* const kStatementTexts[] = {
    "SELECT object_data FROM %skr_main WHERE oid=?1",
    "SELECT COUNT(oid) FROM %skr_main WHERE oid=?1",
    "SELECT seq FROM %sSQLITE_SEQUENCE WHERE name='kr_main'",
    "INSERT INTO %skr_main( oid, object_data ) VALUES( ?1, ?2 )",
    "UPDATE %skr_main SET object_data=?2 WHERE oid=?1",
    "DELETE FROM %skr_main WHERE oid=?1",
    // kInsertRowCount rows: the table counts its OIDs (AUTOINCREMENT), and
    // SQLite reads and rewrites that count once per statement, not per row.
    "INSERT INTO %skr_main( oid, object_data ) VALUES ( ?1, ?2 ),( ?3, ?4 ),( ?5, ?6 ),( ?7, ?8 ),( ?9, ?10 ),( ?11, ?12 ),( ?13, ?14 ),( ?15, ?16 ),( ?17, ?18 ),( ?19, ?20 ),( ?21, ?22 ),( ?23, ?24 ),( ?25, ?26 ),( ?27, ?28 ),( ?29, ?30 ),( ?31, ?32 )",
};

constexpr size_t kInsertRowCount = 16;

constexpr int32_t kRemoveTries = 5;
// Busy tries of 1 ms a writer whose turn has come makes before the usual
// steps.
constexpr int kQuickRetries = 20;
constexpr int32_t kRemoveWaitMs = 100;

HSQLiteDatabase* g_sharedOwner = nullptr;
int32_t g_finalCommit = 0;
// Set when a commit of this process failed (HasCommitFailed).
int32_t g_commitFailed = 0;
// Set while a DiscardScope lives.
int32_t g_discard = 0;
int32_t g_retryWindow = 0;
int32_t g_minimumRetryWindow = 0;
int64_t g_firstWait = -1;
bool g_memoryConfigured = false;
// Where the turn files live: "<transaction directory>/turns"; empty without
// a shared connection.
std::string g_turnDirectory;
int32_t g_readHoldDepth = 0;
// The read-only databases whose read transaction a ReadHoldScope keeps.
std::vector<HSQLiteDatabase*> g_readHolders;

// Whether a statement of the connection is under way: its transaction
// cannot end before that statement is reset.
bool HasStatementUnderWay(sqlite3* connection)
{
    for (sqlite3_stmt* statement = sqlite3_next_stmt(connection, nullptr); statement != nullptr;
         statement = sqlite3_next_stmt(connection, statement))
        if (sqlite3_stmt_busy(statement))
            return true;
    return false;
}

// Declared writes (SetWriteSetProvider): the turns of the files a process
// said it writes, taken in one fixed order when its first write lock comes,
// and the folder turns of the other files it writes, each held until the
// process's last write lock ends, keyed by turn file. A map keeps each
// ticket where it is while others come and go.
HSQLiteDatabase::WriteSetProvider g_writeSetProvider = nullptr;
HSQLiteDatabase::RankOfWrite g_rankOfWrite = nullptr;
// An UndeclaredScope lives.
int32_t g_undeclared = 0;
void* g_writeSetContext = nullptr;
std::map<std::string, platform::LockTurn> g_reservedTurns;
// The ranks of the declared turns last reserved (only those still among
// the reserved turns count).
std::map<std::string, int32_t> g_declaredRanks;
// This process's write locks.
int32_t g_writeLocks = 0;
// SetCommitWatch: the watch, the notes not yet taken, how many databases
// hold each watched file open for writing, and the files CreateWhole made
// (their device and inode) that no open for writing has taken up yet.
HSQLiteDatabase::CommitWatch g_commitWatch = nullptr;
std::vector<HSQLiteDatabase::CommitNote> g_commitNotes;
std::map<std::string, int32_t> g_watchedOpen;
std::map<std::string, std::pair<uint64_t, uint64_t>> g_freshFiles;
// The rollbacks on the connections of watched files: the bytes of records
// written before one may not be what the file holds.
uint64_t g_rollbacks = 0;
void CountRollback(void*) { ++g_rollbacks; }
// The record bytes the notes and the watched files keep, and at most how
// many: beyond it the records are read back from their files.
size_t g_keptRecordBytes = 0;
constexpr size_t kMostKeptRecordBytes = size_t(64) << 20;
size_t KeptBytes(const std::unordered_map<uint32_t, std::string>& records)
{
    size_t total = 0;
    for (const auto& entry : records)
        total += entry.second.size();
    return total;
}
// The folder turns among the reserved ones, and the write locks taken in
// them (of files not declared).
std::set<std::string> g_folderTurns;
std::set<const void*> g_folderWriters;

bool IsReservedTurn(const std::string& turnFile)
{
    return !turnFile.empty() && g_reservedTurns.count(turnFile) != 0;
}

void DropFolderTurns()
{
    for (const std::string& turnFile : g_folderTurns)
        g_reservedTurns.erase(turnFile);
    g_folderTurns.clear();
}

// One write lock ends: with the last one taken in a folder's turn, the
// folders go to whoever waits for them (their other writers wait for this
// process's writes of the folder, not for the rest of its work: a page's
// output, the commit of a file elsewhere); with the process's last, the
// declared files go too.
void EndWriteLock(const void* database)
{
    if (g_folderWriters.erase(database) != 0 && g_folderWriters.empty())
        DropFolderTurns();
    if (g_writeLocks > 0 && --g_writeLocks == 0) {
        g_reservedTurns.clear();
        g_folderTurns.clear();
    }
}

// SQLite's memory routines over the pool. SQLite frames must never see a
// C++ exception: a refused allocation becomes a null result, which SQLite
// reports as its own out-of-memory error.
void* SqlMalloc(int n) noexcept
{
    if (n <= 0)
        return nullptr;
    try {
        return MemAlloc(static_cast<unsigned>(n));
    } catch (...) {
        return nullptr;
    }
}

void SqlFree(void* p) noexcept { MemFree(p); }

void* SqlRealloc(void* p, int n) noexcept
{
    // A zero size would free the block while SQLite still holds it.
    if (n <= 0)
        n = 1;
    try {
        return MemRealloc(p, static_cast<unsigned>(n));
    } catch (...) {
        return nullptr;
    }
}

int SqlSize(void* p) noexcept { return static_cast<int>(MemSize(p)); }

int SqlRoundup(int n) noexcept { return MemRoundUp(n); }

int SqlInit(void*) noexcept { return 0; }

void SqlShutdown(void*) noexcept {}

int64_t NowSeconds()
{
    return static_cast<int64_t>(platform::GetSystemTimeAsFileTime() / 10000000ULL);
}

// LR_LOCK_TRACE names a file that gets one line per write lock this process
// held: how long the open waited for it and how long it was kept ("held",
// or "held-unwritten" when the database wrote nothing under it). It shows
// which request keeps a shared database from everybody else.
void TraceLock(const char* path, const char* what, uint32_t ms)
{
    static const char* trace = platform::TestSeamsLinked() ? std::getenv("LR_LOCK_TRACE") : nullptr;
    if (trace == nullptr || *trace == '\0')
        return;
    if (FILE* file = std::fopen(trace, "a")) {
        std::fprintf(file, "%d %s %s %u ms\n", platform::GetProcessId(), path != nullptr ? path : "", what, ms);
        std::fclose(file);
    }
}

void SetRetryWindow(int32_t seconds)
{
    g_retryWindow = seconds > 0 && seconds < g_minimumRetryWindow ? g_minimumRetryWindow : seconds;
    g_firstWait = -1;
}

// An SQL text with one identifier quoted by SQLite's own rules; the result
// is owned by the caller (HString copy).
HString QuotedSql(const char* format, const char* identifier)
{
    HString result;
    char* sql = sqlite3_mprintf(format, identifier);
    if (sql == nullptr)
        throw HBadAllocException();
    result = sql;
    sqlite3_free(sql);
    return result;
}

// Every connection checks cell sizes while it reads: a page that damage
// left with cells pointing outside it is then an error, not data.
void EnableCellChecks(sqlite3* connection)
{
    if (connection != nullptr)
        sqlite3_exec(connection, "PRAGMA cell_size_check = ON", nullptr, nullptr, nullptr);
}

// A database written through its own connection or attached to a shared
// one keeps its rollback journal between transactions, cut to nothing at
// each commit, instead of making and removing it every time: the cut is the
// commit point as the removal was, and an empty journal is no journal to
// SQLite and to every check of ours (so no reader opens it). Conversions,
// new files and compactions keep SQLite's default and leave nothing behind.
constexpr const char kKeptJournalMode[] = "journal_mode = TRUNCATE";

// The smallest file that can hold a database: SQLite's own file header.
constexpr uintmax_t kSQLiteHeaderSize = 100;

bool FileShorterThanHeader(const platform::FileStatus& status)
{
    return status.kind == platform::kEntryFile && static_cast<uintmax_t>(status.size) < kSQLiteHeaderSize;
}

// The empty file SQLite then opens, created with the program's file mode
// (readable and writable by the group the CGI and batch users share); the
// journals SQLite makes beside it take the same mode. SQLite itself creates
// the file when this cannot.
void PrecreateFile(const char* path)
{
    const int fd = platform::OpenFile(path, platform::kOpenReadWrite | platform::kOpenCreate | platform::kOpenExclusive,
                                      platform::kShareDenyNone, platform::kPermissionReadWrite);
    if (fd >= 0)
        platform::CloseFile(fd);
}

// Whether a rollback journal may still be rolled back: it exists and its
// header has not been cleared (a finished transaction in exclusive locking
// mode leaves its journal behind with a zeroed header).
bool JournalIsLive(const std::string& path)
{
    static const unsigned char kMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
    if (!IsFile(path.c_str()))
        return false;
    std::ifstream in(platform::KernelPath(path.c_str()), std::ios::binary);
    char head[8] = {};
    if (!in || !in.read(head, sizeof head))
        return !in.eof();  // unreadable counts as live; shorter than a header does not
    return std::memcmp(head, kMagic, sizeof kMagic) == 0;
}

// Whether a super-journal that a dead process left still names a journal
// that exists: that journal's database needs it to roll back, and without
// it would take its half-written transaction for committed. Unreadable
// counts as needed.
bool SuperJournalStillNeeded(const char* path)
{
    constexpr int64_t kMaxSuperJournal = 1 << 20;
    const int32_t size = GetFileSizeByName(path);
    if (size < 0 || size > kMaxSuperJournal)
        return true;
    std::ifstream in(platform::KernelPath(path), std::ios::binary);
    if (!in)
        return true;
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\0', start);
        if (end == std::string::npos)
            end = content.size();
        if (end > start && JournalIsLive(content.substr(start, end - start)))
            return true;
        start = end + 1;
    }
    return false;
}

// The shared connection's files are named after the process that made
// them: the placeholder "<pid>", its "<pid>-journal" and the super-journals
// "<pid>-mj...". A process killed before it released the connection leaves
// them behind; once that process is gone they are removed (a super-journal
// only when no journal it names is left). Only a process about to make
// such files of its own looks for them (see Open): a request that only
// reads never makes any, and a dead owner's files wait for the next
// writer, which is all their recovery ever needs of them.
void RemoveDeadOwnerFiles(const char* directory)
{
    StringList paths;
    if (!ListDirectory(directory, paths, kWalkFile))
        return;
    const long long self = platform::CurrentProcessId();
    for (HPosition pos = paths.GetHeadPosition(); pos != nullptr;) {
        const HString* path = paths.GetNext(pos);
        HString name;
        if (!ExtractFileName(path->GetText(), name))
            continue;
        const char* text = name.GetText();
        if (*text < '0' || *text > '9')
            continue;
        char* rest = nullptr;
        const long long pid = std::strtoll(text, &rest, 10);
        if (pid <= 0 || pid == self || platform::IsProcessAlive(pid))
            continue;
        if (*rest == '\0' || std::strcmp(rest, "-journal") == 0 ||
            (std::strncmp(rest, "-mj", 3) == 0 && !SuperJournalStillNeeded(path->GetText())))
            TryRemoveFile(path->GetText());
    }
}

// With the rebuild choice of a conversion, a text key map that still sorts
// by its keys' Shift_JIS bytes is switched to UTF-8 byte order and its tree
// re-filed, so that the new file starts without legacy orderings. The nodes
// the rebuild creates get new OIDs and are converted later in the walk.
void RebuildTextMapForConversion(HPersist* object)
{
    auto* map = dynamic_cast<HStringMap*>(object);
    if (map == nullptr || map->GetCompareMode() == 2)
        return;
    map->SetCompareMode(2);
    map->Rebuild();
}

// Runs attempt until it succeeds or fails in a way mayRetry does not wait
// out; the first failure's cause (of the last attempt) is kept in cause.
template <class Attempt, class MayRetry>
bool AttemptUntilDone(HFileException* cause, Attempt attempt, MayRetry mayRetry)
{
    for (;;) {
        HFileException failure(kFileErrorNone);
        if (attempt(failure))
            return true;
        if (mayRetry())
            continue;
        if (cause != nullptr && cause->GetCause() == kFileErrorNone)
            *cause = failure;
        return false;
    }
}

// What a step that threw had thrown, for a caller that names it in its log.
struct ThrownByStep {
    enum Kind { kNothing, kFile, kMemory, kOther } kind = kNothing;
    int cause = kFileErrorNone;  // kFile: the file error
    char text[1025] = {};        // kMemory: the exception's message
};

// Runs a step of an open, a create, a commit or a conversion whose failure
// the caller undoes itself: the step's answer, or false when it threw. A
// failure (an HException or a library exception) ends in false; without
// thrown, anything else (a change of course) passes on, with it every throw
// counts as the step's failure and thrown says what it was.
template <class Step>
bool RunStep(Step&& step, ThrownByStep* thrown = nullptr)
{
    ThrownByStep ignored;
    ThrownByStep& what = thrown != nullptr ? *thrown : ignored;
    what = ThrownByStep();
    try {
        return step();
    } catch (const HFileException& e) {
        what.kind = ThrownByStep::kFile;
        what.cause = e.GetCause();
    } catch (const HBadAllocException& e) {
        what.kind = ThrownByStep::kMemory;
        e.GetMessage(what.text, sizeof what.text - 1);
    } catch (const HMemoryException& e) {
        what.kind = ThrownByStep::kMemory;
        e.GetMessage(what.text, sizeof what.text - 1);
    } catch (const HException&) {
        what.kind = ThrownByStep::kOther;
    } catch (const std::exception&) {
        what.kind = ThrownByStep::kOther;
    } catch (...) {
        if (thrown == nullptr)
            throw;
        what.kind = ThrownByStep::kOther;
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Process-wide state

void HSQLiteDatabase::ConfigureMemory()
{
    if (g_memoryConfigured)
        return;
    g_memoryConfigured = true;
    static const sqlite3_mem_methods methods = {SqlMalloc, SqlFree,     SqlRealloc, SqlSize,
                                                SqlRoundup, SqlInit, SqlShutdown, nullptr};
    // Each fails harmlessly when SQLite was already started by someone else.
    sqlite3_config(SQLITE_CONFIG_MALLOC, &methods);
    // Paths are file names, never URIs with options of their own.
    sqlite3_config(SQLITE_CONFIG_URI, 0);
    // No page cache allocated in bulk ahead of use: a request reads a few
    // pages of each file, and every page set up in advance costs a fresh
    // memory page in each process.
    sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
    // No lookaside slots either: each connection would link a free list
    // through all of them when it opens, a dozen fresh memory pages per
    // connection for the few statements a request runs; the pool serves
    // SQLite's small blocks just as well.
    sqlite3_config(SQLITE_CONFIG_LOOKASIDE, 0, 0);
    // A connection and its statements are only ever used by the thread that
    // opened it (the pool behind the allocator serves one thread anyway):
    // no lock around each call and each allocation, and no memory count.
    sqlite3_config(SQLITE_CONFIG_MULTITHREAD);
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    sqlite3_initialize();
    sqlitevfs::Install();
}

void HSQLiteDatabase::InitSharedConnection(const char* transactionDirectory, const char* tempDirectory)
{
    ConfigureMemory();
    if (g_sharedOwner != nullptr)
        ReleaseSharedConnection();
    // A new run: no commit of it has failed yet.
    g_commitFailed = 0;
    if (transactionDirectory == nullptr || *transactionDirectory == '\0')
        throw HFileException(kFileErrorGeneric);
    if (!IsDirectory(transactionDirectory) && !CreateDirectories(transactionDirectory, true))
        throw HFileException(kFileErrorGeneric);
    g_turnDirectory = std::string(transactionDirectory) + "/turns";
    if (!IsDirectory(g_turnDirectory.c_str()) && !CreateDirectories(g_turnDirectory.c_str(), false))
        g_turnDirectory.clear();
    g_sharedOwner = new HSQLiteDatabase();
    g_sharedOwner->m_path.Format("%s/%d", transactionDirectory, platform::CurrentProcessId());
    if (tempDirectory != nullptr && *tempDirectory != '\0') {
        char* copy = sqlite3_mprintf("%s", tempDirectory);
        if (copy != nullptr) {
            sqlite3_free(sqlite3_temp_directory);
            sqlite3_temp_directory = copy;
        }
    }
}

void HSQLiteDatabase::ReleaseSharedConnection()
{
    HSQLiteDatabase* owner = g_sharedOwner;
    if (owner == nullptr)
        return;
    if (owner->m_connection != nullptr) {
        // Whatever is still attached goes first: its statements live on
        // this connection and it must not keep a pointer to a dead owner.
        std::map<int32_t, HSQLiteDatabase*> attached(owner->m_attached);
        for (auto& entry : attached)
            entry.second->CloseConnection(false, nullptr);
        if (!sqlite3_get_autocommit(owner->m_connection))
            sqlite3_exec(owner->m_connection, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close_v2(owner->m_connection);
        owner->m_connection = nullptr;
        RemoveFileWithRetry(owner->m_path.GetText(), kRemoveTries, kRemoveWaitMs);
    }
    g_sharedOwner = nullptr;
    g_turnDirectory.clear();
    g_writeLocks = 0;
    g_reservedTurns.clear();
    g_folderTurns.clear();
    g_folderWriters.clear();
    delete owner;
}

HSQLiteDatabase* HSQLiteDatabase::GetSharedOwner() { return g_sharedOwner; }

void HSQLiteDatabase::SetFinalCommitPhase() { g_finalCommit = 1; }

void HSQLiteDatabase::SetCommitWatch(CommitWatch watch) { g_commitWatch = watch; }

std::vector<HSQLiteDatabase::CommitNote> HSQLiteDatabase::TakeCommitNotes()
{
    std::vector<CommitNote> taken;
    std::vector<CommitNote> kept;
    for (CommitNote& note : g_commitNotes) {
        auto open = g_watchedOpen.find(note.path);
        if (open != g_watchedOpen.end() && open->second > 0) {
            kept.push_back(std::move(note));
        } else {
            g_keptRecordBytes -= std::min(g_keptRecordBytes, KeptBytes(note.records));
            taken.push_back(std::move(note));
        }
    }
    g_commitNotes.swap(kept);
    return taken;
}

size_t HSQLiteDatabase::CountCommitNotes() { return g_commitNotes.size(); }

void HSQLiteDatabase::BeginCommitWatch()
{
    m_watched = g_commitWatch != nullptr && g_commitWatch(m_path.GetText());
    if (!m_watched)
        return;
    platform::FileStatus status;
    m_watchCounterKnown = sqlitevfs::StatDatabaseFile(m_path.GetText(), status) == 0 && ReadChangeCounter(m_watchCounter);
    m_watchDevice = status.device;
    m_watchInode = status.inode;
    m_watchCounterMoved = false;
    m_watchLastOid = m_lastOID;
    const std::string path(m_path.GetText());
    auto fresh = g_freshFiles.find(path);
    m_watchFresh = fresh != g_freshFiles.end() && m_watchCounterKnown && fresh->second.first == status.device &&
                   fresh->second.second == status.inode;
    if (fresh != g_freshFiles.end())
        g_freshFiles.erase(fresh);
    m_writtenOids.clear();
    m_writtenRecords.clear();
    m_recordsDropped = false;
    sqlite3_rollback_hook(GetConnection(), &CountRollback, nullptr);
    m_rollbacksAtNote = g_rollbacks;
    g_watchedOpen[path]++;
}

void HSQLiteDatabase::KeepWrittenRecord(uint32_t oid, const char* bytes, size_t length)
{
    if (!m_watched)
        return;
    auto found = m_writtenRecords.find(oid);
    if (found != m_writtenRecords.end()) {
        g_keptRecordBytes -= std::min(g_keptRecordBytes, found->second.size());
        m_writtenRecords.erase(found);
    }
    if (m_recordsDropped)
        return;
    if (g_keptRecordBytes + length > kMostKeptRecordBytes) {
        // Every record of this commit is read back: a record left out
        // here may still hold what an earlier write of it kept.
        g_keptRecordBytes -= std::min(g_keptRecordBytes, KeptBytes(m_writtenRecords));
        m_writtenRecords.clear();
        m_recordsDropped = true;
        return;
    }
    m_writtenRecords.emplace(oid, length != 0 ? std::string(bytes, length) : std::string());
    g_keptRecordBytes += length;
}

void HSQLiteDatabase::EndCommitWatch()
{
    if (!m_watched)
        return;
    m_watched = false;
    m_writtenOids.clear();
    g_keptRecordBytes -= std::min(g_keptRecordBytes, KeptBytes(m_writtenRecords));
    m_writtenRecords.clear();
    auto open = g_watchedOpen.find(std::string(m_path.GetText()));
    if (open != g_watchedOpen.end() && --open->second <= 0)
        g_watchedOpen.erase(open);
}

void HSQLiteDatabase::NoteCommitOf(HSQLiteDatabase* owner)
{
    if (owner == nullptr)
        return;
    owner->NoteCommit();
    for (auto& entry : owner->m_attached)
        entry.second->NoteCommit();
}

void HSQLiteDatabase::NoteCommit()
{
    if (!m_watched || m_writtenOids.empty())
        return;
    CommitNote note;
    note.path = m_path.GetText();
    note.device = m_watchDevice;
    note.inode = m_watchInode;
    note.counterBefore = m_watchCounter;
    note.fresh = m_watchFresh;
    note.lastOidBefore = m_watchLastOid;
    m_watchLastOid = m_lastOID;
    uint32_t counter = 0;
    const bool read = ReadChangeCounter(counter);
    const uint32_t expected = m_watchCounterMoved ? m_watchCounter : m_watchCounter + 1;
    note.counterAfter = counter;
    note.counterKnown = m_watchCounterKnown && read && counter == expected;
    note.oids.swap(m_writtenOids);
    if (g_rollbacks == m_rollbacksAtNote && !m_recordsDropped) {
        note.records.swap(m_writtenRecords);
    } else {
        g_keptRecordBytes -= std::min(g_keptRecordBytes, KeptBytes(m_writtenRecords));
        m_writtenRecords.clear();
    }
    m_rollbacksAtNote = g_rollbacks;
    m_recordsDropped = false;
    g_commitNotes.push_back(std::move(note));
    // Later commits under the same lock leave the counter as it is now.
    m_watchCounter = counter;
    m_watchCounterKnown = m_watchCounterKnown && read && counter == expected;
    m_watchCounterMoved = true;
    m_watchFresh = false;
}

bool HSQLiteDatabase::IsFinalCommitPhase() { return g_finalCommit != 0; }

bool HSQLiteDatabase::HasCommitFailed() { return g_commitFailed != 0; }

HSQLiteDatabase::DiscardScope::DiscardScope() : m_previous(g_discard) { g_discard = 1; }

HSQLiteDatabase::UndeclaredScope::UndeclaredScope() : m_previous(g_undeclared) { g_undeclared = 1; }

HSQLiteDatabase::UndeclaredScope::~UndeclaredScope() { g_undeclared = m_previous; }

HSQLiteDatabase::DiscardScope::~DiscardScope() { g_discard = m_previous; }

HSQLiteDatabase::CommitNowScope::CommitNowScope() : m_previous(g_finalCommit)
{
    g_finalCommit = 1;
    // Long work follows: no held read waits for it.
    ReleaseReadHold();
}

HSQLiteDatabase::CommitNowScope::~CommitNowScope()
{
    g_finalCommit = m_previous;
    if (g_finalCommit)
        return;
    // What stays attached goes on inside one transaction until the final
    // commit, as it did before the scope.
    HSQLiteDatabase* owner = g_sharedOwner;
    if (owner != nullptr && owner->m_connection != nullptr && !owner->m_attached.empty() &&
        sqlite3_get_autocommit(owner->m_connection))
        sqlite3_exec(owner->m_connection, "BEGIN EXCLUSIVE TRANSACTION", nullptr, nullptr, nullptr);
}

void HSQLiteDatabase::SetMinimumRetrySeconds(int32_t seconds) { g_minimumRetryWindow = seconds > 0 ? seconds : 0; }

int32_t HSQLiteDatabase::GetMinimumRetrySeconds() { return g_minimumRetryWindow; }

HSQLiteDatabase::ReadHoldScope::ReadHoldScope() { ++g_readHoldDepth; }

HSQLiteDatabase::ReadHoldScope::~ReadHoldScope()
{
    if (--g_readHoldDepth == 0)
        ReleaseReadHold();
}

void HSQLiteDatabase::ReleaseReadHold() { ReleaseReadHoldsExcept(nullptr); }

void HSQLiteDatabase::ReleaseReadHoldsExcept(HSQLiteDatabase* keep)
{
    std::vector<HSQLiteDatabase*> holders;
    holders.swap(g_readHolders);
    for (HSQLiteDatabase* holder : holders) {
        sqlite3* connection = holder->m_connection;
        // A read of that file still under way keeps its lock anyway (the
        // statement ends it), and the hold with it.
        if (connection == nullptr)
            continue;
        if (holder == keep || HasStatementUnderWay(connection)) {
            g_readHolders.push_back(holder);
            continue;
        }
        if (!sqlite3_get_autocommit(connection))
            sqlite3_exec(connection, "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

void HSQLiteDatabase::ForgetReadHold()
{
    g_readHolders.erase(std::remove(g_readHolders.begin(), g_readHolders.end(), this), g_readHolders.end());
}

void HSQLiteDatabase::HoldReads()
{
    if (g_readHoldDepth == 0 || GetMode() != kModeReadOnly || m_connection == nullptr ||
        !sqlite3_get_autocommit(m_connection))
        return;
    // A deferred transaction: the file's shared lock comes with the first
    // read and stays until the hold ends, so that the reads after it see
    // the same state and take no lock of their own.
    if (Exec(m_connection, "BEGIN"))
        g_readHolders.push_back(this);
}

// ---------------------------------------------------------------------------
// Construction and helpers

HSQLiteDatabase::HSQLiteDatabase() = default;

HSQLiteDatabase::~HSQLiteDatabase()
{
    if (IsOpen())
        CloseConnection(true, nullptr);
    ReleaseRetired();
    ForgetReadHold();
    if (m_connection != nullptr) {
        // An owner that never opened a database of its own (the shared one).
        std::map<int32_t, HSQLiteDatabase*> attached(m_attached);
        for (auto& entry : attached)
            entry.second->CloseConnection(false, nullptr);
        sqlite3_close_v2(m_connection);
        m_connection = nullptr;
    }
    ReleaseCache();
}

sqlite3* HSQLiteDatabase::GetConnection() const { return m_owner != nullptr ? m_owner->m_connection : m_connection; }

int32_t HSQLiteDatabase::GetErrorCode() { return m_firstError; }

HString HSQLiteDatabase::GetErrorMessage() { return m_errorText; }

void HSQLiteDatabase::ReportError(const char* label, const char* format, ...)
{
    if (m_firstError == 0)
        m_firstError = m_lastResult;
    if (!m_errorText.IsEmpty())
        m_errorText += "\n";
    HString message;
    va_list args;
    va_start(args, format);
    message.FormatV(format, args);
    va_end(args);
    HString line;
    line.Format("%s: %s (%d)", label, message.GetText(), m_lastResult);
    m_errorText += line;
}

void HSQLiteDatabase::FailStep(const char* label, const char* message)
{
    ReportError(label, "%s", message);
    throw HFileException(MapResultCode());
}

int32_t HSQLiteDatabase::MapResultCode() const
{
    switch (m_lastResult & 0xFF) {
    case SQLITE_OK:
        return kFileErrorNone;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return kFileErrorLockViolation;
    case SQLITE_FULL:
        return kFileErrorDiskFull;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return kFileErrorInvalidFile;
    default:
        return kFileErrorGeneric;
    }
}

bool HSQLiteDatabase::WaitForRetry()
{
    if (g_retryWindow <= 0)
        return false;
    const int64_t now = NowSeconds();
    if (g_firstWait < 0)
        g_firstWait = now;
    if (now - g_firstWait <= g_retryWindow) {
        // Short steps around the nominal wait, different in every process,
        // so that waiting writers do not retry in lockstep.
        WaitWithMessagePump(kRetryWaitMs / 5 + GetRandom() % (kRetryWaitMs * 8 / 5 + 1));
        return true;
    }
    m_lastResult = SQLITE_BUSY;
    return false;
}

int HSQLiteDatabase::BusyHandler(void* context, int count)
{
    auto* db = static_cast<HSQLiteDatabase*>(context);
    // Whoever waits holds no other file meanwhile: the writer it waits for
    // may itself wait for one of them.
    if (count == 0)
        ReleaseReadHoldsExcept(db);
    if (db->GetMode() != kModeReadOnly) {
        // With turns, whoever waits here is the first writer in the queue:
        // only reads under way stand in its way, and they end within
        // moments. Short tries take the engine's pending lock (which keeps
        // new reads out) before many more reads slip in.
        if (!g_turnDirectory.empty() && g_retryWindow > 0 && count < kQuickRetries) {
            WaitWithMessagePump(1);
            return 1;
        }
        return db->WaitForRetry() ? 1 : 0;
    }
    // A read meets a writer: it queues behind the writers that came before
    // it (it holds nothing meanwhile), then waits for the lock itself. A
    // read of a running request waits within the lock window, a read of an
    // open within the open's own.
    if (db->m_readWaitStarted == 0) {
        db->m_readWaitStarted = std::max<uint32_t>(platform::GetTickCount(), 1);
        if (!db->m_turn.Held())
            db->TakeTurn(db->m_path.GetText(), false);
    }
    const int64_t window = g_retryWindow <= 0 && !db->m_opening
                               ? static_cast<int64_t>(std::max(kDefaultRetrySeconds, g_minimumRetryWindow)) * 1000
                               : static_cast<int64_t>(std::max(g_retryWindow, 0)) * 1000;
    const bool queued = !db->m_turn.IsReached();
    if (!db->WaitForTurn(db->m_readWaitStarted, window))
        return 0;
    if (queued)
        return 1;  // the writers before it are gone: try at once
    if (static_cast<int64_t>(platform::GetTickCount() - db->m_readWaitStarted) >= window) {
        db->m_lastResult = SQLITE_BUSY;
        return 0;
    }
    WaitWithMessagePump(kRetryWaitMs);
    return 1;
}

const std::string& HSQLiteDatabase::GetTurnDirectory() { return g_turnDirectory; }

void HSQLiteDatabase::SetWriteSetProvider(WriteSetProvider provider, void* context, RankOfWrite rankOf)
{
    g_writeSetProvider = provider;
    g_rankOfWrite = rankOf;
    g_writeSetContext = context;
}

bool HSQLiteDatabase::HoldsDeclaredAbove(int32_t rank)
{
    for (const auto& [turnFile, held] : g_declaredRanks)
        if (held > rank && IsReservedTurn(turnFile))
            return true;
    return false;
}

bool HSQLiteDatabase::TakeDeclaredAtOnce(const char* path, int32_t rank)
{
    if (g_turnDirectory.empty() || path == nullptr)
        return true;
    const std::string turnFile = platform::LockTurn::PathFor(g_turnDirectory.c_str(), path);
    if (turnFile.empty() || IsReservedTurn(turnFile))
        return true;
    platform::LockTurn& turn = g_reservedTurns[turnFile];
    if (!turn.Take(turnFile.c_str(), true)) {
        g_reservedTurns.erase(turnFile);
        return true;
    }
    if (!turn.IsReached()) {
        g_reservedTurns.erase(turnFile);
        return false;
    }
    g_declaredRanks[turnFile] = rank;
    return true;
}

bool HSQLiteDatabase::IsOutOfOrder(const char* path)
{
    if (g_rankOfWrite == nullptr || g_turnDirectory.empty() || g_reservedTurns.empty() || path == nullptr)
        return false;
    // A declared file, or one in a declared folder, is in its order.
    if (IsReservedTurn(platform::LockTurn::PathFor(g_turnDirectory.c_str(), path)))
        return false;
    const std::string folder = std::filesystem::path(path).parent_path().string();
    if (IsReservedTurn(platform::LockTurn::PathFor(g_turnDirectory.c_str(), folder.empty() ? "." : folder.c_str())))
        return false;
    const int32_t rank = g_rankOfWrite(g_writeSetContext, path);
    return rank >= 0 && HoldsDeclaredAbove(rank);
}

void HSQLiteDatabase::ClearWriteSetProvider(void* context)
{
    if (g_writeSetContext == context)
        SetWriteSetProvider(nullptr, nullptr);
}

bool HSQLiteDatabase::ReserveWriteSet(uint32_t waitStarted)
{
    if (g_writeSetProvider == nullptr || g_undeclared != 0 || g_writeLocks != 0 || !g_reservedTurns.empty() ||
        g_turnDirectory.empty())
        return true;
    std::vector<DeclaredWrite> writes;
    g_writeSetProvider(g_writeSetContext, writes);
    // One order for every process whatever order its code opens them in:
    // the provider's ranks, then the turn files' names, which stand for the
    // files themselves (device and inode), so that no two writers each hold
    // a declared file the other waits for.
    std::vector<std::pair<int32_t, std::string>> ranked;
    for (const DeclaredWrite& write : writes) {
        std::string turnFile = platform::LockTurn::PathFor(g_turnDirectory.c_str(), write.path.c_str());
        if (!turnFile.empty())
            ranked.emplace_back(write.rank, std::move(turnFile));
    }
    std::sort(ranked.begin(), ranked.end());
    std::vector<std::string> turnFiles;
    g_declaredRanks.clear();
    for (auto& entry : ranked)
        if (std::find(turnFiles.begin(), turnFiles.end(), entry.second) == turnFiles.end()) {
            g_declaredRanks[entry.second] = entry.first;
            turnFiles.push_back(std::move(entry.second));
        }
    for (const std::string& turnFile : turnFiles)
        if (!WaitInHeldTurn(turnFile, waitStarted))
            return false;
    return true;
}

bool HSQLiteDatabase::WaitInHeldTurn(const std::string& turnFile, uint32_t waitStarted, bool outOfOrder)
{
    platform::LockTurn& turn = g_reservedTurns[turnFile];
    // Without a usable turn file the writer goes on without that turn.
    if (!turn.Take(turnFile.c_str(), true)) {
        g_reservedTurns.erase(turnFile);
        return true;
    }
    const int64_t left =
        static_cast<int64_t>(g_retryWindow) * 1000 - static_cast<int64_t>(platform::GetTickCount() - waitStarted);
    if (turn.Wait(outOfOrder ? std::min(left, kOutOfOrderWaitMs) : left))
        return true;
    g_reservedTurns.erase(turnFile);
    // A process that holds no write lock yet keeps none of its turns.
    if (g_writeLocks == 0)
        g_reservedTurns.clear();
    m_lastResult = SQLITE_BUSY;
    return false;
}

bool HSQLiteDatabase::EnterFolderTurn(const char* path, uint32_t waitStarted, bool outOfOrder)
{
    if (g_turnDirectory.empty())
        return true;
    if (IsReservedTurn(platform::LockTurn::PathFor(g_turnDirectory.c_str(), path)))
        return true;
    // The folder's turn file is named after the folder itself (its device
    // and inode, which no file shares).
    const std::string folder = std::filesystem::path(path).parent_path().string();
    const std::string turnFile = platform::LockTurn::PathFor(g_turnDirectory.c_str(), folder.empty() ? "." : folder.c_str());
    if (turnFile.empty() || IsReservedTurn(turnFile))
        return true;
    if (!WaitInHeldTurn(turnFile, waitStarted, outOfOrder))
        return false;
    g_folderTurns.insert(turnFile);
    return true;
}

bool HSQLiteDatabase::TakeTurn(const char* path, bool writer)
{
    if (g_turnDirectory.empty())
        return false;
    const std::string turnFile = platform::LockTurn::PathFor(g_turnDirectory.c_str(), path);
    // A file this process declared is in its own turn already: queueing
    // again would wait for itself.
    return !turnFile.empty() && !IsReservedTurn(turnFile) && m_turn.Take(turnFile.c_str(), writer);
}

bool HSQLiteDatabase::WaitForTurn(uint32_t waitStarted, int64_t windowMs)
{
    const int64_t left = windowMs - static_cast<int64_t>(platform::GetTickCount() - waitStarted);
    if (m_turn.Wait(left))
        return true;
    m_turn.Release();
    m_lastResult = SQLITE_BUSY;
    return false;
}

void HSQLiteDatabase::EndTurn()
{
    m_turn.Release();
    m_readWaitStarted = 0;
}

void HSQLiteDatabase::EndReadTurn()
{
    // An open keeps its place until it has read what it opens with: ending
    // it after the schema read would send it to the back of the queue.
    if (GetMode() == kModeReadOnly && !m_opening)
        EndTurn();
}

void HSQLiteDatabase::FillCause(HFileException* cause, const char* label)
{
    if (cause == nullptr || cause->GetCause() != kFileErrorNone)
        return;
    *cause = HFileException(MapResultCode());
    sqlite3* connection = GetConnection();
    if (connection != nullptr) {
        // The report must not change the result code it explains. The
        // connection's message is that of its last call, which need not be
        // the failed one (a statement finalized since, a check of our own):
        // then the result code's own text stands in for it.
        const int32_t result = m_lastResult;
        const char* text = "the file is not a database of this system";
        if (sqlite3_errcode(connection) != SQLITE_OK)
            text = sqlite3_errmsg(connection);
        else if (result != SQLITE_OK)
            text = sqlite3_errstr(result);
        ReportError(label, "Internal: %s", text);
        m_lastResult = result;
    }
}

bool HSQLiteDatabase::Exec(sqlite3* connection, const char* sql)
{
    m_lastResult = sqlite3_exec(connection, sql, nullptr, nullptr, nullptr);
    return m_lastResult == SQLITE_OK;
}

bool HSQLiteDatabase::EndTransaction(sqlite3* connection, bool commit, const char* label, const char* format)
{
    // After the final commit no transaction is open any more: nothing to end.
    if (sqlite3_get_autocommit(connection))
        return true;
    // Once a commit of this process failed, nothing it writes afterwards
    // may become durable as if that one had: the change it belonged to is
    // not whole, so every later commit rolls back and reports the failure.
    if (commit && g_commitFailed) {
        Exec(connection, "ROLLBACK");
        ReportError(label, "An earlier commit of this run failed: not committed");
        return false;
    }
    const char* sql = commit ? "COMMIT" : "ROLLBACK";
    if (Exec(connection, sql))
        return true;
    ReportError(label, format, sql);
    if (commit) {
        // A failed sync leaves the file's state unknown: never retried,
        // the transaction is given up (SQLite has usually rolled it back
        // already) and the run's later commits with it.
        g_commitFailed = 1;
        if (!sqlite3_get_autocommit(connection))
            Exec(connection, "ROLLBACK");
    }
    return false;
}

// Only the statements the open itself runs are prepared with it; the others
// when first used. Most requests only read, and every statement prepared is
// parsed and planned anew in each process.
bool HSQLiteDatabase::PrepareStatements()
{
    return GetStatement(kSelectSequence) != nullptr && GetStatement(kSelectRecord) != nullptr;
}

sqlite3_stmt* HSQLiteDatabase::GetStatement(Statement which)
{
    if (m_statements[which] != nullptr)
        return m_statements[which];
    HString prefix;
    if (m_owner != nullptr) {
        prefix = m_alias;
        prefix += ".";
    }
    HString sql;
    sql.Format(kStatementTexts[which], prefix.GetText());
    m_lastResult = sqlite3_prepare_v2(GetConnection(), sql.GetText(), -1, &m_statements[which], nullptr);
    // Preparing reads the schema, which may have met a writer too.
    EndReadTurn();
    if (m_lastResult != SQLITE_OK) {
        sqlite3_finalize(m_statements[which]);
        m_statements[which] = nullptr;
    }
    return m_statements[which];
}

void HSQLiteDatabase::FinalizeStatements()
{
    for (auto& statement : m_statements) {
        if (statement != nullptr)
            sqlite3_finalize(statement);
        statement = nullptr;
    }
}

void HSQLiteDatabase::ReleaseCache()
{
    std::unordered_map<uint32_t, HPersist*> cache;
    cache.swap(m_cache);
    // Deleted in OID order, as they always were.
    std::vector<std::pair<uint32_t, HPersist*>> objects(cache.begin(), cache.end());
    std::sort(objects.begin(), objects.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& entry : objects)
        delete entry.second;
}

void HSQLiteDatabase::ReleaseRetired()
{
    std::vector<HPersist*> retired;
    retired.swap(m_retired);
    for (HPersist* object : retired)
        delete object;
}

bool HSQLiteDatabase::ReadChangeCounter(uint32_t& counter)
{
    // An attached file goes by its path as its schema name.
    sqlite3* connection = m_owner != nullptr ? m_owner->m_connection : m_connection;
    const char* schema = m_owner != nullptr ? m_path.GetText() : "main";
    sqlite3_file* file = nullptr;
    if (connection == nullptr ||
        sqlite3_file_control(connection, schema, SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || file == nullptr ||
        file->pMethods == nullptr)
        return false;
    unsigned char bytes[4] = {};
    if (file->pMethods->xRead(file, bytes, sizeof bytes, 24) != SQLITE_OK)
        return false;
    counter = (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
              (static_cast<uint32_t>(bytes[2]) << 8) | static_cast<uint32_t>(bytes[3]);
    return true;
}

bool HSQLiteDatabase::ReopenForWriting(const std::function<bool()>& open)
{
    if (!IsOpen() || GetMode() != kModeReadOnly || IsModified() || !m_newObjects.IsEmpty())
        return false;
    // Set aside, the objects survive the close (its Reset clears an empty
    // cache).
    std::unordered_map<uint32_t, HPersist*> kept;
    kept.swap(m_cache);
    HTarget* keptRoot = m_root;
    m_root = nullptr;
    const bool counterKnown = m_readCounterKnown;
    const uint32_t readCounter = m_readCounter;
    CloseConnection(true, nullptr);

    auto retire = [this, &kept]() {
        for (auto& entry : kept) {
            if (entry.second != nullptr)
                m_retired.push_back(entry.second);
        }
        kept.clear();
    };
    bool opened = false;
    try {
        opened = open();
    } catch (...) {
        retire();
        throw;
    }
    if (!opened || !IsWritable()) {
        retire();
        return opened;
    }
    // Under the write lock no one else writes: an unchanged counter means
    // every record read before is still the stored one.
    uint32_t counter = 0;
    if (!counterKnown || !ReadChangeCounter(counter) || counter != readCounter) {
        retire();
        return true;
    }
    // What the open loaded (its root) gives way to the object of the same
    // OID already handed out; nothing holds the new ones yet.
    for (auto& entry : m_cache) {
        auto old = kept.find(entry.first);
        if (old == kept.end())
            kept.emplace(entry.first, entry.second);
        else if (old->second != entry.second)
            delete entry.second;
    }
    m_cache.clear();
    m_cache.swap(kept);
    if (keptRoot != nullptr)
        m_root = keptRoot;
    else
        m_root = ToTarget(m_cache.count(1) != 0 ? m_cache[1] : nullptr);
    return true;
}

// ---------------------------------------------------------------------------
// Open and close

bool HSQLiteDatabase::Open(const char* path, int32_t mode, HFileException* cause, int32_t retrySeconds,
                           HDatabase* owner)
{
    if (mode == kModeClosed)
        return false;
    // A write lock may wait for a writer that waits for a held file; a
    // read-only open lets the held files go only before it waits (its turn
    // below, or the busy handler).
    if (mode != kModeReadOnly)
        ReleaseReadHold();
    SetRetryWindow(retrySeconds);
    const uint32_t started = platform::GetTickCount();
    // An open that meets a writer gives up (or retries) within its own
    // window; only reads of an open database wait in the busy handler.
    m_opening = true;
    bool opened = false;
    // A writer queues first and tries the lock only when its turn has come;
    // a reader that may wait queues too when it finds a writer in the queue,
    // so that a stream of new readers cannot slip in between a writer's
    // tries.
    bool queues = false;
    bool writersMissed = false;
    // One status call answers whether the file is there, its size and which
    // file it is (its turn file), for a read-only open's first attempt.
    platform::FileStatus status;
    bool statusKnown = m_statusKnown;
    m_statusKnown = false;
    if (statusKnown)
        status = m_knownStatus;
    else if (mode == kModeReadOnly && path != nullptr)
        statusKnown = sqlitevfs::StatDatabaseFile(path, status) == 0;
    if (!IsOpen() && m_connection == nullptr && !g_turnDirectory.empty()) {
        if (mode != kModeReadOnly) {
            writersMissed = !EnterWriteTurns(path, started);
        } else if (g_retryWindow > 0) {
            // A file this process declared is read in its own turn.
            const std::string turnFile =
                statusKnown ? platform::LockTurn::PathFor(g_turnDirectory.c_str(), status.device, status.inode)
                            : std::string();
            queues = !IsReservedTurn(turnFile) && platform::LockTurn::IsWriterQueued(turnFile.c_str()) &&
                     m_turn.Take(turnFile.c_str(), false);
            if (queues) {
                m_readWaitStarted = std::max<uint32_t>(started, 1);
                ReleaseReadHold();
            }
        }
    }
    const bool missedTurn =
        writersMissed || (queues && !WaitForTurn(started, static_cast<int64_t>(g_retryWindow) * 1000));
    if (missedTurn) {
        ReportError(kLabelOpen, "Failed to get the turn to write");
        if (cause != nullptr && cause->GetCause() == kFileErrorNone)
            *cause = HFileException(MapResultCode());
    }
    // A writer's turns, or a reader's wait for its turn, may have seen the
    // file change: the attempt then looks again, as every later one does.
    const platform::FileStatus* known = statusKnown && mode == kModeReadOnly && !queues ? &status : nullptr;
    if (!missedTurn)
        opened = AttemptUntilDone(
            cause,
            [&](HFileException& attempt) {
                const bool done = OpenConnection(path, mode, &attempt, owner, known);
                known = nullptr;
                return done;
            },
            [this] { return (m_lastResult == SQLITE_CANTOPEN || m_lastResult == SQLITE_READONLY) && WaitForRetry(); });
    SetRetryWindow(0);
    m_opening = false;
    if (!opened || mode == kModeReadOnly)
        EndTurn();
    if (opened && mode != kModeReadOnly) {
        NoteWriteLock(path, started);
    } else if (!opened) {
        TraceLock(path, mode == kModeReadOnly ? "gave-up-reading" : "gave-up-writing", platform::GetTickCount() - started);
        if (g_folderWriters.empty())
            DropFolderTurns();
        if (g_writeLocks == 0)
            g_reservedTurns.clear();
    }
    return opened;
}

bool HSQLiteDatabase::EnterWriteTurns(const char* path, uint32_t waitStarted)
{
    if (g_turnDirectory.empty())
        return true;
    // The declared files first, all at once (a declared file's turn is then
    // this process's already).
    if (!ReserveWriteSet(waitStarted))
        return false;
    // Holding a file of a higher rank, it never waits for this one: it gives
    // back rather than keep others from what it holds.
    const bool outOfOrder = IsOutOfOrder(path);
    if (outOfOrder)
        TraceLock(path, "out-of-order", 0);
    if (!EnterFolderTurn(path, waitStarted, outOfOrder))
        return false;
    if (!TakeTurn(path, true))
        return true;
    if (outOfOrder && !m_turn.Wait(kOutOfOrderWaitMs)) {
        m_turn.Release();
        m_lastResult = SQLITE_BUSY;
        return false;
    }
    return WaitForTurn(waitStarted, static_cast<int64_t>(g_retryWindow) * 1000);
}

void HSQLiteDatabase::NoteWriteLock(const char* path, uint32_t waitStarted)
{
    ++g_writeLocks;
    // A file this process did not declare was written in its folder's turn
    // (when there are turns).
    if (!g_turnDirectory.empty() && !IsReservedTurn(platform::LockTurn::PathFor(g_turnDirectory.c_str(), path)))
        g_folderWriters.insert(this);
    m_lockedSince = platform::GetTickCount();
    if (m_lockedSince == 0)
        m_lockedSince = 1;
    TraceLock(path, "waited", m_lockedSince - waitStarted);
}

bool HSQLiteDatabase::BeginWritingAgain()
{
    if (!m_letGo)
        return true;
    sqlite3* connection = m_owner != nullptr ? m_owner->m_connection : m_connection;
    if (connection == nullptr)
        return false;
    SetRetryWindow(kDefaultRetrySeconds);
    const uint32_t started = platform::GetTickCount();
    // Attached databases share their owner's transaction, which may have
    // begun again already (the end of a CommitNowScope begins it): the
    // engine's lock on every attached file is then this process's, and a
    // writer that took one of their turns meanwhile waits for that lock.
    // Waiting for its turn here would wait for that writer in turn.
    const bool begun = !sqlite3_get_autocommit(connection);
    bool ok = begun || EnterWriteTurns(m_path.GetText(), started);
    if (ok && !begun) {
        // The write lock before the locking mode, as an open takes them.
        ok = Exec(connection, "BEGIN EXCLUSIVE TRANSACTION") &&
             (m_owner != nullptr || Exec(connection, "PRAGMA locking_mode = EXCLUSIVE"));
    }
    SetRetryWindow(0);
    if (!ok) {
        ReportError(kLabelWrite, "Failed to get the file back to write it");
        EndTurn();
        if (g_folderWriters.empty())
            DropFolderTurns();
        if (g_writeLocks == 0)
            g_reservedTurns.clear();
        return false;
    }
    m_letGo = false;
    NoteWriteLock(m_path.GetText(), started);
    return true;
}

void HSQLiteDatabase::TraceLockEnd()
{
    if (m_lockedSince == 0)
        return;
    EndWriteLock(this);
    // A lock held by a database that wrote nothing was taken for nothing:
    // the trace tells those apart.
    TraceLock(m_path.GetText(), m_pending != 0 ? "held" : "held-unwritten", platform::GetTickCount() - m_lockedSince);
    m_lockedSince = 0;
}

bool HSQLiteDatabase::OpenConnection(const char* path, int32_t mode, HFileException* cause, HDatabase* ownerBase,
                                     const platform::FileStatus* known)
{
    if (IsOpen() || m_connection != nullptr) {
        // Not a reason to retry, whatever the previous call left.
        m_lastResult = SQLITE_OK;
        ReportError(kLabelOpen, "Database is already open");
        return false;
    }
    platform::FileStatus status;
    if (known == nullptr && path != nullptr && sqlitevfs::StatDatabaseFile(path, status) == 0)
        known = &status;
    if (path == nullptr || known == nullptr || known->kind == platform::kEntryDirectory) {
        m_lastResult = SQLITE_OK;
        ReportError(kLabelOpen, "Database file is not found");
        if (cause != nullptr && cause->GetCause() == kFileErrorNone)
            *cause = HFileException(kFileErrorFileNotFound);
        return false;
    }
    // An emptied or cut file would open as a new, empty database and fail
    // later for a reason that looks like a lock: it is damaged.
    if (FileShorterThanHeader(*known)) {
        m_lastResult = SQLITE_NOTADB;
        ReportError(kLabelOpen, "Database file is shorter than its header");
        if (cause != nullptr && cause->GetCause() == kFileErrorNone)
            *cause = HFileException(kFileErrorInvalidFile);
        return false;
    }
    ConfigureMemory();

    // Only the shared owner or a database that holds a read-write connection
    // of its own can take attached databases; anything else opens alone.
    HSQLiteDatabase* owner = mode >= 2 ? dynamic_cast<HSQLiteDatabase*>(ownerBase) : nullptr;
    if (owner != nullptr && owner != g_sharedOwner &&
        (owner == this || owner->m_owner != nullptr || !owner->IsWritable() || owner->m_connection == nullptr))
        owner = nullptr;
    // A connection takes only so many attached databases; one more opens
    // with a connection of its own (same exclusive mode, same final commit).
    if (owner != nullptr && owner->m_connection != nullptr &&
        static_cast<int>(owner->m_attached.size()) >= sqlite3_limit(owner->m_connection, SQLITE_LIMIT_ATTACHED, -1))
        owner = nullptr;

    m_path = path;
    m_alias.Release();
    m_owner = owner;
    SetMode(mode);

    bool attached = false;
    bool ownerTransactionEnded = false;
    const bool ok = RunStep([&] {
        bool done = false;
        do {
            if (mode == kModeReadOnly) {
                if (!OpenReadOnlyConnection(path))
                    break;
            } else if (owner != nullptr) {
                if (owner == g_sharedOwner && owner->m_connection == nullptr) {
                    const std::string placeholder(owner->m_path.GetText());
                    RemoveDeadOwnerFiles(placeholder.substr(0, placeholder.rfind('/')).c_str());
                    PrecreateFile(owner->m_path.GetText());
                    owner->m_lastResult = sqlite3_open_v2(owner->m_path.GetText(), &owner->m_connection,
                                                          SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
                    m_lastResult = owner->m_lastResult;
                    if (m_lastResult != SQLITE_OK) {
                        sqlite3_close_v2(owner->m_connection);
                        owner->m_connection = nullptr;
                        ReportError(kLabelOpen, "Failed to open database, create dummy");
                        break;
                    }
                    m_lastResult = sqlite3_busy_handler(owner->m_connection, BusyHandler, owner);
                    EnableCellChecks(owner->m_connection);
                    // The placeholder holds no data: every transaction
                    // begun on the connection would otherwise make and
                    // remove a journal for it, and count it as one more
                    // file of each commit (which then takes a super-journal
                    // even when a single database is attached).
                    if (m_lastResult == SQLITE_OK)
                        Exec(owner->m_connection, "PRAGMA main.journal_mode = MEMORY");
                    if (m_lastResult != SQLITE_OK) {
                        ReportError(kLabelOpen, "Failed to initialize connection, create dummy");
                        break;
                    }
                } else {
                    // ATTACH is refused inside a transaction: end the owner's.
                    ownerTransactionEnded = !sqlite3_get_autocommit(owner->m_connection);
                    const bool commit = owner->m_pending != 0;
                    owner->m_pending = 0;
                    if (!EndTransaction(owner->m_connection, commit, kLabelOpen, "Failed to exec %s"))
                        break;
                    if (commit)
                        NoteCommitOf(owner);
                }
                m_attachIndex = owner->m_attached.empty() ? 1 : owner->m_attached.rbegin()->first + 1;
                m_alias = QuotedSql("\"%w\"", path);

                // The file name goes in as a bound value, the schema name
                // quoted: neither can change what the statement does.
                HString attachSql;
                attachSql.Format("ATTACH ?1 AS %s", m_alias.GetText());
                sqlite3_stmt* attach = nullptr;
                m_lastResult = sqlite3_prepare_v2(owner->m_connection, attachSql.GetText(), -1, &attach, nullptr);
                if (m_lastResult == SQLITE_OK)
                    m_lastResult = sqlite3_bind_text(attach, 1, path, -1, SQLITE_TRANSIENT);
                if (m_lastResult == SQLITE_OK) {
                    m_lastResult = sqlite3_step(attach);
                    if (m_lastResult == SQLITE_DONE)
                        m_lastResult = SQLITE_OK;
                }
                sqlite3_finalize(attach);
                if (m_lastResult != SQLITE_OK) {
                    ReportError(kLabelOpen, "Failed to exec ATTACH");
                    break;
                }
                attached = true;
                HString journalMode;
                journalMode.Format("PRAGMA %s.%s", m_alias.GetText(), kKeptJournalMode);
                if (!Exec(owner->m_connection, journalMode.GetText())) {
                    ReportError(kLabelOpen, "Failed to do pragma journal_mode=TRUNCATE, after ATTACH");
                    break;
                }
                // The write lock first, the locking mode after: a connection
                // already in exclusive mode keeps the shared lock of a failed
                // attempt while its busy handler waits, and the writer that
                // holds the pending lock then waits for it in turn.
                if (!Exec(owner->m_connection, "BEGIN EXCLUSIVE TRANSACTION")) {
                    ReportError(kLabelOpen, "Failed to begin exclusive transaction");
                    break;
                }
                HString pragma;
                pragma.Format("PRAGMA %s.locking_mode = EXCLUSIVE", m_alias.GetText());
                if (!Exec(owner->m_connection, pragma.GetText())) {
                    ReportError(kLabelOpen, "Failed to do pragma locking_mode=EXCLUSIVE, after ATTACH");
                    break;
                }
            } else {
                if (!OpenConnection(path, "readwrite", SQLITE_OPEN_READWRITE))
                    break;
                HString journalMode;
                journalMode.Format("PRAGMA main.%s", kKeptJournalMode);
                if (!Exec(m_connection, journalMode.GetText())) {
                    ReportError(kLabelOpen, "Failed to do pragma journal_mode=TRUNCATE, access mode is readwrite");
                    break;
                }
                // The write lock before the locking mode (see above).
                if (!Exec(m_connection, "BEGIN EXCLUSIVE TRANSACTION")) {
                    ReportError(kLabelOpen, "Failed to begin exclusive transaction");
                    break;
                }
                if (!Exec(m_connection, "PRAGMA locking_mode = EXCLUSIVE")) {
                    ReportError(kLabelOpen, "Failed to do pragma locking_mode=EXCLUSIVE, access mode is readwrite");
                    break;
                }
            }

            if (!PrepareStatements()) {
                ReportError(kLabelOpen, "Failed to parepare statements");
                break;
            }
            HTarget* root = nullptr;
            RunStep([&] { return (root = LoadRoot()) != nullptr; });
            if (root == nullptr) {
                // The file opened and its table is there: a root record
                // that is missing or unreadable means the file is damaged.
                if (m_lastResult == SQLITE_OK || m_lastResult == SQLITE_DONE || m_lastResult == SQLITE_ROW)
                    m_lastResult = SQLITE_CORRUPT;
                ReportError(kLabelOpen, "Failed to load root object");
                break;
            }
            if (attached)
                owner->m_attached[m_attachIndex] = this;
            if (mode != kModeReadOnly)
                BeginCommitWatch();
            done = true;
        } while (false);
        return done;
    });
    if (ok)
        return true;

    const int32_t failure = BeginUndo(kLabelOpen, cause);
    if (attached) {
        if (!sqlite3_get_autocommit(owner->m_connection))
            sqlite3_exec(owner->m_connection, "ROLLBACK", nullptr, nullptr, nullptr);
        HString detach;
        detach.Format("DETACH %s", m_alias.GetText());
        sqlite3_exec(owner->m_connection, detach.GetText(), nullptr, nullptr, nullptr);
    }
    if (ownerTransactionEnded && owner->m_connection != nullptr && sqlite3_get_autocommit(owner->m_connection))
        sqlite3_exec(owner->m_connection, "BEGIN EXCLUSIVE TRANSACTION", nullptr, nullptr, nullptr);
    EndUndo(failure);
    return false;
}

bool HSQLiteDatabase::OpenReadOnlyConnection(const char* path)
{
    for (int round = 0;; ++round) {
        // The file itself is opened for reading only; only a journal left
        // by a writer that died (see below) needs it writable.
        if (!OpenConnection(path, "readonly", round == 0 ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE))
            return false;
        // Outside a ReadHoldScope no transaction: every statement reads on
        // a lock of its own and lets it go. Inside one the hold's lock is
        // taken at once by reading the header, so that the open's own reads
        // (schema, sequence, root) and every later one come under that one
        // lock.
        HoldReads();
        bool read = true;
        if (!sqlite3_get_autocommit(m_connection)) {
            read = Exec(m_connection, "PRAGMA schema_version");
            EndReadTurn();
        }
        read = read && PrepareStatements();
        if (read)
            return true;
        // A hot journal must be rolled back before the file can be read,
        // and a connection that cannot write refuses to: the file is opened
        // again read-write, and that connection (still used for reading
        // only) rolls it back as any opener does.
        if (round > 0 || sqlite3_extended_errcode(m_connection) != SQLITE_READONLY_ROLLBACK) {
            ReportError(kLabelOpen, "Failed to read database, access mode is readonly");
            return false;
        }
        FinalizeStatements();
        ForgetReadHold();
        sqlite3_close_v2(m_connection);
        m_connection = nullptr;
    }
}

bool HSQLiteDatabase::OpenConnection(const char* path, const char* access, int flags)
{
    m_lastResult = sqlite3_open_v2(path, &m_connection, flags, nullptr);
    if (m_lastResult != SQLITE_OK) {
        ReportError(kLabelOpen, "Failed to open database, access mode is %s", access);
        return false;
    }
    // The files keep a rollback journal, never a write-ahead log: the close
    // need not look whether the file moved before checkpointing one.
    sqlite3_db_config(m_connection, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    m_lastResult = sqlite3_busy_handler(m_connection, BusyHandler, this);
    EnableCellChecks(m_connection);
    if (m_lastResult != SQLITE_OK) {
        ReportError(kLabelOpen, "Failed to initialize connection, access mode is %s", access);
        return false;
    }
    return true;
}

int32_t HSQLiteDatabase::BeginUndo(const char* label, HFileException* cause)
{
    FillCause(cause, label);
    const int32_t failure = m_lastResult;
    FinalizeStatements();
    Reset();
    return failure;
}

void HSQLiteDatabase::EndUndo(int32_t failure)
{
    ForgetReadHold();
    if (m_connection != nullptr) {
        sqlite3_close_v2(m_connection);
        m_connection = nullptr;
    }
    m_lastResult = failure;
    m_readCounterKnown = false;
    SetMode(kModeClosed);
    m_path.Release();
    m_alias.Release();
    m_owner = nullptr;
    m_attachIndex = 0;
    m_pending = 0;
    m_letGo = false;
}

bool HSQLiteDatabase::Close(HFileException* cause) { return CloseConnection(true, cause); }

int32_t HSQLiteDatabase::GetAttachRoom() const
{
    if (m_connection == nullptr || m_owner != nullptr || !IsWritable())
        return 0;
    const int limit = sqlite3_limit(m_connection, SQLITE_LIMIT_ATTACHED, -1);
    return limit > static_cast<int>(m_attached.size()) ? limit - static_cast<int32_t>(m_attached.size()) : 0;
}

bool HSQLiteDatabase::CloseConnection(bool endTransaction, HFileException* cause)
{
    if (!IsOpen())
        return true;
    TraceLockEnd();
    // The rollback below ends this file's hold.
    ForgetReadHold();
    bool ok = true;
    FinalizeStatements();
    if (GetMode() == kModeReadOnly) {
        if (m_connection != nullptr) {
            if (!EndTransaction(m_connection, false, kLabelClose, "Failed to rollback database, mode is readonly"))
                ok = false;
            m_lastResult = sqlite3_close_v2(m_connection);
            if (m_lastResult != SQLITE_OK) {
                ReportError(kLabelClose, "Failed to close database, mode is readonly");
                ok = false;
            }
            m_connection = nullptr;
        }
    } else if (m_owner != nullptr) {
        HSQLiteDatabase* owner = m_owner;
        if (endTransaction && owner->m_connection != nullptr) {
            const bool commit = owner->m_pending != 0 && !g_discard;
            owner->m_pending = 0;
            if (!EndTransaction(owner->m_connection, commit, kLabelClose, "Failed to exec %s (attached)"))
                ok = false;
            else if (commit)
                NoteCommitOf(owner);
            HString detach;
            detach.Format("DETACH %s", m_alias.GetText());
            if (!Exec(owner->m_connection, detach.GetText())) {
                ReportError(kLabelClose, "Failed to exec DETACH");
                ok = false;
            }
            if (!g_finalCommit && !Exec(owner->m_connection, "BEGIN EXCLUSIVE TRANSACTION")) {
                ReportError(kLabelClose, "Failed to begin exclusive transaction");
                ok = false;
            }
        }
        owner->m_attached.erase(m_attachIndex);
        m_owner = nullptr;
        m_attachIndex = 0;
    } else if (m_connection != nullptr) {
        if (!Exec(m_connection, "PRAGMA locking_mode = NORMAL")) {
            ReportError(kLabelClose, "Failed to exec pragma locking_mode=NORMAL");
            ok = false;
        }
        const bool commit = m_pending != 0 && !g_discard;
        if (!EndTransaction(m_connection, commit, kLabelClose, "Failed to exec %s"))
            ok = false;
        else if (commit)
            NoteCommitOf(this);
        m_pending = 0;
        std::map<int32_t, HSQLiteDatabase*> attached(m_attached);
        for (auto& entry : attached)
            entry.second->CloseConnection(false, nullptr);
        m_lastResult = sqlite3_close_v2(m_connection);
        if (m_lastResult != SQLITE_OK) {
            ReportError(kLabelClose, "Failed to close database");
            ok = false;
        }
        m_connection = nullptr;
    }
    m_pending = 0;
    m_letGo = false;
    m_readCounterKnown = false;
    EndCommitWatch();
    SetMode(kModeClosed);
    // The lock is gone: the next in the queue may go.
    EndTurn();
    Reset();
    if (!ok)
        FillCause(cause, kLabelClose);
    return ok;
}

bool HSQLiteDatabase::FileExists(const char* path) { return path != nullptr && IsFile(path); }

HDatabase::OpenOutcome HSQLiteDatabase::OpenIfPresent(const char* path, int32_t mode, HFileException* cause,
                                                      int32_t retrySeconds, HDatabase* owner)
{
    platform::FileStatus status;
    if (path == nullptr || sqlitevfs::StatDatabaseFile(path, status) != 0 || status.kind == platform::kEntryDirectory)
        return OpenOutcome::kMissing;
    // The open goes on from this status rather than looking again.
    m_knownStatus = status;
    m_statusKnown = true;
    const bool opened = Open(path, mode, cause, retrySeconds, owner);
    m_statusKnown = false;
    return opened ? OpenOutcome::kOpened : OpenOutcome::kFailed;
}

void HSQLiteDatabase::Reopen()
{
    if (!IsOpen())
        return;
    m_pending = 0;
    if (m_owner != nullptr)
        m_owner->m_pending = 0;
    const HString path(m_path);
    const int32_t mode = GetMode();
    Close();
    Open(path.GetText(), mode, nullptr, kDefaultRetrySeconds, nullptr);
}

// ---------------------------------------------------------------------------
// Create

bool HSQLiteDatabase::Create(const char* path, int32_t mode, HFileException* cause)
{
    if (IsOpen() || m_connection != nullptr) {
        ReportError(kLabelCreate, "Database is already open");
        return false;
    }
    if (mode < 2) {
        ReportError(kLabelCreate, "Invalid access mode (%d)", mode);
        return false;
    }
    if (CreateWhole(path, nullptr, false, cause) != CreateOutcome::kCreated)
        return false;
    return Open(path, mode, cause, kDefaultRetrySeconds, nullptr);
}

HSQLiteDatabase::CreateOutcome HSQLiteDatabase::CreateWhole(const char* path, const CreateFill& fill, bool replace,
                                                            HFileException* cause)
{
    if (IsOpen() || m_connection != nullptr) {
        ReportError(kLabelCreate, "Database is already open");
        return CreateOutcome::kFailed;
    }
    if (path == nullptr || *path == '\0' || IsDirectory(path)) {
        ReportError(kLabelCreate, "Invalid database path");
        return CreateOutcome::kFailed;
    }
    // No file error: nothing failed, the file is there.
    const auto exists = [&] {
        ReportError(kLabelCreate, "Database already exists");
        return CreateOutcome::kExists;
    };
    if (!replace && IsFile(path))
        return exists();
    ReleaseReadHold();
    // A maker of this file killed before its move left its copy (and that
    // copy's journal) behind, under a name no later maker takes again.
    RemoveDeadSiblingTemps(path);
    HString temporary;
    MakeSiblingTempPath(path, temporary);
    if (IsFile(temporary.GetText()))
        RemoveFileWithRetry(temporary.GetText(), kRemoveTries, kRemoveWaitMs);
    if (!CreateFile(temporary.GetText(), kModeReadWrite, cause, fill))
        return CreateOutcome::kFailed;
    if (MoveFileTo(temporary.GetText(), path, !replace)) {
        platform::FileStatus status;
        if (g_commitWatch != nullptr && g_commitWatch(path) && sqlitevfs::StatDatabaseFile(path, status) == 0)
            g_freshFiles[std::string(path)] = {status.device, status.inode};
        return CreateOutcome::kCreated;
    }
    const int error = PlatformGetLastError();
    RemoveFileWithRetry(temporary.GetText(), kRemoveTries, kRemoveWaitMs);
    // Another process was first: its file is whole.
    if (!replace && error == EEXIST)
        return exists();
    ReportError(kLabelCreate, "Failed to move the new database into place (%d)", error);
    if (cause != nullptr && cause->GetCause() == kFileErrorNone)
        *cause = HFileException(error == EBUSY || error == kPlatformErrorSharingViolation
                                    ? kFileErrorSharingViolation
                                    : kFileErrorAccessDenied);
    return CreateOutcome::kFailed;
}

bool HSQLiteDatabase::CreateFile(const char* path, int32_t mode, HFileException* cause, const CreateFill& fill)
{
    SetMode(mode);
    platform::IgnoreTerminationSignal();
    ConfigureMemory();
    const HString created(path);
    m_path = path;

    const bool ok = RunStep([&] {
        bool done = false;
        do {
            PrecreateFile(path);
            m_lastResult = sqlite3_open_v2(path, &m_connection, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
            if (m_lastResult != SQLITE_OK) {
                ReportError(kLabelCreate, "Failed to open database, mode is readwrite and create");
                break;
            }
            m_lastResult = sqlite3_busy_handler(m_connection, BusyHandler, this);
            EnableCellChecks(m_connection);
            if (m_lastResult != SQLITE_OK) {
                ReportError(kLabelCreate, "Failed to initialize connection");
                break;
            }
            if (!Exec(m_connection, "BEGIN EXCLUSIVE TRANSACTION")) {
                ReportError(kLabelCreate, "Failed to begin exclusive transaction");
                break;
            }
            if (!Exec(m_connection, kCreateTable)) {
                ReportError(kLabelCreate, "Failed to create table");
                break;
            }
            if (!PrepareStatements()) {
                ReportError(kLabelCreate, "Failed to parepare statements");
                break;
            }
            if (CreateRoot() == nullptr) {
                ReportError(kLabelCreate, "Failed to create root object");
                break;
            }
            m_lastOID = 1;
            if (fill && !fill(*this)) {
                ReportError(kLabelCreate, "Failed to fill the new database");
                break;
            }
            if (!Commit(1)) {
                ReportError(kLabelCreate, "Failed to commit database");
                break;
            }
            if (!Close()) {
                ReportError(kLabelCreate, "Failed to close database");
                break;
            }
            done = true;
        } while (false);
        return done;
    });
    if (ok)
        return true;

    EndUndo(BeginUndo(kLabelCreate, cause));
    if (IsFile(created.GetText()))
        RemoveFileWithRetry(created.GetText(), kRemoveTries, kRemoveWaitMs);
    return false;
}

// ---------------------------------------------------------------------------
// Objects

HTarget* HSQLiteDatabase::LoadRoot()
{
    sqlite3_stmt* statement = GetStatement(kSelectSequence);
    if (statement == nullptr)
        return nullptr;
    const int step = sqlite3_step(statement);
    if (step != SQLITE_ROW) {
        m_lastResult = sqlite3_reset(statement);
        EndReadTurn();
        return nullptr;
    }
    const int64_t sequence = sqlite3_column_int64(statement, 0);
    m_lastResult = sqlite3_reset(statement);
    EndReadTurn();
    m_lastOID = static_cast<uint32_t>(sequence);
    if (sequence == 0) {
        m_lastResult = 1;
        return nullptr;
    }
    HTarget* root = ToTarget(LoadObject(1));
    SetRoot(root);
    return root;
}

HPersist* HSQLiteDatabase::LoadObject(uint32_t oid, int32_t* wasRead)
{
    if (wasRead != nullptr)
        *wasRead = 0;
    if (!IsOpen())
        return nullptr;
    auto cached = m_cache.find(oid);
    if (cached != m_cache.end()) {
        // The cache holds each object under its own OID (a removed OID
        // keeps an empty entry).
        LR_INVARIANT(cached->second == nullptr ||
                     (cached->second->GetOID() == oid && cached->second->GetDatabase() == this));
        return cached->second;
    }
    sqlite3_stmt* statement = GetStatement(kSelectRecord);
    if (statement == nullptr)
        return nullptr;
    HoldReads();

    struct ResetOnExit {
        HSQLiteDatabase* db;
        sqlite3_stmt* statement;
        ~ResetOnExit()
        {
            sqlite3_reset(statement);
            db->EndReadTurn();
        }
    } resetOnExit{this, statement};

    m_lastResult = sqlite3_bind_int64(statement, 1, static_cast<sqlite3_int64>(oid));
    if (m_lastResult != SQLITE_OK)
        return nullptr;
    const int step = sqlite3_step(statement);
    if (step == SQLITE_DONE)
        return nullptr;
    if (step != SQLITE_ROW) {
        // A damaged or unreadable file is not a missing object: the engine's
        // own error goes to the log and the caller gets the failure.
        m_lastResult = step;
        sqlite3* connection = GetConnection();
        ReportError(kLabelLoad, "Failed to read object %u: %s", oid,
                    connection != nullptr ? sqlite3_errmsg(connection) : sqlite3_errstr(step));
        const int primary = step & 0xFF;
        throw HFileException(primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB ? kFileErrorInvalidFile
                                                                                   : MapResultCode());
    }
    // The statement holds the file's lock: the counter is that of the
    // state read (see ReopenForWriting).
    if (!m_readCounterKnown && GetMode() == kModeReadOnly)
        m_readCounterKnown = ReadChangeCounter(m_readCounter);
    const void* blob = sqlite3_column_blob(statement, 0);
    const int length = sqlite3_column_bytes(statement, 0);
    if (blob == nullptr || length < 8)
        return nullptr;

    HDatabaseBuffer record;
    record.Attach(blob, length);
    const int32_t capacity = record.ReadInt32();
    if (capacity != length || record.ReadUInt32() != oid)
        return nullptr;
    HString className;
    record.ReadString(className, 0);
    HPersist* object = CreateObjectByClassName(this, className.GetText());
    if (object == nullptr)
        return nullptr;
    try {
        object->Read(record);
    } catch (...) {
        delete object;
        throw;
    }
    m_cache[oid] = object;
    object->SetOID(oid);
    object->SetCapacity(capacity);
    object->SetRecordPosition(0);
    object->AddRef();
    if (wasRead != nullptr)
        *wasRead = 1;
    return object;
}

bool HSQLiteDatabase::ReadStoredFields(uint32_t oid, HStoredFields& fields)
{
    if (!IsOpen() || m_cache.find(oid) != m_cache.end())
        return false;
    sqlite3_stmt* statement = GetStatement(kSelectRecord);
    if (statement == nullptr)
        return false;
    HoldReads();
    bool read = false;
    if (sqlite3_bind_int64(statement, 1, static_cast<sqlite3_int64>(oid)) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        const void* blob = sqlite3_column_blob(statement, 0);
        read = fields.ReadRecord(blob, sqlite3_column_bytes(statement, 0), oid);
    }
    sqlite3_reset(statement);
    EndReadTurn();
    return read;
}

bool HSQLiteDatabase::HasOID(uint32_t oid)
{
    if (!IsOpen())
        return false;
    auto cached = m_cache.find(oid);
    if (cached != m_cache.end())
        return cached->second != nullptr;
    sqlite3_stmt* statement = GetStatement(kCount);
    if (statement == nullptr)
        return false;
    HoldReads();
    bool found = false;
    m_lastResult = sqlite3_bind_int64(statement, 1, static_cast<sqlite3_int64>(oid));
    if (m_lastResult == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
        found = sqlite3_column_int64(statement, 0) == 1;
    sqlite3_reset(statement);
    EndReadTurn();
    return found;
}

bool HSQLiteDatabase::DeleteObject(HPersist* object)
{
    if (!IsOpen() || object == nullptr || object->GetDatabase() != this)
        return false;
    // Only the object the cache holds under its OID may be deleted through
    // it; anything else would leave the caller's object alive.
    auto cached = m_cache.find(object->GetOID());
    if (cached == m_cache.end() || cached->second != object)
        return false;
    return RemoveOID(object->GetOID());
}

bool HSQLiteDatabase::RemoveOID(uint32_t oid)
{
    if (!IsOpen())
        return false;
    auto cached = m_cache.find(oid);
    if (cached != m_cache.end()) {
        HPersist* object = cached->second;
        if (object == nullptr)
            return false;
        cached->second = nullptr;
        // A deleted object must not stay on a list that a commit walks.
        m_modified.Remove(object);
        if (object == m_root)
            m_root = nullptr;
        delete object;
    } else {
        m_cache[oid] = nullptr;
    }
    m_removals.push_back(static_cast<int32_t>(oid));
    return true;
}

bool HSQLiteDatabase::UnloadObject(HPersist* object)
{
    if (!IsOpen() || object == nullptr || object->GetDatabase() != this || object->IsModified())
        return false;
    auto cached = m_cache.find(object->GetOID());
    if (cached == m_cache.end() || cached->second != object)
        return false;
    m_cache.erase(cached);
    if (object == m_root)
        m_root = nullptr;
    delete object;
    return true;
}

bool HSQLiteDatabase::InsertObject(HPersist* object)
{
    if (!IsOpen() || object == nullptr || object->GetDatabase() != this || object->GetOID() != 0)
        return false;
    const uint32_t oid = m_lastOID + 1;
    m_cache[oid] = object;
    m_lastOID = oid;
    object->SetOID(oid);
    object->SetRecordPosition(-1);
    m_newObjects.Remove(object);
    return true;
}

uint32_t HSQLiteDatabase::GetLastOID() { return IsOpen() ? m_lastOID : 0; }

void HSQLiteDatabase::ClearCache()
{
    ReleaseCache();
    ReleaseRetired();
    m_lastOID = 0;
}

// ---------------------------------------------------------------------------
// Writing and committing

int32_t HSQLiteDatabase::SerializeRecord(HPersist* object)
{
    const int32_t capacity = object->GetCapacity();
    m_buffer.Allocate(capacity);
    m_buffer.WriteInt32(capacity);
    m_buffer.WriteUInt32(object->GetOID());
    m_buffer.WriteString(object->GetClassName());
    object->Write(m_buffer);
    return capacity;
}

void HSQLiteDatabase::StepWrite(sqlite3_stmt* statement)
{
    if (m_lastResult == SQLITE_OK)
        m_lastResult = sqlite3_step(statement);
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    if (m_lastResult != SQLITE_DONE)
        FailStep(kLabelWrite, "Failed to write modified objects to database");
    m_lastResult = SQLITE_OK;
}

void HSQLiteDatabase::WriteRecord(HPersist* object)
{
    const int32_t capacity = SerializeRecord(object);
    sqlite3_stmt* statement = GetStatement(object->GetRecordPosition() == -1 ? kInsert : kUpdate);
    if (statement == nullptr)
        FailStep(kLabelWrite, "Failed to prepare the statement that writes objects");
    m_lastResult = sqlite3_bind_int64(statement, 1, static_cast<sqlite3_int64>(object->GetOID()));
    if (m_lastResult == SQLITE_OK)
        m_lastResult = sqlite3_bind_blob(statement, 2, m_buffer.GetData(), capacity, SQLITE_STATIC);
    StepWrite(statement);
    KeepWrittenRecord(object->GetOID(), m_buffer.GetData(), static_cast<size_t>(capacity));
    object->ClearModified();
    object->SetRecordPosition(0);
}

void HSQLiteDatabase::InsertRecords(const std::vector<HPersist*>& objects, const std::vector<char>& bytes)
{
    if (objects.empty())
        return;
    const bool together = objects.size() == kInsertRowCount;
    sqlite3_stmt* statement = GetStatement(together ? kInsertRows : kInsert);
    if (statement == nullptr)
        FailStep(kLabelWrite, "Failed to prepare the statement that writes objects");
    m_lastResult = SQLITE_OK;
    size_t offset = 0;
    for (size_t i = 0; i < objects.size(); ++i) {
        HPersist* object = objects[i];
        const int32_t capacity = object->GetCapacity();
        const int parameter = together ? static_cast<int>(2 * i) + 1 : 1;
        if (m_lastResult == SQLITE_OK)
            m_lastResult = sqlite3_bind_int64(statement, parameter, static_cast<sqlite3_int64>(object->GetOID()));
        if (m_lastResult == SQLITE_OK)
            m_lastResult = sqlite3_bind_blob(statement, parameter + 1, bytes.data() + offset, capacity, SQLITE_STATIC);
        offset += static_cast<size_t>(capacity);
        if (!together)
            StepWrite(statement);
    }
    if (together)
        StepWrite(statement);
    offset = 0;
    for (HPersist* object : objects) {
        KeepWrittenRecord(object->GetOID(), bytes.data() + offset, static_cast<size_t>(object->GetCapacity()));
        offset += static_cast<size_t>(object->GetCapacity());
    }
    for (HPersist* object : objects) {
        object->ClearModified();
        object->SetRecordPosition(0);
    }
}

void HSQLiteDatabase::WriteModified()
{
    if (!IsWritable() || !IsModified())
        return;
    // An object set aside by ReopenForWriting holds what the file held
    // before another writer changed it: writing it would undo that change.
    if (!m_retired.empty()) {
        for (HPosition pos = m_modified.GetHeadPosition(); pos != nullptr;) {
            HPersist* object = m_modified.GetNext(pos);
            auto cached = m_cache.find(object->GetOID());
            if (cached == m_cache.end() || cached->second != object) {
                ReportError(kLabelWrite, "Object %u was read before the file changed", object->GetOID());
                throw HFileException(kFileErrorGeneric);
            }
        }
    }
    if (!BeginWritingAgain())
        FailStep(kLabelWrite, "Failed to write modified objects to database");
    UpdateCapacities();
    if (m_watched) {
        for (HPosition pos = m_modified.GetHeadPosition(); pos != nullptr;)
            m_writtenOids.push_back(m_modified.GetNext(pos)->GetOID());
        for (int32_t oid : m_removals)
            m_writtenOids.push_back(static_cast<uint32_t>(oid));
    }
    // The changed records first, then the new ones kInsertRowCount at a
    // time; each in the order they were modified. The writes end up in one
    // transaction all the same, so the order among them does not show in
    // what is stored.
    std::vector<HPersist*> inserts;
    std::vector<char> insertBytes;
    for (HPosition pos = m_modified.GetHeadPosition(); pos != nullptr;) {
        HPersist* object = m_modified.GetNext(pos);
        if (object->GetRecordPosition() != -1)
            WriteRecord(object);
    }
    for (HPosition pos = m_modified.GetHeadPosition(); pos != nullptr;) {
        HPersist* object = m_modified.GetNext(pos);
        // The ones with a record were written above.
        if (object->GetRecordPosition() != -1)
            continue;
        const int32_t capacity = SerializeRecord(object);
        insertBytes.insert(insertBytes.end(), m_buffer.GetData(), m_buffer.GetData() + capacity);
        inserts.push_back(object);
        if (inserts.size() == kInsertRowCount) {
            InsertRecords(inserts, insertBytes);
            inserts.clear();
            insertBytes.clear();
        }
    }
    InsertRecords(inserts, insertBytes);
    m_modified.RemoveAll();
    m_buffer.Free();

    sqlite3_stmt* remove = m_removals.empty() ? nullptr : GetStatement(kDelete);
    if (!m_removals.empty() && remove == nullptr)
        FailStep(kLabelWrite, "Failed to prepare the statement that removes objects");
    std::vector<int32_t> removals;
    removals.swap(m_removals);
    for (size_t i = 0; i < removals.size(); ++i) {
        m_lastResult = sqlite3_bind_int64(remove, 1, static_cast<sqlite3_int64>(static_cast<uint32_t>(removals[i])));
        if (m_lastResult == SQLITE_OK)
            m_lastResult = sqlite3_step(remove);
        sqlite3_reset(remove);
        if (m_lastResult != SQLITE_DONE) {
            // The removals not carried out stay queued.
            m_removals.assign(removals.begin() + static_cast<std::ptrdiff_t>(i), removals.end());
            FailStep(kLabelWrite, "Failed to write remove objects to database");
        }
        KeepWrittenRecord(static_cast<uint32_t>(removals[i]), nullptr, 0);
    }
    m_lastResult = SQLITE_OK;
    m_pending = 1;
    if (m_owner != nullptr)
        m_owner->m_pending = 1;
}

bool HSQLiteDatabase::Commit(int32_t)
{
    if (!IsWritable())
        return false;
    const bool committed = RunStep([&] {
        WriteModified();
        if (!g_finalCommit)
            return true;
        HSQLiteDatabase* committing = m_owner != nullptr ? m_owner : this;
        if (!committing->m_pending)
            return true;
        std::map<int32_t, HSQLiteDatabase*> attached(committing->m_attached);
        for (auto& entry : attached)
            entry.second->WriteModified();
        sqlite3* connection = committing->m_connection;
        if (!Exec(connection, "PRAGMA locking_mode = NORMAL")) {
            ReportError(kLabelCommit, "Failed to exec pragma locking_mode=NORMAL");
            return false;
        }
        // It logs its own failure.
        if (!EndTransaction(connection, true, kLabelCommit, "Failed to exec %s"))
            return false;
        NoteCommitOf(committing);
        TraceLockEnd();
        // The connection's write locks are gone, and so are the turns; a
        // database that writes again takes them back first.
        committing->m_turn.Release();
        m_letGo = true;
        for (auto& entry : attached) {
            entry.second->TraceLockEnd();
            entry.second->m_turn.Release();
            entry.second->m_letGo = true;
        }
        committing->m_pending = 0;
        m_pending = 0;
        return true;
    });
    if (committed)
        return true;
    m_pending = 0;
    if (m_owner != nullptr)
        m_owner->m_pending = 0;
    Close();
    return false;
}

// ---------------------------------------------------------------------------
// Compaction and integrity

bool HSQLiteDatabase::CheckIntegrity()
{
    sqlite3* connection = GetConnection();
    if (connection == nullptr)
        return false;
    sqlite3_stmt* statement = nullptr;
    m_lastResult = sqlite3_prepare_v2(connection, "PRAGMA integrity_check(1)", -1, &statement, nullptr);
    bool sound = false;
    if (m_lastResult == SQLITE_OK) {
        const int step = sqlite3_step(statement);
        if (step == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(statement, 0);
            sound = text != nullptr && std::strcmp(reinterpret_cast<const char*>(text), "ok") == 0;
            m_lastResult = SQLITE_OK;
        } else {
            m_lastResult = step;
        }
    }
    sqlite3_finalize(statement);
    return sound;
}

bool HSQLiteDatabase::Vacuum(const char* path, HFileException* cause)
{
    if (IsOpen() || m_connection != nullptr || path == nullptr)
        return false;
    ReleaseReadHold();
    ConfigureMemory();
    SetMode(2);
    m_path = path;
    bool ok = false;
    do {
        m_lastResult = sqlite3_open_v2(path, &m_connection, SQLITE_OPEN_READWRITE, nullptr);
        if (m_lastResult != SQLITE_OK)
            break;
        m_lastResult = sqlite3_busy_handler(m_connection, BusyHandler, this);
        EnableCellChecks(m_connection);
        if (m_lastResult != SQLITE_OK)
            break;
        if (!CheckIntegrity()) {
            if (m_lastResult == SQLITE_OK)
                m_lastResult = SQLITE_CORRUPT;
            break;
        }
        ok = Exec(m_connection, "VACUUM");
    } while (false);
    if (!ok && cause != nullptr && cause->GetCause() == kFileErrorNone)
        *cause = HFileException(MapResultCode());
    if (m_connection != nullptr) {
        sqlite3_close_v2(m_connection);
        m_connection = nullptr;
    }
    SetMode(kModeClosed);
    m_path.Release();
    return ok;
}

bool HSQLiteDatabase::Compact(const char* path, HFileException* cause)
{
    if (IsOpen() || path == nullptr)
        return false;
    if (!IsFile(path)) {
        if (cause != nullptr && cause->GetCause() == kFileErrorNone)
            *cause = HFileException(kFileErrorFileNotFound);
        return false;
    }
    // A compaction writes the whole file: it queues like a writer.
    return HoldWriterTurn(
        path,
        [&] {
            return AttemptUntilDone(
                cause, [&](HFileException& attempt) { return Vacuum(path, &attempt); },
                [this] { return (m_lastResult == SQLITE_CANTOPEN || m_lastResult == SQLITE_READONLY) && WaitForRetry(); });
        },
        cause);
}

bool HSQLiteDatabase::HoldWriterTurn(const char* path, const std::function<bool()>& work, HFileException* cause)
{
    if (IsOpen() || path == nullptr)
        return false;
    SetRetryWindow(kDefaultRetrySeconds);
    const bool missedTurn = TakeTurn(path, true) &&
                            !WaitForTurn(platform::GetTickCount(), static_cast<int64_t>(g_retryWindow) * 1000);
    if (missedTurn && cause != nullptr && cause->GetCause() == kFileErrorNone)
        *cause = HFileException(MapResultCode());
    bool ok = false;
    try {
        ok = !missedTurn && work();
    } catch (...) {
        SetRetryWindow(0);
        m_turn.Release();
        throw;
    }
    SetRetryWindow(0);
    m_turn.Release();
    return ok;
}

// ---------------------------------------------------------------------------
// Conversion from a heap file

bool HSQLiteDatabase::ConvertRecords(HOdbDatabase& odb, ConvertProgress progress, void* argument, int32_t rebuild)
{
    sqlite3_stmt* insert = GetStatement(kInsert);
    sqlite3_stmt* update = insert != nullptr ? GetStatement(kUpdate) : nullptr;
    if (update == nullptr) {
        ReportError(kLabelConvert, "Failed to prepare the statements that write objects");
        return false;
    }
    for (uint32_t oid = 1; oid != 0 && oid <= odb.GetLastOID(); ++oid) {
        HPersist* cached = nullptr;
        const int32_t offset = odb.GetTree().Lookup(oid, &cached);
        // Unknown OIDs are skipped; an OID without a record yet is one that
        // a rebuild created in memory.
        if (offset < 0 || (offset == 0 && cached == nullptr))
            continue;
        if (progress != nullptr)
            progress(argument);
        auto copy = [&] {
            int32_t capacity = 0;
            if (rebuild) {
                HPersist* object = odb.LoadObject(oid);
                if (object == nullptr) {
                    ReportError(kLabelConvert, "Cannot load object oid:%d", static_cast<int>(oid));
                    return false;
                }
                RebuildTextMapForConversion(object);
                object->ComputeCapacity();
                capacity = object->GetCapacity();
                m_buffer.Allocate(capacity);
                m_buffer.WriteInt32(capacity);
                m_buffer.WriteUInt32(oid);
                m_buffer.WriteString(object->GetClassName());
                object->Write(m_buffer);
                odb.UnloadObject(object);
            } else {
                odb.GetHeap().Seek(offset, 0);
                char head[4];
                if (odb.GetFile().Read(head, 4) != 4)
                    throw HFileException(kFileErrorEndOfFile);
                capacity = static_cast<int32_t>(static_cast<uint8_t>(head[0]) | (static_cast<uint8_t>(head[1]) << 8) |
                                                (static_cast<uint8_t>(head[2]) << 16) |
                                                (static_cast<uint32_t>(static_cast<uint8_t>(head[3])) << 24));
                if (capacity < 8 || capacity > HPersist::kMaxCapacity)
                    throw HFileException(kFileErrorInvalidFile);
                odb.GetHeap().Seek(offset, 0);
                if (m_buffer.ReadFrom(odb.GetFile(), capacity) != capacity)
                    throw HFileException(kFileErrorEndOfFile);
            }

            sqlite3_stmt* statement = oid == 1 ? update : insert;
            // A call that answers other than expected fails the record.
            auto answered = [&](int rc, int expected, const char* call) {
                if (rc == expected)
                    return true;
                m_lastResult = rc;
                if (expected == SQLITE_DONE)
                    sqlite3_reset(statement);
                ReportError(kLabelConvert, "Unexpected return value of %s (%d)", call, rc);
                return false;
            };
            if (!answered(sqlite3_reset(statement), SQLITE_OK, "sqlite3_reset") ||
                !answered(sqlite3_bind_int64(statement, 1, static_cast<sqlite3_int64>(oid)), SQLITE_OK,
                          "sqlite3_bind_int64") ||
                !answered(sqlite3_bind_blob(statement, 2, m_buffer.GetData(), capacity, SQLITE_STATIC), SQLITE_OK,
                          "sqlite3_bind_blob") ||
                !answered(sqlite3_step(statement), SQLITE_DONE, "sqlite3_step"))
                return false;
            const int rc = sqlite3_reset(statement);
            sqlite3_clear_bindings(statement);
            return answered(rc, SQLITE_OK, "sqlite3_reset, after sqlite3_step");
        };
        ThrownByStep thrown;
        if (RunStep(copy, &thrown))
            continue;
        // A step that threw is named here; one that answered false has
        // logged its own failure.
        const int id = static_cast<int>(oid);
        if (thrown.kind == ThrownByStep::kFile)
            ReportError(kLabelConvert, "FileException occurred, OID=%d (%d)", id, thrown.cause);
        else if (thrown.kind == ThrownByStep::kMemory)
            ReportError(kLabelConvert, "Memory allocation failure occurred, OID=%d (%s)", id, thrown.text);
        else if (thrown.kind == ThrownByStep::kOther)
            ReportError(kLabelConvert, "Unexpected failure occurred, OID=%d", id);
        return false;
    }
    m_buffer.Free();
    return true;
}

bool HSQLiteDatabase::ConvertFromOdb(const char* odbPath, const char* sqlitePath, ConvertProgress progress,
                                     void* argument, int32_t rebuild)
{
    if (IsOpen() || m_connection != nullptr) {
        ReportError(kLabelConvert, "Database is already open");
        return false;
    }
    if (sqlitePath == nullptr || *sqlitePath == '\0') {
        ReportError(kLabelConvert, "Failed to create database (%d)", static_cast<int>(kFileErrorBadPath));
        return false;
    }
    HOdbDatabase odb(HOdbDatabase::kDefaultGrowthStep, CIDTree::kPageSize);
    HFileException odbCause(kFileErrorNone);
    if (odbPath == nullptr || !odb.Open(odbPath, kModeReadOnly, &odbCause)) {
        ReportError(kLabelConvert, "Failed to open odb database (%d)", odbCause.GetCause());
        return false;
    }
    const HString target(sqlitePath);
    if (IsFile(target.GetText())) {
        if (!RemoveFileWithRetry(target.GetText(), 1, 0)) {
            ReportError(kLabelConvert, "Failed to remove existing odbx/dbmx database");
            return false;
        }
        HString journal;
        journal.Format("%s-journal", target.GetText());
        if (IsFile(journal.GetText()) && !RemoveFileWithRetry(journal.GetText(), 1, 0)) {
            ReportError(kLabelConvert, "Failed to remove existing journal file %s", journal.GetText());
            return false;
        }
    }
    HFileException createCause(kFileErrorNone);
    if (!Create(target.GetText(), 2, &createCause)) {
        ReportError(kLabelConvert, "Failed to create database (%d)", createCause.GetCause());
        return false;
    }

    bool ok = false;
    do {
        if (!ConvertRecords(odb, progress, argument, rebuild))
            break;
        sqlite3_stmt* adjust = nullptr;
        m_lastResult = sqlite3_prepare_v2(m_connection, "UPDATE SQLITE_SEQUENCE SET seq=?1 WHERE name='kr_main'", -1,
                                          &adjust, nullptr);
        if (m_lastResult == SQLITE_OK)
            m_lastResult = sqlite3_bind_int64(adjust, 1, static_cast<sqlite3_int64>(odb.GetLastOID()));
        if (m_lastResult == SQLITE_OK) {
            m_lastResult = sqlite3_step(adjust);
            if (m_lastResult == SQLITE_DONE)
                m_lastResult = SQLITE_OK;
        }
        sqlite3_finalize(adjust);
        if (m_lastResult != SQLITE_OK) {
            ReportError(kLabelConvert, "Failed to adjust last OID (%d)", m_lastResult);
            break;
        }
        m_pending = 1;
        HFileException closeCause(kFileErrorNone);
        if (!Close(&closeCause)) {
            ReportError(kLabelConvert, "Failed to close converted database (%d)", closeCause.GetCause());
            break;
        }
        HFileException openCause(kFileErrorNone);
        if (!Open(target.GetText(), kModeReadOnly, &openCause, kDefaultRetrySeconds, nullptr)) {
            ReportError(kLabelConvert, "Failed to open converted database (%d)", openCause.GetCause());
            break;
        }
        if (!CheckIntegrity()) {
            ReportError(kLabelConvert, "Integrity check failed");
            break;
        }
        HFileException checkedCause(kFileErrorNone);
        if (!Close(&checkedCause)) {
            ReportError(kLabelConvert, "Failed to close integrity checked database (%d)", checkedCause.GetCause());
            break;
        }
        ok = true;
    } while (false);

    if (ok) {
        odb.Close();
        return true;
    }
    // Nothing of a failed conversion may be committed or stay behind.
    m_pending = 0;
    Close();
    odb.Close();
    if (IsFile(target.GetText()) && !RemoveFileWithRetry(target.GetText(), kRemoveTries, kRemoveWaitMs))
        ReportError(kLabelConvert, "Failed to remove incomplete odbx/dbmx database");
    // The journal the writes kept beside it (empty once they were undone).
    HString journal;
    journal.Format("%s-journal", target.GetText());
    if (IsFile(journal.GetText()))
        RemoveFileWithRetry(journal.GetText(), kRemoveTries, kRemoveWaitMs);
    return false;
}
