// Charset names, conversions to and from the Japanese legacy charsets, UTF-8
// repair, detection, page output, normalisation, collation and break
// iteration. The legacy-charset byte fixtures were made once with ICU's own
// uconv tool (ICU 72), so they pin what this ICU does; Shift_JIS follows the
// Windows Japanese code page (U+FF5E FULLWIDTH TILDE is 0x8160).
#include "core/HCharset.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/ucnv.h>
#include <unicode/utext.h>

#include "core/HString.h"

namespace {

using Bytes = std::vector<unsigned char>;

std::string Str(const Bytes& b)
{
    return std::string(b.begin(), b.end());
}

std::string Str(const HString& s)
{
    return std::string(s.GetText(), static_cast<size_t>(s.GetLength()));
}

std::string Str(const HByteString& s)
{
    return std::string(s.GetText(), static_cast<size_t>(s.GetLength()));
}

// "テスト～日本語①" (U+FF5E and a circled digit, both Windows extensions).
const char kJapanese[] = "\u30c6\u30b9\u30c8\uff5e\u65e5\u672c\u8a9e\u2460";
const Bytes kJapaneseShiftJis = {0x83, 0x65, 0x83, 0x58, 0x83, 0x67, 0x81, 0x60,
                                 0x93, 0xfa, 0x96, 0x7b, 0x8c, 0xea, 0x87, 0x40};

// "メール: 日本語のテスト"
const char kMailText[] = "\u30e1\u30fc\u30eb: \u65e5\u672c\u8a9e\u306e\u30c6\u30b9\u30c8";
const Bytes kMailTextEucJp = {0xa5, 0xe1, 0xa1, 0xbc, 0xa5, 0xeb, 0x3a, 0x20, 0xc6, 0xfc, 0xcb,
                              0xdc, 0xb8, 0xec, 0xa4, 0xce, 0xa5, 0xc6, 0xa5, 0xb9, 0xa5, 0xc8};
const Bytes kMailTextIso2022Jp = {0x1b, 0x24, 0x42, 0x25, 0x61, 0x21, 0x3c, 0x25, 0x6b, 0x1b, 0x28, 0x42,
                                  0x3a, 0x20, 0x1b, 0x24, 0x42, 0x46, 0x7c, 0x4b, 0x5c, 0x38, 0x6c, 0x24,
                                  0x4e, 0x25, 0x46, 0x25, 0x39, 0x25, 0x48, 0x1b, 0x28, 0x42};

// "中文邮件" in GB 18030 (what GB2312 and GBK are read as).
const char kChinese[] = "\u4e2d\u6587\u90ae\u4ef6";
const Bytes kChineseGb18030 = {0xd6, 0xd0, 0xce, 0xc4, 0xd3, 0xca, 0xbc, 0xfe};

struct Converter {
    explicit Converter(const char* charset)
    {
        UErrorCode status = U_ZERO_ERROR;
        cnv = ucnv_open(GetConverterName(charset), &status);
        if (U_FAILURE(status)) {
            ucnv_close(cnv);
            cnv = nullptr;
        }
    }
    ~Converter() { ucnv_close(cnv); }
    UConverter* cnv = nullptr;
};

TEST(HCharsetTest, ConverterNames)
{
    struct Case {
        const char* name;
        const char* icu;
        const char* output;
    };
    const Case cases[] = {
        {"ISO-2022-JP", "ISO_2022,locale=ja,version=4", "ISO-2022-JP"},
        {"iso-2022-jp", "ISO_2022,locale=ja,version=4", "iso-2022-jp"},
        {"Shift_JIS", "ibm-943_P15A-2003", "ibm-943_P15A-2003"},
        {"SHIFT_jis", "ibm-943_P15A-2003", "ibm-943_P15A-2003"},
        {"euc-jp", "ibm-33722_P12A_P12A-2009_U2", "ibm-33722_P12A_P12A-2009_U2"},
        {"GB2312", "gb18030", "GB2312"},
        {"gbk", "gb18030", "gbk"},
        {"UTF-16LE", "UTF-16LE", "UTF-16LE"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(GetConverterName(c.name), c.icu) << c.name;
        EXPECT_STREQ(GetOutputConverterName(c.name), c.output) << c.name;
    }
    EXPECT_STREQ(GetConverterName(nullptr), "UTF-8");

    // Every mapped name opens in this ICU.
    for (const char* name : {"ISO-2022-JP", "Shift_JIS", "EUC-JP", "GBK"}) {
        Converter c(name);
        EXPECT_NE(c.cnv, nullptr) << name;
    }
    UConverter* utf8 = OpenUtf8Converter();
    UConverter* sjis = OpenShiftJisConverter();
    ASSERT_NE(utf8, nullptr);
    ASSERT_NE(sjis, nullptr);
    UErrorCode status = U_ZERO_ERROR;
    EXPECT_STREQ(ucnv_getName(sjis, &status), "ibm-943_P15A-2003");
    EXPECT_NE(sjis, GetShiftJisConverter());  // a new one, not the shared one
    EXPECT_EQ(GetShiftJisConverter(), GetShiftJisConverter());
    ucnv_close(utf8);
    ucnv_close(sjis);
}

// Both directions for each legacy charset, on realistic mail texts.
TEST(HCharsetTest, EncodeAndDecodeLegacyCharsets)
{
    struct Case {
        const char* charset;
        const char* text;
        const Bytes* bytes;
    };
    const Case cases[] = {
        {"Shift_JIS", kJapanese, &kJapaneseShiftJis},
        {"EUC-JP", kMailText, &kMailTextEucJp},
        {"ISO-2022-JP", kMailText, &kMailTextIso2022Jp},
        {"GB2312", kChinese, &kChineseGb18030},
    };
    for (const Case& c : cases) {
        Converter converter(c.charset);
        ASSERT_NE(converter.cnv, nullptr) << c.charset;

        HString text(c.text);
        HByteString encoded("stale");
        int unmappable = -1;
        EXPECT_TRUE(text.Encode(converter.cnv, encoded, kEncodeSubstitute, &unmappable)) << c.charset;
        EXPECT_EQ(unmappable, 0) << c.charset;
        EXPECT_EQ(Str(encoded), Str(*c.bytes)) << c.charset;

        HString decoded("stale");
        std::string raw = Str(*c.bytes);
        EXPECT_TRUE(decoded.Decode(converter.cnv, raw.data(), static_cast<int>(raw.size()))) << c.charset;
        EXPECT_EQ(Str(decoded), c.text) << c.charset;
        EXPECT_EQ(decoded.GetOriginalBytes(), nullptr);
    }
}

TEST(HCharsetTest, EncodeUnmappableCharacter)
{
    Converter sjis("Shift_JIS");
    HString text("caf\u00e9");

    HByteString out;
    int unmappable = 0;
    EXPECT_TRUE(text.Encode(sjis.cnv, out, kEncodeCharReference, &unmappable));
    EXPECT_EQ(unmappable, 1);
    EXPECT_EQ(Str(out), "caf&#233;");

    // Mode 0: the converter's own substitution (FC FC in this Shift_JIS); the
    // text is still produced and the call still succeeds.
    EXPECT_TRUE(text.Encode(sjis.cnv, out, kEncodeSubstitute, &unmappable));
    EXPECT_EQ(unmappable, 1);
    EXPECT_EQ(Str(out), "caf\xfc\xfc");

    // References are converted like the rest: in ISO-2022-JP they stand in
    // the ASCII state between the Japanese characters.
    // A code point above U+FFFF gets its full decimal value.
    Converter jis("ISO-2022-JP");
    HString mixed("\u65e5\U0001F600\u672c");
    EXPECT_TRUE(mixed.Encode(jis.cnv, out, kEncodeCharReference, &unmappable));
    EXPECT_EQ(unmappable, 1);
    EXPECT_EQ(Str(out), "\x1b$BF|\x1b(B&#128512;\x1b$BK\\\x1b(B");

    // This ISO-2022-JP converter reaches Latin-1 through a single shift, so
    // U+00E9 is no unmappable character there.
    HString latin("\u00e9");
    EXPECT_TRUE(latin.Encode(jis.cnv, out, kEncodeCharReference, &unmappable));
    EXPECT_EQ(unmappable, 0);
    EXPECT_EQ(Str(out), "\x1b.A\x1bNi");
}

TEST(HCharsetTest, EncodeAndDecodeEdgeCases)
{
    Converter sjis("Shift_JIS");
    HString empty;
    HByteString out("x");
    EXPECT_TRUE(empty.Encode(sjis.cnv, out, kEncodeSubstitute));
    EXPECT_EQ(out.GetLength(), 0);

    // Without converter nothing happens.
    HString text("abc");
    HByteString untouched("keep");
    EXPECT_FALSE(text.Encode(nullptr, untouched, kEncodeSubstitute));
    EXPECT_EQ(Str(untouched), "keep");
    EXPECT_FALSE(text.Decode(nullptr, "xyz"));
    EXPECT_EQ(Str(text), "abc");

    // Decoding a string's own bytes reads them before the buffer is reused.
    HString self("plain ascii text");
    EXPECT_TRUE(self.Decode(sjis.cnv, self.GetText() + 6));
    EXPECT_EQ(Str(self), "ascii text");

    // A long text needs the second, exactly sized pass in both directions.
    std::string longText;
    for (int i = 0; i < 500; i++)
        longText += kJapanese;
    HString big(longText.c_str());
    HByteString bigSjis;
    EXPECT_TRUE(big.Encode(sjis.cnv, bigSjis, kEncodeSubstitute));
    EXPECT_EQ(bigSjis.GetLength(), 500 * static_cast<int>(kJapaneseShiftJis.size()));
    HString back;
    EXPECT_TRUE(back.DecodeShiftJIS(bigSjis));
    EXPECT_EQ(Str(back), longText);

    // Half-width katakana triple in UTF-8: more than the first pass is
    // sized for, with and without the kept bytes.
    const std::string halfWidth(300, '\xB1');
    std::string expected;
    for (int i = 0; i < 300; i++)
        expected += "\xEF\xBD\xB1";
    for (bool keepRaw : {false, true}) {
        HString kana;
        EXPECT_TRUE(kana.DecodeShiftJIS(halfWidth.data(), static_cast<int>(halfWidth.size()), keepRaw));
        EXPECT_EQ(Str(kana), expected);
        if (keepRaw) {
            EXPECT_EQ(std::string(kana.GetOriginalBytes()), halfWidth);
        }
    }
}

TEST(HCharsetTest, DecodeUndefinedShiftJisCode)
{
    // 0x85 0x40 is an undefined double-byte code: one substitution character.
    HString text;
    EXPECT_FALSE(text.DecodeShiftJIS("A\x85\x40Z", 4));
    EXPECT_EQ(Str(text), "A\ufffdZ");
}

TEST(HCharsetTest, DecodeKeepsOriginalBytes)
{
    std::string raw = Str(kJapaneseShiftJis);
    HString text;
    EXPECT_TRUE(text.DecodeShiftJIS(raw.data(), static_cast<int>(raw.size()), true));
    EXPECT_EQ(Str(text), kJapanese);
    ASSERT_NE(text.GetOriginalBytes(), nullptr);
    EXPECT_EQ(std::string(text.GetOriginalBytes()), raw);

    // A shared copy sees them too; any change of the text drops them.
    HString copy(text);
    ASSERT_NE(copy.GetOriginalBytes(), nullptr);
    text += "!";
    EXPECT_EQ(text.GetOriginalBytes(), nullptr);

    // Null bytes clear the flag; an empty string gets a buffer for them.
    copy.SetOriginalBytes(nullptr);
    EXPECT_EQ(copy.GetOriginalBytes(), nullptr);
    EXPECT_EQ(Str(copy), kJapanese);
    HString empty;
    empty.SetOriginalBytes("\x82\xa0", 2);
    EXPECT_EQ(empty.GetLength(), 0);
    EXPECT_STREQ(empty.GetOriginalBytes(), "\x82\xa0");

    // The form over an HByteString decodes its bytes.
    HByteString bytes(raw.c_str());
    HString fromBytes;
    EXPECT_TRUE(fromBytes.DecodeShiftJIS(bytes, true));
    EXPECT_EQ(Str(fromBytes), kJapanese);
    EXPECT_EQ(std::string(fromBytes.GetOriginalBytes()), raw);
}

TEST(HCharsetTest, RepairUtf8)
{
    struct Case {
        const char* input;
        const char* repaired;
    };
    // ICU 72 writes one U+FFFD per maximal ill-formed subpart.
    const Case cases[] = {
        {"plain", "plain"},
        {"\u65e5\u672c \u00e9 \U0001F600", "\u65e5\u672c \u00e9 \U0001F600"},
        {"a\xc0\xaf" "b", "a\ufffd\ufffd" "b"},        // over-long '/'
        {"\xed\xa0\x80", "\ufffd\ufffd\ufffd"},         // encoded surrogate
        {"\xf4\x90\x80\x80", "\ufffd\ufffd\ufffd\ufffd"},  // above U+10FFFF
        {"x\xe3\x81", "x\ufffd"},                       // cut-off character
        {"\x80" "a\xff", "\ufffd" "a\ufffd"},           // stray bytes
        {"\xe3\x81\x82\x82\xa0", "\u3042\ufffd\ufffd"}, // Shift_JIS bytes after UTF-8
        {"0123456789abcdef\xff", "0123456789abcdef\ufffd"},  // a stray byte after whole ASCII words
        {"01234567\xe3\x81\x82" "89abcdef", "01234567\u3042" "89abcdef"},
    };
    for (const Case& c : cases) {
        HString text(c.input);
        const char* before = text.GetText();
        text.RepairUTF8();
        EXPECT_EQ(Str(text), c.repaired) << c.input;
        if (std::strcmp(c.input, c.repaired) == 0) {
            EXPECT_EQ(text.GetText(), before) << "well-formed text is left alone";
        }
    }

    HString empty;
    empty.RepairUTF8();
    EXPECT_TRUE(empty.IsEmpty());

    // Kept bytes survive the repair.
    HString kept("a\xc0" "b");
    kept.SetOriginalBytes("raw");
    kept.RepairUTF8();
    EXPECT_EQ(Str(kept), "a\ufffd" "b");
    EXPECT_STREQ(kept.GetOriginalBytes(), "raw");
}

TEST(HCharsetTest, DetectAndDecode)
{
    HString name("unchanged");
    DetectCharset(name, nullptr, 0);
    EXPECT_EQ(Str(name), "unchanged");

    // A realistic Shift_JIS mail body, long enough for the detector.
    HString body("\u3053\u3093\u306b\u3061\u306f\u3002\u65e5\u672c\u8a9e\u306e\u30e1\u30fc\u30eb\u3092"
                 "\u9001\u308a\u307e\u3059\u3002\u3088\u308d\u3057\u304f\u304a\u9858\u3044\u3057\u307e"
                 "\u3059\u3002\u660e\u65e5\u306e\u4f1a\u8b70\u306f\u5341\u6642\u304b\u3089\u3067\u3059\u3002");
    Converter sjis("Shift_JIS");
    Converter euc("EUC-JP");
    Converter jis("ISO-2022-JP");
    struct Case {
        UConverter* cnv;
        const char* detected;
    };
    for (const Case& c : {Case{sjis.cnv, "Shift_JIS"}, Case{euc.cnv, "EUC-JP"}, Case{jis.cnv, "ISO-2022-JP"}}) {
        HByteString bytes;
        ASSERT_TRUE(body.Encode(c.cnv, bytes, kEncodeSubstitute));
        DetectCharset(name, bytes.GetText(), bytes.GetLength());
        EXPECT_EQ(Str(name), c.detected);
        HString decoded;
        DecodeAutoDetect(decoded, bytes.GetText(), bytes.GetLength());
        EXPECT_EQ(Str(decoded), Str(body)) << c.detected;
    }

    // UTF-8 and plain ASCII are copied as they are.
    HString decoded;
    DecodeAutoDetect(decoded, body.GetText(), body.GetLength());
    EXPECT_EQ(Str(decoded), Str(body));
    const char ascii[] = "Subject: hello world, plain ASCII text";
    DecodeAutoDetect(decoded, ascii, static_cast<int>(std::strlen(ascii)));
    EXPECT_EQ(Str(decoded), ascii);
}

TEST(HCharsetTest, OutputCharset)
{
    EXPECT_TRUE(SetOutputCharset("Shift_JIS"));
    UConverter* out = GetOutputConverter();
    ASSERT_NE(out, nullptr);
    UErrorCode status = U_ZERO_ERROR;
    EXPECT_STREQ(ucnv_getName(out, &status), "ibm-943_P15A-2003");
    // Unmappable characters of Japanese output become the GETA MARK.
    HString text("\u00e9\u65e5");
    HByteString bytes;
    int unmappable = 0;
    EXPECT_TRUE(text.Encode(out, bytes, kEncodeSubstitute, &unmappable));
    EXPECT_EQ(unmappable, 1);
    EXPECT_EQ(Str(bytes), "\x81\xac\x93\xfa");

    EXPECT_TRUE(SetOutputCharset("iso-2022-jp"));
    ASSERT_NE(GetOutputConverter(), nullptr);
    EXPECT_TRUE(text.Encode(GetOutputConverter(), bytes, kEncodeSubstitute));
    EXPECT_EQ(Str(bytes), "\x1b$B\".F|\x1b(B");

    // Other charsets keep their own substitution.
    EXPECT_TRUE(SetOutputCharset("ISO-8859-1"));
    HString kanji("\u65e5");
    EXPECT_TRUE(kanji.Encode(GetOutputConverter(), bytes, kEncodeSubstitute));
    EXPECT_EQ(Str(bytes), "\x1a");

    EXPECT_TRUE(SetOutputCharset("utf-8"));
    EXPECT_EQ(GetOutputConverter(), nullptr);
    EXPECT_TRUE(SetOutputCharset("Shift_JIS"));
    EXPECT_FALSE(SetOutputCharset("no-such-charset"));
    EXPECT_EQ(GetOutputConverter(), nullptr);
    EXPECT_TRUE(SetOutputCharset(""));
    EXPECT_EQ(GetOutputConverter(), nullptr);
}

TEST(HCharsetTest, Normalize)
{
    struct Case {
        int type;
        const char* input;
        const char* result;
    };
    const Case cases[] = {
        {kNormalizeNFC, "e\u0301", "\u00e9"},
        {kNormalizeNFC, "\u304b\u3099", "\u304c"},              // か + combining dakuten
        {kNormalizeNFC, "\uff21\uff11", "\uff21\uff11"},        // full width stays
        {kNormalizeNFD, "\u00e9\u304c", "e\u0301\u304b\u3099"},
        {kNormalizeNFKC, "\uff21\uff22\uff11\uff12\uff76\uff9e", "AB12\u30ac"},  // half-width kana composed
        {kNormalizeNFKD, "\u2460", "1"},
        {kNormalizeFCD, "e\u0301", "e\u0301"},
        {kNormalizeNFKCCaseFold, "\uff21Bc\u00c9", "abc\u00e9"},
        {kNormalizeNFC, "Plain ASCII\t~", "Plain ASCII\t~"},
        {kNormalizeNFKCCaseFold, "ASCII Only", "ascii only"},  // folded though ASCII
        {kNormalizeNFKDCaseFold, "AbC", "abc"},
        {kNormalizeNFKDCaseFold, "\u00c9", "e\u0301"},
        {1, "e\u0301", "e\u0301"},
        {9, "e\u0301", "e\u0301"},
        {0, "e\u0301", "e\u0301"},
    };
    for (const Case& c : cases) {
        HString text(c.input);
        text.Normalize(c.type);
        EXPECT_EQ(Str(text), c.result) << "type " << c.type << " " << c.input;
    }
    EXPECT_EQ(GetNormalizer(1), nullptr);
    EXPECT_EQ(GetCachedNormalizer(9), nullptr);
    EXPECT_EQ(GetCachedNormalizer(kNormalizeNFC), GetCachedNormalizer(kNormalizeNFC));
}

TEST(HCharsetTest, JapaneseCollators)
{
    EXPECT_EQ(CreateCollator(2), nullptr);
    EXPECT_EQ(CreateCollator(9), nullptr);
    EXPECT_EQ(GetCachedCollator(1), nullptr);

    auto compare = [](int type, const char* a, const char* b) {
        icu::Collator* collator = GetCachedCollator(type);
        EXPECT_NE(collator, nullptr) << type;
        UErrorCode status = U_ZERO_ERROR;
        UCollationResult r = collator->compareUTF8(a, b, status);
        EXPECT_TRUE(U_SUCCESS(status));
        return static_cast<int>(r);
    };
    const char hiragana[] = "\u3042";  // あ
    const char katakana[] = "\u30a2";  // ア
    const char ha[] = "\u306f";        // は
    const char ba[] = "\u3070";        // ば

    // Primary: kana kind, voicing and case are all ignored.
    EXPECT_EQ(compare(5, hiragana, katakana), 0);
    EXPECT_EQ(compare(5, ha, ba), 0);
    EXPECT_EQ(compare(5, "abc", "ABC"), 0);
    // Secondary: voicing counts, case and kana kind do not.
    EXPECT_LT(compare(7, ha, ba), 0);
    EXPECT_EQ(compare(7, "abc", "ABC"), 0);
    EXPECT_EQ(compare(7, hiragana, katakana), 0);
    // Quaternary: hiragana sorts before katakana; everything differs.
    EXPECT_LT(compare(3, hiragana, katakana), 0);
    EXPECT_LT(compare(3, "abc", "ABC"), 0);
    // Numeric ordering in the even types only.
    EXPECT_GT(compare(3, "file2", "file10"), 0);
    EXPECT_LT(compare(4, "file2", "file10"), 0);
    EXPECT_LT(compare(6, "file2", "file10"), 0);
    EXPECT_LT(compare(8, "file2", "file10"), 0);
    EXPECT_GT(compare(5, "file2", "file10"), 0);
    // Normalisation is on: composed and decomposed forms are equal.
    EXPECT_EQ(compare(3, "\u304c", "\u304b\u3099"), 0);

    icu::Collator* own = CreateCollator(4);
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own, GetCachedCollator(4));
    UErrorCode status = U_ZERO_ERROR;
    EXPECT_EQ(own->getAttribute(UCOL_NUMERIC_COLLATION, status), UCOL_ON);
    EXPECT_EQ(own->getAttribute(UCOL_STRENGTH, status), UCOL_QUATERNARY);
    EXPECT_EQ(own->getAttribute(UCOL_NORMALIZATION_MODE, status), UCOL_ON);
    delete own;
}

TEST(HCharsetTest, BreakIterators)
{
    // "が" decomposed, then "e" with an accent, then a Japanese sentence end.
    const char text[] = "\u304b\u3099e\u0301\u3002";
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, text, -1, &status);
    ASSERT_TRUE(U_SUCCESS(status));

    icu::BreakIterator* characters = GetCharacterBreakIterator(ut);
    ASSERT_NE(characters, nullptr);
    std::vector<int32_t> bounds;
    for (int32_t b = characters->first(); b != icu::BreakIterator::DONE; b = characters->next())
        bounds.push_back(b);
    // Byte offsets: each user-perceived character is one cluster.
    EXPECT_EQ(bounds, (std::vector<int32_t>{0, 6, 9, 12}));
    EXPECT_EQ(GetCharacterBreakIterator(nullptr), characters);

    // Japanese lines may break between ideographs and after the full stop,
    // but not before the full stop nor inside a Latin word.
    const char sentence[] = "\u65e5\u672c\u8a9e\u3002abc def";
    UText* ut2 = utext_openUTF8(nullptr, sentence, -1, &status);
    icu::BreakIterator* lines = GetLineBreakIterator(ut2);
    ASSERT_NE(lines, nullptr);
    EXPECT_TRUE(lines->isBoundary(3));
    EXPECT_FALSE(lines->isBoundary(9));   // before "。"
    EXPECT_TRUE(lines->isBoundary(12));   // after "。"
    EXPECT_FALSE(lines->isBoundary(13));  // inside "abc"
    EXPECT_TRUE(lines->isBoundary(16));   // before "def"

    utext_close(ut);
    utext_close(ut2);
}

}  // namespace
