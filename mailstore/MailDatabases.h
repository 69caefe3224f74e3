#pragma once
// The database files of a mail application, which every other part of the
// mail system reaches through the application's handle (HMailApplication,
// mailstore/MailApplication.h). Application N keeps its files in the folder
// mail<N> of the "MailDB" group (the `HLRInner` of the system
// object), each "<name>.odbx" with a root object of the file's name:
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
class HLRSystem;

// ---- names --------------------------------------------------------------------------
// "<prefix><first>[<infix><second>]", each number as a signed decimal (as
// "%d" of the id cast to int32_t prints it).
void MakeNumberedName(HString& out, const char* prefix, uint32_t first, const char* infix = nullptr,
                      uint32_t second = 0);

// The "MailDB" group of the system object; HServerException 501 without one.
HLRInner& GetMailDBGroup();
// The same group of the system object given.
HLRInner& GetMailDBGroup(HLRSystem& system);
// The groups of a system object by their place in it.
constexpr int32_t kCustomerDBGroup = 0;
constexpr int32_t kMailDBGroup = 2;
// Closes every file of the group (writing its changes) in the order that
// makes a mail's change recoverable: "mail" and "mindex" first, then
// "mworkindex", the customer files ("mctindex", m<N>ct<k>, m<N>c<k>),
// anything else, and the data files m<N>s<k> and m<N>r<k> last. A mail whose
// data record is durable is therefore durable in every other file, and the
// index entry that reserves its MID is durable before anything names it.
// Passes the fault point "maildb.close" after each file.
void CloseMailDatabasesInOrder(HLRSystem& system);
// The same with the file last (a data file m<N>s<k>) after every other and
// the fault point point passed after each file: the file whose record
// proves a change whole is the last to become durable.
void CloseMailDatabasesInOrder(HLRSystem& system, const char* last, const char* point);

// ---- application records ----------------------------------------------------------------
HObject* GetAccountList(HObject* mailRoot);
HObject* GetFromList(HObject* mailRoot);
HObject* GetFolderRoot(HObject* mailRoot);
HObject* GetFolderSet(HObject* folderRoot);
HObject* FindFolder(HObject* mailRoot, uint32_t fid);
