#pragma once
// The brake on password guessing, shared by every process of the
// installation through one small SQLite file ("loginfail.db" in the data
// folder). An attempt is counted before its password is looked at, in the
// same write transaction that decides whether it may go on, so that a burst
// of attempts sent at once gets no more checked than the limits allow,
// however long each of them then waits. Three kinds of key are counted:
//
// - the pair of a client address and an account: kMaxFailures attempts
//   within kWindowSeconds (counted from the first) lock that account from
//   that address for kLockSeconds; the person at the next desk behind the
//   same address is not concerned;
// - a client address: kMaxAddressFailures attempts within the window, under
//   any accounts, lock the address for kLockSeconds: all its attempts are
//   refused without a password being checked;
// - an account, keyed by the user the request resolves to (whatever
//   spelling named it) or by the administrator's own key: attempts from any
//   address add up while they come less than kWindowSeconds apart. They never
//   lock the account (its owner logs in from elsewhere), but from the
//   kMaxFailures-th on each attempt waits before its password is checked:
//   kFirstDelayMs, doubling with each further attempt, at most kMaxDelayMs.
//
// An attempt whose password was right is given back: the account's and the
// pair's counts are cleared and the address's count goes down by one (its
// lock, once set, stays: one good account must not end a guesser's lock).
//
// Every call touches a few rows by their primary key, so a log-in costs the
// same whatever the store holds. Rows whose time is over are dropped (a few
// per write). The store keeps at most kMaxRecords rows: past that, expired
// rows go first, then the least recent of the rows that lock nothing; a
// lock is never dropped to make room: when only locks are left, a new key
// is not recorded and its attempt is refused as the store being full. A
// store that cannot be opened or is damaged is made anew (the counts start
// again); while none can be had the brake is off and log-ins go on.
//
// Table "failure" (WITHOUT ROWID, one row per key; indexes on "expires" and
// on "last"):
//
// | column  | type            | meaning                                          |
// |---------|-----------------|--------------------------------------------------|
// | key     | TEXT, primary   | "c", "p" or "a" and 64 lower-case hex: SHA-256   |
// |         |                 | of the client address, of the address, a 0x1F    |
// |         |                 | byte and the account key, or of the account key  |
// | count   | INTEGER         | attempts counted                                 |
// | since   | INTEGER, Unix s | first attempt counted (addresses and pairs)      |
// | last    | INTEGER, Unix s | latest attempt                                   |
// | until   | INTEGER, Unix s | end of the lock; 0 while not locked              |
// | expires | INTEGER, Unix s | when the row means nothing any more              |
//
// Table "meta": name TEXT primary key, value INTEGER; "rows" = the rows of
// "failure", kept by triggers.

#include <cstdint>
#include <string>
#include <vector>

#include "core/HRequest.h"
#include "core/HString.h"

struct sqlite3;

class HLoginThrottle {
public:
    static constexpr int32_t kMaxFailures = 5;
    static constexpr int32_t kMaxAddressFailures = 30;
    static constexpr int32_t kWindowSeconds = 15 * 60;
    static constexpr int32_t kLockSeconds = 15 * 60;
    static constexpr int32_t kFirstDelayMs = 250;
    static constexpr int32_t kMaxDelayMs = 3000;
    static constexpr int32_t kMaxRecords = 200000;

    // What the store decided about one attempt.
    struct Verdict {
        enum Outcome { kAdmitted, kAddressLocked, kAccountLocked, kStoreFull };
        Outcome outcome = kAdmitted;
        int32_t until = 0;    // end of the lock that refused it
        int32_t delayMs = 0;  // wait before the password is checked
        bool Admitted() const { return outcome == kAdmitted; }
    };

    // path: the store; empty: the data folder's "loginfail.db". maxRecords:
    // the most rows the store keeps.
    explicit HLoginThrottle(const char* path = nullptr, int32_t maxRecords = kMaxRecords);
    ~HLoginThrottle();
    HLoginThrottle(const HLoginThrottle&) = delete;
    HLoginThrottle& operator=(const HLoginThrottle&) = delete;

    // Whether the client address is locked at time now (empty: never).
    bool IsAddressLocked(const char* client, int32_t now);
    // Whether the account is locked from the client address at time now.
    bool IsAccountLocked(const char* account, const char* client, int32_t now);
    // Milliseconds an attempt on the account waits before its password is
    // checked (0 for an empty account).
    int32_t GetAccountDelay(const char* account, int32_t now);
    // Counts one attempt for the account, the pair and the address (an empty
    // account or address is not counted) and says whether its password may
    // be checked; does not wait.
    Verdict Attempt(const char* account, const char* client, int32_t now);
    // The check before a password is looked at: Attempt, and when admitted
    // the account's wait.
    Verdict Admit(const char* account, const char* client, int32_t now);
    // The admitted attempt's password was right: its counts are given back.
    void RecordSuccess(const char* account, const char* client, int32_t now);

    // The request argument that carries the end of a lock that refused this
    // request's log-in ("HH:MM", local time) to the error page.
    static constexpr const char* kLockedUntilArgument = "LoginLockedUntil";
    // The sentence a refused log-in shows when a lock refused it (the
    // argument above is set): that it is locked and until when, not whether
    // the password was right. Null otherwise.
    static const char* LockedSentence(int32_t code, HString& out);
    // The refusal of an attempt the store did not admit: HServerException
    // code (the caller's wrong-password code) with the lock's end in the
    // argument above, or 10123 when the store is full.
    [[noreturn]] static void Refuse(const Verdict& verdict, int32_t code);

    // The delay after count failures of one account.
    static int32_t DelayForFailures(int64_t count);
    // The key a log-in attempt counts under: the user it resolves to
    // ("#<uid>"), however the request named her, or, for a name that finds
    // nobody, that spelling ("?<name>").
    static HString AccountKey(uint32_t uid, const char* name);
    // The client address the web front saw for this request; empty when it
    // tells none (no web front, a batch run).
    static HString ClientAddress(const HRequest& request);

    const HString& GetPath() const { return m_path; }

private:
    bool Open();
    bool OpenOnce();
    void Close();

    bool Exec(const char* sql);
    // Drops expired rows; over the cap, the least recent rows that lock
    // nothing, never the attempt's own (own). False when only locks are left.
    bool Prune(int32_t now, const std::vector<std::string>& own);
    void Forget();

    HString m_path;
    int32_t m_maxRecords;
    sqlite3* m_db = nullptr;
    bool m_triedOpen = false;
};

// One password check of a log-in or a password change, counted before the
// password is looked at: the constructor refuses it (HLoginThrottle::Refuse)
// or waits the account's delay; Succeeded gives the attempt back once the
// password was right.
class HLoginAttempt {
public:
    // account: the key it counts under (HLoginThrottle::AccountKey or the
    // administrator's own); a refusal
    // is thrown as refusalCode (what a wrong password gets); client is the
    // request's address (HLoginThrottle::ClientAddress).
    HLoginAttempt(const char* account, const HString& client, int32_t refusalCode);
    void Succeeded();

private:
    HLoginThrottle m_throttle;
    HString m_account;
    HString m_client;
    int32_t m_now;
};
