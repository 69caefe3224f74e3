// Writing compiled templates: the record writers of the item classes, the
// compiled file path and the end-of-request writer.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/HFile.h"
#include "core/SideFiles.h"
#include "platform/PlatformFault.h"
#include "platform/PlatformFile.h"
#include "script/HCompiledTemplate.h"
#include "script/HEvalItems.h"
#include "script/HScript.h"
#include "script/HScriptHost.h"
#include "script/HScriptItem.h"

namespace {

// Values go in by memcpy, so an offset need not be aligned for the type, and the bytes keep the
// order of the machine that writes them.
void PutInt32(char* p, int32_t v) { std::memcpy(p, &v, 4); }
void PutUInt16(char* p, uint16_t v) { std::memcpy(p, &v, 2); }

// The name of a template as its compiled file is named: cut at the first
// ".html" (else ".htm").
HString CutTemplateName(const char* name)
{
    // A null name becomes an empty text. ".html" is looked for first over the whole name, so
    // "x.htm.html" is cut to "x.htm" and not to "x". A name that is just ".html" is cut at 0 and
    // comes out empty, which the callers replace by the default page.
    HString text(name != nullptr ? name : "");
    int cut = text.FindText(".html");
    if (cut < 0)
        cut = text.FindText(".htm");
    return cut >= 0 ? text.Left(cut) : text;
}

// A name that stays inside the compiled directory: relative, no "\\", no
// empty or ".." segment.
bool IsSafeCompiledName(const HString& name)
{
    const char* text = name.GetText();
    if (*text == 0 || *text == '/' || std::strchr(text, '\\') != nullptr)
        return false;
    // Each segment is tested when its closing "/" or the final NUL is reached, so the last one is
    // checked like the others. In "a/../b" the second "/" closes a segment of two dots and the
    // name is refused; "a/" fails at the NUL with length 0, while "a..b" is one segment of length
    // 4 and passes. A lone "." is refused too.
    const char* segment = text;
    for (const char* p = text;; p++) {
        if (*p == '/' || *p == 0) {
            size_t length = static_cast<size_t>(p - segment);
            if (length == 0 || (length == 2 && segment[0] == '.' && segment[1] == '.') ||
                (length == 1 && segment[0] == '.'))
                return false;
            if (*p == 0)
                break;
            segment = p + 1;
        }
    }
    return true;
}

// Another request may create the directory at the same moment.
bool EnsureDirectory(const HString& path)
{
    // When another request wins the race, MakeDirectory fails although the directory now exists;
    // the second IsDirectory turns that into success.
    const char* text = path.GetText();
    return IsDirectory(text) || MakeDirectory(text) == 0 || IsDirectory(text);
}

}  // namespace

// ---- path ----------------------------------------------------------------------

bool cbs::BuildCompiledTemplatePath(const char* directory, const char* defaultPage, const char* name, HString& path,
                                    bool createDirectories)
{
    // With directory "/c" and name "shop/list.html" the cut name is "shop/list", slash is 4 and
    // path becomes "/c/shop/list.cbs". If the default page is empty as well, IsSafeCompiledName
    // refuses the name.
    HString cut = CutTemplateName(name);
    if (cut.IsEmpty())
        cut = CutTemplateName(defaultPage);
    int slashes = 0;
    int slash = -1;
    for (int i = 0; i < cut.GetLength(); i++)
        if (cut.GetAt(i) == '/') {
            slashes++;
            slash = i;
        }
    // A name with two "/" gets no compiled file; one that could leave the
    // directory gets none either.
    if (slashes > 1 || !IsSafeCompiledName(cut))
        return false;
    HString base(directory);
    if (base.IsEmpty())
        return false;
    // The slash is added when missing; top below relies on it when it drops the last character
    // again.
    if (base.GetLastChar() != '/')
        base += "/";
    path = base;
    path += cut;
    path += ".cbs";
    // An existing compiled file shows that its directories exist, so nothing is created then. The
    // path is already set here, even if creating a directory fails below and the result is false.
    if (!createDirectories || IsFile(path.GetText()))
        return true;
    // Only the last level is created: its parent must exist.
    HString top = base.Left(base.GetLength() - 1);
    if (!EnsureDirectory(top))
        return false;
    if (slash < 0)
        return true;
    // Left(slash) is the part before the single "/", such as "shop" of "shop/list". It comes after
    // top, which is its parent.
    HString sub(base);
    sub += cut.Left(slash);
    return EnsureDirectory(sub);
}

bool HScriptHost::GetCompiledTemplatePath(const char* name, HString& path, bool createDirectories)
{
    // An empty directory setting turns compiled files off: WriteCompiledFile gets no path and
    // stops before it touches a file.
    if (m_compiledDirectory.IsEmpty())
        return false;
    return cbs::BuildCompiledTemplatePath(m_compiledDirectory.GetText(), m_defaultPage.GetText(), name, path,
                                          createDirectories);
}

// ---- record writers ------------------------------------------------------------

int cbs::HeadLength(int type)
{
    // Indexed by record type; a type outside 0 to 9 gives 0, which is no valid head length.
    static const int kHeads[] = {8, 12, 8, 12, 8, 12, 12, 12, 12, 16};
    return type >= 0 && type <= 9 ? kHeads[type] : 0;
}

// Heads start alike: the size in 4 bytes at 0, the type in 2 bytes at 4, the padding in 2 bytes at
// 6, and the record's own fields from 8. A leaf's size leaves out its padding, which brings the
// next record to a multiple of 4: size 15 gives (4 - 3) % 4 = 1, size 16 gives 0. A container
// needs none, as its head and its children already end on such a multiple.
void cbs::SetRecordSize(char* head, int32_t size, bool leaf)
{
    PutInt32(head, size);
    PutUInt16(head + 6, leaf ? static_cast<uint16_t>((4 - size % 4) % 4) : 0);
}

// The padding count is taken from the head, so SetRecordSize must have run on it first.
void cbs::WriteRecordPadding(const char* head, HFile& file, bool leaf)
{
    if (!leaf)
        return;
    static const char zeros[4] = {};
    int padding = RecordPadding(head);
    if (padding > 0)
        file.Write(zeros, padding);
}

// The size of a string is known beforehand, so its head is written once, with no seeking back. For
// "ab" the field at 8 is 3 (the NUL counts), the size is 12 + 2 + 1 = 15 and one padding byte
// follows.
bool cbs::WriteStringRecord(HFile& file, const char* text, int length)
{
    if (text == nullptr)
        return false;
    // A length below 1 asks for the text to be measured up to its NUL; an empty text stays at 0
    // and gives a record that holds just the NUL.
    if (length < 1)
        length = static_cast<int>(std::strlen(text));
    char head[12] = {};
    PutUInt16(head + 4, kRecordString);
    PutInt32(head + 8, length + 1);
    SetRecordSize(head, 12 + length + 1, true);
    file.Write(head, 12);
    if (length > 0)
        file.Write(text, length);
    static const char nul = 0;
    file.Write(&nul, 1);
    WriteRecordPadding(head, file, true);
    return true;
}

bool cbs::WriteTokenListRecord(HFile& file, const TokenList& tokens)
{
    HRecordWriter record(file, kRecordTokens, 12);
    record.SetUInt16(8, static_cast<uint16_t>(tokens.sign));
    record.SetUInt16(10, static_cast<uint16_t>(tokens.GetCount()));
    record.Begin();
    for (int i = 0; i < tokens.GetCount(); i++) {
        const HString& token = tokens.TokenAt(i);
        // A failed child returns before End, so the size in this head is not filled in. The false
        // travels up to WriteCompiledFile, which deletes the unfinished side file; the other
        // container writers rely on this too.
        if (!WriteStringRecord(file, token.GetText(), token.GetLength()))
            return false;
    }
    record.End();
    return true;
}

bool cbs::WriteConditionItemRecord(HFile& file, const char* text, int length, int prefix)
{
    if (text == nullptr)
        return false;
    HRecordWriter record(file, kRecordEvalItem, 12);
    record.SetUInt8(10, static_cast<uint8_t>(prefix));
    record.Begin();
    if (!WriteStringRecord(file, text, length))
        return false;
    record.End();
    return true;
}

// Order of use: construct, set the fields, Begin, write the children, End. The size of a container
// is known once its children are written, so its head goes to the file twice.
cbs::HRecordWriter::HRecordWriter(HFile& file, int type, int headLength) : m_file(file), m_headLength(headLength)
{
    PutUInt16(m_head + 4, static_cast<uint16_t>(type));
}

// Offsets count from the start of the head. Bytes 0 to 7 belong to the size, type and padding, so
// a field starts at 8 or later and must end within the head length. A field set between Begin and
// End still reaches the file, since End writes the whole head again.
void cbs::HRecordWriter::SetInt16(int offset, int16_t value) { std::memcpy(m_head + offset, &value, 2); }
void cbs::HRecordWriter::SetUInt16(int offset, uint16_t value) { PutUInt16(m_head + offset, value); }
void cbs::HRecordWriter::SetUInt8(int offset, uint8_t value) { m_head[offset] = static_cast<char>(value); }

// Reserves the head with size 0 and remembers where it starts; the children follow right behind
// it.
void cbs::HRecordWriter::Begin()
{
    m_start = m_file.GetPosition();
    SetRecordSize(m_head, 0, false);
    m_file.Write(m_head, m_headLength);
}

void cbs::HRecordWriter::End()
{
    // The size runs from the head's first byte to the end of the last child, padding of the
    // children included. The position must go back to the end, or the next record would overwrite
    // this one's children.
    int32_t end = m_file.GetPosition();
    SetRecordSize(m_head, end - m_start, false);
    m_file.Seek(m_start, 0);
    m_file.Write(m_head, m_headLength);
    m_file.Seek(end, 0);
}

// ---- item classes --------------------------------------------------------------

namespace {

// Text, embed and include items share this form: a head of 8 bytes with no fields of its own, then
// one string record.
bool WriteTextRecord(HFile* file, int type, const HString& text)
{
    if (file == nullptr)
        return false;
    cbs::HRecordWriter record(*file, type, 8);
    record.Begin();
    if (!cbs::WriteStringRecord(*file, text.GetText(), text.GetLength()))
        return false;
    record.End();
    return true;
}

}  // namespace

bool HScriptItem::WriteCompiled(HFile* file) { return WriteTextRecord(file, cbs::kRecordText, m_text); }

bool HScriptEmbed::WriteCompiled(HFile* file) { return WriteTextRecord(file, cbs::kRecordEmbed, m_text); }

// An include met inside another template writes just its text here; its body goes to a file of its
// own through WriteCompiledRoot.
bool HScriptInclude::WriteCompiled(HFile* file) { return WriteTextRecord(file, cbs::kRecordInclude, m_text); }

// The record holds the token list and, when the sign is 1, an evaluation record behind it. The
// sign stands in this head as well as in that of the token list.
bool HScriptLine::WriteCompiled(HFile* file)
{
    if (file == nullptr || !m_tokens)
        return false;
    cbs::HRecordWriter record(*file, cbs::kRecordStatement, 12);
    record.SetUInt16(8, static_cast<uint16_t>(m_kind));
    record.SetUInt16(10, static_cast<uint16_t>(m_tokens->sign));
    record.Begin();
    if (!cbs::WriteTokenListRecord(*file, *m_tokens))
        return false;
    if (m_tokens->sign == 1) {
        // The sum's terms, parsed now so that a run does not parse them; a
        // line whose terms are no sum cannot be compiled (the parser throws).
        HEvalItems sum(kEvalPlain, 0);
        // The terms begin one token later in a var statement, at 3 instead of 2.
        int position = m_kind == kStatementVar ? 3 : 2;
        sum.Parse(*m_tokens, position);
        if (!sum.WriteCompiled(file))
            return false;
    }
    record.End();
    return true;
}

// Must skip the same children as WriteBodyRecords, or the count in a head would not match the
// records behind it. Subs are left out because WriteCompiledSubs writes them ahead of the root.
int HScriptFlow::CountBodyRecords() const
{
    int count = 0;
    for (const auto& child : m_children)
        if (!child->IsKind(kBlockSub))
            count++;
    return count;
}

bool HScriptFlow::WriteBodyRecords(HFile* file)
{
    for (auto& child : m_children) {
        if (child->IsKind(kBlockSub))
            continue;
        if (!child->WriteCompiled(file))
            return false;
    }
    return true;
}

// The token list is written even when it is empty, and the byte at 11 tells whether it has tokens.
// It is not part of the count at 8, which covers the body alone.
bool HScriptFlow::WritePlainBlock(HFile* file, int type)
{
    if (file == nullptr || !m_tokens)
        return false;
    cbs::HRecordWriter record(*file, type, 12);
    record.SetInt16(8, static_cast<int16_t>(CountBodyRecords()));
    record.SetUInt8(10, static_cast<uint8_t>(m_blockKind));
    record.SetUInt8(11, m_tokens->GetCount() > 0 ? 1 : 0);
    record.Begin();
    if (!cbs::WriteTokenListRecord(*file, *m_tokens) || !WriteBodyRecords(file))
        return false;
    record.End();
    return true;
}

bool HScriptFlow::WriteCompiled(HFile* file)
{
    if (file == nullptr)
        return false;
    switch (m_blockKind) {
    // An if becomes an outer block around its branches, and the first branch is this same object
    // written again as a block of its own. An if with one elseif and one else gives an outer count
    // of 3. The count is set after Begin, once the branches are written, and End puts it in the
    // file.
    case kBlockIf: {
        cbs::HRecordWriter record(*file, cbs::kRecordBlock, 12);
        record.SetUInt8(10, kBlockIf);
        record.Begin();
        int branches = WriteCompiledBranches(file);
        if (branches < 0)
            return false;
        record.SetInt16(8, static_cast<int16_t>(branches));
        record.End();
        return true;
    }
    case kBlockElse:
        return WriteCompiledIf(file);
    case kBlockSelect:
        return WriteCompiledSelect(file);
    case kBlockCase:
    case kBlockDefault:
        return WriteCompiledCase(file);
    default:
        return WritePlainBlock(file, cbs::kRecordBlock);
    }
}

// Follows the chain from this block through m_nextBranch. The result is the number of branches, at
// least 1, or -1 on failure, so that the caller can tell the two apart.
int HScriptFlow::WriteCompiledBranches(HFile* file)
{
    int count = 0;
    for (HScriptFlow* branch = this; branch != nullptr; branch = branch->m_nextBranch.get()) {
        if (!branch->WriteCompiledIf(file))
            return -1;
        count++;
    }
    return count;
}

bool HScriptFlow::WriteCompiledIf(HFile* file) { return WriteCompiledCase(file); }

// The count at 8 covers the body without the condition; the byte at 11 says whether a condition
// record comes first. Branches chained behind this one are left to the caller.
bool HScriptFlow::WriteCompiledCase(HFile* file)
{
    // A branch: its condition (when it has one) as header, then its body.
    if (file == nullptr)
        return false;
    cbs::HRecordWriter record(*file, cbs::kRecordBlock, 12);
    record.SetInt16(8, static_cast<int16_t>(CountBodyRecords()));
    record.SetUInt8(10, static_cast<uint8_t>(m_blockKind));
    record.SetUInt8(11, m_condition ? 1 : 0);
    record.Begin();
    if (m_condition && !m_condition->WriteCompiled(file))
        return false;
    if (!WriteBodyRecords(file))
        return false;
    record.End();
    return true;
}

// The selecting condition is required and comes first, then the cases in their order. Two cases
// and a default give a count of 3, set late as for an if.
bool HScriptFlow::WriteCompiledSelect(HFile* file)
{
    if (file == nullptr || !m_condition)
        return false;
    cbs::HRecordWriter record(*file, cbs::kRecordBlock, 12);
    record.SetUInt8(10, kBlockSelect);
    record.SetUInt8(11, 1);
    record.Begin();
    if (!m_condition->WriteCompiled(file))
        return false;
    int count = 0;
    for (auto& branch : m_caseBranches) {
        if (!branch->WriteCompiledCase(file))
            return false;
        count++;
    }
    // The default is tried last, wherever it stood.
    if (m_nextBranch) {
        if (!m_nextBranch->WriteCompiledCase(file))
            return false;
        count++;
    }
    record.SetInt16(8, static_cast<int16_t>(count));
    record.End();
    return true;
}

// Writes subs one after another at the top level of the file, however deep they are nested: a
// sub's own record leaves out the subs inside it, and the recursion writes those right after it.
bool HScriptFlow::WriteCompiledSubs(HFile* file)
{
    for (auto& child : m_children) {
        auto* flow = dynamic_cast<HScriptFlow*>(child.get());
        if (flow == nullptr)
            continue;
        // An entry stands for a sub held elsewhere, so the walk goes on with that sub; an entry
        // without one is passed over.
        if (auto* entry = dynamic_cast<HScriptSubEntry*>(flow)) {
            flow = entry->GetSub();
            if (flow == nullptr)
                continue;
        }
        int32_t kind = flow->GetBlockKind();
        if (kind == kBlockSub && !flow->WriteCompiled(file))
            return false;
        // Includes (kind 1) are not entered: their subs are in their own files.
        if (kind >= kBlockForTo && kind <= kBlockSub && !flow->WriteCompiledSubs(file))
            return false;
    }
    // Subs can also sit inside cases, a default or the later branches of an if, none of which are
    // among m_children. The call on m_nextBranch follows the rest of the chain by itself.
    for (auto& branch : m_caseBranches)
        if (!branch->WriteCompiledSubs(file))
            return false;
    if (m_nextBranch && !m_nextBranch->WriteCompiledSubs(file))
        return false;
    return true;
}

bool HScriptSub::WriteCompiled(HFile* file) { return WritePlainBlock(file, cbs::kRecordSub); }

// Used when the include is the root of its own file: the body goes into a block record without a
// condition or token list, in place of the text record that WriteCompiled gives.
bool HScriptInclude::WriteCompiledRoot(HFile* file)
{
    if (file == nullptr)
        return false;
    cbs::HRecordWriter record(*file, cbs::kRecordBlock, 12);
    record.SetInt16(8, static_cast<int16_t>(CountBodyRecords()));
    record.Begin();
    if (!WriteBodyRecords(file))
        return false;
    record.End();
    return true;
}

bool HEvalItem::WriteCompiled(HFile* file)
{
    return file != nullptr && cbs::WriteConditionItemRecord(*file, m_text.GetText(), m_text.GetLength(), m_prefix);
}

// Operator, item count, prefix and nested value fill the head from 8 to 15, hence its 16 bytes;
// the items follow in order.
bool HEvalItems::WriteCompiled(HFile* file)
{
    if (file == nullptr)
        return false;
    cbs::HRecordWriter record(*file, cbs::kRecordEvalItems, 16);
    record.SetInt16(8, static_cast<int16_t>(m_operator));
    record.SetUInt16(10, static_cast<uint16_t>(m_items.size()));
    record.SetUInt16(12, static_cast<uint16_t>(m_prefix));
    record.SetUInt16(14, static_cast<uint16_t>(m_nested));
    record.Begin();
    for (auto& item : m_items)
        if (!item->WriteCompiled(file))
            return false;
    record.End();
    return true;
}

// ---- files ---------------------------------------------------------------------

bool HScript::WriteCompiledFile(const char* name, HScriptFlow& root)
{
    // True means that a new compiled file was put in place. False covers failures as well as the
    // case where the present file is already current.
    HScriptHost& host = GetScriptHost();
    HString cut = CutTemplateName(name);
    if (cut.IsEmpty())
        cut = CutTemplateName(host.GetDefaultPageName().GetText());
    HString path;
    if (!host.GetCompiledTemplatePath(cut.GetText(), path, true))
        return false;
    HString source;
    if (!host.FindTemplateFile(cut.GetText(), source))
        return false;
    HFileStatus status;
    if (GetFileStatus(source.GetText(), status) != 0) {
        // The failed status call may have left an error code; it is cleared so that later code
        // does not take it for its own.
        errno = 0;
        return false;
    }
    {
        // Already up to date (another request wrote it since this one
        // loaded the source): nothing to do.
        cbs::CompiledFileReader current(path.GetText());
        char header[cbs::kHeaderSize];
        // The times are compared for equality, not for order, so a source replaced by an older
        // copy is compiled again too.
        if (current.IsOpen() && current.ReadAll(header, cbs::kHeaderSize) &&
            cbs::GetInt32(header) == cbs::kMagic && cbs::GetInt32(header + 8) == status.modifyTime)
            return false;
    }
    // The new version is written beside the file, under a name of this
    // process's own, and renamed over it, so a reader always opens one
    // complete version and two writers never share a side file. What a
    // writer killed before its rename left goes first.
    RemoveDeadSideFiles(path.GetText());
    const HString side = MakeSideFileName(path.GetText());
    HFile file;
    if (!file.Open(side.GetText(), kFileReadWrite | kFileCreate | kFileNoTruncate | kFileBinary | kFileShareDenyAll))
        return false;
    try {
        char header[cbs::kHeaderSize] = {};
        // The file is emptied here and not by the open (kFileNoTruncate), so its content is cut
        // only after the open with kFileShareDenyAll has succeeded.
        file.SetLength(0);
        PutInt32(header, cbs::kMagic);
        // The length stays 0 until all records are written; the source's modify time at 8 is what
        // the check above compares.
        PutInt32(header + 4, 0);
        PutInt32(header + 8, status.modifyTime);
        file.Write(header, cbs::kHeaderSize);
        auto* include = dynamic_cast<HScriptInclude*>(&root);
        // Subs come before the root, and a failure there keeps the root from being written. A root
        // that is an include needs WriteCompiledRoot, since its WriteCompiled would store the text
        // and not the body.
        bool written = root.WriteCompiledSubs(&file) &&
                       (include != nullptr ? include->WriteCompiledRoot(&file) : root.WriteCompiled(&file));
        if (written) {
            // The length goes in last: a file whose writer died before this
            // point is refused by every reader.
            int32_t length = file.GetPosition();
            file.Seek(4, 0);
            char field[4];
            PutInt32(field, length);
            file.Write(field, 4);
            file.Seek(length, 0);
            // Closed before the rename, so an error on closing is caught while the old compiled
            // file is still in place.
            file.Close();
            if (!platform::FaultPoint("script.compiled.side") && MoveFileTo(side.GetText(), path.GetText(), false))
                return true;
        }
    } catch (...) {
        // Any failure leaves no compiled file behind; the response is not
        // affected.
    }
    // Reached on each failure after the open, also when the rename fails and the file is already
    // closed. An exception from Close must not prevent the removal of the side file.
    try {
        file.Close();
    } catch (...) {
    }
    TryRemoveFile(side.GetText());
    return false;
}

int HScript::WriteCompiledFiles(const char* page)
{
    // The response is complete: a failure here only means that a later
    // request runs the source.
    try {
        // The page is compiled if nothing ran from a compiled file and the source was loaded
        // exactly once; the includes below do not depend on this.
        if (m_ranCompiled == 0 && m_sourceLoads == 1)
            WriteCompiledFile(page, m_root);
    } catch (const HException&) {
    }
    // Works on a copy of the queue, which holds plain pointers, so the includes must still exist
    // at this point. Each one has its own try, so a failure does not stop those after it.
    std::vector<HScriptInclude*> queue = GetIncludeQueue();
    for (HScriptInclude* include : queue) {
        // The name the include loaded from: a variable in its name may have
        // changed since.
        const HString& name = include->GetLoadedName();
        try {
            if (!name.IsEmpty())
                WriteCompiledFile(name.GetText(), *include);
        } catch (const HException&) {
        }
    }
    // Emptied so that these includes are not written a second time by a later call.
    GetIncludeQueue().clear();
    return 1;
}
