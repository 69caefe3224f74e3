// The receiving run against a real Dovecot: POP3 and IMAP, leave on and
// off, the per-run limit, TLS, and runs killed at their dangerous points
// and run again (every message stored once, byte for byte as the server
// sends it).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "addressbook/CustomerClasses.h"
#include "addressbook/CustomerDatabase.h"
#include "core/ErrorCodes.h"
#include "mailnet/CSocketIO.h"
#include "maillogic/ConnectionTests.h"
#include "maillogic/HMailLogic.h"
#include "mailstore/MailAccounts.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "search/MailTextIndex.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HMap.h"
#include "objdb/HVector.h"
#include "system/HGeneralSystem.h"
#include "tests/maillogic/DovecotTestServer.h"
#include "tests/commands/CommandTestSupport.h"
#include "tests/maillogic/ReceiveRunTestSupport.h"
#include "tests/server/ServerTestSupport.h"
#include "tests/SyscallSweep.h"

namespace {

namespace fs = std::filesystem;
using dovecot::DovecotTestServer;
using dovecot::Service;

std::string Message(int n, const std::string& extra = "")
{
    char text[512];
    std::snprintf(text, sizeof text,
                  "From: Sender %d <sender%d@example.jp>\r\nTo: team@example.jp\r\nSubject: Message %d\r\n"
                  "Message-ID: <m%d@example.jp>\r\nDate: Fri, 18 Dec 2026 09:%02d:00 +0900\r\n%s\r\n"
                  "Body of message %d.\r\n.dotted line\r\n",
                  n, n, n, n, n % 60, extra.c_str(), n);
    return text;
}

class ReceiveMailTest : public mailstoretest::ReceiveRunTest {
protected:
    ReceiveMailTest() : mailstoretest::ReceiveRunTest("lr-receive") {}

    void SetUp() override
    {
        mailstoretest::ReceiveRunTest::SetUp();
        if (!dovecot::Available())
            GTEST_SKIP() << "dovecot is not installed (scripts/setup.sh installs it)";
    }
    void TearDown() override
    {
        unsetenv("LR_FAULT");
        mailstoretest::ReceiveRunTest::TearDown();
    }

    // "lr -x Receive" as its own process (stopPoint: the fault points that
    // kill it, or null); its wait status.
    int RunProgram(const char* stopPoint)
    {
        const pid_t pid = StartProgram(stopPoint, "receive.out");
        int status = 0;
        waitpid(pid, &status, 0);
        Reopen();
        return status;
    }
    // The same without waiting; its output goes to the file out of dir_.
    pid_t StartProgram(const char* stopPoint, const char* outName, const std::string& sysfault = "",
                       const std::string& systrace = "")
    {
        system_->Commit();
        system_->Close();
        const pid_t pid = fork();
        if (pid == 0) {
            const std::string out = dir_ + "/" + outName;
            const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            setenv("X_KORVEL_LUMARIND_USER_DIR", (dir_ + "/").c_str(), 1);
            setenv("TZ", "Asia/Tokyo", 1);
            if (stopPoint != nullptr)
                setenv("LR_FAULT", stopPoint, 1);
            if (!sysfault.empty() || !systrace.empty())
                syscallsweep::ArmChild(sysfault, systrace);
            if (chdir(dir_.c_str()) != 0)
                _exit(126);
            const std::string program = std::string(LR_TEST_BINARY_DIR) + "/lr";
            // The receiving benchmark counts the program's instructions
            // under callgrind (LR_RECEIVE_CALLGRIND: the output files' stem).
            const char* callgrind = stopPoint == nullptr ? std::getenv("LR_RECEIVE_CALLGRIND") : nullptr;
            if (callgrind != nullptr && *callgrind != '\0') {
                const std::string outFile = std::string("--callgrind-out-file=") + callgrind + ".%p";
                execlp("valgrind", "valgrind", "--tool=callgrind", "-q", outFile.c_str(), program.c_str(), "-x",
                       "Receive", static_cast<char*>(nullptr));
                _exit(127);
            }
            execl(program.c_str(), program.c_str(), "-x", "Receive", static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid;
    }
    // The same under the system-call injector (syscallsweep::ArmChild).
    int RunDisturbed(const std::string& sysfault, const std::string& systrace)
    {
        const pid_t pid = StartProgram(nullptr, "receive.out", sysfault, systrace);
        int status = 0;
        waitpid(pid, &status, 0);
        Reopen();
        return status;
    }
    bool RunChildStoppingAt(const char* point)
    {
        const int status = RunProgram(point);
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

    std::string ProgressFile() { return lrtest::ReadFile(FileRoot() + "/Receive"); }

    // The stored raw mails (every file of the source buckets).
    std::vector<std::string> StoredMails()
    {
        std::vector<std::string> out;
        std::error_code error;
        for (const auto& bucket : fs::directory_iterator(FileRoot(), error)) {
            const std::string name = bucket.path().filename().string();
            if (!bucket.is_directory() || name.find('-') == std::string::npos)
                continue;
            for (const auto& f : fs::directory_iterator(bucket.path()))
                out.push_back(lrtest::ReadFile(f.path().string()));
        }
        return out;
    }
};

// What Python's poplib gets for RETR of every message, without deleting.
std::vector<std::string> PoplibRetrieve(uint16_t port, const char* user, const char* password)
{
    const std::string script = std::string("import poplib,sys\np=poplib.POP3('127.0.0.1',") + std::to_string(port) +
                               ")\np.user('" + user + "')\np.pass_('" + password +
                               "')\nn=len(p.list()[1])\nfor i in range(1,n+1):\n"
                               "  r=p.retr(i)[1]\n  sys.stdout.buffer.write(b'\\r\\n'.join(r)+b'\\r\\n'+b'\\0')\n"
                               "p.rset()\np.quit()\n";
    const std::string path = "/tmp/lr-poplib-" + std::to_string(getpid()) + ".py";
    lrtest::WriteFile(path, script);
    std::vector<std::string> out;
    FILE* pipe = popen(("python3 " + path).c_str(), "r");
    if (pipe == nullptr)
        return out;
    std::string all;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        all.append(buffer, n);
    pclose(pipe);
    unlink(path.c_str());
    size_t start = 0;
    for (size_t zero; (zero = all.find('\0', start)) != std::string::npos; start = zero + 1)
        out.push_back(all.substr(start, zero - start));
    return out;
}

TEST_F(ReceiveMailTest, Pop3LeaveOffStoresEveryMessageOnceAndEmptiesTheMailbox)
{
    DovecotTestServer server;
    server.AddUser("alice", "secret");
    for (int i = 1; i <= 3; ++i)
        server.Deliver("alice", Message(i));
    ASSERT_TRUE(server.Start()) << server.Log();
    const std::vector<std::string> expected = PoplibRetrieve(server.Port(Service::Pop3), "alice", "secret");
    ASSERT_EQ(3u, expected.size()) << server.Log();
    AddServerAccount(server.Port(Service::Pop3), 0, false, false, "alice", "secret");

    EXPECT_FALSE(Run()) << last_errors_;
    EXPECT_EQ("", last_errors_) << ProgressFile();
    std::vector<std::string> stored = StoredMails();
    EXPECT_EQ(std::multiset<std::string>(expected.begin(), expected.end()),
              std::multiset<std::string>(stored.begin(), stored.end()));
    EXPECT_TRUE(fs::is_directory(FileRoot() + "/m" + std::to_string(aid_) + "-1"));
    EXPECT_EQ(0, server.CountMessages("alice"));
    EXPECT_EQ(0, StagingFiles());
    const std::string progress = ProgressFile();
    for (const char* line : {"Account:alice(3)\r\n", "Received:3\r\n", "Delete:3\r\n", "Finish\r\n"})
        EXPECT_NE(std::string::npos, progress.find(line)) << line << " in " << progress;
    EXPECT_TRUE(HMailApplication(aid_).GetMailIndexTop(false)->GetProperty("ReceiveLeftover").IsEmpty());

    // The mails are filed: index entries, records with the header fields.
    EXPECT_EQ(3, HMailApplication(aid_).GetReceivedMap(false)->GetProperty("Count").GetInt());
    HObject* entry = ToMap(HMailApplication(aid_).GetReceivedMessageIDMap(false))->Find(HValue("<m1@example.jp>"));
    ASSERT_NE(nullptr, entry);
    HObject* record =
        HMailApplication(aid_).FindReceivedMailData(entry->GetOID(), entry->GetProperty("DBID").GetDWord(), false);
    ASSERT_NE(nullptr, record);
    EXPECT_STREQ("sender1@example.jp", record->GetProperty("FromMail").GetText().GetText());
    EXPECT_STREQ("Message 1", record->GetProperty("Subject").GetText().GetText());
    EXPECT_NE(nullptr, HMailApplication(aid_).FindWorkMail(entry->GetOID(), false));

    // An empty mailbox: only the account line, nothing new.
    EXPECT_FALSE(Run());
    EXPECT_NE(std::string::npos, ProgressFile().find("Account:alice(0)"));
    EXPECT_EQ(3u, StoredMails().size());
}

// A batch's downloads become durable in one sync before their UIDs are
// committed: when that sync fails, the run commits and deletes nothing, and
// the next run takes every message once.
TEST_F(ReceiveMailTest, AFailedSyncOfTheDownloadsCommitsNothingAndTheNextRunTakesEachOnce)
{
    DovecotTestServer server;
    server.AddUser("paul", "pw");
    server.AddUser("ivy", "pw");
    for (int i = 1; i <= 3; ++i) {
        server.Deliver("paul", Message(i));
        server.Deliver("ivy", Message(10 + i));
    }
    ASSERT_TRUE(server.Start()) << server.Log();
    std::vector<std::string> expected = PoplibRetrieve(server.Port(Service::Pop3), "paul", "pw");
    for (const std::string& text : PoplibRetrieve(server.Port(Service::Pop3), "ivy", "pw"))
        expected.push_back(text);
    ASSERT_EQ(6u, expected.size());
    AddServerAccount(server.Port(Service::Pop3), 0, false, false, "paul", "pw");
    AddServerAccount(server.Port(Service::Imap), 0, true, false, "ivy", "pw");

    // The run ends at the failure, as at any file it cannot write.
    const int status = RunProgram("receive.sync:fail");
    const std::string out = lrtest::ReadFile(dir_ + "/receive.out");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status << out;
    EXPECT_NE(std::string::npos, out.find("Error(")) << out;
    EXPECT_TRUE(StoredMails().empty()) << out;
    EXPECT_EQ(3, server.CountMessages("paul"));
    EXPECT_EQ(3, server.CountMessages("ivy"));
    EXPECT_TRUE(HMailApplication(aid_).GetReceivedMap(false)->GetProperty("Count").IsEmpty() ||
                HMailApplication(aid_).GetReceivedMap(false)->GetProperty("Count").GetInt() == 0);

    EXPECT_EQ(0, RunProgram(nullptr)) << lrtest::ReadFile(dir_ + "/receive.out");
    std::vector<std::string> stored = StoredMails();
    EXPECT_EQ(std::multiset<std::string>(expected.begin(), expected.end()),
              std::multiset<std::string>(stored.begin(), stored.end()));
    EXPECT_EQ(0, server.CountMessages("paul"));
    EXPECT_EQ(0, server.CountMessages("ivy"));
    EXPECT_EQ(0, StagingFiles());
}

TEST_F(ReceiveMailTest, BatchCommandReceivesEveryApplication)
{
    DovecotTestServer server;
    server.AddUser("frank", "secret");
    for (int i = 1; i <= 3; ++i)
        server.Deliver("frank", Message(i));
    ASSERT_TRUE(server.Start()) << server.Log();
    const std::vector<std::string> expected = PoplibRetrieve(server.Port(Service::Pop3), "frank", "secret");
    ASSERT_EQ(3u, expected.size()) << server.Log();
    AddServerAccount(server.Port(Service::Pop3), 0, false, false, "frank", "secret");
    // The administrator's own switch: the batch command leaves it off.
    HMailApplication(aid_).GetMailTop(true)->SetPropertyInt("Log", 1);
    CommitAndReopen();
    // SQLite counts every change of a file in its header.
    auto changes = [&](const char* file) {
        const std::string header = lrtest::ReadFile(dir_ + "/lr/data/mail" + std::to_string(aid_) + "/" + file);
        uint32_t count = 0;
        for (size_t i = 24; i < 28 && i < header.size(); ++i)
            count = count << 8 | static_cast<unsigned char>(header[i]);
        return count;
    };
    const uint32_t work = changes("mworkindex.odbx");

    const int status = RunProgram(nullptr);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status)) << lrtest::ReadFile(dir_ + "/receive.out");
    std::vector<std::string> stored = StoredMails();
    EXPECT_EQ(std::multiset<std::string>(expected.begin(), expected.end()),
              std::multiset<std::string>(stored.begin(), stored.end()));
    EXPECT_EQ(0, server.CountMessages("frank"));
    EXPECT_EQ(0, StagingFiles());
    const std::string progress = ProgressFile();
    for (const char* line : {"Account:frank(3)\r\n", "Received:3\r\n", "Delete:3\r\n", "Finish\r\n"})
        EXPECT_NE(std::string::npos, progress.find(line)) << line << " in " << progress;
    // The receive log was on for the run only; it never holds the password.
    EXPECT_TRUE(HMailApplication(aid_).GetMailTop(false)->GetProperty("Log").IsEmpty());
    const std::string log = lrtest::ReadFile(dir_ + "/lr/log/mail/receive" + std::to_string(aid_) + ".log");
    EXPECT_NE(std::string::npos, log.find("USER frank")) << log;
    EXPECT_EQ(std::string::npos, log.find("secret"));
    // Dovecot takes pipelined commands: the second RETR goes before the
    // first message has been read, the DELE commands in one write.
    ASSERT_NE(std::string::npos, log.find("Data Received")) << log;
    EXPECT_LT(log.find("RETR 2"), log.find("Data Received")) << log;
    EXPECT_NE(std::string::npos, log.find("DELE 1\r\nDELE 2\r\nDELE 3\r\n")) << log;

    // The work file took the batch and the run's stamp in one commit.
    EXPECT_EQ(work + 1, changes("mworkindex.odbx"));
    EXPECT_FALSE(HMailApplication(aid_).GetWorkIndexTop(false)->GetProperty("NewMailReceivedTime").IsEmpty());
    EXPECT_TRUE(HMailApplication(aid_).GetMailIndexTop(false)->GetProperty("ReceiveLeftover").IsEmpty());

    // A run that finds nothing still logs, and writes no mail file only to
    // switch its log on and off.
    const uint32_t counter = changes("mail.odbx");
    const size_t logged = log.size();
    const int again = RunProgram(nullptr);
    ASSERT_TRUE(WIFEXITED(again) && WEXITSTATUS(again) == 0) << lrtest::ReadFile(dir_ + "/receive.out");
    EXPECT_EQ(counter, changes("mail.odbx"));
    EXPECT_GT(lrtest::ReadFile(dir_ + "/lr/log/mail/receive" + std::to_string(aid_) + ".log").size(), logged);
    EXPECT_TRUE(HMailApplication(aid_).GetMailTop(false)->GetProperty("Log").IsEmpty());
}

TEST_F(ReceiveMailTest, AHundredMessagesARunTheRestInTheNext)
{
    DovecotTestServer server;
    server.AddUser("bulk", "pw");
    for (int i = 1; i <= 150; ++i)
        server.Deliver("bulk", Message(i));
    ASSERT_TRUE(server.Start()) << server.Log();
    AddServerAccount(server.Port(Service::Pop3), 0, false, false, "bulk", "pw");

    EXPECT_TRUE(Run()) << last_errors_;
    EXPECT_NE(std::string::npos, ProgressFile().find("Received:100\r\n"));
    EXPECT_EQ(100u, StoredMails().size());
    EXPECT_EQ(1, HMailApplication(aid_).GetMailIndexTop(false)->GetProperty("ReceiveLeftover").GetInt());
    EXPECT_FALSE(Run()) << last_errors_;
    EXPECT_NE(std::string::npos, ProgressFile().find("Received:50\r\n"));
    EXPECT_EQ(150u, StoredMails().size());
    EXPECT_TRUE(HMailApplication(aid_).GetMailIndexTop(false)->GetProperty("ReceiveLeftover").IsEmpty());
    EXPECT_EQ(0, server.CountMessages("bulk"));
}

TEST_F(ReceiveMailTest, ImapTakesAHundredARunEachOnceAndLargeMessagesWhole)
{
    // The FETCH of each next message goes before the answer to the one
    // before it; messages many socket reads long come whole.
    auto bodyOf = [](int n, size_t size) {
        std::string body;
        for (int line = 0; body.size() < size; ++line)
            body += "message " + std::to_string(n) + " line " + std::to_string(line) + "\r\n";
        return body;
    };
    DovecotTestServer server;
    server.AddUser("bulk", "pw");
    for (int i = 1; i <= 150; ++i)
        server.Deliver("bulk", Message(i) + (i == 7 ? bodyOf(i, 300000) : i == 8 ? bodyOf(i, 32768) : ""));
    ASSERT_TRUE(server.Start()) << server.Log();
    AddServerAccount(server.Port(Service::Imap), 0, true, false, "bulk", "pw");

    EXPECT_TRUE(Run()) << last_errors_;
    EXPECT_NE(std::string::npos, ProgressFile().find("Received:100\r\n")) << ProgressFile();
    EXPECT_EQ(100u, StoredMails().size());
    EXPECT_FALSE(Run()) << last_errors_;
    EXPECT_NE(std::string::npos, ProgressFile().find("Received:50\r\n")) << ProgressFile();
    const std::vector<std::string> stored = StoredMails();
    ASSERT_EQ(150u, stored.size());
    EXPECT_EQ(0, server.CountMessages("bulk"));
    std::set<std::string> subjects;
    for (const std::string& mail : stored) {
        const size_t at = mail.find("Subject: Message ");
        ASSERT_NE(std::string::npos, at);
        const int n = std::atoi(mail.c_str() + at + 17);
        subjects.insert(std::to_string(n));
        EXPECT_NE(std::string::npos, mail.find("Body of message " + std::to_string(n) + ".")) << n;
        if (n == 7 || n == 8) {
            EXPECT_NE(std::string::npos, mail.find(bodyOf(n, n == 7 ? 300000 : 32768))) << n;
        }
    }
    EXPECT_EQ(150u, subjects.size());
}

TEST_F(ReceiveMailTest, ImapOverTlsWithLeaveOnTakesEachMessageOnce)
{
    const char* password = "p\"w\\d";
    DovecotTestServer server;
    server.AddUser("carol", password);
    for (int i = 1; i <= 3; ++i)
        server.Deliver("carol", Message(i));
    ASSERT_TRUE(server.Start()) << server.Log();
    const uint32_t acid = AddServerAccount(server.Port(Service::Imaps), 1, true, true, "carol", password);

    EXPECT_FALSE(Run()) << last_errors_;
    EXPECT_EQ("", last_errors_);
    EXPECT_EQ(3u, StoredMails().size());
    EXPECT_NE(std::string::npos, ProgressFile().find("Received:3\r\n"));
    EXPECT_EQ(3, ToVector(HMailApplication(aid_).GetAccountReceivedUIDs(acid, false))->GetCount());
    EXPECT_NE(0, HMailApplication(aid_).GetMailAccountIndex(acid, false)->GetProperty("UidValidity").GetInt());

    EXPECT_FALSE(Run()) << last_errors_;
    EXPECT_NE(std::string::npos, ProgressFile().find("Received:0\r\n"));
    EXPECT_EQ(std::string::npos, ProgressFile().find("Delete:"));
    EXPECT_EQ(3u, StoredMails().size());
    EXPECT_EQ(3, server.CountMessages("carol"));

    // Another UIDVALIDITY: the stored UIDs name other messages now, so every
    // message counts as new.
    HMailApplication(aid_).GetMailTop(true);
    HMailApplication(aid_).GetMailAccountIndex(acid, true)->SetPropertyInt("UidValidity", 1);
    CommitAndReopen();
    EXPECT_FALSE(Run()) << last_errors_;
    EXPECT_NE(std::string::npos, ProgressFile().find("Received:3\r\n"));
    EXPECT_EQ(6u, StoredMails().size());
    EXPECT_NE(1, HMailApplication(aid_).GetMailAccountIndex(acid, false)->GetProperty("UidValidity").GetInt());
}

// The receiving benchmark (bench/growth.sh runs it; never part of the test
// command): 1,000 mails over POP3 and over IMAP into the application by
// "lr -x Receive", beside Python's poplib and imaplib fetching the same
// mails from the same server into files with an fsync each. CPU time of
// both sides, each from its own processes, in rounds (LR_RECEIVE_ROUNDS,
// else 3); the round with the median ratio is told, one line a protocol:
//   receive <POP3|IMAP> lr <ms> peer <ms>
// The two sides take turns in steps of 100 mails, each from a mailbox of its
// own holding the same mails; the peer keeps one session for all its steps.
// On a file system without a journal, making a file costs more the more
// inodes of its group were freed in the last minutes below the first one
// free for use (the allocator looks past each of them every time). A side
// that made all its files after the other's would pay for the other's
// files: taking turns gives both the same state. The application has a
// search index (LR_RECEIVE_TEXT_INDEX=0: none). With LR_RECEIVE_CALLGRIND
// set (a path stem) the program runs under callgrind, one output file a run
// ("<stem>.<pid>"), and each round tells the instructions of its runs:
//   receive <POP3|IMAP> instructions <count>
// (LR_RECEIVE_PROTOCOLS=POP3 or IMAP: only that one).
TEST_F(ReceiveMailTest, DISABLED_ReceivingBesidePythonsPoplibAndImaplib)
{
    constexpr int kMails = 1000;
    constexpr int kStep = 100;
    const char* roundsSetting = std::getenv("LR_RECEIVE_ROUNDS");
    const int rounds = std::max(1, roundsSetting != nullptr ? std::atoi(roundsSetting) : 3);
    // Every file either side writes stays until the end, so that neither
    // side's removals slow the other's files. The servers keep their mail in
    // memory where they can, so that the messages the run deletes do not
    // either.
    std::error_code noMemory;
    const std::string serverParent = fs::is_directory("/dev/shm", noMemory) ? "/dev/shm" : "/tmp";
    auto cpuMs = [](const struct rusage& usage) {
        return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
               (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    };
    // Mails as customers send them (those of the growth benchmark's
    // import): a declared charset, a Japanese line and some English.
    std::string body = "\xe3\x81\x93\xe3\x82\x93\xe3\x81\xab\xe3\x81\xa1\xe3\x81\xaf\xe3\x80\x82\r\n";
    for (int line = 0; line < 12; ++line)
        body += "Order and delivery question, line of a customer's mail body text.\r\n";
    const std::string mime =
        "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=\"utf-8\"\r\nContent-Transfer-Encoding: 8bit\r\n";
    const char* callgrind = std::getenv("LR_RECEIVE_CALLGRIND");
    const char* protocols = std::getenv("LR_RECEIVE_PROTOCOLS");
    // The instructions the callgrind files of the stem count, the files
    // removed.
    auto takeInstructions = [callgrind]() {
        uint64_t total = 0;
        const fs::path stem(callgrind);
        const fs::path folder = stem.has_parent_path() ? stem.parent_path() : fs::path(".");
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(stem.filename().string() + ".", 0) != 0)
                continue;
            const std::string text = lrtest::ReadFile(entry.path().string());
            const size_t at = text.find("\nsummary: ");
            if (at != std::string::npos)
                total += std::strtoull(text.c_str() + at + 10, nullptr, 10);
            fs::remove(entry.path());
        }
        return total;
    };
    int round = 0;
    for (const bool imap : {false, true}) {
        if (protocols != nullptr && *protocols != '\0' && std::string(protocols) != (imap ? "IMAP" : "POP3"))
            continue;
        std::vector<std::pair<double, double>> figures;
        for (int r = 0; r < rounds; ++r, ++round) {
            // Each round has an application of its own with the one account;
            // the one before leaves the workspace.
            if (round > 0) {
                ToCollection(Workspace()->GetObject("Mails"))->RemoveOID(aid_);
                CommitAndReopen();
                aid_ = NewApplication();
                CommitAndReopen();
            }
            DovecotTestServer server(serverParent);
            server.AddUser("bench", "pw");
            server.AddUser("peer", "pw");
            for (int i = 1; i <= kMails; ++i) {
                server.Deliver("bench", Message(i, mime) + body);
                server.Deliver("peer", Message(i, mime) + body);
            }
            ASSERT_TRUE(server.Start()) << server.Log();
            const uint16_t port = server.Port(imap ? Service::Imap : Service::Pop3);

            // The peer: one process, one session; each line it reads asks
            // for the next mails, and it answers with how many it has.
            const std::string out = dir_ + "/peer-" + std::to_string(round);
            fs::create_directories(out);
            const std::string script =
                std::string("import os,sys,") + (imap ? "imaplib" : "poplib") + "\nout=sys.argv[1]\n" +
                (imap ? "c=imaplib.IMAP4('127.0.0.1'," + std::to_string(port) +
                            ")\nc.login('peer','pw')\nn=int(c.select('INBOX')[1][0])\n"
                      : "c=poplib.POP3('127.0.0.1'," + std::to_string(port) +
                            ")\nc.user('peer')\nc.pass_('pw')\nn=len(c.list()[1])\n") +
                "i=0\nwhile True:\n  ask=sys.stdin.readline()\n  if not ask: break\n"
                "  for k in range(int(ask)):\n    if i==n: break\n    i+=1\n" +
                (imap ? "    data=c.fetch(str(i),'(RFC822)')[1][0][1]\n"
                      : "    data=b'\\r\\n'.join(c.retr(i)[1])+b'\\r\\n'\n") +
                "    f=open(os.path.join(out,str(i)),'wb')\n    f.write(data)\n    f.flush()\n"
                "    os.fsync(f.fileno())\n    f.close()\n"
                "  sys.stdout.write('%d\\n'%i)\n  sys.stdout.flush()\n" +
                (imap ? "c.logout()\n" : "c.rset()\nc.quit()\n");
            const std::string scriptPath = dir_ + "/peer.py";
            lrtest::WriteFile(scriptPath, script);
            int toPeer[2];
            int fromPeer[2];
            ASSERT_EQ(0, pipe(toPeer));
            ASSERT_EQ(0, pipe(fromPeer));
            const pid_t peerPid = fork();
            if (peerPid == 0) {
                dup2(toPeer[0], 0);
                dup2(fromPeer[1], 1);
                close(toPeer[1]);
                close(fromPeer[0]);
                execlp("python3", "python3", scriptPath.c_str(), out.c_str(), static_cast<char*>(nullptr));
                _exit(127);
            }
            close(toPeer[0]);
            close(fromPeer[1]);
            FILE* peerAnswers = fdopen(fromPeer[0], "r");
            int peerHas = 0;
            auto peerStep = [&]() {
                const std::string ask = std::to_string(kStep) + "\n";
                ASSERT_EQ(static_cast<ssize_t>(ask.size()), write(toPeer[1], ask.data(), ask.size()));
                char line[32] = {};
                ASSERT_NE(nullptr, fgets(line, sizeof line, peerAnswers)) << "the peer stopped";
                peerHas = std::atoi(line);
            };

            const size_t expected = StoredMails().size() + static_cast<size_t>(kMails);
            AddServerAccount(port, 0, imap, false, "bench", "pw");
            // The application has a search index, as one that was searched
            // has, which receiving keeps current (LR_RECEIVE_TEXT_INDEX=0:
            // none, and none kept).
            const char* indexSetting = std::getenv("LR_RECEIVE_TEXT_INDEX");
            if (indexSetting == nullptr || std::strcmp(indexSetting, "0") != 0) {
                CommitAndReopen();
                GetMailDBGroup().CloseAll();
                ASSERT_TRUE(MailTextIndex::Rebuild(aid_));
            }
            double lrMs = 0;
            int lrRuns = 0;
            auto lrStep = [&]() {
                const pid_t pid = StartProgram(nullptr, "receive.out");
                int status = 0;
                struct rusage usage {};
                wait4(pid, &status, 0, &usage);
                Reopen();
                ++lrRuns;
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                    << status << lrtest::ReadFile(dir_ + "/receive.out");
                lrMs += cpuMs(usage);
            };
            // Turns, the first of each step changing sides.
            for (int step = 0; !HasFailure() && (peerHas < kMails || StoredMails().size() < expected); ++step) {
                const bool lrDone = StoredMails().size() >= expected || lrRuns >= 3 * kMails / kStep;
                if (step % 2 == 0) {
                    if (peerHas < kMails) peerStep();
                    if (!lrDone) lrStep();
                } else {
                    if (!lrDone) lrStep();
                    if (peerHas < kMails) peerStep();
                }
                if (lrDone && peerHas >= kMails) break;
            }
            close(toPeer[1]);
            int status = 0;
            struct rusage usage {};
            wait4(peerPid, &status, 0, &usage);
            fclose(peerAnswers);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            const double peerMs = cpuMs(usage);
            size_t fetched = 0;
            for (const auto& entry : fs::directory_iterator(out))
                fetched += entry.is_regular_file() ? 1 : 0;
            EXPECT_EQ(static_cast<size_t>(kMails), fetched);
            EXPECT_EQ(expected, StoredMails().size()) << lrtest::ReadFile(dir_ + "/receive.out");
            ASSERT_FALSE(HasFailure());
            figures.emplace_back(lrMs, peerMs);
            if (callgrind != nullptr && *callgrind != '\0') {
                std::printf("receive %s instructions %llu\n", imap ? "IMAP" : "POP3",
                            static_cast<unsigned long long>(takeInstructions()));
                std::fflush(stdout);
            }
        }
        std::sort(figures.begin(), figures.end(), [](const auto& a, const auto& b) {
            return a.first / std::max(a.second, 0.001) < b.first / std::max(b.second, 0.001);
        });
        const auto& median = figures[figures.size() / 2];
        std::printf("receive %s lr %.1f peer %.1f\n", imap ? "IMAP" : "POP3", median.first, median.second);
        std::fflush(stdout);
    }
}

TEST_F(ReceiveMailTest, StlsAndStartTlsAndAWrongPasswordIsReported)
{
    DovecotTestServer server;
    server.AddUser("dave", "pw");
    server.Deliver("dave", Message(1));
    ASSERT_TRUE(server.Start()) << server.Log();
    AddServerAccount(server.Port(Service::Imap), 2, true, true, "dave", "pw");
    AddServerAccount(server.Port(Service::Pop3), 2, false, true, "dave", "pw");
    AddServerAccount(server.Port(Service::Pop3), 0, false, true, "dave", "wrong");

    EXPECT_FALSE(Run());
    // Both working accounts see the one message; each takes it once.
    EXPECT_EQ(2u, StoredMails().size());
    EXPECT_NE(std::string::npos, last_errors_.find("Error(11102)")) << last_errors_;
    EXPECT_NE(std::string::npos, ProgressFile().find("Account:dave(Error:")) << ProgressFile();
}

// A mail server that accepts connections and says nothing until released.
class SilentServer {
public:
    SilentServer()
    {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            listen(m_listener, 8) == 0 &&
            getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~SilentServer() { close(m_listener); }
    uint16_t Port() const { return m_port; }
    // Waits for a client and keeps its connection open (without a greeting)
    // until the returned descriptor is closed.
    int AcceptOne(int seconds)
    {
        pollfd p{m_listener, POLLIN, 0};
        if (poll(&p, 1, seconds * 1000) != 1)
            return -1;
        return accept(m_listener, nullptr, nullptr);
    }

private:
    int m_listener = -1;
    uint16_t m_port = 0;
};

// While a run waits on a server that does not answer, it holds no database:
// another request writes at once, another user's page of the application
// through the real program answers within a second, and a second run
// passes over the busy application, says so and ends well.
TEST_F(ReceiveMailTest, ARunWaitingOnASilentServerHoldsNoDatabase)
{
    SilentServer silent;
    ASSERT_NE(0, silent.Port());
    AddServerAccount(silent.Port(), 0, false, false, "slow", "pw");
    lrtest::MakeUserDatabase(dir_, [](HDatabase& db) { cmdtest::AddUserRecord(db, "ann", "pw"); });
    GetSystemRoot()->SetPropertyInt("Version", 50);
    CommitAndReopen();
    fs::create_directories(dir_ + "/lr/page");
    fs::create_symlink(lrtest::BuiltProgram(), dir_ + "/lr.exe");
    lrtest::WriteFile(dir_ + "/lr/page/E.html", "");
    lrtest::WriteFile(dir_ + "/lr/page/Top.html", "'$Command.Mail.GetMailTop $BS\n'$Command.Mail.GetWorkIndexTop $BS\ntop opened\n");
    const std::map<std::string, std::string> cgi = {{"SERVER_NAME", "127.0.0.1"}, {"SERVER_PORT", "18999"},
                                                    {"SCRIPT_NAME", "/lr/lr.exe"}, {"REMOTE_ADDR", "192.0.2.7"},
                                                    {"X_KORVEL_LUMARIND_USER_DIR", dir_}};
    auto request = [&](const char* method, const std::string& query, const std::string& body,
                       const std::string& cookie) {
        auto env = cgi;
        env["REQUEST_METHOD"] = method;
        env["QUERY_STRING"] = query;
        if (!body.empty()) {
            env["CONTENT_TYPE"] = "application/x-www-form-urlencoded";
            env["CONTENT_LENGTH"] = std::to_string(body.size());
        }
        if (!cookie.empty())
            env["HTTP_COOKIE"] = cookie;
        return lrtest::RunProgram(dir_ + "/lr.exe", env, body);
    };
    const std::string cookie =
        lrtest::SessionCookie(request("POST", "", "_System=Login&_Login=1&_Account=ann&Password=pw&page=E", "").out);
    ASSERT_FALSE(cookie.empty());
    const pid_t first = StartProgram(nullptr, "first.out");
    const int client = silent.AcceptOne(20);
    ASSERT_GE(client, 0) << lrtest::ReadFile(dir_ + "/first.out");
    Reopen();

    // A held file would make this wait for the open's full retry time.
    const auto start = std::chrono::steady_clock::now();
    GetSystemRoot()->SetPropertyInt("Probe", 1);
    HMailApplication(aid_).GetMailTop(true)->SetPropertyInt("Probe", 1);
    CommitAndReopen();
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_LT(waited, std::chrono::seconds(1));
    EXPECT_EQ(1, HMailApplication(aid_).GetMailTop(false)->GetProperty("Probe").GetInt());
    Reopen();
    const auto pageStart = std::chrono::steady_clock::now();
    const lrtest::ProgramResult page = request("GET", "page=Top&BS=" + std::to_string(aid_), "", cookie);
    EXPECT_LT(std::chrono::steady_clock::now() - pageStart, std::chrono::seconds(1));
    EXPECT_NE(std::string::npos, page.out.find("top opened")) << page.out;

    const int status = RunProgram(nullptr);
    const std::string out = lrtest::ReadFile(dir_ + "/receive.out");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << out;
    EXPECT_NE(std::string::npos, out.find("Mail application " + std::to_string(aid_) +
                                          " is being received by another run: skipped"))
        << out;

    close(client);
    int firstStatus = 0;
    waitpid(first, &firstStatus, 0);
    Reopen();
    EXPECT_TRUE(WIFEXITED(firstStatus)) << firstStatus;
}

// A run killed at a point, then runs until nothing is left: every message
// once, byte-equal to what the server sent; the mailbox empty (leave off)
// or full (leave on).
struct KillCase {
    const char* point;
    bool imap;
    bool leave;
};

// A server with a certificate of its own making: refused with the
// certificate named (run, progress file, protocol log, the administrator's
// connection test), then trusted through the server's setting.
TEST_F(ReceiveMailTest, APrivateCertificateIsRefusedByNameAndTrustedThroughTheServerSetting)
{
    const std::string cert = dir_ + "/private-cert.pem";
    const std::string key = dir_ + "/private-key.pem";
    const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -addext "
                             "subjectAltName=DNS:localhost,IP:127.0.0.1 -days 2 -keyout " +
                             key + " -out " + cert + " >/dev/null 2>&1";
    ASSERT_EQ(0, std::system(make.c_str()));
    DovecotTestServer server;
    server.UseCertificate(lrtest::ReadFile(cert), lrtest::ReadFile(key));
    server.AddUser("private", "secret");
    server.Deliver("private", Message(1));
    ASSERT_TRUE(server.Start()) << server.Log();
    // The program's own trust: the system store only.
    CSSLSocket::SetTrustedCAFile(nullptr);
    uint32_t msid = 0;
    AddServerAccount(server.Port(Service::Pop3s), 1, false, false, "private", "secret", 0, &msid);
    HMailApplication(aid_).GetMailTop(true)->SetPropertyInt("Log", 1);
    CommitAndReopen();

    EXPECT_FALSE(Run());
    const std::string named = "証明書を検証できません (localhost: self";
    EXPECT_NE(std::string::npos, last_errors_.find(named)) << last_errors_;
    EXPECT_NE(std::string::npos, ProgressFile().find(named)) << ProgressFile();
    const std::string log = lrtest::ReadFile(dir_ + "/lr/log/mail/receive" + std::to_string(aid_) + ".log");
    EXPECT_NE(std::string::npos, log.find(named)) << log;
    EXPECT_TRUE(StoredMails().empty());

    const uint16_t port = server.Port(Service::Pop3s);
    EXPECT_EQ(MailNetError::ReceiveServerTestFailed, mailstoretest::Code([this, port] { TestReceiveServerConnection(*system_, "localhost", port, 1, false, false); }));
    EXPECT_NE(std::string::npos,
              std::string(GetGeneralSystem().GetProperty("ReplyString").GetText().GetText()).find(named));
    EXPECT_NO_THROW(TestReceiveServerConnection(*system_, "localhost", server.Port(Service::Pop3s), 1, false, false,
                                                cert.c_str()));

    GetMailServer(msid)->SetProperty("ReceiveCAFile", HValue(cert.c_str()));
    CommitAndReopen();
    EXPECT_FALSE(Run()) << last_errors_;
    EXPECT_EQ("", last_errors_);
    EXPECT_EQ(1u, StoredMails().size());
    EXPECT_EQ(0, server.CountMessages("private"));
}

class ReceiveKillTest : public ReceiveMailTest, public ::testing::WithParamInterface<KillCase> {};

TEST_P(ReceiveKillTest, KilledRunAndRerunStoreEachMessageExactlyOnce)
{
    const KillCase c = GetParam();
    DovecotTestServer server;
    server.AddUser("eve", "pw");
    const int total = 5;
    for (int i = 1; i <= total; ++i)
        server.Deliver("eve", Message(i));
    ASSERT_TRUE(server.Start()) << server.Log();
    const std::vector<std::string> expected = PoplibRetrieve(server.Port(Service::Pop3), "eve", "pw");
    ASSERT_EQ(static_cast<size_t>(total), expected.size());
    AddServerAccount(server.Port(c.imap ? Service::Imap : Service::Pop3), 0, c.imap, c.leave, "eve", "pw");

    EXPECT_TRUE(RunChildStoppingAt(c.point)) << c.point;
    for (int runs = 0; runs < 5; ++runs) {
        Run();
        if (HMailApplication(aid_).GetMailIndexTop(false)->GetProperty("ReceiveLeftover").IsEmpty())
            break;
    }
    Run();
    std::vector<std::string> stored = StoredMails();
    EXPECT_EQ(std::multiset<std::string>(expected.begin(), expected.end()),
              std::multiset<std::string>(stored.begin(), stored.end()))
        << c.point;
    EXPECT_EQ(c.leave ? total : 0, server.CountMessages("eve"));
    EXPECT_EQ(0, StagingFiles());
    EXPECT_EQ(total, HMailApplication(aid_).GetReceivedMap(false)->GetProperty("Count").GetInt());
}

INSTANTIATE_TEST_SUITE_P(Points, ReceiveKillTest,
                         ::testing::Values(KillCase{"receive.download", false, false}, KillCase{"receive.delete", false, false},
                                           KillCase{"receive.commit", false, false}, KillCase{"receive.download", true, true},
                                           KillCase{"receive.commit", true, false}, KillCase{"receive.delete", true, false}));

// Every point a run passes (a file closed, a raw file moved, the server
// told to delete, the journal dropped), killed in turn: after the killed run
// a message is gone from the server only when a copy of it is kept here, and
// after two more runs each message is one whole mail (index entry, work
// record, data record with subject, sender and body, raw file) and the
// mailbox is empty. Each round has an application and a mailbox of its own;
// the rounds before it are taken out of the workspace so the batch command
// passes only the points of this round.
class ReceiveSweepTest : public ReceiveMailTest, public ::testing::WithParamInterface<bool> {
protected:
    static constexpr int kMails = 3;
    static constexpr int kMaxRounds = 60;

    // Whether message i (its subject and body) is in text.
    static bool Holds(const std::string& text, int i)
    {
        return text.find("Subject: Message " + std::to_string(i) + "\r\n") != std::string::npos &&
               text.find("Body of message " + std::to_string(i) + ".") != std::string::npos;
    }
    bool KeptHere(int i)
    {
        std::error_code error;
        for (const auto& entry : fs::recursive_directory_iterator(StagingRoot(), error))
            if (entry.is_regular_file() && Holds(lrtest::ReadFile(entry.path().string()), i))
                return true;
        for (const std::string& text : StoredMails())
            if (Holds(text, i))
                return true;
        return false;
    }

    // A new application whose one account reads mailbox user; the previous
    // round's application leaves the workspace.
    void NewRound(DovecotTestServer& server, const std::string& user)
    {
        if (aid_ != 0) {
            ToCollection(Workspace()->GetObject("Mails"))->RemoveOID(aid_);
            CommitAndReopen();
        }
        aid_ = NewApplication();
        CommitAndReopen();
        for (int i = 1; i <= kMails; ++i)
            server.Deliver(user, Message(i));
        const bool imap = GetParam();
        AddServerAccount(server.Port(imap ? Service::Imap : Service::Pop3), 0, imap, false, user.c_str(), "pw");
    }

    void ExpectWholeMails(DovecotTestServer& server, const std::string& user, const std::string& round)
    {
        EXPECT_EQ(kMails, HMailApplication(aid_).GetReceivedMap(false)->GetProperty("Count").GetInt()) << round;
        for (int i = 1; i <= kMails; ++i) {
            const std::string id = "<m" + std::to_string(i) + "@example.jp>";
            HObject* entry = ToMap(HMailApplication(aid_).GetReceivedMessageIDMap(false))->Find(HValue(id.c_str()));
            ASSERT_NE(nullptr, entry) << round << " " << id;
            const uint32_t mid = entry->GetOID();
            EXPECT_NE(nullptr, HMailApplication(aid_).FindWorkMail(mid, false)) << round << " " << id;
            HObject* record =
                HMailApplication(aid_).FindReceivedMailData(mid, entry->GetProperty("DBID").GetDWord(), false);
            ASSERT_NE(nullptr, record) << round << " " << id;
            EXPECT_EQ("Message " + std::to_string(i), std::string(record->GetProperty("Subject").GetText().GetText()));
            EXPECT_EQ("sender" + std::to_string(i) + "@example.jp",
                      std::string(record->GetProperty("FromMail").GetText().GetText()));
            EXPECT_NE(std::string::npos, std::string(record->GetProperty("Data").GetText().GetText())
                                             .find("Body of message " + std::to_string(i) + "."))
                << round;
        }
        const std::vector<std::string> stored = StoredMails();
        EXPECT_EQ(static_cast<size_t>(kMails), stored.size()) << round;
        for (int i = 1; i <= kMails; ++i) {
            int copies = 0;
            for (const std::string& text : stored)
                copies += Holds(text, i) ? 1 : 0;
            EXPECT_EQ(1, copies) << round << " message " << i;
        }
        EXPECT_EQ(0, server.CountMessages(user)) << round;
        EXPECT_EQ(0, StagingFiles()) << round;
    }
};

TEST_P(ReceiveSweepTest, KilledAtEveryPointEachMailIsStoredOnceAndWhole)
{
#ifdef LR_ASAN
    // Dozens of program runs against a real server: the plain build's job.
    GTEST_SKIP() << "runs in the plain build";
#endif
    DovecotTestServer server;
    for (int round = 0; round <= kMaxRounds; ++round)
        server.AddUser("k" + std::to_string(round), "pw");
    ASSERT_TRUE(server.Start()) << server.Log();

    // Round 0 counts the points of an undisturbed run.
    const std::string trace = dir_ + "/points";
    NewRound(server, "k0");
    setenv("LR_FAULT_TRACE", trace.c_str(), 1);
    const int status = RunProgram(nullptr);
    unsetenv("LR_FAULT_TRACE");
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << lrtest::ReadFile(dir_ + "/receive.out");
    ExpectWholeMails(server, "k0", "undisturbed");
    std::vector<std::string> points;
    {
        const std::string text = lrtest::ReadFile(trace);
        for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            points.push_back(text.substr(start, end - start));
    }
    ASSERT_GE(points.size(), static_cast<size_t>(kMails));
    const int rounds = std::min(static_cast<int>(points.size()), kMaxRounds);

    for (int n = 1; n <= rounds && !HasFatalFailure(); ++n) {
        const std::string user = "k" + std::to_string(n);
        const std::string round = "killed at point " + std::to_string(n) + " (" + points[n - 1] + ")";
        NewRound(server, user);
        const std::string armed = "*@" + std::to_string(n);
        EXPECT_TRUE(RunChildStoppingAt(armed.c_str())) << round;
        const std::vector<std::string> left = server.Messages(user);
        for (int i = 1; i <= kMails; ++i) {
            bool onServer = false;
            for (const std::string& text : left)
                onServer = onServer || Holds(text, i);
            EXPECT_TRUE(onServer || KeptHere(i)) << round << ": message " << i << " lost";
        }
        Run();
        Run();
        EXPECT_EQ("", last_errors_) << round;
        ExpectWholeMails(server, user, round);
    }
}

// The same road disturbed at the system calls themselves, not at the points
// the program names: killed at a sample of every sync, rename and removal,
// a sync or write answering EIO or ENOSPC, and a disk that fills from a
// write on. After the disturbed run no message is gone from the server
// unless a whole copy of it is kept here, and a run that exits 0 has stored
// every message; after two more runs every message is one whole mail.
TEST_P(ReceiveSweepTest, DisturbedAtTheSystemCallsNoMessageIsLostOrTakenAsStored)
{
#ifdef LR_ASAN
    GTEST_SKIP() << "runs in the plain build";
#endif
    if (!syscallsweep::Available())
        GTEST_SKIP() << "the system-call injector was not built";
    constexpr int kUsers = 160;
    DovecotTestServer server;
    for (int round = 0; round <= kUsers; ++round)
        server.AddUser("d" + std::to_string(round), "pw");
    ASSERT_TRUE(server.Start()) << server.Log();

    const std::string trace = dir_ + "/syscalls";
    NewRound(server, "d0");
    const int status = RunDisturbed("", trace);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << lrtest::ReadFile(dir_ + "/receive.out");
    ExpectWholeMails(server, "d0", "undisturbed");
    const std::vector<syscallsweep::Round> rounds = syscallsweep::Rounds(trace, 30, 24, 12);
    ASSERT_GE(rounds.size(), static_cast<size_t>(kMails));
    ASSERT_LE(rounds.size(), static_cast<size_t>(kUsers)) << "more rounds than mailboxes";

    for (size_t n = 0; n < rounds.size() && !HasFatalFailure(); ++n) {
        const std::string user = "d" + std::to_string(n + 1);
        const std::string& round = rounds[n].what;
        NewRound(server, user);
        const int disturbed = RunDisturbed(rounds[n].fault, "");
        const std::string out = lrtest::ReadFile(dir_ + "/receive.out");
        const std::vector<std::string> left = server.Messages(user);
        for (int i = 1; i <= kMails; ++i) {
            bool onServer = false;
            for (const std::string& text : left)
                onServer = onServer || Holds(text, i);
            EXPECT_TRUE(onServer || KeptHere(i)) << round << ": message " << i << " lost";
        }
        if (WIFEXITED(disturbed) && WEXITSTATUS(disturbed) == 0)
            ExpectWholeMails(server, user, round + " (exit 0)");
        Run();
        Run();
        EXPECT_EQ("", last_errors_) << round;
        ExpectWholeMails(server, user, round + "; " + out);
    }
}

INSTANTIATE_TEST_SUITE_P(Protocols, ReceiveSweepTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Imap" : "Pop3"; });

}  // namespace
