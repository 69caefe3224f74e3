/*
 * Turns a template variable into a date or time according to the type of the value its script path
 * resolves to; other types leave the result as it was constructed.
 */
#include "commands/PageValues.h"

#include <string>

#include "core/HValue.h"
#include "script/ScriptNames.h"
#include "system/SystemAccess.h"

HDate ReadPageDate(const char* name)
{
    const HValue& value = ResolveScriptPath(name);
    HDate date;
    if (value.GetType() == HValue::kDate || value.GetType() == HValue::kDateTime) {
        date = value.GetDate().date;
    } else if (value.GetType() == HValue::kString) {
        // A date field sends "2026-12-01": read it as the slash form.
        std::string text = value.GetText().GetText();
        // A text that already has a slash goes to the parser as it stands; "2026-12-01" has none
        // and becomes "2026/12/01".
        if (text.find('/') == std::string::npos)
            for (char& c : text)
                if (c == '-')
                    c = '/';
        ParseSlashDate(text.c_str(), date);
    }
    return date;
}

HTime ReadPageTime(const char* name)
{
    const HValue& value = ResolveScriptPath(name);
    HTime time;
    if (value.GetType() == HValue::kTime || value.GetType() == HValue::kDateTime)
        time = value.GetTime();
    else if (value.GetType() == HValue::kString)
        ParseColonTime(value.GetText().GetText(), time);
    return time;
}
