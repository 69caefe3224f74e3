/*
 * Presents the MIME entities of a mail as a tree of script objects, built one level at a time. A
 * part's sub-list stays empty until GetParts is first called; Build then wraps the direct
 * sub-entities and passes the part on as their owner and path prefix. The lists serve as
 * collection and iterator at once, with m_position as the only walk state. Scripts reach a part by
 * name through GetProperty, GetObject and CallMethod, and names not handled here go on to HObject.
 */
#include "mailnet/HMailPart.h"

#include <memory>

#include <new>

#include "core/HException.h"
#include "core/HRegex.h"
#include "core/TextUtils.h"
#include "mailnet/CMimeEntity.h"
#include "mailnet/PropertyNames.h"
#include "objdb/HArgs.h"

namespace {

// The optional type-text argument of "Contents".
const char* TypeTextArgument(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return nullptr;
    const HValue& value = arguments.GetAt(0);
    // An argument that is given but empty counts as if it were left out.
    if (value.GetType() == HValue::kEmpty)
        return nullptr;
    return value.GetText().GetText();
}

}  // namespace

// ---- HMailPartList --------------------------------------------------------------

HMailPart* HMailPartList::GetPart(int index) const
{
    if (index < 0 || static_cast<size_t>(index) >= m_parts.size())
        return nullptr;
    return m_parts[static_cast<size_t>(index)];
}

void* HMailPartList::GetInterface(int kind)
{
    // The cast matters under multiple inheritance: the HCollection base has its own address inside
    // the object, and a plain void* of this would point elsewhere.
    if (kind == kInterfaceCollection)
        return static_cast<HCollection*>(this);
    return HObject::GetInterface(kind);
}

HObject* HMailPartList::GetObjectByOID(uint32_t index)
{
    // Indexes of 2^31 and above turn negative in the cast, so GetPart answers null for them too.
    return GetPart(static_cast<int32_t>(index));
}

HIterator* HMailPartList::GetIterator()
{
    m_position = 0;
    return this;
}

int HMailPartList::HasNext()
{
    return m_position < m_parts.size() ? 1 : 0;
}

HObject* HMailPartList::GetNext()
{
    if (m_position >= m_parts.size())
        return nullptr;
    return m_parts[m_position++];
}

// ---- HMailParts -----------------------------------------------------------------

HMailParts::~HMailParts()
{
    RemoveAll();
}

void HMailParts::Build(CMimeEntity* entity, HObject* owner, const HString& parentPath)
{
    if (m_source || !entity)
        return;
    // Set before the loop, so that an entity without sub-entities also counts as built and is not
    // examined again on the next call.
    m_source = entity;
    const uint32_t count = entity->GetPartCount();
    for (uint32_t i = 0; i < count; i++) {
        CMimeEntity* sub = nullptr;
        // The parts wrapped so far stay in the list when a sub-entity cannot be fetched.
        if (!entity->GetPart(i, sub))
            break;
        HString path;
        // With an empty parent path, sub-part 1 becomes ".1"; its own first sub-part then becomes
        // ".1.0".
        path.Format("%s.%u", parentPath.GetText(), i);
        HMailPart* part = new (std::nothrow) HMailPart(sub, owner, path);
        if (!part)
            throw HToolsException(ToolsError::OutOfMemory, __FILE__, __LINE__);
        try {
            m_parts.push_back(part);
        } catch (const std::bad_alloc&) {
            // The list does not own the part until push_back succeeds, so it has to be freed here.
            delete part;
            throw HToolsException(ToolsError::OutOfMemory, __FILE__, __LINE__);
        }
    }
    // A mail that is itself one file (a scan sent as one PDF, a photo, a
    // forward sent as message/rfc822) has no sub-entities and no body text:
    // the file is its one part ".0", so that it is offered, downloaded and
    // read like an attachment of a multipart mail.
    if (count == 0 && parentPath.IsEmpty()) {
        // This part wraps the same entity as the mail. Its own GetParts builds with the path ".0",
        // and the test for an empty parent path keeps it from wrapping itself again without end.
        auto part = std::make_unique<HMailPart>(entity, owner, HString(".0"));
        part->ParseContentHeaders();
        const int kind = part->GetKind();
        if (kind != kPartTextPlain && kind != kPartTextHtml && kind != kPartMultipartAlternative &&
            kind != kPartMultipartRelated && kind != kPartMultipart && kind != kPartUnknown) {
            m_parts.push_back(part.get());
            // Ownership is given up only after push_back, so a throw there still frees the part.
            part.release();
        }
    }
}

void HMailParts::RemoveAll()
{
    std::vector<HMailPart*> parts;
    // The members are emptied before the first delete. Deleting a part also destroys its
    // m_subParts, so the whole subtree goes with it.
    parts.swap(m_parts);
    for (HMailPart* part : parts)
        delete part;
    m_position = 0;
    m_source = nullptr;
}

// ---- HMailPart ------------------------------------------------------------------

HMailPart::HMailPart(CMimeEntity* entity, HObject* owner, const HString& path)
    : HMailCore(entity), m_owner(owner), m_path(path)
{
}

HMailPart::~HMailPart() = default;

HMailParts* HMailPart::GetParts()
{
    // Without an entity the list stays unbuilt and empty, and the next call tries again.
    if (!m_subParts.IsBuilt()) {
        CMimeEntity* entity = GetEntity();
        if (entity)
            m_subParts.Build(entity, this, m_path);
    }
    return &m_subParts;
}

bool HMailPart::IsInline()
{
    ParseContentHeaders();
    if (GetDisposition().IsEmpty())
        return false;
    // "inline" as the disposition type, or as a bare token after a ";", but
    // not inside a parameter value.
    static HRegex pattern("(^|;[\\s\\r\\n]*)inline[\\s]*(;|$)", 0, 1, 1);
    // "inline; filename=a.png" and "attachment; inline" match; "attachment; filename=inline.txt"
    // does not, since another word follows the semicolon.
    return pattern.Find(GetDisposition().GetText(), GetDisposition().GetText(), nullptr, nullptr);
}

const HValue& HMailPart::GetProperty(const char* name)
{
    // The getters below rely on parsed headers. Text and number answers are built in the one
    // m_result, so a later property read on this part overwrites an earlier answer.
    ParseContentHeaders();
    if (SameName(name, "ContentType"))
        return m_result.SetString(GetContentType());
    if (SameName(name, "MIMEType"))
        return m_result.SetString(GetMimeType());
    if (SameName(name, "MainType"))
        return m_result.SetString(GetMainType());
    if (SameName(name, "SubType"))
        return m_result.SetString(GetSubType());
    if (SameName(name, "Type"))
        return m_result.SetCString(GetPartKindText(GetKind()));
    if (SameName(name, "Name")) {
        // Called for its effect, as its result is dropped; the name is then read through
        // GetFileNameText.
        GetFileName();
        return m_result.SetString(GetFileNameText());
    }
    if (SameName(name, "ParentType")) {
        if (!m_owner)
            return HValue::GetEmptyValue();
        // For a nested part the owner is the enclosing part, so this asks one level up the tree.
        return m_result.Assign(m_owner->GetProperty(MimeProp::Type));
    }
    if (SameName(name, "ContentId"))
        return m_result.SetString(GetContentId());
    if (SameName(name, "ContentDisposition"))
        return m_result.SetString(GetDisposition());
    if (SameName(name, "MultipartPath"))
        return m_result.SetString(m_path);
    if (SameName(name, "IsInline"))
        return m_result.SetInt(IsInline() ? 1 : 0);
    return HObject::GetProperty(name);
}

HObject* HMailPart::GetObject(const char* name)
{
    if (SameName(name, "Parts"))
        return GetParts();
    return HObject::GetObject(name);
}

const HValue& HMailPart::CallMethod(const char* name, HArgs& arguments)
{
    if (SameName(name, "Contents")) {
        WriteContentsToOutput(TypeTextArgument(arguments));
        return HValue::GetEmptyValue();
    }
    return HObject::CallMethod(name, arguments);
}

// ---- HMailPartTmpList -----------------------------------------------------------

void HMailPartTmpList::Append(HMailPart* part)
{
    try {
        m_parts.push_back(part);
    } catch (const std::bad_alloc&) {
        // Unlike in Build, the part is not deleted on failure, because this list never owns it.
        throw HToolsException(ToolsError::OutOfMemory, __FILE__, __LINE__);
    }
}

void HMailPartTmpList::RemoveAll()
{
    m_parts.clear();
    m_position = 0;
}

