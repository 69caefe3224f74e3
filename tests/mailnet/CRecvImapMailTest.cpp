/*
 * Plays scripted IMAP sessions against CRecvImapMail, and in two closing tests against CImap, and
 * checks both the client's results and the commands the server saw. A script is a queue of steps
 * added to a MailTestServer before Start; each step reads or answers a part of the session, so the
 * steps have to stand in the order in which the client sends its commands. OpenInbox and the
 * helpers built on it supply the common opening, after which a test adds its own steps. Tests with
 * a server start it, drive the client and then call Join, and many look at the recorded failures
 * and lines after that. The pipeline tests add whole-message FETCH steps that can hold back, mix,
 * refuse or break off their answers.
 */
#include "mailnet/CRecvImapMail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/HByteBuffer.h"
#include "core/HFile.h"
#include "mailnet/CImap.h"
#include "mailnet/CMimeEntity.h"
#include "tests/TestSupport.h"
#include "tests/mailnet/MailTestServer.h"
#include "tests/mailnet/MailTestText.h"

namespace {

using mailtest::MailTestConnection;
using mailtest::MailTestServer;
using namespace std::string_literals;

// Reads one tagged command whose text after the tag begins with `command`,
// then sends the reply pieces (a short pause between them) with every "$T"
// replaced by the command's tag.
MailTestServer& Command(MailTestServer& server, const std::string& command, std::vector<std::string> pieces)
{
    // The command and the pieces are captured by copy because the step runs later, when the client
    // connects, and the parameters of this function are gone by then.
    return server.Add([command, pieces](MailTestConnection& c, MailTestServer& s) {
        std::string line;
        if (!c.ReadLine(line)) {
            s.Fail("connection ended while expecting " + command);
            return false;
        }
        s.Record(line);
        // A line without a blank becomes the tag as a whole and leaves the rest empty, so it fails
        // the comparison below instead of making substr throw.
        const size_t blank = line.find(' ');
        const std::string tag = line.substr(0, blank);
        const std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
        // Compares only the first command.size() characters, so a short command such as "LOGIN"
        // accepts any arguments, while a full one such as "SELECT INBOX" pins them down. Whatever
        // follows the given text is not checked.
        if (rest.compare(0, command.size(), command) != 0) {
            s.Fail("expected '" + command + "', got '" + line + "'");
            return false;
        }
        for (size_t i = 0; i < pieces.size(); ++i) {
            if (i > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
            std::string bytes = pieces[i];
            // The search goes on behind the inserted tag, so text that came from the client is not
            // scanned again. With the tag "7-Tag", "$T OK" becomes "7-Tag OK" and the next search
            // starts at offset 5; starting at the same place would loop forever on a tag that
            // itself held "$T".
            for (size_t at = bytes.find("$T"); at != std::string::npos; at = bytes.find("$T", at + tag.size()))
                bytes.replace(at, 2, tag);
            if (!c.Write(bytes))
                return false;
        }
        return true;
    });
}

MailTestServer& Command(MailTestServer& server, const std::string& command, const std::string& reply)
{
    return Command(server, command, std::vector<std::string>{reply});
}

// Answers LOGOUT until the client goes away.
void AnswerLogoutUntilClosed(MailTestServer& server)
{
    // Each line is recorded before it is looked at, so a command other than LOGOUT gets no answer
    // but can still be found through SawLine or Lines afterwards. A client that sends no LOGOUT at
    // all is not reported as a failure here.
    server.Add([](MailTestConnection& c, MailTestServer& s) {
        std::string line;
        while (c.ReadLine(line)) {
            s.Record(line);
            const size_t blank = line.find(' ');
            // The comparison cannot throw when the blank is the last character: blank + 1 then
            // equals the length, which compare accepts as an empty rest. The write, and with it
            // the chance to leave the loop early, comes only after a LOGOUT has matched.
            if (blank != std::string::npos && line.compare(blank + 1, 6, "LOGOUT") == 0 &&
                !c.Write("* BYE\r\n" + line.substr(0, blank) + " OK bye\r\n"))
                break;
        }
        return false;
    });
}

// Greeting, LOGIN, SELECT and STATUS of an INBOX of `messages` messages.
void OpenInbox(MailTestServer& server, int messages)
{
    // The steps follow the order of the client's own opening: greeting, LOGIN, SELECT, STATUS. The
    // count is given twice, as EXISTS and as MESSAGES, and the two agree here; a test that wants
    // them to differ has to write its own steps.
    server.Reply("* OK IMAP ready\r\n");
    Command(server, "LOGIN \"alice\" \"s3cret\"", "$T OK logged in\r\n");
    Command(server, "SELECT INBOX", "* " + std::to_string(messages) + " EXISTS\r\n$T OK [READ-WRITE] done\r\n");
    Command(server, "STATUS INBOX (MESSAGES)",
            "* STATUS INBOX (MESSAGES " + std::to_string(messages) + ")\r\n$T OK done\r\n");
}

// An INBOX of one message (number 1, UID 9, 90 bytes), opened and listed.
void OpenInboxOfOne(MailTestServer& server)
{
    OpenInbox(server, 1);
    Command(server, "SEARCH ALL", "* SEARCH 1\r\n$T OK\r\n");
    Command(server, "FETCH 1:* UID", "* 1 FETCH (UID 9)\r\n$T OK\r\n");
    Command(server, "FETCH 1:* RFC822.SIZE", "* 1 FETCH (RFC822.SIZE 90)\r\n$T OK\r\n");
}

// Starts the server (answering LOGOUT until the client goes), opens alice's
// INBOX on it and quits: the count Open gave and the error code after it.
std::pair<int, int> OpenAndQuit(MailTestServer& server)
{
    // The LOGOUT step has to be queued behind the caller's steps and before Start, so a caller
    // adds everything else first and must not start the server itself.
    AnswerLogoutUntilClosed(server);
    server.Start();
    CRecvImapMail imap("127.0.0.1", "alice", "s3cret", 0, server.Port());
    const int count = imap.Open(nullptr);
    // Read before Quit, so that the pair describes what Open left behind and not the outcome of
    // logging out. Join comes after Quit because the last step keeps reading until the client has
    // gone.
    const int error = imap.GetErrorCode();
    imap.Quit();
    server.Join();
    return {count, error};
}

using mailtest::HeaderValue;

class CRecvImapMailTest : public lrtest::ScratchDirTest {
protected:
    CRecvImapMailTest() : ScratchDirTest("lr-imap") {}
};

// Runs one session from Open to Quit and checks the lists, a header, a whole message, the deletion
// and the log. The replies are arranged so that taking them in order of arrival, or ending a
// message at the first line with the tag, gives wrong results.
TEST_F(CRecvImapMailTest, FullSessionListsFetchesRetrievesAndDeletes)
{
    const std::string header = "Subject: hello\r\nFrom: a@example.com\r\n\r\n";

    MailTestServer server;
    OpenInbox(server, 3);
    // The search order 5, 3, 4 differs from the order of the UID and size replies, so those have
    // to be matched by message number. UID 103 arrives first but belongs to message 3, which
    // stands at index 1.
    Command(server, "SEARCH ALL", "* SEARCH 5 3 4\r\n$T OK done\r\n");
    Command(server, "FETCH 1:* UID",
            "* 3 FETCH (UID 103)\r\n* 4 FETCH (FLAGS (\\Seen) UID 104)\r\n* 5 FETCH (UID 105)\r\n$T OK done\r\n");
    // Message 5 is answered before message 4, and the size of message 4 is no number. It is
    // expected as -1, which sets it apart from the 0 that MalformedFetchLinesAreSkippedSafely
    // expects where no size was given at all.
    Command(server, "FETCH 1:* RFC822.SIZE",
            "* 3 FETCH (RFC822.SIZE 300)\r\n* 5 FETCH (RFC822.SIZE 500)\r\n* 4 FETCH (RFC822.SIZE x)\r\n$T OK\r\n");
    // The header literal arrives in three pieces.
    Command(server, "FETCH 5 BODY.PEEK[HEADER]",
            {"* 5 FETCH (BODY[HEADER] {" + std::to_string(header.size()) + "}\r\nSubject: he",
             "llo\r\nFrom: a@exam", "ple.com\r\n\r\n)\r\n$T OK done\r\n"});
    // The message holds a line that begins with the command's own tag.
    std::string message;
    // Written out by hand because the message text contains the tag, which is known only once the
    // command has been read. The step fills message before it sends any of it, so the test can
    // compare against it after Retrieve has returned.
    server.Add([&message](MailTestConnection& c, MailTestServer& s) {
        std::string line;
        if (!c.ReadLine(line))
            return false;
        s.Record(line);
        const std::string tag = line.substr(0, line.find(' '));
        if (line != tag + " FETCH 3 BODY.PEEK[]") {
            s.Fail("unexpected " + line);
            return false;
        }
        message = "Subject: body\r\n\r\n" + tag + " OK not the end\r\nlast line\r\n";
        // The first write carries 20 bytes of the literal: 17 for the subject line with its blank
        // line, then the first 3 of the line that begins with the tag. The announced length alone
        // can tell where the message ends, and the FLAGS behind the literal must not get into the
        // file.
        return c.Write("* 3 FETCH (BODY[] {" + std::to_string(message.size()) + "}\r\n" + message.substr(0, 20)) &&
               c.Write(message.substr(20) + " FLAGS (\\Seen))\r\n" + tag + " OK done (0.001 secs)\r\n");
    });
    // Indexes 0, 1 and 2 stand for messages 5, 3 and 4, which the client has to sort and join into
    // the single run 3:5.
    Command(server, "STORE 3:5 FLAGS (\\Deleted)", "* 3 FETCH (FLAGS (\\Deleted))\r\n$T OK done\r\n");
    // The number 3 comes three times because IMAP renumbers after each removal: once message 3 is
    // gone, the old 4 is the new 3, and then the old 5.
    Command(server, "EXPUNGE", "* 3 EXPUNGE\r\n* 3 EXPUNGE\r\n* 3 EXPUNGE\r\n$T OK done\r\n");
    Command(server, "LOGOUT", "* BYE\r\n$T OK bye\r\n");
    server.Start();

    const std::string log = scratch_.File("imap.log");
    {
        CRecvImapMail imap("127.0.0.1", "alice", "s3cret", 0, server.Port());
        ASSERT_EQ(imap.Open(log.c_str()), 3) << imap.GetErrorCode();
        EXPECT_EQ(imap.GetErrorCode(), 0);
        const char* const* uids = imap.GetUIDList();
        ASSERT_NE(uids, nullptr);
        // Indexes follow the order of SEARCH ALL: 5, 3, 4.
        EXPECT_STREQ(uids[0], "105");
        EXPECT_STREQ(uids[1], "103");
        EXPECT_STREQ(uids[2], "104");
        const int32_t* sizes = imap.GetSizeList();
        ASSERT_NE(sizes, nullptr);
        EXPECT_EQ(sizes[0], 500);
        EXPECT_EQ(sizes[1], 300);
        EXPECT_EQ(sizes[2], -1);

        CMimeEntity entity;
        ASSERT_TRUE(imap.GetHeader(0, &entity));
        EXPECT_EQ(HeaderValue(entity, "Subject"), "hello");
        EXPECT_EQ(HeaderValue(entity, "From"), "a@example.com");

        const std::string path = scratch_.File("msg.eml");
        HFile file;
        ASSERT_TRUE(file.Open(path.c_str(), kFileCreate | kFileReadWrite | kFileBinary | kFileShareDenyAll));
        ASSERT_TRUE(imap.Retrieve(1, &file));
        // The message's log entries are out when Retrieve returns, before
        // the caller syncs the file.
        EXPECT_NE(lrtest::ReadFile(log).find("Data Received: " + std::to_string(message.size()) + " bytes."),
                  std::string::npos);
        file.Close();

        const int indexes[] = {0, 1, 2};
        EXPECT_TRUE(imap.Delete(indexes, 3));
        EXPECT_TRUE(imap.Quit());
        // The first Quit ended the session, so a second one has nothing to end and says so by its
        // result.
        EXPECT_FALSE(imap.Quit());
        // The lists outlive the session.
        EXPECT_STREQ(imap.GetUIDList()[1], "103");
    }
    server.Join();
    EXPECT_TRUE(server.Failures().empty()) << server.Failures()[0];
    EXPECT_EQ(lrtest::ReadFile(scratch_.File("msg.eml")), message);

    // The log shows the user name but masks the password. Of the message it holds the subject line
    // and the byte count, while the last line of the body must not appear.
    const std::string text = lrtest::ReadFile(log);
    EXPECT_NE(text.find("LOGIN \"alice\" ***\r\n"), std::string::npos);
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    EXPECT_NE(text.find("Subject: body"), std::string::npos);
    EXPECT_EQ(text.find("last line"), std::string::npos);
    EXPECT_NE(text.find("Data Received: " + std::to_string(message.size()) + " bytes."), std::string::npos);
}

TEST_F(CRecvImapMailTest, PasswordIsQuotedAndMaskedInTheLog)
{
    MailTestServer server;
    server.Reply("* OK ready\r\n");
    // On the wire a backslash or a double quote inside a quoted string takes a backslash in front:
    // al\ice goes out as "al\\ice" and pa"ss as "pa\"ss". The C++ literal doubles these once more.
    Command(server, "LOGIN \"al\\\\ice\" \"pa\\\"ss\"", "$T NO [AUTHENTICATIONFAILED] bad\r\n");
    AnswerLogoutUntilClosed(server);
    server.Start();
    const std::string log = scratch_.File("login.log");
    {
        // No Quit is called here. The end of the block destroys the client, the LOGOUT step sees
        // the connection end, and only then can Join return.
        CRecvImapMail imap("127.0.0.1", "al\\ice", "pa\"ss", 0, server.Port());
        EXPECT_EQ(imap.Open(log.c_str()), 0);
        EXPECT_EQ(imap.GetErrorCode(), CRecvImapMail::kErrorLogin);
        ASSERT_NE(imap.GetReplyString(), nullptr);
        EXPECT_NE(std::string(imap.GetReplyString()).find("AUTHENTICATIONFAILED"), std::string::npos);
    }
    server.Join();
    EXPECT_TRUE(server.Failures().empty()) << server.Failures()[0];
    // A refused log-in does not log out (there was no session).
    EXPECT_FALSE(server.SawLine("LOGOUT"));
    const std::string text = lrtest::ReadFile(log);
    EXPECT_NE(text.find("LOGIN \"al\\\\ice\" ***\r\n"), std::string::npos);
    // Looks for the password in its escaped form, since that is how it stood in the command that
    // was logged.
    EXPECT_EQ(text.find("pa\\\"ss"), std::string::npos);
}

TEST_F(CRecvImapMailTest, MailboxEdgeCases)
{
    {
        // An empty INBOX opens with count 0 and no error.
        MailTestServer server;
        // No SEARCH or FETCH is scripted behind the opening, so with a count of 0 the client has
        // to skip the listing. A command sent all the same would get no answer from the LOGOUT
        // step.
        OpenInbox(server, 0);
        EXPECT_EQ(OpenAndQuit(server), std::make_pair(0, 0));
    }
    {
        // STATUS refused on the selected mailbox: count 0, whatever the text.
        MailTestServer server;
        server.Reply("* OK ready\r\n");
        Command(server, "LOGIN", "$T OK\r\n");
        Command(server, "SELECT INBOX", "* 2 EXISTS\r\n$T OK\r\n");
        // The refusal carries a MESSAGES text and SELECT has already reported 2 messages, yet
        // neither 7 nor 2 may come out as the count.
        Command(server, "STATUS", "$T NO (MESSAGES 7) refused\r\n");
        EXPECT_EQ(OpenAndQuit(server), std::make_pair(0, 0));
    }
    {
        // UID FETCH not answered with OK: the count stands, the error is 15.
        MailTestServer server;
        OpenInbox(server, 2);
        Command(server, "SEARCH ALL", "* SEARCH 1 2\r\n$T OK done\r\n");
        Command(server, "FETCH 1:* UID", "$T BAD no\r\n");
        EXPECT_EQ(OpenAndQuit(server), std::make_pair(2, static_cast<int>(CRecvImapMail::kErrorCommand)));
    }
}

TEST_F(CRecvImapMailTest, GreetingAndServerFailures)
{
    {
        // A greeting that is no untagged line fails, and never as success.
        MailTestServer server;
        server.Reply("+OK I am POP3\r\n");
        // The count is 0 for an empty mailbox too, as MailboxEdgeCases shows, so the error code is
        // the one thing that tells this failure from success.
        EXPECT_EQ(OpenAndQuit(server), std::make_pair(0, 16));
    }
    {
        // The server closes in the middle of the header literal.
        MailTestServer server;
        OpenInboxOfOne(server);
        // The literal announces 90 bytes but only the 12 of "Subject: cut" arrive before the
        // connection closes. GetHeader has to fail rather than pass on the part it has.
        Command(server, "FETCH 1 BODY.PEEK[HEADER]", "* 1 FETCH (BODY[HEADER] {90}\r\nSubject: cut");
        server.Close();
        server.Start();
        CRecvImapMail imap("127.0.0.1", "alice", "s3cret", 0, server.Port());
        ASSERT_EQ(imap.Open(nullptr), 1);
        CMimeEntity entity;
        EXPECT_FALSE(imap.GetHeader(0, &entity));
        EXPECT_EQ(imap.GetErrorCode(), 0);  // reported by the result alone
        // The mailbox holds one message, so 0 is the one valid index; 1 and -1 lie just outside on
        // either side.
        EXPECT_FALSE(imap.GetHeader(1, &entity));
        EXPECT_FALSE(imap.GetHeader(-1, &entity));
        imap.Quit();
        server.Join();
    }
    {
        // A literal announced beyond any file size is refused, not awaited.
        MailTestServer server;
        OpenInboxOfOne(server);
        // The announced length does not fit into 32 bits, and only 12 bytes follow. The LOGOUT
        // step then keeps the connection open, so neither more data nor a close would ever end a
        // wait for the rest.
        Command(server, "FETCH 1 BODY.PEEK[]", "* 1 FETCH (BODY[] {99999999999}\r\nSubject: x\r\n");
        AnswerLogoutUntilClosed(server);
        server.Start();
        CRecvImapMail imap("127.0.0.1", "alice", "s3cret", 0, server.Port());
        ASSERT_EQ(imap.Open(nullptr), 1);
        const std::string path = scratch_.File("none.eml");
        HFile file;
        ASSERT_TRUE(file.Open(path.c_str(), kFileCreate | kFileReadWrite | kFileBinary | kFileShareDenyAll));
        // The time limit tells a refusal of the length from a wait that runs into some timeout,
        // since Retrieve would return false in both cases. The steady clock keeps changes of the
        // system time out of the measurement.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(imap.Retrieve(0, &file));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        file.Close();
        EXPECT_EQ(lrtest::ReadFile(path), "");
        imap.Quit();
        server.Join();
    }
}

TEST_F(CRecvImapMailTest, MalformedFetchLinesAreSkippedSafely)
{
    MailTestServer server;
    OpenInbox(server, 4);
    // Five numbers are listed for a mailbox that reported four messages. The count stays 4, and
    // the surplus number must not write past the end of the lists.
    Command(server, "SEARCH ALL", "* SEARCH 1 2 3 4 5\r\n$T OK\r\n");
    // The s suffix makes this a std::string that keeps its full length; as a plain literal it
    // would end at the zero byte in the line of message 4. Message 1 has no UID value and message
    // 3 has the UID 0, so both stay null. Message 2 is read without its parenthesis as "7", and
    // message 4 yields "44" from behind the zero byte. The line numbered 99999999999 fits no
    // message and is dropped.
    Command(server, "FETCH 1:* UID",
            "* 1 FETCH (UID\r\n* FETCH\r\n*\r\n* 2 FETCH UID 7\r\n* 3 FETCH (UID 0)\r\n"
            "* 99999999999 FETCH (UID 5)\r\n* 4 FETCH (X\0Y UID 44)\r\n$T OK\r\n"s);
    Command(server, "FETCH 1:* RFC822.SIZE",
            "* 1 FETCH (RFC822.SIZE -5)\r\n* 2 FETCH (RFC822.SIZE 99999999999)\r\n* 3 FETCH\r\n$T OK\r\n");
    AnswerLogoutUntilClosed(server);
    server.Start();
    {
        CRecvImapMail imap("127.0.0.1", "alice", "s3cret", 0, server.Port());
        ASSERT_EQ(imap.Open(nullptr), 4) << imap.GetErrorCode();
        const char* const* uids = imap.GetUIDList();
        ASSERT_NE(uids, nullptr);
        EXPECT_EQ(uids[0], nullptr);
        EXPECT_STREQ(uids[1], "7");
        EXPECT_EQ(uids[2], nullptr);
        EXPECT_STREQ(uids[3], "44");
        const int32_t* sizes = imap.GetSizeList();
        ASSERT_NE(sizes, nullptr);
        // A negative size gives -1, one too large for the type is held at INT32_MAX, and a message
        // whose line has no size, or that has no line at all, keeps 0.
        EXPECT_EQ(sizes[0], -1);
        EXPECT_EQ(sizes[1], INT32_MAX);
        EXPECT_EQ(sizes[2], 0);
        EXPECT_EQ(sizes[3], 0);
    }
    server.Join();
    EXPECT_TRUE(server.Failures().empty()) << server.Failures()[0];
}

TEST_F(CRecvImapMailTest, LogInRefusalsBeforeAnythingIsSent)
{
    // No server is started in this test, so each refusal has to come from the arguments
    // themselves. The password case uses a null pointer where the host and user cases use empty
    // strings.
    const struct {
        const char* host;
        const char* user;
        const char* password;
        int32_t error;
    } cases[] = {
        {"", "alice", "pw", CRecvImapMail::kErrorNoHost},
        {"127.0.0.1", "", "pw", CRecvImapMail::kErrorLogin},
        {"127.0.0.1", "alice", nullptr, CRecvImapMail::kErrorLogin},
    };
    for (const auto& c : cases) {
        CRecvImapMail imap(c.host, c.user, c.password, 0, 9);
        EXPECT_EQ(imap.Open(nullptr), 0);
        EXPECT_EQ(imap.GetErrorCode(), c.error);
    }
    // Without an Open there is no session, so Delete reports the missing connection, and the reply
    // string is null because no server has said anything.
    CRecvImapMail imap("127.0.0.1", "alice", "pw", 0, 9);
    const int one[] = {0};
    EXPECT_FALSE(imap.Delete(one, 1));
    EXPECT_EQ(imap.GetErrorCode(), CRecvImapMail::kErrorNoConnection);
    EXPECT_EQ(imap.GetReplyString(), nullptr);
}

// A line break inside the password would end the LOGIN line early and turn the rest into a command
// of its own, here a DELETE. An IMAP quoted string cannot carry CR or LF, so escaping is no way
// out and the log-in has to be refused before it is sent.
TEST_F(CRecvImapMailTest, PasswordWithLineBreakIsNeverSent)
{
    MailTestServer server;
    server.Reply("* OK ready\r\n");
    // This step records whatever the client sends after the greeting, which is what gives the two
    // checks on the recorded lines their meaning.
    AnswerLogoutUntilClosed(server);
    server.Start();
    {
        CRecvImapMail imap("127.0.0.1", "alice", "pw\r\nA1 DELETE INBOX", 0, server.Port());
        EXPECT_EQ(imap.Open(nullptr), 0);
        EXPECT_EQ(imap.GetErrorCode(), CRecvImapMail::kErrorLogin);
    }
    server.Join();
    EXPECT_FALSE(server.SawLine("A1"));
    for (const std::string& line : server.Lines())
        EXPECT_EQ(line.find("LOGIN"), std::string::npos) << line;
}

TEST_F(CRecvImapMailTest, StartTlsAndTlsFromTheStart)
{
    mailtest::TrustTestCA();
    {
        MailTestServer server;
        server.Reply("* OK ready\r\n");
        Command(server, "STARTTLS", "$T OK begin\r\n");
        server.StartTls().DrainUntilClosed();
        server.Start();
        // The fourth argument picks the kind of connection: 0 is plain, 1 speaks TLS from the
        // first byte, and 2 begins plain and switches over with STARTTLS. The user and password
        // may be null here because CheckConnection does not log in.
        CRecvImapMail imap("localhost", nullptr, nullptr, 2, server.Port());
        EXPECT_TRUE(imap.CheckConnection()) << imap.GetErrorCode();
        EXPECT_TRUE(imap.Quit());
        server.Join();
        EXPECT_TRUE(server.Failures().empty()) << server.Failures()[0];
        // Without a log-in there is nothing to log out of.
        EXPECT_FALSE(server.SawLine("LOGOUT"));
        EXPECT_EQ(server.TlsFailures(), 0);
    }
    {
        MailTestServer server;
        server.Reply("* OK ready\r\n");
        // A refused STARTTLS has to end in a TLS error. Carrying on over the plain connection
        // would send later commands, the password among them, unencrypted.
        Command(server, "STARTTLS", "$T NO not now\r\n");
        AnswerLogoutUntilClosed(server);
        server.Start();
        CRecvImapMail imap("localhost", nullptr, nullptr, 2, server.Port());
        EXPECT_FALSE(imap.CheckConnection());
        EXPECT_EQ(imap.GetErrorCode(), CRecvImapMail::kErrorTLS);
        imap.Quit();
        server.Join();
    }
    {
        MailTestServer server(MailTestServer::Options{true, mailtest::ServerCert::Good});
        server.Reply("* OK ready\r\n");
        // LOGOUT follows LOGIN directly, so CheckLogin must stop after the log-in and leave the
        // mailbox unselected.
        Command(server, "LOGIN \"alice\" \"s3cret\"", "$T OK\r\n");
        Command(server, "LOGOUT", "* BYE\r\n$T OK\r\n");
        server.Start();
        CRecvImapMail imap("127.0.0.1", "alice", "s3cret", 1, server.Port());
        EXPECT_TRUE(imap.CheckLogin()) << imap.GetErrorCode();
        EXPECT_TRUE(imap.Quit());
        server.Join();
        EXPECT_TRUE(server.Failures().empty()) << server.Failures()[0];
    }
    {
        // The certificate belongs to another host, so the handshake has to fail before any IMAP
        // line is exchanged, which is why no greeting is scripted.
        MailTestServer server(MailTestServer::Options{true, mailtest::ServerCert::OtherHost});
        server.Start();
        CRecvImapMail imap("127.0.0.1", nullptr, nullptr, 1, server.Port());
        EXPECT_FALSE(imap.CheckConnection());
        EXPECT_EQ(imap.GetErrorCode(), CRecvImapMail::kErrorTLS);
        imap.Quit();
        server.Join();
    }
}

// The tag and message number of a "<tag> FETCH <n> BODY.PEEK[]" line (the
// whole message, leaving its seen flag as it was); false for
// any other line.
bool ParseBodyFetch(const std::string& line, std::string& tag, int& number)
{
    const size_t blank = line.find(' ');
    // The suffix is 12 characters long, and the length test keeps size() - 12 from wrapping around
    // on a short line. A header FETCH ends in "[HEADER]" and so does not match.
    if (blank == std::string::npos || line.compare(blank + 1, 6, "FETCH ") != 0 ||
        line.size() < 13 || line.compare(line.size() - 12, 12, " BODY.PEEK[]") != 0)
        return false;
    tag = line.substr(0, blank);
    // Skips the blank and the six characters of "FETCH ". In "7-Tag FETCH 3 BODY.PEEK[]" the blank
    // is at 5 and the number at 12. Text that is no number gives 0, which AnswerFetches rejects.
    number = std::atoi(line.c_str() + blank + 7);
    return true;
}

// Answers whole-message FETCH commands: `lines` of them read first (so a
// client that waits for each answer before its next FETCH never gets one),
// then each answered in order, by its message text or, for a number in
// `refused`, with NO. A message that is to break off (number `cut`) sends
// half of its literal and the connection closes. `mixed`: the data of all
// of them first, then their tagged lines, the last command's first (as a
// server working on them at once may answer).
void AnswerFetches(MailTestServer& server, const std::vector<std::string>& messages, size_t lines,
                   std::vector<int> refused = {}, int cut = 0, bool mixed = false)
{
    server.Add([messages, lines, refused, cut, mixed](MailTestConnection& c, MailTestServer& s) {
        std::vector<std::pair<std::string, int>> asked;
        std::string line;
        // Nothing is written until all the expected commands are in. With lines at 2, a client
        // that waits for its first answer would stall here, so getting past this loop proves that
        // the second FETCH was sent ahead.
        while (asked.size() < lines) {
            if (!c.ReadLine(line)) {
                s.Fail("connection ended while expecting a FETCH");
                return false;
            }
            s.Record(line);
            std::string tag;
            int number = 0;
            if (!ParseBodyFetch(line, tag, number) || number < 1 || number > static_cast<int>(messages.size())) {
                s.Fail("unexpected " + line);
                return false;
            }
            asked.emplace_back(tag, number);
        }
        // This branch returns before refused and cut are looked at, so those two have no effect
        // together with mixed.
        if (mixed) {
            std::string data;
            std::string tagged;
            for (const auto& [tag, number] : asked) {
                const std::string& text = messages[static_cast<size_t>(number - 1)];
                data += "* " + std::to_string(number) + " FETCH (BODY[] {" + std::to_string(text.size()) + "}\r\n" +
                        text + " FLAGS (\\Seen))\r\n";
                // Each tagged line is put in front of those before it. For messages 1 and 2 the
                // client gets data 1, data 2, the end of command 2 and then the end of command 1,
                // so it has to assign data by message number and completion by tag.
                tagged = tag + " OK done\r\n" + tagged;
            }
            return c.Write(data + tagged);
        }
        for (const auto& [tag, number] : asked) {
            const std::string& text = messages[static_cast<size_t>(number - 1)];
            std::string reply;
            if (std::find(refused.begin(), refused.end(), number) != refused.end()) {
                reply = tag + " NO [SERVERBUG] cannot read the message\r\n";
            } else if (number == cut) {
                // Announces the full size but sends half, 2500 of 5000 bytes for instance. The
                // result of the write does not matter, because the step ends the connection either
                // way.
                reply = "* " + std::to_string(number) + " FETCH (BODY[] {" + std::to_string(text.size()) + "}\r\n" +
                        text.substr(0, text.size() / 2);
                c.Write(reply);
                return false;
            } else {
                // Here FLAGS stands before BODY[], while the mixed answer has it behind the
                // literal, so the client has to cope with other items on both sides.
                reply = "* " + std::to_string(number) + " FETCH (FLAGS (\\Seen) BODY[] {" +
                        std::to_string(text.size()) + "}\r\n" + text + ")\r\n" + tag + " OK Fetch completed.\r\n";
            }
            if (!c.Write(reply))
                return false;
        }
        return true;
    });
}

// A message of exactly `size` bytes whose lines number themselves.
std::string NumberedMessage(size_t size)
{
    // The numbered lines make a lost, repeated or swapped piece show up in a comparison. The loop
    // runs past the wanted size and resize cuts back to it, so the text may end in the middle of a
    // line, and a size below 18 would cut into the header itself.
    std::string text = "Subject: sized\r\n\r\n";
    for (int line = 0; text.size() < size; ++line)
        text += "line " + std::to_string(line) + " of the body text\r\n";
    text.resize(size);
    return text;
}

class ImapPipelineTest : public CRecvImapMailTest {
protected:
    // Opens alice's INBOX of messages 1..n (UIDs 101..), listed with their
    // sizes (or the sizes given in their place).
    void OpenListed(MailTestServer& server, const std::vector<std::string>& messages,
                    const std::vector<size_t>& announced = {})
    {
        const int n = static_cast<int>(messages.size());
        OpenInbox(server, n);
        std::string search = "* SEARCH";
        std::string uids;
        std::string sizes;
        for (int i = 1; i <= n; ++i) {
            search += " " + std::to_string(i);
            uids += "* " + std::to_string(i) + " FETCH (UID " + std::to_string(100 + i) + ")\r\n";
            // announced may be shorter than messages, and a message beyond its end is listed with
            // its true size. With one entry given, message 1 takes that entry and message 2 its
            // own length.
            const size_t size = static_cast<size_t>(i) <= announced.size() ? announced[static_cast<size_t>(i - 1)]
                                                                            : messages[static_cast<size_t>(i - 1)].size();
            sizes += "* " + std::to_string(i) + " FETCH (RFC822.SIZE " + std::to_string(size) + ")\r\n";
        }
        Command(server, "SEARCH ALL", search + "\r\n$T OK\r\n");
        Command(server, "FETCH 1:* UID", uids + "$T OK\r\n");
        Command(server, "FETCH 1:* RFC822.SIZE", sizes + "$T OK\r\n");
    }
    // Retrieves the message at index into a file (planning next); the
    // result and the file's text.
    std::pair<bool, std::string> Take(CRecvImapMail& imap, int index, int next)
    {
        const std::string path = scratch_.File("m" + std::to_string(index) + ".eml");
        HFile file;
        EXPECT_TRUE(file.Open(path.c_str(), kFileCreate | kFileReadWrite | kFileBinary | kFileShareDenyAll));
        // The plan has to be made before Retrieve, which sends the planned FETCH along with its
        // own work; -1 plans nothing. The file is created in any case, so a failed retrieval comes
        // back as false with an empty text.
        imap.PlanNextRetrieve(next);
        const bool ok = imap.Retrieve(index, &file);
        file.Close();
        return {ok, lrtest::ReadFile(path)};
    }
};

TEST_F(ImapPipelineTest, TheNextFetchGoesBeforeTheAnswerAndLiteralsOfAnySizeArriveWhole)
{
    // Sizes around the socket layer's read piece and one many pieces long.
    // The last one is larger than its listed size: its buffer grows.
    const std::vector<std::string> messages = {
        NumberedMessage(CSocketIO::kReadChunk), NumberedMessage(300000), NumberedMessage(CSocketIO::kReadChunk - 1),
        NumberedMessage(CSocketIO::kReadChunk + 1), NumberedMessage(70000)};
    MailTestServer server;
    OpenListed(server, messages, {CSocketIO::kReadChunk, 300000, CSocketIO::kReadChunk - 1,
                                  CSocketIO::kReadChunk + 1, 100});
    // Every FETCH after the first goes out before the answer to the one
    // before it: the server answers only once it has two, the first two in
    // a mix.
    AnswerFetches(server, messages, 2, {}, 0, true);
    // One step each for messages 3, 4 and 5. Taking index 1 sends FETCH 3 ahead, index 2 sends
    // FETCH 4 and index 3 sends FETCH 5, while index 4 plans -1 and only reads the answer still
    // due.
    for (int i = 0; i < 3; ++i)
        AnswerFetches(server, messages, 1);
    Command(server, "LOGOUT", "* BYE\r\n$T OK bye\r\n");
    server.Start();
    {
        CRecvImapMail imap("127.0.0.1", "alice", "s3cret", 0, server.Port());
        ASSERT_EQ(imap.Open(nullptr), 5);
        for (int i = 0; i < 5; ++i) {
            const auto [ok, text] = Take(imap, i, i + 1 < 5 ? i + 1 : -1);
            EXPECT_TRUE(ok) << i;
            EXPECT_EQ(text, messages[static_cast<size_t>(i)]) << i;
        }
        EXPECT_TRUE(imap.Quit());
    }
    server.Join();
    EXPECT_TRUE(server.Failures().empty()) << server.Failures()[0];
    // Each message asked for once, in order.
    std::vector<int> asked;
    for (const std::string& line : server.Lines()) {
        std::string tag;
        int number = 0;
        if (ParseBodyFetch(line, tag, number))
            asked.push_back(number);
    }
    EXPECT_EQ(asked, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST_F(ImapPipelineTest, ARefusedFetchFailsThatMessageAloneAndAPlanNotTakenIsReadPast)
{
    const std::vector<std::string> messages = {"Subject: one\r\n\r\n1\r\n", "Subject: two\r\n\r\n2\r\n",
                                               "Subject: three\r\n\r\n3\r\n"};
    MailTestServer server;
    OpenListed(server, messages);
    // FETCH 1 and the FETCH 2 sent ahead; 2 is refused.
    AnswerFetches(server, messages, 2, {2});
    // FETCH 3 planned ahead of nothing; then the header of message 2 is
    // asked for instead of message 3, whose answer is read past first.
    AnswerFetches(server, messages, 1);
    Command(server, "FETCH 2 BODY.PEEK[HEADER]", "* 2 FETCH (BODY[HEADER] {16}\r\nSubject: two\r\n\r\n)\r\n$T OK\r\n");
    // The first answer for message 3 was thrown away to get at the header, so taking message 3
    // afterwards needs a second FETCH.
    AnswerFetches(server, messages, 1);
    // Messages 1 and 3 are not neighbours, so they are joined by a comma and not as a run. In the
    // EXPUNGE answer the old message 3 appears as 2, because message 1 is already gone.
    Command(server, "STORE 1,3 FLAGS (\\Deleted)", "$T OK\r\n");
    Command(server, "EXPUNGE", "* 1 EXPUNGE\r\n* 2 EXPUNGE\r\n$T OK\r\n");
    Command(server, "LOGOUT", "* BYE\r\n$T OK bye\r\n");
    server.Start();
    {
        CRecvImapMail imap("127.0.0.1", "alice", "s3cret", 0, server.Port());
        ASSERT_EQ(imap.Open(nullptr), 3);
        EXPECT_EQ(Take(imap, 0, 1), std::make_pair(true, messages[0]));
        // A refusal is no message, not an empty one.
        EXPECT_EQ(Take(imap, 1, 2), std::make_pair(false, std::string()));
        // The refusal shows in the result of Retrieve alone; the error code stays 0 and the
        // session goes on to serve the header, the next message and the deletion.
        EXPECT_EQ(imap.GetErrorCode(), 0);
        CMimeEntity entity;
        ASSERT_TRUE(imap.GetHeader(1, &entity));
        EXPECT_EQ(HeaderValue(entity, "Subject"), "two");
        EXPECT_EQ(Take(imap, 2, -1), std::make_pair(true, messages[2]));
        const int taken[] = {0, 2};
        EXPECT_TRUE(imap.Delete(taken, 2));
        EXPECT_TRUE(imap.Quit());
    }
    server.Join();
    EXPECT_TRUE(server.Failures().empty()) << server.Failures()[0];
}

TEST_F(ImapPipelineTest, AConnectionDroppedInTheMessageSentAheadKeepsWhatCameBefore)
{
    const std::vector<std::string> messages = {"Subject: one\r\n\r\n1\r\n", NumberedMessage(5000)};
    MailTestServer server;
    OpenListed(server, messages);
    AnswerFetches(server, messages, 2, {}, 2);
    server.Start();
    {
        CRecvImapMail imap("127.0.0.1", "alice", "s3cret", 0, server.Port());
        imap.SetLimits(CConnectionLimits());
        ASSERT_EQ(imap.Open(nullptr), 2);
        EXPECT_EQ(Take(imap, 0, 1), std::make_pair(true, messages[0]));
        // Half of the message did arrive, yet none of it may be left in the file. Message 1, taken
        // before the break, is unaffected.
        EXPECT_EQ(Take(imap, 1, -1), std::make_pair(false, std::string()));
        EXPECT_STRNE(imap.GetGiveUpReason(), "");
        imap.Quit();
    }
    server.Join();
}

// The counter belongs to the class and not to an object, so a second CImap goes on where the first
// stopped. The test counts from the current value because other tests may have used tags already:
// from 41, the tags are "42-Tag " and "43-Tag ", each with its trailing blank.
TEST(CImapTest, TagsIncreaseAcrossObjects)
{
    CImap first;
    const int32_t start = CImap::GetTagCounter();
    EXPECT_EQ(std::string(first.NextTag().GetText()), std::to_string(start + 1) + "-Tag ");
    CImap second;
    EXPECT_EQ(std::string(second.NextTag().GetText()), std::to_string(start + 2) + "-Tag ");
}

TEST(CImapTest, DeletedSetIsSortedIntoRunsAndBadIndexesAreRefused)
{
    MailTestServer server;
    // The first scripted command is already the STORE, without greeting or LOGIN, so Connect has
    // to succeed without either. The refused call below must send nothing, or its command would
    // arrive here and fail the match.
    Command(server, "STORE 3:5,9,11:12 FLAGS (\\Deleted)", "$T OK\r\n");
    Command(server, "EXPUNGE", "* 3 EXPUNGE\r\n$T OK\r\n");
    server.Start();
    CImap imap;
    imap.SetTimeout(5000);
    ASSERT_TRUE(imap.Connect("127.0.0.1", server.Port(), "u", "p"));
    const int32_t numbers[] = {5, 12, 3, 9, 4, 11};
    // These are positions in numbers, not message numbers. Index 6 is one past the end, and it
    // makes the whole call fail although index 0 is valid.
    const int bad[] = {0, 6};
    EXPECT_FALSE(imap.StoreDeleted(numbers, 6, bad, 2));
    // Index 0 comes twice, but message 5 may appear only once. The numbers sort to 3, 4, 5, 9, 11,
    // 12 and so become 3:5,9,11:12.
    const int all[] = {0, 1, 2, 3, 4, 5, 0};
    EXPECT_TRUE(imap.StoreDeleted(numbers, 6, all, 7));
    imap.Close();
    server.Join();
    EXPECT_TRUE(server.Failures().empty()) << server.Failures()[0];
}

}  // namespace
