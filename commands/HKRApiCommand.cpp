/*
 * Lets an outside system that shares a secret text with this server enter it, and gives pages a
 * few helpers for log-in, headers and URLs. ProductAuth exchanges a signed token for a signed
 * cookie; Access checks that cookie on later requests and renews it when it runs low. Both
 * signatures are MD5 digests that include the shared text, and the cookie's also covers the
 * product id, so without these values no cookie is issued or accepted. The log-in methods place
 * their arguments in the request and run the system's own log-in code. ContentType closes the
 * header block, so calls that set the cookie belong before it.
 */
#include "commands/HKRApiCommand.h"

#include <unicode/utf8.h>

#include <cstdlib>
#include <cstring>

#include "app/HLRSystem.h"
#include "commands/PropertyNames.h"
#include "core/HByteBuffer.h"
#include "core/HDigest.h"
#include "core/HException.h"
#include "core/TextEncoders.h"
#include "core/TextUtils.h"
#include "markup/OutputSink.h"
#include "objdb/HCollection.h"
#include "platform/PlatformStdout.h"
#include "server/HAdminAccount.h"
#include "server/HCGIArgs.h"
#include "server/HCookie.h"
#include "server/HLRServer.h"
#include "server/HServerLoginServices.h"
#include "system/HGeneralSystem.h"
#include "system/SystemAccess.h"

namespace {

using Method = HCommandMethod<HKRApiCommand>;

// The names scripts call, each with its handler. CallMethod looks nowhere else, so a handler
// without a row cannot be reached from a page.
const Method kMethods[] = {
    {"Access", &HKRApiCommand::Access},
    {"ProductAuth", &HKRApiCommand::ProductAuth},
    {"AdminLogin", &HKRApiCommand::AdminLogin},
    {"UserLogin", &HKRApiCommand::UserLogin},
    {"CheckSession", &HKRApiCommand::CheckSession},
    {"HideCopyright", &HKRApiCommand::HideCopyright},
    {"GetDate", &HKRApiCommand::GetDate},
    {"GetStartTs", &HKRApiCommand::GetStartTs},
    {"IsAdminPassword", &HKRApiCommand::IsAdminPassword},
    {"GetScriptPath", &HKRApiCommand::GetScriptPath},
    {"GetScriptSuffix", &HKRApiCommand::GetScriptSuffix},
    {"GetDocRoot", &HKRApiCommand::GetDocRoot},
    {"EncodeXML", &HKRApiCommand::EncodeXML},
    {"ContentType", &HKRApiCommand::ContentType},
};

// Written by WriteApiCookie and read by Access; both must use this one name.
constexpr const char kCookieName[] = "KR_API";

// Every digest of the cookie and the token is made here, so both sides of a comparison have the
// same hexadecimal form.
std::string Md5Hex(const std::string& text)
{
    HString hex;
    GetMD5Hex(hex, text.data(), static_cast<int>(text.size()));
    return hex.GetText();
}

// Compares with explicit lengths through SecureTextEquals; both the cookie and the token check use
// it in place of ==.
bool SameDigest(const std::string& a, const std::string& b)
{
    return SecureTextEquals(a.data(), static_cast<int32_t>(a.size()), b.data(), static_cast<int32_t>(b.size()));
}

// A product id that is not a string becomes empty, and MakeApiCookieContent then refuses to make a
// cookie.
std::string ProductId(HLRSystem& system)
{
    const HValue& id = system.GetInstallation().GetProductID();
    return id.GetType() == HValue::kString ? id.GetCString() : "";
}

// Read from the current request's settings; an empty text turns off both the cookie and
// ProductAuth.
std::string SharedText() { return GetRunRequest().apiSharedText.GetText(); }

// The time of the request rather than of the call, so that checks and new expiry times within one
// request agree.
int32_t Now(const HSystem& system) { return system.GetRequestTime(); }

// The decimal number at the start of the text (strtol's reading, kept to
// 32 bits).
int32_t ReadExpiry(const std::string& text)
{
    // Text without a leading number reads as 0, which counts as long expired. Larger numbers are
    // clamped, since a plain cast could turn a far future expiry into a negative one.
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

// Maps a C++ condition to the two shared script values.
const HValue& Answer(bool yes) { return yes ? GetCommandTrueValue() : GetCommandFalseValue(); }

// Sets a request argument for the log-in code, which reads the first
// argument of a name: a value the request brought must not stand in front.
void SetLoginArgument(const char* name, const HString& value) { GetOrAddRequestArgument(name).SetString(value); }

// Removes every request argument of that name.
void RemoveLoginArgument(const char* name)
{
    // A name may occur several times, so the search is repeated after each removal until it finds
    // nothing.
    HCGIArgs& args = GetCGIArgs();
    HPosition pos = nullptr;
    while (args.Find(name, &pos) != nullptr && pos != nullptr)
        args.RemoveAt(pos);
}

// The log-in form of the general system object; false when it throws. The
// current log-in ends first: a failed attempt must not answer with the
// user who was logged in before.
bool RunUserLogin(HGeneralSystem& system)
{
    // Only HToolsException and its subclasses mean a refused log-in; other exceptions pass through
    // to the caller.
    try {
        system.Logout();
        system.UserLogin();
    } catch (const HToolsException&) {
        return false;
    }
    // UserLogin's return without an exception is not taken as success; the system's own log-in
    // state decides.
    return system.IsLoggedIn();
}

}  // namespace

// ---- encodings -------------------------------------------------------------------

std::string EncodeApiText(const std::string& plain, bool urlEncode)
{
    // Each byte is shifted left by one bit before Base64, so 'A' (0x41) becomes 0x82, and
    // DecodeApiText shifts it back. The top bit is lost on the way, so only characters below 0x80
    // survive the round trip. This is an encoding and hides nothing; the digest inside the text is
    // what protects it.
    std::string shifted(plain);
    for (char& c : shifted)
        c = static_cast<char>(static_cast<unsigned char>(c) << 1);
    HByteBuffer buffer;
    // Empty text skips the encoder and gives an empty result; a failed encoding gives the same.
    if (!shifted.empty() &&
        !Base64Encode(buffer, reinterpret_cast<const unsigned char*>(shifted.data()),
                      static_cast<unsigned>(shifted.size())))
        return std::string();
    HString text(buffer.data != nullptr ? reinterpret_cast<const char*>(buffer.data) : "",
                 static_cast<int>(buffer.length));
    // Base64 uses '+', '/' and '=', which have meanings of their own in URLs, hence the option.
    // Text encoded this way must be decoded with percentDecode set.
    if (urlEncode)
        UrlEncode(text);
    return std::string(text.GetText(), static_cast<size_t>(text.GetLength()));
}

std::string DecodeApiText(const std::string& text, bool percentDecode)
{
    // Works on a copy, because the percent decoding happens in place and returns the new, possibly
    // shorter, length.
    std::string encoded(text);
    if (percentDecode)
        encoded.resize(static_cast<size_t>(UrlDecodeInPlace(encoded.data(), static_cast<int>(encoded.size()))));
    // Cut at the first ill-formed UTF-8 sequence.
    int32_t offset = 0;
    const int32_t length = static_cast<int32_t>(encoded.size());
    while (offset < length) {
        // U8_NEXT has already moved the offset past the bad bytes when it reports them with a
        // negative c, so the start of the sequence is kept to cut exactly before it.
        const int32_t start = offset;
        UChar32 c = 0;
        U8_NEXT(reinterpret_cast<const uint8_t*>(encoded.data()), offset, length, c);
        if (c < 0) {
            offset = start;
            break;
        }
    }
    encoded.resize(static_cast<size_t>(offset));
    HByteBuffer buffer;
    // A failed decoding yields an empty text. SplitApiText turns that into one empty piece, which
    // the callers refuse because they expect two or three.
    if (!Base64Decode(buffer, encoded.c_str(), static_cast<int>(encoded.size())) || buffer.data == nullptr)
        return std::string();
    std::string plain(reinterpret_cast<const char*>(buffer.data), buffer.length);
    for (char& c : plain)
        c = static_cast<char>(static_cast<unsigned char>(c) >> 1);
    return plain;
}

// Inner empty pieces are kept but a last empty one is dropped: "a::b" gives "a", "" and "b",
// whereas "a:" gives only "a". The result has at least one piece, even for an empty text.
std::vector<std::string> SplitApiText(const std::string& text)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t colon = text.find(':'); colon != std::string::npos; colon = text.find(':', start)) {
        pieces.push_back(text.substr(start, colon - start));
        start = colon + 1;
    }
    if (pieces.empty() || start < text.size())
        pieces.push_back(text.substr(start));
    return pieces;
}

// The content is the expiry and a digest over expiry, product id and shared text: for expiry 1000
// it is "1000:" followed by the MD5 of "1000:<product id>:<shared text>". Changing the expiry
// therefore invalidates the digest. An empty result means that the product id or the shared text
// is lacking.
std::string MakeApiCookieContent(int32_t expiry, const std::string& productId, const std::string& shared)
{
    if (productId.empty() || shared.empty())
        return std::string();
    const std::string stamp = std::to_string(expiry);
    return stamp + ":" + Md5Hex(stamp + ":" + productId + ":" + shared);
}

// Rebuilds the content that this server would have written for the given expiry and compares the
// digests. The expiry is also set when the check fails afterwards, so callers must go by the
// return value.
bool CheckApiCookieContent(const std::string& plain, int32_t now, const std::string& productId,
                           const std::string& shared, int32_t& expiry)
{
    const std::vector<std::string> pieces = SplitApiText(plain);
    if (pieces.size() != 2)
        return false;
    expiry = ReadExpiry(pieces[0]);
    const std::string expected = MakeApiCookieContent(expiry, productId, shared);
    // The stamp contains no colon, so everything after the first one is the digest. The empty case
    // must be ruled out first; there is nothing to compare with then.
    if (expected.empty() || !SameDigest(expected.substr(expected.find(':') + 1), pieces[1]))
        return false;
    // The cookie ends at its expiry second: with expiry 1000 it is accepted at 999 and refused at
    // 1000.
    return now < expiry;
}

// ---- the command ------------------------------------------------------------------

const HValue& HKRApiCommand::CallMethod(const char* name, HArgs& arguments)
{
    return DispatchCommandMethod(*this, kMethods, name, arguments);
}

// The same expiry goes into the signed content and into the cookie's own lifetime, so the browser
// drops it when the check would refuse it. False means that nothing was written.
bool HKRApiCommand::WriteApiCookie(int32_t expiry)
{
    const std::string content = MakeApiCookieContent(expiry, ProductId(m_system), SharedText());
    if (content.empty())
        return false;
    const std::string value = EncodeApiText(content, true);
    // Page scripts never need the cookie; "secure" follows the request.
    WriteSetCookie(m_system.GetAppServer(), kCookieName, value.c_str(), expiry, nullptr, nullptr, 1);
    return true;
}

// Writes the header block at most once for this object. The blank line ends the block, so the
// frame options header has to come before it, and a later call does nothing even with another
// content type.
void HKRApiCommand::WriteContentTypeHeader(const char* text)
{
    if (m_headerWritten != 0)
        return;
    const HRequest& request = GetRunRequest();
    // Without a web front there is no header block to write, so the call is refused with an
    // exception.
    if (!request.webFront)
        throw HServerException(ServerError::Failed, __FILE__, __LINE__);
    request.response->WriteFrameOptionsHeader();
    if (text != nullptr) {
        // No control byte may end the header line early or start another.
        std::string line("Content-Type:");
        for (const char* p = text; *p != '\0'; ++p) {
            const unsigned char c = static_cast<unsigned char>(*p);
            if (c >= 0x20 && c != 0x7F)
                line += *p;
        }
        line += "\n\n";
        // The line goes straight to standard output, past the output sink; flushing the sink first
        // keeps anything already written there in front of it.
        FlushOutput();
        platform::WriteStdout(line.data(), line.size());
        platform::FlushStdout();
    } else {
        WriteOutput("Content-Type:");
        WriteOutput(" ");
        WriteOutput("text/html");
        WriteOutput("; ");
        WriteOutput("charset=");
        WriteOutput("UTF-8");
        WriteOutput("\n\n");
    }
    // The header block is complete: the server must not write another.
    request.response->SetHeadersWritten(true);
    m_headerWritten = 1;
}

// Answers false for a missing, altered or expired cookie and true for a good one, renewing it when
// needed.
const HValue& HKRApiCommand::Access(HArgs&)
{
    HString cookie;
    if (GetCookieValue(kCookieName, cookie) == 0 || cookie.IsEmpty())
        return GetCommandFalseValue();
    // WriteApiCookie stored the value URL-encoded, so it is percent-decoded here.
    const std::string plain = DecodeApiText(std::string(cookie.GetText(), cookie.GetLength()), true);
    const int32_t now = Now(m_system);
    int32_t expiry = 0;
    if (!CheckApiCookieContent(plain, now, ProductId(m_system), SharedText(), expiry))
        return GetCommandFalseValue();
    // A cookie with more than kRenewWithin seconds left is kept as it is, which spares a
    // Set-Cookie header on most requests; otherwise a new one with the full lifetime is written.
    // The sum is made in 64 bits so that it cannot overflow near the end of the 32-bit range.
    if (static_cast<int64_t>(now) + kRenewWithin < expiry)
        return GetCommandTrueValue();
    return Answer(WriteApiCookie(now + kCookieLifetime));
}

const HValue& HKRApiCommand::ProductAuth(HArgs& arguments)
{
    HValue& result = GetCommandResultValue();
    result.SetText("");
    const HString token = GetArgumentText(arguments, 0);
    const std::string shared = SharedText();
    if (token.IsEmpty() || shared.empty())
        return GetCommandEmptyValue();
    // The token holds an expiry, a digest over "expiry:shared text" and a third piece that is
    // handed back to the caller. Unlike the cookie, it is decoded without percent decoding. An
    // empty third piece is dropped by SplitApiText, leaving two, and the token is refused.
    const std::vector<std::string> pieces = SplitApiText(DecodeApiText(token.GetText(), false));
    if (pieces.size() != 3 || !SameDigest(Md5Hex(pieces[0] + ":" + shared), pieces[1]))
        return GetCommandEmptyValue();
    const int32_t now = Now(m_system);
    // The expiry is tested before the cookie is written, so an outdated token sets no cookie.
    if (now >= ReadExpiry(pieces[0]) || !WriteApiCookie(now + kCookieLifetime))
        return GetCommandEmptyValue();
    // Returns the token's expiry and third piece without the digest, encoded ready for use in a
    // URL.
    const std::string answer = EncodeApiText(pieces[0] + ":" + pieces[2], true);
    result.SetText(answer.data(), static_cast<int32_t>(answer.size()));
    return result;
}

// An empty id selects the administrator log-in by password alone; any other id runs the normal
// user log-in and then asks whether that user is an administrator.
const HValue& HKRApiCommand::AdminLogin(HArgs& arguments)
{
    const HString id = GetArgumentText(arguments, 0);
    const HString password = GetArgumentText(arguments, 1);
    SetLoginArgument("Password", password);
    if (id.IsEmpty()) {
        // A fresh installation has no administrator password: an empty
        // password opens nothing.
        if (password.IsEmpty())
            return GetCommandFalseValue();
        try {
            m_system.AdminLogin();
        } catch (const HToolsException&) {
            return GetCommandFalseValue();
        }
        return GetCommandTrueValue();
    }
    SetLoginArgument("_ID", id);
    SetLoginArgument("_Login", HString());
    SetLoginArgument("_System", HString());
    if (!RunUserLogin(m_system))
        return GetCommandFalseValue();
    const uint32_t uid = static_cast<uint32_t>(std::strtoul(id.GetText(), nullptr, 10));
    // Being logged in is not enough for a true answer: an ordinary user with the right password
    // gets false.
    return Answer(m_system.IsAdminUser(uid));
}

const HValue& HKRApiCommand::UserLogin(HArgs& arguments)
{
    // Any other value refuses before a request argument is touched.
    if (arguments.GetAt(2).GetInt() != 1)
        return GetCommandFalseValue();
    // The value 3 in the fifth argument selects the log-in by account, taken from the fourth;
    // otherwise the first argument is the user's id.
    if (arguments.GetAt(4).GetInt() == 3) {
        // The log-in form takes an "_ID" before an account: one from the
        // request or an earlier call must not pick the user.
        RemoveLoginArgument("_ID");
        SetLoginArgument("_Account", GetArgumentText(arguments, 3));
    } else
        SetLoginArgument("_ID", GetArgumentText(arguments, 0));
    SetLoginArgument("Password", GetArgumentText(arguments, 1));
    SetLoginArgument("_Login", HString());
    SetLoginArgument("_System", HString());
    return Answer(RunUserLogin(m_system));
}

// Answers the user id held in a log-in token, or an empty text when the token fails at any step.
// It only checks: nobody is logged in and no session is changed.
const HValue& HKRApiCommand::CheckSession(HArgs& arguments)
{
    HValue& result = GetCommandResultValue();
    result.SetText("");
    const HString text = GetArgumentText(arguments, 0);
    HGeneralSystem& system = m_system;
    HString uid;
    HString digest;
    if (text.IsEmpty() || !system.ParseLoginToken(text, uid, digest) || uid.IsEmpty())
        return result;
    // The text must pass the check a session's log-in token passes: the
    // user exists, is not suspended and the keyed digest is that of the
    // stored password.
    HCollection* users = ToCollection(system.GetObject("Users"));
    HObject* user = users != nullptr ? users->GetObjectByOID(static_cast<uint32_t>(std::strtoul(uid.GetText(), nullptr, 10)))
                                     : nullptr;
    // The null test must stay first, since the other two read the user.
    if (user == nullptr || user->GetProperty(CommandProp::Suspend).GetInt() != 0 || !system.VerifySessionDigest(user, digest))
        return result;
    result.SetString(uid);
    return result;
}

const HValue& HKRApiCommand::HideCopyright(HArgs&)
{
    HidePageFooter();
    return GetCommandEmptyValue();
}

// Turns a time stamp into local date and time and keeps only the date.
const HValue& HKRApiCommand::GetDate(HArgs& arguments)
{
    HDateTime local;
    local.SetTimeStamp(arguments.GetAt(0).GetInt());
    HValue& result = GetCommandResultValue();
    result.SetDate(local.date);
    return result;
}

const HValue& HKRApiCommand::GetStartTs(HArgs& arguments)
{
    const int32_t mode = arguments.GetAt(0).GetInt();
    const HDateTime& time = arguments.GetAt(2).GetDateTime();
    // Mode 1 combines the date of the second argument with the time of the third; in other modes
    // both come from the third and the second is ignored.
    const HDate date = mode == 1 ? arguments.GetAt(1).GetDateTime().date : time.date;
    // Negative parts are taken as 0, so a value whose time fields are negative gives the start of
    // the day rather than an invalid time stamp.
    auto part = [](int8_t value) { return value < 0 ? 0 : static_cast<int>(value); };
    HTimeStamp stamp;
    stamp.Set(date.year, date.month, date.day, part(time.time.hour), part(time.time.minute), part(time.time.second));
    HValue& result = GetCommandResultValue();
    result.SetTimeStamp(stamp.GetSeconds());
    return result;
}

// Tells only whether an administrator password exists, 2 for yes and 0 for no; no password is
// checked. Load comes first so that the digest looked at is the stored one.
const HValue& HKRApiCommand::IsAdminPassword(HArgs&)
{
    HAdminAccount& admin = GetServerLoginServices().GetAdminAccount();
    admin.Load();
    return SetCommandResultInt(admin.GetPasswordDigest().IsEmpty() ? 0 : 2);
}

const HValue& HKRApiCommand::GetScriptPath(HArgs&)
{
    const HRequest& request = GetRunRequest();
    if (!request.hasHost)
        return GetCommandEmptyValue();
    const HString& url = request.host;
    const int scheme = url.FindText("//");
    // The search starts after the "//", so the first slash found begins the path.
    const int slash = scheme < 0 ? -1 : url.Find('/', scheme + 2);
    if (slash < 0)
        return GetCommandEmptyValue();
    return SetCommandResultText(url.GetText() + slash, url.GetLength() - slash - 1);
}

const HValue& HKRApiCommand::GetScriptSuffix(HArgs&)
{
    const HString& name = GetRunRequest().programName;
    const int dot = name.Find('.');
    // Counts from the first dot, so "app.v2.cgi" gives ".v2.cgi"; a name without a dot is returned
    // whole.
    return SetCommandResultText(name.GetText() + (dot < 0 ? 0 : dot));
}

const HValue& HKRApiCommand::GetDocRoot(HArgs&)
{
    const char* name = std::getenv("SERVER_NAME");
    const char* port = std::getenv("SERVER_PORT");
    if (name == nullptr || *name == '\0')
        return SetCommandResultText("");
    HString root;
    if (port != nullptr && std::strcmp(port, "443") == 0)
        root.Format("https://%s", name);
    else if (port == nullptr || *port == '\0' || std::strcmp(port, "80") == 0)
        root.Format("http://%s", name);
    else
        root.Format("http://%s:%s", name, port);
    return SetCommandResultText(root.GetText(), root.GetLength());
}

const HValue& HKRApiCommand::EncodeXML(HArgs& arguments)
{
    HString text = GetArgumentText(arguments, 0);
    // Text that is already escaped is escaped once more: "&lt;" becomes "&amp;lt;".
    text.ReplaceAll("&", "&amp;");
    return SetCommandResultText(text.GetText(), text.GetLength());
}

const HValue& HKRApiCommand::ContentType(HArgs& arguments)
{
    // Null asks for the default header, HTML in UTF-8; a given text is used as the whole content
    // type, so it must name its own charset.
    if (arguments.GetCount() < 1) {
        WriteContentTypeHeader(nullptr);
    } else {
        const HString text = GetArgumentText(arguments, 0);
        WriteContentTypeHeader(text.GetText());
    }
    return GetCommandEmptyValue();
}
