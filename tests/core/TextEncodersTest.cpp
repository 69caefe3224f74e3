// Encoders and decoders of texts exchanged with browsers, mail peers,
// cookies and scripts.
#include "core/TextEncoders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/HByteBuffer.h"
#include "core/HByteString.h"
#include "core/HItems.h"
#include "core/HString.h"

namespace {

// An empty buffer may have a null data pointer, which std::string must not be given. Copying by
// length keeps zero bytes inside the data visible to the comparison.
std::string Str(const HByteBuffer& b)
{
    return b.data ? std::string(reinterpret_cast<const char*>(b.data), b.length) : std::string();
}

// The explicit length keeps zero bytes and bytes that are not valid UTF-8.
std::string Str(const HByteString& s)
{
    return std::string(s.GetText(), static_cast<size_t>(s.GetLength()));
}

std::vector<std::string> Pieces(const StringList& list)
{
    std::vector<std::string> out;
    // GetNext returns the current item and moves pos on, which is why the loop has no step of its
    // own.
    for (HPosition pos = list.GetHeadPosition(); pos != nullptr;)
        out.push_back(list.GetNext(pos)->GetText());
    return out;
}

TEST(TextEncodersTest, UrlAndPercentEncodingKeepOnlyLettersAndDigits)
{
    // The two encoders differ only in the space here: the form variant writes a plus sign, the
    // percent variant %20. Both escape the tilde.
    HString form("a b/c~");
    UrlEncode(form);
    EXPECT_STREQ(form.GetText(), "a+b%2Fc%7E");
    HString percent("a b/c~");
    PercentEncode(percent);
    EXPECT_STREQ(percent.GetText(), "a%20b%2Fc%7E");

    // Even the dash, underscore and dot are escaped. U+3042 is three bytes in UTF-8 and becomes
    // three escapes, with upper-case hex digits.
    HString other("-_.\xE3\x81\x82");
    UrlEncode(other);
    EXPECT_STREQ(other.GetText(), "%2D%5F%2E%E3%81%82");

    HByteString bytes("x y\xFF", 4);
    UrlEncodeBytes(bytes);
    EXPECT_EQ(Str(bytes), "x+y%FF");
    HByteString pbytes("x y", 3);
    PercentEncodeBytes(pbytes);
    EXPECT_EQ(Str(pbytes), "x%20y");

    // In the worst case each input byte grows to three characters, and the terminator needs one
    // more: 3 * 5 + 1 = 16. This text fills only 7 of them plus the terminator.
    char out[3 * 5 + 1];
    UrlEncodeForm("a b&c", out, 5);
    EXPECT_STREQ(out, "a+b%26c");
    EXPECT_STREQ(FormEncodeText("a b&c").GetText(), "a+b%26c");
    EXPECT_STREQ(FormEncodeText("").GetText(), "");
}

TEST(TextEncodersTest, UrlDecoding)
{
    HString text("a+b%41%e3%81%82");
    UrlDecodeText(text);
    EXPECT_STREQ(text.GetText(), "a bA\xE3\x81\x82");

    // An ill-formed sequence is repaired, not kept.
    HString bad("x%FFy");
    // A lone 0xFF is not valid UTF-8, so the text variant puts U+FFFD (EF BF BD) in its place. The
    // byte variant below keeps 0xFF as it is.
    UrlDecodeText(bad);
    EXPECT_STREQ(bad.GetText(), "x\xEF\xBF\xBDy");
    HByteString raw("x%FFy");
    UrlDecodeBytes(raw);
    EXPECT_EQ(Str(raw), "x\xFFy");

    // A length of -1 reads up to the terminator. With length 3, "a%41b" is seen as "a%4", whose
    // escape lacks a digit and stays; with length 4 the escape is whole and gives "aA".
    struct Case {
        const char* in;
        int length;
        const char* out;
    } cases[] = {
        {"%4", -1, "%4"},      // too short: kept as it is
        {"%", -1, "%"},
        {"%4G", -1, "\x04"},   // reading stops at the first non-hex digit
        {"a%41b", 3, "a%4"},   // the length limits what is read
        {"a%41b", 4, "aA"},
        {"+%20+", -1, "   "},
    };
    for (const Case& c : cases) {
        char buffer[32];
        // Decoding overwrites its input, so each literal is first copied to a writable buffer. The
        // result is never longer than the input.
        std::strcpy(buffer, c.in);
        int n = UrlDecodeInPlace(buffer, c.length);
        EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), c.out) << c.in;
        EXPECT_EQ(buffer[n], '\0');
    }
}

TEST(TextEncodersTest, Base64InPlace)
{
    struct Case {
        const char* plain;
        const char* encoded;
    } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}};
    for (const Case& c : cases) {
        HString text(c.plain);
        Base64EncodeString(text);
        EXPECT_STREQ(text.GetText(), c.encoded);
        Base64DecodeString(text);
        EXPECT_STREQ(text.GetText(), c.plain);
    }
    // The in-place decoder works on fixed groups of four characters: the unpadded "RA" at the end
    // of "QUJDRA" yields nothing. "QQBD" holds the bytes 41 00 43, and the zero byte ends its
    // output after "A".
    struct Decode {
        const char* in;
        const char* out;
    } decodes[] = {
        {"QUJD", "ABC"}, {"QUI=", "AB"}, {"QQ==", "A"}, {"QUJDRA", "ABC"},
        {"QUJD\r\nQUJD", "ABC"},  // the line break shifts the grouping: "\r\nQU" decodes to a zero byte
        {"AEJD", ""},              // a zero byte drops the rest of its group
        {"QQBD", "A"},
    };
    for (const Decode& d : decodes) {
        HString text(d.in);
        Base64DecodeString(text);
        EXPECT_STREQ(text.GetText(), d.out) << d.in;
    }
    HByteBuffer buffer;
    // The buffer decoder skips the line break, so both groups survive, where the in-place decoder
    // above stops at "ABC".
    Base64Decode(buffer, "QUJD\r\nQUJD", -1);
    EXPECT_EQ(Str(buffer), "ABCABC");
    HByteString bytes;
    // The length is set first and the bytes are copied in after it, so the leading zero byte
    // counts as data. The bits of 00 FF 10 regroup to 0, 15, 60 and 16, which are A, P, 8 and Q.
    std::memcpy(bytes.GetBufferSetLength(3), "\x00\xFF\x10", 3);
    Base64EncodeBytes(bytes);
    EXPECT_EQ(Str(bytes), "AP8Q");
}

TEST(TextEncodersTest, Base64IntoBuffers)
{
    HByteBuffer buffer;
    // Length 0 makes the encoder read up to the terminator: "foo" fills one group, and the
    // remaining "b" becomes "Yg==".
    EXPECT_TRUE(Base64Encode(buffer, reinterpret_cast<const unsigned char*>("foob"), 0));
    EXPECT_EQ(Str(buffer), "Zm9vYg==");
    // A terminator follows the data but is not counted in length, so the buffer can also be read
    // as a C string.
    EXPECT_EQ(buffer.data[buffer.length], '\0');

    HByteBuffer decoded;
    EXPECT_TRUE(Base64Decode(decoded, "QUJD\r\nREVG\r\nR0g=", -1));
    EXPECT_EQ(Str(decoded), "ABCDEFGH");
    EXPECT_EQ(decoded.data[decoded.length], '\0');

    HByteBuffer cut;
    // "RE" carries 12 bits: the first 8 are "D" and the other 4 are dropped. The in-place decoder
    // would lose this short group.
    EXPECT_TRUE(Base64Decode(cut, "QUJDRE", -1));  // a group short of its padding keeps its whole bytes
    EXPECT_EQ(Str(cut), "ABCD");
    HByteBuffer limited;
    EXPECT_TRUE(Base64Decode(limited, "QUJDREVG", 4));
    EXPECT_EQ(Str(limited), "ABC");
    HByteBuffer padding;
    // Padding before any data is skipped, whereas padding after data ends the decoding, as the
    // table below shows.
    EXPECT_TRUE(Base64Decode(padding, "====QQ==", -1));
    EXPECT_EQ(Str(padding), "A");

    // Groups split by noise, text after the padding, a NUL within the
    // length, and appending behind what a buffer holds.
    struct Case {
        const char* text;
        int length;
        const char* expected;
    } cases[] = {
        {"QU\r\nJD QU JD", -1, "ABCABC"},
        {"QQ==QUJDREVG", -1, "A"},  // padding ends the data
        {"QUJD\r\nRA==\r\n-- \r\nsig\r\n", -1, "ABCD"},
        {"QUJD\0QUJD", 9, "ABC"},
        {"!QUJ*DQ", -1, "ABC"},
    };
    // Each buffer starts with "x", so a decoder that overwrote instead of appending would fail
    // every case. In "!QUJ*DQ" the noise is skipped, and the last Q has only 6 bits, too few for a
    // byte.
    for (const Case& c : cases) {
        HByteBuffer out;
        ASSERT_TRUE(out.Append("x", 1));
        EXPECT_TRUE(Base64Decode(out, c.text, c.length));
        EXPECT_EQ(Str(out), std::string("x") + c.expected) << c.text;
        EXPECT_EQ(out.data[out.length], '\0');
    }
}

TEST(TextEncodersTest, QuotedPrintableAndPercentIntoBuffers)
{
    HByteBuffer qp;
    // "=3D" is an escaped equals sign, while "=" before a line end is a soft break and disappears.
    EXPECT_TRUE(QuotedPrintableDecode(qp, "a=3D=\r\nb", -1));
    EXPECT_EQ(Str(qp), "a=b");
    HByteBuffer lower;
    EXPECT_TRUE(QuotedPrintableDecode(lower, "=e3=81=82x=4", -1));
    EXPECT_EQ(Str(lower), "\xE3\x81\x82x=4");  // a marker short of two hex digits stays
    HByteBuffer percent;
    // This decoder takes only the percent sign as its marker, so "=3D" passes through unchanged.
    EXPECT_TRUE(PercentDecode(percent, "a%20b=3D", -1));
    EXPECT_EQ(Str(percent), "a b=3D");

    HByteBuffer encoded;
    // Space, CR and LF are escaped too, so real line breaks in the output come only from soft
    // breaks.
    EXPECT_TRUE(QuotedPrintableEncode(&encoded, "a=b c\xE3\r\n"));
    EXPECT_EQ(Str(encoded), "a=3Db=20c=E3=0D=0A");
    EXPECT_FALSE(QuotedPrintableEncode(&encoded, ""));
    EXPECT_FALSE(QuotedPrintableEncode(nullptr, "x"));

    // Soft breaks once a line holds more than 76 characters.
    std::string longText(200, 'x');
    HByteBuffer wrapped;
    EXPECT_TRUE(QuotedPrintableEncode(&wrapped, longText.c_str()));
    std::string out = Str(wrapped);
    // The break comes after the line has passed 76 characters, so 77 of them stand before the "="
    // that marks it.
    EXPECT_EQ(out.substr(0, 77), std::string(77, 'x'));
    EXPECT_EQ(out.substr(77, 3), "=\r\n");
    HByteBuffer back;
    QuotedPrintableDecode(back, out.c_str(), static_cast<int>(out.size()));
    EXPECT_EQ(Str(back), longText);
}

TEST(TextEncodersTest, HtmlAndScriptEscapes)
{
    HString out;
    HtmlEscapeToString("&<>\"'", out);
    EXPECT_STREQ(out.GetText(), "&amp;&lt;&gt;&quot;&#39;");
    // Text that is already escaped is escaped again, so callers must escape exactly once. The
    // result also replaces what out held from the call before.
    HtmlEscapeToString("a&amp;b", out);
    EXPECT_STREQ(out.GetText(), "a&amp;amp;b");

    // CR LF becomes a single \n. The slash after "<" is escaped, so "</" does not appear in the
    // result and cannot close an enclosing script element.
    EscapeForScript("l1\r\nl2\\ \"q\" 'a' </x> &", out);
    EXPECT_STREQ(out.GetText(), "l1\\nl2\\\\ \\\"q\\\" \\'a\\' <\\u002fx\\u003e \\u0026");

    // Tab and 0x7F become underscores, while bytes from 0x80 up are kept, or UTF-8 characters
    // would be torn apart.
    ReplaceControlCharacters("a\tb\x7F\xE3\x81\x82", out);
    EXPECT_STREQ(out.GetText(), "a_b_\xE3\x81\x82");
}

TEST(TextEncodersTest, HexPairs)
{
    HString text("AB\xFF");
    HexEncode(text);
    EXPECT_STREQ(text.GetText(), "4142FF");

    HString decode("414243");
    HexDecode(decode);
    EXPECT_STREQ(decode.GetText(), "ABC");
    HString withZero("410042");
    HexDecode(withZero);
    EXPECT_STREQ(withZero.GetText(), "A");
    // With an odd number of digits the last one stands alone as a value: 4 gives the byte 0x04.
    HString odd("41424");
    HexDecode(odd);
    EXPECT_STREQ(odd.GetText(), "AB\x04");
    HString lower("e38182");
    HexDecode(lower);
    EXPECT_STREQ(lower.GetText(), "\xE3\x81\x82");
    HString broken("41FF");
    HexDecode(broken);
    EXPECT_STREQ(broken.GetText(), "A\xEF\xBF\xBD");
}

TEST(TextEncodersTest, CensorFileName)
{
    // With true the name is URL-encoded, but the last dot stays readable so the extension
    // survives; the earlier dot becomes %2E.
    HString encoded("report.v2.pdf");
    CensorFileName(encoded, true);
    EXPECT_STREQ(encoded.GetText(), "report%2Ev2.pdf");
    // With false only some characters change: percent and hash are escaped, and the question mark
    // becomes an underscore.
    HString plain("50%#1?.txt");
    CensorFileName(plain, false);
    EXPECT_STREQ(plain.GetText(), "50%25%231_.txt");
    HString path("..\\a/b\"c\td");
    CensorFileName(path, false);
    EXPECT_STREQ(path.GetText(), ".._a_b_c_d");
    HString noDot("a b");
    CensorFileName(noDot, true);
    EXPECT_STREQ(noDot.GetText(), "a+b");
}

TEST(TextEncodersTest, SplitText)
{
    StringList list;
    SplitText(HString("a,,b"), ",", list);
    EXPECT_EQ(Pieces(list), (std::vector<std::string>{"a", "", "b"}));
    // The same list is passed to each call, so a single piece here shows that SplitText clears
    // former contents.
    SplitText(HString("abc"), ",", list);
    EXPECT_EQ(Pieces(list), (std::vector<std::string>{"abc"}));
    SplitText(HString(""), ",", list);
    EXPECT_EQ(Pieces(list), (std::vector<std::string>{""}));
    SplitText(HString("a,b"), "", list);
    EXPECT_EQ(Pieces(list), (std::vector<std::string>{"a,b"}));
    // The separator is matched as a whole string, and one at the very end leaves an empty last
    // piece.
    SplitText(HString("x::y::"), "::", list);
    EXPECT_EQ(Pieces(list), (std::vector<std::string>{"x", "y", ""}));
}

TEST(TextEncodersTest, Utf8Characters)
{
    // The values sit on both sides of each change in encoded length: 0x7F and 0x80, 0x7FF and
    // 0x800, 0xFFFF and 0x10000. The surrogate 0xD800 is not refused: it passes both ways as three
    // bytes.
    struct Case {
        unsigned cp;
        const char* bytes;
    } cases[] = {{0x41, "A"},
                 {0x7F, "\x7F"},
                 {0x80, "\xC2\x80"},
                 {0x7FF, "\xDF\xBF"},
                 {0x800, "\xE0\xA0\x80"},
                 {0x3042, "\xE3\x81\x82"},
                 {0xD800, "\xED\xA0\x80"},
                 {0xFFFF, "\xEF\xBF\xBF"},
                 {0x10000, "\xF0\x90\x80\x80"},
                 {0x10FFFF, "\xF4\x8F\xBF\xBF"}};
    for (const Case& c : cases) {
        // Four bytes at most, plus the terminator.
        char out[5];
        int n = EncodeUTF8Char(c.cp, out);
        EXPECT_STREQ(out, c.bytes) << c.cp;
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.bytes)));
        unsigned length = 0;
        EXPECT_EQ(DecodeUTF8Char(out, &length), static_cast<int>(c.cp));
        EXPECT_EQ(length, static_cast<unsigned>(n));
    }
    // Filling the array first proves that a refused code point leaves an empty string, not old
    // contents.
    char out[5] = "xxxx";
    EXPECT_EQ(EncodeUTF8Char(0x110000, out), 0);
    EXPECT_STREQ(out, "");

    unsigned length = 9;
    EXPECT_EQ(DecodeUTF8Char(nullptr, &length), -1);
    EXPECT_EQ(length, 0u);
    // 0x80 can only continue a sequence, and 0xF8 lies above the lead bytes of four-byte
    // sequences.
    EXPECT_EQ(DecodeUTF8Char("\x80", &length), -1);
    EXPECT_EQ(DecodeUTF8Char("\xF8\x80", &length), -1);
    // A sequence cut short by the end of the text reads nothing past it.
    EXPECT_EQ(DecodeUTF8Char("\xE3\x81", &length), -1);
    EXPECT_EQ(length, 2u);
}

TEST(TextEncodersTest, NumericCharacterReferences)
{
    HString out;
    // The leading byte order mark yields no reference of its own.
    EXPECT_TRUE(EncodeNumericCharRefs("\xEF\xBB\xBF" "A\xE3\x81\x82", true, out));
    EXPECT_STREQ(out.GetText(), "&#x41;&#x3042;");
    // out still holds the previous result here, so finding it empty shows that a failed call
    // clears it.
    EXPECT_FALSE(EncodeNumericCharRefs("A", false, out));
    EXPECT_TRUE(out.IsEmpty());
    EXPECT_FALSE(EncodeNumericCharRefs("", true, out));
    // The ill-formed byte comes after a valid "A", yet no partial result is left behind.
    EXPECT_FALSE(EncodeNumericCharRefs("A\x80", true, out));
    EXPECT_TRUE(out.IsEmpty());

    // The result is the number of characters read, 0 if there is no usable reference. The
    // semicolon may be missing, as in "&#65". In "&#12a;" the number ends at the letter, giving
    // 12, but reading goes on through the semicolon, hence 6.
    struct Case {
        const char* text;
        int result;
        const char* out;
    } cases[] = {
        {"&#x41;rest", 6, "A"}, {"&#65", 4, "A"},          {"&#;", 0, ""},
        {"&#x3042;", 8, "\xE3\x81\x82"}, {"x&#65;", 0, ""},  {"&#x110000;", 0, ""},
        {"&#12a;", 6, "\x0C"},  {"&#", 0, ""},
    };
    for (const Case& c : cases) {
        HString got("old");
        EXPECT_EQ(DecodeNumericCharRef(c.text, got), c.result) << c.text;
        EXPECT_STREQ(got.GetText(), c.out) << c.text;
    }
}

TEST(TextEncodersTest, ScramblerRoundTripAndTamperDetection)
{
    for (int i = 0; i < 47; i++)
        EXPECT_EQ(ScrambleValueFromChar(ScrambleCharFromValue(i)), i);
    EXPECT_EQ(ScrambleValueFromChar('\0'), -1);

    const char* texts[] = {"", "a", "user@example.jp\t1700000000", "\xE3\x81\x82\xE3\x81\x84"};
    for (const char* text : texts) {
        // Starts are reduced modulo 24, so 30 is read back as 6. For -1 no particular start is
        // expected.
        for (int start : {0, 5, 23, 30, -1}) {
            HString scrambled;
            EXPECT_TRUE(ScrambleText(scrambled, text, start));
            // Two characters per byte, plus the check character and the start character at the
            // end.
            EXPECT_EQ(scrambled.GetLength(), static_cast<int>(2 * std::strlen(text) + 2));
            HString plain("keep");
            int readStart = -1;
            EXPECT_TRUE(UnscrambleText(plain, scrambled.GetText(), &readStart)) << text;
            if (std::strlen(text) > 0) {
                EXPECT_STREQ(plain.GetText(), text);
                if (start >= 0) {
                    EXPECT_EQ(readStart, start % 24);
                }
            } else {
                EXPECT_STREQ(plain.GetText(), "keep");  // nothing to decode: out unchanged
            }
        }
    }

    // Changing any digit or the check character is noticed.
    HString scrambled;
    ScrambleText(scrambled, "secret", 7);
    std::string base = scrambled.GetText();
    // The last character holds the start and is left out here; it gets its own check below. For
    // "secret" the loop covers 12 digits and the check character.
    for (size_t i = 0; i + 1 < base.size(); i++) {
        std::string changed = base;
        int v = ScrambleValueFromChar(changed[i]);
        // Adding 1 modulo 47 gives a different character that is still in the alphabet, so the
        // checksum has to catch it.
        changed[i] = ScrambleCharFromValue((v + 1) % 47);
        HString out;
        EXPECT_FALSE(UnscrambleText(out, changed.c_str(), nullptr)) << i;
        changed[i] = '~';  // outside the alphabet
        EXPECT_FALSE(UnscrambleText(out, changed.c_str(), nullptr)) << i;
    }
    HString out;
    // Scrambled texts have 2n + 2 characters, so lengths 3 and 0 cannot occur.
    EXPECT_FALSE(UnscrambleText(out, "abc", nullptr));
    EXPECT_FALSE(UnscrambleText(out, "", nullptr));
    std::string badStart = base;
    // Valid starts run from 0 to 23, which makes 24 the first value out of range.
    badStart.back() = ScrambleCharFromValue(24);
    EXPECT_FALSE(UnscrambleText(out, badStart.c_str(), nullptr));

    // Long texts whose running sum wraps still agree in both directions.
    std::string longText(400, '\x7E');
    HString longScrambled;
    ScrambleText(longScrambled, longText.c_str(), 3);
    HString longPlain;
    EXPECT_TRUE(UnscrambleText(longPlain, longScrambled.GetText(), nullptr));
    EXPECT_EQ(std::string(longPlain.GetText()), longText);
}

}  // namespace
