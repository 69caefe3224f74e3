// The forms of the system's own pages through the real program, one process
// per request as a web server runs it: the everyday work on a mail takes no
// write lock on the shared system and user databases, so that it goes on
// while another request holds them for writing; a request that writes them
// ("rw=1") never holds them while it waits for the application's folder,
// whose writers (the routine's receive filing mails, a sent mail's
// recording) read them while they hold it; and a change to a database the
// request did not open for writing fails with its error instead of being
// dropped.

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <regex>
#include <string>
#include <thread>

#include "core/ErrorCodes.h"
#include "mailstore/MailApplication.h"
#include "objdb/HSQLiteDatabase.h"
#include "platform/LockTurn.h"
#include "tests/ReservedLock.h"
#include "tests/TurnTestSupport.h"
#include "tests/commands/CommandTestSupport.h"
#include "tests/commands/load/CgiRequest.h"
#include "tests/maillogic/ReceivedMailTestSupport.h"
#include "tests/server/ServerTestSupport.h"

namespace {

namespace fs = std::filesystem;
using Result = lrtest::ProgramResult;

using lrtest::ReservedLock;

class FormWriteLocksCgiTest : public mailstoretest::ReceivedMailTest {
protected:
    FormWriteLocksCgiTest() : mailstoretest::ReceivedMailTest("lr-formlocks") {}

    void SetUp() override
    {
        mailstoretest::ReceivedMailTest::SetUp();
        lrtest::MakeUserDatabase(dir_, [this](HDatabase& db) {
            cmdtest::AddUserRecord(db, "ann", "pw");
            // A user who never logged in: no personal file yet.
            HPersist* bob = db.CreateObject("User");
            bob->SetPropertyCString("Account", "bob");
            bob->SetPropertyCString("_md5", cmdtest::Md5Hex("pw").c_str());
            ToCollection(db.GetRootObject("Users"))->Add(bob);
            bob_ = bob->GetOID();
        });
        system_->GetObject("lr")->SetPropertyInt("Version", 50);
        GetSystemRoot()->SetPropertyInt("DisableNotify", 1);
        Workspace()->SetPropertyInt("AccessManage", 1);
        CommitAndReopen();
        mail_ = Receive("From: kato@example.test\r\nTo: team@example.test\r\nSubject: question\r\n"
                        "Message-ID: <locks@example.test>\r\nDate: Fri, 18 Dec 2026 09:00:00 +0900\r\n\r\nbody\r\n");
        system_->Close();

        lrtest::CopyShippedPages(dir_);
        fs::create_symlink(lrtest::BuiltProgram(), dir_ + "/lr.exe");
        lrtest::WriteFile(dir_ + "/lr/page/E.html", "");
        cookie_ = lrtest::SessionCookie(
            Request("POST", "_System=Login&_Login=1&_Account=ann&Password=pw&page=E").out);
        ASSERT_FALSE(cookie_.empty());
    }

    Result Request(const std::string& method, const std::string& body, const std::string& trace = "")
    {
        std::map<std::string, std::string> env;
        if (!trace.empty())
            env["LR_LOCK_TRACE"] = trace;
        return loadtest::CgiRequest(dir_, method, body, cookie_, env);
    }
    std::string MailQuery(const std::string& page) const
    {
        return "page=" + page + "&WID=" + std::to_string(wid_) + "&BS=" + std::to_string(aid_) +
               "&Type=Received&MID=" + std::to_string(mail_.mid) + "&DBID=" + std::to_string(mail_.dbid);
    }
    // The hidden fields of the page's form that holds marker, as a browser
    // posts them.
    static std::string FormFields(const std::string& page, const std::string& marker)
    {
        const size_t at = page.find(marker);
        if (at == std::string::npos)
            return "";
        const size_t start = page.rfind("<form", at);
        const std::string form = page.substr(start, page.find("</form>", at) - start);
        static const std::regex hidden("<input type=\"hidden\" name=\"([^\"]*)\" value=\"([^\"]*)\">");
        std::string fields;
        for (std::sregex_iterator it(form.begin(), form.end(), hidden), end; it != end; ++it)
            fields += (fields.empty() ? "" : "&") + (*it)[1].str() + "=" + (*it)[2].str();
        return fields;
    }
    std::string DataFile(const char* name) const { return dir_ + "/lr/data/" + name + ".odbx"; }
    static bool Failed(const Result& r)
    {
        return r.out.find("X-Korvel-Error") != std::string::npos || r.out.find("Status: 5") != std::string::npos;
    }

    // Whether a writer holds or waits for the turn of the data file name.
    bool WriterQueued(const char* name) const
    {
        const std::string turn = platform::LockTurn::PathFor(Turns().c_str(), DataFile(name).c_str());
        return !turn.empty() && platform::LockTurn::IsWriterQueued(turn.c_str());
    }
    std::string Turns() const { return dir_ + "/lr/data/transaction/turns"; }
    // The CSRF ticket field of the session, as a form carries it.
    std::string Csrf()
    {
        const std::string fields = FormFields(Request("GET", MailQuery("MailView")).out, "value=\"comment\"");
        const size_t at = fields.find("CSRFTicket=");
        EXPECT_NE(std::string::npos, at);
        return at == std::string::npos ? "" : "&" + fields.substr(at, fields.find('&', at) - at);
    }
    // A request queues in the folder's turn file after ticket queued and,
    // the folder being taken, holds neither of the shared files while it
    // waits (one that took them before gives them back).
    void ExpectSharedFilesFreeWhileQueued(const std::string& folderTurn, uint64_t queued)
    {
        ASSERT_TRUE(lrtest::AwaitState([&] {
            return lrtest::NextTicket(folderTurn) > queued && !WriterQueued("lr") && !WriterQueued("user");
        })) << "the shared files are held while the folder is waited for";
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
        while (std::chrono::steady_clock::now() < until && !HasFailure()) {
            EXPECT_FALSE(WriterQueued("lr")) << "the system's file is held while the folder is waited for";
            EXPECT_FALSE(WriterQueued("user")) << "the users' file is held while the folder is waited for";
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // Every write lock of the trace came within the window, none given up
    // and none out of order.
    static void ExpectLocksInOrder(const std::string& locks)
    {
        EXPECT_EQ(std::string::npos, locks.find("gave-up")) << locks;
        EXPECT_EQ(std::string::npos, locks.find("out-of-order")) << locks;
        static const std::regex waited(" waited ([0-9]+) ms");
        for (std::sregex_iterator it(locks.begin(), locks.end(), waited), end; it != end; ++it)
            EXPECT_LT(std::stoi((*it)[1].str()), 10000) << locks;
    }

    Stored mail_;
    std::string cookie_;
    uint32_t bob_ = 0;
};

TEST_F(FormWriteLocksCgiTest, TheWorkOnAMailGoesOnWhileAnotherRequestIsAboutToWriteTheSharedDatabases)
{
    struct Case {
        const char* what;
        std::string page;    // the page that shows the form
        const char* marker;  // a text inside the form
        const char* action;  // what the pressed button adds
        const char* shown;   // what the answer shows once it is done
    };
    const Case cases[] = {
        {"take", MailQuery("MailView"), "class=\"handle\"", "&act=take", "id=\"Status\""},
        {"comment", MailQuery("MailView"), "value=\"comment\"", "&Comment=locks-note", "locks-note"},
        {"report span", "page=MailSearch&WID=" + std::to_string(wid_) + "&BS=" + std::to_string(aid_),
         "id=\"span-form\"", "&act=span&Span=3", "role=\"status\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Result shown = Request("GET", c.page);
        ASSERT_FALSE(Failed(shown)) << shown.out.substr(0, 600);
        const std::string fields = FormFields(shown.out, c.marker);
        ASSERT_NE(std::string::npos, fields.find("CSRFTicket=")) << shown.out.substr(0, 600);
        const std::string trace = dir_ + "/" + c.what + ".trace";
        Result posted;
        {
            // Were the form to ask for writing, it would wait for these
            // until its lock window ran out and answer busy.
            ReservedLock system(DataFile("lr"));
            ReservedLock users(DataFile("user"));
            ASSERT_TRUE(system.Held() && users.Held());
            posted = Request("POST", fields + c.action, trace);
        }
        EXPECT_FALSE(Failed(posted)) << posted.out.substr(0, 600);
        EXPECT_NE(std::string::npos, posted.out.find(c.shown)) << posted.out.substr(0, 600);
        // The write locks it took: none of the shared files.
        const std::string locks = fs::exists(trace) ? lrtest::ReadFile(trace) : "";
        EXPECT_EQ(std::string::npos, locks.find("/lr/data/lr.odbx ")) << locks;
        EXPECT_EQ(std::string::npos, locks.find("/lr/data/user.odbx ")) << locks;
    }
}

// How a reader fares with the file right now: SQLITE_OK, or SQLITE_BUSY
// when a writer holds it (no waiting).
int ReadNow(const std::string& path)
{
    sqlite3* db = nullptr;
    int result = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    if (result == SQLITE_OK)
        result = sqlite3_exec(db, "SELECT count(*) FROM kr_main", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return result;
}

TEST_F(FormWriteLocksCgiTest, ARequestWritingTheSharedFilesWaitsForTheApplicationsFolderBeforeTakingThem)
{
    lrtest::WriteFile(dir_ + "/lr/page/Settle.html", loadtest::kSettingsFormPage);
    const std::string fields = FormFields(Request("GET", MailQuery("MailView")).out, "value=\"comment\"");
    const size_t at = fields.find("CSRFTicket=");
    ASSERT_NE(std::string::npos, at);
    const std::string csrf = "&" + fields.substr(at, fields.find('&', at) - at);
    const std::string turns = dir_ + "/lr/data/transaction/turns";
    const std::string folder = dir_ + "/lr/data/mail" + std::to_string(aid_);
    fs::create_directories(turns);
    const std::string folderTurn = platform::LockTurn::PathFor(turns.c_str(), folder.c_str());
    ASSERT_FALSE(folderTurn.empty());

    // The application's folder is in another writer's hands, as the
    // routine's receive holds it while it files mails.
    platform::LockTurn filing;
    ASSERT_TRUE(filing.Take(folderTurn.c_str(), true));
    const uint64_t queued = lrtest::NextTicket(folderTurn);
    const std::string trace = dir_ + "/settle.trace";
    const std::string body = MailQuery("Settle") + "&rw=1&Comment=order-note&Note=settled" + csrf;
    std::future<Result> posted = std::async(std::launch::async, [&] { return Request("POST", body, trace); });

    // The form queues for the folder; meanwhile that writer reads the
    // system's and the users' files as it files, and finds neither held.
    ASSERT_TRUE(lrtest::AwaitState([&] { return lrtest::NextTicket(folderTurn) > queued; }));
    const auto readUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
    while (std::chrono::steady_clock::now() < readUntil) {
        EXPECT_EQ(SQLITE_OK, ReadNow(DataFile("lr")));
        EXPECT_EQ(SQLITE_OK, ReadNow(DataFile("user")));
        if (HasFailure())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    filing.Release();

    const Result r = posted.get();
    EXPECT_FALSE(Failed(r)) << r.out.substr(0, 600);
    EXPECT_NE(std::string::npos, r.out.find("settled=[question]")) << r.out.substr(0, 600);
    // Every write lock it took came well within the window, none given up.
    const std::string locks = fs::exists(trace) ? lrtest::ReadFile(trace) : "";
    EXPECT_NE(std::string::npos, locks.find("/lr/data/lr.odbx waited")) << locks;
    EXPECT_EQ(std::string::npos, locks.find("gave-up")) << locks;
    static const std::regex waited(" waited ([0-9]+) ms");
    for (std::sregex_iterator it(locks.begin(), locks.end(), waited), end; it != end; ++it)
        EXPECT_LT(std::stoi((*it)[1].str()), 10000) << locks;
}

TEST_F(FormWriteLocksCgiTest, ARequestWritingTheSharedFilesTakesAnotherApplicationsFolderBeforeThem)
{
    // A form posted with rw=1 from one application moves its mail into
    // another: that application's folder is taken before the system's and
    // the users' files, as the folder of the request's own application is.
    system_->SetDatabaseMode("lr", HDatabaseEntry::kReadWrite);
    const uint32_t target = NewApplication("営業");
    CommitAndReopen();
    system_->Close();
    lrtest::WriteFile(dir_ + "/lr/page/Move.html", "'$System.lr.Note = $Note\n'$Command.Mail.MoveSystem\nmoved\n");
    const std::string csrf = Csrf();
    fs::create_directories(Turns());
    const std::string folder = dir_ + "/lr/data/mail" + std::to_string(target);
    const std::string folderTurn = platform::LockTurn::PathFor(Turns().c_str(), folder.c_str());
    ASSERT_FALSE(folderTurn.empty());

    // The other application's folder is in another writer's hands (the
    // routine filing mails there, which reads the shared files as it goes).
    platform::LockTurn filing;
    ASSERT_TRUE(filing.Take(folderTurn.c_str(), true));
    const uint64_t queued = lrtest::NextTicket(folderTurn);
    const std::string trace = dir_ + "/move.trace";
    const std::string body =
        MailQuery("Move") + "&rw=1&Note=moved-note&TID=" + std::to_string(target) + "&Comment=moved" + csrf;
    std::future<Result> posted = std::async(std::launch::async, [&] { return Request("POST", body, trace); });

    ExpectSharedFilesFreeWhileQueued(folderTurn, queued);
    filing.Release();

    const Result r = posted.get();
    EXPECT_FALSE(Failed(r)) << r.out.substr(0, 600);
    EXPECT_NE(std::string::npos, r.out.find("moved")) << r.out.substr(0, 600);
    const std::string locks = fs::exists(trace) ? lrtest::ReadFile(trace) : "";
    EXPECT_NE(std::string::npos, locks.find("/lr/data/mail" + std::to_string(target) + "/")) << locks;
    ExpectLocksInOrder(locks);
    // The mail left for the other application.
    system_->SetDatabaseMode("lr", HDatabaseEntry::kReadWrite);
    EXPECT_EQ(nullptr, HMailApplication(aid_).GetMail(mail_.mid, false));
    system_->Close();
}

TEST_F(FormWriteLocksCgiTest, AFirstLogInTakesTheUsersOwnNewFileInItsRank)
{
    // A user's first log-in, posted with the shared files for writing (it
    // takes them before it knows its user), lands on a page that writes his
    // own file, which does not exist yet, while another writer is making a
    // file in the folder of the users' own files. The log-in takes that
    // folder in its rank, first, as every request takes a user's own file:
    // it waits for it with neither of the shared files in its hands, and
    // does not give up.
    lrtest::WriteFile(dir_ + "/lr/page/Own.html", "'$System.personal.Seen = 1\nown=[$System.personal.Seen]\n");
    const std::string personal = dir_ + "/lr/data/personal";
    fs::create_directories(personal);
    fs::create_directories(Turns());
    const std::string folderTurn = platform::LockTurn::PathFor(Turns().c_str(), personal.c_str());
    ASSERT_FALSE(folderTurn.empty());
    const std::string own = personal + "/" + std::to_string(bob_) + ".odbx";
    ASSERT_FALSE(fs::exists(own));

    platform::LockTurn making;
    ASSERT_TRUE(making.Take(folderTurn.c_str(), true));
    const uint64_t queued = lrtest::NextTicket(folderTurn);
    const std::string trace = dir_ + "/login.trace";
    std::future<Result> posted = std::async(std::launch::async, [&] {
        std::map<std::string, std::string> env{{"LR_LOCK_TRACE", trace}};
        return loadtest::CgiRequest(dir_, "POST", "_System=Login&_Login=1&_Account=bob&Password=pw&rw=1&page=Own",
                                    "", env);
    });
    ExpectSharedFilesFreeWhileQueued(folderTurn, queued);
    making.Release();
    const Result r = posted.get();

    EXPECT_FALSE(Failed(r)) << r.out.substr(0, 600);
    EXPECT_FALSE(lrtest::SessionCookie(r.out).empty()) << r.out.substr(0, 600);
    EXPECT_NE(std::string::npos, r.out.find("own=[1]")) << r.out.substr(0, 600);
    EXPECT_TRUE(fs::exists(own));
    const std::string locks = fs::exists(trace) ? lrtest::ReadFile(trace) : "";
    EXPECT_NE(std::string::npos, locks.find(own + " waited")) << locks;
    ExpectLocksInOrder(locks);
}

TEST_F(FormWriteLocksCgiTest, AChangeToADatabaseOpenedForReadingFailsAndIsNotLost)
{
    lrtest::WriteFile(dir_ + "/lr/page/Note.html", "'$System.lr.Note = $Note\nnoted\n");
    const Result ticket = Request("GET", MailQuery("MailView"));
    const std::string fields = FormFields(ticket.out, "value=\"comment\"");
    const size_t at = fields.find("CSRFTicket=");
    ASSERT_NE(std::string::npos, at);
    const std::string csrf = "&" + fields.substr(at, fields.find('&', at) - at);
    auto stored = [&] {
        HSQLiteDatabase db;
        EXPECT_TRUE(db.Open(DataFile("lr").c_str(), HDatabase::kModeReadOnly));
        HObject* root = db.GetRootObject("lr");
        const std::string note = root != nullptr ? root->GetProperty("Note").GetText().GetText() : "";
        db.Close();
        return note;
    };

    // Posted without asking to write the system database: refused with the
    // error page, not answered as done.
    const Result refused = Request("POST", "page=Note&Note=first" + csrf);
    EXPECT_NE(std::string::npos,
              refused.out.find("X-Korvel-Error: " + std::to_string(ServerError::WriteToReadOnlyDatabase) + "\r\n"))
        << refused.out.substr(0, 600);
    EXPECT_NE(std::string::npos, refused.out.find("Status: 500 ")) << refused.out.substr(0, 600);
    EXPECT_EQ("", stored());

    // Asking for it stores the change.
    const Result written = Request("POST", "page=Note&Note=second&rw=lr" + csrf);
    EXPECT_FALSE(Failed(written)) << written.out.substr(0, 600);
    EXPECT_EQ("second", stored());

    // A link changes nothing and is not refused for it.
    const Result link = Request("GET", "page=Note&Note=third&rw=lr");
    EXPECT_FALSE(Failed(link)) << link.out.substr(0, 600);
    EXPECT_NE(std::string::npos, link.out.find("noted"));
    EXPECT_EQ("second", stored());
}

}  // namespace
