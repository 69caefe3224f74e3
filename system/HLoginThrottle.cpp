#include "system/HLoginThrottle.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <ctime>
#include <string>

#include "core/ErrorCodes.h"
#include "core/HDigest.h"
#include "objdb/HNamedItems.h"
#include "platform/PlatformWait.h"
#include "system/HLoginServices.h"
#include "system/HSystem.h"
#include "system/SystemDirectories.h"

namespace {

constexpr int kSchemaVersion = 1;
// Expired rows dropped by one write: enough to keep up with the rows one
// write can add, few enough to keep every write short.
constexpr int kPruneBatch = 16;

constexpr const char kCreateSchema[] =
    "BEGIN IMMEDIATE;"
    "CREATE TABLE IF NOT EXISTS failure(key TEXT PRIMARY KEY, count INTEGER NOT NULL,"
    " since INTEGER NOT NULL, last INTEGER NOT NULL, until INTEGER NOT NULL,"
    " expires INTEGER NOT NULL) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS failure_expires ON failure(expires);"
    "CREATE TABLE IF NOT EXISTS meta(name TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID;"
    "INSERT OR IGNORE INTO meta VALUES('rows', 0);"
    "CREATE TRIGGER IF NOT EXISTS failure_added AFTER INSERT ON failure"
    " BEGIN UPDATE meta SET value = value + 1 WHERE name = 'rows'; END;"
    "CREATE TRIGGER IF NOT EXISTS failure_dropped AFTER DELETE ON failure"
    " BEGIN UPDATE meta SET value = value - 1 WHERE name = 'rows'; END;"
    "PRAGMA user_version=1;"
    "COMMIT;";

std::string KeyOf(char kind, const char* text)
{
    std::string value(text);
    if (kind == 'a')
        for (char& c : value)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
    HString hex;
    GetSHA256Hex(hex, value.data(), static_cast<int>(value.size()), false);
    return kind + std::string(hex.GetText());
}

bool Given(const char* text) { return text != nullptr && *text != '\0'; }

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
        m_rc = db != nullptr ? sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) : SQLITE_MISUSE;
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& Bind(int index, const std::string& text)
    {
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
    if (m_db != nullptr)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
}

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
    if (sqlite3_open_v2(m_path.GetText(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
        Close();
        return false;
    }
    sqlite3_busy_timeout(m_db, 2000);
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
    m_triedOpen = true;
    if (OpenOnce())
        return true;
    // A store that is not one (damaged, or some other file) is made anew.
    Forget();
    return OpenOnce();
}

void HLoginThrottle::Forget()
{
    Close();
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        HString name(m_path);
        name += suffix;
        ::unlink(name.GetText());
    }
}

bool HLoginThrottle::IsAddressLocked(const char* client, int32_t now) { return AddressLockedUntil(client, now) != 0; }

int32_t HLoginThrottle::AddressLockedUntil(const char* client, int32_t now)
{
    if (!Given(client) || !Open())
        return 0;
    Statement select(m_db, "SELECT until FROM failure WHERE key = ?");
    const bool found = select.Bind(1, KeyOf('c', client)).Step();
    if (IsDamage(select.Result()))
        Forget();
    if (!found || select.Column(0) <= now)
        return 0;
    return static_cast<int32_t>(std::min<int64_t>(select.Column(0), INT32_MAX));
}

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

int32_t HLoginThrottle::DelayForFailures(int64_t count)
{
    if (count < kMaxFailures)
        return 0;
    const int64_t doublings = std::min<int64_t>(count - kMaxFailures, 8);
    return static_cast<int32_t>(std::min<int64_t>(kMaxDelayMs, int64_t{kFirstDelayMs} << doublings));
}

HString HLoginThrottle::AccountKey(uint32_t uid, const char* name)
{
    HString key;
    if (uid != 0)
        key.Format("#%u", uid);
    else
        key.Format("?%s", name != nullptr ? name : "");
    return key;
}

HString HLoginThrottle::ClientAddress()
{
    HString client;
    if (HLoginServices* services = GetLoginServices())
        services->GetClientAddress(client);
    return client;
}

int32_t HLoginThrottle::GetAccountDelay(const char* account, int32_t now)
{
    if (!Given(account) || !Open())
        return 0;
    Statement select(m_db, "SELECT count, last FROM failure WHERE key = ?");
    const bool found = select.Bind(1, KeyOf('a', account)).Step();
    if (IsDamage(select.Result()))
        Forget();
    if (!found || select.Column(1) + kWindowSeconds <= now)
        return 0;
    return DelayForFailures(select.Column(0));
}

bool HLoginThrottle::Admit(const char* account, const char* client, int32_t now)
{
    if (const int32_t until = AddressLockedUntil(client, now); until != 0) {
        // The refusal says it is the lock and until when: the user is not
        // left to doubt a password that may well be right.
        time_t end = until;
        struct tm fields {};
        char shown[16] = "";
        if (localtime_r(&end, &fields) != nullptr)
            std::snprintf(shown, sizeof shown, "%02d:%02d", fields.tm_hour, fields.tm_min);
        if (HProperties* arguments = GetRequestArguments()) {
            HProperty* item = arguments->Find(kLockedUntilArgument, nullptr);
            if (item == nullptr)
                item = arguments->AddNew(kLockedUntilArgument);
            item->value.SetString(HString(shown));
        }
        return false;
    }
    platform::Sleep(GetAccountDelay(account, now));
    return true;
}

void HLoginThrottle::RecordFailure(const char* account, const char* client, int32_t now)
{
    if ((!Given(account) && !Given(client)) || !Open() || !Exec("BEGIN IMMEDIATE"))
        return;
    bool ok = true;
    const char* upsert =
        "INSERT INTO failure(key, count, since, last, until, expires) VALUES(?1, ?2, ?3, ?4, ?5, ?6)"
        " ON CONFLICT(key) DO UPDATE SET count = ?2, since = ?3, last = ?4, until = ?5, expires = ?6";
    if (Given(account)) {
        // An account's failures add up while they keep coming.
        const std::string key = KeyOf('a', account);
        Statement select(m_db, "SELECT count, since, last FROM failure WHERE key = ?");
        int64_t count = 0;
        int64_t since = now;
        if (select.Bind(1, key).Step() && select.Column(2) + kWindowSeconds > now) {
            count = select.Column(0);
            since = select.Column(1);
        }
        ok = select.Ok();
        Statement write(m_db, upsert);
        write.Bind(1, key).Bind(2, count + 1).Bind(3, since).Bind(4, int64_t{now}).Bind(5, int64_t{0});
        write.Bind(6, int64_t{now} + kWindowSeconds).Step();
        ok = ok && write.Ok();
    }
    if (ok && Given(client)) {
        // An address has kMaxFailures inside one window, then its lock.
        const std::string key = KeyOf('c', client);
        Statement select(m_db, "SELECT count, since, until FROM failure WHERE key = ?");
        int64_t count = 0;
        int64_t since = now;
        int64_t until = 0;
        const bool found = select.Bind(1, key).Step();
        ok = select.Ok();
        if (found && select.Column(2) > now) {
            until = -1;  // locked: nothing more to count
        } else if (found && select.Column(1) + kWindowSeconds > now) {
            count = select.Column(0);
            since = select.Column(1);
        }
        if (ok && until == 0) {
            if (++count >= kMaxFailures) {
                until = int64_t{now} + kLockSeconds;
                count = 0;
            }
            Statement write(m_db, upsert);
            write.Bind(1, key).Bind(2, count).Bind(3, since).Bind(4, int64_t{now}).Bind(5, until);
            write.Bind(6, std::max(until, since + kWindowSeconds)).Step();
            ok = write.Ok();
        }
    }
    if (ok)
        Prune(now);
    if (!ok || !Exec("COMMIT"))
        Exec("ROLLBACK");
}

void HLoginThrottle::Prune(int32_t now)
{
    Statement expired(m_db,
                      "DELETE FROM failure WHERE key IN"
                      " (SELECT key FROM failure WHERE expires <= ? ORDER BY expires LIMIT ?)");
    expired.Bind(1, int64_t{now}).Bind(2, int64_t{kPruneBatch}).Step();
    Statement rows(m_db, "SELECT value FROM meta WHERE name = 'rows'");
    if (!rows.Step() || rows.Column(0) <= m_maxRecords)
        return;
    // Over the cap: the rows that would end soonest make room.
    Statement oldest(m_db,
                     "DELETE FROM failure WHERE key IN"
                     " (SELECT key FROM failure ORDER BY expires LIMIT ?)");
    oldest.Bind(1, rows.Column(0) - m_maxRecords).Step();
}

void HLoginThrottle::RecordSuccess(const char* account)
{
    if (!Given(account) || !Open())
        return;
    Statement clear(m_db, "DELETE FROM failure WHERE key = ?");
    clear.Bind(1, KeyOf('a', account)).Step();
    if (IsDamage(clear.Result()))
        Forget();
}
