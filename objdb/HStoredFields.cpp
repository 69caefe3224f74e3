#include "objdb/HStoredFields.h"

#include <cstring>

#include "core/HDatabaseBuffer.h"

// A read position over a record's bytes (little-endian words).
struct HStoredFields::Cursor {
    const unsigned char* at;
    const unsigned char* end;
    // GetArchiveMaxStringLength, read once a record.
    int32_t maxLength;

    int32_t Left() const { return static_cast<int32_t>(end - at); }
    uint32_t Word()
    {
        const uint32_t word = uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
        at += 4;
        return word;
    }
    uint32_t Half()
    {
        const uint32_t half = uint32_t(at[0]) | uint32_t(at[1]) << 8;
        at += 2;
        return half;
    }
};

namespace {

using Cursor = HStoredFields::Cursor;

// An archived name at the cursor, in HDatabaseBuffer::ReadString's forms and
// limits, its bytes not yet looked at; the cursor moves past it. False where
// ReadString would overflow.
[[gnu::always_inline]] inline bool ReadNameBytes(Cursor& cursor, const char*& bytes, int32_t& length)
{
    length = 0;
    if (cursor.Left() < 4)
        return false;
    const uint32_t word = cursor.Word();
    const bool currentForm = word + 0x20000u <= 0xFFFFu;
    int32_t n = static_cast<int32_t>(word);
    if (currentForm) {
        if (cursor.Left() < 2)
            return false;
        n = static_cast<int32_t>((cursor.Half() << 16) | (word & 0xFFFFu));
    }
    bytes = reinterpret_cast<const char*>(cursor.at);
    if (n <= 0)
        return true;
    const int32_t maxLength = cursor.maxLength;
    if ((maxLength > 0 && maxLength < n) || cursor.Left() < n)
        return false;
    length = n;
    cursor.at += n;
    return true;
}

// A name with a zero byte is refused: the maps would cut it there.
bool HasNoZero(const char* bytes, int32_t length) { return std::memchr(bytes, 0, size_t(length)) == nullptr; }

// The same, the name's bytes checked.
bool ReadName(Cursor& cursor, const char*& bytes, int32_t& length)
{
    if (!ReadNameBytes(cursor, bytes, length))
        return false;
    if (!HasNoZero(bytes, length)) {
        length = 0;
        return false;
    }
    return true;
}

// Moves past one archived value as HValue::Read would read it; false where
// that read would overflow, refuse the length or meet an unknown type.
[[gnu::always_inline]] inline bool SkipValue(Cursor& cursor)
{
    if (cursor.Left() < 4)
        return false;
    int32_t width = 0;
    switch (static_cast<int32_t>(cursor.Word())) {
    case HValue::kEmpty: width = 0; break;
    case HValue::kInt:
    case HValue::kTimeStamp:
    case HValue::kDate:
    case HValue::kTime: width = 4; break;
    case HValue::kDouble:
    case HValue::kDateTime: width = 8; break;
    case HValue::kString: {
        if (cursor.Left() < 4)
            return false;
        const uint32_t word = cursor.Word();
        width = static_cast<int32_t>(word);
        if ((word >> 16) == 0xFFFE) {
            if (cursor.Left() < 2)
                return false;
            width = static_cast<int32_t>((cursor.Half() << 16) | (word & 0xFFFFu));
        }
        const int32_t maxLength = cursor.maxLength;
        if (maxLength > 0 && maxLength < width)
            return false;
        if (width < 0)
            width = 0;
        break;
    }
    default: return false;
    }
    if (cursor.Left() < width)
        return false;
    cursor.at += width;
    return true;
}

// A name and a 32-bit word: an object item, and the start and the kind of
// a relation item.
bool ReadNameAndWord(Cursor& cursor, const char*& name, int32_t& length)
{
    if (!ReadName(cursor, name, length) || cursor.Left() < 4)
        return false;
    cursor.Word();
    return true;
}

}  // namespace

HStoredFields::HStoredFields(std::initializer_list<const char*> kept, std::initializer_list<const char*> watched)
    : m_values(kept.size())
{
    for (const char* name : kept) {
        const int32_t length = int32_t(std::strlen(name));
        const bool first = FindName(m_kept, name, length) < 0;
        m_kept.push_back({name, length, first});
    }
    for (const char* name : watched)
        m_watched.push_back({name, int32_t(std::strlen(name))});
}

namespace {

// The kept name equals the bytes without regard to the case of ASCII
// letters; a byte beyond ASCII never equals. Names are looked up for every
// property of every record a search reads: this is inline rather than
// strncasecmp, the lengths compared first.
inline bool SameAsciiName(const char* kept, int32_t keptLength, const char* bytes, int32_t length)
{
    if (keptLength != length)
        return false;
    for (int32_t i = 0; i < length; ++i) {
        unsigned char a = static_cast<unsigned char>(bytes[i]);
        unsigned char b = static_cast<unsigned char>(kept[i]);
        if (a >= 0x80 || b >= 0x80)
            return false;
        if (a >= 'A' && a <= 'Z')
            a = static_cast<unsigned char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z')
            b = static_cast<unsigned char>(b - 'A' + 'a');
        if (a != b)
            return false;
    }
    return true;
}

}  // namespace

const HValue& HStoredFields::GetProperty(const char* name)
{
    if (name == nullptr)
        return HValue::GetEmptyValue();
    // The kept names are literals, and callers mostly pass the same ones:
    // the same pointer is the same name, with no bytes to compare. (Only
    // the first of names that compare equal holds the value.)
    for (size_t i = 0; i < m_kept.size(); ++i)
        if (m_kept[i].text == name && m_kept[i].first)
            return m_values[i];
    const int32_t length = static_cast<int32_t>(std::strlen(name));
    // Other callers ask with the same few texts (a search's places) for
    // every record: the name found for a text before is checked first.
    for (const Asked& asked : m_asked) {
        if (asked.name != name)
            continue;
        const Name& kept = m_kept[size_t(asked.kept)];
        if (SameAsciiName(kept.text, kept.length, name, length))
            return m_values[size_t(asked.kept)];
        break;
    }
    const int kept = FindName(m_kept, name, length);
    if (kept < 0)
        return HValue::GetEmptyValue();
    m_asked[m_askedNext] = {name, kept};
    m_askedNext = (m_askedNext + 1) % m_asked.size();
    return m_values[size_t(kept)];
}

int HStoredFields::FindName(const std::vector<Name>& names, const char* bytes, int32_t length)
{
    // A stored name that is not plain ASCII never equals a kept one, even
    // where the bytes would compare equal without regard to case.
    for (size_t i = 0; i < names.size(); ++i)
        if (SameAsciiName(names[i].text, names[i].length, bytes, length))
            return static_cast<int>(i);
    return -1;
}

bool HStoredFields::ReadRecord(const void* bytes, int32_t length, uint32_t oid)
{
    for (HValue& value : m_values)
        value.Clear();
    m_class.clear();
    m_watchedFound = false;
    if (bytes == nullptr || length < 8)
        return false;
    const auto* start = static_cast<const unsigned char*>(bytes);
    Cursor cursor{start, start + length, GetArchiveMaxStringLength()};
    if (static_cast<int32_t>(cursor.Word()) != length || cursor.Word() != oid)
        return false;
    const char* name = nullptr;
    int32_t nameLength = 0;
    if (!ReadName(cursor, name, nameLength))
        return false;
    m_class.assign(name, size_t(nameLength));
    // The kept values are read by the values' own reader.
    HDatabaseBuffer buffer;
    buffer.Attach(bytes, length);
    try {
        return ReadProperties(cursor, buffer) && ReadObjects(cursor);
    } catch (...) {
        // The plain read meets the same damage and reports it.
        return false;
    }
}

bool HStoredFields::ReadProperties(Cursor& cursor, HDatabaseBuffer& buffer)
{
    if (cursor.Left() < 4)
        return false;
    const auto* start = reinterpret_cast<const unsigned char*>(buffer.GetData());
    const int32_t count = static_cast<int32_t>(cursor.Word());
    for (int32_t i = 0; i < count; ++i) {
        const char* name = nullptr;
        int32_t length = 0;
        if (!ReadNameBytes(cursor, name, length))
            return false;
        if (size_t(i) >= m_seen.size())
            m_seen.resize(size_t(i) + 1);
        SeenName& seen = m_seen[size_t(i)];
        // A name equal to the one seen here before was checked then.
        if (seen.name.size() != size_t(length) || std::memcmp(seen.name.data(), name, size_t(length)) != 0) {
            if (!HasNoZero(name, length))
                return false;
            seen.name.assign(name, size_t(length));
            seen.kept = FindName(m_kept, name, length);
        }
        const int kept = seen.kept;
        if (kept < 0) {
            if (!SkipValue(cursor))
                return false;
        } else {
            buffer.SetPosition(static_cast<int32_t>(cursor.at - start));
            m_values[size_t(kept)].Read(buffer);
            cursor.at = start + buffer.GetPosition();
        }
    }
    return true;
}

bool HStoredFields::ReadObjects(Cursor& cursor)
{
    const char* name = nullptr;
    int32_t length = 0;
    if (cursor.Left() < 4)
        return false;
    int32_t count = static_cast<int32_t>(cursor.Word());
    for (int32_t i = 0; i < count; ++i) {
        if (!ReadNameAndWord(cursor, name, length))
            return false;
        if (FindName(m_watched, name, length) >= 0)
            m_watchedFound = true;
    }
    // The relations, as the plain read goes through them: a damaged one
    // fails that read, so it is not passed over here either.
    if (cursor.Left() < 4)
        return false;
    count = static_cast<int32_t>(cursor.Word());
    for (int32_t i = 0; i < count; ++i)
        if (!ReadNameAndWord(cursor, name, length) || !ReadNameAndWord(cursor, name, length) || !SkipValue(cursor))
            return false;
    return true;
}
