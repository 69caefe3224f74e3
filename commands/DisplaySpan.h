#pragma once
// The display span of a mail application: its lists may be limited to a
// recent window, optionally aligned to a base date such as the start of a
// business year. Kept as the application record's child "DisplaySpan":
//
// | property     | type    | meaning                                       |
// |--------------|---------|-----------------------------------------------|
// | "Span"       | integer | 3 one month, 7 three months, 8 six months,    |
// |              |         | 4 one year, 16 three years                    |
// | "UseBaseDate"| integer | 1 aligned to "Month"/"Day", else 0            |
// | "Month","Day"| integers| the base date; only while "UseBaseDate" is 1  |
//
// A base date counts for the spans 3, 4, 7 and 8 only. Span 5 means no
// span and removes the child. Failures: HLRException 22211 (no such mail
// application).

#include <cstdint>
#include <vector>

#include "core/HDateTime.h"
#include "core/HString.h"

struct DisplaySpanSetting {
    int32_t span = 0;
    bool useBaseDate = false;
    int32_t month = 0;
    int32_t day = 0;
};

// The first day of the window on the date today: with a base date the start
// of the previous full period, without one the window up to and including
// today. Spans without a window answer the unset date.
HDate ComputeDisplayBaseDate(const DisplaySpanSetting& setting, const HDate& today);

// One earlier period of the menu: from begin (unset for the last, which is
// open towards the past) up to and including end.
struct PastPeriod {
    HDate begin;
    HDate end;
};

// The six earlier periods before the window, newest first; none for a span
// without a period step.
std::vector<PastPeriod> ListPastPeriods(const DisplaySpanSetting& setting, const HDate& today);

// The six-entry menu of earlier periods (each "<li>...</li>\n"); empty for
// a span without a period step. linkBase and image are HTML-escaped.
void MakePastNavigation(const DisplaySpanSetting& setting, const HDate& today, const char* linkBase,
                        const char* image, HString& out);

// Whether the date exists (year set, month 1-12, the day in that month).
bool IsValidCalendarDate(const HDate& date);

// ---- stored setting of an application ------------------------------------------
// Stores span (5 removes the child).
void StoreDisplaySpan(uint32_t aid, int32_t span, bool useBaseDate, int32_t month, int32_t day);
// The stored setting (span 0 when there is none).
DisplaySpanSetting LoadDisplaySpan(uint32_t aid);
// True for the spans 3, 4, 7, 8 and 16; any other removes the child.
bool IsRestrictedDisplaySpan(uint32_t aid);
