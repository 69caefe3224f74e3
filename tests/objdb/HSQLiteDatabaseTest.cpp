#include "objdb/HSQLiteDatabase.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/FileSystem.h"
#include "core/HDatabaseBuffer.h"
#include "core/HException.h"
#include "core/HValue.h"
#include "objdb/HObjectRegister.h"
#include "objdb/HOdbDatabase.h"
#include "objdb/HPersist.h"
#include "objdb/HStringMap.h"
#include "objdb/HTarget.h"
#include "platform/LockTurn.h"
#include "tests/TestSupport.h"
#include "tests/TurnTestSupport.h"
#include "tests/objdb/OdbTestItem.h"
#include "tests/objdb/OdbTestSupport.h"

namespace {

// A stored class of these tests: the number and text of the heap-file
// tests' item under a name of its own, and a switch that makes its archive
// too large to be written.
class SqlTestItem : public odbtest::OdbTestItem {
public:
    explicit SqlTestItem(HDatabase* database) : OdbTestItem(database) {}
    const char* GetClassName() override { return "SqlTestItem"; }
    int32_t GetArchiveSize() override
    {
        if (oversized)
            return HPersist::kMaxCapacity + 1;
        return OdbTestItem::GetArchiveSize();
    }

    bool oversized = false;
};

HObjectRegister<SqlTestItem> g_registerSqlTestItem("SqlTestItem");

SqlTestItem* AddItem(HDatabase& db, int32_t value, const char* text = "item")
{
    auto* item = static_cast<SqlTestItem*>(db.CreateObject("SqlTestItem"));
    item->value = value;
    item->text = text;
    item->Insert();
    return item;
}

std::string S(const HString& text) { return text.GetText(); }

SqlTestItem* Item(HDatabase& db, uint32_t oid) { return dynamic_cast<SqlTestItem*>(db.LoadObject(oid)); }

// Raw access to a file with a connection of its own.
class RawSql {
public:
    explicit RawSql(const std::string& path) { sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr); }
    ~RawSql() { sqlite3_close_v2(m_db); }
    int Exec(const std::string& sql) { return sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr); }
    // The first column of the first row as text ("<none>" without a row,
    // "<error N>" when the statement fails).
    std::string Text(const std::string& sql)
    {
        sqlite3_stmt* statement = nullptr;
        int rc = sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr);
        std::string result;
        if (rc != SQLITE_OK) {
            result = "<error " + std::to_string(rc) + ">";
        } else {
            rc = sqlite3_step(statement);
            if (rc == SQLITE_ROW) {
                const unsigned char* text = sqlite3_column_text(statement, 0);
                result = text ? reinterpret_cast<const char*>(text) : "<null>";
            } else if (rc == SQLITE_DONE) {
                result = "<none>";
            } else {
                result = "<error " + std::to_string(rc) + ">";
            }
        }
        sqlite3_finalize(statement);
        return result;
    }
    std::vector<uint8_t> Blob(uint32_t oid)
    {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(m_db, "SELECT object_data FROM kr_main WHERE oid=?1", -1, &statement, nullptr);
        sqlite3_bind_int64(statement, 1, oid);
        std::vector<uint8_t> bytes;
        if (sqlite3_step(statement) == SQLITE_ROW) {
            const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(statement, 0));
            bytes.assign(data, data + sqlite3_column_bytes(statement, 0));
        }
        sqlite3_finalize(statement);
        return bytes;
    }
    void SetBlob(uint32_t oid, const std::vector<uint8_t>& bytes)
    {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(m_db, "UPDATE kr_main SET object_data=?2 WHERE oid=?1", -1, &statement, nullptr);
        sqlite3_bind_int64(statement, 1, oid);
        sqlite3_bind_blob(statement, 2, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
        sqlite3_step(statement);
        sqlite3_finalize(statement);
    }

private:
    sqlite3* m_db = nullptr;
};

struct SQLiteFixture : ::testing::Test {
    odbtest::ScratchDir dir;
    std::string path = dir.File("main.odbx");

    // A database with count items (OIDs 2 .. count + 1, values 1 .. count),
    // committed and closed.
    void MakeDatabase(int count)
    {
        HSQLiteDatabase db;
        ASSERT_TRUE(db.Create(path.c_str(), 3)) << db.GetErrorMessage().GetText();
        for (int i = 1; i <= count; ++i)
            AddItem(db, i);
        ASSERT_TRUE(db.Commit(0));
        ASSERT_TRUE(db.Close());
    }
};

TEST_F(SQLiteFixture, NewFileHasTheTableAndRecordLayout)
{
    MakeDatabase(2);
    RawSql raw(path);
    EXPECT_NE(raw.Text("SELECT sql FROM sqlite_master WHERE name='kr_main'")
                  .find("kr_main( oid INTEGER PRIMARY KEY AUTOINCREMENT, object_data BLOB )"),
              std::string::npos);
    EXPECT_EQ(raw.Text("SELECT seq FROM SQLITE_SEQUENCE WHERE name='kr_main'"), "3");
    EXPECT_EQ(raw.Text("SELECT COUNT(*) FROM kr_main"), "3");

    // The root: capacity-long blob, OID 1, class name in the current form.
    std::vector<uint8_t> root = raw.Blob(1);
    ASSERT_GE(root.size(), 64u);
    EXPECT_EQ(odbtest::Int32At(root, 0), static_cast<int32_t>(root.size()));
    EXPECT_EQ(odbtest::Int32At(root, 4), 1);
    const std::vector<uint8_t> name = {6, 0, 0xFE, 0xFF, 0, 0, 'O', 'b', 'j', 'e', 'c', 't'};
    EXPECT_EQ(std::vector<uint8_t>(root.begin() + 8, root.begin() + 20), name);

    std::vector<uint8_t> item = raw.Blob(3);
    ASSERT_EQ(item.size(), 64u);
    EXPECT_EQ(odbtest::Int32At(item, 4), 3);
    EXPECT_EQ(odbtest::Int32At(item, 25), 2);  // value behind the 17-byte class name
    EXPECT_EQ(item.back(), 0);
}

TEST_F(SQLiteFixture, ObjectsChangesAndRemovalsSurviveReopen)
{
    MakeDatabase(5);
    {
        HSQLiteDatabase db;
        ASSERT_TRUE(db.Open(path.c_str(), 3));
        EXPECT_EQ(db.GetLastOID(), 6u);
        ASSERT_NE(db.GetRoot(), nullptr);
        int32_t wasRead = -1;
        SqlTestItem* item = dynamic_cast<SqlTestItem*>(db.LoadObject(2, &wasRead));
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(wasRead, 1);
        EXPECT_EQ(db.LoadObject(2, &wasRead), item);
        EXPECT_EQ(wasRead, 0);
        item->value = 42;
        item->SetModified();

        // A removed OID is gone at once, although its row stays until the
        // next write.
        EXPECT_TRUE(db.HasOID(4));
        EXPECT_TRUE(db.RemoveOID(4));
        EXPECT_FALSE(db.HasOID(4));
        EXPECT_EQ(db.LoadObject(4), nullptr);
        EXPECT_FALSE(db.RemoveOID(4));
        Item(db, 5)->Remove();
        EXPECT_FALSE(db.HasOID(5));

        SqlTestItem* added = AddItem(db, 7, "new");
        EXPECT_EQ(added->GetOID(), 7u);
        EXPECT_TRUE(db.HasOID(7));
        EXPECT_FALSE(db.HasOID(99));
        ASSERT_TRUE(db.Commit(0));
        EXPECT_TRUE(db.IsPending());
    }  // destroying the open database commits it
    HSQLiteDatabase db;
    ASSERT_TRUE(db.Open(path.c_str(), 1));
    EXPECT_EQ(db.GetLastOID(), 7u);
    EXPECT_EQ(Item(db, 2)->value, 42);
    EXPECT_EQ(Item(db, 3)->value, 2);
    EXPECT_EQ(Item(db, 4), nullptr);
    EXPECT_EQ(Item(db, 5), nullptr);
    EXPECT_EQ(S(Item(db, 7)->text), "new");
    EXPECT_FALSE(db.Commit(0));  // read-only

    // A clean object can be unloaded, a changed one cannot.
    SqlTestItem* item = Item(db, 3);
    EXPECT_TRUE(db.UnloadObject(item));
    item = Item(db, 3);
    item->SetModified();
    EXPECT_FALSE(db.UnloadObject(item));
}

// New records go into the table several to a statement: whatever their
// number beside changed ones in the same commit, each row holds its own
// object's record (its length, its OID) and the count of OIDs the last one.
TEST_F(SQLiteFixture, NewRecordsOfOneCommitAreStoredEachInItsOwnRow)
{
    for (int added : {1, 15, 16, 17, 40}) {
        SCOPED_TRACE(added);
        std::filesystem::remove(path);
        MakeDatabase(3);
        {
            HSQLiteDatabase db;
            ASSERT_TRUE(db.Open(path.c_str(), 3));
            for (int i = 0; i < added; ++i) {
                // Texts of differing lengths give records of differing sizes.
                AddItem(db, 100 + i, std::string(static_cast<size_t>(i % 7) * 40 + 1, 'a' + i % 26).c_str());
                if (i == added / 2) {
                    Item(db, 3)->value = -1;
                    Item(db, 3)->SetModified();
                }
            }
            ASSERT_TRUE(db.Commit(0));
            ASSERT_TRUE(db.Close());
        }
        RawSql raw(path);
        const uint32_t last = 4u + static_cast<uint32_t>(added);
        EXPECT_EQ(raw.Text("SELECT seq FROM SQLITE_SEQUENCE WHERE name='kr_main'"), std::to_string(last));
        EXPECT_EQ(raw.Text("SELECT COUNT(*) FROM kr_main"), std::to_string(last));
        for (uint32_t oid = 5; oid <= last; ++oid) {
            std::vector<uint8_t> record = raw.Blob(oid);
            ASSERT_GE(record.size(), 8u);
            EXPECT_EQ(odbtest::Int32At(record, 0), static_cast<int32_t>(record.size()));
            EXPECT_EQ(odbtest::Int32At(record, 4), static_cast<int32_t>(oid));
        }
        HSQLiteDatabase db;
        ASSERT_TRUE(db.Open(path.c_str(), 1));
        EXPECT_EQ(Item(db, 3)->value, -1);
        for (int i = 0; i < added; ++i) {
            SqlTestItem* item = Item(db, 5u + static_cast<uint32_t>(i));
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(item->value, 100 + i);
            EXPECT_EQ(S(item->text), std::string(static_cast<size_t>(i % 7) * 40 + 1, 'a' + i % 26));
        }
    }
}

// A watched file's commit note keeps the bytes each record was last written
// with, exactly what the file holds after the close, and marks removed
// records; writes a reopen dropped leave nothing behind. Changed and new
// records in one commit, new ones several to a statement, written twice,
// and removed.
TEST_F(SQLiteFixture, CommitNotesKeepTheBytesTheFileHolds)
{
    MakeDatabase(5);
    HSQLiteDatabase::SetCommitWatch([](const char* file) { return std::strstr(file, "main.odbx") != nullptr; });
    HSQLiteDatabase::TakeCommitNotes();
    {
        HSQLiteDatabase db;
        ASSERT_TRUE(db.Open(path.c_str(), 3));
        Item(db, 2)->value = -7;
        Item(db, 2)->SetModified();
        ASSERT_TRUE(db.Commit(0));
        db.Reopen();  // the write above is gone
        Item(db, 3)->text = "first";
        Item(db, 3)->SetModified();
        ASSERT_TRUE(db.Commit(0));
        Item(db, 3)->text = "second, longer than the first";
        Item(db, 3)->SetModified();
        for (int i = 0; i < 20; ++i)
            AddItem(db, 200 + i, std::string(size_t(i % 5) * 30 + 1, char('a' + i)).c_str());
        ASSERT_TRUE(db.RemoveOID(4));
        ASSERT_TRUE(db.Commit(0));
        ASSERT_TRUE(db.Close());
    }
    std::vector<HSQLiteDatabase::CommitNote> notes = HSQLiteDatabase::TakeCommitNotes();
    HSQLiteDatabase::SetCommitWatch(nullptr);
    ASSERT_EQ(notes.size(), 1u);
    const HSQLiteDatabase::CommitNote& note = notes[0];
    RawSql raw(path);
    EXPECT_EQ(note.records.count(2), 0u) << "a write the reopen dropped";
    ASSERT_EQ(note.records.count(4), 1u);
    EXPECT_TRUE(note.records.at(4).empty()) << "removed";
    EXPECT_TRUE(raw.Blob(4).empty());
    std::vector<uint32_t> written{3};
    for (uint32_t oid = 7; oid < 27; ++oid)
        written.push_back(oid);
    for (const uint32_t oid : written)
        EXPECT_EQ(note.records.count(oid), 1u) << oid;
    for (const auto& [oid, bytes] : note.records) {
        const std::vector<uint8_t> stored = raw.Blob(oid);
        EXPECT_EQ(std::string(stored.begin(), stored.end()), bytes) << oid;
    }
}

TEST_F(SQLiteFixture, ReopenDropsUncommittedWritesAndKeepsTheMode)
{
    MakeDatabase(1);
    HSQLiteDatabase db;
    ASSERT_TRUE(db.Open(path.c_str(), 3));
    Item(db, 2)->value = 9;
    Item(db, 2)->SetModified();
    ASSERT_TRUE(db.Commit(0));  // written into the open transaction only
    db.Reopen();
    ASSERT_TRUE(db.IsOpen());
    EXPECT_EQ(db.GetMode(), 3);
    EXPECT_EQ(Item(db, 2)->value, 1);
    db.Close();

    ASSERT_TRUE(db.Open(path.c_str(), 1));
    db.Reopen();
    EXPECT_EQ(db.GetMode(), 1);
    EXPECT_EQ(Item(db, 2)->value, 1);
}

TEST_F(SQLiteFixture, RefusalsAndTheirMessages)
{
    MakeDatabase(0);
    HSQLiteDatabase db;
    HFileException cause(kFileErrorNone);
    EXPECT_FALSE(db.Create(path.c_str(), 3, &cause));
    EXPECT_EQ(cause.GetCause(), kFileErrorNone);
    EXPECT_FALSE(db.Create(dir.File("other.odbx").c_str(), 1, &cause));
    EXPECT_EQ(cause.GetCause(), kFileErrorNone);
    EXPECT_FALSE(odbtest::FileExists(dir.File("other.odbx")));
    EXPECT_FALSE(db.Open(dir.File("missing.odbx").c_str(), 3, &cause));
    EXPECT_EQ(cause.GetCause(), kFileErrorFileNotFound);
    EXPECT_EQ(S(db.GetErrorMessage()),
              "Database create: Database already exists (0)\n"
              "Database create: Invalid access mode (1) (0)\n"
              "Database open: Database file is not found (0)");

    // A directory that does not exist: SQLite's own failure, file removed.
    HSQLiteDatabase other;
    HFileException failed(kFileErrorNone);
    const std::string nowhere = dir.File("no/such/dir.odbx");
    EXPECT_FALSE(other.Create(nowhere.c_str(), 3, &failed));
    EXPECT_EQ(failed.GetCause(), kFileErrorGeneric);
    EXPECT_EQ(other.GetErrorCode(), SQLITE_CANTOPEN);
    EXPECT_NE(other.GetErrorMessage().FindText("Failed to open database, mode is readwrite and create (14)"), -1);
    EXPECT_FALSE(other.IsOpen());
}

TEST_F(SQLiteFixture, DamagedRecordsAndSequenceAreRefused)
{
    MakeDatabase(3);
    {
        RawSql raw(path);
        std::vector<uint8_t> blob = raw.Blob(2);
        blob.push_back(0);  // one byte more than its capacity
        raw.SetBlob(2, blob);
        blob = raw.Blob(3);
        blob[4] = 9;  // OID word of another object
        raw.SetBlob(3, blob);
    }
    {
        HSQLiteDatabase db;
        ASSERT_TRUE(db.Open(path.c_str(), 1));
        EXPECT_EQ(db.LoadObject(2), nullptr);
        EXPECT_EQ(db.LoadObject(3), nullptr);
        EXPECT_NE(Item(db, 4), nullptr);
    }
    {
        RawSql raw(path);
        ASSERT_EQ(raw.Exec("UPDATE SQLITE_SEQUENCE SET seq=0 WHERE name='kr_main'"), SQLITE_OK);
    }
    HSQLiteDatabase db;
    HFileException cause(kFileErrorNone);
    EXPECT_FALSE(db.Open(path.c_str(), 3, &cause));
    EXPECT_EQ(cause.GetCause(), kFileErrorGeneric);
    EXPECT_NE(db.GetErrorMessage().FindText("Database open: Failed to load root object (1)"), -1);
    EXPECT_EQ(db.GetErrorCode(), 1);
    EXPECT_FALSE(db.IsOpen());
}

// A page the engine cannot read is damage, not a missing row: the load
// fails and the engine's own error stands in the log.
TEST_F(SQLiteFixture, UnreadablePageIsReportedNotMissing)
{
    constexpr int kItems = 400;
    MakeDatabase(kItems);
    const uintmax_t size = std::filesystem::file_size(path);
    ASSERT_GT(size, 4u * 4096u);
    // Scramble the page before last, a leaf of the record table.
    odbtest::WriteBytesAt(path, static_cast<size_t>(size - 2 * 4096), std::vector<uint8_t>(4096, 0xA5));

    HSQLiteDatabase db;
    ASSERT_TRUE(db.Open(path.c_str(), 1)) << db.GetErrorMessage().GetText();
    int refused = 0;
    for (int i = 1; i <= kItems; ++i) {
        try {
            SqlTestItem* item = Item(db, static_cast<uint32_t>(i + 1));
            ASSERT_NE(item, nullptr) << "OID " << i + 1 << " given as missing";
            EXPECT_EQ(item->value, i);
        } catch (const HFileException& e) {
            EXPECT_EQ(e.GetCause(), kFileErrorInvalidFile);
            ++refused;
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_NE(db.GetErrorMessage().FindText("Database load: Failed to read object"), -1);
    EXPECT_NE(db.GetErrorMessage().FindText("malformed"), -1) << db.GetErrorMessage().GetText();
}

// Writers that open with a retry window take turns: none of them keeps a
// lock that another waiting writer needs, so none runs out of its window.
TEST_F(SQLiteFixture, WaitingWritersAllGetIn)
{
    constexpr int kWriters = 8;
    constexpr int kCommits = 5;
    MakeDatabase(1);
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int c = 0; c < kCommits; ++c) {
                HSQLiteDatabase db;
                if (!db.Open(path.c_str(), 3, nullptr, 5))
                    _exit(2);
                AddItem(db, 100 + w);
                if (!db.Commit(1))
                    _exit(3);
                db.Close();
            }
            _exit(0);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    HSQLiteDatabase db;
    ASSERT_TRUE(db.Open(path.c_str(), 1));
    EXPECT_EQ(db.GetLastOID(), static_cast<uint32_t>(2 + kWriters * kCommits));
}

// What the makers below put into a new file besides its root.
bool FillMade(HSQLiteDatabase& made, int32_t value)
{
    HPersist* object = made.CreateObject("Object");
    if (object == nullptr)
        return false;
    object->SetPropertyInt("Value", value);
    return made.SetRootObject("made", object) != 0;
}

// Processes that make the same new file at once, while others keep opening
// it: the name never stands for a half-made file (an open finds no file or
// a whole one), one maker wins and the others fail without touching its
// file. CreateWhole's makers fill the file before it takes the name; of
// those, the losers learn that the file is there.
TEST_F(SQLiteFixture, FileMadeByManyAtOnceIsMadeOnceAndWhole)
{
    constexpr int kMakers = 12;
    constexpr int kReaders = 4;
    constexpr int kRounds = 6;
    for (int round = 0; round < kRounds; ++round) {
        const bool whole = round % 2 == 1;
        const std::string file = dir.File("made" + std::to_string(round) + ".odbx");
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        std::vector<pid_t> makers;
        std::vector<pid_t> readers;
        for (int c = 0; c < kMakers + kReaders; ++c) {
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                close(ready[1]);
                char go = 0;
                if (read(ready[0], &go, 1) != 1)
                    _exit(9);
                HSQLiteDatabase db;
                if (c >= kMakers) {
                    // 0: every open found no file or a whole one.
                    for (int i = 0; i < 400; ++i) {
                        HFileException cause(kFileErrorNone);
                        const HDatabase::OpenOutcome outcome = db.OpenIfPresent(file.c_str(), 1, &cause, 5);
                        if (outcome == HDatabase::OpenOutcome::kFailed)
                            _exit(4);
                        if (outcome == HDatabase::OpenOutcome::kOpened) {
                            const bool filled = !whole || db.GetRootObject("made") != nullptr;
                            db.Close();
                            if (!filled)
                                _exit(5);
                        }
                    }
                    _exit(0);
                }
                // 0: made it; 1: another was first.
                if (!whole)
                    _exit(db.Create(file.c_str(), 3) ? 0 : IsFile(file.c_str()) ? 1 : 2);
                const auto fill = [](HSQLiteDatabase& made) { return FillMade(made, 7); };
                switch (db.CreateWhole(file.c_str(), fill, false)) {
                case HSQLiteDatabase::CreateOutcome::kCreated:
                    _exit(0);
                case HSQLiteDatabase::CreateOutcome::kExists:
                    _exit(1);
                case HSQLiteDatabase::CreateOutcome::kFailed:
                    break;
                }
                _exit(2);
            }
            (c < kMakers ? makers : readers).push_back(child);
        }
        close(ready[0]);
        for (int c = 0; c < kMakers + kReaders; ++c)
            ASSERT_EQ(write(ready[1], "g", 1), 1);
        close(ready[1]);
        int won = 0;
        for (pid_t child : makers) {
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
            EXPECT_LE(WEXITSTATUS(status), 1) << "round " << round << ": a maker failed";
            won += WEXITSTATUS(status) == 0 ? 1 : 0;
        }
        for (pid_t child : readers) {
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "round " << round << ": a reader met a half-made file (" << status << ")";
        }
        EXPECT_EQ(1, won) << "round " << round;
        HSQLiteDatabase db;
        ASSERT_TRUE(db.Open(file.c_str(), 1)) << db.GetErrorMessage().GetText();
        if (whole) {
            HObject* made = db.GetRootObject("made");
            ASSERT_NE(nullptr, made);
            EXPECT_EQ(7, made->GetProperty("Value").GetInt());
        }
        db.Close();
    }
    // Nothing but the files themselves (and their journals) is left.
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        EXPECT_EQ(std::string::npos, entry.path().filename().string().find(".tmp")) << entry.path();
}

// A file made anew over an old one replaces it in one step: the old file
// until then, the new one after, and never neither.
TEST_F(SQLiteFixture, FileMadeAnewReplacesTheOldInOneStep)
{
    MakeDatabase(3);
    HSQLiteDatabase db;
    const auto fill = [](HSQLiteDatabase& made) { return FillMade(made, 8); };
    ASSERT_EQ(HSQLiteDatabase::CreateOutcome::kExists, db.CreateWhole(path.c_str(), fill, false));
    ASSERT_TRUE(db.Open(path.c_str(), 1));
    EXPECT_NE(nullptr, Item(db, 4)) << "the file that was there is kept";
    db.Close();
    ASSERT_EQ(HSQLiteDatabase::CreateOutcome::kCreated, db.CreateWhole(path.c_str(), fill, true))
        << db.GetErrorMessage().GetText();
    ASSERT_TRUE(db.Open(path.c_str(), 1));
    EXPECT_EQ(nullptr, Item(db, 4)) << "replaced by a new file";
    ASSERT_NE(nullptr, db.GetRootObject("made"));
    db.Close();
    // A fill that gives up leaves nothing: the old file stays.
    ASSERT_EQ(HSQLiteDatabase::CreateOutcome::kFailed,
              db.CreateWhole(path.c_str(), [](HSQLiteDatabase&) { return false; }, true));
    ASSERT_TRUE(db.Open(path.c_str(), 1));
    EXPECT_NE(nullptr, db.GetRootObject("made"));
    db.Close();
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        EXPECT_EQ(std::string::npos, entry.path().filename().string().find(".tmp")) << entry.path();
}

namespace {

using odbtest::KillRounds;

// Kills the writer (see odbtest::KillWriter), then checks that the file at
// path opens and holds every acknowledged value under its OID.
void KillAndCheck(pid_t child, int pipeEnd, useconds_t delay, const std::string& path,
                  std::vector<std::pair<uint32_t, int32_t>>& acknowledged)
{
    odbtest::KillWriter(child, pipeEnd, delay, acknowledged);
    if (::testing::Test::HasFatalFailure())
        return;
    HSQLiteDatabase db;
    ASSERT_TRUE(db.Open(path.c_str(), 1, nullptr, 5)) << db.GetErrorMessage().GetText();
    for (const auto& entry : acknowledged) {
        SqlTestItem* item = Item(db, entry.first);
        ASSERT_NE(item, nullptr) << "OID " << entry.first << " lost";
        ASSERT_EQ(item->value, entry.second);
    }
}

}  // namespace

// A writer killed at a random moment, over and over: the file opens after
// each kill and holds every commit the writer saw succeed.
TEST_F(SQLiteFixture, KilledWriterLosesNoAcknowledgedCommit)
{
    MakeDatabase(1);
    std::mt19937 random(16);
    std::vector<std::pair<uint32_t, int32_t>> acknowledged;
    const int rounds = KillRounds(30);
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        int readEnd = -1;
        const pid_t child = odbtest::ForkWriter(readEnd, [&](int c) {
            if (c == 0)
                HSQLiteDatabase::SetFinalCommitPhase();
            HSQLiteDatabase db;
            if (!db.Open(path.c_str(), 3, nullptr, 5))
                _exit(2);
            const int32_t value = round * 100000 + c;
            SqlTestItem* item = AddItem(db, value, std::string(static_cast<size_t>(c % 50) * 40, 'k').c_str());
            if (!db.Commit(1))
                _exit(3);
            const uint32_t oid = item->GetOID();
            db.Close();
            return std::make_pair(oid, value);
        });
        ASSERT_GE(child, 0);
        KillAndCheck(child, readEnd, static_cast<useconds_t>(2000 + random() % 30000), path, acknowledged);
        if (HasFatalFailure())
            return;
    }
    EXPECT_GE(acknowledged.size(), static_cast<size_t>(rounds));
}

TEST_F(SQLiteFixture, WriterHoldsTheFileUntilItCloses)
{
    MakeDatabase(1);
    HSQLiteDatabase writer;
    ASSERT_TRUE(writer.Open(path.c_str(), 3));

    HSQLiteDatabase reader;
    HFileException cause(kFileErrorNone);
    EXPECT_FALSE(reader.Open(path.c_str(), 1, &cause));
    EXPECT_EQ(cause.GetCause(), kFileErrorLockViolation);
    EXPECT_EQ(reader.GetLastResult(), SQLITE_BUSY);

    // With a window the open waits for it, then gives up.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(reader.Open(path.c_str(), 1, nullptr, 1));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));

    writer.Close();
    EXPECT_TRUE(reader.Open(path.c_str(), 1));
}

// Inside a ReadHoldScope each read-only file keeps the shared lock of its
// first read (its open's own reads included) until the scope ends: its
// reads see one state, and several files are held at once. A read-only open
// keeps the holds; a read-write open ends them (its lock may wait).
TEST_F(SQLiteFixture, ReadHoldKeepsEachFileUntilTheScopeEnds)
{
    MakeDatabase(3);
    const std::string other = dir.File("other.odbx");
    const std::string third = dir.File("third.odbx");
    for (const std::string& file : {other, third}) {
        HSQLiteDatabase db;
        ASSERT_TRUE(db.Create(file.c_str(), 3));
        AddItem(db, 7);
        ASSERT_TRUE(db.Commit(0));
        ASSERT_TRUE(db.Close());
    }
    HSQLiteDatabase first;
    HSQLiteDatabase second;
    ASSERT_TRUE(first.Open(path.c_str(), 1));
    ASSERT_TRUE(second.Open(other.c_str(), 1));
    RawSql firstWriter(path);
    RawSql secondWriter(other);
    // A writer gets the file now, or is kept out (no waiting here).
    auto writable = [](RawSql& writer) {
        if (writer.Exec("BEGIN EXCLUSIVE") != SQLITE_OK)
            return false;
        writer.Exec("ROLLBACK");
        return true;
    };
    {
        HSQLiteDatabase::ReadHoldScope hold;
        ASSERT_NE(Item(first, 2), nullptr);
        EXPECT_FALSE(writable(firstWriter));
        ASSERT_NE(Item(second, 2), nullptr);
        EXPECT_FALSE(writable(firstWriter)) << "the first file stays held";
        EXPECT_FALSE(writable(secondWriter));
        // What a writer tried meanwhile is not seen: the state is the one of
        // the first read.
        EXPECT_NE(firstWriter.Exec("UPDATE kr_main SET object_data=object_data WHERE oid=3"), SQLITE_OK);
        EXPECT_EQ(Item(first, 3)->value, 2);

        HSQLiteDatabase readOnly;
        ASSERT_TRUE(readOnly.Open(third.c_str(), 1));
        EXPECT_FALSE(writable(firstWriter)) << "a read-only open keeps the holds";
        EXPECT_FALSE(writable(secondWriter));
        {
            HSQLiteDatabase readWrite;
            ASSERT_TRUE(readWrite.Open(dir.File("third.odbx").c_str(), 3)) << readWrite.GetErrorMessage().GetText();
        }
        EXPECT_TRUE(writable(firstWriter)) << "a read-write open ends the holds";
        EXPECT_TRUE(writable(secondWriter));
        ASSERT_NE(Item(first, 4), nullptr);
        EXPECT_FALSE(writable(firstWriter)) << "the next read holds again";
        EXPECT_TRUE(writable(secondWriter));
    }
    EXPECT_TRUE(writable(firstWriter)) << "the end of the scope ends the hold";
    EXPECT_EQ(Item(first, 4)->value, 3);
    EXPECT_TRUE(writable(firstWriter)) << "outside a scope every read lets the file go";
    EXPECT_TRUE(first.Close());
    EXPECT_TRUE(second.Close());
}

// An open that fails inside a scope leaves nothing of itself among the
// holds: the scope goes on and ends with the other files let go.
TEST_F(SQLiteFixture, FailedOpenInsideAReadHoldLeavesNoHoldBehind)
{
    MakeDatabase(1);
    const std::string empty = dir.File("empty.odbx");
    odbtest::WriteFile(empty, "");
    {
        RawSql raw(empty);
        ASSERT_EQ(raw.Exec("CREATE TABLE kr_main( oid INTEGER PRIMARY KEY AUTOINCREMENT, object_data BLOB )"),
                  SQLITE_OK);
    }
    HSQLiteDatabase reader;
    ASSERT_TRUE(reader.Open(path.c_str(), 1));
    RawSql writer(path);
    RawSql emptyWriter(empty);
    {
        HSQLiteDatabase::ReadHoldScope hold;
        {
            auto failing = std::make_unique<HSQLiteDatabase>();
            EXPECT_FALSE(failing->Open(empty.c_str(), 1)) << "a file without a root opened";
        }
        ASSERT_NE(Item(reader, 2), nullptr);
        EXPECT_NE(writer.Exec("BEGIN EXCLUSIVE"), SQLITE_OK);
        EXPECT_EQ(emptyWriter.Exec("BEGIN EXCLUSIVE"), SQLITE_OK) << "the failed open still holds its file";
        emptyWriter.Exec("ROLLBACK");
    }
    EXPECT_EQ(writer.Exec("BEGIN EXCLUSIVE"), SQLITE_OK);
    writer.Exec("ROLLBACK");
}

// A maker killed while it fills the new file leaves its hidden copy and
// that copy's journal beside the name, under its own process id, which no
// later maker takes again. The next maker of the file removes them; a copy
// a live maker is filling stays.
TEST_F(SQLiteFixture, CopiesLeftByAKilledMakerGoWithTheNextMakerOfTheFile)
{
    const std::string file = dir.File("kept.odbx");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        HSQLiteDatabase db;
        db.CreateWhole(file.c_str(), [](HSQLiteDatabase& made) {
            FillMade(made, 3);
            raise(SIGKILL);
            return true;
        }, false);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    auto leftovers = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.File("")))
            if (entry.path().filename().string().rfind(".kept.odbx.", 0) == 0)
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> left = leftovers();
    ASSERT_FALSE(left.empty());
    EXPECT_FALSE(std::filesystem::exists(file));
    // A live maker's copy (process 1 lives as long as the machine).
    const std::string live = dir.File(".kept.odbx.1.1.tmp");
    {
        std::FILE* f = std::fopen(live.c_str(), "w");
        ASSERT_NE(nullptr, f);
        std::fclose(f);
    }

    HSQLiteDatabase db;
    ASSERT_EQ(db.CreateWhole(file.c_str(), [](HSQLiteDatabase& made) { return FillMade(made, 4); }, false),
              HSQLiteDatabase::CreateOutcome::kCreated);
    EXPECT_EQ(leftovers(), std::vector<std::string>{".kept.odbx.1.1.tmp"});
    ASSERT_TRUE(db.Open(file.c_str(), 1));
    ASSERT_NE(nullptr, db.GetRootObject("made"));
    EXPECT_EQ(4, db.GetRootObject("made")->GetProperty("Value").GetInt());
    db.Close();
}

TEST_F(SQLiteFixture, FailedCommitRollsBackTheWholeTransaction)
{
    MakeDatabase(1);
    HSQLiteDatabase db;
    ASSERT_TRUE(db.Open(path.c_str(), 3));
    AddItem(db, 5);
    ASSERT_TRUE(db.Commit(0));
    SqlTestItem* big = AddItem(db, 6);
    big->oversized = true;
    EXPECT_FALSE(db.Commit(0));
    EXPECT_FALSE(db.IsOpen());

    ASSERT_TRUE(db.Open(path.c_str(), 1));
    EXPECT_EQ(db.GetLastOID(), 2u);
    EXPECT_FALSE(db.HasOID(3));
}

// However a step of a create fails (it gives up, the library refuses a
// write, it throws a file error, an error of ours or of the standard
// library), the create ends the one way: it fails, names the step it knows
// failed in the error text, and leaves no file behind.
TEST_F(SQLiteFixture, EveryWayAStepOfACreateFailsEndsTheSameWay)
{
    struct Case {
        const char* name;
        HSQLiteDatabase::CreateFill fill;
        const char* line;  // the error text's line, null: none of the steps'
    };
    const Case cases[] = {
        {"gives up", [](HSQLiteDatabase&) { return false; }, "Database create: Failed to fill the new database (0)"},
        {"file error", [](HSQLiteDatabase&) -> bool { throw HFileException(kFileErrorDiskFull); }, nullptr},
        {"error of ours", [](HSQLiteDatabase&) -> bool { throw HBadAllocException(); }, nullptr},
        {"library error", [](HSQLiteDatabase&) -> bool { throw std::bad_alloc(); }, nullptr},
        {"refused write",
         [](HSQLiteDatabase& made) {
             AddItem(made, 1)->oversized = true;
             return true;
         },
         "Database create: Failed to commit database"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HSQLiteDatabase db;
        EXPECT_EQ(HSQLiteDatabase::CreateOutcome::kFailed, db.CreateWhole(path.c_str(), c.fill, false));
        const HString text = db.GetErrorMessage();
        if (c.line != nullptr)
            EXPECT_NE(text.FindText(c.line), -1) << text.GetText();
        else
            EXPECT_EQ(text.FindText("Failed to"), -1) << text.GetText();
        EXPECT_FALSE(db.IsOpen());
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
            ADD_FAILURE() << "left behind: " << entry.path();
    }
}

TEST_F(SQLiteFixture, CompactShrinksTheFile)
{
    MakeDatabase(300);
    {
        HSQLiteDatabase db;
        ASSERT_TRUE(db.Open(path.c_str(), 3));
        for (uint32_t oid = 2; oid <= 301; ++oid)
            db.RemoveOID(oid);
        ASSERT_TRUE(db.Commit(0));
        EXPECT_FALSE(db.Compact(path.c_str()));  // only on a closed object
    }
    const auto before = std::filesystem::file_size(path);
    HSQLiteDatabase db;
    HFileException cause(kFileErrorNone);
    ASSERT_TRUE(db.Compact(path.c_str(), &cause));
    EXPECT_LT(std::filesystem::file_size(path), before);
    EXPECT_FALSE(db.IsOpen());
    ASSERT_TRUE(db.Open(path.c_str(), 1));
    EXPECT_EQ(db.GetLastOID(), 301u);
}

TEST_F(SQLiteFixture, SqliteTakesItsMemoryFromThePool)
{
    HSQLiteDatabase::ConfigureMemory();
    void* block = sqlite3_malloc(100);
    ASSERT_NE(block, nullptr);
    // The pool records sizes in steps of 16; SQLite's own allocator in 8.
    EXPECT_EQ(sqlite3_msize(block), 112u);
    sqlite3_free(block);
}

// --- the shared connection -------------------------------------------------

struct SharedFixture : SQLiteFixture {
    std::string transactions = dir.File("trans/sub");
    void SetUp() override { HSQLiteDatabase::InitSharedConnection(transactions.c_str(), nullptr); }
    void TearDown() override { HSQLiteDatabase::ReleaseSharedConnection(); }

    void MakeAt(const std::string& file, int count)
    {
        HSQLiteDatabase db;
        ASSERT_TRUE(db.Create(file.c_str(), 3));
        for (int i = 1; i <= count; ++i)
            AddItem(db, i);
        ASSERT_TRUE(db.Commit(0));
    }
};

// What a killed process left in the transaction directory goes when the
// next process writes through the shared connection (a process that only
// reads leaves the directory alone); what a live process or a database
// still needs stays.
TEST_F(SharedFixture, FilesOfDeadOwnersAreRemoved)
{
    HSQLiteDatabase::ReleaseSharedConnection();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    const std::string dead = transactions + "/" + std::to_string(child);
    const std::string live = transactions + "/" + std::to_string(getppid());
    const std::string neededJournal = dir.File("kept.odbx-journal");
    odbtest::WriteFile(neededJournal, std::string("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8) + "rest");
    auto superJournal = [](const std::string& names) { return names + std::string(1, '\0'); };
    odbtest::WriteFile(dead, "");
    odbtest::WriteFile(dead + "-journal", "j");
    odbtest::WriteFile(dead + "-mj0A1B2C3D", superJournal(dir.File("gone.odbx-journal")));
    odbtest::WriteFile(dead + "-mj0F0F0F0F", superJournal(dir.File("gone2.odbx-journal")) + superJournal(neededJournal));
    odbtest::WriteFile(live, "");
    odbtest::WriteFile(live + "-journal", "j");
    odbtest::WriteFile(transactions + "/notes", "n");

    HSQLiteDatabase::InitSharedConnection(transactions.c_str(), nullptr);
    const std::string file = dir.File("written.odbx");
    MakeAt(file, 1);
    {
        HSQLiteDatabase reader;
        ASSERT_TRUE(reader.Open(file.c_str(), 1));
        ASSERT_TRUE(reader.Close());
    }
    EXPECT_TRUE(std::filesystem::exists(dead + "-journal"));
    HSQLiteDatabase writer;
    ASSERT_TRUE(writer.Open(file.c_str(), 3, nullptr, 0, HSQLiteDatabase::GetSharedOwner()));
    ASSERT_TRUE(writer.Close());
    EXPECT_FALSE(std::filesystem::exists(dead));
    EXPECT_FALSE(std::filesystem::exists(dead + "-journal"));
    EXPECT_FALSE(std::filesystem::exists(dead + "-mj0A1B2C3D"));
    EXPECT_TRUE(std::filesystem::exists(dead + "-mj0F0F0F0F"));
    EXPECT_TRUE(std::filesystem::exists(live));
    EXPECT_TRUE(std::filesystem::exists(live + "-journal"));
    EXPECT_TRUE(std::filesystem::exists(transactions + "/notes"));
}

TEST_F(SharedFixture, AttachedDatabasesShareTheOwnersConnection)
{
    const std::string odd = dir.File("we`ird\"name.odbx");
    const std::string plain = dir.File("plain.odbx");
    const std::string third = dir.File("third.odbx");
    MakeAt(odd, 1);
    MakeAt(plain, 1);
    MakeAt(third, 1);
    HSQLiteDatabase* owner = HSQLiteDatabase::GetSharedOwner();
    ASSERT_NE(owner, nullptr);
    const std::string placeholder = transactions + "/" + std::to_string(getpid());
    EXPECT_EQ(S(owner->GetPath()), placeholder);
    EXPECT_FALSE(odbtest::FileExists(placeholder));

    HSQLiteDatabase a;
    HSQLiteDatabase b;
    ASSERT_TRUE(a.Open(odd.c_str(), 3, nullptr, 0, owner)) << a.GetErrorMessage().GetText();
    ASSERT_TRUE(b.Open(plain.c_str(), 3, nullptr, 0, owner)) << b.GetErrorMessage().GetText();
    EXPECT_TRUE(odbtest::FileExists(placeholder));
    EXPECT_EQ(a.GetConnection(), owner->GetConnection());
    EXPECT_EQ(a.GetAttachIndex(), 1);
    EXPECT_EQ(b.GetAttachIndex(), 2);
    // The schema name is the path, quoted by SQLite's rules.
    EXPECT_EQ(S(a.GetAlias()), "\"" + dir.Path() + "/we`ird\"\"name.odbx\"");

    Item(a, 2)->value = 11;
    Item(a, 2)->SetModified();
    ASSERT_TRUE(a.Commit(0));
    EXPECT_TRUE(owner->IsPending());
    AddItem(b, 22);
    ASSERT_TRUE(b.Commit(0));

    ASSERT_TRUE(a.Close());
    EXPECT_EQ(owner->GetAttached().size(), 1u);
    HSQLiteDatabase c;
    ASSERT_TRUE(c.Open(third.c_str(), 3, nullptr, 0, owner));
    EXPECT_EQ(c.GetAttachIndex(), 3);
    ASSERT_TRUE(b.Close());
    ASSERT_TRUE(c.Close());

    HSQLiteDatabase check;
    ASSERT_TRUE(check.Open(odd.c_str(), 1));
    EXPECT_EQ(Item(check, 2)->value, 11);
    check.Close();
    ASSERT_TRUE(check.Open(plain.c_str(), 1));
    EXPECT_EQ(Item(check, 3)->value, 22);
    check.Close();

    HSQLiteDatabase::ReleaseSharedConnection();
    EXPECT_FALSE(odbtest::FileExists(placeholder));
    EXPECT_EQ(HSQLiteDatabase::GetSharedOwner(), nullptr);
}

// A written file keeps one journal, emptied at each commit rather than made
// and removed again, whether it has a connection of its own or is attached
// to the shared one; the shared connection's placeholder, which holds no
// data, never gets a journal of its own. An empty journal is no journal to
// a reader.
TEST_F(SharedFixture, CommitsEmptyTheJournalAndThePlaceholderHasNone)
{
    const std::string alone = dir.File("alone.odbx");
    const std::string attached = dir.File("attached.odbx");
    MakeAt(alone, 1);
    MakeAt(attached, 1);
    HSQLiteDatabase* owner = HSQLiteDatabase::GetSharedOwner();
    const std::string placeholderJournal = S(owner->GetPath()) + "-journal";
    auto inodeOf = [](const std::string& file) {
        struct stat status {};
        return ::stat(file.c_str(), &status) == 0 ? static_cast<long long>(status.st_ino) : -1LL;
    };
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "attached" : "own connection");
        const std::string& file = shared ? attached : alone;
        const std::string journal = file + "-journal";
        long long firstJournal = -1;
        for (int round = 0; round < 2; ++round) {
            HSQLiteDatabase db;
            ASSERT_TRUE(db.Open(file.c_str(), 3, nullptr, 5, shared ? owner : nullptr)) << S(db.GetErrorMessage());
            EXPECT_EQ(db.GetConnection() == owner->GetConnection(), shared);
            AddItem(db, 100 + round);
            ASSERT_TRUE(db.Commit(0));
            ASSERT_TRUE(db.Close());
            EXPECT_FALSE(odbtest::FileExists(placeholderJournal));
            ASSERT_TRUE(odbtest::FileExists(journal));
            EXPECT_EQ(std::filesystem::file_size(journal), 0u);
            if (round == 0)
                firstJournal = inodeOf(journal);
            else
                EXPECT_EQ(inodeOf(journal), firstJournal);
        }
        HSQLiteDatabase reader;
        ASSERT_TRUE(reader.Open(file.c_str(), 1)) << S(reader.GetErrorMessage());
        EXPECT_EQ(reader.GetLastOID(), 4u);
        EXPECT_EQ(Item(reader, 4)->value, 101);
        reader.Close();
    }
}

TEST_F(SQLiteFixture, TransactionDirectoryThatCannotBeMadeThrows)
{
    MakeDatabase(0);
    try {
        HSQLiteDatabase::InitSharedConnection((path + "/trans").c_str(), nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const HFileException& e) {
        EXPECT_EQ(e.GetCause(), kFileErrorGeneric);
    }
    EXPECT_EQ(HSQLiteDatabase::GetSharedOwner(), nullptr);
}

TEST_F(SharedFixture, AnEleventhDatabaseOpensAlone)
{
    HSQLiteDatabase* owner = HSQLiteDatabase::GetSharedOwner();
    std::vector<std::unique_ptr<HSQLiteDatabase>> open;
    for (int i = 0; i < 11; ++i) {
        const std::string file = dir.File("db" + std::to_string(i) + ".odbx");
        MakeAt(file, 0);
        open.push_back(std::make_unique<HSQLiteDatabase>());
        ASSERT_TRUE(open.back()->Open(file.c_str(), 3, nullptr, 0, owner)) << open.back()->GetErrorMessage().GetText();
    }
    EXPECT_EQ(owner->GetAttached().size(), 10u);
    EXPECT_EQ(open[10]->GetOwner(), nullptr);
    EXPECT_NE(open[10]->GetConnection(), owner->GetConnection());
    AddItem(*open[10], 5);
    EXPECT_TRUE(open[10]->Commit(0));
}

TEST_F(SharedFixture, FinalCommitReleasesTheFiles)
{
    const std::string attachedPath = dir.File("attached.odbx");
    MakeAt(attachedPath, 1);
    MakeDatabase(1);
    // The switch is process-wide and never cleared: set it in a child.
    EXPECT_EXIT(
        {
            HSQLiteDatabase::InitSharedConnection(transactions.c_str(), nullptr);
            HSQLiteDatabase own;
            HSQLiteDatabase attached;
            bool ok = own.Open(path.c_str(), 3) &&
                      attached.Open(attachedPath.c_str(), 3, nullptr, 0, HSQLiteDatabase::GetSharedOwner());
            AddItem(own, 100);
            AddItem(attached, 200);
            ok = ok && own.Commit(0) && attached.Commit(0);
            // Before the switch nothing is visible to another connection.
            ok = ok && RawSql(path).Text("SELECT COUNT(*) FROM kr_main").rfind("<error", 0) == 0;
            HSQLiteDatabase::SetFinalCommitPhase();
            ok = ok && own.Commit(0) && attached.Commit(0);
            ok = ok && RawSql(path).Text("SELECT COUNT(*) FROM kr_main") == "3";
            ok = ok && RawSql(attachedPath).Text("SELECT COUNT(*) FROM kr_main") == "3";
            // Later changes still reach the files; closing reports nothing.
            AddItem(attached, 300);
            ok = ok && attached.Commit(0) && attached.Close() && own.Close();
            ok = ok && own.GetErrorMessage().IsEmpty() && attached.GetErrorMessage().IsEmpty();
            ok = ok && RawSql(attachedPath).Text("SELECT COUNT(*) FROM kr_main") == "4";
            HSQLiteDatabase::ReleaseSharedConnection();
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Two files committed together through the shared connection, the writer
// killed at random moments: after each kill both files open, hold every
// acknowledged commit, and hold the same commits (one transaction over
// both); the next writer clears what the killed one left behind.
TEST_F(SharedFixture, KilledSharedWriterLosesNoAcknowledgedCommit)
{
    HSQLiteDatabase::ReleaseSharedConnection();
    const std::string first = dir.File("first.odbx");
    const std::string second = dir.File("second.odbx");
    MakeAt(first, 1);
    MakeAt(second, 1);
    std::mt19937 random(61);
    std::vector<std::pair<uint32_t, int32_t>> acknowledged;  // OID in the first file, value
    const int rounds = KillRounds(20);
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        int readEnd = -1;
        const pid_t child = odbtest::ForkWriter(readEnd, [&](int c) {
            if (c == 0) {
                HSQLiteDatabase::InitSharedConnection(transactions.c_str(), nullptr);
                HSQLiteDatabase::SetFinalCommitPhase();
            }
            HSQLiteDatabase a;
            HSQLiteDatabase b;
            HSQLiteDatabase* owner = HSQLiteDatabase::GetSharedOwner();
            if (!a.Open(first.c_str(), 3, nullptr, 5, owner) || !b.Open(second.c_str(), 3, nullptr, 5, owner))
                _exit(2);
            const int32_t value = round * 100000 + c;
            SqlTestItem* item = AddItem(a, value);
            AddItem(b, value);
            if (!a.Commit(1))
                _exit(3);
            const uint32_t oid = item->GetOID();
            b.Close();
            a.Close();
            return std::make_pair(oid, value);
        });
        ASSERT_GE(child, 0);
        KillAndCheck(child, readEnd, static_cast<useconds_t>(20000 + random() % 100000), first, acknowledged);
        if (HasFatalFailure())
            return;
        HSQLiteDatabase b;
        ASSERT_TRUE(b.Open(second.c_str(), 1, nullptr, 5)) << b.GetErrorMessage().GetText();
        b.Close();
        EXPECT_EQ(RawSql(first).Text("SELECT COUNT(*) FROM kr_main"), RawSql(second).Text("SELECT COUNT(*) FROM kr_main"));
    }
    EXPECT_GE(acknowledged.size(), static_cast<size_t>(rounds));
    // The last writer's leftovers go with the next process that writes
    // through the shared connection (the turn files are the queues of the
    // files, not leftovers).
    HSQLiteDatabase::InitSharedConnection(transactions.c_str(), nullptr);
    {
        HSQLiteDatabase next;
        ASSERT_TRUE(next.Open(first.c_str(), 3, nullptr, 5, HSQLiteDatabase::GetSharedOwner()));
        ASSERT_TRUE(next.Close());
    }
    HSQLiteDatabase::ReleaseSharedConnection();
    for (const auto& entry : std::filesystem::directory_iterator(transactions))
        if (entry.path().filename() != "turns")
            ADD_FAILURE() << "left: " << entry.path();
}

// --- turns between processes ---------------------------------------------

using lrtest::AwaitState;
using lrtest::MapCounters;
using lrtest::StreamCounters;
using lrtest::TurnChild;
using lrtest::TurnStream;

// The files a test process says it writes (the engine's declared writes),
// of one rank, and those it takes after them (a later rank).
std::vector<std::string> g_declaredWrites;
std::vector<std::string> g_laterWrites;

void ListTestWrites(void*, std::vector<HSQLiteDatabase::DeclaredWrite>& writes)
{
    for (const std::string& path : g_declaredWrites)
        writes.push_back({path, 0});
    for (const std::string& path : g_laterWrites)
        writes.push_back({path, 1});
}

struct TurnFixture : SharedFixture {
    void TearDown() override
    {
        HSQLiteDatabase::SetWriteSetProvider(nullptr, nullptr);
        g_declaredWrites.clear();
        g_laterWrites.clear();
        SharedFixture::TearDown();
    }
    // The next ticket number of the file's queue (the first 8 bytes of its
    // turn file).
    uint64_t TicketsTaken()
    {
        return NextTicket(platform::LockTurn::PathFor((transactions + "/turns").c_str(), path.c_str()));
    }
    static uint64_t NextTicket(const std::string& turnFile) { return lrtest::NextTicket(turnFile); }
};

// Writers and readers that queue up behind a writer get the file in the
// order they came: each reader sees exactly the writers that came before it,
// and readers that queued together read together. (The writers declare the
// file: one not declared first waits for its folder's turn, in the order
// the folder's writers came.)
TEST_F(TurnFixture, WaitersGetTheFileInTheOrderTheyCame)
{
    MakeAt(path, 1);  // OIDs 1 and 2
    g_declaredWrites = {path};
    HSQLiteDatabase::SetWriteSetProvider(&ListTestWrites, nullptr);
    const std::string order = "WRWRRW";
    std::vector<std::unique_ptr<TurnChild>> children;
    for (size_t i = 0; i < order.size(); ++i) {
        if (order[i] == 'W') {
            children.push_back(std::make_unique<TurnChild>([&, i] {
                HSQLiteDatabase db;
                if (!db.Open(path.c_str(), 3, nullptr, 10))
                    return -1;
                const int32_t oid = static_cast<int32_t>(AddItem(db, static_cast<int32_t>(i))->GetOID());
                return db.Commit(0) && db.Close() ? oid : -2;
            }));
        } else {
            children.push_back(std::make_unique<TurnChild>([&] {
                HSQLiteDatabase db;
                if (!db.Open(path.c_str(), 1, nullptr, 10))
                    return -1;
                return static_cast<int32_t>(db.GetLastOID());
            }));
        }
        ASSERT_TRUE(children.back()->Started());
    }

    HSQLiteDatabase holder;
    ASSERT_TRUE(holder.Open(path.c_str(), 3, nullptr, 10));
    const uint64_t base = TicketsTaken();
    for (size_t i = 0; i < children.size(); ++i) {
        children[i]->Go();
        // The next one goes only once this one has its ticket.
        ASSERT_TRUE(AwaitState([&] { return TicketsTaken() >= base + i + 1; })) << i;
    }
    ASSERT_TRUE(holder.Close());

    std::vector<int32_t> results;
    for (auto& child : children)
        results.push_back(child->Result());
    // Writers' new OIDs and readers' last OIDs, in the order of arrival.
    EXPECT_EQ(results, (std::vector<int32_t>{3, 3, 4, 4, 4, 5}));
}

// A stream of processes of one kind and one process of the other: the lone
// one gets the file after a bounded number of the stream's turns (those
// queued before it, and a few that were already under way), never after a
// lock window's worth of them. A lone writer is counted from its ticket on
// (the stream's readers take none until a writer is queued): on a loaded
// machine the stream goes on reading while the writer's process has not yet
// run as far as its queue, which says nothing about the queue.
TEST_F(TurnFixture, NeitherAStreamOfReadersNorOneOfWritersStarvesTheOther)
{
    constexpr int kStream = 6;
    constexpr int kRounds = 5;
    constexpr int32_t kBound = 3 * kStream + 3;
    struct Case {
        const char* name;
        bool streamWrites;
    };
    for (const Case c : {Case{"readers keep reading, one writer", false}, Case{"writers keep writing, one reader", true}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path);
        MakeAt(path, 4);
        TurnStream stream(kStream, [&](int s) {
            HSQLiteDatabase db;
            if (!db.Open(path.c_str(), c.streamWrites ? 3 : 1, nullptr, 10))
                return -1;
            if (c.streamWrites) {
                AddItem(db, s);
                if (!db.Commit(0))
                    return -2;
            } else {
                for (uint32_t oid = 2; oid <= 5; ++oid)
                    if (Item(db, oid) == nullptr)
                        return -3;
            }
            return 0;
        });
        ASSERT_TRUE(stream.Started());
        int32_t worst = 0;
        for (int round = 0; round < kRounds; ++round) {
            ASSERT_TRUE(stream.AwaitTurns(3 * kStream)) << "the stream stalled";
            // The child answers the stream's turns before its open (a lone
            // reader) or at its end (a lone writer) as the stream's count
            // at that moment plus one.
            TurnChild lone([&] {
                HSQLiteDatabase db;
                const int32_t before = stream.Turns();
                if (!db.Open(path.c_str(), c.streamWrites ? 1 : 3, nullptr, 10))
                    return -1;
                const int32_t after = stream.Turns();
                if (c.streamWrites && Item(db, 2) == nullptr)
                    return -2;
                return c.streamWrites ? after - before + 1 : after + 1;
            });
            ASSERT_TRUE(lone.Started());
            const uint64_t tickets = TicketsTaken();
            lone.Go();
            int32_t queuedAt = 0;
            if (!c.streamWrites) {
                AwaitState([&] { return TicketsTaken() > tickets; });
                queuedAt = stream.Turns();
            }
            const int32_t answer = lone.Result();
            ASSERT_GT(answer, 0) << "the lone process failed: " << answer;
            const int32_t turns = c.streamWrites ? answer - 1 : std::max(answer - 1 - queuedAt, 0);
            worst = std::max(worst, turns);
        }
        EXPECT_EQ(std::vector<int32_t>(kStream, 0), stream.Stop());
        EXPECT_LE(worst, kBound);
    }
}

// A reader that holds its reads (a page) and a writer that comes meanwhile:
// the writer queues behind the held file and gets it as soon as the hold
// ends, well within its window; the reader's later reads see the state of
// its first.
TEST_F(TurnFixture, WriterWaitingBehindAHeldReadGetsTheFileWhenTheHoldEnds)
{
    MakeAt(path, 2);  // OIDs 2 and 3, values 1 and 2
    TurnChild writer([&] {
        HSQLiteDatabase db;
        if (!db.Open(path.c_str(), 3, nullptr, 5))
            return -1;
        SqlTestItem* item = Item(db, 3);
        if (item == nullptr)
            return -2;
        item->value = 20;
        item->SetModified();
        HSQLiteDatabase::SetFinalCommitPhase();
        return db.Commit(0) && db.Close() ? 1 : -3;
    });
    ASSERT_TRUE(writer.Started());
    HSQLiteDatabase reader;
    ASSERT_TRUE(reader.Open(path.c_str(), 1, nullptr, 10));
    const std::string turnFile = platform::LockTurn::PathFor((transactions + "/turns").c_str(), path.c_str());
    {
        HSQLiteDatabase::ReadHoldScope hold;
        ASSERT_NE(Item(reader, 2), nullptr);
        const uint64_t base = TicketsTaken();
        writer.Go();
        ASSERT_TRUE(AwaitState([&] { return TicketsTaken() > base; })) << "the writer never queued";
        usleep(200 * 1000);
        EXPECT_TRUE(platform::LockTurn::IsWriterQueued(turnFile.c_str())) << "the writer got past the hold";
        ASSERT_NE(Item(reader, 3), nullptr);
        EXPECT_EQ(Item(reader, 3)->value, 2);
    }
    EXPECT_EQ(writer.Result(), 1) << "the writer did not get the file after the hold";
    ASSERT_TRUE(reader.Close());
    ASSERT_TRUE(reader.Open(path.c_str(), 1, nullptr, 10));
    EXPECT_EQ(Item(reader, 3)->value, 20);
}

// A writer that makes its work durable early (a commit while a
// CommitNowScope lives) and goes on writing stays the file's one writer:
// what it writes next is one transaction again, in its turn, that no one
// sees before it commits and that a failed run rolls back.
TEST_F(TurnFixture, WritesAfterAnEarlyCommitAreOneTransactionInTheWritersTurn)
{
    MakeAt(path, 2);  // OIDs 2 and 3, values 1 and 2
    HSQLiteDatabase db;
    ASSERT_TRUE(db.Open(path.c_str(), 3, nullptr, 5));
    ASSERT_NE(Item(db, 2), nullptr);
    ASSERT_NE(Item(db, 3), nullptr);
    Item(db, 2)->value = 10;
    Item(db, 2)->SetModified();
    {
        HSQLiteDatabase::CommitNowScope now;
        ASSERT_TRUE(db.Commit(0));
    }
    EXPECT_EQ(RawSql(path).Text("SELECT COUNT(*) FROM kr_main"), "3") << "the early commit kept the file locked";
    Item(db, 2)->value = 11;
    Item(db, 2)->SetModified();
    Item(db, 3)->value = 21;
    Item(db, 3)->SetModified();
    ASSERT_TRUE(db.Commit(0));
    EXPECT_EQ(RawSql(path).Text("SELECT COUNT(*) FROM kr_main").rfind("<error", 0), 0u)
        << "the later writes were committed one by one";
    TurnChild other([&] {
        HSQLiteDatabase second;
        return second.Open(path.c_str(), 3, nullptr, 1) ? 1 : 0;
    });
    ASSERT_TRUE(other.Started());
    other.Go();
    EXPECT_EQ(other.Result(), 0) << "another writer got the file while this one still wrote it";
    {
        HSQLiteDatabase::DiscardScope discard;
        EXPECT_TRUE(db.Close());
    }
    ASSERT_TRUE(db.Open(path.c_str(), 1, nullptr, 5));
    EXPECT_EQ(Item(db, 2)->value, 10);
    EXPECT_EQ(Item(db, 3)->value, 2);
    EXPECT_TRUE(db.Close());
}

// A reader holds one file and reads a second that a writer holds, while
// that writer waits for the first: the reader lets the first go while it
// waits, so that both finish instead of waiting for each other until their
// windows pass.
TEST_F(TurnFixture, ReadThatWaitsLetsItsOtherHeldFilesGo)
{
    MakeAt(path, 2);
    const std::string other = dir.File("other.odbx");
    MakeAt(other, 2);
    StreamCounters* counters = MapCounters();
    ASSERT_NE(counters, nullptr);
    TurnChild writer([&] {
        HSQLiteDatabase second;
        if (!second.Open(other.c_str(), 3, nullptr, 5))
            return -1;
        counters->turns.store(1);
        HSQLiteDatabase first;
        if (!first.Open(path.c_str(), 3, nullptr, 5))
            return -2;
        HSQLiteDatabase::SetFinalCommitPhase();
        return first.Close() && second.Close() ? 1 : -3;
    });
    ASSERT_TRUE(writer.Started());
    HSQLiteDatabase first;
    HSQLiteDatabase second;
    ASSERT_TRUE(first.Open(path.c_str(), 1, nullptr, 10));
    ASSERT_TRUE(second.Open(other.c_str(), 1, nullptr, 10));
    {
        HSQLiteDatabase::ReadHoldScope hold;
        ASSERT_NE(Item(first, 2), nullptr);
        const uint64_t base = TicketsTaken();
        writer.Go();
        ASSERT_TRUE(AwaitState([&] { return counters->turns.load() == 1 && TicketsTaken() > base; }));
        const auto started = std::chrono::steady_clock::now();
        EXPECT_NE(Item(second, 3), nullptr) << "the read gave up";
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    }
    EXPECT_EQ(writer.Result(), 1) << "the writer never got the first file";
    munmap(counters, sizeof(StreamCounters));
}

// --- conversion --------------------------------------------------------------

struct ConvertFixture : SQLiteFixture {
    std::string odbPath = dir.File("source.odb");
    int progressCalls = 0;

    static void Progress(void* argument) { ++static_cast<ConvertFixture*>(argument)->progressCalls; }

    // A heap file with OIDs 2..7 and OIDs 3 and 4 deleted.
    void MakeHeapFile()
    {
        HOdbDatabase odb;
        ASSERT_TRUE(odb.Create(odbPath.c_str(), 3));
        for (int i = 1; i <= 6; ++i)
            AddItem(odb, i * 10, "heap");
        ASSERT_TRUE(odb.Commit(0));
        odb.LoadObject(3)->Remove();
        odb.LoadObject(4)->Remove();
        ASSERT_TRUE(odb.Commit(0));
    }
};

TEST_F(ConvertFixture, ConvertsEveryLiveRecordWithOrWithoutRebuild)
{
    MakeHeapFile();
    for (int32_t rebuild : {0, 1}) {
        SCOPED_TRACE(rebuild);
        progressCalls = 0;
        HSQLiteDatabase converter;
        ASSERT_TRUE(converter.ConvertFromOdb(odbPath.c_str(), path.c_str(), Progress, this, rebuild))
            << converter.GetErrorMessage().GetText();
        EXPECT_EQ(progressCalls, 5);
        EXPECT_FALSE(converter.IsOpen());
        {
            RawSql raw(path);
            EXPECT_EQ(raw.Text("SELECT group_concat(oid) FROM kr_main"), "1,2,5,6,7");
            EXPECT_EQ(raw.Text("SELECT seq FROM SQLITE_SEQUENCE WHERE name='kr_main'"), "7");
        }
        HSQLiteDatabase db;
        ASSERT_TRUE(db.Open(path.c_str(), 1));
        EXPECT_EQ(db.GetLastOID(), 7u);
        EXPECT_EQ(Item(db, 2)->value, 10);
        EXPECT_EQ(Item(db, 7)->value, 60);
        EXPECT_EQ(S(Item(db, 7)->text), "heap");
        EXPECT_EQ(db.LoadObject(3), nullptr);
    }
}

TEST_F(ConvertFixture, RebuildSwitchesTextMapsToByteOrder)
{
    // In Shift_JIS order "\xE3\x81\x82" (HIRAGANA A) sorts before
    // "\xCE\xB1" (GREEK ALPHA); in UTF-8 byte order after it.
    uint32_t mapOid = 0;
    {
        HOdbDatabase odb;
        ASSERT_TRUE(odb.Create(odbPath.c_str(), 3));
        auto* map = dynamic_cast<HStringMap*>(odb.CreateObject("StringMap"));
        ASSERT_NE(map, nullptr);
        map->Insert();
        map->SetCompareMode(1);
        int32_t value = 0;
        for (const char* key : {"\xE3\x81\x82", "\xCE\xB1"}) {
            auto* item = static_cast<SqlTestItem*>(odb.CreateObject("SqlTestItem"));
            item->value = ++value;
            ASSERT_EQ(map->Insert(HValue(key), item), 1);
        }
        ASSERT_TRUE(odb.Commit(0));
        mapOid = map->GetOID();
    }

    for (int32_t rebuild : {0, 1}) {
        SCOPED_TRACE(rebuild);
        HSQLiteDatabase converter;
        ASSERT_TRUE(converter.ConvertFromOdb(odbPath.c_str(), path.c_str(), nullptr, nullptr, rebuild))
            << converter.GetErrorMessage().GetText();
        HSQLiteDatabase db;
        ASSERT_TRUE(db.Open(path.c_str(), 1));
        auto* map = dynamic_cast<HStringMap*>(db.LoadObject(mapOid));
        ASSERT_NE(map, nullptr);
        EXPECT_EQ(map->GetCompareMode(), rebuild ? 2 : 1);

        std::vector<std::string> keys;
        ASSERT_EQ(map->Seek(HValue::GetEmptyValue(), 0), 1);
        HStringMap::Node* node = nullptr;
        for (HStringItem* item = map->NextItem(node); item != nullptr; item = map->NextItem(node))
            keys.push_back(item->key.GetText());
        const std::vector<std::string> legacy = {"\xE3\x81\x82", "\xCE\xB1"};
        EXPECT_EQ(keys, rebuild ? std::vector<std::string>(legacy.rbegin(), legacy.rend()) : legacy);
        EXPECT_EQ(map->ContainsKey(HValue("\xCE\xB1")), 1);
    }
}

TEST_F(ConvertFixture, FailuresLeaveNoFileBehind)
{
    HSQLiteDatabase converter;
    EXPECT_FALSE(converter.ConvertFromOdb(odbPath.c_str(), path.c_str(), nullptr, nullptr, 0));
    EXPECT_EQ(S(converter.GetErrorMessage()), "Database convert: Failed to open odb database (2) (0)");

    // A record whose capacity word is beyond any record.
    MakeHeapFile();
    int32_t offset = 0;
    {
        HOdbDatabase odb;
        ASSERT_TRUE(odb.Open(odbPath.c_str(), 1));
        offset = odb.GetTree().Lookup(5);
    }
    odbtest::WriteBytesAt(odbPath, static_cast<size_t>(offset), {0xFF, 0xFF, 0xFF, 0x7F});
    HSQLiteDatabase second;
    EXPECT_FALSE(second.ConvertFromOdb(odbPath.c_str(), path.c_str(), nullptr, nullptr, 0));
    EXPECT_NE(second.GetErrorMessage().FindText("FileException occurred, OID=5 (6)"), -1);
    EXPECT_FALSE(odbtest::FileExists(path));
    EXPECT_FALSE(odbtest::FileExists(path + "-journal"));
}

}  // namespace

// Two processes write the same two files, each opening them in the other's
// order and holding the first while the other comes: declared, they take
// both files in one order and both finish well within the window, and so
// do two writers of files of one folder; without either, each holds what
// the other waits for until the window ends.
TEST_F(TurnFixture, WritersOfTheSameFilesInOppositeOrdersBothFinish)
{
    const std::string turns = transactions + "/turns";
    auto ticketsOf = [&](const std::string& file) {
        return NextTicket(platform::LockTurn::PathFor(turns.c_str(), file.c_str()));
    };
    // Opens one file, writes it, waits a moment with it held, then the
    // other; 1 when both were written, -1 when an open was given up.
    auto writesBoth = [](std::string one, std::string other, bool declared, int32_t window) {
        return [one, other, declared, window] {
            if (declared) {
                g_declaredWrites = {one, other};
                HSQLiteDatabase::SetWriteSetProvider(&ListTestWrites, nullptr);
            }
            HSQLiteDatabase a;
            HSQLiteDatabase b;
            if (!a.Open(one.c_str(), 3, nullptr, window))
                return -1;
            AddItem(a, 7);
            usleep(300 * 1000);
            if (!b.Open(other.c_str(), 3, nullptr, window))
                return -1;
            AddItem(b, 8);
            return a.Commit(0) && b.Commit(0) && a.Close() && b.Close() ? 1 : -2;
        };
    };
    struct Case {
        const char* name;
        const char* otherFolder;
        bool declared;
        int32_t window;
        bool bothFinish;
    };
    int n = 0;
    for (const Case c : {Case{"declared, two folders", "b", true, 5, true},
                         Case{"one folder", "", false, 5, true},
                         Case{"neither", "b", false, 1, false}}) {
        SCOPED_TRACE(c.name);
        const std::string tag = std::to_string(++n);
        const std::string first = dir.File("first" + tag + ".odbx");
        std::filesystem::create_directories(dir.File(c.otherFolder));
        const std::string second = dir.File(std::string(c.otherFolder) + "/second" + tag + ".odbx");
        MakeAt(first, 1);
        MakeAt(second, 1);
        const uint64_t before = ticketsOf(first);
        TurnChild forward(writesBoth(first, second, c.declared, c.window));
        TurnChild backward(writesBoth(second, first, c.declared, c.window));
        const auto start = std::chrono::steady_clock::now();
        forward.Go();
        // The second one comes once the first holds its first file.
        ASSERT_TRUE(AwaitState([&] { return ticketsOf(first) > before; }));
        backward.Go();
        const int32_t forwardResult = forward.Result();
        const int32_t backwardResult = backward.Result();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (c.bothFinish) {
            EXPECT_EQ(1, forwardResult);
            EXPECT_EQ(1, backwardResult);
            EXPECT_LT(seconds, 3.0);
            // OIDs 1 and 2 were there; each wrote one more.
            HSQLiteDatabase check;
            ASSERT_TRUE(check.Open(first.c_str(), 1, nullptr, 1));
            EXPECT_EQ(4u, check.GetLastOID());
        } else {
            EXPECT_TRUE(forwardResult != 1 || backwardResult != 1);
        }
    }
}

// A folder's turn goes with the last write lock taken in it: once the
// holder has closed the file it wrote there, another writer of that folder
// goes at once, while the holder still holds a file it declared (a request
// that has recorded its mail and goes on with its own files).
TEST_F(TurnFixture, AFoldersTurnGoesWithTheLastFileWrittenInIt)
{
    std::filesystem::create_directories(dir.File("app"));
    const std::string mine = dir.File("app/mine.odbx");
    const std::string theirs = dir.File("app/theirs.odbx");
    MakeAt(path, 1);
    MakeAt(mine, 1);
    MakeAt(theirs, 1);
    TurnChild writer([&theirs] {
        HSQLiteDatabase db;
        if (!db.Open(theirs.c_str(), 3, nullptr, 1))
            return -1;
        AddItem(db, 9);
        return db.Commit(0) && db.Close() ? 1 : -2;
    });
    ASSERT_TRUE(writer.Started());
    g_declaredWrites = {path};
    HSQLiteDatabase::SetWriteSetProvider(&ListTestWrites, nullptr);
    HSQLiteDatabase declared;
    ASSERT_TRUE(declared.Open(path.c_str(), 3, nullptr, 10));
    AddItem(declared, 5);
    HSQLiteDatabase folder;
    ASSERT_TRUE(folder.Open(mine.c_str(), 3, nullptr, 10));
    AddItem(folder, 6);
    ASSERT_TRUE(folder.Commit(0));
    ASSERT_TRUE(folder.Close());
    const auto start = std::chrono::steady_clock::now();
    writer.Go();
    EXPECT_EQ(1, writer.Result());
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0.9);
    // The file of the folder written again queues for the folder anew.
    ASSERT_TRUE(folder.Open(mine.c_str(), 3, nullptr, 10));
    ASSERT_TRUE(folder.Close());
    ASSERT_TRUE(declared.Close());
}

// Writers of different databases never wait for each other: a writer of a
// file in another folder, or of a file it declared, goes at once while
// another holds only its own file; an undeclared file of the holder's
// folder waits for the folder's turn. A read of a file its own process
// declared but has not opened yet does not queue behind its own turn.
TEST_F(TurnFixture, AWriterNeverWaitsForTheWriterOfAnotherDatabase)
{
    MakeAt(path, 1);
    std::filesystem::create_directories(dir.File("b"));
    const std::string elsewhere = dir.File("b/elsewhere.odbx");
    const std::string beside = dir.File("beside.odbx");
    const std::string extra = dir.File("b/extra.odbx");
    MakeAt(elsewhere, 1);
    MakeAt(beside, 1);
    MakeAt(extra, 1);
    struct Case {
        const char* name;
        const std::string& file;
        bool declared;
        int32_t result;
    };
    for (const Case c : {Case{"another folder", elsewhere, false, 1}, Case{"declared", beside, true, 1},
                         Case{"same folder", beside, false, -1}}) {
        SCOPED_TRACE(c.name);
        TurnChild writer([&c, &extra] {
            if (c.declared) {
                g_declaredWrites = {c.file, extra};
                HSQLiteDatabase::SetWriteSetProvider(&ListTestWrites, nullptr);
            }
            HSQLiteDatabase db;
            if (!db.Open(c.file.c_str(), 3, nullptr, 1))
                return -1;
            HSQLiteDatabase reader;
            if (!reader.Open(extra.c_str(), 1, nullptr, 1))
                return -3;
            AddItem(db, 9);
            return db.Commit(0) && db.Close() ? 1 : -2;
        });
        HSQLiteDatabase holder;
        ASSERT_TRUE(holder.Open(path.c_str(), 3, nullptr, 10));
        const auto start = std::chrono::steady_clock::now();
        writer.Go();
        EXPECT_EQ(c.result, writer.Result());
        if (c.result == 1) {
            EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0.9);
        }
        ASSERT_TRUE(holder.Close());
    }
}

// A writer of a folder's files reads a file that another process writes
// (the routine's receive reads the system's file while it files mails):
// that other process, when it goes on to write in the folder, declares the
// folder at a rank before the file, so that it never holds the file while
// it waits for the folder. Both then finish well within the window; with
// only the file declared, each holds what the other waits for until the
// window ends.
TEST_F(TurnFixture, AWriterOfAFolderThatReadsADeclaredFileNeverWaitsForItsWriter)
{
    const std::string turns = transactions + "/turns";
    const std::string folder = dir.File("app");
    std::filesystem::create_directories(folder);
    const std::string inFolder = dir.File("app/index.odbx");
    MakeAt(path, 1);
    MakeAt(inFolder, 1);
    struct Case {
        const char* name;
        bool folderDeclared;
        int32_t window;
        bool bothFinish;
    };
    for (const Case c : {Case{"folder declared before the file", true, 5, true},
                         Case{"only the file declared", false, 1, false}}) {
        SCOPED_TRACE(c.name);
        // Writes in the folder, then reads the file while it holds the
        // folder.
        TurnChild filer([&] {
            HSQLiteDatabase app;
            if (!app.Open(inFolder.c_str(), 3, nullptr, c.window))
                return -1;
            AddItem(app, 5);
            usleep(300 * 1000);
            HSQLiteDatabase shared;
            if (!shared.Open(path.c_str(), 1, nullptr, c.window) || shared.LoadObject(1) == nullptr)
                return -3;
            return app.Commit(0) && app.Close() ? 1 : -2;
        });
        // Writes the file, then in the folder.
        TurnChild writer([&] {
            if (c.folderDeclared)
                g_declaredWrites = {folder};
            g_laterWrites = {path};
            HSQLiteDatabase::SetWriteSetProvider(&ListTestWrites, nullptr);
            HSQLiteDatabase shared;
            if (!shared.Open(path.c_str(), 3, nullptr, c.window))
                return -1;
            AddItem(shared, 6);
            HSQLiteDatabase app;
            if (!app.Open(inFolder.c_str(), 3, nullptr, c.window))
                return -3;
            AddItem(app, 7);
            return shared.Commit(0) && app.Commit(0) && shared.Close() && app.Close() ? 1 : -2;
        });
        ASSERT_TRUE(filer.Started() && writer.Started());
        const uint64_t before = NextTicket(platform::LockTurn::PathFor(turns.c_str(), folder.c_str()));
        const auto start = std::chrono::steady_clock::now();
        filer.Go();
        // The writer comes once the filer holds the folder.
        ASSERT_TRUE(AwaitState(
            [&] { return NextTicket(platform::LockTurn::PathFor(turns.c_str(), folder.c_str())) > before; }));
        writer.Go();
        const int32_t filerResult = filer.Result();
        const int32_t writerResult = writer.Result();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (c.bothFinish) {
            EXPECT_EQ(1, filerResult);
            EXPECT_EQ(1, writerResult);
            EXPECT_LT(seconds, 3.0);
        } else {
            EXPECT_TRUE(filerResult != 1 || writerResult != 1);
        }
    }
}
