#pragma once
// HFormCommand: the script object "Form", the pages' entry to a
// workspace's form applications (contact logs and the like): their
// settings and access rights, item definitions, queries, views,
// notification mails, documents, drafts, comments, searches, totals,
// imports and exports.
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
// No handler of the form applications is part of this build yet: every
// name of the table answers HServerException 501, so a page that calls
// one shows the error page; a name outside the table answers empty.

#include <cstddef>

#include "commands/HCommandBase.h"

class HFormCommand : public HCommandBase {
public:
    HFormCommand() = default;
    ~HFormCommand() override;
    HFormCommand(const HFormCommand&) = delete;
    HFormCommand& operator=(const HFormCommand&) = delete;

    // The dispatch rule over the method table (HFormCommand.cpp).
    const HValue& CallMethod(const char* name, HArgs& arguments) override;

    // The names of the method table, in table order (for tests and reviews).
    static const char* const* GetMethodNames(size_t& count);
    // Whether the name's handler is built (false: it answers 501).
    static bool IsMethodBuilt(const char* name);

    // The handlers not part of this build: HServerException 501.
    const HValue& HandledLater(HArgs& arguments);
};
