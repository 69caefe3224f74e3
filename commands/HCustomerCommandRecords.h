#pragma once
// The Customer command's lookups (data file names, cards, records, the
// login user's settings, normalised telephone numbers and addresses, the
// reading-order index) and the removal, repair and closing of the address
// book's files; removals write their access-log records
// (commands/CustomerCommandArea.h).

#include "commands/CustomerCommandArea.h"
#include "commands/HCommandBase.h"

class HLRSystem;

class HCustomerRecordMethods : public HCustomerCommandArea {
public:
    // system: the application object the deletions go through (not owned).
    explicit HCustomerRecordMethods(HLRSystem& system) : m_system(system) {}

    // ---- lookups ---------------------------------------------------------------------------------
    const HValue& GetDBName(HArgs& arguments);    // (wid, cid) needs 2: "c<DBID>" or ""
    const HValue& GetCustomer(HArgs& arguments);  // (wid, cid [, mode [, dbid]]) needs 2
    const HValue& GetPersonalCustomer(HArgs& arguments);  // (wid) needs 1
    const HValue& NormalizeTel(HArgs& arguments);   // (text) needs 1
    const HValue& NormalizeMail(HArgs& arguments);  // (text) needs 1
    const HValue& GetCustomerByMail(HArgs& arguments);  // (wid, address) needs 2
    const HValue& GetYomiIndexTop(HArgs& arguments);    // (wid [, mode]) needs 1; 22315

    // ---- removal, repair and files -------------------------------------------------------------
    const HValue& Delete(HArgs& arguments);                 // req WID, CID, FIX
    const HValue& FixCustomer(HArgs& arguments);            // req WID, CID, DBID, IDXID, SearchItem
    const HValue& DeleteCheckedCustomer(HArgs& arguments);  // req WID, CID (repeated)
    // req WID: one slice of about ten seconds; true while customers remain.
    const HValue& DeleteAll(HArgs& arguments);
    const HValue& CloseDatabase(HArgs& arguments);
    const HValue& CloseIndexDatabase(HArgs& arguments);  // req WID

private:
    HLRSystem& m_system;
};
