#pragma once
// The stored classes of the mail store, registered with the class registry
// so that their records are rebuilt from any database file, and the mail
// store's answer to the workspace counters (the work source of
// app/HLRWorkSpace.h).
//
// A static library keeps an object file only when something names it, so
// the registrations sit in one function that the classes' own files and
// the accessors call; the program's static set-up calls it too.

#include "objdb/HStringMap.h"

// The text-keyed map of temporary customers by mail address ("MailIndex" of
// "mctindex"): a unique string map under the address book's class name. The
// address book registers its own class (with the index cursor) under that
// name after this one, so a program with the address book loads that one.
class HMailCustomerIndexMap : public HUniqueStringMap {
public:
    explicit HMailCustomerIndexMap(HDatabase* database) : HUniqueStringMap(database) {}
    const char* GetClassName() override { return "CustomerUniqueStringMap"; }
};

// Registers "LRMail", "LRSentMail", "LRTimeStampMap", "LRTimeStampRelation"
// and "CustomerUniqueStringMap" (once; later calls do nothing).
void RegisterMailStoreClasses();

class HLRMailWorkSource;
// The mail store's work source, which the program's wiring hands to the
// workspaces.
HLRMailWorkSource& GetMailStoreWorkSource();
