/*
 * Classification comes first: ParseContentHeaders settles the part's kind and header texts, and
 * the other readers build on it. Two recursive walks then go over the part tree: one gathers the
 * text and HTML bodies into two shared BodyTarget records, the other follows a single line of
 * parts down to a leaf and hands its decoded bytes to a sink callback. Sub-parts are read through
 * temporary HMailCore objects, so whatever a child finds out is lost unless it goes into the
 * shared targets or is copied up. Depth and dotted path travel as arguments and decide which parts
 * count as bodies.
 */
#include "mailnet/HMailCore.h"

#include <cstring>

#include "core/HByteBuffer.h"
#include "core/HCharset.h"
#include "core/HException.h"
#include "core/HFile.h"
#include "core/HStringArray.h"
#include "core/TextUtils.h"
#include "mailnet/CMimeEntity.h"
#include "platform/PlatformStdout.h"

namespace {

// Indexed by HMailPartKind, so both must change together. Order matters as well: searches run
// upward from 0 and take the first match, so "multipart/alternative" and "multipart/related" have
// to stand before the shorter "multipart". The last two texts lie beyond the search loops' bound
// and are never matched.
constexpr const char* kPartKindTexts[kPartKindCount] = {
    "text/plain", "text/html",   "multipart/alternative", "multipart/related", "multipart",
    "application", "image/gif",  "image/jpeg",            "image/pjpeg",       "image/png",
    "message/partial", "other",  "unknown",
};

constexpr int kMaxWalkDepth = kMaxPartLevel;
constexpr size_t kWriteChunk = 4096;

bool IsMultipartKind(int kind)
{
    return kind == kPartMultipartAlternative || kind == kPartMultipartRelated || kind == kPartMultipart;
}

// Every level of the path is index 0 (".0", ".0.0", ...).
bool IsFirstChildChain(const HString& path)
{
    // Steps through the path two characters at a time: ".0.0" passes, ".0.1" fails at its second
    // pair, and ".01" fails because "1" is not a dot. The empty path answers false, so a caller
    // that accepts the whole mail tests for it separately.
    const char* p = path.GetText();
    if (*p == '\0')
        return false;
    while (*p) {
        if (p[0] != '.' || p[1] != '0')
            return false;
        p += 2;
    }
    return true;
}

// Sub-part 2 of ".1" becomes ".1.2"; sub-part 0 of the whole mail, whose path is empty, becomes
// ".0".
HString SubPath(const HString& parent, uint32_t index)
{
    HString path;
    path.Format("%s.%u", parent.GetText(), index);
    return path;
}

// Terminates a body buffer, giving it a block first when it has none.
void TerminateBody(HByteBuffer* buffer)
{
    if (!buffer)
        return;
    if (!buffer->data)
        buffer->Append("", 0);
    buffer->Terminate();
}

// A target's body is complete: its text is terminated and no later part
// fills it.
void CloseBody(BodyTarget& target)
{
    TerminateBody(target.buffer);
    target.taken = 1;
}

HString BufferToString(const HByteBuffer& buffer)
{
    if (!buffer.data)
        return HString();
    return HString(reinterpret_cast<const char*>(buffer.data), static_cast<int>(buffer.length));
}

// Hands the first count sub-parts of entity, their content headers read,
// to visit(index, part) in order, while visit answers true and the parts
// can be read.
template <class Visit>
void VisitParts(CMimeEntity& entity, uint32_t count, Visit visit)
{
    for (uint32_t i = 0; i < count; i++) {
        CMimeEntity* sub = nullptr;
        if (!entity.GetPart(i, sub))
            break;
        // This reader lives for one visit only, so a visitor must copy what it wants to keep. The
        // parse result can be ignored, as a failure shows up as kind 12.
        HMailCore part(sub);
        part.ParseContentHeaders();
        if (!visit(i, part))
            break;
    }
}

}  // namespace

const char* GetPartKindText(int kind)
{
    if (kind < 0 || kind >= kPartKindCount)
        kind = kPartUnknown;
    return kPartKindTexts[kind];
}

int GetPartKindTextLength(int kind)
{
    return static_cast<int>(std::strlen(GetPartKindText(kind)));
}

void CleanMailText(HString& text)
{
    // Repair comes before normalisation, which is defined on well-formed text only.
    text.RepairUTF8();
    text.Normalize(kNormalizeNFC);
}

HMailCore::HMailCore(CMimeEntity* entity) : m_entity(entity) {}

HMailCore::~HMailCore() = default;

CMimeEntity* HMailCore::GetEntity()
{
    return m_entity;
}

CMimeEntity* HMailCore::CurrentEntity()
{
    // The holder may have dropped its source (a mail file after Reset): ask
    // for it again, so that it is reloaded.
    if (!m_entity)
        m_entity = GetEntity();
    return m_entity;
}

// The kind is set to "unknown" before the entity is asked for, so a failed attempt also counts as
// done: later calls return true at once with kind 12. Callers therefore have to check the kind or
// the entity and not rely on the result alone.
bool HMailCore::ParseContentHeaders()
{
    if (m_kind != kPartNotClassified)
        return true;
    m_kind = kPartUnknown;
    if (!m_entity)
        m_entity = GetEntity();
    if (!m_entity)
        return false;

    HByteBuffer value;
    const bool typed = m_entity->GetHeader("Content-Type:", 0, value, nullptr);
    HString mimeType;
    if (typed) {
        m_contentType = BufferToString(value);
        CleanMailText(m_contentType);
        const int semicolon = m_contentType.Find(';');
        mimeType = semicolon >= 0 ? HString(m_contentType.GetText(), semicolon) : m_contentType;
        mimeType.TrimLeft();
        mimeType.TrimRight();
    }
    // Without a Content-Type, or with one that is not type/subtype, a part
    // has its default type: text/plain, or message/rfc822 inside a digest.
    const int slash = mimeType.Find('/');
    // Falls back for "text" (no slash), "/plain" (no type), "text/" (no subtype) and "a/b/c"
    // (second slash).
    if (!typed || slash <= 0 || slash + 1 >= mimeType.GetLength() || mimeType.Find('/', slash + 1) >= 0) {
        const bool message = m_entity->IsDigestMember();
        m_kind = message ? kPartOther : kPartTextPlain;
        m_contentType = message ? "message/rfc822" : "text/plain";
        m_mimeType = m_contentType;
        m_mainType = message ? "message" : "text";
        m_subType = message ? "rfc822" : "plain";
        ReadDispositionHeaders();
        return true;
    }
    ReadDispositionHeaders();
    m_mimeType = mimeType;
    m_mainType = HString(m_mimeType.GetText(), slash);
    m_subType = HString(m_mimeType.GetText() + slash + 1);

    // A prefix match: multipart/mixed is "multipart", application/pdf is
    // "application".
    m_kind = kPartOther;
    for (int i = 0; i <= kPartMessagePartial; i++) {
        if (CompareNoCaseN(m_mimeType.GetText(), kPartKindTexts[i], static_cast<unsigned>(GetPartKindTextLength(i))) ==
            0) {
            m_kind = i;
            return true;
        }
    }
    // No prefix fitted, so the whole header value, parameters included, is searched, this time
    // case-sensitively. A type of x-a/b with a parameter naming text/html thus gets kind 1, while
    // the MIME type texts stay x-a/b. Multipart kinds are skipped, so a parameter cannot make the
    // walks treat the part as a container.
    for (int j = 0; j <= kPartMessagePartial; j++) {
        if (IsMultipartKind(j))
            continue;
        if (std::strstr(m_contentType.GetText(), kPartKindTexts[j])) {
            m_kind = j;
            break;
        }
    }
    return true;
}

// Uses m_entity unchecked; ParseContentHeaders calls it only after it has obtained one.
void HMailCore::ReadDispositionHeaders()
{
    HByteBuffer id;
    if (m_entity->GetHeader("Content-ID:", 0, id, nullptr)) {
        HString text = BufferToString(id);
        text.RepairUTF8();
        text.TrimLeft();
        text.TrimRight();
        // "<id1>" has length 5, so 3 characters from offset 1 are kept: "id1". The length test
        // keeps a lone "<" from asking for a negative count; it becomes empty.
        if (text.GetAt(0) == '<')
            text = text.GetLength() >= 2 ? HString(text.GetText() + 1, text.GetLength() - 2) : HString();
        m_contentId = text;
    }
    HByteBuffer disposition;
    if (m_entity->GetHeader("Content-Disposition:", 0, disposition, nullptr)) {
        m_disposition = BufferToString(disposition);
        m_disposition.RepairUTF8();
        m_disposition.TrimLeft();
        m_disposition.TrimRight();
    }
}

bool HMailCore::GetFileName()
{
    if (!m_fileName.IsEmpty())
        return true;
    if (!ParseContentHeaders() || !CurrentEntity())
        return false;
    // A parameter that cannot be read counts as absent, whatever it left in
    // the buffer.
    // The disposition's filename is the name the sender gave the file; the
    // type's name is the older form and counts only without it.
    HByteBuffer value;
    if (!m_entity->GetHeaderParameter("Content-Disposition", "filename", value, nullptr))
        value.Clear();
    if (value.length == 0) {
        value.Clear();
        if (!m_entity->GetHeaderParameter("Content-Type", "name", value, nullptr))
            value.Clear();
    }
    if (value.length == 0) {
        m_fileName = m_mimeType.CompareNoCase("message/rfc822") == 0 ? "notitle.eml" : "notitle";
        return true;
    }
    TakeEntityCharset(*m_entity);
    HString name = BufferToString(value);
    CleanMailText(name);
    m_fileName = name;
    return true;
}

bool HMailCore::DecodeContents(HByteBuffer& out)
{
    ParseContentHeaders();
    if (m_kind == kPartUnknown || !CurrentEntity())
        return false;
    // The buffer may already hold data, so success is judged by growth: 100 bytes before and 100
    // after means an empty body and answers false.
    const uint32_t before = out.length;
    if (!m_entity->DecodeBody(out, 0, nullptr))
        return false;
    return out.length > before;
}

void HMailCore::TakeEntityCharset(CMimeEntity& entity)
{
    if (entity.GetConversionFailed())
        m_conversionFailure = 1;
    if (!entity.GetDetectedCharset().IsEmpty()) {
        m_charset = entity.GetDetectedCharset();
        CleanMailText(m_charset);
    }
}

void HMailCore::TakePartCharset(const HMailCore& part)
{
    if (part.m_conversionFailure)
        m_conversionFailure = 1;
    if (!part.m_charset.IsEmpty())
        m_charset = part.m_charset;
}

bool HMailCore::ExtractBodies(BodyTarget& text, BodyTarget& html, HStringArray& usedPaths)
{
    return WalkBodies(text, html, HString(), 0, usedPaths, false);
}

// Results travel through the two targets and usedPaths. The return value has meaning only at depth
// 0; nested calls always answer false and their result is ignored.
bool HMailCore::WalkBodies(BodyTarget& text, BodyTarget& html, const HString& path, int depth,
                           HStringArray& usedPaths, bool inAlternative)
{
    if (depth > kMaxWalkDepth)
        return false;
    ParseContentHeaders();
    if (m_kind == kPartUnknown || !CurrentEntity())
        return false;
    const uint32_t count = m_entity->GetPartCount();

    if (m_kind == kPartTextPlain || m_kind == kPartTextHtml) {
        if (count > 0)
            return false;
        const bool firstChild = path.IsEmpty() || IsFirstChildChain(path);
        BodyTarget* target;
        if (m_kind == kPartTextHtml) {
            // Outside an alternative, a closed body of one kind shuts out the other. Once an HTML
            // part has been taken, for instance, a plain part following it in a mixed mail is not
            // collected as text.
            if (!inAlternative && text.taken)
                return false;
            target = &html;
        } else {
            if (!inAlternative && html.taken)
                return false;
            target = &text;
        }
        if (target->taken)
            return false;
        // A plain part that is not marked as an attachment is body text even
        // off the first-child chain; an HTML part only on the chain or as an
        // alternative.
        HByteBuffer disposition;
        const bool take = firstChild || inAlternative ||
                          (m_kind == kPartTextPlain && !m_entity->GetHeaderRaw("Content-Disposition:", disposition));
        if (!take)
            return false;
        // The 1 asks for conversion to UTF-8, unlike the 0 used where raw bytes are wanted. A
        // failed decode records no path and leaves the target open for a later part.
        if (!target->buffer || !m_entity->DecodeBody(*target->buffer, 1, nullptr))
            return false;
        target->found = 1;
        usedPaths.AddStringToVector(path.GetText(), path.GetLength());
        TakeEntityCharset(*m_entity);
        // HTML comes from one part and closes at once. Text stays open, so plain parts .0 and .1
        // of a mixed mail are joined in one buffer.
        if (m_kind == kPartTextHtml) {
            CloseBody(*target);
            target->path = path;
        } else if (target->path.IsEmpty()) {
            // The text body may be joined from several parts; it reports the
            // first one's path.
            target->path = path;
        }
    } else if (m_kind == kPartMultipartAlternative || m_kind == kPartMultipartRelated ||
               m_kind == kPartMultipart) {
        const bool alternative = m_kind == kPartMultipartAlternative;
        if (alternative && !path.IsEmpty() && !IsFirstChildChain(path))
            return false;  // an alternative inside an attached part
        VisitParts(*m_entity, count, [&](uint32_t i, HMailCore& part) {
            // Relies on the enum order: kinds 0 to 4 are the text and multipart kinds, and
            // everything above cannot contribute a body.
            const int kind = part.GetKind();
            if (kind < kPartTextPlain || kind > kPartMultipart)
                return true;
            // The alternative flag is inherited by deeper levels. With plain text at .0 and a
            // multipart/related at .1, the HTML at .1.0 is off the first-child chain and is
            // accepted only through this flag.
            part.WalkBodies(text, html, SubPath(path, i), depth + 1, usedPaths, alternative || inAlternative);
            // Must happen before the temporary reader goes away. The last sub-part that has a
            // charset determines the parent's.
            TakePartCharset(part);
            // A version of an alternative closes its kind: no later part
            // of that kind is taken.
            if (!alternative)
                return true;
            if (kind == kPartTextHtml)
                CloseBody(html);
            else if (kind == kPartTextPlain)
                CloseBody(text);
            return true;
        });
    }

    // Only the outermost call finishes the targets, since later siblings of a nested part may
    // still add text.
    if (depth > 0)
        return false;
    bool result = false;
    if (html.found) {
        CloseBody(html);
        result = true;
    }
    if (text.found) {
        CloseBody(text);
        result = true;
    }
    return result;
}

// In each multipart, the first sub-part that has the requested kind or is an alternative or
// related container is followed, and that level ends there, whether or not anything was written.
// For HTML in a mixed mail starting with an alternative of plain and HTML, the walk enters the
// alternative, passes over the plain part and writes the HTML. Requesting a multipart kind writes
// nothing, as only leaves reach the sink.
void HMailCore::WriteStep(int requested, const Sink& sink, int depth)
{
    ParseContentHeaders();
    if (m_kind == kPartUnknown || depth > kMaxWalkDepth || !CurrentEntity())
        return;
    const uint32_t count = m_entity->GetPartCount();
    if (!IsMultipartKind(m_kind)) {
        if (m_kind != requested || count > 0)
            return;
        HByteBuffer data;
        if (!m_entity->DecodeBody(data, 0, nullptr) || data.length == 0)
            return;
        const unsigned char* p = data.data;
        size_t left = data.length;
        while (left > 0) {
            // A body of 10000 bytes goes out as 4096, 4096 and 1808; a sink answering false ends
            // the output.
            const size_t n = left < kWriteChunk ? left : kWriteChunk;
            if (!sink(p, n))
                return;
            p += n;
            left -= n;
        }
        return;
    }
    VisitParts(*m_entity, count, [&](uint32_t, HMailCore& part) {
        const int kind = part.GetKind();
        if (kind == requested || kind == kPartMultipartAlternative || kind == kPartMultipartRelated) {
            part.WriteStep(requested, sink, depth + 1);
            return false;
        }
        // Only an alternative looks at all its sub-parts.
        return m_kind != kPartMultipartRelated && m_kind != kPartMultipart;
    });
}

void HMailCore::WriteSelected(const char* typeText, const Sink& sink)
{
    // Needed before m_kind is read, which would otherwise still be -1 when no type text is given.
    ParseContentHeaders();
    int requested = m_kind;
    if (typeText) {
        // Text naming no known type selects kind "other". The match is case-sensitive and by kind
        // only: "application/pdf" selects kind 5, which any application part satisfies.
        requested = kPartOther;
        for (int i = 0; i <= kPartMessagePartial; i++) {
            if (std::strstr(typeText, kPartKindTexts[i])) {
                requested = i;
                break;
            }
        }
    }
    WriteStep(requested, sink, 0);
}

void HMailCore::WriteContents(const char* typeText, HFile& out)
{
    // An exception from the file becomes false, so a write error ends the output quietly and does
    // not reach the caller.
    WriteSelected(typeText, [&out](const void* bytes, size_t n) {
        try {
            const int32_t written = out.Write(bytes, static_cast<int32_t>(n));
            return written >= 0 && static_cast<size_t>(written) <= n;
        } catch (const HException&) {
            return false;
        }
    });
}

void HMailCore::WriteContentsToOutput(const char* typeText)
{
    // The mode is switched with the first chunk, so a selection that yields no bytes leaves
    // standard output as it was.
    bool binary = false;
    WriteSelected(typeText, [&binary](const void* bytes, size_t n) {
        if (!binary) {
            // Attachment bytes must reach the client unchanged.
            platform::SetStdoutBinary(true);
            binary = true;
        }
        return platform::WriteStdout(bytes, n);
    });
}
