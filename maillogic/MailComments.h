#pragma once
// The smaller per-mail and per-application operations of the mail pages:
// comments on a mail (newest first in the record's "Comments": "Data",
// "UID", "UserName", "TimeStamp"), the user's checked mails ("Mails" of the
// personal mail object: "OID", "DBID", "Type"), the notice of the
// application ("Information", "InformationHtml" on the "mworkindex" root),
// the two markers of the mail list ("LineMessage", "LineDate", "LineTime",
// "Line" and the same with "2" on the settings object), the thread parent
// of a mail, and moving a received mail into another application.

#include <cstdint>
#include <vector>

class HLRSystem;

#include "core/HDateTime.h"
#include "core/HString.h"

class HObject;

// Null for a blank text.
HObject* AddRecordComment(HLRSystem& system, uint32_t aid, uint32_t mid, HObject* record, const char* text);
// Type "Received", "Sent" or "Draft"; nothing for other types or a blank text.
HObject* AddMailComment(HLRSystem& system, uint32_t aid, uint32_t mid, uint32_t dbid, const char* type,
                        const char* text);
void RemoveComment(HObject* record, uint32_t cmid);
void DeleteMailComment(uint32_t aid, uint32_t mid, uint32_t dbid, const char* type, uint32_t cmid);

HObject* GetCheckedMailList(uint32_t aid);
// MIDs without an index record are left out.
void SetCheckedMails(uint32_t aid, const std::vector<uint32_t>& mids);

// Rich text is sanitized; when that fails the texts stay as they were (the
// modifier and time are stamped either way).
void SetInformation(uint32_t aid, const char* text, bool rich);
// HServerException 10401 for an invalid date, 10404 for an invalid time.
void SetLine(uint32_t aid, const HDate& date1, const HTime& time1, const char* message1, const HDate& date2,
             const HTime& time2, const char* message2);

// parentMid 0 takes the mail out of its thread. HLRException 22223 for a
// missing mail or parent, 22539 for the mail itself, a draft or a link that
// would close a loop.
void ModifyThread(uint32_t aid, uint32_t mid, uint32_t parentMid);

// Copies received mail mid into application targetAid as if it had arrived
// there through account targetAcid (0 when that is no account of the
// target), adds comment, and removes it from aid. With targetFid -1 the
// target's filing rules choose the folder, else it goes into that folder
// (folder 0 when the target has no such folder). The current user must be
// able to change mail of both applications (HLRException 22107). False when
// its source file cannot be read as a mail (nothing changes).
bool MoveMailToOtherSystem(HLRSystem& system, uint32_t aid, uint32_t mid, uint32_t dbid, uint32_t targetAid,
                           uint32_t targetAcid, const char* comment, int32_t targetFid = -1);
