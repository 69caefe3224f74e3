// The Mail command against a fixture mail application: the method table
// and its argument rules, the bodies of a draft, the received-mail record
// read again from its source, the personal records, the application
// settings and the access-log details.
#include <optional>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "commands/HMailCommand.h"
#include "commands/CommandGuards.h"
#include "core/ErrorCodes.h"
#include "core/HStdioFile.h"
#include "maillogic/MailPartials.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailDirectories.h"
#include "markup/OutputSink.h"
#include "objdb/HVector.h"
#include "server/HCGIArgs.h"
#include "tests/maillogic/ReceivedMailTestSupport.h"

namespace {

using mailstoretest::Code;

HValue Obj(HObject* object)
{
    HValue value;
    value.SetObject(object);
    return value;
}

HValue Int(int32_t n)
{
    HValue value;
    value.SetInt(n);
    return value;
}

// Passes the length along, so the value is made from the exact bytes of the text.
HValue TextArg(const std::string& text)
{
    HValue value;
    value.SetFromText(text.c_str(), static_cast<int32_t>(text.size()));
    return value;
}

// Fixture that drives the command as the web front would: Request fills the arguments of the
// request, and Call or Text runs a method by name.
class HMailCommandTest : public mailstoretest::ReceivedMailTest {
protected:
    HMailCommandTest() : mailstoretest::ReceivedMailTest("lr-mailcmd") {}

    void SetUp() override
    {
        mailstoretest::ReceivedMailTest::SetUp();
        // The command serves the fixture's application object.
        command_.emplace(*system_);
        // The commands read the request of the web front.
        GetCGIArgs().RemoveAll();
        // Makes the global argument list the one the commands read. Arguments added later through
        // Request therefore reach them without further wiring.
        SetRequestArguments(&GetCGIArgs());
    }
    void TearDown() override
    {
        // The list is global, so arguments left behind would show up in the next test.
        GetCGIArgs().RemoveAll();
        mailstoretest::ReceivedMailTest::TearDown();
    }

    const HValue& Call(const char* name, HArgs args = {}) { return command_->CallMethod(name, args); }
    // Copies the text out of the answer, so it stays good after further calls. A std::string
    // cannot be built from a null pointer, so use this for methods that answer a text.
    std::string Text(const char* name, HArgs args = {}) { return Call(name, std::move(args)).GetText().GetText(); }
    void Request(const char* name, const char* value)
    {
        // This adds an entry and does not clear what is there. A test that moves on to another
        // request calls RemoveAll first.
        GetCGIArgs().AddNew(name)->value.SetFromText(value, static_cast<int32_t>(std::strlen(value)));
    }

    // Filled in SetUp, because the application object it serves exists only after the base fixture
    // has been set up.
    std::optional<HMailCommand> command_;
};

TEST_F(HMailCommandTest, TableHoldsEveryNameOnceAndDispatchIgnoresCase)
{
    size_t count = 0;
    const char* const* names = HMailCommand::GetMethodNames(count);
    // The count and the two end names pin the table. Adding or removing a method means changing
    // the count and, at the end of the table, the last index and name too.
    ASSERT_EQ(209u, count);
    EXPECT_STREQ("View", names[0]);
    EXPECT_STREQ("GetInboxCount", names[208]);
    // Dispatch ignores case, so names that differ in case alone would collide. They are lowered
    // before they go into the set, and insert reports false for a repeat.
    std::set<std::string> seen;
    for (size_t i = 0; i < count; ++i) {
        std::string key = names[i];
        for (char& c : key)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_TRUE(seen.insert(key).second) << names[i];
    }

    const HValue& top = Call("getmailtop", {Int(static_cast<int32_t>(aid_))});
    ASSERT_EQ(HValue::kObject, top.GetType());
    // The very same stored object is expected, not a copy.
    EXPECT_EQ(HMailApplication(aid_).GetMailTop(false), top.GetObject());
    EXPECT_EQ(HValue::kEmpty, Call("GetMails", {Int(static_cast<int32_t>(aid_))}).GetType());
    EXPECT_TRUE(HMailCommand::IsMethodBuilt("SendMail"));
    EXPECT_TRUE(HMailCommand::IsMethodBuilt("writecontents"));
}

TEST_F(HMailCommandTest, TooFewArgumentsAnswerEmptyWithoutTouchingAFile)
{
    // The number is how many arguments a method needs before it may do any work.
    const struct {
        const char* name;
        int needs;
    } cases[] = {
        {"GetMailTop", 1},      {"GetMailIndex", 1},        {"GetWorkIndexTop", 1},   {"GetMail", 2},
        {"GetReceivedMailData", 3}, {"GetSentMailData", 3}, {"GetIncludedMailData", 4}, {"IsMailSource", 2},
        {"GetSourceDir", 2},    {"GetReceivedDir", 2},      {"GetSentDir", 2},        {"CreateIncludedMailData", 5},
        {"WriteContents", 3},   {"WriteFiles", 3},          {"WriteFilesFromMailSource", 3},
        {"GetPersonalMail", 1}, {"GetPersonalInfo", 1},
    };
    // Each method gets one argument fewer than it needs: GetMailTop is called with none,
    // CreateIncludedMailData with four. The empty answer shows that the count is checked before
    // the application is opened.
    for (const auto& c : cases) {
        HArgs args;
        // An application that does not exist: any file access would throw.
        for (int i = 0; i + 1 < c.needs; ++i)
            args.Add(Int(99));
        EXPECT_EQ(HValue::kEmpty, command_->CallMethod(c.name, args).GetType()) << c.name;
    }
    // View with a number where the draft belongs writes nothing.
    Request("BS", std::to_string(aid_).c_str());
    EXPECT_EQ(HValue::kEmpty, Call("View", {Int(5)}).GetType());
}

TEST_F(HMailCommandTest, DirectoriesOfSourcesAndDataFiles)
{
    // The first number is the application. For sources the mail id 25000 is mapped to a group,
    // here directory 3, while the database numbers 2 and 7 below appear unchanged behind "r" and
    // "s".
    EXPECT_EQ("mail3/m3-3", Text("GetSourceDir", {Int(3), Int(25000)}));
    EXPECT_EQ("mail3/m3r2", Text("GetReceivedDir", {Int(3), Int(2)}));
    EXPECT_EQ("mail3/m3s7", Text("GetSentDir", {Int(3), Int(7)}));
}

TEST_F(HMailCommandTest, DraftBodyPutsTheSignatureWhereItBelongs)
{
    Request("BS", std::to_string(aid_).c_str());
    HObject* draft = CreateStoredObject("Object", HMailApplication(aid_).GetMailTop(true));
    draft->SetPropertyCString("Data", "abc");
    draft->SetPropertyCString("Signature", "S");
    // The position counts bytes from the start of the text. 1 splits "abc" after "a", 0 puts the
    // signature in front, and -1 or no position puts it at the end. The last row shows that the
    // position is ignored while SignatureAboveQuotedMessage is not set.
    const struct {
        bool above;
        const char* position;  // "" leaves it unset
        const char* plain;
    } cases[] = {
        {true, "1", "a\nS\nbc"}, {true, "-1", "abc\nS"}, {true, "0", "S\nabc"},
        {true, "", "abc\nS"},    {false, "1", "abc\nS"},
    };
    for (const auto& c : cases) {
        HObject* top = HMailApplication(aid_).GetMailTop(true);
        if (c.above)
            top->SetPropertyInt("SignatureAboveQuotedMessage", 1);
        else
            top->RemoveProperty("SignatureAboveQuotedMessage");
        // The draft is reused from row to row, so an unset position has to be removed, or the
        // value of the row before would still apply.
        if (*c.position == '\0')
            draft->RemoveProperty("SignaturePos");
        else
            draft->SetPropertyInt("SignaturePos", std::atoi(c.position));
        EXPECT_EQ(c.plain, Text("GetBody", {Obj(draft)})) << c.position << c.above;
    }
    // A position inside a character moves back to its start.
    HMailApplication(aid_).GetMailTop(true)->SetPropertyInt("SignatureAboveQuotedMessage", 1);
    draft->SetPropertyCString("Data", "あい");
    draft->SetPropertyInt("SignaturePos", 4);
    // Each of the two characters takes three bytes in UTF-8. Position 4 falls inside the second
    // one and moves back to 3, so the signature lands between them and no character is torn apart.
    EXPECT_EQ("あ\nS\nい", Text("GetBody", {Obj(draft)}));

    // View writes the text with its links as typewriter text.
    draft->SetPropertyCString("Data", "see https://example.jp/a");
    draft->RemoveProperty("SignaturePos");
    // View writes its text instead of answering it, so the output is gathered in the buffer and
    // fetched from there. Buffering is switched off again afterwards so that later output is not
    // held back.
    SetOutputBuffering(1, 0);
    ClearOutputBuffer();
    EXPECT_EQ(HValue::kEmpty, Call("View", {Obj(draft)}).GetType());
    HString written;
    GetOutputBufferText(written);
    ClearOutputBuffer();
    SetOutputBuffering(0, 0);
    // rfind with position 0 looks at the start alone, which makes this a test for a prefix.
    EXPECT_EQ(0, std::string(written.GetText()).rfind("<tt>see <a ", 0)) << written.GetText();
    EXPECT_NE(std::string::npos, std::string(written.GetText()).find("https://example.jp/a</a><br>\nS")) << written.GetText();
    EXPECT_EQ("</tt>", std::string(written.GetText()).substr(written.GetLength() - 5));

    HMailApplication(aid_).GetMailTop(true)->RemoveProperty("SignatureAboveQuotedMessage");
    draft->SetPropertyCString("Signature", "x <y>\nz");
    // In the HTML form a space becomes a fixed space, the angle brackets are escaped and a line
    // feed turns into a BR tag. The draft still holds the link text in Data, yet the answer has
    // just the signature block.
    EXPECT_EQ("<br>\n\n<div>\nx&nbsp;&lt;y&gt;<BR>\nz\n</div>\n", Text("GetBodyHtml", {Obj(draft)}));
}

TEST_F(HMailCommandTest, ReceivedMailIsReadAgainOnlyWhenItMustBe)
{
    const auto [mid, dbid] = Receive(
        "From: a@example.jp\r\nTo: t@example.jp\r\nSubject: hello\r\nMIME-Version: 1.0\r\n"
        "Content-Type: text/plain; charset=ISO-2022-JP\r\n\r\nbody\r\n");
    ASSERT_NE(0u, mid);
    // Without a charset the fourth argument is left out altogether, which is a different call from
    // passing an empty text.
    auto args = [&](const char* charset) {
        HArgs a{Int(static_cast<int32_t>(aid_)), Int(static_cast<int32_t>(mid)), Int(static_cast<int32_t>(dbid))};
        if (charset != nullptr)
            a.Add(HValue(charset));
        return a;
    };
    // A current record is handed out as it is, without a write open.
    HObject* record = Call("GetReceivedMailData", args(nullptr)).GetObject();
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(1, record->GetProperty("MailSchemeVer").GetInt());
    // Open mode 2 is the write open. Reading a current record must leave none of the mail files in
    // it.
    for (const auto& entry : GetMailDBGroup().GetEntries())
        EXPECT_NE(2, entry->GetOpenMode()) << entry->GetKey().GetText();

    // An older scheme is read again and committed, even though this run
    // opened the record's files for reading first.
    CommitAndReopen();
    HObject* stored = HMailApplication(aid_).FindReceivedMailData(mid, dbid, true);
    // The scheme is set back and the subject spoiled, so "hello" can come back only if the mail is
    // read again from its source.
    stored->SetPropertyInt("MailSchemeVer", 0);
    stored->SetPropertyCString("Subject", "stale");
    CommitAndReopen();
    // The request is no POST from here on, so the renewed record must be stored even though the
    // user merely looked at a mail.
    server_.post = false;
    // Opens the record and the work index for reading first, so the command has to get from a read
    // open to a write open by itself.
    HMailApplication(aid_).FindReceivedMailData(mid, dbid, false);
    HMailApplication(aid_).GetWorkIndexTop(false);
    record = Call("GetReceivedMailData", args(nullptr)).GetObject();
    EXPECT_EQ("hello", std::string(record->GetProperty("Subject").GetText().GetText()));
    system_->Commit();
    server_.post = true;
    // Reopening drops what is in memory. The scheme version checked next therefore comes from the
    // file and proves that the commit took place.
    Reopen();
    EXPECT_EQ(1, HMailApplication(aid_).FindReceivedMailData(mid, dbid, false)->GetProperty("MailSchemeVer").GetInt());

    // "-": read again with the charset the mail declares.
    HMailApplication(aid_).FindReceivedMailData(mid, dbid, true)->SetPropertyCString("CharSet", "UTF-8");
    record = Call("GetReceivedMailData", args("-")).GetObject();
    // The stored charset was changed to UTF-8 beforehand, so this value can only come from the
    // mail's own header. Case is ignored in the comparison.
    EXPECT_STRCASEEQ("ISO-2022-JP", record->GetProperty("CharSet").GetText().GetText());

    // A mail in the trash of the old scheme stays as it is.
    stored = HMailApplication(aid_).FindReceivedMailData(mid, dbid, true);
    stored->SetPropertyInt("MailSchemeVer", 0);
    // DeleteTime being set is what marks the mail as trash. Had it been read again, the subject
    // would be "hello" instead of "kept".
    stored->SetPropertyCString("DeleteTime", "x");
    stored->SetPropertyCString("Subject", "kept");
    record = Call("GetReceivedMailData", args(nullptr)).GetObject();
    EXPECT_EQ("kept", std::string(record->GetProperty("Subject").GetText().GetText()));
}

TEST_F(HMailCommandTest, PersonalRecordsAndInformationText)
{
    // The personal records belong to the current user, so one has to be set before they are asked
    // for.
    system_->uid = AddUser("ann");
    HObject* info = Call("GetPersonalInfo", {Int(static_cast<int32_t>(aid_))}).GetObject();
    ASSERT_NE(nullptr, info);
    EXPECT_EQ(info, HMailApplication(aid_).GetPersonalMailInformation());
    EXPECT_EQ(HMailApplication(aid_).GetPersonalMail(),
              Call("GetPersonalMail", {Int(static_cast<int32_t>(aid_))}).GetObject());

    Request("BS", std::to_string(aid_).c_str());
    // Marks the text as HTML. It is then stored twice: as cleaned HTML without the script element
    // and the event attribute, and as a plain text without tags.
    Request("RichText", "1");
    Request("Information", "<p onclick=\"x()\">Hi<script>bad()</script></p>");
    Call("SetInformation");
    HObject* work = HMailApplication(aid_).GetWorkIndexTop(false);
    const std::string html = work->GetProperty("InformationHtml").GetText().GetText();
    EXPECT_NE(std::string::npos, html.find("Hi"));
    EXPECT_EQ(std::string::npos, html.find("script"));
    EXPECT_EQ(std::string::npos, html.find("onclick"));
    EXPECT_EQ(std::string::npos, std::string(work->GetProperty("Information").GetText().GetText()).find("<"));

    // Clears RichText as well; left in place it would make the next text HTML again.
    GetCGIArgs().RemoveAll();
    Request("BS", std::to_string(aid_).c_str());
    Request("Information", "plain <b>");
    Call("SetInformation");
    // Saving a plain text removes the HTML of the earlier save, so the two properties cannot
    // contradict each other. The plain text itself is stored as typed, "<b>" included.
    EXPECT_TRUE(work->GetProperty("InformationHtml").IsEmpty());
    EXPECT_EQ("plain <b>", std::string(work->GetProperty("Information").GetText().GetText()));
}

TEST_F(HMailCommandTest, StatusesAlertsAndAccessRows)
{
    Request("ID", std::to_string(aid_).c_str());
    Request("Name", "Waiting");
    Request("Color", "255");
    const int32_t sid = Call("AddStatus").GetInt();
    ASSERT_GT(sid, 0);
    GetCGIArgs().RemoveAll();
    Request("ID", std::to_string(aid_).c_str());
    // An id 100 above the one just handed out belongs to no status, so the change must end in an
    // error instead of creating one.
    Request("SID", std::to_string(sid + 100).c_str());
    Request("Name", "x");
    EXPECT_EQ(LrError::MailStatusNotFound, Code([&] { Call("ModifyStatus"); }));

    GetCGIArgs().RemoveAll();
    Request("ID", std::to_string(aid_).c_str());
    Request("DLWarning", "1");
    Request("StatusWarning", "0");
    Call("SetAlert");
    // A warning is stored as a property when it is on and absent when it is off. "0" and an
    // argument that was not sent come to the same, as the next two checks show.
    EXPECT_FALSE(HMailApplication(aid_).GetMailTop(false)->GetProperty("DLWarning").IsEmpty());
    EXPECT_TRUE(HMailApplication(aid_).GetMailTop(false)->GetProperty("StatusWarning").IsEmpty());
    EXPECT_TRUE(HMailApplication(aid_).GetMailTop(false)->GetProperty("DeleteWarning").IsEmpty());

    // A switched-off row stores no users.
    const uint32_t ann = AddUser("ann");
    GetCGIArgs().RemoveAll();
    Request("ID", std::to_string(aid_).c_str());
    // Access is switched off while a user is still named for it. The switch wins, and the list may
    // be missing or empty afterwards.
    Request("Access", "0");
    Request("AccessUIDs", std::to_string(ann).c_str());
    Call("SetAccess");
    HObject* application = HMailApplication(aid_).GetMailApplication();
    EXPECT_EQ(0, application->GetProperty("Access").GetInt());
    HVector* uids = ToVector(application->GetObject("AccessUIDs"));
    EXPECT_TRUE(uids == nullptr || uids->GetCount() == 0);

    // A sender who may not modify the application is refused.
    Workspace()->SetPropertyInt("Access", 1);
    GetCGIArgs().RemoveAll();
    Request("ID", std::to_string(aid_).c_str());
    Request("AccessModify", "1");
    Request("AccessSend", "1");
    Request("SendUIDs", std::to_string(ann).c_str());
    // The workspace was just restricted by setting its Access to 1. Naming ann as a sender then
    // ends in this error, which Code catches and turns into its number.
    EXPECT_EQ(LrError::GroupNotInWorkspace, Code([&] { Call("SetAccess"); }));
}

TEST_F(HMailCommandTest, AccessLogDetailsNameApplicationMailAndFolder)
{
    HString detail;
    HMailCommandArea::MakeMailLogDetail(aid_, 42, detail);
    EXPECT_STREQ("メールアプリケーション=サポート,メール=42", detail.GetText());
    // The same string is passed to each call and is overwritten, not appended to.
    HMailCommandArea::MakeMailLogDetail(aid_, "フォルダ", "ごみ箱", detail);
    EXPECT_STREQ("メールアプリケーション=サポート,フォルダ=ごみ箱", detail.GetText());
    HMailCommandArea::MakeMailLogDetail(aid_, detail);
    EXPECT_STREQ("メールアプリケーション=サポート", detail.GetText());
    // The folder number 0 stands for mails without a folder and is written as [未分類].
    HMailCommandArea::MakeMoveLogDetail(aid_, 0, detail);
    EXPECT_STREQ("メールアプリケーション=サポート,メールアプリケーション(移動先)=サポート,フォルダ=[未分類]",
                 detail.GetText());
}

TEST_F(HMailCommandTest, GuardRowsNameTheApplicationOfEveryMailMethod)
{
    // A row tells where a method's application id is found, so that the right can be checked
    // before the method runs. It is either the index of an argument, counted from 0, or -1
    // together with the name of a request argument, "BS" or "ID".
    const struct {
        const char* method;
        CommandRight right;
        int argument;
        const char* request;
    } cases[] = {
        {"GetMailTop", CommandRight::kMailReader, 0, nullptr},
        {"WriteFiles", CommandRight::kMailUser, 1, nullptr},
        {"View", CommandRight::kMailUser, -1, "BS"},
        {"SendMail", CommandRight::kMailSend, -1, "BS"},
        {"RemoveMail", CommandRight::kMailDelete, -1, "BS"},
        {"ModifyThread", CommandRight::kMailModify, 0, nullptr},
        {"AddDraftFile", CommandRight::kMailFile, -1, "BS"},
        {"DeleteComment", CommandRight::kMailComment, -1, "BS"},
        {"SetLine", CommandRight::kMailManager, -1, "BS"},
        {"SetInformation", CommandRight::kMailManager, -1, "BS"},
        {"SetAccess", CommandRight::kMailManager, -1, "ID"},
        {"AddFolder", CommandRight::kMailManager, -1, "ID"},
        {"AddAutoReplyRule", CommandRight::kMailManager, -1, "ID"},
    };
    for (const auto& c : cases) {
        const CommandGuardRow* row = FindCommandGuardRow("Mail", c.method);
        ASSERT_NE(nullptr, row) << c.method;
        EXPECT_EQ(c.right, row->right) << c.method;
        EXPECT_EQ(c.argument, row->aidArgument) << c.method;
        // A null name is compared as an empty text, so rows without a request argument compare
        // equal.
        EXPECT_STREQ(c.request == nullptr ? "" : c.request, row->aidRequest == nullptr ? "" : row->aidRequest)
            << c.method;
    }
    EXPECT_EQ(nullptr, FindCommandGuardRow("Mail", "IsValidMailAddress"));
}

// Error mails and split mails: the request's application and every "MID"
// go to mail processing.
TEST_F(HMailCommandTest, DeletePartialDropsTheNamedSetsOnly)
{
    // Part 1 of 2: the second part does not arrive, so the mail cannot be joined and stays behind
    // as an incomplete set. Both files carry the same fragment, yet the count below shows two
    // sets.
    const std::string fragment =
        "From: kato@example.com\r\nSubject: part\r\nContent-Type: message/partial; id=\"x\"; number=1; total=2\r\n\r\n"
        "Subject: whole\r\n\r\nbody\r\n";
    HString dir;
    HMailApplication(aid_).MakeMailStagingDir(dir);
    lrtest::WriteFile(std::string(dir.GetText()) + "/1-1", fragment);
    lrtest::WriteFile(std::string(dir.GetText()) + "/2-1", fragment);
    HLRViewIndex index;
    HLRNotifyItems notify;
    HLRSetAsideList setAside;
    HMailLogic::CommitReceivedMail(GetLRSystem(), static_cast<int>(aid_), dir.GetText(), index, notify, setAside, false,
                                   0, -1);
    CommitAndReopen();
    std::vector<HObject*> sets = GetCollectionMembers(GetPartialMailsList(GetLRSystem(), aid_, false));
    ASSERT_EQ(2u, sets.size());
    // The object id is kept rather than the pointer, because the files are reopened before the
    // comparison.
    const uint32_t kept = sets[1]->GetOID();

    Request("BS", std::to_string(aid_).c_str());
    // Names the first set alone; the second one must survive.
    Request("MID", std::to_string(sets[0]->GetOID()).c_str());
    EXPECT_TRUE(Call("DeletePartial").IsEmpty());
    CommitAndReopen();
    // Fetched again after the reopening, since the earlier list held objects from before it.
    sets = GetCollectionMembers(GetPartialMailsList(GetLRSystem(), aid_, false));
    ASSERT_EQ(1u, sets.size());
    EXPECT_EQ(kept, sets[0]->GetOID());
}

TEST_F(HMailCommandTest, DeleteFromServerWhileReceivingAnswers22509)
{
    HStdioFile lock;
    // Holding the progress file open stands in for a receive run that is still at work.
    ASSERT_TRUE(OpenReceiveProgressFile(aid_, lock));
    Request("BS", std::to_string(aid_).c_str());
    Request("MID", "5");
    try {
        Call("DeleteFromServer");
        // Reached only when nothing was thrown. Without this line a call that went through would
        // pass unnoticed.
        ADD_FAILURE() << "no exception";
    } catch (const HLRException& e) {
        EXPECT_EQ(LrError::ReceiveRunning, e.GetCode());
    }
    // Releasing the file ends the pretended run. The same request with MID 5 is then repeated and
    // finds no such record.
    lock.Close();
    // Without the lock and with no record named there is nothing to do.
    EXPECT_TRUE(Call("DeleteFromServer").IsEmpty());
}

}  // namespace

// A mail-to link is built from the address alone, however long: the
// address is encoded by its own length, never by the size of a buffer
// (which read and wrote past both under the sanitizer build).
TEST_F(HMailCommandTest, AMailToLinkEncodesTheAddressByItsOwnLength)
{
    // With the 11 characters of "@example.jp" the addresses are 12, 51 and 711 bytes long, so both
    // short and very long ones are tried.
    for (size_t length : {1u, 40u, 700u}) {
        const std::string address = std::string(length, 'a') + "@example.jp";
        const HValue& link = Call("GetMailTo", {Int(static_cast<int32_t>(aid_)), TextArg(address)});
        // The text pointer is checked first, because building a std::string from null is
        // undefined.
        const std::string text = link.GetText().GetText() != nullptr ? link.GetText().GetText() : "";
        EXPECT_EQ(std::string::npos, text.find("%00")) << length;
    }
}
