#pragma once
// The Customer command's sections of a company and the login user's
// folding of them.

#include "commands/CustomerCommandArea.h"
#include "commands/HCommandBase.h"

class HCustomerSectionMethods : public HCustomerCommandArea {
public:
    // WID, CompanyID, CompanyDB [, SectionID] [, Name]; 22101 without the
    // modify right on the company.
    const HValue& AddSection(HArgs& arguments);  // the section id
    const HValue& ModifySection(HArgs& arguments);
    const HValue& DeleteSection(HArgs& arguments);
    const HValue& SortPersons(HArgs& arguments);
    const HValue& OpenSection(HArgs& arguments);   // (wid, companyID, sectionID) needs 3
    const HValue& CloseSection(HArgs& arguments);  // (wid, companyID, sectionID) needs 3
};
