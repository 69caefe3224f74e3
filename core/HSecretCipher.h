#pragma once
// HSecretCipher: the reversible protection of the log-in secrets the
// program must keep (passwords of receive accounts, SMTP log-ins, provider
// log-ins): they are needed in the clear to log in to a peer, so they cannot
// be digested, but they must never rest in the databases in the clear.
//
// AES-256-GCM with a per-installation key of 32 random bytes. The key lives
// in a file of its own (made on first use, mode 0640 so that the CGI user
// and the batch user, who share a group, both read it), placed by the caller
// outside the data folder, so that copies, archives and backups of the
// databases never carry it.
//
// Stored form (text):
//
// | part    | bytes | content                                   |
// |---------|-------|-------------------------------------------|
// | prefix  | 7     | "lrsec1:"                                 |
// | payload | -     | Base64 of nonce (12), ciphertext (n), tag (16) |
//
// A text without the prefix is taken as plain text stored by older data.
//
// Key file layout: exactly 32 raw bytes, nothing else.

#include <cstdint>

#include "core/HString.h"

class HSecretCipher {
public:
    enum : int32_t { kKeyBytes = 32, kNonceBytes = 12, kTagBytes = 16 };

    // keyFile: the path of the key file (made when missing, with its folder).
    explicit HSecretCipher(const char* keyFile);
    ~HSecretCipher();
    HSecretCipher(const HSecretCipher&) = delete;
    HSecretCipher& operator=(const HSecretCipher&) = delete;

    static const char* GetPrefix() { return "lrsec1:"; }
    // The text starts with the prefix.
    static bool IsProtected(const char* text);

    // out = the stored form of plain (an empty plain text gives an empty
    // text). False (out emptied) when no key can be read or made.
    bool Protect(const char* plain, HString& out);
    // out = the plain text of a stored value: a value without the prefix is
    // copied; a protected one is decrypted. False (out emptied) when it
    // cannot be turned back (no key, another key, damaged text).
    bool Reveal(const char* stored, HString& out);

    const HString& GetKeyFile() const { return m_keyFile; }

private:
    // Reads the key file; with create, makes it first when it is missing.
    bool LoadKey(bool create);

    HString m_keyFile;
    unsigned char m_key[kKeyBytes];
    bool m_haveKey = false;
};

// The installation's key file: "<user data directory>lrsecret.key", beside
// (not inside) the "lr" folders of data, files and logs.
void MakeSecretKeyPath(const char* userDataDirectory, HString& out);
