// The system pages get a session from the general system object.
#include <gtest/gtest.h>

#include "core/HException.h"
#include "server/PageChoice.h"
#include "tests/TestSupport.h"
#include "tests/server/LoginTestSupport.h"

namespace {

// Runs the page access check and the maintenance gate against a real system object lent to
// server_. Each test starts a request, attaches system_, calls the check and reads the effect on
// system_, then detaches it so that server_ keeps no borrowed pointer.
class PageChoiceSessionTest : public logintest::LoginTest {};

TEST_F(PageChoiceSessionTest, SystemPagesGetASessionOthersDoNot)
{
    StartRequest();
    server_.SetSystemObject(system_.get());
    Arg("page", "Mailview");
    pagechoice::CheckPageAccessApp(server_);
    EXPECT_EQ(system_->GetCurrentSession(), nullptr);

    GetCGIArgs().RemoveAll();
    Arg("page", "systemadmin");
    pagechoice::CheckPageAccessApp(server_);
    HSession* session = system_->GetCurrentSession();
    ASSERT_NE(session, nullptr);
    HString id;
    EXPECT_TRUE(system_->GetSessionCookie(id));

    // A request that has one keeps it.
    pagechoice::CheckPageAccessApp(server_);
    EXPECT_EQ(system_->GetCurrentSession(), session);
    server_.SetSystemObject(nullptr);
}

TEST_F(PageChoiceSessionTest, MaintenanceBlocksTheUserDatabase)
{
    StartRequest();
    server_.SetSystemObject(system_.get());
    // The empty second line names no hours, so the window holds at whatever time the test runs and
    // no clock is frozen.
    lrtest::WriteFile(dir_ + "/lr/data/maint", "Maintenance : File\r\n\r\n");
    EXPECT_FALSE(system_->IsUserDatabaseBlocked());
    try {
        pagechoice::CheckMaintenanceApp(server_);
        // Unlike FAIL(), this does not return, so the detaching at the end still runs.
        ADD_FAILURE() << "no 10105";
    } catch (const HServerException& e) {
        EXPECT_EQ(e.GetCode(), RequestError::Maintenance);
    }
    EXPECT_TRUE(system_->IsUserDatabaseBlocked());
    server_.SetSystemObject(nullptr);
}

}  // namespace
