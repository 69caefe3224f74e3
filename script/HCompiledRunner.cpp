// Running compiled templates: loading and checking a compiled file, the
// record handles, and the run of records in place.

#include <cerrno>
#include <cstring>
#include <memory>

#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/HFile.h"
#include "markup/OutputSink.h"
#include "objdb/HArgs.h"
#include "platform/PlatformDir.h"
#include "platform/PlatformFile.h"
#include "script/HCompiledTemplate.h"
#include "script/HEvalItems.h"
#include "script/HScript.h"
#include "script/HScriptHost.h"
#include "script/HScriptItem.h"
#include "script/HScriptScope.h"
#include "script/ScriptNames.h"

using namespace cbs;

namespace {

// Cuts at the first ".html" and tries ".htm" when there is none, so "news.html" and "news.htm"
// both give "news". Null counts as the empty name, which LoadCompiledTemplate replaces with the
// default page.
HString CutName(const char* name)
{
    HString text(name != nullptr ? name : "");
    int cut = text.FindText(".html");
    if (cut < 0)
        cut = text.FindText(".htm");
    return cut >= 0 ? text.Left(cut) : text;
}

// Which child record types a record of a type may hold (bit per type); -1
// stands for the file's top level.
uint32_t AllowedChildren(int type)
{
    // One bit per record type: types 0 to 4 give 0x1F, the items that RunCompiledItem can run.
    constexpr uint32_t kItems = (1u << kRecordText) | (1u << kRecordStatement) | (1u << kRecordEmbed) |
                                (1u << kRecordBlock) | (1u << kRecordInclude);
    switch (type) {
    case -1:
        return (1u << kRecordBlock) | (1u << kRecordSub);
    case kRecordText:
    case kRecordEmbed:
    case kRecordInclude:
    case kRecordTokens:
    case kRecordEvalItem:
        return 1u << kRecordString;
    case kRecordStatement:
        return (1u << kRecordTokens) | (1u << kRecordEvalItems);
    case kRecordBlock:
    case kRecordSub:
        return kItems | (1u << kRecordTokens) | (1u << kRecordEvalItems);
    case kRecordEvalItems:
        return (1u << kRecordEvalItem) | (1u << kRecordEvalItems);
    // Strings are leaves and end up here: with no type allowed, a child below one fails
    // validation.
    default:
        return 0;
    }
}

// The page runner that keeps the include objects made from include records:
// the one that ran the last compiled page.
HScript* g_compiledOwner = nullptr;

// Before the first compiled page, or once its runner is destroyed, there is no owner and the
// current script takes the includes.
HScript& CompiledOwner() { return g_compiledOwner != nullptr ? *g_compiledOwner : GetScript(); }

// Plain case-sensitive search, so a tag counts as found in just the three spellings given.
bool ContainsAny(const char* text, const char* a, const char* b, const char* c)
{
    return std::strstr(text, a) != nullptr || std::strstr(text, b) != nullptr || std::strstr(text, c) != nullptr;
}

}  // namespace

// ---- buffer and checks ---------------------------------------------------------

cbs::HCompiledBuffer::HCompiledBuffer(int32_t length)
    : m_data(new char[static_cast<size_t>((length / 8) * 8 + 16)]()), m_length(length)
{
}

cbs::CompiledFileReader::CompiledFileReader(const char* path)
{
    // The status the open takes anyway gives the length.
    platform::FileStatus status;
    m_fd = platform::OpenReplacedFileForRead(path, status);
    // After a failed open the length stays -1, which no length in a file header can match.
    if (m_fd >= 0)
        m_length = status.size;
}

cbs::CompiledFileReader::~CompiledFileReader()
{
    if (m_fd >= 0)
        platform::CloseFile(m_fd);
}

// A read may return fewer bytes than asked for, so the loop continues from where the last one
// stopped. End of file (0) and an error (negative) both give false before count is reached.
bool cbs::CompiledFileReader::ReadAll(char* buffer, int32_t count)
{
    int32_t total = 0;
    while (m_fd >= 0 && total < count) {
        int64_t n = platform::ReadFile(m_fd, buffer + total, count - total);
        if (n <= 0)
            return false;
        total += static_cast<int32_t>(n);
    }
    return total == count;
}

// Walks the siblings in the range and calls itself for the children of each container. The handles
// and the runner step by the stored sizes without bounds checks, so this must succeed before any
// other code touches the records.
bool cbs::ValidateRecords(const char* begin, const char* end, int parentType, int depth)
{
    // Bounds the recursion here and also that of the runner and the condition functions, which
    // descend through the same nesting.
    if (depth > kMaxDepth)
        return false;
    uint32_t allowed = AllowedChildren(parentType);
    int children = 0;
    const char* p = begin;
    while (p < end) {
        // Size, type and padding take 8 bytes; with fewer left, reading them would run past the
        // range.
        if (end - p < 8)
            return false;
        int32_t size = RecordSize(p);
        int type = RecordType(p);
        int padding = RecordPadding(p);
        int head = HeadLength(type);
        // The order matters. An unknown type has head length 0 and is refused before its number is
        // used as a shift count. The size is held to the bytes left before it is subtracted or
        // added to. A size no smaller than the head also means the walk moves forward. Example: a
        // string "ab" has size 12 + 3 = 15 and needs padding 1 to reach 16.
        if (head == 0 || (allowed & (1u << type)) == 0 || size < head || size > end - p || padding > 3 ||
            padding > end - p - size || (size + padding) % 4 != 0)
            return false;
        if (type == kRecordString) {
            // The length field counts the NUL, which must end the record.
            int32_t length = GetInt32(p + 8);
            if (length < 1 || length != size - 12 || p[size - 1] != 0)
                return false;
        } else {
            // The children's padding lies inside the container's size, so the container already
            // ends on a 4-byte boundary and has none of its own.
            if (padding != 0 || !ValidateRecords(p + head, p + size, type, depth + 1))
                return false;
        }
        // Counts and shapes the runner relies on.
        if (type == kRecordTokens) {
            // The children were validated just above, so stepping over them is sound.
            // HBSTokens::GetCount returns the stored number without counting, which is why it has
            // to agree with the real one here.
            int count = 0;
            for (const char* c = p + head; c < p + size; c = NextRecord(c))
                count++;
            if (count != GetUInt16(p + 10))
                return false;
        } else if (type == kRecordStatement) {
            // RunCompiledStatement takes the first child as the token list and looks for the sum's
            // group right behind it.
            if (size == head || RecordType(p + head) != kRecordTokens)
                return false;
        }
        children++;
        p += size + padding;
    }
    if (p != end)
        return false;
    // Items that hold one string hold exactly one.
    if ((parentType == kRecordText || parentType == kRecordEmbed || parentType == kRecordInclude ||
         parentType == kRecordEvalItem) &&
        children != 1)
        return false;
    return true;
}

// Expects validated records. Token 0 of a sub's line is the keyword and token 1 the name. Each sub
// receives a share of the buffer, so its record stays readable after the loader and the page have
// dropped theirs.
const char* cbs::RegisterCompiledSubs(const char* first, const char* end,
                                      const std::shared_ptr<HCompiledBuffer>& owner)
{
    const char* p = first;
    while (p < end && RecordType(p) == kRecordSub) {
        HBSFlow flow(p);
        HBSTokens tokens = flow.GetTokens();
        const char* name = flow.HasHeader() && tokens.GetCount() > 1 ? tokens.GetToken(1) : "";
        GetScriptSubMap().GetOrCreate(name)->SetCompiledRecord(p, owner);
        p = NextRecord(p);
    }
    // Null means the subs filled the whole range and no root follows.
    return p < end ? p : nullptr;
}

// Checks run from cheap to costly, and the subs are bound last, so a refused file leaves both the
// outputs null and the sub map unchanged.
bool cbs::LoadCompiledTemplate(const char* name, bool allowRootless, std::shared_ptr<HCompiledBuffer>& buffer,
                               const char*& root)
{
    buffer.reset();
    root = nullptr;
    HScriptHost& host = GetScriptHost();
    HString cut = CutName(name);
    if (cut.IsEmpty())
        cut = CutName(host.GetDefaultPageName().GetText());
    HString path;
    if (!host.GetCompiledTemplatePath(cut.GetText(), path, false))
        return false;
    HString source;
    if (!host.FindTemplateFile(cut.GetText(), source))
        return false;
    HFileStatus sourceStatus;
    if (GetFileStatus(source.GetText(), sourceStatus) != 0) {
        // A missing source is an ordinary refusal here, so no error number is left behind for
        // later code to find.
        errno = 0;
        return false;
    }
    // Compiled files are only ever replaced whole (see WriteCompiledFile), so
    // the open file stays one complete version: no share mode is needed.
    CompiledFileReader file(path.GetText());
    if (!file.IsOpen())
        return false;
    std::shared_ptr<HCompiledBuffer> loaded;
    char header[kHeaderSize];
    // The time must be equal, not merely no older: a source put back with an earlier modification
    // time also makes the compiled file stale.
    if (!file.ReadAll(header, kHeaderSize) || GetInt32(header) != kMagic ||
        GetInt32(header + 8) != sourceStatus.modifyTime)
        return false;
    int32_t length = GetInt32(header + 4);
    // The stored length must match that of the open file, which catches a truncated one, and the
    // upper limit is applied before the buffer is allocated. A file of 112 bytes leaves 112 - 12 =
    // 100 bytes of records.
    if (file.Length() != length || length <= kHeaderSize || length > kMaxFileLength)
        return false;
    loaded = std::make_shared<HCompiledBuffer>(length - kHeaderSize);
    if (!file.ReadAll(loaded->GetData(), length - kHeaderSize))
        return false;
    const char* data = loaded->GetData();
    const char* end = loaded->GetEnd();
    if (!ValidateRecords(data, end, -1, 0))
        return false;
    // Subs first, then at most one root block, then nothing.
    const char* p = data;
    while (p < end && RecordType(p) == kRecordSub)
        p = NextRecord(p);
    // The root has to end exactly at the end of the data, so a second block or a sub after the
    // root is refused.
    if (p < end && (RecordType(p) != kRecordBlock || NextRecord(p) != end))
        return false;
    // A file of subs alone is useful as an include but gives a page nothing to run.
    if (p == end && !allowRootless)
        return false;
    root = RegisterCompiledSubs(data, end, loaded);
    buffer = std::move(loaded);
    return true;
}

// ---- handles -------------------------------------------------------------------

const char* HBSItem::GetText() const
{
    if (m_record == nullptr)
        return "";
    const char* child = FirstChild(m_record);
    return child + 12 <= RecordEnd(m_record) && RecordType(child) == kRecordString ? child + 12 : "";
}

int HBSTokens::GetCount() const { return m_record != nullptr ? GetUInt16(m_record + 10) : 0; }

// Tokens vary in length, so this walks from the first one on each call. An index out of range
// gives "", which lets callers ask for optional tokens without checking the count.
const char* HBSTokens::GetToken(int index) const
{
    if (m_record == nullptr || index < 0 || index >= GetCount())
        return "";
    const char* p = m_record + 12;
    const char* end = RecordEnd(m_record);
    for (int i = 0; i < index && p < end; i++)
        p = NextRecord(p);
    return p < end ? p + 12 : "";
}

void HBSTokens::CopyTo(TokenList& tokens) const
{
    if (m_record == nullptr)
        return;
    const char* end = RecordEnd(m_record);
    // The stored length counts the NUL, which the token list is not given: "abc" is stored with 4
    // and appended with 3.
    for (const char* p = m_record + 12; p < end; p = NextRecord(p))
        tokens.Append(p + 12, GetInt32(p + 8) - 1);
    tokens.sign = GetSign();
}

HBSTokens HBSLine::GetTokens() const
{
    // Unlike the other handles this one does not accept a null record; the caller must have a
    // statement record in hand.
    const char* first = FirstChild(m_record);
    return HBSTokens(first < RecordEnd(m_record) && RecordType(first) == kRecordTokens ? first : nullptr);
}

// Filtering by type here lets callers wrap any record and test GetRecord for null to see whether
// it was a block or a sub.
HBSFlow::HBSFlow(const char* record)
    : HBSBase(record != nullptr && (RecordType(record) == kRecordBlock || RecordType(record) == kRecordSub)
                  ? record
                  : nullptr)
{
}

const char* HBSFlow::GetFirstChild() const
{
    if (m_record == nullptr)
        return nullptr;
    const char* first = m_record + 12;
    return first < RecordEnd(m_record) ? first : nullptr;
}

// With no children this returns the end, so a loop up to GetEnd runs zero times; for a null record
// both are null, with the same effect.
const char* HBSFlow::GetFirstBodyRecord() const
{
    const char* first = GetFirstChild();
    if (first == nullptr)
        return GetEnd();
    return HasHeader() ? NextRecord(first) : first;
}

HBSTokens HBSFlow::GetTokens() const
{
    // The header of an if branch or a select is a condition group, so the type is checked and such
    // a block yields an empty handle.
    const char* first = GetFirstChild();
    return HBSTokens(HasHeader() && first != nullptr && RecordType(first) == kRecordTokens ? first : nullptr);
}

// ---- conditions ------------------------------------------------------------------
// The same evaluation as the parsed condition classes, over the records.

namespace {

bool IsGroup(const char* r) { return RecordType(r) == kRecordEvalItems; }

HEvalItem MakeItem(const char* r)
{
    HBSEvalItem item(r);
    return HEvalItem(item.GetPrefix(), HString(item.GetText()));
}

// Groups nest, so the group functions and the child functions below call each other.
int GroupIsTrue(const char* r);
int GroupIntValue(const char* r);
HValue GroupValue(const char* r);

int ChildIsTrue(const char* r) { return IsGroup(r) ? GroupIsTrue(r) : MakeItem(r).IsTrue(); }
int ChildIntValue(const char* r) { return IsGroup(r) ? GroupIntValue(r) : MakeItem(r).GetIntValue(); }
HValue ChildValue(const char* r) { return IsGroup(r) ? GroupValue(r) : HValue(MakeItem(r).GetValue()); }

// A group's children start after its 16-byte head.
const char* FirstItem(const char* r) { return r + 16 < RecordEnd(r) ? r + 16 : nullptr; }

const char* LastItem(const char* r)
{
    const char* last = nullptr;
    for (const char* p = r + 16; p < RecordEnd(r); p = NextRecord(p))
        last = p;
    return last;
}

// Adds in 64 bits and then keeps the low 32, so a large sum wraps instead of overflowing an int:
// 2147483647 + 1 gives -2147483648. A group with a comparison or logical operator counts as 0.
int GroupSum(const char* r)
{
    int op = HBSEvalItems(r).GetOperator();
    if (op != kEvalNone && op != kEvalSum)
        return 0;
    int64_t sum = 0;
    for (const char* p = r + 16; p < RecordEnd(r); p = NextRecord(p))
        sum += ChildIntValue(p);
    return static_cast<int>(static_cast<int32_t>(sum));
}

// A subtracted group enters its parent's sum negated: an item 10 beside a subtracted group of 2
// and 3 gives 10 + (-5) = 5.
int GroupIntValue(const char* r)
{
    int sum = GroupSum(r);
    return HBSEvalItems(r).GetPrefix() == kEvalSubtracted ? -sum : sum;
}

int GroupCompare(const char* r)
{
    int op = HBSEvalItems(r).GetOperator();
    const char* first = FirstItem(r);
    switch (op) {
    case kEvalNone:
        return first == nullptr ? 0 : ChildIsTrue(first);
    // Evaluation stops at the first false item, so later operands are not evaluated. An empty
    // group is true here, while an empty "or" group below is false.
    case kEvalAnd:
        for (const char* p = r + 16; p < RecordEnd(r); p = NextRecord(p))
            if (!ChildIsTrue(p))
                return 0;
        return 1;
    case kEvalOr:
        for (const char* p = r + 16; p < RecordEnd(r); p = NextRecord(p))
            if (ChildIsTrue(p))
                return 1;
        return 0;
    default:
        break;
    }
    if (first == nullptr)
        return 0;
    // Comparison operators use the first and last item; any between them are ignored.
    HValue left = ChildValue(first);
    HValue right = ChildValue(LastItem(r));
    return EvalComparison(op, left, right);
}

int GroupIsTrue(const char* r)
{
    // The sign of a sum does not matter for its truth, so the plain sum is enough and just the
    // negation prefix is looked at afterwards.
    bool result = (HBSEvalItems(r).GetOperator() == kEvalSum ? GroupSum(r) : GroupCompare(r)) != 0;
    return (HBSEvalItems(r).GetPrefix() == kEvalNegated ? !result : result) ? 1 : 0;
}

// Keeps the type of a lone operand, so a select can compare texts as texts. A sum becomes an
// integer, and other operators give the script's true or false value.
HValue GroupValue(const char* r)
{
    int op = HBSEvalItems(r).GetOperator();
    if (op == kEvalNone) {
        const char* first = FirstItem(r);
        return first == nullptr ? HValue() : ChildValue(first);
    }
    HValue value;
    if (op == kEvalSum)
        value.SetInt(GroupIntValue(r));
    else
        value = HValue(GroupIsTrue(r) ? GetScriptTrueValue() : GetScriptFalseValue());
    return value;
}

}  // namespace

int CompiledConditionIsTrue(const char* record) { return record != nullptr ? ChildIsTrue(record) : 0; }

int CompiledSumValue(const char* group) { return group != nullptr ? ChildIntValue(group) : 0; }

// ---- running -------------------------------------------------------------------

int OutputCompiledText(const char* record)
{
    // A size of 8 is a bare head without a string, so nothing is written and the host is not told
    // of page text.
    if (RecordSize(record) > 8) {
        GetScriptHost().BeforePageText();
        const char* text = record + 8;
        // Here text is the string record itself: its length is at offset 8, its characters start
        // at 12, and the NUL is left out of the output.
        WriteOutput(text + 12, GetInt32(text + 8) - 1);
    }
    return kScriptGoOn;
}

int OutputCompiledValue(const char* record)
{
    HScriptEmbed embed{HString(HBSItem(record).GetText())};
    embed.Run();
    return kScriptGoOn;
}

int RunCompiledStatement(const char* record)
{
    // The statement operations read their tokens by position, exactly as for
    // a parsed line.
    HBSLine statement(record);
    auto tokens = std::make_unique<TokenList>();
    statement.GetTokens().CopyTo(*tokens);
    HScriptLine line(std::move(tokens), false);
    // The sum's terms as the writer stored them, after the token list.
    if (statement.GetSign() == 1) {
        const char* list = FirstChild(record);
        // The group is optional. NextRecord may land on the end of the statement, so the position
        // is tested before the type is read.
        const char* group = NextRecord(list);
        if (group < RecordEnd(record) && RecordType(group) == kRecordEvalItems)
            line.SetCompiledSum(group);
    }
    return line.Run();
}

// Any result other than "go on" ends the body at once and is handed up, which is how an exit or
// continue deep inside reaches the enclosing loop or page.
int RunCompiledBody(const HBSFlow& block)
{
    const char* end = block.GetEnd();
    if (end == nullptr)
        return kScriptGoOn;
    for (const char* p = block.GetFirstBodyRecord(); p < end; p = NextRecord(p)) {
        int result = RunCompiledItem(p);
        if (result != kScriptGoOn)
            return result;
    }
    return kScriptGoOn;
}

namespace {

// Callback for the loop functions, which know the body as a bare pointer. It must point to the
// HBSFlow that RunCompiledBlock keeps on its stack while the loop runs.
int RunBodyOf(void* block) { return RunCompiledBody(*static_cast<const HBSFlow*>(block)); }

int RunCompiledIf(const HBSFlow& chain)
{
    // The children of the chain are its branches, so the walk starts at the first child and not at
    // the first body record.
    for (const char* p = chain.GetFirstChild(); p != nullptr && p < chain.GetEnd(); p = NextRecord(p)) {
        HBSFlow branch(p);
        if (branch.GetRecord() == nullptr)
            continue;
        // A branch without a header is the else and runs as soon as it is reached. At most one
        // branch runs, and conditions after it are not evaluated.
        if (branch.HasHeader() && !CompiledConditionIsTrue(branch.GetFirstChild()))
            continue;
        return RunCompiledBody(branch);
    }
    return kScriptGoOn;
}

int RunCompiledSelect(const HBSFlow& select)
{
    const char* first = select.GetFirstChild();
    if (first == nullptr || !select.HasHeader() || RecordType(first) != kRecordEvalItems)
        return kScriptGoOn;
    // The value is computed once, before any case, so an operand with side effects runs a single
    // time.
    HValue value = GroupValue(first);
    for (const char* p = NextRecord(first); p < select.GetEnd(); p = NextRecord(p)) {
        HBSFlow branch(p);
        int kind = branch.GetKind();
        // A record that is no case or default ends the select with nothing run.
        if (RecordType(p) != kRecordBlock || kind < kBlockSelect || kind > kBlockDefault)
            return kScriptGoOn;
        // A default matches whatever the value is, so it has to stand after the cases; a case
        // behind it would not be reached.
        if (!branch.HasHeader())
            return RunCompiledBody(branch);
        const char* condition = branch.GetFirstChild();
        if (condition != nullptr && RecordType(condition) == kRecordEvalItems &&
            GroupValue(condition).Compare(value) == 0)
            return RunCompiledBody(branch);
    }
    return kScriptGoOn;
}

int RunCompiledInclude(const char* record)
{
    HString name(HBSInclude(record).GetText());
    // Looks first among the loaded includes, then among those the page runner made from earlier
    // records. Just when both fail is a new object made, so an include inside a loop reuses one
    // object.
    HScriptInclude* include = FindLoadedInclude(name);
    if (include == nullptr) {
        HScript& owner = CompiledOwner();
        include = owner.FindCompiledInclude(name);
        if (include == nullptr) {
            auto created = std::make_unique<HScriptInclude>(name, 0);
            created->SetFromCompiled(true);
            // The runner owns the object. The plain pointer stays good until the next
            // RunCompiledPage clears the list or the runner is destroyed.
            include = owner.AdoptCompiledInclude(std::move(created));
        }
    }
    return include->Run();
}

}  // namespace

int RunCompiledBlock(const char* record)
{
    HBSFlow flow(record);
    // HBSFlow accepts sub records too, so the type is tested again: a sub runs through Invoke,
    // with a frame and arguments, and not as a block.
    if (flow.GetRecord() == nullptr || RecordType(record) != kRecordBlock)
        return kScriptGoOn;
    switch (flow.GetKind()) {
    case kBlockForTo:
        // Tokens are taken by their position in the loop's line; one that the line lacks arrives
        // as "".
        return RunScriptForTo(flow.GetToken(1), flow.GetToken(3), flow.GetToken(5), RunBodyOf, &flow);
    case kBlockForEach:
        return RunScriptForEach(flow.GetToken(2), flow.GetToken(4), flow.GetToken(5), RunBodyOf, &flow);
    case kBlockIf:
        return RunCompiledIf(flow);
    case kBlockSelect:
        return RunCompiledSelect(flow);
    case kBlockPlain:
    case kBlockElse:
    case kBlockCase:
    case kBlockDefault:
        return RunCompiledBody(flow);
    default:
        return kScriptGoOn;
    }
}

int RunCompiledItem(const char* record)
{
    switch (RecordType(record)) {
    case kRecordText:
        return OutputCompiledText(record);
    case kRecordStatement:
        return RunCompiledStatement(record);
    case kRecordEmbed:
        return OutputCompiledValue(record);
    case kRecordBlock:
        return RunCompiledBlock(record);
    case kRecordInclude:
        return RunCompiledInclude(record);
    // Header records and sub definitions met in a body produce no output and do not stop it.
    default:
        return kScriptGoOn;
    }
}

// ---- subs and includes -----------------------------------------------------------

void HScriptSub::SetCompiledRecord(const char* record, std::shared_ptr<cbs::HCompiledBuffer> owner)
{
    // The record points into the owner's buffer, so both are replaced together; a new record with
    // the old owner could dangle.
    m_compiledRecord = record;
    m_compiledOwner = std::move(owner);
}

// Uses the parsed body until a compiled record has been bound to the sub.
int HScriptSub::Invoke(HArgs& arguments)
{
    if (m_compiledRecord == nullptr)
        return HScriptFlow::Invoke(arguments);
    // The records stay while the sub runs, whatever it loads meanwhile.
    std::shared_ptr<cbs::HCompiledBuffer> hold = m_compiledOwner;
    return RunCompiled(arguments);
}

int HScriptSub::RunCompiled(HArgs& arguments)
{
    // The frame must be open before the parameters are declared, so that they become locals of
    // this call.
    HScriptScopeGuard frame(kFrameSub, this);
    HBSFlow flow(m_compiledRecord);
    HBSTokens tokens = flow.GetTokens();
    // Tokens 0 and 1 are the keyword and the name, so parameters start at 2: with "sub show $a
    // $b", $a takes argument 0 and $b argument 1.
    for (int i = 2; i < tokens.GetCount(); i++) {
        const char* token = tokens.GetToken(i);
        if (token[0] != '$')
            continue;
        const HValue& argument = arguments.GetAt(i - 2);
        // An object value holding a null pointer is passed on as the empty value.
        bool empty =
            argument.IsEmpty() || (argument.GetType() == HValue::kObject && argument.GetObject() == nullptr);
        if (!DeclareLocal(token + 1, empty ? HValue::GetEmptyValue() : argument))
            throw HServerException(ServerError::TemplateSyntax);
    }
    return RunCompiledBody(flow);
}

int HScriptInclude::RunCompiled()
{
    // An included template may consist of subs alone. Loading it has already bound them, so there
    // is nothing left to run.
    if (m_compiledRoot == nullptr)
        return kScriptGoOn;
    std::shared_ptr<cbs::HCompiledBuffer> hold = m_compiledBuffer;
    HScriptScopeGuard frame(kFrameInclude, this);
    return RunCompiledBlock(m_compiledRoot);
}

// ---- page --------------------------------------------------------------------------

const char* HScript::LoadCompiledFile(const char* name, std::shared_ptr<cbs::HCompiledBuffer>& buffer)
{
    const char* root = nullptr;
    // A null result has two meanings: buffer is also null when the file was refused, but set when
    // it loaded and holds just subs.
    if (!LoadCompiledTemplate(name, true, buffer, root))
        return nullptr;
    return root;
}

HScriptInclude* HScript::AdoptCompiledInclude(std::unique_ptr<HScriptInclude> include)
{
    // The list holds pointers to the objects, so one handed out earlier does not move when the
    // list grows.
    m_compiledIncludes.push_back(std::move(include));
    return m_compiledIncludes.back().get();
}

HScriptInclude* HScript::FindCompiledInclude(const HString& name)
{
    for (auto& include : m_compiledIncludes)
        if (include->GetText().GetLength() == name.GetLength() && include->GetText().Compare(name.GetText()) == 0)
            return include.get();
    return nullptr;
}

// False means nothing was run or written, and the caller may use another way to produce the page.
// True means the page ran, even if a statement ended it early.
bool HScript::RunCompiledPage(const char* page)
{
    std::shared_ptr<HCompiledBuffer> buffer;
    const char* root = nullptr;
    if (!LoadCompiledTemplate(page, false, buffer, root) || root == nullptr)
        return false;
    // Includes of the previous page are dropped only after the new one has loaded, so a refused
    // page leaves them in place.
    m_compiledIncludes.clear();
    ClearLoadedIncludes();
    g_compiledOwner = this;
    HScriptHost& host = GetScriptHost();
    HBSFlow flow(root);
    bool started = false;
    for (const char* p = flow.GetFirstBodyRecord(); p < flow.GetEnd(); p = NextRecord(p)) {
        // Only text lines are looked at for the body tags.
        bool isText = RecordType(p) == kRecordText;
        const char* text = isText ? HBSItem(p).GetText() : "";
        // Two cases. When no body was reached before, records run from the top. When one was,
        // records are skipped up to the text line with the body tag, that line included, and
        // running starts behind it.
        if (started || m_bodyReached == 0) {
            // The footer has to go out before the line that closes the body, and the flag keeps it
            // to one per run.
            if (m_footerWritten == 0 && isText && ContainsAny(text, "</body", "</BODY", "</Body")) {
                host.WriteFooter();
                m_footerWritten = 1;
            }
            // Leaves the loop but not the method, so the footer below is still written after an
            // exit.
            if (RunCompiledItem(p) != kScriptGoOn)
                break;
            if (started || !isText)
                continue;
        } else if (!isText) {
            continue;
        }
        if (ContainsAny(text, "<body", "<BODY", "<Body")) {
            // In the first case the body line was output just above, so the insertion follows the
            // tag.
            InsertAtBody();
            m_bodyReached = 1;
            started = true;
        }
    }
    // For a page without a closing body tag, or one that stopped before it, when the host wrote
    // the default headers.
    if (m_footerWritten == 0 && host.AreDefaultHeadersWritten()) {
        host.WriteFooter();
        m_footerWritten = 1;
    }
    m_ranCompiled = 1;
    return true;
}

HScript::~HScript()
{
    // Without this, includes run later would be looked up in a destroyed runner. A runner that is
    // not the current owner leaves the pointer alone.
    if (g_compiledOwner == this)
        g_compiledOwner = nullptr;
}
