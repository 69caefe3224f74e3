/*
 * Serves text operations to scripts: counting, cutting, trimming, searching, replacing, escaping,
 * URL coding, and turning objects and times into text. CallMethod looks the name up in the method
 * table, the handler reads its arguments by position, and the answer goes out through the shared
 * command result. The handlers keep nothing between calls; StrMid also leaves a count in a request
 * argument. Character positions are found by stepping over UTF-8 sequences with NextChar, while
 * StrMidLong takes a byte offset. Handlers that check the argument count answer the shared empty
 * value when there are too few.
 */
#include "commands/HStringCommand.h"

#include <cstring>
#include <string>
#include <vector>

#include "commands/HObjectJson.h"
#include "core/HCharset.h"
#include "core/HString.h"
#include "core/TextEncoders.h"
#include "core/TextUtils.h"

namespace {

using Method = HCommandMethod<HStringCommand>;

// Binds the names scripts use to the handlers; a handler without an entry cannot be reached
// through CallMethod. Some names share one helper and give equal results, such as JSEncode with
// JSEscape and HtmlEscape with StrSanitize.
const Method kMethods[] = {
    {"StrLen", &HStringCommand::StrLen},
    {"StrHead", &HStringCommand::StrHead},
    {"StrMid", &HStringCommand::StrMid},
    {"Chop", &HStringCommand::Chop},
    {"Trim", &HStringCommand::Trim},
    {"StrFind", &HStringCommand::StrFind},
    {"IsMultiLine", &HStringCommand::IsMultiLine},
    {"StrReplace", &HStringCommand::StrReplace},
    {"StrMidLong", &HStringCommand::StrMidLong},
    {"Encode", &HStringCommand::Encode},
    {"Decode", &HStringCommand::Decode},
    {"JSEncode", &HStringCommand::JSEncode},
    {"Capital", &HStringCommand::Capital},
    {"Normalize", &HStringCommand::Normalize},
    {"DevideBySpace", &HStringCommand::DevideBySpace},
    {"LineFeed", &HStringCommand::LineFeed},
    {"HtmlEscape", &HStringCommand::HtmlEscape},
    {"JSEscape", &HStringCommand::JSEscape},
    {"EscapeQuote", &HStringCommand::EscapeQuote},
    {"MakeLower", &HStringCommand::MakeLower},
    {"EncodeURLEncode", &HStringCommand::EncodeURLEncode},
    {"DecodeURLEncode", &HStringCommand::DecodeURLEncode},
    {"StrSanitize", &HStringCommand::StrSanitize},
    {"CensorURLFileName", &HStringCommand::CensorURLFileName},
    {"ToJson", &HStringCommand::ToJson},
    {"FormatHighlight", &HStringCommand::FormatHighlight},
    {"FormatISO8601", &HStringCommand::FormatISO8601},
};

// Index labels of "Capital", 1 to 62; "" marks an empty slot.
const char* const kCapitalLabels[62] = {
    "あ", "か", "さ", "た", "な", "は", "ま", "や", "ら", "わ",  //
    "あ", "い", "う", "え", "お", "か", "き", "く", "け", "こ",  //
    "さ", "し", "す", "せ", "そ", "た", "ち", "つ", "て", "と",  //
    "な", "に", "ぬ", "ね", "の", "は", "ひ", "ふ", "へ", "ほ",  //
    "ま", "み", "む", "め", "も", "や", "ゆ", "よ", "",   "",    //
    "ら", "り", "る", "れ", "ろ", "わ", "を", "ん", "",   "",    //
    "ABC", "記号",
};
// Answer of "Capital" for an index outside the label table.
const char kAllLabel[] = "すべて";

bool HasArguments(HArgs& arguments, int count) { return arguments.GetCount() >= count; }

// The offset of the character after the one that starts at pos.
int NextChar(const char* text, int length, int pos)
{
    // Needs pos < length. The step is at least one byte, so loops over the text end, and it is cut
    // at length for a sequence broken off at the end: with length 2 and a three-byte lead at 1,
    // the sum 4 becomes 2.
    const int next = pos + Utf8LeadLength(static_cast<unsigned char>(text[pos]));
    return next < length ? next : length;
}

// The offset where character index starts; length when the text has no
// more characters.
int CharOffset(const char* text, int length, int index)
{
    // For "aあb", five bytes long, index 2 steps 0, 1, 4 and answers 4. An index of zero or less
    // answers 0.
    int pos = 0;
    for (int i = 0; i < index && pos < length; ++i)
        pos = NextChar(text, length, pos);
    return pos;
}

int CountChars(const char* text, int length)
{
    int count = 0;
    for (int pos = 0; pos < length; pos = NextChar(text, length, pos))
        ++count;
    return count;
}

const HValue& EncodeArgument(HArgs& arguments)
{
    HString text = GetArgumentText(arguments, 0);
    UrlEncode(text);
    return SetCommandResultText(text.GetText(), text.GetLength());
}

// With nfc the decoded text is also composed to NFC; this is the one difference between Decode and
// DecodeURLEncode.
const HValue& DecodeArgument(HArgs& arguments, bool nfc)
{
    HString text;
    DecodeUrlText(GetArgumentText(arguments, 0).GetText(), nfc, text);
    return SetCommandResultText(text.GetText(), text.GetLength());
}

const HValue& HtmlEscapeArgument(HArgs& arguments)
{
    HString escaped;
    HtmlEscapeToString(GetArgumentText(arguments, 0).GetText(), escaped);
    return SetCommandResultText(escaped.GetText(), escaped.GetLength());
}

const HValue& ScriptEscapeArgument(HArgs& arguments)
{
    if (!HasArguments(arguments, 1))
        return GetCommandEmptyValue();
    HString escaped;
    EscapeForScript(GetArgumentText(arguments, 0).GetText(), escaped);
    return SetCommandResultText(escaped.GetText(), escaped.GetLength());
}

// Accepts the space and the control characters tab to carriage return. Bytes of multi-byte UTF-8
// characters lie outside both, so trimming cannot cut into one, and a full-width space stays.
bool IsTrimmedByte(char c) { return c == ' ' || (c >= 9 && c <= 13); }

}  // namespace

// Tells the length of a sequence from its first byte alone, without looking at the bytes that
// follow: 0xE3, the lead of "あ", gives 3. A continuation byte (0x80 to 0xBF) counts as one byte,
// so a scan that meets a stray one still moves on.
int Utf8LeadLength(unsigned char lead)
{
    if (lead < 0xC0)
        return 1;
    if (lead < 0xE0)
        return 2;
    if (lead < 0xF0)
        return 3;
    return 4;
}

void DecodeUrlText(const char* text, bool nfc, HString& out)
{
    // Decoding works in place, so it gets a copy of its own; a null text is taken as an empty one.
    std::string buffer(text != nullptr ? text : "");
    UrlDecodeInPlace(buffer.data(), static_cast<int>(buffer.size()));
    // The decoded text ends at its first zero byte.
    out.Assign(buffer.c_str(), -1);
    // Percent escapes can produce any bytes, for example "%E3%81", which breaks off inside a
    // character. The repair therefore comes before the normalisation, which has to read whole
    // characters.
    out.RepairUTF8();
    if (nfc)
        out.Normalize(kNormalizeNFC);
}

const HValue& HStringCommand::CallMethod(const char* name, HArgs& arguments)
{
    return DispatchCommandMethod(*this, kMethods, name, arguments);
}

const HValue& HStringCommand::StrLen(HArgs& arguments)
{
    if (!HasArguments(arguments, 1))
        return GetCommandEmptyValue();
    const HString text = GetArgumentText(arguments, 0);
    // Counts code points, not bytes: "aあ" has four bytes and answers 2. A combining mark counts as
    // a character of its own.
    return SetCommandResultInt(CountChars(text.GetText(), text.GetLength()));
}

const HValue& HStringCommand::StrHead(HArgs& arguments)
{
    if (!HasArguments(arguments, 2))
        return GetCommandEmptyValue();
    const HString text = GetArgumentText(arguments, 0);
    int n = arguments.GetAt(1).GetInt();
    // The third argument is a fallback length, used only when the second is zero.
    if (n == 0 && HasArguments(arguments, 3))
        n = arguments.GetAt(2).GetInt();
    const int length = text.GetLength();
    if (length == 0)
        return SetCommandResultText("");
    // A length of zero or less cuts at 0, so a text that is not empty then answers just "...".
    const int end = CharOffset(text.GetText(), length, n > 0 ? n : 0);
    // A text that fits is returned without dots: with length 3, "abc" stays as it is, while
    // "abcdef" becomes "abc...".
    if (end >= length)
        return SetCommandResultText(text.GetText(), length);
    HString head = text.Left(end);
    head += "...";
    return SetCommandResultText(head.GetText(), head.GetLength());
}

const HValue& HStringCommand::StrMid(HArgs& arguments)
{
    if (!HasArguments(arguments, 3))
        return GetCommandEmptyValue();
    const HString text = GetArgumentText(arguments, 0);
    const int start = arguments.GetAt(1).GetInt();
    const int count = arguments.GetAt(2).GetInt();
    const int periods = HasArguments(arguments, 4) ? arguments.GetAt(3).GetInt() : 3;
    const char* chars = text.GetText();
    const int length = text.GetLength();

    // A negative start counts as 0. A start past the end gives from == length, hence an empty
    // result without dots.
    const int from = CharOffset(chars, length, start > 0 ? start : 0);
    int to = from;
    int taken = 0;
    // Stops at the wanted count or at the end of the text, so taken can be smaller than count.
    while (taken < count && to < length) {
        to = NextChar(chars, length, to);
        ++taken;
    }
    HString result(chars + from, to - from);
    // Dots are added only when text remains after the cut, three by default and five at most.
    // "abcdef" with start 1 and count 2 gives "bc...".
    if (from < length && to < length) {
        for (int i = 0; i < periods && i < 5; ++i)
            result += ".";
    }
    // Second result for the script: the number of characters taken, without the dots. Every
    // completed call sets it anew, so it has to be read before the next StrMid.
    GetOrAddRequestArgument("len").SetInt(taken);
    return SetCommandResultText(result.GetText(), result.GetLength());
}

const HValue& HStringCommand::Chop(HArgs& arguments)
{
    if (!HasArguments(arguments, 1))
        return GetCommandEmptyValue();
    const HString text = GetArgumentText(arguments, 0);
    // Sequence lengths are known from lead bytes, so the last character is found by walking from
    // the front. For "aあ" the starts are 0 and 1, and the first byte, "a", is kept. An empty text
    // stays empty.
    int last = 0;
    for (int pos = 0; pos < text.GetLength(); pos = NextChar(text.GetText(), text.GetLength(), pos))
        last = pos;
    return SetCommandResultText(text.GetText(), last);
}

const HValue& HStringCommand::Trim(HArgs& arguments)
{
    if (!HasArguments(arguments, 1))
        return GetCommandEmptyValue();
    const HString text = GetArgumentText(arguments, 0);
    const char* chars = text.GetText();
    int begin = 0;
    int end = text.GetLength();
    while (begin < end && IsTrimmedByte(chars[begin]))
        ++begin;
    while (end > begin && IsTrimmedByte(chars[end - 1]))
        --end;
    return SetCommandResultText(chars + begin, end - begin);
}

const HValue& HStringCommand::StrFind(HArgs& arguments)
{
    if (!HasArguments(arguments, 2))
        return GetCommandEmptyValue();
    const HString text = GetArgumentText(arguments, 0);
    const HString part = GetArgumentText(arguments, 1);
    const bool ignoreCase = arguments.GetAt(2).GetInt() != 0;
    // Answers only whether the part occurs, not where.
    return StrFindCore(text.GetText(), -1, part.GetText(), ignoreCase) != nullptr ? GetCommandTrueValue()
                                                                                   : GetCommandEmptyValue();
}

const HValue& HStringCommand::IsMultiLine(HArgs& arguments)
{
    if (!HasArguments(arguments, 1))
        return GetCommandEmptyValue();
    // Only a line feed counts: "\r\n" makes a text multi-line, a lone carriage return does not.
    return GetArgumentText(arguments, 0).Find('\n') >= 0 ? GetCommandTrueValue() : GetCommandEmptyValue();
}

const HValue& HStringCommand::StrReplace(HArgs& arguments)
{
    if (!HasArguments(arguments, 3))
        return GetCommandEmptyValue();
    HString text = GetArgumentText(arguments, 0);
    const HString from = GetArgumentText(arguments, 1);
    const HString to = GetArgumentText(arguments, 2);
    text.ReplaceAll(from.GetText(), to.GetText());
    return SetCommandResultText(text.GetText(), text.GetLength());
}

const HValue& HStringCommand::StrMidLong(HArgs& arguments)
{
    if (!HasArguments(arguments, 2))
        return GetCommandEmptyValue();
    const HString text = GetArgumentText(arguments, 0);
    int pos = arguments.GetAt(1).GetInt();
    // The position is a byte offset, unlike the character positions of StrHead and StrMid; one
    // outside the text answers 0.
    if (pos < 0 || pos >= text.GetLength())
        return SetCommandResultInt(0);
    // Steps back over continuation bytes to the start of the character, so that the number is not
    // read from the middle of a sequence.
    while (pos > 0 && (static_cast<unsigned char>(text.GetAt(pos)) & 0xC0) == 0x80)
        --pos;
    return SetCommandResultInt(HValue(text.GetText() + pos).GetInt());
}

const HValue& HStringCommand::Encode(HArgs& arguments)
{
    return HasArguments(arguments, 1) ? EncodeArgument(arguments) : GetCommandEmptyValue();
}

const HValue& HStringCommand::Decode(HArgs& arguments)
{
    return HasArguments(arguments, 1) ? DecodeArgument(arguments, true) : GetCommandEmptyValue();
}

const HValue& HStringCommand::JSEncode(HArgs& arguments) { return ScriptEscapeArgument(arguments); }

const HValue& HStringCommand::Capital(HArgs& arguments)
{
    if (!HasArguments(arguments, 1))
        return GetCommandEmptyValue();
    const int index = arguments.GetAt(0).GetInt();
    if (index < 1 || index > 62)
        return SetCommandResultText(kAllLabel);
    // Indexes start at 1 and the array at 0: index 14 reads slot 13, "え".
    const char* label = kCapitalLabels[index - 1];
    return *label == '\0' ? GetCommandEmptyValue() : SetCommandResultText(label);
}

const HValue& HStringCommand::Normalize(HArgs& arguments)
{
    if (!HasArguments(arguments, 1))
        return GetCommandEmptyValue();
    HString normalized;
    NormalizeText(normalized, GetArgumentText(arguments, 0).GetText());
    return SetCommandResultText(normalized.GetText(), normalized.GetLength());
}

const HValue& HStringCommand::DevideBySpace(HArgs& arguments)
{
    if (!HasArguments(arguments, 1))
        return GetCommandEmptyValue();
    const HString text = GetArgumentText(arguments, 0);
    if (text.IsEmpty())
        return GetCommandEmptyValue();
    // Either part can be as long as the whole text, so both buffers have room for all of it and
    // the closing zero.
    std::vector<char> first(static_cast<size_t>(text.GetLength()) + 1);
    std::vector<char> rest(first.size());
    SplitAtBlank(text.GetText(), first.data(), rest.data());
    // A nonzero second argument selects the rest after the blank, zero the part before it.
    return SetCommandResultText(arguments.GetAt(1).GetInt() != 0 ? rest.data() : first.data());
}

const HValue& HStringCommand::LineFeed(HArgs&) { return SetCommandResultText("\n"); }

const HValue& HStringCommand::HtmlEscape(HArgs& arguments) { return HtmlEscapeArgument(arguments); }

const HValue& HStringCommand::JSEscape(HArgs& arguments) { return ScriptEscapeArgument(arguments); }

const HValue& HStringCommand::EscapeQuote(HArgs& arguments)
{
    HString text = GetArgumentText(arguments, 0);
    // Backslashes must be doubled first. In the other order the backslash put before a quote would
    // be doubled as well, and the quote would again stand unescaped.
    text.ReplaceAll("\\", "\\\\");
    text.ReplaceAll("\"", "\\\"");
    return SetCommandResultText(text.GetText(), text.GetLength());
}

const HValue& HStringCommand::MakeLower(HArgs& arguments)
{
    if (!HasArguments(arguments, 1))
        return GetCommandEmptyValue();
    std::string text(GetArgumentText(arguments, 0).GetText());
    // Changes ASCII letters only. Multi-byte UTF-8 characters contain no byte in this range, so
    // they pass unchanged, full-width capitals included.
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return SetCommandResultText(text.c_str(), static_cast<int>(text.size()));
}

const HValue& HStringCommand::EncodeURLEncode(HArgs& arguments) { return EncodeArgument(arguments); }

const HValue& HStringCommand::DecodeURLEncode(HArgs& arguments) { return DecodeArgument(arguments, false); }

const HValue& HStringCommand::StrSanitize(HArgs& arguments) { return HtmlEscapeArgument(arguments); }

const HValue& HStringCommand::CensorURLFileName(HArgs& arguments)
{
    HString name = GetArgumentText(arguments, 0);
    CensorFileName(name, arguments.GetAt(1).GetInt() != 0);
    return SetCommandResultText(name.GetText(), name.GetLength());
}

const HValue& HStringCommand::ToJson(HArgs& arguments)
{
    if (!HasArguments(arguments, 1))
        return GetCommandEmptyValue();
    const HValue& value = arguments.GetAt(0);
    // The type is tested before the object is fetched; plain texts and numbers, like a null
    // object, answer the empty value.
    if (value.GetType() != HValue::kObject || value.GetObject() == nullptr)
        return GetCommandEmptyValue();
    HString json;
    // A failed conversion answers the empty value, so a script does not receive partly written
    // JSON.
    if (!ConvertObjectToJson(value.GetObject(), json))
        return GetCommandEmptyValue();
    return SetCommandResultText(json.GetText(), json.GetLength());
}

const HValue& HStringCommand::FormatHighlight(HArgs&) { return GetCommandEmptyValue(); }

const HValue& HStringCommand::FormatISO8601(HArgs& arguments)
{
    if (!HasArguments(arguments, 1))
        return GetCommandEmptyValue();
    HString text;
    // The value is passed on as it is, not as text, so the formatter sees its type. If it cannot
    // be formatted, the answer is the empty value.
    if (!FormatISO8601UTC(arguments.GetAt(0), text))
        return GetCommandEmptyValue();
    return SetCommandResultText(text.GetText(), text.GetLength());
}
