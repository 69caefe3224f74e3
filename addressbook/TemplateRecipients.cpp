/*
 * Builds recipient text for template drafts by calling FormatAddressList directly, so the
 * "AddressForm" and "AddressTitle" settings have no effect: a name that is not blank is quoted and
 * gets no title. InsertTemplateDraftAddress runs the whole sequence and shares the update of the
 * "Selected" fields and the recent list with the code for ordinary drafts.
 */
#include "addressbook/TemplateRecipients.h"

#include <strings.h>

#include "addressbook/CustomerDatabase.h"
#include "addressbook/PropertyNames.h"
#include "addressbook/RecipientAddress.h"
#include "app/TemplateDrafts.h"
#include "core/TextUtils.h"
#include "objdb/HCollection.h"
#include "objdb/HObject.h"
#include "system/HGeneralSystem.h"

namespace {

// The returned pointer points into holder, so holder must outlive its use and stay unchanged until
// then.
const char* NameOf(HObject* record, HString& holder)
{
    holder = record->GetProperty(CustomerProp::Name).GetText();
    return holder.GetText();
}

}  // namespace

void GetPickedAddressText(HObject* users, uint32_t wid, const char* type, uint32_t oid, const char* address,
                          uint32_t sectionId, HString& out)
{
    out = "";
    HString name;
    if (SameName(type, "User")) {
        HCollection* list = ToCollection(users);
        HObject* user = list != nullptr && oid != 0 ? list->GetObjectByOID(oid) : nullptr;
        if (user != nullptr)
            FormatAddressList(NameOf(user, name), address, out);
    } else if (SameName(type, "Customer")) {
        if (HObject* person = GetCustomer(wid, oid, false))
            FormatAddressList(NameOf(person, name), address, out);
    } else if (SameName(type, "Company")) {
        GetCompanyAddresses(wid, oid, sectionId, out);
    }
}

void GetCompanyAddresses(uint32_t wid, uint32_t companyId, uint32_t sectionId, HString& out)
{
    // Choosing the persons is left to AppendCompanyAddresses; only the format of each piece is
    // decided here.
    AppendCompanyAddresses(wid, companyId, sectionId,
                           [](const char* name, const char* mail, HString& piece) {
                               FormatAddressList(name, mail, piece);
                           },
                           out);
}

void InsertTemplateDraftAddress(HObject* users, uint32_t wid, uint32_t tdid, const char* type, uint32_t oid,
                                const char* address, uint32_t sectionId, const char* target, const char* to,
                                const char* cc, const char* bcc)
{
    // The draft is looked up first, so a missing one stops the call before the pick is recorded.
    HObject* draft = GetTemplateDraft(wid, tdid);
    HString picked;
    GetPickedAddressText(users, wid, type, oid, address, sectionId, picked);
    SetSelectedRecipients(draft, target, picked, to, cc, bcc);
    RecordAddressHistory(type, oid, address, sectionId);
}
