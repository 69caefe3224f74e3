#pragma once
// The Customer command's access rights: the five rows of the address book,
// the questions a page asks to show its controls and their guard twins a
// page calls before it acts, and whether companies are in use.

#include "commands/CustomerCommandArea.h"
#include "commands/HCommandBase.h"

class HCustomerAccessMethods : public HCustomerCommandArea {
public:
    // req WID and the five rows ("Access"/"AccessUIDs", "AccessCreate"/
    // "CreateUIDs", ...; "g"-prefixed items are groups); 22235, 22131, 22130.
    const HValue& SetAccess(HArgs& arguments);
    const HValue& AccessCreate(HArgs& arguments);  // 22114
    const HValue& AccessModify(HArgs& arguments);  // as IsAccessModify; 22101
    const HValue& AccessDelete(HArgs& arguments);  // as IsAccessDelete; 22102
    const HValue& AccessFile(HArgs& arguments);    // 22103
    const HValue& IsAccessDisable(HArgs& arguments);  // (uid); req WID
    const HValue& IsAccessCreate(HArgs& arguments);
    const HValue& IsAccessModify(HArgs& arguments);  // (wid, cid [, mode [, dbid]])
    const HValue& IsAccessDelete(HArgs& arguments);  // (wid [, cid [, mode [, dbid]]])
    const HValue& IsAccessFile(HArgs& arguments);
    const HValue& IsAccessItem(HArgs& arguments);  // (item definition object)
    const HValue& SetCompanyEnable(HArgs& arguments);   // req WID
    const HValue& SetCompanyDisable(HArgs& arguments);  // req WID
};
