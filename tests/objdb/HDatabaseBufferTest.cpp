/*
 * Checks a buffer that reads and writes numbers and strings at a moving cursor, in memory of its
 * own or attached from outside. Most tests write or attach bytes, go back to the start and compare
 * the values as well as the final cursor, because a wrong cursor would spoil the fields that
 * follow. What happens to short or over-long data depends on settings shared by all buffers:
 * strict mode throws, otherwise zeros or empty strings come back. Tests that rely on such a
 * setting therefore set it before the call.
 */
#include "core/HDatabaseBuffer.h"
#include "objdb/ArchiveSettingsGuard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

#include "core/HCharset.h"
#include "core/HException.h"
#include "core/HFile.h"
#include "core/HString.h"
#include "objdb/HObjectRegister.h"
#include "OdbTestSupport.h"

namespace {

using Bytes = std::vector<unsigned char>;

class HDatabaseBufferTest : public odbtest::ArchiveSettingsTest {
protected:
    // Copies the bytes from the start up to the cursor, not the whole allocation. It has to be
    // called before the cursor is moved back, or the result is empty.
    static Bytes Written(HDatabaseBuffer& buffer)
    {
        const unsigned char* start = reinterpret_cast<const unsigned char*>(buffer.GetData());
        return Bytes(start, start + buffer.GetPosition());
    }
};

using odbtest::ToStd;

TEST_F(HDatabaseBufferTest, WritesCurrentStringForm)
{
    HDatabaseBuffer buffer;
    buffer.Allocate(64);
    EXPECT_TRUE(buffer.WriteString("abc"));
    // The header is the low half of the length, the marker FE FF and the high half, each two
    // bytes. The three letters follow without a terminator, nine bytes in all.
    EXPECT_EQ(Written(buffer), (Bytes{0x03, 0x00, 0xFE, 0xFF, 0x00, 0x00, 0x61, 0x62, 0x63}));

    // The empty string is the header alone; an HString writes its byte length.
    buffer.Allocate(64);
    EXPECT_TRUE(buffer.WriteString(nullptr));
    EXPECT_TRUE(buffer.WriteString(HString("\xE3\x81\x82")));
    EXPECT_EQ(Written(buffer),
              (Bytes{0x00, 0x00, 0xFE, 0xFF, 0x00, 0x00, 0x03, 0x00, 0xFE, 0xFF, 0x00, 0x00, 0xE3, 0x81, 0x82}));
}

// 70000 is 0x11170, so the low half is 0x1170 and the high half 1. The buffer holds exactly the 6
// header bytes plus the text, which leaves no room for a terminator.
TEST_F(HDatabaseBufferTest, LongStringUsesHighHalfAndReadsBack)
{
    std::string text(70000, 'x');
    // A different last letter makes a text cut short or shifted show up in the comparison.
    text[69999] = 'y';
    HDatabaseBuffer buffer;
    buffer.Allocate(70006);
    ASSERT_TRUE(buffer.WriteString(text.c_str(), static_cast<int32_t>(text.size())));
    Bytes head = Written(buffer);
    head.resize(6);
    EXPECT_EQ(head, (Bytes{0x70, 0x11, 0xFE, 0xFF, 0x01, 0x00}));
    EXPECT_EQ(buffer.GetRemaining(), 0);

    buffer.SetPosition(0);
    HString out;
    buffer.ReadString(out, 0);
    EXPECT_EQ(ToStd(out), text);
    EXPECT_EQ(buffer.GetPosition(), 70006);
}

// The expected end position matters as much as the text: it shows how much of the input was
// consumed.
struct StringReadCase {
    const char* name;
    Bytes bytes;
    std::string expected;
    int32_t endPosition;
};

// The second two-byte word tells the forms apart. If it is FE FF, the header has six bytes; if
// not, the first four bytes are a plain 32-bit length and the text is converted from Shift_JIS. FF
// FF FF FF is thus read as the old form with length -1.
TEST_F(HDatabaseBufferTest, ReadsBothStringForms)
{
    const StringReadCase cases[] = {
        {"old form ASCII", {0x03, 0x00, 0x00, 0x00, 'a', 'b', 'c'}, "abc", 7},
        // Shift_JIS "あ日本" (bytes made with uconv) becomes UTF-8.
        {"old form Shift_JIS", {0x06, 0, 0, 0, 0x82, 0xA0, 0x93, 0xFA, 0x96, 0x7B},
         "\xE3\x81\x82\xE6\x97\xA5\xE6\x9C\xAC", 10},
        {"current form", {0x02, 0x00, 0xFE, 0xFF, 0x00, 0x00, 'h', 'i'}, "hi", 8},
        // -1 is no valid length in either form: nothing more is consumed.
        {"leading -1", {0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b'}, "", 4},
        {"old form zero", {0x00, 0x00, 0x00, 0x00, 'a'}, "", 4},
        {"current form zero", {0x00, 0x00, 0xFE, 0xFF, 0x00, 0x00, 'a'}, "", 6},
        // A high half of 0x8000 or above is a negative length.
        {"current form negative", {0x05, 0x00, 0xFE, 0xFF, 0x00, 0x80, 'a'}, "", 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HDatabaseBuffer buffer;
        buffer.Attach(c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
        // The earlier content must be replaced even when the string read is empty or refused.
        HString out("stale");
        buffer.ReadString(out, 0);
        EXPECT_EQ(ToStd(out), c.expected);
        EXPECT_EQ(buffer.GetPosition(), c.endPosition);
    }
}

// The second argument decides whether the bytes before conversion are kept next to the UTF-8 text.
// With 0 only the converted text remains.
TEST_F(HDatabaseBufferTest, OldFormKeepsRawBytesOnlyWhenAsked)
{
    const Bytes bytes = {0x02, 0, 0, 0, 0x82, 0xA0};
    HDatabaseBuffer buffer;
    buffer.Attach(bytes.data(), static_cast<int32_t>(bytes.size()));
    HString kept;
    buffer.ReadString(kept, 1);
    EXPECT_EQ(ToStd(kept), "\xE3\x81\x82");
    ASSERT_NE(GetOriginalBytes(kept), nullptr);
    EXPECT_STREQ(GetOriginalBytes(kept), "\x82\xA0");

    buffer.SetPosition(0);
    HString plain;
    buffer.ReadString(plain, 0);
    EXPECT_EQ(GetOriginalBytes(plain), nullptr);
}

// C0 AF is an overlong sequence and not valid UTF-8. Each of the two bytes becomes one replacement
// character of three bytes, while the letters around them survive.
TEST_F(HDatabaseBufferTest, CurrentFormRepairsIllFormedUtf8)
{
    const Bytes bytes = {0x04, 0x00, 0xFE, 0xFF, 0x00, 0x00, 'a', 0xC0, 0xAF, 'b'};
    HDatabaseBuffer buffer;
    buffer.Attach(bytes.data(), static_cast<int32_t>(bytes.size()));
    HString out;
    buffer.ReadString(out, 0);
    // The literal is split before the b because a hex escape takes in every hex digit that
    // follows, and b is one.
    EXPECT_EQ(ToStd(out), "a\xEF\xBF\xBD\xEF\xBF\xBD" "b");
}

TEST_F(HDatabaseBufferTest, ShortReadThrowsWhenStrictElseYieldsZero)
{
    const Bytes bytes = {1, 2, 3};
    HDatabaseBuffer buffer;
    buffer.Attach(bytes.data(), 3);

    SetArchiveStrictMode(1);
    try {
        buffer.ReadInt32();
        FAIL() << "no exception";
    } catch (const HToolsException& e) {
        EXPECT_EQ(e.GetCode(), ToolsError::BadStoredData);
    }
    // A failed read must not move the cursor, not even past the three bytes that are there.
    EXPECT_EQ(buffer.GetPosition(), 0);

    SetArchiveStrictMode(0);
    EXPECT_EQ(buffer.ReadInt32(), 0);
    EXPECT_EQ(buffer.ReadDouble(), 0.0);
    EXPECT_EQ(buffer.GetPosition(), 0);
    // Later fields read from the same place.
    EXPECT_EQ(buffer.ReadInt16(), 0x0201);
}

// The length is made of the low half 0x0001 and the high half 0x0400. It must be rejected from the
// header alone, before memory is reserved for the text.
TEST_F(HDatabaseBufferTest, OverLongStringIsRefusedBeforeItsText)
{
    // Announces 0x4000001 bytes; only the header is present.
    const Bytes bytes = {0x01, 0x00, 0xFE, 0xFF, 0x00, 0x04, 'a', 'b'};
    HDatabaseBuffer buffer;
    buffer.Attach(bytes.data(), static_cast<int32_t>(bytes.size()));
    SetArchiveMaxStringLength(kArchiveCheckMaxStringLength);
    SetArchiveStrictMode(1);
    HString out;
    EXPECT_THROW(buffer.ReadString(out, 0), HToolsException);

    SetArchiveStrictMode(0);
    // Going back to the start makes the second read begin at the header, however far the throwing
    // one came.
    buffer.SetPosition(0);
    buffer.ReadString(out, 0);
    EXPECT_EQ(out.GetLength(), 0);
    EXPECT_EQ(buffer.GetPosition(), 6);  // header consumed, text not
}

TEST_F(HDatabaseBufferTest, StringLongerThanMaximumIsRefusedAlsoWhenPresent)
{
    const Bytes bytes = {0x03, 0x00, 0xFE, 0xFF, 0x00, 0x00, 'a', 'b', 'c'};
    HDatabaseBuffer buffer;
    buffer.Attach(bytes.data(), static_cast<int32_t>(bytes.size()));
    // The text is complete here, so only the limit of 2 against a length of 3 can cause the
    // refusal.
    SetArchiveMaxStringLength(2);
    SetArchiveStrictMode(1);
    HString out;
    EXPECT_THROW(buffer.ReadString(out, 0), HToolsException);
    // A maximum of 0 or below is no limit.
    SetArchiveMaxStringLength(0);
    buffer.SetPosition(0);
    buffer.ReadString(out, 0);
    EXPECT_EQ(ToStd(out), "abc");
}

TEST_F(HDatabaseBufferTest, StringThatDoesNotFitIsStoredEmpty)
{
    HDatabaseBuffer buffer;
    buffer.Allocate(12);
    // The string needs 6 + 10 = 16 bytes and has 12. Four zero bytes, an empty string in the old
    // form, are stored instead, so that a reader still finds a string field in this place.
    EXPECT_FALSE(buffer.WriteString("0123456789"));
    EXPECT_EQ(Written(buffer), (Bytes{0, 0, 0, 0}));

    // With three bytes left nothing at all is written.
    buffer.Allocate(3);
    EXPECT_FALSE(buffer.WriteString("x"));
    EXPECT_EQ(buffer.GetPosition(), 0);

    // Longer than the maximum: also the empty string.
    SetArchiveMaxStringLength(2);
    buffer.Allocate(32);
    // Nine bytes would fit into 32, so it is the maximum that refuses the string here.
    EXPECT_FALSE(buffer.WriteString("abc"));
    EXPECT_EQ(Written(buffer), (Bytes{0, 0, 0, 0}));
    buffer.SetPosition(0);
    HString out("x");
    buffer.ReadString(out, 0);
    EXPECT_TRUE(out.IsEmpty());
}

TEST_F(HDatabaseBufferTest, FixedWidthsAreLittleEndian)
{
    HDatabaseBuffer buffer;
    // 22 is the exact sum of the fields, 2 + 4 + 4 + 8 + 4, which makes the extra WriteInt16 fail.
    buffer.Allocate(22);
    EXPECT_TRUE(buffer.WriteInt16(0x11234));  // low two bytes only
    EXPECT_TRUE(buffer.WriteInt32(-2));
    EXPECT_TRUE(buffer.WriteUInt32(0x80000001u));
    EXPECT_TRUE(buffer.WriteDouble(1.0));
    EXPECT_TRUE(buffer.WriteBytes("\x01\x02\x03\x04", 4));
    EXPECT_EQ(Written(buffer), (Bytes{0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x80, 0, 0, 0, 0, 0, 0,
                                      0xF0, 0x3F, 1, 2, 3, 4}));
    EXPECT_FALSE(buffer.WriteInt16(1));

    buffer.SetPosition(0);
    EXPECT_EQ(buffer.ReadInt16(), 0x1234);
    EXPECT_EQ(buffer.ReadInt32(), -2);
    EXPECT_EQ(buffer.ReadUInt32(), 0x80000001u);
    EXPECT_EQ(buffer.ReadDouble(), 1.0);
    char raw[4];
    buffer.ReadBytes(raw, 4);
    EXPECT_EQ(std::memcmp(raw, "\x01\x02\x03\x04", 4), 0);

    // int16 reads are zero-extended.
    const Bytes ff = {0xFF, 0xFF};
    buffer.Attach(ff.data(), 2);
    EXPECT_EQ(buffer.ReadInt16(), 0xFFFF);
}

// Records the kind each failing operation reports.
class RecordingBuffer : public HDatabaseBuffer {
public:
    std::vector<int32_t> readKinds;
    std::vector<int32_t> writeKinds;
    // The overrides only record, so a failing operation neither throws nor stops the test,
    // whatever the strict setting.
    void OnReadOverflow(int32_t kind, int32_t) override { readKinds.push_back(kind); }
    void OnWriteOverflow(int32_t kind, const void*, int32_t) override { writeKinds.push_back(kind); }
};

// One byte is too little for each operation. The kinds are 1 for int16, 2 for int32, 3 for uint32,
// 4 for double, 5 for strings and 6 for raw bytes.
TEST_F(HDatabaseBufferTest, OverflowHandlersGetTheFailingOperation)
{
    RecordingBuffer buffer;
    buffer.Allocate(1);
    buffer.ReadInt16();
    buffer.ReadInt32();
    buffer.ReadUInt32();
    buffer.ReadDouble();
    char raw[2];
    buffer.ReadBytes(raw, 2);
    EXPECT_EQ(buffer.readKinds, (std::vector<int32_t>{1, 2, 3, 4, 6}));

    // A string whose announced text is missing.
    const Bytes header = {0x05, 0x00, 0xFE, 0xFF, 0x00, 0x00};
    // The header is complete and announces five bytes, so the failure falls on the text and is
    // reported as a string.
    buffer.Attach(header.data(), 6);
    HString out;
    buffer.ReadString(out, 0);
    EXPECT_EQ(buffer.readKinds.back(), 5);

    buffer.Allocate(1);
    buffer.WriteInt16(0);
    buffer.WriteInt32(0);
    buffer.WriteUInt32(0);
    buffer.WriteDouble(0);
    buffer.WriteString("a");
    buffer.WriteBytes("ab", 2);
    // One entry per call also shows that a refused string is reported once, with no second report
    // for the empty string stored in its place.
    EXPECT_EQ(buffer.writeKinds, (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
}

// Attached memory belongs to the caller: Allocate has to switch to a block of its own, and Free
// may only let go of the attached one.
TEST_F(HDatabaseBufferTest, AllocateNeverTakesOverForeignMemory)
{
    unsigned char foreign[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    HDatabaseBuffer buffer;
    buffer.Attach(foreign, 8);
    EXPECT_TRUE(buffer.IsAttached());
    EXPECT_EQ(buffer.ReadInt32(), 0x04030201);

    buffer.Allocate(16);
    EXPECT_FALSE(buffer.IsAttached());
    EXPECT_NE(static_cast<void*>(buffer.GetData()), static_cast<void*>(foreign));
    EXPECT_EQ(buffer.GetSize(), 16);
    EXPECT_EQ(buffer.ReadInt32(), 0);  // zero-filled
    EXPECT_EQ(foreign[0], 1);

    // Attaching over owned memory releases it (the sanitizer build checks).
    buffer.Attach(foreign, 8);
    buffer.Free();
    EXPECT_EQ(buffer.GetData(), nullptr);
    EXPECT_EQ(foreign[7], 8);
}

TEST_F(HDatabaseBufferTest, FileRoundTrip)
{
    lrtest::ScratchDir dir("lr-buffer");
    ASSERT_FALSE(dir.Path().empty());
    std::string path = dir.File("record.bin");
    {
        HDatabaseBuffer buffer;
        buffer.Allocate(64);
        HFile file;
        ASSERT_TRUE(file.Open(path.c_str(), kFileReadWrite | kFileCreate | kFileShareDenyAll));
        // WriteTo writes what lies before the cursor, so a fresh buffer adds nothing. After the
        // two writes it is 4 + 6 + 3 = 13 bytes.
        buffer.WriteTo(file);  // cursor at the start: nothing
        EXPECT_EQ(file.GetLength(), 0);
        buffer.WriteInt32(7);
        buffer.WriteString("rec");
        buffer.WriteTo(file);
        EXPECT_EQ(file.GetLength(), 13);

        // ReadFrom leaves the cursor at the start, so WriteTo writes nothing.
        file.SeekToBegin();
        // Asking for more than the file holds is no error: the result is the number of bytes read,
        // while the buffer takes the full requested size.
        EXPECT_EQ(buffer.ReadFrom(file, 20), 13);
        EXPECT_EQ(buffer.GetPosition(), 0);
        EXPECT_EQ(buffer.GetSize(), 20);
        buffer.WriteTo(file);
        EXPECT_EQ(file.GetLength(), 13);
        EXPECT_EQ(buffer.ReadInt32(), 7);
        HString text;
        buffer.ReadString(text, 0);
        EXPECT_EQ(ToStd(text), "rec");
        EXPECT_EQ(buffer.ReadInt32(), 0);  // bytes not read stay zero
        file.Close();
    }
}

TEST_F(HDatabaseBufferTest, GuardSetsAndRestoresSettings)
{
    // The flag is static and outlives the test, so its value is noted here and put back at the
    // end.
    const int32_t throwOnUnknown = HObjectRegisterBase::GetThrowOnUnknownClass();
    // These values differ from the ones the guard sets, so both the change and the restoring can
    // be seen.
    SetArchiveMaxStringLength(-1);
    SetArchiveStrictMode(0);
    HObjectRegisterBase::SetThrowOnUnknownClass(0);
    {
        ArchiveSettingsGuard guard;
        EXPECT_EQ(GetArchiveMaxStringLength(), 0x4000000);
        EXPECT_EQ(GetArchiveStrictMode(), 1);
        EXPECT_EQ(HObjectRegisterBase::GetThrowOnUnknownClass(), 1);
    }
    EXPECT_EQ(GetArchiveMaxStringLength(), -1);
    EXPECT_EQ(GetArchiveStrictMode(), 0);
    EXPECT_EQ(HObjectRegisterBase::GetThrowOnUnknownClass(), 0);
    HObjectRegisterBase::SetThrowOnUnknownClass(throwOnUnknown);
}

}  // namespace
