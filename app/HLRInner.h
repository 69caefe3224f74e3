#pragma once
// HLRInner: the registry of the small database files that one kind of
// workspace data is spread over (one group each for the address books, the
// form databases, the mail applications and the other workspace data). A
// request opens a file of a group at most once, keeps it open until the end
// of the run (or until a caller closes it early), and the group commits the
// files opened for writing at the end. Deletions of database files and of
// file folders are queued and carried out only by a commit, so that a failed
// request deletes nothing.
//
// Paths (the data path is the system object's "DataPath"):
//   database file  <data path>/<folder>/<key>.odbx   (key: name in lower case)
//   file folder    <user data directory>lr/file/<folder>/<key>
// With the full-path flag the folder is a directory path and the file is
// <folder>/<key> without a suffix.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/HString.h"
#include "objdb/HObject.h"
#include "objdb/HSQLiteDatabase.h"

// An open database file of a group: the folder as the caller named it, the
// lower-cased file name and the mode of the first open (1 read, 2 write).
class HLRInnerEntry : public HSQLiteDatabase {
public:
    HLRInnerEntry(const char* folder, const char* key, int32_t mode, bool fullPath);
    ~HLRInnerEntry() override;

    const HString& GetFolder() const { return m_folder; }
    const HString& GetKey() const { return m_key; }
    int32_t GetOpenMode() const { return m_openMode; }
    bool IsFullPath() const { return m_fullPath; }
    // The hash of folder and key with ASCII letters folded (NameHash).
    uint32_t GetNameHash() const { return m_nameHash; }
    // Entries are numbered in the order they were made (KeepOpenScope).
    uint64_t GetSerial() const { return m_serial; }

    // The hash of a folder and a file name that equal ones (without regard
    // to ASCII case) share: a look-up among the open entries, which runs
    // many times a request, compares the names of the one entry whose hash
    // matches instead of those of every entry.
    static uint32_t NameHash(const char* folder, const char* name);

private:
    friend class HLRInner;
    HString m_folder;
    HString m_key;
    int32_t m_openMode;
    bool m_fullPath;
    uint32_t m_nameHash;
    uint64_t m_serial;
};

class HLRInner : public HObject {
public:
    enum : int32_t { kModeRead = 1, kModeWrite = 2 };

    HLRInner();
    // While one lives, the files of the group opened for writing join the
    // connection of one file of it (folder, name), which the caller opens
    // for writing first, so that what a step wrote into any of them becomes
    // durable in one atomic commit (the first close among them, with a
    // super-journal) instead of file by file: a step whose rows and whose
    // own progress mark lie in several files is stored whole or not at all.
    // A file past the connection's limit of attached files opens alone, so
    // a step checks TogetherRoom before it opens more; files of other
    // groups open alone too.
    class CommitTogetherScope {
    public:
        CommitTogetherScope(HLRInner& group, const char* folder, const char* name);
        ~CommitTogetherScope();
        CommitTogetherScope(const CommitTogetherScope&) = delete;
        CommitTogetherScope& operator=(const CommitTogetherScope&) = delete;

    private:
        HLRInner& m_group;
        HString m_folder;
        HString m_name;
    };
    // While alive, Close and CloseIfRead of every group leave open each
    // entry that was open when the scope began. A walk that reads records
    // file by file and closes each file after it, to hold few at once,
    // runs inside one: a file the caller had open before stays open, and
    // with it the objects the caller still holds from it.
    class KeepOpenScope {
    public:
        KeepOpenScope();
        ~KeepOpenScope();
        KeepOpenScope(const KeepOpenScope&) = delete;
        KeepOpenScope& operator=(const KeepOpenScope&) = delete;

    private:
        uint64_t m_previous;
    };
    // How many more files may still join the scope's connection; -1
    // outside a scope or before its file is open for writing.
    int32_t TogetherRoom();
    // Closes every entry (without committing) and drops both queues without
    // deleting anything.
    ~HLRInner() override;
    HLRInner(const HLRInner&) = delete;
    HLRInner& operator=(const HLRInner&) = delete;

    using HObject::GetObject;

    // The open entry of folder and name (compared without regard to case),
    // opened through the system object on first use. The mode of the first
    // open stays, except that a write open of an entry opened for reading
    // opens it again for writing in place (HSQLiteDatabase::
    // ReopenForWriting): the objects handed out from it before stay alive,
    // and stay its objects when the file did not change in between; when
    // that open fails they stay alive (readable, their file closed) until
    // the group ends. With changes of it in memory that cannot be
    // committed, HServerException 403. Null for a blank folder or name, a name that would leave
    // its folder, or a missing file; the open's own errors (HServerException
    // 401, 102) pass through.
    HLRInnerEntry* Open(const char* folder, const char* name, int32_t mode, bool fullPath = false);
    // The root object stored under the lower-cased name; when the file has
    // none, the entry is closed and forgotten and the answer is null.
    HObject* OpenRoot(const char* folder, const char* name, int32_t mode, bool fullPath = false);
    // The same for a store that treats a missing or unreadable file as
    // absent: the open's errors 401 and 102 give null too.
    HObject* OpenRootOrNull(const char* folder, const char* name, bool write);
    static int32_t ModeFor(bool write) { return write ? kModeWrite : kModeRead; }
    // The object of that id in the file, or null.
    HObject* GetObject(const char* folder, const char* name, uint32_t oid, int32_t mode, bool fullPath = false);
    // Closes the entry; false when it was not open or a KeepOpenScope
    // keeps it. Closing an entry opened
    // for writing commits what earlier commits wrote into it (objects
    // changed since the last commit are dropped, as a request that failed
    // needs): when that fails the
    // failure is logged and thrown as HServerException 403, and every later
    // commit of the run fails too (HSQLiteDatabase::HasCommitFailed).
    bool Close(const char* folder, const char* name);
    // Closes the entry only when it was opened for reading; an entry opened
    // for writing keeps its changes for the commit and stays open. False
    // when nothing was closed.
    bool CloseIfRead(const char* folder, const char* name);
    // Whether the entry is open (compared without regard to case).
    bool IsOpen(const char* folder, const char* name);
    // Whether it is open for writing.
    bool IsOpenForWriting(const char* folder, const char* name);
    // Closes every entry; a failed close of a written one (see Close) is
    // thrown as HServerException 403 once all are closed.
    void CloseAll();
    // The same, one file after another, the lowest rank of their key first
    // (one rank in the order opened), calling closed after each. Closing is
    // what makes a file's written changes durable, so a change spread over
    // several files becomes durable in an order its recovery can rely on.
    void CloseAll(const std::function<int(const HString& key)>& rank, const std::function<void()>& closed);
    // Work run after every CloseAll that closed its files without a failure
    // (not again from inside that work): what follows the files just
    // committed, once this process no longer holds them. It must not throw.
    static void SetAfterCloseAll(void (*work)());
    // Commits the entries opened for writing (with all: every entry not
    // opened for reading), then deletes the queued files (with mirror: each
    // file's ".mrr" mirror first) and folders. A failed commit is logged
    // through the system object and thrown as HServerException 403; the
    // queues then stay.
    void Commit(bool all, bool mirror);
    // A new, empty database (any existing file is replaced) whose only
    // object is the root "Object" under the lower-cased name; with
    // fileFolder its file folder is made too. False for a blank folder or
    // name or when the file cannot be made (nothing left behind);
    // HLRException 22003 when a folder cannot be created. The new file is
    // not opened.
    bool CreateDatabase(const char* folder, const char* name, bool fileFolder);
    // The database made on first use: CreateDatabase, but a file that is
    // there already (another request made it a moment ago) is kept and
    // counts as made.
    bool CreateMissingDatabase(const char* folder, const char* name);
    // Queues the database file, its mirror when one exists and, with
    // fileFolder, its file folder for deletion at the next commit.
    void RemoveDatabase(const char* folder, const char* name, bool fileFolder);
    void AddRemoveDir(const char* path);
    // <data path>/<folder>/<key>.odbx; creates <data path>/<folder>
    // (HLRException 22003 when it cannot).
    void GetDatabasePath(const char* folder, const char* name, HString& out);
    // <user data directory>lr/file/<folder>/<key>; creates the part up to
    // the folder (HLRException 22003 when it cannot).
    void GetFileDir(const char* folder, const char* name, HString& out);

    // The data path: the system object's "DataPath" when it answers one
    // (the application object; a viewed storage changes it), else the data
    // folder of the user data directory.
    static HString GetDataPath();

    // A number that changes whenever a group is made or destroyed (as when
    // a system object, whose parts the groups are, comes or goes): a caller
    // may keep a group it looked up for as long as this stays the same and
    // the system object is the same.
    static uint64_t GetGeneration();
    // A number that changes whenever a file of the group is closed,
    // committed, reopened for writing or made anew: a root object looked up
    // before may be gone, so a caller that keeps roots (HMailApplication)
    // looks them up again once it changed.
    uint64_t GetChangeCount() const { return m_changes; }

    const std::vector<std::unique_ptr<HLRInnerEntry>>& GetEntries() const { return m_entries; }
    const std::vector<HString>& GetRemoveFiles() const { return m_removeFiles; }
    const std::vector<HString>& GetRemoveDirs() const { return m_removeDirs; }

private:
    // Opens the entry's file in mode through the system object; false for a
    // missing file.
    bool OpenEntry(HLRInnerEntry& entry, int32_t mode);
    // Takes the entry at index off the open ones; it lives, with the objects
    // it handed out, as long as the group.
    void Retire(size_t index);
    // The open entry of folder and name (without regard to ASCII case).
    HLRInnerEntry* Find(const char* folder, const char* name, size_t* index);
    // The file the group's write opens join (CommitTogetherScope); null
    // outside a scope or while it is not open for writing.
    HLRInnerEntry* TogetherOwner();
    HString m_togetherFolder;
    HString m_togetherName;
    static void NameDamagedApplication(const char* folder, bool fullPath);
    // Closes one entry; false when it was written and its close failed.
    static bool CloseEntry(HLRInnerEntry& entry);
    // CreateDatabase (replace) and CreateMissingDatabase (keep).
    bool MakeDatabase(const char* folder, const char* name, bool fileFolder, bool replace);

    std::vector<std::unique_ptr<HLRInnerEntry>> m_entries;
    // Entries whose reopen for writing failed (Retire): closed, kept for
    // the objects they handed out.
    std::vector<std::unique_ptr<HLRInnerEntry>> m_retired;
    std::vector<HString> m_removeFiles;
    std::vector<HString> m_removeDirs;
    uint64_t m_changes = 0;
};
