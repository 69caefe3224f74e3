// Reading templates: line kinds, the tokenizer, the statement grammar,
// embedded names in text and include lines.

#include <gtest/gtest.h>

#include <string>

#include "core/HException.h"
#include "tests/script/ScriptTestSupport.h"

namespace {

using lrtest::ScriptTest;

// Checks template reading from the smallest piece upwards: tokens, embedded names, raw lines, the
// statement grammar and finally whole templates with includes. Tokens and ReadError wrap the
// reading functions so that a result can be compared in one expression. Tests that need output use
// Run, after arguments and templates have been put in place with Arg and Template.
std::vector<std::string> Tokens(const char* line, int* sign = nullptr)
{
    TokenList tokens;
    TokenizeLine(tokens, line);
    std::vector<std::string> out;
    for (int i = 0; i < tokens.GetCount(); i++)
        out.push_back(tokens.TokenAt(i).GetText());
    if (sign != nullptr)
        *sign = tokens.sign;
    return out;
}

// Reads the text without running it, so names such as $x need no value. Returns 0 when the grammar
// accepts the text, else the code of the exception.
int ReadError(const char* text)
{
    HScriptFlow root(nullptr, kBlockPlain);
    HScriptReader reader(text);
    try {
        root.Read(reader, true);
    } catch (const HToolsException& e) {
        return e.GetCode();
    }
    return 0;
}

TEST(TokenizeLineTest, SplitsQuotesParenthesesAndSign)
{
    using V = std::vector<std::string>;
    // Starts at -1 so that the 0 expected next must have been written by the call.
    int sign = -1;
    // Parentheses become tokens of their own even without blanks around them, but a comma stays
    // attached to its token.
    EXPECT_EQ(Tokens("$obj.Method(1, 2)", &sign), (V{"$obj.Method", "(", "1,", "2", ")"}));
    EXPECT_EQ(sign, 0);
    EXPECT_EQ(Tokens("init $x = \"a b\""), (V{"init", "$x", "=", "a b"}));
    // An unterminated quote runs to the end, line break included.
    EXPECT_EQ(Tokens("init $x = \"open\n"), (V{"init", "$x", "=", "open\n"}));
    // A quote opens a quoted token only at the token's start; inside a token it is an ordinary
    // character.
    EXPECT_EQ(Tokens("a\"b c"), (V{"a\"b", "c"}));
    Tokens("var $x = $a + 1", &sign);
    EXPECT_EQ(sign, 1);
    Tokens("var $x = $a +1", &sign);
    EXPECT_EQ(sign, 0);
    Tokens("var $x = $a -", &sign);  // a sign at the very end is no blank-separated sign
    EXPECT_EQ(sign, 0);
    EXPECT_TRUE(Tokens("   \t").empty());
}

TEST(ParseEmbedNameTest, DottedAndSimpleModes)
{
    // The end column is the index where reading goes on. In "n$th" the name is at 0 and the
    // closing "$" at 1, so it is 2. In dotted mode a "$" right after a full stop belongs to the
    // name instead, as in "Obj.$key".
    struct Case {
        const char* text;
        bool dotted;
        const char* name;
        int end;
    } cases[] = {
        {"Obj.$key rest", true, "Obj.$key", 8},
        {"n$th", true, "n", 2},          // the closing "$" is consumed
        {"name$.", true, "name", 5},
        {"name.", true, "name.", 5},
        {"a.b c", false, "a", 1},
        {"-x", true, "", 0},
    };
    for (const Case& c : cases) {
        HString name;
        int position = 0;
        bool ok = ParseEmbedName(name, c.text, c.dotted, position);
        // The return value must be true exactly when a name was found; for "-x" the position also
        // stays at 0.
        EXPECT_EQ(ok, c.name[0] != 0) << c.text;
        EXPECT_STREQ(name.GetText(), c.name) << c.text;
        EXPECT_EQ(position, c.end) << c.text;
    }
}

TEST_F(ScriptTest, TextLinesAndEmbeddedNames)
{
    Arg("n", "5");
    Arg("name", "Ann");
    EXPECT_EQ(Run("a $n b\n"), "a 5 b\n");
    // The closing "$" separates the name n from the letters that follow it.
    EXPECT_EQ(Run("$n$th\n"), "5th\n");
    EXPECT_EQ(Run("$name$.\n"), "Ann.\n");
    // "$name." is the dotted name "name.": empty unless name is an object.
    EXPECT_EQ(Run("$name.\n"), "\n");
    // A "$" followed by a digit, a blank or the line end starts no name and is written as it
    // stands.
    EXPECT_EQ(Run("cost $5 and $ x $\n"), "cost $5 and $ x $\n");
    EXPECT_EQ(Run("one\\\\\ntwo\n"), "onetwo\n");
    // The joining backslashes also work before "\r\n", and the last line comes out ending in a
    // plain "\n".
    EXPECT_EQ(Run("one\\\\\r\ntwo\r\n"), "onetwo\n");
    // Values are escaped for HTML; "$_name" is written as it is.
    Arg("html", "<b>&'");
    EXPECT_EQ(Run("$html|$_html\n"), "&lt;b&gt;&amp;'|<b>&'\n");
}

TEST_F(ScriptTest, CommentsAndEmptyStatementsProduceNothing)
{
    EXPECT_EQ(Run("''$x = 1\n'   \nok\n"), "ok\n");
    // Shows that the assignment behind the doubled quote was not run, which the output alone would
    // not tell.
    EXPECT_FALSE(HasArg("x"));
}

TEST(HScriptReaderTest, LongLineIsReadInCountedPieces)
{
    std::string text(20000, 'a');
    text += "\nb\n";
    HScriptReader reader(text.c_str());
    ASSERT_TRUE(reader.ReadLine());
    EXPECT_EQ(reader.GetLineLength(), 16382);
    ASSERT_TRUE(reader.ReadLine());
    // The remaining 3618 letters plus the line break, 3619 in total.
    EXPECT_EQ(reader.GetLineLength(), 20000 - 16382 + 1);
    ASSERT_TRUE(reader.ReadLine());
    // Pieces are counted, not line breaks: the text has two lines, but the long one was read in
    // two pieces.
    EXPECT_EQ(reader.GetLineNumber(), 3);
    EXPECT_FALSE(reader.ReadLine());
}

TEST(StatementGrammarTest, AcceptsAndRefusesLines)
{
    struct Case {
        const char* line;
        int code;
    } cases[] = {
        {"'SET $o = NULL\n", 0},
        {"'set $o = $x\n", 0},
        {"'set $o = 5\n", 301},  // the source of set is a name or null
        {"'set o = $x\n", 301},
        {"'init $n = 5\n", 0},
        {"'init $n 5\n", 301},
        {"'var set $o = null\n", 0},
        {"'var set $o = 1\n", 301},
        {"'var x\n", 301},
        {"'inc\n", 301},
        {"'toggle $m\n", 301},
        {"'options\n", 301},
        {"'view $t\n", 0},
        {"'call\n", 301},
        {"'exit\n'abort\n'continue\n'sortarguments\n'sortcheck\n'sortsearchtest\n", 0},
        {"'frobnicate\n", 301},
        {"'next\n", 301},  // a closing line outside its block
        {"'endif\n", 301},
        {"'for $i = 1 to\n", 301},
        {"'for each $x of $list\n", 301},
        {"'if\n", 301},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReadError(c.line), c.code) << c.line;
}

TEST_F(ScriptTest, SyntaxErrorRecordsTheLineNumber)
{
    HScript script;
    try {
        script.LoadText("a\n''c\n'set $x = 1\n");
        FAIL() << "no error";
    } catch (const HToolsException& e) {
        EXPECT_EQ(e.GetCode(), ServerError::TemplateSyntax);
    }
    EXPECT_EQ(host_.GetErrorLine(), 3);
}

TEST_F(ScriptTest, IncludeLines)
{
    Template("part.html", "[part $n]\n");
    Arg("n", "1");
    // The name "part" finds "part.html", the included template sees the page's arguments, and text
    // after the closing mark is dropped.
    EXPECT_EQ(Run("a\n<!--#include file=\"part\"--> ignored\nb\n"), "a\n[part 1]\nb\n");
    // Without the closing quote the line is dropped silently.
    EXPECT_EQ(Run("a\n<!--#include file=\"part\nb\n"), "a\nb\n");
    // A missing template produces nothing.
    EXPECT_EQ(Run("<!--#include file=\"missing\"-->\nend\n"), "end\n");
}

TEST_F(ScriptTest, IncludeManyOnlyInThePage)
{
    Template("w1.html", "one\n");
    Template("w2.html", "two\n");
    Template("skip.txt", "no\n");
    std::string out = Run("<!--#include files=\"w*.html\"-->\n");
    // Either order is accepted, so the test does not depend on how matching templates are listed.
    EXPECT_TRUE(out == "one\ntwo\n" || out == "two\none\n") << out;
    // Inside an included template the line is ordinary text.
    Template("inner.html", "<!--#include files=\"w*.html\"-->\n");
    EXPECT_EQ(Run("<!--#include file=\"inner\"-->\n"), "<!--#include files=\"w*.html\"-->\n");
}

}  // namespace
