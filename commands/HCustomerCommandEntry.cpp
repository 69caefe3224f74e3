// The Customer command's entering and changing of companies and persons:
// the request's customer form (its visible items and uploaded files) becomes
// a card, once the rights the page asks for are granted.
#include "commands/HCustomerCommandEntry.h"

#include <vector>

#include "addressbook/CustomerAccess.h"
#include "addressbook/CustomerDatabase.h"
#include "addressbook/CustomerDefinition.h"
#include "addressbook/CustomerEditing.h"
#include "addressbook/CustomerRelinking.h"
#include "commands/MailCommandRequest.h"
#include "commands/PropertyNames.h"
#include "core/HException.h"
#include "objdb/HCollection.h"
#include "script/ScriptNames.h"
#include "server/HCGIArgs.h"
#include "server/HMultiPart.h"

using namespace mailcommand;

namespace {

// The value of a "Date" item is the page's variable of the item's name:
// the page turned the form's fields into a date before the call.
HValue PageValue(const char* name)
{
    // The found flag separates a variable that does not exist, which gives a default HValue, from
    // one that exists but is empty. The result is a copy, so it does not depend on the resolver's
    // reference.
    int found = 0;
    const HValue& value = ResolveScriptPath(name, found);
    return found != 0 ? value : HValue();
}

// The values of the items the login user may see, in definition order; a
// multiple item takes every request value of its name, in request order.
HCustomerItemValues GatherItemValues(HObject* definitions)
{
    HCustomerItemValues values;
    HCGIArgs& args = GetCGIArgs();
    for (HObject* item : GetCollectionMembers(definitions)) {
        // A hidden item gets no entry at all, even when the request carries a value for it.
        if (!IsItemAccessible(item))
            continue;
        const uint32_t n = item->GetOID();
        const HString type(item->GetProperty(CommandProp::Type).GetText());
        HString name;
        // The item with object ID 12 is read from the field "Item12". The cast matches %d, so an
        // ID above 2147483647 would give a name with a minus sign.
        name.Format("%s%d", "Item", static_cast<int32_t>(n));
        const bool select = type.CompareNoCase("Select") == 0;
        // Multiple is tested before the type, so a multiple item of type Date takes its values
        // from the request and not from the page's variable. The whole argument list is walked
        // because one name can occur repeatedly: Item12=a and Item12=b become two entries, both
        // with ID 12.
        if (item->GetProperty(CommandProp::Multiple).GetInt() != 0) {
            bool matched = false;
            HPosition pos = args.GetHeadPosition();
            while (pos != nullptr) {
                HProperty* argument = args.GetNext(pos);
                if (argument == nullptr || argument->GetName().CompareNoCase(name.GetText()) != 0)
                    continue;
                HCustomerItemValue entry{n, HValue()};
                // A choice is stored as text even if the request value has another type; other
                // types keep the value as it came.
                if (select)
                    entry.value.SetString(HString(argument->value.GetText()));
                else
                    entry.value = argument->value;
                values.push_back(entry);
                matched = true;
            }
            // One empty entry says that the item was open to the user but had no value, which
            // differs from a hidden item, for which there is no entry.
            if (!matched)
                values.push_back(HCustomerItemValue{n, HValue()});
            continue;
        }
        HCustomerItemValue entry{n, HValue()};
        if (type.CompareNoCase("Date") == 0) {
            entry.value = PageValue(name.GetText());
        } else if (select || type.CompareNoCase("Text") == 0) {
            // Select and Text are forced to strings, as for multiple choices above; types not
            // named here keep the request's own value.
            entry.value.SetString(RequestText(name.GetText()));
        } else {
            entry.value = Request(name.GetText());
        }
        values.push_back(entry);
    }
    return values;
}

// The request's uploaded parts; whether one of them is an attached file.
bool GatherUploads(std::vector<HCustomerUpload>& uploads)
{
    bool file = false;
    HMultiPart& parts = GetMultiPart();
    HPosition pos = parts.GetHeadPosition();
    while (pos != nullptr) {
        HFileItem* part = parts.GetNext(pos);
        if (part == nullptr)
            continue;
        // Every part is recorded, whatever its name. The entry keeps a plain pointer to the part
        // and takes no ownership, so the uploads must be used while the request's multipart data
        // exists.
        uploads.push_back(HCustomerUpload{part->GetName(), HString(part->value.GetText()), part});
        if (part->GetName().CompareNoCase("File") == 0)
            file = true;
    }
    return file;
}

}  // namespace

const HValue& HCustomerEntryMethods::AddCompany(HArgs&) { return EnterCustomer(Kind::kCompany, false); }
const HValue& HCustomerEntryMethods::AddPerson(HArgs&) { return EnterCustomer(Kind::kPerson, false); }
const HValue& HCustomerEntryMethods::ModifyCompany(HArgs&) { return EnterCustomer(Kind::kCompany, true); }
const HValue& HCustomerEntryMethods::ModifyPerson(HArgs&) { return EnterCustomer(Kind::kPerson, true); }

// Common path of the four public handlers: collect the uploads, ask the rights, read the form, let
// the address book add or change the card, then log. A failure by exception at any step skips the
// log record, so a record stands for a call that returned a card.
const HValue& HCustomerEntryMethods::EnterCustomer(Kind kind, bool change)
{
    const bool person = kind == Kind::kPerson;
    const uint32_t wid = RequestID("WID");
    const uint32_t cid = change ? RequestID("CID") : 0;
    HCustomerInput input;
    // Must come before the checks, because its answer decides whether the file right is asked too.
    // It only reads the request.
    const bool files = GatherUploads(input.uploads);
    // The rights first, so that a refused request touches no file.
    if (change)
        RequireRight(CanModifyCustomer(wid, cid, 0, false), LrError::CustomerModifyNotAllowed);
    else
        RequireRight(IsCustomerCreateAllowed(), LrError::CustomerCreateNotAllowed);
    if (files)
        RequireRight(IsCustomerFileAllowed(), LrError::CustomerFileNotAllowed);

    // Read as a signed number and then cast, so -1 arrives in the address book as 4294967295.
    input.cgid = static_cast<uint32_t>(RequestInt("SCGID"));
    input.name = RequestText("Name");
    input.yomi = RequestText("Yomi");
    input.code = RequestText("Code");
    input.tels = RequestText("Tel");
    if (person) {
        input.mails = RequestText("Mail");
        input.stop = RequestInt("Stop") != 0;
        input.sectionId = RequestID("SectionID");
        // Only a new person takes its company from the form; for an existing one these two fields
        // keep their defaults, and ChangeCompany is the handler that takes a company.
        if (!change) {
            input.companyId = RequestID("CompanyID");
            input.companyDb = RequestID("CompanyDB");
        }
    }
    input.items = GatherItemValues(person ? GetPersonItems(wid, false) : GetCompanyItems(wid, false));
    GetRequestIDList("UIDs", input.uids);
    if (change)
        GetRequestIDList("Delete", input.deleteFiles);

    HObject* card = nullptr;
    if (change)
        card = person ? ::ModifyPerson(wid, cid, input) : ::ModifyCompany(wid, cid, input);
    else
        card = person ? ::AddPerson(wid, input) : ::AddCompany(wid, input);
    // Without a card there is no ID to log, so the page gets the empty value and no record is
    // written.
    if (card == nullptr)
        return GetCommandEmptyValue();
    HString operation;
    // Changing a person gives "顧客データの変更", and adding a company gives "会社データの登録".
    operation.Format("%s%s%s", person ? "顧客" : "会社", "データ", change ? "の変更" : "の登録");
    // The ID comes from the card and not from cid, which is 0 for a new customer.
    WriteCustomerIdLog(wid, operation.GetText(), card->GetOID());
    return GetCommandResultValue().SetObject(card);
}

const HValue& HCustomerEntryMethods::ChangeCompany(HArgs& arguments)
{
    if (arguments.GetCount() < 4)
        return GetCommandEmptyValue();
    const uint32_t wid = Id(arguments, 0);
    const uint32_t cid = Id(arguments, 1);
    RequireRight(CanModifyCustomer(wid, cid, 0, false), LrError::CustomerModifyNotAllowed);
    HObject* card = FindCustomerCard(wid, true, cid);
    // A missing card is an error here, whereas EnterCustomer answers empty when it gets none.
    if (card == nullptr)
        throw HLRException(LrError::CustomerNotFound, __FILE__, __LINE__);
    ::ChangeCompany(wid, card, Id(arguments, 2), Id(arguments, 3), arguments.GetAt(4).GetInt());
    // Built after the change, so a relinking that throws leaves no record.
    HString operation;
    operation.Format("%s%s", kAddressData, "の変更");
    WriteCustomerIdLog(wid, operation.GetText(), cid);
    return GetCommandEmptyValue();
}

const HValue& HCustomerEntryMethods::AddPersonMail(HArgs& arguments)
{
    if (arguments.GetCount() < 3)
        return GetCommandEmptyValue();
    const uint32_t wid = Id(arguments, 0);
    const uint32_t cid = Id(arguments, 1);
    RequireRight(CanModifyCustomer(wid, cid, 0, false), LrError::CustomerModifyNotAllowed);
    // The local string keeps the text alive while the address book reads it through the plain
    // pointer from GetText.
    const HString address = GetArgumentText(arguments, 2);
    HObject* card = ::AddPersonMail(wid, cid, address.GetText());
    HString operation;
    operation.Format("%s%s", kAddressData, "の変更");
    WriteCustomerIdLog(wid, operation.GetText(), cid);
    return GetCommandResultValue().SetObject(card);
}
