#pragma once
// HStringCommand: the script object "String", text functions for page
// templates: counting and cutting by UTF-8 characters, the escapes a page
// needs for HTML, JavaScript and URLs, URL decoding, safe download names,
// kana index labels, splitting a name at its first space, ISO 8601 times and
// stored objects as JSON.
//
// Characters are counted by their first byte: below 0xC0 one byte, 0xC0 to
// 0xDF two, 0xE0 to 0xEF three, from 0xF0 four; a sequence cut short by the
// end of the text counts as one character.
//
// Arguments are read by position as their text form (a missing one reads
// as the empty text); methods marked "needs" answer the shared empty value
// with fewer arguments. Text and integer results go into the shared result
// value.

#include "commands/HCommandBase.h"

class HStringCommand : public HObject {
public:
    HStringCommand() = default;
    ~HStringCommand() override = default;
    HStringCommand(const HStringCommand&) = delete;
    HStringCommand& operator=(const HStringCommand&) = delete;

    const HValue& CallMethod(const char* name, HArgs& arguments) override;

    // ---- handlers, in method-table order ----
    // text: the number of characters.
    const HValue& StrLen(HArgs& arguments);
    // text, n, [fallback n] (needs 2): the first n characters and "..." when
    // the text is longer; n reading 0 takes the third argument when given.
    const HValue& StrHead(HArgs& arguments);
    // text, start, length, [periods = 3] (needs 3): length characters from
    // character start (a negative start counts as 0), followed by up to 5
    // periods when more characters follow; the request argument "len"
    // receives the number of characters taken.
    const HValue& StrMid(HArgs& arguments);
    // text: without its last character.
    const HValue& Chop(HArgs& arguments);
    // text: without leading and trailing spaces and bytes 9 to 13.
    const HValue& Trim(HArgs& arguments);
    // text, part, [ignore ASCII case] (needs 2): true when part occurs.
    const HValue& StrFind(HArgs& arguments);
    // text: true when it holds a line feed.
    const HValue& IsMultiLine(HArgs& arguments);
    // text, old, new (needs 3): every old replaced by new.
    const HValue& StrReplace(HArgs& arguments);
    // text, byte position (needs 2): the decimal number there (the position
    // moved back to its character's first byte); 0 when none.
    const HValue& StrMidLong(HArgs& arguments);
    // text: form URL encoding (letters and digits kept, space "+", every
    // other byte "%XX").
    const HValue& Encode(HArgs& arguments);
    // text: URL decoding in NFC.
    const HValue& Decode(HArgs& arguments);
    // text: the escape for a JavaScript string literal.
    const HValue& JSEncode(HArgs& arguments);
    // index: the kana index label ("すべて" outside 1 to 62; empty for the
    // four empty slots).
    const HValue& Capital(HArgs& arguments);
    // text: the matching form (katakana, ASCII, upper case, no spaces).
    const HValue& Normalize(HArgs& arguments);
    // text, [second]: the part before the first space (U+0020 or U+3000)
    // after leading spaces, or with second the part after the spaces that
    // follow it. An empty text answers empty.
    const HValue& DevideBySpace(HArgs& arguments);
    const HValue& LineFeed(HArgs& arguments);
    const HValue& HtmlEscape(HArgs& arguments);
    const HValue& JSEscape(HArgs& arguments);
    // Backslashes doubled, then double quotes backslashed.
    const HValue& EscapeQuote(HArgs& arguments);
    const HValue& MakeLower(HArgs& arguments);
    const HValue& EncodeURLEncode(HArgs& arguments);
    // URL decoding without normalisation.
    const HValue& DecodeURLEncode(HArgs& arguments);
    const HValue& StrSanitize(HArgs& arguments);
    // name, [encode]: a name safe for a download.
    const HValue& CensorURLFileName(HArgs& arguments);
    // object: its JSON text (commands/HObjectJson.h); empty for anything
    // that is not an object of one of the shapes.
    const HValue& ToJson(HArgs& arguments);
    // Always empty.
    const HValue& FormatHighlight(HArgs& arguments);
    // date value: the UTC time "YYYY-MM-DDThh:mm:ssZ" of that local time;
    // empty when it does not form a valid time.
    const HValue& FormatISO8601(HArgs& arguments);
};

// URL decoding as the pages need it: "+" a space, "%" and two characters
// the byte their leading hex digits spell ("%4G" gives 4), a "%" without two
// characters after it kept; a decoded zero byte ends the text; the result is
// made well-formed UTF-8 and, with nfc, brought to Unicode form NFC.
void DecodeUrlText(const char* text, bool nfc, HString& out);

// The byte length of the UTF-8 character that starts with the byte lead
// (1 to 4, by the first byte alone).
int Utf8LeadLength(unsigned char lead);
