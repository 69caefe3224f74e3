// The server's page choice, availability, data version and maintenance
// clearing steps over the application object and a small installation:
// one workspace with one mail application.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/AppClasses.h"
#include "app/HLRSystem.h"
#include "core/HException.h"
#include "objdb/HCollection.h"
#include "objdb/HSQLiteDatabase.h"
#include "server/HAdminAccount.h"
#include "server/HCGIArgs.h"
#include "server/HLRServer.h"
#include "server/HServerLoginServices.h"
#include "server/PageChoice.h"
#include "system/HLoginServices.h"
#include "system/SystemClasses.h"
#include "tests/server/ServerTestSupport.h"
#include "tests/system/SystemTestSupport.h"
#include "program/Wiring.h"

namespace {

// Writes the current user id straight into the application object, so a test can act as a user
// without sending a log-in request. The id is stored unchecked; the tests pass uid_ or otherUid_,
// which MakeInstallation fills.
class LoggedInSystem : public HLRSystem {
public:
    void SetLoggedIn(uint32_t uid) { m_currentUid = uid; }
};

// The order of calls matters: each test runs MakeInstallation first and Start second, so the
// databases are committed before the application object exists.
class HLRPageChoiceTest : public systest::UserDirTest {
protected:
    HLRPageChoiceTest() : systest::UserDirTest("lr-app-pagechoice") {}

    // withWorkSpace: "WorkSpaces" holds one workspace whose "Mails" holds
    // one application; version: the data version; busy: an archive step is
    // in progress.
    void MakeInstallation(bool withWorkSpace, int version = 50, bool busy = false)
    {
        HSQLiteDatabase db;
        // A failing ASSERT in this helper leaves only the helper, and the calling test goes on.
        // When several failures are reported, look at the first one.
        ASSERT_TRUE(db.Create(Data("lr.odbx").c_str(), 3));
        HPersist* root = db.CreateObject("Object");
        root->SetPropertyInt("Version", version);
        ASSERT_EQ(1, db.SetRootObject("lr", root));
        HPersist* spaces = db.CreateObject("List");
        root->SetObject("WorkSpaces", spaces);
        if (busy)
            root->SetObject("StorageInfo", db.CreateObject("Object"));
        if (withWorkSpace) {
            HPersist* space = db.CreateObject("Object");
            space->SetPropertyCString("Name", "Sales");
            ToCollection(spaces)->Add(space);
            HPersist* mails = db.CreateObject("List");
            space->SetObject("Mails", mails);
            HPersist* mail = db.CreateObject("Object");
            mail->SetPropertyCString("Name", "Support");
            ToCollection(mails)->Add(mail);
            // The ids are copied because db ends with this function. Without a workspace both
            // fields keep their earlier value, which is 0 in a new fixture.
            wid_ = space->GetOID();
            aid_ = mail->GetOID();
        }
        ASSERT_TRUE(db.Commit(1));
        HSQLiteDatabase users;
        ASSERT_TRUE(users.Create(Data("user.odbx").c_str(), 3));
        HPersist* list = users.CreateObject("Users");
        users.SetRootObject("Users", list);
        HPersist* user = users.CreateObject("User");
        user->SetPropertyCString("Name", "Ann");
        ToCollection(list)->Add(user);
        // Ann is the user the tests log in or list as administrator; Bob exists only as a user who
        // is in no administrator list.
        uid_ = user->GetOID();
        HPersist* bob = users.CreateObject("User");
        bob->SetPropertyCString("Name", "Bob");
        ToCollection(list)->Add(bob);
        otherUid_ = bob->GetOID();
        ASSERT_TRUE(users.Commit(1));
    }

    void SetUp() override
    {
        systest::UserDirTest::SetUp();
        RegisterSystemClasses();
        RegisterAppClasses();
        // The argument list outlives a single test, so a leftover "page" or "WID" would steer the
        // next page choice.
        GetCGIArgs().RemoveAll();
        SetRequestArguments(&GetCGIArgs());
        HAdminAccount& account = GetServerLoginServices().GetAdminAccount();
        // Assigning a new account drops what an earlier test loaded from its own "admin" file. The
        // path is set after the assignment, which replaces the whole object.
        account = HAdminAccount();
        account.SetPath("lr/data/admin");
        SetLoginServices(&GetServerLoginServices());
    }
    void Start()
    {
        system_ = std::make_unique<LoggedInSystem>();
        WireApplicationObject(*system_);
        // Server and application object refer to each other, so both directions are set before a
        // test calls into pagechoice.
        system_->SetServerObject(&server_);
        system_->SetRunSettings(&server_);
        server_.SetSystemObject(system_.get());
    }
    void TearDown() override
    {
        // system_ is null when a test ends before Start, for instance after a fatal failure. The
        // server's pointer is cleared before the object is destroyed, so that server_ never refers
        // to a deleted one here.
        if (system_ != nullptr)
            system_->Close();
        server_.SetSystemObject(nullptr);
        system_.reset();
        GetCGIArgs().RemoveAll();
        SetRequestArguments(nullptr);
        SetLoginServices(nullptr);
        systest::UserDirTest::TearDown();
    }
    static void Arg(const char* name, const char* text) { GetCGIArgs().AddNamed(name)->value.SetText(text); }
    static int32_t IntArg(const char* name) { return GetCGIArgs().GetValue(name).GetInt(); }
    // Turns the outcome of a call into a number that can be compared: the code of a thrown
    // HToolsException, -1 for a page switch, 0 for a normal return. Any other exception passes
    // through and fails the test.
    template <class F>
    static int LRCode(F call)
    {
        try {
            call();
        } catch (const HToolsException& e) {
            return e.GetCode();
        } catch (const HPageSwitch&) {
            return -1;
        }
        return 0;
    }

    // Members are built in the order they are declared, so server_ must stay above server_wired_,
    // which takes a reference to it.
    HLRServer server_;
    WiredServer server_wired_{server_};
    std::unique_ptr<LoggedInSystem> system_;
    uint32_t wid_ = 0;
    uint32_t aid_ = 0;
    uint32_t uid_ = 0;
    uint32_t otherUid_ = 0;
};

TEST_F(HLRPageChoiceTest, StartPageOfALoggedInUserIsTheFirstMailApplication)
{
    MakeInstallation(true);
    Start();
    pagechoice::ChoosePageApp(server_);
    EXPECT_STREQ("Login", server_.GetPageName().GetText()) << "nobody logged in";

    // The first choice left "Login" as the page name. Page name and arguments are emptied so that
    // the second choice starts from a blank request.
    GetCGIArgs().RemoveAll();
    server_.SetPageName("");
    system_->SetLoggedIn(uid_);
    pagechoice::ChoosePageApp(server_);
    EXPECT_STREQ("MailIndex", server_.GetPageName().GetText());
    // The request named neither id. The choice has to find both in the installation and record
    // them twice: in the application object and as the arguments "WID" and "BS".
    EXPECT_EQ(wid_, system_->GetWorkSpaceID());
    EXPECT_EQ(aid_, system_->GetApplicationID());
    EXPECT_EQ(static_cast<int32_t>(wid_), IntArg("WID"));
    EXPECT_EQ(static_cast<int32_t>(aid_), IntArg("BS"));
    EXPECT_STREQ("MailIndex", HString(GetCGIArgs().GetValue("page").GetText()).GetText());
}

TEST_F(HLRPageChoiceTest, ApplicationIdOfNoApplicationFails501)
{
    MakeInstallation(true);
    Start();
    system_->SetLoggedIn(uid_);
    // The installation holds only a handful of objects, so an id 1000 higher names none of them.
    // The choice must fail instead of falling back to the first application.
    system_->SetApplicationID(aid_ + 1000);
    EXPECT_EQ(ServerError::ObjectNotFound, LRCode([&] { pagechoice::ChoosePageApp(server_); }));
}

TEST_F(HLRPageChoiceTest, CustomSpaceTakesTheDefaultWorkspace)
{
    MakeInstallation(false);
    Start();
    Arg("page", "customspace");
    EXPECT_EQ(LrError::NoWorkspaceChosen, LRCode([&] { pagechoice::ChoosePageApp(server_); }));
    // The application object is closed and destroyed before its database files are removed and
    // built again.
    system_->Close();
    system_.reset();
    std::filesystem::remove(Data("lr.odbx"));
    std::filesystem::remove(Data("user.odbx"));

    MakeInstallation(true);
    Start();
    // "page" is still "customspace" from the first half, so the workspace in the new installation
    // is what turns the error into a choice.
    pagechoice::ChoosePageApp(server_);
    EXPECT_EQ(static_cast<int32_t>(wid_), IntArg("WID"));
    EXPECT_EQ(wid_, system_->GetWorkSpaceID());
}

TEST_F(HLRPageChoiceTest, ArchiveStepAndOldDataStopTheRequest)
{
    // Version 49 is one below the default of MakeInstallation and is enough to make CheckPageApp
    // ask for an upgrade.
    MakeInstallation(false, 49, true);
    Start();
    EXPECT_FALSE(pagechoice::IsAvailableApp(server_));
    EXPECT_EQ(ServerError::DataUpgradeNeeded, LRCode([&] { pagechoice::CheckPageApp(server_); }));
    // The data stays at version 49; only this argument lets the same check pass.
    Arg("_RestoreMode", "1");
    EXPECT_EQ(0, LRCode([&] { pagechoice::CheckPageApp(server_); }));
}

TEST_F(HLRPageChoiceTest, MaintenanceClearingNeedsTheAdministratorAndSubmit)
{
    MakeInstallation(false);
    std::ofstream(Data("maint")) << "Maintenance : File\r\n\r\nBack soon\r\n";
    Start();
    Arg("page", "SystemMaintenanceClear");
    // No administrator password stored: a request from the machine itself
    // counts as the administrator's, but without "Submit" it gets the
    // clearing page.
    lrtest::ScopedEnv env;
    env.Set("REMOTE_ADDR", "127.0.0.1");
    EXPECT_EQ(LrError::MaintenanceClearNeeded, LRCode([&] { pagechoice::AllowMaintenanceBypass(server_); }));
    Arg("Submit", "1");
    EXPECT_TRUE(pagechoice::AllowMaintenanceBypass(server_));
    // Success has two effects: the file that opened the window is gone, and the request is led on
    // to "SystemAdmin".
    EXPECT_FALSE(std::filesystem::exists(Data("maint")));
    EXPECT_STREQ("SystemAdmin", HString(GetCGIArgs().GetValue("page").GetText()).GetText());

    // With administrator users configured the window stays.
    std::ofstream(Data("maint")) << "Maintenance : File\r\n\r\nBack soon\r\n";
    std::ofstream(Data("admin")) << "object admin : Admin\n _md5=\nend\n3\n";
    // The account was already consulted while no "admin" file existed, so a new one is needed to
    // take in the user listed above.
    GetServerLoginServices().GetAdminAccount() = HAdminAccount();
    GetServerLoginServices().GetAdminAccount().SetPath("lr/data/admin");
    // The clearing that succeeded changed "page" to "SystemAdmin", so the request is put together
    // again.
    GetCGIArgs().RemoveAll();
    Arg("page", "SystemMaintenanceClear");
    Arg("Submit", "1");
    EXPECT_EQ(LrError::MaintenanceClearNeeded, LRCode([&] { pagechoice::AllowMaintenanceBypass(server_); }));
    EXPECT_TRUE(std::filesystem::exists(Data("maint")));
}

TEST_F(HLRPageChoiceTest, AdministratorPagesNeedAListedUserOutsideMaintenance)
{
    MakeInstallation(false);
    // No administrator password; Ann is the listed administrator user.
    std::ofstream(Data("admin")) << "object admin : Admin\n _md5=\nend\n" << uid_ << "\n";
    Start();
    lrtest::ScopedEnv env;
    // The loopback address makes the request count as coming from the machine itself.
    env.Set("REMOTE_ADDR", "::1");
    std::string page;
    // RequireAdminLogin asks for another page by throwing. If it returned normally, page would
    // stay empty and the comparison below would fail.
    try {
        system_->RequireAdminLogin();
    } catch (const HPageSwitch& to) {
        page = to.GetPageName();
    }
    EXPECT_EQ("Login", page) << "an administrator user exists: log in first";
    EXPECT_TRUE(system_->IsAdminPage());

    // A logged-in user who is not listed gets an error and no page switch, because logging in
    // again would not help him.
    system_->SetLoggedIn(otherUid_);
    EXPECT_EQ(LrError::AdminNotAllowed, LRCode([&] { system_->RequireAdminLogin(); }));
    system_->SetLoggedIn(uid_);
    EXPECT_EQ(0, LRCode([&] { system_->RequireAdminLogin(); }));
    EXPECT_EQ(1, system_->GetProperty("IsLoginAdmin").GetInt());
    // Inside a maintenance window the administrator password is enough.
    system_->SetLoggedIn(otherUid_);
    system_->SetMaintenanceWindow(true);
    EXPECT_EQ(0, LRCode([&] { system_->RequireAdminLogin(); }));

    // From elsewhere nobody administers an installation without a password,
    // not even the listed administrator user.
    env.Set("REMOTE_ADDR", "192.0.2.7");
    // With the window closed and Ann logged in, the state is that of the successful check above
    // except for the address, so the address alone causes the refusal.
    system_->SetMaintenanceWindow(false);
    system_->SetLoggedIn(uid_);
    page.clear();
    try {
        system_->RequireAdminLogin();
    } catch (const HPageSwitch& to) {
        page = to.GetPageName();
    }
    EXPECT_EQ("LoginAdmin", page);
    EXPECT_FALSE(system_->IsAdminUser(uid_));
    EXPECT_EQ(0, system_->GetProperty("IsLoginAdmin").GetInt());
}

}  // namespace
