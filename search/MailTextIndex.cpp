#include "search/MailTextIndex.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <set>
#include <string>
#include <unordered_map>

#include "app/HLRAccessLog.h"
#include "app/HLRInner.h"
#include "app/WorkCountsCache.h"
#include "core/HException.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "objdb/HObject.h"
#include "objdb/HSQLiteDatabase.h"
#include "objdb/HSearch.h"
#include "platform/PlatformFault.h"

namespace {

constexpr int kIndexVersion = 1;
// Trigrams asked for per search: any subset of a term's trigrams still
// names every mail holding the term.
constexpr size_t kMostTrigrams = 32;
// Dead documents beyond this many more than the live ones make the index
// anew.
constexpr int64_t kGarbageSlack = 20000;
// A keyword held by more than this share (1 in n) of the mails, and more
// than the fewest, is not narrowed.
constexpr int64_t kNarrowingShare = 8;
constexpr int64_t kFewestWorthNarrowing = 2000;

const char kSchema[] =
    "CREATE VIRTUAL TABLE IF NOT EXISTS words USING fts5(t, tokenize='trigram case_sensitive 1', content='', "
    "detail=none);"
    "CREATE TABLE IF NOT EXISTS mails(doc INTEGER PRIMARY KEY, sent INTEGER NOT NULL, dbid INTEGER NOT NULL, "
    "roid INTEGER NOT NULL, mid INTEGER NOT NULL, hash INTEGER NOT NULL, scan INTEGER NOT NULL, seen INTEGER);"
    "CREATE UNIQUE INDEX IF NOT EXISTS mails_place ON mails(sent, dbid, roid, mid);"
    "CREATE TABLE IF NOT EXISTS files(sent INTEGER NOT NULL, dbid INTEGER NOT NULL, device INTEGER, inode INTEGER, "
    "size INTEGER, mtime INTEGER, mtimens INTEGER, counter INTEGER, PRIMARY KEY(sent, dbid));"
    "CREATE TABLE IF NOT EXISTS meta(name TEXT PRIMARY KEY, value INTEGER);";

void Log(const char* what, const char* detail)
{
    HString line;
    line.Format("mail text index: %s%s%s", what, detail != nullptr ? ": " : "", detail != nullptr ? detail : "");
    WriteErrorLog(line.GetText());
}

struct IndexError : std::exception {
    explicit IndexError(int code) : code(code) {}
    int code;
};

class Statement {
public:
    Statement(sqlite3* db, const char* sql) : m_db(db)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr) != SQLITE_OK)
            throw IndexError(sqlite3_extended_errcode(db));
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& Bind(int at, int64_t value)
    {
        sqlite3_bind_int64(m_statement, at, value);
        return *this;
    }
    Statement& Bind(int at, const HString& text)
    {
        sqlite3_bind_text(m_statement, at, text.GetText() != nullptr ? text.GetText() : "", text.GetLength(),
                          SQLITE_TRANSIENT);
        return *this;
    }
    // True for a row, false when done.
    bool Step()
    {
        const int rc = sqlite3_step(m_statement);
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE)
            throw IndexError(sqlite3_extended_errcode(m_db));
        return false;
    }
    void Run()
    {
        Step();
        Reset();
    }
    void Reset()
    {
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }
    int64_t Int(int column) { return sqlite3_column_int64(m_statement, column); }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_statement = nullptr;
};

void Exec(sqlite3* db, const char* sql)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        throw IndexError(sqlite3_extended_errcode(db));
}

bool IsDamage(int code)
{
    const int primary = code & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || primary == SQLITE_SCHEMA;
}

void RemoveIndexFiles(const HString& path)
{
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        std::string name(path.GetText());
        name += suffix;
        unlink(name.c_str());
    }
}

// The trigrams of a document, each passed on to the index once: the index
// keeps no positions (detail=none), so a trigram met again in the same
// document adds nothing to it, yet costs a lookup in the index's own
// buffer. This tokenizer stands under the built-in one's name, so that the
// table's declaration (and every index file already made) stays as it is.
// It makes the built-in one's trigrams (case kept): every run of three
// characters, as the bytes of the text, which is what the built-in one
// writes back for well-formed UTF-8 without U+FFFE and U+FFFF. Any other
// text (the built-in one changes such characters), and every query, goes to
// the built-in tokenizer.
class DistinctTrigrams {
public:
    static void Register(sqlite3* db)
    {
        fts5_api* api = Api(db);
        if (api == nullptr || api->iVersion < 2)
            return;
        auto* module = new Module;
        if (api->xFindTokenizer(api, "trigram", &module->context, &module->builtIn) != SQLITE_OK) {
            delete module;
            return;
        }
        fts5_tokenizer own{&Create, &Delete, &Tokenize};
        if (api->xCreateTokenizer(api, "trigram", module, &own, [](void* m) { delete static_cast<Module*>(m); }) !=
            SQLITE_OK)
            delete module;
    }

    // The character starts of text when its trigrams are its own bytes
    // (see above), with its length last; false otherwise.
    static bool PlainStarts(const unsigned char* p, int length, std::vector<int>& starts)
    {
        // At most one start a byte, written in place: a mail's text is
        // mostly ASCII, taken eight bytes at a time.
        starts.resize(size_t(length) + 1);
        int* out = starts.data();
        int count = 0;
        for (int i = 0; i < length;) {
            if (i + 8 <= length) {
                uint64_t word;
                std::memcpy(&word, p + i, 8);
                if ((word & 0x8080808080808080ull) == 0 &&
                    ((word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull) == 0) {
                    for (int k = 0; k < 8; ++k)
                        out[count++] = i + k;
                    i += 8;
                    continue;
                }
            }
            const unsigned char lead = p[i];
            out[count++] = i;
            if (lead < 0x80) {
                if (lead == 0)
                    return false;
                ++i;
                continue;
            }
            int n = 0;
            unsigned char low = 0x80;
            unsigned char high = 0xBF;
            if (lead >= 0xC2 && lead <= 0xDF) {
                n = 2;
            } else if (lead >= 0xE0 && lead <= 0xEF) {
                n = 3;
                if (lead == 0xE0)
                    low = 0xA0;
                else if (lead == 0xED)
                    high = 0x9F;
            } else if (lead >= 0xF0 && lead <= 0xF4) {
                n = 4;
                if (lead == 0xF0)
                    low = 0x90;
                else if (lead == 0xF4)
                    high = 0x8F;
            } else {
                return false;
            }
            if (i + n > length || p[i + 1] < low || p[i + 1] > high)
                return false;
            for (int k = 2; k < n; ++k)
                if ((p[i + k] & 0xC0) != 0x80)
                    return false;
            if (lead == 0xEF && p[i + 1] == 0xBF && (p[i + 2] == 0xBE || p[i + 2] == 0xBF))
                return false;
            i += n;
        }
        out[count++] = length;
        starts.resize(size_t(count));
        return true;
    }

private:
    static constexpr size_t kMostSlots = size_t(1) << 16;
    struct Module {
        void* context = nullptr;
        fts5_tokenizer builtIn{};
    };
    // A trigram of at most 12 bytes in two words (zero beyond its end),
    // and the document that last held the slot.
    struct Slot {
        uint64_t head = 0;
        uint32_t tail = 0;
        uint32_t document = 0;
    };
    struct Instance {
        Module* module = nullptr;
        Fts5Tokenizer* builtIn = nullptr;
        std::vector<Slot> slots;
        uint32_t document = 0;
        bool ownTrigrams = false;
        std::vector<int> starts;
    };

    static fts5_api* Api(sqlite3* db)
    {
        fts5_api* api = nullptr;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &statement, nullptr) != SQLITE_OK)
            return nullptr;
        sqlite3_bind_pointer(statement, 1, &api, "fts5_api_ptr", nullptr);
        sqlite3_step(statement);
        sqlite3_finalize(statement);
        return api;
    }
    static int Create(void* context, const char** args, int count, Fts5Tokenizer** out)
    {
        auto* module = static_cast<Module*>(context);
        auto* instance = new Instance;
        instance->module = module;
        const int rc = module->builtIn.xCreate(module->context, args, count, &instance->builtIn);
        if (rc != SQLITE_OK) {
            delete instance;
            return rc;
        }
        // Only the table's own arguments ("case_sensitive 1") keep the
        // case; any other table gets the built-in tokenizer alone.
        instance->ownTrigrams = count == 2 && std::strcmp(args[0], "case_sensitive") == 0 && std::strcmp(args[1], "1") == 0;
        *out = reinterpret_cast<Fts5Tokenizer*>(instance);
        return SQLITE_OK;
    }
    static void Delete(Fts5Tokenizer* tokenizer)
    {
        auto* instance = reinterpret_cast<Instance*>(tokenizer);
        instance->module->builtIn.xDelete(instance->builtIn);
        delete instance;
    }
    static int Tokenize(Fts5Tokenizer* tokenizer, void* context, int flags, const char* text, int length,
                        int (*token)(void*, int, const char*, int, int, int))
    {
        auto* instance = reinterpret_cast<Instance*>(tokenizer);
        const auto* p = reinterpret_cast<const unsigned char*>(text);
        if (flags != FTS5_TOKENIZE_DOCUMENT || !instance->ownTrigrams || length <= 0 ||
            !PlainStarts(p, length, instance->starts))
            return instance->module->builtIn.xTokenize(instance->builtIn, context, flags, text, length, token);
        const std::vector<int>& starts = instance->starts;
        const size_t trigrams = starts.size() >= 4 ? starts.size() - 3 : 0;
        // Twice as many slots as trigrams (a long text fills them half, then
        // passes the rest on as they come); the slots of earlier documents
        // count as empty.
        size_t size = 64;
        while (size < trigrams * 2 && size < kMostSlots)
            size *= 2;
        if (instance->slots.size() < size)
            instance->slots.assign(size, Slot());
        if (++instance->document == 0) {
            std::fill(instance->slots.begin(), instance->slots.end(), Slot());
            instance->document = 1;
        }
        const size_t mask = size - 1;
        size_t used = 0;
        for (size_t t = 0; t < trigrams; ++t) {
            const int from = starts[t];
            const int bytes = starts[t + 3] - from;
            if (used * 2 < size) {
                uint64_t head = 0;
                uint32_t tail = 0;
                if (from + 12 <= length) {
                    // Whole words read, the bytes beyond the trigram (the
                    // high ones) cleared.
                    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the mask keeps the first bytes");
                    std::memcpy(&head, p + from, 8);
                    std::memcpy(&tail, p + from + 8, 4);
                    if (bytes < 8) {
                        head &= (uint64_t(1) << (8 * bytes)) - 1;
                        tail = 0;
                    } else if (bytes < 12) {
                        tail &= (uint32_t(1) << (8 * (bytes - 8))) - 1;
                    }
                } else {
                    unsigned char key[12] = {};
                    std::memcpy(key, p + from, size_t(bytes));
                    std::memcpy(&head, key, 8);
                    std::memcpy(&tail, key + 8, 4);
                }
                uint64_t hash = (head ^ (uint64_t(tail) << 21)) * 0x9E3779B97F4A7C15ull;
                bool seen = false;
                for (size_t at = size_t(hash >> 40) & mask;; at = (at + 1) & mask) {
                    Slot& slot = instance->slots[at];
                    if (slot.document != instance->document) {
                        slot = Slot{head, tail, instance->document};
                        ++used;
                        break;
                    }
                    if (slot.head == head && slot.tail == tail) {
                        seen = true;
                        break;
                    }
                }
                if (seen)
                    continue;
            }
            const int rc = token(context, 0, text + from, bytes, from, from + bytes);
            if (rc != SQLITE_OK)
                return rc;
        }
        return SQLITE_OK;
    }
};

class IndexFile {
public:
    explicit IndexFile(const HString& path)
    {
        if (sqlite3_open_v2(path.GetText(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
            const int code = m_db != nullptr ? sqlite3_extended_errcode(m_db) : SQLITE_CANTOPEN;
            sqlite3_close(m_db);
            m_db = nullptr;
            throw IndexError(code);
        }
        sqlite3_busy_timeout(m_db, 2000);
        DistinctTrigrams::Register(m_db);
        Exec(m_db, kSchema);
        Statement version(m_db, "SELECT value FROM meta WHERE name = 'version'");
        if (!version.Step()) {
            Exec(m_db, "INSERT OR IGNORE INTO meta(name, value) VALUES('version', 1), ('garbage', 0)");
        } else if (version.Int(0) != kIndexVersion) {
            throw IndexError(SQLITE_NOTADB);
        }
    }
    ~IndexFile()
    {
        if (m_db != nullptr) {
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close_v2(m_db);
        }
    }
    IndexFile(const IndexFile&) = delete;
    IndexFile& operator=(const IndexFile&) = delete;
    sqlite3* Db() { return m_db; }

private:
    sqlite3* m_db = nullptr;
};

uint64_t HashText(const HString& text)
{
    uint64_t hash = 1469598103934665603ull;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.GetText());
    for (int i = 0; i < text.GetLength(); ++i) {
        hash ^= p[i];
        hash *= 1099511628211ull;
    }
    hash ^= uint64_t(text.GetLength());
    hash *= 1099511628211ull;
    return hash;
}

HString DataFilePath(uint32_t aid, bool sent, uint32_t dbid, HString& name)
{
    HMailApplication mailApp(aid);
    HString dir;
    mailApp.MakeMailDirName(dir);
    if (sent)
        mailApp.MakeSentDBName(dbid, name);
    else
        mailApp.MakeReceivedDBName(dbid, name);
    HString path = HLRInner::GetDataPath();
    path += "/";
    path += dir;
    path += "/";
    path += name;
    path += ".odbx";
    return path;
}

bool SameKey(Statement& stored, const WorkIndexKey& key)
{
    return uint64_t(stored.Int(0)) == key.device && uint64_t(stored.Int(1)) == key.inode && stored.Int(2) == key.size &&
           stored.Int(3) == key.modifySeconds && stored.Int(4) == key.modifyNanoseconds &&
           uint32_t(stored.Int(5)) == key.changeCounter;
}

class Refresher {
public:
    Refresher(IndexFile& index, uint32_t aid, int32_t budgetMs)
        : m_db(index.Db()), m_aid(aid), m_budgetMs(budgetMs), m_start(std::chrono::steady_clock::now())
    {
    }

    // Every data file of the application; the covered ones in covered; true
    // when all are.
    bool Run(std::unordered_set<uint64_t>& covered, uint64_t (*fileKey)(bool, uint32_t))
    {
        HObject* top = HMailApplication(m_aid).GetMailIndexTop(false);
        const uint32_t received = top != nullptr ? top->GetProperty("ReceivedDBID").GetDWord() : 0;
        const uint32_t sentFiles = top != nullptr ? top->GetProperty("SentDBID").GetDWord() : 0;
        // The index entries read here stay in no file the refresh reads.
        GetMailDBGroup().CloseAll();
        bool all = true;
        for (int kind = 0; kind < 2; ++kind) {
            const bool sent = kind == 1;
            const uint32_t last = sent ? sentFiles : received;
            for (uint32_t dbid = 1; dbid <= last; ++dbid) {
                if (RefreshFile(sent, dbid))
                    covered.insert(fileKey(sent, dbid));
                else
                    all = false;
            }
            // Files beyond the last one are gone: their rows name nothing.
            Statement gone(m_db, "SELECT count(*) FROM mails WHERE sent = ?1 AND dbid > ?2 AND scan = 0");
            gone.Bind(1, sent ? 1 : 0).Bind(2, last);
            if (gone.Step() && gone.Int(0) > 0) {
                const int64_t dead = gone.Int(0);
                gone.Reset();
                Exec(m_db, "BEGIN IMMEDIATE");
                Statement drop(m_db, "DELETE FROM mails WHERE sent = ?1 AND dbid > ?2");
                drop.Bind(1, sent ? 1 : 0).Bind(2, last).Run();
                Statement files(m_db, "DELETE FROM files WHERE sent = ?1 AND dbid > ?2");
                files.Bind(1, sent ? 1 : 0).Bind(2, last).Run();
                AddGarbage(dead);
                Exec(m_db, "COMMIT");
            }
        }
        return all;
    }

    // Follows a run of commits this process made to the data file (notes
    // merged while each began where the last ended): when the index held
    // the file's version the run started from, the records it wrote are
    // described again and the file's present version stored; otherwise the
    // file stays as it was (uncovered, as its version moved on), for a
    // search to bring up to date. A file the run made is read whole.
    void Follow(bool sent, uint32_t dbid, const HSQLiteDatabase::CommitNote& note)
    {
        if (note.fresh) {
            RefreshFile(sent, dbid);
            return;
        }
        HString name;
        const HString path = DataFilePath(m_aid, sent, dbid, name);
        WorkIndexKey now;
        if (!note.counterKnown || !ReadWorkIndexKey(path.GetText(), now) || now.device != note.device ||
            now.inode != note.inode || now.changeCounter != note.counterAfter)
            return;
        {
            Statement stored(m_db, "SELECT device, inode, size, mtime, mtimens, counter FROM files WHERE sent = ?1 AND dbid = ?2");
            stored.Bind(1, sent ? 1 : 0).Bind(2, dbid);
            if (!stored.Step() || SameKey(stored, now) || uint64_t(stored.Int(0)) != note.device ||
                uint64_t(stored.Int(1)) != note.inode || uint32_t(stored.Int(5)) != note.counterBefore)
                return;
        }
        std::vector<uint32_t> oids(note.oids);
        std::sort(oids.begin(), oids.end());
        oids.erase(std::unique(oids.begin(), oids.end()), oids.end());
        std::vector<MailTextRecord> records;
        std::vector<uint32_t> others;
        bool whole = false;
        try {
            const bool read =
                ReadMailRecordTexts(m_aid, sent, dbid, oids, note.lastOidBefore, &note.records, records, others, whole);
            GetMailDBGroup().CloseAll();
            if (!read)
                return;
        } catch (const HException&) {
            GetMailDBGroup().CloseAll();
            return;
        }
        if (whole) {
            RefreshFile(sent, dbid);
            return;
        }
        WorkIndexKey after;
        const bool unchanged = ReadWorkIndexKey(path.GetText(), after) && after == now;
        StoreChanged(sent, dbid, records, others, unchanged ? &after : nullptr);
    }

private:
    bool TimeLeft() const
    {
        if (m_budgetMs < 0)
            return true;
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start);
        return spent.count() < m_budgetMs;
    }

    void AddGarbage(int64_t count)
    {
        Statement add(m_db, "UPDATE meta SET value = value + ?1 WHERE name = 'garbage'");
        add.Bind(1, count).Run();
    }

    // True when the file's records are all described for its present
    // version (or the file is gone and so holds none).
    bool RefreshFile(bool sent, uint32_t dbid)
    {
        HString name;
        const HString path = DataFilePath(m_aid, sent, dbid, name);
        struct stat status;
        if (stat(path.GetText(), &status) != 0)
            return errno == ENOENT && ForgetFile(sent, dbid);
        WorkIndexKey before;
        if (!ReadWorkIndexKey(path.GetText(), before))
            return false;
        if (StoredKeyIs(sent, dbid, before))
            return true;
        if (!TimeLeft())
            return false;
        std::vector<MailTextRecord> records;
        try {
            const bool read = ReadMailFileTexts(m_aid, sent, dbid, records);
            GetMailDBGroup().CloseAll();
            if (!read)
                return false;
        } catch (const HException&) {
            // A file the index cannot read stays for the search to read.
            GetMailDBGroup().CloseAll();
            return false;
        }
        WorkIndexKey after;
        const bool unchanged = ReadWorkIndexKey(path.GetText(), after) && after == before;
        Store(sent, dbid, records, unchanged ? &after : nullptr);
        return unchanged;
    }

    bool StoredKeyIs(bool sent, uint32_t dbid, const WorkIndexKey& key)
    {
        Statement stored(m_db, "SELECT device, inode, size, mtime, mtimens, counter FROM files WHERE sent = ?1 AND dbid = ?2");
        stored.Bind(1, sent ? 1 : 0).Bind(2, dbid);
        return stored.Step() && SameKey(stored, key);
    }

    bool ForgetFile(bool sent, uint32_t dbid)
    {
        std::vector<MailTextRecord> none;
        Store(sent, dbid, none, nullptr);
        return true;
    }

    // The rows of the file made to describe records; its version stored
    // when key is given, else forgotten.
    void Store(bool sent, uint32_t dbid, const std::vector<MailTextRecord>& records, const WorkIndexKey* key)
    {
        Exec(m_db, "BEGIN IMMEDIATE");
        Statement unsee(m_db, "UPDATE mails SET seen = 0 WHERE sent = ?1 AND dbid = ?2");
        unsee.Bind(1, sent ? 1 : 0).Bind(2, dbid).Run();
        Statement find(m_db, "SELECT doc, mid, hash, scan FROM mails WHERE sent = ?1 AND dbid = ?2 AND roid = ?3 AND mid = ?4");
        Statement see(m_db, "UPDATE mails SET seen = 1 WHERE doc = ?1");
        Statement drop(m_db, "DELETE FROM mails WHERE doc = ?1");
        RowWriter writer(m_db);
        int64_t dead = 0;
        HString folded;
        for (const MailTextRecord& record : records) {
            const bool indexable = MailTextIndex::FoldText(record.text, folded);
            const int64_t hash = int64_t(HashText(indexable ? folded : record.text));
            find.Bind(1, sent ? 1 : 0).Bind(2, dbid).Bind(3, record.roid).Bind(4, record.mid);
            if (find.Step()) {
                const int64_t doc = find.Int(0);
                const bool same = uint32_t(find.Int(1)) == record.mid && find.Int(2) == hash && (find.Int(3) == 0) == indexable;
                const bool wasIndexed = find.Int(3) == 0;
                find.Reset();
                if (same) {
                    see.Bind(1, doc).Run();
                    continue;
                }
                drop.Bind(1, doc).Run();
                dead += wasIndexed ? 1 : 0;
            } else {
                find.Reset();
            }
            writer.Add(sent, dbid, record, indexable, folded, hash);
        }
        Statement gone(m_db, "SELECT count(*) FROM mails WHERE sent = ?1 AND dbid = ?2 AND seen = 0 AND scan = 0");
        gone.Bind(1, sent ? 1 : 0).Bind(2, dbid);
        if (gone.Step())
            dead += gone.Int(0);
        gone.Reset();
        Statement forget(m_db, "DELETE FROM mails WHERE sent = ?1 AND dbid = ?2 AND seen = 0");
        forget.Bind(1, sent ? 1 : 0).Bind(2, dbid).Run();
        if (dead != 0)
            AddGarbage(dead);
        StoreVersion(sent, dbid, key);
        Exec(m_db, "COMMIT");
    }

    // The rows of the changed records made anew (and those of others, the
    // records gone or no mails, dropped); the file's version stored when key
    // is given, else forgotten. A record the file's index names under
    // another MID too leaves the file to be read whole.
    void StoreChanged(bool sent, uint32_t dbid, const std::vector<MailTextRecord>& records,
                      const std::vector<uint32_t>& others, const WorkIndexKey* key)
    {
        Exec(m_db, "BEGIN IMMEDIATE");
        Statement find(m_db, "SELECT doc, mid, hash, scan FROM mails WHERE sent = ?1 AND dbid = ?2 AND roid = ?3");
        Statement drop(m_db, "DELETE FROM mails WHERE doc = ?1");
        RowWriter writer(m_db);
        int64_t dead = 0;
        bool whole = true;
        HString folded;
        // The rows of roid but the one of mid that still holds hash; true
        // when that one is there.
        auto dropRows = [&](uint32_t roid, uint32_t mid, int64_t hash, bool indexable, bool keep) {
            bool kept = false;
            std::vector<std::pair<int64_t, bool>> rows;
            find.Bind(1, sent ? 1 : 0).Bind(2, dbid).Bind(3, roid);
            while (find.Step()) {
                const bool same = keep && uint32_t(find.Int(1)) == mid && find.Int(2) == hash && (find.Int(3) == 0) == indexable;
                if (keep && uint32_t(find.Int(1)) != mid)
                    whole = false;
                if (same)
                    kept = true;
                else
                    rows.emplace_back(find.Int(0), find.Int(3) == 0);
            }
            find.Reset();
            for (const auto& [doc, indexed] : rows) {
                drop.Bind(1, doc).Run();
                dead += indexed ? 1 : 0;
            }
            return kept;
        };
        for (const MailTextRecord& record : records) {
            const bool indexable = MailTextIndex::FoldText(record.text, folded);
            const int64_t hash = int64_t(HashText(indexable ? folded : record.text));
            if (!dropRows(record.roid, record.mid, hash, indexable, true))
                writer.Add(sent, dbid, record, indexable, folded, hash);
        }
        for (const uint32_t roid : others)
            dropRows(roid, 0, 0, false, false);
        if (dead != 0)
            AddGarbage(dead);
        StoreVersion(sent, dbid, whole ? key : nullptr);
        Exec(m_db, "COMMIT");
    }

    void StoreVersion(bool sent, uint32_t dbid, const WorkIndexKey* key)
    {
        if (key != nullptr) {
            Statement version(m_db, "INSERT OR REPLACE INTO files(sent, dbid, device, inode, size, mtime, mtimens, counter) "
                                    "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
            version.Bind(1, sent ? 1 : 0).Bind(2, dbid).Bind(3, int64_t(key->device)).Bind(4, int64_t(key->inode))
                .Bind(5, key->size).Bind(6, key->modifySeconds).Bind(7, key->modifyNanoseconds)
                .Bind(8, int64_t(key->changeCounter))
                .Run();
        } else {
            Statement version(m_db, "DELETE FROM files WHERE sent = ?1 AND dbid = ?2");
            version.Bind(1, sent ? 1 : 0).Bind(2, dbid).Run();
        }
    }

    // A new row of a record and its text.
    class RowWriter {
    public:
        explicit RowWriter(sqlite3* db)
            : m_db(db),
              m_add(db, "INSERT INTO mails(sent, dbid, roid, mid, hash, scan, seen) VALUES(?1, ?2, ?3, ?4, ?5, ?6, 1)"),
              m_words(db, "INSERT INTO words(rowid, t) VALUES(?1, ?2)")
        {
        }
        void Add(bool sent, uint32_t dbid, const MailTextRecord& record, bool indexable, const HString& folded, int64_t hash)
        {
            m_add.Bind(1, sent ? 1 : 0).Bind(2, dbid).Bind(3, record.roid).Bind(4, record.mid).Bind(5, hash)
                .Bind(6, indexable ? 0 : 1)
                .Run();
            if (indexable)
                m_words.Bind(1, sqlite3_last_insert_rowid(m_db)).Bind(2, folded).Run();
            platform::FaultStep("textindex.mail", {sent ? 1 : 0, dbid, record.roid});
        }

    private:
        sqlite3* m_db;
        Statement m_add;
        Statement m_words;
    };

    sqlite3* m_db;
    uint32_t m_aid;
    int32_t m_budgetMs;
    std::chrono::steady_clock::time_point m_start;
};

// The live documents; -1 when the dead ones have grown so many that the
// index is better made anew.
int64_t CountLiveDocuments(sqlite3* db)
{
    Statement garbage(db, "SELECT (SELECT value FROM meta WHERE name = 'garbage'), (SELECT count(*) FROM mails)");
    if (!garbage.Step())
        return 0;
    return garbage.Int(0) > garbage.Int(1) + kGarbageSlack ? -1 : garbage.Int(1);
}

// Runs work on the open index; a failure is logged and the index given up
// for this run (a damaged one removed, to be made anew).
template <typename Work>
bool WithIndex(uint32_t aid, Work work, bool counted = true)
{
    const HString path = MailTextIndex::PathOf(aid);
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            IndexFile index(path);
            const int64_t live = counted ? CountLiveDocuments(index.Db()) : 0;
            if (live < 0)
                throw IndexError(SQLITE_NOTADB);
            work(index, live);
            return true;
        } catch (const IndexError& error) {
            Log(sqlite3_errstr(error.code), path.GetText());
            if (!IsDamage(error.code) || attempt == 1)
                return false;
            RemoveIndexFiles(path);
        } catch (const std::exception& error) {
            // The mail files could not be read: the search reads them itself.
            Log("left out", error.what());
            return false;
        }
    }
    return false;
}

int CharLength(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead < 0xE0)
        return 2;
    if (lead >= 0xE0 && lead < 0xF0)
        return 3;
    if (lead >= 0xF0 && lead < 0xF5)
        return 4;
    return 0;
}

// Walks the characters of a folded text, each start to at; false for text
// that is no well-formed UTF-8 or holds a NUL.
template <typename At>
bool WalkCharacters(const unsigned char* p, int length, At at)
{
    for (int i = 0; i < length;) {
        // Plain ASCII eight bytes at a time (a NUL is no character here).
        if (i + 8 <= length) {
            uint64_t word;
            std::memcpy(&word, p + i, 8);
            if ((word & 0x8080808080808080ull) == 0 && ((word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull) == 0) {
                for (int k = 0; k < 8; ++k)
                    at(i + k);
                i += 8;
                continue;
            }
        }
        const int n = CharLength(p[i]);
        if (n == 0 || p[i] == 0 || i + n > length)
            return false;
        for (int k = 1; k < n; ++k)
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
        at(i);
        i += n;
    }
    return true;
}

// The characters of a folded text (byte offsets of each start), or false
// for text that is no well-formed UTF-8 or holds a NUL.
bool SplitCharacters(const HString& text, std::vector<int>& starts)
{
    return WalkCharacters(reinterpret_cast<const unsigned char*>(text.GetText()), text.GetLength(),
                          [&starts](int i) { starts.push_back(i); });
}

}  // namespace

HString MailTextIndex::PathOf(uint32_t aid)
{
    HMailApplication mailApp(aid);
    HString dir;
    mailApp.MakeMailDirName(dir);
    HString path = HLRInner::GetDataPath();
    path += "/";
    path += dir;
    path += "/msearchindex.db";
    return path;
}

bool MailTextIndex::FoldText(const HString& text, HString& out)
{
    std::string folded(text.GetText() != nullptr ? text.GetText() : "", size_t(text.GetLength()));
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    out = HString(folded.c_str(), int(folded.size()));
    return WalkCharacters(reinterpret_cast<const unsigned char*>(folded.data()), int(folded.size()), [](int) {});
}

std::vector<HString> MailTextIndex::QueriesOf(const HSearch& keyword)
{
    std::vector<HString> terms;
    const StringList& list = keyword.GetSearchTerms();
    if (list.GetCount() == 0) {
        terms.push_back(keyword.GetSearchText());
    } else {
        for (HPosition pos = list.GetHeadPosition(); pos != nullptr;)
            terms.push_back(*list.GetNext(pos));
    }
    std::vector<HString> queries;
    for (const HString& term : terms) {
        HString folded;
        std::vector<int> starts;
        if (!FoldText(term, folded) || !SplitCharacters(folded, starts) || starts.size() < 3)
            continue;
        starts.push_back(folded.GetLength());
        std::set<std::string> trigrams;
        const size_t count = starts.size() - 3;  // trigrams in the term
        const size_t step = count > kMostTrigrams ? (count + kMostTrigrams - 1) / kMostTrigrams : 1;
        for (size_t i = 0; i < count; i += step)
            trigrams.insert(std::string(folded.GetText() + starts[i], size_t(starts[i + 3] - starts[i])));
        // The last trigram too, so that a sampled term still ends where it ends.
        trigrams.insert(std::string(folded.GetText() + starts[count - 1], size_t(starts[count + 2] - starts[count - 1])));
        std::string query;
        for (const std::string& trigram : trigrams) {
            if (!query.empty())
                query += " AND ";
            query += '"';
            for (char c : trigram) {
                if (c == '"')
                    query += '"';
                query += c;
            }
            query += '"';
        }
        queries.emplace_back(query.c_str(), int(query.size()));
    }
    return queries;
}

void MailTextIndex::Prepare(uint32_t aid, const HSearch& keyword, int32_t budgetMs, MailTextNarrowing& out)
{
    out = MailTextNarrowing();
    const std::vector<HString> queries = QueriesOf(keyword);
    if (queries.empty() || aid == 0)
        return;
    MailTextNarrowing narrowing;
    bool common = false;
    const bool done = WithIndex(aid, [&](IndexFile& index, int64_t live) {
        narrowing = MailTextNarrowing();
        common = false;
        narrowing.m_allCovered = Refresher(index, aid, budgetMs).Run(narrowing.m_covered, &MailTextNarrowing::FileKey);
        std::string match;
        for (const HString& query : queries) {
            if (!match.empty())
                match += " AND ";
            match += "(";
            match += query.GetText();
            match += ")";
        }
        // A keyword most mails hold leaves too little to skip for what
        // gathering its mails costs: the search reads them all.
        const int64_t most = std::max<int64_t>(kFewestWorthNarrowing, live / kNarrowingShare);
        Statement found(index.Db(), "SELECT m.mid, m.sent, m.dbid, m.roid FROM words JOIN mails m ON m.doc = words.rowid "
                                    "WHERE words MATCH ?1 LIMIT ?2");
        found.Bind(1, HString(match.c_str(), int(match.size()))).Bind(2, most + 1);
        auto keep = [&narrowing](Statement& row) {
            narrowing.m_mails.insert(uint32_t(row.Int(0)));
            narrowing.m_records.insert(MailTextNarrowing::RecordKey(row.Int(1) != 0, uint32_t(row.Int(2)), uint32_t(row.Int(3))));
        };
        int64_t rows = 0;
        while (found.Step()) {
            if (++rows > most) {
                common = true;
                return;
            }
            keep(found);
        }
        Statement scanned(index.Db(), "SELECT mid, sent, dbid, roid FROM mails WHERE scan = 1");
        while (scanned.Step())
            keep(scanned);
    });
    if (!done || common)
        return;
    narrowing.m_active = true;
    out = std::move(narrowing);
}

bool MailTextIndex::Refresh(uint32_t aid, int32_t budgetMs)
{
    std::unordered_set<uint64_t> covered;
    bool all = false;
    const bool done = WithIndex(aid, [&](IndexFile& index, int64_t) {
        covered.clear();
        all = Refresher(index, aid, budgetMs).Run(covered, &MailTextNarrowing::FileKey);
    });
    return done && all;
}

void MailTextIndex::Remove(uint32_t aid) { RemoveIndexFiles(PathOf(aid)); }

namespace {

// "<data path>/mail<aid>/m<aid>r<dbid>.odbx" (s: sent mails): the parts,
// or false for any other file.
bool ParseDataFilePath(const char* path, uint32_t& aid, bool& sent, uint32_t& dbid)
{
    const char* base = std::strrchr(path, '/');
    base = base != nullptr ? base + 1 : path;
    unsigned a = 0;
    unsigned d = 0;
    char kind = 0;
    int used = 0;
    if (std::sscanf(base, "m%u%c%u.odbx%n", &a, &kind, &d, &used) != 3 || used == 0 || base[used] != '\0' ||
        (kind != 'r' && kind != 's') || a == 0 || d == 0)
        return false;
    std::string folder(path, size_t(base - path));
    std::string expected("mail");
    expected += std::to_string(a);
    expected += "/";
    if (folder.size() < expected.size() || folder.compare(folder.size() - expected.size(), expected.size(), expected) != 0)
        return false;
    aid = a;
    sent = kind == 's';
    dbid = d;
    return true;
}

bool IsMailDataFile(const char* path)
{
    uint32_t aid = 0;
    bool sent = false;
    uint32_t dbid = 0;
    return path != nullptr && ParseDataFilePath(path, aid, sent, dbid);
}

size_t g_commitsPerFollow = 1;

}  // namespace

void MailTextIndex::FollowWriters(size_t commitsPerFollow)
{
    g_commitsPerFollow = std::max<size_t>(1, commitsPerFollow);
    HSQLiteDatabase::SetCommitWatch(&IsMailDataFile);
    HLRInner::SetAfterCloseAll(&MailTextIndex::FollowCommits);
}

void MailTextIndex::FollowCommits()
{
    // A system without the mail group has no mail files to follow, and what
    // follows a close never fails it.
    HLRInner* group = nullptr;
    try {
        group = &GetMailDBGroup();
    } catch (const HException&) {
        return;
    }
    // The mail files this process still has open stay as they are: the
    // notes wait for the close of them all.
    if (!group->GetEntries().empty())
        return;
    if (HSQLiteDatabase::CountCommitNotes() < g_commitsPerFollow && !HSQLiteDatabase::IsFinalCommitPhase())
        return;
    std::vector<HSQLiteDatabase::CommitNote> notes = HSQLiteDatabase::TakeCommitNotes();
    if (notes.empty())
        return;
    struct Run {
        uint32_t aid;
        bool sent;
        uint32_t dbid;
        HSQLiteDatabase::CommitNote note;
    };
    std::vector<Run> runs;
    std::unordered_map<std::string, size_t> lastRun;
    for (HSQLiteDatabase::CommitNote& note : notes) {
        Run run;
        if (!ParseDataFilePath(note.path.c_str(), run.aid, run.sent, run.dbid))
            continue;
        HString name;
        if (DataFilePath(run.aid, run.sent, run.dbid, name).Compare(note.path.c_str()) != 0)
            continue;  // another data path's file
        auto last = lastRun.find(note.path);
        if (last != lastRun.end()) {
            HSQLiteDatabase::CommitNote& joined = runs[last->second].note;
            if (joined.inode == note.inode && joined.device == note.device && joined.counterKnown &&
                note.counterKnown && joined.counterAfter == note.counterBefore) {
                joined.oids.insert(joined.oids.end(), note.oids.begin(), note.oids.end());
                // The later write of a record wins; one the later commit
                // wrote without its bytes kept is read back.
                for (const uint32_t oid : note.oids) {
                    auto bytes = note.records.find(oid);
                    if (bytes != note.records.end())
                        joined.records[oid] = std::move(bytes->second);
                    else
                        joined.records.erase(oid);
                }
                joined.counterAfter = note.counterAfter;
                continue;
            }
        }
        run.note = std::move(note);
        lastRun[run.note.path] = runs.size();
        runs.push_back(std::move(run));
    }
    std::set<uint32_t> aids;
    for (const Run& run : runs)
        aids.insert(run.aid);
    for (const uint32_t aid : aids) {
        // Without an index there is nothing to follow: the next search
        // makes it.
        struct stat status;
        if (stat(PathOf(aid).GetText(), &status) != 0)
            continue;
        try {
            WithIndex(
                aid,
                [&](IndexFile& index, int64_t) {
                    Refresher refresher(index, aid, -1);
                    for (const Run& run : runs)
                        if (run.aid == aid)
                            refresher.Follow(run.sent, run.dbid, run.note);
                },
                false);
        } catch (const HException&) {
            Log("changes not followed", PathOf(aid).GetText());
            GetMailDBGroup().CloseAll();
        } catch (const std::exception& error) {
            Log("changes not followed", error.what());
            GetMailDBGroup().CloseAll();
        }
    }
}

bool MailTextIndex::Rebuild(uint32_t aid)
{
    Remove(aid);
    return Refresh(aid, -1);
}
