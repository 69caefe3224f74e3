/*
 * Takes line-oriented text apart and puts it together: wraps and quotes lines, reads values from
 * blocks of name-prefixed lines and splits text into lists. Wrapping uses two shared ICU
 * iterators, one for line breaks and one for characters, so a LineText must live as long as its
 * line is being measured. WrapText and QuoteLines build their result apart, so the output may be
 * the input string. Smaller helpers convert numeric text, cut file extensions and build image
 * tags.
 */
#include "app/LRTextUtil.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <cstdlib>
#include <cstring>

#include "core/HCharset.h"
#include "core/HItems.h"
#include "core/HValue.h"
#include "core/TextEncoders.h"
#include "core/TextUtils.h"
#include "markup/LinkMarkup.h"
#include "objdb/HVector.h"
#include "system/HEnvObject.h"
#include "system/HGeneralSystem.h"

namespace {

// A UText over one line for the shared break iterators. On leaving, both
// iterators are pointed at an empty text so that neither keeps a reference
// to the line's buffer.
class LineText {
public:
    LineText(const char* text, int length)
    {
        UErrorCode status = U_ZERO_ERROR;
        utext_openUTF8(&m_text, text, length, &status);
        m_ok = U_SUCCESS(status);
    }
    ~LineText()
    {
        // Static because the shared iterators go on referring to these bytes after this object is
        // gone.
        static const char kEmpty[] = "";
        UErrorCode status = U_ZERO_ERROR;
        UText empty = UTEXT_INITIALIZER;
        utext_openUTF8(&empty, kEmpty, 0, &status);
        if (U_SUCCESS(status)) {
            GetLineBreakIterator(&empty);
            GetCharacterBreakIterator(&empty);
        }
        utext_close(&empty);
        utext_close(&m_text);
    }
    LineText(const LineText&) = delete;
    LineText& operator=(const LineText&) = delete;

    UText* Get() { return m_ok ? &m_text : nullptr; }

private:
    UText m_text = UTEXT_INITIALIZER;
    bool m_ok = false;
};

// Wraps one line (without its line end) into out and answers where the
// unemitted rest of the line starts.
int WrapLine(const char* line, int length, int width, HString& out)
{
    if (length == 0)
        return 0;
    LineText text(line, length);
    if (text.Get() == nullptr)
        return 0;
    icu::BreakIterator* breaks = GetLineBreakIterator(text.Get());
    icu::BreakIterator* clusters = GetCharacterBreakIterator(text.Get());
    if (breaks == nullptr || clusters == nullptr)
        return 0;

    int start = 0;  // first byte not emitted yet
    int pos = 0;    // end of the part of the line that fits
    int used = 0;   // columns from start to the end of the piece measured
    // With width 10, "hello world foo" is measured as "hello ", "world " and "foo". The second
    // piece brings used to 12, so "hello " and a line end go out and start moves to 6. The rest
    // takes 9 columns, so 6 is returned and "world foo" is left to the caller.
    for (;;) {
        int next = pos < length ? breaks->following(pos) : icu::BreakIterator::DONE;
        int end = next == icu::BreakIterator::DONE || next > length ? length : next;
        used += GetDisplayWidth(line + pos, end - pos);
        if (used <= width) {
            if (next == icu::BreakIterator::DONE)
                return start;
            pos = next;
            continue;
        }
        if (pos != start) {
            // The piece that did not fit starts the next line.
            out.Append(line + start, pos - start);
            if (pos != length)
                out += "\n";
            start = pos;
            used = 0;
            continue;
        }
        // One piece wider than the whole width: cut it between characters.
        used = 0;
        int reached = start;
        // With width 3, abcdefgh goes out as abc and def, and gh is left over. Cutting at
        // character boundaries keeps a multi-byte character, or a letter with its combining marks,
        // in one piece.
        for (;;) {
            int after = clusters->following(reached);
            if (after == icu::BreakIterator::DONE || after > length)
                return start;  // the rest fits after all
            int cluster = GetDisplayWidth(line + reached, after - reached);
            if (used + cluster > width)
                break;
            used += cluster;
            reached = after;
        }
        // Without this return the loop would repeat from the same place for ever, for example with
        // a two-column character and width 1.
        if (reached == start)
            return start;  // not even one character fits
        out.Append(line + start, reached - start);
        if (reached != length)
            out += "\n";
        start = pos = reached;
        used = 0;
    }
}

bool IsTrimByte(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Calls take(begin, length) for every line of text without its line end
// ("\n", with a "\r" right before it), the last one even when it has none.
template <class F>
void ForEachLine(const char* text, F take)
{
    // The text "a\r\nb\n" gives a, b and a final empty line, since what follows the last line end
    // counts as a line; both callers drop empty ones.
    if (text == nullptr)
        return;
    const char* p = text;
    for (;;) {
        const char* nl = std::strchr(p, '\n');
        int length = nl != nullptr ? static_cast<int>(nl - p) : static_cast<int>(std::strlen(p));
        if (nl != nullptr && length > 0 && p[length - 1] == '\r')
            --length;
        take(p, length);
        if (nl == nullptr)
            return;
        p = nl + 1;
    }
}

// An optional sign, digits with at most one ".", and at least one digit.
bool HoldsDecimalNumber(const char* text)
{
    // Stricter than strtod, which also takes exponents, hexadecimal and inf: -.5 and 1. pass,
    // while 1e5, a lone point and the empty text do not.
    const char* p = text;
    if (*p == '+' || *p == '-')
        ++p;
    int digits = 0;
    bool point = false;
    for (; *p != '\0'; ++p) {
        if (*p >= '0' && *p <= '9') {
            ++digits;
        } else if (*p == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    return digits > 0;
}

}  // namespace

// A width of 0 or less copies the text untouched. Otherwise CR LF line ends come out as LF, and a
// line end closing the text is kept.
void WrapText(const HString& text, HString& out, int width)
{
    if (width <= 0) {
        out = text;
        return;
    }
    HString result;
    const char* p = text.GetText();
    const char* end = p + text.GetLength();
    while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        int length = nl != nullptr ? static_cast<int>(nl - p) : static_cast<int>(end - p);
        if (nl != nullptr && length > 0 && p[length - 1] == '\r')
            --length;
        // Each line on its own copy: the iterators need the line alone.
        HString line(p, length);
        // WrapLine leaves the last part of the line unemitted, so it must be appended here; that
        // is the whole line when nothing was wrapped.
        int rest = WrapLine(line.GetText(), line.GetLength(), width, result);
        result.Append(line.GetText() + rest, line.GetLength() - rest);
        if (nl == nullptr)
            break;
        result += "\n";
        p = nl + 1;
    }
    out = result;
}

// A text ending in a line end gets one more prefix after it, and an empty text becomes the prefix
// alone. Line ends are copied as they are, CR included.
void QuoteLines(const HString& text, HString& out, const char* prefix)
{
    HString result;
    const char* p = text.GetText();
    const char* end = p + text.GetLength();
    for (;;) {
        result += prefix != nullptr ? prefix : "";
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        if (nl == nullptr) {
            result.Append(p, static_cast<int>(end - p));
            break;
        }
        result.Append(p, static_cast<int>(nl - p) + 1);
        p = nl + 1;
    }
    out = result;
}

// Answers 0 for a blank name, -1 when nothing is found, otherwise the offset where the value ends.
// That offset lies before the line end, so a search continued from it still sees the "\n" that
// begins the next line.
int GetLineValue(const HString& blockText, const char* name, int start, HString& out)
{
    // A shared copy, so that out may be the block itself.
    const HString block(blockText);
    out = "";
    if (name == nullptr || IsBlankText(name))
        return 0;
    const int nameLength = static_cast<int>(std::strlen(name));
    const int length = block.GetLength();
    const char* text = block.GetText();
    if (start < 0)
        start = 0;
    if (start > length)
        return -1;
    int valueStart = -1;
    // The first line has no "\n" before it and needs its own comparison. In "A: 1\r\nB: 2" the
    // name "B: " is found through the "\n" at 5, its value starts at 9 and 10 is returned; "A: "
    // matches here, yields 1 and returns 4.
    if (start == 0 && length >= nameLength && std::memcmp(text, name, static_cast<size_t>(nameLength)) == 0) {
        valueStart = nameLength;
    } else {
        HString pattern("\n");
        pattern += name;
        int found = block.FindText(pattern.GetText(), start);
        if (found < 0)
            return -1;
        valueStart = found + 1 + nameLength;
    }
    const char* nl = static_cast<const char*>(
        std::memchr(text + valueStart, '\n', static_cast<size_t>(length - valueStart)));
    if (nl == nullptr) {
        out.Assign(text + valueStart, length - valueStart);
        return length;
    }
    int valueEnd = static_cast<int>(nl - text);
    if (valueEnd > valueStart && text[valueEnd - 1] == '\r')
        --valueEnd;
    out.Assign(text + valueStart, valueEnd - valueStart);
    return valueEnd;
}

// A name that is present with an empty value counts as absent.
bool HasLineValue(const HString& block, const char* name, HString& out)
{
    return GetLineValue(block, name, 0, out) > 0 && !out.IsEmpty();
}

// Adds to the list without clearing it, so the answer is also true when entries were there before
// the call. Empty values are passed over but do not end the search.
bool GetLineValues(const HString& block, const char* name, StringList& list)
{
    if (name != nullptr && !IsBlankText(name)) {
        HString value;
        int pos = 0;
        while ((pos = GetLineValue(block, name, pos, value)) > 0) {
            if (!value.IsEmpty())
                list.AddTail(value);
        }
    }
    return list.GetCount() != 0;
}

void SplitLines(StringList& list, const char* text)
{
    list.RemoveAll();
    ForEachLine(text, [&list](const char* line, int length) {
        if (length > 0)
            list.AddText(line, length);
    });
}

// Splitting " a , ,b" at "," gives a, an empty entry and b: unlike SplitLines it keeps empty
// pieces, so positions hold. Null text gives one empty entry, and without a separator the whole
// trimmed text is the only one.
void SplitAndTrim(StringList& list, const char* text, const char* separator)
{
    list.RemoveAll();
    const char* p = text != nullptr ? text : "";
    const size_t separatorLength = separator != nullptr ? std::strlen(separator) : 0;
    for (;;) {
        const char* found = separatorLength > 0 ? std::strstr(p, separator) : nullptr;
        const char* end = found != nullptr ? found : p + std::strlen(p);
        const char* a = p;
        const char* b = end;
        while (a < b && IsTrimByte(*a))
            ++a;
        while (b > a && IsTrimByte(b[-1]))
            --b;
        // An explicit empty string: appending a zero-length text must not
        // read past the piece.
        if (b > a)
            list.AddText(a, static_cast<int32_t>(b - a));
        else
            list.AddTail(HString());
        if (found == nullptr)
            return;
        p = found + separatorLength;
    }
}

void SetListLines(HVector& vector, const char* text)
{
    vector.RemoveAll();
    ForEachLine(text, [&vector](const char* line, int length) {
        if (length > 0)
            vector.Add(HValue(HString(line, length)));
    });
}

bool IsNumberValue(const HValue& value)
{
    switch (value.GetType()) {
    case HValue::kInt:
    case HValue::kDouble:
        return true;
    case HValue::kString:
        return IsIntegerText(value.GetCString(), value.GetTextLength()) ||
               IsNumberText(value.GetCString(), value.GetTextLength());
    default:
        return false;
    }
}

// False does not mean that the value is no number: an int or a double also gets false and is left
// alone. Integers are tried first, so "12" becomes an int and "12.5" a double.
bool ToNumberValue(HValue& value)
{
    if (value.GetType() != HValue::kString)
        return false;
    const char* text = value.GetCString();
    if (IsIntegerText(text, value.GetTextLength())) {
        value.SetInt(value.GetInt());
        return true;
    }
    if (!HoldsDecimalNumber(text))
        return false;
    // The C locale's conversion (the process never changes LC_NUMERIC).
    value.SetDouble(std::strtod(text, nullptr));
    return true;
}

// For a.tar.gz the result is gz. Since out is emptied first, it holds nothing old when false is
// returned.
bool GetFileExtension(const char* fileName, HString& out)
{
    out = "";
    if (fileName == nullptr)
        return false;
    const char* dot = std::strrchr(fileName, '.');
    if (dot == nullptr || dot[1] == '\0')
        return false;
    out = dot + 1;
    return true;
}

void MakeImageTag(HGeneralSystem& system, const char* fileName, bool border, int width, int height, HString& out,
                  const char* className, const char* alt)
{
    HImageTag tag;
    system.MakeExternalPath(tag.url, "image");
    tag.url += "/";
    tag.url += fileName != nullptr ? fileName : "";
    tag.alt = alt != nullptr ? alt : "";
    tag.width = width;
    tag.height = height;
    tag.noBorder = border;
    tag.absMiddle = UserAgentIsMSIE();
    tag.className = className;
    out = ImageTag(tag);
}

// Searches from the front, so a repeated id answers its first index; -1 means absent.
int FindIdIndex(uint32_t id, const std::vector<uint32_t>& ids)
{
    for (size_t i = 0; i < ids.size(); ++i) {
        if (ids[i] == id)
            return static_cast<int>(i);
    }
    return -1;
}
