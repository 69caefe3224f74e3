// The database inspector in process: its options, what "view" prints at
// each depth, deletion with and without loading, and "check" over sound,
// damaged and locked files with the dumps of bad records.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/HLRSystem.h"
#include "batch/HDatabaseBatchCommand.h"
#include "core/FileSystem.h"
#include "objdb/HDWordMap.h"
#include "objdb/HSQLiteDatabase.h"
#include "objdb/HStringMap.h"
#include "objdb/HTarget.h"
#include "server/HCGIArgs.h"
#include "server/HLRServer.h"
#include "server/StaticSetup.h"
#include "tests/system/SystemTestSupport.h"

namespace {

namespace fs = std::filesystem;

// Drives the inspector command in process on small SQLite databases and checks its result, its log
// and the records that remain. SetUp moves the process into a directory of its own, where the log
// is written, and TearDown moves it back. MakeDatabase builds a fixed object tree whose ids the
// tests name directly, and Run executes one command line and returns that run's log. Option
// parsing is tested apart from this, by calling ParseArgs and reading what it prints.
class DatabaseBatchTest : public systest::UserDirTest {
protected:
    DatabaseBatchTest() : systest::UserDirTest("lr-database") {}
    void SetUp() override
    {
        systest::UserDirTest::SetUp();
        char buffer[4096];
        // If the current directory cannot be read, "." is kept, and the later return then leaves
        // the process where it is.
        previous_ = getcwd(buffer, sizeof buffer) != nullptr ? buffer : ".";
        // The command writes its log into the current directory.
        fs::create_directories(dir_ + "/cwd");
        ASSERT_EQ(0, chdir((dir_ + "/cwd").c_str()));
    }
    void TearDown() override
    {
        // The working directory belongs to the whole process, so it is restored before the base
        // class tears down. ADD_FAILURE records a problem without returning, so the base TearDown
        // still runs.
        if (chdir(previous_.c_str()) != 0)
            ADD_FAILURE() << "cannot return to " << previous_;
        systest::UserDirTest::TearDown();
    }

    std::string LogPath() const { return dir_ + "/cwd/Database.log"; }
    // The application object the command is made with.
    HLRSystem application_;

    // A database "lr": root property "Name", a contained "Child" with a
    // property and a DWordMap "Map" of two members, and a string map.
    // OIDs: 1 the database's root, 2 "lr", 3 the child, 4 the map, 5 and 7
    // the members (6 is the map's node).
    void MakeDatabase(const std::string& path)
    {
        fs::create_directories(fs::path(path).parent_path());
        HSQLiteDatabase db;
        ASSERT_TRUE(db.Create(path.c_str(), 3));
        HObject* root = db.CreateObject("Object");
        // The tests rely on the ids listed above, so adding an object here or changing the order
        // in which they are attached can shift them.
        ASSERT_NE(db.SetRootObject("lr", root), 0);
        root->SetPropertyCString("Name", "top");
        HObject* child = db.CreateObject("Object");
        ASSERT_NE(root->SetObject("Child", child), 0);
        child->SetPropertyInt("Size", 42);
        HObject* map = db.CreateObject("DWordMap");
        ASSERT_NE(child->SetObject("Map", map), 0);
        // Key 7 goes in first and gets id 5, key 3 follows with id 7. Insertion order and key
        // order thus differ, which lets the view test tell them apart.
        for (int key : {7, 3}) {
            HObject* member = db.CreateObject("Object");
            member->SetPropertyInt("Key", key);
            HValue k;
            ASSERT_NE(ToMap(map)->Insert(k.SetInt(key), member), 0);
        }
        ASSERT_TRUE(db.Commit(1));
        db.Close();
    }

    std::string Run(const std::vector<std::string>& extra, bool& result)
    {
        HCGIArgs args;
        for (const char* name : {"-x", "Database"})
            args.AddNamed(name);
        for (const std::string& name : extra)
            args.AddNamed(name.c_str());
        // The old log is removed so that the returned text belongs to this run alone. The
        // error_code overload keeps a failed removal from throwing.
        std::error_code ignored;
        fs::remove(LogPath(), ignored);
        HDatabaseBatchCommand command(application_, "Database");
        ::testing::internal::CaptureStdout();
        result = command.Run(GetProgramServer(), args);
        ::testing::internal::GetCapturedStdout();
        return Get(LogPath());
    }

    std::string previous_;
};

TEST_F(DatabaseBatchTest, ParsesIdsDepthAndRefusesBadValues)
{
    struct Case {
        std::vector<std::string> args;
        int32_t parse;
        std::vector<uint32_t> oids;
        // Without "-r" the depth is 1; a bare "-r" gives -1, which prints the levels below as
        // well.
        int32_t depth;
        const char* error;
    };
    // In the first row "-7" ends the id list, leaving {5}. "-r" takes a following number, as in
    // "-r 2", but "02" is not accepted as one and leaves -1, the same as no number.
    const Case cases[] = {
        {{"-oid", "5", "-7", "-exec", "view"}, 1, {5}, 1, nullptr},
        {{"-oid", "5", "9", "-r", "-exec", "view"}, 1, {5, 9}, -1, nullptr},
        {{"-r", "2", "-oid", "4"}, 1, {4}, 2, nullptr},
        {{"-r", "02", "-oid", "4"}, 1, {4}, -1, nullptr},
        {{"-oid", "4", "-r"}, 1, {4}, -1, nullptr},
        {{"-oid", "0"}, -1, {}, 1, "Invalid parameter: -oid (0)"},
        {{"-oid", "abc"}, -1, {}, 1, "Invalid parameter: -oid (abc)"},
        {{"-oid", "-exec", "view"}, -1, {}, 1, "Invalid parameter: -oid, object id not found"},
        {{"-exec"}, -1, {}, 1, "Invalid parameter: -exec, command not found"},
        {{"-odb"}, -1, {}, 1, "Invalid parameter: -odb ()"},
    };
    for (const Case& c : cases) {
        HCGIArgs args;
        for (const std::string& name : c.args)
            args.AddNamed(name.c_str());
        HDatabaseBatchCommand command(application_, "Database");
        ::testing::internal::CaptureStdout();
        // Parsing is called without running the command, so the error text is looked for on
        // standard output and not in the log.
        const int32_t parse = command.ParseArgs(args);
        const std::string out = ::testing::internal::GetCapturedStdout();
        // Names the row in failure messages by its first two arguments; rows with a single
        // argument, such as "-odb", get an empty second part.
        SCOPED_TRACE(c.args.front() + " " + (c.args.size() > 1 ? c.args[1] : ""));
        EXPECT_EQ(c.parse, parse);
        if (c.error != nullptr) {
            EXPECT_NE(std::string::npos, out.find(c.error)) << out;
            // For refused arguments the ids and depth are not compared, so those columns are mere
            // fillers in the error rows.
            continue;
        }
        EXPECT_EQ(c.oids, command.GetObjectIds());
        EXPECT_EQ(c.depth, command.GetDepth());
    }
}

TEST_F(DatabaseBatchTest, ViewPrintsContentsToTheAskedDepth)
{
    const std::string path = Data("ws1/c1.odbx");
    MakeDatabase(path);
    bool ok = false;
    std::string log = Run({"-odb", path, "-oid", "3", "-exec", "view"}, ok);
    ASSERT_TRUE(ok) << log;
    // The spaces after "]" show the level: one for the requested object, two for its contents,
    // three for the map's entries and four for a member's properties. Lines end in "\r\n".
    EXPECT_NE(std::string::npos, log.find("] 3(Object)\r\n")) << log;
    EXPECT_NE(std::string::npos, log.find("]  Size : 42\r\n")) << log;
    EXPECT_NE(std::string::npos, log.find("]  C : Map(4/DWordMap)\r\n")) << log;
    // Depth 1: the map's own lines are not printed.
    EXPECT_EQ(std::string::npos, log.find("Count : 2")) << log;

    log = Run({"-odb", path, "-oid", "3", "999", "-r", "-exec", "view"}, ok);
    ASSERT_TRUE(ok) << log;
    EXPECT_NE(std::string::npos, log.find("]   Count : 2\r\n")) << log;
    // Entries in key order, each with its object's contents below it.
    const size_t three = log.find("]   3(7/Object)\r\n");
    const size_t seven = log.find("]   7(5/Object)\r\n");
    ASSERT_NE(std::string::npos, three) << log;
    ASSERT_NE(std::string::npos, seven) << log;
    EXPECT_LT(three, seven);
    // The search starts at the entry for key 3, so the property has to be printed after that
    // entry's line.
    EXPECT_NE(std::string::npos, log.find("]    Key : 3\r\n", three)) << log;
    // A missing object is reported and does not fail the run.
    EXPECT_NE(std::string::npos, log.find("Error : Object not found 999")) << log;

    log = Run({"-odb", path, "-oid", "1", "-r", "1", "-exec", "view"}, ok);
    EXPECT_NE(std::string::npos, log.find("]  C : lr(2/Object)")) << log;
    // At depth 1 the database's root lists "lr" as a child, but the properties of "lr" lie one
    // level too deep.
    EXPECT_EQ(std::string::npos, log.find("Name : top")) << log;
}

TEST_F(DatabaseBatchTest, ViewAndDeleteNeedIdsAndDatabase)
{
    const std::string path = Data("sys.odbx");
    MakeDatabase(path);
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
    // The first four rows each lack either the ids or the database; the last has both but names a
    // file that does not exist.
    const Case cases[] = {
        {{"-odb", path, "-exec", "view"}, "Cannot view, id not found"},
        {{"-oid", "2", "-exec", "view"}, "Cannot view, database not found"},
        {{"-odb", path, "-exec", "delete"}, "Cannot delete, id not found"},
        {{"-oid", "2", "-exec", "delete"}, "Cannot delete, database not found"},
        {{"-oid", "2", "-odb", Data("none.odbx"), "-exec", "view"}, "Failed to open database"},
    };
    for (const Case& c : cases) {
        bool ok = true;
        const std::string log = Run(c.args, ok);
        EXPECT_FALSE(ok) << c.error;
        EXPECT_NE(std::string::npos, log.find(c.error)) << log;
    }
    // No operation: the run fails without an error line of its own.
    bool ok = true;
    // Both the database and the id are given here, so the missing "-exec" is what makes the run
    // fail.
    const std::string log = Run({"-odb", path, "-oid", "2"}, ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(std::string::npos, log.find("Error")) << log;
}

TEST_F(DatabaseBatchTest, DeleteRemovesObjectsWithAndWithoutLoading)
{
    const std::string path = Data("sys.odbx");
    MakeDatabase(path);
    bool ok = false;
    // The child goes with what it owns (the map and its members).
    std::string log = Run({"-odb", path, "-oid", "3", "-exec", "delete"}, ok);
    ASSERT_TRUE(ok) << log;
    EXPECT_NE(std::string::npos, log.find("Delete object 3")) << log;
    {
        HSQLiteDatabase db;
        // The file is opened anew to see what was really stored, and closed before the next run
        // works on the same path.
        ASSERT_TRUE(db.Open(path.c_str(), 1));
        EXPECT_FALSE(db.HasOID(3));
        EXPECT_FALSE(db.HasOID(4));
        EXPECT_TRUE(db.HasOID(2));
        db.Close();
    }
    log = Run({"-odb", path, "-oid", "77", "-exec", "delete"}, ok);
    // An id that cannot be loaded is reported in the log but does not turn the run into a failure.
    EXPECT_TRUE(ok);
    EXPECT_NE(std::string::npos, log.find("Failed to delete 77, cannot load")) << log;

    MakeDatabase(Data("two.odbx"));
    // A second database is needed, as object 3 is already gone from the first. "-f" deletes the
    // record without loading it, so its map, object 4, is not followed.
    log = Run({"-odb", Data("two.odbx"), "-oid", "3", "-f", "-exec", "delete"}, ok);
    ASSERT_TRUE(ok) << log;
    HSQLiteDatabase db;
    ASSERT_TRUE(db.Open(Data("two.odbx").c_str(), 1));
    EXPECT_FALSE(db.HasOID(3));
    // Forced: what the object owned stays.
    EXPECT_TRUE(db.HasOID(4));
    db.Close();
}

TEST_F(DatabaseBatchTest, CheckListsBadFilesAndDumpsBadRecords)
{
    MakeDatabase(Data("sys.odbx"));
    MakeDatabase(Data("ws1/c1.odbx"));
    // This copy lies in an archive folder outside the normal data directory, so a plain check must
    // leave it out of the log.
    MakeDatabase(dir_ + "/lr/back3/data/ws1/c1.odbx");
    // Object 4 of ws1/c1 gets a record whose size is not its own.
    const std::string sql = "sqlite3 '" + Data("ws1/c1.odbx") +
                            "' \"UPDATE kr_main SET object_data=X'0000000004000000' WHERE oid=4\"";
    // The record is changed through the sqlite3 program, past the object library, which would
    // otherwise write a matching record itself.
    ASSERT_EQ(0, std::system(sql.c_str()));

    bool ok = false;
    std::string log = Run({"-exec", "check", "-d"}, ok);
    // A check that finds bad records still returns success; the findings are in the log.
    ASSERT_TRUE(ok) << log;
    EXPECT_NE(std::string::npos, log.find("Test " + Data("sys.odbx"))) << log;
    EXPECT_EQ(std::string::npos, log.find("back3")) << log;
    EXPECT_NE(std::string::npos, log.find("INVALID (1)")) << log;
    // The line end directly after the word sets this overall verdict apart from the per-file
    // "INVALID (1)", whose number counts the bad records.
    EXPECT_NE(std::string::npos, log.find("] INVALID\r\n")) << log;
    EXPECT_NE(std::string::npos, log.find(Data("ws1/c1.odbx") + " (1)")) << log;
    EXPECT_NE(std::string::npos, log.find("Dump object 4")) << log;
    // The dump path repeats the database's path below the dump folder without its extension, and
    // the file is named after the object id.
    EXPECT_TRUE(fs::is_regular_file(dir_ + "/dump/data/ws1/c1/4.cbd"));

    // "all" also reads the archive folders; a sound single file is VALID.
    log = Run({"-exec", "check", "-odb", "ALL"}, ok);
    EXPECT_NE(std::string::npos, log.find("Test " + dir_ + "/lr/back3/data/ws1/c1.odbx")) << log;
    log = Run({"-exec", "check", "-odb", Data("sys.odbx")}, ok);
    // ws1/c1 is still damaged at this point, so a VALID verdict also shows that naming one file
    // limits the check to it.
    EXPECT_NE(std::string::npos, log.find("] VALID\r\n")) << log;
    EXPECT_EQ(std::string::npos, log.find("Test " + Data("ws1/c1.odbx"))) << log;

    // A file that is no database at all is listed without a count.
    {
        std::ofstream junk(Data("junk.odbx"), std::ios::binary);
        // The inner block closes the stream, so the junk is fully on disk before the check reads
        // it.
        junk << std::string(4096, 'x');
    }
    log = Run({"-exec", "check", "-odb", Data("junk.odbx")}, ok);
    EXPECT_TRUE(ok);
    const size_t verdict = log.find("] INVALID\r\n");
    ASSERT_NE(std::string::npos, verdict) << log;
    // Searching from the verdict onward skips earlier mentions of the path, and the line end right
    // after the name proves that no count follows it.
    EXPECT_NE(std::string::npos, log.find(Data("junk.odbx") + "\r\n", verdict)) << log;
}

}  // namespace
