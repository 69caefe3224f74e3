#pragma once
// The Customer command's entering and changing of companies and persons,
// from the request's customer form; each change writes its access-log
// record (commands/CustomerCommandArea.h).

#include "commands/CustomerCommandArea.h"
#include "commands/HCommandBase.h"

class HCustomerEntryMethods : public HCustomerCommandArea {
public:
    // The request's customer form; the card as an object reference.
    const HValue& AddCompany(HArgs& arguments);
    const HValue& AddPerson(HArgs& arguments);
    const HValue& ModifyCompany(HArgs& arguments);
    const HValue& ModifyPerson(HArgs& arguments);
    // (wid, cid, companyID, companyDB [, sectionID]) needs 4.
    const HValue& ChangeCompany(HArgs& arguments);
    // (wid, cid, address) needs 3: the person card after it gained the
    // address, with the earlier mails of the address linked to it.
    const HValue& AddPersonMail(HArgs& arguments);

private:
    enum class Kind { kCompany, kPerson };
    const HValue& EnterCustomer(Kind kind, bool change);
};
