/*
 * Builds small mails as text, parses them into a CMimeEntity and checks what HMailCore reads from
 * the root entity: the part kind and type texts, content id and file name, the extracted bodies,
 * and the bytes written out for a chosen type. Most mail texts are written with LF and pass
 * through Crlf before parsing. Parsed holds the entity that the core points to, so it is declared
 * before the core and outlives it. The body tests hand ExtractBodies two targets and a list of
 * paths, while the write tests go through a scratch file and compare what is read back.
 */
#include "mailnet/HMailCore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/HByteBuffer.h"
#include "core/HFile.h"
#include "core/HStringArray.h"
#include "mailnet/CMimeEntity.h"
#include "tests/TestSupport.h"
#include "tests/mailnet/MailTestText.h"

namespace {

using mailtest::Crlf;
using mailtest::Text;

// Owns the entity an HMailCore works on. The CR LF text is a local of the constructor and is gone
// once that returns, so the entity must itself hold whatever the core reads later.
struct Parsed {
    explicit Parsed(const std::string& lfText)
    {
        const std::string text = Crlf(lfText);
        entity.Parse(text.data(), static_cast<uint32_t>(text.size()), CMimeEntity::kDefaultCharsetKind);
    }
    CMimeEntity entity;
};

TEST(HMailCoreTest, ClassifiesParts)
{
    // The kind is matched without regard to letter case, but the texts keep the case of the
    // header: image/PNG gives kPartImagePng and still reads "image/PNG". A header that falls back
    // to the default type yields the default's texts, not its own.
    struct Case {
        const char* headers;
        int kind;
        const char* mime;
        const char* main;
        const char* sub;
    } cases[] = {
        {"Subject: none\n", kPartTextPlain, "text/plain", "text", "plain"},
        // a type that is not type/subtype is the default type
        {"Content-Type: TEXT\n", kPartTextPlain, "text/plain", "text", "plain"},
        {"Content-Type: plain\n", kPartTextPlain, "text/plain", "text", "plain"},
        {"Content-Type: text/plain/html\n", kPartTextPlain, "text/plain", "text", "plain"},
        {"Content-Type: text/enriched\n", kPartOther, "text/enriched", "text", "enriched"},
        {"Content-Type: message/rfc822\n", kPartOther, "message/rfc822", "message", "rfc822"},
        {"Content-Type: message/partial; id=\"x\"; number=1; total=2\n", kPartMessagePartial, "message/partial",
         "message", "partial"},
        {"Content-Type: multipart/mixed; boundary=x\n", kPartMultipart, "multipart/mixed", "multipart", "mixed"},
        {"Content-Type: Multipart/Alternative; boundary=x\n", kPartMultipartAlternative, "Multipart/Alternative",
         "Multipart", "Alternative"},
        {"Content-Type:  application/pdf ; name=a.pdf\n", kPartApplication, "application/pdf", "application", "pdf"},
        {"Content-Type: image/PNG\n", kPartImagePng, "image/PNG", "image", "PNG"},
        {"Content-Type: image/pjpeg\n", kPartImagePjpeg, "image/pjpeg", "image", "pjpeg"},
        // a parameter that mentions a known type decides the kind
        {"Content-Type: x-unknown/thing; name=\"image/png\"\n", kPartImagePng, "x-unknown/thing", "x-unknown",
         "thing"},
    };
    for (const Case& c : cases) {
        // The header text ends its own line, so the leading line end here makes the blank line
        // that closes the headers.
        Parsed mail(std::string(c.headers) + "\nbody\n");
        HMailCore core(&mail.entity);
        // The kind and the type texts are read only after this call has succeeded; a failure ends
        // the test instead of reporting four follow-on errors.
        ASSERT_TRUE(core.ParseContentHeaders());
        EXPECT_EQ(core.GetKind(), c.kind) << c.headers;
        EXPECT_STREQ(core.GetMimeType().GetText(), c.mime) << c.headers;
        EXPECT_STREQ(core.GetMainType().GetText(), c.main) << c.headers;
        EXPECT_STREQ(core.GetSubType().GetText(), c.sub) << c.headers;
    }

    // A core without an entity must answer with failure values and not touch the null pointer: the
    // kind stays kPartUnknown and the calls return false.
    HMailCore none(nullptr);
    EXPECT_FALSE(none.ParseContentHeaders());
    EXPECT_EQ(none.GetKind(), kPartUnknown);
    EXPECT_STREQ(GetPartKindText(kPartUnknown), "unknown");
    // The length leaves out the terminating zero: "multipart" 9, the slash 1 and "alternative" 11
    // make 21.
    EXPECT_EQ(GetPartKindTextLength(kPartMultipartAlternative), 21);
    HByteBuffer out;
    EXPECT_FALSE(none.DecodeContents(out));
    EXPECT_FALSE(none.GetFileName());
}

TEST(HMailCoreTest, ContentIdDispositionAndFileName)
{
    {
        Parsed mail("Content-Type: image/png; name=\"my photo.png\"\nContent-ID:  <img1@example.jp> \n"
                    "Content-Disposition: inline\n\nx\n");
        HMailCore core(&mail.entity);
        // ParseContentHeaders is not called in this test, so GetFileName alone has to fill the
        // content id and the disposition, and it must run before their getters. The inline
        // disposition has no filename, so the name comes from the Content-Type.
        ASSERT_TRUE(core.GetFileName());
        EXPECT_STREQ(core.GetContentId().GetText(), "img1@example.jp");
        EXPECT_STREQ(core.GetDisposition().GetText(), "inline");
        EXPECT_STREQ(core.GetFileNameText().GetText(), "my photo.png");
    }
    {
        // An opening bracket without a closing one still loses the last byte.
        Parsed mail("Content-Type: image/png\nContent-ID: <img2@example.jp\n"
                    "Content-Disposition: attachment;\n filename=\"=?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?=.png\"\n\nx\n");
        // The file name sits on a folded header line and starts with an encoded word. It is
        // decoded to UTF-8, and the plain ".png" after it is joined on without a blank.
        HMailCore core(&mail.entity);
        ASSERT_TRUE(core.GetFileName());
        EXPECT_STREQ(core.GetContentId().GetText(), "img2@example.j");
        EXPECT_STREQ(core.GetFileNameText().GetText(), "テスト.png");
    }
    {
        Parsed mail("Content-Type: message/rfc822\n\nSubject: inner\n\ninner body\n");
        HMailCore core(&mail.entity);
        ASSERT_TRUE(core.GetFileName());
        // An attached message without a name gets a default with the .eml extension; the Subject
        // inside it is not used. The unnamed octet-stream below gets the bare default.
        EXPECT_STREQ(core.GetFileNameText().GetText(), "notitle.eml");
    }
    {
        Parsed mail("Content-Type: application/octet-stream\n\nx\n");
        HMailCore core(&mail.entity);
        ASSERT_TRUE(core.GetFileName());
        EXPECT_STREQ(core.GetFileNameText().GetText(), "notitle");
    }
}

// The two targets of a body walk, each with its own buffer, and the list of
// the parts used.
struct Bodies {
    Bodies()
    {
        text.buffer = &textBuffer;
        html.buffer = &htmlBuffer;
    }
    // The targets point at this object's own buffers. A copy would have targets that still write
    // into the buffers of the original, so copying is ruled out.
    Bodies(const Bodies&) = delete;
    Bodies& operator=(const Bodies&) = delete;
    HByteBuffer textBuffer;
    HByteBuffer htmlBuffer;
    BodyTarget text;
    BodyTarget html;
    HStringArray used;
};

// One structure of the body walk: the mail, the expected bodies and paths.
struct BodyCase {
    const char* name;
    std::string mail;
    // The expected return value of ExtractBodies: true when at least one body was taken.
    bool found;
    std::string text;
    std::string html;
    // Paths name a part by its index at each level, counted from 0: ".0.1" is the second child of
    // the first child, and the empty path is the mail itself. This one also stays empty when no
    // HTML is taken.
    std::string htmlPath;
    // Paths of the parts that went into either body, in the order they were taken.
    std::vector<std::string> used;
};

std::string Mixed(const std::string& parts)
{
    // Adds only the mail header and the closing delimiter. Each part passed in must bring its own
    // "--mix" line and end with a line end, or the next delimiter would not start a line.
    return "Content-Type: multipart/mixed; boundary=\"mix\"\n\n" + parts + "--mix--\n";
}

const char kPlainPart[] = "--mix\nContent-Type: text/plain; charset=UTF-8\n\nfirst text\n";
const char kPlainNoDisposition[] = "--mix\nContent-Type: text/plain\n\nsecond text\n";
const char kPlainAttachment[] =
    "--mix\nContent-Type: text/plain; name=\"a.txt\"\nContent-Disposition: attachment; filename=\"a.txt\"\n\n"
    "attached text\n";
const char kHtmlPart[] = "--mix\nContent-Type: text/html; charset=UTF-8\n\n<p>html</p>\n";
const char kHtmlAttachment[] =
    "--mix\nContent-Type: text/html\nContent-Disposition: attachment; filename=\"a.html\"\n\n<p>file</p>\n";
// Both alternatives hold the same Japanese text, one as 7-bit ISO-2022-JP and one as base64 over
// Shift_JIS, so equal UTF-8 results show that transfer decoding and charset conversion both ran.
// The nested boundary differs from "mix" to keep the two levels apart.
const char kAlternativePart[] =
    "--mix\nContent-Type: multipart/alternative; boundary=\"alt\"\n\n"
    "--alt\nContent-Type: text/plain; charset=ISO-2022-JP\nContent-Transfer-Encoding: 7bit\n\n"
    "\x1b$BK\\J8$G$9\x1b(B\n"
    "--alt\nContent-Type: text/html; charset=Shift_JIS\nContent-Transfer-Encoding: base64\n\n"
    "PHA+lnuVtoLFgrc8L3A+\n"
    "--alt--\n";
const char kPdfPart[] =
    "--mix\nContent-Type: application/pdf; name=\"r.pdf\"\nContent-Transfer-Encoding: base64\n\nJVBERi0=\n";

TEST(HMailCoreTest, ExtractsBodies)
{
    // The line end before a delimiter belongs to the delimiter, not to the part. Two plain parts
    // are therefore joined with nothing between them: "first text" and "second text" give "first
    // textsecond text".
    const BodyCase cases[] = {
        {"alternative with attachment", Mixed(std::string(kAlternativePart) + kPdfPart), true, "本文です",
         "<p>本文です</p>", ".0.1", {".0.0", ".0.1"}},
        {"plain parts joined, attachment left", Mixed(std::string(kPlainPart) + kPlainNoDisposition + kPlainAttachment),
         true, "first text" "second text", "", "", {".0", ".1"}},
        {"html first, plain not taken", Mixed(std::string(kHtmlPart) + kPlainPart), true, "", "<p>html</p>", ".0",
         {".0"}},
        {"html attachment not taken", Mixed(std::string(kPlainPart) + kHtmlAttachment), true, "first text", "", "",
         {".0"}},
        {"alternative off the first-child chain ignored", Mixed(std::string(kPlainPart) + kAlternativePart), true,
         "first text", "", "", {".0"}},
        {"single part", "Content-Type: text/plain; charset=UTF-8\n\nonly body\n", true, "only body", "", "", {""}},
        {"nothing to take", Mixed(kPdfPart), false, "", "", "", {}},
    };
    for (const BodyCase& c : cases) {
        Parsed mail(c.mail);
        HMailCore core(&mail.entity);
        Bodies bodies;
        EXPECT_EQ(core.ExtractBodies(bodies.text, bodies.html, bodies.used), c.found) << c.name;
        EXPECT_EQ(Text(bodies.textBuffer), c.text) << c.name;
        EXPECT_EQ(Text(bodies.htmlBuffer), c.html) << c.name;
        EXPECT_STREQ(bodies.html.path.GetText(), c.htmlPath.c_str()) << c.name;
        // The loop below indexes the list by the expected count, so a wrong count has to stop the
        // test first.
        ASSERT_EQ(bodies.used.GetCount(), static_cast<int>(c.used.size())) << c.name;
        for (size_t i = 0; i < c.used.size(); i++)
            EXPECT_STREQ(bodies.used.GetAt(static_cast<int>(i)).GetText(), c.used[i].c_str()) << c.name;
        EXPECT_EQ(core.GetConversionFailure(), 0) << c.name;
    }
}

TEST(HMailCoreTest, BodyWalkStopsAtDepthLimit)
{
    std::string mail = "Content-Type: text/plain\n\ndeep body\n";
    // Each turn wraps the mail so far in one more multipart with its own boundary, giving twelve
    // levels with b11 outermost. That is past the nesting limit, so the text inside must not be
    // found.
    for (int i = 0; i < 12; i++)
        mail = "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(i) + "\"\n\n--b" + std::to_string(i) +
               "\n" + mail + "--b" + std::to_string(i) + "--\n";
    Parsed parsed(mail);
    HMailCore core(&parsed.entity);
    Bodies bodies;
    EXPECT_FALSE(core.ExtractBodies(bodies.text, bodies.html, bodies.used));
}

TEST(HMailCoreTest, ConversionFailureIsCarriedUp)
{
    Parsed mail(Mixed("--mix\nContent-Type: text/plain; charset=x-unknown-set\n\nbytes\n"));
    HMailCore core(&mail.entity);
    Bodies bodies;
    // An unknown charset does not fail the extraction: the bytes are passed on as they are, and
    // the failure shows only in GetConversionFailure of the core that ran the walk.
    EXPECT_TRUE(core.ExtractBodies(bodies.text, bodies.html, bodies.used));
    EXPECT_EQ(Text(bodies.textBuffer), "bytes");
    EXPECT_EQ(core.GetConversionFailure(), 1);
}

class HMailCoreWriteTest : public lrtest::ScratchDirTest {
protected:
    HMailCoreWriteTest() : ScratchDirTest("lr-mailcore") {}
};

std::string WriteSelected(const std::string& lfMail, const char* type, const std::string& path)
{
    Parsed mail(lfMail);
    HMailCore core(&mail.entity);
    HFile out;
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot be used
    // in a function that returns a string.
    EXPECT_TRUE(out.Open(path.c_str(), kFileCreate | kFileReadWrite | kFileBinary, nullptr));
    core.WriteContents(type, out);
    // Closed before reading back, so that everything written has reached the file.
    out.Close();
    return lrtest::ReadFile(path);
}

TEST_F(HMailCoreWriteTest, WritesTheSelectedPart)
{
    const std::string related =
        "Content-Type: multipart/related; boundary=\"rel\"\n\n"
        "--rel\nContent-Type: multipart/alternative; boundary=\"alt\"\n\n"
        "--alt\nContent-Type: text/plain\n\nplain\n"
        "--alt\nContent-Type: text/html\n\n<b>html</b>\n"
        "--alt--\n"
        "--rel\nContent-Type: image/png\nContent-Transfer-Encoding: base64\n\niVBORw==\n"
        "--rel--\n";
    // One path serves all the writes. The empty results below therefore also depend on kFileCreate
    // emptying the file, since the call before left "plain" in it.
    const std::string file = scratch_.File("out.bin");
    EXPECT_EQ(WriteSelected(related, "text/html", file), "<b>html</b>");
    EXPECT_EQ(WriteSelected(related, "text/plain", file), "plain");
    // Related only looks at its first sub-part.
    EXPECT_EQ(WriteSelected(related, "image/png", file), "");

    // The second part is HTML, but the image in first place decides: nothing is written for
    // text/html.
    const std::string imageFirst = Mixed(
        "--mix\nContent-Type: image/gif\n\nGIF89a\n--mix\nContent-Type: text/html\n\n<i>x</i>\n");
    EXPECT_EQ(WriteSelected(imageFirst, "text/html", file), "");

    // Without a type text the part's own kind is written, binary and whole.
    std::string big(10000, '\0');
    // Since 7 is odd, the low byte of i * 7 runs through all 256 values in every 256 steps. The
    // body thus holds zero, CR and LF bytes, and any stop at a zero or change of line ends would
    // show.
    for (size_t i = 0; i < big.size(); i++)
        big[i] = static_cast<char>(i * 7);
    // Only the header goes through Crlf, as it would alter the LF bytes of the body. The final CR
    // LF is not expected in the written file.
    std::string text = Crlf("Content-Type: application/octet-stream\n\n") + big + "\r\n";
    CMimeEntity entity;
    ASSERT_TRUE(entity.Parse(text.data(), static_cast<uint32_t>(text.size()), 3));
    HMailCore core(&entity);
    HFile out;
    ASSERT_TRUE(out.Open(file.c_str(), kFileCreate | kFileReadWrite | kFileBinary, nullptr));
    core.WriteContents(nullptr, out);
    out.Close();
    EXPECT_EQ(lrtest::ReadFile(file), big);
}

}  // namespace
