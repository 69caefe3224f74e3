/*
 * Decides whether a value read from a searched object meets a condition, and keeps the conditions
 * of one search in order. Append stores operator, value and kind and, for a fuzzy search, brings
 * the value into search form once; Match later converts just the target and branches on the
 * operator. Date conditions go to MatchDate, which resolves relative codes to a day or a half-open
 * range, and the number operators go to MatchNumber, which converts the condition value on first
 * use. The list is its own iterator with a single cursor, so one walk at a time can run over it.
 */
#include "core/ErrorCodes.h"
#include "search/HSearchCondition.h"

#include <cstring>
#include <strings.h>

#include "core/FileSystem.h"
#include "core/TextUtils.h"
#include "system/HSystem.h"

namespace {

// Bytes outside A to Z pass through unchanged, so accented or multi-byte letters must agree
// exactly.
char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsAscii(const HString& a, const HString& b)
{
    // Comparing the lengths first settles unequal texts without reading them.
    return a.GetLength() == b.GetLength() && strcasecmp(a.GetText(), b.GetText()) == 0;
}

// The needle occurs in the haystack, ASCII letters compared without case.
bool ContainsAscii(const HString& haystack, const HString& needle)
{
    const int n = needle.GetLength();
    const int h = haystack.GetLength();
    const char* hs = haystack.GetText();
    const char* ns = needle.GetText();
    // The bound keeps i + j inside the haystack: for "ab" in "xAB" i runs over 0 and 1 and matches
    // at 1. A longer needle skips the loop; an empty one is found at once, even in an empty
    // haystack, so Match handles an empty condition itself.
    for (int i = 0; i + n <= h; ++i) {
        int j = 0;
        while (j < n && FoldAscii(hs[i + j]) == FoldAscii(ns[j]))
            ++j;
        if (j == n)
            return true;
    }
    return false;
}

// The value's text form, in search form when asked.
HString TextOf(const HValue& value, int fuzzy)
{
    HString text(value.GetText());
    if (fuzzy != 0)
        HSearchCondition::NormalizeTarget(text);
    return text;
}

bool IsDateLike(const HValue& value)
{
    return value.GetType() == HValue::kDate || value.GetType() == HValue::kTimeStamp;
}

// The calendar day of a date or (local) time stamp.
bool DayOf(const HValue& value, HDate& out)
{
    if (value.GetType() == HValue::kDate) {
        out = value.GetDateTime().date;
        return true;
    }
    if (value.GetType() == HValue::kTimeStamp) {
        HDateTime local;
        if (!local.SetTimeStamp(value.GetTimeStampRef()))
            return false;
        out = local.date;
        return true;
    }
    return false;
}

// A time stamp as local date and time with the seconds dropped.
HDateTime MinuteOf(int32_t seconds)
{
    // Dropping seconds and hundredths makes 09:30:05 and 09:30:59 the same moment for a time-stamp
    // condition.
    HDateTime local;
    local.SetTimeStamp(seconds);
    local.time.second = 0;
    local.time.hundredths = 0;
    return local;
}

int CompareMinutes(const HValue& a, const HValue& b)
{
    return MinuteOf(a.GetTimeStampRef()).Compare(MinuteOf(b.GetTimeStampRef()));
}

// -2 when the condition value and the target cannot be compared as dates;
// else the sign of target - condition (days for a date condition, minutes
// for a time-stamp condition).
int CompareDateValues(const HValue& condition, const HValue& target)
{
    if (condition.GetType() == HValue::kDate) {
        HDate day;
        if (!DayOf(target, day))
            return -2;
        const int c = day.Compare(condition.GetDateTime().date);
        // The result is cut down to -1, 0 or 1 because -2 is reserved for values that cannot be
        // compared.
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    if (condition.GetType() == HValue::kTimeStamp) {
        // A plain date has no time of day to compare by the minute, so it does not fit a
        // time-stamp condition, while a time stamp does fit a date condition through its local
        // day.
        if (target.GetType() != HValue::kTimeStamp)
            return -2;
        const int c = CompareMinutes(target, condition);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    return -2;
}

// Integer text -> integer, decimal text -> real; anything else unchanged.
void ConvertNumber(HValue& value)
{
    if (value.GetType() != HValue::kString)
        return;
    const HString text(value.GetText());
    if (IsIntegerText(text.GetText(), text.GetLength()))
        value.SetInt(static_cast<int32_t>(std::strtol(text.GetText(), nullptr, 10)));
    else if (IsNumberText(text.GetText(), text.GetLength()))
        value.SetDouble(std::strtod(text.GetText(), nullptr));
}

// Anything that is not a number counts as 0.0, so a condition value such as "abc" is compared as
// zero.
double RealOf(const HValue& value)
{
    if (value.GetType() == HValue::kInt)
        return value.GetInt();
    if (value.GetType() == HValue::kDouble)
        return value.GetDouble();
    if (value.GetType() == HValue::kString) {
        const HString text(value.GetText());
        return IsNumberText(text.GetText(), text.GetLength()) ? std::strtod(text.GetText(), nullptr) : 0.0;
    }
    return 0.0;
}

// Texts are read up to the first non-digit: "2x" gives 2 and "yes" gives 0, which means not set. A
// real loses its fraction, so 0.5 is not set either.
int32_t FlagOf(const HValue& value)
{
    switch (value.GetType()) {
    case HValue::kInt:
        return value.GetInt();
    case HValue::kTimeStamp:
        return value.GetTimeStampRef();
    case HValue::kDouble:
        return static_cast<int32_t>(value.GetDouble());
    case HValue::kString:
        return static_cast<int32_t>(std::strtol(value.GetText().GetText(), nullptr, 10));
    default:
        return 0;
    }
}

// The request's start date: the local date at which the system object of
// the run was made, else the program clock's.
HDate Today()
{
    // Taking the date of the request rather than of the moment keeps "today" the same for a search
    // that runs past midnight.
    if (HSystem* system = FindSystem())
        return system->GetRequestDateTime().date;
    HDateTime now;
    now.SetTimeStamp(GetCurrentTimeStamp());
    return now.date;
}

// Moves one day at a time, so month and year ends are left to NextDay and PrevDay; the cost grows
// with the count. Zero returns the day as it came.
HDate AddDays(HDate day, int count)
{
    for (; count > 0; --count)
        day.NextDay();
    for (; count < 0; ++count)
        day.PrevDay();
    return day;
}

// The day or the half-open range [start, end) of a relative date code;
// false for an unknown code.
bool ResolveCode(int32_t code, HDate& start, HDate& end, bool& isRange)
{
    const HDate today = Today();
    // Codes 1 to 3 are single days and leave end untouched, so end may be read only when isRange
    // is set.
    isRange = code >= 4;
    // The day of the week counts from Sunday as 0: on a Wednesday (3) the week starts three days
    // back, and code 4 then runs up to, but not including, the next Sunday.
    HDate weekStart = AddDays(today, -today.GetDayOfWeek());
    switch (code) {
    case 1:
        start = today;
        return true;
    case 2:
        start = AddDays(today, -1);
        return true;
    case 3:
        start = AddDays(today, 1);
        return true;
    case 4:
        start = weekStart;
        end = AddDays(weekStart, 7);
        return true;
    case 5:
        start = AddDays(weekStart, -7);
        end = weekStart;
        return true;
    case 6:
        start = AddDays(weekStart, 7);
        end = AddDays(weekStart, 14);
        return true;
    case 7:
    case 8:
    case 9: {
        // The range is built from the first of the month, with the year carried by hand. In
        // January, code 8 gives 1 December of the year before as start, and the end worked out
        // from it is 1 January.
        HDate first(today.year, today.month, 1);
        if (code == 8)
            first = first.month == 1 ? HDate(first.year - 1, 12, 1) : HDate(first.year, first.month - 1, 1);
        if (code == 9)
            first = first.month == 12 ? HDate(first.year + 1, 1, 1) : HDate(first.year, first.month + 1, 1);
        start = first;
        end = first.month == 12 ? HDate(first.year + 1, 1, 1) : HDate(first.year, first.month + 1, 1);
        return true;
    }
    case 10:
        start = HDate(today.year, 1, 1);
        end = HDate(today.year + 1, 1, 1);
        return true;
    case 11:
        start = HDate(today.year - 1, 1, 1);
        end = HDate(today.year, 1, 1);
        return true;
    default:
        return false;
    }
}

}  // namespace

HDate GetSearchToday() { return Today(); }

HDate AddSearchDays(HDate day, int count) { return AddDays(day, count); }

void HSearchCondition::NormalizeTarget(HString& text)
{
    HString out;
    NormalizeSearchText(out, text.GetText());
    text = out;
}

void HSearchCondition::NormalizeValue()
{
    // Dates keep their type here, because MatchDate and the date comparisons for a select
    // condition look at the value's type and would not recognise its text form.
    if (value.IsEmpty() || kind == kDate)
        return;
    if (kind == kSelect && IsDateLike(value))
        return;
    HString text(value.GetText());
    NormalizeTarget(text);
    value.SetString(text);
}

// The fuzzy flag has to be the one the condition was appended with: the condition value is already
// in search form, and only the target is converted here.
int HSearchCondition::Match(const HValue& target, int fuzzy)
{
    // This comes before the operator switch because a date condition may hold a relative code, an
    // integer that the general comparisons would treat as plain text.
    if (kind == kDate)
        return MatchDate(target);
    int32_t code = op;
    // A select condition compares whole values where a text condition looks for a part, so
    // choosing "Red" does not also find "Dark Red".
    if (kind == kSelect && code == ToolsError::NotImplemented)
        code = ToolsError::BadStoredData;
    if (kind == kSelect && code == ToolsError::OutOfMemory)
        code = ToolsError::BadFilePosition;

    switch (code) {
    case 1:
    case 2: {
        const HString condition(value.GetText());
        const HString text = TextOf(target, fuzzy);
        // An empty condition asks for an empty target. Without this case "contains" would hold for
        // any text, since an empty needle is found everywhere.
        const bool holds = condition.IsEmpty() ? text.IsEmpty() : ContainsAscii(text, condition);
        return (code == ToolsError::NotImplemented ? holds : !holds) ? 1 : 0;
    }
    case 3: {
        if (target.IsEmpty())
            return value.IsEmpty() ? 1 : 0;
        if (value.IsEmpty())
            return 0;
        // Dates are compared by day or minute instead of by their text, so a date condition can
        // equal a time stamp of that day.
        if (IsDateLike(value))
            return CompareDateValues(value, target) == 0 ? 1 : 0;
        const HString condition(value.GetText());
        const HString text = TextOf(target, fuzzy);
        if (condition.IsEmpty())
            return text.IsEmpty() ? 1 : 0;
        return EqualsAscii(text, condition) ? 1 : 0;
    }
    case 4: {
        if (target.IsEmpty())
            return value.IsEmpty() ? 0 : 1;
        if (value.IsEmpty())
            return 1;
        if (IsDateLike(value)) {
            const int c = CompareDateValues(value, target);
            // Testing for -1 and 1 leaves out -2: a target that is no date does not count as "not
            // equal".
            return (c == -1 || c == 1) ? 1 : 0;
        }
        const HString condition(value.GetText());
        const HString text = TextOf(target, fuzzy);
        if (condition.IsEmpty())
            return text.IsEmpty() ? 0 : 1;
        return EqualsAscii(text, condition) ? 0 : 1;
    }
    case 5:
    case 6: {
        const int c = CompareDateValues(value, target);
        // This must come before the sign test, because -2 would otherwise pass as "on or before".
        if (c == -2)
            return 0;
        return (code == ToolsError::RecordTooLarge ? c >= 0 : c <= 0) ? 1 : 0;
    }
    case 7:
    case 8:
    case 9:
    case 10:
        return MatchNumber(target);
    case 11:
        return FlagOf(target) != 0 ? 1 : 0;
    case 12:
        return FlagOf(target) == 0 ? 1 : 0;
    default:
        return 0;
    }
}

// Works on a copy of the target but converts the condition value in place, once, since the same
// condition is tested against many targets. Two integers are compared as integers and any other
// pair as reals: target "12" against condition "9.5" compares 12.0 with 9.5.
int HSearchCondition::MatchNumber(const HValue& target)
{
    HValue number(target);
    ConvertNumber(number);
    if (!m_numberReady) {
        ConvertNumber(value);
        m_numberReady = true;
    }
    // A target that is not a number fails all four operators instead of counting as zero.
    if (number.GetType() != HValue::kInt && number.GetType() != HValue::kDouble)
        return 0;
    int c = 0;
    if (number.GetType() == HValue::kInt && value.GetType() == HValue::kInt) {
        c = number.GetInt() < value.GetInt() ? -1 : (number.GetInt() > value.GetInt() ? 1 : 0);
    } else {
        const double a = RealOf(number);
        const double b = RealOf(value);
        c = a < b ? -1 : (a > b ? 1 : 0);
    }
    switch (op) {
    case 7:
        return c > 0 ? 1 : 0;
    case 8:
        return c >= 0 ? 1 : 0;
    case 9:
        return c < 0 ? 1 : 0;
    default:
        return c <= 0 ? 1 : 0;
    }
}

int HSearchCondition::MatchDate(const HValue& target)
{
    HDate day;
    const bool targetEmpty = target.IsEmpty();
    // A filled target that is no date fails here under "not equal" too. An empty one goes on with
    // day unset, so each case below must test targetEmpty before reading day.
    if (!targetEmpty && !DayOf(target, day))
        return 0;

    // The condition as one day, or as a range [start, end).
    HDate start;
    HDate end;
    bool isRange = false;
    const bool conditionEmpty = value.IsEmpty();
    if (!conditionEmpty) {
        if (value.GetType() == HValue::kDate) {
            start = value.GetDateTime().date;
        } else if (!ResolveCode(value.GetInt(), start, end, isRange)) {
            return 0;
        }
    }

    switch (op) {
    case 3:
        if (targetEmpty)
            return conditionEmpty ? 1 : 0;
        if (conditionEmpty)
            return 0;
        if (isRange)
            return (day.Compare(start) >= 0 && day.Compare(end) < 0) ? 1 : 0;
        return day.Compare(start) == 0 ? 1 : 0;
    case 4:
        if (targetEmpty)
            return conditionEmpty ? 0 : 1;
        if (conditionEmpty)
            return 1;
        if (isRange)
            return (day.Compare(start) < 0 || day.Compare(end) >= 0) ? 1 : 0;
        return day.Compare(start) != 0 ? 1 : 0;
    case 5:
        if (targetEmpty || conditionEmpty)
            return 0;
        // For a range this is its first day: "on or after this week" holds from Sunday on.
        return day.Compare(start) >= 0 ? 1 : 0;
    case 6:
        if (targetEmpty || conditionEmpty)
            return 0;
        // The end is excluded, so "on or before this week" still holds on Saturday and fails on
        // the next Sunday.
        if (isRange)
            return day.Compare(end) < 0 ? 1 : 0;
        return day.Compare(start) <= 0 ? 1 : 0;
    default:
        return 0;
    }
}

// ---- the list ---------------------------------------------------------------------

HSearchCondition* HSearchConditionList::Append(int32_t op, const HValue& value, int32_t kind, int fuzzy)
{
    HSearchCondition* condition = m_items.AddNew();
    condition->op = op;
    condition->value = value;
    condition->kind = kind;
    // Value and kind must be set before this call, which reads both to decide whether the value
    // may become text.
    if (fuzzy != 0)
        condition->NormalizeValue();
    return condition;
}

HSearchCondition* HSearchConditionList::AddCondition(int32_t op, const char* name, const HValue& value, int32_t kind,
                                                     int fuzzy)
{
    HSearchCondition* condition = Append(op, value, kind, fuzzy);
    // The item id stays 0 for a named condition, just as a condition added by item id keeps an
    // empty name.
    condition->name = name != nullptr ? name : "";
    return condition;
}

HSearchCondition* HSearchConditionList::AddItemCondition(int32_t op, uint32_t itemId, const HValue& value,
                                                         int32_t kind, int fuzzy)
{
    HSearchCondition* condition = Append(op, value, kind, fuzzy);
    condition->itemId = itemId;
    return condition;
}

void* HSearchConditionList::GetInterface(int kind)
{
    // The cast matters: with several base classes the collection part can lie at another address
    // than the object, and a void pointer cannot be adjusted afterwards.
    if (kind == kInterfaceCollection)
        return static_cast<HCollection*>(this);
    return nullptr;
}

HIterator* HSearchConditionList::GetIterator()
{
    // Starting a new walk moves the shared cursor, so a walk nested in another one over this list
    // would disturb the outer one.
    m_cursor = m_items.GetHeadPosition();
    return static_cast<HIterator*>(this);
}

HObject* HSearchConditionList::GetNext()
{
    if (m_cursor == nullptr)
        return nullptr;
    // GetNext also moves the cursor on; it becomes null after the last condition, which is what
    // HasNext tests.
    return m_items.GetNext(m_cursor);
}
