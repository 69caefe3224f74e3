#pragma once
// The trash, restoring and permanent deletion of mails.
//
// Removing moves a mail's index record from "Received", "Sent" or "Drafts"
// of "mindex" into "Garbages" under the removal time ("DeleteTime" on the
// index and data record), deletes its work record and takes it out of its
// customers' histories; data record and files stay. Restoring rebuilds all
// of that. Deleting removes index, work and data record, history entries and
// files: raw source mail<N>/m<N>-<k>/<MID>, reply-draft files
// mail<N>/m<N>r<DBID>/<OID>, sent files mail<N>/m<N>s<DBID>/<OID>. With a
// backup directory every such file is first moved below it under the same
// relative path (a failed move keeps the file); without, its removal is
// queued for the system's commit.
//
// Retention: "Garbages" of the "mail" root in days (empty 7, -1 never).
// Bulk deletions stop at a deadline (the callers pass now + 10 seconds) or
// after 1000 mails and answer true while more remains.
//
// A move to the trash, a restore and a deletion of a selection (and each
// slice of emptying the trash) is one change, although it spans several
// database files (index, work, customer and data files), each made durable
// on its own, and the files of the deleted mails. Before any of it becomes
// durable the mails are named in a change journal in the application's
// file folder ("MailChange.<process>.<n>", one line each, synced):
//   "T <MID>"               to the trash
//   "R <MID>"               restored
//   "D <MID> <DBID> <r|s>"  deleted for good from the trash (r: received
//                           data file, s: sent data file)
//   "P <MID> <DBID> <r|s>"  deleted for good straight from its list
//   "F <path>"              a file of a deleted mail, removed last
// The run holds the journal open while it commits and removes it after its
// last database file is closed and the files are gone. A journal that no
// live run holds is finished by FinishMailChanges, which the trash, restore
// and deletions of that application, its receiving run, the routine task
// and the first command of a page that names the application call: each
// named mail is taken to the journal's side in every file that does not
// hold it there yet, and the named files are removed, so a mail is in the
// trash or in its folder, never both or neither, and a deleted one is gone
// with its records and files. A failed commit is an error of the run (the
// journal stays for the next run), never an answer that the change is done.
//
// Failures: HLRException 22223 (index record gone between reading and
// writing), 22021 (the data record's "Update" changed meanwhile), 22545 (a
// held mail to the trash or its reply draft deleted), 22219/22220/22221
// (index record of a mail to restore missing), 22541 (work record of an
// unknown type); HServerException 101 (a map refused the move between
// "Garbages" and its list), 10401 and HLRException 22009 (bad dates).
//
// The functions that take an application id are where a run enters: each
// opens the application's context (maillogic/MailAppContext.h) once and
// hands it down; the steps below take that context, never the bare id.

#include <cstdint>
#include <vector>

#include "core/HDateTime.h"
#include "maillogic/HMailReceive.h"
#include "maillogic/MailAppContext.h"

class HObject;
class HServerFileActions;

// ---- where a run enters ------------------------------------------------------------------------

void RemoveSelectedMail(HLRSystem& system, uint32_t aid, const std::vector<uint32_t>& mids, bool purge, bool trash,
                        const char* backup);
void RemoveMail(HLRSystem& system, uint32_t aid, uint32_t mid, bool purge, bool trash, const char* backup);
void RestoreMails(HLRSystem& system, uint32_t aid, const std::vector<uint32_t>& mids);
// Finishes the changes of application aid that a died run left (see
// above), closing the mail files it wrote; journals of live runs are left.
void FinishMailChanges(HLRSystem& system, uint32_t aid);
// The same, once per process and application, and only when the
// application's file folder holds a journal: for the first command of a
// request that names the application.
void FinishMailChangesOnce(HLRSystem& system, uint32_t aid);
void DeleteSelectedMails(HLRSystem& system, uint32_t aid, const std::vector<uint32_t>& mids);
bool DeleteAllGarbages(HLRSystem& system, uint32_t aid);
bool DeleteAllOfFolder(HLRSystem& system, uint32_t aid, uint32_t fid, bool withSubFolders);
bool DeleteAllMails(HLRSystem& system, uint32_t aid, const HDate& from, const HDate& to, const char* backup,
                    bool emptyTrash, bool recount);
bool DeleteAllOfApplication(HLRSystem& system, uint32_t aid);
void DeleteSource(HLRSystem& system, uint32_t aid, uint32_t mid, uint32_t dbid, const char* backup);
void DeleteSentSource(HLRSystem& system, uint32_t aid, uint32_t mid, uint32_t dbid, const char* backup);
void DeleteReplyDraftFiles(HLRSystem& system, uint32_t aid, uint32_t dbid, HObject* record, const char* backup);
void DeleteSentFiles(HLRSystem& system, uint32_t aid, uint32_t dbid, HObject* record, const char* backup);
void DeleteReplyDraft(HLRSystem& system, uint32_t aid, uint32_t mid, uint32_t dbid, int32_t status, uint32_t nextUid,
                      const char* backup);
// Deletes the named mails whose index or data record is missing; the count.
int32_t FixMails(HLRSystem& system, uint32_t aid, const std::vector<uint32_t>& mids);
// The same without the commit and close: for a caller that commits the
// removal together with its own change.
int32_t DropIncompleteMails(HLRSystem& system, uint32_t aid, const std::vector<uint32_t>& mids);
void RecountWorkCounters(HLRSystem& system, uint32_t aid);
// <file root>/name[/name2][/id[/id2]]; nothing for an empty name or when
// both name2 and id are missing.
void QueueRemoveMailFile(HServerFileActions& actions, const char* name, const char* name2, uint32_t id, uint32_t id2);

// ---- the steps of a run, with the context it opened ------------------------------------------

void RemoveSelectedMail(HMailAppContext& app, const std::vector<uint32_t>& mids, bool purge, bool trash,
                        const char* backup);
void FinishMailChanges(HMailAppContext& app);
// With finishing: the mail of a died run's journal (no check of a second
// writer, no notices; each file brought to the restored state only where it
// does not hold it yet).
void RestoreMailByType(HMailAppContext& app, uint32_t mid, uint32_t dbid, const char* type, HLRNotifyItems& notices,
                       bool finishing);
void RestoreReceivedMail(HMailAppContext& app, uint32_t mid, uint32_t dbid, HLRNotifyItems& notices, bool finishing);
void RestoreSentMail(HMailAppContext& app, uint32_t mid, uint32_t dbid, bool finishing);
void RestoreDraftMail(HMailAppContext& app, uint32_t mid, uint32_t dbid, HLRNotifyItems& notices, bool finishing);

void PurgeExpiredGarbage(HMailAppContext& app);
// deadline: seconds of the clock (time(nullptr)).
bool EmptyGarbage(HMailAppContext& app, int64_t deadline, const char* backup);
bool DeleteFolderMails(HMailAppContext& app, uint32_t fid, int64_t deadline);
bool DeleteFolderTreeMails(HMailAppContext& app, HObject* folder, int64_t deadline);
// from, to: time stamps; 0 for none. Mails at or after from and before to.
bool DeleteMailsInSpan(HMailAppContext& app, int32_t from, int32_t to, const char* backup, bool emptyTrash,
                       bool recount);

void PurgeReceivedMail(HMailAppContext& app, uint32_t mid, uint32_t dbid, const char* backup);
void PurgeSentMail(HMailAppContext& app, uint32_t mid, uint32_t dbid, const char* backup);
void PurgeDraftMail(HMailAppContext& app, uint32_t mid, uint32_t dbid, const char* backup);
void DeleteReceivedMailData(HMailAppContext& app, uint32_t mid, uint32_t dbid, const char* backup);
void DeleteSentMailData(HMailAppContext& app, uint32_t mid, uint32_t dbid, const char* backup);
void RemoveWorkMail(HMailAppContext& app, uint32_t mid);
void DeleteSource(HMailAppContext& app, uint32_t mid, uint32_t dbid, const char* backup);
void DeleteReplyDraftFiles(HMailAppContext& app, uint32_t dbid, HObject* record, const char* backup);
void DeleteSentFiles(HMailAppContext& app, uint32_t dbid, HObject* record, const char* backup);
int32_t DropIncompleteMails(HMailAppContext& app, const std::vector<uint32_t>& mids);
void RecountWorkCounters(HMailAppContext& app);
