// The checks of a composed mail, the mapping of SMTP failures, and the
// helpers that put sent mails into the store. Replies Postfix will not give
// (552 at DATA, 550 at RCPT, a lost QUIT) come from the scripted server.

#include <fstream>
#include <string>

#include "core/HException.h"
#include "core/TextEncoders.h"
#include "mailstore/MailApplication.h"
#include "objdb/HIterator.h"
#include "maillogic/HMailHeaderCreator.h"
#include "maillogic/HMailSend.h"
#include "mailnet/CSendSmtpMail.h"
#include "mailstore/MailAccounts.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailSettings.h"
#include "objdb/HVector.h"
#include "objdb/HCollection.h"
#include "objdb/HMap.h"
#include "tests/TestSupport.h"
#include "tests/mailnet/MailTestServer.h"
#include "tests/mailstore/MailStoreTestSupport.h"

namespace {

using mailstoretest::Code;
using mailtest::MailTestServer;

// Send composes one mail from a few address texts and hands it to SendComposedMail, so a test
// spells out just the inputs it is about. The result is a number: 0 for a mail that went out,
// otherwise the code of the failure. The mail store base supplies system_, dir_, Argument and
// Reopen.
class MailSendTest : public mailstoretest::MailStoreTest {
protected:
    // The body is 900 bytes long, so a sendMax of 1024 leaves 124 bytes for attachments. files and
    // folder belong together: an entry's fileId is the name of its file in that folder.
    int Send(uint16_t port, const char* from, const char* to, const char* cc, const char* bcc,
             const char* replyTo = "", int32_t sendMax = 0, const HLRAttachmentList* files = nullptr,
             const char* folder = nullptr, const char* host = "127.0.0.1")
    {
        HLRMailServerItem server;
        server.sendHost = host;
        server.sendPort = port;
        server.sendLimit = sendMax;
        HLRAccountItem account;
        CSendSmtpMail client;
        client.SetLocalHostName("client.test");
        HString body;
        for (int i = 0; i < 900; ++i)
            body += "x";
        return Code([&] {
            SendComposedMail(*system_, client, server, account, from, to, cc, bcc, "subject", body.GetText(), "", false, -1,
                             replyTo, "UTF-8", false, "", "", messageId_, files, folder, nullptr, nullptr);
        });
    }
    // Handed to SendComposedMail by each Send, which fills it for a mail that went out; it
    // therefore belongs to the last call.
    HString messageId_;
};

// Scripts the opening of the session and must come before a test appends its MAIL, RCPT and DATA
// steps, since the script is an ordered exchange. The answer to EHLO offers no extensions, so the
// client goes straight on to MAIL.
void Greet(MailTestServer& server)
{
    server.Reply("220 smtp.test ESMTP\r\n").Expect("EHLO ").Reply("250 hello\r\n");
}

TEST_F(MailSendTest, TextsAreCheckedInOrderBeforeAnyConnection)
{
    // Port 9 is never reached: every case fails before the connection.
    struct Case {
        const char* from;
        const char* to;
        const char* cc;
        const char* bcc;
        const char* replyTo;
        int code;
    } cases[] = {
        {"  ", "a@x.test", "", "", "", LrError::FromRefused},
        {"broken <x@y", "a@x.test", "", "", "", LrError::FromRefused},
        {"me@x.test", "a@x.test", "", "", "broken <x@y", LrError::ReplyToRefused},
        {"me@x.test", " ", "\xE3\x80\x80", "b@x.test", "", LrError::NoRecipient},
        {"me@x.test", "broken <x@y", "", "", "", LrError::ToRefused},
        {"me@x.test", "", "broken <x@y", "", "", LrError::CcRefused},
        {"me@x.test", "a@x.test", "", "broken <x@y", "", LrError::BccRefused},
    };
    // A blank sender and a malformed one share a code. A valid Bcc alone is not a recipient: with
    // To and Cc blank the fourth row ends in NoRecipient. The sixth row has an empty To and a
    // malformed Cc and reports the Cc, so text in Cc is enough to pass the recipient check.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(Send(9, c.from, c.to, c.cc, c.bcc, c.replyTo), c.code);
    }
}

TEST_F(MailSendTest, SizeLimitCountsBodyAndAttachmentsButNotEmptyFiles)
{
    const std::string folder = dir_ + "/files";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/1", std::ios::binary) << std::string(200, 'a');
    std::ofstream(folder + "/2", std::ios::binary);
    HLRAttachmentList files;
    HLRAttachmentItem* item = files.AddNew();
    item->fileId = 2;
    item->name = "empty.txt";
    // 900 body bytes and an empty file fit 1024; the whole run reaches the
    // connection, which nobody answers on port 9.
    EXPECT_EQ(Send(9, "me@x.test", "a@x.test", "", "", "", 1024, &files, folder.c_str()), 1112);
    // The list keeps the empty file, so the sum is now 900 + 0 + 200 = 1100 bytes. That is over
    // 1024, and the size error replaces the connection error of the call before.
    item = files.AddNew();
    item->fileId = 1;
    item->name = "a.txt";
    EXPECT_EQ(Send(9, "me@x.test", "a@x.test", "", "", "", 1024, &files, folder.c_str()), LrError::MailTooLarge);
    item = files.AddNew();
    item->fileId = 3;  // missing
    item->name = "gone.txt";
    // With a limit of 0 the same 1100 bytes raise no size error, and the call fails over file 3,
    // which is not in the folder.
    EXPECT_EQ(Send(9, "me@x.test", "a@x.test", "", "", "", 0, &files, folder.c_str()), RequestError::UploadFailed);
}

// A refused recipient, refused data and a host that cannot be found each have a code of their own.
// Both scripts expect QUIT after the refusal, so the client must end the session in order instead
// of dropping the connection.
TEST_F(MailSendTest, SmtpFailuresMapToMailCodes)
{
    {
        MailTestServer server;
        Greet(server);
        server.Expect("MAIL").Reply("250 ok\r\n").Expect("RCPT").Reply("550 no such user\r\n").Expect("QUIT")
            .Reply("221 bye\r\n");
        server.Start();
        EXPECT_EQ(Send(server.Port(), "me@x.test", "a@x.test", "", ""), 1115);
        // rfind with position 0 can match at the start alone, so this asks whether the reply text
        // begins with 550.
        EXPECT_EQ(Argument("ReplyString").rfind("550", 0), 0u);
        // The refused address is named.
        EXPECT_NE(Argument("ReplyString").find("(RCPT TO:<a@x.test>)"), std::string::npos)
            << Argument("ReplyString");
    }
    {
        MailTestServer server;
        Greet(server);
        server.Expect("MAIL").Reply("250 ok\r\n").Expect("RCPT").Reply("250 ok\r\n").Expect("DATA")
            .Reply("552 too big\r\n").Expect("QUIT").Reply("221 bye\r\n");
        server.Start();
        Reopen();
        EXPECT_EQ(Send(server.Port(), "me@x.test", "a@x.test", "", ""), 1114);
    }
    Reopen();
    // The top-level domain .invalid is reserved and resolves to no address, so the attempt ends
    // before port 25 of anything is contacted.
    EXPECT_EQ(Send(25, "me@x.test", "a@x.test", "", "", "", 0, nullptr, nullptr, "no-such-host.invalid"), 1112);
}

// With the 250 after the data the server has taken the mail over. A lost connection at QUIT must
// therefore not become an error, or a caller would send the mail a second time. The address stands
// in Cc with To empty, which is enough for a recipient.
TEST_F(MailSendTest, LostQuitAfterAcceptedMessageIsSent)
{
    MailTestServer server;
    Greet(server);
    server.Expect("MAIL").Reply("250 ok\r\n").Expect("RCPT").Reply("250 ok\r\n").Expect("DATA")
        .Reply("354 go\r\n").ExpectData().Reply("250 queued\r\n").Expect("QUIT").Close();
    server.Start();
    EXPECT_EQ(Send(server.Port(), "me@x.test", "", "a@x.test", ""), 0);
    EXPECT_FALSE(messageId_.IsEmpty());
    // The script has to be finished before its record is read. A single data block shows that the
    // lost QUIT led to no second delivery.
    server.Join();
    EXPECT_EQ(server.DataBlocks().size(), 1u);
}

TEST_F(MailSendTest, SentDatabaseMovesOnAfter2000Mails)
{
    const uint32_t aid = NewApplication();
    HMailApplication mailApp(aid);
    const uint32_t first = AllocSentDBID(aid);
    HObject* index = mailApp.GetMailIndexTop(true);
    // Puts the count one short of the bound. The next allocation still answers first and raises it
    // to 2000; the one after finds the database full, answers first + 1 and starts again at 1.
    // AllocSentDBID counts a mail with each call, so it must not be used as a mere query.
    index->SetPropertyInt("SentCount", 1999);
    EXPECT_EQ(AllocSentDBID(aid), first);
    EXPECT_EQ(mailApp.GetMailIndexTop(true)->GetProperty("SentCount").GetInt(), 2000);
    EXPECT_EQ(AllocSentDBID(aid), first + 1);
    EXPECT_EQ(mailApp.GetMailIndexTop(true)->GetProperty("SentCount").GetInt(), 1);

    // The index entry comes first because its object id becomes the MID of the data record. That
    // id and the database id together lead FindSentMailData back to the record.
    HObject* entry = AddSentIndexEntry(aid, 1422921907);
    HObject* record = CreateSentMailRecord(aid, entry->GetOID(), first + 1, 1422921907);
    EXPECT_EQ(record->GetProperty("MID").GetInt(), static_cast<int>(entry->GetOID()));
    EXPECT_EQ(std::string(entry->GetProperty("Type").GetText().GetText()), "Sent");
    EXPECT_EQ(mailApp.FindSentMailData(entry->GetOID(), first + 1, true), record);
}

TEST_F(MailSendTest, ReferencesOfAReply)
{
    const uint32_t aid = NewApplication();
    struct Case {
        const char* references;
        const char* inReplyTo;
        const char* messageId;
        const char* expected;
    } cases[] = {
        {"<m1@x>\r\n\t<m2@x>", "", "<m3@x>", "<m1@x> <m2@x> <m3@x>"},
        {"", "<a@x> <b@x>", "<m3@x>", "<m3@x>"},
        {"", " <a@x> ", "<m3@x>", "<a@x> <m3@x>"},
        {"", "", "", "unchanged"},
        {"<m1@x>  <m2@x>", "", "", "<m1@x> <m2@x>"},
    };
    // The result is the mail's References, with folds and runs of blanks reduced to one blank,
    // followed by its Message-ID. Without References a single In-Reply-To id stands in, but two
    // ids there are ignored, as in the second row.
    for (const Case& c : cases) {
        HObject* mail = AddSentIndexEntry(aid, 1);
        mail->SetPropertyCString("References", c.references);
        mail->SetPropertyCString("In-Reply-To", c.inReplyTo);
        mail->SetPropertyCString("Message-ID", c.messageId);
        // The preset text makes a call that writes nothing visible: with all three headers empty
        // it has to survive.
        HString out("unchanged");
        MakeReferences(mail, out);
        EXPECT_EQ(std::string(out.GetText()), c.expected);
    }
}

TEST_F(MailSendTest, ReplyIsLinkedToTheMailItAnswers)
{
    const uint32_t aid = NewApplication();
    HMailApplication mailApp(aid);
    HObject* original = AddSentIndexEntry(aid, 10);
    HValue key;
    key.SetString("<orig@x>");
    static_cast<HMap*>(mailApp.GetSentMessageIDMap(true)->GetInterface(kInterfaceMap))->Insert(key, original);
    HObject* reply = AddSentIndexEntry(aid, 20);
    EXPECT_EQ(FindMailByMessageID(aid, "<orig@x>"), original);
    EXPECT_EQ(FindMailByMessageID(aid, "  "), nullptr);
    LinkReplyByMessageID(aid, "<orig@x>", reply);
    // An id that no mail carries links nothing, so the walk below must find the reply once and
    // then end.
    LinkReplyByMessageID(aid, "<none@x>", reply);
    HCollection* replies = static_cast<HCollection*>(
        GetRelationObject(original, "Reply", 2, "Ref", "Relation")->GetInterface(kInterfaceCollection));
    ASSERT_NE(replies, nullptr);
    HIterator* walk = replies->GetIterator();
    ASSERT_TRUE(walk != nullptr && walk->HasNext());
    EXPECT_EQ(walk->GetNext(), reply);
    EXPECT_FALSE(walk->HasNext());
}

TEST_F(MailSendTest, ItemValuesAreCopiedItemByItem)
{
    const uint32_t aid = NewApplication();
    HMailApplication mailApp(aid);
    const uint32_t kind = mailApp.AddItem("種別", "A\nB", true, 2);
    const uint32_t level = mailApp.AddItem("優先度", "高\n低", false, 0);
    const uint32_t dbid = AllocSentDBID(aid);
    HObject* source = CreateSentMailRecord(aid, AddSentIndexEntry(aid, 1)->GetOID(), dbid, 1);
    HObject* target = CreateSentMailRecord(aid, AddSentIndexEntry(aid, 2)->GetOID(), dbid, 2);
    // Finds an item's value list in the record's Items map, keyed by item id. With create a
    // missing list is added, and further calls append to the same one; without it a missing list
    // gives null.
    auto values = [](HObject* record, uint32_t id, bool create) -> HVector* {
        HObject* map = GetChildObject(record, "Items", kInterfaceMap, "DWordMap");
        HValue key;
        key.SetInt(static_cast<int32_t>(id));
        HObject* entry = static_cast<HMap*>(map->GetInterface(kInterfaceMap))->Find(key);
        if (entry == nullptr && create) {
            entry = CreateStoredObject("Items", map);
            static_cast<HMap*>(map->GetInterface(kInterfaceMap))->Insert(key, entry);
        }
        return entry != nullptr ? ToVector(entry) : nullptr;
    };
    HValue a, b, old;
    a.SetText("A");
    b.SetText("B");
    old.SetText("old");
    values(source, kind, true)->Add(a);
    values(source, kind, true)->Add(b);
    values(target, kind, true)->Add(old);
    values(target, level, true)->Add(old);
    // Values of an item present in the source replace those of the target instead of joining them:
    // kind ends as A and B, without the old entry.
    CopyItemValues(aid, source, target);
    HVector* copied = values(target, kind, false);
    ASSERT_EQ(copied->GetCount(), 2);
    EXPECT_STREQ(copied->GetAt(0).GetText().GetText(), "A");
    EXPECT_STREQ(copied->GetAt(1).GetText().GetText(), "B");
    // The source has no value for the level: the target keeps its own.
    EXPECT_STREQ(values(target, level, false)->GetAt(0).GetText().GetText(), "old");
}

// AddHeader answers 1 for a header it added and 0 for an empty name or value. The digest text is
// the value followed by a dash, and the two refused calls leave no trace in it. Of 128 ASCII bytes
// the last is dropped.
TEST(HMailHeaderCreatorTest, ValuesAreCutToWholeCharactersWithin127Bytes)
{
    CSendSmtpMail client;
    client.SetCharset("UTF-8");
    HMailHeaderCreator creator(client);
    EXPECT_EQ(creator.AddHeader("Korvel-Notify-Name", ""), 0);
    EXPECT_EQ(creator.AddHeader("", "x"), 0);
    const std::string ascii127(127, 'a');
    EXPECT_EQ(creator.AddHeader("Korvel-Notify-Subject", ascii127.c_str()), 1);
    EXPECT_EQ(std::string(creator.GetDigestText().GetText()), ascii127 + "-");
    HMailHeaderCreator second(client);
    second.AddHeader("Korvel-Notify-Subject", (ascii127 + "b").c_str());
    EXPECT_EQ(std::string(second.GetDigestText().GetText()), ascii127 + "-");

    // 50 three-byte characters: 42 of them (126 bytes) stay.
    std::string japanese;
    for (int i = 0; i < 50; ++i)
        japanese += "\xE3\x81\x82";
    HMailHeaderCreator third(client);
    third.AddHeader("Korvel-Notify-Subject", japanese.c_str());
    std::string text(third.GetDigestText().GetText());
    // Decode the encoded words again.
    std::string decoded;
    // A long value is spread over several encoded words. The opening mark is 10 characters long,
    // so the Base64 text runs from at + 10 to the next closing mark. A 43rd character would end at
    // byte 129, past the limit of 127.
    for (size_t at = text.find("=?UTF-8?B?"); at != std::string::npos; at = text.find("=?UTF-8?B?", at + 1)) {
        const size_t end = text.find("?=", at + 10);
        HString piece(text.substr(at + 10, end - at - 10).c_str());
        Base64DecodeString(piece);
        decoded += piece.GetText();
    }
    EXPECT_EQ(decoded, japanese.substr(0, 126));
}

TEST(HMailHeaderCreatorTest, DateCarriesTheOffsetOfThatTime)
{
    struct Case {
        const char* zone;
        const char* expected;
    } cases[] = {
        {"Asia/Tokyo", "Tue, 03 Feb 2015 09:05:07 +0900-"},
        {"America/St_Johns", "Mon, 02 Feb 2015 20:35:07 -0330-"},
        {"Asia/Kolkata", "Tue, 03 Feb 2015 05:35:07 +0530-"},
        {"Europe/Berlin", "Tue, 14 Jul 2015 02:05:07 +0200-"},
    };
    // St. John's is three and a half hours behind UTC, so 00:05:07 on the 3rd becomes 20:35:07 on
    // the 2nd, with weekday and date moving along. Berlin must show +0200 because its stamp lies
    // in July, whatever the season of the test run. The closing dash is the digest's separator.
    for (const Case& c : cases) {
        lrtest::ScopedTimeZone zone(c.zone);
        CSendSmtpMail client;
        HMailHeaderCreator creator(client);
        // 2015-02-03 00:05:07 UTC, and for summer time 2015-07-14 00:05:07 UTC.
        const int32_t stamp = std::string(c.zone) == "Europe/Berlin" ? 1436832307 : 1422921907;
        EXPECT_EQ(creator.AddDate(stamp), 1);
        EXPECT_EQ(std::string(creator.GetDigestText().GetText()), c.expected);
    }
}

}  // namespace
