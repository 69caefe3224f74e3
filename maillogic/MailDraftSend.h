#pragma once
// Sending what users wrote and recording what was sent.
//
// A personal draft goes out once: its "Sending" mark is committed before
// the transfer (no database is held during it), and right after the
// transfer its "Sent" mark and the Message-ID are committed, before any
// mail-store change, so a request repeated after a failed recording sends
// nothing and records again under the same Message-ID. A draft still
// "Sending" (a run killed during the transfer) may have gone out: it is
// recorded as sent, without a Message-ID, and never sent again. Once the
// mail is out, the recording waits longer for busy files. Waiting mails
// (stored drafts and replies with status -5) carry the same marks on the
// waiting record ("Sending", "Sent" and "Message-ID" on the stored draft or
// on the reply's "Draft" sub-object), committed the same way.
//
// A recording writes its mail files one after another, the data file that
// shows it whole last: the sent record's (a stored draft's ends its wait
// there) or, for a waiting reply, the received mail's, which then stops
// waiting. A request repeated after a kill between the files finishes or
// remakes the recording under the key and time of the "Sent" mark, so that
// each mail is recorded once. The routine does the same for drafts whose
// request never came again (CompleteCutOffSends), and for waiting mails,
// which their application's index file names from the "Sending" mark until
// the recording is whole.
//
// A recording makes the sent mail part of the store: an index record in the
// "Sent" map, an "LRSentMail" record, a work record with its folder, the
// thread link, the "SentMessageID" entry, customer histories and links,
// the status effects on the original and an access-log line.
//
// Failures (HLRException unless stated; the sending codes pass through):
// | code  | condition                                                      |
// |-------|----------------------------------------------------------------|
// | 22003 | the personal attachment folder cannot be made                  |
// | 22218 | the personal draft is missing                                  |
// | 22219 | the original's index or work record is missing, or it is in    |
// |       | the trash (reply, forward, waiting reply, automatic mail)      |
// | 22221 | the stored draft is in the trash, or its index/work is missing |
// | 22223 | a waiting mail's index record is missing                       |
// | 22226 | the account of an automatic reply is missing                   |
// | 22527 | a waiting mail is held by an existing user                     |
// | 22547 | the mail went out but its recording failed (write, commit)     |
// | 22609 | a work or sent record cannot be re-keyed                       |
// | HServerException 101 | a stored draft cannot leave "Drafts" or enter "Sent" |

#include <cstdint>
#include <vector>

class HLRSystem;

#include "core/HString.h"

class HObject;

// The request's default status: the original keeps its own.
constexpr int32_t kStatusNotGiven = -10;

// The recording is durable when it returns. A failure after the transfer
// that is not one of the recording's own refusals raises 22547: the mail
// went out and the next run completes its recording.
uint32_t SendDraftMail(HLRSystem& system, uint32_t aid, uint32_t did, const char* type, uint32_t mid, uint32_t dbid,
                       int32_t status, uint32_t nextUid, uint32_t fid);
// For the routine: every user's personal drafts that went out (or may
// have) but whose recording a kill or a failure cut off, marked long
// enough ago that no send of them is still under way, are recorded now as
// their request asked, each durably before the next. A draft that cannot
// be recorded adds a line "Error(<code>) UID:<uid> DID:<did>" to errors.
// Waiting mails cut off the same way (sent or marked "Sending", the mark
// that long ago) are recorded too, each once; one that cannot be adds
// "Error(<code>) BS:<aid> MID:<mid>".
void CompleteCutOffSends(HLRSystem& system, HString& errors);
// 1 when more than 20 MIDs were given and only the first 20 were handled.
int32_t SendWaitingMails(HLRSystem& system, uint32_t aid, const std::vector<uint32_t>& mids);
void SendPersonalDraft(HLRSystem& system, uint32_t aid, uint32_t did, HString& messageId);

uint32_t RecordSentNewMail(HLRSystem& system, uint32_t aid, uint32_t did, uint32_t fid, const char* messageId);
// type "Received" (a reply) or "Forward".
uint32_t RecordSentReply(HLRSystem& system, uint32_t aid, uint32_t did, const char* type, uint32_t mid, uint32_t dbid,
                         int32_t status, uint32_t nextUid, uint32_t fid, const char* messageId);
uint32_t RecordSentApplicationDraft(HLRSystem& system, uint32_t aid, uint32_t did, uint32_t mid, uint32_t dbid,
                                    uint32_t fid, const char* messageId);
// cutOffOnly (the routine): only a mail whose send was cut off (it carries
// the "Sending" or "Sent" mark) is completed; nothing is sent.
void SendWaitingDraft(HLRSystem& system, uint32_t aid, uint32_t mid, uint32_t dbid, bool cutOffOnly = false);
void SendWaitingReply(HLRSystem& system, uint32_t aid, uint32_t mid, uint32_t dbid, bool cutOffOnly = false);

// rule: the automatic-reply settings ("Subject", "Data"). The new MID, or 0.
uint32_t SendAutoReplyMail(HLRSystem& system, uint32_t aid, uint32_t acid, HObject* rule, const char* type,
                           uint32_t mid, uint32_t dbid, bool record);
uint32_t RecordAutoSentMail(HLRSystem& system, uint32_t aid, uint32_t acid, const char* from, const char* to,
                            const char* cc, const char* bcc, const char* subject, const char* body, bool html,
                            const char* type, uint32_t mid, uint32_t dbid, const char* messageId, bool record,
                            bool provider, const char* originalFrom);
