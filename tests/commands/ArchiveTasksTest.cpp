// Archive storages, the queued archive, move-mail and remove-files tasks,
// and the batch files the administration pages write, over a real system
// database.

#include "commands/HSystemCommand.h"

#include <gtest/gtest.h>

#include <optional>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/ArchiveStorages.h"
#include "app/LRDataAccess.h"
#include "core/FileSystem.h"
#include "core/HException.h"
#include "mailstore/MailApplication.h"
#include "objdb/HCollection.h"
#include "objdb/HTarget.h"
#include "objdb/HVector.h"
#include "server/HCGIArgs.h"
#include "server/HGeneralServer.h"
#include "tests/mailstore/MailStoreTestSupport.h"
#include "program/Wiring.h"

namespace {

namespace fs = std::filesystem;

// Calls the system command's methods by name inside the test process, with request arguments
// filled in as a page would send them, and checks the batch files, task objects and folders that
// result. Call turns a thrown server exception into its code and gives 0 for success, so the tests
// compare plain numbers, while the method's own value stays in result_. The command works on the
// fixture's system, and the server is set up as a batch run because move-mail tasks are refused
// otherwise. Storages, folder scans and database renames are also tested through their functions
// directly.
class ArchiveTasksTest : public mailstoretest::MailStoreTest {
protected:
    ArchiveTasksTest() : mailstoretest::MailStoreTest("lr-archive-tasks") {}
    void SetUp() override
    {
        mailstoretest::MailStoreTest::SetUp();
        // The command serves the fixture's application object.
        command_.emplace(*system_);
        server_.SetBatch(true);
        // The directory is given with a ".." step on purpose: Program() expects the plain path, so
        // the batch files must hold it resolved.
        server_.SetProgramDirectory((dir_ + "/bin/../bin/").c_str());
        server_.SetProgramName("lr.exe");
    }
    void TearDown() override
    {
        // The request arguments and the clock are not members of the fixture, so what one test
        // sets would otherwise reach the next.
        GetCGIArgs().RemoveAll();
        SetCurrentTimeStamp(0);
        mailstoretest::MailStoreTest::TearDown();
    }
    // Arguments of an earlier call are dropped first, so each request holds just what its caller
    // lists. When the method throws, result_ keeps the value of the call before; read it only
    // after a 0.
    int Call(const char* method, const std::vector<std::pair<const char*, const char*>>& request, HArgs args = {})
    {
        GetCGIArgs().RemoveAll();
        for (const auto& [name, value] : request)
            GetCGIArgs().AddNamed(name)->value.SetFromText(HString(value));
        try {
            result_ = command_->CallMethod(method, args);
        } catch (const HServerException& e) {
            return e.GetCode();
        }
        return 0;
    }
    // Binary mode keeps the CR LF that the tests compare. A file that cannot be opened reads as an
    // empty string.
    std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    static int Count(HObject* list) { return ToCollection(list)->GetCount(); }
    std::string Program() const { return "\"" + dir_ + "/bin/lr.exe\""; }
    // The workspace is created and then added to the list explicitly. Its OID is the number that
    // requests pass as WID or ToWID.
    uint32_t NewWorkSpace()
    {
        HObject* list = GetWorkSpaceList();
        HObject* workspace = CreateStoredObject("Object", list);
        ToCollection(list)->AddObject(workspace);
        return workspace->GetOID();
    }

    HGeneralServer server_;
    // Takes a reference to server_, so it must be declared after it.
    WiredServer server_wired_{server_};
    // Optional because the command needs the application object, which is there only once the base
    // SetUp has run.
    std::optional<HSystemCommand> command_;
    HValue result_;
};

TEST_F(ArchiveTasksTest, BatchFilesHoldOneLineEndingInCrLf)
{
    const std::string wid = std::to_string(wid_);
    // The page's variables are request arguments of the run.
    ASSERT_EQ(0, Call("MakeSaveCommand", {{"WID", wid.c_str()}, {"SetDate", "2024/3/5"}}));
    EXPECT_EQ(Program() + " -x archive -wid " + wid + " -b 2024/3/5\r\n", Read(dir_ + "/lrsave.bat"));
    // 30 February has the form of a date but is not one, and must be refused.
    EXPECT_EQ(RequestError::BadDate, Call("MakeSaveCommand", {{"WID", wid.c_str()}, {"SetDate", "2024/2/30"}}));
    EXPECT_EQ(LrError::WorkspaceNotFound, Call("MakeSaveCommand", {{"WID", "999"}}));

    ASSERT_EQ(0, Call("MakeImportCommand", {{"ID", "7"}, {"ACID", "9"}, {"Status", "0"}}));
    EXPECT_EQ(Program() + " -x Mail -id 7 -acid 9\r\n", Read(dir_ + "/lrimport.bat"));
    EXPECT_TRUE(fs::is_directory(dir_ + "/lr/import/mr"));
    EXPECT_TRUE(fs::is_directory(dir_ + "/lr/import/ms"));
    // FID adds "-fid 4" and Status 1 adds "-finish"; the call before had no FID and Status 0, and
    // its line ends after the account.
    ASSERT_EQ(0, Call("MakeImportCommand", {{"ID", "7"}, {"ACID", "9"}, {"FID", "4"}, {"Status", "1"}}));
    EXPECT_EQ(Program() + " -x Mail -id 7 -acid 9 -fid 4 -finish\r\n", Read(dir_ + "/lrimport.bat"));

    const std::string other = std::to_string(NewWorkSpace());
    ASSERT_EQ(0, Call("MakeMoveMailCommand",
                      {{"WID", wid.c_str()}, {"ToWID", other.c_str()}, {"AID", "12"}, {"CreateCustomer", "1"}}));
    EXPECT_EQ(Program() + " -x movemail -wid " + wid + " -aid 12 -towid " + other + " -C\r\n",
              Read(dir_ + "/lrmovemail.bat"));
    // A missing target workspace gives BadScale here, unlike the missing WID above, which gives
    // WorkspaceNotFound.
    EXPECT_EQ(LrError::BadScale, Call("MakeMoveMailCommand", {{"WID", wid.c_str()}, {"ToWID", "999"}, {"AID", "12"}}));
    // The cloud service has no console to run it from.
    fs::remove(dir_ + "/lrmovemail.bat");
    server_.SetCloud(true);
    // The same missing target now returns 0, so the cloud case ends before the target is checked.
    // The old file was removed first, or the check for no file would find that one.
    EXPECT_EQ(0, Call("MakeMoveMailCommand", {{"WID", wid.c_str()}, {"ToWID", "999"}}));
    EXPECT_FALSE(fs::exists(dir_ + "/lrmovemail.bat"));
}

TEST_F(ArchiveTasksTest, ArchiveCreationStartsAtTheNextStartTime)
{
    HDateTime now;
    now.Set(2024, 3, 10, 10, 0, 0, 0);
    FreezeCurrentTimeStamp(now.GetTimeStamp());
    const std::string wid = std::to_string(wid_);
    // Plans one creation, returns its start as "month/day hour:minute" or "error" with the code,
    // and cancels the task again so that the next call finds an empty list.
    auto startOf = [&](const char* start) -> std::string {
        const int code = Call("CreateArchive", {{"WID", wid.c_str()},
                                                {"LimitHours", "3"},
                                                {"SetDate", "2024/3/1"},
                                                {"Start", start}});
        if (code != 0)
            return "error " + std::to_string(code);
        HObject* task = ToCollection(GetArchiveCreateList())->GetHead();
        HDateTime when;
        when.SetTimeStamp(task->GetProperty("Start").GetInt());
        char text[32];
        std::snprintf(text, sizeof text, "%d/%d %d:%02d", when.date.month, when.date.day, when.time.hour,
                      when.time.minute);
        EXPECT_EQ(3, task->GetProperty("Limit").GetInt());
        EXPECT_EQ(1, task->GetProperty("Date").GetDate().date.day);
        // One creation at a time.
        EXPECT_EQ(LrError::ArchiveAlreadyPlanned, Call("CreateArchive", {{"WID", "1"}, {"Start", "9:00"}}));
        HArgs cancel{HValue("0"), HValue(std::to_string(task->GetOID()).c_str())};
        EXPECT_EQ(0, Call("CancelArchive", {}, cancel));
        EXPECT_EQ(0, Count(GetArchiveCreateList()));
        return text;
    };
    // The clock stands at 3/10 10:00. 9:00 has passed, so it means tomorrow; 10:00 is not later
    // than now and also moves to tomorrow; 11:30 is still ahead today. 24:00 is accepted as the
    // coming midnight, 3/11 0:00, while 25:00 is out of range.
    EXPECT_EQ("3/11 9:00", startOf("9:00"));
    EXPECT_EQ("3/11 10:00", startOf("10:00"));
    EXPECT_EQ("3/10 11:30", startOf("11:30"));
    EXPECT_EQ("3/11 0:00", startOf("24:00"));
    EXPECT_EQ("error 10405", startOf("25:00"));
}

TEST_F(ArchiveTasksTest, StoragesAndTheUnusedFolderScan)
{
    const uint32_t aid = NewApplication();
    HMailApplication mailApp(aid);
    HDate day(2024, 3, 1);
    const uint32_t used = AddWorkSpaceStorage(wid_, day);
    const uint32_t dropped = AddWorkSpaceStorage(wid_, day);
    ASSERT_NE(0u, used);
    // An unknown workspace yields the id 0 and no exception, so callers have to test for 0.
    EXPECT_EQ(0u, AddWorkSpaceStorage(999, day));
    HObject* storage = ToCollection(Workspace()->GetObject("Storages"))->GetObjectByOID(used);
    ASSERT_NE(nullptr, storage);
    EXPECT_EQ(static_cast<int32_t>(wid_), storage->GetProperty("WID").GetInt());
    // The mail application existed before the storages were added, and adding one to the workspace
    // must link it to that application as well.
    HCollection* linked = ToCollection(ToTarget(mailApp.GetMailApplication())->GetRelatedObject("Storages"));
    ASSERT_NE(nullptr, linked);
    EXPECT_TRUE(linked->ContainsOID(used));

    HString path;
    ASSERT_TRUE(MakeBackDirs(used, path));
    EXPECT_TRUE(fs::is_directory(std::string(path.GetText()) + "/file"));
    ASSERT_TRUE(MakeBackDirs(dropped, path));
    const std::string lr = dir_ + "/lr/";
    // Four folders for the scan to judge. The one for the existing application is in use, and
    // mail999 belongs to no application. "backup" has no number and "back12345678901" has eleven
    // digits, more than a 32-bit id can have, so neither counts as a storage folder.
    fs::create_directories(lr + "back" + std::to_string(used) + "/data/mail" + std::to_string(aid));
    fs::create_directories(lr + "back" + std::to_string(used) + "/file/mail999");
    fs::create_directories(lr + "backup");
    fs::create_directories(lr + "back12345678901");

    HArgs remove{HValue(std::to_string(wid_).c_str()), HValue(std::to_string(dropped).c_str())};
    // Removing takes the storage out of the workspace and queues a task with its id in VID. The
    // folder is still on disk, which is why the scan below reports it.
    ASSERT_EQ(0, Call("RemoveArchive", {}, remove));
    HObject* task = ToCollection(GetArchiveRemoveList())->GetHead();
    ASSERT_NE(nullptr, task);
    EXPECT_EQ(static_cast<int32_t>(dropped), task->GetProperty("VID").GetInt());
    EXPECT_FALSE(ToCollection(Workspace()->GetObject("Storages"))->ContainsOID(dropped));

    std::vector<HString> unused;
    FindUnusedMailDirectories(unused);
    std::vector<std::string> names;
    for (const HString& name : unused)
        names.emplace_back(name.GetText());
    // The order counts: first the whole folder of the removed storage, then the stray mail folder
    // inside the one still used.
    EXPECT_EQ((std::vector<std::string>{"back" + std::to_string(dropped),
                                        "back" + std::to_string(used) + "/file/mail999"}),
              names);
    ASSERT_EQ(0, Call("GetUnusedBackDirCount", {}));
    EXPECT_EQ(2, result_.GetInt());
}

TEST_F(ArchiveTasksTest, RemoveFilesTasks)
{
    HArgs any{HValue("")};
    HArgs unusedArchive{HValue("unusedarchive")};
    ASSERT_EQ(0, Call("ExistRemoveFilesTask", {}, any));
    // With no task the answer is the number 0 and not an empty value, so the type is checked too.
    EXPECT_EQ(HValue::kInt, result_.GetType());
    EXPECT_EQ(0, result_.GetInt());
    HArgs other{HValue("Other")};
    // An unknown kind is no error, but it queues nothing and the result is empty.
    ASSERT_EQ(0, Call("AddRemoveFilesTask", {}, other));
    EXPECT_TRUE(result_.IsEmpty());
    ASSERT_EQ(0, Call("AddRemoveFilesTask", {}, unusedArchive));
    ASSERT_EQ(HValue::kObject, result_.GetType());
    EXPECT_EQ(1, result_.GetObject()->GetProperty("Type").GetInt());
    // An empty kind asks for a task of any kind, so the one queued task answers both questions.
    for (HArgs* kind : {&any, &unusedArchive}) {
        ASSERT_EQ(0, Call("ExistRemoveFilesTask", {}, *kind));
        EXPECT_EQ(1, result_.GetInt());
    }
    ASSERT_EQ(0, Call("ExistRemoveFilesTask", {}, other));
    EXPECT_EQ(0, result_.GetInt());
}

TEST_F(ArchiveTasksTest, MoveMailTaskMovesTheApplicationAside)
{
    const uint32_t aid = NewApplication();
    const uint32_t target = NewWorkSpace();
    HDate day(2024, 3, 1);
    const uint32_t storage = AddWorkSpaceStorage(wid_, day);
    // The storage loses its WID so that the check further down can show that queuing the move
    // writes it again.
    ToCollection(Workspace()->GetObject("Storages"))->GetObjectByOID(storage)->RemoveProperty("WID");
    const std::string wid = std::to_string(wid_);
    const std::string app = std::to_string(aid);
    const std::string to = std::to_string(target);

    ASSERT_EQ(0, Call("AddMoveMailTask", {{"WID", wid.c_str()}, {"AID", app.c_str()}, {"ToWID", to.c_str()}}));
    const uint32_t id = result_.GetDWord();
    HObject* task = GetMoveMailTask(id);
    ASSERT_NE(nullptr, task);
    EXPECT_EQ(static_cast<int32_t>(target), task->GetProperty("ToWID").GetInt());
    EXPECT_FALSE(task->GetProperty("STime").IsEmpty());
    // While the task waits, the application is listed under MovingMails and no longer under Mails.
    EXPECT_FALSE(ToCollection(Workspace()->GetObject("Mails"))->ContainsOID(aid));
    EXPECT_TRUE(ToCollection(Workspace()->GetObject("MovingMails"))->ContainsOID(aid));
    EXPECT_EQ(static_cast<int32_t>(wid_),
              ToCollection(Workspace()->GetObject("Storages"))->GetObjectByOID(storage)->GetProperty("WID").GetInt());

    // A running task is asked to stop; one not started is undone.
    task->SetPropertyInt("Status", 5);
    ASSERT_EQ(0, Call("DeleteMoveMailTask", {}, HArgs{HValue(std::to_string(id).c_str())}));
    // The task object must still exist after this call: with a status set, deleting only leaves
    // the Stop mark on it.
    EXPECT_EQ(1, task->GetProperty("Stop").GetInt());
    task->RemoveProperty("Status");
    ASSERT_EQ(0, Call("DeleteMoveMailTask", {}, HArgs{HValue(std::to_string(id).c_str())}));
    EXPECT_EQ(nullptr, GetMoveMailTask(id));
    EXPECT_TRUE(ToCollection(Workspace()->GetObject("Mails"))->ContainsOID(aid));
    EXPECT_FALSE(ToCollection(Workspace()->GetObject("MovingMails"))->ContainsOID(aid));

    // A full target and a missing one.
    for (int i = 0; i < 5; ++i)
        CreateMailSystem(GetWorkSpace(target), "full", 1, "");
    // Five applications are in the target, and with those it takes no more.
    EXPECT_EQ(LrError::ArchiveTargetFull, Call("AddMoveMailTask", {{"WID", wid.c_str()}, {"AID", app.c_str()}, {"ToWID", to.c_str()}}));
    EXPECT_EQ(LrError::WorkspaceNotFound, Call("AddMoveMailTask", {{"WID", wid.c_str()}, {"AID", app.c_str()}, {"ToWID", "999"}}));
    EXPECT_EQ(0, Count(GetMoveMailTaskList()));
    // Outside cloud and batch runs nothing is queued.
    server_.SetBatch(false);
    // The target is still full, yet the answer is 502, so the kind of run is checked before the
    // target.
    EXPECT_EQ(502, Call("AddMoveMailTask", {{"WID", wid.c_str()}, {"AID", app.c_str()}, {"ToWID", to.c_str()}}));

    // The application is already back under Mails, so there is nothing to bring back and the
    // result is false. The two calls below throw for an unknown application and an unknown
    // workspace.
    EXPECT_FALSE(MoveMailAppBackFromMovingList(wid_, aid, false));
    EXPECT_EQ(LrError::MailAppNotAllowed, mailstoretest::Code([&] { MoveMailAppToMovingList(wid_, 999, true); }));
    EXPECT_EQ(LrError::WorkspaceNotAllowed, mailstoretest::Code([&] { MoveMailAppToMovingList(999, aid, true); }));
}

TEST_F(ArchiveTasksTest, FlaggedIdListsMoveWithTheirFlag)
{
    HObject* from = GetChildObject(Workspace(), "From", 0, "Object");
    HObject* to = GetChildObject(Workspace(), "To", 0, "Object");
    from->SetPropertyInt("AccessSend", 1);
    HVector* ids = ToVector(GetChildObject(from, "SendUIDs", kInterfaceVector, "Items"));
    HValue v;
    ids->Add(v.SetInt(3));
    ids->Add(v.SetInt(8));
    MoveFlaggedIdList(from, to, "AccessSend", "SendUIDs");
    EXPECT_EQ(1, to->GetProperty("AccessSend").GetInt());
    EXPECT_EQ(2, ToVector(to->GetObject("SendUIDs"))->GetCount());
    // The list and its flag must both leave the source, which is what makes the second call a case
    // without the flag.
    EXPECT_EQ(nullptr, from->GetObject("SendUIDs"));
    EXPECT_TRUE(from->GetProperty("AccessSend").IsEmpty());
    // Without the flag nothing moves.
    MoveFlaggedIdList(from, to, "AccessSend", "SendUIDs");
    // Still two ids: the second call neither empties the target's list nor adds to it.
    EXPECT_EQ(2, ToVector(to->GetObject("SendUIDs"))->GetCount());
}

TEST_F(ArchiveTasksTest, RenameSubDatabaseRenamesRootAndFile)
{
    HLRInner& group = system_->GetDatabaseGroup(3);
    ASSERT_TRUE(group.CreateDatabase("sub", "Old", false));
    // The database was created as "Old" and is named "old" here, so the rename must find it
    // without regard to case.
    ASSERT_TRUE(RenameSubDatabase(group, "sub", "old", "new"));
    EXPECT_FALSE(fs::exists(dir_ + "/lr/data/sub/old.odbx"));
    ASSERT_TRUE(fs::exists(dir_ + "/lr/data/sub/new.odbx"));
    // Opening the root under the new name shows that the rename reached inside the database and
    // not just its file name.
    EXPECT_NE(nullptr, group.OpenRoot("sub", "new", HLRInner::kModeRead));
    group.CloseAll();
    EXPECT_FALSE(RenameSubDatabase(group, "sub", "missing", "other"));
}

}  // namespace
