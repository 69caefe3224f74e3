#pragma once
// The brake on password guessing: failed log-ins are counted per account
// and per client address in one small file shared by every process of the
// installation ("loginfail" in the data folder). After kMaxFailures
// failures for one key within kWindowSeconds, that key is locked for
// kLockSeconds: its attempts are refused without the password being
// checked. A successful log-in clears the account's count (not the
// address's: one good account must not reset a guesser's budget).
//
// File layout: text, one record per line, fields separated by one blank,
// lines ending in LF; records whose window and lock are both over are
// dropped when the file is written again.
//
// | field  | form                   | meaning                                       |
// |--------|------------------------|-----------------------------------------------|
// | kind   | "a" or "c"             | account or client address                     |
// | key    | 64 lower-case hex      | SHA-256 of the account (ASCII lower-cased) or |
// |        |                        | of the address                                |
// | count  | decimal                | failures inside the window                    |
// | first  | decimal, Unix seconds  | time of the window's first failure            |
// | until  | decimal, Unix seconds  | end of the lock; 0 while not locked           |
//
// Readers and writers hold an exclusive lock on the file (flock) for the
// whole read-modify-write, so concurrent requests never lose a count.

#include <cstdint>

#include "core/HString.h"

class HLoginThrottle {
public:
    static constexpr int32_t kMaxFailures = 5;
    static constexpr int32_t kWindowSeconds = 15 * 60;
    static constexpr int32_t kLockSeconds = 15 * 60;

    // path: the state file; empty: the data folder's "loginfail".
    explicit HLoginThrottle(const char* path = nullptr);

    // Whether the account or the client address is locked at time now.
    // Either may be empty (then it is not looked at).
    bool IsLocked(const char* account, const char* client, int32_t now);
    // Counts one failure for both keys.
    void RecordFailure(const char* account, const char* client, int32_t now);
    // Clears the account's count.
    void RecordSuccess(const char* account, int32_t now);

    const HString& GetPath() const { return m_path; }

private:
    HString m_path;
};
