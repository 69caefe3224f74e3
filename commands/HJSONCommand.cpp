/*
 * Gives page scripts JSON, text, date and log-in functions, which CallMethod finds by name in one
 * table. Input arrives as script arguments or, for one handler, as the parsed JSON body; results
 * leave as a return value, as request arguments or as page output. The object holds only a
 * reference to the system object, so the handlers share no state beyond the current request and
 * its log-in. Date-time texts go through one common reader, and both conversions to local time
 * pass through seconds since 1970. Texts that cannot be read and dates that are rejected are
 * answered with the shared empty value.
 */
#include "commands/HJSONCommand.h"

#include "commands/PropertyNames.h"
#include "core/Json.h"

#include <cmath>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "core/HCharset.h"
#include "core/FileSystem.h"
#include "core/HDateTime.h"
#include "core/HItems.h"
#include "core/HString.h"
#include "core/TextEncoders.h"
#include "markup/OutputSink.h"
#include "objdb/HTmpObject.h"
#include "server/HCGIArgs.h"
#include "server/HSession.h"
#include "system/HGeneralSystem.h"
#include "system/HLoginThrottle.h"
#include "system/SystemAccess.h"

namespace {

using Method = HCommandMethod<HJSONCommand>;

// Ties each script-visible name to its handler. CallMethod dispatches through this table alone, so
// a new handler needs a row here, and all handlers must keep the same signature even when they
// ignore their arguments.
const Method kMethods[] = {
    {"ExtractRequest", &HJSONCommand::ExtractRequest},
    {"Escape", &HJSONCommand::Escape},
    {"Substr", &HJSONCommand::Substr},
    {"Split", &HJSONCommand::Split},
    {"GetValueType", &HJSONCommand::GetValueType},
    {"AttrString", &HJSONCommand::AttrString},
    {"CreateDate", &HJSONCommand::CreateDate},
    {"CreateTime", &HJSONCommand::CreateTime},
    {"CreateDateTime", &HJSONCommand::CreateDateTime},
    {"ParseXSDDate", &HJSONCommand::ParseXSDDate},
    {"ParseXSDTime", &HJSONCommand::ParseXSDTime},
    {"ParseXSDDateTime", &HJSONCommand::ParseXSDDateTime},
    {"LocalToUTC", &HJSONCommand::LocalToUTC},
    {"UTCToLocal", &HJSONCommand::UTCToLocal},
    {"ParseISO8601ToLocal", &HJSONCommand::ParseISO8601ToLocal},
    {"Login", &HJSONCommand::Login},
    {"Logout", &HJSONCommand::Logout},
};

// A JSON scalar as a request value: false for the kinds that are skipped.
bool SetFromJson(const picojson::value& json, HValue& out)
{
    // The length is passed along because a JSON string may contain a zero character, at which a
    // length measured by the terminator would stop.
    if (json.is<std::string>()) {
        const std::string& text = json.get<std::string>();
        out.SetText(text.data(), static_cast<int32_t>(text.size()));
        return true;
    }
    if (json.is<bool>()) {
        out.SetInt(json.get<bool>() ? 1 : 0);
        return true;
    }
    if (json.is<double>()) {
        const double number = json.get<double>();
        // Floor and ceiling differ only for a number with a fraction. So 3.0 becomes the integer
        // 3, while 2.5 and 3000000000 (above INT32_MAX) stay doubles; the range test must come
        // before the cast, which is undefined for numbers that do not fit.
        if (std::floor(number) != std::ceil(number) || number < INT32_MIN || number > INT32_MAX)
            out.SetDouble(number);
        else
            out.SetInt(static_cast<int32_t>(number));
        return true;
    }
    // Null, objects and arrays end here with the output value untouched, so a caller must look at
    // the return value before using it.
    return false;
}

// The pieces of text between separators; empty pieces are dropped.
std::vector<std::string> Pieces(const std::string& text, char separator)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    // The loop ends because the last piece sets end to the text size and start to one past it.
    // "a--b" at '-' gives "a" and "b", and a separator at the front or the end leaves no trace, so
    // callers can check only the number of non-empty pieces.
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

// Leaves the conversion of text to a number to HValue, the same class that reads numeric script
// arguments.
int ReadNumber(const std::string& piece) { return HValue(piece.c_str()).GetInt(); }

// "+hh", "+hhmm" or "+hh:mm" (or "-"): the offset east of UTC in seconds.
bool ReadOffset(const std::string& text, int32_t& seconds)
{
    // Three characters, a sign and two hour digits, are the shortest offset accepted.
    if (text.size() < 3 || (text[0] != '+' && text[0] != '-'))
        return false;
    std::string digits;
    for (size_t i = 1; i < text.size(); ++i) {
        // A colon is allowed only at index 3, right after the sign and two digits: "+05:30"
        // collects "0530", while "+5:30" has its colon at index 2 and is refused.
        if (text[i] >= '0' && text[i] <= '9')
            digits += text[i];
        else if (!(text[i] == ':' && i == 3))
            return false;
    }
    if (digits.size() != 2 && digits.size() != 4)
        return false;
    const int hours = std::stoi(digits.substr(0, 2));
    const int minutes = digits.size() == 4 ? std::stoi(digits.substr(2, 2)) : 0;
    // After this check the digits are in range, so "+05:30" gives 5 * 3600 + 30 * 60 = 19800 and
    // "-08" gives -28800. The output is written only on success.
    if (hours > 23 || minutes > 59)
        return false;
    seconds = (hours * 3600 + minutes * 60) * (text[0] == '-' ? -1 : 1);
    return true;
}

// A date-time text: "T" read as a blank, "Z" dropped, then a date of three
// pieces at "-" and a time of at least two pieces at ":", the time perhaps
// followed by an offset. False for anything else or an invalid date-time.
bool ParseDateTimeText(const HValue& value, HDateTime& out, int32_t& offset)
{
    // Other value types are refused rather than turned into text first, so a number or a date
    // value never reaches the parser.
    if (value.GetType() != HValue::kString)
        return false;
    std::string text;
    for (const char* p = value.GetCString(); *p != '\0'; ++p) {
        if (*p == 'T')
            text += ' ';
        else if (*p != 'Z')
            text += *p;
    }
    const std::vector<std::string> parts = Pieces(text, ' ');
    if (parts.size() != 2)
        return false;
    std::string clock = parts[1];
    // Reset first, so that a text without an offset, or with "Z", counts as UTC for the callers
    // that use the offset.
    offset = 0;
    // The sign is searched in the time part only, since the date part has '-' of its own. For
    // "2024-03-05T10:20:30+02:00" the clock is "10:20:30+02:00", the sign is at index 8, the
    // offset becomes 7200 and the clock is cut to "10:20:30".
    const size_t sign = clock.find_first_of("+-");
    if (sign != std::string::npos) {
        if (!ReadOffset(clock.substr(sign), offset))
            return false;
        clock.resize(sign);
    }
    const std::vector<std::string> date = Pieces(parts[0], '-');
    const std::vector<std::string> time = Pieces(clock, ':');
    // Seconds are optional and become 0 when left out; time pieces after the third are not looked
    // at. Whether the numbers form a real date and time is left to Set.
    if (date.size() != 3 || time.size() < 2)
        return false;
    return out.Set(ReadNumber(date[0]), ReadNumber(date[1]), ReadNumber(date[2]), ReadNumber(time[0]),
                   ReadNumber(time[1]), time.size() > 2 ? ReadNumber(time[2]) : 0, 0);
}

// Seconds since 1970 of a UTC date-time (valid, checked by the caller);
// false before 1970 or beyond the 32-bit range.
bool SecondsOfUtc(const HDateTime& when, int32_t offset, int32_t& seconds)
{
    std::tm fields{};
    // The tm structure counts years from 1900 and months from 0, hence the two shifts; March 2024
    // is stored as 124 and 2.
    fields.tm_year = when.date.year - 1900;
    fields.tm_mon = when.date.month - 1;
    fields.tm_mday = when.date.day;
    fields.tm_hour = when.time.hour;
    fields.tm_min = when.time.minute;
    fields.tm_sec = when.time.second;
    // timegm reads the fields as UTC, where mktime would apply the process's time zone. An offset
    // east of UTC is subtracted: 1970-01-01 02:00 at +02:00 gives 7200 - 7200 = 0, whereas 01:00
    // at the same offset gives -3600 and is refused below. The 64-bit type keeps the subtraction
    // and the range check exact.
    const int64_t result = static_cast<int64_t>(timegm(&fields)) - offset;
    if (result < 0 || result > INT32_MAX)
        return false;
    seconds = static_cast<int32_t>(result);
    return true;
}

// Last step of both conversions to local time: SetTimeStamp turns the instant into local fields,
// and a result that is not a valid date-time is answered as empty.
const HValue& LocalResult(int32_t seconds)
{
    HDateTime local;
    if (!local.SetTimeStamp(seconds) || !local.IsValid())
        return GetCommandEmptyValue();
    HValue& result = GetCommandResultValue();
    result.SetDateTime(local);
    return result;
}

}  // namespace

// A null text counts as empty whatever the length says. The output always has at least the two
// quote characters, which Escape relies on when it cuts them off.
void JsonQuoteText(const char* text, int length, HString& out)
{
    const std::string quoted =
        picojson::value(std::string(text != nullptr ? text : "", text != nullptr ? static_cast<size_t>(length) : 0))
            .serialize();
    out.Assign(quoted.data(), static_cast<int>(quoted.size()));
}

// Supplies this class's own table to the shared dispatcher; the lookup and the call happen there.
const HValue& HJSONCommand::CallMethod(const char* name, HArgs& arguments)
{
    return DispatchCommandMethod(*this, kMethods, name, arguments);
}

// Scalars replace the argument of their name, while array elements are appended, so a name can
// occur several times. The body {"a":[1,null,"x"],"b":null,"c":true} adds a=1 and a=x, sets c=1
// and answers 2.
const HValue& HJSONCommand::ExtractRequest(HArgs&)
{
    // A missing body answers empty, not 0, so a page can tell "no JSON sent" from "nothing taken".
    const picojson::value* body = GetRunRequest().jsonBody;
    if (body == nullptr)
        return GetCommandEmptyValue();
    int32_t count = 0;
    if (body->is<picojson::object>()) {
        for (const auto& [name, member] : body->get<picojson::object>()) {
            // What the error pages show comes from the server alone.
            if (cgiargs::IsServerArgument(name.c_str()))
                continue;
            if (member.is<picojson::array>()) {
                for (const picojson::value& element : member.get<picojson::array>()) {
                    HValue value;
                    if (SetFromJson(element, value))
                        GetCGIArgs().AddNamed(name.c_str())->value = value;
                }
                // An array counts as one member however many elements were stored, even when it is
                // empty or holds only skipped kinds.
                ++count;
                continue;
            }
            HValue value;
            if (SetFromJson(member, value)) {
                GetOrAddRequestArgument(name.c_str()) = value;
                ++count;
            }
        }
    }
    return SetCommandResultInt(count);
}

const HValue& HJSONCommand::Escape(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    const HString text = GetArgumentText(arguments, 0);
    HString quoted;
    JsonQuoteText(text.GetText(), text.GetLength(), quoted);
    // With the flag set, the first and last characters are left out. The text a"b is quoted to six
    // characters, of which the four in the middle, a\"b, are returned, so a page can place them
    // between quotes of its own.
    if (arguments.GetAt(1).GetInt() != 0)
        return SetCommandResultText(quoted.GetText() + 1, quoted.GetLength() - 2);
    return SetCommandResultText(quoted.GetText(), quoted.GetLength());
}

const HValue& HJSONCommand::Substr(HArgs& arguments)
{
    const int count = arguments.GetCount();
    if (count < 1)
        return GetCommandEmptyValue();
    HValue& result = GetCommandResultValue();
    // A single argument is handed back as the value it is, so a number stays a number; with more
    // arguments the result is always text.
    if (count == 1) {
        result = arguments.GetAt(0);
        return result;
    }
    const HString text = GetArgumentText(arguments, 0);
    const int start = arguments.GetAt(1).GetInt();
    const HString piece = count == 2 ? text.MidFrom(start) : text.Mid(start, arguments.GetAt(2).GetInt());
    return SetCommandResultText(piece.GetText(), piece.GetLength());
}

const HValue& HJSONCommand::Split(HArgs& arguments)
{
    if (arguments.GetCount() < 3)
        return GetCommandEmptyValue();
    // All three must already be strings; a number as prefix, text or separator is refused, not
    // converted.
    for (int i = 0; i < 3; ++i) {
        if (arguments.GetAt(i).GetType() != HValue::kString)
            return GetCommandEmptyValue();
    }
    const HString prefix(arguments.GetAt(0).GetCString());
    StringList pieces;
    SplitText(HString(arguments.GetAt(1).GetCString()), arguments.GetAt(2).GetCString(), pieces);
    int32_t index = arguments.GetAt(3).GetInt();
    int32_t stored = 0;
    // Index and stored advance together but start apart. Prefix "p", text "a,b", separator "," and
    // first index 1 store p1=a and p2=b and answer 2. Arguments with higher numbers, left by an
    // earlier call, are not removed, so a page should go by the returned number.
    for (HPosition pos = pieces.GetHeadPosition(); pos != nullptr; ++index, ++stored) {
        const HString* piece = pieces.GetNext(pos);
        HString name;
        name.Format("%s%d", prefix.GetText(), index);
        GetOrAddRequestArgument(name.GetText()).SetString(piece != nullptr ? *piece : HString());
    }
    return SetCommandResultInt(stored);
}

const HValue& HJSONCommand::GetValueType(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    // The default also covers value types the switch does not list. Scripts may compare these
    // names, so changing one alters what pages see.
    const char* name = "Unknown";
    switch (arguments.GetAt(0).GetType()) {
    case HValue::kEmpty: name = "Undef"; break;
    case HValue::kInt: name = "Long"; break;
    case HValue::kDouble: name = "Double"; break;
    case HValue::kString: name = "String"; break;
    case HValue::kTimeStamp: name = "TimeStamp"; break;
    case HValue::kDate: name = "Date"; break;
    case HValue::kTime: name = "Time"; break;
    case HValue::kDateTime: name = "DateTime"; break;
    case HValue::kObject: name = "Object"; break;
    default: break;
    }
    return SetCommandResultText(name);
}

const HValue& HJSONCommand::AttrString(HArgs& arguments)
{
    // Both name and value are written as JSON strings: the value 5 comes out as "5" in quotes. A
    // nonzero third argument leaves out the comma, as is needed after the last pair of an object;
    // the braces are up to the page.
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    const HString name = GetArgumentText(arguments, 0);
    const HString value = GetArgumentText(arguments, 1);
    HString line;
    JsonQuoteText(name.GetText(), name.GetLength(), line);
    HString quotedValue;
    JsonQuoteText(value.GetText(), value.GetLength(), quotedValue);
    line += ":";
    line += quotedValue;
    if (arguments.GetAt(2).GetInt() == 0)
        line += ",";
    WriteOutput(line);
    return GetCommandEmptyValue();
}

const HValue& HJSONCommand::CreateDate(HArgs& arguments)
{
    if (arguments.GetCount() < 3)
        return GetCommandEmptyValue();
    HDate date;
    // Set both stores and validates, so an impossible date such as February 30 is answered as
    // empty.
    if (!date.Set(arguments.GetAt(0).GetInt(), arguments.GetAt(1).GetInt(), arguments.GetAt(2).GetInt()))
        return GetCommandEmptyValue();
    HValue& result = GetCommandResultValue();
    result.SetDate(date);
    return result;
}

const HValue& HJSONCommand::CreateTime(HArgs& arguments)
{
    // Unlike CreateDate, no number of arguments is required here; the outcome depends on whether
    // Set accepts the three numbers read.
    HTime time;
    if (!time.Set(arguments.GetAt(0).GetInt(), arguments.GetAt(1).GetInt(), arguments.GetAt(2).GetInt(), 0))
        return GetCommandEmptyValue();
    HValue& result = GetCommandResultValue();
    result.SetTime(time);
    return result;
}

const HValue& HJSONCommand::CreateDateTime(HArgs& arguments)
{
    const HValue& first = arguments.GetAt(0);
    const HValue& second = arguments.GetAt(1);
    HValue& result = GetCommandResultValue();
    // Two forms are accepted. A date and a time value are joined as they are; this test must come
    // before the count check, since that form has only two arguments. Otherwise at least year,
    // month and day are needed as numbers, and hour, minute and second follow.
    if (first.GetType() == HValue::kDate && second.GetType() == HValue::kTime) {
        const HDateTime joined(first.GetDateTime().date, second.GetTime());
        result.SetDateTime(joined);
        return result;
    }
    if (arguments.GetCount() < 3)
        return GetCommandEmptyValue();
    HDateTime when;
    if (!when.Set(first.GetInt(), second.GetInt(), arguments.GetAt(2).GetInt(), arguments.GetAt(3).GetInt(),
                  arguments.GetAt(4).GetInt(), arguments.GetAt(5).GetInt(), 0))
        return GetCommandEmptyValue();
    result.SetDateTime(when);
    return result;
}

const HValue& HJSONCommand::ParseXSDDate(HArgs& arguments)
{
    const HValue& text = arguments.GetAt(0);
    if (text.GetType() != HValue::kString)
        return GetCommandEmptyValue();
    // "2024-03-05" gives the pieces 2024, 03 and 05. Exactly three are required, so a text lacking
    // the day fails before Set is asked.
    const std::vector<std::string> pieces = Pieces(text.GetCString(), '-');
    HDate date;
    if (pieces.size() != 3 || !date.Set(ReadNumber(pieces[0]), ReadNumber(pieces[1]), ReadNumber(pieces[2])))
        return GetCommandEmptyValue();
    HValue& result = GetCommandResultValue();
    result.SetDate(date);
    return result;
}

const HValue& HJSONCommand::ParseXSDTime(HArgs& arguments)
{
    const HValue& text = arguments.GetAt(0);
    if (text.GetType() != HValue::kString)
        return GetCommandEmptyValue();
    const std::vector<std::string> pieces = Pieces(text.GetCString(), ':');
    HTime time;
    // "10:20" is enough and gets 0 seconds; the piece count is tested first, so the indexes used
    // in the Set call exist.
    if (pieces.size() < 2 ||
        !time.Set(ReadNumber(pieces[0]), ReadNumber(pieces[1]), pieces.size() > 2 ? ReadNumber(pieces[2]) : 0, 0))
        return GetCommandEmptyValue();
    HValue& result = GetCommandResultValue();
    result.SetTime(time);
    return result;
}

const HValue& HJSONCommand::ParseXSDDateTime(HArgs& arguments)
{
    HDateTime when;
    int32_t offset = 0;
    // The offset is parsed, and a malformed one fails the call, but its value is dropped:
    // "2024-03-05T10:20:00+02:00" answers 10:20, where ParseISO8601ToLocal would start from 08:20
    // UTC.
    if (!ParseDateTimeText(arguments.GetAt(0), when, offset))
        return GetCommandEmptyValue();
    HValue& result = GetCommandResultValue();
    result.SetDateTime(when);
    return result;
}

const HValue& HJSONCommand::LocalToUTC(HArgs& arguments)
{
    const HValue& value = arguments.GetAt(0);
    int32_t seconds = 0;
    // A time stamp already is an instant and is taken directly; a date-time is local and must
    // first be turned into one. Every other type is answered as empty.
    if (value.GetType() == HValue::kTimeStamp)
        seconds = value.GetTimeStampRef();
    else if (value.GetType() != HValue::kDateTime || !TimeStampFromDateTime(seconds, value.GetDateTime()))
        return GetCommandEmptyValue();
    const std::time_t instant = seconds;
    std::tm utc{};
    // gmtime_r fills the caller's own structure, not a static one shared by the process. Negative
    // seconds are refused, matching the lower limit of the opposite direction.
    if (seconds < 0 || gmtime_r(&instant, &utc) == nullptr)
        return GetCommandEmptyValue();
    HDateTime when;
    when.Set(utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, 0);
    HValue& result = GetCommandResultValue();
    result.SetDateTime(when);
    return result;
}

const HValue& HJSONCommand::UTCToLocal(HArgs& arguments)
{
    const HValue& value = arguments.GetAt(0);
    int32_t seconds = 0;
    // The order matters: the type is checked before the date-time is read, and its validity before
    // SecondsOfUtc, which does not check its input. The offset is 0 because the value is taken as
    // UTC.
    if (value.GetType() != HValue::kDateTime || !value.GetDateTime().IsValid() ||
        !SecondsOfUtc(value.GetDateTime(), 0, seconds))
        return GetCommandEmptyValue();
    return LocalResult(seconds);
}

const HValue& HJSONCommand::ParseISO8601ToLocal(HArgs& arguments)
{
    HDateTime when;
    int32_t offset = 0;
    int32_t seconds = 0;
    // Here the parsed offset is used, so the instant is exact before it is shown as local time.
    if (!ParseDateTimeText(arguments.GetAt(0), when, offset) || !SecondsOfUtc(when, offset, seconds))
        return GetCommandEmptyValue();
    return LocalResult(seconds);
}

const HValue& HJSONCommand::Login(HArgs& arguments)
{
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    HString account = GetArgumentText(arguments, 0);
    HString password = GetArgumentText(arguments, 1);
    const bool writeCookie = arguments.GetAt(2).GetInt() != 0;

    // Another site's page may not log its visitor in (nor out), as with the
    // log-in form: no attempt is counted, the answer is that of a failed
    // log-in. Programs that name no origin log in as before.
    if (GetRunRequest().foreign)
        return GetCommandEmptyValue();
    HGeneralSystem& system = m_system;
    // From here on nobody is logged in until LoginByUID succeeds, so a failed attempt cannot leave
    // the former user active. The refusal above comes earlier and leaves the current log-in alone.
    system.Logout();
    const bool cloud = GetRunRequest().cloud;
    if (cloud) {
        // Cloud accounts and passwords are kept in NFC.
        account.Normalize(kNormalizeNFC);
        password.Normalize(kNormalizeNFC);
    }
    // An empty account is not searched for, so it cannot match a user whose "Account" is empty.
    HObject* user =
        account.IsEmpty() ? nullptr : FindChildByName(system.GetObject("Users"), account.GetText(), "Account", 0);
    // The same limits as the log-in form: a locked address is refused, an
    // account under attack waits, and every failure counts.
    const uint32_t uid = user != nullptr ? user->GetOID() : 0;
    const HString key = HLoginThrottle::AccountKey(uid, account.GetText());
    const HString client = HLoginThrottle::ClientAddress(system.GetRequest());
    HLoginThrottle throttle;
    const int32_t now = GetCurrentTimeStamp();
    // Admit stands first in the condition, so attempts on unknown accounts pass the throttle too,
    // with uid 0 in their key; testing the user first would let them bypass it.
    if (!throttle.Admit(key.GetText(), client.GetText(), now).Admitted() || user == nullptr)
        return GetCommandEmptyValue();
    if (cloud)
        system.SetUseSHA256(true);
    // One digest serves twice: LoginByUID checks it, and the session token below is made from it.
    HString digest;
    system.MakeLoginDigestFor(user, password, digest);
    if (!system.LoginByUID(uid, &digest))
        return GetCommandEmptyValue();
    throttle.RecordSuccess(key.GetText(), client.GetText(), now);
    // A log-in gets a fresh session, so that an id the browser brought along
    // (perhaps planted) never becomes a logged-in one.
    if (system.GetCurrentSession() != nullptr)
        system.DestroySession(false);
    HSession* session = system.GetOrCreateSession(writeCookie);
    HObject* data = session != nullptr ? system.GetSessionData() : nullptr;
    HString token;
    // Without session data or a token the id is withheld, since a page could not use that session
    // as a logged-in one.
    if (data == nullptr || !system.MakeLoginToken(uid, digest.GetText(), true, token))
        return GetCommandEmptyValue();
    data->SetPropertyInt(CommandProp::Name_UID, static_cast<int>(uid));
    data->SetPropertyCString(CommandProp::Name_Login, token.GetText());
    // The session pointer cannot be null here, because data is set only when the session exists.
    return SetCommandResultText(session->GetId().GetText(), session->GetId().GetLength());
}

const HValue& HJSONCommand::Logout(HArgs&)
{
    // Answers 1 whether or not anyone was logged in.
    m_system.Logout();
    return SetCommandResultInt(1);
}
