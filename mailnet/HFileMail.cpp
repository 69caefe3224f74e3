/*
 * Presents a mail stored in a file as a tree of parts, with its bodies, headers, attachments and
 * leaves, and exposes these by name to scripts. Data flows one way: the file is loaded on demand
 * into m_source by GetEntity, GetParts builds the part tree from that, and the leaf search,
 * attachment walk and iterator all run over the tree. Results are kept in members, so returned
 * lists, values and the iterator are shared state that a later call may refill. Reset drops the
 * tree, the attachment list, the walk and the source together.
 */
#include "mailnet/HFileMail.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/HFile.h"
#include "core/TextUtils.h"
#include "objdb/HArgs.h"

namespace {


// The length goes along with the bytes, so the buffer needs no closing NUL; a buffer that was
// never filled gives an empty string.
HString BufferToString(const HByteBuffer& buffer)
{
    if (!buffer.data)
        return HString();
    return HString(reinterpret_cast<const char*>(buffer.data), static_cast<int>(buffer.length));
}

// parts are the parts at that level; a multipart whose parts lie below the
// last level read is no leaf and is not entered.
HMailPart* FindLeafIn(HMailParts* parts, int level, int& index)
{
    // index is shared by reference through the recursion and counts down the leaves still to be
    // passed, depth first. With a leaf A followed by a multipart of B and C, index 2 becomes 1 at
    // A and 0 at B, and C is returned. A null result means index now holds what is left after the
    // leaves of this subtree, so the caller's loop can go on with the next part.
    for (int i = 0; i < parts->GetCount(); i++) {
        HMailPart* part = parts->GetPart(i);
        HMailParts* sub = part->GetParts();
        // Having no parts is the test here, not the content type, so a multipart without any parts
        // counts as a leaf too.
        if (sub->GetCount() == 0) {
            if (index == 0)
                return part;
            index--;
            continue;
        }
        if (level >= kMaxPartLevel)
            continue;
        if (HMailPart* found = FindLeafIn(sub, level + 1, index))
            return found;
    }
    return nullptr;
}

// The content headers are parsed first, because the kind is read from the result.
bool IsMultipartPart(HMailPart* part)
{
    part->ParseContentHeaders();
    const int kind = part->GetKind();
    return kind == kPartMultipartAlternative || kind == kPartMultipartRelated || kind == kPartMultipart;
}

// The parts below the last level read, under parts at that level.
int CountBelow(HMailParts* parts, int level)
{
    // Levels within the bound are only passed through. At the last level the direct parts of each
    // multipart are added; anything nested deeper inside those is not counted separately.
    int count = 0;
    for (int i = 0; i < parts->GetCount(); i++) {
        HMailPart* part = parts->GetPart(i);
        if (!IsMultipartPart(part))
            continue;
        HMailParts* sub = part->GetParts();
        if (level < kMaxPartLevel)
            count += CountBelow(sub, level + 1);
        else
            count += sub->GetCount();
    }
    return count;
}

}  // namespace

// Fills the entity with the whole file. A known length of 0 or more spares the query to the file.
// On a negative length, a read error or an empty file it returns without parsing anything; only a
// failed allocation throws.
void LoadMailSource(CMimeEntity& entity, HFile& file, int32_t knownLength)
{
    entity.ClearError();
    const int32_t length = knownLength >= 0 ? knownLength : file.GetLength();
    if (length < 0)
        return;
    // One byte more than the file, so that the NUL written behind the last byte read always fits.
    char* buffer = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
    if (!buffer)
        throw HToolsException(ToolsError::OutOfMemory, __FILE__, __LINE__);
    int32_t total = 0;
    try {
        // A read may deliver less than asked, so it is repeated until the length is reached. An
        // early end of the file stops the loop, and the bytes read so far are parsed as the mail.
        while (total < length) {
            const int32_t n = file.Read(buffer + total, length - total);
            if (n <= 0)
                break;
            total += n;
        }
    } catch (const HFileException&) {
        std::free(buffer);
        return;
    }
    buffer[total] = '\0';
    if (total == 0) {
        // An empty file holds no mail; the entity stays empty.
        std::free(buffer);
        return;
    }
    // Unlike the exits above, this path does not free the buffer: it passes to the entity with
    // this call.
    entity.ParseInPlace(buffer, 0, static_cast<uint32_t>(total), CMimeEntity::kDefaultCharsetKind);
}

// The source object exists from the start and Reset replaces it with a new one, which is why
// GetEntity uses it without a null check.
HFileMail::HFileMail() : m_source(new CMimeEntity) {}

HFileMail::~HFileMail() = default;

// Changes only the name and marks the size as unknown (-1). Once m_source holds text, GetEntity
// keeps returning it, so another file is read only after Reset.
void HFileMail::SetFile(const char* path)
{
    m_file = path ? path : "";
    m_ownFileSize = -1;
}

void HFileMail::SetOwnFile(const char* path, int32_t size)
{
    // Must come before the size is stored, since SetFile sets it back to -1.
    SetFile(path);
    m_ownFileSize = size;
}

// Returns the loaded source, reading the file on the first call. Null means no file name, a file
// that cannot be opened or one without content; such a failure is not remembered, so the next call
// tries again.
CMimeEntity* HFileMail::GetEntity()
{
    if (m_source->HasText())
        return m_source.get();
    if (m_file.IsEmpty())
        return nullptr;
    HFile file;
    // A known size marks the file as the program's own: it is opened with the private flag, and
    // the size is passed on to the loader in place of a query.
    const uint32_t own = m_ownFileSize >= 0 ? kFilePrivate : 0u;
    if (!file.Open(m_file.GetText(), kFileRead | kFileBinary | kFileShareDenyNone | own, nullptr))
        return nullptr;
    LoadMailSource(*m_source, file, m_ownFileSize);
    try {
        file.Close();
    } catch (const HFileException&) {
        // closing a file that was only read loses nothing
    }
    return m_source->HasText() && m_source->GetLength() > 0 ? m_source.get() : nullptr;
}

// Extracts both bodies and their part paths in one pass and keeps them. The done mark is set only
// on success, so after a failure the next call starts again with cleared buffers.
bool HFileMail::ExtractBodies()
{
    if (m_bodiesDone)
        return true;
    m_textBody.Clear();
    m_htmlBody.Clear();
    BodyTarget text;
    BodyTarget html;
    text.buffer = &m_textBody;
    html.buffer = &m_htmlBody;
    if (!HMailCore::ExtractBodies(text, html, m_bodyPaths))
        return false;
    // A path is stored only for a body that was really found; otherwise the member keeps its
    // value.
    if (text.taken)
        m_textPath = text.path;
    if (html.taken)
        m_htmlPath = html.path;
    m_bodiesDone = 1;
    return true;
}

HStringArray& HFileMail::GetBodyPaths()
{
    // After a failed extraction the list may be partly filled, so it is emptied: no part is then
    // held back as a body.
    if (!ExtractBodies())
        m_bodyPaths.RemoveAll();
    return m_bodyPaths;
}

// Builds the tree on first use. The result is never null: without a source the list is returned
// unbuilt, and the next call tries again.
HMailParts* HFileMail::GetParts()
{
    if (!m_parts.IsBuilt()) {
        CMimeEntity* source = GetEntity();
        if (source)
            m_parts.Build(source, this, HString());
    }
    return &m_parts;
}

// Follows the part indexes of a path down the tree. For ".1.0" the leading dot is skipped, 1 picks
// the second top part, and 0 picks the first part inside it. An empty path means the mail itself;
// an index that finds no part, or text that is not a number, gives null.
HObject* HFileMail::GetPartFromPath(const char* path)
{
    if (!path || path[0] == '\0')
        return this;
    HMailParts* list = GetParts();
    const char* p = path;
    for (;;) {
        while (*p == '.')
            p++;
        char* end = nullptr;
        // strtol reports overflow through errno but does not clear it on success, so an older
        // value must be removed first.
        errno = 0;
        const long index = std::strtol(p, &end, 10);
        // No digits consumed ends the search. This also catches a trailing dot as in "1." and
        // stray text as in "1x", where the next round starts at the x.
        if (end == p || errno == ERANGE)
            return nullptr;
        if (index < 0 || index > INT32_MAX)
            return nullptr;
        HMailPart* part = list->GetPart(static_cast<int>(index));
        if (!part)
            return nullptr;
        p = end;
        if (*p == '\0')
            return part;
        list = part->GetParts();
    }
}

// Visits the non-multipart parts depth first, handing each selected one to the functor. A functor
// returning false ends the whole walk, and that false is passed up through every level.
bool HFileMail::WalkAttachments(HMailParts* parts, const HString& parentPath, int depth, int excludeInline,
                                const std::unordered_set<std::string>* excluded, MultiPartFunctor& functor)
{
    // parts are at level depth + 1; a multipart there whose parts would lie
    // below the last level read is left out (and counted as such).
    for (int i = 0; i < parts->GetCount(); i++) {
        HMailPart* part = parts->GetPart(i);
        HString path;
        // The top call has an empty parent path, so paths begin with a dot: ".1" for the second
        // top part, ".1.0" for its first child. Exclusions are compared as exact text and must
        // have this form.
        path.Format("%s.%d", parentPath.GetText(), i);
        if (IsMultipartPart(part)) {
            if (depth + 1 >= kMaxPartLevel)
                continue;
            if (!WalkAttachments(part->GetParts(), path, depth + 1, excludeInline, excluded, functor))
                return false;
            continue;
        }
        if (excludeInline && part->IsInline())
            continue;
        const bool selected =
            excluded == nullptr || excluded->count(std::string(path.GetText(), size_t(path.GetLength()))) == 0;
        if (selected && !functor(part))
            return false;
    }
    return true;
}

// Refills and returns the one m_attachments list, so a list obtained from an earlier call changes
// with it. With useExclusions 0 the exclusions are ignored and no part is held back by its path.
HObject* HFileMail::GetAllAttachmentParts(int excludeInline, const HStringArray* exclusions, int useExclusions)
{
    struct Functor : MultiPartFunctor {
        explicit Functor(HFileMail* mail) : mail(mail) {}
        bool operator()(HMailPart* part) override
        {
            mail->m_attachments.Append(part);
            return true;
        }
        HFileMail* mail;
    };
    m_attachments.RemoveAll();
    Functor functor(this);
    // Using exclusions without a list selects nothing.
    if (useExclusions && exclusions == nullptr)
        return &m_attachments;
    std::unordered_set<std::string> excluded;
    if (useExclusions)
        for (int k = 0; k < exclusions->GetCount(); k++)
            excluded.emplace(exclusions->GetAt(k).GetText(), size_t(exclusions->GetAt(k).GetLength()));
    WalkAttachments(GetParts(), HString(), 0, excludeInline, useExclusions ? &excluded : nullptr, functor);
    return &m_attachments;
}

// index is a copy, so the countdown in FindLeafIn does not reach the caller. The top parts are
// level 1.
HMailPart* HFileMail::FindLeaf(int index)
{
    if (index < 0)
        return nullptr;
    return FindLeafIn(GetParts(), 1, index);
}

int HFileMail::CountPartsLeftOut()
{
    return CountBelow(GetParts(), 1);
}

// The header text with the entity's charset taken over and the text cleaned; a missing or empty
// header gives an empty value. GetRawHeader does neither of these two steps.
HValue HFileMail::GetHeaderValue(const char* name, int addressFlag)
{
    ParseContentHeaders();
    CMimeEntity* source = GetEntity();
    if (!source)
        return HValue();
    HByteBuffer value;
    if (!source->GetHeader(name, addressFlag, value, nullptr))
        return HValue();
    TakeEntityCharset(*source);
    HString text = BufferToString(value);
    if (text.IsEmpty())
        return HValue();
    CleanMailText(text);
    return HValue(text);
}

HValue HFileMail::GetRawHeader(const char* name)
{
    ParseContentHeaders();
    CMimeEntity* source = GetEntity();
    if (!source)
        return HValue();
    HByteBuffer value;
    if (!source->GetHeaderRaw(name, value, nullptr) || value.length == 0)
        return HValue();
    return HValue(BufferToString(value));
}

void HFileMail::Reset()
{
    // The parts were built from m_source, so they go before it is replaced. The walk's pointers
    // lead into those parts and are cleared with them.
    m_parts.RemoveAll();
    m_currentLeaf = nullptr;
    m_currentLevel = nullptr;
    m_suspendedLevels.clear();
    m_attachments.RemoveAll();
    m_source.reset(new CMimeEntity);
    ClearEntity();
}

// An explicitly set charset wins. Otherwise it is taken from the content type, and for a multipart
// from that of its first leaf, as the container itself carries no text.
HString HFileMail::GetCharsetName()
{
    if (!GetCharset().IsEmpty())
        return GetCharset();
    ParseContentHeaders();
    HString type = GetContentType();
    const int kind = GetKind();
    if (kind == kPartMultipartAlternative || kind == kPartMultipartRelated || kind == kPartMultipart) {
        if (HMailPart* leaf = FindLeaf(0)) {
            leaf->ParseContentHeaders();
            type = leaf->GetContentType();
        }
    }
    const int found = type.FindTextNoCase("charset=");
    if (found < 0)
        return HString();
    // Skips the 8 characters of "charset=". From charset="utf-8"; format=flowed this leaves the
    // quoted name and the rest, the cut at the semicolon leaves the quoted name, and removing the
    // quotes leaves utf-8.
    HString value = type.MidFrom(found + 8);
    const int semicolon = value.Find(';');
    if (semicolon >= 0)
        value.Truncate(semicolon);
    value.TrimLeft();
    value.TrimRight();
    const int length = value.GetLength();
    // At least two characters are required, so that a single quote mark is not taken as both the
    // opening and the closing one.
    if (length >= 2 && value.GetAt(0) == '"' && value.GetAt(length - 1) == '"')
        value = HString(value.GetText() + 1, length - 2);
    CleanMailText(value);
    return value;
}

// ---- Script face ----------------------------------------------------------------

void* HFileMail::GetInterface(int kind)
{
    // The cast must happen here: once the pointer is a void*, the compiler can no longer adjust it
    // to the base class. The caller has to cast it back to exactly HCollection*.
    if (kind == kInterfaceCollection)
        return static_cast<HCollection*>(this);
    return nullptr;
}

// Most values are placed in m_result and returned by reference, so the next property read
// overwrites them; copy a value that must last. An unknown name or a failed body extraction gives
// the shared empty value.
const HValue& HFileMail::GetProperty(const char* name)
{
    if (SameName(name, "ContentType")) {
        ParseContentHeaders();
        return m_result.SetString(GetContentType());
    }
    if (SameName(name, "Type")) {
        ParseContentHeaders();
        return m_result.SetCString(GetPartKindText(GetKind()));
    }
    if (SameName(name, "MIMEType")) {
        ParseContentHeaders();
        return m_result.SetString(GetMimeType());
    }
    if (SameName(name, "MainType")) {
        ParseContentHeaders();
        return m_result.SetString(GetMainType());
    }
    if (SameName(name, "SubType")) {
        ParseContentHeaders();
        return m_result.SetString(GetSubType());
    }
    if (SameName(name, "FileName")) {
        GetFileName();
        return m_result.SetString(GetFileNameText());
    }
    if (SameName(name, "CharSet"))
        return m_result.SetString(GetCharsetName());
    if (SameName(name, "PartsLeftOut"))
        return m_result.SetInt(CountPartsLeftOut());
    if (SameName(name, "X-Mailer"))
        return m_result.Assign(GetHeaderValue("X-Mailer", 0));
    if (SameName(name, "Size")) {
        // No file gives -1, a size set by SetOwnFile is used as it is, and otherwise the file
        // system is asked. Negative results are reported as 0.
        const int32_t size = m_file.IsEmpty()       ? -1
                             : m_ownFileSize >= 0 ? m_ownFileSize
                                                  : GetFileSizeByName(m_file.GetText());
        return m_result.SetInt(size < 0 ? 0 : size);
    }
    if (SameName(name, "Data") || SameName(name, "HtmlData")) {
        if (!ExtractBodies())
            return HValue::GetEmptyValue();
        // Cleaning works on a copy, so the extracted body buffers stay as they were.
        HString text = BufferToString(SameName(name, "Data") ? m_textBody : m_htmlBody);
        CleanMailText(text);
        return m_result.SetString(text);
    }
    if (SameName(name, "DataPath")) {
        if (!ExtractBodies())
            return HValue::GetEmptyValue();
        return m_result.SetString(m_textPath);
    }
    if (SameName(name, "HtmlDataPath")) {
        if (!ExtractBodies())
            return HValue::GetEmptyValue();
        return m_result.SetString(m_htmlPath);
    }
    return HValue::GetEmptyValue();
}

// The common end of all property setters. Names other than the two handled are ignored, and
// setting the file marks its size as unknown, as SetFile does.
void HFileMail::SetText(const char* name, const char* text, int length)
{
    if (SameName(name, "File")) {
        m_file.Assign(text ? text : "", length);
        m_ownFileSize = -1;
    } else if (SameName(name, "CharSet")) {
        SetCharset(HString(text ? text : "", length));
    }
}

// Returns 1 when the property was taken and 0 for a name it does not handle; the other setters
// give no such sign.
int HFileMail::SetProperty(const char* name, const HValue& value)
{
    if (!SameName(name, "File") && !SameName(name, "CharSet"))
        return 0;
    const HString& text = value.GetText();
    SetText(name, text.GetText(), text.GetLength());
    return 1;
}

void HFileMail::SetPropertyString(const char* name, const HString& value)
{
    SetText(name, value.GetText(), value.GetLength());
}

void HFileMail::SetPropertyCString(const char* name, const char* text)
{
    SetText(name, text, -1);
}

void HFileMail::SetPropertyText(const char* name, const char* text, int length)
{
    SetText(name, text, length);
}

HObject* HFileMail::GetObject(const char* name)
{
    if (SameName(name, "Parts"))
        return GetParts();
    if (SameName(name, "AllAttachmentParts"))
        return GetAllAttachmentParts(0, &GetBodyPaths(), 1);
    return nullptr;
}

const HValue& HFileMail::CallMethod(const char* name, HArgs& arguments)
{
    if (SameName(name, "Contents")) {
        // A missing or empty argument leaves the type null, which is passed on as no type given.
        const char* type = nullptr;
        if (arguments.GetCount() > 0 && arguments.GetAt(0).GetType() != HValue::kEmpty)
            type = arguments.GetAt(0).GetText().GetText();
        WriteContentsToOutput(type);
    }
    return HValue::GetEmptyValue();
}

// ---- Leaf iteration -------------------------------------------------------------

HObject* HFileMail::GetObjectByOID(uint32_t index)
{
    // Larger values would turn negative in the conversion to int.
    if (index > static_cast<uint32_t>(INT32_MAX))
        return nullptr;
    return FindLeaf(static_cast<int>(index));
}

// The mail is its own iterator, so only one walk can run at a time; a second call starts the walk
// over. Per leaf, call HasNext and then GetNext.
HIterator* HFileMail::GetIterator()
{
    // A walk abandoned half-way must not leave levels for the next one.
    m_suspendedLevels.clear();
    m_currentLeaf = nullptr;
    m_currentLevel = GetParts()->GetIterator();
    return this;
}

// Does the actual searching and parks the leaf found in m_currentLeaf, so repeated calls do not
// advance. For A, a multipart of B and C, then D, it finds A, suspends the top level for B and C,
// and takes it up again for D.
int HFileMail::HasNext()
{
    if (m_currentLeaf)
        return 1;
    if (!m_currentLevel)
        return 0;
    // A finished level gives way to the one suspended last; the walk is over when none is left.
    while (!m_currentLevel->HasNext()) {
        if (m_suspendedLevels.empty())
            return 0;
        m_currentLevel = m_suspendedLevels.back();
        m_suspendedLevels.pop_back();
    }
    for (;;) {
        HObject* element = m_currentLevel->GetNext();
        if (!element)
            return 0;
        HObject* parts = element->GetObject("Parts");
        HCollection* collection = ToCollection(parts);
        HIterator* level = collection ? collection->GetIterator() : nullptr;
        if (level && level->HasNext()) {
            // The current level is m_suspendedLevels.size() + 1; parts below
            // the last level read are left out, their multipart is no leaf.
            if (m_suspendedLevels.size() + 1 >= kMaxSuspendedLevels)
                continue;
            // The outer level is already past this multipart, so it later resumes with the part
            // behind it.
            m_suspendedLevels.push_back(m_currentLevel);
            m_currentLevel = level;
            continue;
        }
        m_currentLeaf = static_cast<HMailPart*>(element);
        return 1;
    }
}

// Hands out the leaf found by HasNext and clears it, which lets the next HasNext move on. Without
// a HasNext before it the result is null.
HObject* HFileMail::GetNext()
{
    HMailPart* leaf = m_currentLeaf;
    m_currentLeaf = nullptr;
    return leaf;
}
