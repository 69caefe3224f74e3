#pragma once
// The working values of a mail and the work lists that follow them.
//
// A mail record (received "LRMail" or sent "LRSentMail") carries "Status",
// "UID" (assignee), "NextUID" (confirmer), "FID", "Quick", "Items",
// "WarningTime" and the edit handle "ModifyUID"/"MTime"; taking the handle
// of an unhandled received mail sets the provisional flags "SetUID" and
// "SetStatus", which releasing without saving undoes.
//
// Status values: 0 to do, -1 working, -2 finished, -3 sent, -5 waiting (a
// received mail only with a saved reply "Draft"), -20 a stored draft just
// made; -10 as an argument keeps the status. Others are user statuses.
//
// The work record of a mail in "mworkindex" belongs to these relations
// (owner: name on the work record): root "Inbox": "Inbox" (unfinished),
// root "Waiting": "Waiting", root "Warning": "Warning" (keyed by the
// warning time), work user "Inbox": "User", work user "ToDo": "ToDo", work
// folder "Mails"/"Received"/"Inbox"/"Sent": "Folder"/"FolderReceived"/
// "FolderInbox"/"FolderSent". Every change goes through SetMailState, so
// the lists always follow the values.
//
// Failures: HLRException 22520 (another user holds the handle), 22521
// (nobody holds it where the caller must), 22523 (finished mail without
// force), 22524 (sent mail), 22223 (work or index record missing), 22525
// (a stored draft cannot be finished), 22526 (waiting without a reply
// draft), 22219/22220 (records that must exist); HServerException 10401
// and 10404 (warning date or time malformed), 501 (SetAjaxMailProperty
// without a mail record).

#include <cstdint>

class HGeneralSystem;
class HLRSystem;

#include "core/HDateTime.h"
#include "maillogic/HMailReceive.h"

class HObject;
class HProperties;

constexpr int32_t kStatusKeep = -10;

// ---- edit handle -----------------------------------------------------------------------
// The holder's UID (0 for none or a holder that is no user any more).
uint32_t CheckRecordHandle(HGeneralSystem& system, HObject* record, bool required);
void ClearRecordHandle(HGeneralSystem& system, HObject* record, bool onlyOwn);
void ReleaseOwnHandle(HGeneralSystem& system, HObject* record);
void CheckMailHandle(HLRSystem& system, uint32_t aid, uint32_t mid, uint32_t dbid, const char* type);
void SetMailHandle(HLRSystem& system, uint32_t aid, uint32_t mid, uint32_t dbid, const char* type, bool force);
void ReleaseMailHandle(HLRSystem& system, uint32_t aid, uint32_t mid, uint32_t dbid, const char* type, bool onlyOwn);

// ---- the state a page showed ------------------------------------------------------------
// What a page that shows a mail writes into its forms ("MailState"), so that
// what the user then presses is checked against the mail as it is by then:
// "<assignee>-<handle holder>-<status>-<first answer time stamp>" of the
// received (types "Received", "Forward") or sent mail record.
HString GetMailShownState(HLRSystem& system, uint32_t aid, uint32_t mid, uint32_t dbid, const char* type);
// 0 while the mail is as the page showed it, or held by the current user;
// 22529 when it was answered since, 22528 when another user took it, let
// it go or changed its status since. who: the user who answered or holds
// it now, else its assignee when that changed (0 for none). A state that
// cannot be read passes.
int32_t CheckMailShownState(HLRSystem& system, uint32_t aid, uint32_t mid, uint32_t dbid, const char* type,
                            const char* shown, uint32_t& who);

// ---- work lists ------------------------------------------------------------------------
void SetMailConfirmer(HLRSystem& system, uint32_t aid, HObject* work, HObject* record, uint32_t uid);
// An unset date clears the warning; an unset time counts as 00:00:00.
void SetMailWarningTime(HLRSystem& system, uint32_t aid, HObject* work, HObject* record, const HDate& date,
                        const HTime& time);
// The record's "WarningTime" as date and time (both unset without one).
void GetMailWarningDateTime(HObject* record, HDate& date, HTime& time);

// ---- changes ---------------------------------------------------------------------------
void SetMailState(HLRSystem& system, uint32_t aid, HObject* work, HObject* record, int32_t status, uint32_t uid,
                  uint32_t nextUid, uint32_t fid, const HDate& date, const HTime& time);
// arguments: custom item values by item id in decimal (null: every item emptied).
void SetMailProperties(HLRSystem& system, uint32_t aid, HObject* work, HObject* record, int32_t status, int32_t quick,
                       uint32_t uid, uint32_t nextUid, uint32_t fid, const HDate& date, const HTime& time,
                       const char* comment, HProperties* arguments);
// Whether an assignment notice was due; false when the mail record is
// missing.
bool SetMailProperty(HLRSystem& system, uint32_t aid, uint32_t mid, uint32_t dbid, const char* type, int32_t status,
                     int32_t quick, uint32_t uid, uint32_t nextUid, uint32_t fid, const HDate& date, const HTime& time,
                     const char* comment, HProperties* arguments);
bool SetAjaxMailProperty(HLRSystem& system, uint32_t aid, uint32_t mid, uint32_t dbid, const char* type, int32_t quick,
                         uint32_t uid, uint32_t nextUid, const HDate& date, const HTime& time, const char* comment,
                         HProperties* arguments);
// Every checked mail of the current user, with the request's "Status",
// "UID", "NextUID", "Quick", "SFID", "Comment", "WarningTime" and items.
void SetEachMailProperty(HLRSystem& system, uint32_t aid, const HDate& date, const HTime& time, HProperties* arguments);
// groups: (MID, work record) pairs by DBID. True when a notice was queued.
bool SetMailPropertiesForGroups(HLRSystem& system, uint32_t aid, const HLRSortDBNodes& groups, const HDate& date,
                                const HTime& time, HProperties* arguments, HLRNotifyItems& notices);
void MoveMailsToFolder(HLRSystem& system, uint32_t aid, uint32_t fid, const std::vector<uint32_t>& mids);
void MakeStatusFinished(HLRSystem& system, uint32_t aid, uint32_t mid, uint32_t dbid);
