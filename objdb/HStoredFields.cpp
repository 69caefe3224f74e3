#include "objdb/HStoredFields.h"

#include <strings.h>

#include <cstring>

#include "core/HDatabaseBuffer.h"

namespace {

// An archived name at the cursor, in HDatabaseBuffer::ReadString's forms and
// limits; the cursor moves past it. False where ReadString would overflow,
// and for a name with a zero byte (the maps would cut it there).
bool ReadNameBytes(HDatabaseBuffer& buffer, const char*& bytes, int32_t& length)
{
    length = 0;
    if (buffer.GetRemaining() < 4)
        return false;
    const uint32_t word = static_cast<uint32_t>(buffer.ReadInt32());
    const bool currentForm = word + 0x20000u <= 0xFFFFu;
    int32_t n = static_cast<int32_t>(word);
    if (currentForm) {
        if (buffer.GetRemaining() < 2)
            return false;
        const uint32_t high = static_cast<uint32_t>(buffer.ReadInt16());
        n = static_cast<int32_t>((high << 16) | (word & 0xFFFFu));
    }
    bytes = buffer.GetCursor();
    if (n <= 0)
        return true;
    const int32_t maxLength = GetArchiveMaxStringLength();
    if ((maxLength > 0 && maxLength < n) || buffer.GetRemaining() < n)
        return false;
    if (std::memchr(bytes, 0, size_t(n)) != nullptr)
        return false;
    length = n;
    buffer.SetPosition(buffer.GetPosition() + n);
    return true;
}

// Moves past one archived value as HValue::Read would read it; false where
// that read would overflow, refuse the length or meet an unknown type.
bool SkipValue(HDatabaseBuffer& buffer, HValue& scratch)
{
    if (buffer.GetRemaining() < 4)
        return false;
    const int32_t at = buffer.GetPosition();
    const int32_t type = buffer.ReadInt32();
    if (type != HValue::kString) {
        if (type < HValue::kEmpty || type > HValue::kDateTime)
            return false;
        // The fixed widths read without making anything.
        buffer.SetPosition(at);
        scratch.Read(buffer);
        return true;
    }
    if (buffer.GetRemaining() < 4)
        return false;
    const int32_t word = buffer.ReadInt32();
    int32_t length = word;
    if ((static_cast<uint32_t>(word) >> 16) == 0xFFFE) {
        if (buffer.GetRemaining() < 2)
            return false;
        const uint32_t high = static_cast<uint32_t>(buffer.ReadInt16());
        length = static_cast<int32_t>((high << 16) | (static_cast<uint32_t>(word) & 0xFFFF));
    }
    const int32_t maxLength = GetArchiveMaxStringLength();
    if (maxLength > 0 && maxLength < length)
        return false;
    if (length <= 0)
        return true;
    if (buffer.GetRemaining() < length)
        return false;
    buffer.SetPosition(buffer.GetPosition() + length);
    return true;
}

}  // namespace

HStoredFields::HStoredFields(std::initializer_list<const char*> kept, std::initializer_list<const char*> watched)
    : m_values(kept.size())
{
    for (const char* name : kept)
        m_kept.push_back({name, int32_t(std::strlen(name))});
    for (const char* name : watched)
        m_watched.push_back({name, int32_t(std::strlen(name))});
}

const HValue& HStoredFields::GetProperty(const char* name)
{
    if (name == nullptr)
        return HValue::GetEmptyValue();
    for (size_t i = 0; i < m_kept.size(); ++i)
        if (strcasecmp(m_kept[i].text, name) == 0)
            return m_values[i];
    return HValue::GetEmptyValue();
}

int HStoredFields::FindName(const std::vector<Name>& names, const char* bytes, int32_t length)
{
    int found = -1;
    for (size_t i = 0; i < names.size() && found < 0; ++i)
        if (names[i].length == length && strncasecmp(names[i].text, bytes, size_t(length)) == 0)
            found = static_cast<int>(i);
    // A stored name that is not plain ASCII never equals a kept one, even
    // where the bytes would compare equal without regard to case.
    for (int32_t i = 0; found >= 0 && i < length; ++i)
        if (static_cast<unsigned char>(bytes[i]) >= 0x80)
            found = -1;
    return found;
}

bool HStoredFields::ReadRecord(const void* bytes, int32_t length, uint32_t oid)
{
    for (HValue& value : m_values)
        value.Clear();
    m_class.clear();
    m_watchedFound = false;
    if (bytes == nullptr || length < 8)
        return false;
    HDatabaseBuffer buffer;
    buffer.Attach(bytes, length);
    try {
        if (buffer.ReadInt32() != length || buffer.ReadUInt32() != oid)
            return false;
        const char* name = nullptr;
        int32_t nameLength = 0;
        if (!ReadNameBytes(buffer, name, nameLength))
            return false;
        m_class.assign(name, size_t(nameLength));
        return ReadProperties(buffer) && ReadObjects(buffer);
    } catch (...) {
        // The plain read meets the same damage and reports it.
        return false;
    }
}

bool HStoredFields::ReadProperties(HDatabaseBuffer& buffer)
{
    if (buffer.GetRemaining() < 4)
        return false;
    const int32_t count = buffer.ReadInt32();
    HValue scratch;
    for (int32_t i = 0; i < count; ++i) {
        const char* name = nullptr;
        int32_t length = 0;
        if (!ReadNameBytes(buffer, name, length))
            return false;
        const int kept = FindName(m_kept, name, length);
        if (kept < 0) {
            if (!SkipValue(buffer, scratch))
                return false;
        } else {
            m_values[size_t(kept)].Read(buffer);
        }
    }
    return true;
}

bool HStoredFields::ReadObjects(HDatabaseBuffer& buffer)
{
    // A name and a 32-bit word: an object item, and the start and the kind
    // of a relation item.
    auto nameAndWord = [&buffer](const char*& name, int32_t& length) {
        if (!ReadNameBytes(buffer, name, length) || buffer.GetRemaining() < 4)
            return false;
        buffer.ReadUInt32();
        return true;
    };
    const char* name = nullptr;
    int32_t length = 0;
    if (buffer.GetRemaining() < 4)
        return false;
    int32_t count = buffer.ReadInt32();
    for (int32_t i = 0; i < count; ++i) {
        if (!nameAndWord(name, length))
            return false;
        if (FindName(m_watched, name, length) >= 0)
            m_watchedFound = true;
    }
    // The relations, as the plain read goes through them: a damaged one
    // fails that read, so it is not passed over here either.
    if (buffer.GetRemaining() < 4)
        return false;
    count = buffer.ReadInt32();
    HValue scratch;
    for (int32_t i = 0; i < count; ++i)
        if (!nameAndWord(name, length) || !nameAndWord(name, length) || !SkipValue(buffer, scratch))
            return false;
    return true;
}
