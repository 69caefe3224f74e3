// A team's working day, compressed: eight users with sessions of their own
// list, open, take, comment, answer (into a private Postfix), search, file
// mails and post a settings form that writes the shared files ("rw=1")
// through the real program, one process per request as a web server runs
// it, while the routine ("lr -x Task") receives from a private Dovecot,
// after the daily maintenance ("lr -x Maintenance") the users start with.
// Nobody gets the busy page, no answer takes longer than 2 s, no write lock
// waits for the lock window (the lock trace, LR_LOCK_TRACE), and every
// reply goes out once and is recorded once.
//
// LR_LOAD_SECONDS sets how long the users work (default 60); with
// LR_LOAD_REPORT=1 the same mix runs first for a single user and the
// latency percentiles of both runs are printed (bench/mixed-load.sh).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <latch>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/LRDataAccess.h"
#include "mailnet/CSendSmtpMail.h"
#include "mailstore/MailAccounts.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "objdb/HCollection.h"
#include "objdb/HSQLiteDatabase.h"
#include "tests/commands/CommandTestSupport.h"
#include "tests/commands/load/CgiRequest.h"
#include "tests/maillogic/DovecotTestServer.h"
#include "tests/maillogic/LocalPostfix.h"
#include "tests/maillogic/ReceiveRunTestSupport.h"
#include "tests/server/ServerTestSupport.h"

namespace {

namespace fs = std::filesystem;
using Result = lrtest::ProgramResult;
using Clock = std::chrono::steady_clock;

constexpr int kUsers = 8;
constexpr double kLimitSeconds = 2.0;

int EnvInt(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::atoi(text) : fallback;
}

// The mail of customer n: every fourth one in ISO-2022-JP, every fifth with
// an attachment, the rest plain.
std::string CustomerMail(int n)
{
    const std::string id = "<load-in-" + std::to_string(n) + "@customer.test>";
    std::string head = "From: customer" + std::to_string(n % 7) + "@customer.test\r\nTo: team@example.test\r\n"
                       "Message-ID: " + id + "\r\nDate: Fri, 18 Dec 2026 09:00:00 +0900\r\nMIME-Version: 1.0\r\n";
    if (n % 4 == 0)
        return head + "Subject: =?ISO-2022-JP?B?GyRCJDQ8QTRWGyhC?= " + std::to_string(n) +
               "\r\nContent-Type: text/plain; charset=ISO-2022-JP\r\n\r\n\x1b$B$3$s$K$A$O\x1b(B order " +
               std::to_string(n) + "\r\n";
    if (n % 5 == 0)
        return head + "Subject: order " + std::to_string(n) +
               "\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
               "see the file, order " + std::to_string(n) +
               "\r\n--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; "
               "filename=\"a.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\nAAECAwQFBgcICQ==\r\n--b--\r\n";
    return head + "Subject: order " + std::to_string(n) + "\r\nContent-Type: text/plain\r\n\r\norder " +
           std::to_string(n) + " please\r\n";
}

struct Latencies {
    std::mutex lock;
    std::vector<double> seconds;
    std::map<std::string, int> counts;
    void Add(const std::string& what, double s)
    {
        std::lock_guard<std::mutex> guard(lock);
        seconds.push_back(s);
        ++counts[what];
    }
    double Percentile(double p)
    {
        std::lock_guard<std::mutex> guard(lock);
        if (seconds.empty())
            return 0;
        std::vector<double> sorted = seconds;
        std::sort(sorted.begin(), sorted.end());
        const size_t at = std::min(sorted.size() - 1, static_cast<size_t>(p * static_cast<double>(sorted.size())));
        return sorted[at];
    }
};

class MixedLoadCgiTest : public mailstoretest::ReceiveRunTest {
protected:
    MixedLoadCgiTest() : mailstoretest::ReceiveRunTest("lr-mixedload") {}
    static void SetUpTestSuite() { s_postfix = new sendtest::LocalPostfix(); }
    static void TearDownTestSuite()
    {
        delete s_postfix;
        s_postfix = nullptr;
    }

    void SetUp() override
    {
        mailstoretest::ReceiveRunTest::SetUp();
        if (!dovecot::Available())
            GTEST_SKIP() << "dovecot is not installed (scripts/setup.sh installs it)";
        ASSERT_TRUE(s_postfix->Ok()) << "the private Postfix did not start";
        dovecot_.AddUser(sendtest::kUser, sendtest::kPassword);
        for (; delivered_ < 24; ++delivered_)
            dovecot_.Deliver(sendtest::kUser, CustomerMail(delivered_));
        ASSERT_TRUE(dovecot_.Start()) << dovecot_.Log();

        lrtest::MakeUserDatabase(dir_, [](HDatabase& db) {
            HPersist* users = db.CreateObject("Users");
            db.SetRootObject("Users", users);
            for (int i = 0; i < kUsers; ++i) {
                HPersist* user = db.CreateObject("User");
                user->SetPropertyCString("Account", ("user" + std::to_string(i)).c_str());
                user->SetPropertyCString("Name", ("User " + std::to_string(i)).c_str());
                user->SetPropertyCString("_md5", cmdtest::Md5Hex("pw").c_str());
                ToCollection(users)->Add(user);
            }
        });
        GetLogRoot()->SetPropertyInt("Send", 1);
        GetLogRoot()->SetPropertyCString("Encoding", "UTF-8");
        Workspace()->SetPropertyInt("AccessManage", 1);
        HMailApplication(aid_).GetMailTop(true);
        HObject* list = GetMailServerList();
        HObject* server = CreateStoredObject("Object", list);
        ToCollection(list)->Add(ToPersist(server));
        // Sending through Postfix, receiving from Dovecot's POP3.
        SetMailServerRecord(server, "Local", "127.0.0.1", CSendSmtpMail::kTlsStartTls, s_postfix->SmtpPort(), true,
                            CSendSmtpMail::kAuthCramMD5, false, "", "", false, 0, 0, 0, "127.0.0.1", 0,
                            dovecot_.Port(dovecot::Service::Pop3), false, false, 0);
        const uint32_t acid =
            HMailApplication(aid_).AddMailAccount(server->GetOID(), false, 0, sendtest::kUser, sendtest::kPassword, "",
                                                  "team@example.test", "Team", false, "", "", "", true);
        frid_ = HMailApplication(aid_).FindMailAccount(acid, false)->GetProperty("FRID").GetDWord();
        for (HObject* mail : GetCollectionMembers(Workspace()->GetObject("Mails")))
            if (mail->GetOID() == aid_)
                mail->SetPropertyInt("Receive", 1);
        CommitAndReopen();
        system_->Close();
        // The daily maintenance checks every file an installation has: the
        // ones the users have not needed yet are made, empty.
        const std::string data = dir_ + "/lr/data/";
        std::vector<std::string> files;
        for (const char* name : {"customer", "cindex", "cyomiindex", "cnameindex", "ccodeindex", "ctelindex",
                                 "cmailindex", "post", "pctindex", "template"})
            files.push_back("ws" + std::to_string(wid_) + "/" + name);
        for (const char* name : {"mail", "mindex", "mworkindex", "mctindex"})
            files.push_back("mail" + std::to_string(aid_) + "/" + name);
        for (const std::string& file : files) {
            const std::string path = data + file + ".odbx";
            if (fs::exists(path))
                continue;
            fs::create_directories(fs::path(path).parent_path());
            HSQLiteDatabase db;
            ASSERT_TRUE(db.Create(path.c_str(), HDatabase::kModeReadWrite)) << path;
            ASSERT_TRUE(db.Close()) << path;
        }

        fs::create_directories(dir_ + "/lr/page");
        fs::create_symlink(lrtest::BuiltProgram(), dir_ + "/lr.exe");
        // Test pages that call what the mail pages call, posting "rw" as
        // their forms do: nothing for the work on a mail, "personal" for
        // drafts and searches.
        const std::map<std::string, std::string> pages = {
            {"E", ""},
            {"Login", "the login page\n"},
            {"List", "'set $list = $Command.Mail.GetIndexMails $BS -9\n'$list.CanIterate = 1\n"
                     "'set $top = $Command.Mail.GetMailTop $BS\n'for each $w in $list\n'$mid = $w.MID\n'if $mid\n"
                     "'else\n'$mid = $w.id\n'endif\n'set $m = $Command.Mail.GetMail $BS $mid\n"
                     "'if $m.Type == \"Received\"\nrow=[$mid:$m.DBID]\n'endif\n'next\nlisted\n"},
            {"View", "'set $top = $Command.Mail.GetMailTop $BS\n'if $System.IsPost\n'select $act\n'case \"take\"\n"
                     "'$Command.Mail.SetHandle\n'case \"comment\"\n'$Command.Mail.AddComment\n'case \"finish\"\n"
                     "'$Command.Mail.MakeStatusFinished\n'case \"release\"\n'$Command.Mail.ReleaseHandle\n"
                     "'endselect\n'endif\n'set $d = $Command.Mail.GetReceivedMailData $BS $MID $DBID\n"
                     "'set $m = $Command.Mail.GetMail $BS $MID\nviewed=[$d.Subject]\n"},
            {"Search", "'$ts = $Command.Mail.SetSearchCondition\n'$going = 1\n'for $i = 1 to 200\n'if $going\n"
                       "'$going = $Command.Mail.Search $BS $ts\n'endif\n'next\n"
                       "'set $result = $Command.Mail.GetSearchResult $BS $ts 100\nsearched=[$ts]\n"},
            {"Ticket", "ticket=[$System.MakeCSRFKey]\n"},
            {"Init", "'$r = $Command.Mail.InitDraft\nr=[$r]\n"},
            {"Edit", "'$Command.Mail.SetDraft\nedited\n"},
            {"Send", "'$r = $Command.Mail.SendMail\nsent=[$r]\n"},
            {"Settle", loadtest::kSettingsFormPage},
        };
        for (const auto& [name, text] : pages)
            lrtest::WriteFile(dir_ + "/lr/page/" + name + ".html", text);
    }

    // kind names the request in the lock trace: its locks go to
    // "<trace>.<kind>" ("reply (send)": "reply-send"), so that the benchmark
    // can tell which work holds which file.
    Result Request(const std::string& method, const std::string& body, const std::string& cookie,
                   const std::string& kind = "")
    {
        std::map<std::string, std::string> env = {{"SSL_CERT_FILE", mailtest::TestCertificates::Get().CAFile()}};
        {
            std::string file = LockTrace();
            if (!kind.empty())
                file += '.';
            for (char c : kind)
                if (c != '(' && c != ')')
                    file += c == ' ' ? '-' : c;
            env["LR_LOCK_TRACE"] = file;
        }
        return loadtest::CgiRequest(dir_, method, body, cookie, env);
    }
    std::string Page(const std::string& page, const std::string& rest) const
    {
        return "page=" + page + "&ct=1&WID=" + std::to_string(wid_) + "&BS=" + std::to_string(aid_) + rest;
    }
    static uint32_t Answer(const Result& r, const std::string& key)
    {
        const size_t at = r.out.find(key + "=[");
        return at == std::string::npos ? 0
                                       : static_cast<uint32_t>(std::strtoul(r.out.c_str() + at + key.size() + 2, nullptr, 10));
    }

    // The lock trace: the benchmark's, or one of the test's own.
    std::string LockTrace() const
    {
        const char* trace = std::getenv("LR_LOCK_TRACE");
        return trace != nullptr && *trace != '\0' ? std::string(trace) : dir_ + "/locks.trace";
    }

    // "lr -x Task" once; its exit code.
    int RunTask() { return RunBatch("Task"); }

    // "lr -x <command>" once, its locks in the trace itself (or in
    // "<trace>.<kind>"); its exit code.
    int RunBatch(const char* command, const std::string& kind = "")
    {
        const std::string trace = kind.empty() ? LockTrace() : LockTrace() + "." + kind;
        const pid_t pid = fork();
        if (pid == 0) {
            const std::string out = dir_ + "/task.out";
            FILE* file = std::fopen(out.c_str(), "a");
            if (file != nullptr) {
                dup2(fileno(file), 1);
                dup2(fileno(file), 2);
            }
            setenv("X_KORVEL_LUMARIND_USER_DIR", (dir_ + "/").c_str(), 1);
            setenv("LR_LOCK_TRACE", trace.c_str(), 1);
            if (chdir(dir_.c_str()) != 0)
                _exit(126);
            const std::string program = std::string(LR_TEST_BINARY_DIR) + "/lr";
            execl(program.c_str(), program.c_str(), "-x", command, static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    struct Reply {
        std::string subject;
        uint32_t mid = 0;  // the sent mail's id, as the send page answered
    };

    // An answer that refused the work: the error page, a 503, or the busy
    // sentence inside a page that otherwise came out. While the daily
    // maintenance runs, its own answer is not a refusal.
    bool Refused(const Result& r) const
    {
        if (maintaining_ && r.out.find("X-Korvel-Error: 10105\r\n") != std::string::npos)
            return false;
        return r.out.find("X-Korvel-Error") != std::string::npos || r.out.find("Status: 503") != std::string::npos ||
               r.out.find("ファイルが使用中です") != std::string::npos;
    }
    bool Maintained(const Result& r) const { return r.out.find("X-Korvel-Error: 10105\r\n") != std::string::npos; }

    // One user's work for `seconds`: every request is timed and checked.
    // All users log in at the same moment (startLine).
    void Work(int user, int seconds, std::latch& startLine, Latencies& times, std::vector<Reply>& replies,
              std::vector<std::string>& faults)
    {
        auto fault = [&](const std::string& what, const Result& r) {
            faults.push_back("user" + std::to_string(user) + " " + what + ": " + r.out.substr(0, 300));
        };
        const std::string login = "_System=Login&_Login=1&_Account=user" + std::to_string(user) + "&Password=pw&page=E";
        startLine.arrive_and_wait();
        // The daily maintenance lets nobody in until it is done: a request
        // it turned away is made again.
        Clock::time_point loginStart;
        const auto patient = [&](auto request) {
            Result r;
            for (int waits = 0; waits < 600; ++waits) {
                loginStart = Clock::now();
                r = request();
                if (!Maintained(r))
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            return r;
        };
        Result in = patient([&] { return Request("POST", login, "", "log-in"); });
        const double loginSeconds = std::chrono::duration<double>(Clock::now() - loginStart).count();
        times.Add("log-in", loginSeconds);
        const std::string cookie = lrtest::SessionCookie(in.out);
        if (cookie.empty() || Refused(in)) {
            fault("log-in", in);
            return;
        }
        if (loginSeconds > kLimitSeconds)
            fault("log-in took " + std::to_string(loginSeconds) + " s", in);
        // The form ticket every posted form carries.
        const Result page = patient([&] { return Request("GET", Page("Ticket", ""), cookie, "ticket"); });
        const size_t at = page.out.find("ticket=[");
        if (at == std::string::npos) {
            fault("form ticket", page);
            return;
        }
        const std::string ticket = "&CSRFTicket=" + page.out.substr(at + 8, page.out.find(']', at) - at - 8);
        std::mt19937 random(static_cast<unsigned>(user * 7919 + 1));
        const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
        int round = 0;
        // Mails this user filed, in this run or in an earlier one of the
        // same installation.
        std::set<std::string>& finished = finished_[user];
        auto timed = [&](const char* what, const std::string& method, const std::string& body, const char* marker) {
            const Clock::time_point start = Clock::now();
            Result r = Request(method, method == "POST" ? body + ticket : body, cookie, what);
            const double s = std::chrono::duration<double>(Clock::now() - start).count();
            times.Add(what, s);
            if (Maintained(r) && !Refused(r))
                return r;
            if (Refused(r) || r.out.find(marker) == std::string::npos)
                fault(what, r);
            else if (s > kLimitSeconds)
                fault(std::string(what) + " took " + std::to_string(s) + " s", r);
            return r;
        };
        while (Clock::now() < end) {
            ++round;
            const Result list = timed("list", "GET", Page("List", ""), "listed");
            std::vector<std::string> rows;
            for (size_t at = list.out.find("row=["); at != std::string::npos; at = list.out.find("row=[", at + 1))
                rows.push_back(list.out.substr(at + 5, list.out.find(']', at) - at - 5));
            // Each user works on mails of its own: a mail another user took
            // is refused to the others, as it should be.
            std::vector<std::string> mine;
            for (const std::string& row : rows)
                if (std::strtoul(row.c_str(), nullptr, 10) % kUsers == static_cast<unsigned>(user))
                    mine.push_back(row);
            if (mine.empty())
                continue;
            std::string row = mine[random() % mine.size()];
            for (size_t tries = 0; finished.count(row) != 0 && tries < mine.size(); ++tries)
                row = mine[(random() + tries) % mine.size()];
            if (finished.count(row) != 0)
                continue;
            const std::string mid = row.substr(0, row.find(':'));
            const std::string dbid = row.substr(row.find(':') + 1);
            const std::string mail = "&Type=Received&MID=" + mid + "&DBID=" + dbid;
            timed("open", "GET", Page("View", mail), "viewed=[");
            switch (round % 5) {
            case 0:
                timed("take", "POST", Page("View", mail + "&act=take"), "viewed=[");
                break;
            case 1:
                timed("comment", "POST",
                      Page("View", mail + "&act=comment&Comment=note+" + std::to_string(user) + "-" +
                                       std::to_string(round)),
                      "viewed=[");
                break;
            case 2: {
                timed("search", "POST",
                      Page("Search", "&rw=personal&go=1&ConditionType=1&FID=-9&Keyword=order+" + std::to_string(round % 10)),
                      "searched=[");
                break;
            }
            case 3:
                // A settings form: the shared files and the application's
                // at once.
                timed("settings (rw=1)", "POST",
                      Page("Settle", mail + "&rw=1&Note=n" + std::to_string(user) + "&Comment=set+" +
                                         std::to_string(user) + "-" + std::to_string(round)),
                      "settled=[");
                break;
            default: {
                // Answering a mail one holds: a draft, its fields, the send.
                timed("take", "POST", Page("View", mail + "&act=take"), "viewed=[");
                const Result init = timed("reply (draft)", "POST", Page("Init", mail + "&rw=personal"), "r=[");
                const uint32_t did = Answer(init, "r");
                if (did == 0)
                    break;
                Reply reply;
                reply.subject = "load-reply-" + std::to_string(user) + "-" + std::to_string(round);
                const std::string draft = mail + "&rw=personal&DID=" + std::to_string(did);
                timed("reply (fields)", "POST",
                      Page("Edit", draft + "&FRID=" + std::to_string(frid_) +
                                       "&To=kato%40example.test&Subject=" + reply.subject + "&Data=answer"),
                      "edited");
                const Result sent = timed("reply (send)", "POST", Page("Send", draft), "sent=[");
                reply.mid = Answer(sent, "sent");
                replies.push_back(reply);
                timed("file", "POST", Page("View", mail + "&act=finish"), "viewed=[");
                finished.insert(row);
                break;
            }
            }
        }
    }

    // A run of users for seconds while the routine runs every few seconds
    // and new customer mails arrive.
    void RunMix(int users, int seconds, Latencies& times, std::vector<Reply>& replies, std::vector<std::string>& faults)
    {
        std::vector<std::vector<Reply>> perUser(users);
        std::vector<std::vector<std::string>> faultsPerUser(users);
        std::atomic<bool> stop{false};
        std::vector<int> taskCodes;
        std::thread routine([&] {
            // The users start with the daily maintenance: its check, backup
            // and compaction of every file go on while they come.
            maintaining_ = true;
            const int maintenance = RunBatch("Maintenance", "maintenance");
            // Answers of requests that came while it ran may still be on
            // their way.
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
            maintaining_ = false;
            if (maintenance != 0)
                taskCodes.push_back(maintenance);
            while (!stop) {
                const Clock::time_point start = Clock::now();
                dovecot_.Deliver(sendtest::kUser, CustomerMail(delivered_++));
                taskCodes.push_back(RunTask());
                times.Add("task", std::chrono::duration<double>(Clock::now() - start).count());
                for (int i = 0; i < 50 && !stop; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        std::vector<std::thread> workers;
        std::latch startLine(users);
        for (int u = 0; u < users; ++u)
            workers.emplace_back([&, u] { Work(u, seconds, startLine, times, perUser[u], faultsPerUser[u]); });
        for (std::thread& t : workers)
            t.join();
        stop = true;
        routine.join();
        for (int u = 0; u < users; ++u) {
            replies.insert(replies.end(), perUser[u].begin(), perUser[u].end());
            faults.insert(faults.end(), faultsPerUser[u].begin(), faultsPerUser[u].end());
        }
        for (int code : taskCodes)
            if (code != 0)
                faults.push_back("the routine exited " + std::to_string(code) + ": " + lrtest::ReadFile(dir_ + "/task.out"));
    }

    static sendtest::LocalPostfix* s_postfix;
    std::atomic<bool> maintaining_{false};
    dovecot::DovecotTestServer dovecot_;
    int delivered_ = 0;
    uint32_t frid_ = 0;
    std::set<std::string> finished_[kUsers];
};
sendtest::LocalPostfix* MixedLoadCgiTest::s_postfix = nullptr;

TEST_F(MixedLoadCgiTest, EightUsersAndTheRoutineWorkAtOnceWithoutWaitingOnEachOther)
{
    ASSERT_EQ(0, RunTask()) << lrtest::ReadFile(dir_ + "/task.out");
    const int seconds = EnvInt("LR_LOAD_SECONDS", 60);
    const bool report = EnvInt("LR_LOAD_REPORT", 0) != 0;
    Latencies single;
    std::vector<Reply> replies;
    std::vector<std::string> faults;
    if (report)
        RunMix(1, seconds, single, replies, faults);
    Latencies mixed;
    RunMix(kUsers, seconds, mixed, replies, faults);

    if (report) {
        std::printf("mixed load over %d s: requests of one user %zu, of %d users %zu\n", seconds,
                    single.seconds.size(), kUsers, mixed.seconds.size());
        std::printf("%-12s %10s %10s %10s\n", "latency (ms)", "p50", "p95", "p99");
        std::printf("%-12s %10.1f %10.1f %10.1f\n", "1 user", single.Percentile(0.50) * 1000,
                    single.Percentile(0.95) * 1000, single.Percentile(0.99) * 1000);
        std::printf("%-12s %10.1f %10.1f %10.1f\n", "8 users", mixed.Percentile(0.50) * 1000,
                    mixed.Percentile(0.95) * 1000, mixed.Percentile(0.99) * 1000);
        const double ratio = single.Percentile(0.99) > 0 ? mixed.Percentile(0.99) / single.Percentile(0.99) : 0;
        std::printf("goal: p99 of 8 users within 3x of one user's p99: %.2fx (%s)\n", ratio,
                    ratio <= 3.0 ? "met" : "missed");
    }
    for (size_t i = 0; i < faults.size() && i < 20; ++i)
        ADD_FAILURE() << faults[i];
    // No writer of any kind waited for the lock window, nor gave up after
    // it: the trace's lines of every request and of the routine's runs.
    {
        const std::string base = fs::path(LockTrace()).filename().string();
        std::error_code ec;
        static const std::regex waited(" waited ([0-9]+) ms");
        static const std::regex gaveUp(" gave-up-[a-z]+ ([0-9]+) ms");
        int locks = 0;
        for (const auto& entry : fs::directory_iterator(fs::path(LockTrace()).parent_path(), ec)) {
            const std::string name = entry.path().filename().string();
            if (name.compare(0, base.size(), base) != 0)
                continue;
            const std::string lines = lrtest::ReadFile(entry.path().string());
            for (std::sregex_iterator it(lines.begin(), lines.end(), waited), end; it != end; ++it) {
                ++locks;
                EXPECT_LT(std::stoi((*it)[1].str()), 10000) << name << ": " << it->str();
            }
            for (std::sregex_iterator it(lines.begin(), lines.end(), gaveUp), end; it != end; ++it)
                EXPECT_LT(std::stoi((*it)[1].str()), 10000) << name << ": " << it->str();
        }
        EXPECT_GT(locks, 0);
        // The maintenance opened every file of the installation in the
        // lock order: none with a file of a higher rank in its hands.
        const std::string maintenance = lrtest::ReadFile(LockTrace() + ".maintenance");
        EXPECT_NE(std::string::npos, maintenance.find(" held")) << maintenance;
        EXPECT_EQ(std::string::npos, maintenance.find("out-of-order")) << maintenance;
    }
    EXPECT_TRUE(faults.empty()) << faults.size() << " requests failed or were slow";
    if (!faults.empty()) {
        std::error_code ec;
        for (const auto& entry : fs::recursive_directory_iterator(dir_ + "/lr/log", ec))
            if (entry.is_regular_file())
                ADD_FAILURE() << entry.path() << ":\n" << lrtest::ReadFile(entry.path().string()).substr(0, 3000);
    }
    // Every reply the pages answered as sent went out once and is recorded
    // once, with the Message-ID the server got.
    s_postfix->QuietLog();
    ASSERT_FALSE(replies.empty());
    for (const Reply& r : replies) {
        SCOPED_TRACE(r.subject);
        EXPECT_NE(0u, r.mid);
        EXPECT_EQ(1, s_postfix->CountMail("Subject: " + r.subject + "\n") + s_postfix->CountMail("Subject: " + r.subject + "\r\n"));
    }
    std::map<std::string, int> recorded;
    Reopen();
    for (const Reply& r : replies) {
        if (r.mid == 0)
            continue;
        HObject* index = HMailApplication(aid_).GetMail(r.mid, false);
        ASSERT_NE(nullptr, index) << r.subject;
        HObject* data = HMailApplication(aid_).GetSentMailData(r.mid, index->GetProperty("DBID").GetDWord(), false);
        ASSERT_NE(nullptr, data) << r.subject;
        ++recorded[data->GetProperty("Subject").GetText().GetText()];
    }
    for (const Reply& r : replies)
        EXPECT_EQ(1, recorded[r.subject]) << r.subject;

}

TEST_F(MixedLoadCgiTest, SixtyFourParallelRequestsOfOneSessionAllGetThePage)
{
    // Tabs, frames and downloads of one browser: 64 requests of one session
    // at once, each of which also stores a value in the session.
    ASSERT_EQ(0, RunTask()) << lrtest::ReadFile(dir_ + "/task.out");
    lrtest::WriteFile(dir_ + "/lr/page/Note.html", "'$System.Session.Tab = $Tab\nticket=[$System.MakeCSRFKey]\n");
    const Result in = Request("POST", "_System=Login&_Login=1&_Account=user0&Password=pw&page=E", "");
    const std::string cookie = lrtest::SessionCookie(in.out);
    ASSERT_FALSE(cookie.empty()) << in.out;
    // The landing page gave the browser its form ticket.
    const Result landing = Request("GET", Page("Note", "&Tab=first"), cookie);
    ASSERT_NE(std::string::npos, landing.out.find("ticket=[")) << landing.out.substr(0, 400);
    const size_t first = landing.out.find("ticket=[");
    std::string ticket = landing.out.substr(first, landing.out.find(']', first) - first);
    constexpr int kRequests = 64;
    std::vector<Result> results(kRequests);
    std::vector<std::thread> threads;
    for (int i = 0; i < kRequests; ++i)
        threads.emplace_back([&, i] {
            results[i] = Request("GET", Page(i % 2 == 0 ? "List" : "Note", "&Tab=" + std::to_string(i)), cookie,
                                 "one-session");
        });
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < kRequests; ++i) {
        SCOPED_TRACE(i);
        const Result& r = results[i];
        EXPECT_FALSE(Refused(r)) << r.out.substr(0, 400);
        EXPECT_NE(std::string::npos, r.out.find(i % 2 == 0 ? "listed" : "ticket=[")) << r.out.substr(0, 400);
        // Every request wrote the session back; the ticket stays the one
        // the browser holds.
        const size_t at = r.out.find("ticket=[");
        if (at != std::string::npos) {
            EXPECT_EQ(ticket, r.out.substr(at, r.out.find(']', at) - at));
        }
    }
    // The session is still the logged-in one, with the same ticket.
    const Result after = Request("GET", Page("Note", "&Tab=last"), cookie);
    const size_t at = after.out.find("ticket=[");
    ASSERT_NE(std::string::npos, at) << after.out.substr(0, 400);
    EXPECT_EQ(ticket, after.out.substr(at, after.out.find(']', at) - at));
}

}  // namespace
