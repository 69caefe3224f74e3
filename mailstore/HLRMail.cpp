/*
 * Answers a mail record's properties by trying a static table of handlers first and the stored
 * record second. The handlers combine stored fields with what the embedded m_mail reads from the
 * raw mail, so "File" has to be set before the raw properties, parts and headers can be read from
 * it. They reach the record through the qualified HTarget::GetProperty, because the override would
 * look in the table again. Answers built here are put in m_answer, which the properties and
 * methods of one mail share.
 */
#include "mailstore/HLRMail.h"

#include "core/HByteBuffer.h"
#include "core/HStringArray.h"
#include "core/TextUtils.h"
#include "mailnet/CMimeEntity.h"
#include "mailnet/MailAddress.h"
#include "mailstore/MailStoreClasses.h"
#include "mailstore/PropertyNames.h"
#include "objdb/HArgs.h"
#include "objdb/HPropertyTable.h"
#include "objdb/HVector.h"

#include <cstring>

namespace {

// Tests the space and the codes 9 to 13 (tab to carriage return) by value, so the locale plays no
// part and a byte above 127 is not white, whether char is signed or not.
bool IsWhite(char c) { return c == ' ' || (c >= 9 && c <= 13); }

// The text of "Subject" with the prefix in front unless it starts with it.
void Prefixed(const HString& subject, const char* prefix, HString& out)
{
    const int n = static_cast<int>(std::char_traits<char>::length(prefix));
    // The length test comes first so that a subject shorter than the prefix is not compared. The
    // prefix includes its blank: "RE: hi" stays as it is, while "Re:hi" becomes "Re: Re:hi".
    if (subject.GetLength() >= n && CompareNoCaseN(subject.GetText(), prefix, static_cast<unsigned>(n)) == 0) {
        out = subject;
        return;
    }
    out = prefix;
    out.Append(subject.GetText(), subject.GetLength());
}

}  // namespace

HLRMail::HLRMail(HDatabase* database) : HTarget(database) { RegisterMailStoreClasses(); }

HLRMail::~HLRMail() = default;

void* HLRMail::GetInterface(int kind)
{
    // The cast matters: callers turn the void pointer straight back into an HCollection pointer,
    // and with several base classes that part lies at another address than the object itself.
    if (kind == kInterfaceCollection)
        return static_cast<HCollection*>(this);
    return HTarget::GetInterface(kind);
}

// Copies the text into m_answer, so callers may pass a local string. The returned reference shows
// this text only until the next answer is written there.
const HValue& HLRMail::Text(const HString& text)
{
    m_answer.SetString(text);
    return m_answer;
}

const HValue& HLRMail::StoredOrRaw(const char* name)
{
    const HValue& stored = HTarget::GetProperty(name);
    // A stored but empty text counts as missing, so the raw mail is asked in that case too.
    if (!stored.GetText().IsEmpty())
        return stored;
    return m_mail.GetProperty(name);
}

// The names the mail answers itself; every other name is the record's.
struct HLRMailProperties {
    using M = HLRMail;
    static const HValue& StoredOrRaw(M& m, const char* name, HValue&) { return m.StoredOrRaw(name); }
    static const HValue& Raw(M& m, const char* name, HValue&) { return m.m_mail.GetProperty(name); }
    static const HValue& SizeKB(M& m, const char*, HValue& out)
    {
        const int32_t size = m.HTarget::GetProperty(MailProp::Size).GetInt();
        // Rounds up to whole kilobytes: 1024 bytes give 1023 / 1024 + 1 = 1 and 1025 give 2. A
        // size of 0 also gives 1, since -1 / 1024 is cut to 0.
        return out.SetInt((size - 1) / 1024 + 1);
    }
    static const HValue& ToPart(M& m, const char* name, HValue&)
    {
        HString display;
        HString address;
        SplitMailAddress(m.HTarget::GetProperty(MailProp::To).GetText().GetText(), display, address, 0);
        // One handler serves both names, so it compares the name again to choose which half of the
        // split address to return.
        return m.Text(SameName(name, "ToName") ? display : address);
    }
    static const HValue& ReplyTo(M& m, const char*, HValue&)
    {
        // The sources are tried in a fixed order: the stored field, then the header of the raw
        // mail, then the sender. The raw mail is therefore asked only when the record has no reply
        // address.
        const HValue& stored = m.HTarget::GetProperty(MailProp::Reply_To);
        if (!stored.GetText().IsEmpty())
            return stored;
        const HValue header = m.m_mail.GetHeaderValue("Reply-To", 1);
        // The header value is a local copy, so its text has to move into m_answer before it can be
        // returned by reference.
        if (!header.GetText().IsEmpty())
            return m.Text(header.GetText());
        return m.HTarget::GetProperty(MailProp::From);
    }
    static const HValue& ReplyCC(M& m, const char*, HValue&)
    {
        HString out;
        M::MakeReplyCC(m.HTarget::GetProperty(MailProp::To).GetText(), m.HTarget::GetProperty(MailProp::CC).GetText(), m.m_address, out);
        return m.Text(out);
    }
    static const HValue& PrefixedSubject(M& m, const char* name, HValue&)
    {
        HString out;
        Prefixed(m.HTarget::GetProperty(MailProp::Subject).GetText(), SameName(name, "ReplySubject") ? "Re: " : "Fwd: ", out);
        return m.Text(out);
    }
    static const HValue& ReplyContents(M& m, const char*, HValue&)
    {
        const HValue& data = m.HTarget::GetProperty(MailProp::Data);
        // A Data value of another type than string gives the empty value rather than a quoted
        // conversion of it.
        if (data.GetType() != HValue::kString)
            return HValue::GetEmptyValue();
        HString out;
        M::QuoteReplyLines(data.GetText(), out);
        return m.Text(out);
    }
    static const HValue& Comment(M& m, const char*, HValue&)
    {
        HObject* comments = m.HTarget::GetObject("Comments");
        // The object is asked for its collection face, as not every object has one; without it, or
        // with no entries, the answer is the empty value.
        HCollection* list = comments != nullptr ? static_cast<HCollection*>(comments->GetInterface(kInterfaceCollection)) : nullptr;
        if (list == nullptr || list->GetCount() == 0)
            return HValue::GetEmptyValue();
        HString out;
        HIterator* walk = list->GetIterator();
        while (walk != nullptr && walk->HasNext()) {
            HObject* comment = walk->GetNext();
            if (comment == nullptr)
                continue;
            out.Append(comment->GetProperty(MailProp::Data).GetText().GetText());
            // The line feed follows each comment, the last one too: "a" and "b" give "a\nb\n".
            out.Append("\n");
        }
        return m.Text(out);
    }
    static int Address(M& m, const char*, const HValue& value)
    {
        m.m_address = value.GetText();
        return 1;
    }
    static int File(M& m, const char*, const HValue& value)
    {
        m.m_mail.SetFile(value.GetText().GetText());
        return 1;
    }
    // The written value is ignored; the write itself is the request.
    static int Reset(M& m, const char*, const HValue&)
    {
        m.m_mail.Reset();
        return 1;
    }

    // An entry pairs a name with its getter and, where given, its setter. Handlers that serve
    // several names receive the name as an argument, so adding a name to such a handler means
    // checking the comparison inside it as well.
    static constexpr HPropertyTable kTable{{
        PropertyComputed<M>(MailProp::ContentType, HValue::kString, &StoredOrRaw),
        PropertyComputed<M>(MailProp::Type, HValue::kString, &StoredOrRaw),
        PropertyComputed<M>(MailProp::CharSet, HValue::kString, &StoredOrRaw),
        PropertyComputed<M>(MailProp::MIMEType, HValue::kString, &Raw),
        PropertyComputed<M>(MailProp::MainType, HValue::kString, &Raw),
        PropertyComputed<M>(MailProp::SubType, HValue::kString, &Raw),
        PropertyComputed<M>(MailProp::FileName, HValue::kString, &Raw),
        PropertyComputed<M>(MailProp::SizeKB, HValue::kInt, &SizeKB),
        PropertyComputed<M>(MailProp::ToName, HValue::kString, &ToPart),
        PropertyComputed<M>(MailProp::ToMail, HValue::kString, &ToPart),
        PropertyComputed<M>(MailProp::ReplyTo, HValue::kString, &ReplyTo),
        PropertyComputed<M>(MailProp::ReplyCC, HValue::kString, &ReplyCC),
        PropertyComputed<M>(MailProp::ReplySubject, HValue::kString, &PrefixedSubject),
        PropertyComputed<M>(MailProp::ForwardSubject, HValue::kString, &PrefixedSubject),
        PropertyComputed<M>(MailProp::ReplyContents, HValue::kString, &ReplyContents),
        PropertyComputed<M>(MailProp::Comment, HValue::kString, &Comment),
        // Kept apart from the record: the own address and the raw mail's path.
        PropertyComputed<M>(MailProp::Address, HValue::kString, nullptr, &Address),
        PropertyComputed<M>(MailProp::File, HValue::kString, nullptr, &File),
        PropertyComputed<M>(MailProp::Reset, HValue::kEmpty, nullptr, &Reset),
    }};
};

const HValue& HLRMail::GetProperty(const char* name)
{
    const HValue* answer = nullptr;
    if (HLRMailProperties::kTable.TryGet(*this, name, m_answer, answer))
        return *answer;
    // A null name that the table did not answer gives the empty value and does not reach the
    // record.
    return name != nullptr ? HTarget::GetProperty(name) : HValue::GetEmptyValue();
}

int HLRMail::SetProperty(const char* name, const HValue& value)
{
    int result = 0;
    // A name the table takes ends here with the setter's result and is not written to the record
    // by this method.
    if (HLRMailProperties::kTable.TrySet(*this, name, value, result))
        return result;
    return HTarget::SetProperty(name, value);
}

HObject* HLRMail::AllAttachmentParts(int excludeInline, int useExclusions)
{
    HStringArray exclusions;
    bool any = false;
    if (HObject* parts = HTarget::GetObject("ContentParts")) {
        if (HVector* texts = static_cast<HVector*>(parts->GetInterface(kInterfaceVector))) {
            // Notes that the vector exists, not that it has entries: an empty "ContentParts" hands
            // an empty list to the raw mail, a missing one hands over null.
            any = true;
            for (int i = 0; i < texts->GetCount(); ++i)
                exclusions.AddStringToVector(texts->GetAt(i).GetText().GetText());
        }
    }
    return m_mail.GetAllAttachmentParts(excludeInline, any ? &exclusions : nullptr, useExclusions);
}

HObject* HLRMail::GetObject(const char* name)
{
    if (SameName(name, "Parts"))
        return m_mail.GetParts();
    // Uses the same values, 0 and 1, that the "GetAllAttachmentParts" method falls back to when
    // called without arguments, so both routes give the same parts.
    if (SameName(name, "AllAttachmentParts"))
        return AllAttachmentParts(0, 1);
    return HTarget::GetObject(name);
}

// Collects each occurrence of a header into one text, separated by line feeds: two headers with
// the values "a" and "b" give "a\nb". A null or empty name, or a mail without an entity, gives the
// empty value.
const HValue& HLRMail::HeaderData(const char* name)
{
    if (name == nullptr || *name == '\0')
        return HValue::GetEmptyValue();
    const int addressFlag = (SameName(name, "From") || SameName(name, "To") || SameName(name, "CC") || SameName(name, "BCC") || SameName(name, "ReplyTo")) ? 1 : 0;
    CMimeEntity* entity = m_mail.GetEntity();
    if (entity == nullptr)
        return HValue::GetEmptyValue();
    HString joined;
    bool found = false;
    // Handed to GetHeader by address and kept across the rounds, so that each call can go on from
    // where the last one stopped; resetting it inside the loop would find the first header again
    // and again.
    int position = 0;
    for (;;) {
        HByteBuffer value;
        if (!entity->GetHeader(name, addressFlag, value, &position))
            break;
        if (found)
            joined.Append("\n");
        if (value.data != nullptr)
            joined.Append(reinterpret_cast<const char*>(value.data), static_cast<int>(value.length));
        // Set even when the value has no bytes: a header that is present but empty answers an
        // empty string, an absent one the empty value.
        found = true;
    }
    // Stands before the test of found, so it runs also when no header matched.
    m_mail.TakeEntityCharset(*entity);
    if (!found)
        return HValue::GetEmptyValue();
    return Text(joined);
}

const HValue& HLRMail::CallMethod(const char* name, HArgs& arguments)
{
    // Both helpers replace a missing argument, by "" or by the given fallback, so the branches
    // below need not check the argument count.
    auto text = [&](int i) { return i < arguments.GetCount() ? arguments.GetAt(i).GetText() : HString(""); };
    auto number = [&](int i, int fallback) { return i < arguments.GetCount() ? arguments.GetAt(i).GetInt() : fallback; };
    if (SameName(name, "Contents")) {
        // The raw mail works with the caller's own arguments object, but what it returns is
        // dropped.
        m_mail.CallMethod("Contents", arguments);
        return HValue::GetEmptyValue();
    }
    if (SameName(name, "GetHeaderData"))
        return HeaderData(text(0).GetText());
    if (SameName(name, "GetPartFromPath")) {
        // The HString made by text(0) lives to the end of this statement, so its pointer is good
        // during the call but must not be stored in a variable.
        HObject* part = m_mail.GetPartFromPath(text(0).GetText());
        if (part == nullptr)
            return HValue::GetEmptyValue();
        m_answer.SetObject(part);
        return m_answer;
    }
    if (SameName(name, "GetAllAttachmentParts")) {
        HObject* parts = AllAttachmentParts(number(0, 0), number(1, 1));
        if (parts == nullptr)
            return HValue::GetEmptyValue();
        m_answer.SetObject(parts);
        return m_answer;
    }
    return HValue::GetEmptyValue();
}

HObject* HLRMail::GetObjectByOID(uint32_t index) { return m_mail.GetObjectByOID(index); }

// Hands out this object as the iterator, whose HasNext and GetNext pass on to m_mail. The position
// is thus held in m_mail alone, and two nested walks over one mail would disturb each other.
HIterator* HLRMail::GetIterator()
{
    m_mail.GetIterator();
    return static_cast<HIterator*>(this);
}

int HLRMail::HasNext() { return m_mail.HasNext(); }

HObject* HLRMail::GetNext() { return m_mail.GetNext(); }

// Joins the two lists, then takes out each own address. With To "a@x, me@y", CC "b@z, me2@y" and
// own "me@y, me2@y" the joined text shrinks to "a@x, b@z, me2@y" and then to "a@x, b@z".
void HLRMail::MakeReplyCC(const HString& to, const HString& cc, const HString& own, HString& out)
{
    HString all = to;
    if (!cc.IsEmpty()) {
        if (!all.IsEmpty())
            all.Append(", ");
        all.Append(cc.GetText(), cc.GetLength());
    }
    // An application has several own addresses (one per sender entry): given
    // as a comma-separated list, each is left out in turn.
    const char* list = own.GetText();
    if (std::strchr(list, ',') != nullptr) {
        HString rest = all;
        const char* p = list;
        while (*p != '\0') {
            const char* comma = std::strchr(p, ',');
            const char* end = comma != nullptr ? comma : p + std::strlen(p);
            while (p < end && IsWhite(*p))
                p++;
            const char* last = end;
            while (last > p && IsWhite(last[-1]))
                last--;
            // An entry that is blank after trimming, as from a doubled or trailing comma, is
            // skipped.
            if (last > p) {
                HString one(p, static_cast<int>(last - p));
                // A separate string is needed here, because LeaveOut clears its output while it
                // still reads from its input.
                HString next;
                LeaveOut(rest, one, next);
                rest = next;
            }
            // Steps over the comma, or onto the closing NUL after the last entry, which ends the
            // loop.
            p = comma != nullptr ? comma + 1 : end;
        }
        out = rest;
        return;
    }
    LeaveOut(all, own, out);
}

// Finds own without regard to case, widens the match to the commas around it and drops that entry
// with one separator. For "a@x, b@y, c@z" and "b@y" the match is at 5 with commas at 3 and 8, so
// "a@x" and ", c@z" are joined. An empty or unfound own copies the text whole. The output must be
// another string than the inputs.
void HLRMail::LeaveOut(const HString& all, const HString& own, HString& out)
{
    const int p = own.IsEmpty() ? -1 : FindNoCase(all.GetText(), own.GetText(), all.GetLength(), own.GetLength());
    if (p < 0) {
        out = all;
        return;
    }
    const char* s = all.GetText();
    int d = -1;
    for (int i = p - 1; i >= 0; --i)
        if (s[i] == ',') {
            d = i;
            break;
        }
    int e = -1;
    for (int i = p; i < all.GetLength(); ++i)
        if (s[i] == ',') {
            e = i;
            break;
        }
    out.SetLength(0);
    // No comma on either side means that the entry was the whole list, so the result stays empty.
    if (d < 0 && e < 0)
        return;
    if (d < 0) {
        // The first entry goes together with the comma and white space after it, so that the list
        // does not begin with a separator.
        int start = e + 1;
        while (start < all.GetLength() && IsWhite(s[start]))
            start++;
        out.Assign(s + start, all.GetLength() - start);
        return;
    }
    // The text before the left comma is kept; what follows brings its own comma along, and after a
    // last entry nothing follows.
    out.Assign(s, d);
    if (e >= 0)
        out.Append(s + e, all.GetLength() - e);
}

// Copies line by line, leaving a carriage return before the line feed in place. "a\nb" becomes ">
// a\n> b", and a blank line becomes "> " alone. The output is cleared before the text is read, so
// the two must be different strings.
void HLRMail::QuoteReplyLines(const HString& text, HString& out)
{
    out.SetLength(0);
    const char* s = text.GetText();
    const int n = text.GetLength();
    int start = 0;
    for (int i = 0; i < n; ++i) {
        if (s[i] == '\n') {
            out.Append("> ");
            out.Append(s + start, i + 1 - start);
            start = i + 1;
        }
    }
    // Only a last line without a line feed is left over here; a text ending in one gets no extra
    // "> " line, and an empty text stays empty.
    if (start < n) {
        out.Append("> ");
        out.Append(s + start, n - start);
    }
}

// ---- HLRSentMail -----------------------------------------------------------------------------

HLRSentMail::HLRSentMail(HDatabase* database) : HTarget(database) { RegisterMailStoreClasses(); }

HLRSentMail::~HLRSentMail() = default;

namespace {

// "FromName", "FromMail", "ToName" and "ToMail": the display name or the
// address of the stored "From" or "To".
const HValue& AddressPart(HLRSentMail& mail, const char* name, HValue& out)
{
    // Two tests sort the four names: this one picks the stored field, the later one the half of
    // it. Any name other than the two "From" ones would read "To".
    const bool from = SameName(name, "FromName") || SameName(name, "FromMail");
    HString display;
    HString address;
    SplitMailAddress(mail.HTarget::GetProperty(from ? MailProp::From : MailProp::To).GetText().GetText(), display, address, 0);
    const bool wantsName = SameName(name, "FromName") || SameName(name, "ToName");
    return out.SetString(wantsName ? display : address);
}

// The handler is a free function without access to the private m_answer, so it writes its result
// to the value it is handed.
constexpr HPropertyTable kSentMail{{
    PropertyComputed<HLRSentMail>(MailProp::FromName, HValue::kString, &AddressPart),
    PropertyComputed<HLRSentMail>(MailProp::FromMail, HValue::kString, &AddressPart),
    PropertyComputed<HLRSentMail>(MailProp::ToName, HValue::kString, &AddressPart),
    PropertyComputed<HLRSentMail>(MailProp::ToMail, HValue::kString, &AddressPart),
}};

}  // namespace

const HValue& HLRSentMail::GetProperty(const char* name)
{
    const HValue* answer = nullptr;
    if (kSentMail.TryGet(*this, name, m_answer, answer))
        return *answer;
    return HTarget::GetProperty(name);
}
