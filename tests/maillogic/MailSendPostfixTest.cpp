// Sending through a real Postfix started by the test (see LocalPostfix.h);
// Python's email module reads what was delivered.

#include <openssl/sha.h>
#include <picojson.h>
#include <strings.h>

#include <regex>

#include <fstream>
#include <memory>
#include <string>

#include "core/HException.h"
#include "maillogic/ConnectionTests.h"
#include "maillogic/HMailHeaderCreator.h"
#include "maillogic/HMailSend.h"
#include "mailnet/CSendSmtpMail.h"
#include "mailnet/CSocketIO.h"
#include "mailstore/MailAccounts.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailServerConfig.h"
#include "objdb/HCollection.h"
#include "tests/maillogic/LocalPostfix.h"
#include "tests/maillogic/MailFacts.h"
#include "tests/mailstore/MailStoreTestSupport.h"

namespace {

using mailstoretest::Code;
using sendtest::LocalPostfix;

using sendtest::Facts;
using sendtest::Header;
using sendtest::Parts;

// Sends mails over SMTP to a private Postfix, waits for the delivered file by its Message-ID, and
// compares what Python reads from it with what was sent. Some tests fill server and account
// structures themselves and call SendComposedMail; others store a server and an account through
// NewAccount() and send by application and account id. Failed sends are judged by the error code
// from Code() and the server's answer kept in ReplyString. One Postfix serves the whole suite, so
// its log and mails pile up across tests, and a test must pick out its own.
class MailSendPostfixTest : public mailstoretest::MailConfigDirTest {
protected:
    static void SetUpTestSuite() { s_postfix = new LocalPostfix(); }
    static void TearDownTestSuite()
    {
        delete s_postfix;
        s_postfix = nullptr;
    }
    // The fatal assertion keeps the test body from running when Postfix is not there, so the tests
    // may use s_postfix unchecked.
    void SetUp() override
    {
        mailstoretest::MailConfigDirTest::SetUp();
        ASSERT_TRUE(s_postfix->Ok()) << "the private Postfix did not start";
    }
    void Server(HLRMailServerItem& server, int32_t auth, int32_t tls = CSendSmtpMail::kTlsStartTls)
    {
        server.sendHost = "127.0.0.1";
        // TLS from the first byte needs the port of its own; STARTTLS and unencrypted sessions
        // share the plain SMTP port.
        server.sendPort = tls == CSendSmtpMail::kTlsOnConnect ? s_postfix->SmtpsPort() : s_postfix->SmtpPort();
        server.sendEncryption = tls;
        server.smtpAuth = auth;
    }
    // An account of the application sending through the private Postfix
    // with STARTTLS and CRAM-MD5.
    uint32_t NewAccount(uint32_t aid)
    {
        HMailApplication mailApp(aid);
        HObject* list = GetMailServerList();
        HObject* record = CreateStoredObject("Object", list);
        static_cast<HCollection*>(list->GetInterface(kInterfaceCollection))
            ->Add(static_cast<HPersist*>(record->GetInterface(kInterfacePersist)));
        // Kept so that a test can change the stored server afterwards, as the certificate test
        // does. A further NewAccount() call overwrites it.
        lastServer_ = record->GetOID();
        SetMailServerRecord(record, "Local", "127.0.0.1", CSendSmtpMail::kTlsStartTls, s_postfix->SmtpPort(), true,
                            CSendSmtpMail::kAuthCramMD5, false, "", "", false, 0, 0, 0, "127.0.0.1", 0, 110, false,
                            false, 0);
        return mailApp.AddMailAccount(record->GetOID(), false, 0, sendtest::kUser, sendtest::kPassword, "",
                                      "yamada@example.test", "山田 太郎", false, "", "", "", true);
    }
    static LocalPostfix* s_postfix;
    uint32_t lastServer_ = 0;
};
LocalPostfix* MailSendPostfixTest::s_postfix = nullptr;

// Follows one mail from the stored account to the delivered file: encoded headers, body, generated
// headers, and the attachment byte for byte.
TEST_F(MailSendPostfixTest, JapaneseMailThroughTheApplicationsAccountArrivesEncoded)
{
    const uint32_t aid = NewApplication();
    const uint32_t acid = NewAccount(aid);

    const std::string folder = dir_ + "/attachments";
    std::filesystem::create_directories(folder);
    std::string bytes;
    // 131 is odd, so the bytes run through all 256 values before repeating: 7, 138, 13 and so on.
    // NUL, CR and LF are among them, so an attachment handled as text would change the hash.
    for (int i = 0; i < 70000; ++i)
        bytes += static_cast<char>((i * 131 + 7) & 0xFF);
    // The file is named after the fileId, which is how the sender finds it in the folder. The
    // temporary stream closes at the end of the statement, so the bytes are on disk before the
    // send.
    std::ofstream(folder + "/11", std::ios::binary) << bytes;
    std::ofstream(folder + "/12", std::ios::binary);  // empty: left out
    HLRAttachmentList files;
    HLRAttachmentItem* item = files.AddNew();
    item->fileId = 11;
    item->name = "見積書.bin";
    item = files.AddNew();
    item->fileId = 12;
    item->name = "empty.txt";

    HString messageId;
    SendMailWithAccount(*system_, aid, acid, "\"山田 太郎\" <yamada@example.test>", "佐藤 <sato@example.test>", "",
                        "hidden@example.test", "テスト件名", "本文です。\nよろしくお願いします。", "", false, -1, "",
                        "", "", messageId, &files, folder.c_str(), nullptr, false);
    ASSERT_FALSE(messageId.IsEmpty());
    // The send fills in messageId, the key by which the delivered mail is found; an empty path
    // means that none turned up.
    const std::string file = s_postfix->WaitForMail(messageId.GetText());
    ASSERT_FALSE(file.empty()) << s_postfix->Log();

    picojson::object facts = Facts(file);
    // rfind with position 0 tests for a prefix. The raw header must be an encoded word; the
    // decoded text is compared separately below.
    EXPECT_EQ(Header(facts, "From").rfind("=?ISO-2022-JP?B?", 0), 0u) << Header(facts, "From");
    EXPECT_EQ(Header(facts, "Subject").rfind("=?ISO-2022-JP?B?", 0), 0u) << Header(facts, "Subject");
    // The quoted name arrives without its quotes.
    EXPECT_EQ(facts["from"].get<std::string>(), "山田 太郎 <yamada@example.test>");
    EXPECT_EQ(facts["to"].get<std::string>(), "佐藤 <sato@example.test>");
    EXPECT_EQ(facts["subject"].get<std::string>(), "テスト件名");
    EXPECT_EQ(facts["body_type"].get<std::string>(), "text/plain");
    EXPECT_EQ(facts["body_charset"].get<std::string>(), "iso-2022-jp");
    // ISO-2022-JP switches character sets by escape sequences and stays within seven bits, so the
    // body needs no further transfer encoding.
    EXPECT_EQ(facts["body_cte"].get<std::string>(), "7bit");
    EXPECT_NE(facts["body"].get<std::string>().find("よろしくお願いします。"), std::string::npos);
    EXPECT_EQ(Header(facts, "X-Mailer"), "Korvel Lumarind 5.4.1");
    EXPECT_EQ(Header(facts, "Message-ID"), messageId.GetText());
    EXPECT_TRUE(std::regex_match(Header(facts, "Message-ID"), std::regex("<[0-9]+[0-9a-f]{8}@[^>]+>")));
    // The day has two digits, so the third of a month reads 03, and the offset is fixed at +0900.
    EXPECT_TRUE(std::regex_match(Header(facts, "Date"),
                                 std::regex("(Sun|Mon|Tue|Wed|Thu|Fri|Sat), [0-9]{2} [A-Z][a-z]{2} [0-9]{4} "
                                            "[0-9]{2}:[0-9]{2}:[0-9]{2} \\+0900")))
        << Header(facts, "Date");
    EXPECT_EQ(Header(facts, "Bcc"), "<none>");

    const auto& attachments = facts["attachments"].get<picojson::array>();
    // Two files were listed, and the empty one is dropped. The check is fatal because index 0 is
    // read next.
    ASSERT_EQ(attachments.size(), 1u);
    auto attachment = attachments[0].get<picojson::object>();
    EXPECT_EQ(attachment["name"].get<std::string>(), "見積書.bin");
    std::string sha;
    {
        unsigned char digest[32];
        SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
        // 32 bytes give 64 hex digits plus the terminator. Each snprintf writes two digits and a
        // terminator, which the next round overwrites.
        char hex[65];
        for (int i = 0; i < 32; ++i)
            std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
        sha = hex;
    }
    EXPECT_EQ(attachment["sha256"].get<std::string>(), sha);
}

// The first three rows pair each mechanism with a different kind of encryption; the last repeats
// the first with a wrong password.
TEST_F(MailSendPostfixTest, EachAuthMechanismDeliversAndAWrongPasswordIsRefused)
{
    struct Case {
        int32_t auth;
        int32_t tls;
        const char* password;
        int code;
    } cases[] = {
        {CSendSmtpMail::kAuthLogin, CSendSmtpMail::kTlsStartTls, sendtest::kPassword, 0},
        {CSendSmtpMail::kAuthPlain, CSendSmtpMail::kTlsOnConnect, sendtest::kPassword, 0},
        {CSendSmtpMail::kAuthCramMD5, CSendSmtpMail::kTlsNone, sendtest::kPassword, 0},
        {CSendSmtpMail::kAuthLogin, CSendSmtpMail::kTlsStartTls, "wrong", 1113},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.auth);
        HLRMailServerItem server;
        Server(server, c.auth, c.tls);
        HLRAccountItem account;
        account.account = sendtest::kUser;
        account.password = c.password;
        // A new client in each round, so no connection or log-in state carries over from the row
        // before.
        CSendSmtpMail client;
        HString messageId;
        const std::string subject = "auth " + std::to_string(c.auth) + " " + std::to_string(c.tls);
        const int code = Code([&] {
            SendComposedMail(*system_, client, server, account, "me@example.test", "sato@example.test", "", "",
                             subject.c_str(), "body", "", false, -1, "", "UTF-8", false, "", "", messageId, nullptr,
                             nullptr, nullptr, nullptr);
        });
        EXPECT_EQ(code, c.code);
        // A refused log-in delivers nothing, so there is no mail to wait for; the server's answer
        // is checked instead.
        if (c.code == 0) {
            EXPECT_FALSE(s_postfix->WaitForMail(messageId.GetText()).empty());
        } else {
            // 535 is the SMTP reply for rejected credentials, so the refusal came from the server
            // and not from a check on the client side.
            EXPECT_EQ(Argument("ReplyString").rfind("535", 0), 0u) << Argument("ReplyString");
        }
        Reopen();
    }
}

TEST_F(MailSendPostfixTest, BlockedSubnetRefusesBeforeAnyConnection)
{
    std::ofstream(dir_ + "/mailserver.ini") << "[Black]\r\nSubnet=127.0.0.0/8\r\n";
    HLRMailServerItem server;
    Server(server, CSendSmtpMail::kAuthPlain);
    HLRAccountItem account;
    account.account = sendtest::kUser;
    account.password = sendtest::kPassword;
    // Taken before the send because the shared log already holds connections of earlier tests; the
    // comparison is between two counts, not with zero.
    const std::string before = s_postfix->QuietLog();
    auto connections = [](const std::string& log) {
        size_t n = 0;
        // The text also matches inside "disconnect from", so the result is a number of matches.
        // Compare it with another count from the same log, and do not read it as a number of
        // connections.
        for (size_t at = log.find("connect from"); at != std::string::npos; at = log.find("connect from", at + 1))
            ++n;
        return n;
    };
    CSendSmtpMail client;
    HString messageId;
    EXPECT_EQ(Code([&] {
                  SendComposedMail(*system_, client, server, account, "me@example.test", "sato@example.test", "", "", "blocked",
                                   "body", "", false, -1, "", "UTF-8", false, "", "", messageId, nullptr, nullptr,
                                   nullptr, nullptr);
              }),
              MailNetError::SendHostBlocked);
    EXPECT_EQ(connections(s_postfix->QuietLog()), connections(before));
}

TEST_F(MailSendPostfixTest, NoticeHeadersCarryTheDigestPythonComputes)
{
    // This text goes into the digest and must equal the one given to Facts() below, or Python
    // computes a different value.
    std::ofstream(dir_ + "/lr.ini") << "[Mail]\r\nNotifyDigestText=marker-text-for-this-test\r\n";
    HLRMailServerItem server;
    Server(server, CSendSmtpMail::kAuthPlain);
    HLRAccountItem account;
    account.account = sendtest::kUser;
    account.password = sendtest::kPassword;
    NotifyHeaderData notice;
    notice.appUrl = "https://lr.example.test/lr.cgi?page=Mail&ID=3";
    notice.appUniqueId = "PID-3-17-1";
    // The value is 00:05:07 UTC; the expected header shows it nine hours later, as 09:05:07 +0900.
    notice.date = 1422921907;  // Tue, 03 Feb 2015 09:05:07 +0900
    notice.name = "サポート窓口";
    notice.subject = "お知らせ";
    notice.abstract = " ";
    CSendSmtpMail client;
    HString messageId;
    SendComposedMail(*system_, client, server, account, "me@example.test", "sato@example.test", "", "", "notice", "body", "",
                     false, -1, "", "ISO-2022-JP", false, "", "", messageId, nullptr, nullptr, &notice, nullptr);
    const std::string file = s_postfix->WaitForMail(messageId.GetText());
    ASSERT_FALSE(file.empty());
    picojson::object facts = Facts(file, "marker-text-for-this-test");
    EXPECT_EQ(Header(facts, "X-Korvel-Notify-Date"), "Tue, 03 Feb 2015 09:05:07 +0900");
    EXPECT_EQ(Header(facts, "X-Korvel-Notify-App-Name"), "Korvel Lumarind");
    // The expected digest is computed by Python from the delivered mail and the marker text, so no
    // fixed value has to be kept up to date here.
    EXPECT_EQ(Header(facts, "X-Korvel-Notify-Digest"), facts["notify_digest"].get<std::string>());
}

// A CR LF followed by "Bcc: x@y" is placed in the sender's display name, the subject and both
// message references. If a break survived in one of them, the rest would begin a header line of
// its own.
TEST_F(MailSendPostfixTest, LineBreaksInHeaderTextsAddNoHeader)
{
    HLRMailServerItem server;
    Server(server, CSendSmtpMail::kAuthPlain);
    HLRAccountItem account;
    account.account = sendtest::kUser;
    account.password = sendtest::kPassword;
    CSendSmtpMail client;
    HString messageId;
    SendComposedMail(*system_, client, server, account, "\"Evil\r\nBcc: x@y\" <me@example.test>", "sato@example.test", "", "",
                     "hello\r\nBcc: x@y", "body", "", false, -1, "", "UTF-8", false, "<a@b>\r\nBcc: x@y",
                     "<r@s>\r\nBcc: x@y", messageId, nullptr, nullptr, nullptr, nullptr);
    const std::string file = s_postfix->WaitForMail(messageId.GetText());
    ASSERT_FALSE(file.empty());
    picojson::object facts = Facts(file);
    EXPECT_EQ(Header(facts, "Bcc"), "<none>");
    // Goes through the names of all delivered headers as well, so a Bcc is found wherever it
    // stands in the list.
    for (const auto& pair : facts["headers"].get<picojson::array>())
        EXPECT_NE(pair.get<picojson::array>()[0].get<std::string>(), "Bcc");
}

TEST_F(MailSendPostfixTest, ProviderPresetLogInIsTested)
{
    // The section points the provider's log-in test at the private Postfix, whose port is known
    // only at run time.
    std::ofstream(dir_ + "/mailserver.ini") << "[Rakuten]\r\nHost=127.0.0.1\r\nPort=" << s_postfix->SmtpPort()
                                            << "\r\nEncryption=2\r\nAuth=3\r\n";
    EXPECT_EQ(Code([&] { TestProviderSmtpConnection(*system_, sendtest::kUser, sendtest::kPassword); }), 0);
    // This function reports a refused log-in as the general failure, unlike the send above with
    // its own code; the server's 535 is still found in ReplyString.
    EXPECT_EQ(Code([&] { TestProviderSmtpConnection(*system_, sendtest::kUser, "wrong"); }), ServerError::Failed);
    EXPECT_EQ(Argument("ReplyString").rfind("535", 0), 0u) << Argument("ReplyString");
}

TEST_F(MailSendPostfixTest, AutomaticAndSimpleMailsUseTheApplicationsSettings)
{
    const uint32_t aid = NewApplication();
    HMailApplication mailApp(aid);
    const uint32_t acid = NewAccount(aid);
    // SendAutoMail gets just the ids of application and account, so the reply address, charset and
    // X-Mailer switch must be stored in this record before the call.
    HObject* top = mailApp.GetMailTop(true);
    top->SetPropertyCString("Reply", "support@example.test");
    top->SetPropertyCString("CharSet", "UTF-8");
    top->SetPropertyInt("DisableXMailer", 1);
    HString messageId;
    SendAutoMail(*system_, aid, acid, "yamada@example.test", "sato@example.test", "自動返信", "<p>受け付けました</p>", true,
                 "<orig@example.test>", "<first@example.test> <orig@example.test>", messageId, false);
    std::string file = s_postfix->WaitForMail(messageId.GetText());
    ASSERT_FALSE(file.empty());
    picojson::object facts = Facts(file);
    EXPECT_EQ(Header(facts, "Reply-To"), "support@example.test");
    EXPECT_EQ(Header(facts, "In-Reply-To"), "<orig@example.test>");
    EXPECT_EQ(Header(facts, "X-Mailer"), "<none>");
    EXPECT_EQ(facts["subject"].get<std::string>(), "自動返信");
    // The plain alternative comes first, made from the HTML.
    EXPECT_EQ(facts["body_type"].get<std::string>(), "text/plain");
    EXPECT_NE(facts["body"].get<std::string>().find("受け付けました"), std::string::npos);
    // The body was given as HTML alone; the sender adds the plain version, which makes the mail a
    // multipart one.
    EXPECT_NE(Header(facts, "Content-Type").find("multipart/alternative"), std::string::npos);

    HLRAccountItem account;
    HLRMailServerItem server;
    mailApp.GetSendAccount(acid, account, server, false);
    Reopen();
    // Takes the account but no application id, so DisableXMailer set above has no effect and the
    // X-Mailer header is back.
    SendSimpleMail(*system_, account, "yamada@example.test", "", "お知らせ", "本文", "sato@example.test", "ISO-2022-JP", false,
                   messageId, nullptr);
    file = s_postfix->WaitForMail(messageId.GetText());
    ASSERT_FALSE(file.empty());
    facts = Facts(file);
    EXPECT_EQ(facts["subject"].get<std::string>(), "お知らせ");
    EXPECT_EQ(Header(facts, "X-Mailer"), "Korvel Lumarind 5.4.1");
}

}  // namespace


// Every text a user may type arrives as typed (half-width kana as the
// full-width ones ISO-2022-JP carries), in a charset that can carry it,
// without a defect, with exactly the parts sent: a text holding boundary
// lines and part headers stays text.
TEST_F(MailSendPostfixTest, EveryTypedTextArrivesAsWrittenInPartsPythonReadsWithoutDefects)
{
    const uint32_t aid = NewApplication();
    const uint32_t acid = NewAccount(aid);
    const std::string folder = dir_ + "/attachments";
    std::filesystem::create_directories(folder);
    // One attachment goes with every row, so each mail is a multipart one with real delimiter
    // lines around the typed text.
    std::ofstream(folder + "/21", std::ios::binary) << "attached bytes";
    HLRAttachmentList files;
    HLRAttachmentItem* item = files.AddNew();
    item->fileId = 21;
    item->name = "a.bin";

    // Exactly the delimiter lines the sender itself would write. Typed into a body, they would end
    // the part early if the sender let them through as they are.
    const std::string mixed = std::string("--") + CSendSmtpMail::kMixedBoundary;
    const std::string alternative = std::string("--") + CSendSmtpMail::kAlternativeBoundary;
    // 1500 two-byte characters make about 3000 bytes in ISO-2022-JP, far over the 998 a mail line
    // may hold, so the text cannot travel as one raw line.
    std::string longLine;
    for (int i = 0; i < 1500; ++i)
        longLine += "あ";
    struct Case {
        std::string typed;
        std::string arrives;  // empty: as typed
        const char* charset;
    };
    // The charset follows from the text: what JIS X 0208 covers stays in ISO-2022-JP, while
    // circled digits, vendor kanji, JIS X 0212 and emoji force UTF-8. In the kana row, a sound
    // mark joins the letter before it, ｶﾞ to ガ and ﾊﾟ to パ, while the lone ﾞ after the space
    // becomes ゛. The last two rows imitate delimiters and a whole attachment part.
    const Case cases[] = {
        {"漢字とかなの本文です。", "", "iso-2022-jp"},
        {"ｱｲｳｶﾞﾊﾟｰ｡ ﾞ", "アイウガパー。 ゛", "iso-2022-jp"},
        {"NEC ① ㈱ ⅰ", "", "utf-8"},
        {"IBM 纊 髙", "", "utf-8"},
        {"JIS X 0212 丂 鼖", "", "utf-8"},
        {"絵文字 😀", "", "utf-8"},
        {longLine + "\nend", "", "iso-2022-jp"},
        {std::string(1500, 'x') + "\nend", "", "iso-2022-jp"},
        {"before\n" + mixed + "\n" + alternative + "\nafter", "", "iso-2022-jp"},
        {"forwarded:\n" + mixed + "\nContent-Type: application/octet-stream; name=\"evil.exe\"\n"
             "Content-Disposition: attachment; filename=\"evil.exe\"\nContent-Transfer-Encoding: base64\n\nTVqQ\n" +
             mixed + "--\nend",
         "", "iso-2022-jp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.substr(0, 60));
        HString messageId;
        SendMailWithAccount(*system_, aid, acid, "\"山田 太郎\" <yamada@example.test>", "sato@example.test", "", "", "件名",
                            c.typed.c_str(), "", false, -1, "", "", "", messageId, &files, folder.c_str(), nullptr,
                            false);
        const std::string file = s_postfix->WaitForMail(messageId.GetText());
        ASSERT_FALSE(file.empty()) << s_postfix->Log();
        // The domain of the Message-ID comes from the sender's address.
        EXPECT_NE(std::string(messageId.GetText()).find("@example.test>"), std::string::npos) << messageId.GetText();
        picojson::object facts = Parts(file);
        ASSERT_TRUE(facts["parts"].is<picojson::array>());
        EXPECT_TRUE(facts["defects"].get<picojson::array>().empty()) << picojson::value(facts).serialize();
        const auto& parts = facts["parts"].get<picojson::array>();
        // The text and a.bin. A typed delimiter taken for a real one would raise this number.
        ASSERT_EQ(parts.size(), 2u) << picojson::value(facts).serialize();
        auto text = parts[0].get<picojson::object>();
        EXPECT_EQ(text["charset"].get<std::string>(), c.charset);
        EXPECT_TRUE(text["strict"].get<bool>()) << text["text"].get<std::string>();
        std::string got = text["text"].get<std::string>();
        // Line breaks at the end of the body may come from the mail format. No row ends with one,
        // so trimming loses nothing that was typed.
        while (!got.empty() && got.back() == '\n')
            got.pop_back();
        EXPECT_EQ(got, c.arrives.empty() ? c.typed : c.arrives);
        auto attached = parts[1].get<picojson::object>();
        EXPECT_EQ(attached["name"].get<std::string>(), "a.bin");
    }
}

// A certificate the client does not trust is named, not "try again later";
// the mail server's trusted certificate authority ("ReceiveCAFile") is
// trusted by sending as by receiving.
TEST_F(MailSendPostfixTest, ARefusedCertificateIsNamedAndTheServersTrustedAuthorityServesSending)
{
    const uint32_t aid = NewApplication();
    const uint32_t acid = NewAccount(aid);
    // This setting outlives the test, so TrustTestCA() below must be reached. Use EXPECT and not
    // ASSERT in between: an early return would leave later tests without the test authority.
    CSSLSocket::SetTrustedCAFile(nullptr);  // the system store only
    auto send = [&](HString& messageId) {
        SendMailWithAccount(*system_, aid, acid, "yamada@example.test", "sato@example.test", "", "", "CA", "text", "", false,
                            -1, "", "", "", messageId, nullptr, "", nullptr, false);
    };
    HString messageId;
    // The stored server uses STARTTLS, and the certificate of the private Postfix is not signed by
    // an authority in the system store.
    EXPECT_EQ(Code([&] { send(messageId); }), MailNetError::SendConnectFailed);
    const std::string reply = GetGeneralSystem().GetProperty("ReplyString").GetText().GetText();
    // The message names the host and then the reason; the wording of the reason is left open.
    EXPECT_NE(reply.find("証明書を検証できません (127.0.0.1: "), std::string::npos) << reply;

    // The general trust is still switched off here, so the second send can succeed only through
    // the authority stored with this server.
    GetMailServer(lastServer_)
        ->SetProperty("ReceiveCAFile", HValue(mailtest::TestCertificates::Get().CAFile().c_str()));
    EXPECT_EQ(Code([&] { send(messageId); }), 0);
    mailtest::TrustTestCA();
    EXPECT_FALSE(s_postfix->WaitForMail(messageId.GetText()).empty()) << s_postfix->Log();
}

// Group syntax never reaches RCPT TO; an address the server refuses is
// named with its answer.
TEST_F(MailSendPostfixTest, GroupsNeverReachTheServerAndARefusedRecipientIsNamed)
{
    const uint32_t aid = NewApplication();
    const uint32_t acid = NewAccount(aid);
    HString messageId;
    SendMailWithAccount(*system_, aid, acid, "yamada@example.test", "sato@example.test", "undisclosed-recipients:;", "",
                        "Group", "text", "", false, -1, "", "", "", messageId, nullptr, "", nullptr, false);
    const std::string file = s_postfix->WaitForMail(messageId.GetText());
    ASSERT_FALSE(file.empty()) << s_postfix->Log();
    // Searches the whole log, where a group passed on as a recipient would leave its name.
    EXPECT_EQ(s_postfix->Log().find("undisclosed-recipients"), std::string::npos);

    EXPECT_EQ(Code([&] {
                  SendMailWithAccount(*system_, aid, acid, "yamada@example.test", "sato@example.test",
                                      "refused@example.test", "", "Refused", "text", "", false, -1, "", "",
                                      "", messageId, nullptr, "", nullptr, false);
              }),
              MailNetError::SendRecipientRefused);
    const std::string reply = GetGeneralSystem().GetProperty("ReplyString").GetText().GetText();
    // The answer starts with the server's own 550 reply; the command that caused it stands in
    // parentheses, which tells the user which address was meant.
    EXPECT_EQ(reply.rfind("550", 0), 0u) << reply;
    EXPECT_NE(reply.find("(RCPT TO:<refused@example.test>)"), std::string::npos) << reply;
}
