#pragma once
// The recipient picker of the template editor: the text a picked user,
// person or company gives ("\"name\" <address>", see FormatAddressList) and
// its insertion into a template draft's "Selected" recipients, recorded in
// the login user's recent list ("Histories" of the personal "Address").
// Kinds are "User", "Customer" and "Company", compared ignoring ASCII case.
//
// Failures: HLRException 22218 the draft does not exist.

#include <cstdint>

#include "core/HString.h"

class HObject;

// A user or person with the given address, or every person of a company (or
// of one section) with its first address; empty for another kind or an
// unknown user or person. users: the system's "Users", where a user pick is
// looked up.
void GetPickedAddressText(HObject* users, uint32_t wid, const char* type, uint32_t oid, const char* address,
                          uint32_t sectionId, HString& out);
// The addresses of a company's persons, joined by ",".
void GetCompanyAddresses(uint32_t wid, uint32_t companyId, uint32_t sectionId, HString& out);
// Sets the draft's "Selected" texts (the picked text added to the field
// target names) and records the pick; users as for GetPickedAddressText.
void InsertTemplateDraftAddress(HObject* users, uint32_t wid, uint32_t tdid, const char* type, uint32_t oid,
                                const char* address, uint32_t sectionId, const char* target, const char* to,
                                const char* cc, const char* bcc);
