#pragma once
// HKRApiCommand: the script object "KRApi" of the pages through which peer
// products and API clients talk to the system: the short-lived API cookie
// "KR_API", product tokens, API log-ins, session checks, the response's
// Content-Type header and a few facts about the server.
//
// API cookie "KR_API" (valid 600 seconds; renewed when 300 or fewer are
// left). Plain content:
//
// | part      | content                                                     |
// |-----------|-------------------------------------------------------------|
// | expiry E  | decimal seconds since 1970                                  |
// | ":"       |                                                             |
// | digest    | 32 lower-case hex digits of MD5("E:<product id>:<shared>")  |
//
// Product token (argument of "ProductAuth"): "E:<digest>:<payload>", the
// digest MD5("E:<shared>"). Both travel encoded: every byte shifted left by
// one bit (low 8 bits kept), then Base64 (standard alphabet, "=" padding),
// then, for the cookie value and the answer of "ProductAuth", form URL
// encoding (letters and digits kept, space "+", every other byte "%XX").
// Reading reverses the steps; the text is cut at its first ill-formed UTF-8
// sequence before Base64 decoding.
//
// <shared> is the six-character text the system shares with its peer
// products, the lr.ini setting [Server] "ApiSharedText". While it is empty
// no cookie is made or accepted and no token is honoured: a text built
// into the program would let anybody mint them. Digests are compared in
// constant time.

#include <cstdint>
#include <string>
#include <vector>

#include "commands/HCommandBase.h"

class HLRSystem;

class HKRApiCommand : public HCommandBase {
public:
    // Validity of an API cookie, and the remaining time from which on it is
    // renewed.
    static constexpr int32_t kCookieLifetime = 600;
    static constexpr int32_t kRenewWithin = kCookieLifetime / 2;

    // system: the application object the command serves (not owned).
    explicit HKRApiCommand(HLRSystem& system) : m_system(system) {}
    ~HKRApiCommand() override = default;
    HKRApiCommand(const HKRApiCommand&) = delete;
    HKRApiCommand& operator=(const HKRApiCommand&) = delete;

    const HValue& CallMethod(const char* name, HArgs& arguments) override;

    // The response's Content-Type header, once per run: the server's
    // X-Frame-Options header, then "Content-Type:" and the text (control
    // bytes dropped) straight to standard output after flushing the
    // buffered output; without a text "Content-Type: text/html;
    // charset=UTF-8" through the output. Later calls write nothing.
    virtual void WriteContentTypeHeader(const char* text);

    // ---- handlers, in method-table order ----
    // True when the request's "KR_API" cookie is valid (a new cookie is
    // written when it is due for renewal), else the shared false value.
    const HValue& Access(HArgs& arguments);
    // token: a new API cookie and the encoded "E:<payload>"; empty when the
    // token is refused.
    const HValue& ProductAuth(HArgs& arguments);
    // id, password: an administrator log-in, true or the shared false
    // value. Without an id the administrator password is checked (an empty
    // password is always refused); with an id the user logs in and must be
    // an administrator user.
    const HValue& AdminLogin(HArgs& arguments);
    // id, password, mode (must be 1), account, kind (3: by account): a user
    // log-in; true or the shared false value.
    const HValue& UserLogin(HArgs& arguments);
    // session text: the user id text when the text is a valid log-in token
    // of an existing user, else the empty text.
    const HValue& CheckSession(HArgs& arguments);
    // Hides the page footer; empty.
    const HValue& HideCopyright(HArgs& arguments);
    // time stamp: its local date.
    const HValue& GetDate(HArgs& arguments);
    // mode, date, date-time: the local time stamp of the date (mode 1: of
    // the date argument, else of the date-time) at the date-time's time.
    const HValue& GetStartTs(HArgs& arguments);
    // 2 when an administrator password is stored, else 0.
    const HValue& IsAdminPassword(HArgs& arguments);
    // The URL path of the program's directory without its trailing "/".
    const HValue& GetScriptPath(HArgs& arguments);
    // The program's file name from its first "." on.
    const HValue& GetScriptSuffix(HArgs& arguments);
    // "https://name", "http://name" or "http://name:port" of the request.
    const HValue& GetDocRoot(HArgs& arguments);
    // text: every "&" as "&amp;", nothing else changed.
    const HValue& EncodeXML(HArgs& arguments);
    // [header value]: WriteContentTypeHeader; empty.
    const HValue& ContentType(HArgs& arguments);

    bool IsHeaderWritten() const { return m_headerWritten != 0; }

private:
    // Makes and writes a cookie with that expiry; false without a product id
    // or shared text.
    bool WriteApiCookie(int32_t expiry);

    HLRSystem& m_system;
    int32_t m_headerWritten = 0;
};

// ---- the encodings, for the handlers and for checking them ---------------------

// Shift left, Base64 and, with urlEncode, form URL encoding.
std::string EncodeApiText(const std::string& plain, bool urlEncode);
// The reverse: percent decoding (with percentDecode), the cut at the first
// ill-formed UTF-8 sequence, Base64 decoding and the shift right.
std::string DecodeApiText(const std::string& text, bool percentDecode);
// Cut at every ":": every piece before a colon counts, the piece after the
// last colon only when it is not empty; a text without a colon is one piece.
std::vector<std::string> SplitApiText(const std::string& text);
// The plain cookie content "E:<digest>" for the product id and shared text;
// empty when either is empty.
std::string MakeApiCookieContent(int32_t expiry, const std::string& productId, const std::string& shared);
// Whether a decoded cookie is valid at now for the product id and shared
// text, before any renewal: 2 pieces, a matching digest, not expired.
bool CheckApiCookieContent(const std::string& plain, int32_t now, const std::string& productId,
                           const std::string& shared, int32_t& expiry);
