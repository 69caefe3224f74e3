/*
 * Presents one archived period as an object that scripts can ask for its date and for whether an
 * id was archived. Load copies the id, date and both id lists out of the stored record, and the
 * later questions are answered from those copies.
 */
#include "app/HLRStorage.h"

#include <strings.h>

#include <algorithm>

#include "app/PropertyNames.h"
#include "objdb/HArgs.h"
#include "objdb/HCollection.h"
#include "objdb/HTarget.h"
#include "script/ScriptNames.h"

namespace {

// The object ids of the members of the record's relation, in relation order.
void ReadRelationIds(HTarget* target, const char* name, std::vector<uint32_t>& out)
{
    out = GetCollectionMemberIds(target->GetRelatedObject(name));
}

}  // namespace

const HValue& HLRStorage::GetProperty(const char* name)
{
    if (name != nullptr && strcasecmp(name, "Date") == 0) {
        // The answer lives in m_result, so the returned reference changes with the next "Date"
        // question.
        m_result.SetDate(m_date);
        return m_result;
    }
    return HValue::GetEmptyValue();
}

int HLRStorage::SetProperty(const char* name, const HValue& value)
{
    if (name == nullptr)
        return 0;
    if (strcasecmp(name, "Date") == 0) {
        m_date = value.GetDate().date;
        return 1;
    }
    if (strcasecmp(name, "ID") == 0) {
        m_id = value.GetDWord();
        return 1;
    }
    return 0;
}

const HValue& HLRStorage::CallMethod(const char* name, HArgs& arguments)
{
    if (name != nullptr && strcasecmp(name, "IsStored") == 0) {
        // The argument count is tested first, because a call without an id has no element 0 to
        // read.
        if (arguments.GetCount() == 0 || IsStored(arguments.GetAt(0).GetDWord()))
            return GetScriptTrueValue();
    }
    return HValue::GetEmptyValue();
}

bool HLRStorage::IsStored(uint32_t id) const
{
    return std::find(m_mails.begin(), m_mails.end(), id) != m_mails.end() ||
           std::find(m_forms.begin(), m_forms.end(), id) != m_forms.end();
}

void HLRStorage::Load(HObject* record)
{
    if (record == nullptr)
        return;
    m_id = record->GetOID();
    m_date = record->GetProperty(AppProp::Date).GetDate().date;
    // A record that is no HTarget has no relations to read; the id lists then stay as they were.
    if (HTarget* target = ToTarget(record)) {
        ReadRelationIds(target, "Mails", m_mails);
        ReadRelationIds(target, "Forms", m_forms);
    }
}
