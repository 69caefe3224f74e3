/*
 * Turns a span setting and today's date into the first day of a list's window and the periods
 * before it, and keeps that setting on the application record. ComputeBase does the date work on
 * plain Day fields; ComputeDisplayBaseDate returns its result, and ListPastPeriods steps back from
 * it to give MakePastNavigation its entries. The last three functions store, load and check the
 * setting and do not calculate dates.
 */
#include "commands/DisplaySpan.h"

#include "commands/PropertyNames.h"
#include "core/HException.h"
#include "core/HValue.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "markup/HtmlEscape.h"
#include "objdb/HObject.h"
#include "system/SystemAccess.h"

namespace {

// Calendar fields that may stand for a day that does not exist (the 31st
// of a 30-day month) while the months are stepped; compared field by field.
struct Day {
    int year = 0;
    int month = 0;
    int day = 0;

    int Compare(const Day& other) const
    {
        if (year != other.year)
            return year < other.year ? -1 : 1;
        if (month != other.month)
            return month < other.month ? -1 : 1;
        if (day != other.day)
            return day < other.day ? -1 : 1;
        return 0;
    }
    // The month is tested first, so DaysInMonthOfYear is not asked about a month outside 1 to 12.
    bool Exists() const { return month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonthOfYear(year, month); }
    void MonthsBack(int count, int keepDay)
    {
        // Counts months from year 0 so that a step can cross a year: March 2024 less 3 is 2024 *
        // 12 + 2 - 3 = 24287, which is year 2023, remainder 11, so December. The day is set
        // without checking that the month has it.
        int index = year * 12 + (month - 1) - count;
        year = index / 12;
        month = index % 12 + 1;
        day = keepDay;
    }
    // Back to the last existing day, at most four steps (the 31st of
    // February reaches the 28th or the 29th).
    void FallBack()
    {
        for (int i = 0; i < 4 && !Exists(); ++i)
            --day;
    }
    Day Before() const
    {
        Day out = *this;
        // The 1st goes to the last day of the month before: 1 March 2024 gives 29 February 2024.
        if (--out.day < 1) {
            out.MonthsBack(1, 1);
            out.day = DaysInMonthOfYear(out.year, out.month);
        }
        return out;
    }
    Day After() const
    {
        Day out = *this;
        if (++out.day > DaysInMonthOfYear(out.year, out.month)) {
            out.day = 1;
            if (++out.month > 12) {
                out.month = 1;
                ++out.year;
            }
        }
        return out;
    }
};

Day FromDate(const HDate& date) { return Day{date.year, date.month, date.day}; }

HDate ToDate(const Day& day)
{
    HDate date;
    // A day that does not exist becomes the unset date.
    if (!day.Exists())
        return date;
    date.Set(day.year, day.month, day.day);
    return date;
}

// The month step of a span's periods; 0 for the yearly spans and for none.
int MonthStep(int32_t span)
{
    switch (span) {
    case 3:
        return 1;
    case 7:
        return 3;
    case 8:
        return 6;
    default:
        return 0;
    }
}

bool HonoursBaseDate(int32_t span) { return span == 3 || span == 4 || span == 7 || span == 8; }

// The base date as fields (false: the span has no window).
bool ComputeBase(const DisplaySpanSetting& setting, const HDate& todayDate, Day& base)
{
    const Day today = FromDate(todayDate);
    const bool aligned = setting.useBaseDate && HonoursBaseDate(setting.span);
    if (const int step = MonthStep(setting.span)) {
        if (aligned) {
            base = Day{today.year, setting.month, setting.day};
            // Starts from the base date on or after today, so that stepping back stops at the
            // latest period start not after today. With span 7, base date 1 April and today 15
            // June 2024, it goes from 1 April 2025 in four steps to 1 April 2024.
            if (base.Compare(today) < 0)
                ++base.year;
            // Twelve steps are enough even for the one-month span, as the start is at most a year
            // ahead.
            for (int i = 0; i < 12 && base.Compare(today) > 0; ++i)
                base.MonthsBack(step, setting.day);
            // One more step takes in the previous full period; in the example above the window
            // starts on 1 January 2024.
            base.MonthsBack(step, setting.day);
        } else {
            // Counting from tomorrow makes the window end with today: on 15 June, one month back
            // from 16 June gives 16 May.
            base = today.After();
            base.MonthsBack(step, base.day);
        }
    } else if (setting.span == 4) {
        if (aligned) {
            base = Day{today.year, setting.month, setting.day};
            // Finds the latest yearly start not after today, then goes one year further. With base
            // date 1 April and today 10 February 2024 that is 1 April 2023, then 1 April 2022.
            if (base.Compare(today) > 0)
                --base.year;
            --base.year;
        } else {
            base = today.After();
            --base.year;
        }
    } else if (setting.span == 16) {
        base = today.After();
        base.year -= 3;
    } else {
        return false;
    }
    // Shortening waits until all steps and comparisons are done, so a 31st is not lost on the way
    // through a shorter month. On 28 February 2024 the one-year span reaches 29 February 2023 and
    // ends here as the 28th.
    base.FallBack();
    return true;
}

}  // namespace

bool IsValidCalendarDate(const HDate& date)
{
    return date.IsSet() && date.month >= 1 && date.month <= 12 && date.day >= 1 &&
           date.day <= DaysInMonthOfYear(date.year, date.month);
}

HDate ComputeDisplayBaseDate(const DisplaySpanSetting& setting, const HDate& today)
{
    Day base;
    if (!ComputeBase(setting, today, base))
        return HDate();
    return ToDate(base);
}

std::vector<PastPeriod> ListPastPeriods(const DisplaySpanSetting& setting, const HDate& today)
{
    std::vector<PastPeriod> periods;
    Day base;
    const int months = MonthStep(setting.span);
    const int years = setting.span == 4 ? 1 : setting.span == 16 ? 3 : 0;
    if ((months == 0 && years == 0) || !ComputeBase(setting, today, base))
        return periods;
    // With a base date the wanted day comes from the setting, because base may already be
    // shortened: for day 31 and a base of 30 April, the period before must start on 31 March, not
    // 30 March.
    const int keepDay = setting.useBaseDate && HonoursBaseDate(setting.span) ? setting.day : base.day;
    // The newest period ends the day before the window starts, so the two neither overlap nor
    // leave a gap.
    Day end = base.Before();
    Day begin = base;
    for (int i = 1; i <= 6; ++i) {
        if (months != 0) {
            begin.MonthsBack(months, keepDay);
        } else {
            begin.year -= years;
            begin.day = keepDay;
        }
        begin.FallBack();
        // For span 7 and a window from 1 January 2024, the first entry is 1 October to 31 December
        // 2023 and the second 1 July to 30 September.
        periods.push_back(PastPeriod{i < 6 ? ToDate(begin) : HDate(), ToDate(end)});
        end = begin.Before();
    }
    return periods;
}

void MakePastNavigation(const DisplaySpanSetting& setting, const HDate& today, const char* linkBase,
                        const char* image, HString& out)
{
    // Cleared before the loop, so a span without periods leaves an empty text and not the caller's
    // old one.
    out.Release();
    HString link;
    HString picture;
    HtmlEscapeText(HString(linkBase != nullptr ? linkBase : ""), link);
    HtmlEscapeText(HString(image != nullptr ? image : ""), picture);
    for (const PastPeriod& period : ListPastPeriods(setting, today)) {
        const HDate& end = period.end;
        HString query;
        // Both queries begin with "&", so linkBase has to bring its own "?" and first parameter.
        if (period.begin.IsSet())
            query.Format("&begin=da.%d.%d.%d&end=da.%d.%d.%d", period.begin.year, period.begin.month,
                         period.begin.day, end.year, end.month, end.day);
        else
            query.Format("&end=da.%d.%d.%d", end.year, end.month, end.day);
        HString item;
        item.Format("<li><div class=\"submenu-item\">\n<a href=\"%s%s\" class=\"submenu-item-label\"><img src=\"%s\" alt=\"\">"
                    "\xef\xbd\x9e%d/%d/%d</a></div></li>\n",
                    link.GetText(), query.GetText(), picture.GetText(), end.year, end.month, end.day);
        out += item;
    }
}

void StoreDisplaySpan(uint32_t aid, int32_t span, bool useBaseDate, int32_t month, int32_t day)
{
    HMailApplication mailApp(aid);
    HObject* application = mailApp.GetMailApplication();
    if (span == 5) {
        application->RemoveObject("DisplaySpan");
        return;
    }
    HObject* setting = GetChildObject(application, "DisplaySpan", 0, "Object");
    setting->SetPropertyInt(CommandProp::Span, span);
    // The day is checked against 31 whatever the month, since a day the month lacks is brought
    // back to an existing one when the window is computed.
    if (useBaseDate && HonoursBaseDate(span) && month >= 1 && month <= 12 && day >= 1 && day <= 31) {
        setting->SetPropertyInt(CommandProp::UseBaseDate, 1);
        setting->SetPropertyInt(CommandProp::Month, month);
        setting->SetPropertyInt(CommandProp::Day, day);
    } else {
        setting->SetPropertyInt(CommandProp::UseBaseDate, 0);
        // Clears what an earlier base date left behind, so month and day are stored only while the
        // flag is 1.
        setting->RemoveProperty(CommandProp::Month);
        setting->RemoveProperty(CommandProp::Day);
    }
}

DisplaySpanSetting LoadDisplaySpan(uint32_t aid)
{
    HMailApplication mailApp(aid);
    DisplaySpanSetting out;
    HObject* setting = mailApp.GetMailApplication()->GetObject("DisplaySpan");
    if (setting == nullptr)
        return out;
    out.span = setting->GetProperty(CommandProp::Span).GetInt();
    out.useBaseDate = setting->GetProperty(CommandProp::UseBaseDate).GetInt() != 0;
    out.month = setting->GetProperty(CommandProp::Month).GetInt();
    out.day = setting->GetProperty(CommandProp::Day).GetInt();
    return out;
}

bool IsRestrictedDisplaySpan(uint32_t aid)
{
    HMailApplication mailApp(aid);
    const int32_t span = LoadDisplaySpan(aid).span;
    if (span == 3 || span == 4 || span == 7 || span == 8 || span == 16)
        return true;
    // Also reached when no child is stored, since LoadDisplaySpan then answers span 0; asking this
    // question can therefore change the application record.
    mailApp.GetMailApplication()->RemoveObject("DisplaySpan");
    return false;
}
