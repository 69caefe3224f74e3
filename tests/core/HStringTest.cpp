/*
 * Pins down a UTF-8 string with shared, copy-on-write buffers and its byte-only relative
 * HByteString. Copies can use one buffer until one of them is edited, which is why many checks
 * compare text pointers and capacities. Positions and lengths are bytes; HString keeps multi-byte
 * characters whole when a position falls inside one, while HByteString cuts anywhere. Several
 * cases pass a string a pointer into its own buffer, which must still be read correctly while that
 * buffer is changed or replaced.
 */
#include "core/HString.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <unicode/coll.h>
#include <unicode/unistr.h>

#include "core/HException.h"

namespace {

// 'a', U+3042 (E3 81 82), 'b'
const char kA3042B[] = "a\xE3\x81\x82" "b";
const char kHiraganaA[] = "\xE3\x81\x82";

// Copies by length and not up to the terminator, so a wrong length or a stray NUL shows in the
// comparison.
std::string S(const HString& s) { return std::string(s.GetText(), static_cast<std::size_t>(s.GetLength())); }

TEST(HStringTest, EmptyStringOwnsNothing) {
    HString s;
    EXPECT_STREQ(s.GetText(), "");
    EXPECT_EQ(s.GetLength(), 0);
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(s.GetCapacity(), 0);
    HString t;
    EXPECT_EQ(s.GetText(), t.GetText());  // one shared static empty text
    // Length 0 is allowed without a buffer, while any other length has no room and throws.
    s.SetLength(0);
    EXPECT_THROW(s.SetLength(3), HInvalidArgumentException);
    EXPECT_THROW(s.GetAt(0), HInvalidArgumentException);
    EXPECT_EQ(s.GetLastChar(), 0);
    EXPECT_EQ(DecodeUTF8CharAt(s, 0), 0);
}

TEST(HStringTest, AssignTreatsNullAndLeadingNulAsEmpty) {
    HString s("hello");
    int capacity = s.GetCapacity();
    // Five characters and the terminator need 6 bytes, rounded up to 8.
    EXPECT_EQ(capacity, 8);
    s.Assign("", 5);
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(s.GetCapacity(), capacity);  // the buffer stays, length 0
    // A NUL in front makes the text empty, whatever length is given.
    s.Assign("\0xyz", 4);
    EXPECT_TRUE(s.IsEmpty());
    s.Assign(nullptr);
    EXPECT_TRUE(s.IsEmpty());
    s.Assign("abcdef", 3);
    EXPECT_EQ(S(s), "abc");
    s = "a much longer text than before";
    EXPECT_EQ(s.GetCapacity(), 32);  // 31 rounded up to a multiple of 8
    s = "short";
    EXPECT_EQ(s.GetCapacity(), 32);  // assignment never shrinks a private buffer
}

TEST(HStringTest, CopiesShareUntilWritten) {
    HString t("text");
    HString s;
    // The target has no buffer yet, so it can take a share of the source's buffer.
    s = t;
    EXPECT_EQ(s.GetText(), t.GetText());

    // The append first gives s a buffer of its own, so t keeps its text.
    s += "x";
    EXPECT_NE(s.GetText(), t.GetText());
    EXPECT_EQ(S(t), "text");
    EXPECT_EQ(S(s), "textx");

    // A target that already has a buffer gets a copy, not a share.
    HString u("other");
    u = t;
    EXPECT_NE(u.GetText(), t.GetText());
    EXPECT_EQ(S(u), "text");

    // An empty source is not shared; it empties the target.
    HString empty, v;
    v = empty;
    EXPECT_EQ(v.GetCapacity(), 0);
    u = empty;
    EXPECT_TRUE(u.IsEmpty());
    // Emptying keeps the private buffer for the next text.
    EXPECT_EQ(u.GetCapacity(), 8);

    // Every in-place edit unshares.
    HString w(t);
    w.MakeLower();
    HString x(t);
    x.SetAt(0, 'T');
    HString y(t);
    y.Truncate(2);
    HString z(t);
    z.Delete(0, 1);
    EXPECT_EQ(S(t), "text");
    EXPECT_EQ(S(x), "Text");
    EXPECT_EQ(S(y), "te");
    EXPECT_EQ(S(z), "ext");

    // The move leaves w empty but usable, which the next line checks on purpose.
    HString moved(std::move(w));
    EXPECT_TRUE(w.IsEmpty());
    EXPECT_EQ(S(moved), "text");
    // After Release the object is an ordinary empty string and can be filled again.
    moved.Release();
    EXPECT_TRUE(moved.IsEmpty());
    moved += "again";
    EXPECT_EQ(S(moved), "again");
}

TEST(HStringTest, SetLengthBoundsAndCharacterBoundary) {
    HString s(kA3042B, 4);  // 'a' U+3042
    EXPECT_EQ(s.GetCapacity(), 8);
    // The length must stay below the capacity of 8, since the terminator needs a byte too.
    EXPECT_THROW(s.SetLength(8), HInvalidArgumentException);
    EXPECT_THROW(s.SetLength(-1), HInvalidArgumentException);
    // Byte 2 lies inside the character at 1 to 3, so the cut moves back to 1.
    s.SetLength(2);
    EXPECT_EQ(S(s), "a");

    HString t(kA3042B, 4);
    // Truncate returns the length it really reached: 3 falls inside the character and becomes 1.
    EXPECT_EQ(t.Truncate(3), 1);
    EXPECT_EQ(S(t), "a");
    // A length beyond the text changes nothing.
    EXPECT_EQ(t.Truncate(5), 1);
    EXPECT_EQ(t.Truncate(0), 0);

    // Writing in place, then taking the length up to the first NUL.
    HString u;
    HStringData* data = u.GetBuffer(10, false, false);
    // Copies 9 bytes, the last being the NUL by which ReleaseBuffer finds the length.
    std::memcpy(data->Text(), "in place", 9);
    u.ReleaseBuffer();
    EXPECT_EQ(S(u), "in place");
    EXPECT_EQ(u.GetCapacity(), 16);
}

TEST(HStringTest, SubstringsKeepWholeCharacters) {
    HString s(kA3042B, 4);
    // Left widens where SetLength shortens: a cut inside the character moves forward to its end,
    // so all 4 bytes come back.
    EXPECT_EQ(S(s.Left(2)), std::string(kA3042B, 4));
    EXPECT_EQ(S(s.Right(2)), kHiraganaA);
    // Both ends move outward: the start from 2 back to 1, the end from 3 on to 4.
    EXPECT_EQ(S(s.Mid(2, 1)), kHiraganaA);
    EXPECT_EQ(S(s.MidFrom(2)), kHiraganaA);
    EXPECT_EQ(s.Left(4).GetText(), s.GetText());  // shared copies
    EXPECT_EQ(s.Mid(0, 99).GetText(), s.GetText());

    HString t("hello world");
    // A negative start becomes 0 and keeps the full count, so Mid(-3, 5) gives five characters and
    // not two. A start at or behind the length of 11 gives an empty string.
    const struct {
        HString result;
        const char* expected;
    } cases[] = {
        {t.Mid(-3, 5), "hello"},  {t.Mid(6, 99), "world"}, {t.Mid(11, 1), ""}, {t.Mid(12, 1), ""},
        {t.Mid(3, 0), ""},        {t.MidFrom(6), "world"},  {t.MidFrom(12), ""}, {t.Left(0), ""},
        {t.Left(-1), ""},         {t.Right(0), ""},         {t.Right(-1), ""},   {t.Right(5), "world"},
        {t.SpanExcluding(" "), "hello"}, {t.SpanExcluding(""), "hello world"},
        {t.SpanExcluding("h"), ""}, {HString().SpanExcluding("x"), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(S(c.result), c.expected);

    // A character cut off at the end of the text is not read past the text.
    HString broken("ab\xE3");
    EXPECT_EQ(S(broken.Left(3)), "ab\xE3");
    EXPECT_EQ(S(broken.Mid(2, 1)), "\xE3");
}

TEST(HStringTest, FindMovesStartBackToCharacterStart) {
    HString s(kA3042B);
    EXPECT_EQ(s.Find('b', 2), 4);
    EXPECT_EQ(s.FindText("b", 2), 4);
    EXPECT_EQ(s.Find(0x3042), 1);
    EXPECT_EQ(s.Find(0x3042, 3), 1);  // start 3 lies inside U+3042
    // The start may not equal the length: 5 is the end of this text.
    EXPECT_EQ(s.Find('b', 5), -1);
    EXPECT_EQ(s.Find('b', -1), -1);
    EXPECT_EQ(s.Find('z'), -1);
    EXPECT_EQ(s.FindText(""), -1);
    EXPECT_EQ(s.FindText(nullptr), -1);
    EXPECT_EQ(s.FindText(s.GetText()), 0);
    EXPECT_EQ(HString().Find('a'), -1);

    HString mixed("Hello WORLD");
    EXPECT_EQ(mixed.FindNoCase('w'), 6);
    EXPECT_EQ(mixed.Find('w'), -1);
    EXPECT_EQ(mixed.FindTextNoCase("world"), 6);
    EXPECT_EQ(mixed.FindText("world"), -1);
    // The only match starts at 2, before the start position 3.
    EXPECT_EQ(mixed.FindTextNoCase("LLO", 3), -1);
}

TEST(HStringTest, ReverseFindReturnsLastStartBeforeEnd) {
    HString s("abab");
    // The end limits where a match may start: the a at 2 is not below 2, so the one at 0 is found.
    EXPECT_EQ(s.ReverseFind('a', 2), 0);
    EXPECT_EQ(s.ReverseFind('a'), 2);
    // An end behind the length of 4 finds nothing; it is not cut down to the length.
    EXPECT_EQ(s.ReverseFind('a', 5), -1);
    EXPECT_EQ(s.ReverseFind('a', 0), -1);
    EXPECT_EQ(s.ReverseFindText("ba", 2), 1);  // may run past end
    EXPECT_EQ(s.ReverseFindText("bab", 3), 1);
    EXPECT_EQ(s.ReverseFindText("abc"), -1);
    EXPECT_EQ(s.ReverseFindText(HString("ab")), 2);
    EXPECT_EQ(s.ReverseFindText(s), 0);
    HString t(kA3042B);
    EXPECT_EQ(t.ReverseFind(0x3042), 1);
    // The end 3 falls inside the multi-byte character, and the a before it is still found.
    EXPECT_EQ(t.ReverseFind('a', 3), 0);
    EXPECT_EQ(HString().ReverseFind('a'), -1);
}

TEST(HStringTest, AppendAndInsert) {
    HString s;
    EXPECT_EQ(s.Append("abc"), 3);
    // Nothing is added, and the unchanged length comes back.
    EXPECT_EQ(s.Append(nullptr), 3);
    EXPECT_EQ(s.Append("\0zz", 3), 3);
    EXPECT_EQ(s.Append("defgh", 2), 5);
    EXPECT_EQ(s.GetCapacity(), 8);
    s += "123456";  // grows by doubling: 16
    EXPECT_EQ(S(s), "abcde123456");
    // 5 + 6 characters and the terminator need 12 bytes, so 8 is doubled once.
    EXPECT_EQ(s.GetCapacity(), 16);

    // Appending the string to itself reads from the old buffer.
    HString self("xyz");
    self.AppendString(self);
    EXPECT_EQ(S(self), "xyzxyz");
    // The source is "yz" in the string's own buffer. Eight characters and the terminator no longer
    // fit into 8 bytes, so the old buffer must last until the copy is done.
    self.Append(self.GetText() + 4);
    EXPECT_EQ(S(self), "xyzxyzyz");

    EXPECT_EQ(S(ConcatString(HString("ab"), HString("cd"))), "abcd");
    HString left("left");
    HString joined = ConcatString(left, HString());
    // With nothing to add, the result shares the buffer of the left side.
    EXPECT_EQ(joined.GetText(), left.GetText());

    HString t("ac");
    EXPECT_EQ(t.Insert(1, "b"), 3);
    // A position equal to the length appends; one further, as in the next call, is refused and
    // returns the old length.
    EXPECT_EQ(t.Insert(3, "d"), 4);
    EXPECT_EQ(t.Insert(5, "x"), 4);
    EXPECT_EQ(t.Insert(-1, "x"), 4);
    EXPECT_EQ(t.Insert(0, nullptr), 4);
    EXPECT_EQ(S(t), "abcd");
    HString u(kA3042B);
    u.Insert(2, "-");  // inside U+3042: goes before it
    EXPECT_EQ(S(u), "a-\xE3\x81\x82" "b");
    HString empty;
    EXPECT_EQ(empty.Insert(0, "new"), 3);
    EXPECT_EQ(empty.InsertChar(3, 0x3042), 6);
    EXPECT_EQ(S(empty), "new\xE3\x81\x82");
    HString none;
    EXPECT_EQ(none.InsertChar(0, 'z'), 1);
    // D800 is a surrogate and has no UTF-8 form, so nothing is inserted.
    EXPECT_EQ(none.InsertChar(0, 0xD800), 1);
}

TEST(HStringTest, InsertOfOwnTextSurvivesGrowth) {
    HString s("abcdefg");  // capacity 8: inserting must grow
    s.Insert(1, s.GetText(), -1);
    EXPECT_EQ(S(s), "aabcdefgbcdefg");
    HString t("0123456789");
    // Thirteen characters fit into the present 16 bytes, so the text is shifted within the buffer.
    // The source 567 lies in the part that moves and must be taken before it does.
    t.Insert(0, t.GetText() + 5, 3);
    EXPECT_EQ(S(t), "5670123456789");
}

TEST(HStringTest, CodePointsAndTheirUtf8Forms) {
    HString s("x");
    EXPECT_EQ(s.AppendChar(0xD800), 1);
    EXPECT_EQ(s.AppendChar(0x110000), 1);
    EXPECT_EQ(s.AppendChar(0x1F600), 5);
    EXPECT_EQ(S(s), "x\xF0\x9F\x98\x80");
    EXPECT_EQ(s.GetLastChar(), 0x1F600);
    // Offset 3 is inside the four-byte character at 1 to 4, which is decoded from its start.
    EXPECT_EQ(DecodeUTF8CharAt(s, 3), 0x1F600);
    // The cast selects the overload for code points. E9 takes two bytes, so the length goes from 5
    // to 7.
    s += static_cast<uint32_t>(0xE9);
    EXPECT_EQ(s.GetLastChar(), 0xE9);
    EXPECT_EQ(s.GetLength(), 7);

    s.AssignChar(0x3042);
    EXPECT_EQ(S(s), kHiraganaA);
    // An assignment that cannot be encoded empties the string, while AppendChar leaves it as it
    // was.
    s.AssignChar(0xDFFF);
    EXPECT_TRUE(s.IsEmpty());

    HString t("abcd");
    EXPECT_EQ(t.GetAt(4), 0);  // the terminator, below the capacity
    EXPECT_THROW(t.GetAt(-1), HInvalidArgumentException);
    // The limit is the capacity of 8, not the length of 4.
    EXPECT_THROW(t.GetAt(8), HInvalidArgumentException);
}

TEST(HStringTest, SetAtReplacesWholeCharacters) {
    HString s(kA3042B);
    // Byte 2 belongs to the three-byte character, which is replaced as a whole: 5 bytes become 3.
    s.SetAt(2, 'x');
    EXPECT_EQ(S(s), "axb");
    s.SetAt(1, 0x3042);
    EXPECT_EQ(S(s), kA3042B);
    // Behind the end the gap is filled with blanks: the length is 5, so bytes 5 and 6 are padded
    // and z goes to 7.
    s.SetAt(7, 'z');
    EXPECT_EQ(S(s), "a\xE3\x81\x82" "b  z");
    // A NUL cuts the text at the start of the character, here at 1, although 3 was given.
    s.SetAt(3, 0);
    EXPECT_EQ(S(s), "a");
    s.SetAt(0, 0x110000);
    EXPECT_EQ(S(s), "a");
    s.SetAt(-1, 'q');
    EXPECT_EQ(S(s), "a");
    HString empty;
    // An empty string is not padded or extended, not even at position 0.
    empty.SetAt(0, 'a');
    EXPECT_TRUE(empty.IsEmpty());
}

TEST(HStringTest, DeleteRemovesWholeCharacters) {
    HString s(kA3042B);
    // One byte is asked for, but the whole character goes: 5 - 3 = 2.
    EXPECT_EQ(s.Delete(1, 1), 2);
    EXPECT_EQ(S(s), "ab");
    HString t("hello");
    // The count is limited to what is left, and the new length is returned.
    EXPECT_EQ(t.Delete(3, 99), 3);
    EXPECT_EQ(S(t), "hel");
    EXPECT_EQ(t.Delete(3, 1), 3);
    EXPECT_EQ(t.Delete(0, 0), 3);
    EXPECT_EQ(t.Delete(0, 3), 0);
    EXPECT_EQ(t.GetCapacity(), 8);
    EXPECT_EQ(HString().Delete(0, 1), 0);
}

TEST(HStringTest, RemoveAndReplace) {
    HString s("a--b--c");
    EXPECT_EQ(s.Remove("--"), 2);
    EXPECT_EQ(S(s), "abc");
    HString runs("aaaa");
    // Matches do not overlap: the search goes on behind each removed pair, which makes two.
    EXPECT_EQ(runs.Remove("aa"), 2);
    EXPECT_TRUE(runs.IsEmpty());
    HString own("self");
    EXPECT_EQ(own.Remove(own.GetText()), 1);
    EXPECT_TRUE(own.IsEmpty());
    HString part("abcabc");
    // The pattern lies in the text that closes up as matches go, so its bytes must not be read
    // from there after the first change.
    EXPECT_EQ(part.Remove(part.GetText() + 3, 2), 2);  // "ab" from its own text
    EXPECT_EQ(S(part), "cc");
    EXPECT_EQ(part.Remove("toolong"), 0);
    // A pattern taken from the own text but reaching past its end occurs
    // nowhere in it: nothing is removed.
    HString tail("abcabc");
    EXPECT_EQ(tail.Remove(tail.GetText() + 1, 6), 0);
    EXPECT_EQ(S(tail), "abcabc");

    HString r("aaa");
    // The inserted text is not searched again, so three matches stay three.
    EXPECT_EQ(r.Replace("a", -1, "aa", -1), 3);
    EXPECT_EQ(S(r), "aaaaaa");
    HString shrink("one two one");
    EXPECT_EQ(shrink.ReplaceAll("one", "1"), 2);
    EXPECT_EQ(S(shrink), "1 two 1");
    EXPECT_EQ(shrink.ReplaceAll("1 ", ""), 1);
    EXPECT_EQ(S(shrink), "two 1");
    EXPECT_EQ(shrink.ReplaceAll(nullptr, "x"), 0);
    HString mirror("ab");
    // The replacement is the string's own old text "ab", so the b becomes ab and gives aab.
    EXPECT_EQ(mirror.Replace("b", 1, mirror.GetText(), 2), 1);
    EXPECT_EQ(S(mirror), "aab");

    HString chars("a.b.c");
    EXPECT_EQ(chars.ReplaceChar('.', '/'), 2);
    EXPECT_EQ(S(chars), "a/b/c");
    // Each replaced character grows from one byte to three.
    EXPECT_EQ(chars.ReplaceChar('/', 0x3042), 2);
    EXPECT_EQ(S(chars), "a\xE3\x81\x82" "b\xE3\x81\x82" "c");
    EXPECT_EQ(chars.ReplaceChar(0x3042, '-'), 2);
    EXPECT_EQ(S(chars), "a-b-c");
    // A code point without a UTF-8 form is not written, and nothing is lost.
    EXPECT_EQ(chars.ReplaceChar(0x3042, 0xD800), 0);
    EXPECT_EQ(chars.ReplaceChar('-', 0x110000), 0);
    EXPECT_EQ(S(chars), "a-b-c");
}

TEST(HStringTest, CaseAndWhiteSpace) {
    HString s(" \t\r\nMiXeD \xE3\x80\x80 \x0B");
    // Removes the vertical tab and the blank behind U+3000 and then stops, so the blank before it
    // stays too.
    s.TrimRight();
    EXPECT_EQ(S(s), " \t\r\nMiXeD \xE3\x80\x80");  // U+3000 is not white space
    s.TrimLeft();
    s.MakeLower();
    EXPECT_EQ(S(s), "mixed \xE3\x80\x80");
    HString blank("   ");
    blank.TrimLeft();
    EXPECT_TRUE(blank.IsEmpty());
    blank = "\t \n";
    blank.TrimRight();
    EXPECT_TRUE(blank.IsEmpty());
}

TEST(HStringTest, FormatReadsItsOwnTextAndRejectsBadFormats) {
    HString s("abc");
    // The argument is the string's own text, so the result must be complete before the old buffer
    // is overwritten.
    EXPECT_EQ(s.Format("%s!", s.GetText()), 4);
    EXPECT_EQ(S(s), "abc!");
    // %05.1f fills up to five places with zeros and gives 003.1, so the total is 3 + 1 + 5 + 1 + 1
    // = 11.
    EXPECT_EQ(s.Format("%d-%05.1f-%c", static_cast<int32_t>(-42), 3.14159, 'z'), 11);
    EXPECT_EQ(S(s), "-42-003.1-z");
    EXPECT_EQ(s.Format("ab%cde", 0), 2);  // a formatted NUL ends the text
    EXPECT_EQ(S(s), "ab");
    EXPECT_EQ(s.Format(nullptr), 0);
    EXPECT_TRUE(s.IsEmpty());
    std::string wide(600, 'w');
    EXPECT_EQ(s.Format("%s", wide.c_str()), 600);
    EXPECT_EQ(S(s), wide);
    // A width beyond what printf can measure.
    const std::string tooWide = "%2147483648d";
    EXPECT_THROW(s.Format(tooWide.c_str(), 1), HInvalidArgumentException);
    // A failed Format leaves the previous text in place.
    EXPECT_EQ(S(s), wide);
}

TEST(HStringTest, CompareRules) {
    HString empty, x("x"), abc("abc");
    EXPECT_EQ(empty.Compare(nullptr), 0);
    EXPECT_EQ(x.Compare(nullptr), 1);
    EXPECT_EQ(x.Compare(""), 1);
    EXPECT_EQ(empty.Compare("x"), -1);
    EXPECT_EQ(abc.Compare(abc.GetText()), 0);
    EXPECT_EQ(abc.Compare("abd"), -1);
    EXPECT_EQ(abc.Compare("ab"), 1);
    // Only the first two bytes of each side are compared, and these are equal.
    EXPECT_EQ(abc.Compare("abd", 2), 0);
    EXPECT_LT(abc.Compare("abd", 3), 0);
    // As a signed char E3 would be negative and sort before a.
    EXPECT_EQ(HString("\xE3").Compare("a"), 1);  // unsigned bytes
    EXPECT_EQ(abc.CompareNoCase("ABC"), 0);
    EXPECT_LT(abc.CompareNoCase("ABD"), 0);
    EXPECT_EQ(abc.CompareNoCase("ABX", 2), 0);
    EXPECT_EQ(HString("a").CompareChar('a'), 0);
    // The whole text is compared with the one character, not just its start.
    EXPECT_NE(HString("ab").CompareChar('a'), 0);
    EXPECT_EQ(HString(kHiraganaA).CompareChar(0x3042), 0);
}

TEST(HStringTest, CollateWithAndWithoutCollator) {
    HString s("b");
    EXPECT_EQ(s.Collate(nullptr, "a"), 1);
    UErrorCode status = U_ZERO_ERROR;
    icu::Collator* collator = icu::Collator::createInstance(icu::Locale::getJapanese(), status);
    ASSERT_TRUE(U_SUCCESS(status));
    // At primary strength the collator ignores case, so abc and ABC are equal.
    collator->setStrength(icu::Collator::PRIMARY);
    EXPECT_EQ(HString("abc").Collate(collator, "ABC"), 0);
    EXPECT_EQ(HString("a").Collate(collator, "b"), -1);
    EXPECT_EQ(HString("b").Collate(collator, "abc", 1), 1);
    // createInstance hands the collator to its caller, and Collate only borrows it.
    delete collator;
}

TEST(HStringTest, UnicodeRoundTrip) {
    HString s(kA3042B);
    icu::UnicodeString u;
    s.ToUnicodeString(u);
    EXPECT_EQ(u.length(), 3);
    EXPECT_EQ(u.charAt(1), 0x3042);
    // Three UTF-16 units become seven bytes: the buffer is taken again.
    icu::UnicodeString wide = icu::UnicodeString::fromUTF8("\xE3\x81\x82\xE3\x81\x84\xF0\x9F\x98\x80");
    HString t("x");
    // The four UTF-16 units, two of them for the last character, need 3 + 3 + 4 = 10 bytes, more
    // than the 8 that "x" had taken.
    t.AssignUnicode(wide);
    EXPECT_EQ(S(t), "\xE3\x81\x82\xE3\x81\x84\xF0\x9F\x98\x80");
    t.AssignUnicode(icu::UnicodeString());
    EXPECT_TRUE(t.IsEmpty());
}

TEST(HStringTest, BufferAcquisitionCapacities) {
    HString s;
    HStringData* data = s.GetBuffer(0, true, true);
    EXPECT_EQ(data->capacity, 8);
    EXPECT_EQ(data->refs, 1);
    data = s.GetBuffer(9, true, true);
    EXPECT_EQ(data->capacity, 16);
    // With both flags set the buffer grows by doubling: 41 bytes are needed, so 16 goes by 32 to
    // 64. With both off, as for 65, the need of 66 is only rounded up to 72.
    data = s.GetBuffer(40, true, true);
    EXPECT_EQ(data->capacity, 64);
    data = s.GetBuffer(65, false, false);
    EXPECT_EQ(data->capacity, 72);
    // The rounded size would not fit into an int. The call throws and the old buffer stays.
    EXPECT_THROW(s.GetBuffer(0x7FFFFFFF, false, false), HBadAllocException);
    EXPECT_EQ(s.GetCapacity(), 72);

    HString shared("keep");
    HString other(shared);
    // Gives other its own copy with the same text and capacity, so that writing through the
    // pointer does not reach shared.
    char* w = other.MakeWritable();
    EXPECT_NE(w, shared.GetText());
    EXPECT_EQ(other.GetCapacity(), shared.GetCapacity());
    EXPECT_STREQ(w, "keep");
    HString none;
    EXPECT_STREQ(none.MakeWritable(), "");
}

TEST(HByteStringTest, BytesWithoutCharacterBoundaries) {
    HByteString b(kA3042B);
    b.SetLength(2);
    EXPECT_EQ(b.GetLength(), 2);  // no moving back to a character start
    EXPECT_EQ(std::string(b.GetText(), 2), "a\xE3");
    HByteString m(kA3042B);
    // Takes the middle byte of the character alone, where HString would return all three.
    EXPECT_EQ(std::string(m.Mid(2, 1).GetText()), "\x81");
    EXPECT_EQ(m.Mid(0, 5).GetText(), m.GetText());
    EXPECT_EQ(m.FindText("b"), 4);

    HByteString c;
    c += "ab";
    c += 'c';
    EXPECT_STREQ(c.GetText(), "abc");
    c.SetAt(5, 'z');
    EXPECT_STREQ(c.GetText(), "abc  z");
    // Writing a NUL shortens the text to that position.
    c.SetAt(1, '\0');
    EXPECT_EQ(c.GetLength(), 1);

    char* raw = c.GetBufferSetLength(3);
    std::memcpy(raw, "\x82\xA0\x82", 3);
    // The given length is taken as it is, so bytes that are not valid UTF-8 are kept unchanged.
    c.ReleaseBuffer(3);
    EXPECT_EQ(c.GetLength(), 3);
    EXPECT_EQ(static_cast<unsigned char>(c.GetText()[0]), 0x82);

    HByteString shared(c);
    EXPECT_EQ(shared.GetText(), c.GetText());
    // Appending unshares first, so c keeps its 3 bytes.
    shared.AppendChar('!');
    EXPECT_EQ(c.GetLength(), 3);
    EXPECT_THROW(shared.SetLength(64), HInvalidArgumentException);
}

}  // namespace
