// How the SQLite engine names and opens a database file: every name of one
// file (through a linked folder, a link to the file, a relative path) locks
// as that one file and finds its journal, and a read-only open reads the
// file without write access yet still rolls back what a killed writer left.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/HException.h"
#include "objdb/HSQLiteDatabase.h"
#include "objdb/HSQLiteVfs.h"
#include "tests/objdb/OdbTestItem.h"
#include "tests/objdb/OdbTestSupport.h"

namespace {

using odbtest::AddItem;
using odbtest::Item;

constexpr int kItems = 5;

struct FileNameFixture : ::testing::Test {
    odbtest::ScratchDir dir;
    std::string folder = dir.File("data");
    std::string path = folder + "/main.odbx";

    void SetUp() override
    {
        std::filesystem::create_directory(folder);
        HSQLiteDatabase db;
        ASSERT_TRUE(db.Create(path.c_str(), 3)) << db.GetErrorMessage().GetText();
        for (int i = 1; i <= kItems; ++i)
            AddItem(db, i, "original");
        ASSERT_TRUE(db.Commit(0));
        ASSERT_TRUE(db.Close());
    }

    // The journal beside the file still holds a transaction to roll back.
    bool JournalIsHot() const
    {
        static const unsigned char kMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
        const std::vector<uint8_t> bytes = odbtest::ReadAll(path + "-journal");
        return bytes.size() >= sizeof kMagic && std::memcmp(bytes.data(), kMagic, sizeof kMagic) == 0;
    }

    // The database as it was made: every item there with its first value.
    void ExpectOriginal(HSQLiteDatabase& db)
    {
        EXPECT_EQ(db.GetLastOID(), static_cast<uint32_t>(kItems + 1));
        for (int i = 1; i <= kItems; ++i) {
            odbtest::OdbTestItem* item = Item(db, static_cast<uint32_t>(i + 1));
            ASSERT_NE(item, nullptr) << "OID " << i + 1;
            EXPECT_EQ(item->value, i);
            EXPECT_STREQ(item->text.GetText(), "original");
        }
    }

    // A writer in a child process that opens the file under name (from the
    // folder cwd when not empty), changes every item and adds many more, so
    // that changed pages reach the file ahead of a commit, says so and waits
    // to be killed. -1 when it could not be started or failed.
    pid_t StartWriter(const std::string& name, const std::string& cwd)
    {
        int readEnd = -1;
        const pid_t child = odbtest::ForkWriter(readEnd, [&](int c) {
            if (c > 0)
                for (;;)
                    pause();
            if (!cwd.empty() && chdir(cwd.c_str()) != 0)
                _exit(2);
            // Kept open until the kill.
            auto* db = new HSQLiteDatabase();
            if (!db->Open(name.c_str(), 3))
                _exit(3);
            sqlite3_exec(db->GetConnection(), "PRAGMA cache_size = 1", nullptr, nullptr, nullptr);
            for (int i = 1; i <= kItems; ++i) {
                odbtest::OdbTestItem* item = Item(*db, static_cast<uint32_t>(i + 1));
                if (item == nullptr)
                    _exit(4);
                item->value = -i;
                item->SetModified();
            }
            for (int i = 0; i < 200; ++i)
                AddItem(*db, 1000 + i, std::string(600, 'w').c_str());
            if (!db->Commit(0))
                _exit(5);
            return std::make_pair(uint32_t{0}, int32_t{0});
        });
        if (child < 0)
            return -1;
        int32_t record[2];
        const bool started = read(readEnd, record, sizeof record) == static_cast<ssize_t>(sizeof record);
        close(readEnd);
        if (!started) {
            waitpid(child, nullptr, 0);
            return -1;
        }
        return child;
    }
};

void KillChild(pid_t child)
{
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
}

// The access the open descriptor of the file at path has (-1: none open).
int OpenAccessOf(const std::string& path)
{
    const std::filesystem::path wanted = std::filesystem::canonical(path);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
        if (error || target != wanted)
            continue;
        const int fd = std::stoi(entry.path().filename().string());
        const int flags = fcntl(fd, F_GETFL);
        if (flags >= 0)
            return flags & O_ACCMODE;
    }
    return -1;
}

}  // namespace

// A writer that reached the file through another name holds the very file
// the real name opens, and the journal it leaves when it is killed lies
// where an opener under the real name looks: a read-only open inside a
// read hold (as a page's) rolls it back, and the file is as it was.
TEST_F(FileNameFixture, EveryNameOfTheFileLocksItAndFindsItsJournal)
{
    const std::string linkedFolder = dir.File("linked");
    std::filesystem::create_directory_symlink(folder, linkedFolder);
    const std::string fileLink = dir.File("alias.odbx");
    std::filesystem::create_symlink(path, fileLink);
    struct Case {
        const char* label;
        std::string name;
        std::string cwd;
    };
    const std::vector<Case> cases = {
        {"linked folder", linkedFolder + "/main.odbx", ""},
        {"link to the file", fileLink, ""},
        {"relative path", "data/main.odbx", dir.Path()},
        {"dot folders", folder + "/./../data/main.odbx", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const pid_t writer = StartWriter(c.name, c.cwd);
        ASSERT_GT(writer, 0);
        EXPECT_TRUE(JournalIsHot());

        HSQLiteDatabase blocked;
        HFileException cause(kFileErrorNone);
        EXPECT_FALSE(blocked.Open(path.c_str(), 1, &cause));
        EXPECT_EQ(cause.GetCause(), kFileErrorLockViolation);
        KillChild(writer);

        {
            HSQLiteDatabase::ReadHoldScope hold;
            HSQLiteDatabase db;
            ASSERT_TRUE(db.Open(path.c_str(), 1, nullptr, 5)) << db.GetErrorMessage().GetText();
            ExpectOriginal(db);
        }
        EXPECT_FALSE(JournalIsHot());
    }
}

// A read-only open reads the file through a descriptor without write
// access; only a hot journal makes it open the file read-write to roll the
// journal back. Either way the database stays read-only to the program.
TEST_F(FileNameFixture, ReadOnlyOpenWritesOnlyToRollBackAHotJournal)
{
    {
        HSQLiteDatabase db;
        ASSERT_TRUE(db.Open(path.c_str(), 1));
        EXPECT_EQ(OpenAccessOf(path), O_RDONLY);
        ExpectOriginal(db);
    }
    const pid_t writer = StartWriter(path, "");
    ASSERT_GT(writer, 0);
    KillChild(writer);
    ASSERT_TRUE(JournalIsHot());
    HSQLiteDatabase db;
    ASSERT_TRUE(db.Open(path.c_str(), 1)) << db.GetErrorMessage().GetText();
    EXPECT_EQ(OpenAccessOf(path), O_RDWR);
    EXPECT_FALSE(db.IsWritable());
    ExpectOriginal(db);
    EXPECT_FALSE(JournalIsHot());
}

// Only an absolute name without empty, "." or ".." folders (and without the
// '\\' the program's own file calls take for '/') is used as it stands.
TEST(SQLiteVfsTest, PlainAbsolutePaths)
{
    const struct {
        const char* path;
        bool plain;
    } cases[] = {
        {"/srv/lr/data/user.odbx", true},
        {"/a/.hidden/..x/b.odbx", true},
        {"/b.odbx", true},
        {"", false},
        {"/", false},
        {"data/user.odbx", false},
        {"/srv//data/user.odbx", false},
        {"/srv/./data/user.odbx", false},
        {"/srv/../data/user.odbx", false},
        {"/srv/data/..", false},
        {"/srv/data/", false},
        {"/srv\\data/user.odbx", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sqlitevfs::IsPlainAbsolutePath(c.path), c.plain) << c.path;
    EXPECT_FALSE(sqlitevfs::IsPlainAbsolutePath(nullptr));
}
