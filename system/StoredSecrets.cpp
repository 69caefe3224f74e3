/*
 * Protects and reveals single texts with a cipher built anew for each call, on a key path derived
 * from the user data directory as it stands then.
 */
#include "system/StoredSecrets.h"

#include "core/HSecretCipher.h"
#include "system/SystemDirectories.h"

namespace {

HString KeyFile()
{
    HString keyFile;
    MakeSecretKeyPath(GetUserDataDirectory().GetText(), keyFile);
    return keyFile;
}

}  // namespace

bool ProtectStoredSecret(const char* plain, HString& out)
{
    HSecretCipher cipher(KeyFile().GetText());
    return cipher.Protect(plain, out);
}

bool RevealStoredSecret(const char* stored, HString& out)
{
    HSecretCipher cipher(KeyFile().GetText());
    return cipher.Reveal(stored, out);
}
