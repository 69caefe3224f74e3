// The functions of OpenSSL's libcrypto and libssl that the program calls,
// defined here in place of the libraries: the first call of each opens the
// shared library and every call is passed on to it. Linked into the program,
// the libraries' tables of pointers (some 18,000, half the program's) would
// be rewritten, and so copied page by page, at the start of every request,
// though only TLS connections and the cipher of stored secrets need them;
// the digests a request makes are the program's own (core/HDigest.cpp). A
// function the program starts to call needs its line here.
//
// When a library cannot be opened, each function answers as it does on
// failure (a null handle or context, 0 or -1, a TLS error), and the error
// strings give the loader's reason.

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/aes.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/modes.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/PlatformLibrary.h"

namespace {

// The object is made on the first call, not at program start, so no start-up order between files
// matters, and every libcrypto wrapper below shares it.
platform::LazyLibrary& CryptoLibrary()
{
    static platform::LazyLibrary library(LR_CRYPTO_LIBRARY);
    return library;
}

platform::LazyLibrary& SslLibrary()
{
    static platform::LazyLibrary library(LR_SSL_LIBRARY);
    return library;
}

// Function is the pointer type that decltype takes from the OpenSSL headers, so a wrapper that
// passes the wrong arguments does not compile. The address cannot be taken from the name itself,
// since in this program the name is the wrapper; it is looked up by its text. A null symbol stays
// null, which the macros test.
template <typename Function>
Function Resolve(platform::LazyLibrary& library, const char* name)
{
    return reinterpret_cast<Function>(library.Symbol(name));
}

// Why a library could not be had, or empty.
std::string LoadFailure()
{
    // libcrypto is asked first, so when both libraries failed its reason is the one given.
    std::string reason = CryptoLibrary().Error();
    if (reason.empty())
        reason = SslLibrary().Error();
    return reason;
}

}  // namespace

// A function of library that answers fail when it cannot be had.
#define LR_OPENSSL_CALL(library, name, fail, ...)                                            \
    static const auto function = Resolve<decltype(&::name)>(library(), #name);              \
    return function != nullptr ? function(__VA_ARGS__) : fail
// The form for a function without a result: with a null symbol nothing happens. In both macros the
// static is filled at the wrapper's first call and kept, so a lookup that failed is not tried
// again and the fallback holds for the rest of the process. The expansion is two statements and
// leaves the last semicolon to the user, so it has to be the whole body of a wrapper.
#define LR_OPENSSL_VOID(library, name, ...)                                                 \
    static const auto function = Resolve<decltype(&::name)>(library(), #name);              \
    if (function != nullptr)                                                                 \
    function(__VA_ARGS__)

// ---- libcrypto ----------------------------------------------------------------------------

// Needs no library: the compiler may not drop it as a dead store.
void OPENSSL_cleanse(void* ptr, size_t len)
{
    if (ptr != nullptr && len > 0)
        explicit_bzero(ptr, len);
}

EVP_MD_CTX* EVP_MD_CTX_new(void) { LR_OPENSSL_CALL(CryptoLibrary, EVP_MD_CTX_new, nullptr); }
// Without the library no context was ever made, so doing nothing here leaks nothing. The same
// holds for the other free and release wrappers.
void EVP_MD_CTX_free(EVP_MD_CTX* ctx) { LR_OPENSSL_VOID(CryptoLibrary, EVP_MD_CTX_free, ctx); }
int EVP_DigestInit_ex(EVP_MD_CTX* ctx, const EVP_MD* type, ENGINE* impl)
{
    LR_OPENSSL_CALL(CryptoLibrary, EVP_DigestInit_ex, 0, ctx, type, impl);
}
int EVP_DigestUpdate(EVP_MD_CTX* ctx, const void* d, size_t cnt)
{
    LR_OPENSSL_CALL(CryptoLibrary, EVP_DigestUpdate, 0, ctx, d, cnt);
}
int EVP_DigestFinal_ex(EVP_MD_CTX* ctx, unsigned char* md, unsigned int* s)
{
    LR_OPENSSL_CALL(CryptoLibrary, EVP_DigestFinal_ex, 0, ctx, md, s);
}
const EVP_MD* EVP_MD_CTX_get0_md(const EVP_MD_CTX* ctx)
{
    LR_OPENSSL_CALL(CryptoLibrary, EVP_MD_CTX_get0_md, nullptr, ctx);
}
// The fallback is -1, as the library answers for a null digest; a 0 could be taken for a real
// size.
int EVP_MD_get_size(const EVP_MD* md) { LR_OPENSSL_CALL(CryptoLibrary, EVP_MD_get_size, -1, md); }
const EVP_MD* EVP_md5(void) { LR_OPENSSL_CALL(CryptoLibrary, EVP_md5, nullptr); }
const EVP_MD* EVP_sha1(void) { LR_OPENSSL_CALL(CryptoLibrary, EVP_sha1, nullptr); }
const EVP_MD* EVP_sha256(void) { LR_OPENSSL_CALL(CryptoLibrary, EVP_sha256, nullptr); }
const EVP_MD* EVP_sha384(void) { LR_OPENSSL_CALL(CryptoLibrary, EVP_sha384, nullptr); }
const EVP_MD* EVP_sha512(void) { LR_OPENSSL_CALL(CryptoLibrary, EVP_sha512, nullptr); }
int EVP_Digest(const void* data, size_t count, unsigned char* md, unsigned int* size, const EVP_MD* type, ENGINE* impl)
{
    LR_OPENSSL_CALL(CryptoLibrary, EVP_Digest, 0, data, count, md, size, type, impl);
}
// In the fallback out keeps its old bytes, so the result has to be tested before the derived key
// is used.
int PKCS5_PBKDF2_HMAC(const char* pass, int passlen, const unsigned char* salt, int saltlen, int iter,
                      const EVP_MD* digest, int keylen, unsigned char* out)
{
    LR_OPENSSL_CALL(CryptoLibrary, PKCS5_PBKDF2_HMAC, 0, pass, passlen, salt, saltlen, iter, digest, keylen, out);
}
unsigned char* HMAC(const EVP_MD* evp_md, const void* key, int key_len, const unsigned char* data, size_t data_len,
                    unsigned char* md, unsigned int* md_len)
{
    LR_OPENSSL_CALL(CryptoLibrary, HMAC, nullptr, evp_md, key, key_len, data, data_len, md, md_len);
}

EVP_CIPHER_CTX* EVP_CIPHER_CTX_new(void) { LR_OPENSSL_CALL(CryptoLibrary, EVP_CIPHER_CTX_new, nullptr); }
void EVP_CIPHER_CTX_free(EVP_CIPHER_CTX* c) { LR_OPENSSL_VOID(CryptoLibrary, EVP_CIPHER_CTX_free, c); }
int EVP_CIPHER_CTX_ctrl(EVP_CIPHER_CTX* ctx, int type, int arg, void* ptr)
{
    LR_OPENSSL_CALL(CryptoLibrary, EVP_CIPHER_CTX_ctrl, 0, ctx, type, arg, ptr);
}
int EVP_EncryptInit_ex(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
                       const unsigned char* iv)
{
    LR_OPENSSL_CALL(CryptoLibrary, EVP_EncryptInit_ex, 0, ctx, cipher, impl, key, iv);
}
int EVP_EncryptUpdate(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl, const unsigned char* in, int inl)
{
    LR_OPENSSL_CALL(CryptoLibrary, EVP_EncryptUpdate, 0, ctx, out, outl, in, inl);
}
int EVP_EncryptFinal_ex(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl)
{
    LR_OPENSSL_CALL(CryptoLibrary, EVP_EncryptFinal_ex, 0, ctx, out, outl);
}
const EVP_CIPHER* EVP_aes_256_gcm(void) { LR_OPENSSL_CALL(CryptoLibrary, EVP_aes_256_gcm, nullptr); }

// This call and the gcm128 ones below count the other way from the EVP calls: 0 is success, so the
// fallback must not be 0.
int AES_set_encrypt_key(const unsigned char* userKey, const int bits, AES_KEY* key)
{
    LR_OPENSSL_CALL(CryptoLibrary, AES_set_encrypt_key, -1, userKey, bits, key);
}
// There is no result to report through, and out keeps its old bytes when the function is missing;
// the caller has to have stopped at the failure of AES_set_encrypt_key.
void AES_encrypt(const unsigned char* in, unsigned char* out, const AES_KEY* key)
{
    LR_OPENSSL_VOID(CryptoLibrary, AES_encrypt, in, out, key);
}
// The context keeps the key pointer and does not copy what it points to, so the key schedule must
// outlive the context.
GCM128_CONTEXT* CRYPTO_gcm128_new(void* key, block128_f block)
{
    LR_OPENSSL_CALL(CryptoLibrary, CRYPTO_gcm128_new, nullptr, key, block);
}
void CRYPTO_gcm128_setiv(GCM128_CONTEXT* ctx, const unsigned char* iv, size_t len)
{
    LR_OPENSSL_VOID(CryptoLibrary, CRYPTO_gcm128_setiv, ctx, iv, len);
}
int CRYPTO_gcm128_decrypt(GCM128_CONTEXT* ctx, const unsigned char* in, unsigned char* out, size_t len)
{
    LR_OPENSSL_CALL(CryptoLibrary, CRYPTO_gcm128_decrypt, -1, ctx, in, out, len);
}
// 0 means that the tag matched. With 0 as the fallback, a text whose tag was not compared would
// count as authentic.
int CRYPTO_gcm128_finish(GCM128_CONTEXT* ctx, const unsigned char* tag, size_t len)
{
    LR_OPENSSL_CALL(CryptoLibrary, CRYPTO_gcm128_finish, -1, ctx, tag, len);
}
void CRYPTO_gcm128_release(GCM128_CONTEXT* ctx) { LR_OPENSSL_VOID(CryptoLibrary, CRYPTO_gcm128_release, ctx); }

int X509_VERIFY_PARAM_set1_ip_asc(X509_VERIFY_PARAM* param, const char* ipasc)
{
    LR_OPENSSL_CALL(CryptoLibrary, X509_VERIFY_PARAM_set1_ip_asc, 0, param, ipasc);
}
const char* X509_verify_cert_error_string(long n)
{
    LR_OPENSSL_CALL(CryptoLibrary, X509_verify_cert_error_string, "the TLS library could not be loaded", n);
}

void ERR_clear_error(void) { LR_OPENSSL_VOID(CryptoLibrary, ERR_clear_error); }
// 0 is the value for an empty error queue. A failed load leaves no entry there; its reason comes
// out of ERR_error_string_n, whatever code is passed.
unsigned long ERR_peek_error(void) { LR_OPENSSL_CALL(CryptoLibrary, ERR_peek_error, 0UL); }
void ERR_error_string_n(unsigned long e, char* buf, size_t len)
{
    static const auto function = Resolve<decltype(&::ERR_error_string_n)>(CryptoLibrary(), "ERR_error_string_n");
    const std::string failure = LoadFailure();
    // A load failure of either library goes before the code e: with libcrypto present and libssl
    // missing, the error queue knows nothing of the missing one.
    if (function != nullptr && failure.empty()) {
        function(e, buf, len);
    } else if (buf != nullptr && len > 0) {
        // The reason goes through "%s" because it may hold percent signs; snprintf cuts it to len
        // - 1 characters and ends it with a zero byte.
        std::snprintf(buf, len, "%s", failure.empty() ? "the TLS library could not be loaded" : failure.c_str());
    }
}

// ---- libssl -----------------------------------------------------------------------------

int OPENSSL_init_ssl(uint64_t opts, const OPENSSL_INIT_SETTINGS* settings)
{
    LR_OPENSSL_CALL(SslLibrary, OPENSSL_init_ssl, 0, opts, settings);
}
const SSL_METHOD* TLS_client_method(void) { LR_OPENSSL_CALL(SslLibrary, TLS_client_method, nullptr); }
SSL_CTX* SSL_CTX_new(const SSL_METHOD* meth) { LR_OPENSSL_CALL(SslLibrary, SSL_CTX_new, nullptr, meth); }
void SSL_CTX_free(SSL_CTX* ctx) { LR_OPENSSL_VOID(SslLibrary, SSL_CTX_free, ctx); }
int SSL_CTX_load_verify_locations(SSL_CTX* ctx, const char* CAfile, const char* CApath)
{
    LR_OPENSSL_CALL(SslLibrary, SSL_CTX_load_verify_locations, 0, ctx, CAfile, CApath);
}
int SSL_CTX_set_default_verify_paths(SSL_CTX* ctx)
{
    LR_OPENSSL_CALL(SslLibrary, SSL_CTX_set_default_verify_paths, 0, ctx);
}
void SSL_CTX_set_verify(SSL_CTX* ctx, int mode, SSL_verify_cb callback)
{
    LR_OPENSSL_VOID(SslLibrary, SSL_CTX_set_verify, ctx, mode, callback);
}
SSL* SSL_new(SSL_CTX* ctx) { LR_OPENSSL_CALL(SslLibrary, SSL_new, nullptr, ctx); }
void SSL_free(SSL* ssl) { LR_OPENSSL_VOID(SslLibrary, SSL_free, ssl); }
X509_VERIFY_PARAM* SSL_get0_param(SSL* ssl) { LR_OPENSSL_CALL(SslLibrary, SSL_get0_param, nullptr, ssl); }
int SSL_set1_host(SSL* s, const char* hostname) { LR_OPENSSL_CALL(SslLibrary, SSL_set1_host, 0, s, hostname); }
// Macros of the header such as SSL_set_tlsext_host_name expand to this call, so the one wrapper
// carries them too.
long SSL_ctrl(SSL* ssl, int cmd, long larg, void* parg) { LR_OPENSSL_CALL(SslLibrary, SSL_ctrl, 0L, ssl, cmd, larg, parg); }
int SSL_set_fd(SSL* s, int fd) { LR_OPENSSL_CALL(SslLibrary, SSL_set_fd, 0, s, fd); }
// After -1 a caller asks SSL_get_error, whose fallback SSL_ERROR_SSL is a final error; a want-read
// answer would tell it to wait and try again.
int SSL_connect(SSL* ssl) { LR_OPENSSL_CALL(SslLibrary, SSL_connect, -1, ssl); }
// X509_V_OK is 0, so the fallback has to be another code, or an unchecked certificate would read
// as a verified one.
long SSL_get_verify_result(const SSL* ssl)
{
    LR_OPENSSL_CALL(SslLibrary, SSL_get_verify_result, static_cast<long>(X509_V_ERR_UNSPECIFIED), ssl);
}
int SSL_get_error(const SSL* s, int ret_code) { LR_OPENSSL_CALL(SslLibrary, SSL_get_error, SSL_ERROR_SSL, s, ret_code); }
int SSL_read(SSL* ssl, void* buf, int num) { LR_OPENSSL_CALL(SslLibrary, SSL_read, -1, ssl, buf, num); }
int SSL_write(SSL* ssl, const void* buf, int num) { LR_OPENSSL_CALL(SslLibrary, SSL_write, -1, ssl, buf, num); }
// 0 would mean that the peer's closing message is still awaited; -1 is an error.
int SSL_shutdown(SSL* s) { LR_OPENSSL_CALL(SslLibrary, SSL_shutdown, -1, s); }
int SSL_pending(const SSL* s) { LR_OPENSSL_CALL(SslLibrary, SSL_pending, 0, s); }
// The session is lent: no reference is added for the caller, so it is not to be freed.
SSL_SESSION* SSL_get_session(const SSL* ssl) { LR_OPENSSL_CALL(SslLibrary, SSL_get_session, nullptr, ssl); }
int SSL_version(const SSL* ssl) { LR_OPENSSL_CALL(SslLibrary, SSL_version, 0, ssl); }
const SSL_CIPHER* SSL_get_current_cipher(const SSL* s)
{
    LR_OPENSSL_CALL(SslLibrary, SSL_get_current_cipher, nullptr, s);
}
const SSL_CIPHER* SSL_SESSION_get0_cipher(const SSL_SESSION* s)
{
    LR_OPENSSL_CALL(SslLibrary, SSL_SESSION_get0_cipher, nullptr, s);
}
uint32_t SSL_CIPHER_get_id(const SSL_CIPHER* c) { LR_OPENSSL_CALL(SslLibrary, SSL_CIPHER_get_id, 0u, c); }
// "(NONE)" is the name the library itself gives for a null cipher.
const char* SSL_CIPHER_get_name(const SSL_CIPHER* c) { LR_OPENSSL_CALL(SslLibrary, SSL_CIPHER_get_name, "(NONE)", c); }
