/*
 * Writes small mails to a scratch directory and checks what a mail object answers about them. A
 * test points the object at a file through its "File" property, and the object reads the text when
 * it is first asked and keeps it until Reset. Answers come as named properties, as part lists, as
 * a walk over the leaves, or by paths such as ".0.1", which number the parts from 0 at each level.
 * The cases share one sample mail where its nested structure matters and use short texts of their
 * own elsewhere.
 */
#include "mailnet/HFileMail.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/HFile.h"
#include "mailnet/HMailPart.h"
#include "objdb/HArgs.h"
#include "tests/TestSupport.h"
#include "tests/mailnet/MailTestText.h"

namespace {

using mailtest::Crlf;

// Gives a missing object and an unset value texts of their own, so that a comparison can tell both
// from a property that is present but empty.
std::string Prop(HObject* object, const char* name)
{
    if (!object)
        return "<null>";
    const HValue& value = object->GetProperty(name);
    if (value.GetType() == HValue::kEmpty)
        return "<empty>";
    return value.GetText().GetText();
}

// Returns an empty vector for null and for an object that is not a collection, so a check for
// emptiness alone does not prove that a list was there.
std::vector<std::string> Paths(HObject* list)
{
    std::vector<std::string> paths;
    HCollection* collection = ToCollection(list);
    if (!collection)
        return paths;
    // The iterator belongs to the collection and is not deleted here. Fetching it also rewinds it,
    // which PartListsRestartTheirIteration relies on.
    HIterator* it = collection->GetIterator();
    while (it->HasNext())
        paths.push_back(Prop(it->GetNext(), "MultipartPath"));
    return paths;
}

// A received mail: ISO-2022-JP subject and sender, an alternative body, an
// inline image, a PDF, and an attached mail.
const char kMail[] =
    "Return-Path: <sender@example.jp>\n"
    "From: =?ISO-2022-JP?B?GyRCOzNFRBsoQiAbJEJCQE86GyhC?= <Sender@Example.jp>\n"
    "To: team@example.jp\n"
    "Subject: =?ISO-2022-JP?B?GyRCRnxLXDhsJE43b0w+GyhC?=\n"
    "X-Mailer: Test Mailer 1.0\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/mixed; boundary=\"==mix==\"\n"
    "\n"
    "This is a multi-part message in MIME format.\n"
    "\n"
    "--==mix==\n"
    "Content-Type: multipart/alternative; boundary=\"==alt==\"\n"
    "\n"
    "--==alt==\n"
    "Content-Type: text/plain; charset=\"ISO-2022-JP\"\n"
    "Content-Transfer-Encoding: 7bit\n"
    "\n"
    "\x1b$BK\\J8$G$9\x1b(B\n"
    "--==alt==\n"
    "Content-Type: text/html; charset=UTF-8\n"
    "Content-Transfer-Encoding: quoted-printable\n"
    "\n"
    "<p>=E6=9C=AC=E6=96=87</p>\n"
    "--==alt==--\n"
    "\n"
    "--==mix==\n"
    "Content-Type: image/png; name=\"logo.png\"\n"
    "Content-Disposition: inline; filename=\"logo.png\"\n"
    "Content-ID: <logo@example.jp>\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "iVBORw0KGgo=\n"
    "--==mix==\n"
    "Content-Type: application/pdf; name=\"=?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?=.pdf\"\n"
    "Content-Disposition: attachment\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "JVBERi0xLjQK\n"
    "--==mix==\n"
    "Content-Type: message/rfc822\n"
    "\n"
    "Subject: inner\n"
    "Content-Type: text/plain\n"
    "\n"
    "inner body\n"
    "--==mix==--\n";

class HFileMailTest : public lrtest::ScratchDirTest {
protected:
    HFileMailTest() : ScratchDirTest("lr-filemail") {}

    // Writes the mail (given with "\n" line ends) as a CR LF file and points
    // a mail object at it.
    void Load(HFileMail& mail, const std::string& lfText, const char* name = "mail.eml")
    {
        // Loads with the same name overwrite one file. Tests that use several mails at a time pass
        // different names, because the text is not read at this point.
        const std::string path = scratch_.File(name);
        Put(path, Crlf(lfText));
        mail.SetPropertyCString("File", path.c_str());
    }
};

TEST_F(HFileMailTest, AnswersHeadersBodiesAndProperties)
{
    HFileMail mail;
    Load(mail, kMail);
    EXPECT_EQ(Prop(&mail, "Type"), "multipart");
    EXPECT_EQ(Prop(&mail, "MIMEType"), "multipart/mixed");
    EXPECT_EQ(Prop(&mail, "mainType"), "multipart");
    EXPECT_EQ(Prop(&mail, "SubType"), "mixed");
    // Gives the whole header value with its parameters, whereas MIMEType stops before the
    // semicolon.
    EXPECT_EQ(Prop(&mail, "ContentType"), "multipart/mixed; boundary=\"==mix==\"");
    // A name that is not a built-in property is looked up among the mail's headers; if there is
    // none either, the value is empty, as for NoSuchProperty below.
    EXPECT_EQ(Prop(&mail, "X-Mailer"), "Test Mailer 1.0");
    // Size counts the bytes of the file, so the converted line ends are included.
    EXPECT_EQ(Prop(&mail, "Size"), std::to_string(Crlf(kMail).size()));
    EXPECT_EQ(Prop(&mail, "Data"), "本文です");
    EXPECT_EQ(Prop(&mail, "HtmlData"), "<p>本文</p>");
    // The path reads from the top: part 0 of the mixed mail is the alternative, and its part 1 is
    // the HTML.
    EXPECT_EQ(Prop(&mail, "HtmlDataPath"), ".0.1");
    EXPECT_EQ(Prop(&mail, "DataPath"), ".0.0");
    EXPECT_EQ(Prop(&mail, "NoSuchProperty"), "<empty>");

    EXPECT_STREQ(mail.GetHeaderValue("Subject", 0).GetCString(), "日本語の件名");
    EXPECT_STREQ(mail.GetHeaderValue("From", 1).GetCString(), "山田 太郎 <Sender@Example.jp>");
    EXPECT_EQ(mail.GetHeaderValue("Cc", 1).GetType(), HValue::kEmpty);
    // The raw form keeps the encoded word as it stands in the file.
    EXPECT_STREQ(mail.GetRawHeader("Subject").GetCString(), "=?ISO-2022-JP?B?GyRCRnxLXDhsJE43b0w+GyhC?=");

    const HStringArray& paths = mail.GetBodyPaths();
    ASSERT_EQ(paths.GetCount(), 2);
    EXPECT_STREQ(paths.GetAt(0).GetText(), ".0.0");
    EXPECT_STREQ(paths.GetAt(1).GetText(), ".0.1");
}

TEST_F(HFileMailTest, BuildsThePartTree)
{
    HFileMail mail;
    Load(mail, kMail);
    HObject* parts = mail.GetObject("Parts");
    EXPECT_EQ(Paths(parts), (std::vector<std::string>{".0", ".1", ".2", ".3"}));
    HCollection* top = ToCollection(parts);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->GetCount(), 4);
    // The four parts have the positions 0 to 3; a position past the end gives null.
    EXPECT_EQ(top->GetObjectByOID(4), nullptr);

    HObject* alternative = top->GetObjectByOID(0);
    EXPECT_EQ(Prop(alternative, "Type"), "multipart/alternative");
    EXPECT_EQ(Prop(alternative, "ParentType"), "multipart");
    // Spelled in lower case here and with a capital above: the lookup ignores case.
    HObject* subParts = alternative->GetObject("parts");
    EXPECT_EQ(Paths(subParts), (std::vector<std::string>{".0.0", ".0.1"}));
    HObject* html = ToCollection(subParts)->GetObjectByOID(1);
    // A nested part names its parent by the full type, while a part at the top level gets just
    // "multipart".
    EXPECT_EQ(Prop(html, "ParentType"), "multipart/alternative");
    EXPECT_EQ(Prop(html, "MIMEType"), "text/html");

    HObject* image = top->GetObjectByOID(1);
    // The angle brackets of the header are not part of the value.
    EXPECT_EQ(Prop(image, "ContentId"), "logo@example.jp");
    EXPECT_EQ(Prop(image, "Name"), "logo.png");
    EXPECT_EQ(Prop(image, "IsInline"), "1");
    EXPECT_EQ(Prop(image, "ContentDisposition"), "inline; filename=\"logo.png\"");

    HObject* pdf = top->GetObjectByOID(2);
    // The disposition has no file name, so the name comes from the Content-Type parameter. Its
    // encoded word is decoded and the plain ".pdf" after it is kept.
    EXPECT_EQ(Prop(pdf, "Name"), "テスト.pdf");
    EXPECT_EQ(Prop(pdf, "IsInline"), "0");
    EXPECT_EQ(Prop(pdf, "Type"), "application");

    // An attached mail is a leaf of its own ("other"), not walked into.
    HObject* attached = top->GetObjectByOID(3);
    EXPECT_EQ(Prop(attached, "Type"), "other");
    // The fallback name for a message without one; the subject of the inner mail is not used.
    EXPECT_EQ(Prop(attached, "Name"), "notitle.eml");
    // A leaf still answers "Parts" with an empty list, not null, although the leaf itself is no
    // collection.
    EXPECT_EQ(ToCollection(attached->GetObject("Parts"))->GetCount(), 0);
    EXPECT_EQ(ToCollection(attached), nullptr);

    // Attachments: every leaf except the bodies, inline ones included.
    EXPECT_EQ(Paths(mail.GetObject("AllAttachmentParts")), (std::vector<std::string>{".1", ".2", ".3"}));
    // With the body paths given and both flags set, the inline image ".1" drops out along with the
    // bodies. Without paths, the last argument decides between all five leaves for 0 and none for
    // 1.
    EXPECT_EQ(Paths(mail.GetAllAttachmentParts(1, &mail.GetBodyPaths(), 1)), (std::vector<std::string>{".2", ".3"}));
    EXPECT_EQ(Paths(mail.GetAllAttachmentParts(0, nullptr, 0)),
              (std::vector<std::string>{".0.0", ".0.1", ".1", ".2", ".3"}));
    EXPECT_TRUE(Paths(mail.GetAllAttachmentParts(0, nullptr, 1)).empty());
}

TEST_F(HFileMailTest, IteratesLeavesAndFindsPartsByPath)
{
    HFileMail mail;
    Load(mail, kMail);
    std::vector<std::string> leaves;
    // The walk goes depth first and hands out leaves only: it enters ".0" and returns its two
    // children, not the multipart itself.
    HIterator* it = mail.GetIterator();
    while (it->HasNext())
        leaves.push_back(Prop(it->GetNext(), "MultipartPath"));
    EXPECT_EQ(leaves, (std::vector<std::string>{".0.0", ".0.1", ".1", ".2", ".3"}));

    // A walk abandoned inside a nested list does not leak into the next one.
    it = mail.GetIterator();
    ASSERT_TRUE(it->HasNext());
    EXPECT_EQ(Prop(it->GetNext(), "MultipartPath"), ".0.0");
    std::vector<std::string> again;
    it = mail.GetIterator();
    while (it->HasNext())
        again.push_back(Prop(it->GetNext(), "MultipartPath"));
    EXPECT_EQ(again, leaves);
    // The mail does not count its leaves, so a caller must walk the iterator and not loop up to
    // this number.
    EXPECT_EQ(mail.GetCount(), 0);
    // On the mail, positions count leaves across all levels, so 1 is ".0.1". On the top part list
    // the same number would mean ".1".
    EXPECT_EQ(Prop(mail.GetObjectByOID(1), "MultipartPath"), ".0.1");
    EXPECT_EQ(Prop(mail.GetObjectByOID(4), "MultipartPath"), ".3");
    EXPECT_EQ(mail.GetObjectByOID(5), nullptr);

    struct PathCase {
        // Empty steps are skipped, so "0..1" equals ".0.1", but a path of nothing but dots finds
        // no part. "0.1.0" fails because ".0.1" is a leaf, and the twenty-digit number must be
        // refused, not wrapped into a valid index.
        const char* path;
        const char* expected;
    } cases[] = {
        {"0.1", ".0.1"}, {".0.1", ".0.1"}, {"0..1", ".0.1"}, {"2", ".2"},
        {"...", "<null>"}, {"5", "<null>"}, {"-1", "<null>"}, {"0.x", "<null>"},
        {"0.1.0", "<null>"}, {"99999999999999999999", "<null>"},
    };
    for (const PathCase& c : cases)
        EXPECT_EQ(Prop(mail.GetPartFromPath(c.path), "MultipartPath"), c.expected) << c.path;
    // The empty path means the mail itself, unlike the path of dots above.
    EXPECT_EQ(mail.GetPartFromPath(""), &mail);
}

TEST_F(HFileMailTest, PartListsRestartTheirIteration)
{
    HFileMail mail;
    Load(mail, kMail);
    HCollection* parts = ToCollection(mail.GetObject("Parts"));
    ASSERT_NE(parts, nullptr);
    const std::vector<std::string> all{".0", ".1", ".2", ".3"};
    EXPECT_EQ(Paths(mail.GetObject("Parts")), all);
    EXPECT_EQ(Paths(mail.GetObject("Parts")), all);

    // A second iteration started inside the first restarts it.
    HIterator* outer = parts->GetIterator();
    ASSERT_TRUE(outer->HasNext());
    outer->GetNext();
    outer->GetNext();
    EXPECT_EQ(Paths(mail.GetObject("Parts")), all);
    // The list has a single iterator, and outer points to it. Two parts were still to come, but
    // the walk inside Paths rewound the iterator and ran it to its end.
    EXPECT_FALSE(outer->HasNext());
    parts->GetIterator();
    // GetIterator on the list rewinds the iterator that outer already holds, so outer starts again
    // at the first part.
    EXPECT_EQ(Prop(outer->GetNext(), "MultipartPath"), ".0");
}

TEST_F(HFileMailTest, InlineDispositions)
{
    struct Case {
        // Null stands for a part without this header. The word has to stand as an item of its own,
        // in either case and also after a folded line; as a parameter's value, as in
        // filename=inline.png, it does not count.
        const char* disposition;
        int inlineFlag;
    } cases[] = {
        {"inline", 1},
        {"INLINE", 1},
        {"inline; filename=\"a.png\"", 1},
        {"attachment; inline", 1},
        {"attachment;\n inline", 1},
        {"attachment", 0},
        {"attachment; filename=\"inline\"", 0},
        {"attachment; filename=inline.png", 0},
        {nullptr, 0},
    };
    for (const Case& c : cases) {
        // The part sits in a multipart so that it can be fetched from "Parts" at position 0.
        std::string mailText = "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: image/png\n";
        if (c.disposition)
            mailText += std::string("Content-Disposition: ") + c.disposition + "\n";
        mailText += "\nx\n--b--\n";
        HFileMail mail;
        Load(mail, mailText);
        HObject* part = ToCollection(mail.GetObject("Parts"))->GetObjectByOID(0);
        EXPECT_EQ(Prop(part, "IsInline"), std::to_string(c.inlineFlag)) << (c.disposition ? c.disposition : "none");
    }
}

TEST_F(HFileMailTest, CharsetAnswers)
{
    {
        // The first leaf's quoted charset, before any decode.
        HFileMail mail;
        Load(mail, kMail);
        EXPECT_EQ(Prop(&mail, "CharSet"), "ISO-2022-JP");
    }
    {
        // A preset wins until a decode has to detect a charset.
        HFileMail mail;
        Load(mail, "Content-Type: text/plain\n\nplain ascii body text\n");
        mail.SetPropertyCString("CharSet", "Shift_JIS");
        EXPECT_EQ(Prop(&mail, "CharSet"), "Shift_JIS");
        // Reading the body is what starts the detection, so the preset has to be checked before
        // this line and the detected name after it.
        EXPECT_EQ(Prop(&mail, "Data"), "plain ascii body text");
        EXPECT_NE(Prop(&mail, "CharSet"), "Shift_JIS");
        EXPECT_NE(Prop(&mail, "CharSet"), "");
    }
    {
        HFileMail mail;
        Load(mail, "Content-Type: text/plain; charset=euc-jp; format=flowed\n\nx\n");
        // The value ends at the next semicolon and keeps the spelling of the header.
        EXPECT_EQ(Prop(&mail, "CharSet"), "euc-jp");
    }
}

TEST_F(HFileMailTest, SinglePartAndUnreadableMails)
{
    {
        HFileMail mail;
        // A mail that is one file is its own attachment ".0".
        Load(mail, "Content-Type: application/pdf\nContent-Transfer-Encoding: base64\n\nJVBERi0=\n");
        EXPECT_EQ(Prop(&mail, "Type"), "application");
        // A single file is listed as its own part, while the single text further down gives an
        // empty list.
        EXPECT_EQ(ToCollection(mail.GetObject("Parts"))->GetCount(), 1);
        EXPECT_EQ(Paths(mail.GetObject("AllAttachmentParts")), std::vector<std::string>{".0"});
        EXPECT_EQ(Prop(&mail, "Data"), "<empty>");
        EXPECT_EQ(Prop(mail.GetPartFromPath("0"), "Type"), "application");
        // The fallback name has no extension here, unlike the "notitle.eml" of an attached
        // message.
        EXPECT_EQ(Prop(mail.GetPartFromPath("0"), "Name"), "notitle");
    }
    {
        // A mail of one text is its body, not an attachment.
        HFileMail mail;
        Load(mail, "Content-Type: text/plain\n\nhello\n");
        EXPECT_EQ(ToCollection(mail.GetObject("Parts"))->GetCount(), 0);
        EXPECT_EQ(Prop(&mail, "Data"), "hello");
    }
    // An unset name and a file that cannot be opened must look the same to the caller. The type is
    // "unknown" and ContentType is an empty text, but the body and other headers have no value at
    // all.
    for (const char* file : {"", "/nonexistent/dir/mail.eml"}) {
        HFileMail mail;
        mail.SetPropertyCString("File", file);
        EXPECT_EQ(Prop(&mail, "Type"), "unknown");
        EXPECT_EQ(Prop(&mail, "ContentType"), "");
        EXPECT_EQ(Prop(&mail, "Size"), "0");
        EXPECT_EQ(Prop(&mail, "Data"), "<empty>");
        EXPECT_EQ(Prop(&mail, "X-Mailer"), "<empty>");
        EXPECT_EQ(ToCollection(mail.GetObject("Parts"))->GetCount(), 0);
        EXPECT_FALSE(mail.GetIterator()->HasNext());
        HArgs args;
        // The result is not looked at; the call just has to return without a mail to show.
        mail.CallMethod("Contents", args);
    }
    {
        // An empty file is no mail.
        HFileMail mail;
        Load(mail, "");
        EXPECT_EQ(Prop(&mail, "Type"), "unknown");
    }
}

TEST_F(HFileMailTest, ResetReloadsTheFile)
{
    HFileMail mail;
    Load(mail, "Content-Type: multipart/mixed; boundary=b\n\n--b\n\none\n--b--\n");
    EXPECT_EQ(ToCollection(mail.GetObject("Parts"))->GetCount(), 1);
    EXPECT_TRUE(mail.GetIterator()->HasNext());

    // This rewrites the same file and sets the property again, yet neither makes the object read
    // it. The count stays 1 until Reset drops the text.
    Load(mail, "Content-Type: multipart/mixed; boundary=b\n\n--b\n\none\n--b\n\ntwo\n--b--\n");
    EXPECT_EQ(ToCollection(mail.GetObject("Parts"))->GetCount(), 1);  // still the loaded text
    mail.Reset();
    // Reset drops the walk begun above along with the text, so nothing is left to hand out until a
    // new walk starts.
    EXPECT_FALSE(mail.HasNext());
    EXPECT_EQ(ToCollection(mail.GetObject("Parts"))->GetCount(), 2);

    // The part readers reload the source too.
    mail.Reset();
    const std::string out = scratch_.File("out.txt");
    HFile file;
    ASSERT_TRUE(file.Open(out.c_str(), kFileCreate | kFileReadWrite | kFileBinary, nullptr));
    // The parts have no Content-Type and so count as text/plain, the MIME default. Just the first
    // match is written, so "two" does not appear in the file.
    mail.WriteContents("text/plain", file);
    // Closed before the file is read back, so that its whole content is on disk.
    file.Close();
    EXPECT_EQ(Get(out), "one");
}

TEST_F(HFileMailTest, DeepNestingIsBounded)
{
    // Parts are read at most ten levels down; what lies below is left out by
    // every walk alike (no multipart is handed out as a leaf) and counted.
    std::string text = "Content-Type: text/plain\n\ndeep\n";
    for (int i = 0; i < 40; i++)
        text = "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(i) + "\"\n\n--b" +
               std::to_string(i) + "\n" + text + "--b" + std::to_string(i) + "--\n";
    HFileMail mail;
    Load(mail, text);
    HIterator* it = mail.GetIterator();
    EXPECT_FALSE(it->HasNext());
    EXPECT_EQ(mail.GetObjectByOID(0), nullptr);
    EXPECT_EQ(Prop(&mail, "Data"), "<empty>");
    EXPECT_EQ(Paths(mail.GetObject("AllAttachmentParts")).size(), 0u);
    // One cut counts once: neither the thirty levels below it nor the repeated walks above add to
    // the number.
    EXPECT_EQ(Prop(&mail, "PartsLeftOut"), "1");
}

TEST_F(HFileMailTest, MessagePartialAndNestedMessage)
{
    HFileMail partial;
    Load(partial,
         "Subject: part 1\nContent-Type: message/partial; id=\"abc@example.jp\"; number=1; total=2\n\n"
         "Subject: whole\nContent-Type: text/plain\n\nfirst half\n",
         "partial.eml");
    EXPECT_EQ(Prop(&partial, "Type"), "message/partial");
    // The fragment contains a text/plain header of its own, but that belongs to the split message
    // and does not make a body here.
    EXPECT_EQ(Prop(&partial, "Data"), "<empty>");

    HFileMail forward;
    Load(forward,
         "Subject: Fwd\nContent-Type: multipart/mixed; boundary=m\n\n--m\nContent-Type: text/plain\n\nsee below\n"
         "--m\nContent-Type: message/rfc822\n\nSubject: inner\nContent-Type: text/html\n\n<p>inner</p>\n--m--\n",
         "forward.eml");
    EXPECT_EQ(Prop(&forward, "Data"), "see below");
    // The HTML inside the attached message is not taken for the body of the forward. The answer is
    // an empty text, since the mail does have a plain body.
    EXPECT_EQ(Prop(&forward, "HtmlData"), "");
    EXPECT_EQ(Paths(forward.GetObject("AllAttachmentParts")), (std::vector<std::string>{".1"}));

    // A forward that is itself one message: the message is its one part,
    // offered as an attachment and found again by its path.
    HFileMail whole;
    Load(whole, "Subject: Fwd whole\nContent-Type: message/rfc822\n\nSubject: inner\nContent-Type: text/plain\n\ninner text\n",
         "whole.eml");
    // The same rule as for a single file: the message becomes part ".0", and the text inside it is
    // not offered as the body.
    EXPECT_EQ(Paths(whole.GetObject("AllAttachmentParts")), (std::vector<std::string>{".0"}));
    EXPECT_EQ(Prop(whole.GetPartFromPath(".0"), "MIMEType"), "message/rfc822");
    EXPECT_EQ(Prop(whole.GetPartFromPath(".0"), "Name"), "notitle.eml");
    EXPECT_EQ(Prop(&whole, "Data"), "<empty>");
}

}  // namespace
