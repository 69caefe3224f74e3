/*
 * Runs HXmlParser over byte strings and checks the handler calls it makes, the error codes it
 * throws, and the helpers that check names and filter text. A Recorder is set as the handler and
 * turns the calls into lines; Parse feeds it a text and returns those lines, while ParseError
 * gives the code of the exception. Handlers must be set before XmlParse runs, and their return
 * value steers it: 0 stops the parse and 1 lets it go on.
 */
#include "markup/HXmlParser.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/HException.h"
#include "markup/HByteInputIterator.h"

namespace {

// Writes every event as one line; a start tag lists its attributes in the
// order they were stored.
class Recorder : public HXmlParseEventHandler {
public:
    int OnXmlStartDocument(HXmlParser*, const char*) override { return Log("start-document"); }
    int OnXmlDoctype(HXmlParser*, const HString& root, const HString& systemId, const HString& publicId) override
    {
        return Log("doctype " + S(root) + " system=" + S(systemId) + " public=" + S(publicId));
    }
    int OnXmlDeclarationEvent(HXmlParser*, const HString& version, const HString& encoding,
                              const HString& standalone) override
    {
        return Log("declaration " + S(version) + " " + S(encoding) + " " + S(standalone));
    }
    int OnXmlStartTag(HXmlParser*, const HString& name, HHashMapStringToString& attributes) override
    {
        std::string line = "start " + S(name);
        HPosition pos = attributes.GetStartPosition();
        // GetNextAssoc moves pos on to the next entry and makes it null after the last, so an
        // element without attributes skips the loop.
        while (pos != nullptr) {
            HString key;
            HString value;
            attributes.GetNextAssoc(pos, key, value);
            line += " " + S(key) + "=" + S(value);
        }
        // The line is stored before the answer is returned, so a declined tag still shows up among
        // the events. With stopAtStart left empty, no named tag is declined.
        return Log(line, name.Compare(stopAtStart.c_str()) == 0 ? 0 : 1);
    }
    int OnXmlEndTag(HXmlParser*, const HString& name) override { return Log("end " + S(name)); }
    int OnXmlText(HXmlParser*, const HString& text) override { return Log("text [" + S(text) + "]"); }
    void OnXmlEndDocument(HXmlParser*) override { Log("end-document"); }

    std::vector<std::string> events;
    std::string stopAtStart;

private:
    static std::string S(const HString& s) { return std::string(s.GetText(), s.GetLength()); }
    // Returns result unchanged, so that a handler can record its event and answer the parser in
    // one expression.
    int Log(const std::string& line, int result = 1)
    {
        events.push_back(line);
        return result;
    }
};

// The recorder belongs to the caller, so the events seen before an exception can still be checked
// after it. The length -1 makes the iterator run to the terminating NUL.
std::vector<std::string> Parse(const char* text, Recorder& recorder)
{
    HXmlParser parser;
    parser.XmlSetAllHandlers(&recorder);
    HByteStringIterator input(text, -1);
    parser.XmlParse(text, input);
    return recorder.events;
}

// The recorder here is local, so its events are lost when the parse throws. Tests that need them
// in that case use the other overload.
std::vector<std::string> Parse(const char* text)
{
    Recorder recorder;
    return Parse(text, recorder);
}

// The code of the HServerException the parse throws, 0 when none.
int ParseError(const char* text)
{
    // Only HServerException is turned into a code; another exception type would leave the function
    // and fail the test.
    try {
        Parse(text);
    } catch (const HServerException& e) {
        return e.GetCode();
    }
    return 0;
}

TEST(HXmlParserTest, ReportsEventsInDocumentOrder)
{
    std::vector<std::string> expected = {
        "start-document",
        "declaration 1.0 Shift_JIS yes",
        "start root",
        "text [\n  ]",
        "start child id=a1 kind=x y",
        "text [caf\xC3\xA9 &amp; more]",
        "end child",
        "end root",
        "end-document",
    };
    // The encoding is reported but not applied: the two UTF-8 bytes pass through although the
    // declaration says Shift_JIS. The entity reference arrives undecoded, so decoding is up to the
    // handler. Text between the end tag of child and that of root gives no event, and neither does
    // the last line break.
    EXPECT_EQ(expected, Parse("<?xml version=\"1.0\" encoding=\"Shift_JIS\" standalone='yes'?>\n"
                              "<root>\n  <child id=\"a1\" kind='x y'>caf\xC3\xA9 &amp; more</child>"
                              " dropped after a child's end</root>\n"));
}

TEST(HXmlParserTest, CommentsDoctypeAndSelfClosingElements)
{
    // The declaration line ends in two blanks because encoding and standalone are empty. A
    // self-closing element reports a start and an end, and unlike after a written end tag, the
    // text that follows it (y) is reported.
    std::vector<std::string> expected = {
        "start-document",
        "doctype note system=\"note.dtd\" public=\"-//X//Y\"",
        "declaration 1.0  ",
        "start a",
        "text [x]",
        "start b flag=1",
        "end b",
        "text [y]",
        "end a",
        "end-document",
    };
    // The doctype ends only when its brackets balance, and the quoted ']' does not count as one.
    // Comments give no event, and the one inside a runs on past its inner double hyphen to the
    // real end mark. The doctype may come before the declaration.
    EXPECT_EQ(expected, Parse("<!DOCTYPE note PUBLIC \"-//X//Y\" \"note.dtd\" [ <!ENTITY e \"x\"> [nested] ']' ]>"
                              "<!-- before -->"
                              "<?xml version='1.0'?>"
                              "<a>x<!-- inside - -- --><b flag='1'/>y</a>"));
}

TEST(HXmlParserTest, HandlerCanStop)
{
    Recorder atStart;
    atStart.stopAtStart = "b";
    // Stopped inside an open element: the document counts as unfinished.
    try {
        // The 0 returned for b stops the parse while a is still open, hence the unbalanced error
        // and no end-document line.
        Parse("<?xml version='1.0'?><a><b/></a>", atStart);
        ADD_FAILURE() << "no exception";
    } catch (const HServerException& e) {
        EXPECT_EQ(MarkupError::XmlUnbalanced, e.GetCode());
    }
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ((std::vector<std::string>{"start-document", "declaration 1.0  ", "start a", "start b"}),
              atStart.events);
    // Declining an element's start leaves it unopened.
    Recorder atRoot;
    // With the root declined nothing is open, so the parse ends normally: end-document is
    // reported, there is no exception, and the inner b is never announced.
    atRoot.stopAtStart = "a";
    EXPECT_EQ((std::vector<std::string>{"start-document", "declaration 1.0  ", "start a", "end-document"}),
              Parse("<?xml version='1.0'?><a><b/></a>", atRoot));

    // A declined start of the document ends the parse quietly.
    class Declines : public HXmlParseEventHandler {
    public:
        int OnXmlStartDocument(HXmlParser*, const char*) override { return 0; }
    } declines;
    HXmlParser parser;
    parser.XmlSetAllHandlers(&declines);
    // The same kind of input gives XmlNoMarkup in the SyntaxErrors test, so the lack of an
    // exception shows that the handler was asked first.
    HByteStringIterator input("no markup at all", -1);
    EXPECT_NO_THROW(parser.XmlParse(nullptr, input));
}

TEST(HXmlParserTest, SyntaxErrors)
{
    struct Case {
        const char* text;
        int code;
    };
    // The cases on element syntax begin with a declaration, because a text that opens with a bare
    // element already fails as XmlNoMarkup. Where the input breaks off decides the code: after the
    // tag name or a complete attribute it is XmlBadTagName, after an attribute name
    // XmlBadAttributeName, and inside an open quote XmlBadAttributeValue. The parser is strict
    // about blanks: one before the equals sign, inside an end tag, or between the slash and the
    // closing bracket is an error. CDATA sections are refused as a bad tag name.
    const Case cases[] = {
        {"", MarkupError::XmlNoMarkup},
        {"no markup", MarkupError::XmlNoMarkup},
        {"<root/>", MarkupError::XmlNoMarkup},
        {"</root>", MarkupError::XmlNoMarkup},
        {"<!DOCTYPE>", MarkupError::XmlBadDoctype},
        {"<!DOCTYPE a [ <!ENTITY x 'y'>", MarkupError::XmlBadDoctype},
        {"<!DOCTYPE a [ ] x>", MarkupError::XmlBadDoctype},
        {"<?xml version='1.0'", MarkupError::XmlBadDeclaration},
        {"<?xml version='1.0'? ><a/>", MarkupError::XmlBadDeclaration},
        {"<?xml version=1.0?><a/>", MarkupError::XmlBadDeclaration},
        {"<?xml version='1.0' x?><a/>", MarkupError::XmlBadDeclaration},
        {"<?xml version='1.0'?><a></b>", MarkupError::XmlUnbalanced},
        {"<?xml version='1.0'?><a><b></a></b>", MarkupError::XmlUnbalanced},
        {"<?xml version='1.0'?><a>", MarkupError::XmlUnbalanced},
        {"<?xml version='1.0'?></a>", MarkupError::XmlUnbalanced},
        {"<!-- only a comment -->", MarkupError::XmlUnbalanced},
        {"<?xml encoding='US-ASCII'?><a/>", MarkupError::XmlNoVersion},
        {"<?xml version=''?><a/>", MarkupError::XmlNoVersion},
        {"<?xml version='1.0'?><1a/>", MarkupError::XmlBadTagName},
        {"<?xml version='1.0'?><a", MarkupError::XmlBadTagName},
        {"<?xml version='1.0'?><a x='1'", MarkupError::XmlBadTagName},
        {"<?xml version='1.0'?><a/ >", MarkupError::XmlBadTagName},
        {"<?xml version='1.0'?><a></a >", MarkupError::XmlBadTagName},
        {"<?xml version='1.0'?><a><![CDATA[x]]></a>", MarkupError::XmlBadTagName},
        {"<?xml version='1.0'?><a x ='1'/>", MarkupError::XmlBadAttributeName},
        {"<?xml version='1.0'?><a x", MarkupError::XmlBadAttributeName},
        {"<?xml version='1.0'?><a =''/>", MarkupError::XmlBadAttributeName},
        {"<!-x-->", MarkupError::XmlBadComment},
        {"<?xml version='1.0'?><a><!-- never ends </a>", MarkupError::XmlBadComment},
        {"<?foo bar?>", MarkupError::XmlUnknownDeclaration},
        {"<?foo?>", MarkupError::XmlBadTagName},
        {"<!ELEMENT a>", MarkupError::XmlUnknownDeclaration},
        {"<? xml?>", MarkupError::XmlUnknownDeclaration},
        {"<?xml version='1.0'?><a x='1' x='2'/>", MarkupError::XmlAttributeTwice},
        {"<?xml version='1.0'?><a x=1/>", MarkupError::XmlBadAttributeValue},
        {"<?xml version='1.0'?><a x='1/>", MarkupError::XmlBadAttributeValue},
    };
    // EXPECT_EQ lets the loop go on after a failure, and the streamed text tells which case it
    // was.
    for (const Case& c : cases)
        EXPECT_EQ(c.code, ParseError(c.text)) << c.text;
}

TEST(HXmlParserTest, HandlerSlots)
{
    HXmlParser parser;
    Recorder recorder;
    EXPECT_EQ(nullptr, parser.XmlGetHandler(0));
    parser.XmlSetHandler(kXmlEventStartTag, &recorder);
    // 7 and -1 lie outside the slots. Setting them has no visible effect: 7 reads back as nullptr,
    // and neither adds an event to the parse below.
    parser.XmlSetHandler(7, &recorder);
    parser.XmlSetHandler(-1, &recorder);
    EXPECT_EQ(&recorder, parser.XmlGetHandler(kXmlEventStartTag));
    EXPECT_EQ(nullptr, parser.XmlGetHandler(kXmlEventEndTag));
    EXPECT_EQ(nullptr, parser.XmlGetHandler(7));
    // Only the slot that is set reports.
    HByteStringIterator input("<?xml version='1.0'?><a>t</a>", -1);
    // Events whose slot is empty do not stop the parse: the declaration, the text and the end tag
    // pass unreported and the input is read to its end.
    parser.XmlParse(nullptr, input);
    EXPECT_EQ((std::vector<std::string>{"start a"}), recorder.events);
}

TEST(HXmlParserTest, CheckXmlName)
{
    // CheckXmlName has three outcomes. An empty name or one that starts with xml in whatever case
    // throws, a name with an unsuitable first character returns 0, and other names return nonzero.
    // Two letters, as in xm, are not enough to count as reserved.
    for (const char* reserved : {"", "xml", "XmLdata"}) {
        try {
            CheckXmlName(reserved);
            ADD_FAILURE() << reserved;
        } catch (const HServerException& e) {
            EXPECT_EQ(MarkupError::XmlBadTagName, e.GetCode());
        }
    }
    EXPECT_EQ(0, CheckXmlName("_name"));
    EXPECT_EQ(0, CheckXmlName("1st"));
    EXPECT_NE(0, CheckXmlName("name"));
    EXPECT_NE(0, CheckXmlName("xm"));
}

TEST(HXmlParserTest, FilterXmlText)
{
    struct Case {
        std::string in;
        int length;  // -2: the whole string
        bool ok;
        std::string out;
    };
    // Forbidden characters are dropped, but bytes that are not UTF-8 (a lone 0x80, a lead byte
    // 0xF8) fail the whole text. ED A0 80 is well formed in pattern and decodes to U+D800, so it
    // is only dropped. With length 3, the two-byte character at offset 2 would end at 4, so the
    // output stops at ab. An empty result counts as failure for empty input.
    const Case cases[] = {
        {"a\r\nb", -2, true, "a\nb"},
        {"\t\x01x\x7f", -2, true, "\tx\x7f"},
        // U+FFFE and U+FFFF go; U+FFFD, U+E000 and a four-byte character stay.
        {"a\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD\xEE\x80\x80\xF0\x9F\x98\x80", -2, true,
         "a\xEF\xBF\xBD\xEE\x80\x80\xF0\x9F\x98\x80"},
        // A surrogate written as three bytes is dropped.
        {"a\xED\xA0\x80z", -2, true, "az"},
        {"ab\x80" "cd", -2, false, ""},
        {"ab\xF8\x80\x80\x80\x80", -2, false, ""},
        // Stops before a character that would end beyond the length, and at
        // a NUL.
        {"ab\xC3\xA9", 3, true, "ab"},
        {std::string("ab\0cd", 5), 5, true, "ab"},
        {"", -2, false, ""},
        {"abc", 0, false, ""},
    };
    for (const Case& c : cases) {
        // The output starts with old content, so the failing cases also prove that FilterXmlText
        // clears it.
        HString out("left over");
        // The size comes from the std::string, so the case with an embedded NUL really passes 5
        // and not the 2 that strlen would give.
        int length = c.length == -2 ? static_cast<int>(c.in.size()) : c.length;
        EXPECT_EQ(c.ok, FilterXmlText(c.in.c_str(), length, out)) << c.in;
        EXPECT_EQ(c.out, std::string(out.GetText(), out.GetLength())) << c.in;
    }
    HString out("x");
    EXPECT_FALSE(FilterXmlText(nullptr, 3, out));
    EXPECT_TRUE(out.IsEmpty());
}

}  // namespace
