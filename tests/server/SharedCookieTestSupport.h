#pragma once
// The shared log-in cookies as the other applications of an installation
// write them: the single sign-on record and the common log-in cookie.

#include <cstdint>
#include <string>

#include "core/HDigest.h"
#include "core/HString.h"
#include "core/TextEncoders.h"
#include "server/HCommonAuth.h"

namespace sharedcookie {

// The value of a single sign-on cookie: Base64 of
// "<Base64 account>:<domain>:<action>:<expiry>", ':' and its HMAC-SHA-256
// under secret, URL-encoded.
inline std::string OpenAuthValue(const char* account, const char* domain, const char* action, int64_t expiry,
                                 const char* secret)
{
    HString encoded(account);
    Base64EncodeString(encoded);
    HString record;
    record.Format("%s:%s:%s:%lld", encoded.GetText(), domain, action, static_cast<long long>(expiry));
    HString signature;
    HmacSha256Hex(record, HString(secret), signature);
    HString value(record);
    Base64EncodeString(value);
    value += ":";
    value += signature;
    UrlEncode(value);
    return value.GetText();
}

// The value of a common log-in cookie: "<account>:<shared>:<expiry>:<digest>"
// scrambled, the digest the MD5 of the three and key.
inline std::string CommonLoginValue(const char* account, const char* shared, int64_t expiry, const char* key)
{
    const std::string plain = std::string(account) + ":" + shared + ":" + std::to_string(expiry);
    HString signed_;
    signed_.Format("%s:%s", plain.c_str(), key);
    HString digest;
    GetMD5Hex(digest, signed_.GetText(), signed_.GetLength());
    HString out;
    ScrambleText(out, (plain + ":" + digest.GetText()).c_str(), -1);
    return out.GetText();
}

}  // namespace sharedcookie
