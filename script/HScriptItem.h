#pragma once
// The item tree of a template and its reader.
//
// A template is UTF-8 text read line by line. A line that begins with "''"
// is a comment, one that begins with "'" a statement, "<!--#include file=\""
// an include and (for a page only) "<!--#include files=\"" an include of
// every file a pattern matches; every other line is text in which "$name"
// stands for a value. Statements form a small line language whose blocks
// (for, if, select, sub) nest.
//
// Result codes of Run: 0 go on, 1 exit, 2 continue, 3 abort.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/HString.h"
#include "core/HValue.h"

class HArgs;
class HEvalItems;
namespace cbs {
class HCompiledBuffer;
}
class HFile;
class HStdioFile;
class HScriptSub;

enum HScriptResult : int { kScriptGoOn = 0, kScriptExit = 1, kScriptContinue = 2, kScriptAbort = 3 };

enum HScriptBlockKind : int32_t {
    kBlockPlain = 0,
    kBlockInclude = 1,
    kBlockForTo = 2,
    kBlockForEach = 3,
    kBlockIf = 4,
    kBlockElse = 5,
    kBlockSelect = 6,
    kBlockCase = 7,
    kBlockDefault = 8,
    kBlockSub = 9,
};

enum HScriptStatementKind : int32_t {
    kStatementEmpty = 0,
    kStatementExpression = 1,
    kStatementSet = 2,
    kStatementInit = 3,
    kStatementToggle = 4,
    kStatementInc = 5,
    kStatementOptions = 6,
    kStatementView = 7,
    kStatementCall = 8,
    kStatementExit = 9,
    kStatementContinue = 10,
    kStatementAbort = 11,
    kStatementSortArguments = 12,
    kStatementSortCheck = 13,
    kStatementSortSearchTest = 14,
    kStatementVar = 15,
    kStatementVarSet = 16,
};

// The tokens of a statement line and its sign flag (a lone "+" or "-" stood
// between blanks: the value is an integer sum).
class TokenList {
public:
    int GetCount() const { return static_cast<int>(m_tokens.size()); }
    const HString& TokenAt(int i) const;
    bool TokenIs(int i, const char* keyword) const;
    bool TokenIsEquals(int i) const { return TokenIs(i, "="); }
    bool TokenIsEmpty(int i) const { return TokenAt(i).IsEmpty(); }
    // An empty token (a quoted "") is no variable.
    bool TokenIsVariable(int i) const { return *TokenAt(i).GetText() == '$'; }
    // The token without its first character.
    HString TokenName(int i) const;
    void Append(const char* text, int length) { m_tokens.emplace_back(text, length); }

    int32_t sign = 0;

private:
    std::vector<HString> m_tokens;
};

// Splits a statement line (the text after the apostrophe) into tokens.
void TokenizeLine(TokenList& tokens, const char* text);

// Reads a name at text[position] (just after the "$"); position moves past
// the name and a closing "$" that dotted mode consumes. False for a name of
// length 0.
bool ParseEmbedName(HString& name, const char* text, bool dotted, int& position);

// The source of a template's lines: a file read in text mode or a text in
// memory. Lines come in pieces of at most 16,382 bytes, each counted.
class HScriptReader {
public:
    static constexpr int kBufferSize = 16384;

    explicit HScriptReader(HStdioFile* file) : m_file(file) {}
    explicit HScriptReader(const char* text) : m_text(text) {}

    // The next piece, with its line end; false at the end.
    bool ReadLine();
    const char* GetLine() const { return m_buffer; }
    int GetLineLength() const { return m_length; }
    int GetLineNumber() const { return m_lineNumber; }

private:
    HStdioFile* m_file = nullptr;
    HString m_text;
    int m_position = 0;
    char m_buffer[kBufferSize] = {};
    int m_length = 0;
    int m_lineNumber = 0;
};

class HScriptItem {
public:
    HScriptItem() = default;
    explicit HScriptItem(const HString& text) : m_text(text) {}
    virtual ~HScriptItem() = default;
    HScriptItem(const HScriptItem&) = delete;
    HScriptItem& operator=(const HScriptItem&) = delete;

    // Writes the text unchanged, in every output mode.
    virtual int Run();
    virtual bool IsKind(int32_t kind) { return false; }
    // Writes the item's compiled record (a text line record here); true on
    // success. Write errors throw HFileException.
    virtual bool WriteCompiled(HFile* file);

    const HString& GetText() const { return m_text; }

protected:
    HString m_text;
};

// "$name" inside text: outputs the value of the name.
class HScriptEmbed : public HScriptItem {
public:
    explicit HScriptEmbed(const HString& name) : HScriptItem(name) {}
    int Run() override;
    bool WriteCompiled(HFile* file) override;
};

// A statement line.
class HScriptLine : public HScriptItem {
public:
    // With isBlock false: decides the statement kind and checks its grammar
    // (HServerException 301). The tokens are taken over.
    HScriptLine(std::unique_ptr<TokenList> tokens, bool isBlock);
    int Run() override;
    // A statement record: the token list, then for an integer sum the
    // condition group of its terms (a sum that does not parse fails).
    bool WriteCompiled(HFile* file) override;

    int32_t GetStatementKind() const { return m_kind; }
    const TokenList& GetTokens() const { return *m_tokens; }

    // A call written as a statement token: a member call of an object, or a
    // sub named by the token (or by the text of the request argument of that
    // name). The arguments are the tokens from firstArgument on.
    const HValue& EvaluateCall(const HString& token, int firstArgument);
    const HValue& CallObjectMethod(HObject* object, const HString& member, int firstArgument);
    int CallSub(HScriptSub* sub, int firstArgument);
    int RunCall();
    // A statement run from a compiled record takes the terms of its integer
    // sum from the record's condition group instead of parsing its tokens.
    void SetCompiledSum(const char* group) { m_compiledSum = group; }

protected:
    void RunAssignment();
    void RunSet();
    void RunVar();
    void RunVarSet();
    void RunInit();
    void RunToggle();
    void RunInc();
    // The options and view statements write option lists and text views
    // (script/ScriptOptions.cpp).
    int RunOptions();
    int RunView();
    // The source value of an assignment; false when there is none.
    bool EvaluateSource(int first, HValue& out);
    // The source object of set and var set.
    HObject* EvaluateSourceObject(int first);

    std::unique_ptr<TokenList> m_tokens;
    int32_t m_kind = kStatementEmpty;
    const char* m_compiledSum = nullptr;
};

// A block: the root of a template, an include, a loop, a branch, a select or
// a sub.
class HScriptFlow : public HScriptLine {
public:
    // With kind 0 the kind is decided from the tokens (for, if, select) and
    // the condition parsed; a failed check throws HServerException 301.
    HScriptFlow(std::unique_ptr<TokenList> tokens, int32_t kind);
    ~HScriptFlow() override;

    int Run() override;
    bool IsKind(int32_t kind) override { return kind == m_blockKind; }
    bool WriteCompiled(HFile* file) override;

    // Reads lines into this block until its closing line (1) or the end of
    // the source (0).
    virtual int Read(HScriptReader& reader, bool allowMany);
    // Offered every statement line first; 1 when it closed or branched this
    // block.
    virtual int HandleBlockLine(std::unique_ptr<TokenList>& tokens, HScriptReader& reader, bool allowMany);
    // Appends a text piece; a piece ending in "\\\\\n" joins the next line.
    void AddText(int lineNumber, const char* text, int length);

    // Compiled records of blocks. WriteCompiledBranches writes the branch
    // records of an if chain (their number, -1 on failure); WriteCompiledIf
    // one if, elif or else branch; WriteCompiledCase one case or default
    // branch; WriteCompiledSelect a select; WriteCompiledSubs every sub
    // defined in this block and the blocks in it, in pre-order.
    virtual int WriteCompiledBranches(HFile* file);
    virtual bool WriteCompiledIf(HFile* file);
    virtual bool WriteCompiledCase(HFile* file);
    virtual bool WriteCompiledSelect(HFile* file);
    virtual bool WriteCompiledSubs(HFile* file);

    int RunChildren();
    int RunForTo();
    int RunForEach();
    int RunIf();
    int RunSelect();
    // The sub call: binds the parameters in a fresh sub frame and runs the
    // children.
    virtual int Invoke(HArgs& arguments);

    int32_t GetBlockKind() const { return m_blockKind; }
    const std::vector<std::unique_ptr<HScriptItem>>& GetChildren() const { return m_children; }
    // Empties children, branches and condition.
    void Clear();
    void SetDefinition(std::unique_ptr<TokenList> tokens) { m_tokens = std::move(tokens); }

protected:
    int32_t m_blockKind = kBlockPlain;
    std::vector<std::unique_ptr<HScriptItem>> m_children;
    std::unique_ptr<HScriptFlow> m_nextBranch;
    std::vector<std::unique_ptr<HScriptFlow>> m_caseBranches;
    std::unique_ptr<HEvalItems> m_condition;

    // The children that are written as body records (sub definitions are
    // written ahead of the root instead), and their number.
    int CountBodyRecords() const;
    bool WriteBodyRecords(HFile* file);
    // A plain block record of type (block or sub) with its token list.
    bool WritePlainBlock(HFile* file, int type);

private:
    int ReadSelectBranches(HScriptReader& reader, bool allowMany, std::unique_ptr<TokenList> first,
                           int32_t firstKind);
    void AddInclude(const char* line, int length);
    void AddIncludeMany(const char* line, int length);
    void AddTextLine(int lineNumber, const char* line, int length);
};

// An include item: loads its template when it first runs.
class HScriptInclude : public HScriptFlow {
public:
    HScriptInclude(const HString& name, int32_t transient);
    ~HScriptInclude() override;
    int Run() override;
    void Load();
    // The include record (its name as written).
    bool WriteCompiled(HFile* file) override;
    // The root record of the included template's own compiled file.
    bool WriteCompiledRoot(HFile* file);
    // An include met in a compiled template: it tries its own compiled file
    // before its source.
    void SetFromCompiled(bool on) { m_fromCompiled = on; }
    // The run of an include loaded from its compiled file.
    int RunCompiled();
    // The name with its first embedded name replaced by its value.
    void ExpandIncludeName(HString& out);

    // The file name the include loaded its template from (its name with the
    // variable part expanded when it loaded); empty before.
    const HString& GetLoadedName() const { return m_loadedName; }
    int32_t IsTransient() const { return m_transient; }
    bool IsLoaded() const { return m_loaded; }

private:
    int32_t m_transient = 0;
    bool m_loaded = false;
    HScriptInclude* m_reused = nullptr;
    bool m_fromCompiled = false;
    HString m_loadedName;
    std::shared_ptr<cbs::HCompiledBuffer> m_compiledBuffer;
    const char* m_compiledRoot = nullptr;
};

class HScriptSub : public HScriptFlow {
public:
    HScriptSub() : HScriptFlow(nullptr, kBlockSub) {}
    // A sub's body runs only through calls.
    int Run() override { return kScriptGoOn; }
    bool WriteCompiled(HFile* file) override;
    // Runs the bound compiled record when there is one, else the parsed body.
    int Invoke(HArgs& arguments) override;
    // Binds the sub to a sub record of a loaded compiled file; the sub keeps
    // the file's buffer alive while bound.
    virtual void SetCompiledRecord(const char* record, std::shared_ptr<cbs::HCompiledBuffer> owner);
    virtual int RunCompiled(HArgs& arguments);
    bool IsCompiled() const { return m_compiledRecord != nullptr; }

private:
    const char* m_compiledRecord = nullptr;
    std::shared_ptr<cbs::HCompiledBuffer> m_compiledOwner;
};

// Where a sub definition stood in a template; does nothing when run.
class HScriptSubEntry : public HScriptFlow {
public:
    explicit HScriptSubEntry(HScriptSub* sub) : HScriptFlow(nullptr, kBlockPlain), m_sub(sub) {}
    int Run() override { return kScriptGoOn; }
    bool IsKind(int32_t kind) override { return m_sub != nullptr && m_sub->IsKind(kind); }
    bool WriteCompiled(HFile* file) override { return m_sub != nullptr ? m_sub->WriteCompiled(file) : true; }
    HScriptSub* GetSub() const { return m_sub; }

private:
    HScriptSub* m_sub;
};

// The process-wide subs by name (ASCII case ignored). The first definition
// of a name is the one calls reach; later ones are read and kept aside.
class HScriptSubMap {
public:
    HScriptSub* GetOrCreate(const char* name);
    HScriptSub* Find(const char* name);
    // Forgets every sub (tests; the program keeps them for the process).
    void RemoveAll();

private:
    std::vector<std::pair<HString, std::unique_ptr<HScriptSub>>> m_subs;
    std::vector<std::unique_ptr<HScriptSub>> m_shadowed;
};

HScriptSubMap& GetScriptSubMap();

// The includes loaded during the current page run (not owned).
HScriptInclude* FindLoadedInclude(const HString& name);
void AddLoadedInclude(HScriptInclude* include);
void ClearLoadedIncludes();
// Includes read from source during the request; written compiled at its end.
void QueueInclude(HScriptInclude* include);
std::vector<HScriptInclude*>& GetIncludeQueue();

// The loops of the for blocks, shared by parsed and compiled templates. The
// tokens are those of the block line at their positions (for-to: the
// variable token, start and end; for-each: the variable token, the source
// token and the filter); body runs one turn.
int RunScriptForTo(const char* variable, const char* from, const char* to, int (*body)(void*), void* context);
int RunScriptForEach(const char* variable, const char* source, const char* filter, int (*body)(void*),
                     void* context);
