/*
 * Checks the UTF-8 input iterator and the event-driven HTML parser that reads from it. Most parser
 * tests feed a short text through Events(), which sends every event to a Recorder and returns them
 * as lines of text, or "error" and the code if the parse raised. The tables of cases compare those
 * lines with the expected ones. Tests that look at the document events, or at what was reported
 * before a stop or an error, pass their own Recorder and read it afterwards.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/HException.h"
#include "markup/HBasicInputIterator.h"
#include "markup/HHtmlParser.h"

namespace {

// Writes every event as one line: "start p a=1 b=2", "text x", "end p", ...
class Recorder : public HHtmlParseEventHandler {
public:
    int OnStartDocument(HHtmlParser&, const HString& text) override {
        Add("doc " + std::string(text.GetText()));
        // The answer steers the parser: 1 goes on, 0 stops it. Tests set this field and
        // answerStartTag before parsing to try out a stop.
        return answerStartDocument;
    }
    int OnXmlDeclaration(HHtmlParser&, const HString& v, const HString& e, const HString& s) override {
        Add("xml " + Str(v) + "|" + Str(e) + "|" + Str(s));
        return 1;
    }
    int OnDoctype(HHtmlParser&, const HString& root, const HString& sys, const HString& pub) override {
        Add("doctype " + Str(root) + "|" + Str(sys) + "|" + Str(pub));
        return 1;
    }
    int OnCData(HHtmlParser&, const HString& text) override {
        Add("cdata " + Str(text));
        return 1;
    }
    int OnComment(HHtmlParser&, const HString& text) override {
        Add("comment " + Str(text));
        return 1;
    }
    int OnStartTag(HHtmlParser&, const HString& name, const HHashMapStringToString& attrs) override {
        std::string line = "start " + Str(name);
        HString key, value;
        // Attributes are listed in the order in which the map walks them, not sorted here, so
        // expected lines with several attributes depend on that order.
        for (HPosition pos = attrs.GetStartPosition(); pos;) {
            attrs.GetNextAssoc(pos, key, value);
            line += " " + Str(key) + "=" + Str(value);
        }
        Add(line);
        return answerStartTag;
    }
    int OnEndTag(HHtmlParser&, const HString& name) override {
        Add("end " + Str(name));
        return 1;
    }
    int OnText(HHtmlParser&, const HString& text) override {
        Add("text " + Str(text));
        return 1;
    }
    void OnEndDocument(HHtmlParser&) override { Add("enddoc"); }
    ~Recorder() override = default;

    std::string Joined() const {
        std::string all;
        for (const auto& line : lines) all += line + "\n";
        return all;
    }

    std::vector<std::string> lines;
    int answerStartDocument = 1;
    int answerStartTag = 1;

private:
    // Copies by length, so a zero byte within the text would not cut the recorded line short.
    static std::string Str(const HString& s) { return std::string(s.GetText(), s.GetLength()); }
    void Add(std::string line) { lines.push_back(std::move(line)); }
};

// Parses the text with all events going to a fresh recorder; returns the
// events without the document start and end, or "error NNNNN".
std::string Events(const char* text, Recorder* recorder = nullptr) {
    Recorder local;
    // A caller's recorder keeps its lines after the return, including those sent before an error,
    // which the returned text leaves out.
    Recorder& r = recorder ? *recorder : local;
    HHtmlParser parser;
    parser.SetAllHandlers(&r);
    // A length of -1 means that the text runs to its terminating zero.
    HUtf8InputIterator input(text, -1);
    try {
        parser.Parse(nullptr, input);
    } catch (const HServerException& e) {
        return "error " + std::to_string(e.GetCode());
    }
    std::string all;
    // Parse was given no document text, so the start event reads exactly "doc " with nothing
    // behind it.
    for (const auto& line : r.lines)
        if (line != "doc " && line != "enddoc") all += line + "\n";
    return all;
}

}  // namespace

TEST(HUtf8InputIteratorTest, WalksCodePointsBothWays) {
    // The characters take 1, 2, 3, 4 and 1 bytes, so they start at 0, 1, 3, 6 and 10 and the end
    // is at 11. Positions count bytes, not characters.
    const char* text = "a\xC3\xA9\xE3\x81\x82\xF0\x9F\x98\x80z";  // a é あ 😀 z
    HUtf8InputIterator it(text, -1);
    EXPECT_TRUE(it.IsAtStart());
    EXPECT_EQ(0, it.PeekPrevious());
    std::vector<int> forward, positions;
    for (; it.IsValid(); it.MoveNext()) {
        forward.push_back(it.Current());
        positions.push_back(it.GetPosition());
    }
    EXPECT_EQ((std::vector<int>{'a', 0xE9, 0x3042, 0x1F600, 'z'}), forward);
    EXPECT_EQ((std::vector<int>{0, 1, 3, 6, 10}), positions);
    EXPECT_TRUE(it.IsAtEnd());
    // Past the end Current gives 0, yet looking back still finds the last character.
    EXPECT_EQ(0, it.Current());
    EXPECT_EQ('z', it.PeekPrevious());
    // Two steps back from 11 lead to 10 and then to 6, over all four bytes of the emoji at once.
    it.MovePrevious();
    it.MovePrevious();
    EXPECT_EQ(6, it.GetPosition());
    EXPECT_EQ(0x1F600, it.Current());
    EXPECT_EQ('z', it.PeekNext());
    EXPECT_EQ(0x3042, it.PeekPrevious());
    it.MoveNext();
    // The iterator now stands on the last character; 0 says that nothing follows.
    EXPECT_EQ(0, it.PeekNext());
}

TEST(HUtf8InputIteratorTest, EmptyAndIllFormedInput) {
    // A null text is empty whatever length is passed with it.
    HUtf8InputIterator none(nullptr, 5);
    EXPECT_FALSE(none.IsValid());
    EXPECT_EQ(0, none.GetLength());
    EXPECT_EQ(0, none.Current());
    // Only -1 asks for the length to be measured; an explicit 0 means no input.
    HUtf8InputIterator zero("abc", 0);
    EXPECT_FALSE(zero.IsValid());

    // A truncated sequence never swallows the ASCII byte after it, and
    // broken sequences read as U+FFFD.
    HUtf8InputIterator it("\xE3\x81<\x80\xC0\xAF", -1);
    // The six bytes give four readings: E3 81 lacks its third byte and counts as one, "<"
    // survives, the stray 80 is one, and C0 AF together are one.
    std::vector<int> seen;
    for (; it.IsValid(); it.MoveNext()) seen.push_back(it.Current());
    EXPECT_EQ((std::vector<int>{0xFFFD, '<', 0xFFFD, 0xFFFD}), seen);

    HString s("x\xE3\x81", 3);
    HUtf8InputIterator fromString(s);
    EXPECT_EQ(3, fromString.GetLength());
    // Peeking reports a broken sequence as a negative number, whereas Current() above gives
    // U+FFFD. Code that peeks must allow for both 0 at the end and values below 0.
    EXPECT_LT(fromString.PeekNext(), 0);  // ICU's safe decoding: ill-formed
}

TEST(HHtmlParserTest, HandlerTable) {
    HHtmlParser parser;
    Recorder r;
    // There are nine handler slots, 0 to 8, all empty at first.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(nullptr, parser.GetHandler(i));
    parser.SetHandler(5, &r);
    // Indexes outside the slots are ignored by SetHandler and answered with null by GetHandler.
    parser.SetHandler(9, &r);
    parser.SetHandler(-1, &r);
    EXPECT_EQ(&r, parser.GetHandler(5));
    EXPECT_EQ(nullptr, parser.GetHandler(9));
    EXPECT_EQ(nullptr, parser.GetHandler(-1));

    // Only start tags are reported; the rest of the parse goes on silently.
    HUtf8InputIterator input("<p>a</p><br/>", -1);
    // Slot 5 receives start tags. "<br/>" would also send an end event, but the slot for it is
    // empty, so only the start is seen.
    parser.Parse(nullptr, input);
    EXPECT_EQ("start p\nstart br\n", r.Joined());
}

TEST(HHtmlParserTest, DocumentEventsAndStops) {
    Recorder r;
    HHtmlParser parser;
    parser.SetAllHandlers(&r);
    HUtf8InputIterator input("<p>a</p>", -1);
    // The first argument is passed on to OnStartDocument as its text.
    parser.Parse("given", input);
    EXPECT_EQ("doc given\nstart p\ntext a\nend p\nenddoc\n", r.Joined());

    Recorder stopAtStart;
    stopAtStart.answerStartDocument = 0;
    EXPECT_EQ("", Events("<p>a</p>", &stopAtStart));
    // A stop at the document start suppresses even the document end, unlike a stop at a tag below.
    EXPECT_EQ("doc \n", stopAtStart.Joined());

    // A start tag answered with 0 ends the parse, but the document end follows.
    Recorder stopAtTag;
    stopAtTag.answerStartTag = 0;
    Events("x<p>a</p>", &stopAtTag);
    EXPECT_EQ("doc \ntext x\nstart p\nenddoc\n", stopAtTag.Joined());
}

TEST(HHtmlParserTest, TagsAndAttributes) {
    // Names keep their case and are told apart by it: in the row with "a", "A" and "a" again, the
    // last "a" replaces 1 by 3 while "A" stays separate. Elements left open, such as "<input
    // ...>", get no end event.
    struct Case {
        const char* input;
        const char* events;
    } cases[] = {
        {"<p>a</p>", "start p\ntext a\nend p\n"},
        {"<br/>", "start br\nend br\n"},
        {"<BR />", "start BR\nend BR\n"},
        // Boolean attributes without value take their name; others stay empty.
        {"<input checked disabled=disabled readonly=\"\" foo>",
         "start input checked=checked disabled=disabled readonly= foo=\n"},
        // Unquoted values run to a space or ">"; "/" and "?" belong to them.
        {"<a href=/x?y=1 title=t>", "start a href=/x?y=1 title=t\n"},
        {"<a href=/x/>", "start a href=/x/\n"},
        // TAB and line breaks stay inside an unquoted value, not at its ends.
        {"<p a=\tx\ty\n b=1>", "start p a=x\ty b=1\n"},
        // Quoted values keep ">" and line breaks, lose outer white space.
        {"<p title=' a>\nb '>", "start p title=a>\nb\n"},
        {"<p a = \"1\" A=2 a=3>", "start p a=3 A=2\n"},
        // A name with an invalid character drops itself and what follows.
        {"<p a=1 2b=2 c=3>x", "start p a=1\ntext x\n"},
        {"<p a=1 b$=2 c>", "start p a=1\n"},
        {"<td\nnowrap>", "start td nowrap=nowrap\n"},
        {"<p a=\xE6\x97\xA5\xE6\x9C\xAC>", "start p a=\xE6\x97\xA5\xE6\x9C\xAC\n"},
        {"a<b>\xE2\x80\x8B", "text a\nstart b\ntext \xE2\x80\x8B\n"},
    };
    // The input is printed on failure, as a loop would otherwise not tell which row broke.
    for (const auto& c : cases) EXPECT_EQ(c.events, Events(c.input)) << c.input;
}

TEST(HHtmlParserTest, DeclarationsCommentsAndSections) {
    // A declaration of an unknown kind gives no event, and everything between "<![if" and
    // "<![endif]>" is skipped. DOCTYPE identifiers keep their quotes, while values of the XML
    // declaration lose them. In "x]]]>]]>" the third "]" breaks the match, so the section runs on
    // to the next "]]>". "/" closes a tag only directly before ">": "<p/ >" sends no end event.
    struct Case {
        const char* input;
        const char* events;
    } cases[] = {
        {"<!foo bar>x", "text x\n"},
        {"<!---->", "comment \n"},
        {"<!-- a -->", "comment  a \n"},
        {"<!-->-->", "comment >\n"},
        {"<!-- a - b -- >c-->", "comment  a - b -- >c\n"},
        {"<![CDATA[a<b>]]>", "cdata a<b>\n"},
        {"<![CDATA[x]]]>]]>", "cdata x]]]>\n"},
        {"<![CDATA[a]b]]c]]>", "cdata a]b]]c\n"},
        {"a<![if !IE]><p>hidden</p><![endif]>b", "text a\ntext b\n"},
        {"<![ if x]>a<![endif]>", ""},
        {"<?xml version=\"1.0\" encoding='UTF-8'?>", "xml 1.0|UTF-8|\n"},
        {"<?xml version=1.1 standalone=\"yes\" other=x?>", "xml 1.1||yes\n"},
        {"<!DOCTYPE html>", "doctype html||\n"},
        {"<!doctype HTML PUBLIC \"-//W3C//DTD\" \"http://x/y.dtd\">",
         "doctype HTML|\"http://x/y.dtd\"|\"-//W3C//DTD\"\n"},
        {"<!DOCTYPE note SYSTEM \"note.dtd\">", "doctype note|\"note.dtd\"|\n"},
        {"<!DOCTYPE note [<!ENTITY a \"]\"> [x] 'y]' ]>t", "doctype note||\ntext t\n"},
        {"<!DOCTYPE \xE6\x97\xA5>", "doctype \xE6\x97\xA5||\n"},
        // Markup browsers read without complaint: white space before the
        // ">" of an end tag, "/" between attributes.
        {"<p>a</p >b</P\n>", "start p\ntext a\nend p\ntext b\nend P\n"},
        {"<a/href=x>", "start a href=x\n"},
        {"<br/ clear=all />", "start br clear=all\nend br\n"},
        {"<p/ >", "start p\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.events, Events(c.input)) << c.input;
    // An unquoted encoding may hold non-ASCII characters and is reported without a check of the
    // name.
    EXPECT_EQ("xml 1.0|\xE6\x97\xA5\xE6\x9C\xAC|\n", Events("<?xml version=\"1.0\" encoding=\xE6\x97\xA5\xE6\x9C\xAC?>"));
}

TEST(HHtmlParserTest, SyntaxErrors) {
    // The code tells how far the parser had come: "<p" ends within the tag, "<p a" within an
    // attribute. "<?XML" and "<![cdata[" are refused because these markers are compared with case,
    // though "<!doctype" is not. NOSCRIPT content ends at the first "</noscript>", even inside
    // quotes or a comment, which leaves the quote or comment in it unclosed.
    struct Case {
        const char* input;
        int code;
    } cases[] = {
        {"a < b", MarkupError::HtmlBadTag},
        {"a<", MarkupError::HtmlBadTag},
        {"<1p>", MarkupError::HtmlBadTag},
        {"<p", MarkupError::HtmlBadTag},
        {"<p a=\"x>", MarkupError::HtmlBadTag},
        {"</>", MarkupError::HtmlBadTag},
        {"</p$>", MarkupError::HtmlBadTag},
        {"<p a", MarkupError::HtmlBadAttribute},
        {"<p a=", MarkupError::HtmlBadAttribute},
        {"<p 1a", MarkupError::HtmlBadAttribute},
        {"<?php echo 1 ?>", MarkupError::HtmlBadProcessing},
        {"<?XML version=\"1.0\"?>", MarkupError::HtmlBadProcessing},
        {"<!>", MarkupError::HtmlBadDeclaration},
        {"<!1>", MarkupError::HtmlBadDeclaration},
        {"<!-x>", MarkupError::HtmlBadComment},
        {"<!-- never", MarkupError::HtmlBadComment},
        {"<!-->", MarkupError::HtmlBadComment},
        {"<![]>", MarkupError::HtmlBadSection},
        {"<![cdata[x]]>", MarkupError::HtmlBadSection},
        {"<![CDATA[x]]", MarkupError::HtmlBadSection},
        {"<![if x]>no end", MarkupError::HtmlBadSection},
        // After a mismatch the end marker's search goes on behind the
        // character that broke it, so "<<![endif]>" is not seen.
        {"<![if x]><<![endif]>", MarkupError::HtmlBadSection},
        {"<![foo[x]]>", MarkupError::HtmlBadSection},
        {"<!DOCTYPE>", MarkupError::HtmlBadDoctype},
        {"<!DOCTYPE html", MarkupError::HtmlBadDoctype},
        {"<!DOCTYPE a [ x", MarkupError::HtmlBadDoctype},
        {"<!DOCTYPE a [] >", MarkupError::HtmlBadDoctype},
        {"<?xml version=\"1.0\">", MarkupError::HtmlBadXmlDeclaration},
        {"<?xml version = \"1.0\"?>", MarkupError::HtmlBadXmlDeclaration},
        {"<?xml version=\"1.0\"? >", MarkupError::HtmlBadXmlDeclaration},
        {"<?xml version=?>", MarkupError::HtmlBadXmlDeclaration},
        {"<?xml version=\"1.0'?>", MarkupError::HtmlBadXmlDeclaration},
        {"<?xml version=\"1.0\"x?>", MarkupError::HtmlBadAttribute},
        {"<?xml encoding=\"UTF-8\"?>", MarkupError::HtmlNoXmlVersion},
        {"<?xml?>", MarkupError::HtmlNoXmlVersion},
        // NOSCRIPT content must parse by itself before the tag is reported.
        {"<noscript><p title=\"</noscript>\">", MarkupError::HtmlBadTag},
        {"<noscript><!-- </noscript> -->", MarkupError::HtmlBadComment},
        {"<noscript></1x></noscript>", MarkupError::HtmlBadTag},
    };
    // Events() returns the error alone, so text reported before it, such as the "a " of "a < b",
    // does not show here.
    for (const auto& c : cases) EXPECT_EQ("error " + std::to_string(c.code), Events(c.input)) << c.input;
}

TEST(HHtmlParserTest, NoscriptContentIsParsedNormallyAfterTheCheck) {
    // The closing tag matches in any case, and each name is reported as it was written.
    EXPECT_EQ("start NoScript\nstart b\ntext x\nend b\nend noscript\ntext y\n",
              Events("<NoScript><b>x</b></noscript>y"));
    // Events already sent stay sent when a later part fails.
    Recorder r;
    // The input ends in a lone "<" after a complete paragraph, so the error comes late.
    EXPECT_EQ("error 11104", Events("<p>ok</p><", &r));
    // An error, unlike a stop by a handler, leaves out the document end.
    EXPECT_EQ("doc \nstart p\ntext ok\nend p\n", r.Joined());
}

TEST(HHtmlParserTest, HelpersAndTrim) {
    HHtmlParser parser;
    HString s("\xE2\x80\x8B \t a b \r\n\xE2\x80\x8B");
    // The zero-width space U+200B is trimmed along with blanks, tabs and line breaks, also where
    // they are mixed; the blank between a and b stays.
    parser.Trim(s);
    EXPECT_STREQ("a b", s.GetText());
    HString nbsp("\xC2\xA0x");
    // A no-break space does not count as white space here and is kept.
    parser.TrimLeft(nbsp);
    EXPECT_STREQ("\xC2\xA0x", nbsp.GetText());

    HString name, value;
    EXPECT_TRUE(parser.SplitAttribute("a='1 2'", name, value));
    EXPECT_STREQ("a", name.GetText());
    EXPECT_STREQ("1 2", value.GetText());
    // A known boolean attribute is recognised in any case, and its value is the name as written.
    EXPECT_TRUE(parser.SplitAttribute("NoWrap", name, value));
    EXPECT_STREQ("NoWrap", value.GetText());
    // The answer false means that no value was found, and the name from the previous call is
    // cleared as well. "foo=" is treated alike.
    EXPECT_FALSE(parser.SplitAttribute("foo", name, value));
    EXPECT_TRUE(name.IsEmpty());
    EXPECT_FALSE(parser.SplitAttribute("foo=", name, value));
    EXPECT_THROW(parser.SplitAttribute("a=\"1", name, value), HServerException);

    std::vector<HString> words;
    // Blanks, tabs and line breaks all separate words, and leading or trailing ones add no empty
    // word.
    HHtmlParser::SplitWords(" a\tbb\n c ", words);
    ASSERT_EQ(3u, words.size());
    EXPECT_STREQ("bb", words[1].GetText());

    // The second argument is the open quote, 0 for an unquoted value. Only the last argument
    // decides about "#" there; within quotes ">" is allowed and just the matching quote ends the
    // value.
    EXPECT_TRUE(parser.IsAttributeValueChar('#', 0, true));
    EXPECT_FALSE(parser.IsAttributeValueChar('#', 0, false));
    EXPECT_TRUE(parser.IsAttributeValueChar('>', '"', false));
    EXPECT_FALSE(parser.IsAttributeValueChar('"', '"', false));
    // Both functions answer with a number, not a truth value: -1 for a character a tag name cannot
    // hold, 0 for the "=" behind an attribute name. A plain test for non-zero would let the -1
    // pass.
    EXPECT_EQ(-1, parser.ClassifyTagNameChar(0x65E5, false));
    EXPECT_EQ(0, parser.ClassifyAttributeNameChar('=', false));
}
