/*
 * Turns XML-RPC text or files into a message tree and answers scripts' questions about it. The
 * parser feeds events to a handler that keeps two stacks: one of grammar states, pushed by a start
 * tag and popped by its end tag, and one of values whose element is still open. Text fills the top
 * value, and a closing value moves into the array or struct below it, or becomes a parameter of
 * the message when none is open. Ownership follows the same path: the stack, then the parent value
 * or the message, which deletes its whole subtree. Property and method getters share one static
 * result, so a caller has to use or copy an answer before asking for the next.
 */
#include "markup/HXmlRpc.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/HByteBuffer.h"
#include "core/HException.h"
#include "core/HFile.h"
#include "core/TextEncoders.h"
#include "core/TextUtils.h"
#include "markup/HByteInputIterator.h"
#include "markup/ISO8601.h"
#include "markup/PropertyNames.h"
#include "objdb/HArgs.h"
#include "objdb/HPropertyTable.h"

namespace {

// Being noreturn, it may end a non-void function or a switch branch without a return or break
// after it.
[[noreturn]] void Fail(int code) { throw HServerException(code, __FILE__, __LINE__); }

// The one result value of this family's getters: the next call overwrites it.
HValue& ResultValue()
{
    // Allocated once and not deleted, so references to it stay valid even while other statics are
    // destroyed at exit.
    static HValue* result = new HValue();
    return *result;
}

// Kept apart from ResultValue, so a "HasValue" call does not overwrite the answer of an earlier
// getter.
const HValue& TrueValue()
{
    static const HValue* value = [] {
        HValue* v = new HValue();
        v->SetInt(1);
        return v;
    }();
    return *value;
}

// For script method names and the words "true" and "false". Element names go through
// HString::Compare instead.
bool NameIs(const char* name, const char* wanted) { return StrCompareNoCase(name, wanted) == 0; }

// Decimal integer as strtol reads it (white space, sign, digits; the rest
// ignored), saturated to 32 bits. No digits throws 11052.
int32_t ReadInteger(const char* text)
{
    const char* p = text == nullptr ? "" : text;
    char* end = nullptr;
    // long long has at least 64 bits, so a number just past the 32-bit range is still seen exactly
    // and clamped below: "3000000000" gives 2147483647. For longer digit strings strtoll itself
    // stops at its own limits, and the clamp then applies to those.
    long long value = std::strtoll(p, &end, 10);
    if (end == p) Fail(MarkupError::RpcBadNumber);
    if (value > INT32_MAX) value = INT32_MAX;
    if (value < INT32_MIN) value = INT32_MIN;
    return static_cast<int32_t>(value);
}

// "&lt;", "&gt;", "&quot;" and then "&amp;": the ampersand goes last so that
// "&amp;lt;" stays "&lt;".
HString DecodeEntities(const char* text)
{
    HString out(text);
    out.ReplaceAll("&lt;", "<");
    out.ReplaceAll("&gt;", ">");
    out.ReplaceAll("&quot;", "\"");
    out.ReplaceAll("&amp;", "&");
    return out;
}

// The ampersand must go first here, the reverse of DecodeEntities; otherwise the ampersands of the
// new entities would be escaped again and "<" would end as "&amp;lt;". In this order "a<b&c" gives
// "a&lt;b&amp;c".
HString EscapeText(const char* text, int length)
{
    HString out(text, length);
    out.ReplaceAll("&", "&amp;");
    out.ReplaceAll("\"", "&quot;");
    out.ReplaceAll(">", "&gt;");
    out.ReplaceAll("<", "&lt;");
    return out;
}

// Returns null for unset and for kXmlRpcDate, which no element stands for; the "Type" property
// turns that null into the empty value.
const char* KindName(int kind)
{
    switch (kind) {
    case kXmlRpcInt: return "int";
    case kXmlRpcDouble: return "double";
    case kXmlRpcBoolean: return "boolean";
    case kXmlRpcString: return "string";
    case kXmlRpcDateTime: return "dateTime.iso8601";
    case kXmlRpcBase64: return "base64";
    case kXmlRpcArray: return "array";
    case kXmlRpcStruct: return "struct";
    default: return nullptr;
    }
}

// Leaves out 0 (unset) and 6 (kXmlRpcDate), so a date can be set through SetDate but not by kind
// number.
bool IsSettableKind(int kind) { return (kind >= 1 && kind <= 5) || (kind >= 7 && kind <= 9); }

// Makes a value, lets the callable fill it, and deletes it again when the callable refuses or
// throws, so the caller gets either a filled object to own or nothing to clean up. A fresh value
// is no container, so the setters passed in below accept or throw; a bad kind or number therefore
// shows up as an exception, not as null.
template <class Make>
HXmlRpcValue* MakeValue(Make make)
{
    HXmlRpcValue* value = new HXmlRpcValue();
    try {
        if (!make(*value)) {
            delete value;
            return nullptr;
        }
    } catch (...) {
        delete value;
        throw;
    }
    return value;
}

}  // namespace

// ---------------------------------------------------------------- value

HXmlRpcValue::~HXmlRpcValue()
{
    // Both containers are tested by pointer, not by kind, because an array or struct without
    // children has the kind but no container object. Deleting a child runs this destructor for its
    // own children in turn.
    if (m_items != nullptr) {
        for (HXmlRpcValue* item : *m_items)
            delete item;
        delete m_items;
    }
    if (m_members != nullptr) {
        HPosition pos = m_members->GetStartPosition();
        while (pos != nullptr)
            delete static_cast<HXmlRpcValue*>(m_members->GetNextValue(pos));
        delete m_members;
    }
}

void HXmlRpcValue::SetKind(int kind)
{
    if (!IsSettableKind(kind)) Fail(MarkupError::RpcBadValueKind);
    // String is let through because text directly inside a value element makes it a string before
    // a typed element may follow. An int cannot become a boolean or a struct this way, and an
    // array or struct keeps its kind for good.
    if (m_kind != kXmlRpcUnset && m_kind != kXmlRpcString && m_kind != kind) Fail(MarkupError::RpcBadNumber);
    // A string that becomes a container drops its text, so a container holds no scalar beside its
    // children.
    if ((kind == kXmlRpcArray || kind == kXmlRpcStruct) && m_kind != kind) m_value.Clear();
    m_kind = kind;
}

// Like the other scalar setters, refuses a container, since changing the kind would hide children
// the object still owns. Between scalar kinds it switches freely, without the clash check of
// SetKind.
bool HXmlRpcValue::SetInt(int32_t value)
{
    if (IsContainer()) return false;
    m_value.SetInt(value);
    m_kind = kXmlRpcInt;
    return true;
}

bool HXmlRpcValue::SetDouble(double value)
{
    if (IsContainer()) return false;
    m_value.SetDouble(value);
    m_kind = kXmlRpcDouble;
    return true;
}

bool HXmlRpcValue::SetDateTime(const HDateTime& value)
{
    if (IsContainer()) return false;
    m_value.SetDateTime(value);
    m_kind = kXmlRpcDateTime;
    return true;
}

bool HXmlRpcValue::SetDate(const HDate& value)
{
    if (IsContainer()) return false;
    m_value.SetDate(value);
    m_kind = kXmlRpcDate;
    return true;
}

bool HXmlRpcValue::SetValue(const HString& text)
{
    if (IsContainer()) return false;
    m_value.SetString(text);
    m_kind = kXmlRpcString;
    return true;
}

// Takes a value that is already in its stored form, unlike SetFromText: for base64 these are the
// raw bytes, not the encoded text, and string entities are not decoded. A boolean keeps the
// integer as given, so 5 stays 5 in GetValue and becomes 1 only in the "ScalarValue" property.
bool HXmlRpcValue::SetTypedValue(int kind, const HValue& value)
{
    if (IsContainer()) return false;
    switch (kind) {
    case kXmlRpcInt:
    case kXmlRpcBoolean:
        m_value.SetInt(value.GetInt());
        break;
    case kXmlRpcDouble:
        m_value.SetDouble(value.GetDouble());
        break;
    case kXmlRpcString:
    case kXmlRpcBase64:
        // A string value is copied with its length, so bytes after an embedded NUL survive; other
        // types go through their text form.
        if (value.GetType() == HValue::kString)
            m_value.SetText(value.GetCString(), value.GetTextLength());
        else
            m_value.SetString(HString(value.GetText()));
        break;
    case kXmlRpcDateTime:
        m_value.SetDateTime(value.GetDateTime());
        break;
    default:
        Fail(MarkupError::RpcBadValueKind);
    }
    m_kind = kind;
    return true;
}

// Parses into a local value first and touches the object only at the end, so text that cannot be
// read leaves the old kind and value in place.
bool HXmlRpcValue::SetFromText(int kind, const char* text)
{
    if (IsContainer()) return false;
    if (text == nullptr) text = "";
    HValue parsed;
    switch (kind) {
    case kXmlRpcInt:
        parsed.SetInt(ReadInteger(text));
        break;
    case kXmlRpcDouble: {
        char* end = nullptr;
        double value = std::strtod(text, &end);
        // Only a text without a leading number fails; what follows the number is ignored, so
        // "1.5x" gives 1.5.
        if (end == text) Fail(MarkupError::RpcBadNumber);
        parsed.SetDouble(value);
        break;
    }
    case kXmlRpcBoolean:
        // Empty text counts as false and the words are matched without case; everything else is
        // read as a number, so "1" gives 1, "2" is stored as 2, and "yes" throws 11052.
        if (text[0] == '\0' || NameIs(text, "false"))
            parsed.SetInt(0);
        else if (NameIs(text, "true"))
            parsed.SetInt(1);
        else
            parsed.SetInt(ReadInteger(text));
        break;
    case kXmlRpcString:
        parsed.SetString(DecodeEntities(text));
        break;
    case kXmlRpcDateTime: {
        int32_t seconds = 0;
        // Returning true here also skips SetKind, so a value that was unset stays unset. In a
        // parsed message it then becomes an empty string when its element closes, unless something
        // else sets it first.
        HDateTime local;
        // An unreadable date-time leaves the value as it was.
        if (!ParseIso8601TimeStamp(text, seconds) || !local.SetTimeStamp(seconds)) return true;
        parsed.SetDateTime(local);
        break;
    }
    case kXmlRpcBase64: {
        HByteBuffer bytes;
        if (!Base64Decode(bytes, text, static_cast<int>(std::strlen(text)))) throw HBadAllocException();
        // The length is passed along because decoded bytes may contain NUL.
        parsed.SetText(reinterpret_cast<const char*>(bytes.data), static_cast<int32_t>(bytes.length));
        break;
    }
    default:
        Fail(MarkupError::RpcBadValueKind);
    }
    // Must come before the assignment: it throws on a kind clash, and the old value has to be
    // still intact then.
    SetKind(kind);
    m_value = parsed;
    return true;
}

// On success the array deletes the value later, so it must not already belong to another parent.
// Unlike SetKind this does not accept a string: only an unset value turns into an array.
bool HXmlRpcValue::AppendItem(HXmlRpcValue* value)
{
    if (value == nullptr || (m_kind != kXmlRpcUnset && m_kind != kXmlRpcArray)) return false;
    if (m_items == nullptr) m_items = new std::vector<HXmlRpcValue*>();
    m_items->push_back(value);
    m_kind = kXmlRpcArray;
    return true;
}

bool HXmlRpcValue::AddMember(const char* name, HXmlRpcValue* value)
{
    if (value == nullptr || name == nullptr || name[0] == '\0') return false;
    if (m_kind != kXmlRpcUnset && m_kind != kXmlRpcStruct) return false;
    if (m_members == nullptr) {
        m_members = new HHashMapStringToPtr();
        // Set before the first name goes in, so that all names of the map are compared by the same
        // rule.
        m_members->SetCaseSensitive(false);
    }
    // OnXmlEndTag passes the value's own name as the argument. The comparison finds them equal
    // then and skips the assignment, which would otherwise copy the string from its own buffer.
    if (value->m_name.Compare(name) != 0) value->m_name = name;
    // The slot is a reference into the map, so writing through it stores the value. Adding "Id"
    // after "id" reaches the same slot; adding the very same object again must not delete it,
    // hence the second test below.
    void*& slot = m_members->GetOrAdd(name);
    // A repeated member name replaces the earlier value.
    if (slot != nullptr && slot != value) delete static_cast<HXmlRpcValue*>(slot);
    slot = value;
    m_kind = kXmlRpcStruct;
    return true;
}

// The returned member still belongs to the struct, and the pointer dies when a member of the same
// name replaces it.
HXmlRpcValue* HXmlRpcValue::GetMember(const char* name) const
{
    if (m_kind != kXmlRpcStruct || m_members == nullptr || name == nullptr) return nullptr;
    void* value = nullptr;
    return m_members->Lookup(name, value) ? static_cast<HXmlRpcValue*>(value) : nullptr;
}

HXmlRpcValue* HXmlRpcValue::GetItem(int index) const
{
    if (index < 0) return nullptr;
    if (m_kind == kXmlRpcArray && m_items != nullptr)
        return static_cast<size_t>(index) < m_items->size() ? (*m_items)[index] : nullptr;
    if (m_kind == kXmlRpcStruct && m_members != nullptr) {
        // Walks from the start on each call, so a loop over all indexes of a large struct costs
        // quadratic time; the iterator does not. The position is local, which leaves a running
        // iteration undisturbed.
        HPosition pos = m_members->GetStartPosition();
        for (int i = 0; pos != nullptr; i++) {
            void* value = m_members->GetNextValue(pos);
            if (i == index) return static_cast<HXmlRpcValue*>(value);
        }
    }
    return nullptr;
}

// Gives the stored form: decoded text, raw bytes, the date-time itself. The "ScalarValue" property
// gives the XML form instead.
const HValue& HXmlRpcValue::GetValue() const
{
    if (m_kind == kXmlRpcUnset || IsContainer()) return HValue::GetEmptyValue();
    return m_value;
}

// Settles ownership for the AppendNewItem family: a refused value is deleted here, an accepted one
// belongs to the array, and the returned pointer is only borrowed.
HXmlRpcValue* HXmlRpcValue::AppendOrDelete(HXmlRpcValue* value)
{
    if (value == nullptr) return nullptr;
    if (!AppendItem(value)) {
        delete value;
        return nullptr;
    }
    return value;
}

// The same for struct members; a null or empty name also counts as a refusal and deletes the
// value.
HXmlRpcValue* HXmlRpcValue::AddOrDelete(const char* name, HXmlRpcValue* value)
{
    if (value == nullptr) return nullptr;
    if (!AddMember(name, value)) {
        delete value;
        return nullptr;
    }
    return value;
}

// The new value is built before this one is looked at, so a bad kind or number throws with this
// value unchanged. On an unset value, kind 1 with text "7" makes an array holding the int 7; on a
// string or a struct the result is null.
HXmlRpcValue* HXmlRpcValue::AppendNewItem(int kind, const char* text) { return AppendOrDelete(NewXmlRpcValue(kind, text)); }
HXmlRpcValue* HXmlRpcValue::AppendNewItem(int kind, const HValue& value) { return AppendOrDelete(NewXmlRpcValue(kind, value)); }
HXmlRpcValue* HXmlRpcValue::AppendNewItem(int32_t value) { return AppendOrDelete(NewXmlRpcValue(value)); }
HXmlRpcValue* HXmlRpcValue::AppendNewItem(double value) { return AppendOrDelete(NewXmlRpcValue(value)); }
HXmlRpcValue* HXmlRpcValue::AppendNewItem(const HString& value) { return AppendOrDelete(NewXmlRpcValue(value)); }
HXmlRpcValue* HXmlRpcValue::AppendNewItem(const HDateTime& value) { return AppendOrDelete(NewXmlRpcValue(value)); }
HXmlRpcValue* HXmlRpcValue::AppendNewItem(const HDate& value) { return AppendOrDelete(NewXmlRpcValue(value)); }

// As with AppendNewItem, the value is built first and a failed conversion leaves this struct as it
// was. The name is checked only afterwards, in AddMember.
HXmlRpcValue* HXmlRpcValue::AddNewMember(const char* name, int kind, const char* text)
{
    return AddOrDelete(name, NewXmlRpcValue(kind, text));
}
HXmlRpcValue* HXmlRpcValue::AddNewMember(const char* name, int kind, const HValue& value)
{
    return AddOrDelete(name, NewXmlRpcValue(kind, value));
}
HXmlRpcValue* HXmlRpcValue::AddNewMember(const char* name, int32_t value) { return AddOrDelete(name, NewXmlRpcValue(value)); }
HXmlRpcValue* HXmlRpcValue::AddNewMember(const char* name, double value) { return AddOrDelete(name, NewXmlRpcValue(value)); }
HXmlRpcValue* HXmlRpcValue::AddNewMember(const char* name, const HString& value)
{
    return AddOrDelete(name, NewXmlRpcValue(value));
}
HXmlRpcValue* HXmlRpcValue::AddNewMember(const char* name, const HDateTime& value)
{
    return AddOrDelete(name, NewXmlRpcValue(value));
}
HXmlRpcValue* HXmlRpcValue::AddNewMember(const char* name, const HDate& value)
{
    return AddOrDelete(name, NewXmlRpcValue(value));
}

void* HXmlRpcValue::GetInterface(int kind)
{
    // The cast matters: with several base classes the HCollection part may lie at another address
    // than the object, and void* carries no type to correct it later. The receiver has to cast
    // back to HCollection*.
    if (kind == kInterfaceCollection) return static_cast<HCollection*>(this);
    return HObject::GetInterface(kind);
}

// The names a value and a message answer before their members.
struct HXmlRpcProperties {
    using V = HXmlRpcValue;
    using M = HXmlRpcMessage;
    // Unset values and plain dates have no element name and answer with the empty value.
    static const HValue& Type(V& v, const char*, HValue& out)
    {
        const char* kindName = KindName(v.m_kind);
        if (kindName == nullptr) return HValue::GetEmptyValue();
        return out.SetText(kindName, -1);
    }
    // Gives the value as it would stand in XML: strings escaped, bytes in base64, date-times as
    // ISO 8601 in UTC, booleans as 0 or 1. Other kinds fall through to GetValue, which returns a
    // reference to the stored value or to the shared empty one and leaves the result object
    // untouched.
    static const HValue& ScalarValue(V& v, const char*, HValue& result)
    {
        const HValue& value = v.m_value;
        switch (v.m_kind) {
        case kXmlRpcBoolean:
            return result.SetInt(!value.IsEmpty() && value.GetInt() != 0 ? 1 : 0);
        case kXmlRpcString:
            if (value.GetType() == HValue::kString)
                return result.SetString(EscapeText(value.GetCString(), value.GetTextLength()));
            return result.SetString(EscapeText(value.GetText().GetText(), -1));
        case kXmlRpcDateTime: {
            HString text;
            // A date-time that cannot be formatted answers with an empty text instead of an error.
            if (!FormatISO8601UTC(value, text)) text.Release();
            return result.SetString(text);
        }
        case kXmlRpcBase64: {
            HByteBuffer encoded;
            const char* bytes = value.GetType() == HValue::kString ? value.GetCString() : "";
            int32_t length = value.GetType() == HValue::kString ? value.GetTextLength() : 0;
            // Without bytes the encoder is not called and the answer is an empty text.
            if (length <= 0) return result.SetText("", 0);
            if (!Base64Encode(encoded, reinterpret_cast<const unsigned char*>(bytes), static_cast<unsigned>(length)))
                throw HBadAllocException();
            return result.SetText(reinterpret_cast<const char*>(encoded.data), static_cast<int32_t>(encoded.length));
        }
        default:
            return v.GetValue();
        }
    }
    static const HValue& Name(V& v, const char*, HValue& out) { return out.SetString(v.m_name); }
    // Counts children, so a scalar answers 1 whatever it holds, even the integer 5.
    static const HValue& ValueIsEmpty(V& v, const char*, HValue& out) { return out.SetInt(v.GetCount() < 1 ? 1 : 0); }
    static const HValue& Method(M& m, const char*, HValue& out) { return out.SetString(m.m_methodName); }
    static const HValue& MessageIsEmpty(M& m, const char*, HValue& out) { return out.SetInt(m.m_params.empty() ? 1 : 0); }

    static constexpr HPropertyTable kValue{{
        PropertyComputed<V>(MarkupProp::Type, HValue::kString, &Type),
        PropertyComputed<V>(MarkupProp::ScalarValue, HValue::kEmpty, &ScalarValue),
        PropertyComputed<V>(MarkupProp::Name, HValue::kString, &Name),
        PropertyComputed<V>(MarkupProp::IsEmpty, HValue::kInt, &ValueIsEmpty),
    }};
    static constexpr HPropertyTable kMessage{{
        PropertyComputed<M>(MarkupProp::Method, HValue::kString, &Method),
        PropertyComputed<M>(MarkupProp::IsEmpty, HValue::kInt, &MessageIsEmpty),
    }};
};

const HValue& HXmlRpcValue::GetProperty(const char* name)
{
    if (name == nullptr) return HValue::GetEmptyValue();
    const HValue* answer = nullptr;
    // The built-in names are tried first and hide struct members of the same name: a member "Type"
    // or "Name" cannot be read here, but the method "GetValue" with that name reaches it.
    if (HXmlRpcProperties::kValue.TryGet(*this, name, ResultValue(), answer)) return *answer;
    HXmlRpcValue* member = GetMember(name);
    if (member == nullptr) return HValue::GetEmptyValue();
    // A member that is itself an array or struct gives the empty value here; CallMethod with its
    // name gives the object.
    return ResultValue().Assign(member->GetValue());
}

// Nested data is reached step by step: for a struct with a struct member "address", calling
// "address" returns that member as an object, whose "city" can then be read with GetProperty.
const HValue& HXmlRpcValue::CallMethod(const char* name, HArgs& arguments)
{
    if (name == nullptr) return HValue::GetEmptyValue();
    if (NameIs(name, "GetValue")) {
        if (arguments.GetCount() < 1) return HValue::GetEmptyValue();
        const HValue& key = arguments.GetAt(0);
        HXmlRpcValue* found = GetMember(key.GetText().GetText());
        // The name comes first, the index second and only for integer keys. In a struct the key 0
        // finds a member named "0" before the first member; in an array, which has no names, it is
        // the first item.
        if (found == nullptr && key.GetType() == HValue::kInt) found = GetItem(key.GetInt());
        if (found == nullptr) return HValue::GetEmptyValue();
        return ResultValue().Assign(found->GetValue());
    }
    if (NameIs(name, "HasValue")) {
        if (arguments.GetCount() < 1) return HValue::GetEmptyValue();
        // The answer for a missing member is the empty value, not the integer 0.
        return GetMember(arguments.GetAt(0).GetText().GetText()) != nullptr ? TrueValue() : HValue::GetEmptyValue();
    }
    // Any other method name is taken as a member name and the arguments are ignored. The result
    // refers to the member itself, so unlike in GetProperty nothing is copied.
    HXmlRpcValue* member = GetMember(name);
    if (member == nullptr) return HValue::GetEmptyValue();
    return ResultValue().SetObject(member);
}

int HXmlRpcValue::GetCount()
{
    if (m_kind == kXmlRpcArray && m_items != nullptr) return static_cast<int>(m_items->size());
    if (m_kind == kXmlRpcStruct && m_members != nullptr) return m_members->GetCount();
    return 0;
}

int HXmlRpcValue::IsEmpty() { return GetCount() < 1 ? 1 : 0; }

// The value is its own iterator and keeps the position in itself, so a second loop over the same
// value restarts the first. Arrays and structs without children throw as scalars do; callers check
// IsEmpty or GetCount first.
HIterator* HXmlRpcValue::GetIterator()
{
    if (m_kind == kXmlRpcArray && m_items != nullptr && !m_items->empty()) {
        m_nextIndex = 0;
        return this;
    }
    if (m_kind == kXmlRpcStruct && m_members != nullptr) {
        m_nextMember = m_members->GetStartPosition();
        return this;
    }
    Fail(ServerError::ObjectNotFound);
}

int HXmlRpcValue::HasNext()
{
    if (m_kind == kXmlRpcArray && m_items != nullptr) return m_nextIndex < m_items->size() ? 1 : 0;
    // The position stays null until GetIterator has run, so a struct reports nothing to visit
    // before that call.
    if (m_kind == kXmlRpcStruct) return m_nextMember != nullptr ? 1 : 0;
    return 0;
}

// Returns a child that still belongs to this value and moves the position on; GetNextValue
// advances m_nextMember through its argument.
HObject* HXmlRpcValue::GetNext()
{
    if (m_kind == kXmlRpcArray && m_items != nullptr && m_nextIndex < m_items->size())
        return (*m_items)[m_nextIndex++];
    if (m_kind == kXmlRpcStruct && m_members != nullptr && m_nextMember != nullptr)
        return static_cast<HXmlRpcValue*>(m_members->GetNextValue(m_nextMember));
    Fail(MarkupError::RpcBadNumber);
}

// The text is read as the content of an element of that kind. An unreadable date-time is no
// failure: the result is then a value that is still unset.
HXmlRpcValue* NewXmlRpcValue(int kind, const char* text)
{
    return MakeValue([&](HXmlRpcValue& v) { return v.SetFromText(kind, text); });
}
HXmlRpcValue* NewXmlRpcValue(int kind, const HValue& value)
{
    return MakeValue([&](HXmlRpcValue& v) { return v.SetTypedValue(kind, value); });
}
HXmlRpcValue* NewXmlRpcValue(int32_t value)
{
    return MakeValue([&](HXmlRpcValue& v) { return v.SetInt(value); });
}
HXmlRpcValue* NewXmlRpcValue(double value)
{
    return MakeValue([&](HXmlRpcValue& v) { return v.SetDouble(value); });
}
HXmlRpcValue* NewXmlRpcValue(const HString& value)
{
    return MakeValue([&](HXmlRpcValue& v) { return v.SetValue(value); });
}
HXmlRpcValue* NewXmlRpcValue(const HDateTime& value)
{
    return MakeValue([&](HXmlRpcValue& v) { return v.SetDateTime(value); });
}
HXmlRpcValue* NewXmlRpcValue(const HDate& value)
{
    return MakeValue([&](HXmlRpcValue& v) { return v.SetDate(value); });
}

// ---------------------------------------------------------------- message

HXmlRpcMessage::~HXmlRpcMessage()
{
    // Deletes the top-level values; each takes its own children with it.
    for (HXmlRpcValue* value : m_params)
        delete value;
}

// Version and encoding stay empty when the parser reports no declaration.
void HXmlRpcMessage::SetDeclaration(const HString& version, const HString& encoding)
{
    m_version = version;
    m_encoding = encoding;
}

void HXmlRpcMessage::AddParam(HXmlRpcValue* value)
{
    if (value != nullptr) m_params.push_back(value);
}

HXmlRpcValue* HXmlRpcMessage::GetParam(int index) const
{
    return index >= 0 && static_cast<size_t>(index) < m_params.size() ? m_params[index] : nullptr;
}

void* HXmlRpcMessage::GetInterface(int kind)
{
    if (kind == kInterfaceCollection) return static_cast<HCollection*>(this);
    return HObject::GetInterface(kind);
}

const HValue& HXmlRpcMessage::GetProperty(const char* name)
{
    // There is no fallback to parameters by name, as a message keeps them by position only.
    return HXmlRpcProperties::kMessage.Get(*this, name, ResultValue());
}

const HValue& HXmlRpcMessage::CallMethod(const char* name, HArgs& arguments)
{
    if (name == nullptr || !NameIs(name, "GetParam") || arguments.GetCount() < 1) return HValue::GetEmptyValue();
    // The index counts from 0, and the result refers to the parameter, which the message goes on
    // owning.
    return ResultValue().SetObject(GetParam(arguments.GetAt(0).GetInt()));
}

int HXmlRpcMessage::GetCount() { return static_cast<int>(m_params.size()); }

int HXmlRpcMessage::IsEmpty() { return m_params.empty() ? 1 : 0; }

// Unlike a value, a message without parameters can be iterated: HasNext simply answers 0 at once.
// The position lives in the message, so only one loop can run at a time.
HIterator* HXmlRpcMessage::GetIterator()
{
    m_nextIndex = 0;
    return this;
}

int HXmlRpcMessage::HasNext() { return m_nextIndex < m_params.size() ? 1 : 0; }

HObject* HXmlRpcMessage::GetNext()
{
    if (m_nextIndex >= m_params.size()) Fail(MarkupError::RpcBadNumber);
    return m_params[m_nextIndex++];
}

// ---------------------------------------------------------------- handler

namespace {

// States of the message grammar.
enum : int {
    // Has to stay 0, because CurrentState answers 0 when the state stack is empty.
    kStateRoot = 0,
    kStateCall = 1,
    kStateResponse = 2,
    kStateMethodName = 3,
    kStateParams = 4,
    kStateFault = 5,
    kStateParam = 6,
    kStateValue = 7,
    kStateArray = 8,
    kStateData = 9,
    kStateStruct = 10,
    kStateMember = 11,
    kStateName = 12,
    kStateInt = 13,
    kStateBoolean = 14,
    kStateDouble = 15,
    kStateDateTime = 16,
    kStateBase64 = 17,
    kStateString = 18,
};

// Used only for the scalar states listed in OnXmlText. A new scalar element needs its state there,
// here and in OnXmlStartTag; if it is left out here, SetFromText gets kXmlRpcUnset and throws
// 11053.
int KindOfScalarState(int state)
{
    switch (state) {
    case kStateInt: return kXmlRpcInt;
    case kStateBoolean: return kXmlRpcBoolean;
    case kStateDouble: return kXmlRpcDouble;
    case kStateDateTime: return kXmlRpcDateTime;
    case kStateBase64: return kXmlRpcBase64;
    case kStateString: return kXmlRpcString;
    default: return kXmlRpcUnset;
    }
}

}  // namespace

// No value is deleted twice: a child joins its parent only after leaving the stack, so the values
// on the stack are not yet part of one another or of the message.
HXmlRpcEventHandler::~HXmlRpcEventHandler()
{
    // Values still on the stack belong to nothing yet.
    for (HXmlRpcValue* value : m_values)
        delete value;
    delete m_message;
}

HXmlRpcMessage* HXmlRpcEventHandler::TakeMessage()
{
    HXmlRpcMessage* message = m_message;
    // Clearing the member passes ownership on; otherwise the destructor would delete the message
    // the caller now holds.
    m_message = nullptr;
    return message;
}

// Opens a value under the name read just before it. The name is used up here, at the start tag, so
// in a member "a" that holds a struct, the inner names cannot overwrite "a", and the next value
// without a name does not inherit it.
void HXmlRpcEventHandler::PushValue()
{
    HXmlRpcValue* value = new HXmlRpcValue();
    try {
        value->SetName(m_pendingName.GetText());
        m_values.push_back(value);
    } catch (...) {
        // Until push_back has succeeded nothing else owns the value.
        delete value;
        throw;
    }
    m_pendingName.Release();
}

int HXmlRpcEventHandler::OnXmlStartDocument(HXmlParser*, const char*)
{
    delete m_message;
    m_message = new HXmlRpcMessage();
    return 1;
}

int HXmlRpcEventHandler::OnXmlDoctype(HXmlParser*, const HString&, const HString&, const HString&) { return 1; }

int HXmlRpcEventHandler::OnXmlDeclarationEvent(HXmlParser*, const HString& version, const HString& encoding,
                                               const HString&)
{
    if (m_message == nullptr) return 0;
    // The encoding is tested before the version, so a declaration with both wrong reports 11008.
    // "UTF-8" is not in the list and is refused.
    if (encoding.Compare("Shift_JIS") != 0 && encoding.Compare("ISO-8859-1") != 0 &&
        encoding.Compare("US-ASCII") != 0)
        Fail(MarkupError::XmlBadEncoding);
    if (version.Compare("1.0") != 0) Fail(MarkupError::XmlNoVersion);
    m_message->SetDeclaration(version, encoding);
    return 1;
}

// Picks the next state from the current one and pushes it only after all checks, so a refused
// element leaves the state stack unchanged. A call with one integer parameter goes through states
// 1, 4, 6, 7, 13. Attributes are ignored.
int HXmlRpcEventHandler::OnXmlStartTag(HXmlParser*, const HString& element, HHashMapStringToString&)
{
    const HString& e = element;
    int next = -1;
    switch (CurrentState()) {
    case kStateRoot:
        if (e.Compare("methodCall") == 0)
            next = kStateCall;
        else if (e.Compare("methodResponse") == 0)
            next = kStateResponse;
        else
            Fail(MarkupError::RpcBadRoot);
        break;
    case kStateCall:
    case kStateResponse:
        if (e.Compare("methodName") == 0) {
            next = kStateMethodName;
        } else if (e.Compare("params") == 0 || e.Compare("fault") == 0) {
            if (m_message == nullptr) Fail(MarkupError::RpcNoMethodName);
            // Only a call needs its name first, and the name must have arrived as text, since the
            // element alone leaves it empty. A response may start directly with its parameters or
            // fault.
            if (CurrentState() == kStateCall && m_message->GetMethodName().IsEmpty()) Fail(MarkupError::RpcNoMethodName);
            next = e.Compare("params") == 0 ? kStateParams : kStateFault;
        } else {
            Fail(MarkupError::RpcUnexpectedElement);
        }
        break;
    case kStateParams:
        if (e.Compare("param") != 0) Fail(MarkupError::RpcUnexpectedElement);
        next = kStateParam;
        break;
    case kStateFault:
    case kStateParam:
    case kStateData:
        if (e.Compare("value") != 0) Fail(MarkupError::RpcUnexpectedElement);
        next = kStateValue;
        break;
    case kStateValue:
        // "i4" is another name for "int" in XML-RPC; both lead to the same state and kind.
        if (e.Compare("int") == 0 || e.Compare("i4") == 0) {
            next = kStateInt;
        } else if (e.Compare("boolean") == 0) {
            next = kStateBoolean;
        } else if (e.Compare("string") == 0) {
            next = kStateString;
        } else if (e.Compare("double") == 0) {
            next = kStateDouble;
        } else if (e.Compare("dateTime.iso8601") == 0) {
            next = kStateDateTime;
        } else if (e.Compare("base64") == 0) {
            next = kStateBase64;
        } else if (e.Compare("struct") == 0 || e.Compare("array") == 0) {
            HXmlRpcValue* value = CurrentValue();
            if (value == nullptr) Fail(MarkupError::RpcUnexpectedElement);
            bool isStruct = e.Compare("struct") == 0;
            // The container kind is set at the start tag, because the end tags of the children
            // look at it to decide how to attach. Scalar kinds are set only when text arrives. A
            // value that already is an int throws 11052 here.
            value->SetKind(isStruct ? kXmlRpcStruct : kXmlRpcArray);
            next = isStruct ? kStateStruct : kStateArray;
        } else {
            Fail(MarkupError::RpcUnexpectedElement);
        }
        break;
    case kStateArray:
        if (e.Compare("data") != 0) Fail(MarkupError::RpcUnexpectedElement);
        next = kStateData;
        break;
    case kStateStruct:
        if (e.Compare("member") != 0) Fail(MarkupError::RpcUnexpectedElement);
        next = kStateMember;
        break;
    case kStateMember:
        if (e.Compare("name") == 0)
            next = kStateName;
        else if (e.Compare("value") == 0)
            next = kStateValue;
        else
            Fail(MarkupError::RpcUnexpectedElement);
        break;
    default:
        // Method name, member name and scalar elements hold only text.
        Fail(MarkupError::RpcUnexpectedElement);
    }
    // Every value element, whether in a parameter, fault, array or member, gets its own entry on
    // the value stack; OnXmlEndTag removes exactly one for each value state.
    if (next == kStateValue) PushValue();
    m_states.push_back(next);
    return 1;
}

int HXmlRpcEventHandler::OnXmlText(HXmlParser*, const HString& text)
{
    int state = CurrentState();
    switch (state) {
    case kStateMethodName:
        if (m_message == nullptr) Fail(MarkupError::RpcUnexpectedElement);
        m_message->SetMethodName(text);
        break;
    case kStateName:
        if (text.IsEmpty()) Fail(MarkupError::RpcUnexpectedElement);
        m_pendingName = text;
        break;
    case kStateValue: {
        HXmlRpcValue* value = CurrentValue();
        // Text directly in a value makes it a string, as XML-RPC has it for values without a type
        // element. Once the value has a kind, further direct text is an error, for example after a
        // typed element.
        if (value == nullptr || value->GetKind() != kXmlRpcUnset) Fail(MarkupError::RpcUnexpectedElement);
        value->SetFromText(kXmlRpcString, text.GetText());
        break;
    }
    case kStateInt:
    case kStateBoolean:
    case kStateDouble:
    case kStateDateTime:
    case kStateBase64:
    case kStateString: {
        HXmlRpcValue* value = CurrentValue();
        if (value == nullptr) Fail(MarkupError::RpcUnexpectedElement);
        value->SetFromText(KindOfScalarState(state), text.GetText());
        break;
    }
    // Text between structural elements, such as indentation, is ignored.
    default:
        break;
    }
    return 1;
}

// Does not look at the element's name: the popped state tells what is closing. For an array
// holding the int 1, the inner value closes first and is appended to the array below it; then the
// outer value closes, finds the stack empty and becomes a parameter.
int HXmlRpcEventHandler::OnXmlEndTag(HXmlParser*, const HString&)
{
    if (m_states.empty()) Fail(MarkupError::RpcUnexpectedElement);
    int state = m_states.back();
    m_states.pop_back();
    if (state == kStateValue) {
        if (m_values.empty()) Fail(MarkupError::RpcUnexpectedElement);
        HXmlRpcValue* value = m_values.back();
        // From here until it is attached, the value belongs to this function alone, which is why
        // the catch block deletes it.
        m_values.pop_back();
        try {
            // A value that got no content, as in "<value></value>", becomes an empty string.
            if (value->GetKind() == kXmlRpcUnset) value->SetValue(HString());
            if (!m_values.empty()) {
                HXmlRpcValue* parent = m_values.back();
                bool attached = false;
                if (parent->GetKind() == kXmlRpcArray)
                    attached = parent->AppendItem(value);
                else if (parent->GetKind() == kXmlRpcStruct)
                    attached = parent->AddMember(value->GetName().GetText(), value);
                // Also reached by a struct member without a name, which AddMember refuses.
                if (!attached) Fail(MarkupError::RpcUnexpectedElement);
            } else {
                // The fault value takes this path too and becomes a parameter.
                if (m_message == nullptr) Fail(MarkupError::RpcNoMethodName);
                m_message->AddParam(value);
            }
        } catch (...) {
            delete value;
            throw;
        }
    }
    // Checked when the root element closes: no value may be left open and there must be a message
    // to hand over.
    if (m_states.empty() && (!m_values.empty() || m_message == nullptr)) Fail(MarkupError::RpcUnexpectedElement);
    return 1;
}

void HXmlRpcEventHandler::OnXmlEndDocument(HXmlParser*) {}

// ---------------------------------------------------------------- entry

namespace {

// The handler lives on the stack, so when the parse throws, its destructor frees the message and
// all open values; TakeMessage is reached only after a parse that did not throw.
HXmlRpcMessage* Parse(const char* text, HBasicInputIterator<unsigned char>& input)
{
    HXmlParser parser;
    HXmlRpcEventHandler handler;
    parser.XmlSetAllHandlers(&handler);
    parser.XmlParse(text, input);
    return handler.TakeMessage();
}

}  // namespace

HXmlRpcMessage* ParseXmlRpcFile(const char* path)
{
    HFile file;
    // Binary mode hands the bytes to the parser unchanged, and the share mode lets others keep
    // using the file meanwhile.
    if (!file.Open(path, kFileRead | kFileShareDenyNone | kFileBinary, nullptr)) return nullptr;
    HByteFileIterator input(file);
    // The file closes with its object, also when the parse throws.
    return Parse(nullptr, input);
}

HXmlRpcMessage* ParseXmlRpcText(const char* text, int length)
{
    // The iterator supplies the bytes; the pointer goes to the parser as well, where the file
    // variant passes null.
    HByteStringIterator input(text, length);
    return Parse(text, input);
}
