// File folders, error mapping, logs, closing and the mail applications of a
// workspace; address lists and sender entries.

#include <fstream>

#include "app/HLRApplication.h"
#include "app/HLRWorkSpace.h"
#include "core/ErrorCodes.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDirectories.h"
#include "mailstore/MailSenders.h"
#include "mailstore/MailSystemLogic.h"
#include "system/SystemDirectories.h"
#include "tests/mailstore/MailStoreTestSupport.h"

namespace {

using mailstoretest::Code;
namespace fs = std::filesystem;

// The base fixture is enough here. Tests of folder names use literal application ids such as 3
// without creating the application, because the paths are built from the ids alone; tests that
// need records call NewApplication().
class MailStoreLogicTest : public mailstoretest::MailStoreTest {};

TEST_F(MailStoreLogicTest, SourceBucketsAndFileFoldersAreMadeOnDemand)
{
    // Mail sources are spread over numbered folders of 10000 ids each. The number is mid / 10000 +
    // 1: ids 0 and 9999 fall in m3-1, and 10000 is the first in m3-2.
    struct Case {
        uint32_t mid;
        const char* relative;
    };
    for (const Case& c : {Case{0, "mail3/m3-1"}, Case{9999, "mail3/m3-1"}, Case{10000, "mail3/m3-2"}}) {
        HString out;
        // With the last argument false the path comes back relative to lr/file, with true it is
        // the full path; the folder itself is made either way.
        HMailApplication(3).GetMailSourceDir(c.mid, out, false);
        EXPECT_STREQ(c.relative, out.GetText()) << c.mid;
        EXPECT_TRUE(fs::is_directory(dir_ + "/lr/file/" + c.relative));
    }
    HString out;
    // Folders for attached files are made per mail, not per bucket: the application id, then "r"
    // for received or "s" for sent, then the mail id.
    HMailApplication(3).GetReceivedFileDir(7, out, true);
    EXPECT_EQ(dir_ + "/lr/file/mail3/m3r7", out.GetText());
    HMailApplication(3).GetSentFileDir(7, out, false);
    EXPECT_STREQ("mail3/m3s7", out.GetText());
    // Staging lies under lr/dlsrc, outside lr/file, and its path is returned in full.
    HMailApplication(3).MakeMailStagingDir(out);
    EXPECT_EQ(dir_ + "/lr/dlsrc/mail3", out.GetText());
    EXPECT_TRUE(fs::is_directory(out.GetText()));
    // The second argument enters the folder name as it stands, without the division used for mail
    // sources.
    EXPECT_TRUE(MakeFormFileDir(5, 2, out));
    EXPECT_STREQ("form5/f5-2", out.GetText());

    // Mail 10001 belongs to bucket 10001 / 10000 + 1 = 2. The loop above already made m3-2 for
    // mail 10000, which the stream below needs, as it creates files but no folders.
    EXPECT_FALSE(HMailApplication(3).IsMailSource(10001));
    std::ofstream(dir_ + "/lr/file/mail3/m3-2/10001") << "raw";
    EXPECT_TRUE(HMailApplication(3).IsMailSource(10001));

    // A level that cannot be made is an error.
    std::ofstream(dir_ + "/lr/file/mail4") << "in the way";
    // A plain file now occupies the name mail4, so the folder for application 4 cannot be created
    // and the call raises instead of returning an unusable path.
    EXPECT_EQ(LrError::FolderNotCreated, Code([&] { HMailApplication(4).GetMailSourceDir(1, out, true); }));
}

TEST_F(MailStoreLogicTest, ClientErrorsBecomeMailExceptions)
{
    struct Case {
        int client;
        int expected;
    };
    // Several client codes share one mail error: 3, 17 and 18 become 1102, while 66 and 80 become
    // ReceiveProtocolFailed. Code 33 has no mapping of its own and yields the second argument,
    // 4711, as the fallback.
    for (const Case& c : {Case{3, 1102}, Case{17, 1102}, Case{18, 1102}, Case{64, 1105}, Case{66, MailNetError::ReceiveProtocolFailed},
                          Case{80, MailNetError::ReceiveProtocolFailed}, Case{33, 4711}}) {
        try {
            RaiseMailError(c.client, 4711);
            // RaiseMailError must not return; reaching this line is itself the failure.
            ADD_FAILURE() << "no exception";
        } catch (const HMailException& e) {
            EXPECT_EQ(c.expected, e.GetCode()) << c.client;
        }
    }
    // A null cipher leaves the place after "Cipher:" empty. The text is read back through the
    // application object's properties, where a page would find it.
    SetSSLDetail(*system_, 5, "bad certificate", "TLSv1.3", nullptr);
    EXPECT_EQ("SSL Error Code:5, bad certificate [Protocol:TLSv1.3, Cipher:]", Argument("SSLDetail"));
    SetReplyString(*system_, "-ERR no");
    EXPECT_EQ("-ERR no", Argument("ReplyString"));
}

TEST_F(MailStoreLogicTest, LogPathsAndTheLogWarning)
{
    const uint32_t aid = NewApplication();
    HMailApplication mailApp(aid);
    HString path;
    // While logging is off the function answers false, so its result has to be checked before the
    // path is used.
    EXPECT_FALSE(GetReceiveLogPath(*system_, path, aid, true));
    EXPECT_FALSE(mailApp.IsLogWarning());
    mailApp.SetMailLog(true);
    ASSERT_TRUE(GetReceiveLogPath(*system_, path, aid, true));
    EXPECT_EQ(std::string(GetLogDirectory()) + "/mail/receive" + std::to_string(aid) + ".log", path.GetText());
    ASSERT_TRUE(GetSendLogPath(*system_, path, aid, false));
    // Asking for a path does not guarantee its folder, and a file stream would fail without one.
    fs::create_directories(std::string(GetLogDirectory()) + "/mail");
    {
        // The inner block closes the stream, so all bytes are on disk before IsLogWarning looks at
        // the size.
        std::ofstream send(path.GetText());
        send << std::string(2000000, 'x');
    }
    // The send log counts only while there is no receive log.
    EXPECT_TRUE(mailApp.IsLogWarning());
    HString receive;
    GetReceiveLogPath(*system_, receive, aid, false);
    {
        std::ofstream log(receive.GetText());
        // 1048575 is one byte short of 1 MiB (1048576). The send log still has 2000000 bytes, but
        // it no longer matters now that a receive log exists.
        log << std::string(1048575, 'x');
    }
    EXPECT_FALSE(mailApp.IsLogWarning());
    {
        std::ofstream log(receive.GetText(), std::ios::app);
        // The appended byte brings the file to exactly 1048576, so the limit itself already warns.
        log << "x";
    }
    EXPECT_TRUE(mailApp.IsLogWarning());
    // On a cloud server the warning is suppressed although the large log is still there; switching
    // logging off has the same effect below.
    server_.cloud = true;
    EXPECT_FALSE(mailApp.IsLogWarning());
    server_.cloud = false;
    mailApp.SetMailLog(false);
    EXPECT_FALSE(mailApp.IsLogWarning());
}

TEST_F(MailStoreLogicTest, ClosingForgetsOneFileAndModifyingChecksFirst)
{
    const uint32_t aid = NewApplication();
    HMailApplication mailApp(aid);
    // Both index databases are opened so that closing one can be told apart from closing both.
    mailApp.GetMailIndexTop(false);
    mailApp.GetWorkIndexTop(false);
    mailApp.CloseMailIndexDatabase();
    HString dir;
    mailApp.MakeMailDirName(dir);
    // Close answers whether there was something to close: false for "mindex", which is already
    // gone, and true for "mworkindex", which CloseMailIndexDatabase must have left open.
    EXPECT_FALSE(GetMailDBGroup().Close(dir.GetText(), "mindex"));
    EXPECT_TRUE(GetMailDBGroup().Close(dir.GetText(), "mworkindex"));
    OpenCloseMailFiles(*system_, wid_, aid, GetMailDBGroup(*system_));
    EXPECT_TRUE(GetMailDBGroup().GetEntries().empty());

    EXPECT_EQ(RequestError::BlankText, Code([&] { ModifyMailSystem(wid_, aid, " ", 1, ""); }));
    // Icon 0 is refused only when there is no icon URL either; with a URL the same 0 is accepted
    // below.
    EXPECT_EQ(RequestError::BlankText, Code([&] { ModifyMailSystem(wid_, aid, "New", 0, ""); }));
    EXPECT_EQ(LrError::WorkspaceNotFound, Code([&] { ModifyMailSystem(9999, aid, "New", 1, ""); }));
    EXPECT_EQ(LrError::MailAppNotFound, Code([&] { ModifyMailSystem(wid_, 9999, "New", 1, ""); }));
    ModifyMailSystem(wid_, aid, "New", 0, "https://x.jp/i.png");
    EXPECT_STREQ("URL", mailApp.GetMailApplication()->GetProperty("IconType").GetText().GetText());
    // Choosing a numbered icon with an empty URL removes the earlier IconURL, so the two kinds of
    // icon do not coexist.
    ModifyMailSystem(wid_, aid, "Newer", 4, "");
    EXPECT_TRUE(mailApp.GetMailApplication()->GetProperty("IconURL").IsEmpty());
    EXPECT_EQ(4, mailApp.GetMailApplication()->GetProperty("Icon").GetInt());

    // Deleting queues both folders; they go with the commit.
    DeleteMailSystem(wid_, aid);
    // The two queued folders are the application's data folder and its file folder, both checked
    // after the commit.
    EXPECT_EQ(2u, GetMailDBGroup().GetRemoveDirs().size());
    CommitAndReopen();
    EXPECT_FALSE(fs::exists(dir_ + "/lr/data/" + dir.GetText()));
    EXPECT_FALSE(fs::exists(dir_ + "/lr/file/" + dir.GetText()));
    // Deleting an application again, or one in an unknown workspace, does nothing; an exception
    // here would fail the test.
    DeleteMailSystem(wid_, aid);
    DeleteMailSystem(9999, aid);
}

TEST_F(MailStoreLogicTest, MailToQueryChoosesTheApplication)
{
    HLRWorkSpace view;
    view.m_id = wid_;
    // Adds an application to the view with the two flags that decide the choice: whether it serves
    // mail and whether the user may modify it.
    auto add = [&](uint32_t id, bool served, bool modify) {
        HLRApplication* app = view.m_mails.AddNewItem();
        app->m_id = id;
        app->m_isMailServer = served ? 1 : 0;
        app->m_isAccessModify = modify ? 1 : 0;
    };
    // From here on TestLRSystem answers requests for "WorkSpace" with this local view in place of
    // the stored data.
    system_->view = &view;
    HString query;
    add(11, true, true);
    add(12, true, false);
    EXPECT_TRUE(HMailApplication(11).MakeMailToQuery("&To=a%40x.jp", query));
    // The caller's text is appended unchanged, so "%40" stays encoded and is not encoded twice.
    EXPECT_EQ("&WID=" + std::to_string(wid_) + "&BS=11&To=a%40x.jp", query.GetText());
    // Application 12 belongs to this workspace but may not be modified. That gives a refusal and
    // an emptied query, not a fallback to 11.
    EXPECT_FALSE(HMailApplication(12).MakeMailToQuery("", query));
    EXPECT_TRUE(query.IsEmpty());
    // Another workspace's application falls back to the usable one here.
    EXPECT_TRUE(HMailApplication(99).MakeMailToQuery("", query));
    EXPECT_NE(std::string::npos, std::string(query.GetText()).find("&BS=11"));
    // With 11 and 13 both usable there is no single candidate for id 0, so the query is still made
    // but names no application.
    add(13, true, true);
    EXPECT_TRUE(HMailApplication(0).MakeMailToQuery("", query));
    EXPECT_EQ(std::string::npos, std::string(query.GetText()).find("BS="));
    // Availability asks less than the query does: 12 counts although it cannot be modified, while
    // 99 is not in the view at all.
    EXPECT_EQ(1, HMailApplication(12).IsAvailableMailSystem());
    EXPECT_EQ(0, HMailApplication(99).IsAvailableMailSystem());
    // The view is a local variable and the system object outlives this function, so the pointer
    // must be cleared before TearDown uses the system.
    system_->view = nullptr;
}

TEST_F(MailStoreLogicTest, AddressListsAndTheirCharacters)
{
    StringList pieces;
    // Commas inside quotes or parentheses do not split. The piece holding only a blank is dropped,
    // and outer blanks are trimmed from the others.
    SplitAddresses("\"Doe, John\" <j@x.jp>, , a@x.jp (home, work) ,b@x.jp", pieces);
    std::vector<std::string> got;
    HPosition pos = pieces.GetHeadPosition();
    // GetNext also moves pos on, and pos becomes null after the last piece.
    while (pos != nullptr)
        got.push_back(pieces.GetNext(pos)->GetText());
    EXPECT_EQ((std::vector<std::string>{"\"Doe, John\" <j@x.jp>", "a@x.jp (home, work)", "b@x.jp"}), got);

    struct Case {
        const char* text;
        bool valid;
    };
    // The check applies to the address itself: "+", "/" and "_" pass, "!", "$" and non-ASCII
    // letters do not. The quoted display name may hold any of the shown text, and an empty list is
    // valid.
    const Case cases[] = {
        {"a+b/c@x.jp", true},  {"\"Name\" <a_b@x.jp>, c@x.jp", true}, {"", true},
        {"a!b@x.jp", false},   {"a$b@x.jp", false},                    {"あ@x.jp", false},
        {"\"あ\" <a@x.jp>", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.valid, AreAddressesValid(c.text)) << c.text;
}

TEST_F(MailStoreLogicTest, SenderEntriesOfAnAccount)
{
    const uint32_t aid = NewApplication();
    HMailApplication mailApp(aid);
    HObject* accounts = mailApp.GetMailAccounts(true);
    // A bare record stands for the account, so the properties tested below can only have been
    // written by the sender calls.
    HObject* account = CreateStoredObject("Object", accounts);
    static_cast<HCollection*>(accounts->GetInterface(kInterfaceCollection))
        ->Add(static_cast<HPersist*>(account->GetInterface(kInterfacePersist)));
    // The last argument true makes this the account's own sender: its id goes to FRID and its
    // address is copied to the account.
    const uint32_t own = mailApp.AddFromEntry(account, "me@x.jp", "Me", true);
    EXPECT_EQ(static_cast<int32_t>(own), account->GetProperty("FRID").GetInt());
    EXPECT_STREQ("me@x.jp", account->GetProperty("Address").GetText().GetText());
    const uint32_t other = mailApp.AddFromEntry(account, "info@x.jp", "Info", false);
    // Changing another sender must leave the account's copy of the address alone. Only a change to
    // the sender named by FRID is carried over, address and name alike.
    mailApp.ModifyFromEntry(account->GetOID(), other, "desk@x.jp", "Desk");
    EXPECT_STREQ("me@x.jp", account->GetProperty("Address").GetText().GetText());
    mailApp.ModifyFromEntry(account->GetOID(), own, "boss@x.jp", "Boss");
    EXPECT_STREQ("boss@x.jp", account->GetProperty("Address").GetText().GetText());
    EXPECT_STREQ("Boss", account->GetProperty("FromName").GetText().GetText());
    EXPECT_EQ(RequestError::BlankText, Code([&] { mailApp.AddFromEntry(account, " ", "", false); }));
    EXPECT_EQ(MailNetError::InvalidAddress,
              Code([&] { mailApp.ModifyFromEntry(account->GetOID(), other, "a!b@x.jp", ""); }));
    EXPECT_EQ(LrError::SenderNotFound, Code([&] { mailApp.ModifyFromEntry(account->GetOID(), 9999, "a@x.jp", ""); }));
    // A sender record is stored without an account, so that the lookup of the sender succeeds and
    // the unknown account 9999 is what fails.
    EXPECT_EQ(LrError::MailAccountNotFound, Code([&] {
                  HObject* loose = CreateStoredObject("Object", mailApp.GetMailFromList(true));
                  static_cast<HCollection*>(mailApp.GetMailFromList(true)->GetInterface(kInterfaceCollection))
                      ->Add(static_cast<HPersist*>(loose->GetInterface(kInterfacePersist)));
                  mailApp.ModifyFromEntry(9999, loose->GetOID(), "a@x.jp", "");
              }));
}

}  // namespace
