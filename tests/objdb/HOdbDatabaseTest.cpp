#include "objdb/HOdbDatabase.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/HDatabaseBuffer.h"
#include "core/HException.h"
#include "core/HFile.h"
#include "objdb/HObjectRegister.h"
#include "objdb/HPersist.h"
#include "objdb/HTarget.h"
#include "tests/objdb/OdbTestItem.h"
#include "tests/objdb/OdbTestSupport.h"
#include "platform/PlatformFault.h"

using odbtest::AddItem;
using odbtest::Int32At;
using odbtest::Item;
using odbtest::OdbTestItem;
using odbtest::ReadAll;

namespace {

struct DatabaseFixture : ::testing::Test {
    odbtest::ScratchDir dir;
    std::string path = dir.File("main.odb");
    std::string mirror = path + ".mrr";

    // A database with count items (OIDs 2 .. count + 1, values 1 .. count).
    void MakeDatabase(int count, const char* text = "item")
    {
        HOdbDatabase db;
        ASSERT_TRUE(db.Create(path.c_str(), 3));
        for (int i = 1; i <= count; ++i)
            AddItem(db, i, text);
        ASSERT_TRUE(db.Commit(0));
        db.Close();
    }
    // Where an OID's record starts in the file, found through a read-only
    // open; 0 (with a failure) when the file does not open.
    int32_t RecordOffset(uint32_t oid)
    {
        HOdbDatabase db;
        if (!db.Open(path.c_str(), 1)) {
            ADD_FAILURE() << "cannot open " << path;
            return 0;
        }
        return db.GetTree().Lookup(oid);
    }
    void MakeMirror() { std::filesystem::copy_file(path, mirror, std::filesystem::copy_options::overwrite_existing); }
    static std::vector<uint8_t> From4(const std::vector<uint8_t>& bytes)
    {
        return bytes.size() < 4 ? bytes : std::vector<uint8_t>(bytes.begin() + 4, bytes.end());
    }
};

}  // namespace

TEST_F(DatabaseFixture, NewFileHasTheDocumentedLayout)
{
    {
        HOdbDatabase db;
        HFileException cause(0);
        ASSERT_TRUE(db.Create(path.c_str(), 3, &cause)) << cause.GetCause();
        EXPECT_EQ(db.GetMode(), 3);
        EXPECT_EQ(db.GetLastOID(), 1u);
        EXPECT_NE(db.GetRoot(), nullptr);
        EXPECT_FALSE(db.IsModified());
    }
    const auto bytes = ReadAll(path);
    ASSERT_EQ(bytes.size(), 524288u);
    EXPECT_EQ(Int32At(bytes, 0), 0);
    EXPECT_EQ(Int32At(bytes, 4), 28);
    // The OID-tree header block.
    EXPECT_EQ(Int32At(bytes, 16), 20);
    EXPECT_EQ(Int32At(bytes, 20), 0);
    EXPECT_EQ(Int32At(bytes, 24), 0);
    EXPECT_EQ(Int32At(bytes, 48), 16);
    // The root's record in the block at 52.
    const int32_t capacity = Int32At(bytes, 52);
    EXPECT_EQ(Int32At(bytes, 64), capacity);
    EXPECT_GE(capacity, 64);
    EXPECT_EQ(capacity & (capacity - 1), 0);
    EXPECT_EQ(Int32At(bytes, 68), 1);
    const uint8_t name[] = {6, 0, 0xFE, 0xFF, 0, 0, 'O', 'b', 'j', 'e', 'c', 't'};
    EXPECT_EQ(0, std::memcmp(bytes.data() + 72, name, sizeof(name)));
    EXPECT_EQ(Int32At(bytes, 64 + capacity), 52);
    // The root leaf page follows the record.
    const int32_t page = 52 + 16 + capacity;
    EXPECT_EQ(Int32At(bytes, page), 4096);
    EXPECT_EQ(Int32At(bytes, page + 12), 1);      // one entry
    EXPECT_EQ(Int32At(bytes, page + 20), 1);      // OID 1
    EXPECT_EQ(Int32At(bytes, page + 24), 64);     // its record
    EXPECT_EQ(Int32At(bytes, page + 12 + 4096), page);
    // The OID-tree header.
    EXPECT_EQ(Int32At(bytes, 32), 1);             // live OIDs
    EXPECT_EQ(Int32At(bytes, 36), 1);             // last OID
    EXPECT_EQ(Int32At(bytes, 40), page + 12);     // root page
    EXPECT_EQ(Int32At(bytes, 44), 0);             // leaf
    // The rest is the one free block, head of the list.
    const int32_t rest = page + 16 + 4096;
    EXPECT_EQ(Int32At(bytes, 8), rest);
    EXPECT_EQ(Int32At(bytes, rest), 524288 - rest - 16);
    EXPECT_EQ(Int32At(bytes, rest + 4), -1);
    EXPECT_EQ(Int32At(bytes, rest + 8), -1);
    EXPECT_EQ(Int32At(bytes, 524284), rest);
}

TEST_F(DatabaseFixture, OpenAndCreateRefusals)
{
    HOdbDatabase db;
    HFileException cause(0);
    EXPECT_FALSE(db.Open(path.c_str(), 1, &cause));
    EXPECT_EQ(cause.GetCause(), 2);
    EXPECT_FALSE(db.Create(path.c_str(), 1, &cause));
    EXPECT_FALSE(odbtest::FileExists(path));

    MakeDatabase(0);
    EXPECT_FALSE(db.Create(path.c_str(), 3, &cause));
    EXPECT_EQ(cause.GetCause(), 3);
    EXPECT_FALSE(db.Open(path.c_str(), 0, &cause));

    // An empty file is no database.
    const std::string empty = dir.File("empty.odb");
    { std::ofstream touch(empty); }
    EXPECT_FALSE(db.Open(empty.c_str(), 1, &cause));
    EXPECT_EQ(cause.GetCause(), 6);
    EXPECT_FALSE(db.IsOpen());

    ASSERT_TRUE(db.Open(path.c_str(), 1, &cause));
    EXPECT_FALSE(db.Open(path.c_str(), 1, &cause));  // already open
    EXPECT_FALSE(db.Commit(0));                       // read-only
}

TEST_F(DatabaseFixture, UnfinishedCommitIsRefused)
{
    MakeDatabase(3);
    for (uint8_t byte : {2, 3}) {
        SCOPED_TRACE(int(byte));
        odbtest::WriteBytesAt(path, byte, {1});
        HOdbDatabase db;
        HFileException cause(0);
        const bool opened = db.Open(path.c_str(), 3, &cause);
        // Byte 2 marks a main file that was left half-written; byte 3 only
        // a mirror that was being brought up to date.
        EXPECT_EQ(opened, byte == 3);
        if (!opened) {
            EXPECT_EQ(cause.GetCause(), 6);
        }
        odbtest::WriteBytesAt(path, byte, {0});
    }
}

TEST_F(DatabaseFixture, WritersExcludeEveryOtherOpen)
{
    MakeDatabase(1);
    HFileException cause(0);
    {
        HOdbDatabase writer, other;
        ASSERT_TRUE(writer.Open(path.c_str(), 3));
        EXPECT_FALSE(other.Open(path.c_str(), 1, &cause));
        EXPECT_EQ(cause.GetCause(), 11);
        EXPECT_FALSE(other.Open(path.c_str(), 3, &cause));
        EXPECT_EQ(cause.GetCause(), 11);
    }
    HOdbDatabase reader1, reader2, writer;
    ASSERT_TRUE(reader1.Open(path.c_str(), 1));
    EXPECT_TRUE(reader2.Open(path.c_str(), 1));
    EXPECT_FALSE(writer.Open(path.c_str(), 3, &cause));
    EXPECT_EQ(cause.GetCause(), 11);
}

TEST_F(DatabaseFixture, ManyObjectsSurviveReopen)
{
    const int count = 1200;  // the OID tree needs three leaves
    {
        HOdbDatabase db;
        ASSERT_TRUE(db.Create(path.c_str(), 3));
        for (int i = 1; i <= count; ++i)
            AddItem(db, i, i % 2 ? "odd" : "even");
        EXPECT_TRUE(db.IsModified());
        EXPECT_TRUE(db.Commit(0));
        EXPECT_EQ(db.GetLastOID(), static_cast<uint32_t>(count + 1));
    }
    HOdbDatabase db;
    ASSERT_TRUE(db.Open(path.c_str(), 1));
    EXPECT_EQ(db.GetLastOID(), static_cast<uint32_t>(count + 1));
    EXPECT_EQ(db.GetTree().GetRootLevel(), 1);
    for (int i = 1; i <= count; ++i) {
        int32_t wasRead = -1;
        auto* item = static_cast<OdbTestItem*>(db.LoadObject(static_cast<uint32_t>(i + 1), &wasRead));
        ASSERT_NE(item, nullptr) << i;
        EXPECT_EQ(wasRead, 1);
        EXPECT_EQ(item->value, i);
        EXPECT_STREQ(item->text.GetText(), i % 2 ? "odd" : "even");
        EXPECT_EQ(item->GetOID(), static_cast<uint32_t>(i + 1));
    }
    int32_t wasRead = -1;
    EXPECT_NE(db.LoadObject(2, &wasRead), nullptr);
    EXPECT_EQ(wasRead, 0);  // cached
    EXPECT_EQ(db.LoadObject(static_cast<uint32_t>(count + 2)), nullptr);
}

TEST_F(DatabaseFixture, ChangesDeletesAndUnloadsReachTheFile)
{
    MakeDatabase(5);
    {
        HOdbDatabase db;
        ASSERT_TRUE(db.Open(path.c_str(), 3));
        OdbTestItem* changed = Item(db, 2);
        changed->value = 99;
        changed->text = std::string(300, 'x').c_str();  // needs a bigger record
        changed->SetModified();
        Item(db, 3)->Remove();
        OdbTestItem* clean = Item(db, 4);
        EXPECT_TRUE(clean->Unload());
        EXPECT_TRUE(db.HasOID(4));
        EXPECT_TRUE(db.Commit(0));
        EXPECT_FALSE(db.HasOID(3));
    }
    HOdbDatabase db;
    ASSERT_TRUE(db.Open(path.c_str(), 3));
    EXPECT_EQ(Item(db, 2)->value, 99);
    EXPECT_EQ(Item(db, 2)->text.GetLength(), 300);
    EXPECT_EQ(Item(db, 2)->GetCapacity(), 512);
    EXPECT_EQ(Item(db, 3), nullptr);
    EXPECT_EQ(Item(db, 4)->value, 3);
    EXPECT_EQ(Item(db, 6)->value, 5);

    // An OID entered but never written has no record.
    const uint32_t bare = db.GetLastOID() + 1;
    ASSERT_TRUE(db.GetTree().InsertOID(bare));
    EXPECT_FALSE(db.HasOID(bare));
    EXPECT_EQ(db.LoadObject(bare), nullptr);

    // A modified object stays in the cache.
    OdbTestItem* item = Item(db, 5);
    item->value = 7;
    item->SetModified();
    EXPECT_FALSE(item->Unload());
}

TEST_F(DatabaseFixture, UncommittedChangesAreDroppedAtClose)
{
    MakeDatabase(2);
    {
        HOdbDatabase db;
        ASSERT_TRUE(db.Open(path.c_str(), 3));
        Item(db, 2)->value = 50;
        Item(db, 2)->SetModified();
        AddItem(db, 60);
        db.CreateObject("OdbTestItem");  // never inserted
    }
    HOdbDatabase db;
    ASSERT_TRUE(db.Open(path.c_str(), 3));
    EXPECT_EQ(Item(db, 2)->value, 1);
    EXPECT_EQ(db.GetLastOID(), 3u);
    db.Reopen();
    ASSERT_TRUE(db.IsOpen());
    EXPECT_EQ(db.GetMode(), 3);
    EXPECT_EQ(Item(db, 3)->value, 2);
}

TEST_F(DatabaseFixture, OldFormClassNameIsRead)
{
    MakeDatabase(1);
    // Rewrite item 2's record with the class name in the old form (int32
    // length, then the bytes) and the archive right behind it.
    const int32_t record = RecordOffset(2);
    ASSERT_GT(record, 0);
    std::vector<uint8_t> patch = {64, 0, 0, 0, 2, 0, 0, 0, 11, 0, 0, 0};
    for (char c : std::string("OdbTestItem"))
        patch.push_back(static_cast<uint8_t>(c));
    const uint8_t archive[] = {42, 0, 0, 0, 2, 0, 0xFE, 0xFF, 0, 0, 'o', 'k'};
    patch.insert(patch.end(), archive, archive + sizeof(archive));
    odbtest::WriteBytesAt(path, static_cast<size_t>(record), patch);

    HOdbDatabase db;
    ASSERT_TRUE(db.Open(path.c_str(), 1));
    OdbTestItem* item = Item(db, 2);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->value, 42);
    EXPECT_STREQ(item->text.GetText(), "ok");
}

// A record whose class name runs past the loader's first read (512
// bytes): nothing of its archive came with that read, and the archive is
// read whole from behind the name, short or longer than the first read.
TEST_F(DatabaseFixture, ClassNameLongerThanTheFirstReadIsRead)
{
    static const std::string name = "OdbLongNamedItem" + std::string(600, 'x');
    struct LongNamedItem : OdbTestItem {
        using OdbTestItem::OdbTestItem;
        const char* GetClassName() override { return name.c_str(); }
    };
    struct Registered : HObjectRegister<LongNamedItem> {
        Registered() : HObjectRegister<LongNamedItem>(name.c_str()) {}
        ~Registered() override { Unregister(this); }
    } registered;
    const std::string longText(2000, 't');
    uint32_t oids[2] = {};
    {
        HOdbDatabase db;
        ASSERT_TRUE(db.Create(path.c_str(), 3));
        for (int i = 0; i < 2; ++i) {
            auto* item = static_cast<OdbTestItem*>(db.CreateObject(name.c_str()));
            ASSERT_NE(item, nullptr);
            item->value = 7 + i;
            item->text = i == 0 ? "short" : longText.c_str();
            item->Insert();
            oids[i] = item->GetOID();
        }
        ASSERT_TRUE(db.Commit(0));
        db.Close();
    }
    HOdbDatabase db;
    ASSERT_TRUE(db.Open(path.c_str(), 1));
    for (int i = 0; i < 2; ++i) {
        OdbTestItem* item = Item(db, oids[i]);
        ASSERT_NE(item, nullptr) << i;
        EXPECT_STREQ(item->GetClassName(), name.c_str());
        EXPECT_EQ(item->value, 7 + i);
        EXPECT_STREQ(item->text.GetText(), i == 0 ? "short" : longText.c_str());
    }
    db.Close();
}

// A record the tree names but that does not hold what the tree says is
// damage: the load fails with the end-of-file error, never hands out an
// object made of other or zero-padded bytes, and the sound records still
// load. Only an unknown class gives none.
TEST_F(DatabaseFixture, DamagedRecordsAreReportedAndUnknownClassGivesNone)
{
    struct Case {
        const char* name;
        int32_t at;  // relative to the record
        std::vector<uint8_t> bytes;
        bool cut;    // cut the file inside the record instead
    };
    const Case cases[] = {
        {"another OID", 4, {9}, false},
        {"capacity beyond the block", 0, {0xF0, 0x7F, 0x00, 0x00}, false},
        {"cut short", 0, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path);
        {
            // Exact growth: the last record ends just before the file does.
            HOdbDatabase db(0);
            ASSERT_TRUE(db.Create(path.c_str(), 3));
            AddItem(db, 1, "item");
            AddItem(db, 2, std::string(200, 'z').c_str());
            ASSERT_TRUE(db.Commit(0));
        }
        const int32_t record = RecordOffset(3);
        ASSERT_GT(record, 0);
        ASSERT_GT(RecordOffset(2), 0);
        if (c.cut)
            std::filesystem::resize_file(path, static_cast<uintmax_t>(record) + 100);
        else
            odbtest::WriteBytesAt(path, static_cast<size_t>(record + c.at), c.bytes);
        HOdbDatabase db;
        HFileException cause(kFileErrorNone);
        if (c.cut && !db.Open(path.c_str(), 1, &cause)) {
            // The cut took the tree's pages, written behind the records.
            EXPECT_EQ(cause.GetCause(), kFileErrorInvalidFile);
            continue;
        }
        ASSERT_TRUE(db.IsOpen() || db.Open(path.c_str(), 1));
        try {
            HPersist* object = db.LoadObject(3);
            ADD_FAILURE() << "loaded as " << (object ? "an object" : "none");
        } catch (const HFileException& e) {
            EXPECT_EQ(e.GetCause(), kFileErrorEndOfFile);
        }
        if (!c.cut) {
            ASSERT_NE(Item(db, 2), nullptr);
            EXPECT_EQ(Item(db, 2)->value, 1);
        }
    }

    std::filesystem::remove(path);
    MakeDatabase(2);
    const int32_t record = RecordOffset(2);
    ASSERT_GT(record, 0);
    odbtest::WriteBytesAt(path, static_cast<size_t>(record) + 14, {'X'});  // "XdbTestItem"
    HOdbDatabase db;
    ASSERT_TRUE(db.Open(path.c_str(), 1));
    EXPECT_EQ(db.LoadObject(2), nullptr);
}

TEST_F(DatabaseFixture, MirroredCommitKeepsTheMirrorIdentical)
{
    MakeDatabase(20);
    MakeMirror();
    {
        HOdbDatabase db;
        ASSERT_TRUE(db.Open(path.c_str(), 3));
        Item(db, 5)->value = 500;
        Item(db, 5)->SetModified();
        Item(db, 7)->Remove();
        for (int i = 0; i < 600; ++i)  // a second leaf, and growth
            AddItem(db, 1000 + i, std::string(900, 'g').c_str());
        ASSERT_TRUE(db.Commit(1));
    }
    auto main = ReadAll(path);
    EXPECT_EQ(Int32At(main, 0), 0);
    EXPECT_GT(main.size(), 524288u);
    EXPECT_EQ(ReadAll(mirror), main);

    // Without the mirror flag the mirror is left as it was.
    {
        HOdbDatabase db;
        ASSERT_TRUE(db.Open(path.c_str(), 3));
        Item(db, 6)->value = 600;
        Item(db, 6)->SetModified();
        ASSERT_TRUE(db.Commit(0));
    }
    EXPECT_EQ(ReadAll(mirror), main);
    EXPECT_NE(ReadAll(path), main);

    // The mirror opens as a database of its own.
    HOdbDatabase copy;
    ASSERT_TRUE(copy.Open(mirror.c_str(), 1));
    EXPECT_EQ(Item(copy, 5)->value, 500);
    EXPECT_EQ(Item(copy, 7), nullptr);
    EXPECT_EQ(Item(copy, 6)->value, 5);
}

TEST_F(DatabaseFixture, MirroredCommitWithoutAMirrorFile)
{
    MakeDatabase(2);
    HOdbDatabase db;
    ASSERT_TRUE(db.Open(path.c_str(), 3));
    Item(db, 2)->value = 8;
    Item(db, 2)->SetModified();
    ASSERT_TRUE(db.Commit(1));
    db.Close();
    EXPECT_EQ(Int32At(ReadAll(path), 0), 0);
    EXPECT_FALSE(odbtest::FileExists(mirror));
}

TEST_F(DatabaseFixture, MirrorThatCannotBeOpenedIsMarked)
{
    MakeDatabase(2);
    MakeMirror();
    {
        HFile holder;  // another reader holds the mirror, denying nothing
        ASSERT_TRUE(holder.Open(mirror.c_str(), 0x8081));
        HOdbDatabase db;
        ASSERT_TRUE(db.Open(path.c_str(), 3));
        Item(db, 2)->value = 8;
        Item(db, 2)->SetModified();
        EXPECT_TRUE(db.Commit(1));  // the commit itself succeeds
    }
    EXPECT_EQ(Int32At(ReadAll(path), 0), 0);
    EXPECT_EQ(ReadAll(mirror)[2], 1);
    HOdbDatabase copy;
    HFileException cause(0);
    EXPECT_FALSE(copy.Open(mirror.c_str(), 1, &cause));
    EXPECT_EQ(cause.GetCause(), 6);

    // Later commits leave the marked mirror alone.
    const auto marked = ReadAll(mirror);
    HOdbDatabase db;
    ASSERT_TRUE(db.Open(path.c_str(), 3));
    Item(db, 2)->value = 9;
    Item(db, 2)->SetModified();
    EXPECT_TRUE(db.Commit(1));
    EXPECT_EQ(ReadAll(mirror), marked);
    db.Close();
    EXPECT_EQ(Int32At(ReadAll(path), 0), 0);
}

TEST_F(DatabaseFixture, CompactDropsFreeSpaceAndLowersTheLastOid)
{
    MakeDatabase(10);
    {
        HOdbDatabase db;
        ASSERT_TRUE(db.Open(path.c_str(), 3));
        for (uint32_t oid : {4u, 9u, 10u, 11u})
            Item(db, oid)->Remove();
        for (int i = 0; i < 400; ++i)  // leaves a large free area behind
            AddItem(db, i, std::string(2000, 'z').c_str());
        ASSERT_TRUE(db.Commit(0));
        for (uint32_t oid = 12; oid <= 411; ++oid)
            Item(db, oid)->Remove();
        ASSERT_TRUE(db.Commit(0));
    }
    MakeMirror();
    const auto before = ReadAll(path);

    HOdbDatabase db;
    EXPECT_TRUE(db.Compact(path.c_str()));
    EXPECT_FALSE(db.IsOpen());
    EXPECT_FALSE(odbtest::FileExists(path + ".dup"));
    EXPECT_FALSE(odbtest::FileExists(mirror + ".dup"));
    const auto after = ReadAll(path);
    EXPECT_LT(after.size(), before.size());
    EXPECT_EQ(after.size(), 524288u);
    EXPECT_EQ(ReadAll(mirror), after);

    ASSERT_TRUE(db.Open(path.c_str(), 3));
    EXPECT_EQ(db.GetLastOID(), 8u);
    EXPECT_EQ(db.GetTree().GetCount(), 7);
    for (uint32_t oid : {2u, 3u, 5u, 6u, 7u, 8u})
        EXPECT_EQ(Item(db, oid)->value, static_cast<int32_t>(oid - 1));
    EXPECT_EQ(Item(db, 4), nullptr);
    EXPECT_NE(db.GetRoot(), nullptr);
    EXPECT_EQ(AddItem(db, 77)->GetOID(), 9u);  // the freed numbers come back
    EXPECT_TRUE(db.Commit(1));
    db.Close();
    EXPECT_EQ(From4(ReadAll(mirror)), From4(ReadAll(path)));
}

TEST_F(DatabaseFixture, FailedCompactionKeepsBothOriginals)
{
    MakeDatabase(5);
    {
        HOdbDatabase db;
        ASSERT_TRUE(db.Open(path.c_str(), 3));
        Item(db, 3)->Remove();
        ASSERT_TRUE(db.Commit(0));
    }
    MakeMirror();
    const auto main = ReadAll(path);
    // The mirror's copy cannot be made: a directory has its name.
    std::filesystem::create_directory(mirror + ".dup");

    HOdbDatabase db;
    EXPECT_FALSE(db.Compact(path.c_str()));
    EXPECT_FALSE(db.IsOpen());
    EXPECT_EQ(ReadAll(path), main);
    EXPECT_EQ(ReadAll(mirror), main);
    EXPECT_FALSE(odbtest::FileExists(path + ".dup"));

    // A database held by a writer cannot be compacted.
    std::filesystem::remove(mirror + ".dup");
    HOdbDatabase writer;
    ASSERT_TRUE(writer.Open(path.c_str(), 3));
    HFileException cause(0);
    EXPECT_FALSE(db.Compact(path.c_str(), &cause));
    EXPECT_EQ(cause.GetCause(), 11);
    EXPECT_FALSE(odbtest::FileExists(path + ".dup"));
}

TEST_F(DatabaseFixture, FailedCommitClosesTheDatabase)
{
    // The heap is full: a sparse file as long as the last whole growth step
    // whose first step is followed by one used block, and a record that
    // fits no free block.
    MakeDatabase(2);
    std::filesystem::resize_file(path, 0x7FF80000);
    odbtest::WriteBytesAt(path, 0x80000, {0xF0, 0xFF, 0xEF, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0});
    odbtest::WriteBytesAt(path, 0x7FF80000 - 4, {0x00, 0x00, 0x08, 0x00});
    {
        HOdbDatabase db;
        ASSERT_TRUE(db.Open(path.c_str(), 3));
        Item(db, 2)->text = std::string(600000, 'b').c_str();
        Item(db, 2)->SetModified();
        EXPECT_FALSE(db.Commit(0));
        EXPECT_FALSE(db.IsOpen());
    }
    {
        HOdbDatabase db;
        ASSERT_TRUE(db.Open(path.c_str(), 1));
        EXPECT_EQ(Item(db, 2)->text.GetLength(), 4);  // the old record is intact
    }

    // A free list that leads out of the file is listed again around the
    // live blocks before anything is allocated: the commit succeeds and the
    // list is sound again.
    std::filesystem::remove(path);
    MakeDatabase(2);
    odbtest::WriteBytesAt(path, 8, {0, 0, 0, 0x10});
    {
        HOdbDatabase db;
        ASSERT_TRUE(db.Open(path.c_str(), 3));
        AddItem(db, 3);
        EXPECT_TRUE(db.Commit(1));
        EXPECT_TRUE(db.GetHeap().CheckFreeList());
        db.Close();
        ASSERT_TRUE(db.Open(path.c_str(), 1));
        EXPECT_EQ(Item(db, 2)->value, 1);
        EXPECT_EQ(Item(db, 4)->value, 3);
    }

    // Blocks that do not chain to the end of the file cannot be listed
    // again: the commit, mirrored or not, fails as for a damaged file
    // before it writes anything (the state word included) and closes.
    std::filesystem::remove(path);
    MakeDatabase(2);
    const int32_t record = RecordOffset(2);
    ASSERT_GT(record, 0);
    odbtest::WriteBytesAt(path, 8, {0, 0, 0, 0x10});
    odbtest::WriteBytesAt(path, static_cast<size_t>(record) - 12, {0xF0, 0xFF, 0xFF, 0x0F});  // its block size
    const std::vector<uint8_t> damaged = ReadAll(path);
    HOdbDatabase db;
    ASSERT_TRUE(db.Open(path.c_str(), 3));
    AddItem(db, 3);
    EXPECT_FALSE(db.Commit(0));
    EXPECT_FALSE(db.IsOpen());
    EXPECT_EQ(ReadAll(path), damaged);
    ASSERT_TRUE(db.Open(path.c_str(), 3));
    AddItem(db, 3);
    EXPECT_FALSE(db.Commit(1));
    EXPECT_FALSE(db.IsOpen());
    EXPECT_EQ(ReadAll(path), damaged);
    ASSERT_TRUE(db.Open(path.c_str(), 1));
    EXPECT_EQ(Item(db, 3)->value, 2);
}

// A file cut inside its free tail: the blocks no longer reach the end. The
// commit is refused before it marks the file, so the file still opens with
// every earlier commit, and the next commit is refused the same way.
TEST_F(DatabaseFixture, CommitToAFileCutInsideItsFreeTailFailsCleanly)
{
    MakeDatabase(5);
    MakeMirror();
    std::filesystem::resize_file(path, 0x40000);
    const std::vector<uint8_t> cut = ReadAll(path);
    for (int32_t flag : {1, 0}) {
        SCOPED_TRACE(flag);
        HOdbDatabase db;
        ASSERT_TRUE(db.Open(path.c_str(), 3));
        AddItem(db, 77);
        Item(db, 2)->value = 99;
        Item(db, 2)->SetModified();
        EXPECT_FALSE(db.Commit(flag));
        EXPECT_FALSE(db.IsOpen());
        EXPECT_EQ(ReadAll(path), cut);
        ASSERT_TRUE(db.Open(path.c_str(), 1));
        EXPECT_EQ(Item(db, 2)->value, 1);
        EXPECT_EQ(Item(db, 6)->value, 5);
    }
}

TEST_F(DatabaseFixture, CopyToSkipsObjectsThatDoNotLoad)
{
    MakeDatabase(3);
    const int32_t record = RecordOffset(3);
    ASSERT_GT(record, 0);
    odbtest::WriteBytesAt(path, static_cast<size_t>(record) + 14, {'X'});

    HOdbDatabase db;
    ASSERT_TRUE(db.Open(path.c_str(), 1));
    const std::string copyPath = dir.File("copy.odb");
    EXPECT_TRUE(db.CopyTo(copyPath.c_str(), true));
    EXPECT_FALSE(db.CopyTo(copyPath.c_str(), true));  // exists already
    db.Close();
    HOdbDatabase copy;
    ASSERT_TRUE(copy.Open(copyPath.c_str(), 1));
    EXPECT_EQ(copy.GetTree().GetCount(), 3);
    EXPECT_EQ(copy.LoadObject(3), nullptr);
    EXPECT_FALSE(copy.HasOID(3));
    EXPECT_EQ(Item(copy, 4)->value, 3);
}

// ---------------------------------------------------------------- crashes

namespace {

// Kills this process at the given pass of a commit step.
void KillAtStep(const char* step, int occurrence)
{
    platform::ArmFaults(std::string("odb.") + step + "@" + std::to_string(occurrence));
}

// Every item holds base + its number; a consistent database shows one base
// for all of them.
int32_t CommonBase(HOdbDatabase& db, int count)
{
    int32_t base = -1;
    for (int i = 1; i <= count; ++i) {
        OdbTestItem* item = Item(db, static_cast<uint32_t>(i + 1));
        if (!item)
            return -2;
        const int32_t itemBase = item->value - i;
        if (base == -1)
            base = itemBase;
        else if (base != itemBase)
            return -3;
    }
    return base;
}

}  // namespace

TEST_F(DatabaseFixture, KilledMirroredCommitLeavesAnOpenableCopy)
{
    constexpr int kItems = 700;
    struct KillPoint {
        const char* step;
        int occurrence;
        bool mainHasNewCommit;  // else the main file is refused
        bool mirrorOpens;
    };
    const KillPoint points[] = {
        {"main-marked", 1, false, true},    {"object-written", 300, false, true},
        {"tree-saved", 1, false, true},     {"header-written", 1, false, true},
        {"main-complete", 1, true, true},   {"mirror-marked", 1, true, false},
        {"mirror-range", 5, true, false},   {"mirror-copied", 1, true, false},
        {"mirror-complete", 1, true, true},
    };
    for (const KillPoint& point : points) {
        SCOPED_TRACE(point.step);
        std::filesystem::remove(path);
        std::filesystem::remove(mirror);
        MakeDatabase(kItems, "first");
        MakeMirror();
        {
            // A second commit that reaches both files.
            HOdbDatabase db;
            ASSERT_TRUE(db.Open(path.c_str(), 3));
            for (int i = 1; i <= kItems; ++i) {
                Item(db, static_cast<uint32_t>(i + 1))->value += 1000;
                Item(db, static_cast<uint32_t>(i + 1))->SetModified();
            }
            ASSERT_TRUE(db.Commit(1));
        }
        ASSERT_EQ(ReadAll(mirror), ReadAll(path));

        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            KillAtStep(point.step, point.occurrence);
            HOdbDatabase db;
            if (!db.Open(path.c_str(), 3))
                _exit(2);
            for (int i = 1; i <= kItems; ++i) {
                Item(db, static_cast<uint32_t>(i + 1))->value += 1000;
                Item(db, static_cast<uint32_t>(i + 1))->SetModified();
            }
            for (int i = 0; i < 50; ++i)
                AddItem(db, -1, "new");
            db.Commit(1);
            _exit(3);  // the kill point was never reached
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        ASSERT_EQ(WTERMSIG(status), SIGKILL);

        HOdbDatabase main;
        HFileException cause(0);
        const bool mainOpens = main.Open(path.c_str(), 1, &cause);
        EXPECT_EQ(mainOpens, point.mainHasNewCommit);
        if (mainOpens) {
            EXPECT_EQ(CommonBase(main, kItems), 2000);
            EXPECT_EQ(main.GetLastOID(), static_cast<uint32_t>(kItems + 51));
        } else {
            EXPECT_EQ(cause.GetCause(), 6);
        }
        HOdbDatabase copy;
        const bool mirrorOpens = copy.Open(mirror.c_str(), 1, &cause);
        EXPECT_EQ(mirrorOpens, point.mirrorOpens);
        if (mirrorOpens) {
            // Either every earlier commit, or the new one complete.
            const int32_t base = CommonBase(copy, kItems);
            EXPECT_EQ(base, point.mainHasNewCommit && std::strcmp(point.step, "mirror-complete") == 0 ? 2000 : 1000);
        }
        EXPECT_TRUE(mainOpens || mirrorOpens);
    }
}

// A commit without the mirror (the session store's) has nothing to restore
// from: killed after any of its writes, the file must still hold every
// earlier commit, and the next commits must not hand out a block in use.
TEST_F(DatabaseFixture, KilledUnmirroredCommitKeepsEveryEarlierCommit)
{
    constexpr int kItems = 120;
    constexpr int32_t kSessionGrowth = 4096;
    auto setItems = [](HOdbDatabase& db, int base, const std::string& text) {
        for (int i = 1; i <= kItems; ++i) {
            OdbTestItem* item = Item(db, static_cast<uint32_t>(i + 1));
            item->value = base + i;
            item->text = text.c_str();
            item->SetModified();
        }
    };
    int killedAfterWrites = 0;
    for (int writes = 1;; ++writes) {
        SCOPED_TRACE(writes);
        std::filesystem::remove(path);
        {
            HOdbDatabase db(kSessionGrowth);
            ASSERT_TRUE(db.Create(path.c_str(), 3));
            for (int i = 1; i <= kItems; ++i)
                AddItem(db, i, "first");
            ASSERT_TRUE(db.Commit(0));
            setItems(db, 1000, std::string(40, 's'));
            ASSERT_TRUE(db.Commit(0));
        }
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            KillAtStep("heap-write", writes);
            HOdbDatabase db(kSessionGrowth);
            if (!db.Open(path.c_str(), 3))
                _exit(2);
            setItems(db, 2000, std::string(300, 't'));
            for (int i = 0; i < 30; ++i)
                AddItem(db, -1, "new");
            db.Commit(0);
            _exit(3);  // fewer writes than asked for
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 3)
            break;
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        ++killedAfterWrites;

        HOdbDatabase db(kSessionGrowth);
        ASSERT_TRUE(db.Open(path.c_str(), 3));
        const int32_t base = CommonBase(db, kItems);
        EXPECT_TRUE(base == 1000 || base == 2000) << "base " << base;
        if (base == 1000) {
            EXPECT_EQ(std::string(Item(db, 2)->text.GetText()), std::string(40, 's'));
        }
        // The next commits allocate from what the killed one left; none of
        // them may land on a block that holds a live record.
        setItems(db, 3000, std::string(90, 'u'));
        for (int i = 0; i < 40; ++i)
            AddItem(db, 7, std::string(static_cast<size_t>(i * 13), 'v').c_str());
        ASSERT_TRUE(db.Commit(0));
        setItems(db, 4000, "w");
        ASSERT_TRUE(db.Commit(0));
        const uint32_t last = db.GetLastOID();
        db.Close();
        ASSERT_TRUE(db.Open(path.c_str(), 1));
        EXPECT_EQ(CommonBase(db, kItems), 4000);
        EXPECT_STREQ(Item(db, 2)->text.GetText(), "w");
        int added = 0;
        for (uint32_t oid = kItems + 2; oid <= last; ++oid) {
            OdbTestItem* item = Item(db, oid);
            if (item && item->value == 7) {
                EXPECT_EQ(item->text.GetLength(), added * 13);
                ++added;
            }
        }
        EXPECT_EQ(added, 40);
        db.Close();
    }
    EXPECT_GT(killedAfterWrites, 3);
}

// A writer killed at random moments, over and over, with and without the
// mirror: after each kill the file opens, or (mirrored only) is refused and
// restored from its mirror, and holds every commit the writer saw succeed,
// byte for byte, and at most the one commit it did not see end.
TEST_F(DatabaseFixture, KilledWriterAtRandomMomentsLosesNoAcknowledgedCommit)
{
    const auto textOf = [](int32_t value) { return std::string(static_cast<size_t>(value % 50) * 30, 'k'); };
    for (const int32_t flag : {0, 1}) {
        SCOPED_TRACE(flag);
        std::filesystem::remove(path);
        std::filesystem::remove(mirror);
        MakeDatabase(1);
        if (flag != 0)
            MakeMirror();
        int32_t initial = 0;
        {
            HOdbDatabase db;
            ASSERT_TRUE(db.Open(path.c_str(), 1));
            initial = db.GetTree().GetCount();
        }
        std::mt19937 random(static_cast<std::mt19937::result_type>(14 + flag));
        std::vector<std::pair<uint32_t, int32_t>> acknowledged;
        const int rounds = odbtest::KillRounds(15);
        for (int round = 0; round < rounds; ++round) {
            SCOPED_TRACE(round);
            int readEnd = -1;
            const pid_t child = odbtest::ForkWriter(readEnd, [&](int c) {
                HOdbDatabase db;
                if (!db.Open(path.c_str(), 3))
                    _exit(2);
                const int32_t value = round * 100000 + c;
                OdbTestItem* item = AddItem(db, value, textOf(value).c_str());
                if (!db.Commit(flag))
                    _exit(3);
                const uint32_t oid = item->GetOID();
                db.Close();
                return std::make_pair(oid, value);
            });
            ASSERT_GE(child, 0);
            odbtest::KillWriter(child, readEnd, static_cast<useconds_t>(1000 + random() % 20000), acknowledged);
            if (HasFatalFailure())
                return;

            HOdbDatabase db;
            HFileException cause(kFileErrorNone);
            if (!db.Open(path.c_str(), 1, &cause)) {
                // Killed while writing the file: only the mirror can help.
                ASSERT_EQ(flag, 1) << "cause " << cause.GetCause();
                ASSERT_EQ(cause.GetCause(), kFileErrorInvalidFile);
                std::filesystem::copy_file(mirror, path, std::filesystem::copy_options::overwrite_existing);
                ASSERT_TRUE(db.Open(path.c_str(), 1));
            }
            for (const auto& [oid, value] : acknowledged) {
                OdbTestItem* item = Item(db, oid);
                ASSERT_NE(item, nullptr) << "OID " << oid << " lost";
                ASSERT_EQ(item->value, value);
                ASSERT_EQ(std::string(item->text.GetText(), static_cast<size_t>(item->text.GetLength())),
                          textOf(value));
            }
            const int32_t extra = db.GetTree().GetCount() - initial - static_cast<int32_t>(acknowledged.size());
            EXPECT_TRUE(extra == 0 || extra == 1) << "objects beyond the acknowledged: " << extra;
            // A commit that did land without being seen counts as acknowledged
            // from now on (its OID is the last one).
            if (extra == 1) {
                const uint32_t last = db.GetLastOID();
                OdbTestItem* item = Item(db, last);
                ASSERT_NE(item, nullptr);
                acknowledged.emplace_back(last, item->value);
                ASSERT_EQ(std::string(item->text.GetText(), static_cast<size_t>(item->text.GetLength())),
                          textOf(item->value));
            }
            db.Close();
            // The next writer starts from a mirror equal to the file, as the
            // waiting open's repair leaves it.
            if (flag != 0)
                MakeMirror();
        }
        EXPECT_GE(acknowledged.size(), static_cast<size_t>(rounds));
    }
}

namespace {

TEST_F(DatabaseFixture, DamagedCapacityIsRefusedBeforeAnythingIsAllocated)
{
    MakeDatabase(3);
    const int32_t record = RecordOffset(3);
    ASSERT_GT(record, 0);
    odbtest::WriteBytesAt(path, static_cast<size_t>(record), {0xF0, 0xFF, 0xFF, 0x7F});
    HOdbDatabase db;
    ASSERT_TRUE(db.Open(path.c_str(), 1));
    try {
        db.LoadObject(3);
        ADD_FAILURE() << "a capacity beyond the file loaded";
    } catch (const HFileException& e) {
        EXPECT_EQ(e.GetCause(), kFileErrorEndOfFile);
    }
    ASSERT_NE(Item(db, 2), nullptr);  // the sound records still load
    EXPECT_EQ(Item(db, 2)->value, 1);
}

TEST_F(DatabaseFixture, ImpossibleTreeLevelIsRefusedAtOpen)
{
    MakeDatabase(3);
    const int32_t header = Int32At(ReadAll(path), 4);
    odbtest::WriteBytesAt(path, static_cast<size_t>(header) + 16, {0x88, 0x13, 0x00, 0x00});  // level 5000
    HOdbDatabase db;
    HFileException cause(kFileErrorNone);
    EXPECT_FALSE(db.Open(path.c_str(), 1, &cause));
    EXPECT_EQ(cause.GetCause(), kFileErrorInvalidFile);
}

}  // namespace

namespace {

// One commit of a chain: some items take new values and texts of a new
// length (their records move, their old blocks go free), and some new
// items come; the same seed gives the same chain in every process.
struct ChainState {
    std::vector<std::pair<int32_t, std::string>> items;  // index + 2 is the OID
};

std::vector<ChainState> PlanChain(unsigned seed, int commits, int initial)
{
    std::mt19937 random(seed);
    std::vector<ChainState> states(1);
    for (int i = 0; i < initial; ++i)
        states[0].items.emplace_back(i, "first");
    for (int c = 1; c <= commits; ++c) {
        ChainState next = states.back();
        for (auto& [value, text] : next.items) {
            if (random() % 3 != 0)
                continue;
            value = c * 10000 + static_cast<int32_t>(random() % 1000);
            text.assign(static_cast<size_t>(random() % 700), static_cast<char>('a' + c % 26));
        }
        for (int added = static_cast<int>(random() % 4); added > 0; --added)
            next.items.emplace_back(c * 10000 + 9999, std::string(static_cast<size_t>(random() % 300), 'n'));
        states.push_back(std::move(next));
    }
    return states;
}

// Brings an open database from state `from` to state `to` and commits
// without the mirror.
bool ApplyChainStep(HOdbDatabase& db, const ChainState& from, const ChainState& to)
{
    for (size_t i = 0; i < to.items.size(); ++i) {
        if (i < from.items.size()) {
            if (from.items[i] == to.items[i])
                continue;
            OdbTestItem* item = Item(db, static_cast<uint32_t>(i + 2));
            if (item == nullptr)
                return false;
            item->value = to.items[i].first;
            item->text = to.items[i].second.c_str();
            item->SetModified();
        } else {
            AddItem(db, to.items[i].first, to.items[i].second.c_str());
        }
    }
    return db.Commit(0);
}

// A new file at path that holds state, committed without the mirror.
void CreateChainFile(const std::string& path, int32_t growth, const ChainState& state)
{
    std::filesystem::remove(path);
    HOdbDatabase db(growth);
    ASSERT_TRUE(db.Create(path.c_str(), 3));
    for (const auto& [value, text] : state.items)
        AddItem(db, value, text.c_str());
    ASSERT_TRUE(db.Commit(0));
}

// Whether the file holds exactly the state.
bool HoldsChainState(HOdbDatabase& db, const ChainState& state)
{
    if (db.GetLastOID() != state.items.size() + 1)
        return false;
    for (size_t i = 0; i < state.items.size(); ++i) {
        OdbTestItem* item = Item(db, static_cast<uint32_t>(i + 2));
        if (item == nullptr || item->value != state.items[i].first ||
            std::string(item->text.GetText(), static_cast<size_t>(item->text.GetLength())) != state.items[i].second)
            return false;
    }
    return true;
}


}  // namespace

// The session store's setting: no mirror, growth step 4096, so that nearly
// every commit grows the file. A chain of commits is killed after each of
// its writes in turn; the file must then hold the state of the last commit
// that returned, or of the one in flight, never a mix, and later commits
// must go on from it.
TEST_F(DatabaseFixture, KilledChainOfUnmirroredCommitsAtTheSessionGrowthStepKeepsEveryAcknowledgedCommit)
{
    constexpr int32_t kSessionGrowth = 4096;
    constexpr int kCommits = 12;
    constexpr int kInitial = 40;
    for (const unsigned seed : {3u, 5u}) {
        SCOPED_TRACE(seed);
        const std::vector<ChainState> states = PlanChain(seed, kCommits, kInitial);
        auto makeStart = [&] { CreateChainFile(path, kSessionGrowth, states[0]); };
        // How many writes the whole chain makes.
        makeStart();
        {
            platform::ArmFaults("");
            HOdbDatabase db(kSessionGrowth);
            ASSERT_TRUE(db.Open(path.c_str(), 3));
            for (int c = 1; c <= kCommits; ++c)
                ASSERT_TRUE(ApplyChainStep(db, states[c - 1], states[c]));
        }
        const int total = platform::FaultPasses("odb.heap-write");
        ASSERT_GT(total, kCommits);
        // Every write while the run stays short; a sample spread over the
        // chain beyond that.
        const int stride = total > 60 ? total / 60 + 1 : 1;
        for (int writes = 1; writes <= total; writes += stride) {
            SCOPED_TRACE(writes);
            makeStart();
            int pipeEnds[2];
            ASSERT_EQ(pipe(pipeEnds), 0);
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                close(pipeEnds[0]);
                KillAtStep("heap-write", writes);
                HOdbDatabase db(kSessionGrowth);
                if (!db.Open(path.c_str(), 3))
                    _exit(2);
                for (int c = 1; c <= kCommits; ++c) {
                    if (!ApplyChainStep(db, states[c - 1], states[c]))
                        _exit(4);
                    const char done = 1;
                    if (write(pipeEnds[1], &done, 1) != 1)
                        _exit(5);
                }
                _exit(3);
            }
            close(pipeEnds[1]);
            int acknowledged = 0;
            char byte = 0;
            while (read(pipeEnds[0], &byte, 1) == 1)
                ++acknowledged;
            close(pipeEnds[0]);
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);

            HOdbDatabase db(kSessionGrowth);
            HFileException cause(kFileErrorNone);
            ASSERT_TRUE(db.Open(path.c_str(), 3, &cause)) << "cause " << cause.GetCause();
            const bool old = HoldsChainState(db, states[acknowledged]);
            const bool next = acknowledged < kCommits && HoldsChainState(db, states[acknowledged + 1]);
            ASSERT_TRUE(old || next) << "after " << acknowledged << " acknowledged commits";
            // The chain goes on from there.
            int at = next ? acknowledged + 1 : acknowledged;
            for (int c = at + 1; c <= kCommits && c <= at + 3; ++c)
                ASSERT_TRUE(ApplyChainStep(db, states[c - 1], states[c]));
            at = std::min(kCommits, at + 3);
            db.Close();
            HOdbDatabase reread(kSessionGrowth);
            ASSERT_TRUE(reread.Open(path.c_str(), 1));
            EXPECT_TRUE(HoldsChainState(reread, states[at]));
        }
    }
}

namespace {

// What a writer of the step-kill chains tells the test, one message each:
// a change it is about to commit (an OID takes a value, or goes), then the
// end of the commit once Commit returned true.
struct ChainMessage {
    int32_t kind;  // kChainSet, kChainDelete or kChainCommitted
    int32_t oid;
    int32_t value;
};
constexpr int32_t kChainSet = 1;
constexpr int32_t kChainDelete = 2;
constexpr int32_t kChainCommitted = 3;

// The text stored with a value: from none to some 2 KiB, so that records
// move between blocks of many sizes and the heap grows now and then.
std::string ChainText(int32_t value)
{
    const uint32_t v = static_cast<uint32_t>(value);
    return std::string(static_cast<size_t>((v * 2654435761u) % 2100u), static_cast<char>('a' + v % 26));
}

void SendChainMessage(int pipeEnd, int32_t kind, int32_t oid, int32_t value)
{
    const ChainMessage message{kind, oid, value};
    if (write(pipeEnd, &message, sizeof message) != static_cast<ssize_t>(sizeof message))
        _exit(4);
}

// One writer of the step-kill chains: opens the file and commits up to
// commits times without the mirror, each commit changing, adding and
// deleting a few objects; reports every change before its commit and the
// commit after it returned. Ends the process.
[[noreturn]] void RunChainWriter(const std::string& path, int32_t growth, unsigned seed, int round, int commits,
                                 int pipeEnd)
{
    std::mt19937 random(seed * 7919u + static_cast<unsigned>(round));
    HOdbDatabase db(growth);
    if (!db.Open(path.c_str(), 3))
        _exit(2);
    for (int c = 0; c < commits; ++c) {
        const uint32_t last = db.GetLastOID();
        for (int n = 1 + static_cast<int>(random() % 6); n > 0; --n) {
            const uint32_t oid = 2 + static_cast<uint32_t>(random() % (last > 1 ? last - 1 : 1));
            OdbTestItem* item = oid <= last ? Item(db, oid) : nullptr;
            if (item == nullptr)
                continue;
            item->value = round * 100000 + c * 100 + n;
            item->text = ChainText(item->value).c_str();
            item->SetModified();
            SendChainMessage(pipeEnd, kChainSet, static_cast<int32_t>(oid), item->value);
        }
        for (int n = static_cast<int>(random() % 4); n > 0; --n) {
            const int32_t value = round * 100000 + c * 100 + 50 + n;
            OdbTestItem* item = AddItem(db, value, ChainText(value).c_str());
            SendChainMessage(pipeEnd, kChainSet, static_cast<int32_t>(item->GetOID()), value);
        }
        if (random() % 5 == 0 && last > 2) {
            const uint32_t oid = 2 + static_cast<uint32_t>(random() % (last - 1));
            OdbTestItem* item = Item(db, oid);
            if (item != nullptr) {
                SendChainMessage(pipeEnd, kChainDelete, static_cast<int32_t>(oid), 0);
                item->Remove();
            }
        }
        if (!db.Commit(0))
            _exit(3);
        SendChainMessage(pipeEnd, kChainCommitted, 0, 0);
    }
    _exit(0);
}

// Whether the open database holds expected exactly (OID -> value; the
// text follows from the value); mismatch names the first difference.
bool HoldsObjects(HOdbDatabase& db, const std::map<uint32_t, int32_t>& expected, std::string& mismatch)
{
    if (db.GetTree().GetCount() != static_cast<int32_t>(expected.size()) + 1) {
        mismatch = "live OIDs " + std::to_string(db.GetTree().GetCount()) + ", expected " +
                   std::to_string(expected.size() + 1);
        return false;
    }
    for (const auto& [oid, value] : expected) {
        OdbTestItem* item = nullptr;
        try {
            item = Item(db, oid);
        } catch (const HFileException& e) {
            mismatch = "OID " + std::to_string(oid) + " throws " + std::to_string(e.GetCause());
            return false;
        } catch (const HException&) {
            mismatch = "OID " + std::to_string(oid) + " throws";
            return false;
        }
        if (item == nullptr || item->value != value || odbtest::ToStd(item->text) != ChainText(value)) {
            mismatch = "OID " + std::to_string(oid) + (item ? " holds " + std::to_string(item->value) : " lost") +
                       ", expected " + std::to_string(value);
            return false;
        }
    }
    return true;
}

}  // namespace

// Rounds of writers on one file without the mirror, each killed at one of
// the engine's commit steps (an object written, the tree saved, the header
// written, or any single write of the commit): damage that a killed commit
// leaves behind must not reach into a later round either. After every kill
// the file opens and holds every commit acknowledged so far; the commit in
// flight landed whole or not at all. Every growth step: the session
// store's 4096, where nearly every commit grows the file (a kill then leaves
// the grown tail unwritten), the default and exact growth.
TEST_F(DatabaseFixture, KilledCommitStepsInChainsKeepEveryAcknowledgedCommit)
{
#ifdef LR_ASAN
    // Hundreds of writer processes: the plain build's job.
    GTEST_SKIP() << "runs in the plain build";
#endif
    struct Step {
        const char* name;
        int passes;  // kills are spread over the first passes
    };
    const Step steps[] = {{"object-written", 24}, {"tree-saved", 6}, {"header-written", 6}, {"heap-write", 60}};
    const int rounds = odbtest::KillRounds(30);
    for (const int32_t growth : {HOdbDatabase::kDefaultGrowthStep, 4096, 0}) {
        for (const unsigned seed : {1u, 2u, 3u}) {
            SCOPED_TRACE("growth " + std::to_string(growth) + " seed " + std::to_string(seed));
            std::filesystem::remove(path);
            std::map<uint32_t, int32_t> acknowledged;
            {
                HOdbDatabase db(growth);
                ASSERT_TRUE(db.Create(path.c_str(), 3));
                for (int32_t i = 1; i <= 30; ++i) {
                    OdbTestItem* item = AddItem(db, i, ChainText(i).c_str());
                    acknowledged[item->GetOID()] = i;
                }
                ASSERT_TRUE(db.Commit(0));
            }
            std::mt19937 random(seed);
            int killed = 0;
            for (int round = 1; round <= rounds; ++round) {
                SCOPED_TRACE(round);
                const Step& step = steps[random() % std::size(steps)];
                const int pass = 1 + static_cast<int>(random() % static_cast<unsigned>(step.passes));
                SCOPED_TRACE(std::string(step.name) + "@" + std::to_string(pass));
                int ends[2];
                ASSERT_EQ(pipe(ends), 0);
                const pid_t child = fork();
                ASSERT_GE(child, 0);
                if (child == 0) {
                    close(ends[0]);
                    KillAtStep(step.name, pass);
                    RunChainWriter(path, growth, seed, round, 8, ends[1]);
                }
                close(ends[1]);
                std::map<uint32_t, int32_t> pending = acknowledged;  // with the commit in flight
                bool inFlight = false;
                ChainMessage message{};
                while (read(ends[0], &message, sizeof message) == static_cast<ssize_t>(sizeof message)) {
                    if (message.kind == kChainCommitted) {
                        acknowledged = pending;
                        inFlight = false;
                    } else {
                        inFlight = true;
                        if (message.kind == kChainSet)
                            pending[static_cast<uint32_t>(message.oid)] = message.value;
                        else
                            pending.erase(static_cast<uint32_t>(message.oid));
                    }
                }
                close(ends[0]);
                int status = 0;
                ASSERT_EQ(waitpid(child, &status, 0), child);
                if (WIFSIGNALED(status))
                    ++killed;
                else
                    ASSERT_EQ(WEXITSTATUS(status), 0) << "the writer failed";

                HOdbDatabase db(growth);
                HFileException cause(kFileErrorNone);
                ASSERT_TRUE(db.Open(path.c_str(), 3, &cause)) << "cause " << cause.GetCause();
                std::string asAcknowledged;
                std::string asInFlight;
                if (HoldsObjects(db, acknowledged, asAcknowledged))
                    continue;
                ASSERT_TRUE(inFlight && HoldsObjects(db, pending, asInFlight))
                    << asAcknowledged << "; with the commit in flight: " << asInFlight;
                acknowledged = pending;  // it landed whole
            }
            EXPECT_GT(killed, rounds / 2);
        }
    }
}

// A commit killed after it grew the file leaves the grown tail unwritten:
// the next commit lists it as free space and uses it, instead of growing
// behind it and leaving a stretch in the file that no block describes.
TEST_F(DatabaseFixture, UnwrittenTailOfAKilledGrowthIsUsedByTheNextCommit)
{
    for (const int32_t growth : {HOdbDatabase::kDefaultGrowthStep, 4096, 0}) {
        SCOPED_TRACE(growth);
        std::filesystem::remove(path);
        {
            HOdbDatabase db(growth);
            ASSERT_TRUE(db.Create(path.c_str(), 3));
            for (int i = 1; i <= 20; ++i)
                AddItem(db, i, "first");
            ASSERT_TRUE(db.Commit(0));
        }
        const uintmax_t before = std::filesystem::file_size(path);
        // A record larger than any free block: the commit grows the file.
        const std::string large(600000, 'g');
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            KillAtStep("object-written", 1);
            HOdbDatabase db(growth);
            if (!db.Open(path.c_str(), 3))
                _exit(2);
            AddItem(db, 99, large.c_str());
            db.Commit(0);
            _exit(3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        const uintmax_t grown = std::filesystem::file_size(path);
        ASSERT_GT(grown, before);

        HOdbDatabase db(growth);
        ASSERT_TRUE(db.Open(path.c_str(), 3));
        AddItem(db, 99, large.c_str());
        Item(db, 2)->value = 1000;
        Item(db, 2)->SetModified();
        ASSERT_TRUE(db.Commit(0));
        EXPECT_TRUE(db.GetHeap().CheckFreeList());
        EXPECT_TRUE(db.GetHeap().CheckEnd());
        db.Close();
        // The large record went into the tail, not behind it (exact growth
        // still adds the blocks of the new tree pages).
        EXPECT_LT(std::filesystem::file_size(path), grown + large.size() / 2);
        if (growth != 0) {
            EXPECT_EQ(std::filesystem::file_size(path), grown);
        }
        ASSERT_TRUE(db.Open(path.c_str(), 1));
        EXPECT_EQ(Item(db, 2)->value, 1000);
        EXPECT_EQ(Item(db, 21)->value, 20);
        EXPECT_EQ(Item(db, 22)->text.GetLength(), static_cast<int32_t>(large.size()));
    }
}

// A write or sync that the disk refuses during a commit without the mirror
// (at each write of the commit in turn, and at the sync that ends it): the
// commit reports the failure, the database is closed, and the file holds
// every earlier commit. What failed after the tree switched to the new
// records (a write that frees old blocks, the sync that ends the commit)
// may leave the failed commit in the file, but only whole. The next commits
// go on from there. A real refusal too: a file that may not grow (the size
// limit of the process).
TEST_F(DatabaseFixture, RefusedWriteOrSyncFailsTheCommitAndKeepsEveryEarlierCommit)
{
    for (const int32_t growth : {HOdbDatabase::kDefaultGrowthStep, 4096}) {
        SCOPED_TRACE(growth);
        const std::vector<ChainState> states = PlanChain(11, 4, 60);
        const std::string base = dir.File("base.odb");
        CreateChainFile(base, growth, states[0]);
        {
            HOdbDatabase db(growth);
            ASSERT_TRUE(db.Open(base.c_str(), 3));
            ASSERT_TRUE(ApplyChainStep(db, states[0], states[1]));
        }
        auto fresh = [&] {
            std::filesystem::copy_file(base, path, std::filesystem::copy_options::overwrite_existing);
        };
        // The writes of the commit from state 1 to state 2.
        fresh();
        {
            platform::ArmFaults("");
            HOdbDatabase db(growth);
            ASSERT_TRUE(db.Open(path.c_str(), 3));
            ASSERT_TRUE(ApplyChainStep(db, states[1], states[2]));
        }
        const int writes = platform::FaultPasses("odb.heap-write");
        ASSERT_GT(writes, 2);
        std::vector<std::string> failures = {"odb.object-written@1:fail", "odb.tree-saved@1:fail",
                                             "odb.header-written@1:fail"};
        for (int w = 1; w <= writes; ++w)
            failures.push_back("odb.heap-write@" + std::to_string(w) + ":fail");
        for (const std::string& failure : failures) {
            SCOPED_TRACE(failure);
            fresh();
            HOdbDatabase db(growth);
            ASSERT_TRUE(db.Open(path.c_str(), 3));
            platform::ArmFaults(failure);
            EXPECT_FALSE(ApplyChainStep(db, states[1], states[2]));
            platform::ArmFaults("");
            EXPECT_FALSE(db.IsOpen());
            ASSERT_TRUE(db.Open(path.c_str(), 3));
            const bool landed = HoldsChainState(db, states[2]);
            EXPECT_TRUE(landed || HoldsChainState(db, states[1]));
            const int from = landed ? 2 : 1;
            for (int c = from + 1; c <= 4; ++c)
                ASSERT_TRUE(ApplyChainStep(db, states[c - 1], states[c]));
            db.Close();
            ASSERT_TRUE(db.Open(path.c_str(), 1));
            EXPECT_TRUE(HoldsChainState(db, states[4]));
        }

        // The process may not make the file any longer: a commit that needs
        // to grow it fails, in the writer, and leaves the file as it was.
        fresh();
        const std::vector<uint8_t> before = ReadAll(path);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{static_cast<rlim_t>(before.size()), static_cast<rlim_t>(before.size())};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(2);
            HOdbDatabase db(growth);
            if (!db.Open(path.c_str(), 3))
                _exit(3);
            AddItem(db, 5, std::string(static_cast<size_t>(growth) + 1000, 'x').c_str());
            const bool committed = db.Commit(0);
            _exit(committed ? 4 : db.IsOpen() ? 5 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(ReadAll(path), before);
        HOdbDatabase db(growth);
        ASSERT_TRUE(db.Open(path.c_str(), 1));
        EXPECT_TRUE(HoldsChainState(db, states[1]));
    }
}
