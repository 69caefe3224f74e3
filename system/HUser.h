#pragma once
// HUser ("User"): one user of the shared user database. Log-in name, mail
// address, password digests, suspension and group membership are ordinary
// named properties and relations of the record; the class adds its stored
// name and the computed property "MailAccount".

#include "objdb/HTarget.h"

class HUser : public HTarget {
public:
    explicit HUser(HDatabase* database);
    ~HUser() override;

    // "MailAccount" (any letter case, read-only): the stored "Mail" up to
    // its first "@" (all of it without one), in the shared result value that
    // the next such read overwrites; the empty value when there is no
    // "Mail". Every other name reads the stored property.
    const HValue& GetProperty(const char* name) override;

    const char* GetClassName() override { return "User"; }
};
