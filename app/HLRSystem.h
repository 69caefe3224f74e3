#pragma once
// HLRSystem: the application object, the one system object of the process.
// On top of the general system object (users, log-in, sessions) it holds
// the two system databases of the application ("lr", read-only unless a
// request or script asks otherwise; "personal", one file per user), the
// four groups of per-workspace data files, and the root objects templates
// and commands reach by name ("lr", "personal", "Users", "Groups",
// "Profile", "WorkSpace", "LogConfig", "Command", "CustomerDB" ...).
//
// At the end of a request Commit writes what the request may write (a
// database's open mode decides: 0 writable only in a POST, 1 read-only, 2
// read-write) and, in a writable request, deletes the personal data of the
// users removed during it. Close forgets everything of the run.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/HString.h"
#include "system/HGeneralSystem.h"
#include "server/HApplicationHooks.h"
#include "server/HCommonAuth.h"
#include "system/HMIMEFile.h"
#include "objdb/HTmpObject.h"

#include "app/HLRAccessLog.h"
#include "app/HLRGroupware.h"
#include "app/HLRInner.h"
#include "app/HLRInstallation.h"
#include "app/HLRProfile.h"
#include "app/HLRServices.h"
#include "app/HLRRemovedUsers.h"
#include "app/HLRSystemAdmin.h"
#include "app/HLRSystemScript.h"
#include "app/HLRUser.h"

class HLRServer;
class HLRSystem;
class HLRWorkSpace;
class HDatabase;
class HStdioFile;

// The command object ("Command") lives in the commands library, which is
// built on this one; the program entry registers a maker for it so that the
// application object can own one without naming its class. The maker is
// handed the application object the command serves.
class HLRSystem;
using HLRCommandFactory = std::unique_ptr<HObject> (*)(HLRSystem& system);
void SetLRCommandFactory(HLRCommandFactory factory);
// Likewise the searches ("MailSearch", "FormSearch", "CustomerSearch"),
// which live in the search library: the maker answers the search of a name
// for the application object that will own it, or null for one that does
// not exist.
using HLRSearchFactory = std::unique_ptr<HObject> (*)(const char* name, HLRSystem& system);
void SetLRSearchFactory(HLRSearchFactory factory);

class HLRSystem : public HGeneralSystem, public HApplicationHooks {
public:
    enum DatabaseIndex : int32_t { kSystemDatabase = 0, kPersonalDatabase = 1 };

    // Names the databases ("user", "lr" mode 1, "personal" mode 2); the
    // application's folders, file root, administrator file, logs and write
    // order are set by the wiring that makes the object (program/Wiring.h).
    // The stores above come from services (not owned; the wiring's root
    // unless a test hands its own), which outlives the object.
    explicit HLRSystem(const HLRServices& services = GetWiredServices());
    // The database entries go without commit.
    ~HLRSystem() override;

    // ---- overrides -------------------------------------------------------------
    // Page variables: page flags, log-in state, data paths, the file names
    // of the administrator batch files, page-name tests and the form ticket
    // check "IsPost" (HServerException 10103 for a POST whose "CSRFTicket"
    // is not the session's form key). Anything else as the general system
    // object answers it.
    const HValue& GetProperty(const char* name) override;
    // "IsHeader", "NoHeader", "Print", "ReplyString"; "SSLDetail" and
    // "ErrorDetail" append a request argument of that name.
    int SetProperty(const char* name, const HValue& value) override;
    // Root objects by name, without regard to case (see the .cpp).
    HObject* GetObject(const char* name) override;
    // The command object ("Command") the wiring's maker built; null without
    // a maker.
    HObject* GetCommandObject() const { return m_command.get(); }
    // The application's server, handed in by whoever attaches this object
    // to it (not owned; null without one): the "System" object's steps that
    // are the server's (the default workspace, the API arguments) go there.
    HLRServer* GetAppServer() const { return m_appServer; }
    void SetAppServer(HLRServer* server) { m_appServer = server; }
    // This object and its server, for the common authentication of the
    // request (server/HCommonAuth.h).
    HCommonAuthRun GetCommonAuthRun();
    void Commit() override;
    void Close() override;
    // Closes every database of the run (the session and the logged-in user's
    // id stay; the user's object is fetched again on its next use), so that
    // nothing is held while the run waits, e.g. on a mail server. Changes not
    // committed before are lost.
    void CloseDatabases();
    bool CheckPoint(const char* name) override;
    bool GetPrintText(HString& out, const char* text) override;
    bool CloseDatabase(const char* name) override;
    // "user", "lr", "personal" (any case); null otherwise.
    HDatabaseEntry* FindDatabase(const char* name) override;
    HObject* CreateObject(const char* className, const char* databaseName) override;
    HObject* GetObjectById(uint32_t oid, const char* databaseName, int32_t id) override;
    HDatabase* GetSharedConnection(HDatabase* db) override;
    const char* GetSessionCookieName() override;
    bool RemoveThumbnails(const char* relative, bool retry) override;
    void OnUserRemoved(HObject* user) override;
    void OnAllUsersRemoved() override;
    // The application's script methods (HLRSystemScript.cpp); other names
    // as the general system object answers them.
    const HValue& CallMethod(const char* name, HArgs& arguments) override;
    // One raw LF byte into the response, past the text-mode output.
    bool WriteRawLineFeed() override;
    // A link to the compose page of the request's mail application; in print
    // mode or inside a storage the escaped address alone.
    bool MakeMailLink(HString& out, const char* address) override;

    // ---- log-in (HLRSystemLogin.cpp) -------------------------------------------
    // A valid administrator password log-in, by a logged-in administrator
    // user when administrator users exist.
    bool IsAdministratorLoggedIn() override;
    int GetAdminLoginState() override;
    // The session's log-in, then single sign-on through the common
    // authentication cookies when it is enabled.
    void CheckLogin() override;
    bool DoLoginAction(const char* action) override;
    // The administrator password log-in (101 in cloud mode or without a
    // session), with its access log row.
    void AdminLogin() override;
    void Logout() override;
    // The system root's "PwdLen" (0 when missing).
    int32_t GetMinimumPasswordLength() override;
    // The user's personal database and folders (402 when it cannot be
    // opened afterwards).
    void CreateUserData(HObject* user) override;
    // The user's own file (or the folder a new one is made in) comes first
    // in the order of write locks: a log-in that holds the shared files
    // already takes it in its rank (TakeInOrder).
    void PrepareUserFiles(uint32_t uid) override;
    // With "LoginMethod" 0 the cookie "LRLOGINID" remembers the user.
    void WriteLoginToSession(uint32_t uid, const char* token, bool keepSession) override;
    void AfterLogin(bool success) override;
    // Marks the page an administrator page; the administrator password
    // log-in, and outside a maintenance window an administrator user
    // (HLRException 22032, the session is destroyed).
    void RequireAdminLogin() override;
    // One error-log line per request while no administrator password is set
    // and the administrator's rights are used.
    void WarnIfNoAdminPassword();

    // ---- server hooks ------------------------------------------------------------
    void SetMaintenanceWindow(bool inside) override { m_maintenanceWindow = inside ? 1 : 0; }
    bool IsMaintenanceWindow() const { return m_maintenanceWindow != 0; }
    // The site URL goes to the system root's "URL" when it is empty, and
    // only for a request of the logged-in administrator (a stored password):
    // an anonymous request must not fix the host of notification links.
    void StoreFirstSiteURL() override;
    bool AppendErrorLog(const char* text) override;
    bool MayEnterWorkSpace(uint32_t wid) override;
    // "URL" of the system root := the program's URL followed by "?".
    void StoreSiteURL();

    // ---- added virtual operations ------------------------------------------
    // With a storage id set, attachment paths resolve inside that storage.
    void AfterArguments() override;
    // Whether uid counts as an administrator, by the administrator lists
    // (everybody while no listed administrator exists).
    virtual bool IsAdminUser(uint32_t uid);
    // The stored data is older than this build understands ("Version" < 50).
    bool NeedsDataUpgrade() override;
    // Removes "<user dir>lr/thumbnail" with its contents (retry: up to five
    // attempts 100 ms apart); true when it is gone.
    virtual bool RemoveThumbnailDirectory(bool retry);

    // ---- administrators, access checks and services (HLRSystemAdmin.cpp) ---
    HLRAdministrators& GetAdministrators() { return m_administrators; }
    // Either administrator list is not empty.
    bool HasAdminEntries() override;

    // Access checks: a log-in, a current workspace (22038) and, for the
    // application checks, that application present and enabled.
    virtual HObject* CheckWorkSpaceAccess();
    virtual HObject* CheckMailAccess();
    virtual HObject* CheckFormAccess();
    virtual HObject* CheckCustomerAccess();
    virtual HObject* CheckPostAccess();
    virtual HObject* CheckTemplateAccess();
    virtual HObject* CheckReportAccess();
    virtual HObject* CheckUserAccess();

    // The installation's identity and notices (HLRInstallation.h).
    HLRInstallation& GetInstallation() { return m_installation; }

    // "<ExternalFilePath>/<relative>": where the web server publishes the
    // static files ("/krlr540" when the setting is empty).
    void MakeExternalPath(HString& out, const char* relative) override;
    // The system root's "FtsUI"; 1 when it is empty or missing.
    int IsFtsUIEnabled();
    // The thumbnail folder followed by each non-empty part; false when the
    // result could leave the thumbnail folder.
    bool MakeThumbnailPath(HString& out, const char* const parts[3]);
    // The picture of the file-data file named by parts, or its thumbnail of
    // at most 36 by 36 pixels (made once, kept under the thumbnail folder):
    // 10302 for a missing file, 101 for an unsafe path or no picture.
    virtual void WriteThumbnail(const char* type, const char* subtype, const char* const parts[3], const char* name,
                                const char* dispositionType, int32_t width, int32_t height, int32_t mode);
    // The workspaces of the system list the logged-in user may enter.
    int CountAccessibleWorkSpaces();
    // The receive logs of every mail application for this process's run
    // (on); off empties every application's stored "Log". applications:
    // the mail applications, when the caller has listed them already.
    void SetReceiveLogging(bool on, const std::vector<uint32_t>* applications = nullptr);
    bool IsReceiveLoggingOn() const { return m_receiveLogging; }
    // The stored "Log" of an application as its run read it, so that the
    // off need not open its mail file again to look.
    void NoteStoredReceiveLog(uint32_t aid, bool on) { m_storedReceiveLog[aid] = on; }
    // Removes the archive storages queued for removal; true when done.
    bool RemoveQueuedStorages();
    // Puts a maintenance window into the request arguments "SetHour",
    // "SetMinute", "EndHour", "EndMinute" (valid times only) and "Text".
    void SetMaintenanceArguments(const HTime& start, const HTime& end, const HString& message);

    // A closed entry opened read-write (its mode becomes 2); false when it
    // does not open.
    bool OpenForWriting(HDatabaseEntry& entry);
    // Opens every database of the installation once and closes it again, so
    // that the checks and repairs made on opening run over all files.
    void RestoreAllDatabases();
    // The system report as a plain-text download (script method CheckData).
    void WriteCheckDataDownload();

    // The page variables of the server settings, the static file paths and
    // the installation's state; null for any other name.
    const HValue* GetServerVariable(const char* name);
    // A JSONP key made for the request's page: the callback is a plain name
    // path, and the key "<base64 payload>:<hex HMAC-SHA-256>" carries
    // "<page>:<expiry>" signed with the single sign-on secret and not
    // expired at the request time.
    bool CheckJsonpKey(const char* key, const char* callback);

    // ---- groupware link (HLRGroupware.h) -------------------------------------------
    HLRGroupwareLink& GetGroupwareLink() { return m_groupware; }

    // ---- system report (HLRSystemReport.cpp) ----------------------------------------
    // The database check of the data folder and the installation's figures
    // (the database part only with databasesOnly), line by line into file or,
    // without one, onto standard output; true when every database passed.
    // missing: databases the installation should have and has not (paths
    // relative to the data folder, without ".odbx"), listed under
    // "[Missing database]"; any makes the result false.
    bool WriteSystemReport(HStdioFile* file, bool databasesOnly, const std::vector<HString>* missing = nullptr);
    // The report into "<user dir>check.txt".
    bool WriteSystemReportFile(bool databasesOnly, const std::vector<HString>* missing = nullptr);

    // ---- databases -------------------------------------------------------------
    // kSystemDatabase or kPersonalDatabase; true when open afterwards. The
    // personal database needs a log-in; a missing one is created.
    bool OpenSystemDatabase(int32_t index);
    // Opens the shared files in the order every request takes them (the
    // system's, the users', then the logged-in user's own), for a request
    // that let them go for long work and comes back to record its result:
    // taken in another order, two requests could each hold what the other
    // waits for.
    void OpenSharedDatabasesInOrder();
    // The shared files this request writes (those whose entry opens for
    // writing and that are not open yet), for the engine's declared writes
    // (HSQLiteDatabase::SetWriteSetProvider): taken together in one order
    // at the request's first write lock, whatever order its page opens them
    // in. The order of every process: the user's own file, then the folders
    // of the request's application and workspace, then the system's and the
    // users' files. Those two are read by every writer of an application
    // (the routine's receive, a mail's recording) while it holds the
    // application's folder: a request that writes them takes the folders of
    // the application and workspace it works in first, with them, so that
    // it never holds them while it waits for a folder whose writer waits to
    // read them.
    static void ListDeclaredWrites(void* context, std::vector<HSQLiteDatabase::DeclaredWrite>& writes);
    // The ranks every process gives each kind (HSQLiteDatabase takes the
    // lower first); an application's writers go on to its workspace's
    // customer files.
    static constexpr int32_t kOwnRank = 0;
    static constexpr int32_t kApplicationRank = 1;
    static constexpr int32_t kWorkSpaceRank = 2;
    static constexpr int32_t kSharedRank = 3;
    // The rank of a file the request did not declare, by the kinds above
    // (a user's file, an application's folder, a workspace's, the system's
    // and the users' files), -1 for any other: a request never waits for
    // one of them while it holds a file of a higher rank
    // (HSQLiteDatabase::RankOfWrite).
    static int32_t RankOfWrite(void* context, const char* path);
    // A request that goes on to write the files of another application or
    // workspace than the one it works in (a mail moved there, a workspace's
    // administration): the folder joins the writes it declares. When it
    // holds a file of a higher rank already (the system's or the users')
    // it takes the folder's turn at once when nobody holds it, or else makes
    // what it wrote so far durable and gives back every lock, so that its
    // next write lock takes them all again in the one order (records read
    // before then are gone).
    void DeclareApplicationWrite(uint32_t aid);
    void DeclareWorkSpaceWrite(uint32_t wid);
    // False for an unknown or open database.
    bool SetDatabaseMode(const char* name, int32_t mode);
    void SetOtherDatabaseMode(int32_t mode) override { m_otherDatabaseMode = mode; }
    void RefuseUnwritableChanges() override;
    int32_t GetOtherDatabaseMode() const { return m_otherDatabaseMode; }
    bool IsOtherDatabaseWritable() const;
    HDatabaseEntry& GetSystemDatabase() { return m_systemDatabase; }
    HDatabaseEntry& GetPersonalDatabase() { return m_personalDatabase; }
    // Batch runs only: the run goes on for user uid (0: for nobody), whose
    // personal database is the one opened from here on; the one open before
    // is committed and closed first. No session is touched.
    void ActForUser(uint32_t uid);
    // 0 CustomerDB, 1 FormDB, 2 MailDB, 3 CommonDB.
    HLRInner& GetDatabaseGroup(int32_t index) { return m_groups[index]; }
    // The stores and import managers the wiring handed this object.
    const HLRServices& GetServices() const { return m_services; }
    // The searches the search factory made with this object, kept for its
    // life ("MailSearch", "FormSearch", "CustomerSearch" of the pages); null
    // without a factory.
    HObject* GetMailSearch() { return m_searches[0].get(); }
    HObject* GetFormSearch() { return m_searches[1].get(); }
    HObject* GetCustomerSearch() { return m_searches[2].get(); }

    // ---- root getters of the user database ------------------------------------
    // Each is the user database root's child of that name, made when missing
    // (HServerException 401: no user database; 502: cannot be made).
    HObject* GetConnectObject();
    HObject* GetDeletedUsers();
    HObject* GetCloudRootGroup();
    HObject* GetCommonAuth();
    // The profile, loaded once for the request's workspace, user and storage.
    HLRProfile* GetProfile();
    // The request's workspace (the "Convert" workspace of the system root
    // when the request names none), or null.
    HObject* GetConvertWorkSpace();
    HObject* GetConvertStorages();

    // ---- request state ---------------------------------------------------------
    uint32_t GetWorkSpaceID() const override { return m_workSpaceId; }
    void SetWorkSpaceID(uint32_t wid) override { m_workSpaceId = wid; }
    uint32_t GetApplicationID() const override { return m_applicationId; }
    void SetApplicationID(uint32_t id) override { m_applicationId = id; }
    uint32_t GetBackID() const { return m_storageId; }
    void SetBackID(uint32_t id) override { m_storageId = id; }
    bool IsAdminPage() const { return m_adminPage != 0; }
    void SetAdminPage(bool on) { m_adminPage = on ? 1 : 0; }
    bool IsPrintMode() const { return m_print != 0; }
    void SetPrintMode(bool on) { m_print = on ? 1 : 0; }
    const std::vector<uint32_t>& GetRemovedUsers() const { return m_removedUsers.GetUIDs(); }
    HLRUsers& GetUsers() { return m_users; }
    // The user database's root list "Users" or "Groups", made when it is
    // missing: a fresh installation has neither until its first user or
    // group is added.
    HObject* GetOrCreateUserList(const char* name) { return GetUserRootChild(name, name); }
    HLRGroups& GetGroups() { return m_groups2; }
    HLRLogManager& GetLogManager() { return m_logManager; }

protected:
    friend class HLRGroupwareLink;
    friend class HLRInstallation;
    friend class HLRSystemScriptMethods;
    friend struct HLRSystemProperties;
    friend struct HLRServerVariables;
    // Opens a database of the installation (id 0); a missing file is made
    // when the entry may be written (mode 2).
    bool OpenOrCreateDatabase(HDatabaseEntry& entry);
    // The user database open (401 when it does not open).
    HDatabase* OpenUserDatabase();
    HObject* GetUserRootChild(const char* name, const char* className);
    void ApplyConvertWorkSpace();
    void ResetUsersAndGroups();
    // Commits the entry when this request may write it; 403 after logging.
    void CommitEntry(HDatabaseEntry& entry, bool writable);
    // WriteToReadOnlyDatabase when the entry's database is open read-only
    // and something of it was changed or removed.
    void RefuseChangeToReadOnly(HDatabaseEntry& entry);
    // "<user dir>lr/data" or "<user dir>lr/file", inside the viewed storage
    // when one is set.
    void MakeStoragePath(HString& out, const char* live, const char* kind) const;
    // The request's page name begins with prefix (without regard to case).
    static bool PageBeginsWith(const char* prefix);

    HDatabaseEntry m_systemDatabase;
    HDatabaseEntry m_personalDatabase;
    HLRInner m_groups[4];
    int32_t m_otherDatabaseMode = 0;
    HLRRemovedUsers m_removedUsers{*this};
    int32_t m_adminPage = 0;
    // The warning of an administrator access without a password was written.
    int32_t m_noPasswordWarned = 0;
    int32_t m_print = 0;
    int32_t m_header = 0;
    int32_t m_noHeader = 0;
    HString m_replyText;
    HMIMEFile m_mime;
    std::unique_ptr<HObject> m_command;
    HLRServer* m_appServer = nullptr;
    // One object per search, reused by every search of the run.
    std::unique_ptr<HObject> m_searches[3];
    // The request's view index ("ViewIndex"), made on first use.
    std::unique_ptr<HObject> m_viewIndex;
    const HLRServices& m_services;
    // The root of mail application aid's database; null without a mail
    // store or when it does not open.
    HObject* OpenMailTop(uint32_t aid, bool write)
    {
        return m_services.mail != nullptr ? m_services.mail->GetMailTop(*this, aid, write) : nullptr;
    }
    HLRUsers m_users;
    HLRGroups m_groups2;
    int32_t m_profileBound = 0;
    HLRProfile m_profile;
    HLRLogManager m_logManager;
    uint32_t m_workSpaceId = 0;
    uint32_t m_applicationId = 0;
    // id (the application's or workspace's own id, of rank) joins declared
    // unless it is own or 0 or there already; its existing folders are then
    // taken in order (TakeInOrder): at once when free, else every lock is
    // given back. While no file above rank is held nothing is taken here:
    // the folder's files are then in order whenever they are written, and
    // the next first write lock takes the folder with the other declared
    // writes (ListDeclaredWrites).
    void DeclareFolderWrite(std::vector<uint32_t>& declared, uint32_t id, uint32_t own, int32_t rank);
    // Paths declared late at rank: with a file above rank held, their turns
    // are taken at once when free, else every lock is given back (committed
    // and closed) so that the next write lock takes them all in the order.
    void TakeInOrder(const std::vector<std::string>& paths, int32_t rank);
    // The other applications and workspaces the request writes.
    std::vector<uint32_t> m_declaredApplications;
    std::vector<uint32_t> m_declaredWorkSpaces;
    uint32_t m_storageId = 0;
    // The batch command's receive logs are on for this process.
    bool m_receiveLogging = false;
    std::map<uint32_t, bool> m_storedReceiveLog;
    HString m_storageFileRoot;
    HValue m_answer;
    // The script methods by name (HLRSystemScript.h).
    HLRSystemScriptMethods m_scriptMethods{*this};
    int32_t m_maintenanceWindow = 0;
    HLRGroupwareLink m_groupware{*this};
    HLRAdministrators m_administrators{*this};
    HLRInstallation m_installation{*this};
};

// Whether the user may enter the workspace of the system list with that id:
// false when there is no such workspace, else its "Access" restriction.
bool CanAccessWorkSpace(uint32_t wid, uint32_t uid);

// The groupware's user database file for the link (dir, to): the user folder
// of "pq.ini" ("Server", "UserDir") for an ".odbx" file, else dir's ".odbx",
// else dir's ".odb"; out stays as it was when none exists.
void FindGroupwareDatabaseFile(const HString& dir, const char* to, HString& out);

// The check of one folder of the data directory: every file whose name
// holds ".odbx" is read through by the database loader; the names of its
// folders go to subfolders when given. False when a file is invalid or the
// folder cannot be read.
bool CheckDatabaseDirectory(const char* folder, HStdioFile* output, std::vector<HString>& invalid,
                            std::vector<HString>* subfolders);
// One file: its dates, size and verdict; false only for an invalid file
// (one the loader cannot even open is not counted as invalid).
bool CheckDatabaseFile(const char* path, HStdioFile* output, std::vector<HString>& invalid);

// The process-wide application object; HServerException 101 when the
// system object is of another class (501 when there is none).
HLRSystem& GetLRSystem();
// Makes system the application object GetLRSystem answers while it is the
// process-wide system object too (not owned; null: none). Only the wiring
// calls it, beside SetCurrentSystem (program/Wiring.h).
void SetCurrentApplicationObject(HLRSystem* system);
// A new application object for the program entry to attach to its server.
std::unique_ptr<HLRSystem> CreateLRSystem(const HLRServices& services);
