#pragma once
// "mailserver.ini" of the program directory: the provider's preset send
// server (section "Rakuten": Host, Port, Encryption, Auth, Max, Address) and
// the blocked server subnets (section "Black", key "Subnet"); and the
// blocked-host check run before every connection to a mail server.
//
// "Subnet" is a comma-separated list of "a.b.c.d/prefix[:port]" entries;
// prefix 0 blocks every address, a missing port or port 0 every port.
// Malformed entries are skipped.
//
// The check resolves the host once and refuses it when any IPv4 address the
// name gives lies in a blocked subnet; the caller then connects to exactly
// the address that was checked, so that a second look-up cannot lead
// elsewhere. Without "mailserver.ini" every host is allowed without a
// look-up (the address answered is then 0: connect by name).

#include <cstdint>

#include "core/HString.h"

class HConfigFile;
class HObject;
class HGeneralSystem;
struct HLRMailServerItem;

// The program directory (ending in "/") in which "mailserver.ini" and
// "lr.ini" are looked for: the running server's, unless set here (tools and
// tests without a server).
void SetMailConfigDirectory(const char* directory);
void GetMailConfigDirectory(HString& out);

// Reads "mailserver.ini"; false when it does not exist; HFileException with
// its cause when it exists but cannot be read.
bool ReadMailServerIni(HConfigFile& file);
// A value of a section and key, both without regard to case; false when
// absent.
bool GetIniText(const HConfigFile& file, const char* section, const char* key, HString& out);

// The built-in defaults of the provider preset. They name no real service:
// a deployment sets the real ones in "mailserver.ini".
constexpr const char* kProviderDefaultHost = "smtp.provider.invalid";
constexpr const char* kProviderForwardDomain = "forward.provider.invalid";

void LoadProviderPreset(HLRMailServerItem& item);
// True when one address of the list matches the provider's forwarding
// address pattern ("Address" of "Rakuten", else the built-in one).
bool HasProviderForwardAddress(const char* text);

// ---- blocked hosts ----
bool ParseSubnet(const char* entry, uint32_t& address, uint32_t& mask, uint16_t& port);
// address: dotted text.
bool IsHostInBlockedSubnet(const char* section, const HConfigFile& file, const char* address, uint16_t port);
// connectAddress (when given) receives the checked address in network byte
// order, or 0 when no check was needed.
bool IsAllowedMailHost(const char* host, uint16_t port, uint32_t* connectAddress = nullptr);
// HMailException 1123 / 1124 when refused.
void CheckSendServerHost(const char* host, uint16_t port, uint32_t* connectAddress = nullptr);
void CheckReceiveServerHost(const char* host, uint16_t port, uint32_t* connectAddress = nullptr);

// ---- automatic configuration ----
constexpr const char* kDefaultServerConfigBaseURL = "https://config.lumarind.invalid/m/mailserver/v1.0/";
void GetServerConfigBaseURL(HString& out);
bool SplitAddressAtSign(const char* address, HString& local, HString& domain);
int ReplaceEmailPlaceholders(const char* address, HString& value);
// Fills the session's object of that name from the published configuration
// of the address's domain; false (its "MailServer" 0) on any failure.
bool AutoConfigureMailServer(HGeneralSystem& system, const char* address, const char* objectName);
// The part after the download: reads one clientConfig document into target
// (through SetMailServerRecord, no password kept). On the cloud service
// (cloud) a server asking for POP before SMTP gets none.
bool ApplyServerConfigDocument(const char* address, const char* xml, HObject* target, bool cloud);
