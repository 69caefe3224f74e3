/*
 * Builds the notification headers of a notice and the digest that covers them. AddHeader cuts and
 * encodes a value, hands it to the mail client and appends the encoded form to m_digestText;
 * AddDigest hashes that text plus the marker. So AddDigest has to come last: a header added after
 * it would not be covered.
 */
#include "maillogic/HMailHeaderCreator.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/HByteBuffer.h"
#include "core/HConfigFile.h"
#include "core/HDigest.h"
#include "core/HException.h"
#include "mailnet/CSendSmtpMail.h"
#include "mailstore/MailServerConfig.h"
#include "platform/PlatformSocket.h"

namespace {

const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Whole characters whose last byte lies within the first 127 bytes.
size_t CutLength(const char* text)
{
    // The lead byte gives a character's size, and a character that would cross the limit is
    // dropped whole. For 50 three-byte characters, 42 fit (126 bytes) and the 43rd would end at
    // 129, so the result is 126.
    const size_t length = std::strlen(text);
    size_t at = 0;
    while (at < length) {
        const unsigned char lead = static_cast<unsigned char>(text[at]);
        const size_t size = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (at + size > 127 || at + size > length)
            break;
        at += size;
    }
    return at;
}

}  // namespace

NotifyHeaderData::NotifyHeaderData() : appName("Korvel Lumarind"), appVer("5.4.1") {}
NotifyHeaderData::~NotifyHeaderData() = default;

HMailHeaderCreator::HMailHeaderCreator(CSendSmtpMail& client) : m_client(client) {}
HMailHeaderCreator::~HMailHeaderCreator() = default;

int HMailHeaderCreator::AddHeader(const char* name, const char* value)
{
    // An empty value adds neither a header nor a "-" to the digest text, so whoever recomputes the
    // digest must skip it too.
    if (name == nullptr || *name == '\0' || value == nullptr || *value == '\0')
        return 0;
    HByteBuffer buffer;
    if (!buffer.Append(value, static_cast<uint32_t>(CutLength(value))) || !buffer.Terminate())
        throw HToolsException(ToolsError::OutOfMemory, __FILE__, __LINE__);
    HByteBuffer* pointer = &buffer;
    if (!m_client.EncodeHeader(&pointer))
        throw HToolsException(ToolsError::OutOfMemory, __FILE__, __LINE__);
    const std::string encoded(buffer.data ? reinterpret_cast<const char*>(buffer.data) : "", buffer.length);
    m_client.AddHeader(name, encoded.c_str());
    // Leading blanks are left out of the digest text, while the client gets the value with them. A
    // value of blanks alone adds just the "-".
    const size_t first = encoded.find_first_not_of(" \t\r\n");
    if (first != std::string::npos)
        m_digestText += encoded.substr(first).c_str();
    m_digestText += "-";
    return 1;
}

int HMailHeaderCreator::AddDate(int32_t timeStamp)
{
    platform::LocalTimeParts t{};
    if (!platform::GetLocalTimeParts(timeStamp, &t))
        return 0;
    if (t.weekday < 0 || t.weekday > 6 || t.month < 1 || t.month > 12)
        return 0;
    // The offset of that same local time, summer time included.
    const int offset = t.gmtOffset;
    // The sign is printed apart, so the division works on a positive number: -12600 seconds gives
    // 3 hours and 1800 / 60 = 30 minutes, printed as "-0330".
    const int zone = offset < 0 ? -offset : offset;
    char text[64];
    std::snprintf(text, sizeof text, "%s, %.2u %s %.2u %.2u:%.2u:%.2u %c%.2u%.2u", kWeekdays[t.weekday],
                  unsigned(t.day), kMonths[t.month - 1], unsigned(t.year), unsigned(t.hour), unsigned(t.minute),
                  unsigned(t.second), offset < 0 ? '-' : '+', unsigned(zone / 3600), unsigned(zone % 3600 / 60));
    return AddHeader("Korvel-Notify-Date", text);
}

int HMailHeaderCreator::AddDigest()
{
    HString input(m_digestText);
    HString marker;
    GetNotifyDigestText(marker);
    input += marker;
    unsigned char digest[16];
    GetMD5Digest(digest, input.GetText(), input.GetLength());
    char hex[33];
    // Each step writes two digits and a terminator that the next step overwrites; the last one
    // lands in hex[32].
    for (int i = 0; i < 16; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    m_client.AddHeader("Korvel-Notify-Digest", hex);
    return 1;
}

void GetNotifyDigestText(HString& out)
{
    out = kDefaultNotifyDigestText;
    HString path;
    // The built-in marker stays in place when the file can't be read or the entry is missing or
    // empty.
    GetMailConfigDirectory(path);
    path += "lr.ini";
    HConfigFile file;
    HString value;
    if (file.Read(path.GetText(), nullptr) && GetIniText(file, "Mail", "NotifyDigestText", value) && !value.IsEmpty())
        out = value;
}

void AddNotifyHeaders(CSendSmtpMail& client, const NotifyHeaderData& data)
{
    HMailHeaderCreator creator(client);
    for (const HString* text : {&data.appUrl, &data.name, &data.subject, &data.abstract})
        if (!client.CanEncode(text->GetText(), text->GetLength()))
            break;
    creator.AddHeader("Korvel-Notify-App-Name", data.appName.GetText());
    creator.AddHeader("Korvel-Notify-App-Ver", data.appVer.GetText());
    creator.AddHeader("Korvel-Notify-App-URL", data.appUrl.GetText());
    creator.AddHeader("Korvel-Notify-App-UniqueID", data.appUniqueId.GetText());
    creator.AddDate(data.date);
    creator.AddHeader("Korvel-Notify-Name", data.name.GetText());
    creator.AddHeader("Korvel-Notify-Subject", data.subject.GetText());
    creator.AddHeader("Korvel-Notify-Abstract", data.abstract.GetText());
    creator.AddDigest();
}
