// The recipient text of a company picked as a whole: the first address of
// each of its persons, whether or not the address book uses sections,
// for persons linked to the company the way the editing pages link them.

#include <gtest/gtest.h>

#include <string>

#include "addressbook/CustomerDefinition.h"
#include "addressbook/CustomerEditing.h"
#include "addressbook/TemplateRecipients.h"
#include "tests/addressbook/AddressBookTestSupport.h"

namespace {

class CompanyRecipientsTest : public abtest::AddressBookTest {};

TEST_F(CompanyRecipientsTest, ACompanyStandsForItsPersonsFirstAddresses)
{
    HCustomerInput company;
    company.name = "Acme";
    const uint32_t acme = AddCompany(wid_, company)->GetOID();
    Reopen();
    for (const char* name : {"Taro", "Hana", "Muto"}) {
        HCustomerInput person;
        person.name = name;
        if (std::string(name) != "Muto")
            person.mails = std::string(name) == "Taro" ? "taro@x.jp\ntaro2@x.jp" : "hana@x.jp";
        person.companyId = acme;
        AddPerson(wid_, person);
        Reopen();
    }
    const std::string expected = "\"Taro\" <taro@x.jp>,\"Hana\" <hana@x.jp>";
    for (bool disabled : {false, true}) {
        SetPersonSectionDisabled(wid_, disabled);
        Reopen();
        HString out;
        GetCompanyAddresses(wid_, acme, 0, out);
        EXPECT_EQ(expected, std::string(out.GetText())) << "sections disabled: " << disabled;
    }
}

}  // namespace
