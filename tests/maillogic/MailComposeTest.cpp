// Personal drafts of replies, forwards, follow-ups and new mails, filled from
// received mails, the application's settings, templates and signatures; and
// the placeholder translation of their texts.

#include <filesystem>
#include <string>
#include <vector>

#include "addressbook/CustomerClasses.h"
#include "addressbook/CustomerDatabase.h"
#include "app/HLRInner.h"
#include "app/TemplateDatabase.h"
#include "maillogic/HMailLogic.h"
#include "maillogic/MailCompose.h"
#include "mailstore/MailAccounts.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailDirectories.h"
#include "mailstore/MailSenders.h"
#include "mailstore/MailServerConfig.h"
#include "mailstore/MailSettings.h"
#include "objdb/HMap.h"
#include "objdb/HVector.h"
#include "tests/mailstore/MailStoreTestSupport.h"

namespace {

using mailstoretest::Code;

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
        ASSERT_TRUE(GetLRSystem().GetDatabaseGroup(3).CreateDatabase(folder.GetText(), "template", true));
        aid_ = NewApplication();
        HObject* list = GetMailServerList();
        HObject* server = CreateStoredObject("Object", list);
        ToCollection(list)->Add(ToPersist(server));
        SetMailServerRecord(server, "Local", "127.0.0.1", 0, 25, false, 0, false, "", "", false, 0, 0, 0, "127.0.0.1",
                            0, 110, false, false, 0);
        acid_ = AddMailAccount(aid_, server->GetOID(), false, 0, "team", "pw", "", "team@example.jp", "Team", false,
                               "", "", "", true);
        user_ = AddUser("Ann");
        HObject* user = ToCollection(system_->GetObject("Users"))->GetObjectByOID(user_);
        user->SetPropertyCString("LastName", "Aoki");
        user->SetPropertyCString("Tel", "03-1111");
        user->SetPropertyCString("Mail", "ann@example.jp");
        system_->uid = user_;
        CommitAndReopen();
        HString dir;
        MakeMailStagingDir(aid_, dir);
        staging_ = dir.GetText();
    }

    HObject* Top() { return GetMailTop(aid_, true); }

    // Receives one raw mail and answers its (MID, DBID).
    std::pair<uint32_t, uint32_t> Receive(const std::string& bytes)
    {
        lrtest::WriteFile(staging_ + "/" + std::to_string(acid_) + "-" + std::to_string(++staged_), bytes);
        CommitAndReopen();
        HLRViewIndex index;
        HLRNotifyItems notify;
        HLRSetAsideList setAside;
        HMailLogic::CommitReceivedMail(static_cast<int>(aid_), staging_.c_str(), index, notify, setAside, false, 0, -1);
        CommitAndReopen();
        EXPECT_TRUE(MoveStagedMailFiles(static_cast<int>(aid_), staging_.c_str(), index));
        EXPECT_EQ(1u, index.GetCount());
        return {index.GetAt(0)->oid(), index.GetAt(0)->dbid()};
    }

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

    HObject* Draft(uint32_t did) { return GetPersonalDraft(aid_, did); }

    uint32_t aid_ = 0;
    uint32_t acid_ = 0;
    uint32_t user_ = 0;
    int staged_ = 0;
    std::string staging_;
};

const char kThreadMail[] =
    "From: \"Kato\" <kato@example.com>\r\n"
    "To: team@example.jp, other@example.com\r\n"
    "Subject: Price\r\n"
    "Date: Fri, 18 Dec 2026 09:00:00 +0900\r\n"
    "Message-ID: <c@x>\r\n"
    "References: <a@x>\r\n\t<b@x>\r\n"
    "\r\n"
    "Line one\r\ncall %Tel% now\r\n";

TEST_F(MailComposeTest, ReplyThreadsQuotesAndKeepsPlaceholdersOfTheOriginal)
{
    const auto [mid, dbid] = Receive(kThreadMail);
    Top()->SetPropertyCString("Quot", "> ");
    Top()->SetPropertyInt("ReplyTemplate", static_cast<int32_t>(AddTemplate("Dear %Customer%,\n%Ref%\n%LoginName% %Tel%")));
    CommitAndReopen();

    const uint32_t did = InitDraft(aid_, "Received", mid, dbid, "", 0);
    HObject* draft = Draft(did);
    EXPECT_EQ("<c@x>", Text(draft, "In-Reply-To"));
    EXPECT_EQ("<a@x> <b@x> <c@x>", Text(draft, "References"));
    EXPECT_EQ("> Line one\r\n> call %Tel% now", Text(draft, "QuotedMessage"));
    EXPECT_EQ("Re: Price", Text(draft, "Subject"));
    // The quote goes in as a value: its "%Tel%" is the sender's text, while
    // the template's own "%Tel%" is the user's number.
    EXPECT_EQ("Dear Kato,\n> Line one\r\n> call %Tel% now\nAoki 03-1111", Text(draft, "Data"));
    EXPECT_EQ(acid_, draft->GetProperty("ACID").GetDWord());
    EXPECT_EQ("\"Kato\" <kato@example.com>", Text(draft, "To"));
    EXPECT_EQ("other@example.com", Text(draft, "CC"));
}

}  // namespace
