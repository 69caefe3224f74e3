#pragma once
// HCustomerCommand: the script object "Customer", the pages' entry to a
// workspace's address book: its access rights, entering and changing
// companies and persons, lookups, removal and repair, its settings,
// sections, searches, totals, exports and imports. The command keeps the
// one table of script names; each handler belongs to an area object the
// command owns (HCustomerCommandAccess.h, ...Entry.h, ...Records.h,
// ...Settings.h, ...Sections.h, ...Search.h, ...Export.h).
//
// Conventions every handler follows (as for the "Mail" object):
// - Positional arguments from HArgs; a handler marked "needs n" answers the
//   shared empty value with fewer than n of them, without touching a file.
// - Identifiers (WID, CID, DBID, IDXID, CompanyID, CompanyDB, SectionID)
//   read as unsigned 32-bit numbers, flags and small numbers (Access, FIX,
//   Stop, SCGID, a mode) as signed ones, texts as the value's text form;
//   a missing request argument reads as 0 or "" and the address book
//   decides.
// - A mode argument of 2 opens for writing, anything less for reading;
//   without one the lookups read.
// - Answers: the shared empty or true value, or the shared result value
//   (integer, text, object reference).
// - Access: the guard table (commands/CommandGuards.h) checks the log-in,
//   the address book of the named workspace open to the user and, for the
//   settings, deletion of all and repair, a manager of the workspace or the
//   administrator. The changing handlers also ask the right their page
//   asks for (create, modify, delete, files), so a request that skips the
//   page's check changes nothing. Batch runs are not checked.
//
// Changes of customer data write access-log records of category
// "Customer"; the records, and the rights and readings every area shares,
// are in commands/CustomerCommandArea.h.
//
// The settings handlers (item definitions, groups, queries, the view, the
// batch import) are the workspace managers'; sections ask for the modify
// right on the company; searches, totals, history counts, export and the
// personal import settings need only the open address book.

#include <cstddef>

#include "commands/HCommandBase.h"
#include "commands/HCustomerCommandAccess.h"
#include "commands/HCustomerCommandEntry.h"
#include "commands/HCustomerCommandExport.h"
#include "commands/HCustomerCommandRecords.h"
#include "commands/HCustomerCommandSearch.h"
#include "commands/HCustomerCommandSections.h"
#include "commands/HCustomerCommandSettings.h"

class HLRSystem;

class HCustomerCommand
    : public HAreaCommand<HCustomerAccessMethods, HCustomerEntryMethods, HCustomerRecordMethods,
                          HCustomerSettingMethods, HCustomerSectionMethods, HCustomerSearchMethods,
                          HCustomerExportMethods> {
public:
    // system: the application object the command serves (not owned).
    explicit HCustomerCommand(HLRSystem& system) : HAreaCommand(system) {}
    ~HCustomerCommand() override;
    HCustomerCommand(const HCustomerCommand&) = delete;
    HCustomerCommand& operator=(const HCustomerCommand&) = delete;

    // The dispatch rule over the method table (HCustomerCommand.cpp).
    const HValue& CallMethod(const char* name, HArgs& arguments) override;

    // The names of the method table, in table order (for tests and reviews).
    static const char* const* GetMethodNames(size_t& count);
    // Whether the name is in the table.
    static bool IsMethodBuilt(const char* name);
};
