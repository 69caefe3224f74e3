// The system object's databases: paths, creating, opening with waiting and
// repair from the mirror, the open modes of a request, the error record for
// the error page, the pinned request time, and the end of a request.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/HValue.h"
#include "core/HZipWriter.h"
#include "objdb/HNamedItems.h"
#include "objdb/HOdbDatabase.h"
#include "objdb/HSQLiteDatabase.h"
#include "objdb/HTarget.h"
#include "platform/LockTurn.h"
#include "system/HSystem.h"
#include "tests/TurnTestSupport.h"
#include "tests/system/SystemTestSupport.h"
#include "program/Wiring.h"

namespace {

using lrtest::AwaitState;
using lrtest::MapCounters;
using lrtest::StreamCounters;
using lrtest::TurnChild;
using lrtest::TurnStream;
using systest::TestServer;
using systest::TestSystem;
using systest::ThrownCode;

class HSystemTest : public systest::UserDirTest {
protected:
    HSystemTest() : systest::UserDirTest("lr-system") {}

    void SetUp() override
    {
        systest::UserDirTest::SetUp();
        system_.SetServerObject(&server_);
    }
    void TearDown() override
    {
        SetRequestArguments(nullptr);
        SetCurrentTimeStamp(0);
        systest::UserDirTest::TearDown();
    }

    // A heap-file database at path (closed again).
    static void CreateOdb(const std::string& path)
    {
        HOdbDatabase db;
        ASSERT_TRUE(db.Create(path.c_str(), 3));
        db.Close();
    }
    static uint8_t StateByte(const std::string& path, int index) { return lrtest::ReadFile(path).at(index); }
    static void SetStateByte(const std::string& path, int index, uint8_t value)
    {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(index);
        file.put(static_cast<char>(value));
    }

    TestServer server_;
    TestSystem system_;
    bool system_wired_ = (WireSystemObject(system_), true);
};

TEST_F(HSystemTest, TheWiredObjectIsTheProcessWideOneWhileItLives)
{
    EXPECT_EQ(&system_, &GetSystem());
    EXPECT_EQ(&system_, &GetOutputSystem());
    {
        // Made without the wiring, an object registers nothing.
        TestSystem second;
        EXPECT_EQ(&system_, &GetSystem());
        EXPECT_EQ(&system_, &GetOutputSystem());
        WireSystemObject(second);
        EXPECT_EQ(&second, &GetSystem());
        EXPECT_EQ(&second, &GetOutputSystem());
    }
    // The one that went away leaves no dangling registration.
    EXPECT_EQ(nullptr, FindSystem());
    EXPECT_EQ(ServerError::ObjectNotFound, ThrownCode([] { GetSystem(); }));
}

TEST_F(HSystemTest, CalendarsAndTheZipStampFollowTheRequest)
{
    HValue value;
    HDateTime start;
    ASSERT_TRUE(start.Set(2016, 10, 31, 12, 34, 56, 0));
    value.SetTimeStamp(start.GetTimeStamp());
    ASSERT_TRUE(system_.SetSystemValue("TimeStamp", value));
    EXPECT_EQ(0, system_.GetCalendarToday().Compare(start.date));
    for (const char* name : {"Week", "month", "YEAR"}) {
        HObject* calendar = system_.GetObject(name);
        ASSERT_NE(nullptr, calendar) << name;
        EXPECT_NE(nullptr, calendar->GetInterface(kInterfaceVector)) << name;
    }
    EXPECT_EQ(nullptr, system_.GetObject("Day"));
    const HZipDateTime stamp = GetZipDateTime();
    EXPECT_EQ(2016, stamp.year);
    EXPECT_EQ(31, stamp.day);
    EXPECT_EQ(34, stamp.minute);
}

TEST_F(HSystemTest, DatabasePaths)
{
    SetUserDataDirectory("D:/w/");
    HString path;
    system_.BuildDatabasePath(path, "user", 0, nullptr);
    EXPECT_STREQ("D:/w/lr/data/user.odbx", path.GetText());
    system_.BuildDatabasePath(path, "user", 12, "odb");
    EXPECT_STREQ("D:/w/lr/data/user/12.odb", path.GetText());
    // Before the application names its folders, databases lie in "data".
    SetUserSubdirectoryNames(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    system_.BuildDatabasePath(path, "lr", 0, nullptr);
    EXPECT_STREQ("D:/w/data/lr.odbx", path.GetText());
}

TEST_F(HSystemTest, CreateCommitCloseAndReopenASQLiteDatabase)
{
    {
        HSQLiteDatabase db;
        system_.CreateDatabaseFile(&db, "Sample", 0, nullptr);
        ASSERT_TRUE(db.IsOpen());
        EXPECT_TRUE(IsFile(Data("sample.odbx").c_str()));
        db.GetRoot()->SetPropertyInt("Count", 7);
        EXPECT_TRUE(db.Commit(1));
        db.Close();
    }
    // Read back through a GET request's open: read-only.
    HSQLiteDatabase db;
    ASSERT_TRUE(system_.OpenDatabaseFile(&db, "SAMPLE", HDatabaseEntry::kWritableInPost, 0, nullptr, false, 0,
                                         false));
    EXPECT_EQ(HDatabase::kModeReadOnly, db.GetMode());
    EXPECT_EQ(7, db.GetRoot()->GetProperty("Count").GetInt());
    // Open already: true without another open.
    EXPECT_TRUE(system_.OpenDatabaseFile(&db, "sample", 2, 0, nullptr, false, 0, false));
    db.Close();

    // A missing file is no error, only false.
    HSQLiteDatabase other;
    EXPECT_FALSE(system_.OpenDatabaseFile(&other, "nothing", 2, 0, nullptr, false, 0, false));
    EXPECT_FALSE(system_.OpenDatabaseFile(&other, "", 2, 0, nullptr, false, 0, false));
    EXPECT_FALSE(system_.OpenDatabaseFile(&other, nullptr, 2, 0, nullptr, false, 0, false));
}

TEST_F(HSystemTest, CreateRefusesEmptyNamesAndExistingFiles)
{
    HSQLiteDatabase db;
    EXPECT_EQ(ServerError::DatabaseCreateFailed, ThrownCode([&] { system_.CreateDatabaseFile(&db, "", 0, nullptr); }));
    EXPECT_EQ(ServerError::DatabaseCreateFailed, ThrownCode([&] { system_.CreateDatabaseFile(&db, nullptr, 0, nullptr); }));
    lrtest::WriteFile(Data("taken.odbx"), "x");
    EXPECT_EQ(ServerError::DatabaseCreateFailed, ThrownCode([&] { system_.CreateDatabaseFile(&db, "taken", 0, nullptr); }));
    EXPECT_STREQ(Data("taken.odbx").c_str(), system_.GetLastDatabaseName().GetText());
    EXPECT_FALSE(db.IsOpen());
}

TEST_F(HSystemTest, OpenModesFollowTheEntryAndTheRequestMethod)
{
    const struct {
        int32_t entryMode;
        bool post;
        int32_t expected;
    } cases[] = {
        {HDatabaseEntry::kWritableInPost, false, HDatabase::kModeReadOnly},
        {HDatabaseEntry::kWritableInPost, true, HDatabase::kModeReadWrite},
        {HDatabaseEntry::kReadOnly, false, HDatabase::kModeReadOnly},
        {HDatabaseEntry::kReadOnly, true, HDatabase::kModeReadOnly},
        {HDatabaseEntry::kReadWrite, false, HDatabase::kModeReadWrite},
        {HDatabaseEntry::kReadWrite, true, HDatabase::kModeReadWrite},
    };
    CreateOdb(Data("modes.odb"));
    for (const auto& c : cases) {
        server_.post = c.post;
        HOdbDatabase db;
        ASSERT_TRUE(system_.OpenDatabaseFile(&db, "modes", c.entryMode, 0, "odb", false, 0, false));
        EXPECT_EQ(c.expected, db.GetMode()) << c.entryMode << " post " << c.post;
    }
    // A server that does not tell its method counts as GET.
    system_.SetServerObject(nullptr);
    EXPECT_EQ(HDatabase::kModeReadOnly, system_.GetEffectiveOpenMode(HDatabaseEntry::kWritableInPost));
}

TEST_F(HSystemTest, LockedFileIsRecordedForTheErrorPage)
{
    HProperties arguments;
    SetRequestArguments(&arguments);
    const std::string path = Data("held.odb");
    CreateOdb(path);
    HOdbDatabase holder;
    ASSERT_TRUE(holder.Open(path.c_str(), 3));

    HOdbDatabase db;
    EXPECT_EQ(ServerError::FileBusy, ThrownCode([&] { system_.OpenDatabaseFile(&db, "held", 2, 0, "odb", false, 0, false); }));
    ASSERT_NE(nullptr, arguments.Find("ODBName", nullptr));
    EXPECT_STREQ(path.c_str(), arguments.Find("ODBName", nullptr)->value.GetText().GetText());
    EXPECT_NE(nullptr, arguments.Find("IErrCode", nullptr));
    EXPECT_NE(nullptr, arguments.Find("IErrMsg", nullptr));

    // The cloud service shows only the file name; the argument is reused.
    server_.cloud = true;
    EXPECT_EQ(ServerError::FileBusy, ThrownCode([&] { system_.OpenDatabaseByPath(&db, path.c_str(), 2, 0); }));
    EXPECT_EQ(ServerError::FileBusy, ThrownCode([&] { system_.OpenDatabaseFile(&db, "held", 2, 0, "odb", false, 0, false); }));
    EXPECT_STREQ("held.odb", arguments.Find("ODBName", nullptr)->value.GetText().GetText());
    int count = 0;
    for (HPosition pos = arguments.GetHeadPosition(); pos != nullptr; arguments.GetNext(pos))
        ++count;
    EXPECT_EQ(3, count);

    // A file that is not a database at all is another failure.
    holder.Close();
    lrtest::WriteFile(Data("broken.odb"), std::string(64, 'x'));
    EXPECT_EQ(ServerError::DatabaseOpenFailed, ThrownCode([&] { system_.OpenDatabaseFile(&db, "broken", 2, 0, "odb", false, 0, false); }));
}

TEST_F(HSystemTest, WaitingOpenRetriesWhileAnotherProcessHoldsTheFile)
{
    const std::string path = Data("busy.odb");
    CreateOdb(path);
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    int release[2];
    ASSERT_EQ(0, pipe(release));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The other process: holds the file until told to let go.
        HOdbDatabase holder;
        const char signal = holder.Open(path.c_str(), 3) ? 'y' : 'n';
        (void)!write(ready[1], &signal, 1);
        char go = 0;
        (void)!read(release[0], &go, 1);
        holder.Close();
        _exit(0);
    }
    char signal = 0;
    ASSERT_EQ(1, read(ready[0], &signal, 1));
    ASSERT_EQ('y', signal);

    HOdbDatabase db;
    // Time-out 0: exactly one try.
    EXPECT_EQ(ServerError::FileBusy, ThrownCode([&] { system_.OpenDatabaseWait(&db, "busy", 2, 0, "odb", false, false, 0); }));
    EXPECT_STREQ(path.c_str(), system_.GetLastDatabasePath().GetText());
    EXPECT_STREQ("busy", system_.GetLastDatabaseName().GetText());
    // With a time-out the open outlasts the other process's hold, which
    // ends while the open waits.
    ASSERT_EQ(1, write(release[1], "g", 1));
    EXPECT_TRUE(system_.OpenDatabaseWait(&db, "busy", 2, 0, "odb", false, false, 5));
    EXPECT_EQ(HDatabase::kModeReadWrite, db.GetMode());
    int status = 0;
    waitpid(child, &status, 0);
    close(ready[0]);
    close(ready[1]);
    close(release[0]);
    close(release[1]);
}

TEST_F(HSystemTest, WaitingOpenWaitsForALockedSQLiteFileToo)
{
    HSQLiteDatabase holder;
    system_.CreateDatabaseFile(&holder, "locked", 0, nullptr);
    ASSERT_TRUE(holder.IsOpen());
    HSQLiteDatabase db;
    // Held by another open: locked, not broken.
    EXPECT_EQ(ServerError::FileBusy, ThrownCode([&] { system_.OpenDatabaseWait(&db, "locked", 2, 0, nullptr, false, false, 0); }));
    EXPECT_FALSE(db.IsOpen());
    holder.Close();
    EXPECT_TRUE(system_.OpenDatabaseWait(&db, "locked", 2, 0, nullptr, false, false, 0));
    db.Close();
}

// Readers that keep the file open without a break between them: a writer
// waiting in the waiting open still gets in, for both engines, and no reader
// fails while it waits behind the writer. Then a writer that opens again and
// again without a pause: the readers of a heap file still get their turns
// in between (SQLite readers are left to the engine's own locking, which
// lets such a writer keep them out while it goes on).
TEST_F(HSystemTest, WaitingWritersAndReadersBothGetIn)
{
    for (const bool sqlite : {false, true}) {
        SCOPED_TRACE(sqlite ? "SQLite" : "heap file");
        const std::string path = Data(sqlite ? "readers.odbx" : "readers.odb");
        const std::string busy = Data("busy");
        const std::string stop = Data("stop");
        RemoveFile(stop.c_str());
        const auto make = [sqlite]() -> std::unique_ptr<HDatabase> {
            if (sqlite)
                return std::make_unique<HSQLiteDatabase>();
            return std::make_unique<HOdbDatabase>();
        };
        {
            auto db = make();
            ASSERT_TRUE(db->Create(path.c_str(), 3));
            db->Close();
        }
        const auto openToWrite = [&](HDatabase& db) {
            bool opened = false;
            EXPECT_EQ(0, ThrownCode([&] {
                          opened = system_.OpenDatabaseWait(&db, path.c_str(), HDatabaseEntry::kReadWrite, 0, nullptr,
                                                            true, false, 10);
                      }));
            EXPECT_TRUE(opened);
            EXPECT_EQ(HDatabase::kModeReadWrite, db.GetMode());
        };
        constexpr int kReaders = 4;
        int counts[2];
        ASSERT_EQ(0, pipe(counts));
        // Each reader says once that it has had the file.
        int started[2];
        ASSERT_EQ(0, pipe(started));
        std::vector<pid_t> readers;
        for (int r = 0; r < kReaders; ++r) {
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                close(counts[0]);
                close(started[0]);
                bool told = false;
                // Staggered holds of 40 ms: some reader always has the file.
                usleep(static_cast<useconds_t>(r * 10 * 1000));
                int32_t whileBusy = 0;
                while (!IsFile(stop.c_str())) {
                    auto db = make();
                    try {
                        if (!system_.OpenDatabaseWait(db.get(), path.c_str(), HDatabaseEntry::kReadOnly, 0, nullptr,
                                                      true, false, 10))
                            _exit(2);
                    } catch (...) {
                        _exit(3);
                    }
                    whileBusy += IsFile(busy.c_str()) ? 1 : 0;
                    usleep(40 * 1000);
                    db->Close();
                    if (!told) {
                        told = true;
                        if (write(started[1], "r", 1) != 1)
                            _exit(5);
                    }
                }
                _exit(write(counts[1], &whileBusy, sizeof whileBusy) == sizeof whileBusy ? 0 : 4);
            }
            readers.push_back(child);
        }
        close(counts[1]);
        close(started[1]);
        for (int r = 0; r < kReaders; ++r) {
            char byte = 0;
            ASSERT_EQ(1, read(started[0], &byte, 1));
        }
        close(started[0]);
        for (int round = 0; round < 3; ++round) {
            auto db = make();
            openToWrite(*db);
            db->Close();
            usleep(50 * 1000);
        }
        lrtest::WriteFile(busy, "");
        for (int round = 0; round < 40; ++round) {
            auto db = make();
            openToWrite(*db);
            db->Close();
        }
        RemoveFile(busy.c_str());
        lrtest::WriteFile(stop, "");
        for (const pid_t child : readers) {
            int status = 0;
            ASSERT_EQ(child, waitpid(child, &status, 0));
            EXPECT_TRUE(WIFEXITED(status));
            EXPECT_EQ(0, WEXITSTATUS(status));
            int32_t whileBusy = -1;
            ASSERT_EQ(static_cast<ssize_t>(sizeof whileBusy), read(counts[0], &whileBusy, sizeof whileBusy));
            if (!sqlite) {
                EXPECT_GE(whileBusy, 2) << "a reader kept out by the writer";
            }
        }
        close(counts[0]);
    }
}

// Heap files with turns: the waiting opens of every process queue in the
// file's turn file, in the transaction directory.
class HeapTurnTest : public HSystemTest {
protected:
    void SetUp() override
    {
        HSystemTest::SetUp();
        HSQLiteDatabase::InitSharedConnection(Data("transaction").c_str(), nullptr);
        ASSERT_FALSE(HSQLiteDatabase::GetTurnDirectory().empty());
    }
    void TearDown() override
    {
        HSQLiteDatabase::ReleaseSharedConnection();
        HSystemTest::TearDown();
    }

    static uint64_t TicketsTaken(const std::string& file)
    {
        return lrtest::NextTicket(
            platform::LockTurn::PathFor(HSQLiteDatabase::GetTurnDirectory().c_str(), file.c_str()));
    }
    // A waiting open of the file at path: 1 when it opened, the negated
    // code of the error it threw, 0 when it said no otherwise.
    int OpenWaiting(HOdbDatabase& db, const std::string& path, bool write, int32_t seconds)
    {
        bool opened = false;
        const int code = ThrownCode([&] {
            opened = system_.OpenDatabaseWait(&db, path.c_str(),
                                              write ? HDatabaseEntry::kReadWrite : HDatabaseEntry::kReadOnly, 0,
                                              nullptr, true, false, seconds);
        });
        return code != 0 ? -code : opened ? 1 : 0;
    }
};

// A stream of processes of one kind keeps the file busy and one process of
// the other kind comes: it gets the file after the stream's turns that came
// before it (and a few under way), never after a window's worth of them.
TEST_F(HeapTurnTest, NeitherAStreamOfReadersNorOneOfWritersStarvesTheOther)
{
    constexpr int kStream = 6;
    constexpr int kRounds = 3;
    constexpr int32_t kBound = 3 * kStream + 3;
    for (const bool streamWrites : {false, true}) {
        SCOPED_TRACE(streamWrites ? "writers keep writing, one reader" : "readers keep reading, one writer");
        const std::string path = Data(streamWrites ? "written.odb" : "read.odb");
        CreateOdb(path);
        TurnStream stream(kStream, [&](int) {
            HOdbDatabase db;
            const int opened = OpenWaiting(db, path, streamWrites, 10);
            if (opened != 1)
                return opened == 0 ? -1 : opened;
            // Long enough for the readers' holds to overlap and for the
            // writers to queue up behind each other.
            usleep(20 * 1000);
            return 0;
        });
        ASSERT_TRUE(stream.Started());
        int32_t worst = 0;
        for (int round = 0; round < kRounds; ++round) {
            ASSERT_TRUE(stream.AwaitTurns(2 * kStream)) << "the stream stalled";
            HOdbDatabase db;
            const int32_t before = stream.Turns();
            ASSERT_EQ(1, OpenWaiting(db, path, !streamWrites, 5)) << "round " << round;
            worst = std::max(worst, stream.Turns() - before);
            db.Close();
        }
        EXPECT_EQ(std::vector<int32_t>(kStream, 0), stream.Stop());
        EXPECT_LE(worst, kBound);
    }
}

// Two requests each hold one file for reading and then read the other's,
// while a writer waits for each file: a second read queued behind a writer
// that waits for the other request stops waiting for its turn, so both
// requests end and both writers get their files within their windows.
TEST_F(HeapTurnTest, ReadsInReverseOrderBehindWaitingWritersDoNotDeadlock)
{
    const std::string first = Data("first.odb");
    const std::string second = Data("second.odb");
    CreateOdb(first);
    CreateOdb(second);
    StreamCounters* counters = MapCounters();
    ASSERT_NE(counters, nullptr);
    // counters->turns: the requests that hold their first file;
    // counters->stop: their second reads may go.
    const auto request = [&](const std::string& own, const std::string& other) {
        return [&, own, other] {
            HOdbDatabase held;
            HOdbDatabase next;
            if (OpenWaiting(held, own, false, 5) != 1)
                return -1;
            counters->turns.fetch_add(1);
            if (!AwaitState([&] { return counters->stop.load() != 0; }))
                return -2;
            return OpenWaiting(next, other, false, 5);
        };
    };
    const auto writer = [&](const std::string& file) {
        return [&, file] {
            HOdbDatabase db;
            return OpenWaiting(db, file, true, 3);
        };
    };
    TurnChild one(request(first, second));
    TurnChild two(request(second, first));
    TurnChild firstWriter(writer(first));
    TurnChild secondWriter(writer(second));
    for (TurnChild* child : {&one, &two, &firstWriter, &secondWriter})
        ASSERT_TRUE(child->Started());
    one.Go();
    two.Go();
    ASSERT_TRUE(AwaitState([&] { return counters->turns.load() == 2; }));
    const uint64_t firstBase = TicketsTaken(first);
    const uint64_t secondBase = TicketsTaken(second);
    firstWriter.Go();
    secondWriter.Go();
    ASSERT_TRUE(AwaitState([&] { return TicketsTaken(first) > firstBase && TicketsTaken(second) > secondBase; }));
    counters->stop.store(1);
    EXPECT_EQ(1, one.Result());
    EXPECT_EQ(1, two.Result());
    EXPECT_EQ(1, firstWriter.Result());
    EXPECT_EQ(1, secondWriter.Result());
    munmap(counters, sizeof(StreamCounters));
}

// A waiting open whose window passes still answers busy, and one killed
// while it waits leaves nothing behind either: the next waiter's turn comes
// at once.
TEST_F(HeapTurnTest, AnOpenThatGivesUpOrIsKilledLeavesTheQueue)
{
    const std::string path = Data("held.odb");
    CreateOdb(path);
    TurnChild killed([&] {
        HOdbDatabase db;
        return OpenWaiting(db, path, true, 10);
    });
    ASSERT_TRUE(killed.Started());
    HOdbDatabase holder;
    ASSERT_TRUE(holder.Open(path.c_str(), 3));
    const std::string turnFile =
        platform::LockTurn::PathFor(HSQLiteDatabase::GetTurnDirectory().c_str(), path.c_str());
    const auto nextIsReached = [&] {
        platform::LockTurn next;
        return next.Take(turnFile.c_str(), true) && next.IsReached();
    };
    HOdbDatabase db;
    EXPECT_EQ(-ServerError::FileBusy, OpenWaiting(db, path, false, 1));
    EXPECT_FALSE(db.IsOpen());
    EXPECT_EQ(1u, TicketsTaken(path));
    EXPECT_TRUE(nextIsReached());

    killed.Go();
    ASSERT_TRUE(AwaitState([&] { return TicketsTaken(path) > 2; }));
    EXPECT_FALSE(nextIsReached());
    killed.Kill();
    EXPECT_TRUE(nextIsReached());
    holder.Close();
    EXPECT_EQ(1, OpenWaiting(db, path, true, 1));
}

TEST_F(HSystemTest, WaitingOpenOfMissingOrWrongPaths)
{
    HOdbDatabase db;
    EXPECT_FALSE(system_.OpenDatabaseWait(&db, "none", 2, 0, "odb", false, false, 0));
    EXPECT_FALSE(system_.OpenDatabaseWait(&db, nullptr, 2, 0, "odb", false, false, 0));
    // A directory is not a database file.
    EXPECT_FALSE(system_.OpenDatabaseWait(&db, Data("").c_str(), 2, 0, nullptr, true, false, 0));
    EXPECT_FALSE(system_.OpenDatabaseByPath(&db, Data("none.odb").c_str(), 2, 0));
}

class HalfWrittenTest : public HSystemTest {
protected:
    void SetUp() override
    {
        HSystemTest::SetUp();
        CreateOdb(path_);
        const std::string intact = lrtest::ReadFile(path_);
        lrtest::WriteFile(mirror_, intact);
        // A process died while its commit was writing the file.
        SetStateByte(path_, 2, 1);
    }

    int OpenCode(int32_t mode, bool repair)
    {
        HOdbDatabase db;
        return ThrownCode([&] { system_.OpenDatabaseWait(&db, path_.c_str(), mode, 0, nullptr, true, repair, 0); });
    }

    std::string path_ = Data("half.odb");
    std::string mirror_ = path_ + ".mrr";
};

TEST_F(HalfWrittenTest, RefusedOutsideTheRestoreMode)
{
    EXPECT_EQ(ServerError::DatabaseOpenFailed, OpenCode(HDatabaseEntry::kReadOnly, false));
    // An intact mirror: a restore is needed.
    EXPECT_EQ(ServerError::DatabaseNeedsRestore, OpenCode(HDatabaseEntry::kReadOnly, true));
    // Read-write access is never restored.
    system_.SetRestoreMode(true);
    EXPECT_EQ(ServerError::DatabaseOpenFailed, OpenCode(HDatabaseEntry::kReadWrite, true));
    // Nothing was touched.
    EXPECT_EQ(1, StateByte(path_, 2));
    EXPECT_FALSE(IsFile((path_ + ".bak").c_str()));
}

TEST_F(HalfWrittenTest, RestoredFromTheMirrorForReading)
{
    system_.SetRestoreMode(true);
    HOdbDatabase db;
    ASSERT_TRUE(system_.OpenDatabaseWait(&db, path_.c_str(), HDatabaseEntry::kReadOnly, 0, nullptr, true, true, 0));
    EXPECT_EQ(HDatabase::kModeReadOnly, db.GetMode());
    EXPECT_EQ(0, StateByte(path_, 2));
    // The half-written file is kept beside it.
    EXPECT_EQ(1, StateByte(path_ + ".bak", 2));
}

TEST_F(HalfWrittenTest, MirrorThatIsMissingOrHalfWrittenCannotRestore)
{
    system_.SetRestoreMode(true);
    SetStateByte(mirror_, 2, 1);
    EXPECT_EQ(ServerError::DatabaseOpenFailed, OpenCode(HDatabaseEntry::kReadOnly, true));
    RemoveFile(mirror_.c_str());
    EXPECT_EQ(ServerError::DatabaseOpenFailed, OpenCode(HDatabaseEntry::kReadOnly, true));
}

TEST_F(HSystemTest, ReadWriteOpenWithRepairRebuildsAMirrorThatDoesNotMatch)
{
    const std::string path = Data("m.odb");
    const std::string mirror = path + ".mrr";
    CreateOdb(path);
    server_.post = true;
    {
        // No mirror yet: one is made.
        HOdbDatabase db;
        ASSERT_TRUE(system_.OpenDatabaseWait(&db, "m", 0, 0, "odb", false, true, 0));
    }
    EXPECT_EQ(lrtest::ReadFile(path), lrtest::ReadFile(mirror));

    // A mirror of another size is rebuilt; the database's mark that its
    // mirror was being written is cleared in both.
    lrtest::WriteFile(mirror, "short");
    SetStateByte(path, 3, 1);
    {
        HOdbDatabase db;
        ASSERT_TRUE(system_.OpenDatabaseWait(&db, "m", 0, 0, "odb", false, true, 0));
    }
    EXPECT_EQ(0, StateByte(path, 3));
    EXPECT_EQ(lrtest::ReadFile(path), lrtest::ReadFile(mirror));
    EXPECT_FALSE(IsFile((mirror + ".tmp").c_str()));
}

TEST_F(HSystemTest, ObjectsByIdFromTheNamedDatabase)
{
    {
        HSQLiteDatabase created;
        system_.CreateDatabaseFile(&created, "lr", 0, nullptr);
        created.Close();
    }
    HDatabaseEntry entry(std::make_unique<HSQLiteDatabase>(), HDatabaseEntry::kReadOnly, "lr");
    system_.entry = &entry;
    EXPECT_EQ(nullptr, system_.GetObjectById(1, "other", 0));
    HObject* root = system_.GetObjectById(1, "lr", 0);
    ASSERT_NE(nullptr, root);
    EXPECT_EQ(1u, root->GetOID());
    EXPECT_TRUE(entry.database->IsOpen());
    EXPECT_EQ(nullptr, system_.GetObjectById(999, "lr", 0));
    entry.database->Close();
}

TEST_F(HSystemTest, PinnedRequestTime)
{
    HValue value;
    HDateTime start;
    ASSERT_TRUE(start.Set(2016, 10, 31, 12, 34, 56, 0));
    value.SetTimeStamp(start.GetTimeStamp());
    ASSERT_TRUE(system_.SetSystemValue("timestamp", value));
    EXPECT_EQ(start.GetTimeStamp(), system_.GetRequestTime());
    EXPECT_EQ(0, system_.GetRequestDateTime().Compare(start));
    // The program clock follows.
    EXPECT_LE(GetCurrentTimeStamp() - start.GetTimeStamp(), 2);

    // A date changes the day and keeps the time of day.
    value.SetDate(HDate(2017, 1, 2));
    ASSERT_TRUE(system_.SetSystemValue("TimeStamp", value));
    HDateTime expected;
    expected.Set(2017, 1, 2, 12, 34, 56, 0);
    EXPECT_EQ(0, system_.GetRequestDateTime().Compare(expected));
    EXPECT_EQ(expected.GetTimeStamp(), system_.GetRequestTime());

    // A time changes the time of day and keeps the day.
    value.SetTime(HTime(8, 0, 0));
    ASSERT_TRUE(system_.SetSystemValue("TimeStamp", value));
    expected.Set(2017, 1, 2, 8, 0, 0, 0);
    EXPECT_EQ(expected.GetTimeStamp(), system_.GetRequestTime());

    // A date-time sets both.
    HDateTime both;
    both.Set(2018, 3, 4, 5, 6, 7, 0);
    value.SetDateTime(both);
    ASSERT_TRUE(system_.SetSystemValue("TimeStamp", value));
    EXPECT_EQ(both.GetTimeStamp(), system_.GetRequestTime());

    // Other names and value kinds change nothing.
    value.SetText("ts.1");
    EXPECT_FALSE(system_.SetSystemValue("TimeStamp", value));
    value.SetInt(5);
    EXPECT_FALSE(system_.SetSystemValue("TimeStamp", value));
    value.SetTimeStamp(1);
    EXPECT_FALSE(system_.SetSystemValue("Other", value));
    EXPECT_EQ(both.GetTimeStamp(), system_.GetRequestTime());
}

TEST_F(HSystemTest, OldTemporaryFilesGo)
{
    const std::string old = dir_ + "/lr/tmp/old";
    const std::string fresh = dir_ + "/lr/tmp/fresh";
    lrtest::WriteFile(old, "o");
    lrtest::WriteFile(fresh, "f");
    std::filesystem::create_directories(dir_ + "/lr/tmp/folder");
    HFile file;
    ASSERT_TRUE(file.Open(old.c_str(), 0x8003));
    ASSERT_TRUE(file.SetFileTime(system_.GetRequestTime() - 86401));
    file.Close();
    ASSERT_TRUE(file.Open(fresh.c_str(), 0x8003));
    ASSERT_TRUE(file.SetFileTime(system_.GetRequestTime() - 86000));
    file.Close();

    system_.RemoveOldTempFiles();
    EXPECT_FALSE(IsFile(old.c_str()));
    EXPECT_TRUE(IsFile(fresh.c_str()));
    EXPECT_TRUE(IsDirectory((dir_ + "/lr/tmp/folder").c_str()));
}

}  // namespace
