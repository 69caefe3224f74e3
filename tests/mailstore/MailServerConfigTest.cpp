// "mailserver.ini": the provider preset, the forwarding-address pattern,
// the blocked subnets; the configuration base URL and placeholders; and the
// quoted message and signature placement of replies.

#include "mailstore/MailApplication.h"
#include "mailstore/MailServerConfig.h"

#include <fstream>
#include <string>

#include "core/HConfigFile.h"
#include "core/HException.h"
#include "mailstore/MailDatabases.h"
#include "objdb/HMap.h"
#include "mailstore/MailAccounts.h"
#include "mailstore/MailQuote.h"
#include "tests/mailstore/MailStoreTestSupport.h"

namespace {

using mailstoretest::Code;

using MailServerConfigTest = mailstoretest::MailConfigDirTest;

// Checks how mail settings are read and applied: ini values over built-in defaults, blocked hosts,
// published configuration documents, and the text helpers that quote a message and place a
// signature. The ini tests write a small file, call the function that reads it and compare, often
// several times in one test, so the order of writes and checks matters: a result belongs to the
// file as last written. The remaining tests pass strings directly or build stored objects in a new
// mail application and read the results back from properties or output arguments.
TEST_F(MailServerConfigTest, ProviderPresetDefaultsAndOverrides)
{
    HLRMailServerItem item;
    // No ini file has been written yet, so these values are the built-in defaults.
    LoadProviderPreset(item);
    EXPECT_STREQ(item.sendHost.GetText(), kProviderDefaultHost);
    EXPECT_EQ(item.sendPort, 587);
    EXPECT_EQ(item.sendEncryption, 2);
    EXPECT_EQ(item.smtpAuth, 3);
    EXPECT_EQ(item.sendLimit, 3145728);

    WriteIni("mailserver.ini", "[rakuten]\r\nhost=smtp.example.test\r\nPort=58x\r\nEncryption=1\r\nAuth=2\r\nMax=1000\r\n");
    // A fresh item is used so that values left from the first load cannot pass for values read
    // from the file.
    HLRMailServerItem other;
    LoadProviderPreset(other);
    EXPECT_STREQ(other.sendHost.GetText(), "smtp.example.test");
    EXPECT_EQ(other.sendPort, 587);  // not all digits: the default stays
    EXPECT_EQ(other.sendEncryption, 1);
    EXPECT_EQ(other.smtpAuth, 2);
    EXPECT_EQ(other.sendLimit, 1000);
}

TEST_F(MailServerConfigTest, ProviderForwardAddresses)
{
    std::string builtIn = std::string("someone@box1.") + kProviderForwardDomain;
    // The header may list several addresses with display names; one matching address among them is
    // enough.
    EXPECT_TRUE(HasProviderForwardAddress(("Name <" + builtIn + ">, other@x.test").c_str()));
    EXPECT_FALSE(HasProviderForwardAddress("other@x.test"));
    // The setting is a regular expression: the file itself holds @fwd\.example\.test$, since C++
    // halves the backslashes. It replaces the built-in domain instead of adding to it, so the
    // address accepted above is refused afterwards.
    WriteIni("mailserver.ini", "[Rakuten]\r\nAddress=@fwd\\.example\\.test$\r\n");
    EXPECT_TRUE(HasProviderForwardAddress("a@fwd.example.test"));
    EXPECT_FALSE(HasProviderForwardAddress(builtIn.c_str()));
}

TEST_F(MailServerConfigTest, SubnetEntries)
{
    struct Case {
        const char* entry;
        bool ok;
        uint32_t address;
        uint32_t mask;
        uint16_t port;
    } cases[] = {
        {"10.1.2.3/32", true, 0x0A010203u, 0xFFFFFFFFu, 0},
        {" 192.168.0.0 / 16 : 25 ", true, 0xC0A80000u, 0xFFFF0000u, 25},
        {"0.0.0.0/0", true, 0, 0, 0},
        {"10.0.0.0:25/8", false, 0, 0, 0},
        {"10.0.0.0/", false, 0, 0, 0},
        {"10.0.0.0/8:", false, 0, 0, 0},
        {"10.0.0.0/33", false, 0, 0, 0},
        {"10.0.0.0/8:x", false, 0, 0, 0},
        {"10.0.0.0", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        uint32_t address = 0, mask = 0;
        uint16_t port = 0;
        EXPECT_EQ(ParseSubnet(c.entry, address, mask, port), c.ok);
        // For a refused entry only the return value counts; nothing is promised about the three
        // outputs.
        if (c.ok) {
            EXPECT_EQ(address, c.address);
            EXPECT_EQ(mask, c.mask);
            EXPECT_EQ(port, c.port);
        }
    }
}

TEST_F(MailServerConfigTest, BlockedHosts)
{
    // Without the file nothing is looked up: even an unresolvable name passes.
    uint32_t address = 1;
    // The address starts at 1 so that the 0 checked next shows that the function wrote it.
    EXPECT_TRUE(IsAllowedMailHost("no-such-host.invalid", 25, &address));
    EXPECT_EQ(address, 0u);

    // The file's presence alone turns the lookup on, even without a [Black] section: the address
    // is now filled in, and a name that cannot be resolved is refused.
    WriteIni("mailserver.ini", "[Other]\r\nX=1\r\n");
    EXPECT_TRUE(IsAllowedMailHost("127.0.0.1", 25, &address));
    EXPECT_NE(address, 0u);
    // Names under .invalid are reserved never to resolve, so the refusal comes from the failed
    // lookup. Sending and receiving report it with different codes.
    EXPECT_EQ(Code([] { CheckSendServerHost("no-such-host.invalid", 25); }), MailNetError::SendHostBlocked);
    EXPECT_EQ(Code([] { CheckReceiveServerHost("no-such-host.invalid", 110); }), MailNetError::ReceiveHostBlocked);

    WriteIni("mailserver.ini", "[Black]\r\nSubnet=\"10.0.0.0:1/8, 127.0.0.2/32, 192.168.0.0/16:25, bad\"\r\n");
    EXPECT_FALSE(IsAllowedMailHost("127.0.0.2", 110));
    EXPECT_TRUE(IsAllowedMailHost("127.0.0.3", 110));
    EXPECT_FALSE(IsAllowedMailHost("192.168.4.5", 25));
    EXPECT_TRUE(IsAllowedMailHost("192.168.4.5", 587));
    EXPECT_TRUE(IsAllowedMailHost("10.1.1.1", 25));  // the malformed entry is skipped
    // A name is refused when it resolves into a blocked subnet.
    WriteIni("mailserver.ini", "[Black]\r\nSubnet=127.0.0.0/8\r\n");
    EXPECT_EQ(Code([] { CheckSendServerHost("localhost", 25); }), MailNetError::SendHostBlocked);
    // With prefix 0 the mask is 0 and every IPv4 address matches.
    WriteIni("mailserver.ini", "[Black]\r\nSubnet=0.0.0.0/0\r\n");
    EXPECT_FALSE(IsAllowedMailHost("192.0.2.1", 25));
}

TEST_F(MailServerConfigTest, ConfigurationBaseAndPlaceholders)
{
    HString base;
    GetServerConfigBaseURL(base);
    EXPECT_STREQ(base.GetText(), kDefaultServerConfigBaseURL);
    // The blanks around the value are dropped and the missing final slash is added, so a file name
    // can be appended directly.
    WriteIni("lr.ini", "[Mail]\r\nServerConfigURLBase= https://conf.example.test/m \r\n");
    GetServerConfigBaseURL(base);
    EXPECT_STREQ(base.GetText(), "https://conf.example.test/m/");
    // A key with an empty value is not the same as a missing key: a missing one gives the default
    // URL, an empty one gives an empty base and turns automatic configuration off.
    WriteIni("lr.ini", "[Mail]\r\nServerConfigURLBase=\r\n");
    GetServerConfigBaseURL(base);
    EXPECT_TRUE(base.IsEmpty());
    EXPECT_FALSE(AutoConfigureMailServer(*system_, "me@example.test", "Setup"));  // switched off

    HString value("%EMAILLOCALPART%@%EMAILSUBDOMAIN%.%EMAILMAINDOMAIN%%EMAILPASSWORD%");
    // The result is the number of placeholders replaced. The address splits into "me", "mail" and
    // "example.test"; the password placeholder is replaced by nothing but still counted, which
    // makes 4.
    EXPECT_EQ(ReplaceEmailPlaceholders("me@mail.example.test", value), 4);
    EXPECT_STREQ(value.GetText(), "me@mail.example.test");
    HString none("x");
    // An empty address gives -1, which keeps it apart from 0 for a text without placeholders.
    EXPECT_EQ(ReplaceEmailPlaceholders("", none), -1);
    HString local, domain;
    // An at sign with nothing after it is refused, while a text without one is accepted and taken
    // as the domain.
    EXPECT_FALSE(SplitAddressAtSign(" me@ ", local, domain));
    EXPECT_TRUE(SplitAddressAtSign("example.test", local, domain));
    EXPECT_STREQ(domain.GetText(), "example.test");
}

TEST_F(MailServerConfigTest, SignatureInsertion)
{
    HString out;
    // Position 0 puts the signature first, followed by a line break, even when the body is empty.
    InsertSignature("", "sig", 0, out);
    EXPECT_STREQ(out.GetText(), "sig\n");
    // Position -1 stands for the end of the body.
    InsertSignature("body", "sig", -1, out);
    EXPECT_STREQ(out.GetText(), "body\nsig");
    // The position counts bytes. The character fills bytes 2 to 4, so 3 moves forward to 5, and
    // cutting there keeps the UTF-8 valid. The final c is written \x63 because a plain c would be
    // read as part of the hex escape before it.
    InsertSignature("ab\xE3\x81\x82\x63", "sig", 3, out);  // inside the three-byte character
    EXPECT_STREQ(out.GetText(), "ab\xE3\x81\x82\nsig\nc");
    InsertSignature("abcd", "sig", 2, out);
    EXPECT_STREQ(out.GetText(), "ab\nsig\ncd");
    MakeSignatureHtml("a <b>\nc", out);
    EXPECT_NE(std::string(out.GetText()).find("&lt;b&gt;"), std::string::npos);
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // text begins with the tag.
    EXPECT_EQ(std::string(out.GetText()).rfind("<div>\n", 0), 0u);
}

TEST_F(MailServerConfigTest, QuotedMessagesAndSignaturePositions)
{
    const uint32_t aid = NewApplication();
    HMailApplication mailApp(aid);
    HObject* mail = mailApp.GetMailTop(true); // any stored object answers the names
    HObject* draft = CreateStoredObject("Object", mail);
    draft->SetPropertyCString("Subject", "件名");
    draft->SetPropertyCString("From", "a@x.test");
    draft->SetPropertyCString("To", "b@x.test");
    draft->SetPropertyTimeStamp("TimeStamp", 1420416187);  // Mon, 05 Jan 2015 09:03:07 in Tokyo
    draft->SetPropertyCString("Data", "text");
    HString out;
    // Starts at -1, a value the function does not answer here, so the 0 below shows that it was
    // set.
    int isHtml = -1;
    MakeQuotedMessage(draft, out, isHtml);
    EXPECT_EQ(isHtml, 0);
    EXPECT_STREQ(out.GetText(),
                 "----- Original Message -----\r\nSubject: 件名\r\nDate: Mon, 05 Jan 2015 09:03:07 +09:00\r\n"
                 "From: a@x.test\r\nTo: b@x.test\r\ntext");
    // Data still holds the plain text, so this shows that a non-empty HtmlData decides the format.
    draft->SetPropertyCString("HtmlData", "<p>hi</p>");
    MakeQuotedMessage(draft, out, isHtml);
    EXPECT_EQ(isHtml, 1);
    EXPECT_NE(std::string(out.GetText()).find("----- Original Message -----<br>\r\n"), std::string::npos);

    draft->SetPropertyCString("QuotedMessage", "> quoted");
    // The quote starts at byte 6, after "reply" and its line break, and that is the signature
    // position. The blank after the quote and the line holding only a full-width space do not
    // count as text below it.
    draft->SetPropertyCString("Data", "reply\n> quoted \n\xE3\x80\x80\n");
    SetSignaturePositions(draft, "Reply");
    EXPECT_EQ(draft->GetProperty("SignaturePos").GetInt(), 6);
    // Text written below the quote means the quote no longer ends the reply, so the position
    // becomes -1, the end of the message.
    draft->SetPropertyCString("Data", "reply\n> quoted\nbelow");
    SetSignaturePositions(draft, "Reply");
    EXPECT_EQ(draft->GetProperty("SignaturePos").GetInt(), -1);

    mail->SetPropertyInt("SignatureAboveQuotedMessage", 0);
    EXPECT_EQ(GetSignaturePos(draft, mail, false), -1);
    mail->SetPropertyInt("SignatureAboveQuotedMessage", 1);
    // The previous reply left -1 in this property, so a real position is stored again to show that
    // it is used once the setting is 1.
    draft->SetPropertyInt("SignaturePos", 6);
    EXPECT_EQ(GetSignaturePos(draft, mail, false), 6);
}

TEST_F(MailServerConfigTest, MailsCountedByDay)
{
    const uint32_t aid = NewApplication();
    HMailApplication mailApp(aid);
    HObject* sent = mailApp.GetSentMap(true);
    // 2015-02-02 23:59:59, 2015-02-03 00:00:00 and 23:59:59, 2015-02-04 00:00:00 in Tokyo.
    for (int32_t stamp : {1422889199, 1422889200, 1422975599, 1422975600}) {
        HObject* entry = CreateStoredObject("Object", sent);
        HValue key;
        key.SetTimeStamp(stamp);
        static_cast<HMap*>(sent->GetInterface(kInterfaceMap))->Insert(key, entry);
        entry->SetPropertyTimeStamp("TimeStamp", stamp);
    }
    CommitAndReopen();
    // Both end days count in full, from 00:00:00 to 23:59:59, so the two middle stamps match. The
    // kind is accepted in lower case as well.
    EXPECT_EQ(mailApp.GetMailsCount("sent", HDate(2015, 2, 3), HDate(2015, 2, 3)), 2);
    // An empty date leaves that side open: without a start only the mail of 4 February drops out,
    // without an end only that of 2 February.
    EXPECT_EQ(mailApp.GetMailsCount("Sent", HDate(), HDate(2015, 2, 3)), 3);
    EXPECT_EQ(mailApp.GetMailsCount("Sent", HDate(2015, 2, 3), HDate()), 3);
    EXPECT_EQ(mailApp.GetMailsCount("Received", HDate(), HDate()), 0);
    EXPECT_EQ(Code([&] { mailApp.GetMailsCount("Trash", HDate(), HDate()); }), LrError::BadMailKind);
    // A range that ends before it starts raises an error instead of counting 0.
    EXPECT_EQ(Code([&] { mailApp.GetMailsCount("Sent", HDate(2015, 2, 4), HDate(2015, 2, 3)); }),
              LrError::EndBeforeStart);
}

TEST_F(MailServerConfigTest, PublishedConfigurationFillsTheSetUpObject)
{
    const char* xml = R"(<?xml version="1.0"?>
<clientConfig version="1.1"><emailProvider id="example.test">
  <displayName>Example Mail</displayName>
  <incomingServer type="IMAP"><hostname>imap.%EMAILDOMAIN%</hostname><socketType>SSL</socketType>
    <username>%EMAILADDRESS%</username></incomingServer>
  <incomingServer type="pop3"><hostname>pop.example.test</hostname></incomingServer>
  <outgoingServer type="smtp"><hostname>smtp.%EMAILMAINDOMAIN%</hostname><port>587</port>
    <socketType>STARTTLS</socketType><authentication>password-encrypted</authentication>
    <username>%EMAILADDRESS%</username><password>secret</password></outgoingServer>
</emailProvider></clientConfig>)";
    HObject* setup = CreateStoredObject("Object", GetMailServerList());
    // The document lists two incoming servers, and the first, the IMAP one, is taken. For this
    // address %EMAILDOMAIN% becomes mail.example.test and %EMAILMAINDOMAIN% becomes example.test,
    // which gives the two host names expected below.
    ASSERT_TRUE(ApplyServerConfigDocument("me@mail.example.test", xml, setup, false));
    HLRMailServerItem item;
    FillMailServerItem(setup, item, false, false);
    EXPECT_EQ(setup->GetProperty("MailServer").GetInt(), 1);
    EXPECT_STREQ(item.receiveHost.GetText(), "imap.mail.example.test");
    EXPECT_EQ(item.imap, 1);
    EXPECT_EQ(item.receivePort, 110);  // no port given
    EXPECT_EQ(item.receiveEncryption, 1);
    EXPECT_STREQ(item.sendHost.GetText(), "smtp.example.test");
    EXPECT_EQ(item.sendPort, 587);
    EXPECT_EQ(item.sendEncryption, 2);
    EXPECT_EQ(item.smtpAuth, 3);
    // Same user names, but a password only for sending: a separate log-in,
    // whose password the document never supplies.
    EXPECT_EQ(item.smtpAccount, 1);
    EXPECT_STREQ(item.smtpUser.GetText(), "me@mail.example.test");
    EXPECT_TRUE(item.smtpPassword.IsEmpty());

    // A document that cannot be read also resets MailServer, which the successful call had set to
    // 1, so an earlier result does not pass for a new one.
    EXPECT_FALSE(ApplyServerConfigDocument("me@x.test", "not xml", setup, false));
    EXPECT_EQ(setup->GetProperty("MailServer").GetInt(), 0);
    // Well-formed XML is not enough: a document without a provider is refused too.
    EXPECT_FALSE(ApplyServerConfigDocument("me@x.test", "<clientConfig/>", setup, false));
}

}  // namespace
