#pragma once
// The database files of a mail application and the accessors through which
// every other part of the mail system reaches them. Application N keeps its
// files in the folder mail<N> of the "MailDB" group (the `HLRInner` of the
// system object), each "<name>.odbx" with a root object of the file's name:
//
// | file          | holds                                                     |
// |---------------|-----------------------------------------------------------|
// | mail          | settings: accounts, senders, folders, statuses, rules ... |
// | mindex        | one index record per mail (its OID is the mail's MID)     |
// | mworkindex    | work records, inboxes, folders, users                     |
// | mctindex      | temporary customers by mail address                       |
// | m<N>r<DBID>   | received-mail data records ("LRMail"), at most 2000 filed |
// | m<N>s<DBID>   | sent-mail and draft data records ("LRSentMail")           |
// | m<N>c<CDBID>  | mails of the customers of customer database CDBID         |
// | m<N>ct<TDBID> | mails of the temporary customers of map TDBID             |
//
// Accessors named Get... create a missing child object and raise the stated
// error when the file or a required entry is missing; Find... answer null.
// The write flag opens a file read-write (2), else read-only (1); the group
// keeps a file open for the rest of the run.

#include <cstdint>

#include "core/HString.h"

class HObject;
class HLRInner;

// ---- names --------------------------------------------------------------------------
// "<prefix><first>[<infix><second>]", each number as a signed decimal (as
// "%d" of the id cast to int32_t prints it).
void MakeNumberedName(HString& out, const char* prefix, uint32_t first, const char* infix = nullptr,
                      uint32_t second = 0);
bool MakeMailDirName(uint32_t aid, HString& out);           // mail<N>
bool MakeMailObjectName(uint32_t aid, HString& out);        // mail<N>
bool MakeReceivedDBName(uint32_t aid, uint32_t dbid, HString& out);   // m<N>r<DBID>
bool MakeSentDBName(uint32_t aid, uint32_t dbid, HString& out);       // m<N>s<DBID>
bool MakeMailCustomerMapName(uint32_t aid, uint32_t cdbid, HString& out);      // m<N>c<CDBID>
bool MakeMailTempCustomerMapName(uint32_t aid, uint32_t tdbid, HString& out);  // m<N>ct<TDBID>
bool MakeMailIndexObjectName(uint32_t aid, HString& out);   // mindex<N>

// The "MailDB" group of the system object; HServerException 501 without one.
HLRInner& GetMailDBGroup();
// Closes every file of the group (writing its changes) in the order that
// makes a mail's change recoverable: "mail" and "mindex" first, then
// "mworkindex", the customer files ("mctindex", m<N>ct<k>, m<N>c<k>),
// anything else, and the data files m<N>s<k> and m<N>r<k> last. A mail whose
// data record is durable is therefore durable in every other file, and the
// index entry that reserves its MID is durable before anything names it.
// Passes the fault point "maildb.close" after each file.
void CloseMailDatabasesInOrder();
// The same with the file last (a data file m<N>s<k>) after every other and
// the fault point point passed after each file: the file whose record
// proves a change whole is the last to become durable.
void CloseMailDatabasesInOrder(const char* last, const char* point);
// Closes the files of application aid that are open for reading only, so
// that a change after a judging pass opens them anew for writing.
void CloseMailFilesOpenForReading(uint32_t aid);
// The root of file name of application aid, or null.
HObject* OpenMailFile(uint32_t aid, const char* name, bool write);

// ---- application records ----------------------------------------------------------------
// The application record (system database object aid); HLRException 22211.
HObject* GetMailApplication(uint32_t aid);
uint32_t GetMailApplicationWID(uint32_t aid);
// The entry aid of the current workspace's "Mails", or null.
HObject* FindWorkspaceMailApplication(uint32_t aid);
HObject* GetAccountList(HObject* mailRoot);
HObject* GetFromList(HObject* mailRoot);
HObject* GetFolderRoot(HObject* mailRoot);
HObject* GetFolderSet(HObject* folderRoot);
HObject* FindFolder(HObject* mailRoot, uint32_t fid);

// ---- file "mail" --------------------------------------------------------------------------
HObject* GetMailTop(uint32_t aid, bool write);  // 22501
HObject* GetMailAccounts(uint32_t aid, bool write);
HObject* FindMailAccount(uint32_t aid, uint32_t acid, bool write);
HObject* GetMailFromList(uint32_t aid, bool write);
HObject* FindMailFrom(uint32_t aid, uint32_t frid, bool write);
HObject* GetMailStatusList(uint32_t aid, bool write);
HObject* GetMailStatus(uint32_t aid, uint32_t id, bool write);  // 22212
HObject* GetMailStatusRules(uint32_t aid, bool write);
HObject* GetMailStatusRule(uint32_t aid, uint32_t id, bool write);  // 22240
HObject* GetMailItemList(uint32_t aid, bool write);
HObject* GetMailItem(uint32_t aid, uint32_t id, bool write);  // 22213
HObject* GetMailItemRules(uint32_t aid, uint32_t itemId, bool write);  // 22213
HObject* GetMailItemRule(uint32_t aid, uint32_t itemId, uint32_t ruleId, bool write);  // 22213, 22214
HObject* GetMailAutoAssign(uint32_t aid, bool write);
HObject* GetMailAutoAssignRules(uint32_t aid, bool write);
HObject* GetMailAutoAssignRule(uint32_t aid, uint32_t id, bool write);  // 22228
HObject* GetMailFolderRoot(uint32_t aid, bool write);
HObject* GetMailFolderSet(uint32_t aid, bool write);
HObject* FindMailFolder(uint32_t aid, uint32_t fid, bool write);
HObject* GetMailFilterRules(uint32_t aid, bool write);
HObject* GetMailFromRules(uint32_t aid, bool write);
HObject* GetMailSignatures(uint32_t aid, bool write);
HObject* GetMailSignature(uint32_t aid, uint32_t sgid, bool write);  // 22217
HObject* GetMailTemplateRules(uint32_t aid, bool write);
HObject* GetMailTemplateRule(uint32_t aid, uint32_t id, bool write);  // 22238
HObject* GetMailCustomerRules(uint32_t aid, bool write);
HObject* GetMailCustomerRule(uint32_t aid, uint32_t id, bool write);  // HServerException 501
HObject* GetMailAutoReply(uint32_t aid, bool write);
HObject* GetMailAutoReplyRules(uint32_t aid, bool write);
HObject* GetMailAutoReplyRule(uint32_t aid, uint32_t id, bool write);  // 22242
HObject* GetMailAutoForward(uint32_t aid, bool write);
HObject* GetMailAutoForwardRules(uint32_t aid, bool write);
HObject* GetMailAutoForwardRule(uint32_t aid, uint32_t id, bool write);  // 22243
HObject* GetMailDividers(uint32_t aid, bool write);
HObject* GetMailDivider(uint32_t aid, uint32_t id, bool write);  // 22241

// ---- file "mindex" ----------------------------------------------------------------------------
HObject* GetMailIndexTop(uint32_t aid, bool write);  // 22502
HObject* GetReceivedMap(uint32_t aid, bool write);
HObject* GetSentMap(uint32_t aid, bool write);
HObject* GetDraftsMap(uint32_t aid, bool write);
HObject* GetGarbagesMap(uint32_t aid, bool write);
HObject* GetReceivedMessageIDMap(uint32_t aid, bool write);
HObject* GetSentMessageIDMap(uint32_t aid, bool write);
HObject* GetRTIndex(uint32_t aid, bool write);
HObject* GetErrorMailList(uint32_t aid, bool write);
// The waiting mails whose send is under way ("SendsUnderWay", a "List" of
// "Object" entries with "MID", "DBID", "Type" and "TimeStamp"), from their
// "Sending" mark until their recording is whole.
HObject* GetSendsUnderWay(uint32_t aid, bool write);
HObject* GetMailAccountIndex(uint32_t aid, uint32_t acid, bool write);
HObject* GetAccountReceivedUIDs(uint32_t aid, uint32_t acid, bool write);
HObject* GetAccountReceivedTimeStamps(uint32_t aid, uint32_t acid, bool write);
// The index record MID, or null (also without the file).
HObject* GetMail(uint32_t aid, uint32_t mid, bool write);
bool IsMailHandled(uint32_t aid, uint32_t mid);

// The number of the data file the next received (sent) mail goes into: the
// current file until it holds 2000 mails, else a new one (HServerException
// 402 with the system's "ODBName" when it cannot be made).
uint32_t NextReceivedDBID(uint32_t aid);
uint32_t NextSentDBID(uint32_t aid);

// ---- file "mworkindex" ----------------------------------------------------------------------
HObject* GetWorkIndexTop(uint32_t aid, bool write);  // 22535
HObject* GetWorkMails(uint32_t aid, bool write);
HObject* GetWorkIndex(uint32_t aid, bool write);
HObject* GetInboxRelation(uint32_t aid, bool write);
HObject* GetWaitingRelation(uint32_t aid, bool write);
HObject* GetWarningRelation(uint32_t aid, bool write);
HObject* GetWorkUsers(uint32_t aid, bool write);
HObject* GetWorkFolderRoot(uint32_t aid, bool write);
HObject* GetWorkUser(uint32_t aid, uint32_t uid, bool write);
HObject* GetWorkFolder(uint32_t aid, uint32_t fid, bool write);
HObject* FindWorkMail(uint32_t aid, uint32_t mid, bool write);

// ---- data files ----------------------------------------------------------------------------------
HObject* GetReceivedDBTop(uint32_t aid, uint32_t dbid, bool write);
HObject* GetSentDBTop(uint32_t aid, uint32_t dbid, bool write);
HObject* GetReceivedDBMails(uint32_t aid, uint32_t dbid, bool write);  // 22506
HObject* GetSentDBMails(uint32_t aid, uint32_t dbid, bool write);      // 22507
HObject* GetReceivedDBIndex(uint32_t aid, uint32_t dbid, bool write);
HObject* GetSentDBIndex(uint32_t aid, uint32_t dbid, bool write);
HObject* FindReceivedMailData(uint32_t aid, uint32_t mid, uint32_t dbid, bool write);
// The same in a data file's index found beforehand (GetReceivedDBIndex), for
// a walk over many mails of one file.
HObject* FindReceivedMailIn(uint32_t aid, uint32_t mid, HObject* index);
HObject* GetReceivedMailData(uint32_t aid, uint32_t mid, uint32_t dbid, bool write);  // 22219
HObject* FindSentMailData(uint32_t aid, uint32_t mid, uint32_t dbid, bool write);
HObject* GetSentMailData(uint32_t aid, uint32_t mid, uint32_t dbid, bool write);  // 22220
// A page that finds no record of a mail tells a record gone from a file
// that is there from a record file that is gone: for the latter (DBID not 0)
// HLRException 22506 (received) or 22507 (sent), as the "Mails" accessors
// raise, so that the mail does not show as a blank one.
void RequireReceivedDataFile(uint32_t aid, uint32_t dbid, bool write);
void RequireSentDataFile(uint32_t aid, uint32_t dbid, bool write);
HObject* FindReceivedMailItem(uint32_t aid, uint32_t dbid, uint32_t mid, bool write);
HObject* FindSentMailItem(uint32_t aid, uint32_t dbid, uint32_t mid, bool write);
HObject* FindIncludedMailData(uint32_t aid, uint32_t mid, uint32_t dbid, uint32_t imid, bool write);

// ---- temporary customers and customer maps -------------------------------------------------------
HObject* GetMailCustomerIndexTop(uint32_t aid, bool write);  // 22532
HObject* GetMailCustomerIndex(uint32_t aid, bool write);
HObject* GetMailCustomerMap(uint32_t aid, uint32_t cdbid, bool create, bool write);      // 402, 22533
HObject* GetMailTempCustomerMap(uint32_t aid, uint32_t tdbid, bool create, bool write);  // 402, 22534
HObject* GetOrCreateMailTempCustomerMap(uint32_t aid, uint32_t tdbid);

// ---- personal data ------------------------------------------------------------------------------------
HObject* GetPersonalMail(uint32_t aid);
HObject* GetPersonalDrafts(uint32_t aid);
HObject* GetPersonalDraft(uint32_t aid, uint32_t draftId);  // 22218
HObject* GetPersonalMailInformation(uint32_t aid);
