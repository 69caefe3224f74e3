#include "mailnet/CRecvPopMail.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/HByteBuffer.h"
#include "core/HFile.h"
#include "mailnet/CMimeEntity.h"
#include "tests/TestSupport.h"
#include "tests/mailnet/MailTestServer.h"
#include "tests/mailnet/MailTestText.h"

namespace {

using mailtest::MailTestServer;

// Greeting and USER/PASS log-in of a server whose mailbox holds `stat`;
// capa answers CAPA.
void LogIn(MailTestServer& server, const std::string& stat = "+OK 2 320\r\n", const std::string& capa = "-ERR\r\n")
{
    server.Reply("+OK POP3 ready\r\n")
        .Expect("USER alice")
        .Reply("+OK\r\n")
        .Expect("PASS s3cret")
        .Reply("+OK logged in\r\n")
        .Expect("CAPA")
        .Reply(capa)
        .Expect("STAT")
        .Reply(stat);
}

const char kPipelining[] = "+OK Capability list follows\r\nTOP\r\nUIDL\r\npipelining\r\n.\r\n";

// The client with its socket in view, so that a test server can tell how
// far it has read.
class SocketPop : public CRecvPopMail {
public:
    using CRecvPopMail::CRecvPopMail;
    int Socket() const { return CurrentConnection() != nullptr ? CurrentConnection()->GetSocket() : -1; }
};

// Sends the parts one by one, each only once the client has read every byte
// before it, so that each part comes to the client in a read of its own.
MailTestServer::Custom SendInParts(std::vector<std::string> parts, const std::atomic<int>* client)
{
    return [parts, client](mailtest::MailTestConnection& c, MailTestServer& s) {
        for (const std::string& part : parts) {
            if (!c.Write(part)) {
                s.Fail("cannot send a part");
                return false;
            }
            for (int waited = 0; waited < 25000; ++waited) {
                int unread = 0;
                if (ioctl(client->load(), FIONREAD, &unread) != 0 || unread == 0)
                    break;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        return true;
    };
}

std::string RetrieveToFile(CRecvPopMail& pop, int index, const std::string& path, bool& ok)
{
    HFile file;
    EXPECT_TRUE(file.Open(path.c_str(), kFileCreate | kFileReadWrite | kFileBinary | kFileShareDenyAll));
    ok = pop.Retrieve(index, &file);
    file.Close();
    return lrtest::ReadFile(path);
}

// Answers every QUIT with +OK until the client goes away, so that a client
// closing a failed session never waits for its reply.
void AnswerQuitUntilClosed(MailTestServer& server)
{
    server.Add([](mailtest::MailTestConnection& c, MailTestServer& s) {
        std::string line;
        while (c.ReadLine(line)) {
            s.Record(line);
            if (line == "QUIT" && !c.Write("+OK\r\n"))
                break;
        }
        return false;
    });
}

using mailtest::HeaderValue;

class CRecvPopMailTest : public lrtest::ScratchDirTest {
protected:
    CRecvPopMailTest() : ScratchDirTest("lr-pop") {}
};

TEST_F(CRecvPopMailTest, FullSessionListsFetchesRetrievesAndDeletes)
{
    MailTestServer server;
    LogIn(server);
    server.Expect("UIDL")
        .Reply("+OK\r\n1 uid-one\r\n2 uid-two\r\n.\r\n")
        .Expect("LIST")
        .Reply("+OK\r\n1 120\r\n2 200\r\n.\r\n")
        .Expect("TOP 1 0")
        .Reply("+OK\r\nSubject: hello\r\nFrom: a@example.com\r\n\r\n.\r\n")
        .Expect("RETR 2")
        .Reply("+OK 200 octets\r\nSubject: second\r\n\r\nbody line\r\n..dotted line\r\n.\r\n")
        .Expect("DELE 1")
        .Reply("+OK\r\n")
        .Expect("DELE 2")
        .Reply("+OK\r\n")
        .Expect("QUIT")
        .Reply("+OK bye\r\n");
    server.Start();

    const std::string log = scratch_.File("logs/pop.log");
    {
        CRecvPopMail pop("127.0.0.1", "alice", "s3cret", 0, server.Port(), false);
        ASSERT_EQ(pop.Open(log.c_str()), 2) << pop.GetErrorCode();
        EXPECT_EQ(pop.GetErrorCode(), 0);

        const char* const* uids = pop.GetUIDList();
        ASSERT_NE(uids, nullptr);
        EXPECT_STREQ(uids[0], "uid-one");
        EXPECT_STREQ(uids[1], "uid-two");
        const int32_t* sizes = pop.GetSizeList();
        ASSERT_NE(sizes, nullptr);
        EXPECT_EQ(sizes[0], 120);
        EXPECT_EQ(sizes[1], 200);

        CMimeEntity entity;
        ASSERT_TRUE(pop.GetHeader(0, &entity));
        EXPECT_EQ(HeaderValue(entity, "Subject"), "hello");
        EXPECT_EQ(HeaderValue(entity, "From"), "a@example.com");

        const std::string path = scratch_.File("msg.eml");
        HFile file;
        ASSERT_TRUE(file.Open(path.c_str(), kFileCreate | kFileReadWrite | kFileBinary | kFileShareDenyAll));
        ASSERT_TRUE(pop.Retrieve(1, &file));
        // The message's log entries are out when Retrieve returns, before
        // the caller syncs the file: a run killed after that keeps them.
        const std::string logged = lrtest::ReadFile(log);
        EXPECT_NE(logged.find("RETR 2\r\n"), std::string::npos);
        EXPECT_NE(logged.find("Data Received: "), std::string::npos);
        file.Close();
        // Dot-stuffing undone, the terminator line left out.
        EXPECT_EQ(lrtest::ReadFile(path), "Subject: second\r\n\r\nbody line\r\n.dotted line\r\n");

        const int indexes[] = {0, 1};
        EXPECT_TRUE(pop.Delete(indexes, 2));
        EXPECT_TRUE(pop.Quit());
        EXPECT_FALSE(pop.Quit());  // no connection any more
    }
    server.Join();
    EXPECT_TRUE(server.Failures().empty()) << server.Failures()[0];

    const std::string text = lrtest::ReadFile(log);
    EXPECT_NE(text.find("PASS ****\r\n"), std::string::npos);
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    // The header block of a retrieved message is logged, its body is not.
    EXPECT_NE(text.find("Subject: second"), std::string::npos);
    EXPECT_EQ(text.find("body line"), std::string::npos);
    EXPECT_NE(text.find("Data Received: "), std::string::npos);
}

TEST_F(CRecvPopMailTest, RetrieveCollectsALargeMessageArrivingInPieces)
{
    // Lines cross the boundaries of the pieces; every fifth line is
    // dot-stuffed and must lose exactly one dot.
    std::string message = "Subject: big\r\n\r\n";
    std::string expected = message;
    for (int i = 0; i < 4000; ++i) {
        std::string line = "line " + std::to_string(i) + std::string(i % 53, 'x') + "\r\n";
        if (i % 5 == 0) {
            message += "." + ("." + line);
            expected += "." + line;
        } else {
            message += line;
            expected += line;
        }
    }
    message += ".\r\n";

    MailTestServer server;
    LogIn(server, "+OK 1 5000\r\n");
    server.Expect("LIST").Reply("+OK\r\n1 5000\r\n.\r\n").Expect("RETR 1").Reply("+OK\r\n");
    for (size_t at = 0; at < message.size(); at += 7001)
        server.Pause(5).Reply(message.substr(at, 7001));
    server.Expect("QUIT").Reply("+OK\r\n");
    server.Start();

    const std::string path = scratch_.File("big.eml");
    {
        CRecvPopMail pop("127.0.0.1", "alice", "s3cret", 0, server.Port(), false);
        ASSERT_EQ(pop.Open(nullptr), 1);
        HFile file;
        ASSERT_TRUE(file.Open(path.c_str(), kFileCreate | kFileReadWrite | kFileBinary | kFileShareDenyAll));
        ASSERT_TRUE(pop.Retrieve(0, &file));
        file.Close();
    }
    server.Join();
    EXPECT_EQ(lrtest::ReadFile(path), expected);
}

TEST_F(CRecvPopMailTest, RetrieveFailsWithoutErrorCodeWhenTheServerDropsMidMessage)
{
    MailTestServer server;
    LogIn(server, "+OK 1 100\r\n");
    server.Expect("LIST").Reply("+OK\r\n1 100\r\n.\r\n").Expect("RETR 1").Reply("+OK\r\nSubject: x\r\n\r\npart").Close();
    server.Start();

    const std::string path = scratch_.File("cut.eml");
    CRecvPopMail pop("127.0.0.1", "alice", "s3cret", 0, server.Port(), false);
    ASSERT_EQ(pop.Open(nullptr), 1);
    HFile file;
    ASSERT_TRUE(file.Open(path.c_str(), kFileCreate | kFileReadWrite | kFileBinary | kFileShareDenyAll));
    EXPECT_FALSE(pop.Retrieve(0, &file));
    EXPECT_EQ(pop.GetErrorCode(), 0);
    // Out of range and negative indexes are refused before anything is sent.
    EXPECT_FALSE(pop.Retrieve(1, &file));
    EXPECT_FALSE(pop.Retrieve(-1, &file));
    file.Close();
    server.Join();
}

TEST_F(CRecvPopMailTest, ListWalkIgnoresUnknownNumbersAndMarksBadSizes)
{
    MailTestServer server;
    LogIn(server, "+OK 3 900\r\n");
    server.Expect("LIST")
        .Reply("+OK 3 messages\r\n7 100\r\n1 abc\r\n3 300\r\n.\r\n")
        .Expect("UIDL")
        .Reply("+OK\r\n1 a\r\n2 b\r\n3 c\r\n4 d\r\n.\r\n")  // one line more than STAT said
        .Expect("QUIT")
        .Reply("+OK\r\n");
    server.Start();
    {
        CRecvPopMail pop("127.0.0.1", "alice", "s3cret", 0, server.Port(), false);
        ASSERT_EQ(pop.Open(nullptr), 3);
        const int32_t* sizes = pop.GetSizeList();
        ASSERT_NE(sizes, nullptr);
        EXPECT_EQ(sizes[0], -1);  // "abc" is no positive number
        EXPECT_EQ(sizes[1], 0);   // not listed
        EXPECT_EQ(sizes[2], 300);
        EXPECT_EQ(pop.GetUIDList(), nullptr);
        EXPECT_EQ(pop.GetErrorCode(), CRecvPopMail::kErrorStatusLine);
    }
    server.Join();
}

TEST_F(CRecvPopMailTest, ApopAnswersWithTheDigestOfTimeStampAndPassword)
{
    // The example exchange of RFC 1939.
    MailTestServer server;
    server.Reply("+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>\r\n")
        .Expect("APOP mrose c4c9334bac560ecc979e58001b3e22fb")
        .Reply("+OK maildrop has 1 message (369 octets)\r\n")
        .Expect("CAPA")
        .Reply("-ERR\r\n")
        .Expect("STAT")
        .Reply("+OK 1 369\r\n")
        .Expect("QUIT")
        .Reply("+OK\r\n");
    server.Start();
    const std::string log = scratch_.File("apop.log");
    {
        CRecvPopMail pop("127.0.0.1", "mrose", "tanstaaf", 0, server.Port(), true);
        EXPECT_EQ(pop.Open(log.c_str()), 1) << pop.GetErrorCode();
    }
    server.Join();
    EXPECT_TRUE(server.Failures().empty()) << server.Failures()[0];
    EXPECT_EQ(lrtest::ReadFile(log).find("c4c9334bac560ecc979e58001b3e22fb"), std::string::npos);
}

TEST_F(CRecvPopMailTest, ApopWithoutTimeStampFailsAlsoInTheConnectionTest)
{
    MailTestServer server;
    server.Reply("+OK POP3 ready\r\n").Expect("QUIT").Reply("+OK\r\n");
    server.NextConnection().Reply("+OK POP3 ready\r\n").Expect("QUIT").Reply("+OK\r\n");
    server.Start();
    CRecvPopMail pop("127.0.0.1", "mrose", "tanstaaf", 0, server.Port(), true);
    EXPECT_EQ(pop.Open(nullptr), 0);
    EXPECT_EQ(pop.GetErrorCode(), CRecvPopMail::kErrorNoTimeStamp);
    EXPECT_STREQ(pop.GetReplyString(), "+OK POP3 ready\r\n");
    EXPECT_FALSE(pop.CheckConnection());
    EXPECT_EQ(pop.GetErrorCode(), CRecvPopMail::kErrorNoTimeStamp);
    server.Join();
    EXPECT_TRUE(server.Failures().empty()) << server.Failures()[0];
}

struct LoginCase {
    const char* name;
    std::vector<std::string> script;  // alternating: reply, expected line, reply, ...; "<close>" closes
    int count;
    int32_t error;
};

class PopLoginTest : public ::testing::TestWithParam<LoginCase> {};

TEST_P(PopLoginTest, OpenResult)
{
    const LoginCase& c = GetParam();
    MailTestServer server;
    for (size_t i = 0; i < c.script.size(); ++i) {
        if (c.script[i] == "<close>")
            server.Close();
        else if (i % 2 == 0)
            server.Reply(c.script[i]);
        else
            server.Expect(c.script[i]);
    }
    AnswerQuitUntilClosed(server);
    server.Start();
    {
        CRecvPopMail pop("127.0.0.1", "alice", "s3cret", 0, server.Port(), false);
        EXPECT_EQ(pop.Open(nullptr), c.count);
        EXPECT_EQ(pop.GetErrorCode(), c.error);
    }
    server.Join();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PopLoginTest,
    ::testing::Values(
        LoginCase{"UserRefused", {"+OK\r\n", "USER alice", "-ERR no such user\r\n"}, 0, 66},
        LoginCase{"PassRefused", {"+OK\r\n", "USER alice", "+OK\r\n", "PASS s3cret", "-ERR bad password\r\n"}, 0, 67},
        LoginCase{"DropDuringPass", {"+OK\r\n", "USER alice", "+OK\r\n", "PASS s3cret", "<close>"}, 0, 64},
        LoginCase{"NegativeGreeting", {"-ERR go away\r\n"}, 0, 65},
        LoginCase{"ClosedBeforeGreeting", {"<close>"}, 0, 64},
        LoginCase{"EmptyMailbox",
                  {"+OK\r\n", "USER alice", "+OK\r\n", "PASS s3cret", "+OK\r\n", "CAPA", "-ERR\r\n", "STAT", "+OK 0 0\r\n"}, 0, 0},
        LoginCase{"StatWithoutSize",
                  {"+OK\r\n", "USER alice", "+OK\r\n", "PASS s3cret", "+OK\r\n", "CAPA", "-ERR\r\n", "STAT", "+OK 4\r\n"}, 0, 65},
        LoginCase{"StatCountBeyondAnyMailbox",
                  {"+OK\r\n", "USER alice", "+OK\r\n", "PASS s3cret", "+OK\r\n", "CAPA", "-ERR\r\n", "STAT", "+OK 2000000000 1\r\n"},
                  0, 65}),
    [](const ::testing::TestParamInfo<LoginCase>& info) { return std::string(info.param.name); });

TEST_F(CRecvPopMailTest, RefusedLogInKeepsItsCodeAndReplyThroughTheClosingQuit)
{
    MailTestServer server;
    server.Reply("+OK\r\n").Expect("USER alice").Reply("-ERR unknown user\r\n").Close();
    server.Start();
    CRecvPopMail pop("127.0.0.1", "alice", "s3cret", 0, server.Port(), false);
    EXPECT_EQ(pop.Open(nullptr), 0);
    server.Join();
    EXPECT_EQ(pop.GetErrorCode(), CRecvPopMail::kErrorUserRefused);
    EXPECT_STREQ(pop.GetReplyString(), "-ERR unknown user\r\n");
}

TEST_F(CRecvPopMailTest, MissingOrUnsafeCredentialsAreRefusedBeforeConnecting)
{
    const struct {
        const char* host;
        const char* user;
        const char* password;
    } cases[] = {
        {nullptr, "alice", "pw"},
        {"127.0.0.1", nullptr, "pw"},
        {"127.0.0.1", "alice", nullptr},
        {"127.0.0.1", "alice", "pw\r\nDELE 1"},
        {"127.0.0.1", "alice\r\nDELE 1", "pw"},
    };
    for (const auto& c : cases) {
        // Port 9 on loopback: nothing may be sent anywhere.
        CRecvPopMail pop(c.host, c.user, c.password, 0, 9, false);
        EXPECT_EQ(pop.Open(nullptr), 0);
        EXPECT_EQ(pop.GetErrorCode(), CRecvPopMail::kErrorArgument);
    }
    CRecvPopMail pop("127.0.0.1", "alice", "pw", 0, 9, false);
    const int one[] = {0};
    EXPECT_FALSE(pop.Delete(one, 1));
    EXPECT_EQ(pop.GetErrorCode(), CRecvPopMail::kErrorNoConnection);
    EXPECT_EQ(pop.GetSizeList(), nullptr);
    EXPECT_EQ(pop.GetErrorCode(), CRecvPopMail::kErrorStatusLine);
}

TEST_F(CRecvPopMailTest, NoServerListeningGivesTheConnectionCode)
{
    // A bound socket that does not listen: the port stays ours, and a
    // connection to it is refused.
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
    CRecvPopMail pop("127.0.0.1", "alice", "pw", 0, ntohs(address.sin_port), false);
    EXPECT_EQ(pop.Open(nullptr), 0);
    EXPECT_EQ(pop.GetErrorCode(), 16);
    close(holder);
}

TEST_F(CRecvPopMailTest, DeleteStopsAtTheFirstRefusal)
{
    MailTestServer server;
    LogIn(server, "+OK 3 30\r\n");
    server.Expect("DELE 1").Reply("+OK\r\n").Expect("DELE 3").Reply("-ERR no such message\r\n").Expect("QUIT").Reply(
        "+OK\r\n");
    server.Start();
    {
        CRecvPopMail pop("127.0.0.1", "alice", "s3cret", 0, server.Port(), false);
        ASSERT_EQ(pop.Open(nullptr), 3);
        const int indexes[] = {0, 2, 1};
        EXPECT_FALSE(pop.Delete(indexes, 3));
        EXPECT_EQ(pop.GetErrorCode(), 65);
        EXPECT_STREQ(pop.GetReplyString(), "-ERR no such message\r\n");
        EXPECT_FALSE(pop.Delete(nullptr, 1));
        EXPECT_EQ(pop.GetErrorCode(), CRecvPopMail::kErrorArgument);
    }
    server.Join();
    EXPECT_FALSE(server.SawLine("DELE 2"));
}

TEST_F(CRecvPopMailTest, StlsUpgradesBeforeTheLogIn)
{
    mailtest::TrustTestCA();
    MailTestServer server;
    server.Reply("+OK ready\r\n")
        .Expect("STLS")
        .Reply("+OK begin TLS\r\n")
        .StartTls()
        .Expect("USER alice")
        .Reply("+OK\r\n")
        .Expect("PASS s3cret")
        .Reply("+OK\r\n")
        .Expect("CAPA")
        .Reply("-ERR\r\n")
        .Expect("STAT")
        .Reply("+OK 0 0\r\n")
        .Expect("QUIT")
        .Reply("+OK\r\n");
    server.Start();
    {
        CRecvPopMail pop("localhost", "alice", "s3cret", CRecvPopMail::kEncryptionSTLS, server.Port(), false);
        EXPECT_EQ(pop.Open(nullptr), 0);
        EXPECT_EQ(pop.GetErrorCode(), 0);
    }
    server.Join();
    EXPECT_TRUE(server.Failures().empty()) << server.Failures()[0];
    EXPECT_EQ(server.TlsFailures(), 0);
}

TEST_F(CRecvPopMailTest, TlsFromTheStartAndARefusedCertificate)
{
    mailtest::TrustTestCA();
    {
        MailTestServer server(MailTestServer::Options{true, mailtest::ServerCert::Good});
        server.Reply("+OK ready\r\n").Expect("QUIT").Reply("+OK\r\n");
        server.Start();
        CRecvPopMail pop("127.0.0.1", nullptr, nullptr, CRecvPopMail::kEncryptionTLS, server.Port(), false);
        EXPECT_TRUE(pop.CheckConnection()) << pop.GetErrorCode();
        server.Join();
        EXPECT_TRUE(server.Failures().empty());
    }
    {
        MailTestServer server(MailTestServer::Options{true, mailtest::ServerCert::UntrustedCA});
        server.Start();
        CRecvPopMail pop("127.0.0.1", nullptr, nullptr, CRecvPopMail::kEncryptionTLS, server.Port(), false);
        EXPECT_FALSE(pop.CheckConnection());
        EXPECT_EQ(pop.GetErrorCode(), CRecvPopMail::kErrorTLS);
        server.Join();
    }
}

TEST(CRecvPopMailCharsetTest, CharsetKindFollowsTheName)
{
    CRecvPopMail pop(110);
    EXPECT_EQ(pop.GetCharsetKind(), 3);
    EXPECT_TRUE(pop.SetCharsetKind("x-EUC-jp"));
    EXPECT_EQ(pop.GetCharsetKind(), 2);
    EXPECT_TRUE(pop.SetCharsetKind("SJIS"));
    EXPECT_EQ(pop.GetCharsetKind(), 3);
    EXPECT_FALSE(pop.SetCharsetKind("utf-8"));
    EXPECT_FALSE(pop.SetCharsetKind(nullptr));
    EXPECT_EQ(pop.GetCharsetKind(), 3);
}

}  // namespace

// A refused list command is one line: the client answers at once instead of
// waiting for a terminator that never comes.
TEST_F(CRecvPopMailTest, RefusedUidlEndsAtItsFirstLine)
{
    MailTestServer server;
    LogIn(server, "+OK 1 100\r\n");
    server.Expect("UIDL").Reply("-ERR command not supported\r\n").Expect("QUIT").Reply("+OK\r\n");
    server.Start();
    {
        CRecvPopMail pop("127.0.0.1", "alice", "s3cret", 0, server.Port(), false);
        ASSERT_EQ(pop.Open(nullptr), 1);
        EXPECT_EQ(pop.GetUIDList(), nullptr);
        // Still in step: the session goes on with the next command.
        EXPECT_TRUE(pop.Quit());
    }
    server.Join();
}

namespace {

// The replies of four pipelined RETR commands as one stream: a dot-stuffed
// line, a refusal, a message ending in its blank line, and a stuffed "."
// line just before the closing one.
const std::string kReplies[] = {
    "+OK 31 octets\r\nSubject: a\r\n\r\n..dot\r\nend\r\n.\r\n",
    "-ERR gone\r\n",
    "+OK\r\nX: 3\r\n\r\n.\r\n",
    "+OK\r\nY\r\n..\r\n.\r\n",
};
const std::string kMessages[] = {"Subject: a\r\n\r\n.dot\r\nend\r\n", "", "X: 3\r\n\r\n", "Y\r\n.\r\n"};

}  // namespace

// Replies read past one another: whether the stream comes in one read,
// split at any byte, or a byte a read, every reply is read whole and once,
// with the bytes behind it kept for the next.
TEST_F(CRecvPopMailTest, PipelinedRepliesSplitAnywhereAreEachReadOnce)
{
    std::string stream;
    for (const std::string& reply : kReplies)
        stream += reply;
    std::vector<std::vector<std::string>> cases;
    for (size_t k = 0; k < stream.size(); ++k) {
        if (k == 0)
            cases.push_back({stream});
        else
            cases.push_back({stream.substr(0, k), stream.substr(k)});
    }
    std::vector<std::string> bytes;
    for (char c : stream)
        bytes.emplace_back(1, c);
    cases.push_back(bytes);

    for (size_t n = 0; n < cases.size(); ++n) {
        SCOPED_TRACE("case " + std::to_string(n) + ", first part " + std::to_string(cases[n][0].size()) + " bytes");
        std::atomic<int> client{-1};
        MailTestServer server;
        LogIn(server, "+OK 4 100\r\n", kPipelining);
        // Both RETR commands come before any reply: the client does not wait
        // for the first one's reply to ask for the second.
        server.Expect("LIST")
            .Reply("+OK\r\n1 31\r\n2 10\r\n3 8\r\n4 6\r\n.\r\n")
            .Expect("RETR 1")
            .Expect("RETR 2")
            .Add(SendInParts(cases[n], &client))
            .Expect("RETR 3")
            .Expect("RETR 4")
            .Expect("DELE 1")
            .Expect("DELE 3")
            .Expect("DELE 4")
            .Reply("+OK\r\n-ERR locked\r\n+OK\r\n")
            .Expect("QUIT")
            .Reply("+OK\r\n");
        server.Start();
        const std::string log = scratch_.File("pipe.log");
        std::remove(log.c_str());
        {
            SocketPop pop("127.0.0.1", "alice", "s3cret", 0, server.Port(), false);
            ASSERT_EQ(pop.Open(log.c_str()), 4);
            EXPECT_TRUE(pop.IsPipelining());
            client = pop.Socket();
            // The script answers the later RETR commands only with the stream
            // sent before: the client's small writes must not wait for
            // acknowledgements that a server sending data would carry.
            const int on = 1;
            setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            ASSERT_NE(pop.GetSizeList(), nullptr);
            for (int i = 0; i < 4; ++i) {
                pop.PlanNextRetrieve(i + 1 < 4 ? i + 1 : -1);
                bool ok = false;
                const std::string got = RetrieveToFile(pop, i, scratch_.File("m" + std::to_string(i)), ok);
                EXPECT_EQ(i != 1, ok) << i;
                EXPECT_EQ(kMessages[i], got) << i;
                if (i == 1) {
                    // A refused message is told by the result; the reply says why.
                    EXPECT_EQ(0, pop.GetErrorCode());
                    EXPECT_STREQ("-ERR gone\r\n", pop.GetReplyString());
                }
            }
            // The commands of a group go together; the first refusal is the
            // one told, and the replies behind it are read all the same.
            const int indexes[] = {0, 2, 3};
            EXPECT_FALSE(pop.Delete(indexes, 3));
            EXPECT_EQ(pop.GetErrorCode(), 65);
            EXPECT_STREQ(pop.GetReplyString(), "-ERR locked\r\n");
            EXPECT_TRUE(pop.Quit());
        }
        server.Join();
        for (const std::string& failure : server.Failures())
            ADD_FAILURE() << failure;
        const std::string text = lrtest::ReadFile(log);
        EXPECT_NE(std::string::npos, text.find("DELE 1\r\nDELE 3\r\nDELE 4\r\n"));
        if (HasFailure())
            break;
    }
}

// A RETR sent ahead that the caller then does not ask for is read through
// and dropped before the next command, also before the closing QUIT.
TEST_F(CRecvPopMailTest, ARetrieveSentAheadInVainIsReadThroughAndDropped)
{
    MailTestServer server;
    LogIn(server, "+OK 3 100\r\n", kPipelining);
    server.Expect("LIST")
        .Reply("+OK\r\n1 31\r\n2 8\r\n3 6\r\n.\r\n")
        .Expect("RETR 1")
        .Expect("RETR 2")
        .Reply(kReplies[0] + kReplies[2])
        .Expect("RETR 3")
        .Reply(kReplies[3])
        .Expect("RETR 1")
        .Reply(kReplies[0])
        .Expect("QUIT")
        .Reply("+OK\r\n");
    server.Start();
    {
        CRecvPopMail pop("127.0.0.1", "alice", "s3cret", 0, server.Port(), false);
        ASSERT_EQ(pop.Open(nullptr), 3);
        ASSERT_NE(pop.GetSizeList(), nullptr);
        bool ok = false;
        pop.PlanNextRetrieve(1);
        EXPECT_EQ(kMessages[0], RetrieveToFile(pop, 0, scratch_.File("a"), ok));
        EXPECT_TRUE(ok);
        // Not message 2 after all: its data goes nowhere.
        pop.PlanNextRetrieve(0);
        EXPECT_EQ(kMessages[3], RetrieveToFile(pop, 2, scratch_.File("b"), ok));
        EXPECT_TRUE(ok);
        EXPECT_TRUE(pop.Quit());
    }
    server.Join();
    EXPECT_TRUE(server.Failures().empty()) << server.Failures()[0];
}

// A server that does not name PIPELINING gets one command at a time: each
// RETR and DELE goes only after the reply before it.
TEST_F(CRecvPopMailTest, WithoutPipeliningEachCommandWaitsForTheReplyBefore)
{
    MailTestServer server;
    LogIn(server, "+OK 2 100\r\n", "+OK\r\nTOP\r\nUIDL\r\nPIPELININGX\r\n.\r\n");
    server.Expect("LIST")
        .Reply("+OK\r\n1 31\r\n2 8\r\n.\r\n")
        .Expect("RETR 1")
        .Reply(kReplies[0])
        .Expect("RETR 2")
        .Reply(kReplies[2])
        .Expect("DELE 1")
        .Reply("+OK\r\n")
        .Expect("DELE 2")
        .Reply("+OK\r\n")
        .Expect("QUIT")
        .Reply("+OK\r\n");
    server.Start();
    const std::string log = scratch_.File("plain.log");
    {
        CRecvPopMail pop("127.0.0.1", "alice", "s3cret", 0, server.Port(), false);
        ASSERT_EQ(pop.Open(log.c_str()), 2);
        EXPECT_FALSE(pop.IsPipelining());
        ASSERT_NE(pop.GetSizeList(), nullptr);
        bool ok = false;
        pop.PlanNextRetrieve(1);
        EXPECT_EQ(kMessages[0], RetrieveToFile(pop, 0, scratch_.File("a"), ok));
        EXPECT_TRUE(ok);
        EXPECT_EQ(kMessages[2], RetrieveToFile(pop, 1, scratch_.File("b"), ok));
        EXPECT_TRUE(ok);
        const int indexes[] = {0, 1};
        EXPECT_TRUE(pop.Delete(indexes, 2));
        EXPECT_TRUE(pop.Quit());
    }
    server.Join();
    EXPECT_TRUE(server.Failures().empty()) << server.Failures()[0];
    const std::string text = lrtest::ReadFile(log);
    const size_t firstData = text.find("Data Received");
    ASSERT_NE(std::string::npos, firstData);
    EXPECT_LT(firstData, text.find("RETR 2"));
    const size_t secondDelete = text.find("DELE 2");
    ASSERT_NE(std::string::npos, secondDelete);
    EXPECT_LT(text.find("<--", text.find("DELE 1")), secondDelete);
}
