#pragma once

// Small writers of HTML form controls, all through the output sink.
// "Escaped" values go through HtmlEscape with "&" escaped and "'" not; names,
// prefixes and event handlers come from templates and are written as given.

struct HDate;
struct HTime;

void WriteAttributeStart(const char* name);  // ' name="'
void WriteQuote();                           // '"'
void WriteAttribute(const char* name, const char* value);
void WriteIntAttribute(const char* name, int value);  // nothing when value <= 0
void WriteValueAttribute(const char* value);
void WriteIntValueAttribute(int value);
void WriteChecked(int flag);
void WriteTagOpen(const char* name);
void WriteTagClose();
void WriteEndTag(const char* name);

// Input types of WriteInputStart; any other number writes "text".
enum : int {
    kInputText = 0,
    kInputCheckbox = 1,
    kInputRadio = 2,
    kInputImage = 3,
    kInputFile = 4,
    kInputButton = 5
};

// "<input type=" and the type; the tag stays open.
void WriteInputStart(int type);
void WriteNamedInput(int type, const char* name);
void WriteIntNamedInput(int type, int name);

// One option element and an LF. label null or empty: the value is shown and
// no value attribute is written.
void WriteOption(const char* value, const char* label, int selected);

// '<select name="prefix.name"' with an optional onChange, then ">" and LF.
void WriteSelectStart(const char* prefix, const char* name, const char* onChange);

// Options from..to in steps of step (at least 1), the one equal to selected
// marked; blankBefore8 puts a blank option ("--") before 8, selected when
// selected lies outside from..to; zeroPad writes values below 10 with a
// leading "0".
void WriteNumberOptions(int from, int to, int selected, const char* suffix, int blankBefore8, int zeroPad,
                        int step);

// Year, month and day selects of a date (the year only when yearFrom <
// yearTo).
void WriteDateSelects(const char* prefix, const HDate& date, int allowBlank, int yearFrom, int yearTo,
                      const char* onChange);

// Hour, minute and (withSeconds) second selects of a time.
void WriteTimeSelects(const char* prefix, const HTime& time, int allowBlank, int to23, int minuteStep,
                      const char* onChange, int withSeconds);
