#pragma once
// Cookies: the only state a browser carries for the system. Reading goes
// through the CGI variable HTTP_COOKIE, writing through "Set-Cookie" lines
// in the response output, so that buffering and the response's character
// set apply to them as to every other header line.
//
// HCookie is the script object "Cookie" of the System object: reading a
// property reads the request's cookie of that name, setting one writes a
// cookie while the headers are still open.
//
// The older, simpler writer and reader at the end serve the API command's
// cookie "KR_API", whose peers expect its exact form.

#include <cstdint>

#include "core/HString.h"
#include "core/HValue.h"
#include "objdb/HObject.h"

class HGeneralServer;
class HHashMapStringToString;
class StringList;

class HCookie : public HObject {
public:
    // The cookies of the requests server runs (its member; the server
    // outlives it).
    explicit HCookie(HGeneralServer& server) : m_server(server) {}
    ~HCookie() override = default;

    // The request's cookie of that name, typed by its text (integer and
    // time-stamp texts become typed values), in one shared result value
    // that the next call overwrites. An absent cookie gives the empty text.
    const HValue& GetProperty(const char* name) override;
    // Writes the cookie (text form of value, no expiry, default path, no
    // domain) while the response headers are still open; afterwards it does
    // nothing. Returns 1 when a line was written.
    int SetProperty(const char* name, const HValue& value) override;

    // Writes one "Set-Cookie" line. Nothing for a null or empty name.
    // expires 0: no expiry date (an empty value always gets the date of
    // 1 January 1970, which deletes the cookie). path null: the server's
    // "DefaultCookiePath", else the script directory, else none; path "": no
    // path attribute. domain null or "": none. "; secure" when the run's
    // first cookie found the program's URL (the server's GetHost) to begin
    // "https://", unless the request came through the front proxy without
    // its SSL marker; "; HttpOnly" with httpOnly.
    void WriteSetCookie(const char* name, const char* value, int32_t expires, const char* path,
                        const char* domain, int httpOnly);

    // Forgets the run's secure decision, so the next written cookie decides
    // again. A process serves one run; tests that play several runs call it.
    void ResetSecureFlag() { m_secureFlag = -1; }

private:
    // The request's own connection (or the configured base URL) decides,
    // once per run.
    bool IsSecureRun();

    HGeneralServer& m_server;
    // -1 until the first cookie of the run is written, then 0 or 1.
    int m_secureFlag = -1;
};

// The same through the cookies of server; a run without a web server (null:
// tests and tools) writes no "secure" and no configured default path.
void WriteSetCookie(HGeneralServer* server, const char* name, const char* value, int32_t expires, const char* path,
                    const char* domain, int httpOnly);

// The form of a cookie name used both when writing and when matching:
// unchanged when every byte is below 0x80, else form-URL-encoded as a whole.
void EncodeCookieName(const char* name, HString& out);

// Trims white space at both ends; a value then enclosed in double quotes
// loses them and is trimmed again (a lone '"' becomes empty).
void UnquoteCookieValue(HString& value);

// 1 and the value of the first cookie of that name in HTTP_COOKIE (name
// compared without regard to ASCII case), else 0 and out empty. An empty
// or null name gives 0.
int GetCookieValue(const char* name, HString& out);

// Appends the value of every cookie of that name, in header order; returns
// how many were found.
int GetCookieValues(const char* name, StringList& out);

// Splits "name=value; name=value" into map (made case-insensitive); a later
// segment of a name replaces an earlier one. 1 when a pair was stored.
int ParseCookieText(const char* text, HHashMapStringToString& map);

// SCRIPT_NAME up to, not including, its last '/'. 0 (out untouched) when
// SCRIPT_NAME is not set or holds no '/'.
int GetScriptDirectory(HString& out);

// "Set-Cookie: name=value" unchanged, "; expires=" in the long weekday and
// two-digit-year form when expires is not 0, then attributes as given or,
// when attributes is null, "; path=" with the script directory and '/'.
// No secure or HttpOnly attribute: the API peers read this exact form.
// CR and LF in name, value or attributes become blanks.
void WriteSimpleSetCookie(const char* name, const char* value, int32_t expires, const char* attributes);

// The value after "name=" at the start of HTTP_COOKIE or after "; name=",
// up to the next ';' (bytes compared with case); no trimming. 0 when not
// found or HTTP_COOKIE is not set.
int GetSimpleCookie(const char* name, HString& out);
