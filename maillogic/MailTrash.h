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
// Failures: HLRException 22223 (index record gone between reading and
// writing), 22021 (the data record's "Update" changed meanwhile), 22545 (a
// held mail to the trash or its reply draft deleted), 22219/22220/22221
// (index record of a mail to restore missing), 22541 (work record of an
// unknown type); HServerException 101 (a map refused the move between
// "Garbages" and its list), 10401 and HLRException 22009 (bad dates).

#include <cstdint>
#include <vector>

#include "core/HDateTime.h"
#include "maillogic/HMailReceive.h"

class HObject;

void RemoveSelectedMail(uint32_t aid, const std::vector<uint32_t>& mids, bool purge, bool trash, const char* backup);
void RemoveMail(uint32_t aid, uint32_t mid, bool purge, bool trash, const char* backup);

void RestoreMails(uint32_t aid, const std::vector<uint32_t>& mids);
void RestoreMailByType(uint32_t aid, uint32_t mid, uint32_t dbid, const char* type, HLRNotifyItems& notices);
void RestoreReceivedMail(uint32_t aid, uint32_t mid, uint32_t dbid, HLRNotifyItems& notices);
void RestoreSentMail(uint32_t aid, uint32_t mid, uint32_t dbid);
void RestoreDraftMail(uint32_t aid, uint32_t mid, uint32_t dbid, HLRNotifyItems& notices);

void DeleteSelectedMails(uint32_t aid, const std::vector<uint32_t>& mids);
void PurgeExpiredGarbage(uint32_t aid);
// deadline: seconds of the clock (time(nullptr)).
bool EmptyGarbage(uint32_t aid, int64_t deadline, const char* backup);
bool DeleteAllGarbages(uint32_t aid);
bool DeleteFolderMails(uint32_t aid, uint32_t fid, int64_t deadline);
bool DeleteFolderTreeMails(uint32_t aid, HObject* folder, int64_t deadline);
bool DeleteAllOfFolder(uint32_t aid, uint32_t fid, bool withSubFolders);
// from, to: time stamps; 0 for none. Mails at or after from and before to.
bool DeleteMailsInSpan(uint32_t aid, int32_t from, int32_t to, const char* backup, bool emptyTrash, bool recount);
bool DeleteAllMails(uint32_t aid, const HDate& from, const HDate& to, const char* backup, bool emptyTrash,
                    bool recount);
bool DeleteAllOfApplication(uint32_t aid);

void PurgeReceivedMail(uint32_t aid, uint32_t mid, uint32_t dbid, const char* backup);
void PurgeSentMail(uint32_t aid, uint32_t mid, uint32_t dbid, const char* backup);
void PurgeDraftMail(uint32_t aid, uint32_t mid, uint32_t dbid, const char* backup);
void DeleteReceivedMailData(uint32_t aid, uint32_t mid, uint32_t dbid, const char* backup);
void DeleteSentMailData(uint32_t aid, uint32_t mid, uint32_t dbid, const char* backup);
void RemoveWorkMail(uint32_t aid, uint32_t mid);
void DeleteSource(uint32_t aid, uint32_t mid, uint32_t dbid, const char* backup);
void DeleteSentSource(uint32_t aid, uint32_t mid, uint32_t dbid, const char* backup);
void DeleteReplyDraftFiles(uint32_t aid, uint32_t dbid, HObject* record, const char* backup);
void DeleteSentFiles(uint32_t aid, uint32_t dbid, HObject* record, const char* backup);
// <file root>/name[/name2][/id[/id2]]; nothing for an empty name or when
// both name2 and id are missing.
void QueueRemoveMailFile(const char* name, const char* name2, uint32_t id, uint32_t id2);
void DeleteReplyDraft(uint32_t aid, uint32_t mid, uint32_t dbid, int32_t status, uint32_t nextUid,
                      const char* backup);
// Deletes the named mails whose index or data record is missing; the count.
int32_t FixMails(uint32_t aid, const std::vector<uint32_t>& mids);
// The same without the commit and close: for a caller that commits the
// removal together with its own change.
int32_t DropIncompleteMails(uint32_t aid, const std::vector<uint32_t>& mids);
void RecountWorkCounters(uint32_t aid);

