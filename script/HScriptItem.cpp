// The reader of templates: lines, tokens, statement grammar and text pieces.

#include "script/HScriptItem.h"

#include <cctype>
#include <cstring>

#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/HStdioFile.h"
#include "markup/OutputSink.h"
#include "script/HEvalItems.h"
#include "script/HScriptHost.h"
#include "script/HScriptScope.h"

namespace {

// Bytes 9 to 13 include both line end characters, so the line end left on a piece separates tokens
// like a space and does not stick to the last one.
bool IsBlank(unsigned char c) { return (c >= 9 && c <= 13) || c == ' '; }

bool IsNameStart(unsigned char c) { return std::isalpha(c) || c == '_'; }

bool IsNameByte(unsigned char c) { return std::isalnum(c) || c == '_'; }

[[noreturn]] void SyntaxError() { throw HServerException(ServerError::TemplateSyntax); }

// Both prefixes are compared byte by byte at the start of a line, so an indented or differently
// spaced include is plain text. The opening quote is part of the prefix, which puts the name right
// behind it.
const char kInclude[] = "<!--#include file=\"";
const char kIncludeMany[] = "<!--#include files=\"";

// Blocks, subs and the branches of an if chain are read by nested calls and
// nest at most this deep, like sub calls and includes at run time: a
// template of many thousand nested blocks fails with HServerException 101
// instead of running the process out of stack.
constexpr int kMaxReadDepth = HScriptScope::kMaxDepth;
int g_readDepth = 0;

// Holds one level for the length of a Read call, also when an exception ends it. At the limit the
// constructor throws before it counts, and as no destructor runs for an unfinished object, the
// count stays balanced.
class ReadDepth {
public:
    ReadDepth()
    {
        if (g_readDepth >= kMaxReadDepth)
            throw HServerException(ServerError::Failed);
        g_readDepth++;
    }
    ~ReadDepth() { g_readDepth--; }
    ReadDepth(const ReadDepth&) = delete;
    ReadDepth& operator=(const ReadDepth&) = delete;
};

}  // namespace

// ---- tokens ------------------------------------------------------------------------

const HString& TokenList::TokenAt(int i) const
{
    // The shared empty token answers for indexes out of range, so a grammar check can ask for
    // token 5 of a line with two tokens and simply fail, without a count test first.
    static const HString empty;
    return i >= 0 && i < GetCount() ? m_tokens[static_cast<size_t>(i)] : empty;
}

bool TokenList::TokenIs(int i, const char* keyword) const
{
    const HString& token = TokenAt(i);
    return token.GetLength() == static_cast<int>(std::strlen(keyword)) && token.CompareNoCase(keyword) == 0;
}

// Gives "a" for "$a". The first character is dropped whatever it is, so callers test
// TokenIsVariable first.
HString TokenList::TokenName(int i) const
{
    const HString& token = TokenAt(i);
    return token.IsEmpty() ? HString() : token.MidFrom(1);
}

// Cuts the text in one pass at blanks and parentheses, each parenthesis being a token of its own:
// call f($a) gives "call", "f", "(", "$a" and ")". Tokens keep no mark of having been quoted, so a
// quoted keyword reads like a bare one.
void TokenizeLine(TokenList& tokens, const char* text)
{
    const char* p = text;
    while (*p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (IsBlank(c)) {
            p++;
        } else if (c == '"') {
            // The quotes are dropped and blanks between them kept, so "" gives an empty token. A
            // quote cannot be escaped, and an unclosed one takes the rest of the text, line end
            // included.
            const char* start = ++p;
            while (*p && *p != '"')
                p++;
            tokens.Append(start, static_cast<int>(p - start));
            if (*p == '"')
                p++;
        } else if (c == '(' || c == ')') {
            tokens.Append(p, 1);
            p++;
        } else {
            const char* start = p;
            while (*p && !IsBlank(static_cast<unsigned char>(*p)) && *p != '(' && *p != ')')
                p++;
            int length = static_cast<int>(p - start);
            tokens.Append(start, length);
            // The sign must be a whole token with a blank behind it: "$a + 1" sets the flag, while
            // "$a +1" yields the token "+1" and leaves it 0.
            if (length == 1 && (*start == '+' || *start == '-') && *p && IsBlank(static_cast<unsigned char>(*p)) &&
                tokens.sign == 0)
                tokens.sign = 1;
        }
    }
}

bool ParseEmbedName(HString& name, const char* text, bool dotted, int& position)
{
    int start = position;
    int p = position;
    bool consumedDollar = false;
    if (dotted) {
        for (;;) {
            unsigned char c = static_cast<unsigned char>(text[p]);
            if (IsNameByte(c) || c == '.') {
                p++;
            } else if (c == '$') {
                // A "$" right after a dot goes on with the name, any other closes it and is
                // consumed. From "a.$b c" the name is "a.$b"; from "a$b" it is "a" and position
                // ends at "b".
                if (p > start && text[p - 1] == '.') {
                    p++;
                } else {
                    consumedDollar = true;
                    break;
                }
            } else {
                break;
            }
        }
    } else {
        while (IsNameByte(static_cast<unsigned char>(text[p])))
            p++;
    }
    name.Assign(text + start, p - start);
    position = consumedDollar ? p + 1 : p;
    return p > start;
}

// ---- reader ------------------------------------------------------------------------

bool HScriptReader::ReadLine()
{
    // Pieces of at most kBufferSize - 2 bytes: a longer line goes on as the
    // next piece, counted as a line of its own.
    const int piece = kBufferSize - 2;
    if (m_file != nullptr) {
        if (m_file->ReadString(m_buffer, piece + 1, true) == nullptr)
            return false;
        m_length = static_cast<int>(std::strlen(m_buffer));
    } else {
        const char* text = m_text.GetText();
        int length = m_text.GetLength();
        if (m_position >= length)
            return false;
        int n = 0;
        while (m_position < length && n < piece) {
            char c = text[m_position];
            // A line held in memory loses the CR of its CR LF, so "a\r\nb" is read as "a\n" and
            // then "b". A CR without LF behind it stays in the text.
            if (c == '\r' && m_position + 1 < length && text[m_position + 1] == '\n') {
                m_position++;
                continue;
            }
            m_buffer[n++] = c;
            m_position++;
            if (c == '\n')
                break;
        }
        m_buffer[n] = 0;
        m_length = n;
    }
    m_lineNumber++;
    return true;
}

// ---- items -------------------------------------------------------------------------

int HScriptItem::Run()
{
    // An empty item must not announce page text, as that could make the server send its headers
    // before anything is written.
    if (!m_text.IsEmpty())
        GetScriptHost().BeforePageText();
    WriteOutput(m_text);
    return kScriptGoOn;
}

HScriptLine::HScriptLine(std::unique_ptr<TokenList> tokens, bool isBlock) : m_tokens(std::move(tokens))
{
    // Subs and sub entries pass no token list. An empty one takes its place, so the code below and
    // the block constructor can read m_tokens without a null test.
    if (!m_tokens)
        m_tokens = std::make_unique<TokenList>();
    // Blocks keep kStatementEmpty; their own kind is decided by the HScriptFlow constructor.
    if (isBlock)
        return;
    const TokenList& t = *m_tokens;
    auto check = [](bool ok) {
        if (!ok)
            SyntaxError();
    };
    // An object source is a variable or the word null, so set $a = 5 is a syntax error. So is set
    // $a=$b, because without blanks "$a=$b" is a single token and the equals sign is missing.
    auto isSource = [&t](int i) { return !t.TokenIsEmpty(i) && (t.TokenIsVariable(i) || t.TokenIs(i, "null")); };
    if (t.GetCount() == 0) {
        m_kind = kStatementEmpty;
    } else if (t.TokenIsVariable(0)) {
        // Every line that starts with a variable is taken here, and no more of its grammar is
        // checked at this point.
        m_kind = kStatementExpression;
    } else if (t.TokenIs(0, "set")) {
        m_kind = kStatementSet;
        check(t.TokenIsVariable(1) && t.TokenIsEquals(2) && isSource(3));
    } else if (t.TokenIs(0, "var") && t.TokenIs(1, "set")) {
        // This case must come before plain var, which would find "set" where it wants a variable
        // and reject a valid line.
        m_kind = kStatementVarSet;
        check(t.TokenIsVariable(2) && t.TokenIsEquals(3) && isSource(4));
    } else if (t.TokenIs(0, "var")) {
        m_kind = kStatementVar;
        check(t.TokenIsVariable(1));
    } else if (t.TokenIs(0, "init")) {
        m_kind = kStatementInit;
        check(t.TokenIsVariable(1) && t.TokenIsEquals(2) && !t.TokenIsEmpty(3));
    } else if (t.TokenIs(0, "inc")) {
        m_kind = kStatementInc;
        check(!t.TokenIsEmpty(1) && t.TokenIsVariable(1));
    } else if (t.TokenIs(0, "toggle")) {
        m_kind = kStatementToggle;
        check(t.TokenIsVariable(1) && !t.TokenIsEmpty(2));
    } else if (t.TokenIs(0, "options")) {
        m_kind = kStatementOptions;
        check(!t.TokenIsEmpty(1));
    } else if (t.TokenIs(0, "view")) {
        m_kind = kStatementView;
        check(!t.TokenIsEmpty(1));
    } else if (t.TokenIs(0, "call")) {
        m_kind = kStatementCall;
        check(!t.TokenIsEmpty(1));
    } else if (t.TokenIs(0, "exit")) {
        m_kind = kStatementExit;
    } else if (t.TokenIs(0, "abort")) {
        m_kind = kStatementAbort;
    } else if (t.TokenIs(0, "continue")) {
        m_kind = kStatementContinue;
    } else if (t.TokenIs(0, "sortarguments")) {
        m_kind = kStatementSortArguments;
    } else if (t.TokenIs(0, "sortcheck")) {
        m_kind = kStatementSortCheck;
    } else if (t.TokenIs(0, "sortsearchtest")) {
        m_kind = kStatementSortSearchTest;
    } else {
        SyntaxError();
    }
}

HScriptFlow::HScriptFlow(std::unique_ptr<TokenList> tokens, int32_t kind)
    : HScriptLine(std::move(tokens), true), m_blockKind(kind)
{
    // A caller that names the kind gets neither a grammar check nor a condition here; only
    // kBlockPlain is worked out from the tokens.
    if (kind != kBlockPlain)
        return;
    const TokenList& t = *m_tokens;
    if (t.TokenIs(0, "for")) {
        if (t.TokenIs(1, "each")) {
            m_blockKind = kBlockForEach;
            if (!(t.TokenIsVariable(2) && t.TokenIs(3, "in") && t.TokenIsVariable(4)))
                SyntaxError();
        } else {
            m_blockKind = kBlockForTo;
            // Checked by position: for $i = 1 to 10 has the variable at 1, the start at 3 and the
            // end at 5.
            if (!(t.TokenIsVariable(1) && t.TokenIsEquals(2) && !t.TokenIsEmpty(3) && t.TokenIs(4, "to") &&
                  !t.TokenIsEmpty(5)))
                SyntaxError();
        }
    } else if (t.TokenIs(0, "if") || t.TokenIs(0, "elif")) {
        m_blockKind = kBlockIf;
    } else if (t.TokenIs(0, "select")) {
        m_blockKind = kBlockSelect;
    } else if (t.TokenIs(0, "case")) {
        m_blockKind = kBlockCase;
    }
    if (m_blockKind == kBlockIf || m_blockKind == kBlockSelect || m_blockKind == kBlockCase) {
        m_condition = std::make_unique<HEvalItems>(kEvalPlain, 0);
        // Parsing starts behind the keyword, which is token 0.
        int position = 1;
        m_condition->Parse(t, position);
    }
}

// Defined here because the header only declares HEvalItems, and unique_ptr needs the complete type
// to delete the condition.
HScriptFlow::~HScriptFlow() = default;

void HScriptFlow::Clear()
{
    m_children.clear();
    m_nextBranch.reset();
    m_caseBranches.clear();
}

void HScriptFlow::AddText(int lineNumber, const char* text, int length)
{
    // A line that ends in two backslashes joins the next line in the output.
    auto endsWith = [&](const char* tail) {
        int n = static_cast<int>(std::strlen(tail));
        return length >= n && std::memcmp(text + length - n, tail, static_cast<size_t>(n)) == 0;
    };
    // The backslashes go together with the line end: "ab", two backslashes and LF are 5 bytes, of
    // which 2 are kept. A blank after the backslashes prevents the join.
    if (endsWith("\\\\\r\n"))
        length -= 4;
    else if (endsWith("\\\\\n"))
        length -= 3;
    m_children.push_back(std::make_unique<HScriptItem>(HString(text, length)));
}

// Splits a line into text and embed items in output order; last is the first byte not stored yet.
// "Hi $name!" becomes the text "Hi ", an embed of "name" and the text "!" with the line end. Only
// the tail goes through AddText, since the line end can stand nowhere else.
void HScriptFlow::AddTextLine(int lineNumber, const char* line, int length)
{
    int last = 0;
    for (int i = 0; i < length;) {
        // A "$" without a letter or underscore behind it is text, so "$5" is kept as written. The
        // test also ensures that ParseEmbedName finds at least one byte, so its result is not
        // checked.
        if (line[i] == '$' && i + 1 < length && IsNameStart(static_cast<unsigned char>(line[i + 1]))) {
            // Behind a dot the name stops at the next dot: "a.$b.c" embeds "b" and keeps ".c" as
            // text, whereas "$b.c" at the start embeds "b.c".
            bool dotted = !(i > 0 && line[i - 1] == '.');
            if (i > last)
                m_children.push_back(std::make_unique<HScriptItem>(HString(line + last, i - last)));
            int position = i + 1;
            HString name;
            ParseEmbedName(name, line, dotted, position);
            m_children.push_back(std::make_unique<HScriptEmbed>(name));
            i = last = position;
        } else {
            i++;
        }
    }
    if (length > last)
        AddText(lineNumber, line + last, length - last);
}

void HScriptFlow::AddInclude(const char* line, int length)
{
    const char* start = line + std::strlen(kInclude);
    // Without a closing quote the line is dropped, giving neither an include nor text. Whatever
    // follows the quote is ignored.
    const char* quote = std::strchr(start, '"');
    if (quote == nullptr)
        return;
    m_children.push_back(std::make_unique<HScriptInclude>(HString(start, static_cast<int>(quote - start)), 0));
}

void HScriptFlow::AddIncludeMany(const char* line, int length)
{
    const char* start = line + std::strlen(kIncludeMany);
    const char* quote = std::strchr(start, '"');
    if (quote == nullptr)
        return;
    HString pattern(start, static_cast<int>(quote - start));
    // The pattern names files of the template folders themselves, like the
    // name of a single include; it cannot reach into another folder.
    if (pattern.IsEmpty() || pattern.Find('/') >= 0 || pattern.Find('\\') >= 0)
        return;
    // "box*" becomes "box*.html", while a pattern that contains ".html" anywhere stays as it is.
    if (pattern.FindText(".html") < 0)
        pattern += ".html";
    // The names are looked up while the template is read, so the item tree keeps this list even if
    // files are added later. No match adds no item.
    std::vector<HString> names;
    GetScriptHost().ListTemplateFiles(pattern.GetText(), names);
    for (const HString& name : names)
        m_children.push_back(std::make_unique<HScriptInclude>(name, 0));
}

// Nested blocks read on from the same reader, so after an inner call returns 1 the next line
// belongs to this block again. A 0 means the source ended and is handed up through the open
// blocks.
int HScriptFlow::Read(HScriptReader& reader, bool allowMany)
{
    ReadDepth depth;
    while (reader.ReadLine()) {
        const char* line = reader.GetLine();
        int length = reader.GetLineLength();
        if (line[0] == '\'') {
            if (line[1] == '\'')
                continue;
            auto tokens = std::make_unique<TokenList>();
            TokenizeLine(*tokens, line + 1);
            // The block's own handler sees the line before it can open anything new. It may take
            // the tokens over, but when it returns 0 it must leave them in place, as the tests
            // below use them.
            if (HandleBlockLine(tokens, reader, allowMany) != 0)
                return 1;
            if (tokens->TokenIs(0, "for") || tokens->TokenIs(0, "if") || tokens->TokenIs(0, "select")) {
                auto block = std::make_unique<HScriptFlow>(std::move(tokens), kBlockPlain);
                // The block is stored in the tree before its lines are read, so a source that ends
                // inside it still leaves the part read so far. The plain pointer stays valid
                // because the vector moves only the owning pointers.
                HScriptFlow* nested = block.get();
                m_children.push_back(std::move(block));
                if (nested->Read(reader, allowMany) == 0)
                    return 0;
            } else if (tokens->TokenIs(0, "sub")) {
                // The name is taken before the tokens move into the sub. The map owns the sub, and
                // the entry added to this block merely points to it.
                HScriptSub* sub = GetScriptSubMap().GetOrCreate(tokens->TokenAt(1).GetText());
                sub->SetDefinition(std::move(tokens));
                const int ended = sub->Read(reader, allowMany);
                // A sub the source ends inside still counts, so that the
                // compiled file holds it as the source run has it.
                m_children.push_back(std::make_unique<HScriptSubEntry>(sub));
                if (ended == 0)
                    return 0;
            } else if (tokens->GetCount() == 0 ||
                       (tokens->GetCount() == 1 && (tokens->TokenIs(0, "\r\n") || tokens->TokenIs(0, "\n")))) {
                continue;
            } else {
                m_children.push_back(std::make_unique<HScriptLine>(std::move(tokens), false));
            }
        } else if (std::strncmp(line, kInclude, std::strlen(kInclude)) == 0) {
            AddInclude(line, length);
        } else if (allowMany && std::strncmp(line, kIncludeMany, std::strlen(kIncludeMany)) == 0) {
            AddIncludeMany(line, length);
        } else {
            // An include of many files also lands here when allowMany is false, and is then
            // written out as text.
            AddTextLine(reader.GetLineNumber(), line, length);
        }
    }
    return 0;
}

// ---- sub map -----------------------------------------------------------------------

HScriptSub* HScriptSubMap::GetOrCreate(const char* name)
{
    // Makes a new sub on every call, even for a known name. A repeated definition thus has a body
    // to read its lines into, while Find goes on answering the first one.
    auto sub = std::make_unique<HScriptSub>();
    HScriptSub* result = sub.get();
    if (Find(name) != nullptr)
        m_shadowed.push_back(std::move(sub));
    else
        m_subs.emplace_back(HString(name), std::move(sub));
    return result;
}

HScriptSub* HScriptSubMap::Find(const char* name)
{
    // Null is looked up as the empty name. Names are compared one after another, and the length
    // must agree as well.
    for (auto& entry : m_subs)
        if (entry.first.CompareNoCase(name == nullptr ? "" : name) == 0 &&
            entry.first.GetLength() == static_cast<int>(std::strlen(name == nullptr ? "" : name)))
            return entry.second.get();
    return nullptr;
}

void HScriptSubMap::RemoveAll()
{
    // Sub entries in item trees point to these objects without owning them, so no tree that holds
    // such entries may be used after this.
    m_subs.clear();
    m_shadowed.clear();
}

HScriptSubMap& GetScriptSubMap()
{
    // Built on the first call and shared by all templates, so a sub defined in one can be found
    // from another.
    static HScriptSubMap map;
    return map;
}
