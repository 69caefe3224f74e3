#pragma once
// Sessions: data of one browser kept between requests. Each session is a
// small database file in the program's own heap format (no extension) in
// the session directory, named by the session id; a directory beside it
// named id + "files" belongs to the same session and goes with it. The id
// travels in the session cookie; the System object decides when a session
// is opened, created, saved or removed.
//
// A session lives while its file is saved at least once a day: expiry is
// judged by the file's modification time against the moment the process
// made its session manager. Requests of one browser meet only in the file,
// and only for moments: a request copies the file under a shared lock into
// a private working copy (a file in memory; where the system has none,
// ".<id>.<pid>.<n>" beside it, a name no cookie can give) and reads and
// writes that; saving writes the copy back under an
// exclusive lock only when something changed, taking over first the
// session values another request stored meanwhile that this one left as it
// found them. A session a writer holds is waited for (100 tries, 100 ms
// apart; the write back waits 10 s for readers) and then reported as busy
// (HServerException 102, "ODBName" = "session").
//
// Session ids are 48 lower-case hex digits: 16 digits of a text drawn from
// the kernel's random generator, then the MD5 of that text with a secret of
// this process appended. A session name from a request (cookie) reaches a
// path only after IsValidSessionName: nothing but letters, digits, '-', '_'
// and '.', never a leading '.', at most 128 bytes.

#include <cstdint>
#include <string>

#include "core/HException.h"
#include "core/HString.h"
#include "objdb/HOdbDatabase.h"

class HPersist;

class HSession {
public:
    HSession();
    // Closes the database when it is still open; nothing is committed.
    virtual ~HSession();
    HSession(const HSession&) = delete;
    HSession& operator=(const HSession&) = delete;

    // Copies the existing file (shared with other readers) and opens the
    // working copy read-write. False when this session is already open or
    // the open fails (error gets the cause; 11 is a file a writer holds).
    // The id becomes the path's file name.
    bool Open(const char* path, HFileException& error);
    // Creates a new file at path (which must not exist) and opens it as Open
    // does.
    bool Create(const char* path, HFileException& error);
    // Commits the working copy, writes it back when it differs from what
    // was read (HServerException 102 when the file stays busy) and, while it
    // is open, stamps the file with the program clock's now, which keeps the
    // session alive for another day.
    void Save();
    // Closes and removes the working copy; nothing is written back.
    void Close();
    // A new object of the registered class in the session database; null
    // while the database is closed; HServerException 502 when the class
    // gives no object.
    HPersist* CreateObject(const char* className);

    const HString& GetId() const { return m_id; }
    HOdbDatabase& GetDatabase() { return m_database; }
    bool IsOpen() const { return m_database.IsOpen(); }

    static constexpr int32_t kWriteWaitSeconds = 10;

    // A private copy of a session file's bytes that a database opens at
    // path: a file in memory (memoryFd its descriptor) or, where the system
    // has none, a file beside the session (memoryFd -1).
    struct WorkCopy {
        HString path;
        int memoryFd = -1;
    };
    // Makes the copy (tag ends the name of a file beside the session);
    // false when neither kind could be made.
    static bool MakeWorkCopy(const char* sessionPath, const char* tag, const std::string& bytes, WorkCopy& copy);
    // Ends the copy once its database is closed.
    static void DropWorkCopy(WorkCopy& copy);

private:
    HString m_id;
    HString m_path;
    WorkCopy m_work;
    // The session file as this request read it (or last wrote it).
    std::string m_snapshot;
    HOdbDatabase m_database;
};

// The process-wide session manager: opens, creates and expires session
// files. Every expiry test of a run compares against the same start time.
class HSessionTimer {
public:
    static constexpr int32_t kLifetime = 86400;
    static constexpr int32_t kOpenTries = 100;
    static constexpr int32_t kOpenWaitMs = 100;
    static constexpr int32_t kCreateTries = 100;

    HSessionTimer();

    // start time = now (program clock), lifetime = one day.
    void Reset();
    // False only for an existing regular file whose modification time plus
    // the lifetime is not earlier than the start time.
    bool IsExpired(const char* path) const;
    // The unexpired session of that id, opened; null for an empty or
    // invalid id, an expired (then removed) or missing file, or an open that
    // fails other than by sharing. HServerException 102 when the file stays
    // busy through every try.
    HSession* Open(const char* id);
    // The file exists and is not expired; an expired one is removed.
    bool IsAlive(const char* id);
    // The session of a given name, created when missing; null when the
    // name is invalid or neither open nor create succeeds.
    HSession* OpenOrCreate(const char* name);
    // Removes every expired session file (directories are left alone).
    void Sweep();

    int32_t GetStartTime() const { return m_startTime; }
    int32_t GetLifetime() const { return m_lifetime; }

private:
    int32_t m_startTime = 0;
    int32_t m_lifetime = kLifetime;
};

// The process-wide session manager, made (and reset) on first use.
HSessionTimer* GetSessionTimer();

// A new session with a fresh id in the session directory; null when the
// directory cannot be made, no random id can be drawn or no new file could
// be created.
HSession* CreateSession();

// Removes the session file and, only when that worked, its "files"
// directory with everything in it. Invalid ids are ignored.
void RemoveSession(const char* id);

// A fresh session id (48 lower-case hex digits). Throws HServerException
// 101 when the kernel's random generator fails.
void NewSessionId(HString& out);

// Letters, digits, '-', '_' and '.', not starting with '.', 1 to 128 bytes:
// the only names that may become a session file name.
bool IsValidSessionName(const char* name);

// The session directory (GetSessionDirectory of the system's directories)
// followed by '/' and the id.
HString MakeSessionPath(const char* id);
