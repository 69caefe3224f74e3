#pragma once
// A mail-logic fixture: the mail-store fixture with the address book's
// databases and one mail application (aid_) in its workspace. Tests that are
// not about notices switch notice mails off.

#include <string>

#include "addressbook/CustomerClasses.h"
#include "addressbook/CustomerDatabase.h"
#include "app/LRDataAccess.h"
#include "tests/mailstore/MailStoreTestSupport.h"

namespace mailstoretest {

class MailAppTest : public MailStoreTest {
protected:
    MailAppTest(const std::string& prefix, bool notices) : MailStoreTest(prefix), notices_(notices) {}

    void SetUp() override
    {
        MailStoreTest::SetUp();
        RegisterCustomerClasses();
        CreateCustomerDatabases(Workspace());
        if (!notices_)
            GetSystemRoot()->SetPropertyInt("DisableNotify", 1);
        aid_ = NewApplication();
        CommitAndReopen();
    }

    uint32_t aid_ = 0;

private:
    bool notices_;
};

}  // namespace mailstoretest
