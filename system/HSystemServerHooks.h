#pragma once
// What the "System" script object asks of the server that runs the request
// for its script methods and child objects. The web front's server derives
// from this class; the system object reaches it by cross-casting the server
// it runs under. A server that does not derive from it (tests, batch tools)
// gets the plain answers: nothing written, no cookie object, no program
// directory.

#include "core/HString.h"

class HObject;
class HValue;

class HSystemServerHooks {
public:
    virtual ~HSystemServerHooks() = default;

    // "Redirect": the response ends with a "Location" header for url.
    virtual void SetRedirectLocation(const char* url) {}
    // "ContentType": the response headers are written now with this content
    // type; null for the server's default content type.
    virtual void WriteContentTypeHeaders(const char* contentType) {}
    // "CacheControl": the cache headers with this max-age in seconds.
    virtual void WriteCacheControlHeaders(int32_t maxAge) {}
    // "NoSendCacheControl": no cache headers are written for this response.
    virtual void SuppressCacheHeaders() {}
    // The request's cookies as the "Cookie" child object; null when none.
    virtual HObject* GetCookieObject() { return nullptr; }
    // "SetPassword": stores a password record of password in the user's
    // "_pbkdf2" (and its copy in "_md5") after checking it against retype (the server's own errors,
    // 10201 and 10203, pass through).
    virtual void SetPasswordDigest(HObject* user, const char* password, const char* retype) {}
};
