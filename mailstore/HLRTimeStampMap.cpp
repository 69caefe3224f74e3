#include "mailstore/HLRTimeStampMap.h"

#include "core/TextUtils.h"
#include "mailstore/MailStoreClasses.h"
#include "system/HSystem.h"

// ---- HLRTimeStampCollection --------------------------------------------------------------

HLRTimeStampCollection::~HLRTimeStampCollection() = default;

const HValue& HLRTimeStampCollection::GetProperty(const char* name)
{
    if (SameName(name, "Warning"))
        return GetSharedResultValue().SetInt(m_warning != 0 ? 1 : 0);
    return HBTreeCollection<HTimeStampItem>::GetProperty(name);
}

int HLRTimeStampCollection::SetProperty(const char* name, const HValue& value)
{
    if (SameName(name, "Warning")) {
        m_warning = value.GetInt();
        return 1;
    }
    return HBTreeCollection<HTimeStampItem>::SetProperty(name, value);
}

const HValue& HLRTimeStampCollection::CallMethod(const char* name, HArgs& arguments)
{
    // The reply ids are kept for the pages that pass them; the rows do not
    // depend on them.
    if (SameName(name, "SetReplyIDs"))
        m_replyIds.clear();
    (void)arguments;
    return HValue::GetEmptyValue();
}

bool HLRTimeStampCollection::AcceptEntry(const HTimeStampItem*) { return true; }

// ---- HLRTimeStampMap ---------------------------------------------------------------------------

HLRTimeStampMap::HLRTimeStampMap(HDatabase* database) : HTimeStampMap(database), m_cursor(this)
{
    RegisterMailStoreClasses();
}

HLRTimeStampMap::~HLRTimeStampMap() = default;

const HValue& HLRTimeStampMap::GetProperty(const char* name)
{
    if (SameName(name, "Size") || SameName(name, "Count")) {
        m_answer.SetInt(m_count);
        return m_answer;
    }
    return HValue::GetEmptyValue();
}

int HLRTimeStampMap::SetProperty(const char* name, const HValue& value)
{
    if (SameName(name, "Count"))
        Recount();
    return HTimeStampMap::SetProperty(name, value);
}

const HValue& HLRTimeStampMap::CallMethod(const char* name, HArgs& arguments)
{
    (void)arguments;
    if (SameName(name, "GetOverCount")) {
        m_answer.SetInt(GetOverCount(GetSystem().GetRequestTime()));
        return m_answer;
    }
    return HValue::GetEmptyValue();
}

void HLRTimeStampMap::Recount()
{
    HTimeStampMap::Recount();
    SetModified();
}

int32_t HLRTimeStampMap::GetOverCount(int32_t timeStamp)
{
    SetReverse(1);
    HValue key;
    key.SetTimeStamp(timeStamp);
    if (!Seek(key, 0))
        return 0;
    int32_t count = 0;
    while (HasNext()) {
        Node* node = nullptr;
        if (NextItem(node) == nullptr)
            break;
        count++;
    }
    return count;
}

// ---- HLRTimeStampRelation -----------------------------------------------------------------

void* HLRTimeStampRelation::GetInterface(int kind)
{
    if (kind == kInterfaceRelation)
        return static_cast<HRelation*>(this);
    return HLRTimeStampMap::GetInterface(kind);
}
