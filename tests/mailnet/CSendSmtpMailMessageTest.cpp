// The message written after DATA: addresses and their encoded display
// names, encoded words and folding, body lines, Base64 bodies, attachments,
// References and the MIME structure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/HByteBuffer.h"
#include "core/TextEncoders.h"
#include "mailnet/CSendSmtpMail.h"
#include "tests/mailnet/MailTestServer.h"
#include "tests/mailnet/MailTestText.h"

namespace {

using mailtest::MailTestConnection;
using mailtest::MailTestServer;

using mailtest::DecodeBase64;

// The text of every "=?charset?B?...?=" word in order, decoded and joined.
std::string DecodeWords(const std::string& text, const std::string& charset = "UTF-8")
{
    // The charset is matched letter by letter, so a word declared in another charset is skipped
    // and the decoded text comes out short.
    const std::string open = "=?" + charset + "?B?";
    std::string out;
    size_t at = 0;
    while ((at = text.find(open, at)) != std::string::npos) {
        // The search starts behind the opening marker. Base64 has no question mark in its
        // alphabet, so the first "?=" found is the end of this word, even after padding.
        const size_t end = text.find("?=", at + open.size());
        if (end == std::string::npos)
            break;
        out += DecodeBase64(text.substr(at + open.size(), end - at - open.size()));
        // Going on behind the closing marker drops whatever stands between two words, both folds
        // and plain text. Callers rely on this: a result equal to the full input proves that no
        // part of it was left outside the words.
        at = end + 2;
    }
    return out;
}

// Splits at CR LF without keeping it. A final CR LF adds no empty last entry: "a\r\nb\r\n" gives
// "a" and "b". Empty lines in between are kept as empty strings, and a last line without CR LF
// counts as a line.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// The value of a header with its continuation lines (CR LF kept).
std::string Header(const std::string& message, const std::string& name)
{
    // The CR LF in front ties the name to the start of a line; without it "To: " would also match
    // inside "Reply-To: ". The first match wins, so a header of the message itself comes before
    // one of the same name in a MIME part.
    const size_t at = message.find("\r\n" + name + ": ");
    // A header on the very first line has no CR LF before it, so the start of the message is
    // tested on its own.
    const size_t start = message.rfind(name + ": ", 0) == 0 ? 0 : at == std::string::npos ? at : at + 2;
    if (start == std::string::npos)
        return std::string();
    size_t end = start;
    for (;;) {
        // A line break followed by a blank or tab is a fold, and the walk goes on. For "To: a,\r\n
        // b\r\nCc: c" the break at 6 is skipped, the one at 10 ends the header, and the value is
        // the 6 characters "a,\r\n b".
        end = message.find("\r\n", end);
        if (end == std::string::npos || end + 2 >= message.size() ||
            (message[end + 2] != ' ' && message[end + 2] != '\t'))
            break;
        end += 2;
    }
    return message.substr(start + name.size() + 2, end - start - name.size() - 2);
}

// The body: everything after the first empty line.
std::string Body(const std::string& message)
{
    // Also used on a single MIME part, whose own header block ends at an empty line in the same
    // way. Text without an empty line gives an empty body, the same as a body that is empty.
    const size_t at = message.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : message.substr(at + 4);
}

// The boundary the message declares with the given prefix; empty without.
std::string BoundaryOf(const std::string& message, const char* prefix)
{
    // The prefix tells the mixed boundary from the alternative one when a message declares both.
    // The value returned has no leading "--"; callers add that to get the delimiter line.
    const size_t at = message.find(std::string("boundary=\"") + prefix);
    if (at == std::string::npos)
        return std::string();
    const size_t start = at + std::strlen("boundary=\"");
    return message.substr(start, message.find('"', start) - start);
}

// Sends the mail to a server that accepts everything; returns the data
// (without the final ".") and the envelope lines.
// The Base64 text of the bytes (one line).
std::string Base64(const std::string& bytes)
{
    HByteBuffer out;
    Base64Encode(out, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned>(bytes.size()));
    return std::string(reinterpret_cast<const char*>(out.data), out.length);
}

// ehlo: the answer to EHLO (its extensions).
std::string SendAndCapture(CSendSmtpMail& mail, std::vector<std::string>* lines = nullptr,
                           const std::string& ehlo = "250 ok\r\n")
{
    MailTestServer server;
    // Filled by the script step through a reference, so it must outlive the server's run; it is
    // read only after Join.
    std::vector<std::string> blocks;
    server.Reply("220 hi\r\n").Add([&blocks, ehlo](MailTestConnection& c, MailTestServer& s) {
        std::string line;
        while (c.ReadLine(line)) {
            // Recorded in order of arrival, which is what callers index by: 0 is EHLO, 1 is MAIL
            // FROM, and the RCPT TO lines start at 2.
            s.Record(line);
            if (line == "DATA") {
                std::string data;
                // The client sends the message only after 354. The block keeps the doubled dots of
                // the transfer, which lets the body tests see the dot-stuffing.
                if (!c.Write("354 go\r\n") || !c.ReadDotData(data))
                    return false;
                blocks.push_back(data);
                if (!c.Write("250 queued\r\n"))
                    return false;
            } else if (line == "QUIT") {
                c.Write("221 bye\r\n");
                return false;
            } else if (!c.Write(line.rfind("EHLO ", 0) == 0 ? ehlo : "250 ok\r\n")) {
                return false;
            }
        }
        return false;
    });
    server.Start();
    EXPECT_TRUE(mail.SetServer("127.0.0.1", server.Port(), 0));
    mail.SetLocalHostName("client.test");
    mail.SetTimeout(5000);
    // Send is given this buffer, but the text returned to the test is what the server read from
    // the connection.
    HByteBuffer capture;
    EXPECT_TRUE(mail.Send(nullptr, &capture)) << mail.GetError();
    // Join comes before Lines() and blocks are read, so that the script has finished writing both.
    server.Join();
    if (lines)
        *lines = server.Lines();
    // Only the first message of the session is returned. An empty string means that no DATA block
    // was received, and the header checks of the callers then fail on empty values.
    return blocks.empty() ? std::string() : blocks[0];
}

// The smallest mail that can be sent: a sender and one recipient, with no subject, body or charset
// set. The caller owns the pointer and puts it into a unique_ptr.
CSendSmtpMail* NewMail()
{
    auto* mail = new CSendSmtpMail();
    mail->SetFrom("from@example.jp");
    mail->SetTo("to@example.jp");
    return mail;
}

TEST(CSendSmtpMailMessageTest, JapaneseDisplayNamesBecomeEncodedWords)
{
    struct Case {
        const char* from;
        const char* header;     // the From header with the words replaced by [W]
        const char* decoded;    // the decoded words
    } cases[] = {
        {"山田 太郎 <taro@example.jp>", "[W] <taro@example.jp>", "山田 太郎"},
        // Quotes and escapes do not go into the encoded word.
        {"\"山田 太郎\" <taro@example.jp>", "[W] <taro@example.jp>", "山田 太郎"},
        {"\"サポート窓口, \\\"東京\\\"\" <taro@example.jp>", "[W] <taro@example.jp>", "サポート窓口, \"東京\""},
        {"Taro 山田 <taro@example.jp>", "Taro [W] <taro@example.jp>", "山田"},
        {"taro@example.jp (山田)", "taro@example.jp ([W])", "山田"},
        {"Plain Name <taro@example.jp>", "Plain Name <taro@example.jp>", ""},
        // Quotes and backslashes inside a name that is not one quoted string
        // are part of the name: the whole name becomes words.
        {"窓口 \"OpenSMTPD\" 係 <taro@example.jp>", "[W] <taro@example.jp>", "窓口 \"OpenSMTPD\" 係"},
        {"窓口\\東京 <taro@example.jp>", "[W] <taro@example.jp>", "窓口\\東京"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        std::unique_ptr<CSendSmtpMail> mail(NewMail());
        ASSERT_TRUE(mail->SetFrom(c.from));
        std::vector<std::string> lines;
        const std::string data = SendAndCapture(*mail, &lines);
        const std::string from = Header(data, "From");
        // Only the words are decoded, so for "Taro 山田" the expected text is 山田 alone; the plain
        // part is checked through the pattern below.
        EXPECT_EQ(DecodeWords(from), c.decoded);
        // A long name may be split into several words with a fold between them. Each word is
        // replaced together with the fold behind it, and the next line reduces a run such as
        // [W][W] to one [W], so the test does not depend on how many words were used.
        const std::string shown = std::regex_replace(from, std::regex("=\\?UTF-8\\?B\\?[^?]*\\?=(\r\n )?"), "[W]");
        EXPECT_EQ(std::regex_replace(shown, std::regex("(\\[W\\])+"), "[W]"), c.header);
        ASSERT_FALSE(lines.empty());
        // The envelope takes the bare address only; the display name or comment stays in the
        // header.
        EXPECT_EQ(lines[1], "MAIL FROM:<taro@example.jp>");
    }
}

TEST(CSendSmtpMailMessageTest, AddressSyntax)
{
    struct Case {
        const char* text;
        bool ok;
        const char* bare;
    } cases[] = {
        {"plain@example.jp", true, "plain@example.jp"},
        {"  Name <a@example.jp>  ", true, "a@example.jp"},
        {"a@example.jp (comment)", true, "a@example.jp"},
        {"\"Quoted, Name\" <q@example.jp>", true, "q@example.jp"},
        {"nobody", true, "nobody"},
        {"", false, nullptr},
        {"   ", false, nullptr},
        {"Name <a@example.jp", false, nullptr},
        {"\"open <a@example.jp>", false, nullptr},
        {"a@example.jp (open", false, nullptr},
        {"a@example.jp\r\nBcc: x@example.jp", false, nullptr},
        {"<\"a\r\nRCPT TO:<x@y>\"@example.jp>", false, nullptr},
    };
    CSendSmtpMail mail;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CSendSmtpMail::ParsedAddress parsed;
        // Parsing starts at the cursor, so every case begins at the start of its text with a
        // cursor of its own.
        size_t cursor = 0;
        const bool ok = mail.ParseAddress(c.text, std::strlen(c.text), &cursor, parsed);
        EXPECT_EQ(ok, c.ok);
        // The bare address is a range inside parsed.text: bareStart is its first character and
        // bareEnd lies one behind its last.
        if (ok)
            EXPECT_EQ(parsed.text.substr(parsed.bareStart, parsed.bareEnd - parsed.bareStart), c.bare);
        else
            EXPECT_EQ(mail.GetError(), 3);
    }

    // A list skips the address that fails and keeps the others.
    std::unique_ptr<CSendSmtpMail> list(new CSendSmtpMail());
    list->SetFrom("from@example.jp");
    // "<broken" is never closed. It is dropped at the comma while SetTo still succeeds, and the
    // comma inside the quotes of "B, b" does not split that entry.
    EXPECT_TRUE(list->SetTo("a@example.jp, <broken, \"B, b\" <b@example.jp>"));
    EXPECT_TRUE(list->SetCc("c@example.jp"));
    EXPECT_TRUE(list->SetBcc("hidden@example.jp"));
    std::vector<std::string> lines;
    const std::string data = SendAndCapture(*list, &lines);
    const std::vector<std::string> rcpt(lines.begin() + 2, lines.begin() + 6);
    EXPECT_EQ(rcpt, (std::vector<std::string>{"RCPT TO:<a@example.jp>", "RCPT TO:<b@example.jp>",
                                              "RCPT TO:<c@example.jp>", "RCPT TO:<hidden@example.jp>"}));
    // Each address after the first starts on a folded line of its own.
    EXPECT_EQ(Header(data, "To"), "a@example.jp,\r\n \"B, b\" <b@example.jp>");
    EXPECT_EQ(data.find("hidden"), std::string::npos);  // Bcc is never written
}

// A group's members are recipients; the group itself and its name never
// reach RCPT TO, and the header keeps the group around its members. An
// entry that names no mailbox is skipped and kept to be named.
TEST(CSendSmtpMailMessageTest, GroupMembersAreRecipientsAndSkippedEntriesAreKept)
{
    struct Case {
        const char* to;
        const char* cc;
        std::vector<std::string> rcpt;
        const char* toHeader;
        const char* ccHeader;
        const char* skipped;  // by the To list
    };
    // Beyond plain groups, the cases cover a colon inside quotes, which belongs to the group's
    // name, a group left open at the end of the list, which the header closes with ";", and an
    // empty group, which succeeds but adds neither a recipient nor a Cc header. A line break at
    // the very end of a list is accepted, unlike one inside an address.
    const Case cases[] = {
        {"team: a@x.test, b@y.test;", "", {"a@x.test", "b@y.test"}, "team: a@x.test,\r\n b@y.test;", "", ""},
        {"s@z.test, team:a@x.test,\"B\" <b@y.test>; t@z.test", "undisclosed-recipients:;",
         {"s@z.test", "a@x.test", "b@y.test", "t@z.test"},
         "s@z.test,\r\n team: a@x.test,\r\n \"B\" <b@y.test>;,\r\n t@z.test", "", ""},
        {"\"Team: A\": <a@x.test>;", "c@x.test, team: d@x.test", {"a@x.test", "c@x.test", "d@x.test"},
         "\"Team: A\": <a@x.test>;", "c@x.test,\r\n team: d@x.test;", ""},
        {"a@x.test, typo, b@y.test", "", {"a@x.test", "b@y.test"}, "a@x.test,\r\n b@y.test", "", "typo"},
        {"team: a@x.test, nobody;", "", {"a@x.test"}, "team: a@x.test;", "", "nobody"},
        {"a@x.test\r\n", "", {"a@x.test"}, "a@x.test", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        std::unique_ptr<CSendSmtpMail> mail(new CSendSmtpMail());
        mail->SetFrom("from@example.jp");
        EXPECT_TRUE(mail->SetTo(c.to));
        // A lone word such as "nobody" passes ParseAddress, as the syntax test shows, yet the list
        // leaves it out and keeps its text here.
        EXPECT_EQ(mail->GetSkippedAddress(), c.skipped);
        // An empty cc means that SetCc is not called at all, since an empty text is no valid
        // address.
        if (*c.cc != '\0') {
            EXPECT_TRUE(mail->SetCc(c.cc));
            EXPECT_EQ(mail->GetSkippedAddress(), "");
        }
        std::vector<std::string> lines;
        const std::string data = SendAndCapture(*mail, &lines);
        std::vector<std::string> rcpt;
        for (const std::string& line : lines)
            if (line.rfind("RCPT TO:", 0) == 0)
                rcpt.push_back(line.substr(9, line.size() - 10));
        EXPECT_EQ(rcpt, c.rcpt);
        EXPECT_EQ(Header(data, "To"), c.toHeader);
        EXPECT_EQ(Header(data, "Cc"), c.ccHeader);
    }
    // A group name in Japanese is encoded as a display name is.
    std::unique_ptr<CSendSmtpMail> mail(new CSendSmtpMail());
    mail->SetCharset("UTF-8");
    mail->SetFrom("from@example.jp");
    EXPECT_TRUE(mail->SetTo("営業部: a@x.test, b@x.test;"));
    const std::string to = Header(SendAndCapture(*mail), "To");
    EXPECT_EQ(to.rfind("=?UTF-8?B?", 0), 0u) << to;
    EXPECT_EQ(DecodeWords(to), "営業部");
    // The colon stands outside the encoded word, so a reader still sees the group syntax around
    // the encoded name.
    EXPECT_NE(to.find("?=: a@x.test,\r\n b@x.test;"), std::string::npos) << to;
}

TEST(CSendSmtpMailMessageTest, SubjectFoldingAndEncoding)
{
    std::string subject;
    // Numbered words make every piece different, so a lost or repeated piece shows in the
    // comparison. The loop overshoots and resize cuts the text to exactly 200 characters.
    for (int i = 0; subject.size() < 200; ++i)
        subject += "word" + std::to_string(i) + " ";
    subject.resize(200);
    std::unique_ptr<CSendSmtpMail> mail(NewMail());
    ASSERT_TRUE(mail->SetSubject(subject.c_str()));
    std::string data = SendAndCapture(*mail);
    std::string folded = Header(data, "Subject");
    // Each fold sits before a blank at position 74 or earlier of what remains.
    size_t at = 0;
    std::string unfolded;
    for (const std::string& piece : SplitLines(folded)) {
        // A fold puts CR LF and one blank in front of a blank the subject already has, so a
        // continuation line starts with two. Dropping one leaves the original, which the check on
        // text[0] confirms.
        std::string text = at == 0 ? piece : piece.substr(1);  // drop the fold's blank
        EXPECT_LE(text.size(), 75u);
        if (at > 0) {
            EXPECT_EQ(text[0], ' ');
        }
        unfolded += text;
        ++at;
    }
    // Two pieces of at most 75 characters hold 150, so 200 characters need at least three.
    EXPECT_GT(at, 2u);
    EXPECT_EQ(unfolded, subject);

    mail.reset(NewMail());
    const std::string japanese = "会議のお知らせ: next week's meeting about the quarterly results and plans";
    ASSERT_TRUE(mail->SetSubject(japanese.c_str()));
    data = SendAndCapture(*mail);
    folded = Header(data, "Subject");
    EXPECT_EQ(folded.rfind("=?UTF-8?B?", 0), 0u);
    // DecodeWords ignores text outside the words, so equality shows that the English part was
    // encoded too.
    EXPECT_EQ(DecodeWords(folded), japanese);
    for (const std::string& line : SplitLines(folded))
        EXPECT_LE(line.size(), 76u);

    // CR LF in a subject cannot start a header of its own.
    mail.reset(NewMail());
    ASSERT_TRUE(mail->SetSubject("hi\r\nBcc: evil@example.jp"));
    ASSERT_TRUE(mail->SetInReplyTo("<id@x>\r\nBcc: evil@example.jp"));
    data = SendAndCapture(*mail);
    EXPECT_EQ(data.find("\r\nBcc:"), std::string::npos);
    // CR and LF each become a blank, which gives the two blanks before "Bcc:", and the injected
    // text stays part of the value.
    EXPECT_EQ(Header(data, "In-Reply-To"), "<id@x>  Bcc: evil@example.jp");
}

TEST(CSendSmtpMailMessageTest, LegacyCharsetFallsBackToUtf8)
{
    std::unique_ptr<CSendSmtpMail> mail(NewMail());
    ASSERT_TRUE(mail->SetCharset("ISO-2022-JP"));
    ASSERT_TRUE(mail->SetSubject("日本語"));
    ASSERT_TRUE(mail->SetBody("本文です\n", "text/plain", nullptr));
    std::string data = SendAndCapture(*mail);
    // The texts are handed over as UTF-8 and converted for sending. The expected bytes are
    // ISO-2022-JP, with its escape sequences switching to the Japanese set and back to ASCII
    // inside the word.
    EXPECT_EQ(DecodeWords(Header(data, "Subject"), "ISO-2022-JP"), "\x1b$BF|K\\8l\x1b(B");
    EXPECT_EQ(Header(data, "Content-Type"), "text/plain; charset=ISO-2022-JP");
    // ISO-2022-JP uses only bytes below 128, so Japanese text in it needs no Base64 and no
    // 8BITMIME.
    EXPECT_EQ(Header(data, "Content-Transfer-Encoding"), "7bit");

    mail.reset(NewMail());
    ASSERT_TRUE(mail->SetCharset("ISO-2022-JP"));
    // CanEncode does more than answer: when the text does not fit the charset, the mail itself is
    // switched to UTF-8, as the next check shows.
    EXPECT_FALSE(mail->CanEncode("雪だるま ☃", -1));
    EXPECT_STREQ(mail->GetCharset(), "UTF-8");

    // An unknown charset name is refused with error 3 and leaves the charset in force as it was.
    EXPECT_FALSE(mail->SetCharset("no-such-charset-x"));
    EXPECT_EQ(mail->GetError(), 3);
    EXPECT_STREQ(mail->GetCharset(), "UTF-8");
}

TEST(CSendSmtpMailMessageTest, BodyLines)
{
    // Twice the 998 characters that SMTP allows in a line, so this text cannot go out as 7bit.
    const std::string longLine(2000, 'a');
    std::unique_ptr<CSendSmtpMail> mail(NewMail());
    // A line longer than SMTP allows goes as Base64, unchanged; short lines
    // as they are, dot-stuffed.
    ASSERT_TRUE(mail->SetBody((longLine + "\n.hidden\nend").c_str(), "text/plain", nullptr));
    std::string data = SendAndCapture(*mail);
    EXPECT_EQ(Header(data, "Content-Transfer-Encoding"), "base64");
    std::string encoded = Body(data);
    // The line breaks only wrap the Base64 and are no part of the content, so they go before
    // decoding.
    encoded.erase(std::remove(encoded.begin(), encoded.end(), '\r'), encoded.end());
    encoded.erase(std::remove(encoded.begin(), encoded.end(), '\n'), encoded.end());
    // Line ends are made CR LF and the missing last one is added before encoding. The dot of
    // ".hidden" stays single, because Base64 text has no line that starts with a dot.
    EXPECT_EQ(DecodeBase64(encoded), longLine + "\r\n.hidden\r\nend\r\n");
    EXPECT_EQ(data.find("multipart"), std::string::npos);
    mail.reset(NewMail());
    // 998 is the longest line still sent as it is. This pins the border: one text is 7bit with the
    // dot doubled on the wire, the other above it is Base64.
    ASSERT_TRUE(mail->SetBody((std::string(998, 'a') + "\n.hidden\nend").c_str(), "text/plain", nullptr));
    data = SendAndCapture(*mail);
    EXPECT_EQ(Body(data), std::string(998, 'a') + "\r\n..hidden\r\nend\r\n");
    EXPECT_EQ(Header(data, "Content-Transfer-Encoding"), "7bit");

    // HTML with a plain alternative and a long line: Base64, not dot-stuffed.
    const std::string html = "<p>" + longLine + "</p>\n.dot\n";
    mail.reset(NewMail());
    ASSERT_TRUE(mail->SetBody(html.c_str(), "text/html", "plain text\n.dot\n"));
    data = SendAndCapture(*mail);
    // The delimiter as it stands in the body, with its two leading dashes; substr(2) below gets
    // the declared value back.
    const std::string alt = "--" + BoundaryOf(data, CSendSmtpMail::kAlternativeBoundary);
    const size_t htmlPart = data.find(alt + "\r\nContent-Type: text/html; charset=UTF-8\r\n"
                                            "Content-Transfer-Encoding: base64\r\n\r\n");
    ASSERT_NE(htmlPart, std::string::npos) << data;
    EXPECT_NE(data.find("Content-Type: multipart/alternative; boundary=\"" + alt.substr(2) + "\""),
              std::string::npos);
    // Each part chooses its encoding by its own text: the plain one has short lines and stays 7bit
    // with its dot doubled, while the HTML goes as Base64. The delimiter must follow directly on
    // the last line.
    EXPECT_NE(data.find("charset=UTF-8\r\nContent-Transfer-Encoding: 7bit\r\n\r\nplain text\r\n..dot\r\n" + alt),
              std::string::npos);
    const size_t b64Start = data.find("\r\n\r\n", htmlPart) + 4;
    // The closing delimiter comes right after the HTML data, which makes HTML the last part, after
    // its plain alternative.
    const size_t b64End = data.find(alt + "--\r\n", b64Start);
    ASSERT_NE(b64End, std::string::npos);
    std::string b64 = data.substr(b64Start, b64End - b64Start);
    for (const std::string& line : SplitLines(b64))
        EXPECT_LE(line.size(), 72u);
    b64.erase(std::remove(b64.begin(), b64.end(), '\r'), b64.end());
    b64.erase(std::remove(b64.begin(), b64.end(), '\n'), b64.end());
    // Decoding gives the HTML with CR LF line ends and a single dot.
    EXPECT_EQ(DecodeBase64(b64), "<p>" + longLine + "</p>\r\n.dot\r\n");

    // Without SetBody and attachments: no MIME headers, an empty body.
    mail.reset(NewMail());
    data = SendAndCapture(*mail);
    EXPECT_EQ(data.find("Mime-Version"), std::string::npos);
    EXPECT_EQ(data.find("Content-Type"), std::string::npos);
    // The last four characters are the end of the final header line and the empty line after it,
    // with nothing behind them.
    EXPECT_EQ(data.substr(data.size() - 4), "\r\n\r\n");

    // UTF-8 text: 8bit, declared, to a server that offers 8BITMIME; Base64
    // to any other.
    mail.reset(NewMail());
    ASSERT_TRUE(mail->SetBody("こんにちは\n", "text/plain", nullptr));
    std::vector<std::string> lines;
    // The announced extension changes both sides of the transfer: the header may say 8bit, and
    // MAIL FROM must then carry BODY=8BITMIME.
    data = SendAndCapture(*mail, &lines, "250-server\r\n250-8BITMIME\r\n250 SIZE 1000000\r\n");
    EXPECT_EQ(Header(data, "Content-Transfer-Encoding"), "8bit");
    EXPECT_EQ(Body(data), "こんにちは\r\n");
    ASSERT_GT(lines.size(), 1u);
    EXPECT_EQ(lines[1], "MAIL FROM:<from@example.jp> BODY=8BITMIME");
    mail.reset(NewMail());
    ASSERT_TRUE(mail->SetBody("こんにちは\n", "text/plain", "代替\n"));
    // The default EHLO answer names no extension. With an alternative set, both parts hold
    // Japanese text, so both have to fall back to Base64 and MAIL FROM carries no BODY parameter.
    data = SendAndCapture(*mail, &lines);
    EXPECT_EQ(lines[1], "MAIL FROM:<from@example.jp>");
    EXPECT_EQ(data.find("Content-Transfer-Encoding: 8bit"), std::string::npos) << data;
    EXPECT_NE(data.find("Content-Transfer-Encoding: base64\r\n\r\n" + Base64("代替\r\n")), std::string::npos) << data;
    EXPECT_NE(data.find("Content-Transfer-Encoding: base64\r\n\r\n" + Base64("こんにちは\r\n")), std::string::npos)
        << data;
}

// Each message draws its own boundaries, and none stands in the text it
// encloses: a text holding the prefixes' lines stays text.
TEST(CSendSmtpMailMessageTest, BoundariesAreOwnToEachMessageAndAbsentFromTheText)
{
    // These lines look like delimiters built from the bare prefixes, followed by a header and an
    // empty line. If a boundary were only its prefix, a reader would cut the text here.
    const std::string text = std::string("--") + CSendSmtpMail::kMixedBoundary + "\n--" +
                             CSendSmtpMail::kAlternativeBoundary + "\nContent-Type: text/plain\n\nend\n";
    std::vector<std::string> seen;
    for (int i = 0; i < 2; ++i) {
        std::unique_ptr<CSendSmtpMail> mail(NewMail());
        ASSERT_TRUE(mail->SetBody(("<p>x</p>\n" + text).c_str(), "text/html", text.c_str()));
        // The attachment brings in the mixed level, and HTML with a plain text the alternative
        // one, so both kinds of boundary appear in one message.
        ASSERT_TRUE(mail->AddAttachment("abc", 3, "application/octet-stream", "a.bin", false));
        const std::string data = SendAndCapture(*mail);
        for (const char* prefix : {CSendSmtpMail::kMixedBoundary, CSendSmtpMail::kAlternativeBoundary}) {
            const std::string boundary = BoundaryOf(data, prefix);
            // At least 9 characters must follow the prefix, so the part that differs from message
            // to message cannot be trivially short.
            ASSERT_GT(boundary.size(), std::strlen(prefix) + 8) << data;
            // MIME allows a boundary of at most 70 characters.
            EXPECT_LE(boundary.size(), 70u);
            EXPECT_EQ(data.find("--" + boundary + "\r\nContent-Type: text/plain\r\n\r\nend"), std::string::npos);
            seen.push_back(boundary);
        }
    }
    // Each message adds mixed first and alternative second, so 0 and 2 are the two mixed
    // boundaries, 1 and 3 the two alternative ones.
    EXPECT_NE(seen[0], seen[2]);
    EXPECT_NE(seen[1], seen[3]);
}

TEST(CSendSmtpMailMessageTest, Attachments)
{
    std::unique_ptr<CSendSmtpMail> mail(NewMail());
    ASSERT_TRUE(mail->SetBody("see attached\n", "text/plain", nullptr));
    // 54 bytes make exactly one full Base64 line, 54 / 3 * 4 = 72 characters. An encoder that
    // breaks after every full line could leave an empty line here.
    const std::string bytes54(54, '\x01');
    // 25 full lines and a rest of 10 bytes, so 1360 bytes give 26 lines, the last one short and
    // padded.
    std::string large(54 * 25 + 10, '\0');
    // Steps of 7 wrap around through all 256 byte values, zero bytes and line breaks included, so
    // nothing may treat the data as text.
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>(i * 7);
    ASSERT_TRUE(mail->AddAttachment(bytes54.data(), 54, "application/octet-stream", "exact.bin", false));
    // Empty data, no type, no name and the inline flag set: the defaults for all of these are
    // checked on parts[2].
    ASSERT_TRUE(mail->AddAttachment("", 0, nullptr, "", true));
    ASSERT_TRUE(mail->AddAttachment(large.data(), static_cast<uint32_t>(large.size()), "image/png", "日本語.png", false));
    const std::string data = SendAndCapture(*mail);
    const std::string mixed = "--" + BoundaryOf(data, CSendSmtpMail::kMixedBoundary);

    std::vector<std::string> parts;
    size_t at = data.find(mixed + "\r\n");
    // Cuts the message at each delimiter. A slice runs from its delimiter to the next one, and the
    // walk stops when that next one is followed by "--", which closes the list and starts no part.
    while (at != std::string::npos) {
        const size_t next = data.find(mixed, at + mixed.size());
        parts.push_back(data.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next == std::string::npos || data.compare(next, mixed.size() + 2, mixed + "--") == 0
                 ? std::string::npos : next;
    }
    // The text body and the three attachments, in the order they were added.
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_NE(parts[0].find("Content-Type: text/plain; charset=UTF-8"), std::string::npos);

    EXPECT_NE(parts[1].find("Content-Type: application/octet-stream;\r\n name=\"exact.bin\"\r\n"
                            "Content-Transfer-Encoding: base64\r\n"
                            "Content-Disposition: attachment; filename=\"exact.bin\"\r\n\r\n"),
              std::string::npos);
    const std::vector<std::string> oneLine = SplitLines(Body(parts[1]));
    ASSERT_EQ(oneLine.size(), 1u);
    EXPECT_EQ(oneLine[0].size(), 72u);

    // A null type becomes application/x-unknown, and an empty name leaves out both the name and
    // the filename parameter instead of writing them empty.
    EXPECT_NE(parts[2].find("Content-Type: application/x-unknown\r\nContent-Transfer-Encoding: base64\r\n"
                            "Content-Disposition: inline\r\n\r\n"),
              std::string::npos);
    EXPECT_TRUE(Body(parts[2]).empty());

    // The leading blank keeps this from matching the end of "filename=", which has no blank before
    // its "name".
    const size_t name = parts[3].find(" name=\"=?UTF-8?B?");
    const size_t filename = parts[3].find("filename=\"=?UTF-8?B?");
    ASSERT_NE(name, std::string::npos);
    ASSERT_NE(filename, std::string::npos);
    // The slice ends where filename starts; otherwise the words of both parameters would be joined
    // and the name would come out twice.
    EXPECT_EQ(DecodeWords(parts[3].substr(name, filename - name)), "日本語.png");
    std::string b64 = Body(parts[3]);
    EXPECT_EQ(SplitLines(b64).size(), 26u);
    b64.erase(std::remove(b64.begin(), b64.end(), '\r'), b64.end());
    b64.erase(std::remove(b64.begin(), b64.end(), '\n'), b64.end());
    EXPECT_EQ(DecodeBase64(b64), large);
    // The closing delimiter and its CR LF, 4 characters more than the delimiter itself, end the
    // message.
    EXPECT_EQ(data.substr(data.size() - mixed.size() - 4), mixed + "--\r\n");
}

TEST(CSendSmtpMailMessageTest, HeaderOrderDateMessageIdAndReferences)
{
    std::unique_ptr<CSendSmtpMail> mail(NewMail());
    std::string references;
    // Ten ids of 22 characters, fifty of 23 and 59 blanks make 1429 characters, more than one line
    // may hold, so the header must fold.
    for (int i = 0; i < 60; ++i)
        references += (i ? " " : "") + std::string("<message-") + std::to_string(i) + "@example.jp>";
    ASSERT_TRUE(mail->SetReferences(references.c_str()));
    ASSERT_TRUE(mail->SetInReplyTo("<message-59@example.jp>"));
    ASSERT_TRUE(mail->SetReplyTo("reply@example.jp"));
    ASSERT_TRUE(mail->SetCc("cc@example.jp"));
    ASSERT_TRUE(mail->SetSubject("order"));
    ASSERT_TRUE(mail->SetXMailer("Mailer 1"));
    // The name is given without "X-", which is added in the message. This value is plain ASCII and
    // must pass unchanged, not be encoded a second time, while the Japanese one below does become
    // words.
    ASSERT_TRUE(mail->AddHeader("Korvel-Notify-Name", "=?UTF-8?B?already?="));
    ASSERT_TRUE(mail->AddHeader("Other", "日本"));
    ASSERT_TRUE(mail->SetPriority(3));
    const std::string data = SendAndCapture(*mail);

    std::vector<std::string> names;
    // The +2 keeps the CR LF of the last header line. Lines that start with a blank are
    // continuations and give no name.
    for (const std::string& line : SplitLines(data.substr(0, data.find("\r\n\r\n") + 2)))
        if (!line.empty() && line[0] != ' ')
            names.push_back(line.substr(0, line.find(':')));
    // The order is fixed by the writer, not by the calls: References is set first here but comes
    // after Message-ID. Without a body or attachment there are no MIME headers in the list.
    EXPECT_EQ(names, (std::vector<std::string>{"Date", "From", "Reply-To", "To", "Cc", "Message-ID", "References",
                                               "In-Reply-To", "Subject", "X-Mailer", "X-Priority",
                                               "X-Korvel-Notify-Name", "X-Other"}));
    EXPECT_TRUE(std::regex_match(Header(data, "Date"),
                                 std::regex("(Sun|Mon|Tue|Wed|Thu|Fri|Sat), \\d\\d "
                                            "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \\d{4} "
                                            "\\d\\d:\\d\\d:\\d\\d \\+0900")))
        << Header(data, "Date");
    // The id ends in the sender's domain, not the machine's name.
    EXPECT_TRUE(std::regex_match(Header(data, "Message-ID"), std::regex("<\\d+\\d{3}[0-9a-f]{8}@example\\.jp>")))
        << Header(data, "Message-ID");
    EXPECT_EQ(Header(data, "X-Korvel-Notify-Name"), "=?UTF-8?B?already?=");
    EXPECT_EQ(DecodeWords(Header(data, "X-Other")), "日本");

    const std::string folded = Header(data, "References");
    const std::vector<std::string> lines = SplitLines(folded);
    EXPECT_GT(lines.size(), 1u);
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
        // 12 is the length of "References: ", which Header has cut off but which counts towards
        // the 998 characters of the first line.
        EXPECT_LE(lines[i].size() + (i == 0 ? 12 : 0), 998u);
        // A line that ends in ">" shows that the fold fell between two ids and did not split one.
        EXPECT_EQ(lines[i].back(), '>');
        joined += lines[i];
    }
    EXPECT_EQ(joined, references);  // the fold's blank stands for the blank it replaced
}

TEST(CSendSmtpMailMessageTest, FileNameParameter)
{
    CSendSmtpMail mail;
    // The call gets the address of the pointer, so the result is read, and the buffer deleted,
    // through name as it stands after the call.
    HByteBuffer* name = new HByteBuffer();
    const std::string text = "日本語の長いファイル名をつけた報告書 final.txt";
    name->Append(text.data(), static_cast<uint32_t>(text.size()));
    ASSERT_TRUE(mail.EncodeFileNameParameter(&name));
    const std::string out(reinterpret_cast<const char*>(name->data), name->length);
    // The value is split into numbered sections, where the star after the number marks
    // percent-encoding. Only section 0 names the charset; %E6%97%A5 are the three UTF-8 bytes of
    // the first character.
    EXPECT_EQ(out.rfind("filename*0*=UTF-8''%E6%97%A5", 0), 0u) << out;
    EXPECT_NE(out.find(";\r\n filename*1*=%"), std::string::npos) << out;
    // Removing the break and the label of every later section joins the value again, so its end
    // can be checked wherever the splits fell.
    const std::string joined = std::regex_replace(out, std::regex(";\r\n filename\\*\\d+\\*="), "");
    // The last 14 characters show that a blank is written as "+" and the dot as %2E, with CR LF
    // closing the parameter.
    EXPECT_EQ(joined.substr(joined.size() - 14), "+final%2Etxt\r\n") << out;
    for (const std::string& line : SplitLines(out))
        EXPECT_LE(line.size(), 73u);
    delete name;
}

}  // namespace
