// A new user's first pages, opened in many tabs at once right after the
// first log-in: the real program, one process per request as a web server
// runs it. The user's personal database is made by whichever request comes
// first; every other one waits for it and opens it, so that every tab gets
// its page and none an error inside a half-written list.
#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "objdb/HCollection.h"
#include "objdb/HSQLiteDatabase.h"
#include "tests/commands/CommandTestSupport.h"
#include "tests/commands/load/CgiRequest.h"
#include "tests/mailstore/MailStoreTestSupport.h"
#include "tests/server/ServerTestSupport.h"

namespace {

namespace fs = std::filesystem;
using Result = lrtest::ProgramResult;

// Each round is a user who has never been in, with 64 tabs. While the
// personal database took its name before it was whole, every round lost
// some tabs (2 to 63 of 64) to 401 or to an error page.
constexpr int kRounds = 4;
constexpr int kTabs = 64;

class FirstUseCgiTest : public mailstoretest::MailStoreTest {
protected:
    FirstUseCgiTest() : mailstoretest::MailStoreTest("lr-firstuse") {}

    void SetUp() override
    {
        mailstoretest::MailStoreTest::SetUp();
        lrtest::MakeUserDatabase(dir_, [this](HDatabase& db) {
            HPersist* users = db.CreateObject("Users");
            db.SetRootObject("Users", users);
            for (int i = 0; i < kRounds; ++i) {
                HPersist* user = db.CreateObject("User");
                user->SetPropertyCString("Account", ("user" + std::to_string(i)).c_str());
                user->SetPropertyCString("Name", ("User " + std::to_string(i)).c_str());
                user->SetPropertyCString("_md5", cmdtest::Md5Hex("pw").c_str());
                ToCollection(users)->Add(user);
                uids_.push_back(user->GetOID());
            }
        });
        system_->GetObject("lr")->SetPropertyInt("Version", 50);
        Workspace()->SetPropertyInt("AccessManage", 1);
        aid_ = NewApplication();
        CommitAndReopen();
        system_->Close();

        fs::create_directories(dir_ + "/lr/page");
        fs::create_symlink(lrtest::BuiltProgram(), dir_ + "/lr.exe");
        lrtest::WriteFile(dir_ + "/lr/page/E.html", "");
        lrtest::WriteFile(dir_ + "/lr/page/Login.html", "the login page\n");
        // What the mail list reads of the user's own data: the personal
        // record of the application (made on first use) and its folders.
        lrtest::WriteFile(dir_ + "/lr/page/List.html",
                          "head\n'set $top = $Command.Mail.GetMailTop $BS\n"
                          "'set $p = $Command.Mail.GetPersonalMail $BS\n"
                          "'set $info = $Command.Mail.GetPersonalInfo $BS\n"
                          "'set $list = $Command.Mail.GetIndexMails $BS -9\nlisted\n");
    }

    std::string PersonalPath(uint32_t uid) const { return Data("personal/" + std::to_string(uid) + ".odbx"); }

    std::vector<uint32_t> uids_;
    uint32_t aid_ = 0;
};

TEST_F(FirstUseCgiTest, EveryTabOfANewUsersFirstSessionGetsItsPage)
{
    const std::string list = "page=List&WID=" + std::to_string(wid_) + "&BS=" + std::to_string(aid_);
    for (int round = 0; round < kRounds; ++round) {
        const std::string account = "user" + std::to_string(round);
        const Result in = loadtest::CgiRequest(
            dir_, "POST", "_System=Login&_Login=1&_Account=" + account + "&Password=pw&page=E", "");
        const std::string cookie = lrtest::SessionCookie(in.out);
        ASSERT_FALSE(cookie.empty()) << in.out;
        ASSERT_FALSE(fs::exists(PersonalPath(uids_[round]))) << "the log-in alone makes no personal data";

        std::vector<Result> answers(kTabs);
        std::latch start(kTabs);
        std::vector<std::thread> tabs;
        for (int tab = 0; tab < kTabs; ++tab)
            tabs.emplace_back([&, tab] {
                start.arrive_and_wait();
                answers[tab] = loadtest::CgiRequest(dir_, "GET", list, cookie);
            });
        for (std::thread& tab : tabs)
            tab.join();

        int failed = 0;
        std::string first;
        for (const Result& r : answers) {
            const bool ok = r.exitCode == 0 && r.out.find("X-Korvel-Error") == std::string::npos &&
                            r.out.find("Status:") == std::string::npos &&
                            r.out.find("listed") != std::string::npos && r.out.find("LRError") == std::string::npos;
            if (!ok && failed++ == 0)
                first = "exit " + std::to_string(r.exitCode) + "\n" + r.out.substr(0, 600) + "\n" + r.err.substr(0, 300);
        }
        EXPECT_EQ(0, failed) << account << ": " << failed << " of " << kTabs << " tabs failed; the first:\n" << first;

        // One personal database, complete, and nothing half-made beside it.
        HSQLiteDatabase db;
        ASSERT_TRUE(db.Open(PersonalPath(uids_[round]).c_str(), HDatabase::kModeReadOnly)) << account;
        HObject* root = db.GetRootObject("personal");
        ASSERT_NE(nullptr, root) << account;
        EXPECT_NE(nullptr, root->GetObject(("mail" + std::to_string(aid_)).c_str())) << account;
        db.Close();
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Data("personal")))
            names.push_back(entry.path().filename().string());
        for (const std::string& name : names)
            EXPECT_TRUE(name.ends_with(".odbx") || name.ends_with(".odbx-journal")) << "left behind: " << name;
    }
}

}  // namespace
