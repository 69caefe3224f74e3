// The SMTP conversation against a scripted server: greeting, EHLO/HELO,
// STARTTLS, the three authentications, envelope, data, RSET and QUIT, and
// what the protocol log may and may not show.
#include "mailnet/CSendSmtpMail.h"

#include <gtest/gtest.h>

#include <string>

#include "core/HByteBuffer.h"
#include "core/TextEncoders.h"
#include "tests/TestSupport.h"
#include "tests/mailnet/MailTestServer.h"
#include "tests/mailnet/MailTestText.h"

namespace {

using mailtest::MailTestConnection;
using mailtest::MailTestServer;

using mailtest::DecodeBase64;

// Adds the greeting and an EHLO answer.
void Greet(MailTestServer& server, const std::string& ehloReply = "250-hello\r\n250 AUTH PLAIN LOGIN CRAM-MD5\r\n")
{
    // Expect is given only the start of a line here, so any host name after EHLO will do. In the
    // default reply "250-" marks a line with more to follow and "250 " the last one. A test that
    // needs other extensions passes its own reply.
    server.Reply("220 smtp.test ESMTP\r\n").Expect("EHLO ").Reply(ehloReply);
}

// Envelope for one recipient, the data, and QUIT.
void Deliver(MailTestServer& server, const std::string& from, const std::string& to)
{
    // The order is that of one SMTP transaction, and a client that skips or swaps a command shows
    // up in Failures(). 354 is the go-ahead for the message text, and the 250 after ExpectData is
    // what accepts the message. Callers add this after the greeting and any authentication steps.
    server.Expect("MAIL FROM:<" + from + ">").Reply("250 ok\r\n")
        .Expect("RCPT TO:<" + to + ">").Reply("250 ok\r\n")
        .Expect("DATA").Reply("354 go ahead\r\n")
        .ExpectData().Reply("250 queued\r\n")
        .Expect("QUIT").Reply("221 bye\r\n");
}

// An ASSERT in this helper leaves only the helper, not the test that called it, so a setter that
// fails here is reported while the test still goes on to Send. The tests call it after
// server.Start() and then add what is special to them, such as SetAuth.
void SetUpMail(CSendSmtpMail& mail, const MailTestServer& server, int32_t tls = CSendSmtpMail::kTlsNone,
               const char* host = "127.0.0.1")
{
    ASSERT_TRUE(mail.SetServer(host, server.Port(), tls));
    // A fixed name keeps the greeting predictable, so scripts can demand "EHLO client.test" in
    // full.
    mail.SetLocalHostName("client.test");
    mail.SetTimeout(5000);
    ASSERT_TRUE(mail.SetFrom("sender@example.jp"));
    ASSERT_TRUE(mail.SetTo("rcpt@example.jp"));
    ASSERT_TRUE(mail.SetSubject("hello"));
    ASSERT_TRUE(mail.SetBody("body\n", "text/plain", nullptr));
}

TEST(CSendSmtpMailTest, SendWithPlainAuthLogsNoCredentials)
{
    lrtest::ScratchDir dir("lr-smtp");
    const std::string log = dir.File("send.log");
    // The second round passes a null password, which must still authenticate, with an empty last
    // field.
    for (bool withPassword : {true, false}) {
        SCOPED_TRACE(withPassword);
        MailTestServer server;
        Greet(server);
        std::string credentials;
        // A fixed Expect would only compare the line. This step keeps the argument, so that the
        // test can decode it and check it byte by byte. The variable is written while the server
        // runs and may be read only after Join().
        server.Add([&credentials](MailTestConnection& c, MailTestServer& s) {
            std::string line;
            if (!c.ReadLine(line) || line.rfind("AUTH PLAIN ", 0) != 0) {
                s.Fail("no AUTH PLAIN: " + line);
                return false;
            }
            // 11 is the length of "AUTH PLAIN " with its trailing space, so what is left is the
            // Base64 argument alone.
            credentials = DecodeBase64(line.substr(11));
            return c.Write("235 accepted\r\n");
        });
        Deliver(server, "sender@example.jp", "rcpt@example.jp");
        server.Start();

        CSendSmtpMail mail;
        SetUpMail(mail, server);
        ASSERT_EQ(mail.SetAuth(CSendSmtpMail::kAuthPlain, "user", withPassword ? "s3cret-pw" : nullptr),
                  CSendSmtpMail::kAuthPlain);
        HByteBuffer capture;
        EXPECT_TRUE(mail.Send(log.c_str(), &capture)) << mail.GetError();
        EXPECT_EQ(mail.GetError(), 0);
        EXPECT_FALSE(mail.IsConnected());
        // Join comes before any look at Failures(), DataBlocks() or credentials, since the server
        // fills them while it works through its script.
        server.Join();
        // The streamed Failures()[0] is evaluated only when the expectation fails, that is, when
        // the list has an entry.
        EXPECT_TRUE(server.Failures().empty()) << server.Failures()[0];
        // The fields are authorization name, login name and password with a NUL between them:
        // 4+1+4+1+9 = 19 bytes with the password, 10 without. The lengths are spelled out because
        // a string built from the bare literal would end at the first NUL.
        EXPECT_EQ(credentials, withPassword ? std::string("user\0user\0s3cret-pw", 19) : std::string("user\0user\0", 10));

        // ASSERT rather than EXPECT, because the next line indexes the first block.
        ASSERT_EQ(server.DataBlocks().size(), 1u);
        const std::string data = server.DataBlocks()[0];
        ASSERT_NE(capture.data, nullptr);
        // The capture must equal, byte for byte, the message the server recorded.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(capture.data), capture.length), data);
        ASSERT_NE(mail.GetMessageID(), nullptr);
        EXPECT_NE(data.find(std::string("Message-ID: ") + mail.GetMessageID() + "\r\n"), std::string::npos);
    }
    const std::string text = lrtest::ReadFile(log);
    EXPECT_NE(text.find("AUTH PLAIN ****"), std::string::npos);
    EXPECT_EQ(text.find("s3cret-pw"), std::string::npos);
    const std::string encoded = [] {
        HByteBuffer b;
        // On the wire the password travels only inside this Base64 text, so a search of the log
        // for the plain password would not notice a logged AUTH argument. The same 19 bytes are
        // encoded here to look for that form too.
        Base64Encode(b, reinterpret_cast<const unsigned char*>("user\0user\0s3cret-pw"), 19);
        return std::string(reinterpret_cast<const char*>(b.data), b.length);
    }();
    EXPECT_EQ(text.find(encoded), std::string::npos);
    EXPECT_NE(text.find("Data Sent: "), std::string::npos);
    EXPECT_NE(text.find("MAIL FROM:<sender@example.jp>"), std::string::npos);
    EXPECT_NE(text.find("Subject: hello"), std::string::npos);   // the header block is logged
    EXPECT_EQ(text.find("\r\nbody\r\n"), std::string::npos);     // the body is not
}

// HELO announces no extensions, so a client that falls back to it cannot learn whether AUTH is
// offered. The fallback is therefore expected only when no authentication was asked for. Otherwise
// Send fails with 32 and says QUIT.
TEST(CSendSmtpMailTest, HeloFallbackOnlyWithoutAuthentication)
{
    {
        MailTestServer server;
        server.Reply("220 old\r\n").Expect("EHLO client.test").Reply("502 unknown\r\n")
            .Expect("HELO client.test").Reply("250 hi\r\n");
        Deliver(server, "sender@example.jp", "rcpt@example.jp");
        server.Start();
        CSendSmtpMail mail;
        SetUpMail(mail, server);
        EXPECT_TRUE(mail.Send(nullptr, nullptr)) << mail.GetError();
        server.Join();
        EXPECT_TRUE(server.Failures().empty());
    }
    {
        MailTestServer server;
        server.Reply("220 old\r\n").Expect("EHLO").Reply("502 unknown\r\n").Expect("QUIT").Reply("221 bye\r\n");
        server.Start();
        CSendSmtpMail mail;
        SetUpMail(mail, server);
        mail.SetAuth(CSendSmtpMail::kAuthLogin, "user", "pw");
        EXPECT_FALSE(mail.Send(nullptr, nullptr));
        EXPECT_EQ(mail.GetError(), 32);
        ASSERT_NE(mail.GetReplyString(), nullptr);
        // The reply kept for the caller is the one that caused the failure, not the later 221 to
        // QUIT.
        EXPECT_STREQ(mail.GetReplyString(), "502 unknown\r\n");
        server.Join();
        EXPECT_TRUE(server.Failures().empty());
    }
}

TEST(CSendSmtpMailTest, StartTlsThenLoginAuthentication)
{
    mailtest::TrustTestCA();
    lrtest::ScratchDir dir("lr-smtp");
    const std::string log = dir.File("send.log");
    MailTestServer server;
    Greet(server, "250-hello\r\n250 STARTTLS\r\n");
    // The 220 still goes out in the clear, and TLS starts right after it. The client must then
    // send EHLO again and go by the new answer: AUTH LOGIN is offered only in the second one.
    server.Expect("STARTTLS").Reply("220 go\r\n").StartTls()
        .Expect("EHLO client.test").Reply("250-hello\r\n250 AUTH LOGIN\r\n")
        .Expect("AUTH LOGIN").Reply("334 VXNlcm5hbWU6\r\n")   // "Username:"
        .Expect("dXNlcg==").Reply("334 UGFzc3dvcmQ6\r\n")    // "user", then "Password:"
        .Expect("c2VjcmV0").Reply("235 ok\r\n");             // "secret"
    Deliver(server, "sender@example.jp", "rcpt@example.jp");
    server.Start();

    CSendSmtpMail mail;
    SetUpMail(mail, server, CSendSmtpMail::kTlsStartTls, "localhost");
    mail.SetAuth(CSendSmtpMail::kAuthLogin, "user", "secret");
    EXPECT_TRUE(mail.Send(log.c_str(), nullptr)) << mail.GetError();
    server.Join();
    EXPECT_TRUE(server.Failures().empty()) << server.Failures()[0];
    const std::string text = lrtest::ReadFile(log);
    EXPECT_EQ(text.find("c2VjcmV0"), std::string::npos);
    EXPECT_EQ(text.find("secret"), std::string::npos);
    // The log keeps a line for a hidden answer but replaces its whole content, so the course of
    // the dialogue stays readable.
    EXPECT_NE(text.find("\r\n****\r\n"), std::string::npos);
}

TEST(CSendSmtpMailTest, StartTlsRefusedSendsQuit)
{
    MailTestServer server;
    Greet(server, "250 hello\r\n");
    // The EHLO answer does not offer STARTTLS, yet the client is expected to ask for it. After the
    // refusal it must not carry on unencrypted: the only command the script accepts next is QUIT.
    server.Expect("STARTTLS").Reply("454 TLS not available\r\n").Expect("QUIT").Reply("221 bye\r\n");
    server.Start();
    CSendSmtpMail mail;
    SetUpMail(mail, server, CSendSmtpMail::kTlsStartTls);
    EXPECT_FALSE(mail.Send(nullptr, nullptr));
    EXPECT_EQ(mail.GetError(), 39);
    server.Join();
    EXPECT_TRUE(server.Failures().empty());
    EXPECT_TRUE(server.SawLine("QUIT"));
}

TEST(CSendSmtpMailTest, TlsOnConnectWithUntrustedCertificateFails)
{
    // The test CA is trusted here as well, so the handshake fails because the server's certificate
    // comes from a different CA.
    mailtest::TrustTestCA();
    MailTestServer::Options options;
    options.tlsFromStart = true;
    options.cert = mailtest::ServerCert::UntrustedCA;
    MailTestServer server(options);
    // The handshake precedes the greeting on this kind of connection, so the client never gets to
    // read this reply.
    server.Reply("220 never\r\n");
    server.Start();
    CSendSmtpMail mail;
    SetUpMail(mail, server, CSendSmtpMail::kTlsOnConnect);
    EXPECT_FALSE(mail.Send(nullptr, nullptr));
    EXPECT_EQ(mail.GetError(), 18);
    server.Join();
    EXPECT_EQ(server.TlsFailures(), 1);
}

TEST(CSendSmtpMailTest, LoginWithUnknownChallengeFails)
{
    MailTestServer server;
    Greet(server);
    // The code 334 is the right one, but the prompt is neither of those the client knows. It must
    // give up before it sends the user name, which the last check of this test looks for in its
    // Base64 form.
    server.Expect("AUTH LOGIN").Reply("334 V2hhdD8=\r\n")  // "What?"
        .Expect("QUIT").Reply("221 bye\r\n");
    server.Start();
    CSendSmtpMail mail;
    SetUpMail(mail, server);
    mail.SetAuth(CSendSmtpMail::kAuthLogin, "user", "pw");
    EXPECT_FALSE(mail.Send(nullptr, nullptr));
    server.Join();
    EXPECT_TRUE(server.Failures().empty());
    EXPECT_FALSE(server.SawLine("dXNlcg=="));
}

TEST(CSendSmtpMailTest, CramMD5Answer)
{
    // The example exchange of RFC 2195.
    MailTestServer server;
    Greet(server);
    // The answer is the Base64 form of the user name, a space and the hex HMAC-MD5 of the decoded
    // challenge, with the password as key. It depends on nothing else, so a fixed challenge allows
    // an exact comparison.
    server.Expect("AUTH CRAM-MD5")
        .Reply("334 PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+\r\n")
        .Expect("dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw").Reply("235 ok\r\n");
    Deliver(server, "sender@example.jp", "rcpt@example.jp");
    server.Start();
    CSendSmtpMail mail;
    SetUpMail(mail, server);
    mail.SetAuth(CSendSmtpMail::kAuthCramMD5, "tim", "tanstaaftanstaaf");
    EXPECT_TRUE(mail.Send(nullptr, nullptr)) << mail.GetError();
    server.Join();
    EXPECT_TRUE(server.Failures().empty()) << server.Failures()[0];
}

TEST(CSendSmtpMailTest, RefusedRecipientEndsMessageBeforeData)
{
    MailTestServer server;
    Greet(server);
    server.Expect("MAIL FROM:<sender@example.jp>").Reply("250 ok\r\n")
        .Expect("RCPT TO:<a@example.jp>").Reply("250 ok\r\n")
        .Expect("RCPT TO:<b@example.jp>").Reply("550 no such user\r\n")
        .Expect("QUIT").Reply("221 bye\r\n");
    server.Start();
    CSendSmtpMail mail;
    ASSERT_TRUE(mail.SetServer("127.0.0.1", server.Port(), 0));
    mail.SetLocalHostName("client.test");
    mail.SetFrom("sender@example.jp");
    EXPECT_TRUE(mail.SetTo("a@example.jp, b@example.jp, c@example.jp"));
    EXPECT_FALSE(mail.Send(nullptr, nullptr));
    EXPECT_EQ(mail.GetError(), 36);
    EXPECT_STREQ(mail.GetReplyString(), "550 no such user\r\n");
    server.Join();
    EXPECT_TRUE(server.Failures().empty()) << server.Failures()[0];
    EXPECT_FALSE(server.SawLine("DATA"));
}

TEST(CSendSmtpMailTest, LostQuitReplyAfterAcceptedMessage)
{
    MailTestServer server;
    Greet(server);
    // The 250 after the data is the point at which the server takes over the message. Reporting an
    // error for the lost QUIT reply would invite the caller to send it a second time.
    server.Expect("MAIL").Reply("250 ok\r\n").Expect("RCPT").Reply("250 ok\r\n").Expect("DATA")
        .Reply("354 go\r\n").ExpectData().Reply("250 queued\r\n").Expect("QUIT").Close();
    server.Start();
    CSendSmtpMail mail;
    SetUpMail(mail, server);
    HByteBuffer capture;
    // The message was accepted: sent, even though QUIT got no reply.
    EXPECT_TRUE(mail.Send(nullptr, &capture));
    EXPECT_EQ(mail.GetError(), 0);
    EXPECT_GT(capture.length, 0u);
    EXPECT_FALSE(mail.IsConnected());
    server.Join();
    EXPECT_EQ(server.DataBlocks().size(), 1u);
}

TEST(CSendSmtpMailTest, SendNextResetsBetweenMessagesAndQuitsAtTheEnd)
{
    MailTestServer server;
    Greet(server);
    // Both messages share one greeting and one EHLO. RSET stands between them and not after the
    // second, so it belongs to the start of a following message, not to the end of each.
    server.Expect("MAIL").Reply("250 ok\r\n").Expect("RCPT TO:<one@example.jp>").Reply("250 ok\r\n")
        .Expect("DATA").Reply("354 go\r\n").ExpectData().Reply("250 queued\r\n")
        .Expect("RSET").Reply("250 reset\r\n")
        .Expect("MAIL").Reply("250 ok\r\n").Expect("RCPT TO:<two@example.jp>").Reply("250 ok\r\n")
        .Expect("DATA").Reply("354 go\r\n").ExpectData().Reply("250 queued\r\n")
        .Expect("QUIT").Reply("221 bye\r\n");
    server.Start();
    {
        // The inner block ends the object's life before Join(), because the script still waits for
        // the QUIT that the destructor sends.
        CSendSmtpMail mail;
        ASSERT_TRUE(mail.SetServer("127.0.0.1", server.Port(), 0));
        mail.SetLocalHostName("client.test");
        for (const char* to : {"one@example.jp", "two@example.jp"}) {
            ASSERT_TRUE(mail.SetFrom("Sender <sender@example.jp>"));
            ASSERT_TRUE(mail.SetToList(to));
            ASSERT_TRUE(mail.SetBody("hi\n", "text/plain", nullptr));
            EXPECT_TRUE(mail.SendNext(nullptr)) << mail.GetError();
            EXPECT_TRUE(mail.IsConnected());
        }
    }  // the destructor quits
    server.Join();
    EXPECT_TRUE(server.Failures().empty()) << server.Failures()[0];
    ASSERT_EQ(server.DataBlocks().size(), 2u);
    // The complete header line is compared, so a recipient left over from the first message would
    // be noticed.
    EXPECT_NE(server.DataBlocks()[1].find("To: two@example.jp\r\n"), std::string::npos);
}

TEST(CSendSmtpMailTest, PreconditionsAndCheckConnection)
{
    CSendSmtpMail mail;
    // Send reports one missing item at a time: first the recipient (48), then the sender (49),
    // then the host (33). Each setter below removes one cause so that the next one shows.
    EXPECT_FALSE(mail.Send(nullptr, nullptr));
    EXPECT_EQ(mail.GetError(), 48);
    mail.SetTo("a@example.jp");
    EXPECT_FALSE(mail.Send(nullptr, nullptr));
    EXPECT_EQ(mail.GetError(), 49);
    mail.SetFrom("b@example.jp");
    EXPECT_FALSE(mail.Send(nullptr, nullptr));
    EXPECT_EQ(mail.GetError(), 33);  // no host
    EXPECT_FALSE(mail.SendMessage(nullptr));
    EXPECT_EQ(mail.GetError(), 33);

    EXPECT_FALSE(mail.SetFrom("broken <x@y"));
    EXPECT_EQ(mail.GetError(), 3);
    // An unknown method is answered with 0, whereas a supported one is returned as it was passed.
    EXPECT_EQ(mail.SetAuth(7, "u", "p"), 0);
    EXPECT_FALSE(mail.SetPriority(6));
    EXPECT_EQ(mail.GetError(), 3);
    EXPECT_FALSE(mail.SetTimeZoneOffset(1300));
    EXPECT_TRUE(mail.SetTimeZoneOffset(-530));

    // The top-level name "invalid" is reserved and never resolves, so this fails at the name
    // lookup without any server.
    ASSERT_TRUE(mail.SetServer("no-such-host.invalid", 25, 0));
    EXPECT_FALSE(mail.CheckConnection());
    EXPECT_EQ(mail.GetError(), 17);
    EXPECT_EQ(mail.GetTimeout(), CSendSmtpMail::kCheckTimeout);

    MailTestServer server;
    Greet(server);
    // A connection check goes through greeting, EHLO, RSET and QUIT and starts no mail
    // transaction, which is why no sender or recipient is set below.
    server.Expect("RSET").Reply("250 ok\r\n").Expect("QUIT").Reply("221 bye\r\n");
    server.Start();
    CSendSmtpMail check;
    check.SetServer("127.0.0.1", server.Port(), 0);
    check.SetLocalHostName("client.test");
    EXPECT_TRUE(check.CheckConnection());
    EXPECT_FALSE(check.IsConnected());
    server.Join();
    EXPECT_TRUE(server.Failures().empty());
}

}  // namespace

namespace {

// The Date header carries the offset in force at that moment, summer time
// included (Sydney is on +1100 from October to April, +1000 otherwise).
TEST(CSendSmtpMailTest, DateOffsetIncludesSummerTime)
{
    lrtest::ScopedTimeZone zone("Australia/Sydney");
    MailTestServer server;
    Greet(server);
    Deliver(server, "sender@example.jp", "rcpt@example.jp");
    server.Start();
    HByteBuffer capture;
    {
        CSendSmtpMail mail;
        SetUpMail(mail, server);
        EXPECT_TRUE(mail.Send(nullptr, &capture));
    }
    server.Join();
    const time_t now = time(nullptr);
    tm parts{};
    localtime_r(&now, &parts);
    char expected[40];
    // tm_gmtoff is in seconds east of UTC: 39600 gives 11 hours and 0 minutes, so "+1100", and
    // 36000 gives "+1000". The fixed plus sign fits because Sydney is always ahead of UTC.
    std::snprintf(expected, sizeof expected, "+%02ld%02ld", parts.tm_gmtoff / 3600, parts.tm_gmtoff % 3600 / 60);
    const std::string text(reinterpret_cast<const char*>(capture.data), capture.length);
    const size_t date = text.find("Date: ");
    ASSERT_NE(date, std::string::npos);
    // The offset is the last thing on the Date line, so it is the five characters before the first
    // line end after "Date: ".
    EXPECT_EQ(text.substr(text.find("\r\n", date) - 5, 5), expected);
}

}  // namespace
