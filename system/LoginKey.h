#pragma once
// The installation's log-in key: 32 random bytes from the kernel, made at
// first use and kept in "loginkey" in the data folder (mode 0640, readable
// by the group the web server and the batch user share). Sessions keep a
// keyed digest of the password digest in place of the digest itself: it
// still changes when the password changes (so old sessions end), but a
// session file gives nothing to log in with elsewhere.
//
// File layout: exactly 32 bytes, the key; any other size is not a key (it
// is made anew, which ends every session).

#include "core/HString.h"

// 64 lower-case hex digits: HMAC-SHA-256 under the installation key of
// purpose, ':' and digest. An empty digest (an empty password) stays empty.
// Without a data folder (or when the key file cannot be made) the key is
// one drawn for this process only. HServerException 101 when the kernel
// gives no random bytes.
HString MakeKeyedLoginDigest(const char* purpose, const char* digest);

// The key file's path ("" without a data folder).
HString GetLoginKeyPath();
