// A mail list opens its index by view code: the fixed views of "mindex" and
// "mworkindex", the user's own relations and the folders by type.

#include <gtest/gtest.h>

#include "objdb/HObject.h"
#include "search/MailIndexViews.h"
#include "tests/mailstore/MailStoreTestSupport.h"

namespace {

class MailIndexViewsTest : public mailstoretest::MailStoreTest {};

TEST_F(MailIndexViewsTest, EveryCodeOpensItsIndexAndUnknownOnesNothing)
{
    const uint32_t aid = NewApplication();
    const uint32_t uid = AddUser("Ann");
    CommitAndReopen();
    system_->uid = uid;

    for (int32_t fid : {-10, -9, -8, -7, -6, -5, -4, -3, -2, -1, 0}) {
        SCOPED_TRACE(fid);
        EXPECT_NE(nullptr, GetIndexMails(aid, fid, "", true));
    }
    // Each code is its own index; the folder root gives one relation per type.
    EXPECT_NE(GetIndexMails(aid, -5, "", true), GetIndexMails(aid, -6, "", true));
    EXPECT_NE(GetIndexMails(aid, -4, "", true), GetIndexMails(aid, -1, "", true));
    HObject* inbox = GetIndexMails(aid, 0, "Inbox", true);
    HObject* received = GetIndexMails(aid, 0, "Received", true);
    HObject* sent = GetIndexMails(aid, 0, "Sent", true);
    HObject* mails = GetIndexMails(aid, 0, "Other", true);
    EXPECT_NE(inbox, received);
    EXPECT_NE(received, sent);
    EXPECT_NE(sent, mails);
    EXPECT_EQ(mails, GetIndexMails(aid, 0, "", true));
    EXPECT_EQ(inbox, GetIndexMails(aid, 0, "inbox", true));

    // Codes that name no index or folder show nothing.
    EXPECT_EQ(nullptr, GetIndexMails(aid, -11, "", true));
    EXPECT_EQ(nullptr, GetIndexMails(aid, 77, "Inbox", true));
    // Without a log-in there is no user of whom to show the own mails.
    system_->uid = 0;
    EXPECT_EQ(nullptr, GetIndexMails(aid, -1, "", true));
    EXPECT_EQ(nullptr, GetIndexMails(aid, -7, "", true));
}

}  // namespace
