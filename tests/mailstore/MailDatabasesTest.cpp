// A new mail application's files and defaults, and the accessors of its
// database files.

#include <cstdio>
#include <cstdlib>

#include "core/ErrorCodes.h"
#include "mailstore/HLRMail.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailDirectories.h"
#include "mailstore/MailSystemCreate.h"
#include "objdb/HMap.h"
#include "tests/mailstore/MailStoreTestSupport.h"
#include "program/Wiring.h"

namespace {

using mailstoretest::Code;
namespace fs = std::filesystem;

// Works the mail application handle against database files on disk: what a new application gets,
// how its files are named, when a data file is full, and what a lookup answers when nothing is
// there. A test makes an application or names an id, builds an HMailApplication on that id and
// calls its accessors. Where a result must come from the files, CommitAndReopen runs first, while
// the handle made earlier stays in use. The mail group belongs to the current system object, so
// the handles depend on that object being wired and open.
class MailDatabasesTest : public mailstoretest::MailStoreTest {};

// What SQLite itself says of a file.
std::string IntegrityCheck(const std::string& path)
{
    // The path is passed as a program argument and read from sys.argv[1], so it is not pasted into
    // the Python text. Only the first result row is printed, which is enough because SQLite
    // answers a single row "ok" for a sound file.
    const std::string command = "python3 -c \"import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); "
                                "print(c.execute('PRAGMA integrity_check').fetchone()[0])\" '" + path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    // Null means the pipe or the shell could not be started. If the shell starts but finds no
    // python3, nothing reaches standard output and the result is an empty string. Both differ from
    // "ok", so the caller's comparison fails either way.
    if (pipe == nullptr)
        return "no python3";
    char buffer[256] = {0};
    std::string out = fgets(buffer, sizeof(buffer), pipe) != nullptr ? buffer : "";
    pclose(pipe);
    // Python's print ends the line with a newline, and "ok\n" would not equal "ok".
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

TEST_F(MailDatabasesTest, NewApplicationHasItsFourFilesFoldersAndDefaults)
{
    const uint32_t aid = NewApplication("サポート");
    HMailApplication mailApp(aid);
    // The integrity check runs in another process, which sees only what has been committed to the
    // files.
    CommitAndReopen();

    const std::string folder = dir_ + "/lr/data/mail" + std::to_string(aid);
    for (const char* file : {"mail", "mindex", "mworkindex", "mctindex"}) {
        SCOPED_TRACE(file);
        const std::string path = folder + "/" + file + ".odbx";
        // This must stop the test before the integrity check: sqlite3.connect creates a missing
        // file as an empty database, and that would be reported as "ok".
        ASSERT_TRUE(fs::is_regular_file(path));
        EXPECT_EQ("ok", IntegrityCheck(path));
    }
    EXPECT_TRUE(fs::is_directory(dir_ + "/lr/file/mail" + std::to_string(aid)));

    HObject* entry = mailApp.GetMailApplication();
    EXPECT_STREQ("サポート", entry->GetProperty("Name").GetText().GetText());
    EXPECT_EQ(static_cast<int32_t>(wid_), entry->GetProperty("WID").GetInt());
    HObject* top = mailApp.GetMailTop(false);
    EXPECT_STREQ("[ルマリンド]サポートからのお知らせ",
                 top->GetObject("Notify")->GetProperty("Title").GetText().GetText());
    EXPECT_STREQ("> ", top->GetProperty("Quot").GetText().GetText());
    EXPECT_EQ(1, top->GetProperty("StatusWarning").GetInt());
    EXPECT_STREQ("#008800", top->GetProperty("ColorStatusWorking").GetText().GetText());
    EXPECT_EQ(1, top->GetObject("Code")->GetProperty("Hidden").GetInt());
    // Folder 0 exists from the start, while an unknown folder id such as 77 gives null and raises
    // nothing.
    EXPECT_STREQ("[未分類]", mailApp.FindMailFolder(0, false)->GetProperty("Name").GetText().GetText());
    EXPECT_EQ(nullptr, mailApp.FindMailFolder(77, false));
}

TEST_F(MailDatabasesTest, BlankNameCreatesNothingAndIconWithoutUrlIsRefused)
{
    // A name made only of white space counts as blank, the full-width space included.
    EXPECT_EQ(RequestError::BlankText, Code([&] { CreateMailSystem(Workspace(), " \t　", 1, ""); }));
    // The refusal leaves no trace: not even the "Mails" container has been added to the workspace.
    EXPECT_EQ(nullptr, Workspace()->GetObject("Mails"));
    // The name is good here, so BlankText can only come from the blank URL given with icon type 0.
    // The same type with a real URL succeeds below and is stored as "URL".
    EXPECT_EQ(RequestError::BlankText, Code([&] { CreateMailSystem(Workspace(), "Sales", 0, " "); }));
    const uint32_t aid = CreateMailSystem(Workspace(), "Sales", 0, "https://example.com/i.png");
    HMailApplication mailApp(aid);
    EXPECT_STREQ("URL", mailApp.GetMailApplication()->GetProperty("IconType").GetText().GetText());
}

TEST_F(MailDatabasesTest, MissingFilesAndRecordsGiveTheirCodes)
{
    const uint32_t aid = NewApplication();
    HMailApplication mailApp(aid);
    CommitAndReopen();
    // No application has the id 9999. Each accessor raises a code of its own, so a caller can tell
    // which file or record was absent.
    EXPECT_EQ(LrError::MailAppNotFound, Code([&] { HMailApplication(9999).GetMailApplication(); }));
    EXPECT_EQ(LrError::MailAppFileMissing, Code([&] { HMailApplication(9999).GetMailTop(false); }));
    EXPECT_EQ(LrError::MailIndexMissing, Code([&] { HMailApplication(9999).GetMailIndexTop(false); }));
    EXPECT_EQ(LrError::WorkIndexMissing, Code([&] { HMailApplication(9999).GetWorkIndexTop(false); }));
    EXPECT_EQ(LrError::MailCustomerIndexMissing, Code([&] { HMailApplication(9999).GetMailCustomerIndexTop(false); }));
    // GetMail is the exception among these lookups: it answers null both for an absent application
    // and for an absent mail, so its callers must test the result.
    EXPECT_EQ(nullptr, HMailApplication(9999).GetMail(5, false));
    EXPECT_EQ(nullptr, mailApp.GetMail(5, false));
    EXPECT_EQ(LrError::ReceivedDataMissing, Code([&] { mailApp.GetReceivedDBMails(3, false); }));
    EXPECT_EQ(LrError::SentDataMissing, Code([&] { mailApp.GetSentDBMails(3, false); }));
    // Asking for write access does not create a missing record; these three still raise with the
    // flag set to true.
    EXPECT_EQ(LrError::MailStatusNotFound, Code([&] { mailApp.GetMailStatus(4, true); }));
    EXPECT_EQ(LrError::SignatureNotFound, Code([&] { mailApp.GetMailSignature(4, true); }));
    EXPECT_EQ(ServerError::ObjectNotFound, Code([&] { mailApp.GetMailCustomerRule(4, true); }));

    // The record looked for is named before the error is raised.
    EXPECT_EQ(LrError::ReceivedMailNotFound, Code([&] { mailApp.GetReceivedMailData(12, 3, false); }));
    // The detail keeps the order of the arguments: mail id 12 first, then data file 3.
    EXPECT_EQ("MID=12, DBID=3", Argument("ErrorDetail"));
}

TEST_F(MailDatabasesTest, DataFilesHoldTwoThousandMailsEach)
{
    const uint32_t aid = NewApplication();
    HMailApplication mailApp(aid);
    EXPECT_EQ(1u, mailApp.NextReceivedDBID());
    EXPECT_TRUE(fs::is_regular_file(dir_ + "/lr/data/mail" + std::to_string(aid) + "/m" + std::to_string(aid) + "r1.odbx"));
    HObject* index = mailApp.GetMailIndexTop(true);
    // The counter is set directly, to reach the limit without making 1999 mails. The next call
    // raises it to 2000 and stays in file 1; the one after finds the file full, moves to file 2
    // and leaves the counter at 1, because the mail being placed is already counted.
    index->SetPropertyInt("ReceivedCount", 1999);
    EXPECT_EQ(1u, mailApp.NextReceivedDBID()); // the 2000th
    EXPECT_EQ(2000, index->GetProperty("ReceivedCount").GetInt());
    EXPECT_EQ(2u, mailApp.NextReceivedDBID()); // the 2001st starts file 2
    EXPECT_EQ(1, index->GetProperty("ReceivedCount").GetInt());
    // Sent mails have their own numbering: this is file 1 although received mails have reached
    // file 2.
    EXPECT_EQ(1u, mailApp.NextSentDBID());
    EXPECT_NE(nullptr, mailApp.GetSentDBMails(1, true));
}

// The names of an application's folder and files: the ids as "%d" prints
// them, an id past the signed range too.
TEST_F(MailDatabasesTest, FileNamesCarryTheIdsAsSignedDecimals)
{
    // A pointer to the member function lets one loop check the four name makers, each against its
    // own printf format.
    struct Case {
        bool (HMailApplication::*make)(uint32_t, HString&);
        const char* format;
    };
    const Case cases[] = {
        {&HMailApplication::MakeReceivedDBName, "m%dr%d"},
        {&HMailApplication::MakeSentDBName, "m%ds%d"},
        {&HMailApplication::MakeMailCustomerMapName, "m%dc%d"},
        {&HMailApplication::MakeMailTempCustomerMapName, "m%dct%d"},
    };
    // The last id of each list is past the signed range: 4294967295 prints as -1 and 2147483648 as
    // -2147483648, so the received file's name becomes "m-1r-2147483648".
    for (const uint32_t aid : {0u, 7u, 1234567890u, 4294967295u}) {
        for (const uint32_t n : {0u, 1u, 2000u, 2147483648u}) {
            char expected[64];
            for (const Case& c : cases) {
                HString name;
                ASSERT_TRUE((HMailApplication(aid).*c.make)(n, name));
                std::snprintf(expected, sizeof expected, c.format, static_cast<int32_t>(aid), static_cast<int32_t>(n));
                EXPECT_STREQ(expected, name.GetText());
            }
            // A mail's source folder holds ten thousand mails.
            HString folder;
            ASSERT_TRUE(HMailApplication(aid).MakeMailSourceDirName(n, folder));
            // The division is done on the unsigned id and only its result is cast. Ids 0 to 9999
            // therefore fall in folder 1, and 2147483648 gives 214749, not a negative number.
            std::snprintf(expected, sizeof expected, "m%d-%d", static_cast<int32_t>(aid),
                          static_cast<int32_t>(n / 10000 + 1));
            EXPECT_STREQ(expected, folder.GetText());
        }
        HString dir;
        HString index;
        HMailApplication(aid).MakeMailDirName(dir);
        HMailApplication(aid).MakeMailIndexObjectName(index);
        EXPECT_EQ("mail" + std::to_string(static_cast<int32_t>(aid)), dir.GetText());
        EXPECT_EQ("mindex" + std::to_string(static_cast<int32_t>(aid)), index.GetText());
    }
}

// The group of mail files is the current system object's, also after
// another system object has taken the place of the one it was found through.
TEST_F(MailDatabasesTest, TheMailGroupIsTheCurrentSystemsOwn)
{
    HObject* first = system_->GetObject("MailDB");
    EXPECT_EQ(first, &GetMailDBGroup());
    // The first system object is closed but still held by system_ while the second is built, so
    // both exist when the group is asked for.
    system_->Close();
    auto second = std::make_unique<mailstoretest::TestLRSystem>();
    WireApplicationObject(*second);
    EXPECT_EQ(second->GetObject("MailDB"), &GetMailDBGroup());
    EXPECT_NE(first, &GetMailDBGroup());
    system_ = std::move(second);  // the first goes, the second stays current
    system_->SetServerObject(&server_);
    Reopen();
    // Asked once more, because destroying the first system object and reopening the databases must
    // not change which group is current.
    EXPECT_EQ(system_->GetObject("MailDB"), &GetMailDBGroup());
}

TEST_F(MailDatabasesTest, HandledMailsNeedAHolderThatStillExists)
{
    const uint32_t aid = NewApplication();
    HMailApplication mailApp(aid);
    const uint32_t alice = AddUser("alice");
    const uint32_t dbid = mailApp.NextReceivedDBID();
    const uint32_t sentDbid = mailApp.NextSentDBID();
    CommitAndReopen();

    // Builds one mail as the lookups expect it: an index entry in the received map, a record in
    // the data file's map, and a by-id entry leading to that record. The index entry's object id
    // is the mail id, and it is what the lambda returns.
    auto addMail = [&](const char* type, uint32_t file, int32_t holder) {
        HObject* map = mailApp.GetReceivedMap(true);
        HObject* index = CreateStoredObject("Object", map);
        HValue stamp;
        stamp.SetTimeStamp(1000);
        // The four mails share the time stamp 1000, so the time key does not tell them apart; the
        // object id used as key further down does.
        static_cast<HMap*>(map->GetInterface(kInterfaceMap))->Insert(stamp, index);
        index->SetPropertyCString("Type", type);
        // The index entry names the data file that holds its record. Without it a mail id alone
        // would not lead to the record.
        index->SetPropertyInt("DBID", static_cast<int32_t>(file));
        const bool received = std::string(type) == "Received";
        HObject* mails = received ? mailApp.GetReceivedDBMails(file, true) : mailApp.GetSentDBMails(file, true);
        HObject* record = CreateStoredObject(received ? "LRMail" : "LRSentMail", mails);
        static_cast<HMap*>(mails->GetInterface(kInterfaceMap))->Insert(stamp, record);
        HObject* byMid = received ? mailApp.GetReceivedDBIndex(file, true) : mailApp.GetSentDBIndex(file, true);
        HValue key;
        key.SetInt(static_cast<int32_t>(index->GetOID()));
        static_cast<HMap*>(byMid->GetInterface(kInterfaceMap))->Insert(key, record);
        // A holder of 0 leaves the property unset, which is how a mail held by nobody looks.
        if (holder != 0)
            record->SetPropertyInt("ModifyUID", holder);
        return index->GetOID();
    };
    const uint32_t gone = addMail("Received", dbid, 4242);
    const uint32_t free = addMail("Received", dbid, 0);
    const uint32_t held = addMail("Received", dbid, static_cast<int32_t>(alice));
    const uint32_t sent = addMail("Sent", sentDbid, 4242);
    CommitAndReopen();
    // User 4242 was never added, so a received mail held by that id counts as free, just like one
    // without a holder.
    EXPECT_FALSE(mailApp.IsMailHandled(gone));
    EXPECT_FALSE(mailApp.IsMailHandled(free));
    EXPECT_TRUE(mailApp.IsMailHandled(held));
    // The sent mail has the same absent holder 4242 and is still reported as handled: the test for
    // an existing user decides only for received mails.
    EXPECT_TRUE(mailApp.IsMailHandled(sent));
    EXPECT_FALSE(mailApp.IsMailHandled(424242));
    // The received record carries the path of its raw source, never stored.
    HObject* record = mailApp.FindReceivedMailData(gone, dbid, false);
    ASSERT_NE(nullptr, record);
    // The record was created by the class name "LRMail"; the cast shows that it comes back from
    // the file as that class, which the path check below needs.
    HLRMail* mail = dynamic_cast<HLRMail*>(record);
    ASSERT_NE(nullptr, mail);
    EXPECT_TRUE(record->GetProperty("File").IsEmpty());
    EXPECT_NE(std::string::npos, std::string(mail->GetFileMail().GetFile().GetText())
                                     .find("/lr/file/mail" + std::to_string(aid) + "/m" + std::to_string(aid) + "-1/"));
}

TEST_F(MailDatabasesTest, CustomerMapsAreMadeOnlyWhenAskedToWrite)
{
    const uint32_t aid = NewApplication();
    HMailApplication mailApp(aid);
    // A missing map is made only when both flags are true. The two refusals are checked first,
    // because once the map exists they would prove nothing about creation.
    EXPECT_EQ(nullptr, mailApp.GetMailCustomerMap(2, true, false));
    EXPECT_EQ(nullptr, mailApp.GetMailCustomerMap(2, false, true));
    HObject* map = mailApp.GetMailCustomerMap(2, true, true);
    ASSERT_NE(nullptr, map);
    EXPECT_NE(nullptr, map->GetInterface(kInterfaceMap));
    EXPECT_NE(nullptr, mailApp.GetOrCreateMailTempCustomerMap(1));
    EXPECT_NE(nullptr, mailApp.GetMailCustomerIndex(true));
}

}  // namespace
