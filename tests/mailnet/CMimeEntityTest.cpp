#include "mailnet/CMimeEntity.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/HByteBuffer.h"
#include "tests/mailnet/MailTestText.h"

namespace {

using mailtest::Text;

// Parses a mail given with "\n" line ends as the CR LF text it stands for.
void ParseCrlf(CMimeEntity& entity, const std::string& lfText)
{
    const std::string text = mailtest::Crlf(lfText);
    ASSERT_TRUE(entity.Parse(text.data(), static_cast<uint32_t>(text.size()), 3));
}

std::string Header(CMimeEntity& entity, const char* name, int addressFlag = 0)
{
    HByteBuffer out;
    if (!entity.GetHeader(name, addressFlag, out, nullptr))
        return "<none>";
    return Text(out);
}

std::string Param(CMimeEntity& entity, const char* header, const char* name)
{
    HByteBuffer out;
    if (!entity.GetHeaderParameter(header, name, out, nullptr))
        return "<none>";
    return Text(out);
}

std::string Body(CMimeEntity& entity, int convert = 1)
{
    HByteBuffer out;
    if (!entity.DecodeBody(out, convert, nullptr))
        return "<fail>";
    return Text(out);
}

struct HeaderCase {
    const char* raw;       // the Subject line's value, "\n" for line ends
    int addressFlag;
    const char* expected;  // UTF-8
};

TEST(CMimeEntityTest, DecodesHeaderValues)
{
    const HeaderCase cases[] = {
        // two encoded words: the blank between them is dropped
        {"=?UTF-8?B?5pel5pys?= =?UTF-8?B?6Kqe?=", 0, "日本語"},
        // blank before plain text stays
        {"=?UTF-8?B?5pel5pys?= text", 0, "日本 text"},
        {"Re: =?UTF-8?B?5pel5pys?=", 0, "Re: 日本"},
        // a fold with a tab becomes one space
        {"first line\n\tsecond line", 0, "first line second line"},
        // Q encoding: underscore is a blank
        {"=?iso-8859-1?Q?caf=E9_au_lait?=", 0, "café au lait"},
        {"=?ISO-2022-JP?B?GyRCRnxLXDhsJE43b0w+GyhC?=", 0, "日本語の件名"},
        {"=?Shift_JIS?B?grGC8YLJgr+CzQ==?=", 0, "こんにちは"},
        // a language suffix on the charset is ignored
        {"=?UTF-8*ja?B?5pel5pys?=", 0, "日本"},
        // broken encoded words stay text
        {"=?UTF-8?B", 0, "=?UTF-8?B"},
        {"a =? b", 0, "a =? b"},
        // raw ISO-2022-JP outside quotes
        {"\x1b$B%F%9%H\x1b(B", 0, "テスト"},
        // raw ISO-2022-JP inside a quoted name of an address header keeps
        // the quoting: quotes of the result are escaped
        {"\"\x1b$B<RD9\x1b(B\" <a@example.jp>", 1, "\"社長\" <a@example.jp>"},
    };
    for (const HeaderCase& c : cases) {
        CMimeEntity entity;
        ParseCrlf(entity, std::string("Subject: ") + c.raw + "\n\nbody\n");
        EXPECT_EQ(Header(entity, "Subject", c.addressFlag), c.expected) << c.raw;
        EXPECT_EQ(entity.GetConversionFailed(), 0) << c.raw;
    }
}

TEST(CMimeEntityTest, UnknownCharsetPassesBytesAndSetsFlag)
{
    CMimeEntity entity;
    ParseCrlf(entity, "Subject: =?x-no-such-charset?Q?abc?=\n\n");
    EXPECT_EQ(Header(entity, "Subject"), "abc");
    EXPECT_EQ(entity.GetConversionFailed(), 1);
}

TEST(CMimeEntityTest, StructuredHeaderDropsBrokenEncodedWordTail)
{
    CMimeEntity entity;
    ParseCrlf(entity, "Content-Type: text/plain; name=\"=?UTF-8?B?broken\n\n");
    EXPECT_EQ(Header(entity, "Content-Type"), "text/plain; name=\"");
}

TEST(CMimeEntityTest, FindsHeadersOnlyAtLineStartsInTheHeaderBlock)
{
    CMimeEntity entity;
    ParseCrlf(entity,
              "Received: from a\n\tby b\nX-Subject: not this\nreceived: second\nSubject: real\n\n"
              "Subject: in the body\n");
    EXPECT_EQ(Header(entity, "Subject"), "real");
    EXPECT_EQ(Header(entity, "subject:"), "real");
    EXPECT_EQ(Header(entity, "Missing"), "<none>");

    // The raw value keeps its fold; a position walks every occurrence.
    HByteBuffer raw;
    int position = 0;
    ASSERT_TRUE(entity.GetHeaderRaw("Received", raw, &position));
    EXPECT_EQ(Text(raw), "from a\r\n\tby b");
    HByteBuffer second;
    ASSERT_TRUE(entity.GetHeaderRaw("Received", second, &position));
    EXPECT_EQ(Text(second), "second");
    HByteBuffer third;
    EXPECT_FALSE(entity.GetHeaderRaw("Received", third, &position));
}

TEST(CMimeEntityTest, TextWithoutBlankLineHasItsHeaderLinesAsHeaders)
{
    // The header lines up to the first line that is none; the body from it.
    CMimeEntity entity;
    ParseCrlf(entity, "Subject: x\nContent-Type: multipart/mixed; boundary=b\n--b\n");
    EXPECT_EQ(entity.GetHeaderLength(), 55u);
    EXPECT_EQ(Header(entity, "Subject"), "x");
    EXPECT_EQ(entity.GetPartCount(), 0u);
    CMimeEntity only;
    ParseCrlf(only, "Subject: y\nReceived: a\n\tb");
    EXPECT_EQ(only.GetHeaderLength(), static_cast<uint32_t>(only.GetLength()));
    EXPECT_EQ(Header(only, "Received"), "a b");
    CMimeEntity none;
    ParseCrlf(none, "just text: no\nSubject: z\n");
    EXPECT_EQ(none.GetHeaderLength(), 0u);
    EXPECT_EQ(Header(none, "Subject"), "<none>");

    CMimeEntity empty;
    HByteBuffer out;
    EXPECT_FALSE(empty.GetHeaderRaw("Subject", out, nullptr));
    EXPECT_EQ(empty.GetError(), CMimeEntity::kErrorNoText);
    EXPECT_EQ(empty.GetPartCount(), 0u);
    EXPECT_FALSE(empty.DecodeBody(out, 0, nullptr));
}

TEST(CMimeEntityTest, BareLineFeedMailIsReadAsBodyOnly)
{
    // The reader works on CR LF mails: without a CR LF blank line there is
    // no header block, and nothing is read past the text.
    const std::string text = "Subject: plain\nContent-Type: text/plain\n\nbody\n";
    CMimeEntity entity;
    ASSERT_TRUE(entity.Parse(text.data(), static_cast<uint32_t>(text.size()), 3));
    EXPECT_EQ(Header(entity, "Subject"), "<none>");
    EXPECT_EQ(Body(entity, 0), text.substr(0, text.size() - 1));
}

TEST(CMimeEntityTest, ReadsParameters)
{
    struct ParamCase {
        const char* contentType;
        const char* header;
        const char* name;
        const char* expected;
    } cases[] = {
        {"Content-Type: application/pdf; name=\"report 1.pdf\"", "Content-Type", "name", "report 1.pdf"},
        {"Content-Type: application/pdf; name=plain.pdf; x=1", "Content-Type", "name=", "plain.pdf"},
        // the pattern name= also matches inside filename=
        {"Content-Type: application/pdf; filename=\"only.pdf\"", "Content-Type", "name", "only.pdf"},
        {"Content-Type: application/pdf; name=\"=?ISO-2022-JP?B?GyRCRTpJVSVVJSElJCVrGyhCLnR4dA==?=\"",
         "Content-Type", "name", "添付ファイル.txt"},
        // RFC 2231: two percent-encoded pieces, the first with the charset
        {"Content-Disposition: attachment;\n filename*0*=UTF-8''%E5%A0%B1%E5%91;\n filename*1*=%8A%E6%9B%B8.pdf",
         "Content-Disposition", "filename", "報告書.pdf"},
        {"Content-Disposition: attachment; filename*=ISO-2022-JP''%1B%24B%3BqNA%1B%28B.txt",
         "Content-Disposition", "filename", "資料.txt"},
        // plain numbered pieces are joined
        {"Content-Type: text/plain; name*0=\"long\"; name*1=\"name.txt\"", "Content-Type", "name", "longname.txt"},
        // an extended piece followed by a plain one
        {"Content-Type: text/plain; name*0*=UTF-8''%E6%97%A5; name*1=\".txt\"", "Content-Type", "name", "日.txt"},
        {"Content-Type: text/plain", "Content-Type", "name", "<none>"},
        {"Content-Type: text/plain; name*=no-quotes", "Content-Type", "name", "<none>"},
    };
    for (const ParamCase& c : cases) {
        CMimeEntity entity;
        ParseCrlf(entity, std::string(c.contentType) + "\n\nbody\n");
        EXPECT_EQ(Param(entity, c.header, c.name), c.expected) << c.contentType;
    }

    HByteBuffer raw;
    EXPECT_TRUE(CMimeEntity::GetParamValue("a; name*0=x; name*1=y; name*2=z", "name", raw));
    EXPECT_EQ(Text(raw), "xyz");
}

TEST(CMimeEntityTest, DecodesBodies)
{
    {
        // Base64 keeps its last line.
        CMimeEntity entity;
        ParseCrlf(entity, "Content-Transfer-Encoding: base64\n\naGVsbG8K\n");
        EXPECT_EQ(Body(entity, 0), "hello\n");
    }
    {
        // Quoted-printable loses one final CR LF, and soft breaks join lines.
        CMimeEntity entity;
        ParseCrlf(entity, "Content-Transfer-Encoding: Quoted-Printable\n\nab=\ncd=3D\nline2\n\n");
        EXPECT_EQ(Body(entity, 0), "abcd=\r\nline2\r\n");
        // Every call gives the same result.
        EXPECT_EQ(Body(entity, 0), "abcd=\r\nline2\r\n");
    }
    {
        // The declared charset converts the body.
        CMimeEntity entity;
        ParseCrlf(entity,
                  "Content-Type: text/plain; charset=\"Shift_JIS\"\nContent-Transfer-Encoding: base64\n\n"
                  "lnuVtoLFgrc=\n");
        EXPECT_EQ(Body(entity, 1), "本文です");
        EXPECT_EQ(Body(entity, 0), "\x96{\x95\xb6\x82\xc5\x82\xb7");
        EXPECT_TRUE(entity.GetDetectedCharset().IsEmpty());
    }
    {
        // A charset given by the caller wins over the header.
        CMimeEntity entity;
        ParseCrlf(entity, "Content-Type: text/plain; charset=us-ascii\n\n\x1b$BK\\J8$G$9\x1b(B\n");
        HByteBuffer out;
        ASSERT_TRUE(entity.DecodeBody(out, 1, "ISO-2022-JP"));
        EXPECT_EQ(Text(out), "本文です");
    }
    {
        // Without a charset one is detected and remembered.
        CMimeEntity entity;
        ParseCrlf(entity, "Content-Type: text/plain\n\nplain ascii text for the detector\n");
        EXPECT_EQ(Body(entity, 1), "plain ascii text for the detector");
        EXPECT_FALSE(entity.GetDetectedCharset().IsEmpty());
    }
    {
        CMimeEntity entity;
        ParseCrlf(entity, "Subject: no body\n\n");
        HByteBuffer out;
        EXPECT_TRUE(entity.DecodeBody(out, 1, nullptr));
        EXPECT_EQ(out.length, 0u);
    }
}

const char kAlternativeMail[] =
    "From: a@example.jp\n"
    "Content-Type: multipart/mixed;\n boundary=\"outer\"\n"
    "\n"
    "--outer\n"
    "Content-Type: multipart/alternative; boundary=inner\n"
    "\n"
    "--inner\n"
    "Content-Type: text/plain; charset=UTF-8\n"
    "\n"
    "plain body\n"
    "--inner\n"
    "Content-Type: text/html; charset=UTF-8\n"
    "\n"
    "<p>html body</p>\n"
    "--inner--\n"
    "\n"
    "--outer\n"
    "Content-Type: application/pdf; name=\"a.pdf\"\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "JVBERi0=\n"
    "--outer--\n"
    "epilogue\n";

TEST(CMimeEntityTest, SplitsNestedMultipart)
{
    CMimeEntity mail;
    ParseCrlf(mail, kAlternativeMail);
    ASSERT_EQ(mail.GetPartCount(), 2u);
    EXPECT_EQ(mail.GetPartCount(), 2u);  // split once

    CMimeEntity* alternative = nullptr;
    ASSERT_TRUE(mail.GetPart(0, alternative));
    ASSERT_EQ(alternative->GetPartCount(), 2u);
    CMimeEntity* plain = nullptr;
    CMimeEntity* html = nullptr;
    ASSERT_TRUE(alternative->GetPart(0, plain));
    ASSERT_TRUE(alternative->GetPart(1, html));
    EXPECT_EQ(Body(*plain), "plain body");
    EXPECT_EQ(Body(*html), "<p>html body</p>");

    CMimeEntity* pdf = nullptr;
    ASSERT_TRUE(mail.GetPart(1, pdf));
    EXPECT_EQ(Body(*pdf, 0), "%PDF-");
    EXPECT_FALSE(mail.GetPart(2, pdf));

    HByteBuffer raw;
    ASSERT_TRUE(plain->AppendRaw(raw));
    EXPECT_EQ(Text(raw), "Content-Type: text/plain; charset=UTF-8\r\n\r\nplain body\r\n");
}

TEST(CMimeEntityTest, BoundaryCases)
{
    struct SplitCase {
        const char* text;
        std::vector<std::string> bodies;
    } cases[] = {
        // delimiter right after the header block; preamble-less
        {"Content-Type: multipart/mixed; boundary=b\n\n--b\n\none\n--b\n\ntwo\n--b--\n", {"one", "two"}},
        // preamble and trailing blanks on delimiter lines
        {"Content-Type: multipart/mixed; boundary=b\n\npreamble\n--b  \n\none\n--b--\t\n", {"one"}},
        // a line that only starts with the boundary is content
        {"Content-Type: multipart/mixed; boundary=b\n\n--b\n\none\n--bx\n--b--\n", {"one\r\n--bx"}},
        // a delimiter line after the closing one does not swallow it
        {"Content-Type: multipart/mixed; boundary=b\n\n--b\n\none\n--b--\nepilogue\n--b\n\nquoted\n", {"one"}},
        // a cut-off mail without closing delimiter keeps its last part
        {"Content-Type: multipart/mixed; boundary=b\n\n--b\n\none\n--b\n\ntwo\n", {"one", "two"}},
        // a part without headers keeps all of its body
        {"Content-Type: multipart/mixed; boundary=b\n\n--b\n\npara 1\n\npara 2\n--b--\n", {"para 1\r\n\r\npara 2"}},
        // no boundary parameter, or not multipart at all
        {"Content-Type: multipart/mixed\n\n--b\n\none\n--b--\n", {}},
        {"Content-Type: text/plain; boundary=b\n\n--b\n\none\n--b--\n", {}},
        // boundary never occurs
        {"Content-Type: multipart/mixed; boundary=zz\n\n--b\n\none\n--b--\n", {}},
        // delimiters match without regard to case, and only at a line start
        {"Content-Type: multipart/mixed; boundary=Ab\n\n--aB\n\none --Ab\n--\n--AB--\n", {"one --Ab\r\n--"}},
    };
    for (const SplitCase& c : cases) {
        CMimeEntity entity;
        ParseCrlf(entity, c.text);
        ASSERT_EQ(entity.GetPartCount(), c.bodies.size()) << c.text;
        for (uint32_t i = 0; i < c.bodies.size(); i++) {
            CMimeEntity* part = nullptr;
            ASSERT_TRUE(entity.GetPart(i, part));
            EXPECT_EQ(Body(*part, 0), c.bodies[i]) << c.text;
        }
    }
}

TEST(CMimeEntityTest, SkipsNestedMultipartWithTheSameBoundary)
{
    // A broken mailer reused the outer boundary inside: the nested part is
    // stepped over up to its own closing line.
    CMimeEntity entity;
    ParseCrlf(entity,
              "Content-Type: multipart/mixed; boundary=\"b\"\n\n"
              "--b\n"
              "Content-Type: multipart/alternative; boundary=\"b\"\n\n"
              "--b\n\ninner one\n--b--\n"
              "--b\n\nsecond\n--b--\n");
    ASSERT_EQ(entity.GetPartCount(), 2u);
    CMimeEntity* second = nullptr;
    ASSERT_TRUE(entity.GetPart(1, second));
    EXPECT_EQ(Body(*second, 0), "second");
}

TEST(CMimeEntityTest, SurvivesHostileInput)
{
    std::string deep = "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
    for (int i = 0; i < 2000; i++)
        deep += "--b\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n";
    std::string nul("Subject: a\0b\r\n\r\nbo\0dy", 21);
    const std::string samples[] = {
        "",
        "\r\n\r\n",
        "Subject: =?",
        "Subject: =?a?b?\r\n\r\n",
        "Subject: =?UTF-8?B???\?\?=\r\n\r\n",
        "Subject: =?UTF-8?X?\?=\r\n\r\n",
        "From: \"\x1b$B\\",
        "From: \"\x1b$B\r\n\r\n",
        "Subject:\r",
        "Content-Type: multipart/mixed; boundary=\r\n\r\n--\r\n\r\nx\r\n----\r\n",
        "Content-Type: multipart/mixed; boundary=\"\r\n\r\n",
        "Content-Type: multipart/mixed; boundary = \"b\"\r\n\r\n--b",
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b--",
        "Content-Type: text/plain; name*0*=x; name*1*=%; name*2*=%4\r\n\r\n",
        "Content-Type: text/plain; name*=''%\r\n\r\n",
        "Content-Transfer-Encoding: base64\r\n\r\n====",
        "Content-Transfer-Encoding: quoted-printable\r\n\r\n=",
        "Content-Type: text/plain; charset=\"\r\n\r\n\xff\xfe",
        deep,
        nul,
    };
    for (const std::string& sample : samples) {
        CMimeEntity entity;
        if (!entity.Parse(sample.data(), static_cast<uint32_t>(sample.size()), 3))
            continue;
        HByteBuffer out;
        entity.GetHeader("Subject", 0, out, nullptr);
        entity.GetHeader("From", 1, out, nullptr);
        entity.GetHeaderParameter("Content-Type", "name", out, nullptr);
        entity.GetHeaderParameter("Content-Type", "boundary", out, nullptr);
        entity.DecodeBody(out, 1, nullptr);
        const uint32_t count = entity.GetPartCount();
        for (uint32_t i = 0; i < count && i < 5; i++) {
            CMimeEntity* part = nullptr;
            ASSERT_TRUE(entity.GetPart(i, part));
            part->GetPartCount();
            part->DecodeBody(out, 1, nullptr);
        }
    }
}

TEST(CMimeEntityTest, ParseVariantsAndSpare)
{
    CMimeEntity entity;
    EXPECT_FALSE(entity.Parse(nullptr, 0, 3));
    EXPECT_EQ(entity.GetError(), CMimeEntity::kErrorNoText);

    ASSERT_TRUE(entity.Parse("Subject: s\r\n\r\nbody", 0, 3));
    EXPECT_EQ(entity.GetLength(), 18);
    EXPECT_EQ(entity.GetHeaderLength(), 14u);
    EXPECT_STREQ(entity.GetBody(), "body");
    EXPECT_EQ(entity.GetCharsetKind(), 3);

    char* buffer = static_cast<char*>(std::malloc(32));
    std::memcpy(buffer, "xxSubject: t\r\n\r\nrest", 21);
    CMimeEntity inPlace;
    ASSERT_TRUE(inPlace.ParseInPlace(buffer, 2, 0, 2));
    EXPECT_EQ(Header(inPlace, "Subject"), "t");
    EXPECT_STREQ(inPlace.GetBody(), "rest");

    EXPECT_FALSE(entity.SetSpare(nullptr, 3));
    std::string big(600, 'x');
    ASSERT_TRUE(entity.SetSpare(big.data(), static_cast<uint32_t>(big.size())));
    EXPECT_EQ(entity.GetSpareLength(), CMimeEntity::kMaxSpareLength);
}

TEST(CMimeEntityTest, MapsCharsetNames)
{
    EXPECT_STREQ(ConvertCharsetName("iso-2022-jp"), "ISO_2022,locale=ja,version=4");
    EXPECT_STREQ(ConvertCharsetName("SHIFT_JIS"), "ibm-943_P15A-2003");
    EXPECT_STREQ(ConvertCharsetName("EUC-JP"), "ibm-33722_P12A_P12A-2009_U2");
    EXPECT_STREQ(ConvertCharsetName("gbk"), "gb18030");
    EXPECT_STREQ(ConvertCharsetName("GB2312"), "gb18030");
    EXPECT_STREQ(ConvertCharsetName("windows-1252"), "windows-1252");
}

}  // namespace

TEST(CMimeEntityTest, ConvertersAreReusedFromAFreshState)
{
    // The kept ISO-2022-JP converter ends the first text in its kanji mode
    // (no return to ASCII); the next texts must not start there.
    CMimeEntity entity;
    const std::string kanjiLeftOpen = "\x1b$BF|K\\";
    const struct {
        const char* charset;
        std::string bytes;
        std::string expected;
    } steps[] = {
        {"ISO-2022-JP", kanjiLeftOpen, "日本"},
        {"ISO-2022-JP", "ABC", "ABC"},
        {"EUC-JP", "\xC6\xFC\xCB\xDC", "日本"},
        {"iso-2022-jp", "xyz", "xyz"},
    };
    for (const auto& step : steps) {
        HByteBuffer out;
        ASSERT_TRUE(entity.AppendConverted(out, step.charset, step.bytes.data(),
                                           static_cast<uint32_t>(step.bytes.size())));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data), out.length), step.expected) << step.charset;
    }
}
