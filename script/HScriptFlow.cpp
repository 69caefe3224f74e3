// Blocks, loops, subs and includes of the template language.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/HException.h"
#include "core/HStdioFile.h"
#include "core/HFile.h"
#include "objdb/HArgs.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HMap.h"
#include "objdb/HObject.h"
#include "objdb/HVector.h"
#include "script/HCompiledTemplate.h"
#include "script/HEvalItems.h"
#include "script/HScriptHost.h"
#include "script/HScriptItem.h"
#include "script/HScriptScope.h"
#include "script/ScriptNames.h"

namespace {

// The branch line handed from one case branch of a select to the next while
// the select is read; saved and restored around every select so that selects
// nest.
constexpr int32_t kPendingNone = 0;
// Says that a branch has itself consumed the "endselect", so the select must not wait for another
// one.
constexpr int32_t kPendingEnded = -1;
// Owns the "case" or "default" line from the moment the finished branch gives it up until
// ReadSelectBranches builds the next branch from it.
std::unique_ptr<TokenList> g_pendingTokens;
int32_t g_pendingKind = kPendingNone;

// Include items leave these lists when they go, and the page runner that
// holds them lives until the very end of the process: the lists are never
// destroyed, so that the last include still finds them.
std::vector<HScriptInclude*>& LoadedIncludes()
{
    static auto* list = new std::vector<HScriptInclude*>();
    return *list;
}

std::vector<HScriptInclude*>& IncludeQueue()
{
    static auto* list = new std::vector<HScriptInclude*>();
    return *list;
}

// A loop's answer to its body's result: exit ends the loop (0), abort passes
// on, continue and go-on move to the next turn (-1).
int LoopStep(int result)
{
    // Exit is turned into go-on here, so it ends only the innermost loop and the items after that
    // loop still run.
    if (result == kScriptExit)
        return kScriptGoOn;
    if (result == kScriptAbort)
        return kScriptAbort;
    return -1;
}

}  // namespace

// ---- reading -----------------------------------------------------------------------

int HScriptFlow::HandleBlockLine(std::unique_ptr<TokenList>& tokens, HScriptReader& reader, bool allowMany)
{
    // A result of 1 says the line ended this block, 0 that it is not one of its lines. Where a new
    // branch takes the line over, tokens is left empty, so the caller may use it again only after
    // a 0.
    const TokenList& t = *tokens;
    switch (m_blockKind) {
    case kBlockForTo:
    case kBlockForEach:
        return t.TokenIs(0, "next") ? 1 : 0;
    case kBlockIf:
        if (t.TokenIs(0, "elif")) {
            // The new branch reads the rest of the chain, so this block ends here instead of
            // waiting for an "endif" of its own.
            m_nextBranch = std::make_unique<HScriptFlow>(std::move(tokens), kBlockPlain);
            m_nextBranch->Read(reader, allowMany);
            return 1;
        }
        if (t.TokenIs(0, "else")) {
            m_nextBranch = std::make_unique<HScriptFlow>(std::move(tokens), kBlockElse);
            m_nextBranch->Read(reader, allowMany);
            return 1;
        }
        return t.TokenIs(0, "endif") ? 1 : 0;
    case kBlockElse:
        // After "else" neither "elif" nor a second "else" is taken; both give 0.
        return t.TokenIs(0, "endif") ? 1 : 0;
    case kBlockSelect:
        if (t.TokenIs(0, "case")) {
            // Reads this branch and the ones after it in one go, so the select is finished when
            // the call returns.
            ReadSelectBranches(reader, allowMany, std::move(tokens), kBlockCase);
            return 1;
        }
        if (t.TokenIs(0, "default")) {
            ReadSelectBranches(reader, allowMany, std::move(tokens), kBlockDefault);
            return 1;
        }
        return t.TokenIs(0, "endselect") ? 1 : 0;
    case kBlockCase:
        if (t.TokenIs(0, "case") || t.TokenIs(0, "default")) {
            // A case branch cannot add a sibling to its select, so it leaves the line and its kind
            // in the pending variables and ends.
            g_pendingKind = t.TokenIs(0, "case") ? kBlockCase : kBlockDefault;
            g_pendingTokens = std::move(tokens);
            return 1;
        }
        if (t.TokenIs(0, "endselect")) {
            g_pendingKind = kPendingEnded;
            return 1;
        }
        return 0;
    case kBlockDefault:
        if (t.TokenIs(0, "endselect")) {
            g_pendingKind = kPendingEnded;
            return 1;
        }
        return 0;
    case kBlockSub:
        return t.TokenIs(0, "endsub") ? 1 : 0;
    default:
        return 0;
    }
}

int HScriptFlow::ReadSelectBranches(HScriptReader& reader, bool allowMany, std::unique_ptr<TokenList> first,
                                    int32_t firstKind)
{
    // Sets aside the state of an outer select that may be in the middle of its own branches.
    std::unique_ptr<TokenList> savedTokens = std::move(g_pendingTokens);
    int32_t savedKind = g_pendingKind;
    std::unique_ptr<TokenList> tokens = std::move(first);
    int32_t kind = firstKind;
    try {
        for (;;) {
            // Must be reset for each branch; otherwise, at the end of the source, the kind left by
            // the previous branch would start another one without a line. With two cases, the
            // first leaves kBlockCase here, the second meets "endselect", leaves kPendingEnded and
            // ends the loop.
            g_pendingKind = kPendingNone;
            HScriptFlow* branch = nullptr;
            if (kind == kBlockCase) {
                m_caseBranches.push_back(std::make_unique<HScriptFlow>(std::move(tokens), kBlockPlain));
                branch = m_caseBranches.back().get();
            } else {
                // A default branch ends only at "endselect".
                m_nextBranch = std::make_unique<HScriptFlow>(std::move(tokens), kBlockDefault);
                branch = m_nextBranch.get();
            }
            branch->Read(reader, allowMany);
            // The end of the source inside a branch leaves nothing pending.
            if (g_pendingKind == kPendingNone || g_pendingKind == kPendingEnded)
                break;
            kind = g_pendingKind;
            tokens = std::move(g_pendingTokens);
        }
    } catch (...) {
        // A syntax error in a branch must not leave its pending line behind for the select around
        // it or for the next template read.
        g_pendingTokens = std::move(savedTokens);
        g_pendingKind = savedKind;
        throw;
    }
    g_pendingTokens = std::move(savedTokens);
    g_pendingKind = savedKind;
    return 1;
}

// ---- running -----------------------------------------------------------------------

int HScriptFlow::Run()
{
    switch (m_blockKind) {
    case kBlockForTo:
        return RunForTo();
    case kBlockForEach:
        return RunForEach();
    case kBlockIf:
        return RunIf();
    case kBlockSelect:
        return RunSelect();
    case kBlockSub:
        // Meeting a sub in the normal flow does nothing; its body runs through Invoke.
        return kScriptGoOn;
    default:
        return RunChildren();
    }
}

int HScriptFlow::RunChildren()
{
    for (auto& child : m_children) {
        if (child->IsKind(kBlockSub))
            continue;
        int result = child->Run();
        // Anything but go-on skips the rest of the block and is handed up, until a loop turns it
        // into a step of its own.
        if (result != kScriptGoOn)
            return result;
    }
    return kScriptGoOn;
}

namespace {

// Adapter for the loop functions, which take a plain function and a context pointer and so do not
// depend on the body being a tree of items.
int RunChildrenOf(void* flow) { return static_cast<HScriptFlow*>(flow)->RunChildren(); }

// The token without its first character ("$").
HString WithoutFirst(const char* token) { return *token == 0 ? HString() : HString(token + 1); }

}  // namespace

int RunScriptForTo(const char* variable, const char* fromToken, const char* toToken, int (*body)(void*),
                   void* context)
{
    int found = 0;
    // Both bounds are evaluated once, before the first turn, so a body that changes the variables
    // behind them does not alter the number of turns.
    int64_t from = EvaluateScriptName(fromToken, found).GetInt();
    int64_t to = EvaluateScriptName(toToken, found).GetInt();
    HString name = WithoutFirst(variable);
    // The upper bound is included: 1 to 3 gives three turns, 3 to 1 none. The 64-bit counter can
    // step past 2147483647, so a loop up to that value still ends.
    for (int64_t counter = from; counter <= to; counter++) {
        // The variable is set anew from the counter on every turn, so an assignment in the body
        // lasts only until the next one.
        SetVariableInt(name.GetText(), static_cast<int32_t>(counter));
        int step = LoopStep(body(context));
        if (step >= 0)
            return step;
    }
    return kScriptGoOn;
}

int HScriptFlow::RunForTo()
{
    // Tokens 1, 3 and 5 are the variable and the two bounds; the words between them are not looked
    // at here.
    const TokenList& t = *m_tokens;
    return RunScriptForTo(t.TokenAt(1).GetText(), t.TokenAt(3).GetText(), t.TokenAt(5).GetText(), RunChildrenOf,
                          this);
}

int RunScriptForEach(const char* variable, const char* sourceToken, const char* filterToken, int (*body)(void*),
                     void* context)
{
    HString name = WithoutFirst(variable);
    HString source = WithoutFirst(sourceToken);
    // A script object of that name comes first; request arguments are used only when there is
    // none.
    HObject* object = ResolveScriptObject(source.GetText());
    if (object != nullptr) {
        HVector* vector = ToVector(object);
        if (vector != nullptr) {
            // Copy the values first: the body may change the vector.
            std::vector<HValue> values;
            HVectorIterator* iterator = vector->GetIterator();
            while (iterator != nullptr && iterator->HasNext())
                values.emplace_back(iterator->GetNext());
            for (const HValue& value : values) {
                SetVariable(name.GetText(), value);
                int step = LoopStep(body(context));
                if (step >= 0)
                    return step;
            }
            return kScriptGoOn;
        }
        HIterator* iterator = nullptr;
        HCollection* collection = ToCollection(object);
        // Unlike a vector, a collection or map is not copied: its iterator stays in use while the
        // body runs.
        HMap* map = collection == nullptr ? ToMap(object) : nullptr;
        if (collection != nullptr)
            iterator = collection->GetIterator();
        else if (map != nullptr)
            iterator = map->GetIterator();
        // An object that is no vector, collection or map gives no turns; it does not fall back to
        // the request arguments.
        if (iterator == nullptr)
            return kScriptGoOn;
        HString filter(filterToken);
        while (iterator->HasNext()) {
            HObject* item = iterator->GetNext();
            // The filter applies to collections and maps only, as vectors have returned above. A
            // rejected item leaves the loop variable unchanged.
            if (!filter.IsEmpty() && !GetScriptHost().AcceptLoopItem(item, filter.GetText()))
                continue;
            SetVariableObject(name.GetText(), item);
            int step = LoopStep(body(context));
            if (step >= 0)
                return step;
        }
        return kScriptGoOn;
    }
    // No object: the repeated request arguments of that name (a multi-select
    // form field), each copied in turn into the loop variable's argument.
    HProperties& args = GetScriptHost().GetRequestArguments();
    // The loop variable's argument is found or made first so that the search below can leave it
    // out, even when it has the same name as the source.
    HProperty* target = args.Find(name.GetText(), nullptr);
    if (target == nullptr)
        target = args.AddNew(name.GetText());
    // The values are copied before the first turn, since setting the loop variable and running the
    // body can both change the argument list.
    std::vector<HValue> values;
    HPosition pos = args.GetHeadPosition();
    while (pos != nullptr) {
        HProperty* item = args.GetNext(pos);
        if (item != target && item->GetName().CompareNoCase(source.GetText()) == 0)
            values.emplace_back(item->value);
    }
    for (const HValue& value : values) {
        // The body may have removed the loop variable's argument.
        FindOrAddScriptArgument(name.GetText()) = value;
        int step = LoopStep(body(context));
        if (step >= 0)
            return step;
    }
    return kScriptGoOn;
}

int HScriptFlow::RunForEach()
{
    // Tokens 2, 4 and 5 are the variable, the source and the filter.
    const TokenList& t = *m_tokens;
    return RunScriptForEach(t.TokenAt(2).GetText(), t.TokenAt(4).GetText(), t.TokenAt(5).GetText(), RunChildrenOf,
                            this);
}

int HScriptFlow::RunIf()
{
    // A block without a condition counts as false. Each "elif" is the next branch of the one
    // before it, so the chain is tried in order and at most one body runs.
    if (m_condition && m_condition->IsTrue())
        return RunChildren();
    if (m_nextBranch)
        return m_nextBranch->Run();
    return kScriptGoOn;
}

int HScriptFlow::RunSelect()
{
    if (!m_condition)
        return kScriptGoOn;
    // The selected value is evaluated once and copied, so evaluating the case values cannot change
    // it.
    HValue value(m_condition->GetValue());
    for (auto& branch : m_caseBranches) {
        // The first equal case wins and there is no falling through to the next. A case without a
        // condition is passed over.
        if (branch->m_condition && HValue(branch->m_condition->GetValue()).Compare(value) == 0)
            return branch->RunChildren();
    }
    if (m_nextBranch)
        return m_nextBranch->RunChildren();
    return kScriptGoOn;
}

int HScriptFlow::Invoke(HArgs& arguments)
{
    // The frame must be open before the parameters are declared, so that they become locals of
    // this call.
    HScriptScopeGuard frame(kFrameSub, this);
    const TokenList& t = *m_tokens;
    // Tokens 0 and 1 are not parameters, so token 2 takes argument 0. A token that is no variable
    // is skipped but still uses up its place: token 4 takes argument 2 even if token 3 was
    // skipped.
    for (int i = 2; i < t.GetCount(); i++) {
        if (!t.TokenIsVariable(i))
            continue;
        const HValue& argument = arguments.GetAt(i - 2);
        HString name = t.TokenName(i);
        // An object value with a null pointer is passed on as an empty value.
        bool empty = argument.IsEmpty() || (argument.GetType() == HValue::kObject && argument.GetObject() == nullptr);
        // A refused declaration ends the call before any of the body has run.
        if (!DeclareLocal(name.GetText(), empty ? HValue::GetEmptyValue() : argument))
            throw HServerException(ServerError::TemplateSyntax);
    }
    return RunChildren();
}

// ---- includes ----------------------------------------------------------------------

HScriptInclude::HScriptInclude(const HString& name, int32_t transient)
    : HScriptFlow(nullptr, kBlockInclude), m_transient(transient)
{
    // Keeps the name as written, including any "$"; FindLoadedInclude compares this form, not the
    // expanded one.
    m_text = name;
}

HScriptInclude::~HScriptInclude()
{
    // The lists only point into trees; a tree that goes leaves none behind.
    LoadedIncludes().erase(std::remove(LoadedIncludes().begin(), LoadedIncludes().end(), this),
                           LoadedIncludes().end());
    IncludeQueue().erase(std::remove(IncludeQueue().begin(), IncludeQueue().end(), this), IncludeQueue().end());
}

int HScriptInclude::Run()
{
    // Load does its work only once per object, so an include inside a loop is read on the first
    // turn and just run on later ones.
    Load();
    // The object that was loaded first runs in place of this one and opens the frame itself.
    if (m_reused != nullptr)
        return m_reused->Run();
    if (m_compiledBuffer)
        return RunCompiled();
    HScriptScopeGuard frame(kFrameInclude, this);
    return RunChildren();
}

void HScriptInclude::ExpandIncludeName(HString& out)
{
    // Only the first "$" is expanded. In "box_$kind" it is at 4, so "box_" is kept and the name is
    // parsed from 5; whatever follows the name is appended unchanged.
    int dollar = m_text.Find('$');
    if (dollar < 0) {
        out = m_text;
        return;
    }
    out = m_text.Left(dollar);
    int position = dollar + 1;
    HString name;
    ParseEmbedName(name, m_text.GetText(), !(dollar > 0 && m_text.GetAt(dollar - 1) == '.'), position);
    out += ValueToText(ResolveScriptPath(name.GetText()));
    out += m_text.MidFrom(position);
}

namespace {

// A template name built from a variable is outside input: it may only name a
// template below the template directory.
bool IsSafeExpandedName(const HString& name)
{
    const char* text = name.GetText();
    if (text[0] == '/' || text[0] == '\\')
        return false;
    for (const char* p = text; *p; p++) {
        // Looks for ".." only as a whole part of the path: "a/../b" is refused, while "a..b" and
        // "..x" pass.
        bool start = p == text || p[-1] == '/' || p[-1] == '\\';
        if (start && p[0] == '.' && p[1] == '.' && (p[2] == 0 || p[2] == '/' || p[2] == '\\'))
            return false;
    }
    return true;
}

}  // namespace

void HScriptInclude::Load()
{
    if (m_loaded)
        return;
    // Set before anything can fail, so a file that is missing is not searched for again by this
    // object.
    m_loaded = true;
    // Another include with the same written name lends its content, which saves reading the file
    // twice.
    m_reused = FindLoadedInclude(m_text);
    if (m_reused != nullptr)
        return;
    HString name;
    ExpandIncludeName(name);
    // Only names with a "$" are checked; a name written out in full in the template is used as it
    // stands. A refused include has no children, so it runs as nothing and the page goes on.
    if (m_text.Find('$') >= 0 && !IsSafeExpandedName(name))
        return;
    m_loadedName = name;
    // An include met in a compiled template runs from its own compiled file
    // while that is valid; such an include is loaded but not queued for
    // writing.
    if (m_fromCompiled && m_transient == 0 &&
        cbs::LoadCompiledTemplate(name.GetText(), true, m_compiledBuffer, m_compiledRoot)) {
        AddLoadedInclude(this);
        return;
    }
    HString path;
    // A template that cannot be found or opened raises no error. The include stays empty and is
    // not listed, so another include of that name searches again.
    if (!GetScriptHost().FindTemplateFile(name.GetText(), path))
        return;
    HStdioFile file;
    if (!file.Open(path.GetText(), kFileRead | kFileText | kFileShareDenyWrite))
        return;
    HScriptReader reader(&file);
    Read(reader, false);
    file.Close();
    // Listed only after the whole file was read: a syntax error throws before this point, so a
    // half-read tree is neither reused nor written.
    if (m_transient == 0) {
        AddLoadedInclude(this);
        QueueInclude(this);
    }
}

HScriptInclude* FindLoadedInclude(const HString& name)
{
    // The earliest loaded include wins. Compare gets a plain C string, so the length test tells
    // apart names that differ only after an embedded zero byte.
    for (HScriptInclude* include : LoadedIncludes())
        if (include->GetText().Compare(name.GetText()) == 0 && include->GetText().GetLength() == name.GetLength())
            return include;
    return nullptr;
}

// The list does not own the include; its destructor takes it out again.
void AddLoadedInclude(HScriptInclude* include) { LoadedIncludes().push_back(include); }

// Called when a new page is loaded. The write queue is left alone, so includes still waiting there
// stay until they are destroyed.
void ClearLoadedIncludes() { LoadedIncludes().clear(); }

void QueueInclude(HScriptInclude* include) { IncludeQueue().push_back(include); }

// Gives out the list itself, not a copy, so a caller that destroys an include while walking it
// changes it underneath.
std::vector<HScriptInclude*>& GetIncludeQueue() { return IncludeQueue(); }
