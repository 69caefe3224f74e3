// Comments, checked mails, the notice, the list markers, thread changes and
// moving a received mail into another application.

#include <filesystem>
#include <string>
#include <vector>

#include "addressbook/CustomerClasses.h"
#include "addressbook/CustomerDatabase.h"
#include "app/LRDataAccess.h"
#include "core/ErrorCodes.h"
#include "maillogic/HMailLogic.h"
#include "maillogic/HMailSend.h"
#include "maillogic/MailComments.h"
#include "mailstore/MailAccess.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailDirectories.h"
#include "objdb/HCollection.h"
#include "objdb/HTarget.h"
#include "tests/maillogic/MailAppTestSupport.h"

namespace {

namespace fs = std::filesystem;
using mailstoretest::Code;

// Runs without mail servers: mails are written into the staging folder and filed from there.
// Notice mails are off, and a user named 山田 is signed in.
class MailCommentsTest : public mailstoretest::MailAppTest {
protected:
    MailCommentsTest() : mailstoretest::MailAppTest("lr-comments", false) {}

    void SetUp() override
    {
        mailstoretest::MailAppTest::SetUp();
        me_ = AddUser("山田");
        // Makes the new user the current one; comments take their UID and user name from here.
        system_->uid = me_;
        CommitAndReopen();
    }

    // A received mail of application aid from those raw bytes; its MID.
    uint32_t Receive(uint32_t aid, const std::string& subject, const std::string& raw = "")
    {
        HMailApplication mailApp(aid);
        HString dir;
        mailApp.MakeMailStagingDir(dir);
        // Without raw bytes a small complete mail is made, so a test that needs only a subject can
        // leave them out.
        const std::string bytes = raw.empty() ? "From: c@example.test\r\nTo: t@example.test\r\nSubject: " + subject +
                                                    "\r\nDate: Tue, 03 Feb 2015 09:05:00 +0900\r\n\r\nbody\r\n"
                                              : raw;
        // The 0 stands where the account ID goes in the file name, as these mails were received by
        // no account. The counter keeps the names apart, for example 0-1 and 0-2.
        lrtest::WriteFile(std::string(dir.GetText()) + "/0-" + std::to_string(++staged_), bytes);
        CommitAndReopen();
        HLRNotifyItems notices;
        HLRSetAsideList setAside;
        HLRViewIndex index;
        HMailLogic::CommitReceivedMail(GetLRSystem(), static_cast<int>(aid), dir.GetText(), index, notices, setAside,
                                       false, 0, -1);
        CommitAndReopen();
        // Moves the source file to its final place after the record is committed; the move test
        // below looks for it there.
        EXPECT_TRUE(MoveStagedMailFiles(GetLRSystem(), static_cast<int>(aid), dir.GetText(), index));
        // The index is new in each call, so it must hold exactly this one mail. Any other count
        // gives 0, which is no mail's ID.
        return index.GetCount() == 1 ? index.GetAt(0)->oid() : 0;
    }
    HObject* Record(uint32_t aid, uint32_t mid)
    {
        HMailApplication mailApp(aid);
        // Data file 1 is the one these few mails go into, so the tests pass 1 as the DBID
        // throughout.
        return mailApp.FindReceivedMailData(mid, 1, false);
    }
    // Returns the texts in list order, which is what the tests compare. A mail without a comment
    // list gives an empty vector, but the record itself must exist.
    std::vector<std::string> CommentTexts(HObject* record)
    {
        std::vector<std::string> out;
        HCollection* list = ToCollection(record->GetObject("Comments"));
        HIterator* it = list != nullptr ? list->GetIterator() : nullptr;
        while (it != nullptr && it->HasNext())
            out.push_back(it->GetNext()->GetProperty("Data").GetText().GetText());
        return out;
    }

    uint32_t me_ = 0;
    int staged_ = 0;
};

TEST_F(MailCommentsTest, CommentsNewestFirstAndBlankOnesLeftOut)
{
    const uint32_t mid = Receive(aid_, "S");
    // Spaces, tabs, line breaks and the full-width space together count as blank; nothing is
    // stored and null is returned.
    EXPECT_EQ(nullptr, AddMailComment(GetLRSystem(), aid_, mid, 1, "Received", " \r\n\t　"));
    // An unknown kind of mail is turned down the same way, without an error.
    EXPECT_EQ(nullptr, AddMailComment(GetLRSystem(), aid_, mid, 1, "Bogus", "x"));
    AddMailComment(GetLRSystem(), aid_, mid, 1, "Received", "first");
    // The kind is accepted in lower case too, and this comment joins the same list as the first.
    HObject* second = AddMailComment(GetLRSystem(), aid_, mid, 1, "received", "second");
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(static_cast<int32_t>(me_), second->GetProperty("UID").GetInt());
    EXPECT_STREQ("山田", second->GetProperty("UserName").GetText().GetText());
    EXPECT_EQ((std::vector<std::string>{"second", "first"}), CommentTexts(Record(aid_, mid)));

    // 4242 is the OID of no comment, and deleting it leaves both in place without an error.
    DeleteMailComment(aid_, mid, 1, "Received", 4242);
    EXPECT_EQ(2u, CommentTexts(Record(aid_, mid)).size());
    DeleteMailComment(aid_, mid, 1, "Received", second->GetOID());
    EXPECT_EQ((std::vector<std::string>{"first"}), CommentTexts(Record(aid_, mid)));
    // A missing mail, unlike a blank text, is an error with its own code.
    EXPECT_EQ(LrError::ReceivedMailNotFound,
              Code([&] { AddMailComment(GetLRSystem(), aid_, 4242, 1, "Received", "x"); }));
}

TEST_F(MailCommentsTest, CheckedMailsNoticeAndMarkers)
{
    const uint32_t a = Receive(aid_, "A");
    const uint32_t b = Receive(aid_, "B");
    // The unknown 4242 is dropped and the given order is kept, so the list holds b and then a,
    // though a was received first.
    SetCheckedMails(aid_, {b, 4242, a});
    HCollection* checked = ToCollection(GetCheckedMailList(aid_));
    ASSERT_EQ(2, checked->GetCount());
    EXPECT_EQ(static_cast<int32_t>(b), checked->GetHead()->GetProperty("OID").GetInt());
    EXPECT_STREQ("Received", checked->GetHead()->GetProperty("Type").GetText().GetText());
    EXPECT_EQ(1, checked->GetHead()->GetProperty("DBID").GetInt());

    HObject* top = HMailApplication(aid_).GetWorkIndexTop(true);
    // Rich text is stored twice: cleaned of the script in InformationHtml, and as text in
    // Information.
    SetInformation(aid_, "<p>Hello <script>x</script><b>all</b></p>", true);
    EXPECT_EQ(std::string::npos, std::string(top->GetProperty("InformationHtml").GetText().GetText()).find("script"));
    EXPECT_NE(std::string::npos, std::string(top->GetProperty("Information").GetText().GetText()).find("all"));
    // Rich text that does not sanitize leaves the texts but stamps the change.
    top->RemoveProperty("MTime");
    // The empty string is the rich text that gives nothing after sanitizing. MTime was removed
    // just before, so finding it again proves that this call set it.
    SetInformation(aid_, "", true);
    EXPECT_NE(std::string::npos, std::string(top->GetProperty("InformationHtml").GetText().GetText()).find("all"));
    EXPECT_FALSE(top->GetProperty("MTime").IsEmpty());
    // Plain text removes the rich version, so the two properties cannot disagree.
    SetInformation(aid_, "plain", false);
    EXPECT_TRUE(top->GetProperty("InformationHtml").IsEmpty());
    EXPECT_STREQ("plain", top->GetProperty("Information").GetText().GetText());

    HObject* settings = HMailApplication(aid_).GetMailTop(true);
    // The first marker has a message but no date: the message is kept and no time is set. The
    // second has a date but no time, which means midnight.
    SetLine(aid_, HDate(), HTime(), "only a message", HDate(2015, 2, 3), HTime(), "midnight");
    EXPECT_STREQ("only a message", settings->GetProperty("LineMessage").GetText().GetText());
    EXPECT_TRUE(settings->GetProperty("Line").IsEmpty());
    EXPECT_TRUE(settings->GetProperty("LineDate").IsEmpty());
    EXPECT_EQ(1422889200, settings->GetProperty("Line2").GetTimeStampRef());  // 2015/2/3 0:00 in Tokyo
    // The seconds are dropped: 1422921900 is 32700 seconds after the midnight above, that is 9
    // hours and 5 minutes, without the 30 seconds. The empty second date clears the marker set by
    // the call before.
    SetLine(aid_, HDate(2015, 2, 3), HTime(9, 5, 30, 0), "m", HDate(), HTime(), "");
    EXPECT_EQ(1422921900, settings->GetProperty("Line").GetTimeStampRef());
    EXPECT_TRUE(settings->GetProperty("Line2").IsEmpty());

    // 30 February has a day and a month that are each in range, so only a check against the
    // calendar can refuse it.
    HDate bad;
    bad.year = 2015;
    bad.month = 2;
    bad.day = 30;
    HTime badTime;
    badTime.hour = 25;
    badTime.minute = 0;
    badTime.second = 0;
    badTime.hundredths = 0;
    EXPECT_EQ(RequestError::BadDate, Code([&] { SetLine(aid_, bad, HTime(), "", HDate(), HTime(), ""); }));
    // The date is a good one here, so the error can only come from the hour 25.
    EXPECT_EQ(RequestError::BadTime, Code([&] { SetLine(aid_, HDate(2015, 2, 3), badTime, "", HDate(), HTime(), ""); }));
}

// ModifyThread takes the mail first and its new parent second. The two calls below build the chain
// three, two, one, against which the refused changes are tried.
TEST_F(MailCommentsTest, ThreadChangesRefuseLoopsAndDrafts)
{
    const uint32_t one = Receive(aid_, "1");
    const uint32_t two = Receive(aid_, "2");
    const uint32_t three = Receive(aid_, "3");
    ModifyThread(aid_, two, one);
    ModifyThread(aid_, three, two);
    // Follows the mail's "Ref" relation to its parent; 0 means that it starts a thread.
    auto parent = [&](uint32_t mid) {
        HObject* ref = ToTarget(HMailApplication(aid_).GetMail(mid, false))->GetRelatedObject("Ref");
        return ref != nullptr ? ref->GetOID() : 0u;
    };
    EXPECT_EQ(two, parent(three));
    // Receive makes received mails only, so one of them is turned into a draft by changing its
    // type.
    HObject* draft = HMailApplication(aid_).GetMail(Receive(aid_, "d"), true);
    draft->SetPropertyCString("Type", "Draft");
    struct Case {
        uint32_t mid;
        uint32_t parent;
        int code;
    } cases[] = {
        {one, three, LrError::CommentNotFound},           // three is below one already
        {one, one, LrError::CommentNotFound},             // itself
        {one, draft->GetOID(), LrError::CommentNotFound}, // a draft answers nothing
        {4242, one, LrError::MailRecordNotFound},
        {one, 4242, LrError::MailRecordNotFound},
    };
    // A loop, the mail itself and a draft as parent share one code, while an unknown ID on either
    // side has another.
    for (const Case& c : cases)
        EXPECT_EQ(c.code, Code([&] { ModifyThread(aid_, c.mid, c.parent); })) << c.mid << " " << c.parent;
    // The refused changes must leave the first mail without a parent.
    EXPECT_EQ(0u, parent(one));
    // A new parent replaces the old one, so the third mail now hangs directly below the first; the
    // parent 0 then takes it out of the thread.
    ModifyThread(aid_, three, one);
    EXPECT_EQ(one, parent(three));
    ModifyThread(aid_, three, 0);
    EXPECT_EQ(0u, parent(three));
}

// Follows one mail with a comment and a mark through a refused move, a successful one, and one
// whose source cannot be read as a mail.
TEST_F(MailCommentsTest, MoveCopiesTheMailIntoTheOtherApplication)
{
    const uint32_t target = NewApplication("営業");
    HMailApplication mailApp(target);
    CommitAndReopen();
    const uint32_t mid = Receive(aid_, "moving");
    AddMailComment(GetLRSystem(), aid_, mid, 1, "Received", "old note");
    HMailApplication(aid_).GetReceivedMailData(mid, 1, true)->SetPropertyInt("Quick", 3);
    CommitAndReopen();

    // Without the right to change mail of the target nothing happens.
    const uint32_t other = AddUser("other");
    // The right is given to the other user alone, so the signed-in user is refused.
    HLRMailAccessRight right;
    right.on = true;
    right.uids = {other};
    mailApp.SetMailAccessRight(kMailRightModify, right);
    EXPECT_EQ(LrError::MailModifyNotAllowed,
              Code([&] { MoveMailToOtherSystem(GetLRSystem(), aid_, mid, 1, target, 0, "x"); }));
    // A default right, with its switch off, lifts the restriction again so that the next move can
    // succeed.
    mailApp.SetMailAccessRight(kMailRightModify, HLRMailAccessRight());
    CommitAndReopen();

    // 4242 is no account of the target; the mail must move all the same.
    ASSERT_TRUE(MoveMailToOtherSystem(GetLRSystem(), aid_, mid, 1, target, 4242, "moved here"));
    Reopen();
    HObject* moved = nullptr;
    // The move returns only whether it succeeded, and the copy has an ID of its own. The search
    // therefore goes through the low IDs and takes the first mail with the right subject.
    for (uint32_t id = 1; id < 200 && moved == nullptr; ++id)
        if (HObject* r = mailApp.FindReceivedMailData(id, 1, false);
            r != nullptr && r->GetProperty("Subject").GetText().Compare("moving") == 0)
            moved = r;
    ASSERT_NE(nullptr, moved);
    // An account that is not the target's counts as none.
    EXPECT_EQ(0, moved->GetProperty("ACID").GetInt());
    EXPECT_EQ(3, moved->GetProperty("Quick").GetInt());
    // The comment given with the move comes before the one copied from the old mail, in the usual
    // order of newest first.
    EXPECT_EQ((std::vector<std::string>{"moved here", "old note"}), CommentTexts(moved));
    HString dir;
    mailApp.GetMailSourceDir(moved->GetProperty("MID").GetDWord(), dir, true);
    // The source file is named after the mail's MID, so the copy must have its file under the new
    // number.
    EXPECT_TRUE(fs::exists(std::string(dir.GetText()) + "/" + std::to_string(moved->GetProperty("MID").GetInt())));
    // The old mail is gone from its application, files and all, not
    // parked in its trash.
    EXPECT_EQ(nullptr, HMailApplication(aid_).GetMail(mid, false));
    EXPECT_EQ(nullptr, HMailApplication(aid_).FindWorkMail(mid, false));
    EXPECT_EQ(nullptr, HMailApplication(aid_).FindReceivedMailData(mid, 1, false));
    EXPECT_EQ(0, HMailApplication(aid_).GetGarbagesMap(false)->GetProperty("Count").GetInt());
    HString oldDir;
    HMailApplication(aid_).GetMailSourceDir(mid, oldDir, true);
    // The old file is looked up under the old MID, in the application the mail came from.
    EXPECT_FALSE(fs::exists(std::string(oldDir.GetText()) + "/" + std::to_string(mid)));

    // A source that is no mail moves nothing.
    const uint32_t broken = Receive(aid_, "broken");
    HString brokenDir;
    HMailApplication(aid_).GetMailSourceDir(broken, brokenDir, true);
    // Empties the stored source while the record stays whole, so the move has a mail to find but
    // nothing to read.
    lrtest::WriteFile(std::string(brokenDir.GetText()) + "/" + std::to_string(broken), "");
    EXPECT_FALSE(MoveMailToOtherSystem(GetLRSystem(), aid_, broken, 1, target, 0, "x"));
    Reopen();
    // A failed move must not delete the original.
    EXPECT_NE(nullptr, HMailApplication(aid_).GetMail(broken, false));
}

TEST_F(MailCommentsTest, TheRunHandsMailsSetAsideToTheTrash)
{
    // Builds a filter rule by hand: the rule in the application's list, its own list of
    // conditions, and in that one condition on the subject with the text "spam".
    HObject* rule = CreateStoredObject("Object", HMailApplication(aid_).GetMailFilterRules(true));
    ToCollection(HMailApplication(aid_).GetMailFilterRules(true))->Add(ToPersist(rule));
    HObject* conditions = GetChildObject(rule, "Conditions", kInterfaceCollection, "List");
    HObject* c = CreateStoredObject("Object", conditions);
    ToCollection(conditions)->Add(ToPersist(c));
    c->SetPropertyCString("IID", "Subject");
    c->SetPropertyInt("Expr", 1);
    c->SetPropertyCString("Text", "spam");
    // With this SFID a matching mail is set aside for the trash, as the count at the end checks.
    rule->SetPropertyInt("SFID", -3);
    HString dir;
    HMailApplication(aid_).MakeMailStagingDir(dir);
    // No account is set up in this test, so the run has nothing to fetch. The mail already waits
    // in the staging folder, and the run files it from there.
    lrtest::WriteFile(std::string(dir.GetText()) + "/0-1",
                      "From: c@example.test\r\nSubject: spam\r\nDate: Tue, 03 Feb 2015 09:05:00 +0900\r\n\r\nx\r\n");
    CommitAndReopen();
    HString errors;
    // Unlike Receive, which calls the filing step alone, this makes the whole run, and it is the
    // run that moves mails set aside into the trash.
    HMailLogic::ReceiveMail(GetLRSystem(), static_cast<int>(aid_), &errors);
    CommitAndReopen();
    // The mail a sort filter set aside ends in the trash, not in the inbox.
    EXPECT_EQ(1, HMailApplication(aid_).GetGarbagesMap(false)->GetProperty("Count").GetInt());
}

}  // namespace
