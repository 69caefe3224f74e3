/*
 * Drives CRecvMail against a scripted MailTestServer on loopback and checks which protocol its
 * last constructor argument selects, what it passes on to the client behind it and what it answers
 * once released. A test queues the whole script, starts the server, runs the holder in an inner
 * block and joins the server afterwards. The holder goes away, and with it the connection, before
 * Join waits for the script to end.
 */
#include "mailnet/CRecvMail.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/mailnet/MailTestServer.h"

namespace {

using mailtest::MailTestServer;

TEST(CRecvMailTest, ProtocolOneTalksImapAndIgnoresTheApopFlag)
{
    MailTestServer server;
    // The script reads until the client closes, so the commands an IMAP client sends to end the
    // session are not pinned down here.
    server.Reply("* OK IMAP ready\r\n").DrainUntilClosed();
    server.Start();
    {
        CRecvMail holder("127.0.0.1", nullptr, nullptr, 0, server.Port(), true, CRecvMail::kProtocolImap);
        EXPECT_EQ(holder.GetProtocol(), CRecvMail::kProtocolImap);
        // A POP3 client would refuse this greeting; APOP would want a time stamp.
        EXPECT_TRUE(holder.CheckConnection()) << holder.GetErrorCode();
        EXPECT_EQ(holder.Release(), 1);
    }
    server.Join();
}

TEST(CRecvMailTest, AnyOtherProtocolIsPop3)
{
    MailTestServer server;
    server.Reply("+OK POP3 ready\r\n").Expect("QUIT").Reply("+OK\r\n");
    server.Start();
    {
        // 5 stands for a value other than kProtocolImap; GetProtocol then reports kProtocolPop3
        // rather than the 5 passed in.
        CRecvMail holder("127.0.0.1", nullptr, nullptr, 0, server.Port(), false, 5);
        EXPECT_EQ(holder.GetProtocol(), CRecvMail::kProtocolPop3);
        EXPECT_TRUE(holder.CheckConnection()) << holder.GetErrorCode();
    }
    server.Join();
    // The streamed Failures()[0] is evaluated only when the assertion fails, so an empty list is
    // never indexed.
    EXPECT_TRUE(server.Failures().empty()) << server.Failures()[0];
}

TEST(CRecvMailTest, ReleasedHolderAnswersSafely)
{
    CRecvMail holder("127.0.0.1", "u", "p", 0, 110, false, 0);
    EXPECT_EQ(holder.Release(), 1);
    // The first Release gives 1 and a repeated one 0; the getters below are called in that second
    // state.
    EXPECT_EQ(holder.Release(), 0);
    EXPECT_EQ(holder.GetSSLProtocol(), nullptr);
    EXPECT_EQ(holder.GetSSLCipher(), nullptr);
    EXPECT_EQ(holder.GetSSLErrorText(), nullptr);
    EXPECT_EQ(holder.GetSSLErrorCode(), 0);
    // Everything else fails rather than reading as success.
    EXPECT_EQ(holder.Open(nullptr), 0);
    EXPECT_NE(holder.GetErrorCode(), 0);
    EXPECT_EQ(holder.GetUIDList(), nullptr);
    EXPECT_EQ(holder.GetSizeList(), nullptr);
    EXPECT_FALSE(holder.Quit());
}

TEST(CRecvMailTest, ForwardsTheSessionToTheClient)
{
    MailTestServer server;
    server.Reply("+OK\r\n")
        .Expect("USER u")
        .Reply("+OK\r\n")
        .Expect("PASS p")
        .Reply("+OK\r\n")
        .Expect("CAPA")
        .Reply("-ERR\r\n")
        .Expect("STAT")
        .Reply("+OK 1 10\r\n")
        .Expect("UIDL")
        .Reply("+OK\r\n1 abc\r\n.\r\n")
        .Expect("DELE 1")
        .Reply("-ERR locked\r\n")
        .Expect("QUIT")
        .Reply("+OK\r\n");
    server.Start();
    {
        CRecvMail holder("127.0.0.1", "u", "p", 0, server.Port(), false, 0);
        ASSERT_EQ(holder.Open(nullptr), 1);
        // Each call asks the server again, so the list is taken once.
        const char* const* uids = holder.GetUIDList();
        ASSERT_NE(uids, nullptr);
        EXPECT_STREQ(uids[0], "abc");
        // Indexes count from 0 and POP3 message numbers from 1, so index 0 goes out as DELE 1.
        const int one[] = {0};
        EXPECT_FALSE(holder.Delete(one, 1));
        EXPECT_EQ(holder.GetErrorCode(), 65);
        EXPECT_STREQ(holder.GetReplyString(), "-ERR locked\r\n");
        EXPECT_TRUE(holder.Quit());
        holder.Release();
    }
    server.Join();
    EXPECT_TRUE(server.Failures().empty()) << server.Failures()[0];
}

}  // namespace
