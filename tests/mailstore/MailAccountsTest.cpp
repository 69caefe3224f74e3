// Mail servers and receive accounts: the stored records, the items filled
// from them, the log-in test against a scripted POP3 server, and the
// passwords kept protected at rest.

#include "core/ErrorCodes.h"
#include "mailstore/MailAccounts.h"

#include <fstream>
#include <iterator>

#include "core/HSecretCipher.h"
#include "core/TextEncoders.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailSenders.h"
#include "mailstore/MailSystemLogic.h"
#include "objdb/HTarget.h"
#include "objdb/HVector.h"
#include "script/ScriptNames.h"
#include "tests/mailnet/MailTestServer.h"
#include "tests/mailstore/MailStoreTestSupport.h"

namespace {

using mailstoretest::Code;
using mailtest::MailTestServer;
namespace fs = std::filesystem;

// Exercises mail servers and receive accounts from stored record to log-in, with a local server
// playing the POP3 side from a fixed script. A test scripts the server, stores a record with its
// port, starts it, lets the application log in, and joins it before reading what failed. NewServer
// and AddAccount build the records, and CommitAndReopen brings them to disk between steps. This
// distinctive password lets FilesHolding search the whole data directory for leaks; the other
// tests cover limits, masks, shared server items and TLS.
const char kPassword[] = "Zq9-distinctive-PW!";

// A POP3 log-in of user with password, then QUIT answered until closed.
void ScriptLogin(MailTestServer& server, const std::string& user, const std::string& password, bool accept = true)
{
    // The script is built before the server starts and is played in order, so a client that sends
    // anything but these lines shows up in Failures.
    server.Reply("+OK POP3 ready\r\n").Expect("USER " + user).Reply("+OK\r\n").Expect("PASS " + password);
    if (!accept) {
        server.Reply("-ERR authentication failed\r\n");
    } else {
        // After a good log-in the client asks for the capabilities, which are refused, and then
        // for the mailbox state, which is empty. A refused log-in skips both.
        server.Reply("+OK logged in\r\n").Expect("CAPA").Reply("-ERR\r\n").Expect("STAT").Reply("+OK 0 0\r\n");
    }
    // The last step keeps reading until the client closes the connection. It records every line
    // but answers QUIT alone, and it stops early just when that answer cannot be written.
    server.Add([](mailtest::MailTestConnection& c, MailTestServer& s) {
        std::string line;
        while (c.ReadLine(line)) {
            s.Record(line);
            if (line == "QUIT" && !c.Write("+OK\r\n"))
                break;
        }
        return false;
    });
}

class MailAccountsTest : public mailstoretest::MailStoreTest {
protected:
    // A stored server record receiving by POP3 on 127.0.0.1:port.
    uint32_t NewServer(uint16_t port, const char* host = "127.0.0.1")
    {
        HObject* list = GetMailServerList();
        HObject* record = CreateStoredObject("Object", list);
        // Creating the record under the list does not enter it there; adding it is a step of its
        // own.
        static_cast<HCollection*>(list->GetInterface(kInterfaceCollection))
            ->Add(static_cast<HPersist*>(record->GetInterface(kInterfacePersist)));
        // Sending is fixed to port 25 without authentication or encryption; host and port of the
        // receiving side come from the caller. The record is not committed here.
        SetMailServerRecord(record, "Local", "127.0.0.1", 0, 25, false, 0, false, "", "", false, 0, 0, 0, host, 0, port,
                            false, false, 0);
        return record->GetOID();
    }
    uint32_t AddAccount(uint32_t aid, uint32_t msid, const char* name, const char* password, bool skipCheck)
    {
        // With skipCheck the account is stored without asking the server; otherwise a real log-in
        // comes first, so a scripted server must be running.
        HMailApplication mailApp(aid);
        return mailApp.AddMailAccount(msid, false, 0, name, password, "", "me@x.jp", "Me", false, "", "", "",
                                      skipCheck);
    }
    // Every file under the user data directory that holds needle.
    std::vector<std::string> FilesHolding(const std::string& needle)
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
            if (!entry.is_regular_file())
                continue;
            // Files are read as raw bytes, since the text may sit anywhere inside a database file
            // or a log.
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (bytes.find(needle) != std::string::npos)
                found.push_back(entry.path().string());
        }
        return found;
    }
};

TEST_F(MailAccountsTest, AccountPasswordIsProtectedAtRestAndStillLogsIn)
{
    const uint32_t aid = NewApplication();
    HMailApplication mailApp(aid);
    MailTestServer server;
    // The script expects the plain password in PASS, which proves that the check logs in with what
    // was typed and not with its protected form.
    ScriptLogin(server, "alice", kPassword);
    const uint32_t msid = NewServer(server.Port());
    CommitAndReopen();
    server.Start();
    const uint32_t acid = AddAccount(aid, msid, "alice", kPassword, false);
    // The server's findings are read after the join, when its thread has ended.
    server.Join();
    EXPECT_TRUE(server.Failures().empty());
    // The account must be on disk before the files are searched, or the search would prove
    // nothing.
    CommitAndReopen();

    // Neither the password nor its Base64 rests anywhere in the user data.
    HString base64(kPassword);
    // Encodes in place: from here on the string holds the Base64 text.
    Base64EncodeString(base64);
    EXPECT_EQ(std::vector<std::string>{}, FilesHolding(kPassword));
    EXPECT_EQ(std::vector<std::string>{}, FilesHolding(base64.GetText()));
    HString keyFile;
    MakeSecretKeyPath((dir_ + "/").c_str(), keyFile);
    EXPECT_TRUE(fs::is_regular_file(keyFile.GetText()));
    // The key lies outside the data folder, so a copy of that folder alone cannot turn the
    // passwords back.
    EXPECT_EQ(std::string::npos, std::string(keyFile.GetText()).find("/lr/data/"));

    // Templates see the mask; the sending item gets the plain text back.
    HObject* account = mailApp.FindMailAccount(acid, false);
    ASSERT_NE(nullptr, account);
    // Read straight from the record, the property gives the protected text; GetObjectProperty
    // below is the path that masks it.
    EXPECT_TRUE(HSecretCipher::IsProtected(account->GetProperty("Password").GetText().GetText()));
    int found = 0;
    // The three-letter provider password of a later test gives the same mask, so its length tells
    // nothing about the password.
    EXPECT_STREQ("***************", GetObjectProperty(account, "Password", found).GetText().GetText());
    EXPECT_STREQ("alice", GetObjectProperty(account, "Account", found).GetText().GetText());
    HLRAccountItem item;
    HLRMailServerItem serverItem;
    mailApp.GetSendAccount(acid, item, serverItem, false);
    EXPECT_STREQ(kPassword, item.password.GetText());
    // The account item merely points to the server item passed in, so that one must live at least
    // as long.
    EXPECT_EQ(&serverItem, item.server);
    EXPECT_EQ(25, serverItem.sendPort);
    EXPECT_EQ(server.Port(), serverItem.receivePort);
    EXPECT_EQ(static_cast<int32_t>(msid), static_cast<int32_t>(item.msid));

    // The account's own sender entry and the server link were made.
    EXPECT_STREQ("me@x.jp", account->GetProperty("Address").GetText().GetText());
    // No display name was given, so the log-in name takes its place. The change to "Alias" below
    // replaces it.
    EXPECT_STREQ("alice", account->GetProperty("Name").GetText().GetText());

    // A form that sends the mask back keeps the stored password, and the
    // check logs in with the plain text once more.
    MailTestServer again;
    ScriptLogin(again, "alice", kPassword);
    HObject* record = GetMailServer(msid);
    // The second server listens on a port of its own, so the stored record is pointed there before
    // the next check.
    record->SetPropertyInt("RPort", again.Port());
    CommitAndReopen();
    again.Start();
    // The mask is swapped for the stored password before the log-in: the script would fail if the
    // asterisks were sent. Leaving mail on the server for 3 days or more is not tested here, just
    // that both values arrive in the item.
    mailApp.ModifyMailAccount(acid, msid, true, 3, "alice", "***************", "Alias", "me@x.jp", "Me", false, "", "",
                              "", false);
    again.Join();
    EXPECT_TRUE(again.Failures().empty());
    CommitAndReopen();
    mailApp.GetSendAccount(acid, item, serverItem, false);
    EXPECT_STREQ(kPassword, item.password.GetText());
    EXPECT_EQ(1, item.leave);
    EXPECT_EQ(3, item.leaveSpan);
    EXPECT_STREQ("Alias", mailApp.FindMailAccount(acid, false)->GetProperty("Name").GetText().GetText());
}

TEST_F(MailAccountsTest, FailedLogInIsAMailErrorAndWritesNothing)
{
    const uint32_t aid = NewApplication();
    HMailApplication mailApp(aid);
    MailTestServer server;
    ScriptLogin(server, "bob", "wrong", false);
    const uint32_t msid = NewServer(server.Port());
    CommitAndReopen();
    server.Start();
    EXPECT_EQ(MailNetError::ReceiveProtocolFailed, Code([&] { AddAccount(aid, msid, "bob", "wrong", false); }));
    server.Join();
    // The server's own words are handed on for the error page. The comparison covers the 26
    // characters of the reply and ignores what may follow them.
    EXPECT_EQ("-ERR authentication failed", Argument("ReplyString").substr(0, 26));
    CommitAndReopen();
    // The count is taken after a commit, so a record made before the failed log-in would show up
    // here.
    EXPECT_EQ(
        0, static_cast<HCollection*>(mailApp.GetMailAccounts(false)->GetInterface(kInterfaceCollection))->GetCount());

    // Nothing listens: the connection failure is 1102.
    const uint32_t nowhere = NewServer(1);
    CommitAndReopen();
    EXPECT_EQ(MailNetError::ReceiveConnectFailed, Code([&] { AddAccount(aid, nowhere, "bob", "pw", false); }));
}

TEST_F(MailAccountsTest, ChecksBeforeAnyServerIsAsked)
{
    const uint32_t aid = NewApplication();
    HMailApplication mailApp(aid);
    const uint32_t msid = NewServer(110, "POP.example.com");
    const uint32_t other = NewServer(110, "pop.other.example");
    const uint32_t first = AddAccount(aid, msid, "Carol", "pw", true);
    // Same log-in on the same host (any case) is refused; another host is not.
    HObject* record = GetMailServer(msid);
    HObject* otherRecord = GetMailServer(other);
    // Stored as "Carol" on "POP.example.com", asked for as "carol": the difference in case does
    // not make it another account.
    EXPECT_EQ(LrError::AccountTwice,
              Code([&] { mailApp.CheckMailAccount(0, msid, record, "carol", "pw", false, "", ""); }));
    EXPECT_EQ(0, Code([&] { AddAccount(aid, other, "carol", "pw", true); }));
    (void)otherRecord;
    (void)first;
    // Carol on both hosts makes two accounts, and these eight bring the application to ten, which
    // is the limit.
    for (int i = 0; i < 8; ++i)
        AddAccount(aid, msid, ("user" + std::to_string(i)).c_str(), "pw", true);
    EXPECT_EQ(LrError::TooManyAccounts,
              Code([&] { mailApp.CheckMailAccount(0, msid, record, "new", "pw", false, "", ""); }));
    // Skipping the log-in test does not skip the limit: the eleventh account is refused here too.
    EXPECT_EQ(LrError::TooManyAccounts, Code([&] { AddAccount(aid, msid, "eleventh", "pw", true); }));

    // Log-in texts that could end a protocol line are refused.
    EXPECT_EQ(RequestError::BlankText,
              Code([&] { mailApp.CheckMailAccount(first, msid, record, "x\r\nDELE 1", "pw", false, "", ""); }));
    EXPECT_EQ(RequestError::BlankText,
              Code([&] { SetAccountRecord(mailApp.FindMailAccount(first, true), msid, false, 0, "c", "p\nw", ""); }));
    // A name made of blanks counts as missing.
    EXPECT_EQ(RequestError::BlankText,
              Code([&] { SetAccountRecord(mailApp.FindMailAccount(first, true), msid, false, 0, " ", "pw", ""); }));
    // When mail is left on the server the span is limited: 15 is refused, while other tests store
    // 3 and 7.
    EXPECT_EQ(RequestError::BadPassword,
              Code([&] { SetAccountRecord(mailApp.FindMailAccount(first, true), msid, true, 15, "c", "pw", ""); }));
    EXPECT_EQ(LrError::MailServerNotFound, Code([&] { AddAccount(aid, 9999, "d", "pw", true); }));
    EXPECT_EQ(LrError::MailAccountNotFound, Code([&] { mailApp.SetProviderAccount(9999, true, "a", "b", "c"); }));
}

TEST_F(MailAccountsTest, DeletingTheLastAccountOfAServerUnlinksIt)
{
    const uint32_t aid = NewApplication();
    HMailApplication mailApp(aid);
    const uint32_t msid = NewServer(110, "pop.example.com");
    const uint32_t a = AddAccount(aid, msid, "a", "pw", true);
    const uint32_t b = AddAccount(aid, msid, "b", "pw", true);
    mailApp.SetProviderAccount(b, true, "prov", "ppw", "p@x.jp");
    // The provider log-in is kept in a child object of the account, beside the normal name and
    // password.
    EXPECT_NE(nullptr, mailApp.FindMailAccount(b, false)->GetObject("Rakuten"));
    int found = 0;
    EXPECT_STREQ("***************",
                 GetObjectProperty(mailApp.FindMailAccount(b, false)->GetObject("Rakuten"), "Password", found)
                     .GetText()
                     .GetText());
    HLRAccountItem item;
    HLRMailServerItem server;
    // The last argument picks the provider log-in, so "prov" and "ppw" come back in place of "b"
    // and "pw".
    mailApp.GetSendAccount(b, item, server, true);
    EXPECT_STREQ("prov", item.account.GetText());
    EXPECT_STREQ("ppw", item.password.GetText());
    // An account without a provider log-in is an error; its normal log-in is not used instead.
    EXPECT_EQ(LrError::MailAccountNotFound, Code([&] {
                  HLRAccountItem i;
                  HLRMailServerItem s;
                  mailApp.GetSendAccount(a, i, s, true);
              }));
    CommitAndReopen();

    // Fetched after the reopen, because the comparison of pointers below needs the object that is
    // loaded now.
    HObject* application = mailApp.GetMailApplication();
    // Looks the relation up afresh on each call, so it sees every deletion. A relation that is not
    // there counts as 0.
    auto servers = [&] {
        HObject* relation = static_cast<HTarget*>(mailApp.GetMailApplication()->GetInterface(kInterfaceTarget))
                                ->GetRelation("MailServers", 3);
        return relation != nullptr ? static_cast<HCollection*>(relation->GetInterface(kInterfaceCollection))->GetCount() : 0;
    };
    // Two accounts on one server share a single link.
    EXPECT_EQ(1, servers());
    EXPECT_EQ(application, FindFirstServedMailSystem(wid_));
    EXPECT_EQ(wid_, mailApp.GetMailApplicationWID());
    // Set by hand so that the deletion has something to clear: HideSetup must be gone once an
    // account is deleted.
    application->SetPropertyInt("HideSetup", 1);
    const int32_t entries =
        static_cast<HCollection*>(mailApp.GetMailFromList(true)->GetInterface(kInterfaceCollection))->GetCount();
    mailApp.DeleteMailAccount(a);
    EXPECT_EQ(1, servers());
    EXPECT_TRUE(mailApp.GetMailApplication()->GetProperty("HideSetup").IsEmpty());
    // The account's own sender entry goes with it, and the entry of the other account stays.
    EXPECT_EQ(entries - 1,
              static_cast<HCollection*>(mailApp.GetMailFromList(true)->GetInterface(kInterfaceCollection))->GetCount());
    mailApp.DeleteMailAccount(b);
    // The link falls with the last account that used the server. From then on the workspace has no
    // served mail system either.
    EXPECT_EQ(0, servers());
    EXPECT_EQ(nullptr, FindFirstServedMailSystem(wid_));
    // Removed already: told as not there, never as removed again.
    EXPECT_EQ(LrError::MailAccountNotFound, Code([&] { mailApp.DeleteMailAccount(b); }));
    // The application is looked up before the account, so a missing one has its own error.
    EXPECT_EQ(LrError::MailAppNotFound, Code([&] { HMailApplication(9999).DeleteMailAccount(b); }));
}

TEST_F(MailAccountsTest, ReceiveAccountsShareTheirServerItems)
{
    const uint32_t aid = NewApplication();
    HMailApplication mailApp(aid);
    const uint32_t pop = NewServer(0 + 110, "pop.example.com");
    const uint32_t imap = NewServer(143, "imap.example.com");
    HObject* imapRecord = GetMailServer(imap);
    imapRecord->SetPropertyInt("IMAP", 1);
    // Both ports are removed so that the item must supply the defaults, checked below as 143 for
    // IMAP and 25 for sending.
    imapRecord->RemoveProperty("RPort");
    // POP before SMTP makes no sense on an IMAP server: the record says 1, but the item filled
    // from it must say 0.
    imapRecord->SetPropertyInt("POPBeforeSMTP", 1);
    imapRecord->RemoveProperty("SPort");
    AddAccount(aid, pop, "a", "pw", true);
    AddAccount(aid, imap, "b", "pw", true);
    AddAccount(aid, pop, "c", "pw", true);
    HItems<HLRAccountItem> accounts;
    HItems<HLRMailServerItem> servers;
    mailApp.LoadReceiveAccounts(accounts, servers);
    ASSERT_EQ(3u, accounts.GetCount());
    // Three accounts on two servers need just two server items. The accounts point into this list,
    // so it must outlive their use.
    ASSERT_EQ(2u, servers.GetCount());
    HPosition pos = accounts.GetHeadPosition();
    HLRAccountItem* a = accounts.GetNext(pos);
    HLRAccountItem* b = accounts.GetNext(pos);
    HLRAccountItem* c = accounts.GetNext(pos);
    // Comparing the pointers proves that the item is shared and not merely filled with equal
    // values.
    EXPECT_EQ(a->server, c->server);
    EXPECT_EQ(143, b->server->receivePort);
    EXPECT_EQ(25, b->server->sendPort);
    EXPECT_EQ(0, b->server->popBeforeSmtp);
    EXPECT_EQ(0, b->server->receiveLimit);
    EXPECT_EQ(110, a->server->receivePort);
}

TEST_F(MailAccountsTest, ServerRecordChecksComeBeforeAnyWrite)
{
    HObject* list = GetMailServerList();
    HObject* record = CreateStoredObject("Object", list);
    static_cast<HCollection*>(list->GetInterface(kInterfaceCollection))
        ->Add(static_cast<HPersist*>(record->GetInterface(kInterfacePersist)));
    struct Case {
        const char* name;
        int32_t sendPort;
        int32_t limit;
        const char* user;
        int code;
    };
    // Each row breaks one rule: a blank name, send port 0, a limit of 19 or 61, a line break in
    // the log-in name. A limit of 20 is accepted further down, and 0 passes as no limit.
    const Case cases[] = {
        {" ", 25, 0, "u", RequestError::BlankText}, {"S", 0, 0, "u", LrError::BadMailServerFields}, {"S", 25, 19, "u", RequestError::BadPassword},
        {"S", 25, 61, "u", RequestError::BadPassword}, {"S", 25, 0, "u\r\nRSET", RequestError::BlankText},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.code, Code([&] {
                      SetMailServerRecord(record, c.name, "smtp.x.jp", 0, c.sendPort, true, 1, true, c.user, "pw", false,
                                          0, 0, c.limit, "pop.x.jp", 0, 110, false, false, 0);
                  })) << c.name << c.sendPort << c.limit;
        // The record is new, so an empty name shows that the refused call wrote none of its fields
        // up to then.
        EXPECT_TRUE(record->GetProperty("Name").IsEmpty());
    }
    // This call asks for SMTP authentication and POP before SMTP at once; authentication wins, and
    // POPBeforeSMTP is not stored.
    SetMailServerRecord(record, "S", "smtp.x.jp", 2, 587, true, 2, true, "u", kPassword, true, 500, 10, 20, "pop.x.jp",
                        1, 995, false, true, 0);
    EXPECT_TRUE(HSecretCipher::IsProtected(record->GetProperty("SMTPPassword").GetText().GetText()));
    EXPECT_TRUE(record->GetProperty("POPBeforeSMTP").IsEmpty());
    EXPECT_EQ(1, record->GetProperty("APOP").GetInt());
    int found = 0;
    EXPECT_STREQ("***************", GetObjectProperty(record, "SMTPPassword", found).GetText().GetText());
    // Kept as a copy, because the next call writes the record again.
    const HString stored = record->GetProperty("SMTPPassword").GetText();
    // The mask sent back keeps the stored value.
    SetMailServerRecord(record, "S", "smtp.x.jp", 2, 587, true, 2, true, "u", "***************", false, 0, 10, 20,
                        "pop.x.jp", 1, 995, true, true, 0);
    // The protected text is unchanged to the letter: it was carried over, not encrypted again.
    EXPECT_STREQ(stored.GetText(), record->GetProperty("SMTPPassword").GetText().GetText());
    // The second save turns IMAP on, and with it APOP is dropped although the call still asks for
    // it.
    EXPECT_TRUE(record->GetProperty("APOP").IsEmpty());
    HLRMailServerItem item;
    FillMailServerItem(record, item, false, false);
    EXPECT_STREQ(kPassword, item.smtpPassword.GetText());
    // The record holds the send limit in kilobytes and the item in bytes: 10 times 1024 is 10240.
    EXPECT_EQ(10240, item.sendLimit);
    EXPECT_EQ(1, item.imap);
    // A password kept in the clear by older data is protected when the
    // record is saved with the mask.
    record->SetPropertyCString("SMTPPassword", "legacy-clear");
    SetMailServerRecord(record, "S", "smtp.x.jp", 2, 587, true, 2, true, "u", "***************", false, 0, 10, 20,
                        "pop.x.jp", 1, 995, true, true, 0);
    EXPECT_TRUE(HSecretCipher::IsProtected(record->GetProperty("SMTPPassword").GetText().GetText()));
    FillMailServerItem(record, item, false, false);
    EXPECT_STREQ("legacy-clear", item.smtpPassword.GetText());
    // Without SMTP authentication the log-in goes.
    SetMailServerRecord(record, "S", "smtp.x.jp", 0, 25, false, 0, false, "", "", true, 300, 0, 0, "pop.x.jp", 0, 110,
                        false, false, 0);
    EXPECT_TRUE(record->GetProperty("SMTPPassword").IsEmpty());
    // With POP before SMTP in force the waiting time is stored as given.
    EXPECT_EQ(300, record->GetProperty("Wait").GetInt());
}

TEST_F(MailAccountsTest, MaskedPasswordsAndUnreadableOnes)
{
    struct Case {
        const char* submitted;
        const char* stored;
        const char* expected;
    };
    // The row of asterisks means "keep what is stored", and one asterisk fewer is already a new
    // password. The row of dashes plays that part just when the stored password is itself the row
    // of asterisks; with "old" stored, the dashes are taken as typed.
    const Case cases[] = {
        {"***************", "old", "old"},
        {"---------------", "old", "---------------"},
        {"---------------", "***************", "***************"},
        {"new", "old", "new"},
        {"**************", "old", "**************"},
    };
    for (const Case& c : cases) {
        HString out;
        MergeMaskedPassword(c.submitted, c.stored, out);
        EXPECT_STREQ(c.expected, out.GetText()) << c.submitted;
    }
    HString mask;
    // An empty password has an empty mask, so a form can show that none is set.
    MaskPassword("", mask);
    EXPECT_TRUE(mask.IsEmpty());

    // A value the key cannot turn back is an empty password, and the error
    // log names the account, never the value.
    const uint32_t aid = NewApplication();
    HMailApplication mailApp(aid);
    const uint32_t msid = NewServer(110, "pop.example.com");
    const uint32_t acid = AddAccount(aid, msid, "dave", kPassword, true);
    // A password from older data, kept in the clear, is read as it is and
    // protected when the account is saved again.
    const uint32_t old = AddAccount(aid, msid, "erin", "x", true);
    // Written straight into the record, past the code that would protect it, to imitate the older
    // data.
    mailApp.FindMailAccount(old, true)->SetPropertyCString("Password", "legacy-clear");
    HLRAccountItem legacy;
    HLRMailServerItem legacyServer;
    mailApp.GetSendAccount(old, legacy, legacyServer, false);
    EXPECT_STREQ("legacy-clear", legacy.password.GetText());
    mailApp.ModifyMailAccount(old, msid, false, 0, "erin", "***************", "", "erin@x.jp", "", false, "", "", "",
                              true);
    EXPECT_TRUE(
        HSecretCipher::IsProtected(mailApp.FindMailAccount(old, false)->GetProperty("Password").GetText().GetText()));
    HLRAccountItem upgraded;
    mailApp.GetSendAccount(old, upgraded, legacyServer, false);
    EXPECT_STREQ("legacy-clear", upgraded.password.GetText());
    HString keyFile;
    MakeSecretKeyPath((dir_ + "/").c_str(), keyFile);
    // Without its key file dave's password can no longer be turned back. The read that follows
    // must not throw.
    fs::remove(keyFile.GetText());
    HLRAccountItem item;
    HLRMailServerItem server;
    mailApp.GetSendAccount(acid, item, server, false);
    EXPECT_TRUE(item.password.IsEmpty());
    EXPECT_EQ(std::vector<std::string>{}, FilesHolding(kPassword));
    // The search covers the log as well, so a hit proves that the failure was reported, and the
    // check before it that the password was not.
    EXPECT_FALSE(FilesHolding("cannot be read").empty());
}

TEST_F(MailAccountsTest, LeftMailWarning)
{
    const uint32_t aid = NewApplication();
    HMailApplication mailApp(aid);
    const uint32_t msid = NewServer(110, "pop.example.com");
    // Without an account there is nothing left on a server, hence no warning.
    EXPECT_FALSE(mailApp.IsLeftWarning());
    const uint32_t acid = mailApp.AddMailAccount(msid, true, 7, "e", "pw", "", "e@x.jp", "", false, "", "", "", true);
    HVector* uids = static_cast<HVector*>(mailApp.GetAccountReceivedUIDs(acid, true)->GetInterface(kInterfaceVector));
    // The same text is added three times; each entry counts, so three mails are taken as left.
    for (int i = 0; i < 3; ++i)
        uids->Add(HValue("uid"));
    // The warning starts when the number left reaches the setting: 3 left warns at 3 but not at 4.
    // The value -1 turns it off, while -2 still warns here.
    GetSystemRoot()->SetPropertyInt("LeftWarning", 3);
    EXPECT_TRUE(mailApp.IsLeftWarning());
    GetSystemRoot()->SetPropertyInt("LeftWarning", 4);
    EXPECT_FALSE(mailApp.IsLeftWarning());
    GetSystemRoot()->SetPropertyInt("LeftWarning", -1);
    EXPECT_FALSE(mailApp.IsLeftWarning());
    GetSystemRoot()->SetPropertyInt("LeftWarning", -2);
    EXPECT_TRUE(mailApp.IsLeftWarning());
}

}  // namespace

namespace {

class MailAccountsTlsTest : public MailAccountsTest {};

TEST_F(MailAccountsTlsTest, CheckOverTlsVerifiesTheServer)
{
    // The test authority must be trusted first, or the good certificate would be refused like the
    // other one.
    mailtest::TrustTestCA();
    NewApplication();
    struct Case {
        mailtest::ServerCert cert;
        int code;
    };
    for (const Case& c : {Case{mailtest::ServerCert::Good, 0}, Case{mailtest::ServerCert::UntrustedCA, 1102}}) {
        MailTestServer::Options options;
        options.tlsFromStart = true;
        options.cert = c.cert;
        MailTestServer server(options);
        // The untrusted case gets no script, because the client breaks off in the handshake before
        // any POP3 line is sent.
        if (c.code == 0)
            ScriptLogin(server, "tls", "pw");
        const uint32_t msid = NewServer(server.Port());
        HObject* record = GetMailServer(msid);
        // Matches tlsFromStart on the server: encryption begins with the connection, not after a
        // command.
        record->SetPropertyInt("ReceiveEncryptionType", 1);
        HLRMailServerItem item;
        FillMailServerItem(record, item, false, false);
        HLRAccountItem account;
        account.account = "tls";
        account.password = "pw";
        server.Start();
        // The account and server items are passed directly, so this log-in needs no stored
        // account.
        EXPECT_EQ(c.code, Code([&] { TestReceiveLogin(*system_, account, item); }));
        server.Join();
        if (c.code == 0)
            EXPECT_TRUE(server.Failures().empty());
        else
            EXPECT_EQ(1, server.TlsFailures());
    }
}

TEST_F(MailAccountsTlsTest, PopBeforeSmtpLogsInAndIgnoresTheAnswer)
{
    MailTestServer server;
    ScriptLogin(server, "pbs", "secret", false);
    server.Start();
    // The server refuses the password, yet the call returns without an error. The script's empty
    // failure list shows that USER and PASS were really sent.
    EXPECT_EQ(0, Code([&] { PopBeforeSmtpLogin("127.0.0.1", "pbs", "secret", 0, server.Port(), false); }));
    server.Join();
    EXPECT_TRUE(server.Failures().empty());
    // A blank host and a line break in the password are still errors: just the server's answer is
    // ignored, not bad input.
    EXPECT_EQ(RequestError::BlankText, Code([&] { PopBeforeSmtpLogin(" ", "pbs", "secret", 0, 110, false); }));
    EXPECT_EQ(RequestError::BlankText, Code([&] { PopBeforeSmtpLogin("127.0.0.1", "pbs", "se\r\ncret", 0, 110, false); }));
}

}  // namespace
