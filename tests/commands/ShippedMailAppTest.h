#pragma once
// A mail application in an installation that has the shipped pages, the
// program as "lr.exe" and a user "ann" (password "pw") who may manage the
// workspace: where the tests of the shipped mail pages through the real
// program start.

#include <string>

#include "tests/commands/CommandTestSupport.h"
#include "tests/maillogic/MailAppTestSupport.h"
#include "tests/server/ServerTestSupport.h"

namespace cmdtest {

class ShippedMailAppTest : public mailstoretest::MailAppTest {
protected:
    explicit ShippedMailAppTest(const char* name) : mailstoretest::MailAppTest(name, false) {}

    void SetUp() override
    {
        mailstoretest::MailAppTest::SetUp();
        lrtest::MakeUserDatabase(dir_, [](HDatabase& db) { AddUserRecord(db, "ann", "pw"); });
        system_->GetObject("lr")->SetPropertyInt("Version", 50);
        Workspace()->SetPropertyInt("AccessManage", 1);
        CommitAndReopen();
        system_->Close();
        lrtest::InstallShippedPages(dir_);
    }
};

}  // namespace cmdtest
