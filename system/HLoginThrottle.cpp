/*
 * Slows down and locks out repeated log-in failures, with the counts kept in an SQLite store that
 * outlives the request. An attempt is counted as a failure before the password is looked at, and a
 * success takes the count back afterwards. Up to three rows are involved: the client address, the
 * account from that address, and the account from anywhere. The first two can lock, while the
 * third only delays. Attempt decides and counts in one write transaction, Admit adds the wait,
 * Refuse turns a refusal into an exception, and HLoginAttempt ties these steps to one log-in.
 */
#include "system/HLoginThrottle.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "core/ErrorCodes.h"
#include "core/FileSystem.h"
#include "core/HDigest.h"
#include "core/HException.h"
#include "platform/PlatformWait.h"
#include "objdb/HNamedItems.h"
#include "system/HSystem.h"
#include "system/SystemDirectories.h"

namespace {

// Must equal the user_version set at the end of kCreateSchema, otherwise OpenOnce would run the
// script at every open.
constexpr int kSchemaVersion = 2;
// Expired rows dropped by one write: enough to keep up with the rows one
// write can add, few enough to keep every write short.
constexpr int kPruneBatch = 16;

// The triggers keep the number of failure rows in meta, so Prune reads one value instead of
// counting the table. One transaction covers the script, so user_version changes only together
// with the tables.
constexpr const char kCreateSchema[] =
    "BEGIN IMMEDIATE;"
    "CREATE TABLE IF NOT EXISTS failure(key TEXT PRIMARY KEY, count INTEGER NOT NULL,"
    " since INTEGER NOT NULL, last INTEGER NOT NULL, until INTEGER NOT NULL,"
    " expires INTEGER NOT NULL) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS failure_expires ON failure(expires);"
    "CREATE INDEX IF NOT EXISTS failure_last ON failure(last);"
    "CREATE TABLE IF NOT EXISTS meta(name TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID;"
    "INSERT OR IGNORE INTO meta VALUES('rows', 0);"
    "CREATE TRIGGER IF NOT EXISTS failure_added AFTER INSERT ON failure"
    " BEGIN UPDATE meta SET value = value + 1 WHERE name = 'rows'; END;"
    "CREATE TRIGGER IF NOT EXISTS failure_dropped AFTER DELETE ON failure"
    " BEGIN UPDATE meta SET value = value - 1 WHERE name = 'rows'; END;"
    "PRAGMA user_version=2;"
    "COMMIT;";

// The kind letter stands before the digest, so an address and an account with the same text get
// different rows. The separator keeps the pairs "ab" + "c" and "a" + "bc" apart. Only the digest
// reaches the store, not the address or the name.
std::string KeyOf(char kind, const char* text, const char* account = nullptr)
{
    std::string value(text);
    if (account != nullptr) {
        value += '\x1f';
        value += account;
    }
    // Account names count without regard to ASCII case.
    const size_t from = kind == 'a' ? 0 : kind == 'p' ? std::string(text).size() : value.size();
    // For a pair, folding starts behind the client text; for an address from is the full length,
    // so nothing is folded.
    for (size_t i = from; i < value.size(); i++)
        if (value[i] >= 'A' && value[i] <= 'Z')
            value[i] = static_cast<char>(value[i] - 'A' + 'a');
    HString hex;
    GetSHA256Hex(hex, value.data(), static_cast<int>(value.size()), false);
    return kind + std::string(hex.GetText());
}

bool Given(const char* text) { return text != nullptr && *text != '\0'; }

// The low byte is the primary result code, so extended codes count too: 779 (a corrupt index) &
// 0xFF is 11, SQLITE_CORRUPT.
bool IsDamage(int rc)
{
    rc &= 0xFF;
    return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB;
}

// One prepared statement; finalized with the object.
class Statement {
public:
    Statement(sqlite3* db, const char* sql)
    {
        // Without a connection the result is SQLITE_MISUSE: Bind then does nothing, Step gives
        // false and Ok reports the failure, so callers need no check of their own.
        m_rc = db != nullptr ? sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) : SQLITE_MISUSE;
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    // A copy would finalize the same statement a second time.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& Bind(int index, const std::string& text)
    {
        // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary such as the result of KeyOf
        // may be passed.
        if (m_stmt != nullptr)
            sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& Bind(int index, int64_t value)
    {
        if (m_stmt != nullptr)
            sqlite3_bind_int64(m_stmt, index, value);
        return *this;
    }
    // True while a row is there.
    bool Step()
    {
        if (m_stmt == nullptr)
            return false;
        m_rc = sqlite3_step(m_stmt);
        return m_rc == SQLITE_ROW;
    }
    int64_t Column(int index) const { return sqlite3_column_int64(m_stmt, index); }
    // The outcome of the last call: OK, a row, or done.
    bool Ok() const { return m_rc == SQLITE_OK || m_rc == SQLITE_ROW || m_rc == SQLITE_DONE; }
    int Result() const { return m_rc; }

private:
    sqlite3_stmt* m_stmt = nullptr;
    int m_rc = SQLITE_OK;
};

}  // namespace

// An empty data directory leaves m_path empty, and Open then gives false without touching the
// disk. maxRecords is the row cap that Prune enforces.
HLoginThrottle::HLoginThrottle(const char* path, int32_t maxRecords) : m_maxRecords(maxRecords)
{
    if (Given(path)) {
        m_path = path;
        return;
    }
    const char* data = GetDataDirectory();
    if (*data == '\0')
        return;
    m_path = data;
    m_path += "/loginfail.db";
}

HLoginThrottle::~HLoginThrottle() { Close(); }

void HLoginThrottle::Close()
{
    // Forget can get here while a caller's Statement is still alive. sqlite3_close_v2 allows that
    // and frees the connection once the last statement is finalized.
    if (m_db != nullptr)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
}

// Damage drops the store at once. A following call, such as the ROLLBACK after a failed COMMIT,
// then finds no connection and just gives false.
bool HLoginThrottle::Exec(const char* sql)
{
    const int rc = m_db != nullptr ? sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) : SQLITE_MISUSE;
    if (IsDamage(rc))
        Forget();
    return rc == SQLITE_OK;
}

bool HLoginThrottle::OpenOnce()
{
    // Made here, so that it gets the program's file mode; SQLite gives its
    // side files the mode of the store.
    const int fd = ::open(m_path.GetText(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
    if (fd < 0)
        return false;
    ::close(fd);
    // SQLite may hand out a connection even when opening fails, so Close is needed on this path as
    // well.
    if (sqlite3_open_v2(m_path.GetText(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
        Close();
        return false;
    }
    // Other requests write to the same store; a locked one is retried for up to two seconds before
    // a statement fails.
    sqlite3_busy_timeout(m_db, 2000);
    // Opening reads nothing yet, so this query is the first to notice a file that is no database;
    // version then stays -1. A newly made empty file gives 0 and gets the schema below.
    int64_t version = -1;
    {
        Statement select(m_db, "PRAGMA user_version");
        if (select.Step())
            version = select.Column(0);
    }
    if (version < 0) {
        Close();
        return false;
    }
    // Two processes may both see an empty store. BEGIN IMMEDIATE lets one wait for the other, and
    // the IF NOT EXISTS and OR IGNORE clauses make the second run harmless.
    if (version != kSchemaVersion &&
        sqlite3_exec(m_db, kCreateSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
        Close();
        return false;
    }
    // Losing the last counts to a power cut costs little (and a store
    // damaged by one is made anew); a sync per failed log-in would cost
    // every log-in. A write-ahead log does not pay here: each request opens
    // the store afresh and would read the log again.
    sqlite3_exec(m_db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
    return true;
}

bool HLoginThrottle::Open()
{
    if (m_db != nullptr)
        return true;
    if (m_triedOpen || m_path.IsEmpty())
        return false;
    // Set before trying, so one object tries only once. After a failure or a later Forget, its
    // remaining calls find no store and return quickly.
    m_triedOpen = true;
    if (OpenOnce())
        return true;
    // A store that is not one (damaged, or some other file) is made anew.
    Forget();
    return OpenOnce();
}

// The side files go together with the store, since a journal left behind could be rolled back into
// the file made next.
void HLoginThrottle::Forget()
{
    Close();
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        HString name(m_path);
        name += suffix;
        ::unlink(name.GetText());
    }
}

// Only reads, so asking counts no attempt. The lock has ended once now reaches until.
bool HLoginThrottle::IsAddressLocked(const char* client, int32_t now)
{
    if (!Given(client) || !Open())
        return false;
    Statement select(m_db, "SELECT until FROM failure WHERE key = ?");
    const bool found = select.Bind(1, KeyOf('c', client)).Step();
    if (IsDamage(select.Result()))
        Forget();
    // After damage found is false, so no column is read from the statement.
    return found && select.Column(0) > now;
}

// Looks at the pair of address and account: a lock here leaves the same account open to other
// addresses.
bool HLoginThrottle::IsAccountLocked(const char* account, const char* client, int32_t now)
{
    if (!Given(client) || !Given(account) || !Open())
        return false;
    Statement select(m_db, "SELECT until FROM failure WHERE key = ?");
    const bool found = select.Bind(1, KeyOf('p', client, account)).Step();
    if (IsDamage(select.Result()))
        Forget();
    return found && select.Column(0) > now;
}

int32_t HLoginThrottle::DelayForFailures(int64_t count)
{
    if (count < kMaxFailures)
        return 0;
    // At kMaxFailures the delay is kFirstDelayMs, three failures later eight times that. The
    // exponent stops at 8 (256 times), which keeps the shift in range for any count, and
    // kMaxDelayMs caps the result.
    const int64_t doublings = std::min<int64_t>(count - kMaxFailures, 8);
    return static_cast<int32_t>(std::min<int64_t>(kMaxDelayMs, int64_t{kFirstDelayMs} << doublings));
}

// User 7 gives "#7" and an unmatched name "7" gives "?7", so names without a user are counted too
// and never share a row with a real UID.
HString HLoginThrottle::AccountKey(uint32_t uid, const char* name)
{
    HString key;
    if (uid != 0)
        key.Format("#%u", uid);
    else
        key.Format("?%s", name != nullptr ? name : "");
    return key;
}

// An empty result makes Attempt leave out the address and pair rows and count the account alone.
HString HLoginThrottle::ClientAddress(const HRequest& request)
{
    return request.webFront && request.hasClientAddress ? request.clientAddress : HString();
}

int32_t HLoginThrottle::GetAccountDelay(const char* account, int32_t now)
{
    if (!Given(account) || !Open())
        return 0;
    Statement select(m_db, "SELECT count, last FROM failure WHERE key = ?");
    const bool found = select.Bind(1, KeyOf('a', account)).Step();
    if (IsDamage(select.Result()))
        Forget();
    // The count lapses a full window after the last attempt, by the same test with which Attempt
    // restarts it.
    if (!found || select.Column(1) + kWindowSeconds <= now)
        return 0;
    return DelayForFailures(select.Column(0));
}

namespace {

// One row of the store as read inside the attempt's transaction.
struct Row {
    std::string key;
    bool found = false;
    int64_t count = 0;
    int64_t since = 0;
    int64_t last = 0;
    // Zero means that no lock was set; a time in the past is a lock that has ended.
    int64_t until = 0;
};

bool Load(sqlite3* db, Row& row)
{
    Statement select(db, "SELECT count, since, last, until FROM failure WHERE key = ?");
    row.found = select.Bind(1, row.key).Step();
    if (row.found) {
        row.count = select.Column(0);
        row.since = select.Column(1);
        row.last = select.Column(2);
        row.until = select.Column(3);
    }
    // A key without a row is no failure: found is false while Ok is true, because the step ended
    // with SQLITE_DONE.
    return select.Ok();
}

bool Store(sqlite3* db, const Row& row, int64_t expires)
{
    // The numbered parameters serve both the insert and the update. An update does not fire the
    // insert trigger, so the row count grows for new keys only.
    Statement write(db,
                    "INSERT INTO failure(key, count, since, last, until, expires) VALUES(?1, ?2, ?3, ?4, ?5, ?6)"
                    " ON CONFLICT(key) DO UPDATE SET count = ?2, since = ?3, last = ?4, until = ?5, expires = ?6");
    write.Bind(1, row.key).Bind(2, row.count).Bind(3, row.since).Bind(4, row.last).Bind(5, row.until);
    write.Bind(6, expires).Step();
    return write.Ok();
}

// Counts one attempt on a lockable key (an address or a pair): the limit-th
// attempt inside the window still goes on and sets the lock.
void CountLockable(Row& row, int32_t now, int32_t limit)
{
    // Attempt has already refused locks still running, so a nonzero until is one that has ended
    // and the count starts afresh. With a limit of 5, attempts 1 to 4 only count, and the fifth
    // sets the lock.
    if (!row.found || row.until != 0 || row.since + HLoginThrottle::kWindowSeconds <= now) {
        row.count = 0;
        row.since = now;
        row.until = 0;
    }
    row.last = now;
    if (++row.count >= limit)
        row.until = int64_t{now} + HLoginThrottle::kLockSeconds;
}

// The row must outlast both its lock and its window, or Prune could drop a count that still
// matters.
int64_t LockableExpires(const Row& row) { return std::max(row.until, row.since + HLoginThrottle::kWindowSeconds); }

}  // namespace

// BEGIN IMMEDIATE takes the write lock before the rows are read, so parallel attempts cannot all
// read the same count and slip past the limit together.
HLoginThrottle::Verdict HLoginThrottle::Attempt(const char* account, const char* client, int32_t now)
{
    Verdict verdict;
    if ((!Given(account) && !Given(client)) || !Open() || !Exec("BEGIN IMMEDIATE"))
        return verdict;
    // A key stays empty when its part is not given; the steps below use that to skip the row.
    Row address;
    Row pair;
    Row user;
    bool ok = true;
    if (Given(client)) {
        address.key = KeyOf('c', client);
        ok = Load(m_db, address);
    }
    if (ok && Given(client) && Given(account)) {
        pair.key = KeyOf('p', client, account);
        ok = Load(m_db, pair);
    }
    if (ok && Given(account)) {
        user.key = KeyOf('a', account);
        ok = Load(m_db, user);
    }
    if (ok && address.until > now) {
        verdict.outcome = Verdict::kAddressLocked;
        verdict.until = static_cast<int32_t>(address.until);
    } else if (ok && pair.until > now) {
        verdict.outcome = Verdict::kAccountLocked;
        verdict.until = static_cast<int32_t>(pair.until);
    }
    if (!ok || !verdict.Admitted()) {
        // A refused attempt writes nothing, so trying again during a lock does not prolong it.
        Exec("ROLLBACK");
        return verdict;
    }
    if (!address.key.empty()) {
        CountLockable(address, now, kMaxAddressFailures);
        ok = Store(m_db, address, LockableExpires(address));
    }
    if (ok && !pair.key.empty()) {
        CountLockable(pair, now, kMaxFailures);
        ok = Store(m_db, pair, LockableExpires(pair));
    }
    if (ok && !user.key.empty()) {
        // An account's attempts add up while they keep coming.
        if (!user.found || user.last + kWindowSeconds <= now) {
            user.count = 0;
            user.since = now;
        }
        // Taken before this attempt is added: with kMaxFailures attempts already counted, this one
        // is the first to wait.
        verdict.delayMs = DelayForFailures(user.count);
        user.count++;
        user.last = now;
        // The expiry moves with each attempt, unlike that of the lockable rows, which hangs on the
        // start of their window.
        ok = Store(m_db, user, int64_t{now} + kWindowSeconds);
    }
    // Pruning belongs to the same transaction, so that a full store takes back the counts stored
    // above as well.
    if (ok && !Prune(now, {address.key, pair.key, user.key})) {
        // Only locks are left: forgetting one would lift it, and an attempt
        // that cannot be counted may not go on either.
        Exec("ROLLBACK");
        verdict = Verdict{};
        verdict.outcome = Verdict::kStoreFull;
        return verdict;
    }
    // A COMMIT that fails can leave the transaction open; the ROLLBACK ends it and releases the
    // write lock.
    if (!ok || !Exec("COMMIT"))
        Exec("ROLLBACK");
    return verdict;
}

// Attempt has ended its transaction before the sleep, so a delayed log-in does not hold up others
// at the store.
HLoginThrottle::Verdict HLoginThrottle::Admit(const char* account, const char* client, int32_t now)
{
    const Verdict verdict = Attempt(account, client, now);
    // The attempt is counted already: the wait opens no window for others.
    if (verdict.Admitted())
        platform::Sleep(verdict.delayMs);
    return verdict;
}

bool HLoginThrottle::Prune(int32_t now, const std::vector<std::string>& own)
{
    Statement expired(m_db,
                      "DELETE FROM failure WHERE key IN"
                      " (SELECT key FROM failure WHERE expires <= ? ORDER BY expires LIMIT ?)");
    expired.Bind(1, int64_t{now}).Bind(2, int64_t{kPruneBatch}).Step();
    auto over = [this]() -> int64_t {
        Statement rows(m_db, "SELECT value FROM meta WHERE name = 'rows'");
        // A count that cannot be read is taken as not over the cap.
        return rows.Step() ? rows.Column(0) - m_maxRecords : 0;
    };
    int64_t excess = over();
    if (excess <= 0)
        return true;
    // Over the cap: what has ended first, then the least recent of the rows
    // that lock nothing.
    Statement ended(m_db,
                    "DELETE FROM failure WHERE key IN"
                    " (SELECT key FROM failure WHERE expires <= ? ORDER BY expires LIMIT ?)");
    // Here the limit is the excess itself: 1005 rows with a cap of 1000 drop up to 5.
    ended.Bind(1, int64_t{now}).Bind(2, excess).Step();
    excess = over();
    if (excess <= 0)
        return true;
    // The attempt's own rows stay: it would go on uncounted.
    Statement idle(m_db,
                   "DELETE FROM failure WHERE key IN"
                   " (SELECT key FROM failure WHERE until <= ?1 AND key NOT IN (?3, ?4, ?5) ORDER BY last LIMIT ?2)");
    idle.Bind(1, int64_t{now}).Bind(2, excess);
    // An empty key matches no row, since stored keys begin with their kind letter.
    for (size_t i = 0; i < 3; i++)
        idle.Bind(static_cast<int>(3 + i), i < own.size() ? own[i] : std::string());
    idle.Step();
    // False means that the rows left over are running locks or the attempt's own, which Attempt
    // answers with kStoreFull.
    return over() <= 0;
}

// Clears the account and pair rows but takes only one off the address. An address with 3 failures
// goes to 4 in Attempt and back to 3 here, so one good log-in does not wipe out its failures on
// other accounts.
void HLoginThrottle::RecordSuccess(const char* account, const char* client, int32_t now)
{
    if ((!Given(account) && !Given(client)) || !Open() || !Exec("BEGIN IMMEDIATE"))
        return;
    bool ok = true;
    if (Given(account)) {
        for (const std::string& key : {KeyOf('a', account), Given(client) ? KeyOf('p', client, account) : std::string()}) {
            if (key.empty())
                continue;
            Statement clear(m_db, "DELETE FROM failure WHERE key = ?");
            clear.Bind(1, key).Step();
            ok = ok && clear.Ok();
        }
    }
    if (ok && Given(client)) {
        // The address's lock stays; only its count gives the attempt back.
        Statement back(m_db,
                       "UPDATE failure SET count = count - 1 WHERE key = ? AND count > 0 AND until <= ?");
        back.Bind(1, KeyOf('c', client)).Bind(2, int64_t{now}).Step();
        ok = back.Ok();
    }
    if (!ok || !Exec("COMMIT"))
        Exec("ROLLBACK");
}

// Gives null unless Refuse has left a time in the request's arguments. The returned text belongs
// to out and lives only as long as it does.
const char* HLoginThrottle::LockedSentence(int32_t code, HString& out)
{
    if (code != RequestError::LoginFailed && code != RequestError::WrongPassword)
        return nullptr;
    HProperties* arguments = GetRequestArguments();
    HProperty* until = arguments != nullptr ? arguments->Find(kLockedUntilArgument, nullptr) : nullptr;
    if (until == nullptr)
        return nullptr;
    const HString time(until->value.GetText());
    out.Format("ログインの失敗が続いたため、この接続元からのログインを %s まで停止しています。"
               "%s を過ぎてから、もう一度ログインしてください。",
               time.GetText(), time.GetText());
    return out.GetText();
}

// Throws on every path, so it is to be called only with a verdict that was not admitted.
void HLoginThrottle::Refuse(const Verdict& verdict, int32_t code)
{
    if (verdict.outcome == Verdict::kStoreFull)
        throw HServerException(RequestError::LoginStoreFull, __FILE__, __LINE__);
    // The refusal says it is the lock and until when: the user is not left
    // to doubt a password that may well be right.
    if (HProperties* arguments = GetRequestArguments()) {
        const time_t until = verdict.until;
        struct tm fields {};
        // Stays empty when the local time cannot be worked out; the refusal is thrown all the
        // same.
        char shown[16] = "";
        if (localtime_r(&until, &fields) != nullptr)
            std::snprintf(shown, sizeof shown, "%02d:%02d", fields.tm_hour, fields.tm_min);
        // An existing argument of this name is overwritten, so LockedSentence does not find an
        // older value.
        HProperty* item = arguments->Find(kLockedUntilArgument, nullptr);
        if (item == nullptr)
            item = arguments->AddNew(kLockedUntilArgument);
        if (item != nullptr)
            item->value.SetString(HString(shown));
    }
    throw HServerException(code, __FILE__, __LINE__);
}

// Construct it before checking the password: it counts the attempt, waits out the delay and throws
// when refused. Without a call of Succeeded the attempt stays counted as a failure.
HLoginAttempt::HLoginAttempt(const char* account, const HString& client, int32_t refusalCode)
    : m_account(account != nullptr ? account : ""), m_client(client), m_now(GetCurrentTimeStamp())
{
    const HLoginThrottle::Verdict verdict = m_throttle.Admit(m_account.GetText(), m_client.GetText(), m_now);
    if (!verdict.Admitted())
        HLoginThrottle::Refuse(verdict, refusalCode);
}

// Passes the same account, address and time as the constructor, so exactly the rows counted there
// are addressed.
void HLoginAttempt::Succeeded() { m_throttle.RecordSuccess(m_account.GetText(), m_client.GetText(), m_now); }
