// Personal drafts of replies, forwards, follow-ups and new mails, filled from
// received mails, the application's settings, templates and signatures; and
// the placeholder translation of their texts.

#include <filesystem>
#include <string>
#include <vector>

#include "addressbook/CustomerClasses.h"
#include "addressbook/CustomerDatabase.h"
#include "app/HLRInner.h"
#include "app/LRDataAccess.h"
#include "app/TemplateDatabase.h"
#include "core/ErrorCodes.h"
#include "maillogic/HMailLogic.h"
#include "maillogic/MailCompose.h"
#include "mailstore/MailAccounts.h"
#include "maillogic/HMailSend.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailDirectories.h"
#include "mailstore/MailSenders.h"
#include "mailstore/MailServerConfig.h"
#include "mailstore/MailSettings.h"
#include "objdb/HMap.h"
#include "objdb/HTmpObject.h"
#include "objdb/HVector.h"
#include "tests/mailstore/MailStoreTestSupport.h"

namespace {

using mailstoretest::Code;

// The result is a std::string copy, made before the temporaries of the expression go, so it stays
// usable after later changes to the object or a reopen.
std::string Text(HObject* object, const char* name) { return object->GetProperty(name).GetText().GetText(); }

class MailComposeTest : public mailstoretest::MailStoreTest {
protected:
    MailComposeTest() : mailstoretest::MailStoreTest("lr-compose") {}

    void SetUp() override
    {
        mailstoretest::MailStoreTest::SetUp();
        RegisterCustomerClasses();
        CreateCustomerDatabases(Workspace());
        HString folder;
        MakeWorkSpaceDirName(wid_, folder);
        // A fatal failure here makes the framework skip the test body, so no test runs without the
        // template database that AddTemplate writes to.
        ASSERT_TRUE(GetLRSystem().GetDatabaseGroup(3).CreateDatabase(folder.GetText(), "template", true));
        aid_ = NewApplication();
        HObject* list = GetMailServerList();
        HObject* server = CreateStoredObject("Object", list);
        // The server has to exist first, since the account below refers to it by its OID.
        ToCollection(list)->Add(ToPersist(server));
        SetMailServerRecord(server, "Local", "127.0.0.1", 0, 25, false, 0, false, "", "", false, 0, 0, 0, "127.0.0.1",
                            0, 110, false, false, 0);
        acid_ = HMailApplication(aid_).AddMailAccount(server->GetOID(), false, 0, "team", "pw", "", "team@example.jp",
                                                      "Team", false, "", "", "", true);
        user_ = AddUser("Ann");
        // The user's fields feed the placeholders: "Aoki" answers %LoginName%, "03-1111" answers
        // %Tel%, and the first name "Ann" answers %User%.
        HObject* user = ToCollection(system_->GetObject("Users"))->GetObjectByOID(user_);
        user->SetPropertyCString("LastName", "Aoki");
        user->SetPropertyCString("Tel", "03-1111");
        user->SetPropertyCString("Mail", "ann@example.jp");
        // Drafts are personal, so the current user has to be set before InitDraft: the new draft's
        // "UID" and the folder of its files follow from it.
        system_->uid = user_;
        CommitAndReopen();
        HString dir;
        HMailApplication(aid_).MakeMailStagingDir(dir);
        staging_ = dir.GetText();
    }

    // Asks for the settings record anew at each call, so the pointer fits the current run. Calling
    // it before anything reads the mail file also opens that file for writing, which a file read
    // first would not allow until the next CommitAndReopen.
    HObject* Top() { return HMailApplication(aid_).GetMailTop(true); }

    // Receives one raw mail and answers its (MID, DBID).
    std::pair<uint32_t, uint32_t> Receive(const std::string& bytes)
    {
        // The staged file is named by account id and a running number, so the first mail for
        // account 5 would be "5-1" and the next "5-2". Counting up before use keeps two mails of
        // one test apart.
        lrtest::WriteFile(staging_ + "/" + std::to_string(acid_) + "-" + std::to_string(++staged_), bytes);
        CommitAndReopen();
        HLRViewIndex index;
        HLRNotifyItems notify;
        HLRSetAsideList setAside;
        // Three steps in fixed order: the mail is stored and listed in the index, the databases
        // are committed, and then the staged files are moved by means of that same index.
        HMailLogic::CommitReceivedMail(GetLRSystem(), static_cast<int>(aid_), staging_.c_str(), index, notify, setAside,
                                       false, 0, -1);
        CommitAndReopen();
        EXPECT_TRUE(MoveStagedMailFiles(GetLRSystem(), static_cast<int>(aid_), staging_.c_str(), index));
        // EXPECT and not ASSERT, because the fatal form returns without a value and does not
        // compile in a function that answers a pair.
        EXPECT_EQ(1u, index.GetCount());
        return {index.GetAt(0)->oid(), index.GetAt(0)->dbid()};
    }

    // Without a subject "SetSubject" stays unset and a reply keeps its own "Re: " subject; with
    // one, the template's subject takes its place. The caller still has to commit if the template
    // is to be read in a new run.
    uint32_t AddTemplate(const char* data, const char* subject = nullptr)
    {
        HObject* list = GetTemplateList(wid_, true);
        HObject* record = CreateStoredObject("Object", list);
        ToCollection(list)->Add(ToPersist(record));
        record->SetPropertyCString("Name", "T");
        record->SetPropertyCString("Data", data);
        if (subject != nullptr) {
            record->SetPropertyInt("SetSubject", 1);
            record->SetPropertyCString("Subject", subject);
        }
        return record->GetOID();
    }

    HObject* Draft(uint32_t did) { return HMailApplication(aid_).GetPersonalDraft(did); }

    uint32_t aid_ = 0;
    uint32_t acid_ = 0;
    uint32_t user_ = 0;
    // Number of mails staged so far in this test; it makes the file names in Receive distinct.
    int staged_ = 0;
    std::string staging_;
};

// The References header is folded over two lines, to show that the ids come out joined by single
// blanks. The body holds a placeholder of its own, which must survive the translation of a
// template around it.
const char kThreadMail[] =
    "From: \"Kato\" <kato@example.com>\r\n"
    "To: team@example.jp, other@example.com\r\n"
    "Subject: Price\r\n"
    "Date: Fri, 18 Dec 2026 09:00:00 +0900\r\n"
    "Message-ID: <c@x>\r\n"
    "References: <a@x>\r\n\t<b@x>\r\n"
    "\r\n"
    "Line one\r\ncall %Tel% now\r\n";

// Follows one reply from the received mail to the finished draft: threading headers, quote,
// subject, template text, sender account and recipients.
TEST_F(MailComposeTest, ReplyThreadsQuotesAndKeepsPlaceholdersOfTheOriginal)
{
    const auto [mid, dbid] = Receive(kThreadMail);
    Top()->SetPropertyCString("Quot", "> ");
    Top()->SetPropertyInt("ReplyTemplate", static_cast<int32_t>(AddTemplate("Dear %Customer%,\n%Ref%\n%LoginName% %Tel%")));
    CommitAndReopen();

    const uint32_t did = InitDraft(*system_, aid_, "Received", mid, dbid, "", 0);
    HObject* draft = Draft(did);
    EXPECT_EQ("<c@x>", Text(draft, "In-Reply-To"));
    // The mail's own References come first and its Message-ID is added at the end, so the chain
    // grows by one id with each reply.
    EXPECT_EQ("<a@x> <b@x> <c@x>", Text(draft, "References"));
    // The quote has no closing "> " line, so the last line break of the received body is no longer
    // there when it is quoted; a text that still ends in one gets such a line, as the wrapping
    // test below shows.
    EXPECT_EQ("> Line one\r\n> call %Tel% now", Text(draft, "QuotedMessage"));
    EXPECT_EQ("Re: Price", Text(draft, "Subject"));
    // The quote goes in as a value: its "%Tel%" is the sender's text, while
    // the template's own "%Tel%" is the user's number.
    EXPECT_EQ("Dear Kato,\n> Line one\r\n> call %Tel% now\nAoki 03-1111", Text(draft, "Data"));
    EXPECT_EQ(acid_, draft->GetProperty("ACID").GetDWord());
    EXPECT_EQ("\"Kato\" <kato@example.com>", Text(draft, "To"));
    EXPECT_EQ("other@example.com", Text(draft, "CC"));
}

// Reply-To differs from From, so the test can tell which of them is answered. The own address
// stands in both To and Cc, once in capitals, to show that it is left out of either without regard
// to case.
const char kAllMail[] =
    "From: Kato <kato@example.com>\r\n"
    "To: team@example.jp, \"Sato (West)\" <sato@example.com>\r\n"
    "Cc: boss@example.com, TEAM@example.jp\r\n"
    "Reply-To: Desk <desk@example.com>\r\n"
    "Subject: Hello\r\n"
    "Date: Fri, 18 Dec 2026 09:00:00 +0900\r\n"
    "Message-ID: <m1@x>\r\n"
    "\r\n"
    "body\r\n";

// "ReplyTo" 0 answers everybody and 1 the reply address alone. Each case starts from new settings
// and makes a new draft of the same mail.
TEST_F(MailComposeTest, ReplyRecipientsToAllOrToTheSenderOnly)
{
    const auto [mid, dbid] = Receive(kAllMail);
    struct Case {
        int replyTo;
        const char* cc;
        const char* bcc;
        const char* expectedCC;
        const char* expectedBCC;
    };
    const Case cases[] = {
        // Own address left out; a default CC that stood in the mail is listed once.
        {0, "Boss <BOSS@example.com>, extra@example.com", "",
         "\"Sato (West)\" <sato@example.com>, boss@example.com, extra@example.com", ""},
        // Only the defaults other than the reply address.
        {1, "desk@example.com, extra@example.com", "hidden@example.com, DESK@example.com", "extra@example.com",
         "hidden@example.com"},
    };
    for (const Case& c : cases) {
        // A file read in this run stays open read-only: start a new one.
        CommitAndReopen();
        HObject* top = Top();
        top->SetPropertyInt("ReplyTo", c.replyTo);
        top->SetPropertyCString("CC", c.cc);
        top->SetPropertyCString("BCC", c.bcc);
        top->SetPropertyCString("AddressForm", "");
        CommitAndReopen();
        // The folder name is in lower case here and capitalised in other tests; either spelling
        // makes a reply.
        HObject* draft = Draft(InitDraft(*system_, aid_, "received", mid, dbid, "", 0));
        EXPECT_EQ("\"Desk\" <desk@example.com>", Text(draft, "To"));
        EXPECT_EQ(c.expectedCC, Text(draft, "CC")) << c.replyTo;
        EXPECT_EQ(c.expectedBCC, Text(draft, "BCC")) << c.replyTo;
    }

    // A group names nobody: answering all leaves it out of CC.
    const auto [hidden, hiddenDb] = Receive(
        "From: Kato <kato@example.com>\r\nTo: undisclosed-recipients:;\r\nCc: boss@example.com\r\n"
        "Subject: Hidden\r\nMessage-ID: <m2@x>\r\n\r\nbody\r\n");
    CommitAndReopen();
    // The last case left "ReplyTo" at 1 and default addresses in place. They are reset so that CC
    // can come from nothing but the mail.
    Top()->SetPropertyInt("ReplyTo", 0);
    Top()->SetPropertyCString("CC", "");
    Top()->SetPropertyCString("BCC", "");
    CommitAndReopen();
    EXPECT_EQ("boss@example.com", Text(Draft(InitDraft(*system_, aid_, "received", hidden, hiddenDb, "", 0)), "CC"));
}

// Checks the quoting function on its own, without a draft. Lines break after a blank, the blank
// stays at the end of the line and counts towards its width, and a width of zero means no
// wrapping.
TEST_F(MailComposeTest, QuoteWrapsToTheLineWidthLessThePrefix)
{
    struct Case {
        int lf;
        const char* quote;
        const char* expected;
    };
    // With "LF" 11 and no prefix, "aaaa bbbb " takes 10 columns and cccc moves down. The prefix ">
    // " leaves 9 of the 11: "aaaa " and "bbbb " together need 10, so bbbb moves down, and "bbbb
    // cccc" fits exactly. "LF" 10 leaves 8, one too few for that pair. "LF" 2 leaves 0 and wraps
    // nothing. The final line break opens an empty last line, which gets the prefix too.
    const Case cases[] = {
        {0, "> ", "> aaaa bbbb cccc\n> "},
        {2, "> ", "> aaaa bbbb cccc\n> "},
        {11, "", "aaaa bbbb \ncccc\n"},
        {11, "> ", "> aaaa \n> bbbb cccc\n> "},
        {10, "> ", "> aaaa \n> bbbb \n> cccc\n> "},
    };
    HTmpObject mail;
    mail.SetProperty("Data", HValue("aaaa bbbb cccc\n"));
    for (const Case& c : cases) {
        // No commit is needed between the cases: the quoting sees the settings as just changed in
        // this run.
        Top()->SetPropertyInt("LF", c.lf);
        Top()->SetPropertyCString("Quot", c.quote);
        HString out;
        QuoteOriginalText(*system_, aid_, &mail, out);
        EXPECT_EQ(c.expected, std::string(out.GetText())) << c.lf << " '" << c.quote << "'";
    }
}

TEST_F(MailComposeTest, SignaturesByIdOrTheFirst)
{
    HString text("kept");
    uint32_t id = 99;
    // With no signature stored, asking for the first one resets the id from 99 to 0 but leaves the
    // text as the caller passed it.
    SelectSignature(*system_, aid_, -1, text, id);
    EXPECT_EQ(0u, id);
    EXPECT_EQ("kept", std::string(text.GetText()));
    CommitAndReopen();
    const uint32_t first = HMailApplication(aid_).AddSignature("A", "-- A");
    const uint32_t second = HMailApplication(aid_).AddSignature("B", "-- B");
    struct Case {
        int32_t asked;
        uint32_t id;
        const char* text;
    };
    // 0 asks for no signature and leaves the text alone. A known id picks that signature. An
    // unknown id such as 9999 falls back to the first one, just as -1 does.
    for (const Case& c : {Case{0, 0, "kept"}, Case{static_cast<int32_t>(second), second, "-- B"},
                          Case{9999, first, "-- A"}, Case{-1, first, "-- A"}}) {
        // Set again for each case, since a call that finds nothing leaves the text of the previous
        // case standing.
        text = "kept";
        SelectSignature(*system_, aid_, c.asked, text, id);
        EXPECT_EQ(c.id, id) << c.asked;
        EXPECT_EQ(c.text, std::string(text.GetText())) << c.asked;
    }

    // A new mail takes the account's signature, or none for "SGID" 0.
    CommitAndReopen();
    HMailApplication(aid_).FindMailAccount(acid_, true)->SetPropertyInt("SGID", static_cast<int32_t>(second));
    EXPECT_EQ("-- B", Text(Draft(InitDraft(*system_, aid_, "", 0, 0, "x@example.com", 0)), "Signature"));
    HMailApplication(aid_).FindMailAccount(acid_, true)->SetPropertyInt("SGID", 0);
    HObject* none = Draft(InitDraft(*system_, aid_, "", 0, 0, "", 0));
    EXPECT_EQ("", Text(none, "Signature"));
    EXPECT_EQ(0, none->GetProperty("SGID").GetInt());
}

// Starting a draft also tidies up the user's old ones. The walk begins at the head of the list and
// stops at the first draft of today, so an old draft behind it stays.
TEST_F(MailComposeTest, InitDraftPurgesTheLeadingDraftsOfEarlierDays)
{
    HObject* drafts = HMailApplication(aid_).GetPersonalDrafts();
    const int32_t now = GetSystem().GetRequestTime();
    std::vector<uint32_t> ids;
    // The order of the ages is the point: 3 days and 2 days form the leading run, 0 ends it, and
    // the 5 days after it must survive although it is the oldest.
    for (int32_t age : {3 * 86400, 2 * 86400, 0, 5 * 86400}) {
        HObject* draft = CreateStoredObject("Object", drafts);
        ToCollection(drafts)->Add(ToPersist(draft));
        draft->SetPropertyTimeStamp("TimeStamp", now - age);
        // Each draft gets one file entry, so that the purge has something to queue: two drafts
        // purged with one file each make the two extra file actions expected below.
        HObject* files = GetChildObject(draft, "Files", kInterfaceCollection, "List");
        ToCollection(files)->Add(ToPersist(CreateStoredObject("Object", files)));
        ids.push_back(draft->GetOID());
    }
    const size_t queued = GetSystem().GetFileActions().GetCount();
    const uint32_t did = InitDraft(*system_, aid_, "New", 0, 0, "to@example.com", 7);
    HCollection* list = ToCollection(drafts);
    EXPECT_FALSE(list->ContainsOID(ids[0]));
    EXPECT_FALSE(list->ContainsOID(ids[1]));
    EXPECT_TRUE(list->ContainsOID(ids[2]));
    // Only the leading run goes.
    EXPECT_TRUE(list->ContainsOID(ids[3]));
    EXPECT_EQ(queued + 2, static_cast<size_t>(GetSystem().GetFileActions().GetCount()));

    HObject* draft = Draft(did);
    EXPECT_EQ("to@example.com", Text(draft, "To"));
    // The last argument of InitDraft ends up in "FID", and the address before it in "To".
    EXPECT_EQ(7, draft->GetProperty("FID").GetInt());
    EXPECT_EQ(-1, draft->GetProperty("Status").GetInt());
    EXPECT_EQ(static_cast<int32_t>(user_), draft->GetProperty("UID").GetInt());
    EXPECT_EQ(static_cast<int32_t>(acid_), draft->GetProperty("ACID").GetInt());
}

// A text part and one base64 attachment. The mail has no References header, so the thread of a
// forward consists of its Message-ID alone.
const char kAttachedMail[] =
    "From: Kato <kato@example.com>\r\n"
    "To: team@example.jp\r\n"
    "Subject: Report\r\n"
    "Date: Fri, 18 Dec 2026 09:00:00 +0900\r\n"
    "Message-ID: <f1@x>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
    "\r\n"
    "--b1\r\n"
    "Content-Type: text/plain; charset=us-ascii\r\n"
    "\r\n"
    "see attached\r\n"
    "--b1\r\n"
    "Content-Type: application/octet-stream; name=\"data.bin\"\r\n"
    "Content-Disposition: attachment; filename=\"data.bin\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "AAECAwQ=\r\n"
    "--b1--\r\n";

// A forward carries the original as text and its attachments as files of the new draft. The
// default CC applies here as well, and the thread headers are set as for a reply.
TEST_F(MailComposeTest, ForwardQuotesAndCopiesTheAttachmentsUnlessDisabled)
{
    const auto [mid, dbid] = Receive(kAttachedMail);
    Top()->SetPropertyCString("CC", "copy@example.jp");
    CommitAndReopen();
    HObject* draft = Draft(InitDraft(*system_, aid_, "Forward", mid, dbid, "", 0));
    EXPECT_EQ("Fwd: Report", Text(draft, "Subject"));
    EXPECT_EQ("copy@example.jp", Text(draft, "CC"));
    EXPECT_EQ("<f1@x>", Text(draft, "In-Reply-To"));
    EXPECT_EQ("<f1@x>", Text(draft, "References"));
    const std::string data = Text(draft, "Data");
    // The quote has to stand at position 0: without a template or a signature nothing precedes it,
    // and the whole text equals "QuotedMessage".
    EXPECT_EQ(0u, data.find("\r\n----- Original Message -----\r\nSubject: Report\r\n"));
    EXPECT_NE(std::string::npos, data.find("see attached"));
    EXPECT_EQ(data, Text(draft, "QuotedMessage"));
    EXPECT_EQ("", Text(draft, "Signature"));
    HCollection* files = ToCollection(draft->GetObject("Files"));
    ASSERT_NE(nullptr, files);
    ASSERT_EQ(1, files->GetCount());
    HObject* file = files->GetHead();
    EXPECT_EQ("data.bin", Text(file, "FileName"));
    EXPECT_EQ("application", Text(file, "Type"));
    EXPECT_EQ("octet-stream", Text(file, "SubType"));
    // Written at once, decoded.
    const std::string path =
        dir_ + "/lr/file/personal/" + std::to_string(user_) + "/" + std::to_string(file->GetOID());
    // The length is given because the first byte is zero; built from the literal alone the
    // expected string would be empty.
    EXPECT_EQ(std::string("\x00\x01\x02\x03\x04", 5), lrtest::ReadFile(path));

    CommitAndReopen();
    GetChildObject(Top(), "File", kInterfaceTarget, "Object")->SetPropertyInt("Disable", 1);
    CommitAndReopen();
    HObject* plain = Draft(InitDraft(*system_, aid_, "Forward", mid, dbid, "", 0));
    // With files disabled the draft has no "Files" object at all, not an empty list, so code that
    // reads it has to allow for null. The quoted text is the same either way.
    EXPECT_EQ(nullptr, plain->GetObject("Files"));
    EXPECT_EQ(data, Text(plain, "Data"));
}

// A rule that matches the mail wins over the application's "ReplyTemplate". The chosen template
// brings its own subject, a further recipient and a file.
TEST_F(MailComposeTest, ReplyTemplatesByRuleAndTheirFiles)
{
    const auto [mid, dbid] = Receive(kThreadMail);
    const uint32_t fallback = AddTemplate("fallback %Subject%");
    const uint32_t chosen = AddTemplate("About %Subject% to %RefTo% on %RefDate%, %Customer%", "Answer");
    HObject* record = GetTemplate(wid_, chosen, true);
    record->SetPropertyCString("To", "tpl@example.jp");
    HObject* files = GetChildObject(record, "Files", kInterfaceCollection, "List");
    HObject* entry = CreateStoredObject("Object", files);
    ToCollection(files)->Add(ToPersist(entry));
    entry->SetPropertyCString("FileName", "terms.pdf");
    entry->SetPropertyCString("Type", "application");
    entry->SetPropertyCString("SubType", "pdf");
    // The entry holds just the name and type; the content lies on disk under the entry's OID, in
    // the template folder of the workspace. The copy needs both.
    lrtest::WriteFile(dir_ + "/lr/file/ws" + std::to_string(wid_) + "/template/" + std::to_string(entry->GetOID()),
                      "pdf");
    // The fallback is set so that a rule that failed to match would show up as "fallback Price" in
    // the draft.
    Top()->SetPropertyInt("ReplyTemplate", static_cast<int32_t>(fallback));
    HObject* rules = HMailApplication(aid_).GetMailTemplateRules(true);
    HObject* rule = CreateStoredObject("Object", rules);
    ToCollection(rules)->Add(ToPersist(rule));
    HObject* conditions = GetChildObject(rule, "Conditions", kInterfaceCollection, "List");
    HObject* condition = CreateStoredObject("Object", conditions);
    ToCollection(conditions)->Add(ToPersist(condition));
    // The condition looks for "Price" in the subject, which is the subject of the mail received
    // above; "TID" then names the template to take.
    condition->SetPropertyCString("IID", "Subject");
    condition->SetPropertyInt("Expr", 1);
    condition->SetPropertyCString("Text", "Price");
    rule->SetPropertyInt("TID", static_cast<int32_t>(chosen));
    CommitAndReopen();

    HObject* draft = Draft(InitDraft(*system_, aid_, "Received", mid, dbid, "", 0));
    EXPECT_EQ("Answer", Text(draft, "Subject"));
    EXPECT_EQ("About Price to team@example.jp, other@example.com on 2026/12/18 9:00, Kato", Text(draft, "Data"));
    // The template's address is added after the sender and does not replace it.
    EXPECT_EQ("\"Kato\" <kato@example.com>, tpl@example.jp", Text(draft, "To"));
    HCollection* copied = ToCollection(draft->GetObject("Files"));
    ASSERT_NE(nullptr, copied);
    ASSERT_EQ(1, copied->GetCount());
    EXPECT_EQ("terms.pdf", Text(copied->GetHead(), "FileName"));
    // InitDraft copies the name of a template's file but not its type; SetTemplateFiles, called
    // further down, copies both.
    EXPECT_EQ("", Text(copied->GetHead(), "Type"));
    const uint32_t fileId = copied->GetHead()->GetOID();
    const std::string target = dir_ + "/lr/file/personal/" + std::to_string(user_) + "/" + std::to_string(fileId);
    // The content is looked for after the commit, unlike that of a forwarded attachment, which is
    // on disk as soon as InitDraft returns. The OID was taken before, as the object belongs to the
    // run that ends here.
    CommitAndReopen();
    EXPECT_EQ("pdf", lrtest::ReadFile(target));

    // The page's own call copies the types too.
    const uint32_t did = InitDraft(*system_, aid_, "", 0, 0, "", 0);
    EXPECT_TRUE(SetTemplateFiles(*system_, aid_, did, chosen));
    EXPECT_EQ("pdf", Text(ToCollection(Draft(did)->GetObject("Files"))->GetHead(), "SubType"));
    // False means that nothing was copied, either because the template has no files or because
    // there is no such template. A missing draft is an error instead and throws.
    EXPECT_FALSE(SetTemplateFiles(*system_, aid_, did, fallback));
    EXPECT_FALSE(SetTemplateFiles(*system_, aid_, did, 9999));
    EXPECT_EQ(LrError::DraftNotFound, Code([&] { SetTemplateFiles(*system_, aid_, 9999, chosen); }));
}

// When "ReplyTemplate" names a template that does not exist, the draft falls back to the plain
// quote, and placeholders in the sender's text stay as they are.
TEST_F(MailComposeTest, AMissingTemplateLeavesTheQuoteUntranslated)
{
    const auto [mid, dbid] = Receive(kThreadMail);
    Top()->SetPropertyInt("ReplyTemplate", 4242);
    Top()->SetPropertyInt("LF", 12);
    Top()->SetPropertyCString("Quot", "");
    CommitAndReopen();
    HObject* draft = Draft(InitDraft(*system_, aid_, "Received", mid, dbid, "", 0));
    // "LF" 12 with no prefix: "call %Tel% " takes 11 columns, so "now" goes to the next line.
    // Wrapping also leaves a bare line feed where the unwrapped quote keeps the mail's CR LF.
    EXPECT_EQ("Line one\ncall %Tel% \nnow", Text(draft, "Data"));
    EXPECT_EQ(nullptr, draft->GetObject("Files"));
    EXPECT_EQ("Re: Price", Text(draft, "Subject"));

    // The translation closes the mail file it opened itself, and leaves one
    // that the request holds open with its changes.
    const uint32_t did = draft->GetOID();
    // Starts a run in which the mail file is not open yet, so the translation has to open it
    // itself.
    CommitAndReopen();
    HString folder;
    HMailApplication(aid_).MakeMailDirName(folder);
    HString file;
    HMailApplication(aid_).MakeReceivedDBName(dbid, file);
    HString out;
    TranslateText(*system_, aid_, mid, dbid, "Received", did, HString("%Subject%"), out, false);
    EXPECT_EQ("Price", std::string(out.GetText()));
    EXPECT_FALSE(GetMailDBGroup().IsOpen(folder.GetText(), file.GetText()));
    HObject* mail = HMailApplication(aid_).GetReceivedMailData(mid, dbid, true);
    // Left uncommitted on purpose: the translation below must see the new subject, and the object
    // must still hold it afterwards, which would fail if the file were closed or read afresh.
    mail->SetPropertyCString("Subject", "Changed");
    TranslateText(*system_, aid_, mid, dbid, "Received", did, HString("%Subject%"), out, false);
    EXPECT_EQ("Changed", std::string(out.GetText()));
    EXPECT_EQ("Changed", Text(mail, "Subject"));
}

// A reply saved with the mail wins over settings and templates. Its fields are copied as they
// stand, even when empty, while the threading still comes from the mail.
TEST_F(MailComposeTest, ASavedReplyIsTakenAsItIs)
{
    const auto [mid, dbid] = Receive(kThreadMail);
    HObject* mail = HMailApplication(aid_).GetReceivedMailData(mid, dbid, true);
    HObject* saved = GetChildObject(mail, "Draft", kInterfaceTarget, "Object");
    saved->SetPropertyCString("To", "saved@example.jp");
    saved->SetPropertyCString("Data", "my text");
    // No account has to exist under this id for it to be taken over; it shows that the sender is
    // not chosen again.
    saved->SetPropertyInt("ACID", 77);
    HObject* files = GetChildObject(saved, "Files", kInterfaceCollection, "List");
    HObject* entry = CreateStoredObject("Object", files);
    ToCollection(files)->Add(ToPersist(entry));
    entry->SetPropertyCString("FileName", "kept.txt");
    HString dir;
    HMailApplication(aid_).GetReceivedFileDir(dbid, dir, true);
    // The files of a saved reply lie in the folder of the received mail's files, so opening the
    // draft has to copy them to the user's own folder.
    lrtest::WriteFile(std::string(dir.GetText()) + "/" + std::to_string(entry->GetOID()), "kept");
    // This template must not show up in the draft.
    Top()->SetPropertyInt("ReplyTemplate", static_cast<int32_t>(AddTemplate("template")));
    CommitAndReopen();
    const size_t queued = GetSystem().GetFileActions().GetCount();
    HObject* draft = Draft(InitDraft(*system_, aid_, "Received", mid, dbid, "", 0));
    EXPECT_EQ("saved@example.jp", Text(draft, "To"));
    EXPECT_EQ("my text", Text(draft, "Data"));
    EXPECT_EQ(77, draft->GetProperty("ACID").GetInt());
    // The saved reply has no subject, and no "Re: Price" is made up for it.
    EXPECT_EQ("", Text(draft, "Subject"));
    EXPECT_EQ("<c@x>", Text(draft, "In-Reply-To"));
    ASSERT_NE(nullptr, draft->GetObject("Files"));
    EXPECT_EQ("kept.txt", Text(ToCollection(draft->GetObject("Files"))->GetHead(), "FileName"));
    // One file in the saved reply, so one more action in the queue.
    EXPECT_EQ(queued + 1, static_cast<size_t>(GetSystem().GetFileActions().GetCount()));
}

TEST_F(MailComposeTest, TranslationOfNewMailTexts)
{
    // The name holds a blank and angle brackets, so that plain and HTML translation give different
    // results.
    HObject* card = CreateCustomerCard(wid_, "Sato <b>", false);
    HObject* index = GetCustomerMailIndex(wid_, true);
    HObject* key = CreateStoredObject("Object", index);
    key->SetPropertyInt("CID", static_cast<int32_t>(card->GetOID()));
    HValue mailKey;
    NormalizeMailToValue("sato@example.com", mailKey);
    // The map leads from the normalized address to the card's id. That is how %Customer% finds the
    // card by the draft's recipient and gives "Sato <b>" instead of the "Sato" written in the
    // address.
    ToMap(index)->Insert(mailKey, key);
    CommitAndReopen();

    const uint32_t did = InitDraft(*system_, aid_, "", 0, 0, "Sato <sato@example.com>", 0);
    // The draft's own sender entry is gone: the first entry names the sender.
    Draft(did)->SetPropertyInt("FRID", 9999);
    std::vector<HString> texts{HString("[%Ref%][%From%][%Customer%][%User%]"), HString("%Subject%%RefDate%")};
    // The texts are replaced in place. There is no received mail behind the draft, so %Ref%,
    // %Subject% and %RefDate% become empty.
    TranslateTexts(*system_, aid_, 0, 0, "", did, texts, false);
    EXPECT_EQ("[][Team][Sato <b>][Ann]", std::string(texts[0].GetText()));
    EXPECT_EQ("", std::string(texts[1].GetText()));
    HString html;
    TranslateText(*system_, aid_, 0, 0, "", did, HString("<p>%Customer%</p>"), html, true);
    // Just the inserted value is escaped, its blank included; the markup of the text around it
    // passes through.
    EXPECT_EQ("<p>Sato&nbsp;&lt;b&gt;</p>", std::string(html.GetText()));
    EXPECT_EQ(LrError::DraftNotFound, Code([&] { TranslateTexts(*system_, aid_, 0, 0, "", 9999, texts, false); }));
}

// The sender is the entry whose address the mail was sent to, then the user's preferred entry, and
// with no entry at all it is an error.
TEST_F(MailComposeTest, ReplySenderComesFromTheAddressedAccount)
{
    HObject* list = GetMailServerList();
    Top();  // the mail file open for writing in this run
    const uint32_t second =
        HMailApplication(aid_).AddMailAccount(ToCollection(list)->GetHead()->GetOID(), false, 0, "sales", "pw", "",
                                              "sales@example.jp", "Sales", false, "", "", "", true);
    // A second address under the second account, so the test can tell the entry ("FRID") from the
    // account that it belongs to ("ACID").
    const uint32_t alias = HMailApplication(aid_).AddFromEntry(HMailApplication(aid_).FindMailAccount(second, true),
                                                               "info@example.jp", "", false);
    CommitAndReopen();
    // The alias stands in Cc and in capitals, so the match has to cover Cc and ignore case.
    const auto [mid, dbid] = Receive(
        "From: a@example.com\r\nTo: someone@example.com\r\nCc: INFO@example.jp\r\nSubject: s\r\n\r\nx\r\n");
    HObject* draft = Draft(InitDraft(*system_, aid_, "Received", mid, dbid, "", 0));
    EXPECT_EQ(static_cast<int32_t>(second), draft->GetProperty("ACID").GetInt());
    EXPECT_EQ(static_cast<int32_t>(alias), draft->GetProperty("FRID").GetInt());

    // Nobody addressed: the user's preferred entry.
    const auto [other, otherDb] = Receive("From: a@example.com\r\nTo: x@example.com\r\nSubject: s\r\n\r\nx\r\n");
    // The preference is kept per application: the property name ends in the application's id, so
    // application 3 would use "FirstFRID3".
    ToCollection(system_->GetObject("Users"))
        ->GetObjectByOID(user_)
        ->SetPropertyInt(("FirstFRID" + std::to_string(aid_)).c_str(), static_cast<int32_t>(alias));
    HObject* preferred = Draft(InitDraft(*system_, aid_, "Received", other, otherDb, "", 0));
    EXPECT_EQ(static_cast<int32_t>(alias), preferred->GetProperty("FRID").GetInt());
    // The account follows from the preferred entry and is not the application's first one.
    EXPECT_EQ(static_cast<int32_t>(second), preferred->GetProperty("ACID").GetInt());

    HTmpObject mail;
    HTmpObject empty;
    const uint32_t bare = NewApplication("Empty");
    EXPECT_EQ(LrError::NoSenderEntry, Code([&] { ChooseReplySender(*system_, bare, &mail, &empty, 0); }));
}

// A sent mail can be taken up as a follow-up ("Sent") or opened again for editing ("Draft"). Both
// copy its text, but they differ in owner and threading.
TEST_F(MailComposeTest, FollowUpOfASentMailRebuildsItsQuote)
{
    const auto [mid, dbid] = Receive(kThreadMail);
    Top()->SetPropertyCString("Quot", "> ");
    const int32_t now = GetSystem().GetRequestTime();
    const uint32_t sentDb = AllocSentDBID(aid_);
    HObject* index = AddSentIndexEntry(aid_, now);
    const uint32_t sentMid = index->GetOID();
    // The index entry and the record share one id, and the entry names the database file in which
    // the record lies.
    index->SetPropertyInt("DBID", static_cast<int32_t>(sentDb));
    HObject* record = CreateSentMailRecord(aid_, sentMid, sentDb, now);
    record->SetPropertyCString("To", "kato@example.com");
    record->SetPropertyCString("Subject", "Re: Price");
    record->SetPropertyCString("Data", "answer");
    record->SetPropertyCString("Message-ID", "<s1@x>");
    record->SetPropertyCString("References", "<c@x>");
    // Another user's id, to tell a value that is kept from one that is set anew.
    record->SetPropertyInt("UID", 4242);
    // The link back to the received mail is the source of the quote: the sent record itself stores
    // none.
    LinkReply(HMailApplication(aid_).GetMail(mid, true), index);
    CommitAndReopen();

    HObject* draft = Draft(InitDraft(*system_, aid_, "Sent", sentMid, sentDb, "", 0));
    EXPECT_EQ("answer", Text(draft, "Data"));
    EXPECT_EQ("kato@example.com", Text(draft, "To"));
    // A follow-up is a new mail of the current user, so the stored 4242 gives way and the status
    // starts at -1.
    EXPECT_EQ(static_cast<int32_t>(user_), draft->GetProperty("UID").GetInt());
    EXPECT_EQ(-1, draft->GetProperty("Status").GetInt());
    EXPECT_EQ("<s1@x>", Text(draft, "In-Reply-To"));
    // The follow-up continues the thread after the sent mail, not after the mail that one
    // answered.
    EXPECT_EQ("<c@x> <s1@x>", Text(draft, "References"));
    const std::string quote = Text(draft, "QuotedMessage");
    EXPECT_EQ(0u, quote.find("\r\n----- Original Message -----"));
    EXPECT_NE(std::string::npos, quote.find("call %Tel% now"));

    // Re-editing a stored draft keeps its management values.
    HObject* again = Draft(InitDraft(*system_, aid_, "Draft", sentMid, sentDb, "", 0));
    // The same record gave the current user's id under "Sent".
    EXPECT_EQ(4242, again->GetProperty("UID").GetInt());
    EXPECT_EQ("", Text(again, "In-Reply-To"));
    // The folder name decides where the mail is looked up, and so also which error an unknown id
    // gives.
    EXPECT_EQ(LrError::SentMailNotFound, Code([&] { InitDraft(*system_, aid_, "Draft", 9999, sentDb, "", 0); }));
    EXPECT_EQ(LrError::ReceivedMailNotFound, Code([&] { InitDraft(*system_, aid_, "Received", 9999, dbid, "", 0); }));
}

TEST_F(MailComposeTest, HtmlReplyQuotesTheSanitizedHtml)
{
    const auto [mid, dbid] = Receive(
        "From: a@example.com\r\nTo: team@example.jp\r\nSubject: h\r\nMIME-Version: 1.0\r\n"
        "Content-Type: text/html; charset=us-ascii\r\n\r\n<p>Hi<script>x()</script></p>\r\n");
    HObject* draft = Draft(InitDraft(*system_, aid_, "Received", mid, dbid, "", 0));
    const std::string quoted = Text(draft, "QuotedHtmlMessage");
    // Position 0 means that an empty block stands before the quote, ahead of the blockquote
    // element.
    EXPECT_EQ(0u, quoted.find("<div></div><blockquote>\n<p>Hi"));
    EXPECT_EQ(std::string::npos, quoted.find("script"));
    // The closing piece is 15 characters long: 13 for the tag and one line break on each side.
    // Finding it at size minus 15 shows that the quote ends with it.
    EXPECT_EQ(quoted.size() - 15, quoted.rfind("\n</blockquote>\n"));
    EXPECT_EQ(quoted, Text(draft, "HtmlData"));

    // Without HTML the output is left alone.
    HTmpObject mail;
    HString out("untouched");
    // A mail without HTML is no failure: the answer is true, and the caller's text stays.
    EXPECT_TRUE(QuoteOriginalHtml(*system_, aid_, &mail, out));
    EXPECT_EQ("untouched", std::string(out.GetText()));
    EXPECT_EQ(ServerError::Failed, Code([&] { CopyAttachmentParts(*system_, aid_, &mail, draft, "personal", "1"); }));
}

// A reply takes over status, next person in charge, item values and reminder from the mail, but
// drops the values of items that no longer exist.
TEST_F(MailComposeTest, ReplyCarriesTheMailsManagementValues)
{
    const auto [mid, dbid] = Receive(kThreadMail);
    const uint32_t kept = HMailApplication(aid_).AddItem("Rank", "A\nB", false, 0);
    const uint32_t gone = HMailApplication(aid_).AddItem("Old", "X", false, 0);
    HObject* mail = HMailApplication(aid_).GetReceivedMailData(mid, dbid, true);
    HObject* items = GetChildObject(mail, "Items", kInterfaceMap, "DWordMap");
    // The mail maps each item's id to a vector of values. Both entries are made alike, so deleting
    // the item is the one difference between them.
    for (const auto& [id, text] : {std::pair{kept, "B"}, std::pair{gone, "X"}}) {
        HObject* values = CreateStoredObject("Items", items);
        HValue key;
        key.SetInt(static_cast<int32_t>(id));
        ToMap(items)->Insert(key, values);
        ToVector(values)->Add(HValue(text));
    }
    mail->SetPropertyInt("Status", 3);
    mail->SetPropertyInt("NextUID", 5);
    HDateTime warning;
    warning.Set(2027, 1, 2, 10, 30, 0, 0);
    mail->SetPropertyTimeStamp("WarningTime", warning.GetTimeStamp());
    // Removes the item after the mail got its value, so the mail is left with a value whose item
    // is gone.
    HMailApplication(aid_).DeleteItem(gone);
    CommitAndReopen();

    HObject* draft = Draft(InitDraft(*system_, aid_, "Received", mid, dbid, "", 0));
    EXPECT_EQ(3, draft->GetProperty("Status").GetInt());
    EXPECT_EQ(5, draft->GetProperty("NextUID").GetInt());
    HMap* copied = ToMap(draft->GetObject("Items"));
    ASSERT_NE(nullptr, copied);
    HValue key;
    HObject* rank = copied->Find(key.SetInt(static_cast<int32_t>(kept)));
    ASSERT_NE(nullptr, rank);
    EXPECT_EQ("B", std::string(ToVector(rank)->GetAt(0).GetText().GetText()));
    EXPECT_EQ(nullptr, copied->Find(key.SetInt(static_cast<int32_t>(gone))));
    // The single "WarningTime" of 2027-01-02 10:30 is split in the draft into "SetDate" and
    // "SetTime"; the test looks at the year of the one and the minute of the other.
    EXPECT_EQ(2027, draft->GetProperty("SetDate").GetDate().date.year);
    EXPECT_EQ(30, draft->GetProperty("SetTime").GetTime().minute);
}

}  // namespace
