// What the code that serves a request reads of it: the facts the web front
// knows (page, method, run mode, the program's names and address, the
// client, the limits of "lr.ini") gathered in one plain object, and the
// few answers of the response it may ask the front for. The server fills it
// from what it read of the request and hands it down with the run; code
// below the server reads the facts it is handed instead of asking the
// server object what kind it is. A run without a web front (a test, a tool)
// gets the defaults below.
#pragma once

#include <cstdint>

#include "core/HString.h"

class HObject;

namespace picojson {
class value;
}

// The response steps code below the server may take itself: those of the
// System object's script methods, and the header steps of code that writes
// its own header block (downloads, API answers). Without a web front they
// do nothing and there is no cookie object.
class HResponse {
public:
    virtual ~HResponse() = default;

    // "Redirect": the response ends with a "Location" header for url.
    virtual void SetRedirectLocation(const char* url) { (void)url; }
    // "ContentType": the response headers are written now with this content
    // type; null for the server's default content type.
    virtual void WriteContentTypeHeaders(const char* contentType) { (void)contentType; }
    // "CacheControl": the cache headers with this max-age in seconds.
    virtual void WriteCacheControlHeaders(int32_t maxAge) { (void)maxAge; }
    // "NoSendCacheControl": no cache headers are written for this response.
    virtual void SuppressCacheHeaders() {}
    // The request's cookies as the "Cookie" child object; null when none.
    virtual HObject* GetCookieObject() { return nullptr; }
    // The request's first cookie of that name; false (out empty) when it
    // brought none.
    virtual bool GetRequestCookie(const char* name, HString& out)
    {
        (void)name;
        out = "";
        return false;
    }
    // One "Set-Cookie" line with the web front's own attributes (its secure
    // flag, "SameSite"): expires 0 = a browser-session cookie; path null =
    // the default cookie path; domain null = none.
    virtual void WriteCookie(const char* name, const char* value, int32_t expires, const char* path,
                             const char* domain, bool httpOnly)
    {
        (void)name;
        (void)value;
        (void)expires;
        (void)path;
        (void)domain;
        (void)httpOnly;
    }
    // "SetPassword": stores a password record of password in the user's
    // "_pbkdf2" (and its copy in "_md5") after checking it against retype
    // (the server's own errors, 10201 and 10203, pass through).
    virtual void SetPasswordDigest(HObject* user, const char* password, const char* retype)
    {
        (void)user;
        (void)password;
        (void)retype;
    }

    // "X-Frame-Options" with the configured value, once per response.
    virtual void WriteFrameOptionsHeader() {}
    // The header block has been written by the caller itself.
    virtual void SetHeadersWritten(bool on) { (void)on; }
    // The status of a page that answers a refused action itself; false
    // when it can no longer be set (or there is no web front).
    virtual bool SetPageStatus(int status)
    {
        (void)status;
        return false;
    }
};

struct HRequest {
    // A web front serves the run (the server family's server object).
    bool webFront = false;
    // The program runs as "lr -x Command".
    bool batch = false;
    // The request is a POST.
    bool post = false;
    // The program runs as the cloud service ("IsCloud").
    bool cloud = false;
    // "IsCloudUserAdmin": the cloud service's nested user administration.
    bool cloudUserAdmin = false;
    // Another site's page sent the request (its "Origin" or
    // "Sec-Fetch-Site" says so).
    bool foreign = false;

    // The page the request names (empty: it names none) and the page run
    // when it names none.
    HString page;
    HString defaultPage = "index";
    // The program's file name as it stands in its own web addresses.
    HString programName;
    // The absolute directory of the executable, with a trailing '/'; empty
    // when unknown.
    HString programDirectory;
    // The program's base URL ("https://host/dir/"); hasHost false when the
    // request does not tell.
    bool hasHost = false;
    HString host;
    // The client's address as the web front sees it.
    bool hasClientAddress = false;
    HString clientAddress;

    // "ExternalFilePath" of "lr.ini" (empty: the built-in one).
    HString externalFilePath;
    // "DisableCustomizeJS" of "lr.ini".
    bool disableCustomizeJs = false;
    // "ApiSharedText" of "lr.ini".
    HString apiSharedText;
    // "MaxReceiveSize" (MiB, 0: no limit) and "ExportMaxAttachedFileSize" (MiB).
    int32_t maxReceiveSizeMB = 0;
    int32_t exportMaxAttachedFileSizeMB = 100;

    // The parsed JSON body; null when the request brought none.
    const picojson::value* jsonBody = nullptr;
    // The response of the run; never null.
    HResponse* response = &NoResponse();

    // The steps of a run without a web front: nothing.
    static HResponse& NoResponse();
};
