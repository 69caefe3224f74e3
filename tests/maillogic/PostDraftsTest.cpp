// Bulk-mail drafts: choosing the application and sender, expiry, editing
// the fields, turning a draft into a card, and the card's edit lock.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "addressbook/CustomerClasses.h"
#include "addressbook/CustomerDatabase.h"
#include "app/LRDataAccess.h"
#include "app/TemplateDatabase.h"
#include "core/ErrorCodes.h"
#include "core/FileSystem.h"
#include "maillogic/PostDatabase.h"
#include "maillogic/PostDrafts.h"
#include "mailstore/MailAccounts.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailSettings.h"
#include "objdb/HCollection.h"
#include "objdb/HMap.h"
#include "objdb/HPersist.h"
#include "objdb/HRecordInterface.h"
#include "system/SystemAccess.h"
#include "tests/maillogic/TestUpload.h"
#include "tests/mailstore/MailStoreTestSupport.h"

namespace {

using mailstoretest::Code;

// Takes bulk-mail drafts through their life against databases on disk: InitPostDraft makes a
// draft, SetPostDraft edits it, CreatePostCard turns it into a card and CancelPostDraft drops it.
// The fixture prepares one mail application with one account, two signatures and two users, so a
// test starts with exactly one possible sender. Tests carry ids across steps and look the objects
// up again, because the databases are committed and reopened before most checks, which shows that
// a result was stored. The request time is set by hand and starts at this value, so stamps and
// expiry can be checked to the second.
constexpr int32_t kNow = 1700000000;

// The result is a std::string of its own, so it stays usable after the databases behind the object
// have been reopened.
std::string Text(HObject* object, const char* name) { return object->GetProperty(name).GetText().GetText(); }

using mailtest::TestUpload;

class PostDraftsTest : public mailstoretest::MailStoreTest {
protected:
    PostDraftsTest() : mailstoretest::MailStoreTest("lr-post-drafts") {}

    // The order matters: the base class provides the workspace that the database calls need, the
    // account needs the id of the server record, and the signatures need the application. The view
    // is not set here, so a test calls View() before its first InitPostDraft.
    void SetUp() override
    {
        mailstoretest::MailStoreTest::SetUp();
        RegisterCustomerClasses();
        CreateCustomerDatabases(Workspace());
        CreatePostDatabases(Workspace());
        aid_ = NewApplication();
        HObject* list = GetMailServerList();
        HObject* server = CreateStoredObject("Object", list);
        ToCollection(list)->Add(ToPersist(server));
        SetMailServerRecord(server, "Local", "127.0.0.1", 0, 25, false, 0, false, "", "", false, 0, 0, 0, "127.0.0.1",
                            0, 110, false, false, 0);
        msid_ = server->GetOID();
        acid_ = HMailApplication(aid_).AddMailAccount(msid_, false, 0, "team", "pw", "", "team@example.jp", "Team",
                                                      false, "", "", "", true);
        // "First" has to be added before "Second": the account names no default signature, and the
        // first test expects the draft to fall back to the first one.
        first_ = HMailApplication(aid_).AddSignature("First", "-- first");
        second_ = HMailApplication(aid_).AddSignature("Second", "-- second");
        ann_ = AddUser("Ann");
        bob_ = AddUser("Bob");
        // Ann is the current user from here on. Her id turns up in the path of draft files, in the
        // card's UID and as the holder of the edit lock.
        system_->uid = ann_;
        SetAvailable(aid_, true);
        CommitAndReopen();
        Now(kNow);
    }

    // The request time of the next calls.
    void Now(int32_t t) { system_->SetSystemValue("TimeStamp", HValue().SetTimeStamp(t)); }
    // IsMailServer is the flag that decides whether InitPostDraft may use an application. With it
    // off, the application is refused even when the caller names it.
    void SetAvailable(uint32_t aid, bool on)
    {
        Member(aid)->SetPropertyInt("IsMailServer", on ? 1 : 0);
    }
    HObject* Member(uint32_t aid) { return ToCollection(Workspace()->GetObject("Mails"))->GetObjectByOID(aid); }
    // The workspace is its own view in these tests; it is looked up anew
    // after every reopen.
    void View() { system_->view = Workspace(); }
    // The view points into the open databases, so it has to be looked up again after each reopen;
    // a stale one would refer to objects of the closed session.
    void Again()
    {
        CommitAndReopen();
        View();
    }
    // FRID identifies the sender entry that belongs to the account, and SetPostDraft takes this id
    // rather than the account's own. It is read anew on each use, so it needs no refresh after a
    // reopen.
    uint32_t Frid() { return HMailApplication(aid_).FindMailAccount(acid_, false)->GetProperty("FRID").GetDWord(); }
    // A missing draft makes GetPostDraft throw DraftNotFound, so the tests use the result without
    // a null check and detect a deleted draft by the exception.
    HObject* Draft(uint32_t pdid) { return GetPostDraft(wid_, pdid); }
    std::string FileRoot() const { return dir_ + "/lr/file"; }

    uint32_t aid_ = 0;
    uint32_t msid_ = 0;
    uint32_t acid_ = 0;
    uint32_t first_ = 0;
    uint32_t second_ = 0;
    uint32_t ann_ = 0;
    uint32_t bob_ = 0;
};

// Covers one, two and no available applications. With one, the draft is filled in completely; with
// two, application and sender stay empty; with none, no draft can be made.
TEST_F(PostDraftsTest, NewDraftTakesTheOnlyAvailableApplication)
{
    View();
    // The three last arguments are the source card (0 for none), whether that card is to be edited
    // rather than copied, and the application (0 leaves the choice to the call).
    const uint32_t pdid = InitPostDraft(*system_, wid_, 0, false, 0);
    Again();
    HObject* draft = Draft(pdid);
    EXPECT_EQ(aid_, draft->GetProperty("BS").GetDWord());
    EXPECT_EQ(Frid(), draft->GetProperty("FRID").GetDWord());
    EXPECT_EQ(acid_, draft->GetProperty("ACID").GetDWord());
    EXPECT_EQ("\"Team\" <team@example.jp>", Text(draft, "From"));
    // No default signature on the account: the first one.
    EXPECT_EQ(first_, draft->GetProperty("SGID").GetDWord());
    EXPECT_EQ("-- first", Text(draft, "Signature"));
    EXPECT_EQ(kNow, draft->GetProperty("TimeStamp").GetTimeStampRef());

    // Two available applications: the user chooses.
    const uint32_t other = NewApplication("Other");
    SetAvailable(other, true);
    Again();
    const uint32_t open = InitPostDraft(*system_, wid_, 0, false, 0);
    Again();
    EXPECT_TRUE(Draft(open)->GetProperty("BS").IsEmpty());
    EXPECT_TRUE(Draft(open)->GetProperty("FRID").IsEmpty());

    SetAvailable(aid_, false);
    SetAvailable(other, false);
    Again();
    EXPECT_EQ(LrError::PostWithoutSender, Code([&] { InitPostDraft(*system_, wid_, 0, false, 0); }));
    // Naming the application does not get round its availability flag: the error is the same as
    // for the automatic choice.
    EXPECT_EQ(LrError::PostWithoutSender, Code([&] { InitPostDraft(*system_, wid_, 0, false, aid_); }));
    // Both applications are still switched off at this point, so the different error code shows
    // that the view is checked before the search for a sender.
    system_->view = nullptr;
    EXPECT_EQ(LrError::WorkspaceNotFound, Code([&] { InitPostDraft(*system_, wid_, 0, false, 0); }));
}

// The limit is 86400 seconds, and a draft of exactly that age is gone. At kNow + 86400 the old
// draft is 86400 seconds old and expires, while the young one, stamped at kNow + 1, is 86399
// seconds old and stays.
TEST_F(PostDraftsTest, DraftsExpireOneDayAfterTheirStamp)
{
    View();
    const uint32_t old = InitPostDraft(*system_, wid_, 0, false, aid_);
    Now(kNow + 1);
    const uint32_t young = InitPostDraft(*system_, wid_, 0, false, aid_);
    Again();
    Now(kNow + 86400);
    InitPostDraft(*system_, wid_, 0, false, aid_);
    Again();
    EXPECT_EQ(LrError::DraftNotFound, Code([&] { Draft(old); }));
    EXPECT_NO_THROW(Draft(young));
}

// The signature text passed in counts only while account and signature id stay as stored. A change
// of either makes the draft take the text that belongs to the new choice.
TEST_F(PostDraftsTest, SetDraftFollowsTheAccountsSignature)
{
    View();
    const uint32_t pdid = InitPostDraft(*system_, wid_, 0, false, aid_);
    Again();
    // Same account, same signature: the text typed on the page stays.
    EXPECT_EQ(1, SetPostDraft(wid_, pdid, Frid(), "Hello", "<b>x</b>", "", "typed", false, int32_t(first_), ""));
    Again();
    EXPECT_EQ("typed", Text(Draft(pdid), "Signature"));
    // The plain body is stored unchanged, markup included, because no HTML body came with it.
    EXPECT_EQ("<b>x</b>", Text(Draft(pdid), "Data"));
    // Rich text: sanitised and its plain text kept.
    SetPostDraft(wid_, pdid, Frid(), "Hello", "", "<p>Hi<script>x()</script></p>", "typed", false, int32_t(first_),
                 "note");
    Again();
    EXPECT_EQ(std::string::npos, Text(Draft(pdid), "HtmlData").find("script"));
    // The plain body passed in was empty, so "Hi" can only have come from the HTML, whose text
    // replaces the Data argument.
    EXPECT_NE(std::string::npos, Text(Draft(pdid), "Data").find("Hi"));
    EXPECT_EQ("note", Text(Draft(pdid), "Comment"));
    // An empty HTML body without rich text clears the stored HTML.
    SetPostDraft(wid_, pdid, Frid(), "Hello", "plain", "", "typed", false, int32_t(second_), "");
    Again();
    EXPECT_TRUE(Draft(pdid)->GetProperty("HtmlData").IsEmpty());
    // The signature id went from first_ to second_, so the stored text of the second signature
    // wins over the "typed" text of the call.
    EXPECT_EQ("-- second", Text(Draft(pdid), "Signature"));

    // Another account whose default is no signature empties it.
    const uint32_t sales = HMailApplication(aid_).AddMailAccount(msid_, false, 0, "sales", "pw", "", "sales@example.jp",
                                                                 "Sales", false, "", "", "", true);
    // A stored 0 means that the account wants no signature. That differs from the fixture's
    // account, which has no setting at all and so gets the first signature.
    HMailApplication(aid_).FindMailAccount(sales, true)->SetPropertyInt("SGID", 0);
    Again();
    const uint32_t salesFrid = HMailApplication(aid_).FindMailAccount(sales, false)->GetProperty("FRID").GetDWord();
    SetPostDraft(wid_, pdid, salesFrid, "Hello", "plain", "", "typed", false, int32_t(second_), "");
    Again();
    EXPECT_TRUE(Draft(pdid)->GetProperty("Signature").IsEmpty());
    // The call still passed second_, but the change of account takes precedence and the account's
    // own default clears both the text and the id.
    EXPECT_TRUE(Draft(pdid)->GetProperty("SGID").IsEmpty());
    EXPECT_EQ(sales, Draft(pdid)->GetProperty("ACID").GetDWord());

    // Each of these three calls has just one unknown id, for sender, signature and draft in turn,
    // so each error code can be traced to a single cause.
    EXPECT_EQ(LrError::SenderNotFound, Code([&] { SetPostDraft(wid_, pdid, 999999, "", "", "", "", false, 0, ""); }));
    EXPECT_EQ(LrError::SignatureNotFound, Code([&] { SetPostDraft(wid_, pdid, salesFrid, "", "", "", "", false, 424242, ""); }));
    EXPECT_EQ(LrError::DraftNotFound, Code([&] { SetPostDraft(wid_, 999999, salesFrid, "", "", "", "", false, 0, ""); }));
}

// Follows a draft with a typed-in recipient list into a card, then back from the card into a new
// draft made as a copy.
TEST_F(PostDraftsTest, ListDraftBecomesACardAndACopyCarriesItsTargets)
{
    View();
    const uint32_t pdid = InitPostDraft(*system_, wid_, 0, false, aid_);
    SetPostDraft(wid_, pdid, Frid(), "News", "Body", "", "-- first", false, int32_t(first_), "first remark");
    HObject* draft = Draft(pdid);
    // The value 2 makes the recipients come from the entries under "Customers". The value 0, used
    // in the next test, takes them from the "Result" record instead.
    draft->SetPropertyInt("Search", 2);
    HObject* customers = GetChildObject(draft, "Customers", kInterfaceCollection, "TreeSet");
    for (const char* to : {"a@example.com", "b@example.com"}) {
        HObject* entry = CreateStoredObject("Object", customers);
        ToCollection(customers)->Add(ToPersist(entry));
        entry->SetPropertyCString("To", to);
        entry->SetPropertyCString("Name", "N");
        // An extra column outside the four standard target fields. It reaches the card's targets
        // but is left behind when the card is copied into a new draft.
        entry->SetPropertyCString("_52616E6B", "3");
    }
    HObject* files = GetChildObject(draft, "Files", kInterfaceCollection, "List");
    HObject* file = CreateStoredObject("Object", files);
    ToCollection(files)->Add(ToPersist(file));
    file->SetPropertyCString("FileName", "a.txt");
    // An attachment is stored under the object id of its file entry, in the folder of the user who
    // owns the draft. The test has to write the file itself because it adds the entry by hand.
    const std::string draftFile = FileRoot() + "/personal/" + std::to_string(ann_) + "/" + std::to_string(file->GetOID());
    std::filesystem::create_directories(std::filesystem::path(draftFile).parent_path());
    std::ofstream(draftFile) << "attached";
    Again();

    const uint32_t pcid = CreatePostCard(*system_, wid_, pdid);
    Again();
    HObject* card = GetPostCard(wid_, pcid, false);
    ASSERT_NE(nullptr, card);
    EXPECT_EQ(1, card->GetProperty("No").GetInt());
    EXPECT_EQ(ann_, card->GetProperty("UID").GetDWord());
    EXPECT_EQ("Ann", Text(card, "UserName"));
    EXPECT_EQ("News", Text(card, "Subject"));
    EXPECT_EQ("Team", Text(card, "FromName"));
    EXPECT_EQ(kNow, card->GetProperty("TimeStamp").GetTimeStampRef());
    EXPECT_EQ(1, ToCollection(card->GetObject("Comments"))->GetCount());
    std::vector<HObject*> targets = GetCollectionMembers(card->GetObject("Targets"));
    ASSERT_EQ(2u, targets.size());
    EXPECT_EQ("3", Text(targets[0], "_52616E6B"));
    EXPECT_NE(nullptr, ToMap(GetPostIndex(wid_, false))->Find(HValue().SetTimeStamp(kNow)));
    std::vector<HObject*> cardFiles = GetCollectionMembers(card->GetObject("Files"));
    ASSERT_EQ(1u, cardFiles.size());
    // Making the card moves the attachment: the file leaves the user's folder, although the draft
    // itself still exists, and appears under the card entry's new id.
    EXPECT_FALSE(std::filesystem::exists(draftFile));
    const std::string cardFile =
        FileRoot() + "/ws" + std::to_string(wid_) + "/post/" + std::to_string(cardFiles[0]->GetOID());
    EXPECT_TRUE(std::filesystem::exists(cardFile));
    // The draft stays until it is cancelled.
    EXPECT_NO_THROW(Draft(pdid));
    CancelPostDraft(*system_, wid_, pdid);
    // Cancelling a draft that is already gone must pass without an exception, so a repeated
    // request does no harm.
    CancelPostDraft(*system_, wid_, pdid);
    Again();
    EXPECT_EQ(LrError::DraftNotFound, Code([&] { Draft(pdid); }));

    // A copy carries the four target fields only, and the attachment.
    const uint32_t copy = InitPostDraft(*system_, wid_, pcid, false, 0);
    Again();
    EXPECT_EQ(2, Draft(copy)->GetProperty("Count").GetInt());
    // An empty PCID marks the draft as a copy, not tied to the card. A draft made for editing
    // carries the card's id here.
    EXPECT_TRUE(Draft(copy)->GetProperty("PCID").IsEmpty());
    std::vector<HObject*> listed = GetCollectionMembers(Draft(copy)->GetObject("Customers"));
    ASSERT_EQ(2u, listed.size());
    EXPECT_EQ("N", Text(listed[0], "Name"));
    EXPECT_TRUE(listed[0]->GetProperty("_52616E6B").IsEmpty());
    std::vector<HObject*> copied = GetCollectionMembers(Draft(copy)->GetObject("Files"));
    ASSERT_EQ(1u, copied.size());
    EXPECT_TRUE(std::filesystem::exists(FileRoot() + "/personal/" + std::to_string(ann_) + "/" +
                                        std::to_string(copied[0]->GetOID())));
    // Copying duplicates the attachment instead of moving it: the draft's file and the card's file
    // now both exist.
    EXPECT_TRUE(std::filesystem::exists(cardFile));
    EXPECT_EQ(LrError::PostNotFound, Code([&] { InitPostDraft(*system_, wid_, 999999, false, 0); }));
}

// Uses recipients found by an address-book search. The Result record has one field per customer:
// the field number is the customer id and the value its DBID, so field 102 with value 2 becomes
// the target "102/2".
TEST_F(PostDraftsTest, SearchDraftBecomesCustomerTargets)
{
    View();
    const uint32_t pdid = InitPostDraft(*system_, wid_, 0, false, aid_);
    HObject* draft = Draft(pdid);
    draft->SetPropertyInt("Search", 0);
    draft->SetPropertyInt("CGID", 7);
    HRecordInterface* result = ToRecord(GetChildObject(draft, "Result", kInterfaceRecord, "Record"));
    result->SetField(101, HValue().SetInt(1));
    result->SetField(102, HValue().SetInt(2));
    Again();
    const uint32_t pcid = CreatePostCard(*system_, wid_, pdid);
    Again();
    HObject* card = GetPostCard(wid_, pcid, false);
    // A set is compared, so the test does not depend on the order of the targets.
    std::set<std::string> seen;
    for (HObject* target : GetCollectionMembers(card->GetObject("Targets")))
        seen.insert(Text(target, "CID") + "/" + Text(target, "DBID"));
    EXPECT_EQ((std::set<std::string>{"101/1", "102/2"}), seen);
    EXPECT_EQ(7, card->GetProperty("CGID").GetInt());

    // Editing the card gives the selection back as a result record.
    const uint32_t edit = InitPostDraft(*system_, wid_, pcid, true, 0);
    Again();
    EXPECT_EQ(2, Draft(edit)->GetProperty("Count").GetInt());
    // The way back: the card's target with CID 102 and DBID 2 becomes field 102 with value 2
    // again.
    EXPECT_EQ(2, ToRecord(Draft(edit)->GetObject("Result"))->GetField(102).GetInt());
    EXPECT_EQ(pcid, Draft(edit)->GetProperty("PCID").GetDWord());

    // An empty result makes a card without targets.
    const uint32_t none = InitPostDraft(*system_, wid_, 0, false, aid_);
    Draft(none)->SetPropertyInt("Search", 0);
    Again();
    const uint32_t empty = CreatePostCard(*system_, wid_, none);
    Again();
    EXPECT_EQ(0, ToCollection(GetPostCard(wid_, empty, false)->GetObject("Targets"))->GetCount());
    // The second card made gets number 2. The edit draft opened in between took no number.
    EXPECT_EQ(2, GetPostCard(wid_, empty, false)->GetProperty("No").GetInt());
}

// Opening a card for editing writes the user's id to ModifyUID, and the edit draft can be written
// back only while that lock is in place. The steps remove one condition after another and check
// which error is reported.
TEST_F(PostDraftsTest, EditLockGuardsTheCard)
{
    View();
    const uint32_t pdid = InitPostDraft(*system_, wid_, 0, false, aid_);
    Again();
    const uint32_t pcid = CreatePostCard(*system_, wid_, pdid);
    Again();

    const uint32_t edit = InitPostDraft(*system_, wid_, pcid, true, 0);
    Again();
    EXPECT_EQ(ann_, GetPostCard(wid_, pcid, false)->GetProperty("ModifyUID").GetDWord());
    system_->uid = bob_;
    // Another user is turned away with PostSending, the code also used for a card held by someone
    // else in the store's own lock tests.
    EXPECT_EQ(LrError::PostSending, Code([&] { InitPostDraft(*system_, wid_, pcid, true, 0); }));
    Reopen();
    View();
    system_->uid = ann_;
    // The lock released from outside: the draft no longer holds it.
    GetPostCard(wid_, pcid, true)->RemoveProperty("ModifyUID");
    Again();
    // The edit draft still exists, but without ModifyUID on the card it may not overwrite it.
    EXPECT_EQ(LrError::PostLockNotOwn, Code([&] { CreatePostCard(*system_, wid_, edit); }));
    Reopen();
    View();
    // A card that was sent can no longer be edited.
    GetPostCard(wid_, pcid, true)->SetPropertyInt("Sent", 1);
    Again();
    EXPECT_EQ(LrError::PostAlreadySent, Code([&] { InitPostDraft(*system_, wid_, pcid, true, 0); }));
    Reopen();
    View();
    // The card's lock is still missing here, so PostSwitchedOff instead of PostLockNotOwn shows
    // that the application's switch is checked first.
    GetPostApplication(wid_)->SetPropertyInt("Disable", 1);
    EXPECT_EQ(LrError::PostSwitchedOff, Code([&] { CreatePostCard(*system_, wid_, edit); }));
}

// Attachments reach a draft by upload or from a template, and either way the draft gets its own
// entry and its own file, so deleting them later never touches the source.
TEST_F(PostDraftsTest, AttachmentsComeFromUploadsAndTemplates)
{
    HString folder;
    MakeWorkSpaceDirName(wid_, folder);
    // The fixture creates only the customer and post databases, so the template database has to be
    // made before GetTemplateList can be asked for a list to write to.
    ASSERT_TRUE(GetLRSystem().GetDatabaseGroup(3).CreateDatabase(folder.GetText(), "template", true));
    HObject* list = GetTemplateList(wid_, true);
    HObject* templ = CreateStoredObject("Object", list);
    ToCollection(list)->Add(ToPersist(templ));
    HObject* files = GetChildObject(templ, "Files", kInterfaceCollection, "List");
    HObject* entry = CreateStoredObject("Object", files);
    ToCollection(files)->Add(ToPersist(entry));
    entry->SetPropertyCString("FileName", "terms.pdf");
    entry->SetPropertyCString("Type", "application");
    entry->SetPropertyCString("SubType", "pdf");
    const uint32_t tid = templ->GetOID();
    const std::string templateFile =
        FileRoot() + "/ws" + std::to_string(wid_) + "/template/" + std::to_string(entry->GetOID());
    std::filesystem::create_directories(std::filesystem::path(templateFile).parent_path());
    std::ofstream(templateFile) << "pdf";
    View();
    const uint32_t pdid = InitPostDraft(*system_, wid_, 0, false, aid_);
    Again();

    const std::string upload = dir_ + "/upload.tmp";
    std::ofstream(upload) << "uploaded";
    TestUpload file(upload);
    // The returned id is that of the new file entry and also the name of the file in the user's
    // folder.
    const uint32_t uploaded = AddPostDraftFile(wid_, pdid, &file, "note.txt");
    SetPostTemplateFiles(*system_, wid_, pdid, tid);
    SetPostTemplateFiles(*system_, wid_, pdid, 999999);  // no such template: nothing
    Again();
    const std::string personal = FileRoot() + "/personal/" + std::to_string(ann_) + "/";
    std::vector<HObject*> attached = GetCollectionMembers(Draft(pdid)->GetObject("Files"));
    ASSERT_EQ(2u, attached.size());
    EXPECT_EQ("note.txt", Text(attached[0], "FileName"));
    EXPECT_EQ("terms.pdf", Text(attached[1], "FileName"));
    EXPECT_EQ("pdf", Text(attached[1], "SubType"));
    EXPECT_TRUE(std::filesystem::exists(personal + std::to_string(uploaded)));
    // The entry made from the template has its own id in the draft, which is the name of the
    // copied file.
    const uint32_t fromTemplate = attached[1]->GetOID();
    EXPECT_TRUE(std::filesystem::exists(personal + std::to_string(fromTemplate)));
    EXPECT_TRUE(std::filesystem::exists(templateFile));  // the template keeps its own

    // The return value is the number of entries removed: 0 for an id that is not attached, 1 for
    // the uploaded file.
    EXPECT_EQ(0, DeletePostDraftFile(wid_, pdid, 0));
    EXPECT_EQ(1, DeletePostDraftFile(wid_, pdid, uploaded));
    Again();
    EXPECT_EQ(1, ToCollection(Draft(pdid)->GetObject("Files"))->GetCount());
    EXPECT_FALSE(std::filesystem::exists(personal + std::to_string(uploaded)));
    // Cancelling takes the remaining draft files with it.
    CancelPostDraft(*system_, wid_, pdid);
    Again();
    EXPECT_FALSE(std::filesystem::exists(personal + std::to_string(fromTemplate)));
}

}  // namespace
