/*
 * Checks the loader that walks a database file record by record and reports its findings as
 * numbered events, for the heap format and for SQLite. The tests create a small file through the
 * database classes, close it, damage chosen bytes or rows and then call Run. A Recorder registered
 * beforehand collects the events and may answer them, which can stop the walk or take a record
 * out. With the test-load flag a record that is not removed gets a second event, 13 if it loads
 * and 14 if it fails, after the 10, 11 or 12 of its structural check.
 */
#include "objdb/HDatabaseLoader.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <span>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "core/FileSystem.h"
#include "core/HDatabaseBuffer.h"
#include "objdb/HObjectRegister.h"
#include "objdb/HOdbDatabase.h"
#include "objdb/HPersist.h"
#include "objdb/HSQLiteDatabase.h"
#include "platform/PlatformFault.h"
#include "tests/objdb/OdbTestSupport.h"

namespace {

// The smallest persistent class that serves here, with one number as its content. Its 14-letter
// name matters as well, since tests change single letters of it at fixed offsets.
class LoaderTestItem : public HPersist {
public:
    explicit LoaderTestItem(HDatabase* database) : HPersist(database) {}
    const char* GetClassName() override { return "LoaderTestItem"; }
    void Read(HDatabaseBuffer& buffer) override { value = buffer.ReadInt32(); }
    void Write(HDatabaseBuffer& buffer) override { buffer.WriteInt32(value); }
    // The size has to cover the four bytes that Write adds to those of the base class.
    int32_t GetArchiveSize() override { return HPersist::GetArchiveSize() + 4; }
    int32_t value = 0;
};

// Registration happens before the tests start and lets a stored class name be turned back into an
// object. Without it, even sound records would fail the test load.
HObjectRegister<LoaderTestItem> g_registerLoaderTestItem("LoaderTestItem");

// Records every event with the loader's error text at that moment and
// answers from a table (event, OID) -> answer.
struct Recorder : HDatabaseLoaderEventHandler {
    struct Seen {
        int32_t event;
        uint32_t oid;
        int32_t extra;
        std::string text;
    };
    std::vector<Seen> seen;
    std::map<std::pair<int32_t, uint32_t>, int32_t> answers;
    LoaderHeader header;
    LoaderCounters counters;
    // Stays at -2 until a file status arrives, so a missing event cannot pass for a size.
    int32_t fileSize = -2;

    int32_t OnEvent(HDatabaseLoader* loader, int32_t event, HDatabase*, uint32_t oid,
                    const LoaderEventData& data) override
    {
        seen.push_back({event, oid, data.extra, loader->GetErrorText().GetText()});
        // The type behind the pointer depends on pointerKind, so each cast needs its own check.
        // The structures are copied because they are inspected after the run.
        if (data.kind == LoaderEventData::kPointer) {
            if (data.pointerKind == LoaderEventData::kHeader)
                header = *static_cast<const LoaderHeader*>(data.pointer);
            if (data.pointerKind == LoaderEventData::kCounters)
                counters = *static_cast<const LoaderCounters*>(data.pointer);
            if (data.pointerKind == LoaderEventData::kFileStatus)
                fileSize = static_cast<const HFileStatus*>(data.pointer)->size;
        }
        // Events without an entry in the table are answered with 0, which lets the walk go on.
        auto answer = answers.find({event, oid});
        return answer == answers.end() ? 0 : answer->second;
    }
    std::vector<int32_t> Events() const
    {
        std::vector<int32_t> events;
        for (const Seen& s : seen)
            events.push_back(s.event);
        return events;
    }
    // The events raised for one OID of the walk.
    std::vector<int32_t> EventsFor(uint32_t oid) const
    {
        // Only 10 to 14 concern single records; the limits keep out events about the file as a
        // whole.
        std::vector<int32_t> events;
        for (const Seen& s : seen)
            if (s.oid == oid && s.event >= 10 && s.event <= 14)
                events.push_back(s.event);
        return events;
    }
    // The result points into seen and is void once further events are recorded or the list is
    // cleared. It is null if no such event came.
    const Seen* Find(int32_t event, uint32_t oid) const
    {
        for (const Seen& s : seen)
            if (s.event == event && s.oid == oid)
                return &s;
        return nullptr;
    }
};

struct HeapLoaderFixture : ::testing::Test {
    odbtest::ScratchDir dir;
    // Built from dir, so it has to be declared after it: members are initialised in the order of
    // declaration.
    std::string path = dir.File("main.odb");
    Recorder recorder;
    HOdbDatabaseLoader loader;

    void SetUp() override { loader.SetHandler(HDatabaseLoader::kEventAll, &recorder); }

    // Root and count items (OIDs 2 .. count + 1).
    void MakeDatabase(int count)
    {
        // The database is local so that the file is closed when the function returns and can then
        // be changed or walked. The root takes OID 1, hence the item with value i has OID i + 1.
        HOdbDatabase db;
        ASSERT_TRUE(db.Create(path.c_str(), 3));
        for (int i = 1; i <= count; ++i) {
            auto* item = static_cast<LoaderTestItem*>(db.CreateObject("LoaderTestItem"));
            item->value = i;
            item->Insert();
        }
        ASSERT_TRUE(db.Commit(0));
    }
    int32_t PayloadOffset(uint32_t oid)
    {
        // A database opened just for this lookup finds where the record's payload starts, and lets
        // go of the file again on return.
        HOdbDatabase db;
        EXPECT_TRUE(db.Open(path.c_str(), 1));
        return db.GetTree().Lookup(oid);
    }
    void Poke(int32_t offset, std::vector<uint8_t> bytes) { odbtest::WriteBytesAt(path, static_cast<size_t>(offset), bytes); }
};

TEST_F(HeapLoaderFixture, SoundFileWalksEveryRecord)
{
    MakeDatabase(3);
    EXPECT_TRUE(loader.Run(path.c_str(), HDatabaseLoader::kFlagTestLoad));
    // 1, 2, 4 and 6 are raised for the file before the walk. Each of the four records then passes
    // the check (10) and the test load (13), and 16 closes the run.
    EXPECT_EQ(recorder.Events(), (std::vector<int32_t>{1, 2, 4, 6, 10, 13, 10, 13, 10, 13, 10, 13, 16}));
    EXPECT_EQ(recorder.fileSize, 0x80000);
    EXPECT_EQ(recorder.header.lastOID, 4u);
    EXPECT_EQ(recorder.header.liveCount, 4u);
    EXPECT_EQ(recorder.header.blockSize, 20);
    EXPECT_EQ(recorder.counters.records, 4);
    EXPECT_EQ(recorder.counters.problems, 0);

    // A stop answer ends the walk at once, without the final event.
    Recorder stopper;
    // The stop comes at the second record, so 10 is seen for OIDs 1 and 2 only. The handler is
    // also registered for the final event, and its absence proves that a stopped run does not
    // raise it.
    stopper.answers[{HDatabaseLoader::kEventRecordSound, 2}] = HDatabaseLoader::kAnswerStop;
    HOdbDatabaseLoader second;
    second.SetHandler(HDatabaseLoader::kEventRecordSound, &stopper);
    second.SetHandler(HDatabaseLoader::kEventFinished, &stopper);
    // An event number outside the accepted range is refused.
    EXPECT_FALSE(second.SetHandler(18, &stopper));
    EXPECT_FALSE(second.Run(path.c_str(), HDatabaseLoader::kFlagTestLoad));
    EXPECT_EQ(stopper.Events(), (std::vector<int32_t>{10, 10}));
}

TEST_F(HeapLoaderFixture, WalkVisitsOnlyTheOidsOfTheTree)
{
    // A header that claims billions of OIDs: the walk still ends after the
    // records the tree holds.
    MakeDatabase(3);
    HOdbDatabase probe;
    ASSERT_TRUE(probe.Open(path.c_str(), 1));
    probe.Close();
    // The word at offset 4 gives the position of the header, and the last OID is stored 8 bytes
    // into it. F0 FF FF FF is 0xFFFFFFF0 in little-endian order.
    const int32_t header = odbtest::Int32At(odbtest::ReadAll(path), 4);
    Poke(header + 8, {0xF0, 0xFF, 0xFF, 0xFF});
    loader.Run(path.c_str(), HDatabaseLoader::kFlagTestLoad);
    EXPECT_EQ(recorder.header.lastOID, 0xFFFFFFF0u);
    EXPECT_EQ(recorder.counters.records, 4);
}

TEST_F(HeapLoaderFixture, DamagedRecordsAreReportedAndCounted)
{
    MakeDatabase(5);
    // The offsets are looked up before the first change, while the file is still undamaged.
    const int32_t p3 = PayloadOffset(3);
    const int32_t p4 = PayloadOffset(4);
    const int32_t p5 = PayloadOffset(5);
    const int32_t p6 = PayloadOffset(6);
    // A payload begins with its capacity and OID, four bytes each. The class name follows at +8,
    // with its text at +14. The trailer comes right after the 64 bytes of capacity and normally
    // holds the offset of the block, 12 bytes before the payload.
    Poke(p3 + 64, {1, 0, 0, 0});             // trailer no longer points back
    // 0x1388 is 5000. Only the low half of the length and the marker are written, the high half is
    // already 0.
    Poke(p4 + 8, {0x88, 0x13, 0xFE, 0xFF});  // class name of 5000 bytes
    Poke(p5 + 14, {'Q'});                    // "QoaderTestItem": no such class
    Poke(p6 - 8, {0xFF, 0xFF, 0xFF, 0xFF});  // a link word: the block looks free

    EXPECT_FALSE(loader.Run(path.c_str(), HDatabaseLoader::kFlagTestLoad));
    EXPECT_EQ(recorder.EventsFor(2), (std::vector<int32_t>{10, 13}));
    // A block whose frame is broken does not hold the record that was
    // written: the engine refuses to load it too.
    EXPECT_EQ(recorder.EventsFor(3), (std::vector<int32_t>{12, 14}));
    EXPECT_EQ(recorder.Find(12, 3)->extra, 0x40);
    // A name that cannot be read gives 11 instead of 12, since there is no complete record to
    // check for single problems.
    EXPECT_EQ(recorder.EventsFor(4), (std::vector<int32_t>{11, 14}));
    EXPECT_EQ(recorder.Find(11, 4)->text, "Invalid class name length 5000, OID=4");
    // The structure of this record is intact, so it passes the check. Only the test load finds
    // that the class does not exist.
    EXPECT_EQ(recorder.EventsFor(5), (std::vector<int32_t>{10, 14}));
    EXPECT_NE(recorder.Find(14, 5)->text.find("ToolsException"), std::string::npos);
    EXPECT_EQ(recorder.EventsFor(6), (std::vector<int32_t>{12, 14}));
    EXPECT_EQ(recorder.Find(12, 6)->extra, 0x20);
    EXPECT_EQ(recorder.counters.records, 6);
    // Each 11, 12 and 14 counts as one problem: two each for OIDs 3, 4 and 6 and one for OID 5,
    // together 7.
    EXPECT_EQ(recorder.counters.problems, 7);
    EXPECT_EQ(recorder.counters.removed, 0);
}

// Seven items occupy OIDs 2 to 8, so the record taken out has a neighbour behind it that must
// survive.
TEST_F(HeapLoaderFixture, RemoveAnswerTakesTheOidOutAndCommits)
{
    MakeDatabase(7);
    Poke(PayloadOffset(7) + 64, {1, 0, 0, 0});
    recorder.answers[{HDatabaseLoader::kEventRecordProblems, 7}] = HDatabaseLoader::kAnswerRemove;
    recorder.answers[{HDatabaseLoader::kEventRecordSound, 3}] = HDatabaseLoader::kAnswerRemove;  // not for sound ones

    EXPECT_FALSE(loader.Run(path.c_str(), HDatabaseLoader::kFlagTestLoad));
    // There is no 14 after the 12: once removed, a record is not test-loaded, which also keeps the
    // problem count at 1.
    EXPECT_EQ(recorder.EventsFor(7), (std::vector<int32_t>{12}));
    EXPECT_EQ(recorder.EventsFor(3), (std::vector<int32_t>{10, 13}));
    EXPECT_EQ(recorder.Events().back(), HDatabaseLoader::kEventFinished);
    EXPECT_EQ(recorder.counters.removed, 1);
    EXPECT_EQ(recorder.counters.problems, 1);

    // Opening the file anew shows that the removal was committed to disk and did not just happen
    // in memory.
    HOdbDatabase db;
    ASSERT_TRUE(db.Open(path.c_str(), 1));
    EXPECT_FALSE(db.HasOID(7));
    EXPECT_TRUE(db.HasOID(3));
    EXPECT_TRUE(db.HasOID(8));
}

TEST_F(HeapLoaderFixture, FilesThatCannotBeWalked)
{
    // No file exists yet, so the run ends with event 3 before there is any file status to report.
    EXPECT_FALSE(loader.Run(path.c_str(), 1));
    EXPECT_EQ(recorder.Events(), (std::vector<int32_t>{1, 3}));
    EXPECT_FALSE(recorder.seen.back().text.empty());

    // A file left in the middle of a commit: the engine refuses to open it
    // as not a sound file, and its header reads as not committed.
    MakeDatabase(1);
    Poke(2, {1});
    recorder.seen.clear();
    EXPECT_FALSE(loader.Run(path.c_str(), 1));
    EXPECT_EQ(recorder.Events(), (std::vector<int32_t>{1, 2, 5}));
    LoaderHeader header;
    HString text;
    // Starts at -1 so that the 0 expected below must have been set by ReadHeader.
    int32_t code = -1;
    EXPECT_FALSE(loader.ReadHeader(path.c_str(), header, text, code));
    EXPECT_STREQ(text.GetText(), "Miss committed.");
    EXPECT_EQ(code, 0);
}

// CheckRecord works on a filled-in structure alone, so each rule can be tried without a file. The
// result is a sum of bits, one for each problem.
TEST(DatabaseLoaderCheck, ProblemBits)
{
    HOdbDatabaseLoader heap;
    HSQLiteDatabaseLoader sqlite;
    // A record without problems: the trailer 100 is the payload offset 112 minus 12, the capacity
    // fits the block, and 112 + 64 lies well below the file size of 4096. Each case damages a
    // fresh copy of it.
    auto sound = [] {
        LoaderRecordInfo info;
        info.blockSize = 64;
        info.payloadOffset = 112;
        info.trailer = 100;
        info.capacity = 64;
        info.oid = 5;
        info.className = "Object";
        return info;
    };
    struct Case {
        const char* what;
        void (*damage)(LoaderRecordInfo&);
        int32_t heapBits;
        int32_t sqliteBits;
    };
    // SQLite has no blocks, so it ignores offsets, links and trailers. Where the payload moves,
    // the trailer moves along (51 - 12 = 39), or bit 0x40 would be set too. Some damage sets two
    // bits: with a block size of 0 the capacity of 64 no longer fits, giving 0x10 + 0x02.
    const Case cases[] = {
        {"sound", [](LoaderRecordInfo&) {}, 0, 0},
        {"payload too low", [](LoaderRecordInfo& i) { i.payloadOffset = 51; i.trailer = 39; }, 0x01, 0},
        {"payload at end", [](LoaderRecordInfo& i) { i.payloadOffset = 4096; i.trailer = 4084; }, 0x03, 0},
        {"capacity 0", [](LoaderRecordInfo& i) { i.capacity = 0; }, 0x02, 0x02},
        {"capacity above block", [](LoaderRecordInfo& i) { i.capacity = 128; }, 0x02, 0},
        {"capacity above 64 MiB", [](LoaderRecordInfo& i) { i.capacity = 0x4000001; }, 0x02, 0x02},
        {"other OID", [](LoaderRecordInfo& i) { i.oid = 6; }, 0x04, 0x04},
        {"empty name", [](LoaderRecordInfo& i) { i.className = ""; }, 0x08, 0x08},
        {"zero in name", [](LoaderRecordInfo& i) { i.className.Assign("Ob\0ect", 6); }, 0x08, 0x08},
        {"block size 0", [](LoaderRecordInfo& i) { i.blockSize = 0; }, 0x12, 0},
        {"free block", [](LoaderRecordInfo& i) { i.nextLink = -1; }, 0x20, 0},
        {"bad trailer", [](LoaderRecordInfo& i) { i.trailer = 0; }, 0x40, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoaderRecordInfo info = sound();
        c.damage(info);
        EXPECT_EQ(heap.CheckRecord(info, 5, 4096), c.heapBits);
        EXPECT_EQ(sqlite.CheckRecord(info, 5, 4096), c.sqliteBits);
    }
}

TEST_F(HeapLoaderFixture, DumpWritesBlockWordsNameAndPayload)
{
    MakeDatabase(1);
    const int32_t p2 = PayloadOffset(2);
    // The name's text starts at +14 and "Loader" has six letters, so +20 is the T.
    Poke(p2 + 20, {'_'});  // "Loader_estItem"
    HOdbDatabase db;
    ASSERT_TRUE(db.Open(path.c_str(), 1));
    // The test does not create these folders, so Dump has to do it.
    const std::string dump = dir.File("dumps/deep/oid2.dmp");
    HString error;
    ASSERT_TRUE(loader.Dump(dump.c_str(), &db, 2, error)) << error.GetText();
    const std::vector<uint8_t> bytes = odbtest::ReadAll(dump);
    // The first line holds the block size, two link words and the trailer, the second the payload
    // offset, capacity, OID and name. An underscore is written as x5F, but the length in brackets
    // stays that of the real name, 14.
    const std::string head = std::to_string(64) + "/0/0/" + std::to_string(p2 - 12) + "\n" + std::to_string(p2) +
                             "/64/2/Loaderx5FestItem(14)\n\n";
    ASSERT_EQ(bytes.size(), head.size() + 64);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + static_cast<long>(head.size())), head);
    // The raw payload follows the text, beginning with its own capacity and OID.
    EXPECT_EQ(odbtest::Int32At(bytes, head.size()), 64);
    EXPECT_EQ(odbtest::Int32At(bytes, head.size() + 4), 2);
}

// --- SQLite --------------------------------------------------------------------

struct SQLiteLoaderFixture : ::testing::Test {
    odbtest::ScratchDir dir;
    std::string path = dir.File("main.odbx");
    Recorder recorder;
    HSQLiteDatabaseLoader loader;

    void SetUp() override
    {
        loader.SetHandler(HDatabaseLoader::kEventAll, &recorder);
        // The database is local to the setup and lets go of the file when it ends, because a
        // holder would keep the loader out.
        HSQLiteDatabase db;
        ASSERT_TRUE(db.Create(path.c_str(), 3));
        for (int i = 1; i <= 3; ++i) {
            auto* item = static_cast<LoaderTestItem*>(db.CreateObject("LoaderTestItem"));
            item->value = i;
            item->Insert();
        }
        ASSERT_TRUE(db.Commit(0));
    }
    void Exec(const char* sql)
    {
        // Works on a connection of its own, past the database class, to bring rows into a state
        // that class would not write. It is closed before the loader runs.
        sqlite3* raw = nullptr;
        sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
        EXPECT_EQ(sqlite3_exec(raw, sql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close_v2(raw);
    }
};

TEST_F(SQLiteLoaderFixture, SoundFileWalksEveryRow)
{
    EXPECT_TRUE(loader.Run(path.c_str(), HDatabaseLoader::kFlagTestLoad));
    EXPECT_EQ(recorder.Events(), (std::vector<int32_t>{1, 2, 4, 6, 10, 13, 10, 13, 10, 13, 10, 13, 16}));
    EXPECT_EQ(recorder.header.liveCount, 4u);
    EXPECT_EQ(recorder.header.lastOID, 4u);
}

TEST_F(SQLiteLoaderFixture, DamagedRowIsReportedAndCanBeRemoved)
{
    // Row 3 is no longer as long as its capacity word says.
    Exec("UPDATE kr_main SET object_data = zeroblob(65) WHERE oid = 3");
    recorder.answers[{HDatabaseLoader::kEventRecordUnreadable, 3}] = HDatabaseLoader::kAnswerRemove;
    EXPECT_FALSE(loader.Run(path.c_str(), HDatabaseLoader::kFlagTestLoad));
    // The removal ends the treatment of this row, so no test load follows, as with the heap
    // format.
    EXPECT_EQ(recorder.EventsFor(3), (std::vector<int32_t>{11}));
    EXPECT_EQ(recorder.Find(11, 3)->text, "Invalid record, OID=3");
    EXPECT_EQ(recorder.counters.removed, 1);

    HSQLiteDatabase db;
    ASSERT_TRUE(db.Open(path.c_str(), 1));
    EXPECT_FALSE(db.HasOID(3));
    EXPECT_TRUE(db.HasOID(4));
}

TEST_F(SQLiteLoaderFixture, LockedOrCorruptFilesStopEarly)
{
    {
        // The open database holds the file until the inner block ends. During that time the run
        // must stop with 7, held by someone, and not with 5, damaged.
        HSQLiteDatabase holder;
        ASSERT_TRUE(holder.Open(path.c_str(), 3));
        EXPECT_FALSE(loader.Run(path.c_str(), 1));
        EXPECT_EQ(recorder.Events(), (std::vector<int32_t>{1, 2, 7}));
        EXPECT_FALSE(recorder.seen.back().text.empty());
    }
    // Not a database at all: damaged, not held by anyone.
    odbtest::WriteBytesAt(path, 0, std::vector<uint8_t>(100, 'x'));
    recorder.seen.clear();
    EXPECT_FALSE(loader.Run(path.c_str(), 1));
    EXPECT_EQ(recorder.Events(), (std::vector<int32_t>{1, 2, 5}));
    LoaderHeader header;
    HString text;
    int32_t code = 0;
    EXPECT_FALSE(loader.ReadHeader(path.c_str(), header, text, code));
    EXPECT_EQ(code, 0);
    EXPECT_STREQ(text.GetText(), "Database is corrupted: the file is not a database");
}

TEST_F(SQLiteLoaderFixture, HeaderOfAFileHeldTooLongIsLocked)
{
    HSQLiteDatabase holder;
    ASSERT_TRUE(holder.Open(path.c_str(), 3));
    LoaderHeader header;
    HString text;
    int32_t code = 0;
    // A steady clock is used because changes of the system time must not distort the measured
    // wait.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(loader.ReadHeader(path.c_str(), header, text, code));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(HSQLiteDatabaseLoader::kLockWaitSeconds));
    // The code tells a held file from a damaged one, for which it is 0.
    EXPECT_EQ(code, HDatabaseLoader::kErrorLocked);
    EXPECT_STREQ(text.GetText(), "Database is locked");
}

// A check of a running installation meets the writers of its requests: one
// that holds the file when the check comes, and one that takes it between
// the check's reads, are waited for; the file is checked, never reported as
// held or damaged.
TEST_F(SQLiteLoaderFixture, WritersThatHoldTheFileAreWaitedFor)
{
    struct Case {
        const char* name;
        const char* step;  // where the writer takes the file (none: before the check)
    };
    for (const Case& c : {Case{"holding it when the check comes", nullptr},
                          Case{"taking it between the reads", "loader.header"}}) {
        SCOPED_TRACE(c.name);
        recorder.seen.clear();
        // Also tells whether the writer has been started: the watcher below checks it, so that
        // passing the same point again does not start a second one.
        pid_t writer = -1;
        // The writer holds the engine's write lock for a while, then lets go.
        auto startWriter = [&] {
            // The child reports through the pipe once it has the lock, and the parent blocks on
            // the read until then. That way the loader cannot get ahead of the writer.
            int ready[2];
            ASSERT_EQ(pipe(ready), 0);
            writer = fork();
            if (writer == 0) {
                // The child opens its own connection after the fork, since SQLite connections must
                // not be carried into another process.
                sqlite3* raw = nullptr;
                sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
                const char locked = sqlite3_exec(raw, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
                if (write(ready[1], &locked, 1) != 1)
                    _exit(2);
                // Long enough for the loader to run into the lock, but it has to stay below the
                // time the loader is willing to wait.
                usleep(700 * 1000);
                sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
                sqlite3_close_v2(raw);
                // _exit skips destructors and exit handlers, which would otherwise run in the
                // child as well and could delete the folder the parent is still using.
                _exit(0);
            }
            char locked = 0;
            EXPECT_EQ(read(ready[0], &locked, 1), 1);
            EXPECT_EQ(locked, 1) << "the writer did not get the file";
            close(ready[0]);
            close(ready[1]);
        };
        if (c.step == nullptr)
            startWriter();
        else
            platform::WatchFaults([&](std::string_view name, std::span<const int64_t>) {
                if (name == c.step && writer < 0)
                    startWriter();
            });
        const bool sound = loader.Run(path.c_str(), HDatabaseLoader::kFlagTestLoad);
        // The watcher refers to local variables of this pass, so it is taken off before they go
        // out of scope.
        platform::WatchFaults(nullptr);
        // Has to stop the test here, because waitpid with -1 would wait for any child.
        ASSERT_GT(writer, 0) << "the writer never came";
        int status = 0;
        EXPECT_EQ(waitpid(writer, &status, 0), writer);
        EXPECT_TRUE(sound) << (recorder.seen.empty() ? "" : recorder.seen.back().text);
        // The events are those of an undisturbed run, so the wait leaves no trace in the report.
        EXPECT_EQ(recorder.Events(), (std::vector<int32_t>{1, 2, 4, 6, 10, 13, 10, 13, 10, 13, 10, 13, 16}));
    }
}

TEST_F(SQLiteLoaderFixture, DumpWritesTheRecordWords)
{
    HSQLiteDatabase db;
    ASSERT_TRUE(db.Open(path.c_str(), 1));
    const std::string dump = dir.File("dumps/oid3.dmp");
    HString error;
    ASSERT_TRUE(loader.Dump(dump.c_str(), &db, 3, error)) << error.GetText();
    const std::vector<uint8_t> bytes = odbtest::ReadAll(dump);
    // A row has no block words and no offset, so one line with capacity, OID and name is all, and
    // no raw payload follows.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "64/3/LoaderTestItem(14)\n\n");
}

}  // namespace
