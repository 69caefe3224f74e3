// Who may use a mail application and what they may do in it.

#include "core/ErrorCodes.h"
#include "mailstore/MailAccess.h"

#include "app/HLRAccess.h"
#include "app/HLRApplication.h"
#include "app/HLRWorkSpace.h"
#include "mailstore/MailApplication.h"
#include "objdb/HMap.h"
#include "objdb/HVector.h"
#include "program/Wiring.h"
#include "tests/mailstore/MailStoreTestSupport.h"

namespace {

using mailstoretest::Code;

// Checks who may open, change and delete in a mail application, and that workspace code reaches
// the same work index as the application itself. Rights are written through HMailApplication and
// verified both by its query methods and by reading the stored lists directly. The order of the
// calls matters: a user must hold the wider right before a narrower one can be given. Deleting and
// commenting depend further on the current user, the back ID and the view held by system_, which
// the second test changes step by step between identical queries.
class MailAccessTest : public mailstoretest::MailStoreTest {
protected:
    HLRMailAccessRight Right(bool on, std::vector<uint32_t> uids)
    {
        HLRMailAccessRight r;
        r.on = on;
        r.uids = std::move(uids);
        return r;
    }
    // A list that is missing, or is no vector, counts as 0, so callers cannot tell it from an
    // empty one.
    int32_t ListCount(HObject* record, const char* name)
    {
        HObject* list = record->GetObject(name);
        HVector* v = list != nullptr ? static_cast<HVector*>(list->GetInterface(kInterfaceVector)) : nullptr;
        return v != nullptr ? v->GetCount() : 0;
    }
};

TEST_F(MailAccessTest, RightsNeedTheWiderRightFirst)
{
    const uint32_t aid = NewApplication();
    HMailApplication mailApp(aid);
    const uint32_t ann = AddUser("ann");
    const uint32_t ben = AddUser("ben");
    HObject* app = mailApp.GetMailApplication();

    // The workspace lets only ann in: ben cannot be given the application.
    SetAccessUsers(Workspace(), true, {ann}, {}, "Access", "AccessUIDs", "AccessGIDs");
    EXPECT_EQ(LrError::UserNotInWorkspace,
              Code([&] { mailApp.SetMailAccessRight(kMailRightAccess, Right(true, {ben})); }));
    // The refusal came before anything was written: the application still has no access limit.
    EXPECT_TRUE(app->GetProperty("Access").IsEmpty());
    // The limit on the workspace is lifted again, or ben would be refused in the next call too.
    SetAccessUsers(Workspace(), false, {}, {}, "Access", "AccessUIDs", "AccessGIDs");

    mailApp.SetMailAccessRight(kMailRightAccess, Right(true, {ann, ben}));
    mailApp.SetMailAccessRight(kMailRightModify, Right(true, {ann}));
    // ben may use the application but not change it: no send right for him,
    // and the send lists stay as they were.
    mailApp.SetMailAccessRight(kMailRightSend, Right(true, {ann}));
    EXPECT_EQ(LrError::GroupNotInWorkspace, Code([&] {
                  mailApp.SetMailAccessRight(kMailRightSend, Right(true, {ann, ben}));
              }));
    // The refused call named two users, yet the list still holds just ann from the call before.
    EXPECT_EQ(1, ListCount(app, "SendUIDs"));
    // Deleting asks for the access right but not for the right to modify, so ben, who lacks the
    // latter, is accepted.
    EXPECT_EQ(0, Code([&] { mailApp.SetMailAccessRight(kMailRightDelete, Right(true, {ben})); }));
    const uint32_t carl = AddUser("carl");
    EXPECT_EQ(LrError::UserNotInApplication,
              Code([&] { mailApp.SetMailAccessRight(kMailRightFile, Right(true, {carl})); }));

    EXPECT_FALSE(mailApp.IsMailAccessDisable(ann));
    EXPECT_FALSE(mailApp.IsMailAccessDisable(ben));
    EXPECT_TRUE(mailApp.IsMailAccessDisable(carl));
    EXPECT_TRUE(mailApp.IsMailAccessModify(ann));
    EXPECT_FALSE(mailApp.IsMailAccessModify(ben));
    // An application that does not exist answers as closed: access is disabled for ann and she may
    // not modify it.
    EXPECT_TRUE(HMailApplication(9999).IsMailAccessDisable(ann));
    EXPECT_FALSE(HMailApplication(9999).IsMailAccessModify(ann));

    // Turning a right off checks nobody and empties both lists.
    HLRMailAccessRight rights[5] = {Right(false, {carl}), Right(false, {}), Right(false, {}), Right(false, {}),
                                    Right(false, {})};
    mailApp.SetMailAccess(rights);
    EXPECT_TRUE(app->GetProperty("Access").IsEmpty());
    EXPECT_EQ(0, ListCount(app, "AccessUIDs"));
    EXPECT_EQ(0, ListCount(app, "SendUIDs"));
    // With no access limit stored, everyone is let in, so carl, shut out above, now passes.
    EXPECT_FALSE(mailApp.IsMailAccessDisable(carl));
}

TEST_F(MailAccessTest, OwnDraftsMayBeDeletedOutsideStorageViews)
{
    const uint32_t aid = NewApplication();
    HMailApplication mailApp(aid);
    const uint32_t ann = AddUser("ann");
    const uint32_t dbid = mailApp.NextSentDBID();
    HObject* mails = mailApp.GetSentDBMails(dbid, true);
    HObject* draft = CreateStoredObject("LRSentMail", mails);
    HValue stamp;
    stamp.SetTimeStamp(1000);
    // The draft is entered twice: by time stamp in the mails and under the number 55 in the index.
    // The queries below name it by that number.
    static_cast<HMap*>(mails->GetInterface(kInterfaceMap))->Insert(stamp, draft);
    HValue key;
    key.SetInt(55);
    static_cast<HMap*>(mailApp.GetSentDBIndex(dbid, true)->GetInterface(kInterfaceMap))->Insert(key, draft);
    draft->SetPropertyInt("Draft", 1);
    // Draft and CreateUID together make this ann's own draft; the comment gets its owner from its
    // UID.
    draft->SetPropertyInt("CreateUID", static_cast<int32_t>(ann));
    HObject* comments = GetChildObject(draft, "Comments", kInterfaceCollection, "List");
    HObject* comment = CreateStoredObject("Object", comments);
    static_cast<HCollection*>(comments->GetInterface(kInterfaceCollection))
        ->Add(static_cast<HPersist*>(comment->GetInterface(kInterfacePersist)));
    comment->SetPropertyInt("UID", static_cast<int32_t>(ann));

    HLRWorkSpace view;
    // The listed application starts without delete permission, so at first a yes can come from
    // ownership alone.
    HLRApplication* listed = view.m_mails.AddNewItem();
    listed->m_id = aid;
    // The view is a local object, so the pointer is cleared at the end of the test before the
    // object goes out of scope.
    system_->view = &view;

    // The same question is refused before ann is the current user and granted right after.
    EXPECT_FALSE(mailApp.IsAccessDelete(55, "Sent", true, dbid));
    system_->uid = ann;
    EXPECT_TRUE(mailApp.IsAccessDelete(55, "Sent", true, dbid));
    EXPECT_FALSE(mailApp.IsAccessDelete(56, "Sent", true, dbid));
    EXPECT_TRUE(mailApp.IsAccessComment(55, dbid, comment->GetOID(), "Sent", true));
    // The comment must exist under the mail: an unknown number is refused even to the mail's
    // owner.
    EXPECT_FALSE(mailApp.IsAccessComment(55, dbid, 4242, "Sent", true));
    // Inside a storage view, here back ID 3, owning the draft no longer suffices.
    system_->SetBackID(3);
    EXPECT_FALSE(mailApp.IsAccessDelete(55, "Sent", true, dbid));
    system_->SetBackID(0);
    // With no user set, ownership cannot help, so the yes that follows comes from the view's
    // permission.
    system_->uid = 0;
    listed->m_isAccessDelete = 1;
    EXPECT_TRUE(mailApp.IsAccessDelete(55, "Sent", true, dbid));
    EXPECT_TRUE(mailApp.IsMailViewRight("IsAccessDelete"));
    // Each name is matched with its own permission: allowing deletion says nothing about sending.
    EXPECT_FALSE(mailApp.IsMailViewRight("IsAccessSend"));
    system_->view = nullptr;
}

}  // namespace

namespace {

// The workspaces reach the mail store's work index through the source the
// wiring hands them.
class MailWorkSourceTest : public mailstoretest::MailStoreTest {
protected:
    void SetUp() override
    {
        // The base environment must stand before the wiring, which the test needs for a source
        // that is not null.
        mailstoretest::MailStoreTest::SetUp();
        WireApplication();
    }
};

TEST_F(MailWorkSourceTest, TheWorkspaceCountersReachTheWorkIndex)
{
    HLRMailWorkSource* source = GetMailWorkSource();
    ASSERT_NE(nullptr, source);
    const uint32_t aid = NewApplication();
    HMailApplication mailApp(aid);
    // Unknown applications give null rather than an error.
    EXPECT_EQ(nullptr, source->GetWorkUser(9999, 1, false));
    EXPECT_EQ(nullptr, source->GetInboxRelation(9999, false));
    HObject* user = source->GetWorkUser(aid, 7, true);
    ASSERT_NE(nullptr, user);
    // Both routes must lead to the very same object, not to two copies of the counters.
    EXPECT_EQ(user, mailApp.GetWorkUser(7, true));
    EXPECT_NE(nullptr, source->GetInboxRelation(aid, true));
    source->CloseMailWorkDatabase(aid);
    HString dir;
    mailApp.MakeMailDirName(dir);
    // Close answers false because the source has already closed this database; true would mean it
    // was still open.
    EXPECT_FALSE(GetMailDBGroup().Close(dir.GetText(), "mworkindex"));
}

}  // namespace
