// Receiving against servers that misbehave on purpose: each run ends within
// its bounds (time, memory, log and progress size), the accounts after the
// bad one are received, and the next normal run loses and doubles nothing.
// The servers are scripted here; the run is "lr -x Receive" in a process of
// its own, so that its time and peak memory are its own.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mailstore/MailApplication.h"
#include "tests/maillogic/ReceiveRunTestSupport.h"
#include "tests/mailnet/MailTestServer.h"

namespace {

namespace fs = std::filesystem;
using mailtest::MailTestConnection;
using mailtest::MailTestServer;

// The tag becomes both the subject and the Message-ID, so the tests give each mail a tag of its
// own and count stored mails by it. The text ends in a line break as long as body is empty or ends
// in one, which Stuffed's callers need before they append the closing dot line.
std::string Message(const std::string& tag, const std::string& body = "")
{
    return "From: Sender <sender@example.jp>\r\nTo: team@example.jp\r\nSubject: " + tag + "\r\nMessage-ID: <" + tag +
           "@example.jp>\r\n\r\nBody of " + tag + ".\r\n" + body;
}

// What a scripted mailbox holds; shared by the connections of one server.
struct Mailbox {
    // Held by the services for the whole of one command, its answer included. Add does not take
    // it, so the boxes are filled before their server is started.
    std::mutex mutex;
    std::vector<std::string> messages;
    // Runs parallel to messages: a deletion only sets the flag here and the text stays in place.
    // An index therefore means the same mail on each connection, and the identifiers built from it
    // ("uid-2", UID 101) stay stable between runs.
    std::vector<bool> deleted;
    void Add(const std::string& text)
    {
        messages.push_back(text);
        deleted.push_back(false);
    }
};

// A hook sees each command line ("" for the greeting) first: it answers
// kPass to leave the line to the normal server, kDone when it answered
// itself, kEnd to end the connection.
enum HookResult { kPass, kDone, kEnd };
using Hook = std::function<HookResult(const std::string& line, MailTestConnection& c)>;

// Waits until the client gives up (closes), at most 20 s.
HookResult WaitForClose(MailTestConnection& c)
{
    std::string line;
    // The deadline is looked at between lines only. It lies far beyond the 3 s account bound most
    // cases run with, so normally it is the client that closes first, and the 20 s merely keep a
    // broken client from holding the server thread.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end && c.ReadLine(line)) {
    }
    return kEnd;
}

// Sends the piece again and again until the client stops taking it (at
// most total bytes).
HookResult Flood(MailTestConnection& c, const std::string& piece, size_t total)
{
    // A failed write is the sign that the client has closed. With pieces of 65536 bytes and a
    // total of 512 MiB the loop ends after 8192 writes at the latest; the last piece may go past
    // total.
    for (size_t sent = 0; sent < total; sent += piece.size())
        if (!c.Write(piece))
            break;
    return kEnd;
}

// Doubles the dot at the start of a line, as POP3 asks, so that a body line "." is not taken for
// the end of the answer: "a\r\n.b\r\n" becomes "a\r\n..b\r\n". Neither a line end nor the closing
// dot is added here; callers append ".\r\n" and must pass text that ends in a line break.
std::string Stuffed(const std::string& text)
{
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t lf = text.find('\n', at);
        // A last line without a line feed runs to the end of the text, so the loop also finishes
        // on such input.
        const size_t end = lf == std::string::npos ? text.size() : lf + 1;
        if (text[at] == '.')
            out += '.';
        out.append(text, at, end - at);
        at = end;
    }
    return out;
}

// One scripted connection: the hook sees the greeting (as an empty line) and
// every line first and may answer it itself (kDone) or end the connection
// (kEnd); answer serves the rest and gives false to end the connection.
bool Serve(MailTestConnection& c, const Hook& hook, const char* greeting,
           const std::function<bool(const std::string&)>& answer)
{
    // An empty Hook, passed as nullptr, leaves each line to the normal server; this is how the
    // second, well-behaved connections are made.
    auto run = [&](const std::string& line) -> HookResult { return hook ? hook(line, c) : kPass; };
    // The hook comes before the greeting is written, so it can hold the greeting back: kDone means
    // it has sent its own, kEnd drops the client without one.
    HookResult r = run("");
    if (r == kEnd)
        return false;
    if (r == kPass)
        c.Write(greeting);
    std::string line;
    while (c.ReadLine(line)) {
        r = run(line);
        if (r == kEnd)
            return false;
        if (r == kDone)
            continue;
        if (!answer(line))
            return false;
    }
    return false;
}

// Builds the script of one POP3 connection. The lambda keeps its own reference to the box, so two
// connections made from the same box share its deletions: what the first run deleted is no longer
// listed in the second.
MailTestServer::Custom PopService(std::shared_ptr<Mailbox> box, Hook hook)
{
    return [box, hook](MailTestConnection& c, MailTestServer&) {
        return Serve(c, hook, "+OK ready\r\n", [&](const std::string& line) {
            std::lock_guard<std::mutex> lock(box->mutex);
            const size_t n = box->messages.size();
            // The argument starts at offset 5, after a four-letter command and a blank: "RETR 2"
            // gives 2. Anything without a number gives 0, which is never valid, so RETR and DELE
            // then end in -ERR. TOP is a letter shorter and reads its own number from offset 4.
            const int number = line.size() > 5 ? atoi(line.c_str() + 5) : 0;
            const bool valid = number >= 1 && static_cast<size_t>(number) <= n && !box->deleted[number - 1];
            std::string out;
            if (line.rfind("USER", 0) == 0 || line.rfind("PASS", 0) == 0) {
                out = "+OK\r\n";
            } else if (line.rfind("STAT", 0) == 0) {
                out = "+OK " + std::to_string(n) + " 1000\r\n";
            } else if (line.rfind("LIST", 0) == 0 || line.rfind("UIDL", 0) == 0) {
                const bool uidl = line[0] == 'U';
                out = "+OK\r\n";
                // Deleted mails are left out but the others keep their numbers: with the first of
                // two deleted, UIDL answers just "2 uid-2".
                for (size_t i = 0; i < n; ++i)
                    if (!box->deleted[i])
                        out += std::to_string(i + 1) + " " +
                               (uidl ? "uid-" + std::to_string(i + 1) : std::to_string(box->messages[i].size())) +
                               "\r\n";
                out += ".\r\n";
            } else if (line.rfind("RETR", 0) == 0 && valid) {
                out = "+OK\r\n" + Stuffed(box->messages[number - 1]) + ".\r\n";
            } else if (line.rfind("TOP", 0) == 0 && line.size() > 4 && atoi(line.c_str() + 4) >= 1 &&
                       static_cast<size_t>(atoi(line.c_str() + 4)) <= n) {
                const std::string& m = box->messages[atoi(line.c_str() + 4) - 1];
                // Headers and the blank line after them, whatever number of body lines was asked
                // for. The mail must contain a blank line, which Message always writes.
                out = "+OK\r\n" + Stuffed(m.substr(0, m.find("\r\n\r\n") + 4)) + ".\r\n";
            } else if (line.rfind("DELE", 0) == 0 && valid) {
                // Takes effect at once, not at QUIT as POP3 has it. A mail deleted just before the
                // connection drops is gone for the next run, so the test also notices a client
                // that deletes before it has stored.
                box->deleted[number - 1] = true;
                out = "+OK\r\n";
            } else if (line.rfind("QUIT", 0) == 0) {
                c.Write("+OK bye\r\n");
                return false;
            } else {
                out = "-ERR\r\n";
            }
            return c.Write(out);
        });
    };
}

// Builds the script of one IMAP connection, with the box shared as in PopService. Commands are
// recognised by a piece of their text, and whatever is not recognised gets a plain tagged OK.
MailTestServer::Custom ImapService(std::shared_ptr<Mailbox> box, Hook hook)
{
    return [box, hook](MailTestConnection& c, MailTestServer&) {
        return Serve(c, hook, "* OK ready\r\n", [&](const std::string& line) {
            const size_t blank = line.find(' ');
            // The tag keeps its blank, so it can be put straight before "OK": for "a1 SELECT
            // INBOX" it is "a1 " and the command "SELECT INBOX".
            const std::string tag = line.substr(0, blank + 1);
            const std::string command = blank == std::string::npos ? "" : line.substr(blank + 1);
            std::lock_guard<std::mutex> lock(box->mutex);
            // Maps sequence numbers to indexes, worked out anew for each command. With the first
            // of two mails deleted, alive is {1}: sequence number 1 now means the second mail,
            // while its UID stays 101. A STORE thus renumbers from the very next command, and
            // EXPUNGE has nothing left to do.
            std::vector<size_t> alive;
            for (size_t i = 0; i < box->messages.size(); ++i)
                if (!box->deleted[i])
                    alive.push_back(i);
            std::string out;
            auto has = [&](const char* text) { return command.find(text) != std::string::npos; };
            if (has("LOGIN")) {
            } else if (has("SELECT")) {
                out = "* " + std::to_string(alive.size()) + " EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n";
            } else if (has("STATUS")) {
                out = "* STATUS INBOX (MESSAGES " + std::to_string(alive.size()) + ")\r\n";
            } else if (has("SEARCH ALL")) {
                out = "* SEARCH";
                for (size_t k = 0; k < alive.size(); ++k)
                    out += " " + std::to_string(k + 1);
                out += "\r\n";
            } else if (has("FETCH 1:* UID")) {
                // This branch and the RFC822.SIZE one must stand before the general FETCH: there
                // "1:*" would be read as 1 and only the first mail sent.
                for (size_t k = 0; k < alive.size(); ++k)
                    out += "* " + std::to_string(k + 1) + " FETCH (UID " + std::to_string(alive[k] + 100) + ")\r\n";
            } else if (has("FETCH 1:* RFC822.SIZE")) {
                for (size_t k = 0; k < alive.size(); ++k)
                    out += "* " + std::to_string(k + 1) + " FETCH (RFC822.SIZE " +
                           std::to_string(box->messages[alive[k]].size()) + ")\r\n";
            } else if (has("FETCH ")) {
                // The number follows the six characters of "FETCH ". A 0 or a missing number wraps
                // round to a huge k, fails the comparison below and gets the tagged OK without
                // data.
                const size_t k = static_cast<size_t>(atoi(command.c_str() + 6)) - 1;
                if (k < alive.size()) {
                    std::string text = box->messages[alive[k]];
                    if (has("HEADER"))
                        text = text.substr(0, text.find("\r\n\r\n") + 4);
                    // The number in braces must be the exact byte count of the text that follows,
                    // since the client reads that many bytes without looking at line ends. It is
                    // therefore taken after a header request has shortened the text.
                    out = "* " + std::to_string(k + 1) + " FETCH (BODY[] {" + std::to_string(text.size()) + "}\r\n" +
                          text + ")\r\n";
                }
            } else if (has("STORE")) {
                // Only "a:b" and single numbers, as the client sends them.
                const std::string set = command.substr(6, command.find(' ', 6) - 6);
                size_t at = 0;
                // Goes through the pieces between commas: "1:3,5" gives from 1 to 3, then 5 to 5.
                // alive was built before the loop, so marking one mail does not shift the numbers
                // of the later ones in the same command.
                while (at < set.size()) {
                    size_t comma = set.find(',', at);
                    if (comma == std::string::npos)
                        comma = set.size();
                    const std::string piece = set.substr(at, comma - at);
                    const size_t colon = piece.find(':');
                    const int from = atoi(piece.c_str());
                    const int to = colon == std::string::npos ? from : atoi(piece.c_str() + colon + 1);
                    for (int k = from; k <= to; ++k)
                        if (k >= 1 && static_cast<size_t>(k) <= alive.size())
                            box->deleted[alive[k - 1]] = true;
                    at = comma + 1;
                }
            } else if (has("EXPUNGE")) {
                out = "* 0 RECENT\r\n";
            } else if (has("LOGOUT")) {
                c.Write("* BYE\r\n" + tag + "OK\r\n");
                return false;
            }
            return c.Write(out + tag + "OK done\r\n");
        });
    };
}

struct RunResult {
    // The raw value from wait4, to be read with WIFEXITED. The start value -1 does not count as a
    // normal exit, so a failed wait does not pass for a finished run.
    int status = -1;
    double seconds = 0;
    double cpuSeconds = 0;
    // Compared between two runs, not with a fixed limit: the misbehaving run may exceed the normal
    // one by 48 MiB. Holding the whole of the 64 MiB line in memory would already break that.
    long peakKiB = 0;
};

class ReceiveBoundsTest : public mailstoretest::ReceiveRunTest {
protected:
    ReceiveBoundsTest() : mailstoretest::ReceiveRunTest("lr-receive-bounds") {}

    // Lowered bounds, so that every case ends in a second or two.
    void WriteBounds(const std::string& extra = "")
    {
        // The extra lines go last and stay in the [Server] section. They repeat keys set above, so
        // the cases that raise a bound count on the later line being the one used.
        lrtest::WriteFile(dir_ + "/lr.ini", "[Server]\r\nReceiveCommandTimeout=1\r\nReceiveMessageTimeout=1\r\n"
                                            "ReceiveMinimumRate=100000000\r\nReceiveAccountTimeout=3\r\n"
                                            "ReceiveMaxMessageSize=2\r\nReceiveLogSize=1\r\n" +
                                                extra);
    }

    // "lr -x Receive" as its own process: its wait status, time and peak
    // memory.
    RunResult RunProgram()
    {
        // The order matters: the child opens the same data from disk and can see only what has
        // been committed by then.
        system_->Commit();
        system_->Close();
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
            const std::string out = dir_ + "/receive.out";
            const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            setenv("X_KORVEL_LUMARIND_USER_DIR", (dir_ + "/").c_str(), 1);
            setenv("TZ", "Asia/Tokyo", 1);
            // The child leaves by _exit, never by return or exit, so that it does not run the test
            // program's exit handlers or write its buffered output a second time. 126 and 127 also
            // satisfy WIFEXITED; that the program really ran shows in the progress file it leaves.
            if (chdir(dir_.c_str()) != 0)
                _exit(126);
            const std::string program = std::string(LR_TEST_BINARY_DIR) + "/lr";
            execl(program.c_str(), program.c_str(), "-x", "Receive", static_cast<char*>(nullptr));
            _exit(127);
        }
        RunResult result;
        rusage usage{};
        // wait4 gives the usage of this one child. The totals for all children would add up the
        // CPU time and keep the highest peak, so two runs could not be compared.
        wait4(pid, &result.status, 0, &usage);
        result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        result.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        // Linux gives this value in KiB.
        result.peakKiB = usage.ru_maxrss;
        Reopen();
        return result;
    }

    std::string Progress() { return lrtest::ReadFile(FileRoot() + "/Receive"); }
    std::string LogPath() { return dir_ + "/lr/log/mail/receive" + std::to_string(aid_) + ".log"; }
    uintmax_t FileSize(const std::string& path)
    {
        std::error_code error;
        const uintmax_t size = fs::file_size(path, error);
        // A file that cannot be read counts as empty, so a check against an upper limit holds for
        // it too.
        return error ? 0 : size;
    }

    // The subjects of the stored raw mails, one entry per stored file.
    std::multiset<std::string> StoredSubjects()
    {
        // A multiset, so that a mail stored twice is counted twice.
        std::multiset<std::string> out;
        std::error_code error;
        for (const auto& bucket : fs::directory_iterator(FileRoot(), error)) {
            // Only directories with a hyphen in their name are taken as mail folders; this passes
            // over the progress file and the other entries beside them.
            if (!bucket.is_directory() || bucket.path().filename().string().find('-') == std::string::npos)
                continue;
            for (const auto& f : fs::directory_iterator(bucket.path())) {
                const std::string text = lrtest::ReadFile(f.path().string());
                const size_t at = text.find("Subject: ");
                // Skips the nine characters of "Subject: " and stops at the line end: "Subject:
                // bad-1\r\n" gives "bad-1". A file without a subject goes in as "?", so it still
                // counts in the total.
                out.insert(at == std::string::npos ? "?" : text.substr(at + 9, text.find("\r\n", at) - at - 9));
            }
        }
        return out;
    }
};

struct BoundCase {
    const char* name;
    bool imap;
    Hook hook;
    // Looked for as a part of the progress text. It tells which bound ended the run, so a case
    // does not pass because some other limit happened to strike first.
    const char* reason;      // in the progress file
    const char* extra = "";  // more settings
    double cpuBound = 3;     // seconds of the run's own CPU
};

void PrintTo(const BoundCase& c, std::ostream* out)
{
    *out << c.name;
}

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer slows the program down, so the limits on wall and CPU time are multiplied by
// this. The memory and file size limits are not.
constexpr double kSlowdown = 4;
#else
constexpr double kSlowdown = 1;
#endif

// The first message line of a POP3 RETR n / IMAP FETCH n BODY.PEEK[].
bool IsRetrieve(const std::string& line, int n)
{
    // Both forms fix what follows the number, so 1 does not match message 10. The brackets must be
    // empty, which leaves requests for the headers alone to the normal server.
    return line == "RETR " + std::to_string(n) ||
           line.find("FETCH " + std::to_string(n) + " BODY.PEEK[]") != std::string::npos;
}

std::vector<BoundCase> Cases()
{
    // Two bytes short of 64 KiB, so that a piece with its line end comes to exactly 65536 bytes.
    const std::string flood(65536 - 2, 'x');
    return {
        {"pop greeting never sent", false,
         [](const std::string& line, MailTestConnection& c) { return line.empty() ? WaitForClose(c) : kPass; },
         "no complete answer"},
        {"imap log-in never answered", true,
         [](const std::string& line, MailTestConnection& c) {
             if (line.find("LOGIN") == std::string::npos)
                 return kPass;
             // An untagged line is valid but does not complete the command, so the client has
             // received something and must still give up waiting.
             c.Write("* OK thinking\r\n");
             return WaitForClose(c);
         },
         "no complete answer"},
        {"pop slow loris in the second message", false,
         [](const std::string& line, MailTestConnection& c) {
             if (!IsRetrieve(line, 2))
                 return kPass;
             const std::string text = "+OK\r\n" + Message("slow") + ".\r\n";
             // The 126 bytes take about 12.6 s at 100 ms each. Data keeps arriving, so a timeout
             // that starts again with each read would never strike; only a limit on the whole
             // message or account does.
             for (char ch : text) {
                 if (!c.Write(std::string(1, ch)))
                     break;
                 std::this_thread::sleep_for(std::chrono::milliseconds(100));
             }
             return kEnd;
         },
         "no complete answer"},
        {"imap literal shorter than announced", true,
         [](const std::string& line, MailTestConnection& c) {
             if (!IsRetrieve(line, 1))
                 return kPass;
             // Announces 500 bytes and sends 18, then keeps the connection open: the client has to
             // give up on the 482 that never come.
             c.Write("* 1 FETCH (BODY[] {500}\r\nSubject: short\r\n\r\n");
             return WaitForClose(c);
         },
         "no complete answer"},
        {"pop endless message", false,
         [flood](const std::string& line, MailTestConnection& c) {
             if (!IsRetrieve(line, 1))
                 return kPass;
             c.Write("+OK\r\nSubject: endless\r\n\r\n");
             return Flood(c, flood + "\r\n", 512u << 20);
         },
         "larger than"},
        {"pop endless line without line end", false,
         [flood](const std::string& line, MailTestConnection& c) {
             if (!IsRetrieve(line, 1))
                 return kPass;
             // There is no line end from here on, so a client that checks the size only at the end
             // of each line would gather data without limit.
             c.Write("+OK\r\nSubject: endless\r\n\r\n");
             return Flood(c, flood, 512u << 20);
         },
         "larger than"},
        // A large bound: the data is looked at once, never searched again.
        {"pop line of 64 MiB", false,
         [flood](const std::string& line, MailTestConnection& c) {
             if (!IsRetrieve(line, 1))
                 return kPass;
             c.Write("+OK\r\nSubject: long\r\n\r\n");
             return Flood(c, flood, 512u << 20);
         },
         "larger than", "ReceiveMaxMessageSize=64\r\nReceiveMessageTimeout=20\r\nReceiveAccountTimeout=20\r\n"},
        {"imap untagged flood", true,
         [](const std::string& line, MailTestConnection& c) {
             if (line.find("SELECT") == std::string::npos)
                 return kPass;
             std::string lines;
             // Gathers whole lines only, so that the pieces join without a broken line between
             // them. Each line is valid by itself; it is their total that must be bounded.
             while (lines.size() < 65536)
                 lines += "* 1 RECENT\r\n";
             return Flood(c, lines, 512u << 20);
         },
         "longer than"},
        {"imap literal beyond any file", true,
         [](const std::string& line, MailTestConnection& c) {
             if (!IsRetrieve(line, 1))
                 return kPass;
             // The number does not fit in 32 bits, and no data follows. The client must refuse it
             // by the announcement alone: if it waited for the data, the reason would be a timeout
             // and not "announces".
             c.Write("* 1 FETCH (BODY[] {99999999999}\r\n");
             return WaitForClose(c);
         },
         "announces"},
        {"pop drop in the middle of a message", false,
         [](const std::string& line, MailTestConnection& c) {
             if (!IsRetrieve(line, 1))
                 return kPass;
             c.Write("+OK\r\nSubject: cut\r\n\r\npart of it");
             return kEnd;
         },
         "closed the connection"},
        // The FETCH of message 2 went along with that of message 1: what
        // came whole stays received, once; the next run takes the rest.
        {"imap drop in the middle of the message asked for ahead", true,
         [](const std::string& line, MailTestConnection& c) {
             if (!IsRetrieve(line, 2))
                 return kPass;
             c.Write("* 2 FETCH (BODY[] {500}\r\nSubject: cut\r\n\r\npart of it");
             return kEnd;
         },
         "closed the connection"},
        {"pop megabyte status line", false,
         [](const std::string& line, MailTestConnection& c) {
             if (line.rfind("PASS", 0) != 0)
                 return kPass;
             // Longer than the 4096 bytes allowed for the progress file and the 512 KiB for the
             // log, so the case passes only if both shorten what the server said. The connection
             // then goes on as normal.
             c.Write("-ERR " + std::string(1000000, 'x') + "\r\n");
             return kDone;
         },
         ""},
    };
}

class ReceiveBoundsCaseTest : public ReceiveBoundsTest, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(ReceiveBoundsCaseTest, EndsWithinItsBoundsAndLaterAccountsAreReceived)
{
    const BoundCase& c = GetParam();
    WriteBounds(c.extra);
    auto bad = std::make_shared<Mailbox>();
    bad->Add(Message("bad-1"));
    bad->Add(Message("bad-2"));
    auto good = std::make_shared<Mailbox>();
    good->Add(Message("good-1"));
    MailTestServer badServer;
    MailTestServer goodServer;
    auto serve = c.imap ? ImapService : PopService;
    // The hook rules the first connection, which belongs to the first run. The second connection
    // serves the same box without it, so the next run is offered whatever the first did not
    // delete.
    badServer.Add(serve(bad, c.hook)).NextConnection().Add(serve(bad, nullptr));
    goodServer.Add(PopService(good, nullptr)).NextConnection().Add(PopService(good, nullptr));
    badServer.Start();
    goodServer.Start();
    // The misbehaving account is added before the good one, so that the good one has to wait for
    // its end.
    AddServerAccount(badServer.Port(), 0, c.imap, false, "bad", "pw");
    AddServerAccount(goodServer.Port(), 0, false, false, "good", "pw");
    HMailApplication(aid_).GetMailTop(true)->SetPropertyInt("Log", 1);
    CommitAndReopen();

    const RunResult first = RunProgram();
    EXPECT_TRUE(WIFEXITED(first.status)) << first.status;
    // Cases with extra settings raise the account timeout to 20 s, which the 8 s for the others
    // would not cover.
    const double wallBound = std::string(c.extra).empty() ? 8 : 30;
    EXPECT_LT(first.seconds, wallBound * kSlowdown);
    // Waiting costs hardly any CPU, so this catches what the wall time does not: a busy loop, or
    // data searched again with each block that arrives.
    EXPECT_LT(first.cpuSeconds, c.cpuBound * kSlowdown);
    const std::string progress = Progress();
    EXPECT_NE(std::string::npos, progress.find("Account:bad(Error:")) << progress;
    EXPECT_NE(std::string::npos, progress.find(c.reason)) << progress;
    EXPECT_NE(std::string::npos, progress.find("Account:good(1)")) << progress;
    EXPECT_EQ(1u, StoredSubjects().count("good-1")) << progress;
    // One bounded line per step; the log keeps a prefix of each entry.
    EXPECT_LT(FileSize(FileRoot() + "/Receive"), 4096u) << progress;
    EXPECT_LT(FileSize(LogPath()), 512u * 1024);
    // A message broken off half way must not leave its temporary file behind.
    EXPECT_EQ(0, StagingFiles());

    // A normal second run: every message once.
    const RunResult second = RunProgram();
    EXPECT_TRUE(WIFEXITED(second.status)) << second.status;
    // Joined only now, because each server still had its second connection to serve.
    badServer.Join();
    goodServer.Join();
    const std::multiset<std::string> subjects = StoredSubjects();
    EXPECT_EQ(1u, subjects.count("bad-1")) << Progress();
    EXPECT_EQ(1u, subjects.count("bad-2")) << Progress();
    EXPECT_EQ(1u, subjects.count("good-1"));
    // The total also rules out fragments: a stored "cut" or "endless" would be a fourth entry.
    EXPECT_EQ(3u, subjects.size());
    // The servers sent hundreds of MiB where they flood: the run's memory
    // stays near that of the normal run.
    EXPECT_LT(first.peakKiB, second.peakKiB + 48 * 1024) << first.peakKiB << " KiB against " << second.peakKiB;
}

INSTANTIATE_TEST_SUITE_P(Servers, ReceiveBoundsCaseTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<BoundCase>& info) {
                             std::string name;
                             // GoogleTest takes only letters, digits and underscores in these
                             // names: "pop line of 64 MiB" becomes "pop_line_of_64_MiB". Two cases
                             // must therefore differ in more than their punctuation.
                             for (const char* p = info.param.name; *p != '\0'; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// A run's 100 messages are shared: two accounts with 70 each get 50 each,
// the rest comes with the next run.
TEST_F(ReceiveBoundsTest, TheMessagesOfARunAreSharedBetweenTheAccounts)
{
    WriteBounds();
    std::vector<std::shared_ptr<Mailbox>> boxes;
    std::vector<std::unique_ptr<MailTestServer>> servers;
    for (int a = 0; a < 2; ++a) {
        boxes.push_back(std::make_shared<Mailbox>());
        for (int i = 1; i <= 70; ++i)
            boxes.back()->Add(Message("m" + std::to_string(a) + "-" + std::to_string(i)));
        servers.push_back(std::make_unique<MailTestServer>());
        // One connection for each of the two runs, on the same box, so the second offers only what
        // the first left.
        servers.back()->Add(PopService(boxes.back(), nullptr)).NextConnection().Add(PopService(boxes.back(), nullptr));
        servers.back()->Start();
        AddServerAccount(servers.back()->Port(), 0, false, false, a == 0 ? "first" : "second", "pw");
    }
    // Comes back true while mails remain: 100 of the 140 are taken, 40 are left. The second run
    // takes those, 20 from each account, and gives false.
    ASSERT_TRUE(Run()) << last_errors_;
    const std::string progress = lrtest::ReadFile(FileRoot() + "/Receive");
    EXPECT_NE(std::string::npos, progress.find("Account:first(70)\r\n"));
    EXPECT_NE(std::string::npos, progress.find("Account:second(70)\r\n"));
    EXPECT_EQ(2u, [&] {
        size_t n = 0;
        // Counts the lines that say 50, one for each account. The line end in the search text
        // keeps a longer number from matching.
        for (size_t at = 0; (at = progress.find("Received:50\r\n", at)) != std::string::npos; ++at)
            ++n;
        return n;
    }()) << progress;
    EXPECT_FALSE(Run()) << last_errors_;
    for (auto& server : servers)
        server->Join();
    const std::multiset<std::string> subjects = StoredSubjects();
    EXPECT_EQ(140u, subjects.size());
    // The total alone could hide one mail lost and another doubled; 140 different subjects among
    // 140 files rule that out.
    EXPECT_EQ(140u, std::set<std::string>(subjects.begin(), subjects.end()).size());
}

// A mailbox of a million messages is listed in time linear in its size.
TEST_F(ReceiveBoundsTest, AMillionMessageImapMailboxIsListedQuickly)
{
    WriteBounds("ReceiveMaxMessageSize=64\r\nReceiveCommandTimeout=20\r\nReceiveAccountTimeout=30\r\n");
    constexpr int kCount = 1000000;
    // Stays empty: the million messages exist only in the hook's answers, so the test need not
    // hold them.
    auto box = std::make_shared<Mailbox>();
    MailTestServer server;
    server.Add(ImapService(box, [](const std::string& line, MailTestConnection& c) {
        const std::string tag = line.substr(0, line.find(' ') + 1);
        std::string out;
        if (line.find("SELECT") != std::string::npos) {
            out = "* " + std::to_string(kCount) + " EXISTS\r\n* OK [UIDVALIDITY 9] ok\r\n";
        } else if (line.find("STATUS") != std::string::npos) {
            out = "* STATUS INBOX (MESSAGES " + std::to_string(kCount) + ")\r\n";
        } else if (line.find("SEARCH ALL") != std::string::npos) {
            // All the numbers go into one line of nearly 7 MB, so a reader that searches the line
            // from its start with each block would show up in the CPU time.
            out = "* SEARCH";
            for (int i = 1; i <= kCount; ++i)
                out += " " + std::to_string(i);
            out += "\r\n";
        } else if (line.find("FETCH 1:* UID") != std::string::npos) {
            for (int i = 1; i <= kCount; ++i)
                out += "* " + std::to_string(i) + " FETCH (UID " + std::to_string(i) + ")\r\n";
        } else if (line.find("FETCH 1:* RFC822.SIZE") != std::string::npos) {
            // No sizes: nothing is fetched, only listed.
        } else {
            // Commands not covered above, such as the log-in, go to the normal server.
            return kPass;
        }
        return c.Write(out + tag + "OK done\r\n") ? kDone : kEnd;
    }));
    server.Start();
    AddServerAccount(server.Port(), 0, true, true, "big", "pw");
    const RunResult run = RunProgram();
    server.Join();
    EXPECT_TRUE(WIFEXITED(run.status)) << run.status;
    EXPECT_NE(std::string::npos, Progress().find("Account:big(1000000)")) << Progress();
    // Work that grows with the square of the count would need some 10^12 steps here, far more than
    // 10 s allow, while a single pass fits easily.
    EXPECT_LT(run.cpuSeconds, 10 * kSlowdown);
}

}  // namespace
