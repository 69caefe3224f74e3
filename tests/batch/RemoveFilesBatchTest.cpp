// The remove-files command in process: a queued task removes the unused
// archive folders and the mail folders of deleted applications inside the
// archives still in use, leaves everything else alone and goes; other task
// types only go.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/ArchiveStorages.h"
#include "app/LRDataAccess.h"
#include "batch/HRemoveFilesBatchCommand.h"
#include "objdb/HCollection.h"
#include "server/HCGIArgs.h"
#include "server/HLRServer.h"
#include "server/StaticSetup.h"
#include "tests/maillogic/MailAppTestSupport.h"

namespace {

namespace fs = std::filesystem;

// A test queues a task, which commits it, and passes its id to Run. It then checks the folders,
// the log and whether the task is gone from the reopened system.
class RemoveFilesBatchTest : public mailstoretest::MailAppTest {
protected:
    RemoveFilesBatchTest() : mailstoretest::MailAppTest("lr-removefiles", false) {}

    void SetUp() override
    {
        mailstoretest::MailAppTest::SetUp();
        GetProgramServer().SetSystemObject(system_.get());
    }
    void TearDown() override
    {
        GetProgramServer().SetSystemObject(nullptr);
        mailstoretest::MailAppTest::TearDown();
    }

    // Type 1 goes through the command's own queueing function, other types are entered directly.
    // The id is read before the reopen, because the task pointer belongs to the system as it was
    // before. A null task is reported and gives id 0.
    uint32_t Queue(int32_t type)
    {
        HObject* task = type == 1 ? HRemoveFilesBatchCommand::QueueUnusedArchiveRemoval() : AddRemoveFilesTaskEntry(type);
        EXPECT_NE(nullptr, task);
        const uint32_t id = task != nullptr ? task->GetOID() : 0;
        CommitAndReopen();
        return id;
    }

    // The task id goes in through the constructor, so the argument list stays empty. Reopening
    // afterwards lets GetRemoveFilesTask see what the run stored.
    bool Run(uint32_t taskId, std::string& log)
    {
        HCGIArgs args;
        HRemoveFilesBatchCommand command(*system_, "RemoveFiles", taskId);
        ::testing::internal::CaptureStdout();
        const bool result = command.Run(GetProgramServer(), args);
        ::testing::internal::GetCapturedStdout();
        log = Get(dir_ + "/lr/log/sched/dynamic/RemoveFiles_result.log");
        Reopen();
        return result;
    }

    void Make(const std::string& relative) { fs::create_directories(dir_ + "/lr/" + relative); }
    bool Has(const std::string& relative) { return fs::is_directory(dir_ + "/lr/" + relative); }
};

TEST_F(RemoveFilesBatchTest, UnusedArchivesAndMailFoldersGoTheRestStays)
{
    // This storage is what makes "back<id>" an archive in use; the folder itself is made by hand
    // below.
    const uint32_t used = AddWorkSpaceStorage(wid_, HDate(2024, 3, 1));
    CommitAndReopen();
    const std::string kept = "back" + std::to_string(used);
    const std::string own = "mail" + std::to_string(aid_);
    // mail999 belongs to no application and back7 to no storage, so these should go. The last two
    // names begin like archives but carry no usable id: "up" is no number, and 12345678901 is
    // larger than 4294967295, the highest 32-bit id.
    for (const std::string& folder : {kept + "/data/" + own, kept + "/file/" + own, kept + "/data/mail999",
                                      kept + "/file/mail999", std::string("back7/data/mail1"),
                                      std::string("backup"), std::string("back12345678901")})
        Make(folder);
    {
        // Exactly 100 bytes, so that the sizes in the log can be checked.
        std::ofstream file(dir_ + "/lr/back7/data/mail1/m.odbx");
        file << std::string(100, 'x');
    }
    const uint32_t task = Queue(1);
    ASSERT_EQ(1, GetRemoveFilesTask(task)->GetProperty("Type").GetInt());

    std::string log;
    ASSERT_TRUE(Run(task, log)) << log;
    // The three are back7 as a whole and mail999 under both data and file of the kept archive. The
    // mail1 folder inside back7 is not counted on its own.
    EXPECT_NE(std::string::npos, log.find("Remove 3 directory")) << log;
    EXPECT_NE(std::string::npos, log.find("/lr/back7 (100)")) << log;
    // The mail999 folders are empty, so the total is that of back7 alone.
    EXPECT_NE(std::string::npos, log.find("Removed total size : 100")) << log;
    EXPECT_NE(std::string::npos, log.find("Success!")) << log;
    EXPECT_FALSE(Has("back7"));
    EXPECT_FALSE(Has(kept + "/data/mail999"));
    EXPECT_FALSE(Has(kept + "/file/mail999"));
    for (const std::string& folder : {kept + "/data/" + own, kept + "/file/" + own, std::string("backup"),
                                      std::string("back12345678901")})
        EXPECT_TRUE(Has(folder)) << folder;
    EXPECT_EQ(nullptr, GetRemoveFilesTask(task));

    // Nothing left to remove: no total, and the task still goes.
    const uint32_t again = Queue(1);
    ASSERT_TRUE(Run(again, log)) << log;
    EXPECT_NE(std::string::npos, log.find("Remove 0 directory")) << log;
    EXPECT_EQ(std::string::npos, log.find("Removed total size")) << log;
    EXPECT_EQ(nullptr, GetRemoveFilesTask(again));
}

TEST_F(RemoveFilesBatchTest, OtherTypesAreOnlyDeletedAndMissingTasksFail)
{
    // A folder that a task of type 1 would remove, to show that type 2 leaves it.
    Make("back7");
    const uint32_t task = Queue(2);
    std::string log;
    ASSERT_TRUE(Run(task, log)) << log;
    EXPECT_NE(std::string::npos, log.find("Success!")) << log;
    EXPECT_EQ(std::string::npos, log.find("Remove Unused")) << log;
    EXPECT_TRUE(Has("back7"));
    EXPECT_EQ(nullptr, GetRemoveFilesTask(task));

    // The first run deleted the task, so the same id now finds nothing; 0 is the id of no task.
    EXPECT_FALSE(Run(task, log));
    EXPECT_FALSE(Run(0, log));
    EXPECT_TRUE(Has("back7"));
}

}  // namespace
