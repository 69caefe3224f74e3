/*
 * Runs a mail client socket against a scripted loopback server and checks its return values, error
 * numbers, buffer and log. A test queues the server's steps, starts it, connects, and then makes
 * client calls that have to follow the script's order. The cases go from reply parsing and
 * connection failures through time-outs, buffered sending and the protocol log to TLS. Server and
 * client share only the connection, so where the script drains until closed, the client must close
 * before the test joins the server. What the server noted about the exchange is read after the
 * join.
 */
#include "mailnet/CSocketIO.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/PlatformSocket.h"
#include "tests/TestSupport.h"
#include "tests/mailnet/MailTestServer.h"

namespace {

using mailtest::MailTestServer;

// A client connected to the server (which must have been started).
void ConnectTo(CSocketIO& io, const MailTestServer& server, uint32_t timeoutMs = 5000,
               const char* host = "127.0.0.1")
{
    io.SetTimeout(timeoutMs);
    // A fatal assertion in a helper returns from the helper only. After a failed connect the
    // calling test goes on, and its later checks fail on an unconnected socket.
    ASSERT_TRUE(io.Connect(host, server.Port())) << io.GetError();
}

struct ReplyCase {
    // Becomes the last part of the test's name, so it must be unique in the list and made of
    // letters, digits or underscores.
    const char* name;
    std::vector<std::string> chunks;  // sent with a pause between them
    int32_t error;                    // 0: the reply is accepted
    // Left null in the error cases, where it is not compared.
    const char* reply;                // the buffer on success
};

class ReadReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReadReplyTest, MapsReplyToErrorCode)
{
    const ReplyCase& c = GetParam();
    MailTestServer server;
    for (size_t i = 0; i < c.chunks.size(); ++i) {
        // The pause goes between chunks only. It lets the first chunk arrive alone, so that the
        // client has to put the reply together from more than one read.
        if (i > 0)
            server.Pause(50);
        server.Reply(c.chunks[i]);
    }
    // Ending the script with a close gives an unfinished reply a definite end: "250-partial" then
    // fails with 32 at the end of the stream and need not wait for the time-out.
    server.Close();
    server.Start();

    CSocketIO io;
    ConnectTo(io, server);
    // The argument says whether the reply goes to the protocol log; ProtocolLog below uses both
    // values.
    const char* reply = io.ReadReply(false);
    EXPECT_EQ(io.GetError(), c.error);
    if (c.error == 0) {
        ASSERT_NE(reply, nullptr);
        // The text is the whole reply with its line ends, not just the last line.
        EXPECT_STREQ(reply, c.reply);
    } else {
        EXPECT_EQ(reply, nullptr);
    }
    io.Close();
    server.Join();
}

// The byte after the three digits decides: a hyphen means more lines follow, a space or the line
// end finishes the reply, and anything else is an error. So "250-first" reads on and "250 last"
// stops. In BareLfLineSkipped the line "xyz" has no code and is passed over, but it stays in the
// returned text. Codes without a number of their own, such as 500, share 32 with malformed
// replies.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReadReplyTest,
    ::testing::Values(ReplyCase{"TwoLinesTwoReads", {"250-first\r\n", "250 last\r\n"}, 0, "250-first\r\n250 last\r\n"},
                      ReplyCase{"OneLine", {"250 OK\r\n"}, 0, "250 OK\r\n"},
                      ReplyCase{"CodeOnly", {"250\r\n"}, 0, "250\r\n"},
                      ReplyCase{"StartData", {"354 go ahead\r\n"}, 0, "354 go ahead\r\n"},
                      ReplyCase{"BareLfLineSkipped", {"250-a\nxyz\n", "250 b\r\n"}, 0, "250-a\nxyz\n250 b\r\n"},
                      ReplyCase{"TooShort", {"25\r\n"}, 32, nullptr},
                      ReplyCase{"NotANumber", {"2x0 hm\r\n"}, 32, nullptr},
                      ReplyCase{"BadFourthByte", {"250x\r\n"}, 32, nullptr},
                      ReplyCase{"Unmapped500", {"500 what\r\n"}, 32, nullptr},
                      ReplyCase{"Code421", {"421 closing\r\n"}, 33, nullptr},
                      ReplyCase{"Code552", {"552 too big\r\n"}, 34, nullptr},
                      ReplyCase{"Code452", {"452 full\r\n"}, 35, nullptr},
                      ReplyCase{"Code550", {"550 no such user\r\n"}, 36, nullptr},
                      ReplyCase{"Code551", {"551 not local\r\n"}, 37, nullptr},
                      ReplyCase{"Code554", {"554 refused\r\n"}, 38, nullptr},
                      ReplyCase{"Code535", {"535 auth failed\r\n"}, 39, nullptr},
                      ReplyCase{"ClosedMidReply", {"250-partial\r\n"}, 32, nullptr}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

TEST(CSocketIOTest, ReplyLongerThanTheLimitFails)
{
    MailTestServer server;
    server.Add([](mailtest::MailTestConnection& c, MailTestServer&) {
        // The hyphen after the code marks each line as continued, so no line completes the reply.
        // A line is 4 + 1000 + 2 = 1006 bytes, a block of 64 lines is 64384 bytes, and twenty
        // blocks make 1287680 bytes.
        const std::string line = "250-" + std::string(1000, 'x') + "\r\n";
        std::string block;
        for (int i = 0; i < 64; ++i)
            block += line;
        for (int i = 0; i < 20; ++i)  // about 1.3 MB of continuation lines
            if (!c.Write(block))
                return false;
        return true;
    });
    server.Start();
    CSocketIO io;
    ConnectTo(io, server);
    EXPECT_EQ(io.ReadReply(false), nullptr);
    EXPECT_EQ(io.GetError(), 32);
    io.Close();
    server.Join();
}

TEST(CSocketIOTest, ConnectFailures)
{
    CSocketIO io;
    io.SetTimeout(2000);
    // A null host is reported with 17, the same number as a name that cannot be resolved.
    EXPECT_FALSE(io.Connect(nullptr, 25));
    EXPECT_EQ(io.GetError(), 17);
    // The top-level name "invalid" is reserved and does not resolve, so this case needs no
    // particular network.
    EXPECT_FALSE(io.Connect("no-such-host.invalid", 25));
    EXPECT_EQ(io.GetError(), 17);
    EXPECT_FALSE(io.IsOpen());

    // A port nobody listens on any more.
    uint16_t port = 0;
    // The listener is opened just to learn a free port number. It is closed before the connect, so
    // the address is valid but the connection is refused, which gives 16 where a bad name gives
    // 17.
    const int s = platform::SocketListenLoopback(&port);
    ASSERT_GE(s, 0);
    platform::SocketClose(s);
    EXPECT_FALSE(io.Connect("127.0.0.1", port));
    EXPECT_EQ(io.GetError(), 16);
    EXPECT_FALSE(io.IsOpen());
}

TEST(CSocketIOTest, PeerClosingAfterPartialDataAndClosedSocketReads)
{
    MailTestServer server;
    server.Reply("+OK part").Close();
    server.Start();
    CSocketIO io;
    ConnectTo(io, server);
    // The first argument is the offset in the buffer at which the new bytes are stored; the result
    // is the number of bytes read. The eight bytes come back although no line end follows them.
    const uint32_t n = io.Receive(0, false);
    ASSERT_EQ(n, 8u);
    EXPECT_STREQ(io.GetBuffer(), "+OK part");
    // Reading on at offset 8 finds the connection ended. That returns 0 with error 16, and the
    // partial data goes with the buffer.
    EXPECT_EQ(io.Receive(n, false), 0u);
    EXPECT_EQ(io.GetError(), 16);
    EXPECT_EQ(io.GetBuffer(), nullptr);  // a failed read frees the buffer
    server.Join();

    // The failed read freed the buffer, so the closed-socket checks need a new one. Close leaves
    // it in place; otherwise the check after the read at offset 5 would find null.
    ASSERT_TRUE(io.Reserve(100, 0));
    io.Close();
    // At another offset than 0 the buffer stays; at 0 it goes.
    EXPECT_EQ(io.Receive(5, false), 0u);
    // 15 stands for a call on a closed socket, as opposed to 16 for a connection that ended or
    // timed out during the call.
    EXPECT_EQ(io.GetError(), 15);
    EXPECT_NE(io.GetBuffer(), nullptr);
    EXPECT_EQ(io.Receive(0, false), 0u);
    EXPECT_EQ(io.GetError(), 15);
    EXPECT_EQ(io.GetBuffer(), nullptr);
    EXPECT_FALSE(io.Send("x", 1, false));
    EXPECT_EQ(io.GetError(), 15);
}

TEST(CSocketIOTest, SilentServerTimesOut)
{
    MailTestServer server;
    // The pause must outlast the client's 200 ms by a good margin. A server that closed first
    // would also produce 16, and the test would no longer show a time-out.
    server.Pause(1500);
    server.Start();
    CSocketIO io;
    ConnectTo(io, server, 200);
    EXPECT_EQ(io.Receive(0, false), 0u);
    EXPECT_EQ(io.GetError(), 16);
    io.Close();
    server.Join();
}

// A send first gives the socket what it has room for without waiting; the
// rest waits for room within the bounds: a server that reads a large send
// late gets all of it, one that does not read is given up at the time-out.
TEST(CSocketIOTest, SendWaitsForRoomAndGivesUpOnAServerThatStopsReading)
{
    // 32 << 20 is 33554432 bytes, meant to be far more than the socket buffers take at once, so
    // that the send has to wait for the reader.
    const std::string big(32 << 20, 'x');
    {
        MailTestServer server;
        // The step refers to the test's string and server, so the server is joined before either
        // goes out of scope.
        server.Pause(300).Add([&](mailtest::MailTestConnection& c, MailTestServer& s) {
            std::string got;
            if (!c.ReadBytes(big.size(), got) || got != big)
                s.Fail("the data came incomplete");
            return false;
        });
        server.Start();
        CSocketIO io;
        ConnectTo(io, server);
        EXPECT_TRUE(io.Send(big.data(), static_cast<uint32_t>(big.size()), false));
        server.Join();
        // The message is built only when the expectation fails, so the first element is not asked
        // for while the list is empty.
        EXPECT_TRUE(server.Failures().empty()) << server.Failures()[0];
    }
    MailTestServer server;
    server.Pause(1000);
    server.Start();
    CSocketIO io;
    ConnectTo(io, server, 200);
    // The server reads nothing for 1000 ms. Once the buffers are full there is no room for 200 ms,
    // and the send gives up well before the server's pause ends.
    EXPECT_FALSE(io.Send(big.data(), static_cast<uint32_t>(big.size()), false));
    EXPECT_NE(std::string(io.GetGiveUpReason().GetText()).find("took nothing"), std::string::npos);
    io.Close();
    server.Join();
}

TEST(CSocketIOTest, SendCommandDropsLateInput)
{
    MailTestServer server;
    server.Reply("250 late line\r\n").Expect("NOOP").Reply("250 answer\r\n").DrainUntilClosed();
    server.Start();
    CSocketIO io;
    ConnectTo(io, server);
    // The late line has arrived once the socket has something to read.
    pollfd late{io.GetSocket(), POLLIN, 0};
    // Without this wait the late line could arrive after SendCommand has dropped the pending
    // input, and ReadReply would then take it for the answer to NOOP.
    ASSERT_EQ(1, poll(&late, 1, 5000));
    ASSERT_TRUE(io.SendCommand("NOOP\r\n", 6, false));
    const char* reply = io.ReadReply(false);
    ASSERT_NE(reply, nullptr);
    EXPECT_STREQ(reply, "250 answer\r\n");
    // The server drains until the client closes, so a join before this would wait for a close that
    // has not come.
    io.Close();
    server.Join();
    EXPECT_TRUE(server.Failures().empty());
}

TEST(CSocketIOTest, PopStatusLine)
{
    MailTestServer server;
    // The status line arrives in two pieces and counts with its line end: "+OK ready" is 9 bytes
    // and CR LF 2, which gives the 11 expected below.
    server.Reply("+OK ready").Pause(50).Reply("\r\n").Expect("USER").Reply("-ERR who\r\n").Expect("X")
        .Reply("+OK no end");
    server.Start();
    CSocketIO io;
    ConnectTo(io, server);
    EXPECT_EQ(io.ReadPopReply(false), 11u);
    ASSERT_TRUE(io.SendCommand("USER a\r\n", 8, false));
    EXPECT_EQ(io.ReadPopReply(false), 0u);
    // A complete negative answer gives 65, while a status line that never ends gives 64, so a
    // caller can tell a refusal from a broken exchange.
    EXPECT_EQ(io.GetError(), 65);
    ASSERT_TRUE(io.SendCommand("X\r\n", 3, false));
    EXPECT_EQ(io.ReadPopReply(false), 0u);  // the server closes before CR LF
    EXPECT_EQ(io.GetError(), 64);
    server.Join();
}

TEST(CSocketIOTest, ReadDotTerminatedUnstuffsBelowTheHeader)
{
    MailTestServer server;
    // The length is explicit because the text holds a NUL, which would cut the string short: 10 +
    // 2 + 10 + 5 = 27 bytes. The dot of ".lead" stays because it stands in the header, "..dotted"
    // loses one dot, the NUL turns into a space, and the lone dot that ends the data is not
    // returned.
    server.Reply(std::string(".lead: x\r\n\r\n..dotted\r\nA\0B\r\n", 27)).Pause(50).Reply(".\r\n").Close();
    server.Start();
    CSocketIO io;
    ConnectTo(io, server);
    // Receives an array that the caller owns and must release with delete[].
    char* data = nullptr;
    const uint32_t n = io.ReadDotTerminated(&data);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(data, n), ".lead: x\r\n\r\n.dotted\r\nA B\r\n");
    delete[] data;
    io.Close();
    server.Join();
}

TEST(CSocketIOTest, ReserveAndSendBuffer)
{
    CSocketIO io;
    EXPECT_FALSE(io.Reserve(10, 1));  // nothing to keep yet
    ASSERT_TRUE(io.Reserve(10, 0));
    EXPECT_EQ(io.GetCapacity(), 10u);
    std::memcpy(io.GetBuffer(), "abcdefghij", 10);
    // Keeping 6 bytes in a buffer of 5 is refused, and the old buffer survives the refusal: the
    // next call still finds all ten bytes.
    EXPECT_FALSE(io.Reserve(5, 6));
    ASSERT_TRUE(io.Reserve(4096, 10));  // the kept bytes move along
    // Built without a length, so this also needs a NUL after the ten kept bytes.
    EXPECT_EQ(std::string(io.GetBuffer()), "abcdefghij");
    EXPECT_EQ(io.FindInBuffer("def", 10, 0), io.GetBuffer() + 3);
    // The match covers positions 3 to 5; with only the first 5 bytes searched, its last letter
    // lies outside.
    EXPECT_EQ(io.FindInBuffer("def", 5, 0), nullptr);
    ASSERT_TRUE(io.Reserve(0, 0));
    EXPECT_EQ(io.GetBuffer(), nullptr);

    // An object constructed without the true flag has no send buffer, so both appending and
    // flushing fail.
    EXPECT_FALSE(io.AppendSend("x", 1));
    EXPECT_FALSE(io.FlushSend(false));
    EXPECT_EQ(io.GetError(), 2);

    MailTestServer server;
    server.Expect("HELLO WORLD").Reply("250 ok\r\n");
    server.Start();
    CSocketIO smtp(true);
    ConnectTo(smtp, server);
    // Length 0 means the whole string, here 6 bytes. The next call takes just the 7 bytes of
    // "WORLD" and CR LF, which makes 13 in the buffer.
    ASSERT_TRUE(smtp.AppendSend("HELLO ", 0));
    ASSERT_TRUE(smtp.AppendSend("WORLD\r\nignored", 7));
    EXPECT_EQ(smtp.GetSendLength(), 13u);
    ASSERT_TRUE(smtp.FlushSend(false));
    EXPECT_EQ(smtp.GetSendLength(), 0u);
    EXPECT_NE(smtp.ReadReply(false), nullptr);
    smtp.Close();
    server.Join();
    EXPECT_TRUE(server.Failures().empty());
}

TEST(CSocketIOTest, ProtocolLog)
{
    lrtest::ScratchDir dir("lr-socketlog");
    const std::string path = dir.File("sub/dir/send.log");
    MailTestServer server;
    server.Reply("220 hi\r\n").Expect("EHLO").Reply("250 fine\r\n").DrainUntilClosed();
    server.Start();
    {
        // The inner scope matters: the destructor closes the connection, which writes the closing
        // entry and lets the draining server finish before the join.
        CSocketIO io;
        // Set before connecting, or the entries about the connection itself would be missing.
        ASSERT_TRUE(io.SetLogFile(path.c_str()));
        ConnectTo(io, server);
        ASSERT_NE(io.ReadReply(true), nullptr);
        ASSERT_TRUE(io.SendCommand("EHLO me\r\n", 9, true));
        ASSERT_NE(io.ReadReply(false), nullptr);  // not logged
        io.WriteLog(CSocketIO::kLogStatus, "status text");
    }
    server.Join();
    const std::string log = lrtest::ReadFile(path);
    char expectConnect[96];
    const unsigned port = server.Port();
    // The brackets hold address and port as little-endian readings of their network-order bytes.
    // For port 5000, which is 0x1388, the swap gives 8813.
    std::snprintf(expectConnect, sizeof expectConnect, "Connect...(127.0.0.1:%u [0100007f:%04x]).\r\n", port,
                  ((port >> 8) & 0xFF) | ((port & 0xFF) << 8));
    EXPECT_NE(log.find(expectConnect), std::string::npos) << log;
    EXPECT_NE(log.find("\r\nConnection established.\r\n"), std::string::npos);
    EXPECT_NE(log.find("\r\n220 hi\r\n\r\n"), std::string::npos);
    EXPECT_NE(log.find("-->"), std::string::npos);
    EXPECT_NE(log.find("\r\nEHLO me\r\n\r\n"), std::string::npos);
    EXPECT_EQ(log.find("250 fine"), std::string::npos);
    EXPECT_NE(log.find("\r\nstatus text\r\n"), std::string::npos);
    EXPECT_NE(log.find("\r\nConnection Closed.\r\n"), std::string::npos);
    // Each entry: mark, 24-character time, CR LF.
    ASSERT_GE(log.size(), 29u);
    EXPECT_EQ(log.substr(0, 3), "---");
    EXPECT_EQ(log.substr(27, 2), "\r\n");

    // A second connection appends to the same file.
    const size_t before = log.size();
    {
        CSocketIO io;
        ASSERT_TRUE(io.SetLogFile(path.c_str()));
        io.WriteLog(CSocketIO::kLogSent, "again");
    }
    EXPECT_GT(lrtest::ReadFile(path).size(), before);

    CSocketIO noLog;
    EXPECT_FALSE(noLog.SetLogFile(nullptr));
    EXPECT_FALSE(noLog.SetLogFile(dir.Path().c_str()));  // a directory cannot be a log
    EXPECT_FALSE(noLog.HasLog());
}

// ---- TLS ------------------------------------------------------------------------------

class CSocketIOTlsTest : public ::testing::Test {
protected:
    // Must come before the handshakes, which would otherwise refuse the test server's certificate.
    void SetUp() override { mailtest::TrustTestCA(); }
};

TEST_F(CSocketIOTlsTest, StartTlsVerifiesAndCarriesData)
{
    // StartTLS takes no host argument, so the name checked against the certificate is the one
    // given to Connect. Both an address and a name have to pass.
    for (const char* host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        MailTestServer server;
        server.Reply("220 plain\r\n").Expect("STARTTLS").Reply("220 go\r\n").StartTls().Expect("EHLO")
            .Reply("250-secure\r\n250 done\r\n").DrainUntilClosed();
        server.Start();
        CSocketIO io;
        ConnectTo(io, server, 5000, host);
        ASSERT_NE(io.ReadReply(false), nullptr);
        ASSERT_TRUE(io.SendCommand("STARTTLS\r\n", 10, false));
        // The go-ahead is still plain text and must be read before the handshake, or its bytes
        // would be mixed up with TLS records.
        ASSERT_NE(io.ReadReply(false), nullptr);
        ASSERT_TRUE(io.StartTLS());
        EXPECT_TRUE(io.IsTLSActive());
        ASSERT_TRUE(io.SendCommand("EHLO x\r\n", 8, false));
        const char* reply = io.ReadReply(false);
        ASSERT_NE(reply, nullptr) << io.GetError();
        EXPECT_STREQ(reply, "250-secure\r\n250 done\r\n");

        HString protocol, cipher;
        ASSERT_TRUE(io.GetSSLProtocol(protocol));
        EXPECT_EQ(std::string(protocol.GetText()).substr(0, 4), "TLSv");
        EXPECT_STRNE(protocol.GetText(), "unknown");
        ASSERT_TRUE(io.GetSSLCipher(cipher));
        EXPECT_FALSE(cipher.IsEmpty());
        io.Close();
        server.Join();
        EXPECT_TRUE(server.Failures().empty());
    }
}

TEST_F(CSocketIOTlsTest, RefusesCertificatesThatDoNotVerify)
{
    for (mailtest::ServerCert cert : {mailtest::ServerCert::OtherHost, mailtest::ServerCert::UntrustedCA}) {
        MailTestServer::Options options;
        // The server expects a handshake at once, so the client calls StartTLS without reading a
        // greeting.
        options.tlsFromStart = true;
        options.cert = cert;
        MailTestServer server(options);
        server.Reply("220 never seen\r\n");
        server.Start();
        CSocketIO io;
        ConnectTo(io, server);
        EXPECT_FALSE(io.StartTLS());
        EXPECT_FALSE(io.IsOpen());  // a failed start closes the connection
        EXPECT_FALSE(io.IsTLSActive());
        server.Join();
        EXPECT_EQ(server.TlsFailures(), 1);
    }
}

TEST_F(CSocketIOTlsTest, SilentTlsServerGivesWantRead)
{
    MailTestServer::Options options;
    options.tlsFromStart = true;
    MailTestServer server(options);
    server.Pause(1500);
    server.Start();
    CSocketIO io;
    ConnectTo(io, server, 300);
    ASSERT_TRUE(io.StartTLS());
    EXPECT_EQ(io.Receive(0, false), 0u);
    // Over TLS a read that times out gives 18 and an SSL error code, where the plain socket gives
    // 16.
    EXPECT_EQ(io.GetError(), 18);
    EXPECT_EQ(io.GetSSLErrorCode(), 2);  // SSL_ERROR_WANT_READ
    io.Close();
    server.Join();
}

TEST(CSocketIOTest, ProtocolVersionNames)
{
    // The numbers continue from SSL 3.0, which is 0x0300, so TLS 1.2 is 0x0303. A number outside
    // the table gives a text, not null.
    EXPECT_STREQ(CSocketIO::ProtocolVersionName(0x0301), "TLSv1");
    EXPECT_STREQ(CSocketIO::ProtocolVersionName(0x0303), "TLSv1.2");
    EXPECT_STREQ(CSocketIO::ProtocolVersionName(0x0304), "TLSv1.3");
    EXPECT_STREQ(CSocketIO::ProtocolVersionName(0x0300), "SSLv3");
    EXPECT_STREQ(CSocketIO::ProtocolVersionName(0x1234), "unknown");
}

}  // namespace

// A server that dribbles its answer keeps every single wait short, yet the
// answer as a whole has its bound: the clock runs from the command.
TEST(CSocketIOTest, TheCommandClockIsNotRestartedByEachByte)
{
    MailTestServer server;
    server.Add([](mailtest::MailTestConnection& c, MailTestServer&) {
        // Forty bytes at 50 ms take about 2000 ms and hold no line end. With a bound on single
        // waits only, the read would last that long, past the 1500 ms checked below. The loop ends
        // early once the client has closed and a write fails.
        for (int i = 0; i < 40 && c.Write("x"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return false;
    });
    server.Start();
    CSocketIO io;
    CConnectionLimits limits;
    limits.commandMs = 400;
    // ConnectTo sets a time-out of 5000 ms after this, which must not widen the 400 ms for the
    // command.
    io.SetLimits(limits);
    ConnectTo(io, server, 5000);
    const int64_t start = CConnectionLimits::Now();
    EXPECT_EQ(io.ReadPopReply(false), 0u);
    EXPECT_LT(CConnectionLimits::Now() - start, 1500);
    EXPECT_NE(std::string(io.GetGiveUpReason().GetText()).find("in time"), std::string::npos);
    EXPECT_FALSE(io.IsOpen());  // its state is unknown: given up
    server.Join();
}

// Each entry keeps a bounded prefix; a full log moves to "<name>.1".
TEST(CSocketIOTest, TheProtocolLogIsBoundedAndRotates)
{
    lrtest::ScratchDir dir("lr-socketlog-bound");
    const std::string path = dir.File("receive1.log");
    CSocketIO io;
    CConnectionLimits limits;
    limits.logEntryBytes = 100;
    limits.logFileBytes = 4096;
    io.SetLimits(limits);
    ASSERT_TRUE(io.SetLogFile(path.c_str()));
    const std::string line(100000, 'a');
    // An entry takes about 160 bytes: 29 for mark and time, 100 of text and the note on the cut. A
    // hundred of them come to some 16000 bytes, so the 4096-byte log is moved aside several times.
    for (int i = 0; i < 100; ++i)
        io.WriteLog(CSocketIO::kLogReceived, line.c_str());
    io.WriteLog(CSocketIO::kLogStatus, "last");
    const std::string log = lrtest::ReadFile(path);
    EXPECT_NE(log.find("... (100000 bytes, 100 shown)"), std::string::npos);
    EXPECT_NE(log.find("last"), std::string::npos);
    // The 300 bytes of slack leave room for an entry that crosses the limit.
    EXPECT_LE(log.size(), 4096u + 300);
    EXPECT_LE(lrtest::ReadFile(path + ".1").size(), 4096u + 300);
    // The file moved aside has to be nearly full, which shows that the log is not rotated too
    // early.
    EXPECT_GT(lrtest::ReadFile(path + ".1").size(), 3000u);
}
