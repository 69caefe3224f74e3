/*
 * Stores the choices of a settings page as properties below the mail top object of one
 * application. SetView goes through the list's own columns, then the numbered item columns, and
 * last the customer columns, which FillCustomerRecord writes into one record for persons and one
 * for companies. A missing request value and an empty one count alike: they clear a setting or
 * hide a column. The request must therefore carry the whole page, since whatever it leaves out is
 * switched off.
 */
#include "maillogic/MailViewSettings.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "addressbook/CustomerAccess.h"
#include "addressbook/CustomerDatabase.h"
#include "app/LRDataAccess.h"
#include "core/HValue.h"
#include "maillogic/PropertyNames.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HObject.h"
#include "objdb/HRecordInterface.h"
#include "objdb/HNamedItems.h"
#include "system/HSystem.h"
#include "system/SystemAccess.h"

namespace {

// Falls back to the shared empty value when there are no arguments or none of that name, so
// callers can read the text without a null check.
const HValue& Request(const char* name)
{
    HProperties* arguments = GetRequestArguments();
    HProperty* item = arguments != nullptr ? arguments->Find(name, nullptr) : nullptr;
    return item != nullptr ? item->value : HValue::GetEmptyValue();
}

bool RequestEmpty(const char* name) { return Request(name).GetText().IsEmpty(); }

// An empty value removes the stored property instead of saving an empty string, so a cleared field
// leaves nothing of the former setting.
void CopyRequest(HObject* target, const char* requestName, const char* storedName)
{
    const HValue& value = Request(requestName);
    if (value.GetText().IsEmpty())
        target->RemoveProperty(storedName);
    else
        target->SetPropertyString(storedName, value.GetText());
}

// A null list, or an object without the collection interface, gives an empty vector, so the loops
// over it simply do nothing.
std::vector<HObject*> Members(HObject* list)
{
    std::vector<HObject*> out;
    HCollection* members = list != nullptr ? static_cast<HCollection*>(list->GetInterface(kInterfaceCollection)) : nullptr;
    HIterator* walk = members != nullptr ? members->GetIterator() : nullptr;
    while (walk != nullptr && walk->HasNext())
        if (HObject* item = walk->GetNext())
            out.push_back(item);
    return out;
}

// Named customer columns from the request, then the numbered item fields:
// the ones the administrator cannot see keep their former choice.
bool FillCustomerRecord(HObject* record, const char* const (*names)[2], size_t count, HObject* items,
                        const char* requestName)
{
    bool any = false;
    for (size_t i = 0; i < count; ++i) {
        CopyRequest(record, names[i][0], names[i][1]);
        any = any || !RequestEmpty(names[i][0]);
    }
    auto* fields = static_cast<HRecordInterface*>(record->GetInterface(kInterfaceRecord));
    if (fields == nullptr)
        return any;
    std::vector<int> kept;
    const std::vector<HObject*> definitions = Members(items);
    // The hidden choices have to be gathered before RemoveAllFields wipes the record. With fields
    // 3 and 5 stored, 5 not accessible and only 7 requested, the record ends with 5 and 7.
    for (HObject* item : definitions) {
        const int id = static_cast<int>(item->GetOID());
        if (!IsItemAccessible(item) && !fields->GetField(id).IsEmpty())
            kept.push_back(id);
    }
    fields->RemoveAllFields();
    HValue on;
    on.SetInt(1);
    for (int id : kept)
        fields->SetField(id, on);
    // Every request value of that name selects one item column.
    if (HProperties* arguments = GetRequestArguments()) {
        // Walks all arguments instead of using Request, because the same name may occur several
        // times: the values 3 and 7 under one name select both columns.
        for (HPosition pos = arguments->GetHeadPosition(); pos;) {
            const HProperty* argument = arguments->GetNext(pos);
            if (argument == nullptr || argument->name.CompareNoCase(requestName) != 0)
                continue;
            // Text that is no number becomes 0 here and is skipped, like a negative number.
            const int id = std::atoi(argument->value.GetText().GetText());
            if (id > 0) {
                fields->SetField(id, on);
                any = true;
            }
        }
    }
    // Kept fields count as a choice too, so the customer view stays on even if the administrator
    // selected nothing that is visible to him.
    return any || !kept.empty();
}

}  // namespace

void SetView(uint32_t aid)
{
    HMailApplication mailApp(aid);
    HObject* top = mailApp.GetMailTop(true);
    for (const char* name : {"Rows", "RTSort", "ViewProperty", "ViewHistory"})
        CopyRequest(top, name, name);
    // The stored flag is the reverse of the request: a value that is present shows the column, a
    // missing one hides it.
    for (const char* name : {"LineNumber", "AccountView", "Code"})
        SetFlag(GetChildObject(top, name, kInterfaceTarget, "Object"), MailLogicProp::Hidden, RequestEmpty(name));
    HObject* subject = GetChildObject(top, "Subject", kInterfaceTarget, "Object");
    CopyRequest(subject, "SubjectLength", "Length");
    HObject* customer = GetChildObject(top, "Customer", kInterfaceTarget, "Object");
    SetFlag(customer, MailLogicProp::Hidden, RequestEmpty("Customer"));
    CopyRequest(customer, "CustomerLength", "Length");
    CopyRequest(customer, "Each", "Each");
    // Only the presence of the value matters; any non-empty text stores "Customer".
    customer->SetPropertyCString(MailLogicProp::Format, RequestEmpty("Format") ? "Address" : "Customer");

    for (HObject* item : Members(mailApp.GetMailItemList(true))) {
        // An item column is requested under its object id in decimal, so the item with id 12 is
        // shown when the argument "12" is not empty.
        char id[16];
        std::snprintf(id, sizeof id, "%u", item->GetOID());
        SetFlag(item, MailLogicProp::Hidden, RequestEmpty(id));
    }

    const uint32_t wid = mailApp.GetMailApplicationWID();
    HObject* workspace = GetWorkSpace(wid);
    HObject* book = workspace != nullptr ? workspace->GetObject("Customer") : nullptr;
    // With a disabled address book, both customer records and the CustomerView flag keep what was
    // saved before; a missing book does not stop here.
    if (book != nullptr && book->GetProperty(MailLogicProp::Disable).GetInt() != 0)
        return;
    // Each pair is the request name, then the stored name. The company names carry a prefix
    // because both groups arrive in one request, while their records use the same property names.
    static const char* const kPerson[][2] = {{"Section", "Section"}, {"CGID", "CGID"}, {"PersonCode", "Code"},
                                             {"Yomi", "Yomi"},       {"Tel", "Tel"},   {"Mail", "Mail"},
                                             {"Post", "Post"},       {"User", "User"}, {"File", "File"}};
    static const char* const kCompany[][2] = {{"CompanyCGID", "CGID"}, {"CompanyCode", "Code"},
                                              {"CompanyYomi", "Yomi"}, {"CompanyTel", "Tel"},
                                              {"CompanyUser", "User"}, {"CompanyFile", "File"}};
    HObject* person = GetChildObject(top, "Person", kInterfaceTarget, "Record");
    HObject* company = GetChildObject(top, "Company", kInterfaceTarget, "Record");
    // Both results are taken before they are combined; calling the second function inside the ||
    // would leave the company record unsaved whenever a person column was chosen.
    const bool personAny = FillCustomerRecord(person, kPerson, std::size(kPerson), GetPersonItems(wid, false), "Person");
    const bool companyAny =
        FillCustomerRecord(company, kCompany, std::size(kCompany), GetCompanyItems(wid, false), "Company");
    SetFlag(top, MailLogicProp::CustomerView, personAny || companyAny);
}
