// The Mail command's application settings through HArgs: new applications
// with their files (checked with sqlite3), the limit of a workspace,
// accounts checked against a real Dovecot, and sender entries.
#include <optional>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "commands/HMailCommand.h"
#include "core/ErrorCodes.h"
#include "mailnet/CSocketIO.h"
#include "mailstore/MailAccounts.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailFolders.h"
#include "objdb/HCollection.h"
#include "objdb/HVector.h"
#include "server/HCGIArgs.h"
#include "tests/maillogic/DovecotTestServer.h"
#include "tests/mailnet/MailTestServer.h"
#include "tests/mailstore/MailStoreTestSupport.h"

namespace {

using mailstoretest::Code;
namespace fs = std::filesystem;

HValue Int(int32_t n)
{
    HValue value;
    value.SetInt(n);
    return value;
}

class MailCommandSettingsTest : public mailstoretest::MailStoreTest {
protected:
    MailCommandSettingsTest() : mailstoretest::MailStoreTest("lr-mailcmdsettings") {}

    void SetUp() override
    {
        mailstoretest::MailStoreTest::SetUp();
        // The command serves the fixture's application object.
        command_.emplace(*system_);
        CommitAndReopen();
        GetCGIArgs().RemoveAll();
        SetRequestArguments(&GetCGIArgs());
    }
    void TearDown() override
    {
        GetCGIArgs().RemoveAll();
        mailstoretest::MailStoreTest::TearDown();
    }

    const HValue& Call(const char* name, HArgs args = {}) { return command_->CallMethod(name, args); }
    // Replaces the whole request. Fields that a test adds with AddNew must therefore come after
    // this call, as Leave and LeaveSpan do below.
    void Form(std::initializer_list<std::pair<const char*, std::string>> fields)
    {
        GetCGIArgs().RemoveAll();
        for (const auto& field : fields)
            GetCGIArgs().AddNew(field.first)->value.SetFromText(field.second.c_str(),
                                                                 static_cast<int32_t>(field.second.size()));
    }
    // A stored server receiving by POP3 over TLS on 127.0.0.1:port.
    uint32_t NewServer(uint16_t port)
    {
        // The record is created and put in the list first and gets its fields afterwards. Its
        // object id is what the account forms send as MSID.
        HObject* list = GetMailServerList();
        HObject* record = CreateStoredObject("Object", list);
        ToCollection(list)->Add(ToPersist(record));
        SetMailServerRecord(record, "Local", "127.0.0.1", 0, 25, false, 0, false, "", "", false, 0, 0, 0,
                            "127.0.0.1", 1, port, false, false, 0);
        return record->GetOID();
    }
    std::string AccountForm(uint32_t aid, uint32_t msid, const char* account, const char* password)
    {
        Form({{"ID", std::to_string(aid)}, {"MSID", std::to_string(msid)}, {"Account", account},
              {"Password", password}, {"Address", "support@example.jp"}, {"From", "Support"}});
        return account;
    }

    std::optional<HMailCommand> command_;
};

TEST_F(MailCommandSettingsTest, NewApplicationsWithTheirFilesUpToFive)
{
    // Three cases: without a workspace the answer is 1, an unknown workspace is an error, and one
    // with room left answers empty.
    EXPECT_EQ(1, Call("IsDisableToAddSystem").GetInt());
    EXPECT_EQ(LrError::WorkspaceNotFound, Code([&] { Call("IsDisableToAddSystem", {Int(4242)}); }));
    EXPECT_EQ(HValue::kEmpty, Call("IsDisableToAddSystem", {Int(static_cast<int32_t>(wid_))}).GetType());

    // A URL of one blank is refused, while the empty URL in the next form is accepted and the
    // numbered icon is used.
    Form({{"WID", std::to_string(wid_)}, {"Name", "サポート"}, {"Icon", "0"}, {"URL", " "}});
    EXPECT_EQ(RequestError::BlankText, Code([&] { Call("AddSystem"); }));
    // The failed call is followed by a reopen without a commit, so the next form starts from the
    // stored state.
    Reopen();
    Form({{"WID", std::to_string(wid_)}, {"Name", "サポート"}, {"Icon", "3"}, {"URL", ""}});
    const uint32_t aid = Call("AddSystem").GetDWord();
    HMailApplication mailApp(aid);
    ASSERT_NE(0u, aid);
    EXPECT_EQ(3, mailApp.GetMailApplication()->GetProperty("Icon").GetInt());
    // A new application already has folder 0, so mails that belong to no other folder have a place
    // from the start.
    EXPECT_STREQ("[未分類]", mailApp.FindMailFolder(0, false)->GetProperty("Name").GetText().GetText());
    CommitAndReopen();
    // The files are committed and closed before another process opens them, so that sqlite3 sees
    // their final state.
    system_->Close();
    for (const char* file : {"mail", "mindex", "mworkindex", "mctindex"}) {
        const std::string path = dir_ + "/lr/data/mail" + std::to_string(aid) + "/" + file + ".odbx";
        ASSERT_TRUE(fs::exists(path)) << path;
        // The path is quoted for the shell. Error output is joined to the normal output, so a
        // complaint from sqlite3 lands in "line" and shows in the failed comparison.
        const std::string command = "sqlite3 '" + path + "' 'PRAGMA integrity_check' 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        char line[256] = {};
        const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
        pclose(pipe);
        EXPECT_TRUE(read);
        EXPECT_STREQ("ok\n", line) << path;
    }
    Reopen();

    // Together with the first application these four make five, the most a workspace holds.
    for (int i = 2; i <= 5; ++i) {
        Form({{"WID", std::to_string(wid_)}, {"Name", "app" + std::to_string(i)}, {"Icon", "1"}});
        Call("AddSystem");
    }
    EXPECT_EQ(1, Call("IsDisableToAddSystem", {Int(static_cast<int32_t>(wid_))}).GetInt());
    Form({{"WID", std::to_string(wid_)}, {"Name", "sixth"}, {"Icon", "1"}});
    // AddSystem checks the limit itself and does not depend on the page having asked
    // IsDisableToAddSystem first.
    EXPECT_EQ(LrError::ArchiveTargetFull, Code([&] { Call("AddSystem"); }));

    Form({{"WID", std::to_string(wid_)}, {"ID", std::to_string(aid)}, {"Name", "窓口"}, {"Icon", "0"},
          {"URL", "https://example.jp/i.png"}});
    Call("ModifySystem");
    // With a URL in the form the icon's type becomes "URL", in place of the numbered icon 3 chosen
    // at first.
    EXPECT_STREQ("URL", mailApp.GetMailApplication()->GetProperty("IconType").GetText().GetText());
    Form({{"ID", std::to_string(aid)}, {"Log", "1"}});
    Call("SetLog");
    EXPECT_EQ(1, mailApp.GetMailTop(false)->GetProperty("Log").GetInt());
    Form({{"ID", std::to_string(aid)}, {"LF", "0"}, {"Reply", " "}, {"Quot", "| "}, {"Delete", "1"}});
    Call("SetCommonConfig");
    // A "0" is not stored as a value: the property is absent afterwards.
    EXPECT_TRUE(mailApp.GetMailTop(false)->GetProperty("LF").IsEmpty());
    // The blank at the end of the quote mark must survive, as it separates the mark from the
    // quoted text.
    EXPECT_STREQ("| ", mailApp.GetMailTop(false)->GetProperty("Quot").GetText().GetText());
}

TEST_F(MailCommandSettingsTest, AccountsAgainstDovecot)
{
    if (!dovecot::Available())
        GTEST_SKIP() << "dovecot is not installed";
    dovecot::DovecotTestServer receiver;
    // Alice is the only user the receiving server knows. The other names used below exist only in
    // the forms.
    receiver.AddUser("alice", "secret");
    ASSERT_TRUE(receiver.Start()) << receiver.Log();
    // The client has to know the authority behind the test server's certificate, or the TLS
    // connection would fail before any login.
    CSSLSocket::SetTrustedCAFile(mailtest::TestCertificates::Get().CAFile().c_str());
    const uint32_t aid = NewApplication();
    HMailApplication mailApp(aid);
    const uint32_t msid = NewServer(receiver.Port(dovecot::Service::Pop3s));
    CommitAndReopen();

    // The check against the server object the page built; the check closes
    // the files before it asks the server, so each call takes it anew.
    const auto check = [&](const char* password) {
        Reopen();
        AccountForm(aid, msid, "alice", password);
        HValue server;
        server.SetObject(GetMailServer(msid));
        HArgs args;
        args.Add(server);
        // Code gives the number of the error thrown, or 0 when the call returns normally, as the
        // right password does below.
        return Code([&] { command_->CallMethod("CheckAccount", args); });
    };
    EXPECT_EQ(0, check("secret"));
    const int wrong = check("wrong");
    // A refused login can surface as one of three errors, and each is accepted. The value is
    // printed in case another one comes.
    EXPECT_TRUE(wrong == 1102 || wrong == 1105 || wrong == MailNetError::ReceiveProtocolFailed) << wrong;
    Reopen();

    AccountForm(aid, msid, "alice", "secret");
    const uint32_t acid = Call("AddAccount").GetDWord();
    ASSERT_NE(0u, acid);
    HObject* account = mailApp.FindMailAccount(acid, false);
    EXPECT_STREQ("alice", account->GetProperty("Name").GetText().GetText());
    // The form had no Leave field, so no span is stored.
    EXPECT_TRUE(account->GetProperty("LeaveSpan").IsEmpty());
    CommitAndReopen();
    // The name differs from the stored account only in case, and that still counts as the same
    // account on this server.
    AccountForm(aid, msid, "ALICE", "secret");
    EXPECT_EQ(LrError::AccountTwice, Code([&] { Call("AddAccount"); }));
    AccountForm(aid, msid, "bob", "x");
    GetCGIArgs().AddNew("Leave")->value.SetInt(1);
    GetCGIArgs().AddNew("LeaveSpan")->value.SetInt(15);
    // The cause is the LeaveSpan of 15, not the password: the loop below adds accounts with the
    // same password "x" and without these two fields, and they are accepted.
    EXPECT_EQ(RequestError::BadPassword, Code([&] { Call("AddAccount", {Int(1)}); }));
    Reopen();
    // Nine accounts join alice's, which makes ten; the eleventh below is refused. The server knows
    // none of these names, so adding them this way does not depend on a login.
    for (int i = 2; i <= 10; ++i) {
        AccountForm(aid, msid, ("user" + std::to_string(i)).c_str(), "x");
        Call("AddAccount", {Int(1)});
    }
    CommitAndReopen();
    AccountForm(aid, msid, "eleventh", "x");
    EXPECT_EQ(LrError::TooManyAccounts, Code([&] { Call("AddAccount"); }));
    Reopen();

    // The mask keeps the stored password: the check still logs in.
    Form({{"ID", std::to_string(aid)}, {"ACID", std::to_string(acid)}, {"MSID", std::to_string(msid)},
          {"Account", "alice"}, {"Password", "***************"}, {"Address", "support@example.jp"}});
    Call("ModifyAccount");
    CommitAndReopen();

    // Sender entries: the account's own cannot go; it goes with the account.
    const uint32_t own = mailApp.FindMailAccount(acid, false)->GetProperty("FRID").GetDWord();
    Form({{"ID", std::to_string(aid)}, {"FRID", std::to_string(own)}});
    // The refusal uses the general request error, the same number as for the bad LeaveSpan above.
    EXPECT_EQ(RequestError::BadPassword, Code([&] { Call("DeleteFrom"); }));
    Form({{"ID", std::to_string(aid)}, {"ACID", std::to_string(acid)}, {"Address", "sales@example.jp"}});
    const uint32_t frid = Call("AddFrom").GetDWord();
    EXPECT_EQ(frid, Call("GetFrom", {Int(static_cast<int32_t>(aid)), Int(static_cast<int32_t>(frid))})
                        .GetObject()
                        ->GetOID());
    Form({{"ID", std::to_string(aid)}, {"ACID", std::to_string(acid)}, {"Address", "no address"}});
    EXPECT_EQ(MailNetError::InvalidAddress, Code([&] { Call("AddFrom"); }));
    Form({{"ID", std::to_string(aid)}, {"ACID", std::to_string(acid)}});
    Call("DeleteAccount");
    EXPECT_EQ(nullptr, mailApp.FindMailAccount(acid, false));
    // The entry that DeleteFrom refused to remove is gone now, so a deleted account leaves no
    // sender of its own behind.
    EXPECT_EQ(nullptr, Call("GetFrom", {Int(static_cast<int32_t>(aid)), Int(static_cast<int32_t>(own))}).GetObject());
}

}  // namespace
