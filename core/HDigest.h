// Message digests: MD5 (RFC 1321), SHA-256, SHA-384 and SHA-512 (FIPS 180-2)
// and HMAC-SHA-256 (RFC 2104), as begin / add / finish contexts and as
// one-call helpers giving raw bytes or hex text.
//
// Who relies on which form: user and administrator passwords are kept as a
// salted password record (below); older ones as 32 lower-case hex digits of
// MD5 ("_md5") or 64 upper-case hex digits of SHA-256 ("_sha256");
// log-in tokens are signed with HMAC-SHA-256 and compared as 64 lower-case
// hex digits; SMTP CRAM-MD5 builds HMAC-MD5 from the MD5 context calls.
//
// SHA-256 (and so HMAC-SHA-256, which a logged-in request checks its
// session with) is the program's own: a request then needs no part of
// OpenSSL, which is opened only when first used (core/OpenSslLoader.cpp).
// The other contexts hold an OpenSSL digest context, made by the begin call
// and released by the finish call (or by the context's destructor when a
// caller never finishes); their begin call throws HBadAllocException when
// the library cannot be opened either. A context cannot be copied. Digest buffers belong to the
// caller: 16 bytes (MD5), 32 (SHA-256, HMAC-SHA-256), 48 (SHA-384), 64
// (SHA-512).
#pragma once

#include <cstdint>

class HString;

typedef struct evp_md_ctx_st EVP_MD_CTX;

enum : int {
    kMD5DigestLength = 16,
    kSHA256DigestLength = 32,
    kSHA384DigestLength = 48,
    kSHA512DigestLength = 64
};

// One running digest; the base of every context below.
struct HDigestContext {
    HDigestContext() = default;
    ~HDigestContext();
    HDigestContext(const HDigestContext&) = delete;
    HDigestContext& operator=(const HDigestContext&) = delete;

    EVP_MD_CTX* md = nullptr;
};

struct MD5Context : HDigestContext {};
// A running SHA-256 (FIPS 180-4) of its own.
struct SHA256Context {
    SHA256Context() = default;
    ~SHA256Context();
    SHA256Context(const SHA256Context&) = delete;
    SHA256Context& operator=(const SHA256Context&) = delete;

    uint32_t state[8] = {0};
    uint64_t length = 0;  // bytes added
    unsigned char block[64] = {0};
    unsigned used = 0;  // bytes of block filled
    bool begun = false;
};
// Serves SHA-384 and SHA-512.
struct SHA512Context : HDigestContext {};

// SHA-256, SHA-384 or SHA-512, chosen by SHA2Begin.
struct SHA2Context : HDigestContext {
    int digestLength = 0;  // 32, 48 or 64; 0 while unset
};

// The begin calls throw HBadAllocException when no digest context can be
// made. Adding bytes to or finishing a context that was never begun does
// nothing (the digest buffer is left as it is).
void MD5Init(MD5Context* context);
void MD5Update(MD5Context* context, const unsigned char* bytes, unsigned length);
// Writes the 16 digest bytes, then leaves the context all zero.
void MD5Final(unsigned char digest[16], MD5Context* context);

void SHA256Begin(SHA256Context* context);
void SHA256Hash(const unsigned char* bytes, unsigned length, SHA256Context* context);
void SHA256End(unsigned char digest[32], SHA256Context* context);

void SHA384Begin(SHA512Context* context);
void SHA512Begin(SHA512Context* context);
void SHA512Hash(const unsigned char* bytes, unsigned length, SHA512Context* context);
void SHA384End(unsigned char digest[48], SHA512Context* context);
void SHA512End(unsigned char digest[64], SHA512Context* context);

// size 32 or 256: SHA-256, 48 or 384: SHA-384, 64 or 512: SHA-512; returns 0.
// Any other size returns 1 and leaves the context unset.
int SHA2Begin(SHA2Context* context, int size);
// Dispatch on the digest length chosen by SHA2Begin; unset does nothing.
void SHA2Hash(const unsigned char* bytes, unsigned length, SHA2Context* context);
void SHA2End(unsigned char* digest, SHA2Context* context);

// MD5 of length bytes (negative: up to the NUL). The bytes are taken as
// strncpy would copy them: from the first zero byte on, the rest of the
// length counts as zero bytes. HToolsException code 2 when the scratch copy
// cannot be allocated.
void GetMD5Digest(unsigned char digest[16], const char* data, int length);
// out = 32 lower-case hex digits of GetMD5Digest (negative length: up to the
// NUL).
void GetMD5Hex(HString& out, const char* text, int length);

// SHA-256 of length bytes as they are (negative: up to the NUL).
void GetSHA256Digest(unsigned char digest[32], const char* data, int length);
// out = 64 hex digits of the SHA-256, upper case when asked (negative
// length: up to the NUL).
void GetSHA256Hex(HString& out, const char* text, int length, bool upperCase);

// HMAC-SHA-256 of the message under the key (a key above 64 bytes stands
// for its SHA-256). Negative lengths count as 0.
void HMACSHA256(const unsigned char* message, int messageLength, const unsigned char* key, int keyLength,
                unsigned char mac[32]);

// Salted, slow password records: PBKDF2-HMAC-SHA256 (RFC 8018) over the
// password with a random salt, the work factor kept in the record:
//
// | part        | form                                         |
// |-------------|----------------------------------------------|
// | scheme      | "pbkdf2-sha256"                              |
// | separator   | "$"                                          |
// | iterations  | decimal, kMinPasswordIterations..kMax...     |
// | separator   | "$"                                          |
// | salt        | 32 lower-case hex digits (16 random bytes)   |
// | separator   | "$"                                          |
// | digest      | 64 lower-case hex digits (32 bytes)          |
constexpr int32_t kPasswordIterations = 100000;
constexpr int32_t kMinPasswordIterations = 1000;
constexpr int32_t kMaxPasswordIterations = 10000000;

// Whether text has the form of a password record.
bool IsPasswordRecord(const HString& text);
// out = a new record of the password (length bytes; negative: up to the
// NUL) with a fresh salt. False (out empty) when no random bytes can be had
// or libcrypto, which makes the record, cannot be opened.
bool MakePasswordRecord(HString& out, const char* password, int length, int32_t iterations = kPasswordIterations);
// out = the record the password gives with the salt and work factor of
// record; false (out empty) when record is not one or libcrypto cannot be
// opened.
bool RemakePasswordRecord(HString& out, const char* password, int length, const HString& record);
