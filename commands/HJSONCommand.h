#pragma once
// HJSONCommand: the script object "JSON" for pages that answer or consume
// JSON: the members of a JSON request body copied into the request
// arguments, JSON string escapes and name-value pairs, byte-wise cutting and
// splitting, value type names, date and time builders, the XSD and ISO 8601
// readers, UTC and local time conversion, and a log-in by account and
// password.
//
// Numbers that go into a date, time or date-time are cut to the field
// widths first (a 16-bit year, 8-bit month, day, hour, minute and second),
// so a month of 257 counts as 1; the value is then validated (a year of
// -32768 is the unset year; 24:00:00 is a valid time).
//
// Date-time texts are "year-month-dayThour:minute[:second]" followed by
// nothing, "Z" or an offset "+hh:mm" / "-hh:mm" (also "+hh" and "+hhmm").
// "ParseXSDDateTime" answers the time as written; "ParseISO8601ToLocal"
// takes the offset into account (none or "Z": UTC) and answers local time.
// UTC conversions never touch the process's time zone; instants before 1970
// answer the shared empty value.

#include "commands/HCommandBase.h"

class HGeneralSystem;

class HJSONCommand : public HObject {
public:
    // system: the system object whose log-in the command works on (not
    // owned).
    explicit HJSONCommand(HGeneralSystem& system) : m_system(system) {}
    ~HJSONCommand() override = default;
    HJSONCommand(const HJSONCommand&) = delete;
    HJSONCommand& operator=(const HJSONCommand&) = delete;

    const HValue& CallMethod(const char* name, HArgs& arguments) override;

    // ---- handlers, in method-table order ----
    // The members of the request's JSON body object, in byte order of their
    // names: a string, boolean (1 or 0) or number (a double when it has a
    // fraction or does not fit 32 bits, else an integer) sets the request
    // argument of that name; an array adds one argument of that name per
    // string, boolean or number element; null and objects are skipped. The
    // number of members taken; empty without a JSON body, 0 for a body
    // that is not an object.
    const HValue& ExtractRequest(HArgs& arguments);
    // text, [strip quotes]: the JSON string literal of the text.
    const HValue& Escape(HArgs& arguments);
    // text, [start], [count]: a piece by byte positions, widened to whole
    // UTF-8 characters; one argument answers itself.
    const HValue& Substr(HArgs& arguments);
    // prefix, text, separator, [first index]: the pieces go to the request
    // arguments "<prefix><index>"; their number.
    const HValue& Split(HArgs& arguments);
    // value: "Undef", "Long", "Double", "String", "TimeStamp", "Date",
    // "Time", "DateTime", "Object" or "Unknown".
    const HValue& GetValueType(HArgs& arguments);
    // name, value, [no comma]: writes "name":"value" and a comma to the page.
    const HValue& AttrString(HArgs& arguments);
    const HValue& CreateDate(HArgs& arguments);
    const HValue& CreateTime(HArgs& arguments);
    const HValue& CreateDateTime(HArgs& arguments);
    const HValue& ParseXSDDate(HArgs& arguments);
    const HValue& ParseXSDTime(HArgs& arguments);
    const HValue& ParseXSDDateTime(HArgs& arguments);
    // A time stamp or a local date-time: the date-time in UTC.
    const HValue& LocalToUTC(HArgs& arguments);
    // A UTC date-time: the date-time in local time.
    const HValue& UTCToLocal(HArgs& arguments);
    const HValue& ParseISO8601ToLocal(HArgs& arguments);
    // account, password, [write session cookie]: ends the current log-in,
    // then logs the user of that "Account" in; the new session's id, or
    // empty when the log-in fails. HServerException 10121 for a suspended
    // user.
    const HValue& Login(HArgs& arguments);
    // Ends the current log-in; the integer 1.
    const HValue& Logout(HArgs& arguments);

private:
    HGeneralSystem& m_system;
};

// The JSON string literal of the text (picojson's escaping: quote,
// backslash, "/", control bytes and 0x7F escaped, other bytes as they are).
void JsonQuoteText(const char* text, int length, HString& out);
