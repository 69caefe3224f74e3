#pragma once
// The brake on password guessing, shared by every process of the
// installation through one small SQLite file ("loginfail.db" in the data
// folder). Two kinds of key are counted:
//
// - a client address: after kMaxFailures failures within kWindowSeconds
//   (counted from the first), the address is locked for kLockSeconds: its
//   attempts, for every account, are refused without a password being
//   checked;
// - an account, keyed by the user the request resolves to (whatever
//   spelling named it) or by the administrator's own key: failures from any
//   address add up while they come less than kWindowSeconds apart. They never
//   lock the account (its owner logs in from elsewhere), but from the
//   kMaxFailures-th on each attempt waits before its password is checked:
//   kFirstDelayMs, doubling with each further failure, at most kMaxDelayMs.
//
// A successful log-in clears the account's count (not the address's: one
// good account must not reset a guesser's budget).
//
// Every call touches a few rows by their primary key, so a log-in costs the
// same whatever the store holds. Rows whose time is over are dropped (a few
// per write), and the store never keeps more than kMaxRecords rows: past
// that the rows that end soonest go first, so a flood from ever new
// addresses cannot grow it without bound. A store that cannot be opened or
// is damaged is made anew (the counts start again); while none can be had
// the brake is off and log-ins go on.
//
// Table "failure" (WITHOUT ROWID, one row per key; index on "expires"):
//
// | column  | type            | meaning                                          |
// |---------|-----------------|--------------------------------------------------|
// | key     | TEXT, primary   | "c" or "a" and 64 lower-case hex: SHA-256 of the |
// |         |                 | client address or of the account key            |
// | count   | INTEGER         | failures counted                                 |
// | since   | INTEGER, Unix s | first failure counted (addresses)                |
// | last    | INTEGER, Unix s | latest failure                                   |
// | until   | INTEGER, Unix s | end of the address's lock; 0 while not locked    |
// | expires | INTEGER, Unix s | when the row means nothing any more              |
//
// Table "meta": name TEXT primary key, value INTEGER; "rows" = the rows of
// "failure", kept by triggers.

#include <cstdint>

#include "core/HString.h"

struct sqlite3;

class HLoginThrottle {
public:
    static constexpr int32_t kMaxFailures = 5;
    static constexpr int32_t kWindowSeconds = 15 * 60;
    static constexpr int32_t kLockSeconds = 15 * 60;
    static constexpr int32_t kFirstDelayMs = 250;
    static constexpr int32_t kMaxDelayMs = 3000;
    static constexpr int32_t kMaxRecords = 200000;

    // path: the store; empty: the data folder's "loginfail.db". maxRecords:
    // the most rows the store keeps.
    explicit HLoginThrottle(const char* path = nullptr, int32_t maxRecords = kMaxRecords);
    ~HLoginThrottle();
    HLoginThrottle(const HLoginThrottle&) = delete;
    HLoginThrottle& operator=(const HLoginThrottle&) = delete;

    // Whether the client address is locked at time now (empty: never).
    bool IsAddressLocked(const char* client, int32_t now);
    // The end of the address's lock (Unix seconds); 0 while it is not locked.
    int32_t AddressLockedUntil(const char* client, int32_t now);
    // The request argument that carries the end of a lock that refused this
    // request's log-in ("HH:MM", local time) to the error page.
    static constexpr const char* kLockedUntilArgument = "LoginLockedUntil";
    // The sentence a refused log-in shows when its address was locked (the
    // argument above is set): that it is locked and until when, not whether
    // the password was right. Null otherwise.
    static const char* LockedSentence(int32_t code, HString& out);
    // Milliseconds an attempt on the account waits before its password is
    // checked (0 for an empty account).
    int32_t GetAccountDelay(const char* account, int32_t now);
    // The check before a password is looked at: false when the address is
    // locked (the request then carries the lock's end for its error page);
    // otherwise waits the account's delay and gives true.
    bool Admit(const char* account, const char* client, int32_t now);
    // Counts one failure for the account and for the address (either may be
    // empty, then it is not counted).
    void RecordFailure(const char* account, const char* client, int32_t now);
    // Clears the account's count.
    void RecordSuccess(const char* account);

    // The delay after count failures of one account.
    static int32_t DelayForFailures(int64_t count);
    // The key a log-in attempt counts under: the user it resolves to
    // ("#<uid>"), however the request named her, or, for a name that finds
    // nobody, that spelling ("?<name>").
    static HString AccountKey(uint32_t uid, const char* name);
    // The client address of this request, as the log-in services give it.
    static HString ClientAddress();

    const HString& GetPath() const { return m_path; }

private:
    bool Open();
    bool OpenOnce();
    void Close();

    bool Exec(const char* sql);
    void Prune(int32_t now);
    void Forget();

    HString m_path;
    int32_t m_maxRecords;
    sqlite3* m_db = nullptr;
    bool m_triedOpen = false;
};
