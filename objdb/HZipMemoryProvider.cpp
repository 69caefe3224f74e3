/*
 * Holds named values for a zip entry and, for file entries, loads the file named by one of them
 * when the data is asked for. GetData fills the buffer and hands out a pointer into it, which
 * ReleaseData ends.
 */
#include "objdb/HZipMemoryProvider.h"

#include <cstring>

#include "core/HException.h"
#include "core/HFile.h"
#include "objdb/PropertyNames.h"

HZipMemoryProvider::~HZipMemoryProvider() = default;

const HValue& HZipMemoryProvider::GetProperty(const char* name)
{
    const char* key = name != nullptr ? name : "";
    for (const auto& property : m_properties) {
        if (property.first == key) {
            // Copied so that the caller's reference does not point into the vector, which a later
            // AddProperty may reallocate.
            m_result = property.second;
            return m_result;
        }
    }
    return HValue::GetEmptyValue();
}

void HZipMemoryProvider::AddProperty(const char* name, const HValue& value)
{
    const char* key = name != nullptr ? name : "";
    for (const auto& property : m_properties) {
        if (property.first == key)
            return;
    }
    m_properties.emplace_back(key, value);
}

void HZipFileMemoryProvider::GetData(const void** data, int* length)
{
    ReadFile();
    *data = m_buffer.data;
    *length = static_cast<int>(m_buffer.length);
}

void HZipFileMemoryProvider::ReleaseData() { m_buffer.Clear(); }

void HZipFileMemoryProvider::ReadFile()
{
    m_buffer.Clear();
    const HValue& path = GetProperty(ObjectProp::FilePath);
    const char* text = path.GetCString();
    HFile file;
    if (text == nullptr || *text == 0 || !file.Open(text, kFileRead | kFileBinary))
        throw HServerException(ServerError::Failed, __FILE__, __LINE__);
    try {
        const int32_t size = file.GetLength();
        // The size only prepares the buffer; a refusal without a recorded error is passed over,
        // and Append reports its own failure.
        if (size > 0 && !m_buffer.Reserve(static_cast<uint32_t>(size)) && m_buffer.error != HByteBuffer::kErrorNone)
            throw HBadAllocException();
        char piece[65536];
        // Reads to the end whatever the reported length: with full reads, 150000 bytes arrive as
        // 65536, 65536 and 18928.
        for (;;) {
            const int32_t got = file.Read(piece, sizeof piece);
            if (got <= 0)
                break;
            if (!m_buffer.Append(piece, static_cast<uint32_t>(got)))
                throw HBadAllocException();
        }
        file.Close();
    } catch (const HFileException&) {
        // Drops the part already read, so a failure leaves no half file behind.
        m_buffer.Clear();
        throw HServerException(ServerError::Failed, __FILE__, __LINE__);
    } catch (...) {
        m_buffer.Clear();
        throw;
    }
}
