// The mail about a form document: the body's lines by the form's settings,
// the comment without a mail server, and the mail itself through a private
// Postfix, read back with Python's email module.
#include <algorithm>
#include <string>
#include <vector>

#include "forms/FormAccess.h"
#include "forms/FormApplication.h"
#include "forms/FormClasses.h"
#include "forms/FormDatabase.h"
#include "forms/FormDefinition.h"
#include "forms/FormDocument.h"
#include "forms/FormDraft.h"
#include "forms/FormNotify.h"
#include "forms/FormSupport.h"
#include "app/HLRAccessLog.h"
#include "app/HLRSystem.h"
#include "core/ErrorCodes.h"
#include "mailnet/CSendSmtpMail.h"
#include "mailstore/MailAccounts.h"
#include "objdb/HMap.h"
#include "objdb/HVector.h"
#include "tests/maillogic/LocalPostfix.h"
#include "tests/maillogic/TypedTexts.h"
#include "tests/maillogic/MailAppTestSupport.h"
#include "tests/maillogic/MailFacts.h"
#include "maillogic/FormNotification.h"

namespace {

class FormNotificationTest : public mailstoretest::MailAppTest {
protected:
    FormNotificationTest() : mailstoretest::MailAppTest("lr-formnotify", true) {}

    void SetUp() override
    {
        mailstoretest::MailAppTest::SetUp();
        // The form classes have to be known before the first form objects are made on the next
        // line.
        RegisterFormClasses();
        n_ = CreateFormApplication(Workspace(), "訪問", "", "", "");
        SetDateTimeDefinition(n_, 3, 0);
        author_ = AddUser("佐藤");
        // The documents are made in the name of this user, so the author also needs access once a
        // test closes the form.
        system_->uid = author_;
        CommitAndReopen();
    }

    // Adds a user with a mail address to notify. Nothing is committed here, so the caller commits
    // before relying on it.
    uint32_t Member(const char* name, const char* mail)
    {
        const uint32_t uid = AddUser(name);
        GetUser(uid)->SetPropertyCString("Mail", mail);
        return uid;
    }
    // A document dated 2024/5/7 9:05 - 10:30 with the subject; its RID.
    uint32_t Document(const char* subject)
    {
        // A document starts as a draft: the fields are filled in there, and adding the draft gives
        // the document whose id is returned. The dates and times are fixed because the body is
        // compared as text.
        const uint32_t id = NewFormDraft(n_, 0, 0);
        HObject* draft = GetFormDraft(n_, id);
        draft->SetPropertyDate("SetDate", HDate(2024, 5, 7));
        draft->SetPropertyTime("SetTime", HTime(9, 5, 0, 0));
        draft->SetPropertyDate("EndDate", HDate(2024, 5, 7));
        draft->SetPropertyTime("EndTime", HTime(10, 30, 0, 0));
        draft->SetPropertyCString("SubjectInput", subject);
        return AddFormDocument(n_, id)->GetOID();
    }
    // Looked up again on each call, because a pointer from before a reopening is no longer good.
    HObject* Doc(uint32_t rid) { return GetFormDocument(n_, rid, 1, true); }
    HLRFormNotifyLabels Labels()
    {
        // The words in front of the body's lines come from the caller of the notification, so the
        // expected texts below contain just these.
        HLRFormNotifyLabels labels;
        labels.creator = "作成者";
        labels.subject = "件名";
        labels.dateTime = "日時";
        labels.customer = "顧客";
        labels.file = "添付";
        return labels;
    }
    std::string Body(uint32_t rid, const char* message)
    {
        HString body;
        BuildFormNotifyBody(OpenFormFile(n_, false), Doc(rid), message, "https://lr.example.test/?page=F", Labels(),
                            body);
        return body.GetText();
    }
    std::vector<std::string> Comments(uint32_t rid)
    {
        std::vector<std::string> texts;
        for (HObject* comment : GetCollectionMembers(Doc(rid)->GetObject("Comments")))
            texts.push_back(comment->GetProperty("Data").GetText().GetText());
        return texts;
    }

    uint32_t n_ = 0;
    uint32_t author_ = 0;
};

TEST_F(FormNotificationTest, BodyShowsWhatTheFormLeavesIn)
{
    const uint32_t staff = AddUserItem(n_, "担当", false, "", true, false);
    const uint32_t a = Member("A", "a@example.test");
    const uint32_t b = Member("B", "b@example.test");
    const uint32_t gone = Member("C", "c@example.test");
    const uint32_t rid = Document("見積");
    HObject* document = Doc(rid);
    HObject* items = GetChildObject(document, "Items", kInterfaceMap, "DWordMap");
    // Values are kept in a map under the id of the form item. The list for the item is made only
    // when the new document does not have one yet.
    HObject* values = ToMap(items)->Find(FormIntKey(staff));
    if (values == nullptr) {
        values = CreateStoredObject("Items", items);
        ToMap(items)->Insert(FormIntKey(staff), values);
    }
    // The user who will be removed stands in the middle, so the expected "A,B" also shows that she
    // leaves no empty place between the commas.
    for (uint32_t uid : {a, gone, b})
        ToVector(values)->Add(HValue().SetInt(static_cast<int32_t>(uid)));
    HObject* customers = GetChildObject(document, "Customers", kInterfaceCollection, "List");
    HObject* company = AddFormListMember(customers, false);
    // Acme is a company with a person below it, Zed an entry of its own. The body puts them on one
    // line in this order: Acme,Pat,Zed.
    company->SetPropertyInt("Company", 1);
    company->SetPropertyCString("Name", "Acme");
    AddFormListMember(GetChildObject(company, "Persons", kInterfaceCollection, "List"), false)
        ->SetPropertyCString("Name", "Pat");
    AddFormListMember(customers, false)->SetPropertyCString("Name", "Zed");
    // The user goes only after the document refers to her, which leaves an id in the document that
    // no longer has a name.
    ToCollection(system_->GetObject("Users"))->RemoveOID(gone);
    // These settings say what to leave out: with Creator at 1 the body below has no 作成者 line, and
    // with URL at 1 further down the link goes.
    GetFormNotify(n_, true)->SetPropertyInt("Creator", 1);
    CommitAndReopen();

    EXPECT_EQ("見てください\n"
              "https://lr.example.test/?page=F\n\n"
              "件名 : 見積\n"
              "日時 : 2024/5/7 9:05 - 2024/5/7 10:30\n"
              "顧客 : Acme,Pat,Zed\n"
              "担当 : A,B\n",
              Body(rid, "見てください"));

    // With companies switched off their entries go; their persons stay.
    system_->view = Workspace();
    GetCustomerApplication(wid_)->SetPropertyInt("CompanyDisable", 1);
    GetFormNotify(n_, true)->SetPropertyInt("URL", 1);
    CommitAndReopen();
    system_->view = Workspace();
    const std::string body = Body(rid, "");
    // Found at position 0: with no message and no URL, the blank line that separates them from the
    // fields goes too.
    EXPECT_EQ(0u, body.find("件名 : 見積\n")) << body;
    EXPECT_NE(std::string::npos, body.find("顧客 : Pat,Zed\n")) << body;
}

TEST_F(FormNotificationTest, WithoutAServerOnlyTheCommentIsWritten)
{
    const uint32_t a = Member("A", "a@example.test");
    const uint32_t rid = Document("見積");
    CommitAndReopen();
    HLRFormNotifyRequest request;
    request.n = n_;
    request.rid = rid;
    request.m = 0;  // as the document's index entry says
    request.uids = {a};
    // Recipients are asked for, but without a server nobody is told, so the comment is the bare
    // message and has no list of names behind it.
    request.withRecipients = true;
    request.message = "確認を";
    SendFormNotification(GetLRSystem(), request);
    CommitAndReopen();
    EXPECT_EQ((std::vector<std::string>{"確認を"}), Comments(rid));
    // Switched off for the system: refused.
    GetSystemRoot()->SetPropertyInt("DisableNotify", 1);
    // The same request went through a moment ago, so the refusal can come only from the system's
    // switch.
    EXPECT_EQ(LrError::NoticeRequestIncomplete,
              mailstoretest::Code([&] { SendFormNotification(GetLRSystem(), request); }));
}

// ---- through the private Postfix ------------------------------------------------------------------

class FormNotificationPostfixTest : public FormNotificationTest {
protected:
    // One Postfix serves all tests of this class, and their mails end up in the same place. A test
    // therefore has to look for its own mail by something no other test uses, such as an id or an
    // address.
    static void SetUpTestSuite() { s_postfix = new sendtest::LocalPostfix(); }
    static void TearDownTestSuite()
    {
        delete s_postfix;
        // Cleared so that no pointer to the deleted server is left behind.
        s_postfix = nullptr;
    }
    void SetUp() override
    {
        FormNotificationTest::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so no test waits for mail
        // from a server that is not there.
        ASSERT_TRUE(s_postfix->Ok()) << "the private Postfix did not start";
    }
    // A document of the form, whose notices go through the private
    // Postfix to the users with access; the request to tell uids of it,
    // with the message.
    HLRFormNotifyRequest NoticeRequest(const std::vector<uint32_t>& access, const std::vector<uint32_t>& uids,
                                       const char* message)
    {
        GetSystemRoot()->SetPropertyCString("URL", "https://lr.example.test/lr.cgi?");
        HObject* list = GetMailServerList();
        HObject* server = CreateStoredObject("Object", list);
        ToCollection(list)->Add(ToPersist(server));
        // The server record asks for STARTTLS and CRAM-MD5 on the port of the private Postfix; the
        // user and password for it are set with the form's own mail settings below.
        SetMailServerRecord(server, "Local", "127.0.0.1", CSendSmtpMail::kTlsStartTls, s_postfix->SmtpPort(), true,
                            CSendSmtpMail::kAuthCramMD5, false, "", "", false, 0, 0, 0, "127.0.0.1", 0,
                            sendtest::FreePort(), false, false, 0);
        std::vector<uint32_t> users = access;
        // The author is added to the list because the document is made in his name after the form
        // has been closed to everyone else.
        users.insert(users.begin(), author_);
        SetFormAccess(n_, true, users, {});
        // The form has a subject of its own here. It goes before the request's defaultSubject, so
        // the mail has to arrive as 訪問のお知らせ and not as お知らせ.
        SetFormNotify(n_, "訪問のお知らせ", true, false, true, true, true, true, true, {});
        SetFormNotifyMail(n_, server->GetOID(), "forms@example.test", "フォーム", sendtest::kUser, sendtest::kPassword,
                          "");
        HLRFormNotifyRequest request;
        request.n = n_;
        request.rid = Document("見積");
        // Server, access, settings and document are stored before the request is used; the caller
        // sends it without another commit.
        CommitAndReopen();
        request.m = 1;
        request.uids = uids;
        request.message = message;
        request.defaultSubject = "お知らせ";
        request.urlSuffix = "page=Form";
        request.labels = Labels();
        return request;
    }
    static sendtest::LocalPostfix* s_postfix;
};
sendtest::LocalPostfix* FormNotificationPostfixTest::s_postfix = nullptr;

TEST_F(FormNotificationPostfixTest, FormsOwnServerDeliversTheNotice)
{
    const uint32_t a = Member("鈴木", "suzuki@example.test");
    const uint32_t b = Member("田中", "tanaka@example.test");
    // The form is closed to a third user: he hears nothing of it.
    const uint32_t stranger = Member("山田", "yamada@example.test");
    // The stranger stands between the two others in the request but is missing from the access
    // list. He must be dropped without upsetting the order of the rest.
    HLRFormNotifyRequest request = NoticeRequest({a, b}, {a, stranger, b}, "確認を\nお願いします");
    const uint32_t rid = request.rid;
    request.withRecipients = true;
    SendFormNotification(GetLRSystem(), request);
    CommitAndReopen();

    // The id is put together from the product id, the form, the document and a final 0. It finds
    // the mail here and has to equal the mail's UniqueID header below.
    const std::string id = std::string(GetLRSystem().GetInstallation().GetProductID().GetText().GetText()) + "-" +
                           std::to_string(n_) + "-" + std::to_string(rid) + "-0";
    const std::string file = s_postfix->WaitForMail(id);
    // An empty name means that no matching mail came; the Postfix log then tells more than the
    // failed check would.
    ASSERT_FALSE(file.empty()) << s_postfix->Log();
    picojson::object facts = sendtest::Facts(file);
    EXPECT_EQ("訪問のお知らせ", facts["subject"].get<std::string>());
    std::string to = facts["to"].get<std::string>();
    // A long address header may be folded over several lines, so spaces and line ends are taken
    // out before the comparison.
    to.erase(std::remove_if(to.begin(), to.end(), [](char c) { return c == ' ' || c == '\n'; }), to.end());
    EXPECT_EQ("suzuki@example.test,tanaka@example.test", to);
    EXPECT_EQ("iso-2022-jp", facts["body_charset"].get<std::string>());
    EXPECT_EQ("Korvel Lumarind", sendtest::Header(facts, "X-Korvel-Notify-App-Name"));
    EXPECT_EQ("5.4.1", sendtest::Header(facts, "X-Korvel-Notify-App-Ver"));
    EXPECT_EQ(id, sendtest::Header(facts, "X-Korvel-Notify-App-UniqueID"));
    const std::string body = facts["body"].get<std::string>();
    EXPECT_NE(std::string::npos, body.find("日時 : 2024/5/7 9:05 - 2024/5/7 10:30")) << body;
    // Neither the creator's line, which the settings leave out, nor the stranger's address may
    // show up in the body.
    EXPECT_EQ(std::string::npos, body.find("作成者")) << body;
    EXPECT_EQ(std::string::npos, body.find("yamada")) << body;
    // The names behind the message are those really told, in the order of the request, so 山田 is
    // not among them.
    EXPECT_EQ((std::vector<std::string>{"確認を\nお願いします (通知:鈴木, 田中)"}), Comments(rid));
    EXPECT_TRUE(GetChildObject(GetPersonalForm(n_), "Notify", kInterfaceTarget, "Object")
                    ->GetProperty("Comment")
                    .IsEmpty());
}

// The message a user types into a form's notice arrives as typed, in parts
// Python's email module and iconv read alike.
TEST_F(FormNotificationPostfixTest, EveryTypedTextArrivesAsWrittenInTheNotice)
{
    // The address is used by this test alone, because the wait below finds the mail by its To line
    // among those of the whole class.
    const uint32_t a = Member("鈴木", "typed-form@example.test");
    // The typed text is a temporary that lives until the end of this statement, so the pointer
    // into it stays good through the sending. Splitting the line would need a variable to hold the
    // text.
    SendFormNotification(GetLRSystem(), NoticeRequest({a}, {a}, sendtest::TypedBody(false).c_str()));
    CommitAndReopen();
    const std::string file = s_postfix->WaitForMail("To: typed-form@example.test");
    ASSERT_FALSE(file.empty()) << s_postfix->Log();
    const picojson::array parts = sendtest::CheckedParts(file);
    // The notice has to be a single part; on a failure the first 2000 characters of the parts are
    // shown.
    ASSERT_EQ(parts.size(), 1u) << picojson::value(parts).serialize().substr(0, 2000);
    sendtest::ExpectTypedTexts(parts[0].get<picojson::object>(), false);
}

}  // namespace
