/*
 * Turns text into its escaped form for HTML, CSV, file and JSON output, and plain text into HTML
 * with anchors for web links and mail addresses. The writers gather a piece in a local string and
 * hand it to WriteOutput, while HtmlEscapeText and HtmlEscapeMultiline fill the caller's string.
 * For linked text, OutputAutoLinkText cuts the lines and OutputLineWithLinks alternates between
 * FindNextLink, OutputPreformattedText for the stretch before a link, and the anchor. Byte offsets
 * move through the line while a separate column is carried along for the TAB stops.
 */
#include "markup/HtmlEscape.h"

#include <unicode/utf8.h>

#include <cstdio>
#include <cstring>

#include "core/FileSystem.h"
#include "core/HItems.h"
#include "core/HString.h"
#include "core/TextUtils.h"
#include "markup/OutputSink.h"

namespace {

// Only a negative length means "measure to the NUL". A length of 0 stays 0, so an empty line in
// the middle of a longer text is not mistaken for the rest of that text; null counts as empty.
int TextLength(const char* text, int length)
{
    if (text == nullptr)
        return 0;
    return length < 0 ? static_cast<int>(std::strlen(text)) : length;
}

// The code point at pos (pos moves past it); an ill-formed sequence gives
// U+FFFD, and nothing is read at or past length.
int32_t NextCodePoint(const char* text, int32_t& pos, int32_t length)
{
    UChar32 cp;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text), pos, length, cp);
    return cp < 0 ? 0xFFFD : cp;
}

// The HTML escapes shared by the escapers; false for a character they leave.
bool AppendHtmlEntity(HString& out, int32_t cp, int escapeAmp, int escapeApos)
{
    switch (cp) {
    case '<':
        out.Append("&lt;", 4);
        return true;
    case '>':
        out.Append("&gt;", 4);
        return true;
    case '"':
        out.Append("&quot;", 6);
        return true;
    case '&':
        if (!escapeAmp)
            return false;
        out.Append("&amp;", 5);
        return true;
    case '\'':
        if (!escapeApos)
            return false;
        out.Append("&#39;", 5);
        return true;
    default:
        return false;
    }
}

// Every character passes as it is except the escaped ones, the CR of a
// CR LF (dropped) and an ill-formed sequence (U+FFFD). Runs of characters
// that pass are copied at once: their bytes are the UTF-8 they stand for.
void EscapeInto(HString& out, const char* text, int length, int escapeAmp, int escapeApos)
{
    int32_t pos = 0;
    int32_t runStart = 0;
    auto endRun = [&](int32_t end) {
        if (end > runStart)
            out.Append(text + runStart, end - runStart);
    };
    while (pos < length) {
        const unsigned char c = static_cast<unsigned char>(text[pos]);
        if (c < 0x80) {
            const bool crOfCrLf = c == '\r' && pos + 1 < length && text[pos + 1] == '\n';
            // These tests must match the cases of AppendHtmlEntity: a character marked here that
            // it declines would vanish, since the run ends before it and restarts after it.
            const bool escaped = c == '<' || c == '>' || c == '"' || (c == '&' && escapeAmp) ||
                                 (c == '\'' && escapeApos);
            if (!crOfCrLf && !escaped) {
                ++pos;
                continue;
            }
            endRun(pos);
            if (escaped)
                AppendHtmlEntity(out, c, escapeAmp, escapeApos);
            runStart = ++pos;
            continue;
        }
        // A well-formed sequence only moves pos and stays in the run. An ill-formed one closes the
        // run before it, and runStart then skips its bytes, so they do not reach the output.
        int32_t next = pos;
        UChar32 cp;
        U8_NEXT(reinterpret_cast<const uint8_t*>(text), next, length, cp);
        if (cp < 0) {
            endRun(pos);
            out.AppendChar(0xFFFD);
            runStart = next;
        }
        pos = next;
    }
    endRun(pos);
}

// The earliest occurrence of the pattern within the first length bytes.
const char* FindWithin(const char* text, int length, const char* pattern, int patternLength)
{
    if (patternLength <= 0 || patternLength > length)
        return nullptr;
    // The final start at which the pattern still fits, which keeps memcmp inside the text: with
    // length 10 and a pattern of 7 it is offset 3, and memchr first looks at 4 bytes.
    const char* last = text + length - patternLength;
    for (const char* p = text; p <= last; ++p) {
        p = static_cast<const char*>(std::memchr(p, pattern[0], static_cast<size_t>(last - p + 1)));
        if (p == nullptr)
            return nullptr;
        if (std::memcmp(p, pattern, static_cast<size_t>(patternLength)) == 0)
            return p;
    }
    return nullptr;
}

}  // namespace

int HtmlEscape(const char* text, int escapeAmp, int escapeApos)
{
    int length = TextLength(text, -1);
    if (length == 0)
        return 0;
    HString out;
    EscapeInto(out, text, length, escapeAmp, escapeApos);
    return WriteOutput(out);
}

bool IsCsvFormulaLead(const char* text)
{
    // strchr also finds the terminating NUL of its list, so without the test for an empty text ""
    // would count as a formula lead.
    return text != nullptr && *text != '\0' && std::strchr("=+-@\t\r", *text) != nullptr;
}

int OutputCsvText(const char* text)
{
    HSystemOutputHooks& system = GetOutputSystem();
    int length = TextLength(text, -1);
    HString out;
    int result = 0;
    // The test sees the raw text, so a leading CR counts although the loop below drops it: "\r=1"
    // at a cell start becomes "'=1". The cell start is asked before this text writes anything.
    if (IsCsvFormulaLead(text) && IsAtCsvCellStart())
        out.Append("'", 1);
    for (int i = 0; i < length; ++i) {
        char c = text[i];
        if (c == '"') {
            out.Append("\"\"", 2);
        } else if (c == '\r') {
            continue;
        } else if (c == '\n') {
            // What was gathered must go out before the raw LF, or the line break would overtake
            // it. When the hook declines, the entity opens the next piece: "a\nb" then goes out as
            // "a" and "&#010;b".
            result = WriteOutput(out);
            out.SetLength(0);
            if (!system.WriteRawLineFeed())
                out.Append("&#010;", 6);
        } else {
            out.Append(&c, 1);
        }
    }
    if (!out.IsEmpty())
        result = WriteOutput(out);
    return result;
}

int OutputPlainText(const char* text)
{
    // Called for its exception alone: without a system object it throws before anything is
    // written.
    GetOutputSystem();
    int length = TextLength(text, -1);
    HString out;
    for (int i = 0; i < length; ++i)
        if (text[i] != '\r')
            out.Append(text + i, 1);
    return WriteOutput(out);
}

int OutputJsonText(const char* text)
{
    int length = TextLength(text, -1);
    HString out;
    for (int i = 0; i < length; ++i) {
        // Unsigned, because a plain char may be signed, and the bytes of a multi-byte character
        // would then be negative and pass for control characters below 0x20.
        unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '\\': out.Append("\\\\", 2); continue;
        case '"': out.Append("\\\"", 2); continue;
        // JSON allows the escaped slash, and with it "</script>" cannot appear literally in a
        // value placed in a script block.
        case '/': out.Append("\\/", 2); continue;
        case '\b': out.Append("\\b", 2); continue;
        case '\f': out.Append("\\f", 2); continue;
        case '\n': out.Append("\\n", 2); continue;
        case '\r': out.Append("\\r", 2); continue;
        case '\t': out.Append("\\t", 2); continue;
        default: break;
        }
        if (c < 0x20) {
            // A raw control character is not allowed inside a JSON string.
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
            out.Append(escaped, 6);
        } else if (c == 0xE2 && i + 2 < length && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            // LINE / PARAGRAPH SEPARATOR end a script string literal.
            out.Append(static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029", 6);
            i += 2;
        } else {
            out.Append(text + i, 1);
        }
    }
    return WriteOutput(out);
}

void HtmlEscapeText(const HString& in, HString& out)
{
    // Built aside and assigned last, so in and out may be the same string. The apostrophe stays as
    // it is, so the result fits a double-quoted attribute but not a single-quoted one.
    HString result;
    EscapeInto(result, in.GetText(), in.GetLength(), 1, 0);
    out = result;
}

void HtmlEscapeMultiline(const char* text, HString& out)
{
    int length = TextLength(text, -1);
    HString result;
    for (int i = 0; i < length; ++i) {
        char c = text[i];
        switch (c) {
        case '&': result.Append("&amp;", 5); break;
        case '<': result.Append("&lt;", 4); break;
        case '>': result.Append("&gt;", 4); break;
        case ' ': result.Append("&nbsp;", 6); break;
        case '"': result.Append("&quot;", 6); break;
        case '\n': result.Append("<BR>\n", 5); break;
        case '\r':
            if (i + 1 < length && text[i + 1] == '\n') {
                result.Append("<BR>\n", 5);
                ++i;
            } else {
                result.Append(&c, 1);
            }
            break;
        default: result.Append(&c, 1); break;
        }
    }
    out = result;
}

int OutputPreformattedText(const char* text, int length, int column, int escapeAmp, int escapeApos)
{
    length = TextLength(text, length);
    const bool netscape = IsNetscape3OrLater();
    HString out;
    int extra = 0;
    int32_t pos = 0;
    while (pos < length) {
        int32_t cp = NextCodePoint(text, pos, length);
        // The byte after the character; at the end of the text the byte that
        // follows it in the caller's text (the line end or a link).
        char next = text[pos];
        if (AppendHtmlEntity(out, cp, escapeAmp, escapeApos)) {
        } else if (cp == '\r') {
            if (next != '\n')
                out.Append("\r", 1);
        } else if (cp == ' ') {
            // HTML shows a run of spaces as one, so a space before another space is made hard and
            // the last stays an ordinary one where the line may wrap: "a  b" gives "a&nbsp; b".
            if ((next == ' ' || column == 0) && !netscape)
                out.Append("&nbsp;", 6);
            else
                out.Append(" ", 1);
        } else if (cp == '\t') {
            if (netscape) {
                out.Append("\t", 1);
            } else {
                // At column 3 fill is 5: five hard spaces go out, column rises by 4 here and by 1
                // at the loop's end, reaching 8. The 4 also goes into extra, since the caller's
                // own column counts the TAB as one.
                int fill = 8 - column % 8;
                for (int i = 0; i < fill; ++i)
                    out.Append("&nbsp;", 6);
                column += fill - 1;
                extra += fill - 1;
            }
        } else {
            out.AppendChar(static_cast<uint32_t>(cp));
        }
        ++column;
    }
    if (!out.IsEmpty())
        WriteOutput(out);
    return extra;
}

int FindNextLink(const char* text, int length, int* position, int* count)
{
    InitLinkScriptPaths();
    *position = -1;
    *count = 7;
    length = TextLength(text, length);
    if (length == 0)
        return kLinkNone;

    // Candidates in the order that wins a tie at the same start.
    const char* best = nullptr;
    int bestCount = 0;
    auto consider = [&](const char* hit, int hitCount) {
        if (hit != nullptr && (best == nullptr || hit < best)) {
            best = hit;
            bestCount = hitCount;
        }
    };

    consider(FindWithin(text, length, "http://", 7), 7);

    if (const StringList* names = GetLinkScriptNames()) {
        HPosition pos = names->GetHeadPosition();
        while (pos != nullptr) {
            const HString* name = names->GetNext(pos);
            int nameLength = name->GetLength();
            const char* hit = FindWithin(text, length, name->GetText(), nameLength);
            if (hit != nullptr && hit + nameLength < text + length && hit[nameLength] == '?') {
                consider(hit, nameLength + 1);
                break;
            }
        }
    }

    if (const char* program = GetLinkProgramName()) {
        HString withQuery(program);
        withQuery.Append("?", 1);
        consider(FindWithin(text, length, withQuery.GetText(), withQuery.GetLength()), withQuery.GetLength());
    }

    consider(FindWithin(text, length, "https://", 8), 8);

    int result = kLinkNone;
    if (best != nullptr) {
        *position = static_cast<int>(best - text);
        *count = bestCount;
        result = kLinkWeb;
    }

    // A mail address: the first "@" that directly follows a run of URL
    // characters.
    int runStart = -1;
    for (int i = 0; i < length; ++i) {
        char c = text[i];
        if (c == '@') {
            if (runStart >= 0) {
                if (best == nullptr || runStart < *position) {
                    *position = runStart;
                    *count = i - runStart + 1;
                    result = kLinkMail;
                }
                break;
            }
        } else if (IsUrlChar(static_cast<unsigned char>(c))) {
            if (runStart < 0)
                runStart = i;
        } else {
            runStart = -1;
        }
    }
    return result;
}

void OutputLineWithLinks(const char* text, int length, int /*reserved*/, int noBreak, int escapeAmp,
                         int escapeApos)
{
    HSystemOutputHooks& system = GetOutputSystem();
    length = TextLength(text, length);
    const char* rest = text;
    int restLength = length;
    int column = 0;
    int position = 0;
    int count = 0;
    int kind;
    // A link has at least one byte, so restLength shrinks on each pass and the loop ends. When no
    // link is found position is -1 and is not used; the text after the loop is written from rest.
    while (restLength > 0 && (kind = FindNextLink(rest, restLength, &position, &count)) != kLinkNone) {
        int extra = OutputPreformattedText(rest, position, column, escapeAmp, escapeApos);

        int linkLength = count;
        if (position + linkLength > restLength)
            linkLength = restLength - position;
        while (position + linkLength < restLength &&
               IsUrlChar(static_cast<unsigned char>(rest[position + linkLength])))
            ++linkLength;
        HString link(rest + position, linkLength);

        if (kind == kLinkMail) {
            HString made;
            if (system.MakeMailLink(made, link.GetText())) {
                WriteOutput(made);
            } else {
                WriteOutput("<a href=\"mailto:", 16);
                HtmlEscape(link.GetText(), 1, 0);
                WriteOutput("\">", 2);
                HtmlEscape(link.GetText(), 1, 0);
                WriteOutput("</a>", 4);
            }
        } else {
            // The visible text stays as typed; only this copy is rewritten. Both rewrites come
            // before HtmlEscape, because they compare and replace raw text.
            HString href(link);
            if (const StringList* names = GetLinkScriptNames()) {
                HPosition pos = names->GetHeadPosition();
                while (pos != nullptr) {
                    const HString* name = names->GetNext(pos);
                    if (!name->IsEmpty() && href.CompareNoCase(name->GetText(), name->GetLength()) == 0) {
                        HString replaced(GetLinkProgramName());
                        replaced.Append(href.GetText() + name->GetLength(), href.GetLength() - name->GetLength());
                        href = replaced;
                        break;
                    }
                }
            }
            AdjustSecureAccessUrl(href);
            WriteOutput("<a href=\"", 9);
            HtmlEscape(href.GetText(), 1, 0);
            WriteOutput("\">", 2);
            HtmlEscape(link.GetText(), 1, 0);
            WriteOutput("</a>", 4);
        }

        rest += position + linkLength;
        restLength -= position + linkLength;
        // OutputPreformattedText advances only its own copy of column, so the TAB surplus is added
        // here: with TABs expanded, "ab\t" at column 0 has 3 bytes and returns 5, which puts the
        // link at column 8.
        column += position + linkLength + extra;
    }
    OutputPreformattedText(rest, restLength, column, escapeAmp, escapeApos);
    if (!noBreak)
        WriteOutput("<br>\n", 5);
}

void OutputAutoLinkText(const char* text, int reserved, int noBreak)
{
    int length = TextLength(text, -1);
    if (length == 0) {
        WriteOutput("<br>\n", 5);
        return;
    }
    // Lines end at LF; a text without any LF may carry the CSV form of a line
    // break instead.
    const char* separator = std::memchr(text, '\n', static_cast<size_t>(length)) != nullptr ? "\n" : "&#010;";
    const int separatorLength = static_cast<int>(std::strlen(separator));
    int pos = 0;
    while (pos < length) {
        const char* hit = FindWithin(text + pos, length - pos, separator, separatorLength);
        if (hit == nullptr) {
            // The last line passes 1 for noBreak, so "a\nb" gives "a<br>\nb" when noBreak is 0. A
            // text that ends with the separator leaves the loop at pos == length instead, without
            // an extra empty line.
            OutputLineWithLinks(text + pos, length - pos, reserved, 1, 1, 0);
            return;
        }
        int lineLength = static_cast<int>(hit - (text + pos));
        OutputLineWithLinks(text + pos, lineLength, reserved, noBreak, 1, 0);
        pos += lineLength + separatorLength;
    }
}

void AdjustSecureAccessUrl(HString& url)
{
    if (!IsSecureAccessCloud())
        return;
    HString host;
    if (GetEnvUTF8("HTTP_HOST", &host) == nullptr || host.IsEmpty())
        return;
    int dot = host.Find('.');
    if (dot <= 0)
        return;
    HString label = host.Left(dot);
    HString ignored;
    const bool secure = GetEnvUTF8("HTTP_X_KORVEL_SECURE_ID", &ignored) != nullptr;

    HString from("https://");
    from += label;
    from += secure ? "." : ".s.";
    HString to("https://");
    to += label;
    to += secure ? ".s." : ".";

    // The base domain is part of the test only: a link to another domain under the same label is
    // left alone, while the replacement exchanges just the scheme and label part.
    HString prefix(from);
    prefix += GetSecureAccessBaseDomain();
    if (url.Compare(prefix.GetText(), prefix.GetLength()) != 0)
        return;
    url.Replace(from.GetText(), from.GetLength(), to.GetText(), to.GetLength());
}
