/*
 * Pins down how a value that carries its own type is parsed from text, printed, converted,
 * compared, copied and archived. Texts enter through FromText, which lets the content choose the
 * type, or through SetCString, which keeps them strings; the setters return the value itself, so
 * most checks chain a setter and a getter. The archive tests turn values into bytes with the
 * Archive helper, compare them with fixed tables and read them back. Strict mode and the maximum
 * string length are set through free functions and not per buffer, so the tests that depend on
 * them share a fixture.
 */
#include "core/HValue.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "core/HDatabaseBuffer.h"
#include "core/HException.h"
#include "objdb/HObject.h"
#include "OdbTestSupport.h"

namespace {

using Bytes = std::vector<unsigned char>;

using odbtest::ToStd;

// Parses a text with its length given explicitly and without the terminator, the way the typed
// forms are read.
HValue FromText(const char* text)
{
    HValue v;
    v.SetFromText(text, static_cast<int32_t>(std::strlen(text)));
    return v;
}

class HValueArchiveTest : public odbtest::ArchiveSettingsTest {};

TEST(HValueTest, ParsesTypedTextForms)
{
    struct Case {
        const char* text;
        int32_t type;
        const char* textForm;  // GetText of the parsed value
    };
    // A text gets a type only if all of it fits that form; otherwise it stays a string and nothing
    // is lost, as with "ts.12a". Integers stop at nine digits, which always fit 32 bits, and
    // spellings such as "007" stay strings because printing the number 7 would not give them back.
    // Field ranges are not checked, so month 13 is still a date.
    const Case cases[] = {
        {"ts.100", HValue::kTimeStamp, "ts.100"},
        {"ts.-5", HValue::kTimeStamp, "ts.-5"},
        {"ts.", HValue::kString, "ts."},
        {"ts.12a", HValue::kString, "ts.12a"},
        {"da.2010.13.1", HValue::kDate, "da.2010.13.1"},
        {"da.2010.5.1", HValue::kDate, "da.2010.5.1"},
        {"dt.2014.1.2.3.4.5", HValue::kDateTime, "dt.2014.1.2.3.4.5"},
        {"tm.9.5.0", HValue::kTime, "tm.9.5.0"},
        {"-42", HValue::kInt, "-42"},
        {"0", HValue::kInt, "0"},
        {"123456789", HValue::kInt, "123456789"},
        // Leading zeros, a lone minus zero, signs and ten digits stay texts.
        {"007", HValue::kString, "007"},
        {"0123", HValue::kString, "0123"},
        {"-0", HValue::kString, "-0"},
        {"+1", HValue::kString, "+1"},
        {"1234567890", HValue::kString, "1234567890"},
        {"1.500000", HValue::kString, "1.500000"},
        {"Tokyo", HValue::kString, "Tokyo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        HValue v = FromText(c.text);
        EXPECT_EQ(v.GetType(), c.type);
        EXPECT_EQ(ToStd(v.GetText()), c.textForm);
    }
}

TEST(HValueTest, ParsedFieldsAndEmptyText)
{
    HValue date;
    // The value first holds a full date and time, so the zero checks below prove that parsing a
    // date resets the time and does not leave 4:05 behind.
    date.SetDateTime(HDateTime(HDate(2001, 2, 3), HTime(4, 5, 6, 7)));
    date.SetFromText("da.2010.5.1", 11);
    ASSERT_EQ(date.GetType(), HValue::kDate);
    const HDateTime& dt = date.GetDateTime();
    EXPECT_EQ(dt.date.year, 2010);
    EXPECT_EQ(dt.date.month, 5);
    EXPECT_EQ(dt.time.hour, 0);
    EXPECT_EQ(dt.time.minute, 0);
    EXPECT_EQ(dt.time.hundredths, 0);

    // Parsing keeps the impossible month as written. Callers that need a real date have to ask
    // IsValid themselves.
    HValue bad = FromText("da.2010.13.1");
    EXPECT_EQ(bad.GetDate().date.month, 13);
    EXPECT_FALSE(bad.GetDate().date.IsValid());

    HValue full = FromText("dt.2014.1.2.3.4.5");
    EXPECT_EQ(full.GetDateTime().Compare(HDateTime(HDate(2014, 1, 2), HTime(3, 4, 5, 0))), 0);
    EXPECT_EQ(FromText("tm.9.5.0").GetTime().Compare(HTime(9, 5, 0, 0)), 0);

    // An empty or null text still makes the value a string, replacing the integer 3, although
    // IsEmpty is true. The type and IsEmpty therefore answer different questions, and the length 5
    // given with null is not acted on.
    HValue empty;
    empty.SetInt(3);
    empty.SetFromText("", 0);
    EXPECT_EQ(empty.GetType(), HValue::kString);
    EXPECT_TRUE(empty.IsEmpty());
    empty.SetFromText(nullptr, 5);
    EXPECT_EQ(empty.GetType(), HValue::kString);
}

TEST(HValueTest, TextFormsOfEveryType)
{
    HValue v;
    EXPECT_EQ(ToStd(v.GetText()), "");
    EXPECT_EQ(ToStd(v.SetInt(-7).GetText()), "-7");
    EXPECT_EQ(ToStd(v.SetDouble(1.5).GetText()), "1.500000");
    int32_t seconds = INT32_MAX;
    EXPECT_EQ(ToStd(v.SetTimeStamp(seconds).GetText()), "ts.2147483647");
    EXPECT_EQ(ToStd(v.SetDate(HDate(2010, 5, 1)).GetText()), "da.2010.5.1");
    // Month is left at its default here, and an unset field prints as -1 instead of being dropped,
    // so the text keeps its three parts.
    HDate unsetMonth;
    unsetMonth.year = 2010;
    unsetMonth.day = 1;
    EXPECT_EQ(ToStd(v.SetDate(unsetMonth).GetText()), "da.2010.-1.1");
    // The text form has no place for hundredths: the 99 is lost, so a time does not survive a trip
    // through text unchanged.
    EXPECT_EQ(ToStd(v.SetTime(HTime(9, 5, 0, 99)).GetText()), "tm.9.5.0");
    EXPECT_EQ(ToStd(v.SetDateTime(HDateTime(HDate(2014, 1, 2), HTime(3, 4, 5, 0))).GetText()),
              "dt.2014.1.2.3.4.5");
    EXPECT_EQ(ToStd(v.SetObject(nullptr).GetText()), "");
    EXPECT_EQ(ToStd(v.SetCString("abc").GetText()), "abc");
    EXPECT_EQ(v.GetTextLength(), 3);
    // GetCString does not convert: anything but a string gives null, and the text length is then
    // -1. GetText is the call that formats other types.
    EXPECT_EQ(v.SetInt(1).GetCString(), nullptr);
    EXPECT_EQ(v.GetTextLength(), -1);
}

TEST(HValueTest, Conversions)
{
    HValue v;
    // Fractions are cut towards zero, so 2.9 gives 2 and -2.9 gives -2 instead of -3.
    EXPECT_EQ(v.SetDouble(2.9).GetInt(), 2);
    EXPECT_EQ(v.SetDouble(-2.9).GetInt(), -2);
    // 1e12 does not fit 32 bits, and a plain C++ cast would be undefined there, so the conversion
    // has to settle on one fixed answer.
    EXPECT_EQ(v.SetDouble(1e12).GetInt(), INT32_MIN);  // the x86 "indefinite" answer
    // Leading blanks are skipped and reading stops at the first character that is not a digit.
    // Numbers beyond the range stop at the nearest limit instead of wrapping.
    EXPECT_EQ(v.SetCString("  42abc").GetInt(), 42);
    EXPECT_EQ(v.SetCString("99999999999").GetInt(), INT32_MAX);
    EXPECT_EQ(v.SetCString("-99999999999").GetInt(), INT32_MIN);
    EXPECT_EQ(v.SetCString("-1").GetDWord(), 0xFFFFFFFFu);
    EXPECT_EQ(v.SetCString("2.25").GetDouble(), 2.25);
    EXPECT_EQ(v.SetInt(3).GetDouble(), 3.0);
    EXPECT_EQ(v.SetDate(HDate(2010, 1, 1)).GetInt(), 0);

    int32_t seconds = 0;
    v.SetTimeStamp(seconds);
    EXPECT_EQ(v.GetTimeStampRef(), 0);
    // Time stamps count seconds in UTC but are shown in Tokyo time, nine hours ahead, so second 0
    // becomes 09:00.
    const HDateTime& epoch = v.GetDateTime();  // Tokyo: 09:00 on 1 January 1970
    EXPECT_EQ(epoch.Compare(HDateTime(HDate(1970, 1, 1), HTime(9, 0, 0, 0))), 0);
    EXPECT_EQ(v.GetTime().Compare(HTime(9, 0, 0, 0)), 0);

    // A negative stamp has no calendar form: the date comes back unset and the time invalid, and
    // callers have to check for that.
    seconds = -1;
    v.SetTimeStamp(seconds);
    EXPECT_FALSE(v.GetDate().date.IsSet());
    EXPECT_FALSE(v.GetTime().IsValid());
    EXPECT_EQ(v.SetInt(5).GetTimeStampRef(), 0);
    EXPECT_FALSE(v.GetDateTime().date.IsSet());
}

// Converts in place and reports whether it did. On refusal the value stays the string it was, so a
// caller can try this on any value.
TEST(HValueTest, ConvertToDoubleOnlyForNumberTexts)
{
    HValue v;
    v.SetCString("12.25");
    EXPECT_TRUE(v.ConvertToDouble());
    EXPECT_EQ(v.GetType(), HValue::kDouble);
    EXPECT_EQ(v.GetDouble(), 12.25);
    EXPECT_FALSE(v.ConvertToDouble());  // no longer a string

    v.SetCString("1.");
    EXPECT_FALSE(v.ConvertToDouble());
    EXPECT_EQ(v.GetType(), HValue::kString);
}

TEST(HValueTest, NumberAndIntegerTextRules)
{
    // At most 14 digits are accepted: "12345678901234" passes and the same text with one more
    // digit fails. A point needs a digit after it; one before it may be missing, but not behind a
    // minus sign, so ".5" passes and "-.5" does not.
    for (const char* yes : {"0.5", "-0.5", ".5", "12.25", "0", "7", "-3", "-12345678901234", "12345678901234"}) {
        EXPECT_TRUE(IsNumberText(yes, static_cast<int32_t>(std::strlen(yes)))) << yes;
    }
    for (const char* no : {"1.", "1.2.3", "-.5", "01", "123456789012345", "-0", "", "-", ".", "1e5", "0."}) {
        EXPECT_FALSE(IsNumberText(no, static_cast<int32_t>(std::strlen(no)))) << no;
    }
    // Nine digits are the limit here, so the largest accepted number, 999999999, is well inside
    // the 32-bit range.
    for (const char* yes : {"0", "-12", "123456789", "-123456789"}) {
        EXPECT_TRUE(IsIntegerText(yes, static_cast<int32_t>(std::strlen(yes)))) << yes;
    }
    for (const char* no : {"00", "-0", "+1", "1234567890", "1.5", "", "-", "12a"}) {
        EXPECT_FALSE(IsIntegerText(no, static_cast<int32_t>(std::strlen(no)))) << no;
    }
    // A length of -1 means up to the terminator. With length 1 only the 'a' is looked at, so the
    // byte after it does not matter.
    EXPECT_TRUE(IsAsciiText("abc", -1));
    EXPECT_FALSE(IsAsciiText("a\x82", -1));
    EXPECT_TRUE(IsAsciiText("a\x82", 1));
}

TEST(HValueTest, CompareOrdersByTypeThenPayload)
{
    HValue a;
    HValue b;
    // The type decides before the payload is looked at, so the integer 5 sorts before the double
    // 1.0.
    EXPECT_EQ(a.SetInt(5).Compare(b.SetDouble(1.0)), -1);
    EXPECT_GT(a.SetInt(3).Compare(b.SetInt(2)), 0);
    EXPECT_EQ(a.SetDouble(1.5).Compare(b.SetDouble(1.5)), 0);
    // Texts compare by character code and not alphabetically: 'B' is 0x42 and 'a' is 0x61.
    EXPECT_LT(a.SetCString("B").Compare(b.SetCString("a")), 0);
    EXPECT_LT(a.SetDate(HDate(2020, 1, 1)).Compare(b.SetDate(HDate(2020, 1, 2))), 0);
    HObject one;
    HObject two;
    // References compare by identity: the same object gives 0, while two different objects give 1
    // although both were just built the same way.
    EXPECT_EQ(a.SetObject(&one).Compare(b.SetObject(&one)), 0);
    EXPECT_EQ(a.SetObject(&one).Compare(b.SetObject(&two)), 1);
    EXPECT_EQ(a.Clear().Compare(b.Clear()), 0);
}

TEST(HValueTest, CompareOfFarApartNumbersKeepsTheirOrder)
{
    // A 32-bit subtraction would wrap here and give the wrong sign.
    HValue big;
    HValue small;
    // INT32_MAX minus -1 is 2147483648, which wraps to a negative number in 32 bits and would put
    // the larger value first. Each pair is compared both ways round, so a wrong sign shows up on
    // either side.
    big.SetInt(INT32_MAX);
    small.SetInt(-1);
    EXPECT_GT(big.Compare(small), 0);
    EXPECT_LT(small.Compare(big), 0);
    big.SetInt(1);
    small.SetInt(INT32_MIN);
    EXPECT_GT(big.Compare(small), 0);
    EXPECT_LT(small.Compare(big), 0);

    int32_t late = INT32_MAX;
    int32_t early = -2;
    big.SetTimeStamp(late);
    small.SetTimeStamp(early);
    EXPECT_GT(big.Compare(small), 0);
    EXPECT_LT(small.Compare(big), 0);
}

TEST(HValueTest, Equality)
{
    HValue a;
    HValue b;
    EXPECT_TRUE(a.IsEqual(b));
    EXPECT_FALSE(a.SetCString("abc").IsEqual(b.SetCString("ABC")));
    EXPECT_TRUE(a.SetCString("abc").IsEqual(b.SetCString("abc")));
    int32_t one = 1;
    // Equal payloads are not enough: the integer 1 and the time stamp 1 differ because their types
    // do.
    EXPECT_FALSE(a.SetInt(1).IsEqual(b.SetTimeStamp(one)));
    EXPECT_TRUE(a.IsNotEqual(b));
    EXPECT_TRUE(a.SetTime(HTime(1, 2, 3, 4)).IsEqual(b.SetTime(HTime(1, 2, 3, 4))));
    EXPECT_FALSE(a.SetTime(HTime(1, 2, 3, 4)).IsEqual(b.SetTime(HTime(1, 2, 3, 5))));
}

TEST(HValueTest, CopiesShareTheText)
{
    HValue a("shared text");
    HValue b(a);
    // Equal pointers show that the copy refers to the same characters and did not duplicate them.
    // Changing one holder must therefore never alter the text the others see, which the next steps
    // check for assignment, for a change of type and for a new text.
    EXPECT_EQ(a.GetCString(), b.GetCString());
    HValue c;
    c = b;
    c.SetInt(1);
    EXPECT_STREQ(b.GetCString(), "shared text");
    // A value set from part of its own text keeps the right bytes.
    b.SetText(b.GetCString() + 7, 4);
    EXPECT_STREQ(b.GetCString(), "text");
    EXPECT_STREQ(a.GetCString(), "shared text");
    // Self-assignment must not release the text before taking hold of it again, or b would end up
    // with freed memory.
    b = b;
    EXPECT_STREQ(b.GetCString(), "text");
}

TEST(HValueTest, EmptyValueIsShared)
{
    EXPECT_EQ(&HValue::GetEmptyValue(), &HValue::GetEmptyValue());
    EXPECT_EQ(HValue::GetEmptyValue().GetType(), HValue::kEmpty);
    EXPECT_TRUE(HValue::GetEmptyValue().IsEmpty());
}

// Dates and date-times are taken as Tokyo time and moved back nine hours, so 03:04:05 on 2 January
// becomes 18:04:05 on the day before. Time stamps are UTC already: 86400 seconds is midnight on 2
// January 1970.
TEST(HValueTest, FormatISO8601UTC)
{
    HString out("unchanged");
    EXPECT_TRUE(FormatISO8601UTC(FromText("dt.2014.1.2.3.4.5"), out));
    EXPECT_EQ(ToStd(out), "2014-01-01T18:04:05Z");
    HValue text;
    // A string value is parsed on the way, so a date still held as text formats like a real date,
    // with midnight as its time.
    text.SetCString("da.2014.1.2");
    EXPECT_TRUE(FormatISO8601UTC(text, out));
    EXPECT_EQ(ToStd(out), "2014-01-01T15:00:00Z");
    int32_t seconds = 86400;
    HValue stamp;
    stamp.SetTimeStamp(seconds);
    EXPECT_TRUE(FormatISO8601UTC(stamp, out));
    EXPECT_EQ(ToStd(out), "1970-01-02T00:00:00Z");

    // A time without a day, a text that is no date and a date in 2038 are all refused. The output
    // must keep its old content then, so the caller has to look at the result and not at the text.
    out = "unchanged";
    EXPECT_FALSE(FormatISO8601UTC(FromText("tm.9.5.0"), out));
    text.SetCString("hello");
    EXPECT_FALSE(FormatISO8601UTC(text, out));
    EXPECT_FALSE(FormatISO8601UTC(FromText("dt.2038.1.1.0.0.0"), out));
    EXPECT_EQ(ToStd(out), "unchanged");
}

// Returns just the bytes that were written, taking the write position as the length and ignoring
// the rest of the 64 allocated.
Bytes Archive(const HValue& v)
{
    HDatabaseBuffer buffer;
    buffer.Allocate(64);
    EXPECT_TRUE(v.Write(buffer));
    const unsigned char* p = reinterpret_cast<const unsigned char*>(buffer.GetData());
    return Bytes(p, p + buffer.GetPosition());
}

TEST_F(HValueArchiveTest, WritesEveryTypeByteExactAndReadsItBack)
{
    HValue values[10];
    values[1].SetInt(-2);
    values[2].SetDouble(1.0);
    values[3].SetCString("abc");
    // Four different bytes make the byte order visible: the table expects them low byte first, as
    // 04 03 02 01.
    int32_t seconds = 0x01020304;
    values[4].SetTimeStamp(seconds);
    values[5].SetDate(HDate(2024, 3, 5));
    values[6].SetTime(HTime(23, 59, 58, 99));
    values[7].SetDateTime(HDateTime(HDate(2024, 3, 5), HTime(24, 0, 0, 0)));
    values[8].SetCString("");
    // A date parsed from text has to archive to the same bytes as the one set from HDate in entry
    // 5.
    values[9].SetFromText("da.2024.3.5", 11);
    const Bytes expected[10] = {
        {0, 0, 0, 0},
        {1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF},
        {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F},
        {3, 0, 0, 0, 0x03, 0x00, 0xFE, 0xFF, 0x00, 0x00, 'a', 'b', 'c'},
        {4, 0, 0, 0, 0x04, 0x03, 0x02, 0x01},
        {5, 0, 0, 0, 0xE8, 0x07, 3, 5},
        {6, 0, 0, 0, 23, 59, 58, 99},
        {7, 0, 0, 0, 0xE8, 0x07, 3, 5, 24, 0, 0, 0},
        {3, 0, 0, 0, 0x00, 0x00, 0xFE, 0xFF, 0x00, 0x00},
        {5, 0, 0, 0, 0xE8, 0x07, 3, 5},
    };
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        Bytes bytes = Archive(values[i]);
        EXPECT_EQ(bytes, expected[i]);
        // The size is announced separately from writing, so both have to agree for a caller that
        // reserves space beforehand.
        EXPECT_EQ(values[i].GetArchiveSize(), static_cast<int32_t>(bytes.size()));

        HDatabaseBuffer buffer;
        buffer.Attach(bytes.data(), static_cast<int32_t>(bytes.size()));
        HValue back;
        // Reading into a value that already holds a string shows that the old payload is replaced
        // whatever type arrives.
        back.SetCString("old payload");
        back.Read(buffer);
        EXPECT_EQ(back.GetType(), values[i].GetType());
        EXPECT_TRUE(back.IsEqual(values[i]));
        // Nothing may be left over: values stored one after another can only be read back if each
        // read stops right where its own bytes end.
        EXPECT_EQ(buffer.GetRemaining(), 0);
    }
    // A date reads back with its time at midnight.
    Bytes date = expected[5];
    HDatabaseBuffer buffer;
    buffer.Attach(date.data(), static_cast<int32_t>(date.size()));
    HValue back;
    back.Read(buffer);
    EXPECT_EQ(back.GetDateTime().time.Compare(HTime(0, 0, 0, 0)), 0);
}

// Only four bytes are written for a reference and the pointer is not among them, as an address
// would mean nothing once read back. Outside strict mode such an entry reads as an empty value; in
// strict mode it raises an exception.
TEST_F(HValueArchiveTest, ObjectReferenceIsNeverStored)
{
    HObject object;
    HValue ref;
    ref.SetObject(&object);
    Bytes bytes = Archive(ref);
    EXPECT_EQ(bytes, (Bytes{0x01, 0x10, 0, 0}));
    EXPECT_EQ(ref.GetArchiveSize(), 4);

    HDatabaseBuffer buffer;
    buffer.Attach(bytes.data(), 4);
    HValue back;
    SetArchiveStrictMode(0);
    back.Read(buffer);
    EXPECT_EQ(back.GetType(), HValue::kEmpty);

    SetArchiveStrictMode(1);
    // The first read consumed the four bytes, so the buffer is rewound to feed the same entry to
    // the strict reader.
    buffer.SetPosition(0);
    try {
        back.Read(buffer);
        FAIL() << "no exception";
    } catch (const HFileException& e) {
        EXPECT_EQ(e.GetCause(), 9);
    }
}

TEST_F(HValueArchiveTest, ReadsOldAndDamagedStrings)
{
    // Old form Shift_JIS "あ"; current form with an over-long '/'.
    const Bytes old = {3, 0, 0, 0, 0x02, 0, 0, 0, 0x82, 0xA0};
    const Bytes bad = {3, 0, 0, 0, 0x03, 0x00, 0xFE, 0xFF, 0x00, 0x00, 0xC0, 0xAF, 'x'};
    HDatabaseBuffer buffer;
    HValue v;
    buffer.Attach(old.data(), static_cast<int32_t>(old.size()));
    v.Read(buffer);
    // The old form comes out as UTF-8: the two bytes 82 A0 turn into the three bytes E3 81 82, so
    // callers see one encoding whatever the age of the data.
    EXPECT_STREQ(v.GetCString(), "\xE3\x81\x82");
    buffer.Attach(bad.data(), static_cast<int32_t>(bad.size()));
    v.Read(buffer);
    // Each of the two bad bytes becomes its own replacement character, U+FFFD, and the 'x' after
    // them survives. Damage costs only the damaged bytes and not the whole string.
    EXPECT_STREQ(v.GetCString(), "\xEF\xBF\xBD\xEF\xBF\xBDx");

    // Longer than the maximum in strict mode.
    const Bytes longer = {3, 0, 0, 0, 0x05, 0x00, 0xFE, 0xFF, 0x00, 0x00, 'a', 'b', 'c', 'd', 'e'};
    // The limit of 4 is one less than the five characters stored. The failure arrives as
    // HToolsException, not as the HFileException raised for a reference, so a caller reading
    // values in strict mode has to expect both.
    SetArchiveMaxStringLength(4);
    SetArchiveStrictMode(1);
    buffer.Attach(longer.data(), static_cast<int32_t>(longer.size()));
    try {
        v.Read(buffer);
        FAIL() << "no exception";
    } catch (const HToolsException& e) {
        EXPECT_EQ(e.GetCode(), ToolsError::BadStoredData);
    }
}

}  // namespace
