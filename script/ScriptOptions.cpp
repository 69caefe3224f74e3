// The "options" and "view" statements of the template language.

#include "script/ScriptOptions.h"

#include <cstdint>
#include <cstdlib>

#include "core/HString.h"
#include "markup/HtmlEscape.h"
#include "markup/OutputSink.h"
#include "objdb/HCollection.h"
#include "objdb/HObject.h"
#include "objdb/HVector.h"
#include "script/HScriptItem.h"
#include "script/PropertyNames.h"
#include "script/ScriptNames.h"

namespace {

// Null until SetMSIETest installs a test; IsMSIEBrowser checks for that before calling through it.
ScriptBrowserTest g_msieTest = nullptr;

// Indexed by month number minus one, so a caller must keep the number within 1 to 12 first.
const char* const kMonthLabels[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The hour unit (U+6642) and the unit written with two digits (U+6206).
const char kHourUnit[] = "\xE6\x99\x82";
const char kTwoDigitUnit[] = "\xE6\x88\x86";

// How a range option is labelled. kPlainNumbers is the style whose options carry no value
// attribute, because there the label itself is the value.
enum UnitStyle { kPlainNumbers, kHour, kTwoDigitWithUnit, kMonthNames, kTwoDigitNoUnit, kOtherUnit };

void WriteEscaped(const char* text) { HtmlEscape(text, 1, 0); }

// The reference may point to a shared result value, so callers read the number or copy the text
// before they evaluate another token.
const HValue& ValueOfToken(const TokenList& t, int i)
{
    int found = 0;
    return EvaluateScriptName(t.TokenAt(i).GetText(), found);
}

// The object a "$name" token names; null for a token without "$".
HObject* ListObject(const TokenList& t, int i)
{
    if (!t.TokenIsVariable(i))
        return nullptr;
    return ResolveScriptObject(t.TokenName(i).GetText());
}

// Writes the options of a vector of texts or of a collection of objects.
// hasSelection: the selection form, whose text picks the selected option.
void WriteListOptions(HObject* list, bool all, bool hasSelection, const HString& selection)
{
    if (list == nullptr)
        return;
    // A vector's texts serve as both label and submitted value, so these options need no value
    // attribute.
    if (HVector* vector = ToVector(list)) {
        HVectorIterator* iterator = vector->GetIterator();
        while (iterator != nullptr && iterator->HasNext()) {
            HString text = iterator->GetNext().GetText();
            // The selection is passed as a C string, which ends at its first NUL; the lengths must
            // agree as well.
            bool selected = all || (hasSelection && text.Compare(selection.GetText()) == 0 &&
                                    text.GetLength() == selection.GetLength());
            WriteOutput(selected ? "<option selected>" : "<option>");
            WriteEscaped(text.GetText());
            WriteOutput("</option>");
        }
        return;
    }
    HCollection* collection = ToCollection(list);
    if (collection == nullptr)
        return;
    // strtol gives 0 for text without a leading number, and "12abc" gives 12.
    const int32_t selectedId = static_cast<int32_t>(std::strtol(selection.GetText(), nullptr, 10));
    HIterator* iterator = collection->GetIterator();
    while (iterator != nullptr && iterator->HasNext()) {
        HObject* item = iterator->GetNext();
        if (item == nullptr)
            continue;
        uint32_t id = item->GetOID();
        WriteOutput("<option value=");
        OutputFormat("%u", id);
        bool selected = all || (hasSelection && static_cast<int32_t>(id) == selectedId);
        WriteOutput(selected ? " selected>" : ">");
        // An object with an empty name still gets its option, with its id as value and no label.
        const HValue& name = item->GetProperty(ScriptProp::Name);
        if (!name.IsEmpty())
            WriteEscaped(name.GetText().GetText());
        WriteOutput("</option>");
    }
}

// Token 1 is the selection, 3 and 5 are the inclusive bounds, and the extras start at 6, as in "$m
// in 1 to 12 unit _Month".
void WriteRangeOptions(const TokenList& t)
{
    if (!t.TokenIs(2, "in") || !t.TokenIs(4, "to"))
        return;
    // Copied, because evaluating the bounds may reuse the shared value behind the reference.
    const HValue selectionValue(ValueOfToken(t, 1));
    // An integer value is required: the text "5" preselects nothing and also disables "top".
    const bool hasSelection = selectionValue.GetType() == HValue::kInt;
    const int32_t selection = hasSelection ? selectionValue.GetInt() : 0;
    int32_t from = ValueOfToken(t, 3).GetInt();
    const int32_t to = ValueOfToken(t, 5).GetInt();

    HString unit;
    bool hasUnit = false;
    bool hasStep = false;
    bool top = false;
    int32_t step = 1;
    // The extras may come in either order. The first "unit" and the first "step" count, and the
    // operand of each is the token after it, so token 10 can still be read.
    for (int i = 6; i <= 9; i++) {
        if (!hasUnit && t.TokenIs(i, "unit")) {
            hasUnit = true;
            unit = t.TokenAt(i + 1);
        } else if (!hasStep && t.TokenIs(i, "step")) {
            hasStep = true;
            int32_t value = ValueOfToken(t, i + 1).GetInt();
            // Never below 1, since a step of 0 or less would keep the loop below from reaching its
            // end.
            step = value > 1 ? value : 1;
        } else if (t.TokenIs(i, "top") && hasSelection) {
            top = true;
        }
    }

    UnitStyle style = kPlainNumbers;
    bool emptyChoice = false;
    if (!unit.IsEmpty()) {
        if (unit.Compare(kHourUnit) == 0) {
            style = kHour;
            // With the hour unit, a lower bound of -1 asks for an additional empty choice; the
            // numbers themselves then start at 0.
            if (from == -1) {
                from = 0;
                emptyChoice = true;
            }
        } else if (unit.Compare(kTwoDigitUnit) == 0) {
            style = kTwoDigitWithUnit;
        } else if (unit.CompareNoCase("_Month") == 0) {
            style = kMonthNames;
        } else if (unit.CompareNoCase("_00") == 0) {
            style = kTwoDigitNoUnit;
        } else {
            style = kOtherUnit;
        }
    }
    const bool withUnit = style != kPlainNumbers;
    // "_Month" and "_00" select a format and are not shown, while the other units are printed
    // after the number.
    const bool showsUnit = style == kHour || style == kTwoDigitWithUnit || style == kOtherUnit;

    // Puts the selection first, followed by a "--" line with the same value. For selection 5
    // without a unit this gives "<option>5" and "<option value=5>--"; the loop then marks no
    // option as selected.
    if (top) {
        if (withUnit) {
            WriteOutput("<option value=");
            OutputInt(selection);
            WriteOutput(">");
            OutputInt(selection);
            WriteEscaped(unit.GetText());
        } else {
            WriteOutput("<option>");
            OutputInt(selection);
        }
        WriteOutput("\n");
        WriteOutput("<option value=");
        OutputInt(selection);
        WriteOutput(">--\n");
    }

    // 64-bit counter: a range that ends at the largest integer still stops.
    for (int64_t n64 = from; n64 <= to; n64 += step) {
        const int32_t n = static_cast<int32_t>(n64);
        // The empty choice stands just before hour 8, so it appears when the counter lands on 8:
        // steps 1, 2 and 4 from 0 do, step 3 (0, 3, 6, 9) does not.
        if (emptyChoice && n == 8) {
            WriteOutput(hasSelection ? "<option value=\"\">--" : "<option value=\"\" selected>--");
            WriteOutput(kHourUnit);
            WriteOutput("</option>");
        }
        const bool selected = hasSelection && !top && n == selection;
        // The value is the bare number whatever the label shows: 7 under "_00" reads "07" but
        // submits 7.
        if (withUnit) {
            WriteOutput("<option value=");
            OutputInt(n);
            WriteOutput(selected ? " selected>" : ">");
        } else {
            WriteOutput(selected ? "<option selected>" : "<option>");
        }
        if (style == kMonthNames) {
            // A number outside the table keeps its option and value but gets no label.
            if (n >= 1 && n <= 12)
                WriteOutput(kMonthLabels[n - 1]);
        } else {
            if ((style == kTwoDigitWithUnit || style == kTwoDigitNoUnit) && n < 10)
                WriteOutput("0");
            OutputInt(n);
            if (showsUnit)
                WriteEscaped(unit.GetText());
        }
        WriteOutput("</option>");
    }
}

}  // namespace

void SetMSIETest(ScriptBrowserTest test) { g_msieTest = test; }

bool IsMSIEBrowser() { return g_msieTest != nullptr && g_msieTest(); }

void OutputViewText(const char* text, bool large, bool plain)
{
    if (!plain)
        WriteOutput("<tt>");
    if (large)
        WriteOutput("<font size=+1>");
    OutputAutoLinkText(text != nullptr ? text : "", 0, 0);
    if (large)
        WriteOutput("</font>");
    if (!plain)
        WriteOutput("</tt>");
}

// The filled tokens choose the form. Token 5 is tested before token 3 because a range fills both;
// with neither, token 1 is the list and a nonzero token 2 selects all its options.
int HScriptLine::RunOptions()
{
    const TokenList& t = *m_tokens;
    if (!t.TokenIsEmpty(5)) {
        WriteRangeOptions(t);
        return kScriptGoOn;
    }
    if (!t.TokenIsEmpty(3)) {
        if (!t.TokenIs(2, "in"))
            return kScriptGoOn;
        // Held as an own copy, since resolving the list may overwrite the shared value.
        HString selection = ValueOfToken(t, 1).GetText();
        WriteListOptions(ListObject(t, 3), false, true, selection);
        return kScriptGoOn;
    }
    if (!t.TokenIsVariable(1))
        return kScriptGoOn;
    HObject* list = ListObject(t, 1);
    bool all = ValueOfToken(t, 2).GetInt() != 0;
    WriteListOptions(list, all, false, HString());
    return kScriptGoOn;
}

// Token 1 is the text. The large font needs token 2 to evaluate to 0 and the browser test to hold;
// a nonzero token 4 drops the "<tt>".
int HScriptLine::RunView()
{
    const TokenList& t = *m_tokens;
    const bool large = ValueOfToken(t, 2).GetInt() == 0 && IsMSIEBrowser();
    const bool plain = ValueOfToken(t, 4).GetInt() != 0;
    HString text = ValueOfToken(t, 1).GetText();
    OutputViewText(text.GetText(), large, plain);
    return kScriptGoOn;
}
