// Importing raw mail files from the import folders as received and as sent
// mails.

#include <filesystem>
#include <string>
#include <vector>

#include "core/HFile.h"
#include "core/HStdioFile.h"
#include "maillogic/HMailLogic.h"
#include "maillogic/MailImport.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailDirectories.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HMap.h"
#include "objdb/HTarget.h"
#include "objdb/HVector.h"
#include "tests/maillogic/MailAppTestSupport.h"
#include "platform/PlatformFault.h"

namespace {

namespace fs = std::filesystem;

// Puts raw mail files into the import folders "mr" (received) and "ms" (sent), runs the batch
// import and checks what was stored and what stayed behind. A typical test writes files, commits,
// imports, reopens and then reads the maps, the stored sources and the folder. While an import
// runs, a hook records the number of files of each pass in g_passes and can drop one more file
// into the folder. These globals outlive a single test, so the fixture clears them around each
// one.
std::vector<int> g_passes;
// A file the hook drops into this folder after the first pass (none while
// empty).
std::string g_lateFile;
void RecordPass(int files)
{
    // Recorded before the size is tested, so the late file is written in the first pass only. A
    // test that clears g_passes between two imports gets the late file again in the second.
    g_passes.push_back(files);
    if (g_passes.size() == 1 && !g_lateFile.empty())
        lrtest::WriteFile(g_lateFile, "From: late@example.jp\r\nSubject: late\r\n\r\nlate\r\n");
}

// Builds mail n with "\n" throughout and converts the line ends last. The extra text follows the
// Date header, so each header line in it must bring its own "\n". An empty line inside it ends the
// headers and starts the body.
std::string Mail(int n, const std::string& extra = "", const char* lineEnd = "\r\n")
{
    std::string text = "From: Kato <kato@example.jp>\nTo: sato@example.jp\nSubject: mail " + std::to_string(n) +
                       "\nDate: Fri, 18 Dec 2026 09:00:00 +0900\n" + extra + "\nbody " + std::to_string(n) + "\n";
    std::string out;
    // Converts the line ends of the extra text as well; with "\n" as lineEnd the text comes out
    // unchanged.
    for (char c : text) {
        if (c == '\n')
            out += lineEnd;
        else
            out += c;
    }
    return out;
}

class MailImportTest : public mailstoretest::MailAppTest {
protected:
    MailImportTest() : mailstoretest::MailAppTest("lr-import", false) {}
    void SetUp() override
    {
        mailstoretest::MailAppTest::SetUp();
        g_passes.clear();
        // The lambda captures nothing and works through the file's globals. It picks the
        // "import.pass" events by name and reads the number of files from their first detail.
        platform::WatchFaults([](std::string_view name, std::span<const int64_t> details) {
            if (name == "import.pass")
                RecordPass(static_cast<int>(details[0]));
        });
        for (const char* sub : {"mr", "ms"})
            fs::create_directories(Folder(sub));
    }
    void TearDown() override
    {
        // Both are reset before the base class takes the application down, so no later event can
        // write a file or reach this hook.
        g_lateFile.clear();
        platform::WatchFaults(nullptr);
        mailstoretest::MailAppTest::TearDown();
    }
    std::string Folder(const char* sub) { return dir_ + "/lr/import/" + sub; }
    // Counts regular files directly in the folder; subfolders and their contents do not count.
    size_t FilesIn(const char* sub)
    {
        size_t n = 0;
        for (const auto& entry : fs::directory_iterator(Folder(sub)))
            n += entry.is_regular_file() ? 1 : 0;
        return n;
    }
    void Put(const char* sub, const std::string& name, const std::string& text)
    {
        lrtest::WriteFile(Folder(sub) + "/" + name, text);
    }
    // The zero padding makes the order of names the order of numbers: 7 gives m007.eml, and 0
    // gives m000.eml, which sorts before all the others.
    static std::string Name(int n)
    {
        char name[32];
        std::snprintf(name, sizeof name, "m%03d.eml", n);
        return name;
    }
    // The stored source of the received mail with that Message-ID.
    std::string ReceivedSource(const char* messageId)
    {
        // The key is the Message-ID with its angle brackets. The id of the entry found is both the
        // argument for the source folder and the name of the file in it.
        HObject* entry = ToMap(HMailApplication(aid_).GetReceivedMessageIDMap(false))->Find(HValue(messageId));
        if (entry == nullptr)
            return "<none>";
        HString dir;
        HMailApplication(aid_).GetMailSourceDir(entry->GetOID(), dir, true);
        return lrtest::ReadFile(std::string(dir.GetText()) + "/" + std::to_string(entry->GetOID()));
    }
};

// 250 files split into 101 + 101 + 48, so the test covers two full passes and a partial last one.
TEST_F(MailImportTest, ReceivedFilesAreTakenInPassesOf101AndTheFolderEndsEmpty)
{
    // Odd files end their lines in a bare LF, as files made here do.
    for (int n = 1; n <= 250; ++n)
        Put("mr", Name(n), Mail(n, "Message-ID: <r" + std::to_string(n) + "@example.jp>\n", n % 2 ? "\n" : "\r\n"));
    CommitAndReopen();
    EXPECT_TRUE(HMailLogic::BatchImportReceived(GetLRSystem(), static_cast<int>(aid_), 0, 0, false));
    Reopen();
    EXPECT_EQ((std::vector<int>{101, 101, 48}), g_passes);
    EXPECT_EQ(0u, FilesIn("mr"));
    EXPECT_EQ(250, HMailApplication(aid_).GetReceivedMap(false)->GetProperty("Count").GetInt());
    // A CR LF file is stored byte for byte; a bare-LF one with CR LF.
    EXPECT_EQ(Mail(2, "Message-ID: <r2@example.jp>\n"), ReceivedSource("<r2@example.jp>"));
    // Mail 1 was put in with bare LF, but the expected text uses the default CR LF: the line ends
    // are changed on storing and nothing else.
    EXPECT_EQ(Mail(1, "Message-ID: <r1@example.jp>\n"), ReceivedSource("<r1@example.jp>"));
    // The entry in the Message-ID map is only an index record. Its id and its DBID together lead
    // to the mail record that holds the subject.
    HObject* entry = ToMap(HMailApplication(aid_).GetReceivedMessageIDMap(false))->Find(HValue("<r1@example.jp>"));
    HObject* record =
        HMailApplication(aid_).FindReceivedMailData(entry->GetOID(), entry->GetProperty("DBID").GetDWord(), false);
    EXPECT_STREQ("mail 1", record->GetProperty("Subject").GetText().GetText());
}

TEST_F(MailImportTest, AReceivingRunHoldingTheProgressFileStopsTheReceivedImport)
{
    Put("mr", Name(1), Mail(1));
    HString fileDir;
    HMailApplication(aid_).MakeMailFileDir(fileDir);
    HStdioFile held;
    // The file stays open, shared with nobody, during the whole import. That stands for a
    // receiving run still at work.
    ASSERT_TRUE(held.Open((std::string(fileDir.GetText()) + "/Receive").c_str(),
                          kFileCreate | kFileReadWrite | kFileText | kFileShareDenyAll));
    CommitAndReopen();
    EXPECT_FALSE(HMailLogic::BatchImportReceived(GetLRSystem(), static_cast<int>(aid_), 0, 0, false));
    held.Close();
    Reopen();
    // The import gives up before its first pass, so the file in the folder is left for a later
    // run.
    EXPECT_TRUE(g_passes.empty());
    EXPECT_EQ(1u, FilesIn("mr"));
}

// Plays the interrupted run by hand: the mail is committed and the journal written, but the file
// is not moved. The replay then has to finish the move.
TEST_F(MailImportTest, AnImportKilledBeforeItsMovesIsFinishedFromTheImportFolder)
{
    // The staging folder gets a file of the same name with other content (mail 9). A replay that
    // took the file from the wrong folder would show up in the stored source.
    Put("mr", "1-0", Mail(1, "Message-ID: <k1@example.jp>\n"));
    HString staging;
    HMailApplication(aid_).MakeMailStagingDir(staging);
    // A staging file of the same name must stay where it is.
    lrtest::WriteFile(std::string(staging.GetText()) + "/1-0", Mail(9));
    CommitAndReopen();
    HLRViewIndex index;
    HLRNotifyItems notices;
    HLRSetAsideList setAside;
    HMailLogic::CommitReceivedMail(GetLRSystem(), static_cast<int>(aid_), Folder("mr").c_str(), index, notices,
                                   setAside, false, 1, 0);
    // The journal is given the import folder, while the replay below is handed the staging folder.
    // The mail is still expected from the import folder, so the folder in the journal has to
    // decide.
    WriteReceiveJournal(aid_, index, Folder("mr").c_str());
    CommitAndReopen();

    ReplayReceiveJournal(GetLRSystem(), aid_, staging.GetText());
    Reopen();
    EXPECT_EQ(Mail(1, "Message-ID: <k1@example.jp>\n"), ReceivedSource("<k1@example.jp>"));
    EXPECT_EQ(0u, FilesIn("mr"));
    EXPECT_EQ(Mail(9), lrtest::ReadFile(std::string(staging.GetText()) + "/1-0"));
}

TEST_F(MailImportTest, SentFilesAreStoredWithThreadAttachmentAndMessageID)
{
    // The original a sent mail answers.
    Put("mr", Name(1), Mail(1, "Message-ID: <orig@example.jp>\n"));
    CommitAndReopen();
    ASSERT_TRUE(HMailLogic::BatchImportReceived(GetLRSystem(), static_cast<int>(aid_), 0, 0, false));
    Reopen();
    HObject* original = ToMap(HMailApplication(aid_).GetReceivedMessageIDMap(false))->Find(HValue("<orig@example.jp>"));
    ASSERT_NE(nullptr, original);
    const uint32_t originalMid = original->GetOID();

    // The extra text brings the whole multipart body, its first empty line ending the headers. The
    // "body 2" that Mail appends falls after the closing boundary and so belongs to no part.
    Put("ms", "a.eml",
        Mail(2,
             "Message-ID: <sent@example.jp>\nIn-Reply-To: <orig@example.jp>\nMIME-Version: 1.0\n"
             "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: text/plain\n\nreply text\n"
             "--b\nContent-Type: application/octet-stream; name=\"data.bin\"\n"
             "Content-Disposition: attachment; filename=\"data.bin\"\nContent-Transfer-Encoding: base64\n\n"
             "AAECAw==\n--b--",
             "\n"));
    // Has no Message-ID and answers a mail that is not stored; it must still be imported.
    Put("ms", "b.eml", Mail(3, "In-Reply-To: <nobody@example.jp>\n"));
    // An empty file holds no mail to read. It alone makes the import below return false.
    Put("ms", "c.eml", "");
    // Drops the pass recorded by the received import above, which would otherwise stand in front
    // of the 2 expected below.
    g_passes.clear();
    CommitAndReopen();
    // False does not mean that nothing was done: a.eml and b.eml are stored in this same run.
    EXPECT_FALSE(HMailLogic::BatchImportSent(GetLRSystem(), static_cast<int>(aid_), 0, 0));
    Reopen();
    // The unreadable file stays and is not tried twice.
    EXPECT_EQ(std::vector<int>{2}, g_passes);
    ASSERT_EQ(1u, FilesIn("ms"));
    EXPECT_TRUE(fs::exists(Folder("ms") + "/c.eml"));

    HObject* index = ToMap(HMailApplication(aid_).GetSentMessageIDMap(false))->Find(HValue("<sent@example.jp>"));
    ASSERT_NE(nullptr, index);
    // The In-Reply-To header has become a "Ref" link to the index entry of the received original,
    // across the two kinds of mail.
    EXPECT_EQ(originalMid, ToTarget(index)->GetRelatedObject("Ref")->GetOID());
    EXPECT_EQ(1, index->GetProperty("IsFile").GetInt());
    EXPECT_STREQ("mail 2", index->GetProperty("Subject").GetText().GetText());
    const uint32_t dbid = index->GetProperty("DBID").GetDWord();
    HObject* sent = HMailApplication(aid_).GetSentMailData(index->GetOID(), dbid, false);
    EXPECT_EQ(-3, sent->GetProperty("Status").GetInt());
    EXPECT_STREQ("sato@example.jp", sent->GetProperty("To").GetText().GetText());
    HCollection* files = ToCollection(sent->GetObject("Files"));
    ASSERT_NE(nullptr, files);
    ASSERT_EQ(1, files->GetCount());
    HIterator* it = files->GetIterator();
    ASSERT_TRUE(it->HasNext());
    HObject* file = it->GetNext();
    ASSERT_NE(nullptr, file);
    EXPECT_STREQ("data.bin", file->GetProperty("FileName").GetText().GetText());
    HString fileDir;
    HMailApplication(aid_).GetSentFileDir(dbid, fileDir, true);
    // The attachment is stored decoded, under the id of its file object and not under its file
    // name. The explicit length 4 is needed because the first byte is zero and would end a C
    // string.
    EXPECT_EQ(std::string("\x00\x01\x02\x03", 4),
              lrtest::ReadFile(std::string(fileDir.GetText()) + "/" + std::to_string(file->GetOID())));
    // An imported sent mail also gets a work record, and that record is filed in a folder.
    EXPECT_NE(nullptr,
              ToTarget(HMailApplication(aid_).FindWorkMail(index->GetOID(), false))->GetRelatedObject("FolderSent"));

    // Without Message-ID and with an unknown original: stored, unthreaded.
    EXPECT_EQ(2, HMailApplication(aid_).GetSentMap(false)->GetProperty("Count").GetInt());
}

// None of these mails has a Message-ID, so the 250 files also show that missing ids do not make
// sent mails collide.
TEST_F(MailImportTest, SentFilesAreTakenInPassesOf101)
{
    for (int n = 1; n <= 250; ++n)
        Put("ms", Name(n), Mail(n));
    CommitAndReopen();
    EXPECT_TRUE(HMailLogic::BatchImportSent(GetLRSystem(), static_cast<int>(aid_), 0, 0));
    Reopen();
    EXPECT_EQ((std::vector<int>{101, 101, 48}), g_passes);
    EXPECT_EQ(0u, FilesIn("ms"));
}

// Each import lists its folder once: a file that arrives while it runs
// (named to sort first) waits for the next run, however many passes follow.
TEST_F(MailImportTest, EachImportListsItsFolderOnceAndLeavesLaterFilesForTheNextRun)
{
    for (const char* sub : {"mr", "ms"}) {
        // Cleared for each direction, so that the passes of "ms" are not added to those of "mr"
        // and the late file is dropped again.
        g_passes.clear();
        for (int n = 1; n <= 250; ++n)
            Put(sub, Name(n), Mail(n, std::string("Message-ID: <") + sub + std::to_string(n) + "@example.jp>\n"));
        // Sorts before m001.eml. If the folder were listed again between passes, this file would
        // be taken too and the last pass would have 49 files.
        g_lateFile = Folder(sub) + "/" + Name(0);
        CommitAndReopen();
        if (std::string(sub) == "mr")
            EXPECT_TRUE(HMailLogic::BatchImportReceived(GetLRSystem(), static_cast<int>(aid_), 0, 0, false));
        else
            EXPECT_TRUE(HMailLogic::BatchImportSent(GetLRSystem(), static_cast<int>(aid_), 0, 0));
        Reopen();
        EXPECT_EQ((std::vector<int>{101, 101, 48}), g_passes) << sub;
        EXPECT_EQ(1u, FilesIn(sub)) << sub;
        EXPECT_TRUE(fs::exists(g_lateFile)) << sub;
    }
    // 250 and not 251 in each map: the late files were neither stored nor lost.
    EXPECT_EQ(250, HMailApplication(aid_).GetReceivedMap(false)->GetProperty("Count").GetInt());
    EXPECT_EQ(250, HMailApplication(aid_).GetSentMap(false)->GetProperty("Count").GetInt());
}

TEST_F(MailImportTest, RemovingAWorkspacesMailApplicationsEmptiesItsList)
{
    const uint32_t second = NewApplication("営業");
    CommitAndReopen();
    RemoveWorkSpaceMailSystems(Workspace());
    EXPECT_EQ(0, ToCollection(Workspace()->GetObject("Mails"))->GetCount());
    const std::vector<HString>& dirs = GetMailDBGroup().GetRemoveDirs();
    // Both the fixture's application and the second one must be noted for removal, each with two
    // directories whose path contains "/mail" and its id.
    for (uint32_t aid : {aid_, second}) {
        const std::string name = "/mail" + std::to_string(aid);
        int found = 0;
        for (const HString& dir : dirs)
            found += std::string(dir.GetText()).find(name) != std::string::npos ? 1 : 0;
        EXPECT_EQ(2, found) << name;
    }
}

}  // namespace
