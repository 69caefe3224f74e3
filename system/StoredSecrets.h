#pragma once
// Secrets kept in stored settings (mail account and server passwords, the
// common log-in password) are stored protected by the installation's key
// (core/HSecretCipher) in the user data directory.

#include "core/HString.h"

// out = the stored form of plain; false (out emptied) when no key can be
// read or made.
bool ProtectStoredSecret(const char* plain, HString& out);
// out = the plain text of a stored value (a value stored in the clear by
// older data is copied); false (out emptied) when it cannot be turned back.
bool RevealStoredSecret(const char* stored, HString& out);
