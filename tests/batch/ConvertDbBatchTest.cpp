// The conversion of heap-file databases in process and through "lr -x":
// sound files become SQLite files with their object ids, a damaged file
// with a sound mirror is converted from the mirror, a damaged pair stops the
// run before anything is written, an existing converted file is never
// replaced, and the old files are backed up or removed only at the end.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/HLRSystem.h"
#include "batch/HConvertDatabaseBatchCommand.h"
#include "objdb/HOdbDatabase.h"
#include "objdb/HSQLiteDatabase.h"
#include "server/HCGIArgs.h"
#include "server/HLRServer.h"
#include "server/StaticSetup.h"
#include "system/SystemClasses.h"
#include "tests/system/SystemTestSupport.h"

namespace {

namespace fs = std::filesystem;

// Runs the conversion command inside the test process on heap files built below the fixture's
// directory, then judges it by its return value, its log and the files left on disk. MakeOdb
// writes sound inputs and Damage spoils a chosen record in one. Run then executes the command and
// hands back the log text, which the tests search for messages. The SQLite results are read from
// outside by the sqlite3 program through Shell, so that program must be installed. Several tests
// call Run more than once, and the later runs depend on the files the earlier ones left.
std::string Slurp(const std::string& path)
{
    // A file that cannot be opened yields an empty string, so a missing log shows up as a failed
    // search in the caller, not as an error here.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Collects what the command prints to standard output. The exit status and standard error are not
// looked at, so a failing command shows up as text that differs from what the caller expects.
std::string Shell(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        out += buffer;
    pclose(pipe);
    // Trailing line ends are cut so that a result such as "5\n" compares equal to "5".
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

class ConvertDbBatchTest : public systest::UserDirTest {
protected:
    ConvertDbBatchTest() : systest::UserDirTest("lr-convertdb") {}

    void SetUp() override
    {
        systest::UserDirTest::SetUp();
        RegisterSystemClasses();
    }

    // The application object the command is made with.
    HLRSystem application_;

    // A heap file with a root and count more objects (ids 2 .. count + 1).
    void MakeOdb(const std::string& path, int count)
    {
        fs::create_directories(fs::path(path).parent_path());
        HOdbDatabase db;
        // A failed ASSERT leaves this helper but not the test that called it, and it needs a
        // function returning void. The helper therefore cannot return a success flag.
        ASSERT_TRUE(db.Create(path.c_str(), 3));
        for (int i = 0; i < count; ++i) {
            HPersist* item = db.CreateObject("Object");
            static_cast<HObject*>(item)->SetPropertyInt("N", i);
            ASSERT_TRUE(item->Insert());
        }
        ASSERT_TRUE(db.Commit(0));
        db.Close();
    }

    // Overwrites the payload of the object with that id.
    void Damage(const std::string& path, uint32_t oid)
    {
        // The object's place in the file is taken from the heap's own lookup tree, and the
        // database is closed again before the raw bytes are changed.
        int32_t offset = 0;
        {
            HOdbDatabase db;
            ASSERT_TRUE(db.Open(path.c_str(), 1));
            offset = db.GetTree().Lookup(oid);
            db.Close();
        }
        // Stops before the write if the lookup gave no usable offset; otherwise the junk would
        // land near the start of the file.
        ASSERT_GT(offset, 0);
        // Opening for both input and output keeps the existing contents; output alone would
        // truncate the file. The junk covers bytes offset + 8 to offset + 31.
        std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(offset + 8);
        const std::string junk(24, '\xff');
        file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }

    bool Run(const std::vector<std::string>& extra, std::string& log)
    {
        HCGIArgs args;
        for (const char* name : {"-x", "ConvertDb"})
            args.AddNamed(name);
        for (const std::string& name : extra)
            args.AddNamed(name.c_str());
        // A new command object for each run keeps parsed options from one run out of the next,
        // while application_ is shared by the runs of a test.
        HConvertDatabaseBatchCommand command(application_);
        ::testing::internal::CaptureStdout();
        const bool result = command.Run(GetProgramServer(), args);
        ::testing::internal::GetCapturedStdout();
        log = Slurp(dir_ + "/ConvertDb.log");
        return result;
    }
};

TEST_F(ConvertDbBatchTest, SoundFilesAreConvertedWithTheirIdsAndCleanedUp)
{
    MakeOdb(Data("lr.odb"), 3);
    MakeOdb(Data("ws1/c1.odb"), 5);
    { std::ofstream(Data("ws1/c1.odb.bak")) << "old"; }
    MakeOdb(Data("check/lr.odb"), 1);  // a stale backup is emptied, not converted

    std::string log;
    ASSERT_TRUE(Run({}, log)) << log;
    // The expected number is the last object id: the root takes 1, so 3 more objects end at 4 and
    // 5 more end at 6.
    for (const auto& [name, last] : {std::pair<std::string, int>{"lr", 4}, {"ws1/c1", 6}}) {
        const std::string target = Data(name + ".odbx");
        EXPECT_EQ(Shell("sqlite3 '" + target + "' 'PRAGMA integrity_check'"), "ok") << name;
        // SQLite keeps the highest id handed out for an AUTOINCREMENT table in sqlite_sequence, so
        // this also shows where numbering goes on after the conversion.
        EXPECT_EQ(Shell("sqlite3 '" + target + "' \"SELECT seq FROM sqlite_sequence WHERE name='kr_main'\""),
                  std::to_string(last))
            << name;
        EXPECT_FALSE(fs::exists(Data(name + ".odb"))) << name;
    }
    EXPECT_FALSE(fs::exists(Data("ws1/c1.odb.bak")));
    EXPECT_FALSE(fs::exists(Data("check/lr.odb")));
    EXPECT_FALSE(fs::exists(Data("check/lr.odbx")));
    EXPECT_NE(log.find("Complete database convert"), std::string::npos) << log;
}

TEST_F(ConvertDbBatchTest, MirrorStandsInForADamagedFileAndADamagedPairStopsEverything)
{
    MakeOdb(Data("lr.odb"), 3);
    MakeOdb(Data("ws1/c1.odb"), 4);
    // The mirror has to be copied before the damage is done, or it would carry the same bad
    // record.
    fs::copy_file(Data("ws1/c1.odb"), Data("ws1/c1.odb.mrr"));
    Damage(Data("ws1/c1.odb"), 3);

    std::string log;
    ASSERT_TRUE(Run({"-nc"}, log)) << log;
    EXPECT_NE(log.find("Notice: use mirror because mirror is valid: " + Data("ws1/c1.odb.mrr")), std::string::npos)
        << log;
    // The root and 4 objects make 5 rows, so object 3, spoiled in the main file, has come through
    // from the mirror.
    EXPECT_EQ(Shell("sqlite3 '" + Data("ws1/c1.odbx") + "' 'SELECT count(*) FROM kr_main'"), "5");
    // "-nc" keeps the old files.
    EXPECT_TRUE(fs::exists(Data("ws1/c1.odb")));
    EXPECT_TRUE(fs::exists(Data("lr.odb")));

    // Both damaged: every file is checked, the bad one is named, and nothing
    // is converted.
    fs::remove(Data("lr.odbx"));
    // The first run's results must go, because an existing converted file is itself a reason for
    // the next run to fail.
    fs::remove(Data("ws1/c1.odbx"));
    Damage(Data("ws1/c1.odb.mrr"), 3);
    EXPECT_FALSE(Run({}, log));
    EXPECT_NE(log.find("Database and mirror corrupt: " + Data("ws1/c1.odb")), std::string::npos) << log;
    EXPECT_NE(log.find("NG: " + Data("ws1/c1.odb")), std::string::npos) << log;
    // lr.odb is sound, yet it stays unconverted because of the bad pair elsewhere.
    EXPECT_FALSE(fs::exists(Data("lr.odbx")));
    EXPECT_TRUE(fs::exists(Data("lr.odb")));
}

TEST_F(ConvertDbBatchTest, ExistingConvertedFileIsNeverReplaced)
{
    MakeOdb(Data("lr.odb"), 2);
    MakeOdb(Data("user.odb"), 2);
    { std::ofstream(Data("user.odbx")) << "in use since an earlier run"; }
    const std::string before = Slurp(Data("user.odbx"));

    std::string log;
    EXPECT_FALSE(Run({}, log));
    EXPECT_NE(log.find(Data("user.odbx")), std::string::npos) << log;
    EXPECT_EQ(Slurp(Data("user.odbx")), before);
    // user.odbx blocks the whole run, including lr.odb, whose own target is free.
    EXPECT_FALSE(fs::exists(Data("lr.odbx")));
    EXPECT_TRUE(fs::exists(Data("lr.odb")));
    EXPECT_TRUE(fs::exists(Data("user.odb")));
}

TEST_F(ConvertDbBatchTest, CheckOnlyBackupInstallModeAndRollback)
{
    std::string log;
    // With no database in place yet the run counts as failed, so this step has to come before the
    // first MakeOdb.
    EXPECT_FALSE(Run({}, log));
    EXPECT_NE(log.find("Database file does not exist"), std::string::npos) << log;

    MakeOdb(Data("lr.odb"), 2);
    fs::copy_file(Data("lr.odb"), Data("lr.odb.mrr"));
    ASSERT_TRUE(Run({"-c"}, log)) << log;
    EXPECT_NE(log.find("Check OK"), std::string::npos);
    EXPECT_EQ(log.find("Complete database convert"), std::string::npos);
    EXPECT_FALSE(fs::exists(Data("lr.odbx")));

    // Install mode with a backup: the old files move below the backup
    // folder at their path under the user data directory.
    const std::string backupBase = dir_ + "/saved";
    fs::create_directories(backupBase);
    ASSERT_TRUE(Run({"-install", "-b", backupBase + "/"}, log)) << log;
    EXPECT_NE(log.find("Backup databases OK"), std::string::npos) << log;
    std::vector<fs::path> backups;
    for (const auto& entry : fs::directory_iterator(backupBase))
        backups.push_back(entry.path());
    // Fatal on purpose of the lines below, which index backups[0].
    ASSERT_EQ(backups.size(), 1u);
    // rfind with position 0 matches at the very start only, which makes this a test for the
    // prefix.
    EXPECT_EQ(backups[0].filename().string().rfind("odbbackup", 0), 0u);
    EXPECT_TRUE(fs::exists(backups[0] / "lr/data/lr.odb"));
    EXPECT_TRUE(fs::exists(backups[0] / "lr/data/lr.odb.mrr"));
    EXPECT_FALSE(fs::exists(Data("lr.odb")));
    const std::string status = Slurp(dir_ + "/ConvertDb.status");
    EXPECT_EQ(status.rfind("1\tCheck\t0\t-1\n", 0), 0u) << status;
    EXPECT_NE(status.find("\tConvert\t"), std::string::npos) << status;
    // The tab, the 7 letters of "Success" and the newline make 9 characters, so this compares the
    // end of the status file.
    EXPECT_EQ(status.substr(status.size() - 9), "\tSuccess\n") << status;
    EXPECT_FALSE(fs::exists(dir_ + "/ConvertDb.beat"));

    // Roll back: the converted files of listed databases go.
    MakeOdb(Data("ws1/c1.odb"), 1);
    { std::ofstream(Data("ws1/c1.odbx")) << "x"; }
    // The converted file holds just "x", so its removal cannot depend on its being a sound SQLite
    // database. The heap file beside it must survive.
    ASSERT_TRUE(Run({"-rollback"}, log)) << log;
    EXPECT_FALSE(fs::exists(Data("ws1/c1.odbx")));
    EXPECT_TRUE(fs::exists(Data("ws1/c1.odb")));
}

TEST_F(ConvertDbBatchTest, FailedConversionTakesBackWhatTheRunWrote)
{
    for (const char* name : {"a", "b", "c", "d", "e"})
        MakeOdb(Data(std::string("ws1/") + name + ".odb"), 2);
    // The third target cannot be written.
    fs::create_directories(Data("ws1/c.odbx"));
    std::string log;
    EXPECT_FALSE(Run({}, log));
    // The directory standing at the target's name is met during conversion, not by the check for
    // existing converted files, so the rollback path is reached.
    EXPECT_NE(log.find("Failed to convert, " + Data("ws1/c.odb")), std::string::npos) << log;
    EXPECT_NE(log.find("Database files are rolled back"), std::string::npos) << log;
    // "c" is left out because the directory made above still stands at its target name. The heap
    // files remain since they are removed only after a complete run.
    for (const char* name : {"a", "b", "d", "e"}) {
        EXPECT_FALSE(fs::exists(Data(std::string("ws1/") + name + ".odbx"))) << name;
        EXPECT_TRUE(fs::exists(Data(std::string("ws1/") + name + ".odb"))) << name;
    }
}

TEST_F(ConvertDbBatchTest, BadArgumentsFailBeforeAnything)
{
    MakeOdb(Data("lr.odb"), 1);
    std::string log;
    EXPECT_FALSE(Run({"-odb"}, log));
    EXPECT_FALSE(Run({"-odb", Data("missing.odb")}, log));
    { std::ofstream(Data("upper.ODB")) << "x"; }
    EXPECT_FALSE(Run({"-odb", Data("upper.ODB")}, log));
    // A bad "-odb" value must not fall back to converting the whole data directory, which holds a
    // sound lr.odb.
    EXPECT_FALSE(fs::exists(Data("lr.odbx")));
    // One named file only.
    MakeOdb(Data("ws1/c1.odb"), 1);
    ASSERT_TRUE(Run({"-odb", Data("ws1/c1.odb"), "-nc"}, log)) << log;
    EXPECT_TRUE(fs::exists(Data("ws1/c1.odbx")));
    EXPECT_FALSE(fs::exists(Data("lr.odbx")));
}

}  // namespace
