// The two-way byte iterator over files larger than its window.
#include "core/HFileIterator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/HException.h"
#include "core/HFile.h"

namespace {

// Each test gets its own directory and one open file that its iterators point to. An iterator
// starts at the file's current position, so tests seek the file before they construct or attach
// one.
class HFileIteratorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this must be a writable array, and m_dir
        // may be taken from it only after the call.
        char pattern[] = "/tmp/lr-iterator-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    // m_file can still be open here because members are destroyed after TearDown. POSIX allows the
    // name of an open file to be removed.
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    // A file of n bytes, byte i = Expected(i); opened for reading.
    void Make(int n)
    {
        std::string path = m_dir + "/data.bin";
        std::ofstream out(path, std::ios::binary);
        for (int i = 0; i < n; i++)
            out.put(static_cast<char>(Expected(i)));
        // Closing flushes the stream. Without it the reader could see a file shorter than n.
        out.close();
        // A failed ASSERT returns from Make but not from the calling test.
        ASSERT_TRUE(m_file.Open(path.c_str(), kFileRead | kFileShareDenyNone));
    }

    // The remainder keeps values in 0 to 250, so 0xFF can never be data and clearly means that no
    // byte was there: i = 36 gives 255 % 251 = 4. The pattern also does not repeat at the window
    // length, so a byte taken from the wrong window shows up: byte 0 is 3, byte 4095 is 54.
    static unsigned char Expected(int i) { return static_cast<unsigned char>((i * 7 + 3) % 251); }

    std::string m_dir;
    HFile m_file;
};

TEST_F(HFileIteratorTest, WalksBackFromTheEndToBeforeTheStart)
{
    Make(10000);
    // The iterator then starts at 10000, one past the last byte, where there is no current byte.
    m_file.SeekToEnd();
    HFileIterator it(&m_file);
    EXPECT_TRUE(it.IsAtEnd());
    EXPECT_FALSE(it.IsValid());
    EXPECT_EQ(it.GetPosition(), 10000);
    EXPECT_EQ(it.GetCurrent(), 0xFF);
    // Previous steps first and then returns the byte it lands on, so the first call yields byte
    // 9999.
    for (int i = 9999; i >= 0; i--) {
        ASSERT_EQ(it.Previous(), Expected(i)) << i;
        ASSERT_EQ(it.GetPosition(), i);
        ASSERT_TRUE(it.IsValid());
    }
    EXPECT_TRUE(it.IsAtBegin());
    // Positions go from -1 to the length. The step back from 0 lands on -1 and further steps stay
    // there, so a single Next is enough to reach byte 0 again.
    EXPECT_EQ(it.Previous(), 0xFF);
    EXPECT_FALSE(it.IsValid());
    EXPECT_EQ(it.GetPosition(), -1);
    EXPECT_EQ(it.Previous(), 0xFF);  // stays before the start
    EXPECT_EQ(it.Next(), Expected(0));
}

TEST_F(HFileIteratorTest, WalksForwardAcrossWindowsToTheEnd)
{
    Make(9000);
    HFileIterator it(&m_file);
    EXPECT_TRUE(it.IsAtBegin());
    EXPECT_EQ(it.GetLength(), 9000);
    EXPECT_EQ(it.GetCurrent(), Expected(0));
    for (int i = 1; i < 9000; i++)
        ASSERT_EQ(it.Next(), Expected(i)) << i;
    // This moves from 8999 to 9000, and the next call stays there, which is why one Previous
    // afterwards returns byte 8999.
    EXPECT_EQ(it.Next(), 0xFF);
    EXPECT_TRUE(it.IsAtEnd());
    EXPECT_EQ(it.Next(), 0xFF);
    EXPECT_EQ(it.GetPosition(), 9000);
    // And back across the window boundary again.
    EXPECT_EQ(it.Previous(), Expected(8999));
    for (int i = 8998; i >= 4000; i--)
        ASSERT_EQ(it.Previous(), Expected(i)) << i;
}

TEST_F(HFileIteratorTest, PeeksAcrossTheWindowWithoutMovingTheFile)
{
    Make(10000);
    HFileIterator it(&m_file);
    // Stops on 4094, the last byte of the first window, so that the next peek has to look outside
    // it.
    while (it.GetPosition() < 4094)
        it.Next();
    // A peek beyond the window needs bytes from elsewhere in the file, so the position is noted to
    // show that it is put back.
    int32_t filePosition = m_file.GetPosition();
    EXPECT_EQ(it.PeekNext(), Expected(4095));  // beyond the first window
    EXPECT_EQ(m_file.GetPosition(), filePosition);
    EXPECT_EQ(it.PeekPrevious(), Expected(4093));

    it.Next();  // the window moves on: position 4095 is its first byte
    EXPECT_EQ(it.GetCurrent(), Expected(4095));
    filePosition = m_file.GetPosition();
    EXPECT_EQ(it.PeekPrevious(), Expected(4094));  // before the window
    EXPECT_EQ(m_file.GetPosition(), filePosition);

    HFileIterator first(&m_file);
    // The constructor above took whatever position the earlier reads had left, so the file is
    // rewound and attached again to begin at byte 0.
    m_file.SeekToBegin();
    first.Attach(&m_file);
    EXPECT_EQ(first.PeekPrevious(), 0xFF);
    m_file.SeekToEnd();
    HFileIterator last(&m_file);
    // Steps from 10000 to the last byte, 9999, whose successor is the end and whose predecessor is
    // 9998.
    last.Previous();
    EXPECT_EQ(last.PeekNext(), 0xFF);
    EXPECT_EQ(last.PeekPrevious(), Expected(9998));
}

TEST_F(HFileIteratorTest, AttachReadsAtTheFilePositionAndCopiesKeepTheirPlace)
{
    Make(5000);
    m_file.Seek(4500, 0);
    HFileIterator it(&m_file);
    EXPECT_EQ(it.GetPosition(), 4500);
    EXPECT_EQ(it.GetCurrent(), Expected(4500));
    EXPECT_EQ(it.Previous(), Expected(4499));

    // The copy has its own position: it moves on to 4500 while the original stays at 4499.
    // Distance is the copy's position minus the argument's, here 1.
    HFileIterator copy(it);
    EXPECT_EQ(copy.Next(), Expected(4500));
    EXPECT_EQ(copy.Distance(it), 1);
    EXPECT_EQ(it.GetCurrent(), Expected(4499));

    m_file.Seek(10, 0);
    it.Attach(&m_file);
    EXPECT_EQ(it.GetPosition(), 10);
    EXPECT_EQ(it.GetCurrent(), Expected(10));

    // Attaching null detaches the iterator: the length becomes 0, and moving or peeking throws
    // instead of returning 0xFF.
    it.Attach(nullptr);
    EXPECT_EQ(it.GetLength(), 0);
    // The lambdas capture nothing, so they convert to plain function pointers, and the name tells
    // which operation failed.
    struct Op {
        const char* name;
        void (*run)(HFileIterator&);
    } ops[] = {{"Next", [](HFileIterator& i) { i.Next(); }},
               {"Previous", [](HFileIterator& i) { i.Previous(); }},
               {"PeekNext", [](HFileIterator& i) { i.PeekNext(); }},
               {"PeekPrevious", [](HFileIterator& i) { i.PeekPrevious(); }}};
    for (const Op& op : ops) {
        try {
            op.run(it);
            ADD_FAILURE() << op.name << " without a file did not throw";
        } catch (const HFileException& e) {
            EXPECT_EQ(e.GetCause(), kFileErrorInvalidFile) << op.name;
        }
    }
}

TEST_F(HFileIteratorTest, EmptyFileHasNoBytes)
{
    Make(0);
    HFileIterator it(&m_file);
    // Position 0 equals the length 0, so the start and the end coincide.
    EXPECT_TRUE(it.IsAtBegin());
    EXPECT_TRUE(it.IsAtEnd());
    EXPECT_FALSE(it.IsValid());
    EXPECT_EQ(it.Next(), 0xFF);
    EXPECT_EQ(it.Previous(), 0xFF);
    EXPECT_FALSE(it.IsValid());
}

}  // namespace
