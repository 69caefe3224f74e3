/*
 * Puts small property tables in front of the time stamp collection and map classes, so that a few
 * names are computed and other writes go on to the base class. The map answers its size from
 * m_count, which Recount refreshes, and can count entries by walking itself in reverse from a
 * given time. The relation class adds only its own interface to the map.
 */
#include "mailstore/HLRTimeStampMap.h"

#include "core/TextUtils.h"
#include "mailstore/MailStoreClasses.h"
#include "mailstore/PropertyNames.h"
#include "objdb/HPropertyTable.h"
#include "system/HSystem.h"

struct HLRTimeStampProperties {
    using C = HLRTimeStampCollection;
    using M = HLRTimeStampMap;
    // Reads as 0 or 1 whatever number was written: after a write of 5 the member holds 5 and the
    // property answers 1.
    static const HValue& Warning(C& c, const char*, HValue& out) { return out.SetInt(c.m_warning != 0 ? 1 : 0); }
    static int SetWarning(C& c, const char*, const HValue& value)
    {
        c.m_warning = value.GetInt();
        return 1;
    }
    static const HValue& Count(M& m, const char*, HValue& out) { return out.SetInt(m.m_count); }
    // A count written by a page makes the map count its entries first.
    static int Recount(M& m, const char* name, const HValue& value)
    {
        m.Recount();
        // Named with its class on purpose: the map's own SetProperty would find this handler in
        // the table again and never end.
        return m.HTimeStampMap::SetProperty(name, value);
    }

    static constexpr HPropertyTable kCollection{{
        PropertyComputed<C>(MailProp::Warning, HValue::kInt, &Warning, &SetWarning),
    }};
    // Both names read the same m_count, but only "Count" has a setter here.
    static constexpr HPropertyTable kMap{{
        PropertyComputed<M>(MailProp::Size, HValue::kInt, &Count),
        PropertyComputed<M>(MailProp::Count, HValue::kInt, &Count, &Recount),
    }};
};

// ---- HLRTimeStampCollection --------------------------------------------------------------

HLRTimeStampCollection::~HLRTimeStampCollection() = default;

const HValue& HLRTimeStampCollection::GetProperty(const char* name)
{
    const HValue* answer = nullptr;
    // A name missing from the table falls through to the base collection, so only "Warning" is
    // handled here.
    if (HLRTimeStampProperties::kCollection.TryGet(*this, name, GetSharedResultValue(), answer))
        return *answer;
    return HBTreeCollection<HTimeStampItem>::GetProperty(name);
}

int HLRTimeStampCollection::SetProperty(const char* name, const HValue& value)
{
    int result = 0;
    if (HLRTimeStampProperties::kCollection.TrySet(*this, name, value, result))
        return result;
    return HBTreeCollection<HTimeStampItem>::SetProperty(name, value);
}

// Whatever the name, the answer is the empty value, so a caller cannot tell from it whether the
// method is known.
const HValue& HLRTimeStampCollection::CallMethod(const char* name, HArgs& arguments)
{
    // The reply ids are kept for the pages that pass them; the rows do not
    // depend on them.
    if (SameName(name, "SetReplyIDs"))
        m_replyIds.clear();
    (void)arguments;
    return HValue::GetEmptyValue();
}

// Lets every entry through without looking at it, so even a null pointer would be accepted.
bool HLRTimeStampCollection::AcceptEntry(const HTimeStampItem*) { return true; }

// ---- HLRTimeStampMap ---------------------------------------------------------------------------

HLRTimeStampMap::HLRTimeStampMap(HDatabase* database) : HTimeStampMap(database), m_cursor(this)
{
    RegisterMailStoreClasses();
}

HLRTimeStampMap::~HLRTimeStampMap() = default;

// The result is built in m_answer, which CallMethod uses as well: copy a "GetOverCount" answer
// before reading a property of the same map.
const HValue& HLRTimeStampMap::GetProperty(const char* name)
{
    return HLRTimeStampProperties::kMap.Get(*this, name, m_answer);
}

int HLRTimeStampMap::SetProperty(const char* name, const HValue& value)
{
    int result = 0;
    if (HLRTimeStampProperties::kMap.TrySet(*this, name, value, result))
        return result;
    return HTimeStampMap::SetProperty(name, value);
}

const HValue& HLRTimeStampMap::CallMethod(const char* name, HArgs& arguments)
{
    (void)arguments;
    if (SameName(name, "GetOverCount")) {
        // The limit is the system's request time; arguments passed by the caller have no effect.
        m_answer.SetInt(GetOverCount(GetSystem().GetRequestTime()));
        return m_answer;
    }
    return HValue::GetEmptyValue();
}

void HLRTimeStampMap::Recount()
{
    HTimeStampMap::Recount();
    // Runs after every recount, even when the number comes out the same, so a recount always marks
    // the map as modified.
    SetModified();
}

// Seeks to the time stamp with the direction reversed and counts entries one by one until the walk
// ends, so the cost grows with the result. The walk uses the map's own position: another walk made
// through the same calls on this map would lose its place.
int32_t HLRTimeStampMap::GetOverCount(int32_t timeStamp)
{
    SetReverse(1);
    HValue key;
    key.SetTimeStamp(timeStamp);
    // A failed seek means there is no entry to start from, and the count is 0.
    if (!Seek(key, 0))
        return 0;
    int32_t count = 0;
    while (HasNext()) {
        Node* node = nullptr;
        // A null item ends the count early, even if HasNext promised one more.
        if (NextItem(node) == nullptr)
            break;
        count++;
    }
    return count;
}

// ---- HLRTimeStampRelation -----------------------------------------------------------------

void* HLRTimeStampRelation::GetInterface(int kind)
{
    // The cast picks the HRelation part of the object, as the caller gets a bare void pointer and
    // cannot adjust the address itself.
    if (kind == kInterfaceRelation)
        return static_cast<HRelation*>(this);
    return HLRTimeStampMap::GetInterface(kind);
}
