#pragma once
// HFormCommand: the script object "Form", the pages' entry to a
// workspace's form applications (contact logs and the like): their
// settings and access rights, item definitions, queries, views,
// notification mails, documents, drafts, comments, searches, totals,
// imports and exports. The command keeps the one table of script names;
// each handler belongs to an area object the command owns
// (HFormCommandApplications.h, ...Access.h, ...Settings.h, ...Documents.h,
// ...Search.h).
//
// Conventions every handler follows (as for the "Customer" object):
// - Positional arguments from HArgs; a handler answers the shared empty
//   value with fewer than it needs, without touching a file.
// - A form application is named by its object id in the system database:
//   "ID" on the settings pages, "BS" on the document pages ("TID" for
//   "IsConfirmTotal"); a document by "RID" (its id in the form's index) and
//   "DBID" (its data file), a draft by "DID", a comment by "CMID", an item
//   by "IID", a query by "QID", a customer by "CID".
// - Identifiers read as unsigned 32-bit numbers, flags and small numbers
//   as signed ones; a time-stamp argument counts only as a value of type 4
//   (else 0); a missing request argument reads as 0 or "".
// - Answers: the shared empty or true value, or the shared result value.
//
// - Access: the guard table (commands/CommandGuards.h) checks the log-in
//   and that the named form is open to the user; creating an application
//   needs a manager of the workspace, changing an application's settings a
//   manager of its workspace (or a valid administrator log-in). Batch runs
//   are not checked.
//   Documents, drafts and comments: the document's form open to the user;
//   adding, changing and deleting documents, attaching draft files and
//   deleting comments also need the form's row of that right (the bulk
//   deletion a manager of the workspace besides).
//
// A name outside the table answers empty.

#include <cstddef>

#include "commands/HCommandBase.h"
#include "commands/HFormCommandAccess.h"
#include "commands/HFormCommandApplications.h"
#include "commands/HFormCommandDocuments.h"
#include "commands/HFormCommandSearch.h"
#include "commands/HFormCommandSettings.h"

class HLRSystem;

class HFormCommand : public HAreaCommand<HFormApplicationMethods, HFormAccessMethods, HFormSettingMethods,
                                         HFormDocumentMethods, HFormSearchMethods> {
public:
    // system: the application object the command serves (not owned).
    explicit HFormCommand(HLRSystem& system) : HAreaCommand(system) {}
    ~HFormCommand() override;
    HFormCommand(const HFormCommand&) = delete;
    HFormCommand& operator=(const HFormCommand&) = delete;

    // The dispatch rule over the method table (HFormCommand.cpp).
    const HValue& CallMethod(const char* name, HArgs& arguments) override;

    // The names of the method table, in table order (for tests and reviews).
    static const char* const* GetMethodNames(size_t& count);
    // Whether the name is in the table.
    static bool IsMethodBuilt(const char* name);
};
