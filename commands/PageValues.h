#pragma once
// Dates and times a page hands to a command through a template variable
// (for example "SetDate" and "EndDate" of a search span). A page may have
// computed a date or time value itself, or pass what a person typed into
// a form: "year/month/day" or "year-month-day" (what a browser's date
// field sends), and "hour:minute[:second]".

#include "core/HDateTime.h"

// The date of the template variable name; unset when it holds neither a
// date nor a valid date text.
HDate ReadPageDate(const char* name);
// The time of the template variable name; invalid when it holds neither a
// time nor a valid time text.
HTime ReadPageTime(const char* name);
