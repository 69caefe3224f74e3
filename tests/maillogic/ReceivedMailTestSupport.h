#pragma once
// A mail-store fixture with one mail application whose received mails are
// stored as a receiving run stores them: staged, committed with the
// workspace's customer databases, then moved into their source buckets.

#include <string>

#include "addressbook/CustomerClasses.h"
#include "addressbook/CustomerDatabase.h"
#include "maillogic/HMailLogic.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDirectories.h"
#include "tests/mailstore/MailStoreTestSupport.h"

namespace mailstoretest {

class ReceivedMailTest : public MailStoreTest {
protected:
    explicit ReceivedMailTest(const std::string& prefix) : MailStoreTest(prefix) {}

    void SetUp() override
    {
        MailStoreTest::SetUp();
        // Received mails are linked to the workspace's customers.
        RegisterCustomerClasses();
        CreateCustomerDatabases(Workspace());
        aid_ = NewApplication();
        CommitAndReopen();
    }

    struct Stored {
        uint32_t mid = 0;
        uint32_t dbid = 0;
    };
    // One received mail from its raw source.
    Stored Receive(const std::string& source)
    {
        HString dir;
        HMailApplication(aid_).MakeMailStagingDir(dir);
        lrtest::WriteFile(std::string(dir.GetText()) + "/1-1", source);
        CommitAndReopen();
        HLRViewIndex index;
        HLRNotifyItems notify;
        HLRSetAsideList setAside;
        HMailLogic::CommitReceivedMail(GetLRSystem(), static_cast<int>(aid_), dir.GetText(), index, notify, setAside,
                                       false, 0, -1);
        CommitAndReopen();
        EXPECT_TRUE(MoveStagedMailFiles(GetLRSystem(), static_cast<int>(aid_), dir.GetText(), index));
        EXPECT_EQ(1u, index.GetCount());
        Stored stored;
        if (index.GetCount() == 1) {
            stored.mid = index.GetAt(0)->oid();
            stored.dbid = index.GetAt(0)->dbid();
        }
        return stored;
    }

    uint32_t aid_ = 0;
};

}  // namespace mailstoretest
