#pragma once
// Work-list upkeep of a mail's work record that filing and the index
// rebuild share: the confirmer's to-do list, the warning list and the
// recount of every work list of an application.
//
// Failures: HServerException 10401 an invalid warning date, 10404 an
// invalid warning time.

#include <cstdint>

#include "core/HDateTime.h"

class HObject;

// The work record leaves its to-do list; an open mail (not sent, not
// finished or sent status, not in the trash) joins the to-do list of uid.
// The mail's "NextUID" becomes uid (empty for 0).
void SetMailConfirmer(uint32_t aid, HObject* work, HObject* record, uint32_t uid);
// An empty date clears the warning time; else date and time (empty time:
// midnight) become "WarningTime" of both records, and an open mail joins
// the "Warning" list under that time.
void SetMailWarningTime(uint32_t aid, HObject* work, HObject* record, const HDate& date, const HTime& time);
// Recounts "Warning", "Inbox", "Garbages", "Waiting", each work user's
// "Inbox" and "ToDo" and each folder's "Inbox", where present.
void RecountWorkCounters(uint32_t aid);
