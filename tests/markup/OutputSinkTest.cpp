// The response output sink: buffering, character-set conversion, formats and
// the process-wide switches.
#include "markup/OutputSink.h"

#include <gtest/gtest.h>

#include <string>

#include "core/HCharset.h"
#include "core/HException.h"
#include "core/HString.h"
#include "objdb/HSQLiteDatabase.h"
#include "OutputSinkTestSupport.h"

namespace {

using lrtest::OutputSinkTest;

// Takes the length from the string itself, so a zero byte in the buffer would not cut the copy
// short.
std::string BufferText()
{
    HString text;
    GetOutputBufferText(text);
    return std::string(text.GetText(), static_cast<size_t>(text.GetLength()));
}

TEST_F(OutputSinkTest, UnbufferedTextReachesStandardOutputAtOnce)
{
    EXPECT_EQ(WriteOutput("abc"), 3);
    // The count limits what is read: "\nf" is left out and 2 comes back.
    EXPECT_EQ(WriteOutput("de\nf", 2), 2);
    EXPECT_EQ(Captured(), "abcde");
    EXPECT_EQ(BufferText(), "");
}

TEST_F(OutputSinkTest, BufferedTextWaitsForFlush)
{
    SetOutputBuffering(1, 0x10000);
    EXPECT_TRUE(IsOutputBuffering());
    WriteOutput("one ");
    OutputInt(-42);
    OutputFormat(" %s=%d", "x", 7);
    EXPECT_EQ(Captured(), "");
    EXPECT_EQ(BufferText(), "one -42 x=7");

    FlushOutput();
    EXPECT_EQ(Captured(), "one -42 x=7");
    EXPECT_EQ(BufferText(), "");

    // A discarded half-written page never reaches the client.
    WriteOutput("half a page");
    // Clearing drops the bytes but leaves buffering on, so the flush that follows has nothing to
    // write.
    ClearOutputBuffer();
    FlushOutput();
    EXPECT_EQ(Captured(), "");
}

TEST_F(OutputSinkTest, TextGoesIntoAndOutOfTheBufferOnlyInsideIt)
{
    // With buffering off and nothing buffered, even an empty range at 0 is refused.
    EXPECT_FALSE(InsertOutputBufferText(0, "x"));
    EXPECT_FALSE(EraseOutputBufferText(0, 0));
    SetOutputBuffering(1, 0x10000);
    WriteOutput("head\nbody");
    EXPECT_TRUE(InsertOutputBufferText(0, "Status: 400 Bad Request\n"));
    EXPECT_EQ(BufferText(), "Status: 400 Bad Request\nhead\nbody");
    // A range past the end, or a negative one, changes nothing.
    EXPECT_FALSE(EraseOutputBufferText(10, 100));
    EXPECT_FALSE(EraseOutputBufferText(-1, 2));
    EXPECT_FALSE(EraseOutputBufferText(0, -1));
    EXPECT_EQ(BufferText(), "Status: 400 Bad Request\nhead\nbody");
    // "Status: 400 Bad Request\n" is 24 bytes long, so this takes out just the line inserted
    // above.
    EXPECT_TRUE(EraseOutputBufferText(0, 24));
    EXPECT_EQ(BufferText(), "head\nbody");
    // The text is 9 bytes long. An empty range at its very end is still inside, and so is 4 + 5 =
    // 9 on the next line; only a range reaching beyond 9 fails.
    EXPECT_TRUE(EraseOutputBufferText(9, 0));
    EXPECT_TRUE(EraseOutputBufferText(4, 5));
    EXPECT_EQ(BufferText(), "head");
    ClearOutputBuffer();
    SetOutputBuffering(0, 0x10000);
}

TEST_F(OutputSinkTest, SwitchingBufferingOffKeepsTheBufferUnwritten)
{
    SetOutputBuffering(1, 0x10000);
    WriteOutput("kept");
    // Switching off neither writes nor drops the bytes, and a flush while buffering is off leaves
    // them alone too. Whoever wants them sent must flush first.
    SetOutputBuffering(0, 0x10000);
    FlushOutput();
    EXPECT_EQ(Captured(), "");
    EXPECT_EQ(BufferText(), "kept");
    // Later text goes straight out, the buffered bytes still wait.
    WriteOutput("now");
    EXPECT_EQ(Captured(), "now");
}

TEST_F(OutputSinkTest, TextModeWritesLineEndsAsCrLf)
{
    // The fixture starts in binary mode, so text mode has to be set here. The text goes out half
    // directly and half through the buffer, since both ways must expand "\n".
    platform::SetStdoutBinary(false);
    WriteOutput("a\nb");
    SetOutputBuffering(1, 16);
    WriteOutput("\nc\n");
    FlushOutput();
    platform::SetStdoutBinary(true);
    EXPECT_EQ(Captured(), "a\r\nb\r\nc\r\n");
}

TEST_F(OutputSinkTest, ConvertsToTheResponseCharset)
{
    ASSERT_TRUE(SetOutputCharset("Shift_JIS"));
    // U+3042, U+1F600 (no Shift_JIS form: the geta mark U+3013), "x".
    WriteOutput("\xE3\x81\x82\xF0\x9F\x98\x80x");
    EXPECT_EQ(Captured(), "\x82\xA0\x81\xAC" "x");

    SetOutputBuffering(1, 0x10000);
    WriteOutput("\xE3\x81\x82");
    EXPECT_EQ(Captured(), "");
    // The buffer already holds Shift_JIS: conversion happens on writing, not on flushing, so
    // offsets into the buffer count converted bytes.
    EXPECT_EQ(BufferText(), "\x82\xA0");
    ClearOutputBuffer();

    // A stateful charset returns to ASCII at the end of every text.
    ASSERT_TRUE(SetOutputCharset("ISO-2022-JP"));
    // The first write ends with ESC ( B, the return to ASCII, so the plain "b" of the second needs
    // no escape of its own.
    WriteOutput("\xE3\x81\x82");
    WriteOutput("b");
    EXPECT_EQ(BufferText(), "\x1B$B$\"\x1B(Bb");
}

TEST_F(OutputSinkTest, LongTextsConvertAcrossChunkBoundaries)
{
    ASSERT_TRUE(SetOutputCharset("Shift_JIS"));
    std::string text;
    std::string expected;
    // 9000 characters make 27000 bytes of UTF-8 and 18000 of Shift_JIS. A character lost or
    // doubled where two chunks meet would show in the comparison.
    for (int i = 0; i < 9000; ++i) {
        text += "\xE3\x81\x82";  // U+3042
        expected += "\x82\xA0";
    }
    WriteOutput(text.c_str());
    EXPECT_EQ(Captured(), expected);

    // Surrogate pairs straddle the UTF-16 chunks; UTF-8 output gives the same
    // bytes back.
    ASSERT_TRUE(SetOutputCharset("UTF-8"));
    // The single "a" puts every surrogate pair at an odd UTF-16 index (1-2, 3-4 and so on), so a
    // chunk with an even number of units ends in the middle of a pair.
    std::string wide = "a";
    for (int i = 0; i < 5000; ++i)
        wide += "\xF0\x9F\x98\x80";
    OutputText(wide.c_str());
    EXPECT_EQ(Captured(), wide);
}

TEST_F(OutputSinkTest, IllFormedTextIsRepairedAndNeverOverread)
{
    // A lead byte that announces more bytes than the text has.
    OutputText("a\xF0");
    // "(" cannot continue the sequence begun by C3, so only the lead byte is replaced and "("
    // survives. The expected literal is split because a "b" right after \xBD would be read as
    // another hex digit.
    OutputText("b\xC3(", 3);
    EXPECT_EQ(Captured(), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD(");
}

TEST_F(OutputSinkTest, FormattedTextIsCutAt4095Bytes)
{
    std::string longText(5000, 'x');
    OutputFormat("%s", longText.c_str());
    EXPECT_EQ(Captured(), std::string(4095, 'x'));
}

TEST_F(OutputSinkTest, ProcessWideSwitches)
{
    EXPECT_EQ(IsBomPending(), 0);
    SetBomPending(1);
    EXPECT_EQ(IsBomPending(), 1);

    // This flag belongs to the process and ResetSink does not name it, so the first check holds
    // only while nothing has called EnableFinalCommit earlier in the same run.
    EXPECT_FALSE(HSQLiteDatabase::IsFinalCommitPhase());
    EnableFinalCommit();
    EXPECT_TRUE(HSQLiteDatabase::IsFinalCommitPhase());
}

TEST_F(OutputSinkTest, SystemObjectAndSettingsSeams)
{
    EXPECT_EQ(&GetOutputSystem(), &system_);
    SetOutputSystem(nullptr);
    try {
        GetOutputSystem();
        FAIL() << "no system object";
    } catch (HServerException& e) {
        EXPECT_EQ(e.GetCode(), ServerError::ObjectNotFound);
    }
    // The base class answers false to both questions, which tells the writers to produce their own
    // line end or mail link.
    HSystemOutputHooks plain;
    HString out;
    EXPECT_FALSE(plain.WriteRawLineFeed());
    EXPECT_FALSE(plain.MakeMailLink(out, "a@b"));

    EXPECT_FALSE(IsNetscape3OrLater());
    SetNetscape3OrLaterTest([] { return true; });
    EXPECT_TRUE(IsNetscape3OrLater());
}

}  // namespace
