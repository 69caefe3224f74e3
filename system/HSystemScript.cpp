// The "System" script object: properties, settable properties, child
// objects and script methods of the system object, and the process-wide
// output-mode flags.

#include <cstring>
#include <utility>

#include "core/HDateTime.h"
#include "core/HException.h"
#include "core/HServer.h"
#include "core/HStdioFile.h"
#include "core/HValue.h"
#include "core/TextUtils.h"
#include "markup/OutputSink.h"
#include "objdb/HArgs.h"
#include "objdb/HPropertyTable.h"
#include "script/HScript.h"
#include "script/HScriptHost.h"
#include "script/HScriptScope.h"
#include "script/ScriptNames.h"
#include "system/FileLinks.h"
#include "system/HLoginThrottle.h"
#include "system/HPerfObject.h"
#include "system/HSystem.h"
#include "system/PropertyNames.h"
#include "system/SystemDirectories.h"

namespace {

// Three independent switches for the whole process. Turning one on leaves the other two as they
// are, so more than one can be on at a time, and GetSystemOutputMode decides which counts.
bool g_csvOutput = false;
bool g_fileOutput = false;
bool g_jsonOutput = false;

// In seconds: 3650 days of 86400 seconds, leap days left out. It fits a signed 32-bit integer.
constexpr int32_t kDefaultCacheSeconds = 315360000;  // ten years
constexpr int kOutputBufferReserve = 65536;

// The first line of a kernel information file; empty when it cannot be read.
HString ReadKernelText(const char* path)
{
    HString line;
    HStdioFile file;
    try {
        if (file.Open(path, kFileRead | kFileText)) {
            if (!file.ReadLine(line, false))
                line = "";
            file.Close();
        }
    } catch (const HException&) {
        // Drops whatever was read before the exception, so callers need to test only for an empty
        // string.
        line = "";
    }
    // Trailing white space has to go because ServerOS puts a space and a second text after this
    // one.
    line.TrimRight();
    return line;
}

// The text of argument i (copied: the value's text form may be a shared
// buffer); empty beyond the last argument.
HString ArgText(HArgs& arguments, int i)
{
    // Only the upper bound is tested, so i must not be negative; the callers in this file pass
    // constants from 0 to 2.
    if (i >= arguments.GetCount())
        return HString();
    return HString(arguments.GetAt(i).GetText());
}

// A missing argument reads as 0, the same as a 0 that was passed. A method that must tell the two
// apart has to look at the argument count first, as CacheControl does.
int32_t ArgInt(HArgs& arguments, int i) { return i < arguments.GetCount() ? arguments.GetAt(i).GetInt() : 0; }

// A text value read as a typed text ("ts.", "da.", "tm.", "dt." forms).
HValue TypedValue(const HValue& value)
{
    // The parsing works on a copy, so the caller's value keeps its type. Only strings are parsed;
    // a value that is already a date or a number passes through unchanged.
    HValue typed(value);
    if (value.GetType() == HValue::kString)
        typed.SetFromText(value.GetText());
    return typed;
}

// The value of SetParameter converted by its type name.
HValue ConvertParameter(const HValue& value, const char* type)
{
    HValue out;
    if (SameName(type, "string")) {
        out.SetString(HString(value.GetText()));
    } else if (SameName(type, "long")) {
        out.SetInt(value.GetInt());
    } else if (SameName(type, "dword")) {
        // The unsigned value keeps its 32 bits but is stored as signed, so 4294967295 becomes -1.
        out.SetInt(static_cast<int32_t>(value.GetDWord()));
    } else if (SameName(type, "double")) {
        out.SetDouble(value.GetDouble());
    } else if (SameName(type, "timestamp")) {
        HValue typed = TypedValue(value);
        // Stays 0 for a value that is none of the three kinds below, for example a plain integer,
        // so such a value ends up as timestamp 0.
        int32_t seconds = 0;
        if (typed.GetType() == HValue::kDate) {
            // A date alone has no time of day, so it stands for the moment its day begins,
            // 00:00:00.
            HDateTime midnight;
            midnight.date = typed.GetDateTime().date;
            midnight.time = HTime(0, 0, 0);
            seconds = midnight.GetTimeStamp();
        } else if (typed.GetType() == HValue::kDateTime) {
            seconds = typed.GetDateTime().GetTimeStamp();
        } else if (typed.GetType() == HValue::kTimeStamp) {
            seconds = typed.GetTimeStampRef();
        }
        // A date the clock cannot hold counts as no date.
        out.SetTimeStamp(seconds < 0 ? 0 : seconds);
    } else if (SameName(type, "datetime")) {
        out.SetDateTime(TypedValue(value).GetDateTime());
    } else if (SameName(type, "date")) {
        out.SetDate(TypedValue(value).GetDateTime().date);
    } else if (SameName(type, "time")) {
        out.SetTime(TypedValue(value).GetTime());
    } else {
        // An unknown type name is no error: the value is passed on with the type it came with.
        out = value;
    }
    return out;
}

}  // namespace

// ---- output-mode flags ----------------------------------------------------------------

bool IsCsvOutput() { return g_csvOutput; }
bool IsFileOutput() { return g_fileOutput; }
bool IsJsonOutput() { return g_jsonOutput; }
void SetCsvOutput(bool on) { g_csvOutput = on; }
void SetFileOutput(bool on) { g_fileOutput = on; }
void SetJsonOutput(bool on) { g_jsonOutput = on; }

int GetSystemOutputMode()
{
    // The order of the tests is the order of precedence: CSV, then file, then JSON. With CSV and
    // JSON both on, the answer is CSV; HTML is left for when all three are off.
    if (g_csvOutput)
        return kScriptOutputCsv;
    if (g_fileOutput)
        return kScriptOutputFile;
    if (g_jsonOutput)
        return kScriptOutputJson;
    return kScriptOutputHtml;
}

// ---- the script object --------------------------------------------------------------

HSystemServerHooks& HSystem::GetServerHooks() const { return *GetRequest().response; }

// The names of the "System" object. Every write answers 0, as it always has.
struct HSystemProperties {
    using S = HSystem;
    // A null text reads as an empty string, so a member that was never set still gives the
    // template a text value.
    static const HValue& Text(HValue& out, const char* value) { return out.SetText(value != nullptr ? value : ""); }
    // The member is a template argument, so each use yields a plain function that the property
    // table can point to. One body serves the version, build and build timestamp texts.
    template <const char* S::*Member>
    static const HValue& ReadText(S& s, const char*, HValue& out)
    {
        return Text(out, s.*Member);
    }
    template <int32_t S::*Member>
    static int WriteInt(S& s, const char*, const HValue& value)
    {
        s.*Member = value.GetInt();
        return 0;
    }
    template <void (*Switch)(bool)>
    static int WriteOutputMode(S&, const char*, const HValue& value)
    {
        // Any integer other than 0 switches the mode on, negative ones included; 0 switches it
        // off.
        Switch(value.GetInt() != 0);
        return 0;
    }

    // This and DateTime answer stored members and do not read the clock, so repeated reads agree
    // as long as the members are unchanged.
    static const HValue& TimeStamp(S& s, const char*, HValue& out) { return out.SetTimeStamp(s.m_requestTime); }
    static const HValue& DateTime(S& s, const char*, HValue& out) { return out.SetDateTime(s.m_requestDateTime); }
    static const HValue& Server(S& s, const char*, HValue& out)
    {
        HServer* server = s.m_server;
        // Without a server of its own the object asks for the global one. If that lookup throws
        // HServerException, the property reads as empty and the page goes on.
        if (server == nullptr) {
            try {
                server = &::GetServer();
            } catch (const HServerException&) {
                return HValue::GetEmptyValue();
            }
        }
        return out.SetString(server->GetProgramName());
    }
    static const HValue& ServerOS(S&, const char*, HValue& out)
    {
        // The kernel's name and release, e.g. "Linux 6.1.0".
        HString type = ReadKernelText("/proc/sys/kernel/ostype");
        if (type.IsEmpty())
            return HValue::GetEmptyValue();
        HString release = ReadKernelText("/proc/sys/kernel/osrelease");
        // The release is optional: when it cannot be read, the kernel name stands alone without a
        // trailing space.
        if (!release.IsEmpty()) {
            type += " ";
            type += release;
        }
        return out.SetString(type);
    }
    // The sentence the error page shows for the error code.
    static const HValue& ErrorText(S& s, const char*, HValue& out)
    {
        HString locked;
        // The lockout sentence goes first. The returned pointer only tells whether the code has
        // one; the text itself arrives in locked. Other codes get the general sentence, which also
        // depends on whether the request was a POST.
        if (HLoginThrottle::LockedSentence(s.m_error, locked) != nullptr)
            return out.SetString(locked);
        return out.SetString(HString(GetRequestErrorSentence(s.m_error, s.IsPostRequest())));
    }
    static const HValue& Release(S&, const char*, HValue&) { return GetScriptTrueValue(); }
    static const HValue& DiskFreeSpace(S&, const char*, HValue& out)
    {
        int32_t bytes = 0;
        // A failed query gives the empty value instead of 0, so a template can tell an unknown
        // size from a full disk.
        if (!GetDiskFreeBytes(bytes))
            return HValue::GetEmptyValue();
        return out.SetInt(bytes);
    }
    static const HValue& ODBName(S& s, const char*, HValue& out)
    {
        if (s.m_lastDatabaseName.IsEmpty())
            return HValue::GetEmptyValue();
        // The edits below are for display only and work on a copy, so the stored database name
        // stays as it is.
        HString shown = s.m_lastDatabaseName;
        // The search finds ".odb" anywhere in the name, so it covers ".odbx" too: "sales.odb"
        // stays as it is, while "sales" becomes "sales.odbx".
        if (shown.FindText(".odb") < 0)
            shown += ".odbx";
        if (s.IsCloudServer())
            shown = FindFileName(shown.GetText());
        return out.SetString(shown);
    }
    static const HValue& LoginMode(S& s, const char*, HValue&)
    {
        // Reading does not give back the number that was written: after a write of 5 the property
        // reads as the script's true value, and after 0 as the empty value.
        return s.m_loginMode != 0 ? GetScriptTrueValue() : HValue::GetEmptyValue();
    }

    // Each entry ties a name to its type, its read function and, where given, its write function.
    // Entries with a null read function exist for writing only, and those without a write function
    // for reading only.
    static constexpr HPropertyTable kTable{{
        PropertyComputed<S>(SystemProp::TimeStamp, HValue::kTimeStamp, &TimeStamp),
        PropertyComputed<S>(SystemProp::DateTime, HValue::kDateTime, &DateTime),
        PropertyComputed<S>(SystemProp::Server, HValue::kString, &Server),
        PropertyComputed<S>(SystemProp::ServerOS, HValue::kString, &ServerOS),
        PropertyComputed<S>(SystemProp::Error, HValue::kInt, &propertytable::ReadMember<&S::m_error>, &WriteInt<&S::m_error>),
        PropertyComputed<S>(SystemProp::ErrorText, HValue::kString, &ErrorText),
        PropertyMemberReadOnly<&S::m_errorCode>(SystemProp::ErrorCode),
        PropertyMemberReadOnly<&S::m_errorLine>(SystemProp::ErrorLine),
        PropertyComputed<S>(SystemProp::Version, HValue::kString, &ReadText<&S::m_version>),
        PropertyComputed<S>(SystemProp::Build, HValue::kString, &ReadText<&S::m_build>),
        PropertyComputed<S>(SystemProp::BuildTimestamp, HValue::kString, &ReadText<&S::m_buildTimestamp>),
        PropertyComputed<S>(SystemProp::Release, HValue::kInt, &Release),
        PropertyComputed<S>(SystemProp::DiskFreeSpace, HValue::kInt, &DiskFreeSpace),
        PropertyComputed<S>(SystemProp::ODBName, HValue::kString, &ODBName),
        PropertyComputed<S>(SystemProp::LoginMode, HValue::kInt, &LoginMode, &WriteInt<&S::m_loginMode>),
        PropertyComputed<S>(SystemProp::Holiday, HValue::kInt, nullptr, &WriteInt<&S::m_holiday>),
        PropertyComputed<S>(SystemProp::CSV, HValue::kInt, nullptr, &WriteOutputMode<&SetCsvOutput>),
        PropertyComputed<S>(SystemProp::File, HValue::kInt, nullptr, &WriteOutputMode<&SetFileOutput>),
        PropertyComputed<S>(SystemProp::JSON, HValue::kInt, nullptr, &WriteOutputMode<&SetJsonOutput>),
    }};
};

// m_result is the scratch value for property reads and is shared with CallMethod. The reference
// returned may point to it, so copy the value before the next read or call.
const HValue& HSystem::GetProperty(const char* name) { return HSystemProperties::kTable.Get(*this, name, m_result); }

int HSystem::SetProperty(const char* name, const HValue& value) { return HSystemProperties::kTable.Set(*this, name, value); }

// The body needs the leading :: because the plain name would find this member and hide the free
// function. The reserved argument is not used.
void HSystem::SendFile(const char* type, const char* subtype, const HFilePathParts& parts, const char* fileName,
                       const char* dispositionType, int32_t reserved)
{
    ::SendFile(type, subtype, parts, fileName, dispositionType);
}

void HSystem::SendFileDefault(const char* type, const char* subtype, const HFilePathParts& parts,
                              const char* fileName, const char* dispositionType, int32_t reserved1,
                              int32_t reserved2)
{
    SendFile(type, subtype, parts, fileName, dispositionType, 0);
}

// Env, Week, Month and Year are members handed out by address: the caller must not delete them,
// and they live as long as this object. An unknown name gives null.
HObject* HSystem::GetObject(const char* name)
{
    if (name == nullptr)
        return nullptr;
    if (SameName(name, "Cookie"))
        return GetServerHooks().GetCookieObject();
    if (SameName(name, "Env"))
        return &m_env;
    if (SameName(name, "Week"))
        return &m_week;
    if (SameName(name, "Month"))
        return &m_month;
    if (SameName(name, "Year"))
        return &m_year;
    if (SameName(name, "Perf"))
        return &GetPerfObject();
    if (SameName(name, "Session"))
        return GetSessionData();
    return nullptr;
}

// Names are tried in turn and the first match returns. A result is either m_result, which a later
// call overwrites, or one of the shared empty and true values. Most methods answer too few
// arguments with the empty value instead of an error.
const HValue& HSystem::CallMethod(const char* name, HArgs& arguments)
{
    const HValue& empty = HValue::GetEmptyValue();
    if (name == nullptr)
        return empty;
    const int count = arguments.GetCount();
    if (SameName(name, "Redirect")) {
        // Without a target the call does nothing. The copied text is a temporary that lasts until
        // the end of the statement, so its pointer is good only during the hook call.
        if (count >= 1)
            GetServerHooks().SetRedirectLocation(ArgText(arguments, 0).GetText());
        return empty;
    }
    // Stored-file links and downloads.
    using FileMethod = void (*)(HArgs&, HValue&);
    // These methods share one signature, so a new one needs just a row here. m_result is not
    // cleared before the call, so each handler has to set it itself.
    const std::pair<const char*, FileMethod> fileMethods[] = {
        {"FileLink", &FileLinkMethod},          {"GetFileLink", &GetFileLinkMethod},
        {"ExistFile", &ExistFileMethod},        {"GetFileSize", &GetFileSizeMethod},
        {"GetFileSizeKB", &GetFileSizeKBMethod},
    };
    for (const auto& [method, call] : fileMethods) {
        if (SameName(name, method)) {
            call(arguments, m_result);
            return m_result;
        }
    }
    if (SameName(name, "ContentType")) {
        if (count >= 1) {
            HString type = ArgText(arguments, 0);
            GetServerHooks().WriteContentTypeHeaders(type.GetText());
        } else {
            // Null stands for no argument at all, which differs from an empty text passed by the
            // template.
            GetServerHooks().WriteContentTypeHeaders(nullptr);
        }
        return empty;
    }
    if (SameName(name, "ContentDisposition")) {
        ContentDispositionMethod(arguments, m_result);
        return m_result;
    }
    if (SameName(name, "CreateObject")) {
        if (count < 2)
            return empty;
        HObject* object = CreateObject(ArgText(arguments, 0).GetText(), ArgText(arguments, 1).GetText());
        if (object == nullptr)
            return empty;
        m_result.SetObject(object);
        return m_result;
    }
    if (SameName(name, "GetObject")) {
        // There is no count check here: missing arguments become id 0, an empty text and 0, and
        // the lookup decides. A negative id turns into a large unsigned one, -1 into 4294967295.
        HObject* object = GetObjectById(static_cast<uint32_t>(ArgInt(arguments, 0)),
                                        ArgText(arguments, 1).GetText(), ArgInt(arguments, 2));
        if (object == nullptr)
            return empty;
        m_result.SetObject(object);
        return m_result;
    }
    if (SameName(name, "GetParameter")) {
        if (count < 1)
            return empty;
        m_result = ResolveScriptPath(ArgText(arguments, 0).GetText());
        return m_result;
    }
    if (SameName(name, "SetParameter")) {
        if (count < 2)
            return empty;
        HString parameter = ArgText(arguments, 0);
        // A copy, because the conversion may replace it. With two arguments the value is stored
        // under its own type; a third argument names the type to convert to first.
        HValue value(arguments.GetAt(1));
        if (count >= 3)
            value = ConvertParameter(value, ArgText(arguments, 2).GetText());
        SetVariable(parameter.GetText(), value);
        return empty;
    }
    if (SameName(name, "TimeColor")) {
        if (count < 1)
            return empty;
        const int32_t hour = ArgInt(arguments, 0);
        // Hours 6 to 11 get the first colour and 12 to 17 the second. Everything else gets the
        // third, including numbers that are no hour: 17 gives "#ffcc99", 18 and -1 give "#ccccff".
        m_result.SetText(hour >= 6 && hour <= 11 ? "#ffffcc" : hour >= 12 && hour <= 17 ? "#ffcc99" : "#ccccff");
        return m_result;
    }
    if (SameName(name, "TimeSpan")) {
        const int32_t n = ArgInt(arguments, 0);
        // Whole-number division: 15 gives 4, 7 gives 8, and anything above 60 gives 0. The test
        // for n > 0 also prevents a division by zero; a missing, zero or negative argument gives
        // 2.
        m_result.SetInt(n > 0 ? 60 / n : 2);
        return m_result;
    }
    if (SameName(name, "SetPassword")) {
        if (count < 3)
            return empty;
        const HValue& user = arguments.GetAt(0);
        if (user.GetType() != HValue::kObject || user.GetObject() == nullptr)
            return empty;
        HObject* userObject = user.GetObject();
        // Both texts must really be strings, so the number 1234 is refused instead of being turned
        // into "1234". Unlike a first argument that is no object, which is ignored quietly, this
        // raises an error.
        if (arguments.GetAt(1).GetType() != HValue::kString || arguments.GetAt(2).GetType() != HValue::kString)
            throw HServerException(RequestError::BadPassword, __FILE__, __LINE__);
        // Both texts are copied before use, since the text form of one value may sit in a buffer
        // that the other would overwrite. They are not compared here; the hook receives both.
        HString password = ArgText(arguments, 1);
        HString retype = ArgText(arguments, 2);
        GetServerHooks().SetPasswordDigest(userObject, password.GetText(), retype.GetText());
        return empty;
    }
    if (SameName(name, "CacheControl")) {
        // The default applies only when the argument is left out; an explicit 0 is passed on as 0.
        GetServerHooks().WriteCacheControlHeaders(count >= 1 ? ArgInt(arguments, 0) : kDefaultCacheSeconds);
        return empty;
    }
    if (SameName(name, "NoSendCacheControl")) {
        GetServerHooks().SuppressCacheHeaders();
        return empty;
    }
    if (SameName(name, "HideCopyright")) {
        // Nothing is printed or removed here: the call marks the script's footer as already
        // written.
        GetScript().FooterWritten() = 1;
        return GetScriptTrueValue();
    }
    if (SameName(name, "SetOutputBuffering")) {
        if (count < 1)
            return empty;
        // The template chooses only the mode; the reserve is fixed at 65536.
        SetOutputBuffering(ArgInt(arguments, 0), kOutputBufferReserve);
        return GetScriptTrueValue();
    }
    // An unknown method name ends here and looks the same to the caller as a method that has
    // nothing to return.
    return empty;
}
