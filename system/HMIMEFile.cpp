/*
 * Turns an assigned file name into a content type and hands its parts back to templates as text,
 * through one static result value shared by all objects of the class.
 */
#include "system/HMIMEFile.h"

#include "core/HValue.h"
#include "core/TextUtils.h"

namespace {

// The result value of the family: callers copy it before the next call.
HValue& GetMimeResult()
{
    static HValue result;
    return result;
}

}  // namespace

const HValue& HMIMEFile::GetProperty(const char* name)
{
    // Both halves of the type must be present, so that "Type" never reads as a torn text such as
    // "application/" with nothing after the slash.
    if (name == nullptr || m_type.set != 1 || m_type.type.IsEmpty() || m_type.subtype.IsEmpty())
        return HValue::GetEmptyValue();
    HString text;
    if (CompareNoCase(name, "Type") == 0)
        text.Format("%s/%s", m_type.type.GetText(), m_type.subtype.GetText());
    else if (CompareNoCase(name, "MainType") == 0)
        text = m_type.type;
    else if (CompareNoCase(name, "SubType") == 0)
        text = m_type.subtype;
    else if (CompareNoCase(name, "Ext") == 0)
        text = m_type.extension;
    else
        return HValue::GetEmptyValue();
    return GetMimeResult().SetString(text);
}

int HMIMEFile::SetProperty(const char* name, const HValue& value)
{
    if (name != nullptr && CompareNoCase(name, "FileName") == 0)
        m_type.SetFromFileName(value.GetText());
    return 0;
}
