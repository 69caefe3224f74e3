#pragma once
// The Customer command's settings of the address book, from the request of
// the workspace managers' settings pages: the fixed and free items of
// companies and persons and who may see them, customer groups, saved
// queries and report queries, and the list view.

#include "commands/CustomerCommandArea.h"
#include "commands/HCommandBase.h"

class HCustomerSettingMethods : public HCustomerCommandArea {
public:
    // WID, Item and its values
    const HValue& SetCompanyFixedItem(HArgs& arguments);
    const HValue& SetPersonFixedItem(HArgs& arguments);
    // WID, Name, Type, Necessary, Comment and the type's values; the new id
    // or empty for an unknown type.
    const HValue& AddCompanyItem(HArgs& arguments);
    const HValue& AddPersonItem(HArgs& arguments);
    const HValue& ModifyCompanyItem(HArgs& arguments);  // as Add, with IID
    const HValue& ModifyPersonItem(HArgs& arguments);
    const HValue& DeleteCompanyItem(HArgs& arguments);  // WID, IID
    const HValue& DeletePersonItem(HArgs& arguments);
    const HValue& SetCompanyItemAccess(HArgs& arguments);  // WID, IID, Access, UIDs
    const HValue& SetPersonItemAccess(HArgs& arguments);
    const HValue& AddCompanyGroup(HArgs& arguments);  // WID, Name: the CGID
    const HValue& AddPersonGroup(HArgs& arguments);
    const HValue& ModifyCompanyGroup(HArgs& arguments);  // WID, CGID, Name
    const HValue& ModifyPersonGroup(HArgs& arguments);
    const HValue& DeleteCompanyGroup(HArgs& arguments);  // WID, CGID
    const HValue& DeletePersonGroup(HArgs& arguments);
    // WID, [QID,] Name, OR, Fuzzy, CC and the conditions; Add answers the QID.
    const HValue& AddCompanyQuery(HArgs& arguments);
    const HValue& ModifyCompanyQuery(HArgs& arguments);
    const HValue& DeleteCompanyQuery(HArgs& arguments);
    const HValue& AddPersonQuery(HArgs& arguments);
    const HValue& ModifyPersonQuery(HArgs& arguments);
    const HValue& DeletePersonQuery(HArgs& arguments);
    const HValue& AddCompanyReportQuery(HArgs& arguments);
    const HValue& ModifyCompanyReportQuery(HArgs& arguments);
    const HValue& DeleteCompanyReportQuery(HArgs& arguments);
    const HValue& AddPersonReportQuery(HArgs& arguments);
    const HValue& ModifyPersonReportQuery(HArgs& arguments);
    const HValue& DeletePersonReportQuery(HArgs& arguments);
    const HValue& SetView(HArgs& arguments);  // WID and the columns
};
