// Byte buffers, chunked charset conversion (with the cut rules for
// ISO-2022-JP pieces), changed-range lists, pointer arrays and the
// case-insensitive search.
#include "core/HByteBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include <unicode/ucnv.h>

#include "core/HCharset.h"
#include "core/HString.h"
#include "core/MemPool.h"

namespace {

std::string Str(const HByteBuffer& b)
{
    return b.data ? std::string(reinterpret_cast<const char*>(b.data), b.length) : std::string();
}

TEST(HByteBufferTest, GrowsInSteps)
{
    HByteBuffer buffer;
    EXPECT_EQ(buffer.growStep, 65536u);
    EXPECT_EQ(buffer.data, nullptr);

    ASSERT_TRUE(buffer.Append("0123456789", 10));
    EXPECT_EQ(buffer.capacity, 65536u);
    EXPECT_EQ(buffer.length, 10u);

    // Filling up to two bytes below the capacity still fits; one more byte
    // grows the block by a step, so a byte for the terminator stays free.
    std::string fill(65524, 'x');
    ASSERT_TRUE(buffer.Append(fill.data(), static_cast<uint32_t>(fill.size())));
    EXPECT_EQ(buffer.capacity, 65536u);
    EXPECT_EQ(buffer.length, 65534u);
    ASSERT_TRUE(buffer.Append("y", 1));
    EXPECT_EQ(buffer.capacity, 131072u);
    EXPECT_EQ(buffer.length, 65535u);
    EXPECT_EQ(Str(buffer), "0123456789" + fill + "y");
    ASSERT_TRUE(buffer.Terminate());
    EXPECT_EQ(buffer.data[buffer.length], 0);

    // One large append takes exactly what it needs plus one byte.
    HByteBuffer large;
    std::string big(70000, 'z');
    ASSERT_TRUE(large.Append(big.data(), 70000));
    EXPECT_EQ(large.capacity, 70001u);
    EXPECT_EQ(large.length, 70000u);

    // The grow step never falls below 64 KiB.
    HByteBuffer stepped;
    stepped.SetGrowStep(100);
    EXPECT_EQ(stepped.growStep, 65536u);
    stepped.SetGrowStep(200000);
    ASSERT_TRUE(stepped.Append("a", 1));
    EXPECT_EQ(stepped.capacity, 200000u);
}

TEST(HByteBufferTest, FailuresKeepTheData)
{
    HByteBuffer buffer;
    EXPECT_FALSE(buffer.Terminate());
    EXPECT_EQ(buffer.error, HByteBuffer::kErrorNoData);

    ASSERT_TRUE(buffer.Append("abc", 3));
    EXPECT_EQ(buffer.error, HByteBuffer::kErrorNone);
    EXPECT_FALSE(buffer.DropTail(5));
    EXPECT_EQ(buffer.error, HByteBuffer::kErrorDropTooLong);
    EXPECT_EQ(Str(buffer), "abc");
    EXPECT_TRUE(buffer.DropTail(1));
    EXPECT_EQ(Str(buffer), "ab");

    // A size whose sum would wrap around 32 bits is refused, nothing written.
    EXPECT_FALSE(buffer.Append("x", UINT32_MAX - 1));
    EXPECT_EQ(buffer.error, HByteBuffer::kErrorNoMemory);
    EXPECT_EQ(Str(buffer), "ab");
    EXPECT_EQ(buffer.capacity, 65536u);

    buffer.Clear();
    EXPECT_EQ(buffer.data, nullptr);
    EXPECT_EQ(buffer.length, 0u);
    EXPECT_EQ(buffer.capacity, 0u);
    EXPECT_EQ(buffer.error, 0);
}

TEST(HByteBufferTest, Reserve)
{
    HByteBuffer buffer;
    ASSERT_TRUE(buffer.Append("keep", 4));
    EXPECT_FALSE(buffer.Reserve(1000));  // already large enough
    EXPECT_EQ(buffer.capacity, 65536u);
    ASSERT_TRUE(buffer.Reserve(100000));
    EXPECT_EQ(buffer.capacity, 100000u);
    EXPECT_EQ(Str(buffer), "keep");
    ASSERT_TRUE(buffer.Append("!", 1));
    EXPECT_EQ(Str(buffer), "keep!");

    HByteBuffer fresh;
    ASSERT_TRUE(fresh.Reserve(10));
    EXPECT_EQ(fresh.capacity, 10u);
    EXPECT_EQ(fresh.length, 0u);
}

// ---- EncodeCharsetChunk ----------------------------------------------------------

struct Converter {
    explicit Converter(const char* charset)
    {
        UErrorCode status = U_ZERO_ERROR;
        cnv = ucnv_open(GetConverterName(charset), &status);
    }
    ~Converter() { ucnv_close(cnv); }
    UConverter* cnv = nullptr;
};

TEST(HByteBufferTest, ChunkWithoutConverterKeepsCharactersWhole)
{
    // Bytes 3, 4 and 5 form one character.
    const std::string text = "abc\u3042d";
    const char* p = text.c_str();
    unsigned remaining = static_cast<unsigned>(text.size());
    HByteBuffer out;
    EXPECT_TRUE(EncodeCharsetChunk(nullptr, &out, 4, &p, &remaining));
    EXPECT_EQ(Str(out), "abc");
    EXPECT_EQ(remaining, 4u);
    EXPECT_EQ(p, text.c_str() + 3);

    out.Clear();
    EXPECT_TRUE(EncodeCharsetChunk(nullptr, &out, 4, &p, &remaining));
    EXPECT_EQ(Str(out), "\u3042d");
    EXPECT_EQ(remaining, 0u);

    // Negative limit: the whole rest; a limit on a character start: exact.
    const std::string more = "\u65e5\u672c";
    p = more.c_str();
    remaining = 6;
    out.Clear();
    EXPECT_TRUE(EncodeCharsetChunk(nullptr, &out, 3, &p, &remaining));
    EXPECT_EQ(Str(out), "\u65e5");
    EXPECT_TRUE(EncodeCharsetChunk(nullptr, nullptr, -1, &p, &remaining));
    EXPECT_EQ(remaining, 0u);
}

TEST(HByteBufferTest, Iso2022JpPiecesEndInAsciiState)
{
    Converter jis("ISO-2022-JP");
    Converter decoder("ISO-2022-JP");
    ASSERT_NE(jis.cnv, nullptr);
    // "Re: 日本語のテキストをメールで送ります。よろしく"
    const std::string text =
        "Re: \u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8\u3092\u30e1\u30fc\u30eb\u3067\u9001\u308a"
        "\u307e\u3059\u3002\u3088\u308d\u3057\u304f";
    const char* p = text.c_str();
    unsigned remaining = static_cast<unsigned>(text.size());
    std::string joined;
    int pieces = 0;
    while (remaining > 0) {
        HByteBuffer out;
        const unsigned before = remaining;
        ASSERT_TRUE(EncodeCharsetChunk(jis.cnv, &out, 16, &p, &remaining));
        ASSERT_LT(remaining, before) << "every call makes progress";
        ASSERT_LE(out.length, 16u);
        std::string piece = Str(out);
        // Each piece stands alone: it ends back in ASCII and decodes by itself
        // into whole characters.
        if (piece.find('\x1b') != std::string::npos) {
            ASSERT_GE(piece.size(), 3u);
            EXPECT_EQ(piece.substr(piece.size() - 3), "\x1b(B");
        }
        HString decoded;
        EXPECT_TRUE(decoded.Decode(decoder.cnv, piece.data(), static_cast<int>(piece.size())));
        EXPECT_EQ(std::string(decoded.GetText()), text.substr(joined.size(), decoded.GetLength()));
        joined += decoded.GetText();
        ++pieces;
    }
    EXPECT_EQ(joined, text);
    EXPECT_GT(pieces, 3);
    EXPECT_EQ(p, text.c_str() + text.size());

    // The first piece: the output that fits 16 bytes less room for the
    // return to ASCII (the converter's largest character, 6 bytes) ends in
    // the second kanji, which is dropped with everything after it.
    p = text.c_str();
    remaining = static_cast<unsigned>(text.size());
    HByteBuffer first;
    ASSERT_TRUE(EncodeCharsetChunk(jis.cnv, &first, 16, &p, &remaining));
    EXPECT_EQ(Str(first), "Re: \x1b$BF|\x1b(B");
}

TEST(HByteBufferTest, ChunkLimitsAndSubstitution)
{
    Converter sjis("Shift_JIS");
    const std::string text = "\u65e5\u672c\u8a9e";  // 3 x 2 bytes in Shift_JIS
    const char* p = text.c_str();
    unsigned remaining = 9;
    HByteBuffer out;
    EXPECT_TRUE(EncodeCharsetChunk(sjis.cnv, &out, 5, &p, &remaining));
    EXPECT_EQ(Str(out), "\x93\xfa\x96\x7b");
    EXPECT_EQ(remaining, 3u);

    // Not even one character fits: nothing appended, nothing consumed.
    HByteBuffer none;
    EXPECT_FALSE(EncodeCharsetChunk(sjis.cnv, &none, 1, &p, &remaining));
    EXPECT_EQ(none.length, 0u);
    EXPECT_EQ(remaining, 3u);

    // A character Shift_JIS lacks is substituted; the piece is still
    // appended, the text still advanced, but the result is false.
    const std::string latin = "caf\u00e9!";
    p = latin.c_str();
    remaining = static_cast<unsigned>(latin.size());
    HByteBuffer sub;
    EXPECT_FALSE(EncodeCharsetChunk(sjis.cnv, &sub, -1, &p, &remaining));
    EXPECT_EQ(Str(sub), "caf\xfc\xfc!");
    EXPECT_EQ(remaining, 0u);

    // The converter's own callback is back afterwards.
    UConverterFromUCallback action = nullptr;
    const void* context = nullptr;
    ucnv_getFromUCallBack(sjis.cnv, &action, &context);
    EXPECT_EQ(action, UCNV_FROM_U_CALLBACK_SUBSTITUTE);

    // Characters above U+FFFF are counted once when the text advances.
    Converter utf16("UTF-16BE");
    const std::string emoji = "\U0001F600a\U0001F601";
    p = emoji.c_str();
    remaining = static_cast<unsigned>(emoji.size());
    HByteBuffer wide;
    EXPECT_TRUE(EncodeCharsetChunk(utf16.cnv, &wide, 5, &p, &remaining));
    EXPECT_EQ(Str(wide), std::string("\xd8\x3d\xde\x00", 4));
    EXPECT_EQ(p, emoji.c_str() + 4);
}

TEST(HByteBufferTest, UnboundedChunkConvertsLongTexts)
{
    // Over 4095 UTF-16 units and 4096 output bytes: several pieces and
    // several output steps, the same bytes as a one-shot conversion.
    std::string text;
    for (int i = 0; i < 700; i++)
        text += "\u30c6\u30b9\u30c8 ok\n";
    Converter jis("ISO-2022-JP");
    HString whole(text.c_str());
    HByteString expected;
    ASSERT_TRUE(whole.Encode(jis.cnv, expected, kEncodeSubstitute));
    ASSERT_GT(expected.GetLength(), 8192);

    const char* p = text.c_str();
    unsigned remaining = static_cast<unsigned>(text.size());
    HByteBuffer out;
    EXPECT_TRUE(EncodeCharsetChunk(jis.cnv, &out, -1, &p, &remaining));
    EXPECT_EQ(remaining, 0u);
    EXPECT_EQ(Str(out), std::string(expected.GetText(), static_cast<size_t>(expected.GetLength())));

    // With a null output the call only tests the conversion.
    p = text.c_str();
    remaining = static_cast<unsigned>(text.size());
    EXPECT_TRUE(EncodeCharsetChunk(jis.cnv, nullptr, -1, &p, &remaining));
    EXPECT_EQ(remaining, 0u);
}

TEST(HByteBufferTest, ChunkOfCutOffTextStaysInside)
{
    // A lead byte whose sequence runs past the end never reads beyond it.
    Converter sjis("Shift_JIS");
    const char bytes[] = {'a', '\xe3', '\x81'};
    const char* p = bytes;
    unsigned remaining = 3;
    HByteBuffer out;
    EXPECT_FALSE(EncodeCharsetChunk(sjis.cnv, &out, -1, &p, &remaining));
    EXPECT_EQ(remaining, 0u);
    EXPECT_EQ(p, bytes + 3);
    EXPECT_EQ(Str(out), "a\xfc\xfc");

    // Two encoded surrogates stay two characters: each is substituted and
    // the text advances over both.
    const char surrogates[] = "\xed\xa0\xbd\xed\xb8\x80z";
    p = surrogates;
    remaining = 7;
    HByteBuffer subst;
    EXPECT_FALSE(EncodeCharsetChunk(sjis.cnv, &subst, -1, &p, &remaining));
    EXPECT_EQ(remaining, 0u);
    EXPECT_EQ(Str(subst), "\xfc\xfc\xfc\xfcz");
}

// ---- HRangeList ------------------------------------------------------------------

TEST(HRangeListTest, KeepsInsertionOrder)
{
    HRangeList list;
    EXPECT_EQ(list.GetHeadPosition(), nullptr);
    list.Add(4096, 100);
    list.Add(0, 64);
    list.Add(4096, 100);  // repeated and overlapping ranges stay as added
    list.Add(4100, 10);
    EXPECT_EQ(list.GetCount(), 4);

    const int32_t expected[][2] = {{4096, 100}, {0, 64}, {4096, 100}, {4100, 10}};
    int i = 0;
    for (HPosition pos = list.GetHeadPosition(); pos;) {
        const HRange& range = list.GetNext(pos);
        ASSERT_LT(i, 4);
        EXPECT_EQ(range.offset, expected[i][0]);
        EXPECT_EQ(range.length, expected[i][1]);
        ++i;
    }
    EXPECT_EQ(i, 4);

    list.RemoveAll();
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.GetHeadPosition(), nullptr);
    list.Add(1, 2);
    HPosition pos = list.GetHeadPosition();
    EXPECT_EQ(list.GetNext(pos).offset, 1);
    EXPECT_EQ(pos, nullptr);
}

TEST(HRangeListDeathTest, WalkPastTheEndEndsTheProcess)
{
    HRangeList list;
    list.Add(0, 1);
    EXPECT_EXIT(
        {
            HPosition pos = list.GetHeadPosition();
            list.GetNext(pos);
            list.GetNext(pos);
        },
        ::testing::ExitedWithCode(1), "");
}

// ---- Others --------------------------------------------------------------------------

TEST(HByteBufferTest, AppendToPointerArray)
{
    void** array = nullptr;
    int count = 0;
    int items[3];
    for (int& item : items)
        ASSERT_TRUE(AppendToPointerArray(&array, &count, &item));
    ASSERT_EQ(count, 3);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(array[i], &items[i]);
    MemFree(array);
}

TEST(HByteBufferTest, SearchNoCase)
{
    const char mail[] = "Subject: hello\r\nContent-Type: text/plain\r\n";
    EXPECT_EQ(SearchNoCase(mail, "content-type"), mail + 16);
    EXPECT_EQ(SearchNoCase(mail, "SUBJECT"), mail);
    EXPECT_EQ(SearchNoCase(mail, "text/html"), nullptr);
    EXPECT_EQ(SearchNoCase(nullptr, "x"), nullptr);
    // Only ASCII letters are folded.
    const char accented[] = "\u00c9T\u00e9";
    EXPECT_EQ(SearchNoCase(accented, "t\u00e9"), accented + 2);
    EXPECT_EQ(SearchNoCase(accented, "\u00e9t"), nullptr);
    EXPECT_TRUE(EqualNoCaseChar('Q', 'q'));
    EXPECT_FALSE(EqualNoCaseChar('[', '{'));
}

}  // namespace
