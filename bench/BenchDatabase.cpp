// Database benchmark: the heap file and the SQLite engine against plain
// SQLite on the same rows. One run of one contender:
//
//   bench_database heap|engine|sqlite DIR [COUNT]
//
// Prints one line per phase: "<phase> <milliseconds>", and "size <bytes>".
// Phases: write (COUNT objects of seven properties in one commit), read
// (every object by id in order, from a fresh open), random (every object by
// id in a fixed shuffled order, from a fresh open), update (every tenth
// object changed, one commit). The SQLite engine reads as the pages read,
// inside a read hold, and prints beside it read-nohold and random-nohold:
// the same reads outside a hold, each load its own transaction.
//
// The runs of several processes on one file:
//
//   bench_database concurrent DIR         16 heap-file writers, 50 commits each,
//                                         retrying the plain open: "concurrent <ms>"
//   bench_database concurrent-sqlite DIR  16 writers, 50 commits each, through
//   bench_database concurrent-heap DIR    the waiting open (10 s window): total
//                                         time, failed opens, median and longest
//                                         wait for an open (ms)
//   bench_database readers-sqlite DIR [SECONDS]  one writer and 8 readers
//   bench_database readers-heap DIR [SECONDS]    through the waiting open for
//                                         SECONDS (default 10): the writer's
//                                         commits and the readers' reads per
//                                         second, and the failed opens
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "core/HDatabaseBuffer.h"
#include "core/HException.h"
#include "core/HString.h"
#include "objdb/HObjectRegister.h"
#include "objdb/HOdbDatabase.h"
#include "objdb/HPersist.h"
#include "objdb/HSQLiteDatabase.h"
#include "system/HSystem.h"

namespace {

// A stored class of seven properties, about the size of a small mail index
// entry.
class BenchItem : public HPersist {
public:
    explicit BenchItem(HDatabase* database) : HPersist(database) {}
    const char* GetClassName() override { return "BenchItem"; }
    void Read(HDatabaseBuffer& buffer) override
    {
        number = buffer.ReadInt32();
        flags = buffer.ReadInt32();
        date = buffer.ReadInt32();
        size = buffer.ReadInt32();
        buffer.ReadString(subject, 0);
        buffer.ReadString(sender, 0);
        buffer.ReadString(folder, 0);
    }
    void Write(HDatabaseBuffer& buffer) override
    {
        buffer.WriteInt32(number);
        buffer.WriteInt32(flags);
        buffer.WriteInt32(date);
        buffer.WriteInt32(size);
        buffer.WriteString(subject);
        buffer.WriteString(sender);
        buffer.WriteString(folder);
    }
    int32_t GetArchiveSize() override
    {
        return HPersist::GetArchiveSize() + 16 + 18 + subject.GetLength() + sender.GetLength() +
               folder.GetLength();
    }

    int32_t number = 0, flags = 0, date = 0, size = 0;
    HString subject, sender, folder;
};

HObjectRegister<BenchItem> g_registerBenchItem("BenchItem");

struct Row {
    int32_t number, flags, date, size;
    std::string subject, sender, folder;
};

Row MakeRow(int32_t i)
{
    char subject[64], sender[64], folder[32];
    std::snprintf(subject, sizeof subject, "Re: order %d about the delivery", i);
    std::snprintf(sender, sizeof sender, "user%d@example.com", i % 997);
    std::snprintf(folder, sizeof folder, "Inbox/%d", i % 17);
    return Row{i, i & 0xFF, 1700000000 + i, 1000 + (i % 5000), subject, sender, folder};
}

double Now()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::vector<uint32_t> Shuffled(int count)
{
    std::vector<uint32_t> ids(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        ids[static_cast<size_t>(i)] = static_cast<uint32_t>(i);
    std::mt19937 random(12345);
    std::shuffle(ids.begin(), ids.end(), random);
    return ids;
}

long FileSize(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

void Fail(const char* what)
{
    std::fprintf(stderr, "bench_database: %s\n", what);
    std::exit(1);
}

// Milliseconds to load the objects of rows order from a fresh read-only
// open, inside a read hold when hold is set.
template <class Database>
double ReadPhase(const std::string& path, const std::vector<uint32_t>& order, bool hold, long& checksum)
{
    const double start = Now();
    std::optional<HSQLiteDatabase::ReadHoldScope> scope;
    if (hold)
        scope.emplace();
    Database db;
    if (!db.Open(path.c_str(), 1))
        Fail("open");
    for (uint32_t i : order) {
        auto* item = static_cast<BenchItem*>(db.LoadObject(i + 2));
        if (!item)
            Fail("load");
        checksum += item->number + item->subject.GetLength() + item->sender.GetLength();
    }
    db.Close();
    scope.reset();
    return Now() - start;
}

// The object engines: OIDs 2 .. count + 1 hold rows 0 .. count - 1.
template <class Database>
void RunEngine(const std::string& path, int count, int commitFlag)
{
    long checksum = 0;
    double start = Now();
    {
        Database db;
        if (!db.Create(path.c_str(), 3))
            Fail("create");
        for (int i = 0; i < count; ++i) {
            const Row row = MakeRow(i);
            auto* item = static_cast<BenchItem*>(db.CreateObject("BenchItem"));
            item->number = row.number;
            item->flags = row.flags;
            item->date = row.date;
            item->size = row.size;
            item->subject = row.subject.c_str();
            item->sender = row.sender.c_str();
            item->folder = row.folder.c_str();
            item->Insert();
        }
        if (!db.Commit(commitFlag))
            Fail("commit");
        db.Close();
    }
    std::printf("write %.2f\n", Now() - start);

    std::vector<uint32_t> inOrder(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        inOrder[static_cast<size_t>(i)] = static_cast<uint32_t>(i);
    const std::vector<uint32_t> shuffled = Shuffled(count);
    // The pages read the SQLite files inside a read hold (one shared lock
    // and one read transaction for the whole request); that is the figure
    // named read and random. Outside it every load is a transaction of its
    // own, a road no page takes: named read-nohold and random-nohold.
    const bool holds = std::is_same_v<Database, HSQLiteDatabase>;
    for (const bool hold : {true, false}) {
        if (!hold && !holds)
            break;
        const char* suffix = hold ? "" : "-nohold";
        std::printf("read%s %.2f\n", suffix, ReadPhase<Database>(path, inOrder, hold && holds, checksum));
        std::printf("random%s %.2f\n", suffix, ReadPhase<Database>(path, shuffled, hold && holds, checksum));
    }

    start = Now();
    {
        Database db;
        if (!db.Open(path.c_str(), 3))
            Fail("open");
        for (int i = 0; i < count; i += 10) {
            auto* item = static_cast<BenchItem*>(db.LoadObject(static_cast<uint32_t>(i + 2)));
            if (!item)
                Fail("load");
            item->flags |= 0x100;
            item->subject += " (read)";
            item->SetModified();
        }
        if (!db.Commit(commitFlag))
            Fail("commit");
        db.Close();
    }
    std::printf("update %.2f\n", Now() - start);
    std::printf("size %ld\n", FileSize(path));
    std::fprintf(stderr, "checksum %ld\n", checksum);
}

void Exec(sqlite3* db, const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK)
        Fail(error ? error : sql);
}

sqlite3* OpenSqlite(const std::string& path)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
        Fail("sqlite open");
    Exec(db, "PRAGMA journal_mode=WAL");
    Exec(db, "PRAGMA synchronous=NORMAL");
    return db;
}

sqlite3_stmt* Prepare(sqlite3* db, const char* sql)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
        Fail(sqlite3_errmsg(db));
    return statement;
}

// Plain SQLite: one table with a column per property, prepared statements,
// one transaction per phase.
void RunSqlite(const std::string& path, int count)
{
    long checksum = 0;
    double start = Now();
    {
        sqlite3* db = OpenSqlite(path);
        Exec(db, "CREATE TABLE item(id INTEGER PRIMARY KEY, number INTEGER, flags INTEGER, date INTEGER, "
                 "size INTEGER, subject TEXT, sender TEXT, folder TEXT)");
        Exec(db, "BEGIN");
        sqlite3_stmt* insert = Prepare(db, "INSERT INTO item VALUES(?,?,?,?,?,?,?,?)");
        for (int i = 0; i < count; ++i) {
            const Row row = MakeRow(i);
            sqlite3_bind_int(insert, 1, i + 2);
            sqlite3_bind_int(insert, 2, row.number);
            sqlite3_bind_int(insert, 3, row.flags);
            sqlite3_bind_int(insert, 4, row.date);
            sqlite3_bind_int(insert, 5, row.size);
            sqlite3_bind_text(insert, 6, row.subject.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 7, row.sender.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 8, row.folder.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(insert) != SQLITE_DONE)
                Fail("insert");
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        Exec(db, "COMMIT");
        sqlite3_close(db);
    }
    std::printf("write %.2f\n", Now() - start);

    auto readPhase = [&](const char* name, const std::vector<uint32_t>& order) {
        const double begin = Now();
        sqlite3* db = OpenSqlite(path);
        Exec(db, "BEGIN");
        sqlite3_stmt* select = Prepare(db, "SELECT number, flags, date, size, subject, sender, folder FROM item WHERE id=?");
        for (uint32_t i : order) {
            sqlite3_bind_int(select, 1, static_cast<int>(i + 2));
            if (sqlite3_step(select) != SQLITE_ROW)
                Fail("select");
            // The values are taken out as an object would hold them.
            Row row{sqlite3_column_int(select, 0), sqlite3_column_int(select, 1), sqlite3_column_int(select, 2),
                    sqlite3_column_int(select, 3), reinterpret_cast<const char*>(sqlite3_column_text(select, 4)),
                    reinterpret_cast<const char*>(sqlite3_column_text(select, 5)),
                    reinterpret_cast<const char*>(sqlite3_column_text(select, 6))};
            checksum += row.number + static_cast<long>(row.subject.size());
            sqlite3_reset(select);
        }
        sqlite3_finalize(select);
        Exec(db, "COMMIT");
        sqlite3_close(db);
        std::printf("%s %.2f\n", name, Now() - begin);
    };
    std::vector<uint32_t> inOrder(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        inOrder[static_cast<size_t>(i)] = static_cast<uint32_t>(i);
    readPhase("read", inOrder);
    readPhase("random", Shuffled(count));
    // (The totals only keep the reads from being optimised away.)

    start = Now();
    {
        sqlite3* db = OpenSqlite(path);
        Exec(db, "BEGIN");
        sqlite3_stmt* update = Prepare(db, "UPDATE item SET flags=?, subject=? WHERE id=?");
        for (int i = 0; i < count; i += 10) {
            const Row row = MakeRow(i);
            const std::string subject = row.subject + " (read)";
            sqlite3_bind_int(update, 1, row.flags | 0x100);
            sqlite3_bind_text(update, 2, subject.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(update, 3, i + 2);
            if (sqlite3_step(update) != SQLITE_DONE)
                Fail("update");
            sqlite3_reset(update);
        }
        sqlite3_finalize(update);
        Exec(db, "COMMIT");
        sqlite3_close(db);
    }
    std::printf("update %.2f\n", Now() - start);
    std::printf("size %ld\n", FileSize(path) + FileSize(path + "-wal"));
    std::fprintf(stderr, "checksum %ld\n", checksum);
}

// Processes that each commit one new object at a time to one heap file,
// opening and closing it around every commit as a request does.
void RunConcurrent(const std::string& path, int processes, int commits)
{
    {
        HOdbDatabase db;
        if (!db.Create(path.c_str(), 3))
            Fail("create");
        db.Close();
    }
    const double start = Now();
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        const pid_t child = fork();
        if (child == 0) {
            for (int c = 0; c < commits; ++c) {
                HOdbDatabase db;
                HFileException cause(0);
                while (!db.Open(path.c_str(), 3, &cause)) {
                    if (cause.GetCause() != kFileErrorSharingViolation)
                        _exit(2);
                    usleep(1000);
                }
                auto* item = static_cast<BenchItem*>(db.CreateObject("BenchItem"));
                item->number = p * commits + c;
                item->subject = "from a concurrent writer";
                item->Insert();
                if (!db.Commit(1))
                    _exit(3);
                db.Close();
            }
            _exit(0);
        }
        children.push_back(child);
    }
    bool failed = false;
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        failed = failed || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    }
    if (failed)
        Fail("a concurrent writer failed");
    std::printf("concurrent %.2f\n", Now() - start);
}

// Collects the lines the children write to a pipe until every child has
// closed it, then waits for them; false when one of them failed.
bool CollectChildren(int readEnd, const std::vector<pid_t>& children, std::string& text)
{
    char buffer[4096];
    for (ssize_t got; (got = read(readEnd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(got));
    close(readEnd);
    bool ok = true;
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return ok;
}

// One open through the system's waiting open (a retry window of seconds):
// false when it gave up (the file stayed locked).
bool OpenWaiting(HSystem& system, HDatabase& db, const std::string& path, int32_t mode, int32_t seconds)
{
    try {
        return system.OpenDatabaseWait(&db, path.c_str(), mode, 0, nullptr, true, false, seconds);
    } catch (const HException&) {
        return false;
    }
}

template <class Database>
void CreateEmpty(const std::string& path)
{
    Database db;
    if (!db.Create(path.c_str(), 3))
        Fail("create");
    db.Close();
}

// Processes that each commit one new object at a time to one file through
// the waiting open (a 10 s retry window), as requests do. Prints the failed
// opens and the median and longest wait for an open in milliseconds.
template <class Database>
void RunConcurrentWaiting(const std::string& path, const char* name, int processes, int commits)
{
    CreateEmpty<Database>(path);
    int waits[2];
    if (pipe(waits) != 0)
        Fail("pipe");
    const double start = Now();
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        const pid_t child = fork();
        if (child == 0) {
            close(waits[0]);
            HSystem system;
            for (int c = 0; c < commits; ++c) {
                Database db;
                const double before = Now();
                const bool opened = OpenWaiting(system, db, path, HDatabaseEntry::kReadWrite, 10);
                char line[64];
                const int length = std::snprintf(line, sizeof line, "%d %.3f\n", opened ? 1 : 0, Now() - before);
                if (write(waits[1], line, static_cast<size_t>(length)) != length)
                    _exit(4);
                if (!opened)
                    continue;
                auto* item = static_cast<BenchItem*>(db.CreateObject("BenchItem"));
                item->number = p * commits + c;
                item->subject = "from a concurrent writer";
                item->Insert();
                if (!db.Commit(1))
                    _exit(3);
                db.Close();
            }
            _exit(0);
        }
        children.push_back(child);
    }
    close(waits[1]);
    std::string text;
    if (!CollectChildren(waits[0], children, text))
        Fail("a concurrent writer failed");
    std::vector<double> times;
    int failedOpens = 0;
    for (const char* at = text.c_str(); *at != '\0';) {
        int ok = 0;
        double ms = 0;
        int used = 0;
        if (std::sscanf(at, "%d %lf\n%n", &ok, &ms, &used) != 2 || used == 0)
            break;
        failedOpens += ok ? 0 : 1;
        times.push_back(ms);
        at += used;
    }
    std::sort(times.begin(), times.end());
    std::printf("%s-concurrent %.2f\n", name, Now() - start);
    std::printf("%s-concurrent-failed-opens %d\n", name, failedOpens);
    std::printf("%s-concurrent-wait-median %.2f\n", name, times.empty() ? 0.0 : times[times.size() / 2]);
    std::printf("%s-concurrent-wait-max %.2f\n", name, times.empty() ? 0.0 : times.back());
}

// One writer and readers readers on one file for seconds seconds, every
// process opening and closing the file around each unit of work through the
// waiting open (a 10 s retry window). A reader loads up to 50 objects per
// open. Prints the writer's commits per second, the reads (opens) per second
// of all readers together, and the opens that gave up.
template <class Database>
void RunReaders(const std::string& path, const char* name, int readers, int seconds)
{
    CreateEmpty<Database>(path);
    {
        Database db;
        if (!db.Open(path.c_str(), 3))
            Fail("open");
        for (int i = 0; i < 200; ++i) {
            auto* item = static_cast<BenchItem*>(db.CreateObject("BenchItem"));
            item->number = i;
            item->subject = "read under load";
            item->Insert();
        }
        if (!db.Commit(1))
            Fail("commit");
        db.Close();
    }
    int counts[2];
    if (pipe(counts) != 0)
        Fail("pipe");
    const double end = Now() + seconds * 1000.0;
    std::vector<pid_t> children;
    for (int p = 0; p <= readers; ++p) {
        const bool writer = p == 0;
        const pid_t child = fork();
        if (child == 0) {
            close(counts[0]);
            HSystem system;
            int done = 0;
            int failed = 0;
            long checksum = 0;
            while (Now() < end) {
                Database db;
                if (!OpenWaiting(system, db, path, writer ? HDatabaseEntry::kReadWrite : HDatabaseEntry::kReadOnly,
                                 10)) {
                    ++failed;
                    continue;
                }
                if (writer) {
                    auto* item = static_cast<BenchItem*>(db.CreateObject("BenchItem"));
                    item->number = done;
                    item->subject = "written under load";
                    item->Insert();
                    if (!db.Commit(1))
                        _exit(3);
                } else {
                    for (uint32_t oid = 2; oid < 52; ++oid) {
                        auto* item = static_cast<BenchItem*>(db.LoadObject(oid));
                        if (item != nullptr)
                            checksum += item->number;
                    }
                }
                db.Close();
                ++done;
            }
            char line[64];
            const int length = std::snprintf(line, sizeof line, "%c %d %d\n", writer ? 'w' : 'r', done, failed);
            if (write(counts[1], line, static_cast<size_t>(length)) != length)
                _exit(4);
            std::fprintf(stderr, "checksum %ld\n", checksum);
            _exit(0);
        }
        children.push_back(child);
    }
    close(counts[1]);
    const double start = Now();
    std::string text;
    if (!CollectChildren(counts[0], children, text))
        Fail("a reader or the writer failed");
    const double elapsed = (Now() - start) / 1000.0;
    int commits = 0, reads = 0, failedOpens = 0;
    for (const char* at = text.c_str(); *at != '\0';) {
        char kind = 0;
        int done = 0, failed = 0, used = 0;
        if (std::sscanf(at, "%c %d %d\n%n", &kind, &done, &failed, &used) != 3 || used == 0)
            break;
        (kind == 'w' ? commits : reads) += done;
        failedOpens += failed;
        at += used;
    }
    std::printf("%s-readers-writer-commits-per-second %.2f\n", name, commits / elapsed);
    std::printf("%s-readers-reads-per-second %.2f\n", name, reads / elapsed);
    std::printf("%s-readers-failed-opens %d\n", name, failedOpens);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        Fail("usage: bench_database heap|engine|sqlite|concurrent|concurrent-sqlite|concurrent-heap|"
             "readers-sqlite|readers-heap DIR [COUNT|SECONDS]");
    const std::string kind = argv[1];
    const std::string dir = argv[2];
    const int count = argc > 3 ? std::atoi(argv[3]) : 100000;
    if (kind == "heap") {
        const std::string path = dir + "/bench.odb";
        unlink(path.c_str());
        // Commit flag 1, as the program commits: the mirror is kept when
        // there is one (there is none here).
        RunEngine<HOdbDatabase>(path, count, 1);
        unlink(path.c_str());
    } else if (kind == "engine") {
        const std::string path = dir + "/bench.odbx";
        unlink(path.c_str());
        HSQLiteDatabase::SetFinalCommitPhase();
        RunEngine<HSQLiteDatabase>(path, count, 1);
        unlink(path.c_str());
    } else if (kind == "sqlite") {
        const std::string path = dir + "/bench.sqlite";
        unlink(path.c_str());
        unlink((path + "-wal").c_str());
        unlink((path + "-shm").c_str());
        RunSqlite(path, count);
        unlink(path.c_str());
        unlink((path + "-wal").c_str());
        unlink((path + "-shm").c_str());
    } else if (kind == "concurrent") {
        const std::string path = dir + "/shared.odb";
        unlink(path.c_str());
        RunConcurrent(path, 16, 50);
        unlink(path.c_str());
    } else if (kind == "concurrent-sqlite") {
        const std::string path = dir + "/shared.odbx";
        unlink(path.c_str());
        RunConcurrentWaiting<HSQLiteDatabase>(path, "sqlite", 16, 50);
        unlink(path.c_str());
        unlink((path + "-journal").c_str());
    } else if (kind == "concurrent-heap") {
        const std::string path = dir + "/shared.odb";
        unlink(path.c_str());
        RunConcurrentWaiting<HOdbDatabase>(path, "heap", 16, 50);
        unlink(path.c_str());
    } else if (kind == "readers-sqlite" || kind == "readers-heap") {
        const bool sqlite = kind == "readers-sqlite";
        const std::string path = dir + (sqlite ? "/read.odbx" : "/read.odb");
        const int seconds = argc > 3 ? count : 10;
        unlink(path.c_str());
        if (sqlite)
            RunReaders<HSQLiteDatabase>(path, "sqlite", 8, seconds);
        else
            RunReaders<HOdbDatabase>(path, "heap", 8, seconds);
        unlink(path.c_str());
        unlink((path + "-journal").c_str());
    } else {
        Fail("unknown contender");
    }
    return 0;
}
