/*
 * Computes message digests, HMAC-SHA-256 and password records along two routes: SHA-256 and the
 * HMAC run on the block routine below, while MD5, SHA-384, SHA-512, SHA2Context and PBKDF2 go
 * through OpenSSL. Contexts on both routes follow begin, add, finish; finish discards the running
 * state, so a context must be begun again before it takes more input. The one-call helpers settle
 * the input length, run such a sequence and may turn the result into hex. Password records carry
 * their salt and iteration count as text, so parsing one gives back what is needed to derive the
 * same digest again.
 */
#include "core/HDigest.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "core/HException.h"
#include "core/HString.h"
#include "core/MemPool.h"
#include "platform/PlatformRandom.h"

namespace {

// ---- SHA-256 (FIPS 180-4) ----

constexpr uint32_t kSha256Initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr uint32_t kSha256Rounds[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// The count must be 1 to 31, since 0 would shift a 32-bit value left by 32, which is undefined.
// RotateRight(1, 7) gives 0x02000000.
inline uint32_t RotateRight(uint32_t value, int count) { return (value >> count) | (value << (32 - count)); }

// Folds one full 64-byte block into the eight state words: the block is expanded into 64 schedule
// words, 64 rounds mix them into working copies, and the copies are added back.
void Sha256Compress(uint32_t state[8], const unsigned char block[64])
{
    uint32_t w[64];
    // Words are put together big-endian by shifts, so the result depends neither on host byte
    // order nor on the block's alignment: bytes 61 62 63 80 become 0x61626380.
    for (int i = 0; i < 16; ++i)
        w[i] = (uint32_t(block[4 * i]) << 24) | (uint32_t(block[4 * i + 1]) << 16) |
               (uint32_t(block[4 * i + 2]) << 8) | uint32_t(block[4 * i + 3]);
    // Each word needs those 2, 7, 15 and 16 places before it, so the loop must run upwards. The
    // sums rely on unsigned wrap-around modulo 2^32.
    for (int i = 16; i < 64; ++i) {
        const uint32_t s0 = RotateRight(w[i - 15], 7) ^ RotateRight(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = RotateRight(w[i - 2], 17) ^ RotateRight(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
        const uint32_t t1 = h + (RotateRight(e, 6) ^ RotateRight(e, 11) ^ RotateRight(e, 25)) + ((e & f) ^ (~e & g)) +
                            kSha256Rounds[i] + w[i];
        const uint32_t t2 = (RotateRight(a, 2) ^ RotateRight(a, 13) ^ RotateRight(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // The order matters: each variable is copied onward before it is overwritten, and e must
        // take d + t1 before d receives c.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // Adding to the old state, not replacing it, chains this block to the ones before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
    // The first 16 schedule words are the block itself, which can be key material in HMACSHA256.
    // OPENSSL_cleanse is used because a plain memset of a dying local may be optimised away.
    OPENSSL_cleanse(w, sizeof w);
}

// Ignores what the context held, so it may restart a digest midway. The block buffer needs no
// clearing: used = 0 marks its bytes as meaningless.
void Sha256Start(SHA256Context* context)
{
    std::memcpy(context->state, kSha256Initial, sizeof context->state);
    context->length = 0;
    context->used = 0;
    context->begun = true;
}

void Sha256Add(SHA256Context* context, const unsigned char* bytes, size_t length)
{
    if (!context->begun || bytes == nullptr)
        return;
    // Counts each byte passed in, including the padding Sha256Finish sends through here.
    context->length += length;
    while (length > 0) {
        // Whole blocks are compressed straight from the caller's memory, but only while nothing is
        // buffered, or bytes would be taken out of order. With used = 60 and length = 70, 4 bytes
        // complete the buffer, 64 are compressed directly and 2 stay buffered.
        if (context->used == 0 && length >= 64) {
            Sha256Compress(context->state, bytes);
            bytes += 64;
            length -= 64;
            continue;
        }
        const size_t take = std::min<size_t>(64 - context->used, length);
        std::memcpy(context->block + context->used, bytes, take);
        context->used += static_cast<unsigned>(take);
        bytes += take;
        length -= take;
        // Emptying a full buffer at once keeps used below 64 between calls, which the take
        // calculation and the padding formula rely on.
        if (context->used == 64) {
            Sha256Compress(context->state, context->block);
            context->used = 0;
        }
    }
}

void Sha256Finish(unsigned char digest[32], SHA256Context* context)
{
    if (!context->begun)
        return;
    // Taken before padding, because the Sha256Add calls below raise the length further.
    const uint64_t bits = context->length * 8;
    static const unsigned char kPad[64] = {0x80};
    // Pads until 8 bytes remain in a block for the bit count. With 3 bytes used it adds 53; with
    // 60 used the count no longer fits, so it adds 60, spilling into another block. The result is
    // 1 to 64, within kPad.
    const size_t padding = context->used < 56 ? 56 - context->used : 120 - context->used;
    Sha256Add(context, kPad, padding);
    unsigned char tail[8];
    for (int i = 0; i < 8; ++i)
        tail[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    // These 8 bytes fill the block exactly, so this call compresses the last block and the state
    // is final.
    Sha256Add(context, tail, sizeof tail);
    for (int i = 0; i < 8; ++i) {
        digest[4 * i] = static_cast<unsigned char>(context->state[i] >> 24);
        digest[4 * i + 1] = static_cast<unsigned char>(context->state[i] >> 16);
        digest[4 * i + 2] = static_cast<unsigned char>(context->state[i] >> 8);
        digest[4 * i + 3] = static_cast<unsigned char>(context->state[i]);
    }
    // Zeroing also clears begun, so a later add or finish does nothing until Sha256Start runs
    // again.
    OPENSSL_cleanse(context, sizeof *context);
}

void Release(HDigestContext* context)
{
    if (context->md) {
        EVP_MD_CTX_free(context->md);
        context->md = nullptr;
    }
}

// Frees a digest still running, so beginning twice does not leak. The new context is stored only
// once initialised; if this throws, md stays null and adding or finishing does nothing.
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
    // EVP_DigestFinal_ex writes the full size of the running algorithm, so a mismatch must not
    // reach the caller's buffer. SHA384End on a context begun as SHA-512 compares 64 with 48,
    // writes nothing and still releases the context.
    if (EVP_MD_CTX_get_size(context->md) == expected) {
        unsigned int written = 0;
        EVP_DigestFinal_ex(context->md, digest, &written);
    }
    Release(context);
}

// The text buffer has room for 64 bytes of input, so count must not exceed 64. The high half of
// each byte comes first: 0xAF gives "af" or "AF".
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

// Null data counts as 0 bytes whatever length says; a negative length requires NUL-terminated
// data.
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
    // Finish has already freed and nulled md, so zeroing the struct cannot lose a live OpenSSL
    // context.
    std::memset(static_cast<void*>(context), 0, sizeof(*context));
}

SHA256Context::~SHA256Context() { OPENSSL_cleanse(this, sizeof *this); }

void SHA256Begin(SHA256Context* context) { Sha256Start(context); }

void SHA256Hash(const unsigned char* bytes, unsigned length, SHA256Context* context)
{
    Sha256Add(context, bytes, length);
}

void SHA256End(unsigned char digest[32], SHA256Context* context) { Sha256Finish(digest, context); }

void SHA384Begin(SHA512Context* context)
{
    Begin(context, EVP_sha384());
}

void SHA512Begin(SHA512Context* context)
{
    Begin(context, EVP_sha512());
}

// Shared by SHA-384 and SHA-512, as the algorithm is held in md; the end call must match the begin
// call for a digest to be written.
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

// Takes the size in bytes or in bits. An unsupported size returns before the context is touched.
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
    // Set after Begin, which may throw. A reused context then keeps its former length, but its md
    // is null, so SHA2Hash and SHA2End still do nothing.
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
    // A thrown HBadAllocException and a null result both end as the same HToolsException. The
    // extra byte keeps the request above zero for empty input.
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
    // For the 5 bytes 'a', 'b', 0, 'c', 'd', kept is 2 and the digest covers 61 62 00 00 00.
    if (data) {
        const void* nul = std::memchr(data, '\0', static_cast<size_t>(length));
        size_t kept = nul ? static_cast<size_t>(static_cast<const char*>(nul) - data) : static_cast<size_t>(length);
        std::memcpy(copy, data, kept);
    }
    // MD5Init may throw and copy is raw memory with no owner, so it has to be freed here before
    // the exception goes on.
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

// Unlike GetMD5Digest, bytes after an embedded zero count as they are. Null data adds nothing and
// yields the digest of empty input.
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

// HMAC (RFC 2104) over the program's own SHA-256. OpenSSL's HMAC and EVP
// interfaces would open the library and set up its provider tables and
// read its configuration, which costs more CPU than the rest of a simple
// request; a logged-in request checks its session with one of these.
void HMACSHA256(const unsigned char* message, int messageLength, const unsigned char* key, int keyLength,
                unsigned char mac[32])
{
    constexpr int kBlock = 64;
    if (!message || messageLength < 0)
        messageLength = 0;
    if (!key || keyLength < 0)
        keyLength = 0;
    // Starts as zeros so that a short key is zero-filled to the block size: a 20-byte key is
    // followed by 44 zeros, a digested key by 32.
    unsigned char block[kBlock] = {0};
    SHA256Context context;
    if (keyLength > kBlock) {
        // A key longer than a block is replaced by its digest.
        Sha256Start(&context);
        Sha256Add(&context, key, static_cast<size_t>(keyLength));
        Sha256Finish(block, &context);
    } else if (keyLength > 0) {
        std::memcpy(block, key, static_cast<size_t>(keyLength));
    }
    unsigned char pad[kBlock];
    unsigned char inner[kSHA256DigestLength];
    for (int i = 0; i < kBlock; i++)
        pad[i] = static_cast<unsigned char>(block[i] ^ 0x36);
    // Inner pass: digest of the padded key, then the message. Each Sha256Finish wipes the context,
    // hence a new start for each pass.
    Sha256Start(&context);
    Sha256Add(&context, pad, kBlock);
    if (messageLength > 0)
        Sha256Add(&context, message, static_cast<size_t>(messageLength));
    Sha256Finish(inner, &context);
    // Built from block again, not from the inner pad. A key byte 0x0b was 0x3d in the inner pass
    // and becomes 0x57 here.
    for (int i = 0; i < kBlock; i++)
        pad[i] = static_cast<unsigned char>(block[i] ^ 0x5c);
    Sha256Start(&context);
    Sha256Add(&context, pad, kBlock);
    Sha256Add(&context, inner, sizeof inner);
    Sha256Finish(mac, &context);
    // The key's traces do not stay on the stack.
    OPENSSL_cleanse(block, sizeof block);
    OPENSSL_cleanse(pad, sizeof pad);
    OPENSSL_cleanse(inner, sizeof inner);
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

// Valid only for characters IsLowerHex accepts: 'c' gives 12.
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
    // Stopping after nine digits keeps value far from overflow and still covers the eight-digit
    // maximum; a tenth digit then fails the '$' test.
    while (*at >= '0' && *at <= '9' && at - digits < 9)
        value = value * 10 + (*at++ - '0');
    if (at == digits || *at != '$' || value < kMinPasswordIterations || value > kMaxPasswordIterations)
        return false;
    ++at;
    // The length test comes first so the fixed offsets after it stay within the text: 32 salt
    // digits, '$' and 64 digest digits make exactly 97 characters, with nothing trailing.
    if (std::strlen(at) != 2 * kSaltBytes + 1 + 2 * kSHA256DigestLength || at[2 * kSaltBytes] != '$' ||
        !IsLowerHex(at, 2 * kSaltBytes) || !IsLowerHex(at + 2 * kSaltBytes + 1, 2 * kSHA256DigestLength))
        return false;
    for (int i = 0; i < kSaltBytes; ++i)
        salt[i] = static_cast<unsigned char>(HexValue(at[2 * i]) * 16 + HexValue(at[2 * i + 1]));
    iterations = static_cast<int32_t>(value);
    return true;
}

// The result depends only on password, iterations and salt. Since out is released first, password
// must not point into it.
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
    // With 100000 iterations this makes 118 characters: 14 for the scheme and its '$', 6 digits,
    // '$', 32, '$' and 64.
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

// The random salt makes two records of one password differ, so checking a password takes
// RemakePasswordRecord. Callers must keep iterations within the minimum and maximum, which are
// tested only when a record is parsed.
bool MakePasswordRecord(HString& out, const char* password, int length, int32_t iterations)
{
    unsigned char salt[kSaltBytes];
    out.Release();
    if (!platform::GetRandomBytes(salt, sizeof salt))
        return false;
    return BuildRecord(out, password, length, iterations, salt);
}

// The right password reproduces the digest part of record. out must be a different string from
// record, because it is emptied before record is parsed.
bool RemakePasswordRecord(HString& out, const char* password, int length, const HString& record)
{
    int32_t iterations = 0;
    unsigned char salt[kSaltBytes];
    out.Release();
    return ParseRecord(record, iterations, salt) && BuildRecord(out, password, length, iterations, salt);
}
