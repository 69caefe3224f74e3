/*
 * Turns HTML into plain text by a fixed series of pattern replacements on one string, without
 * building a tree. HtmlToText drives it: BreakBlockTags deletes the source line breaks, drops
 * inline tags and puts LFs around block tags; QuoteBlockquotes then marks quoted lines while their
 * tags are still there; the remaining tags are stripped and entities are decoded last. The tag
 * replacements run through ReplaceMatches, which copies the text between matches and lets a
 * callback write what goes in place of a match.
 */
#include "markup/HtmlToText.h"

#include <cstring>

#include "core/HRegex.h"
#include "core/HString.h"

namespace {

// Elements that flow inside a line: their tags go without a line break.
const char* const kInlineNames[] = {
    "TT",     "I",     "B",       "U",      "S",        "STRIKE",  "BIG",   "SMALL", "EM",    "STRONG",
    "DFN",    "CODE",  "SAMP",    "KBD",    "VAR",      "CITE",    "ABBR",  "ACRONYM", "A",   "IMG",
    "APPLET", "OBJECT", "FONT",   "BASEFONT", "SCRIPT", "MAP",     "Q",     "SUB",   "SUP",   "SPAN",
    "BDO",    "IFRAME", "INPUT",  "SELECT", "TEXTAREA", "LABEL",   "BUTTON", "BLINK", "EMBED", "LAYER",
    "ILAYER", "NOLAYER", "NOBR",  "WBR",    "RUBY",     "RB",      "RP",    "RT",    "SPACER", nullptr};

// Elements that stand on lines of their own, in the order they are treated.
const char* const kBlockNames[] = {"P",   "H1",  "H2",  "H3",   "H4",       "H5",         "H6",    "OL",
                                   "UL",  "DIR", "MENU", "DL",  "LI",       "DT",         "DD",    "PRE",
                                   "DIV", "NOSCRIPT", "BLOCKQUOTE", "TABLE", "FIELDSET", "ADDRESS", "CENTER",
                                   nullptr};

// What follows a tag name up to the end of the tag.
const char kTagRest[] = "((\\s+[^>]*>)|(\\s*>))";

// The name goes into the pattern as it is, so a class such as "[a-zA-Z]+" works too. After the
// name only white space or ">" may follow: "P" matches "<P>" and "<P id=x>" but not "<PRE>".
HString OpenPattern(const char* name)
{
    HString pattern("<");
    pattern += name;
    pattern += kTagRest;
    return pattern;
}

HString ClosePattern(const char* name)
{
    HString pattern("</");
    pattern += name;
    pattern += "\\s*>";
    return pattern;
}

// Every match of the pattern (ASCII case ignored) replaced by what make
// builds from the match; a pattern that does not compile changes nothing.
template <typename Make>
void ReplaceMatches(HString& text, const char* pattern, Make make)
{
    if (text.IsEmpty())
        return;
    HRegex regex;
    if (!regex.Compile(pattern, 0, 0, 0) || !regex.IsCompiled())
        return;
    // The matcher reads the text in place: work from a copy that stays put.
    const HString source(text);
    const char* input = source.GetText();
    HString result;
    int position = 0;
    int start = 0;
    int end = 0;
    bool found = regex.FindFrom(input, 0, &start, &end);
    if (!found)
        return;
    while (found) {
        if (end <= start)
            break;  // none of the patterns here matches empty text
        result.Append(input + position, start - position);
        HString match(input + start, end - start);
        make(result, match);
        position = end;
        found = regex.FindNext(&start, &end);
    }
    result.Append(input + position, source.GetLength() - position);
    text = result;
}

void ReplaceLiteral(HString& text, const char* pattern, const char* replacement)
{
    ReplaceMatches(text, pattern, [replacement](HString& out, const HString&) { out += replacement; });
}

// The match with an LF put in front of its first "<".
void InsertBeforeTag(HString& out, const HString& match)
{
    int lt = match.Find('<');
    out.Append(match.GetText(), lt);
    out += "\n";
    out.Append(match.GetText() + lt, match.GetLength() - lt);
}

// The match with an LF put right after its first ">".
void InsertAfterTagEnd(HString& out, const HString& match)
{
    // The match begins with a closing tag, so its first ">" ends that tag: "</P><UL>" becomes
    // "</P>\n<UL>".
    int gt = match.Find('>') + 1;
    out.Append(match.GetText(), gt);
    out += "\n";
    out.Append(match.GetText() + gt, match.GetLength() - gt);
}

bool IsAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

// Reads the ASCII letters after "<" or "</", so "</div >" gives "div" and "<H1>" gives "H". out is
// emptied first, so tag must not point into it.
void GetTagName(const char* tag, HString& out)
{
    out = "";
    if (tag == nullptr || *tag != '<')
        return;
    const char* p = tag + 1;
    if (*p == '/')
        ++p;
    const char* begin = p;
    while (IsAsciiLetter(*p))
        ++p;
    out.Assign(begin, static_cast<int>(p - begin));
}

void RemoveInlineTags(HString& text, const char* const* names)
{
    HString pattern("</?[a-zA-Z]+");
    pattern += kTagRest;
    ReplaceMatches(text, pattern.GetText(), [names](HString& out, const HString& match) {
        HString name;
        GetTagName(match.GetText(), name);
        for (const char* const* n = names; n != nullptr && *n != nullptr; ++n)
            if (name.CompareNoCase(*n) == 0)
                return;
        out += match;
    });
}

void BreakBlockTags(HString& text)
{
    ReplaceLiteral(text, "[\\r\\n]", "");
    // Inline tags have to go before the white space around tags does: in "a <B>b</B>" the space
    // would otherwise be cut and the words joined.
    RemoveInlineTags(text, kInlineNames);
    ReplaceLiteral(text, "\\s*<", "<");
    ReplaceLiteral(text, ">\\s*", ">");

    for (const char* const* name = kBlockNames; *name != nullptr; ++name) {
        if (text.FindTextNoCase(*name) < 0)
            continue;
        const HString open = OpenPattern(*name);
        const HString close = ClosePattern(*name);

        // Empty elements go first, so they leave no line breaks. P comes before DIV in the list,
        // so "<DIV><P></P></DIV>" loses its P and then the emptied DIV.
        HString empty(open);
        empty += "\\s*";
        empty += close;
        ReplaceLiteral(text, empty.GetText(), "");

        // The character class wants text before the tag, so a tag that follows another tag or an
        // LF gets no second break: "x<DIV>y</DIV>z" becomes "x\n<DIV>y</DIV>\nz" after this step
        // and the next.
        HString before("[^<>\\s]");
        before += open;
        ReplaceMatches(text, before.GetText(), InsertBeforeTag);

        HString after(close);
        after += "[^<\\s]";
        ReplaceMatches(text, after.GetText(), InsertAfterTagEnd);

        HString next(close);
        next += OpenPattern("[a-zA-Z]+");
        ReplaceMatches(text, next.GetText(), InsertAfterTagEnd);
    }

    if (text.FindTextNoCase("TABLE") >= 0) {
        // White space between tags is gone by now, so neighbouring tags touch. Cells "a" and "b"
        // in one row and "c" in the next come out as "a b\nc".
        HString row("</TR\\s*><TR");
        row += kTagRest;
        ReplaceLiteral(text, row.GetText(), "\n");
        HString cell("</T[DH]\\s*><T[DH]");
        cell += kTagRest;
        ReplaceLiteral(text, cell.GetText(), " ");
    }
}

void QuoteBlockquotes(HString& text)
{
    HString pattern("</?BLOCKQUOTE");
    pattern += kTagRest;
    HRegex regex;
    if (text.IsEmpty() || !regex.Compile(pattern.GetText(), 0, 0, 0))
        return;
    const HString source(text);
    const char* input = source.GetText();
    HString result;
    int position = 0;  // start of the text not yet copied
    int depth = 0;
    int start = 0;
    int end = 0;
    for (bool found = regex.FindFrom(input, 0, &start, &end); found; found = regex.FindNext(&start, &end)) {
        const bool isStart = input[start + 1] != '/';
        if (depth == 0) {
            // Outside a quote only a start tag matters; an end tag stays.
            if (!isStart)
                continue;
            result.Append(input + position, end - position);
            position = end;
            depth = 1;
            continue;
        }
        HString stretch(input + position, start - position);
        // With the mark put before the stretch below, "a\nb" between the tags becomes "> a\n> b".
        stretch.Replace("\n", 1, "\n> ", 3);
        result += "> ";
        result += stretch;
        result.Append(input + start, end - start);
        position = end;
        depth += isStart ? 1 : -1;
    }
    result.Append(input + position, source.GetLength() - position);
    text = result;
}

void HtmlToText(const char* html, HString& out)
{
    HString text(html);
    BreakBlockTags(text);
    HString br("<BR");
    br += kTagRest;
    ReplaceLiteral(text, br.GetText(), "\n");
    HString hr("<HR");
    hr += kTagRest;
    ReplaceLiteral(text, hr.GetText(), "\n");
    // Needs the LFs made from BR and HR, to mark those lines, and the BLOCKQUOTE tags, which the
    // next step strips.
    QuoteBlockquotes(text);
    ReplaceLiteral(text, "<[^>]*>", "");
    // Decoding comes after the tags are stripped, so an escaped "&lt;b&gt;" survives as "<b>".
    text.Replace("&nbsp;", 6, " ", 1);
    text.Replace("&lt;", 4, "<", 1);
    text.Replace("&gt;", 4, ">", 1);
    text.Replace("&quot;", 6, "\"", 1);
    // Last, so that "&amp;lt;" ends as "&lt;" and is not decoded twice.
    text.Replace("&amp;", 5, "&", 1);
    out = text;
}
