/*
 * Builds the transient divider nodes of a mail list page from stored dividers. Load gets the
 * stored list through the virtual GetStoredDividers and hands it with the current time to
 * LoadFrom, which fills a new node per divider, has ComputeMoment place it in time and inserts it
 * in sorted order. A page then walks the nodes through the collection and iterator faces, both
 * served by the list object itself. GetIterator has to come before HasNext and GetNext, because it
 * sets the one cursor they share.
 */
#include "app/HDividerList.h"

#include <cstdint>
#include <cstring>

#include "app/PropertyNames.h"
#include "core/FileSystem.h"
#include "core/HDateTime.h"
#include "core/TextUtils.h"
#include "objdb/HPropertyTable.h"

namespace {

// Accepts the value kinds that carry a calendar date; a plain time is refused. A time stamp is
// turned into local time first, so the result is the local day. out may have been written even
// when the answer is false.
bool DateOf(const HValue& value, HDate& out)
{
    switch (value.GetType()) {
    case HValue::kDate:
    case HValue::kDateTime:
        out = value.GetDateTime().date;
        return out.IsValid();
    case HValue::kTimeStamp: {
        HDateTime local;
        if (!local.SetTimeStamp(value.GetTimeStampRef()))
            return false;
        out = local.date;
        return out.IsValid();
    }
    default:
        return false;
    }
}

// Counterpart of DateOf, refusing a plain date. Hour and minute are checked but seconds are not,
// since ComputeMoment goes on with hour and minute alone.
bool TimeOf(const HValue& value, HTime& out)
{
    switch (value.GetType()) {
    case HValue::kTime:
        out = value.GetTime();
        break;
    case HValue::kDateTime:
        out = value.GetDateTime().time;
        break;
    case HValue::kTimeStamp: {
        HDateTime local;
        if (!local.SetTimeStamp(value.GetTimeStampRef()))
            return false;
        out = local.time;
        break;
    }
    default:
        return false;
    }
    return out.IsValidHour() && out.IsValidMinute();
}

// Fixes the second at 0, so moments fall on whole minutes. A date or time the stamp refuses gives
// 0, the same answer ComputeMoment uses for a divider without a moment.
int32_t Seconds(const HDate& date, int hour, int minute)
{
    HTimeStamp stamp;
    if (!stamp.Set(date.year, date.month, date.day, hour, minute, 0))
        return 0;
    return stamp.GetSeconds();
}

// The local date and time of seconds; false when they cannot be converted.
bool LocalOf(int64_t seconds, HDateTime& out)
{
    // The range test must come before the narrowing cast, which would otherwise turn an oversized
    // count into an unrelated date.
    if (seconds < 0 || seconds > INT32_MAX)
        return false;
    return out.SetTimeStamp(static_cast<int32_t>(seconds));
}

}  // namespace

// ---- HDividerNode -------------------------------------------------------------

HDividerNode::HDividerNode() : HTmpObject(0) {}

HDividerNode::~HDividerNode() = default;

// The divider's own names; every other name is a temporary property.
struct HDividerNodeProperties {
    using D = HDividerNode;
    // The field is a plain integer; SetTimeStamp gives the page a value of the time stamp kind
    // instead.
    static const HValue& TimeStamp(D& d, const char*, HValue& out) { return out.SetTimeStamp(d.timeStamp); }

    static constexpr HPropertyTable kTable{{
        PropertyMemberReadOnly<&D::dvid>(AppProp::DVID),
        PropertyMemberReadOnly<&D::enabled>(AppProp::Enabled),
        PropertyMember<&D::done>(AppProp::Done),
        PropertyMemberReadOnly<&D::name>(AppProp::Name),
        PropertyMemberReadOnly<&D::message>(AppProp::Message),
        PropertyMemberReadOnly<&D::color>(AppProp::Color),
        PropertyComputed<D>(AppProp::TimeStamp, HValue::kTimeStamp, &TimeStamp),
    }};
};

const HValue& HDividerNode::GetProperty(const char* name)
{
    const HValue* answer = nullptr;
    if (HDividerNodeProperties::kTable.TryGet(*this, name, m_result, answer))
        return *answer;
    return HTmpObject::GetProperty(name);
}

int HDividerNode::SetProperty(const char* name, const HValue& value)
{
    int result = 0;
    if (HDividerNodeProperties::kTable.TrySet(*this, name, value, result))
        return result;
    return HTmpObject::SetProperty(name, value);
}

// ---- HDividerList -------------------------------------------------------------

HDividerList::HDividerList() = default;

HDividerList::~HDividerList() = default;

void* HDividerList::GetInterface(int kind)
{
    // The cast matters: with several bases the collection part may sit at another address than the
    // object, and LoadFrom casts such a void pointer straight back to HCollection.
    if (kind == kInterfaceCollection)
        return static_cast<HCollection*>(this);
    return nullptr;
}

const HValue& HDividerList::GetProperty(const char*) { return HValue::GetEmptyValue(); }

int HDividerList::SetProperty(const char*, const HValue&) { return 0; }

const HValue& HDividerList::CallMethod(const char*, HArgs&) { return HValue::GetEmptyValue(); }

HObject* HDividerList::GetStoredDividers(int32_t) { return nullptr; }

void HDividerList::Load(int32_t aid, bool reverse)
{
    HObject* dividers = GetStoredDividers(aid);
    if (dividers != nullptr)
        LoadFrom(dividers, GetCurrentTimeStamp(), reverse);
}

// The three fixed positions are tried first, ignoring case; any other "Position" text, an empty
// one included, is treated as relative to now.
int32_t HDividerList::ComputeMoment(HObject* divider, int32_t now)
{
    HDateTime current;
    if (!current.SetTimeStamp(now))
        return 0;
    const HString position = PropertyString(divider, AppProp::Position);
    HDate date;
    HTime time;
    if (position.CompareNoCase("Date") == 0) {
        if (!DateOf(divider->GetProperty(AppProp::FixedDate), date))
            return 0;
        return Seconds(date, 0, 0);
    }
    if (position.CompareNoCase("Time") == 0) {
        if (!TimeOf(divider->GetProperty(AppProp::FixedTime), time))
            return 0;
        date = current.date;
        // Picks the latest occurrence that is not in the future. At 09:30 (570 minutes) a divider
        // for 10:15 (615) belongs to yesterday and one for 08:00 (480) to today; an equal minute
        // stays today.
        const int nowMinutes = current.time.hour * 60 + current.time.minute;
        if (nowMinutes < time.hour * 60 + time.minute)
            date.PrevDay();
        return Seconds(date, time.hour, time.minute);
    }
    if (position.CompareNoCase("DateTime") == 0) {
        if (!DateOf(divider->GetProperty(AppProp::FixedDate), date) || !TimeOf(divider->GetProperty(AppProp::FixedTime), time))
            return 0;
        return Seconds(date, time.hour, time.minute);
    }

    // Held in 64 bits because the product with the unit's seconds can outgrow 32: 24856 days
    // already exceed a signed 32-bit count.
    const int64_t units = divider->GetProperty(AppProp::Value).GetDWord();
    const HString unit = PropertyString(divider, AppProp::Unit);
    HDateTime moment;
    if (unit.CompareNoCase("Hour") == 0) {
        if (!LocalOf(static_cast<int64_t>(now) - units * 3600, moment))
            return 0;
        // Cut down to the full hour: 3 hours back from 14:35 is 11:35, which gives 11:00.
        return Seconds(moment.date, moment.time.hour, 0);
    }
    if (unit.CompareNoCase("Day") == 0) {
        if (!LocalOf(static_cast<int64_t>(now) - units * 86400, moment))
            return 0;
        // Cut down to midnight: 2 days back from 10 May 14:35 gives 8 May 00:00.
        return Seconds(moment.date, 0, 0);
    }
    // An unknown unit cannot be placed back in time: the divider stands at
    // the current minute, so that it still shows up in a sensible place.
    return Seconds(current.date, current.time.hour, current.time.minute);
}

void HDividerList::LoadFrom(HObject* dividers, int32_t now, bool reverse)
{
    HCollection* collection =
        dividers == nullptr ? nullptr : static_cast<HCollection*>(dividers->GetInterface(kInterfaceCollection));
    if (collection == nullptr)
        return;
    HIterator* it = collection->GetIterator();
    while (it != nullptr && it->HasNext()) {
        HObject* divider = it->GetNext();
        if (divider == nullptr)
            continue;
        HDividerNode* node = new HDividerNode();
        node->dvid = divider->GetOID();
        node->name = PropertyString(divider, AppProp::Name);
        node->message = PropertyString(divider, AppProp::Message);
        node->color = PropertyString(divider, AppProp::Color);
        node->enabled = divider->GetProperty(AppProp::Enabled).GetInt();
        node->timeStamp = ComputeMoment(divider, now);

        // Stable insertion: equal moments keep the stored order.
        HPosition pos = m_nodes.GetHeadPosition();
        HPosition before = nullptr;
        while (pos != nullptr) {
            HPosition here = pos;
            const HDividerNode* other = m_nodes.GetNext(pos);
            // The strict comparison lets a node pass its equals. With 300, 200, 100 in the list, a
            // new 200 stops at 100 and lands behind the older 200; reversed, the list ascends and
            // the search stops at the first larger moment.
            const bool goesBefore =
                reverse ? other->timeStamp > node->timeStamp : other->timeStamp < node->timeStamp;
            if (goesBefore) {
                before = here;
                break;
            }
        }
        // The node belongs to this function until the list has taken it, so a failed insertion has
        // to delete it before passing the exception on.
        try {
            if (before != nullptr)
                m_nodes.InsertBefore(before, node);
            else
                m_nodes.AddTail(node);
        } catch (...) {
            delete node;
            throw;
        }
    }
}

int HDividerList::GetCount() { return static_cast<int>(m_nodes.GetCount()); }

int HDividerList::IsEmpty() { return m_nodes.GetCount() == 0 ? 1 : 0; }

HObject* HDividerList::AddNew() { return m_nodes.AddNew(); }

void HDividerList::RemoveAll()
{
    m_nodes.RemoveAll();
    // The cursor may still point at a removed node, so it is cleared and HasNext answers 0 until
    // the next GetIterator.
    m_cursor = nullptr;
}

HObject* HDividerList::GetHead() { return m_nodes.GetHead(); }

HIterator* HDividerList::GetIterator()
{
    // Restarts the shared cursor, so two nested walks over the same list would disturb each other.
    m_cursor = m_nodes.GetHeadPosition();
    return this;
}

int HDividerList::HasNext() { return m_cursor != nullptr ? 1 : 0; }

HObject* HDividerList::GetNext()
{
    if (m_cursor == nullptr)
        return nullptr;
    return m_nodes.GetNext(m_cursor);
}
