#pragma once
// The notification headers a notice mail carries for the notifier client:
// X-Korvel-Notify-App-Name, -App-Ver, -App-URL, -App-UniqueID, -Date,
// -Name, -Subject, -Abstract and -Digest. Every value is cut to whole UTF-8
// characters within 127 bytes and encoded like any header. The digest is
// the MD5 (lower-case hex) of each added encoded value followed by "-", in
// the order of adding, and then the marker text ("NotifyDigestText" of
// section Mail of "lr.ini", else the built-in one). It marks a notice as
// made by this system; it is no signature: anyone knowing the marker can
// make one.

#include <cstdint>

#include "core/HString.h"

class CSendSmtpMail;

constexpr const char* kDefaultNotifyDigestText = "LumarindNotifyMarker-5.4.1-7Q2vX9kP3mZt8W";

struct NotifyHeaderData {
    NotifyHeaderData();
    ~NotifyHeaderData();
    HString appName;
    HString appVer;
    HString appUrl;
    HString appUniqueId;
    int32_t date = 0;
    HString name;
    HString subject;
    HString abstract;
};

class HMailHeaderCreator {
public:
    explicit HMailHeaderCreator(CSendSmtpMail& client);
    virtual ~HMailHeaderCreator();
    // 1 when added, 0 for an empty name or value.
    virtual int AddHeader(const char* name, const char* value);
    int AddDate(int32_t timeStamp);
    int AddDigest();
    const HString& GetDigestText() const { return m_digestText; }

private:
    CSendSmtpMail& m_client;
    HString m_digestText;
};

void AddNotifyHeaders(CSendSmtpMail& client, const NotifyHeaderData& data);
// The marker text of the digest.
void GetNotifyDigestText(HString& out);
