#include "system/HSystemCalendar.h"

#include "core/HString.h"
#include "objdb/HNamedItems.h"
#include "objdb/HProperty.h"
#include "script/HScriptHost.h"
#include "system/HSystem.h"

namespace {

// The value Week::GetAt and Year::GetNext answer in.
HValue& SharedResult()
{
    static HValue result;
    return result;
}

const char* const kWeekdayNames[7] = {
    "\xE6\x97\xA5",  // 日
    "\xE6\x9C\x88",  // 月
    "\xE7\x81\xAB",  // 火
    "\xE6\xB0\xB4",  // 水
    "\xE6\x9C\xA8",  // 木
    "\xE9\x87\x91",  // 金
    "\xE5\x9C\x9F",  // 土
};

void MoveDays(HDate& date, int days)
{
    for (; days > 0; --days)
        date.NextDay();
    for (; days < 0; ++days)
        date.PrevDay();
}

// The request argument of that name: from the list the web front
// registered with the system, else from the template language's host.
HProperty* FindRequestArgument(const char* name)
{
    HProperties* arguments = GetRequestArguments();
    if (arguments == nullptr)
        arguments = &GetScriptHost().GetRequestArguments();
    return arguments->Find(name, nullptr);
}

}  // namespace

// ---------------------------------------------------------------- shared

HSystemCalendar::HSystemCalendar(HCalendarOwner* owner) : m_owner(owner) {}

HSystemCalendar::~HSystemCalendar() = default;

void* HSystemCalendar::GetInterface(int kind)
{
    return kind == kInterfaceVector ? static_cast<HVector*>(this) : nullptr;
}

bool HSystemCalendar::IsName(const char* name, const char* expected)
{
    return name != nullptr && HString(name).CompareNoCase(expected) == 0;
}

void HSystemCalendar::Restart()
{
    if (!m_date.IsValid()) {
        // Only a real date is taken from the request: a malformed one would
        // leave the loops without a calendar to walk.
        HProperty* argument = FindRequestArgument("Date");
        if (argument != nullptr && argument->value.GetType() == HValue::kDate &&
            argument->value.GetDate().date.IsValid())
            m_date = argument->value.GetDate().date;
        else if (m_owner != nullptr)
            m_date = m_owner->GetCalendarToday();
        else
            m_date = GetScriptHost().GetRequestDateTime().date;
    }
    m_cursor = m_date;
    m_counter = 0;
}

// ---------------------------------------------------------------- Week

int HSystemWeek::SetProperty(const char* name, const HValue& value)
{
    if (!IsName(name, "Date"))
        return 0;
    m_date = value.GetDate().date;
    return 1;
}

const HValue& HSystemWeek::GetAt(int index)
{
    if (index < 0 || index > 6)
        return HValue::GetEmptyValue();
    return SharedResult().SetCString(kWeekdayNames[index]);
}

HVectorIterator* HSystemWeek::GetIterator()
{
    Restart();
    return this;
}

int HSystemWeek::HasNext() { return m_counter < 7; }

const HValue& HSystemWeek::GetNext()
{
    if (m_counter > 0)
        m_cursor.NextDay();
    ++m_counter;
    return m_result.SetDate(m_cursor);
}

// ---------------------------------------------------------------- Month

int HSystemMonth::SetProperty(const char* name, const HValue& value)
{
    if (IsName(name, "Date")) {
        m_date = value.GetDate().date;
        return 1;
    }
    if (IsName(name, "Day")) {
        m_firstWeekday = value.GetInt();
        return 1;
    }
    return 0;
}

HVectorIterator* HSystemMonth::GetIterator()
{
    Restart();
    m_cursor.day = 1;
    // Back to the first weekday on or before the first of the month. A
    // weekday that cannot be computed (-1) counts as the day before Sunday.
    const int w = m_cursor.GetDayOfWeek();
    const int f = m_firstWeekday;
    if (w > f)
        MoveDays(m_cursor, -(w - f));
    else if (w < f && f < w + 7)
        MoveDays(m_cursor, -(w + 7 - f));
    return this;
}

int HSystemMonth::HasNext()
{
    if (m_counter < 4)
        return 1;
    // A month spans six rows at most; a cursor that cannot move on ends the
    // grid instead of repeating a row.
    if (m_counter >= 6)
        return 0;
    HDate next = m_cursor;
    MoveDays(next, 7);
    return next.IsValid() && next.year == m_date.year && next.month == m_date.month;
}

const HValue& HSystemMonth::GetNext()
{
    if (m_counter > 0)
        MoveDays(m_cursor, 7);
    ++m_counter;
    return m_result.SetDate(m_cursor);
}

// ---------------------------------------------------------------- Year

int HSystemYear::SetProperty(const char* name, const HValue& value)
{
    if (IsName(name, "Date") || IsName(name, "SetDate")) {
        m_date = value.GetDate().date;
        return 1;
    }
    if (IsName(name, "EndDate")) {
        m_endDate = value.GetDate().date;
        m_months = -1;
        return 1;
    }
    if (IsName(name, "Months")) {
        const int months = value.GetInt();
        m_months = months > kMaxMonths ? kMaxMonths : months;
        return 1;
    }
    if (IsName(name, "Step")) {
        m_stepByDay = value.GetText().CompareNoCase("Day") == 0;
        return 1;
    }
    if (IsName(name, "Top")) {
        m_top = value.GetType() == HValue::kInt && value.GetInt() != 0;
        return 1;
    }
    return 0;
}

HVectorIterator* HSystemYear::GetIterator()
{
    Restart();
    if (m_months != -1) {
        m_cursor.day = 1;
        if (m_top)
            m_cursor.month = 1;
    }
    return this;
}

int HSystemYear::HasNext()
{
    // A cursor that stepped off the calendar (beyond the last year) would
    // never reach the end.
    if (!m_cursor.IsValid())
        return 0;
    if (m_months == -1 && m_endDate.IsValid())
        return m_cursor.Compare(m_endDate) <= 0;
    return m_counter < m_months;
}

const HValue& HSystemYear::GetNext()
{
    const HValue& result = SharedResult().SetDate(m_cursor);
    if (m_stepByDay) {
        m_cursor.NextDay();
        if (m_cursor.day == 1)
            ++m_counter;
    } else {
        m_cursor.NextMonth(1);
        ++m_counter;
    }
    return result;
}
