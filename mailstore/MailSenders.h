#pragma once
// Address lists of header values and the sender entries of a mail
// application ("FromList" of its "mail" file; FRID = the entry's OID).
//
// A sender entry carries "Address" (never blank), "FromName", "Default"
// (the account's own entry) and the relation "Account" to its account
// (reverse "FromList" on the account); the account keeps "FRID" of its own
// entry and copies of that entry's "Address" and "FromName".

#include <cstdint>

#include "core/HItems.h"
#include "core/HString.h"

class HObject;

// The pieces of an address-list value: commas inside quotes, comments or
// after a backslash do not cut; pieces are trimmed and empty ones dropped.
void SplitAddresses(const char* text, StringList& out);
// False as soon as one byte of one parsed address is not one of the ASCII
// characters # % & + - . / 0-9 : = @ A-Z a-z \ _ | ~ (so every non-ASCII
// character fails too); true otherwise, also without addresses.
bool AreAddressesValid(const char* text);

// Blank address: HServerException 10204; invalid: HMailException 11121;
// then "Address" and "FromName".
void SetFromEntryProperties(HObject* entry, const char* address, const char* name);
