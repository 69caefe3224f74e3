/*
 * Turns dotted names such as "a.b.c" from scripts and page text into values or objects.
 * ResolveScriptPath tries variables, objects and System properties in a fixed order;
 * GetObjectMember then walks child objects until a part is no object, and GetValueMember computes
 * the last piece from a plain value, such as the year of a date. Many results are references into
 * the ring of NextScriptResult, so copy one that must outlive further lookups. The functions set
 * found to 1 when a name is answered but never reset it, so the caller clears it first.
 */
#include "script/ScriptNames.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/HException.h"
#include "core/HSecretCipher.h"
#include "core/TextEncoders.h"
#include "objdb/HCollection.h"
#include "objdb/HMap.h"
#include "objdb/HObject.h"
#include "objdb/HRecordInterface.h"
#include "objdb/HTarget.h"
#include "objdb/HVector.h"
#include "script/HScriptHost.h"
#include "script/HScriptItem.h"
#include "script/HScriptScope.h"

namespace {

bool EqualsNoCase(const char* a, const char* b) { return HString(a).CompareNoCase(b) == 0; }

// The length test comes first, so the prefix-sized copy never reads past the end of a shorter
// text.
bool StartsWithNoCase(const char* text, const char* prefix)
{
    size_t n = std::strlen(prefix);
    return std::strlen(text) >= n && HString(text, static_cast<int>(n)).CompareNoCase(prefix) == 0;
}

const HValue& Empty() { return HValue::GetEmptyValue(); }

const HValue& ResultInt(int32_t value) { return NextScriptResult().SetInt(value); }

const HValue& ResultText(const char* text) { return NextScriptResult().SetText(text, -1); }

// The format must consume exactly one int, and its output has to fit 31 characters; snprintf cuts
// off anything longer.
const HValue& ResultFormat(const char* format, int value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, format, value);
    return ResultText(buffer);
}

// Answers with the two shared constants, so a yes/no member uses up no slot of the result ring.
const HValue& Bool(bool value) { return value ? GetScriptTrueValue() : GetScriptFalseValue(); }

HObject* SystemObject() { return GetScriptHost().GetSystem(); }

const HValue& SystemProperty(const char* name)
{
    HObject* system = SystemObject();
    return system != nullptr ? system->GetProperty(name) : Empty();
}

// A variable named by an indirect part ("$v"); null when missing or empty.
const HValue* IndirectVariable(const char* name)
{
    const HValue* value = LookupVariable(name);
    if (value == nullptr || value->IsEmpty())
        return nullptr;
    return value;
}

// The object of a direct name: a child object or, on a stored object with
// relations, the object related under that name.
HObject* DirectChild(HObject* object, const char* name)
{
    HObject* child = object->GetObject(name);
    if (child == nullptr) {
        HTarget* target = ToTarget(object);
        if (target != nullptr)
            child = target->GetRelatedObject(name);
    }
    return child;
}

// Widens a date, time or time stamp to a full date-time. A bare time leaves the date as HDateTime
// constructs it. False means another type or a time stamp that SetTimeStamp refused; out may have
// been reset by then.
bool DateTimeOf(const HValue& value, HDateTime& out)
{
    switch (value.GetType()) {
    case HValue::kTimeStamp:
        out = HDateTime();
        return out.SetTimeStamp(value.GetTimeStampRef());
    case HValue::kDate:
    case HValue::kDateTime:
        out = value.GetDateTime();
        return true;
    case HValue::kTime:
        out = HDateTime();
        out.time = value.GetTime();
        return true;
    default:
        return false;
    }
}

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
const char* const kWdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kWdayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kWdayJapanese[] = {"日", "月", "火", "水", "木", "金", "土"};

// Holidays count only when the host's setting is nonzero and System has a map under "Holidays";
// the date itself is the key. If any of these is missing, no day is a holiday.
bool IsHoliday(const HDate& date)
{
    if (GetScriptHost().GetHolidaySetting() == 0 || SystemObject() == nullptr)
        return false;
    HMap* map = ToMap(SystemObject()->GetObject("Holidays"));
    if (map == nullptr)
        return false;
    HValue key;
    key.SetDate(date);
    return map->ContainsKey(key) != 0;
}

// A base of 0 asks for a text colour, any other base for a background with that weekday colour. A
// Sunday gives "#ff0000" as text and "#ffcccc" as background, a Saturday "#0000ff" and "#ccffff".
const HValue& DayColour(const HDate& date, int wday, int base)
{
    // Treating a holiday as day 0 before the colour is chosen lets it win over Saturday: a holiday
    // on day 6 comes out red, not blue.
    if (wday != 0 && IsHoliday(date))
        wday = 0;
    int colour = base;
    if (wday == 0)
        colour = base != 0 ? 0xffcccc : 0xff0000;
    else if (wday == 6)
        colour = base != 0 ? 0xccffff : 0x0000ff;
    return ResultFormat("#%06x", colour);
}

const HValue& ResultDate(const HDate& date)
{
    return NextScriptResult().SetDate(date);
}

// Members of a date; null when the member is not one of them.
const HValue* DateMember(const HDate& date, const char* m, int& found)
{
    // The position of a name here is its case number in the switch below, so a new name goes at
    // the end or the cases must be renumbered with it.
    static const char* const kNames[] = {"Year",    "Year00",  "YearCE",   "Month00",  "month",     "MONTH",
                                         "Month",   "Day",     "Day00",    "wday",     "WDAY",      "WDay",
                                         "WDayNum", "BDay",    "Color",    "HDColor",  "FGColor",   "IsToday",
                                         "NextDay", "PrevDay", "NextWeek", "PrevWeek", "NextMonth", "PrevMonth",
                                         "NextYear", "PrevYear", "LastDay", "PrevFDay"};
    // Names that differ only in case are told apart exactly.
    int index = -1;
    for (int i = 0; i < static_cast<int>(sizeof kNames / sizeof kNames[0]); i++)
        if (std::strcmp(m, kNames[i]) == 0) {
            index = i;
            break;
        }
    // The second pass ignores case but skips the four spellings that exist only as exact variants.
    // "YEAR" thus finds "Year", and "MoNth" finds "Month", the number, rather than "month", the
    // short English name.
    if (index < 0) {
        for (int i = 0; i < static_cast<int>(sizeof kNames / sizeof kNames[0]); i++) {
            const char* n = kNames[i];
            bool exact = std::strcmp(n, "month") == 0 || std::strcmp(n, "MONTH") == 0 ||
                         std::strcmp(n, "wday") == 0 || std::strcmp(n, "WDAY") == 0;
            if (!exact && EqualsNoCase(m, n)) {
                index = i;
                break;
            }
        }
    }
    if (index < 0)
        return nullptr;
    // Set before the validity test: a known member of an invalid date is answered with an empty
    // value, and the caller does not go on to try the name elsewhere.
    found = 1;
    if (!date.IsValid())
        return &Empty();
    const char* name = kNames[index];
    int wday = date.GetDayOfWeek();
    bool needsWday = std::strcmp(name, "wday") == 0 || std::strcmp(name, "WDAY") == 0 ||
                     std::strcmp(name, "WDay") == 0 || std::strcmp(name, "WDayNum") == 0 ||
                     std::strcmp(name, "BDay") == 0 || std::strstr(name, "Color") != nullptr;
    // The weekday indexes seven-entry tables below, so a number outside 0 to 6 must stop here.
    if (needsWday && (wday < 0 || wday > 6))
        return &Empty();
    // Today is the date of the request, not of the clock, so the members evaluated for one request
    // agree even when midnight passes meanwhile.
    HDate today = GetScriptHost().GetRequestDateTime().date;
    bool isToday = date.Compare(today) == 0;
    HDate step = date;
    switch (index) {
    case 0: return &ResultInt(date.year);
    case 1: return &ResultFormat("%04d", date.year);
    case 2: return &ResultFormat("%02d", date.year % 100);
    case 3: return &ResultFormat("%02d", date.month);
    case 4: return &ResultText(kMonths[date.month - 1]);
    case 5: return &ResultText(kMonthNames[date.month - 1]);
    case 6: return &ResultInt(date.month);
    case 7: return &ResultInt(date.day);
    case 8: return &ResultFormat("%02d", date.day);
    case 9: return &ResultText(kWdays[wday]);
    case 10: return &ResultText(kWdayNames[wday]);
    case 11: return &ResultText(kWdayJapanese[wday]);
    case 12: return &ResultInt(wday);
    case 13: {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, isToday ? "<b>%d(%s)</b>" : "%d(%s)", date.day, kWdayJapanese[wday]);
        return &ResultText(buffer);
    }
    case 14: return &DayColour(date, wday, 0xffffff);
    case 15: return &DayColour(date, wday, 0xffffcc);
    case 16: return &DayColour(date, wday, 0);
    case 17: return &Bool(isToday);
    case 18: step.NextDay(); return &ResultDate(step);
    case 19: step.PrevDay(); return &ResultDate(step);
    case 20:
    case 21: {
        // Moves at least one day and at most seven, stopping on the first day that is the week's
        // start. With start 1, Wednesday the 10th gives Monday the 15th for NextWeek and Monday
        // the 8th for PrevWeek; from a Monday it is a full week. A negative start never matches,
        // so the step is always seven days.
        int start = GetScriptHost().GetWeekStartDay();
        for (int i = 0; i < 7; i++) {
            if (index == 20)
                step.NextDay();
            else
                step.PrevDay();
            if (start >= 0 && step.GetDayOfWeek() == start)
                break;
        }
        return &ResultDate(step);
    }
    case 22: step.NextMonth(1); return &ResultDate(step);
    case 23: step.PrevMonth(1); return &ResultDate(step);
    case 24: step.NextYear(0, 0); return &ResultDate(step);
    case 25: step.PrevYear(0, 0); return &ResultDate(step);
    case 26: return &ResultInt(date.GetDaysInMonth());
    case 27:
        // Goes to the first of the month, or from a first to the first of the month before: 15
        // March gives 1 March, and 1 March gives 1 February. Repeated use therefore keeps moving
        // back.
        if (date.day == 1)
            step.PrevMonth(1);
        else
            step.day = 1;
        return &ResultDate(step);
    }
    return nullptr;
}

// Null means the name is no time member. As with dates, found is set for a known name even when
// the time is invalid and the answer empty.
const HValue* TimeMember(const HTime& time, const char* m, int& found)
{
    int index = -1;
    // The lower-case spellings mean the 12-hour dial and must be tested before the tests that
    // ignore case, which would otherwise take them for the 24-hour ones. "HOUR" reaches the later
    // test and gives 24-hour time.
    if (std::strcmp(m, "hour") == 0)
        index = 0;
    else if (std::strcmp(m, "hour00") == 0)
        index = 1;
    else if (EqualsNoCase(m, "Hour"))
        index = 2;
    else if (EqualsNoCase(m, "Hour00"))
        index = 3;
    else if (EqualsNoCase(m, "Minute"))
        index = 4;
    else if (EqualsNoCase(m, "Minute00"))
        index = 5;
    else if (EqualsNoCase(m, "Second"))
        index = 6;
    else if (EqualsNoCase(m, "Second00"))
        index = 7;
    else if (EqualsNoCase(m, "ampm"))
        index = 8;
    if (index < 0)
        return nullptr;
    found = 1;
    if (!time.IsValid())
        return &Empty();
    // Only hours above 12 are reduced: 13 gives 1, 24 gives 12, while 12 stays 12 and 0 stays 0.
    int dial = time.hour > 12 ? time.hour - 12 : time.hour;
    switch (index) {
    case 0: return &ResultInt(dial);
    case 1: return &ResultFormat("%02d", dial);
    case 2: return &ResultInt(time.hour);
    case 3: return &ResultFormat("%02d", time.hour);
    case 4: return &ResultInt(time.minute);
    case 5: return &ResultFormat("%02d", time.minute);
    case 6: return &ResultInt(time.second);
    case 7: return &ResultFormat("%02d", time.second);
    // Hour 24 is the midnight that ends the day, so it counts as AM although it is not below 12.
    default: return &ResultText(time.hour < 12 || time.hour == 24 ? "AM" : "PM");
    }
}

// Writes a number with a comma between groups of three digits.
HString FormatNumber(int32_t value)
{
    // Widened before the sign is turned, because the smallest int32_t has no positive counterpart
    // in 32 bits.
    int64_t magnitude = value < 0 ? -static_cast<int64_t>(value) : value;
    char digits[32];
    std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(magnitude));
    HString out(value < 0 ? "-" : "");
    int length = static_cast<int>(std::strlen(digits));
    for (int i = 0; i < length; i++) {
        // A comma goes where the digits still to come are a multiple of three, but not at the
        // front. For 1234567 that is before index 1, with 6 left, and index 4, with 3 left, which
        // gives "1,234,567".
        if (i > 0 && (length - i) % 3 == 0)
            out += ",";
        char c[2] = {digits[i], 0};
        out += c;
    }
    return out;
}

// Prepares a text for use inside a script string literal in either kind of quotes. CR is dropped,
// so CR LF becomes a single \n. Slash and > are written as code escapes, so "</script>" in the
// text cannot end the script element around it; & is written so too, leaving no character
// reference in the markup.
HString JsEscape(const char* text)
{
    HString out;
    for (const char* p = text; *p; p++) {
        switch (*p) {
        case '\\': out += "\\\\"; break;
        case '\r': break;
        case '\n': out += "\\n"; break;
        case '"': out += "\\\""; break;
        case '\'': out += "\\'"; break;
        case '/': out += "\\u002f"; break;
        case '>': out += "\\u003e"; break;
        case '&': out += "\\u0026"; break;
        default: {
            char c[2] = {*p, 0};
            out += c;
        }
        }
    }
    return out;
}

// Integer of a request-argument part NAME.P; fallback when missing or not an
// integer.
int PartInt(const char* name, const char* part, int fallback, bool* exists = nullptr)
{
    // The part is looked up as one variable whose name contains the dot, such as "Start.Month";
    // nothing is resolved as a member of an object here.
    HString full(name);
    full += ".";
    full += part;
    const HValue* value = LookupVariable(full.GetText());
    if (exists != nullptr)
        *exists = value != nullptr;
    if (value == nullptr || value->GetType() != HValue::kInt)
        return fallback;
    return value->GetInt();
}

}  // namespace

// The shared 1 for yes. It is built on first use and lives until the program ends, so references
// to it stay valid, unlike those into the result ring.
const HValue& GetScriptTrueValue()
{
    static const HValue value = [] {
        HValue v;
        v.SetInt(1);
        return v;
    }();
    return value;
}

const HValue& GetScriptFalseValue()
{
    static const HValue value = [] {
        HValue v;
        v.SetInt(0);
        return v;
    }();
    return value;
}

// Hands out sixteen static slots in turn, which lets functions return references to computed
// values without the caller freeing anything. A slot is reused on the sixteenth call after it was
// handed out, so a reference held across many lookups can change its value. The slot still holds
// its old value, and the caller must set it.
HValue& NextScriptResult()
{
    static HValue ring[16];
    static int next = 0;
    next = (next + 1) % 16;
    return ring[next];
}

// Empty values and objects become an empty text, so an object named in page text prints nothing.
HString ValueToText(const HValue& value)
{
    if (value.GetType() == HValue::kEmpty || value.GetType() == HValue::kObject)
        return HString();
    return HString(value.GetText());
}

// ---- objects ---------------------------------------------------------------------

HObject* FindScriptObject(const char* name, int& found)
{
    if (name == nullptr || *name == 0)
        return nullptr;
    if (EqualsNoCase(name, "System"))
        return SystemObject();
    HObject* system = SystemObject();
    if (system != nullptr) {
        HObject* child = system->GetObject(name);
        if (child != nullptr)
            return child;
    }
    return FindObjectVariable(name);
}

// Only the first part goes through the global search of FindScriptObject; the parts after it are
// looked up one below the other.
HObject* ResolveScriptObject(const char* path, int& found)
{
    if (path == nullptr)
        return nullptr;
    const char* dot = std::strchr(path, '.');
    if (dot == nullptr)
        return FindScriptObject(path, found);
    HString head(path, static_cast<int>(dot - path));
    HObject* object = FindScriptObject(head.GetText(), found);
    if (object == nullptr)
        return nullptr;
    return ResolveChildPath(object, dot + 1, found);
}

HObject* ResolveChildPath(HObject* object, const char* path, int& found)
{
    const char* p = path;
    while (object != nullptr) {
        const char* dot = std::strchr(p, '.');
        // Each round takes the text up to the next dot, or the whole rest for the last part. A
        // part that finds nothing ends the walk with null, and so does an empty part, as in
        // "a..b".
        HString part(p, dot == nullptr ? -1 : static_cast<int>(dot - p));
        object = GetChildObject(object, part.GetText(), found);
        if (dot == nullptr)
            break;
        p = dot + 1;
    }
    return object;
}

// A part with "$" in front names a variable that holds the key of the child, so "$v" with v = 12
// asks a collection for the object with OID 12. A missing or empty variable gives null rather than
// a search for an empty name.
HObject* GetChildObject(HObject* object, const char* name, int& found)
{
    if (object == nullptr || name == nullptr || *name == 0)
        return nullptr;
    if (name[0] != '$')
        return DirectChild(object, name);
    const HValue* key = IndirectVariable(name + 1);
    if (key == nullptr)
        return nullptr;
    // Only an integer key selects by OID. The collection is tested before the map, so an object
    // that answers as both is searched by OID for integers and by key for other types.
    HCollection* collection = ToCollection(object);
    if (key->GetType() == HValue::kInt && collection != nullptr)
        return collection->GetObjectByOID(key->GetDWord());
    HMap* map = ToMap(object);
    if (map != nullptr)
        return map->Find(*key);
    // No class of this program answers the keyed interface (8): the text of
    // the key names the child.
    HString text = ValueToText(*key);
    return DirectChild(object, text.GetText());
}

// ---- members -----------------------------------------------------------------------

const HValue& GetObjectMember(HObject* object, const char* path, int& found)
{
    const char* dot = std::strchr(path, '.');
    if (dot == nullptr)
        return GetObjectProperty(object, path, found);
    HString head(path, static_cast<int>(dot - path));
    HObject* child = GetChildObject(object, head.GetText(), found);
    if (child != nullptr)
        return GetObjectMember(child, dot + 1, found);
    return GetPropertyMember(object, head.GetText(), dot + 1, found);
}

// A stored secret (a password kept protected at rest) never reaches a page:
// templates see the mask a settings form shows in its place.
static const HValue& ShownValue(const HValue& value)
{
    if (value.GetType() != HValue::kString || !HSecretCipher::IsProtected(value.GetText().GetText()))
        return value;
    static HValue s_mask;
    s_mask.SetText("***************");
    return s_mask;
}

const HValue& GetObjectProperty(HObject* object, const char* name, int& found)
{
    // A leading underscore marks a name as hidden from this lookup: it answers empty and leaves
    // found as it was.
    if (object == nullptr || name == nullptr || name[0] == '_')
        return Empty();
    // Vectors and collections answer a few built-in names such as count before their own
    // properties are asked, so a stored property with such a name is not reached. An object that
    // is both is treated as a vector.
    HVector* vector = ToVector(object);
    HCollection* collection = vector == nullptr ? ToCollection(object) : nullptr;
    if (vector != nullptr) {
        if (EqualsNoCase(name, "count"))
            return found = 1, ResultInt(vector->GetCount());
        if (EqualsNoCase(name, "isempty"))
            return found = 1, Bool(vector->IsEmpty() != 0);
        if (EqualsNoCase(name, "head")) {
            // The iterator, which every vector offers, rather than GetAt.
            found = 1;
            HVectorIterator* iterator = vector->GetIterator();
            if (iterator == nullptr || !iterator->HasNext())
                return Empty();
            // Copied into a ring slot, so the answer does not depend on what happens to the
            // iterator afterwards.
            return NextScriptResult() = iterator->GetNext();
        }
    } else if (collection != nullptr) {
        if (EqualsNoCase(name, "count"))
            return found = 1, ResultInt(collection->GetCount());
        if (EqualsNoCase(name, "isempty"))
            return found = 1, Bool(collection->IsEmpty() != 0);
        if (EqualsNoCase(name, "head") || EqualsNoCase(name, "tail")) {
            found = 1;
            // The answer is the OID of the object, not the object. Kept in a variable v, that
            // number can go back in as the part "$v", which GetChildObject looks up by OID.
            HObject* end = EqualsNoCase(name, "head") ? collection->GetHead() : collection->GetTail();
            return end != nullptr ? ResultInt(static_cast<int32_t>(end->GetOID())) : Empty();
        }
    }
    if (name[0] == '$') {
        const HValue* key = IndirectVariable(name + 1);
        if (key == nullptr)
            return Empty();
        // An integer key is an index into a vector or a field number of a record. On other
        // objects, as with keys of other types, the text of the key is used as a property name.
        if (key->GetType() == HValue::kInt) {
            if (vector != nullptr)
                return found = 1, vector->GetAt(key->GetInt());
            HRecordInterface* record = ToRecord(object);
            if (record != nullptr)
                return found = 1, record->GetField(key->GetInt());
        }
        HString text = ValueToText(*key);
        if (text.IsEmpty())
            return Empty();
        const HValue& value = ShownValue(object->GetProperty(text.GetText()));
        if (value.GetType() != HValue::kEmpty)
            found = 1;
        return value;
    }
    // The OID answers for "id" only when it is not 0; otherwise the name falls through to a
    // property that may be stored as "id".
    if (EqualsNoCase(name, "id") && object->GetOID() != 0)
        return found = 1, ResultInt(static_cast<int32_t>(object->GetOID()));
    const HValue& value = ShownValue(object->GetProperty(name));
    if (value.GetType() != HValue::kEmpty)
        found = 1;
    return value;
}

// Fetches one property, by name or through a "$" variable as key, and hands it to GetValueMember
// for the rest of the path. An unknown key leaves the empty value, which still has members:
// "RChecked" of it is "checked".
const HValue& GetPropertyMember(HObject* object, const char* property, const char* rest, int& found)
{
    if (object == nullptr)
        return Empty();
    const HValue* value = &Empty();
    if (property[0] == '$') {
        const HValue* key = LookupVariable(property + 1);
        if (key != nullptr) {
            HVector* vector = ToVector(object);
            HRecordInterface* record = ToRecord(object);
            if (key->GetType() == HValue::kInt && vector != nullptr)
                value = &vector->GetAt(key->GetInt());
            else if (key->GetType() == HValue::kInt && record != nullptr)
                value = &record->GetField(key->GetInt());
            else
                value = &object->GetProperty(ValueToText(*key).GetText());
        }
    } else {
        value = &object->GetProperty(property);
    }
    // GetValueMember returns constants or ring slots, never a reference into its argument, so the
    // result may outlive this local copy.
    HValue copy(ShownValue(*value));
    return GetValueMember(copy, rest, found);
}

// Tries the groups of members that suit the value's type, one after the other. A name that one
// group does not know falls through to the next; when none answers, the result is empty and found
// is left alone.
const HValue& GetValueMember(const HValue& value, const char* member, int& found)
{
    int32_t type = value.GetType();
    bool empty = type == HValue::kEmpty || (type == HValue::kString && value.GetTextLength() == 0);
    HDateTime dt;
    if ((type == HValue::kDateTime || type == HValue::kTimeStamp) && DateTimeOf(value, dt)) {
        if (EqualsNoCase(member, "Date"))
            return found = 1, NextScriptResult().SetDate(dt.date);
        if (EqualsNoCase(member, "Time"))
            return found = 1, NextScriptResult().SetTime(dt.time);
        if (EqualsNoCase(member, "Omit")) {
            found = 1;
            if (!dt.IsValid())
                return Empty();
            HDate today = GetScriptHost().GetRequestDateTime().date;
            // Shortens a date-time by its distance from the request's date. With today 10 March
            // 2024, today's 9:05 gives "9:05", 1 April 2023 gives "4/1" and 20 March 2023 gives
            // "2023/3/20". Last year's dates lose the year only for months after the current one,
            // so a month and day cannot be mistaken for this year's.
            char buffer[48];
            if (dt.date.Compare(today) == 0)
                std::snprintf(buffer, sizeof buffer, "%d:%02d", dt.time.hour, dt.time.minute);
            else if (dt.date.year == today.year || (dt.date.year == today.year - 1 && dt.date.month > today.month))
                std::snprintf(buffer, sizeof buffer, "%d/%d", dt.date.month, dt.date.day);
            else
                std::snprintf(buffer, sizeof buffer, "%d/%d/%d", dt.date.year, dt.date.month, dt.date.day);
            return ResultText(buffer);
        }
    } else if (type == HValue::kTimeStamp && EqualsNoCase(member, "Omit")) {
        // Reached when a time stamp could not be converted: the member counts as found but shows
        // nothing.
        return found = 1, Empty();
    }
    if (type == HValue::kInt || type == HValue::kDouble || type == HValue::kString) {
        if (EqualsNoCase(member, "MailTo")) {
            found = 1;
            HString text = ValueToText(value);
            HString link;
            // The host may supply its own link; the plain mailto link below is only the fallback.
            // There the address is form-encoded for the href, while the visible text is
            // HTML-escaped.
            if (GetScriptHost().MakeMailLink(link, text.GetText()))
                return ResultText(link.GetText());
            HString escaped;
            HtmlEscapeToString(text.GetText(), escaped);
            link = "<a href=\"mailto:";
            link += FormEncodeText(text.GetText());
            link += "\">";
            link += escaped;
            link += "</a>";
            return ResultText(link.GetText());
        }
    }
    if (type == HValue::kTimeStamp || type == HValue::kDate || type == HValue::kDateTime) {
        DateTimeOf(value, dt);
        const HValue* result = DateMember(dt.date, member, found);
        if (result != nullptr)
            return *result;
    }
    if (type == HValue::kTimeStamp || type == HValue::kTime || type == HValue::kDateTime) {
        DateTimeOf(value, dt);
        const HValue* result = TimeMember(dt.time, member, found);
        if (result != nullptr)
            return *result;
    }
    // An empty value or empty string counts as 0 here, so a radio button with "RChecked" is
    // preselected when nothing has been stored yet, and "number" gives "0".
    if (type == HValue::kInt || empty) {
        int32_t number = type == HValue::kInt ? value.GetInt() : 0;
        if (EqualsNoCase(member, "checked") && number != 0)
            return found = 1, ResultText("checked");
        if (EqualsNoCase(member, "RChecked") && number == 0)
            return found = 1, ResultText("checked");
        if (EqualsNoCase(member, "number"))
            return found = 1, ResultText(FormatNumber(number).GetText());
    }
    if (type == HValue::kInt || type == HValue::kString) {
        const char* answer = nullptr;
        const char* n = nullptr;
        // The text after the prefix is the option to compare with: "Selected_3" on the value 3
        // gives "selected". The prefix ignores case, but a string value must match the remainder
        // exactly.
        if (StartsWithNoCase(member, "Selected_")) {
            answer = "selected";
            n = member + 9;
        } else if (StartsWithNoCase(member, "Checked_")) {
            answer = "checked";
            n = member + 8;
        }
        if (answer != nullptr) {
            bool match = false;
            // Integers are compared as numbers, so "Checked_03" also matches 3. Only digits are
            // accepted, which means a negative value never matches, and the 64-bit parse keeps a
            // long digit string from wrapping round to a small number.
            if (type == HValue::kInt) {
                bool digits = true;
                for (const char* p = n; *p; p++)
                    if (*p < '0' || *p > '9')
                        digits = false;
                match = digits && std::strtoll(n, nullptr, 10) == value.GetInt();
            } else {
                match = std::strcmp(n, value.GetCString()) == 0;
            }
            if (match)
                return found = 1, ResultText(answer);
        }
    }
    if (EqualsNoCase(member, "jsescape"))
        return found = 1, ResultText(JsEscape(ValueToText(value).GetText()).GetText());
    return Empty();
}

// ---- paths -------------------------------------------------------------------------

bool ComposeDateFromArguments(const char* name, HValue& out)
{
    HString button(name);
    button += ".x";
    // Browsers send a clicked image button as NAME.x and NAME.y, without a plain NAME. The
    // variable set here lets scripts test the button by its own name.
    if (LookupVariable(button.GetText()) != nullptr) {
        SetVariable(name, GetScriptTrueValue());
        out = GetScriptTrueValue();
        return true;
    }
    bool hasYear = false;
    bool hasHour = false;
    HString yearName(name);
    yearName += ".Year";
    HString hourName(name);
    hourName += ".Hour";
    const HValue* year = LookupVariable(yearName.GetText());
    const HValue* hour = LookupVariable(hourName.GetText());
    hasYear = year != nullptr;
    hasHour = hour != nullptr;
    if (!hasYear && !hasHour)
        return false;
    // A part that exists but is no integer, such as an empty field, still decides the type of the
    // result; its date or time just stays as constructed.
    bool yearIsInt = hasYear && year->GetType() == HValue::kInt;
    bool hourIsInt = hasHour && hour->GetType() == HValue::kInt;
    int32_t y = yearIsInt ? year->GetInt() : 0;
    int32_t h = hourIsInt ? hour->GetInt() : 0;
    HDate date;
    if (yearIsInt) {
        date.year = static_cast<int16_t>(y);
        // A missing month or day becomes -1 instead of 1, so an incomplete date is not taken for a
        // real one. Missing minutes and seconds do count as 0.
        date.month = static_cast<int8_t>(PartInt(name, "Month", -1));
        date.day = static_cast<int8_t>(PartInt(name, "Day", -1));
    }
    HTime time;
    if (hourIsInt) {
        HTime candidate;
        candidate.hour = static_cast<int8_t>(h);
        candidate.minute = static_cast<int8_t>(PartInt(name, "Minute", 0));
        candidate.second = static_cast<int8_t>(PartInt(name, "Second", 0));
        candidate.hundredths = static_cast<int8_t>(PartInt(name, "Decimal", 0));
        // An invalid time is dropped silently, except past the end of the day: 24 with minutes,
        // seconds or hundredths above 0, such as 24:30, throws BadTime.
        if (candidate.IsValid())
            time = candidate;
        else if (h == 24 && (candidate.minute > 0 || candidate.second > 0 || candidate.hundredths > 0))
            throw HServerException(RequestError::BadTime);
    }
    HValue result;
    if (hasYear && hasHour)
        result.SetDateTime(HDateTime(date, time));
    else if (hasYear)
        result.SetDate(date);
    else
        result.SetTime(time);
    // The result is also stored as a script argument under the plain name, not only handed to the
    // caller.
    FindOrAddScriptArgument(name) = result;
    out = result;
    return true;
}

// A name without a dot is a variable, then a date composed from its parts, then a System property.
// A dotted name tries the object under its first part, then a variable with the whole dotted name,
// then a member of the variable or System property under the first part.
const HValue& ResolveScriptPath(const char* name, int& found)
{
    if (name == nullptr || *name == 0)
        return Empty();
    const char* dot = std::strchr(name, '.');
    if (dot == nullptr) {
        HValue* variable = LookupVariable(name);
        if (variable != nullptr)
            return found = 1, *variable;
        HValue& composed = NextScriptResult();
        if (ComposeDateFromArguments(name, composed))
            return found = 1, composed;
        const HValue& property = SystemProperty(name);
        if (property.GetType() != HValue::kEmpty)
            found = 1;
        return property;
    }
    HString head(name, static_cast<int>(dot - name));
    const char* rest = dot + 1;
    HObject* object = FindScriptObject(head.GetText(), found);
    // Once the first part names an object, its answer is final, even if empty; variables are not
    // tried after it.
    if (object != nullptr)
        return GetObjectMember(object, rest, found);
    // Form fields such as "Start.Year" are variables with a dot in their name, so the whole name
    // must be tried before it is split into variable and member.
    HValue* whole = LookupVariable(name);
    if (whole != nullptr)
        return found = 1, *whole;
    if (*rest == 0)
        return Empty();
    HValue* variable = LookupVariable(head.GetText());
    if (variable != nullptr) {
        HValue copy(*variable);
        return GetValueMember(copy, rest, found);
    }
    return GetPropertyMember(SystemObject(), head.GetText(), rest, found);
}

// Text without "$" in front is a literal and always counts as found; SetFromText decides its type.
// Null is treated as an empty text.
const HValue& EvaluateScriptName(const char* text, int& found)
{
    if (text != nullptr && text[0] == '$')
        return ResolveScriptPath(text + 1, found);
    found = 1;
    return NextScriptResult().SetFromText(text == nullptr ? "" : text, text == nullptr ? 0 : static_cast<int>(std::strlen(text)));
}

// A single "$" name keeps the type of its value or becomes an object reference, and text without
// any "$" is a literal. Everything else is expanded into a string, including a lone name that gave
// neither value nor object.
void EvaluateArgument(HValue& out, const char* text)
{
    out.Clear();
    if (text == nullptr || *text == 0)
        return;
    if (text[0] == '$') {
        int found = 0;
        const HValue& value = ResolveScriptPath(text + 1, found);
        if (!value.IsEmpty()) {
            out = HValue(value);
            return;
        }
        HObject* object = ResolveScriptObject(text + 1, found);
        if (object != nullptr) {
            out.SetObject(object);
            return;
        }
    } else if (std::strchr(text, '$') == nullptr) {
        out.SetFromText(text, static_cast<int>(std::strlen(text)));
        return;
    }
    HString expanded;
    int length = static_cast<int>(std::strlen(text));
    int last = 0;
    for (int i = 0; i < length;) {
        unsigned char next = static_cast<unsigned char>(text[i + 1]);
        // Only a letter or underscore after "$" starts a name, so "costs $5" stays as it is. The
        // byte is taken as unsigned because isalpha is not defined for negative values.
        if (text[i] == '$' && i + 1 < length && (std::isalpha(next) || next == '_')) {
            bool dotted = !(i > 0 && text[i - 1] == '.');
            // last marks the end of the text already copied. Literal text is appended in one piece
            // before each name, and both indexes then jump to the position where the name ended.
            expanded.Append(text + last, i - last);
            int position = i + 1;
            HString name;
            ParseEmbedName(name, text, dotted, position);
            expanded += ValueToText(ResolveScriptPath(name.GetText()));
            i = last = position;
        } else {
            i++;
        }
    }
    expanded.Append(text + last, length - last);
    out.SetString(expanded);
}

HObject* ResolveMemberTarget(const HString& token, HString& member)
{
    // Splits at the last dot and skips the first character: "$a.b.c" gives the member "c" and the
    // object path "a.b". A token with nothing before or after that dot gives null and leaves
    // member unchanged.
    int dot = token.ReverseFind('.');
    if (dot <= 1 || dot >= token.GetLength() - 1)
        return nullptr;
    member = token.MidFrom(dot + 1);
    HString path = token.Mid(1, dot - 1);
    return ResolveScriptObject(path.GetText());
}

// ---- embedded values ---------------------------------------------------------------

#include "markup/HtmlEscape.h"
#include "markup/OutputSink.h"

int HScriptEmbed::Run()
{
    // The host is called before anything is written, in the unescaped branch as well.
    GetScriptHost().BeforePageText();
    if (*m_text.GetText() == '_') {
        // "$_name" writes the value unescaped, in every output mode.
        WriteOutput(ValueToText(ResolveScriptPath(m_text.GetText() + 1)));
        return kScriptGoOn;
    }
    HString text = ValueToText(ResolveScriptPath(m_text.GetText()));
    // The output mode picks the escaping that suits the target format; a mode not listed is
    // treated as an HTML page.
    switch (GetScriptHost().GetOutputMode()) {
    case kScriptOutputCsv:
        OutputCsvText(text.GetText());
        break;
    case kScriptOutputFile:
        OutputPlainText(text.GetText());
        break;
    case kScriptOutputJson:
        OutputJsonText(text.GetText());
        break;
    default:
        HtmlEscape(text.GetText(), 1, 0);
        break;
    }
    return kScriptGoOn;
}
