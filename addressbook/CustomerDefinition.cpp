/*
 * Writes the definitions that decide which fixed switches, free items and list columns a workspace
 * uses for companies and persons. Functions that edit fixed items, free items or columns take
 * their values by name from the arguments of the current request, while the access, deletion and
 * default functions work from parameters or constants. Company and person variants fetch their own
 * definition or item list and then share a helper in the unnamed namespace. Free items are
 * validated in full before the first property is written, so a request that fails the check leaves
 * the stored items as they were.
 */
#include "addressbook/CustomerDefinition.h"

#include <strings.h>

#include "addressbook/CustomerDatabase.h"
#include "addressbook/PropertyNames.h"
#include "app/HLRAccess.h"
#include "app/LRTextUtil.h"
#include "core/HException.h"
#include "core/HString.h"
#include "core/TextUtils.h"
#include "objdb/HCollection.h"
#include "objdb/HObject.h"
#include "objdb/HVector.h"
#include "objdb/HNamedItems.h"
#include "system/HSystem.h"
#include "system/SystemAccess.h"

namespace {

// A missing argument, or no argument list at all, reads as the shared empty value, so callers need
// no null test. The result is a reference and must not outlive the request arguments.
const HValue& Request(const char* name)
{
    HProperties* arguments = GetRequestArguments();
    HProperty* item = arguments != nullptr ? arguments->Find(name, nullptr) : nullptr;
    return item != nullptr ? item->value : HValue::GetEmptyValue();
}

int32_t RequestInt(const char* name) { return Request(name).GetInt(); }

// Callers dereference the result at once, so they count on getting an object even when the
// definition has had no such child so far.
HObject* Fixed(HObject* definition, const char* name)
{
    return GetChildObject(definition, name, kInterfaceTarget, "Object");
}

// The name is matched without regard to case, but the child is opened under its fixed spelling. An
// unknown name, or "Post" and "Section" for a company, falls through and changes nothing.
void SetFixedItem(HObject* definition, bool person, uint32_t wid)
{
    const HString item(Request("Item").GetText());
    if (item.CompareNoCase("Code") == 0) {
        HObject* code = Fixed(definition, "Code");
        // "Manual" and "Prefix" exclude each other, so each branch removes the other's property.
        // Type 1 leaves only Manual = 1; type 0 with prefix "A" leaves only the prefix "A".
        if (RequestInt("Type") != 0) {
            code->SetPropertyInt(CustomerProp::Manual, 1);
            code->RemoveProperty(CustomerProp::Prefix);
        } else {
            code->RemoveProperty(CustomerProp::Manual);
            code->SetProperty(CustomerProp::Prefix, Request("Prefix"));
        }
    } else if (item.CompareNoCase("Yomi") == 0) {
        SetFlag(Fixed(definition, "Yomi"), CustomerProp::Necessary, RequestInt("Necessary") != 0);
    } else if (item.CompareNoCase("File") == 0) {
        Fixed(definition, "File")->SetPropertyInt(CustomerProp::Size, RequestInt("Size"));
    } else if (person && item.CompareNoCase("Post") == 0) {
        SetFlag(Fixed(definition, "Post"), CustomerProp::Default, RequestInt("Default") != 0);
    } else if (person && item.CompareNoCase("Section") == 0) {
        // Goes through the exported setter, which fetches the person definition again by wid, so
        // that requests and direct callers share one write of "Disable".
        SetPersonSectionDisabled(wid, RequestInt("Disable") != 0);
    }
}

// The item type the request names, spelled as stored ("select" is
// "Select"); empty for an unknown type.
HString RequestItemType()
{
    const HString type(Request("Type").GetText());
    // Returns the spelling of this list and not the request's, because callers and later readers
    // of the stored type compare it with the exact Compare.
    for (const char* known : {"Text", "Number", "Select", "Date"})
        if (type.CompareNoCase(known) == 0)
            return HString(known);
    return HString();
}

// The request names a known type and its values are acceptable; throws
// for a blank name, a number default that is no number or a selection
// without options; false for an unknown type.
bool CheckItemRequest()
{
    // Reads the request and writes nothing, which is why AddItem can run the check before it
    // creates an object and FillItem can repeat it.
    const HString type = RequestItemType();
    if (type.IsEmpty())
        return false;
    if (IsBlankText(Request("Name").GetText().GetText()))
        throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
    // An empty default passes: a Number item may have none.
    const HValue& numberDefault = Request("Default");
    if (type.Compare("Number") == 0 && !numberDefault.IsEmpty() && !IsNumberValue(numberDefault))
        throw HLRException(LrError::NotANumber, __FILE__, __LINE__);
    if (type.Compare("Select") == 0) {
        StringList options;
        SplitLines(options, Request("Options").GetText().GetText());
        if (options.GetCount() == 0)
            throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
    }
    return true;
}

// The common part and the type's part of an item from the request; false
// for an unknown type (nothing changed).
bool FillItem(HObject* item)
{
    // Everything that can be refused is tested here, ahead of the first write, so an existing item
    // is not left half changed by a bad request.
    if (!CheckItemRequest())
        return false;
    const HString type = RequestItemType();
    const HString name(Request("Name").GetText());
    const HValue& numberDefault = Request("Default");
    item->SetPropertyString(CustomerProp::Name, name);
    SetFlag(item, CustomerProp::Necessary, RequestInt("Necessary") != 0);
    item->SetPropertyString(CustomerProp::Comment, Request("Comment").GetText());
    item->SetPropertyString(CustomerProp::Type, type);
    if (type.Compare("Text") == 0) {
        item->SetProperty(CustomerProp::Default, Request("Default"));
        item->SetPropertyInt(CustomerProp::Cols, RequestInt("Cols"));
        item->SetPropertyInt(CustomerProp::Rows, RequestInt("Rows"));
    } else if (type.Compare("Number") == 0) {
        // For a Number item "no default" is the absence of the property, whereas a Text item
        // stores whatever value the request holds.
        if (numberDefault.IsEmpty())
            item->RemoveProperty(CustomerProp::Default);
        else
            item->SetProperty(CustomerProp::Default, numberDefault);
    } else if (type.Compare("Select") == 0) {
        HVector* list = ToVector(GetChildObject(item, "Options", kInterfaceVector, "Items"));
        SetListLines(*list, Request("Options").GetText().GetText());
        if (RequestInt("Multiple") != 0) {
            item->SetPropertyInt(CustomerProp::Multiple, 1);
            const int32_t line = RequestInt("Line");
            if (line != 0)
                item->SetPropertyInt(CustomerProp::Line, line);
            else
                item->RemoveProperty(CustomerProp::Line);
        } else {
            item->RemoveProperty(CustomerProp::Multiple);
            item->RemoveProperty(CustomerProp::Line);
        }
    } else {
        // Only Date gets here, since unknown types were turned away above. Its "Default" is a
        // switch and not a value: when set, ApplyItemDefaults enters the current day in a new
        // record.
        SetFlag(item, CustomerProp::Default, RequestInt("Default") != 0);
        SetFlag(item, CustomerProp::Input, RequestInt("Input") != 0);
    }
    return true;
}

HValue AddItem(HObject* items)
{
    // A refused request leaves no item behind.
    if (!CheckItemRequest())
        return HValue();
    HObject* item = CreateStoredObject("Object", items);
    if (ToCollection(items)->Add(ToPersist(item)) == 0)
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
    // The same request has already passed the check at the top, so the result needs no test.
    FillItem(item);
    HValue id;
    id.SetInt(static_cast<int32_t>(item->GetOID()));
    return id;
}

// Searches only the list it is given, so the caller supplies both the list and the matching error
// code. Id 0 counts as not found without a lookup. The result is never null.
HObject* FindItem(HObject* items, uint32_t iid, int code)
{
    HObject* item = iid == 0 ? nullptr : ToCollection(items)->GetObjectByOID(iid);
    if (item == nullptr)
        throw HLRException(code, __FILE__, __LINE__);
    return item;
}

void SetItemAccess(HObject* item, bool restrict, const std::vector<uint32_t>& uids, const std::vector<uint32_t>& gids)
{
    if (restrict) {
        SetAccessUsers(item, true, uids, gids, "Access", "UIDs", "GIDs");
        return;
    }
    // Lifting the restriction drops the switch and both id lists; uids and gids are ignored in
    // this case.
    item->RemoveProperty(CustomerProp::Access);
    item->RemoveObject("UIDs");
    item->RemoveObject("GIDs");
}

// An item that is not there is refused with missing, never taken as
// removed.
void DeleteItem(HObject* items, uint32_t iid, int32_t missing)
{
    if (iid == 0 || ToCollection(items)->RemoveOID(iid) == 0)
        throw HLRException(missing, __FILE__, __LINE__);
}

// "View" (and for Text items "Length") of every item of the list.
void SetItemViews(HObject* items)
{
    // Arguments are named after the item's OID: item 12 reads "12" for its view and, if it is a
    // Text item, "Length12" for its length. An argument left out writes the empty value over the
    // stored setting.
    HIterator* it = ToCollection(items)->GetIterator();
    while (it->HasNext()) {
        HObject* item = it->GetNext();
        if (item == nullptr)
            continue;
        HString name;
        name.Format("%u", item->GetOID());
        item->SetProperty(CustomerProp::View, Request(name.GetText()));
        if (strcasecmp(item->GetProperty(CustomerProp::Type).GetText().GetText(), "Text") == 0) {
            HString length;
            length.Format("Length%u", item->GetOID());
            item->SetProperty(CustomerProp::Length, Request(length.GetText()));
        }
    }
}

// Item name and request name are separate because one request carries the columns of both lists:
// the company's "Code" arrives as "CompanyCode", the person's as plain "Code".
void SetView(HObject* definition, const char* fixed, const char* requestName)
{
    Fixed(definition, fixed)->SetProperty(CustomerProp::View, Request(requestName));
}

void SetLength(HObject* definition, const char* fixed, const char* requestName)
{
    Fixed(definition, fixed)->SetProperty(CustomerProp::Length, Request(requestName));
}

// Works from its parameters alone, so it does not depend on request arguments as AddItem does. It
// sets neither "Necessary" nor "View".
HObject* AddDefaultTextItem(HObject* items, const char* name, int32_t cols, int32_t rows)
{
    HObject* item = CreateStoredObject("Object", items);
    if (ToCollection(items)->Add(ToPersist(item)) == 0)
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
    item->SetPropertyCString(CustomerProp::Type, "Text");
    item->SetPropertyCString(CustomerProp::Name, name);
    item->SetPropertyCString(CustomerProp::Comment, "");
    item->SetPropertyCString(CustomerProp::Default, "");
    item->SetPropertyInt(CustomerProp::Cols, cols);
    item->SetPropertyInt(CustomerProp::Rows, rows);
    return item;
}

}  // namespace

// The false keeps the person-only items "Post" and "Section" out of reach for a company.
void SetCompanyFixedItem(uint32_t wid) { SetFixedItem(GetCompanyDefinition(wid, true), false, wid); }
void SetPersonFixedItem(uint32_t wid) { SetFixedItem(GetPersonDefinition(wid, true), true, wid); }

void SetPersonSectionDisabled(uint32_t wid, bool disable)
{
    SetFlag(Fixed(GetPersonDefinition(wid, true), "Section"), "Disable", disable);
}

HValue AddCompanyItem(uint32_t wid) { return AddItem(GetCompanyItems(wid, true)); }
HValue AddPersonItem(uint32_t wid) { return AddItem(GetPersonItems(wid, true)); }

// Pass write as true when the item is going to be changed, as the modify and access functions
// below do.
HObject* FindCompanyItem(uint32_t wid, bool write, uint32_t iid) { return FindItem(GetCompanyItems(wid, write), iid, LrError::CompanyItemNotFound); }
HObject* FindPersonItem(uint32_t wid, bool write, uint32_t iid) { return FindItem(GetPersonItems(wid, write), iid, LrError::PersonItemNotFound); }

// The item is looked up before the request is checked, so a wrong id is reported as such even if
// the name is blank too.
void ModifyCompanyItem(uint32_t wid, uint32_t iid) { FillItem(FindCompanyItem(wid, true, iid)); }
void ModifyPersonItem(uint32_t wid, uint32_t iid) { FillItem(FindPersonItem(wid, true, iid)); }

void DeleteCompanyItem(uint32_t wid, uint32_t iid)
{
    DeleteItem(GetCompanyItems(wid, true), iid, LrError::CompanyItemNotFound);
}
void DeletePersonItem(uint32_t wid, uint32_t iid)
{
    DeleteItem(GetPersonItems(wid, true), iid, LrError::PersonItemNotFound);
}

void SetCompanyItemAccess(uint32_t wid, uint32_t iid, bool restrict, const std::vector<uint32_t>& uids,
                          const std::vector<uint32_t>& gids)
{
    SetItemAccess(FindCompanyItem(wid, true, iid), restrict, uids, gids);
}

void SetPersonItemAccess(uint32_t wid, uint32_t iid, bool restrict, const std::vector<uint32_t>& uids,
                         const std::vector<uint32_t>& gids)
{
    SetItemAccess(FindPersonItem(wid, true, iid), restrict, uids, gids);
}

void SetCustomerView(uint32_t wid)
{
    // Replaces the whole set of list settings in one pass. Columns are not tested for presence, so
    // the request has to carry each of them, not just the changed ones.
    HObject* root = OpenCustomerFile(wid, true);
    HObject* company = GetCompanyDefinition(wid, true);
    HObject* person = GetPersonDefinition(wid, true);
    root->SetProperty(CustomerProp::Rows, Request("Rows"));

    SetView(company, "Code", "CompanyCode");
    SetView(company, "Group", "CompanyGroup");
    SetView(company, "Yomi", "CompanyYomi");
    SetView(company, "Tel", "CompanyTel");
    SetLength(company, "Yomi", "CompanyYomiLength");
    SetItemViews(GetCompanyItems(wid, true));
    SetView(company, "User", "CompanyUser");
    SetLength(company, "User", "CompanyUserLength");
    SetView(company, "Member", "Member");
    SetLength(company, "Member", "MemberLength");

    SetView(person, "Company", "CompanyName");
    SetView(person, "Section", "Section");
    SetView(person, "Group", "Group");
    SetView(person, "Code", "Code");
    SetView(person, "Yomi", "Yomi");
    SetView(person, "Tel", "Tel");
    SetView(person, "Mail", "Mail");
    SetLength(person, "Yomi", "YomiLength");
    SetView(person, "Post", "Stop");
    SetItemViews(GetPersonItems(wid, true));
    SetView(person, "User", "User");
    SetLength(person, "User", "UserLength");

    root->SetProperty(CustomerProp::ViewHistory, Request("ViewHistory"));
    // The stored switch is the reverse of the request's: Company 0 sets NoCompany, Company 1
    // clears it.
    SetFlag(root, CustomerProp::NoCompany, RequestInt("Company") == 0);
}

// Stored as a negative switch: enabling removes the property, so its absence stands for enabled.
void SetCompanyEnable(uint32_t wid) { GetCustomerApplication(wid)->RemoveProperty(CustomerProp::CompanyDisable); }
void SetCompanyDisable(uint32_t wid) { GetCustomerApplication(wid)->SetPropertyInt(CustomerProp::CompanyDisable, 1); }

void CreateDefaultCustomerDefinitions(uint32_t wid)
{
    // Meant to run once per workspace: the items below are added without looking for existing
    // ones, so a second call would add all three again.
    GetCustomerApplication(wid)->SetPropertyCString(CustomerProp::Name, "アドレス帳");
    AddDefaultTextItem(GetPersonItems(wid, true), "メモ", 60, 3);
    HObject* companyItems = GetCompanyItems(wid, true);
    AddDefaultTextItem(companyItems, "住所", 60, 2);
    AddDefaultTextItem(companyItems, "URL", 60, 1);
    HObject* company = GetCompanyDefinition(wid, true);
    HObject* person = GetPersonDefinition(wid, true);
    // Only these four columns are switched on. The free items added above get no "View" here.
    Fixed(company, "Tel")->SetPropertyInt(CustomerProp::View, 1);
    Fixed(company, "Member")->SetPropertyInt(CustomerProp::View, 1);
    Fixed(person, "Company")->SetPropertyInt(CustomerProp::View, 1);
    Fixed(person, "Section")->SetPropertyInt(CustomerProp::View, 1);
}
