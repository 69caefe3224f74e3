/*
 * Supplies the bytes of a zip entry by looking up a mail part through two properties and decoding
 * it into m_buffer. GetData decodes afresh on each call and hands out a pointer into that buffer,
 * which holds until ReleaseData or the next read clears it.
 */
#include "mailnet/HZipMailFileMemoryProvider.h"

#include "core/HException.h"
#include "mailnet/HFileMail.h"
#include "mailnet/HMailPart.h"
#include "mailnet/PropertyNames.h"

void HZipMailFileMemoryProvider::GetData(const void** data, int* length)
{
    ReadPart();
    *data = m_buffer.data;
    *length = static_cast<int>(m_buffer.length);
}

void HZipMailFileMemoryProvider::ReleaseData() { m_buffer.Clear(); }

void HZipMailFileMemoryProvider::ReadPart()
{
    m_buffer.Clear();
    const HValue& mailValue = GetProperty(MimeProp::MailFile);
    HObject* object = mailValue.GetType() == HValue::kObject ? mailValue.GetObject() : nullptr;
    // A null object casts to null, so the one check below covers both a wrong value type and a
    // wrong class.
    HFileMail* mail = dynamic_cast<HFileMail*>(object);
    if (mail == nullptr)
        throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
    // The text form, so that a path like "1" that arrived typed as an
    // integer still names its part.
    const HString path = GetProperty(MimeProp::MultipartPath).GetText();
    HMailPart* part = dynamic_cast<HMailPart*>(mail->GetPartFromPath(path.GetText()));
    if (part == nullptr || !part->DecodeContents(m_buffer)) {
        // A failed decode may have left bytes behind, so they are dropped before the throw.
        m_buffer.Clear();
        throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
    }
}
