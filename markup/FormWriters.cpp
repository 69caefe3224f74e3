/*
 * Writes HTML form markup piece by piece into the output sink, so the page comes out in exactly
 * the order of the calls. The attribute, input and tag writers emit fragments and leave it to the
 * caller to close the tag, while the option writers emit whole entries. The date and time writers
 * sit on top: they open a select, add blank or extra entries, let WriteNumberOptions fill in the
 * range and close the select themselves. Nothing is kept between calls.
 */
#include "markup/FormWriters.h"

#include "core/HDateTime.h"
#include "markup/HtmlEscape.h"
#include "markup/OutputSink.h"

namespace {

// Suffixes of the date and time selects. Minutes and seconds carry the
// characters U+6206 and U+7892, which stored pages and their scripts match.
const char kYearSuffix[] = "\xE5\xB9\xB4";    // U+5E74
const char kMonthSuffix[] = "\xE6\x9C\x88";   // U+6708
const char kDaySuffix[] = "\xE6\x97\xA5";     // U+65E5
const char kHourSuffix[] = "\xE6\x99\x82";    // U+6642
const char kMinuteSuffix[] = "\xE6\x88\x86";  // U+6206
const char kSecondSuffix[] = "\xE7\xA2\x92";  // U+7892

void WriteText(const char* text)
{
    if (text != nullptr)
        WriteOutput(text);
}

// Writes an option with an empty value, so a form sends an empty string for it. The end tag is
// left out, which HTML allows for options.
void WriteBlankOption(const char* label, const char* suffix)
{
    WriteOutput("<option value=\"\">");
    WriteText(label);
    WriteText(suffix);
    WriteOutput("\n");
}

}  // namespace

void WriteAttributeStart(const char* name)
{
    WriteOutput(" ");
    WriteText(name);
    WriteOutput("=\"");
}

void WriteQuote()
{
    WriteOutput("\"");
}

void WriteAttribute(const char* name, const char* value)
{
    WriteAttributeStart(name);
    // Double quotes delimit the value, so a "'" left as it is cannot end it.
    HtmlEscape(value, 1, 0);
    WriteQuote();
}

void WriteIntAttribute(const char* name, int value)
{
    // Zero and negative numbers drop the whole attribute; WriteIntValueAttribute writes them.
    if (value <= 0)
        return;
    WriteAttributeStart(name);
    OutputInt(value);
    WriteQuote();
}

void WriteValueAttribute(const char* value)
{
    WriteAttribute("value", value);
}

void WriteIntValueAttribute(int value)
{
    WriteOutput(" value=\"");
    OutputInt(value);
    WriteQuote();
}

void WriteChecked(int flag)
{
    if (flag)
        WriteOutput(" checked");
}

void WriteTagOpen(const char* name)
{
    WriteOutput("<");
    WriteText(name);
}

void WriteTagClose()
{
    WriteOutput(">");
}

void WriteEndTag(const char* name)
{
    WriteOutput("</");
    WriteText(name);
    WriteOutput(">");
}

void WriteInputStart(int type)
{
    static const char* const kTypes[] = {"text", "checkbox", "radio", "image", "file", "button"};
    WriteOutput("<input type=");
    // Without the range check a number such as 9 would index past the end of the table.
    WriteOutput(type >= kInputCheckbox && type <= kInputButton ? kTypes[type] : kTypes[kInputText]);
}

void WriteNamedInput(int type, const char* name)
{
    WriteInputStart(type);
    WriteAttribute("name", name);
}

void WriteIntNamedInput(int type, int name)
{
    WriteInputStart(type);
    WriteIntAttribute("name", name);
}

void WriteOption(const char* value, const char* label, int selected)
{
    const bool hasLabel = label != nullptr && *label != '\0';
    WriteOutput("<option");
    // A browser submits the text of an option that has no value attribute, so the value still
    // reaches the server.
    if (hasLabel)
        WriteValueAttribute(value);
    if (selected)
        WriteOutput(" selected");
    WriteOutput(">");
    HtmlEscape(hasLabel ? label : value, 1, 0);
    WriteOutput("\n");
}

void WriteSelectStart(const char* prefix, const char* name, const char* onChange)
{
    WriteOutput("<select name=\"");
    WriteText(prefix);
    WriteOutput(".");
    WriteText(name);
    WriteOutput("\"");
    if (onChange != nullptr && *onChange != '\0') {
        WriteOutput(" onChange=\"");
        // The handler goes unescaped between double quotes, so its own strings have to use single
        // quotes.
        WriteOutput(onChange);
        WriteOutput("\"");
    }
    WriteOutput(">\n");
}

void WriteNumberOptions(int from, int to, int selected, const char* suffix, int blankBefore8, int zeroPad,
                        int step)
{
    if (step < 1)
        step = 1;
    // The counter is wider than int, so stepping past a bound near the int maximum cannot
    // overflow. From 0 to 59 in steps of 15 the options are 0, 15, 30 and 45; a selected 20
    // matches none of them and nothing is marked.
    for (long long v = from; v <= to; v += step) {
        // The blank entry appears only when the walk lands exactly on 8: 0 to 23 by 1 does, 0 to
        // 59 by 5 does not.
        if (v == 8 && blankBefore8) {
            WriteOutput("<option value=\"\"");
            if (selected < from || selected > to)
                WriteOutput(" selected");
            WriteOutput(">--");
            WriteText(suffix);
            WriteOutput("\n");
        }
        WriteOutput("<option value=");
        OutputInt(static_cast<int>(v));
        WriteOutput(v == selected ? " selected>" : ">");
        // Only the visible text is padded: 5 shows as "05" but is submitted as 5.
        if (zeroPad && v < 10)
            WriteOutput("0");
        OutputInt(static_cast<int>(v));
        WriteText(suffix);
        WriteOutput("\n");
    }
}

void WriteDateSelects(const char* prefix, const HDate& date, int allowBlank, int yearFrom, int yearTo,
                      const char* onChange)
{
    // Equal bounds, say 2024 and 2024, write no year select either.
    if (yearFrom < yearTo) {
        WriteSelectStart(prefix, "Year", onChange);
        // A stored year outside the offered range stays choosable.
        const int year = date.year;
        if (year != HDate::kUnsetYear && (year < yearFrom || year > yearTo)) {
            WriteOutput("<option value=");
            OutputInt(year);
            WriteOutput(">");
            OutputInt(year);
            WriteOutput(kYearSuffix);
            WriteOutput("\n");
            // Without blank entries, a second entry labelled "----" submits the stored year too.
            // Neither is marked selected; the browser shows the stored year because it is first in
            // the list.
            if (!allowBlank) {
                WriteOutput("<option value=");
                OutputInt(year);
                WriteOutput(">----");
                WriteOutput(kYearSuffix);
                WriteOutput("\n");
            }
        }
        if (allowBlank)
            WriteBlankOption("----", kYearSuffix);
        WriteNumberOptions(yearFrom, yearTo, year, kYearSuffix, 0, 0, 1);
        WriteOutput("</select>");
    }

    WriteSelectStart(prefix, "Month", onChange);
    if (allowBlank)
        WriteBlankOption("--", kMonthSuffix);
    WriteNumberOptions(1, 12, date.month, kMonthSuffix, 0, 0, 1);
    WriteOutput("</select>");

    WriteSelectStart(prefix, "Day", onChange);
    if (allowBlank)
        WriteBlankOption("--", kDaySuffix);
    WriteNumberOptions(1, 31, date.day, kDaySuffix, 0, 0, 1);
    WriteOutput("</select>");
}

void WriteTimeSelects(const char* prefix, const HTime& time, int allowBlank, int to23, int minuteStep,
                      const char* onChange, int withSeconds)
{
    WriteSelectStart(prefix, "Hour", onChange);
    // The blank hour stands before 8 and not at the top, so allowBlank is passed as blankBefore8
    // here.
    WriteNumberOptions(0, to23 ? 23 : 24, time.hour, kHourSuffix, allowBlank, 0, 1);
    // Empty entries keep the list as long whatever the options above.
    const int padding = 4 - (allowBlank ? 1 : 0) - (to23 ? 0 : 1);
    // The list comes to 28 entries in each case: 24 hours, a blank and 3 empty ones, or 25 hours,
    // no blank and 3 empty ones.
    for (int i = 0; i < padding; ++i)
        WriteOutput("<option>\n");
    WriteOutput("</select>");

    WriteSelectStart(prefix, "Minute", onChange);
    if (allowBlank)
        WriteBlankOption("--", kMinuteSuffix);
    WriteNumberOptions(0, 59, time.minute, kMinuteSuffix, 0, 1, minuteStep < 1 ? 1 : minuteStep);
    WriteOutput("</select>");

    if (withSeconds) {
        WriteSelectStart(prefix, "Second", onChange);
        if (allowBlank)
            WriteBlankOption("--", kSecondSuffix);
        WriteNumberOptions(0, 59, time.second, kSecondSuffix, 0, 1, 1);
        WriteOutput("</select>");
    }
}
