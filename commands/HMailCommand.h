#pragma once
// HMailCommand: the script object "Mail", the mail screens' only entry to
// the mail store: mail files and records, bodies and downloads, indexes,
// drafts, sending, handles, removal, folders, searches, the user's personal
// records and the settings of mail applications. The command keeps the one
// table of script names; each handler belongs to an area object the command
// owns (HMailCommandRecords.h, ...Lists.h, ...Work.h, ...Drafts.h,
// ...Receive.h, ...Search.h, ...Access.h, ...Rules.h, ...Settings.h,
// ...Notify.h).
//
// Conventions every handler follows:
// - Positional arguments from HArgs (missing ones read as the shared empty
//   value: 0 or ""); a handler marked "needs n" answers the shared empty
//   value with fewer than n of them, without touching a file.
// - Identifiers read as unsigned 32-bit numbers, flags and modes as signed
//   ones, texts as the value's text form.
// - Request arguments by name: "BS" (the application of the mail screens),
//   "ID" (the application of the settings pages), "WID" (only to label the
//   access log), "MID" (a mail; several items form a list,
//   GetRequestIDList), "DBID", "Type" ("Received", "Sent", "Draft",
//   "Forward"), "DID", "FID"/"SFID"/"PID", "UID"/"NextUID", "Status".
// - An object argument must hold an object reference (type 0x1001);
//   anything else makes the handler answer empty. A time-stamp argument
//   counts only as a value of type 4 (else 0). Dates and times of page
//   variables are resolved by name like template names.
// - Answers: the shared empty, true or false value, or the shared result
//   value (integer, text, time stamp, object reference). Objects handed out
//   belong to their file's cache (valid until it is closed or the run ends).
// - Access: the guard table (commands/CommandGuards.h) checks the log-in,
//   the application's "Access" rows and, for settings, its managers before
//   a handler runs; the handlers themselves check no rights.
//
// The readings and access-log records every area shares are in
// commands/MailCommandArea.h.

#include <cstddef>

#include "commands/HCommandBase.h"
#include "commands/HMailCommandAccess.h"
#include "commands/HMailCommandDrafts.h"
#include "commands/HMailCommandLists.h"
#include "commands/HMailCommandNotify.h"
#include "commands/HMailCommandReceive.h"
#include "commands/HMailCommandRecords.h"
#include "commands/HMailCommandRules.h"
#include "commands/HMailCommandSearch.h"
#include "commands/HMailCommandSettings.h"
#include "commands/HMailCommandWork.h"

class HLRSystem;

// One object per area; only the list area keeps state (its dividers).
class HMailCommand
    : public HAreaCommand<HMailRecordMethods, HMailListMethods, HMailWorkMethods, HMailDraftMethods,
                          HMailReceiveMethods, HMailSearchMethods, HMailAccessMethods, HMailRuleMethods,
                          HMailSettingMethods, HMailNotifyMethods> {
public:
    // system: the application object the command serves (not owned).
    explicit HMailCommand(HLRSystem& system);
    ~HMailCommand() override;
    HMailCommand(const HMailCommand&) = delete;
    HMailCommand& operator=(const HMailCommand&) = delete;

    // The dispatch rule over the 207-name method table (HMailCommand.cpp).
    const HValue& CallMethod(const char* name, HArgs& arguments) override;

    // The names of the method table, in table order (for tests and reviews).
    static const char* const* GetMethodNames(size_t& count);
    // Whether the name is in the table.
    static bool IsMethodBuilt(const char* name);

private:
    HLRSystem& m_system;
};
