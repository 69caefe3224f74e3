#pragma once
// HMailApplication: one mail application for one change (a receive batch,
// the action of a request, a batch step). Made once where the change
// enters and handed down, it finds the "MailDB" group once and keeps the
// roots of the files it opened ("mail", "mindex", "mworkindex", the data
// files it reached), so that the many look-ups of a change do not find the
// group, make the file names and fetch the roots again each time.
//
// A root dies with its file's close, and a commit may close or reopen the
// files of the group: the handle never hands out a root from before the
// group's last close or commit (HLRInner::GetChangeCount), it opens the
// file again once instead. A root taken for reading serves a read only; a
// write asks the group, which reopens the file for writing.
//
// The contract of the accessors is that of mailstore/MailDatabases.h:
// Get... create a missing child object and raise the stated error when the
// file or a required entry is missing, Find... answer null, and the write
// flag opens a file read-write.
//
// A handle that found the group itself finds it again when groups were
// made or destroyed (another system object); one that was handed the group
// must not outlive it. A handle made with the system object of the run
// takes the group and everything else of the run (the workspace shown, the
// archive storage shown, the session, the error details) from it, and must
// not outlive it either.

#include <cstdint>
#include <vector>

#include "core/HDateTime.h"
#include "core/HItems.h"
#include "core/HString.h"
#include "mailstore/MailAccess.h"
#include "mailstore/MailAccounts.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailFolders.h"
#include "mailstore/MailSettings.h"

class HLRInner;
class HLRSystem;
class HObject;

class HMailApplication {
public:
    explicit HMailApplication(uint32_t id);
    // With the group the caller found (the "MailDB" group of the system).
    HMailApplication(uint32_t id, HLRInner& group);
    // With the system object of the run, whose mail group it uses.
    HMailApplication(uint32_t id, HLRSystem& system);

    // The application's "MailDB" group; HServerException 501 without one.
    HLRInner& Group();
    // The system object of the run the handle was made for.
    HLRSystem& System();
    // The folder of the application's files, "mail<N>".
    const HString& DirName();

    const uint32_t aid;

    // ---- members (generated) ----
    // ==== access rights (MailAccess.cpp) ==================================================
    // Writes one right; HLRException 22131 / 22130 / 22135 (nothing of that
    // right written) when a listed user does not pass the wider row, 22235
    // without the workspace, 22211 without the application.
    void SetMailAccessRight(HLRMailRight right, const HLRMailAccessRight& value);
    // The five rights in the order of the table.
    void SetMailAccess(const HLRMailAccessRight (&rights)[5]);
    // True when the application or its workspace is missing, or the user fails
    // "Access" of either.
    bool IsMailAccessDisable(uint32_t uid);
    // The user passes "Access" of the workspace and "Access" and
    // "AccessModify" of the application (false when either is missing).
    bool IsMailAccessModify(uint32_t uid);
    // The user passes "Access" of the workspace and of the application and the
    // application's row of that right; sending also needs "AccessModify".
    // Changing, deleting and sending are refused while an archive storage is
    // shown (the system's "StorageID").
    bool IsMailRightUser(uint32_t uid, HLRMailRight right);
    // The computed flag of the application in the current workspace's view
    // ("IsAccessDelete", "IsAccessSend", "IsAccessFile"); false when absent.
    bool IsMailViewRight(const char* flag);
    // Deleting one mail: the delete right, else (not in a storage view) only a
    // draft the logged-in user created.
    bool IsAccessDelete(uint32_t mid, const char* type, bool write, uint32_t dbid);
    // The comment of the mail was written by the logged-in user.
    bool IsAccessComment(uint32_t mid, uint32_t dbid, uint32_t commentId, const char* type, bool write);

    // ==== accounts (MailAccounts.cpp) =====================================================
    void LoadReceiveAccounts(HItems<HLRAccountItem>& accounts, HItems<HLRMailServerItem>& servers);
    // HLRException 22226 when the account (or, with provider, its "Rakuten")
    // is missing.
    void GetSendAccount(uint32_t acid, HLRAccountItem& account, HLRMailServerItem& server, bool provider);
    void CheckMailAccount(uint32_t acid, uint32_t msid, HObject* server, const char* account, const char* password,
                          bool provider, const char* providerAccount, const char* providerPassword);
    uint32_t AddMailAccount(uint32_t msid, bool leave, int32_t leaveSpan, const char* account, const char* password,
                            const char* alias, const char* address, const char* fromName, bool provider,
                            const char* providerAccount, const char* providerPassword, const char* providerAddress,
                            bool skipCheck);
    void ModifyMailAccount(uint32_t acid, uint32_t msid, bool leave, int32_t leaveSpan, const char* account,
                           const char* password, const char* alias, const char* address, const char* fromName,
                           bool provider, const char* providerAccount, const char* providerPassword,
                           const char* providerAddress, bool skipCheck);
    void DeleteMailAccount(uint32_t acid);
    void SetProviderAccount(uint32_t acid, bool enabled, const char* account, const char* password,
                            const char* address);
    bool IsLeftWarning();

    // ==== database files (MailDatabases.cpp) ==============================================
    // ---- names --------------------------------------------------------------------------
    bool MakeMailDirName(HString& out);                             // mail<N>
    bool MakeMailObjectName(HString& out);                          // mail<N>
    bool MakeReceivedDBName(uint32_t dbid, HString& out);           // m<N>r<DBID>
    bool MakeSentDBName(uint32_t dbid, HString& out);               // m<N>s<DBID>
    bool MakeMailCustomerMapName(uint32_t cdbid, HString& out);     // m<N>c<CDBID>
    bool MakeMailTempCustomerMapName(uint32_t tdbid, HString& out); // m<N>ct<TDBID>
    bool MakeMailIndexObjectName(HString& out);                     // mindex<N>
    // Closes the files of application aid that are open for reading only, so
    // that a change after a judging pass opens them anew for writing.
    void CloseMailFilesOpenForReading();
    // The root of file name of application aid, or null.
    HObject* OpenMailFile(const char* name, bool write);
    // ---- application records ----------------------------------------------------------------
    // The application record (system database object aid); HLRException 22211.
    HObject* GetMailApplication();
    uint32_t GetMailApplicationWID();
    // The entry aid of the current workspace's "Mails", or null.
    HObject* FindWorkspaceMailApplication();
    // ---- file "mail" --------------------------------------------------------------------------
    HObject* GetMailTop(bool write); // 22501
    HObject* GetMailAccounts(bool write);
    HObject* FindMailAccount(uint32_t acid, bool write);
    HObject* GetMailFromList(bool write);
    HObject* FindMailFrom(uint32_t frid, bool write);
    HObject* GetMailStatusList(bool write);
    HObject* GetMailStatus(uint32_t id, bool write); // 22212
    HObject* GetMailStatusRules(bool write);
    HObject* GetMailStatusRule(uint32_t id, bool write); // 22240
    HObject* GetMailItemList(bool write);
    HObject* GetMailItem(uint32_t id, bool write);                          // 22213
    HObject* GetMailItemRules(uint32_t itemId, bool write);                 // 22213
    HObject* GetMailItemRule(uint32_t itemId, uint32_t ruleId, bool write); // 22213, 22214
    HObject* GetMailAutoAssign(bool write);
    HObject* GetMailAutoAssignRules(bool write);
    HObject* GetMailAutoAssignRule(uint32_t id, bool write); // 22228
    HObject* GetMailFolderRoot(bool write);
    HObject* GetMailFolderSet(bool write);
    HObject* FindMailFolder(uint32_t fid, bool write);
    HObject* GetMailFilterRules(bool write);
    HObject* GetMailFromRules(bool write);
    HObject* GetMailSignatures(bool write);
    HObject* GetMailSignature(uint32_t sgid, bool write); // 22217
    HObject* GetMailTemplateRules(bool write);
    HObject* GetMailTemplateRule(uint32_t id, bool write); // 22238
    HObject* GetMailCustomerRules(bool write);
    HObject* GetMailCustomerRule(uint32_t id, bool write); // HServerException 501
    HObject* GetMailAutoReply(bool write);
    HObject* GetMailAutoReplyRules(bool write);
    HObject* GetMailAutoReplyRule(uint32_t id, bool write); // 22242
    HObject* GetMailAutoForward(bool write);
    HObject* GetMailAutoForwardRules(bool write);
    HObject* GetMailAutoForwardRule(uint32_t id, bool write); // 22243
    HObject* GetMailDividers(bool write);
    HObject* GetMailDivider(uint32_t id, bool write); // 22241
    // ---- file "mindex" --------------------------------------------------------------------------
    HObject* GetMailIndexTop(bool write); // 22502
    HObject* GetReceivedMap(bool write);
    HObject* GetSentMap(bool write);
    HObject* GetDraftsMap(bool write);
    HObject* GetGarbagesMap(bool write);
    HObject* GetReceivedMessageIDMap(bool write);
    HObject* GetSentMessageIDMap(bool write);
    HObject* GetRTIndex(bool write);
    HObject* GetErrorMailList(bool write);
    // The waiting mails whose send is under way ("SendsUnderWay", a "List" of
    // "Object" entries with "MID", "DBID", "Type" and "TimeStamp"), from their
    // "Sending" mark until their recording is whole.
    HObject* GetSendsUnderWay(bool write);
    HObject* GetMailAccountIndex(uint32_t acid, bool write);
    HObject* GetAccountReceivedUIDs(uint32_t acid, bool write);
    HObject* GetAccountReceivedTimeStamps(uint32_t acid, bool write);
    // The index record MID, or null (also without the file).
    HObject* GetMail(uint32_t mid, bool write);
    bool IsMailHandled(uint32_t mid);
    // The number of the data file the next received (sent) mail goes into: the
    // current file until it holds 2000 mails, else a new one (HServerException
    // 402 with the system's "ODBName" when it cannot be made).
    uint32_t NextReceivedDBID();
    uint32_t NextSentDBID();
    // ---- file "mworkindex" ----------------------------------------------------------------------
    HObject* GetWorkIndexTop(bool write); // 22535
    HObject* GetWorkMails(bool write);
    HObject* GetWorkIndex(bool write);
    HObject* GetInboxRelation(bool write);
    HObject* GetWaitingRelation(bool write);
    HObject* GetWarningRelation(bool write);
    HObject* GetWorkUsers(bool write);
    HObject* GetWorkFolderRoot(bool write);
    HObject* GetWorkUser(uint32_t uid, bool write);
    HObject* GetWorkFolder(uint32_t fid, bool write);
    HObject* FindWorkMail(uint32_t mid, bool write);
    // ---- data files -----------------------------------------------------------------------------
    HObject* GetReceivedDBTop(uint32_t dbid, bool write);
    HObject* GetSentDBTop(uint32_t dbid, bool write);
    HObject* GetReceivedDBMails(uint32_t dbid, bool write); // 22506
    HObject* GetSentDBMails(uint32_t dbid, bool write);     // 22507
    HObject* GetReceivedDBIndex(uint32_t dbid, bool write);
    HObject* GetSentDBIndex(uint32_t dbid, bool write);
    HObject* FindReceivedMailData(uint32_t mid, uint32_t dbid, bool write);
    // The same in a data file's index found beforehand (GetReceivedDBIndex), for
    // a walk over many mails of one file.
    HObject* FindReceivedMailIn(uint32_t mid, HObject* index);
    HObject* GetReceivedMailData(uint32_t mid, uint32_t dbid, bool write); // 22219
    HObject* FindSentMailData(uint32_t mid, uint32_t dbid, bool write);
    HObject* GetSentMailData(uint32_t mid, uint32_t dbid, bool write); // 22220
    // A page that finds no record of a mail tells a record gone from a file
    // that is there from a record file that is gone: for the latter (DBID not 0)
    // HLRException 22506 (received) or 22507 (sent), as the "Mails" accessors
    // raise, so that the mail does not show as a blank one.
    void RequireReceivedDataFile(uint32_t dbid, bool write);
    void RequireSentDataFile(uint32_t dbid, bool write);
    HObject* FindReceivedMailItem(uint32_t dbid, uint32_t mid, bool write);
    HObject* FindSentMailItem(uint32_t dbid, uint32_t mid, bool write);
    HObject* FindIncludedMailData(uint32_t mid, uint32_t dbid, uint32_t imid, bool write);
    // ---- temporary customers and customer maps --------------------------------------------------
    HObject* GetMailCustomerIndexTop(bool write); // 22532
    HObject* GetMailCustomerIndex(bool write);
    HObject* GetMailCustomerMap(uint32_t cdbid, bool create, bool write);     // 402, 22533
    HObject* GetMailTempCustomerMap(uint32_t tdbid, bool create, bool write); // 402, 22534
    HObject* GetOrCreateMailTempCustomerMap(uint32_t tdbid);
    // ---- personal data --------------------------------------------------------------------------
    HObject* GetPersonalMail();
    HObject* GetPersonalDrafts();
    HObject* GetPersonalDraft(uint32_t draftId); // 22218
    HObject* GetPersonalMailInformation();

    // ==== file folders (MailDirectories.cpp) ==============================================
    bool MakeMailSourceDirName(uint32_t mid, HString& out);
    bool MakeReceivedFileDirName(uint32_t dbid, HString& out);
    bool MakeSentFileDirName(uint32_t dbid, HString& out);
    // With absolute, out is the full path; otherwise the path below the file
    // root ("mail<N>/..."); the folders are made either way.
    void GetMailSourceDir(uint32_t mid, HString& out, bool absolute);
    // The full path of the mail's source file, making no folder: for reading
    // (a mail record names its source each time it is read).
    void GetMailSourcePath(uint32_t mid, HString& out);
    void GetReceivedFileDir(uint32_t dbid, HString& out, bool absolute);
    void GetSentFileDir(uint32_t dbid, HString& out, bool absolute);
    // The raw source of mail MID exists (the bucket is made when missing).
    bool IsMailSource(uint32_t mid);
    // "<user data directory>lr/file/mail<N>", made with its parents.
    void MakeMailFileDir(HString& out);
    // "<user data directory>lr/dlsrc/mail<N>", made with its parents.
    void MakeMailStagingDir(HString& out);

    // ==== folders (MailFolders.cpp) =======================================================
    // HServerException 501 for a missing parent, 10204 for a blank name.
    uint32_t AddMailFolder(const char* name, uint32_t parentFid);
    // 501 for a missing folder or new parent, 10204 for a blank name; a parent
    // that is the folder itself or lies below it: HLRException 22539.
    void ModifyFolder(uint32_t fid, const char* name, uint32_t parentFid);
    // Deletes the folder and its subfolders (depth first); HLRException 22530
    // when one of them still lists mail. Nothing for a missing folder.
    void DeleteFolder(uint32_t fid);
    void SetFolderEnable();
    void SetFolderDisable();
    // The current user's collapsed folders ("FIDs" of the personal mail object).
    void OpenFolder(uint32_t fid);
    void CloseFolder(uint32_t fid);
    bool IsFolderClosed(uint32_t fid);
    bool IsMailInFolder(uint32_t fid);
    // The unfinished mails of the folder's work object (0 when it has none),
    // with subfolders those of every folder below it too.
    int32_t CountFolderInbox(uint32_t fid, bool withSubfolders);
    // The name of the default folder (FID 0), empty when it has none; write
    // opens the folder file for writing and makes the default folder.
    HString GetDefaultFolderName(bool write = false);
    // The folders of the mail list's tree: closed folders without their
    // subfolders, each with its count.
    std::vector<MailFolderRow> ListFolderViewRows();
    // Every folder, with its number of subfolders.
    std::vector<MailFolderRow> ListFolderSettingRows();
    // Every folder but excludedFid and its subtree (0: nothing left out).
    std::vector<MailFolderRow> ListFolderOptionRows(uint32_t excludedFid);
    // The names from the top folder down to fid; empty for 0 or a missing one.
    std::vector<HString> GetFolderPathNames(uint32_t fid);
    // The plain names from the top folder down, joined by "/".
    void GetFolderPathText(uint32_t fid, HString& out);
    // The thread of mail mid from its top mail; nothing for a missing mail.
    MailThread GetMailThread(uint32_t mid);

    // ==== quoting and counts (MailQuote.cpp) ==============================================
    // Mails of a kind ("Received", "Sent" or "Draft", any case) from the start
    // of fromDate to the end of toDate (an unset date leaves that side open);
    // -1 when the list cannot be walked. HLRException 22541 for another kind;
    // the date check's 10401 / 22009.
    int GetMailsCount(const char* kind, const HDate& fromDate, const HDate& toDate);

    // ==== sender entries (MailSenders.cpp) ================================================
    // A new entry of account (default: the account's own); its FRID.
    uint32_t AddFromEntry(HObject* account, const char* address, const char* name, bool isDefault);
    // HLRException 22234 (entry), 22226 (account).
    void ModifyFromEntry(uint32_t acid, uint32_t frid, const char* address, const char* name);

    // ==== settings (MailSettings.cpp) =====================================================
    // HServerException 501 when missing, 10201 for a default entry.
    void DeleteFrom(uint32_t frid);
    // Status ids; blank name 10204; ModifyStatus HLRException 22212.
    uint32_t AddStatus(const char* name, int32_t color);
    void ModifyStatus(uint32_t id, const char* name, int32_t color);
    void DeleteStatus(uint32_t id);
    // Only the codes 0, -1, -2, -3 and -5 have a colour.
    void SetFixedStatus(int32_t status, int32_t color);
    // Options: one entry per line. Blank name or options 10204; 22213.
    uint32_t AddItem(const char* name, const char* options, bool multiple, int32_t line);
    void ModifyItem(uint32_t id, const char* name, const char* options, bool multiple, int32_t line);
    void DeleteItem(uint32_t id);
    uint32_t AddSignature(const char* name, const char* data);
    void ModifySignature(uint32_t sgid, const char* name, const char* data);
    void DeleteSignature(uint32_t sgid);
    bool SetDefaultSignature(uint32_t acid, uint32_t sgid);
    void SetDefaultTemplate(uint32_t tid, bool reply);
    void SetCommonConfig(const HLRCommonMailConfig& config);
    void SetAlert(bool dlWarning, bool statusWarning, bool deleteWarning);
    // dvid 0 makes a new divider; its id. 10204, 10401, 10404, 22006, 22241.
    uint32_t SetDivider(uint32_t dvid, const HLRDividerSetting& divider);
    void DeleteDivider(uint32_t id);
    // HLRException 22211 without the application record.
    void SetAutoReceive(int32_t receive);
    void SetAutoAssign(bool prev);
    void ChangeAutoReplyStatus(int32_t enable);
    void SetAutoReply(int32_t save);
    void ChangeAutoForwardStatus(int32_t enable);
    void SetAutoForward(int32_t save);

    // ==== logs and closing (MailSystemLogic.cpp) ==========================================
    // Logging is on for the application: with the cloud switch the server's
    // "MailConversationLog", otherwise the "Log" flag of its "mail" root.
    bool IsMailLogOn();
    void SetMailLog(bool on);
    // Off the cloud service with logging on: the receive log (or, without one,
    // the send log) holds at least 1 MiB.
    bool IsLogWarning();
    void CloseMailIndexDatabase();
    void CloseMailWorkDatabase();
    void CloseMailCustomerIndexDatabase();
    void CloseMailDataDatabase(const char* type, uint32_t dbid);
    void CloseMailCustomerMap(uint32_t cdbid);
    void CloseMailTempCustomerMap(uint32_t tdbid);
    // A file of the customer database of the application's workspace.
    void CloseMailCustomerDatabaseFile(const char* name);
    // "IsMailServer" of the application in the current workspace's view.
    int32_t IsAvailableMailSystem();
    // The query of the compose page for this application, or for the one
    // application of the current workspace that may send when aid is not
    // one of its own: "&WID=<wid>[&BS=<aid>]<extra>" (no "BS" when several
    // may send). False (empty query) when none may.
    bool MakeMailToQuery(const char* extra, HString& query);
    // ---- end of members ----

private:
    struct OpenedRoot {
        HString name;
        HObject* root;
        int32_t mode;
    };
    // Forgets the roots when the group closed or committed a file since.
    void CheckRoots(HLRInner& group);

    HLRInner* m_group = nullptr;
    HLRSystem* m_system = nullptr;
    bool m_groupGiven = false;
    uint64_t m_generation = 0;
    uint64_t m_changes = 0;
    HString m_dir;
    std::vector<OpenedRoot> m_roots;
};
