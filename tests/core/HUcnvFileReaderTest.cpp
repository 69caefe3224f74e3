// Decoding files of any charset code point by code point.
#include "core/HUcnvFileReader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/HException.h"
#include "core/HFile.h"

namespace {

// The file belongs to the fixture while each reader is a local of the test body, so readers are
// gone before TearDown closes the file.
class HUcnvFileReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/lr-ucnv-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override
    {
        // SetUp or Make can fail before the file is open, and TearDown still runs then.
        if (m_file.IsOpen())
            m_file.Close();
        std::filesystem::remove_all(m_dir);
    }

    // Writes the bytes unchanged and leaves m_file open at its start. A failed assertion in here
    // returns from Make alone, so the calling test would carry on.
    void Make(const std::string& bytes)
    {
        std::string path = m_dir + "/text.txt";
        std::ofstream out(path, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the stream; otherwise m_file could be opened on a file that is still
        // short.
        out.close();
        ASSERT_TRUE(m_file.Open(path.c_str(), kFileRead | kFileShareDenyNone));
    }

    // Drains the reader from its current position. No code point is negative, so -1 can only be
    // the end and is not stored.
    static std::vector<int32_t> ReadAll(HUcnvFileReader& reader)
    {
        std::vector<int32_t> out;
        for (int32_t c; (c = reader.GetChar()) != -1;)
            out.push_back(c);
        return out;
    }

    std::string m_dir;
    HFile m_file;
};

TEST_F(HUcnvFileReaderTest, SkipsOnlyTheLeadingByteOrderMark)
{
    // The literals are split because a hex escape takes as many hex digits as follow, and 'a' and
    // 'b' would be swallowed as digits.
    Make("\xEF\xBB\xBF" "a\xEF\xBB\xBF" "b");
    HUcnvFileReader reader;
    ASSERT_TRUE(reader.Open(&m_file, "UTF-8"));
    EXPECT_EQ(ReadAll(reader), (std::vector<int32_t>{'a', 0xFEFF, 'b'}));
    EXPECT_EQ(reader.GetChar(), -1);

    // A reader that starts later in the file keeps a U+FEFF it meets first.
    m_file.Seek(4, 0);
    // Offset 4 lies behind the 3 mark bytes and 'a', so the first bytes this reader meets are the
    // second EF BB BF.
    HUcnvFileReader later;
    later.Open(&m_file, "UTF-8");
    EXPECT_EQ(ReadAll(later), (std::vector<int32_t>{0xFEFF, 'b'}));
}

TEST_F(HUcnvFileReaderTest, DecodesTheNamedCharset)
{
    // Seven bytes give four code points: one single byte and three pairs.
    Make("A\x82\xA0\x82\xA2\x8A\xBF");  // A, hiragana a and i, kanji "kan" in Shift_JIS
    HUcnvFileReader reader;
    reader.Open(&m_file, "Shift_JIS");
    EXPECT_EQ(ReadAll(reader), (std::vector<int32_t>{'A', 0x3042, 0x3044, 0x6F22}));
}

TEST_F(HUcnvFileReaderTest, DetectsTheCharsetWithoutAName)
{
    std::string text;
    // Each round holds seven 3-byte characters and a space, which is 22 bytes and 8 code points.
    // Repeating it gives the detection 880 bytes to judge by.
    for (int i = 0; i < 40; i++)
        text += "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF\xE4\xB8\x96\xE7\x95\x8C ";
    Make(text);
    HUcnvFileReader reader;
    reader.Open(&m_file, "");
    std::vector<int32_t> got = ReadAll(reader);
    ASSERT_EQ(got.size(), 40u * 8u);
    EXPECT_EQ(got[0], 0x3053);
    EXPECT_EQ(got[6], 0x754C);
}

TEST_F(HUcnvFileReaderTest, SurrogatePairsAcrossFillsAndPushedBack)
{
    // Four-byte characters after an odd prefix: their halves meet fill
    // boundaries.
    std::string text = "x";
    // The pattern cycles through 4-byte, 3-byte and 1-byte characters, so each group of three
    // takes 8 bytes and the text is 8001 bytes long with its prefix.
    for (int i = 0; i < 3000; i++)
        text += (i % 3 == 0) ? "\xF0\x9F\x98\x80" : (i % 3 == 1 ? "\xE3\x81\x82" : "z");
    Make(text);
    HUcnvFileReader reader;
    reader.Open(&m_file, "UTF-8");
    EXPECT_EQ(reader.GetChar(), 'x');
    for (int i = 0; i < 3000; i++) {
        int32_t expected = (i % 3 == 0) ? 0x1F600 : (i % 3 == 1 ? 0x3042 : 'z');
        int32_t c = reader.GetChar();
        ASSERT_EQ(c, expected) << i;
        // 97 is not a multiple of 3, so the pushed back characters rotate through all three
        // widths: i = 0 is the pair, 97 the 3-byte one, 194 the 'z'.
        if (i % 97 == 0) {
            ASSERT_EQ(reader.UngetChar(c), c);
            ASSERT_EQ(reader.GetChar(), expected) << "again " << i;
        }
    }
    EXPECT_EQ(reader.GetChar(), -1);
}

TEST_F(HUcnvFileReaderTest, UngetNeedsRoomAndAValidCodePoint)
{
    Make("ab\xF0\x9F\x98\x80");
    HUcnvFileReader reader;
    reader.Open(&m_file, "UTF-8");
    // 0x10FFFF is the highest code point, so this is the first value above the range.
    EXPECT_EQ(reader.UngetChar(0x110000), -1);
    EXPECT_EQ(reader.UngetChar(-5), -1);
    // Before the first read only the two units of history are free.
    EXPECT_EQ(reader.UngetChar(0x1F601), 0x1F601);
    // 0x1F601 needs two UTF-16 units and has used up both free ones, so even a one-unit character
    // is refused. The refusal must not disturb what is already pushed back, as the next read
    // shows.
    EXPECT_EQ(reader.UngetChar('q'), -1);
    EXPECT_EQ(reader.GetChar(), 0x1F601);
    EXPECT_EQ(reader.GetChar(), 'a');
    EXPECT_EQ(reader.GetChar(), 'b');
    EXPECT_EQ(reader.GetChar(), 0x1F600);
    // The pair just read has freed its own two units, so it fits again.
    EXPECT_EQ(reader.UngetChar(0x1F600), 0x1F600);
    EXPECT_EQ(reader.GetChar(), 0x1F600);
    EXPECT_EQ(reader.GetChar(), -1);
}

// The reader consumes the file in larger steps than the caller reads characters, so Close has to
// turn the count of unread characters back into a byte offset in the original encoding.
TEST_F(HUcnvFileReaderTest, CloseLeavesTheFileAtTheFirstUnreadCharacter)
{
    std::string text = "a\xE3\x81\x82" "bc";
    for (int i = 0; i < 3000; i++)
        text += "\xE3\x81\x84";
    Make(text);
    {
        HUcnvFileReader reader;
        reader.Open(&m_file, "UTF-8");
        reader.GetChar();
        reader.GetChar();
        reader.GetChar();
        reader.Close();
        // 'a' takes 1 byte, the hiragana 3 and 'b' 1, which makes 5.
        EXPECT_EQ(m_file.GetPosition(), 5);  // at 'c'
    }
    {
        m_file.SeekToBegin();
        HUcnvFileReader reader;
        reader.Open(&m_file, "UTF-8");
        reader.GetChar();
        reader.GetChar();
        // Two reads reach offset 4, and giving back the 3-byte character must move the position to
        // 1.
        EXPECT_EQ(reader.UngetChar(0x3042), 0x3042);
        reader.Close();
        EXPECT_EQ(m_file.GetPosition(), 1);  // at the character pushed back
    }
    {
        // Deep into the file, past several fills.
        m_file.SeekToBegin();
        HUcnvFileReader reader;
        reader.Open(&m_file, "UTF-8");
        // The first 4 characters take 1 + 3 + 1 + 1 = 6 bytes and the next 2000 take 3 each, so
        // the position is 6006 and 1000 characters remain for the second reader.
        for (int i = 0; i < 4 + 2000; i++)
            reader.GetChar();
        reader.Close();
        EXPECT_EQ(m_file.GetPosition(), 6 + 3 * 2000);
        HUcnvFileReader rest;
        rest.Open(&m_file, "UTF-8");
        EXPECT_EQ(ReadAll(rest).size(), 1000u);
    }
}

TEST_F(HUcnvFileReaderTest, SeekStartsOverAndNullFileIsRefused)
{
    Make("\xEF\xBB\xBF" "abc");
    HUcnvFileReader reader;
    reader.Open(&m_file, nullptr);
    EXPECT_EQ(ReadAll(reader), (std::vector<int32_t>{'a', 'b', 'c'}));
    // Going back to 0 must drop the end state and skip the byte order mark once more.
    EXPECT_EQ(reader.Seek(0, 0), 0);
    EXPECT_EQ(ReadAll(reader), (std::vector<int32_t>{'a', 'b', 'c'}));
    // The origin 2 counts from the end: the file has 3 + 3 = 6 bytes, so -1 lands on offset 5, the
    // 'c'.
    EXPECT_EQ(reader.Seek(-1, 2), 5);
    EXPECT_EQ(reader.GetChar(), 'c');

    HUcnvFileReader none;
    // A plain try block is used because the cause has to be inspected, which EXPECT_THROW does not
    // allow.
    try {
        none.Open(nullptr, "UTF-8");
        FAIL() << "no exception";
    } catch (const HFileException& e) {
        EXPECT_EQ(e.GetCause(), kFileErrorInvalidFile);
    }
    // The refused Open leaves the reader without a file, and its calls then throw instead of
    // returning -1.
    EXPECT_THROW(none.GetChar(), HFileException);
    EXPECT_THROW(none.UngetChar('a'), HFileException);
    EXPECT_THROW(none.Seek(0, 0), HFileException);
}

TEST_F(HUcnvFileReaderTest, UnknownCharsetFallsBackToUtf8)
{
    Make("\xE3\x81\x82z");
    HUcnvFileReader reader;
    // The three bytes come back as the single code point 0x3042, which shows they were decoded as
    // UTF-8 and not byte by byte.
    reader.Open(&m_file, "no-such-charset-xyz");
    EXPECT_EQ(ReadAll(reader), (std::vector<int32_t>{0x3042, 'z'}));
}

}  // namespace
