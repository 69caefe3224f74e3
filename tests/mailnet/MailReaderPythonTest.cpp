// The mail reader the mail view uses (HFileMail over CMimeEntity) against
// Python's email package with policy.default: every raw mail of the table
// is read by both, and subject, from, to, date, body text and the list of
// attachments (names, sizes, bytes) must agree.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/HByteBuffer.h"
#include "mailnet/HFileMail.h"
#include "mailnet/HMailPart.h"
#include "tests/TestSupport.h"
#include "tests/mailnet/MailTestText.h"
#include "tests/mailnet/PythonMailView.h"

namespace {

using mailtest::Crlf;

using Attachment = mailtest::PythonAttachment;

// One mail reduced to plain strings, filled once by each reader, so that the two can be compared
// field by field.
struct View {
    std::string subject, from, to, date, body;
    std::vector<Attachment> attachments;
};

// Brings a body to a common form before comparing: CR LF becomes LF and all line ends at the end
// are dropped, so "a\r\nb\r\n\r\n" gives "a\nb". A CR without an LF after it is kept and would
// show as a difference.
std::string TextValue(std::string text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            out += text[i];
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

View PythonView(const std::string& path)
{
    const mailtest::PythonMail mail = mailtest::PythonMailView(path);
    // Filled by position, so the order must follow the members of View. Five of them are strings,
    // and the compiler would not notice two that are swapped.
    return {mail.subject, mail.from, mail.to, mail.date, mail.body, mail.attachments};
}

// A header the mail does not have gives an empty string, so it compares equal to an empty field on
// the Python side. The address argument goes straight to GetHeaderValue; ReaderView sets it to 1
// for From and to 0 for the other headers.
std::string Header(HFileMail& mail, const char* name, int address)
{
    const HValue value = mail.GetHeaderValue(name, address);
    return value.GetType() == HValue::kEmpty ? "" : value.GetText().GetText();
}

// Reads the mail through the properties and calls of HFileMail and puts the results in the form
// PythonView gives. The file has to be set before anything else is asked of the mail.
View ReaderView(const std::string& path)
{
    View view;
    HFileMail mail;
    mail.SetPropertyCString("File", path.c_str());
    view.subject = Header(mail, "Subject", 0);
    view.from = Header(mail, "From", 1);
    view.to = Header(mail, "To", 0);
    view.date = Header(mail, "Date", 0);
    const HValue& data = mail.GetProperty("Data");
    // An empty value means that no body was found, and it becomes an empty string. Otherwise the
    // line ends are evened out by TextValue.
    view.body = data.GetType() == HValue::kEmpty ? "" : TextValue(data.GetText().GetText());
    // The paths of the parts that made up the body are handed in, so that those parts are not
    // listed a second time as attachments.
    HCollection* parts = ToCollection(mail.GetAllAttachmentParts(0, &mail.GetBodyPaths(), 1));
    // The collection can be null, which counts as no attachments. Objects are fetched by ids that
    // run from 0 to the count less one.
    for (int i = 0; parts && i < parts->GetCount(); i++) {
        // The cast is unchecked and relies on the collection holding HMailPart objects and nothing
        // else.
        auto* part = static_cast<HMailPart*>(parts->GetObjectByOID(static_cast<uint32_t>(i)));
        Attachment a;
        a.name = part->GetProperty("Name").GetText().GetText();
        if (part->GetProperty("MIMEType").GetText().CompareNoCase("message/rfc822") == 0) {
            // An attached mail is compared by name only: size and bytes get a fixed mark, and the
            // Python view must use the same one for the two to match.
            a.size = a.bytes = "-";
        } else {
            HByteBuffer bytes;
            part->DecodeContents(bytes);
            a.bytes = mailtest::Text(bytes);
            // The size is counted from the decoded bytes, not taken from a property of the part,
            // so it cannot disagree with the bytes beside it.
            a.size = std::to_string(a.bytes.size());
        }
        view.attachments.push_back(a);
    }
    return view;
}

// Every field the same, but those `skipped` names.
void ExpectSameView(const View& actual, const View& expected, const std::function<bool(const char*)>& skipped)
{
    // Pairs each field name with pointers into both views, so nothing is copied; both views must
    // stay alive while the table is in use. A new string member of View is compared only once it
    // is added here.
    const std::pair<const char*, std::pair<const std::string*, const std::string*>> fields[] = {
        {"subject", {&actual.subject, &expected.subject}}, {"from", {&actual.from, &expected.from}},
        {"to", {&actual.to, &expected.to}},                {"date", {&actual.date, &expected.date}},
        {"body", {&actual.body, &expected.body}},
    };
    for (const auto& field : fields) {
        // The predicate gets the field name and returns true to leave that field out.
        if (!skipped(field.first)) {
            EXPECT_EQ(*field.second.first, *field.second.second) << field.first;
        }
    }
    if (!skipped("attachments")) {
        // Compared as a whole list, so the order and the number of the attachments count as well
        // as their contents.
        EXPECT_EQ(actual.attachments, expected.attachments);
    }
}

struct Case {
    const char* name;
    const char* mail;  // "\n" line ends, written as CR LF
};

// The table holds no expected results, since Python supplies them when the test runs; a new entry
// needs only a name and a mail text. Non-ASCII bodies are given as raw bytes in the charset the
// entry declares, as in the EUC-JP one, where 0x8f starts a three-byte character.
const Case kCases[] = {
    {"one PDF as the whole mail",
     "From: scanner@example.jp\nTo: team@example.jp\nSubject: Scan\nDate: Mon, 01 Jun 2026 03:05:00 +0900\n"
     "MIME-Version: 1.0\nContent-Type: application/pdf; name=\"scan 01.pdf\"\n"
     "Content-Disposition: attachment; filename=\"scan 01.pdf\"\nContent-Transfer-Encoding: base64\n\n"
     "JVBERi0xLjQKJeLjz9MK\n"},
    {"one image without a name as the whole mail",
     "From: phone@example.jp\nTo: team@example.jp\nSubject: Photo\nMIME-Version: 1.0\n"
     "Content-Type: image/jpeg\nContent-Transfer-Encoding: base64\n\n/9j/4AAQSkZJRg==\n"},
    {"a mail of headers only",
     "From: a@example.jp\nTo: b@example.jp\nSubject: only headers\nDate: Tue, 02 Jun 2026 10:00:00 +0900\n"},
    {"a mail of headers only without a final line end",
     "From: a@example.jp\nTo: b@example.jp\nSubject: no end"},
    {"a body line right after the headers",
     "From: a@example.jp\nTo: b@example.jp\nSubject: no blank line\nHello there\nsecond line\n"},
    {"quoted-printable with a stray =",
     "From: a@example.jp\nTo: b@example.jp\nSubject: qp\nContent-Type: text/plain; charset=us-ascii\n"
     "Content-Transfer-Encoding: quoted-printable\n\n"
     "https://example.jp/?ref=od_aui&x=1 =3D =4 =\nsoft=\nbreak =zz\n"},
    {"a quoted boundary that ends in =?",
     "From: a@example.jp\nTo: b@example.jp\nSubject: boundary\nMIME-Version: 1.0\n"
     "Content-Type: multipart/mixed; boundary=\"==_Part_1=?\"\n\n"
     "--==_Part_1=?\nContent-Type: text/plain\n\nthe text\n"
     "--==_Part_1=?\nContent-Type: application/octet-stream; name=\"a.bin\"\n"
     "Content-Transfer-Encoding: base64\n\nAAEC\n--==_Part_1=?--\n"},
    {"an RFC 2231 boundary",
     "From: a@example.jp\nTo: b@example.jp\nSubject: boundary\nMIME-Version: 1.0\n"
     "Content-Type: multipart/mixed; boundary*=us-ascii''ee\n\n"
     "--ee\nContent-Type: text/plain\n\nthe text\n"
     "--ee\nContent-Type: text/csv; name=\"list.csv\"\n\na,b\n--ee--\n"},
    {"a boundary with blanks and other bchars",
     "From: a@example.jp\nTo: b@example.jp\nSubject: boundary\nMIME-Version: 1.0\n"
     "Content-Type: multipart/mixed; boundary=\"'()+_,-./:=? x\"\n\n"
     "--'()+_,-./:=? x\nContent-Type: text/plain\n\nthe text\n--'()+_,-./:=? x--\n"},
    {"digest parts without a Content-Type",
     "From: list@example.jp\nTo: b@example.jp\nSubject: digest\nMIME-Version: 1.0\n"
     "Content-Type: multipart/mixed; boundary=outer\n\n"
     "--outer\nContent-Type: text/plain\n\nthe digest\n"
     "--outer\nContent-Type: multipart/digest; boundary=dg\n\n"
     "--dg\n\nFrom: x@example.jp\nSubject: first\n\nfirst body\n"
     "--dg\n\nFrom: y@example.jp\nSubject: second\n\nsecond body\n--dg--\n--outer--\n"},
    {"filename= before name=",
     "From: a@example.jp\nTo: b@example.jp\nSubject: names\nMIME-Version: 1.0\n"
     "Content-Type: multipart/mixed; boundary=b\n\n"
     "--b\nContent-Type: text/plain\n\ntext\n"
     "--b\nContent-Type: application/octet-stream; name=\"old name.bin\"\n"
     "Content-Disposition: attachment; filename=\"new name.bin\"\nContent-Transfer-Encoding: base64\n\n"
     "AAEC\n--b--\n"},
    {"base64 followed by lines after its padding",
     "From: a@example.jp\nTo: b@example.jp\nSubject: padding\nMIME-Version: 1.0\n"
     "Content-Type: multipart/mixed; boundary=b\n\n"
     "--b\nContent-Type: text/plain\n\ntext\n"
     "--b\nContent-Type: application/octet-stream; name=\"a.bin\"\nContent-Transfer-Encoding: base64\n\n"
     "YWJj\nZA==\n\n-- \nList footer added here\n--b--\n"},
    {"an invalid Content-Type",
     "From: a@example.jp\nTo: b@example.jp\nSubject: bad type\nMIME-Version: 1.0\nContent-Type: plain\n\n"
     "the text\n"},
    {"a mail whose first line is not a header",
     "Send list submissions to\n\tlist@example.jp\n\nthe rest of the text\n"},
    {"delimiter lines one right after another",
     "From: a@example.jp\nTo: b@example.jp\nSubject: empty parts\nMIME-Version: 1.0\n"
     "Content-Type: multipart/mixed; boundary=ee\n\n"
     "--ee\nContent-Type: text/x-one\n\nBlah\n--ee\n--ee\n--ee\nContent-Type: text/x-two\n\nBlah\n--ee\n--ee--\n"},
    {"delimiter lines with blanks after them",
     "From: a@example.jp\nTo: b@example.jp\nSubject: padded\nMIME-Version: 1.0\n"
     "Content-Type: multipart/mixed; boundary=ee\n\n"
     "--ee \t\nContent-Type: text/plain\n\nthe text\n--ee  \nContent-Type: application/octet-stream; name=\"a.bin\"\n"
     "Content-Transfer-Encoding: base64\n\nAAEC\n--ee-- \n"},
    {"EUC-JP with JIS X 0212",
     "From: a@example.jp\nTo: b@example.jp\nSubject: euc\nMIME-Version: 1.0\n"
     "Content-Type: text/plain; charset=EUC-JP\nContent-Transfer-Encoding: 8bit\n\n"
     "\xa4\xa2\x8f\xb0\xa1\n"},
};

class MailReaderPythonTest : public lrtest::ScratchDirTest {
protected:
    MailReaderPythonTest() : ScratchDirTest("lr-mailreader") {}
};

TEST_F(MailReaderPythonTest, ReadsEveryMailAsPythonsEmailDoes)
{
    int n = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The counter gives each mail a file of its own, so a failed write cannot leave the
        // readers with the mail before it.
        const std::string path = scratch_.File("mail" + std::to_string(n++) + ".eml");
        // Written once and read by both sides, so a difference comes from the readers and not from
        // the input.
        lrtest::WriteFile(path, Crlf(c.mail));
        const View expected = PythonView(path);
        const View actual = ReaderView(path);
        // No field is skipped here: subject, from, to, date, body and attachments all have to
        // agree.
        ExpectSameView(actual, expected, [](const char*) { return false; });
    }
}

// A mail of multiparts nested `levels` deep around a text and a file.
std::string NestedMail(int levels)
{
    // This multipart, with a text and a file in it, is already the first level. The loop adds
    // levels - 1 more around it, so 9 means eight wrappers and this one; a value below 1 gives the
    // same mail as 1.
    std::string inner = "Content-Type: multipart/mixed; boundary=in\n\n--in\nContent-Type: text/plain\n\ndeep text\n"
                        "--in\nContent-Type: application/octet-stream; name=\"deep.bin\"\n"
                        "Content-Transfer-Encoding: base64\n\nAAEC\n--in--\n";
    for (int i = 1; i < levels; i++)
        inner = "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(i) + "\"\n\n--b" + std::to_string(i) +
                "\n" + inner + "--b" + std::to_string(i) + "--\n";
    // No blank line comes between, so the Content-Type of the outermost multipart becomes part of
    // the mail's own headers.
    return "From: a@example.jp\nTo: b@example.jp\nSubject: nested\nMIME-Version: 1.0\n" + inner;
}

// Up to the nesting limit the mail reads as Python reads it; below it,
// nothing is read (no text turned into an attachment) and the mail says
// how many parts it leaves out. Python reads any depth.
TEST_F(MailReaderPythonTest, NestingToTheLimitReadsWholeAndBelowItIsCounted)
{
    // The branch below is chosen by kMaxPartLevel and not by a fixed number. The list needs values
    // on both sides of that limit for both branches to run.
    for (int levels : {9, 10, 11, 12, 30}) {
        SCOPED_TRACE(levels);
        const std::string path = scratch_.File("nested" + std::to_string(levels) + ".eml");
        lrtest::WriteFile(path, Crlf(NestedMail(levels)));
        const View expected = PythonView(path);
        const View actual = ReaderView(path);
        // Makes sure that the generated mail is well formed and that Python did reach the text;
        // otherwise an empty body on both sides could pass as agreement.
        ASSERT_EQ(expected.body, "deep text");
        // ReaderView keeps its mail to itself, so a second one is opened on the same file to ask
        // for the count.
        HFileMail mail;
        mail.SetPropertyCString("File", path.c_str());
        if (levels <= kMaxPartLevel) {
            EXPECT_EQ(actual.body, expected.body);
            EXPECT_EQ(actual.attachments, expected.attachments);
            EXPECT_EQ(mail.CountPartsLeftOut(), 0);
        } else {
            // Neither the text nor the file may turn up, not even as an attachment made from the
            // raw multipart.
            EXPECT_EQ(actual.body, "");
            EXPECT_TRUE(actual.attachments.empty());
            // A part left out counts once, whatever it contains. One level too many leaves out the
            // text and the file of the innermost multipart, which makes 2; with more levels the
            // first thing left out is a single nested multipart, which makes 1.
            EXPECT_EQ(mail.CountPartsLeftOut(), levels == kMaxPartLevel + 1 ? 2 : 1);
        }
    }
}

// Python's EUC-JP knows no NEC row 13 and reads JIS X 0212 0x2237 as ASCII
// "~"; Japanese mailers write EUC-JP as eucJP-ms does.
TEST_F(MailReaderPythonTest, EucJpHasTheNecSpecialCharacters)
{
    // Python is not asked here, as its result would differ; the expected text is written out as
    // UTF-8 bytes.
    const std::string path = scratch_.File("row13.eml");
    // Row 13 shows in the lead byte, 0xad being 0xa0 + 13. In the last character 0x8f selects JIS
    // X 0212, and 0xa2 0xb7 without their high bits are 0x2237. The line end after it is dropped
    // by TextValue, so the expected body has none.
    lrtest::WriteFile(path, Crlf("Subject: row 13\nContent-Type: text/plain; charset=EUC-JP\n\n"
                                 "\xad\xa1\xad\xb5\xad\xb6\xad\xea\xad\xe2\xad\xe4\x8f\xb0\xa1\x8f\xa2\xb7\n"));
    // ① Ⅰ Ⅱ ㈱ № ℡ 丂 ～ (JIS X 0212 0x2237 is the full-width tilde there)
    EXPECT_EQ(ReaderView(path).body, "\xe2\x91\xa0\xe2\x85\xa0\xe2\x85\xa1\xe3\x88\xb1\xe2\x84\x96\xe2\x84\xa1"
                                     "\xe4\xb8\x82\xef\xbd\x9e");
}

}  // namespace
