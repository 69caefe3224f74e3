/*
 * Applies the mail server rules of the ini files and sets up server records automatically. The ini
 * files are read again on each use, from a directory kept in module-wide variables, so that
 * directory must be set before the first check. A host check resolves the name, tests the
 * resulting addresses against the blocked subnets and hands the first one back for connecting.
 * Automatic setup derives a download address from the mail domain, fetches an XML document and
 * turns it into a server record on a session object. That object's MailServer property is 1 only
 * after a complete record was found.
 */
#include "mailstore/MailServerConfig.h"

#include <strings.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/HConfigFile.h"
#include "core/HException.h"
#include "core/HHttpRequest.h"
#include "core/HRegex.h"
#include "core/HValue.h"
#include "core/TextUtils.h"
#include "mailnet/MailAddress.h"
#include "mailstore/MailAccounts.h"
#include "mailstore/MailSenders.h"
#include "mailstore/PropertyNames.h"
#include "markup/HXmlDocument.h"
#include "platform/PlatformSocket.h"
#include "system/HGeneralSystem.h"
#include "system/RunSettings.h"
#include "system/SystemAccess.h"

namespace {

HString g_configDirectory;
// Tells a directory set to empty text from none set at all; only without one does the program
// folder take its place.
bool g_hasConfigDirectory = false;

constexpr int kFileNotFound = 2;

// Empty text and signs fail, so ReadDigits ignores a key without a value or with a negative one.
bool AllDigits(const HString& text)
{
    if (text.IsEmpty())
        return false;
    for (const char* p = text.GetText(); *p; ++p)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

std::string Trimmed(const std::string& text)
{
    const char* ws = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(ws);
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(ws) - first + 1);
}

// Scans the whole map because the comparison ignores case. If two names differ only in case, the
// first in map order is taken.
const HConfigSection* FindSectionNoCase(const HConfigFile& file, const char* name)
{
    const HHashMapStringToPtr& sections = file.GetSectionMap();
    for (HPosition pos = sections.GetStartPosition(); pos;) {
        const auto* section = static_cast<const HConfigSection*>(sections.GetNextValue(pos));
        if (section != nullptr && strcasecmp(section->GetName().GetText(), name) == 0)
            return section;
    }
    return nullptr;
}

bool FindKeyNoCase(const HConfigSection& section, const char* key, HString& out)
{
    for (HPosition pos = section.GetStartPosition(); pos;) {
        HString name;
        HValue value;
        section.GetNextAssoc(pos, name, value);
        if (strcasecmp(name.GetText(), key) == 0) {
            out = value.GetText();
            return true;
        }
    }
    return false;
}

// Leaves target alone when the key is missing or its text is not a plain number, so callers put
// the default there first.
void ReadDigits(const HConfigSection& section, const char* key, int32_t& target)
{
    HString text;
    if (FindKeyNoCase(section, key, text)) {
        text.TrimLeft();
        text.TrimRight();
        // Ten digits always fit a long long, so stoll cannot throw here.
        if (AllDigits(text) && text.GetLength() <= 10)
            target = static_cast<int32_t>(std::stoll(text.GetText()));
    }
}

std::string FormatDotted(uint32_t networkAddress)
{
    // Expects network byte order. The bytes are taken as they lie in memory, so the result does
    // not depend on the byte order of the machine.
    const auto* b = reinterpret_cast<const unsigned char*>(&networkAddress);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}

// Host byte order; all ones for a text that is not a dotted address.
uint32_t DottedToHost(const char* text)
{
    uint32_t network = 0;
    if (!platform::ParseIPv4Address(text, &network))
        return 0xFFFFFFFFu;
    const auto* b = reinterpret_cast<const unsigned char*>(&network);
    // The first number of the dotted text goes into the top byte (10 in front gives 0x0A000000),
    // which is where the masks of ParseSubnet start counting.
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}

// Refused when the host cannot be resolved or any of its addresses is
// blocked; a failure inside the check refuses too.
bool CheckHost(const char* host, uint16_t port, uint32_t* connectAddress)
{
    // Stays 0 on every refusal, and also when the host is allowed because there is no ini file. In
    // that case nothing was resolved, and the caller must not take 0 for an address.
    if (connectAddress)
        *connectAddress = 0;
    HConfigFile file;
    if (!ReadMailServerIni(file))
        return true;
    if (!InitWinsock())
        throw HMailException(MailNetError::SocketStartFailed, __FILE__, __LINE__);
    // Errors from reading the ini file or starting the sockets lie outside this block and reach
    // the caller as exceptions, while those inside become a refusal.
    try {
        std::vector<uint32_t> addresses;
        if (host == nullptr || !platform::ResolveIPv4All(host, addresses))
            return false;
        // A name can have several addresses, and one blocked address is enough to refuse the host.
        for (uint32_t address : addresses) {
            if (address == 0xFFFFFFFFu)
                return false;
            if (IsHostInBlockedSubnet("Black", file, FormatDotted(address).c_str(), port))
                return false;
        }
        // The caller gets an address that was just checked, in network byte order. A second lookup
        // by name could give a different answer.
        if (connectAddress)
            *connectAddress = addresses.front();
        return true;
    } catch (const std::exception&) {
        return false;
    } catch (const HException&) {
        return false;
    }
}

}  // namespace

void SetMailConfigDirectory(const char* directory)
{
    g_hasConfigDirectory = directory != nullptr;
    g_configDirectory = directory != nullptr ? directory : "";
}

void GetMailConfigDirectory(HString& out)
{
    if (g_hasConfigDirectory) {
        out = g_configDirectory;
        return;
    }
    out = GetRunSettings().GetProgramFolder();
}

bool ReadMailServerIni(HConfigFile& file)
{
    HString path;
    GetMailConfigDirectory(path);
    // The name is appended without a separator, so the directory has to end with one.
    path += "mailserver.ini";
    HFileException error(0);
    if (file.Read(path.GetText(), &error))
        return true;
    // No file means no rules and is a normal result. Cause 0 is the value the error object started
    // with, so a failed read that reports nothing counts as the same. Other causes throw, so that
    // existing rules which cannot be read are not taken for missing ones.
    if (error.GetCause() == kFileNotFound || error.GetCause() == 0)
        return false;
    throw HFileException(error.GetCause());
}

bool GetIniText(const HConfigFile& file, const char* section, const char* key, HString& out)
{
    const HConfigSection* found = FindSectionNoCase(file, section);
    return found != nullptr && FindKeyNoCase(*found, key, out);
}

// Sets fixed values first and then replaces them one by one from the ini file, so each missing or
// unusable key keeps its preset.
void LoadProviderPreset(HLRMailServerItem& item)
{
    item.sendHost = kProviderDefaultHost;
    item.sendEncryption = 2;
    item.sendPort = 587;
    item.smtpAuth = 3;
    // 3 * 1024 * 1024.
    item.sendLimit = 3145728;
    item.smtpAccount = 0;
    HConfigFile file;
    if (!ReadMailServerIni(file))
        return;
    const HConfigSection* section = FindSectionNoCase(file, "Rakuten");
    if (section == nullptr)
        return;
    HString host;
    if (FindKeyNoCase(*section, "Host", host) && !host.IsEmpty())
        item.sendHost = host;
    // Read into 32 bits first, because the field has only 16: 70000 would be cut to 4464 there,
    // but the range test keeps the preset instead.
    int32_t port = item.sendPort;
    ReadDigits(*section, "Port", port);
    if (port >= 0 && port <= 65535)
        item.sendPort = static_cast<uint16_t>(port);
    ReadDigits(*section, "Encryption", item.sendEncryption);
    ReadDigits(*section, "Auth", item.smtpAuth);
    ReadDigits(*section, "Max", item.sendLimit);
}

// True as soon as one address of the list matches. The pattern comes from the ini file or, if that
// has none, is built from the forward domain.
bool HasProviderForwardAddress(const char* text)
{
    HString pattern;
    HConfigFile file;
    if (!ReadMailServerIni(file) || !GetIniText(file, "Rakuten", "Address", pattern) || pattern.IsEmpty()) {
        pattern = "^[A-Za-z0-9][A-Za-z0-9._-]{0,254}@[A-Za-z0-9]{1,255}\\.";
        for (const char* p = kProviderForwardDomain; *p; ++p) {
            // A bare dot in a regular expression matches any character, so each dot of the domain
            // gets a backslash.
            if (*p == '.')
                pattern += "\\";
            pattern.AppendChar(static_cast<unsigned char>(*p));
        }
    }
    HRegex regex;
    // A pattern from the ini file that does not compile makes the answer false for every text.
    if (!regex.Compile(pattern.GetText(), 1, 0, 0))
        return false;
    StringList pieces;
    SplitAddresses(text, pieces);
    for (HPosition pos = pieces.GetHeadPosition(); pos;) {
        const HString* piece = pieces.GetNext(pos);
        HString name, address;
        SplitMailAddress(piece->GetText(), name, address, 1);
        if (!address.IsEmpty() && regex.Find(address.GetText(), address.GetText(), nullptr, nullptr))
            return true;
    }
    return false;
}

// Reads "address/prefix" with an optional ":port". On false the outputs hold all ones, all ones
// and 0, and callers must not use them.
bool ParseSubnet(const char* entry, uint32_t& address, uint32_t& mask, uint16_t& port)
{
    address = 0xFFFFFFFFu;
    mask = 0xFFFFFFFFu;
    port = 0;
    if (entry == nullptr)
        return false;
    const std::string text(entry);
    const size_t slash = text.find('/');
    const size_t colon = text.find(':');
    if (slash == std::string::npos || slash + 1 == text.size())
        return false;
    // The port belongs behind the prefix, so a colon before the slash is refused, as is one with
    // nothing after it.
    if (colon != std::string::npos && (colon < slash || colon + 1 == text.size()))
        return false;
    const std::string addressText = Trimmed(text.substr(0, slash));
    // With the slash at 8 and the colon at 11 the length is 11 - 8 - 1 = 2, which are the two
    // digits of a prefix such as 24.
    const std::string prefixText =
        Trimmed(text.substr(slash + 1, colon == std::string::npos ? std::string::npos : colon - slash - 1));
    const std::string portText = colon == std::string::npos ? std::string() : Trimmed(text.substr(colon + 1));
    auto digits = [](const std::string& t) {
        // Nine digits fit even a 32-bit long, so stol cannot overflow below.
        return !t.empty() && t.size() <= 9 && t.find_first_not_of("0123456789") == std::string::npos;
    };
    if (!digits(prefixText) || (!portText.empty() && !digits(portText)))
        return false;
    const long prefix = std::stol(prefixText);
    if (prefix > 32)
        return false;
    // A missing or blank port becomes 0, which IsHostInBlockedSubnet takes as every port.
    const long portValue = portText.empty() ? 0 : std::stol(portText);
    if (portValue > 65535)
        return false;
    address = DottedToHost(addressText.c_str());
    // Prefix 24 shifts by 8 and gives 0xFFFFFF00. Prefix 0 needs its own case, because shifting a
    // 32-bit value by 32 is undefined.
    mask = prefix == 0 ? 0 : (0xFFFFFFFFu << (32 - prefix));
    port = static_cast<uint16_t>(portValue);
    return true;
}

// Tests the address against the comma-separated "Subnet" list of the section. Entries that
// ParseSubnet refuses are skipped and the others still count; a missing section or key blocks
// nothing.
bool IsHostInBlockedSubnet(const char* section, const HConfigFile& file, const char* address, uint16_t port)
{
    const HConfigSection* found = FindSectionNoCase(file, section);
    if (found == nullptr)
        return false;
    const uint32_t host = DottedToHost(address);
    HString list;
    if (!FindKeyNoCase(*found, "Subnet", list))
        return false;
    const std::string text(list.GetText());
    size_t start = 0;
    // With "<=" an empty list or a comma at the end gives one more, empty piece. ParseSubnet
    // refuses it for lack of a slash, and the next start lies past the end.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos)
            comma = text.size();
        const std::string piece = Trimmed(text.substr(start, comma - start));
        uint32_t net = 0, mask = 0;
        uint16_t entryPort = 0;
        // Both sides are masked, so an entry may have host bits set: with prefix 24, 0x0A010203
        // and 0x0A010263 both become 0x0A010200.
        if (ParseSubnet(piece.c_str(), net, mask, entryPort) && (entryPort == 0 || entryPort == port) &&
            (host & mask) == (net & mask))
            return true;
        start = comma + 1;
    }
    return false;
}

bool IsAllowedMailHost(const char* host, uint16_t port, uint32_t* connectAddress)
{
    return CheckHost(host, port, connectAddress);
}

// Returns normally only for an allowed host. It differs from the receiving check in nothing but
// the error code thrown.
void CheckSendServerHost(const char* host, uint16_t port, uint32_t* connectAddress)
{
    if (!IsAllowedMailHost(host, port, connectAddress))
        throw HMailException(MailNetError::SendHostBlocked, __FILE__, __LINE__);
}

void CheckReceiveServerHost(const char* host, uint16_t port, uint32_t* connectAddress)
{
    if (!IsAllowedMailHost(host, port, connectAddress))
        throw HMailException(MailNetError::ReceiveHostBlocked, __FILE__, __LINE__);
}

// ---- automatic configuration ----------------------------------------------------------------

void GetServerConfigBaseURL(HString& out)
{
    // Remains in force when lr.ini or its key is missing. A key with a blank value replaces it
    // with empty text, and AutoConfigureMailServer then stops before any download.
    out = kDefaultServerConfigBaseURL;
    HString path;
    GetMailConfigDirectory(path);
    path += "lr.ini";
    HConfigFile file;
    if (!file.Read(path.GetText(), nullptr))
        return;
    HString value;
    if (!GetIniText(file, "Mail", "ServerConfigURLBase", value))
        return;
    value.TrimLeft();
    value.TrimRight();
    // The domain is appended directly to this base, so the slash has to be there.
    if (!value.IsEmpty() && value.GetLastChar() != '/')
        value += "/";
    out = value;
}

// Cuts at the first "@". Without one the whole text counts as the domain and local is empty; the
// result only tells whether there is a domain.
bool SplitAddressAtSign(const char* address, HString& local, HString& domain)
{
    HString text(address != nullptr ? address : "");
    text.TrimLeft();
    text.TrimRight();
    const int at = text.Find('@');
    if (at < 0) {
        local = "";
        domain = text;
    } else {
        local = text.Left(at);
        domain = text.MidFrom(at + 1);
    }
    return !domain.IsEmpty();
}

// Gives the number of replacements, or -1 without an address, when value stays unchanged. Each
// early return spares the later steps once no "%" is left or no domain is known.
int ReplaceEmailPlaceholders(const char* address, HString& value)
{
    if (address == nullptr || *address == '\0')
        return -1;
    int count = value.ReplaceAll("%EMAILADDRESS%", address);
    if (value.Find('%') < 0)
        return count;
    HString local, domain;
    SplitAddressAtSign(address, local, domain);
    if (domain.IsEmpty())
        return count;
    count += value.ReplaceAll("%EMAILLOCALPART%", local.GetText());
    count += value.ReplaceAll("%EMAILDOMAIN%", domain.GetText());
    if (value.Find('%') < 0)
        return count;
    // The password placeholders are removed, since no password is at hand here.
    count += value.ReplaceAll("%EMAILPASSWORD%", "");
    count += value.ReplaceAll("%EMAILPASSWORD2%", "");
    // For "mail.example.org" the main domain is "example.org" and the subdomain "mail". Without a
    // dot these two placeholders stay in the text.
    const int dot = domain.Find('.');
    if (dot >= 0) {
        count += value.ReplaceAll("%EMAILMAINDOMAIN%", domain.MidFrom(dot + 1).GetText());
        count += value.ReplaceAll("%EMAILSUBDOMAIN%", domain.Left(dot).GetText());
    }
    return count;
}

namespace {

// Only a plain host name goes into the address of the download.
bool IsPlainDomain(const HString& domain)
{
    // Host-name labels of letters, digits and hyphens only: the domain goes
    // into a download address, where "/", "?", "#", "%" or an empty label
    // ("..") would change what is fetched.
    if (domain.IsEmpty())
        return false;
    // True while the current label is still empty. A dot met in this state is a leading or doubled
    // one and is refused.
    bool labelStart = true;
    for (const char* p = domain.GetText(); *p; ++p) {
        const char c = *p;
        if (c == '.') {
            if (labelStart)
                return false;
            labelStart = true;
            continue;
        }
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
            return false;
        labelStart = false;
    }
    // Still true after a dot at the end, so "a." fails as well.
    return !labelStart;
}

bool Download(const HString& url, HByteString& body, const HServer* server)
{
    HHttpRequest request;
    if (server != nullptr)
        request.UseServerSettings(*server);
    request.SetUrl(url.GetText());
    // A page request must not hang on a slow or endless answer.
    request.SetLimits(10, 30, 1024 * 1024);
    if (!request.Perform())
        return false;
    // Integer division accepts 200 to 299. The body is assigned only after this test, so a failed
    // attempt leaves the caller's buffer alone for the next one.
    if (request.GetResponseCode() / 100 != 2)
        return false;
    body = request.GetResponseBody();
    return true;
}

HObject* SessionObject(HGeneralSystem& system, const char* name)
{
    HObject* session = system.GetSessionData();
    return session != nullptr ? GetChildObject(session, name, kInterfaceTarget, "Object") : nullptr;
}

// Any other text, "plain" included, gives 0, the same as no encryption named.
int SocketType(const HString& text)
{
    if (text.CompareNoCase("SSL") == 0)
        return 1;
    if (text.CompareNoCase("STARTTLS") == 0)
        return 2;
    return 0;
}

}  // namespace

bool AutoConfigureMailServer(HGeneralSystem& system, const char* address, const char* objectName)
{
    if (address == nullptr || *address == '\0' || objectName == nullptr || *objectName == '\0')
        return false;
    HString local, domain;
    SplitAddressAtSign(address, local, domain);
    HObject* target = SessionObject(system, objectName);
    if (target == nullptr)
        return false;
    // Cleared before anything can fail, so that an earlier success is not mistaken for the result
    // of this call.
    target->SetPropertyInt(MailProp::MailServer, 0);
    HString base;
    GetServerConfigBaseURL(base);
    if (base.IsEmpty() || !IsPlainDomain(domain))
        return false;

    // The download can take long, so the system is not kept open across it. Objects obtained
    // before Close must not be used afterwards; base and domain are separate strings and stay
    // valid.
    system.Commit();
    system.Close();

    HByteString body;
    HString url;
    url.Format("%s%s.xml", base.GetText(), domain.GetText());
    bool found = Download(url, body, system.GetServerObject());
    const int dot = domain.Find('.');
    if (!found && dot >= 0 && dot + 1 < domain.GetLength()) {
        // Second attempt with the first label cut off. MidFrom(dot) keeps the dot, so
        // "mail.example.org" asks for "-.example.org.xml" under the base.
        url.Format("%s-%s.xml", base.GetText(), domain.MidFrom(dot).GetText());
        found = Download(url, body, system.GetServerObject());
    }
    if (!found)
        return false;
    // Fetched anew, because the pointer from before Close is no longer usable.
    target = SessionObject(system, objectName);
    if (target == nullptr)
        return false;
    return ApplyServerConfigDocument(address, body.GetText(), target, system.IsCloudServer());
}

// Needs no network, just the text of the document. Returns false and leaves MailServer at 0 when
// the text is not XML or a required value is missing.
bool ApplyServerConfigDocument(const char* address, const char* xml, HObject* target, bool cloud)
{
    HString local, domain;
    SplitAddressAtSign(address, local, domain);
    target->SetPropertyInt(MailProp::MailServer, 0);
    HXmlDocument document;
    if (xml == nullptr || !document.ReadText(xml))
        return false;
    HString name, sendHost, smtpUser, receiveHost;
    // Ports 25 and 110 and no encryption apply wherever the document is silent.
    int32_t sendEncryption = 0, sendPort = 25, receiveEncryption = 0, receivePort = 110;
    bool smtpAuth = false, smtpAccount = false, popBeforeSmtp = false, imap = false;
    int32_t mechanism = 1;
    // The document does not set these limits, so they are read from the target and written back
    // unchanged with the new record.
    const int32_t sendMax = target->GetProperty(MailProp::SendMax).GetInt();
    const int32_t sendMailLimit = target->GetProperty(MailProp::SendMailLimit).GetInt();
    const int32_t receiveMax = target->GetProperty(MailProp::ReceiveMax).GetInt();

    // Changes out only when the query finds text that is not empty, so defaults survive. After a
    // false result, text still holds the value of an earlier query and must not be read.
    auto get = [&](const char* format, const char* key, HString& out) {
        HString query;
        query.Format(format, key);
        HString text;
        if (document.GetText(query.GetText(), text) && !text.IsEmpty()) {
            out = text;
            return true;
        }
        return false;
    };
    // XPath counts from 1, so only the first incoming and the first outgoing server are
    // considered.
    const char* in = "/clientConfig/emailProvider/incomingServer[1]/%s/text()";
    const char* outFmt = "/clientConfig/emailProvider/outgoingServer[1]/%s/text()";
    if (!get("/clientConfig/emailProvider/%s/text()", "displayName", name))
        name = domain;
    HString text;
    if (get("/clientConfig/emailProvider/incomingServer[1]/@%s", "type", text))
        imap = text.CompareNoCase("imap") == 0;
    if (get(in, "hostname", receiveHost))
        ReplaceEmailPlaceholders(address, receiveHost);
    // atoi gives 0 for text that is not a number, and the default port then stays.
    if (get(in, "port", text) && std::atoi(text.GetText()) > 0)
        receivePort = std::atoi(text.GetText());
    if (get(in, "socketType", text))
        receiveEncryption = SocketType(text);
    HString inUser, inPassword, outUser, outPassword;
    get(in, "username", inUser);
    get(in, "password", inPassword);
    if (get(outFmt, "hostname", sendHost))
        ReplaceEmailPlaceholders(address, sendHost);
    if (get(outFmt, "port", text) && std::atoi(text.GetText()) > 0)
        sendPort = std::atoi(text.GetText());
    if (get(outFmt, "socketType", text))
        sendEncryption = SocketType(text);
    // A method not listed here leaves authentication off, with the mechanism at its starting value
    // 1.
    if (get(outFmt, "authentication", text)) {
        if (text.CompareNoCase("plain") == 0 || text.CompareNoCase("password-cleartext") == 0) {
            smtpAuth = true;
            mechanism = 2;
        } else if (text.CompareNoCase("password-encrypted") == 0) {
            smtpAuth = true;
            mechanism = 3;
        } else if (text.CompareNoCase("login") == 0) {
            smtpAuth = true;
            mechanism = 1;
        } else if (text.CompareNoCase("smtp-after-pop") == 0) {
            // On a cloud server this method has no effect.
            popBeforeSmtp = !cloud;
        }
    }
    get(outFmt, "username", outUser);
    get(outFmt, "password", outPassword);
    // The sending side gets its own account only if it names a user or password that differs from
    // the receiving side. The texts are compared before placeholders are replaced, so
    // "%EMAILADDRESS%" on both sides counts as equal, and a missing value is no difference.
    if ((!outUser.IsEmpty() && outUser.Compare(inUser.GetText()) != 0) ||
        (!outPassword.IsEmpty() && outPassword.Compare(inPassword.GetText()) != 0)) {
        smtpAccount = true;
        smtpUser = outUser;
        ReplaceEmailPlaceholders(address, smtpUser);
    }
    // The display name can be empty only if the domain is too, since it falls back to that. The
    // ports start above 0 and take only positive values.
    if (name.IsEmpty() || sendHost.IsEmpty() || receiveHost.IsEmpty() || sendPort == 0 || receivePort == 0)
        return false;
    target->SetPropertyInt(MailProp::MailServer, 1);
    // The password of a separate sending account is passed as empty text; nothing from the
    // document is stored for it.
    SetMailServerRecord(target, name.GetText(), sendHost.GetText(), sendEncryption, sendPort, smtpAuth, mechanism,
                        smtpAccount, smtpUser.GetText(), "", popBeforeSmtp, 0, sendMax, sendMailLimit,
                        receiveHost.GetText(), receiveEncryption, receivePort, imap, false, receiveMax);
    return true;
}
