// Tests of send and receive servers before their settings are saved.

#include "maillogic/ConnectionTests.h"

#include <fstream>

#include "core/HException.h"
#include "mailnet/CSendSmtpMail.h"
#include "mailstore/MailServerConfig.h"
#include "tests/mailnet/MailTestServer.h"
#include "tests/mailstore/MailStoreTestSupport.h"

namespace {

using mailstoretest::Code;
using mailtest::MailTestServer;

using ConnectionTestsTest = mailstoretest::MailConfigDirTest;

TEST_F(ConnectionTestsTest, SmtpServerThatRefusesTheLogInGives101WithItsReply)
{
    MailTestServer server;
    // The script follows the SMTP order. "250-" marks a reply line with more to come and "250 "
    // the last one, which offers AUTH PLAIN. After the 535 the client is still expected to send
    // QUIT.
    server.Reply("220 smtp.test ESMTP\r\n").Expect("EHLO ").Reply("250-hello\r\n250 AUTH PLAIN\r\n")
        .Expect("AUTH PLAIN").Reply("535 5.7.8 no\r\n").Expect("QUIT").Reply("221 bye\r\n");
    server.Start();
    CSendSmtpMail client;
    ASSERT_TRUE(client.SetServer("127.0.0.1", server.Port(), 0));
    client.SetAuth(CSendSmtpMail::kAuthPlain, "u", "p");
    EXPECT_EQ(Code([&] { TestSmtpConnection(*system_, client); }), ServerError::Failed);
    // rfind with position 0 tests for a prefix: the server's own reply must start with 535.
    EXPECT_EQ(Argument("ReplyString").rfind("535", 0), 0u);
}

// An empty host means there is nothing to test and gives 0, while a null host is an error. Names
// under .invalid are reserved and do not resolve.
TEST_F(ConnectionTestsTest, HostsThatCannotBeTested)
{
    EXPECT_EQ(Code([&] { TestServerConnection(*system_, "", 25, 0, false); }), 0);
    EXPECT_EQ(Code([&] { TestServerConnection(*system_, nullptr, 25, 0, false); }), ServerError::Failed);
    EXPECT_EQ(Code([&] { TestReceiveServerConnection(*system_, "", 110, 0, false, false); }), 0);
    EXPECT_EQ(Code([&] { TestServerConnection(*system_, "no-such-host.invalid", 25, 0, false); }), MailNetError::HostNotFound);
    EXPECT_EQ(Code([&] { TestServerConnection(*system_, "no-such-host.invalid", 25, 0, true); }), MailNetError::HostNotFound);
    EXPECT_EQ(Code([&] { TestReceiveServerConnection(*system_, "no-such-host.invalid", 110, 0, false, true); }), MailNetError::HostNotFound);

    std::ofstream(dir_ + "/mailserver.ini") << "[Black]\r\nSubnet=127.0.0.0/8\r\n";
    EXPECT_EQ(Code([&] { TestServerConnection(*system_, "127.0.0.1", 25, 0, false); }), MailNetError::SendHostBlocked);
    // The last argument decides which block is reported: false gives the send code, true the
    // receive code.
    EXPECT_EQ(Code([&] { TestServerConnection(*system_, "127.0.0.1", 25, 0, true); }), MailNetError::ReceiveHostBlocked);
    EXPECT_EQ(Code([&] { TestReceiveServerConnection(*system_, "127.0.0.1", 110, 0, false, false); }), MailNetError::ReceiveHostBlocked);
}

TEST_F(ConnectionTestsTest, ReceiveServerWithoutGreetingGives1101)
{
    MailTestServer server;
    // The connection is accepted but closed without a greeting, so connecting alone does not
    // satisfy the receive test. The second server greets, answers QUIT and passes.
    server.Close();
    server.Start();
    EXPECT_EQ(Code([&] { TestReceiveServerConnection(*system_, "127.0.0.1", server.Port(), 0, false, false); }), MailNetError::ReceiveServerTestFailed);

    MailTestServer pop;
    pop.Reply("+OK ready\r\n").Expect("QUIT").Reply("+OK\r\n");
    pop.Start();
    EXPECT_EQ(Code([&] { TestReceiveServerConnection(*system_, "127.0.0.1", pop.Port(), 0, false, false); }), 0);
}

TEST_F(ConnectionTestsTest, PlainConnectionTest)
{
    MailTestServer server;
    server.Close();
    server.Start();
    // Here a server that hangs up at once still passes, because reaching the port is enough. A
    // refused connection gives SendConnectFailed even with the last argument true.
    EXPECT_EQ(Code([&] { TestServerConnection(*system_, "127.0.0.1", server.Port(), 0, true); }), 0);
    // A port nobody listens on.
    EXPECT_EQ(Code([&] { TestServerConnection(*system_, "127.0.0.1", 9, 0, true); }), MailNetError::SendConnectFailed);
}

}  // namespace
