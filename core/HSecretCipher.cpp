#include "core/HSecretCipher.h"

// Revealing uses the block cipher and the GCM mode functions directly (see
// Reveal), which the library marks as superseded by its provider calls.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <openssl/aes.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/modes.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/FileSystem.h"
#include "core/HByteBuffer.h"
#include "core/TextEncoders.h"
#include "platform/PlatformDir.h"
#include "platform/PlatformFile.h"
#include "platform/PlatformRandom.h"
#include "platform/ShareLock.h"

namespace {

constexpr int kKeyFileMode = 0640;
constexpr size_t kPrefixLength = 7;

// The block function of the GCM mode: one AES block under the key.
void EncryptBlock(const unsigned char in[16], unsigned char out[16], const void* key)
{
    AES_encrypt(in, out, static_cast<const AES_KEY*>(key));
}

struct CipherContext {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

// Reads exactly n bytes of a whole file; false when it is shorter or longer.
bool ReadExact(const char* path, unsigned char* out, size_t n)
{
    const int fd = platform::OpenFile(path, platform::kOpenRead, platform::kShareDenyNone, 0);
    if (fd < 0)
        return false;
    unsigned char extra = 0;
    const bool ok = platform::ReadFile(fd, out, static_cast<int64_t>(n)) == static_cast<int64_t>(n) &&
                    platform::ReadFile(fd, &extra, 1) == 0;
    platform::CloseFile(fd);
    return ok;
}

// Writes the bytes to a new file path (refused when it exists), synced.
bool WriteNewFile(const char* path, const unsigned char* bytes, size_t n)
{
    const int fd = platform::OpenFile(path, platform::kOpenWrite | platform::kOpenCreate | platform::kOpenExclusive,
                                      platform::kShareDenyReadWrite, kKeyFileMode);
    if (fd < 0)
        return false;
    bool ok = platform::WriteFile(fd, bytes, static_cast<int64_t>(n)) == static_cast<int64_t>(n);
    ok = platform::SyncFile(fd) == 0 && ok;
    ok = platform::CloseFile(fd) == 0 && ok;
    if (!ok)
        RemoveFile(path);
    return ok;
}

}  // namespace

HSecretCipher::HSecretCipher(const char* keyFile) : m_keyFile(keyFile != nullptr ? keyFile : "")
{
    std::memset(m_key, 0, sizeof(m_key));
}

HSecretCipher::~HSecretCipher() { OPENSSL_cleanse(m_key, sizeof(m_key)); }

bool HSecretCipher::IsProtected(const char* text)
{
    return text != nullptr && std::strncmp(text, GetPrefix(), kPrefixLength) == 0;
}

bool HSecretCipher::LoadKey(bool create)
{
    if (m_haveKey)
        return true;
    if (m_keyFile.IsEmpty())
        return false;
    if (ReadExact(m_keyFile.GetText(), m_key, sizeof(m_key)))
        return m_haveKey = true;
    if (!create || IsFile(m_keyFile.GetText()))
        return false;

    // A new key is written under a name of this process's own and then
    // linked in without replacing: of two processes making the key at the
    // same moment, one wins and the other reads the winner's key, so no value
    // is ever protected with a key that is thrown away.
    HString folder;
    GetDirectoryName(m_keyFile, folder);
    if (!folder.IsEmpty() && !IsDirectory(folder.GetText()))
        CreateDirectories(folder.GetText(), true);
    unsigned char fresh[kKeyBytes];
    if (!platform::GetRandomBytes(fresh, sizeof(fresh)))
        return false;
    HString temp;
    temp.Format("%s.%d.tmp", m_keyFile.GetText(), platform::CurrentProcessId());
    RemoveFile(temp.GetText());
    const bool written = WriteNewFile(temp.GetText(), fresh, sizeof(fresh));
    OPENSSL_cleanse(fresh, sizeof(fresh));
    if (!written)
        return false;
    platform::RenameNoReplace(temp.GetText(), m_keyFile.GetText());
    RemoveFile(temp.GetText());
    if (ReadExact(m_keyFile.GetText(), m_key, sizeof(m_key)))
        return m_haveKey = true;
    return false;
}

bool HSecretCipher::Protect(const char* plain, HString& out)
{
    out.SetLength(0);
    if (plain == nullptr || *plain == '\0')
        return true;
    if (!LoadKey(true))
        return false;
    const size_t length = std::strlen(plain);
    std::vector<unsigned char> sealed(kNonceBytes + length + kTagBytes);
    unsigned char* nonce = sealed.data();
    unsigned char* body = nonce + kNonceBytes;
    if (!platform::GetRandomBytes(nonce, kNonceBytes))
        return false;
    CipherContext c;
    int n = 0;
    int tail = 0;
    const bool ok = c.ctx != nullptr && EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                    EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
                    EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, m_key, nonce) == 1 &&
                    EVP_EncryptUpdate(c.ctx, body, &n, reinterpret_cast<const unsigned char*>(plain),
                                      static_cast<int>(length)) == 1 &&
                    EVP_EncryptFinal_ex(c.ctx, body + n, &tail) == 1 &&
                    EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagBytes, body + length) == 1;
    if (!ok) {
        OPENSSL_cleanse(sealed.data(), sealed.size());
        return false;
    }
    HByteBuffer encoded;
    if (!Base64Encode(encoded, sealed.data(), static_cast<unsigned>(sealed.size())))
        return false;
    out = GetPrefix();
    out.Append(reinterpret_cast<const char*>(encoded.data), static_cast<int>(encoded.length));
    return true;
}

bool HSecretCipher::Reveal(const char* stored, HString& out)
{
    out.SetLength(0);
    if (stored == nullptr || *stored == '\0')
        return true;
    if (!IsProtected(stored)) {
        out = stored;
        return true;
    }
    if (!LoadKey(false))
        return false;
    HByteBuffer sealed;
    const char* payload = stored + kPrefixLength;
    if (!Base64Decode(sealed, payload, static_cast<int>(std::strlen(payload))))
        return false;
    if (sealed.length < static_cast<uint32_t>(kNonceBytes + kTagBytes))
        return false;
    const int length = static_cast<int>(sealed.length) - kNonceBytes - kTagBytes;
    const unsigned char* nonce = sealed.data;
    const unsigned char* body = nonce + kNonceBytes;
    const unsigned char* tag = body + length;
    std::vector<unsigned char> plain(static_cast<size_t>(length) + 1);
    // A batch run reveals one account password and nothing else: the
    // provider road (EVP) would first build its table of every cipher it
    // offers, some 8 M instructions, more than the rest of an idle run.
    // The mode functions check the same tag over the same AES-256-GCM.
    AES_KEY key;
    bool ok = AES_set_encrypt_key(m_key, 8 * kKeyBytes, &key) == 0;
    GCM128_CONTEXT* gcm = ok ? CRYPTO_gcm128_new(&key, EncryptBlock) : nullptr;
    ok = gcm != nullptr;
    if (ok) {
        CRYPTO_gcm128_setiv(gcm, nonce, kNonceBytes);
        ok = CRYPTO_gcm128_decrypt(gcm, body, plain.data(), static_cast<size_t>(length)) == 0 &&
             CRYPTO_gcm128_finish(gcm, tag, kTagBytes) == 0;
        CRYPTO_gcm128_release(gcm);
    }
    OPENSSL_cleanse(&key, sizeof(key));
    // A protected value never holds a NUL: a plain text ends at its first.
    if (ok && std::memchr(plain.data(), 0, static_cast<size_t>(length)) == nullptr)
        out.Assign(reinterpret_cast<const char*>(plain.data()), length);
    OPENSSL_cleanse(plain.data(), plain.size());
    return ok && out.GetLength() == length;
}

void MakeSecretKeyPath(const char* userDataDirectory, HString& out)
{
    out.Format("%s%s", userDataDirectory != nullptr ? userDataDirectory : "", "lrsecret.key");
}
