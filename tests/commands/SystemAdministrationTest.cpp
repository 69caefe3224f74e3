// The administration logic behind the "System" command: workspace access
// rows and their pruning, mail-server records and their connection test,
// display spans, site settings and common authentication, run over a real
// system database.

#include "commands/HSystemCommand.h"

#include <gtest/gtest.h>

#include <optional>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "addressbook/CustomerClasses.h"
#include "forms/FormClasses.h"
#include "app/HLRAccess.h"
#include "app/LRDataAccess.h"
#include "commands/CommonAuthSettings.h"
#include "commands/DisplaySpan.h"
#include "commands/WorkSpaceAccessRights.h"
#include "core/HException.h"
#include "mailnet/CSocketIO.h"
#include "mailnet/CSendSmtpMail.h"
#include "mailstore/MailAccounts.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "objdb/HCollection.h"
#include "objdb/HVector.h"
#include "script/HScriptScope.h"
#include "server/HCGIArgs.h"
#include "server/HGeneralServer.h"
#include "server/HMultiPart.h"
#include "system/StoredSecrets.h"
#include "tests/maillogic/DovecotTestServer.h"
#include "tests/maillogic/LocalPostfix.h"
#include "tests/mailnet/MailTestServer.h"
#include "tests/mailstore/MailStoreTestSupport.h"
#include "tests/server/ServerTestSupport.h"
#include "program/Wiring.h"

namespace {

// Fixture for the command's methods. Call loads a query string into the global request arguments,
// dispatches by method name, keeps the answer in result_ and turns a thrown HServerException into
// its code, so a test compares one integer and then reads result_ or the stored records. NewChild,
// SetRow and Ids work on the records directly, so a test can prepare and inspect state without
// passing through the checks of the method under test.
class SystemAdministrationTest : public mailstoretest::MailStoreTest {
protected:
    SystemAdministrationTest() : mailstoretest::MailStoreTest("lr-sysadmin") {}
    void SetUp() override
    {
        // The base set-up has to come first, because system_ is dereferenced right after it to
        // build the command.
        mailstoretest::MailStoreTest::SetUp();
        // The command serves the fixture's application object.
        command_.emplace(*system_);
    }
    void TearDown() override
    {
        // The arguments are held globally, not in the fixture, so whatever the last call left
        // there is removed before the next test runs.
        GetCGIArgs().RemoveAll();
        mailstoretest::MailStoreTest::TearDown();
    }
    // The request arguments as a form body brings them: percent escapes
    // decoded, integer texts typed as integers.
    static void ReadQuery(const std::string& query)
    {
        // Each query replaces the previous one completely. A field not named in the new query is
        // absent, not carried over.
        GetCGIArgs().RemoveAll();
        size_t at = 0;
        while (at < query.size()) {
            size_t next = query.find('&', at);
            // The last pair has no closing ampersand. Taking the end of the text instead makes the
            // step to next + 1 end the loop.
            if (next == std::string::npos)
                next = query.size();
            const std::string pair = query.substr(at, next - at);
            const size_t equal = pair.find('=');
            // A pair without an equals sign is dropped, while "URL=" adds an argument with an
            // empty value. Tests use that difference between a blank field and one that was not
            // sent. The split is at the first equals sign, so a value may contain others.
            if (equal != std::string::npos) {
                std::string value;
                for (size_t i = equal + 1; i < pair.size(); ++i) {
                    // Both hex digits must lie inside the pair. In "URL=%20" the percent sign is
                    // at index 4 of 7, and 4 + 2 < 7 lets it decode; a cut-off "%2" at the end is
                    // copied as it stands. A plus sign is not turned into a space.
                    if (pair[i] == '%' && i + 2 < pair.size()) {
                        // Decoding works byte by byte, so "%E3%80%80" becomes the three UTF-8
                        // bytes of one ideographic space. Two characters that are not hex digits
                        // would make stoi throw, so queries must be well formed.
                        value += static_cast<char>(std::stoi(pair.substr(i + 1, 2), nullptr, 16));
                        i += 2;
                    } else {
                        value += pair[i];
                    }
                }
                // Repeated names are added again instead of overwriting, which lets a query carry
                // lists such as "Log=Login&Log=Mail". Pairs are split before decoding, so an
                // encoded ampersand stays inside its value.
                GetCGIArgs().AddNamed(pair.substr(0, equal).c_str())->value.SetFromText(HString(value.c_str()));
            }
            at = next + 1;
        }
    }
    // The code of what the call throws (0 when it returns).
    int Call(const char* method, const std::string& query, HArgs args = HArgs{})
    {
        // This also runs for an empty query, so a method that takes only HArgs sees no request
        // fields from an earlier call.
        ReadQuery(query);
        try {
            // When the method throws, the assignment does not happen and result_ still holds the
            // answer of an earlier call. Read it only after checking that the code was 0.
            result_ = command_->CallMethod(method, args);
        } catch (const HServerException& e) {
            // Only HServerException is translated. Another exception type leaves this function and
            // fails the test.
            return e.GetCode();
        }
        return 0;
    }
    // Puts a new record into the named list of the parent. The record is created with the list as
    // its parent and then added as a member, so code that walks the list's members finds it.
    HObject* NewChild(HObject* parent, const char* listName)
    {
        HObject* list = GetChildObject(parent, listName, kInterfaceCollection, "List");
        HObject* child = CreateStoredObject("Object", list);
        ToCollection(list)->AddObject(child);
        return child;
    }
    // Returns the ids in stored order, so comparisons with a vector check order as well. A missing
    // list gives an empty result, so this helper cannot tell a removed list from an emptied one.
    static std::vector<uint32_t> Ids(HObject* record, const char* name)
    {
        std::vector<uint32_t> out;
        HVector* list = ToVector(record->GetObject(name));
        for (int i = 0; list != nullptr && i < list->GetCount(); ++i)
            out.push_back(list->GetAt(i).GetDWord());
        return out;
    }
    // Writes one access row, switched on, straight into a record: the flag, the user list and the
    // group list. The command's checks are bypassed, so a test may store ids that a request would
    // have been refused for.
    static void SetRow(HObject* record, const char* flag, const char* uids, const char* gids,
                       std::vector<uint32_t> users, std::vector<uint32_t> groups)
    {
        SetAccessUsers(record, true, users, groups, flag, uids, gids);
    }

    // Optional because the command needs the application object, which is not there until SetUp
    // has run; emplace builds it then.
    std::optional<HSystemCommand> command_;
    // The answer of the last call that returned normally.
    HValue result_;
};

// ---- workspace access rights -----------------------------------------------------

TEST_F(SystemAdministrationTest, RestrictingAWorkSpacePrunesApplicationUserLists)
{
    const uint32_t five = AddUser("five");
    const uint32_t seven = AddUser("seven");
    HObject* mail = NewChild(Workspace(), "Mails");
    // The same two users are spread over rows that differ in one respect each: this one also has a
    // group, the Send row will be switched off, and the Post row sits on a single child object and
    // lists the users in reverse order.
    SetRow(mail, "AccessModify", "ModifyUIDs", "ModifyGIDs", {five, seven}, {42});
    SetRow(mail, "AccessSend", "SendUIDs", "SendGIDs", {seven}, {});
    HObject* post = GetChildObject(Workspace(), "Post", 0, "Object");
    SetRow(post, "AccessDelete", "DeleteUIDs", "DeleteGIDs", {seven, five}, {});
    // A list whose row is switched off is not touched.
    mail->SetPropertyInt("AccessSend", 0);

    // Without a restriction nothing is pruned.
    const std::string wid = std::to_string(wid_);
    ASSERT_EQ(0, Call("SetWorkSpaceAccess", "WID=" + wid + "&Access=0"));
    EXPECT_EQ((std::vector<uint32_t>{five, seven}), Ids(mail, "ModifyUIDs"));

    // A "g" in front of an id marks a group. The two AccessUIDs values are therefore split into
    // user five in AccessUIDs and group 9 in AccessGIDs, as the checks below show.
    ASSERT_EQ(0, Call("SetWorkSpaceAccess", "WID=" + wid + "&Access=1&AccessUIDs=" + std::to_string(five) +
                                               "&AccessUIDs=g9&AccessManage=1&ManageUIDs=" + std::to_string(five)));
    EXPECT_EQ(std::vector<uint32_t>{five}, Ids(Workspace(), "AccessUIDs"));
    EXPECT_EQ(std::vector<uint32_t>{9}, Ids(Workspace(), "AccessGIDs"));
    EXPECT_EQ(std::vector<uint32_t>{five}, Ids(Workspace(), "ManageUIDs"));
    // User seven is no longer allowed to enter the workspace, so it is taken out of the rows of
    // the applications inside it, while five stays.
    EXPECT_EQ(std::vector<uint32_t>{five}, Ids(mail, "ModifyUIDs"));
    // Group 42 stays although only group 9 may enter: pruning covers user lists, not group lists.
    EXPECT_EQ(std::vector<uint32_t>{42}, Ids(mail, "ModifyGIDs"));
    EXPECT_EQ(std::vector<uint32_t>{seven}, Ids(mail, "SendUIDs"));
    // Pruning reaches single child objects such as Post as well as the members of lists such as
    // Mails.
    EXPECT_EQ(std::vector<uint32_t>{five}, Ids(post, "DeleteUIDs"));

    HArgs open{HValue(wid.c_str()), HValue(std::to_string(five).c_str())};
    HArgs shut{HValue(wid.c_str()), HValue(std::to_string(seven).c_str())};
    // An unknown workspace gives an empty answer here, whereas SetWorkSpaceAccess and
    // SetReportAccess throw WorkspaceNotFound for one.
    HArgs missing{HValue("999"), HValue(std::to_string(five).c_str())};
    // The workspace and the user come as call arguments, not as request fields. The answer is 1
    // for access and an empty value, not 0, for none.
    EXPECT_EQ(0, Call("IsWorkSpaceAccess", "", open));
    EXPECT_EQ(1, result_.GetInt());
    EXPECT_EQ(0, Call("IsWorkSpaceAccess", "", shut));
    EXPECT_TRUE(result_.IsEmpty());
    EXPECT_EQ(0, Call("IsWorkSpaceAccess", "", missing));
    EXPECT_TRUE(result_.IsEmpty());
}

TEST_F(SystemAdministrationTest, ManagersAndReportUsersMustBeAbleToEnter)
{
    const uint32_t five = AddUser("five");
    const uint32_t seven = AddUser("seven");
    const std::string wid = std::to_string(wid_);
    // The entering row is written before the manager is refused.
    EXPECT_EQ(LrError::ManagerRightsLocked, Call("SetWorkSpaceAccess", "WID=" + wid + "&Access=1&AccessUIDs=" + std::to_string(five) +
                                                    "&AccessManage=1&ManageUIDs=" + std::to_string(seven)));
    // The exception by itself does not undo what was already written: the entering row holds the
    // new user while the manager row is still off.
    EXPECT_EQ(std::vector<uint32_t>{five}, Ids(Workspace(), "AccessUIDs"));
    EXPECT_EQ(0, Workspace()->GetProperty("AccessManage").GetInt());

    // The report users are checked against the entering row left by the refused call above, which
    // holds only five. Changing that first call changes what is expected here.
    EXPECT_EQ(LrError::UserNotInWorkspace, Call("SetReportAccess", "WID=" + wid + "&Access=1&AccessUIDs=" + std::to_string(seven)));
    // The check comes before the report object is made, so a refused request leaves no empty
    // object behind.
    EXPECT_EQ(nullptr, Workspace()->GetObject("Report"));
    EXPECT_EQ(0, Call("SetReportAccess", "WID=" + wid + "&Access=1&AccessUIDs=" + std::to_string(five)));
    EXPECT_EQ(std::vector<uint32_t>{five}, Ids(Workspace()->GetObject("Report"), "AccessUIDs"));

    // The workspace is looked up even when the request would only switch a restriction off.
    EXPECT_EQ(LrError::WorkspaceNotFound, Call("SetWorkSpaceAccess", "WID=999&Access=0"));
    EXPECT_EQ(LrError::WorkspaceNotFound, Call("SetReportAccess", "WID=999&Access=0"));
}

TEST_F(SystemAdministrationTest, ClearAllGroupIDsEmptiesEveryGroupList)
{
    // The rows cover the places a group list can sit in: two on the workspace itself, one on a
    // list member and one on a single child. Each has its own group id, and user 1 is in each of
    // them.
    SetRow(Workspace(), "Access", "AccessUIDs", "AccessGIDs", {1}, {3});
    SetRow(Workspace(), "AccessManage", "ManageUIDs", "ManageGIDs", {1}, {4});
    HObject* mail = NewChild(Workspace(), "Mails");
    SetRow(mail, "AccessSend", "SendUIDs", "SendGIDs", {1}, {5});
    // A template application without an address book.
    HObject* templates = GetChildObject(Workspace(), "Template", 0, "Object");
    SetRow(templates, "AccessCreate", "CreateUIDs", "CreateGIDs", {1}, {6});
    ClearAllGroupIDs(system_->GetAdministrators());
    for (auto [record, list] : {std::pair{Workspace(), "AccessGIDs"}, std::pair{Workspace(), "ManageGIDs"},
                                std::pair{mail, "SendGIDs"}, std::pair{templates, "CreateGIDs"}})
        EXPECT_TRUE(Ids(record, list).empty()) << list;
    // Only groups are cleared; the user beside group 6 is still there.
    EXPECT_EQ(std::vector<uint32_t>{1}, Ids(templates, "CreateUIDs"));
}

// ---- mail servers ------------------------------------------------------------------

// The fields of a record whose servers nobody listens to; "&Name=x" in
// extra replaces a field, anything else is added.
std::string ServerQuery(const std::string& extra)
{
    // The defaults fill the required fields, so each caller names just the fields it is interested
    // in.
    std::vector<std::pair<std::string, std::string>> fields = {
        {"Name", "Main"}, {"SendServer", "127.0.0.1"}, {"SPort", "9"}, {"ReceiveServer", "127.0.0.1"}, {"RPort", "9"}};
    size_t at = 0;
    while (at < extra.size()) {
        // The text is read from one ampersand to the next, and the character at the start position
        // is skipped unseen, so extra must begin with an ampersand. For "&SPort=0" the pair is
        // "SPort=0" and its value replaces the default 9.
        const size_t next = extra.find('&', at + 1);
        const std::string pair = extra.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        const size_t equal = pair.find('=');
        const std::string name = pair.substr(0, equal);
        // A name without an equals sign becomes a field with an empty value. Values are passed on
        // as they are, so a caller has to percent-encode them where needed.
        const std::string value = equal == std::string::npos ? "" : pair.substr(equal + 1);
        bool replaced = false;
        // The search includes fields added from extra itself, so naming a field twice keeps the
        // last value. This helper cannot build a repeated argument.
        for (auto& field : fields)
            if (field.first == name) {
                field.second = value;
                replaced = true;
            }
        if (!replaced)
            fields.emplace_back(name, value);
        at = next == std::string::npos ? extra.size() : next;
    }
    std::string query;
    for (const auto& field : fields)
        query += (query.empty() ? "" : "&") + field.first + "=" + field.second;
    return query;
}

TEST_F(SystemAdministrationTest, AddingTestsTheServersUnlessTold)
{
    // Nobody listens on port 9: the test fails and nothing is written.
    EXPECT_NE(0, Call("AddMailServer", ServerQuery(""), HArgs{}));
    // The record must not be in the list after a failed connection test, not even half filled.
    EXPECT_EQ(0, ToCollection(GetMailServerList())->GetCount());
    Reopen();
    // The argument "1" skips the connection test, so the same dead ports are accepted. The tests
    // below pass it wherever they are only interested in how fields are stored.
    ASSERT_EQ(0, Call("AddMailServer", ServerQuery("&SendMailLimit=20&IMAP=1&APOP=1"), HArgs{HValue("1")}));
    HObject* record = GetMailServer(result_.GetDWord());
    ASSERT_NE(nullptr, record);
    EXPECT_STREQ("Main", record->GetProperty("Name").GetText().GetText());
    EXPECT_EQ(20, record->GetProperty("SendMailLimit").GetInt());
    EXPECT_EQ(1, record->GetProperty("IMAP").GetInt());
    // APOP belongs to POP3, so it is not kept for a record that is set to IMAP, even though the
    // request sent it.
    EXPECT_TRUE(record->GetProperty("APOP").IsEmpty());

    // The id is appended to each request below, so all of them work on the one record just added.
    const std::string msid = "&MSID=" + std::to_string(record->GetOID());
    struct Case {
        // The limit is accepted from 20 to 60, both included: 20 passed above, 60 passes here, 19
        // and 61 are refused. A name made of one ideographic space counts as blank. The case with
        // limit 0 must stay last, after 60 was stored, because the check behind the loop reads its
        // effect.
        std::string extra;
        int code;
    } cases[] = {
        {"&SendMailLimit=19", RequestError::BadPassword}, {"&SendMailLimit=61", RequestError::BadPassword}, {"&SendMailLimit=60", 0},
        {"&SPort=0", LrError::BadMailServerFields},          {"&Name=%E3%80%80", RequestError::BlankText},   {"&SendMailLimit=0", 0},
    };
    for (const Case& c : cases) {
        const std::string query = ServerQuery(c.extra + msid);
        EXPECT_EQ(c.code, Call("ModifyMailServer", query, HArgs{HValue("1")})) << c.extra;
    }
    // A limit of 0 means no limit and is stored by removing the property, so the 60 written
    // earlier in the loop is gone.
    EXPECT_TRUE(record->GetProperty("SendMailLimit").IsEmpty());
    EXPECT_EQ(LrError::MailServerNotFound, Call("ModifyMailServer", ServerQuery("&MSID=999"), HArgs{HValue("1")}));

    // The id is copied before the deletion, so that the record is not touched once it has been
    // deleted.
    const uint32_t oid = record->GetOID();
    EXPECT_EQ(0, Call("DeleteMailServer", "MSID=" + std::to_string(oid)));
    EXPECT_EQ(nullptr, GetMailServer(oid));
    // Deleting an id that does not exist is accepted silently, unlike modifying one, which throws
    // MailServerNotFound.
    EXPECT_EQ(0, Call("DeleteMailServer", "MSID=999"));
}

TEST_F(SystemAdministrationTest, TheShownMaskKeepsTheStoredPasswordAndAnyTypedTextIsStored)
{
    const std::string stars = "***************";
    // The same mask percent-encoded. ReadQuery decodes it to the identical text, so both spellings
    // must behave alike.
    const std::string starsEncoded = "%2A%2A%2A%2A%2A%2A%2A%2A%2A%2A%2A%2A%2A%2A%2A";
    const std::string dashes = "---------------";
    // The change page shows the mask (the dash mask for a password that is
    // itself the star mask) and posts it back as "SMTPPasswordShown".
    struct Case {
        // The password in plain text before the request; an empty one means the record has no
        // password property.
        std::string stored;
        std::string submitted;
        // The mask the page displayed, posted back beside the password. If it is empty the field
        // is left out of the request altogether.
        std::string shownPosted;
        // The plain password expected afterwards. The old one survives only when the submitted
        // text equals the posted mask. With "secret" stored and the star mask shown, submitted
        // dashes differ from the mask and therefore become the new password.
        std::string kept;
        // The mask the page should display. It depends only on the stored password: none for an
        // empty one, dashes when the password is itself the star mask, stars otherwise.
        std::string shown;
    } cases[] = {
        {"secret", stars, stars, "secret", stars},
        {"secret", starsEncoded, stars, "secret", stars},
        {"secret", dashes, stars, dashes, stars},
        {"secret", "other", stars, "other", stars},
        {"secret", "", stars, "", stars},
        {stars, dashes, dashes, stars, dashes},
        {stars, stars, dashes, stars, dashes},
        {stars, "relay-pw", dashes, "relay-pw", dashes},
        // Without the shown mask (the add page, another client) the typed
        // text is the password, even when it looks like the mask.
        {"secret", stars, "", stars, stars},
        {"", stars, "", stars, ""},
    };
    for (const Case& c : cases) {
        // Every case gets a fresh record, so a password left by one case cannot influence the
        // next.
        HObject* record = CreateStoredObject("Object", GetMailServerList());
        ToCollection(GetMailServerList())->AddObject(record);
        // The record is given an account with an empty password; the protected one is put in
        // separately below, because the case needs its exact stored text.
        SetMailServerRecord(record, "S", "127.0.0.1", 0, 25, true, 1, true, "u", "", false, 0, 0, 0, "127.0.0.1",
                            0, 110, false, false, 0);
        HString protectedText;
        ASSERT_TRUE(ProtectStoredSecret(c.stored.c_str(), protectedText));
        if (!c.stored.empty())
            record->SetPropertyString("SMTPPassword", protectedText);
        // Copied out, because the request further down may replace the property this text comes
        // from.
        const std::string stored = record->GetProperty("SMTPPassword").GetText().GetText();
        // Kept protected at rest.
        if (!c.stored.empty()) {
            // The guard matters: searching for an empty text succeeds at position 0, so the case
            // without a password would fail here.
            EXPECT_EQ(std::string::npos, stored.find(c.stored));
        }
        // The method is handed the protected text and answers with a mask, never with the password
        // itself in these cases.
        ASSERT_EQ(0, Call("GetPasswordCode", "", HArgs{HValue(stored.c_str())}));
        EXPECT_EQ(c.shown, result_.GetText().GetText()) << c.stored;
        const std::string shown = c.shownPosted.empty() ? "" : "&SMTPPasswordShown=" + c.shownPosted;
        ASSERT_EQ(0, Call("ModifyMailServer",
                          ServerQuery("&SMTPAuth=1&Type=1&SMTPAccount=1&SMTPUser=u&SMTPPassword=" + c.submitted +
                                      shown + "&MSID=" + std::to_string(record->GetOID())),
                          HArgs{HValue("1")}));
        HString plain;
        const HString after(record->GetProperty("SMTPPassword").GetText());
        // Submitting an empty password removes the property. Nothing is revealed then, and plain
        // stays empty, which is what that case expects.
        if (!after.IsEmpty()) {
            ASSERT_TRUE(RevealStoredSecret(after.GetText(), plain));
        }
        EXPECT_EQ(c.kept, plain.GetText()) << c.stored << " <- " << c.submitted << " (shown " << c.shownPosted << ")";
    }
    // A new server whose password is the star mask keeps it.
    ASSERT_EQ(0, Call("AddMailServer", ServerQuery("&SMTPAuth=1&Type=1&SMTPAccount=1&SMTPUser=u&SMTPPassword=" +
                                                   starsEncoded),
                      HArgs{HValue("1")}));
    HString added;
    // The add request carries no SMTPPasswordShown, so the stars are taken as typed text.
    ASSERT_TRUE(RevealStoredSecret(
        GetMailServer(result_.GetDWord())->GetProperty("SMTPPassword").GetText().GetText(), added));
    EXPECT_EQ(stars, added.GetText());
    // Switching authentication off drops the account and its password.
    HObject* record = CreateStoredObject("Object", GetMailServerList());
    ToCollection(GetMailServerList())->AddObject(record);
    const std::string msid = "&MSID=" + std::to_string(record->GetOID());
    // An account and a password are stored first, so that the next request has something to
    // remove.
    ASSERT_EQ(0, Call("ModifyMailServer", ServerQuery("&SMTPAuth=1&SMTPAccount=1&SMTPUser=u&SMTPPassword=p" + msid),
                      HArgs{HValue("1")}));
    // This request leaves out SMTPAuth and the account fields. The stored account does not outlive
    // it, so a change request has to carry the authentication fields it wants to keep.
    ASSERT_EQ(0, Call("ModifyMailServer", ServerQuery("&POPBeforeSMTP=1&Wait=3" + msid), HArgs{HValue("1")}));
    EXPECT_TRUE(record->GetProperty("SMTPUser").IsEmpty());
    EXPECT_TRUE(record->GetProperty("SMTPPassword").IsEmpty());
    EXPECT_EQ(1, record->GetProperty("POPBeforeSMTP").GetInt());
}

// The connection test against real servers: the private Postfix (TLS from
// the start) and Dovecot (POP3 over TLS), both with certificates of the test
// CA; an SMTP server whose certificate another CA signed fails.
TEST_F(SystemAdministrationTest, CheckMailServerConnectsToRealServers)
{
    // A missing Dovecot skips the test, while a Postfix that does not start fails it.
    if (!dovecot::Available())
        GTEST_SKIP() << "dovecot is not installed";
    sendtest::LocalPostfix postfix;
    ASSERT_TRUE(postfix.Ok()) << "the private Postfix did not start";
    dovecot::DovecotTestServer receiver;
    receiver.AddUser("alice", "secret");
    ASSERT_TRUE(receiver.Start()) << receiver.Log();
    // The trusted CA is a static setting that outlives this test, so it is reset on the last line.
    // No ASSERT stands between the two; adding one could return early and leave the test CA in
    // force for later tests.
    CSSLSocket::SetTrustedCAFile(mailtest::TestCertificates::Get().CAFile().c_str());

    // The receiving half is the same in both requests, so the two differ only in the SMTP server
    // they name.
    const std::string receive = "&ReceiveServer=127.0.0.1&ReceiveEncryption=1&ReceiveEncryptionType=1&RPort=" +
                                std::to_string(receiver.Port(dovecot::Service::Pop3s));
    const std::string good = "SendServer=127.0.0.1&SendEncryption=1&SendEncryptionType=" +
                             std::to_string(CSendSmtpMail::kTlsOnConnect) +
                             "&SPort=" + std::to_string(postfix.SmtpsPort()) + receive;
    EXPECT_EQ(0, Call("CheckMailServer", good));

    mailtest::MailTestServer::Options options;
    // Speaks TLS from the first byte, as the working Postfix port does. The scripted greeting is
    // an ordinary one, which leaves the certificate as the difference.
    options.tlsFromStart = true;
    options.cert = mailtest::ServerCert::UntrustedCA;
    mailtest::MailTestServer untrusted(options);
    untrusted.Reply("220 smtp.test ESMTP\r\n");
    untrusted.Start();
    const std::string bad = "SendServer=127.0.0.1&SendEncryption=1&SendEncryptionType=" +
                            std::to_string(CSendSmtpMail::kTlsOnConnect) +
                            "&SPort=" + std::to_string(untrusted.Port()) + receive;
    // The Dovecot half has just passed in the request before, so this failure comes from the
    // sending side.
    EXPECT_EQ(1111, Call("CheckMailServer", bad));

    // Blank hosts and zero ports are refused before any connection.
    EXPECT_EQ(RequestError::BlankText, Call("CheckMailServer", "SPort=25&ReceiveServer=x&RPort=110"));
    // A port that is left out gives the same code as the explicit SPort=0 in the adding test.
    EXPECT_EQ(LrError::BadMailServerFields, Call("CheckMailServer", "SendServer=x&ReceiveServer=x&RPort=110"));
    EXPECT_EQ(LrError::BadMailServerFields, Call("CheckMailServer", "SendServer=x&SPort=25&ReceiveServer=x"));
    CSSLSocket::SetTrustedCAFile(nullptr);
}

// ---- display span --------------------------------------------------------------------

TEST(DisplaySpanTest, BaseDates)
{
    struct Case {
        // A code, not a number of months. As the rows show, 3 goes back one month, 8 six months, 4
        // one year and 16 three years.
        int span;
        bool base;
        // Month and day matter only when base is true; the rows without a base date leave both at
        // 0.
        int month, day;
        HDate today;
        HDate expected;
    } cases[] = {
        {3, true, 3, 25, HDate(2024, 3, 10), HDate(2024, 1, 25)},
        {3, false, 0, 0, HDate(2024, 3, 10), HDate(2024, 2, 11)},
        {4, true, 4, 1, HDate(2024, 3, 10), HDate(2022, 4, 1)},
        {4, true, 4, 1, HDate(2024, 5, 1), HDate(2023, 4, 1)},
        {4, false, 0, 0, HDate(2024, 3, 10), HDate(2023, 3, 11)},
        {16, false, 0, 0, HDate(2024, 3, 10), HDate(2021, 3, 11)},
        // A base day of 31 falls back to the last day of a shorter month.
        {3, true, 1, 31, HDate(2024, 5, 10), HDate(2024, 3, 31)},
        {3, true, 1, 31, HDate(2024, 6, 10), HDate(2024, 4, 30)},
        {7, true, 4, 1, HDate(2024, 3, 10), HDate(2023, 10, 1)},
        {8, false, 0, 0, HDate(2024, 8, 31), HDate(2024, 3, 1)},
    };
    // With a base date, the window begins one span before the latest base day not after today. For
    // day 25 on 2024-03-10 that day is 2024-02-25, giving 2024-01-25. Without one it is today less
    // the span plus a day: 2024-03-10 gives 2024-02-11. From 2024-08-31, six months back is cut to
    // 2024-02-29, and the extra day gives 2024-03-01.
    for (const Case& c : cases) {
        DisplaySpanSetting setting{c.span, c.base, c.month, c.day};
        const HDate got = ComputeDisplayBaseDate(setting, c.today);
        EXPECT_EQ(0, got.Compare(c.expected)) << c.span << " " << c.month << "/" << c.day << " -> " << got.year
                                              << "/" << int(got.month) << "/" << int(got.day);
    }
    // A span of 0 sets no limit, which is expressed by a date that is not set.
    EXPECT_FALSE(ComputeDisplayBaseDate(DisplaySpanSetting{0, false, 0, 0}, HDate(2024, 3, 10)).IsSet());
}

TEST(DisplaySpanTest, PastPeriodsStepBackFromTheWindowAndEndOpen)
{
    std::string periods;
    for (const PastPeriod& p : ListPastPeriods(DisplaySpanSetting{3, true, 3, 25}, HDate(2024, 3, 10))) {
        // The oldest period has no begin date, so its text starts with the dash.
        if (p.begin.IsSet())
            periods += std::to_string(p.begin.year) + "." + std::to_string(p.begin.month) + "." +
                       std::to_string(p.begin.day);
        periods += "-" + std::to_string(p.end.year) + "." + std::to_string(p.end.month) + "." +
                   std::to_string(p.end.day) + " ";
    }
    // The current window begins on 2024-01-25, so the newest past period ends the day before and
    // begins a month earlier, on 2023-12-25. Each further one ends the day before the previous
    // begins. After five monthly periods the sixth takes in everything up to 2023-08-24.
    EXPECT_EQ("2023.12.25-2024.1.24 2023.11.25-2023.12.24 2023.10.25-2023.11.24 2023.9.25-2023.10.24 "
              "2023.8.25-2023.9.24 -2023.8.24 ",
              periods);
    // Code 5 is not a span with periods, so the list is empty instead of holding one open period.
    EXPECT_TRUE(ListPastPeriods(DisplaySpanSetting{5, false, 0, 0}, HDate(2024, 3, 10)).empty());
}

TEST(DisplaySpanTest, PastNavigationHasSixPeriods)
{
    HString menu;
    // The address contains an ampersand and a quotation mark on purpose, to show that it is
    // escaped before it goes into the href attribute.
    MakePastNavigation(DisplaySpanSetting{3, true, 3, 25}, HDate(2024, 3, 10), "lr.cgi?page=a&x=\"", "i.png", menu);
    const std::string text = menu.GetText();
    // The label names only the end of the period, after a full-width tilde written as three UTF-8
    // bytes. The literal is split behind those bytes because a hex escape takes in all hex digits
    // that follow and would swallow the "2024".
    EXPECT_EQ(0u, text.find("<li><div class=\"submenu-item\">\n<a href=\"lr.cgi?page=a&amp;x=&quot;"
                            "&begin=da.2023.12.25&end=da.2024.1.24\" class=\"submenu-item-label\"><img src=\"i.png\" alt=\"\">"
                            "\xef\xbd\x9e" "2024/1/24</a></div></li>\n"));
    size_t items = 0;
    for (size_t at = text.find("<li>"); at != std::string::npos; at = text.find("<li>", at + 1))
        ++items;
    EXPECT_EQ(6u, items);
    // The last entry bounds only the end.
    const std::string last = text.substr(text.rfind("<li>"));
    EXPECT_NE(std::string::npos, last.find("&end=da.2023.8.24\""));
    EXPECT_EQ(std::string::npos, last.find("begin="));

    // The menu still holds the six entries from above, so this also shows that the function clears
    // its output when there are no periods.
    MakePastNavigation(DisplaySpanSetting{5, false, 0, 0}, HDate(2024, 3, 10), "x", "y", menu);
    EXPECT_TRUE(menu.IsEmpty());
}

TEST_F(SystemAdministrationTest, DisplaySpanIsStoredOnTheApplication)
{
    HGeneralServer server;
    WiredServer serverWired(server);
    server.SetBatch(true);
    const uint32_t aid = NewApplication();
    HMailApplication mailApp(aid);
    const std::string app = "AID=" + std::to_string(aid);
    HArgs byAid{HValue(std::to_string(aid).c_str())};

    // The three-year span does not use a base date. The request sends one anyway, and it must not
    // be stored.
    ASSERT_EQ(0, Call("SetDisplaySpan", app + "&Span=16&UseBaseDate=1&Month=4&Day=1"));
    HObject* span = mailApp.GetMailApplication()->GetObject("DisplaySpan");
    ASSERT_NE(nullptr, span);
    EXPECT_EQ(0, span->GetProperty("UseBaseDate").GetInt());
    // The type tells a stored integer 0 from a property that is missing, which the number alone
    // would not.
    EXPECT_EQ(HValue::kInt, span->GetProperty("UseBaseDate").GetType());
    EXPECT_TRUE(span->GetProperty("Month").IsEmpty());
    ASSERT_EQ(0, Call("IsRestrictedDisplaySpan", "", byAid));
    EXPECT_EQ(1, result_.GetInt());

    ASSERT_EQ(0, Call("SetDisplaySpan", app + "&Span=4&UseBaseDate=1&Month=4&Day=1"));
    // The object is fetched again instead of reusing the earlier pointer, since storing a new span
    // may have replaced it.
    EXPECT_EQ(4, mailApp.GetMailApplication()->GetObject("DisplaySpan")->GetProperty("Month").GetInt());
    ASSERT_EQ(0, Call("GetBaseDate", "", byAid));
    EXPECT_EQ(HValue::kDate, result_.GetType());
    // The method works from the current day, so the full date changes over time. A yearly window
    // based on April 1 begins on an April 1 whatever the day, which makes the month a stable thing
    // to check.
    EXPECT_EQ(4, result_.GetDate().date.month);

    ASSERT_EQ(0, Call("SetDisplaySpan", app + "&Span=0"));
    ASSERT_EQ(0, Call("IsRestrictedDisplaySpan", "", byAid));
    EXPECT_EQ(0, result_.GetInt());
    // No restriction is stored as no object at all, not as an object with span 0.
    EXPECT_EQ(nullptr, mailApp.GetMailApplication()->GetObject("DisplaySpan"));
    // A valid span is stored first, so that the unsupported 5 after it can be seen to remove the
    // setting instead of leaving the old one.
    ASSERT_EQ(0, Call("SetDisplaySpan", app + "&Span=3"));
    ASSERT_EQ(0, Call("SetDisplaySpan", app + "&Span=5"));
    EXPECT_EQ(nullptr, mailApp.GetMailApplication()->GetObject("DisplaySpan"));
    EXPECT_EQ(LrError::MailAppNotFound, Call("SetDisplaySpan", "AID=999&Span=3"));

    HValue date;
    date.SetDate(HDate(2024, 2, 29));
    // A value that is already a date is accepted, here a leap day. The text below has the right
    // form but names February 30, which does not exist, and is answered with 0 instead of an
    // exception.
    EXPECT_EQ(0, Call("IsValidDateFormat", "", HArgs{date}));
    EXPECT_EQ(1, result_.GetInt());
    EXPECT_EQ(0, Call("IsValidDateFormat", "", HArgs{HValue("2024/2/30")}));
    EXPECT_EQ(0, result_.GetInt());
}

// ---- site settings --------------------------------------------------------------------

TEST_F(SystemAdministrationTest, SiteSettingsOnTheSystemRoot)
{
    HObject* root = GetSystemRoot();
    // The ampersand ends the URL field, so the stored address finishes with the question mark.
    ASSERT_EQ(0, Call("SetNotify", "Disable=0&URL=https://lr.example/lr.cgi?&DisableXHeader=1"));
    EXPECT_STREQ("https://lr.example/lr.cgi?", root->GetProperty("URL").GetText().GetText());
    EXPECT_EQ(1, root->GetProperty("DisableXHeader").GetInt());
    // Switching notifications off changes nothing else.
    ASSERT_EQ(0, Call("SetNotify", "Disable=1&URL="));
    // The blank URL in this request is neither refused nor stored, because the other fields are
    // ignored while notifications are being switched off. With Disable=0 a blank URL is an error,
    // as the last call of this group shows.
    EXPECT_EQ(1, root->GetProperty("DisableNotify").GetInt());
    EXPECT_STREQ("https://lr.example/lr.cgi?", root->GetProperty("URL").GetText().GetText());
    EXPECT_EQ(1, root->GetProperty("DisableXHeader").GetInt());
    EXPECT_EQ(RequestError::BlankText, Call("SetNotify", "Disable=0&URL=%20"));

    ASSERT_EQ(0, Call("SetLoginMethod", "LoginMethod=2"));
    EXPECT_EQ(2, root->GetProperty("LoginMethod").GetInt());
    ASSERT_EQ(0, Call("SetLoginMethod", "LoginMethod=0"));
    // Method 0 is the default and is stored by removing the property.
    EXPECT_TRUE(root->GetProperty("LoginMethod").IsEmpty());
    ASSERT_EQ(0, Call("SetMailViewConfig", "PreferDisplayPlainPart=1"));
    EXPECT_EQ(1, root->GetProperty("PreferDisplayPlainPart").GetInt());
    ASSERT_EQ(0, Call("SetURL", "URL=https://other.example/", HArgs{HValue("1")}));
    EXPECT_STREQ("https://other.example/", root->GetProperty("URL").GetText().GetText());
    // SetURL accepts a blank address and removes the setting, while SetNotify refuses one.
    ASSERT_EQ(0, Call("SetURL", "URL=", HArgs{HValue("1")}));
    EXPECT_TRUE(root->GetProperty("URL").IsEmpty());

    // The check time comes from the page's variable; 24:00 is a valid time.
    // The page composed its variable before the call.
    HTime midnight;
    // The hour is set to 24 by hand because it lies outside the usual 0 to 23, and the command has
    // to keep it as 24 and not turn it into 0.
    midnight.hour = 24;
    midnight.minute = midnight.second = midnight.hundredths = 0;
    HValue checkTime;
    SetVariable("CheckTime", checkTime.SetTime(midnight));
    ASSERT_EQ(0, Call("SetDatabaseCheck", "Check=1"));
    EXPECT_EQ(24, root->GetProperty("CheckTime").GetTime().hour);
    // Minute 60 does not exist, so this text cannot be read as a time.
    SetVariable("CheckTime", HValue("23:60"));
    EXPECT_EQ(RequestError::BadTime, Call("SetDatabaseCheck", "Check=1"));
    // The variable is removed first, which shows that switching the check off needs no time.
    RemoveVariable("CheckTime");
    ASSERT_EQ(0, Call("SetDatabaseCheck", "Check=0"));
    EXPECT_TRUE(root->GetProperty("CheckTime").IsEmpty());
}

TEST_F(SystemAdministrationTest, SetLogRewritesEverySwitch)
{
    // The fields name the switches to turn on. The encoding comes as a call argument, and UTF-8 is
    // needed here because the log is searched below for Japanese text from this source file.
    ASSERT_EQ(0, Call("SetLog", "Log=Login&Log=Mail", HArgs{HValue("UTF-8")}));
    HObject* log = GetLogRoot();
    EXPECT_EQ(1, log->GetProperty("Login").GetInt());
    EXPECT_EQ(1, log->GetProperty("Mail").GetInt());
    EXPECT_STREQ("UTF-8", log->GetProperty("Encoding").GetText().GetText());
    // A form sends only the boxes that are ticked, so a request without any must clear the
    // switches set before, not leave them as they were.
    ASSERT_EQ(0, Call("SetLog", "", HArgs{HValue("UTF-8")}));
    EXPECT_TRUE(log->GetProperty("Login").IsEmpty());
    EXPECT_TRUE(log->GetProperty("Mail").IsEmpty());
    // Each change of the settings is itself logged.
    std::string found;
    // The file name of the log is not assumed: every regular file below the data directory whose
    // path contains "log" is read into one text.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_ + "/lr"))
        if (entry.is_regular_file() && entry.path().string().find("log") != std::string::npos) {
            std::ifstream in(entry.path());
            found += std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        }
    size_t rows = 0;
    // Each hit moves the search on by one byte, so every row is counted once.
    for (size_t at = found.find("アクセスログの設定"); at != std::string::npos;
         at = found.find("アクセスログの設定", at + 1))
        ++rows;
    // Both calls are logged, including the second one, which had just turned all the switches off.
    EXPECT_EQ(2u, rows) << found;
}

TEST_F(SystemAdministrationTest, CustomizeScriptSetting)
{
    // The accepted words are case-sensitive: "All" is refused while "all" and "admin" pass.
    EXPECT_EQ(RequestError::BadPassword, Call("SetCustomizeJS", "CustomizeJSFileEnable=All"));
    ASSERT_EQ(0, Call("SetCustomizeJS", "CustomizeJSFileEnable=admin"));
    HObject* settings = GetSystemRoot()->GetObject("CustomizeJS");
    ASSERT_NE(nullptr, settings);
    EXPECT_STREQ("admin", settings->GetProperty("CustomizeJSFileEnable").GetText().GetText());
    // The name is planted directly, without a file behind it, to give the deletion something to
    // clear.
    settings->SetPropertyCString("FileName", "custom.js");
    // The presence of Delete is enough, even with an empty value. The switch goes together with
    // the file name, so the posted "all" is not stored here, whereas the upload test below finds
    // it stored.
    ASSERT_EQ(0, Call("SetCustomizeJS", "CustomizeJSFileEnable=all&Delete="));
    EXPECT_TRUE(settings->GetProperty("FileName").IsEmpty());
    EXPECT_TRUE(settings->GetProperty("CustomizeJSFileEnable").IsEmpty());
}

TEST_F(SystemAdministrationTest, CustomizeScriptUploadIsWrittenAtCommit)
{
    // The boundary as it appears in the body, with its two leading dashes. The last one gets two
    // more dashes behind it, which ends the form.
    const std::string d = "--XyZ";
    auto upload = [&](const std::string& fileName) {
        const std::string body =
            d + "\r\nContent-Disposition: form-data; name=\"CustomizeJSFileEnable\"\r\n\r\nall\r\n" + d +
            "\r\nContent-Disposition: form-data; name=\"Delete\"\r\n\r\n1\r\n" + d +
            "\r\nContent-Disposition: form-data; name=\"FileName\"; filename=\"" + fileName +
            "\"\r\nContent-Type: text/javascript\r\n\r\nalert(1);\r\n" + d + "--\r\n";
        // The parser reads from a stream, as it would from the request body. Without the rewind it
        // would start behind the text just written and find nothing.
        std::FILE* in = tmpfile();
        std::fwrite(body.data(), 1, body.size(), in);
        std::rewind(in);
        GetCGIArgs().RemoveAll();
        // The lambda runs twice in this test, so the parts of the refused upload have to be gone
        // before the second one is parsed.
        GetMultiPart().RemoveAll();
        GetMultiPart().SetTempDirectory((dir_ + "/lr/tmp").c_str());
        GetMultiPart().Parse(static_cast<int32_t>(body.size()), HString(d.c_str()), in, GetCGIArgs());
        std::fclose(in);
        HArgs none;
        try {
            // Call cannot be used here: it would reload the arguments from a query string and so
            // erase the ones Parse has just filled in.
            command_->CallMethod("SetCustomizeJS", none);
        } catch (const HServerException& e) {
            return e.GetCode();
        }
        return 0;
    };
    // The content is the same in both uploads, so the refusal rests on the file name alone.
    EXPECT_EQ(LrError::NotAScriptFile, upload("custom.html"));
    // An upload wins over "Delete".
    ASSERT_EQ(0, upload("custom.js"));
    HObject* settings = GetSystemRoot()->GetObject("CustomizeJS");
    ASSERT_NE(nullptr, settings);
    EXPECT_STREQ("custom.js", settings->GetProperty("FileName").GetText().GetText());
    EXPECT_STREQ("all", settings->GetProperty("CustomizeJSFileEnable").GetText().GetText());
    // Only the presence of a version is checked, not its value.
    EXPECT_FALSE(settings->GetProperty("CustomizeJSFileVersion").IsEmpty());
    // The script is kept under the id of the settings object, not under its uploaded name. The
    // path is built before the reopen, while the object can still be read.
    const std::string script = dir_ + "/lr/file/js/" + std::to_string(settings->GetOID());
    // The file is looked for only after the commit, which is when the upload reaches its final
    // place.
    CommitAndReopen();
    std::ifstream in(script, std::ios::binary);
    EXPECT_EQ("alert(1);", std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    GetMultiPart().EndRequest();
    GetMultiPart().RemoveAll();
}

TEST_F(SystemAdministrationTest, ExportsAndViewsAreLoggedWhenSwitchedOn)
{
    // The two switches must be on before the calls below, since these entries are written only for
    // kinds that are enabled.
    ASSERT_EQ(0, Call("SetLog", "Log=Export&Log=Browse", HArgs{HValue("UTF-8")}));
    const std::string wid = std::to_string(wid_);
    ASSERT_EQ(0, Call("OnExport", "", HArgs{HValue("顧客"), HValue(wid.c_str())}));
    ASSERT_EQ(0, Call("OnBrowse", "", HArgs{HValue("メール"), HValue("12"), HValue(wid.c_str())}));
    std::string found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_ + "/lr"))
        if (entry.is_regular_file() && entry.path().string().find("log") != std::string::npos) {
            std::ifstream in(entry.path());
            found += std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        }
    // The first argument of each call becomes the start of the logged text, and the browse entry
    // also carries the record id in the form name=id.
    EXPECT_NE(std::string::npos, found.find("顧客の書き出し")) << found;
    EXPECT_NE(std::string::npos, found.find("メールの閲覧")) << found;
    EXPECT_NE(std::string::npos, found.find("メール=12")) << found;
}

// ---- common authentication -------------------------------------------------------------

TEST_F(SystemAdministrationTest, CommonAuthSettingsChecksAndStores)
{
    // A separate object takes the settings, and StoreCommonAuthSettings is called directly, so
    // only the checks and the storing are covered here and not the command around them.
    HObject* settings = GetChildObject(GetSystemRoot(), "TestCommonAuth", 0, "Object");
    auto store = [&](const std::string& query) {
        ReadQuery(query);
        try {
            StoreCommonAuthSettings(settings);
        } catch (const HServerException& e) {
            return e.GetCode();
        }
        return 0;
    };
    // Stars in the password field and dashes in the retype field are the untouched form. Together
    // they mean that the stored password is kept, although the two texts differ from each other.
    const std::string unchanged = "Password=%2A%2A%2A%2A%2A%2A%2A%2A%2A%2A%2A%2A%2A%2A%2A&Retype=---------------";
    EXPECT_EQ(RequestError::BadPassword, store("Enable=1&Mode=0"));
    EXPECT_EQ(RequestError::PasswordRetypeDiffers, store("Password=a&Retype=b"));
    // Two blank passwords agree with each other, but a blank one is still refused.
    EXPECT_EQ(RequestError::BlankText, store("Password=&Retype="));
    // Single sign-on needs its password.
    EXPECT_EQ(RequestError::BlankText, store("Enable=1&Mode=1&Expire=60&" + unchanged));

    // The blank cookie name falls back to a default, and the bare host name gets "domain=" put in
    // front.
    ASSERT_EQ(0, store("Enable=1&Mode=1&Expire=60&CookieName=&Domain=example.net&Password=pw&Retype=pw"));
    EXPECT_STREQ("KR_OPENAUTH", settings->GetProperty("CookieName").GetText().GetText());
    EXPECT_STREQ("domain=example.net", settings->GetProperty("Domain").GetText().GetText());
    HString plain;
    // One typed password is stored in two properties. This one can be revealed again; the one
    // called Password is checked only for being there.
    const std::string stored = settings->GetProperty("_OpenAuthPassword").GetText().GetText();
    EXPECT_NE("pw", stored);
    ASSERT_TRUE(RevealStoredSecret(stored.c_str(), plain));
    EXPECT_STREQ("pw", plain.GetText());
    EXPECT_FALSE(settings->GetProperty("Password").GetText().IsEmpty());
    EXPECT_EQ(60, settings->GetProperty("Expire").GetInt());

    // From here on the unchanged masks are accepted, because the request above stored a password.
    // The refusals below therefore concern the other fields.
    EXPECT_EQ(RequestError::BadPassword, store("Enable=1&Mode=1&Expire=60&CookieName=kr_api&" + unchanged));
    EXPECT_EQ(0, store("Enable=1&Mode=1&Expire=60&CookieName=lrsessid&" + unchanged));
    // The reserved cookie name is compared with regard to case: the lower-case spelling was
    // accepted just before.
    EXPECT_EQ(RequestError::BadPassword, store("Enable=1&Mode=1&Expire=60&CookieName=LRSESSID&" + unchanged));
    EXPECT_EQ(RequestError::BlankText, store("Enable=1&Mode=1&CookieName=X&" + unchanged));

    struct Case {
        // A bare host name is completed, and text that already has an attribute keeps its
        // spelling, including the capital in "Domain=". Surrounding spaces are trimmed, and an
        // empty text stays empty instead of becoming "domain=".
        const char* in;
        const char* out;
    } domains[] = {
        {"example.net", "domain=example.net"},
        {"  path=/ ", "path=/"},
        {"", ""},
        {"Domain=example.net; path=/", "Domain=example.net; path=/"},
    };
    for (const Case& c : domains) {
        HString out;
        NormalizeCommonAuthDomain(c.in, out);
        EXPECT_STREQ(c.out, out.GetText()) << c.in;
    }
}

TEST_F(SystemAdministrationTest, CommonAuthAnswersOfTheStoredSettings)
{
    // The CommonAuth object is read only after the user database has been created and switched to
    // read-write, so these two steps have to stay in front.
    lrtest::MakeUserDatabase(dir_);
    system_->SetDatabaseMode("user", HDatabaseEntry::kReadWrite);
    HObject* settings = system_->GetObject("CommonAuth");
    ASSERT_NE(nullptr, settings);
    auto answer = [&](const char* method) {
        EXPECT_EQ(0, Call(method, ""));
        return std::string(result_.GetText().GetText());
    };
    // Before anything has been stored, the answer is the default name and not an empty text.
    EXPECT_EQ("KR_OPENAUTH", answer("GetCommonAuthCookieName"));
    // The domain text is percent-encoded because it contains an equals sign, a semicolon and a
    // space, as a form would send it.
    ReadQuery("Enable=1&Mode=1&Expire=30&CookieName=SSO&Domain=domain%3Dexample.net%3B%20path%3D%2F"
              "&Password=pw&Retype=pw");
    StoreCommonAuthSettings(settings);
    EXPECT_EQ("SSO", answer("GetCommonAuthCookieName"));
    // The leading "domain=" is taken off in the answer; the path attribute behind it stays.
    EXPECT_EQ("example.net; path=/", answer("GetCommonAuthDomain"));
    // A fresh password stores both forms.
    EXPECT_EQ("0", answer("IsCommonAuthVersionUp"));
    // Settings from before the open-authentication password existed.
    settings->RemoveProperty("_OpenAuthPassword");
    // With only the Password property left, the answer turns to 1, meaning that the settings still
    // have to be brought up to date.
    EXPECT_EQ("1", answer("IsCommonAuthVersionUp"));
}

TEST_F(SystemAdministrationTest, SetCommonAuthAnswersEmptyToOthers)
{
    // The call returns normally with an empty answer; it neither throws nor reports a result.
    ASSERT_EQ(0, Call("SetCommonAuth", "Enable=1&Mode=0&Password=a&Retype=a"));
    EXPECT_TRUE(result_.IsEmpty());
}

// ---- workspaces, applications and links ----------------------------------------------

class WorkSpaceAdminTest : public SystemAdministrationTest {
protected:
    void SetUp() override
    {
        SystemAdministrationTest::SetUp();
        // Workspaces made in these tests contain an address book and forms, so their classes are
        // registered once the base fixture is up and before a test creates one.
        RegisterCustomerClasses();
        RegisterFormClasses();
    }
    // Gives the names in the order of the list, so a comparison also fixes the order in which the
    // default applications are created.
    static std::vector<std::string> Names(HObject* list)
    {
        std::vector<std::string> out;
        for (HObject* member : GetCollectionMembers(list))
            out.push_back(member->GetProperty("Name").GetText().GetText());
        return out;
    }
};

TEST_F(WorkSpaceAdminTest, NewWorkSpaceHasItsDefaultApplicationsAndDatabases)
{
    ASSERT_EQ(0, Call("AddWorkSpace", "Name=%E5%96%B6%E6%A5%AD"));
    const uint32_t wid = result_.GetDWord();
    ASSERT_NE(0u, wid);
    HObject* workspace = GetWorkSpace(wid);
    ASSERT_NE(nullptr, workspace);
    EXPECT_EQ("営業", std::string(workspace->GetProperty("Name").GetText().GetText()));
    EXPECT_EQ((std::vector<std::string>{"電話履歴", "訪問履歴"}), Names(workspace->GetObject("Forms")));
    EXPECT_EQ(std::vector<std::string>{"メール"}, Names(workspace->GetObject("Mails")));
    // These applications are single child objects of the workspace, each under a fixed name,
    // unlike the forms and mail applications above, which are members of lists.
    const std::pair<const char*, const char*> singles[] = {{"Customer", "アドレス帳"},
                                                           {"Post", "一斉配信"},
                                                           {"Template", "テンプレート"},
                                                           {"Report", "集計レポート"},
                                                           {"User", "ユーザー名簿"}};
    for (const auto& [child, name] : singles) {
        HObject* application = workspace->GetObject(child);
        ASSERT_NE(nullptr, application) << child;
        EXPECT_EQ(name, std::string(application->GetProperty("Name").GetText().GetText())) << child;
    }
    // The databases are examined from outside by another program, so their content has to be
    // committed first.
    CommitAndReopen();
    const std::string ws = Data("ws" + std::to_string(wid) + "/");
    for (const char* file : {"customer", "cindex", "post", "pctindex", "template"}) {
        // The status of the pipeline is that of grep, which is 0 only if some output line is
        // exactly "ok". An error message from the integrity check therefore fails the comparison.
        const std::string check = "sqlite3 '" + ws + file + ".odbx' 'PRAGMA integrity_check' | grep -qx ok";
        EXPECT_EQ(0, std::system(check.c_str())) << file;
    }
    // An ideographic space followed by an ordinary one counts as blank.
    EXPECT_EQ(RequestError::BlankText, Call("AddWorkSpace", "Name=%E3%80%80%20"));
}

TEST_F(WorkSpaceAdminTest, RenameDeleteAndApplicationSettings)
{
    const std::string wid = std::to_string(wid_);
    EXPECT_EQ(LrError::WorkspaceNotFound, Call("ModifyWorkSpace", "WID=999&Name=x"));
    ASSERT_EQ(0, Call("ModifyWorkSpace", "WID=" + wid + "&Name=support"));
    EXPECT_EQ("support", std::string(Workspace()->GetProperty("Name").GetText().GetText()));

    // The report object is made when missing; a form or mail id must exist.
    ASSERT_EQ(nullptr, Workspace()->GetObject("Report"));
    // The id -3 stands for the report application, which has no record of its own yet; positive
    // ids are looked up among the existing applications.
    ASSERT_EQ(0, Call("SetApplication", "WID=" + wid + "&ID=-3&Name=report&Disable=1"));
    EXPECT_EQ("report", std::string(Workspace()->GetObject("Report")->GetProperty("Name").GetText().GetText()));
    EXPECT_EQ(1, Workspace()->GetObject("Report")->GetProperty("Disable").GetInt());
    ASSERT_EQ(0, Call("SetApplication", "WID=" + wid + "&ID=-3&Name=report&Disable=0"));
    // Enabled is the default state, so Disable=0 removes the property instead of storing 0.
    EXPECT_TRUE(Workspace()->GetObject("Report")->GetProperty("Disable").IsEmpty());
    const uint32_t aid = NewApplication();
    HMailApplication mailApp(aid);
    ASSERT_EQ(0, Call("SetApplication", "WID=" + wid + "&ID=" + std::to_string(aid) + "&Name=inbox"));
    EXPECT_EQ("inbox", std::string(mailApp.GetMailApplication()->GetProperty("Name").GetText().GetText()));
    EXPECT_EQ(LrError::FormAppNotFound, Call("SetApplication", "WID=" + wid + "&ID=777&Name=x"));
    EXPECT_EQ(RequestError::BlankText, Call("SetApplication", "WID=" + wid + "&ID=-3&Name="));

    // The last workspace stays; one moving a mail application too.
    EXPECT_EQ(LrError::LastWorkspace, Call("DeleteWorkSpace", "WID=" + wid));
    // A second workspace is needed to get past the rule that the last one stays.
    ASSERT_EQ(0, Call("AddWorkSpace", "Name=second"));
    const uint32_t second = result_.GetDWord();
    // A member in the MovingMails list is enough to make the workspace count as in use.
    NewChild(GetWorkSpace(second), "MovingMails");
    EXPECT_EQ(LrError::WorkspaceInUse, Call("DeleteWorkSpace", "WID=" + std::to_string(second)));
    // This is the same request that was refused as the last workspace above; it passes now because
    // another one exists.
    ASSERT_EQ(0, Call("DeleteWorkSpace", "WID=" + wid));
    EXPECT_EQ(nullptr, GetWorkSpace(wid_));
    CommitAndReopen();
    // The directories are checked after the commit. Deleting the workspace also removes the
    // directory of the mail application that belonged to it.
    EXPECT_FALSE(std::filesystem::exists(Data("ws" + wid)));
    EXPECT_FALSE(std::filesystem::exists(Data("mail" + std::to_string(aid))));
}

TEST_F(WorkSpaceAdminTest, LinksAcceptOnlyHarmlessSchemes)
{
    const std::string wid = std::to_string(wid_);
    // The scheme is recognised in capitals too.
    ASSERT_EQ(0, Call("AddLink", "WID=" + wid + "&Name=mail&URL=MAILTO:team@example.com"));
    const uint32_t lid = result_.GetDWord();
    // The two encoded spaces in front are trimmed before the address is checked and stored.
    ASSERT_EQ(0, Call("ModifyLink", "WID=" + wid + "&LID=" + std::to_string(lid) +
                                        "&Name=site&URL=%20%20https://example.com/"));
    HObject* link = ToCollection(Workspace()->GetObject("Links"))->GetObjectByOID(lid);
    ASSERT_NE(nullptr, link);
    EXPECT_EQ("https://example.com/", std::string(link->GetProperty("URL").GetText().GetText()));
    // A relative address has no scheme and is accepted.
    ASSERT_EQ(0, Call("AddLink", "WID=" + wid + "&Name=rel&URL=docs/index.html"));
    // Neither a leading space nor mixed letter case gets a script address past the scheme check.
    for (const char* bad : {"javascript:alert(1)", "data:text/html,x", "%20JavaScript:x"})
        EXPECT_EQ(RequestError::BadPassword, Call("AddLink", "WID=" + wid + "&Name=x&URL=" + bad)) << bad;
    EXPECT_EQ(RequestError::BlankText, Call("AddLink", "WID=" + wid + "&Name=x&URL=%20"));
    EXPECT_EQ(LrError::LinkNotFound, Call("ModifyLink", "WID=" + wid + "&LID=999&Name=x&URL=a"));
    // The first link and the relative one: none of the refused requests has left a record in the
    // list.
    EXPECT_EQ(2u, GetCollectionMembers(Workspace()->GetObject("Links")).size());
    ASSERT_EQ(0, Call("DeleteLink", "WID=" + wid + "&LID=" + std::to_string(lid)));
    // A link that is not there is refused, never taken as removed.
    EXPECT_EQ(LrError::LinkNotFound, Call("DeleteLink", "WID=" + wid + "&LID=999"));
    EXPECT_EQ(1u, GetCollectionMembers(Workspace()->GetObject("Links")).size());
}

}  // namespace
