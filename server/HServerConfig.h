#pragma once
// The installation's configuration as the server object keeps it: the values
// of "lr.ini" (sections Server, OpenAuthV2, Solr) and of the optional
// "debug.ini" (sections Env, Cookie, System, Server). Every value starts at
// its default; a key that is absent from both files leaves it unchanged.
//
// The switches that other code asks the server for directly stay where they
// were: IsCloud / IsCloudUserAdmin on HGeneralServer, HttpProxy / FtsDebug on
// the core's HServer, the user data directory's "UserDir" on HGeneralServer.
//
// Value forms of the ini keys:
//
// | form      | reading                                                          |
// |-----------|------------------------------------------------------------------|
// | boolean   | "1", "yes", "true", "on" (ASCII case ignored) on, anything else off |
// | directory | '/' appended unless it ends in a separator; '\' read as '/'      |
// | megabytes | decimal number, an optional "M" after it; no number: 0; empty: unchanged |
// | integer   | leading decimal digits (atol, saturated to 32 bits)              |
// | text      | as written (BaseDomain and XFrameOptions trimmed, ReproxyURL '/'-ended) |

#include <cstdint>

#include "core/HHashMap.h"
#include "core/HString.h"

// The host domain of the cloud service that secure-access links are moved
// to when "BaseDomain" does not name one; an installation's build may set it.
#ifndef LR_CLOUD_BASE_DOMAIN
#define LR_CLOUD_BASE_DOMAIN "cloud.example.com"
#endif

struct HServerConfig {
    // lr.ini, Server
    int32_t noCache = 0;
    int32_t useHttpHost = 0;
    // The program's base URL ("https://host/dir/") when the installation
    // names it: redirects are built on it and its scheme decides whether
    // cookies are secure.
    HString baseUrl;
    HString externalFilePath;
    HString defaultCookiePath;
    HString baseDomain{LR_CLOUD_BASE_DOMAIN};
    HString sharedFileDir;
    HString reproxyUrl;
    // The addresses of the proxies in front of a cloud installation whose
    // "X-Forwarded-For" is believed ("TrustedProxies": separated by commas or
    // spaces); none by default, so the peer's own address counts.
    HString trustedProxies;
    int32_t disableCustomizeJs = 0;
    int32_t exportMaxAttachedFileSizeMB = 100;
    int32_t maxReceiveSizeMB = 0;
    // The text the API cookie and product tokens are signed with, shared
    // with the peer products; empty refuses every API cookie and token. It
    // is never written to a log or a page.
    HString apiSharedText;
    // The most arguments and uploaded files one request may bring.
    int32_t maxRequestArguments = 65536;
    int32_t maxUploadFiles = 1000;
    // The most a multipart body may bring, in MiB ("MaxUploadSize").
    int32_t maxUploadSizeMB = 100;
    // lr.ini, OpenAuthV2 (read only in cloud mode). The password is the key
    // of the single sign-on cookie: it is never written to a log or a page.
    HString openAuthCookieName;
    HString openAuthDomain;
    HString openAuthPath;
    HString openAuthPassword;
    int32_t openAuthExpireMinutes = 0;
    // lr.ini, Solr (kept, no effect in this system)
    HString solrPath;
    HString solrUrl;
    // debug.ini, Server
    HString xFrameOptions{"SAMEORIGIN"};
    int32_t mailConversationLog = 0;
    // Keys kept without effect: the cloud switches IsCloud turns on along
    // with the user administration, and the debug.ini cloud switches.
    int32_t isCloudAuditLog = 0;
    int32_t isCloudFts = 0;
    // Any other key of the lr.ini section Server, under its name in lower
    // case; nothing reads them.
    HHashMapStringToValue otherServerKeys;
};
