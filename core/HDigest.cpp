#include "core/HDigest.h"

#include <cstdlib>
#include <cstring>

// The plain SHA-256 functions stand beside EVP in OpenSSL 3, marked as
// deprecated; HMACSHA256 uses them to stay clear of the provider set-up.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "core/HException.h"
#include "core/HString.h"
#include "core/MemPool.h"
#include "platform/PlatformRandom.h"

namespace {

void Release(HDigestContext* context)
{
    if (context->md) {
        EVP_MD_CTX_free(context->md);
        context->md = nullptr;
    }
}

void Begin(HDigestContext* context, const EVP_MD* type)
{
    Release(context);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    if (!md)
        throw HBadAllocException();
    if (EVP_DigestInit_ex(md, type, nullptr) != 1) {
        EVP_MD_CTX_free(md);
        throw HBadAllocException();
    }
    context->md = md;
}

void Add(HDigestContext* context, const unsigned char* bytes, unsigned length)
{
    if (context->md && bytes && length > 0)
        EVP_DigestUpdate(context->md, bytes, length);
}

// Writes the digest when the context runs the expected algorithm size, then
// frees the OpenSSL context.
void Finish(unsigned char* digest, HDigestContext* context, int expected)
{
    if (!context->md)
        return;
    if (EVP_MD_CTX_get_size(context->md) == expected) {
        unsigned int written = 0;
        EVP_DigestFinal_ex(context->md, digest, &written);
    }
    Release(context);
}

void AppendHex(HString& out, const unsigned char* bytes, int count, bool upperCase)
{
    const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    char text[2 * 64 + 1];
    for (int i = 0; i < count; i++) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    text[2 * count] = '\0';
    out.Assign(text, 2 * count);
}

int MeasureLength(const char* data, int length)
{
    if (!data)
        return 0;
    return length < 0 ? static_cast<int>(std::strlen(data)) : length;
}

}  // namespace

HDigestContext::~HDigestContext()
{
    Release(this);
}

void MD5Init(MD5Context* context)
{
    Begin(context, EVP_md5());
}

void MD5Update(MD5Context* context, const unsigned char* bytes, unsigned length)
{
    Add(context, bytes, length);
}

void MD5Final(unsigned char digest[16], MD5Context* context)
{
    Finish(digest, context, kMD5DigestLength);
    std::memset(static_cast<void*>(context), 0, sizeof(*context));
}

void SHA256Begin(SHA256Context* context)
{
    Begin(context, EVP_sha256());
}

void SHA256Hash(const unsigned char* bytes, unsigned length, SHA256Context* context)
{
    Add(context, bytes, length);
}

void SHA256End(unsigned char digest[32], SHA256Context* context)
{
    Finish(digest, context, kSHA256DigestLength);
}

void SHA384Begin(SHA512Context* context)
{
    Begin(context, EVP_sha384());
}

void SHA512Begin(SHA512Context* context)
{
    Begin(context, EVP_sha512());
}

void SHA512Hash(const unsigned char* bytes, unsigned length, SHA512Context* context)
{
    Add(context, bytes, length);
}

void SHA384End(unsigned char digest[48], SHA512Context* context)
{
    Finish(digest, context, kSHA384DigestLength);
}

void SHA512End(unsigned char digest[64], SHA512Context* context)
{
    Finish(digest, context, kSHA512DigestLength);
}

int SHA2Begin(SHA2Context* context, int size)
{
    const EVP_MD* type = nullptr;
    int length = 0;
    switch (size) {
    case 32:
    case 256:
        type = EVP_sha256();
        length = kSHA256DigestLength;
        break;
    case 48:
    case 384:
        type = EVP_sha384();
        length = kSHA384DigestLength;
        break;
    case 64:
    case 512:
        type = EVP_sha512();
        length = kSHA512DigestLength;
        break;
    default:
        return 1;
    }
    Begin(context, type);
    context->digestLength = length;
    return 0;
}

void SHA2Hash(const unsigned char* bytes, unsigned length, SHA2Context* context)
{
    switch (context->digestLength) {
    case kSHA256DigestLength:
    case kSHA384DigestLength:
    case kSHA512DigestLength:
        Add(context, bytes, length);
        break;
    default:
        break;
    }
}

void SHA2End(unsigned char* digest, SHA2Context* context)
{
    switch (context->digestLength) {
    case kSHA256DigestLength:
    case kSHA384DigestLength:
    case kSHA512DigestLength:
        Finish(digest, context, context->digestLength);
        break;
    default:
        break;
    }
}

void GetMD5Digest(unsigned char digest[16], const char* data, int length)
{
    length = MeasureLength(data, length);
    char* copy = nullptr;
    try {
        copy = static_cast<char*>(MemAlloc(static_cast<unsigned>(length) + 1));
    } catch (const HBadAllocException&) {
        copy = nullptr;
    }
    if (!copy)
        throw HToolsException(ToolsError::OutOfMemory);
    // Stored password digests were made from a strncpy copy: bytes after an
    // embedded zero byte count as zeros, so keep that.
    std::memset(copy, 0, static_cast<size_t>(length) + 1);
    if (data) {
        const void* nul = std::memchr(data, '\0', static_cast<size_t>(length));
        size_t kept = nul ? static_cast<size_t>(static_cast<const char*>(nul) - data) : static_cast<size_t>(length);
        std::memcpy(copy, data, kept);
    }
    try {
        MD5Context context;
        MD5Init(&context);
        MD5Update(&context, reinterpret_cast<const unsigned char*>(copy), static_cast<unsigned>(length));
        MD5Final(digest, &context);
    } catch (...) {
        MemFree(copy);
        throw;
    }
    MemFree(copy);
}

void GetMD5Hex(HString& out, const char* text, int length)
{
    unsigned char digest[kMD5DigestLength];
    GetMD5Digest(digest, text, length);
    AppendHex(out, digest, kMD5DigestLength, false);
}

void GetSHA256Digest(unsigned char digest[32], const char* data, int length)
{
    length = MeasureLength(data, length);
    SHA256Context context;
    SHA256Begin(&context);
    SHA256Hash(reinterpret_cast<const unsigned char*>(data), static_cast<unsigned>(length), &context);
    SHA256End(digest, &context);
}

void GetSHA256Hex(HString& out, const char* text, int length, bool upperCase)
{
    unsigned char digest[kSHA256DigestLength];
    GetSHA256Digest(digest, text, length);
    AppendHex(out, digest, kSHA256DigestLength, upperCase);
}

// HMAC (RFC 2104) over the plain SHA-256 functions. OpenSSL's HMAC and EVP
// interfaces first set up its provider tables and read its configuration,
// which costs more CPU than the rest of a simple request; a logged-in
// request checks its session with one of these.
void HMACSHA256(const unsigned char* message, int messageLength, const unsigned char* key, int keyLength,
                unsigned char mac[32])
{
    constexpr int kBlock = 64;
    if (!message || messageLength < 0)
        messageLength = 0;
    if (!key || keyLength < 0)
        keyLength = 0;
    unsigned char block[kBlock] = {0};
    SHA256_CTX context;
    if (keyLength > kBlock) {
        // A key longer than a block is replaced by its digest.
        SHA256_Init(&context);
        SHA256_Update(&context, key, static_cast<size_t>(keyLength));
        SHA256_Final(block, &context);
    } else if (keyLength > 0) {
        std::memcpy(block, key, static_cast<size_t>(keyLength));
    }
    unsigned char pad[kBlock];
    unsigned char inner[kSHA256DigestLength];
    for (int i = 0; i < kBlock; i++)
        pad[i] = static_cast<unsigned char>(block[i] ^ 0x36);
    SHA256_Init(&context);
    SHA256_Update(&context, pad, kBlock);
    if (messageLength > 0)
        SHA256_Update(&context, message, static_cast<size_t>(messageLength));
    SHA256_Final(inner, &context);
    for (int i = 0; i < kBlock; i++)
        pad[i] = static_cast<unsigned char>(block[i] ^ 0x5c);
    SHA256_Init(&context);
    SHA256_Update(&context, pad, kBlock);
    SHA256_Update(&context, inner, sizeof inner);
    SHA256_Final(mac, &context);
    // The key's traces do not stay on the stack.
    OPENSSL_cleanse(block, sizeof block);
    OPENSSL_cleanse(pad, sizeof pad);
    OPENSSL_cleanse(inner, sizeof inner);
    OPENSSL_cleanse(&context, sizeof context);
}

namespace {

constexpr const char kRecordScheme[] = "pbkdf2-sha256$";
constexpr int kSaltBytes = 16;

bool IsLowerHex(const char* text, int count)
{
    for (int i = 0; i < count; ++i)
        if (!((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f')))
            return false;
    return true;
}

int HexValue(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

// The iterations and salt of a record; false when it is not one.
bool ParseRecord(const HString& record, int32_t& iterations, unsigned char salt[kSaltBytes])
{
    const char* text = record.GetText();
    const size_t scheme = sizeof kRecordScheme - 1;
    if (std::strncmp(text, kRecordScheme, scheme) != 0)
        return false;
    const char* at = text + scheme;
    int64_t value = 0;
    const char* digits = at;
    while (*at >= '0' && *at <= '9' && at - digits < 9)
        value = value * 10 + (*at++ - '0');
    if (at == digits || *at != '$' || value < kMinPasswordIterations || value > kMaxPasswordIterations)
        return false;
    ++at;
    if (std::strlen(at) != 2 * kSaltBytes + 1 + 2 * kSHA256DigestLength || at[2 * kSaltBytes] != '$' ||
        !IsLowerHex(at, 2 * kSaltBytes) || !IsLowerHex(at + 2 * kSaltBytes + 1, 2 * kSHA256DigestLength))
        return false;
    for (int i = 0; i < kSaltBytes; ++i)
        salt[i] = static_cast<unsigned char>(HexValue(at[2 * i]) * 16 + HexValue(at[2 * i + 1]));
    iterations = static_cast<int32_t>(value);
    return true;
}

bool BuildRecord(HString& out, const char* password, int length, int32_t iterations,
                 const unsigned char salt[kSaltBytes])
{
    out.Release();
    length = MeasureLength(password, length);
    unsigned char digest[kSHA256DigestLength];
    if (PKCS5_PBKDF2_HMAC(password != nullptr ? password : "", length, salt, kSaltBytes, iterations, EVP_sha256(),
                          kSHA256DigestLength, digest) != 1)
        return false;
    HString saltHex;
    HString digestHex;
    AppendHex(saltHex, salt, kSaltBytes, false);
    AppendHex(digestHex, digest, kSHA256DigestLength, false);
    out.Format("%s%d$%s$%s", kRecordScheme, static_cast<int>(iterations), saltHex.GetText(), digestHex.GetText());
    return true;
}

}  // namespace

bool IsPasswordRecord(const HString& text)
{
    int32_t iterations = 0;
    unsigned char salt[kSaltBytes];
    return ParseRecord(text, iterations, salt);
}

bool MakePasswordRecord(HString& out, const char* password, int length, int32_t iterations)
{
    unsigned char salt[kSaltBytes];
    out.Release();
    if (!platform::GetRandomBytes(salt, sizeof salt))
        return false;
    return BuildRecord(out, password, length, iterations, salt);
}

bool RemakePasswordRecord(HString& out, const char* password, int length, const HString& record)
{
    int32_t iterations = 0;
    unsigned char salt[kSaltBytes];
    out.Release();
    return ParseRecord(record, iterations, salt) && BuildRecord(out, password, length, iterations, salt);
}
